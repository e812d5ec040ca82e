/*
 * Checks an event's name, then passes it with the payload as compact JSON text to the window
 * shell.
 */
#include "ipc/event_sender.hpp"

#include "app/context.hpp"

namespace pn::ipc {

bool is_valid_event_name(std::string_view name) {
  // The empty test comes first because front() and back() need a character.
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

void send_event(Context& ctx, std::string_view name, const Json& payload) {
  if (!ctx.shell || !is_valid_event_name(name)) return;
  ctx.shell->broadcast(name, to_compact_text(payload));
}

}  // namespace pn::ipc
