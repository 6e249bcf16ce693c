// The export layer driven natively through addresses, as the page drives the
// module. Every test frees the sessions it opens, so handles start at 1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/session_table.h"
#include "core/tests/helpers.h"
#include "core/tests/job_fixtures.h"
#include "core/tests/job_writer.h"

namespace qx {
namespace {

using api::Addr;
using testing::Block;
using testing::frame_pixels;
using testing::view;


// Sessions opened by one test, freed at its end.
class Sessions {
 public:
  // Leaves the session table empty for the next test, which counts on low handles being free
  // again.
  ~Sessions() {
    for (uint32_t h : handles_) api::session_free(h);
  }
  uint32_t open(const std::vector<uint8_t>& package) {
    // The block is released when open returns, so a session that works afterwards holds no pointer
    // into the package bytes.
    Block b(package);
    uint32_t h = api::session_new(b.addr(), b.size());
    if (h) handles_.push_back(h);
    return h;
  }

 private:
  std::vector<uint32_t> handles_;
};

// Copies by length and takes address 0 as no text, so a result kept from one push can be compared
// after the next one.
std::string text(Addr a, uint32_t n) { return a ? std::string(reinterpret_cast<const char*>(a), n) : std::string(); }
std::string result(uint32_t h) { return text(api::session_result(h), api::session_result_len(h)); }
std::string info(uint32_t h) { return text(api::session_info(h), api::session_info_len(h)); }

// A smooth ramp: a usable picture (signal, not noise) at any size.
std::vector<uint8_t> ramp(uint32_t w, uint32_t h) {
  // The integer steps stay within a byte: at 64 × 36 the last pixel is 63 · 160 / 64 + 35 · 90 /
  // 36 = 157 + 87 = 244.
  return frame_pixels(w, h, [w, h](uint32_t x, uint32_t y) { return (x * 160 / w) + (y * 90 / h); });
}

uint32_t push(uint32_t handle, const Block& px, uint32_t w, uint32_t h, double t) {
  return api::session_push(handle, px.addr(), px.size(), w, h, t);
}

// The lowest free slot is taken first: once 1 is freed the next session gets 1 again, and the one
// after it gets 3, since 2 is still in use. A caller must therefore forget a handle after freeing
// it, as it can soon name another session.
TEST(ExportLayer, HandlesCountFromOneAndFreedSlotsAreReused) {
  const auto pic = ramp(64, 36);
  const std::vector<uint8_t> job = testing::write_job(testing::one_gate_job(view(pic, 64, 36)));
  Block b(job);
  uint32_t h1 = api::session_new(b.addr(), b.size());
  uint32_t h2 = api::session_new(b.addr(), b.size());
  EXPECT_EQ(h1, 1u);
  EXPECT_EQ(h2, 2u);
  api::session_free(h1);
  EXPECT_EQ(api::session_gate_count(h1), 0u);
  EXPECT_EQ(api::session_gate_count(h2), 1u);
  uint32_t h3 = api::session_new(b.addr(), b.size());
  uint32_t h4 = api::session_new(b.addr(), b.size());
  EXPECT_EQ(h3, 1u);
  EXPECT_EQ(h4, 3u);
  for (uint32_t h : {h2, h3, h4}) api::session_free(h);
  // Freeing twice, handle 0 or a handle never given out is ignored.
  for (uint32_t h : {h2, 0u, 999u}) api::session_free(h);
}

TEST(ExportLayer, RefusedPackagesGiveNoSession) {
  const auto pic = ramp(64, 36);
  const JudgeJob good = testing::one_gate_job(view(pic, 64, 36));
  JudgeJob no_gates = good;
  no_gates.gates.clear();
  JudgeJob bad_viewport = good;
  // The job has one viewport, so index 1 is the first outside the list.
  bad_viewport.gates[0].viewport = 1;
  std::vector<uint8_t> truncated = testing::write_job(good);
  truncated.pop_back();
  std::vector<uint8_t> version3 = testing::write_job(good);
  // Byte 4 is the low byte of the version, right after the four magic bytes.
  version3[4] = 3;

  Sessions sessions;
  for (const auto& package : {testing::write_job(no_gates), testing::write_job(bad_viewport), truncated, version3,
                              std::vector<uint8_t>{'Q', 'X', 'J', 'B'}})
    EXPECT_EQ(sessions.open(package), 0u);
  Block b(testing::write_job(good));
  EXPECT_EQ(api::session_new(0, b.size()), 0u);
  EXPECT_EQ(api::session_new(b.addr(), 0), 0u);

  const uint32_t h = sessions.open(testing::write_job(good));
  // Handle 1 shows that the refusals above used up no slot.
  ASSERT_EQ(h, 1u);
  EXPECT_EQ(api::session_gate_count(h), 1u);
  EXPECT_EQ(info(h), R"({"roi":[0,0,1,1],"altRoi":null,"gates":[{"index":0,"lane":1,"id":"g1","label":"起点",)"
                     R"("kind":"start","viewport":{"x":0,"y":0,"w":64,"h":36},"useLearned":false,)"
                     R"("learnedReady":false,"templates":1}]})");
  // No push yet: an empty result.
  EXPECT_NE(api::session_result(h), 0u);
  // A non-zero address with length 0 marks an open session without a result, whereas a freed
  // handle answers address 0.
  EXPECT_EQ(api::session_result_len(h), 0u);
}

TEST(ExportLayer, RefusedPushesKeepThePreviousResult) {
  const auto pic = ramp(64, 36);
  Sessions sessions;
  const uint32_t h = sessions.open(testing::write_job(testing::one_gate_job(view(pic, 64, 36))));
  ASSERT_NE(h, 0u);
  Block px(pic);
  const uint32_t len = push(h, px, 64, 36, 1500.5);
  ASSERT_GT(len, 0u);
  const std::string before = result(h);
  EXPECT_EQ(before.size(), len);
  EXPECT_NE(before.find(R"("phase":"approaching")"), std::string::npos) << before;

  // Each row departs from a good push in one respect. 32768 × 32768 pixels need 2^32 bytes, one
  // more than the largest length a u32 can claim. That byte count and the area 65536 × 65536 both
  // wrap to 0 in 32 bits, so a check done in 32 bits would accept the call and read far past the
  // block.
  const struct {
    const char* name;
    uint32_t handle;
    Addr pixels;
    uint32_t length, w, h;
  } cases[] = {
      {"pixel address 0", h, 0, px.size(), 64, 36},
      {"width 0", h, px.addr(), px.size(), 0, 36},
      {"height 0", h, px.addr(), px.size(), 64, 0},
      {"one byte short", h, px.addr(), px.size() - 1, 64, 36},
      {"area of 2^30", h, px.addr(), 0xFFFFFFFF, 32768, 32768},
      {"area whose 32-bit product wraps to 0", h, px.addr(), 0xFFFFFFFF, 65536, 65536},
      {"handle 0", 0, px.addr(), px.size(), 64, 36},
      {"handle never given out", h + 7, px.addr(), px.size(), 64, 36},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::session_push(c.handle, c.pixels, c.length, c.w, c.h, 2000), 0u) << c.name;
    EXPECT_EQ(result(h), before) << c.name;
  }
  EXPECT_NE(before.find(R"("elapsed":0,)"), std::string::npos) << before;
}

// The first push starts the approach at 0 and the second, at 1200 = maxCrossMs, ends it, which
// puts the gate in cooldown until 2000.
TEST(ExportLayer, ResetEmptiesTheResultAndPassNumbersContinue) {
  const auto pic = ramp(64, 36);
  Sessions sessions;
  const uint32_t h = sessions.open(testing::write_job(testing::one_gate_job(view(pic, 64, 36))));
  ASSERT_NE(h, 0u);
  const std::string info_text = info(h);
  Block px(pic);
  ASSERT_GT(push(h, px, 64, 36, 0), 0u);
  ASSERT_GT(push(h, px, 64, 36, 1200), 0u);
  // The template is the picture itself: cross is 1 up to rounding.
  const std::string first = result(h);
  EXPECT_NE(first.find(R"("events":[{"seq":1,"lane":1,"gateId":"g1","gateLabel":"起点","gateKind":"start",)"
                       R"("at":0,"detectedAt":1200,"confidence":0.99)"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find(R"("after":-1,"via":"instant"}]})"), std::string::npos) << first;

  EXPECT_EQ(api::session_reset(h), 1u);
  EXPECT_EQ(api::session_result_len(h), 0u);
  EXPECT_EQ(info(h), info_text);
  // Straight after the reset the gate is idle again, not in cooldown.
  ASSERT_GT(push(h, px, 64, 36, 1300), 0u);
  // 1300 is still inside that cooldown, so an approach here can come only from the reset.
  EXPECT_NE(result(h).find(R"("phase":"approaching")"), std::string::npos) << result(h);
  ASSERT_GT(push(h, px, 64, 36, 2500), 0u);
  // The approach from 1300 ends at 2500 with pass number 2: a reset clears the gate's state but
  // keeps the count, so the session does not give a number twice.
  EXPECT_NE(result(h).find(R"("events":[{"seq":2,)"), std::string::npos) << result(h);

  EXPECT_EQ(api::session_reset(0), 0u);
  EXPECT_EQ(api::session_reset(h + 1), 0u);
}

// Opened without the Sessions helper because the test frees the handle itself, after a push so
// that there is a result to lose.
TEST(ExportLayer, FreedHandleAnswersZeroEverywhere) {
  const auto pic = ramp(64, 36);
  Block job(testing::write_job(testing::one_gate_job(view(pic, 64, 36))));
  const uint32_t h = api::session_new(job.addr(), job.size());
  ASSERT_NE(h, 0u);
  Block px(pic);
  ASSERT_GT(push(h, px, 64, 36, 0), 0u);
  api::session_free(h);
  EXPECT_EQ(push(h, px, 64, 36, 33), 0u);
  EXPECT_EQ(api::session_result(h), 0u);
  EXPECT_EQ(api::session_result_len(h), 0u);
  EXPECT_EQ(api::session_info(h), 0u);
  EXPECT_EQ(api::session_info_len(h), 0u);
  EXPECT_EQ(api::session_gate_count(h), 0u);
  EXPECT_EQ(api::session_reset(h), 0u);
}

TEST(ExportLayer, FramesOfAnySizeFollowEachOther) {
  const auto small = ramp(64, 36);
  Sessions sessions;
  const uint32_t h = sessions.open(testing::write_job(testing::one_gate_job(view(small, 64, 36))));
  ASSERT_NE(h, 0u);
  Block a(small);
  ASSERT_GT(push(h, a, 64, 36, 0), 0u);
  // A 4K frame: the gate keeps its 64 × 36 viewport, so it reads the corner.
  Block big(ramp(3840, 2160));
  ASSERT_GT(push(h, big, 3840, 2160, 33), 0u);
  // 16 columns over a 64 × 36 viewport give 16 · 36 / 64 = 9 rows, whatever the frame measures.
  EXPECT_NE(result(h).find(R"("cols":16,"rows":9)"), std::string::npos) << result(h);
  ASSERT_GT(push(h, a, 64, 36, 66), 0u);
}

TEST(ExportLayer, ExtractSignatureWritesOnlyWhenTheOutputFits) {
  const auto pic = ramp(64, 36);
  Block px(pic);
  const Signature want = extract_signature(view(pic, 64, 36), {0, 0, 64, 36}, 32);
  ASSERT_EQ(want.gray.size(), 32u * 18);
  const uint32_t n = uint32_t(want.gray.size());
  // Room for one value more than the 32 × 18 = 576 expected; the spare one at the end shows a
  // write past the signature.
  Block out((n + 1) * 8);
  auto out_values = [&] {
    std::vector<double> v(n + 1);
    std::memcpy(v.data(), api::bytes_at(out.addr()), v.size() * 8);
    return v;
  };
  std::memset(api::bytes_at(out.addr()), 0xAB, out.size());
  const std::vector<double> untouched = out_values();

  const struct {
    const char* name;
    Addr pixels;
    uint32_t length, w, h;
    Addr out;
    uint32_t capacity;
  } refused[] = {
      {"capacity one short", px.addr(), px.size(), 64, 36, out.addr(), n - 1},
      {"pixel address 0", 0, px.size(), 64, 36, out.addr(), n},
      {"output address 0", px.addr(), px.size(), 64, 36, 0, n},
      {"width 0", px.addr(), px.size(), 0, 36, out.addr(), n},
      {"height 0", px.addr(), px.size(), 64, 0, out.addr(), n},
      {"pixels one byte short", px.addr(), px.size() - 1, 64, 36, out.addr(), n},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(api::extract_signature(c.pixels, c.length, c.w, c.h, 0, 0, 64, 36, 32, c.out, c.capacity), 0u)
        << c.name;
    // Compared as bytes, so that even a partial write before the refusal would show.
    const std::vector<double> now = out_values();
    EXPECT_EQ(std::memcmp(now.data(), untouched.data(), now.size() * 8), 0) << c.name;
  }

  // A capacity of exactly n is enough, and the return value is the number of values written.
  ASSERT_EQ(api::extract_signature(px.addr(), px.size(), 64, 36, 0, 0, 64, 36, 32, out.addr(), n), n);
  std::vector<double> got = out_values();
  EXPECT_EQ(std::vector<double>(got.begin(), got.end() - 1), want.gray);
  EXPECT_EQ(std::memcmp(&got[n], &untouched[n], 8), 0);
}

TEST(ExportLayer, SignatureSimilarityReadsUnalignedFloats) {
  const std::vector<double> a = testing::grid(8, 6, 1).gray, b = testing::grid(8, 6, 2).gray;
  const uint32_t n = uint32_t(a.size());
  Block mem(n * 16 + 3);
  // Both arrays start one byte off the block's own alignment, so the doubles cannot be read as if
  // aligned. With n = 48 the second one ends at byte 1 + 768 = 769 of 771.
  const Addr pa = mem.addr() + 1, pb = mem.addr() + 1 + n * 8;
  std::memcpy(api::bytes_at(pa), a.data(), n * 8);
  std::memcpy(api::bytes_at(pb), b.data(), n * 8);
  EXPECT_EQ(api::signature_similarity(pa, pb, n), signature_similarity(a, b));
  EXPECT_EQ(api::signature_similarity(pa, pa, n), signature_similarity(a, a));
  // A missing array or a length of 0 gives similarity 0 instead of a read.
  EXPECT_EQ(api::signature_similarity(0, pb, n), 0);
  EXPECT_EQ(api::signature_similarity(pa, 0, n), 0);
  EXPECT_EQ(api::signature_similarity(pa, pb, 0), 0);
}

// The layer takes address 0 as missing, so an empty block needs an address of its own. The Block
// helper frees its address whatever the size, hence freeing with size 0 has to work; freeing
// address 0 does nothing.
TEST(ExportLayer, EmptyBlocksHaveAnAddress) {
  const Addr a = api::alloc_block(0);
  EXPECT_NE(a, 0u);
  api::free_block(a, 0);
  api::free_block(0, 16);
}

}  // namespace
}  // namespace qx
