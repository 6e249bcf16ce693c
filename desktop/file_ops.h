// File operations the track store, the recording sink and the local-video
// route need beyond os.h: creating a file that must not exist yet, appending
// to a file that must exist already, a rename that refuses to replace its
// target, a folder flush, and reading a byte range of a regular file opened
// without following a link. None of them follows a symbolic link at the final
// name. One implementation file per system (file_ops_linux.cpp here).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/os.h"
#include "platform/sys_result.h"

namespace qx::desktop::files {

// Creates an empty file; fails (EEXIST) when anything, a link included,
// already has that name.
platform::SysResult<Done> create_new_file(const std::filesystem::path& path);

// Appends all bytes to an existing regular file. The error tells which step
// failed: opening (missing file, link, folder) or writing.
struct AppendOutcome {
  bool ok = true;
  bool opening = false;  // the failure was opening the file, not writing it
  platform::SysError error;
};
AppendOutcome append_existing(const std::filesystem::path& path, std::string_view bytes);

// Moves a file to a name that must be free; an existing target (EEXIST) is
// left untouched.
platform::SysResult<Done> rename_no_replace(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Makes a rename inside the folder durable; failures only weaken that.
void sync_folder(const std::filesystem::path& folder);

// A regular file open for reading, opened without following a link at its
// final name. Move-only; closed when it goes away.
class ReadFile {
 public:
  static platform::SysResult<ReadFile> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  uint64_t size() const { return size_; }
  // Exactly `length` bytes from `offset` (fewer only when the file shrank).
  platform::SysResult<std::string> read_at(uint64_t offset, uint64_t length) const;
  // Hands the descriptor over, positioned at `offset`; -1 when seeking fails.
  int release_at(uint64_t offset);

 private:
  ReadFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace qx::desktop::files
