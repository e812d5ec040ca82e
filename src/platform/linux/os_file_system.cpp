#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_system.hpp"

namespace pn::platform {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

mode_t mode_for(FileAccess access) {
  switch (access) {
    case FileAccess::OwnerOnly:
      return 0600;
    case FileAccess::Program:
      return 0755;
    case FileAccess::Shared:
      break;
  }
  return 0644;
}

// Writes all of `bytes`, however many calls that takes.
Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Flushes a written file to the disk and closes it; closed either way.
Result<void> sync_and_close(int fd) {
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(errno_text(error));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

// Best effort: a directory that cannot be opened for syncing still has the
// rename; only power loss right after it could lose it.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_for(access));
  if (fd < 0) return fail(errno_text(errno));
  if (access == FileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(errno_text(error));
  }
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return written;
  }
  return sync_and_close(fd);
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
  sync_directory(to.parent_path());
  return {};
}

Result<void> create_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return fail(errno_text(errno));
  return {};
}

Result<NewFile> create_new_file(const std::filesystem::path& path, FileAccess access) {
  // O_EXCL also refuses a link in the file's place, whatever it points at.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_for(access));
  if (fd < 0) return fail(errno_text(errno));
  return NewFile(fd);
}

Result<void> NewFile::write(std::string_view bytes) {
  if (m_handle == kNoHandle) return fail("the file is closed");
  return write_all(static_cast<int>(m_handle), bytes);
}

Result<void> NewFile::finish() {
  if (m_handle == kNoHandle) return fail("the file is closed");
  return sync_and_close(static_cast<int>(std::exchange(m_handle, kNoHandle)));
}

void NewFile::close() {
  if (m_handle != kNoHandle) ::close(static_cast<int>(std::exchange(m_handle, kNoHandle)));
}

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& path) {
  // The lock is the folder's own: nothing is left behind in it. flock locks
  // belong to the open file, so two threads of this process exclude each
  // other too, and close-on-exec keeps started programs from holding it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<FolderLock>();
    return fail(errno_text(error));
  }
  return std::optional<FolderLock>(FolderLock(fd));
}

void FolderLock::release() {
  if (m_handle != kNoHandle) ::close(static_cast<int>(std::exchange(m_handle, kNoHandle)));
}

}  // namespace pn::platform
