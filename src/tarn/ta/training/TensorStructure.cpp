/*
 * Decides whether the rows of a sample form a Cartesian product over groups of columns, and finds
 * those groups. Most of the work follows one scheme: sort row numbers by a list of key columns,
 * then compare neighbouring rows exactly. Detection counts the distinct values per column, drops
 * repeated rows and peels off one factor at a time; after a success the matrix shrinks to one
 * group of rows, on which the factor's columns are constant. Validation peels a given list of
 * factors in the same way. Peeling needs distinct rows and column counts that stay in step with
 * the shrinking matrix.
 */
#include "tarn/ta/training/TensorStructure.h"

#include "linalg/Exceptions.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <ctime>
#include <limits>
#include <numeric>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;

namespace {

// Sorts v in place, so the caller's order is lost. For {1, 2, 2, 5} two neighbours differ, which
// gives 3.
int64_t distinctSorted(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  int64_t count = 1;
  for (std::size_t i = 1; i < v.size(); ++i) count += v[i] != v[i - 1];
  return count;
}

void checkSubspace(const IndexVector& subspace, const Matrix& X) {
  bool ok = subspace.size > 0;
  for (int64_t i = 0; i < subspace.size && ok; ++i) ok = subspace[i] >= 0 && subspace[i] < X.cols;
  if (!ok) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid subspace given"));
}

// Row a before row b over the columns in the given order (first most significant).
struct RowLess {
  const Matrix& X;
  const std::vector<int64_t>& columns;
  bool operator()(int64_t a, int64_t b) const {
    for (const int64_t c : columns) {
      const double u = X(a, c), v = X(b, c);
      // The comparison is exact, without a tolerance. std::sort needs a strict weak ordering, so
      // the values are expected to hold no NaN.
      if (u != v) return u < v;
    }
    return false;
  }
};

// X stays untouched, as only row numbers move. Rows equal on all the keys come out in no
// particular order because std::sort is not stable.
std::vector<int64_t> sortedRows(const Matrix& X, const std::vector<int64_t>& columns) {
  std::vector<int64_t> rows(static_cast<std::size_t>(X.rows));
  std::iota(rows.begin(), rows.end(), int64_t(0));
  std::sort(rows.begin(), rows.end(), RowLess{X, columns});
  return rows;
}

bool sameOn(const Matrix& X, int64_t a, int64_t b, const std::vector<int64_t>& columns) {
  for (const int64_t c : columns)
    if (X(a, c) != X(b, c)) return false;
  return true;
}

std::vector<int64_t> listed(const IndexVector& v, bool reversed) {
  std::vector<int64_t> out(v.data, v.data + v.size);
  if (reversed) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

IndexVector countUniqueColumnValues(const Matrix& X) {
  IndexVector counts(X.cols, 0);
  if (X.rows == 0) return counts;
  std::vector<double> column(static_cast<std::size_t>(X.rows));
  for (int64_t j = 0; j < X.cols; ++j) {
    // The buffer is filled again for each column because distinctSorted reorders it.
    for (int64_t i = 0; i < X.rows; ++i) column[static_cast<std::size_t>(i)] = X(i, j);
    counts[j] = distinctSorted(column);
  }
  return counts;
}

int64_t countUniqueElements(const IndexVector& subspace, const Matrix& X) {
  checkSubspace(subspace, X);
  if (X.rows <= 1) return X.rows;
  const std::vector<int64_t> columns = listed(subspace, false);
  const std::vector<int64_t> rows = sortedRows(X, columns);
  int64_t count = 1;
  for (std::size_t i = 1; i < rows.size(); ++i) count += !sameOn(X, rows[i], rows[i - 1], columns);
  return count;
}

void sortRowIndices(bool forward, const Matrix& X, const IndexVector& columns, IndexVector& order) {
  order = IndexVector(X.rows);
  std::vector<int64_t> rows(static_cast<std::size_t>(X.rows));
  std::iota(rows.begin(), rows.end(), int64_t(0));
  // Without key columns the order stays 0, 1, 2 and so on. The columns are not range-checked here,
  // so the caller must pass valid ones.
  if (columns.size > 0 && X.rows > 0 && X.cols > 0) {
    const std::vector<int64_t> keys = listed(columns, !forward);
    std::sort(rows.begin(), rows.end(), RowLess{X, keys});
  }
  for (int64_t i = 0; i < X.rows; ++i) order[i] = rows[static_cast<std::size_t>(i)];
}

Matrix getTensorFactor(const IndexVector& subspace, const Matrix& X) {
  checkSubspace(subspace, X);
  if (X.rows == 0 || X.cols == 0) return Matrix(0, subspace.size);
  // With reversed keys the last listed column is the most significant, so the first coordinate
  // runs fastest: {0, 1} on the grid {1, 2, 3} x {10, 20} gives (1, 10), (2, 10), (3, 10), (1, 20)
  // and so on.
  const std::vector<int64_t> keys = listed(subspace, true);
  const std::vector<int64_t> rows = sortedRows(X, keys);
  std::vector<int64_t> kept;
  for (const int64_t r : rows)
    if (kept.empty() || !sameOn(X, r, kept.back(), keys)) kept.push_back(r);
  Matrix out(static_cast<int64_t>(kept.size()), subspace.size);
  for (std::size_t r = 0; r < kept.size(); ++r)
    for (int64_t j = 0; j < subspace.size; ++j) out(static_cast<int64_t>(r), j) = X(kept[r], subspace[j]);
  return out;
}

// Sorts the rows by the subspace and then by the complement, so that each subspace point owns one
// run of rows, and compares each run with the first. The rows must be distinct and uniqueCounts
// must describe this X. After a false result rows may be empty or may hold the first group, so it
// is meaningful only with true.
bool isTensorFactor(const Matrix& X, const IndexVector& uniqueCounts, const IndexVector& subspace, IndexVector& rows) {
  rows = IndexVector();
  if (X.rows == 0 || X.cols == 0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Empty input matrix given [%d x %d]") % X.rows % X.cols).str()));
  // A factor must leave at least one column for the complement, so a subspace as wide as X is an
  // error rather than a negative answer.
  if (subspace.size >= X.cols)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "%1% input variables cannot form valid tensor factor of %2%-dimensional input (%1% "
                                    ">= %2%)") %
                                subspace.size % X.cols)
                                   .str()));
  checkSubspace(subspace, X);
  std::vector<char> inS(static_cast<std::size_t>(X.cols), 0);
  for (int64_t i = 0; i < subspace.size; ++i) inS[static_cast<std::size_t>(subspace[i])] = 1;
  std::vector<int64_t> complement;
  for (int64_t c = 0; c < X.cols; ++c)
    if (!inS[static_cast<std::size_t>(c)]) complement.push_back(c);
  int64_t a = 0, b = 0;
  for (const int64_t c : complement) a = std::max(a, uniqueCounts[c]);
  for (int64_t i = 0; i < subspace.size; ++i) b = std::max(b, uniqueCounts[subspace[i]]);
  // The complement has at least a distinct points and the subspace at least b, so a product needs
  // a * b rows. With counts 3 and 2, five rows are refused before any sorting.
  if (X.rows < a * b) return false;
  // S from its last column to its first, then the complement from the highest column.
  std::vector<int64_t> keys = listed(subspace, true), S = listed(subspace, false);
  // The complement keys come last and order the rows inside each group, which lets two groups be
  // compared position by position.
  keys.insert(keys.end(), complement.rbegin(), complement.rend());
  const std::vector<int64_t> sorted = sortedRows(X, keys);
  std::size_t groupSize = 1;
  while (groupSize < sorted.size() && sameOn(X, sorted[groupSize], sorted[0], S)) ++groupSize;
  rows = IndexVector(static_cast<int64_t>(groupSize));
  for (std::size_t q = 0; q < groupSize; ++q) rows[static_cast<int64_t>(q)] = sorted[q];
  // Equal groups need an exact division; this also keeps start + q inside the sorted list in the
  // loop below.
  if (sorted.size() % groupSize != 0) return false;
  for (std::size_t start = groupSize; start < sorted.size(); start += groupSize) {
    for (std::size_t q = 0; q < groupSize; ++q) {
      if (!sameOn(X, sorted[start + q], sorted[start], S)) return false;
      // Position q of each group must carry the same complement values as position q of the first
      // group.
      if (!sameOn(X, sorted[start + q], sorted[q], complement)) return false;
    }
    // A next block with the same subspace values would mean that this group is longer than the
    // first one.
    if (start + groupSize < sorted.size() && sameOn(X, sorted[start + groupSize], sorted[start], S)) return false;
  }
  return true;
}

