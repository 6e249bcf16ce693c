/*
 * Checks both ends of the judge's data path: binary job packages going in, JSON texts coming out.
 * Packages come either from write_job over a full sample job, compared field by field after
 * reading, or are put together by hand with header() and gate_head() so that single bytes and
 * lengths can be set freely. Further tests turn a job into a session configuration and compare the
 * session and frame texts character by character. The hand-built packages repeat the binary
 * layout, so a change of layout must be carried into header(), gate_head() and the byte offsets
 * used below.
 */
#include "core/job_package.h"
#include "core/session_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/helpers.h"
#include "core/tests/job_writer.h"

namespace qx {
namespace {

using testing::grid;
using testing::JobBytes;
using testing::write_job;

const std::string kTruncated(kJobTruncated);

// Every parameter a value of its own, so a field read in the wrong place shows.
JudgeParams distinct_params() {
  // Flags have just two values, so they alternate in package order (eventPeak true,
  // confirmContinuous false, sequenceMode true and so on); a flag taken from its neighbour's place
  // therefore differs. The fractional and negative numbers, such as crossOffsetMs at -12.5, would
  // not survive a detour through an unsigned integer.
  JudgeParams p;
  p.cols = 24;
  p.maxCrossMs = 1100.5;
  p.cooldownMs = 750.25;
  p.crossThreshold = 0.61;
  p.leadMargin = 0.07;
  p.beforeCeiling = 0.91;
  p.afterCeiling = 0.92;
  p.exitMargin = 0.045;
  p.crossOffsetMs = -12.5;
  p.eventPeak = true;
  p.confirmFrames = 3;
  p.confirmContinuous = false;
  p.confirmWindowMs = 160;
  p.sequenceMode = true;
  p.sequenceCoexist = false;
  p.sequenceWindowMs = 640;
  p.seqBeforeFrames = 4;
  p.seqBeforeThreshold = 0.52;
  p.seqCrossFrames = 5;
  p.seqCrossThreshold = 0.55;
  p.seqCloseMs = 420;
  p.seqPeakDrop = 0.033;
  p.temporalFallback = true;
  p.temporalWindowMs = 980;
  p.temporalSideLead = 0.051;
  p.coarsePrefilter = false;
  p.competeMargin = 0.049;
  p.minCrossMs = 17;
  p.useLearned = true;
  return p;
}

// Compares exactly, without tolerance, because a package carries a number's bits unchanged. The
// list is kept by hand: a parameter that is not named here is not compared, so a new one needs its
// own entry.
void expect_same_params(const JudgeParams& a, const JudgeParams& b) {
// The semicolon is part of the macro, which lets the entries stand side by side without
// separators; #f puts the field's name into the failure message.
#define QX_SAME(f) EXPECT_EQ(a.f, b.f) << #f;
  QX_SAME(cols) QX_SAME(maxCrossMs) QX_SAME(cooldownMs) QX_SAME(crossThreshold)
  QX_SAME(leadMargin) QX_SAME(beforeCeiling) QX_SAME(afterCeiling) QX_SAME(exitMargin)
  QX_SAME(crossOffsetMs) QX_SAME(eventPeak) QX_SAME(confirmFrames) QX_SAME(confirmContinuous)
  QX_SAME(confirmWindowMs) QX_SAME(sequenceMode) QX_SAME(sequenceCoexist) QX_SAME(sequenceWindowMs)
  QX_SAME(seqBeforeFrames) QX_SAME(seqBeforeThreshold) QX_SAME(seqCrossFrames) QX_SAME(seqCrossThreshold)
  QX_SAME(seqCloseMs) QX_SAME(seqPeakDrop) QX_SAME(temporalFallback) QX_SAME(temporalWindowMs)
  QX_SAME(temporalSideLead) QX_SAME(coarsePrefilter) QX_SAME(competeMargin) QX_SAME(minCrossMs)
  QX_SAME(useLearned)
#undef QX_SAME
}

// The order of arguments matters: a is the expected list and b the one read, and only b is
// required to have no spread.
void expect_same_signatures(const std::vector<Signature>& a, const std::vector<Signature>& b) {
  // A fatal check leaves this helper at once, so the loop never indexes past the end of a shorter
  // list. It does not stop the calling test.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].cols, b[i].cols);
    EXPECT_EQ(a[i].rows, b[i].rows);
    EXPECT_EQ(a[i].gray, b[i].gray);
    EXPECT_FALSE(b[i].spread.has_value());
  }
}

// Two lanes, two gates: one with a discriminator without region, one with.
JudgeJob sample_job(uint32_t version = 2) {
  // Texts include non-ASCII characters, quotes and a line break, which a package holds as plain
  // UTF-8 bytes behind a length, without escaping.
  JudgeJob job;
  job.version = version;
  job.video = {1920, 1080, 59.94, 12.5, "D:/录像/lane1.mp4"};
  job.roi = {0.125, 0, 0.75, 1};
  job.altRoi = Roi{0, 0.1, 1, 0.8};
  job.viewports = {{1, {0, 0, 960, 540}}, {2, {960, 0, 960, 540}}};
  job.frameTimes = {0, 16.683, 33.367};
  JobGate a;
  a.lane = 1;
  a.viewport = 0;
  a.id = "g-start";
  a.label = "起点门";
  a.kind = "start";
  a.params = distinct_params();
  a.templates.before = {grid(16, 9, 1), grid(4, 3, 2)};
  a.templates.cross = {grid(16, 9, 3)};
  // An empty list is part of the sample: it is written as a count of 0 and must not disturb what
  // follows.
  a.templates.after = {};
  Discriminator d;
  d.cols = 4;
  d.rows = 3;
  d.weights = std::vector<double>(12, 0.25);
  d.threshold = 0.4;
  d.auc = 0.93;
  d.positives = 30;
  d.negatives = 300;
  a.discriminator = d;
  // The second gate starts as a copy, so it shares the first one's templates and most parameters;
  // only what is set below tells the two apart.
  JobGate b = a;
  b.lane = 2;
  b.viewport = 1;
  b.id = "g-mid";
  b.label = "中\"门\"\n";
  b.kind = "middle";
  b.params.cols = 32;
  b.templates.after = {grid(8, 6, 4)};
  // Set after the first gate has taken its copy of d, so that gate keeps a discriminator without a
  // region while this one gets a region.
  d.roi = Roi{0.25, 0.25, 0.5, 0.5};
  b.discriminator = d;
  job.gates = {a, b};
  // Version 1 jobs are expected back without discriminators, so the sample must not hold any or
  // the comparison would fail.
  if (version < 2)
    for (JobGate& g : job.gates) g.discriminator.reset();
  return job;
}

// Rectangles are compared by one or two of their numbers. A reader that took too many or too few
// bytes there would still be noticed, since all later fields would shift.
void expect_same_job(const JudgeJob& want, const JudgeJob& got) {
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.video.width, want.video.width);
  EXPECT_EQ(got.video.fps, want.video.fps);
  EXPECT_EQ(got.video.duration, want.video.duration);
  EXPECT_EQ(got.video.path, want.video.path);
  EXPECT_EQ(got.roi.x, want.roi.x);
  EXPECT_EQ(got.roi.w, want.roi.w);
  ASSERT_EQ(got.altRoi.has_value(), want.altRoi.has_value());
  if (want.altRoi) {
    EXPECT_EQ(got.altRoi->h, want.altRoi->h);
  }
  ASSERT_EQ(got.viewports.size(), want.viewports.size());
  for (size_t i = 0; i < want.viewports.size(); ++i) {
    EXPECT_EQ(got.viewports[i].lane, want.viewports[i].lane);
    EXPECT_EQ(got.viewports[i].rect.x, want.viewports[i].rect.x);
  }
  EXPECT_EQ(got.frameTimes, want.frameTimes);
  ASSERT_EQ(got.gates.size(), want.gates.size());
  for (size_t i = 0; i < want.gates.size(); ++i) {
    const JobGate& w = want.gates[i];
    const JobGate& g = got.gates[i];
    // Adds the gate's index to failures raised inside the nested helpers, whose own line numbers
    // would not tell which gate was meant.
    SCOPED_TRACE("gate " + std::to_string(i));
    EXPECT_EQ(g.lane, w.lane);
    EXPECT_EQ(g.viewport, w.viewport);
    EXPECT_EQ(g.id, w.id);
    EXPECT_EQ(g.label, w.label);
    EXPECT_EQ(g.kind, w.kind);
    expect_same_params(w.params, g.params);
    expect_same_signatures(w.templates.before, g.templates.before);
    expect_same_signatures(w.templates.cross, g.templates.cross);
    expect_same_signatures(w.templates.after, g.templates.after);
    ASSERT_EQ(g.discriminator.has_value(), w.discriminator.has_value());
    // Presence was just found equal, so an empty expected value means both are empty and there is
    // nothing to dereference.
    if (!w.discriminator) continue;
    EXPECT_EQ(g.discriminator->cols, w.discriminator->cols);
    EXPECT_EQ(g.discriminator->rows, w.discriminator->rows);
    EXPECT_EQ(g.discriminator->weights, w.discriminator->weights);
    EXPECT_EQ(g.discriminator->threshold, w.discriminator->threshold);
    EXPECT_EQ(g.discriminator->auc, w.discriminator->auc);
    EXPECT_EQ(g.discriminator->positives, w.discriminator->positives);
    EXPECT_EQ(g.discriminator->negatives, w.discriminator->negatives);
    ASSERT_EQ(g.discriminator->roi.has_value(), w.discriminator->roi.has_value());
    if (w.discriminator->roi) {
      EXPECT_EQ(g.discriminator->roi->x, w.discriminator->roi->x);
    }
  }
}

