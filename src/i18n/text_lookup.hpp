#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/text_direction.hpp"

namespace pn {
struct Context;
}

namespace pn::i18n {

// The supported language codes, in the order of the settings' language list.
std::span<const std::string_view> supported_languages();
bool is_supported_language(std::string_view code);
// Arabic, Hebrew and Persian are read from right to left.
bool is_right_to_left(std::string_view code);
// The reading direction of the language in use.
platform::TextDirection reading_direction(const Context& ctx);

// Turns a system language name ("pt_PT.UTF-8", "zh-Hant-HK", "iw-IL") into a
// supported code, or "en" when it names none.
std::string resolve_system_language(std::string_view name);

// The language in use: the stored choice when it is a supported code, else the
// system's first preferred language. Never "auto".
std::string language_in_use(const Context& ctx);

// The text for `key` in the language in use, else in English, else the key
// itself. Placeholders are left for the caller to fill in.
std::string text(const Context& ctx, std::string_view key);
std::string text_in(std::string_view language, std::string_view key);

}  // namespace pn::i18n
