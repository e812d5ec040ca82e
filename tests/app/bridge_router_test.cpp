/*
 * Sends page messages through the router and checks each reply together with its effect on a
 * headless shell and a recording desktop. A message carries its window, a kind (invoke, shell or
 * emit), a name and arguments; the reply holds ok with either a value or an error. The fixture
 * builds the message, hands it to the router and runs the main-thread queue until an answer
 * arrives. Effects are then read from the recorded clipboard, opened addresses, windows, events
 * and registered shortcuts. The script that carries an event into a page is checked apart, without
 * the fixture.
 */
#include "app/bridge_router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_services.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using test::TestBackend;

// Records what the pages asked of the desktop.
struct FakeDesktop : platform::DesktopServices {
  // The history of the clipboard, its last element being the present content; a clear is recorded
  // as an added empty string.
  std::vector<std::string> clipboard;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> opened;
  bool autostart = false;
  // While set, notify fails with this text and records nothing.
  std::optional<std::string> notify_failure;

  Result<void> write_clipboard(std::string_view text) override {
    clipboard.emplace_back(text);
    return {};
  }
  Result<void> clear_clipboard_if(std::string_view text) override {
    // Clears just when the latest text is still the given one, so something copied since then
    // stays.
    if (!clipboard.empty() && clipboard.back() == text) clipboard.emplace_back();
    return {};
  }
  Result<void> notify(std::string_view title, std::string_view body) override {
    if (notify_failure) return fail(*notify_failure);
    notifications.emplace_back(title, body);
    return {};
  }
  Result<void> open_in_browser(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  Result<bool> autostart_enabled() override { return autostart; }
  Result<void> set_autostart(bool enabled) override {
    autostart = enabled;
    return {};
  }
};

struct Bridge : ::testing::Test {
  TestBackend b;
  FakeDesktop desktop;
  // Built from the backend and the desktop, so it has to be declared after both: members are
  // initialized in the order of declaration.
  app::BridgeRouter router{b.ctx, b.dispatcher, desktop};

