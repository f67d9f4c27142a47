// The posterior record and its cache: shaping, deep copies, the capacity, key distances,
// nearest-key lookup, replacement of near keys, ages and the eviction of the oldest.

#include "tarn/gp/training/PosteriorParameters.h"

#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;

Vector key(std::vector<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// A posterior told apart by the first weight.
TrainPosteriorParameters tagged(double tag) {
  TrainPosteriorParameters p;
  p.alpha = Matrix(1, 1, tag);
  return p;
}

std::vector<int64_t> ages(const PosteriorParametersCache& c) {
  std::vector<int64_t> r;
  for (const auto& e : c.entries()) r.push_back(e->age);
  return r;
}

TEST(PosteriorParametersCache, Capacity) {
  struct Case {
    int64_t n, m;
    bool perOutput;
    int64_t want;
  };
  const Case cases[] = {
      {1000, 1, false, 13},  // 104857600 / (8 * 1000 * 1001)
      {100, 1, false, 200},  // upper bound
      {5000, 1, false, 1},   // lower bound
      {1000, 2, false, 104857600 / (8 * 1000 * 1002)},
      {1000, 2, true, 104857600 / (8 * 1000 * 2002)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(posteriorCacheCapacity(c.n, c.m, c.perOutput), c.want) << c.n << " " << c.m << " " << c.perOutput;
}

TEST(PosteriorParametersCache, VectorDistance) {
  EXPECT_DOUBLE_EQ(vectorDistance(key({1, 2, 3}), key({4, 6, 3})), 5.0);
  EXPECT_EQ(vectorDistance(key({1, 2}), key({1, 2})), 0.0);
  // Scaled accumulation: no overflow where the plain sum of squares would overflow.
  EXPECT_DOUBLE_EQ(vectorDistance(key({3e200, 0}), key({0, 4e200})), 5e200);
  EXPECT_TRUE(std::isnan(vectorDistance(key({std::nan(""), 0}), key({0, 0}))));
  EXPECT_THROW(vectorDistance(key({1, 2}), key({1, 2, 3})), linalg::UnconformedDimensions);
}

TEST(PosteriorParametersCache, FindTakesTheNearestAndTheFirstOnTies) {
  PosteriorParametersCache c(10);
  EXPECT_THROW(c.find(key({0, 0})), toolbox::exception::GeneralAlgorithmError);
  c.store(key({0, 0}), tagged(1));
  c.store(key({2, 0}), tagged(2));
  c.store(key({10, 0}), tagged(3));
  EXPECT_EQ(ages(c), (std::vector<int64_t>{3, 2, 1}));

  struct Case {
    Vector query;
    double want;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {key({1, 0}), 1},    // halfway between the first two
      {key({2.5, 0}), 2},  // nearest
      {key({nan, 0}), 1},  // no distance is a number: the first entry
      {key({9, 0}), 3},    // nearest
  };
  for (const auto& q : cases) EXPECT_EQ(c.find(q.query).alpha(0, 0), q.want);
  // Found entries become age 1; the younger ones aged by one each time.
  EXPECT_EQ(ages(c), (std::vector<int64_t>{2, 3, 1}));
}

TEST(PosteriorParametersCache, NaNDistanceCountsAsInfinite) {
  PosteriorParametersCache c(10);
  Vector bad = key({0, 0});
  c.store(bad, tagged(1));
  c.entries()[0]->key[0] = std::nan("");  // an entry no key can be near
  c.store(key({100, 100}), tagged(2));
  EXPECT_EQ(c.find(key({0, 0})).alpha(0, 0), 2);
}

TEST(PosteriorParametersCache, StoreReplacesNearKeysAndEvictsTheOldest) {
  // A key of 4 elements: the tolerance is 2^-13.
  PosteriorParametersCache c(2);
  c.store(key({1, 1, 1, 1}), tagged(1));
  c.store(key({1 + std::ldexp(1.0, -14), 1, 1, 1}), tagged(2));
  ASSERT_EQ(c.entries().size(), 1u);
  EXPECT_EQ(c.entries()[0]->value.alpha(0, 0), 2);
  c.store(key({1 + std::ldexp(1.0, -12), 1, 1, 1}), tagged(3));
  ASSERT_EQ(c.entries().size(), 2u);

  // K1, K2, K3 far apart in a cache of two: K3 replaces K1.
  PosteriorParametersCache d(2);
  d.store(key({0, 0, 0, 0}), tagged(1));
  d.store(key({5, 0, 0, 0}), tagged(2));
  Vector k3 = key({9, 0, 0, 0});
  d.store(k3, tagged(3));
  ASSERT_EQ(d.entries().size(), 2u);
  EXPECT_EQ(d.entries()[0]->value.alpha(0, 0), 3);
  EXPECT_EQ(d.entries()[0]->key[0], 9);
  EXPECT_EQ(ages(d), (std::vector<int64_t>{1, 2}));
  // The stored key has storage of its own.
  k3[0] = -1;
  EXPECT_EQ(d.entries()[0]->key[0], 9);
  // The oldest is replaced in place: a key of another length cannot go there.
  EXPECT_THROW(d.store(key({50, 0, 0}), tagged(4)), linalg::UnconformedDimensions);
}

TEST(TrainPosteriorParameters, PrepareAndDeepCopy) {
  TrainPosteriorParameters p;
  p.prepare(3, 2, true);
  EXPECT_EQ(p.alpha.rows, 2);
  EXPECT_EQ(p.alpha.cols, 3);
  ASSERT_EQ(p.inverseCovariances.size(), 2u);
  EXPECT_EQ(p.inverseCovariances[1].rows, 3);
  EXPECT_EQ(p.logDeterminants.size, 2);
  p.prepare(3, 2, false);
  EXPECT_EQ(p.inverseCovariances.size(), 1u);
  EXPECT_EQ(p.logDeterminants.size, 1);

  p.inverseCovariances[0](0, 0) = 7;
  p.alpha(1, 2) = 5;
  p.logDeterminants[0] = 3;
  TrainPosteriorParameters q = p.deepCopy(TrainPosteriorParameters::StartFromValues);
  p.inverseCovariances[0](0, 0) = 0;
  p.alpha(1, 2) = 0;
  p.logDeterminants[0] = 0;
  EXPECT_EQ(q.inverseCovariances[0](0, 0), 7);
  EXPECT_EQ(q.alpha(1, 2), 5);
  EXPECT_EQ(q.logDeterminants[0], 3);

  // Starting from values: only the weights are reshaped.
  q.prepare(4, 2, true);
  EXPECT_EQ(q.alpha.cols, 4);
  EXPECT_EQ(q.inverseCovariances.size(), 1u);
  EXPECT_EQ(q.inverseCovariances[0](0, 0), 7);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
