#include "tarn/codegen/ValueKeys.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::IndexMatrix;
using linalg::Matrix;
using linalg::Vector;

const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ConstantKeys, StridesDoNotCountAndNaNsAreNeverShared) {
  std::vector<double> raw = {1, 9, 2, 9, 3, 9};
  Vector strided(3, raw.data(), 2);
  Vector dense(3);
  dense[0] = 1, dense[1] = 2, dense[2] = 3;
  EXPECT_TRUE(ValueKeyEqual()(strided, dense));
  EXPECT_EQ(ValueKeyHash()(strided), ValueKeyHash()(dense));

  ValueStore<Vector> store;
  int calls = 0;
  auto producer = [&](bool) { return "name" + std::to_string(++calls); };
  EXPECT_EQ("", offerValue(store, dense, producer));
  EXPECT_EQ("name1", offerValue(store, strided, producer));
  // The stored key is a copy: changing the caller's vector changes nothing.
  raw[0] = 7;
  EXPECT_EQ("name1", offerValue(store, dense, producer));

  Vector withNan(2, nan);
  EXPECT_FALSE(ValueKeyEqual()(withNan, withNan));
  EXPECT_EQ("", offerValue(store, withNan, producer));
  EXPECT_EQ("", offerValue(store, withNan, producer));
  EXPECT_EQ(3, calls);
  EXPECT_EQ(3u, store.size());

  Vector zero(1, 0.0), negativeZero(1, -0.0);
  EXPECT_TRUE(ValueKeyEqual()(zero, negativeZero));
  EXPECT_EQ(ValueKeyHash()(zero), ValueKeyHash()(negativeZero));
}

TEST(ConstantKeys, EmptyValuesHashToZeroAndMatchOnlyTheirShape) {
  EXPECT_EQ(0u, ValueKeyHash()(Vector()));
  EXPECT_EQ(0u, ValueKeyHash()(Matrix(0, 3)));
  EXPECT_EQ(0u, ValueKeyHash()(IndexMatrix(2, 0)));
  EXPECT_EQ(0u, ValueKeyHash()(std::vector<char>()));
  EXPECT_TRUE(ValueKeyEqual()(Matrix(0, 3), Matrix(0, 3)));
  EXPECT_FALSE(ValueKeyEqual()(Matrix(0, 3), Matrix(3, 0)));
  EXPECT_FALSE(ValueKeyEqual()(Matrix(2, 3, 1.0), Matrix(3, 2, 1.0)));
  // A padded leading dimension does not count.
  Matrix a(2, 3, 1.0);
  std::vector<double> raw = {1, 1, 1, 5, 1, 1, 1, 5};
  Matrix b(2, 3, raw.data(), 4);
  EXPECT_TRUE(ValueKeyEqual()(a, b));
  EXPECT_EQ(ValueKeyHash()(a), ValueKeyHash()(b));
  EXPECT_EQ(ValueKeyHash()(std::vector<char>{'a', 'b'}), ValueKeyHash()(std::vector<char>{'a', 'b'}));
}

TEST(ConstantKeys, TriangularMatricesAreNormalisedOutsideTheirTriangle) {
  Matrix garbage(3, 3), clean(3, 3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      garbage(i, j) = j > i ? 100 + i * 3 + j : i * 3 + j + 1;
      if (j <= i) clean(i, j) = i * 3 + j + 1;
    }
  const Matrix lower = clearOutsideStructure(garbage, AlienCodeGenerator::LowerTriangular, 0.0);
  EXPECT_TRUE(ValueKeyEqual()(lower, clean));
  EXPECT_EQ(101, garbage(0, 1)) << "the given matrix is never changed";
  // Already clean: the matrix itself comes back, sharing its storage.
  EXPECT_EQ(clean.data, clearOutsideStructure(clean, AlienCodeGenerator::LowerTriangular, 0.0).data);
  EXPECT_EQ(garbage.data, clearOutsideStructure(garbage, AlienCodeGenerator::Full, 0.0).data);

  Matrix upper = clearOutsideStructure(garbage, AlienCodeGenerator::UpperTriangular, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(j < i ? 0.0 : garbage(i, j), upper(i, j));

  Matrix nanBelow(2, 2, 0.0);
  nanBelow(1, 0) = nan;
  EXPECT_NE(nanBelow.data, clearOutsideStructure(nanBelow, AlienCodeGenerator::UpperTriangular, 0.0).data);

  IndexMatrix im(2, 2, 7);
  const IndexMatrix iml = clearOutsideStructure(im, AlienCodeGenerator::LowerTriangular, 0);
  EXPECT_EQ(0, iml(0, 1));
  EXPECT_EQ(7, iml(1, 0));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
