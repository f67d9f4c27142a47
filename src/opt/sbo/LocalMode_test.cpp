/*
 * Drives the steps of the local mode one at a time on hand-filled states: cycle start, first
 * centre, box factor, filter offers, centre move, budget growth and retraining box. Most tests run
 * tables of cases whose expected numbers follow from the default options. The state carries the
 * result from one step to the next, so the box and filter tables depend on the order of their
 * rows, while the centre cases start from a fresh state and filter each time.
 */
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/sbo/LSBOFilter.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SBOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using P = ProbabilityImprovement;
using testing::budgetOptions;

// A design with coordinates only; value and violation are handed to the filter separately.
DesignArchiveEntry at(double x0, double x1) { return DesignArchiveEntry(Eigen::Vector2d(x0, x1)); }

TEST(LocalMode, CycleStartSwitchesOnWhenDueAndClearsTheCycle) {
  auto options = budgetOptions();
  // Makes the mode due at cycle 3, so the empty timing estimates do not matter: cycle 2 must leave
  // it off and cycle 3 must turn it on.
  options->setValue(std::string(P::kPrefix) + "LSBO_enforced", 3);
  const P pi(options);
  P::LocalModeState s;
  // Leftovers of an earlier cycle, which the start has to clear even while the mode stays off.
  s.reference = Eigen::Vector2d(1, 2);
  s.pushBase = Eigen::Vector2d(3, 4);
  s.pushDone = s.centreInitialized = true;
  s.feasiblePosition = false;
  // Explicit budget 100, FRP threshold 0.8: restoration from 80 evaluations on.
  pi.startLocalCycle(s, true, 2, {}, {}, true, 100, 100, 90, true, 10, 20);
  EXPECT_FALSE(s.active);
  // 90 evaluations are past the threshold of 80, yet restoration is not forced as long as the mode
  // is inactive.
  EXPECT_FALSE(s.frpForced);
  EXPECT_EQ(s.cycleSample, 10);
  EXPECT_EQ(s.reference.size(), 0);
  EXPECT_EQ(s.pushBase.size(), 0);
  EXPECT_FALSE(s.pushDone || s.centreInitialized);
  pi.startLocalCycle(s, true, 3, {}, {}, true, 100, 100, 90, true, 10, 20);
  EXPECT_TRUE(s.active && s.searchCycle);
  EXPECT_TRUE(s.frpForced);
  // The sample goes from 10 towards 20, and half of that way is 15.
  EXPECT_EQ(s.cycleSample, 15);  // half way from 80 to 100 at an infeasible centre
  // Not enabled: never on.
  P::LocalModeState off;
  pi.startLocalCycle(off, false, 5, {}, {}, true, 100, 100, 90, true, 10, 20);
  EXPECT_FALSE(off.active);
}

TEST(LocalMode, CentreIsSetOnceFromTheReference) {
  P::LocalModeState s;
  P::initializeLocalCentre(s, Eigen::Vector2d(1, 2), 0.5, 0.0);
  EXPECT_EQ(s.centre.size(), 0);  // inactive
  s.active = true;
  // Cleared beforehand so that the check below proves that the call sets it.
  s.shifted = false;
  P::initializeLocalCentre(s, Eigen::Vector2d(1, 2), 0.5, 0.25);
  EXPECT_EQ(s.centre, Eigen::Vector2d(1, 2));
  EXPECT_DOUBLE_EQ(s.centreValue, 0.5);
  EXPECT_FALSE(s.feasiblePosition);
  EXPECT_TRUE(s.shifted && s.centreInitialized);
  // A better, feasible reference is offered on purpose: the existing centre must still win.
  P::initializeLocalCentre(s, Eigen::Vector2d(3, 4), 0.1, 0.0);
  EXPECT_EQ(s.centre, Eigen::Vector2d(1, 2));
}

