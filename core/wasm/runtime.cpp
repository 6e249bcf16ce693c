// What the judge core module needs from a C++ runtime, without imports: the
// broken-invariant handler traps, and allocation failure traps instead of going
// through libc++'s terminate handler (which would pull in stdio and WASI calls).
#include <cstdlib>
#include <new>

#include "core/base.h"

namespace qx {
[[noreturn]] void fatal(std::string_view, const char*, int) { __builtin_trap(); }
}  // namespace qx

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) __builtin_trap();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Pure virtual calls and guard failures cannot happen in the core; trap if they do.
extern "C" void __cxa_pure_virtual() { __builtin_trap(); }
