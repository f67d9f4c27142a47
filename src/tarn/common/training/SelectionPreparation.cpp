/*
 * Prepares a sample for the row selectors and takes their answer back to sample rows.
 * partitionFiniteRows sets aside the rows with invalid values, reserveNonFiniteShare gives these
 * their part of the requested count, assembleSelectionMatrix joins the entering rows into one
 * matrix and projectOnPrincipalComponents reduces its columns. A selector works on positions in
 * that matrix, which mapSelectionBack turns into row numbers by the same partition object. The
 * share has to be reserved before the way back, since it replaces the list of non-finite rows by
 * the chosen ones.
 */
#include "tarn/common/training/SelectionPreparation.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/pca/BasicPca.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>

namespace qv {
namespace k4core {
namespace model {

namespace par = ::qv::toolbox::parallel;
using linalg::IndexVector;
using linalg::Matrix;

const double selectionGridFactor = std::ldexp(0.5, 49);

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
// The largest double below 2^1023.
constexpr double kLargestValid = 8.988465674311579e307;

// The comparison is negated so that NaN, which compares false, counts as invalid.
bool invalid(double v) { return !(std::fabs(v) <= kLargestValid); }

// The number of the nearest grid point, halves going up: 0 and 2^-50 both give 0, while 2^-49
// gives 1. The grid is absolute, not relative to the size of v.
double onGrid(double v) { return std::floor(selectionGridFactor * v + 0.5); }

IndexVector indexVectorOf(const std::vector<int64_t>& v) {
  IndexVector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

}  // namespace

// Equality of grid numbers is transitive, which a tolerance on the difference would not be;
// LeafRowOrder needs this for a consistent order.
bool sameOnGrid(double a, double b) { return onGrid(a) == onGrid(b); }

// Scale holds the largest magnitude so far and sum the squared norm divided by scale squared, so
// no raw value is squared and could overflow or vanish by it. For 3 and 4, sum is 1 at scale 3,
// then 1 + 9 / 16 = 1.5625 at scale 4, and the result is 4 * 1.25 = 5.
double scaledNorm(const double* a, const double* b, int64_t n) {
  double scale = 0.0, sum = 1.0;
  for (int64_t i = 0; i < n; ++i) {
    const double v = std::fabs(b ? a[i] - b[i] : a[i]);
    // A leading zero would otherwise be divided by the initial scale 0 and turn the sum into NaN.
    if (v == 0.0) continue;
    if (scale < v) {
      sum = 1.0 + sum * (scale / v) * (scale / v);
      scale = v;
    } else {
      sum += (v / scale) * (v / scale);
    }
  }
  return scale * std::sqrt(sum);
}

std::vector<bool> findFiniteRows(const Matrix& A) {
  const int64_t rows = A.rows, cols = A.cols;
  // One char per row, because threads write neighbouring flags at the same time and the packed
  // bits of a vector<bool> would share memory.
  std::vector<char> finite(static_cast<std::size_t>(rows), 1);
  std::vector<std::atomic<int64_t>> invalidCount(static_cast<std::size_t>(cols));
  for (auto& c : invalidCount) c.store(0);
  par::parallelFor(
      rows,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
          for (int64_t j = 0; j < cols; ++j)
            if (invalid(A(i, j))) {
              invalidCount[static_cast<std::size_t>(j)].fetch_add(1);
              finite[static_cast<std::size_t>(i)] = 0;
            }
      },
      par::planStaticParFor(rows, cols));
  std::vector<char> usable(static_cast<std::size_t>(cols));
  bool allUsable = true;
  for (int64_t j = 0; j < cols; ++j) {
    usable[static_cast<std::size_t>(j)] = invalidCount[static_cast<std::size_t>(j)].load() < rows;
    allUsable = allUsable && usable[static_cast<std::size_t>(j)];
  }
  // The first pass let a column without valid values disqualify every row. Only then are the flags
  // set anew, this time from the usable columns.
  if (!allUsable)
    par::parallelFor(
        rows,
        [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i) {
            finite[static_cast<std::size_t>(i)] = 1;
            for (int64_t j = 0; j < cols; ++j)
              if (usable[static_cast<std::size_t>(j)] && invalid(A(i, j))) {
                finite[static_cast<std::size_t>(i)] = 0;
                break;
              }
          }
        },
        par::planStaticParFor(rows, cols));
  return std::vector<bool>(finite.begin(), finite.end());
}

FiniteRowsPartition partitionFiniteRows(const Matrix& X, const Matrix& Y) {
  const std::vector<bool> fx = findFiniteRows(X), fy = findFiniteRows(Y);
  // The row counts may differ here; a row beyond the end of one matrix is judged by the other
  // alone.
  const int64_t n = std::max(X.rows, Y.rows);
  std::vector<int64_t> finite, nonFinite;
  for (int64_t i = 0; i < n; ++i) {
    const bool ok =
        (i >= X.rows || fx[static_cast<std::size_t>(i)]) && (i >= Y.rows || fy[static_cast<std::size_t>(i)]);
    (ok ? finite : nonFinite).push_back(i);
  }
  FiniteRowsPartition part;
  if (nonFinite.empty()) return part;
  part.finite = indexVectorOf(finite);
  part.nonFinite = indexVectorOf(nonFinite);
  return part;
}

bool FiniteRowsPartition::reserveNonFiniteShare(int64_t& count) {
  const int64_t nf = nonFinite.size, nfin = finite.size;
  if (nf == 0) return count > 0;
  // Rounded to the nearest count: a request of 10 with 20 non-finite and 80 finite rows gives 10 /
  // 100 * 20 + 0.5 = 2.5, so 2 rows, and 8 remain for the finite ones.
  int64_t n =
      static_cast<int64_t>(static_cast<double>(count) / static_cast<double>(nf + nfin) * static_cast<double>(nf) + 0.5);
  n = std::min(n, count);
  count -= n;
  // The list is emptied so that mapSelectionBack adds no non-finite row.
  if (n == 0) {
    nonFinite = IndexVector();
  } else if (n < nf) {
    // The seed depends on the number of non-finite rows alone, so equal calls choose equal rows.
    std::mt19937 generator(static_cast<uint32_t>(nf + 15313));
    std::vector<double> keys(static_cast<std::size_t>(nf));
    for (auto& k : keys) {
      const uint32_t w1 = generator(), w2 = generator();
      // The 32 bits of w2 go above the upper 21 bits of w1, which makes a 53-bit integer scaled
      // into [0, 1). Swapping the two draws would change the rows chosen.
      k = (static_cast<double>(w2) * 2097152.0 + static_cast<double>(w1 >> 11)) * std::ldexp(1.0, -53);
    }
    std::vector<int64_t> positions(static_cast<std::size_t>(nf));
    for (int64_t i = 0; i < nf; ++i) positions[static_cast<std::size_t>(i)] = i;
    // The n smallest keys end up in the first n places, in no particular order.
    std::nth_element(positions.begin(), positions.begin() + (n - 1), positions.end(), [&](int64_t a, int64_t b) {
      return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
    });
    IndexVector chosen(n);
    for (int64_t i = 0; i < n; ++i) chosen[i] = nonFinite[positions[static_cast<std::size_t>(i)]];
    nonFinite = chosen;
  }
  // False when the share has used up the request or no finite row exists; the caller then skips
  // the selection.
  return count != 0 && nfin != 0;
}

Matrix assembleSelectionMatrix(const Matrix& X, const Matrix& Y, bool standardise, const FiniteRowsPartition& part) {
  const int64_t cols = X.cols + Y.cols;
  auto gather = [&](const std::vector<int64_t>* rows) {
    const int64_t n = rows ? static_cast<int64_t>(rows->size()) : X.rows;
    Matrix R(n, cols);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t r = rows ? (*rows)[static_cast<std::size_t>(i)] : i;
      std::copy(X.rowPtr(r), X.rowPtr(r) + X.cols, R.rowPtr(i));
      std::copy(Y.rowPtr(r), Y.rowPtr(r) + Y.cols, R.rowPtr(i) + X.cols);
    }
    return R;
  };
  // Rows of the used columns of each normalizer, standardised, side by side.
  auto standardised = [](const std::vector<const Matrix*>& parts,
                         const std::vector<std::unique_ptr<StdDataNormalizer>>& normalizers, int64_t n) {
    int64_t width = 0;
    for (const auto& z : normalizers) width += z->usedSize();
    // All columns are constant. The result keeps its row count but has no column, which the caller
    // can test for.
    if (width == 0) return Matrix(n, 0);
    Matrix R(n, width);
    par::parallelFor(
        n,
        [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i) {
            // The target column runs on across the parts, so the outputs follow the retained
            // inputs without a gap.
            int64_t at = 0;
            for (std::size_t p = 0; p < parts.size(); ++p) {
              const StdDataNormalizer& z = *normalizers[p];
              const linalg::IndexVector& used = z.usedComponents();
              for (int64_t k = 0; k < used.size; ++k, ++at)
                R(i, at) = ((*parts[p])(i, used[k]) - z.mean()[used[k]]) * (1.0 / z.deviation()[used[k]]);
            }
          }
        },
        par::planStaticParFor(n, width));
    return R;
  };
  if (part.finite.size > 0) {
    std::vector<int64_t> rows(static_cast<std::size_t>(part.finite.size));
    for (int64_t i = 0; i < part.finite.size; ++i) rows[static_cast<std::size_t>(i)] = part.finite[i];
    const Matrix R = gather(&rows);
    if (!standardise) return R;
    std::vector<std::unique_ptr<StdDataNormalizer>> z;
    // The normalizer is built from the gathered rows, so the rows set aside have no influence on
    // mean and deviation.
    z.emplace_back(StdDataNormalizer::create(R, linalg::Vector(), linalg::Vector(), IndexVector()));
    return standardised({&R}, z, R.rows);
  }
  if (!standardise) return gather(nullptr);
  std::vector<std::unique_ptr<StdDataNormalizer>> z;
  // With every row entering, X and Y are normalized in place of a joined copy, each by its own
  // normalizer.
  z.emplace_back(StdDataNormalizer::create(X, linalg::Vector(), linalg::Vector(), IndexVector()));
  z.emplace_back(StdDataNormalizer::create(Y, linalg::Vector(), linalg::Vector(), IndexVector()));
  return standardised({&X, &Y}, z, X.rows);
}

