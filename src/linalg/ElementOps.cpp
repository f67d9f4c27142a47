// Element-wise arithmetic of Matrix with broadcasting, and the row- and column-wise
// reductions (maxima, minima, means).

#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

// Code 0 adds, 1 subtracts b from a, and any other value multiplies. Callers pass the element
// being overwritten as a.
inline double apply(int op, double a, double b) {
  switch (op) {
    case 0:
      return a + b;
    case 1:
      return a - b;
    default:
      return b * a;
  }
}

// Calls f once for the whole matrix, with row index -1, when rows are adjacent, and otherwise once
// per row, so padding between rows is not touched. A 3 x 4 matrix gives one run of 12 with ld 4
// and three runs of 4 with ld 6.
template <class F>
void forEachRowRun(Matrix& a, F f) {
  if (a.ld == a.cols) {
    f(a.data, a.rows * a.cols, int64_t(-1));
  } else {
    for (int64_t i = 0; i < a.rows; ++i) f(a.data + i * a.ld, a.cols, i);
  }
}

}  // namespace

namespace details {

// Changes a in place with b stretched to its shape; a itself never grows. A 3 x 4 matrix a with a
// 3 x 1 matrix b uses b(i, 0) across row i. A shape that fits no branch throws before a is
// changed.
void matrixBroadcast(int op, Matrix& a, const Matrix& b) {
  const int64_t r = a.rows, c = a.cols;
  if (b.rows == r && b.cols == c) {
    if (a.ld == c && b.ld == c) {
      const int64_t n = r * c;
      for (int64_t k = 0; k < n; ++k) a.data[k] = apply(op, a.data[k], b.data[k]);
    } else {
      for (int64_t i = 0; i < r; ++i)
        for (int64_t j = 0; j < c; ++j) a(i, j) = apply(op, a(i, j), b(i, j));
    }
  } else if (b.rows == r && b.cols == 1) {
    for (int64_t i = 0; i < r; ++i) {
      // Read before row i is written, so the whole row sees one value even if b is a column of a.
      const double v = b(i, 0);
      for (int64_t j = 0; j < c; ++j) a(i, j) = apply(op, a(i, j), v);
    }
  } else if (b.rows == 1 && b.cols == c) {
    for (int64_t i = 0; i < r; ++i)
      for (int64_t j = 0; j < c; ++j) a(i, j) = apply(op, a(i, j), b.data[j]);
  } else if (b.rows == 1 && b.cols == 1) {
    const double v = b.data[0];
    forEachRowRun(a, [&](double* p, int64_t n, int64_t) {
      for (int64_t k = 0; k < n; ++k) p[k] = apply(op, p[k], v);
    });
  } else {
    QV_THROW(UnconformedDimensions() << toolbox::exception::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Unconformed operands dimensions: cannot broadcast the %3%-by-%4% dimensional matrix "
                      "to the %1%-by-%2% dimensional matrix.") %
                  r % c % b.rows % b.cols)
                     .str()));
  }
}

void matrixAddScalar(Matrix& a, double value) {
  forEachRowRun(a, [&](double* p, int64_t n, int64_t) {
    for (int64_t k = 0; k < n; ++k) p[k] = value + p[k];
  });
}

void matrixScale(Matrix& a, double value) {
  forEachRowRun(a, [&](double* p, int64_t n, int64_t) {
    for (int64_t k = 0; k < n; ++k) p[k] = value * p[k];
  });
}

}  // namespace details

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Scans row by row, keeping the best value so far for each column. A NaN in row 0 stays, since no
// comparison with it is true, while a NaN in a later row is passed over. An empty input gives NaN
// in each result column.
Matrix columnwiseExtreme(const Matrix& s, bool takeMax) {
  Matrix r(1, s.cols);
  if (s.rows == 0 || s.cols == 0) return r.fill(kNaN);
  for (int64_t j = 0; j < s.cols; ++j) r.data[j] = s(0, j);
  for (int64_t i = 1; i < s.rows; ++i)
    for (int64_t j = 0; j < s.cols; ++j) {
      const double v = s(i, j);
      if (takeMax ? v > r.data[j] : v < r.data[j]) r.data[j] = v;
    }
  return r;
}

Matrix rowwiseExtreme(const Matrix& s, bool takeMax) {
  Matrix r(s.rows, 1);
  if (s.rows == 0 || s.cols == 0) return r.fill(kNaN);
  for (int64_t i = 0; i < s.rows; ++i) {
    double best = s(i, 0);
    for (int64_t j = 1; j < s.cols; ++j) {
      const double v = s(i, j);
      // A NaN in the row is reported once reached, since nothing compares with it.
      if (std::isnan(best)) break;
      // Taking a NaN here lets the check above end the row at the next step: for 2, NaN, 5 the
      // result is NaN and 5 is never compared.
      if (std::isnan(v) || (takeMax ? v > best : v < best)) best = v;
    }
    r.data[i * r.ld] = best;
  }
  return r;
}

// Chunk length of the parallel means over `len` items.
int64_t meanChunk(int64_t len) {
  // Limits the split to 128 chunks of at least 256 items. For len = 1000 the chunk is 256, giving
  // 4 chunks; for 100000 it is 782, giving 128. The length depends on len alone, so the number of
  // threads does not change how values are grouped and rounded. len must be positive, or q is 0
  // and the division fails; both callers return early on empty input.
  const int64_t q = std::min<int64_t>((len + 3) / 4, 128);
  return std::max<int64_t>(256, (len + q - 1) / q);
}

