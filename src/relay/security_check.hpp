#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/url.hpp"
#include "platform/window_shell.hpp"

namespace pn {
struct Context;
}

namespace pn::relay {

// What the security-check window does with one navigation, and, when the
// navigation ends the check, its outcome: the check result, or the error.
struct NavigationJudgement {
  platform::NavigationVerdict verdict = platform::NavigationVerdict::Deny;
  std::optional<Result<std::string>> outcome;
};

// Judges a navigation of the window that shows `page` (the service's "guest"
// page). Only the page itself may load; the page's own address "/guest/done"
// ends the check with its "turnstile" value; everything else is refused.
NavigationJudgement judge_guest_navigation(const net::Url& page, std::string_view target);

// Shows the service's security check in the "guest" window and waits for it,
// at most `ctx.guest_check_timeout`. Answers the check result, or
// "relay_verification_failed", "relay_guest_cancelled" (closed or timed out),
// the address parser's or the window shell's text. The window is gone again
// when this returns. Must not run on the main thread, which shows the window.
[[nodiscard]] Result<std::string> run_security_check(Context& ctx, std::string_view base_url);

}  // namespace pn::relay
