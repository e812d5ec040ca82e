/*
 * Holds in one place the state that the endpoints and the background threads work on. The
 * add_*_routes functions take it by reference. Its mutex makes it impossible to copy or move, so
 * its address stays the same for as long as it lives.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/diagnostics.hpp"
#include "hosting/blob_store.hpp"
#include "hosting/clock.hpp"
#include "hosting/google_id_token.hpp"
#include "hosting/hosting_store.hpp"
#include "hosting/http_server.hpp"
#include "hosting/human_check.hpp"
#include "hosting/mail_delivery.hpp"
#include "hosting/options.hpp"
#include "hosting/rate_limiter.hpp"
#include "hosting/router.hpp"

namespace pn::hosting {

// What the endpoints share. Built once by HostingService::create; the
// endpoint groups (guest_routes, capture_routes, account_routes) register
// their handlers on `router`, which `server` serves.
struct ServiceContext {
  ServiceContext(ServiceOptions service_options, Clock service_clock, Diagnostics& diagnostics,
                 std::unique_ptr<HostingStore> hosting_store,
                 std::unique_ptr<BlobStore> blob_store);

  std::int64_t now() const { return clock(); }

  ServiceOptions options;
  Clock clock;
  Diagnostics& log;
  // Stays above the limiters, which hold a reference to a store: members are built in this order
  // and destroyed in reverse.
  std::unique_ptr<HostingStore> store;
  std::unique_ptr<BlobStore> files;
  HumanCheck check;
  MailDelivery mail;
  GoogleTokenVerifier google;
  RateLimiter guest_limiter;
  RateLimiter code_limiter;

  Router router;
  std::unique_ptr<HttpServer> server;
  int port = 0;
  std::string base_url;

  // Both threads must be joined before the context goes; destroying a running std::thread ends the
  // process.
  std::thread listen_thread;
  std::thread sweep_thread;
  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  // A plain bool, so threads sharing it must hold a lock.
  bool stopping = false;
};

void add_guest_routes(ServiceContext& context);
void add_capture_routes(ServiceContext& context);
void add_account_routes(ServiceContext& context);
void add_guest_adoption_routes(ServiceContext& context);

}  // namespace pn::hosting
