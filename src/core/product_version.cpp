/*
 * Returns the PN_VERSION set by the build, without which compilation stops.
 */
#include "core/product_version.hpp"

#ifndef PN_VERSION
#error "the build sets PN_VERSION"
#endif

namespace pn {

std::string product_version() { return PN_VERSION; }

}  // namespace pn
