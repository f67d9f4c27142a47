// The mixture of approximators: cluster weights against distances computed by hand,
// blended values and gradients against closed forms and central differences, the
// low-fidelity uses, accuracy estimates, validation and the stored forms.

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ParametersTestSupport.h"
#include "tarn/model/Signatures.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "tarn/moa/MixtureTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using Moa = MixtureOfApproximators;
using Impl = MixtureOfApproximatorsImpl;
using Model = std::unique_ptr<Impl>;
using Cluster = Impl::Cluster;
using testing::mat;

// Used in the coefficient that cluster() computes, which has to agree with the 1 / ((2 pi)^(n/2)
// prod diag L) a Probability cluster stores.
const double kPi = 3.14159265358979323846;

Vector vec(std::vector<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// A constant model of the values; with deviations it offers them as its estimates.
std::shared_ptr<SomeFunction> constant(int64_t sizeX, std::vector<double> values, std::vector<double> deviations = {}) {
  // An empty deviations list reaches create as an empty Vector, and the model then offers no
  // estimates; AccuracyEstimates builds its mixture without accuracy evaluation that way. The
  // number of values sets the number of outputs, while sizeX sets the inputs a cluster or a base
  // must agree with.
  return std::shared_ptr<SomeFunction>(
      HDA2::ConstantFunction::create(sizeX, vec(values), HDA2::ConstantFunction::NotSmoothable,
                                     deviations.empty() ? Vector() : vec(deviations), Sample()));
}

// A linear model f_i(x) = c_i + sum_j a_ij x_j, for the gradients.
class Linear : public SomeFunction {
 public:
  // The matrix a has one row per output and one column per input, and c has one entry per row;
  // calc indexes both by the row and checks neither, so a shorter c would be read past its end.
  Linear(Vector c, Matrix a) : c_(c), a_(a) {}
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    info.variability = VariableVariability::Continuous;
    return info;
  }
  int64_t sizeX() const override { return a_.cols; }
  int64_t sizeF() const override { return a_.rows; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    // Values and gradient are optional independently of each other: a null f or dfdx is skipped.
    // The inputs are read at stride incX. The gradient entry of output i by input j goes to i * ld
    // + j in F-major order and to j * ld + i in X-major order, so ld must be at least the number
    // of inputs in the first case and of outputs in the second.
    for (int64_t i = 0; i < a_.rows; ++i) {
      double s = c_[i];
      for (int64_t j = 0; j < a_.cols; ++j) s += a_(i, j) * x[j * incX];
      if (f) f[i * incF] = s;
      if (dfdx)
        for (int64_t j = 0; j < a_.cols; ++j)
          (order == GradientFMajor ? dfdx[i * ld + j] : dfdx[j * ld + i]) = a_(i, j);
    }
    return true;
  }
  // Nothing is written, so a mixture holding this model cannot be read back. The tests of the
  // stored forms therefore build their clusters and bases from constant models.
  void save(vex::qx::IFile*) const override {}
  // The derived test models inherit this, so a clone of one of them is a plain Linear without its
  // failures or counters. Tests that depend on that extra behaviour hand the object itself to
  // instantiate, which keeps the shared pointer.
  SomeFunction* clone() const override { return new Linear(c_, a_); }
  std::string writeHRF(HRFWriter&) const override { return {}; }

 private:
  Vector c_;
  Matrix a_;
};

// The outer list of a runs over the outputs and the inner ones over the inputs: {{1.0, 3.0}} is
// one output of two inputs.
std::shared_ptr<SomeFunction> linear(std::vector<double> c, std::vector<std::vector<double>> a) {
  return std::make_shared<Linear>(vec(c), mat(a));
}

// A component is normalized as (x - mean) / deviation, so a deviation of 2 halves distances along
// that input. The length of the lists is the dimension of the cluster test point, which includes
// the low-fidelity outputs unless IgnoreClustering is set.
std::shared_ptr<StdDataNormalizer> normalizer(std::vector<double> mean, std::vector<double> deviation) {
  return std::shared_ptr<StdDataNormalizer>(StdDataNormalizer::fromStatistics(vec(mean), vec(deviation)));
}

// A Probability cluster of the given weight; L is the lower covariance factor.
Cluster cluster(std::shared_ptr<SomeFunction> model, std::vector<double> mean, Matrix L, double weight) {
  // The stored parameter is the finished coefficient, not the weight: weight 1 with L = (1) gives
  // 1 / sqrt(2 pi) = 0.3989, and halving one diagonal entry of L doubles it. The product stops at
  // the shorter side of L, so the 2-by-1 factor of ValidationMessages can be built without reading
  // outside the matrix. Sigmoid tests overwrite both parameters afterwards with their quantiles.
  Cluster c;
  c.model = std::move(model);
  c.mean = vec(mean);
  c.covarianceFactor = L;
  double product = 1.0;
  for (int64_t i = 0; i < L.rows && i < L.cols; ++i) product *= L(i, i);
  c.weightParameters[0] = weight / (std::pow(2.0 * kPi, static_cast<double>(L.rows) / 2.0) * product);
  return c;
}

// Builds without an inputs-encoding model and asks for the error predictor, which the mixture then
// gets only if its parts support it. The arguments are not checked here: the number of means in
// nz, the centres and the inputs of the local models must already suit the low-fidelity usage.
Model make(Moa::ModelType type, std::shared_ptr<StdDataNormalizer> nz, std::vector<Cluster> active,
           std::vector<Cluster> disabled = {}, std::shared_ptr<SomeFunction> lowFidelity = nullptr, unsigned usage = 0,
           std::shared_ptr<SomeFunction> smoothed = nullptr) {
  return Model(Impl::instantiate(type, nullptr, nz, active, disabled, true, lowFidelity, smoothed, usage));
}

std::string messageOf(const std::function<void()>& f) { return testing::mixtureMessageOf(f); }

// Central differences of output i by input j.
double difference(const SomeFunction& f, std::vector<double> x, int64_t i, int64_t j) {
  // The step is absolute, so this serves moderate inputs only: near 1e20 adding 1e-6 changes
  // nothing and the quotient would be zero. Rounding of values near 10 costs about 1e-9 in the
  // quotient, which is why callers compare with tolerances of 1e-8 or wider.
  const double h = 1e-6;
  std::vector<double> up = x, down = x, fu(static_cast<std::size_t>(f.sizeF())), fd(fu.size());
  up[static_cast<std::size_t>(j)] += h;
  down[static_cast<std::size_t>(j)] -= h;
  f.calc(up.data(), 1, fu.data(), 1, nullptr, 1, GradientFMajor);
  f.calc(down.data(), 1, fd.data(), 1, nullptr, 1, GradientFMajor);
  return (fu[static_cast<std::size_t>(i)] - fd[static_cast<std::size_t>(i)]) / (2.0 * h);
}

TEST(MixtureOfApproximators, OneDimensionalProbabilityMixtureOfTwoConstants) {
  // The share of the cluster at 1 is exp(-(x-1)^2) / (exp(-x^2) + exp(-(x-1)^2)). Dividing through
  // leaves the exponent (x-1)^2 - x^2 = 1 - 2x, and the equal coefficients cancel. At x = 0 this
  // gives f = 1 / (1 + e) = 0.2689 and the slope 2 f (1 - f) = 0.3932.
  const Matrix one = mat({{1.0}});
  const Model moa = make(Moa::Probability, normalizer({0.0}, {1.0}),
                         {cluster(constant(1, {0.0}), {0.0}, one, 1.0), cluster(constant(1, {1.0}), {1.0}, one, 1.0)});
  // The expected number is 1 / sqrt(2 pi). It pins the coefficient separately, because the blended
  // values below would not notice a factor common to both clusters.
  EXPECT_EQ(0.3989422804014327, moa->clusters()[0].weightParameters[0]);
  // f = 1 / (1 + exp(1 - 2x)): beyond both centres the nearer constant takes over. The
  // gradient's error is relative to the raw weights' gradients (about 2x).
  const double at8 = 1.0 / (1.0 + std::exp(-15.0));
  const struct {
    double x, f, df, dfTolerance;
  } cases[] = {{0.0, 0.2689414213699951, 0.39322386648296376, 1e-15},
               {8.0, at8, 2.0 * at8 * (1.0 - at8), 1e-14},
               {100.0, 1.0, 0.0, 1e-15},
               {-100.0, 0.0, 0.0, 1e-15}};
  for (const auto& c : cases) {
    double f = 0.0, df = 0.0;
    EXPECT_TRUE(moa->calc(&c.x, 1, &f, 1, &df, 1, GradientFMajor));
    EXPECT_NEAR(c.f, f, 1e-16) << c.x;
    EXPECT_NEAR(c.df, df, c.dfTolerance) << c.x;
  }
  // In two dimensions the power n/2 is 1, so the coefficient of a unit covariance is 1 / (2 pi) =
  // 0.1592. A wrong exponent would still pass the one-dimensional check if it happened to agree at
  // n = 1.
  const Model plane = make(Moa::Probability, normalizer({0.0, 0.0}, {1.0, 1.0}),
                           {cluster(constant(2, {0.0}), {0.0, 0.0}, mat({{1.0, 0.0}, {0.0, 1.0}}), 1.0)});
  EXPECT_EQ(0.15915494309189535, plane->clusters()[0].weightParameters[0]);
}

