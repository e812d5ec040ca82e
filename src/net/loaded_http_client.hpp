#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "net/http_client.hpp"

namespace pn::net {

// An HTTP client kept in a module that is loaded on the first request. The
// network stack brings some thirty libraries with it; a one-shot tool that
// mostly runs commands without the network starts without them.
//
// The module exports `pn_new_http_client`, which returns a client the caller
// owns. A module that cannot be loaded makes every request fail with the
// loader's text; the module is never unloaded.
class LoadedHttpClient final : public HttpClient {
 public:
  explicit LoadedHttpClient(std::filesystem::path module);
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  std::filesystem::path module_;
  std::once_flag loaded_;
  std::unique_ptr<HttpClient> client_;
  std::string error_;
};

// The module's file name, as the build names it.
inline constexpr const char* kHttpModuleName = "libpixelnook-http.so";

// Where the module lies for the running program: beside its executable.
std::filesystem::path http_module_beside_executable();

}  // namespace pn::net
