// Runs of the multi-objective surrogate-based optimizer over the real option set: the
// set-up's refusals, a finite design space already covered, a whole run with its budget and
// seed, and the manager's answer to a problem the optimizer's wrapper refuses.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/global/ProbabilityImprovementMO.h"
#include "opt/global/UserProblemWrapper.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using MO = ProbabilityImprovementMO;
using testing::LogRecorder;

// The largest finite float, held as a double. The cases below use it, with either sign, as a bound
// that stands for no bound at all.
constexpr double kFltMax = 3.4028234663852886e38;

// The optimizer is installed before the list is built from the registry, so the list is made from
// a filled registry. Several tests call this, so installOptimizer may run more than once in one
// process.
std::shared_ptr<OptionsList> allOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

// The details object lives only for this call, so the convergence it creates has to stay usable
// after it is gone.
std::shared_ptr<const Convergence> convergenceOf(const std::shared_ptr<OptionsList>& options) {
  OptimizationProblemDetails details(options, nullptr);
  return details.createConvergence();
}

// K objectives (x0 − j/(K − 1))² of n variables on [0, 1]ⁿ, the description adjustable.
class Parabolas : public UserProblemInterface {
 public:
  // With these defaults the objectives are x0² and (x0 − 1)². One falls as the other rises between
  // 0 and 1, so the whole interval is the Pareto front.
  int32_t n = 1, K = 2;
  // One value declared for each objective: 1 is the expensive default, 0 makes all of them cheap,
  // and 2 is a declaration the set-up must refuse.
  int32_t cost = 1;
  double lower = 0, upper = 1;
  // Empty means type 0 for each variable. Otherwise it needs at least n entries, since
  // defineVariablesTypes indexes it without a check.
  std::vector<int32_t> types;
  // Its length is also the number of constraints, so one entry both adds a constraint and sets its
  // cost.
  std::vector<int32_t> constraintCosts;
  double constraintLower = 0, constraintUpper = 1;
  // Each row must hold n + K numbers, because defineInitialGuesses reads that far without
  // checking.
  std::vector<std::vector<double>> guesses;  // x then the K objectives
  // Counts calls of evaluateObjectives, one per design whatever K is. Constraint calls are not
  // counted. It is atomic so that calls from several threads would not lose counts.
  std::atomic<int> evaluations{0};
  int32_t variablesCount() override { return n; }
  void defineVariablesTypes(int32_t* t) override {
    for (int32_t i = 0; i < n; ++i) t[i] = types.empty() ? 0 : types[size_t(i)];
  }
  void defineBounds(double* l, double* u) override {
    for (int32_t i = 0; i < n; ++i) l[i] = lower, u[i] = upper;
    // Two variables with two types given replace the common bounds just written, so lower and
    // upper have no effect in that case.
    if (n == 2 && types.size() == 2) l[0] = 0, u[0] = 2, l[1] = 1, u[1] = 4;
  }
  int32_t objectivesCount() override { return K; }
  void defineObjectivesCosts(int32_t* c) override { std::fill(c, c + K, cost); }
  int32_t constraintsCount() override { return int32_t(constraintCosts.size()); }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts.begin(), constraintCosts.end(), c); }
  void defineConstraintsBounds(double* l, double* u) override {
    for (size_t j = 0; j < constraintCosts.size(); ++j) l[j] = constraintLower, u[j] = constraintUpper;
  }
  // The count is returned even when x is null, so a caller can ask for it first and size its
  // arrays afterwards. Objective values are written only if f is given too, and the constraints
  // array is left untouched.
  unsigned defineInitialGuesses(double* x, double* f, double*) override {
    if (x) {
      for (size_t i = 0; i < guesses.size(); ++i) {
        // Designs lie one after another: with n = 2, guess 3 starts at x[6]. The objectives below
        // follow the same layout with K in place of n.
        for (int32_t j = 0; j < n; ++j) x[i * size_t(n) + size_t(j)] = guesses[i][size_t(j)];
        if (f)
          for (int32_t k = 0; k < K; ++k) f[i * size_t(K) + size_t(k)] = guesses[i][size_t(n + k)];
      }
    }
    return unsigned(guesses.size());
  }
  // The unnamed third argument is ignored: each call writes all K values.
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++evaluations;
    for (int32_t k = 0; k < K; ++k) {
      // The minima are spread evenly over [0, 1]: K = 3 gives 0, 0.5 and 1. A single objective is
      // centred at 0 apart, since the formula would divide 0 by 0.
      const double centre = K > 1 ? double(k) / (K - 1) : 0.0;
      out[k] = (x[0] - centre) * (x[0] - centre);
    }
  }
  // Each constraint has the value x0, so its bounds act directly on the first variable.
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    for (size_t j = 0; j < constraintCosts.size(); ++j) out[j] = x[0];
  }
};

