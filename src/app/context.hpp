#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/result.hpp"
#include "hotkeys/shortcut_table.hpp"
#include "platform/hotkey_service.hpp"
#include "platform/screen_source.hpp"
#include "platform/tray.hpp"
#include "platform/window_shell.hpp"

namespace pn {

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

  // Process-wide state.
  hotkeys::ShortcutTable shortcuts;
  // Held around every load-modify-save of "config.json", so that a background
  // save cannot lose a change made on the main thread in between.
  std::recursive_mutex config_mutex;
};

}  // namespace pn