// Constant columns are left out of both extremes. With a single varying column of 3 values both
// extremes are 3, so at least 9 points are asked for, and 3 distinct points are refused.
bool mayHaveTensorStructure(int64_t points, const IndexVector& uniqueCounts) {
  if (uniqueCounts.size == 0) return false;
  int64_t largest = 1, smallest = points;
  for (int64_t i = 0; i < uniqueCounts.size; ++i)
    if (uniqueCounts[i] != 1) {
      largest = std::max(largest, uniqueCounts[i]);
      smallest = std::min(smallest, uniqueCounts[i]);
    }
  return largest > 1 && points >= largest * smallest;
}

namespace {

// The column groups of one size tried by the search: runs of consecutive columns
// (windows), or every other combination in lexicographic order. Combinations with a
// marked column are skipped.
class CombinationEnumerator {
 public:
  CombinationEnumerator(int64_t columns, int64_t size, const std::vector<char>& marked, bool windows)
      : n_(columns), k_(size), marked_(marked), windows_(windows), current_(static_cast<std::size_t>(size)) {
    std::iota(current_.begin(), current_.end(), int64_t(0));
    const int64_t usable = std::count(marked.begin(), marked.end(), 0);
    // With fewer unmarked columns than the group size no combination can be acceptable, so the
    // enumeration starts finished.
    done_ = k_ <= 0 || usable < k_ || k_ > n_;
    if (!done_ && !acceptable()) step();
  }

