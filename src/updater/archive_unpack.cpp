/*
 * Streams a release archive through libarchive, one entry at a time, and writes it out below a
 * single folder. Each header must pass the count, kind, stated size and name checks before
 * anything is created on disk for that entry. A folder is then made directly, while a file goes
 * through write_file, which adds to the byte total that unpack_release keeps across entries. The
 * first failure ends the work and leaves earlier entries in place.
 */
#include "updater/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.hpp"

namespace pn::updater {

namespace fs = std::filesystem;

namespace {

// Frees the reader on every return path; archive_read_free also closes an archive that is still
// open.
struct ArchiveClose {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ArchiveClose>;

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

Result<void> damaged(archive* reader) {
  // libarchive answers null when it has recorded no message, hence the fallback text.
  const char* why = archive_error_string(reader);
  return fail(std::string("the update package is damaged: ") +
              (why != nullptr ? why : "it cannot be read"));
}

// The entry's place within the version folder ("" for the folder itself), or
// nothing when its name leads anywhere else.
std::optional<fs::path> place_in_folder(std::string_view name, std::string_view version) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    // Refused even where the name would resolve inside the folder, as in "1.2.0/a/../b".
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  // The first part is compared whole. For version "1.2.0", "./1.2.0//bin/app" gives "bin/app" and
  // "1.2.0/" gives the empty path, but "1.2.0-beta/app" gives nothing.
  if (parts.empty() || parts.front() != version) return std::nullopt;
  fs::path place;
  for (std::size_t i = 1; i < parts.size(); ++i) place /= std::string(parts[i]);
  return place;
}

// What an entry of a kind that is never unpacked is called in the error.
std::string kind_name(archive_entry* entry) {
  // Tested before the type, because a hard link entry may carry no file type or that of a regular
  // file, and the switch could not name it.
  if (archive_entry_hardlink(entry) != nullptr) return "a hard link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFLNK:
      return "a symbolic link";
    case AE_IFCHR:
      return "a character device";
    case AE_IFBLK:
      return "a block device";
    case AE_IFIFO:
      return "a named pipe";
    case AE_IFSOCK:
      return "a socket";
    default:
      return "an entry of an unknown kind";
  }
}

// Copies the entry's data into a new file, counting it against what the
// package may unpack to: the size a header states is not trusted.
Result<void> write_file(archive* reader, const fs::path& path, bool executable,
                        std::uint64_t& unpacked, const UpdateLimits& limits) {
  auto file = platform::create_new_file(
      path, executable ? platform::FileAccess::Program : platform::FileAccess::Shared);
  if (!file) return fail(file.error());
  std::string piece(64 * 1024, '\0');
  while (true) {
    const la_ssize_t got = archive_read_data(reader, piece.data(), piece.size());
    if (got < 0) return damaged(reader);
    if (got == 0) break;
    const auto size = static_cast<std::uint64_t>(got);
    // The total never exceeds the limit, so this subtraction cannot wrap, whereas adding first
    // could overflow. With a limit of 100 and 90 already unpacked, a piece of 10 passes and one of
    // 11 is refused before it is written.
    if (size > limits.unpacked_bytes - unpacked) {
      return fail("the update package unpacks to more than " + size_text(limits.unpacked_bytes));
    }
    unpacked += size;
    if (auto written = file->write(std::string_view(piece.data(), size)); !written) return written;
  }
  return file->finish();
}

}  // namespace

Result<void> unpack_release(const fs::path& archive_path, std::string_view version,
                            const fs::path& into, const UpdateLimits& limits) {
  Reader reader(archive_read_new());
  if (!reader) return fail("cannot read the update package: out of memory");
  // Filter and format must be registered before the archive is opened, since libarchive chooses
  // only among those it has been given.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail("the update package is not a valid archive");
  }
  const std::string folder(version);
  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // libarchive's codes fall as severity rises, so a mere warning still yields a usable entry,
    // while failed and fatal results stop here.
    if (status < ARCHIVE_WARN) {
      return entries == 0 ? fail("the update package is not a valid archive")
                          : damaged(reader.get());
    }
    // Folders count as well as files, and an archive with exactly the permitted number still
    // passes.
    if (++entries > limits.unpacked_entries) {
      return fail("the update package holds more than " + std::to_string(limits.unpacked_entries) +
                  " entries");
    }
    const char* raw_name = archive_entry_pathname(entry);
    // A missing name becomes the empty string, which place_in_folder refuses.
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto type = archive_entry_filetype(entry);
    const bool directory = type == AE_IFDIR;
    if (archive_entry_hardlink(entry) != nullptr || (!directory && type != AE_IFREG)) {
      return fail("the update package holds " + kind_name(entry) + " (" + in_quotes(name) + ")");
    }
    // Refuses an oversized entry before its file is created. A negative size is raised to 0 first,
    // as the cast would turn it into a huge number. write_file still counts the real bytes.
    if (archive_entry_size_is_set(entry) != 0 &&
        static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) >
            limits.unpacked_bytes - unpacked) {
      return fail("the update package unpacks to more than " + size_text(limits.unpacked_bytes));
    }
    const auto place = place_in_folder(name, folder);
    if (!place) {
      return fail("the update package holds " + in_quotes(name) +
                  ", which lies outside its folder " + folder);
    }
    if (!directory && place->empty()) {
      return fail("the update package holds a file " + in_quotes(name) +
                  " in place of its folder " + folder);
    }
    // Appending an empty path would leave a trailing separator, so the version folder itself is
    // built separately.
    const fs::path target = place->empty() ? into / folder : into / folder / *place;
    std::error_code error;
    // A file may come before its folder's own entry, or without one, so its parents are made here;
    // folders that already exist are no error.
    fs::create_directories(directory ? target : target.parent_path(), error);
    if (error) return fail("cannot unpack " + in_quotes(name) + ": " + error.message());
    if (directory) continue;
    // One execute bit for owner, group or others is enough: 0744 counts as a program, 0644 does
    // not.
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    if (auto written = write_file(reader.get(), target, executable, unpacked, limits); !written) {
      return fail("cannot unpack " + in_quotes(name) + ": " + written.error());
    }
  }
  return {};
}

}  // namespace pn::updater