JobRead read(const std::vector<uint8_t>& b) { return read_job(b); }

// The fixed part of a hand-written package up to and including the gate count.
JobBytes header(uint32_t version, uint32_t gates, uint32_t viewports = 1) {
  // The version is only written as a number; the layout stays the same for each value, which is
  // how unreadable versions 0 and 3 are produced. Likewise the gate count is a bare claim: callers
  // append the records themselves, or leave them out on purpose to get a truncated package.
  JobBytes w;
  w.raw({'Q', 'X', 'J', 'B'}).u32(version).f64(0).f64(0).f64(0).f64(0).str("");
  // The alternate region's rectangle follows its flag even when the flag is 0, so the record has a
  // fixed length.
  w.rect({0, 0, 1, 1}).u32(0).rect({0, 0, 0, 0});
  w.u32(viewports);
  for (uint32_t i = 0; i < viewports; ++i) w.u32(i + 1).rect({0, 0, 64, 36});
  // No frame times, then the gate count. With one viewport the header comes to 160 bytes: 116 up
  // to and including the viewport count, 36 for the viewport, and 4 for each of these two counts.
  w.u32(0).u32(gates);
  return w;
}

// A gate record's head (lane, viewport index, texts) and default parameters.
JobBytes& gate_head(JobBytes& w, uint32_t viewport = 0, const std::string& id = "g") {
  // Returns the same writer for chaining. For a complete version 2 gate the caller still has to
  // add three template counts (before, cross, after) and the discriminator flag, hence the
  // frequent four zeros.
  w.u32(1).u32(viewport).str(id).str("门").str("start");
  testing::write_params(w, testing::plain_params());
  return w;
}

