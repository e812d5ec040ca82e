/*
 * Builds the service from its options and storage, then runs and ends it. create() clears up
 * leftover files, registers the routes and makes the server; bind() opens the socket and settles
 * the port and base URL; run() then serves until stop(), while a second thread sweeps at
 * intervals. What they share lives in one ServiceContext, which the handlers and hooks hold by
 * reference. Its stopping flag, guarded by stop_mutex, ends the sweep thread.
 */
#include "hosting/hosting_service.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "hosting/http_helpers.hpp"
#include "hosting/secrets.hpp"
#include "hosting/service_context.hpp"
#include "hosting/storage.hpp"

namespace pn::hosting {

namespace {

// Longer than any upload can take (5 MB at the slowest rate the service
// allows is about 21 minutes).
constexpr std::int64_t kUploadAgeLimit = 3600;

std::string host_of(const std::string& url) {
  auto rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

MailSettings mail_settings(const ServiceOptions& options) {
  MailSettings settings{options.smtp_url, options.smtp_user, options.smtp_password,
                        options.mail_from, options.outbox};
  if (settings.outbox.empty()) settings.outbox = options.data_dir / "outbox";
  // Without a configured sender the address uses the public host from the base URL, or the listen
  // host when there is no base URL.
  if (settings.from.empty()) {
    const auto host = options.base_url.empty() ? options.listen_host : host_of(options.base_url);
    settings.from = "PixelNook <no-reply@" + host + ">";
  }
  return settings;
}

// The drain limit is at least 64 MiB and grows to four times the upload limit once that exceeds 16
// MiB: 5 MB uploads stay at 64 MiB, 20 MiB uploads give 80 MiB.
HttpLimits http_limits(const ServiceOptions& options) {
  HttpLimits limits;
  limits.header_timeout = std::chrono::seconds(options.header_timeout);
  limits.max_header_bytes = options.max_header_bytes;
  limits.max_headers = options.max_headers;
  limits.min_transfer_rate = options.min_transfer_rate;
  // Behind a reverse proxy every connection comes from the proxy, which has
  // to limit its clients itself.
  limits.connections_per_address =
      options.trust_forwarded_for ? 0 : options.connections_per_address;
  // Unwanted bodies are read and dropped up to this, so that the client (which
  // sends the whole body before it reads an answer) sees the refusal.
  limits.drain_limit = std::max<std::size_t>(std::size_t{64} << 20, options.max_upload_bytes * 4);
  limits.threads = options.threads;
  return limits;
}

// The answers the HTTP front gives by itself.
void send_default_error(HttpResponse& response, int status) {
  // 408, 414 and 431 share the "bad_request" code, so a client can tell them apart only by the
  // status.
  switch (status) {
    case 400:
      return send_error(response, 400, "bad_request");
    case 404:
      return send_error(response, 404, "not_found");
    case 405:
      return send_error(response, 405, "method_not_allowed");
    case 408:
      return send_error(response, 408, "bad_request");
    case 413:
      return send_error(response, 413, "too_large");
    case 414:
      return send_error(response, 414, "bad_request");
    case 429:
      return send_error(response, 429, "service_busy");
    case 431:
      return send_error(response, 431, "bad_request");
    default:
      return send_error(response, status, "internal");
  }
}

}  // namespace

// The later members read options and store after these were moved into the context, so both must
// be declared before them in ServiceContext: members are initialized in declaration order,
// whatever the order here. The store must not be null.
ServiceContext::ServiceContext(ServiceOptions service_options, Clock service_clock,
                               Diagnostics& diagnostics,
                               std::unique_ptr<HostingStore> hosting_store,
                               std::unique_ptr<BlobStore> blob_store)
    : options(std::move(service_options)),
      clock(std::move(service_clock)),
      log(diagnostics),
      store(std::move(hosting_store)),
      files(std::move(blob_store)),
      check(store->secret(), options.check_difficulty, options.check_lifetime),
      mail(mail_settings(options)),
      google(GoogleSettings{options.google_audiences, options.google_keys}),
      guest_limiter(*store, "guest", options.guest_rate),
      code_limiter(*store, "code", options.code_rate) {}

HostingService::HostingService(std::unique_ptr<ServiceContext> context) : m(std::move(context)) {}

// A std::thread destroyed while joinable ends the process, so the threads are joined here even if
// nobody called stop().
HostingService::~HostingService() { stop(); }

Result<std::unique_ptr<HostingService>> HostingService::create(ServiceOptions options, Clock clock,
                                                               Diagnostics& log) {
  // Both stores are opened while options is still intact; it is moved away only in the last call.
  auto store = open_records(options);
  if (!store) return fail(store.error());
  auto blobs = open_blobs(options);
  if (!blobs) return fail(blobs.error());
  return create(std::move(options), std::move(clock), log, std::move(*store), std::move(*blobs));
}

Result<std::unique_ptr<HostingService>> HostingService::create(ServiceOptions options, Clock clock,
                                                               Diagnostics& log,
                                                               std::unique_ptr<HostingStore> store,
                                                               std::unique_ptr<BlobStore> blobs) {
  auto context = std::make_unique<ServiceContext>(std::move(options), std::move(clock), log,
                                                  std::move(store), std::move(blobs));
  // The constructor is private, so make_unique cannot call it. The context stays at its own heap
  // address, which keeps the references to ctx in the handlers valid after the service pointer is
  // returned.
  std::unique_ptr<HostingService> service(new HostingService(std::move(context)));
  auto& ctx = *service->m;

  // A file without a row is what a crash between writing a capture and
  // recording it leaves behind; nothing can reach it any more. Where other
  // instances write too, a young one may be an upload under way there: only
  // those older than any upload can take are removed.
  const auto now = ctx.now();
  std::size_t orphans = 0;
  auto listed = ctx.files->for_each([&](const std::string& id, std::int64_t written_at) {
    if (ctx.files->shared() && now - written_at < kUploadAgeLimit) return;
    // A file goes only when the store clearly answers that it has no row; a failed lookup keeps
    // it. On shared storage with now at 10000, a file written at 7000 is skipped (3000 seconds
    // old), one written at 6400 is looked up.
    auto known = ctx.store->capture_exists(id);
    if (known && !*known && ctx.files->remove(id)) ++orphans;
  });
  if (!listed) log.pixelnook("cannot look for unrecorded capture files: " + listed.error());
  if (orphans > 0)
    log.pixelnook("removed " + std::to_string(orphans) + " unrecorded capture file(s)");
  if (const auto unfinished = ctx.files->remove_unfinished(); unfinished > 0)
    log.pixelnook("removed " + std::to_string(unfinished) + " unfinished capture file(s)");

  add_guest_routes(ctx);
  add_capture_routes(ctx);
  add_account_routes(ctx);
  add_guest_adoption_routes(ctx);

  // Last, so they only catch what no endpoint took: a request with a body
  // to an unknown path is answered here, once its body is read and dropped.
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    ctx.router.add(method, ".*", 0, [](const HttpRequest&, HttpResponse& response, RequestBody&) {
      send_error(response, 404, "not_found");
    });
  }

