#include "core/templates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base.h"

namespace qx {
namespace {


// Mean over the overlap of s[y][x] × t[y+dy][x+dx] for one shift.
double shifted_score(const Signature& s, const Signature& t, int dy, int dx) {
  int rows = static_cast<int>(s.rows), cols = static_cast<int>(s.cols);
  int y0 = std::max(0, -dy), y1 = std::min(rows, rows - dy);
  int x0 = std::max(0, -dx), x1 = std::min(cols, cols - dx);
  if (y1 - y0 < 3 || x1 - x0 < 4) return 0;
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    const double* a = s.gray.data() + static_cast<size_t>(y) * cols;
    const double* b = t.gray.data() + static_cast<size_t>(y + dy) * cols + dx;
    for (int x = x0; x < x1; ++x) sum += a[x] * b[x];
  }
  return sum / (static_cast<double>(y1 - y0) * (x1 - x0));
}

// The eight shifts of the rich score, in the order their maxima are taken.
struct Shift {
  int dy, dx;
};
constexpr Shift kShifts[8] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

// Rich score of one of the top three candidates.
// `values` is the template's resampled signature (its values may live packed).
//
// The two feature products and the eight shifted means are gathered in one
// sweep over the grid with ten separate sums; each sum still adds its
// products in row-major order, so every mean is exactly the one computed on
// its own (mean_product, shifted_score).
double rich_score(const PreparedSignature& s, const PreparedTemplate& t, const Signature& values, double plain) {
  double r = plain;
  if (!t.rich || s.sig.gray.empty() || s.sig.gray.size() != values.gray.size()) return r;
  const int rows = static_cast<int>(s.sig.rows), cols = static_cast<int>(s.sig.cols);
  const size_t n = s.sig.gray.size();
  if (static_cast<size_t>(rows) * cols != n || s.tile.size() != n || t.tile.size() != n ||
      s.gradient.size() != n || t.gradient.size() != n) {
    r = max_ignore_nan(r, max_ignore_nan(mean_product(s.tile, t.tile), mean_product(s.gradient, t.gradient)));
    for (const Shift& sh : kShifts) r = max_ignore_nan(r, shifted_score(s.sig, values, sh.dy, sh.dx));
    return r;
  }
  const double* a = s.sig.gray.data();
  const double* b = values.gray.data();
  const double *ta = s.tile.data(), *tb = t.tile.data(), *ga = s.gradient.data(), *gb = t.gradient.data();
  double acc[8] = {};
  double tile = 0, grad = 0;
  for (int y = 0; y < rows; ++y) {
    const bool inner_row = y >= 1 && y + 1 < rows;
    for (int x = 0; x < cols; ++x) {
      const size_t i = static_cast<size_t>(y) * cols + x;
      const double ai = a[i];
      tile += ta[i] * tb[i];
      grad += ga[i] * gb[i];
      if (inner_row && x >= 1 && x + 1 < cols) {
        const double* q = b + i;
        acc[0] += ai * q[-cols - 1];
        acc[1] += ai * q[-cols];
        acc[2] += ai * q[-cols + 1];
        acc[3] += ai * q[-1];
        acc[4] += ai * q[1];
        acc[5] += ai * q[cols - 1];
        acc[6] += ai * q[cols];
        acc[7] += ai * q[cols + 1];
      } else {
        for (int k = 0; k < 8; ++k) {
          const int yy = y + kShifts[k].dy, xx = x + kShifts[k].dx;
          if (yy >= 0 && yy < rows && xx >= 0 && xx < cols) acc[k] += ai * b[static_cast<size_t>(yy) * cols + xx];
        }
      }
    }
  }
  const double dn = static_cast<double>(n);
  r = max_ignore_nan(r, max_ignore_nan(tile / dn, grad / dn));
  for (int k = 0; k < 8; ++k) {
    const int dy = kShifts[k].dy, dx = kShifts[k].dx;
    const int y0 = std::max(0, -dy), y1 = std::min(rows, rows - dy);
    const int x0 = std::max(0, -dx), x1 = std::min(cols, cols - dx);
    const double shifted =
        y1 - y0 < 3 || x1 - x0 < 4 ? 0 : acc[k] / (static_cast<double>(y1 - y0) * (x1 - x0));
    r = max_ignore_nan(r, shifted);
  }
  return r;
}

struct Scored {
  size_t index;
  double value;
};

// Keeps the best `limit` entries by value, earlier entries first on ties; a new
// entry only displaces the last one when strictly greater.
void keep_best(std::vector<Scored>& best, size_t limit, Scored entry) {
  if (best.size() < limit) {
    best.push_back(entry);
  } else if (entry.value > best.back().value) {
    best.back() = entry;
  } else {
    return;
  }
  // Move the new entry up past strictly smaller values (a stable insertion).
  size_t i = best.size() - 1;
  while (i > 0 && best[i - 1].value < best[i].value) {
    std::swap(best[i - 1], best[i]);
    --i;
  }
}

}  // namespace

