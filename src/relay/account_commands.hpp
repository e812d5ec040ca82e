#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

// The hosting-service account: sign-in by e-mail code or Google, the account
// summary, sign-out and deletion. Sign-in requests go out with a guest token
// (passing the security check first on a new installation); everything else
// uses the session saved in "account.json" for the current service address.
namespace pn::relay {

struct RequestLoginCodeArgs {
  std::string email;
};

struct VerifyLoginCodeArgs {
  std::string email;
  std::string code;
};

// Asks the service to mail a sign-in code, in the interface's language.
Result<Json> request_login_code(Context& ctx, const RequestLoginCodeArgs& args);

// Exchanges address and code for a session and saves it.
Result<Json> verify_login_code(Context& ctx, const VerifyLoginCodeArgs& args);

// Signs in with a Google account through the browser; only Google's ID token
// is used, and no Google token is stored. Any failure on Google's side is
// "google_sign_in_failed".
Result<Json> sign_in_with_google(Context& ctx);

// The account's summary, or null when signed out. A session the service no
// longer knows is forgotten and gives null.
Result<Json> get_account(Context& ctx);

// The signed-in address, or null; asks nothing of the service.
Result<Json> get_pixelnook_email(Context& ctx);

// Ends the session at the service when it can and forgets it here in any case.
// Never fails.
Result<Json> sign_out(Context& ctx);

// Deletes the account with its links at the service, then forgets the session.
Result<Json> delete_account(Context& ctx);

}  // namespace pn::relay
