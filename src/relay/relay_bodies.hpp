#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pn::relay {

// The service's answer to an upload.
struct Created {
  std::string id;
  std::string url;
  std::string delete_token;
};

// One capture in a listing.
struct Link {
  std::string id;
  std::string url;
  std::string expires_at;
  std::string created_at;
  bool pinned = false;
};

// A listing: the bearer's captures in the service's order and how many may be pinned.
struct Links {
  std::vector<Link> captures;
  std::uint32_t max_pins = 0;
};

// The service's answer to a passed security check.
struct NewGuest {
  std::string guest_token;
};

// Each reads a 2xx answer body. Unknown members are ignored; a body of another
// form fails with "invalid relay response: {the reader's message}".
[[nodiscard]] Result<Created> parse_created(std::string_view body);
[[nodiscard]] Result<Links> parse_links(std::string_view body);
[[nodiscard]] Result<NewGuest> parse_new_guest(std::string_view body);

}  // namespace pn::relay
