/*
 * Connects the program to the clipboard, notifications, the browser and the start at sign-in.
 * Clipboard calls open the clipboard with a few retries, using the tray's window as owner if there
 * is a tray, and close it again before they return. Autostart is one value under the current
 * user's Run key: the same command text is written when it is turned on and compared when it is
 * queried, so the two must stay in step.
 */
#include "platform/windows/windows_desktop_services.hpp"

#include <shellapi.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/windows/win_text.hpp"

namespace pn::platform {

namespace {

std::wstring own_executable() {
  std::wstring path(32768, L'\0');
  // Cuts the buffer to the length the system reports; a failure reports 0 and leaves an empty
  // path.
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// The command the Run key holds: the program, quoted, with no arguments.
std::wstring start_command() { return L"\"" + own_executable() + L"\""; }

// Opens the clipboard for `owner`. Another program may hold it for a moment.
bool open_clipboard(HWND owner) {
  // Ten tries with 20 ms after each: a clipboard that stays busy holds the calling thread for
  // about 200 ms.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::OpenClipboard(owner) != FALSE) return true;
    ::Sleep(20);
  }
  return false;
}

}  // namespace

// The tray may be null: the clipboard is then opened without an owner window, and notifications
// fail with an error. The other argument names the registry value that holds the autostart entry.
WindowsDesktopServices::WindowsDesktopServices(std::shared_ptr<WindowsTray> tray,
                                               std::wstring run_value)
    : m_tray(std::move(tray)), m_run_value(std::move(run_value)) {}

Result<void> WindowsDesktopServices::write_clipboard(std::string_view text) {
  const std::wstring wide = win::wide(text);
  // The size is in bytes and includes the closing zero that the clipboard format needs: "abc"
  // takes (3 + 1) * 2 = 8.
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  // The clipboard takes only movable memory, which has to be locked to get a pointer for the copy.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return fail("cannot copy to the clipboard: " + win::last_error_text());
  void* target = ::GlobalLock(memory);
  std::memcpy(target, wide.c_str(), bytes);
  ::GlobalUnlock(memory);
  if (!open_clipboard(m_tray ? m_tray->window() : nullptr)) {
    ::GlobalFree(memory);
    return fail("cannot open the clipboard: " + win::last_error_text());
  }
  ::EmptyClipboard();
  // From here on the system owns the memory.
  const bool placed = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  // Read before the clipboard is closed, since closing may replace the error code.
  const std::string error = placed ? std::string() : win::last_error_text();
  ::CloseClipboard();
  // The system takes the memory over only when placing it succeeds; after a failure it is still
  // ours to free.
  if (!placed) {
    ::GlobalFree(memory);
    return fail("cannot copy to the clipboard: " + error);
  }
  return {};
}

// Empties the clipboard only while it still holds exactly this text, so something the user copied
// since then stays. The comparison and the clearing happen under one opening, which keeps other
// programs from changing the content in between. Different text, or no text at all, also counts as
// success.
Result<void> WindowsDesktopServices::clear_clipboard_if(std::string_view text) {
  const std::wstring wide = win::wide(text);
  if (!open_clipboard(m_tray ? m_tray->window() : nullptr)) {
    return fail("cannot open the clipboard: " + win::last_error_text());
  }
  bool same = false;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* current = static_cast<const wchar_t*>(::GlobalLock(data))) {
      same = wide == current;
      ::GlobalUnlock(data);
    }
  }
  if (same) ::EmptyClipboard();
  ::CloseClipboard();
  return {};
}

Result<void> WindowsDesktopServices::notify(std::string_view title, std::string_view body) {
  if (!m_tray) return fail("there is no tray icon to show a notification from");
  return m_tray->show_balloon(title, body);
}

Result<void> WindowsDesktopServices::open_in_browser(std::string_view url) {
  const std::wstring address = win::wide(url);
  // The returned handle is really a number, kept only for old programs' sake, hence the cast
  // before the comparison.
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values above 32 mean success.
  if (result <= 32) return fail("cannot open the browser: " + win::last_error_text());
  return {};
}

Result<bool> WindowsDesktopServices::autostart_enabled() {
  DWORD type = 0;
  DWORD size = 0;
  const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, m_run_value.c_str(),
                                        RRF_RT_REG_SZ, &type, nullptr, &size);
  // A missing value is the ordinary "off" state, not an error.
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return fail(win::error_text(static_cast<DWORD>(status)));
  // The size came back in bytes, while the string counts characters.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, m_run_value.c_str(), RRF_RT_REG_SZ, &type,
                     value.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  // The size read includes the closing zero, so the text is cut at the first one.
  value.resize(wcsnlen(value.c_str(), value.size()));
  // Only an entry that starts this very program counts; an old one left by a
  // copy elsewhere does not.
  return _wcsicmp(value.c_str(), start_command().c_str()) == 0;
}

Result<void> WindowsDesktopServices::set_autostart(bool enabled) {
  HKEY key = nullptr;
  // Opens the key if it is there and creates it otherwise. Registry calls return their error code
  // directly, so the messages here are made from the status and not from the last error.
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                     KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return fail(win::error_text(static_cast<DWORD>(status)));
  if (enabled) {
    const std::wstring command = start_command();
    status = ::RegSetValueExW(key, m_run_value.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = ::RegDeleteValueW(key, m_run_value.c_str());
    // Turning off what is already off succeeds, so the call can be repeated.
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return fail(win::error_text(static_cast<DWORD>(status)));
  return {};
}

}  // namespace pn::platform
