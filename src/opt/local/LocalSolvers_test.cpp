#include "opt/local/LocalTestSupport.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::FunctionAdapter;
using testing::localConvergence;
using testing::localSolverOptions;
using testing::vec;
constexpr double F = kOptimizerInfinity;

struct Problem {
  std::string name;
  Eigen::VectorXd lower, upper, start;
  FunctionAdapter::Objective f;
  FunctionAdapter::Gradient g;
  double optimum;
};

// Closed-form problems over boxes, some with bounds active at the optimum.
std::vector<Problem> problems() {
  std::vector<Problem> p;
  p.push_back({"Rosenbrock", vec({-2, -2}), vec({2, 2}), vec({-1.2, 1}),
               [](const Eigen::VectorXd& x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); },
               [](const Eigen::VectorXd& x) {
                 return vec({-400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]), 200 * (x[1] - x[0] * x[0])});
               },
               0.0});
  // A convex quadratic with cross terms, minimum 3 at (1, −2, 0.5), no bounds.
  p.push_back({"Quadratic", vec({-F, -F, -F}), vec({F, F, F}), vec({0, 0, 0}),
               [](const Eigen::VectorXd& x) {
                 const double a = x[0] - 1, b = x[1] + 2, c = x[2] - 0.5;
                 return a * a + 10 * b * b + 3 * a * b + 2 * c * c + b * c + 3;
               },
               [](const Eigen::VectorXd& x) {
                 const double a = x[0] - 1, b = x[1] + 2, c = x[2] - 0.5;
                 return vec({2 * a + 3 * b, 20 * b + 3 * a + c, 4 * c + b});
               },
               3.0});
  // Both bounds active at (1, 0).
  p.push_back({"HS4", vec({1, 0}), vec({F, F}), vec({1.125, 0.125}),
               [](const Eigen::VectorXd& x) { return std::pow(x[0] + 1, 3) / 3 + x[1]; },
               [](const Eigen::VectorXd& x) {
                 return vec({std::pow(x[0] + 1, 2), 1});
               },
               8.0 / 3.0});
  p.push_back({"HS5", vec({-1.5, -3}), vec({4, 3}), vec({0, 0}),
               [](const Eigen::VectorXd& x) {
                 return std::sin(x[0] + x[1]) + std::pow(x[0] - x[1], 2) - 1.5 * x[0] + 2.5 * x[1] + 1;
               },
               [](const Eigen::VectorXd& x) {
                 const double c = std::cos(x[0] + x[1]), d = 2 * (x[0] - x[1]);
                 return vec({c + d - 1.5, c - d + 2.5});
               },
               -std::sqrt(3.0) / 2 - M_PI / 3});
  return p;
}

std::shared_ptr<OptimizerInterface> makeSolver(const std::string& name, std::shared_ptr<OptionsList> options) {
  if (name == "Powell") return std::make_shared<Powell>(options);
  if (name == "NonlinearSimplex") return std::make_shared<NonlinearSimplex>(options);
  if (name == "NonlinearCG") return std::make_shared<NonlinearCG>(options);
  return std::make_shared<IntSA>(options);
}

