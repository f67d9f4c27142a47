// The multi-objective optimizer's object over the full option root: its capabilities and
// refusals, its options, and the descent terminator's answers as a re-optimization sees
// them.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/global/MOPOptimizer.h"
#include "opt/mop/MOPdeformedAdapter.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::rootOptions;
using testing::TwoObjectives;
using testing::vec;
using Status = MOPDescentTerminatorInterface::TerminatorStatusEnum;

const std::string kPrefix = "/Algorithms/MOPOptimizer/";

TEST(MOPOptimizer, CapabilitiesAndRefusals) {
  MOPOptimizer optimizer(rootOptions());
  EXPECT_EQ(optimizer.name(), "MOPOptimizer");
  SolveResult result;
  EXPECT_EQ(testing::whatOf<Exception>([&] { optimizer.solve(result, nullptr, nullptr, nullptr); }),
            "MOPOptimizer MUST NOT be used in NLP context");
  EXPECT_EQ(testing::whatOf<Exception>([&] { optimizer.solveCSP(result, nullptr, nullptr, nullptr, nullptr); }),
            "Solver does NOT support CSP");
  EXPECT_EQ(optimizer.minimalDimensionality(), 1);
  EXPECT_EQ(optimizer.maximalDimensionality(), 100000);
  EXPECT_EQ(optimizer.minimalObjectivesNumber(), 2);
  EXPECT_EQ(optimizer.maximalObjectivesNumber(), 1000);
  EXPECT_EQ(optimizer.maximalConstraintsNumber(), 10000);
  EXPECT_TRUE(optimizer.isGlobalMOPSolver());
  EXPECT_FALSE(optimizer.isGlobalSolver());
  EXPECT_TRUE(optimizer.acceptsIntegerProblems());
  EXPECT_TRUE(optimizer.isGlobalPhaseSolver());
  EXPECT_TRUE(optimizer.performsLocalSearch());
  EXPECT_FALSE(optimizer.supportsBudgetMode());
  EXPECT_EQ(optimizer.objectivesGradientsRequirements(), GradientRequirementsEnum::REQUIRED);
  EXPECT_EQ(optimizer.maximalObjectivesLinearity(), ExternalUserProblemEnums::GENERIC);
}

TEST(MOPOptimizer, OptionsDefaultsAndRanges) {
  const auto o = rootOptions();
  EXPECT_EQ(o->getValue<int>(kPrefix + "front_density"), 10);
  EXPECT_EQ(o->getValue<double>(kPrefix + "half_divide_threshold"), 8.0);
  EXPECT_EQ(o->getValue<int>(kPrefix + "maximal_depth"), 2);
  EXPECT_EQ(o->getValue<int>(kPrefix + "inheritance_min_volume_factor"), 1000);
  EXPECT_EQ(o->getValue<double>(kPrefix + "termination_scale"), 0.01);
  EXPECT_EQ(o->getValue<double>(kPrefix + "anchor_scalarization_factor"), 0.075);
  EXPECT_FALSE(o->getValue<bool>(kPrefix + "enforce_recursive_anchor_descent"));
  EXPECT_FALSE(o->getValue<bool>(kPrefix + "inherit_after_anchor_search"));
  EXPECT_EQ(o->getValue<int>(kPrefix + "tangent_maxiter"), 50);
  EXPECT_EQ(o->getValue<double>(kPrefix + "tangent_soc_tolerance"), 0.05);
  EXPECT_FALSE(o->getValue<bool>(kPrefix + "expect_singular_functions"));
  EXPECT_EQ(o->getValue<int>(kPrefix + "global_midpoint_selection"), 2);
  EXPECT_FALSE(o->getValue<bool>(kPrefix + "full_debug"));
  EXPECT_FALSE(o->getValue<bool>(kPrefix + "full_trace"));
  struct IntRow {
    const char* name;
    int value;
    bool accepted;
  };
  for (const IntRow& row :
       {IntRow{"front_density", 0, false}, IntRow{"front_density", 1000, false}, IntRow{"front_density", 1, true},
        IntRow{"front_density", 999, true}, IntRow{"inheritance_min_volume_factor", 2147483647, true},
        IntRow{"inheritance_min_volume_factor", 0, false}, IntRow{"maximal_depth", 10, true},
        IntRow{"maximal_depth", 11, false}}) {
    if (row.accepted) {
      EXPECT_NO_THROW(o->setValue(kPrefix + row.name, row.value)) << row.name << " " << row.value;
    } else {
      EXPECT_THROW(o->setValue(kPrefix + row.name, row.value), InvalidOption) << row.name << " " << row.value;
    }
  }
  for (const double v : {0.0, 1.0})
    EXPECT_THROW(o->setValue(kPrefix + "anchor_scalarization_factor", v), InvalidOption);
  EXPECT_THROW(o->setValue(kPrefix + "half_divide_threshold", 1.5), InvalidOption);
  EXPECT_EQ(Registry::instance()->find(kPrefix + "anchor_scalarization_factor").description(),
            MOPOptimizer::anchorScalarizationFactorDescription());
  // Without Trace logging the debugging switches are not taken at construction.
  o->setValue(kPrefix + "full_debug", true);
  o->setValue(kPrefix + "full_trace", true);
  MOPOptimizer quiet(o);
  EXPECT_FALSE(quiet.fullDebug());
  EXPECT_FALSE(quiet.fullTrace());
}