// Two clusters, at 0 (f = 10 + x/100) and at -1 (f = x/100), of unit covariance and equal
// weight: f = x/100 + 10 / (1 + exp(-2x - 1)). Walking out past the point where every raw
// weight is below the precision, the values follow the closed form, the gradient follows it
// and the central differences of the values.
TEST(MixtureOfApproximators, ProbabilityMixtureStaysContinuousFarFromItsClusters) {
  const Matrix one = mat({{1.0}});
  const Model moa =
      make(Moa::Probability, normalizer({0.0}, {1.0}),
           {cluster(linear({10.0}, {{0.01}}), {0.0}, one, 1.0), cluster(linear({0.0}, {{0.01}}), {-1.0}, one, 1.0)});
  // The squared distances are x^2 and (x+1)^2, so the log ratio of the two weights is 2x + 1. The
  // second share is computed by its own formula rather than as 1 - near, which would lose all its
  // digits once near rounds to 1. The gradient is the common slope 0.01 plus 10 times the
  // derivative 2 near other of the share.
  const auto expected = [](double x) {
    const double near = 1.0 / (1.0 + std::exp(-2.0 * x - 1.0)), other = 1.0 / (1.0 + std::exp(2.0 * x + 1.0));
    return std::make_pair(0.01 * x + 10.0 * near, 0.01 + 20.0 * near * other);
  };
  // The walk crosses two regimes: from about x = 27.3 on, x^2 exceeds 745 and exp(-x^2) underflows
  // to zero, so raw weights can no longer be divided by their sum. Any jump between the ways of
  // computing the shares would show in the values or in the central differences.
  for (double x = -3.0; x < 40.0; x += 0.0173) {
    double f = 0.0, df = 0.0;
    ASSERT_TRUE(moa->calc(&x, 1, &f, 1, &df, 1, GradientFMajor));
    EXPECT_NEAR(expected(x).first, f, 1e-12) << x;
    EXPECT_NEAR(expected(x).second, df, 1e-10) << x;
    EXPECT_NEAR(difference(*moa, {x}, 0, 0), df, 1e-6) << x;
  }
  // Beyond the cut of the far cluster's share, and where every exponential underflows.
  for (double x : {30.0, 1e3, 1e6}) {
    // Already at x = 30 the share of the cluster at -1 is exp(-61), about 3e-27. Ten times that is
    // far below the rounding of 10.3, so the blend must equal the nearer line to the last few
    // bits, and the slope must be that line's alone.
    double f = 0.0, df = 0.0;
    ASSERT_TRUE(moa->calc(&x, 1, &f, 1, &df, 1, GradientFMajor));
    EXPECT_DOUBLE_EQ(0.01 * x + 10.0, f) << x;
    EXPECT_DOUBLE_EQ(0.01, df) << x;
  }
  // On the other side the cluster at -1 is the nearer one. The share of the cluster at 0 is 1 / (1
  // + exp(1999)), which no double can hold apart from zero, so the offset 10 must vanish
  // completely.
  const double x = -1e3;
  double f = 0.0, df = 0.0;
  ASSERT_TRUE(moa->calc(&x, 1, &f, 1, &df, 1, GradientFMajor));
  EXPECT_DOUBLE_EQ(0.01 * x, f);
  EXPECT_DOUBLE_EQ(0.01, df);
}

// The weights of three clusters in two dimensions with full covariances and a normalizer
// that shifts and scales, against the distances by the explicit inverse of each
// covariance, and their gradients against central differences of the weights.
TEST(MixtureOfApproximators, WeightsFollowTheMahalanobisDistancesByHand) {
  const std::vector<Matrix> L = {mat({{1.0, 0.0}, {0.5, 0.8}}), mat({{0.7, 0.0}, {-0.3, 1.2}}),
                                 mat({{2.0, 0.0}, {0.0, 0.5}})};
  const std::vector<std::vector<double>> means = {{0.0, 0.0}, {1.0, -0.5}, {-0.4, 0.9}};
  // Gains are the reciprocals of the deviations handed to the normalizer, so the hand computation
  // can multiply where the normalizer divides. Both are powers of two, which makes the reciprocals
  // exact.
  const std::vector<double> gains = {0.5, 0.25}, shifts = {1.0, -2.0};
  for (Moa::ModelType type : {Moa::Probability, Moa::Sigmoid}) {
    std::vector<Cluster> clusters;
    for (int k = 0; k < 3; ++k) {
      clusters.push_back(cluster(constant(2, {0.0}), means[static_cast<std::size_t>(k)], L[static_cast<std::size_t>(k)],
                                 1.0 + 0.5 * k));
      // The quantile pairs become (0.5, 3), (0.7, 4) and (0.9, 5). The second must exceed the
      // first, since the slope of the tanh step divides by their difference.
      if (type == Moa::Sigmoid) {
        clusters.back().weightParameters[0] = 0.5 + 0.2 * k;
        clusters.back().weightParameters[1] = 3.0 + k;
      }
    }
    const Model moa = make(type, normalizer(shifts, {1.0 / gains[0], 1.0 / gains[1]}), clusters);
    // An independent reference for the weights: it inverts Sigma itself instead of substituting
    // through its factor, so an error in the triangular solve cannot cancel out. It takes the
    // unnormalized x, and its differences therefore include the normalizer's gains, as the
    // gradient W does.
    const auto weightsAt = [&](const std::vector<double>& x) {
      std::vector<double> raw(3);
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) {
        const Matrix& l = L[static_cast<std::size_t>(k)];
        // Sigma = L L^T and its inverse by the 2 x 2 formula.
        const double s00 = l(0, 0) * l(0, 0), s01 = l(1, 0) * l(0, 0), s11 = l(1, 0) * l(1, 0) + l(1, 1) * l(1, 1);
        // For the first factor s00 = 1, s01 = 0.5 and s11 = 0.89, so det = 0.64, the square of the
        // product 1 * 0.8 of the diagonal of L.
        const double det = s00 * s11 - s01 * s01;
        const double r0 = (x[0] - shifts[0]) * gains[0] - means[static_cast<std::size_t>(k)][0],
                     r1 = (x[1] - shifts[1]) * gains[1] - means[static_cast<std::size_t>(k)][1];
        const double d2 = (s11 * r0 * r0 - 2.0 * s01 * r0 * r1 + s00 * r1 * r1) / det;
        const Cluster& c = moa->clusters()[static_cast<std::size_t>(k)];
        // The sigmoid branch maps d2 = q1 to tanh(1), a raw weight of 0.881, and d2 = q2 to
        // tanh(-1), a raw weight of 0.119; beyond q2 it falls towards zero. The quantiles and
        // coefficients are read back from the mixture, so both sides use the same stored
        // parameters.
        raw[static_cast<std::size_t>(k)] =
            type == Moa::Probability ? c.weightParameters[0] * std::exp(-d2)
                                     : 0.5 * (std::tanh(1.0 - 2.0 * (d2 - c.weightParameters[0]) /
                                                                  (c.weightParameters[1] - c.weightParameters[0])) +
                                              1.0);
        sum += raw[static_cast<std::size_t>(k)];
      }
      for (double& w : raw) w /= sum;
      return raw;
    };
    // The first point is the normalizer's shift and so lands on the first centre. The second
    // normalizes to (0.65, -0.275), between the centres, and the third to (-0.4, 0.875), close to
    // the third centre, so each region gives another cluster a leading weight.
    for (const std::vector<double>& x : {std::vector<double>{1.0, -2.0}, {2.3, -3.1}, {0.2, 1.5}}) {
      double w[3];
      Matrix W(3, 2);
      // A W of three rows and two columns requests the gradients; an empty one would leave them
      // out. The last argument is empty because no low-fidelity outputs belong to the test point.
      moa->calculateWeights(x.data(), 1, w, 1, W, Matrix());
      const std::vector<double> expected = weightsAt(x);
      double total = 0.0, gradientTotal = 0.0;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(expected[static_cast<std::size_t>(k)], w[k], 1e-14) << type << " " << k;
        total += w[k];
        for (int j = 0; j < 2; ++j) {
          std::vector<double> up = x, down = x;
          up[static_cast<std::size_t>(j)] += 1e-6;
          down[static_cast<std::size_t>(j)] -= 1e-6;
          const double d =
              (weightsAt(up)[static_cast<std::size_t>(k)] - weightsAt(down)[static_cast<std::size_t>(k)]) / 2e-6;
          EXPECT_NEAR(d, W(k, j), 1e-8) << type << " " << k << " " << j;
          gradientTotal += W(k, j);
        }
      }
      // The weights are shares of one total, so for each input their gradients must cancel over
      // the clusters. The sum over both inputs is then zero as well, up to rounding.
      EXPECT_NEAR(1.0, total, 1e-15);
      EXPECT_NEAR(0.0, gradientTotal, 1e-14);
    }
  }
}

