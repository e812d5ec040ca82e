/*
 * Turns shortcut text into a set of modifier bits and one canonical key code, and back into text.
 * parse_shortcut splits the text at "+" and offers each token to modifier_for first and to key_for
 * second. Since key_for returns one fixed spelling per key, shortcuts written differently compare
 * equal, which the duplicate checks and table lookups elsewhere rely on.
 */
#include "hotkeys/hotkey_parse.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace pn::hotkeys {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  // The cast matters: std::isspace is undefined for negative values, which bytes above 127 become
  // where char is signed.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The named `KeyboardEvent.code` values other than letters, digits, F-keys and
// number-pad digits, which are generated below.
constexpr std::array kNamedCodes = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "IntlBackslash",
    "IntlRo", "IntlYen", "Minus", "Period", "Quote", "Semicolon", "Slash",
    // Functional keys.
    "AltLeft", "AltRight", "Backspace", "CapsLock", "ContextMenu", "ControlLeft", "ControlRight",
    "Enter", "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "Space", "Tab", "Convert",
    "KanaMode", "Lang1", "Lang2", "Lang3", "Lang4", "Lang5", "NonConvert",
    // Control pad and arrows.
    "Delete", "End", "Help", "Home", "Insert", "PageDown", "PageUp", "ArrowDown", "ArrowLeft",
    "ArrowRight", "ArrowUp",
    // Number pad.
    "NumLock", "NumpadAdd", "NumpadBackspace", "NumpadClear", "NumpadClearEntry", "NumpadComma",
    "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadHash", "NumpadMemoryAdd",
    "NumpadMemoryClear", "NumpadMemoryRecall", "NumpadMemoryStore", "NumpadMemorySubtract",
    "NumpadMultiply", "NumpadParenLeft", "NumpadParenRight", "NumpadStar", "NumpadSubtract",
    // Function section.
    "Escape", "Fn", "FnLock", "PrintScreen", "ScrollLock", "Pause",
    // Media keys.
    "BrowserBack", "BrowserFavorites", "BrowserForward", "BrowserHome", "BrowserRefresh",
    "BrowserSearch", "BrowserStop", "Eject", "LaunchApp1", "LaunchApp2", "LaunchMail",
    "MediaPlayPause", "MediaSelect", "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "Power",
    "Sleep", "AudioVolumeDown", "AudioVolumeMute", "AudioVolumeUp", "WakeUp",
    // Legacy and non-standard keys.
    "Hyper", "Turbo", "Abort", "Resume", "Suspend", "Again", "Copy", "Cut", "Find", "Open", "Paste",
    "Props", "Select", "Undo", "Hiragana", "Katakana"};

// Single punctuation characters as the settings page writes them.
struct Punctuation {
  char character;
  const char* code;
};
// "+" has no entry because parse_shortcut splits on it and it never arrives as a token.
constexpr std::array kPunctuation = {
    Punctuation{'`', "Backquote"},   Punctuation{'\\', "Backslash"},
    Punctuation{'[', "BracketLeft"}, Punctuation{']', "BracketRight"},
    Punctuation{',', "Comma"},       Punctuation{'=', "Equal"},
    Punctuation{'-', "Minus"},       Punctuation{'.', "Period"},
    Punctuation{'\'', "Quote"},      Punctuation{';', "Semicolon"},
    Punctuation{'/', "Slash"}};

// Expects a token already in upper case. Names with a side, such as "ControlLeft", are not listed,
// so they go on to key_for and count as keys.
std::optional<std::uint8_t> modifier_for(const std::string& token) {
  if (token == "CTRL" || token == "CONTROL" || token == "CMDORCTRL" || token == "CMDORCONTROL" ||
      token == "COMMANDORCTRL" || token == "COMMANDORCONTROL")
    return kControl;
  if (token == "ALT" || token == "OPTION") return kAlt;
  if (token == "SHIFT") return kShift;
  // The settings page's key recorder names the Super (Windows) key "Meta", as
  // browsers do.
  if (token == "SUPER" || token == "META" || token == "CMD" || token == "COMMAND") return kSuper;
  return std::nullopt;
}

