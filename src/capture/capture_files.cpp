/*
 * Looks after the captures directory: names new files, writes them, checks paths handed in from
 * outside and clears old captures away. The file name ties these together, because
 * capture_file_name builds the prefix, digits and ".png" that is_capture_file_name later demands.
 * Both the path check and the clean-up rely on that test, so a change to the name format has to be
 * made on both sides. Naming, checking and cleaning each make sure of the directory first, while
 * write_capture_file expects its path to be ready.
 */
#include "capture/capture_files.hpp"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

#include "app/context.hpp"
#include "core/utf8.hpp"

namespace pn::capture {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotACapture = "path is not a PixelNook capture";

bool passes_for_prefix(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kExtension = ".png";
  // The extra 1 demands at least one digit and keeps the length computed below from wrapping. With
  // the prefix "cap-" the shortest name that passes has 4 + 1 + 4 = 9 characters, as in cap-7.png.
  if (name.size() < prefix.size() + kExtension.size() + 1) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kExtension)) return false;
  const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - kExtension.size());
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The file name as UTF-8 when it is valid Unicode.
std::optional<std::string> unicode_name(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  std::string text(reinterpret_cast<const char*>(name.data()), name.size());
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::string system_error_text(int error, const fs::path& path) {
  // A stream can fail without errno being set; the message then names the path instead of a system
  // error.
  if (error == 0) return "cannot write " + path_text(path);
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

Result<fs::path> captures_dir(const Context& ctx) {
  if (!ctx.cache_dir) return fail("no app cache dir: " + ctx.cache_dir.error());
  return *ctx.cache_dir / "captures";
}

// A directory that already exists is no error, so this can be called before every use.
Result<fs::path> ensure_captures_dir(const Context& ctx) {
  auto dir = captures_dir(ctx);
  if (!dir) return dir;
  std::error_code error;
  fs::create_directories(*dir, error);
  if (error) return fail("cannot create captures dir: " + error.message());
  // create_directories is content when something else already has the name.
  if (!fs::is_directory(*dir, error)) {
    return fail("cannot create captures dir: " +
                std::make_error_code(std::errc::not_a_directory).message());
  }
  return dir;
}

bool is_capture_file_name(std::string_view name) {
  return passes_for_prefix(name, kCapturePrefix) || passes_for_prefix(name, kAnnotatedPrefix);
}

Result<fs::path> check_upload_path(const Context& ctx, const fs::path& path) {
  auto dir = ensure_captures_dir(ctx);
  if (!dir) return dir;
  std::error_code error;
  // Both paths are resolved through links and ".." before they are compared, so the comparison is
  // between real locations. Resolving fails for a file that does not exist, which gives the same
  // answer as a foreign file.
  const fs::path canonical_dir = fs::canonical(*dir, error);
  if (error) return fail(std::string(kNotACapture));
  const fs::path canonical = fs::canonical(path, error);
  if (error) return fail(std::string(kNotACapture));

  // The parent must be the captures directory itself; a file in a subfolder of it is refused.
  if (!canonical.has_parent_path() || canonical.parent_path() != canonical_dir) {
    return fail(std::string(kNotACapture));
  }
  const auto name = unicode_name(canonical);
  if (!canonical.has_filename() || !name || !is_capture_file_name(*name)) {
    return fail(std::string(kNotACapture));
  }
  if (!fs::is_regular_file(canonical, error)) return fail(std::string(kNotACapture));

  std::ifstream in(canonical, std::ios::binary);
  std::array<char, kPngSignature.size()> head{};
  // The read fails when the file is shorter than the signature, so empty and cut-off files end
  // here.
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) {
    return fail(std::string(kNotACapture));
  }
  for (std::size_t i = 0; i < head.size(); ++i) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise compare as a
    // negative number.
    if (static_cast<std::uint8_t>(head[i]) != kPngSignature[i]) {
      return fail(std::string(kNotACapture));
    }
  }
  return canonical;
}

std::string capture_file_name(std::string_view prefix, std::chrono::system_clock::time_point time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // Time is cut down to steps of 100 ns, so 1,234,567 ns becomes 12,345 ticks and the name holds
  // 1234500. A time at or before the epoch gives 0, because a minus sign would make the name fail
  // is_capture_file_name.
  const auto ticks = std::chrono::floor<Ticks>(time.time_since_epoch()).count();
  const std::int64_t nanoseconds = ticks > 0 ? ticks * 100 : 0;
  return std::string(prefix) + std::to_string(nanoseconds) + ".png";
}

Result<fs::path> new_capture_file_path(const Context& ctx, std::string_view prefix) {
  auto dir = ensure_captures_dir(ctx);
  if (!dir) return dir;
  // Only the path is made up here; the file appears when write_capture_file opens it.
  return *dir / capture_file_name(prefix, ctx.now());
}

Result<void> write_capture_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // Cleared so that an error left over from an earlier call is not reported as the reason for this
  // one.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(system_error_text(errno, path));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk may show only now. The test below
  // therefore comes after it, and covers the write as well.
  out.close();
  if (!out) {
    // Saved before the removal, which may change errno.
    const int error = errno;
    std::error_code ignored;
    // A partly written file must not stay behind under a valid capture name.
    fs::remove(path, ignored);
    return fail(system_error_text(error, path));
  }
  return {};
}

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Works as far as it can and reports nothing: a file that cannot be deleted is passed over and the
// rest are still tried.
void clean_up_captures(const Context& ctx) {
  const auto dir = ensure_captures_dir(ctx);
  if (!dir) return;
  std::error_code error;
  fs::directory_iterator it(*dir, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    // A folder that happens to carry a capture file's name is not one; a link
    // with such a name goes, but never what it points to.
    std::error_code status_error;
    const auto type = it->symlink_status(status_error).type();
    if (status_error || type == fs::file_type::directory) continue;
    const auto name = unicode_name(it->path());
    if (!name || !is_capture_file_name(*name)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace pn::capture
