/*
 * Keeps an icon in the notification area, tied to a hidden window that receives the shell's
 * messages about it. `create` has to come first; changing the menu or showing a balloon fails
 * while there is no icon. A click arrives as the callback message in `handle`, which calls the
 * click handler or opens the menu, and a chosen item comes back to `handle` as a posted
 * WM_COMMAND. Tooltip, icon and menu are kept in the object, so the icon can be added again when
 * Explorer restarts.
 */
#include "platform/windows/windows_tray.hpp"

#include <shellapi.h>

#include <algorithm>

#include "platform/windows/win_text.hpp"

namespace pn::embedded {
std::string_view icons(std::string_view name);
}

namespace pn::platform {

namespace {

constexpr const wchar_t* kWindowClass = L"PixelNookTray";
// The shell knows the icon by its window and this id together, so adding, changing and deleting
// must use the same pair.
constexpr UINT kIconId = 1;
// Menu item commands are their index from here on.
constexpr UINT kFirstCommand = 100;

LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* tray = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray != nullptr) return tray->handle(message, w, l);
  return ::DefWindowProcW(window, message, w, l);
}

// The program icon from its embedded PNG (Windows reads PNG icon images);
// the system's application icon where that fails.
HICON program_icon() {
  const std::string_view png = embedded::icons("pixelnook.png");
  if (!png.empty()) {
    const int size = ::GetSystemMetrics(SM_CXSMICON);
    HICON icon = ::CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                            static_cast<DWORD>(png.size()), TRUE, 0x00030000, size,
                                            size, LR_DEFAULTCOLOR);
    if (icon != nullptr) return icon;
  }
  return ::LoadIconW(nullptr, IDI_APPLICATION);
}

// Cuts text that does not fit and ends it with a null: with a capacity of 128, a text of 200 keeps
// 127 characters. `capacity` must be at least 1, or the subtraction wraps round.
void copy_text(wchar_t* out, std::size_t capacity, const std::wstring& text) {
  const std::size_t n = std::min(capacity - 1, text.size());
  std::copy_n(text.data(), n, out);
  out[n] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

}  // namespace

// The icon goes before the window that identifies it. Clearing the user data keeps the messages
// that DestroyWindow sends away from an object being destroyed.
WindowsTray::~WindowsTray() {
  if (m_added) {
    auto data = icon_data(m_window);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (m_window != nullptr) {
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    ::DestroyWindow(m_window);
  }
  if (m_icon != nullptr) ::DestroyIcon(m_icon);
}

Result<void> WindowsTray::create(std::string_view tooltip, std::vector<TrayMenuItem> menu,
                                 TrayHandlers handlers) {
  if (m_window != nullptr) return fail("the tray icon exists already");
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = tray_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("cannot make the tray icon: " + win::last_error_text());
  }
  // A top-level window, though never shown: the "TaskbarCreated" broadcast does not reach
  // message-only windows.
  m_window = ::CreateWindowExW(0, kWindowClass, L"PixelNook", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                               nullptr, instance, nullptr);
  if (m_window == nullptr) return fail("cannot make the tray icon: " + win::last_error_text());
  ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  m_icon = program_icon();
  m_tooltip = win::wide(tooltip);
  m_menu = std::move(menu);
  m_handlers = std::move(handlers);
  return add_icon();
}

Result<void> WindowsTray::add_icon() {
  auto data = icon_data(m_window);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = m_icon;
  copy_text(data.szTip, std::size(data.szTip), m_tooltip);
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
    return fail("the notification area refused the icon");
  }
  // The version has to be set after each NIM_ADD. Version 4 puts the event in the low word of `l`,
  // where `handle` reads it, and hides the standard tooltip unless NIF_SHOWTIP is given.
  data.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  m_added = true;
  return {};
}

bool WindowsTray::exists() { return m_added; }

Result<void> WindowsTray::set_menu(std::vector<TrayMenuItem> menu) {
  if (!m_added) return fail("there is no tray icon");
  m_menu = std::move(menu);
  return {};
}

Result<void> WindowsTray::show_balloon(std::string_view title, std::string_view body) {
  if (!m_added) return fail("there is no tray icon to show a notification from");
  auto data = icon_data(m_window);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  copy_text(data.szInfoTitle, std::size(data.szInfoTitle), win::wide(title));
  copy_text(data.szInfo, std::size(data.szInfo), win::wide(body));
  if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) {
    return fail("the notification area refused the notification");
  }
  return {};
}

void WindowsTray::show_menu() {
  HMENU popup = ::CreatePopupMenu();
  if (popup == nullptr) return;
  // Separators use up an index too, so a command maps straight back to its place in `m_menu`: the
  // third entry is 102.
  for (std::size_t i = 0; i < m_menu.size(); ++i) {
    const auto& item = m_menu[i];
    if (item.is_separator()) {
      ::AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    } else {
      // "&" would mark an access key; the labels are plain text.
      std::wstring label;
      for (const wchar_t c : win::wide(item.label)) {
        if (c == L'&') label.push_back(L'&');
        label.push_back(c);
      }
      ::AppendMenuW(popup, MF_STRING, kFirstCommand + i, label.c_str());
    }
  }
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if our window is in front.
  ::SetForegroundWindow(m_window);
  // TPM_RETURNCMD makes the call wait and return the command instead of sending it; 0 means that
  // nothing was chosen.
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
      popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, m_window, nullptr));
  ::DestroyMenu(popup);
  ::PostMessageW(m_window, WM_NULL, 0, 0);
  // Posted rather than handled here, so the handler runs after the popup is destroyed and this
  // method has returned.
  if (chosen >= kFirstCommand) ::PostMessageW(m_window, WM_COMMAND, chosen, 0);
}

LRESULT WindowsTray::handle(UINT message, WPARAM w, LPARAM l) {
  if (message == kTrayCallbackMessage) {
    switch (LOWORD(l)) {
      case WM_LBUTTONUP:
        if (m_handlers.on_left_click) m_handlers.on_left_click();
        return 0;
      case WM_CONTEXTMENU:
      case WM_RBUTTONUP:
        show_menu();
        return 0;
      default:
        return 0;
    }
  }
  if (message == WM_COMMAND && LOWORD(w) >= kFirstCommand) {
    const std::size_t index = LOWORD(w) - kFirstCommand;
    if (index < m_menu.size() && !m_menu[index].is_separator() && m_handlers.on_menu) {
      // Copied because the handler may call `set_menu`, which replaces the item that holds the id.
      const std::string id = m_menu[index].id;
      m_handlers.on_menu(id);
    }
    return 0;
  }
  // Explorer restarted: the icon has to be added again.
  if (m_taskbar_created != 0 && message == m_taskbar_created && m_added) {
    // Cleared first, so that if adding fails, `exists` says false and balloons are refused.
    m_added = false;
    (void)add_icon();
    return 0;
  }
  return ::DefWindowProcW(m_window, message, w, l);
}

}  // namespace pn::platform