TEST(LocalMode, BoxFactorFollowsThePoliciesWithinItsSizes) {
  // Defaults: initial size 0.1, sizes [0.001, 0.2], factors 1.1 and 0.75; the search box's
  // reduction factor 0.01 is the smallest cycle factor.
  const P pi(budgetOptions());
  // The flags are inputs of one cycle. boxFactor is the size expected in the state afterwards, and
  // cycleFactor is the returned one.
  struct Step {
    bool searchCycle, centreInitialized, feasible, shifted, activity;
    double boxFactor, cycleFactor;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // An infeasible centre grows the box by 1.1 squared a cycle: 0.1, 0.121, 0.14641, 0.1771561,
  // then 0.214 is cut to 0.2. A feasible centre at the box side grows by a single 1.1, to 0.11,
  // and one that did not move shrinks by 0.75.
  const std::vector<Case> cases = {
      {"after a DoE cycle the box is kept", {{false, false, true, true, true, 0.1, -1.0}}},
      {"the cycle that set the centre", {{true, true, false, false, true, 0.1, 0.1}}},
      {"an infeasible centre enlarges up to the maximal size",
       {{true, false, false, true, false, 0.121, 0.121},
        {true, false, false, true, false, 0.14641, 0.14641},
        {true, false, false, true, false, 0.1771561, 0.1771561},
        {true, false, false, true, false, 0.2, 0.2},
        {true, false, false, true, false, 0.2, 0.2}}},
      {"a feasible centre that did not move shrinks",
       {{true, false, true, false, false, 0.075, 0.075}, {true, false, true, false, false, 0.05625, 0.05625}}},
      {"a moved centre at the box side enlarges", {{true, false, true, true, true, 0.11, 0.11}}},
      {"a moved centre inside the box keeps it", {{true, false, true, true, false, 0.1, 0.1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    P::LocalModeState s;
    s.active = true;
    s.boxFactor = 0.1;
    // The flags are set anew for each step, but boxFactor is left alone, since each size builds on
    // the one before.
    for (const auto& step : c.steps) {
      s.searchCycle = step.searchCycle;
      s.centreInitialized = step.centreInitialized;
      s.feasiblePosition = step.feasible;
      s.shifted = step.shifted;
      EXPECT_NEAR(pi.localBoxFactor(s, step.activity, false), step.cycleFactor, 1e-15);
      EXPECT_NEAR(s.boxFactor, step.boxFactor, 1e-15);
    }
  }
  // Shrinking stops at the minimal size; the cycle's factor at the search box's own limit.
  P::LocalModeState s;
  s.active = s.searchCycle = true;
  s.shifted = false;
  // 0.0011 · 0.75 = 0.000825 lies below the minimal size, so 0.001 is stored, while the returned
  // factor stops at 0.01.
  s.boxFactor = 0.0011;
  EXPECT_DOUBLE_EQ(pi.localBoxFactor(s, false, false), 0.01);
  EXPECT_DOUBLE_EQ(s.boxFactor, 0.001);
}

TEST(LocalMode, FilterPicksTheReferenceAndThePushBase) {
  const P pi(budgetOptions());
  // One offer to the filter with the state expected after it. Rows build on each other: the second
  // offer is stored as (1.99, 0.05), its value less 0.01 and its violation halved, and this pair
  // then rejects the third.
  struct Offer {
    double value, violation;
    Eigen::Vector2d x;
    bool accepted;
    Eigen::Vector2d reference;
    bool base;  // a push base, then its design and pair
    Eigen::Vector2d baseX;
    double baseValue, baseViolation;
  };
  const Eigen::Vector2d none(0, 0);
  // Stored pairs carry the margin 0.01 and the factor 0.5.
  const std::vector<Offer> offers = {
      {1.0, 0.5, {0, 0}, true, {0, 0}, false, none, 0, 0},
      {2.0, 0.1, {5, 5}, true, {5, 5}, false, none, 0, 0},          // less violation
      {3.0, 0.2, {1, 1}, false, {5, 5}, false, none, 0, 0},         // dominated by (1.99, 0.05)
      {0.5, 0.05, {4, 4}, true, {4, 4}, true, {5, 5}, 1.99, 0.05},  // displaces both: the nearer
      {0.6, 0.0, {3, 3}, true, {3, 3}, false, none, 0, 0},          // feasible, displaces nothing
      {0.4, 0.0, {2, 2}, true, {2, 2}, true, {3, 3}, 0.59, 0.0},    // feasible and smaller
      {0.5, 0.0, {1, 1}, false, {2, 2}, false, none, 0, 0},
  };
  P::LocalModeState s;
  s.active = true;
  P::LSBO_Filter filter(2, 0.01, 0.5);
  // A second state and filter get the same offers with the mode off, to show that the filter's
  // answers do not depend on it.
  P::LocalModeState inactive;
  P::LSBO_Filter same(2, 0.01, 0.5);
  for (size_t i = 0; i < offers.size(); ++i) {
    const Offer& o = offers[i];
    SCOPED_TRACE(i);
    const DesignArchiveEntry entry = at(o.x[0], o.x[1]);
    EXPECT_EQ(pi.offerToLocalFilter(s, filter, o.value, o.violation, entry), o.accepted);
    ASSERT_EQ(s.reference.size(), 2);
    EXPECT_EQ(s.reference, o.reference);
    // A rejected offer leaves the previous push base in place, so the base is compared only after
    // an acceptance.
    if (o.accepted) {
      ASSERT_EQ(s.pushBase.size(), o.base ? 2 : 0);
      if (o.base) {
        EXPECT_EQ(s.pushBase, o.baseX);
        EXPECT_DOUBLE_EQ(s.pushBaseValue, o.baseValue);
        EXPECT_DOUBLE_EQ(s.pushBaseViolation, o.baseViolation);
      }
    }
    // Without the active mode the filter decides alone.
    EXPECT_EQ(pi.offerToLocalFilter(inactive, same, o.value, o.violation, entry), o.accepted);
    EXPECT_EQ(inactive.reference.size(), 0);
    EXPECT_EQ(inactive.pushBase.size(), 0);
  }
}

TEST(LocalMode, CentreMovesToTheReferenceAndConvergesFeasibleAtTheEstimate) {
  // Inputs first, then the expected outcome. The estimate is 50 evaluations in all cases, which
  // makes 49 and 50 the two sides of the convergence limit.
  struct Case {
    const char* name;
    bool reference;
    double violation;
    bool frpForced;
    int evaluations;
    bool converged, shifted, feasible;
    Eigen::Vector2d centre;
    double psiMaximal;
  };
  // The limit a new filter starts with; it must survive unless restoration lowers it.
  const double open = 3.4028234663852886e38;
  // With restoration forced, a violation of 0.2 sets the limit to 0.95 · 0.2 = 0.19. At a feasible
  // centre the product is 0 and the filter stops at its small positive floor. That case uses 40
  // evaluations, because convergence at 50 would skip the lowering.
  const std::vector<Case> cases = {
      {"no reference: not shifted", false, 0, false, 60, false, false, true, {1, 1}, open},
      {"infeasible reference", true, 0.2, false, 60, false, true, false, {2, 3}, open},
      {"feasible before the estimate", true, 0.0, false, 49, false, true, true, {2, 3}, open},
      {"feasible at the estimate", true, 0.0, false, 50, true, true, true, {2, 3}, open},
      {"restoration lowers the psi limit", true, 0.2, true, 60, false, true, false, {2, 3}, 0.95 * 0.2},
      {"restoration at a feasible centre: the floor",
       true,
       0.0,
       true,
       40,
       false,
       true,
       true,
       {2, 3},
       1.1920928955078125e-7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const P pi(budgetOptions());
    P::LSBO_Filter filter(2, 0.01, 0.5);
    P::LocalModeState s;
    s.active = true;
    // An old feasible centre, which has to stay in place when the cycle has no reference.
    s.centre = Eigen::Vector2d(1, 1);
    s.centreViolation = 0;
    s.frpForced = c.frpForced;
    if (c.reference) {
      s.reference = Eigen::Vector2d(2, 3);
      s.referenceValue = 0.5;
      s.referenceViolation = c.violation;
    }
    EXPECT_EQ(pi.moveLocalCentre(s, filter, c.evaluations, 50), c.converged);
    EXPECT_EQ(s.shifted, c.shifted);
    EXPECT_EQ(s.feasiblePosition, c.feasible);
    EXPECT_EQ(s.centre, c.centre);
    EXPECT_DOUBLE_EQ(filter.psiMaximal(), c.psiMaximal);
    // The message must appear exactly once on convergence and not at all otherwise.
    EXPECT_EQ(log.containing("LSBO converged: feasible box center, evaluations 50 (estimated 50)").size(),
              c.converged ? 1u : 0u);
  }
}

TEST(LocalMode, BudgetGrowsInLocalStepsUpToTheElasticCap) {
  // A logVolume of -1 stands for a space without a finite size, so only the last case is limited
  // by it: the budget grows from 20 to 30 and is then cut to 24.
  struct Case {
    const char* name;
    int budget, evaluations;
    bool explicitBudget;
    int step, cap;
    double logVolume;
    int grown;
  };
  // A budget of 20 with the elasticity factor 5: the cap min(4000, rint(20 · 5)) = 100.
  const std::vector<Case> cases = {
      {"not yet spent", 20, 19, false, 10, 100, -1, 20},
      {"one step", 20, 20, false, 10, 100, -1, 30},
      {"steps until above the evaluations", 20, 45, false, 10, 100, -1, 50},
      {"the cap", 20, 99, false, 10, 100, -1, 100},
      {"at the cap nothing grows", 100, 100, false, 10, 100, -1, 100},
      {"explicit budgets never grow", 20, 20, true, 10, 100, -1, 20},
      {"no local step", 20, 20, false, 0, 100, -1, 20},
      {"at most 4000", 4000, 4000, false, 500, 6000, -1, 4000},
      {"at most the finite design space", 20, 20, false, 10, 100, std::log(24.0), 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The step for DoE cycles is left to its default, so the growth seen here comes from local
    // steps alone.
    EXPECT_EQ(P::grownBudget(c.budget, c.evaluations, c.explicitBudget, c.step, c.cap, c.logVolume), c.grown);
  }
}

TEST(LocalMode, RetrainBoxScalesTheBoxAboutItsCentre) {
  const P pi(budgetOptions());  // "LSBO_retrain_scale" 1.5: three times the box
  Eigen::VectorXd lower, upper;
  pi.retrainBox(Eigen::Vector2d(0, 1), Eigen::Vector2d(2, 2), lower, upper);
  // With d = 1.5 the new lower bound is 2·lower - upper, giving (0 - 2, 2 - 2), and the upper one
  // is 2·upper - lower, giving (4 - 0, 4 - 1). The widths grow from (2, 1) to (6, 3).
  EXPECT_EQ(lower, Eigen::Vector2d(-2, 0));
  EXPECT_EQ(upper, Eigen::Vector2d(4, 3));
}

}  // namespace
}  // namespace qx::opt
