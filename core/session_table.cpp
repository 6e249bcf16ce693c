/*
 * Keeps judge sessions in one table and lets callers drive them through integer handles and raw
 * addresses. A job block is parsed into a configuration, which yields a stored info text and a
 * session; each accepted frame then advances that session and replaces its stored result text,
 * which the caller reads back by address and length. Calls that use the table take its lock before
 * looking up a handle, while the signature and colour conversion calls work on caller memory alone
 * and take none.
 */
#include "core/session_table.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base.h"
#include "core/job_package.h"
#include "core/session_texts.h"
#include "core/yuv_rgba.h"

#if !defined(__wasm__)
#include <mutex>
#endif

namespace qx {
namespace {

// Keeps both texts beside their session, so the addresses given out by session_info and
// session_result stay valid after those calls return.
struct SessionBox {
  JudgeSession session;
  std::string info;
  std::string result;
};

struct SessionTable {
  // Slot i belongs to handle i + 1, and an empty pointer marks a handle free for reuse. Boxes are
  // held by pointer because growing the vector must not move them: callers may already hold
  // addresses of their texts.
  std::vector<std::unique_ptr<SessionBox>> slots;
};

// The module's only global state: a plain pointer, so nothing runs before the
// first call (the module has no start function to run constructors).
SessionTable* g_table = nullptr;

#if defined(__wasm__)
// The module runs on the page's one thread; the lock is never contended.
class TableLock {
 public:
  TableLock() {}
};
#else
std::mutex g_table_mutex;  // constant-initialised
class TableLock {
 public:
  // The mutex is not recursive, so code holding a TableLock must not call another export that
  // takes one.
  TableLock() : guard_(g_table_mutex) {}

