#pragma once

// Runs the built pnctl as a user would: one process per call, HOME set to a
// folder of the test's own and none of the user's overrides.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_context.hpp"

namespace pn::test {

struct PnctlRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with HOME set to `home` and nothing of the user's desktop or
// overrides; `env` is set on top of the cleaned environment.
inline PnctlRun run_program(const std::filesystem::path& home, const std::filesystem::path& program,
                            const std::vector<std::string>& args, const std::string& input = "",
                            const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // Files of their own, so that several runs in one home may go at once.
  static std::atomic<int> runs{0};
  const auto tag = std::to_string(getpid()) + "-" + std::to_string(runs++);
  const auto out = home / ("out-" + tag + ".txt");
  const auto err = home / ("err-" + tag + ".txt");
  const auto in = home / ("in-" + tag + ".txt");
  write_file(in, input);
  const pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.c_str(), 1);
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY",
          "DBUS_SESSION_BUS_ADDRESS", "BROWSER", "PIXELNOOK_GOOGLE_CLIENT_FILE",
          "PIXELNOOK_GOOGLE_API", "PIXELNOOK_UPDATE_FEED", "PIXELNOOK_UPDATE_KEY"}) {
      unsetenv(name);
    }
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!freopen(in.c_str(), "r", stdin) || !freopen(out.c_str(), "w", stdout) ||
        !freopen(err.c_str(), "w", stderr))
      _exit(99);
    std::vector<char*> argv;
    const std::string binary = program.string();
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(98);
  }
  int status = 0;
  waitpid(child, &status, 0);
  PnctlRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out).value_or(""),
               read_file(err).value_or("")};
  for (const auto& file : {out, err, in}) std::filesystem::remove(file);
  return run;
}

// The built pnctl, as a user runs it.
inline PnctlRun run_pnctl(const std::filesystem::path& home, const std::vector<std::string>& args,
                          const std::string& input = "",
                          const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program(home, std::filesystem::path(PN_BINARY_DIR) / "pnctl", args, input, env);
}

}  // namespace pn::test
