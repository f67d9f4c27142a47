/*
 * Compares compressed-row matrices with the dense matrices they were built from. Most tests make a
 * dense matrix with many zeros, convert it with fromDense, run an operation on the sparse form and
 * check it against the dense elements or the dense kernels. Others pin down edge cases:
 * unsupported modes, empty ranges, shared storage, overlapping operands and the treatment of NaN
 * and infinity.
 */
#include "linalg/Kernels.h"
#include "linalg/SparseMatrix.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
namespace ex = qv::toolbox::exception;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An element survives when 7i + 3j is a multiple of 4, which is the same as i + j being one: with
// five columns, row 0 keeps columns 0 and 4, and row 1 keeps column 3.
Matrix sparseDense(int64_t r, int64_t c, unsigned seed) {
  Matrix m = randomMatrix(r, c, seed);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c; ++j)
      if ((i * 7 + j * 3) % 4 != 0) m(i, j) = 0.0;
  return m;
}

SparseMatrix fromDense(const Matrix& m) {
  SparseMatrix s(m.rows, m.cols, SparseMatrix::CompressedRows);
  s.init(m);
  return s;
}
}  // namespace

TEST(SparseMatrixTest, ConstructionInitAndDense) {
  SparseMatrix e(3, 4, SparseMatrix::CompressedRows);
  EXPECT_EQ(e.rowPointers.size, 4);
  EXPECT_EQ(e.nnz(), 0);
  Matrix d = e.dense();
  EXPECT_EQ(d.rows, 3);
  EXPECT_EQ(d(2, 3), 0.0);
  Matrix m(2, 2, 0.0);
  m(0, 1) = 2.0;
  m(1, 0) = kNaN;
  m(1, 1) = -0.0;
  SparseMatrix s = fromDense(m);
  // Only 2.0 and NaN are stored, because -0.0 equals zero.
  ASSERT_EQ(s.nnz(), 2);
  EXPECT_EQ(s.rowPointers[1], 1);
  EXPECT_EQ(s.rowPointers[2], 2);
  EXPECT_EQ(s.columnIndices[0], 1);
  EXPECT_EQ(s.columnIndices[1], 0);
  EXPECT_THROW(SparseMatrix(2, 2, static_cast<SparseMatrix::StorageMode>(2)), ex::WrongArgumentException);
  // Even converting to the mode already held throws, while clone with that mode makes a deep copy.
  EXPECT_THROW(s.convert(SparseMatrix::CompressedRows), ex::NotImplementedException);
  SparseMatrix c = s.clone(SparseMatrix::CompressedRows);
  c.values[0] = 5.0;
  EXPECT_EQ(s.values[0], 2.0);
  s.mode = static_cast<SparseMatrix::StorageMode>(3);
  // Compares the text as well as the type, since the constructor throws the same type with "given"
  // in place of "used".
  EXPECT_EQ(
      [&] {
        try {
          s.dense();
        } catch (const ex::WrongArgumentException& e) {
          return *ex::attached<ex::TagMessage>(e);
        }
        return std::string();
      }(),
      "Invalid or unsupported sparse matrix storage format is used.");
}

TEST(SparseMatrixTest, IdentityRowsColumnsAndBlocks) {
  // A default matrix is square with 0 rows, which does not count as an identity.
  EXPECT_FALSE(SparseMatrix().identity());
  Matrix I(3, 3, 0.0);
  for (int i = 0; i < 3; ++i) I(i, i) = 1.0;
  EXPECT_TRUE(fromDense(I).identity());
  I(1, 1) = 1.0000000001;
  EXPECT_FALSE(fromDense(I).identity());
  Matrix m = sparseDense(6, 5, 3);
  SparseMatrix s = fromDense(m);
  for (int64_t r = 0; r < 6; ++r) {
    SparseVector row = s.readRow(r);
    EXPECT_EQ(row.length, 5);
    for (int64_t k = 0; k < row.values.size; ++k) EXPECT_EQ(row.values[k], m(r, row.indices[k]));
  }
  for (int64_t c = 0; c < 5; ++c) {
    SparseVector col = s.readColumn(c);
    EXPECT_EQ(col.length, 6);
    int64_t count = 0;
    // The comparison adds 1 for each nonzero, giving the number of entries the column must return.
    for (int64_t r = 0; r < 6; ++r) count += m(r, c) != 0.0;
    ASSERT_EQ(col.values.size, count);
    for (int64_t k = 0; k < count; ++k) EXPECT_EQ(col.values[k], m(col.indices[k], c));
  }
  SparseVector row0 = s.readRow(0);
  if (row0.values.size) {
    // Writing through the row shows up in s, since readRow returns a view of its storage.
    row0.values[0] = 42.0;
    EXPECT_EQ(s.values[0], 42.0);
  }
  // Of these rows only 1 and 2 have kept positions in columns 2 and 3, so the copy ends early and
  // the last row pointers are filled in afterwards.
  SparseMatrix b = s.subarray(1, 4, 2, 3);
  Matrix bd = b.dense();
  for (int64_t i = 0; i < 4; ++i)
    for (int64_t j = 0; j < 2; ++j) EXPECT_EQ(bd(i, j), s.dense()(i + 1, j + 2));
  // The last row lies before the first, so the result is a default matrix without even the single
  // pointer an empty matrix of 0 rows would get from the constructor.
  SparseMatrix none = s.subarray(2, 1, 0, 3);
  EXPECT_EQ(none.rows, 0);
  EXPECT_EQ(none.rowPointers.size, 0);
}

