#include <cstdlib>
#include <string>

#include "platform/system_dirs.hpp"

namespace pn::platform {

namespace {

constexpr const char* kAppIdentifier = "com.pixelnook.app";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// An XDG base directory: the variable when it holds an absolute path, else
// $HOME followed by the fallback, else nothing.
std::filesystem::path xdg_dir(const char* variable, const char* home_fallback) {
  const std::filesystem::path set = env(variable);
  if (set.is_absolute()) return set;
  const std::filesystem::path home = env("HOME");
  if (!home.empty()) return home / home_fallback;
  return {};
}

}  // namespace

std::filesystem::path default_data_dir() {
  const auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  return (base.empty() ? std::filesystem::path(".") : base) / "PixelNook";
}

Result<std::filesystem::path> default_cache_dir() {
  const auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (base.empty()) return fail("neither XDG_CACHE_HOME nor HOME is set");
  return base / kAppIdentifier;
}

std::vector<std::string> preferred_languages() {
  // LANGUAGE is a colon-separated priority list; the others hold one locale.
  const std::string language = env("LANGUAGE");
  if (!language.empty()) {
    const auto first = language.substr(0, language.find(':'));
    if (!first.empty()) return {first};
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string value = env(name);
    if (!value.empty()) return {value};
  }
  return {};
}

}  // namespace pn::platform
