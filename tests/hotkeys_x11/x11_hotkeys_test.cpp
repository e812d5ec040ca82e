/*
 * Tests the X11 shortcut service against a real X server, Xvfb, with xdotool typing the keys.
 * Registered shortcuts are key grabs on that server; pump_until reads the resulting events from
 * the service's connection, and the handler records them in m_events. OtherClient asks for the
 * same grabs over its own connection to show who holds a key. Further tests put the back end on
 * top of the service or let the GLib main loop deliver the events. A suite's tests share one
 * server, so lock and layout changes are undone within the test that makes them.
 */
#include "platform/linux/x11_hotkeys.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/hotkey_parse.hpp"
#include "platform/linux/desktop_hotkeys.hpp"
#include "support/test_context.hpp"
#include "support/xvfb_server.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace pn {
namespace {

using namespace std::chrono_literals;
using platform::KeyState;
using platform::X11Hotkeys;

// Reports a bad text with EXPECT, since ASSERT can't be used in a function that returns a value,
// and then goes on with an empty shortcut.
hotkeys::Shortcut shortcut(const std::string& text) {
  auto parsed = hotkeys::parse_shortcut(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(hotkeys::Shortcut{});
}

// Another X client on the same server, as another program holding shortcuts.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
  ~OtherClient() {
    // Closing the connection makes the server release the grabs this client still holds, so a test
    // may end without ungrabbing. The check covers a connection that failed to open.
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  // Grabs the key with exactly these modifiers; answers the X error (0: granted).
  int grab(KeySym keysym, unsigned modifiers) {
    return trapped([&] {
      // A grab is made on a key code, so the symbol is first looked up in the current layout. The
      // server answers BadAccess when another client already holds the same combination.
      XGrabKey(m_display, XKeysymToKeycode(m_display, keysym), modifiers,
               DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    });
  }
  void ungrab(KeySym keysym, unsigned modifiers) {
    (void)trapped([&] {
      // Going through trapped also syncs, so the server has freed the key before this returns and
      // a request from another connection can't overtake it.
      XUngrabKey(m_display, XKeysymToKeycode(m_display, keysym), modifiers,
                 DefaultRootWindow(m_display));
    });
  }

 private:
  // Xlib's error handler is a plain function without user data, hence the static. It keeps the
  // first error of a batch, and trapped resets it before the next.
  static inline int s_error = 0;
  static int on_error(Display*, XErrorEvent* e) {
    if (s_error == 0) s_error = e->error_code;
    return 0;
  }
  // Collects the X errors of the requests instead of letting Xlib's default handler end the
  // process. XGrabKey has no reply, so its error shows only after a round trip. The first XSync
  // settles older requests before the handler is swapped; the second brings in this batch's errors
  // while on_error is still installed. Without the second, a refused grab would read as 0.
  int trapped(const std::function<void()>& requests) {
    XSync(m_display, False);
    s_error = 0;
    const auto previous = XSetErrorHandler(on_error);
    requests();
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return s_error;
  }
  Display* m_display;
};

// A test opens its own X11Hotkeys on the suite's shared server, and its events land in m_events in
// order of arrival. The service is a shared_ptr so that the back end can hold it as well.
class X11HotkeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new test::XvfbServer();
    // Child processes inherit DISPLAY, which is how xdotool reaches this server and not the
    // desktop's own.
    if (s_server->running()) setenv("DISPLAY", s_server->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    if (!s_server->running()) GTEST_SKIP() << "Xvfb is not installed";
    if (!test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    auto opened = X11Hotkeys::open(s_server->display());
    // A failure here leaves m_hotkeys null. gtest doesn't run the test body after a fatal failure
    // or a skip in SetUp, so the tests use the pointer without checking it.
    ASSERT_TRUE(opened) << opened.error();
    m_hotkeys = *opened;
    m_hotkeys->set_handler([this](const hotkeys::Shortcut& s, KeyState state) {
      m_events.push_back({s, state});
    });
  }

  static const std::string& display() { return s_server->display(); }

  // Reads the service's events until `done` holds or the time is up.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // The 20 ms limit lets the condition and the deadline be looked at again even when no data
      // comes. process_events runs whatever poll answers, because Xlib may already have moved
      // events from the socket into its own queue, where poll can't see them.
      pollfd p{m_hotkeys->connection_fd(), POLLIN, 0};
      poll(&p, 1, 20);
      m_hotkeys->process_events();
    }
    // Asked once more, so an event read in the last round counts even if the time ran out
    // meanwhile.
    return done();
  }
  // For showing that nothing more arrives: a condition that can't hold keeps the pump reading for
  // the full time, where a plain sleep would leave events unread.
  void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
  }