TEST(MixtureOfApproximators, SigmoidWeightsAtTheQuantilesAndFarAway) {
  // The copy b is made before any quantile is set and shares the local model with a; only its
  // centre and its own parameters are changed below.
  Cluster a = cluster(constant(1, {0.0}), {0.0}, mat({{1.0}}), 1.0), b = a;
  a.weightParameters[0] = 1.0;
  a.weightParameters[1] = 4.0;
  b.mean = vec({3.0});
  b.weightParameters[0] = 1.0;
  b.weightParameters[1] = 4.0;
  const Model moa = make(Moa::Sigmoid, normalizer({0.0}, {1.0}), {a, b});
  // d^2 = 1 to the first centre (q1) and 4 to the second (q2).
  const double x = 1.0;
  // The distances hit the quantiles exactly: u = 1 - 2 (1 - 1) / 3 = 1 for the first cluster and u
  // = 1 - 2 (4 - 1) / 3 = -1 for the second. The raw weights 0.5 (tanh(u) + 1) are 0.8808 and
  // 0.1192, which happen to sum to 1.
  double w[2];
  Matrix none;
  moa->calculateWeights(&x, 1, w, 1, none, Matrix());
  const double high = 0.8807970779778824, low = 0.11920292202211757;
  EXPECT_NEAR(high / (high + low), w[0], 1e-16);
  EXPECT_NEAR(low / (high + low), w[1], 1e-16);
  // Far from both the nearer cluster takes the whole weight, as the shares of
  // 1 / (1 + exp(-2 u_k)) do (u_k = 1 - 2 (d_k^2 - q1) / (q2 - q1)) ...
  const double far = 1e3;
  moa->calculateWeights(&far, 1, w, 1, none, Matrix());
  // Here d^2 is 1000000 and 994009, giving u = -666665 and u = -662671. Both raw sigmoids are zero
  // in doubles, yet the log ratio 2 * 3994 = 7988 is well defined and sends the first share to
  // exactly zero.
  EXPECT_EQ(0.0, w[0]);
  EXPECT_EQ(1.0, w[1]);
  // ... and at an infinite distance from every cluster they are equal.
  const double infinite = std::numeric_limits<double>::infinity();
  moa->calculateWeights(&infinite, 1, w, 1, none, Matrix());
  EXPECT_EQ(0.5, w[0]);
  EXPECT_EQ(0.5, w[1]);
  // The second cluster has three times the weight, but that does not decide the result far away:
  // the squared distances differ by 1000000 - 998001 = 1999, and a factor of 3 is nothing against
  // exp(1999).
  const Model probability = make(
      Moa::Probability, normalizer({0.0}, {1.0}),
      {cluster(constant(1, {0.0}), {0.0}, mat({{1.0}}), 1.0), cluster(constant(1, {0.0}), {1.0}, mat({{1.0}}), 3.0)});
  Matrix W(2, 1);
  // A Probability mixture does the same, as the shares c_k exp(-d_k^2) do.
  probability->calculateWeights(&far, 1, w, 1, W, Matrix());
  EXPECT_EQ(0.0, w[0]);
  EXPECT_EQ(1.0, w[1]);
  // With the shares saturated at 0 and 1 the gradients have to be exact zeros, not merely small or
  // undefined numbers left over from dividing vanished weights.
  EXPECT_EQ(0.0, W(0, 0));
  EXPECT_EQ(0.0, W(1, 0));
}

// Sigmoid mixtures and mixtures over a base walked far out beyond their clusters: values
// against the closed form of the shares, gradients against its derivative and against
// central differences, with no step where the weights fade below the precision.
TEST(MixtureOfApproximators, SigmoidAndBoostedMixturesStayContinuousFarFromTheClusters) {
  const auto lf = linear({1.0}, {{2.0}});
  // The logarithm of 1 / (1 + exp(-t)) and its derivative.
  const auto logLogistic = [](double t) { return t < 0.0 ? t - std::log1p(std::exp(t)) : -std::log1p(std::exp(-t)); };
  // The two branches are the same function, 1 / (1 + exp(t)). Each uses the exponential of a
  // non-positive number, so neither overflows however far out the walk goes.
  const auto logLogisticSlope = [](double t) {
    return t < 0.0 ? 1.0 / (1.0 + std::exp(t)) : std::exp(-t) / (1.0 + std::exp(-t));
  };
  // Sigmoid clusters: d_a^2 = x^2 with quantiles (1, 4), d_b^2 = 4 (x - 3)^2 with (0.5, 2);
  // local lines 1 + 2x and -1 + 0.5x.
  Cluster a = cluster(linear({1.0}, {{2.0}}), {0.0}, mat({{1.0}}), 1.0);
  // A factor of 0.5 halves the width, so the squared distance is (x - 3)^2 / 0.25 = 4 (x - 3)^2.
  Cluster b = cluster(linear({-1.0}, {{0.5}}), {3.0}, mat({{0.5}}), 1.0);
  a.weightParameters[0] = 1.0;
  a.weightParameters[1] = 4.0;
  b.weightParameters[0] = 0.5;
  b.weightParameters[1] = 2.0;
  // The share of a comes from the difference of the two log weights, which stays finite where both
  // weights underflow. Its derivative is sa sb times the derivative of that difference, with the
  // factor 2 from the argument 2u. The slope then follows the product rule: the lines' own slopes
  // weighted by the shares, plus the gap va - vb times the change of the share.
  const auto sigmoidBlend = [&](double x, double& slope) {
    const double ua = 1.0 - 2.0 * (x * x - 1.0) / 3.0, ub = 1.0 - 2.0 * (4.0 * (x - 3.0) * (x - 3.0) - 0.5) / 1.5;
    const double dua = -4.0 * x / 3.0, dub = -32.0 * (x - 3.0) / 3.0;
    const double sa = 1.0 / (1.0 + std::exp(logLogistic(2.0 * ub) - logLogistic(2.0 * ua))), sb = 1.0 - sa;
    const double dsa = sa * sb * (2.0 * logLogisticSlope(2.0 * ua) * dua - 2.0 * logLogisticSlope(2.0 * ub) * dub);
    const double va = 1.0 + 2.0 * x, vb = -1.0 + 0.5 * x;
    slope = 2.0 * sa + 0.5 * sb + (va - vb) * dsa;
    return sa * va + sb * vb;
  };
  // Probability clusters at -1 and 1 of equal weight with constants 0 and 1 over the base
  // 1 + 2x: f = (1 + 2x + s) / 2 with the share s = 1 / (1 + exp(-4x)).
  const auto boostedPair = [&](double x, double& slope) {
    // The exponent is the difference of the squared distances, (x + 1)^2 - (x - 1)^2 = 4x. The
    // share's derivative is therefore 4 s (1 - s), to which the base adds its slope 2 before the
    // halving.
    const double s = 1.0 / (1.0 + std::exp(-4.0 * x));
    slope = 0.5 * (2.0 + 4.0 * s * (1.0 - s));
    return 0.5 * (1.0 + 2.0 * x + s);
  };
  const Matrix one = mat({{1.0}});
  const struct {
    const char* name;
    Model moa;
    std::function<double(double, double&)> expected;
  } cases[] = {
      {"sigmoid pair", make(Moa::Sigmoid, normalizer({0.0}, {1.0}), {a, b}), sigmoidBlend},
      {"sigmoid pair over a base",
       make(Moa::Sigmoid, normalizer({0.0}, {1.0}), {a, b}, {}, lf, Moa::Boost | Moa::IgnoreClustering),
       [&](double x, double& slope) {
         // Under Boost the result is the mean of the base and the blend, so the slope just written
         // by sigmoidBlend is averaged with the base's slope 2. The order matters: slope is both
         // an output of the call and an operand of the next line.
         const double f = sigmoidBlend(x, slope);
         slope = 0.5 * (2.0 + slope);
         return 0.5 * (1.0 + 2.0 * x + f);
       }},
      {"probability pair over a base",
       make(Moa::Probability, normalizer({0.0}, {1.0}),
            {cluster(constant(1, {0.0}), {-1.0}, one, 1.0), cluster(constant(1, {1.0}), {1.0}, one, 1.0)}, {}, lf,
            Moa::Boost | Moa::IgnoreClustering),
       boostedPair},
      {"one probability cluster over a base",
       make(Moa::Probability, normalizer({0.0}, {1.0}), {cluster(constant(1, {4.0}), {0.0}, one, 1.0)}, {}, lf,
            Moa::Boost | Moa::IgnoreClustering),
       [](double x, double& slope) {
         // A single cluster has the share 1 everywhere, so no weight gradient appears: the
         // constant 4 adds nothing and half of the base's slope 2 remains.
         slope = 1.0;
         return 0.5 * (1.0 + 2.0 * x + 4.0);
       }},
  };
  for (const auto& c : cases) {
    int failures = 0;
    // The walk covers -45 to 45 in steps of 0.01, with x computed from the counter so that
    // rounding does not pile up. It ends after three failures, since a broken far branch would
    // otherwise report thousands of points.
    for (int p = 0; p <= 9000 && failures < 3; ++p) {
      const double x = -45.0 + 0.01 * p, h = 1e-5;
      double slope = 0.0;
      const double want = c.expected(x, slope);
      double f = 0.0, g = 0.0, up = 0.0, down = 0.0;
      const double xu = x + h, xd = x - h;
      ASSERT_TRUE(c.moa->calc(&x, 1, &f, 1, &g, 1, GradientFMajor));
      ASSERT_TRUE(c.moa->calc(&xu, 1, &up, 1, nullptr, 1, GradientFMajor));
      ASSERT_TRUE(c.moa->calc(&xd, 1, &down, 1, nullptr, 1, GradientFMajor));
      // Three independent comparisons: the value with the closed form, the gradient with its
      // derivative, and the gradient with differences of the mixture's own values. The tolerances
      // scale with the size of the expected quantity because the lines grow with x; the last is
      // the loosest, as differences lose digits to cancellation.
      const bool ok = std::fabs(f - want) <= 1e-10 * (1.0 + std::fabs(want)) &&
                      std::fabs(g - slope) <= 1e-8 * (1.0 + std::fabs(slope)) &&
                      std::fabs((up - down) / (2.0 * h) - g) <= 1e-5 * (1.0 + std::fabs(g));
      EXPECT_TRUE(ok) << c.name << " at " << x << ": value " << f << " (" << want << "), gradient " << g << " ("
                      << slope << "), differences " << (up - down) / (2.0 * h);
      failures += ok ? 0 : 1;
    }
  }
}

