/*
 * Checks the grid walk and the axis-by-axis matrix product against results found by simpler means:
 * hand-computed products for the iterator, and a plain quadruple loop for the matrices. The
 * iterator and the all-at-once product share one expected list, which ties both to the same
 * layout.
 */
#include "tarn/ta/TensorGrid.h"

#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using la::Matrix;
using la::Vector;
using qv::k4core::model::testing::vec;

TEST(TensorGridIteratorTest, WalksTheGridFirstFactorFastestAndWraps) {
  const Vector a = vec({2, 3}), b = vec({5, 7, 11});
  ta::TensorGridIterator it({a, b});
  // Six grid points followed by the first two again, to show the wrap. Small integer products are
  // exact in double, so plain equality works.
  const double expected[] = {10, 15, 14, 21, 22, 33, 10, 15};
  for (double e : expected) EXPECT_EQ(it.next(), e);
  ta::TensorGridIterator back({a, b});
  back.advance(-1);
  EXPECT_EQ(back.next(), 33);
  EXPECT_EQ(back.next(), 10);
  // The two calls of next above passed the last point and the first, leaving the iterator at point
  // 1. Moving 27 is 3 modulo 6, which leads to point 4, digits (0, 2), with product 2 * 11 = 22.
  back.advance(6 * 4 + 3);  // from (1, 0) three points on
  EXPECT_EQ(back.next(), 22);
  Vector grid;
  ta::tensorProduct({a, b}, grid);
  ASSERT_EQ(grid.size, 6);
  for (int64_t k = 0; k < 6; ++k) EXPECT_EQ(grid[k], expected[k]);
}

// y = (F1 (x) F0) x, or the same with the factors transposed, computed element by element.
std::vector<double> kronecker(const Matrix& F0, const Matrix& F1, const std::vector<double>& x, bool transposed) {
  const int64_t n0 = F0.rows, n1 = F1.rows;
  std::vector<double> y(static_cast<std::size_t>(n0 * n1), 0.0);
  for (int64_t i1 = 0; i1 < n1; ++i1)
    for (int64_t i0 = 0; i0 < n0; ++i0)
      for (int64_t j1 = 0; j1 < n1; ++j1)
        for (int64_t j0 = 0; j0 < n0; ++j0) {
          // Swapping the indices of both factors transposes the whole product. Sizes are taken
          // from rows alone, so the factors must be square.
          const double f = transposed ? F1(j1, i1) * F0(j0, i0) : F1(i1, j1) * F0(i0, j0);
          y[static_cast<std::size_t>(i0 + n0 * i1)] += f * x[static_cast<std::size_t>(j0 + n0 * j1)];
        }
  return y;
}

TEST(BatchDirectionalTensorProductTest, MatchesTheDenseKroneckerProductInBothOrders) {
  Matrix F0(2, 2), F1(3, 3);
  // F0 is (1, -1; 2, 0), and F1 is not symmetric either, so mixing up a factor with its transpose
  // changes the result.
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t j = 0; j < 2; ++j) F0(i, j) = 1.0 + static_cast<double>(i) - 2.0 * static_cast<double>(j);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 3; ++j) F1(i, j) = static_cast<double>((i * 3 + j) % 5) - 1.5;
  const std::vector<double> x = {1, -2, 0.5, 4, 3, -1};
  for (const auto order : {la::CblasColMajor, la::CblasRowMajor}) {
    SCOPED_TRACE(order);
    // x at stride 2: the result goes back into the caller's storage.
    std::vector<double> storage(12, 9.0);
    for (std::size_t k = 0; k < 6; ++k) storage[2 * k] = x[k];
    Vector strided(6, storage.data(), 2), work;
    ta::batchDirectionalTensorProduct(strided, {F0, F1}, order, work);
    const std::vector<double> y = kronecker(F0, F1, x, order == la::CblasRowMajor);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(storage[2 * k], y[k]) << k;
    // The gaps between strided entries were filled with 9, so a write-back that ignored the stride
    // would show here.
    EXPECT_EQ(storage[1], 9.0);
  }
  Vector unchanged = vec({1, 2, 3, 4, 5, 6}), work;
  Matrix I2(2, 2, 0.0), I3(3, 3, 0.0);
  I2(0, 0) = I2(1, 1) = I3(0, 0) = I3(1, 1) = I3(2, 2) = 1.0;
  // Identity factors leave only the transposes at work, so this fails if the axes do not return to
  // their original order.
  ta::batchDirectionalTensorProduct(unchanged, {I2, I3}, la::CblasColMajor, work);
  for (int64_t k = 0; k < 6; ++k) EXPECT_EQ(unchanged[k], static_cast<double>(k + 1));
  try {
    // 4 does not divide 6, so the call throws at the size check, before any product.
    ta::batchDirectionalTensorProduct(unchanged, {Matrix(4, 4, 1.0)}, la::CblasColMajor, work);
    FAIL();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid cardinality of the tensor factor #0: 4 (divisor of 6 expected)");
  }
  Vector empty;
  EXPECT_THROW(ta::batchDirectionalTensorProduct(empty, {I2}, la::CblasColMajor, work), ex::WrongArgumentException);
}

}  // namespace
