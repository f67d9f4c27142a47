// The multistart solver's pieces that need no nested solve: its options, the order of its
// candidates, the pruning of the candidate set, its capability answers and the sizing
// formulas of its local stage.

#include "opt/global/MultiStartPI.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

const std::string kPrefix = "/Algorithms/MultiStartPI/";

std::shared_ptr<const Registry> registry() { return std::make_shared<const Registry>(MultiStartPI::registerOptions); }

TEST(MultiStartPI, OptionsAndTheirRanges) {
  OptionsList options(registry());
  const auto accepts = [&](const std::string& name, auto value) {
    try {
      return options.setValue(kPrefix + name, value);
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const char* name : {"maximal_gradient_tolerance", "maximal_coordinate_tolerance", "maximal_objective_tolerance",
                           "lower_objective_range_factor", "upper_objective_range_factor"}) {
    EXPECT_TRUE(accepts(name, 0.0)) << name;
    EXPECT_FALSE(accepts(name, 1.0)) << name;
  }
  EXPECT_TRUE(accepts("tolerance_reduction_factor", 2.0));
  EXPECT_FALSE(accepts("tolerance_reduction_factor", 1.999));
  EXPECT_TRUE(accepts("first_stage_scenario", std::string("pi_light")));
  EXPECT_FALSE(accepts("first_stage_scenario", std::string("PI_HEAVY")));

  const OptionsList defaults(registry());
  EXPECT_EQ(defaults.getInt(kPrefix + "first_stage_train_volume"), -1);
  EXPECT_EQ(defaults.getInt(kPrefix + "first_stage_maximal_initial_guesses"), 250);
  EXPECT_EQ(defaults.getString(kPrefix + "first_stage_scenario"), "AUTO");
  EXPECT_FALSE(defaults.getBool(kPrefix + "plain_multistart"));
  EXPECT_EQ(defaults.getDouble(kPrefix + "tolerance_reduction_factor"), 20.0);
  EXPECT_EQ(defaults.getDouble(kPrefix + "diving_period"), 10.0);
  EXPECT_EQ(registry()->find(kPrefix + "diving_period").description(),
            "We'll 'dive' to 'exact' solution on every diving_period * N candidate solution, take this parameter "
            "negative to disable diving");
}

DesignArchiveEntry candidate(double x, double f, double key, double mark = 1.0) {
  DesignArchiveEntry e(Eigen::VectorXd::Constant(1, x));
  e.f = Eigen::Vector2d(f, key);
  e.c = Eigen::VectorXd::Constant(1, mark);
  return e;
}

std::vector<double> points(const MultiStartPI::CandidateSet& set) {
  std::vector<double> out;
  for (const auto& e : set.entries()) out.push_back(e.x[0]);
  return out;
}

TEST(MultiStartPI, CandidatesByViolationThenValueThenInsertion) {
  MultiStartPI::CandidateSet set;
  set.insert(candidate(1, 4, 0.1));  // violating: after every feasible one
  set.insert(candidate(2, 5, 0.0));
  set.insert(candidate(3, 5, 0.0));  // equal keys and values keep insertion order
  set.insert(candidate(4, 3, 0.0));  // a smaller value goes first
  set.insert(candidate(5, 5, 0.0));
  EXPECT_EQ(points(set), (std::vector<double>{4, 2, 3, 5, 1}));
  EXPECT_EQ(set.takeFront().x[0], 4);
  set.truncate(2);
  EXPECT_EQ(points(set), (std::vector<double>{2, 3}));
}

TEST(MultiStartPI, SelectionKeysAreAppendedAndStripped) {
  DesignArchiveEntry e = candidate(1, 2, 0.5);
  MultiStartPI::stripSelectionKeys(e);
  EXPECT_EQ(e.f.size(), 1);
  EXPECT_EQ(e.c.size(), 0);
  // (lower − c) / max(1, |lower|) and (c − upper) / max(1, |upper|), the largest of them.
  EXPECT_DOUBLE_EQ(MultiStartPI::relativeViolation(Eigen::Vector2d(-5, 3.5), Eigen::Vector2d(-4, 0),
                                                   Eigen::Vector2d(4, 2)),
                   0.75);
  EXPECT_DOUBLE_EQ(MultiStartPI::relativeViolation(Eigen::Vector2d(0, 1), Eigen::Vector2d(-4, 0),
                                                   Eigen::Vector2d(4, 2)),
                   -0.5);
}

// Best candidate at (3, 4) with value 10: with no slope estimate the window is 0.3 × 10, the
// threshold 13, and the scale 0.5 × 0.25 × 5.
TEST(MultiStartPI, ReductionDropsWorseAndCloseCandidates) {
  LogRecorder log({LoggingFacilityEnum::MultiStartPI});
  MultiStartPI solver(std::make_shared<OptionsList>(registry()));
  const auto at = [](double x0, double x1, double f, double mark) {
    DesignArchiveEntry e(Eigen::Vector2d(x0, x1));
    e.f = Eigen::Vector2d(f, 0.0);
    e.c = Eigen::VectorXd::Constant(1, mark);
    return e;
  };
  MultiStartPI::CandidateSet set;
  set.insert(at(3, 4, 10, 1));
  set.insert(at(-3, -4, 14, 1));    // above the threshold: removed
  set.insert(at(3.3, 4, 11, 1));    // 0.3 from the best: removed
  set.insert(at(3, 4.625, 11, 1));  // exactly the scale away: stays
  set.insert(at(3.1, 4, 100, 0));   // settled (mark 0): stays
  const double none = 3.4028234663852886e38;
  const std::pair<double, double> window(0.01, 0.3);
  solver.reduceCandidates(set, nullptr, none, none, &window);
  EXPECT_EQ(log.containing("Reduction stage I :  threshold 13, scale 0.625, removed 2, leaved 3").size(), 1u);
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set.front().x, Eigen::Vector2d(3, 4));
  EXPECT_EQ(log.containing("Reduction stage II : ").size(), 1u);
}

