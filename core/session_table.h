// The judge core module's export layer: the table of sessions behind the
// module's exports, addressed by handles, and its memory protocol.
//
// The layer is plain C++ that builds natively as well as for wasm32: memory is
// named by an `Addr` (a 32-bit offset into linear memory in the module, a host
// address natively), so the very same code is tested natively.
// core/wasm/exports.cpp only forwards the exports to `api`.
//
// Ownership: blocks from `api::alloc_block` belong to the caller until
// `api::free_block`. Texts returned by the layer stay owned by it: the info text
// lives as long as its session, a result text until the next push, reset or
// free of that session. The session table is guarded by a lock (a no-op in the
// single-threaded module); callers still drive one session from one place.
#pragma once

#include <cstdint>

#include "core/session.h"

namespace qx {

// The module's reset: every gate back to its initial state (pass numbering
// continues), this frame's entries and passes and all passes emptied.
void reset_session(JudgeSession& session);

// Handles count from 1; 0 is no session. Every call answers a bad handle, a
// zero address or an inconsistent size with 0 (or ignores it) and leaves all
// sessions untouched.
namespace api {

using Addr = std::uintptr_t;

inline uint8_t* bytes_at(Addr a) { return reinterpret_cast<uint8_t*>(a); }
inline Addr addr_of(const void* p) { return reinterpret_cast<Addr>(p); }

// A block of `size` bytes (size 0 gives an address that must not be touched).
// Running out of memory is fatal.
Addr alloc_block(uint32_t size);
void free_block(Addr block, uint32_t size);

uint32_t session_new(Addr job, uint32_t length);
// Byte length of the new FrameResult text, or 0 (the previous text stays).
uint32_t session_push(uint32_t handle, Addr pixels, uint32_t length, uint32_t width, uint32_t height, double t);
Addr session_result(uint32_t handle);
uint32_t session_result_len(uint32_t handle);
Addr session_info(uint32_t handle);
uint32_t session_info_len(uint32_t handle);
uint32_t session_gate_count(uint32_t handle);
uint32_t session_reset(uint32_t handle);
void session_free(uint32_t handle);

// Writes the signature's gray values as f64 at `out`; 0 when nothing is written.
uint32_t extract_signature(Addr pixels, uint32_t length, uint32_t width, uint32_t height, double x, double y,
                           double w, double h, uint32_t cols, Addr out, uint32_t capacity);
double signature_similarity(Addr a, Addr b, uint32_t n);
// A decoded picture's planes in `source` (offsets and strides in bytes;
// layout 0 I420, 1 4:2:2, 2 4:4:4, 3 NV12 with its U, V plane at u_offset;
// matrix 0 BT.601, 1 BT.709, 2 BT.2020; range 0 limited, 1 full) to
// width × height × 4 RGBA bytes at `out` (core/yuv_rgba.h): 1, or 0 when an
// argument is out of range or a plane or the output does not fit its block.
uint32_t yuv_to_rgba(Addr source, uint32_t length, uint32_t width, uint32_t height, uint32_t layout,
                     uint32_t y_offset, uint32_t y_stride, uint32_t u_offset, uint32_t u_stride, uint32_t v_offset,
                     uint32_t v_stride, uint32_t matrix, uint32_t range, Addr out, uint32_t capacity);

}  // namespace api
}  // namespace qx
