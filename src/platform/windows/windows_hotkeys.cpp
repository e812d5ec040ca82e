/*
 * Registers system-wide shortcuts with Windows and reports their presses and releases to one
 * handler. A registration's id serves twice, as the hotkey id and as the id of its release timer,
 * so both messages lead back to the same entry. A press marks the entry down and starts the timer;
 * the timer looks at the key until it is up, then stops and reports the release. The window finds
 * its object through its user data, and nothing is reported unless the thread that called `open`
 * dispatches its messages.
 */
#include "platform/windows/windows_hotkeys.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/windows/win_text.hpp"

namespace pn::platform {

namespace {

constexpr const wchar_t* kWindowClass = L"PixelNookHotkeys";
// How often a held shortcut key is looked at for its release.
constexpr UINT kReleasePollMs = 20;

struct KeyCode {
  std::string_view code;
  UINT vk;
};

// `KeyboardEvent.code` names other than letters, digits, F-keys and number-pad
// digits. The punctuation keys are named by their place on a US keyboard,
// which is what the OEM virtual keys stand for.
constexpr std::array kKeyCodes = {
    KeyCode{"Backquote", VK_OEM_3},
    KeyCode{"Backslash", VK_OEM_5},
    KeyCode{"BracketLeft", VK_OEM_4},
    KeyCode{"BracketRight", VK_OEM_6},
    KeyCode{"Comma", VK_OEM_COMMA},
    KeyCode{"Equal", VK_OEM_PLUS},
    KeyCode{"IntlBackslash", VK_OEM_102},
    KeyCode{"Minus", VK_OEM_MINUS},
    KeyCode{"Period", VK_OEM_PERIOD},
    KeyCode{"Quote", VK_OEM_7},
    KeyCode{"Semicolon", VK_OEM_1},
    KeyCode{"Slash", VK_OEM_2},
    KeyCode{"Backspace", VK_BACK},
    KeyCode{"CapsLock", VK_CAPITAL},
    KeyCode{"ContextMenu", VK_APPS},
    KeyCode{"Enter", VK_RETURN},
    KeyCode{"Space", VK_SPACE},
    KeyCode{"Tab", VK_TAB},
    KeyCode{"Convert", VK_CONVERT},
    KeyCode{"NonConvert", VK_NONCONVERT},
    KeyCode{"KanaMode", VK_KANA},
    KeyCode{"Delete", VK_DELETE},
    KeyCode{"End", VK_END},
    KeyCode{"Help", VK_HELP},
    KeyCode{"Home", VK_HOME},
    KeyCode{"Insert", VK_INSERT},
    KeyCode{"PageDown", VK_NEXT},
    KeyCode{"PageUp", VK_PRIOR},
    KeyCode{"ArrowDown", VK_DOWN},
    KeyCode{"ArrowLeft", VK_LEFT},
    KeyCode{"ArrowRight", VK_RIGHT},
    KeyCode{"ArrowUp", VK_UP},
    KeyCode{"NumLock", VK_NUMLOCK},
    KeyCode{"NumpadAdd", VK_ADD},
    KeyCode{"NumpadClear", VK_CLEAR},
    KeyCode{"NumpadComma", VK_SEPARATOR},
    KeyCode{"NumpadDecimal", VK_DECIMAL},
    KeyCode{"NumpadDivide", VK_DIVIDE},
    KeyCode{"NumpadMultiply", VK_MULTIPLY},
    KeyCode{"NumpadStar", VK_MULTIPLY},
    KeyCode{"NumpadSubtract", VK_SUBTRACT},
    KeyCode{"Escape", VK_ESCAPE},
    KeyCode{"PrintScreen", VK_SNAPSHOT},
    KeyCode{"ScrollLock", VK_SCROLL},
    KeyCode{"Pause", VK_PAUSE},
    KeyCode{"BrowserBack", VK_BROWSER_BACK},
    KeyCode{"BrowserFavorites", VK_BROWSER_FAVORITES},
    KeyCode{"BrowserForward", VK_BROWSER_FORWARD},
    KeyCode{"BrowserHome", VK_BROWSER_HOME},
    KeyCode{"BrowserRefresh", VK_BROWSER_REFRESH},
    KeyCode{"BrowserSearch", VK_BROWSER_SEARCH},
    KeyCode{"BrowserStop", VK_BROWSER_STOP},
    KeyCode{"LaunchApp1", VK_LAUNCH_APP1},
    KeyCode{"LaunchApp2", VK_LAUNCH_APP2},
    KeyCode{"LaunchMail", VK_LAUNCH_MAIL},
    KeyCode{"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
    KeyCode{"MediaSelect", VK_LAUNCH_MEDIA_SELECT},
    KeyCode{"MediaStop", VK_MEDIA_STOP},
    KeyCode{"MediaTrackNext", VK_MEDIA_NEXT_TRACK},
    KeyCode{"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
    KeyCode{"Sleep", VK_SLEEP},
    KeyCode{"AudioVolumeDown", VK_VOLUME_DOWN},
    KeyCode{"AudioVolumeMute", VK_VOLUME_MUTE},
    KeyCode{"AudioVolumeUp", VK_VOLUME_UP},
};

UINT modifier_flags(std::uint8_t modifiers) {
  UINT flags = MOD_NOREPEAT;
  if ((modifiers & hotkeys::kControl) != 0) flags |= MOD_CONTROL;
  if ((modifiers & hotkeys::kAlt) != 0) flags |= MOD_ALT;
  if ((modifiers & hotkeys::kShift) != 0) flags |= MOD_SHIFT;
  if ((modifiers & hotkeys::kSuper) != 0) flags |= MOD_WIN;
  return flags;
}

bool ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<UINT> windows_virtual_key(std::string_view code) {
  // Windows numbers the letter and digit keys by their ASCII capital or digit, so the last
  // character is the result: "Digit7" gives '7', 0x37. The length test keeps names such as "KeyAB"
  // out.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return static_cast<UINT>(code[3]);
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    return static_cast<UINT>(code[5]);
  }
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
    return static_cast<UINT>(VK_NUMPAD0 + (code[6] - '0'));
  }
  if (code.size() >= 2 && code[0] == 'F' && ascii_digits(code.substr(1))) {
    const int n = std::stoi(std::string(code.substr(1)));
    // VK_F1 to VK_F24 follow one another, so "F5" gives VK_F1 + 4. "F0" and "F25" end here with
    // nothing; the table is not searched for them.
    if (n >= 1 && n <= 24) return static_cast<UINT>(VK_F1 + n - 1);
    return std::nullopt;
  }
  for (const auto& key : kKeyCodes) {
    if (key.code == code) return key.vk;
  }
  return std::nullopt;
}

Result<std::shared_ptr<WindowsHotkeys>> WindowsHotkeys::open() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  // The class stays registered when a service is destroyed, so a later `open` in the same process
  // finds it there and goes on.
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("cannot set up global shortcuts: " + win::last_error_text());
  }
  // A message-only window: never shown, never listed, it only receives.
  const HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        instance, nullptr);
  if (window == nullptr) return fail("cannot set up global shortcuts: " + win::last_error_text());
  // The constructor is private, which rules out std::make_shared. The window gets a plain pointer
  // that owns nothing, and messages sent before it is set find null and take the default handling.
  std::shared_ptr<WindowsHotkeys> service(new WindowsHotkeys(window));
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(service.get()));
  return service;
}