namespace {

bool same_signature(const Signature& a, const Signature& b) {
  return a.cols == b.cols && a.rows == b.rows && a.spread.has_value() == b.spread.has_value() &&
         (!a.spread || std::memcmp(&*a.spread, &*b.spread, sizeof(double)) == 0) && a.gray.size() == b.gray.size() &&
         (a.gray.empty() || std::memcmp(a.gray.data(), b.gray.data(), a.gray.size() * sizeof(double)) == 0);
}

bool same_list(const std::vector<Signature>& a, const std::vector<Signature>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_signature(a[i], b[i])) return false;
  return true;
}

}  // namespace

bool same_templates(const TemplateSet& a, const TemplateSet& b) {
  return same_list(a.before, b.before) && same_list(a.cross, b.cross) && same_list(a.after, b.after);
}

PreparedTemplate prepare_template(const Signature& t, uint32_t cols, uint32_t rows) {
  PreparedTemplate p;
  p.resampled = resample_signature(t, cols, rows);
  p.coarse = coarse_signature(p.resampled);
  p.rich = p.resampled.cols == cols && p.resampled.rows == rows &&
           p.resampled.gray.size() == static_cast<size_t>(cols) * rows;
  if (p.rich) {
    p.tile = tile_normalized(p.resampled);
    p.gradient = gradient_signature(p.resampled);
  }
  return p;
}

PreparedSignature prepare_signature(Signature s) {
  PreparedSignature p;
  p.coarse = coarse_signature(s);
  p.tile = tile_normalized(s);
  p.gradient = gradient_signature(s);
  p.sig = std::move(s);
  return p;
}

namespace {

size_t packed_size(size_t count, size_t n) { return (count + kPackLanes - 1) / kPackLanes * n * kPackLanes; }

void pack_into(std::vector<double>& packed, size_t n, size_t slot, const std::vector<double>& values) {
  double* block = packed.data() + (slot / kPackLanes) * n * kPackLanes + slot % kPackLanes;
  for (size_t i = 0; i < n; ++i) block[i * kPackLanes] = values[i];
}

void packed_similarities(const double* const* xs, size_t count, size_t n, const std::vector<double>& packed,
                         double* out);

}  // namespace

PreparedList prepare_list(const std::vector<Signature>& list, uint32_t cols, uint32_t rows) {
  PreparedList p;
  p.n = static_cast<size_t>(cols) * rows;
  p.templates.reserve(list.size());
  p.slot.assign(list.size(), PreparedList::kUnpacked);
  size_t count = 0;
  for (const Signature& t : list) {
    p.templates.push_back(prepare_template(t, cols, rows));
    if (p.n != 0 && p.templates.back().resampled.gray.size() == p.n) ++count;
  }
  if (count == 0) return p;
  p.packed.assign(packed_size(count, p.n), 0.0);
  uint32_t next = 0;
  for (size_t j = 0; j < p.templates.size(); ++j) {
    std::vector<double>& g = p.templates[j].resampled.gray;
    if (g.size() != p.n) continue;
    pack_into(p.packed, p.n, next, g);
    p.slot[j] = next++;
    // The packed copy is the only one kept: full pools hold hundreds of
    // templates per gate.
    std::vector<double>().swap(g);
  }
  return p;
}