TEST(JobReader, ReadsBackEveryFieldOfBothVersions) {
  for (uint32_t version : {2u, 1u}) {
    SCOPED_TRACE("version " + std::to_string(version));
    JudgeJob want = sample_job(version);
    JobRead r = read(write_job(want));
    ASSERT_TRUE(r.ok()) << r.error;
    expect_same_job(want, *r.job);
  }
}

// The parameter block laid out field by field from the format's table, values
// 1 to 29 in order: independent of the test writer's own field order.
TEST(JobReader, ParametersSitInTheirTableOrder) {
  const char kinds[] = "uffffffffuuufuufufufffuffuffu";  // u = u32, f = f64
  // sizeof counts the closing NUL, so 1 is taken off to get the 29 parameters.
  static_assert(sizeof kinds - 1 == 29);
  JobBytes w = header(2, 1);
  w.u32(1).u32(0).str("g").str("l").str("start");
  // Each parameter's value is its position counted from 1, written in the width the table gives.
  // The third one is an f64 holding 3, so cooldownMs must read 3; a wrong width earlier on would
  // garble the ones after it.
  for (int i = 0; i < 29; ++i) kinds[i] == 'u' ? w.u32(uint32_t(i + 1)) : w.f64(i + 1);
  w.u32(0).u32(0).u32(0).u32(0);
  JobRead r = read(w.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  const JudgeParams& p = r.job->gates[0].params;
  EXPECT_EQ(p.cols, 1u);
  const double numbers[] = {p.maxCrossMs,        p.cooldownMs,        p.crossThreshold, p.leadMargin,
                            p.beforeCeiling,     p.afterCeiling,      p.exitMargin,     p.crossOffsetMs,
                            p.confirmWindowMs,   p.sequenceWindowMs,  p.seqBeforeThreshold,
                            p.seqCrossThreshold, p.seqCloseMs,        p.seqPeakDrop,    p.temporalWindowMs,
                            p.temporalSideLead,  p.competeMargin,     p.minCrossMs};
  // The gaps are the positions of u32 fields: 10 to 12, 14, 15, 17, 19, 23, 26 and 29, along with
  // cols at 1. Those are checked separately.
  const double want[] = {2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 18, 20, 21, 22, 24, 25, 27, 28};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(numbers[i], want[i]) << "number " << i;
  EXPECT_EQ(p.confirmFrames, 11u);
  EXPECT_EQ(p.seqBeforeFrames, 17u);
  EXPECT_EQ(p.seqCrossFrames, 19u);
  // Flags are on for any non-zero value; eventPeak only for exactly 1 (here 10).
  EXPECT_FALSE(p.eventPeak);
  EXPECT_TRUE(p.confirmContinuous && p.sequenceMode && p.sequenceCoexist && p.temporalFallback &&
              p.coarsePrefilter && p.useLearned);
}

TEST(JobReader, EventPeakIsTheCrossPeakOnlyForExactlyOne) {
  const struct {
    uint32_t raw;
    bool want;
  } cases[] = {{0, false}, {1, true}, {2, false}, {0xFFFFFFFF, false}};
  // eventPeak follows cols and the eight numbers up to crossOffsetMs.
  const size_t head = header(2, 1).bytes.size() + 8 + 4 + 1 + 4 + 3 + 4 + 5;
  for (const auto& c : cases) {
    JobBytes w = header(2, 1);
    gate_head(w).u32(0).u32(0).u32(0).u32(0);
    std::vector<uint8_t> b = w.bytes;
    // Patched in place because a bool parameter cannot express 2 or 0xFFFFFFFF. Skipping cols (4
    // bytes) and eight f64 (64 bytes) leads to byte 257; the value is stored lowest byte first.
    for (int i = 0; i < 4; ++i) b[head + 4 + 64 + i] = uint8_t(c.raw >> (8 * i));
    JobRead r = read(b);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.job->gates[0].params.eventPeak, c.want) << c.raw;
  }
}

