#include <windows.h>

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

}  // namespace

// The command as written, with the address quoted as one argument of its own.
Result<void> start_browser_command(const std::string& command, const std::string& url) {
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

}  // namespace pn::platform
