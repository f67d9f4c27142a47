// One constrained design evaluated from many threads at once gives every thread the bits
// of a lone evaluation, and its batch over the worker pool gives every point the bits of
// calc.

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::Matrix;
using linalg::Vector;

TEST(ConstrainedLinearDesignThreads, SixteenThreadsGetTheBitsOfOne) {
  Vector c(3);
  c[0] = 0.3;
  c[1] = 0.9;
  c[2] = -0.4;
  const std::shared_ptr<SomeFunction> explanatory(
      HDA2::ConstantFunction::create(2, c, HDA2::ConstantFunction::NotSmoothable, Vector(3, 0.5), Sample()));
  // Three outputs, one constraint coupling the first two explanatory values, bounds.
  Matrix outputs(3, 4, 0.0), clip(2, 3, 0.0), left(1, 3, 0.0), update(1, 3, 0.0);
  outputs(0, 0) = outputs(1, 1) = outputs(2, 0) = outputs(2, 2) = 1.0;
  outputs(2, 3) = 0.5;
  for (int64_t j = 0; j < 3; ++j) {
    clip(0, j) = -1.0;
    clip(1, j) = 1.0;
  }
  left(0, 0) = left(0, 1) = 1.0;
  update(0, 0) = update(0, 1) = 0.5;
  const std::unique_ptr<SomeFunction> design(
      ConstrainedLinearDesign::create(explanatory, outputs, clip, left, Vector(1, 1.0), update, Vector(1, 0.0)));
  const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(design.get());
  ASSERT_NE(nullptr, errors);
  // Values, gradients and estimates at a few points, 21 numbers each.
  const auto evaluate = [&](int point, double* out) {
    const double x[2] = {0.1 * point, -0.2 * point};
    design->calc(x, 1, out, 1, out + 3, 2, GradientFMajor);
    errors->getErrorPredictor(0).calc(x, 1, out + 9, 1, out + 12, 2, GradientXMajor);
  };
  constexpr int kPoints = 8, kWidth = 21, kThreads = 16;
  std::vector<double> lone(kPoints * kWidth);
  for (int p = 0; p < kPoints; ++p) evaluate(p, lone.data() + p * kWidth);
  std::vector<std::vector<double>> seen(kThreads, std::vector<double>(kPoints * kWidth));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (int p = 0; p < kPoints; ++p) evaluate(p, seen[static_cast<std::size_t>(t)].data() + p * kWidth);
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(0, std::memcmp(lone.data(), seen[static_cast<std::size_t>(t)].data(), lone.size() * sizeof(double))) << t;
}

// z = (x0, x1, x0 x1), z1 missing (NaN) where x1 < -0.9; fails where x0 > 5.
class Ramp : public SomeFunction {
 public:
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 3; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double*, int64_t,
            GradientOutputOrder) const override {
    if (x[0] > 5.0) return false;
    f[0] = x[0];
    f[incF] = x[incX] < -0.9 ? std::numeric_limits<double>::quiet_NaN() : x[incX];
    f[2 * incF] = x[0] * x[incX];
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new Ramp; }
  std::string writeHRF(HRFWriter&) const override { return {}; }
};

TEST(ConstrainedLinearDesignThreads, BatchesGiveEveryPointTheBitsOfCalc) {
  // Two groups: z0 + z1 = 1 and z1 - z2 = 0.25 share z1, z2 <= 0.8 bounds one value.
  Matrix outputs(2, 4, 0.0), clip(2, 3), left(2, 3, 0.0), update(2, 3, 0.0);
  outputs(0, 0) = outputs(0, 1) = 1.0;
  outputs(1, 2) = 2.0;
  outputs(1, 3) = -0.5;
  for (int64_t j = 0; j < 3; ++j) {
    clip(0, j) = -std::numeric_limits<double>::infinity();
    clip(1, j) = j == 2 ? 0.8 : std::numeric_limits<double>::infinity();
  }
  left(0, 0) = left(0, 1) = 1.0;
  left(1, 1) = 1.0;
  left(1, 2) = -1.0;
  update(0, 0) = update(0, 1) = 0.5;
  update(1, 1) = 0.5;
  update(1, 2) = -0.5;
  Vector right(2);
  right[0] = 1.0;
  right[1] = 0.25;
  const std::unique_ptr<SomeFunction> design(
      ConstrainedLinearDesign::create(std::make_shared<Ramp>(), outputs, clip, left, right, update, Vector(2, 1e-13)));
  // More points than one block; one point beyond 5 in the second block fails.
  constexpr int64_t kCount = 20000;
  std::vector<double> x(2 * kCount), batch(2 * kCount, -7.0);
  for (int64_t p = 0; p < kCount; ++p) {
    x[2 * p] = std::sin(0.37 * static_cast<double>(p)) * 2.0;
    x[2 * p + 1] = std::cos(0.11 * static_cast<double>(p));
  }
  x[2 * 18000] = 6.0;
  EXPECT_FALSE(design->calcBatch(kCount, x.data(), 2, 1, batch.data(), 2, 1));
  int missing = 0;
  for (int64_t p = 0; p < kCount; ++p) {
    double f[2] = {-7.0, -7.0};
    design->calc(x.data() + 2 * p, 1, f, 1, nullptr, 0, GradientFMajor);
    missing += std::isnan(f[0]) ? 1 : 0;
    ASSERT_EQ(0, std::memcmp(f, batch.data() + 2 * p, sizeof f)) << p;
  }
  EXPECT_GT(missing, 0);
  x[2 * 18000] = 0.5;
  EXPECT_TRUE(design->calcBatch(kCount, x.data(), 2, 1, batch.data(), 2, 1));
}

