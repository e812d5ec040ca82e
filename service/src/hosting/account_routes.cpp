#include <algorithm>
#include <charconv>
#include <system_error>

#include "hosting/account_page.hpp"
#include "hosting/clock.hpp"
#include "hosting/email_address.hpp"
#include "hosting/http_helpers.hpp"
#include "hosting/login_mail.hpp"
#include "hosting/secrets.hpp"

// Free accounts: sign-in by e-mail code or Google ID token, the account
// summary, sign-out and account deletion.
namespace pn::hosting {

namespace {

// Codes have only a million values, so a plain hash would be reversed at
// once; the service's secret keys the hash, and the address ties it to one
// account.
std::string code_hash(const ServiceContext& context, std::string_view email,
                      std::string_view code) {
  return hmac_sha256(context.store->secret(),
                     "login-code:" + std::string(email) + ":" + std::string(code));
}

// What the account's list of devices shows of a sign-in: the client's own
// description, cut to a length a list can show. Only printable ASCII is kept
// (User-Agent values are ASCII), so the text is always valid in JSON.
std::string device_of(const HttpRequest& request) {
  std::string device;
  for (const char c : request.get_header_value("User-Agent")) {
    if (c < 0x20 || c > 0x7e) continue;
    if (device.size() >= 200) break;
    device.push_back(c);
  }
  return device;
}

void open_session(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
                  std::string_view email, std::string_view how) {
  const auto now = context.now();
  auto account = context.store->find_or_create_account(email, now);
  if (!account) return send_internal_error(context, response, account.error());
  const auto token = new_token(kSessionTokenPrefix);
  if (auto added =
          context.store->add_session(sha256(token), account->id, now, how, device_of(request));
      !added) {
    return send_internal_error(context, response, added.error());
  }
  context.log.pixelnook("signed in " + masked_email(account->email) + " by " + std::string(how));
  Json answer;
  answer["session_token"] = token;
  answer["email"] = account->email;
  send_json(response, 200, answer);
}

void request_code(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
                  RequestBody& body) {
  auto caller = authenticate(context, request, response, Credential::Guest);
  if (!caller) return;
  auto json = read_json_body(body, response);
  if (!json) return;
  const auto email = normalized_email(text_member(*json, "email"));
  if (!email) return send_error(response, 400, "invalid_email");
  const auto now = context.now();
  const auto client = client_address(context, request);
  auto within_rate = context.code_limiter.allow(client, now);
  if (!within_rate) return send_internal_error(context, response, within_rate.error());
  if (!*within_rate) {
    response.set_header("Retry-After", "3600");
    return send_error(response, 429, "service_busy");
  }
  // The day's codes for an address are counted per asker, by client address
  // and by guest, so that a stranger who asks for codes for someone else's
  // address uses up only the stranger's own allowance.
  for (const auto& asker : {"client:" + client, guest_subject(caller->owner.id)}) {
    auto allowed = context.store->take_daily(code_request_subject(*email, asker), utc_day(now),
                                             context.options.codes_per_address);
    if (!allowed) return send_internal_error(context, response, allowed.error());
    if (!*allowed) return send_error(response, 429, "daily_limit");
  }

  // A new code leaves the address's earlier codes valid, so that nobody can
  // spoil the code in the owner's mail by asking for another one. The cap on
  // codes waiting at once bounds the chances a guess has, and the mail an
  // address can get, however many clients ask.
  const auto code = six_digit_code();
  auto stored = context.store->put_login_code(
      *email, code_hash(context, *email, code), now + context.options.code_lifetime,
      context.options.code_attempts, now, context.options.pending_codes);
  if (!stored) return send_internal_error(context, response, stored.error());
  if (!*stored) {
    // Every code waiting now has ended by then.
    response.set_header("Retry-After", std::to_string(context.options.code_lifetime));
    return send_error(response, 429, "service_busy");
  }
  auto sent = context.mail.send(login_code_mail(*email, text_member(*json, "language"), code), now);
  if (!sent) {
    context.log.pixelnook("sign-in code for " + masked_email(*email) +
                          " could not be sent: " + sent.error());
    return send_error(response, 503, "mail_unavailable");
  }
  // The code itself stays out of the log; the outbox file holds it.
  context.log.pixelnook("sign-in code for " + masked_email(*email) + " sent to " + *sent);
  send_no_content(response);
}

void verify_code(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
                 RequestBody& body) {
  if (!authenticate(context, request, response, Credential::Guest)) return;
  auto json = read_json_body(body, response);
  if (!json) return;
  const auto email = normalized_email(text_member(*json, "email"));
  if (!email) return send_error(response, 400, "invalid_email");
  // People paste codes with spaces ("123 456"); only the digits count.
  auto code = text_member(*json, "code");
  std::erase_if(code, [](char c) { return c == ' ' || c == '\t' || c == '-'; });
  if (code.size() != 6 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return send_error(response, 400, "invalid_code");
  }
  auto used =
      context.store->use_login_code(*email, code_hash(context, *email, code), context.now());
  if (!used) return send_internal_error(context, response, used.error());
  if (!*used) return send_error(response, 400, "invalid_code");
  open_session(context, request, response, *email, "email");
}

void google_sign_in(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
                    RequestBody& body) {
  if (!authenticate(context, request, response, Credential::Guest)) return;
  auto json = read_json_body(body, response);
  if (!json) return;
  auto email = context.google.verify(text_member(*json, "id_token"), context.now());
  if (!email) {
    context.log.pixelnook("Google sign-in refused: " + email.error());
    return send_error(response, 401, "google_refused");
  }
  open_session(context, request, response, *email, "google");
}

void account_status(ServiceContext& context, const HttpRequest& request, HttpResponse& response) {
  auto caller = authenticate(context, request, response, Credential::Session);
  if (!caller) return;
  const auto now = context.now();
  auto today = context.store->daily_count(owner_subject(caller->owner), utc_day(now));
  if (!today) return send_internal_error(context, response, today.error());
  auto live = context.store->captures_of(caller->owner, now);
  if (!live) return send_internal_error(context, response, live.error());
  Json answer;
  answer["email"] = caller->account->email;
  answer["plan"] = "free";
  answer["captures_today"] = *today;
  answer["daily_captures"] = caller->plan.daily_captures;
  answer["slots_used"] = static_cast<std::uint32_t>(live->size());
  answer["slots"] = caller->plan.slots;
  send_json(response, 200, answer);
}

void sign_out(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
              RequestBody&) {
  if (!authenticate(context, request, response, Credential::Session)) return;
  if (auto ended = context.store->end_session(sha256(bearer_token(request))); !ended) {
    return send_internal_error(context, response, ended.error());
  }
  send_no_content(response);
}

// The account's signed-in devices; the one asking is marked "current".
void list_sessions(ServiceContext& context, const HttpRequest& request, HttpResponse& response) {
  auto caller = authenticate(context, request, response, Credential::Session);
  if (!caller) return;
  auto sessions = context.store->sessions_of(caller->owner.id, context.now(),
                                             context.options.session_idle_limit);
  if (!sessions) return send_internal_error(context, response, sessions.error());
  const auto own_hash = sha256(bearer_token(request));
  Json list = Json::array();
  for (const auto& session : *sessions) {
    Json item;
    item["id"] = session.id;
    item["created_at"] = rfc3339(session.created_at);
    item["last_used_at"] = rfc3339(session.last_used_at);
    item["signed_in_with"] = session.signed_in_with;
    item["device"] = session.device;
    item["current"] = same_secret(session.token_hash, own_hash);
    list.push_back(std::move(item));
  }
  Json answer;
  answer["sessions"] = std::move(list);
  send_json(response, 200, answer);
}

// Signs one of the account's devices out.
void end_one_session(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
                     RequestBody&) {
  auto caller = authenticate(context, request, response, Credential::Session);
  if (!caller) return;
  std::int64_t id = 0;
  const auto& text = request.matches[1];
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) {
    return send_error(response, 404, "not_found");
  }
  auto ended = context.store->end_session_of(caller->owner.id, id);
  if (!ended) return send_internal_error(context, response, ended.error());
  if (!*ended) return send_error(response, 404, "not_found");
  send_no_content(response);
}

void delete_account(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
                    RequestBody&) {
  auto caller = authenticate(context, request, response, Credential::Session);
  if (!caller) return;
  auto ids = context.store->delete_account(caller->owner.id);
  if (!ids) return send_internal_error(context, response, ids.error());
  for (const auto& id : *ids) {
    if (auto removed = context.files->remove(id); !removed) {
      context.log.pixelnook("capture " + id + " deleted but stays on disk: " + removed.error());
    }
  }
  context.log.pixelnook("deleted account " + masked_email(caller->account->email) + " and " +
                        std::to_string(ids->size()) + " capture(s)");
  send_no_content(response);
}

// "https://example.com:8443" of "https://example.com:8443/pn".
std::string origin_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find('/', scheme + 3));
}

