// The rotation from model gradients against closed-form eigenvectors, with weights,
// failed evaluations and degenerate inputs; the points are evaluated on the worker pool,
// whose size the tests change.

#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using PIF = ProjectedInputFunction;

// A model of the given input count whose gradient at x is given by a function; its calc
// fails where fails(x) holds, after writing garbage.
class GradientModel : public SomeFunction {
 public:
  using Gradient = std::function<void(const double* x, double* g)>;  // outputs x inputs, row-major
  GradientModel(int64_t inputs, int64_t outputs, Gradient gradient, std::function<bool(const double*)> fails = {})
      : inputs_(inputs), outputs_(outputs), gradient_(std::move(gradient)), fails_(std::move(fails)) {}
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override { return VariableInfo::constant(c, i, 0); }
  int64_t sizeX() const override { return inputs_; }
  int64_t sizeF() const override { return outputs_; }
  bool calc(const double* x, int64_t, double*, int64_t, double* g, int64_t ld, GradientOutputOrder) const override {
    std::vector<double> d(static_cast<std::size_t>(inputs_ * outputs_));
    gradient_(x, d.data());
    const bool failed = fails_ && fails_(x);
    for (int64_t i = 0; i < outputs_; ++i)
      for (int64_t j = 0; j < inputs_; ++j) g[i * ld + j] = failed ? 1e6 : d[static_cast<std::size_t>(i * inputs_ + j)];
    return !failed;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new GradientModel(inputs_, outputs_, gradient_, fails_); }
  std::string writeHRF(HRFWriter&) const override { return ""; }

 private:
  int64_t inputs_, outputs_;
  Gradient gradient_;
  std::function<bool(const double*)> fails_;
};

linalg::Matrix gridPoints(int64_t n, int64_t dims) {
  linalg::Matrix X(n, dims);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < dims; ++j)
      X(i, j) = std::sin(0.37 * static_cast<double>(i + 1) * static_cast<double>(j + 2));
  return X;
}

const double kThreshold = 100 * std::ldexp(1.0, -52);

// Restores the pool size a test changed.
struct PoolSize {
  ~PoolSize() { toolbox::parallel::setMaxThreads(-1); }
};

TEST(GradientRotation, AxesOfAModelOfTwoInputsComeInEigenvalueOrder) {
  // f0 = 3 x1, f1 = x3 over four inputs: S = N diag(0, 9, 0, 1).
  const GradientModel model(4, 2, [](const double*, double* g) {
    for (int k = 0; k < 8; ++k) g[k] = 0;
    g[1] = 3;
    g[4 + 3] = 1;
  });
  const PoolSize restore;
  for (const int threads : {1, 4}) {
    toolbox::parallel::setMaxThreads(threads);
    for (const int64_t n : {1, 11, 20, 1000}) {
      const linalg::Matrix R = PIF::gradientsBasedRotationMatrix(model, gridPoints(n, 4), linalg::Vector(), kThreshold);
      ASSERT_EQ(2, R.rows) << n;
      ASSERT_EQ(4, R.cols);
      EXPECT_DOUBLE_EQ(1.0, std::fabs(R(0, 1))) << n;
      EXPECT_DOUBLE_EQ(1.0, std::fabs(R(1, 3))) << n;
      EXPECT_NEAR(0.0, std::fabs(R(0, 0)) + std::fabs(R(0, 2)) + std::fabs(R(0, 3)), 1e-15);
      EXPECT_NEAR(0.0, std::fabs(R(1, 0)) + std::fabs(R(1, 1)) + std::fabs(R(1, 2)), 1e-15);
    }
  }
}

