#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn::platform {

// Opens an address with the browser that the BROWSER environment variable
// names, as command-line programs do: a list of commands separated by ":",
// tried in order; "%s" in a command stands for the address, else the address
// is added as the last argument. The browser is started, not waited for. Fails
// with the reason when the variable is unset or empty or no command starts.
[[nodiscard]] Result<void> open_with_browser_variable(std::string_view url);

// The separator of the list: ":" as on other Unix programs; ";" on Windows,
// whose paths hold ":" after the drive letter.
#if defined(_WIN32)
inline constexpr char kBrowserListSeparator = ';';
#else
inline constexpr char kBrowserListSeparator = ':';
#endif

// Starts one command of the list with the address as one argument of its own
// (in place of "%s", else last); the operating system's part.
[[nodiscard]] Result<void> start_browser_command(const std::string& command,
                                                 const std::string& url);

}  // namespace pn::platform
