#include "scene.hpp"

#include <array>
#include <cmath>
#include <random>

namespace pn::bench {

namespace {

constexpr int kGlyphW = 8;
constexpr int kGlyphH = 13;
constexpr int kGlyphs = 72;

struct Canvas {
  platform::Image& image;
  void put(std::int64_t x, std::int64_t y, std::array<std::uint8_t, 3> rgb) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    std::uint8_t* p = image.pixels.data() + image.stride() * static_cast<std::size_t>(y) +
                      static_cast<std::size_t>(x) * 4;
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
    p[3] = 255;
  }
  void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
            std::array<std::uint8_t, 3> rgb) {
    for (std::int64_t j = y; j < y + h; ++j) {
      for (std::int64_t i = x; i < x + w; ++i) put(i, j, rgb);
    }
  }
};

// Glyph coverage 0..4 (anti-aliasing levels) for a fixed set of shapes.
using Glyph = std::array<std::uint8_t, kGlyphW * kGlyphH>;

std::array<Glyph, kGlyphs> make_glyphs() {
  std::mt19937 random(7);
  std::array<Glyph, kGlyphs> glyphs{};
  for (auto& g : glyphs) {
    // A few strokes, as letters have, with soft edges.
    for (int s = 0; s < 3; ++s) {
      const bool vertical = random() % 2 == 0;
      const int at = 1 + static_cast<int>(random() % (vertical ? kGlyphW - 2 : kGlyphH - 4));
      for (int k = 2; k < (vertical ? kGlyphH - 1 : kGlyphW - 1); ++k) {
        const int x = vertical ? at : k;
        const int y = vertical ? k : at + 2;
        g[static_cast<std::size_t>(y * kGlyphW + x)] = 4;
        if (vertical && x + 1 < kGlyphW) {
          auto& edge = g[static_cast<std::size_t>(y * kGlyphW + x + 1)];
          edge = std::max<std::uint8_t>(edge, 2);
        }
        if (!vertical && y + 1 < kGlyphH) {
          auto& edge = g[static_cast<std::size_t>((y + 1) * kGlyphW + x)];
          edge = std::max<std::uint8_t>(edge, 1);
        }
      }
    }
  }
  return glyphs;
}

void text_block(Canvas& c, std::mt19937& random, const std::array<Glyph, kGlyphs>& glyphs,
                std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h,
                std::array<std::uint8_t, 3> ink, std::array<std::uint8_t, 3> paper) {
  for (std::int64_t line = y0; line + kGlyphH < y0 + h; line += 19) {
    std::int64_t x = x0;
    const std::int64_t end = x0 + w - static_cast<std::int64_t>(random() % 200);
    while (x + kGlyphW < end) {
      const int word = 2 + static_cast<int>(random() % 8);
      for (int l = 0; l < word && x + kGlyphW < end; ++l) {
        const Glyph& g = glyphs[random() % kGlyphs];
        for (int gy = 0; gy < kGlyphH; ++gy) {
          for (int gx = 0; gx < kGlyphW; ++gx) {
            const int cover = g[static_cast<std::size_t>(gy * kGlyphW + gx)];
            if (cover == 0) continue;
            std::array<std::uint8_t, 3> rgb{};
            for (int k = 0; k < 3; ++k) {
              rgb[static_cast<std::size_t>(k)] =
                  static_cast<std::uint8_t>((paper[static_cast<std::size_t>(k)] * (4 - cover) +
                                             ink[static_cast<std::size_t>(k)] * cover) /
                                            4);
            }
            c.put(x + gx, line + gy, rgb);
          }
        }
        x += kGlyphW;
      }
      x += kGlyphW;  // space
    }
  }
}

}  // namespace

platform::Image make_scene(std::uint32_t width, std::uint32_t height) {
  platform::Image image;
  image.width = width;
  image.height = height;
  image.layout = platform::PixelLayout::Rgba;
  image.pixels.resize(image.stride() * height);
  Canvas c{image};
  std::mt19937 random(42);
  const auto glyphs = make_glyphs();
  const std::int64_t w = width, h = height;

  c.fill(0, 0, w, h, {246, 246, 248});  // window background
  c.fill(0, 0, w, 34, {43, 43, 48});    // title bar
  text_block(c, random, glyphs, 12, 10, 400, 20, {230, 230, 230}, {43, 43, 48});
  const std::int64_t sidebar = w / 7;
  c.fill(0, 34, sidebar, h - 34, {228, 230, 235});  // sidebar
  text_block(c, random, glyphs, 16, 50, sidebar - 24, h - 80, {50, 50, 60}, {228, 230, 235});
  const std::int64_t page_x = sidebar + 24;
  const std::int64_t photo_x = w * 11 / 20;
  text_block(c, random, glyphs, page_x, 60, photo_x - page_x - 24, h - 140, {20, 20, 24},
             {246, 246, 248});
  // Buttons along the bottom.
  for (std::int64_t i = 0; i < 6; ++i) {
    c.fill(page_x + i * 130, h - 60, 110, 32,
           i == 0 ? std::array<std::uint8_t, 3>{32, 110, 220}
                  : std::array<std::uint8_t, 3>{220, 222, 228});
  }
  // A photo: smooth light and colour with noise on every pixel.
  std::normal_distribution<double> noise(0.0, 4.0);
  const std::int64_t photo_y = 60, photo_w = w - photo_x - 24, photo_h = h / 2;
  for (std::int64_t y = 0; y < photo_h; ++y) {
    for (std::int64_t x = 0; x < photo_w; ++x) {
      const double u = static_cast<double>(x) / static_cast<double>(photo_w);
      const double v = static_cast<double>(y) / static_cast<double>(photo_h);
      const double light = 0.55 + 0.35 * std::sin(u * 5.1 + v * 2.3) * std::cos(v * 4.7 - u);
      std::array<std::uint8_t, 3> rgb{};
      const std::array<double, 3> tint = {0.9 + 0.3 * v, 0.75 + 0.2 * u, 0.55 + 0.4 * (1 - v)};
      for (std::size_t k = 0; k < 3; ++k) {
        rgb[k] = static_cast<std::uint8_t>(
            std::clamp(255.0 * light * tint[k] + noise(random), 0.0, 255.0));
      }
      c.put(photo_x + x, photo_y + y, rgb);
    }
  }
  // Under the photo, a table of flat rows with text.
  for (std::int64_t y = photo_y + photo_h + 20; y + 24 < h - 80; y += 24) {
    const bool odd = ((y / 24) % 2) != 0;
    const std::array<std::uint8_t, 3> row = odd ? std::array<std::uint8_t, 3>{255, 255, 255}
                                                : std::array<std::uint8_t, 3>{238, 241, 246};
    c.fill(photo_x, y, photo_w, 24, row);
    text_block(c, random, glyphs, photo_x + 8, y + 5, photo_w - 16, 16, {40, 40, 40}, row);
  }
  return image;
}

}  // namespace pn::bench
