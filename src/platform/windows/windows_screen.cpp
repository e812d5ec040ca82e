#include <windows.h>
// DWM and the DPI of monitors after windows.h
#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/win_text.hpp"
#include "platform/windows/windows_screen.hpp"

namespace pn::platform {

namespace {

// Window handles are kernel handles whose values fit in 32 bits (that is what
// lets 32- and 64-bit programs share them), so they serve as window ids.
HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
WindowId to_id(HWND hwnd) {
  return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd) & 0xFFFFFFFFu);
}

Rect to_rect(const RECT& r) {
  return {r.left, r.top, static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
          static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
}

// A top-down 32-bit DIB section selected into a memory DC; its bits become the
// image's pixels without a copy.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  void* bits = nullptr;

  ~Canvas() { release(); }
  void release() {
    if (dc != nullptr && previous != nullptr) ::SelectObject(dc, previous);
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    if (dc != nullptr) ::DeleteDC(dc);
    dc = nullptr;
    bitmap = nullptr;
    previous = nullptr;
  }

  Result<void> make(std::uint32_t width, std::uint32_t height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = ::CreateCompatibleDC(nullptr);
    if (dc == nullptr) return fail("cannot make a drawing context: " + win::last_error_text());
    bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
      return fail("cannot make a picture of " + std::to_string(width) + "x" +
                  std::to_string(height) + " pixels: " + win::last_error_text());
    }
    previous = ::SelectObject(dc, bitmap);
    return {};
  }

  // Hands the bits over to an image; the bitmap goes when the image does.
  Image take(std::uint32_t width, std::uint32_t height) {
    ::GdiFlush();
    Image image;
    image.width = width;
    image.height = height;
    image.layout = PixelLayout::Bgrx;
    HBITMAP owned = bitmap;
    ::SelectObject(dc, previous);
    ::DeleteDC(dc);
    dc = nullptr;
    previous = nullptr;
    bitmap = nullptr;
    image.pixels =
        PixelBuffer::adopt(static_cast<std::uint8_t*>(bits), std::size_t{width} * height * 4,
                           [owned] { ::DeleteObject(owned); });
    return image;
  }
};

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

std::vector<HMONITOR> all_monitors() {
  std::vector<HMONITOR> out;
  ::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
  // The primary monitor first: it is the one a capture falls back to.
  std::stable_partition(out.begin(), out.end(), [](HMONITOR m) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    return ::GetMonitorInfoW(m, &info) && (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  });
  return out;
}

bool is_cloaked(HWND hwnd) {
  DWORD cloaked = 0;
  return SUCCEEDED(::DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) &&
         cloaked != 0;
}

bool is_own(HWND hwnd) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(hwnd, &process);
  return process == ::GetCurrentProcessId();
}

std::wstring class_name(HWND hwnd) {
  wchar_t name[256] = {};
  const int length = ::GetClassNameW(hwnd, name, 256);
  return std::wstring(name, static_cast<std::size_t>(std::max(0, length)));
}

// What the task switcher would show: visible, not cloaked, not a tool window
// or an owned helper, not the desktop or the task bar, and of some size.
bool capturable(HWND hwnd) {
  if (!::IsWindowVisible(hwnd) || is_own(hwnd) || is_cloaked(hwnd)) return false;
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  if ((style & WS_EX_TOOLWINDOW) != 0 && (style & WS_EX_APPWINDOW) == 0) return false;
  if (::GetWindow(hwnd, GW_OWNER) != nullptr && (style & WS_EX_APPWINDOW) == 0) return false;
  const std::wstring name = class_name(hwnd);
  if (name == L"Progman" || name == L"WorkerW" || name == L"Shell_TrayWnd" ||
      name == L"Shell_SecondaryTrayWnd") {
    return false;
  }
  RECT r{};
  if (!::GetWindowRect(hwnd, &r)) return false;
  return r.right > r.left && r.bottom > r.top;
}

