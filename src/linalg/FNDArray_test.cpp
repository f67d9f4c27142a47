/*
 * Checks the index arithmetic of FNDArray against small hand-computed values and against matrices
 * indexed directly. The first test covers construction over vectors and matrices and unfolding
 * back; the second covers rotation, sub-arrays, copying and the dense-dimension count. Arrays
 * within a test often share a buffer, so changing the setup of one can alter later expectations.
 */
#include "linalg/FNDArray.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
namespace ex = qv::toolbox::exception;

namespace {
double at(const FNDArray& a, std::initializer_list<int64_t> idx) {
  int64_t off = 0, k = 0;
  // idx needs one index per dimension, in order, because k advances through the strides with it.
  for (int64_t i : idx) off += i * a.strides[k++];
  return a.data[off];
}
}  // namespace

TEST(FNDArrayTest, ViewsOverVectorsAndMatrices) {
  Vector v(6);
  for (int i = 0; i < 6; ++i) v[i] = i;
  FNDArray a(indexVector({2, 3}), v);
  EXPECT_EQ(at(a, {1, 2}), 5.0);
  try {
    FNDArray bad(indexVector({2, 3}), Vector(5));
    FAIL();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(*ex::attached<ex::TagMessage>(e),
              "Length of the vector given doesn't conform total number of the N-D array elements: 5 != 6");
  }
  Matrix m = randomMatrix(2, 12, 1), mt = randomMatrix(12, 2, 2);
  FNDArray b(indexVector({2, 3, 4}), false, m), c(indexVector({2, 3, 4}), true, mt);
  for (int64_t i0 = 0; i0 < 2; ++i0)
    for (int64_t i1 = 0; i1 < 3; ++i1)
      for (int64_t i2 = 0; i2 < 4; ++i2) {
        // The column number runs over the second index first, so (i1, i2) = (2, 3) is column 2 + 3
        // * 3 = 11.
        EXPECT_EQ(at(b, {i0, i1, i2}), m(i0, i1 + 3 * i2));
        EXPECT_EQ(at(c, {i0, i1, i2}), mt(i1 + 3 * i2, i0));
      }
  EXPECT_THROW(FNDArray(indexVector({2, 3, 4}), false, Matrix(2, 11)), UnconformedDimensions);
  Matrix back(2, 12, 0.0);
  b.unfold(false, back);
  EXPECT_TRUE(sameBits(back, m));
  Vector flat(24);
  b.unfold(flat);
  for (int64_t i = 0; i < 24; ++i) EXPECT_EQ(flat[i], m(i % 2, i / 2));
  Vector shortFlat(23);
  EXPECT_THROW(b.unfold(shortFlat), UnconformedDimensions);
}

TEST(FNDArrayTest, ShiftSubarrayInjectAndDenseDimensions) {
  Matrix m = randomMatrix(2, 12, 3);
  FNDArray a(indexVector({2, 3, 4}), false, m);
  FNDArray s = a.shiftDimensions(1);
  EXPECT_EQ(s.shape[0], 3);
  EXPECT_EQ(s.shape[2], 2);
  Matrix out(3, 8);
  s.unfold(false, out);
  // After the shift the old second index is the row, and the old first index varies slowest among
  // the columns, hence i2 + 4 * i0.
  for (int64_t i0 = 0; i0 < 2; ++i0)
    for (int64_t i1 = 0; i1 < 3; ++i1)
      for (int64_t i2 = 0; i2 < 4; ++i2) EXPECT_EQ(out(i1, i2 + 4 * i0), at(a, {i0, i1, i2}));
  FNDArray line(indexVector({5}), Vector(5, 1.0));
  FNDArray up = line.shiftDimensions(-2);
  EXPECT_EQ(up.shape.size, 3);
  EXPECT_EQ(up.shape[2], 5);
  EXPECT_EQ(up.strides[0], 1);
  Vector v(6);
  for (int i = 0; i < 6; ++i) v[i] = i;
  FNDArray g(indexVector({2, 3}), v);
  // bad ends at index 3 where the extent is 3; lo and hi stay within bounds, but in dimension 0
  // the end lies before the start.
  const int64_t first[] = {0, 1}, last[] = {1, 2}, bad[] = {1, 3}, lo[] = {1, 0}, hi[] = {0, 2};
  FNDArray sub = g.subarray(first, 1, last, 1);
  EXPECT_EQ(sub.shape[1], 2);
  EXPECT_EQ(at(sub, {0, 0}), 2.0);
  EXPECT_THROW(g.subarray(first, 1, bad, 1), IndexOutOfBounds);
  EXPECT_THROW(g.subarray(lo, 1, hi, 1), IndexOutOfBounds);
  FNDArray dense;
  dense.setShape(indexVector({2, 2}));
  dense.inject(sub);
  // Element (1, 1) of sub is (1, 2) of g, at offset 1 + 2 * 2 = 5.
  EXPECT_EQ(at(dense, {1, 1}), 5.0);
  EXPECT_THROW(dense.inject(FNDArray(indexVector({2, 3}), v)), UnconformedDimensions);
  FNDArray d3;
  d3.setShape(indexVector({4, 5, 6}));
  // setShape stores the count directly, so this call checks that the general calculation also
  // reaches 3.
  d3.updateDenseDimensions();
  EXPECT_EQ(d3.denseDimensions, 3);
  const int64_t f3[] = {0, 1, 0}, l3[] = {3, 3, 5};
  // The sub-array has shape (4, 3, 6) but keeps strides 1, 4, 20. The chain breaks at the last
  // stride, since 3 * 4 is 12 and not 20.
  EXPECT_EQ(d3.subarray(f3, 1, l3, 1).denseDimensions, 1);
  FNDArray odd;
  odd.shape = indexVector({1, 4, 3});
  odd.strides = indexVector({7, 7, 28});
  odd.updateDenseDimensions();
  EXPECT_EQ(odd.denseDimensions, -1);
  FNDArray keep = d3;
  keep.setShape(IndexVector());
  EXPECT_EQ(keep.shape.size, 3);
}