TEST(LocalSolvers, CapabilityAnswers) {
  const auto options = localSolverOptions();
  struct Row {
    std::string name;
    int maximalDimension;
    DesignVariableTypeEnum type;
    GradientRequirementsEnum gradients;
    bool preferred;
    bool globalPhase;
  };
  for (const Row& row : {Row{"Powell", 10000, CONTINUOUS, GradientRequirementsEnum::OPTIONAL, false, false},
                         Row{"NonlinearSimplex", 10000, CONTINUOUS, GradientRequirementsEnum::NOT_USED, false, false},
                         Row{"NonlinearCG", 100000, CONTINUOUS, GradientRequirementsEnum::REQUIRED, true, false},
                         Row{"IntSA", 100000, INTEGER, GradientRequirementsEnum::NOT_USED, false, true}}) {
    SCOPED_TRACE(row.name);
    const auto s = makeSolver(row.name, options);
    EXPECT_EQ(s->name(), row.name);
    EXPECT_EQ(s->minimalDimensionality(), 1);
    EXPECT_EQ(s->maximalDimensionality(), row.maximalDimension);
    EXPECT_EQ(s->supportedVariablesType(), row.type);
    EXPECT_TRUE(s->acceptsContinuousProblems());
    EXPECT_TRUE(s->acceptsIntegerProblems());
    EXPECT_FALSE(s->isGlobalSolver());
    EXPECT_EQ(s->minimalObjectivesNumber(), 1);
    EXPECT_EQ(s->maximalObjectivesNumber(), 1);
    EXPECT_EQ(s->minimalObjectivesLinearity(), ExternalUserProblemEnums::LINEAR);
    EXPECT_EQ(s->maximalObjectivesLinearity(), ExternalUserProblemEnums::GENERIC);
    EXPECT_EQ(s->objectivesGradientsRequirements(), row.gradients);
    EXPECT_EQ(s->objectivesGradientsPreference(), row.preferred);
    EXPECT_TRUE(s->objectivesFramedGradientsPermittance());
    EXPECT_FALSE(s->isGlobalMOPSolver());
    EXPECT_EQ(s->minimalConstraintsNumber(), 0);
    EXPECT_EQ(s->maximalConstraintsNumber(), 0);
    EXPECT_EQ(testing::whatOf<Exception>([&] { s->minimalConstraintsLinearity(); }), "Should not ask");
    EXPECT_EQ(testing::whatOf<Exception>([&] { s->maximalConstraintsLinearity(); }), "Should not ask");
    EXPECT_EQ(testing::whatOf<Exception>([&] { s->constraintsGradientsRequirements(); }), "Should not ask");
    EXPECT_EQ(testing::whatOf<Exception>([&] { s->constraintsGradientsPreference(); }), "Should not ask");
    EXPECT_EQ(testing::whatOf<Exception>([&] { s->constraintsFramedGradientsPermittance(); }), "Should not ask");
    EXPECT_FALSE(s->supportsStrictFeasibility());
    EXPECT_EQ(s->isGlobalPhaseSolver(), row.globalPhase);
    EXPECT_TRUE(s->performsLocalSearch());
    EXPECT_FALSE(s->supportsBudgetMode());
    SolveResult r;
    EXPECT_EQ(testing::whatOf<Exception>([&] { s->solveCSP(r, nullptr, nullptr, nullptr, nullptr); }),
              "Solver does NOT support CSP");
  }
}

TEST(LocalSolvers, IterationBudgetSaturates) {
  EXPECT_EQ(solverframe::iterationBudget(*localConvergence(1e-8, 1e-8, 1e-8, 2147483647, true), 1), 2147483647);
  EXPECT_EQ(solverframe::iterationBudget(*localConvergence(1e-8, 1e-8, 1e-8, 2147483647, true), 3), 2147483647);
  EXPECT_EQ(solverframe::iterationBudget(*localConvergence(1e-8, 1e-8, 1e-8, 1000, false), 3), 300 * 3);
}

TEST(LocalSolvers, ReachTheKnownOptimumOfBoxProblems) {
  for (const std::string solver : {"Powell", "NonlinearSimplex", "NonlinearCG"}) {
    for (const Problem& p : problems()) {
      for (const bool withGradient : {false, true}) {
        if (solver == "NonlinearCG" && !withGradient) continue;
        SCOPED_TRACE(solver + " on " + p.name + (withGradient ? " with gradient" : ""));
        auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, p.start, p.f,
                                                         withGradient ? p.g : FunctionAdapter::Gradient());
        const auto s = makeSolver(solver, localSolverOptions());
        SolveResult r;
        const SolveResult returned = s->solve(r, adapter, localConvergence(), nullptr);
        EXPECT_EQ(returned, r);
        EXPECT_TRUE(r.first == SUCCESS || r.first == IMPROVED || r.first == NO_CHANGE) << r.first.toString();
        EXPECT_NEAR(adapter->currentObjectiveValue(), p.optimum, 1e-6 * std::max(1.0, std::fabs(p.optimum)));
        EXPECT_TRUE(((adapter->currentPoint()->array() >= p.lower.array()) &&
                     (adapter->currentPoint()->array() <= p.upper.array()))
                        .all());
      }
    }
  }
}