TEST(SparseMatrixTest, ProductsAgreeWithDenseProducts) {
  Matrix m = sparseDense(7, 5, 4);
  SparseMatrix s = fromDense(m);
  for (int ts = 0; ts < 2; ++ts)
    for (int tb = 0; tb < 2; ++tb) {
      // op(s) is outer x inner: 7 x 5 as stored, 5 x 7 transposed.
      const int64_t inner = ts ? 7 : 5, outer = ts ? 5 : 7;
      Matrix b = tb ? randomMatrix(3, inner, 5) : randomMatrix(inner, 3, 5);
      Matrix c = randomMatrix(outer, 3, 6), want = c.clone();
      SparseMatrix::dgemm(ts, tb, 1.5, s, b, 0.5, c);
      cblas_dgemm(ts, tb, 1.5, m, b, 0.5, want);
      for (int64_t i = 0; i < outer; ++i)
        for (int64_t j = 0; j < 3; ++j) ASSERT_NEAR(c(i, j), want(i, j), 1e-14);
      // Here tb transposes a, so all four flag pairs are covered for the right-hand product too.
      Matrix a = tb ? randomMatrix(outer, 4, 7) : randomMatrix(4, outer, 7);
      Matrix c2 = randomMatrix(4, inner, 8), want2 = c2.clone();
      // op(a) is 4 x outer = 4 x rows of op(s)
      SparseMatrix::dgemm(tb, ts, -1.0, a, s, 2.0, c2);
      cblas_dgemm(tb, ts, -1.0, a, m, 2.0, want2);
      for (int64_t i = 0; i < 4; ++i)
        for (int64_t j = 0; j < inner; ++j) ASSERT_NEAR(c2(i, j), want2(i, j), 1e-14);
    }
  for (int t = 0; t < 2; ++t) {
    Vector x = randomVector(t ? 7 : 5, 9), y = randomVector(t ? 5 : 7, 10), want = y.clone();
    SparseMatrix::dgemv(t, 2.0, s, x, -1.0, y);
    cblas_dgemv(t, 2.0, m, x, -1.0, want);
    for (int64_t i = 0; i < y.size; ++i) EXPECT_NEAR(y[i], want[i], 1e-14);
    Matrix Y(t ? 5 : 7, t ? 7 : 5, 1.0);
    SparseMatrix::daxpy(t, 3.0, s, Y);
    // Where m is zero nothing is stored, and Y must still be exactly its initial 1.
    for (int64_t i = 0; i < Y.rows; ++i)
      for (int64_t j = 0; j < Y.cols; ++j) EXPECT_DOUBLE_EQ(Y(i, j), 1.0 + 3.0 * (t ? m(j, i) : m(i, j)));
  }
  Vector y(7, kNaN);
  // With alpha and beta both 0, y is filled with zeros, so its NaN must vanish.
  SparseMatrix::dgemv(false, 0.0, s, Vector(5, 1.0), 0.0, y);
  EXPECT_EQ(y[0], 0.0);
  EXPECT_THROW(SparseMatrix::dgemv(false, 1.0, s, Vector(4), 0.0, y), UnconformedDimensions);
}

TEST(SparseMatrixTest, AliasedOperandAndStoredZeros) {
  Matrix m(2, 2, 0.0);
  m(0, 0) = 2.0;
  m(1, 0) = 1.0;
  m(1, 1) = 1.0;
  SparseMatrix s = fromDense(m);
  Matrix b = randomMatrix(2, 2, 11), bOld = b.clone(), want(2, 2, 0.0);
  cblas_dgemm(false, false, 1.0, m, bOld, 0.0, want);
  // b is operand and output at once; beta = 0 clears the output first, so the result is right only
  // if dgemm copied b beforehand.
  SparseMatrix::dgemm(false, false, 1.0, s, b, 0.0, b);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_DOUBLE_EQ(b(i, j), want(i, j));
  // A stored zero: skipped on the left, multiplied on the right.
  s.values[0] = 0.0;
  Matrix inf(2, 2, std::numeric_limits<double>::infinity());
  Matrix cl(2, 2, 0.0), cr(2, 2, 0.0);
  SparseMatrix::dgemm(false, false, 1.0, s, inf, 0.0, cl);
  EXPECT_FALSE(std::isnan(cl(0, 0)));
  // Element (0, 0) includes infinity times the stored 0, which is NaN; in the product above, that
  // entry was skipped and the element stayed 0.
  SparseMatrix::dgemm(false, false, 1.0, inf, s, 0.0, cr);
  EXPECT_TRUE(std::isnan(cr(0, 0)));
}
