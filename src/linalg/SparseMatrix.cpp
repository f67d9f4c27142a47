/*
 * Builds compressed-row matrices from dense ones, reads parts of them back and multiplies them
 * with dense operands. Row i owns the positions rowPointers[i] up to, but not including,
 * rowPointers[i + 1] in both values and columnIndices, and every loop here walks those ranges. The
 * products check shapes first, then scale the output by beta, and only then add the sparse
 * contributions, so an early return for alpha = 0 still leaves beta times the output. Code that
 * fills the arrays by hand must keep the columns of a row ascending, because readColumn searches
 * them by bisection.
 */
#include "linalg/SparseMatrix.h"

#include "linalg/Kernels.h"

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

// Rejects a mode supplied by a caller; checkMode does the same for the mode already held, and its
// message ends in "used" instead of "given".
void checkModeGiven(int32_t mode) {
  if (mode != SparseMatrix::CompressedRows)
    QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unsupported sparse matrix storage format is given."));
}

// Scales c by beta: zeros for 0, untouched for 1, multiplied otherwise.
void scaleOutput(double beta, Matrix& c) {
  // Filling instead of multiplying matters for beta = 0: NaN or infinity in the old output would
  // survive a product with zero.
  if (beta == 0.0)
    c.fill(0.0);
  else if (beta != 1.0)
    cblas_dscal(beta, c);
}

// The dense operand, or a deep copy of it when it may alias the output.
Matrix unaliased(const Matrix& x, const Matrix& c, double alpha) {
  // With alpha = 0 the operand is never read, so no copy is needed even when it overlaps.
  if (alpha == 0.0 || !x.overlaps(c)) return x;
  Matrix r(x.rows, x.cols);
  details::copyMatrixData(x.rows, x.cols, x.data, x.ld, r.data, r.ld);
  return r;
}

}  // namespace

SparseMatrix::SparseMatrix(int64_t r, int64_t c, StorageMode m) : mode(m), rows(r), cols(c) {
  checkModeGiven(m);
  // All pointers at zero make every row empty, so the matrix is valid before init: 3 rows give
  // four zeros.
  rowPointers = IndexVector(r + 1, 0);
}

void SparseMatrix::checkMode() const {
  if (mode != CompressedRows)
    QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unsupported sparse matrix storage format is used."));
}

// Throws for every argument, the current mode included; clone gets here only when the requested
// mode differs.
SparseMatrix SparseMatrix::convert(StorageMode) const {
  QV_THROW(toolbox::exception::NotImplementedException()
           << toolbox::exception::ErrName("conversion of sparse matrix between different storage schemes"));
}

SparseMatrix SparseMatrix::clone(StorageMode m) const {
  if (m != mode) return convert(m);
  SparseMatrix r(rows, cols, CompressedRows);
  // The constructor accepts only CompressedRows, so the mode is copied afterwards; this lets a
  // matrix holding another mode be cloned to that same mode.
  r.mode = mode;
  r.values = values.size ? values.clone() : Vector();
  r.rowPointers = rowPointers.clone();
  r.columnIndices = columnIndices.size ? columnIndices.clone() : IndexVector();
  return r;
}

// Two passes: the first collects the columns of the nonzeros and the row pointers, the second
// fills arrays of the exact size. The extent comes from rows and cols, so m must be at least that
// large. NaN compares unequal to zero and is stored, while -0.0 is dropped. For the rows (0, 2)
// and (NaN, -0.0) the pointers become 0, 1, 2 and the columns 1, 0.
void SparseMatrix::init(const Matrix& m) {
  checkModeGiven(mode);
  IndexVector p(rows + 1);
  p[0] = 0;
  std::vector<int64_t> queue;
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j)
      if (m(i, j) != 0.0) queue.push_back(j);
    p[i + 1] = static_cast<int64_t>(queue.size());
  }
  const int64_t n = static_cast<int64_t>(queue.size());
  IndexVector ci(n);
  Vector v(n);
  // k runs on across rows, since each row's range starts where the previous one ended.
  int64_t k = 0;
  for (int64_t i = 0; i < rows; ++i)
    for (; k < p[i + 1]; ++k) {
      ci[k] = queue[static_cast<std::size_t>(k)];
      v[k] = m(i, ci[k]);
    }
  rowPointers = p;
  columnIndices = ci;
  values = v;
}

bool SparseMatrix::identity() const {
  // Stored entries are counted, so an explicit zero off the diagonal makes the answer false. A
  // matrix without rows is not an identity.
  if (rows != cols || rows == 0 || nnz() != rows) return false;
  checkMode();
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t a = rowPointers[i];
    // Each row must hold exactly one entry, on the diagonal and equal to 1.0 without tolerance.
    if (rowPointers[i + 1] != a + 1 || columnIndices[a] != i || !(values[a] == 1.0)) return false;
  }
  return true;
}

