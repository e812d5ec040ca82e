#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/result.hpp"

namespace pn::sharing {

// A capture on the hosting service: where it went and how to take it back.
struct HostingUpload {
  std::string base_url;
  std::string id;
  std::string delete_token;
  // The public link, taken off the clipboard once the capture is deleted.
  std::string link;
  bool operator==(const HostingUpload&) const = default;
};

// A file in the user's Google Drive.
struct DriveUpload {
  std::string file_id;
  // The public link, as above.
  std::string link;
  bool operator==(const DriveUpload&) const = default;
};

// The most recent successful upload, for the toast's Delete button.
using LastUpload = std::variant<HostingUpload, DriveUpload>;

// The one slot that holds the last upload, in memory only. The lock is held
// just to read or replace the slot, never across a request. The slot becomes
// unusable when a change to it was interrupted half-way; taking from it then
// fails with "upload state poisoned".
class UploadState {
 public:
  // Replaces whatever the slot held; an earlier upload can no longer be
  // deleted this way.
  [[nodiscard]] Result<void> replace(LastUpload upload);

  // Empties the slot and answers what it held.
  [[nodiscard]] Result<std::optional<LastUpload>> take();

  // Puts a record back after a failed delete, unless a newer upload has
  // filled the slot meanwhile.
  void restore(LastUpload upload);

  // What the slot holds now, for tests and diagnostics.
  [[nodiscard]] Result<std::optional<LastUpload>> peek() const;

  // Marks the slot unusable, as an interrupted change would.
  void poison();

 private:
  mutable std::mutex m_mutex;
  std::optional<LastUpload> m_upload;
  bool m_poisoned = false;
};

}  // namespace pn::sharing
