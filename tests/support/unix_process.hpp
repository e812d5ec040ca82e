#pragma once

// Under wine, a Windows test program can start programs of the Linux machine
// it runs on (the real pixelnook-hosting is one). Wine hands back no process
// handle for them, so a script started this way reports through files: the
// caller waits for a file the script writes last.

#if defined(_WIN32)

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace pn::test {

inline bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A Linux path as this program sees it (wine's drive Z: is the root).
inline std::filesystem::path from_unix(const std::string& unix_path) {
  return std::filesystem::path("Z:" + unix_path);
}

// A word quoted for the shell.
inline std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Writes `script` to `unix_dir`/`name` and starts it with /bin/sh; does not wait.
inline void start_unix_script(const std::string& unix_dir, const std::string& name,
                              const std::string& script) {
  std::ofstream(from_unix(unix_dir + "/" + name), std::ios::binary) << script;
  std::wstring command = L"/bin/sh " + from_unix(unix_dir + "/" + name).wstring().substr(2);
  for (auto& c : command) {
    if (c == L'\\') c = L'/';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    throw std::runtime_error("cannot start /bin/sh under wine");
  }
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
}

// Waits until `path` exists; false when `limit` passes first.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace pn::test

#endif
