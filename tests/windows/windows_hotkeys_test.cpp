// Global shortcuts with RegisterHotKey: the refusal of a shortcut that another
// owner holds reads as on Linux, and a press of the keys reaches the handler
// with its release.

#include "platform/windows/windows_hotkeys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "hotkeys/hotkey_parse.hpp"

namespace pn::platform {
namespace {

// Modifiers are bit flags joined with |, and the code is a key name such as "KeyA" or "F9".
hotkeys::Shortcut shortcut(std::uint8_t modifiers, const char* code) { return {modifiers, code}; }

// Letters and digits have their ASCII character as virtual key. F24 is the last function key that
// has one, so F25 gives nothing, and names are case-sensitive, so "Keya" gives nothing either.
TEST(WindowsHotkeys, KeyCodesMapToVirtualKeys) {
  const struct {
    const char* code;
    std::optional<UINT> vk;
  } cases[] = {
      {"KeyA", 'A'},           {"KeyZ", 'Z'},
      {"Digit0", '0'},         {"F1", VK_F1},
      {"F24", VK_F24},         {"F25", std::nullopt},
      {"Numpad7", VK_NUMPAD7}, {"PrintScreen", VK_SNAPSHOT},
      {"Slash", VK_OEM_2},     {"Fn", std::nullopt},
      {"Keya", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_virtual_key(c.code), c.vk) << c.code;
}

TEST(WindowsHotkeys, AShortcutHeldElsewhereIsRefusedWithTheSameTextAsOnLinux) {
  // Windows keeps one owner for each shortcut across the whole session: a
  // second window asking for it is refused as another program would be.
  auto holder = WindowsHotkeys::open();
  // Two services in one process play the two programs, each with its own set of registrations.
  auto ours = WindowsHotkeys::open();
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(ours) << ours.error();
  const auto taken = shortcut(hotkeys::kControl, "PrintScreen");
  ASSERT_TRUE((*holder)->register_shortcut(taken));

  const auto refused = (*ours)->register_shortcut(taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ctrl+PrintScreen is already taken by another program");
  // A refused shortcut must leave no record in the service that asked for it.
  EXPECT_FALSE((*ours)->is_registered(taken));

  // Once released, it can be had.
  ASSERT_TRUE((*holder)->unregister_shortcut(taken));
  EXPECT_TRUE((*ours)->register_shortcut(taken));
  // Asking again for a shortcut the service itself holds has its own message, distinct from the
  // one for another owner. The holder gave its registration up above, so a second release there is
  // an error.
  EXPECT_EQ((*ours)->register_shortcut(taken).error(), "Ctrl+PrintScreen is already registered");
  EXPECT_EQ((*holder)->unregister_shortcut(taken).error(), "Ctrl+PrintScreen is not registered");
  EXPECT_EQ((*ours)->register_shortcut(shortcut(hotkeys::kAlt, "Fn")).error(),
            "Alt+Fn: the Fn key cannot be used in shortcuts here");
}

// Takes virtual keys with true for down and false for up, and sends them in one SendInput call,
// which keeps other input from slipping in between.
void send_keys(const std::vector<std::pair<WORD, bool>>& keys) {
  std::vector<INPUT> inputs;
  for (const auto& [vk, down] : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(WindowsHotkeys, APressReachesTheHandlerWithItsRelease) {
  auto service = WindowsHotkeys::open();
  ASSERT_TRUE(service) << service.error();
  std::vector<std::pair<std::string, KeyState>> seen;
  (*service)->set_handler([&](const hotkeys::Shortcut& s, KeyState state) {
    seen.emplace_back(hotkeys::to_text(s), state);
  });
  ASSERT_TRUE((*service)->register_shortcut(shortcut(hotkeys::kControl | hotkeys::kShift, "F9")));

  // The modifiers go down before F9, since the hotkey fires only if they are already held when its
  // key arrives.
  send_keys({{VK_CONTROL, true}, {VK_SHIFT, true}, {VK_F9, true}});
  // Handler calls arrive while this thread pumps messages, so the wait pumps in short steps. It
  // gives up after ten seconds without failing; the comparison at the end then reports what is
  // absent.
  const auto pump_until = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      WindowsHotkeys::pump_messages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // The press must be seen before the keys are let go, so that it is handled while they are still
  // down.
  pump_until(1);
  send_keys({{VK_F9, false}, {VK_SHIFT, false}, {VK_CONTROL, false}});
  // The count is the total so far, so 2 means the press and its release.
  pump_until(2);
  const std::vector<std::pair<std::string, KeyState>> expected = {
      {"Ctrl+Shift+F9", KeyState::Pressed}, {"Ctrl+Shift+F9", KeyState::Released}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace pn::platform
