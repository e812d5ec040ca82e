/*
 * Keeps three things in step: the profiles in the configuration, the table of active shortcuts in
 * the context, and what is registered at the system. Saving, start-up and resuming all pass
 * through apply_entries, which registers the entries and then replaces the table. Suspending
 * releases the registrations but leaves the table, from which resuming restores them. A key press
 * is looked up in the table and sent to the pages as a capture event.
 */
#include "hotkeys/shortcut_commands.hpp"

#include <algorithm>

#include "app/context.hpp"
#include "config/config_store.hpp"
#include "hotkeys/hotkey_parse.hpp"
#include "ipc/event_sender.hpp"

namespace pn::hotkeys {

namespace {

bool contains(const std::vector<Shortcut>& list, const Shortcut& shortcut) {
  return std::find(list.begin(), list.end(), shortcut) != list.end();
}

std::vector<Shortcut> shortcuts_of(const std::vector<ShortcutEntry>& entries) {
  std::vector<Shortcut> out;
  for (const auto& entry : entries) out.push_back(entry.shortcut);
  return out;
}

// Registration policy when the system refuses a shortcut.
enum class OnRefusal {
  // Saving profiles: a refused shortcut that was stored before is kept as an
  // inactive profile; a refused new one undoes the call.
  KeepStoredAbortNew,
  // Start-up: every refused shortcut is only noted.
  NoteAll,
};

// Registers the new entries against the table's old shortcuts, then drops the
// old shortcuts that are no longer wanted and installs the new table. Fails
// with "hotkey_unavailable" (after undoing this call's registrations) or the
// table's error.
Result<void> apply_entries(Context& ctx, const std::vector<ShortcutEntry>& entries,
                           const std::vector<Shortcut>& previously_stored, OnRefusal policy) {
  auto table = ctx.shortcuts.entries();
  if (!table) return fail(table.error());
  const std::vector<Shortcut> old = shortcuts_of(*table);
  // Callers must have checked that the service exists, as it is dereferenced without a test.
  auto& service = *ctx.hotkeys;

  std::vector<Shortcut> newly_registered;
  std::vector<Shortcut> refused;
  for (const auto& entry : entries) {
    // Being in the table is not enough: after release_all it still lists shortcuts that the system
    // no longer holds, and those must be registered again.
    if (contains(old, entry.shortcut) && service.is_registered(entry.shortcut)) continue;
    if (auto registered = service.register_shortcut(entry.shortcut); registered) {
      newly_registered.push_back(entry.shortcut);
      continue;
    } else {
      ctx.log.pixelnook("shortcut refused: " + registered.error());
    }
    // Saving a profile list must not fail over a shortcut that was already stored, so only a
    // refused new one gets past this test and aborts.
    if (policy == OnRefusal::NoteAll || contains(previously_stored, entry.shortcut)) {
      refused.push_back(entry.shortcut);
      continue;
    }
    // Only this call's registrations are taken back. The old ones have not been touched yet, so
    // the earlier state stays in force.
    for (const auto& shortcut : newly_registered) (void)service.unregister_shortcut(shortcut);
    return fail("hotkey_unavailable");
  }

  std::vector<Shortcut> wanted = shortcuts_of(entries);
  // Old shortcuts go only after the loop above can no longer abort; dropping them sooner would
  // lose them when a new one is refused.
  for (const auto& shortcut : old) {
    if (!contains(wanted, shortcut)) (void)service.unregister_shortcut(shortcut);
  }

  // Refused entries stay out of the table, so on_shortcut_event finds nothing for them.
  std::vector<ShortcutEntry> active;
  for (const auto& entry : entries) {
    if (!contains(refused, entry.shortcut)) active.push_back(entry);
  }
  return ctx.shortcuts.replace(std::move(active));
}

// Lets go of every shortcut of the table at the system, keeping the table.
void release_all(Context& ctx) {
  auto table = ctx.shortcuts.entries();
  if (!table) return;
  for (const auto& entry : *table) (void)ctx.hotkeys->unregister_shortcut(entry.shortcut);
}

Json nullable(std::optional<std::string_view> value) {
  return value ? Json(std::string(*value)) : Json(nullptr);
}

}  // namespace

// Validates the whole list before touching the system, so a bad entry changes nothing. The
// configuration is written last, once the shortcuts have been applied.
Result<Json> save_profiles(Context& ctx, const SaveProfilesArgs& args) {
  const auto& profiles = args.profiles;
  if (profiles.empty() || profiles.size() > config::kMaxProfiles) {
    return fail("invalid_profile_count");
  }
  std::vector<ShortcutEntry> entries;
  for (const auto& profile : profiles) {
    auto shortcut = parse_shortcut(profile.hotkey);
    if (!shortcut) return fail("invalid_hotkey");
    // Parsed shortcuts are compared, not texts, so "Ctrl+A" and "control + a" count as duplicates.
    if (contains(shortcuts_of(entries), *shortcut)) return fail("duplicate_hotkey");
    entries.push_back({*shortcut, profile.mode, profile.after});
  }
  if (!ctx.hotkeys) return fail("global shortcuts are not available");

  // Has to be read before update_config replaces the profiles below. Stored texts that no longer
  // parse are skipped.
  std::vector<Shortcut> previously_stored;
  for (const auto& profile : config::load_config(ctx).profiles) {
    if (auto shortcut = parse_shortcut(profile.hotkey)) previously_stored.push_back(*shortcut);
  }

  if (auto applied = apply_entries(ctx, entries, previously_stored, OnRefusal::KeepStoredAbortNew);
      !applied) {
    return fail(applied.error());
  }
  // Saved while suspended: the new shortcuts were registered to learn
  // whether the system grants them, and now wait like the others.
  if (auto suspended = ctx.shortcuts.suspended(); suspended && *suspended) release_all(ctx);

  auto saved = config::update_config(ctx, [&](config::AppConfig& config) -> Result<void> {
    config.profiles = profiles;
    // The single hotkey follows the first profile; front() is valid because an empty list was
    // refused above.
    config.hotkey = profiles.front().hotkey;
    return {};
  });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

// Unlike save_profiles, a text that can't be parsed costs only its own profile, and the rest are
// still registered.
void register_stored_shortcuts(Context& ctx) {
  if (!ctx.hotkeys) return;
  std::vector<ShortcutEntry> entries;
  for (const auto& profile : config::load_config(ctx).profiles) {
    auto shortcut = parse_shortcut(profile.hotkey);
    if (!shortcut) {
      ctx.log.pixelnook("invalid hotkey '" + profile.hotkey + "': " + shortcut.error());
      continue;
    }
    // Two stored profiles with the same shortcut: the first one holds it.
    if (contains(shortcuts_of(entries), *shortcut)) continue;
    entries.push_back({*shortcut, profile.mode, profile.after});
  }
  // No stored list is passed, because NoteAll accepts a refusal without consulting it.
  if (auto applied = apply_entries(ctx, entries, {}, OnRefusal::NoteAll); !applied) {
    ctx.log.pixelnook("global shortcuts failed: " + applied.error());
  }
}

void suspend_shortcuts(Context& ctx, std::string_view holder) {
  auto first = ctx.shortcuts.suspend(holder);
  // Goes on only for the hold that starts the suspension; a further holder finds the shortcuts
  // already released.
  if (!first || !*first) return;
  if (ctx.hotkeys) release_all(ctx);
  ctx.log.pixelnook("shortcuts suspended");
}

void resume_shortcuts(Context& ctx, std::string_view holder) {
  auto last = ctx.shortcuts.resume(holder);
  if (!last || !*last) return;
  if (ctx.hotkeys) {
    auto table = ctx.shortcuts.entries();
    if (!table) return;
    // The table is both the old and the new list here. Nothing is dropped as unwanted, and each
    // entry that the system no longer holds is registered again; one that is refused leaves the
    // table.
    if (auto applied = apply_entries(ctx, *table, {}, OnRefusal::NoteAll); !applied) {
      ctx.log.pixelnook("global shortcuts failed: " + applied.error());
    }
  }
  ctx.log.pixelnook("shortcuts resumed");
}

void on_shortcut_event(Context& ctx, const Shortcut& shortcut, platform::KeyState state) {
  // Only the press counts, so releasing the keys does not start a second capture.
  if (state != platform::KeyState::Pressed) return;
  // A press the system delivered just before the shortcuts were let go.
  if (auto suspended = ctx.shortcuts.suspended(); !suspended || *suspended) return;
  auto entry = ctx.shortcuts.find(shortcut);
  // Two levels are tested: the lookup itself may fail, or it may succeed without finding an entry
  // for this shortcut.
  if (!entry || !*entry) return;
  ctx.log.pixelnook("hotkey pressed");
  trigger_capture(ctx, (*entry)->mode, (*entry)->after);
}

void trigger_capture(Context& ctx, config::CaptureMode mode, config::AfterAction after) {
  // Read afresh on each trigger, so the event carries the choice as last saved.
  const auto choice = config::load_config(ctx).last_choice;
  Json payload = Json::object();
  payload["mode"] = config::to_string(mode);
  payload["after"] = config::to_string(after);
  // An unset choice is sent as null and not left out, so the payload has the same four members
  // each time.
  payload["last_mode"] =
      nullable(choice.mode ? std::optional(config::to_string(*choice.mode)) : std::nullopt);
  payload["last_after"] =
      nullable(choice.after ? std::optional(config::to_string(*choice.after)) : std::nullopt);
  ipc::send_event(ctx, "trigger-screenshot", payload);
}

Result<Json> save_last_choice(Context& ctx, const SaveLastChoiceArgs& args) {
  config::LastChoice stored;
  auto saved = config::update_config(ctx, [&](config::AppConfig& config) -> Result<void> {
    // A missing argument means "keep": with only a mode given, the stored action stays. The merged
    // result is copied out, so the event below carries both parts and not just the changed one.
    if (args.after) config.last_choice.after = args.after;
    if (args.mode) config.last_choice.mode = args.mode;
    stored = config.last_choice;
    return {};
  });
  if (!saved) return fail(saved.error());
  // Sent only after the save succeeded, so the pages are not told of a choice that was not stored.
  ipc::send_event(ctx, "last-choice-changed", config::last_choice_to_json(stored));
  return Json(nullptr);
}

Result<Json> reset_last_choice(Context& ctx) {
  auto saved = config::update_config(ctx, [](config::AppConfig& config) -> Result<void> {
    // Replaces the whole choice, which save_last_choice can't do, since a missing argument there
    // leaves the old value.
    config.last_choice = {};
    return {};
  });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

}  // namespace pn::hotkeys
