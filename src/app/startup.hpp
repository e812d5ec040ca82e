#pragma once

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::app {

// What the user sees once the program has started.
enum class StartView {
  Nothing,       // the program sits in the tray
  MainWindow,    // the main window: the first-run wizard, or the settings to reconnect Drive
  DriveCleanup,  // nothing shown; the Google Drive clean-up runs in the background
};

// First run: the main window. Google Drive as the host: the clean-up when the
// Google account is connected, else the main window. Otherwise nothing.
StartView choose_start_view(const Context& ctx);

// The setup step, once, on the main thread, after the windows exist and
// before any user input: clean the captures directory, put up the tray,
// register the stored shortcuts, then show what `choose_start_view` says.
// Fails only when the tray cannot be made ("[pixelnook] tray setup failed:
// {error}" has been written then); the start must end.
[[nodiscard]] Result<void> run_setup(Context& ctx);

}  // namespace pn::app
