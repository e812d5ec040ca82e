#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::google {

// The four members of an installed-application OAuth client that sign-in and
// refresh use. The description's other members are ignored.
struct ClientSecretInstalled {
  std::string client_id;
  std::string client_secret;
  std::string auth_uri;
  std::string token_uri;
};

// Google's downloadable format: one member "installed".
struct ClientSecret {
  ClientSecretInstalled installed;
};

// Reads a description; the error is the JSON reader's message.
[[nodiscard]] Result<ClientSecret> parse_client_secret(std::string_view text);

// Whether the program has a client description at all, compiled in or named
// at run time. A copy without one cannot sign in to Google.
[[nodiscard]] bool has_google_client(const Context& ctx);

// The program's client, read anew at each use. Fails with
// "Invalid credentials.json (compile-time): {reason}".
[[nodiscard]] Result<ClientSecretInstalled> read_client_secret(const Context& ctx);

}  // namespace pn::google
