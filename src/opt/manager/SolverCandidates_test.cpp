// Installs solver catalogues, a process-wide setting: runs in its own executable.

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/manager/ManagerTestSupport.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::FakeMOPAdapter;
using testing::ScriptedCatalog;
using Descriptor = OptimizationManager::ProblemDescriptor;

// One registry is built on the first call and shared by the later ones, while each call returns
// its own options list, so a value set in one test does not reach the next.
std::shared_ptr<OptionsList> runOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    registerConvergenceOptions(r);
    LoggerManager::registerOptions(r);
    OptimizationManager::registerOptions(r);
    MOPAdapter::registerOptions(r);
    // The ranking context reads this option when it is constructed. With false, scoreSolver takes
    // one off the rank of MultiStartPI instead of adding one.
    r.registerOption<bool>("/Algorithms/MultiStartPI/plain_multistart", false);
  });
  return std::make_shared<OptionsList>(registry);
}

// Reports every objective and constraint as GENERIC. Both vectors take their size when asked, so
// they follow the functions that the fixture sets after construction.
class DescribedAdapter : public FakeMOPAdapter {
 public:
  using FakeMOPAdapter::FakeMOPAdapter;
  ConstLinearityTypesPtr objectivesLinearity() override {
    return std::make_shared<LinearityTypes>(size_t(objectivesNumber()), LinearityTypeEnum::GENERIC);
  }
  ConstLinearityTypesPtr constraintsLinearity() override {
    return std::make_shared<LinearityTypes>(size_t(constraintsNumber()), LinearityTypeEnum::GENERIC);
  }
};

// The caller's constrained problem (NLP) of two continuous variables in [0, upper].
struct Fixture {
  std::shared_ptr<OptionsList> options = runOptions();
  std::shared_ptr<DescribedAdapter> adapter;
  std::shared_ptr<OptimizationProblemDetails> details;
  std::shared_ptr<ScriptedCatalog> catalog = std::make_shared<ScriptedCatalog>();
  // A copy of the rank rows, filled in the constructor. Changing a rank option afterwards would
  // not reach it, whereas the default-solver options that the tests set later are not part of this
  // table.
  OptimizationManager::PolicyMap policy;

  // One objective and one constraint make problemType() answer NLP. The default box is [0, 1] in
  // both variables; passing the unbounded value as upper opens only the upper sides.
  explicit Fixture(double upper = 1) {
    adapter = std::make_shared<DescribedAdapter>(testing::vec({0, 0}), testing::vec({upper, upper}));
    adapter->setObjectives(1, [](const Eigen::VectorXd& x) { return testing::vec({x[0]}); });
    adapter->setConstraints(testing::vec({0}), testing::vec({1}), testing::vec({0}),
                            [](const Eigen::VectorXd& x) { return testing::vec({x[1]}); });
    details = std::make_shared<OptimizationProblemDetails>(options, nullptr);
    OptimizationManager::loadPolicy(policy, *options);
    // The catalogue is process-wide: when two fixtures live at once, the one built last has its
    // catalogue in force.
    SolverCatalog::install(catalog);
  }
  // Takes the catalogue back out, so that a finished test leaves no scripted solvers to the next
  // one.
  ~Fixture() { SolverCatalog::install(nullptr); }

  // Builds a new descriptor on each call, so changes that a test makes to the adapter, details or
  // options before select() are taken into account.
  OptimizationManager::SolverCandidates select() {
    auto d = std::make_shared<const Descriptor>(std::static_pointer_cast<MOPAdapterInterface>(adapter), details);
    return OptimizationManager::selectSolverCandidates(d, options, policy, true, nullptr, nullptr, nullptr);
  }
};

// Keeps the order of the list, so comparing the result checks the ranking as well as the
// membership.
std::vector<std::string> names(const std::vector<std::shared_ptr<OptimizerInterface>>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s->name());
  return out;
}

