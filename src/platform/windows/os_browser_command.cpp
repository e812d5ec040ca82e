#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/browser_command.hpp"
#include "platform/windows/win_text.hpp"

namespace pn::platform {

namespace {

// One argument quoted for the C runtime's command-line parser: inside quotes,
// backslashes are literal unless they precede a quote.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// Starts one entry of the list: the command as written, with the address
// quoted as one argument of its own in place of "%s" or at the end.
Result<void> start_browser(const std::string& command, const std::string& url) {
  const std::wstring address = quoted(win::wide(url));
  std::wstring line;
  bool placed = false;
  const std::wstring text = win::wide(command);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] == L's') {
      line += address;
      placed = true;
      ++i;
    } else if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] == L'%') {
      line.push_back(L'%');
      ++i;
    } else {
      line.push_back(text[i]);
    }
  }
  if (!placed) line += L" " + address;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return fail(win::last_error_text());
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace

Result<void> open_with_browser_variable(std::string_view url) {
  const char* variable = std::getenv("BROWSER");
  if (variable == nullptr || *variable == '\0') return fail("BROWSER is not set");
  // Windows paths hold ":" after the drive letter, so the list is split on ";".
  const std::string list(variable);
  const std::string address(url);
  std::string last_error = "BROWSER names no command";
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string command = list.substr(start, end - start);
    if (!command.empty()) {
      auto started = start_browser(command, address);
      if (started) return {};
      last_error = started.error();
    }
    start = end + 1;
  }
  return fail(last_error);
}

}  // namespace pn::platform
