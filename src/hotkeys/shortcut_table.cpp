/*
 * Keeps the shortcut list and the set of suspending holders under one mutex, which each method
 * locks before touching either. All but poison() then fail if the table is poisoned, and nothing
 * here clears that flag. Reads hand out copies, so a result stays usable after the lock is
 * released.
 */
#include "hotkeys/shortcut_table.hpp"

namespace pn::hotkeys {

namespace {
constexpr const char* kPoisoned = "hotkey state poisoned";
}

Result<std::vector<ShortcutEntry>> ShortcutTable::entries() const {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  return m_entries;
}

Result<std::optional<ShortcutEntry>> ShortcutTable::find(const Shortcut& shortcut) const {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  for (const auto& entry : m_entries) {
    if (entry.shortcut == shortcut) return std::optional<ShortcutEntry>(entry);
  }
  return std::optional<ShortcutEntry>();
}

Result<void> ShortcutTable::replace(std::vector<ShortcutEntry> entries) {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  m_entries = std::move(entries);
  return {};
}

Result<bool> ShortcutTable::suspend(std::string_view holder) {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  // Must be read before the emplace, which fills the set: holds by "a", "a" and "b" answer true,
  // false and false.
  const bool first = m_holders.empty();
  return m_holders.emplace(holder).second && first;
}

Result<bool> ShortcutTable::resume(std::string_view holder) {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  const auto it = m_holders.find(holder);
  // An unknown holder answers false even when the set is already empty.
  if (it == m_holders.end()) return false;
  m_holders.erase(it);
  return m_holders.empty();
}

Result<bool> ShortcutTable::suspended() const {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  return !m_holders.empty();
}

void ShortcutTable::poison() {
  std::lock_guard lock(m_mutex);
  m_poisoned = true;
}

}  // namespace pn::hotkeys
