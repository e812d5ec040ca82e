#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosting/hosting_store.hpp"

// Which of a guest's links an account takes when the user signs in and brings
// them along. Both stores ask this the same question inside their own
// transaction, so the rule lives here once.
namespace pn::hosting {

struct GuestLink {
  std::string id;
  bool pinned = false;
};

// The guest's live links in the order they are taken (kept ones first, then
// the newest), given what the account already holds. Only free slots are
// filled, so no link of the account ends for them; a kept link stays kept
// while the account has pins to spare, else it moves as an ordinary one.
std::vector<GuestLink> links_to_adopt(const std::vector<GuestLink>& guest_links,
                                      std::uint32_t account_links, std::uint32_t account_pins,
                                      const Plan& account_plan);

}  // namespace pn::hosting