  bool done() const { return done_; }
  const std::vector<int64_t>& current() const { return current_; }
  void next() {
    if (!done_) step();
  }

 private:
  bool consecutive() const { return current_.back() - current_.front() == k_ - 1; }
  bool acceptable() const {
    for (const int64_t c : current_)
      if (marked_[static_cast<std::size_t>(c)]) return false;
    // In the second mode consecutive runs are skipped, as they belong to the window mode. A single
    // column counts as consecutive, so size 1 yields nothing there.
    return windows_ || !consecutive();
  }
  // The next combination of the mode, whatever its columns; false past the last.
  bool advance() {
    if (windows_) {
      if (current_.front() + 1 > n_ - k_) return false;
      for (int64_t& c : current_) ++c;
      return true;
    }
    // Finds the rightmost position that can still grow, raises it and packs the later ones right
    // behind it. For 4 columns taken 2 at a time, {0, 3} has its last position at the limit, so
    // the first grows and {1, 2} follows.
    int64_t i = k_ - 1;
    while (i >= 0 && current_[static_cast<std::size_t>(i)] == n_ - k_ + i) --i;
    if (i < 0) return false;
    ++current_[static_cast<std::size_t>(i)];
    for (int64_t j = i + 1; j < k_; ++j)
      current_[static_cast<std::size_t>(j)] = current_[static_cast<std::size_t>(j - 1)] + 1;
    return true;
  }
  void step() {
    do {
      if (!advance()) {
        done_ = true;
        return;
      }
    } while (!acceptable());
  }

  int64_t n_, k_;
  // A reference, not a copy: columns marked by the search while it enumerates are skipped from the
  // next step on. The vector must outlive the enumerator.
  const std::vector<char>& marked_;
  bool windows_;
  std::vector<int64_t> current_;
  bool done_ = false;
};

IndexVector toIndexVector(const std::vector<int64_t>& v) {
  IndexVector out(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<int64_t>(i)] = v[i];
  return out;
}

}  // namespace