// Keeps the final designs it receives.
class Receiver : public UserProgressInterface {
 public:
  // Each report replaces the one before, so the last one remains. The numbers are copied out as
  // {x0, f0, f1}, which keeps them readable after the call but requires at least two objectives.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef*, const DesignVectorRef*) override {
    lastStatus = status;
    designs.clear();
    for (int32_t i = 0; i < count; ++i)
      designs.push_back({xs[i].values[0], fs[i].values[0], fs[i].values[1]});
  }
  bool watch(bool, bool) override { return true; }
  int32_t lastStatus = -100;
  std::vector<std::array<double, 3>> designs;
};

TEST(ProbabilityImprovementMORun, SetUpRefusals) {
  // Each change starts from a default Parabolas, which the optimizer accepts, so the refusal comes
  // from the altered setting alone.
  struct Case {
    const char* what;
    std::function<void(Parabolas&)> change;
    OptimizerStatusEnum status;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"one objective", [](Parabolas& p) { p.K = 1; }, UNSUPPORTED_PROBLEM,
       "FATAL: MOSBO method does not support single-objective/CSP problems"},
      {"eleven objectives", [](Parabolas& p) { p.K = 11; }, UNSUPPORTED_PROBLEM,
       "FATAL: MOSBO supports at most 10 objectives"},
      {"no lower bound", [](Parabolas& p) { p.lower = -kFltMax; }, UNSUPPORTED_PROBLEM,
       "FATAL: SBO methods do not support non-compact design spaces"},
      {"crossed bounds", [](Parabolas& p) { p.lower = 2; }, INVALID_PROBLEM, "FATAL: Illegal box bounds"},
      {"unknown type", [](Parabolas& p) { p.types = {7}; }, INVALID_PROBLEM, "FATAL: Uknown type of design variables"},
      {"all cheap", [](Parabolas& p) { p.cost = 0; }, UNSUPPORTED_PROBLEM, "No expensive observables found"},
      {"unbounded constraint",
       [](Parabolas& p) {
         // One cheap constraint, open on both sides, so it restricts nothing.
         p.constraintCosts = {0};
         p.constraintLower = -kFltMax, p.constraintUpper = kFltMax;
       },
       INVALID_PROBLEM, "FATAL: unbounded constraints are NOT supported by definition!"},
      {"too many variables", [](Parabolas& p) { p.n = 201; }, UNSUPPORTED_PROBLEM,
       "FATAL: SBO methods do not support large scale problems"},
  };
  const auto options = allOptions();
  for (const Case& c : cases) {
    // The recorder, problem and optimizer are new for each case, so the message and evaluation
    // counts below belong to that case alone.
    LogRecorder log({LoggingFacilityEnum::MOSBO});
    auto problem = std::make_shared<Parabolas>();
    c.change(*problem);
    MO mo(options);
    // runMOSBO takes an already wrapped problem, so the wrapping that solve spares its callers is
    // done here by hand.
    auto wrapper = std::make_shared<UserProblemWrapper>(problem, nullptr);
    const auto status = mo.runMOSBO(wrapper, wrapper, convergenceOf(options), 40, 1e-5, nullptr, nullptr);
    EXPECT_EQ(status.value(), c.status) << c.what;
    EXPECT_EQ(log.containing(c.text).size(), 1u) << c.what;
    // A refusal has to come before the user's functions are called even once.
    EXPECT_EQ(problem->evaluations, 0) << c.what;
  }
}

