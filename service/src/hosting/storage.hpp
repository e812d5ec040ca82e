#pragma once

#include <memory>

#include "core/result.hpp"
#include "hosting/blob_store.hpp"
#include "hosting/hosting_store.hpp"
#include "hosting/options.hpp"

// Opens the storage the options name: the data folder's SQLite file and
// capture folder by default, PostgreSQL for --database postgresql://…, an
// object store for --blobs s3://…. The endpoints see only the interfaces.
namespace pn::hosting {

// Also makes the data folder, which keeps the outbox whatever the storage.
[[nodiscard]] Result<std::unique_ptr<HostingStore>> open_records(const ServiceOptions& options);
[[nodiscard]] Result<std::unique_ptr<BlobStore>> open_blobs(const ServiceOptions& options);

}  // namespace pn::hosting
