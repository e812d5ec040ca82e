// The capture commands driven through the headless screen: which monitor a
// point picks, how a region is cut, the pointer, windows, and what ends up on
// disk. Every picture is decoded and compared with the scripted desktop.

#include "capture/capture_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/capture_commands.hpp"
#include "capture/still_picture.hpp"
#include "test_support.hpp"

namespace pn::capture {
namespace {

namespace fs = std::filesystem;
using platform::HeadlessScreen;
using platform::Rect;
using test::CaptureContext;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

HeadlessScreen::ScriptedMonitor monitor(platform::MonitorId id, Rect r, std::uint8_t seed) {
  HeadlessScreen::ScriptedMonitor m;
  m.monitor = {id, r.x, r.y, r.width, r.height};
  m.seed = seed;
  return m;
}

// A wide primary monitor, one left of and above it, one to its right.
const Rect kMain{0, 0, 1920, 1080};
const Rect kLeft{-1280, -200, 1280, 1024};
const Rect kRight{1920, 0, 1280, 720};

std::vector<HeadlessScreen::ScriptedMonitor> three_monitors() {
  return {monitor(1, kMain, 11), monitor(2, kLeft, 22), monitor(3, kRight, 33)};
}

struct Expected {
  Rect area;
  std::uint8_t seed;
};

// Runs a capture command and checks the file against the expected desktop area.
void expect_capture(CaptureContext& t, const Result<Json>& answer, const Expected& expected,
                    const std::string& label) {
  ASSERT_TRUE(answer) << label << ": " << answer.error();
  const fs::path path = answer->get<std::string>();
  EXPECT_TRUE(path.is_absolute()) << label;
  EXPECT_EQ(path.parent_path(), t.captures) << label;
  EXPECT_TRUE(path.filename().string().starts_with("cap-")) << label;
  const auto decoded = test::decode_png_file(path);
  ASSERT_TRUE(decoded) << label;
  const auto want = test::scripted_rgba(expected.area, expected.seed);
  ASSERT_EQ(decoded->width, want.width) << label;
  ASSERT_EQ(decoded->height, want.height) << label;
  EXPECT_TRUE(decoded->rgba == want.rgba) << label << ": pixels differ";
}

TEST(MonitorChoice, PointPicksTheFirstMonitorHoldingItElseTheFirst) {
  const struct {
    std::int32_t x, y;
    Expected expected;
  } cases[] = {
      {0, 0, {kMain, 11}},
      {1919, 1079, {kMain, 11}},
      {-1, 0, {kLeft, 22}},
      {-1280, -200, {kLeft, 22}},
      {1920, 0, {kRight, 33}},    // the right edge of the main monitor is
                                  // outside it
      {1920, 720, {kMain, 11}},   // below the right monitor: on none
      {0, 1080, {kMain, 11}},     // on none
      {kMax, kMax, {kMain, 11}},  // 64-bit sums: no overflow into a match
      {kMin, kMin, {kMain, 11}},
  };
  for (const auto& c : cases) {
    CaptureContext t;
    t.screen->set_monitors(three_monitors());
    expect_capture(t, capture_full_screen(t.ctx, {c.x, c.y}), c.expected,
                   std::to_string(c.x) + "," + std::to_string(c.y));
  }
}

TEST(MonitorChoice, UnreadablePartsCountAsZero) {
  CaptureContext t;
  auto broken = monitor(1, {0, 0, 800, 600}, 1);
  broken.monitor.width.reset();  // width 0: holds no point
  broken.picture_area = Rect{0, 0, 800, 600};
  auto origin_lost = monitor(2, {500, 500, 300, 300}, 2);
  origin_lost.monitor.x.reset();  // read as x 0: spans 0..300 for the choice
  origin_lost.picture_area = Rect{500, 500, 300, 300};
  t.screen->set_monitors({broken, origin_lost});

  expect_capture(t, capture_full_screen(t.ctx, {10, 510}), {{500, 500, 300, 300}, 2}, "x unread");
  expect_capture(t, capture_full_screen(t.ctx, {10, 10}), {{0, 0, 800, 600}, 1}, "fallback");
  // The region's origin is read the same way: x 0, so 10 pixels in.
  expect_capture(t, capture_region(t.ctx, {10, 510, 20, 20}), {{510, 510, 20, 20}, 2}, "region");
}

TEST(MonitorChoice, NoMonitorOrNoListIsAnErrorAndWritesNothing) {
  CaptureContext t;
  t.screen->set_monitors({});
  for (const auto& answer : {capture_full_screen(t.ctx, {0, 0}),
                             capture_region(t.ctx, {0, 0, 10, 10}), capture_at_cursor(t.ctx)}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No monitor available");
  }
  t.screen->set_monitors_error("randr went away");
  const auto answer = capture_full_screen(t.ctx, {0, 0});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "randr went away");
  EXPECT_TRUE(t.capture_files().empty());
}

TEST(CaptureRegion, CutFromTheMonitorOfItsCornerAndClamped) {
  const struct {
    const char* what;
    CaptureRegionArgs region;
    Expected expected;
  } cases[] = {
      {"inside", {100, 50, 300, 200}, {{100, 50, 300, 200}, 11}},
      {"across two monitors", {1800, 100, 300, 50}, {{1800, 100, 120, 50}, 11}},
      {"corner on the right edge", {1920, 10, 50, 50}, {{1920, 10, 50, 50}, 33}},
      {"oversized", {100, 100, 100000, 100000}, {{100, 100, 1820, 980}, 11}},
      {"negative origin monitor", {-1000, -100, 200, 100}, {{-1000, -100, 200, 100}, 22}},
      {"on no monitor, negative offsets clamp to 0",
       {-2000, -50, 300, 100},
       {{0, 0, 300, 100}, 11}},
      {"whole monitor", {1920, 0, 1280, 720}, {{1920, 0, 1280, 720}, 33}},
      {"one pixel at the far corner", {3199, 719, 1, 1}, {{3199, 719, 1, 1}, 33}},
  };
  for (const auto& c : cases) {
    CaptureContext t;
    t.screen->set_monitors(three_monitors());
    expect_capture(t, capture_region(t.ctx, c.region), c.expected, c.what);
    EXPECT_EQ(t.screen->captures_taken(), 1) << c.what;  // one fresh full-monitor picture
  }
}

TEST(CaptureRegion, AnEmptyCutIsAnEncoderErrorAndWritesNothing) {
  const CaptureRegionArgs cases[] = {
      {100, 100, 0, 10},
      {100, 100, 10, 0},
      {2000, 720, 10, 10},  // on no monitor: the main monitor, right of its image
      {kMax, 5, 10, 10},
  };
  for (const auto& region : cases) {
    CaptureContext t;
    t.screen->set_monitors(three_monitors());
    const auto answer = capture_region(t.ctx, region);
    ASSERT_FALSE(answer) << region.x;
    EXPECT_NE(answer.error().find("empty"), std::string::npos) << answer.error();
    EXPECT_TRUE(t.capture_files().empty());
  }
}

TEST(CaptureAtCursor, PointerTruncatedSaturatedAndNanIsZero) {
  const double nan = std::nan("");
  const struct {
    std::optional<std::pair<double, double>> pointer;
    Expected expected;
  } cases[] = {
      {std::nullopt, {kMain, 11}},           // (0, 0), not the first monitor
      {std::pair{-0.9, -0.9}, {kMain, 11}},  // toward zero: (0, 0), not (-1, -1)
      {std::pair{-1.5, 5.0}, {kLeft, 22}},
      {std::pair{nan, nan}, {kMain, 11}},
      {std::pair{1920.7, 5.0}, {kRight, 33}},
      {std::pair{1e20, 0.0}, {kRight, 33}},  // saturates, lies on none: the first
      {std::pair{-1e20, -1e20}, {kRight, 33}},
  };
  for (const auto& c : cases) {
    CaptureContext t;
    // The first monitor of the list does not hold (0, 0).
    t.screen->set_monitors({monitor(3, kRight, 33), monitor(1, kMain, 11), monitor(2, kLeft, 22)});
    t.shell->set_cursor(c.pointer);
    expect_capture(t, capture_at_cursor(t.ctx), c.expected,
                   c.pointer ? std::to_string(c.pointer->first) : "unreadable");
  }
}

TEST(CaptureAtCursor, CoordinateConversion) {
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {{0.0, 0},         {2.999, 2},       {-2.999, -2},         {std::nan(""), 0},
               {3e9, kMax},      {-3e9, kMin},     {2147483647.5, kMax}, {-2147483648.9, kMin},
               {INFINITY, kMax}, {-INFINITY, kMin}};
  for (const auto& c : cases) EXPECT_EQ(pointer_coordinate(c.in), c.out) << c.in;
}

// Windows topmost first: one of ours in front, then a mix of what the picker
// must skip and keep.
HeadlessScreen::ScriptedWindow window(platform::WindowId id, Result<std::string> title,
                                      Result<std::string> app_name, Result<Rect> bounds,
                                      std::uint8_t seed = 0) {
  HeadlessScreen::ScriptedWindow w;
  w.id = id;
  w.title = std::move(title);
  w.app_name = std::move(app_name);
  w.bounds = std::move(bounds);
  w.seed = seed;
  return w;
}

std::vector<HeadlessScreen::ScriptedWindow> scripted_windows() {
  const std::string none;
  std::vector<HeadlessScreen::ScriptedWindow> w = {
      window(1, "PixelNook Settings", "pixelnook", Rect{0, 0, 920, 680}),
      window(2, " Editor ", "Text Editor", Rect{10, 20, 300, 200}, 7),
      window(3, "Minimised", "App", Rect{50, 60, 100, 80}, 8),
      window(4, " \t\n", "\u3000\u00a0", Rect{0, 0, 10, 10}),
      window(5, fail("unreadable"), "Files", Rect{-100, -50, 640, 480}),
      window(6, "no bounds", none, fail("gone")),
      window(7, "zero width", none, Rect{0, 0, 0, 10}),
      window(8, "x", fail("unknown"), Rect{5, 5, 1, 1}),
      window(9, fail("a"), fail("b"), Rect{0, 0, 5, 5}),
      window(10, "broken", none, Rect{0, 0, 5, 5}),
  };
  w[0].own = true;
  w[2].minimised = true;
  w[7].minimised = fail("unknown");
  w[9].capture_error = "Capture window failed";
  return w;
}

TEST(ListWindows, SkipsMinimisedNamelessAndShapelessKeepsOrderAndText) {
  CaptureContext t;
  t.screen->set_windows(scripted_windows());
  const auto answer = list_windows(t.ctx);
  ASSERT_TRUE(answer) << answer.error();
  const Json expected = Json::parse(R"([
    {"id":2,"title":" Editor ","app_name":"Text Editor","width":300,"height":200},
    {"id":5,"title":"","app_name":"Files","width":640,"height":480},
    {"id":8,"title":"x","app_name":"","width":1,"height":1},
    {"id":10,"title":"broken","app_name":"","width":5,"height":5}
  ])");
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(answer->dump().find("\"id\":2,\"title\""), 2u);  // keys in their fixed order

