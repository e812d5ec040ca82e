/*
 * Judges a PNG held in memory in two passes over the same bytes: a walk over its chunks, then a
 * row-by-row decode with libspng. The walk needs IHDR first, because the size worked out from it
 * bounds how far the IDAT data may inflate. IDAT chunks feed one running zlib stream, and the
 * total is compared when IEND arrives. The decode runs only after the walk succeeds and leans on
 * it for the CRCs and a non-zero height. The first failure ends the check and comes back as text.
 */
#include "hosting/png_check.hpp"

#include <spng.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crc32.hpp"

namespace pn::hosting {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// Text and other ancillary chunks libspng keeps while decoding.
constexpr std::size_t kChunkCacheLimit = std::size_t{8} << 20;

// The caller makes sure that four bytes exist at `at`. Going through unsigned char keeps bytes
// from 0x80 up from being sign-extended into the higher bits. The bytes 00 00 01 00 give 256.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bit_depth = 0;
  unsigned colour_type = 0;
  bool interlaced = false;
};

// Expects exactly the 13 bytes of IHDR data, which check_structure makes sure of before the call.
Result<Header> read_header(std::string_view data, const PngLimits& limits) {
  Header header{be32(data, 0), be32(data, 4), static_cast<unsigned char>(data[8]),
                static_cast<unsigned char>(data[9]), data[12] == 1};
  if (header.width == 0 || header.height == 0) return fail("IHDR: an empty image");
  // The product is taken in 64 bits, since two 32-bit sides can overflow 32. Both tests matter:
  // with the default limits 16384 x 16384 passes on each side, but its 268,435,456 pixels are over
  // the 40,000,000 allowed.
  if (header.width > limits.max_side || header.height > limits.max_side ||
      std::uint64_t{header.width} * header.height > limits.max_pixels) {
    return fail("IHDR: " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                " is over the size limit");
  }
  const auto depth = header.bit_depth;
  bool depth_fits = false;
  // Grey (0) and palette (3) images may pack several pixels into a byte; a palette index never
  // takes more than 8 bits. Types with several channels use 8 or 16 bits for each.
  switch (header.colour_type) {
    case 0:
      depth_fits = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      break;
    case 3:
      depth_fits = depth == 1 || depth == 2 || depth == 4 || depth == 8;
      break;
    case 2:
    case 4:
    case 6:
      depth_fits = depth == 8 || depth == 16;
      break;
    default:
      return fail("IHDR: unknown colour type " + std::to_string(header.colour_type));
  }
  if (!depth_fits) return fail("IHDR: bit depth " + std::to_string(depth) + " does not fit");
  if (data[10] != 0 || data[11] != 0 || (data[12] != 0 && data[12] != 1)) {
    return fail("IHDR: unknown compression, filter or interlace method");
  }
  return header;
}

// Bytes of filtered scanlines the image data must inflate to.
std::uint64_t image_data_size(const Header& header) {
  // Grey and palette images keep the single channel: a palette pixel is stored as one index, not
  // as three colours.
  unsigned channels = 1;
  if (header.colour_type == 2) channels = 3;
  if (header.colour_type == 4) channels = 2;
  if (header.colour_type == 6) channels = 4;
  const std::uint64_t bits_per_pixel = std::uint64_t{channels} * header.bit_depth;
  // Each row is one filter byte plus its pixels, rounded up to whole bytes: 10 pixels of 1 bit
  // take 1 + 17 / 8 = 3 bytes. A pass without columns has no rows in the data either, so it must
  // not count filter bytes.
  const auto pass_size = [&](std::uint64_t columns, std::uint64_t rows) -> std::uint64_t {
    if (columns == 0 || rows == 0) return 0;
    return rows * (1 + (columns * bits_per_pixel + 7) / 8);
  };
  if (!header.interlaced) return pass_size(header.width, header.height);
  // Adam7: start column, start row, column step, row step of each pass.
  constexpr std::array<std::array<std::uint64_t, 4>, 7> kPasses{{{0, 0, 8, 8},
                                                                 {4, 0, 8, 8},
                                                                 {0, 4, 4, 8},
                                                                 {2, 0, 4, 4},
                                                                 {0, 2, 2, 4},
                                                                 {1, 0, 2, 2},
                                                                 {0, 1, 1, 2}}};
  std::uint64_t total = 0;
  for (const auto& [x0, y0, dx, dy] : kPasses) {
    // Rounds up, so a partly filled last step still counts. For a width of 5, the second pass
    // starts at column 4 and holds (5 - 4 + 7) / 8 = 1 column; for a width of 4 it holds none. The
    // comparison keeps the unsigned subtraction from wrapping.
    const auto columns = header.width > x0 ? (header.width - x0 + dx - 1) / dx : 0;
    const auto rows = header.height > y0 ? (header.height - y0 + dy - 1) / dy : 0;
    total += pass_size(columns, rows);
  }
  return total;
}

