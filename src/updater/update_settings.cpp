/*
 * Supplies the updater's settings from values fixed at build time, two of which the environment
 * can replace, and words byte counts for messages.
 */
#include "updater/update_settings.hpp"

#include <cstdlib>

#ifndef PN_UPDATE_FEED
#define PN_UPDATE_FEED ""
#endif
#ifndef PN_UPDATE_PAGE
#define PN_UPDATE_PAGE ""
#endif
#ifndef PN_UPDATE_KEY
#define PN_UPDATE_KEY ""
#endif

namespace pn::updater {

std::string size_text(std::uint64_t bytes) {
  // Only exact multiples take a larger unit, so nothing is rounded: 2097152 gives "2 MB", 1536
  // stays "1536 bytes".
  if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes != 0 && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

UpdateSettings built_in_update_settings() {
  UpdateSettings settings;
  settings.feed_url = PN_UPDATE_FEED;
  settings.public_key = PN_UPDATE_KEY;
  settings.download_page = PN_UPDATE_PAGE;
  return settings;
}

UpdateSettings update_settings_from_environment() {
  UpdateSettings settings = built_in_update_settings();
  const auto variable = [](const char* name, std::string& into) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset and leaves the built-in value.
    if (value != nullptr && *value != '\0') into = value;
  };
  variable("PIXELNOOK_UPDATE_FEED", settings.feed_url);
  variable("PIXELNOOK_UPDATE_KEY", settings.public_key);
  return settings;
}

}  // namespace pn::updater
