#include "core/templates.h"

#include <algorithm>
#include <cmath>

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

// Rich score of one of the top three candidates.
double rich_score(const PreparedSignature& s, const PreparedTemplate& t, double plain) {
  double r = plain;
  if (!t.rich || s.sig.gray.empty() || s.sig.gray.size() != t.resampled.gray.size()) return r;
  r = max_ignore_nan(r, max_ignore_nan(mean_product(s.tile, t.tile), mean_product(s.gradient, t.gradient)));
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (dy == 0 && dx == 0) continue;
      r = max_ignore_nan(r, shifted_score(s.sig, t.resampled, dy, dx));
    }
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

double best_prepared_score(const PreparedSignature& s, const std::vector<PreparedTemplate>& T, bool coarse) {
  if (T.empty()) return -1;
  std::vector<Scored> candidates;
  if (coarse && T.size() > 16) {
    candidates.reserve(16);
    for (size_t j = 0; j < T.size(); ++j)
      keep_best(candidates, 16, {j, signature_similarity(s.coarse.gray, T[j].coarse.gray)});
  } else {
    candidates.reserve(T.size());
    for (size_t j = 0; j < T.size(); ++j) candidates.push_back({j, 0});
  }
  std::vector<Scored> top;
  top.reserve(3);
  for (const Scored& c : candidates)
    keep_best(top, 3, {c.index, signature_similarity(s.sig.gray, T[c.index].resampled.gray)});
  double result = top.front().value;
  for (const Scored& k : top) result = max_ignore_nan(result, rich_score(s, T[k.index], k.value));
  return result;
}

double best_template_score(const Signature& s, const std::vector<Signature>& templates, bool coarse) {
  if (templates.empty()) return -1;
  std::vector<PreparedTemplate> prepared;
  prepared.reserve(templates.size());
  for (const Signature& t : templates) prepared.push_back(prepare_template(t, s.cols, s.rows));
  return best_prepared_score(prepare_signature(s), prepared, coarse);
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
  std::vector<double> closeness(list.size(), -1);
  for (size_t i = 0; i < list.size(); ++i)
    for (const Signature& ref : reference)
      closeness[i] = max_ignore_nan(closeness[i], signature_similarity(list[i].gray, ref.gray));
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