namespace {

// Four running sums, one per lane. Held as two pairs: a pair is the widest
// vector every x86-64 processor has, so the sums stay in registers.
#if defined(__GNUC__) || defined(__clang__)
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
struct Lanes {
  Pair lo{}, hi{};
};
static_assert(kPackLanes == 4, "Lanes holds four sums");

// acc += x × b, lane by lane (a multiply then an add, never fused).
inline void mul_add(Lanes& acc, double x, const double* b) {
  Pair lo, hi;
  std::memcpy(&lo, b, sizeof lo);
  std::memcpy(&hi, b + 2, sizeof hi);
  const Pair xs = {x, x};
  acc.lo += xs * lo;
  acc.hi += xs * hi;
}

inline double lane(const Lanes& l, size_t w) { return w < 2 ? l.lo[w] : l.hi[w - 2]; }
#else
struct Lanes {
  double v[kPackLanes] = {};
};

inline void mul_add(Lanes& acc, double x, const double* b) {
  for (size_t w = 0; w < kPackLanes; ++w) acc.v[w] += x * b[w];
}

inline double lane(const Lanes& l, size_t w) { return l.v[w]; }
#endif

// Sums of four blocks (sixteen templates) against S signatures (1 or 2):
// sixteen independent sums a signature keep the adder busy, and with two,
// each loaded block value serves both, which halves the loads per product.
template <size_t S>
inline void four_blocks(const double* const* xs, size_t n, const double* p0, size_t stride, double* const* out) {
  const double* p[4] = {p0, p0 + stride, p0 + 2 * stride, p0 + 3 * stride};
  Lanes acc[S][4];
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < S; ++k) {
      const double x = xs[k][i];
      for (size_t q = 0; q < 4; ++q) mul_add(acc[k][q], x, p[q] + i * kPackLanes);
    }
  const double dn = static_cast<double>(n);
  for (size_t k = 0; k < S; ++k)
    for (size_t q = 0; q < 4; ++q)
      for (size_t w = 0; w < kPackLanes; ++w) out[k][q * kPackLanes + w] = lane(acc[k][q], w) / dn;
}

inline void one_block(const double* x, size_t n, const double* p0, double* out) {
  Lanes a0;
  for (size_t i = 0; i < n; ++i) mul_add(a0, x[i], p0 + i * kPackLanes);
  const double dn = static_cast<double>(n);
  for (size_t w = 0; w < kPackLanes; ++w) out[w] = lane(a0, w) / dn;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same sums four lanes wide on processors with AVX2. Lane by lane the
// operations are those above (a multiply, then an add; never fused), so the
// results do not depend on which path runs.
#define QX_AVX2_PATH 1
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));

