#include "platform/linux/gtk_app.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/bridge_router.hpp"
#include "app/context.hpp"
#include "app/startup.hpp"
#include "capture/capture_files.hpp"
#include "capture/still_picture.hpp"
#include "core/one_shot.hpp"
#include "core/worker_pool.hpp"
#include "google/google_settings.hpp"
#include "hotkeys/shortcut_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "net/loaded_http_client.hpp"
#include "platform/linux/desktop_hotkeys.hpp"
#include "platform/linux/gtk_desktop_services.hpp"
#include "platform/linux/sni_tray.hpp"
#include "platform/linux/software_drawing.hpp"
#include "platform/linux/x11_screen.hpp"
#include "platform/system_dirs.hpp"
#include "updater/update_settings.hpp"

namespace pn::platform {

namespace {

// Enough threads for a few uploads and a sign-in wait at the same time.
constexpr std::size_t kWorkerThreads = 4;

// Every window of the program carries the program icon.
void set_window_icon() {
  const auto png = program_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

}  // namespace

int run_desktop_app(int argc, char** argv, DesktopAppOptions options) {
  prepare_software_drawing();
  gtk_init(&argc, &argv);
  g_set_prgname("pixelnook");
  g_set_application_name("PixelNook");
  set_window_icon();

  Context ctx;
  ctx.data_dir = default_data_dir();
  ctx.cache_dir = default_cache_dir();
  ctx.system_languages = preferred_languages;
  // The network stack (libcurl and the libraries behind it) loads with the
  // first request: a program that waits in the tray may never need it.
  ctx.http = std::make_shared<net::LoadedHttpClient>(net::http_module_beside_executable());

  auto shell = std::make_shared<GtkShell>(std::move(options.page),
                                          [&ctx]() { return capture::captures_dir(ctx); });
  ctx.shell = shell;
  if (auto screen = X11Screen::open()) ctx.screen = std::shared_ptr<X11Screen>(std::move(*screen));
  shell->set_desktop_still({[&ctx](Point where, std::optional<WindowId> overlay) {
                              return capture::take_still(ctx, where, overlay);
                            },
                            [&ctx] { capture::drop_still(ctx); }});
  ctx.tray = std::make_shared<SniTray>();
  if (auto hotkeys = DesktopHotkeys::open()) {
    (*hotkeys)->set_handler([&ctx](const hotkeys::Shortcut& shortcut, KeyState state) {
      hotkeys::on_shortcut_event(ctx, shortcut, state);
    });
    ctx.hotkeys = *hotkeys;
  } else {
    // Without the facility no shortcut can work; the tray still can.
    ctx.log.pixelnook("global shortcuts failed: " + hotkeys.error());
  }

  // The platform facilities, in their order: opening addresses, the
  // clipboard and notifications live in the desktop services; start with the
  // computer is switched by the pages only; shortcuts are registered by setup.
  GtkDesktopServices desktop;
  ctx.google = google::google_settings_from_environment();
  ctx.update = updater::update_settings_from_environment();
  // Sign-ins open the browser from a worker; the desktop services belong to
  // the main thread.
  ctx.open_in_browser = [shell, &desktop](std::string_view url) -> Result<void> {
    auto opened = std::make_shared<OneShot<Result<void>>>();
    shell->run_on_main([opened, &desktop, address = std::string(url)] {
      opened->send(desktop.open_in_browser(address));
    });
    auto result = opened->receive_for(std::chrono::seconds(60));
    if (!result) return fail("the desktop did not answer");
    return *result;
  };

  // A deleted capture's link leaves the clipboard; the delete runs on a
  // worker and does not wait for the clipboard's answer.
  ctx.clear_clipboard_if_holding = [shell, &desktop, &ctx](std::string text) {
    shell->run_on_main([&desktop, &ctx, text = std::move(text)] {
      if (auto asked = desktop.clear_clipboard_if(text); !asked) {
        ctx.log.pixelnook("clipboard not cleared: " + asked.error());
      }
    });
  };

  WorkerPool pool(kWorkerThreads);
  ctx.run_in_background = [&pool](std::function<void()> work) { pool.submit(std::move(work)); };
  ipc::Dispatcher dispatcher(ctx, pool);
  app::BridgeRouter router(ctx, dispatcher, desktop);
  shell->set_message_handler(
      [&router](std::string_view window, const Json& message, std::function<void(Json)> reply) {
        router.handle(window, message, std::move(reply));
      });
  shell->set_page_left_handler([&router](std::string_view window) { router.page_left(window); });

  shell->create_app_windows();
  let_later_web_processes_compile_scripts();
  if (auto setup = app::run_setup(ctx); !setup) return 1;
  if (options.on_resident) options.on_resident(*shell, ctx);
  const int code = shell->run();
  // Nothing is left to save: every setting was written when it changed. Work
  // still running on other threads (a sign-in waiting for the browser) is
  // not waited for, and the web processes end with their connection.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace pn::platform