  // Restored, the minimised window is offered again.
  auto windows = scripted_windows();
  windows[2].minimised = false;
  t.screen->set_windows(windows);
  EXPECT_EQ((*list_windows(t.ctx))[1]["id"], 3);

  t.screen->set_windows_error("no window manager answer");
  const auto failed = list_windows(t.ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no window manager answer");
}

TEST(CaptureActiveWindow, OnlyAListedRestoredForegroundWindow) {
  const struct {
    std::optional<platform::WindowId> foreground;
    std::optional<Expected> expected;  // nothing: "no_active_window"
  } cases[] = {
      {2, Expected{{10, 20, 300, 200}, 7}},
      {1, std::nullopt},  // our own settings window is in front
      {3, std::nullopt},  // minimised
      {std::nullopt, std::nullopt},
      {4242, std::nullopt},
  };
  for (const auto& c : cases) {
    CaptureContext t;
    t.screen->set_windows(scripted_windows());
    t.screen->set_foreground(c.foreground);
    const auto answer = capture_active_window(t.ctx);
    if (c.expected) {
      expect_capture(t, answer, *c.expected, "active");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "no_active_window");
      EXPECT_TRUE(t.capture_files().empty());
    }
  }
}

TEST(CaptureWindow, ById) {
  CaptureContext t;
  t.screen->set_windows(scripted_windows());
  // Minimised windows can still be captured by id.
  expect_capture(t, capture_window(t.ctx, {3}), {{50, 60, 100, 80}, 8}, "minimised");

  for (const std::uint32_t id : {1u, 999u, 4294967295u}) {
    const auto answer = capture_window(t.ctx, {id});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "window " + std::to_string(id) + " not found");
  }
  // The window closed after the picker listed it.
  t.screen->close_window(2);
  auto answer = capture_window(t.ctx, {2});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "window 2 not found");

  answer = capture_window(t.ctx, {10});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Capture window failed");
  EXPECT_EQ(t.capture_files().size(), 1u);
}

