/*
 * Turns the scores of one gate into at most one pass per frame through the states idle,
 * approaching and cooldown. Idle frames build up a confirmation or go to the sequence and temporal
 * rules; approaching follows the best frame until the crossing ends; emitting a pass starts the
 * cooldown. What must survive between frames is kept in GateRuntime, so a gate's frames have to
 * arrive in time order.
 */
#include "core/detector.h"

#include "core/base.h"
#include "core/sequence.h"
#include "core/temporal.h"

namespace qx {
namespace {

double cooldown_left(const GateRuntime& g, double t) {
  if (g.state != GateState::cooldown) return 0;
  return max_ignore_nan(0.0, g.cooldownUntil - t);
}

// NaN needs its own test, because both comparisons in clamp_double are false for it and would let
// it through.
double clamp01_or_zero(double v) {
  if (!(v == v)) return 0;
  return clamp_double(v, 0, 1);
}

// Clears the history and the confirmation count so that frames of this pass cannot help to form
// the next. The peak argument is often g.peak itself, so g.peak must not be reset before its
// values are read.
GatePass emit_pass(GateRuntime& g, const PeakFrame& peak, double t, PassVia via, const PhaseTriple& frame_scores) {
  g.passCount += 1;
  g.state = GateState::cooldown;
  g.cooldownUntil = t + g.params.cooldownMs;
  g.history.clear();
  g.confirm.count = 0;

  GatePass p;
  p.seq = g.passCount;
  p.lane = g.lane;
  p.gateId = g.id;
  p.gateLabel = g.label;
  p.gateKind = g.kind;
  // The pass is dated by its peak, not by its detection: a peak at 5000 with an offset of 40,
  // closed at 5300, gives at = 5040 and detectedAt = 5300. The cooldown runs from the detection.
  p.at = peak.time + g.params.crossOffsetMs;
  p.detectedAt = t;
  p.confidence = clamp01_or_zero(peak.cross);
  bool no_lead = via == PassVia::sequence || learned_model(g) != nullptr;
  p.r2 = no_lead || !(peak.lead > 0) ? 0 : peak.lead;
  p.samples = static_cast<uint32_t>(g.templates.cross.size());
  PhaseTriple s = peak.scores ? *peak.scores : frame_scores;
  p.before = s.before;
  p.cross = s.cross;
  p.after = s.after;
  p.via = via;
  return p;
}

// Drops an approach without counting a pass or starting a cooldown, so the next frame can begin a
// new one.
void cancel_approach(GateRuntime& g) {
  g.state = GateState::idle;
  g.viaSequence = false;
  g.peak = PeakFrame{};
  g.approachStart = 0;
  g.confirm.count = 0;
  g.history.clear();
  sequence_window_reset(g);
}

void fill_shape(GateFrame& f, const GateScores& s) {
  f.before = s.before;
  f.cross = s.cross;
  f.after = s.after;
  f.mismatch = s.mismatch;
  f.templateCols = s.templateCols;
  f.templateRows = s.templateRows;
  f.cols = s.cols;
  f.rows = s.rows;
}

}  // namespace

const char* pass_via_word(PassVia v) {
  switch (v) {
    case PassVia::instant: return "instant";
    case PassVia::sequence: return "sequence";
    case PassVia::temporal: return "temporal";
  }
  // Reached only by a value outside the three enumerators.
  return "instant";
}

std::optional<GatePass> update_gate(GateRuntime& g, const GateScores& sc, double t, double rival) {
  const JudgeParams& p = g.params;
  GateFrame& f = g.frame;
  f = GateFrame{};
  fill_shape(f, sc);
  // Expiry is tested first and includes the end itself: a cooldown until 1800 lets the frame at
  // 1800 be judged as idle.
  if (g.state == GateState::cooldown && g.cooldownUntil <= t) g.state = GateState::idle;
  const PhaseTriple frame_scores{sc.before, sc.cross, sc.after};
  const bool learned = learned_model(g) != nullptr;

  if (g.templates.cross.empty() && !learned) {
    f.cooldownMs = cooldown_left(g, t);
    f.templates = static_cast<uint32_t>(g.templates.before.size() + g.templates.after.size());
    f.phase = g.state;
    f.noSignal = !sc.ok;
    return std::nullopt;
  }

  std::optional<GatePass> pass;
  if (!sc.ok) {
    // -1 means the signal is present. A gap of up to maxCrossMs keeps the confirmation count,
    // while an approach that reaches its time limit during the gap still passes with the peak seen
    // so far.
    if (g.noSignalSince == -1) g.noSignalSince = t;
    if (t - g.noSignalSince > p.maxCrossMs) g.confirm.count = 0;
    if (g.state == GateState::approaching && t - g.approachStart >= p.maxCrossMs)
      pass = emit_pass(g, g.peak, t, g.viaSequence ? PassVia::sequence : PassVia::instant, frame_scores);
    f.elapsed = g.state == GateState::approaching ? t - g.approachStart : 0;
    f.cooldownMs = cooldown_left(g, t);
    f.templates = gate_template_count(g);
    f.phase = g.state;
    f.noSignal = true;
    return pass;
  }

  g.noSignalSince = -1;
  const double lead = score_lead(sc.before, sc.cross, sc.after);
  const bool seq_active = sequence_active(g);
  // An active sequence rule replaces the threshold rule unless the two are set to coexist.
  const bool in_force = !seq_active || p.sequenceCoexist;
  const double threshold = gate_threshold(g);
  // A negative rival or a margin of 0 or less switches this test off. With a margin of 0.05, a
  // score of 0.80 against a rival of 0.77 is held back.
  const bool rival_ok = rival < 0 || p.competeMargin <= 0 || sc.cross - rival >= p.competeMargin;
  const bool lead_ok = learned || lead >= p.leadMargin;
  const bool ok = in_force && rival_ok && sc.cross >= threshold && lead_ok && sc.before <= p.beforeCeiling &&
                  sc.after <= p.afterCeiling;
  if (in_force && !ok && sc.cross >= threshold && lead >= p.leadMargin) {
    if (sc.before > p.beforeCeiling) f.ceilingBlock = CeilingBlock::before;
    else if (sc.after > p.afterCeiling) f.ceilingBlock = CeilingBlock::after;
  }
  const double rank = p.eventPeak ? sc.cross : lead;
  if (seq_active && g.state != GateState::idle) sequence_window_reset(g);
  const JudgedFrame jf{t, sc.before, sc.cross, sc.after, lead};

  switch (g.state) {
    case GateState::idle: {
      history_update(g, jf);
      if (seq_active && sequence_rule(g, jf)) break;
      GateRuntime::Confirm& c = g.confirm;
      if (ok) {
        // With two frames and a window of 150 ms, hits at 0 and 100 confirm, but hits at 0 and 200
        // restart the count at 200. Continuous mode ignores the window and restarts on any miss.
        if (c.count == 0 || (!p.confirmContinuous && t - c.start > p.confirmWindowMs)) {
          c.count = 0;
          c.start = t;
          c.best = PeakFrame{t, sc.cross, lead, rank, frame_scores};
        } else if (rank > c.best.rank) {
          c.best = PeakFrame{t, sc.cross, lead, rank, frame_scores};
        }
        c.count += 1;
        if (c.count >= p.confirmFrames && (p.confirmContinuous || t - c.start <= p.confirmWindowMs)) {
          g.state = GateState::approaching;
          // The approach is dated back to the first confirming frame, so its elapsed time includes
          // the confirmation.
          g.approachStart = c.start;
          g.peak = c.best;
          g.viaSequence = false;
          c.count = 0;
        }
      } else {
        if (p.confirmContinuous || (c.count > 0 && t - c.start > p.confirmWindowMs)) c.count = 0;
        if (in_force && p.temporalFallback) {
          if (std::optional<PeakFrame> peak = temporal_fallback(g)) {
            pass = emit_pass(g, *peak, t, PassVia::temporal, frame_scores);
            f.temporal = true;
          }
        }
      }
      break;
    }
    case GateState::approaching: {
      if (g.viaSequence) {
        if (sc.cross > g.peak.cross) g.peak = PeakFrame{t, sc.cross, lead, sc.cross, frame_scores};
      } else if (ok && rank > g.peak.rank) {
        g.peak = PeakFrame{t, sc.cross, lead, rank, frame_scores};
      }
      // A negative after score never ends the crossing. With an exit margin of 0.04 and cross at
      // 0.70, an after score of 0.72 is still inside and 0.75 is out.
      const bool inside = !(sc.after >= 0 && sc.after - sc.cross >= p.exitMargin);
      if (g.viaSequence) {
        if (sequence_close(g, jf)) pass = emit_pass(g, g.peak, t, PassVia::sequence, frame_scores);
      } else {
        const double elapsed = t - g.approachStart;
        if (inside && elapsed < p.maxCrossMs) {
          // still crossing
        } else if (p.minCrossMs > 0 && elapsed < p.minCrossMs) {
          cancel_approach(g);
        } else {
          pass = emit_pass(g, g.peak, t, PassVia::instant, frame_scores);
        }
      }
      break;
    }
    case GateState::cooldown:
      break;
  }

  // Filled after the switch, so the report shows the state this frame led to, such as a cooldown
  // that has just begun.
  f.lead = lead;
  f.elapsed = g.state == GateState::approaching ? t - g.approachStart : 0;
  f.cooldownMs = cooldown_left(g, t);
  f.templates = gate_template_count(g);
  f.phase = g.state;
  f.ok = ok;
  f.seq = g.state == GateState::approaching && g.viaSequence;
  if (seq_active) f.sequenceWindow = sequence_window_report(g, t);
  return pass;
}

}  // namespace qx
