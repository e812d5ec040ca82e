#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pn::google {

// Where the program reaches Google, and as which OAuth client.
struct GoogleSettings {
  // Google's downloadable description of an installed-application OAuth
  // client (JSON), as compiled in. Empty in a build without one.
  std::string client_json;
  // When set, the description is read from this file at each use instead.
  std::optional<std::filesystem::path> client_file;
  // Google's API host: Drive and the user information.
  std::string api_base = "https://www.googleapis.com";
  // The Drive web host that public download links point at.
  std::string drive_web = "https://drive.google.com";
};

// The compiled-in client and Google's own hosts.
GoogleSettings built_in_google_settings();

// The same, with PIXELNOOK_GOOGLE_CLIENT_FILE (a client description read at
// run time) and PIXELNOOK_GOOGLE_API (another API host) applied, for tests and
// for people who build their own copy without a client compiled in.
GoogleSettings google_settings_from_environment();

}  // namespace pn::google
