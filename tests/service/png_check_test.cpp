/*
 * Builds PNG files chunk by chunk and checks that check_png accepts the sound ones and names the
 * right reason for the others. The helpers nest: ihdr packs the header with be32, deflated
 * compresses the rows, and png_of frames both through append_png_chunk, which fills in matching
 * lengths and CRCs. A case about a wrong CRC therefore has to damage the finished file. The last
 * test sends such files through a running service to see the refusal as an HTTP answer and the
 * storage left empty.
 */
#include "hosting/png_check.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

// Returns a complete zlib stream. compressBound gives the worst-case size, so the buffer cannot be
// too small; size goes in as the capacity and comes back as the bytes used, to which the string is
// then trimmed.
std::string deflated(std::string_view raw) {
  std::string out(compressBound(static_cast<uLong>(raw.size())), '\0');
  uLongf size = out.size();
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// PNG stores its integers with the highest byte first. Each cast keeps the low 8 bits of the
// shifted value, so 5000 (0x1388) becomes the bytes 00 00 13 88.
std::string be32(std::uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}

// Packs the 13 bytes of header data: 4 + 4 for the size, one each for depth and colour type, two
// zeros for the compression and filter methods, one for interlacing. Nothing is validated, so a
// case can ask for bit depth 3 or a width of 0.
std::string ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour,
                 int interlace = 0) {
  return be32(width) + be32(height) + static_cast<char>(depth) + static_cast<char>(colour) +
         std::string(2, '\0') + static_cast<char>(interlace);
}

using Chunks = std::vector<std::pair<std::string, std::string>>;

// Signature, IHDR, the chunks as given, IEND.
std::string png_of(const std::string& header, const Chunks& chunks) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  append_png_chunk(png, "IHDR", header);
  // The chunks go in as listed, whatever they are: a case can leave out IDAT, repeat IHDR or put a
  // text chunk between two IDATs.
  for (const auto& [type, data] : chunks) append_png_chunk(png, type, data);
  append_png_chunk(png, "IEND", "");
  return png;
}

// One image of each kind the checks must let through.
TEST(PngCheck, WellFormedImagesPass) {
  struct Case {
    const char* what;
    std::string png;
  };
  // The raw data must have exactly the size the header implies: height times one filter byte plus
  // the packed row. For 3 x 2 RGB that is 2 * (1 + 9) = 20 bytes, for 5 x 5 RGBA at 16 bits 5 * (1
  // + 40) = 205, for 8000 pixels of one bit 1001 a row. Zeros everywhere also make each filter
  // byte 0, the filter type None.
  const Case cases[] = {
      {"1 x 1 grey with a private chunk", make_png(5000)},
      {"3 x 2 RGB", png_of(ihdr(3, 2, 8, 2), {{"IDAT", deflated(std::string(2 * 10, '\0'))}})},
      {"2 x 2 palette",
       png_of(ihdr(2, 2, 8, 3), {{"PLTE", std::string(3, '\x7f')},
                                 {"IDAT", deflated(std::string(2 * 3, '\0'))}})},
      // Adam7 passes of 5 x 5 at one byte a pixel: 2+2+3+4+4+9+12 bytes.
      {"5 x 5 grey, interlaced", png_of(ihdr(5, 5, 8, 0, 1), {{"IDAT", deflated(std::string(36, '\0'))}})},
      {"5 x 5 RGBA 16-bit", png_of(ihdr(5, 5, 16, 6), {{"IDAT", deflated(std::string(5 * 41, '\0'))}})},
      {"image data split over IDATs",
       [] {
         // Both chunks carry pieces of one zlib stream, cut at byte 5. The data has to be joined
         // before it is inflated; neither piece is a stream of its own.
         const auto data = deflated(std::string(2 * 10, '\0'));
         return png_of(ihdr(3, 2, 8, 2), {{"IDAT", data.substr(0, 5)}, {"IDAT", data.substr(5)}});
       }()},
      {"a text chunk", png_of(ihdr(1, 1, 8, 0), {{"tEXt", std::string("Comment\0hello", 13)},
                                                 {"IDAT", deflated(std::string(2, '\0'))}})},
      // 8000 x 5000 is exactly 40 megapixels.
      {"the largest image allowed",
       png_of(ihdr(8000, 5000, 1, 0), {{"IDAT", deflated(std::string(5000 * 1001, '\0'))}})},
  };
  for (const auto& c : cases) {
    const auto checked = check_png(c.png);
    EXPECT_TRUE(checked) << c.what << ": " << (checked ? "" : checked.error());
  }
}

