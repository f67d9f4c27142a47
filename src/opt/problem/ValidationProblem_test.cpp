/*
 * Checks the fixed answers of ValidationProblem against a wrapped problem that throws as soon as a
 * value is requested from it. DescribedProblem gives a small fixed description and counts how
 * often its constraint bounds are read. Output buffers start with marker values such as 9, 7 or 5,
 * so the tests can tell entries that were written from entries left alone.
 */
#include "opt/problem/ValidationProblem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace qx {
namespace opt {
namespace {

// Large but finite in a double, so a midpoint computed with it remains finite.
constexpr double kInf = 3.4028234663852886e38;

// A problem whose evaluations must never be reached; its description is fixed.
class DescribedProblem : public UserProblemInterface {
 public:
  explicit DescribedProblem(bool constrained, bool uncertain = false)
      : constrained_(constrained), uncertain_(uncertain) {}
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* lower, double* upper) override {
    lower[0] = -1;
    lower[1] = 0;
    upper[0] = 1;
    upper[1] = 4;
  }
  int32_t objectivesCount() override { return 2; }
  int32_t constraintsCount() override { return constrained_ ? 2 : 0; }
  // Two entries are written whatever constrained_ says, so a caller must first see a positive
  // constraintsCount; the counter lets the tests check how often this is reached.
  void defineConstraintsBounds(double* lower, double* upper) override {
    ++boundsCalls;
    lower[0] = 0;
    upper[0] = 2;
    lower[1] = -kInf;
    upper[1] = 5;
  }
  void defineObjectivesLinearity(int32_t* linearity) override {
    linearity[0] = LinearityTypeEnum::LINEAR;
    linearity[1] = LinearityTypeEnum::GENERIC;
  }
  // A null design asks whether uncertainties exist and gets the flag; a real design would be an
  // evaluation and throws.
  bool evaluateObjectivesUncertainty(const double* x, double*, const int32_t*) override {
    if (x) throw std::logic_error("uncertainty evaluated");
    return uncertain_;
  }
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {
    throw std::logic_error("objectives evaluated");
  }
  void evaluateConstraints(const double*, double*, const int32_t*, SampleIteratorPtr) override {
    throw std::logic_error("constraints evaluated");
  }
  // Asking for the pattern is allowed, asking for values throws. With null rows just the count 3
  // is reported; otherwise the entries are (0,1), (1,0) and (1,1).
  void evaluateObjectivesGradients(const double*, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    if (values) throw std::logic_error("gradients evaluated");
    *nonZeros = 3;
    if (rows) {
      const int32_t r[] = {0, 1, 1}, c[] = {1, 0, 1};
      std::copy(r, r + 3, rows);
      std::copy(c, c + 3, columns);
    }
  }
  int boundsCalls = 0;