// Mixtures walked out to 1e20 along and beside their clusters' axis, with equal and with
// unequal factors: values against the closed form of the shares, which stay those the
// clusters' positions give however far the point is, gradients against its derivative and
// against central differences, and batches against single points bit for bit.
TEST(MixtureOfApproximators, FarSharesFollowTheClustersPositionsOutToHugeInputs) {
  const auto logLogisticSlope = [](double t) {
    return t < 0.0 ? 1.0 / (1.0 + std::exp(t)) : std::exp(-t) / (1.0 + std::exp(-t));
  };
  // The share 1 / (1 + exp(-l)) of the second cluster from the difference l of the
  // logarithms of the weights and its gradient from that of l.
  const auto share = [](double l, double dl0, double dl1, std::vector<double>& g) {
    // An infinite exponential is harmless here: l = -4e20 gives s = 1 / infinity = 0 and a
    // gradient of 0, and l = 4e20 gives s = 1 and again a gradient of 0.
    const double s = 1.0 / (1.0 + std::exp(-l));
    g = {s * (1.0 - s) * dl0, s * (1.0 - s) * dl1};
    return s;
  };
  const Matrix one = mat({{1.0}}), unit = mat({{1.0, 0.0}, {0.0, 1.0}}), narrow = mat({{0.5, 0.0}, {0.0, 1.0}});
  // The right cluster starts as a copy of the left one, so it must get its own model and centre.
  // The loop below then replaces the Probability coefficient of both by the quantiles 1 and 4.
  Cluster sigmoidLeft = cluster(constant(2, {0.0}), {-1.0, 0.0}, unit, 1.0), sigmoidRight = sigmoidLeft;
  sigmoidRight.model = constant(2, {1.0});
  sigmoidRight.mean = vec({1.0, 0.0});
  for (Cluster* c : {&sigmoidLeft, &sigmoidRight}) {
    c->weightParameters[0] = 1.0;
    c->weightParameters[1] = 4.0;
  }
  const struct {
    const char* name;
    Model moa;
    bool axis;  // walked along x0 from the origin, else along x1 at x0 = 0.5
    std::function<double(const std::vector<double>&, std::vector<double>&)> expected;
  } cases[] = {
      // Clusters at -1 and 1 with the constants 0 and 1 over the base 0.65: f = (0.65 + s) / 2
      // with s = 1 / (1 + exp(-4x)).
      {"pair over a base",
       make(Moa::Probability, normalizer({0.0}, {1.0}),
            {cluster(constant(1, {0.0}), {-1.0}, one, 1.0), cluster(constant(1, {1.0}), {1.0}, one, 1.0)}, {},
            constant(1, {0.65}), Moa::Boost | Moa::IgnoreClustering),
       true,
       [&](const std::vector<double>& x, std::vector<double>& g) {
         // The base is constant, so only the share contributes to the gradient, halved by Boost.
         // The vector is cut to one entry because this mixture has a single input.
         const double s = share(4.0 * x[0], 4.0, 0.0, g);
         g = {0.5 * g[0]};
         return 0.5 * (0.65 + s);
       }},
      // At (-1, 0) and (1, 0): d_1^2 - d_0^2 = -4 x0 whatever x1.
      {"pair beside the axis",
       make(Moa::Probability, normalizer({0.0, 0.0}, {1.0, 1.0}),
            {cluster(constant(2, {0.0}), {-1.0, 0.0}, unit, 1.0), cluster(constant(2, {1.0}), {1.0, 0.0}, unit, 1.0)}),
       false, [&](const std::vector<double>& x, std::vector<double>& g) { return share(4.0 * x[0], 4.0, 0.0, g); }},
      // The second cluster half as wide in x0, so twice the coefficient: l = log 2 - 4 (x0 - 1)^2
      // + (x0 + 1)^2.
      {"pair of unequal factors beside the axis",
       make(
           Moa::Probability, normalizer({0.0, 0.0}, {1.0, 1.0}),
           {cluster(constant(2, {0.0}), {-1.0, 0.0}, unit, 1.0), cluster(constant(2, {1.0}), {1.0, 0.0}, narrow, 1.0)}),
       false,
       [&](const std::vector<double>& x, std::vector<double>& g) {
         // The halved factor makes the second distance 4 (x0 - 1)^2 + x1^2, and x1^2 cancels
         // against the first cluster's. At x0 = 0.5 this leaves l = 0.693 - 1 + 2.25 = 1.943 and a
         // share near 0.875 for every x1, even where x1^2 is 1e40 and swallows the other terms.
         const double a = x[0] + 1.0, b = x[0] - 1.0;
         return share(std::log(2.0) - 4.0 * b * b + a * a, -8.0 * b + 2.0 * a, 0.0, g);
       }},
      // Sigmoid weights of the quantiles (1, 4): u_k = 1 - 2 (d_k^2 - 1) / 3.
      {"sigmoid pair beside the axis",
       make(Moa::Sigmoid, normalizer({0.0, 0.0}, {1.0, 1.0}), {sigmoidLeft, sigmoidRight}), false,
       [&](const std::vector<double>& x, std::vector<double>& g) {
         // With log weight 2u - log1p(exp(2u)), the large part is taken from the exact difference
         // u1 - u0 and only the bounded corrections are subtracted. Far out exp(2u) vanishes in
         // both, so l tends to 16 x0 / 3, which is 2.667 at x0 = 0.5. Subtracting u0 from u1
         // directly would lose that number under x1^2.
         const double a = x[0] + 1.0, b = x[0] - 1.0, t = x[1] * x[1];
         const double u0 = 1.0 - 2.0 * (a * a + t - 1.0) / 3.0, u1 = 1.0 - 2.0 * (b * b + t - 1.0) / 3.0;
         // u1 - u0 = 8 x0 / 3 exactly, the difference of the distances.
         const double l = 2.0 * (8.0 * x[0] / 3.0) - (std::log1p(std::exp(2.0 * u1)) - std::log1p(std::exp(2.0 * u0)));
         const double s1 = logLogisticSlope(2.0 * u1), s0 = logLogisticSlope(2.0 * u0);
         return share(l, -8.0 / 3.0 * (s1 * b - s0 * a), -8.0 / 3.0 * x[1] * (s1 - s0), g);
       }},
  };
  for (const auto& c : cases) {
    const int64_t n = c.moa->sizeX();
    std::vector<std::vector<double>> points;
    // Gives 42 points, the powers of ten from 1 to 1e20 with both signs. Beside the axis the first
    // coordinate stays at 0.5, so the shares must settle at a constant strictly between 0 and 1
    // instead of saturating.
    for (int p = 0; p <= 20; ++p)
      for (double sign : {1.0, -1.0}) {
        const double t = sign * std::pow(10.0, p);
        points.push_back(c.axis ? std::vector<double>{t} : std::vector<double>{0.5, t});
      }
    std::vector<double> batch(points.size()), flat;
    for (const auto& x : points) flat.insert(flat.end(), x.begin(), x.end());
    ASSERT_TRUE(c.moa->calcBatch(static_cast<int64_t>(points.size()), flat.data(), n, 1, batch.data(), 1, 1));
    for (std::size_t p = 0; p < points.size(); ++p) {
      const std::vector<double>& x = points[p];
      std::vector<double> slope;
      const double want = c.expected(x, slope);
      double f = 0.0, g[2] = {0.0, 0.0};
      ASSERT_TRUE(c.moa->calc(x.data(), 1, &f, 1, g, 1, GradientFMajor));
      EXPECT_NEAR(want, f, 1e-12 * (1.0 + std::fabs(want))) << c.name << " at " << x[n - 1];
      EXPECT_EQ(f, batch[p]) << c.name << " at " << x[n - 1];
      for (int64_t j = 0; j < n; ++j) {
        EXPECT_NEAR(slope[static_cast<std::size_t>(j)], g[j], 1e-9 * (1.0 + std::fabs(g[j])))
            << c.name << " at " << x[n - 1] << ", input " << j;
        std::vector<double> up = x, down = x;
        // The step grows with the coordinate, for instance 1e14 at 1e20, since a fixed one would
        // be rounded away there. The coordinate held at 0.5 keeps the plain step of 1e-6.
        const double h = 1e-6 * std::max(1.0, std::fabs(x[static_cast<std::size_t>(j)]));
        up[static_cast<std::size_t>(j)] += h;
        down[static_cast<std::size_t>(j)] -= h;
        double fu = 0.0, fd = 0.0;
        ASSERT_TRUE(c.moa->calc(up.data(), 1, &fu, 1, nullptr, 1, GradientFMajor));
        ASSERT_TRUE(c.moa->calc(down.data(), 1, &fd, 1, nullptr, 1, GradientFMajor));
        // The divisor is the distance between the two points as actually stored, which rounding
        // can make different from 2h.
        EXPECT_NEAR((fu - fd) / (up[static_cast<std::size_t>(j)] - down[static_cast<std::size_t>(j)]), g[j],
                    1e-5 * (1.0 + std::fabs(g[j])))
            << c.name << " at " << x[n - 1] << ", input " << j;
      }
    }
  }
}