  static void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    // ASSERT returns from this helper alone: the test is marked as failed but carries on with its
    // next line.
    ASSERT_EQ(test::run_program(command), 0);
  }

  // Switches Caps Lock (LockMask) and Num Lock (Mod2Mask) as the keys would;
  // answers the lock state the server then reports.
  static unsigned set_locks(unsigned locks) {
    Display* x = XOpenDisplay(display().c_str());
    // The mask names both locks, so one that is absent from the argument is switched off, and 0
    // clears both. The state is read back over the same connection, after the change.
    XkbLockModifiers(x, XkbUseCoreKbd, LockMask | Mod2Mask, locks);
    XSync(x, False);
    XkbStateRec state{};
    XkbGetState(x, XkbUseCoreKbd, &state);
    XCloseDisplay(x);
    return state.locked_mods & (LockMask | Mod2Mask);
  }

  // Releases are recorded in m_events too, so its size can't serve as the number of presses.
  std::size_t presses() const {
    std::size_t n = 0;
    for (const auto& e : m_events) n += e.second == KeyState::Pressed ? 1 : 0;
    return n;
  }

  static inline test::XvfbServer* s_server = nullptr;
  std::shared_ptr<X11Hotkeys> m_hotkeys;
  std::vector<std::pair<hotkeys::Shortcut, KeyState>> m_events;
};

