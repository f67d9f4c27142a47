// Tests of the recovery of refused evaluations at non-integral or off-level designs.

#include "opt/problem/UserCachedWatcher.h"

#include "opt/common/LoggerManager.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::CapturedLog;
using testing::CountingSampleIterator;

// Variable 0 is an integer in [lower, upper], variable 1 stepped with levels {0, 1, 3}.
// Objective 0 is linear, 2 x0 + 5 x1 + 1; objective 1 generic. Designs off the integers or
// the levels are refused as the generic cache refuses them.
class Refusing : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  void defineVariablesTypes(int32_t* t) override {
    t[0] = INTEGER;
    t[1] = STEPPED;
  }
  void defineBounds(double* l, double* u) override {
    l[0] = lower, u[0] = upper;
    l[1] = 0, u[1] = 3;
  }
  int32_t steppedLevelsCount(int32_t) override { return 3; }
  void defineSteppedLevels(int32_t, double* l) override { l[0] = 0, l[1] = 1, l[2] = 3; }
  int32_t objectivesCount() override { return 2; }
  void defineObjectivesLinearity(int32_t* l) override {
    l[0] = ExternalUserProblemEnums::LINEAR;
    l[1] = ExternalUserProblemEnums::GENERIC;
  }
  void check(const double* x) const {
    if (x[0] != std::floor(x[0])) throw IntegerValueException("Integer valuedness violated");
    if (x[1] != 0 && x[1] != 1 && x[1] != 3) throw SteppedLevelsViolationException("Stepped levels violated");
  }
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) override {
    check(x);
    points.emplace_back(x, x + 2);
    if (!mask || mask[0]) out[0] = 2 * x[0] + 5 * x[1] + 1;
    if (!mask || mask[1]) out[1] = std::sin(x[0]);
  }
  bool evaluateObjectivesUncertainty(const double* x, double*, const int32_t*) override {
    if (x) check(x);
    return false;
  }
  double lower = 0, upper = 10;
  std::vector<std::vector<double>> points;
};

std::shared_ptr<UserCachedWatcher> watcher(const std::shared_ptr<Refusing>& problem) {
  return std::make_shared<UserCachedWatcher>(problem, LoggerManager::getLogger(LoggingFacilityEnum::QxOptimizer),
                                             nullptr);
}

TEST(UserCachedWatcher, RoundsDiscreteCoordinatesAndStepsInsideTheBox) {
  auto problem = std::make_shared<Refusing>();
  problem->lower = 0.5;
  problem->upper = 10.5;
  auto w = watcher(problem);
  struct Row {
    double x0, x1;
    double p0, p1;
    double integerStep, steppedStep;
  };
  const Row rows[] = {
      {2.5, 0.5, 2, 0, 1, 1}, {0.7, 2, 1, 1, 1, 2},  // raised to the first integer above the bound
  };
  for (const Row& r : rows) {
    const double x[] = {r.x0, r.x1};
    const auto rounded = w->roundedDesign(x);
    EXPECT_EQ(rounded.first, (std::vector<double>{r.p0, r.p1}));
    EXPECT_EQ(rounded.second, (std::vector<double>{r.steppedStep, r.integerStep}));
  }
  // On the upper integer and the top level: both steps go down.
  const double top[] = {10.3, 3};
  const auto rounded = w->roundedDesign(top);
  EXPECT_EQ(rounded.first, (std::vector<double>{10, 3}));
  EXPECT_EQ(rounded.second, (std::vector<double>{-2, -1}));
}

TEST(UserCachedWatcher, RecoversLinearResponsesAndPassesTheRest) {
  auto problem = std::make_shared<Refusing>();
  CapturedLog log;
  auto w = watcher(problem);
  const int32_t linearOnly[] = {1, 0};
  double f[2];
  const double x[] = {2.5, 2};
  w->evaluateObjectives(x, f, linearOnly, nullptr);
  EXPECT_DOUBLE_EQ(f[0], 2 * 2.5 + 5 * 2 + 1);
  EXPECT_EQ(log.count("Caught 'Integer valuedness violated' exception, trying to recover"), 1u);
  EXPECT_EQ(log.count("Recovered!"), 1u);
  // A design on the top level and the upper integer is recovered from below.
  const double high[] = {9.5, 3};
  w->evaluateObjectives(high, f, linearOnly, nullptr);
  EXPECT_DOUBLE_EQ(f[0], 2 * 9.5 + 5 * 3 + 1);
  const double edge[] = {10, 2.5};
  w->evaluateObjectives(edge, f, linearOnly, nullptr);
  EXPECT_DOUBLE_EQ(f[0], 2 * 10 + 5 * 2.5 + 1);
  for (const auto& p : problem->points) EXPECT_LE(p[0], 10.0);

  EXPECT_THROW(w->evaluateObjectives(x, f, nullptr, nullptr), IntegerValueException);
  EXPECT_EQ(log.count("Unable to handle 'Integer valuedness violated' exception"), 1u);

  // Repetitions: one recovery per block, the sample advanced after each.
  auto sample = std::make_shared<CountingSampleIterator>();
  const int32_t offsets[] = {0, 2, 4};
  std::vector<double> out(6, 0.0);
  w->evaluateObjectivesRepeated(x, out.data(), offsets, sample, 3, linearOnly);
  EXPECT_EQ(sample->position, 3);
  EXPECT_DOUBLE_EQ(out[4], 16.0);

  double u[2] = {7, 7};
  EXPECT_TRUE(w->evaluateObjectivesUncertainty(x, u, linearOnly));
  EXPECT_EQ(u[0], 0.0);
  EXPECT_EQ(u[1], 7.0);
  EXPECT_FALSE(w->evaluateObjectivesUncertainty(x, nullptr, linearOnly));
  EXPECT_EQ(w->objectivesCount(), 2);
}

}  // namespace
}  // namespace opt
}  // namespace qx