// The overlay's picture of the desktop: captures on its monitor are cut from
// it, even after the screen changed under the overlay; other monitors are
// read fresh; once it is dropped, the screen is read again.
TEST(OverlayPicture, CapturesOnItsMonitorAreCutFromIt) {
  CaptureContext t;
  t.screen->set_monitors(three_monitors());
  const auto still = take_still(t.ctx, {100, 100}, std::nullopt);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(still->area, kMain);
  ASSERT_TRUE(still->picture);
  EXPECT_EQ(still->picture->width, kMain.width);
  // What the screen shows from now on (the overlay itself, on a real one).
  auto changed = three_monitors();
  for (auto& m : changed) m.seed = static_cast<std::uint8_t>(m.seed + 100);
  t.screen->set_monitors(changed);
  t.shell->set_cursor(std::make_pair(500.0, 500.0));
  const int taken = t.screen->captures_taken();

  const struct {
    const char* what;
    std::function<Result<Json>()> run;
    Expected expected;
    int fresh_pictures;
  } cases[] = {
      {"region",
       [&] {
         return capture_region(t.ctx, {100, 50, 300, 200});
       },
       {{100, 50, 300, 200}, 11},
       0},
      {"region cut at the monitor's edge",
       [&] {
         return capture_region(t.ctx, {1800, 100, 300, 50});
       },
       {{1800, 100, 120, 50}, 11},
       0},
      {"whole monitor as a region",
       [&] {
         return capture_region(t.ctx, {0, 0, 1920, 1080});
       },
       {kMain, 11},
       0},
      {"full screen",
       [&] {
         return capture_full_screen(t.ctx, {5, 5});
       },
       {kMain, 11},
       0},
      {"at the pointer", [&] { return capture_at_cursor(t.ctx); }, {kMain, 11}, 0},
      {"another monitor, fresh",
       [&] {
         return capture_region(t.ctx, {1920, 0, 50, 50});
       },
       {{1920, 0, 50, 50}, 133},
       1},
  };
  int fresh = 0;
  for (const auto& c : cases) {
    expect_capture(t, c.run(), c.expected, c.what);
    fresh += c.fresh_pictures;
    EXPECT_EQ(t.screen->captures_taken(), taken + fresh) << c.what;
  }

  drop_still(t.ctx);
  EXPECT_FALSE(t.ctx.still.picture);
  expect_capture(t, capture_region(t.ctx, {100, 50, 300, 200}), {{100, 50, 300, 200}, 111},
                 "after the overlay hid");
}

