// Linux form of the file operations: O_EXCL and O_NOFOLLOW at the final name,
// renameat2 with RENAME_NOREPLACE (a hard link and an unlink where the file
// system lacks it).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "desktop/file_ops.h"

namespace qx::desktop::files {

namespace fs = std::filesystem;
using platform::SysResult;
using platform::sys_error;

namespace {

// A signal can interrupt open before it has done anything, so EINTR means try again. `mode` takes
// effect only when the flags create a file.
int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

SysResult<Done> create_new_file(const fs::path& path) {
  int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return sys_error(errno);
  // On Linux the descriptor is already released when close reports EINTR, so this counts as
  // success; closing again could hit a descriptor another thread has just opened.
  if (::close(fd) != 0 && errno != EINTR) return sys_error(errno);
  return Done{};
}

// Bytes written before a failure stay in the file, so an error does not mean it is unchanged.
AppendOutcome append_existing(const fs::path& path, std::string_view bytes) {
  int fd = open_retry(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {false, true, sys_error(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return {false, true, sys_error(e)};
  }
  // A device or a pipe under the name is no recording.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {false, true, sys_error(EINVAL)};
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return {false, false, sys_error(e)};
    }
    // write may take fewer bytes than asked: with 100 to write and 60 taken, the next round starts
    // at byte 60 and asks for 40.
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return {false, false, sys_error(errno)};
  return {};
}

SysResult<Done> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Done{};
  // Only these two codes mean the flag or the call is unsupported. Others, such as EEXIST, are
  // real answers and must not lead to the fallback.
  if (errno != EINVAL && errno != ENOSYS) return sys_error(errno);
  // No RENAME_NOREPLACE on this file system: link() refuses an existing
  // target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return sys_error(errno);
  if (::unlink(from.c_str()) != 0) {
    // Both names now refer to the same file. Removing the new one restores the starting state, and
    // the first error is kept because the second unlink may replace it.
    int e = errno;
    ::unlink(to.c_str());
    return sys_error(e);
  }
  return Done{};
}

void sync_folder(const fs::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  int fd = open_retry(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

SysResult<ReadFile> ReadFile::open(const fs::path& path) {
  int fd = open_retry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sys_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return sys_error(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return sys_error(EISDIR);
  }
  // The size is a snapshot from opening; the file may grow or shrink afterwards.
  return ReadFile(fd, static_cast<uint64_t>(st.st_size));
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread leaves the file position alone, so reads do not disturb each other.
SysResult<std::string> ReadFile::read_at(uint64_t offset, uint64_t length) const {
  std::string out(length, '\0');
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    // End of file before the full length: if 100 bytes are asked for at offset 10 and the file now
    // has 40, the result is cut to 30.
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  out.resize(done);
  return out;
}

// Ownership passes to the caller only on success, who must then close the descriptor. If seeking
// fails, it stays here and the destructor closes it.
int ReadFile::release_at(uint64_t offset) {
  if (fd_ < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
  return std::exchange(fd_, -1);
}

}  // namespace qx::desktop::files
