#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}
namespace pn::ipc {
class Dispatcher;
}
namespace pn::platform {
class DesktopServices;
}

namespace pn::app {

// One call of a page: {"id", "window", "kind", "name", "args"}.
enum class CallKind {
  Invoke,  // a back-end command of the command table
  Shell,   // a window-shell operation for the calling window
  Emit,    // a page-to-page event, delivered to every window
};

struct BridgeCall {
  CallKind kind = CallKind::Invoke;
  std::string name;
  Json args = Json::object();
};

// Reads one message a page posted. The error is what the page gets back.
[[nodiscard]] Result<BridgeCall> parse_bridge_call(const Json& message);

// The two reply forms: {"ok": true, "value": …} and {"ok": false, "error": "…"}.
Json reply_value(Json value);
Json reply_error(std::string text);

// The script that hands one event to a page (`window.__pn.event(name,
// payload)`), or nothing when the name is not a kebab-case event name or the
// payload is not JSON. Every string in it is JSON-escaped with all non-ASCII
// characters written as \u escapes, so no payload can end the call early or
// run script of its own.
std::optional<std::string> event_script(std::string_view name, std::string_view payload_json);

// The events pages send each other; the back end passes them on unread.
bool is_page_event(std::string_view name);

// Routes the pages' calls: commands to the dispatcher, shell operations to the
// window shell and the desktop services, page events to every window. Every
// call is answered exactly once, through `reply`, on the main thread: at once
// for everything but background commands, whose answer comes later.
class BridgeRouter {
 public:
  using Reply = std::function<void(Json reply)>;

  BridgeRouter(Context& ctx, ipc::Dispatcher& dispatcher, platform::DesktopServices& desktop);

  // Main thread. `window` is the label of the window the message came from,
  // as the shell knows it (not as the message claims it).
  void handle(std::string_view window, const Json& message, Reply reply);

  // Main thread. The window's page is no longer in front of the user: the
  // window hid (closed by the user or by its page) or the page is loading
  // anew. What the page held while shown (the suspended shortcuts) is let go,
  // since a page that is gone can no longer do it itself.
  void page_left(std::string_view window);

 private:
  Result<Json> shell_operation(std::string_view window, const BridgeCall& call);
  Result<Json> emit(const BridgeCall& call);

  Context& m_ctx;
  ipc::Dispatcher& m_dispatcher;
  platform::DesktopServices& m_desktop;
};

}  // namespace pn::app
