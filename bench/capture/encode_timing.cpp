// The PNG encode of a full-screen capture, timed with a plain loop for systems
// without Google Benchmark (the Windows build, run under wine): the benchmark
// desktop at 1920x1080 and 3840x2160 as a screen hands it out (blue, green,
// red, unused), converted and filtered alone, deflated alone with zlib at the
// fastest level, and encoded whole on one and two threads. Prints the median
// and the fastest of each and the file size; every encode is first checked to
// decode to exactly the desktop, so a broken encoder gives no figure.
//
//   encode_timing [rounds]      (15 by default)

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture/png_encode.hpp"
#include "scene.hpp"
#include "support/png_reader.hpp"

namespace {

using pn::platform::Image;

struct Timing {
  double median_ms;
  double fastest_ms;
};

Timing time_rounds(int rounds, const std::function<void()>& work) {
  work();  // warm-up: page faults and first allocations
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  const double median = n % 2 == 1 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  return {median, ms.front()};
}

void print(const char* step, std::uint32_t width, std::uint32_t height, const Timing& t,
           std::size_t bytes) {
  std::printf("%-24s %5ux%-5u %10.1f %10.1f %12zu\n", step, width, height, t.median_ms,
              t.fastest_ms, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::printf("%-24s %11s %10s %10s %12s\n", "step", "size", "median ms", "fastest", "bytes");
  int status = 0;
  for (const auto& [width, height] : {std::pair{1920u, 1080u}, std::pair{3840u, 2160u}}) {
    Image screen = pn::bench::make_scene(width, height);
    const std::vector<std::uint8_t> rgba(screen.pixels.begin(), screen.pixels.end());
    for (std::size_t i = 0; i < screen.pixels.size(); i += 4) {
      std::swap(screen.pixels[i], screen.pixels[i + 2]);
    }
    screen.layout = pn::platform::PixelLayout::Bgrx;

    for (const unsigned threads : {1u, 2u}) {
      const auto check = pn::capture::encode_png(screen, threads);
      const auto decoded = check ? pn::test::read_png_rgba(*check) : std::nullopt;
      if (!decoded || decoded->width != width || decoded->height != height ||
          decoded->rgba != rgba) {
        std::printf("encode on %u threads at %ux%u does not decode to the desktop\n", threads,
                    width, height);
        status = 1;
        continue;
      }
      const Timing t = time_rounds(rounds, [&] { (void)pn::capture::encode_png(screen, threads); });
      const std::string step =
          "encode, " + std::to_string(threads) + " thread" + (threads == 1 ? "" : "s");
      print(step.c_str(), width, height, t, check->size());
    }

    std::vector<std::uint8_t> filtered((screen.stride() + 1) * height);
    const Timing filtering =
        time_rounds(rounds, [&] { pn::capture::filter_rows(screen, 0, height, filtered.data()); });
    print("convert and filter", width, height, filtering, filtered.size());
    std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(filtered.size())));
    uLongf packed_size = 0;
    const Timing deflating = time_rounds(rounds, [&] {
      packed_size = static_cast<uLongf>(packed.size());
      compress2(packed.data(), &packed_size, filtered.data(), static_cast<uLong>(filtered.size()),
                1);
    });
    print("zlib deflate, level 1", width, height, deflating, packed_size);
  }
  return status;
}