  HttpHooks hooks;
  hooks.error_answer = send_default_error;
  hooks.internal_error = [&ctx](HttpResponse& response, std::string_view what) {
    send_internal_error(ctx, response, what);
  };
  hooks.log = [&ctx](const HttpRequest& request, const HttpResponse& response,
                     std::chrono::microseconds took) {
    // The path only: queries may hold check results, and headers tokens.
    const auto method = request.method.empty() ? std::string("-") : request.method;
    const auto path = request.path.empty() ? std::string("-") : request.path;
    char time[32];
    // Microseconds become milliseconds with one decimal: 12340 is logged as " 12.3 ms".
    std::snprintf(time, sizeof time, " %.1f ms", static_cast<double>(took.count()) / 1000.0);
    ctx.log.pixelnook(method + " " + path + " " + std::to_string(response.status) + time);
  };
  hooks.default_headers = {{"X-Content-Type-Options", "nosniff"}};
  ctx.server = std::make_unique<HttpServer>(ctx.router, http_limits(ctx.options), std::move(hooks));
  return service;
}

Result<void> HostingService::bind() {
  auto& ctx = *m;
  const auto& host = ctx.options.listen_host;
  auto port = ctx.server->bind(host, ctx.options.listen_port);
  if (!port) return fail(port.error());
  ctx.port = *port;
  // A colon in the host means an IPv6 address, which needs brackets in a URL to keep it apart from
  // the port.
  const auto shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  ctx.base_url = ctx.options.base_url.empty()
                     ? "http://" + shown_host + ":" + std::to_string(ctx.port)
                     : ctx.options.base_url;
  ctx.log.pixelnook("listening on http://" + shown_host + ":" + std::to_string(ctx.port) +
                    ", links under " + ctx.base_url + ", data in " + ctx.options.data_dir.string());
  return {};
}

void HostingService::run() {
  auto& ctx = *m;
  {
    std::lock_guard lock(ctx.stop_mutex);
    // If stop() came first, no sweep thread is started and nothing is served.
    if (ctx.stopping) return;
    ctx.sweep_thread = std::thread([this, &ctx] {
      std::unique_lock sweep_lock(ctx.stop_mutex);
      // wait_for gives false when the interval passes, which leads to a sweep, and true once
      // stopping is set, which ends the loop. The first sweep therefore comes one interval after
      // the start.
      while (!ctx.stop_signal.wait_for(sweep_lock, std::chrono::seconds(ctx.options.sweep_interval),
                                       [&ctx] { return ctx.stopping; })) {
        // Released during the sweep so that stop() can set its flag without waiting for storage
        // work; the next wait needs the lock held again.
        sweep_lock.unlock();
        sweep();
        sweep_lock.lock();
      }
    });
  }
  ctx.server->run();
}

Result<void> HostingService::start() {
  if (auto bound = bind(); !bound) return bound;
  // Set when run() returns, so that the wait below also ends if the server never gets going.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  m->listen_thread = std::thread([this, finished] {
    run();
    *finished = true;
  });
  // stop() can only end a loop that runs, so wait for it to run.
  while (!m->server->is_running() && !*finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (*finished) return fail("the service stopped at once");
  return {};
}

