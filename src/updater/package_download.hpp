#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "net/http_client.hpp"
#include "updater/minisign.hpp"
#include "updater/release_feed.hpp"

namespace pn::updater {

// The folder a package is downloaded into, open to the user alone, and
// removed with all it holds when this goes.
class DownloadFolder {
 public:
  // Creates `path` anew; whatever an earlier attempt left there goes first.
  [[nodiscard]] static Result<DownloadFolder> create(const std::filesystem::path& path);
  DownloadFolder(DownloadFolder&& other) noexcept;
  DownloadFolder& operator=(DownloadFolder&&) = delete;
  DownloadFolder(const DownloadFolder&) = delete;
  ~DownloadFolder();

  const std::filesystem::path& path() const { return m_path; }

 private:
  explicit DownloadFolder(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

// Downloads `release`'s package into a new file in `folder` that the user
// alone may read, checking its signature with `key` on the way, and answers
// the file. An answer longer than `limit` bytes is refused as soon as it
// passes it. On any failure, the error says what went wrong and the file may
// stay behind in the folder.
[[nodiscard]] Result<std::filesystem::path> download_package(net::HttpClient& http,
                                                             const Release& release,
                                                             const MinisignKey& key,
                                                             const DownloadFolder& folder,
                                                             std::uint64_t limit);

}  // namespace pn::updater