TEST(OverlayPicture, ATakeThatFailsKeepsNothing) {
  CaptureContext t;
  t.screen->set_monitors(three_monitors());
  ASSERT_TRUE(take_still(t.ctx, {0, 0}, std::nullopt));
  auto broken = three_monitors();
  broken[0].capture_error = "the screen cannot be read";
  t.screen->set_monitors(broken);
  const auto still = take_still(t.ctx, {0, 0}, std::nullopt);
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error(), "the screen cannot be read");
  EXPECT_FALSE(t.ctx.still.picture);
}

// A window the overlay's picture shows whole, with nothing over it, is cut
// from it; any other window the overlay covers, even in part, needs its own
// picture, read with the overlay away; one on another monitor is read at once.
TEST(OverlayPicture, AWindowIsCutFromItOnlyWhenItShowsItWhole) {
  CaptureContext t;
  t.screen->set_monitors(three_monitors());
  auto windows = scripted_windows();
  windows.push_back(window(11, "right", "App", Rect{2000, 10, 200, 100}, 4));
  windows.push_back(window(12, "across", "App", Rect{1900, 10, 200, 100}, 5));
  windows.push_back(window(13, "in front", "App", Rect{400, 300, 200, 100}, 6));
  windows.back().uncovered = true;
  windows[11].uncovered = true;  // whole, but not all on the overlay's monitor
  t.screen->set_windows(windows);
  ASSERT_TRUE(take_still(t.ctx, {0, 0}, std::nullopt));
  const int taken = t.screen->captures_taken();
  for (const std::uint32_t id : {2u, 12u, 6u}) {
    const auto answer = capture_window(t.ctx, {id});
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), kLiveScreenNeeded) << id;
  }
  EXPECT_EQ(capture_window(t.ctx, {999}).error(), "window 999 not found");
  // The monitor's pixels where the window lies: the picture's, not a new one.
  expect_capture(t, capture_window(t.ctx, {13}), {{400, 300, 200, 100}, 11}, "shown whole");
  EXPECT_EQ(t.screen->captures_taken(), taken);
  expect_capture(t, capture_window(t.ctx, {11}), {{2000, 10, 200, 100}, 4}, "on another monitor");
  drop_still(t.ctx);
  expect_capture(t, capture_window(t.ctx, {2}), {{10, 20, 300, 200}, 7}, "the overlay gone");
  expect_capture(t, capture_window(t.ctx, {13}), {{400, 300, 200, 100}, 6}, "its own picture");
  EXPECT_EQ(t.capture_files().size(), 4u);
}

