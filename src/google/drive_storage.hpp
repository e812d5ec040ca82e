#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::google {

// The application's folder in Drive: the cached `folder_id` while Drive still
// has it untrashed, else a "PixelNook" folder found or made, whose identifier
// is then stored in the configuration.
[[nodiscard]] Result<std::string> ensure_drive_folder(Context& ctx, std::string_view access_token);

struct DriveUploaded {
  std::string id;
  std::string link;
};

// Uploads a capture file into the folder and shares it with anyone who has
// the link. A file whose sharing fails stays in Drive, private.
[[nodiscard]] Result<DriveUploaded> drive_upload(Context& ctx, const std::filesystem::path& path);

// One capture of the folder, for the link history.
struct DriveHistoryEntry {
  std::string id;
  std::string url;
  std::optional<std::string> thumbnail;
  std::string created_at;  // as Drive sent it
  bool kept = false;
  std::optional<std::string> expires_at;  // RFC 3339 in UTC, when the clean-up will remove it
  bool operator==(const DriveHistoryEntry&) const = default;
};

// The 100 newest captures of the folder, newest first.
[[nodiscard]] Result<std::vector<DriveHistoryEntry>> drive_history(Context& ctx);

// Marks a capture as kept (the clean-up leaves it) or not.
[[nodiscard]] Result<void> drive_set_kept(Context& ctx, std::string_view id, bool kept);

// Deletes a capture for good (not to the trash).
[[nodiscard]] Result<void> drive_delete(Context& ctx, std::string_view id);

// Removes the captures older than the retention time that are not kept, when
// automatic removal is on. Answers how many went.
[[nodiscard]] Result<std::uint64_t> drive_cleanup(Context& ctx);

}  // namespace pn::google