// Inflates the concatenated IDAT data in small steps and counts the output,
// so that the answer costs no more memory for a huge image than a small one.
class ImageDataCount {
 public:
  // A constructor has no result to return, so a failed start is remembered here and reported by
  // the first feed().
  ImageDataCount() { m_ready = inflateInit(&m_stream) == Z_OK; }
  ~ImageDataCount() {
    if (m_ready) inflateEnd(&m_stream);
  }
  // The stream owns memory inside zlib; a copy would share it and free it twice.
  ImageDataCount(const ImageDataCount&) = delete;
  ImageDataCount& operator=(const ImageDataCount&) = delete;

  // Takes the data of one IDAT chunk. The stream may break anywhere between chunks, so the zlib
  // state carries over from call to call. Empty chunks after the end of the stream are accepted.
  Result<void> feed(std::string_view data, std::uint64_t expected) {
    if (!m_ready) return fail("cannot start zlib");
    if (m_ended) {
      if (!data.empty()) return fail("IDAT: data after the end of the image data");
      return {};
    }
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    m_stream.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      // The same buffer is overwritten at each step, as only the number of bytes matters here.
      m_stream.next_out = m_out.data();
      m_stream.avail_out = static_cast<uInt>(m_out.size());
      const int status = inflate(&m_stream, Z_NO_FLUSH);
      m_count += m_out.size() - m_stream.avail_out;
      // Tested after every step, so a small file that inflates enormously is stopped at most one
      // buffer (32 KiB) past the expected size.
      if (m_count > expected) return fail("IDAT: more image data than the image holds");
      if (status == Z_STREAM_END) {
        m_ended = true;
        if (m_stream.avail_in > 0) return fail("IDAT: data after the end of the image data");
        return {};
      }
      // Z_BUF_ERROR only says that no progress was possible, as with an empty chunk or when the
      // last step had just filled the buffer exactly. The next chunk can continue from there.
      if (status != Z_OK && status != Z_BUF_ERROR) return fail("IDAT: broken compressed data");
      // A full output buffer may leave more output pending even without input.
      if (m_stream.avail_in == 0 && m_stream.avail_out != 0) return {};
    }
  }

  // Called once, at IEND. Too much data has already failed in feed(), so a differing count here
  // means too little.
  Result<void> finish(std::uint64_t expected) const {
    if (!m_ended) return fail("IDAT: the compressed data is cut short");
    if (m_count != expected) return fail("IDAT: less image data than the image holds");
    return {};
  }

 private:
  z_stream m_stream{};
  bool m_ready = false;
  bool m_ended = false;
  std::uint64_t m_count = 0;
  std::array<Bytef, 32 * 1024> m_out{};
};

