/*
 * Runs one browser sign-in with Google, from the random values to the token answer. A loopback
 * listener is started first because its port is part of the redirect address; then the state is
 * drawn and published, and the browser is opened. The listener's thread judges each request and
 * passes the code or the error through a shared one-shot, while the calling thread waits on it
 * with a deadline. After the listener is stopped, the code is exchanged together with the verifier
 * that matches the challenge sent earlier.
 */
#include "google/authorization.hpp"

#include <memory>
#include <mutex>

#include "app/context.hpp"
#include "core/base64url.hpp"
#include "core/one_shot.hpp"
#include "core/sha256.hpp"
#include "google/client_secret.hpp"
#include "google/google_http.hpp"
#include "i18n/text_lookup.hpp"
#include "net/url.hpp"

namespace pn::google {

namespace {

constexpr std::size_t kStateBytes = 32;
// In base64url 64 bytes need 86 characters, which lies within the 43 to 128 that PKCE allows for a
// verifier.
constexpr std::size_t kVerifierBytes = 64;

// The style rules contain braces of their own, so a brace counts as a placeholder only when a
// whole name such as {title} follows.
constexpr std::string_view kPageTemplate =
    "<!DOCTYPE html>\n"
    "<html lang=\"{lang}\" dir=\"{dir}\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>PixelNook</title>\n"
    "<style>\n"
    "html,body{margin:0}\n"
    "body{min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#0f172a;color:#f1f5f9;"
    "font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,Ubuntu,sans-serif}\n"
    ".card{background:#1e293b;border:1px solid #334155;border-radius:16px;padding:48px 56px;"
    "text-align:center;max-width:420px}\n"
    "h1{color:{color};font-size:24px;margin:0 0 10px}\n"
    "p{color:#cbd5e1;font-size:15px;line-height:1.6;white-space:pre-line;margin:0}\n"
    "</style>\n"
    "</head>\n"
    "<body><div class=\"card\"><h1>{title}</h1><p>{body}</p></div>{script}</body>\n"
    "</html>\n";

// Replaces the placeholders in one pass, so that a text put in is never read
// again as a placeholder.
std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    if (text[at] == '{') {
      for (const auto& [name, value] : values) {
        // In "h1{color:{color};" the first brace starts "{color:", which matches no name and is
        // copied; the second starts "{color}" and is replaced.
        if (text.substr(at, name.size()) == name) {
          out += value;
          at += name.size();
          replaced = true;
          break;
        }
      }
    }
    // A brace that starts no known name is copied like other text, so each turn of the loop moves
    // forward.
    if (!replaced) out.push_back(text[at++]);
  }
  return out;
}

}  // namespace

Result<PkceValues> draw_pkce_values(const Context& ctx) {
  auto state = ctx.secure_random(kStateBytes);
  if (!state) return fail("no secure randomness: " + state.error());
  auto verifier = ctx.secure_random(kVerifierBytes);
  if (!verifier) return fail("no secure randomness: " + verifier.error());
  PkceValues values;
  values.state = base64url(*state);
  values.code_verifier = base64url(*verifier);
  // The hash is taken over the encoded text, not over the raw bytes, because the token endpoint
  // recomputes it from the verifier text it receives.
  values.code_challenge = base64url(sha256(values.code_verifier));
  return values;
}

std::string authorization_url(std::string_view auth_uri, std::string_view client_id,
                              std::string_view redirect_uri, const AuthorizationRequest& request,
                              const PkceValues& values) {
  std::string url(auth_uri);
  // The question mark is added here, so auth_uri must not bring a query of its own.
  url += "?client_id=" + net::percent_encode(client_id);
  url += "&redirect_uri=" + net::percent_encode(redirect_uri);
  url += "&response_type=code&scope=" + net::percent_encode(request.scope);
  // State and challenge are base64url, whose letters, digits, "-" and "_" need no escaping in a
  // query.
  url += "&prompt=select_account&state=" + values.state;
  url += "&code_challenge=" + values.code_challenge;
  url += "&code_challenge_method=S256";
  // Added as it stands: a non-empty value must start with "&" and be percent-encoded already.
  url += request.extra_query;
  return url;
}

RedirectJudgement judge_redirect(const net::LoopbackRequest& request, std::string_view state) {
  using Answer = RedirectJudgement::Answer;
  // An empty judgement means "not found" and no outcome, so a stray request such as one for a page
  // icon leaves the wait running.
  if (request.method != "GET") return {};
  // The request target is normally just a path with a query. The fixed base makes it a full
  // address for the parser; the port plays no part in the checks.
  const auto resolved = net::resolve_url("http://127.0.0.1", request.target);
  if (!resolved) return {};
  const auto url = net::parse_url(*resolved);
  if (!url || url->path != "/") return {};
  const auto sent_state = net::query_value(url->query, "state");
  // The state is compared before the error or the code is looked at, so a request that does not
  // carry this sign-in's state can neither end the wait nor supply a code.
  if (!sent_state || *sent_state != state) return {};
  // An error takes precedence over a code in the same request and ends the wait as a failure.
  if (const auto error = net::query_value(url->query, "error")) {
    return {Answer::FailurePage, fail("Google sign-in was not completed (" + *error + ").")};
  }
  const auto code = net::query_value(url->query, "code");
  if (!code || code->empty()) return {};
  return {Answer::SuccessPage, Result<std::string>(*code)};
}

