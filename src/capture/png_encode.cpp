// The row filters are simple loops over bytes that the compiler turns into
// vector code only at its higher optimisation level; they are most of the
// encoder's time, so this file asks for it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "capture/png_encode.hpp"

#if PN_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "capture/capture_files.hpp"
#include "core/crc32.hpp"

namespace pn::capture {

namespace {

using platform::Image;
using platform::PixelLayout;

constexpr std::size_t kBytesPerPixel = 4;
// Below this many raw bytes a second thread costs more than it saves.
constexpr std::size_t kMinBandBytes = 512 * 1024;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// One row in RGBA order. Screen rows (blue, green, red, unused) are swapped and
// made opaque on the way.
void row_to_rgba(const Image& image, std::uint32_t row, std::uint8_t* out) {
  const std::uint8_t* in = image.pixels.data() + image.stride() * row;
  if (image.layout == PixelLayout::Rgba) {
    std::memcpy(out, in, image.stride());
    return;
  }
  if constexpr (std::endian::native == std::endian::little) {
    for (std::uint32_t i = 0; i < image.width; ++i) {
      std::uint32_t p;
      std::memcpy(&p, in + i * kBytesPerPixel, 4);
      p = 0xFF000000u | ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
      std::memcpy(out + i * kBytesPerPixel, &p, 4);
    }
  } else {
    for (std::uint32_t i = 0; i < image.width; ++i) {
      out[i * 4 + 0] = in[i * 4 + 2];
      out[i * 4 + 1] = in[i * 4 + 1];
      out[i * 4 + 2] = in[i * 4 + 0];
      out[i * 4 + 3] = 0xFF;
    }
  }
}

// The usual measure of how well a filtered row will compress: the sum of the
// bytes read as signed values, without their signs. min(v, 256 - v) is that
// magnitude, and with SSE2 sixteen of them are summed at once.
std::uint32_t cost(const std::uint8_t* row, std::size_t n) {
  std::size_t i = 0;
  std::uint64_t sum = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
    total = _mm_add_epi64(total, _mm_sad_epu8(magnitude, zero));
  }
  sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(total)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
  for (; i < n; ++i) {
    const std::uint32_t v = row[i];
    sum += v < 128 ? v : 256 - v;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
}

void filter_sub(const std::uint8_t* cur, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) out[i] = cur[i];
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - kBytesPerPixel]);
  }
}

void filter_up(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
               std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
}

void filter_average(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                    std::uint8_t* out) {
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
  }
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    const unsigned left = cur[i - kBytesPerPixel];
    out[i] = static_cast<std::uint8_t>(cur[i] - ((left + prev[i]) >> 1));
  }
}

void filter_paeth(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                  std::uint8_t* out) {
  // The first pixel has no left neighbour: the predictor is then the byte above.
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
  }
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    const std::int16_t a = cur[i - kBytesPerPixel];
    const std::int16_t b = prev[i];
    const std::int16_t c = prev[i - kBytesPerPixel];
    const std::int16_t pa = static_cast<std::int16_t>(std::abs(b - c));
    const std::int16_t pb = static_cast<std::int16_t>(std::abs(a - c));
    const std::int16_t pc = static_cast<std::int16_t>(std::abs(a + b - 2 * c));
    const std::int16_t b_or_c = pb <= pc ? b : c;
    const std::int16_t predictor = (pa <= pb && pa <= pc) ? a : b_or_c;
    out[i] = static_cast<std::uint8_t>(cur[i] - predictor);
  }
}

// Filters rows [first, first + count) into `out`. Each row's filter is chosen
// by the cost above; the row before the band is read from the image, so the
// bands of one image filter exactly as one pass would.
void filter_band(const Image& image, std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
  const std::size_t n = image.stride();
  std::vector<std::uint8_t> buffers(n * 6, 0);
  std::uint8_t* prev = buffers.data();
  std::uint8_t* cur = prev + n;
  std::array<std::uint8_t*, 4> candidates = {cur + n, cur + 2 * n, cur + 3 * n, cur + 4 * n};
  if (first > 0) row_to_rgba(image, first - 1, prev);

  for (std::uint32_t r = 0; r < count; ++r) {
    row_to_rgba(image, first + r, cur);
    filter_sub(cur, n, candidates[0]);
    filter_up(cur, prev, n, candidates[1]);
    filter_average(cur, prev, n, candidates[2]);
    filter_paeth(cur, prev, n, candidates[3]);

    std::uint8_t best = None;
    const std::uint8_t* best_row = cur;
    std::uint32_t best_cost = cost(cur, n);
    for (std::uint8_t f = 0; f < candidates.size(); ++f) {
      const std::uint32_t c = cost(candidates[f], n);
      if (c < best_cost) {
        best_cost = c;
        best = static_cast<std::uint8_t>(f + 1);
        best_row = candidates[f];
      }
    }
    std::uint8_t* row_out = out + r * (n + 1);
    row_out[0] = best;
    std::memcpy(row_out + 1, best_row, n);
    std::swap(prev, cur);
  }
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Appends chunks of the given type holding `data` (more than one when the data
// exceeds the largest chunk).
void put_chunks(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
                std::size_t size) {
  do {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(size, kMaxChunkLength));
    put_u32(out, length);
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    const std::uint32_t crc = pn::crc32(out.data() + type_at, 4 + std::size_t{length});
    put_u32(out, crc);
    data += length;
    size -= length;
  } while (size > 0);
}

#if PN_HAVE_ISAL
// ISA-L's routines may leave the upper halves of the wide vector registers in
// use. The row filters are plain SSE code, and on x86 each SSE instruction
// then waits on those halves: the filters ran four times slower after the
// first compressed chunk. Clearing the state after each call avoids that.
void clear_upper_vector_state() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has_avx = __builtin_cpu_supports("avx");
  if (has_avx) asm volatile("vzeroupper" ::: "memory");
#endif
}

