// A judging session: the configured gates of every lane, each with its detector
// state, judged frame by frame. One caller drives a session at a time; all state
// is plain values owned by the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/detector.h"
#include "core/discriminator.h"
#include "core/gate_runtime.h"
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
  std::optional<Roi> altRoi;
  std::vector<GateConfig> gates;
};

struct FrameEntry {
  size_t gate = 0;
  uint32_t lane = 0;
  GateFrame frame;
  std::optional<GatePass> pass;
};

// Frames waiting to be scored together: each frame's signatures are cut as it
// arrives, so the frame itself need not be kept.
struct FrameBatch {
  std::vector<FrameSignatureCache> frames;  // the first `size` are in use
  size_t size = 0;
};

struct JudgeSession {
  Roi roi{0, 0, 1, 1};
  std::optional<Roi> altRoi;
  std::vector<GateRuntime> gates;
  std::vector<std::vector<size_t>> groups;
  // Gates that score alike apart from their viewport, each gate in one list;
  // a list is scored through its first gate's prepared templates.
  std::vector<std::vector<size_t>> twins;
  std::vector<double> rivals;
  std::vector<FrameEntry> entries;
  std::vector<GatePass> passes;
  std::vector<GatePass> allPasses;
  std::vector<SignatureCut> cuts;  // every signature the gates read from a frame
  FrameBatch single;  // push_frame's batch of one, and its scores
  std::vector<GateScores> singleScores;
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

}  // namespace qx
