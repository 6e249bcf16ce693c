// Windows form of the file operations: the runtime's descriptors over
// CreateFile (wide names), _commit for flushes, MoveFileExW with write-through
// for renames. Folders cannot be flushed on Windows; the write-through rename
// stands in for it. Windows keeps no permission bits beyond read-only, so none
// are carried over.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>

#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/system.h"
#include "platform/windows_text.h"

namespace qx::platform {

namespace fs = std::filesystem;

namespace {

int open_fd(const fs::path& path, int flags) {
  // Binary mode stops the runtime from translating line ends and from treating Ctrl-Z as the end
  // of a text file. _O_NOINHERIT keeps child processes from inheriting the descriptor. The
  // permission bits matter only when a file is created.
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// Opens the path and reads its status; -1 with errno set on failure.
int open_with_status(const fs::path& path, int flags, struct _stat64& st) {
  int fd = open_fd(path, flags);
  if (fd < 0) return -1;
  if (::_fstat64(fd, &st) != 0) {
    // _close may overwrite errno, which callers read to report the failed status call.
    int e = errno;
    ::_close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

SysResult<Done> flush_fd(int fd) {
  if (::_commit(fd) != 0) return sys_error(errno);
  return Done{};
}

// The file a chain of symbolic links ends at; the path itself when it is no
// link or nothing is there yet.
SysResult<fs::path> final_target(const fs::path& path) {
  fs::path at = path;
  // The hop limit turns a cycle of links into an error instead of an endless loop.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) return at;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return sys_error(ec.value());
    // A relative link is resolved against the folder that holds it, not the working directory.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return win_error(ERROR_CANT_RESOLVE_FILENAME);
}

bool move_file(const fs::path& from, const fs::path& to, bool replace) {
  // Without the replace flag an existing target makes the move fail, which rename_no_replace
  // builds on. Copying is not allowed either, so a file cannot be moved to another volume this
  // way. Callers must fetch the error before any further system call.
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return ::MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

ReplaceOutcome replace_through(const fs::path& target, const std::function<SysResult<Done>(int fd)>& fill) {
  // Resolving first makes the rename replace the file behind a link and leave the link itself. It
  // also puts the temporary file in that file's folder, so the move stays on one volume.
  auto resolved = final_target(target);
  if (!resolved) return {false, false, resolved.error()};
  const fs::path file = resolved.value();
  int fd = -1;
  fs::path tmp;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = temporary_name(file);
    fd = open_fd(tmp, _O_WRONLY | _O_CREAT | _O_EXCL);
    // Only a taken name is tried again, with a new random part; other errors end the loop at once
    // and leave errno for the return below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return {false, false, sys_error(errno)};
  SysResult<Done> done = fill(fd);
  // Flushed before the rename, so the target's name does not come to stand for content that is not
  // yet on the disk.
  if (done) done = flush_fd(fd);
  // _close comes first in the condition so that it runs after a failure too, and an earlier error
  // is kept. The file must be closed before the move: the runtime opens it without delete sharing,
  // and Windows would refuse to rename it.
  if (::_close(fd) != 0 && done) done = sys_error(errno);
  if (!done) {
    ::DeleteFileW(tmp.c_str());
    return {false, false, done.error()};
  }
  if (!move_file(tmp, file, true)) {
    // Read before DeleteFileW can replace the last error. The true in the result marks a failure
    // of the rename alone, with the content complete.
    SysError e = last_error();
    ::DeleteFileW(tmp.c_str());
    return {false, true, e};
  }
  return {};
}

}  // namespace

void close_descriptor(int fd) { ::_close(fd); }

// The runtime's reads and writes take an int count: a gigabyte at a time.
long long read_some(int fd, char* into, size_t size) {
  // The cap also keeps the returned count within an int. A large request may thus come back short,
  // which read_to_end and copy_to_end handle by calling again until they get 0.
  return ::_read(fd, into, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}

SysResult<Done> write_fd(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // 2.5 GiB takes at least three calls: 1 GiB, 1 GiB and the remaining half. The loop advances
    // by what was really written, so a short write is continued from where it stopped.
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 30));
    int n = ::_write(fd, bytes.data() + done, chunk);
    if (n < 0) return sys_error(errno);
    done += static_cast<size_t>(n);
  }
  return Done{};
}

ReplaceOutcome replace_file(const fs::path& target, std::string_view bytes) {
  return replace_through(target, [&](int fd) { return write_fd(fd, bytes); });
}

ReplaceOutcome replace_with_copy(const fs::path& target, const fs::path& source) {
  struct _stat64 st {};
  int in = open_with_status(source, _O_RDONLY, st);
  if (in < 0) return {false, false, sys_error(errno)};
  // Checked before the target is touched, so a folder or device as source leaves the target and
  // its folder unchanged.
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(in);
    return {false, false, sys_error((st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL)};
  }
  // The source stays open until the copy and the rename are over, and is closed whether or not
  // they succeeded.
  auto outcome = replace_through(target, [&](int fd) { return copy_to_end(in, fd); });
  ::_close(in);
  return outcome;
}

SysResult<Done> create_private_folders(const fs::path& folder) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  // Below the user's profile the inherited access list is the user's own.
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return Done{};
  DWORD e = ::GetLastError();
  // This code means a folder above is missing, so the parent is made first and the creation
  // repeated. The recursion stops at a root, which has no relative part; an empty parent is taken
  // as the current folder.
  if (e == ERROR_PATH_NOT_FOUND && dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_folders(dir.parent_path()); !parent) return parent;
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return Done{};
    e = ::GetLastError();
  }
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_ACCESS_DENIED) {
    DWORD attrs = ::GetFileAttributesW(dir.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return Done{};
    // The name exists but is no folder. A denied creation falls through and keeps its own error.
    if (e == ERROR_ALREADY_EXISTS) return sys_error(ENOTDIR);
  }
  return win_error(e);
}

// Below the user's profile the inherited access list is the user's own.
void make_tree_private(const fs::path&) {}
void keep_new_files_private() {}

SysResult<Done> create_new_file(const fs::path& path) {
  // _O_EXCL makes checking for the name and creating it one step, so two programs cannot both
  // succeed.
  int fd = open_fd(path, _O_WRONLY | _O_CREAT | _O_EXCL);
  if (fd < 0) return sys_error(errno);
  if (::_close(fd) != 0) return sys_error(errno);
  return Done{};
}

AppendOutcome append_existing(const fs::path& path, std::string_view bytes) {
  struct _stat64 st {};
  int fd = open_with_status(path, _O_WRONLY | _O_APPEND, st);
  if (fd < 0) return {false, true, sys_error(errno)};
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return {false, true, sys_error(EINVAL)};
  }
  // A chunk is all there or not at all.
  const __int64 before = st.st_size;
  // On failure the file is cut back to the length it had at opening. The error of the write is
  // held in written, so neither the cut nor the close can replace it.
  if (auto written = write_fd(fd, bytes); !written) {
    (void)::_chsize_s(fd, before);
    ::_close(fd);
    return {false, false, written.error()};
  }
  if (::_close(fd) != 0) return {false, false, sys_error(errno)};
  return {};
}

