#include "tarn/model/StaticSmoothing.h"

#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::model;
using qv::k4core::model::testing::vec;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A calculator whose log-variability is a function of the regularization; records what it
// is asked and how many calculators are alive.
struct Calculator : TA::VariabilityCalculator {
  Calculator(std::function<double(double)> f_, std::vector<double>& asked_, int& alive_)
      : f(std::move(f_)), asked(asked_), alive(alive_) {
    ++alive;
  }
  ~Calculator() override { --alive; }
  void calculate(const la::Vector& input, la::Vector& output, VariabilityCalculationMode mode) override {
    EXPECT_EQ(LogVariability, mode);
    EXPECT_EQ(1, input.size);
    EXPECT_EQ(1, output.size);
    asked.push_back(input[0]);
    output[0] = f(input[0]);
  }
  std::function<double(double)> f;
  std::vector<double>& asked;
  int& alive;
};

struct Search {
  std::vector<double> asked;
  int alive = 0;
  int made = 0;
  VariabilityCalculatorFactory factory(std::function<double(double)> f) {
    return [this, f](const la::Vector&) {
      ++made;
      return new Calculator(f, asked, alive);
    };
  }
};

la::Matrix mat(int64_t rows, int64_t cols, double value) { return la::Matrix(rows, cols, value); }

TEST(ValidateStaticSmoothingParameter, ShapesAndValues) {
  struct Case {
    la::Matrix factors;
    bool outputMajor;
    int64_t inputs, outputs;
    const char* message;  // null when accepted
  };
  la::Matrix negative = mat(2, 3, 0.5);
  negative(0, 1) = -0.5;
  la::Matrix ends = mat(2, 3, 0.0);
  ends(1, 2) = 1.0;
  la::Matrix withNaN = mat(3, 1, 0.5);
  withNaN(2, 0) = NaN;
  const Case cases[] = {
      {mat(1, 1, 0.5), false, 7, 4, nullptr},
      {mat(1, 1, 0.5), true, 7, 4, nullptr},
      {mat(3, 2, 0.5), false, 3, 2, nullptr},
      {mat(3, 1, 0.5), false, 3, 2, nullptr},
      {mat(1, 2, 0.5), false, 3, 2, nullptr},
      {mat(3, 2, 0.5), true, 3, 2,
       "3-by-2 is invalid dimensionality of smoothing factors: (1 or 2)-by-(1 or 3) expected"},
      {mat(2, 3, 0.5), false, 3, 2,
       "2-by-3 is invalid dimensionality of smoothing factors: (1 or 3)-by-(1 or 2) expected"},
      {negative, true, 3, 2,
       "Invalid value of smoothing factor (0, 1, output-major): -0.5 (value in range [0 ... 1] "
       "expected)"},
      {mat(1, 1, 1.25), false, 3, 2,
       "Invalid value of smoothing factor (0, 0, input-major): 1.25 (value in range [0 ... 1] expected)"},
      {withNaN, false, 3, 2,
       "Invalid value of smoothing factor (2, 0, input-major): nan (value in range [0 ... 1] expected)"},
      {ends, true, 3, 2, nullptr},
  };
  for (const Case& c : cases) {
    const bool ok = c.message == nullptr;
    EXPECT_EQ(ok, validateStaticSmoothingParameter(c.factors, c.outputMajor, c.inputs, c.outputs, false));
    if (ok) {
      EXPECT_TRUE(validateStaticSmoothingParameter(c.factors, c.outputMajor, c.inputs, c.outputs, true));
      continue;
    }
    try {
      validateStaticSmoothingParameter(c.factors, c.outputMajor, c.inputs, c.outputs, true);
      ADD_FAILURE() << c.message;
    } catch (const WrongArgumentException& e) {
      EXPECT_EQ(c.message, attachedOrEmpty<TagMessage>(e));
      EXPECT_STREQ("Invalid argument is given", attachedOrEmpty<TagWhat>(e).c_str());
    }
  }
}

TEST(IsotropicSmoothingRegularization, NoSmoothingAskedOrPossible) {
  Search s;
  auto constant = [](double) { return 0.0; };
  // All factors 0, or none: the factory is not called.
  EXPECT_EQ(0.0, calculateIsotropicSmoothingRegularization(vec({0, 0}), s.factory(constant), true));
  EXPECT_EQ(0.0, calculateIsotropicSmoothingRegularization(la::Vector(), s.factory(constant), true));
  EXPECT_EQ(0, s.made);
  // No variability to begin with: minus infinity, or a logarithm at the 1e-5 cut-off.
  for (double base : {-inf, std::log(1e-5), -20.0}) {
    Search t;
    EXPECT_EQ(0.0, calculateIsotropicSmoothingRegularization(vec({1}), t.factory([=](double) { return base; }), true));
    EXPECT_EQ((std::vector<double>{0.0}), t.asked);
    EXPECT_EQ(0, t.alive);
  }
}

