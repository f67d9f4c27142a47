/*
 * Checks the block Cholesky factorization and the block solves against dense computations on the
 * same data. The helpers build a positive-definite matrix, copy it into blocks and gather the
 * blocks back into a dense triangle. The solve tests start from a known solution, form the
 * right-hand side by a plain product and expect the solve to return that solution. The remaining
 * tests cover block shapes, fill values, empty input and the exceptions with their messages.
 */
#include "linalg/BlockTriangularMatrix.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
namespace ex = qv::toolbox::exception;

namespace {

// Running sums with one entry more than there are blocks: sizes 2, 1, 3 give 0, 2, 3, 6. Entry i
// is where block i starts, entry i + 1 is one past its end, and the last entry is the full
// dimension.
std::vector<int64_t> offsets(const IndexVector& sizes) {
  std::vector<int64_t> o(1, 0);
  for (int64_t i = 0; i < sizes.size; ++i) o.push_back(o.back() + sizes[i]);
  return o;
}

// A random symmetric positive-definite matrix.
Matrix spd(int64_t n, unsigned seed) {
  // R * R' is only sure to be positive semidefinite. Adding n to the diagonal lifts every
  // eigenvalue to at least about n, so the factorization cannot fail and the solves stay well
  // conditioned enough for the tight tolerances.
  const Matrix r = randomMatrix(n, n, seed);
  Matrix a(n, n, 0.0);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) {
      for (int64_t k = 0; k < n; ++k) a(i, j) += r(i, k) * r(j, k);
      if (i == j) a(i, j) += static_cast<double>(n);
    }
  return a;
}

// The blocks of the chosen triangle of a dense matrix.
void fill(BlockTriangularMatrix& b, const IndexVector& sizes, const Matrix& dense) {
  const std::vector<int64_t> o = offsets(sizes);
  for (int64_t i = 0; i < sizes.size; ++i)
    for (int64_t j = 0; j < sizes.size; ++j) {
      // Outside the stored triangle this is the empty matrix, so the copy loops do nothing and no
      // separate test on the triangle is needed. Inside it, writing through the view changes b
      // itself.
      Matrix blk = b.block(i, j);
      for (int64_t r = 0; r < blk.rows; ++r)
        for (int64_t c = 0; c < blk.cols; ++c) blk(r, c) = dense(o[i] + r, o[j] + c);
    }
}

// The dense triangular matrix (lower or upper) that the blocks hold, the other side zero.
Matrix gather(const BlockTriangularMatrix& b, const IndexVector& sizes, bool lower) {
  // A diagonal block is stored as a full square, but only one half belongs to the factor. The
  // comparison of global row and column drops the other half, where entries of the original matrix
  // may remain.
  const std::vector<int64_t> o = offsets(sizes);
  Matrix t(b.size(), b.size(), 0.0);
  for (int64_t i = 0; i < sizes.size; ++i)
    for (int64_t j = 0; j < sizes.size; ++j) {
      const Matrix blk = b.block(i, j);
      for (int64_t r = 0; r < blk.rows; ++r)
        for (int64_t c = 0; c < blk.cols; ++c)
          if (lower ? o[i] + r >= o[j] + c : o[i] + r <= o[j] + c) t(o[i] + r, o[j] + c) = blk(r, c);
    }
  return t;
}

// op(T) * x for a dense T.
std::vector<double> apply(const Matrix& t, bool transposed, const std::vector<double>& x) {
  // A plain double loop that does not use the kernels under test, so an error there cannot cancel
  // itself out.
  std::vector<double> y(x.size(), 0.0);
  for (int64_t i = 0; i < t.rows; ++i)
    for (int64_t j = 0; j < t.cols; ++j)
      y[static_cast<std::size_t>(i)] += (transposed ? t(j, i) : t(i, j)) * x[static_cast<std::size_t>(j)];
  return y;
}

std::vector<Vector> split(const std::vector<double>& x, const IndexVector& sizes) {
  const std::vector<int64_t> o = offsets(sizes);
  std::vector<Vector> v;
  // Each block gets a newly built Vector, so the in-place solve works on separate pieces.
  // Splitting six values by sizes 2, 1, 3 gives elements 0-1, 2 and 3-5.
  for (int64_t i = 0; i < sizes.size; ++i) {
    Vector p(sizes[i]);
    for (int64_t k = 0; k < sizes[i]; ++k) p[k] = x[static_cast<std::size_t>(o[i] + k)];
    v.push_back(p);
  }
  return v;
}

