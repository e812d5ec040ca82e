// The tray icon, the clipboard, the balloon notification and starting with
// the computer on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/win_text.hpp"
#include "platform/windows/windows_desktop_services.hpp"
#include "platform/windows/windows_tray.hpp"

namespace pn::platform {
namespace {

// Reads the clipboard through Win32 directly, so the tests compare the services against what the
// system holds. The two marker strings keep a failed open and a clipboard without Unicode text
// apart from a stored empty string, which comes back as "".
std::string clipboard_text() {
  if (!::OpenClipboard(nullptr)) return "<cannot open>";
  std::string text = "<empty>";
  // The handle stays the clipboard's property, so it is locked and unlocked but not freed, and the
  // text is converted into our own string before the clipboard is closed.
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    text = win::utf8(static_cast<const wchar_t*>(::GlobalLock(data)));
    ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  return text;
}

TEST(WindowsTray, ClicksAndMenuCommandsReachTheHandlers) {
  auto tray = std::make_shared<WindowsTray>();
  int left_clicks = 0;
  std::vector<std::string> chosen;
  // An item's command is 100 plus its index: "screenshot" is 100, the separator with the empty id
  // is 101 and "quit" is 102.
  const std::vector<TrayMenuItem> menu = {
      {"screenshot", "Take Screenshot"}, {"", ""}, {"quit", "Quit PixelNook"}};
  const auto created =
      tray->create("PixelNook", menu,
                   {[&](std::string_view id) { chosen.emplace_back(id); }, [&] { ++left_clicks; }});
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(tray->exists());

  // What the shell sends the icon's window (NOTIFYICON_VERSION_4): the mouse
  // event in the low word. A press alone is no click.
  tray->handle(kTrayCallbackMessage, 0, WM_LBUTTONDOWN);
  EXPECT_EQ(left_clicks, 0);
  tray->handle(kTrayCallbackMessage, 0, WM_LBUTTONUP);
  EXPECT_EQ(left_clicks, 1);
  // Menu items are commands by their place; the separator and unknown
  // commands do nothing.
  tray->handle(WM_COMMAND, 100 + 2, 0);
  tray->handle(WM_COMMAND, 100 + 1, 0);
  // Command 107 would be index 7, past the end of the three items.
  tray->handle(WM_COMMAND, 100 + 7, 0);
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  // The new menu replaces the old one, so command 100 now means "about" and no longer
  // "screenshot".
  ASSERT_TRUE(tray->set_menu({{"about", "About PixelNook 1.9.2"}}));
  tray->handle(WM_COMMAND, 100, 0);
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "about"}));
  EXPECT_TRUE(tray->show_balloon("PixelNook", "Link copied"));

  WindowsDesktopServices services(tray, L"PixelNookTest");
  EXPECT_TRUE(services.notify("PixelNook", "Upload failed"));
  EXPECT_FALSE(WindowsDesktopServices(nullptr).notify("PixelNook", "no icon"));
}

TEST(WindowsDesktop, ClipboardHoldsTheTextExactly) {
  auto tray = std::make_shared<WindowsTray>();
  ASSERT_TRUE(tray->create("PixelNook", {}, {}));
  WindowsDesktopServices services(tray, L"PixelNookTest");
  // The cases cover plain ASCII with URL punctuation, text that must survive the trip through
  // UTF-16, and the empty string, which must read back as "" and not as "<empty>": a text item has
  // to be there even with nothing in it.
  for (const std::string& text : {std::string("https://127.0.0.1:8787/c/abc?x=1&y=2"),
                                  std::string("Ünïcødé ✓ 漢字"), std::string()}) {
    ASSERT_TRUE(services.write_clipboard(text));
    EXPECT_EQ(clipboard_text(), text);
  }
}

TEST(WindowsDesktop, ClearingTheClipboardTakesOnlyThatText) {
  auto tray = std::make_shared<WindowsTray>();
  ASSERT_TRUE(tray->create("PixelNook", {}, {}));
  WindowsDesktopServices services(tray, L"PixelNookTest");
  const std::string link = "https://127.0.0.1:8787/c/AAAAAAAAAAAAAAAAAAAA11.png";
  ASSERT_TRUE(services.write_clipboard("something else copied since"));
  // Finding other text counts as success, and that text stays in place.
  ASSERT_TRUE(services.clear_clipboard_if(link));
  EXPECT_EQ(clipboard_text(), "something else copied since");
  ASSERT_TRUE(services.write_clipboard(link));
  ASSERT_TRUE(services.clear_clipboard_if(link));
  EXPECT_EQ(clipboard_text(), "<empty>");
}

TEST(WindowsDesktop, StartWithTheComputerIsTheRunKeyOfThisProgram) {
  // Autostart works without a tray. The second argument names the registry value, as the direct
  // reads below show, so the test uses a name of its own.
  WindowsDesktopServices services(nullptr, L"PixelNookTest");
  ASSERT_TRUE(services.set_autostart(false));
  // The fallback is the opposite of the expected answer, here and below, so a failed query fails
  // the check too.
  EXPECT_EQ(services.autostart_enabled().value_or(true), false);
  ASSERT_TRUE(services.set_autostart(true));
  EXPECT_EQ(services.autostart_enabled().value_or(false), true);

  // The value starts this executable, quoted, without arguments.
  wchar_t value[4096] = {};
  // The size is in bytes, not characters, and RegGetValueW takes it as the buffer's capacity.
  DWORD size = sizeof value;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"PixelNookTest", RRF_RT_REG_SZ, nullptr,
                           value, &size),
            ERROR_SUCCESS);
  wchar_t self[4096] = {};
  ::GetModuleFileNameW(nullptr, self, 4096);
  EXPECT_EQ(std::wstring(value), L"\"" + std::wstring(self) + L"\"");

  // An entry of another copy is not ours.
  const std::wstring other = L"\"C:\\Elsewhere\\pixelnook.exe\"";
  // The length is in bytes and includes the terminator: 28 characters with the quotes, plus one,
  // times two makes 58.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"PixelNookTest", REG_SZ, other.c_str(),
                              static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_EQ(services.autostart_enabled().value_or(true), false);

  ASSERT_TRUE(services.set_autostart(false));
  ASSERT_TRUE(services.set_autostart(false));  // already off is fine
  EXPECT_EQ(services.autostart_enabled().value_or(true), false);
}

}  // namespace
}  // namespace pn::platform