TEST_F(X11HotkeysTest, EachPressFiresOnceWhateverTheLockKeys) {
  const auto ctrl_print = shortcut("Ctrl+PrintScreen");
  ASSERT_TRUE(m_hotkeys->register_shortcut(ctrl_print));
  EXPECT_TRUE(m_hotkeys->is_registered(ctrl_print));

  xdotool({"key", "ctrl+Print"});
  // Two events are due, a press and a release. The wait stops at the second, so the extra 200 ms
  // are needed to catch a surplus one.
  ASSERT_TRUE(pump_until([&] { return m_events.size() >= 2; }));
  pump_for(200ms);
  ASSERT_EQ(m_events.size(), 2u);
  EXPECT_EQ(m_events[0], std::make_pair(ctrl_print, KeyState::Pressed));
  EXPECT_EQ(m_events[1], std::make_pair(ctrl_print, KeyState::Released));

  // Caps Lock, Num Lock and both on: still exactly one press per press.
  for (const unsigned locks :
       {unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    SCOPED_TRACE(locks);
    // X treats Caps Lock and Num Lock as modifiers: a grab for Control alone doesn't match Control
    // with a lock on. The shortcut therefore has to be grabbed for these three states as well as
    // the plain one.
    ASSERT_EQ(set_locks(locks), locks);
    const auto before = presses();
    xdotool({"key", "ctrl+Print"});
    EXPECT_TRUE(pump_until([&] { return presses() == before + 1; }));
    pump_for(100ms);
    EXPECT_EQ(presses(), before + 1);
  }
  // The locks live in the server and would outlast this test, changing the modifiers that later
  // tests type with.
  ASSERT_EQ(set_locks(0), 0u);

  // Other modifiers, or none, are not this shortcut.
  const auto before = presses();
  xdotool({"key", "Print", "ctrl+shift+Print", "alt+Print"});
  pump_for(300ms);
  EXPECT_EQ(presses(), before);
}

TEST_F(X11HotkeysTest, AHeldShortcutIsOnePressDespiteAutoRepeat) {
  const auto ctrl_print = shortcut("Ctrl+PrintScreen");
  ASSERT_TRUE(m_hotkeys->register_shortcut(ctrl_print));
  // The server repeats held keys after 660 ms, 25 times a second.
  xdotool({"keydown", "ctrl+Print"});
  // Of the 1500 ms, 840 remain after the 660 ms delay; at one repeat every 40 ms that is about 21
  // repeats. None of them may reach the handler, neither as a press nor as a release.
  pump_for(1500ms);
  xdotool({"keyup", "Print", "ctrl"});
  pump_for(300ms);
  ASSERT_EQ(m_events.size(), 2u);
  EXPECT_EQ(m_events[0].second, KeyState::Pressed);
  EXPECT_EQ(m_events[1].second, KeyState::Released);
}

TEST_F(X11HotkeysTest, AShortcutHeldByAnotherProgramIsRefused) {
  const auto ctrl_print = shortcut("Ctrl+PrintScreen");
  OtherClient other(display());
  ASSERT_EQ(other.grab(XK_Print, ControlMask), 0);
  auto refused = m_hotkeys->register_shortcut(ctrl_print);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ctrl+PrintScreen is already taken by another program");
  EXPECT_FALSE(m_hotkeys->is_registered(ctrl_print));
  other.ungrab(XK_Print, ControlMask);

  // Held only with Num Lock on: still refused, and the variants that were
  // granted on the way are given back.
  ASSERT_EQ(other.grab(XK_Print, ControlMask | Mod2Mask), 0);
  ASSERT_FALSE(m_hotkeys->register_shortcut(ctrl_print));
  // Registering takes all lock variants or none. Num Lock's variant was refused above, so plain
  // Ctrl+Print must be free again, which this client shows by getting it.
  OtherClient third(display());
  EXPECT_EQ(third.grab(XK_Print, ControlMask), 0);
  third.ungrab(XK_Print, ControlMask);
  other.ungrab(XK_Print, ControlMask | Mod2Mask);

  // Free again: ours, with every lock variant, so the other program is refused
  // whichever it asks for.
  ASSERT_TRUE(m_hotkeys->register_shortcut(ctrl_print));
  for (const unsigned locks :
       {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    EXPECT_EQ(other.grab(XK_Print, ControlMask | locks), BadAccess) << locks;
  }
}

TEST_F(X11HotkeysTest, UnregisterAndExitGiveTheKeyBack) {
  const auto shortcut_a = shortcut("Ctrl+Alt+A");
  OtherClient other(display());
  ASSERT_TRUE(m_hotkeys->register_shortcut(shortcut_a));
  // A second registration of the same shortcut fails but leaves the first in force, as the refused
  // grab on the next line shows.
  EXPECT_FALSE(m_hotkeys->register_shortcut(shortcut_a));
  EXPECT_EQ(other.grab(XK_a, ControlMask | Mod1Mask), BadAccess);

  ASSERT_TRUE(m_hotkeys->unregister_shortcut(shortcut_a));
  EXPECT_FALSE(m_hotkeys->is_registered(shortcut_a));
  EXPECT_FALSE(m_hotkeys->unregister_shortcut(shortcut_a));
  xdotool({"key", "ctrl+alt+a"});
  pump_for(300ms);
  EXPECT_TRUE(m_events.empty());
  EXPECT_EQ(other.grab(XK_a, ControlMask | Mod1Mask), 0);
  other.ungrab(XK_a, ControlMask | Mod1Mask);

  ASSERT_TRUE(m_hotkeys->register_shortcut(shortcut_a));
  // Drops the fixture's reference without an unregister call. The grab has to end with the
  // service, or the other client would get BadAccess below.
  m_hotkeys.reset();
  EXPECT_EQ(other.grab(XK_a, ControlMask | Mod1Mask), 0);
}

// Swaps the key symbols of two keys, as a change of keyboard layout does.
void swap_keys(const std::string& display, KeySym a, KeySym b) {
  Display* x = XOpenDisplay(display.c_str());
  // Both key codes are looked up before anything changes, since after the first change the symbols
  // would lead to other keys. A second call with the same symbols finds the codes the other way
  // round and so restores the layout.
  const KeyCode code_a = XKeysymToKeycode(x, a);
  const KeyCode code_b = XKeysymToKeycode(x, b);
  int per_key = 0;
  KeySym* syms_a = XGetKeyboardMapping(x, code_a, 1, &per_key);
  KeySym* syms_b = XGetKeyboardMapping(x, code_b, 1, &per_key);
  XChangeKeyboardMapping(x, code_a, per_key, syms_b, 1);
  XChangeKeyboardMapping(x, code_b, per_key, syms_a, 1);
  // Xlib allocated both lists. The change requests have already copied their contents, so freeing
  // them before the sync does no harm.
  XFree(syms_a);
  XFree(syms_b);
  XSync(x, False);
  XCloseDisplay(x);
}

TEST_F(X11HotkeysTest, ShortcutsFollowTheKeyboardLayout) {
  const auto ctrl_q = shortcut("Ctrl+Q");
  ASSERT_TRUE(m_hotkeys->register_shortcut(ctrl_q));
  swap_keys(display(), XK_q, XK_w);
  // Gives the service time to read the server's notice of the new mapping and move its grab. The
  // shortcut must count as registered throughout, though its key code has changed.
  pump_for(300ms);
  EXPECT_TRUE(m_hotkeys->is_registered(ctrl_q));

  // The key that now says "w" is no longer the shortcut; the one saying "q" is.
  xdotool({"key", "ctrl+w"});
  // xdotool looks up "w" in the changed layout and so presses the key that used to say "q". A grab
  // left on the old key code would fire here.
  pump_for(300ms);
  EXPECT_EQ(presses(), 0u);
  xdotool({"key", "ctrl+q"});
  EXPECT_TRUE(pump_until([&] { return presses() == 1; }));

  // Swapping again puts the layout back for the other tests and checks that the grab follows a
  // second time, taking the presses from 1 to 2.
  swap_keys(display(), XK_q, XK_w);
  pump_for(300ms);
  xdotool({"key", "ctrl+q"});
  EXPECT_TRUE(pump_until([&] { return presses() == 2; }));
}

// Every key name the shortcut parser knows (`KeyboardEvent.code` values).
std::vector<std::string> parser_key_names() {
  // Letters, digits and function keys come from ranges: 26 + 20 + 35 = 81 names. The rest are
  // listed one by one, so a key added to the parser must also be added here to be covered.
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) {
    names.push_back(std::string("Digit") + c);
    names.push_back(std::string("Numpad") + c);
  }
  for (int f = 1; f <= 35; ++f) names.push_back("F" + std::to_string(f));
  for (const char* name : {"Backquote",
                           "Backslash",
                           "BracketLeft",
                           "BracketRight",
                           "Comma",
                           "Equal",
                           "IntlBackslash",
                           "IntlRo",
                           "IntlYen",
                           "Minus",
                           "Period",
                           "Quote",
                           "Semicolon",
                           "Slash",
                           "AltLeft",
                           "AltRight",
                           "Backspace",
                           "CapsLock",
                           "ContextMenu",
                           "ControlLeft",
                           "ControlRight",
                           "Enter",
                           "MetaLeft",
                           "MetaRight",
                           "ShiftLeft",
                           "ShiftRight",
                           "Space",
                           "Tab",
                           "Convert",
                           "KanaMode",
                           "Lang1",
                           "Lang2",
                           "Lang3",
                           "Lang4",
                           "Lang5",
                           "NonConvert",
                           "Delete",
                           "End",
                           "Help",
                           "Home",
                           "Insert",
                           "PageDown",
                           "PageUp",
                           "ArrowDown",
                           "ArrowLeft",
                           "ArrowRight",
                           "ArrowUp",
                           "NumLock",
                           "NumpadAdd",
                           "NumpadBackspace",
                           "NumpadClear",
                           "NumpadClearEntry",
                           "NumpadComma",
                           "NumpadDecimal",
                           "NumpadDivide",
                           "NumpadEnter",
                           "NumpadEqual",
                           "NumpadHash",
                           "NumpadMemoryAdd",
                           "NumpadMemoryClear",
                           "NumpadMemoryRecall",
                           "NumpadMemoryStore",
                           "NumpadMemorySubtract",
                           "NumpadMultiply",
                           "NumpadParenLeft",
                           "NumpadParenRight",
                           "NumpadStar",
                           "NumpadSubtract",
                           "Escape",
                           "Fn",
                           "FnLock",
                           "PrintScreen",
                           "ScrollLock",
                           "Pause",
                           "BrowserBack",
                           "BrowserFavorites",
                           "BrowserForward",
                           "BrowserHome",
                           "BrowserRefresh",
                           "BrowserSearch",
                           "BrowserStop",
                           "Eject",
                           "LaunchApp1",
                           "LaunchApp2",
                           "LaunchMail",
                           "MediaPlayPause",
                           "MediaSelect",
                           "MediaStop",
                           "MediaTrackNext",
                           "MediaTrackPrevious",
                           "Power",
                           "Sleep",
                           "AudioVolumeDown",
                           "AudioVolumeMute",
                           "AudioVolumeUp",
                           "WakeUp",
                           "Hyper",
                           "Turbo",
                           "Abort",
                           "Resume",
                           "Suspend",
                           "Again",
                           "Copy",
                           "Cut",
                           "Find",
                           "Open",
                           "Paste",
                           "Props",
                           "Select",
                           "Undo",
                           "Hiragana",
                           "Katakana"}) {
    names.emplace_back(name);
  }
  return names;
}

TEST_F(X11HotkeysTest, EveryKeyNameIsGrabbedOrRefusedCleanly) {
  // Keys every PC keyboard map has; all of them must work.
  const std::vector<std::string> must_work = {
      "KeyA",          "KeyZ",       "Digit0",      "Digit9",      "F1",        "F12",
      "Numpad0",       "Numpad9",    "PrintScreen", "ArrowUp",     "ArrowLeft", "Space",
      "Enter",         "Tab",        "Escape",      "Backspace",   "Delete",    "Insert",
      "Home",          "End",        "PageUp",      "PageDown",    "Pause",     "ScrollLock",
      "Equal",         "Slash",      "Backquote",   "BracketLeft", "Quote",     "Semicolon",
      "Comma",         "Period",     "Minus",       "Backslash",   "NumpadAdd", "NumpadEnter",
      "NumpadDecimal", "ContextMenu"};
  std::vector<std::string> refused;
  Display* x = XOpenDisplay(display().c_str());
  ASSERT_NE(x, nullptr);
  for (const auto& name : parser_key_names()) {
    SCOPED_TRACE(name);
    // Built directly, without the parser, so the name reaches the service as it stands. Setting
    // all four modifiers also fixes the start of the error text checked below: Ctrl, Alt, Shift,
    // Super, in that order.
    const hotkeys::Shortcut s{hotkeys::kControl | hotkeys::kAlt | hotkeys::kShift | hotkeys::kSuper,
                              name};
    // A key symbol named in the table must exist in X11.
    if (const auto keysym = platform::x11_keysym_name(name)) {
      // XStringToKeysym needs a null-terminated string, hence the copy. It answers NoSymbol for a
      // name X11 doesn't know, such as a misspelt table entry. Keys for which the table gives no
      // symbol skip this check.
      EXPECT_NE(XStringToKeysym(std::string(*keysym).c_str()), NoSymbol) << *keysym;
    }
    const auto registered = m_hotkeys->register_shortcut(s);
    if (registered) {
      EXPECT_TRUE(m_hotkeys->is_registered(s));
      // Released at once because another name may lead to the same key; a grab left behind could
      // then get that name refused.
      EXPECT_TRUE(m_hotkeys->unregister_shortcut(s));
    } else {
      refused.push_back(name);
      EXPECT_TRUE(registered.error().starts_with("Ctrl+Alt+Shift+Super+" + name + ": "))
          << registered.error();
      EXPECT_FALSE(m_hotkeys->is_registered(s));
    }
  }
  XCloseDisplay(x);
  for (const auto& name : must_work) {
    EXPECT_EQ(std::find(refused.begin(), refused.end(), name), refused.end()) << name;
  }
  // Names with no key on this keyboard or in X11 at all.
  for (const char* name : {"F35", "Fn", "NumpadMemoryAdd"}) {
    // The reverse of the check above: these must be among the refused, which also proves that the
    // loop's refusal branch has run.
    EXPECT_NE(std::find(refused.begin(), refused.end(), name), refused.end()) << name;
  }
}

TEST_F(X11HotkeysTest, NumpadParenthesesNeverGrabTheDigitKeys) {
  // The number pad's "(" shares its symbol with Shift+9; the grab must be on
  // the number pad key or nowhere.
  const auto paren = shortcut("Ctrl+NumpadParenLeft");
  // Either answer passes. After a grant Ctrl+9 is typed: a grab placed on the digit key would
  // match it and leave an event behind.
  if (m_hotkeys->register_shortcut(paren)) {
    xdotool({"key", "ctrl+9"});
    pump_for(300ms);
    EXPECT_TRUE(m_events.empty());
  }
}

// The back end over the real service: start-up registration, presses,
// refusals and saving profiles.
class X11BackendTest : public X11HotkeysTest {
 protected:
  void SetUp() override {
    X11HotkeysTest::SetUp();
    // A skip or fatal failure in the base returns from the base's SetUp alone, so it has to be
    // asked for here. Otherwise set_handler would be called through a null m_hotkeys.
    if (IsSkipped() || HasFatalFailure()) return;
    b.ctx.hotkeys = m_hotkeys;
    // Replaces the base fixture's handler: presses now go to the back end and m_events stays
    // empty, so the tests of this class count the shell's events with triggers().
    m_hotkeys->set_handler([this](const hotkeys::Shortcut& s, KeyState state) {
      hotkeys::on_shortcut_event(b.ctx, s, state);
    });
  }
  std::size_t triggers() {
    std::size_t n = 0;
    for (const auto& e : b.shell->events()) n += e.name == "trigger-screenshot" ? 1 : 0;
    return n;
  }
  test::TestBackend b;
};

TEST_F(X11BackendTest, StoredShortcutFiresAndRefusalIsOneLine) {
  OtherClient other(display());
  // Taken before start-up registration, so the second of the three stored profiles is refused
  // while the first and the last must still work.
  ASSERT_EQ(other.grab(XK_a, ControlMask | ShiftMask), 0);
  test::write_file(b.config_file(), R"({"profiles": [
    {"hotkey": "Ctrl+PrintScreen", "mode": "region", "after": "share"},
    {"hotkey": "Ctrl+Shift+A", "mode": "ask", "after": "ask"},
    {"hotkey": "Alt+Shift+P", "mode": "full_screen", "after": "annotate"}]})");
  hotkeys::register_stored_shortcuts(b.ctx);
  EXPECT_EQ(b.logs(), std::vector<std::string>{
                          "[pixelnook] shortcut refused: Ctrl+Shift+KeyA is already taken by "
                          "another program"});

  xdotool({"key", "ctrl+Print"});
  ASSERT_TRUE(pump_until([&] { return triggers() == 1; }));
  pump_for(200ms);
  // Counted again after the extra 200 ms, in case the single press triggered twice.
  EXPECT_EQ(triggers(), 1u);
  EXPECT_EQ(b.logs().back(), "[pixelnook] hotkey pressed");
  EXPECT_EQ(Json::parse(b.shell->events().back().payload)["mode"], "region");

  xdotool({"key", "alt+shift+p"});
  ASSERT_TRUE(pump_until([&] { return triggers() == 2; }));
  EXPECT_EQ(Json::parse(b.shell->events().back().payload)["mode"], "full_screen");
}

