// What the two forms of the file operations (files_linux.cpp,
// files_windows.cpp) share below the public interface: the descriptor
// primitives each form implements (closing, errors ignored; reading; writing),
// the loops built on them, and the temporary name of an atomic replace.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sys_result.h"

namespace qx::platform {

void close_descriptor(int fd);
// Up to `size` bytes from the descriptor's position (an interrupted read is
// retried): how many, 0 at the end, or -1 with errno set.
long long read_some(int fd, char* into, size_t size);
// All the bytes, however many writes that takes.
SysResult<Done> write_fd(int fd, std::string_view bytes);

// Everything from the descriptor's position to its end. `expected` (the
// file's length) sizes the text once; whatever lies beyond it is still read.
SysResult<std::string> read_to_end(int fd, size_t expected);
// Copies from `in` to `out` until the end of `in`.
SysResult<Done> copy_to_end(int in, int out);

// A temporary name beside `target` that no other writer uses: the process id
// keeps two programs apart, the random part two writers in one program.
std::filesystem::path temporary_name(const std::filesystem::path& target);

}  // namespace qx::platform
