#pragma once

#include <string>

namespace pn {

// The version of this build ("1.9.2"), set by the build.
std::string product_version();

}  // namespace pn
