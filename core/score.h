// Per-gate, per-frame scoring: by the gate's template lists (trying the alternate
// region of interest when the session has one) or by its usable learned model.
#pragma once

#include <cstdint>
#include <vector>

#include "core/discriminator.h"
#include "core/gate_runtime.h"
#include "core/signature.h"
#include "core/templates.h"

namespace qx {

struct GateScores {
  double before = -1;
  double cross = -1;
  double after = -1;
  uint32_t templateCols = 0;
  uint32_t templateRows = 0;
  uint32_t cols = 0;
  uint32_t rows = 0;
  bool mismatch = false;
  bool ok = false;  // the frame signature has signal
};

// Signatures already cut from this frame, shared by gates that read the same
// region at the same cols. Valid for one frame only.
class FrameSignatureCache {
 public:
  const PreparedSignature& get(const FrameView& frame, const Rect& region, uint32_t cols);
  const PreparedSignature* find(const Rect& region, uint32_t cols) const;
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    Rect region;
    uint32_t cols;
    PreparedSignature prepared;
  };
  std::vector<Entry> entries_;
};

Rect roi_in_viewport(const Rect& viewport, const Roi& roi);
const Discriminator* learned_model(const GateRuntime& gate);
double gate_threshold(const GateRuntime& gate);
bool sequence_active(const GateRuntime& gate);

// cache may be null; the scores do not depend on it.
GateScores score_gate(GateRuntime& gate, const FrameView& frame, const Rect& viewport,
                      FrameSignatureCache* cache = nullptr);

// Scoring split in two for frames judged in batches: the signatures a gate
// reads are cut from each frame as it arrives, then the gate is scored on
// several frames at once (out[k] for frames[k]), reading its templates once.
// The scores are those score_gate gives frame by frame.
struct SignatureCut {
  Rect region;
  uint32_t cols;
};
// Adds the (region, cols) pairs the gate reads that `cuts` lacks.
void add_gate_cuts(const GateRuntime& gate, const Rect& viewport, std::vector<SignatureCut>& cuts);
void score_gate_frames(GateRuntime& gate, const Rect& viewport, const FrameSignatureCache* const* frames,
                       size_t count, GateScores* out);
// The same for gates that differ only in their viewport (the same templates,
// regions of interest, cols and prefilter, none judged by a learned model,
// as one gate is in every lane of a race): scored as `gate` with each of the
// viewports (out[v × count + k] for viewport v, frame k), so the templates are
// read once for all the lanes. Each score is the one its own gate would get.
void score_twin_frames(GateRuntime& gate, const Rect* viewports, size_t members,
                       const FrameSignatureCache* const* frames, size_t count, GateScores* out);
// Whether two gates score alike on every region (see score_twin_frames).
bool scores_alike(const GateRuntime& a, const GateRuntime& b);

// cross - max(before, after), the NaN operand of the max ignored.
double score_lead(double before, double cross, double after);

}  // namespace qx