TEST(JobReader, RegionsAreUsedOnlyWhenTheirFlagIsSet) {
  // Alternate roi: flag at byte 76 (after an empty path), rect after it.
  JobBytes w = header(2, 0);
  std::vector<uint8_t> b = w.bytes;
  // 76 is 4 for the magic, 4 for the version, 32 for four numbers, 4 for the empty path's length
  // and 32 for the main region. The value 2 shows that any non-zero flag counts, unlike eventPeak.
  b[76] = 2;
  JobRead r = read(b);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.job->altRoi.has_value());

  // A discriminator whose region flag is 0 still carries four numbers, and the
  // next gate starts right after them.
  JobBytes g = header(2, 2);
  gate_head(g, 0, "first").u32(0).u32(0).u32(0);
  // In order: flag, 2 × 2 grid, weight count 4, the four weights, threshold, AUC, positives and
  // negatives.
  g.u32(1).u32(2).u32(2).u32(4).f64(0.1).f64(0.2).f64(0.3).f64(0.4).f64(0.5).f64(0.9).u32(3).u32(4);
  // The nines belong to no region but must still be consumed; otherwise they would be taken for
  // the head of the gate named "second".
  g.u32(0).rect({9, 9, 9, 9});
  gate_head(g, 0, "second").u32(0).u32(0).u32(0).u32(0);
  r = read(g.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.job->gates.size(), 2u);
  ASSERT_TRUE(r.job->gates[0].discriminator.has_value());
  EXPECT_FALSE(r.job->gates[0].discriminator->roi.has_value());
  EXPECT_EQ(r.job->gates[0].discriminator->weights, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(r.job->gates[1].id, "second");
  EXPECT_FALSE(r.job->gates[1].discriminator.has_value());
}

