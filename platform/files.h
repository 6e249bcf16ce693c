// File operations: files written without following a link at the final name,
// whole-file reads, creating a file that must not exist yet, appending to a
// file that must exist already, renames (one that refuses to replace its
// target), file and folder flushes, and reading a byte range of a regular file
// opened without following a link. One implementation file per system
// (files_linux.cpp here).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sys_result.h"

namespace qx::platform {

// replace truncates an existing file; append writes at its end; create_new
// fails (EEXIST) when anything, a link included, already has the name.
enum class WriteMode { replace, append, create_new };

// A file open for writing. Never opened through a symbolic link at the final
// name; created when missing. Closed by close() or when it goes away.
class WriteFile {
 public:
  static SysResult<WriteFile> open(const std::filesystem::path& path, WriteMode mode);
  WriteFile(WriteFile&& other) noexcept;
  WriteFile& operator=(WriteFile&& other) noexcept;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;
  ~WriteFile();

  // All the bytes; in append mode they land at the end even when another
  // writer appends too.
  SysResult<Done> write_all(std::string_view bytes);
  // Waits until the data is on the disk.
  SysResult<Done> flush();
  SysResult<Done> close();

 private:
  explicit WriteFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Open, write all, optionally flush, close.
SysResult<Done> write_file(const std::filesystem::path& path, std::string_view bytes, WriteMode mode,
                           bool flush = false);
// Moves a file over another one in the same folder, replacing it.
SysResult<Done> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The whole content of a file, links followed. Only a regular file unless
// `regular_only` is false (then a pipe or a device is read to its end too).
SysResult<std::string> read_file(const std::filesystem::path& path, bool regular_only = true);
// read_file for files that must hold text: fails with the system's text, or
// with "文件内容不是有效的 UTF-8 文本" when the bytes are no UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path, bool regular_only = true);

// Creates an empty file; fails (EEXIST) when anything, a link included,
// already has that name.
SysResult<Done> create_new_file(const std::filesystem::path& path);

// Appends all bytes to an existing regular file. The error tells which step
// failed: opening (missing file, link, folder) or writing.
struct AppendOutcome {
  bool ok = true;
  bool opening = false;  // the failure was opening the file, not writing it
  SysError error;
};
// A failed write leaves nothing of the bytes: the file is cut back to its
// size before them.
AppendOutcome append_existing(const std::filesystem::path& path, std::string_view bytes);

// Moves a file to a name that must be free; an existing target (EEXIST) is
// left untouched.
SysResult<Done> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a rename inside the folder durable; failures only weaken that.
void sync_folder(const std::filesystem::path& folder);
// The one atomic replace every writer uses. The content goes to a new
// temporary file beside the target, named "<name>.<process id>-<random>.tmp"
// and created exclusively (never through a link, never another writer's), is
// flushed, and one rename puts it in place; then the folder is flushed. A
// target that is a symbolic link is written through: the file it leads to is
// replaced and the link stays. The replaced file's permission bits carry
// over. On failure the target is as it was and no temporary file remains;
// `renaming` tells that the content was complete and only the rename failed.
struct ReplaceOutcome {
  bool ok = true;
  bool renaming = false;
  SysError error;
  explicit operator bool() const { return ok; }
};
ReplaceOutcome replace_file(const std::filesystem::path& target, std::string_view bytes);
// The same with a copy of the file at `source` (links followed), which also
// gives its permission bits to a target that does not exist yet.
ReplaceOutcome replace_with_copy(const std::filesystem::path& target, const std::filesystem::path& source);

// Creates the folder and every missing folder above it, each readable and
// writable by this user only; folders that exist already are left as they
// are. Fails (ENOTDIR) when something else holds one of the names.
SysResult<Done> create_private_folders(const std::filesystem::path& folder);

// Takes the group's and others' access from the folder and everything in it
// (links are not followed, nor changed). Best effort: what cannot be changed
// is left. Where the per-user profile already keeps others out, nothing is done.
void make_tree_private(const std::filesystem::path& folder);
// Files and folders this process (and what it starts) creates from now on
// are readable by this user only.
void keep_new_files_private();

// Whether anything is at the path, links followed: false when the path or a
// folder on it is missing, the system's error when it cannot tell.
SysResult<bool> file_exists(const std::filesystem::path& path);

// A regular file open for reading, opened without following a link at its
// final name. Move-only; closed when it goes away.
class ReadFile {
 public:
  static SysResult<ReadFile> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  uint64_t size() const { return size_; }
  // Exactly `length` bytes from `offset` (fewer only when the file shrank).
  SysResult<std::string> read_at(uint64_t offset, uint64_t length) const;
  // Hands the descriptor over, positioned at `offset`; -1 when seeking fails.
  int release_at(uint64_t offset);

 private:
  ReadFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace qx::platform