#endif

// One band of the image: its filtered rows deflated into a run of deflate
// blocks that ends on a byte boundary, so the bands join into one stream; only
// the last band closes the stream. Also the band's Adler-32 of the filtered
// bytes, which the zlib trailer combines.
struct Band {
  std::uint32_t first = 0;
  std::uint32_t rows = 0;
  bool last = false;
  // Not zero-filled on allocation: every byte used is written first.
  std::unique_ptr<std::uint8_t[]> deflated;
  std::size_t deflated_size = 0;
  std::uint32_t adler = 1;
  std::size_t raw_size = 0;
  std::string error;
};

// Rows are filtered a few at a time into a small buffer that stays in the
// cache while it is compressed; a whole filtered image would cost a second
// full-size buffer and its page faults.
constexpr std::size_t kChunkBytes = 256 * 1024;

void compress_band(const Image& image, Band& band) {
  const std::size_t row_bytes = image.stride() + 1;
  band.raw_size = row_bytes * band.rows;
  const std::uint32_t chunk_rows =
      static_cast<std::uint32_t>(std::max<std::size_t>(1, kChunkBytes / row_bytes));
  const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[row_bytes * chunk_rows]);

  // Stored blocks bound the output: 5 bytes of header for every 64 KiB at most
  // with ISA-L; zlib's blocks can be as short as 16 KiB.
#if PN_HAVE_ISAL
  const std::size_t capacity = band.raw_size + band.raw_size / 8000 + 1024;
#else
  const std::size_t capacity = band.raw_size + band.raw_size / 1000 + 1024;
#endif
  band.deflated.reset(new std::uint8_t[capacity]);
#if PN_HAVE_ISAL
  std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL1_DEFAULT);
#else
  // zlib's fastest level, raw deflate blocks (the zlib header and trailer are
  // written once for the whole image).
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    band.error = "PNG compression failed (zlib cannot start)";
    return;
  }
  const std::unique_ptr<z_stream, int (*)(z_stream*)> stream_end(&stream, deflateEnd);
#endif
  std::size_t written = 0;
  std::uint32_t adler = 1;
  for (std::uint32_t done = 0; done < band.rows;) {
    const std::uint32_t rows = std::min(chunk_rows, band.rows - done);
    const std::size_t size = row_bytes * rows;
    filter_band(image, band.first + done, rows, chunk.get());
#if PN_HAVE_ISAL
    adler = isal_adler32(adler, chunk.get(), size);
    clear_upper_vector_state();
#else
    adler = static_cast<std::uint32_t>(adler32_z(adler, chunk.get(), size));
#endif
    done += rows;
    const bool closes = done == band.rows && band.last;
#if PN_HAVE_ISAL
    // Each chunk is compressed on its own (the one-shot path is the fastest)
    // and ends on a byte boundary; only the image's last chunk closes the
    // stream. A chunk loses the previous chunk as history, which costs well
    // under one percent of the size at this chunk length.
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.level = 1;
    stream.level_buf = level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.end_of_stream = closes ? 1 : 0;
    stream.flush = closes ? NO_FLUSH : FULL_FLUSH;
    stream.next_in = chunk.get();
    stream.avail_in = static_cast<std::uint32_t>(size);
    stream.next_out = band.deflated.get() + written;
    stream.avail_out = static_cast<std::uint32_t>(capacity - written);
    const int status = isal_deflate_stateless(&stream);
    clear_upper_vector_state();
    if (status != COMP_OK) {
      band.error = "PNG compression failed (igzip status " + std::to_string(status) + ")";
      return;
    }
    written += stream.total_out;
#else
    // One stream for the band keeps its history across chunks; a band that
    // does not close the image ends on a byte boundary (full flush) so that
    // the bands join into one stream.
    stream.next_in = chunk.get();
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = band.deflated.get() + written;
    stream.avail_out = static_cast<uInt>(capacity - written);
    const int flush = closes ? Z_FINISH : (done == band.rows ? Z_FULL_FLUSH : Z_NO_FLUSH);
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR || stream.avail_in != 0 || (closes && status != Z_STREAM_END)) {
      band.error = "PNG compression failed (zlib status " + std::to_string(status) + ")";
      return;
    }
    written = capacity - stream.avail_out;
