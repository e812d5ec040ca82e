// The X11 screen for real: an Xvfb of our own with a known picture, split into
// two RandR monitors, and openbox with client windows of another process.
// pnctl is run as the pages' stand-in and its PNG files are compared pixel by
// pixel with what is on the screen. Skipped where Xvfb is not installed.

#include "platform/linux/x11_screen.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "capture/capture_engine.hpp"
#include "core/json.hpp"
#include "platform/headless/headless_screen.hpp"
#include "test_support.hpp"
#include "x11_fixture.hpp"

// Xlib's macros (None, Bool, ...) clash with other headers: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

namespace pn::test {
namespace {

namespace fs = std::filesystem;
using platform::Rect;

// A private directory for one test's pnctl runs. The pid keeps parallel test processes apart, the
// counter several homes within one process. Captures may be written below it, so it must outlive
// the decoding of their files.
struct TempHome {
  TempHome() {
    path = fs::temp_directory_path() /
           ("pn-x11-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path);
  }
  ~TempHome() {
    // The error code form is used because an exception leaving a destructor would end the whole
    // test run.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
  static inline int counter = 0;
};

// On success pnctl prints a JSON string with the path of the PNG it wrote. A failing status,
// unreadable output or any other JSON type gives nullopt; parsing has exceptions switched off, so
// bad output becomes a discarded value, which is not a string.
std::optional<Decoded> decode_answer(const PnctlResult& result) {
  if (result.status != 0) return std::nullopt;
  const auto answer = Json::parse(result.out, nullptr, false);
  if (!answer.is_string()) return std::nullopt;
  return decode_png_file(answer.get<std::string>());
}

// Leaves the exit status aside on purpose of comparison: error answers are JSON as well, and tests
// compare their text. Output that does not parse comes back as a discarded value, which equals no
// expected answer.
Json pnctl_json(const XServer& x, const TempHome& home, const std::vector<std::string>& args) {
  const auto result = run_pnctl(x.display(), home.path, args);
  return Json::parse(result.out, nullptr, false);
}

// Takes the pixel as R, G, B, A and the colour as 0xRRGGBB, and insists on full opacity: 0xCC2020
// matches only 204, 32, 32, 255.
bool same_colour(const std::array<std::uint8_t, 4>& pixel, std::uint32_t rgb) {
  return pixel[0] == ((rgb >> 16) & 0xFF) && pixel[1] == ((rgb >> 8) & 0xFF) &&
         pixel[2] == (rgb & 0xFF) && pixel[3] == 255;
}

// Puts a computed picture on the screen and computes the same picture again for each expected
// area, so a shift by a single pixel or a swapped channel shows up as a difference.
TEST(X11Capture, RegionsAndMonitorsMatchTheScreenExactlyOnTwoRandrMonitors) {
  auto x = XServer::start(1280, 800);
  if (!x) GTEST_SKIP() << "Xvfb is not installed";
  const Rect screen{0, 0, 1280, 800};
  const auto picture = platform::scripted_picture(screen, 9, platform::PixelLayout::Rgba);
  // Declared after the server so that it is destroyed before it: its connection has to be closed
  // while Xvfb still runs, since Xlib ends the process when it finds a connection broken.
  Backdrop backdrop(x->display(), picture);
  // Splits the screen at x = 640 into two monitors of 640 by 800 pixels; the numbers after the
  // slashes are millimetres. The second is tied to no output. Were either command to fail, the
  // expected cuts at 640 below would mean nothing.
  ASSERT_EQ(x->run({"xrandr", "--setmonitor", "pn-left", "640/169x800/212+0+0", "screen"}), 0);
  ASSERT_EQ(x->run({"xrandr", "--setmonitor", "pn-right", "640/169x800/212+640+0", "none"}), 0);

  // The areas that must come back. A region is cut at the edge of its monitor: from x = 600, a
  // width of 100 shrinks to 640 - 600 = 40, and at 1200,780 a 500 by 500 request leaves 80 by 20.
  // The one starting at -50,-50 keeps its size and moves to the corner instead. For a full screen
  // the point picks the monitor: 700,10 lies on the right one, and 5000,5000 lies on neither and
  // yields the left.
  const struct {
    std::string command;
    std::string args;
    Rect expected;
  } cases[] = {
      {"capture_region", R"({"x":600,"y":100,"width":100,"height":50})", {600, 100, 40, 50}},
      {"capture_region", R"({"x":640,"y":0,"width":100,"height":50})", {640, 0, 100, 50}},
      {"capture_region", R"({"x":1200,"y":780,"width":500,"height":500})", {1200, 780, 80, 20}},
      {"capture_region", R"({"x":-50,"y":-50,"width":100,"height":100})", {0, 0, 100, 100}},
      {"capture_full_screen", R"({"x":700,"y":10})", {640, 0, 640, 800}},
      {"capture_full_screen", R"({"x":5000,"y":5000})", {0, 0, 640, 800}},
  };
  TempHome home;
  for (const auto& c : cases) {
    const auto result = run_pnctl(x->display(), home.path, {c.command, c.args});
    ASSERT_EQ(result.status, 0) << c.args << ": " << result.out;
    const auto decoded = decode_answer(result);
    ASSERT_TRUE(decoded) << c.args;
    // The seed 9 must be the one the backdrop was drawn with, or every pixel would differ.
    const auto expected = scripted_rgba(c.expected, 9);
    // Sizes are asserted first, as comparing the bytes of pictures with different dimensions would
    // tell nothing useful.
    ASSERT_EQ(decoded->width, expected.width) << c.args;
    ASSERT_EQ(decoded->height, expected.height) << c.args;
    EXPECT_TRUE(decoded->rgba == expected.rgba) << c.args << ": pixels differ";
  }
  // A region of zero width must be refused with a message that says so, not answered with a
  // picture. The answer has to be a JSON string, as get throws on anything else.
  EXPECT_EQ(pnctl_json(*x, home, {"capture_region", R"({"x":10,"y":10,"width":0,"height":5})"})
                    .get<std::string>()
                    .find("empty") != std::string::npos,
            true);
}

// One source grabs many times through the same shared memory: pictures of
// different sizes one after another, each taken in strips, stay exact.
TEST(X11Capture, OneSourceGrabsAreasOfEverySizeExactly) {
  auto x = XServer::start(1280, 800);
  if (!x) GTEST_SKIP() << "Xvfb is not installed";
  const Rect screen{0, 0, 1280, 800};
  Backdrop backdrop(x->display(),
                    platform::scripted_picture(screen, 5, platform::PixelLayout::Rgba));
  // Opened once and used for all areas, unlike the pnctl runs, which each start a fresh process.
  // That is what brings leftovers of an earlier, larger grab into play.
  auto source = platform::X11Screen::open(x->display());
  ASSERT_TRUE(source) << source.error();
  // The order matters: small, full, small again, one column, then full, so the size both grows and
  // shrinks between grabs. {3, 797, 1277, 3} ends exactly at the lower right corner, since 3 +
  // 1277 = 1280 and 797 + 3 = 800.
  const Rect areas[] = {{600, 100, 100, 50}, screen, {3, 797, 1277, 3}, {0, 0, 1, 800}, screen};
  for (const auto& area : areas) {
    const auto image = (*source)->capture_area(area);
    ASSERT_TRUE(image) << image.error();
    const auto expected = scripted_rgba(area, 5);
    ASSERT_EQ(image->width, expected.width);
    ASSERT_EQ(image->height, expected.height);
    std::vector<std::uint8_t> rgba(image->pixels.begin(), image->pixels.end());
    // The expected bytes are RGBA. For Bgrx the first and third bytes change places, and the
    // fourth, which carries no alpha in that layout, is set to 255 to match opaque pixels.
    if (image->layout == platform::PixelLayout::Bgrx) {
      for (std::size_t i = 0; i < rgba.size(); i += 4) {
        std::swap(rgba[i], rgba[i + 2]);
        rgba[i + 3] = 255;
      }
    }
    EXPECT_TRUE(rgba == expected.rgba)
        << area.x << "," << area.y << " " << area.width << "x" << area.height << ": pixels differ";
  }
}

// One scene serves all checks, and they build on each other: the listing and the active window
// come first, then covered windows, a minimised one, one of this process, and a closed one at the
// end. Windows or connections opened for a step are closed before the next step that they would
// disturb.
TEST(X11Capture, WindowsOfAnotherProcessUnderAWindowManager) {
  auto x = XServer::start(1280, 800);
  if (!x) GTEST_SKIP() << "Xvfb is not installed";
  if (!have_program("openbox")) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(x->start_window_manager()) << "openbox did not start";
  TempHome home;
  // run_pnctl points XDG_DATA_DIRS at system-share below the home, so this entry is found in place
  // of those installed on the machine. Its StartupWMClass equals the class given to Alpha's
  // window, which ties the two together.
  fs::create_directories(home.path / "system-share" / "applications");
  std::ofstream(home.path / "system-share" / "applications" / "alpha.desktop")
      << "[Desktop Entry]\nType=Application\nName=Alpha Studio\nExec=alpha %F\n"
         "StartupWMClass=AlphaClass\n";

  // Distinct colours let a single pixel tell which window was captured.
  constexpr std::uint32_t kRed = 0xCC2020, kGreen = 0x20CC20, kBlue = 0x2020CC;
  // Mapped in this order, so Zeta ends lowest and Gamma on top. Alpha spans x 50 to 350 and y 50
  // to 250, Gamma x 200 to 500 and y 150 to 350, so Gamma hides Alpha's lower right part. Zeta
  // stands clear of the others.
  auto client = open_client_windows(x->display(), {{.title = "Zeta",
                                                    .wm_class = "ZetaTool",
                                                    .x = 1000,
                                                    .y = 500,
                                                    .width = 200,
                                                    .height = 150,
                                                    .colour = kGreen,
                                                    .names_process = false},
                                                   {.title = "Alpha \u2713",
                                                    .wm_class = "AlphaClass",
                                                    .x = 50,
                                                    .y = 50,
                                                    .width = 300,
                                                    .height = 200,
                                                    .colour = kRed},
                                                   {.title = "Beta",
                                                    .wm_class = "beta",
                                                    .x = 700,
                                                    .y = 50,
                                                    .width = 200,
                                                    .height = 150,
                                                    .colour = kGreen,
                                                    .minimise = true},
                                                   {.title = "G\u00e4mma",
                                                    .latin1_title = true,
                                                    .wm_class = "gamma",
                                                    .x = 200,
                                                    .y = 150,
                                                    .width = 300,
                                                    .height = 200,
                                                    .colour = kBlue}});
  ASSERT_TRUE(client);
  const auto zeta = client->ids[0], alpha = client->ids[1], beta = client->ids[2],
             gamma = client->ids[3];
  // Expected sizes are read from the server instead of being written down, because the frame's
  // thickness depends on the openbox theme. Beta has none taken, as it is minimised.
  const auto alpha_frame = frame_rect(x->display(), alpha);
  const auto gamma_frame = frame_rect(x->display(), gamma);
  const auto zeta_frame = frame_rect(x->display(), zeta);
  ASSERT_TRUE(alpha_frame && gamma_frame && zeta_frame);
  EXPECT_GT(gamma_frame->height, 200u);  // openbox added its title bar

  // Topmost first, the minimised one left out, names from the desktop entry
  // or the executable.
  const Json listed = pnctl_json(*x, home, {"list_windows"});
  // The array is compared in order, so this also checks the stacking: the reverse of the mapping
  // order without Beta. Gamma's app name is that of the test executable, because the client is a
  // fork of it, and its title shows that a Latin-1 WM_NAME arrives as UTF-8.
  Json expected = Json::array();
  expected.push_back({{"id", gamma},
                      {"title", "G\u00e4mma"},
                      {"app_name", "test_capture"},
                      {"width", gamma_frame->width},
                      {"height", gamma_frame->height}});
  expected.push_back({{"id", alpha},
                      {"title", "Alpha \u2713"},
                      {"app_name", "Alpha Studio"},
                      {"width", alpha_frame->width},
                      {"height", alpha_frame->height}});
  // A client that names no process is known by its class.
  expected.push_back({{"id", zeta},
                      {"title", "Zeta"},
                      {"app_name", "ZetaTool"},
                      {"width", zeta_frame->width},
                      {"height", zeta_frame->height}});
  EXPECT_EQ(listed, expected) << listed.dump();

  // The active window is the last one mapped: its frame, the client inside.
  auto active = decode_answer(run_pnctl(x->display(), home.path, {"capture_active_window"}));
  // No other window may have been opened since the client's, or Gamma would no longer be the
  // active one.
  ASSERT_TRUE(active);
  EXPECT_EQ(active->width, gamma_frame->width);
  EXPECT_EQ(active->height, gamma_frame->height);
  // The middle of the frame lies well inside the client area, away from title bar and borders.
  EXPECT_TRUE(same_colour(active->at(active->width / 2, active->height / 2), kBlue));

  // Alpha is partly covered by Gamma. Without anyone keeping window pictures
  // the capture is what the screen shows there...
  const std::string alpha_args = R"({"id":)" + std::to_string(alpha) + "}";
  // Turns screen column 250, which both windows cover, into a column of the captured frame: with
  // the frame at x = 50 it is 200. The row, 5 above the frame's bottom, falls within Gamma's
  // height.
  const std::uint32_t covered_x = 250 - static_cast<std::uint32_t>(alpha_frame->x);
  const std::uint32_t covered_y = alpha_frame->height - 5;
  auto shown = decode_answer(run_pnctl(x->display(), home.path, {"capture_window", alpha_args}));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, alpha_frame->width);
  // Blue here is Gamma showing through, which proves the capture was taken from the screen.
  EXPECT_TRUE(same_colour(shown->at(covered_x, covered_y), kBlue));
  // A quarter of the way across is near screen x = 125, left of where Gamma begins, so Alpha's own
  // red must show.
  EXPECT_TRUE(same_colour(shown->at(shown->width / 4, shown->height / 2), kRed));

  // ...and where Composite keeps every window's own picture (as under a
  // compositing manager, here this test), a covered window comes out whole.
  Display* compositor = XOpenDisplay(x->display().c_str());
  ASSERT_NE(compositor, nullptr);
  // Automatic redirection gives each top-level window its own storage while the server still draws
  // the screen as before. It lasts as long as this connection, so the connection must stay open
  // until the capture is done.
  XCompositeRedirectSubwindows(compositor, DefaultRootWindow(compositor),
                               CompositeRedirectAutomatic);
  XSync(compositor, False);
  // Opened after the redirection, so their contents are kept from the start. Delta spans x 600 to
  // 900 and y 300 to 500; Epsilon, mapped later, covers it from 700,400 onwards.
  auto more = open_client_windows(x->display(), {{.title = "Delta",
                                                  .wm_class = "delta",
                                                  .x = 600,
                                                  .y = 300,
                                                  .width = 300,
                                                  .height = 200,
                                                  .colour = kRed},
                                                 {.title = "Epsilon",
                                                  .wm_class = "epsilon",
                                                  .x = 700,
                                                  .y = 400,
                                                  .width = 300,
                                                  .height = 200,
                                                  .colour = kBlue}});
  ASSERT_TRUE(more);
  const auto delta_frame = frame_rect(x->display(), more->ids[0]);
  ASSERT_TRUE(delta_frame);
  auto whole = decode_answer(
      run_pnctl(x->display(), home.path,
                {"capture_window", R"({"id":)" + std::to_string(more->ids[0]) + "}"}));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, delta_frame->width);
  EXPECT_EQ(whole->height, delta_frame->height);
  // This point lies near screen position 880,480, under Epsilon. A copy from the screen would be
  // blue there; red can only come from Delta's own picture.
  EXPECT_TRUE(same_colour(whole->at(whole->width - 20, whole->height - 20), kRed));
  // Ended before the later checks, so that neither window is listed or holds the focus then.
  more->process.stop();
  XCloseDisplay(compositor);

