#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "net/http_client.hpp"
#include "updater/minisign.hpp"
#include "updater/release_feed.hpp"

namespace pn::updater {

// Downloads the release's package into the new file `file`, open to the user
// alone, as it arrives: never more than `limit` bytes, and its signature
// checked with `key` on the way, so that the package is never held whole.
// Succeeds once the whole package is on the disk and its signature holds; on
// failure, what was written stays for the caller to remove.
[[nodiscard]] Result<void> download_package(net::HttpClient& http, const Release& release,
                                            const MinisignKey& key, std::uint64_t limit,
                                            const std::filesystem::path& file);

}  // namespace pn::updater
