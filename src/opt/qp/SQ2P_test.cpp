/*
 * Checks the solver's option defaults and ranges, its declared capabilities and the decisions of
 * its quasi-Newton validator. The option tests need only an options list built from a registry
 * that SQ2P fills. The validator test drives one solver and one fake sub-problem through a
 * sequence of attempts: it places a point, passes a status in, then compares the verdict, the
 * changed status and the point left in the adapter. Attempts within a sequence share the solver's
 * stack, so their order decides the result.
 */
#include "opt/qp/SQ2P.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

const std::string kPrefix = "/Algorithms/SQ2P/";

// The registry is built once and shared, while each call returns a new list, so a value set by one
// test or case does not reach another.
std::shared_ptr<OptionsList> sq2pOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) { SQ2P::registerOptions(r); });
  return std::make_shared<OptionsList>(registry);
}

TEST(SQ2POptions, DefaultsRangesAndTheTwoViolationBounds) {
  auto options = sq2pOptions();
  EXPECT_EQ(options->getInt(kPrefix + "max_relaxed_steps"), 20);
  EXPECT_EQ(options->getInt(kPrefix + "Linesearch/use_second_order_correction"), 4);
  EXPECT_TRUE(options->getBool(kPrefix + "Linesearch/use_multiple_SOC_trials"));
  EXPECT_TRUE(options->getBool(kPrefix + "Filter/check_function_in_terminator"));
  EXPECT_FALSE(options->getBool(kPrefix + "validate_QN"));
  EXPECT_EQ(options->getDouble(kPrefix + "Linesearch/s_f"), 2.3);
  EXPECT_EQ(options->getDouble(kPrefix + "hessian_damping_factor"), 0.05);
  struct Case {
    const char* name;
    double value;
    bool accepted;
  };
  // The values sit on the ends of the ranges to show which ends belong to them: gamma_theta takes
  // 0 but not 1, while gamma_alpha takes 1 but not 0.
  const Case cases[] = {
      {"Linesearch/gamma_theta", 0.0, true},
      {"Linesearch/gamma_theta", 1.0, false},
      {"Linesearch/gamma_alpha", 0.0, false},
      {"Linesearch/gamma_alpha", 1.0, true},
      {"Linesearch/s_theta", 1.0, false},
      {"Linesearch/s_f", 1.0, true},
      {"Linesearch/armijo_coefficient", 0.0, false},
      {"Linesearch/kappa_soc", 1.0, true},
      {"hessian_damping_factor", 1.0, false},
      {"precision_factor", 0.0, false},
      {"Linesearch/alpha_reduce_factor", 0.0, true},
  };
  for (const Case& c : cases) {
    // A new list for each case keeps an accepted value from influencing the next one.
    auto o = sq2pOptions();
    if (c.accepted) {
      EXPECT_NO_THROW(o->setValue<double>(kPrefix + c.name, c.value)) << c.name << " " << c.value;
    } else {
      EXPECT_THROW(o->setValue<double>(kPrefix + c.name, c.value), InvalidOption) << c.name << " " << c.value;
    }
  }
  // The upper end is inclusive: 10000 is taken and 10001 is refused.
  EXPECT_NO_THROW(options->setValue<int>(kPrefix + "max_relaxed_steps", 10000));
  EXPECT_THROW(options->setValue<int>(kPrefix + "max_relaxed_steps", 10001), InvalidOption);
  // The step bound and the filter's initial violation bound are separate options.
  EXPECT_EQ(options->getDouble(kPrefix + "theta_max"), 10000.0);
  EXPECT_EQ(options->getDouble(kPrefix + "Filter/theta_max"), 10000.0);
  // Both options start at 10000, so only changing one of them can show that the other does not
  // follow.
  options->setValue<double>(kPrefix + "Filter/theta_max", 0.1);
  EXPECT_EQ(options->getDouble(kPrefix + "theta_max"), 10000.0);
  EXPECT_EQ(options->getDouble(kPrefix + "Filter/theta_max"), 0.1);
}

TEST(SQ2P, Capabilities) {
  SQ2P solver(sq2pOptions());
  EXPECT_EQ(solver.name(), "SQ2P");
  EXPECT_EQ(solver.minimalConstraintsNumber(), 1);
  EXPECT_EQ(solver.maximalConstraintsNumber(), 1000);
  EXPECT_EQ(solver.minimalDimensionality(), 1);
  EXPECT_EQ(solver.maximalDimensionality(), 1000);
  EXPECT_EQ(solver.supportedVariablesType().value(), CONTINUOUS);
  EXPECT_EQ(solver.maximalObjectivesNumber(), 1);
  EXPECT_FALSE(solver.objectivesFramedGradientsPermittance());
  EXPECT_FALSE(solver.isGlobalSolver());
  // The null arguments suffice because the call is expected to throw its message instead of
  // solving anything.
  SolveResult result{SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.solveCSP(result, nullptr, nullptr, nullptr, nullptr); }),
            "Solver does NOT support CSP");
}

