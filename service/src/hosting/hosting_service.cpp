#include "hosting/hosting_service.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "hosting/http_helpers.hpp"
#include "hosting/secrets.hpp"
#include "hosting/service_context.hpp"

namespace pn::hosting {

namespace {

// The start of the request being handled on this thread, for the log line.
thread_local std::chrono::steady_clock::time_point t_request_start{};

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
  if (settings.from.empty()) {
    const auto host = options.base_url.empty() ? options.listen_host : host_of(options.base_url);
    settings.from = "PixelNook <no-reply@" + host + ">";
  }
  return settings;
}

Result<std::unique_ptr<HostingStore>> open_store(const ServiceOptions& options) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(
      once, [] { ready = init_secrets() && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!ready) return fail("cannot start the cryptography library");
  std::error_code error;
  const bool made = std::filesystem::create_directories(options.data_dir, error);
  if (error) {
    return fail("cannot create the data folder " + options.data_dir.string() + ": " +
                error.message());
  }
  // The database holds e-mail addresses: a folder made here is the
  // service's own. An existing folder keeps the permissions it was given.
  if (made) {
    std::filesystem::permissions(options.data_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  return HostingStore::open(options.data_dir / "hosting.sqlite3");
}

bool has_body(const httplib::Request& request) {
  return request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos ||
         (request.has_header("Content-Length") &&
          request.get_header_value("Content-Length") != "0");
}

void send_default_error(httplib::Response& response) {
  switch (response.status) {
    case 400:
      return send_error(response, 400, "bad_request");
    case 404:
      return send_error(response, 404, "not_found");
    case 405:
      return send_error(response, 405, "method_not_allowed");
    case 413:
      return send_error(response, 413, "too_large");
    case 414:
      return send_error(response, 414, "bad_request");
    default:
      return send_error(response, response.status, "internal");
  }
}

}  // namespace

ServiceContext::ServiceContext(ServiceOptions service_options, Clock service_clock,
                               Diagnostics& diagnostics,
                               std::unique_ptr<HostingStore> hosting_store)
    : options(std::move(service_options)),
      clock(std::move(service_clock)),
      log(diagnostics),
      store(std::move(hosting_store)),
      files(options.data_dir / "captures"),
      check(store->secret(), options.check_difficulty, options.check_lifetime),
      mail(mail_settings(options)),
      google(GoogleSettings{options.google_audiences, options.google_keys}),
      guest_limiter(options.guest_rate),
      code_limiter(options.code_rate) {}

HostingService::HostingService(std::unique_ptr<ServiceContext> context) : m(std::move(context)) {}

HostingService::~HostingService() { stop(); }

Result<std::unique_ptr<HostingService>> HostingService::create(ServiceOptions options, Clock clock,
                                                               Diagnostics& log) {
  auto store = open_store(options);
  if (!store) return fail(store.error());
  auto context = std::make_unique<ServiceContext>(std::move(options), std::move(clock), log,
                                                  std::move(*store));
  std::unique_ptr<HostingService> service(new HostingService(std::move(context)));
  auto& server = service->m->server;
  auto& ctx = *service->m;

  // A file without a row is what a crash between writing a capture and
  // recording it leaves behind; nothing can reach it any more.
  std::size_t orphans = 0;
  ctx.files.for_each([&](const std::string& id) {
    auto known = ctx.store->capture_exists(id);
    if (known && !*known && ctx.files.remove(id)) ++orphans;
  });
  if (orphans > 0)
    log.pixelnook("removed " + std::to_string(orphans) + " unrecorded capture file(s)");

  const auto threads = ctx.options.threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  // Answers go out as a header write and a body write; without this, Nagle's
  // algorithm holds the second back until the client's delayed ACK (40 ms).
  server.set_tcp_nodelay(true);
  // Bodies are read through RequestBody, which never asks the library for more
  // than this; the library's own limit must not be lower.
  server.set_payload_max_length(drain_limit(ctx.options));

  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    t_request_start = std::chrono::steady_clock::now();
    // Bodies are only read for POST, PUT, PATCH and DELETE (see below); on
    // any other method a body would stay unread on the connection.
    const bool body_method = request.method == "POST" || request.method == "PUT" ||
                             request.method == "PATCH" || request.method == "DELETE";
    if (!body_method && has_body(request)) {
      send_error(response, 400, "bad_request");
      close_after_answer(response);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty() || response.has_header("Content-Type")) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        send_default_error(response);
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.set_exception_handler(
      [&ctx](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown exception";
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        send_internal_error(ctx, response, what);
      });

  server.set_logger([&ctx](const httplib::Request& request, const httplib::Response& response) {
    // The path only: queries may hold check results, and headers tokens.
    std::string line = request.method + " " + request.path + " " + std::to_string(response.status);
    if (t_request_start != std::chrono::steady_clock::time_point{}) {
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - t_request_start)
                              .count();
      char took[32];
      std::snprintf(took, sizeof took, " %.1f ms", static_cast<double>(micros) / 1000.0);
      line += took;
      t_request_start = {};
    }
    ctx.log.pixelnook(line);
  });

  add_guest_routes(ctx);
  add_capture_routes(ctx);
  add_account_routes(ctx);

  // Last, so they only catch what no endpoint took: a request with a body
  // to an unknown path is answered here, with the body read by RequestBody
  // and not buffered by the library.
  auto unknown = with_body(ctx, [](const httplib::Request&, httplib::Response& response,
                                   RequestBody&) { send_error(response, 404, "not_found"); });
  server.Post(".*", unknown);
  server.Put(".*", unknown);
  server.Patch(".*", unknown);
  server.Delete(".*", unknown);
  return service;
}

Result<void> HostingService::bind() {
  auto& ctx = *m;
  const auto& host = ctx.options.listen_host;
  if (ctx.options.listen_port == 0) {
    ctx.port = ctx.server.bind_to_any_port(host);
    if (ctx.port <= 0) return fail("cannot listen on " + host + ": no free port");
  } else {
    if (!ctx.server.bind_to_port(host, ctx.options.listen_port)) {
      return fail("cannot listen on " + host + ":" + std::to_string(ctx.options.listen_port) +
                  " (in use, or not an address of this machine)");
    }
    ctx.port = ctx.options.listen_port;
  }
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
    if (ctx.stopping) return;
    ctx.sweep_thread = std::thread([this, &ctx] {
      std::unique_lock sweep_lock(ctx.stop_mutex);
      while (!ctx.stop_signal.wait_for(sweep_lock, std::chrono::seconds(ctx.options.sweep_interval),
                                       [&ctx] { return ctx.stopping; })) {
        sweep_lock.unlock();
        sweep();
        sweep_lock.lock();
      }
    });
  }
  ctx.server.listen_after_bind();
}

