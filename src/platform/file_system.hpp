#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace pn::platform {

enum class FileAccess {
  Shared,     // the user's ordinary permissions
  OwnerOnly,  // files that hold tokens: readable and writable by the owner alone
  Program,    // the user's ordinary permissions, and it may be run
};

// Creates or truncates `path`, writes all bytes and flushes them to the disk
// before closing. Errors are the system's text.
[[nodiscard]] Result<void> write_file_synced(const std::filesystem::path& path,
                                             std::string_view bytes, FileAccess access);

// Renames `from` over `to` in one step (an existing `to` is replaced) and makes
// the rename itself durable.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// The system's file handle (a descriptor, or a Windows handle) held by the
// classes below; both systems use -1 for none.
inline constexpr std::intptr_t kNoHandle = -1;

// Creates the folder `path`, which must not exist yet, open to its owner
// alone from the start. Errors are the system's text.
[[nodiscard]] Result<void> create_private_folder(const std::filesystem::path& path);

// A new file written piece by piece. Dropped before `finish`, it is closed and
// what was written stays.
class NewFile {
 public:
  NewFile(NewFile&& other) noexcept : m_handle(std::exchange(other.m_handle, kNoHandle)) {}
  NewFile& operator=(NewFile&& other) noexcept {
    if (this != &other) {
      close();
      m_handle = std::exchange(other.m_handle, kNoHandle);
    }
    return *this;
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { close(); }

  [[nodiscard]] Result<void> write(std::string_view bytes);
  // Flushes everything to the disk and closes the file.
  [[nodiscard]] Result<void> finish();

 private:
  friend Result<NewFile> create_new_file(const std::filesystem::path&, FileAccess);
  explicit NewFile(std::intptr_t handle) : m_handle(handle) {}
  void close();
  std::intptr_t m_handle;
};

// Creates `path`, which must not exist yet (nor be a link), with the given
// access from the start. Errors are the system's text.
[[nodiscard]] Result<NewFile> create_new_file(const std::filesystem::path& path, FileAccess access);

// Held by whoever changes a folder's contents where nobody else may at the
// same time, in this process or another. Released when dropped, and by the
// system when the process ends however it ends; programs this process starts
// do not inherit it.
class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept : m_handle(std::exchange(other.m_handle, kNoHandle)) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    if (this != &other) {
      release();
      m_handle = std::exchange(other.m_handle, kNoHandle);
    }
    return *this;
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }

 private:
  friend Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path&);
  explicit FolderLock(std::intptr_t handle) : m_handle(handle) {}
  void release();
  std::intptr_t m_handle;
};

// Takes the lock of the existing folder `path` without waiting; nothing when
// someone (this process included) holds it. Errors are the system's text.
[[nodiscard]] Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& path);

}  // namespace pn::platform