// z_j = 1.7 sin(0.9 (j + 1) x0 - 0.4 j x1 + 0.3 j) for four values; z3 is NaN where
// x0 > 1.9.
class Waves : public SomeFunction {
 public:
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 4; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double*, int64_t,
            GradientOutputOrder) const override {
    for (int64_t j = 0; j < 4; ++j) {
      const double a = static_cast<double>(j);
      f[j * incF] = 1.7 * std::sin(0.9 * (a + 1.0) * x[0] - 0.4 * a * x[incX] + 0.3 * a);
    }
    if (x[0] > 1.9) f[3 * incF] = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new Waves; }
  std::string writeHRF(HRFWriter&) const override { return {}; }
};

Matrix rows(int64_t r, int64_t c, const std::vector<double>& values) {
  Matrix m(r, c);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c; ++j) m(i, j) = values[static_cast<std::size_t>(i * c + j)];
  return m;
}

Vector entries(const std::vector<double>& values) {
  Vector v(static_cast<int64_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
  return v;
}

TEST(ConstrainedLinearDesignThreads, BatchCorrectionsOfEveryKindGiveTheBitsOfCalc) {
  const double inf = std::numeric_limits<double>::infinity();
  const Matrix outputs = rows(3, 5, {1, 0, 0.5, 0, 0.25, 0, 1, 0, -2, 0, 0.3, 0.3, 0.3, 0.3, -1});
  const Matrix unbounded;
  const Matrix bounded = rows(2, 4, {-inf, -0.6, -inf, -1.2, inf, 0.9, 1.1, inf});
  const struct {
    const char* name;
    Matrix left, update;
    std::vector<double> right;
    const Matrix& bounds;
  } cases[] = {
      // One step onto z0 + z1 = 1.
      {"exact step", rows(1, 4, {1, 1, 0, 0}), rows(1, 4, {0.5, 0.5, 0, 0}), {1.0}, unbounded},
      // The full step overshoots, and every step shrinks until the norm falls.
      {"overshooting steps", rows(1, 4, {1, 1, 0, 0}), rows(1, 4, {1.5, 1.5, 0, 0}), {1.0}, unbounded},
      // Two constraints moving a shared value: steps of different counts and shrinking.
      {"coupled constraints",
       rows(2, 4, {1, 1, 0, 0, 0, 1, -1, 0}),
       rows(2, 4, {1.1, 0.9, 0, 0, 0, 0.8, -1.3, 0}),
       {1.0, 0.25},
       unbounded},
      // A step that never brings the norm down moves nothing.
      {"residual that cannot fall", rows(1, 4, {1, -1, 0, 0}), rows(1, 4, {1, 1, 0, 0}), {0.5}, unbounded},
      // The last two constraints read a value the first moves and move a shared one: a
      // second group, on the values the first corrected; where z3 is NaN the row reading it
      // is left out and the other one still corrects.
      {"chained groups",
       rows(3, 4, {1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1}),
       rows(3, 4, {0.5, 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0.5, 0}),
       {1.0, 0.3, -0.2},
       unbounded},
      // Bounds clip the values before and after the steps.
      {"bounds",
       rows(2, 4, {1, 1, 0, 0, 0, 1, -1, 0}),
       rows(2, 4, {0.5, 0.5, 0, 0, 0, 0.5, -0.5, 0}),
       {1.0, 0.25},
       bounded},
  };
  constexpr int64_t kCount = 1003;
  std::vector<double> x(2 * kCount);
  for (int64_t p = 0; p < kCount; ++p) {
    x[static_cast<std::size_t>(2 * p)] = 2.2 * std::sin(0.37 * static_cast<double>(p));
    x[static_cast<std::size_t>(2 * p + 1)] = std::cos(0.11 * static_cast<double>(p));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<SomeFunction> design(ConstrainedLinearDesign::create(
        std::make_shared<Waves>(), outputs, c.bounds, c.left, entries(c.right), c.update, Vector(c.left.rows, 1e-13)));
    std::vector<double> batch(3 * kCount, -7.0);
    EXPECT_TRUE(design->calcBatch(kCount, x.data(), 2, 1, batch.data(), 3, 1));
    for (int64_t p = 0; p < kCount; ++p) {
      double f[3] = {-7.0, -7.0, -7.0};
      design->calc(x.data() + 2 * p, 1, f, 1, nullptr, 0, GradientFMajor);
      ASSERT_EQ(0, std::memcmp(f, batch.data() + 3 * p, sizeof f)) << p;
    }
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