TEST(StoringCaptures, EveryCaptureIsANewFileAndEarlierOnesStay) {
  CaptureContext t;
  t.screen->set_monitors(three_monitors());
  std::int64_t tick = 1'000'000'000'000'000'000;
  t.ctx.now = [&] {
    tick += 12'345;
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(tick));
  };
  ASSERT_TRUE(capture_region(t.ctx, {0, 0, 10, 10}));
  ASSERT_TRUE(capture_region(t.ctx, {0, 0, 20, 20}));
  EXPECT_EQ(t.capture_files(), (std::vector<std::string>{"cap-1000000000000012300.png",
                                                         "cap-1000000000000024600.png"}));
  EXPECT_EQ(test::decode_png_file(t.captures / "cap-1000000000000012300.png")->width, 10u);
}

TEST(StoringCaptures, DirectoryFailureStopsBeforeAnyPicture) {
  CaptureContext t;
  t.screen->set_monitors(three_monitors());
  t.ctx.cache_dir = fail("nowhere to go");
  const auto answer = capture_full_screen(t.ctx, {0, 0});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no app cache dir: nowhere to go");
  EXPECT_EQ(t.screen->captures_taken(), 0);
}

TEST(Blank, UnicodeWhiteSpace) {
  for (const char* blank : {"", " ", "\t\r\n\v\f", "\u00a0\u2002\u3000\u2028\u205f"}) {
    EXPECT_TRUE(is_blank(blank)) << blank;
  }
  for (const char* text : {"a", " a ", "\u200b", "\xff", "\xc2"}) EXPECT_FALSE(is_blank(text));
}

}  // namespace
}  // namespace pn::capture
