#include "app/window_commands.hpp"

#include "app/context.hpp"
#include "config/config_store.hpp"
#include "ipc/event_sender.hpp"

namespace pn::app {

namespace {

constexpr std::string_view kToast = "toast";
constexpr std::string_view kMain = "main";

const platform::MonitorArea* chosen_monitor(const std::vector<platform::MonitorArea>& monitors,
                                            std::optional<std::pair<double, double>> cursor) {
  if (monitors.empty()) return nullptr;
  if (cursor) {
    for (const auto& monitor : monitors) {
      if (monitor.bounds.contains(cursor->first, cursor->second)) return &monitor;
    }
  }
  for (const auto& monitor : monitors) {
    if (monitor.primary) return &monitor;
  }
  // A desktop that names no primary monitor lists the main one first.
  return &monitors.front();
}

// States that tell of a failure. They are shown even when the "Link copied"
// message is switched off: nothing else would say it.
bool is_failure_state(std::string_view state) {
  return state == "limit_reached" || state == "failed";
}

}  // namespace

std::optional<platform::Point> toast_position(const std::vector<platform::MonitorArea>& monitors,
                                              std::optional<std::pair<double, double>> cursor,
                                              platform::Size toast) {
  const auto* monitor = chosen_monitor(monitors, cursor);
  if (monitor == nullptr) return std::nullopt;
  const auto& area = monitor->work_area;
  const std::int64_t x = std::int64_t{area.x} + area.width - toast.width - kToastMargin;
  const std::int64_t y = std::int64_t{area.y} + area.height - toast.height - kToastMargin;
  return platform::Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

void navigate_main(Context& ctx, std::string_view page) {
  if (!ctx.shell || !ctx.shell->exists(kMain)) return;
  ipc::send_event(ctx, "navigate", Json(std::string(page)));
  (void)ctx.shell->show(kMain);
  (void)ctx.shell->focus(kMain);
}

Result<Json> show_toast(Context& ctx, const ShowToastArgs& args) {
  if (!config::load_config(ctx).notify_link && !is_failure_state(args.state)) return Json(false);
  auto& shell = ctx.shell;
  if (!shell || !shell->exists(kToast)) return fail("toast window missing");

  const auto monitors = shell->monitors();
  if (!monitors.empty()) {
    auto size = shell->outer_size(kToast);
    if (!size) return fail(size.error());
    const auto where = toast_position(monitors, shell->cursor_position(), *size);
    if (auto placed = shell->set_outer_position(kToast, *where); !placed) {
      return fail(placed.error());
    }
  }
  Json payload(args.state);
  if (args.error) {
    payload = Json::object();
    payload["state"] = args.state;
    payload["error"] = *args.error;
  }
  ipc::send_event(ctx, "toast-state", payload);
  if (auto shown = shell->show(kToast); !shown) return fail(shown.error());
  return Json(true);
}

Result<Json> hide_toast(Context& ctx) {
  if (!ctx.shell || !ctx.shell->exists(kToast)) return Json(false);
  auto visible = ctx.shell->is_visible(kToast);
  if (!visible || !*visible) return Json(false);
  // The toast was visible, so hiding it is what the answer reports; a hide
  // the desktop refuses leaves it on screen and is reported as such.
  if (!ctx.shell->hide(kToast)) return Json(false);
  return Json(true);
}

Result<Json> open_account_settings(Context& ctx) {
  navigate_main(ctx, "account");
  return Json(nullptr);
}

}  // namespace pn::app
