// The accuracy of trained Gaussian processes on two standard test functions sampled by a
// Latin hypercube: Q^2 on 10^4 independent uniform test points above a conservative bound.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/MultiStart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;

// One case of the test: lo and hi bound the box of inputs and have one entry per argument of f,
// points is the size of the training sample, and bound is the Q^2 that the model has to exceed.
struct TestFunction {
  const char* name;
  std::vector<double> lo, hi;
  std::function<double(const double*)> f;
  int64_t points;
  double bound;
};

// Reads two coordinates; a is the bracket that the formula squares.
double branin(const double* x) {
  const double pi = 3.14159265358979323846;
  const double a = x[1] - 5.1 / (4 * pi * pi) * x[0] * x[0] + 5 / pi * x[0] - 6;
  return a * a + 10 * (1 - 1 / (8 * pi)) * std::cos(x[0]) + 10;
}

// The inputs are taken by position, so the limits in the test's table have to stand in this same
// order.
double borehole(const double* x) {
  const double rw = x[0], r = x[1], Tu = x[2], Hu = x[3], Tl = x[4], Hl = x[5], L = x[6], Kw = x[7];
  const double l = std::log(r / rw);
  return 2 * 3.14159265358979323846 * Tu * (Hu - Hl) / (l * (1 + 2 * L * Tu / (l * rw * rw * Kw) + Tu / Tl));
}

// n points of a Latin hypercube over the box.
Matrix latinHypercube(int64_t n, const std::vector<double>& lo, const std::vector<double>& hi, std::mt19937& g) {
  const int64_t d = static_cast<int64_t>(lo.size());
  Matrix x(n, d);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Each column gets its own shuffle of the n strata, so every input visits each of its n equal
  // slices exactly once while the pairing between inputs stays random. With n = 60 on [-5, 10] a
  // slice is 0.25 wide, and stratum 0 gives a value from -5 to -4.75.
  for (int64_t j = 0; j < d; ++j) {
    std::vector<int64_t> strata(static_cast<std::size_t>(n));
    std::iota(strata.begin(), strata.end(), 0);
    std::shuffle(strata.begin(), strata.end(), g);
    for (int64_t i = 0; i < n; ++i)
      x(i, j) = lo[static_cast<std::size_t>(j)] +
                (static_cast<double>(strata[static_cast<std::size_t>(i)]) + u(g)) / static_cast<double>(n) *
                    (hi[static_cast<std::size_t>(j)] - lo[static_cast<std::size_t>(j)]);
  }
  return x;
}

// Takes the mean and the sample deviation of each column. The second pass over the rows needs the
// finished mean, and the divisor rows - 1 requires at least two rows.
std::shared_ptr<StdDataNormalizer> normalizerOf(const Matrix& data) {
  Vector mean(data.cols, 0.0), deviation(data.cols, 0.0);
  for (int64_t j = 0; j < data.cols; ++j) {
    for (int64_t i = 0; i < data.rows; ++i) mean[j] += data(i, j) / static_cast<double>(data.rows);
    for (int64_t i = 0; i < data.rows; ++i) deviation[j] += std::pow(data(i, j) - mean[j], 2);
    deviation[j] = std::sqrt(deviation[j] / static_cast<double>(data.rows - 1));
  }
  return std::shared_ptr<StdDataNormalizer>(StdDataNormalizer::fromStatistics(mean, deviation));
}

TEST(TrainingQuality, LatinHypercubeSamplesOfStandardFunctions) {
  const TestFunction functions[] = {
      // Observed Q^2: 0.999996 (Branin) and 0.999989 (Borehole).
      {"Branin", {-5, 0}, {10, 15}, branin, 60, 0.99},
      {"Borehole",
       {0.05, 100, 63070, 990, 63.1, 700, 1120, 9855},
       {0.15, 50000, 115600, 1110, 116, 820, 1680, 12045},
       borehole,
       100,
       0.99},
  };
  for (const auto& t : functions) {
    // The generator starts anew for each function, so a case doesn't depend on those before it.
    // The test points below continue the same stream after the training sample.
    std::mt19937 g(2024);
    const int64_t n = t.points, d = static_cast<int64_t>(t.lo.size());
    const Matrix x = latinHypercube(n, t.lo, t.hi, g);
    Matrix y(n, 1);
    for (int64_t i = 0; i < n; ++i) y(i, 0) = t.f(x.rowPtr(i));

    GPCalculator model(GPCalculator::Wlp);
    model.inputNormalizer = normalizerOf(x);
    model.outputNormalizer = normalizerOf(y);
    model.trainPoints = Matrix(n, d);
    // The model keeps outputs as rows and points as columns, the transpose of y; hence the write
    // to data + i below.
    model.trainValues = Matrix(1, n);
    for (int64_t i = 0; i < n; ++i) {
      model.inputNormalizer->apply(x.rowPtr(i), 1, model.trainPoints.rowPtr(i), 1);
      model.outputNormalizer->apply(y.rowPtr(i), 1, model.trainValues.data + i, model.trainValues.ld);
    }
    model.covarianceParameters.power = 2.0;
    toolbox::options::OptionsMap options;
    linalg::MatrixCache cache;
    const LikelihoodEvaluator e(model, options, nullptr, &cache, false);
    const MultiStartResult r = trainMultiStart(e, model.covarianceParameters, "GP", nullptr);
    // Ends the test here, as a constant model leaves no trained parameters worth measuring.
    ASSERT_FALSE(r.constantModel) << t.name;
    // The weights are calculated from the model's current parameters, so the trained ones have to
    // be in place first.
    model.covarianceParameters = r.parameters;
    model.calculatePosteriorAlpha();

    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> point(static_cast<std::size_t>(d));
    double sse = 0, sum = 0, sumSquares = 0;
    const int64_t tests = 10000;
    for (int64_t k = 0; k < tests; ++k) {
      for (int64_t j = 0; j < d; ++j)
        point[static_cast<std::size_t>(j)] =
            t.lo[static_cast<std::size_t>(j)] +
            u(g) * (t.hi[static_cast<std::size_t>(j)] - t.lo[static_cast<std::size_t>(j)]);
      const double want = t.f(point.data());
      double got = 0;
      // The point goes in unscaled and the result is compared with the unscaled function value;
      // the normalizers set above belong to the model. No gradient is requested.
      model.calcValue(point.data(), 1, &got, 1, nullptr, 0, GradientFMajor);
      sse += (got - want) * (got - want);
      sum += want;
      sumSquares += want * want;
    }
    // The sum of squares about the mean from running sums: for the values 1, 2, 3 it is 14 - 36 /
    // 3 = 2. A bound of 0.99 on Q^2 thus allows a squared error of 1% of this spread.
    const double sst = sumSquares - sum * sum / static_cast<double>(tests);
    const double q2 = 1 - sse / sst;
    EXPECT_GT(q2, t.bound) << t.name;
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
