/*
 * Picks the language to show and finds texts in it. language_in_use() reads the configuration on
 * each call and falls back to the system's language, which resolve_system_language() maps to a
 * supported code. text() passes that code to text_in(), which tries the catalogues in turn. No
 * result is cached, so a changed setting takes effect at the next call.
 */
#include "i18n/text_lookup.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "app/context.hpp"
#include "config/config_store.hpp"
#include "core/json.hpp"

namespace pn::embedded {
// The catalogues, embedded at build time by file name ("fr.json").
std::string_view locales(std::string_view name);
}  // namespace pn::embedded

namespace pn::i18n {

namespace {

constexpr std::array<std::string_view, 20> kLanguages = {
    "en", "zh-CN", "zh-TW", "es", "pt-BR", "fr", "de", "ja", "ko", "ru",
    "uk", "id",    "hi",    "tr", "vi",    "it", "pl", "ar", "he", "fa"};

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    // Returning only after a part was added means that even empty text gives one empty part, so
    // front() on the result is valid.
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The text of `key` in one catalogue, parsed afresh each time; nothing when the
// catalogue is missing or damaged or has no such text.
std::optional<std::string> lookup(std::string_view language, std::string_view key) {
  const auto document = embedded::locales(std::string(language) + ".json");
  if (document.empty()) return std::nullopt;
  // With exceptions turned off, damaged text gives a discarded value, which the object check below
  // catches.
  const Json catalogue = Json::parse(document, nullptr, false);
  if (!catalogue.is_object()) return std::nullopt;
  const auto it = catalogue.find(key);
  if (it == catalogue.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::span<const std::string_view> supported_languages() { return kLanguages; }

bool is_supported_language(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

bool is_right_to_left(std::string_view code) {
  return code == "ar" || code == "he" || code == "fa";
}

platform::TextDirection reading_direction(const Context& ctx) {
  return is_right_to_left(language_in_use(ctx)) ? platform::TextDirection::RightToLeft
                                                : platform::TextDirection::LeftToRight;
}

std::string resolve_system_language(std::string_view name) {
  std::string normalised(name);
  std::replace(normalised.begin(), normalised.end(), '_', '-');
  normalised = lower(normalised);
  // Cuts the encoding: "pt_PT.UTF-8" is "pt-pt.utf-8" by now and becomes "pt-pt". Without a dot,
  // find() gives npos and the whole name stays.
  normalised = normalised.substr(0, normalised.find('.'));

  const auto parts = split(normalised, '-');
  const std::string& primary = parts.front();
  std::string code = primary;
  if (primary == "zh") {
    code = "zh-CN";
    // Looks at all later parts, since script and region may both be there: "zh-hant-hk" stops at
    // "hant", while "zh-cn" keeps "zh-CN".
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const auto& part = parts[i];
      if (part == "tw" || part == "hk" || part == "mo" || part == "hant") {
        code = "zh-TW";
        break;
      }
    }
  } else if (primary == "pt") {
    code = "pt-BR";
  } else if (primary == "iw") {
    // "iw" and, below, "in" are the former codes for Hebrew and Indonesian.
    code = "he";
  } else if (primary == "in") {
    code = "id";
  }
  return is_supported_language(code) ? code : "en";
}

std::string language_in_use(const Context& ctx) {
  const auto stored = config::load_config(ctx).language;
  if (stored != "auto" && is_supported_language(stored)) return stored;
  const auto system = ctx.system_languages ? ctx.system_languages() : std::vector<std::string>{};
  if (system.empty()) return "en";
  // Only the first preference counts: with "sv" before "de" the answer is "en", not "de".
  return resolve_system_language(system.front());
}

std::string text_in(std::string_view language, std::string_view key) {
  if (auto found = lookup(language, key)) return *found;
  if (auto english = lookup("en", key)) return *english;
  return std::string(key);
}

std::string text(const Context& ctx, std::string_view key) {
  return text_in(language_in_use(ctx), key);
}

}  // namespace pn::i18n
