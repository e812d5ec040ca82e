// Helper for the whole-process capture comparison.
//
//   capture_bench_tool paint <width> <height>
//       paints the benchmark desktop under every window of $DISPLAY, prints
//       "ready" and stays until ended (the picture goes with it)
//   capture_bench_tool compare <width> <height> <file.png>...
//       prints, for each file, its size and whether it decodes to exactly the
//       benchmark desktop; exits 1 when any does not

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scene.hpp"

namespace {

int paint(std::uint32_t width, std::uint32_t height) {
  const auto scene = pn::bench::make_scene(width, height);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const Pixmap pixmap = XCreatePixmap(d, root, width, height, 24);
  std::vector<char> bgrx(scene.pixels.size());
  for (std::size_t i = 0; i < scene.pixels.size(); i += 4) {
    bgrx[i] = static_cast<char>(scene.pixels[i + 2]);
    bgrx[i + 1] = static_cast<char>(scene.pixels[i + 1]);
    bgrx[i + 2] = static_cast<char>(scene.pixels[i]);
  }
  XImage* image =
      XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, bgrx.data(), width, height, 32, 0);
  const GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;
  XDestroyImage(image);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = pixmap;
  const Window w =
      XCreateWindow(d, root, 0, 0, width, height, 0, 24, InputOutput, DefaultVisual(d, screen),
                    CWOverrideRedirect | CWBackPixmap, &attributes);
  XMapWindow(d, w);
  XLowerWindow(d, w);
  XSync(d, False);
  std::puts("ready");
  std::fflush(stdout);
  pause();
  return 0;
}

bool exact(const pn::platform::Image& scene, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
  return image.width == scene.width && image.height == scene.height &&
         std::equal(rgba.begin(), rgba.end(), scene.pixels.begin(), scene.pixels.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "paint") {
    return paint(static_cast<std::uint32_t>(std::stoul(argv[2])),
                 static_cast<std::uint32_t>(std::stoul(argv[3])));
  }
  if (argc >= 5 && std::string(argv[1]) == "compare") {
    const auto scene = pn::bench::make_scene(static_cast<std::uint32_t>(std::stoul(argv[2])),
                                             static_cast<std::uint32_t>(std::stoul(argv[3])));
    int status = 0;
    for (int i = 4; i < argc; ++i) {
      const bool same = exact(scene, argv[i]);
      std::printf("%s %ju %s\n", argv[i],
                  static_cast<std::uintmax_t>(std::filesystem::file_size(argv[i])),
                  same ? "exact" : "DIFFERS");
      if (!same) status = 1;
    }
    return status;
  }
  std::fprintf(stderr, "usage: capture_bench_tool paint W H | compare W H FILE...\n");
  return 2;
}
