// The broken-invariant handler every layer shares. Natively (base/fatal.cpp) it
// writes the thread, the source location and the message to stderr and aborts;
// the wasm build of the core brings its own definition, which traps. Nothing
// unwinds. Declaration only, so the wasm build can include it.
#pragma once

#include <string_view>

namespace qx {

[[noreturn]] void fatal(std::string_view message, const char* file, int line);

#define QX_FATAL(msg) ::qx::fatal((msg), __FILE__, __LINE__)

}  // namespace qx
