#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/product_version.hpp"
#include "core/result.hpp"
#include "google/google_settings.hpp"
#include "hotkeys/shortcut_table.hpp"
#include "platform/hotkey_service.hpp"
#include "platform/program_install.hpp"
#include "platform/screen_source.hpp"
#include "platform/screen_still.hpp"
#include "platform/secure_random.hpp"
#include "platform/tray.hpp"
#include "platform/window_shell.hpp"
#include "relay/built_in_base_url.hpp"
#include "sharing/upload_state.hpp"
#include "updater/update_settings.hpp"

namespace pn {

namespace net {
class HttpClient;
}

// Everything a command needs from outside, in one place. The app builds it
// from the real platform and directories; tests build it from a temporary
// directory and the headless platform. There are no other globals.
struct Context {
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Per-user directories. The cache directory may be unknown; capture commands
  // then fail with the reason.
  std::filesystem::path data_dir;
  Result<std::filesystem::path> cache_dir = fail("no cache directory configured");

  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // The user's preferred interface languages, best first.
  std::function<std::vector<std::string>()> system_languages;

  Diagnostics log;

  // Platform services. Any of them may be absent where a front end has none.
  std::shared_ptr<platform::WindowShell> shell;
  std::shared_ptr<platform::HotkeyService> hotkeys;
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<platform::ScreenSource> screen;

  // Network. Without a client nothing can be sent and requests fail as
  // unreachable.
  std::shared_ptr<net::HttpClient> http;
  // The hosting service's address when the configuration names none.
  std::string hosting_base_url = relay::built_in_base_url();
  // How long the hosting service's security-check window waits for the user.
  std::chrono::milliseconds guest_check_timeout = std::chrono::seconds(180);
  // Google's hosts and the OAuth client the program signs in as.
  google::GoogleSettings google = google::built_in_google_settings();
  // How long a Google sign-in waits for the browser's redirect.
  std::chrono::milliseconds google_sign_in_timeout = std::chrono::seconds(300);

  // The running version, the release feed and key, and where programs live:
  // what updates are checked and installed with.
  std::string version = product_version();
  updater::UpdateSettings update = updater::built_in_update_settings();
  std::function<Result<std::filesystem::path>()> running_program = platform::running_program;
  std::function<Result<std::filesystem::path>()> home_dir = platform::home_dir;
  // Starts an installed program that outlives this process; answers its id.
  std::function<Result<long>(const std::filesystem::path&)> start_program =
      platform::start_detached;

  // Opens an address in the user's browser. Any thread; the front end carries
  // the work to wherever its browser facility lives. Absent: nothing can be opened.
  std::function<Result<void>(std::string_view url)> open_in_browser;
  // Empties the clipboard when it still holds exactly this text (a link that
  // no longer works). Any thread; the front end carries the work to its
  // clipboard and does not wait for it. Absent: the clipboard is left alone.
  std::function<void(std::string text)> clear_clipboard_if_holding;
  // The operating system's secure random source.
  std::function<Result<std::string>(std::size_t count)> secure_random =
      platform::secure_random_bytes;
  // Starts work that must not hold up the caller (the Drive clean-up at
  // start) on the front end's worker threads. Absent: the work runs at once.
  std::function<void(std::function<void()>)> run_in_background;

  // Process-wide state.
  hotkeys::ShortcutTable shortcuts;
  // Held around every load-modify-save of "config.json", so that a background
  // save cannot lose a change made on the main thread in between.
  std::recursive_mutex config_mutex;
  // The most recent upload, for the toast's Delete button.
  sharing::UploadState last_upload;
  // Held for a whole guest-token acquisition, so that only one security-check
  // window is open at a time and a second upload reuses the first one's token.
  std::mutex guest_acquisition;
  // The capture overlay's picture of the desktop while the overlay shows
  // (capture/still_picture.hpp). Main thread only.
  platform::ScreenStill still;
};

}  // namespace pn
