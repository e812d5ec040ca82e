#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::google {

// Connects a Google account for Drive storage through the browser and stores
// its tokens. Answers the account's e-mail address, or "connected" when it
// cannot be looked up after a successful sign-in.
Result<Json> authenticate(Context& ctx);

// Whether a Google account is connected.
Result<Json> is_authenticated(Context& ctx);

// The connected account's e-mail address, or null when there is none or any
// step fails.
Result<Json> get_account_email(Context& ctx);

// Forgets the account: the token file goes and the cached Drive folder is
// cleared. Nothing is sent to Google. Never fails.
Result<Json> disconnect(Context& ctx);

}  // namespace pn::google
