// The steps of a screen capture, measured one by one on the benchmark desktop
// at 1920x1080 and 3840x2160: the grab (when $DISPLAY is set), converting the
// screen's pixels to RGBA together with choosing each row's filter, deflating
// the filtered rows with each candidate library at its fastest level, and the
// whole encode, ours against libpng's. File sizes are reported as counters.

#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "capture/png_encode.hpp"
#include "platform/linux/x11_screen.hpp"
#include "scene.hpp"

namespace {

using pn::platform::Image;

// The scene as a screen hands it out: blue, green, red, unused.
const Image& screen_picture(std::uint32_t width, std::uint32_t height) {
  static std::map<std::uint64_t, Image> cache;
  auto& image = cache[(std::uint64_t{width} << 32) | height];
  if (image.pixels.empty()) {
    image = pn::bench::make_scene(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
      std::swap(image.pixels[i], image.pixels[i + 2]);
    image.layout = pn::platform::PixelLayout::Bgrx;
  }
  return image;
}

const std::vector<std::uint8_t>& filtered(const Image& image) {
  static std::map<const Image*, std::vector<std::uint8_t>> cache;
  auto& out = cache[&image];
  if (out.empty()) {
    out.resize((image.stride() + 1) * image.height);
    pn::capture::filter_rows(image, 0, image.height, out.data());
  }
  return out;
}

std::uint32_t w_of(const benchmark::State& s) { return static_cast<std::uint32_t>(s.range(0)); }
std::uint32_t h_of(const benchmark::State& s) { return static_cast<std::uint32_t>(s.range(1)); }

void BM_Grab(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  auto screen = pn::platform::X11Screen::open({}, pn::platform::X11Screen::WindowPictures::Leave);
  if (!screen) {
    state.SkipWithError(screen.error().c_str());
    return;
  }
  const pn::platform::Rect area{0, 0, w_of(state), h_of(state)};
  for (auto _ : state) benchmark::DoNotOptimize((*screen)->capture_area(area));
}

void BM_ConvertAndFilter(benchmark::State& state) {
  const Image& image = screen_picture(w_of(state), h_of(state));
  std::vector<std::uint8_t> out((image.stride() + 1) * image.height);
  for (auto _ : state) {
    pn::capture::filter_rows(image, 0, image.height, out.data());
    benchmark::ClobberMemory();
  }
}

void BM_DeflateZlib(benchmark::State& state) {
  const auto& in = filtered(screen_picture(w_of(state), h_of(state)));
  std::vector<std::uint8_t> out(compressBound(in.size()));
  uLongf size = 0;
  for (auto _ : state) {
    size = out.size();
    compress2(out.data(), &size, in.data(), in.size(), 1);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_DeflateLibdeflate(benchmark::State& state) {
  const auto& in = filtered(screen_picture(w_of(state), h_of(state)));
  auto* compressor = libdeflate_alloc_compressor(1);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, in.size()));
  std::size_t size = 0;
  for (auto _ : state)
    size = libdeflate_zlib_compress(compressor, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_DeflateIsal(benchmark::State& state) {
  const auto& in = filtered(screen_picture(w_of(state), h_of(state)));
  std::vector<std::uint8_t> out(in.size() + in.size() / 8000 + 1024);
  std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL1_DEFAULT);
  std::uint32_t size = 0;
  for (auto _ : state) {
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.level = 1;
    stream.level_buf = level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.next_in = const_cast<std::uint8_t*>(in.data());
    stream.avail_in = static_cast<std::uint32_t>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<std::uint32_t>(out.size());
    isal_deflate_stateless(&stream);
    size = stream.total_out;
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_EncodeOurs(benchmark::State& state) {
  const Image& image = screen_picture(w_of(state), h_of(state));
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = pn::capture::encode_png(image, static_cast<unsigned>(state.range(2)));
    size = png ? png->size() : 0;
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_EncodeLibpng(benchmark::State& state) {
  const Image& image = screen_picture(w_of(state), h_of(state));
  std::vector<std::uint8_t> rgba(image.pixels.begin(), image.pixels.end());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    std::swap(rgba[i], rgba[i + 2]);
    rgba[i + 3] = 255;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
          auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
          o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
      png_write_row(png, rgba.data() + image.stride() * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    size = out.size();
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}
void sizes_threads(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    for (int threads : {1, 2}) b->Args({w, h, threads});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Grab)->Apply(sizes);
BENCHMARK(BM_ConvertAndFilter)->Apply(sizes);
BENCHMARK(BM_DeflateZlib)->Apply(sizes);
BENCHMARK(BM_DeflateLibdeflate)->Apply(sizes);
BENCHMARK(BM_DeflateIsal)->Apply(sizes);
BENCHMARK(BM_EncodeLibpng)->Apply(sizes);
BENCHMARK(BM_EncodeOurs)->Apply(sizes_threads);

}  // namespace

BENCHMARK_MAIN();
