// Capture files: names, the test that a path really is a capture file, the
// annotated image hand-back and the start-up clean-up.

#include "capture/capture_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "capture/capture_commands.hpp"
#include "test_support.hpp"

namespace pn::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A symbolic link, where the system lets this process make one (Windows asks
// for a privilege or developer mode); the cases with links need it.
bool make_link(const fs::path& target, const fs::path& link) {
  // The error_code overload turns a refused link into a false return instead of an exception, so
  // the calling test can carry on without its link cases.
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) std::cerr << "no symbolic links here (" << error.message() << "): cases skipped\n";
  return !error;
}

using test::CaptureContext;

const std::vector<std::uint8_t> kPngHead(kPngSignature.begin(), kPngSignature.end());

// Makes the parent directories first, because ofstream does not. Tests rely on this to write into
// the captures directory, or into "sub" below it, before anything else has made them.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Only the signature is real and the rest is 0xAB filler, enough for a check that stops at the
// signature but not for a decoder. The std::min keeps the copy inside a buffer shorter than the
// signature: png_like(7) is the first seven signature bytes.
std::vector<std::uint8_t> png_like(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0xAB);
  std::copy(kPngHead.begin(), kPngHead.begin() + std::min(size, kPngHead.size()), bytes.begin());
  return bytes;
}

TEST(CaptureFileName, NanosecondsCutTo100AndZeroBefore1970) {
  // Digits below 100 ns are dropped, not rounded: a count ending in 789 becomes 700, and 99
  // becomes 0. Five seconds before the epoch would be a negative count and gives 0, so a minus
  // sign never gets into a name that is_capture_file_name would refuse.
  const struct {
    system_clock::time_point time;
    const char* expected;
  } cases[] = {
      {system_clock::time_point(nanoseconds(1'700'000'000'123'456'789)),
       "cap-1700000000123456700.png"},
      {system_clock::time_point(nanoseconds(99)), "cap-0.png"},
      {system_clock::time_point(nanoseconds(100)), "cap-100.png"},
      {system_clock::time_point(nanoseconds(0)), "cap-0.png"},
      {system_clock::time_point(-seconds(5)), "cap-0.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_file_name(kCapturePrefix, c.time), c.expected);
  EXPECT_EQ(capture_file_name(kAnnotatedPrefix, system_clock::time_point(nanoseconds(1234))),
            "annotated-1200.png");
}

TEST(CaptureFileName, NameTest) {
  for (const char* good : {"cap-0.png", "cap-1797174834783894100.png", "annotated-100.png"}) {
    EXPECT_TRUE(is_capture_file_name(good)) << good;
  }
  // Nearly all of these differ from a good name in a single point: no digits, letter case, a sign,
  // a space, a missing ending, or text before or after. The last one holds Arabic-Indic digits, so
  // only ASCII 0 to 9 may count as digits.
  for (const char* bad :
       {"cap-.png", "cap-12.PNG", "cap-1a.png", "tmp-12.png", "cap-12.png.tmp", "annotated-.png",
        "cap--1.png", "cap-12", "xcap-12.png", "cap-1 .png", "Cap-12.png", "cap-١٢.png"}) {
    EXPECT_FALSE(is_capture_file_name(bad)) << bad;
  }
}

TEST(CapturesDir, FailsWithTheReasonWhenItCannotBeMade) {
  CaptureContext t;
  // cache_dir holds either a path or an error, and the text of that error must reappear behind the
  // fixed prefix.
  t.ctx.cache_dir = fail("HOME is not set");
  auto dir = ensure_captures_dir(t.ctx);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "no app cache dir: HOME is not set");

  // A regular file in the middle of the path makes directory creation fail without any change of
  // permissions.
  write_bytes(t.root / "plain-file", {1});
  t.ctx.cache_dir = t.root / "plain-file" / "cache";
  dir = ensure_captures_dir(t.ctx);
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().starts_with("cannot create captures dir: ")) << dir.error();

  // Three levels are missing here, so the whole chain has to be made, with "captures" added at the
  // end.
  t.ctx.cache_dir = t.root / "deep" / "er" / "cache";
  dir = ensure_captures_dir(t.ctx);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, t.root / "deep" / "er" / "cache" / "captures");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_TRUE(ensure_captures_dir(t.ctx));  // an existing directory is fine
}

