/*
 * Routes JSON messages from the program's web pages to native code and wraps each result in a
 * reply object. handle parses a message into a BridgeCall, then picks by kind: an invoke goes to
 * the dispatcher, which answers through a callback, while shell operations and emitted events are
 * worked out here and answered before handle returns. event_script serves the other direction,
 * building the JavaScript that hands an event to a page. Calls carry the label of the window they
 * came in with, and the shell operations act on that label unless they take one as an argument.
 */
#include "app/bridge_router.hpp"

#include <array>

#include "app/context.hpp"
#include "app/shell_policy.hpp"
#include "hotkeys/shortcut_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/event_sender.hpp"
#include "platform/desktop_services.hpp"
#include "relay/base_url.hpp"

namespace pn::app {

namespace {

// The labels accepted by window.showByLabel and by the shortcut operations; a new window is
// refused by both until it is listed here.
constexpr std::array kAppWindows = {std::string_view("main"), std::string_view("overlay"),
                                    std::string_view("annotator"), std::string_view("toast")};

bool is_app_window(std::string_view label) {
  for (const auto window : kAppWindows) {
    if (window == label) return true;
  }
  return false;
}

// A missing key and a value of another type give the same error. An empty string passes.
Result<std::string> string_arg(const BridgeCall& call, const char* key) {
  const auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) {
    return fail("shell operation " + call.name + ": \"" + key + "\" must be a string");
  }
  return it->get<std::string>();
}

}  // namespace

// Checks run in the order kind, name, args, and the first failure is the one reported. Keys other
// than these three are ignored.
Result<BridgeCall> parse_bridge_call(const Json& message) {
  if (!message.is_object()) return fail("a call must be a JSON object");
  BridgeCall call;
  const auto kind = message.find("kind");
  // A missing or non-string kind becomes "", which matches no branch below and so ends in the
  // unknown-kind error.
  const std::string kind_text =
      kind != message.end() && kind->is_string() ? kind->get<std::string>() : "";
  if (kind_text == "invoke") {
    call.kind = CallKind::Invoke;
  } else if (kind_text == "shell") {
    call.kind = CallKind::Shell;
  } else if (kind_text == "emit") {
    call.kind = CallKind::Emit;
  } else {
    // Cut to 40 bytes, so a huge kind is not echoed back whole.
    return fail("unknown call kind \"" + kind_text.substr(0, 40) + "\"");
  }
  const auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return fail("a call needs a \"name\" string");
  call.name = name->get<std::string>();
  const auto args = message.find("args");
  // Absent and null args both leave the call's default in place; an array or a number is an error.
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return fail("the \"args\" of " + call.name + " must be an object");
    call.args = *args;
  }
  return call;
}

Json reply_value(Json value) {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["value"] = std::move(value);
  return reply;
}

Json reply_error(std::string text) {
  Json reply = Json::object();
  reply["ok"] = false;
  reply["error"] = std::move(text);
  return reply;
}

