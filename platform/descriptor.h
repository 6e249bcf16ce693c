// What the two forms of the file operations (files_linux.cpp,
// files_windows.cpp) share below the public interface: closing a descriptor,
// errors ignored, and the temporary name of an atomic replace.
#pragma once

#include <filesystem>

namespace qx::platform {

void close_descriptor(int fd);

// A temporary name beside `target` that no other writer uses: the process id
// keeps two programs apart, the random part two writers in one program.
std::filesystem::path temporary_name(const std::filesystem::path& target);

}  // namespace qx::platform