std::string result_page(const Context& ctx, bool success, std::string_view title_key) {
  const std::string language = i18n::language_in_use(ctx);
  return fill_template(
      kPageTemplate,
      {{"{lang}", language},
       {"{dir}", i18n::is_right_to_left(language) ? "rtl" : "ltr"},
       {"{color}", success ? "#22c55e" : "#f87171"},
       {"{title}", i18n::text(ctx, title_key)},
       {"{body}", i18n::text(ctx, success ? "oauth.success.body" : "oauth.failure.body")},
       {"{script}", success ? "<script>setTimeout(()=>window.close(),3000)</script>" : ""}});
}

Result<Json> run_google_authorization(Context& ctx, const AuthorizationRequest& request) {
  auto client = read_client_secret(ctx);
  if (!client) return fail(client.error());

  // The listener's thread judges the requests; this thread waits for the one
  // that ends the sign-in. Until the state is drawn, every request is a stray.
  struct Wait {
    std::mutex mutex;
    std::optional<std::string> state;
    OneShot<Result<std::string>> outcome;
  };
  // Owned jointly by this function and the handler, so the mutex and the one-shot stay alive for a
  // request still being judged when this function returns early.
  auto wait = std::make_shared<Wait>();
  // Both pages are built before the listener starts. The handler gets copies and so never touches
  // the context from the listener's thread.
  const net::LoopbackAnswer success_page{200, "text/html; charset=utf-8",
                                         result_page(ctx, true, request.success_title_key)};
  const net::LoopbackAnswer failure_page{200, "text/html; charset=utf-8",
                                         result_page(ctx, false, request.failure_title_key)};
  auto server = net::LoopbackServer::start(
      [wait, success_page, failure_page](const net::LoopbackRequest& incoming) {
        std::optional<std::string> state;
        {
          // The state is copied under the lock, and the request is then judged without holding it.
          std::lock_guard lock(wait->mutex);
          state = wait->state;
        }
        if (!state) return net::LoopbackAnswer{};
        auto judgement = judge_redirect(incoming, *state);
        // The outcome is sent before the page is returned, so the waiting thread may go on while
        // the browser has yet to receive its answer.
        if (judgement.outcome) wait->outcome.send(std::move(*judgement.outcome));
        switch (judgement.answer) {
          case RedirectJudgement::Answer::SuccessPage:
            return success_page;
          case RedirectJudgement::Answer::FailurePage:
            return failure_page;
          case RedirectJudgement::Answer::NotFound:
            break;
        }
        return net::LoopbackAnswer{};
      });
  if (!server) return fail(server.error());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string((*server)->port());

  auto values = draw_pkce_values(ctx);
  if (!values) return fail(values.error());
  {
    std::lock_guard lock(wait->mutex);
    // Published before the browser is opened; otherwise a quick redirect would be answered as a
    // stray and the sign-in would run into the deadline.
    wait->state = values->state;
  }

  const std::string url =
      authorization_url(client->auth_uri, client->client_id, redirect_uri, request, *values);
  auto opened = ctx.open_in_browser ? ctx.open_in_browser(url)
                                    : Result<void>(fail("no browser is available"));
  if (!opened) return fail("Could not open browser: " + opened.error());

  // The result has two layers: an empty optional means the time ran out, while a filled one holds
  // either the code or the error that Google sent back.
  auto code = wait->outcome.receive_for(ctx.google_sign_in_timeout);
  // From here on the port answers nothing. A redirect that arrived just as
  // the time ran out still counts, since its page already said so.
  (*server)->stop();
  // A wait of zero only collects an outcome that is already there.
  if (!code) code = wait->outcome.receive_for(std::chrono::milliseconds(0));
  if (!code) return fail("Google sign-in timed out. Please try again.");
  if (!*code) return fail(code->error());

  // The redirect address must be the same text as in the authorization request, or the token
  // endpoint refuses the code. That is why one string serves both.
  return post_form(ctx, client->token_uri,
                   net::encode_pairs({{"code", **code},
                                      {"client_id", client->client_id},
                                      {"client_secret", client->client_secret},
                                      {"redirect_uri", redirect_uri},
                                      {"grant_type", "authorization_code"},
                                      {"code_verifier", values->code_verifier}}));
}

}  // namespace pn::google
