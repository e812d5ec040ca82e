#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

// Where the bytes of captures lie, by identifier: a local folder for one
// process (capture_files.hpp), or an S3-compatible object store shared by any
// number of instances (s3_blobs.hpp). A capture is written whole before its
// row is made, so a reader that finds the row finds the bytes.
namespace pn::hosting {

class BlobStore {
 public:
  virtual ~BlobStore() = default;

  // Writes the capture so that no reader ever sees part of it.
  [[nodiscard]] virtual Result<void> write(std::string_view id, std::string_view bytes) = 0;
  [[nodiscard]] virtual Result<std::string> read(std::string_view id) = 0;
  // Removing a capture that is already gone is not an error.
  [[nodiscard]] virtual Result<void> remove(std::string_view id) = 0;

  // Calls `visit` with the identifier of every stored capture and the time
  // (Unix seconds) it was written.
  [[nodiscard]] virtual Result<void> for_each(
      const std::function<void(const std::string& id, std::int64_t written_at)>& visit) = 0;

  // Removes what writes that never finished left behind; answers how many
  // went.
  virtual std::size_t remove_unfinished() = 0;

  // Whether other processes write here too: then a capture without its row
  // may be an upload under way elsewhere, not a leftover.
  virtual bool shared() const = 0;
};

}  // namespace pn::hosting
