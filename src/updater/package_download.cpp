#include "updater/package_download.hpp"

#include <string>
#include <string_view>

#include "net/status_text.hpp"
#include "platform/file_system.hpp"
#include "updater/update_settings.hpp"

namespace pn::updater {

Result<void> download_package(net::HttpClient& http, const Release& release, const MinisignKey& key,
                              std::uint64_t limit, const std::filesystem::path& file) {
  auto verifier = MinisignVerifier::start(release.signature, key);
  if (!verifier) return fail(verifier.error());
  const auto cannot_store = [](const std::string& why) {
    return fail("cannot store the update package: " + why);
  };
  auto stored = platform::create_new_file(file, platform::FileAccess::OwnerOnly);
  if (!stored) return cannot_store(stored.error());

  net::HttpRequest request;
  request.url = release.url;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.body_limit =
      net::BodyLimit{limit, "the update package is larger than " + size_text(limit)};
  request.body_sink = [&](std::string_view piece) -> Result<void> {
    if (auto written = stored->write(piece); !written) return cannot_store(written.error());
    verifier->add(piece);
    return {};
  };
  auto response = http.send(request);
  if (!response) return fail(response.error());
  if (!net::is_success(response->status)) {
    return fail("Download request failed with status: " + net::status_text(response->status));
  }
  if (auto finished = stored->finish(); !finished) return cannot_store(finished.error());
  return verifier->finish();
}

}  // namespace pn::updater
