/*
 * Builds a whole back end that a test can drive in its own process and that leaves its files in a
 * throwaway directory. TestBackend points the context at that directory, plugs in the headless
 * shell, hotkeys and tray, and collects the log in memory. A test then sends commands through
 * call(), which turns the shell's queue itself, and looks at the results through logs(),
 * config_file() and the headless objects.
 */
#pragma once

// A back end in a temporary directory with the headless platform, for tests.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "core/worker_pool.hpp"
#include "hotkeys/shortcut_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "platform/headless/headless_hotkeys.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/headless/headless_tray.hpp"

namespace pn::test {

class TempDir {
 public:
  TempDir() {
    // Two random numbers in the name keep test programs that run at the same time apart.
    std::random_device seed;
    m_path = std::filesystem::temp_directory_path() /
             ("pn-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(m_path);
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken away rights on this directory, which would stop the removal. Errors go
    // to `ignored`, so that a failed cleanup does not throw out of the destructor.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps line ends as given on Windows; an existing file is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The back end as the app wires it, over a temporary data and cache directory.
struct TestBackend {
  // Members are destroyed in reverse order, so the dispatcher and the pool go before the context
  // they work with, and the directory goes last.
  TempDir dir;
  Context ctx;
  // The context shares these three objects; the concrete types are kept here so that tests can
  // reach the headless-only methods.
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  std::shared_ptr<platform::HeadlessHotkeys> hotkeys =
      std::make_shared<platform::HeadlessHotkeys>();
  std::shared_ptr<platform::HeadlessTray> tray = std::make_shared<platform::HeadlessTray>();
  std::vector<std::string> log_lines;
  std::mutex log_mutex;
  WorkerPool pool{2};
  ipc::Dispatcher dispatcher{ctx, pool};

  TestBackend() {
    // Only the paths are set; the two directories are not created here.
    ctx.data_dir = dir.path() / "data" / "PixelNook";
    ctx.cache_dir = dir.path() / "cache" / "com.pixelnook.app";
    ctx.system_languages = [] { return std::vector<std::string>{"en_US.UTF-8"}; };
    ctx.shell = shell;
    ctx.hotkeys = hotkeys;
    ctx.tray = tray;
    ctx.log.set_sink([this](std::string_view line) {
      // Guards log_lines against logs(), which copies the list under the same lock, so a line may
      // arrive from another thread while a test reads.
      std::lock_guard lock(log_mutex);
      log_lines.emplace_back(line);
    });
    hotkeys->set_handler([this](const hotkeys::Shortcut& s, platform::KeyState state) {
      hotkeys::on_shortcut_event(ctx, s, state);
    });
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(log_mutex);
    return log_lines;
  }

  std::filesystem::path config_file() const { return ctx.data_dir / "config.json"; }

  // Runs one call to its end, serving the main-thread queue meanwhile.
  ipc::Outcome call(std::string_view name, const Json& args = Json::object()) {
    std::optional<ipc::Outcome> outcome;
    dispatcher.call(name, args, [&](ipc::Outcome o) { outcome = std::move(o); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
      // Sleeps only when the queue had nothing to run, so queued work is not slowed down.
      if (shell->run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!outcome) return {ipc::Outcome::Kind::Error, Json("test: call never answered")};
    return std::move(*outcome);
  }
};

}  // namespace pn::test
