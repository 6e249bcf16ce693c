// The judge core module's own layer: the job package reader, the JSON texts a
// session reports (SessionInfo once, FrameResult per frame) and the table of
// sessions behind the module's exports.
//
// The export logic lives here, in plain C++ that builds natively as well as for
// wasm32: memory is named by an `Addr` (a 32-bit offset into linear memory in
// the module, a host address natively), so the very same code is tested
// natively. core/wasm/exports.cpp only forwards the exports to `api`.
//
// Ownership: blocks from `api::alloc_block` belong to the caller until
// `api::free_block`. Texts returned by the layer stay owned by it: the info text
// lives as long as its session, a result text until the next push, reset or
// free of that session. The session table is guarded by a lock (a no-op in the
// single-threaded module); callers still drive one session from one place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/discriminator.h"
#include "core/params.h"
#include "core/session.h"
#include "core/signature.h"
#include "core/templates.h"

namespace qx {

// ---------------------------------------------------------------------------
// Job package: little-endian, magic "QXJB", versions 1 and 2 (version 1 has no
// discriminator blocks).

inline constexpr uint32_t kJobVersionMin = 1;
inline constexpr uint32_t kJobVersionMax = 2;

inline constexpr std::string_view kJobTruncated = "作业包被截断（字段长度超出文件末尾）";
inline constexpr std::string_view kJobBadMagic = "不是作业包（魔数不匹配）：请用 export-judge-job 重新导出";
inline constexpr std::string_view kJobViewportOutOfRange = "作业包里的 viewport 下标越界";
inline constexpr std::string_view kJobSignatureOverflow = "签名尺寸溢出";
inline constexpr std::string_view kJobBadUtf8 = "字符串不是合法 UTF-8";
// "作业包版本 {v} 不在可读范围 1~2，请重新导出"
std::string job_version_error(uint32_t version);

// Carried for the record only; judging never reads it.
struct JobVideo {
  double width = 0, height = 0, fps = 0, duration = 0;
  std::string path;
};

struct JobViewport {
  uint32_t lane = 0;  // carried for the record; the gate's own lane is used
  Rect rect;          // frame pixels
};

struct JobGate {
  uint32_t lane = 0;
  uint32_t viewport = 0;  // index into JudgeJob::viewports
  std::string id, label, kind;
  JudgeParams params;
  TemplateSet templates;  // signatures carry no spread
  std::optional<Discriminator> discriminator;
};

struct JudgeJob {
  uint32_t version = kJobVersionMax;
  JobVideo video;
  Roi roi;
  std::optional<Roi> alt_roi;
  std::vector<JobViewport> viewports;
  std::vector<double> frame_times;
  std::vector<JobGate> gates;
};

struct JobRead {
  std::optional<JudgeJob> job;
  std::string error;  // empty on success
  bool ok() const { return job.has_value(); }
};

// Reads a whole package. Every field is bounds-checked; lists grow as their
// elements are read, so a lying count ends in the truncation error, never in a
// large allocation. Bytes after the last gate are ignored.
JobRead read_job(std::span<const uint8_t> bytes);

// The session configuration a package describes: each gate takes the pixel
// rectangle of the viewport its index names. None when an index is out of
// range or the package holds no gate.
std::optional<JudgeConfig> job_config(JudgeJob job);

// ---------------------------------------------------------------------------
// JSON texts: no white space, keys in fixed order, floats as the shortest
// round-trip decimal without exponent, NaN and infinities as null.

void append_json_number(std::string& out, double v);
void append_json_string(std::string& out, std::string_view s);

// Written from the configuration before the session prunes templates.
std::string session_info_text(const JudgeConfig& config);
// This frame's gate frames and passes of the session.
std::string frame_result_text(const JudgeSession& session);

// The module's reset: every gate back to its initial state (pass numbering
// continues), this frame's entries and passes and all passes emptied.
void reset_session(JudgeSession& session);

// ---------------------------------------------------------------------------
// The export layer. Handles count from 1; 0 is no session. Every call answers a
// bad handle, a zero address or an inconsistent size with 0 (or ignores it)
// and leaves all sessions untouched.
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

}  // namespace api
}  // namespace qx
