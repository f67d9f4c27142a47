/*
 * Checks the rescaling wrapper against a small in-memory problem whose boxes and types the tests
 * choose. A test wraps that problem with a ratio limit, then compares what the solver's side gets
 * with what the problem supplied or was handed. The expected factors come from the box widths: for
 * continuous variables it is the width divided by the geometric mean of the widths, and that mean
 * is the length scale. Widths 1 and 1e6 thus give the length scale 1000 and the factors 1e-3 and
 * 1e3.
 */
#include "opt/problem/CoordinatesRescalingWrapper.h"

#include "opt/common/OptException.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::whatOf;

// Variables with the given boxes; objective Σ x_i, gradient entries (0, i) of value 1.
class Boxed : public UserProblemInterface {
 public:
  // types takes its size from the member lower_, not from the moved-from argument, which works
  // because lower_ is declared before types.
  Boxed(std::vector<double> lower, std::vector<double> upper)
      : lower_(std::move(lower)), upper_(std::move(upper)), types(lower_.size(), 0) {}
  int32_t variablesCount() override { return int32_t(lower_.size()); }
  void defineVariablesTypes(int32_t* t) override { std::copy(types.begin(), types.end(), t); }
  void defineBounds(double* l, double* u) override {
    std::copy(lower_.begin(), lower_.end(), l);
    std::copy(upper_.begin(), upper_.end(), u);
  }
  bool defineInitialGuess(double* x) override {
    std::fill(x, x + lower_.size(), guess);
    return true;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // Keeps the point as received, so that a test can check which user coordinates reached the
    // problem.
    seen.assign(x, x + lower_.size());
    out[0] = 0;
    for (size_t i = 0; i < lower_.size(); ++i) out[0] += x[i];
  }
  void evaluateObjectivesGradients(const double*, int32_t* nonZeros, int32_t* rows, int32_t* cols, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = int32_t(lower_.size());
    for (int32_t i = 0; i < *nonZeros; ++i) {
      // The row pointer decides for both index arrays, so a caller passes both or neither; a
      // caller that wants values alone passes null.
      if (rows) rows[i] = 0, cols[i] = i;
      if (values) values[i] = 1;
    }
  }
  std::vector<double> lower_, upper_;
  std::vector<int32_t> types;
  // Lies above both upper bounds of the rescaling test, 1 and 1e6, so the guess read back through
  // the wrapper has to show the clamping.
  double guess = 5e6;
  std::vector<double> seen;
};

TEST(CoordinatesRescalingWrapper, RescalesBadlyProportionedBoxes) {
  auto problem = std::make_shared<Boxed>(std::vector<double>{0, 0}, std::vector<double>{1, 1e6});
  CoordinatesRescalingWrapper wrapper(100, problem, nullptr, false, false, false);
  ASSERT_TRUE(wrapper.rescaled());
  EXPECT_NEAR(wrapper.scales()[0], 1e-3, 1e-15);
  EXPECT_NEAR(wrapper.scales()[1], 1e3, 1e-9);
  EXPECT_NEAR(wrapper.lengthScale(), 1000, 1e-9);
  double lower[2], upper[2];
  wrapper.defineBounds(lower, upper);
  // Internal bounds are u / s: 1 / 1e-3 and 1e6 / 1e3 are both 1000, so the box becomes a cube.
  EXPECT_NEAR(upper[0], 1000, 1e-9);
  EXPECT_NEAR(upper[1], 1000, 1e-9);
  const double x[] = {500, 500};
  double f;
  wrapper.evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_NEAR(problem->seen[0], 0.5, 1e-12);
  EXPECT_NEAR(problem->seen[1], 5e5, 1e-6);
  // The initial guess is clamped, then scaled.
  double guess[2];
  ASSERT_TRUE(wrapper.defineInitialGuess(guess));
  EXPECT_NEAR(guess[0], 1000, 1e-9);
  EXPECT_NEAR(guess[1], 1000, 1e-9);
  // Gradient values by the column's factor (the pattern fetched on demand).
  int32_t count = 2;
  double g[2];
  wrapper.evaluateObjectivesGradients(x, &count, nullptr, nullptr, g, nullptr, nullptr);
  EXPECT_NEAR(g[0], 1e-3, 1e-15);
  EXPECT_NEAR(g[1], 1e3, 1e-9);
  double back[2];
  // 2000 maps to 2000 · 1e-3 = 2, beyond the bound 1, so the coordinate is clamped and the answer
  // is false.
  EXPECT_FALSE(wrapper.toUser(std::vector<double>{2000, 1}.data(), back));
  EXPECT_EQ(back[0], 1.0);
}

