// The state one gate's detector keeps between frames, and the diagnostics it
// leaves after each frame. A GateRuntime is a plain value owned by its session;
// scoring reads it (and fills its derived template grids), the detector and the
// sequence and temporal rules change it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/discriminator.h"
#include "core/params.h"
#include "core/signature.h"
#include "core/templates.h"

namespace qx {

enum class GateState { idle, approaching, cooldown };
enum class CeilingBlock { none, before, after };

const char* gate_state_word(GateState s);

struct PhaseTriple {
  double before = -1, cross = -1, after = -1;
};

struct SequenceWindowReport {
  bool open = false;
  uint32_t beforeHits = 0, crossHits = 0;
  uint32_t needBefore = 0, needCross = 0;
  double elapsedMs = 0;
  double peakCross = -1;
  double peakBefore = 0;
};

struct GateFrame {
  double before = -1, cross = -1, after = -1;
  double lead = 0;
  double elapsed = 0;
  double cooldownMs = 0;
  GateState phase = GateState::idle;
  bool ok = false;
  bool seq = false;
  bool temporal = false;
  bool noSignal = false;
  uint32_t templates = 0;
  CeilingBlock ceilingBlock = CeilingBlock::none;
  bool mismatch = false;
  uint32_t templateCols = 0, templateRows = 0, cols = 0, rows = 0;
  std::optional<SequenceWindowReport> sequenceWindow;
};

// The best frame of an approach or confirmation.
struct PeakFrame {
  double time = 0, cross = 0, lead = 0, rank = 0;
  std::optional<PhaseTriple> scores;
};

struct HistoryEntry {
  double t, before, cross, after;
};

// The frame being judged, as the sequence rule and the temporal fallback see it.
struct JudgedFrame {
  double t;
  double before, cross, after, lead;
};

// Templates brought to one frame grid, derived once per gate and grid.
struct PreparedLists {
  uint32_t cols = 0, rows = 0;
  PreparedList before, cross, after;
};

struct GateRuntime {
  std::string id, label, kind;
  uint32_t lane = 1;
  JudgeParams params;
  std::optional<Discriminator> discriminator;
  TemplateSet templates;  // after pruning
  Roi roi{0, 0, 1, 1};
  std::optional<Roi> altRoi;
  Rect viewport;

  GateState state = GateState::idle;
  uint32_t passCount = 0;
  double cooldownUntil = 0;
  double approachStart = 0;
  PeakFrame peak;
  bool viaSequence = false;

  struct Confirm {
    uint32_t count = 0;
    double start = 0;
    PeakFrame best;
  } confirm;

  struct Window {
    double start = -1;
    uint32_t beforeHits = 0, crossHits = 0;
    double bestTime = 0, bestCross = -1, bestLead = 0, bestBefore = 0;
    std::optional<PhaseTriple> bestScores;
  } window;

  double noSignalSince = -1;
  std::vector<HistoryEntry> history;
  GateFrame frame;

  // Derived data: never changes a score.
  std::vector<PreparedLists> prepared;
};

// Before, cross and after templates of the gate, after pruning.
uint32_t gate_template_count(const GateRuntime& gate);

}  // namespace qx