std::vector<double> join(const std::vector<Vector>& v) {
  std::vector<double> x;
  for (const Vector& p : v)
    for (int64_t k = 0; k < p.size; ++k) x.push_back(p[k]);
  return x;
}

// Dereferences the attached message directly, so it needs an exception that carries one.
std::string messageOf(const ex::WrongArgumentException& e) { return *ex::attached<ex::TagMessage>(e); }

}  // namespace

TEST(BlockTriangularMatrix, CholeskyFactorMatchesTheDenseFactor) {
  // The partitions cover a single block, uneven blocks and a block of size zero. The last one has
  // three blocks but dimension 5, so empty blocks must pass through each kernel call of the
  // factorization.
  for (const IndexVector& sizes :
       {indexVector({4}), indexVector({2, 3}), indexVector({1, 3, 2, 4}), indexVector({3, 0, 2})}) {
    const std::vector<int64_t> o = offsets(sizes);
    const Matrix a = spd(o.back(), static_cast<unsigned>(o.back()));
    BlockTriangularMatrix b(sizes, CblasLower, 0.0);
    EXPECT_EQ(b.size(), o.back());
    fill(b, sizes, a);
    b.chol();
    Matrix l = a.clone();
    // The dense factor is the reference. ASSERT stops the test here if it fails, since comparing
    // with a partial factor would mean nothing.
    ASSERT_TRUE(dpotrf_l(l, false));
    const Matrix got = gather(b, sizes, true);
    // Only the lower triangle is compared, because gather leaves zeros above the diagonal and the
    // dense array may still hold other values there.
    for (int64_t i = 0; i < l.rows; ++i)
      for (int64_t j = 0; j <= i; ++j) EXPECT_NEAR(got(i, j), l(i, j), 1e-12) << i << "," << j;
    // Outside the stored triangle there is only the empty matrix, also after chol.
    if (sizes.size > 1) {
      // The product is zero when either dimension is, so the check does not depend on which of
      // them the empty matrix reports.
      EXPECT_EQ(b.block(0, 1).rows * b.block(0, 1).cols, 0);
    }
  }
}

TEST(BlockTriangularMatrix, VectorSolvesInvertTheStoredTriangle) {
  const IndexVector sizes = indexVector({2, 1, 3});
  const Matrix a = spd(6, 21);
  // The four combinations reach both sweep directions, each with plain and transposed blocks.
  for (const CBLAS_UPLO uplo : {CblasLower, CblasUpper})
    for (const CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
      BlockTriangularMatrix b(sizes, uplo, 0.0);
      fill(b, sizes, a);
      // Upper storage cannot be factorized, so its solves use the upper triangle of the matrix
      // itself. The diagonal there is at least 6, which keeps that triangle invertible.
      if (uplo == CblasLower) b.chol();
      const Matrix t = gather(b, sizes, uplo == CblasLower);
      const std::vector<double> y = join({randomVector(6, 3)});
      // x = op(T) y, then solving must return y.
      std::vector<Vector> x = split(apply(t, trans == CblasTrans, y), sizes);
      b.solve(trans, x);
      const std::vector<double> got = join(x);
      for (std::size_t k = 0; k < y.size(); ++k) EXPECT_NEAR(got[k], y[k], 1e-12) << uplo << " " << trans;
    }
}

TEST(BlockTriangularMatrix, ForwardThenBackwardSolvesTheFactorizedSystem) {
  const IndexVector sizes = indexVector({3, 2});
  const Matrix a = spd(5, 8);
  BlockTriangularMatrix b(sizes, CblasLower, 0.0);
  fill(b, sizes, a);
  b.chol();
  const std::vector<double> y = join({randomVector(5, 4)});
  std::vector<Vector> x = split(apply(a, false, y), sizes);
  // With A = L * L' the system splits into L * z = x and then L' * y = z, so the untransposed
  // solve has to come first. The second call takes the first one's result in place.
  b.solve(CblasNoTrans, x);
  b.solve(CblasTrans, x);
  const std::vector<double> got = join(x);
  for (std::size_t k = 0; k < y.size(); ++k) EXPECT_NEAR(got[k], y[k], 1e-12);
}