// The chunk layout, every CRC and the exact amount of image data.
Result<void> check_structure(std::string_view bytes, const PngLimits& limits) {
  if (bytes.size() < kSignature.size() || !bytes.starts_with(kSignature)) {
    return fail("no PNG signature");
  }
  std::size_t at = kSignature.size();
  std::optional<Header> header;
  std::uint64_t expected = 0;
  ImageDataCount image_data;
  bool seen_data = false;
  bool data_ended = false;  // a chunk other than IDAT followed the IDATs
  for (;;) {
    // A chunk takes at least 12 bytes: length, type and CRC of four each. `at` never passes the
    // end, so the subtraction cannot wrap. A file without IEND also ends up here, since the loop
    // has no other way out at the end of the bytes.
    if (bytes.size() - at < 12) return fail("the file ends inside a chunk");
    const auto length = be32(bytes, at);
    const auto type = bytes.substr(at + 4, 4);
    // Compares with what is left instead of adding to `length`, so a huge length cannot overflow.
    // PNG itself caps a length at 2^31 - 1.
    if (length > 0x7fffffffu || bytes.size() - at - 12 < length) {
      return fail("chunk " + std::string(type) + " runs past the end of the file");
    }
    for (const char c : type) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        return fail("a malformed chunk type");
    }
    // The CRC covers the type and the data but not the length field.
    const auto typed = bytes.substr(at + 4, 4 + std::size_t{length});
    if (pn::crc32(typed.data(), typed.size()) != be32(bytes, at + 8 + length))
      return fail("chunk " + std::string(type) + ": bad CRC");
    const auto data = bytes.substr(at + 8, length);
    // Moves past the chunk before judging it, so that IEND can compare `at` with the file size. An
    // IHDR right after the signature takes it from 8 to 8 + 12 + 13 = 33.
    at += 12 + std::size_t{length};

    if (!header) {
      if (type != "IHDR" || length != 13) return fail("IHDR is not the first chunk");
      auto read = read_header(data, limits);
      if (!read) return fail(read.error());
      header = *read;
      expected = image_data_size(*header);
      continue;
    }
    if (type == "IHDR") return fail("a second IHDR");
    if (type == "IDAT") {
      if (data_ended) return fail("IDAT chunks are not consecutive");
      seen_data = true;
      if (auto fed = image_data.feed(data, expected); !fed) return fed;
      continue;
    }
    if (seen_data) data_ended = true;
    if (type == "IEND") {
      if (length != 0) return fail("IEND holds data");
      if (at != bytes.size()) return fail("bytes after IEND");
      if (!seen_data) return fail("no IDAT");
      return image_data.finish(expected);
    }
    // An unknown critical chunk (upper-case first letter) means the image
    // cannot be read correctly without it.
    if (type[0] >= 'A' && type[0] <= 'Z' && type != "PLTE") {
      return fail("unknown critical chunk " + std::string(type));
    }
  }
}

struct SpngContext {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// The pixels themselves, one row at a time: filters, palette, everything a
// viewer would trip over.
Result<void> decode_rows(std::string_view bytes, const PngLimits& limits) {
  std::unique_ptr<spng_ctx, SpngContext> context(spng_ctx_new(0));
  if (!context) return fail("cannot start libspng");
  auto* ctx = context.get();
  spng_set_image_limits(ctx, limits.max_side, limits.max_side);
  spng_set_chunk_limits(ctx, bytes.size(), kChunkCacheLimit);
  // Every CRC was checked above, on faster code.
  spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  std::size_t image_size = 0;
  // SPNG_FMT_PNG keeps the pixel format of the file, so nothing is expanded to a wider one. The
  // calls that follow run only while the status stays 0, and one test reports whichever failed.
  int status = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &image_size);
  spng_ihdr ihdr{};
  if (status == 0) status = spng_get_ihdr(ctx, &ihdr);
  if (status == 0)
    status = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
  if (status != 0) return fail(std::string("undecodable: ") + spng_strerror(status));
  // One row's worth of bytes: 3000 bytes for 10 rows gives 300. The height cannot be zero, as
  // read_header refuses empty images.
  std::vector<unsigned char> row(image_size / ihdr.height);
  do {
    status = spng_decode_row(ctx, row.data(), row.size());
  } while (status == 0);
  // The loop stops at any non-zero status, and SPNG_EOI is the one that means the last row was
  // decoded.
  if (status != SPNG_EOI) return fail(std::string("undecodable: ") + spng_strerror(status));
  return {};
}

}  // namespace

Result<void> check_png(std::string_view bytes, const PngLimits& limits) {
  if (auto structure = check_structure(bytes, limits); !structure) return structure;
  return decode_rows(bytes, limits);
}

}  // namespace pn::hosting