TEST_F(X11BackendTest, SavingProfilesOnTheRealService) {
  hotkeys::register_stored_shortcuts(b.ctx);  // the default Ctrl+PrintScreen
  OtherClient other(display());
  ASSERT_EQ(other.grab(XK_b, ControlMask | ShiftMask), 0);

  // A new shortcut another program holds: refused, nothing changes.
  auto outcome = b.call("save_profiles", Json::parse(R"({"profiles": [
    {"hotkey": "Ctrl+PrintScreen", "mode": "ask", "after": "ask"},
    {"hotkey": "Ctrl+Shift+B", "mode": "region", "after": "ask"}]})"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.value, "hotkey_unavailable");
  xdotool({"key", "ctrl+Print"});
  // triggers() counts from the start of the test, as the shell's events aren't cleared in between:
  // 1 here, then 2 and 3 after the later presses.
  ASSERT_TRUE(pump_until([&] { return triggers() == 1; }));

  // Only the mode changes: the grab stays and the next press sends the new mode.
  outcome = b.call("save_profiles", Json::parse(R"({"profiles": [
    {"hotkey": "Ctrl+PrintScreen", "mode": "active_window", "after": "share"}]})"));
  ASSERT_TRUE(outcome.ok()) << outcome.value;
  // BadAccess for the other client shows that the service still holds the key after the save.
  EXPECT_EQ(other.grab(XK_Print, ControlMask), BadAccess);
  xdotool({"key", "ctrl+Print"});
  ASSERT_TRUE(pump_until([&] { return triggers() == 2; }));
  EXPECT_EQ(Json::parse(b.shell->events().back().payload)["mode"], "active_window");

  // Moving to another shortcut gives the old key back.
  outcome = b.call("save_profiles", Json::parse(R"({"profiles": [
    {"hotkey": "Alt+F9", "mode": "region", "after": "ask"}]})"));
  ASSERT_TRUE(outcome.ok()) << outcome.value;
  // 0 means granted: the save released Ctrl+Print when it moved to Alt+F9.
  EXPECT_EQ(other.grab(XK_Print, ControlMask), 0);
  xdotool({"key", "alt+F9"});
  ASSERT_TRUE(pump_until([&] { return triggers() == 3; }));
}