Result<void> HostingService::start() {
  if (auto bound = bind(); !bound) return bound;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  m->listen_thread = std::thread([this, finished] {
    run();
    *finished = true;
  });
  // stop() can only end a loop that runs, so wait for it to run.
  while (!m->server.is_running() && !*finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (*finished) return fail("the service stopped at once");
  return {};
}

void HostingService::stop() {
  auto& ctx = *m;
  {
    std::lock_guard lock(ctx.stop_mutex);
    ctx.stopping = true;
  }
  ctx.stop_signal.notify_all();
  ctx.server.stop();
  if (ctx.listen_thread.joinable()) ctx.listen_thread.join();
  if (ctx.sweep_thread.joinable()) ctx.sweep_thread.join();
}

int HostingService::port() const { return m->port; }

const std::string& HostingService::base_url() const { return m->base_url; }

void HostingService::sweep() {
  auto& ctx = *m;
  const auto now = ctx.now();
  ctx.guest_limiter.forget_ended(now);
  ctx.code_limiter.forget_ended(now);
  auto ended = ctx.store->remove_ended(now);
  if (!ended) {
    ctx.log.pixelnook("sweep failed: " + ended.error());
    return;
  }
  std::size_t kept_on_disk = 0;
  for (const auto& id : *ended) {
    if (!ctx.files.remove(id)) ++kept_on_disk;
  }
  if (!ended->empty()) {
    std::string line = "sweep removed " + std::to_string(ended->size()) + " ended capture(s)";
    if (kept_on_disk > 0)
      line += ", " + std::to_string(kept_on_disk) + " file(s) could not be removed";
    ctx.log.pixelnook(line);
  }
}

Result<std::string> issue_guest_token(const ServiceOptions& options, Clock clock) {
  auto store = open_store(options);
  if (!store) return fail(store.error());
  const auto token = new_token(kGuestTokenPrefix);
  auto added = (*store)->add_guest(sha256(token), clock());
  if (!added) return fail(added.error());
  return token;
}

}  // namespace pn::hosting