Matrix SparseMatrix::dense() const {
  Matrix d(rows, cols, 0.0);
  checkMode();
  // Assigns instead of adding: if a row listed a column twice, the last value would win here,
  // whereas the products would add both.
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t k = rowPointers[i]; k < rowPointers[i + 1]; ++k) d(i, columnIndices[k]) = values[k];
  return d;
}

SparseVector SparseMatrix::readRow(int64_t r) const {
  checkMode();
  SparseVector s;
  s.length = cols;
  const int64_t a = rowPointers[r], b = rowPointers[r + 1];
  if (b <= a) return s;
  // Bounds of subarray are inclusive, hence b - 1 and the separate return for an empty row. The
  // result shares storage with this matrix, so writing to it changes the matrix.
  s.values = values.subarray(a, b - 1);
  s.indices = columnIndices.subarray(a, b - 1);
  return s;
}

// Counts the matches over all entries to size the result, then bisects each row until that many
// are found. The arrays are new, so unlike readRow the result can be changed without touching the
// matrix.
SparseVector SparseMatrix::readColumn(int64_t c) const {
  checkMode();
  SparseVector s;
  s.length = rows;
  int64_t count = 0;
  for (int64_t k = 0; k < nnz(); ++k)
    if (columnIndices[k] == c) ++count;
  if (count == 0) return s;
  s.values = Vector(count, 0.0);
  s.indices = IndexVector(count, 0);
  int64_t found = 0;
  for (int64_t i = 0; i < rows && found < count; ++i) {
    const int64_t* first = columnIndices.data + rowPointers[i];
    const int64_t* last = columnIndices.data + rowPointers[i + 1];
    const int64_t* it = std::lower_bound(first, last, c);
    if (it != last && *it == c) {
      // The offset from the start of columnIndices, not of the row, is the position in values.
      s.values[found] = values[it - columnIndices.data];
      s.indices[found] = i;
      ++found;
    }
  }
  return s;
}

// Both ends of each range are inclusive: rows 1 to 4 and columns 2 to 3 give a 4 x 2 matrix. An
// empty range returns a default matrix, which has no row pointers at all. Entries are counted
// first, then copied with columns shifted by c0.
SparseMatrix SparseMatrix::subarray(int64_t r0, int64_t r1, int64_t c0, int64_t c1) const {
  SparseMatrix r;
  if (r1 - r0 + 1 <= 0 || c1 - c0 + 1 <= 0) return r;
  r.mode = mode;
  r.rows = r1 - r0 + 1;
  r.cols = c1 - c0 + 1;
  checkMode();
  auto inRange = [&](int64_t k) { return columnIndices[k] >= c0 && columnIndices[k] <= c1; };
  int64_t n = 0;
  for (int64_t i = r0; i <= r1; ++i)
    for (int64_t k = rowPointers[i]; k < rowPointers[i + 1]; ++k) n += inRange(k) ? 1 : 0;
  r.rowPointers = IndexVector(r.rows + 1, 0);
  r.columnIndices = IndexVector(n);
  r.values = Vector(n);
  if (n == 0) return r;
  int64_t m = 0;
  for (int64_t i = r0; i <= r1; ++i) {
    for (int64_t k = rowPointers[i]; k < rowPointers[i + 1] && m < n; ++k)
      if (inRange(k)) {
        r.columnIndices[m] = columnIndices[k] - c0;
        r.values[m] = values[k];
        ++m;
      }
    r.rowPointers[i - r0 + 1] = m;
    // Once the last entry is copied the remaining rows are empty, and their pointers must still
    // equal n. With four rows, n = 2 and the last entry in the second row, pointers 2 to 4 all
    // become 2.
    if (m == n) {
      for (int64_t q = i - r0 + 1; q <= r.rows; ++q) r.rowPointers[q] = n;
      break;
    }
  }
  return r;
}

void SparseMatrix::daxpy(bool trans, double alpha, const SparseMatrix& s, Matrix& y) {
  const int64_t r = trans ? s.cols : s.rows, c = trans ? s.rows : s.cols;
  if (y.rows != r || y.cols != c) QV_THROW(UnconformedDimensions());
  if (alpha == 0.0 || s.rows == 0 || s.cols == 0 || s.nnz() == 0) return;
  s.checkMode();
  for (int64_t i = 0; i < s.rows; ++i)
    for (int64_t k = s.rowPointers[i]; k < s.rowPointers[i + 1]; ++k) {
      // Only positions stored in s are touched; the rest of y keeps its value.
      double& e = trans ? y(s.columnIndices[k], i) : y(i, s.columnIndices[k]);
      e = alpha * s.values[k] + e;
    }
}

