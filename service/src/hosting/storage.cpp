#include "hosting/storage.hpp"

#include <curl/curl.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/atomic_write.hpp"
#include "hosting/capture_files.hpp"
#include "hosting/postgres_store.hpp"
#include "hosting/private_folders.hpp"
#include "hosting/s3_blobs.hpp"
#include "hosting/secrets.hpp"
#include "hosting/sqlite_store.hpp"

namespace pn::hosting {

namespace {

// The database holds the service's secret and e-mail addresses: it is the
// service user's alone, whatever the folder allows. SQLite gives its -wal and
// -shm files the permissions of the database file.
Result<void> make_private(const std::filesystem::path& database) {
  std::error_code error;
  if (!std::filesystem::exists(database, error)) {
    // SQLite takes an empty file for a new database.
    if (auto made = atomic_write(database, "", platform::FileAccess::OwnerOnly); !made) {
      return fail("cannot create " + database.string() + ": " + made.error());
    }
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto path = database.string() + suffix;
    if (!std::filesystem::exists(path, error)) continue;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, error);
    if (error) return fail("cannot make " + path + " private: " + error.message());
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<HostingStore>> open_records(const ServiceOptions& options) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(
      once, [] { ready = init_secrets() && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!ready) return fail("cannot start the cryptography library");
  if (auto made = make_private_folders(options.data_dir); !made) {
    return fail("the data folder: " + made.error());
  }
  if (!options.database.empty()) {
    // Serving threads, the sweep and start-up at once.
    auto store = PostgresStore::open(options.database, options.threads + 2);
    if (!store) return fail(store.error());
    return std::unique_ptr<HostingStore>(std::move(*store));
  }
  const auto database = options.data_dir / "hosting.sqlite3";
  if (auto secured = make_private(database); !secured) return fail(secured.error());
  return HostingStore::open(database);
}

Result<std::unique_ptr<BlobStore>> open_blobs(const ServiceOptions& options) {
  if (options.blobs.starts_with("s3://")) {
    auto blobs = S3Blobs::open(options.blobs);
    if (!blobs) return fail(blobs.error());
    return std::unique_ptr<BlobStore>(std::move(*blobs));
  }
  const std::filesystem::path folder =
      options.blobs.empty() ? options.data_dir / "captures" : std::filesystem::path(options.blobs);
  return std::unique_ptr<BlobStore>(std::make_unique<CaptureFiles>(folder));
}

}  // namespace pn::hosting
