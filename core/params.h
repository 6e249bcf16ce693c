// The judge parameters a gate carries into a judging session. Defaults and
// ranges live in the track's parameter table; the session uses what it is given.
#pragma once

#include <cstdint>

namespace qx {

// The 26 per-gate parameters, in their file order.
struct GateParams {
  double crossThreshold = 0;
  double leadMargin = 0;
  double beforeCeiling = 0;
  double afterCeiling = 0;
  double exitMargin = 0;
  double crossOffsetMs = 0;
  bool eventPeak = false;  // on: the crossing time is the cross peak; off: the lead peak
  uint32_t confirmFrames = 0;
  bool confirmContinuous = false;
  double confirmWindowMs = 0;
  bool sequenceMode = false;
  bool sequenceCoexist = false;
  double sequenceWindowMs = 0;
  uint32_t seqBeforeFrames = 0;
  double seqBeforeThreshold = 0;
  uint32_t seqCrossFrames = 0;
  double seqCrossThreshold = 0;
  double seqCloseMs = 0;
  double seqPeakDrop = 0;
  bool temporalFallback = false;
  double temporalWindowMs = 0;
  double temporalSideLead = 0;
  bool coarsePrefilter = false;
  double competeMargin = 0;
  double minCrossMs = 0;
  bool useLearned = false;
};

// The 29 values a session judges one gate with: the track's cols, maxCrossMs and
// cooldownMs followed by the gate's own 26.
struct JudgeParams : GateParams {
  uint32_t cols = 32;
  double maxCrossMs = 0;
  double cooldownMs = 0;
};

}  // namespace qx
