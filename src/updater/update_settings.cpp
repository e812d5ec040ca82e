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
    if (value != nullptr && *value != '\0') into = value;
  };
  variable("PIXELNOOK_UPDATE_FEED", settings.feed_url);
  variable("PIXELNOOK_UPDATE_KEY", settings.public_key);
  return settings;
}

}  // namespace pn::updater
