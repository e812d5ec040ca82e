/*
 * Checks the commands that show and hide the toast and lead the main window to the account
 * settings. The placement is first tested as a plain calculation from monitors, pointer and toast
 * size, then through the command itself. The fixture sets two monitors and a pointer on the
 * second; tests call commands by name and read the answer, the window's state and the events sent
 * to the pages. An event's payload is JSON text, so a plain state appears with its quotes.
 */
#include "app/window_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_context.hpp"

namespace pn {
namespace {

using platform::MonitorArea;
using platform::Point;
using platform::Rect;
using test::TestBackend;

// The bounds are the whole monitor and the work area is what its panels leave free, both in
// desktop coordinates. The pointer is matched with a monitor, but the toast is placed in the work
// area.
MonitorArea monitor(Rect bounds, Rect work, bool primary) {
  MonitorArea m;
  m.bounds = bounds;
  m.work_area = work;
  m.primary = primary;
  return m;
}

// A 1920x1080 primary with a 40-pixel bottom panel, and a 2560x1440 monitor to
// its right whose panel sits at the top.
const std::vector<MonitorArea> kTwoMonitors = {
    monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true),
    monitor({1920, 0, 2560, 1440}, {1920, 32, 2560, 1408}, false),
};

// The toast sits in the lower right corner of the work area, 16 pixels from both edges. On the
// second monitor that gives x = 1920 + 2560 - 420 - 16 = 4044 and y = 32 + 1408 - 88 - 16 = 1336.
// Without a monitor under the pointer the primary is used, then the first of the list, and an
// empty list gives no position.
TEST(ToastPosition, PicksTheWorkAreaOfTheMonitorUnderThePointer) {
  struct Case {
    const char* what;
    std::vector<MonitorArea> monitors;
    std::optional<std::pair<double, double>> cursor;
    std::optional<Point> expected;
  };
  const platform::Size toast{420, 88};
  // The monitor left of the origin has its right edge at -1280 + 1280 = 0, so the toast's x is
  // -436: a negative position is valid and must not be clamped to 0.
  const std::vector<Case> cases = {
      {"pointer on the second monitor", kTwoMonitors, std::pair{3000.0, 700.0},
       Point{1920 + 2560 - 420 - 16, 32 + 1408 - 88 - 16}},
      {"pointer on the primary", kTwoMonitors, std::pair{10.0, 10.0},
       Point{1920 - 420 - 16, 1040 - 88 - 16}},
      {"pointer unknown", kTwoMonitors, std::nullopt, Point{1920 - 420 - 16, 1040 - 88 - 16}},
      {"pointer on no monitor", kTwoMonitors, std::pair{-5.0, 2000.0},
       Point{1920 - 420 - 16, 1040 - 88 - 16}},
      {"no primary named: the first",
       {monitor({-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}, false)},
       std::nullopt,
       Point{-420 - 16, 1024 - 88 - 16}},
      {"no monitor at all", {}, std::pair{10.0, 10.0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::toast_position(c.monitors, c.cursor, toast), c.expected) << c.what;
  }
}

struct WindowCommands : ::testing::Test {
  TestBackend b;
  void SetUp() override {
    b.shell->set_monitors(kTwoMonitors);
    b.shell->set_cursor(std::pair{3000.0, 700.0});
  }
  // Payloads of the events with this name, in the order they were sent.
  std::vector<std::string> events_named(const std::string& name) {
    std::vector<std::string> payloads;
    for (const auto& e : b.shell->events()) {
      if (e.name == name) payloads.push_back(e.payload);
    }
    return payloads;
  }
};

TEST_F(WindowCommands, ShowToastPlacesAndShowsOnTheMonitorUnderThePointer) {
  const auto outcome = b.call("show_toast", {{"state", "copied"}});
  ASSERT_TRUE(outcome.ok()) << outcome.value;
  EXPECT_EQ(outcome.value, Json(true));
  const auto toast = b.shell->window("toast");
  ASSERT_TRUE(toast);
  EXPECT_TRUE(toast->visible);
  // The same point as in the table's first case, which ties the command to the pointer and to the
  // toast window's size of 420 by 88.
  EXPECT_EQ(toast->position, (Point{1920 + 2560 - 420 - 16, 32 + 1408 - 88 - 16}));
  EXPECT_EQ(events_named("toast-state"), std::vector<std::string>{"\"copied\""});
}

TEST_F(WindowCommands, ShowToastWithLinksNotAnnouncedShowsOnlyTheLimit) {
  ASSERT_TRUE(b.call("save_notify_link", {{"enabled", false}}).ok());

  const auto copied = b.call("show_toast", {{"state", "copied"}});
  // False means that the toast was held back by the setting; it is an answer and not an error, and
  // the page is told nothing.
  EXPECT_EQ(copied.value, Json(false));
  EXPECT_FALSE(b.shell->window("toast")->visible);
  EXPECT_TRUE(events_named("toast-state").empty());

  const auto limit = b.call("show_toast", {{"state", "limit_reached"}});
  EXPECT_EQ(limit.value, Json(true));
  EXPECT_TRUE(b.shell->window("toast")->visible);

  // A failure that no notification could tell is shown too.
  ASSERT_TRUE(b.shell->hide("toast"));
  // The toast was hidden just before, since the one left from the limit would satisfy the
  // visibility check below by itself.
  const auto failed = b.call("show_toast", {{"state", "failed"}, {"error", "relay_unreachable"}});
  EXPECT_EQ(failed.value, Json(true));
  EXPECT_TRUE(b.shell->window("toast")->visible);
}

TEST_F(WindowCommands, ShowToastHandsAnErrorToThePageWithItsState) {
  struct Case {
    const char* what;
    Json args;
    ipc::Outcome::Kind kind;
    std::vector<std::string> sent;
  };
  const std::string odd = "upload network error: \"</script><script>alert(1)</script>";
  // The payload has two shapes: the state alone is a JSON string, and with an error it becomes an
  // object of both. A null error counts as none and keeps the short shape. An error that is a
  // number is rejected before any event is sent, so its list is empty.
  const Case cases[] = {
      {"an error",
       {{"state", "failed"}, {"error", "relay_unreachable"}},
       ipc::Outcome::Kind::Answer,
       {R"({"state":"failed","error":"relay_unreachable"})"}},
      {"a raw text",
       {{"state", "failed"}, {"error", odd}},
       ipc::Outcome::Kind::Answer,
       {Json({{"state", "failed"}, {"error", odd}}).dump()}},
      {"no error",
       {{"state", "copied"}, {"error", nullptr}},
       ipc::Outcome::Kind::Answer,
       {"\"copied\""}},
      {"an error that is no text",
       {{"state", "failed"}, {"error", 7}},
       ipc::Outcome::Kind::Rejected,
       {}},
  };
  for (const auto& c : cases) {
    // One backend serves the whole table, so earlier events are removed or they would be counted
    // again.
    b.shell->clear_events();
    const auto outcome = b.call("show_toast", c.args);
    EXPECT_EQ(outcome.kind, c.kind) << c.what << ": " << outcome.value;
    EXPECT_EQ(events_named("toast-state"), c.sent) << c.what;
  }
}

TEST_F(WindowCommands, ShowToastAcceptsAnyStateText) {
  const std::string odd = "\"</script><script>alert(1)</script>";
  const auto outcome = b.call("show_toast", {{"state", odd}});
  EXPECT_EQ(outcome.value, Json(true));
  // The expected text comes from the JSON writer, so the quote inside the state must arrive
  // escaped and the rest unchanged.
  EXPECT_EQ(events_named("toast-state"), std::vector<std::string>{Json(odd).dump()});
}

TEST_F(WindowCommands, WithoutAToastWindow) {
  ASSERT_TRUE(b.shell->destroy("toast"));
  const auto shown = b.call("show_toast", {{"state", "uploading"}});
  // Error and Rejected differ: here the arguments are fine but the command cannot be carried out,
  // while a wrongly typed argument is rejected.
  EXPECT_EQ(shown.kind, ipc::Outcome::Kind::Error);
  EXPECT_EQ(shown.value, Json("toast window missing"));
  EXPECT_TRUE(events_named("toast-state").empty());

  // Hiding a window that does not exist is no error; it answers as if the toast had been hidden
  // already.
  const auto hidden = b.call("hide_toast");
  EXPECT_EQ(hidden.value, Json(false));
}

TEST_F(WindowCommands, HideToastAnswersWhetherItWasVisible) {
  EXPECT_EQ(b.call("hide_toast").value, Json(false));
  ASSERT_TRUE(b.shell->show("toast"));
  // The answer tells the state before the call, so a second hide in a row gives false.
  EXPECT_EQ(b.call("hide_toast").value, Json(true));
  EXPECT_FALSE(b.shell->window("toast")->visible);
  EXPECT_EQ(b.call("hide_toast").value, Json(false));
}

TEST_F(WindowCommands, AccountSettingsNavigateBeforeTheMainWindowShows) {
  // Stays empty if no navigate event comes, which keeps "never told" apart from "told while
  // hidden".
  std::optional<bool> visible_when_told;
  // Reads the window's state at the moment the event is sent. Looking after the command has
  // returned would find the window visible in either order.
  b.shell->on_event([&](const platform::HeadlessShell::Event& event) {
    if (event.name == "navigate") visible_when_told = b.shell->window("main")->visible;
  });
  const auto outcome = b.call("open_account_settings");
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value, Json(nullptr));
  EXPECT_EQ(events_named("navigate"), std::vector<std::string>{"\"account\""});
  ASSERT_TRUE(visible_when_told.has_value());
  EXPECT_FALSE(*visible_when_told) << "the page must hear the page name before it is shown";
  EXPECT_TRUE(b.shell->window("main")->visible);
}

TEST_F(WindowCommands, NavigationWithoutAMainWindowDoesNothing) {
  ASSERT_TRUE(b.shell->destroy("main"));
  const auto outcome = b.call("open_account_settings");
  // A missing main window still gives a successful null answer, and no event is sent.
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value, Json(nullptr));
  EXPECT_TRUE(events_named("navigate").empty());
}

}  // namespace
}  // namespace pn