TEST(UploadPath, AcceptsOnlyPngCaptureFilesDirectlyInTheDirectory) {
  CaptureContext t;
  const fs::path dir = t.captures;
  write_bytes(dir / "cap-100.png", png_like(40));
  write_bytes(dir / "annotated-200.png", png_like(8));
  write_bytes(dir / "cap-12.PNG", png_like(40));
  write_bytes(dir / "cap-300.png", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0});
  write_bytes(dir / "cap-400.png", png_like(7));
  write_bytes(dir / "sub" / "cap-500.png", png_like(40));
  write_bytes(t.root / "cap-600.png", png_like(40));
  // A folder whose name fits the pattern shows that the name alone is not enough.
  fs::create_directories(dir / "cap-700.png");
  // The first link lies outside and leads to a capture, the second lies inside under a fitting
  // name and leads out. If either cannot be made, both cases are skipped.
  const bool links = make_link(dir / "cap-100.png", t.root / "link-to-capture.png") &&
                     make_link(t.root / "cap-600.png", dir / "cap-800.png");

  // Accepted paths come back in canonical form, so the expectation is canonical too; the temporary
  // directory may itself be reached through a link. fs::canonical needs an existing file, hence
  // its place after the writes.
  const fs::path canonical_good = fs::canonical(dir / "cap-100.png");
  // Location is judged after links and dots are resolved: "sub/../." ends up back in the directory
  // and passes, and so does the outside link to cap-100.png, while cap-800.png resolves to a file
  // outside and is refused.
  const struct {
    fs::path path;
    std::optional<fs::path> accepted_as;
  } cases[] = {
      {dir / "cap-100.png", canonical_good},
      {dir / "annotated-200.png", fs::canonical(dir / "annotated-200.png")},
      {dir / "sub" / ".." / "." / "cap-100.png", canonical_good},
      {t.root / "link-to-capture.png", canonical_good},
      {dir / "cap-12.PNG", std::nullopt},
      {dir / "cap-300.png", std::nullopt},  // a JPEG
      {dir / "cap-400.png", std::nullopt},  // shorter than the signature
      {dir / "sub" / "cap-500.png", std::nullopt},
      {t.root / "cap-600.png", std::nullopt},
      {dir / "cap-700.png", std::nullopt},  // a folder
      {dir / "cap-800.png", std::nullopt},  // a link out of the directory
      {dir / "cap-999.png", std::nullopt},  // does not exist
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Without links, link-to-capture.png would be missing though the table expects it accepted,
    // and cap-800.png would be refused merely for not existing, which proves nothing.
    if (!links &&
        (c.path.filename() == "link-to-capture.png" || c.path.filename() == "cap-800.png")) {
      continue;
    }
    const auto result = check_upload_path(t.ctx, c.path);
    if (c.accepted_as) {
      ASSERT_TRUE(result) << c.path << ": " << result.error();
      EXPECT_EQ(*result, *c.accepted_as);
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), "path is not a PixelNook capture") << c.path;
    }
  }
}

TEST(UploadPath, AFailingDirectoryGivesItsOwnMessage) {
  CaptureContext t;
  t.ctx.cache_dir = fail("no home");
  // cap-1.png was never written, yet the directory's error is reported: the directory is settled
  // before the path is judged.
  const auto result = check_upload_path(t.ctx, t.root / "cap-1.png");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no app cache dir: no home");
}

TEST(DiscardCapture, DeletesOnlyTheCaptureFileNamed) {
  CaptureContext t;
  write_bytes(t.captures / "cap-100.png", png_like(40));
  write_bytes(t.captures / "cap-101.png", png_like(40));
  // The result of make_link can be ignored here: with no link, cap-800.png does not exist and is
  // refused with the same message.
  write_bytes(t.root / "cap-600.png", png_like(40));
  (void)make_link(t.root / "cap-600.png", t.captures / "cap-800.png");

  const auto done = discard_capture(t.ctx, {path_text(t.captures / "cap-100.png")});
  ASSERT_TRUE(done) << done.error();
  // Success carries a JSON null, so `done` holds a value and that value is null.
  EXPECT_TRUE(done->is_null());
  EXPECT_FALSE(fs::exists(t.captures / "cap-100.png"));
  EXPECT_TRUE(fs::exists(t.captures / "cap-101.png"));

  // Nothing outside the directory can be reached, neither directly nor
  // through a link; a file already gone is not a capture either.
  for (const fs::path& path :
       {t.root / "cap-600.png", t.captures / "cap-800.png", t.captures / "cap-100.png"}) {
    const auto refused = discard_capture(t.ctx, {path_text(path)});
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "path is not a PixelNook capture");
  }
  EXPECT_TRUE(fs::exists(t.root / "cap-600.png"));
}

