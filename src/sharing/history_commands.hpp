#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

// The link history of the configured host, read from the host every time:
// Google Drive's "PixelNook" folder or the hosting service's captures of the
// signed-in user or guest. Nothing of it is kept locally.
namespace pn::sharing {

// `HistoryList`: {"entries": [HistoryEntry…], "max_kept": number or null}.
// While signed in to the hosting service, the links that the saved guest
// token still holds there (made before signing in, and not taken into the
// account) follow as "guest_entries", in the same form; the key is left out
// when there are none.
Result<Json> get_history(Context& ctx);

struct SetCaptureKeptArgs {
  std::string id;
  bool kept = false;
};

// Keeps a link (Drive: the clean-up leaves it; service: pinned) or lets it go.
Result<Json> set_capture_kept(Context& ctx, const SetCaptureKeptArgs& args);

struct DeleteCaptureArgs {
  std::string id;
};

// Deletes a link on the host at once, for good.
Result<Json> delete_capture(Context& ctx, const DeleteCaptureArgs& args);

// Deletes a link of "guest_entries" (see get_history) with the guest token.
Result<Json> delete_guest_capture(Context& ctx, const DeleteCaptureArgs& args);

}  // namespace pn::sharing
