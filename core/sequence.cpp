/*
 * Recognises a crossing as enough before hits and enough cross hits inside one time window.
 * sequence_rule takes frames in time order, keeps counts and the best cross frame in gate.window,
 * and moves the gate to approaching once both counts are met. sequence_close then decides when
 * that approach ends.
 */
#include "core/sequence.h"

#include "core/base.h"

namespace qx {
namespace {

void clear_best(GateRuntime::Window& w) {
  w.bestTime = 0;
  w.bestCross = -1;
  w.bestLead = 0;
  w.bestBefore = 0;
  w.bestScores.reset();
}

}  // namespace

void sequence_window_reset(GateRuntime& gate) {
  GateRuntime::Window& w = gate.window;
  w.start = -1;
  w.beforeHits = 0;
  w.crossHits = 0;
  clear_best(w);
}

bool sequence_rule(GateRuntime& gate, const JudgedFrame& f) {
  GateRuntime::Window& w = gate.window;
  const JudgeParams& p = gate.params;
  bool before_hit = f.before >= p.seqBeforeThreshold;
  if (w.start < 0) {
    if (!before_hit) return false;
    w.start = f.t;
    w.crossHits = 0;
    clear_best(w);
    w.beforeHits = 1;
  } else if (f.t - w.start > p.sequenceWindowMs) {
    // A frame exactly at the window length still counts: with start 1000 and length 500, 1500 is
    // inside and 1501 expires. An expiring frame that is a before hit opens the next window
    // itself.
    w.beforeHits = 0;
    w.crossHits = 0;
    clear_best(w);
    if (!before_hit) {
      w.start = -1;
      return false;
    }
    w.start = f.t;
    w.beforeHits = 1;
  } else if (before_hit) {
    ++w.beforeHits;
  }

  if (f.cross >= p.seqCrossThreshold) ++w.crossHits;
  // The strict comparison keeps the earliest of equal peaks.
  if (f.cross > w.bestCross) {
    w.bestTime = f.t;
    w.bestCross = f.cross;
    w.bestLead = f.lead;
    w.bestBefore = f.before;
    w.bestScores = PhaseTriple{f.before, f.cross, f.after};
  }
  if (w.beforeHits < p.seqBeforeFrames || w.crossHits < p.seqCrossFrames) return false;

  gate.state = GateState::approaching;
  // The approach starts at the frame that completes the counts, while the peak may be earlier:
  // needing two cross hits, 0.9 at 40 and 0.7 at 80 give start 80 and peak time 40.
  gate.approachStart = f.t;
  gate.viaSequence = true;
  gate.confirm.count = 0;
  // Whether a best frame exists is told by its score: a best frame at time 0 is
  // still the best frame.
  bool best = w.bestCross >= 0;
  gate.peak.time = best ? w.bestTime : f.t;
  gate.peak.cross = best ? w.bestCross : f.cross;
  gate.peak.lead = best ? w.bestLead : f.lead;
  gate.peak.scores = w.bestScores ? w.bestScores : PhaseTriple{f.before, f.cross, f.after};
  gate.peak.rank = gate.peak.cross;
  return true;
}

bool sequence_close(const GateRuntime& gate, const JudgedFrame& f) {
  const JudgeParams& p = gate.params;
  if (f.after >= 0 && f.after - f.cross >= p.exitMargin) return true;
  // The shorter limit applies, counted from the completing frame.
  if (f.t - gate.approachStart >= min_ignore_nan(p.maxCrossMs, p.seqCloseMs)) return true;
  // A drop of 0 disables this test.
  return p.seqPeakDrop > 0 && gate.peak.cross - f.cross >= p.seqPeakDrop;
}

SequenceWindowReport sequence_window_report(const GateRuntime& gate, double t) {
  const GateRuntime::Window& w = gate.window;
  SequenceWindowReport r;
  r.open = w.start >= 0;
  r.beforeHits = w.beforeHits;
  r.crossHits = w.crossHits;
  r.needBefore = gate.params.seqBeforeFrames;
  r.needCross = gate.params.seqCrossFrames;
  r.elapsedMs = r.open ? max_ignore_nan(0.0, t - w.start) : 0;
  r.peakCross = w.bestCross;
  r.peakBefore = w.bestBefore;
  return r;
}

}  // namespace qx