TEST(ProbabilityImprovementMORun, CoveredIntegerSpaceIsNoChange) {
  // Two integer variables on [0, 2] and [1, 4]: 12 designs, all given.
  const auto options = allOptions();
  LogRecorder log({LoggingFacilityEnum::MOSBO});
  auto problem = std::make_shared<Parabolas>();
  problem->n = 2;
  // Besides the type of each variable, this switches defineBounds to its two-variable box.
  problem->types = {1, 1};
  for (int a = 0; a <= 2; ++a)
    for (int b = 1; b <= 4; ++b)
      problem->guesses.push_back({double(a), double(b), (a - 0.0) * (a - 0.0), (a - 1.0) * (a - 1.0)});
  MO mo(options);
  auto wrapper = std::make_shared<UserProblemWrapper>(problem, nullptr);
  EXPECT_EQ(mo.runMOSBO(wrapper, wrapper, convergenceOf(options), 40, 1e-5, nullptr, nullptr).value(), NO_CHANGE);
  EXPECT_EQ(log.containing("Number of input guesses 12 EXCEEDS maximal phase volume 12 - nothing to do!").size(), 1u);
  // The objective values came with the guesses, so none had to be computed.
  EXPECT_EQ(problem->evaluations, 0);
  // The given designs went to the Pareto archive: the front of (a², (a − 1)²) is a = 0, 1.
  ASSERT_TRUE(mo.paretoArchive());
  // a = 0 gives (0, 1), a = 1 gives (1, 0), and a = 2 gives (4, 1), which is dominated. Since b
  // does not enter the objectives, four designs share each point, so the archive size is checked
  // only from below.
  EXPECT_GE(mo.paretoArchive()->size(), 2);
}

// Two parabolas with 40 evaluations: the budget holds, the front lies between the minima, and
// the default seed follows from the run's sizes, the same in two runs.
TEST(ProbabilityImprovementMORun, WholeRunWithinBudget) {
  const auto options = allOptions();
  std::vector<std::string> seeds;
  for (int run = 0; run < 2; ++run) {
    LogRecorder log({LoggingFacilityEnum::MOSBO});
    auto problem = std::make_shared<Parabolas>();
    auto receiver = std::make_shared<Receiver>();
    MO mo(options);
    const auto status = mo.solve(problem, receiver, convergenceOf(options), nullptr, 40, nullptr, nullptr);
    EXPECT_TRUE(status.value() == SUCCESS || status.value() == IMPROVED) << status.toString();
    EXPECT_LE(problem->evaluations, 40);
    EXPECT_EQ(mo.anchorBudgetFraction(), 0.3);
    EXPECT_EQ(log.containing("MOSBO started").size(), 1u);
    EXPECT_FALSE(log.containing("Effective subproblem evaluation budget: ").empty());
    int inside = 0;
    for (const auto& d : receiver->designs) {
      // The reported objective must belong to the reported design: x0 = 0.4 has to come with 0.16.
      EXPECT_NEAR(d[1], (d[0] - 0) * (d[0] - 0), 1e-12);
      if (d[0] >= -0.05 && d[0] <= 1.05) ++inside;
    }
    EXPECT_GE(inside, 2);
    const auto line = log.containing("Using initial seed ");
    // Checked with ASSERT because line[0] is read next.
    ASSERT_EQ(line.size(), 1u);
    seeds.push_back(line[0]);
    // constraints + n + known designs + 2K + train volume.
    const auto fitted = log.containing("Fitted values: total budget 40, train set ");
    ASSERT_EQ(fitted.size(), 1u);
    // The 10 is the length of "train set ", so parsing starts at the number and stops at the first
    // character that is not a digit.
    const int T = std::stoi(fitted[0].substr(fitted[0].find("train set ") + 10));
    // The terms are 0 constraints, 1 variable, 0 known designs, twice the 2 objectives, and T.
    // With T = 20 the seed would be 25.
    EXPECT_NE(line[0].find("Using initial seed " + std::to_string(0 + 1 + 0 + 4 + T)), std::string::npos);
  }
  EXPECT_EQ(seeds[0], seeds[1]);
}

// A cost declaration other than 0 and 1 reaches the caller as InvalidProblem: from the
// optimizer's own solve with its wrapper's text, and from the manager, whose problem layer
// refuses it first.
TEST(ProbabilityImprovementMORun, RefusedCostsAreInvalidProblems) {
  const auto options = allOptions();
  auto problem = std::make_shared<Parabolas>();
  problem->cost = 2;
  auto receiver = std::make_shared<Receiver>();
  MO mo(options);
  EXPECT_EQ(testing::whatOf<InvalidProblem>(
                [&] { mo.solve(problem, receiver, convergenceOf(options), nullptr, 40, nullptr, nullptr); }),
            "FATAL: incorrect objectives cost definition");
  OptimizationManager manager(options, nullptr, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options, nullptr);
  // The manager's wording is left open: any InvalidProblem will do, as "(nothing)" is the result
  // when none is thrown.
  EXPECT_NE(testing::whatOf<InvalidProblem>(
                [&] { manager.solveProblem(problem, receiver, details, nullptr, true, nullptr); }),
            "(nothing)");
  EXPECT_EQ(problem->evaluations, 0);
}