// Values and gradients of blended linear models in both layouts, against a blend by the
// weights the model reports and against central differences.
TEST(MixtureOfApproximators, BlendedGradientsInBothLayouts) {
  const Model moa =
      make(Moa::Probability, normalizer({0.1, -0.2}, {1.5, 0.7}),
           {cluster(linear({1.0, 0.0}, {{1.0, 2.0}, {0.5, -1.0}}), {0.0, 0.0}, mat({{1.0, 0.0}, {0.2, 0.9}}), 1.0),
            cluster(linear({-1.0, 2.0}, {{0.0, 1.0}, {3.0, 0.0}}), {1.0, 1.0}, mat({{0.8, 0.0}, {0.0, 1.1}}), 2.0)});
  const std::vector<double> x = {0.7, 0.4};
  // The gradient arrays have three places per row for two inputs and two outputs, so a stride
  // taken from the sizes instead of the argument would put entries in the wrong place. The third
  // place of each row is never read.
  double f[2], F[2 * 3], X[2 * 3];
  ASSERT_TRUE(moa->calc(x.data(), 1, f, 1, F, 3, GradientFMajor));
  // A null f asks for the gradient alone, so the two calls also cover both ways of leaving out the
  // values. The layouts must agree exactly, entry (i, j) at i * 3 + j in one and at j * 3 + i in
  // the other.
  ASSERT_TRUE(moa->calc(x.data(), 1, nullptr, 1, X, 3, GradientXMajor));
  double w[2];
  Matrix none;
  moa->calculateWeights(x.data(), 1, w, 1, none, Matrix());
  double a[2], b[2];
  moa->clusters()[0].model->calc(x.data(), 1, a, 1, nullptr, 1, GradientFMajor);
  moa->clusters()[1].model->calc(x.data(), 1, b, 1, nullptr, 1, GradientFMajor);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(w[0] * a[i] + w[1] * b[i], f[i], 1e-15);
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(difference(*moa, x, i, j), F[i * 3 + j], 1e-8);
      EXPECT_EQ(F[i * 3 + j], X[j * 3 + i]);
    }
  }
}

// A linear model that reports a failed evaluation where x0 > 1.
class FailingAboveOne : public Linear {
 public:
  using Linear::Linear;
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    // The line is evaluated first and its values are then overwritten, so a failed point has NaN
    // values and a false return while its gradient keeps the linear one. Past x0 = 1 the values
    // are written without a null check, so f must be given there.
    Linear::calc(x, incX, f, incF, dfdx, ld, order);
    if (x[0] <= 1.0) return true;
    for (int64_t i = 0; i < sizeF(); ++i) f[i * incF] = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
};

TEST(MixtureOfApproximators, BatchesGiveTheBitsOfSinglePoints) {
  const Matrix L = mat({{0.8, 0.0}, {0.3, 0.6}});
  const auto failing = std::make_shared<FailingAboveOne>(vec({0.5, -1.0}), mat({{1.0, 2.0}, {-0.5, 0.25}}));
  const auto first = linear({1.0, 2.0}, {{0.3, -0.7}, {1.1, 0.2}});
  const auto third = linear({-1.0, 0.5}, {{0.9, 0.1}, {-0.2, 0.4}});
  const auto lowFidelity = linear({0.25, -0.5}, {{0.6, -0.2}, {0.1, 0.9}});
  const auto smoothed = linear({0.2, -0.4}, {{0.5, -0.1}, {0.2, 0.8}});
  // Local models of the inputs and the two low-fidelity outputs appended to them.
  const auto wide = linear({0.5, 1.0}, {{0.3, -0.7, 0.2, 0.1}, {1.1, 0.2, -0.4, 0.6}});
  // The same failure rule with four inputs; it still tests the first of them, which under Forward
  // is the mixture's own x0, ahead of the appended low-fidelity outputs.
  const auto wideFailing =
      std::make_shared<FailingAboveOne>(vec({0.5, -1.0}), mat({{1.0, 2.0, 0.3, 0.0}, {-0.5, 0.25, 0.0, 0.7}}));
  const auto nz = normalizer({0.1, -0.2}, {1.5, 0.8});
  const std::vector<Cluster> three = {cluster(first, {-0.5, 0.0}, L, 1.0), cluster(failing, {0.5, 0.4}, L, 2.0),
                                      cluster(third, {0.0, -0.6}, L, 1.5)};
  const struct {
    const char* name;
    Model moa;
  } cases[] = {
      {"plain", make(Moa::Probability, nz, three)},
      {"one cluster", make(Moa::Probability, nz, {cluster(failing, {0.5, 0.4}, L, 2.0)})},
      {"boost", make(Moa::Probability, nz, three, {}, lowFidelity, Moa::Boost | Moa::IgnoreClustering)},
      {"boost on the smoothed base",
       make(Moa::Probability, nz, three, {}, lowFidelity, Moa::Boost | Moa::IgnoreClustering, smoothed)},
      {"forward",
       make(Moa::Probability, nz, {cluster(wide, {-0.5, 0.0}, L, 1.0), cluster(wideFailing, {0.5, 0.4}, L, 2.0)}, {},
            lowFidelity, Moa::Forward | Moa::IgnoreClustering)},
  };
  // Points near the clusters, where the failing local model fails, and far from all; more
  // points than one block of the batch holds.
  std::vector<double> x;
  // x0 runs from -1.5 to about 1.5, so the failing model starts to fail after roughly five sixths
  // of the walk. Failing and succeeding points therefore fall into one batch.
  for (int p = 0; p < 600; ++p) {
    x.push_back(-1.5 + 0.005 * p);
    x.push_back(0.7 - 0.0025 * p);
  }
  x.push_back(60.0);
  x.push_back(-45.0);
  const int64_t count = static_cast<int64_t>(x.size() / 2);
  for (const auto& c : cases) {
    std::vector<double> batch(static_cast<std::size_t>(count * 2)), single(2);
    // Success is expected for the whole batch although one local model returns false on part of
    // the points. The return of the single calls below is not compared, only their values.
    ASSERT_TRUE(c.moa->calcBatch(count, x.data(), 2, 1, batch.data(), 2, 1)) << c.name;
    for (int64_t p = 0; p < count; ++p) {
      // The comparison is by bytes because the failing model brings NaN values into the results,
      // and NaN never equals itself; it also tells 0 from -0.
      c.moa->calc(x.data() + 2 * p, 1, single.data(), 1, nullptr, 0, GradientFMajor);
      for (int i = 0; i < 2; ++i)
        ASSERT_EQ(0, std::memcmp(&single[static_cast<std::size_t>(i)], &batch[static_cast<std::size_t>(2 * p + i)],
                                 sizeof(double)))
            << c.name << " " << p << " " << i;
    }
  }
}