Matrix projectOnPrincipalComponents(const Matrix& M, unsigned mode) {
  if (M.rows == 0 || M.cols == 0) return M;
  try {
    std::unique_ptr<pca::basic_pca> analysis(pca::createBasicPca());
    analysis->create(M, nullptr, 1);
    const linalg::Vector& lambda = analysis->eigenvalues;
    if (lambda.size == 0) return M;
    const int64_t cap = std::min<int64_t>(lambda.size, mode == 0 ? 10 : 20);
    // At least one component is kept, and the count stops at the first eigenvalue that is too
    // small. For 4, 1 and 1e-16 the bound is about 1.8e-15, so two components stay.
    int64_t k = 1;
    while (k < cap && lambda[k] > 2.0 * kEpsilon * lambda[0]) ++k;
    Matrix P(M.rows, k);
    par::parallelFor(
        M.rows,
        [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i) analysis->compress(static_cast<long>(k), M.rowPtr(i), 1, P.rowPtr(i), 1);
        },
        par::planStaticParFor(M.rows, k * M.cols));
    return P;
  } catch (const std::exception&) {
    return M;
  }
}

Matrix projectOnPrincipalComponents(const Matrix& X, const Matrix& Y, unsigned mode) {
  if (X.rows == 0 || X.cols == 0) return projectOnPrincipalComponents(Y, mode);
  if (Y.rows == 0 || Y.cols == 0) return projectOnPrincipalComponents(X, mode);
  if (X.rows != Y.rows) return Matrix();
  Matrix both;
  try {
    // The empty partition stands for all rows. A failure while joining gives an empty matrix,
    // whereas a failed analysis below gives the joined one back.
    both = assembleSelectionMatrix(X, Y, false, FiniteRowsPartition());
  } catch (const std::exception&) {
    return Matrix();
  }
  return projectOnPrincipalComponents(both, mode);
}

