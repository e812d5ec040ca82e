/*
 * Loads the network module on the first request and forwards that request and later ones to the
 * client it creates. Loading leaves either client_ or error_ set, and send() picks its result from
 * that.
 */
#include "net/loaded_http_client.hpp"

#include <dlfcn.h>

#include <system_error>
#include <utility>

namespace pn::net {

LoadedHttpClient::LoadedHttpClient(std::filesystem::path module) : module_(std::move(module)) {}

Result<HttpResponse> LoadedHttpClient::send(const HttpRequest& request) {
  // Concurrent first calls wait until the load has ended. A failure that returns normally also
  // counts as done, so it is not retried.
  std::call_once(loaded_, [this] {
    void* handle = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      error_ = "cannot load the network module: " + std::string(why ? why : module_.string());
      return;
    }
    using Create = HttpClient* (*)();
    auto create = reinterpret_cast<Create>(dlsym(handle, "pn_new_http_client"));
    if (create == nullptr) {
      error_ = "cannot load the network module: " + module_.string() + " has no pn_new_http_client";
      return;
    }
    client_.reset(create());
  });
  if (!client_) return fail(error_);
  return client_->send(request);
}

std::filesystem::path http_module_beside_executable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A bare name without a slash makes dlopen search the loader's library paths.
  if (ec) return kHttpModuleName;
  return self.parent_path() / kHttpModuleName;
}

}  // namespace pn::net
