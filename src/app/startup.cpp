/*
 * Brings the program up once its windows exist: old captures are cleared, then the tray and
 * shortcuts are set up, and last comes a choice between showing the main window, cleaning up Drive
 * and staying quiet. A tray failure stops the sequence before the later steps.
 */
#include "app/startup.hpp"

#include "app/context.hpp"
#include "app/lifecycle_commands.hpp"
#include "app/tray_menu.hpp"
#include "capture/capture_files.hpp"
#include "config/config_store.hpp"
#include "google/drive_storage.hpp"
#include "google/token_file.hpp"
#include "hotkeys/shortcut_commands.hpp"
#include "i18n/text_lookup.hpp"

namespace pn::app {

namespace {

// Old captures leave Drive in the background; the outcome is not shown
// anywhere.
void start_drive_cleanup(Context& ctx) {
  // Holds `ctx` by reference, so the context must outlive the background work.
  auto cleanup = [&ctx] { (void)google::drive_cleanup(ctx); };
  if (ctx.run_in_background) {
    ctx.run_in_background(std::move(cleanup));
  } else {
    cleanup();
  }
}

}  // namespace

StartView choose_start_view(const Context& ctx) {
  // Asked first, so a fresh installation gets the main window whatever host load_config would
  // report.
  if (is_first_run(ctx)) return StartView::MainWindow;
  if (config::load_config(ctx).hosting == config::Host::Drive) {
    return google::is_connected(ctx) ? StartView::DriveCleanup : StartView::MainWindow;
  }
  return StartView::Nothing;
}

Result<void> run_setup(Context& ctx) {
  // Runs before the tray exists, because a tray click can start a capture.
  capture::clean_up_captures(ctx);
  if (ctx.shell) ctx.shell->set_text_direction(i18n::reading_direction(ctx));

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
