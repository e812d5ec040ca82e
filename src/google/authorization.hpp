#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/loopback_server.hpp"

namespace pn {
struct Context;
}

namespace pn::google {

// What one sign-in asks Google for, and the titles of its result pages.
struct AuthorizationRequest {
  std::string scope;
  std::string extra_query;  // appended to the authorization address unchanged
  std::string success_title_key;
  std::string failure_title_key;
};

// The values that belong to one sign-in.
struct PkceValues {
  std::string state;           // 32 random bytes, base64url
  std::string code_verifier;   // 64 random bytes, base64url
  std::string code_challenge;  // base64url of SHA-256 of the verifier
};

// Draws the values from the secure random source, or fails with
// "no secure randomness: {reason}".
[[nodiscard]] Result<PkceValues> draw_pkce_values(const Context& ctx);

// Google's consent address for this sign-in.
std::string authorization_url(std::string_view auth_uri, std::string_view client_id,
                              std::string_view redirect_uri, const AuthorizationRequest& request,
                              const PkceValues& values);

// How the listener treats one request while it waits for the redirect: the
// answer to give, and, when the request ends the wait, the code or the error.
struct RedirectJudgement {
  enum class Answer { NotFound, SuccessPage, FailurePage };
  Answer answer = Answer::NotFound;
  std::optional<Result<std::string>> outcome;
};
RedirectJudgement judge_redirect(const net::LoopbackRequest& request, std::string_view state);

// The page the browser shows after the redirect, in the language in use.
std::string result_page(const Context& ctx, bool success, std::string_view title_key);

// Runs Google's installed-application sign-in with PKCE on a loopback
// listener: opens the browser, waits up to the sign-in deadline for the
// redirect, and exchanges the code. Answers the token endpoint's JSON.
[[nodiscard]] Result<Json> run_google_authorization(Context& ctx,
                                                    const AuthorizationRequest& request);

}  // namespace pn::google
