/*
 * Returns the address macro as a string; without the macro, compilation stops.
 */
#include "relay/built_in_base_url.hpp"

#ifndef PN_HOSTING_BASE_URL
#error "PN_HOSTING_BASE_URL must be set by the build"
#endif

namespace pn::relay {

std::string built_in_base_url() { return PN_HOSTING_BASE_URL; }

}  // namespace pn::relay
