/*
 * Tests the cheap view against a small mixed problem, then the factory that makes the criteria.
 * The view is built three ways: with a fixed point, with an empty one, and with a criterion, each
 * over a constraint count that changes whether an objective exists. The output buffers are mostly
 * preset to values the view should replace, so a skipped write shows up.
 */
#include "opt/doe/CheapUserProblem.h"

#include "opt/common/OptException.h"
#include "opt/doe/DoECatalog.h"
#include "opt/doe/DoETestSupport.h"
#include "opt/problem/SteppedSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::opt {
namespace {

using testing::vec;

// Four variables: 0 continuous, 1 integer, 2 continuous, 3 stepped over {0, 0.5, 2}; k
// constraints.
class Mixed : public UserProblemInterface {
 public:
  explicit Mixed(int k) : k_(k) {}
  int32_t variablesCount() override { return 4; }
  void defineVariablesTypes(int32_t* t) override {
    // The nonzero types of variables 1 and 3 are what the view has to replace with 0.
    t[0] = 0, t[1] = 1, t[2] = 0, t[3] = 2;
  }
  void defineBounds(double* l, double* u) override {
    for (int i = 0; i < 4; ++i) l[i] = -1, u[i] = 3;
  }
  int32_t steppedLevelsCount(int32_t) override { return 3; }
  void defineSteppedLevels(int32_t, double* levels) override {
    levels[0] = 0, levels[1] = 0.5, levels[2] = 2;
  }
  int32_t objectivesCount() override { return 2; }
  int32_t constraintsCount() override { return k_; }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override {
    // Neither the constant 0 nor the negated criterion should equal 99, so a forwarded call to
    // this method would be noticed.
    out[0] = out[1] = 99;
  }

 private:
  int k_;
};

// The view pins the integer and stepped variables at the fixed point, declares every variable
// continuous and every response cheap, and has one objective (0, or the negated criterion)
// unless the problem has constraints and no criterion is given.
TEST(CheapUserProblemInterface, PinsTheDiscreteVariablesAndAnswersCheaply) {
  auto problem = std::make_shared<Mixed>(1);
  auto stepped = std::make_shared<SteppedSupport>(*problem, false);
  const Eigen::VectorXd fixed = vec({0.1, 2.0, 0.3, 0.5});
  const std::vector<int> integers = {1};
  CheapUserProblemInterface pinned(problem, nullptr, &fixed, stepped, &integers);
  double lower[4], upper[4];
  pinned.defineBounds(lower, upper);
  // Variables 1 and 3 collapse to 2.0 and 0.5, while 0 and 2 keep the box from -1 to 3: their
  // fixed values 0.1 and 0.3 do not touch the bounds.
  EXPECT_EQ(std::vector<double>(lower, lower + 4), (std::vector<double>{-1, 2.0, -1, 0.5}));
  EXPECT_EQ(std::vector<double>(upper, upper + 4), (std::vector<double>{3, 2.0, 3, 0.5}));
  int32_t types[4] = {9, 9, 9, 9};
  pinned.defineVariablesTypes(types);
  EXPECT_EQ(std::vector<int32_t>(types, types + 4), (std::vector<int32_t>{0, 0, 0, 0}));
  double guess[4] = {};
  EXPECT_TRUE(pinned.defineInitialGuess(guess));
  // The guess is the whole fixed point, so the stepped entry agrees with its pinned bound.
  EXPECT_EQ(guess[3], 0.5);
  // Null buffers are fine here because the override returns 0 without touching them.
  EXPECT_EQ(pinned.defineInitialGuesses(nullptr, nullptr, nullptr), 0u);
  // One constraint and no criterion leave a pure feasibility problem.
  EXPECT_EQ(pinned.objectivesCount(), 0);
  int32_t cost = 7;
  pinned.defineConstraintsCosts(&cost);
  EXPECT_EQ(cost, 0);

  const Eigen::VectorXd empty;
  // The point is not null but has size 0, which counts as no fixed point. The integer list is
  // still passed, to show that it pins nothing on its own: variable 1 keeps its lower bound of -1.
  CheapUserProblemInterface free(std::make_shared<Mixed>(0), nullptr, &empty, nullptr, &integers);
  free.defineBounds(lower, upper);
  EXPECT_EQ(lower[1], -1);
  EXPECT_FALSE(free.defineInitialGuess(guess));
  // With no constraints an objective is reported even without a criterion, and its value is the
  // constant 0.
  ASSERT_EQ(free.objectivesCount(), 1);
  double f = 5;
  free.evaluateObjectives(fixed.data(), &f, nullptr, nullptr);
  EXPECT_EQ(f, 0.0);

  const auto data = testing::archiveOf(4, {{{0, 0, 0, 0}, {}}});
  auto criterion = std::make_shared<RegularDoECriterion>(testing::doeOptions(), data, -1.0, vec({-1, -1, -1, -1}),
                                                         vec({3, 3, 3, 3}), integers, vec({-1}), vec({1}), 1e-5,
                                                         nullptr);
  // This is the same one-constraint problem that had no objective above; the criterion alone
  // brings the count to 1.
  CheapUserProblemInterface scored(problem, criterion, nullptr, nullptr, nullptr);
  ASSERT_EQ(scored.objectivesCount(), 1);
  scored.evaluateObjectives(fixed.data(), &f, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(f, -criterion->evaluate(fixed, 0, 0, 0));
}

// The catalogue's criteria: each type over the manager's arguments (a data archive of the
// bounds' dimension is made when none is given); without a design space the adaptive
// criterion's simple model cannot be made.
TEST(MakeDoECriterion, EachTypeAndTheModelThatCannotBeMade) {
  const auto options = testing::doeOptions();
  DoECriterionArguments arguments;
  arguments.lower = {0, 0};
  arguments.upper = {1, 2};
  arguments.level = 3;
  const auto adaptive = makeDoECriterion(GENERIC_ADAPTIVE_DOE, options, arguments);
  // The cast yields null for a criterion of another type, so a non-null result proves which class
  // was made.
  EXPECT_NE(std::dynamic_pointer_cast<AdaptiveDoECriterion>(adaptive), nullptr);
  const auto contour = std::dynamic_pointer_cast<ContourDoECriterion>(
      makeDoECriterion(CONTOUR_ESTIMATION_DOE, options, arguments));
  ASSERT_NE(contour, nullptr);
  EXPECT_EQ(contour->level(), 3.0);
  // No archive was passed in, so the dimension 2 comes from the two entries of each bound.
  EXPECT_EQ(contour->dataArchive()->dimension(), 2);
  const auto regular = std::dynamic_pointer_cast<RegularDoECriterion>(makeDoECriterion(REGULAR_DOE, options, arguments));
  ASSERT_NE(regular, nullptr);
  // The scales match the widths of the box: 1 - 0 = 1 and 2 - 0 = 2.
  EXPECT_EQ(regular->scales(), vec({1, 2}));
  try {
    // Default arguments carry no bounds, unlike the adaptive call above that succeeds. FAIL is
    // reached only if nothing is thrown, and the message is compared so that another Exception
    // does not pass.
    makeDoECriterion(GENERIC_ADAPTIVE_DOE, options, DoECriterionArguments());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot create simple model");
  }
}

}  // namespace
}  // namespace qx::opt
