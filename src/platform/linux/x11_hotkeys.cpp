#include "platform/linux/x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace pn::platform {

namespace {

struct KeyName {
  std::string_view code;
  std::string_view keysym;
};

// `KeyboardEvent.code` names other than letters, digits, F-keys and number-pad
// digits, with the X11 key symbol of the key at that place on a keyboard. Codes
// missing here (Fn, FnLock, the number pad's memory keys, ...) have no X11 key
// symbol and cannot be grabbed.
constexpr std::array kKeyNames = {
    KeyName{"Backquote", "grave"},
    KeyName{"Backslash", "backslash"},
    KeyName{"BracketLeft", "bracketleft"},
    KeyName{"BracketRight", "bracketright"},
    KeyName{"Comma", "comma"},
    KeyName{"Equal", "equal"},
    KeyName{"IntlBackslash", "less"},
    KeyName{"IntlRo", "kana_RO"},
    KeyName{"IntlYen", "yen"},
    KeyName{"Minus", "minus"},
    KeyName{"Period", "period"},
    KeyName{"Quote", "apostrophe"},
    KeyName{"Semicolon", "semicolon"},
    KeyName{"Slash", "slash"},
    KeyName{"AltLeft", "Alt_L"},
    KeyName{"AltRight", "Alt_R"},
    KeyName{"Backspace", "BackSpace"},
    KeyName{"CapsLock", "Caps_Lock"},
    KeyName{"ContextMenu", "Menu"},
    KeyName{"ControlLeft", "Control_L"},
    KeyName{"ControlRight", "Control_R"},
    KeyName{"Enter", "Return"},
    KeyName{"MetaLeft", "Super_L"},
    KeyName{"MetaRight", "Super_R"},
    KeyName{"ShiftLeft", "Shift_L"},
    KeyName{"ShiftRight", "Shift_R"},
    KeyName{"Space", "space"},
    KeyName{"Tab", "Tab"},
    KeyName{"Convert", "Henkan"},
    KeyName{"KanaMode", "Hiragana_Katakana"},
    KeyName{"Lang1", "Hangul"},
    KeyName{"Lang2", "Hangul_Hanja"},
    KeyName{"Lang3", "Katakana"},
    KeyName{"Lang4", "Hiragana"},
    KeyName{"Lang5", "Zenkaku_Hankaku"},
    KeyName{"NonConvert", "Muhenkan"},
    KeyName{"Delete", "Delete"},
    KeyName{"End", "End"},
    KeyName{"Help", "Help"},
    KeyName{"Home", "Home"},
    KeyName{"Insert", "Insert"},
    KeyName{"PageDown", "Next"},
    KeyName{"PageUp", "Prior"},
    KeyName{"ArrowDown", "Down"},
    KeyName{"ArrowLeft", "Left"},
    KeyName{"ArrowRight", "Right"},
    KeyName{"ArrowUp", "Up"},
    KeyName{"NumLock", "Num_Lock"},
    KeyName{"NumpadAdd", "KP_Add"},
    KeyName{"NumpadClear", "Clear"},
    KeyName{"NumpadComma", "KP_Separator"},
    KeyName{"NumpadDecimal", "KP_Decimal"},
    KeyName{"NumpadDivide", "KP_Divide"},
    KeyName{"NumpadEnter", "KP_Enter"},
    KeyName{"NumpadEqual", "KP_Equal"},
    KeyName{"NumpadMultiply", "KP_Multiply"},
    KeyName{"NumpadParenLeft", "parenleft"},
    KeyName{"NumpadParenRight", "parenright"},
    KeyName{"NumpadStar", "KP_Multiply"},
    KeyName{"NumpadSubtract", "KP_Subtract"},
    KeyName{"Escape", "Escape"},
    KeyName{"PrintScreen", "Print"},
    KeyName{"ScrollLock", "Scroll_Lock"},
    KeyName{"Pause", "Pause"},
    KeyName{"BrowserBack", "XF86Back"},
    KeyName{"BrowserFavorites", "XF86Favorites"},
    KeyName{"BrowserForward", "XF86Forward"},
    KeyName{"BrowserHome", "XF86HomePage"},
    KeyName{"BrowserRefresh", "XF86Refresh"},
    KeyName{"BrowserSearch", "XF86Search"},
    KeyName{"BrowserStop", "XF86Stop"},
    KeyName{"Eject", "XF86Eject"},
    KeyName{"LaunchApp1", "XF86MyComputer"},
    KeyName{"LaunchApp2", "XF86Calculator"},
    KeyName{"LaunchMail", "XF86Mail"},
    KeyName{"MediaPlayPause", "XF86AudioPlay"},
    KeyName{"MediaSelect", "XF86AudioMedia"},
    KeyName{"MediaStop", "XF86AudioStop"},
    KeyName{"MediaTrackNext", "XF86AudioNext"},
    KeyName{"MediaTrackPrevious", "XF86AudioPrev"},
    KeyName{"Power", "XF86PowerOff"},
    KeyName{"Sleep", "XF86Sleep"},
    KeyName{"AudioVolumeDown", "XF86AudioLowerVolume"},
    KeyName{"AudioVolumeMute", "XF86AudioMute"},
    KeyName{"AudioVolumeUp", "XF86AudioRaiseVolume"},
    KeyName{"WakeUp", "XF86WakeUp"},
    KeyName{"Hyper", "Hyper_L"},
    KeyName{"Suspend", "XF86Suspend"},
    KeyName{"Again", "Redo"},
    KeyName{"Copy", "XF86Copy"},
    KeyName{"Cut", "XF86Cut"},
    KeyName{"Find", "Find"},
    KeyName{"Open", "XF86Open"},
    KeyName{"Paste", "XF86Paste"},
    KeyName{"Props", "SunProps"},
    KeyName{"Select", "Select"},
    KeyName{"Undo", "Undo"},
    KeyName{"Hiragana", "Hiragana"},
    KeyName{"Katakana", "Katakana"},
};

// The generated names: "KeyA".."KeyZ", "Digit0".."Digit9", "Numpad0".."Numpad9"
// and "F1".."F35". Their key symbol names are kept here so that the lookup can
// hand out views that live as long as the program.
struct GeneratedNames {
  std::array<std::string, 26> letters;
  std::array<std::string, 10> digits;
  std::array<std::string, 10> numpad;
  std::array<std::string, 35> function_keys;
  GeneratedNames() {
    for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = std::string(1, char('a' + i));
    for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = std::string(1, char('0' + i));
    for (std::size_t i = 0; i < numpad.size(); ++i) numpad[i] = "KP_" + digits[i];
    for (std::size_t i = 0; i < function_keys.size(); ++i) {
      function_keys[i] = "F" + std::to_string(i + 1);
    }
  }
};

const GeneratedNames& generated_names() {
  static const GeneratedNames names;
  return names;
}

std::optional<std::size_t> digit_after(std::string_view code, std::string_view prefix) {
  if (code.size() != prefix.size() + 1 || !code.starts_with(prefix)) return std::nullopt;
  const char c = code.back();
  if (c < '0' || c > '9') return std::nullopt;
  return static_cast<std::size_t>(c - '0');
}

// Xlib reports errors through one handler for the whole process. While a grab
// waits for the server's verdict, this trap takes the errors of our own
// connection and passes everything else (the toolkit's connection) on.
struct ErrorTrap {
  Display* display = nullptr;
  int first_error = 0;
};
ErrorTrap* g_active_trap = nullptr;
XErrorHandler g_previous_handler = nullptr;

int trap_x_error(Display* display, XErrorEvent* error) {
  if (g_active_trap != nullptr && display == g_active_trap->display) {
    if (g_active_trap->first_error == 0) g_active_trap->first_error = error->error_code;
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, error) : 0;
}

// Runs `requests` and waits until the server has answered them all; answers the
// first X error code they caused, or 0.
template <typename Requests>
int with_error_trap(Display* display, Requests&& requests) {
  ErrorTrap trap{display, 0};
  XSync(display, False);
  g_previous_handler = XSetErrorHandler(trap_x_error);
  g_active_trap = &trap;
  requests();
  XSync(display, False);
  g_active_trap = nullptr;
  XSetErrorHandler(g_previous_handler);
  g_previous_handler = nullptr;
  return trap.first_error;
}

// The key that makes `keysym` unshifted: the key a shortcut names. Only when
// no key does is a shifted place taken, as for digits on layouts that put them
// above the symbols (AZERTY) or number-pad digits behind Num Lock; never for the
// number pad's parentheses, whose symbols also sit above 9 and 0.
unsigned find_keycode(Display* display, KeySym keysym, std::string_view code) {
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
    if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0) == keysym) {
      return static_cast<unsigned>(keycode);
    }
  }
  if (code.starts_with("Numpad") && !IsKeypadKey(keysym)) return 0;
  return XKeysymToKeycode(display, keysym);
}

