/*
 * Builds uncompressed BMP files in memory, from a rectangle of the root window or from a captured
 * image, and tells whether a see-through window can show the desktop itself. Both picture sources
 * go through one template, which writes the headers and asks a callback for each row; the
 * callbacks bring the channels into BMP order.
 */
#include "platform/linux/screen_backdrop.hpp"

#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>

namespace pn::platform {

namespace {

void put_u16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

// Lowest byte first, as BMP wants it, whatever the machine's own order: 54 is stored as 36 00 00
// 00 in hexadecimal.
void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A BMP is the cheapest picture a page can show: no compression to undo, and
// the rows are written as the screen gives them. `put_row(y, out)` writes row
// y as blue, green, red and an opaque fourth byte for each pixel.
template <typename PutRow>
std::string bmp(int width, int height, PutRow put_row) {
  constexpr std::size_t kHeader = 14 + 40;
  // BMP rows must be a multiple of four bytes long. Four bytes a pixel fulfil that without
  // padding: 3 pixels make 12 bytes.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  const std::size_t data_bytes = row_bytes * static_cast<std::size_t>(height);
  std::string out(kHeader + data_bytes, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put_u32(out, 2, static_cast<std::uint32_t>(out.size()));
  put_u32(out, 10, kHeader);
  put_u32(out, 14, 40);
  put_u32(out, 18, static_cast<std::uint32_t>(width));
  // A negative height puts the first row at the top.
  put_u32(out, 22, static_cast<std::uint32_t>(-height));
  put_u16(out, 26, 1);
  put_u16(out, 28, 32);
  put_u32(out, 34, static_cast<std::uint32_t>(data_bytes));
  auto* target = reinterpret_cast<std::uint8_t*>(out.data() + kHeader);
  for (int y = 0; y < height; ++y) put_row(y, target + static_cast<std::size_t>(y) * row_bytes);
  return out;
}

std::string bmp_from_pixbuf(const GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  return bmp(width, gdk_pixbuf_get_height(pixbuf), [&](int y, std::uint8_t* row) {
    // A pixbuf may pad its rows, so each one is found through the stride. Stepping by `channels`
    // fits pixels of three and of four bytes; an alpha value is dropped.
    const guchar* source = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < width; ++x, source += channels, row += 4) {
      row[0] = source[2];
      row[1] = source[1];
      row[2] = source[0];
      row[3] = 0xFF;
    }
  });
}

}  // namespace

std::optional<std::string> screen_backdrop_bmp(GdkScreen* screen, int x, int y, int width,
                                               int height) {
  if (screen == nullptr || width <= 0 || height <= 0) return std::nullopt;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(gdk_screen_get_root_window(screen), x, y, width, height);
  if (pixbuf == nullptr) return std::nullopt;
  std::string bmp = bmp_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return bmp;
}

std::string bmp_from_image(const Image& image) {
  const bool bgr = image.layout == PixelLayout::Bgrx;
  return bmp(static_cast<int>(image.width), static_cast<int>(image.height),
             [&](int y, std::uint8_t* row) {
               // The two layouts differ only in where red and blue stand. Bgrx already has BMP
               // order and is copied as it is; otherwise bytes 0 and 2 change places.
               const std::uint8_t* source =
                   image.pixels.data() + image.stride() * static_cast<std::size_t>(y);
               for (std::uint32_t x = 0; x < image.width; ++x, source += 4, row += 4) {
                 row[0] = bgr ? source[0] : source[2];
                 row[1] = source[1];
                 row[2] = bgr ? source[2] : source[0];
                 row[3] = 0xFF;
               }
             });
}

bool desktop_shows_through(GdkScreen* screen) {
  if (screen == nullptr || !gdk_screen_is_composited(screen)) return false;
  const guint major = webkit_get_major_version();
  const guint minor = webkit_get_minor_version();
  // The minor number counts only within major version 2: 2.52 fails, 2.54 and 3.0 pass.
  return major > 2 || (major == 2 && minor >= 54);
}

}  // namespace pn::platform
