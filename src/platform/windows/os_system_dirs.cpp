/*
 * Asks Windows for the per-user folders and the interface languages. Both folder functions go
 * through one lookup and append the program's own name, but they differ on failure: the data
 * folder falls back to a path relative to the current directory, while the cache folder passes the
 * error on.
 */
#include <windows.h>
// Known folders after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/system_dirs.hpp"
#include "platform/windows/win_text.hpp"

namespace pn::platform {

namespace {

constexpr const wchar_t* kAppIdentifier = L"com.pixelnook.app";

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result) || path == nullptr) {
    // The shell allocates the path, so it is freed on this way out as well.
    if (path != nullptr) ::CoTaskMemFree(path);
    return fail(win::error_text(static_cast<DWORD>(result)));
  }
  std::filesystem::path out(path);
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

std::filesystem::path default_data_dir() {
  const auto roaming = known_folder(FOLDERID_RoamingAppData);
  return (roaming ? *roaming : std::filesystem::path(".")) / L"PixelNook";
}

Result<std::filesystem::path> default_cache_dir() {
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!local) return fail("no local application data folder: " + local.error());
  return *local / kAppIdentifier;
}

std::vector<std::string> preferred_languages() {
  ULONG count = 0;
  ULONG size = 0;
  // The first call, without a buffer, only asks for the length in characters, closing zeros
  // included.
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
    return {};
  }
  std::wstring buffer(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
  // A list of names ("pt-PT"), each ended by a zero, the whole by another.
  std::vector<std::string> out;
  // With "pt-PT", zero, "en-US", zero, zero, the names start at 0 and 6; at 12 the closing zero
  // ends the loop.
  for (std::size_t start = 0; start < buffer.size() && buffer[start] != L'\0';) {
    const auto end = buffer.find(L'\0', start);
    out.push_back(win::utf8(std::wstring_view(buffer).substr(start, end - start)));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace pn::platform