TEST(MixtureOfApproximators, BatchWeightsOfFullFactorsHaveTheBitsOfSinglePoints) {
  // Full lower factors of one to nine rows (the rows from the fifth on take the four-lane
  // part of the forward substitution, and nine rows the loops that are not unrolled); the
  // points pass through the clusters' centres in some components (a zero difference
  // there, leading in the norm at the first one) and run far away, where the weights come
  // from their logarithms.
  for (const int64_t d : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    std::vector<Matrix> factors;
    std::vector<std::vector<double>> means;
    for (int k = 0; k < 3; ++k) {
      // The part above the diagonal stays zero, and the diagonal is at least 0.7, so each factor
      // is invertible. The off-diagonal entries depend on i, j and k, so that mixed-up rows,
      // columns or clusters would change the distances.
      Matrix L(d, d, 0.0);
      for (int64_t i = 0; i < d; ++i)
        for (int64_t j = 0; j <= i; ++j)
          L(i, j) = i == j ? 0.7 + 0.13 * static_cast<double>(i + k)
                           : 0.21 * std::sin(1.7 * static_cast<double>(i * d + j + k));
      factors.push_back(L);
      std::vector<double> mean;
      for (int64_t j = 0; j < d; ++j) mean.push_back(0.4 * std::cos(0.9 * static_cast<double>(j + 2 * k)));
      means.push_back(mean);
    }
    // Deviations of powers of two, so that a point at a centre's component normalizes to it
    // exactly.
    std::vector<double> shift(d, 0.0), deviation(d);
    // The deviations repeat 0.5, 1, 2. Scaling by them changes only the exponent of a double, so a
    // mean multiplied here and divided by the normalizer comes back unchanged.
    for (int64_t j = 0; j < d; ++j)
      deviation[static_cast<std::size_t>(j)] = std::ldexp(1.0, static_cast<int>(j % 3) - 1);
    std::vector<std::vector<double>> slopes(1, std::vector<double>(d));
    // The three local models share these slopes and differ only in their offsets -0.3, 0.2 and
    // 0.7, so differences between clusters reach the result through the weights of those offsets.
    for (int64_t j = 0; j < d; ++j) slopes[0][static_cast<std::size_t>(j)] = 0.3 * std::sin(static_cast<double>(j + 1));
    // 403 points: the first ones at a centre in the first components.
    const int64_t count = 403;
    // The count 403 is 4 * 100 + 3, so handling four points at a time leaves a remainder of three
    // that must give the same bits as the full groups.
    std::vector<double> x(static_cast<std::size_t>(count * d));
    for (int64_t p = 0; p < count; ++p)
      for (int64_t j = 0; j < d; ++j) {
        const double centre = shift[static_cast<std::size_t>(j)] +
                              deviation[static_cast<std::size_t>(j)] *
                                  means[static_cast<std::size_t>(p % 3)][static_cast<std::size_t>(j)];
        // Five points, p = 5, 102, 199, 296 and 393, lie forty times farther out than the others,
        // so near and far points are mixed within the batch.
        const double far = p % 97 == 5 ? 40.0 : 1.0;
        // Point p coincides with the centre of cluster p % 3 in its first p % 4 components: p = 2
        // matches the third centre in two of them. With up to three dimensions some points are the
        // centre itself, at distance zero.
        x[static_cast<std::size_t>(p * d + j)] =
            j < p % 4 ? centre : centre + far * 1.3 * std::sin(0.61 * static_cast<double>(p * d + j));
      }
    for (Moa::ModelType type : {Moa::Probability, Moa::Sigmoid}) {
      std::vector<Cluster> clusters;
      for (int k = 0; k < 3; ++k) {
        clusters.push_back(cluster(linear({0.5 * k - 0.3}, slopes), means[static_cast<std::size_t>(k)],
                                   factors[static_cast<std::size_t>(k)], 1.0 + 0.25 * k));
        if (type == Moa::Sigmoid) {
          clusters.back().weightParameters[0] = 2.0 + 0.5 * k;
          clusters.back().weightParameters[1] = 9.0 + k;
        }
      }
      const Model moa = make(type, normalizer(shift, deviation), clusters);
      std::vector<double> batch(static_cast<std::size_t>(count));
      ASSERT_TRUE(moa->calcBatch(count, x.data(), d, 1, batch.data(), 1, 1));
      for (int64_t p = 0; p < count; ++p) {
        double single = 0.0;
        moa->calc(x.data() + p * d, 1, &single, 1, nullptr, 0, GradientFMajor);
        ASSERT_EQ(0, std::memcmp(&single, &batch[static_cast<std::size_t>(p)], sizeof(double)))
            << d << " " << type << " " << p;
      }
    }
  }
}

// A linear model that counts its point calls and its batches.
class CountingLinear : public Linear {
 public:
  using Linear::Linear;
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    ++pointCalls;
    return Linear::calc(x, incX, f, incF, dfdx, ld, order);
  }
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override {
    // The points are evaluated through the qualified Linear::calc, which bypasses the counting
    // override. pointCalls thus counts only the points the mixture asks for one by one.
    ++batches;
    for (int64_t p = 0; p < count; ++p) Linear::calc(x + p * ldX, incX, f + p * ldF, incF, nullptr, 0, GradientFMajor);
    return true;
  }
  // Mutable because the evaluation methods are const, and atomic because the blocks of a batch may
  // be evaluated by several workers sharing one local model.
  mutable std::atomic<int64_t> pointCalls{0}, batches{0};
};

TEST(MixtureOfApproximators, BatchesEvaluateTheLocalModelsInBatches) {
  const Matrix L = mat({{0.8, 0.0}, {0.3, 0.6}});
  const auto a = std::make_shared<CountingLinear>(vec({1.0}), mat({{0.3, -0.7}}));
  const auto b = std::make_shared<CountingLinear>(vec({-1.0}), mat({{0.9, 0.1}}));
  const Model moa = make(Moa::Probability, normalizer({0.0, 0.0}, {1.0, 1.0}),
                         {cluster(a, {-0.5, 0.0}, L, 1.0), cluster(b, {0.5, 0.4}, L, 2.0)});
  std::vector<double> x(2000), f(1000);
  // The coordinates stay between -0.002 and 0.004, where both clusters have a substantial weight,
  // so neither local model can be skipped for any point.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.001 * static_cast<double>(i % 7) - 0.002;
  ASSERT_TRUE(moa->calcBatch(1000, x.data(), 2, 1, f.data(), 1, 1));
  for (const CountingLinear* local : {a.get(), b.get()}) {
    EXPECT_EQ(0, local->pointCalls.load());
    EXPECT_GE(local->batches.load(), 1);
    // 1000 / 64 is 15 in integers, so at most 15 batches are allowed and each holds more than 64
    // points on average. This bounds the block size from below without fixing it.
    EXPECT_LE(local->batches.load(), 1000 / 64);
  }
}

TEST(MixtureOfApproximators, OneClusterIsItsLocalModel) {
  const auto local = linear({1.0}, {{2.0, -3.0}});
  const Model moa = make(Moa::Probability, normalizer({0.0, 0.0}, {1.0, 1.0}),
                         {cluster(local, {5.0, 5.0}, mat({{0.1, 0.0}, {0.0, 0.1}}), 1.0)});
  // The point is 450 and 80 factor widths from the centre, a squared distance of 208900 whose
  // exponential is zero in doubles. The only cluster must still have the weight 1, giving the
  // local value 1 - 80 - 39 = -118 without any rounding added by the blend.
  const double x[2] = {-40.0, 13.0};
  double f = 0.0, d[2], g = 0.0, e[2];
  ASSERT_TRUE(moa->calc(x, 1, &f, 1, d, 2, GradientFMajor));
  local->calc(x, 1, &g, 1, e, 2, GradientFMajor);
  EXPECT_EQ(g, f);
  EXPECT_EQ(e[0], d[0]);
  EXPECT_EQ(e[1], d[1]);
}

