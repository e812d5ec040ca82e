#include "app/startup.hpp"

#include "app/context.hpp"
#include "app/lifecycle_commands.hpp"
#include "app/tray_menu.hpp"
#include "capture/capture_files.hpp"
#include "config/config_store.hpp"
#include "hotkeys/shortcut_commands.hpp"

namespace pn::app {

namespace {

// Google sign-in is not part of the program yet. Until it is, the account
// counts as not connected, so a Drive user is shown the settings to connect.
bool google_account_connected(const Context&) { return false; }

// The Drive clean-up joins here with Google Drive storage.
void start_drive_cleanup(Context&) {}

}  // namespace

StartView choose_start_view(const Context& ctx) {
  if (is_first_run(ctx)) return StartView::MainWindow;
  if (config::load_config(ctx).hosting == config::Host::Drive) {
    return google_account_connected(ctx) ? StartView::DriveCleanup : StartView::MainWindow;
  }
  return StartView::Nothing;
}

Result<void> run_setup(Context& ctx) {
  capture::clean_up_captures(ctx);

  if (auto tray = create_tray(ctx); !tray) return fail(tray.error());

  hotkeys::register_stored_shortcuts(ctx);

  switch (choose_start_view(ctx)) {
    case StartView::MainWindow:
      // Only made visible: the page decides itself between wizard and settings.
      if (ctx.shell) (void)ctx.shell->show("main");
      break;
    case StartView::DriveCleanup:
      start_drive_cleanup(ctx);
      break;
    case StartView::Nothing:
      break;
  }
  return {};
}

}  // namespace pn::app