TEST(SolverCandidates, EverySuitableTypeIsAskedAndTheUsableOnesRanked) {
  Fixture f;
  f.catalog->stubs = {"SQ2P"};
  const auto c = f.select();
  EXPECT_EQ(c.problemKey, "'NLP/GENERIC'[external]");
  // The nine types suitable for NLP are each created once; no global phase is asked for.
  EXPECT_EQ(f.catalog->created.size(), 9u);
  for (const auto& [name, count] : f.catalog->created) EXPECT_EQ(count, 1) << name;
  // The order agrees with the steps that scoreSolver gives an external GENERIC NLP: QPsolver 4,
  // SQPSolver 2, MethodOfMultipliers 1, FeasibleDirections 0. SQ2P has 3 and would stand second,
  // but it is a stub here.
  EXPECT_EQ(names(c.local),
            (std::vector<std::string>{"QPsolver", "SQPSolver", "MethodOfMultipliers", "FeasibleDirections"}));
  EXPECT_TRUE(c.global.empty());
}

// A type whose fixed answers refuse the problem before isApplicable would log anything is not
// built; answers that leave the question open (a dimensionality above the limit, which
// isApplicable logs; a role the solver has) still build it. The candidates stay the same.
TEST(SolverCandidates, TypesRuledOutByTheirFixedAnswersAreNotBuilt) {
  // The fixture's problem is continuous, so a type that wants mixed variables and declines
  // continuous problems is refused from these answers alone.
  SolverTypeTraits mixedOnly;
  mixedOnly.maximalDimensionality = 100;
  mixedOnly.supportedVariablesType = MIXED;
  mixedOnly.acceptsContinuousProblems = false;
  mixedOnly.performsLocalSearch = true;
  SolverTypeTraits notLocal = mixedOnly;
  notLocal.supportedVariablesType = CONTINUOUS;
  notLocal.performsLocalSearch = false;
  // Still refuses continuous problems like mixedOnly, but its limit of 1 lies below the problem's
  // 2 variables. That it is built shows that the limit is looked at before the variable type
  // settles the matter.
  SolverTypeTraits small = mixedOnly;
  small.maximalDimensionality = 1;
  struct Case {
    SolverTypeTraits traits;
    bool built;
  };
  for (const Case& c : {Case{mixedOnly, false}, Case{notLocal, false}, Case{small, true}}) {
    Fixture f;
    f.catalog->traits["MINLPSolver"] = c.traits;
    const auto chosen = f.select();
    EXPECT_EQ(f.catalog->created.count("MINLPSolver"), c.built ? 1u : 0u);
    // Fixed answers are given for MINLPSolver alone, so the other eight NLP types are built in
    // each case.
    EXPECT_EQ(f.catalog->created.size(), c.built ? 9u : 8u);
    EXPECT_EQ(names(chosen.local),
              (std::vector<std::string>{"QPsolver", "SQ2P", "SQPSolver", "MethodOfMultipliers", "FeasibleDirections"}));
  }
}