WindowsHotkeys::WindowsHotkeys(HWND window) : m_window(window) {}

// Has to run on the thread that opened the service, since DestroyWindow refuses windows of other
// threads. The user data is cleared first because DestroyWindow sends messages to the window
// procedure while the object is going away. A shortcut still held gets no Released.
WindowsHotkeys::~WindowsHotkeys() {
  for (const auto& registration : m_registrations) {
    ::UnregisterHotKey(m_window, registration.id);
  }
  ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
  ::DestroyWindow(m_window);
}

Result<void> WindowsHotkeys::register_shortcut(const hotkeys::Shortcut& shortcut) {
  const std::string text = hotkeys::to_text(shortcut);
  if (is_registered(shortcut)) return fail(text + " is already registered");
  const auto virtual_key = windows_virtual_key(shortcut.code);
  if (!virtual_key) {
    return fail(text + ": the " + shortcut.code + " key cannot be used in shortcuts here");
  }
  // Ids are counted up and not handed out again after a removal, so a message still queued for a
  // removed shortcut cannot reach a newer one. A refused registration uses up its id too: if 1 is
  // refused, the next try has 2.
  const int id = m_next_id++;
  if (!::RegisterHotKey(m_window, id, modifier_flags(shortcut.modifiers), *virtual_key)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
      return fail(text + " is already taken by another program");
    }
    return fail(text + " could not be registered: " + win::error_text(error));
  }
  // Added only once Windows has accepted the shortcut, so a failed call leaves the list as it was.
  m_registrations.push_back({shortcut, id, *virtual_key, false});
  return {};
}