// A low-fidelity model l(x) = 2x + 1 with one local model each way it can be used.
TEST(MixtureOfApproximators, LowFidelityUses) {
  const auto lf = linear({1.0}, {{2.0}});
  const Matrix one = mat({{1.0}});
  const double x = 0.3, l = 1.6;
  // Forward: the local model sees (x, l); v = x + 3 l.
  {
    // IgnoreClustering keeps the cluster space one-dimensional while Forward widens the local
    // model's input to two, so the centre and the local model have different sizes on purpose. The
    // value is 0.3 + 4.8 = 5.1, and the slope 1 + 3 * 2 = 7 includes the chain through the
    // low-fidelity model.
    const Model moa =
        make(Moa::Probability, normalizer({0.0}, {1.0}), {cluster(linear({0.0}, {{1.0, 3.0}}), {0.0}, one, 1.0)}, {},
             lf, Moa::Forward | Moa::IgnoreClustering);
    EXPECT_EQ(1, moa->sizeX());
    double f = 0.0, d = 0.0;
    ASSERT_TRUE(moa->calc(&x, 1, &f, 1, &d, 1, GradientFMajor));
    EXPECT_DOUBLE_EQ(x + 3.0 * l, f);
    EXPECT_DOUBLE_EQ(7.0, d);
  }
  // Boost: the mean of the base and the blend; the clusters measure (x, l).
  {
    // Without IgnoreClustering the test point is (x, l), so the normalizer, the centre and the
    // factor are two-dimensional although the mixture and its local model take one input.
    const Model moa =
        make(Moa::Probability, normalizer({0.0, 0.0}, {1.0, 1.0}),
             {cluster(constant(1, {4.0}), {0.0, 0.0}, mat({{1.0, 0.0}, {0.0, 1.0}}), 1.0)}, {}, lf, Moa::Boost);
    EXPECT_EQ(1, moa->sizeX());
    double f = 0.0, d = 0.0;
    ASSERT_TRUE(moa->calc(&x, 1, &f, 1, &d, 1, GradientFMajor));
    // One cluster under Boost: its weight is 1 wherever it is not cut.
    EXPECT_DOUBLE_EQ(0.5 * (l + 4.0), f);
    EXPECT_NEAR(difference(*moa, {x}, 0, 0), d, 1e-8);
    // Far away the single cluster keeps its weight: the mean goes on.
    const double far = 50.0;
    // At x = 50 the base is 101 and the result 52.5. If the weight faded with the distance, the
    // mixture would fall back to the base and this equality would fail.
    ASSERT_TRUE(moa->calc(&far, 1, &f, 1, &d, 1, GradientFMajor));
    EXPECT_EQ(0.5 * (101.0 + 4.0), f);
    EXPECT_EQ(1.0, d);
  }
  // Only disabled clusters: the low-fidelity model.
  {
    // The disabled cluster is still given in the two-dimensional space of (x, l), since validation
    // covers disabled clusters too, but it takes no part in the value.
    const Model moa = make(Moa::Probability, normalizer({0.0, 0.0}, {1.0, 1.0}), {},
                           {cluster(constant(1, {4.0}), {0.0, 0.0}, mat({{1.0, 0.0}, {0.0, 1.0}}), 1.0)}, lf, 0);
    double f = 0.0;
    ASSERT_TRUE(moa->calc(&x, 1, &f, 1, nullptr, 1, GradientFMajor));
    EXPECT_EQ(l, f);
  }
}

TEST(MixtureOfApproximators, AccuracyEstimates) {
  const Matrix one = mat({{1.0}});
  // At x = 0 both shares are one half and the estimates combine as the root of the sum of squares:
  // sqrt(1.5^2 + 2^2) = 2.5. A plain weighted mean would give 3.5.
  const Model moa =
      make(Moa::Probability, normalizer({0.0}, {1.0}),
           {cluster(constant(1, {0.0}, {3.0}), {-1.0}, one, 1.0), cluster(constant(1, {1.0}, {4.0}), {1.0}, one, 1.0)});
  const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(moa.get());
  ASSERT_TRUE(errors);
  EXPECT_EQ(1u, errors->size());
  EXPECT_EQ(1, errors->getErrorPredictor(0).sizeF());
  const double x = 0.0;
  double ae = 0.0, dae = 1.0;
  // The index 5 lies beyond the size of 1 and is still expected to reach the single predictor.
  errors->getErrorPredictor(5).calc(&x, 1, &ae, 1, &dae, 1, GradientFMajor);
  EXPECT_DOUBLE_EQ(2.5, ae);
  // Boost: a low-fidelity estimate of 3 and one cluster of estimate 4.
  const Model boost =
      make(Moa::Probability, normalizer({0.0}, {1.0}), {cluster(constant(1, {1.0}, {4.0}), {0.0}, one, 1.0)}, {},
           constant(1, {0.0}, {3.0}), Moa::Boost | Moa::IgnoreClustering);
  const auto* boosted = dynamic_cast<const SomeFunctionWithErrorPrediction*>(boost.get());
  ASSERT_TRUE(boosted);
  // Boost gives the base and the corrected part one half each, so the numbers are again sqrt((3 /
  // 2)^2 + (4 / 2)^2) = 2.5. They stay the same at x = 100, because the single cluster keeps its
  // full weight.
  boosted->getErrorPredictor(0).calc(&x, 1, &ae, 1, nullptr, 1, GradientFMajor);
  EXPECT_DOUBLE_EQ(2.5, ae);
  const double far = 100.0;
  boosted->getErrorPredictor(0).calc(&far, 1, &ae, 1, nullptr, 1, GradientFMajor);
  EXPECT_DOUBLE_EQ(2.5, ae);
  // A local model without estimates: no accuracy evaluation.
  const Model plain =
      make(Moa::Probability, normalizer({0.0}, {1.0}),
           {cluster(constant(1, {0.0}, {3.0}), {-1.0}, one, 1.0), cluster(constant(1, {1.0}), {1.0}, one, 1.0)});
  // One contributing model without estimates is enough to take the interface from the whole
  // mixture. Calling errorPrediction on the class itself must then raise, as no interface check
  // protects that path.
  EXPECT_FALSE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(plain.get()));
  EXPECT_EQ("This model doesn't support accuracy evaluation",
            messageOf([&] { plain->errorPrediction(&x, 1, &ae, 1, nullptr, 1, GradientFMajor); }));
  const std::unique_ptr<SomeFunction> stripped(moa->removeErrorPrediction());
  EXPECT_FALSE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(stripped.get()));
}