 private:
  std::lock_guard<std::mutex> guard_;
};
#endif

// Creates the table on first use. Call it with the lock held, or two threads could each create
// one.
SessionTable& table() {
  if (!g_table) g_table = new SessionTable;
  return *g_table;
}

// Gives null for handle 0, a number past the end and a freed slot. The pointer is borrowed from
// the table, so callers keep the lock while they use it.
SessionBox* find(uint32_t handle) {
  SessionTable& t = table();
  if (handle == 0 || handle > t.slots.size()) return nullptr;
  return t.slots[handle - 1].get();
}

// Whether [a, a + n) lies in memory the caller can name. In the module that is
// the current linear memory, so a stray address gives 0 instead of a trap;
// natively only a wrap-around can be seen.
bool addressable(api::Addr a, uint64_t n) {
#if defined(__wasm__)
  // Memory size is counted in pages of 65536 bytes and read on each call, since memory can grow.
  return uint64_t(a) + n <= uint64_t(__builtin_wasm_memory_size(0)) * 65536;
#else
  return uint64_t(a) + n >= uint64_t(a);
#endif
}

// Checks shared by the frame-taking exports; the required byte count or 0.
uint64_t frame_bytes(api::Addr pixels, uint32_t length, uint32_t width, uint32_t height) {
  if (!pixels || !width || !height) return 0;
  const uint64_t need = uint64_t(width) * height * 4;
  // A 640 × 360 frame needs 921600 bytes; a longer buffer is accepted, a shorter one gives 0.
  if (length < need || !addressable(pixels, need)) return 0;
  return need;
}

}  // namespace

void reset_session(JudgeSession& s) {
  for (GateRuntime& g : s.gates) reset_gate_runtime(g);
  s.entries.clear();
  s.passes.clear();
  s.allPasses.clear();
  s.rivals.assign(s.gates.size(), -1);
}

namespace api {

Addr alloc_block(uint32_t size) {
  // malloc(0) may return null, which the next line would take for running out of memory.
  void* p = std::malloc(size ? size : 1);
  if (!p) QX_FATAL("out of memory");
  return addr_of(p);
}

void free_block(Addr block, uint32_t) {
  if (block) std::free(bytes_at(block));
}

uint32_t session_new(Addr job, uint32_t length) {
  if (!job || !length || !addressable(job, length)) return 0;
  JobRead read = read_job({bytes_at(job), length});
  if (!read.ok()) return 0;
  std::optional<JudgeConfig> config = job_config(std::move(*read.job));
  if (!config) return 0;
  auto box = std::make_unique<SessionBox>();
  // The text must be made first: the next line moves the configuration into the session.
  box->info = session_info_text(*config);
  box->session = new_session(std::move(*config));

  // Parsing and building come before the lock, so they do not hold up other sessions.
  TableLock lock;
  SessionTable& t = table();
  // The lowest free slot is reused: with handles 1 to 3 given out and 2 freed, the next session is
  // 2 again. A caller must forget a handle once it is freed.
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (!t.slots[i]) {
      t.slots[i] = std::move(box);
      return static_cast<uint32_t>(i + 1);
    }
  }
  // One more slot would need handle 2^32, which the cast would turn into 0, the answer for
  // failure.
  if (t.slots.size() >= UINT32_MAX) return 0;
  t.slots.push_back(std::move(box));
  return static_cast<uint32_t>(t.slots.size());
}

uint32_t session_push(uint32_t handle, Addr pixels, uint32_t length, uint32_t width, uint32_t height, double t) {
  TableLock lock;
  SessionBox* box = find(handle);
  if (!box) return 0;
  // The area bound keeps width × height × 4 inside 32 bits for every caller.
  if (uint64_t(width) * height >= (uint64_t(1) << 30)) return 0;
  if (!frame_bytes(pixels, length, width, height)) return 0;
  push_frame(box->session, FrameView{bytes_at(pixels), length, width, height}, t);
  box->result = frame_result_text(box->session);
  return static_cast<uint32_t>(box->result.size());
}

Addr session_result(uint32_t handle) {
  TableLock lock;
  SessionBox* box = find(handle);
  return box ? addr_of(box->result.data()) : 0;
}

uint32_t session_result_len(uint32_t handle) {
  TableLock lock;
  SessionBox* box = find(handle);
  return box ? static_cast<uint32_t>(box->result.size()) : 0;
}

Addr session_info(uint32_t handle) {
  TableLock lock;
  SessionBox* box = find(handle);
  return box ? addr_of(box->info.data()) : 0;
}

uint32_t session_info_len(uint32_t handle) {
  TableLock lock;
  SessionBox* box = find(handle);
  return box ? static_cast<uint32_t>(box->info.size()) : 0;
}

uint32_t session_gate_count(uint32_t handle) {
  TableLock lock;
  SessionBox* box = find(handle);
  return box ? static_cast<uint32_t>(box->session.gates.size()) : 0;
}

uint32_t session_reset(uint32_t handle) {
  TableLock lock;
  SessionBox* box = find(handle);
  if (!box) return 0;
  reset_session(box->session);
  box->result.clear();
  return 1;
}

void session_free(uint32_t handle) {
  // Declared before the lock and so destroyed after it: the session's memory is released once the
  // mutex is free again.
  std::unique_ptr<SessionBox> dropped;
  TableLock lock;
  SessionTable& t = table();
  if (handle == 0 || handle > t.slots.size()) return;
  // The emptied slot stays in the vector, as erasing it would shift the handles of later sessions.
  dropped = std::move(t.slots[handle - 1]);
}

uint32_t extract_signature(Addr pixels, uint32_t length, uint32_t width, uint32_t height, double x, double y,
                           double w, double h, uint32_t cols, Addr out, uint32_t capacity) {
  if (!out || !frame_bytes(pixels, length, width, height)) return 0;
  const FrameView frame{bytes_at(pixels), length, width, height};
  const Rect region{x, y, w, h};
  const GridShape shape = signature_shape(frame, region, cols);
  const uint64_t n = uint64_t(shape.cols) * shape.rows;
  // capacity counts doubles, not bytes: a 32 × 18 grid needs a capacity of 576 and fills 4608
  // bytes.
  if (n > capacity || !addressable(out, n * sizeof(double))) return 0;
  const Signature s = qx::extract_signature(frame, region, cols);
  if (s.gray.size() != n) QX_FATAL("signature grid differs from its predicted shape");
  std::memcpy(bytes_at(out), s.gray.data(), n * sizeof(double));
  return static_cast<uint32_t>(n);
}

uint32_t yuv_to_rgba(Addr source, uint32_t length, uint32_t width, uint32_t height, uint32_t layout,
                     uint32_t y_offset, uint32_t y_stride, uint32_t u_offset, uint32_t u_stride, uint32_t v_offset,
                     uint32_t v_stride, uint32_t matrix, uint32_t range, Addr out, uint32_t capacity) {
  if (!source || !out || !width || !height || layout > 3 || matrix > 2 || range > 1) return 0;
  const uint64_t need = uint64_t(width) * height * 4;
  // The area is tested before need is used, because for huge sizes the multiplication by 4 can
  // wrap even in 64 bits.
  if (uint64_t(width) * height >= (uint64_t(1) << 30) || capacity < need || !addressable(out, need)) return 0;
  if (!addressable(source, length)) return 0;
  const auto lay = static_cast<YuvLayout>(layout);
  const uint32_t cw = chroma_width(lay, width), ch = chroma_height(lay, height);
  // Every row of a plane lies inside the source block.
  const auto fits = [&](uint64_t offset, uint64_t stride, uint64_t row_bytes, uint64_t rows) {
    // The last row needs only its own bytes, not a full stride: 2 rows of 4 bytes at stride 6 end
    // at byte 10, not 12.
    return stride >= row_bytes && offset + (rows - 1) * stride + row_bytes <= length;
  };
  // NV12 keeps U and V interleaved in one plane, so its chroma rows are twice as long and the v
  // arguments are ignored.
  const bool nv12 = lay == YuvLayout::nv12;
  if (!fits(y_offset, y_stride, width, height) || !fits(u_offset, u_stride, nv12 ? 2 * uint64_t(cw) : cw, ch) ||
      (!nv12 && !fits(v_offset, v_stride, cw, ch))) {
    return 0;
  }
  const uint8_t* base = bytes_at(source);
  YuvPicture p;
  p.width = width;
  p.height = height;
  p.layout = lay;
  p.y = base + y_offset;
  p.y_stride = y_stride;
  p.u = base + u_offset;
  p.u_stride = u_stride;
  if (!nv12) {
    p.v = base + v_offset;
    p.v_stride = v_stride;
  }
  p.matrix = static_cast<YuvMatrix>(matrix);
  p.range = static_cast<YuvRange>(range);
  qx::yuv_to_rgba(p, bytes_at(out));
  return 1;
}

double signature_similarity(Addr a, Addr b, uint32_t n) {
  if (!a || !b || !n) return 0;
  const uint64_t size = uint64_t(n) * sizeof(double);
  if (!addressable(a, size) || !addressable(b, size)) return 0;
  // Copied out: the caller's floats need not be 8-byte aligned.
  std::vector<double> va(n), vb(n);
  std::memcpy(va.data(), bytes_at(a), size);
  std::memcpy(vb.data(), bytes_at(b), size);
  // The qualifier is needed: inside api the plain name finds the export above, which takes
  // addresses.
  return qx::signature_similarity(va, vb);
}

}  // namespace api
}  // namespace qx