TEST(LocalSolvers, StationaryStartEndsAtOnce) {
  const Problem p = problems()[1];
  for (const std::string solver : {"Powell", "NonlinearSimplex", "NonlinearCG"}) {
    SCOPED_TRACE(solver);
    auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, vec({1, -2, 0.5}), p.f, p.g);
    SolveResult r;
    makeSolver(solver, localSolverOptions())->solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(r.first, NO_CHANGE);
    EXPECT_EQ(r.second, ConvergenceStatusEnum::SMALL_GRADIENT);
    EXPECT_EQ(*adapter->currentPoint(), vec({1, -2, 0.5}));
    EXPECT_EQ(adapter->reports, 0);
    // The simplex is built (one probe per variable, then the start again) before the test;
    // the others evaluate once.
    EXPECT_EQ(adapter->values, solver == "NonlinearSimplex" ? 5 : 1);
  }
  // With a framed gradient the start test is skipped.
  auto framed = std::make_shared<FunctionAdapter>(p.lower, p.upper, vec({1, -2, 0.5}), p.f, p.g);
  framed->framed = true;
  SolveResult r;
  Powell(localSolverOptions()).solve(r, framed, localConvergence(), nullptr);
  EXPECT_GT(framed->reports, 0);
  EXPECT_NE(r.first, NO_CHANGE);
}

TEST(LocalSolvers, DerivativeFreeSolversTakeADifferenceGradientOnlyForTheirStoppingTests) {
  // A gradient obtained by differences costs n values. Powell takes it for the start test,
  // once per sweep (the test of its last outer step) and for the final check; the simplex
  // for the start test, the orientation of a simplex it builds and where it claims
  // convergence. The line searches and the other steps ask for values only.
  for (const std::string solver : {"Powell", "NonlinearSimplex"}) {
    for (const Problem& p : problems()) {
      SCOPED_TRACE(solver + " on " + p.name);
      auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, p.start, p.f, p.g);
      adapter->differenced = true;
      SolveResult r;
      makeSolver(solver, localSolverOptions())->solve(r, adapter, localConvergence(1e-8), nullptr);
      EXPECT_TRUE(r.first == SUCCESS || r.first == IMPROVED) << r.first.toString();
      EXPECT_NEAR(adapter->currentObjectiveValue(), p.optimum, 1e-6 * std::max(1.0, std::fabs(p.optimum)));
      const int n = static_cast<int>(p.start.size());
      // Powell reports once per sweep and once per outer step after the first.
      const int sweeps = solver == "Powell" ? (adapter->reports + n - 1) / n : 0;
      if (solver == "Powell") {
        EXPECT_LE(adapter->gradients, sweeps + 2) << adapter->reports << " reports";
      } else {
        EXPECT_LE(adapter->gradients, 8) << adapter->reports << " iterations";
      }
    }
  }
}

TEST(NonlinearSimplex, ClaimsConvergenceOnlyWhereTheSimplexFindsNothingLower) {
  // Rosenbrock without values below 0 in one coordinate: trials that land there are
  // shortened until the simplex collapses onto a line and its values agree, far from the
  // optimum (1, 1). The simplex is rebuilt around its best vertex instead of claiming
  // convergence, whatever gradient the adapter has.
  enum class Gradient { None, Analytic, Differenced };
  const Problem p = problems()[0];
  for (const int undefined : {0, 1}) {
    for (const Gradient kind : {Gradient::None, Gradient::Analytic, Gradient::Differenced}) {
      SCOPED_TRACE(::testing::Message() << "undefined below 0 in x" << undefined << ", gradient "
                                        << static_cast<int>(kind));
      auto f = [&p, undefined](const Eigen::VectorXd& x) {
        return x[undefined] < 0 ? std::numeric_limits<double>::quiet_NaN() : p.f(x);
      };
      auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, vec({0.2, 1.8}), f,
                                                       kind == Gradient::None ? FunctionAdapter::Gradient() : p.g);
      adapter->differenced = kind == Gradient::Differenced;
      SolveResult r;
      NonlinearSimplex(localSolverOptions()).solve(r, adapter, localConvergence(1e-8, 1e-10, 1e-12), nullptr);
      const double value = adapter->currentObjectiveValue();
      EXPECT_TRUE(r.first != SUCCESS || value < 1e-8) << r.first.toString() << " at f = " << value;
      EXPECT_LT(value, 1e-8);
    }
  }
}

TEST(LocalSolvers, FramedGradientsOnlyGuideTheSearch) {
  // A framed gradient never passes the start test; nonlinear CG accepts convergence only
  // once the frame trust cannot shrink further.
  const Problem p = problems()[1];
  for (const std::string solver : {"Powell", "NonlinearSimplex", "NonlinearCG"}) {
    SCOPED_TRACE(solver);
    auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, p.start, p.f, p.g);
    adapter->framed = true;
    SolveResult r;
    makeSolver(solver, localSolverOptions())->solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(r.first, SUCCESS);
    EXPECT_NEAR(adapter->currentObjectiveValue(), 3.0, 1e-8);
  }
}