// The first pass tries windows of each size without a time limit; the second tries the other
// combinations until the deadline. Both share the marks, the counts and the shrinking matrix, so a
// factor found early makes the later tests cheaper.
std::vector<IndexVector> findTensorFactors(const Matrix& X, IndexVector uniqueCounts,
                                           const toolbox::options::OptionsMap& options) {
  if (!mayHaveTensorStructure(X.rows, uniqueCounts)) return {};
  // The counts are changed during the search, so it works on a clone and leaves the caller's
  // vector alone.
  IndexVector U = uniqueCounts.clone();
  const unsigned int timeout = std::min<unsigned int>(ta_options::TensorDecompositionTimeout.readAndValidate(options),
                                                      static_cast<unsigned int>(std::numeric_limits<int>::max()));
  const int64_t columns = X.cols;
  std::vector<IndexVector> factors;
  std::vector<char> marked(static_cast<std::size_t>(columns), 0);  // columns not in the unassigned list
  int64_t unassigned = 0;
  for (int64_t c = 0; c < columns; ++c) {
    if (U[c] == 1) {
      factors.push_back(toIndexVector({c}));
      marked[static_cast<std::size_t>(c)] = 1;
    } else {
      ++unassigned;
    }
  }
  const std::size_t constants = factors.size();
  Matrix rest = X;

  for (int pass = 0; pass < 2; ++pass) {
    const bool exhaustive = pass == 1;
    const std::time_t deadline = exhaustive ? std::time(nullptr) + static_cast<std::time_t>(timeout) : 0;
    auto expired = [&] { return exhaustive && std::time(nullptr) >= deadline; };
    // A group never exceeds half the columns, which also keeps it narrower than the matrix, as
    // isTensorFactor demands. The bound follows unassigned as factors are found.
    for (int64_t h = 1; h <= std::min(unassigned, columns / 2); ++h) {
      for (CombinationEnumerator e(columns, h, marked, !exhaustive); !e.done(); e.next()) {
        // A combination may hold a column marked by a success earlier in this size.
        bool free = true;
        for (const int64_t c : e.current()) free = free && !marked[static_cast<std::size_t>(c)];
        if (!free) continue;
        const IndexVector S = toIndexVector(e.current());
        IndexVector rows;
        if (isTensorFactor(rest, U, S, rows)) {
          factors.push_back(S);
          for (const int64_t c : e.current()) {
            marked[static_cast<std::size_t>(c)] = 1;
            // In the rows kept below this column has one value, so its count becomes 1. The other
            // counts stay valid because each group holds the same complement points.
            U[c] = 1;
          }
          unassigned -= h;
          rest = selectRows(rows, rest);
        } else if (expired()) {
          break;
        }
      }
      // A further split needs a part of at most half the unassigned columns, and sizes up to h are
      // done. With h = 1 and 3 columns left, a split would contain a single column, so the three
      // are joined. When time has run out they are joined untested.
      if (exhaustive && unassigned > 0 && (2 * h + 1 >= unassigned || expired())) {
        std::vector<int64_t> last;
        for (int64_t c = 0; c < columns; ++c)
          if (!marked[static_cast<std::size_t>(c)]) last.push_back(c);
        factors.push_back(toIndexVector(last));
        std::fill(marked.begin(), marked.end(), 1);
        unassigned = 0;
        break;
      }
    }
  }

  // Constant columns do not count as structure, so at least two varying factors are needed.
  if (factors.size() - constants <= 1) return {};
  // Each factor is non-empty and ascending, so its first entry is its smallest column and the
  // factors get a definite order.
  std::sort(factors.begin(), factors.end(), [](const IndexVector& a, const IndexVector& b) { return a[0] < b[0]; });
  return factors;
}

bool detectTensorStructure(const Matrix& X, std::vector<IndexVector>& factors,
                           const toolbox::options::OptionsMap& options) {
  factors.clear();
  if (X.rows == 0 || X.cols == 0) return false;
  const IndexVector U = countUniqueColumnValues(X);
  // A cheap refusal before the rows are sorted. Repeated rows can make it pass, so
  // findTensorFactors repeats the test with the number of distinct rows.
  if (!mayHaveTensorStructure(X.rows, U)) return false;
  // Dropping repeated rows leaves the distinct values per column unchanged, so the counts of X
  // still fit.
  factors = findTensorFactors(uniqueRows(X), U, options);
  return !factors.empty();
}

Matrix uniqueRows(const Matrix& X) {
  std::vector<int64_t> all(static_cast<std::size_t>(X.cols));
  std::iota(all.begin(), all.end(), int64_t(0));
  const std::vector<int64_t> rows = sortedRows(X, all);
  std::vector<int64_t> kept;
  for (const int64_t r : rows)
    if (kept.empty() || !sameOn(X, r, kept.back(), all)) kept.push_back(r);
  // Here the rows keep their original order, so callers must not rely on a sorted result.
  if (static_cast<int64_t>(kept.size()) == X.rows) return X;
  Matrix out(static_cast<int64_t>(kept.size()), X.cols);
  for (std::size_t r = 0; r < kept.size(); ++r)
    for (int64_t j = 0; j < X.cols; ++j) out(static_cast<int64_t>(r), j) = X(kept[r], j);
  return out;
}

