// The PNG encoder: what it writes must decode, in a stock decoder, to exactly
// the pixels it was given, whatever the size, layout and number of bands.

#include "capture/png_encode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "test_support.hpp"

namespace pn::capture {
namespace {

using platform::Image;
using platform::PixelLayout;

// Screen-like content: flat areas, sharp edges, repeated shapes and a noisy
// stretch, so that every filter type gets chosen somewhere.
Image sample(std::uint32_t width, std::uint32_t height, PixelLayout layout, unsigned seed) {
  // The fixed seed makes the picture the same on each run, since the standard defines the output
  // of mt19937.
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.pixels.resize(image.stride() * height);
  std::mt19937 random(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + image.stride() * y + x * 4;
      const bool noisy = x > width / 2 && y > height / 2;
      // Vertical stripes 7 pixels wide, one dark in three: x 0 to 6 gives 30, 7 to 20 gives 220,
      // and 21 starts again at 30.
      const std::uint8_t base = static_cast<std::uint8_t>(((x / 7) % 3 == 0) ? 30 : 220);
      for (int c = 0; c < 3; ++c) {
        // The sum may pass 255 and wraps in the cast: 220 + 20 + 50 = 290 is stored as 34.
        p[c] = noisy ? static_cast<std::uint8_t>(random())
                     : static_cast<std::uint8_t>(base + c * 10 + (y % 5 == 0 ? 50 : 0));
      }
      // In Bgrx the fourth byte is padding. Filling it with 0x5A rather than 255 makes an encoder
      // that copies it into alpha fail the comparison with as_rgba.
      p[3] = layout == PixelLayout::Rgba ? static_cast<std::uint8_t>(x * 3 + y) : 0x5A;
    }
  }
  return image;
}

// Gives the pixels a decoder should return: Bgrx bytes 10, 20, 30, 0x5A become 30, 20, 10, 255,
// while Rgba passes through with its alpha kept.
std::vector<std::uint8_t> as_rgba(const Image& image) {
  std::vector<std::uint8_t> out(image.pixels.begin(), image.pixels.end());
  if (image.layout == PixelLayout::Bgrx) {
    for (std::size_t i = 0; i < out.size(); i += 4) {
      std::swap(out[i], out[i + 2]);
      out[i + 3] = 255;
    }
  }
  return out;
}

TEST(PngEncode, DecodesToTheSamePixels) {
  // The sizes include a single pixel, a narrow tall picture and a wide flat one; 4000 by 5 with 8
  // threads asks for more threads than there are rows.
  const struct {
    std::uint32_t width, height;
    PixelLayout layout;
    unsigned threads;
  } cases[] = {
      {1, 1, PixelLayout::Rgba, 0},       {1, 1, PixelLayout::Bgrx, 0},
      {3, 700, PixelLayout::Bgrx, 4},     {333, 77, PixelLayout::Rgba, 1},
      {1920, 1080, PixelLayout::Bgrx, 1}, {1920, 1080, PixelLayout::Bgrx, 2},
      {1280, 801, PixelLayout::Rgba, 3},  {4000, 5, PixelLayout::Bgrx, 8},
  };
  for (const auto& c : cases) {
    const Image image = sample(c.width, c.height, c.layout, c.width + c.height);
    const auto png = encode_png(image, c.threads);
    ASSERT_TRUE(png) << png.error();
    const auto decoded = test::decode_png(*png);
    ASSERT_TRUE(decoded) << c.width << "x" << c.height;
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_TRUE(decoded->rgba == as_rgba(image)) << c.width << "x" << c.height;
    // Header: 8 bits a channel, colour type 6 (RGBA), no interlace.
    EXPECT_EQ((*png)[24], 8);
    // The signature (8), chunk length (4), chunk type (4), width (4) and height (4) take 24 bytes,
    // so the bit depth is at 24, the colour type at 25 and the interlace method at 28.
    EXPECT_EQ((*png)[25], 6);
    EXPECT_EQ((*png)[28], 0);
  }
}

TEST(PngEncode, ChoosesFiltersPerRow) {
  const Image image = sample(256, 64, PixelLayout::Rgba, 1);
  // Each filtered row is one filter-type byte followed by the row's bytes: 1 + 256 * 4 = 1025
  // here, which is also the step used to find the type bytes below.
  std::vector<std::uint8_t> filtered((image.stride() + 1) * image.height);
  filter_rows(image, 0, image.height, filtered.data());
  std::set<int> used;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const int type = filtered[row * (image.stride() + 1)];
    // PNG defines the row filter types 0 to 4; a decoder rejects others.
    EXPECT_LE(type, 4);
    used.insert(type);
  }
  EXPECT_GE(used.size(), 2u);  // adaptive, not one fixed filter
}

TEST(PngEncode, RefusesEmptyAndMalformedPictures) {
  for (const auto& [w, h] : {std::pair{0u, 10u}, std::pair{10u, 0u}, std::pair{0u, 0u}}) {
    Image image;
    image.width = w;
    image.height = h;
    const auto png = encode_png(image);
    ASSERT_FALSE(png);
    EXPECT_NE(png.error().find("empty"), std::string::npos) << png.error();
  }
  Image short_one;
  short_one.width = 10;
  short_one.height = 10;
  // 10 * 10 pixels of 4 bytes need 400, so this buffer is one byte short and must be refused
  // rather than read past its end.
  short_one.pixels.resize(399);
  EXPECT_FALSE(encode_png(short_one));
}

}  // namespace
}  // namespace pn::capture
