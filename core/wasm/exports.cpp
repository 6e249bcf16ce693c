// Memory helpers and signature exports of the judge core module. Addresses are
// 32-bit offsets into the module's exported memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/signature.h"

#define QX_EXPORT(name) extern "C" __attribute__((export_name(#name)))

QX_EXPORT(qx_alloc) uint32_t qx_alloc(uint32_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) __builtin_trap();
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

QX_EXPORT(qx_free) void qx_free(uint32_t addr, uint32_t) {
  if (addr) std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(addr)));
}

QX_EXPORT(qx_extract_signature)
uint32_t qx_extract_signature(uint32_t pixels, uint32_t len, uint32_t width, uint32_t height, double x, double y,
                              double w, double h, uint32_t cols, uint32_t out, uint32_t capacity) {
  if (!pixels || !width || !height || !out) return 0;
  uint64_t need = static_cast<uint64_t>(width) * height * 4;
  if (len < need) return 0;
  qx::FrameView f{reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pixels)), len, width, height};
  qx::Signature s = qx::extract_signature(f, qx::Rect{x, y, w, h}, cols);
  if (s.gray.size() > capacity) return 0;
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(out)), s.gray.data(), s.gray.size() * sizeof(double));
  return static_cast<uint32_t>(s.gray.size());
}

QX_EXPORT(qx_signature_similarity) double qx_signature_similarity(uint32_t a, uint32_t b, uint32_t n) {
  if (!a || !b || !n) return 0;
  const double* pa = reinterpret_cast<const double*>(static_cast<uintptr_t>(a));
  const double* pb = reinterpret_cast<const double*>(static_cast<uintptr_t>(b));
  return qx::signature_similarity(std::vector<double>(pa, pa + n), std::vector<double>(pb, pb + n));
}
