/*
 * Cuts a guest's ordered link list down to what the account's plan can still hold, and unpins
 * links beyond its remaining pins.
 */
#include "hosting/guest_adoption.hpp"

#include <algorithm>

namespace pn::hosting {

std::vector<GuestLink> links_to_adopt(const std::vector<GuestLink>& guest_links,
                                      std::uint32_t account_links, std::uint32_t account_pins,
                                      const Plan& account_plan) {
  std::size_t room = guest_links.size();
  // A plan with 0 slots sets no limit here. With 10 slots, 8 in use and 5 guest links, room is 2;
  // the comparison keeps the unsigned subtraction from wrapping.
  if (account_plan.slots > 0) {
    room = std::min<std::size_t>(
        room, account_plan.slots > account_links ? account_plan.slots - account_links : 0);
  }
  std::uint32_t pins_left =
      account_plan.max_pins > account_pins ? account_plan.max_pins - account_pins : 0;
  std::vector<GuestLink> taken;
  for (std::size_t i = 0; i < room; ++i) {
    GuestLink link = guest_links[i];
    if (link.pinned) {
      if (pins_left > 0) {
        --pins_left;
      } else {
        link.pinned = false;
      }
    }
    taken.push_back(std::move(link));
  }
  return taken;
}

}  // namespace pn::hosting