TEST(LocalSolvers, StopRequestEndsWithUserTerminated) {
  const Problem p = problems()[0];
  for (const std::string solver : {"Powell", "NonlinearSimplex", "NonlinearCG"}) {
    SCOPED_TRACE(solver);
    auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, p.start, p.f, p.g);
    adapter->stopAtReport = 3;
    SolveResult r;
    makeSolver(solver, localSolverOptions())->solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(r.first, USER_TERMINATED);
    EXPECT_EQ(adapter->reports, 3);
    EXPECT_LT(adapter->currentObjectiveValue(), p.f(p.start));
  }
}

TEST(LocalSolvers, BudgetRunsOut) {
  const Problem p = problems()[0];
  for (const std::string solver : {"Powell", "NonlinearSimplex", "NonlinearCG"}) {
    SCOPED_TRACE(solver);
    auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, p.start, p.f, p.g);
    SolveResult r;
    // One iteration per variable.
    makeSolver(solver, localSolverOptions())
        ->solve(r, adapter, localConvergence(1e-10, 1e-12, 1e-14, 1, true), nullptr);
    EXPECT_EQ(r.first, MAXIMAL_ITERATIONS_REACHED);
    // Powell also reports before each but the first direction of a sweep.
    EXPECT_EQ(adapter->reports, solver == "Powell" ? 4 : 2);
  }
}

// While it lives, the calling thread logs through a fresh manager whose loggers of the
// local solvers write every level into one recording appender.
class SolverLog : public testing::LogRecorder {
 public:
  SolverLog()
      : LogRecorder({LoggingFacilityEnum::Powell, LoggingFacilityEnum::NonlinearSimplex,
                     LoggingFacilityEnum::NonlinearCG, LoggingFacilityEnum::IntSA}) {}
};

TEST(LocalSolvers, ClosingMessages) {
  const Problem p = problems()[1];
  {
    // A stationary start: the one message, no iteration header.
    SolverLog log;
    auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, vec({1, -2, 0.5}), p.f, p.g);
    SolveResult r;
    Powell(localSolverOptions()).solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(log.containing("Already at minimum - nothing to do").size(), 1u);
    EXPECT_TRUE(log.containing("Iter").empty());
  }
  {
    // No iteration budget: no step, and still the closing message.
    SolverLog log;
    auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, p.start, p.f);
    SolveResult r;
    NonlinearSimplex(localSolverOptions()).solve(r, adapter, localConvergence(1e-10, 1e-12, 1e-14, 0, true), nullptr);
    EXPECT_EQ(
        log.containing("Simplex converged on MAXIMAL_ITERATIONS_REACHED [ NEED_TO_CONTINUE ] with 0 iterations").size(),
        1u);
    EXPECT_EQ(adapter->reports, 0);
  }
  {
    // A search that runs into a bound resets Powell's directions, counted in the closing
    // message: minimum at (−2, …) outside the box [0, 1]³ is reached at its corner.
    SolverLog log;
    auto adapter =
        std::make_shared<FunctionAdapter>(Eigen::VectorXd::Zero(3), Eigen::VectorXd::Ones(3), vec({0.5, 0.5, 0.5}),
                                          [](const Eigen::VectorXd& x) { return (x.array() + 2).square().sum(); });
    SolveResult r;
    Powell(localSolverOptions()).solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(r.first, SUCCESS);
    EXPECT_EQ(*adapter->currentPoint(), Eigen::VectorXd::Zero(3));
    EXPECT_FALSE(log.containing("RESET enforced").empty());
    const auto closing = log.containing("Finished with SUCCESS status [");
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].find("reset count is 0"), std::string::npos) << closing[0];
  }
  {
    // One variable and reset period 1: every step of nonlinear CG is a restart.
    SolverLog log;
    auto adapter = std::make_shared<FunctionAdapter>(
        vec({-F}), vec({F}), vec({3}), [](const Eigen::VectorXd& x) { return std::pow(x[0] - 1, 4) + x[0] * x[0]; },
        [](const Eigen::VectorXd& x) { return vec({4 * std::pow(x[0] - 1, 3) + 2 * x[0]}); });
    SolveResult r;
    NonlinearCG(localSolverOptions()).solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(r.first, SUCCESS);
    const auto converged = log.containing("Converged on ");
    ASSERT_EQ(converged.size(), 1u);
    int iterations = 0, resets = 0;
    const size_t at = converged[0].find(" with ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(converged[0].c_str() + at, " with %d iterations and %d resets", &iterations, &resets), 2);
    // Each iteration but the converging one restarts, and says so.
    EXPECT_GT(iterations, 1);
    EXPECT_EQ(resets, iterations - 1);
    EXPECT_EQ(log.containing("RESET ENFORCED, already ").size(), static_cast<size_t>(resets));
  }
}

