// Linux form of the file operations: O_EXCL and O_NOFOLLOW at the final name,
// renameat2 with RENAME_NOREPLACE (a hard link and an unlink where the file
// system lacks it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/system.h"

namespace qx::platform {

namespace fs = std::filesystem;

namespace {

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  // A signal can interrupt the open before it finishes, for instance on a slow device. On return
  // -1, errno is that of the last attempt. The mode matters only with O_CREAT and is still reduced
  // by the umask.
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the path and reads its status; -1 with errno set on failure.
int open_with_status(const fs::path& path, int flags, struct stat& st) {
  int fd = open_retry(path.c_str(), flags);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, and callers report the fstat failure from it.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The file a chain of symbolic links ends at (possibly missing); the path
// itself when it is no link.
SysResult<fs::path> final_target(const fs::path& path) {
  fs::path at = path;
  // The hop limit ends a cycle of links, which would otherwise loop forever; it comes out as
  // ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    std::string link(4096, '\0');
    ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return at;  // no link, or nothing there yet
      return sys_error(errno);
    }
    // readlink cuts a long target silently, so a completely filled buffer may hold only part of it
    // and is refused.
    if (static_cast<size_t>(n) >= link.size()) return sys_error(ENAMETOOLONG);
    link.resize(static_cast<size_t>(n));
    fs::path next(link);
    // A relative link counts from the folder that holds it, not from the working directory: /a/b
    // pointing to ../c gives /a/../c.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return sys_error(ELOOP);
}

// Writes through `fill` into a new temporary file beside `target` and renames
// it over the target. `mode` is given to the new file unless the target
// exists (then its own bits are kept).
ReplaceOutcome replace_through(const fs::path& target, std::optional<mode_t> mode,
                               const std::function<SysResult<Done>(int fd)>& fill) {
  // Links are resolved first because rename would replace the link itself. The temporary file then
  // also lies beside the real file, on the file system the rename needs.
  auto resolved = final_target(target);
  if (!resolved) return {false, false, resolved.error()};
  const fs::path file = resolved.value();
  struct stat st {};
  // An existing file's bits win over the mode passed in. When stat fails, that mode stands, and
  // with none given the new file keeps 0666 less the umask.
  if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;

  int fd = -1;
  fs::path tmp;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = temporary_name(file);
    fd = open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name clash is worth another try with a fresh name; any other error would repeat, so
    // it ends the loop with errno intact for the return below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return {false, false, sys_error(errno)};

  SysResult<Done> done = fill(fd);
  // Done after filling, because a write may clear set-user-id bits. fchmod ignores the umask, so
  // the bits arrive exactly as given.
  if (done && mode && ::fchmod(fd, *mode) != 0) done = sys_error(errno);
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an empty or partial file.
  if (done && ::fsync(fd) != 0) done = sys_error(errno);
  // close comes first in the condition so that it runs even after a failure, while the test of
  // done at the end keeps the earlier error.
  if (::close(fd) != 0 && errno != EINTR && done) done = sys_error(errno);
  if (!done) {
    ::unlink(tmp.c_str());
    return {false, false, done.error()};
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    // Saved before unlink can change it. The second flag of the result tells the caller that the
    // content was complete.
    int e = errno;
    ::unlink(tmp.c_str());
    return {false, true, sys_error(e)};
  }
  // The rename itself lives in the folder, so it needs its own flush. Its failure is not reported,
  // since the new content is already in place.
  sync_folder(file.parent_path());
  return {};
}

}  // namespace

void close_descriptor(int fd) { ::close(fd); }

long long read_some(int fd, char* into, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, into, size);
    // Zero means the end and is passed on; only an interrupted call is repeated.
    if (n >= 0 || errno != EINTR) return n;
  }
}

SysResult<Done> write_fd(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    // A write may take less than asked: if 4 of 10 bytes go out, the next call starts at byte 4
    // with 6 left. Empty input makes no call and succeeds.
    done += static_cast<size_t>(n);
  }
  return Done{};
}

ReplaceOutcome replace_file(const fs::path& target, std::string_view bytes) {
  return replace_through(target, std::nullopt, [&](int fd) { return write_fd(fd, bytes); });
}

ReplaceOutcome replace_with_copy(const fs::path& target, const fs::path& source) {
  // The source is opened and checked before the target is touched, so a missing source leaves no
  // temporary file behind.
  int in = open_retry(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {false, false, sys_error(errno)};
  struct stat st {};
  // Yields 0 for a regular file, the error of fstat if that failed, EISDIR for a folder and EINVAL
  // for other kinds.
  int e = ::fstat(in, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (e != 0) {
    ::close(in);
    return {false, false, sys_error(e)};
  }
  // The open descriptor keeps reading the old file even if source and target are the same, since
  // the copy goes to a separate temporary file.
  auto outcome = replace_through(target, st.st_mode & 07777, [&](int fd) { return copy_to_end(in, fd); });
  ::close(in);
  return outcome;
}

SysResult<Done> create_private_folders(const fs::path& folder) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  if (::mkdir(dir.c_str(), 0700) == 0) return Done{};
  int e = errno;
  // ENOENT means a folder above is missing, so that one is made first. The recursion ends at the
  // root, which has no relative part, or at an empty parent, which is taken as the current folder.
  if (e == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_folders(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0700) == 0) return Done{};
    e = errno;
  }
  // Also reached when another process made the folder in between, or for a path like a/b/ whose
  // parent a/b was just created. Any folder there counts as success.
  if (e == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Done{};
    return sys_error(ENOTDIR);
  }
  return sys_error(e);
}