TEST(JobReader, RefusesWithTheMessageOfTheFirstBadField) {
  auto with_id = [](const std::string& id) {
    JobBytes w = header(2, 1);
    // The gate is complete apart from its id, so the text is the only possible reason for a
    // refusal. The length prefix matches the bytes given, which keeps a cut character a UTF-8
    // error and not a truncation.
    gate_head(w, 0, id).u32(0).u32(0).u32(0).u32(0);
    return w.bytes;
  };
  auto with_template = [](uint32_t cols, uint32_t rows) {
    JobBytes w = header(2, 1);
    // One cross template with its grid size but no values. 65536 × 65536 is 2^32 and no longer
    // fits 32 bits, so the size itself is refused; 65536 × 65535 is 4294901760, which fits, so the
    // missing values are what gets reported.
    gate_head(w).u32(0).u32(1).u32(cols).u32(rows);
    return w.bytes;
  };
  JobBytes weights = header(2, 1);
  // Announces a 4 × 3 discriminator with 12 weights, of which the loop below supplies five.
  gate_head(weights).u32(0).u32(0).u32(0).u32(1).u32(4).u32(3).u32(12);
  for (int i = 0; i < 5; ++i) weights.f64(0.5);

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, kTruncated},
      {"three bytes of magic", {'Q', 'X', 'J'}, kTruncated},
      {"wrong magic", {'Q', 'X', 'J', 'C', 2, 0, 0, 0}, std::string(kJobBadMagic)},
      {"magic without version", {'Q', 'X', 'J', 'B', 2}, kTruncated},
      {"version 0", header(0, 0).bytes, "作业包版本 0 不在可读范围 1~2，请重新导出"},
      {"version 3", header(3, 0).bytes, "作业包版本 3 不在可读范围 1~2，请重新导出"},
      {"viewport index = count", [] {
         JobBytes w = header(2, 1, 2);
         // Two viewports make 0 and 1 the valid indices, so 2 is the first one out of range.
         gate_head(w, 2).u32(0).u32(0).u32(0).u32(0);
         return w.bytes;
       }(), std::string(kJobViewportOutOfRange)},
      {"no viewports at all", [] {
         JobBytes w = header(2, 1, 0);
         gate_head(w, 0).u32(0).u32(0).u32(0).u32(0);
         return w.bytes;
       }(), std::string(kJobViewportOutOfRange)},
      {"grid of 2^32 cells", with_template(65536, 65536), std::string(kJobSignatureOverflow)},
      {"grid of 2^32 - 65536 cells, values missing", with_template(65536, 65535), kTruncated},
      {"overlong NUL", with_id("\xC0\x80"), std::string(kJobBadUtf8)},
      {"lone continuation byte", with_id("a\x80"), std::string(kJobBadUtf8)},
      {"surrogate", with_id("\xED\xA0\x80"), std::string(kJobBadUtf8)},
      {"above U+10FFFF", with_id("\xF4\x90\x80\x80"), std::string(kJobBadUtf8)},
      {"sequence cut by the string's end", with_id("\xE9\x97"), std::string(kJobBadUtf8)},
      {"string longer than the package", [] {
         JobBytes w = header(2, 1);
         // The id claims 1000 bytes and only three follow; the claimed length has to be checked
         // against what is left before the text is used.
         w.u32(1).u32(0).u32(1000).raw({'a', 'b', 'c'});
         return w.bytes;
       }(), kTruncated},
      {"weight list cut in the middle", weights.bytes, kTruncated},
      {"viewport count 2^32 - 1", [] {
         // Spelled out instead of using header(), which would write as many viewport records as it
         // announces.
         JobBytes w;
         w.raw({'Q', 'X', 'J', 'B'}).u32(2).f64(0).f64(0).f64(0).f64(0).str("");
         w.rect({0, 0, 1, 1}).u32(0).rect({0, 0, 0, 0}).u32(0xFFFFFFFF);
         return w.bytes;
       }(), kTruncated},
      {"gate count 2^32 - 1", header(2, 0xFFFFFFFF).bytes, kTruncated},
      {"template count 2^32 - 1", [] {
         JobBytes w = header(2, 1);
         gate_head(w).u32(0xFFFFFFFF);
         return w.bytes;
       }(), kTruncated},
  };
  for (const auto& c : cases) {
    JobRead r = read(c.bytes);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(JobReader, AcceptsFourByteCharactersAndIgnoresTrailingBytes) {
  JudgeJob job = sample_job();
  job.gates[0].label = "门🚁";
  std::vector<uint8_t> b = write_job(job);
  // The added bytes begin like another package and end in bytes that are not valid UTF-8; neither
  // may matter once the last gate has been read.
  b.insert(b.end(), {'Q', 'X', 'J', 'B', 0xFF, 0xFF});
  JobRead r = read(b);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.job->gates[0].label, "门🚁");
}