// Returns nothing for an invalid event name or a payload that does not parse. The payload is
// parsed and written out again, so the script receives serialized JSON and not the caller's raw
// text.
std::optional<std::string> event_script(std::string_view name, std::string_view payload_json) {
  if (!ipc::is_valid_event_name(name)) return std::nullopt;
  Json payload;
  try {
    payload = Json::parse(payload_json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  constexpr bool kEnsureAscii = true;
  const auto escaped = [](const Json& value) {
    return value.dump(-1, ' ', kEnsureAscii, Json::error_handler_t::replace);
  };
  // The name upload-from-path with the payload {"a":1} gives
  // window.__pn&&window.__pn.event("upload-from-path",{"a":1}); and the && makes it do nothing on
  // a page that has no __pn yet.
  return "window.__pn&&window.__pn.event(" + escaped(Json(std::string(name))) + "," +
         escaped(payload) + ");";
}

// The events a page may send through emit; other names are refused there.
bool is_page_event(std::string_view name) {
  return name == "annotator-load" || name == "upload-from-path";
}

// Keeps references only, so all three objects must outlive the router.
BridgeRouter::BridgeRouter(Context& ctx, ipc::Dispatcher& dispatcher,
                           platform::DesktopServices& desktop)
    : m_ctx(ctx), m_dispatcher(dispatcher), m_desktop(desktop) {}

void BridgeRouter::handle(std::string_view window, const Json& message, Reply reply) {
  auto call = parse_bridge_call(message);
  if (!call) {
    reply(reply_error(call.error()));
    return;
  }
  switch (call->kind) {
    case CallKind::Invoke:
      // The callback owns the reply and captures neither the call nor the window, so it stays
      // valid if it runs after handle has returned.
      m_dispatcher.call(call->name, call->args, [reply = std::move(reply)](ipc::Outcome outcome) {
        if (outcome.ok()) {
          reply(reply_value(std::move(outcome.value)));
        } else {
          // An error that is already a string goes out as it is, without JSON quotes; other values
          // become compact JSON text, because the error field holds a string.
          reply(reply_error(outcome.value.is_string() ? outcome.value.get<std::string>()
                                                      : to_compact_text(outcome.value)));
        }
      });
      return;
    case CallKind::Shell: {
      auto answer = shell_operation(window, *call);
      reply(answer ? reply_value(std::move(*answer)) : reply_error(answer.error()));
      return;
    }
    case CallKind::Emit: {
      auto answer = emit(*call);
      reply(answer ? reply_value(std::move(*answer)) : reply_error(answer.error()));
      return;
    }
  }
}

Result<Json> BridgeRouter::shell_operation(std::string_view window, const BridgeCall& call) {
  const std::string& op = call.name;
  auto& shell = m_ctx.shell;
  const bool needs_window = op.starts_with("window.");
  // Must come before the window branches, which use shell unchecked. The other operations work
  // without a shell. With no shell, even a misspelled window operation gets this error and not the
  // unknown-operation one.
  if (needs_window && !shell) return fail("there are no windows");

  if (op == "window.show" || op == "window.hide" || op == "window.focus") {
    Result<void> done = op == "window.show"   ? shell->show(window)
                        : op == "window.hide" ? shell->hide(window)
                                              : shell->focus(window);
    if (!done) return fail(done.error());
    return Json(nullptr);
  }
  if (op == "window.backdrop") {
    auto address = shell->prepare_backdrop(window);
    if (!address) return fail(address.error());
    // Two layers: the Result was checked above, and the optional inside it may still be empty,
    // which the page sees as null.
    return *address ? Json(**address) : Json(nullptr);
  }
  if (op == "window.position") {
    auto position = shell->outer_position(window);
    if (!position) return fail(position.error());
    // Stays 1.0 when no monitor contains the window's corner: with a single monitor starting at x
    // = 0, a window at x = -8 lies outside it. Otherwise the first match wins.
    double scale = 1.0;
    for (const auto& monitor : shell->monitors()) {
      if (monitor.bounds.contains(position->x, position->y)) {
        scale = monitor.scale;
        break;
      }
    }
    Json answer = Json::object();
    answer["x"] = position->x;
    answer["y"] = position->y;
    answer["scale"] = scale;
    return answer;
  }
  if (op == "window.showByLabel") {
    auto label = string_arg(call, "label");
    if (!label) return fail(label.error());
    // The label comes from the page, so it must be on the fixed list and also exist now; both
    // failures read the same to the page.
    if (!is_app_window(*label) || !shell->exists(*label)) {
      return fail("window " + label->substr(0, 40) + " not found");
    }
    if (auto shown = shell->show(*label); !shown) return fail(shown.error());
    // Runs only after a successful show. If focusing fails, the reply is an error although the
    // window stays shown.
    if (auto focused = shell->focus(*label); !focused) return fail(focused.error());
    return Json(nullptr);
  }
  if (op == "clipboard.writeText") {
    auto text = string_arg(call, "text");
    if (!text) return fail(text.error());
    if (auto written = m_desktop.write_clipboard(*text); !written) return fail(written.error());
    return Json(nullptr);
  }
  if (op == "notify") {
    auto title = string_arg(call, "title");
    if (!title) return fail(title.error());
    auto body = string_arg(call, "body");
    if (!body) return fail(body.error());
    if (auto shown = m_desktop.notify(*title, *body); !shown) return fail(shown.error());
    return Json(nullptr);
  }
  if (op == "notify.permission") {
    // The desktop never asks the user about notifications from a program.
    return Json("granted");
  }
  if (op == "openUrl") {
    auto url = string_arg(call, "url");
    if (!url) return fail(url.error());
    // The check also gets the relay's base URL, and what is opened below is the address the check
    // returned, not the page's text.
    auto checked = checked_external_url(*url, relay::relay_base_url(m_ctx));
    if (!checked) return fail(checked.error());
    if (auto opened = m_desktop.open_in_browser(*checked); !opened) return fail(opened.error());
    return Json(nullptr);
  }
  if (op == "autostart.isEnabled") {
    auto enabled = m_desktop.autostart_enabled();
    if (!enabled) return fail(enabled.error());
    return Json(*enabled);
  }
  if (op == "autostart.enable" || op == "autostart.disable") {
    if (auto set = m_desktop.set_autostart(op == "autostart.enable"); !set) {
      return fail(set.error());
    }
    return Json(nullptr);
  }
  if (op == "shortcuts.suspend" || op == "shortcuts.resume") {
    // Suspending and resuming both go by the calling window's label, so a page cannot name another
    // window here.
    if (!is_app_window(window)) return fail("only the program's windows hold the shortcuts");
    if (op == "shortcuts.suspend") {
      hotkeys::suspend_shortcuts(m_ctx, window);
    } else {
      hotkeys::resume_shortcuts(m_ctx, window);
    }
    return Json(nullptr);
  }
  return fail("unknown shell operation \"" + op.substr(0, 60) + "\"");
}

// Resumes for a page that went away without sending shortcuts.resume. It runs whether or not that
// window had suspended anything.
void BridgeRouter::page_left(std::string_view window) { hotkeys::resume_shortcuts(m_ctx, window); }

Result<Json> BridgeRouter::emit(const BridgeCall& call) {
  const auto event = call.args.find("event");
  // The event argument may be left out, but if present it must equal the name: annotator-load with
  // an event of upload-from-path is refused. The check below therefore covers both.
  if (event != call.args.end() && (!event->is_string() || event->get<std::string>() != call.name)) {
    return fail("the event name of an emit must match its \"name\"");
  }
  if (!is_page_event(call.name)) {
    return fail("pages may not send the event \"" + call.name.substr(0, 60) + "\"");
  }
  const auto payload = call.args.find("payload");
  // A missing payload is sent as null, the same as an explicit null.
  ipc::send_event(m_ctx, call.name, payload == call.args.end() ? Json(nullptr) : *payload);
  return Json(nullptr);
}

}  // namespace pn::app
