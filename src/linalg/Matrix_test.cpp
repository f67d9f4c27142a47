/*
 * Pins down the memory layout and sharing rules of the dense matrix, vector and index types, and
 * the summation order of one dot product. Copies and subarrays refer to the same elements through
 * a reference count, so the tests write through one object, read through another and inspect the
 * count. The other cases cover row padding, refused shapes and pointers, and overlap.
 */
#include "linalg/IndexMatrix.h"
#include "linalg/IndexVector.h"
#include "linalg/Kernels.h"
#include "linalg/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace qv::k4core::linalg;

TEST(MatrixTest, RowStridePaddingAndAlignment) {
  // Rows are padded to a multiple of four elements, so 3 becomes 4 and 5 becomes 8, but a single
  // column stays unpadded.
  EXPECT_EQ(Matrix(3, 3).ld, 4);
  EXPECT_EQ(Matrix(5, 1).ld, 1);
  EXPECT_EQ(Matrix(0, 7).ld, 8);
  EXPECT_EQ(IndexMatrix(2, 5).ld, 8);
  EXPECT_EQ(IndexMatrix(2, 1).ld, 1);
  Matrix m(7, 5);
  for (int64_t i = 0; i < m.rows; ++i) EXPECT_EQ(reinterpret_cast<uintptr_t>(m.rowPtr(i)) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 32, 0u);
}

TEST(MatrixTest, HugeShapesRaiseOutOfMemoryBeforeAllocating) {
  // 2^62 * 4 is 2^64, which wraps to 0 in 64 bits, so an unchecked product would pass for an empty
  // matrix.
  EXPECT_THROW(Matrix(int64_t(1) << 62, 4), std::bad_alloc);
  EXPECT_THROW(IndexMatrix(int64_t(1) << 60, 4), std::bad_alloc);
  EXPECT_THROW(Matrix(2, 2, static_cast<double*>(nullptr), 2), qv::toolbox::exception::NullPointerException);
  EXPECT_THROW(Vector(2, static_cast<double*>(nullptr), 1), qv::toolbox::exception::NullPointerException);
}

TEST(MatrixTest, CopiesAndViewsShareElementsCloneDoesNot) {
  Matrix a(3, 3, 1.0);
  Matrix copy = a;
  Matrix assigned;
  assigned = a;
  // Subarray bounds are inclusive, first and last row, then first and last column, so view(0, 0)
  // is a(1, 1).
  Matrix view = a.subarray(1, 2, 1, 2);
  Matrix deep = a.clone();
  copy(0, 0) = 5.0;
  assigned(0, 1) = 6.0;
  view(0, 0) = 7.0;
  deep(2, 2) = 9.0;
  EXPECT_EQ(a(0, 0), 5.0);
  EXPECT_EQ(a(0, 1), 6.0);
  EXPECT_EQ(a(1, 1), 7.0);
  EXPECT_EQ(a(2, 2), 1.0);
  // The owners are a, copy, assigned and view; the clone has its own buffer.
  EXPECT_EQ(*a.storage.refCount, 4);
}

TEST(MatrixTest, ViewOutlivesParentAndEmptySubarrays) {
  Matrix view;
  {
    Matrix a(4, 4, 2.5);
    view = a.subarray(1, 2, 0, 3);
  }
  EXPECT_EQ(view.rows, 2);
  EXPECT_EQ(view(1, 3), 2.5);
  EXPECT_EQ(*view.storage.refCount, 1);
  // A last index one below the first means an empty range and gives a null data pointer.
  Matrix e = Matrix(3, 3).subarray(2, 1, 0, 2);
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.rows, 0);
  Vector v = Vector(6, 1.0).subarray(5, 4);
  EXPECT_EQ(v.size, 0);
  EXPECT_EQ(v.data, nullptr);
}

TEST(MatrixTest, InjectChecksShapeAndHonoursStrides) {
  Matrix a(2, 3, 0.0), b(3, 2, 1.0);
  EXPECT_THROW(a.inject(b), UnconformedDimensions);
  EXPECT_EQ(a(1, 2), 0.0);
  Matrix big(4, 4, 3.0);
  a.inject(big.subarray(0, 1, 1, 3));
  EXPECT_EQ(a(1, 2), 3.0);
  IndexVector iv(3, 4);
  IndexVector iw(3, 0);
  iw.inject(iv);
  EXPECT_EQ(iw[2], 4);
}

TEST(MatrixTest, FillLeavesSpareElementsOfPaddedRows) {
  Matrix a(2, 3, -1.0);
  a.fill(2.0);
  EXPECT_EQ(a(1, 2), 2.0);
  // Three columns are padded to four, so data[3] and data[7] belong to no column and still hold
  // the constructor's value.
  EXPECT_EQ(a.data[3], -1.0);
  EXPECT_EQ(a.data[7], -1.0);
}

TEST(MatrixTest, ResizeKeepsOrDetaches) {
  Matrix a(2, 2, 1.0);
  Matrix b = a;
  b.resize(2, 2);
  EXPECT_EQ(b.data, a.data);
  b.resize(3, 2);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(*a.storage.refCount, 1);
}

TEST(MatrixTest, OverlapRule) {
  Matrix a(6, 8, 0.0);
  // The two halves interleave in memory, since every row holds a piece of both, so comparing
  // address ranges alone would wrongly report an overlap.
  Matrix left = a.subarray(0, 5, 0, 3), right = a.subarray(0, 5, 4, 7);
  EXPECT_FALSE(left.overlaps(right));
  EXPECT_TRUE(left.overlaps(a));
  EXPECT_TRUE(a.overlaps(a.subarray(2, 3, 2, 3)));
  Matrix other(6, 8, 0.0);
  EXPECT_FALSE(a.overlaps(other));
  EXPECT_FALSE(a.overlaps(Matrix()));
  Vector buf(12, 0.0);
  Vector even(6, buf.data, 2), odd(6, buf.data + 1, 2);
  // Vectors built on a raw pointer do not share buf's storage by themselves, so it is assigned to
  // make them look like views of one buffer.
  even.storage = buf.storage;
  odd.storage = buf.storage;
  EXPECT_FALSE(even.overlaps(odd));
  EXPECT_TRUE(buf.overlaps(odd));
  EXPECT_FALSE(buf.overlaps(Vector(3, 0.0)));
}

TEST(MatrixTest, RowAndColumnViews) {
  Matrix a(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a(i, j) = i * 3 + j;
  Vector c = a.col(1);
  EXPECT_EQ(c.stride, 4);
  EXPECT_EQ(c[2], 7.0);
  a.row(2)[0] = 42.0;
  EXPECT_EQ(a(2, 0), 42.0);
}

TEST(MatrixTest, FourLaneDotAddsTailAfterLanes) {
  // Lanes hold 1e16 and -1e16 so only the lane-then-tail order leaves the tail intact.
  double x[6] = {1e16, 1.0, -1e16, 1.0, 1.0, 1.0};
  double y[6] = {1, 1, 1, 1, 1, 1};
  // 1e16 + 1.0 rounds back to 1e16, so the lanes sum to 1 and the tail brings it to 3, although
  // the exact sum is 4.
  const double expected = ((1e16 + 1.0) + -1e16) + 1.0 + 1.0 + 1.0;
  EXPECT_EQ(details::dot4(6, x, 1, y, 1), expected);
  EXPECT_EQ(cblas_dot(Vector(6, x, 1), Vector(6, y, 1)), expected);
}