TEST(JobReader, EveryPrefixIsTruncated) {
  for (uint32_t version : {2u, 1u}) {
    const std::vector<uint8_t> whole = write_job(sample_job(version));
    // Cuts also fall inside multi-byte characters, counts and numbers. Each must be reported as
    // truncation, so a text's length is to be checked before its UTF-8. Fatal checks stop at the
    // first bad prefix instead of reporting thousands.
    for (size_t n = 0; n < whole.size(); ++n) {
      JobRead r = read_job(std::span<const uint8_t>(whole.data(), n));
      ASSERT_FALSE(r.ok()) << "version " << version << ", " << n << " of " << whole.size() << " bytes";
      ASSERT_EQ(r.error, kTruncated) << "version " << version << ", " << n << " of " << whole.size() << " bytes";
    }
  }
}

TEST(JobConfig, GatesTakeTheirViewportRectangleAndOwnLane) {
  JudgeJob job = sample_job();
  job.gates[1].viewport = 0;  // lane 2 judged on viewport 0, which is listed for lane 1
  std::optional<JudgeConfig> c = job_config(job);
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->gates.size(), 2u);
  EXPECT_EQ(c->gates[1].lane, 2u);
  EXPECT_EQ(c->gates[1].viewport.x, 0);
  EXPECT_EQ(c->gates[1].viewport.w, 960);
  EXPECT_EQ(c->gates[0].label, "起点门");
  EXPECT_EQ(c->roi.x, 0.125);
  ASSERT_TRUE(c->altRoi.has_value());

  // The index equals the number of viewports. job_config has to refuse this itself, as a job can
  // be built or changed in memory without passing through read_job.
  job.gates[1].viewport = 2;
  EXPECT_FALSE(job_config(job).has_value());
  // Also removes the gate with the bad index, so this second refusal is due to the empty gate list
  // alone.
  job.gates.clear();
  EXPECT_FALSE(job_config(job).has_value());
}

TEST(JsonText, NumbersAreShortestRoundTripWithoutExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no form for NaN or infinity, so they become null, while negative zero keeps its sign.
  // 0.1 + 0.2 needs all 17 digits, because 0.3 would read back as a different double.
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {1500, "1500"},
      {1500.5, "1500.5"},
      {1, "1"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {-0.0, "-0"},
      {1e-7, "0.0000001"},
      {-1, "-1"},
      // Of equally short texts the exact value wins: 1.2345678901234568e20 is
      // the integer below, digit for digit.
      {123456789012345680000.0, "123456789012345683968"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_number(out, c.v);
    EXPECT_EQ(out, c.text) << c.text;
  }
  // The extremes still read back exactly.
  for (double v : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                   -std::numeric_limits<double>::min()}) {
    std::string out;
    // Without an exponent these texts are long: the largest double takes 309 digits, and the
    // smallest needs more than 320 decimal places. Code that fills a fixed buffer must allow for
    // that.
    append_json_number(out, v);
    EXPECT_EQ(out.find_first_of("eE"), std::string::npos) << out;
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
  }
}