TEST(WriteAnnotatedImage, ChecksInOrderAndWritesTheBytesUnchanged) {
  // The oversized all-zero buffer fixes the order of the checks: it has no signature either, yet
  // must be called too large, so size is tested before signature. Empty input also lacks a
  // signature but has its own message. The limit is inclusive: exactly kMaxAnnotatedImageBytes is
  // written, one byte more is refused.
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* error;  // nullptr: written
  } cases[] = {
      {{}, "empty image payload"},
      {png_like(7), "image payload is not a PNG"},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46}, "image payload is not a PNG"},
      {png_like(kMaxAnnotatedImageBytes + 1), "image payload too large"},
      {std::vector<std::uint8_t>(kMaxAnnotatedImageBytes + 1, 0), "image payload too large"},
      {png_like(8), nullptr},
      {png_like(kMaxAnnotatedImageBytes), nullptr},
  };
  for (const auto& c : cases) {
    // A new context for each case keeps files of earlier cases out of the capture_files() check
    // below.
    CaptureContext t;
    // The fixed clock makes the name predictable: 1234567891 ns is cut to 1234567800.
    t.ctx.now = [] { return system_clock::time_point(nanoseconds(1'234'567'891)); };
    const auto answer = write_annotated_image(t.ctx, {c.bytes});
    if (c.error != nullptr) {
      ASSERT_FALSE(answer) << c.bytes.size();
      EXPECT_EQ(answer.error(), c.error);
      // A refusal must leave no file behind. The list is also empty when the directory was never
      // made.
      EXPECT_TRUE(t.capture_files().empty());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    const fs::path path = answer->get<std::string>();
    EXPECT_EQ(path, t.captures / "annotated-1234567800.png");
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(test::read_file(path), c.bytes);
  }
}

TEST(WriteAnnotatedImage, DirectoryFailureComesFirst) {
  CaptureContext t;
  t.ctx.cache_dir = fail("no home");
  // The payload is empty and would be refused by itself, so getting the directory's message shows
  // which check runs first.
  const auto answer = write_annotated_image(t.ctx, {{}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no app cache dir: no home");
}

TEST(CleanUp, RemovesCaptureFilesOnlyAndNeverFails) {
  CaptureContext t;
  const fs::path dir = t.captures;
  for (const char* name : {"cap-1.png", "annotated-22.png", "cap-1797174834783894100.png"}) {
    write_bytes(dir / name, png_like(20));
  }
  // These must survive: three names that do not fit, and one that fits but lies a level down,
  // because the clean-up does not descend into folders.
  for (const char* name : {"notes.txt", "cap-abc.png", "cap-12.PNG", "sub/cap-3.png"}) {
    write_bytes(dir / name, png_like(20));
  }
  fs::create_directories(dir / "cap-4.png");
  write_bytes(t.root / "outside.png", png_like(20));
  (void)make_link(t.root / "outside.png", dir / "cap-5.png");

  clean_up_captures(t.ctx);
  // Sorted by character value, so "cap-12.PNG" comes before "cap-4.png", which is the folder. The
  // link cap-5.png is absent whether it was removed or could not be made, so the list holds on
  // both kinds of system.
  EXPECT_EQ(t.capture_files(), (std::vector<std::string>{"cap-12.PNG", "cap-4.png", "cap-abc.png",
                                                         "notes.txt", "sub"}));
  EXPECT_TRUE(fs::exists(dir / "sub" / "cap-3.png"));
  EXPECT_TRUE(fs::exists(t.root / "outside.png"));  // only the link went

  // A directory that does not exist yet is made; one that cannot be is skipped.
  CaptureContext fresh;
  clean_up_captures(fresh.ctx);
  EXPECT_TRUE(fs::is_directory(fresh.captures));
  fresh.ctx.cache_dir = fail("no home");
  // There is nothing to compare; the test passes if this call returns without throwing.
  clean_up_captures(fresh.ctx);
}

}  // namespace
}  // namespace pn::capture
