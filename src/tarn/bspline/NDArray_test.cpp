/*
 * Checks the direction-wise product against a brute-force sum over the defining formula, and the
 * flat vector views against element reads that go through the strides. The helpers compute
 * expected values without the functions under test: one walks the indices of a shape, one reads an
 * element, one forms the defining sum. Beyond the values, the tests pin down ownership and failure
 * behaviour: when a result keeps its storage, that it doesn't depend on the work buffer
 * afterwards, and that refused arguments leave it untouched. Random data comes from fixed seeds.
 */
#include "tarn/bspline/NDArray.h"

#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
namespace nd = qv::k4core::model::ndarray;
namespace ex = qv::toolbox::exception;

namespace {

// Goes through the strides rather than an unfolded copy, so it reads dense, gapped and strided
// arrays alike.
double at(const FNDArray& a, const std::vector<int64_t>& idx) {
  int64_t off = 0;
  for (std::size_t k = 0; k < idx.size(); ++k) off += idx[k] * a.strides[static_cast<int64_t>(k)];
  return a.data[off];
}

FNDArray randomArray(const IndexVector& shape, unsigned seed) {
  int64_t total = 1;
  for (int64_t i = 0; i < shape.size; ++i) total *= shape[i];
  return FNDArray(shape, randomVector(total, seed));
}

// Visits every index of a shape, axis 0 fastest.
template <class F>
void forEachIndex(const IndexVector& shape, F f) {
  // Counts like an odometer: an axis that reaches its length returns to 0 and carries into the
  // next one, and a carry out of the last axis ends the walk. Shape {2, 3} gives (0,0), (1,0),
  // (0,1) and so on. f runs before the first test of a length, so each axis needs at least one
  // element.
  std::vector<int64_t> idx(static_cast<std::size_t>(shape.size), 0);
  for (;;) {
    f(idx);
    int64_t k = 0;
    while (k < shape.size && ++idx[static_cast<std::size_t>(k)] == shape[k]) idx[static_cast<std::size_t>(k++)] = 0;
    if (k == shape.size) return;
  }
}

// The multilinear product by its definition: sum over all k of tensor[k] * prod op(M_i)[k_i][j_i].
double naiveProduct(const FNDArray& tensor, bool transpose, const std::vector<Matrix>& m,
                    const std::vector<int64_t>& j) {
  double sum = 0.0;
  forEachIndex(tensor.shape, [&](const std::vector<int64_t>& k) {
    double term = at(tensor, k);
    for (std::size_t i = 0; i < m.size(); ++i) term *= transpose ? m[i](j[i], k[i]) : m[i](k[i], j[i]);
    sum += term;
  });
  return sum;
}

// Dereferences the attached message directly, so the exception has to carry one.
std::string messageOf(const ex::WrongArgumentException& e) { return *ex::attached<ex::TagMessage>(e); }

}  // namespace

TEST(NDArray, DirectionwiseProductMatchesTheDefinition) {
  struct Case {
    std::vector<int64_t> shape, lengths;  // axis lengths before and after
  };
  // The cases cover one to four axes, with lengths that grow, shrink and stay the same.
  const Case cases[] = {{{4}, {3}}, {{2, 3}, {4, 1}}, {{3, 2, 4}, {2, 5, 3}}, {{2, 2, 2, 3}, {3, 1, 2, 2}}};
  unsigned seed = 1;
  for (const Case& c : cases)
    for (const bool transpose : {false, true}) {
      IndexVector shape(static_cast<int64_t>(c.shape.size()));
      for (std::size_t i = 0; i < c.shape.size(); ++i) shape[static_cast<int64_t>(i)] = c.shape[i];
      const FNDArray tensor = randomArray(shape, seed++);
      std::vector<Matrix> m;
      int64_t bound = 1;
      for (std::size_t i = 0; i < c.shape.size(); ++i) {
        // The flag swaps the roles of rows and columns, so a transposed matrix is created with the
        // new length as its row count.
        m.push_back(transpose ? randomMatrix(c.lengths[i], c.shape[i], seed++)
                              : randomMatrix(c.shape[i], c.lengths[i], seed++));
        bound *= std::max(c.shape[i], c.lengths[i]);
      }
      Vector work(2 * bound);  // exactly the size asked for
      FNDArray result;
      nd::directionwiseProduct(tensor, transpose, m, result, work);
      ASSERT_EQ(result.shape.size, shape.size);
      for (std::size_t i = 0; i < c.lengths.size(); ++i) ASSERT_EQ(result.shape[static_cast<int64_t>(i)], c.lengths[i]);
      forEachIndex(result.shape, [&](const std::vector<int64_t>& j) {
        EXPECT_NEAR(at(result, j), naiveProduct(tensor, transpose, m, j), 1e-13) << transpose;
      });
      // With the transposed matrices and the flag flipped the result is the same.
      std::vector<Matrix> flipped;
      for (const Matrix& x : m) {
        Matrix t(x.cols, x.rows);
        qv::k4core::linalg::transpose(x, t);
        flipped.push_back(t);
      }
      FNDArray other;
      nd::directionwiseProduct(tensor, !transpose, flipped, other, work);
      // Compared exactly, unlike the check against the definition: both calls multiply the same
      // numbers, and only the storage order of the matrices differs.
      forEachIndex(result.shape, [&](const std::vector<int64_t>& j) { EXPECT_EQ(at(other, j), at(result, j)); });
    }
}

