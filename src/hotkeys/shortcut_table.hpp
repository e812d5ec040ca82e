#pragma once

#include <mutex>
#include <optional>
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

  // Marks the table unusable, as an interrupted update would.
  void poison();

 private:
  mutable std::mutex m_mutex;
  std::vector<ShortcutEntry> m_entries;
  bool m_poisoned = false;
};

}  // namespace pn::hotkeys