BOOL CALLBACK collect_window(HWND hwnd, LPARAM data) {
  if (capturable(hwnd)) reinterpret_cast<std::vector<WindowId>*>(data)->push_back(to_id(hwnd));
  return TRUE;
}

Result<HWND> live_window(WindowId id) {
  const HWND hwnd = to_hwnd(id);
  if (!::IsWindow(hwnd)) return fail("the window is gone");
  return hwnd;
}

bool all_zero(const Image& image) {
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 0) return false;
  }
  return true;
}

}  // namespace

Result<Image> capture_screen_area(const Rect& area) {
  if (area.width == 0 || area.height == 0) return fail("the area to capture is empty");
  Canvas canvas;
  if (auto made = canvas.make(area.width, area.height); !made) return fail(made.error());
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return fail("cannot read the screen: " + win::last_error_text());
  const BOOL copied =
      ::BitBlt(canvas.dc, 0, 0, static_cast<int>(area.width), static_cast<int>(area.height), screen,
               area.x, area.y, SRCCOPY | CAPTUREBLT);
  const std::string error = copied ? std::string() : win::last_error_text();
  ::ReleaseDC(nullptr, screen);
  if (!copied) return fail("cannot copy the screen: " + error);
  return canvas.take(area.width, area.height);
}

WindowsScreen::WindowsScreen() {
  // Physical pixels everywhere: without this, Windows scales the coordinates
  // and pictures of a program that did not say it handles DPI itself. A
  // program that set its awareness already (in its manifest) keeps it.
  static std::once_flag once;
  std::call_once(
      once, [] { ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2); });
}

std::vector<MonitorArea> windows_monitor_areas() {
  std::vector<MonitorArea> out;
  for (const HMONITOR m : all_monitors()) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(m, &info)) continue;
    MonitorArea area;
    area.bounds = to_rect(info.rcMonitor);
    if (area.bounds.width == 0 || area.bounds.height == 0) continue;
    area.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    RECT work{};
    area.work_area =
        ::IntersectRect(&work, &info.rcWork, &info.rcMonitor) ? to_rect(work) : area.bounds;
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (::GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) == S_OK && dpi_x > 0) {
      area.scale = dpi_x / 96.0;
    }
    out.push_back(area);
  }
  return out;
}

Result<std::vector<Monitor>> WindowsScreen::monitors() {
  std::vector<Monitor> out;
  for (const HMONITOR m : all_monitors()) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    Monitor monitor;
    monitor.id = static_cast<MonitorId>(reinterpret_cast<std::uintptr_t>(m));
    if (::GetMonitorInfoW(m, &info)) {
      const Rect r = to_rect(info.rcMonitor);
      monitor.x = r.x;
      monitor.y = r.y;
      monitor.width = r.width;
      monitor.height = r.height;
    }
    out.push_back(monitor);
  }
  return out;
}

Result<Image> WindowsScreen::capture_monitor(MonitorId monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const auto handle = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(monitor));
  if (!::GetMonitorInfoW(handle, &info)) return fail("the monitor is gone");
  return capture_screen_area(to_rect(info.rcMonitor));
}

Result<std::vector<WindowId>> WindowsScreen::windows() {
  std::vector<WindowId> out;
  // EnumWindows lists top-level windows in stacking order, topmost first.
  if (!::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out))) {
    return fail("cannot list the windows: " + win::last_error_text());
  }
  return out;
}

Result<std::string> WindowsScreen::window_title(WindowId window) {
  auto hwnd = live_window(window);
  if (!hwnd) return fail(hwnd.error());
  const int length = ::GetWindowTextLengthW(*hwnd);
  std::wstring title(static_cast<std::size_t>(std::max(0, length)) + 1, L'\0');
  const int got = ::GetWindowTextW(*hwnd, title.data(), static_cast<int>(title.size()));
  title.resize(static_cast<std::size_t>(std::max(0, got)));
  return win::utf8(title);
}

