#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/hotkey_service.hpp"

namespace pn {
struct Context;
}

namespace pn::hotkeys {

struct SaveProfilesArgs {
  std::vector<config::CaptureProfile> profiles;
};
struct SaveLastChoiceArgs {
  std::optional<config::RememberedMode> mode;
  std::optional<config::RememberedAction> after;
};

Result<Json> save_profiles(Context& ctx, const SaveProfilesArgs& args);
Result<Json> save_last_choice(Context& ctx, const SaveLastChoiceArgs& args);
Result<Json> reset_last_choice(Context& ctx);

// Registers the stored shortcuts once at start. Refused or unreadable ones are
// logged and stay inactive; nothing here stops the start.
void register_stored_shortcuts(Context& ctx);

// While a window holds them suspended, the program's own shortcuts are let go
// at the system, so that their keys reach that window like any other (its key
// recorder can record a combination already in use); presses are ignored.
// The first hold unregisters them, the last resume registers the table's
// shortcuts again (one the system now refuses is logged and dropped, as at
// start). Holders are window labels; a window holds at most once. Main
// thread only.
void suspend_shortcuts(Context& ctx, std::string_view holder);
void resume_shortcuts(Context& ctx, std::string_view holder);

// What the system's shortcut facility calls for every event of a shortcut.
void on_shortcut_event(Context& ctx, const Shortcut& shortcut, platform::KeyState state);

// Tells the pages to start a capture with these settings and the remembered choice.
void trigger_capture(Context& ctx, config::CaptureMode mode, config::AfterAction after);

}  // namespace pn::hotkeys