TEST(BlockTriangularMatrix, MatrixSolvesOnEitherSide) {
  const IndexVector sizes = indexVector({2, 3, 1});
  const std::vector<int64_t> o = offsets(sizes);
  BlockTriangularMatrix b(sizes, CblasLower, 0.0);
  fill(b, sizes, spd(6, 13));
  b.chol();
  const Matrix l = gather(b, sizes, true);
  const int64_t k = 2;  // the other dimension of the right-hand sides
  for (const CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
    for (const CBLAS_SIDE side : {CblasLeft, CblasRight}) {
      const bool left = side == CblasLeft, t = trans == CblasTrans;
      // X has 6 rows for a left solve and 6 columns for a right solve; the other dimension is k.
      const Matrix want = left ? randomMatrix(6, k, 5) : randomMatrix(k, 6, 6);
      // B = op(L) X or X op(L), by a naive product.
      Matrix dense(want.rows, want.cols, 0.0);
      // One entry of the product is a sum over m. For the left side, l(m, r) stands for the
      // transposed factor and l(r, m) for the plain one.
      for (int64_t r = 0; r < want.rows; ++r)
        for (int64_t c = 0; c < want.cols; ++c)
          for (int64_t m = 0; m < 6; ++m)
            dense(r, c) += left ? (t ? l(m, r) : l(r, m)) * want(m, c) : want(r, m) * (t ? l(c, m) : l(m, c));
      // The bounds of subarray are inclusive, hence the - 1: block 1 of sizes 2, 3, 1 spans 2 to
      // 4. Cloning gives each block its own storage, so the solve does not write into dense.
      std::vector<Matrix> blocks;
      for (int64_t i = 0; i < sizes.size; ++i)
        blocks.push_back(left ? dense.subarray(o[i], o[i + 1] - 1, 0, k - 1).clone()
                              : dense.subarray(0, k - 1, o[i], o[i + 1] - 1).clone());
      b.solve(trans, side, blocks);
      for (int64_t i = 0; i < sizes.size; ++i)
        for (int64_t r = 0; r < blocks[static_cast<std::size_t>(i)].rows; ++r)
          for (int64_t c = 0; c < blocks[static_cast<std::size_t>(i)].cols; ++c)
            EXPECT_NEAR(blocks[static_cast<std::size_t>(i)](r, c), left ? want(o[i] + r, c) : want(r, o[i] + c), 1e-12)
                << trans << " " << side;
    }
}

TEST(BlockTriangularMatrix, FillConstructorShapesAndValues) {
  struct Shape {
    int64_t i, j, rows, cols, ld;
  };
  const IndexVector sizes = indexVector({2, 3});
  struct Case {
    CBLAS_UPLO uplo;
    std::vector<Shape> stored;
  };
  // The expected ld shows the row padding: two columns keep ld 2, while three are padded to 4.
  // Each list names only the blocks of its own triangle.
  const Case cases[] = {{CblasLower, {{0, 0, 2, 2, 2}, {1, 0, 3, 2, 2}, {1, 1, 3, 3, 4}}},
                        {CblasUpper, {{0, 0, 2, 2, 2}, {0, 1, 2, 3, 4}, {1, 1, 3, 3, 4}}}};
  // Negative zero compares equal to zero, so the sign bit is checked as well to show that the fill
  // keeps the exact value.
  for (const Case& c : cases)
    for (double value : {1.5, 0.0, -0.0}) {
      const BlockTriangularMatrix b(sizes, c.uplo, value);
      EXPECT_EQ(b.blockCount(), 2);
      EXPECT_EQ(b.size(), 5);
      EXPECT_EQ(b.triangle(), c.uplo);
      for (const Shape& s : c.stored) {
        const Matrix m = b.block(s.i, s.j);
        EXPECT_EQ(m.rows, s.rows);
        EXPECT_EQ(m.cols, s.cols);
        EXPECT_EQ(m.ld, s.ld);
        for (int64_t r = 0; r < m.rows; ++r)
          for (int64_t k = 0; k < m.cols; ++k) {
            EXPECT_EQ(m(r, k), value);
            EXPECT_EQ(std::signbit(m(r, k)), std::signbit(value));
          }
      }
      // The block outside the stored triangle is the empty matrix.
      const Matrix outside = c.uplo == CblasLower ? b.block(0, 1) : b.block(1, 0);
      EXPECT_EQ(outside.rows * outside.cols, 0);
    }
  const BlockTriangularMatrix none(IndexVector(0), CblasLower, 2.0);
  EXPECT_EQ(none.blockCount(), 0);
  EXPECT_EQ(none.size(), 0);
  try {
    BlockTriangularMatrix bad(sizes, static_cast<CBLAS_UPLO>(123), 0.0);
    ADD_FAILURE() << "an unknown triangle was accepted";
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(*ex::attached<ex::TagMessage>(e), "Invalid or unknown block matrix type given");
  }
}

TEST(BlockTriangularMatrix, EmptyAndSingleBlockMatrices) {
  // With no blocks the sweeps run zero times, and empty argument lists match the block count, so
  // nothing throws.
  BlockTriangularMatrix none(IndexVector(0), CblasLower, 1.0);
  none.chol();
  std::vector<Vector> nv;
  none.solve(CblasNoTrans, nv);
  std::vector<Matrix> nm;
  none.solve(CblasTrans, CblasRight, nm);
  EXPECT_EQ(none.size(), 0);

  // One block: chol is the dense Cholesky, solve one dense triangular solve.
  const Matrix a = spd(3, 2);
  BlockTriangularMatrix one(indexVector({3}), CblasLower, 0.0);
  // Copies the values through the view returned by block(), which is how the matrix behind it gets
  // filled.
  one.block(0, 0).inject(a);
  one.chol();
  Matrix l = a.clone();
  ASSERT_TRUE(dpotrf_l(l, false));
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j <= i; ++j) EXPECT_NEAR(one.block(0, 0)(i, j), l(i, j), 1e-14);
}

