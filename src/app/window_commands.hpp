#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/window_shell.hpp"

namespace pn {
struct Context;
}

namespace pn::app {

// The toast's distance from the right and bottom edges of the work area, in
// physical pixels.
inline constexpr std::int32_t kToastMargin = 16;

struct ShowToastArgs {
  std::string state;
  // The error that a failure state shows, as the page received it.
  std::optional<std::string> error;
};

// Where the toast's outer top-left corner goes: kToastMargin physical pixels
// from the bottom-right corner of the work area of the monitor under the
// pointer, or of the primary monitor when the pointer is unknown or on no
// monitor. Nothing when there is no monitor at all.
std::optional<platform::Point> toast_position(const std::vector<platform::MonitorArea>& monitors,
                                              std::optional<std::pair<double, double>> cursor,
                                              platform::Size toast);

// Brings the main window up at a page ("settings", "about", "check-updates",
// "account"): the "navigate" event goes out first, so that the page has
// switched by the time the window shows, then the window is shown and
// focused. Nothing happens without a main window; other failures are ignored.
void navigate_main(Context& ctx, std::string_view page);

// Places and shows the toast with a state ("uploading", "copied",
// "limit_reached", "failed", or any other text). The page gets the state's
// name, or an object with "state" and "error" when an error comes with it.
// Answers false without doing anything when links are not to be announced and
// the state is not a failure ("limit_reached", "failed").
Result<Json> show_toast(Context& ctx, const ShowToastArgs& args);

// Answers true when the toast was visible and is now hidden. Never fails.
Result<Json> hide_toast(Context& ctx);

// Brings the main window up at the account settings. Answers null.
Result<Json> open_account_settings(Context& ctx);

}  // namespace pn::app
