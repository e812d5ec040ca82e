/*
 * Provides the capture tests with a throwaway environment and a way to read back the PNG files
 * they produce. The decoder is picked at build time by whether libpng's header is found, and both
 * variants yield tightly packed RGBA. A CaptureContext shares its headless screen and shell with
 * ctx, so a test can reach the objects the code uses. It only names the captures directory and
 * leaves making it to the code or the test.
 */
#include "test_support.hpp"

#if __has_include(<png.h>)
#include <png.h>
#else
#include "support/png_reader.hpp"
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

namespace pn::test {

namespace fs = std::filesystem;

#if __has_include(<png.h>)
std::optional<Decoded> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The format must be set before PNG_IMAGE_SIZE, which depends on it: 3 by 2 pixels in RGBA take
  // 24 bytes.
  image.format = PNG_FORMAT_RGBA;
  Decoded out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}
#else
std::optional<Decoded> decode_png(const std::vector<std::uint8_t>& bytes) {
  auto pixels = read_png_rgba(bytes);
  if (!pixels) return std::nullopt;
  return Decoded{pixels->width, pixels->height, std::move(pixels->rgba)};
}
#endif

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<Decoded> decode_png_file(const fs::path& path) { return decode_png(read_file(path)); }

Decoded scripted_rgba(const platform::Rect& area, std::uint8_t seed) {
  const auto image = platform::scripted_picture(area, seed, platform::PixelLayout::Rgba);
  return {image.width, image.height, {image.pixels.begin(), image.pixels.end()}};
}

CaptureContext::CaptureContext() {
  static std::atomic<int> counter{0};
  std::random_device random;
  root = fs::temp_directory_path() /
         ("pn-capture-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
  fs::create_directories(root);
  ctx.data_dir = root / "data";
  ctx.cache_dir = root / "cache" / "com.pixelnook.app";
  captures = root / "cache" / "com.pixelnook.app" / "captures";
  screen = std::make_shared<platform::HeadlessScreen>();
  shell = std::make_shared<platform::HeadlessShell>();
  ctx.screen = screen;
  ctx.shell = shell;
}

CaptureContext::~CaptureContext() {
  // Errors are swallowed because a destructor must not throw.
  std::error_code ignored;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

std::vector<std::string> CaptureContext::capture_files() const {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload a missing directory gives an empty list. Entries of any kind are
  // listed, folders included, and sorted because directory order is unspecified.
  for (const auto& entry : fs::directory_iterator(captures, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pn::test