Result<std::string> WindowsScreen::window_app_name(WindowId window) {
  auto hwnd = live_window(window);
  if (!hwnd) return fail(hwnd.error());
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(*hwnd, &process_id);
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr)
    return fail("cannot read the window's program: " + win::last_error_text());
  std::wstring image(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  BOOL read = ::QueryFullProcessImageNameW(process, 0, image.data(), &size);
  if (!read && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    image.assign(32768, L'\0');
    size = static_cast<DWORD>(image.size());
    read = ::QueryFullProcessImageNameW(process, 0, image.data(), &size);
  }
  const std::string error = read ? std::string() : win::last_error_text();
  ::CloseHandle(process);
  if (!read) return fail("cannot read the window's program: " + error);
  image.resize(size);
  // "C:\Program Files\Mozilla Firefox\firefox.exe" -> "firefox"
  return win::utf8(std::filesystem::path(image).stem().wstring());
}

Result<bool> WindowsScreen::window_minimised(WindowId window) {
  auto hwnd = live_window(window);
  if (!hwnd) return fail(hwnd.error());
  return ::IsIconic(*hwnd) != FALSE;
}

Result<Rect> WindowsScreen::window_bounds(WindowId window) {
  auto hwnd = live_window(window);
  if (!hwnd) return fail(hwnd.error());
  // The frame as drawn, without the invisible resize borders that Windows 10
  // adds around the window rectangle; where the compositor does not answer
  // (older systems, some emulators), the window rectangle.
  RECT frame{};
  if (SUCCEEDED(
          ::DwmGetWindowAttribute(*hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame)) &&
      frame.right > frame.left && frame.bottom > frame.top) {
    return to_rect(frame);
  }
  RECT r{};
  if (!::GetWindowRect(*hwnd, &r)) return fail("the window is gone");
  return to_rect(r);
}

Result<Image> WindowsScreen::capture_window(WindowId window) {
  auto hwnd = live_window(window);
  if (!hwnd) return fail(hwnd.error());
  auto bounds = window_bounds(window);
  if (!bounds) return fail(bounds.error());
  if (bounds->width == 0 || bounds->height == 0) return fail("the window has no area");
  RECT outer{};
  if (!::GetWindowRect(*hwnd, &outer)) return fail("the window is gone");
  const Rect whole = to_rect(outer);
  if (!::IsIconic(*hwnd) && whole.width > 0 && whole.height > 0) {
    // PrintWindow renders the whole window, covered parts too, into our own
    // picture of the window rectangle; the visible frame is cut out of it.
    Canvas canvas;
    if (canvas.make(whole.width, whole.height) &&
        ::PrintWindow(*hwnd, canvas.dc, PW_RENDERFULLCONTENT)) {
      Image full = canvas.take(whole.width, whole.height);
      // A window that cannot render itself for another process leaves the
      // picture black; the screen under it is the better answer then.
      if (!all_zero(full)) {
        const auto left = static_cast<std::uint32_t>(std::max(0, bounds->x - whole.x));
        const auto top = static_cast<std::uint32_t>(std::max(0, bounds->y - whole.y));
        const std::uint32_t width =
            std::min(bounds->width, whole.width - std::min(left, whole.width));
        const std::uint32_t height =
            std::min(bounds->height, whole.height - std::min(top, whole.height));
        if (left == 0 && top == 0 && width == whole.width && height == whole.height) return full;
        Image cut;
        cut.width = width;
        cut.height = height;
        cut.layout = PixelLayout::Bgrx;
        cut.pixels.resize(std::size_t{width} * height * 4);
        for (std::uint32_t row = 0; row < height; ++row) {
          std::copy_n(full.pixels.data() + ((std::size_t{top} + row) * whole.width + left) * 4,
                      std::size_t{width} * 4, cut.pixels.data() + std::size_t{row} * width * 4);
        }
        return cut;
      }
    }
  }
  return capture_screen_area(*bounds);
}

std::optional<WindowId> WindowsScreen::foreground_window() {
  const HWND hwnd = ::GetForegroundWindow();
  if (hwnd == nullptr || is_own(hwnd)) return std::nullopt;
  return to_id(hwnd);
}

}  // namespace pn::platform