// S signatures (1 or 2) against the same four blocks: with two, each loaded
// block value serves both, which halves the loads per product.
template <size_t S>
__attribute__((target("avx2"))) void four_blocks_avx2(const double* const* xs, size_t n, const double* p0,
                                                      size_t stride, double* const* out) {
  const double* p[4] = {p0, p0 + stride, p0 + 2 * stride, p0 + 3 * stride};
  Quad acc[S][4] = {};
  // Unrolled in full, so that the sums stay in registers.
  for (size_t i = 0; i < n; ++i) {
    Quad b[4];
#pragma GCC unroll 4
    for (size_t q = 0; q < 4; ++q) std::memcpy(&b[q], p[q] + i * kPackLanes, sizeof b[q]);
#pragma GCC unroll 2
    for (size_t k = 0; k < S; ++k) {
      const double x = xs[k][i];
      const Quad broadcast = {x, x, x, x};
#pragma GCC unroll 4
      for (size_t q = 0; q < 4; ++q) acc[k][q] += broadcast * b[q];
    }
  }
  const double dn = static_cast<double>(n);
  for (size_t k = 0; k < S; ++k)
    for (size_t q = 0; q < 4; ++q)
      for (size_t w = 0; w < kPackLanes; ++w) out[k][q * kPackLanes + w] = acc[k][q][w] / dn;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// signature_similarity of every signature xs[k] against every packed template,
// into out[k × lanes + slot] (lanes = blocks × kPackLanes, padding included).
// A group of blocks is scored against all the signatures while it is still in
// cache, so a batch of frames reads each template from memory once.
void packed_similarities(const double* const* xs, size_t count, size_t n, const std::vector<double>& packed,
                         double* out) {
  const size_t stride = n * kPackLanes;
  const size_t blocks = packed.size() / stride;
  const size_t lanes = blocks * kPackLanes;
  size_t b = 0;
  for (; b + 4 <= blocks; b += 4) {
    const double* group = packed.data() + b * stride;
    size_t k = 0;
    // Signatures two at a time, then the odd one, through a kernel for two and one for one.
    auto by_pairs = [&](auto two, auto one) {
      for (; k + 2 <= count; k += 2) {
        double* o[2] = {out + k * lanes + b * kPackLanes, out + (k + 1) * lanes + b * kPackLanes};
        two(xs + k, o);
      }
      if (k < count) {
        double* o[1] = {out + k * lanes + b * kPackLanes};
        one(xs + k, o);
        ++k;
      }
    };
#ifdef QX_AVX2_PATH
    if (has_avx2())
      by_pairs([&](const double* const* x, double* const* o) { four_blocks_avx2<2>(x, n, group, stride, o); },
               [&](const double* const* x, double* const* o) { four_blocks_avx2<1>(x, n, group, stride, o); });
#endif
    by_pairs([&](const double* const* x, double* const* o) { four_blocks<2>(x, n, group, stride, o); },
             [&](const double* const* x, double* const* o) { four_blocks<1>(x, n, group, stride, o); });
  }
  for (; b < blocks; ++b)
    for (size_t k = 0; k < count; ++k)
      one_block(xs[k], n, packed.data() + b * stride, out + k * lanes + b * kPackLanes);
}

// One packed template's values, copied out of its block.
void unpack(const PreparedList& list, uint32_t slot, std::vector<double>& out) {
  out.resize(list.n);
  const double* block = list.packed.data() + (slot / kPackLanes) * list.n * kPackLanes + slot % kPackLanes;
  for (size_t i = 0; i < list.n; ++i) out[i] = block[i * kPackLanes];
}

// signature_similarity of s against template j of the list, a packed
// template read where it lies (the same products summed in the same order).
double plain_similarity(const std::vector<double>& s, const PreparedList& list, size_t j) {
  uint32_t slot = list.slot[j];
  if (slot == PreparedList::kUnpacked) return signature_similarity(s, list.templates[j].resampled.gray);
  if (s.size() != list.n) return 0;
  const double* block = list.packed.data() + (slot / kPackLanes) * list.n * kPackLanes + slot % kPackLanes;
  double sum = 0;
  for (size_t i = 0; i < list.n; ++i) sum += s[i] * block[i * kPackLanes];
  return sum / static_cast<double>(list.n);
}

}  // namespace

namespace {

// Steps 5 to 7 of a list's score: the top three of the plain scores p (in
// candidate order) and their rich scores.
double finish_score(const PreparedSignature& s, const PreparedList& list, const std::vector<Scored>& top) {
  const std::vector<PreparedTemplate>& T = list.templates;
  double result = top.front().value;
  for (const Scored& k : top) {
    const PreparedTemplate& t = T[k.index];
    uint32_t slot = list.slot[k.index];
    if (slot == PreparedList::kUnpacked) {
      result = max_ignore_nan(result, rich_score(s, t, t.resampled, k.value));
    } else {
      Signature values{t.resampled.cols, t.resampled.rows, {}, t.resampled.spread};
      unpack(list, slot, values.gray);
      result = max_ignore_nan(result, rich_score(s, t, values, k.value));
    }
  }
  return result;
}

double prefiltered_score(const PreparedSignature& s, const PreparedList& list) {
  const std::vector<PreparedTemplate>& T = list.templates;
  std::vector<Scored> candidates;
  candidates.reserve(16);
  for (size_t j = 0; j < T.size(); ++j)
    keep_best(candidates, 16, {j, signature_similarity(s.coarse.gray, T[j].coarse.gray)});
  std::vector<Scored> top;
  top.reserve(3);
  for (const Scored& c : candidates) keep_best(top, 3, {c.index, plain_similarity(s.sig.gray, list, c.index)});
  return finish_score(s, list, top);
}

}  // namespace

