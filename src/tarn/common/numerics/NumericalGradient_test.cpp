// Finite-difference gradients checked against closed forms: exact derivatives of
// quadratics in both layouts, the 7-, 5- and 3-point weights on a cubic, the fall-backs
// around NaN values with their one extra evaluation, the NaN fill after a failed entry and
// the refusals made before any evaluation.

#include "tarn/common/numerics/NumericalGradient.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A model of values only, counting its evaluations.
class ValueModel : public SomeFunction {
 public:
  using Body = std::function<void(const double* x, double* f)>;
  ValueModel(int64_t n, int64_t m, Body body) : n_(n), m_(m), body_(std::move(body)) {}
  // calc is const, so the counter it raises has to be mutable.
  mutable std::atomic<int> evaluations{0};

  VariableInfo variableInfo(VariableCausality c, int64_t index) const override {
    return {c, VariableVariability::Continuous, index, {}};
  }
  int64_t sizeX() const override { return n_; }
  int64_t sizeF() const override { return m_; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t,
            GradientOutputOrder) const override {
    ++evaluations;
    // Numerical differentiation must ask for values only, never for a gradient.
    EXPECT_EQ(nullptr, dfdx);
    std::vector<double> xs(static_cast<std::size_t>(n_)), fs(static_cast<std::size_t>(m_));
    // The body works on packed arrays; the strides of the caller are handled here and in the copy
    // back.
    for (int64_t i = 0; i < n_; ++i) xs[i] = x[i * incX];
    body_(xs.data(), fs.data());
    for (int64_t i = 0; i < m_; ++i) f[i * incF] = fs[i];
    return true;
  }
  // Stubs: differentiation uses only the two sizes and calc.
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(HRFWriter&) const override { return {}; }

 private:
  int64_t n_, m_;
  Body body_;
};

TEST(NumericalGradient, QuadraticsAreDifferentiatedExactlyInBothLayouts) {
  // f0 = x0^2 + 3 x0 x1 - x2, f1 = 2 x1^2 - x0 x2 + 5.
  ValueModel model(3, 2, [](const double* x, double* f) {
    f[0] = x[0] * x[0] + 3 * x[0] * x[1] - x[2];
    f[1] = 2 * x[1] * x[1] - x[0] * x[2] + 5;
  });
  // The 99s lie between the coordinates, so reading with a wrong stride would spoil the results.
  const double x[6] = {0.5, 99, -1.25, 99, 2.0, 99};  // stride 2
  // Rows are outputs and columns inputs; the first entry is 2 x0 + 3 x1 = 1 - 3.75 = -2.75.
  const double exact[2][3] = {{2 * 0.5 + 3 * -1.25, 3 * 0.5, -1}, {-2.0, 4 * -1.25, -0.5}};
  // Symmetric differences cancel the second-order term of a quadratic, so a step as large as 0.5
  // or a negative one still gives the derivative up to rounding.
  for (double h : {1e-3, 0.5, -0.25}) {
    model.evaluations = 0;
    // f holds two rows of four for three inputs, leaving one spare column; t holds three rows of
    // two outputs. The 7s show which entries were written.
    std::vector<double> f(2 * 4, 7.0), t(3 * 2, 7.0);
    EXPECT_TRUE(numericalGradient(&model, x, 2, f.data(), 4, GradientFMajor, h));
    EXPECT_TRUE(numericalGradient(&model, x, 2, t.data(), 2, GradientXMajor, h));
    EXPECT_EQ(2 * 18, model.evaluations);  // 6n each, no centre value
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(exact[k][j], f[k * 4 + j], 1e-9) << h << " " << k << j;
        // Both layouts go through the same arithmetic and differ only in where an entry is stored,
        // so the values must be identical.
        EXPECT_EQ(f[k * 4 + j], t[j * 2 + k]);
      }
    EXPECT_EQ(7.0, f[3]);  // padding untouched
  }
}

// f(x) = x^3 at 0 with h = 1, NaN at the listed stencil offsets.
struct FallBack {
  const char* name;
  // The point is 0 and h is 1, so an offset in steps is also the coordinate the model sees.
  std::set<int> nanAt;
  double derivative;
  // Six stencil values, and a seventh when the value at the point itself is used.
  int evaluations;
};

