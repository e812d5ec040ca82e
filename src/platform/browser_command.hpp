#pragma once

#include <string_view>

#include "core/result.hpp"

namespace pn::platform {

// Opens an address with the browser that the BROWSER environment variable
// names, as command-line programs do: a list of commands separated by ":",
// tried in order; "%s" in a command stands for the address, else the address
// is added as the last argument. The browser is started, not waited for. Fails
// with the reason when the variable is unset or empty or no command starts.
[[nodiscard]] Result<void> open_with_browser_variable(std::string_view url);

}  // namespace pn::platform