std::string x_error_text(Display* display, int code) {
  std::array<char, 256> buffer{};
  XGetErrorText(display, code, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

}  // namespace

std::optional<std::string_view> x11_keysym_name(std::string_view code) {
  const auto& names = generated_names();
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return names.letters[static_cast<std::size_t>(code[3] - 'A')];
  }
  if (auto digit = digit_after(code, "Digit")) return names.digits[*digit];
  if (auto digit = digit_after(code, "Numpad")) return names.numpad[*digit];
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && code[1] != '0') {
    int number = 0;
    for (const char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 35)
      return names.function_keys[static_cast<std::size_t>(number - 1)];
    return std::nullopt;
  }
  for (const auto& key : kKeyNames) {
    if (key.code == code) return key.keysym;
  }
  return std::nullopt;
}

Result<std::shared_ptr<X11Hotkeys>> X11Hotkeys::open(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) {
    const char* name = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
    return fail("cannot open the X display " +
                std::string(name != nullptr && *name != '\0' ? name : "(DISPLAY is not set)"));
  }
  return std::shared_ptr<X11Hotkeys>(new X11Hotkeys(display));
}

X11Hotkeys::X11Hotkeys(_XDisplay* display) : m_display(display) {
  m_root = DefaultRootWindow(m_display);
  // With detectable auto-repeat a held key sends repeated presses without the
  // fake releases in between, which makes repeats easy to tell apart.
  Bool supported = False;
  m_detectable_repeat = XkbSetDetectableAutoRepeat(m_display, True, &supported) && supported;
  read_modifier_bits();
}

