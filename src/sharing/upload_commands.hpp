#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::sharing {

struct UploadScreenshotArgs {
  std::string image_path;
};

// Sends a capture file to the configured host and answers its public link.
// Only after a success is the capture file deleted and the upload remembered
// for `delete_last_upload`; after a failure nothing changes.
Result<Json> upload_screenshot(Context& ctx, const UploadScreenshotArgs& args);

// Deletes the capture behind the most recent link. After a failure the record
// is kept (unless a newer upload replaced it) so that the user can try again.
Result<Json> delete_last_upload(Context& ctx);

}  // namespace pn::sharing
