// Job packages shared by the job, export-layer and wasm tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/job_package.h"
#include "core/session_table.h"
#include "core/score.h"
#include "core/tests/helpers.h"

namespace qx::testing {

// A block of module memory (the export layer's allocator), freed with it;
// optionally holding a copy of some bytes.
class Block {
 public:
  explicit Block(uint32_t size) : addr_(api::alloc_block(size)), size_(size) {}
  Block(const void* data, size_t n) : addr_(api::alloc_block(uint32_t(n))), size_(uint32_t(n)) {
    if (n) std::memcpy(api::bytes_at(addr_), data, n);
  }
  explicit Block(const std::vector<uint8_t>& bytes) : Block(bytes.data(), bytes.size()) {}
  ~Block() { api::free_block(addr_, size_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  api::Addr addr() const { return addr_; }
  uint32_t size() const { return size_; }

 private:
  api::Addr addr_;
  uint32_t size_;
};

// The signature a gate of this job sees in `picture`, as a template read from a
// package (no spread).
inline Signature template_of(const FrameView& picture, const Rect& viewport, const Roi& roi, uint32_t cols) {
  Signature s = extract_signature(picture, roi_in_viewport(viewport, roi), cols);
  s.spread.reset();
  return s;
}

// One gate in one lane whose only cross template is `picture` itself. Pushing
// the picture starts an approach at once (confirmFrames 1, empty before and
// after lists); pushing it again maxCrossMs (1200) later emits the pass;
// cooldownMs is 800.
inline JudgeJob one_gate_job(const FrameView& picture) {
  JudgeJob job;
  job.roi = {0, 0, 1, 1};
  const Rect vp{0, 0, double(picture.width), double(picture.height)};
  job.viewports.push_back({1, vp});
  JobGate g;
  g.lane = 1;
  g.viewport = 0;
  g.id = "g1";
  g.label = "起点";
  g.kind = "start";
  g.params = plain_params();
  g.templates.cross.push_back(template_of(picture, vp, job.roi, g.params.cols));
  job.gates.push_back(std::move(g));
  return job;
}

}  // namespace qx::testing
