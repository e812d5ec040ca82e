/*
 * Finds the running program's file and the user's home folder, and starts a program that takes
 * over once this process has ended. The start goes through a small shell script in a session of
 * its own, so the caller can answer and exit while the script waits. The two structs release the
 * spawn settings on each way out.
 */
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/program_install.hpp"

extern char** environ;

namespace pn::platform {

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes{};
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The pointers lead into `words`, which has to stay alive and unchanged until the spawn call
// returns. posix_spawn finds the end of the list by the closing null.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

Result<std::filesystem::path> running_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the program file: " + error.message());
  return path;
}

// HOME counts only as an absolute path; unset, empty or relative, it gives way to the user's
// passwd entry.
Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home);
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return fail("cannot find the home folder");
}

Result<long> start_detached(const std::filesystem::path& program) {
  // The shell waits for this process to end (or to be a zombie nobody
  // reaped yet; at most 30 seconds) and then replaces itself with the
  // program. Both travel as arguments, never as script text.
  static constexpr const char* kWaitThenStart =
      "i=0; while [ $i -lt 300 ] && kill -0 \"$1\" 2>/dev/null; do "
      "case \"$(cut -d' ' -f3 \"/proc/$1/stat\" 2>/dev/null)\" in Z) break ;; esac; "
      "sleep 0.1; i=$((i + 1)); done; exec \"$2\"";
  // The words after the script become $0, $1 and $2: a name for the shell, the process to wait for
  // and the program to start.
  std::vector<std::string> words = {
      "sh", "-c", kWaitThenStart, "sh", std::to_string(getpid()), program.string()};
  auto argv = argv_of(words);
  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  SpawnAttributes attributes;
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (const int error = posix_spawn(&pid, "/bin/sh", &actions.actions, &attributes.attributes,
                                    argv.data(), environ);
      error != 0) {
    return fail("cannot start " + program.string() + ": " + std::strerror(error));
  }
  // This is the shell's id, and the program keeps it, since exec replaces the shell within the
  // same process.
  return static_cast<long>(pid);
}

}  // namespace pn::platform