TEST(NonlinearCG, EveryBetaRuleAndRestartPeriodConverges) {
  const Problem p = problems()[1];
  for (const std::string beta : {"Fletcher-Reeves", "Polak-Rebiere-Polyak", "Hager-Zhang"}) {
    for (const int period : {1, 3}) {
      SCOPED_TRACE(beta + " period " + std::to_string(period));
      auto options = localSolverOptions();
      options->setValue("/Algorithms/NonlinearCG/beta_update_method", beta);
      options->setValue("/Algorithms/NonlinearCG/reset_period", period);
      auto adapter = std::make_shared<FunctionAdapter>(p.lower, p.upper, p.start, p.f, p.g);
      SolveResult r;
      NonlinearCG(options).solve(r, adapter, localConvergence(), nullptr);
      EXPECT_EQ(r.first, SUCCESS);
      EXPECT_NEAR(adapter->currentObjectiveValue(), 3.0, 1e-8);
    }
  }
  EXPECT_THROW(([] { localSolverOptions()->setValue("/Algorithms/NonlinearCG/beta_update_method", "Dai-Yuan"); })(),
               Exception);
}

// Nonlinear CG never reports convergence on values it could not obtain: a gradient that is
// NaN from the start, a run whose evaluations are refused from some point on (a spent
// budget or a passed time limit: new points get NaN, the points evaluated before keep their
// values, and the next report stops the run), and one whose new points are all NaN from
// some evaluation on without a stop: its searches end where they started, which is no
// convergence on the same point.
TEST(NonlinearCG, UndefinedValuesAreNeverConvergence) {
  const Problem p = problems()[0];
  struct Case {
    std::string name;
    int refuseFrom;    // evaluations from this one on are refused (never when negative)
    bool nanGradient;  // the gradient is NaN everywhere
    OptimizerStatusEnum expected;
    bool stops = true;  // a refusal stops the run at the next report
  };
  for (const Case& c :
       {Case{"NaN gradient", -1, true, NAN_INF_PROBLEM}, Case{"refused from the 1st", 1, false, USER_TERMINATED},
        Case{"refused from the 5th", 5, false, USER_TERMINATED},
        Case{"refused from the 20th", 20, false, USER_TERMINATED},
        Case{"NaN from the 5th", 5, false, NAN_INF_PROBLEM, false},
        Case{"NaN from the 20th", 20, false, NAN_INF_PROBLEM, false},
        Case{"NaN from the 40th", 40, false, NAN_INF_PROBLEM, false}}) {
    SCOPED_TRACE(c.name);
    FunctionAdapter* self = nullptr;
    int evaluations = 0;
    std::set<std::vector<double>> valuesKnown, gradientsKnown;
    const auto refused = [&](std::set<std::vector<double>>& known, const Eigen::VectorXd& x) {
      const std::vector<double> key(x.data(), x.data() + x.size());
      if (known.count(key)) return false;
      if (c.refuseFrom < 0 || ++evaluations < c.refuseFrom) {
        known.insert(key);
        return false;
      }
      if (c.stops && self->stopAtReport < 0) self->stopAtReport = self->reports + 1;
      return true;
    };
    const double nan = std::nan("");
    auto adapter = std::make_shared<FunctionAdapter>(
        p.lower, p.upper, p.start, [&](const Eigen::VectorXd& x) { return refused(valuesKnown, x) ? nan : p.f(x); },
        [&](const Eigen::VectorXd& x) {
          return c.nanGradient || refused(gradientsKnown, x) ? Eigen::VectorXd::Constant(2, nan) : p.g(x);
        });
    self = adapter.get();
    SolveResult r;
    NonlinearCG(localSolverOptions()).solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(r.first, c.expected) << r.first.toString() << " [" << r.second.toString() << "]";
    EXPECT_TRUE(r.second == ConvergenceStatusEnum::NAN_INF || r.second == ConvergenceStatusEnum::NEED_TO_CONTINUE)
        << r.second.toString();
  }
}

