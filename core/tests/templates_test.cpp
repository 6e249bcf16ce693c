#include "core/templates.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The score as written out step by step, one similarity at a time: the packed
// scoring must give exactly this number, not merely a close one.
double reference_score(const Signature& s, const std::vector<Signature>& list) {
  if (list.empty()) return -1;
  std::vector<Signature> r;
  for (const Signature& t : list) r.push_back(resample_signature(t, s.cols, s.rows));
  std::vector<std::pair<size_t, double>> top;
  for (size_t j = 0; j < r.size(); ++j) {
    double p = signature_similarity(s.gray, r[j].gray);
    if (top.size() < 3) top.push_back({j, p});
    else if (p > top.back().second) top.back() = {j, p};
    else continue;
    std::stable_sort(top.begin(), top.end(), [](auto& a, auto& b) { return a.second > b.second; });
  }
  double result = top.front().second;
  for (auto [k, p] : top) {
    double v = p;
    const Signature& t = r[k];
    if (t.cols == s.cols && t.rows == s.rows && t.gray.size() == s.gray.size()) {
      v = std::max(v, std::max(mean_product(tile_normalized(s), tile_normalized(t)),
                               mean_product(gradient_signature(s), gradient_signature(t))));
      int rows = int(s.rows), cols = int(s.cols);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dy && !dx) continue;
          int y0 = std::max(0, -dy), y1 = std::min(rows, rows - dy);
          int x0 = std::max(0, -dx), x1 = std::min(cols, cols - dx);
          double sh = 0;
          if (y1 - y0 >= 3 && x1 - x0 >= 4) {
            for (int y = y0; y < y1; ++y)
              for (int x = x0; x < x1; ++x) sh += s.gray[y * cols + x] * t.gray[(y + dy) * cols + x + dx];
            sh /= double(y1 - y0) * (x1 - x0);
          }
          v = std::max(v, sh);
        }
    }
    result = std::max(result, v);
  }
  return result;
}

TEST(TemplateScore, LongListsScoreExactlyAsOneSimilarityAtATime) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> d(-1, 1);
  auto noisy = [&](uint32_t cols, uint32_t rows) {
    std::vector<double> v(size_t(cols) * rows);
    for (double& x : v) x = d(rng);
    return signature_from_gray(cols, rows, std::move(v));
  };
  // Lengths around the scorer's groups of 4 and 16 templates; some templates
  // on other grids, which are resampled and scored one by one.
  for (size_t count : {1u, 3u, 4u, 5u, 15u, 16u, 17u, 33u, 70u}) {
    Signature s = noisy(32, 18);
    std::vector<Signature> list;
    for (size_t i = 0; i < count; ++i) list.push_back(i % 7 == 5 ? noisy(8, 6) : noisy(32, 18));
    list[count / 2] = s;  // one near-perfect match somewhere inside
    EXPECT_EQ(best_template_score(s, list, false), reference_score(s, list)) << count;
    list[count / 2] = negated(s);
    EXPECT_EQ(best_template_score(s, list, false), reference_score(s, list)) << count;
  }
}

TEST(TemplateScore, SmallTemplatesAreResampledToTheSignatureGrid) {
  Signature t = grid(4, 3, 9);
  Signature s = resample_signature(t, 32, 18);
  ASSERT_EQ(s.cols, 32u);
  ASSERT_EQ(s.rows, 18u);
  ASSERT_TRUE(s.spread.has_value());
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
  EXPECT_FALSE(c.spread.has_value());
  Signature tiny = grid(8, 3, 4);
  EXPECT_EQ(coarse_signature(tiny).gray, tiny.gray);  // small grids are their own coarse form
  EXPECT_EQ(tile_normalized(s).size(), s.gray.size());
  // A flat grid has no gradient anywhere.
  std::vector<double> g = gradient_signature(signature_from_gray(8, 4, std::vector<double>(32, 0.3)));
  for (double v : g) EXPECT_EQ(v, 0);
  EXPECT_EQ(mean_product({1, 2, 3}, {2, 2}), 3);
  EXPECT_EQ(mean_product({}, {1}), 0);
}

TEST(Prune, LongListsKeepWhatPairwiseClosenessKeeps) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 1);
  std::vector<Signature> refs;
  for (uint32_t i = 0; i < 13; ++i) refs.push_back(i == 6 ? grid(8, 4, 90) : grid(16, 9, 40 + i));
  // Copies of references with more and more noise: the first stay within
  // 0.97, later ones do not; a few on another grid, one empty.
  std::vector<Signature> list;
  for (int i = 0; i < 30; ++i) {
    Signature t = refs[size_t(i) % refs.size()];
    for (double& v : t.gray) v += noise(rng) * 0.02 * i;
    list.push_back(signature_from_gray(t.cols, t.rows, t.gray));
  }
  list.push_back(Signature{16, 9, {}, std::nullopt});
  std::vector<Signature> kept_expected;
  std::vector<double> closeness;
  for (const Signature& t : list) {
    double c = -1;
    for (const Signature& r : refs) c = std::max(c, signature_similarity(t.gray, r.gray));
    closeness.push_back(c);
  }
  for (size_t i = 0; i < list.size(); ++i)
    if (closeness[i] < 0.97) kept_expected.push_back(list[i]);
  ASSERT_GT(kept_expected.size(), 5u);
  ASSERT_LT(kept_expected.size(), list.size() - 5);
  PruneResult r = prune_templates(list, refs);
  ASSERT_EQ(r.kept.size(), kept_expected.size());
  for (size_t i = 0; i < r.kept.size(); ++i) EXPECT_EQ(r.kept[i].gray, kept_expected[i].gray) << i;
  EXPECT_EQ(r.removed, list.size() - kept_expected.size());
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