TEST(IsotropicSmoothingRegularization, Failures) {
  const la::Vector half = vec({0.5});
  auto none = [](const la::Vector&) -> TA::VariabilityCalculator* { return nullptr; };
  EXPECT_TRUE(std::isnan(calculateIsotropicSmoothingRegularization(half, none, false)));
  try {
    calculateIsotropicSmoothingRegularization(half, none, true);
    ADD_FAILURE();
  } catch (const FeatureNotSupported& e) {
    EXPECT_EQ("Can't create variability calculator", attachedOrEmpty<TagMessage>(e));
  }

  // A NaN variability at regularization 0, or later in the search; the calculator is
  // released on every path.
  const std::function<double(double)> nanAt[] = {[](double) { return NaN; },
                                                 [](double r) { return r > 1e-19 ? NaN : 0.0; }};
  for (const auto& f : nanAt) {
    Search s;
    EXPECT_TRUE(std::isnan(calculateIsotropicSmoothingRegularization(half, s.factory(f), false)));
    try {
      calculateIsotropicSmoothingRegularization(half, s.factory(f), true);
      ADD_FAILURE();
    } catch (const NanInfDataException& e) {
      EXPECT_EQ("Can't calculate variability", attachedOrEmpty<TagMessage>(e));
    }
    EXPECT_EQ(2, s.made);
    EXPECT_EQ(0, s.alive);
  }

  // NaN factors are refused before a calculator is made.
  Search s;
  EXPECT_TRUE(std::isnan(
      calculateIsotropicSmoothingRegularization(vec({0.5, NaN}), s.factory([](double) { return 0.0; }), false)));
  try {
    calculateIsotropicSmoothingRegularization(vec({0.5, NaN}), s.factory([](double) { return 0.0; }), true);
    ADD_FAILURE();
  } catch (const WrongArgumentException& e) {
    EXPECT_EQ("Invalid value of smoothing factor (1): nan (value in range [0 ... 1] expected)",
              attachedOrEmpty<TagMessage>(e));
  }
  EXPECT_EQ(0, s.made);
}

TEST(IsotropicSmoothingRegularization, SearchOverDecimalExponents) {
  {
    // Below the target everywhere: the step halves nine times going down from 1e-20.
    Search s;
    const double r = calculateIsotropicSmoothingRegularization(
        vec({0.25, 0.75}), s.factory([](double r) { return r == 0 ? 0.0 : -3.0; }), true);
    EXPECT_DOUBLE_EQ(std::pow(10.0, -24.990234375), r);
    ASSERT_EQ(10u, s.asked.size());
    double e = -20, step = 5;
    for (std::size_t k = 1; k < s.asked.size(); ++k) {
      EXPECT_DOUBLE_EQ(std::pow(10.0, e), s.asked[k]) << k;
      step /= 2;
      e -= step;
    }
  }
  {
    // Log-variability 0 up to 1e-3, then -(e + 3) at 10^e; factors 1 ask for -5.
    Search s;
    const double r = calculateIsotropicSmoothingRegularization(
        vec({1, 1, 1}), s.factory([](double r) { return r < 1e-3 ? 0.0 : -(std::log10(r) + 3); }), true);
    EXPECT_NEAR(std::pow(10.0, 2.001953125), r, 1e-9 * r);
    EXPECT_EQ(15u, s.asked.size());
    EXPECT_EQ(0, s.alive);
  }
  {
    // An exponent visited again is taken from the cache: a calculator that falls only
    // between 1e-15 and 1e-10 makes the search come back to 1e-15.
    Search s;
    const double r = calculateIsotropicSmoothingRegularization(
        vec({1}), s.factory([](double r) { return r < 1e-15 * 1.5 ? 0.0 : -10.0; }), true);
    std::vector<double> sorted = s.asked;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    EXPECT_GT(r, 1e-15);
    EXPECT_LT(r, 1.1e-15 * 1.5);
  }
  {
    // A variability that never falls to the target: the search ends at 1e300.
    Search s;
    const double r = calculateIsotropicSmoothingRegularization(vec({1}), s.factory([](double) { return 1.0; }), true);
    EXPECT_EQ(std::pow(10.0, 300.0), r);
    EXPECT_LT(s.asked.size(), 80u);
  }
}

}  // namespace