class TerminatorLog : public testing::LogRecorder {
 public:
  TerminatorLog() : LogRecorder({LoggingFacilityEnum::MOPOptimization}) {}
};

// The two-variable problem at (0.5, 0.5) with f = (0.5, 1.5).
std::shared_ptr<MOPAdapter> problem() {
  return testing::mopOver(std::make_shared<TwoObjectives>(true, 0), rootOptions());
}

std::vector<Status> ask(MOPOptimizer& optimizer, const std::shared_ptr<MOPAdapterInterface>& adapter, int times,
                        double magnitude, double distance = 0.0) {
  std::vector<Status> answers;
  for (int i = 0; i < times; ++i) answers.push_back(optimizer.checkTermination(adapter, magnitude, distance, false));
  return answers;
}

TEST(MOPOptimizer, TerminatorResetsStalledDescentsThenInterrupts) {
  TerminatorLog log;
  MOPOptimizer optimizer(rootOptions());
  auto adapter = problem();
  // Nothing installed: CONTINUE, silently.
  EXPECT_EQ(ask(optimizer, adapter, 3, 0.0), std::vector<Status>(3, Status::CONTINUE));
  EXPECT_TRUE(log.appender()->texts().empty());

  const auto install = [&] {
    optimizer.setTerminatorData(
        std::make_shared<MOPOptimizer::TerminatorData>(nullptr, nullptr, nullptr, vec({1, 1}), 0.5));
  };
  // Stalled (magnitude 0.001, no move, window 4): four CONTINUE, then a reset.
  install();
  EXPECT_EQ(ask(optimizer, adapter, 5, 0.001),
            (std::vector<Status>{Status::CONTINUE, Status::CONTINUE, Status::CONTINUE, Status::CONTINUE,
                                 Status::HESSIAN_RESET}));
  EXPECT_EQ(log.containing("Terminator: mean magnitude ").size(), 1u);
  // Before the reset took effect the answer is repeated.
  EXPECT_EQ(optimizer.checkTermination(adapter, 0.001, 0.0, true), Status::HESSIAN_RESET);
  EXPECT_EQ(log.containing("Terminator: resending HESSIAN_RESET").size(), 1u);
  // Still stalled after the reset: INTERRUPT, for good.
  EXPECT_EQ(optimizer.checkTermination(adapter, 0.001, 0.0, false), Status::INTERRUPT);
  EXPECT_EQ(log.containing("- sending INTERRUPT").size(), 1u);
  EXPECT_EQ(ask(optimizer, adapter, 2, 1.0), std::vector<Status>(2, Status::INTERRUPT));

  // The reset helped: back to CONTINUE.
  install();
  ask(optimizer, adapter, 5, 0.001);
  EXPECT_EQ(optimizer.checkTermination(adapter, 0.02, 0.0, false), Status::CONTINUE);
  EXPECT_EQ(log.containing("- restore CONTINUE").size(), 1u);

  // A descent that keeps going is stopped after 5 n questions (n = 2).
  install();
  const std::vector<Status> answers = ask(optimizer, adapter, 11, 0.02);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), Status::CONTINUE), 10);
  EXPECT_EQ(answers.back(), Status::INTERRUPT);
  EXPECT_EQ(log.containing("Terminator: too many iterations, sending INTERRUPT").size(), 1u);
}

TEST(MOPOptimizer, TerminatorStopsAtTheTargetAndNearKnownDesigns) {
  TerminatorLog log;
  MOPOptimizer optimizer(rootOptions());
  auto mop = problem();
  auto deformed = std::make_shared<MOPdeformedAdapter>(rootOptions(), mop, false);
  // Target (−1, 1) dominates the design (0.5, 1.5): the deformed-state limit 2 n stops the
  // descent on the 5th question.
  ASSERT_TRUE(deformed->setupDeformation(vec({0, 0}), vec({-1, 1}), vec({1, 1}), vec({0, 0})));
  optimizer.setTerminatorData(
      std::make_shared<MOPOptimizer::TerminatorData>(deformed, nullptr, nullptr, vec({1, 1}), 0.5));
  const std::vector<Status> answers = ask(optimizer, deformed, 5, 0.02);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), Status::CONTINUE), 4);
  EXPECT_EQ(answers.back(), Status::INTERRUPT);
  EXPECT_EQ(log.containing("Terminator: too many iterations in deformed state, sending INTERRUPT").size(), 1u);
  EXPECT_TRUE(optimizer.terminatorData()->targetInterrupt);

  // A target the design does not fall short of counts as passed.
  ASSERT_TRUE(deformed->setupDeformation(vec({0, 1}), vec({-1, 2}), vec({1, 1}), vec({0, 0})));
  optimizer.setTerminatorData(
      std::make_shared<MOPOptimizer::TerminatorData>(deformed, nullptr, nullptr, vec({1, 1}), 0.5));
  EXPECT_EQ(optimizer.checkTermination(deformed, 0.02, 0.0, false), Status::INTERRUPT);
  EXPECT_EQ(log.containing("Terminator: target point passed, sending INTERRUPT").size(), 1u);

  // A known design within radius · radiusScale · termination_scale = 0.005 of f.
  auto known = std::make_shared<LightDesignArchive>(2, 100, 10);
  DesignArchiveEntry near(vec({0.3, 0.7}), vec({0.502, 1.499}), Eigen::VectorXd());
  known->insert(near);
  auto adapter = problem();
  optimizer.setTerminatorData(
      std::make_shared<MOPOptimizer::TerminatorData>(nullptr, known, nullptr, vec({1, 1}), 0.5));
  EXPECT_EQ(optimizer.checkTermination(adapter, 0.02, 0.0, false), Status::CONTINUE);  // large magnitude: not asked
  EXPECT_EQ(optimizer.checkTermination(adapter, 0.005, 0.0, false), Status::INTERRUPT);
  EXPECT_EQ(log.containing("Terminator: close to known solutions - sending INTERRUPT").size(), 1u);
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