TEST(BlockTriangularMatrix, RefusesWhatItCannotDo) {
  const IndexVector sizes = indexVector({2, 2});
  BlockTriangularMatrix upper(sizes, CblasUpper, 0.0);
  // Two blocks of two rows match the sizes on the left side, so the refusals below come from the
  // storage or the selector and not from the shapes.
  std::vector<Matrix> m = {Matrix(2, 1, 1.0), Matrix(2, 1, 1.0)};
  EXPECT_THROW(upper.chol(), ex::NotImplementedException);
  EXPECT_THROW(upper.solve(CblasNoTrans, CblasLeft, m), ex::NotImplementedException);

  BlockTriangularMatrix lower(sizes, CblasLower, 0.0);
  // The first diagonal block becomes the identity and the block below it is zero, so the first
  // step succeeds and leaves the -1 unchanged. The exception therefore comes from the second step.
  Matrix d = lower.block(0, 0);
  d(0, 0) = 1.0;
  d(1, 1) = 1.0;
  lower.block(1, 1)(0, 0) = -1.0;  // the second diagonal block is indefinite
  EXPECT_THROW(lower.chol(), NonSPDMatrix);

  struct Case {
    const char* message;
    std::function<void()> call;
  };
  // A separate object takes the failing initialize call, because that call leaves its target
  // needing a new initialization.
  BlockTriangularMatrix ok(sizes, CblasLower, 0.0);
  std::vector<Vector> three = {Vector(2), Vector(2), Vector(2)};
  std::vector<Vector> two = {Vector(2, 1.0), Vector(2, 1.0)};
  // Each call has one bad argument, with selector values just outside the valid ones, so the
  // message identifies the check that fired. These checks run before any arithmetic, so the failed
  // factorization of lower does not matter here.
  const Case cases[] = {
      {"Invalid or unknown block matrix type given", [&] { ok.initialize(sizes, static_cast<CBLAS_UPLO>(120)); }},
      {"The vector given has invalid blocks number: 3 (2 expected)", [&] { lower.solve(CblasNoTrans, three); }},
      {"Invalid or unsupported matrix transpose enumerator given",
       [&] { lower.solve(static_cast<CBLAS_TRANSPOSE>(113), two); }},
      {"Invalid or unsupported matrix transpose enumerator given",
       [&] { lower.solve(static_cast<CBLAS_TRANSPOSE>(113), CblasLeft, m); }},
      {"Invalid or unsupported left/right side enumerator given",
       [&] { lower.solve(CblasNoTrans, static_cast<CBLAS_SIDE>(140), m); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(messageOf(e), c.message);
    }
  }
}
