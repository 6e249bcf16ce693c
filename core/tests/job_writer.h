// A small job package writer for the tests and benchmarks: writes a JudgeJob
// field by field, little-endian, in the layout read_job reads. Signatures are
// written with exactly the values they hold, so a grid that does not match its
// values makes a package that reads differently (the reader tests use that).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/job_package.h"

namespace qx::testing {

// Each call appends to one buffer and returns the object, so a chain of calls is the byte layout
// read left to right. Nothing is patched later, so a count must go in before its items.
class JobBytes {
 public:
  JobBytes& u32(uint32_t v) {
    // The shift takes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03
    // 02 01.
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  JobBytes& f64(double v) {
    uint64_t bits;
    // Copying the bits keeps the exact double and avoids the aliasing trouble of a pointer cast.
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(bits >> (8 * i)));
    return *this;
  }
  JobBytes& str(const std::string& s) {
    // The length counts bytes, not characters, and no terminator follows; an empty string is four
    // zero bytes.
    u32(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  JobBytes& rect(const Rect& r) { return f64(r.x).f64(r.y).f64(r.w).f64(r.h); }
  // Unlike str, this puts no length in front, so the reader has to know the count, as with the
  // four bytes that open a job.
  JobBytes& raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

  std::vector<uint8_t> bytes;
};

inline void write_params(JobBytes& w, const JudgeParams& p) {
  // Flags take four bytes each, like any u32.
  w.u32(p.cols).f64(p.maxCrossMs).f64(p.cooldownMs).f64(p.crossThreshold).f64(p.leadMargin);
  w.f64(p.beforeCeiling).f64(p.afterCeiling).f64(p.exitMargin).f64(p.crossOffsetMs);
  w.u32(p.eventPeak).u32(p.confirmFrames).u32(p.confirmContinuous).f64(p.confirmWindowMs);
  w.u32(p.sequenceMode).u32(p.sequenceCoexist).f64(p.sequenceWindowMs).u32(p.seqBeforeFrames);
  w.f64(p.seqBeforeThreshold).u32(p.seqCrossFrames).f64(p.seqCrossThreshold).f64(p.seqCloseMs);
  w.f64(p.seqPeakDrop).u32(p.temporalFallback).f64(p.temporalWindowMs).f64(p.temporalSideLead);
  w.u32(p.coarsePrefilter).f64(p.competeMargin).f64(p.minCrossMs).u32(p.useLearned);
}

inline void write_signatures(JobBytes& w, const std::vector<Signature>& list) {
  w.u32(uint32_t(list.size()));
  for (const Signature& s : list) {
    w.u32(s.cols).u32(s.rows);
    for (double v : s.gray) w.f64(v);
  }
}

inline void write_discriminator(JobBytes& w, const std::optional<Discriminator>& d) {
  if (!d) {
    w.u32(0);
    return;
  }
  // Unlike a signature, the model carries its own value count, so the fields behind the weights
  // stay aligned even when the count is not cols times rows.
  w.u32(1).u32(d->cols).u32(d->rows).u32(uint32_t(d->weights.size()));
  for (double v : d->weights) w.f64(v);
  w.f64(d->threshold).f64(d->auc).u32(d->positives).u32(d->negatives);
  // A missing region still writes its 32 rectangle bytes; only the flag tells the two cases apart.
  w.u32(d->roi ? 1 : 0).rect(d->roi.value_or(Rect{0, 0, 0, 0}));
}

inline std::vector<uint8_t> write_job(const JudgeJob& job) {
  JobBytes w;
  w.raw({'Q', 'X', 'J', 'B'}).u32(job.version);
  w.f64(job.video.width).f64(job.video.height).f64(job.video.fps).f64(job.video.duration).str(job.video.path);
  w.rect(job.roi).u32(job.altRoi ? 1 : 0).rect(job.altRoi.value_or(Rect{0, 0, 0, 0}));
  w.u32(uint32_t(job.viewports.size()));
  for (const JobViewport& v : job.viewports) w.u32(v.lane).rect(v.rect);
  w.u32(uint32_t(job.frameTimes.size()));
  for (double t : job.frameTimes) w.f64(t);
  w.u32(uint32_t(job.gates.size()));
  for (const JobGate& g : job.gates) {
    w.u32(g.lane).u32(g.viewport).str(g.id).str(g.label).str(g.kind);
    write_params(w, g.params);
    write_signatures(w, g.templates.before);
    write_signatures(w, g.templates.cross);
    write_signatures(w, g.templates.after);
    // A version 1 job gets not even the zero marker here, and a discriminator that is set is left
    // out silently.
    if (job.version >= 2) write_discriminator(w, g.discriminator);
  }
  return w.bytes;
}

}  // namespace qx::testing