void best_prepared_scores(const PreparedSignature* const* s, size_t count, const PreparedList& list, bool coarse,
                          double* out) {
  const std::vector<PreparedTemplate>& T = list.templates;
  if (T.empty()) {
    for (size_t k = 0; k < count; ++k) out[k] = -1;
    return;
  }
  if (coarse && T.size() > 16) {
    for (size_t k = 0; k < count; ++k) out[k] = prefiltered_score(*s[k], list);
    return;
  }
  // Every template is a candidate: the packed templates are scored for the
  // whole batch in one pass, the others one by one.
  const size_t lanes = list.n ? list.packed.size() / list.n : 0;
  std::vector<const double*> xs;
  std::vector<size_t> batched;  // frames whose signature has the packed length
  for (size_t k = 0; k < count; ++k)
    if (lanes && s[k]->sig.gray.size() == list.n) {
      batched.push_back(k);
      xs.push_back(s[k]->sig.gray.data());
    }
  std::vector<double> packed_scores(xs.size() * lanes);
  if (!xs.empty()) packed_similarities(xs.data(), xs.size(), list.n, list.packed, packed_scores.data());
  std::vector<Scored> top;
  size_t next = 0;  // position of frame k among the batched ones
  for (size_t k = 0; k < count; ++k) {
    const bool packs = next < batched.size() && batched[next] == k;
    const double* ps = packs ? packed_scores.data() + next * lanes : nullptr;
    if (packs) ++next;
    top.clear();
    for (size_t j = 0; j < T.size(); ++j) {
      uint32_t slot = list.slot[j];
      double p = ps && slot != PreparedList::kUnpacked ? ps[slot] : plain_similarity(s[k]->sig.gray, list, j);
      keep_best(top, 3, {j, p});
    }
    out[k] = finish_score(*s[k], list, top);
  }
}

double best_prepared_score(const PreparedSignature& s, const PreparedList& list, bool coarse) {
  const PreparedSignature* one = &s;
  double out;
  best_prepared_scores(&one, 1, list, coarse, &out);
  return out;
}

double best_template_score(const Signature& s, const std::vector<Signature>& templates, bool coarse) {
  if (templates.empty()) return -1;
  return best_prepared_score(prepare_signature(s), prepare_list(templates, s.cols, s.rows), coarse);
}

PhaseScores score_phases(const Signature& s, const TemplateSet& set, bool coarse) {
  return {best_template_score(s, set.before, coarse), best_template_score(s, set.cross, coarse),
          best_template_score(s, set.after, coarse)};
}

Signature resample_signature(const Signature& s, uint32_t C, uint32_t R) {
  if (C == s.cols && R == s.rows) return s;
  C = std::clamp<uint32_t>(C, 4, 96);
  R = std::clamp<uint32_t>(R, 3, 96);
  if (C == s.cols && R == s.rows) return s;
  double at = static_cast<double>(C) / R;
  double as = static_cast<double>(std::max<uint32_t>(1, s.cols)) / std::max<uint32_t>(1, s.rows);
  double fw = 1, fh = 1;
  if (at > as) fh = as / at;
  else if (at < as) fw = at / as;

  const uint32_t rows = s.rows, cols = s.cols;
  // A template whose values do not cover its grid reads missing cells as 0
  // rather than past its end.
  auto at_cell = [&](uint32_t y, uint32_t x) {
    size_t i = static_cast<size_t>(y) * cols + x;
    return i < s.gray.size() ? s.gray[i] : 0.0;
  };
  auto axis = [](uint32_t i, uint32_t n, double f, uint32_t size, uint32_t& a, uint32_t& b, double& w) {
    double p = ((i + 0.5) / n * f + (1 - f) / 2) * size - 0.5;
    double fl = std::floor(p);
    double hi = static_cast<double>(size == 0 ? 0 : size - 1);
    double c = fl < 0 ? 0 : (fl > hi ? hi : fl);
    a = static_cast<uint32_t>(c);
    b = std::min<uint32_t>(a + 1, size == 0 ? 0 : size - 1);
    w = clamp_double(p - a, 0, 1);
  };
  std::vector<double> out(static_cast<size_t>(C) * R);
  if (rows == 0 || cols == 0) return signature_from_gray(C, R, std::move(out));
  std::vector<uint32_t> xa(C), xb(C);
  std::vector<double> wxs(C);
  for (uint32_t j = 0; j < C; ++j) axis(j, C, fw, cols, xa[j], xb[j], wxs[j]);
  for (uint32_t i = 0; i < R; ++i) {
    uint32_t y0, y1;
    double wy;
    axis(i, R, fh, rows, y0, y1, wy);
    for (uint32_t j = 0; j < C; ++j) {
      double wx = wxs[j];
      out[static_cast<size_t>(i) * C + j] =
          (wx * at_cell(y1, xb[j]) + (1 - wx) * at_cell(y1, xa[j])) * wy +
          (wx * at_cell(y0, xb[j]) + (1 - wx) * at_cell(y0, xa[j])) * (1 - wy);
    }
  }
  return signature_from_gray(C, R, std::move(out));
}

