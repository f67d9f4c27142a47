/*
 * Tests the predictor on a hand-made record instead of a fitted model, so that expected values and
 * errors follow from a few correlations. PredictorSetup supplies the inputs, correlator and
 * record, and its make builds a CountingPredictor over them. Calls to evaluate pass through the
 * cache and reach the counting overrides only on a miss, so the counters show what was recomputed.
 * The formula test calls computeValue and computeGradients directly and checks the gradients by
 * finite differences. The last test compares the printed hyperparameters with exact text.
 */
#include "opt/surrogate/Predictor.h"

#include "opt/common/OptException.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HyperParameters.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

namespace qx::opt {
namespace {

using testing::surrogateTestOptions;

// A record of N points whose factorization is the identity: K = I, so every formula reads
// off the correlations directly.
std::shared_ptr<HyperParameters> identityRecord(int N, int k) {
  auto h = std::make_shared<HyperParameters>(k);
  h->factorWeights = Eigen::VectorXd::Ones(N);
  h->transpositions.resize(size_t(N));
  for (int i = 0; i < N; ++i) h->transpositions[size_t(i)] = i;
  h->whitenedResiduals = Eigen::VectorXd::LinSpaced(N, 0.5, 1.5);
  h->whitenedOnes = Eigen::VectorXd::Ones(N);
  h->whitening = Eigen::MatrixXd::Identity(N, N);
  h->meanNormalizer = N;
  // Different from 1, so that a predictor that dropped the scale would fail the error check, which
  // expects the factor 2 under the root.
  h->scale = 2.0;
  return h;
}

// Counts the uncached computations.
class CountingPredictor : public Predictor {
 public:
  using Predictor::Predictor;
  void computeValue(const Eigen::VectorXd& x, double& value, double& error) const override {
    // The count goes up before the base call, so a computation that throws is counted too.
    ++values;
    Predictor::computeValue(x, value, error);
  }
  void computeGradients(const Eigen::VectorXd& x, double& value, double& error, Eigen::VectorXd& g,
                        Eigen::VectorXd& e) const override {
    ++gradients;
    Predictor::computeGradients(x, value, error, g, e);
  }
  // Mutable because the overrides are const, atomic because the caching test also evaluates from a
  // second thread.
  mutable std::atomic<int> values{0}, gradients{0};
};

struct PredictorSetup {
  // Inputs three apart along the first coordinates, so that the correlations with a point
  // near one of them stay small and no error is clamped.
  explicit PredictorSetup(int d = 2, int N = 3)
      : inputs(std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Zero(d, N))) {
    // Point i has one nonzero coordinate at most. With d = 2 and N = 4 the columns are (0,0),
    // (0,3), (3,0) and (0,6).
    for (int i = 0; i < N; ++i) (*inputs)(i % d, i) = 3.0 * (i / d + i % d);
    correlator = std::make_shared<const Correlator>(surrogateTestOptions(), d);
    record = identityRecord(N, correlator->parametersCount());
  }
  std::shared_ptr<CountingPredictor> make(Predictor::ErrorTypeEnum type = Predictor::SACKS_HOYLE) const {
    return std::make_shared<CountingPredictor>(inputs, correlator, record, type);
  }
  std::shared_ptr<Eigen::MatrixXd> inputs;
  std::shared_ptr<const Correlator> correlator;
  std::shared_ptr<HyperParameters> record;
};

TEST(PredictorTest, CachesPerThreadAndPerKind) {
  const PredictorSetup setup;
  const auto p = setup.make();
  const Eigen::VectorXd x = Eigen::Vector2d(0.1, 0.2);
  Eigen::VectorXd g(2), e(2);
  double v = 0, err = 0;
  // One call and the totals expected after it. Counters are cumulative, so an unchanged number
  // means the call was served from the cache.
  struct Step {
    bool valueGradient, errorGradient;
    int values, gradients;
  };
  // value, value again, gradients, gradients again, only the error gradient.
  const Step steps[] = {
      {false, false, 1, 0}, {false, false, 1, 0}, {true, false, 1, 1}, {true, true, 1, 1}, {false, true, 1, 1}};
  // Asking for either gradient fills both: the third step requests only the value gradient, yet
  // the later steps that want the error gradient leave the count at 1. The value count also stays
  // at 1, as computeGradients does not go through computeValue.
  for (const auto& s : steps) {
    p->evaluate(x, v, err, s.valueGradient ? &g : nullptr, s.errorGradient ? &e : nullptr);
    EXPECT_EQ(p->values, s.values);
    EXPECT_EQ(p->gradients, s.gradients);
  }
  // Another thread has its own caches.
  std::thread([&] { p->evaluate(x, v, err, nullptr, nullptr); }).join();
  EXPECT_EQ(p->values, 2);
  // The last bit of a coordinate is another point.
  Eigen::VectorXd y = x;
  // Moves 0.2 to the next representable double, so a cache that compared points with a tolerance
  // would return the old entry and leave the count at 3 minus one.
  y[1] = std::nextafter(y[1], 1.0);
  p->evaluate(y, v, err, nullptr, nullptr);
  EXPECT_EQ(p->values, 3);
  // With two inputs a cache holds eight points: the ninth evicts the first.
  const auto q = setup.make();
  for (int i = 0; i < 9; ++i) q->evaluate(Eigen::Vector2d(i, 0), v, err, nullptr, nullptr);
  EXPECT_EQ(q->values, 9);
  // The newest point must still be cached, so the count stays at 9; the evicted first point then
  // raises it to 10.
  q->evaluate(Eigen::Vector2d(8, 0), v, err, nullptr, nullptr);
  EXPECT_EQ(q->values, 9);
  q->evaluate(Eigen::Vector2d(0, 0), v, err, nullptr, nullptr);
  EXPECT_EQ(q->values, 10);
}

TEST(PredictorTest, ErrorFormulasAndTheirGradients) {
  const PredictorSetup setup(2, 4);
  for (auto type :
       {Predictor::SACKS_HOYLE, Predictor::WILLIAMS_RASMUSSEN, Predictor::KEANE_FORESTER, Predictor::JONES}) {
    SCOPED_TRACE(EnumWrapper<Predictor::ErrorTypeEnum>(type).toString());
    const auto p = setup.make(type);
    const Eigen::VectorXd x = Eigen::Vector2d(0.3, -0.2);
    double value = 0, error = 0, v2 = 0, e2 = 0;
    Eigen::VectorXd g(2), ge(2);
    p->computeValue(x, value, error);
    p->computeGradients(x, v2, e2, g, ge);
    EXPECT_DOUBLE_EQ(v2, value);
    EXPECT_DOUBLE_EQ(e2, error);
    // With K = I: value = mean + Σ rᵢ kᵢ and s = 1 − Σ kᵢ² plus the type's term.
    Eigen::VectorXd k(4);
    for (int i = 0; i < 4; ++i) {
      k[i] = setup.correlator->evaluate(x.data(), setup.inputs->col(i).data(), setup.record->correlationValues.data());
    }
    // The mean is left at its default and adds nothing here, so the value is just the dot product.
    EXPECT_NEAR(value, setup.record->whitenedResiduals.dot(k), 1e-14);
    // B is the sum of correlations, and c equals the record's meanNormalizer for the four points
    // of this setup.
    const double q = k.squaredNorm(), B = k.sum(), c = 4.0;
    const double s0 = 1 - q;
    const double s = type == Predictor::SACKS_HOYLE          ? s0 + (1 - B) * (1 - B) / c
                     : type == Predictor::WILLIAMS_RASMUSSEN ? s0
                     : type == Predictor::KEANE_FORESTER     ? s0 + (1 - B) / c
                                                             : s0 + s0 * s0 / c;
    // The variance is floored before the root, so rounding below zero cannot produce NaN.
    EXPECT_NEAR(error, std::sqrt(2.0 * std::max(2.220446049250313e-16, s)), 1e-14);
    // Central differences with step 1e-6 per coordinate, divided by the full distance 2e-6. Their
    // error stays far below the tolerance of 1e-7 for smooth functions of this size.
    for (int j = 0; j < 2; ++j) {
      Eigen::VectorXd up = x, down = x;
      up[j] += 1e-6;
      down[j] -= 1e-6;
      double vu, eu, vd, ed;
      p->computeValue(up, vu, eu);
      p->computeValue(down, vd, ed);
      EXPECT_NEAR(g[j], (vu - vd) / 2e-6, 1e-7);
      EXPECT_NEAR(ge[j], (eu - ed) / 2e-6, 1e-7);
    }
  }
  // The cast makes a type outside the four tested ones, which must be refused with an exception
  // rather than fall into one of the formulas.
  const auto bad = setup.make(static_cast<Predictor::ErrorTypeEnum>(4));
  double value = 0, error = 0;
  try {
    bad->computeValue(Eigen::Vector2d(0, 0), value, error);
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown type of error prediction");
  }
}

TEST(PredictorTest, HyperParameterReport) {
  HyperParameters empty;
  std::ostringstream a;
  a << empty;
  // Exact text, so the default six digits of the stream and the word EMPTY for a record without
  // parameters are part of the contract.
  EXPECT_EQ(a.str(),
            "Metric parameters: EMPTY\nNormalized mass  : 2.22045e-10\nSample mean      : 0\nSample scale     : 1");
  HyperParameters two(2);
  two.correlationValues << 0.5, -1;
  two.mean = 3;
  std::ostringstream b;
  b << two;
  // Two spaces follow each parameter, the last one included.
  EXPECT_EQ(b.str(),
            "Metric parameters: 0.5  -1  \nNormalized mass  : 2.22045e-10\nSample mean      : 3\nSample scale     : 1");
}

}  // namespace
}  // namespace qx::opt
