/*
 * Downloads a package into a private folder and answers its path only once the signature holds.
 * Each piece of the response goes both to the file and to the signature check, so the file need
 * not be read again afterwards. The folder object owns the directory, so it must outlive any use
 * of the returned path.
 */
#include "updater/package_download.hpp"

#include <system_error>
#include <utility>

#include "net/status_text.hpp"
#include "platform/file_system.hpp"
#include "updater/update_settings.hpp"

namespace pn::updater {

namespace fs = std::filesystem;

Result<DownloadFolder> DownloadFolder::create(const fs::path& path) {
  std::error_code error;
  // A path that does not exist is no error here, so a first attempt passes too.
  fs::remove_all(path, error);
  if (error) return fail("cannot remove " + path.string() + ": " + error.message());
  if (auto created = platform::create_private_folder(path); !created) {
    return fail("cannot create " + path.string() + ": " + created.error());
  }
  return DownloadFolder(path);
}

// Leaves the other path surely empty, which its destructor takes as nothing to remove; otherwise
// moving the object out of create could delete the new folder.
DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, fs::path())) {}

DownloadFolder::~DownloadFolder() {
  if (m_path.empty()) return;
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(m_path, ignored);
}

Result<fs::path> download_package(net::HttpClient& http, const Release& release,
                                  const MinisignKey& key, const DownloadFolder& folder,
                                  std::uint64_t limit) {
  // A signature that is malformed or from another key fails before anything
  // is downloaded.
  auto check = MinisignCheck::start(release.signature, key);
  if (!check) return fail(check.error());
  const fs::path path = folder.path() / ("pixelnook-" + release.version.text + ".tar.gz");
  auto file = platform::create_new_file(path, platform::FileAccess::OwnerOnly);
  if (!file) return fail("cannot store the update package: " + file.error());

  net::HttpRequest request;
  request.url = release.url;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.body_limit =
      net::BodyLimit{limit, "the update package is larger than " + size_text(limit)};
  request.body_sink = [&](std::string_view piece) -> Result<void> {
    if (auto written = file->write(piece); !written) {
      return fail("cannot store the update package: " + written.error());
    }
    check->add(piece);
    return {};
  };
  auto response = http.send(request);
  if (!response) return fail(response.error());
  // Tested before the signature, so that a refused request is reported by its status and not as a
  // mismatch.
  if (!net::is_success(response->status)) {
    return fail("Download request failed with status: " + net::status_text(response->status));
  }
  if (auto finished = file->finish(); !finished) {
    return fail("cannot store the update package: " + finished.error());
  }
  if (auto verified = check->finish(); !verified) return fail(verified.error());
  return path;
}

}  // namespace pn::updater