Matrix selectRows(IndexVector rows, const Matrix& X) {
  std::vector<int64_t> list(rows.data, rows.data + rows.size);
  std::sort(list.begin(), list.end());
  bool consecutive = true;
  for (std::size_t i = 1; i < list.size() && consecutive; ++i) consecutive = list[i] == list[i - 1] + 1;
  // subarray takes inclusive bounds. The result can share storage with X, while the path below
  // copies. An empty list has no front or back and must take the copying path.
  if (!list.empty() && consecutive) return X.subarray(list.front(), list.back(), 0, X.cols - 1);
  Matrix out(static_cast<int64_t>(list.size()), X.cols);
  for (std::size_t r = 0; r < list.size(); ++r)
    for (int64_t j = 0; j < X.cols; ++j) out(static_cast<int64_t>(r), j) = X(list[r], j);
  return out;
}

// Cheap checks on order and counts come first, then the factors are peeled off one by one. The
// number returned is the row count of X when the counts refuse, the rows of the current slice when
// a factor fails, and the distinct rows of X at the end.
std::pair<bool, int64_t> validateTensorStructure(const Matrix& X, const std::vector<IndexVector>& factors,
                                                 bool acceptSingleFactor, IndexVector uniqueCounts) {
  if (X.rows == 0 || X.cols == 0) return {false, 0};
  for (const IndexVector& f : factors)
    for (int64_t i = 0; i < f.size; ++i) {
      if (f[i] < 0 || f[i] >= X.cols) QV_THROW(linalg::UnconformedDimensions());
      if (i > 0 && !(f[i] > f[i - 1]))
        QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid tensor factors sort order"));
    }
  IndexVector U = uniqueCounts.size == 0 ? countUniqueColumnValues(X) : uniqueCounts.clone();
  int64_t e = X.rows, nonConstant = 0;
  for (const IndexVector& f : factors) {
    int64_t m = 1;
    for (int64_t i = 0; i < f.size; ++i) m = std::max(m, U[f[i]]);
    // Repeated integer division reaches 0 exactly when the rows are fewer than the product of the
    // largest counts, without forming a product that could overflow. With 5 rows and counts 3 and
    // 2: 5 / 3 = 1, then 1 / 2 = 0.
    e /= m;
    nonConstant += m > 1;
  }
  if (e == 0 || (!acceptSingleFactor && nonConstant < 2)) return {false, X.rows};
  Matrix distinct = uniqueRows(X);
  std::vector<char> covered(static_cast<std::size_t>(X.cols), 0);
  for (const IndexVector& f : factors) {
    IndexVector rows;
    if (!isTensorFactor(distinct, U, f, rows)) return {false, distinct.rows};
    distinct = selectRows(rows, distinct);
    for (int64_t i = 0; i < f.size; ++i) {
      covered[static_cast<std::size_t>(f[i])] = 1;
      // The slice now holds one value in this column, and the tests of the later factors rely on
      // counts that match the slice.
      U[f[i]] = 1;
    }
  }
  // Each column must belong to some factor; a column left out, even a constant one, makes the
  // answer false.
  const bool all = std::find(covered.begin(), covered.end(), 0) == covered.end();
  return {all, uniqueRows(X).rows};
}

// Needs n of at least 1. The first entry of each column in the workspace is overwritten, while the
// other entries are read only.
void medianOfDuplicates(int64_t m, int64_t n, double* workspace, int64_t ld, double* target, int64_t stride,
                        linalg::CBLAS_ORDER order) {
  std::vector<double> column(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < m; ++i) {
    auto at = [&](int64_t r) -> double& {
      return order == linalg::CblasColMajor ? workspace[i * ld + r] : workspace[r * ld + i];
    };
    at(0) = target[i * stride];
    // The selection below reorders its input, so it runs on a copy and the workspace keeps its
    // order.
    for (int64_t r = 0; r < n; ++r) column[static_cast<std::size_t>(r)] = at(r);
    const auto middle = column.begin() + n / 2;
    std::nth_element(column.begin(), middle, column.end());
    double median = *middle;
    // nth_element leaves nothing greater before the middle, so the largest entry there is the
    // lower of the two middle ones. For {4, 2} the upper is 4 and the lower is 2, giving 3.
    if (n % 2 == 0) median = 0.5 * (median + *std::max_element(column.begin(), middle));
    target[i * stride] = median;
  }
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
