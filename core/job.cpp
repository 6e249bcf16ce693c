/*
 * Turns a binary job package into a judging session and serves it to the page through numbered
 * handles. The bytes go through a bounds-checked reader into a job, then a config, then a session
 * kept in one global table. A pushed frame is judged at once and its outcome is stored as JSON
 * beside the session, so the caller fetches address and length in separate calls afterwards. That
 * text lasts until the next push, reset or free of the same handle. The exports answer a refused
 * call with 0, not with the reader's message.
 */
#include "core/job.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/base.h"
#include "core/score.h"

#if !defined(__wasm__)
#include <mutex>
#endif

namespace qx {
namespace {

// ---------------------------------------------------------------------------
// Reading

bool valid_utf8(const uint8_t* p, size_t n) {
  // Decodes each character to its code point while checking its shape. E4 BD 9C gives 4, then
  // 0x13D, then 0x4F5C, which clears the three-byte minimum of 0x800.
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // i is below n here, so the subtraction cannot wrap, and the continuation bytes read next lie
    // inside the text.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses characters spelled longer than needed, such as C0 80 for 0, values past the Unicode
    // range, and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A read position over the package. Every read checks its bytes in 64-bit
// arithmetic first; the first failure keeps its message.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : data_(b.data()), size_(b.size()) {}

  const std::string& error() const { return error_; }
  bool fail(std::string_view message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  bool take(uint64_t n, const uint8_t*& at) {
    // pos_ never exceeds size_, so this subtraction cannot wrap, whereas pos_ + n could for a huge
    // n. A failed take moves nothing.
    if (n > size_ - pos_) return fail(kJobTruncated);
    at = data_ + pos_;
    pos_ += n;
    return true;
  }

  bool u32(uint32_t& v) {
    const uint8_t* p;
    if (!take(4, p)) return false;
    // Assembled low byte first, so neither the host's byte order nor the alignment of p matters.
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
    // n × 8 must fit 64 bits; both callers pass at most UINT32_MAX. Checking before the resize
    // means a count beyond the bytes left reserves no memory.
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
    // Checked on reading because append_json_string later copies non-ASCII bytes through
    // unchanged.
    if (!valid_utf8(p, len)) return fail(kJobBadUtf8);
    s.assign(reinterpret_cast<const char*>(p), len);
    return true;
  }

 private:
  static double decode_f64(const uint8_t* p) {
    uint64_t bits = 0;
    // The low byte is stored first, so the loop starts at p[7], which ends in the top eight bits.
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
  uint32_t event_peak = 0;
  // The chain is the package's field order. && stops at the first failed read, and reordering the
  // names would put bytes into the wrong fields.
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
  // The list grows entry by entry because count has not been compared with the bytes left; a count
  // too large ends as a truncated read, not as a huge reservation.
  for (uint32_t i = 0; i < count; ++i) {
    Signature s;
    if (!r.u32(s.cols) || !r.u32(s.rows)) return false;
    const uint64_t n = uint64_t(s.cols) * s.rows;
    // 65536 × 65536 is 2^32 and is refused. Without the cap, n × 8 in f64s could wrap past 64 bits
    // and slip under the length check.
    if (n > UINT32_MAX) return r.fail(kJobSignatureOverflow);
    if (!r.f64s(n, s.gray)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

bool read_discriminator(Reader& r, std::optional<Discriminator>& out) {
  uint32_t present;
  if (!r.u32(present)) return false;
  // A gate without a model is a successful read that leaves out empty and takes no further bytes.
  if (present == 0) return true;
  Discriminator d;
  uint32_t weights;
  bool has_region;
  Rect region;
  // The weight count is stored apart from cols and rows. A mismatch is not refused here;
  // discriminator_usable rules on it later.
  if (!r.u32(d.cols) || !r.u32(d.rows) || !r.u32(weights) || !r.f64s(weights, d.weights) ||
      !r.f64(d.threshold) || !r.f64(d.auc) || !r.u32(d.positives) || !r.u32(d.negatives) ||
      !r.flag(has_region) || !r.rect(region))
    return false;
  // The rectangle takes up its bytes even when the flag is off, so it is read above regardless and
  // only dropped here.
  if (has_region) d.roi = region;
  out = std::move(d);
  return true;
}

bool read_gate(Reader& r, uint32_t version, size_t viewports, JobGate& g) {
  if (!r.u32(g.lane) || !r.u32(g.viewport)) return false;
  // Valid indices run from 0 to viewports - 1; job_config later looks up the gate's rectangle with
  // this number.
  if (g.viewport >= viewports) return r.fail(kJobViewportOutOfRange);
  // Below version 2 a gate ends after its templates, so nothing is read for the model and it stays
  // empty.
  return r.str(g.id) && r.str(g.label) && r.str(g.kind) && read_params(r, g.params) &&
         read_signatures(r, g.templates.before) && read_signatures(r, g.templates.cross) &&
         read_signatures(r, g.templates.after) && (version < 2 || read_discriminator(r, g.discriminator));
}

bool read_body(Reader& r, JudgeJob& job) {
  const uint8_t* magic;
  if (!r.take(4, magic)) return false;
  // The magic is tested before the version, so foreign data is reported as such and not as an odd
  // version number.
  if (std::memcmp(magic, "QXJB", 4) != 0) return r.fail(kJobBadMagic);
  if (!r.u32(job.version)) return false;
  // read_gate picks its layout by version, so an unreadable version has to stop the reading here.
  if (job.version < kJobVersionMin || job.version > kJobVersionMax) return r.fail(job_version_error(job.version));

  bool has_alt;
  Rect alt;
  if (!r.f64(job.video.width) || !r.f64(job.video.height) || !r.f64(job.video.fps) ||
      !r.f64(job.video.duration) || !r.str(job.video.path) || !r.rect(job.roi) || !r.flag(has_alt) ||
      !r.rect(alt))
    return false;
  if (has_alt) job.alt_roi = alt;

  uint32_t count;
  // Viewports must be read before the gates, because read_gate checks each gate's index against
  // the number read.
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
    job.frame_times.push_back(t);
  }
  if (!r.u32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    JobGate g;
    if (!read_gate(r, job.version, job.viewports.size(), g)) return false;
    job.gates.push_back(std::move(g));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing the texts

void append_uint(std::string& out, uint64_t v) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void append_rect_array(std::string& out, const Rect& r) {
  out += '[';
  append_json_number(out, r.x);
  out += ',';
  append_json_number(out, r.y);
  out += ',';
  append_json_number(out, r.w);
  out += ',';
  append_json_number(out, r.h);
  out += ']';
}

// Writes one object's members in order; the caller opens and closes nothing.
class Members {
 public:
  // The braces follow the object's lifetime, so scope decides where the JSON object ends. A nested
  // Members must be destroyed before the outer one writes again.
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  ~Members() { out_ += '}'; }
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  Members& num(const char* k, double v) {
    key(k);
    append_json_number(out_, v);
    return *this;
  }
  Members& whole(const char* k, uint64_t v) {
    key(k);
    append_uint(out_, v);
    return *this;
  }
  Members& boolean(const char* k, bool v) {
    key(k);
    append_bool(out_, v);
    return *this;
  }
  Members& text(const char* k, std::string_view v) {
    key(k);
    append_json_string(out_, v);
    return *this;
  }
  Members& null(const char* k) {
    key(k);
    out_ += "null";
    return *this;
  }
  // The member's value is written by the caller next.
  std::string& open(const char* k) {
    key(k);
    return out_;
  }

 private:
  void key(const char* k) {
    // The comma goes before every member but the first, so none trails at the end. Names are not
    // escaped: k must hold no quote, backslash or control character.
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
  }
  std::string& out_;
  bool first_ = true;
};

void append_gate_frame(std::string& out, const FrameEntry& e) {
  const GateFrame& f = e.frame;
  Members m(out);
  m.whole("gate", e.gate)
      .whole("lane", e.lane)
      .num("before", f.before)
      .num("cross", f.cross)
      .num("after", f.after)
      .num("lead", f.lead)
      .num("elapsed", f.elapsed)
      .num("cooldownMs", f.cooldownMs)
      .text("phase", gate_state_word(f.phase))
      .boolean("ok", f.ok)
      .boolean("seq", f.seq)
      .boolean("temporal", f.temporal)
      .boolean("noSignal", f.noSignal)
      .whole("templates", f.templates);
  switch (f.ceilingBlock) {
    case CeilingBlock::none: m.null("ceilingBlock"); break;
    case CeilingBlock::before: m.text("ceilingBlock", "before"); break;
    case CeilingBlock::after: m.text("ceilingBlock", "after"); break;
  }
  // open writes the key, then the temporary adds its own braces. It dies at the end of the
  // statement, which closes the nested object before m continues.
  Members(m.open("shape"))
      .boolean("mismatch", f.mismatch)
      .whole("templateCols", f.templateCols)
      .whole("templateRows", f.templateRows)
      .whole("cols", f.cols)
      .whole("rows", f.rows);
  if (!f.sequenceWindow) {
    m.null("sequenceWindow");
  } else {
    const SequenceWindowReport& w = *f.sequenceWindow;
    Members(m.open("sequenceWindow"))
        .boolean("open", w.open)
        .whole("beforeHits", w.beforeHits)
        .whole("crossHits", w.crossHits)
        .whole("needBefore", w.needBefore)
        .whole("needCross", w.needCross)
        .num("elapsedMs", w.elapsedMs)
        .num("peakCross", w.peakCross)
        .num("peakBefore", w.peakBefore);
  }
}

void append_pass(std::string& out, const GatePass& p) {
  Members(out)
      .whole("seq", p.seq)
      .whole("lane", p.lane)
      .text("gateId", p.gateId)
      .text("gateLabel", p.gateLabel)
      .text("gateKind", p.gateKind)
      .num("at", p.at)
      .num("detectedAt", p.detectedAt)
      .num("confidence", p.confidence)
      .num("r2", p.r2)
      .whole("samples", p.samples)
      .num("before", p.before)
      .num("cross", p.cross)
      .num("after", p.after)
      .text("via", pass_via_word(p.via));
}

bool learned_ready(const GateConfig& g) {
  // The same condition as usable_model, as a yes or no: a gate may ask for the learned model and
  // still have none that is usable.
  return g.params.useLearned && g.discriminator && discriminator_usable(*g.discriminator);
}

// ---------------------------------------------------------------------------
// Session table

struct SessionBox {
  JudgeSession session;
  // Written once by session_new and left alone by a reset.
  std::string info;
  // Replaced by each accepted push.
  std::string result;
};

struct SessionTable {
  // Slot i belongs to handle i + 1, and a freed slot stays as a null pointer so other handles keep
  // their numbers. Boxes are held by pointer, so growing the list does not move strings whose
  // addresses were handed out.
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
  TableLock() : guard_(g_table_mutex) {}

 private:
  std::lock_guard<std::mutex> guard_;
};
#endif

SessionTable& table() {
  // Callers hold TableLock, which natively keeps two threads from creating the table twice.
  if (!g_table) g_table = new SessionTable;
  return *g_table;
}

SessionBox* find(uint32_t handle) {
  SessionTable& t = table();
  // Handle 0 is the failure value of session_new and would underflow the index. A freed slot
  // passes this test but yields null below.
  if (handle == 0 || handle > t.slots.size()) return nullptr;
  return t.slots[handle - 1].get();
}

// Whether [a, a + n) lies in memory the caller can name. In the module that is
// the current linear memory, so a stray address gives 0 instead of a trap;
// natively only a wrap-around can be seen.
bool addressable(api::Addr a, uint64_t n) {
#if defined(__wasm__)
  // Memory size is counted in pages of 65536 bytes. With one page, a = 65530 and n = 8 reach
  // 65538, so the answer is false.
  return uint64_t(a) + n <= uint64_t(__builtin_wasm_memory_size(0)) * 65536;
#else
  return uint64_t(a) + n >= uint64_t(a);
#endif
}

// Checks shared by the frame-taking exports; the required byte count or 0.
uint64_t frame_bytes(api::Addr pixels, uint32_t length, uint32_t width, uint32_t height) {
  if (!pixels || !width || !height) return 0;
  // Four bytes per pixel: a 16 × 9 frame needs 576. A longer buffer is accepted, a shorter one is
  // not.
  const uint64_t need = uint64_t(width) * height * 4;
  if (length < need || !addressable(pixels, need)) return 0;
  return need;
}

}  // namespace

std::string job_version_error(uint32_t version) {
  // The fuzz target recognises this refusal by its opening words, so the two must change together.
  std::string s = "作业包版本 ";
  append_uint(s, version);
  s += " 不在可读范围 ";
  append_uint(s, kJobVersionMin);
  s += "~";
  append_uint(s, kJobVersionMax);
  s += "，请重新导出";
  return s;
}

JobRead read_job(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  JudgeJob job;
  JobRead out;
  // A job that fails midway is dropped whole and only the message is returned. Bytes after the
  // last gate are not looked at.
  if (read_body(r, job)) {
    out.job = std::move(job);
  } else {
    out.error = r.error();
  }
  return out;
}

std::optional<JudgeConfig> job_config(JudgeJob job) {
  if (job.gates.empty()) return std::nullopt;
  JudgeConfig c;
  c.roi = job.roi;
  c.alt_roi = job.alt_roi;
  // The job was taken by value, so its strings, templates and models can be moved out instead of
  // copied.
  for (JobGate& g : job.gates) {
    // read_gate already ensures this for packages; the test covers a JudgeJob filled in some other
    // way.
    if (g.viewport >= job.viewports.size()) return std::nullopt;
    GateConfig gc;
    gc.id = std::move(g.id);
    gc.label = std::move(g.label);
    gc.kind = std::move(g.kind);
    gc.templates = std::move(g.templates);
    gc.params = g.params;
    gc.discriminator = std::move(g.discriminator);
    // The index is resolved to its rectangle here, so the config needs no viewport list. The lane
    // comes from the gate, not from the viewport entry.
    gc.viewport = job.viewports[g.viewport].rect;
    gc.lane = g.lane;
    c.gates.push_back(std::move(gc));
  }
  return c;
}

void append_json_number(std::string& out, double v) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Fixed notation without a precision is the shortest text that reads back to
  // v; the longest (the smallest subnormal) is 327 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Unsigned, because where char is signed the bytes of non-ASCII text would be negative and
    // fall under the 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes take the six-character form: 0x1B splits into 1 and 11 and ends in
        // 1b.
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string session_info_text(const JudgeConfig& config) {
  std::string out = "{\"roi\":";
  append_rect_array(out, config.roi);
  out += ",\"altRoi\":";
  if (config.alt_roi) {
    append_rect_array(out, *config.alt_roi);
  } else {
    out += "null";
  }
  out += ",\"gates\":[";
  for (size_t i = 0; i < config.gates.size(); ++i) {
    const GateConfig& g = config.gates[i];
    if (i) out += ',';
    // m is destroyed at the end of each turn of the loop, so its object is closed before the next
    // comma.
    Members m(out);
    m.whole("index", i).whole("lane", g.lane).text("id", g.id).text("label", g.label).text("kind", g.kind);
    Members(m.open("viewport"))
        .num("x", g.viewport.x)
        .num("y", g.viewport.y)
        .num("w", g.viewport.w)
        .num("h", g.viewport.h);
    m.boolean("useLearned", g.params.useLearned)
        .boolean("learnedReady", learned_ready(g))
        .whole("templates", uint64_t(g.templates.before.size()) + g.templates.cross.size() +
                                g.templates.after.size());
  }
  out += "]}";
  return out;
}

std::string frame_result_text(const JudgeSession& session) {
  // With no entries and no passes the text is still 25 characters long, so an accepted push has a
  // nonzero length to return.
  std::string out = "{\"frames\":[";
  for (size_t i = 0; i < session.entries.size(); ++i) {
    if (i) out += ',';
    append_gate_frame(out, session.entries[i]);
  }
  out += "],\"events\":[";
  for (size_t i = 0; i < session.passes.size(); ++i) {
    if (i) out += ',';
    append_pass(out, session.passes[i]);
  }
  out += "]}";
  return out;
}

void reset_session(JudgeSession& s) {
  for (GateRuntime& g : s.gates) reset_gate_runtime(g);
  s.entries.clear();
  s.passes.clear();
  s.all_passes.clear();
  // The gates stay in the session, so rivals keeps one place per gate, each back at -1.
  s.rivals.assign(s.gates.size(), -1);
}

namespace api {

Addr alloc_block(uint32_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so at least
  // one byte is asked for.
  void* p = std::malloc(size ? size : 1);
  if (!p) QX_FATAL("out of memory");
  return addr_of(p);
}

void free_block(Addr block, uint32_t) {
  // The size is not used; block must come from alloc_block, and 0 is ignored.
  if (block) std::free(bytes_at(block));
}

uint32_t session_new(Addr job, uint32_t length) {
  if (!job || !length || !addressable(job, length)) return 0;
  JobRead read = read_job({bytes_at(job), length});
  if (!read.ok()) return 0;
  std::optional<JudgeConfig> config = job_config(std::move(*read.job));
  if (!config) return 0;
  auto box = std::make_unique<SessionBox>();
  // The info text is written first because the next line moves the config away.
  box->info = session_info_text(*config);
  box->session = new_session(std::move(*config));

  // Reading and building are done before the lock is taken, so a large package does not hold up
  // other sessions.
  TableLock lock;
  SessionTable& t = table();
  // The lowest free slot is reused first, so the number of a freed handle can later name a
  // different session.
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (!t.slots[i]) {
      t.slots[i] = std::move(box);
      return static_cast<uint32_t>(i + 1);
    }
  }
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
  // The old text is replaced, so an address from an earlier session_result must be fetched again.
  box->result = frame_result_text(box->session);
  return static_cast<uint32_t>(box->result.size());
}

// The address is used after the lock is released, so the caller must not push to, reset or free
// this session while reading. Before the first push the address is set but the length is 0.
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

// The text does not change after session_new, so this address holds until session_free.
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
  // Declared before the lock and so destroyed after it: the table is unlocked first, and the
  // session's memory is released outside the lock.
  std::unique_ptr<SessionBox> dropped;
  TableLock lock;
  SessionTable& t = table();
  if (handle == 0 || handle > t.slots.size()) return;
  dropped = std::move(t.slots[handle - 1]);
}

uint32_t extract_signature(Addr pixels, uint32_t length, uint32_t width, uint32_t height, double x, double y,
                           double w, double h, uint32_t cols, Addr out, uint32_t capacity) {
  if (!out || !frame_bytes(pixels, length, width, height)) return 0;
  const FrameView frame{bytes_at(pixels), length, width, height};
  const Rect region{x, y, w, h};
  const GridShape shape = signature_shape(frame, region, cols);
  const uint64_t n = uint64_t(shape.cols) * shape.rows;
  // The grid is predicted first, so a buffer that is too small is refused before the signature is
  // computed. capacity and the returned count are in values, not bytes: a 16 × 9 grid needs 144
  // values, or 1152 bytes.
  if (n > capacity || !addressable(out, n * sizeof(double))) return 0;
  // qx:: is needed, since the plain name would find this export instead.
  const Signature s = qx::extract_signature(frame, region, cols);
  // The copy below trusts n, so a shorter gray would be read past its end.
  if (s.gray.size() != n) QX_FATAL("signature grid differs from its predicted shape");
  std::memcpy(bytes_at(out), s.gray.data(), n * sizeof(double));
  return static_cast<uint32_t>(n);
}

double signature_similarity(Addr a, Addr b, uint32_t n) {
  if (!a || !b || !n) return 0;
  // n counts the doubles in each list; widening first keeps the byte count from wrapping in 32
  // bits.
  const uint64_t size = uint64_t(n) * sizeof(double);
  if (!addressable(a, size) || !addressable(b, size)) return 0;
  // Copied out: the caller's floats need not be 8-byte aligned.
  std::vector<double> va(n), vb(n);
  std::memcpy(va.data(), bytes_at(a), size);
  std::memcpy(vb.data(), bytes_at(b), size);
  return qx::signature_similarity(va, vb);
}

}  // namespace api
}  // namespace qx
