/*
 * Checks parse_shortcut from text to result: the first test compares modifier bits and key code
 * for a table of accepted spellings, the second expects no result for texts that break the form,
 * and the third compares parsed values with each other. The tests share nothing, so their order
 * doesn't matter.
 */
#include "hotkeys/hotkey_parse.hpp"

#include <gtest/gtest.h>

namespace pn::hotkeys {
namespace {

struct Parsed {
  const char* text;
  std::uint8_t modifiers;
  const char* code;
};

TEST(ShortcutParser, ReadsEverySpellingOfModifiersAndKeys) {
  // Codes are expected in their full form whatever the text used: "7" must come out as Digit7 but
  // "Num7" as Numpad7, so top row and number pad stay apart. A repeated modifier counts once:
  // "cmd+command" gives kSuper alone.
  const Parsed cases[] = {
      {"Ctrl+PrintScreen", kControl, "PrintScreen"},
      {"control + shift + a", kControl | kShift, "KeyA"},
      {"CmdOrCtrl+KeyA", kControl, "KeyA"},
      {"commandorcontrol+Digit1", kControl, "Digit1"},
      {"Option+Super+F35", kAlt | kSuper, "F35"},
      {"cmd+command+f1", kSuper, "F1"},
      {"Ctrl+Shift+Meta+KeyS", kControl | kShift | kSuper, "KeyS"},
      {"Alt+F9", kAlt, "F9"},
      {"Ctrl+7", kControl, "Digit7"},
      {"Ctrl+Num7", kControl, "Numpad7"},
      {"Ctrl+numpad0", kControl, "Numpad0"},
      {"Shift+Up", kShift, "ArrowUp"},
      {"Ctrl+arrowleft", kControl, "ArrowLeft"},
      {"Ctrl+=", kControl, "Equal"},
      {"Ctrl+/", kControl, "Slash"},
      {"Ctrl+`", kControl, "Backquote"},
      {"PAGEDOWN", kNone, "PageDown"},
      {"ctrl+numpadenter", kControl, "NumpadEnter"},
      {"Ctrl+MediaPlayPause", kControl, "MediaPlayPause"},
      {"Ctrl+Fn", kControl, "Fn"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->code, c.code) << c.text;
  }
}

TEST(ShortcutParser, RefusesTextsThatAreNoShortcut) {
  // A key is required and must be the single part that is no modifier. Function keys run from F1
  // to F35 without leading zeros, so F0, F36 and F01 all fail.
  const char* refused[] = {"",           "Ctrl+",    "+A",         "Ctrl++A", "Ctrl",
                           "Ctrl+Shift", "Ctrl+A+B", "Ctrl+F36",   "Ctrl+F0", "Ctrl+F01",
                           "Ctrl+Foo",   "Ctrl+Num", "Ctrl+Num10", "Ctrl+é",  "Hyper+A+Super",
                           "Ctrl+ "};
  for (const char* text : refused) EXPECT_FALSE(parse_shortcut(text)) << text;
  EXPECT_EQ(parse_shortcut("Ctrl+A+B").error(), "more than one key ('A' and 'B')");
}

TEST(ShortcutParser, EqualityIgnoresSpelling) {
  EXPECT_EQ(*parse_shortcut("Ctrl+A"), *parse_shortcut("control+KeyA"));
  EXPECT_EQ(*parse_shortcut("Shift+Ctrl+a"), *parse_shortcut("ctrl + SHIFT + keya"));
  EXPECT_NE(*parse_shortcut("Ctrl+A"), *parse_shortcut("Ctrl+Shift+A"));
  EXPECT_NE(*parse_shortcut("Ctrl+1"), *parse_shortcut("Ctrl+Num1"));
}

}  // namespace
}  // namespace pn::hotkeys