// A sub-problem of two variables with c = x0 + x1 ≤ 1 and f = x0 − x1.
std::shared_ptr<testing::FakeNLPAdapter> subProblem() {
  // Both variables range from −5 to 5, and the objective falls as x0 decreases and x1 grows, so
  // (−1, 1) with −2 beats (1, 0) with 1.
  auto a = std::make_shared<testing::FakeNLPAdapter>(Eigen::VectorXd::Constant(2, -5), Eigen::VectorXd::Constant(2, 5),
                                                     [](const Eigen::VectorXd& x) { return x[0] - x[1]; });
  // The lower bound of −10 equals the smallest sum the box allows, so only the upper bound of 1
  // can make a point infeasible: (3, 3) sums to 6 and fails.
  a->setConstraints(Eigen::VectorXd::Constant(1, -10), Eigen::VectorXd::Constant(1, 1), Eigen::VectorXd::Zero(1),
                    [](const Eigen::VectorXd& x) { return Eigen::VectorXd::Constant(1, x[0] + x[1]); });
  return a;
}

Eigen::VectorXd at(double a, double b) { return (Eigen::VectorXd(2) << a, b).finished(); }

// Each attempt lists what goes into validate and what must come out, including the point, because
// a verdict can be right while the adapter was left in the wrong place.
TEST(SQ2PValidator, AcceptsOrDeclinesStackedOutcomes) {
  struct Attempt {
    Eigen::VectorXd x;       // where the attempt left the sub-problem
    OptimizerStatusEnum in;  // its status
    bool last;
    bool accepted;
    OptimizerStatusEnum out;
    Eigen::VectorXd after;  // the sub-problem's point after the validation
  };
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
  };
  const Eigen::VectorXd zero = at(0, 0);
  // In the second case (3, 3) has objective 0, lower than the 1 of (1, 0), but its sum of 6 breaks
  // the constraint, so the success keeps its own point. In the seventh, (1, 1) sums to 2 and is
  // infeasible, so the earlier (−1, 2) with objective −3 and sum 1 is restored and the status
  // becomes SUCCESS.
  const Case cases[] = {
      {"an early success beaten by an earlier feasible outcome",
       {{at(-1, 1), NO_CHANGE, false, false, NO_CHANGE, zero}, {at(1, 0), SUCCESS, false, true, SUCCESS, at(-1, 1)}}},
      {"an early success without a better outcome before stays",
       {{at(3, 3), NO_CHANGE, false, false, NO_CHANGE, zero}, {at(1, 0), SUCCESS, false, true, SUCCESS, at(1, 0)}}},
      {"a single non-final NO_CHANGE is declined and zeroed",
       {{at(0.5, 0.2), NO_CHANGE, false, false, NO_CHANGE, zero}}},
      {"a non-final IMPROVED that finds nothing better keeps its point",
       {{at(3, 3), IMPROVED, false, false, IMPROVED, at(3, 3)}}},
      {"a last attempt without a feasible outcome is infeasible",
       {{at(3, 3), NO_CHANGE, false, false, NO_CHANGE, zero},
        {at(4, 3), MAXIMAL_ITERATIONS_REACHED, true, true, INFEASIBLE_PROBLEM, at(4, 3)}}},
      {"a last attempt whose best feasible outcome is zero is infeasible",
       {{at(0, 0), IMPROVED, true, true, INFEASIBLE_PROBLEM, zero}}},
      {"a suspicious second outcome becomes the better first one",
       {{at(-1, 2), IMPROVED, false, false, IMPROVED, at(-1, 2)},
        {at(1, 1), NO_CHANGE, false, true, SUCCESS, at(-1, 2)}}},
      {"an infeasible status with a feasible outcome before becomes success",
       {{at(0, 1), IMPROVED, false, false, IMPROVED, at(0, 1)},
        {at(3, 3), INFEASIBLE_PROBLEM, false, true, SUCCESS, at(0, 1)}}},
      {"a user stop is accepted as it is", {{at(3, 3), USER_TERMINATED, false, true, USER_TERMINATED, at(3, 3)}}},
  };
  for (const Case& c : cases) {
    // A new solver for each case starts with an empty stack; entries left from another case would
    // compete as earlier outcomes.
    SQ2P solver(sq2pOptions());
    solver.prepareValidator(true, nullptr);
    auto adapter = subProblem();
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      const Attempt& a = c.attempts[i];
      // The point is placed anew for each attempt because the previous validation may have moved
      // the adapter to zero or to a stacked point.
      adapter->placePoint(a.x);
      EnumWrapper<OptimizerStatusEnum> status = a.in;
      EXPECT_EQ(solver.validate(status, ConvergenceStatusEnum::NEED_TO_CONTINUE, adapter, a.last), a.accepted)
          << c.name << " #" << i;
      EXPECT_EQ(status.value(), a.out) << c.name << " #" << i;
      // Exact equality is intended: the expected points are stacked copies or zeros, not computed
      // values.
      EXPECT_EQ(*adapter->currentPoint(), a.after) << c.name << " #" << i;
    }
    // Declined and accepted attempts alike must have been stacked, once each.
    EXPECT_EQ(solver.validatorStack().size(), c.attempts.size()) << c.name;
  }
  // Without validate_QN every attempt is accepted unchanged and nothing is kept.
  SQ2P plain(sq2pOptions());
  plain.prepareValidator(false, nullptr);
  auto adapter = subProblem();
  // This point violates the constraint and comes with NO_CHANGE, an outcome that would be declined
  // if validation were on.
  adapter->placePoint(at(3, 3));
  EnumWrapper<OptimizerStatusEnum> status = NO_CHANGE;
  EXPECT_TRUE(plain.validate(status, ConvergenceStatusEnum::NEED_TO_CONTINUE, adapter, false));
  EXPECT_EQ(status.value(), NO_CHANGE);
  EXPECT_TRUE(plain.validatorStack().empty());
}

}  // namespace
}  // namespace qx::opt
