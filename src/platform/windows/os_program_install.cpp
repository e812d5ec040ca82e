#include <windows.h>
// Known folders after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/program_install.hpp"
#include "platform/windows/win_text.hpp"

namespace pn::platform {

Result<std::filesystem::path> running_program() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0) return fail("cannot find the running program: " + win::last_error_text());
  path.resize(length);
  return std::filesystem::path(path);
}

Result<std::filesystem::path> home_dir() {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result) || path == nullptr) {
    if (path != nullptr) ::CoTaskMemFree(path);
    return fail("no home folder: " + win::error_text(static_cast<DWORD>(result)));
  }
  std::filesystem::path out(path);
  ::CoTaskMemFree(path);
  return out;
}

// Installing updates comes to Windows with its own installer; until then
// nothing here starts a new version.
Result<long> start_detached(const std::filesystem::path&) {
  return fail("installing updates is not available on Windows yet");
}

}  // namespace pn::platform
