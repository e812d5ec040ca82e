/*
 * Splits the BROWSER list and hands each command in turn to start_browser_command until one
 * starts.
 */
#include <cstdlib>
#include <string>

#include "platform/browser_command.hpp"

namespace pn::platform {

Result<void> open_with_browser_variable(std::string_view url) {
  const char* variable = std::getenv("BROWSER");
  if (variable == nullptr || *variable == '\0') return fail("BROWSER is not set");
  const std::string list(variable);
  const std::string address(url);
  std::string last_error = "BROWSER names no command";
  std::size_t start = 0;
  // An empty part is skipped: with ":" as separator, "a::b" tries "a", then "b". If every command
  // fails, the caller gets only the last one's reason.
  while (start <= list.size()) {
    auto end = list.find(kBrowserListSeparator, start);
    if (end == std::string::npos) end = list.size();
    const std::string command = list.substr(start, end - start);
    if (!command.empty()) {
      auto started = start_browser_command(command, address);
      if (started) return {};
      last_error = started.error();
    }
    start = end + 1;
  }
  return fail(last_error);
}

}  // namespace pn::platform
