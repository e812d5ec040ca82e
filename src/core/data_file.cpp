/*
 * Writes JSON into the data directory through atomic_write and reads whole files back, with the
 * error text or without it.
 */
#include "core/data_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/atomic_write.hpp"

namespace pn {

Result<void> write_data_json(const std::filesystem::path& data_dir,
                             const std::filesystem::path& file, const Json& value,
                             platform::FileAccess access) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return fail(error.message());
  // The replace handler substitutes invalid UTF-8 in strings, where the default one would throw.
  return atomic_write(file, value.dump(2, ' ', false, Json::error_handler_t::replace), access);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  // Streams give no reason for a failure, so it is taken from errno. Clearing it first keeps an
  // older error from being reported, and EIO serves when nothing was set.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::generic_category().message(errno != 0 ? errno : EIO));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::generic_category().message(errno != 0 ? errno : EIO));
  return bytes;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace pn
