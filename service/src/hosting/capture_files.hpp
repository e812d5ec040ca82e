#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "hosting/blob_store.hpp"

// The bytes of captures on local disk: "<root>/<first two characters of the
// identifier>/<identifier>.png", so that no single folder grows too large.
namespace pn::hosting {

class CaptureFiles final : public BlobStore {
 public:
  explicit CaptureFiles(std::filesystem::path root) : m_root(std::move(root)) {}

  std::filesystem::path path_of(std::string_view id) const;

  // Writes the capture through the atomic write, so a reader never sees half a file.
  [[nodiscard]] Result<void> write(std::string_view id, std::string_view bytes) override;
  [[nodiscard]] Result<std::string> read(std::string_view id) override;
  // Removing a file that is already gone is not an error.
  [[nodiscard]] Result<void> remove(std::string_view id) override;

  // Every capture file on disk, with its modification time.
  [[nodiscard]] Result<void> for_each(
      const std::function<void(const std::string& id, std::int64_t written_at)>& visit) override;

  // Removes the temporary files of writes that never finished (the process
  // ended between writing and renaming); answers how many went.
  std::size_t remove_unfinished() override;

  bool shared() const override { return false; }

 private:
  std::filesystem::path m_root;
};

}  // namespace pn::hosting