#endif
  }
  band.adler = adler;
  band.deflated_size = written;
}

}  // namespace

void filter_rows(const Image& image, std::uint32_t first_row, std::uint32_t rows,
                 std::uint8_t* out) {
  filter_band(image, first_row, rows, out);
}

Result<std::vector<std::uint8_t>> encode_png(const Image& image, unsigned threads) {
  if (image.width == 0 || image.height == 0) {
    return fail("cannot encode a PNG of " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + " pixels: the image is empty");
  }
  if (image.width > kMaxDimension || image.height > kMaxDimension) {
    return fail("cannot encode a PNG wider or taller than 2147483647 pixels");
  }
  if (image.pixels.size() != image.stride() * image.height) {
    return fail("cannot encode a PNG: the picture holds " + std::to_string(image.pixels.size()) +
                " bytes, not " + std::to_string(image.stride() * image.height));
  }
  // Each band is compressed in one call whose sizes are 32-bit.
  const std::size_t row_bytes = image.stride() + 1;
  const std::size_t max_band_rows = std::max<std::size_t>(1, (0x7FFF0000u / 2) / row_bytes);

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t total = row_bytes * image.height;
  std::size_t band_count = std::clamp<std::size_t>(total / kMinBandBytes, 1, threads);
  band_count =
      std::max<std::size_t>(band_count, (image.height + max_band_rows - 1) / max_band_rows);
  band_count = std::min<std::size_t>(band_count, image.height);

  std::vector<Band> bands(band_count);
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < band_count; ++i) {
    const auto rows = static_cast<std::uint32_t>(image.height / band_count +
                                                 (i < image.height % band_count ? 1 : 0));
    bands[i].first = next;
    bands[i].rows = rows;
    bands[i].last = i + 1 == band_count;
    next += rows;
  }

  // Bands beyond the first run on their own threads, at most `threads` at once.
  for (std::size_t start = 0; start < band_count; start += threads) {
    const std::size_t end = std::min<std::size_t>(band_count, start + threads);
    std::vector<std::jthread> workers;
    for (std::size_t i = start + 1; i < end; ++i) {
      workers.emplace_back([&image, &band = bands[i]] { compress_band(image, band); });
    }
    compress_band(image, bands[start]);
  }
  for (const auto& band : bands) {
    if (!band.error.empty()) return fail(band.error);
  }

  std::uint32_t adler = 1;
  std::size_t compressed = 0;
  for (const auto& band : bands) {
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_size)));
    compressed += band.deflated_size;
  }

  std::vector<std::uint8_t> png;
  png.reserve(compressed + 128 + 12 * band_count);
  png.insert(png.end(), kPngSignature.begin(), kPngSignature.end());

  std::array<std::uint8_t, 13> header{};
  const auto put_be = [&](std::size_t at, std::uint32_t v) {
    header[at] = static_cast<std::uint8_t>(v >> 24);
    header[at + 1] = static_cast<std::uint8_t>(v >> 16);
    header[at + 2] = static_cast<std::uint8_t>(v >> 8);
    header[at + 3] = static_cast<std::uint8_t>(v);
  };
  put_be(0, image.width);
  put_be(4, image.height);
  header[8] = 8;   // bits a channel
  header[9] = 6;   // colour type: RGBA
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // not interlaced
  put_chunks(png, "IHDR", header.data(), header.size());

  // The zlib header (deflate, 32 KiB window, fastest level), each band's
  // blocks in order, then the Adler-32 of all filtered bytes.
  const std::array<std::uint8_t, 2> zlib_header = {0x78, 0x01};
  put_chunks(png, "IDAT", zlib_header.data(), zlib_header.size());
  for (const auto& band : bands) {
    put_chunks(png, "IDAT", band.deflated.get(), band.deflated_size);
  }
  const std::array<std::uint8_t, 4> trailer = {
      static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
      static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  put_chunks(png, "IDAT", trailer.data(), trailer.size());
  put_chunks(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace pn::capture
