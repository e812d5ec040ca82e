#pragma once

#include <string>

namespace pn::relay {

// The hosting service's address fixed when the program is built (the CMake
// setting PN_HOSTING_BASE_URL). The configuration may replace it.
std::string built_in_base_url();

}  // namespace pn::relay