X11Hotkeys::~X11Hotkeys() {
  for (const auto& g : m_grabs) ungrab(g);
  XCloseDisplay(m_display);
}

int X11Hotkeys::connection_fd() const { return ConnectionNumber(m_display); }

bool X11Hotkeys::has_queued_events() const { return XEventsQueued(m_display, QueuedAlready) > 0; }

void X11Hotkeys::read_modifier_bits() {
  m_bits = {};
  XModifierKeymap* map = XGetModifierMapping(m_display);
  if (map == nullptr) return;
  const auto bit_of = [&](KeySym keysym) -> unsigned {
    const KeyCode keycode = XKeysymToKeycode(m_display, keysym);
    if (keycode == 0) return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) return 1u << modifier;
      }
    }
    return 0;
  };
  m_bits.alt = bit_of(XK_Alt_L);
  if (m_bits.alt == 0) m_bits.alt = bit_of(XK_Meta_L);
  m_bits.super = bit_of(XK_Super_L);
  m_bits.num_lock = bit_of(XK_Num_Lock);
  m_bits.scroll_lock = bit_of(XK_Scroll_Lock);
  XFreeModifiermap(map);
  // The usual places, for keyboards whose map does not say.
  if (m_bits.alt == 0) m_bits.alt = Mod1Mask;
  if (m_bits.super == 0) m_bits.super = Mod4Mask;
}

unsigned X11Hotkeys::x_modifiers(std::uint8_t modifiers) const {
  unsigned mask = 0;
  if (modifiers & hotkeys::kControl) mask |= ControlMask;
  if (modifiers & hotkeys::kAlt) mask |= m_bits.alt;
  if (modifiers & hotkeys::kShift) mask |= ShiftMask;
  if (modifiers & hotkeys::kSuper) mask |= m_bits.super;
  return mask;
}

std::vector<unsigned> X11Hotkeys::lock_variants() const {
  std::vector<unsigned> variants{0};
  for (const unsigned lock :
       {static_cast<unsigned>(LockMask), m_bits.num_lock, m_bits.scroll_lock}) {
    if (lock == 0) continue;
    const std::size_t count = variants.size();
    for (std::size_t i = 0; i < count; ++i) variants.push_back(variants[i] | lock);
  }
  return variants;
}

Result<X11Hotkeys::Grab> X11Hotkeys::grab(const hotkeys::Shortcut& shortcut) {
  const std::string text = hotkeys::to_text(shortcut);
  const auto keysym_name = x11_keysym_name(shortcut.code);
  const KeySym keysym = keysym_name ? XStringToKeysym(std::string(*keysym_name).c_str()) : NoSymbol;
  if (keysym == NoSymbol) {
    return fail(text + ": the " + shortcut.code + " key cannot be used in shortcuts here");
  }
  Grab grab{shortcut,
            find_keycode(m_display, keysym, shortcut.code),
            x_modifiers(shortcut.modifiers),
            {}};
  if (grab.keycode == 0) return fail(text + ": this keyboard has no " + shortcut.code + " key");
  for (const unsigned lock : lock_variants()) grab.variants.push_back(grab.modifiers | lock);

  const int error = with_error_trap(m_display, [&] {
    for (const unsigned mask : grab.variants) {
      XGrabKey(m_display, static_cast<int>(grab.keycode), mask, m_root, False, GrabModeAsync,
               GrabModeAsync);
    }
  });
  if (error != 0) {
    // Some lock variants may have been granted before one was refused.
    ungrab(grab);
    if (error == BadAccess) return fail(text + " is already taken by another program");
    return fail(text + " could not be registered: " + x_error_text(m_display, error));
  }
  return grab;
}

