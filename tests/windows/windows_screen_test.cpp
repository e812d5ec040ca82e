// The Windows screen source: a window of ours shows a known picture, and a
// capture of its area through the capture command decodes to exactly its
// pixels; the window list, titles and bounds read as the system has them.

#include "platform/windows/windows_screen.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "capture/capture_commands.hpp"
#include "capture/test_support.hpp"

namespace pn::platform {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 96;

// The known picture, blue-green-red-unused as a DIB holds it: a gradient with
// a few sharp edges, so that a shifted or scaled capture cannot pass.
std::vector<std::uint8_t> known_picture() {
  std::vector<std::uint8_t> bgrx(std::size_t{kWidth} * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = bgrx.data() + (std::size_t(y) * kWidth + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (kHeight - 1));
      p[2] = static_cast<std::uint8_t>((x / 8 + y / 8) % 2 == 0 ? 0x20 : 0xD0);
      p[3] = 0;
    }
  }
  return bgrx;
}

LRESULT CALLBACK paint_known_picture(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PAINT) {
    static const auto picture = known_picture();
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, picture.data(), &info,
                        DIB_RGB_COLORS);
    ::EndPaint(window, &paint);
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

void pump_for(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A borderless topmost window with the known picture at a fixed place.
struct PictureWindow {
  HWND hwnd = nullptr;
  PictureWindow(int x, int y) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = paint_known_picture;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"PixelNookTestPicture";
    ::RegisterClassW(&window_class);
    hwnd = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"PixelNookTestPicture",
                             L"known picture", WS_POPUP, x, y, kWidth, kHeight, nullptr, nullptr,
                             window_class.hInstance, nullptr);
    ::ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    ::UpdateWindow(hwnd);
    pump_for(std::chrono::milliseconds(500));
  }
  ~PictureWindow() { ::DestroyWindow(hwnd); }
};

TEST(WindowsScreen, ACaptureOfAKnownPictureDecodesToExactlyItsPixels) {
  PictureWindow window(40, 30);
  ASSERT_NE(window.hwnd, nullptr);
  test::CaptureContext t;
  t.ctx.screen = std::make_shared<WindowsScreen>();

  const auto path = capture::capture_region(t.ctx, {40, 30, kWidth, kHeight});
  ASSERT_TRUE(path) << path.error();
  const auto decoded = test::decode_png_file(path->get<std::string>());
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, std::uint32_t{kWidth});
  ASSERT_EQ(decoded->height, std::uint32_t{kHeight});
  const auto picture = known_picture();
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const auto got = decoded->at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      const std::uint8_t* want = picture.data() + (std::size_t(y) * kWidth + x) * 4;
      if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != 0xFF) {
        if (++wrong <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got[0]) << "," << int(got[1])
                        << "," << int(got[2]) << " not " << int(want[2]) << "," << int(want[1])
                        << "," << int(want[0]);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(WindowsScreen, MonitorsAndOurOwnWindowsAsTheSystemListsThem) {
  WindowsScreen screen;
  const auto monitors = screen.monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  const auto& first = monitors->front();
  ASSERT_TRUE(first.width && first.height);
  EXPECT_EQ(*first.width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(*first.height, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN)));
  const auto whole = screen.capture_monitor(first.id);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->width, *first.width);
  EXPECT_EQ(whole->pixels.size(), std::size_t{whole->width} * whole->height * 4);

  // This program's own windows are never listed; read directly, a window's
  // title and bounds are what the system has.
  PictureWindow window(70, 50);
  const auto listed = screen.windows();
  ASSERT_TRUE(listed) << listed.error();
  const auto id = static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window.hwnd));
  EXPECT_EQ(std::count(listed->begin(), listed->end(), id), 0);
  EXPECT_EQ(screen.window_title(id).value_or("?"), "known picture");
  EXPECT_EQ(screen.window_bounds(id).value_or(Rect{}), (Rect{70, 50, kWidth, kHeight}));
  EXPECT_EQ(screen.window_minimised(id).value_or(true), false);
  EXPECT_FALSE(screen.foreground_window() == id);
  const auto picture = screen.capture_window(id);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, std::uint32_t{kWidth});
  EXPECT_EQ(picture->height, std::uint32_t{kHeight});

  ::DestroyWindow(window.hwnd);
  window.hwnd = nullptr;
  EXPECT_EQ(screen.window_title(id).error(), "the window is gone");
}

// The work areas as the system gives them: the primary monitor's is the one
// SystemParametersInfo names, and each lies inside its monitor. tests/windows/
// run.sh reserves a strip at the bottom of the X screen (_NET_WORKAREA, which
// wine reads as a task bar would be) and names the rest in PN_TEST_WORK_AREA
// as "x,y,width,height": the primary work area must be exactly that, not the
// whole monitor. Several monitors, real task bars and scaling need Windows.
TEST(WindowsScreen, MonitorWorkAreasAreTheSystemsInsideEachMonitor) {
  const auto areas = windows_monitor_areas();
  const auto monitors = WindowsScreen().monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(areas.size(), monitors->size());
  ASSERT_FALSE(areas.empty());
  EXPECT_TRUE(areas.front().primary);
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const Rect bounds = areas[i].bounds;
    const Rect work = areas[i].work_area;
    EXPECT_EQ(bounds, (Rect{monitors->at(i).x.value_or(-1), monitors->at(i).y.value_or(-1),
                            monitors->at(i).width.value_or(0), monitors->at(i).height.value_or(0)}))
        << i;
    EXPECT_GT(work.width, 0u) << i;
    EXPECT_GT(work.height, 0u) << i;
    EXPECT_GE(work.x, bounds.x) << i;
    EXPECT_GE(work.y, bounds.y) << i;
    EXPECT_LE(work.x + static_cast<std::int64_t>(work.width),
              bounds.x + static_cast<std::int64_t>(bounds.width))
        << i;
    EXPECT_LE(work.y + static_cast<std::int64_t>(work.height),
              bounds.y + static_cast<std::int64_t>(bounds.height))
        << i;
    EXPECT_GT(areas[i].scale, 0.0) << i;
  }
  RECT primary_work{};
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &primary_work, 0));
  EXPECT_EQ(areas.front().work_area,
            (Rect{primary_work.left, primary_work.top,
                  static_cast<std::uint32_t>(primary_work.right - primary_work.left),
                  static_cast<std::uint32_t>(primary_work.bottom - primary_work.top)}));
  if (const char* reserved = std::getenv("PN_TEST_WORK_AREA")) {
    Rect expected;
    ASSERT_EQ(std::sscanf(reserved, "%d,%d,%u,%u", &expected.x, &expected.y, &expected.width,
                          &expected.height),
              4)
        << reserved;
    EXPECT_EQ(areas.front().work_area, expected);
    EXPECT_NE(areas.front().work_area, areas.front().bounds);
  }
}

}  // namespace
}  // namespace pn::platform