TEST(NumericalGradient, SchemesAroundNonFiniteValues) {
  // The true derivative is 0, so the error of each scheme identifies it: the first five rows give
  // 4, 2.5, 1, 3 and 7. The one-sided rows also give 1, like the 3-point row, but need the seventh
  // evaluation.
  const FallBack cases[] = {
      {"7 points", {}, (5 * 2 + 4 * 16 + 54) / 32.0, 6},
      {"5 points", {3}, (2 * 2 + 16) / 8.0, 6},
      {"3 points", {2}, 2 / 2.0, 6},
      {"nearest neighbours", {1}, (8 - -1) / 3.0, 6},
      {"nearest on both sides", {1, -1, 2}, (27 - -8) / 5.0, 6},
      {"left against the centre", {1, 2, 3}, (0 - -1) / 1.0, 7},
      {"right against the centre", {-1, -2, -3}, (1 - 0) / 1.0, 7},
  };
  for (const FallBack& c : cases) {
    ValueModel model(1, 1, [&](const double* x, double* f) {
      // The stencil points are whole numbers from -3 to 3, so the cast loses nothing.
      f[0] = c.nanAt.count(static_cast<int>(x[0])) ? kNaN : x[0] * x[0] * x[0];
    });
    const double x = 0;
    double d = 0;
    EXPECT_TRUE(numericalGradient(&model, &x, 1, &d, 1, GradientFMajor, 1.0)) << c.name;
    EXPECT_EQ(c.derivative, d) << c.name;
    EXPECT_EQ(c.evaluations, model.evaluations) << c.name;
  }
  // One side only and a NaN centre, or nothing finite: the entry fails.
  for (const std::set<int>& nanAt : {std::set<int>{0, 1, 2, 3}, std::set<int>{-3, -2, -1, 1, 2, 3}}) {
    // The first set leaves the left side finite but not the centre it would be compared with; the
    // second has a finite centre but no finite neighbour on either side.
    ValueModel model(1, 1,
                     [&](const double* x, double* f) { f[0] = nanAt.count(static_cast<int>(x[0])) ? kNaN : 1.0; });
    const double x = 0;
    double d = 0;
    EXPECT_FALSE(numericalGradient(&model, &x, 1, &d, 1, GradientFMajor, 1.0));
    EXPECT_TRUE(std::isnan(d));
  }
}

TEST(NumericalGradient, AFailedEntryFillsTheRestWithNaN) {
  // Output 1 is NaN wherever input 0 moves; outputs 0 and 2 are finite everywhere.
  ValueModel model(2, 3, [](const double* x, double* f) {
    f[0] = x[0] + 2 * x[1];
    // Moving input 1 keeps x0 at 1, so this output fails for input 0 only.
    f[1] = x[0] != 1 ? kNaN : x[1];
    f[2] = 3 * x[1];
  });
  const double x[2] = {1, 0};
  std::vector<double> g(6, 0.0);
  EXPECT_FALSE(numericalGradient(&model, x, 1, g.data(), 2, GradientFMajor, 0.5));
  EXPECT_DOUBLE_EQ(1, g[0]);
  EXPECT_DOUBLE_EQ(2, g[1]);
  // g[2] is the failed entry, output 1 by input 0. g[3] and the two entries of output 2 could be
  // formed on their own, but the run ends at the failure and fills them.
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(std::isnan(g[i])) << i;
  EXPECT_EQ(12, model.evaluations);  // no side finite: no centre value is needed
}

TEST(NumericalGradient, EmptyModelsAndRefusals) {
  ValueModel noInputs(0, 2, [](const double*, double*) {});
  ValueModel noOutputs(2, 0, [](const double*, double*) {});
  const double x[2] = {0, 0};
  double g[4] = {5, 5, 5, 5};
  EXPECT_TRUE(numericalGradient(&noInputs, x, 1, g, 2, GradientFMajor, 0.1));
  // Without inputs the call returns before the stencil is built.
  EXPECT_EQ(0, noInputs.evaluations);
  EXPECT_TRUE(numericalGradient(&noOutputs, x, 1, g, 2, GradientFMajor, 0.1));
  // Without outputs the 6 * 2 stencil rows are still evaluated, but there is no entry to write and
  // g keeps its 5s.
  EXPECT_EQ(12, noOutputs.evaluations);
  EXPECT_EQ(5, g[0]);

  ValueModel model(1, 1, [](const double* x, double* f) { f[0] = x[0]; });
  struct Refusal {
    std::function<void()> call;
    const char* message;
  } refusals[] = {
      {[&] { numericalGradient(nullptr, x, 1, g, 1, GradientFMajor, 0.1); }, "Null pointer to SomeFunction"},
      {[&] { numericalGradient(&model, nullptr, 1, g, 1, GradientFMajor, 0.1); }, "Null pointer to input point"},
      {[&] { numericalGradient(&model, x, 1, nullptr, 1, GradientFMajor, 0.1); }, "Null pointer to gradient"},
      {[&] { numericalGradient(&model, x, 1, g, 1, GradientFMajor, 1e-320); },
       "Invalid differentiation grid step h=1e-320"},
      {[&] { numericalGradient(&model, x, 1, g, 1, GradientFMajor, 0.0); }, "Invalid differentiation grid step h=0"},
      {[&] { numericalGradient(&model, x, 1, g, 1, GradientFMajor, kNaN); }, "Invalid differentiation grid step h=nan"},
      {[&] { numericalGradient(&model, x, 1, g, 1, GradientFMajor, -std::numeric_limits<double>::infinity()); },
       "Invalid differentiation grid step h=-inf"},
  };
  for (const Refusal& r : refusals) {
    // One handler serves the null pointers and the bad steps, so the null pointer rows also need
    // NullPointerException to be a kind of WrongArgumentException.
    try {
      r.call();
      ADD_FAILURE() << r.message;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(r.message, ex::attachedOrEmpty<ex::TagMessage>(e));
    }
  }
  try {
    // The cast makes an order that is neither of the two layouts; the exception names the
    // enumeration through its own tag.
    numericalGradient(&model, x, 1, g, 1, static_cast<GradientOutputOrder>(2), 0.1);
    ADD_FAILURE();
  } catch (const ex::UnknownEnumerator& e) {
    EXPECT_EQ("gradient matrix order", ex::attachedOrEmpty<ex::TagName>(e));
  }
  // The calls above that were given this model share its counter, so zero shows that they were
  // refused before any evaluation.
  EXPECT_EQ(0, model.evaluations);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
