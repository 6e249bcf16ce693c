#include "core/templates.h"

#include <gtest/gtest.h>

#include <random>

#include "core/tests/helpers.h"

namespace qx {
namespace {

using testing::grid;

Signature negated(Signature s) {
  for (double& v : s.gray) v = -v;
  return s;
}

TEST(TemplateScore, EmptyListAndExactCopy) {
  Signature s = grid(32, 18, 1);
  EXPECT_EQ(best_template_score(s, {}, false), -1);
  EXPECT_NEAR(best_template_score(s, {grid(32, 18, 2), s}, false), 1, 1e-12);
  PhaseScores p = score_phases(s, TemplateSet{{}, {s}, {}}, true);
  EXPECT_EQ(p.before, -1);
  EXPECT_NEAR(p.cross, 1, 1e-12);
  EXPECT_EQ(p.after, -1);
}

TEST(TemplateScore, CoarsePrefilterKeepsTheCopyAmongLargeLists) {
  Signature s = grid(32, 18, 5);
  for (size_t count : {16u, 17u, 40u}) {
    std::vector<Signature> list;
    for (size_t i = 0; i + 1 < count; ++i) list.push_back(grid(32, 18, 50 + uint32_t(i)));
    list.push_back(s);
    EXPECT_NEAR(best_template_score(s, list, true), 1, 1e-12) << count;
    EXPECT_EQ(best_template_score(s, list, true), best_template_score(s, list, false)) << count;
  }
}

TEST(TemplateScore, SmallTemplatesAreResampledToTheSignatureGrid) {
  Signature t = grid(4, 3, 9);
  Signature s = resample_signature(t, 32, 18);
  ASSERT_EQ(s.cols, 32u);
  ASSERT_EQ(s.rows, 18u);
  ASSERT_TRUE(s.std.has_value());
  // Shifted overlaps are not re-normalised, so a match can score slightly above 1.
  EXPECT_GE(best_template_score(s, {t}, false), 1 - 1e-12);
}

TEST(TemplateScore, TinyGridsScoreNoWorseThanZero) {
  // On a 4 × 3 grid every shifted overlap is too small, so the shifted scores of 0
  // take part in the maximum: a template whose plain and feature scores are all
  // negative still scores 0.
  std::mt19937 rng(7);
  int found = 0;
  for (int tries = 0; tries < 2000 && found < 5; ++tries) {
    Signature s = grid(4, 3, rng()), t = grid(4, 3, rng());
    double plain = signature_similarity(s.gray, t.gray);
    double tile = mean_product(tile_normalized(s), tile_normalized(t));
    double grad = mean_product(gradient_signature(s), gradient_signature(t));
    if (plain < 0 && tile < 0 && grad < 0) {
      EXPECT_EQ(best_template_score(s, {t}, false), 0);
      ++found;
    }
  }
  EXPECT_EQ(found, 5);
}

TEST(TemplateScore, RichFeaturesLiftAShiftedPicture) {
  // The same picture moved by one cell scores below 1 plainly but the one-cell
  // shift recovers a near-perfect match.
  Signature base = grid(33, 18, 11);
  std::vector<double> a, b;
  for (uint32_t r = 0; r < 18; ++r)
    for (uint32_t c = 0; c < 32; ++c) {
      a.push_back(base.gray[r * 33 + c]);
      b.push_back(base.gray[r * 33 + c + 1]);
    }
  Signature s = signature_from_gray(32, 18, a), t = signature_from_gray(32, 18, b);
  double plain = signature_similarity(s.gray, t.gray);
  double score = best_template_score(s, {t}, false);
  EXPECT_LT(plain, 0.5);
  EXPECT_GT(score, 0.9);
}

TEST(Resample, IdentityAndClamps) {
  Signature s = grid(32, 18, 3);
  EXPECT_EQ(resample_signature(s, 32, 18).gray, s.gray);
  Signature small = resample_signature(s, 2, 1);
  EXPECT_EQ(small.cols, 4u);
  EXPECT_EQ(small.rows, 3u);
  Signature big = resample_signature(s, 500, 500);
  EXPECT_EQ(big.cols, 96u);
  EXPECT_EQ(big.rows, 96u);
  // A template holding fewer values than its grid is read without overrunning.
  Signature short_t = s;
  short_t.gray.resize(100);
  EXPECT_EQ(resample_signature(short_t, 16, 9).gray.size(), 144u);
}

TEST(FeatureGrids, CoarseTileAndGradientShapes) {
  Signature s = grid(32, 18, 4);
  Signature c = coarse_signature(s);
  EXPECT_EQ(c.cols, 8u);
  EXPECT_EQ(c.rows, 5u);  // floor(18 × 8 / 32 + 0.5) = 5
  EXPECT_FALSE(c.std.has_value());
  Signature tiny = grid(8, 3, 4);
  EXPECT_EQ(coarse_signature(tiny).gray, tiny.gray);  // small grids are their own coarse form
  EXPECT_EQ(tile_normalized(s).size(), s.gray.size());
  // A flat grid has no gradient anywhere.
  std::vector<double> g = gradient_signature(signature_from_gray(8, 4, std::vector<double>(32, 0.3)));
  for (double v : g) EXPECT_EQ(v, 0);
  EXPECT_EQ(mean_product({1, 2, 3}, {2, 2}), 3);
  EXPECT_EQ(mean_product({}, {1}), 0);
}

TEST(Prune, KeepsFarTemplatesOrTheLeastSimilarOne) {
  Signature cross = grid(16, 9, 1);
  Signature near1 = cross, near2 = cross;
  near2.gray[0] += 0.2;  // still within 0.97
  near2 = signature_from_gray(16, 9, near2.gray);
  Signature far = grid(16, 9, 2);

  PruneResult all_near = prune_templates({near1, near2}, {cross});
  ASSERT_EQ(all_near.kept.size(), 1u);
  EXPECT_EQ(all_near.kept[0].gray, near2.gray);  // the lowest closeness
  EXPECT_EQ(all_near.removed, 1u);

  PruneResult tie = prune_templates({near1, near1}, {cross});
  ASSERT_EQ(tie.kept.size(), 1u);

  PruneResult mixed = prune_templates({near1, far, near2, negated(cross)}, {cross});
  ASSERT_EQ(mixed.kept.size(), 2u);
  EXPECT_EQ(mixed.kept[0].gray, far.gray);
  EXPECT_EQ(mixed.kept[1].gray, negated(cross).gray);

  EXPECT_TRUE(prune_templates({}, {cross}).kept.empty());
  // Another grid never counts as close.
  EXPECT_EQ(prune_templates({grid(8, 4, 1), grid(8, 4, 2)}, {cross}).kept.size(), 2u);
}

}  // namespace
}  // namespace qx