TEST(LocalSolvers, UndefinedFinalStateThrows) {
  // The objective is NaN everywhere but at the start: every move is refused and the start
  // stays; made NaN there too after the solve started, the final check fails.
  bool poisoned = false;
  auto adapter = std::make_shared<FunctionAdapter>(
      vec({-1, -1}), vec({1, 1}), vec({0.5, 0.5}),
      [&](const Eigen::VectorXd& x) { return poisoned ? std::nan("") : x.squaredNorm(); });
  adapter->stopAtReport = 1;
  poisoned = true;
  SolveResult r;
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>(
                [&] { Powell(localSolverOptions()).solve(r, adapter, localConvergence(), nullptr); }),
            "Invalid state");
  EXPECT_EQ(r.first, USER_TERMINATED);
}

// ---------------------------------------------------------------------------------------
// Integer simulated annealing.

std::shared_ptr<FunctionAdapter> integerAdapter(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                                const Eigen::VectorXd& start, FunctionAdapter::Objective f) {
  auto adapter = std::make_shared<FunctionAdapter>(lower, upper, start, std::move(f));
  adapter->setTypes(VariableTypes(static_cast<size_t>(lower.size()), INTEGER));
  return adapter;
}

// A separable integer problem with a single minimum 7 at (3, −2, 5, 0).
double integerObjective(const Eigen::VectorXd& x) {
  return std::pow(x[0] - 3, 2) + 2 * std::pow(x[1] + 2, 2) + std::fabs(x[2] - 5) + 3 * std::pow(x[3], 4) + 7;
}