// Removing a shortcut while it is held stops its timer and drops its entry, so the handler sees
// Pressed without a Released. When the key is not held there is no timer, and KillTimer merely
// fails.
Result<void> WindowsHotkeys::unregister_shortcut(const hotkeys::Shortcut& shortcut) {
  const auto it = std::find_if(
      m_registrations.begin(), m_registrations.end(),
      [&](const Registration& registration) { return registration.shortcut == shortcut; });
  if (it == m_registrations.end()) return fail(hotkeys::to_text(shortcut) + " is not registered");
  ::UnregisterHotKey(m_window, it->id);
  ::KillTimer(m_window, static_cast<UINT_PTR>(it->id));
  m_registrations.erase(it);
  return {};
}

bool WindowsHotkeys::is_registered(const hotkeys::Shortcut& shortcut) {
  return std::any_of(
      m_registrations.begin(), m_registrations.end(),
      [&](const Registration& registration) { return registration.shortcut == shortcut; });
}

void WindowsHotkeys::set_handler(Handler handler) { m_handler = std::move(handler); }

void WindowsHotkeys::pump_messages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// For WM_HOTKEY and WM_TIMER alike, `w` is the id that was given at registration or to SetTimer,
// here the registration's id.
LRESULT CALLBACK WindowsHotkeys::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<WindowsHotkeys*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && message == WM_HOTKEY) {
    self->on_hotkey(static_cast<int>(w));
    return 0;
  }
  if (self != nullptr && message == WM_TIMER) {
    self->on_timer(w);
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

void WindowsHotkeys::on_hotkey(int id) {
  const auto it =
      std::find_if(m_registrations.begin(), m_registrations.end(),
                   [&](const Registration& registration) { return registration.id == id; });
  // MOD_NOREPEAT keeps auto-repeat away; a press while down is dropped too.
  if (it == m_registrations.end() || it->down) return;
  it->down = true;
  ::SetTimer(m_window, static_cast<UINT_PTR>(id), kReleasePollMs, nullptr);
  // Copied because the handler may register or unregister shortcuts, which can move or erase the
  // entry `it` points to. Nothing after the call may use `it`.
  const auto shortcut = it->shortcut;
  if (m_handler) m_handler(shortcut, KeyState::Pressed);
}

void WindowsHotkeys::on_timer(UINT_PTR id) {
  const auto it = std::find_if(m_registrations.begin(), m_registrations.end(),
                               [&](const Registration& registration) {
                                 return static_cast<UINT_PTR>(registration.id) == id;
                               });
  // KillTimer leaves WM_TIMER messages that are already queued, so one can arrive after its
  // shortcut was removed.
  if (it == m_registrations.end()) {
    ::KillTimer(m_window, id);
    return;
  }
  // The high bit is set while the key is down. Only the main key is watched, not the modifiers:
  // with Control+K held, letting go of Control changes nothing, and Released comes at the first
  // tick after K is up.
  if ((::GetAsyncKeyState(static_cast<int>(it->virtual_key)) & 0x8000) != 0) return;
  ::KillTimer(m_window, id);
  it->down = false;
  const auto shortcut = it->shortcut;
  if (m_handler) m_handler(shortcut, KeyState::Released);
}

}  // namespace pn::platform
