// The track writer: the JSON document exactly as both programs read it. Key
// order and layout are the JSON writer's; this file decides which keys exist
// and which numbers are integers (cols, rows, counts, version) and which are
// floats (everything else, whole-numbered parameters included).
#include <cmath>

#include "track/gate_param_fields.h"
#include "track/track_file.h"

namespace qx {
namespace {

using json::Value;

// Each element goes through from_float, so a whole number such as 1 keeps the float type in the
// document. An empty vector gives an empty array, not a missing key.
Value float_array(const std::vector<double>& xs) {
  Value a = Value::array();
  a.items.reserve(xs.size());
  for (double x : xs) a.items.push_back(Value::from_float(x));
  return a;
}

Value signature_list(const std::vector<Signature>& list) {
  Value a = Value::array();
  for (const auto& s : list) a.push(signature_to_json(s));
  return a;
}

// An unset optional leaves its key out instead of writing null. A string that is set but empty is
// still written, so the two states stay distinct in the document.
void set_opt_text(Value& obj, const char* key, const std::optional<std::string>& v) {
  if (v) obj.set(key, Value::from_string(*v));
}
void set_opt_float(Value& obj, const char* key, const std::optional<double>& v) {
  if (v) obj.set(key, Value::from_float(*v));
}

Value discriminator_to_json(const Discriminator& d) {
  Value o = Value::object();
  o.set("auc", Value::from_float(d.auc));
  o.set("cols", Value::from_int(d.cols));
  o.set("negatives", Value::from_int(d.negatives));
  o.set("positives", Value::from_int(d.positives));
  if (d.roi) o.set("roi", roi_to_json(*d.roi));
  o.set("rows", Value::from_int(d.rows));
  o.set("threshold", Value::from_float(d.threshold));
  o.set("weights", float_array(d.weights));
  return o;
}

// The discriminator key appears only when the gate has one, while signatures always carries its
// three phase lists, even when they are empty.
Value gate_to_json(const Gate& g) {
  Value o = Value::object();
  if (g.discriminator) o.set("discriminator", discriminator_to_json(*g.discriminator));
  o.set("enabled", Value::from_bool(g.enabled));
  o.set("id", Value::from_string(g.id));
  o.set("kind", Value::from_string(std::string(gate_kind_word(g.kind))));
  o.set("label", Value::from_string(g.label));
  Value sigs = Value::object();
  sigs.set("after", signature_list(g.signatures.after));
  sigs.set("before", signature_list(g.signatures.before));
  sigs.set("cross", signature_list(g.signatures.cross));
  o.set("signatures", std::move(sigs));
  o.set("sim", gate_params_to_json(g.sim));
  return o;
}

Value sample_to_json(const Sample& s) {
  Value o = Value::object();
  set_opt_text(o, "cacheId", s.cacheId);
  set_opt_float(o, "gapSeconds", s.gapSeconds);
  set_opt_float(o, "mediaTime", s.mediaTime);
  o.set("phase", Value::from_string(std::string(phase_word(s.phase))));
  o.set("setIndex", Value::from_float(s.setIndex));
  o.set("signature", signature_to_json(s.signature));
  set_opt_text(o, "thumb", s.thumb);
  set_opt_text(o, "videoId", s.videoId);
  set_opt_text(o, "videoPath", s.videoPath);
  return o;
}

// Which keys are optional differs from sample_to_json: a mark must have mediaTime and may lack
// setIndex, a sample the other way round.
Value mark_to_json(const CrossMark& m) {
  Value o = Value::object();
  set_opt_text(o, "cacheId", m.cacheId);
  set_opt_float(o, "markedAt", m.markedAt);
  o.set("mediaTime", Value::from_float(m.mediaTime));
  set_opt_float(o, "setIndex", m.setIndex);
  o.set("signature", signature_to_json(m.signature));
  set_opt_text(o, "thumb", m.thumb);
  set_opt_text(o, "videoName", m.videoName);
  set_opt_text(o, "videoPath", m.videoPath);
  return o;
}

}  // namespace

Value signature_to_json(const Signature& s) {
  Value o = Value::object();
  o.set("cols", Value::from_int(s.cols));
  o.set("gray", float_array(s.gray));
  o.set("rows", Value::from_int(s.rows));
  return o;
}

Value roi_to_json(const Roi& roi) {
  Value o = Value::object();
  o.set("h", Value::from_float(roi.h));
  o.set("w", Value::from_float(roi.w));
  o.set("x", Value::from_float(roi.x));
  o.set("y", Value::from_float(roi.y));
  return o;
}

Value gate_params_to_json(const GateParams& p) {
  Value o = Value::object();
  // The field table drives the output, so a new row of an existing kind adds a key without a
  // change here. f.kind tells which member pointer of the row to follow; the others must not be
  // used for that row.
  for (const auto& f : detail::gate_param_fields()) {
    switch (f.kind) {
      case detail::FieldKind::real: o.set(std::string(f.name), Value::from_float(p.*f.real)); break;
      case detail::FieldKind::count:
        // Counts among the gate parameters are written as floats, unlike the cols and rows of a
        // signature: a count of 3 becomes the float 3.
        o.set(std::string(f.name), Value::from_float(static_cast<double>(p.*f.count)));
        break;
      case detail::FieldKind::flag: o.set(std::string(f.name), Value::from_bool(p.*f.flag)); break;
      case detail::FieldKind::peak:
        // The word is derived from the whole parameter set through event_peak_of, not read through
        // a member pointer of the row.
        o.set(std::string(f.name), Value::from_string(std::string(event_peak_word(event_peak_of(p)))));
        break;
    }
  }
  return o;
}

Value track_sim_json(const Track& track) {
  const SimParams& s = track.sim;
  // The shared gate parameters are written first, through the same table as a gate's own sim, and
  // the track-wide settings are then added to that object. Of these additions only cols is an
  // integer; learnSideMaxFrames is a float.
  Value o = gate_params_to_json(s);
  o.set("cols", Value::from_int(s.cols));
  o.set("cooldownMs", Value::from_float(s.cooldownMs));
  o.set("learnCrossSeconds", Value::from_float(s.learnCrossSeconds));
  o.set("learnSideMaxFrames", Value::from_float(s.learnSideMaxFrames));
  o.set("learnSideSeconds", Value::from_float(s.learnSideSeconds));
  o.set("maxCrossMs", Value::from_float(s.maxCrossMs));
  return o;
}

Value track_to_json(const Track& t) {
  Value o = Value::object();
  if (t.aspect) o.set("aspect", Value::from_string(std::string(aspect_word(*t.aspect))));
  Value marks = Value::object();
  for (const auto& [id, list] : t.crossMarks) {
    Value a = Value::array();
    for (const auto& m : list) a.push(mark_to_json(m));
    marks.members.emplace_back(id, std::move(a));  // map keys are unique already
  }
  o.set("crossMarks", std::move(marks));
  o.set("dualAspect", Value::from_bool(t.dualAspect));
  o.set("gateOrder", Value::from_string(std::string(gate_order_word(t.gateOrder))));
  Value gates = Value::array();
  // Gates keep their list order, which carries meaning: normalize_gates treats the first gate
  // differently from the rest.
  for (const auto& g : t.gates) gates.push(gate_to_json(g));
  o.set("gates", std::move(gates));
  o.set("learnGapSeconds", Value::from_float(t.learnGapSeconds));
  o.set("name", Value::from_string(t.name));
  if (t.roi) o.set("roi", roi_to_json(*t.roi));
  Value samples = Value::object();
  for (const auto& [id, list] : t.samples) {
    Value a = Value::array();
    for (const auto& s : list) a.push(sample_to_json(s));
    // Appending straight to members is sound here for the same reason as with the marks: t.samples
    // is a map, so no id comes twice.
    samples.members.emplace_back(id, std::move(a));
  }
  o.set("samples", std::move(samples));
  o.set("savedAt", Value::from_float(t.savedAt));
  o.set("sim", track_sim_json(t));
  o.set("timingGatePriority", Value::from_bool(t.timingGatePriority));
  // The version and savedAt are written as they stand in the track. save_track stamps both on its
  // copy before it calls this function.
  o.set("version", Value::from_int(t.version));
  return o;
}

// Works in place and leaves two rules true: only the first gate may be of kind both, and at least
// one gate is enabled. Gates of kinds both, both, all disabled, become both and middle with the
// first one enabled. A second call changes nothing. The empty list returns early because gates[0]
// would not exist.
void normalize_gates(std::vector<Gate>& gates) {
  if (gates.empty()) return;
  bool any_enabled = false;
  for (size_t i = 0; i < gates.size(); ++i) {
    if (i > 0 && gates[i].kind == GateKind::both) gates[i].kind = GateKind::middle;
    any_enabled = any_enabled || gates[i].enabled;
  }
  if (!any_enabled) gates[0].enabled = true;
}

}  // namespace qx