TEST(IntSA, EndsAtTheKnownIntegerOptimum) {
  // Absent bounds (±3.4e38) are taken to ±2^53 before the moves; boxes far from zero are
  // searched as those near it, up to the largest exactly representable integers.
  struct Row {
    double offset, bound;
  };
  for (const Row& row : {Row{0, 10}, Row{0, F}, Row{3e9, 10}, Row{-3e9, 10}, Row{1e15, 10}, Row{9007199254740982.0, 10},
                         Row{-9007199254740982.0, 10}}) {
    for (const double intensity : {0.0, 1.0}) {
      SCOPED_TRACE(::testing::Message() << "offset " << row.offset << ", bound " << row.bound << ", intensity "
                                        << intensity);
      const Eigen::VectorXd shift = Eigen::VectorXd::Constant(4, row.offset);
      auto adapter = integerAdapter(shift.array() - row.bound, shift.array() + row.bound, shift + vec({-9, 9, -9, 9}),
                                    [&](const Eigen::VectorXd& x) { return integerObjective(x - shift); });
      IntSA sa(localSolverOptions());
      SolveResult r;
      sa.solve(r, adapter, localConvergence(1e-8, 1e-8, 1e-8, 1000, false, intensity), nullptr);
      EXPECT_TRUE(r.first == SUCCESS || r.first == IMPROVED) << r.first.toString();
      EXPECT_EQ(r.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
      EXPECT_EQ(*adapter->currentPoint(), shift + vec({3, -2, 5, 0}));
      EXPECT_EQ(adapter->currentObjectiveValue(), 7.0);
    }
  }
}

TEST(IntSA, ParametersFollowTheIntensity) {
  struct Row {
    double intensity;
    int updateRatio;
    double scaling;
    int maximalNt;
    double schedule;
  };
  for (const Row& row : {Row{0.0, 3, 0.4, 100, 0.75}, Row{1.0, 7, 0.8, 500, 0.95}}) {
    IntSA sa(localSolverOptions());
    auto adapter = integerAdapter(vec({0}), vec({3}), vec({0}), [](const Eigen::VectorXd& x) { return x[0]; });
    SolveResult r;
    sa.solve(r, adapter, localConvergence(1e-8, 1e-8, 1e-8, 1000, false, row.intensity), nullptr);
    EXPECT_EQ(sa.updateRatio(), row.updateRatio);
    EXPECT_DOUBLE_EQ(sa.initialTemperatureScaling(), row.scaling);
    EXPECT_EQ(sa.maximalNt(), row.maximalNt);
    EXPECT_DOUBLE_EQ(sa.temperatureSchedule(), row.schedule);
    EXPECT_EQ(*adapter->currentPoint(), vec({0}));
  }
  // A schedule of 1 or 0 is replaced, 0.9 is kept.
  for (const double schedule : {1.0, 0.0, 0.9}) {
    auto options = localSolverOptions();
    options->setValue("/Algorithms/IntSA/temperature_schedule", schedule);
    IntSA sa(options);
    auto adapter = integerAdapter(vec({0}), vec({3}), vec({2}), [](const Eigen::VectorXd& x) { return x[0]; });
    SolveResult r;
    sa.solve(r, adapter, localConvergence(1e-8, 1e-8, 1e-8, 1000, false, 0.0), nullptr);
    EXPECT_DOUBLE_EQ(sa.temperatureSchedule(), schedule == 0.9 ? 0.9 : 0.75);
  }
}

TEST(IntSA, SeedsAreTakenByMagnitude) {
  auto run = [](int seed) {
    auto options = localSolverOptions();
    options->setValue("/Algorithms/IntSA/initial_seed", seed);
    options->setValue("/Algorithms/IntSA/maximal_Nt", 3);
    IntSA sa(options);
    auto adapter = integerAdapter(Eigen::VectorXd::Constant(4, -10), Eigen::VectorXd::Constant(4, 10),
                                  vec({-9, 9, -9, 9}), integerObjective);
    SolveResult r;
    sa.solve(r, adapter, localConvergence(), nullptr);
    return std::make_pair(sa.seed(), adapter->values);
  };
  EXPECT_EQ(run(-5), run(5));
  EXPECT_EQ(run(-5).first, 5);
  // The most negative seed is taken as the largest.
  EXPECT_EQ(run(INT_MIN).first, INT_MAX);
}

TEST(IntSA, RefusesContinuousVariablesBeforeEvaluating) {
  auto adapter = integerAdapter(vec({0, 0}), vec({3, 3}), vec({0, 0}), integerObjective);
  adapter->setTypes({INTEGER, CONTINUOUS});
  SolveResult r;
  EXPECT_EQ(testing::whatOf<InvalidProblem>(
                [&] { IntSA(localSolverOptions()).solve(r, adapter, localConvergence(), nullptr); }),
            "IntSA support INTEGER variables ONLY");
  EXPECT_EQ(adapter->values, 0);
}

TEST(IntSA, VariablesThatCannotMoveAndConstantObjectives) {
  {
    // Bounds [2, 2]: nothing can move.
    auto adapter = integerAdapter(vec({2}), vec({2}), vec({2}), [](const Eigen::VectorXd& x) { return x[0]; });
    SolveResult r;
    IntSA(localSolverOptions()).solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(r.first, NAN_INF_PROBLEM);
    EXPECT_EQ(*adapter->currentPoint(), vec({2}));
  }
  {
    // A constant objective: the walk accepts everything until beta overflows, then the
    // final stage accepts nothing.
    auto adapter = integerAdapter(vec({0, 0}), vec({5, 5}), vec({1, 1}), [](const Eigen::VectorXd&) { return 4.0; });
    SolveResult r;
    IntSA(localSolverOptions()).solve(r, adapter, localConvergence(), nullptr);
    EXPECT_EQ(r.first, SUCCESS);
    EXPECT_EQ(adapter->currentObjectiveValue(), 4.0);
  }
}

TEST(IntSA, StopsAndFailuresLeaveTheAdapterAtTheBestDesign) {
  for (const bool failure : {false, true}) {
    SCOPED_TRACE(failure ? "failing evaluation" : "stop request");
    auto adapter = integerAdapter(Eigen::VectorXd::Constant(4, -10), Eigen::VectorXd::Constant(4, 10),
                                  vec({-9, 9, -9, 9}), integerObjective);
    if (failure)
      adapter->throwAtValue = 150;
    else
      adapter->stopAtReport = 150;
    IntSA sa(localSolverOptions());
    SolveResult r;
    if (failure)
      EXPECT_THROW(sa.solve(r, adapter, localConvergence(), nullptr), std::runtime_error);
    else
      EXPECT_EQ(sa.solve(r, adapter, localConvergence(), nullptr).first, USER_TERMINATED);
    // The best design of the run: no point that the run evaluated is better.
    const double best = integerObjective(*adapter->currentPoint());
    EXPECT_LT(best, integerObjective(vec({-9, 9, -9, 9})));
    EXPECT_GT(adapter->designsSet, 0);
  }
}

}  // namespace
}  // namespace qx::opt
