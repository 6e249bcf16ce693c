// A judging session: the configured gates of every lane, each with its detector
// state, judged frame by frame. One caller drives a session at a time; all state
// is plain values owned by the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/discriminator.h"
#include "core/params.h"
#include "core/score.h"
#include "core/signature.h"
#include "core/templates.h"

namespace qx {

struct GateConfig {
  std::string id;
  std::string label;
  std::string kind;  // the GateKind word
  TemplateSet templates;
  JudgeParams params;
  std::optional<Discriminator> discriminator;
  Rect viewport;  // the lane's rectangle in frame pixels
  uint32_t lane = 1;
};

struct JudgeConfig {
  Roi roi{0, 0, 1, 1};
  std::optional<Roi> alt_roi;
  std::vector<GateConfig> gates;
};

enum class GateState { idle, approaching, cooldown };
enum class PassVia { instant, sequence, temporal };
enum class CeilingBlock { none, before, after };

const char* gate_state_word(GateState s);
const char* pass_via_word(PassVia v);

struct PhaseTriple {
  double before = -1, cross = -1, after = -1;
};

struct GatePass {
  uint32_t seq = 0;
  uint32_t lane = 0;
  std::string gateId, gateLabel, gateKind;
  double at = 0;
  double detectedAt = 0;
  double confidence = 0;
  double r2 = 0;
  uint32_t samples = 0;
  double before = -1, cross = -1, after = -1;
  PassVia via = PassVia::instant;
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

struct FrameEntry {
  size_t gate = 0;
  uint32_t lane = 0;
  GateFrame frame;
  std::optional<GatePass> pass;
};

// The best frame of an approach or confirmation.
struct PeakFrame {
  double time = 0, cross = 0, lead = 0, rank = 0;
  std::optional<PhaseTriple> scores;
};

struct HistoryEntry {
  double t, before, cross, after;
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
  std::optional<Roi> alt_roi;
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

// Frames waiting to be scored together: each frame's signatures are cut as it
// arrives, so the frame itself need not be kept.
struct FrameBatch {
  std::vector<FrameSignatureCache> frames;  // the first `size` are in use
  size_t size = 0;
};

struct JudgeSession {
  Roi roi{0, 0, 1, 1};
  std::optional<Roi> alt_roi;
  std::vector<GateRuntime> gates;
  std::vector<std::vector<size_t>> groups;
  std::vector<double> rivals;
  std::vector<FrameEntry> entries;
  std::vector<GatePass> passes;
  std::vector<GatePass> all_passes;
  std::vector<SignatureCut> cuts;  // every signature the gates read from a frame
  FrameBatch single;  // push_frame's batch of one, and its scores
  std::vector<GateScores> single_scores;
};

// Templates whose gray list does not match their grid are dropped here, before
// pruning, so every caller that builds a session judges them alike.
JudgeSession new_session(JudgeConfig config);
void reset_gate_runtime(GateRuntime& gate);

// Scores and judges one frame at time t (ms). Frame sizes are checked by callers.
const std::vector<FrameEntry>& push_frame(JudgeSession& session, const FrameView& frame, double t);

// push_frame in three steps, for callers that judge frames in batches and may
// judge them late. add_frame cuts a frame's signatures into a batch;
// score_batch scores every gate on all of the batch's frames at once (reading
// the templates once, not once per frame) into `scores` (frame k, gate i at
// k × gate count + i) and empties the batch; judge_scores then runs the
// detectors on one frame's scores at time t. Scores do not depend on the
// detectors, so frames may be scored long before they are judged, as long as
// they are judged in order: the entries are exactly what push_frame gives.
// add_frame reads nothing of the session but its cut list, fixed when the
// session is made, so it may fill one batch on another thread while the
// session scores or judges other frames.
void add_frame(const JudgeSession& session, FrameBatch& batch, const FrameView& frame);
void score_batch(JudgeSession& session, FrameBatch& batch, std::vector<GateScores>& scores);
const std::vector<FrameEntry>& judge_scores(JudgeSession& session, const GateScores* scores, double t);

// The detector seam: judges one gate from scores already computed (as score_gate
// gives them) with the gate's rival score. Returns the pass decided on this frame.
std::optional<GatePass> update_gate(GateRuntime& gate, const GateScores& scores, double t, double rival);

}  // namespace qx
