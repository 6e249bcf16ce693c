// What both forms of the file operations share: ownership of descriptors, the
// whole-file write and the text read.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/utf8.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/system.h"

namespace qx::platform {

namespace fs = std::filesystem;

fs::path temporary_name(const fs::path& target) {
  uint32_t random = 0;
  if (!random_bytes(&random, sizeof random)) {
    // Fallback when no random bytes come: the counter separates successive calls even if the local
    // sits at the same stack address. A clash that remains is caught by the exclusive create in
    // replace_through, which then asks for another name.
    static std::atomic<uint32_t> counter{0};
    random = counter.fetch_add(1) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&random));
  }
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld-%08x.tmp", process_id(), static_cast<unsigned>(random));
  // Appending to the whole path keeps the file in the target's folder, so the later rename stays
  // within one folder. With process 1234 and random 0xab, data.bin becomes
  // data.bin.1234-000000ab.tmp.
  fs::path tmp = target;
  tmp += suffix;
  return tmp;
}

// The source is left with -1, which the destructor skips, so one descriptor is never closed by two
// objects.
WriteFile::WriteFile(WriteFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
  // Without this check, a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

WriteFile::~WriteFile() {
  if (fd_ >= 0) close_descriptor(fd_);
}

SysResult<Done> write_file(const fs::path& path, std::string_view bytes, WriteMode mode, bool flush) {
  auto file = WriteFile::open(path, mode);
  if (!file) return file.error();
  // An early return leaves closing to the destructor, which drops close errors; the first error is
  // what the caller gets. Bytes already written stay in the file, unlike with replace_file.
  if (auto r = file->write_all(bytes); !r) return r.error();
  if (flush) {
    if (auto r = file->flush(); !r) return r.error();
  }
  // Closed explicitly because a close can still report a failed write.
  return file->close();
}

SysResult<std::string> read_to_end(int fd, size_t expected) {
  // Sized once from the file's length (a full track runs to hundreds of
  // megabytes); past it (a file that grew, a pipe) through a small buffer, so
  // the end is found without regrowing.
  std::string out(expected, '\0');
  size_t filled = 0;
  char more[64 * 1024];
  for (;;) {
    // With expected 100 and 150 bytes present, the first 100 land in place and the last 50 come
    // through the small buffer. Once there is no room, filled equals out.size(), so appending
    // keeps the two in step.
    const bool room = filled < out.size();
    long long n = room ? read_some(fd, out.data() + filled, out.size() - filled) : read_some(fd, more, sizeof more);
    if (n < 0) return sys_error(errno);
    if (n == 0) break;
    if (!room) out.append(more, static_cast<size_t>(n));
    filled += static_cast<size_t>(n);
  }
  // Cuts off the unused zero bytes when the file turned out shorter than expected.
  out.resize(filled);
  return out;
}

SysResult<Done> copy_to_end(int in, int out) {
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    long long n = read_some(in, buffer.data(), buffer.size());
    if (n < 0) return sys_error(errno);
    if (n == 0) return Done{};
    // Only the n bytes just read are passed on; the rest of the buffer may hold an earlier block.
    if (auto w = write_fd(out, std::string_view(buffer.data(), static_cast<size_t>(n))); !w) return w;
  }
}

Result<std::string> read_text_file(const fs::path& path, bool regular_only) {
  auto bytes = read_file(path, regular_only);
  if (!bytes) return Error{bytes.error().message};
  // The check needs the whole content, since a character may straddle two reads.
  if (!is_valid_utf8(bytes.value())) return Error{"文件内容不是有效的 UTF-8 文本"};
  return std::move(bytes).value();
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) close_descriptor(fd_);
}

}  // namespace qx::platform