// Merges per-chunk means (one row of `part` per chunk) in chunk order.
void mergeMeans(const Matrix& part, int64_t chunk, int64_t total, int64_t width, double* out, int64_t outInc) {
  for (int64_t j = 0; j < width; ++j) out[j * outInc] = 0.0;
  int64_t acc = 0;
  for (int64_t k = 0; k < part.rows; ++k) {
    const int64_t n = std::min(chunk, total - k * chunk);
    acc += n;
    // Each chunk counts by its share of the items merged so far. The first has weight 1 and
    // replaces the zero; with 1000 items in chunks of 256, the last holds 232 and gets weight
    // 0.232.
    const double w = static_cast<double>(n) / static_cast<double>(acc);
    for (int64_t j = 0; j < width; ++j) out[j * outInc] = out[j * outInc] + (part(k, j) - out[j * outInc]) * w;
  }
}

}  // namespace

Matrix columnwiseMax(const Matrix& s) { return columnwiseExtreme(s, true); }
Matrix columnwiseMin(const Matrix& s) { return columnwiseExtreme(s, false); }
Matrix rowwiseMax(const Matrix& s) { return rowwiseExtreme(s, true); }
Matrix rowwiseMin(const Matrix& s) { return rowwiseExtreme(s, false); }

// Each task fills one row of part with running means over its own rows, and mergeMeans combines
// them serially afterwards. A running mean moves by a fraction of the difference at each step, so
// no large sum builds up.
Matrix columnwiseMean(const Matrix& s) {
  const int64_t r = s.rows, c = s.cols;
  Matrix res(1, c);
  if (r == 0 || c == 0) return res.fill(kNaN);
  const int64_t len = meanChunk(r);
  const int64_t k = (r + len - 1) / len;
  Matrix part(k, c);
  details::parallelFor(
      k,
      [&](int64_t b, int64_t e) {
        for (int64_t q = b; q < e; ++q) {
          const int64_t r0 = q * len, r1 = std::min(r, r0 + len);
          double* m = part.rowPtr(q);
          int64_t j = 0;
          for (; j + 1 < c; j += 2) {
            double m0 = 0.0, m1 = 0.0;
            for (int64_t i = r0; i < r1; ++i) {
              const double f = 1.0 / static_cast<double>(i - r0 + 1);
              m0 = m0 + f * (s(i, j) - m0);
              m1 = m1 + f * (s(i, j + 1) - m1);
            }
            m[j] = m0;
            m[j + 1] = m1;
          }
          // An odd last column divides directly instead of multiplying by a reciprocal, so its
          // last bits can differ from what the paired loop would give.
          if (j < c) {
            double m0 = 0.0;
            for (int64_t i = r0; i < r1; ++i) m0 = m0 + (s(i, j) - m0) / static_cast<double>(i - r0 + 1);
            m[j] = m0;
          }
        }
      },
      details::planStatic(k, c * len));
  mergeMeans(part, len, r, c, res.data, 1);
  return res;
}

Matrix rowwiseMean(const Matrix& s) {
  const int64_t r = s.rows, c = s.cols;
  Matrix res(r, 1);
  if (c == 0) return res.fill(kNaN);
  if (r == 0) return res;
  const int64_t len = meanChunk(c);
  const int64_t k = (c + len - 1) / len;
  // part(q, i): mean of row i over the columns of chunk q.
  Matrix part(k, r);
  details::parallelFor(
      k,
      [&](int64_t b, int64_t e) {
        for (int64_t q = b; q < e; ++q) {
          const int64_t c0 = q * len, c1 = std::min(c, c0 + len), w = c1 - c0;
          double* m = part.rowPtr(q);
          auto pairMean = [&](const double* row) {
            // Keeps separate running means for even and odd positions, averages them, then folds
            // in a leftover element. For 1, 2, 3, 4, 5 the means are 2 and 3, their average is
            // 2.5, and adding (5 - 2.5) / 5 gives 3.
            double even = 0.0, odd = 0.0;
            int64_t t = 0;
            for (; 2 * t + 1 < w; ++t) {
              const double f = 1.0 / static_cast<double>(t + 1);
              even = even + f * (row[2 * t] - even);
              odd = odd + f * (row[2 * t + 1] - odd);
            }
            double v = (even + odd) * 0.5;
            if (w % 2 == 1) v = v + (1.0 / static_cast<double>(2 * t + 1)) * (row[w - 1] - v);
            return v;
          };
          int64_t i = 0;
          for (; i + 3 < r; i += 4)
            for (int64_t u = 0; u < 4; ++u) m[i + u] = pairMean(s.rowPtr(i + u) + c0);
          // The up to three rows left after the groups of four use a plain running mean, so a
          // row's rounding can depend on its position.
          for (; i < r; ++i) {
            const double* row = s.rowPtr(i) + c0;
            double v = 0.0;
            for (int64_t t = 0; t < w; ++t) v = v + (1.0 / static_cast<double>(t + 1)) * (row[t] - v);
            m[i] = v;
          }
        }
      },
      details::planStatic(k, r * len));
  mergeMeans(part, len, c, r, res.data, res.ld);
  return res;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