// The fixed answers of a global solver that also searches locally (random linkage): on an
// unbounded box isApplicable refuses it silently, so that it is not built, as a candidate
// type or as the default; a bounded box, or a default whose answers say it is not local
// (which is warned about), builds it. The candidates and the warnings stay those of a
// catalogue without fixed answers.
TEST(SolverCandidates, AGlobalSolverOnAnUnboundedBoxIsNotBuilt) {
  // A large finite number, not a floating-point infinity, held in a double.
  const double inf = std::numeric_limits<float>::max();  // the adapters' unbounded side
  // Gives the local role to RandomLinkage alone; the other scripted solvers pass through
  // unchanged.
  const auto localToo = [](testing::ScriptedSolver& s) {
    if (s.name() == "RandomLinkage") s.alsoLocal = true;
  };
  // Reads the fixed answers off a built solver, so that the traits cannot disagree with what that
  // solver itself would say.
  const auto answersOf = [](const OptimizerInterface& s) {
    SolverTypeTraits t;
    t.minimalDimensionality = s.minimalDimensionality();
    t.maximalDimensionality = s.maximalDimensionality();
    t.supportedVariablesType = s.supportedVariablesType().value();
    t.acceptsContinuousProblems = s.acceptsContinuousProblems();
    t.acceptsIntegerProblems = s.acceptsIntegerProblems();
    t.isGlobalPhaseSolver = s.isGlobalPhaseSolver();
    t.performsLocalSearch = s.performsLocalSearch();
    t.isGlobalSolver = s.isGlobalSolver();
    return t;
  };
  struct Case {
    double upper;
    bool isDefault;
    bool local;  // the answers' (and the solver's) local role
    bool built;
  };
  // Only the unbounded box together with the local role saves the construction, default or not.
  // The last case differs from the second in the role alone, and there the solver is built.
  const Case cases[] = {{inf, false, true, false}, {inf, true, true, false}, {1, false, true, true},
                        {1, true, true, true},     {inf, true, false, true}};
  for (const Case& c : cases) {
    // Runs one selection in a fresh fixture and returns 1 if RandomLinkage was built during it, 0
    // if not. The names and the number of warnings come back through the reference parameters.
    const auto run = [&](bool withAnswers, std::vector<std::string>& local, std::vector<std::string>& global,
                         size_t& warnings) {
      testing::CapturedLog log;
      Fixture f(c.upper);
      // Set before the probe is made, so that the probe answers with the same local role as the
      // solvers of the selection.
      f.catalog->configure = [&](testing::ScriptedSolver& s) {
        if (c.local) localToo(s);
      };
      if (withAnswers) {
        const auto probe = f.catalog->createSolver(OptimizerFactoryTypes::OptimizerTypeEnum::RandomLinkage, nullptr);
        f.catalog->traits["RandomLinkage"] = answersOf(*probe);
        // The probe itself was recorded as created. Without this reset the count returned below
        // would be 1 even when the selection built nothing.
        f.catalog->created.clear();
      }
      if (c.isDefault) f.options->setValue("/OptimizationManager/NLP_solver", std::string("RandomLinkage"));
      const auto chosen = f.select();
      local = names(chosen.local);
      global = names(chosen.global);
      warnings = log.count("Default solver 'RandomLinkage'");
      return f.catalog->created.count("RandomLinkage");
    };
    std::vector<std::string> local, global, expectedLocal, expectedGlobal;
    size_t warnings = 0, expectedWarnings = 0;
    const std::string label = std::string(c.upper == 1 ? "bounded" : "unbounded") + (c.isDefault ? " default" : "") +
                              (c.local ? " local" : "");
    EXPECT_EQ(run(true, local, global, warnings), c.built ? 1u : 0u) << label;
    // The reference run has no fixed answers to go by, so it has to build the solver in each of
    // the five cases.
    EXPECT_EQ(run(false, expectedLocal, expectedGlobal, expectedWarnings), 1u) << label;
    EXPECT_EQ(local, expectedLocal) << label;
    EXPECT_EQ(global, expectedGlobal) << label;
    EXPECT_EQ(warnings, expectedWarnings) << label;
    // Rules out that the two runs agree merely because RandomLinkage is absent from both lists.
    if (c.upper == 1 && c.local) {
      EXPECT_NE(std::find(local.begin(), local.end(), "RandomLinkage"), local.end()) << label;
    }
  }
}

// FeasibleDirections comes last in the ordinary ranking of this problem, so finding it first can
// only come from the forced default. QPsolver, the ordinary leader, follows it.
TEST(SolverCandidates, ForcedDefaultKeepsFirstPlace) {
  Fixture f;
  f.options->setValue("/OptimizationManager/NLP_solver", std::string("FeasibleDirections"));
  f.options->setValue("/OptimizationManager/force_default_NLP_solver", true);
  const auto c = f.select();
  ASSERT_FALSE(c.local.empty());
  EXPECT_EQ(c.local.front()->name(), "FeasibleDirections");
  EXPECT_EQ(c.local[1]->name(), "QPsolver");
}

