#include <algorithm>
#include <charconv>
#include <limits>

#include "hosting/clock.hpp"
#include "hosting/http_helpers.hpp"
#include "hosting/png_check.hpp"
#include "hosting/secrets.hpp"

// Captures: upload, listing, pins and deletion under /v1/captures, and the
// public links "<base>/<id>.png".
namespace pn::hosting {

namespace {

constexpr std::size_t kIdLength = 22;
constexpr const char* kIdPattern = "([A-Za-z0-9]{22})";

// "/pn" for "https://example.com/pn", "" without a path.
std::string url_path(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const auto slash = url.find('/', scheme + 3);
  return slash == std::string::npos ? std::string() : url.substr(slash);
}

std::string regex_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string link_of(const ServiceContext& context, const std::string& id) {
  return context.base_url + "/" + id + ".png";
}

std::optional<std::size_t> declared_length(const HttpRequest& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  const auto text = request.get_header_value("Content-Length");
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return length;
}

// Everything that can refuse an upload before its body is read: the
// credential, a declared size over the limit, and the day's count. Used both
// for the upload itself and for "Expect: 100-continue", so that a client
// that asks first does not send a body only to have it refused.
std::optional<Caller> check_upload(ServiceContext& context, const HttpRequest& request,
                                   HttpResponse& response) {
  auto caller = authenticate(context, request, response, Credential::GuestOrSession);
  if (!caller) return std::nullopt;
  const auto length = declared_length(request);
  if (length && *length > context.options.max_upload_bytes) {
    send_error(response, 413, "too_large");
    return std::nullopt;
  }
  auto used = context.store->daily_count(owner_subject(caller->owner), utc_day(context.now()));
  if (!used) {
    send_internal_error(context, response, used.error());
    return std::nullopt;
  }
  if (*used >= caller->plan.daily_captures) {
    send_error(response, 429, "daily_limit");
    return std::nullopt;
  }
  return caller;
}

void upload(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
            RequestBody& body) {
  auto caller = check_upload(context, request, response);
  if (!caller) return;
  auto read = body.read(context.options.max_upload_bytes);
  if (read.outcome == RequestBody::Outcome::TooLarge) return send_error(response, 413, "too_large");
  if (!check_png(read.bytes)) return send_error(response, 415, "not_png");

  const auto id = random_letters_and_digits(kIdLength);
  const auto delete_token = new_token(kDeleteTokenPrefix);
  if (auto written = context.files->write(id, read.bytes); !written) {
    return send_internal_error(context, response, written.error());
  }
  // The request may have waited for its body across midnight or past other
  // uploads of the same owner: the store checks the count once more.
  auto added =
      context.store->add_capture(caller->owner, caller->plan, id, sha256(delete_token),
                                 static_cast<std::int64_t>(read.bytes.size()), context.now());
  if (!added || !added->accepted) {
    if (auto removed = context.files->remove(id); !removed) {
      context.log.pixelnook("capture " + id + " refused but stays stored: " + removed.error());
    }
    if (!added) return send_internal_error(context, response, added.error());
    // The owner was deleted while the upload was under way (an account by
    // DELETE /v1/me): the upload is answered like one with the ended token.
    if (added->owner_gone) return send_owner_unknown(response, caller->owner.kind);
    return send_error(response, 429, "daily_limit");
  }
  for (const auto& ended : added->ended) {
    if (auto removed = context.files->remove(ended); !removed) {
      context.log.pixelnook("capture " + ended + " ended but stays on disk: " + removed.error());
    }
  }
  Json answer;
  answer["id"] = id;
  answer["url"] = link_of(context, id);
  answer["delete_token"] = delete_token;
  send_json(response, 201, answer);
}

void list(ServiceContext& context, const HttpRequest& request, HttpResponse& response) {
  auto caller = authenticate(context, request, response, Credential::GuestOrSession);
  if (!caller) return;
  auto records = context.store->captures_of(caller->owner, context.now());
  if (!records) return send_internal_error(context, response, records.error());
  Json captures = Json::array();
  for (const auto& record : *records) {
    Json link;
    link["id"] = record.id;
    link["url"] = link_of(context, record.id);
    link["expires_at"] = rfc3339(record.expires_at);
    link["created_at"] = rfc3339(record.created_at);
    link["pinned"] = record.pinned;
    captures.push_back(std::move(link));
  }
  Json answer;
  answer["captures"] = std::move(captures);
  answer["max_pins"] = caller->plan.max_pins;
  send_json(response, 200, answer);
}

void set_pin(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
             bool pinned) {
  auto caller = authenticate(context, request, response, Credential::GuestOrSession);
  if (!caller) return;
  auto outcome = context.store->set_pinned(caller->owner, request.matches[1], pinned,
                                           caller->plan.max_pins, context.now());
  if (!outcome) return send_internal_error(context, response, outcome.error());
  switch (*outcome) {
    case PinOutcome::Done:
      return send_no_content(response);
    case PinOutcome::NotFound:
      return send_error(response, 404, "not_found");
    case PinOutcome::Limit:
      return send_error(response, 409, "pin_limit");
  }
}

void remove(ServiceContext& context, const HttpRequest& request, HttpResponse& response) {
  const auto id = request.matches[1];
  auto found = context.store->find_capture(id, context.now());
  if (!found) return send_internal_error(context, response, found.error());
  if (!*found) return send_error(response, 404, "not_found");

  const auto token = bearer_token(request);
  if (token.empty() || !same_secret(sha256(token), (*found)->delete_hash)) {
    // Another capture's delete token is not a login of any kind.
    if (token.starts_with(kDeleteTokenPrefix)) return send_error(response, 403, "forbidden");
    auto caller = authenticate(context, request, response, Credential::GuestOrSession);
    if (!caller) return;
    if (caller->owner != (*found)->owner) return send_error(response, 403, "forbidden");
  }
  auto deleted = context.store->delete_capture(id);
  if (!deleted) return send_internal_error(context, response, deleted.error());
  if (auto removed = context.files->remove(id); !removed) {
    context.log.pixelnook("capture " + id + " deleted but stays on disk: " + removed.error());
  }
  send_no_content(response);
}

void send_gone(HttpResponse& response) {
  response.status = 404;
  response.set_header("Cache-Control", "no-store");
  response.set_content(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>PixelNook</title>"
      "</head><body style=\"margin:0;min-height:100vh;display:flex;align-items:center;"
      "justify-content:center;background:#0f172a;color:#cbd5e1;font:15px system-ui,sans-serif\">"
      "<p>This link has ended or the capture was deleted.</p></body></html>\n",
      "text/html; charset=utf-8");
}

void serve_link(ServiceContext& context, const HttpRequest& request, HttpResponse& response) {
  const auto id = request.matches[1];
  const auto now = context.now();
  auto found = context.store->find_capture(id, now);
  if (!found) return send_internal_error(context, response, found.error());
  if (!*found) return send_gone(response);
  auto bytes = context.files->read(id);
  if (!bytes) {
    context.log.pixelnook("capture " + id + " has no file: " + bytes.error());
    return send_gone(response);
  }
  const auto expires_at = (*found)->record.expires_at;
  response.status = 200;
  // A link can be deleted at any time: no shared cache may keep a copy, only
  // the viewer's own browser, and that no longer than the link lives.
  response.set_header("Cache-Control", "private, max-age=" + std::to_string(std::max<std::int64_t>(
                                                                 0, expires_at - now)));
  response.set_header("Expires", http_date(expires_at));
  // Opened on its own, the file is shown as an image and nothing else: no
  // script or form of any kind, whatever the bytes might be taken for.
  response.set_header("Content-Security-Policy", "sandbox");
  response.set_header("Content-Disposition", "inline; filename=\"" + id + ".png\"");
  response.set_content(std::move(*bytes), "image/png");
}

}  // namespace

void add_capture_routes(ServiceContext& context) {
  auto& router = context.router;
  // Everything that can refuse an upload runs before its body is read, so a
  // refused upload never costs its bytes in memory, and a client that asks
  // first ("Expect: 100-continue") need not send them at all.
  router.add(
      "POST", "/v1/captures", context.options.max_upload_bytes,
      [&context](const HttpRequest& request, HttpResponse& response, RequestBody& body) {
        upload(context, request, response, body);
      },
      [&context](const HttpRequest& request, HttpResponse& response) {
        return check_upload(context, request, response).has_value();
      });
  router.get("/v1/captures", [&context](const HttpRequest& request, HttpResponse& response) {
    list(context, request, response);
  });
  const std::string pin_path = std::string("/v1/captures/") + kIdPattern + "/pin";
  router.add("PUT", pin_path, 0,
             [&context](const HttpRequest& request, HttpResponse& response, RequestBody&) {
               set_pin(context, request, response, true);
             });
  router.add("DELETE", pin_path, 0,
             [&context](const HttpRequest& request, HttpResponse& response, RequestBody&) {
               set_pin(context, request, response, false);
             });
  router.add("DELETE", std::string("/v1/captures/") + kIdPattern, 0,
             [&context](const HttpRequest& request, HttpResponse& response, RequestBody&) {
               remove(context, request, response);
             });
  auto serve = [&context](const HttpRequest& request, HttpResponse& response) {
    serve_link(context, request, response);
  };
  router.get(std::string("/") + kIdPattern + "\\.png", serve);
  // Links are "<base URL>/<id>.png". When the base URL has a path, a reverse
  // proxy may pass that path on; the links answer there as well.
  if (const auto path = url_path(context.options.base_url); !path.empty()) {
    router.get(regex_escaped(path) + "/" + kIdPattern + "\\.png", serve);
  }
}

}  // namespace pn::hosting
