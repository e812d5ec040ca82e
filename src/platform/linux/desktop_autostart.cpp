/*
 * Builds, reads, writes and deletes the desktop entry that starts the program with the session.
 * The three functions that take a folder append the same file name, so they act on one file.
 * Writing turns the executable's path into a quoted Exec value and hands the finished text to
 * atomic_write; reading scans the file line by line for a switch that turns it off.
 */
#include "platform/linux/desktop_autostart.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/atomic_write.hpp"

namespace pn::platform {

namespace {

constexpr const char* kEntryName = "pixelnook.desktop";

// Quotes a program path for an Exec key: inside double quotes the characters
// '"', '`', '$' and '\' take a back slash, and as a desktop-entry string value
// every back slash is then doubled again. A '%' would start a field code, so
// it is written "%%".
std::string exec_value(const std::string& path) {
  // For the path /a$b the first pass gives "/a\$b" and the second "/a\\$b"; a back slash in the
  // path ends up as four.
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (const char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r");
  // Blank text leaves here, so the search for the last character below cannot fail.
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string autostart_entry(const std::filesystem::path& executable) {
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=PixelNook\n"
      << "Comment=Turn a screenshot into a shareable link\n"
      << "Exec=" << exec_value(executable.string()) << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

bool autostart_entry_enabled(const std::filesystem::path& autostart_dir) {
  std::ifstream in(autostart_dir / kEntryName);
  if (!in) return false;
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.starts_with('[')) {
      // Another group's header clears the flag, so a Hidden key under an action group has no
      // effect.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    // The comparison is exact: "True" or "1" does not switch the entry off.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

Result<void> write_autostart_entry(const std::filesystem::path& autostart_dir,
                                   const std::filesystem::path& executable) {
  std::error_code error;
  // A folder that is already there is not an error.
  std::filesystem::create_directories(autostart_dir, error);
  if (error) return fail(error.message());
  return atomic_write(autostart_dir / kEntryName, autostart_entry(executable));
}

Result<void> remove_autostart_entry(const std::filesystem::path& autostart_dir) {
  std::error_code error;
  // Removing a missing file sets no error, so switching off twice succeeds.
  std::filesystem::remove(autostart_dir / kEntryName, error);
  if (error) return fail(error.message());
  return {};
}

}  // namespace pn::platform
