#pragma once

#include <string>
#include <string_view>

namespace pn {

// Base64 with the URL-safe alphabet ("-" and "_") and no "=" padding.
std::string base64url(std::string_view bytes);

}  // namespace pn
