/*
 * Decodes a job package held in memory into a JudgeJob, then turns that job into the configuration
 * a session is built from. A single Reader passes by reference through nested read functions, each
 * consuming its fields in the order they are stored, so the order of the calls is itself the
 * format. A false return travels straight up to read_job, which takes the message from the Reader
 * and drops the half-filled job. Viewports have to be read before gates, because a gate's viewport
 * index is checked against those already read.
 */
#include "core/job_package.h"

#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "core/decimal.h"

namespace qx {
namespace {

// A read position over the package. Every read checks its bytes in 64-bit
// arithmetic first; the first failure keeps its message.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : data_(b.data()), size_(b.size()) {}

  const std::string& error() const { return error_; }
  // Always returns false, so a caller can record the message and leave in one statement. The text
  // is copied, so a temporary string may be passed.
  bool fail(std::string_view message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  bool take(uint64_t n, const uint8_t*& at) {
    // pos_ never exceeds size_, so the subtraction cannot wrap, whereas pos_ + n could for a huge
    // n. With 10 bytes and pos_ at 8, n = 4 is refused because 4 > 2.
    if (n > size_ - pos_) return fail(kJobTruncated);
    at = data_ + pos_;
    pos_ += n;
    return true;
  }

  bool u32(uint32_t& v) {
    const uint8_t* p;
    if (!take(4, p)) return false;
    // Each byte is widened before its shift, since a promoted int shifted by 24 could reach the
    // sign bit. Bytes 02 01 00 00 give 258.
    v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  }

  bool flag(bool& v) {
    uint32_t raw;
    if (!u32(raw)) return false;
    v = raw != 0;
    return true;
  }

  bool f64(double& v) {
    const uint8_t* p;
    if (!take(8, p)) return false;
    v = decode_f64(p);
    return true;
  }

  // n values whose bytes were checked as a whole, so the list is sized once.
  bool f64s(uint64_t n, std::vector<double>& out) {
    const uint8_t* p;
    // Callers pass at most UINT32_MAX, so n * 8 fits in 64 bits. Taking the bytes before the
    // resize means an oversized n fails without allocating.
    if (!take(n * 8, p)) return false;
    out.resize(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) out[i] = decode_f64(p + i * 8);
    return true;
  }

  bool rect(Rect& r) { return f64(r.x) && f64(r.y) && f64(r.w) && f64(r.h); }

  bool str(std::string& s) {
    uint32_t len;
    const uint8_t* p;
    if (!u32(len) || !take(len, p)) return false;
    if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), len))) return fail(kJobBadUtf8);
    s.assign(reinterpret_cast<const char*>(p), len);
    return true;
  }

 private:
  static double decode_f64(const uint8_t* p) {
    uint64_t bits = 0;
    // Goes from the last byte to the first, so the result does not depend on the host's byte order
    // or on p's alignment.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
  std::string error_;
};

bool read_params(Reader& r, JudgeParams& p) {
  // Read as a raw number because flag() would turn a 2 into true.
  uint32_t event_peak = 0;
  // && evaluates left to right and stops at the first failure, so reordering these operands
  // changes which bytes each parameter gets.
  bool ok = r.u32(p.cols) && r.f64(p.maxCrossMs) && r.f64(p.cooldownMs) && r.f64(p.crossThreshold) &&
            r.f64(p.leadMargin) && r.f64(p.beforeCeiling) && r.f64(p.afterCeiling) && r.f64(p.exitMargin) &&
            r.f64(p.crossOffsetMs) && r.u32(event_peak) && r.u32(p.confirmFrames) &&
            r.flag(p.confirmContinuous) && r.f64(p.confirmWindowMs) && r.flag(p.sequenceMode) &&
            r.flag(p.sequenceCoexist) && r.f64(p.sequenceWindowMs) && r.u32(p.seqBeforeFrames) &&
            r.f64(p.seqBeforeThreshold) && r.u32(p.seqCrossFrames) && r.f64(p.seqCrossThreshold) &&
            r.f64(p.seqCloseMs) && r.f64(p.seqPeakDrop) && r.flag(p.temporalFallback) &&
            r.f64(p.temporalWindowMs) && r.f64(p.temporalSideLead) && r.flag(p.coarsePrefilter) &&
            r.f64(p.competeMargin) && r.f64(p.minCrossMs) && r.flag(p.useLearned);
  // The page writes 1 for the cross peak and 0 for the lead peak; nothing else
  // means the cross peak.
  p.eventPeak = event_peak == 1;
  return ok;
}