TEST(MixtureOfApproximators, ValidationMessages) {
  const Matrix one = mat({{1.0}});
  const auto nz = normalizer({0.0}, {1.0});
  const auto local = constant(1, {0.0});
  const auto validate = [](Impl* m) {
    // Taking ownership before validating frees the mixture also when validate throws, which is
    // what each of these cases provokes.
    const Model owned(m);
    owned->validate();
  };
  const struct {
    // The mixtures are built by functions, not stored in the table, so that an exception from
    // instantiate is raised inside messageOf just like one from validate.
    std::function<Impl*()> build;
    std::string message;
  } cases[] = {
      {[&] {
         return Impl::instantiate(Moa::Probability, nullptr, nullptr, {cluster(local, {0.0}, one, 1.0)}, {}, true,
                                  nullptr, nullptr, 0);
       },
       "No input normalization parameters given"},
      {[&] { return Impl::instantiate(Moa::Probability, nullptr, nz, {}, {}, true, nullptr, nullptr, 0); },
       "There are no approximators in a mixture of approximators"},
      {[&] {
         return Impl::instantiate(Moa::Probability, nullptr, nz, {}, {cluster(local, {0.0}, one, 1.0)}, true, nullptr,
                                  nullptr, 0);
       },
       "Either low fidelity model or non-degenerated mixture of approximators must be given"},
      {[&] {
         // IgnoreClustering keeps the test point at one dimension, matching the normalizer. The
         // two outputs of the base then conflict with nothing but the single output of the
         // mixture.
         return Impl::instantiate(Moa::Probability, nullptr, nz, {cluster(local, {0.0}, one, 1.0)}, {}, true,
                                  constant(1, {0.0, 1.0}), nullptr, Moa::IgnoreClustering);
       },
       "The low fidelity model output dimensionality differs from the MoA output dimensionality: 2 != 1"},
      {[&] {
         return Impl::instantiate(Moa::Probability, nullptr, nz, {cluster(constant(2, {0.0}), {0.0}, one, 1.0)}, {},
                                  true, nullptr, nullptr, 0);
       },
       "Invalid dimensionality of the input of the approximator #0: 2 != 1 "},
      {[&] {
         return Impl::instantiate(Moa::Probability, nullptr, nz, {cluster(local, {0.0, 1.0}, one, 1.0)}, {}, true,
                                  nullptr, nullptr, 0);
       },
       "Invalid dimensionality of the cluster #0 mean value: 2 (1 expected)"},
      {[&] {
         // A valid cluster comes first, so the message has to name position 1 and not merely the
         // first cluster. The factor is the only part of the second one that does not fit.
         return Impl::instantiate(Moa::Probability, nullptr, nz,
                                  {cluster(local, {0.0}, one, 1.0), cluster(local, {0.0}, Matrix(2, 1, 1.0), 1.0)}, {},
                                  true, nullptr, nullptr, 0);
       },
       "Invalid dimensionality of the covariance matrix #1: 2-by-1 (1-by-1 matrix expected)"},
      {[&] {
         // The faulty cluster is the first disabled one, yet it is reported as #1: the positions
         // continue from the active clusters into the disabled ones.
         return Impl::instantiate(Moa::Probability, nullptr, nz, {cluster(local, {0.0}, one, 1.0)},
                                  {cluster(constant(1, {0.0, 2.0}), {0.0}, one, 1.0)}, true, nullptr, nullptr, 0);
       },
       "The output dimensionality (2) of the approximator #1 doesn't conform to the output vector normalization "
       "algorithm (1)"},
      {[&] {
         return Impl::instantiate(Moa::Probability, local, nz, {cluster(local, {0.0}, one, 1.0)}, {}, true, nullptr,
                                  nullptr, 0);
       },
       "Given model does not perform categorical inputs encoding"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, messageOf([&] { validate(c.build()); }));
}

Model stored(std::vector<Cluster> active, std::vector<Cluster> disabled, std::shared_ptr<SomeFunction> lf,
             unsigned usage, Moa::ModelType type = Moa::Probability) {
  // The shift (0.5, -1) is also the first point of the round trip test, which therefore lands on
  // the normalized origin, the centre of the first cluster of twoClusters.
  return make(type, normalizer({0.5, -1.0}, {2.0, 0.5}), std::move(active), std::move(disabled), std::move(lf), usage);
}

std::vector<Cluster> twoClusters(bool sigmoid) {
  // Constant models are used since they can be stored, and both carry deviations, so the error
  // predictor is part of what must survive loading. The factors are one full and one diagonal.
  std::vector<Cluster> c = {
      cluster(constant(2, {0.0, 1.0}, {1.0, 2.0}), {0.0, 0.0}, mat({{1.0, 0.0}, {0.3, 0.8}}), 1.0),
      cluster(constant(2, {2.0, -1.0}, {3.0, 1.0}), {1.0, -0.5}, mat({{0.6, 0.0}, {0.0, 1.5}}), 2.0)};
  if (sigmoid)
    for (Cluster& k : c) {
      k.weightParameters[0] = 1.5;
      k.weightParameters[1] = 6.0;
    }
  return c;
}

testing::Bytes bytesOf(const SomeFunction& f) {
  return testing::bytesOf([&](vex::qx::IFile* s) { f.save(s); });
}

std::unique_ptr<SomeFunction> loaded(const testing::Bytes& b) {
  // Reading goes through the general SomeFunction::load, so the object header takes part in the
  // test and not only the mixture's own fields.
  auto r = testing::reader(b);
  return std::unique_ptr<SomeFunction>(SomeFunction::load(r.get()));
}

TEST(MixtureOfApproximators, StoredFormsLoadBackWithTheSameBits) {
  // The list is filled inside a function because the mixtures are held by unique pointers, which
  // an initializer list could not move into the vector.
  const std::vector<Model> models = [] {
    std::vector<Model> m;
    m.push_back(stored(twoClusters(false), {}, nullptr, 0));
    m.push_back(stored(twoClusters(true), {}, nullptr, 0, Moa::Sigmoid));
    m.push_back(stored({twoClusters(false)[0]}, {twoClusters(false)[1]}, nullptr, 0));
    m.push_back(
        stored(twoClusters(false), {}, constant(2, {0.5, 0.5}, {1.0, 1.0}), Moa::Boost | Moa::IgnoreClustering));
    m.push_back(stored({}, twoClusters(false), constant(2, {0.5, 0.25}, {1.0, 1.0}), Moa::IgnoreClustering));
    return m;
  }();
  // The order matches the models above. A mixture of active clusters alone is stored in the first
  // layout, whichever its weight kind; disabled clusters or a low-fidelity model call for the
  // fourth.
  const char* signatures[] = {signatures::MixtureOfApproximatorsImpl_V1, signatures::MixtureOfApproximatorsImpl_V1,
                              signatures::MixtureOfApproximatorsImpl_V4, signatures::MixtureOfApproximatorsImpl_V4,
                              signatures::MixtureOfApproximatorsImpl_V4};
  for (std::size_t k = 0; k < models.size(); ++k) {
    const testing::Bytes b = bytesOf(*models[k]);
    // The signature is compared as the 38 characters that follow the first four bytes of the
    // record.
    EXPECT_EQ(std::string(signatures[k]), std::string(b.begin() + 4, b.begin() + 42)) << k;
    const std::unique_ptr<SomeFunction> back = loaded(b);
    const auto* moa = dynamic_cast<const Impl*>(back.get());
    ASSERT_TRUE(moa) << k;
    EXPECT_EQ(models[k]->clusters().size(), moa->clusters().size()) << k;
    EXPECT_EQ(models[k]->disabledClusters().size(), moa->disabledClusters().size()) << k;
    EXPECT_EQ(models[k]->lowFidelityUsage(), moa->lowFidelityUsage()) << k;
    // Saving the loaded model again must reproduce the record exactly, which also covers stored
    // fields that the comparisons of values and sizes would not reveal.
    EXPECT_EQ(b, bytesOf(*back)) << k;
    for (const std::vector<double>& x : {std::vector<double>{0.5, -1.0}, {1.7, -0.2}, {40.0, 3.0}}) {
      double f[2], g[2], d[4], e[4];
      models[k]->calc(x.data(), 1, f, 1, d, 2, GradientFMajor);
      back->calc(x.data(), 1, g, 1, e, 2, GradientFMajor);
      EXPECT_EQ(0, std::memcmp(f, g, sizeof f)) << k;
      EXPECT_EQ(0, std::memcmp(d, e, sizeof d)) << k;
    }
    const std::unique_ptr<SomeFunction> copy(models[k]->clone());
    EXPECT_EQ(b, bytesOf(*copy)) << k;
  }
}

// Records built by hand: an unknown model type, an activity vector of another length, and
// every truncation of a stored model.
TEST(MixtureOfApproximators, DamagedRecordsAreRefused) {
  // One active and one disabled cluster force the full layout with an activity vector of two
  // entries, which the second damaged record below shortens.
  const Model moa = stored({twoClusters(false)[0]}, {twoClusters(false)[1]}, nullptr, 0);
  const testing::Bytes good = bytesOf(*moa);
  const auto header = [](const char* signature) {
    return testing::bytesOf([&](vex::qx::IFile* s) { beginObjectSave(s, signature); });
  };
  const auto field = [](uint32_t v) {
    return testing::bytesOf([&](vex::qx::IFile* s) { vex::qx::ifile::raw_save<uint32_t>(s, 1, &v); });
  };
  const auto loadMessage = [](const testing::Bytes& b) { return messageOf([&] { loaded(b); }); };
  // The valid types are 0 and 1, so 2 is the first invalid one. Nothing follows it in the record:
  // the type has to be refused before any further field is read, or another message would appear.
  EXPECT_EQ("MoA data read erorr: invalid model type",
            loadMessage(testing::cat({header(signatures::MixtureOfApproximatorsImpl_V1), field(2)})));
  // The full form of the model with its activity vector cut to one entry.
  const testing::Bytes tail = testing::bytesOf([&](vex::qx::IFile* s) {
    // These four writes replace the end of the stored model field by field; only the vector
    // differs, with one entry where the two clusters need two.
    const unsigned short no = 0;
    vex::qx::ifile::raw_save<unsigned short>(s, 1, &no);
    vex::qx::ifile::raw_save<unsigned short>(s, 1, &no);
    linalg::saveVector(s, vec({1.0}));
    vex::qx::ifile::raw_save<unsigned short>(s, 1, &no);
  });
  const testing::Bytes full = bytesOf(*moa);
  // The four summands stand for the four fields written in tail, 34 bytes together, and the 16 is
  // the two doubles of the intact activity vector. If the layout of the record's end changes, this
  // sum and tail have to change together.
  const std::size_t activityBytes = 4 + 4 + (4 + 16 + 2) + 4;
  testing::Bytes shortActivity(full.begin(), full.end() - static_cast<std::ptrdiff_t>(activityBytes));
  shortActivity = testing::cat({shortActivity, tail});
  EXPECT_EQ("MoA data read error: the activity vector does not conform to the number of clusters",
            loadMessage(shortActivity));
  // Every proper prefix is tried, from the empty record to the one lacking a single byte. The
  // complete record is left out because it loads.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const testing::Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(loaded(cut), ex::Exception) << n;
  }
  // Here validate is not called, so the refusal must come from instantiate itself. The mixture has
  // no clusters either, yet the message concerns the encoding model, which is therefore checked
  // first.
  EXPECT_EQ("Given model does not perform categorical inputs encoding", messageOf([&] {
              Impl::instantiate(Moa::Probability, constant(2, {0.0}), normalizer({0.0}, {1.0}), {}, {}, true, nullptr,
                                nullptr, 0);
            }));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