void account_page(ServiceContext& context, HttpResponse& response) {
  const auto nonce = base64url(random_bytes(16));
  // The pictures are the account's links, which live under the base URL; the
  // page talks to this service only.
  send_html_page(response, account_page_html(nonce), nonce,
                 "img-src 'self' " + origin_of(context.base_url) + "; connect-src 'self'");
}

}  // namespace

void add_account_routes(ServiceContext& context) {
  auto& router = context.router;
  auto add = [&context, &router](const char* method, const char* path,
                                 void (*handler)(ServiceContext&, const HttpRequest&, HttpResponse&,
                                                 RequestBody&)) {
    router.add(
        method, path, kJsonBodyLimit,
        [&context, handler](const HttpRequest& request, HttpResponse& response, RequestBody& body) {
          handler(context, request, response, body);
        });
  };
  add("POST", "/v1/login/code", request_code);
  add("POST", "/v1/login/verify", verify_code);
  add("POST", "/v1/login/google", google_sign_in);
  add("POST", "/v1/logout", sign_out);
  add("DELETE", "/v1/me", delete_account);
  add("DELETE", "/v1/sessions/([0-9]{1,18})", end_one_session);
  router.get("/v1/sessions", [&context](const HttpRequest& request, HttpResponse& response) {
    list_sessions(context, request, response);
  });
  router.get("/account/", [&context](const HttpRequest&, HttpResponse& response) {
    account_page(context, response);
  });
  router.get("/account", [](const HttpRequest&, HttpResponse& response) {
    response.status = 301;
    response.set_header("Location", "/account/");
  });
  router.get("/v1/me", [&context](const HttpRequest& request, HttpResponse& response) {
    account_status(context, request, response);
  });
}

}  // namespace pn::hosting
