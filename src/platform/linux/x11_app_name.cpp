/*
 * Turns what an X11 window says about itself into a program name by matching it against the
 * installed desktop entries. The window's process id becomes an executable name through /proc, and
 * the entry files are parsed into small records holding the fields worth comparing. The lookup
 * then tries the window class, the executable and the entry's file name in turn, so a stronger
 * clue beats a weaker one whatever the folder order. Nothing is cached: each lookup that gets past
 * the empty-identity check reads the folders again and so sees newly installed programs.
 */
#include "platform/linux/x11_app_name.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace pn::platform {

namespace fs = std::filesystem;

namespace {

// Programs are kept as bare file names because they are compared with the bare name from
// process_executable(). An empty field means the entry gave nothing to match.
struct DesktopEntry {
  std::string id;  // file name without ".desktop"
  std::string name;
  std::string exec_program;  // file name of Exec's program
  std::string try_exec;      // file name of TryExec
  std::string startup_wm_class;
};

// Unset and empty variables both come back as "", so callers need one test to choose their
// fallback.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// UTF-8 text can be where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The program an Exec line starts: its first word, skipping "env" and the
// variable settings that may follow it.
std::string exec_program(const std::string& exec) {
  std::istringstream words(exec);
  std::string word;
  bool after_env = false;
  while (words >> word) {
    if (!word.empty() && word.front() == '"') {
      word.erase(0, 1);
      if (!word.empty() && word.back() == '"') word.pop_back();
    }
    if (word == "env" || word == "/usr/bin/env") {
      after_env = true;
      continue;
    }
    // Settings are skipped after "env" alone: "env LANG=C /usr/bin/viewer %U" passes over two
    // words and gives "viewer".
    if (after_env && word.find('=') != std::string::npos) continue;
    return base_name(word);
  }
  return {};
}

std::optional<DesktopEntry> read_entry(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  DesktopEntry entry;
  entry.id = file.stem().string();
  std::string line;
  bool in_main_group = false;
  bool application = false;
  while (std::getline(in, line)) {
    // getline leaves the '\r' of a CRLF file, which would make the group header below compare
    // unequal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Other groups, such as desktop actions, have their own Name and Exec, which would overwrite
      // the main ones.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    // Splitting at the first '=' keeps later ones in the value, as in "Exec=env A=1 viewer".
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (key == "Type") application = value == "Application";
    if (key == "Hidden" && value == "true") return std::nullopt;
    if (key == "Name") entry.name = value;
    if (key == "Exec") entry.exec_program = exec_program(value);
    // Entries that start a shell or a sandbox say nothing about which
    // program's windows they make.
    if (entry.exec_program == "sh" || entry.exec_program == "bash" ||
        entry.exec_program == "flatpak" || entry.exec_program == "snap") {
      entry.exec_program.clear();
    }
    if (key == "TryExec") entry.try_exec = base_name(value);
    if (key == "StartupWMClass") entry.startup_wm_class = value;
  }
  // Checked after the loop because keys may come in any order. Translated names such as "Name[de]"
  // are different keys, so they do not count here.
  if (!application || entry.name.empty()) return std::nullopt;
  return entry;
}

// Every desktop entry, the first of each id winning as the XDG rules say.
std::vector<DesktopEntry> desktop_entries() {
  std::vector<DesktopEntry> entries;
  std::set<std::string> seen;
  for (const auto& dir : application_dirs()) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable folder a skip instead of an exception.
    fs::recursive_directory_iterator it(dir, error);
    if (error) continue;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (it->path().extension() != ".desktop") continue;
      auto entry = read_entry(it->path());
      if (!entry || !seen.insert(entry->id).second) continue;
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

// Answers an empty string when neither source can be read, for example because the process has
// ended; application_name() then relies on the class.
std::string process_executable(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  const auto exe = fs::read_symlink(proc + "/exe", error);
  if (!error && !exe.empty()) {
    std::string name = base_name(exe.string());
    // A program replaced on disk while it runs reads as "name (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    return name;
  }
  // Another user's process hides its executable but not its command name.
  std::ifstream comm(proc + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::vector<std::string> application_dirs() {
  std::vector<std::string> dirs;
  std::string data_home = env("XDG_DATA_HOME");
  if (data_home.empty() && !env("HOME").empty()) data_home = env("HOME") + "/.local/share";
  if (!data_home.empty()) dirs.push_back(data_home + "/applications");
  std::string data_dirs = env("XDG_DATA_DIRS");
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  std::istringstream parts(data_dirs);
  std::string part;
  // Empty parts, as in "/a::/b", are dropped; they would otherwise add "/applications" at the
  // root.
  while (std::getline(parts, part, ':')) {
    if (!part.empty()) dirs.push_back(part + "/applications");
  }
  return dirs;
}

Result<std::string> application_name(const AppIdentity& identity) {
  const std::string executable = identity.pid ? process_executable(*identity.pid) : std::string();
  if (identity.wm_class.empty() && executable.empty()) {
    return fail("the window names no application");
  }

  const auto entries = desktop_entries();
  const auto find = [&](auto&& matches) -> const DesktopEntry* {
    // The first match wins, so entries from earlier folders take precedence within each pass.
    const auto it = std::find_if(entries.begin(), entries.end(), matches);
    return it == entries.end() ? nullptr : &*it;
  };
  const DesktopEntry* entry = nullptr;
  if (!identity.wm_class.empty()) {
    entry = find([&](const DesktopEntry& e) {
      // Both names must be non-empty before comparing, or an entry without StartupWMClass would
      // match a window that lacks that name.
      return e.startup_wm_class == identity.wm_class ||
             (!identity.wm_instance.empty() && e.startup_wm_class == identity.wm_instance);
    });
  }
  // An empty executable would match entries whose program was cleared or never given, hence the
  // guard.
  if (entry == nullptr && !executable.empty()) {
    entry = find([&](const DesktopEntry& e) {
      return e.exec_program == executable || e.try_exec == executable;
    });
  }
  if (entry == nullptr && !identity.wm_class.empty()) {
    entry = find([&](const DesktopEntry& e) {
      // An entry that declares a class has already had its chance above. For the rest, case is
      // ignored, so class "Viewer" finds viewer.desktop.
      return e.startup_wm_class.empty() && lower(e.id) == lower(identity.wm_class);
    });
  }
  if (entry != nullptr) return entry->name;
  if (!executable.empty()) return executable;
  // A client that names no process (or one on another machine) still names
  // its class, which is what people know the program by.
  return identity.wm_class;
}

}  // namespace pn::platform
