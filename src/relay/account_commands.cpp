/*
 * Carries out the account commands against the hosting service and turns their outcomes into JSON.
 * Sign-in requests pass through send_as_guest, and the step that completes a sign-in goes on
 * through sign_in_as_guest, which saves the new session. The other commands start from that saved
 * session. Each command reads the service address once and uses it for both the session lookup and
 * the request, so a token goes only to the address it was saved for, even if the configuration
 * changes meanwhile.
 */
#include "relay/account_commands.hpp"

#include "app/context.hpp"
#include "google/authorization.hpp"
#include "i18n/text_lookup.hpp"
#include "relay/base_url.hpp"
#include "relay/guest_token.hpp"
#include "relay/relay_bodies.hpp"
#include "relay/relay_send.hpp"
#include "relay/saved_access.hpp"

namespace pn::relay {

namespace {

constexpr const char* kGoogleSignInFailed = "google_sign_in_failed";

// A sign-in step: POST of a JSON body with a guest token, renewed once when
// the service refuses it. Answers the body of the service's answer.
Result<std::string> send_as_guest(Context& ctx, const std::string& base_url, const char* path,
                                  const Json& body) {
  // The lambda can run twice, the second time with a renewed token, so it builds the request from
  // the token it is handed and leaves the body unchanged.
  return with_guest_token<std::string>(ctx, base_url, [&](const std::string& token) {
    return relay_send(ctx, base_url,
                      {"POST", path, token, to_compact_text(body), "application/json"});
  });
}

// The last sign-in step: its answer must be a session, which is then saved
// for `base_url`.
Result<Json> sign_in_as_guest(Context& ctx, const std::string& base_url, const char* path,
                              const Json& body) {
  auto answer = send_as_guest(ctx, base_url, path, body);
  if (!answer) return fail(answer.error());
  auto session = parse_new_session(*answer);
  if (!session) return fail(session.error());
  // A failed save is an error, so null is answered only once the session is stored and the other
  // commands can find it.
  if (auto saved = write_session(ctx, {base_url, session->session_token, session->email}); !saved) {
    return fail(saved.error());
  }
  return Json(nullptr);
}

Json account_json(const AccountStatus& status) {
  Json value = Json::object();
  value["email"] = status.email;
  value["plan"] = status.plan;
  value["captures_today"] = status.captures_today;
  value["daily_captures"] = status.daily_captures;
  value["slots_used"] = status.slots_used;
  value["slots"] = status.slots;
  return value;
}

}  // namespace

Result<Json> request_login_code(Context& ctx, const RequestLoginCodeArgs& args) {
  Json body = Json::object();
  body["email"] = args.email;
  body["language"] = i18n::language_in_use(ctx);
  auto sent = send_as_guest(ctx, relay_base_url(ctx), "/v1/login/code", body);
  if (!sent) return fail(sent.error());
  return Json(nullptr);
}

Result<Json> verify_login_code(Context& ctx, const VerifyLoginCodeArgs& args) {
  Json body = Json::object();
  body["email"] = args.email;
  body["code"] = args.code;
  return sign_in_as_guest(ctx, relay_base_url(ctx), "/v1/login/verify", body);
}

Result<Json> sign_in_with_google(Context& ctx) {
  // The "openid" scope is what makes Google include an ID token in its answer, and "email" puts
  // the address into it.
  auto answer = google::run_google_authorization(
      ctx, {"openid email", "", "oauth.signed_in.title", "oauth.not_signed_in.title"});
  if (!answer) {
    // The detail goes to the log only; the caller gets one fixed code. Errors from the hosting
    // service further down keep their own text.
    ctx.log.pixelnook("Google sign-in for the hosting service failed: " + answer.error());
    return fail(kGoogleSignInFailed);
  }
  // An answer that is no object is treated as one without the field, so a single comparison with
  // end() covers both.
  const auto id_token = answer->is_object() ? answer->find("id_token") : answer->end();
  if (id_token == answer->end() || !id_token->is_string()) {
    ctx.log.pixelnook("Google sign-in for the hosting service failed: no ID token in the answer");
    return fail(kGoogleSignInFailed);
  }
  Json body = Json::object();
  body["id_token"] = id_token->get<std::string>();
  return sign_in_as_guest(ctx, relay_base_url(ctx), "/v1/login/google", body);
}

Result<Json> get_account(Context& ctx) {
  const std::string base_url = relay_base_url(ctx);
  const auto session = read_session(ctx, base_url);
  if (!session) return Json(nullptr);
  auto answer = relay_send(ctx, base_url, {"GET", "/v1/me", session->token, std::nullopt, ""});
  if (!answer) {
    // Only a refused session counts as signed out. Any other error, such as a failed connection,
    // is passed on and leaves the session saved.
    if (answer.error() != "relay_session_required") return fail(answer.error());
    forget_refused_session(ctx, base_url, session->token);
    return Json(nullptr);
  }
  auto status = parse_account_status(*answer);
  if (!status) return fail(status.error());
  return account_json(*status);
}

Result<Json> get_pixelnook_email(Context& ctx) {
  // Answers from the saved session alone, so the address can still appear after the service has
  // ended that session.
  const auto session = read_session(ctx, relay_base_url(ctx));
  if (!session) return Json(nullptr);
  return Json(session->email);
}

Result<Json> sign_out(Context& ctx) {
  const std::string base_url = relay_base_url(ctx);
  if (const auto session = read_session(ctx, base_url)) {
    // The local session goes whatever the service says, even when it cannot
    // be reached: the user asked to be signed out here.
    (void)relay_send(ctx, base_url, {"POST", "/v1/logout", session->token, std::nullopt, ""});
  }
  // Outside the condition on purpose: it runs even when no session was found for the current
  // address.
  forget_session(ctx);
  return Json(nullptr);
}

Result<Json> delete_account(Context& ctx) {
  const std::string base_url = relay_base_url(ctx);
  const auto session = read_session(ctx, base_url);
  // An error here, where get_account gives null, because null from this command means that the
  // account was deleted.
  if (!session) return fail("relay_session_required");
  auto answer = relay_send(ctx, base_url, {"DELETE", "/v1/me", session->token, std::nullopt, ""});
  // After any failure but a refused session the session stays saved, so the deletion can be tried
  // again.
  if (!answer) {
    if (answer.error() == "relay_session_required") {
      forget_refused_session(ctx, base_url, session->token);
    }
    return fail(answer.error());
  }
  forget_session(ctx);
  return Json(nullptr);
}

}  // namespace pn::relay
