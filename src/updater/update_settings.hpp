#pragma once

#include <string>

namespace pn::updater {

// Where releases are announced and the key that signs them.
struct UpdateSettings {
  // The release feed: a JSON document that always describes the latest release.
  std::string feed_url;
  // The minisign public key, as the Base64 text of its two-line key file.
  std::string public_key;
  // The release page people download from where the program cannot update
  // itself (a copy installed with the system's packages).
  std::string download_page;
  // This build's entry in the feed's "platforms".
  std::string target = "linux-x86_64";
};

// The settings compiled in by the build.
UpdateSettings built_in_update_settings();

// The built-in settings, with PIXELNOOK_UPDATE_FEED and PIXELNOOK_UPDATE_KEY
// in their place when set (tests and self-built copies use them).
UpdateSettings update_settings_from_environment();

}  // namespace pn::updater
