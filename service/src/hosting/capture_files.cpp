/*
 * Keeps each capture as one file in a subfolder of the root, with the folder tree as the only
 * index. Writing, reading and removing all find the file through the same path rule, while the two
 * walks go over the whole tree and tell captures from leftovers by extension. Failures come back
 * as results that carry the path or the system's message.
 */
#include "hosting/capture_files.hpp"

#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/atomic_write.hpp"
#include "hosting/private_folders.hpp"

namespace pn::hosting {

// The identifier "abcd" lies at "<root>/ab/abcd.png"; changing this rule would lose sight of files
// already stored.
std::filesystem::path CaptureFiles::path_of(std::string_view id) const {
  return m_root / std::string(id.substr(0, 2)) / (std::string(id) + ".png");
}

Result<void> CaptureFiles::write(std::string_view id, std::string_view bytes) {
  const auto path = path_of(id);
  if (auto made = make_private_folders(path.parent_path()); !made) return fail(made.error());
  // The service alone reads the files; everyone else reaches a capture
  // through its link.
  return atomic_write(path, bytes, platform::FileAccess::OwnerOnly);
}

Result<std::string> CaptureFiles::read(std::string_view id) {
  const auto path = path_of(id);
  // Opened at the end, so that the position is the file's size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return fail("cannot open " + path.string());
  // One read of the whole file: links are fetched far more often than made.
  const auto size = in.tellg();
  // A failed tellg gives -1, which must be caught before the cast turns it into a huge size.
  if (size < 0) return fail("cannot read " + path.string());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return fail("cannot read " + path.string());
  }
  return bytes;
}

Result<void> CaptureFiles::remove(std::string_view id) {
  const auto path = path_of(id);
  std::error_code error;
  // A missing file yields false without setting the error, so removing twice succeeds.
  std::filesystem::remove(path, error);
  if (error) return fail("cannot remove " + path.string() + ": " + error.message());
  return {};
}

Result<void> CaptureFiles::for_each(
    const std::function<void(const std::string& id, std::int64_t written_at)>& visit) {
  std::error_code error;
  // A root that does not exist yet ends the loop at once and counts as no captures.
  for (std::filesystem::recursive_directory_iterator it(m_root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".png") {
      std::error_code time_error;
      const auto written = std::filesystem::last_write_time(it->path(), time_error);
      // The file clock may have another epoch than Unix time, hence to_sys. A file whose time
      // cannot be read is still visited, with time 0.
      const auto seconds =
          time_error
              ? std::int64_t{0}
              : std::chrono::duration_cast<std::chrono::seconds>(
                    std::filesystem::file_time_type::clock::to_sys(written).time_since_epoch())
                    .count();
      visit(it->path().stem().string(), seconds);
    }
  }
  return {};
}

// Nothing here tells an abandoned temporary file from one still being written, so call it while no
// write is running.
std::size_t CaptureFiles::remove_unfinished() {
  std::vector<std::filesystem::path> unfinished;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(m_root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) &&
        it->path().extension() == temporary_path_for(it->path()).extension()) {
      unfinished.push_back(it->path());
    }
  }
  std::size_t removed = 0;
  // Removal waits until the walk is over, so the tree does not change under the iterator; only
  // files really removed are counted.
  for (const auto& path : unfinished) {
    if (std::filesystem::remove(path, error)) ++removed;
  }
  return removed;
}

}  // namespace pn::hosting