TEST(JsonText, SessionInfoDescribesTheGatesAsPackaged) {
  JudgeConfig c;
  c.roi = {0.125, 0, 0.75, 1};
  c.altRoi = Roi{0, 0.1, 1, 0.8};
  Discriminator usable{4, 3, std::vector<double>(12, 0.1), 0.5, 0.9, 1, 1, std::nullopt};
  Discriminator short_one = usable;
  // A weight list that does not match the grid makes the discriminator unusable, so learnedReady
  // has to be false even though one is present and useLearned is on.
  short_one.weights.pop_back();  // 11 weights for a 4 × 3 grid
  struct GateCase {
    bool use_learned;
    std::optional<Discriminator> d;
  } gates[] = {{true, usable}, {true, short_one}, {false, usable}, {true, std::nullopt}};
  for (const GateCase& g : gates) {
    GateConfig gc;
    // Taken before the push, so ids run from g0 to g3 while lanes run from 1 to 4.
    gc.id = "g" + std::to_string(c.gates.size());
    gc.label = "门\"A\"\n";
    gc.kind = "finish";
    gc.lane = uint32_t(c.gates.size() + 1);
    gc.viewport = {0.1 + 0.2, 0, 960, 540.5};
    gc.params.useLearned = g.use_learned;
    gc.discriminator = g.d;
    // Two identical before templates: pruning would keep one of them.
    gc.templates.cross = {grid(16, 9, 1)};
    gc.templates.before = {grid(16, 9, 1), grid(16, 9, 1)};
    c.gates.push_back(gc);
  }
  // Builds the expected text of one gate. Inside the raw string the backslashes are literal, so
  // the label's real quotes and line break must appear as JSON escapes. The count of 3 is one
  // cross plus two before templates.
  auto gate = [](int i, const char* learned) {
    return std::string("{\"index\":") + std::to_string(i) + ",\"lane\":" + std::to_string(i + 1) + ",\"id\":\"g" +
           std::to_string(i) +
           R"(","label":"门\"A\"\n","kind":"finish","viewport":{"x":0.30000000000000004,"y":0,"w":960,"h":540.5},)" +
           learned + ",\"templates\":3}";
  };
  const std::string want = R"({"roi":[0.125,0,0.75,1],"altRoi":[0,0.1,1,0.8],"gates":[)" +
                           gate(0, R"("useLearned":true,"learnedReady":true)") + "," +
                           gate(1, R"("useLearned":true,"learnedReady":false)") + "," +
                           gate(2, R"("useLearned":false,"learnedReady":false)") + "," +
                           gate(3, R"("useLearned":true,"learnedReady":false)") + "]}";
  EXPECT_EQ(session_info_text(c), want);
  // Confirms that a session made from the same configuration does drop the duplicate, which proves
  // that the 3 above counts the templates prior to pruning.
  EXPECT_EQ(new_session(c).gates[0].templates.before.size(), 1u);

  c.altRoi.reset();
  c.gates.resize(1);
  // The first 40 characters reach just past the null and the comma into the next key, enough to
  // show how a missing alternate region is written.
  EXPECT_EQ(session_info_text(c).substr(0, 40), R"({"roi":[0.125,0,0.75,1],"altRoi":null,"g)");
}