TEST(SolverCandidates, RefusesAnAssignmentThatWouldDeadLock) {
  Fixture f;
  // The adapter's state names a solver called QPsolver as already at work on an NLP/GENERIC
  // problem. Choosing QPsolver again is the dead lock of the test's name, so the next in rank,
  // SQ2P, has to lead.
  f.adapter->stateHolder()->setState(
      std::make_shared<AdapterState>(OptimizationProblemTypeEnum::NLP, OptimizationProblemFlavorEnum::GENERIC, true,
                                     std::make_shared<testing::ScriptedSolver>("QPsolver")));
  const auto c = f.select();
  ASSERT_FALSE(c.local.empty());
  EXPECT_EQ(c.local.front()->name(), "SQ2P");
  for (const auto& s : c.local) EXPECT_NE(s->name(), "QPsolver");
}

TEST(SolverCandidates, FallsBackToGlobalSolversAndFailsWithoutAny) {
  testing::CapturedLog log;
  Fixture f;
  // These are the five local candidates of the ordinary selection, so stubbing them leaves no
  // local solver.
  f.catalog->stubs = {"QPsolver", "SQPSolver", "SQ2P", "FeasibleDirections", "MethodOfMultipliers"};
  const auto c = f.select();
  EXPECT_TRUE(c.local.empty());
  EXPECT_TRUE(c.globalRequested);
  // The selection writes to the caller's details: asking for the global phase also sets its
  // intensity there.
  EXPECT_EQ(f.details->globalPhaseIntensity(), 0.5);
  EXPECT_EQ(names(c.global), (std::vector<std::string>{"MultiStartPI", "RandomLinkage"}));

  Fixture none;
  // With a limit of 0 no solver takes a problem of two variables, so the global search finds
  // nobody either.
  none.catalog->configure = [](testing::ScriptedSolver& s) { s.maximalDimension = 0; };
  EXPECT_EQ(testing::whatOf<UnsupportedProblem>([&] { none.select(); }),
            "'NLP/GENERIC'[external] problem is not supported for requested global search, no suitable global "
            "solvers found. Check that problem variables has reasonable bounds.");
}

TEST(SolverCandidates, ToleranceFloorsFollowTheGradients) {
  Fixture f;
  // Not const, unlike the descriptor in select(), because the gradient flags are switched between
  // the calls below.
  auto d = std::make_shared<Descriptor>(std::static_pointer_cast<MOPAdapterInterface>(f.adapter), f.details);
  // Starting from zero makes the value read back the floor itself.
  f.details->setCoordinateTolerance(0.0);
  f.details->setObjectiveTolerance(0.0);
  // No gradients at all: the floors of missing derivatives.
  OptimizationManager::applyToleranceFloors(*d, *f.details, *f.options, nullptr, nullptr);
  EXPECT_EQ(f.details->coordinateTolerance(), 1.1920928955078125e-6);
  EXPECT_EQ(f.details->objectiveTolerance(), 2.220446049250313e-10);
  // Numerical gradients everywhere: the numeric floors.
  d->objectiveGradients = d->constraintGradients = true;
  // The first call left 1.19e-6 here, which lies above the numeric floor of 2.2e-10 and would hide
  // it.
  f.details->setCoordinateTolerance(0.0);
  f.details->setObjectiveTolerance(0.0);
  OptimizationManager::applyToleranceFloors(*d, *f.details, *f.options, nullptr, nullptr);
  EXPECT_EQ(f.details->coordinateTolerance(), 2.220446049250313e-10);
  // Analytic gradients change nothing.
  d->analyticObjectiveGradients = d->analyticConstraintGradients = true;
  f.details->setCoordinateTolerance(0.0);
  OptimizationManager::applyToleranceFloors(*d, *f.details, *f.options, nullptr, nullptr);
  EXPECT_EQ(f.details->coordinateTolerance(), 0.0);
}

}  // namespace
}  // namespace qx::opt