 private:
  bool constrained_;
  bool uncertain_;
};

TEST(ValidationProblem, AnswersFixedValuesAndNeverEvaluatesTheProblem) {
  auto wrapped = std::make_shared<DescribedProblem>(true);
  ValidationProblem problem(wrapped);
  EXPECT_EQ(problem.variablesCount(), 2);
  EXPECT_EQ(problem.constraintsCount(), 2);
  EXPECT_EQ(wrapped->boundsCalls, 1);

  const double x[] = {0.3, 0.7, 0.1, 0.2};
  // An all-zero mask selects no response, yet the checks below expect both entries to be
  // overwritten, because the mask is ignored for values.
  const int32_t none[] = {0, 0};
  double f[] = {9, 9};
  problem.evaluateObjectives(x, f, none, nullptr);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_EQ(f[1], 0.0);

  double c[] = {9, 9};
  problem.evaluateConstraints(x, c, none, nullptr);
  EXPECT_EQ(c[0], 1.0);
  // The second constraint has no real lower bound, so its midpoint is a huge negative number, but
  // not an infinity or NaN.
  EXPECT_DOUBLE_EQ(c[1], (5 - kInf) * 0.5);
  EXPECT_TRUE(std::isfinite(c[1]));

  // Batches fill every output block; the gap between the blocks stays untouched.
  const int32_t xOffsets[] = {0, 2}, outOffsets[] = {0, 3};
  // Two blocks of two values at offsets 0 and 3 occupy indices 0, 1, 3 and 4; index 2 is the gap
  // and must keep its 9.
  std::vector<double> batch(5, 9.0);
  problem.evaluateConstraintsBatch(x, xOffsets, batch.data(), outOffsets, 2, nullptr, nullptr);
  EXPECT_EQ(batch, (std::vector<double>{1.0, (5 - kInf) * 0.5, 9.0, 1.0, (5 - kInf) * 0.5}));
  std::fill(batch.begin(), batch.end(), 9.0);
  problem.evaluateObjectivesRepeated(x, batch.data(), outOffsets, nullptr, 2, nullptr);
  EXPECT_EQ(batch, (std::vector<double>{0.0, 0.0, 9.0, 0.0, 0.0}));

  // Description queries come from the wrapped problem.
  double lower[2], upper[2];
  problem.defineConstraintsBounds(lower, upper);
  EXPECT_EQ(lower[1], -kInf);
  EXPECT_EQ(upper[1], 5.0);
  // Still one call: the bounds just returned came from the copy made at construction.
  EXPECT_EQ(wrapped->boundsCalls, 1);
  int32_t linearity[2] = {-1, -1};
  problem.defineObjectivesLinearity(linearity);
  EXPECT_EQ(linearity[1], LinearityTypeEnum::GENERIC);
  problem.defineBounds(lower, upper);
  EXPECT_EQ(upper[1], 4.0);
}

TEST(ValidationProblem, GradientsKeepThePatternAndZeroTheValues) {
  ValidationProblem problem(std::make_shared<DescribedProblem>(false));
  int32_t nonZeros = 0, rows[3], columns[3];
  // Null values make this a pattern query, which is passed on; the null design does no harm
  // because DescribedProblem does not read it.
  problem.evaluateObjectivesGradients(nullptr, &nonZeros, rows, columns, nullptr, nullptr, nullptr);
  EXPECT_EQ(nonZeros, 3);
  EXPECT_EQ(rows[2], 1);
  EXPECT_EQ(columns[0], 1);

  std::vector<double> values(7, 5.0);
  // The count differs from the pattern's 3 on purpose: the first 4 of the 7 values must become 0
  // and the last 3 keep their 5, which shows that the passed count decides.
  nonZeros = 4;
  problem.evaluateObjectivesGradients(nullptr, &nonZeros, rows, columns, values.data(), nullptr, nullptr);
  EXPECT_EQ(values, (std::vector<double>{0, 0, 0, 0, 5, 5, 5}));
}

TEST(ValidationProblem, UnconstrainedProblemIsNotAskedForConstraintBounds) {
  auto wrapped = std::make_shared<DescribedProblem>(false);
  ValidationProblem problem(wrapped);
  // DescribedProblem would write two bounds even here, into vectors of size zero, so the
  // constructor must not ask.
  EXPECT_EQ(wrapped->boundsCalls, 0);
  EXPECT_EQ(problem.constraintsCount(), 0);
}

TEST(ValidationProblem, UncertaintiesFollowTheWrappedProblem) {
  double out[] = {7, 7};
  // Entry 0 is masked out and must keep its 7, while entry 1 becomes 0.
  const int32_t mask[] = {0, 1};
  const double x[] = {0, 0};
  ValidationProblem certain(std::make_shared<DescribedProblem>(false, false));
  EXPECT_FALSE(certain.evaluateObjectivesUncertainty(x, out, nullptr));
  EXPECT_EQ(out[0], 7.0);

  ValidationProblem uncertain(std::make_shared<DescribedProblem>(false, true));
  EXPECT_TRUE(uncertain.evaluateObjectivesUncertainty(nullptr, nullptr, nullptr));
  EXPECT_TRUE(uncertain.evaluateObjectivesUncertainty(x, out, mask));
  EXPECT_EQ(out[0], 7.0);
  EXPECT_EQ(out[1], 0.0);
  // No constraints: the default answer of the wrapped problem.
  EXPECT_FALSE(uncertain.evaluateConstraintsUncertainty(x, out, nullptr));
}

TEST(ValidationProblem, ProgressAsksForAStopAndIgnoresReports) {
  auto problem = std::make_shared<ValidationProblem>(std::make_shared<DescribedProblem>(false));
  std::shared_ptr<UserProgressInterface> progress = problem;
  // Covers no flag, the first flag alone and the second alone; none of them changes the answer.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(progress->watch(i == 1, i == 2));
  progress->reportIntermediateResults(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(progress->watch());
}

}  // namespace
}  // namespace opt
}  // namespace qx
