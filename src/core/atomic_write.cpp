/*
 * Writes the new bytes to a sibling file and then swaps it in; a failed write returns before the
 * target is touched.
 */
#include "core/atomic_write.hpp"

#include <system_error>

namespace pn {

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  auto temp = target;
  // Targets that differ only in extension share this name, so they must not be written at the same
  // time.
  temp.replace_extension("tmp");
  return temp;
}

Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                          platform::FileAccess access) {
  const auto temp = temporary_path_for(target);
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);

  if (auto written = platform::write_file_synced(temp, bytes, access); !written) {
    return written;
  }
  return platform::replace_file(temp, target);
}

}  // namespace pn