IndexVector mapSelectionBack(const IndexVector& positions, const FiniteRowsPartition& part) {
  if (positions.size == 0) return part.nonFinite;
  // Without a partition the positions already are sample rows, and their order of selection is
  // kept.
  if (part.finite.size == 0 && part.nonFinite.size == 0) return positions;
  std::vector<int64_t> rows;
  rows.reserve(static_cast<std::size_t>(positions.size + part.nonFinite.size));
  // With the finite rows 0, 2, 5 and the chosen non-finite row 3, the positions 2 and 0 become 5
  // and 0, and the sorted result is 0, 3, 5.
  for (int64_t i = 0; i < positions.size; ++i)
    rows.push_back(part.finite.size > 0 ? part.finite[positions[i]] : positions[i]);
  for (int64_t i = 0; i < part.nonFinite.size; ++i) rows.push_back(part.nonFinite[i]);
  std::sort(rows.begin(), rows.end());
  return indexVectorOf(rows);
}

// The keys are computed once, so K is read only here. T is held by reference and must outlive the
// order.
LeafRowOrder::LeafRowOrder(const Matrix& K, const Matrix& T) : keys_(static_cast<std::size_t>(K.rows)), T_(T) {
  for (int64_t r = 0; r < K.rows; ++r)
    keys_[static_cast<std::size_t>(r)] = K.cols == 1 ? K(r, 0) : scaledNorm(K.rowPtr(r), nullptr, K.cols);
}

bool LeafRowOrder::operator()(int64_t a, int64_t b) const {
  const double ka = keys_[static_cast<std::size_t>(a)], kb = keys_[static_cast<std::size_t>(b)];
  // Rounding to the grid keeps the order of values, so when the grid numbers differ, comparing the
  // plain values agrees with them.
  if (!sameOnGrid(ka, kb)) return ka < kb;
  for (int64_t c = 0; c < T_.cols; ++c)
    if (!sameOnGrid(T_(a, c), T_(b, c))) return T_(a, c) < T_(b, c);
  // The row number settles full ties, so sorting gives one result whatever order the rows arrive
  // in.
  return a < b;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