TEST(CoordinatesRescalingWrapper, MapsDesignsInPlace) {
  auto problem = std::make_shared<Boxed>(std::vector<double>{0, 0}, std::vector<double>{1, 1e6});
  CoordinatesRescalingWrapper wrapper(100, problem, nullptr, false, false, false);
  ASSERT_TRUE(wrapper.rescaled());
  // A design inside the box goes to internal coordinates and back up to rounding.
  std::vector<double> x{0.25, 7.5e5};
  wrapper.toInternalScale(x.data());
  EXPECT_NEAR(x[0], 250, 1e-9);
  EXPECT_NEAR(x[1], 750, 1e-9);
  EXPECT_TRUE(wrapper.toUserScale(x.data()));
  EXPECT_NEAR(x[0], 0.25, 1e-15);
  EXPECT_NEAR(x[1], 7.5e5, 1e-9);
  // Slightly outside after scaling: clipped onto the bound and reported; NaN stays NaN.
  std::vector<double> out{1000.5, std::nan("")};
  // 1000.5 maps to 1.0005, just past the bound 1.
  EXPECT_FALSE(wrapper.toUserScale(out.data()));
  EXPECT_EQ(out[0], 1.0);
  EXPECT_TRUE(std::isnan(out[1]));
  // Without rescaling a design inside the bounds is left exactly as it is.
  auto even = std::make_shared<Boxed>(std::vector<double>{0, 0}, std::vector<double>{1, 4});
  CoordinatesRescalingWrapper plain(100, even, nullptr, false, false, false);
  std::vector<double> inside{0.1, 3.3};
  plain.toInternalScale(inside.data());
  EXPECT_TRUE(plain.toUserScale(inside.data()));
  EXPECT_EQ(inside, (std::vector<double>{0.1, 3.3}));
}

TEST(CoordinatesRescalingWrapper, KeepsWellProportionedAndUnboundedBoxes) {
  auto even = std::make_shared<Boxed>(std::vector<double>{0, 0}, std::vector<double>{1, 4});
  CoordinatesRescalingWrapper plain(100, even, nullptr, false, false, false);
  // Widths 1 and 4 differ by a factor of 4, under the limit of 100, so nothing is rescaled, yet
  // the length scale is still sqrt(1 · 4) = 2.
  EXPECT_FALSE(plain.rescaled());
  EXPECT_DOUBLE_EQ(plain.lengthScale(), 2.0);
  const double none = testing::kBigBound;
  auto open = std::make_shared<Boxed>(std::vector<double>{-none, 3}, std::vector<double>{none, 3});
  // One variable is unbounded and the other has width 0, so no width is left to average and the
  // length scale keeps its initial -1.
  EXPECT_EQ(CoordinatesRescalingWrapper(100, open, nullptr, false, false, false).lengthScale(), -1.0);
  // Scales are bounded by 2^-23 and 2^23.
  auto extreme = std::make_shared<Boxed>(std::vector<double>{0, 0, 0}, std::vector<double>{1e-3, 1e6, 1e15});
  // The widths spread by a factor of 1e18, which the limit 1e30 tolerates and the limit 10 does
  // not. Their geometric mean is 1e6, so the outer factors would be 1e-9 and 1e9 without the
  // limits.
  CoordinatesRescalingWrapper bounded(1e30, extreme, nullptr, false, false, false);
  EXPECT_FALSE(bounded.rescaled());
  CoordinatesRescalingWrapper clamped(10, extreme, nullptr, false, false, false);
  EXPECT_EQ(clamped.scales()[0], 1.1920928955078125e-7);
  EXPECT_EQ(clamped.scales()[2], 8388608.0);
}

TEST(CoordinatesRescalingWrapper, IntegerBoundsAndDeclarations) {
  auto problem = std::make_shared<Boxed>(std::vector<double>{0.3, 0}, std::vector<double>{2.7, 1e6});
  problem->types = {1, 0};
  CoordinatesRescalingWrapper wrapper(100, problem, nullptr, true, false, false);
  EXPECT_EQ(wrapper.scales()[0], 1.0);  // an integer keeps its scale
  double lower[2], upper[2];
  wrapper.defineBounds(lower, upper);
  // Integral bounds round inwards: 0.3 goes up to 1 and 2.7 down to 2.
  EXPECT_EQ(lower[0], 1.0);
  EXPECT_EQ(upper[0], 2.0);
  // No integer lies between 0.3 and 0.7. Construction still succeeds; the error comes from
  // defineBounds.
  auto narrow = std::make_shared<Boxed>(std::vector<double>{0.3, 0}, std::vector<double>{0.7, 1});
  narrow->types = {1, 0};
  CoordinatesRescalingWrapper failing(100, narrow, nullptr, false, false, false);
  EXPECT_EQ(whatOf<InvalidProblem>([&] { failing.defineBounds(lower, upper); }), "Illegal integer variables bounds");
  int32_t costs[1] = {0};
  wrapper.defineObjectivesCosts(costs);
  EXPECT_EQ(costs[0], 0);  // the objective is generic, only linear ones are made expensive
  auto bad = std::make_shared<Boxed>(std::vector<double>{0, 0, 0}, std::vector<double>{1, 1, 1});
  // The type 3 is refused by the constructor itself, before bounds are asked for.
  bad->types = {0, 1, 3};
  EXPECT_EQ(whatOf<InvalidProblem>([&] { CoordinatesRescalingWrapper(100, bad, nullptr, false, false, false); }),
            "Illegal variables types");
}

}  // namespace
}  // namespace opt
}  // namespace qx
