// The one system-specific step that the shared parts of the file operations
// need: closing a descriptor, errors ignored (files_linux.cpp,
// files_windows.cpp).
#pragma once

namespace qx::platform {

void close_descriptor(int fd);

}  // namespace qx::platform