namespace {

void make_private_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  const mode_t mode = st.st_mode & 07777;
  // Folders are the owner's to enter; files keep their owner bits (a tool stays runnable).
  const mode_t want = S_ISDIR(st.st_mode) ? ((mode & 0700) | 0700) : (mode & 0700);
  if (want != mode) ::chmod(path.c_str(), want);
}

}  // namespace

void make_tree_private(const fs::path& folder) {
  make_private_at(folder);
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) make_private_at(it->path());
}

void keep_new_files_private() { ::umask(077); }

SysResult<Done> create_new_file(const fs::path& path) {
  int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return sys_error(errno);
  if (::close(fd) != 0 && errno != EINTR) return sys_error(errno);
  return Done{};
}

AppendOutcome append_existing(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  int fd = open_with_status(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, st);
  if (fd < 0) return {false, true, sys_error(errno)};
  // A device or a pipe under the name is no recording.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {false, true, sys_error(EINVAL)};
  }
  // A chunk is all there or not at all: a reader of the recording must never
  // meet half of one.
  const off_t before = st.st_size;
  if (auto written = write_fd(fd, bytes); !written) {
    // Only an interrupted cut is retried. The write error is already held in written, so errno may
    // change here.
    while (::ftruncate(fd, before) != 0 && errno == EINTR) {
    }
    ::close(fd);
    return {false, false, written.error()};
  }
  if (::close(fd) != 0 && errno != EINTR) return {false, false, sys_error(errno)};
  return {};
}

SysResult<Done> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Done{};
  // These two codes mean the flag or the call is not supported. Others, EEXIST among them, are
  // real answers and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return sys_error(errno);
  // No RENAME_NOREPLACE on this file system: link() refuses an existing
  // target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return sys_error(errno);
  // For a moment the file has both names. If the old one cannot be removed, the new one is taken
  // away again, so a failed move leaves the file where it was.
  if (::unlink(from.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());
    return sys_error(e);
  }
  return Done{};
}

void sync_folder(const fs::path& folder) {
  // The parent of a bare file name is an empty path, which stands for the current folder.
  int fd = open_retry(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

SysResult<bool> file_exists(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means something on the way is not a folder, so nothing can exist below it.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return sys_error(errno);
}

SysResult<WriteFile> WriteFile::open(const fs::path& path, WriteMode mode) {
  // With O_NOFOLLOW a symbolic link at the final name makes the open fail with ELOOP instead of
  // writing to where it leads.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  if (mode == WriteMode::append) flags |= O_APPEND;
  if (mode == WriteMode::replace) flags |= O_TRUNC;
  if (mode == WriteMode::create_new) flags |= O_EXCL;
  int fd = open_retry(path.c_str(), flags, 0666);
  if (fd < 0) return sys_error(errno);
  return WriteFile(fd);
}

SysResult<Done> WriteFile::write_all(std::string_view bytes) { return write_fd(fd_, bytes); }

SysResult<Done> WriteFile::flush() {
  if (::fsync(fd_) != 0) return sys_error(errno);
  return Done{};
}

SysResult<Done> WriteFile::close() {
  // The member is cleared first, so the destructor will not close the number again and a second
  // close() simply succeeds. EINTR counts as closed: Linux has already released the descriptor,
  // and a retry could hit one reused by another thread.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return sys_error(errno);
  return Done{};
}

SysResult<Done> rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sys_error(errno);
  return Done{};
}

SysResult<std::string> read_file(const fs::path& path, bool regular_only) {
  struct stat st {};
  int fd = open_with_status(path, O_RDONLY | O_CLOEXEC, st);
  if (fd < 0) return sys_error(errno);
  if (regular_only && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return sys_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  // The length is only a hint. Pipes, devices and files that report 0 start with an empty text and
  // grow as data arrives.
  auto text = read_to_end(fd, S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  ::close(fd);
  return text;
}

SysResult<ReadFile> ReadFile::open(const fs::path& path) {
  struct stat st {};
  int fd = open_with_status(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, st);
  if (fd < 0) return sys_error(errno);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return sys_error(EISDIR);
  }
  // The size is the one at opening and does not follow later changes to the file.
  return ReadFile(fd, static_cast<uint64_t>(st.st_size));
}

SysResult<std::string> ReadFile::read_at(uint64_t offset, uint64_t length) const {
  std::string out(length, '\0');
  uint64_t done = 0;
  while (done < length) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads at different
    // places do not disturb one another.
    ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  out.resize(done);
  return out;
}

int ReadFile::release_at(uint64_t offset) {
  // When the seek fails the object still owns the descriptor and closes it later; after success
  // the caller must close it.
  if (fd_ < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
  return std::exchange(fd_, -1);
}

}  // namespace qx::platform
