// The judge core module's exports: exactly these functions and the memory.
// Every argument is a 32-bit integer (an address or a size in the module's
// memory) or a 64-bit float; the logic behind them is core/session_table.cpp,
// shared with the native build.
#include <cstdint>

#include "core/session_table.h"

// Stringizes the name into the module's export table, which also keeps the linker from dropping a
// function nothing inside calls; extern "C" turns off C++ name mangling.
#define QX_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {
using qx::api::Addr;
// Narrows the shared code's address type to the 32 bits the host sees. Functions that return an
// address go through it; handles, counts and lengths are passed on as they are.
uint32_t offset(Addr a) { return static_cast<uint32_t>(a); }
}  // namespace

QX_EXPORT(qx_alloc) uint32_t qx_alloc(uint32_t size) { return offset(qx::api::alloc_block(size)); }

// Takes the size along with the address, so the host has to remember what it asked qx_alloc for.
QX_EXPORT(qx_free) void qx_free(uint32_t addr, uint32_t size) { qx::api::free_block(addr, size); }

// The returned handle is what the other session calls take as their first argument.
QX_EXPORT(qx_session_new) uint32_t qx_session_new(uint32_t job, uint32_t length) {
  return qx::api::session_new(job, length);
}

QX_EXPORT(qx_session_push)
uint32_t qx_session_push(uint32_t handle, uint32_t pixels, uint32_t length, uint32_t width, uint32_t height, double t) {
  return qx::api::session_push(handle, pixels, length, width, height, t);
}

QX_EXPORT(qx_session_reset) uint32_t qx_session_reset(uint32_t handle) { return qx::api::session_reset(handle); }

// Gives only the address; the byte count needs the separate qx_session_result_len call, since each
// export returns a single number. The info pair below works the same way.
QX_EXPORT(qx_session_result) uint32_t qx_session_result(uint32_t handle) {
  return offset(qx::api::session_result(handle));
}

QX_EXPORT(qx_session_result_len) uint32_t qx_session_result_len(uint32_t handle) {
  return qx::api::session_result_len(handle);
}

QX_EXPORT(qx_session_info) uint32_t qx_session_info(uint32_t handle) { return offset(qx::api::session_info(handle)); }

QX_EXPORT(qx_session_info_len) uint32_t qx_session_info_len(uint32_t handle) {
  return qx::api::session_info_len(handle);
}

QX_EXPORT(qx_session_gate_count) uint32_t qx_session_gate_count(uint32_t handle) {
  return qx::api::session_gate_count(handle);
}

QX_EXPORT(qx_session_free) void qx_session_free(uint32_t handle) { qx::api::session_free(handle); }

// The result goes into memory the caller provides, with capacity stating how much room there is at
// out.
QX_EXPORT(qx_extract_signature)
uint32_t qx_extract_signature(uint32_t pixels, uint32_t length, uint32_t width, uint32_t height, double x, double y,
                              double w, double h, uint32_t cols, uint32_t out, uint32_t capacity) {
  return qx::api::extract_signature(pixels, length, width, height, x, y, w, h, cols, out, capacity);
}

QX_EXPORT(qx_signature_similarity) double qx_signature_similarity(uint32_t a, uint32_t b, uint32_t n) {
  return qx::api::signature_similarity(a, b, n);
}

// Plane offsets count from source, not from the start of memory. A packed 4 × 2 I420 picture has Y
// at 0, U at 8 and V at 10, with strides 4, 2 and 2, and needs a capacity of 32. The result is 1
// when converted and 0 when the arguments are refused, for example when a plane runs past length.
QX_EXPORT(qx_yuv_to_rgba)
uint32_t qx_yuv_to_rgba(uint32_t source, uint32_t length, uint32_t width, uint32_t height, uint32_t layout,
                        uint32_t y_offset, uint32_t y_stride, uint32_t u_offset, uint32_t u_stride, uint32_t v_offset,
                        uint32_t v_stride, uint32_t matrix, uint32_t range, uint32_t out, uint32_t capacity) {
  return qx::api::yuv_to_rgba(source, length, width, height, layout, y_offset, y_stride, u_offset, u_stride, v_offset,
                              v_stride, matrix, range, out, capacity);
}
