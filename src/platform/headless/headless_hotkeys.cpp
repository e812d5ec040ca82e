/*
 * Plays the system's shortcut registry with two in-memory lists: shortcuts that are registered,
 * and shortcuts whose registration is to be refused. A press reaches the handler only while its
 * shortcut is registered. One mutex guards the lists, the counter and the handler, and it is let
 * go before the handler runs.
 */
#include "platform/headless/headless_hotkeys.hpp"

#include <algorithm>

namespace pn::platform {

namespace {
bool contains(const std::vector<hotkeys::Shortcut>& list, const hotkeys::Shortcut& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
}  // namespace

// Affects later registrations only; a shortcut that is registered already stays so and can still
// be pressed.
void HeadlessHotkeys::refuse(const hotkeys::Shortcut& shortcut) {
  std::lock_guard lock(m_mutex);
  m_refused.push_back(shortcut);
}

void HeadlessHotkeys::release_refusal(const hotkeys::Shortcut& shortcut) {
  std::lock_guard lock(m_mutex);
  std::erase(m_refused, shortcut);
}

std::vector<hotkeys::Shortcut> HeadlessHotkeys::registered() const {
  std::lock_guard lock(m_mutex);
  return m_registered;
}

int HeadlessHotkeys::registration_count() const {
  std::lock_guard lock(m_mutex);
  return m_registrations;
}

void HeadlessHotkeys::press(const hotkeys::Shortcut& shortcut, KeyState state) {
  // The handler is copied out under the lock and called after it, because the mutex is not
  // recursive: a handler that registers or unregisters a shortcut would otherwise block on it.
  Handler handler;
  {
    std::lock_guard lock(m_mutex);
    if (!contains(m_registered, shortcut)) return;
    handler = m_handler;
  }
  if (handler) handler(shortcut, state);
}

Result<void> HeadlessHotkeys::register_shortcut(const hotkeys::Shortcut& shortcut) {
  std::lock_guard lock(m_mutex);
  if (contains(m_refused, shortcut)) {
    return fail(hotkeys::to_text(shortcut) + " is already taken by another program");
  }
  if (contains(m_registered, shortcut)) {
    return fail(hotkeys::to_text(shortcut) + " is already registered");
  }
  m_registered.push_back(shortcut);
  // Unregistering does not lower this: register, unregister, register leaves 2.
  ++m_registrations;
  return {};
}

Result<void> HeadlessHotkeys::unregister_shortcut(const hotkeys::Shortcut& shortcut) {
  std::lock_guard lock(m_mutex);
  if (!contains(m_registered, shortcut)) {
    return fail(hotkeys::to_text(shortcut) + " is not registered");
  }
  std::erase(m_registered, shortcut);
  return {};
}

bool HeadlessHotkeys::is_registered(const hotkeys::Shortcut& shortcut) {
  std::lock_guard lock(m_mutex);
  return contains(m_registered, shortcut);
}

void HeadlessHotkeys::set_handler(Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handler = std::move(handler);
}

}  // namespace pn::platform