void X11Hotkeys::ungrab(const Grab& grab) {
  (void)with_error_trap(m_display, [&] {
    for (const unsigned mask : grab.variants) {
      XUngrabKey(m_display, static_cast<int>(grab.keycode), mask, m_root);
    }
  });
}

void X11Hotkeys::regrab_all() {
  const auto old = std::move(m_grabs);
  m_grabs.clear();
  m_down.clear();
  for (const auto& g : old) ungrab(g);
  read_modifier_bits();
  for (const auto& g : old) {
    if (auto again = grab(g.shortcut)) m_grabs.push_back(std::move(*again));
  }
}

Result<void> X11Hotkeys::register_shortcut(const hotkeys::Shortcut& shortcut) {
  if (is_registered(shortcut)) return fail(hotkeys::to_text(shortcut) + " is already registered");
  auto granted = grab(shortcut);
  if (!granted) return fail(granted.error());
  m_grabs.push_back(std::move(*granted));
  return {};
}

Result<void> X11Hotkeys::unregister_shortcut(const hotkeys::Shortcut& shortcut) {
  const auto it = std::find_if(m_grabs.begin(), m_grabs.end(),
                               [&](const Grab& grab) { return grab.shortcut == shortcut; });
  if (it == m_grabs.end()) return fail(hotkeys::to_text(shortcut) + " is not registered");
  ungrab(*it);
  m_down.erase(it->keycode);
  m_grabs.erase(it);
  return {};
}

bool X11Hotkeys::is_registered(const hotkeys::Shortcut& shortcut) {
  return std::any_of(m_grabs.begin(), m_grabs.end(),
                     [&](const Grab& grab) { return grab.shortcut == shortcut; });
}

void X11Hotkeys::set_handler(Handler handler) { m_handler = std::move(handler); }

void X11Hotkeys::process_events() {
  while (XPending(m_display) > 0) {
    XEvent event;
    XNextEvent(m_display, &event);
    switch (event.type) {
      case KeyPress:
        on_key(true, event.xkey.keycode, event.xkey.state);
        break;
      case KeyRelease: {
        // Without detectable auto-repeat, a repeat is a release followed at
        // once by a press of the same key with the same time stamp.
        if (!m_detectable_repeat && XEventsQueued(m_display, QueuedAfterReading) > 0) {
          XEvent next;
          XPeekEvent(m_display, &next);
          if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
              next.xkey.time == event.xkey.time) {
            XNextEvent(m_display, &next);
            break;
          }
        }
        on_key(false, event.xkey.keycode, event.xkey.state);
        break;
      }
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        // A new keyboard layout moves key symbols to other keys, and the grabs
        // are on keys: follow the symbols.
        if (event.xmapping.request == MappingKeyboard ||
            event.xmapping.request == MappingModifier) {
          regrab_all();
        }
        break;
      default:
        break;
    }
  }
}

void X11Hotkeys::on_key(bool pressed, unsigned keycode, unsigned state) {
  const unsigned relevant = ControlMask | ShiftMask | m_bits.alt | m_bits.super;
  std::optional<hotkeys::Shortcut> matched;
  for (const auto& grab : m_grabs) {
    if (grab.keycode == keycode && grab.modifiers == (state & relevant)) {
      matched = grab.shortcut;
      break;
    }
  }
  if (pressed) {
    // While a grab is active every key comes to us; only shortcuts count. A
    // press of a shortcut key that is already down is the keyboard's auto-repeat.
    if (!matched || !m_down.insert(keycode).second) return;
  } else {
    // The release of a shortcut key comes whatever modifiers are still held;
    // it belongs to the grab whose press was seen.
    if (m_down.erase(keycode) == 0) return;
    if (!matched) {
      for (const auto& grab : m_grabs) {
        if (grab.keycode == keycode) {
          matched = grab.shortcut;
          break;
        }
      }
    }
  }
  if (!matched || !m_handler) return;
  // The handler may change the registrations; it gets its own copy.
  const Handler handler = m_handler;
  handler(*matched, pressed ? KeyState::Pressed : KeyState::Released);
}

}  // namespace pn::platform
