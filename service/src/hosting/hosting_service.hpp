#pragma once

#include <memory>
#include <string>

#include "core/diagnostics.hpp"
#include "core/result.hpp"
#include "hosting/blob_store.hpp"
#include "hosting/clock.hpp"
#include "hosting/hosting_store.hpp"
#include "hosting/options.hpp"

namespace pn::hosting {

struct ServiceContext;

// The whole service in one object: the HTTP endpoints, the storage behind
// them and the background sweep that removes ended links.
class HostingService {
 public:
  // Opens the data folder and the database; nothing listens yet. `clock` is
  // the service's only source of time.
  [[nodiscard]] static Result<std::unique_ptr<HostingService>> create(ServiceOptions options,
                                                                      Clock clock,
                                                                      Diagnostics& log);
  // The same on storage the caller has opened (open_records and open_blobs
  // of storage.hpp, perhaps wrapped to watch what the service does).
  [[nodiscard]] static Result<std::unique_ptr<HostingService>> create(
      ServiceOptions options, Clock clock, Diagnostics& log, std::unique_ptr<HostingStore> store,
      std::unique_ptr<BlobStore> blobs);
  ~HostingService();
  HostingService(const HostingService&) = delete;
  HostingService& operator=(const HostingService&) = delete;

  // Binds the listening socket. The port (chosen by the system for port 0)
  // and the base URL are known afterwards.
  [[nodiscard]] Result<void> bind();
  // Serves requests until stop(), with the sweep running beside.
  void run();
  // bind() and run() on a thread of its own.
  [[nodiscard]] Result<void> start();
  // Ends run() (from any thread) and waits for the threads it started.
  void stop();

  int port() const;
  const std::string& base_url() const;

  // One sweep now, as the background sweep does it every --sweep-interval.
  void sweep();

 private:
  explicit HostingService(std::unique_ptr<ServiceContext> context);
  std::unique_ptr<ServiceContext> m;
};

// The issue-guest subcommand: a fresh guest token, stored like any other.
[[nodiscard]] Result<std::string> issue_guest_token(const ServiceOptions& options, Clock clock);

}  // namespace pn::hosting