// Canonical code for a key token, or nothing when the token names no known key.
std::optional<std::string> key_for(std::string_view token) {
  const std::string up = upper(token);
  if (token.size() == 1) {
    const char c = up[0];
    // "a" and "A" both give "KeyA", and "7" gives "Digit7".
    if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
    for (const auto& p : kPunctuation) {
      if (p.character == c) return std::string(p.code);
    }
    return std::nullopt;
  }
  // The short arrow names need their own lines, since the table below holds only the long forms
  // such as "ArrowUp".
  if (up == "UP") return "ArrowUp";
  if (up == "DOWN") return "ArrowDown";
  if (up == "LEFT") return "ArrowLeft";
  if (up == "RIGHT") return "ArrowRight";
  // Canonical codes are accepted as well as bare characters, so the output of to_text can be read
  // back. The size is tested first, which keeps the index in range.
  if (up.size() == 4 && up.starts_with("KEY") && up[3] >= 'A' && up[3] <= 'Z')
    return std::string("Key") + up[3];
  if (up.size() == 6 && up.starts_with("DIGIT") && std::isdigit(static_cast<unsigned char>(up[5])))
    return std::string("Digit") + up[5];
  // "num5" and "Numpad5" both end as "Numpad5".
  if (up.size() == 4 && up.starts_with("NUM") && std::isdigit(static_cast<unsigned char>(up[3])))
    return std::string("Numpad") + up[3];
  if (up.size() == 7 && up.starts_with("NUMPAD") && std::isdigit(static_cast<unsigned char>(up[6])))
    return std::string("Numpad") + up[6];
  // Only "F" with one or two digits matches, so "Fn" is left for the table below.
  const bool function_key =
      up.size() >= 2 && up.size() <= 3 && up[0] == 'F' &&
      std::all_of(up.begin() + 1, up.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  if (function_key) {
    int number = 0;
    for (std::size_t i = 1; i < up.size(); ++i) number = number * 10 + (up[i] - '0');
    // A leading zero is refused although the number itself would fit: "F05" yields 5 but is no
    // key. "F35" is the last one accepted.
    if (up[1] != '0' && number >= 1 && number <= 35) return "F" + std::to_string(number);
    return std::nullopt;
  }
  for (const char* code : kNamedCodes) {
    // Both sides are compared in upper case but the table's spelling is returned, so "printscreen"
    // becomes "PrintScreen".
    if (upper(code) == up) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace

// For "control + shift + a" the first two tokens set bits 1 and 4, giving modifiers 5, and the
// last sets the code "KeyA". The order of tokens does not matter, so the key may also come first.
Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  std::optional<std::string> key_token;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string_view token = trim(raw);
    // This catches empty text as well as a leading, doubled or trailing plus: "Ctrl+" leaves an
    // empty last token.
    if (token.empty()) return fail("empty token");
    if (const auto modifier = modifier_for(upper(token))) {
      // Setting a bit twice changes nothing, so "Ctrl+Control+A" equals "Ctrl+A".
      shortcut.modifiers |= *modifier;
    } else {
      if (key_token) {
        return fail("more than one key ('" + *key_token + "' and '" + std::string(token) + "')");
      }
      const auto code = key_for(token);
      if (!code) return fail("unknown key '" + std::string(token) + "'");
      // Keeps the token as it was written, for the error about a second key; the canonical code
      // goes into the shortcut.
      key_token = std::string(token);
      shortcut.code = *code;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, as in "Ctrl+Shift", are not a shortcut.
  if (!key_token) return fail("no key");
  return shortcut;
}

// The modifiers come out in a fixed order, so equal shortcuts give equal text whatever order they
// were typed in.
std::string to_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & kControl) out += "Ctrl+";
  if (shortcut.modifiers & kAlt) out += "Alt+";
  if (shortcut.modifiers & kShift) out += "Shift+";
  if (shortcut.modifiers & kSuper) out += "Super+";
  return out + shortcut.code;
}

}  // namespace pn::hotkeys