TEST(GradientRotation, DirectionsOfNonOrthogonalGradientsAreTheClosedFormEigenvectors) {
  // Gradients a = (1, 0, 0) and b = (1, 1, 0): S / N = [[2, 1, 0], [1, 1, 0], [0, 0, 0]] with
  // eigenvalues (3 +- sqrt 5) / 2 and eigenvectors (1, (+-sqrt 5 - 1) / 2).
  const GradientModel model(3, 2, [](const double*, double* g) {
    const double d[6] = {1, 0, 0, 1, 1, 0};
    for (int k = 0; k < 6; ++k) g[k] = d[k];
  });
  const double s5 = std::sqrt(5.0);
  const double v[2][2] = {{1, (s5 - 1) / 2}, {1, (-s5 - 1) / 2}};
  for (const double threshold : {kThreshold, 0.0}) {
    const linalg::Matrix R = PIF::gradientsBasedRotationMatrix(model, gridPoints(40, 3), linalg::Vector(), threshold);
    ASSERT_EQ(2, R.rows) << "a zero eigenvalue drops at any threshold";
    for (int r = 0; r < 2; ++r) {
      const double norm = std::hypot(v[r][0], v[r][1]);
      const double sign = R(r, 0) < 0 ? -1 : 1;
      EXPECT_NEAR(v[r][0] / norm, sign * R(r, 0), 1e-14);
      EXPECT_NEAR(v[r][1] / norm, sign * R(r, 1), 1e-14);
      EXPECT_NEAR(0.0, R(r, 2), 1e-14);
    }
  }
  // A threshold of 0.2 drops the direction of (3 - sqrt 5) / 2 = 0.146 of the largest.
  EXPECT_EQ(1, PIF::gradientsBasedRotationMatrix(model, gridPoints(40, 3), linalg::Vector(), 0.2).rows);
}

TEST(GradientRotation, WeightsScaleEachPointsOuterProduct) {
  // f = x0 x1: gradient (x1, x0). Two points (1, 0) and (0, 1) give gradients (0, 1) and
  // (1, 0); the heavier point's gradient is the first direction.
  const GradientModel model(2, 1, [](const double* x, double* g) {
    g[0] = x[1];
    g[1] = x[0];
  });
  const linalg::Matrix X = testing::mat(2, 2, {1, 0, 0, 1});
  const linalg::Matrix R = PIF::gradientsBasedRotationMatrix(model, X, testing::vec({3, 1}), kThreshold);
  ASSERT_EQ(2, R.rows);
  EXPECT_DOUBLE_EQ(1.0, std::fabs(R(0, 1)));
  const linalg::Matrix Q = PIF::gradientsBasedRotationMatrix(model, X, testing::vec({1, 3}), kThreshold);
  EXPECT_DOUBLE_EQ(1.0, std::fabs(Q(0, 0)));
  // Equal weights count as none: both directions tie, whatever the common weight.
  const linalg::Matrix U = PIF::gradientsBasedRotationMatrix(model, X, testing::vec({5, 5}), kThreshold);
  const linalg::Matrix V = PIF::gradientsBasedRotationMatrix(model, X, linalg::Vector(), kThreshold);
  ASSERT_EQ(V.rows, U.rows);
  for (int64_t i = 0; i < U.rows; ++i)
    for (int64_t j = 0; j < 2; ++j) EXPECT_EQ(V(i, j), U(i, j));
}

TEST(GradientRotation, FailedEvaluationsAndDegenerateInputs) {
  // Where x0 < 0 the evaluation fails with garbage gradients, which are left out.
  const GradientModel failing(
      3, 1,
      [](const double*, double* g) {
        g[0] = 0;
        g[1] = 2;
        g[2] = 0;
      },
      [](const double* x) { return x[0] < 0; });
  const linalg::Matrix R = PIF::gradientsBasedRotationMatrix(failing, gridPoints(300, 3), linalg::Vector(), kThreshold);
  ASSERT_EQ(1, R.rows);
  EXPECT_DOUBLE_EQ(1.0, std::fabs(R(0, 1)));

  const GradientModel flat(3, 2, [](const double*, double* g) {
    for (int k = 0; k < 6; ++k) g[k] = 0;
  });
  const linalg::Matrix none = PIF::gradientsBasedRotationMatrix(flat, gridPoints(10, 3), linalg::Vector(), kThreshold);
  EXPECT_EQ(0, none.rows);
  std::unique_ptr<SomeFunction> inner(new GradientModel(flat));
  EXPECT_EQ(nullptr, PIF::create(none, inner.get(), 0.0)) << "an empty rotation makes no function";
  EXPECT_EQ(0, PIF::gradientsBasedRotationMatrix(flat, linalg::Matrix(0, 3), linalg::Vector(), kThreshold).rows);

  try {
    PIF::gradientsBasedRotationMatrix(flat, gridPoints(5, 4), linalg::Vector(), kThreshold);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ(
        "Input dimensionality of the model given does not conform dimensionality of the input dataset given: "
        "3 != 4.",
        e.what());
  }
  try {
    PIF::gradientsBasedRotationMatrix(flat, gridPoints(5, 3), testing::vec({1, 2}), kThreshold);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ("The length of points weight vector does not conform the number of points: 2 != 5.", e.what());
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