TEST(MultiStartPI, OneCandidateIsNeverRemoved) {
  MultiStartPI solver(std::make_shared<OptionsList>(registry()));
  MultiStartPI::CandidateSet set;
  set.insert(candidate(0.5, 0.5, 0.0));
  solver.reduceCandidates(set, nullptr, 0.0, 0.0, nullptr);
  EXPECT_EQ(set.size(), 1u);
}

TEST(MultiStartPI, Capabilities) {
  const MultiStartPI solver(nullptr);
  EXPECT_EQ(solver.name(), "MultiStartPI");
  EXPECT_EQ(solver.minimalDimensionality(), 1);
  EXPECT_EQ(solver.maximalDimensionality(), 200);
  EXPECT_EQ(solver.maximalConstraintsNumber(), 200);
  EXPECT_EQ(solver.minimalObjectivesNumber(), 0);
  EXPECT_EQ(solver.maximalObjectivesNumber(), 1);
  EXPECT_EQ(solver.supportedVariablesType(), MIXED);
  EXPECT_TRUE(solver.isGlobalSolver());
  EXPECT_FALSE(solver.isGlobalMOPSolver());
  EXPECT_FALSE(solver.supportsStrictFeasibility());
  EXPECT_TRUE(solver.supportsBudgetMode());
  EXPECT_EQ(solver.objectivesGradientsRequirements().value(), GradientRequirementsEnum::OPTIONAL);
}

TEST(MultiStartPI, LocalStageSizes) {
  struct Cap {
    int option;
    int64_t candidates;
    double intensity;
    int cap;
  };
  for (const Cap& c : {Cap{-1, 11, 0.5, 6}, Cap{-1, 11, 1.0, 11}, Cap{0, 11, 0.01, 1}, Cap{-1, 0, 1.0, 1},
                       Cap{4, 11, 1.0, 4}})
    EXPECT_EQ(MultiStartPI::candidateCap(c.option, c.candidates, c.intensity), c.cap) << c.candidates;
  struct Dive {
    int dimension;
    double option;
    int period;
  };
  for (const Dive& d : {Dive{3, 0.5, 2}, Dive{3, 0.1, 1}, Dive{3, 10.0, 30}, Dive{3, 0.0, -1}, Dive{3, -1.0, -1}})
    EXPECT_EQ(MultiStartPI::divePeriod(d.dimension, d.option), d.period) << d.option;
}

// The statuses of the surrogate-based search that end a run at the harvest: the severe ones
// and a stop; an internal error only when the search's model could be trained, for a model
// that could not be leaves the local stage to start from the designs known.
TEST(MultiStartPI, SearchStatusesThatEndTheRun) {
  struct Case {
    OptimizerStatusEnum status;
    bool trainingFailed;
    bool ends;
  };
  for (const Case& c :
       {Case{INTERNAL_ERROR, false, true}, Case{INTERNAL_ERROR, true, false}, Case{INVALID_PROBLEM, false, true},
        Case{INVALID_PROBLEM, true, true}, Case{INVALID_OPTION, false, true}, Case{USER_TERMINATED, false, true},
        Case{SUCCESS, false, false}, Case{IMPROVED, false, false}, Case{MAXIMAL_ITERATIONS_REACHED, false, false},
        Case{NAN_INF_PROBLEM, false, false}, Case{INFEASIBLE_PROBLEM, false, false}})
    EXPECT_EQ(MultiStartPI::searchEndsRun(c.status, c.trainingFailed), c.ends)
        << EnumWrapper<OptimizerStatusEnum>(c.status).toString() << " " << c.trainingFailed;
}

// With the training, search and point volumes given the budget fit is not asked; the number
// of initial guesses is 20 in one dimension, else twice the training volume capped by
// "first_stage_maximal_initial_guesses" (250).
TEST(MultiStartPI, FirstStageInitialGuesses) {
  const MultiStartPI solver(std::make_shared<OptionsList>(registry()));
  struct Case {
    int dimension, train, guesses;
  };
  for (const Case& c : {Case{3, 200, 250}, Case{3, 100, 200}, Case{1, 200, 20}, Case{1, 5, 20}}) {
    int train = c.train, search = 4, points = 2, guesses = -1;
    solver.firstStageHeuristics(c.dimension, 1000, train, search, points, guesses, 0.5);
    EXPECT_EQ(guesses, c.guesses) << c.dimension << " " << c.train;
    EXPECT_EQ(train, c.train);
    EXPECT_EQ(search, 4);
    EXPECT_EQ(points, 2);
  }
}

}  // namespace
}  // namespace qx::opt