TEST(PngCheck, BrokenOrHostileFilesAreRefusedWithTheReason) {
  const auto grey = ihdr(1, 1, 8, 0);
  // One filter byte and one sample, all that a 1 x 1 image at 8 bits needs. The file built from it
  // is sound, and several cases below cut or extend it.
  const auto pixel = deflated(std::string(2, '\0'));
  const auto good = png_of(grey, {{"IDAT", pixel}});
  auto with_bad_crc = [](std::string png, const std::string& type) {
    // The type name is 4 bytes and the data 3, so offset 8 from the name lands on the second CRC
    // byte. With longer data it would hit the data instead.
    png[png.find(type) + 8] ^= 0x01;  // a byte of the CRC behind 3 bytes of data
    return png;
  };
  std::string tail_after_iend = good + "<html>";
  std::string corrupted_crc = good;
  // IEND is the last 12 bytes: a zero length, the type and a CRC. The byte just before them ends
  // the IDAT chunk.
  corrupted_crc[corrupted_crc.size() - 12 - 1] ^= 0x55;  // the CRC of IDAT
  struct Case {
    const char* what;
    std::string png;
    const char* reason;
  };
  // Each bad file is paired with its own reason, so a refusal by a neighbouring check does not
  // count. The two size limits are separate: 16385 x 1 breaks the one on a side with few pixels,
  // while 8001 x 5000 is 40,005,000 pixels with both sides allowed. The oversized images also
  // carry too little data, yet the size must be what is reported. In the SVG case the garbage
  // replaces the 25-byte IHDR chunk, and "<svg" read as a length is about a billion.
  const Case cases[] = {
      {"not a PNG", "GIF89a\x01\x00\x01\x00", "no PNG signature"},
      {"garbage with an SVG behind the signature",
       std::string("\x89PNG\r\n\x1a\n", 8) + "<svg onload=\"alert(1)\"></svg>" +
           good.substr(8 + 25),
       "runs past the end of the file"},
      {"a file cut short", good.substr(0, good.size() - 1), "the file ends inside a chunk"},
      {"a wrong CRC on the image data", corrupted_crc, "IDAT: bad CRC"},
      {"a wrong CRC on a text chunk",
       with_bad_crc(png_of(grey, {{"tEXt", std::string("a\0b", 3)}, {"IDAT", pixel}}), "tEXt"),
       "tEXt: bad CRC"},
      {"100000 x 100000 in 10 KB",
       png_of(ihdr(100000, 100000, 8, 0), {{"IDAT", deflated(std::string(10000, '\0'))}}),
       "over the size limit"},
      {"16385 wide", png_of(ihdr(16385, 1, 1, 0), {{"IDAT", pixel}}), "over the size limit"},
      {"16384 x 16384, over 40 megapixels", png_of(ihdr(16384, 16384, 1, 0), {{"IDAT", pixel}}),
       "over the size limit"},
      {"8001 x 5000, just over 40 megapixels", png_of(ihdr(8001, 5000, 1, 0), {{"IDAT", pixel}}),
       "over the size limit"},
      {"an empty image", png_of(ihdr(0, 1, 8, 0), {{"IDAT", pixel}}), "an empty image"},
      {"bit depth 3", png_of(ihdr(1, 1, 3, 0), {{"IDAT", pixel}}), "bit depth 3"},
      {"colour type 5", png_of(ihdr(1, 1, 8, 5), {{"IDAT", pixel}}), "unknown colour type 5"},
      {"one byte of image data too many", png_of(grey, {{"IDAT", deflated(std::string(3, '\0'))}}),
       "more image data"},
      {"one byte of image data too few", png_of(grey, {{"IDAT", deflated(std::string(1, '\0'))}}),
       "less image data"},
      {"interlaced, one byte short",
       png_of(ihdr(5, 5, 8, 0, 1), {{"IDAT", deflated(std::string(35, '\0'))}}), "less image data"},
      {"bytes behind the compressed stream", png_of(grey, {{"IDAT", pixel + "<script>"}}),
       "data after the end of the image data"},
      {"a compressed stream cut short", png_of(grey, {{"IDAT", pixel.substr(0, pixel.size() - 2)}}),
       "cut short"},
      {"bytes after IEND", tail_after_iend, "bytes after IEND"},
      {"no image data", png_of(grey, {}), "no IDAT"},
      {"image data split by another chunk",
       png_of(ihdr(3, 2, 8, 2), {{"IDAT", deflated(std::string(20, '\0')).substr(0, 5)},
                                 {"tEXt", std::string("a\0b", 3)},
                                 {"IDAT", deflated(std::string(20, '\0')).substr(5)}}),
       "not consecutive"},
      {"an unknown critical chunk", png_of(grey, {{"ABCD", "x"}, {"IDAT", pixel}}),
       "unknown critical chunk ABCD"},
      {"a second IHDR", png_of(grey, {{"IHDR", grey}, {"IDAT", pixel}}), "a second IHDR"},
      {"an unknown row filter", png_of(grey, {{"IDAT", deflated(std::string("\x07\x00", 2))}}),
       "undecodable"},
      {"a palette image without a palette",
       png_of(ihdr(2, 2, 8, 3), {{"IDAT", deflated(std::string(6, '\0'))}}), "undecodable"},
  };
  for (const auto& c : cases) {
    const auto checked = check_png(c.png);
    // Must be an ASSERT: the next line reads the error, which exists only for a refused file.
    ASSERT_FALSE(checked) << c.what;
    EXPECT_NE(checked.error().find(c.reason), std::string::npos)
        << c.what << ": " << checked.error();
  }
}

TEST(PngCheck, UploadsThatAreNoRealImageAre415AndNotStored) {
  ServiceHarness service;
  const auto token = service.guest_token();
  const auto grey = ihdr(1, 1, 8, 0);
  // The third file begins like a real image and ends with a sound IEND chunk, the last 12 bytes of
  // any make_png result, so looking at both ends alone would not refuse it.
  for (const auto& png :
       {png_of(ihdr(100000, 100000, 8, 0), {{"IDAT", deflated(std::string(10000, '\0'))}}),
        png_of(grey, {{"IDAT", deflated(std::string(2, '\0')) + "<svg onload=alert(1)>"}}),
        make_png(3000).substr(0, 60) + "garbage" +
            make_png(100).substr(make_png(100).size() - 12)}) {
    const auto answer = service.upload(token, png);
    EXPECT_EQ(answer.status, 415);
    EXPECT_EQ(answer.error(), "not_png");
  }
  EXPECT_EQ(service.capture_files(), 0u);
  // The same guest can still upload a sound file, so the 415 answers came from the content and not
  // from the token.
  EXPECT_EQ(service.upload(token, make_png(3000)).status, 201);
}

}  // namespace
}  // namespace pn::hosting::test
