#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::google {

// Connects a Google account for Drive storage through the browser and stores
// its tokens. Answers the account's e-mail address, or "connected" when it
// cannot be looked up after a successful sign-in. A copy built without a
// Google client fails with "drive_unavailable" before anything starts.
Result<Json> authenticate(Context& ctx);

// Whether a Google account is connected.
Result<Json> is_authenticated(Context& ctx);

// Whether this copy can use Google Drive at all: false when it was built
// without a Google client and none is named at run time.
Result<Json> is_drive_available(Context& ctx);

// The connected account's e-mail address, or null when there is none or any
// step fails.
Result<Json> get_account_email(Context& ctx);

// Forgets the account: the token file goes and the cached Drive folder is
// cleared. Nothing is sent to Google. Never fails.
Result<Json> disconnect(Context& ctx);

}  // namespace pn::google