TEST(NDArray, IdentitiesGiveTheTensorBackIntoTheResultsOwnStorage) {
  const FNDArray tensor = randomArray(indexVector({3, 4, 2}), 7);
  std::vector<Matrix> identities;
  for (const int64_t n : {3, 4, 2}) {
    Matrix e(n, n, 0.0);
    for (int64_t i = 0; i < n; ++i) e(i, i) = 1.0;
    identities.push_back(e);
  }
  FNDArray result;
  // The result already has the final shape, which is the condition for keeping its storage. The
  // view taken before the call must therefore show the new values: element 5 is index (2, 1, 0),
  // as 2 + 1 * 3 = 5.
  result.setShape(indexVector({3, 4, 2}));
  const double* storage = result.data;
  const Vector view = nd::referenceAsVector(result);
  Vector work(2 * 24);
  nd::directionwiseProduct(tensor, false, identities, result, work);
  EXPECT_EQ(result.data, storage);
  forEachIndex(tensor.shape, [&](const std::vector<int64_t>& j) { EXPECT_EQ(at(result, j), at(tensor, j)); });
  EXPECT_EQ(view[5], at(tensor, {2, 1, 0}));

  // A result of another shape is replaced, and no longer refers to work.
  FNDArray small;
  small.setShape(indexVector({2, 2}));
  nd::directionwiseProduct(tensor, false, identities, small, work);
  EXPECT_EQ(small.shape.size, 3);
  // Clearing the buffer would show up in small if it still pointed there.
  work.fill(0.0);
  EXPECT_EQ(at(small, {1, 3, 1}), at(tensor, {1, 3, 1}));
}

TEST(NDArray, DirectionwiseProductRefusesBadArgumentsBeforeWriting) {
  const FNDArray tensor = randomArray(indexVector({2, 3}), 3);
  const std::vector<Matrix> m = {randomMatrix(2, 4, 1), randomMatrix(3, 3, 2)};  // c = 4 * 3
  FNDArray result;
  result.setShape(indexVector({4, 3}));
  // A marker value in the first element; it must survive each refused call.
  result.storage.buffer[0] = 42.0;
  struct Case {
    std::vector<Matrix> matrices;
    Vector work;
    const char* message;
  };
  // 48 doubles hold 24 elements at stride 2, so the length check passes and only the stride can be
  // the reason for refusal.
  std::vector<double> backing(48);
  const Vector strided(24, backing.data(), 2);
  const Case cases[] = {
      {{m[0]}, Vector(24), "Tensor and matrices vector have different arity: 2 != 1"},
      {m, Vector(23), "Insufficient work buffer size: 23 < 24"},
      {m, strided, "Work buffer should be seamless"},
  };
  for (const Case& c : cases) {
    // The product takes work by non-const reference, while the case is const.
    Vector work = c.work;
    try {
      nd::directionwiseProduct(tensor, false, c.matrices, result, work);
      ADD_FAILURE() << c.message;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(messageOf(e), c.message);
    }
    EXPECT_EQ(result.data[0], 42.0);
  }
}

TEST(NDArray, FlatViewsOfDenseAndStridedArrays) {
  FNDArray dense = randomArray(indexVector({3, 4}), 9);
  EXPECT_TRUE(nd::canReferenceAsVector(dense));
  EXPECT_TRUE(nd::canReferenceAsVector(FNDArray()));
  const Vector view = nd::referenceAsVector(dense);
  EXPECT_EQ(view.size, 12);
  EXPECT_EQ(view.data, dense.data);
  EXPECT_EQ(nd::toVector(dense).data, dense.data);

  // Rows 1..2 of each column: a gap between the fibres.
  const int64_t first[] = {1, 0}, last[] = {2, 3};
  // The bounds are inclusive, which gives lengths {2, 4} with the column stride still 3, where a
  // dense array would need 2.
  const FNDArray gapped = dense.subarray(first, 1, last, 1);
  EXPECT_FALSE(nd::canReferenceAsVector(gapped));
  try {
    nd::referenceAsVector(gapped);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(messageOf(e), "Data of the N-D array given can't be refrenced as a vector");
  }
  const Vector copy = nd::toVector(gapped);
  EXPECT_EQ(copy.stride, 1);
  ASSERT_EQ(copy.size, 8);
  // Element k = 5 is row 1 + 1 = 2 of column 2, so the copy runs through the rows first.
  for (int64_t k = 0; k < 8; ++k) EXPECT_EQ(copy[k], at(dense, {1 + k % 2, k / 2}));

  // Every other element of one axis is dense at stride 2.
  const FNDArray line = randomArray(indexVector({6}), 4);
  FNDArray everyOther = line;
  everyOther.shape = indexVector({3});
  everyOther.strides = indexVector({2});
  EXPECT_TRUE(nd::canReferenceAsVector(everyOther));
  // Element 2 at stride 2 is element 4 of the full line.
  EXPECT_EQ(nd::referenceAsVector(everyOther)[2], line.data[4]);
}