TEST(JsonText, FrameResultListsEveryGateFrameAndThisFramesPasses) {
  // Entries and passes are filled in by hand, so the text is tested apart from any judging. The
  // first entry sets most fields; the second leaves most at their defaults to show how those are
  // written.
  JudgeSession s;
  FrameEntry a;
  a.gate = 0;
  a.lane = 2;
  a.frame.before = 0.25;
  a.frame.cross = 0.875;
  a.frame.after = -1;
  // A lead that is not a number must come out as null, or the whole text would stop being valid
  // JSON.
  a.frame.lead = std::nan("");
  a.frame.elapsed = 1500.5;
  a.frame.cooldownMs = 0;
  a.frame.phase = GateState::approaching;
  a.frame.ok = true;
  a.frame.seq = true;
  a.frame.templates = 7;
  a.frame.ceilingBlock = CeilingBlock::after;
  a.frame.mismatch = true;
  a.frame.templateCols = 16;
  a.frame.templateRows = 9;
  a.frame.cols = 32;
  a.frame.rows = 18;
  a.frame.sequenceWindow = SequenceWindowReport{true, 3, 1, 3, 2, 66.5, 0.7, 0};
  FrameEntry b;
  b.gate = 1;
  b.lane = 1;
  b.frame.phase = GateState::cooldown;
  b.frame.noSignal = true;
  b.frame.temporal = true;
  // Large enough that many number formatters would switch to an exponent; the expected text has
  // all 22 digits.
  b.frame.cooldownMs = 1e21;
  s.entries = {a, b};
  GatePass p;
  p.seq = 4;
  p.lane = 1;
  // The tab has to be written as \t, since JSON does not allow raw control characters in strings.
  p.gateId = "g\t1";
  p.gateLabel = "终点";
  p.gateKind = "finish";
  p.at = 1500;
  p.detectedAt = 1533.25;
  p.confidence = 1;
  p.r2 = 0;
  p.samples = 15;
  p.before = 0.1;
  p.cross = 0.9;
  p.after = -0.0;
  p.via = PassVia::temporal;
  s.passes = {p};

  const std::string want =
      R"({"frames":[{"gate":0,"lane":2,"before":0.25,"cross":0.875,"after":-1,"lead":null,"elapsed":1500.5,)"
      R"("cooldownMs":0,"phase":"approaching","ok":true,"seq":true,"temporal":false,"noSignal":false,)"
      R"("templates":7,"ceilingBlock":"after","shape":{"mismatch":true,"templateCols":16,"templateRows":9,)"
      R"("cols":32,"rows":18},"sequenceWindow":{"open":true,"beforeHits":3,"crossHits":1,"needBefore":3,)"
      R"("needCross":2,"elapsedMs":66.5,"peakCross":0.7,"peakBefore":0}},)"
      R"({"gate":1,"lane":1,"before":-1,"cross":-1,"after":-1,"lead":0,"elapsed":0,"cooldownMs":)"
      R"(1000000000000000000000,"phase":"cooldown","ok":false,"seq":false,"temporal":true,"noSignal":true,)"
      R"("templates":0,"ceilingBlock":null,"shape":{"mismatch":false,"templateCols":0,"templateRows":0,)"
      R"("cols":0,"rows":0},"sequenceWindow":null}],)"
      R"("events":[{"seq":4,"lane":1,"gateId":"g\t1","gateLabel":"终点","gateKind":"finish","at":1500,)"
      R"("detectedAt":1533.25,"confidence":1,"r2":0,"samples":15,"before":0.1,"cross":0.9,"after":-0,)"
      R"("via":"temporal"}]})";
  EXPECT_EQ(frame_result_text(s), want);

  s.entries.clear();
  s.passes.clear();
  // With nothing to report both lists are still present and empty, so a consumer can loop over
  // them without checking for the keys.
  EXPECT_EQ(frame_result_text(s), R"({"frames":[],"events":[]})");
}

// The fuzzer's seeds are packages of the current layout.
TEST(JobReader, FuzzSeedsRead) {
#if defined(QX_JOB_SEEDS)
  const struct {
    const char* file;
    uint32_t version;
    size_t gates;
  } seeds[] = {{"one_gate.qxjb", 2, 1}, {"two_lanes_learned.qxjb", 2, 2}, {"version1.qxjb", 1, 2},
               {"no_gates.qxjb", 2, 0}};
  for (const auto& s : seeds) {
    // Binary mode keeps line-end translation from altering package bytes on platforms that do it.
    // A file that cannot be opened yields no bytes, which the reader refuses as truncated, and the
    // message then names the file.
    std::ifstream in(std::string(QX_JOB_SEEDS) + "/" + s.file, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    JobRead r = read(b);
    ASSERT_TRUE(r.ok()) << s.file << ": " << r.error;
    EXPECT_EQ(r.job->version, s.version) << s.file;
    EXPECT_EQ(r.job->gates.size(), s.gates) << s.file;
  }
#else
  // Builds that do not define the seed folder report the test as skipped, not as passed.
  GTEST_SKIP() << "seed folder unknown";
#endif
}

}  // namespace
}  // namespace qx