Signature coarse_signature(const Signature& s) {
  uint32_t cc = std::min<uint32_t>(std::max<uint32_t>(1, s.cols), 8);
  if (s.cols <= 8 && s.rows <= std::max<uint32_t>(3, cc)) return s;
  double crd = std::floor(static_cast<double>(std::max<uint32_t>(1, s.rows)) * cc / std::max<uint32_t>(1, s.cols) + 0.5);
  uint32_t cr = crd > 3 ? static_cast<uint32_t>(crd) : 3;
  std::vector<double> out(static_cast<size_t>(cc) * cr);
  for (uint32_t i = 0; i < cr; ++i) {
    uint64_t r0 = static_cast<uint64_t>(s.rows) * i / cr;
    uint64_t r1 = std::max<uint64_t>(r0 + 1, static_cast<uint64_t>(s.rows) * (i + 1) / cr);
    r1 = std::min<uint64_t>(r1, s.rows);
    for (uint32_t j = 0; j < cc; ++j) {
      uint64_t c0 = static_cast<uint64_t>(s.cols) * j / cc;
      uint64_t c1 = std::max<uint64_t>(c0 + 1, static_cast<uint64_t>(s.cols) * (j + 1) / cc);
      c1 = std::min<uint64_t>(c1, s.cols);
      double sum = 0;
      uint64_t n = 0;
      for (uint64_t y = r0; y < r1; ++y) {
        for (uint64_t x = c0; x < c1; ++x) {
          size_t k = static_cast<size_t>(y * s.cols + x);
          if (k < s.gray.size()) sum += s.gray[k];
          ++n;
        }
      }
      out[static_cast<size_t>(i) * cc + j] = n ? sum / static_cast<double>(n) : 0;
    }
  }
  Signature c;
  c.cols = cc;
  c.rows = cr;
  c.gray = z_normalize(std::move(out));
  return c;
}

std::vector<double> tile_normalized(const Signature& s) {
  const uint32_t cols = s.cols, rows = s.rows;
  std::vector<double> out(s.gray);
  if (static_cast<size_t>(cols) * rows != s.gray.size() || cols == 0 || rows == 0) return z_normalize(out);
  uint32_t tw = std::max<uint32_t>(2, static_cast<uint32_t>(std::floor(cols / 4.0 + 0.5)));
  uint32_t th = std::max<uint32_t>(2, static_cast<uint32_t>(std::floor(rows / 4.0 + 0.5)));
  for (uint32_t ty = 0; ty < rows; ty += th) {
    uint32_t yend = std::min(rows, ty + th);
    for (uint32_t tx = 0; tx < cols; tx += tw) {
      uint32_t xend = std::min(cols, tx + tw);
      double n = static_cast<double>(yend - ty) * (xend - tx);
      double sum = 0;
      for (uint32_t y = ty; y < yend; ++y)
        for (uint32_t x = tx; x < xend; ++x) sum += s.gray[static_cast<size_t>(y) * cols + x];
      double mean = sum / n;
      double sq = 0;
      for (uint32_t y = ty; y < yend; ++y)
        for (uint32_t x = tx; x < xend; ++x) {
          double d = s.gray[static_cast<size_t>(y) * cols + x] - mean;
          sq += d * d;
        }
      double sd = std::sqrt(sq / n);
      for (uint32_t y = ty; y < yend; ++y)
        for (uint32_t x = tx; x < xend; ++x) {
          size_t k = static_cast<size_t>(y) * cols + x;
          out[k] = sd < 1e-4 ? 0 : (s.gray[k] - mean) / sd;
        }
    }
  }
  return z_normalize(std::move(out));
}