  // Sends one message as `window` and waits for its replies (background
  // commands answer through the main-thread queue).
  std::vector<Json> send(const std::string& window, const Json& message) {
    std::vector<Json> replies;
    router.handle(window, message, [&](Json reply) { replies.push_back(std::move(reply)); });
    // Waits a millisecond only in rounds where the queue had nothing to run, and gives up after
    // 2000 rounds. A call that is never answered then returns an empty list instead of hanging the
    // test.
    for (int i = 0; i < 2000 && replies.empty(); ++i) {
      if (b.shell->run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return replies;
  }
  Json call(const std::string& window, const char* kind, const std::string& name,
            Json args = Json::object()) {
    const auto replies = send(
        window,
        {{"id", 1}, {"window", window}, {"kind", kind}, {"name", name}, {"args", std::move(args)}});
    EXPECT_EQ(replies.size(), 1u) << name;
    // A missing reply has already been reported above; the null value lets the calling test go on
    // to its own comparison.
    return replies.empty() ? Json() : replies.front();
  }
};

// The whole reply of a successful call. Comparing against it also catches extra keys, and a
// command without a result must answer with a null value.
Json ok(Json value) { return {{"ok", true}, {"value", std::move(value)}}; }

TEST_F(Bridge, EveryCallIsAnsweredOnceEvenWhenMalformed) {
  for (const Json& message :
       {Json("text"), Json::object(), Json{{"kind", "teleport"}, {"name", "x"}},
        Json{{"kind", "invoke"}}, Json{{"kind", "invoke"}, {"name", "get_config"}, {"args", 5}}}) {
    // The messages fail at different depths: no object at all, no kind, an unknown kind, no name,
    // and a known command whose arguments are a number. Each must still get its one reply, since a
    // page would otherwise wait for good.
    const auto replies = send("main", message);
    ASSERT_EQ(replies.size(), 1u) << message;
    EXPECT_EQ(replies[0]["ok"], false) << message;
    EXPECT_TRUE(replies[0]["error"].is_string()) << message;
  }
}

TEST_F(Bridge, InvokeRunsCommandsAndReportsTheirErrors) {
  EXPECT_EQ(call("main", "invoke", "is_first_run"), ok(true));
  const auto unknown = call("main", "invoke", "format_disk");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_NE(unknown["error"].get<std::string>().find("format_disk"), std::string::npos);
  // With the toast window gone the command itself fails, and its text must reach the page
  // unchanged as the error.
  b.shell->destroy("toast");
  EXPECT_EQ(call("overlay", "invoke", "show_toast", {{"state", "copied"}}),
            (Json{{"ok", false}, {"error", "toast window missing"}}));
}

TEST_F(Bridge, WindowOperationsActOnTheCallingWindow) {
  EXPECT_EQ(call("annotator", "shell", "window.show"), ok(nullptr));
  // The name of the operation holds no label: the window that is shown comes from the sender of
  // the message, so main stays hidden.
  EXPECT_TRUE(b.shell->window("annotator")->visible);
  EXPECT_FALSE(b.shell->window("main")->visible);
  EXPECT_EQ(call("annotator", "shell", "window.hide"), ok(nullptr));
  EXPECT_FALSE(b.shell->window("annotator")->visible);

  EXPECT_EQ(call("overlay", "shell", "window.showByLabel", {{"label", "annotator"}}), ok(nullptr));
  EXPECT_TRUE(b.shell->window("annotator")->visible);
  EXPECT_EQ(call("overlay", "shell", "window.showByLabel", {{"label", "guest"}})["ok"], false);

  platform::MonitorArea second;
  second.bounds = {1920, 0, 3840, 2160};
  second.work_area = second.bounds;
  second.scale = 2.0;
  auto monitors = b.shell->monitors();
  monitors.push_back(second);
  b.shell->set_monitors(monitors);
  ASSERT_TRUE(b.shell->set_outer_position("overlay", {1920, 0}));
  // The position is answered as it was set, beside the scale and not divided by it: x stays 1920
  // at scale 2.0 and does not become 960.
  EXPECT_EQ(call("overlay", "shell", "window.position"),
            ok({{"x", 1920}, {"y", 0}, {"scale", 2.0}}));
}

TEST_F(Bridge, DesktopOperations) {
  EXPECT_EQ(call("overlay", "shell", "clipboard.writeText", {{"text", "https://x/1"}}),
            ok(nullptr));
  EXPECT_EQ(desktop.clipboard, std::vector<std::string>{"https://x/1"});
  // Without a text the call is refused and does not write an empty clipboard.
  EXPECT_EQ(call("overlay", "shell", "clipboard.writeText")["ok"], false);

  EXPECT_EQ(call("overlay", "shell", "notify", {{"title", "T"}, {"body", "B"}}), ok(nullptr));
  desktop.notify_failure = "no notification service";
  EXPECT_EQ(call("overlay", "shell", "notify", {{"title", "T"}, {"body", "B"}}),
            (Json{{"ok", false}, {"error", "no notification service"}}));
  EXPECT_EQ(call("main", "shell", "notify.permission", {{"request", true}}), ok("granted"));

  EXPECT_EQ(call("main", "shell", "autostart.isEnabled"), ok(false));
  EXPECT_EQ(call("main", "shell", "autostart.enable"), ok(nullptr));
  EXPECT_EQ(call("main", "shell", "autostart.isEnabled"), ok(true));
  EXPECT_EQ(call("main", "shell", "autostart.disable"), ok(nullptr));
  EXPECT_FALSE(desktop.autostart);

  EXPECT_EQ(call("main", "shell", "window.teleport")["ok"], false);
}

TEST_F(Bridge, OpenUrlOpensOnlyAllowedAddresses) {
  EXPECT_EQ(call("main", "shell", "openUrl", {{"url", "https://drive.google.com/drive/my-drive"}}),
            ok(nullptr));
  const auto refused = call("main", "shell", "openUrl", {{"url", "https://example.com/"}});
  EXPECT_EQ(refused["ok"], false);
  // The list still holds one address, so the refused one never reached the desktop.
  EXPECT_EQ(desktop.opened, std::vector<std::string>{"https://drive.google.com/drive/my-drive"});

  // The account pages of the hosting service the configuration names.
  test::write_file(b.ctx.data_dir / "config.json", R"({"relay_url": "http://127.0.0.1:8787/"})");
  // The configuration was written after the router was built, so an address read once at
  // construction would fail here.
  EXPECT_EQ(call("main", "shell", "openUrl", {{"url", "http://127.0.0.1:8787/account/"}}),
            ok(nullptr));
}

TEST_F(Bridge, PagesSendOnlyPageEventsToEveryWindow) {
  const Json payload = {{"path", "/tmp/cap-1.png"}};
  EXPECT_EQ(call("overlay", "emit", "annotator-load",
                 {{"event", "annotator-load"}, {"payload", payload}}),
            ok(nullptr));
  const auto events = b.shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "annotator-load");
  EXPECT_EQ(Json::parse(events[0].payload), payload);

  // The shell sends navigate itself, but a page may not.
  EXPECT_EQ(call("overlay", "emit", "navigate", {{"payload", "account"}})["ok"], false);
  // An allowed event named in the arguments does not carry another name through. The count below
  // stays at one, so neither refused call sent anything.
  EXPECT_EQ(call("overlay", "emit", "upload-from-path", {{"event", "annotator-load"}})["ok"],
            false);
  EXPECT_EQ(b.shell->events().size(), 1u);
}

TEST_F(Bridge, AWindowHoldsTheShortcutsSuspendedUntilItResumesOrHides) {
  // Connects the shell to the router. Without this the router would not hear that a window was
  // hidden, and the shortcuts would stay suspended in the closing step below.
  b.shell->set_page_left_handler([this](std::string_view window) { router.page_left(window); });
  ASSERT_TRUE(
      b.call("save_profiles", Json::parse(R"({"profiles": [{"hotkey": "Ctrl+Shift+S"}]})")).ok());
  // Suspended shortcuts show as an empty registration, which tells something only because a
  // profile with a shortcut was saved first.
  const auto held = [&] { return b.hotkeys->registered().empty(); };

  EXPECT_EQ(call("main", "shell", "shortcuts.suspend"), ok(nullptr));
  EXPECT_TRUE(held());
  EXPECT_EQ(call("main", "shell", "shortcuts.resume"), ok(nullptr));
  EXPECT_FALSE(held());

  // The window is closed while its recorder records: the shortcuts come back.
  ASSERT_TRUE(b.shell->show("main"));
  EXPECT_EQ(call("main", "shell", "shortcuts.suspend"), ok(nullptr));
  // No resume is sent here: hiding the window has to release the shortcuts through the handler set
  // above.
  ASSERT_TRUE(b.shell->hide("main"));
  EXPECT_FALSE(held());

  // Only the program's own windows hold them.
  EXPECT_EQ(call("guest", "shell", "shortcuts.suspend")["ok"], false);
  EXPECT_FALSE(held());
}

TEST(EventScript, EveryStringIsEscaped) {
  const std::string nasty = "\");alert(1);(\"</script><script>alert(2)</script>\u2028'";
  const auto script = app::event_script("toast-state", Json(nasty).dump());
  ASSERT_TRUE(script);
  // The payload is one JSON string literal with every non-ASCII character
  // escaped, so the script calls the event function with exactly the text.
  const auto open = script->find("event(");
  ASSERT_NE(open, std::string::npos);
  // Cuts out the arguments and reads them as a JSON array. The length drops the six characters of
  // the opening and the last two, which close the call: event("a",1); has 13 characters, and 13 -
  // 8 leaves the five of "a",1.
  const auto args = Json::parse("[" + script->substr(open + 6, script->size() - open - 8) + "]");
  EXPECT_EQ(args, (Json{"toast-state", nasty}));
  // Read as unsigned, since a byte above 0x7F could be negative as a plain char and pass the
  // comparison. The U+2028 in the text is what would bring such bytes in.
  for (const unsigned char c : *script) EXPECT_LT(c, 0x80);

  // Names and payloads are held to different rules: a name with capitals, spaces or quotes gives
  // no script, and a payload must parse as JSON.
  EXPECT_FALSE(app::event_script("Bad Name", "1"));
  EXPECT_FALSE(app::event_script("x\");alert(1);(\"", "1"));
  EXPECT_FALSE(app::event_script("toast-state", "not json"));
}

}  // namespace
}  // namespace pn