bool read_signatures(Reader& r, std::vector<Signature>& out) {
  uint32_t count;
  if (!r.u32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Signature s;
    if (!r.u32(s.cols) || !r.u32(s.rows)) return false;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits, but here gives
    // 4294967296 and is refused.
    const uint64_t n = uint64_t(s.cols) * s.rows;
    if (n > UINT32_MAX) return r.fail(kJobSignatureOverflow);
    if (!r.f64s(n, s.gray)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

bool read_discriminator(Reader& r, std::optional<Discriminator>& out) {
  uint32_t present;
  if (!r.u32(present)) return false;
  if (present == 0) return true;
  Discriminator d;
  uint32_t weights;
  bool has_region;
  Rect region;
  // The weight count is a field of its own and is not compared with cols x rows here;
  // discriminator_usable covers that match. The region's four numbers are stored even when
  // has_region is 0, so they are read regardless to keep the position right.
  if (!r.u32(d.cols) || !r.u32(d.rows) || !r.u32(weights) || !r.f64s(weights, d.weights) ||
      !r.f64(d.threshold) || !r.f64(d.auc) || !r.u32(d.positives) || !r.u32(d.negatives) ||
      !r.flag(has_region) || !r.rect(region))
    return false;
  if (has_region) d.roi = region;
  out = std::move(d);
  return true;
}

bool read_gate(Reader& r, uint32_t version, size_t viewports, JobGate& g) {
  if (!r.u32(g.lane) || !r.u32(g.viewport)) return false;
  if (g.viewport >= viewports) return r.fail(kJobViewportOutOfRange);
  // For version 1 the discriminator read is skipped entirely; trying it would consume the start of
  // the next gate.
  return r.str(g.id) && r.str(g.label) && r.str(g.kind) && read_params(r, g.params) &&
         read_signatures(r, g.templates.before) && read_signatures(r, g.templates.cross) &&
         read_signatures(r, g.templates.after) && (version < 2 || read_discriminator(r, g.discriminator));
}

bool read_body(Reader& r, JudgeJob& job) {
  const uint8_t* magic;
  // Input shorter than four bytes therefore reports truncation, not a bad magic.
  if (!r.take(4, magic)) return false;
  if (std::memcmp(magic, "QXJB", 4) != 0) return r.fail(kJobBadMagic);
  if (!r.u32(job.version)) return false;
  if (job.version < kJobVersionMin || job.version > kJobVersionMax) return r.fail(job_version_error(job.version));

  bool has_alt;
  Rect alt;
  if (!r.f64(job.video.width) || !r.f64(job.video.height) || !r.f64(job.video.fps) ||
      !r.f64(job.video.duration) || !r.str(job.video.path) || !r.rect(job.roi) || !r.flag(has_alt) ||
      !r.rect(alt))
    return false;
  // The rectangle is present in the package either way; the flag only decides whether it is kept.
  if (has_alt) job.altRoi = alt;

  uint32_t count;
  if (!r.u32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    JobViewport v;
    if (!r.u32(v.lane) || !r.rect(v.rect)) return false;
    job.viewports.push_back(v);
  }
  if (!r.u32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    double t;
    if (!r.f64(t)) return false;
    job.frameTimes.push_back(t);
  }
  if (!r.u32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    JobGate g;
    if (!read_gate(r, job.version, job.viewports.size(), g)) return false;
    job.gates.push_back(std::move(g));
  }
  return true;
}

}  // namespace

std::string job_version_error(uint32_t version) {
  // The fuzz target recognises this refusal by its opening words, so the two must change together.
  std::string s = "作业包版本 ";
  append_decimal(s, version);
  s += " 不在可读范围 ";
  append_decimal(s, kJobVersionMin);
  s += "~";
  append_decimal(s, kJobVersionMax);
  s += "，请重新导出";
  return s;
}

JobRead read_job(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  JudgeJob job;
  JobRead out;
  if (read_body(r, job)) {
    out.job = std::move(job);
  } else {
    out.error = r.error();
  }
  return out;
}

// Takes the job by value so that texts, templates and models can be moved out of it. Video details
// and frame times are not carried over.
std::optional<JudgeConfig> job_config(JudgeJob job) {
  if (job.gates.empty()) return std::nullopt;
  JudgeConfig c;
  c.roi = job.roi;
  c.altRoi = job.altRoi;
  for (JobGate& g : job.gates) {
    // Repeated here because a JudgeJob can also be filled in without read_job.
    if (g.viewport >= job.viewports.size()) return std::nullopt;
    GateConfig gc;
    gc.id = std::move(g.id);
    gc.label = std::move(g.label);
    gc.kind = std::move(g.kind);
    gc.templates = std::move(g.templates);
    gc.params = g.params;
    gc.discriminator = std::move(g.discriminator);
    // Copied, not moved, as several gates may name the same viewport.
    gc.viewport = job.viewports[g.viewport].rect;
    gc.lane = g.lane;
    c.gates.push_back(std::move(gc));
  }
  return c;
}

}  // namespace qx
