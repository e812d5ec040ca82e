/*
 * Translates the configuration enums to their stored names and back. Each enum has one constant
 * table of value and name pairs; to_string scans it by value through name_of, and the parse
 * functions scan it by name through value_of, so both directions agree as long as the table is
 * complete.
 */
#include "config/value_sets.hpp"

#include <array>
#include <utility>

namespace pn::config {

namespace {

// N has to equal the number of rows. More rows do not compile, while a larger N adds a pair of the
// first enumerator and an empty name, which value_of would then match for empty text.
template <typename Enum, std::size_t N>
using Names = std::array<std::pair<Enum, std::string_view>, N>;

constexpr Names<Host, 2> kHosts{{{Host::PixelNook, "pixelnook"}, {Host::Drive, "drive"}}};
constexpr Names<CaptureMode, 4> kModes{{{CaptureMode::Ask, "ask"},
                                        {CaptureMode::Region, "region"},
                                        {CaptureMode::FullScreen, "full_screen"},
                                        {CaptureMode::ActiveWindow, "active_window"}}};
constexpr Names<AfterAction, 3> kActions{
    {{AfterAction::Ask, "ask"}, {AfterAction::Share, "share"}, {AfterAction::Annotate, "annotate"}}};
// These spellings differ from kModes: "fullScreen" is read here and "full_screen" there, and
// neither parser accepts the other's form.
constexpr Names<RememberedMode, 3> kRememberedModes{{{RememberedMode::Region, "region"},
                                                     {RememberedMode::FullScreen, "fullScreen"},
                                                     {RememberedMode::Window, "window"}}};
constexpr Names<RememberedAction, 2> kRememberedActions{
    {{RememberedAction::Edit, "edit"}, {RememberedAction::Save, "save"}}};

// The view returned points at a string literal, so it stays valid for the whole run. A value
// without a row gives an empty view, so a new enumerator needs a row too.
template <typename Enum, std::size_t N>
std::string_view name_of(const Names<Enum, N>& names, Enum value) {
  for (const auto& [e, name] : names) {
    if (e == value) return name;
  }
  return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> value_of(const Names<Enum, N>& names, std::string_view text) {
  for (const auto& [e, name] : names) {
    if (name == text) return e;
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(Host value) { return name_of(kHosts, value); }
std::string_view to_string(CaptureMode value) { return name_of(kModes, value); }
std::string_view to_string(AfterAction value) { return name_of(kActions, value); }
std::string_view to_string(RememberedMode value) { return name_of(kRememberedModes, value); }
std::string_view to_string(RememberedAction value) { return name_of(kRememberedActions, value); }

std::optional<Host> parse_host(std::string_view text) { return value_of(kHosts, text); }
std::optional<CaptureMode> parse_capture_mode(std::string_view text) {
  return value_of(kModes, text);
}
std::optional<AfterAction> parse_after_action(std::string_view text) {
  return value_of(kActions, text);
}
std::optional<RememberedMode> parse_remembered_mode(std::string_view text) {
  return value_of(kRememberedModes, text);
}
std::optional<RememberedAction> parse_remembered_action(std::string_view text) {
  return value_of(kRememberedActions, text);
}

}  // namespace pn::config
