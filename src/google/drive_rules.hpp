#pragma once

#include <string>
#include <string_view>

namespace pn {
struct Context;
}

namespace pn::google {

// A Drive file or folder identifier: 1 to 128 ASCII letters, digits, "-" or
// "_". Identifiers from the configuration, from Drive and from the pages are
// checked with it before they go into an address.
bool is_valid_drive_id(std::string_view id);

// The public link of a Drive capture: Drive's direct-download address.
std::string drive_link(const Context& ctx, std::string_view id);

// An answer body for an error message: its first 300 characters, with "…"
// when there was more.
std::string body_excerpt(std::string_view body);

}  // namespace pn::google
