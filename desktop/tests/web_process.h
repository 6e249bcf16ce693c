// The web process of a window test's program, found in /proc, and its
// memory as the kernel counts it.
#pragma once

#include <cstdint>
#include <optional>

namespace qx::desktop::test {

// The WebKit web process below the process `root` (a child or deeper).
std::optional<long> web_process_of(long root);
// Peak resident memory in bytes (VmHWM), and resident memory now (VmRSS).
std::optional<uint64_t> peak_memory(long pid);
std::optional<uint64_t> resident_memory(long pid);

}  // namespace qx::desktop::test
