/*
 * Walks the chunks once, noting size and colour type from IHDR and joining the IDAT data, then
 * inflates that data in one go. Rows are unfiltered from the top down, since a row's filter may
 * refer to the row above, and each is widened to RGBA. A file that breaks a check gives nullopt,
 * with no partial picture.
 */
#pragma once

// A strict reader of the PNGs the program writes (8-bit RGB or RGBA, not
// interlaced), on zlib, for systems without libpng: every chunk's CRC and the
// zlib stream's checksum are checked, and every filter type is undone.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace pn::test {

struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

inline std::optional<PngPixels> read_png_rgba(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                             '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return std::nullopt;
  }
  // Reads four bytes, highest first: 00 00 01 00 gives 256. The caller has to make sure that at +
  // 3 is inside the file.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
  };
  PngPixels out;
  std::uint8_t colour = 0;
  std::vector<std::uint8_t> packed;
  bool ended = false;
  // 12 bytes is the smallest chunk: length, type and CRC of 4 each, with no data.
  for (std::size_t at = 8; at + 12 <= bytes.size() && !ended;) {
    const std::uint32_t length = be32(at);
    if (at + 12 + std::size_t{length} > bytes.size()) return std::nullopt;
    const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const std::uint8_t* data = bytes.data() + at + 8;
    // The CRC covers type and data but not the length field.
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, bytes.data() + at + 4, 4 + length));
    if (crc != be32(at + 8 + length)) return std::nullopt;
    if (type == "IHDR") {
      if (length != 13) return std::nullopt;
      out.width = be32(at + 8);
      out.height = be32(at + 12);
      colour = data[9];
      if (data[8] != 8 || (colour != 2 && colour != 6) || data[10] != 0 || data[11] != 0 ||
          data[12] != 0) {
        return std::nullopt;
      }
    } else if (type == "IDAT") {
      // The IDAT chunks form one zlib stream that may be cut anywhere, so they are joined before
      // inflating.
      packed.insert(packed.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + std::size_t{length};
  }
  // A zero width also catches a file without IHDR.
  if (!ended || out.width == 0 || out.height == 0) return std::nullopt;
  const std::size_t channels = colour == 6 ? 4 : 3;
  const std::size_t row = out.width * channels;
  // One filter byte precedes each row: 2 x 2 pixels in RGB make (6 + 1) * 2 = 14 bytes.
  std::vector<std::uint8_t> raw((row + 1) * out.height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  // The row above the first counts as zeros.
  std::vector<std::uint8_t> previous(row, 0);
  std::vector<std::uint8_t> current(row);
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* line = raw.data() + y * (row + 1);
    const std::uint8_t filter = line[0];
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= channels ? current[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= channels ? previous[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        // Paeth takes the neighbour nearest to a + b - c, ties going to a, then b. With a = 10, b
        // = 20, c = 12, p is 18, the distances are 8, 2 and 6, and b wins.
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a);
          const int pb = std::abs(p - b);
          const int pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          return std::nullopt;
      }
      // The sum wraps at 256: 200 + 100 gives 44.
      current[i] = static_cast<std::uint8_t>(line[1 + i] + predicted);
    }
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint8_t* pixel = out.rgba.data() + (std::size_t{y} * out.width + x) * 4;
      for (std::size_t k = 0; k < 3; ++k) pixel[k] = current[x * channels + k];
      pixel[3] = channels == 4 ? current[x * channels + 3] : 0xFF;
    }
    std::swap(previous, current);
  }
  return out;
}

}  // namespace pn::test
