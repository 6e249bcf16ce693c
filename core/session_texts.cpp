/*
 * Builds the session's JSON texts by appending to one string, without an intermediate tree.
 * Members writes the braces, commas and keys of an object, and its lifetime decides where that
 * object closes; arrays are written by hand around it. Both text functions loop over their lists
 * and hand the floating-point values to append_json_number, so the treatment of non-finite values
 * lives in one place.
 */
#include "core/session_texts.h"

#include <charconv>
#include <cmath>

#include "core/decimal.h"

namespace qx {
namespace {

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
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  // The closing brace is written on destruction, so nothing else may be appended to the enclosing
  // text until this object's scope or full expression has ended.
  ~Members() { out_ += '}'; }
  // A copy would write a second closing brace when destroyed.
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  Members& num(const char* k, double v) {
    key(k);
    append_json_number(out_, v);
    return *this;
  }
  // Takes an integer, so large counts do not pass through a double, which is exact only up to
  // 2^53.
  Members& whole(const char* k, uint64_t v) {
    key(k);
    append_decimal(out_, v);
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
  // Keys are written without escaping, so they must be plain literals that hold no quotes,
  // backslashes or control characters.
  void key(const char* k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
  }
  // Borrowed: the string must outlive this object, whose destructor still writes to it.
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
  // Each case writes the key, so a reader finds ceilingBlock present even when nothing was
  // blocked.
  switch (f.ceilingBlock) {
    case CeilingBlock::none: m.null("ceilingBlock"); break;
    case CeilingBlock::before: m.text("ceilingBlock", "before"); break;
    case CeilingBlock::after: m.text("ceilingBlock", "after"); break;
  }
  // This temporary dies at the semicolon, which closes the shape object before m writes its next
  // key. Giving it a name would delay the brace to the end of the scope and nest later members
  // wrongly.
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

}  // namespace

void append_json_number(std::string& out, double v) {
  // to_chars would write words such as nan or inf here, which JSON does not allow.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Fixed notation without a precision is the shortest text that reads back to
  // v; the longest (the smallest subnormal) is 327 characters.
  char buf[400];
  // Does not depend on the locale, and gives 100 for 100.0 and 0.0000001 for 1e-7. The buffer is
  // not null-terminated, so the text ends at res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

std::string session_info_text(const JudgeConfig& config) {
  std::string out = "{\"roi\":";
  append_rect_array(out, config.roi);
  out += ",\"altRoi\":";
  if (config.altRoi) {
    append_rect_array(out, *config.altRoi);
  } else {
    out += "null";
  }
  out += ",\"gates\":[";
  for (size_t i = 0; i < config.gates.size(); ++i) {
    const GateConfig& g = config.gates[i];
    if (i) out += ',';
    // Lives for one pass of the loop, so the gate's brace is closed before the next comma is
    // added.
    Members m(out);
    m.whole("index", i).whole("lane", g.lane).text("id", g.id).text("label", g.label).text("kind", g.kind);
    Members(m.open("viewport"))
        .num("x", g.viewport.x)
        .num("y", g.viewport.y)
        .num("w", g.viewport.w)
        .num("h", g.viewport.h);
    // useLearned repeats the setting, while learnedReady tells whether usable_model returned a
    // model. The template count covers the three lists, so 4, 3 and 5 give 12; the first size is
    // widened so that the sum is made in 64 bits.
    m.boolean("useLearned", g.params.useLearned)
        .boolean("learnedReady", usable_model(g.params.useLearned, g.discriminator) != nullptr)
        .whole("templates", uint64_t(g.templates.before.size()) + g.templates.cross.size() +
                                g.templates.after.size());
  }
  out += "]}";
  return out;
}

// With no entries and no passes this still gives {"frames":[],"events":[]}, so the text is never
// empty and a length of 0 from session_push means the frame was refused. Only passes is written
// here, not allPasses.
std::string frame_result_text(const JudgeSession& session) {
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

}  // namespace qx
