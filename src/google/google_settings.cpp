/*
 * Assembles the Google settings in two layers: the compiled-in client and default hosts first,
 * then the environment variables on top.
 */
#include "google/google_settings.hpp"

#include <cstdlib>
#include <string_view>

namespace pn::embedded {
// The client description named at build time (empty without one).
std::string_view google_client(std::string_view name);
}  // namespace pn::embedded

namespace pn::google {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset, so it can't blank out a default.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

GoogleSettings built_in_google_settings() {
  GoogleSettings settings;
  settings.client_json = std::string(embedded::google_client("client.json"));
  return settings;
}

GoogleSettings google_settings_from_environment() {
  GoogleSettings settings = built_in_google_settings();
  if (auto file = variable("PIXELNOOK_GOOGLE_CLIENT_FILE")) settings.client_file = *file;
  // Request paths are appended with their own leading slash, so trailing ones are dropped here:
  // "host//" becomes "host".
  if (auto api = variable("PIXELNOOK_GOOGLE_API")) {
    while (api->size() > 1 && api->back() == '/') api->pop_back();
    settings.api_base = *api;
  }
  return settings;
}

}  // namespace pn::google