// An unbounded variable: the manager refuses it before the optimizer sees it; the optimizer
// itself answers UNSUPPORTED_PROBLEM.
TEST(ProbabilityImprovementMORun, UnboundedBox) {
  const auto options = allOptions();
  LogRecorder log({LoggingFacilityEnum::MOSBO, LoggingFacilityEnum::OptimizationManager});
  auto problem = std::make_shared<Parabolas>();
  // The lower bound stays 0, so one open side is enough for a refusal.
  problem->upper = kFltMax;
  auto receiver = std::make_shared<Receiver>();
  MO mo(options);
  EXPECT_EQ(mo.solve(problem, receiver, convergenceOf(options), nullptr, 40, nullptr, nullptr).value(),
            UNSUPPORTED_PROBLEM);
  EXPECT_EQ(log.containing("FATAL: SBO methods do not support non-compact design spaces").size(), 1u);
  OptimizationManager manager(options, nullptr, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options, nullptr);
  // Unlike the wrong cost declaration, this refusal comes back as a status and not as an
  // exception.
  EXPECT_EQ(manager.solveProblem(problem, receiver, details, nullptr, true, nullptr).value(), INVALID_PROBLEM);
  EXPECT_EQ(log.containing("Unbounded design variables are NOT supported").size(), 1u);
  EXPECT_EQ(problem->evaluations, 0);
}

// "PUSHED" anchors are searched by the catalogue's multistart, and the run ends with an
// ordinary status.
TEST(ProbabilityImprovementMORun, PushedAnchorsGoThroughTheMultistart) {
  const auto options = allOptions();
  // Set before the optimizer is constructed from these options.
  options->setValue(std::string(MO::kPrefix) + "anchor_search_type", "PUSHED");
  LogRecorder log({LoggingFacilityEnum::MOSBO});
  auto problem = std::make_shared<Parabolas>();
  auto receiver = std::make_shared<Receiver>();
  MO mo(options);
  // The status is checked inside the call. If UnsupportedProblem is thrown, that check is skipped
  // and the comparison after it shows the exception's text.
  const std::string thrown = testing::whatOf<UnsupportedProblem>([&] {
    const auto status = mo.solve(problem, receiver, convergenceOf(options), nullptr, 40, nullptr, nullptr);
    EXPECT_TRUE(status.value() == SUCCESS || status.value() == IMPROVED) << status.toString();
  });
  EXPECT_EQ(thrown, "(nothing)");
  EXPECT_EQ(log.containing("Anchor search type:           PUSHED").size(), 1u);
  EXPECT_EQ(log.containing("Started anchor search...").size(), 1u);
}

// A pushed anchor's multistart (with its global stage) plans within the anchor's budget: the
// budget handed to the anchor is the functions budget of its nested search.
TEST(ProbabilityImprovementMORun, PushedAnchorSearchPlansWithinTheAnchorBudget) {
  const auto options = allOptions();
  options->setValue(std::string(MO::kPrefix) + "anchor_search_type", "PUSHED");
  options->setValue("/OptimizationManager/global_phase_intensity", 0.5);
  LogRecorder log({LoggingFacilityEnum::MOSBO, LoggingFacilityEnum::MultiStartPI});
  auto problem = std::make_shared<Parabolas>();
  auto receiver = std::make_shared<Receiver>();
  MO mo(options);
  // The returned status is not looked at, since this test judges the run by its log.
  mo.solve(problem, receiver, convergenceOf(options), nullptr, 40, nullptr, nullptr);
  const auto anchors = log.containing("Anchor 0 search budget ");
  ASSERT_FALSE(anchors.empty());
  const std::string& anchor = anchors.front();
  // The 14 is the length of "search budget ", which places the parse on the number.
  const int budget = std::stoi(anchor.substr(anchor.find("search budget ") + 14));
  ASSERT_GT(budget, 0);
  const auto planned = log.containing("Estimated total budget ");
  // Without a planned line the loop below would pass without comparing anything.
  ASSERT_FALSE(planned.empty());
  // Each recorded plan, whichever anchor it serves, is held against the budget of the first
  // "Anchor 0" line.
  for (const std::string& line : planned)
    EXPECT_LE(std::stoi(line.substr(line.find("total budget ") + 13)), budget) << line;
}

}  // namespace
}  // namespace qx::opt
