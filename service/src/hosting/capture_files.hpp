#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

// The bytes of captures on local disk: "<root>/<first two characters of the
// identifier>/<identifier>.png", so that no single folder grows too large.
namespace pn::hosting {

class CaptureFiles {
 public:
  explicit CaptureFiles(std::filesystem::path root) : m_root(std::move(root)) {}

  std::filesystem::path path_of(std::string_view id) const;

  // Writes the capture through the atomic write, so a reader never sees half a file.
  [[nodiscard]] Result<void> write(std::string_view id, std::string_view bytes) const;
  [[nodiscard]] Result<std::string> read(std::string_view id) const;
  // Removing a file that is already gone is not an error.
  [[nodiscard]] Result<void> remove(std::string_view id) const;

  // Calls `visit` with the identifier of every capture file on disk.
  void for_each(const std::function<void(const std::string& id)>& visit) const;

  // Removes the temporary files of writes that never finished (the process
  // ended between writing and renaming); answers how many went.
  std::size_t remove_unfinished() const;

 private:
  std::filesystem::path m_root;
};

}  // namespace pn::hosting
