/*
 * Checks the dense vector and matrix helpers against hand-worked results, plain reference loops
 * and the exceptions they throw on bad arguments. The small builders turn literal lists into
 * vectors and matrices, or spread a vector over a matrix column, so that a case reads as its
 * numbers. Exact comparison is used where the arithmetic leaves no rounding, and a tolerance
 * elsewhere. The cases share no state, so they can run in any order.
 */
#include "tarn/model/DenseHelpers.h"

#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <set>
#include <vector>

namespace {

using namespace qv::k4core;
using namespace qv::k4core::model;
namespace la = qv::k4core::linalg;
using qv::toolbox::exception::NullPointerException;
using qv::toolbox::exception::WrongArgumentException;

la::Vector vec(std::initializer_list<double> values) {
  la::Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// The same values seen through a vector of stride 2.
la::Vector strided(const la::Vector& v, la::Matrix& room) {
  // The -1 in the second column exposes a reader that ignores the stride: with stride 1, (1, 2, 3)
  // would be read as 1, -1, 2 and its product with (4, 5, 6) would be 11 instead of 32.
  room = la::Matrix(v.size, 2, -1.0);
  for (int64_t i = 0; i < v.size; ++i) room(i, 0) = v[i];
  return room.col(0);
}

TEST(AccurateDot, IsTheRunningMeanTimesTheCount) {
  EXPECT_EQ(32.0, accurate_dot(vec({1, 2, 3}), vec({4, 5, 6})));
  // Five terms make one group of four and one left over; their mean 3 times the count 5 is 15.
  EXPECT_EQ(15.0, accurate_dot(vec({1, 2, 3, 4, 5}), vec({1, 1, 1, 1, 1})));
  // With no terms the result must be 0, not the NaN of a zero count divided into a zero sum.
  EXPECT_EQ(0.0, accurate_dot(la::Vector(), la::Vector()));
  // Each vector is read with its own stride.
  la::Matrix room;
  EXPECT_EQ(32.0, accurate_dot(strided(vec({1, 2, 3}), room), vec({4, 5, 6})));
  // Vectors of different lengths are refused rather than cut to the shorter one.
  EXPECT_THROW(accurate_dot(vec({1}), vec({1, 2})), la::UnconformedDimensions);
}

TEST(AccurateDot, AgreesWithALongSumToRounding) {
  // 1001 is 4 x 250 + 1, so the unit-stride path also has a single term left after its groups of
  // four.
  la::Vector x(1001), y(1001);
  long double sum = 0;
  for (int64_t i = 0; i < x.size; ++i) {
    // Each product is at most 1e300 in size, so even 1001 of them stay near 1e303, below the
    // double limit of about 1.8e308.
    x[i] = std::sin(0.37 * static_cast<double>(i)) * 1e150;
    y[i] = std::cos(0.11 * static_cast<double>(i)) * 1e150;
    sum += static_cast<long double>(x[i]) * y[i];
  }
  // The plain sum of these terms overflows nothing here; the mean agrees with it.
  la::Matrix rx, ry;
  // The first value takes the unit-stride path, the second the path of one term at a time. The
  // ratio to the reference is compared because an absolute tolerance means nothing for numbers of
  // this size.
  for (double r : {accurate_dot(x, y), accurate_dot(strided(x, rx), strided(y, ry))})
    EXPECT_NEAR(1.0, r / static_cast<double>(sum), 1e-12);
}

TEST(AccurateDot2, TakesTheTermsOfTwoCombinations) {
  const la::Vector a = vec({1, 2, 3, 4, 5}), b = vec({-1, 0.5, 2, 0, 1}), c = vec({2, 2, 1, 0.5, -1}),
                   d = vec({1, 1, 1, 1, 1});
  // The combinations are (0.5, 2.25, 4, 4, 5.5) and (0, 0, -1, -1.5, -3), so the sum is -4 - 6 -
  // 16.5 = -26.5.
  double expected = 0;
  for (int64_t i = 0; i < 5; ++i) expected += (a[i] + 0.5 * b[i]) * (c[i] - 2 * d[i]);
  EXPECT_NEAR(expected, accurate_dot2(a, 0.5, b, c, -2, d), 1e-12);
  // Zero coefficients leave their vectors unread and unchecked.
  EXPECT_EQ(accurate_dot(a, c), accurate_dot2(a, 0, vec({9}), c, 0, vec({7, 7})));
  // Exchanging the two factors must give the same bits, whichever side has the zero coefficient.
  EXPECT_EQ(accurate_dot2(c, 0, d, a, 0.5, b), accurate_dot2(a, 0.5, b, c, 0, d));
  // An empty a and c give 0 even though b has one element and a non-zero coefficient.
  EXPECT_EQ(0.0, accurate_dot2(la::Vector(), 1, vec({1}), la::Vector(), 1, la::Vector()));
  // A zero alpha excuses only b: d is in use here and its length is still checked. The next two
  // cases do the same for a against c and for b.
  EXPECT_THROW(accurate_dot2(a, 0, b, c, 1, vec({1})), la::UnconformedDimensions);
  EXPECT_THROW(accurate_dot2(vec({1}), 0, b, c, 1, d), la::UnconformedDimensions);
  EXPECT_THROW(accurate_dot2(a, 1, vec({1}), c, 1, d), la::UnconformedDimensions);
  // A NaN coefficient is not zero.
  EXPECT_TRUE(std::isnan(accurate_dot2(a, std::nan(""), b, c, 1, d)));
  // The NaN beta counts d as used, so its wrong length is reported instead of being passed over.
  EXPECT_THROW(accurate_dot2(a, 0, b, c, std::nan(""), vec({1})), la::UnconformedDimensions);
}

// Offsets follow from i ldOut + j ld + k with two blocks of order 3 and ldOut 9. For HessianLower,
// element (2, 1) of block 1 is at 9 + 6 + 1 = 16. With ld 0 the diagonal element (j, j) falls at
// offset j, so the diagonal lies packed.
TEST(FillHessian, WritesTheElementsOfTheModeAndNothingElse) {
  const struct {
    HessianCalculationMode mode;
    int64_t ld;
    std::set<int> offsets;
  } cases[] = {
      {HessianLower, 3, {0, 3, 4, 6, 7, 8, 9, 12, 13, 15, 16, 17}},
      {HessianUpper, 3, {0, 1, 2, 4, 5, 8, 9, 10, 11, 13, 14, 17}},
      {HessianFull, 4, {0, 1, 2, 4, 5, 6, 8, 9, 10, 9 + 0, 9 + 1, 9 + 2, 9 + 4, 9 + 5, 9 + 6, 9 + 8, 9 + 9, 9 + 10}},
      {HessianDiagonal, 0, {0, 1, 2, 9, 10, 11}},
      {HessianDiagonalOnly, 3, {0, 4, 8, 9, 13, 17}},
  };
  for (const auto& c : cases) {
    // The buffer is longer than the largest offset used, 19, and filled with -1, so that a stray
    // write behind the blocks shows as well.
    std::vector<double> H(30, -1);
    fillHessianMatrix(7, 3, 2, c.mode, H.data(), 9, c.ld);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(c.offsets.count(k) ? 7 : -1, H[k]) << "mode " << c.mode << " at " << k;
  }
}

TEST(FillHessian, ChecksTheModeBeforeTheBuffer) {
  double h = 0;
  try {
    // The buffer is null here too, but the message must be the one about the mode.
    fillHessianMatrix(1, 0, 0, static_cast<HessianCalculationMode>(5), nullptr, 0, 0);
    ADD_FAILURE();
  } catch (const WrongArgumentException& e) {
    EXPECT_STREQ("Invalid Hessian calculation mode requested", e.what());
  }
  try {
    fillHessianMatrix(1, 3, 2, HessianFull, nullptr, 0, 0);
    ADD_FAILURE();
  } catch (const NullPointerException& e) {
    EXPECT_STREQ("NULL pointer to Hessian matrix buffer given", e.what());
  }
  // Blocks of order 0 have no elements, so h must keep its 0.
  fillHessianMatrix(1, 0, 2, HessianFull, &h, 0, 0);
  EXPECT_EQ(0, h);
}

TEST(RightMulDiag, ScalesTheColumns) {
  la::Matrix A(2, 3);
  for (int k = 0; k < 6; ++k) A(k / 3, k % 3) = k + 1;
  rightMulDiag(A, vec({1, 0, -2}));
  EXPECT_EQ((std::vector<double>{1, 0, -6, 4, 0, -12}),
            (std::vector<double>{A(0, 0), A(0, 1), A(0, 2), A(1, 0), A(1, 1), A(1, 2)}));
  // The length 2 fits the rows of A but not its 3 columns, and the columns are what counts.
  EXPECT_THROW(rightMulDiag(A, vec({1, 2})), la::UnconformedDimensions);
  // Many tiles, edges cut at the matrix: every element against its own product.
  la::Matrix big(200, 101);
  la::Vector d(101);
  // These factors are multiples of 0.5 and the elements are small integers, so each product is
  // exact and can be compared for equality.
  for (int64_t j = 0; j < 101; ++j) d[j] = 0.5 * static_cast<double>(j) - 3;
  for (int64_t i = 0; i < 200; ++i)
    for (int64_t j = 0; j < 101; ++j) big(i, j) = static_cast<double>(i - j);
  rightMulDiag(big, d);
  for (int64_t i = 0; i < 200; ++i)
    for (int64_t j = 0; j < 101; ++j) ASSERT_EQ(static_cast<double>(i - j) * d[j], big(i, j)) << i << "," << j;
}

la::Matrix matrix(int64_t rows, int64_t cols, std::initializer_list<double> values) {
  la::Matrix m(rows, cols);
  int64_t k = 0;
  for (double v : values) {
    // The k-th value goes to row k / cols and column k % cols, so literals are written row by row.
    m(k / cols, k % cols) = v;
    ++k;
  }
  return m;
}

void expectMatrix(const la::Matrix& expected, const la::Matrix& got, double tol) {
  // The shapes come first because a failed ASSERT leaves this function, before an element outside
  // either matrix is read. It does not end the calling test.
  ASSERT_EQ(expected.rows, got.rows);
  ASSERT_EQ(expected.cols, got.cols);
  for (int64_t i = 0; i < got.rows; ++i)
    for (int64_t j = 0; j < got.cols; ++j) EXPECT_NEAR(expected(i, j), got(i, j), tol) << i << "," << j;
}

TEST(SymmetricPseudoInverse, AppliesTheInverseOfTheKeptEigenvalues) {
  const la::Matrix I2 = matrix(2, 2, {1, 0, 0, 1});
  la::Matrix R;
  symmetricPseudoInverse(matrix(2, 2, {4, 0, 0, 1}), I2, la::CblasNoTrans, R);
  expectMatrix(matrix(2, 2, {0.25, 0, 0, 1}), R, 1e-15);
  // The cut is 1 x 2^-50, about 8.9e-16, so 1e-20 is dropped and gives 0 instead of 1e20.
  symmetricPseudoInverse(matrix(2, 2, {1, 0, 0, 1e-20}), I2, la::CblasNoTrans, R);
  expectMatrix(matrix(2, 2, {1, 0, 0, 0}), R, 1e-15);
  // Only the lower triangle is read: the upper one holds rubbish.
  symmetricPseudoInverse(matrix(2, 2, {-1, 99, 0, -3}), I2, la::CblasNoTrans, R);
  // The eigenvalues -1 and -3 are both below the positive floor 2^-1022, so nothing is kept and
  // the result is exactly zero.
  expectMatrix(matrix(2, 2, {0, 0, 0, 0}), R, 0);
  // A = [[2, 1], [1, 2]] has the inverse [[2, -1], [-1, 2]] / 3; B is 2 x 3.
  const la::Matrix A = matrix(2, 2, {2, 7, 1, 2});
  const la::Matrix B = matrix(2, 3, {1, 0, 2, 0, 1, -1});
  symmetricPseudoInverse(A, B, la::CblasNoTrans, R);
  expectMatrix(matrix(2, 3, {2.0 / 3, -1.0 / 3, 5.0 / 3, -1.0 / 3, 2.0 / 3, -4.0 / 3}), R, 1e-14);
  // As A^+ is symmetric, B^T A^+ is the transpose of the result above. R arrives as 2 x 3 and must
  // leave as 3 x 2.
  symmetricPseudoInverse(A, B, la::CblasTrans, R);
  expectMatrix(matrix(3, 2, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3, 5.0 / 3, -4.0 / 3}), R, 1e-14);
}

TEST(SymmetricPseudoInverse, OfARankOneMatrixIsItsMoorePenroseInverse) {
  // A = v v^T with v = (1, 2, 2): A^+ = A / |v|^4 = A / 81.
  la::Matrix A(3, 3);
  const double v[3] = {1, 2, 2};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A(i, j) = v[i] * v[j];
  la::Matrix I3(3, 3, 0.0);
  for (int i = 0; i < 3; ++i) I3(i, i) = 1;
  la::Matrix R;
  // The eigenvalues are 9, 0 and 0. Zeros that come out as rounding noise must fall below 9 x
  // 2^-50, about 8e-15, or their inverses would swamp the result.
  symmetricPseudoInverse(A, I3, la::CblasNoTrans, R);
  la::Matrix expected(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) expected(i, j) = A(i, j) / 81;
  expectMatrix(expected, R, 1e-15);
}

}  // namespace