// May be called more than once, as finished threads are no longer joinable, but not from the
// listen or sweep thread, which cannot join itself.
void HostingService::stop() {
  auto& ctx = *m;
  {
    // Setting the flag under the mutex keeps the sweep thread from missing the signal between its
    // check and its wait.
    std::lock_guard lock(ctx.stop_mutex);
    ctx.stopping = true;
  }
  ctx.stop_signal.notify_all();
  ctx.server->stop();
  // Joined before the sweep thread, because run() on this thread is what assigns sweep_thread.
  if (ctx.listen_thread.joinable()) ctx.listen_thread.join();
  if (ctx.sweep_thread.joinable()) ctx.sweep_thread.join();
}

int HostingService::port() const { return m->port; }

const std::string& HostingService::base_url() const { return m->base_url; }

void HostingService::sweep() {
  auto& ctx = *m;
  const auto now = ctx.now();
  // The rows go first and their files after. A file that cannot be removed then has no row, so a
  // later create() can find it as unrecorded.
  auto ended = ctx.store->remove_ended(now, ctx.options.session_idle_limit);
  if (!ended) {
    ctx.log.pixelnook("sweep failed: " + ended.error());
    return;
  }
  std::size_t kept_on_disk = 0;
  for (const auto& id : *ended) {
    if (!ctx.files->remove(id)) ++kept_on_disk;
  }
  if (!ended->empty()) {
    std::string line = "sweep removed " + std::to_string(ended->size()) + " ended capture(s)";
    if (kept_on_disk > 0)
      line += ", " + std::to_string(kept_on_disk) + " file(s) could not be removed";
    ctx.log.pixelnook(line);
  }
}

// Needs only the records, not the capture files. The token is stored as a hash, so the returned
// text is its only plain copy.
Result<std::string> issue_guest_token(const ServiceOptions& options, Clock clock) {
  auto store = open_records(options);
  if (!store) return fail(store.error());
  const auto token = new_token(kGuestTokenPrefix);
  auto added = (*store)->add_guest(sha256(token), clock());
  if (!added) return fail(added.error());
  return token;
}

}  // namespace pn::hosting
