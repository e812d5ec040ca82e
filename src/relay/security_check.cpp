#include "relay/security_check.hpp"

#include <memory>
#include <utility>

#include "app/context.hpp"
#include "core/one_shot.hpp"
#include "i18n/text_lookup.hpp"

namespace pn::relay {

namespace {

constexpr const char* kWindowLabel = "guest";
constexpr platform::Size kWindowSize{360, 160};

using CheckOutcome = Result<std::string>;

}  // namespace

NavigationJudgement judge_guest_navigation(const net::Url& page, std::string_view target) {
  using platform::NavigationVerdict;
  const auto url = net::parse_url(target);
  // An address that cannot be read is treated like one on another site.
  if (!url || url->origin() != page.origin()) return {NavigationVerdict::Deny, std::nullopt};
  if (url->path == "/guest") return {NavigationVerdict::Allow, std::nullopt};
  if (url->path == "/guest/done") {
    auto result = net::query_value(url->query, "turnstile");
    if (result && !result->empty()) return {NavigationVerdict::Deny, CheckOutcome(*result)};
    return {NavigationVerdict::Deny, CheckOutcome(fail("relay_verification_failed"))};
  }
  return {NavigationVerdict::Deny, std::nullopt};
}

Result<std::string> run_security_check(Context& ctx, std::string_view base_url) {
  auto page_address = net::resolve_url(base_url, "guest");
  if (!page_address) return fail(page_address.error());
  auto page = net::parse_url(*page_address);
  if (!page) return fail(page.error());
  auto shell = ctx.shell;
  if (!shell) return fail("no window can be shown for the security check");

  // The window's callbacks, the opening and the timer race to end the check;
  // the first outcome is the one that counts.
  auto outcome = std::make_shared<OneShot<CheckOutcome>>();
  platform::GuestWindowRequest request;
  request.label = kWindowLabel;
  request.url = *page_address;
  request.title = i18n::text(ctx, "guest.window_title");
  request.size = kWindowSize;
  request.on_navigation = [outcome, page = std::move(*page)](std::string_view target) {
    auto judgement = judge_guest_navigation(page, target);
    if (judgement.outcome) outcome->send(std::move(*judgement.outcome));
    return judgement.verdict;
  };
  request.on_closed = [outcome] { outcome->send(fail("relay_guest_cancelled")); };
  // A service that cannot be reached, or takes the connection and never
  // answers, ends the check at once instead of leaving a blank window.
  request.on_unreachable = [outcome](const std::string&) {
    outcome->send(fail("relay_unreachable"));
  };

  // Windows belong to the main thread; this runs on a worker.
  shell->run_on_main([shell, outcome, request = std::move(request)]() mutable {
    if (auto opened = shell->open_guest_window(std::move(request)); !opened) {
      outcome->send(fail(opened.error()));
    }
  });
  auto result = outcome->receive_for(ctx.guest_check_timeout);
  if (!result) {
    // Time is up: from now on "cancelled" counts, unless an outcome slipped in
    // just before.
    outcome->send(fail("relay_guest_cancelled"));
    result = outcome->receive_for(std::chrono::milliseconds(0));
  }
  // However the check ended, the window goes now. Its closing callback then
  // finds the outcome already taken.
  shell->run_on_main([shell] {
    if (shell->exists(kWindowLabel)) (void)shell->destroy(kWindowLabel);
  });
  return std::move(*result);
}

}  // namespace pn::relay
