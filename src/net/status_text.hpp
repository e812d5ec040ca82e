#pragma once

#include <string>

namespace pn::net {

// "503 Service Unavailable": the number and the standard reason phrase, or
// "<unknown status code>" in place of a phrase the registry does not have.
std::string status_text(int status);

}  // namespace pn::net
