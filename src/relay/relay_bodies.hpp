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

// The service's answer to a sign-in.
struct NewSession {
  std::string session_token;
  std::string email;
};

// The signed-in account's summary (GET /v1/me).
struct AccountStatus {
  std::string email;
  std::string plan;
  std::uint32_t captures_today = 0;
  std::uint32_t daily_captures = 0;
  std::uint32_t slots_used = 0;
  std::uint32_t slots = 0;
};

// The service's answer when an account takes a guest's links.
struct GuestAdoption {
  std::uint32_t moved = 0;  // links that became the account's
  std::uint32_t left = 0;   // links that stayed the guest's, for want of free slots
};

// Each reads a 2xx answer body. Unknown members are ignored; a body of another
// form fails with "invalid relay response: {the reader's message}".
[[nodiscard]] Result<Created> parse_created(std::string_view body);
[[nodiscard]] Result<Links> parse_links(std::string_view body);
[[nodiscard]] Result<NewGuest> parse_new_guest(std::string_view body);
[[nodiscard]] Result<NewSession> parse_new_session(std::string_view body);
[[nodiscard]] Result<AccountStatus> parse_account_status(std::string_view body);
[[nodiscard]] Result<GuestAdoption> parse_guest_adoption(std::string_view body);

}  // namespace pn::relay
