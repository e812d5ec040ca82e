#include "platform/linux/gtk_desktop_services.hpp"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/linux/desktop_autostart.hpp"
#include "platform/linux/software_drawing.hpp"
#include "updater/portable_install.hpp"

namespace pn::platform {

namespace {

constexpr const char* kAppName = "PixelNook";

std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

std::filesystem::path autostart_dir() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart";
}

// The clipboard's text has arrived: it is replaced by nothing when it is the
// text asked about. Replacing it rather than letting the selection go keeps a
// clipboard manager from putting the same text back.
void clear_if_same(GtkClipboard* clipboard, const gchar* current, gpointer data) {
  const std::unique_ptr<std::string> wanted(static_cast<std::string*>(data));
  if (current == nullptr || *wanted != current) return;
  gtk_clipboard_set_text(clipboard, "", 0);
}

Result<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the program file: " + error.message());
  return path;
}

}  // namespace

GtkDesktopServices::GtkDesktopServices() { notify_init(kAppName); }

GtkDesktopServices::~GtkDesktopServices() {
  if (notify_is_initted()) notify_uninit();
}

Result<void> GtkDesktopServices::write_clipboard(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("no clipboard");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Every target may be kept by a clipboard manager when the program ends.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

Result<void> GtkDesktopServices::clear_clipboard_if(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("no clipboard");
  // Asked without waiting: another program may own the clipboard and answer
  // late. The callback owns the copy of the text.
  gtk_clipboard_request_text(clipboard, clear_if_same, new std::string(text));
  return {};
}

Result<void> GtkDesktopServices::notify(std::string_view title, std::string_view body) {
  if (!notify_is_initted() && !notify_init(kAppName)) return fail("notifications are unavailable");
  const std::string summary(title);
  const std::string text(body);
  NotifyNotification* notification =
      notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (!shown) return fail(take_error(error, "the notification could not be shown"));
  return {};
}

Result<void> GtkDesktopServices::open_in_browser(std::string_view url) {
  const std::string address(url);
  // The browser starts with this program's environment, less what was set
  // for drawing the pages.
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  gdk_app_launch_context_set_timestamp(launch, GDK_CURRENT_TIME);
  for (const auto& name : software_drawing_variables()) {
    g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch), name.c_str());
  }
  GError* error = nullptr;
  const gboolean opened =
      g_app_info_launch_default_for_uri(address.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
  g_object_unref(launch);
  if (!opened) return fail(take_error(error, "no browser could open the address"));
  return {};
}

Result<bool> GtkDesktopServices::autostart_enabled() {
  return autostart_entry_enabled(autostart_dir());
}

Result<void> GtkDesktopServices::set_autostart(bool enabled) {
  if (!enabled) return remove_autostart_entry(autostart_dir());
  auto executable = own_executable();
  if (!executable) return fail(executable.error());
  // A per-user installation is started through its link, so the entry keeps
  // working after an update replaced the version folder.
  return write_autostart_entry(autostart_dir(), updater::stable_program_path(*executable));
}

}  // namespace pn::platform