SysResult<Done> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (move_file(from, to, false)) return Done{};
  DWORD e = ::GetLastError();
  // Both codes say that the target is taken; they become EEXIST so that callers can test for one
  // value on either system.
  return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? sys_error(EEXIST) : win_error(e);
}

void sync_folder(const fs::path& /*folder*/) {}

SysResult<bool> file_exists(const fs::path& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return true;
  DWORD e = ::GetLastError();
  // These codes all mean that nothing can be at the path, a malformed name included. Others, such
  // as a denied access, leave the question open and are returned as errors.
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME) return false;
  return win_error(e);
}

SysResult<WriteFile> WriteFile::open(const fs::path& path, WriteMode mode) {
  // Creation is asked for in every mode; the mode then adds whether writes go to the end, old
  // content is dropped or an existing file is refused.
  int flags = _O_WRONLY | _O_CREAT;
  if (mode == WriteMode::append) flags |= _O_APPEND;
  if (mode == WriteMode::replace) flags |= _O_TRUNC;
  if (mode == WriteMode::create_new) flags |= _O_EXCL;
  int fd = open_fd(path, flags);
  if (fd < 0) return sys_error(errno);
  return WriteFile(fd);
}

SysResult<Done> WriteFile::write_all(std::string_view bytes) { return write_fd(fd_, bytes); }

SysResult<Done> WriteFile::flush() { return flush_fd(fd_); }

SysResult<Done> WriteFile::close() {
  // Clearing the member first keeps the destructor from closing the same number again, and makes a
  // repeated close() succeed without doing anything.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::_close(fd) != 0) return sys_error(errno);
  return Done{};
}

SysResult<Done> rename_file(const fs::path& from, const fs::path& to) {
  if (!move_file(from, to, true)) return last_error();
  return Done{};
}

SysResult<std::string> read_file(const fs::path& path, bool regular_only) {
  struct _stat64 st {};
  int fd = open_with_status(path, _O_RDONLY, st);
  if (fd < 0) return sys_error(errno);
  const bool regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  if (regular_only && !regular) {
    ::_close(fd);
    return sys_error((st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL);
  }
  // The length only sizes the text in advance; anything without a useful length starts empty and
  // grows while reading.
  auto text = read_to_end(fd, regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  ::_close(fd);
  return text;
}

SysResult<ReadFile> ReadFile::open(const fs::path& path) {
  struct _stat64 st {};
  int fd = open_with_status(path, _O_RDONLY, st);
  if (fd < 0) return sys_error(errno);
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return sys_error(EISDIR);
  }
  return ReadFile(fd, static_cast<uint64_t>(st.st_size));
}

SysResult<std::string> ReadFile::read_at(uint64_t offset, uint64_t length) const {
  std::string out(length, '\0');
  // The runtime still owns this handle, so it must not be closed here.
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  uint64_t done = 0;
  while (done < length) {
    OVERLAPPED at{};
    uint64_t pos = offset + done;
    // The position is split into two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    // Each read names its own place and so does not depend on where the descriptor stands.
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<uint64_t>(length - done, 1u << 30));
    // The leading colons are needed: inside this class the plain name means the class, not the
    // system call.
    if (!::ReadFile(handle, out.data() + done, want, &got, &at)) {
      DWORD e = ::GetLastError();
      // With an explicit position, reading at the end is reported as an error; here it just ends
      // the loop with a shorter result.
      if (e == ERROR_HANDLE_EOF) break;
      return win_error(e);
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return out;
}

int ReadFile::release_at(uint64_t offset) {
  // A failed seek leaves the descriptor with this object. After success the member is -1 and
  // closing is up to the caller.
  if (fd_ < 0 || ::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return std::exchange(fd_, -1);
}

}  // namespace qx::platform