std::vector<double> gradient_signature(const Signature& s) {
  const uint32_t cols = s.cols, rows = s.rows;
  if (static_cast<size_t>(cols) * rows != s.gray.size() || cols == 0 || rows == 0) return z_normalize(s.gray);
  std::vector<double> out(s.gray.size());
  auto v = [&](uint32_t i, uint32_t j) { return s.gray[static_cast<size_t>(i) * cols + j]; };
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < cols; ++j) {
      double gx = std::fabs(v(i, std::min(cols - 1, j + 1)) - v(i, j == 0 ? 0 : j - 1));
      double gy = std::fabs(v(std::min(rows - 1, i + 1), j) - v(i == 0 ? 0 : i - 1, j));
      double big = gx > gy ? gx : gy, small = gx > gy ? gy : gx;
      double g = 0;
      if (big > 0) {
        double q = small / big;
        g = big * std::sqrt(1 + q * q);
      }
      out[static_cast<size_t>(i) * cols + j] = g;
    }
  }
  return z_normalize(std::move(out));
}

double mean_product(const std::vector<double>& a, const std::vector<double>& b) {
  size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum / static_cast<double>(n);
}

PruneResult prune_templates(std::vector<Signature> list, const std::vector<Signature>& reference) {
  PruneResult r;
  if (list.empty()) return r;
  // Closeness against every reference, in reference order. The references
  // of one length are packed and scored eight list templates at a time; each
  // similarity is still signature_similarity's own sum.
  std::vector<double> closeness(list.size(), -1);
  std::vector<size_t> lengths;
  for (const Signature& t : list)
    if (!t.gray.empty() && std::find(lengths.begin(), lengths.end(), t.gray.size()) == lengths.end())
      lengths.push_back(t.gray.size());
  std::vector<double> sims;
  for (size_t n : lengths) {
    std::vector<uint32_t> slot(reference.size(), PreparedList::kUnpacked);
    uint32_t count = 0;
    for (size_t j = 0; j < reference.size(); ++j)
      if (reference[j].gray.size() == n) slot[j] = count++;
    std::vector<double> packed(packed_size(count, n), 0.0);
    for (size_t j = 0; j < reference.size(); ++j)
      if (slot[j] != PreparedList::kUnpacked) pack_into(packed, n, slot[j], reference[j].gray);
    const size_t lanes = packed.size() / n;
    std::vector<size_t> members;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].gray.size() == n) members.push_back(i);
    for (size_t first = 0; first < members.size(); first += 8) {
      const size_t batch = std::min<size_t>(8, members.size() - first);
      const double* xs[8];
      for (size_t k = 0; k < batch; ++k) xs[k] = list[members[first + k]].gray.data();
      sims.assign(batch * lanes, 0.0);
      if (count) packed_similarities(xs, batch, n, packed, sims.data());
      for (size_t k = 0; k < batch; ++k) {
        double& c = closeness[members[first + k]];
        for (size_t j = 0; j < reference.size(); ++j)
          c = max_ignore_nan(c, slot[j] != PreparedList::kUnpacked ? sims[k * lanes + slot[j]] : 0.0);
      }
    }
  }
  // Empty templates are 0 against every reference.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].gray.empty())
      for (size_t j = 0; j < reference.size(); ++j) closeness[i] = max_ignore_nan(closeness[i], 0.0);
  bool any_far = false;
  for (double c : closeness) any_far = any_far || c < 0.97;
  if (any_far) {
    for (size_t i = 0; i < list.size(); ++i)
      if (closeness[i] < 0.97) r.kept.push_back(std::move(list[i]));
  } else {
    size_t lowest = 0;
    for (size_t i = 1; i < list.size(); ++i)
      if (closeness[i] < closeness[lowest]) lowest = i;
    r.kept.push_back(std::move(list[lowest]));
  }
  r.removed = list.size() - r.kept.size();
  return r;
}

}  // namespace qx