TEST(MOPOptimizer, SurroundTestAndReoptimizationTest) {
  MOPOptimizer optimizer(rootOptions());
  const double h = std::sqrt(0.5);
  const Eigen::VectorXd w = vec({h, h});
  struct Case {
    const char* name;
    std::vector<Eigen::VectorXd> offsets;
    bool surrounded;
  };
  const Case cases[] = {
      {"both sides", {vec({1, -1}), vec({-1, 1})}, true},
      {"fewer offsets than objectives", {vec({1, -1})}, false},
      {"one side only", {vec({1, -1}), vec({2, -2})}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(optimizer.isSurrounded(c.offsets, w), c.surrounded) << c.name;

  // Non-dominated neighbours within one cell on both sides of f = (1, 1): no more work.
  auto tree = std::make_shared<DecisionTree>(2, 1, 0, -1.0);
  const double x[1] = {0};
  const double left[2] = {0.5, 1.5}, right[2] = {1.5, 0.5}, far[2] = {3, -2};
  tree->insert(left, x, nullptr, DesignStatus(), true);
  tree->insert(far, x, nullptr, DesignStatus(), true);
  EXPECT_TRUE(optimizer.needsOptimization(vec({1, 1}), tree, vec({1, 1})));
  tree->insert(right, x, nullptr, DesignStatus(), true);
  EXPECT_FALSE(optimizer.needsOptimization(vec({1, 1}), tree, vec({1, 1})));
  // A zero cell leaves the objective unbounded: the far point counts too, still surrounded.
  EXPECT_FALSE(optimizer.needsOptimization(vec({1, 1}), tree, vec({0, 0})));

  // Discovered region of f = (1, 1) scattered from (2, 2) along d = (1, 1): known optimal
  // designs on both sides within the radius make it discovered; one alone does not.
  auto pool = std::make_shared<LightDesignArchive>(2, 100, 10);
  const DesignArchiveEntry design(vec({0, 0}), vec({1, 1}), Eigen::VectorXd());
  DesignArchiveEntry a(vec({1, 0}), vec({0.5, 1.5}), Eigen::VectorXd()),
      b(vec({0, 1}), vec({1.5, 0.5}), Eigen::VectorXd());
  pool->insert(a);
  EXPECT_TRUE(optimizer.isOutsideDiscoveredRegion(design, pool, vec({2, 2}), vec({1, 1}), vec({1, 1})));
  pool->insert(b);
  EXPECT_FALSE(optimizer.isOutsideDiscoveredRegion(design, pool, vec({2, 2}), vec({1, 1}), vec({1, 1})));
  EXPECT_TRUE(optimizer.isOutsideDiscoveredRegion(design, pool, vec({2, 2}), vec({0, 0}), vec({1, 1})));
}

TEST(MOPOptimizer, BoundingBoxRefresh) {
  MOPOptimizer optimizer(rootOptions());  // front_density 10
  auto adapter = testing::mopOver(std::make_shared<TwoObjectives>(true, 2), rootOptions());
  struct Case {
    const char* name;
    Eigen::VectorXd x;  // the adapter's point
    Eigen::Matrix2d anchors;
    Eigen::Matrix2d expectedAnchors;
    Eigen::Vector2d cell, nadir;
  };
  const double lowNadir = 1.25 * 1.1920928955078125e-07;
  const Case cases[] = {
      // Infeasible (c0 = 4): the anchors stay, cells 10 / 10, nadir 0 + 1.25 · 10.
      {"infeasible",
       vec({2, 2}),
       (Eigen::Matrix2d() << 0, 10, 10, 0).finished(),
       (Eigen::Matrix2d() << 0, 10, 10, 0).finished(),
       {1, 1},
       {12.5, 12.5}},
      // Feasible f = (0.5, 1.5): better than the anchor of objective 0, not of objective 1.
      {"feasible",
       vec({0.5, 0.5}),
       (Eigen::Matrix2d() << 1, 2, 3, 0).finished(),
       (Eigen::Matrix2d() << 0.5, 1.5, 3, 0).finished(),
       {0.25, 0.15},
       {0.5 + 1.25 * 2.5, 1.25 * 1.5}},
      // Equal objective 0 over both anchors: its cell vanishes.
      {"equal anchors",
       vec({2, 2}),
       (Eigen::Matrix2d() << 0, 10, 0, 0).finished(),
       (Eigen::Matrix2d() << 0, 10, 0, 0).finished(),
       {0, 1},
       {lowNadir, 12.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter->setCurrentPoint(c.x, true);
    MOPOptimizer::FrontBoundingBox box(2);
    box.scale = vec({1, 1});
    box.anchorValues = c.anchors;
    EXPECT_TRUE(optimizer.refreshBoundingBox(adapter, box));
    EXPECT_EQ(box.anchorValues, c.expectedAnchors);
    EXPECT_NEAR(box.cell[0], c.cell[0], 1e-15);
    EXPECT_NEAR(box.cell[1], c.cell[1], 1e-15);
    EXPECT_NEAR(box.nadir[0], c.nadir[0], 1e-15);
    EXPECT_NEAR(box.nadir[1], c.nadir[1], 1e-15);
  }
}

TEST(MOPOptimizer, StepModels) {
  EXPECT_EQ(MOPOptimizer::cubicReach(0, 0, 2, 1), 0.5);
  EXPECT_EQ(MOPOptimizer::cubicReach(0, 0, 0, 1), 3.4028234663852886e38);
  EXPECT_EQ(MOPOptimizer::cubicReach(0, 1, 0, 4), 2);
  EXPECT_NEAR(MOPOptimizer::cubicReach(1, 0, 0, 8), 2, 1e-12);  // α³ = 8
  testing::LogRecorder log({LoggingFacilityEnum::MOPOptimization});
  MOPOptimizer optimizer(rootOptions());
  double guessed = 0;
  // Every cell zero: no objective bounds the step, which falls back to 1.
  EXPECT_EQ(optimizer.quadGuess(vec({0, 0}), vec({1, -1}), 0.5, vec({0.6, -0.4}), vec({0, 0}), vec({1, 1}), guessed),
            1.0);
  EXPECT_EQ(log.containing("Quad guessing failed in alpha_max. Default alpha_max is used.").size(), 1u);
  // F = α − α², −α: g = (1, −1), P = (−1, 0); one cell 0.1 is reached first by objective 1 at
  // α = 0.1, before the maximiser ‖g‖² / (2 K h) = 2 / (2 · 1.414 · 0.707) = 1.
  EXPECT_NEAR(
      optimizer.quadGuess(vec({0, 0}), vec({1, -1}), 0.5, vec({0.25, -0.5}), vec({0.1, 0.1}), vec({1, 1}), guessed),
      0.1, 1e-12);
  // Cubic model of F = α − α² + α³ and −α (trials at 0.5 and 1): R = (1, 0), P = (−1, 0).
  // Objective 0 moves by the cell 10 first (α³ − α² + α = 10, before α = 10 of objective 1);
  // δ = −1/√2, ε = 1/√2, φ = √2 give Γ = 3 δ φ + ε² < 0, so the step is that reach.
  const auto F = [](double a) { return vec({a - a * a + a * a * a, -a}); };
  EXPECT_NEAR(
      optimizer.cubicGuess(vec({0, 0}), vec({1, -1}), 0.5, F(0.5), 1.0, F(1.0), vec({10, 10}), vec({1, 1}), guessed),
      MOPOptimizer::cubicReach(1, -1, 1, 10), 1e-9);
  // All cells zero: the default step 1 after the warning.
  EXPECT_EQ(
      optimizer.cubicGuess(vec({0, 0}), vec({1, -1}), 0.5, F(0.5), 1.0, F(1.0), vec({0, 0}), vec({1, 1}), guessed),
      1.0);
  EXPECT_EQ(log.containing("Cubic guessing failed in alpha_max").size(), 1u);
  // Square-root model. Without singular objectives on F = α − α², −α (cells 0.1) objective 1
  // reaches its cell first, at α = 0.1, before the modelled distance turns back.
  const auto G = [](double a) { return vec({a - a * a, -a}); };
  EXPECT_NEAR(optimizer.singularGuess(vec({0, 0}), vec({1, -1}), 0.5, G(0.5), 0.25, G(0.25), vec({0.1, 0.1}),
                                      vec({1, 1}), {false, false}, guessed),
              0.1, 1e-12);
  // F0 = √α treated as singular moves by its cell 0.1 at α = 0.01, before objective 1.
  const auto H = [](double a) { return vec({std::sqrt(a), -a}); };
  EXPECT_NEAR(optimizer.singularGuess(vec({0, 0}), vec({1, -1}), 0.5, H(0.5), 0.25, H(0.25), vec({0.1, 0.1}),
                                      vec({1, 1}), {true, false}, guessed),
              0.01, 1e-12);
  EXPECT_EQ(optimizer.singularGuess(vec({0, 0}), vec({1, -1}), 0.5, H(0.5), 0.25, H(0.25), vec({0, 0}), vec({1, 1}),
                                    {true, false}, guessed),
            1.0);
  EXPECT_EQ(log.containing("Singular guessing failed in alpha_max").size(), 1u);
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

std::shared_ptr<const Convergence> runConvergence(const std::shared_ptr<OptionsList>& o) {
  OptimizationProblemDetails details(o, nullptr);
  details.setConstraintsTolerance(1e-8);
  return details.createConvergence();
}

TEST(MOPOptimizer, RunChecksAndSettings) {
  TerminatorLog log;
  const auto o = rootOptions();
  MOPOptimizer optimizer(o);
  auto one = std::make_shared<TwoObjectives>(true, 0);
  one->m = 1;
  one->linearity.resize(1);
  SolveResult result;
  EXPECT_EQ(testing::whatOf<InvalidProblem>(
                [&] { optimizer.solveMOP(result, testing::mopOver(one, o), runConvergence(o), nullptr); }),
            "Illegal adapter for MO optimization, NLP optimization should be used");
  const auto off = rootOptions();
  off->setValue<std::string>("/Adapters/allow_numerical_diff", "DISABLED");
  MOPOptimizer offOptimizer(off);
  EXPECT_EQ(testing::whatOf<InvalidOption>([&] {
              offOptimizer.solveMOP(result, testing::mopOver(std::make_shared<TwoObjectives>(false, 0), off),
                                    runConvergence(off), nullptr);
            }),
            "Descent REQUIRES gradients, you should enable numerical/framed gradients at least");
  EXPECT_TRUE(log.containing("MOP started").empty());
  // A proper problem gets its settings and runs through the anchors and the front.
  o->setValue(kPrefix + "tangent_soc_tolerance", 5.0);
  MOPOptimizer clamped(o);
  auto adapter = problem();
  clamped.solveMOP(result, adapter, runConvergence(o), nullptr);
  EXPECT_EQ(result.first, SUCCESS);
  EXPECT_EQ(result.second, ConvergenceStatusEnum::SMALL_GRADIENT);
  EXPECT_EQ(clamped.tangentSocTolerance(), 1.0);
  EXPECT_EQ(clamped.terminatorData(), nullptr);
  for (const char* line : {"Anchor search started", "Anchor search finished with SUCCESS", "Anchors took:  Nobj ",
                           "Start iterative frontier construction", "Front discovery took:  Nobj ",
                           "Finished with SUCCESS status and ", "Done iterative frontier construction, status SUCCESS"})
    EXPECT_EQ(log.containing(line).size(), 1u) << line;
  EXPECT_GE(log.containing("Final point [").size(), 5u);
  EXPECT_EQ(log.containing("MOP started, front density 10").size(), 1u);
}

TEST(MOPOptimizer, AnchorAndLocalScalarizedSearches) {
  const auto o = rootOptions();
  MOPOptimizer optimizer(o);
  // f0 = (x0 − 1)² + x1² is least at (1, 0); f1 = x0 + 2 x1 at the corner (−2, −2).
  struct Case {
    int anchor;
    Eigen::VectorXd expected;
  };
  for (const Case& c : {Case{0, vec({1, 0})}, Case{1, vec({-2, -2})}}) {
    SCOPED_TRACE(c.anchor);
    auto adapter = problem();
    optimizer.beginRun(adapter, runConvergence(o), nullptr);
    EnumWrapper<OptimizerStatusEnum> status = SUCCESS;
    bool reached = true;
    optimizer.searchAnchor(status, adapter, c.anchor, reached);
    EXPECT_TRUE(status == SUCCESS || status == IMPROVED || status == NO_CHANGE) << status.toString();
    EXPECT_FALSE(reached);  // one level without enforced recursion
    EXPECT_LT((*adapter->currentPoint() - c.expected).norm(), 1e-3) << adapter->currentPoint()->transpose();
  }
  // The weighted sum f0 + f1 is least at (0.5, −1).
  auto adapter = problem();
  optimizer.beginRun(adapter, runConvergence(o), nullptr);
  EnumWrapper<OptimizerStatusEnum> status = SUCCESS;
  optimizer.searchScalarized(status, adapter, 2, vec({1, 1}), nullptr, nullptr);
  EXPECT_TRUE(status == SUCCESS || status == IMPROVED || status == MAXIMAL_ITERATIONS_REACHED) << status.toString();
  EXPECT_LT((*adapter->currentPoint() - vec({0.5, -1})).norm(), 1e-2) << adapter->currentPoint()->transpose();
  // With a cloud of designs the search is the global one, through the multistart search.
  EXPECT_EQ(testing::whatOf<UnsupportedProblem>([&] {
              optimizer.searchScalarized(status, adapter, 0, vec({1, 0.075}),
                                         std::make_shared<LightDesignArchive>(2, 100, 10), nullptr);
            }),
            "(nothing)");
  EXPECT_TRUE(status == SUCCESS || status == IMPROVED || status == MAXIMAL_ITERATIONS_REACHED) << status.toString();
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

// TwoObjectives with other bounds and objective linearity.
class Bounded : public TwoObjectives {
 public:
  Bounded(double lower, std::vector<int32_t> kinds) : TwoObjectives(true, 0), lower(lower) { linearity = kinds; }
  void defineBounds(double* l, double* u) override {
    l[0] = lower;
    l[1] = -2;
    u[0] = u[1] = 2;
  }
  double lower;
};

TEST(MOPOptimizer, AnchorDecisionsAndWeights) {
  TerminatorLog log;
  const auto o = rootOptions();
  MOPOptimizer optimizer(o);
  struct Case {
    const char* name;
    double lower;
    std::vector<int32_t> kinds;
    bool global;
    const char* warning;
  };
  const Case cases[] = {
      {"bounded, one nonlinear objective", -2, {1, 0}, true, nullptr},
      {"all linear", -2, {0, 0}, false, nullptr},
      {"formally unbounded",
       -3.4028234663852886e38,
       {1, 0},
       false,
       "Problem has formally unbounded domain - cannot do globalized anchor search"},
      {"far but bounded", -1e30, {1, 0}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = log.appender()->texts().size();
    auto adapter = testing::mopOver(std::make_shared<Bounded>(c.lower, c.kinds), o);
    EXPECT_EQ(optimizer.canGlobalizeAnchorSearch(adapter), c.global);
    const size_t warnings = log.appender()->texts().size() - before;
    EXPECT_EQ(warnings, c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_EQ(log.containing(c.warning).size(), 1u);
    }
  }
  // Anchor 0 of current objectives (10, 2): r = 5, w1 = max(0.075 · 5, 1) · 0.075 → 0.075.
  const Eigen::VectorXd w = MOPOptimizer::globalAnchorWeights(vec({10, 2}), 0, 0.075);
  EXPECT_EQ(w[0], 1);
  EXPECT_NEAR(w[1], 0.075, 1e-15);
  struct Steps {
    Eigen::VectorXd f1, f2, steps;
    double factor;
    bool within;
  };
  for (const Steps& s : {Steps{vec({0, 0}), vec({0.05, 5}), vec({1, 0}), 0.1, true},
                         Steps{vec({0, 0}), vec({0.15, 0}), vec({1, 1}), 0.1, false},
                         Steps{vec({0, 0}), vec({-0.1, 0.1}), vec({1, 1}), 0.1, true}})
    EXPECT_EQ(MOPOptimizer::isWithinSteps(s.f1, s.f2, s.steps, s.factor), s.within);
}

// With singular functions expected the cloud's non-dominated designs away from the known
// optimal ones become candidates: of f = (0, 3), (1, 1), (2, 2), (3, 0) and (1.02, 1.01) with
// the steps (0.5, 0.5), (2, 2) is dominated and (1.02, 1.01) lies within 0.1 step of a known
// optimal design at (1, 1).
TEST(MOPOptimizer, SingularCloudFilter) {
  const auto o = rootOptions();
  MOPOptimizer optimizer(o);
  auto mop = problem();
  optimizer.beginRun(mop, runConvergence(o), nullptr);
  auto cloud = std::make_shared<LightDesignArchive>(2, 100, 10);
  auto optimal = std::make_shared<LightDesignArchive>(2, 100, 10),
       other = std::make_shared<LightDesignArchive>(2, 100, 10);
  const std::vector<Eigen::VectorXd> fs{vec({0, 3}), vec({1.02, 1.01}), vec({2, 2}), vec({3, 0})};
  for (size_t i = 0; i < fs.size(); ++i) {
    DesignArchiveEntry e(vec({double(i), 0}), fs[i], Eigen::VectorXd());
    cloud->insert(e);
  }
  DesignArchiveEntry known(vec({9, 9}), vec({1, 1}), Eigen::VectorXd());
  optimal->insert(known);
  optimizer.filterSingularCloud(mop, cloud, vec({0.5, 0.5}), optimal, other);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(other->size(), 2);
  DesignArchiveEntry e;
  EXPECT_TRUE(other->findPoint(e, DesignArchiveEntry(vec({0, 0}))));
  EXPECT_TRUE(other->findPoint(e, DesignArchiveEntry(vec({3, 0}))));
  EXPECT_EQ(optimal->size(), 1);
}

// The anchor phase of a run of the optimizer over the adapter: its two pools, the box and the
// status.
struct AnchorPhase {
  std::shared_ptr<LightDesignArchive> optimalPool = std::make_shared<LightDesignArchive>(2, 1000, 100);
  std::shared_ptr<LightDesignArchive> notOptimalPool = std::make_shared<LightDesignArchive>(2, 1000, 100);
  MOPOptimizer::FrontBoundingBox box{2};
  EnumWrapper<OptimizerStatusEnum> status = INTERNAL_ERROR;

  AnchorPhase(MOPOptimizer& optimizer, const std::shared_ptr<MOPAdapter>& adapter,
              const std::shared_ptr<OptionsList>& o) {
    optimizer.beginRun(adapter, runConvergence(o), nullptr);
    optimizer.searchAnchors(status, adapter, box, optimalPool, notOptimalPool, nullptr);
  }
};

TEST(MOPOptimizer, LocalAnchorPhaseFillsThePoolsAndTheBox) {
  TerminatorLog log;
  const auto o = rootOptions();
  MOPOptimizer optimizer(o);  // maximal_depth 2, front_density 10
  AnchorPhase phase(optimizer, problem(), o);
  ASSERT_EQ(phase.status, SUCCESS);
  const auto& optimalPool = phase.optimalPool;
  const auto& notOptimalPool = phase.notOptimalPool;
  const MOPOptimizer::FrontBoundingBox& box = phase.box;
  // Two anchors, refined by weighted sums since the reduction was not enforced; the
  // bisection adds 2^2 − 1 half-way candidates.
  EXPECT_EQ(optimalPool->size(), 2);
  EXPECT_EQ(notOptimalPool->size(), 5);
  // Anchor 1 is the corner (−2, −2) with f = (13, −6); anchor 0 stays near (1, 0) with f0 ≈ 0.
  EXPECT_EQ(box.anchorValues.row(1), Eigen::RowVector2d(13, -6));
  EXPECT_LT(box.anchorValues(0, 0), 0.05);
  EXPECT_NEAR(box.cell[0], (13 - box.anchorValues(0, 0)) / 10, 1e-12);
  EXPECT_NEAR(box.nadir[1], -6 + 1.25 * (box.anchorValues(0, 1) + 6), 1e-12);
  EXPECT_EQ(box.scale[1], 1.5 + 6);  // reference f1 = 1.5 against the least f1 = −6
}

// The adapter's predefined anchors are taken without a search when they cover every
// objective; a shorter list is ignored with a warning and the anchors are searched.
TEST(MOPOptimizer, PredefinedAnchorsThatCoverEveryObjectiveReplaceTheSearch) {
  const auto o = rootOptions();
  DesignArchiveEntry first(vec({1, 0})), second(vec({-2, -2}));
  first.f = TwoObjectives::f(first.x);
  second.f = TwoObjectives::f(second.x);
  for (const bool complete : {true, false}) {
    TerminatorLog log;
    MOPOptimizer optimizer(o);
    auto adapter = problem();
    std::vector<DesignArchiveEntry> designs{first};
    if (complete) designs.push_back(second);
    adapter->replacePredefinedAnchors(designs);
    EXPECT_TRUE(designs.empty());
    EXPECT_EQ(adapter->predefinedAnchors().size(), complete ? 2u : 1u);
    const AnchorPhase phase(optimizer, adapter, o);
    ASSERT_EQ(phase.status, SUCCESS) << complete;
    const MOPOptimizer::FrontBoundingBox& box = phase.box;
    EXPECT_EQ(log.containing("Predefined anchor point").size(), complete ? 2u : 0u);
    EXPECT_EQ(log.containing("Predefined anchors do not cover the 2 objectives (1 designs) - ignored").size(),
              complete ? 0u : 1u);
    // f(1, 0) = (0, 1) as given; the search finds anchor 0 only near (1, 0). Anchor 1 is the
    // corner (−2, −2) with f = (13, −6) either way.
    if (complete) {
      EXPECT_EQ(box.anchorValues.row(0), Eigen::RowVector2d(0, 1));
    }
    EXPECT_EQ(box.anchorValues.row(1), Eigen::RowVector2d(13, -6));
  }
}

TEST(MOPOptimizer, ReoptimizationJudgesTheDescentStatus) {
  TerminatorLog log;
  const auto o = rootOptions();
  struct Case {
    OptimizerStatusEnum in;
    bool constrainedAndInfeasible;
    bool answer;
    OptimizerStatusEnum out;
    bool scatterAllowed;
  };
  const std::vector<Case> cases = {
      {SUCCESS, false, true, SUCCESS, true},
      {INTERNAL_ERROR, false, true, INTERNAL_ERROR, false},
      {INVALID_PROBLEM, false, false, INVALID_PROBLEM, true},
      {INVALID_OPTION, false, false, INVALID_OPTION, true},
      {USER_TERMINATED, false, false, USER_TERMINATED, true},
      {UNSUPPORTED_PROBLEM, false, false, UNSUPPORTED_PROBLEM, true},
      {INFEASIBLE_PROBLEM, false, true, INFEASIBLE_PROBLEM, false},
      {NAN_INF_PROBLEM, false, true, NAN_INF_PROBLEM, false},
      {SUCCESS, true, true, SUCCESS, false},
      {INTERNAL_ERROR, true, true, INTERNAL_ERROR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EnumWrapper<OptimizerStatusEnum>(c.in).toString());
    MOPOptimizer optimizer(o);
    auto mop = testing::mopOver(std::make_shared<TwoObjectives>(true, c.constrainedAndInfeasible ? 2 : 0), o);
    optimizer.beginRun(mop, runConvergence(o), nullptr);
    auto deformed = std::make_shared<MOPdeformedAdapter>(o, mop, false);
    if (c.constrainedAndInfeasible) deformed->setCurrentPoint(vec({2, 2}), false);  // c0 = 4 > 1
    EnumWrapper<OptimizerStatusEnum> status = c.in;
    bool scatterAllowed = true;
    EXPECT_EQ(optimizer.acceptReoptimization(status, deformed, scatterAllowed), c.answer);
    EXPECT_EQ(status, c.out);
    EXPECT_EQ(scatterAllowed, c.scatterAllowed);
  }
  EXPECT_FALSE(log.containing("Abnormal re-optimization status NAN_INF_PROBLEM").empty());
  EXPECT_EQ(log.containing("Abnormal re-optimization status INTERNAL_ERROR").size(), 2u);
  EXPECT_FALSE(log.containing("Got infeasible point upon re-optimization").empty());
}

TEST(MOPOptimizer, ReoptimizationWithoutParentReachesTheFront) {
  TerminatorLog log;
  const auto o = rootOptions();
  MOPOptimizer optimizer(o);
  auto mop = problem();
  optimizer.beginRun(mop, runConvergence(o), nullptr);
  MOPOptimizer::Reoptimization r;
  r.adapter = std::make_shared<MOPdeformedAdapter>(o, mop, false);
  r.descent = std::make_shared<MOPDescent>(o);
  r.tree = std::make_shared<DecisionTree>(2, 0, 0, -1.0);
  r.optimalPool = std::make_shared<LightDesignArchive>(2, 100, 10);
  r.scheme = mop->getDiffScheme();
  r.settings = MOPOptimizer::readQuasiNewtonSettings(o);
  MOPOptimizer::FrontBoundingBox box(2);
  box.cell = vec({0.5, 0.5});

  DesignArchiveEntry current(vec({0.5, 0.5}), TwoObjectives::f(vec({0.5, 0.5})), Eigen::VectorXd());
  const DesignArchiveEntry last = current;
  EnumWrapper<OptimizerStatusEnum> status = SUCCESS;
  double trust = -1.0;
  bool scatterAllowed = true;
  auto terminatorStatus = MOPDescentTerminatorInterface::HESSIAN_RESET;
  ASSERT_TRUE(optimizer.reoptimize(status, r, box, current, last, nullptr, false, 1.0, trust, scatterAllowed,
                                   terminatorStatus));
  EXPECT_TRUE(scatterAllowed);
  EXPECT_EQ(optimizer.terminatorData(), nullptr);
  EXPECT_TRUE(log.containing("Deformation is").empty());
  EXPECT_FALSE(log.containing("Final re-optimization status").empty());
  // Pareto set: x1 = 2 (x0 − 1), 0 ≤ x0 ≤ 1; neither objective got worse.
  EXPECT_NEAR(current.x[1], 2 * (current.x[0] - 1), 2e-2);
  EXPECT_EQ(current.f, TwoObjectives::f(current.x));
  EXPECT_LE(current.f[0], last.f[0]);
  EXPECT_LE(current.f[1], last.f[1]);
  // The start lies 1.5/√5 from the Pareto line, more than a quarter of max(1, ‖x‖).
  EXPECT_EQ(trust, 0.25);
}

TEST(MOPOptimizer, FrontConstructionFilesParetoOptimalDesigns) {
  TerminatorLog log;
  const auto o = rootOptions();
  MOPOptimizer optimizer(o);
  auto adapter = problem();
  optimizer.beginRun(adapter, runConvergence(o), nullptr);
  auto optimalPool = std::make_shared<LightDesignArchive>(2, 1000, 100);
  auto notOptimalPool = std::make_shared<LightDesignArchive>(2, 1000, 100);
  auto inheritance = std::make_shared<LightDesignArchive>(2, 1000, 100);
  MOPOptimizer::FrontBoundingBox box(2);
  EnumWrapper<OptimizerStatusEnum> status = INTERNAL_ERROR;
  optimizer.searchAnchors(status, adapter, box, optimalPool, notOptimalPool, nullptr);
  ASSERT_EQ(status, SUCCESS);
  ASSERT_TRUE(optimizer.refreshBoundingBox(adapter, box));
  optimizer.constructFront(status, adapter, box, optimalPool, notOptimalPool, inheritance, nullptr);
  EXPECT_EQ(status, SUCCESS);
  EXPECT_EQ(notOptimalPool->size(), 0);
  EXPECT_GE(optimalPool->size(), 3);
  EXPECT_EQ(log.containing("POOLS: not optimal").size(), log.containing("Initial point").size() + 1 +
                                                             log.containing("NO need to optimize").size() +
                                                             log.containing("nadir dominated").size());
  // The front of f0 = (x0 − 1)² + x1², f1 = x0 + 2 x1 on [−2, 2]²: along x1 = 2 (x0 − 1) for
  // f1 ≥ −4, f0 = 5 (x0 − 1)² with x0 = (f1 + 4) / 5; below, along the edge x1 = −2,
  // f0 = (f1 + 3)² + 4. The descents stop once the objectives change by less than their
  // tolerances (0.1 for f0), so each filed design lies within 0.1 above the front. No filed
  // design dominates another.
  std::vector<DesignArchiveEntry> front(size_t(optimalPool->size()));
  for (int i = 0; i < optimalPool->size(); ++i) ASSERT_TRUE(optimalPool->getEntry(i, front[size_t(i)]));
  for (const auto& e : front) {
    SCOPED_TRACE(::testing::Message() << e.x.transpose());
    const double f1 = e.f[1];
    const double best = f1 >= -4 ? 5 * std::pow((f1 + 4) / 5 - 1, 2) : std::pow(f1 + 3, 2) + 4;
    EXPECT_GE(e.f[0], best - 1e-9);
    EXPECT_LE(e.f[0], best + 0.1);
    EXPECT_NEAR((e.f - TwoObjectives::f(e.x)).norm(), 0.0, 1e-12);
    for (const auto& other : front)
      EXPECT_NE(Numerics::comparePareto(other.f.data(), e.f.data(), 2, 0.0), Numerics::PARETO_FIRST_DOMINATES);
  }
}

}  // namespace
}  // namespace qx::opt
