#include <windows.h>
// Security descriptors after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/file_system.hpp"
#include "platform/windows/win_text.hpp"

namespace pn::platform {

namespace {

// Closes a file handle when it goes.
struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
  }
};

// The SID of the user this process runs as, in its string form, or "".
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool read = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!read) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// Owner-only files get a protected DACL that grants the current user alone
// full access. The user is named by SID rather than as "OW" (the owner): an
// elevated process makes the Administrators group the owner of what it
// creates, and an access check that does not know the owner SID (wine's)
// would refuse the user even the deletion of the file.
struct OwnerOnlySecurity {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~OwnerOnlySecurity() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
  // A folder's grant is inherited by what is made in it ("OICI").
  bool make(bool folder = false) {
    const std::wstring user = current_user_sid();
    if (user.empty()) return false;
    const std::wstring sddl =
        std::wstring(folder ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + user + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
      return false;
    }
    attributes.lpSecurityDescriptor = descriptor;
    return true;
  }
};

// Writes all of `bytes`, however many calls that takes.
Result<void> write_all(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, part, &written, nullptr)) {
      return fail(win::last_error_text());
    }
    done += written;
  }
  return {};
}

// Flushes a written file to the disk and closes it; closed either way.
Result<void> flush_and_close(HANDLE file) {
  if (!::FlushFileBuffers(file)) {
    const std::string error = win::last_error_text();
    ::CloseHandle(file);
    return fail(error);
  }
  if (!::CloseHandle(file)) return fail(win::last_error_text());
  return {};
}

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access) {
  OwnerOnlySecurity security;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (access == FileAccess::OwnerOnly) {
    if (!security.make()) return fail(win::last_error_text());
    attributes = &security.attributes;
  }
  Handle file;
  file.value = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.value == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  if (auto written = write_all(file.value, bytes); !written) return written;
  return flush_and_close(std::exchange(file.value, INVALID_HANDLE_VALUE));
}

namespace {
constexpr int kRenameTries = 50;
constexpr DWORD kRenamePauseMs = 10;
}  // namespace

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A rename over the target is one step: a crash leaves the old or the new
  // file, and the new one keeps its own security (owner-only for tokens).
  // ReplaceFileW is not one step (wine's deletes the target before it moves
  // the new file in: a save killed between the two lost the file), so it only
  // serves where the rename is refused, as for a target that another program
  // holds open without sharing its deletion.
  // A reader that has the target open for a moment (the C runtime opens
  // files without sharing their deletion) also refuses the rename, so it is
  // tried again for up to half a second before that fallback: a save must not
  // take the path that can lose the file because someone was reading it.
  DWORD rename_error = ERROR_SUCCESS;
  bool held = false;
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    rename_error = ::GetLastError();
    held = rename_error == ERROR_ACCESS_DENIED || rename_error == ERROR_SHARING_VIOLATION;
    if (!held || attempt == kRenameTries) break;
    ::Sleep(kRenamePauseMs);
  }
  if (held) {
    if (::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr)) {
      return {};
    }
  }
  return fail(win::error_text(rename_error));
}

Result<void> create_private_folder(const std::filesystem::path& path) {
  OwnerOnlySecurity security;
  if (!security.make(true)) return fail(win::last_error_text());
  if (!::CreateDirectoryW(path.c_str(), &security.attributes)) return fail(win::last_error_text());
  return {};
}

Result<NewFile> create_new_file(const std::filesystem::path& path, FileAccess access) {
  OwnerOnlySecurity security;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (access == FileAccess::OwnerOnly) {
    if (!security.make()) return fail(win::last_error_text());
    attributes = &security.attributes;
  }
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  return NewFile(reinterpret_cast<std::intptr_t>(file));
}

Result<void> NewFile::write(std::string_view bytes) {
  if (m_handle == kNoHandle) return fail("the file is closed");
  return write_all(handle_of(m_handle), bytes);
}

Result<void> NewFile::finish() {
  if (m_handle == kNoHandle) return fail("the file is closed");
  return flush_and_close(handle_of(std::exchange(m_handle, kNoHandle)));
}

void NewFile::close() {
  if (m_handle != kNoHandle) ::CloseHandle(handle_of(std::exchange(m_handle, kNoHandle)));
}

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& path) {
  // A folder cannot be locked itself here: the lock is a file in it that
  // nobody else may open while it is held, and that goes when it is closed.
  const HANDLE file =
      ::CreateFileW((path / ".lock").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      return std::optional<FolderLock>();
    }
    return fail(win::error_text(error));
  }
  return std::optional<FolderLock>(FolderLock(reinterpret_cast<std::intptr_t>(file)));
}

void FolderLock::release() {
  if (m_handle != kNoHandle) ::CloseHandle(handle_of(std::exchange(m_handle, kNoHandle)));
}

}  // namespace pn::platform