  // A minimised window is not on the screen to be captured.
  const Json minimised =
      pnctl_json(*x, home, {"capture_window", R"({"id":)" + std::to_string(beta) + "}"});
  // The message differs from the one for a closed window at the end: Beta still exists, but has
  // nothing to show.
  EXPECT_EQ(minimised, "Capture window failed");

  // Windows of this process never appear, and one of them in front means
  // there is no active window to capture.
  auto own_screen = platform::X11Screen::open(x->display());
  ASSERT_TRUE(own_screen) << own_screen.error();
  Display* d = XOpenDisplay(x->display().c_str());
  const Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 400, 400, 200, 100, 0, 0, 0);
  // The window names this very process, which is what marks it as one of ours. It is a long
  // because Xlib reads 32-bit property items as longs.
  const long pid = getpid();
  XChangeProperty(d, own, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XStoreName(d, own, "PixelNook Settings");
  XMapWindow(d, own);
  XSync(d, False);
  // openbox frames and focuses the window some time after it is mapped, so this asks up to 100
  // times, 20 ms apart, about 2 s in all. The checks below need the focus to have arrived.
  const bool focused = [&] {
    for (int i = 0; i < 100; ++i) {
      if ((*own_screen)->foreground_window() == static_cast<std::uint32_t>(own)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }();
  EXPECT_TRUE(focused);
  const auto ids = (*own_screen)->windows();
  ASSERT_TRUE(ids);
  EXPECT_EQ(std::count(ids->begin(), ids->end(), static_cast<std::uint32_t>(own)), 0);
  // Gamma must still be in the list; without this, an empty list would pass the check above.
  EXPECT_EQ(std::count(ids->begin(), ids->end(), gamma), 1);
  const auto none = capture::grab_active_window(**own_screen);
  // The own window in front is not skipped in favour of Gamma behind it: the grab has to fail with
  // this error.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no_active_window");
  XCloseDisplay(d);

  // A window that closed after the list was made.
  client->process.stop();
  // Ending the client breaks its connection, and the server then destroys its windows on its own
  // time. The pause lets that happen before the old id is used.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pnctl_json(*x, home, {"capture_window", alpha_args}),
            "window " + std::to_string(alpha) + " not found");
}

}  // namespace
}  // namespace pn::test