// The service as the app runs it: presses arrive through the GLib main loop.
TEST_F(X11HotkeysTest, DesktopServiceDeliversPressesThroughTheMainLoop) {
  // The fixture's own m_hotkeys is open as well but has registered nothing, so it doesn't compete
  // for Ctrl+F7.
  auto opened = platform::DesktopHotkeys::open(display());
  ASSERT_TRUE(opened) << opened.error();
  auto service = *opened;
  std::vector<KeyState> states;
  service->set_handler([&](const hotkeys::Shortcut&, KeyState state) { states.push_back(state); });
  ASSERT_TRUE(service->register_shortcut(shortcut("Ctrl+F7")));

  xdotool({"key", "ctrl+F7"});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (states.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    // FALSE lets the call return at once when nothing is due, so the deadline is still checked,
    // and the 5 ms sleep keeps the loop from spinning. The test makes no process_events call: the
    // service has to be attached to the default main context, which nullptr stands for.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(states, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));
}

// A plain TEST without the fixture, so it needs neither Xvfb nor xdotool. The failed open must
// come back as an error that names the display asked for.
TEST(X11HotkeysOpen, NoDisplayIsAnError) {
  auto opened = X11Hotkeys::open(":9999");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "cannot open the X display :9999");
}

}  // namespace
}  // namespace pn
