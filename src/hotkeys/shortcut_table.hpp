#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/value_sets.hpp"
#include "core/result.hpp"
#include "hotkeys/shortcut.hpp"

namespace pn::hotkeys {

struct ShortcutEntry {
  Shortcut shortcut;
  config::CaptureMode mode = config::CaptureMode::Ask;
  config::AfterAction after = config::AfterAction::Ask;
  bool operator==(const ShortcutEntry&) const = default;
};

// The shortcuts this process has registered and holds, in profile order. The
// lock is held only to copy, look up or replace the list, never while calling
// the system or the pages. The table becomes unusable when an update to it was
// interrupted half-way; every later use then fails with "hotkey state poisoned".
class ShortcutTable {
 public:
  [[nodiscard]] Result<std::vector<ShortcutEntry>> entries() const;
  [[nodiscard]] Result<std::optional<ShortcutEntry>> find(const Shortcut& shortcut) const;
  [[nodiscard]] Result<void> replace(std::vector<ShortcutEntry> entries);

  // The windows that hold the shortcuts suspended (a key recorder records
  // there). While any does, the entries stay in the table but are not
  // registered with the system. `suspend` answers whether this was the first
  // hold, `resume` whether that was the last; holding or letting go twice
  // changes nothing.
  [[nodiscard]] Result<bool> suspend(std::string_view holder);
  [[nodiscard]] Result<bool> resume(std::string_view holder);
  [[nodiscard]] Result<bool> suspended() const;

  // Marks the table unusable, as an interrupted update would.
  void poison();

 private:
  mutable std::mutex m_mutex;
  std::vector<ShortcutEntry> m_entries;
  std::set<std::string, std::less<>> m_holders;
  bool m_poisoned = false;
};

}  // namespace pn::hotkeys