// Untransposed, each row gives one dot product; transposed, row i is scaled by alpha * x[i] and
// scattered over y. No copy of x is made, so it must not overlap y, which is written first.
void SparseMatrix::dgemv(bool trans, double alpha, const SparseMatrix& s, const Vector& x, double beta, Vector& y) {
  const int64_t r = trans ? s.cols : s.rows, c = trans ? s.rows : s.cols;
  if (x.size != c || y.size != r) QV_THROW(UnconformedDimensions());
  if (beta == 0.0)
    y.fill(0.0);
  else if (beta != 1.0)
    cblas_dscal(beta, y);
  if (alpha == 0.0 || s.rows == 0 || s.cols == 0 || s.nnz() == 0) return;
  s.checkMode();
  for (int64_t i = 0; i < s.rows; ++i) {
    const int64_t a = s.rowPointers[i], b = s.rowPointers[i + 1];
    if (!trans) {
      double sum = 0.0;
      for (int64_t k = a; k < b; ++k) sum += x[s.columnIndices[k]] * s.values[k];
      y[i] = sum * alpha + y[i];
    } else if (b > a) {
      const double d = alpha * x[i];
      for (int64_t k = a; k < b; ++k) y[s.columnIndices[k]] = d * s.values[k] + y[s.columnIndices[k]];
    }
  }
}

void SparseMatrix::dgemm(bool transS, bool transB, double alpha, const SparseMatrix& s, const Matrix& b, double beta,
                         Matrix& c) {
  const int64_t sr = transS ? s.cols : s.rows, sc = transS ? s.rows : s.cols;
  const int64_t br = transB ? b.cols : b.rows, bc = transB ? b.rows : b.cols;
  if (sc != br || sr != c.rows || bc != c.cols) QV_THROW(UnconformedDimensions());
  // Must come before scaleOutput, which would otherwise overwrite b when both share storage.
  const Matrix bb = unaliased(b, c, alpha);
  scaleOutput(beta, c);
  if (alpha == 0.0 || sr == 0 || bc == 0 || sc == 0) return;
  s.checkMode();
  const int64_t n = c.cols;
  for (int64_t i = 0; i < s.rows; ++i)
    for (int64_t k = s.rowPointers[i]; k < s.rowPointers[i + 1]; ++k) {
      const int64_t j = s.columnIndices[k];
      const double e = alpha * s.values[k];
      // Skipping zeros means a stored zero never meets infinity or NaN in b; the overload with the
      // sparse operand on the right has no such skip.
      if (e == 0.0) continue;
      // Entry (i, j) of s adds e times row j of op(b) to row i of c, with i and j swapped when s
      // is transposed. A row of a transposed b is a column in storage, read with step ld.
      double* crow = c.rowPtr(transS ? j : i);
      const int64_t src = transS ? i : j;
      const double* brow = transB ? bb.data + src : bb.rowPtr(src);
      const int64_t inc = transB ? bb.ld : 1;
      if (e == 1.0)
        for (int64_t t = 0; t < n; ++t) crow[t] = brow[t * inc] + crow[t];
      else
        for (int64_t t = 0; t < n; ++t) crow[t] = e * brow[t * inc] + crow[t];
    }
}

void SparseMatrix::dgemm(bool transA, bool transS, double alpha, const Matrix& a, const SparseMatrix& s, double beta,
                         Matrix& c) {
  const int64_t ar = transA ? a.cols : a.rows, ac = transA ? a.rows : a.cols;
  const int64_t sr = transS ? s.cols : s.rows, sc = transS ? s.rows : s.cols;
  if (ac != sr || ar != c.rows || sc != c.cols) QV_THROW(UnconformedDimensions());
  const Matrix aa = unaliased(a, c, alpha);
  scaleOutput(beta, c);
  if (alpha == 0.0 || ar == 0 || sc == 0 || ac == 0) return;
  s.checkMode();
  auto opA = [&](int64_t r, int64_t k) { return transA ? aa(k, r) : aa(r, k); };
  for (int64_t r = 0; r < c.rows; ++r)
    for (int64_t j = 0; j < s.rows; ++j) {
      const int64_t p0 = s.rowPointers[j], p1 = s.rowPointers[j + 1];
      // Row j of s is row j of op(s) when untransposed, so one element of op(a) is spread over the
      // columns it stores. Transposed, it is column j of op(s), and its entries are summed into
      // the single element c(r, j).
      if (!transS) {
        const double w = opA(r, j);
        for (int64_t k = p0; k < p1; ++k) c(r, s.columnIndices[k]) += (alpha * s.values[k]) * w;
      } else {
        double acc = c(r, j);
        for (int64_t k = p0; k < p1; ++k) {
          acc += (alpha * s.values[k]) * opA(r, s.columnIndices[k]);
          c(r, j) = acc;
        }
      }
    }
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
