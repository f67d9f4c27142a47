// The final report of stochastic solutions: the optimistic infeasibility mark, the status
// corrections, the refusals, and the stores and overrides behind it.

#include "opt/stochastic/SolutionReport.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// Copies what one delivery holds, keyed by the design's x.
class Receiver : public UserProgressInterface {
 public:
  // What was delivered for one design, with the s-prefixed vectors holding the uncertainties of
  // their neighbours.
  struct Design {
    int32_t kind;
    std::vector<double> f, sf, c, sc, psi, spsi;
  };
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                 const DesignVectorRef* xs, const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override {
    ++calls;
    this->status = status;
    this->count = count;
    // A null pointer becomes an empty vector, which covers the x entries that come without
    // uncertainties.
    const auto copy = [](const double* v, int32_t n) { return v ? std::vector<double>(v, v + n) : std::vector<double>(); };
    // A refused report passes null arrays with a count of 0, so the loop must not touch them
    // before checking the count. Keying by x frees the tests from the tree's leaf order.
    for (int32_t i = 0; i < count; ++i)
      designs[copy(xs[i].values, xs[i].size)] = {
          statuses[i].kind,          copy(fs[i].values, fs[i].size),     copy(fs[i].uncertainties, fs[i].size),
          copy(cs[i].values, cs[i].size), copy(cs[i].uncertainties, cs[i].size), copy(psis[i].values, psis[i].size),
          copy(psis[i].uncertainties, psis[i].size)};
  }
  bool watch(bool, bool) override { return true; }

  int calls = 0;
  // Starting at -1 lets a delivered count of 0 be told apart from no delivery.
  int32_t status = -1, count = -1;
  std::map<std::vector<double>, Design> designs;
};

// Builds value records and uncertainty records alike; for the latter the numbers after x are the
// uncertainties.
SolutionEstimate estimate(double x, double f0, double f1, double c, double psi) {
  SolutionEstimate s;
  s.x = {x};
  s.objectives = {f0, f1};
  s.constraints = {c};
  s.psi = {psi};
  return s;
}

// Two objectives, one variable, one constraint; two mutually non-dominated solutions at
// x = 1 and x = 2, each with psi 0.3 and the given psi uncertainties.
struct Fixture {
  // The objectives (0, 1) and (1, 0) do not dominate each other, so both designs can stay in the
  // tree. Each uncertainty record repeats its design's x, without which the lookup in the
  // statistics store would fail. The members below are already constructed when this body runs, so
  // add can fill the stores.
  Fixture(double spsi1, double spsi2) : tree(std::make_shared<DecisionTree>(2, 1, 1, -1.0)) {
    add(estimate(1.0, 0.0, 1.0, 0.5, 0.3), estimate(1.0, 0.01, 0.02, 0.03, spsi1));
    add(estimate(2.0, 1.0, 0.0, 0.6, 0.3), estimate(2.0, 0.04, 0.05, 0.06, spsi2));
  }
  void add(const SolutionEstimate& s, const SolutionEstimate& u) {
    DesignStatus status;
    // A rejected insert would leave the tree with fewer leaves than the stores have designs, so it
    // is reported here.
    EXPECT_TRUE(tree->insert(s.objectives.data(), s.x.data(), s.constraints.data(), status, false));
    optimal.insert(s);
    statistics.insert(u);
  }
  void report(OptimizerStatusEnum status) {
    // The tolerance 0.05 is the one the psi figures of the cases are chosen against.
    reportStochasticSolutions(0.05, logger, nullptr, receiver, status, optimal, statistics, tree);
  }

  LogRecorder log{LoggingFacilityEnum::StochasticSolver};
  LoggerPtr logger = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticSolver));
  std::shared_ptr<DecisionTree> tree;
  SolutionStore optimal, statistics;
  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

TEST(StochasticSolutionReport, MarksSolutionsInfeasibleOnlyWhenEvenOptimisticallyViolated) {
  struct Case {
    const char* name;
    double spsi1, spsi2;
    int32_t kind1, kind2;
    int32_t status;
    // How many designs are expected to be logged as forcedly infeasible.
    size_t marked;
  };
  // psi 0.3 at tolerance 0.05: uncertainty 0.1 leaves 0.1 (violated), 0.2 leaves −0.1.
  const Case cases[] = {
      {"one of two violated", 0.1, 0.2, 2, 0, SUCCESS, 1},
      {"none violated", 0.2, 0.2, 0, 0, SUCCESS, 0},
      {"all violated: still reported, status IMPROVED", 0.1, 0.1, 2, 2, IMPROVED, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx(c.spsi1, c.spsi2);
    fx.report(SUCCESS);
    // The delivery must happen exactly once, and the fields read below come from it.
    ASSERT_EQ(fx.receiver->calls, 1);
    EXPECT_EQ(fx.receiver->status, c.status);
    ASSERT_EQ(fx.receiver->count, 2);
    // Looking a design up with at throws if it was not delivered, so a missing one cannot pass
    // unnoticed.
    const auto& d1 = fx.receiver->designs.at({1.0});
    const auto& d2 = fx.receiver->designs.at({2.0});
    EXPECT_EQ(d1.kind, c.kind1);
    EXPECT_EQ(d2.kind, c.kind2);
    // The second design's numbers differ from the first's in f and c, so arrays filled in a
    // different order from xs would show up here.
    EXPECT_EQ(d2.f, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(d2.sf, (std::vector<double>{0.04, 0.05}));
    EXPECT_EQ(d2.c, (std::vector<double>{0.6}));
    EXPECT_EQ(d2.sc, (std::vector<double>{0.06}));
    EXPECT_EQ(d2.psi, (std::vector<double>{0.3}));
    EXPECT_EQ(d2.spsi, (std::vector<double>{c.spsi2}));
    EXPECT_EQ(fx.log.containing("was forcedly marked infeasible").size(), c.marked);
    // The warning and the corrected status must appear together: only the case with both designs
    // marked expects either.
    EXPECT_EQ(fx.log.containing("Seems that we found no feasible solutions!").size(), c.status == IMPROVED ? 1u : 0u);
  }
}

// Each case breaks one thing in an otherwise complete fixture and expects a single delivery
// without solutions. What is missing decides the status: an absent store or tree passes the
// solve's own status through, while a gap found during the walk over the leaves becomes
// INTERNAL_ERROR.
TEST(StochasticSolutionReport, ReportsNoSolutionsWhenSomethingIsMissing) {
  struct Case {
    const char* name;
    OptimizerStatusEnum status;
    int what;  // 0 nothing removed, 1 no optimal store, 2 no statistics store, 3 one statistic missing, 4 no tree
    int32_t reported;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"fatal status", INVALID_PROBLEM, 0, INVALID_PROBLEM, {}},
      {"no optimal solutions", SUCCESS, 1, SUCCESS, {"Obtained no one optimal solution"}},
      {"no error estimates", SUCCESS, 2, SUCCESS, {"Error estimates are unavailable"}},
      {"one statistic missing", SUCCESS, 3, INTERNAL_ERROR,
       {"--- Statistics of optimal solution was NOT found in internal storage!", "--- FAILED to accumulate solutions"}},
      {"no tree", SUCCESS, 4, SUCCESS, {"Decision tree contains no solutions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx(0.2, 0.2);
    if (c.what == 1) fx.optimal.clear();
    if (c.what == 2) fx.statistics.clear();
    // Removes the record of x = 1, the smallest key. The store is not empty afterwards, so the
    // early refusal does not apply; one of two leaves is skipped and the size check fails.
    if (c.what == 3) fx.statistics.erase(fx.statistics.begin());
    if (c.what == 4) fx.tree.reset();
    fx.report(c.status);
    ASSERT_EQ(fx.receiver->calls, 1);
    EXPECT_EQ(fx.receiver->status, c.reported);
    EXPECT_EQ(fx.receiver->count, 0);
    // Lists only what must be logged, each exactly once; further messages do not fail the case.
    for (const auto& w : c.warnings) EXPECT_EQ(fx.log.containing(w).size(), 1u) << w;
  }
}

TEST(StochasticSolutionReport, StoreFindsOnlyTheExactDesign) {
  SolutionStore store;
  for (const std::vector<double>& x : {std::vector<double>{1.0, 2.0}, {1.0, 3.0}, {0.5, 9.0}}) {
    SolutionEstimate s;
    s.x = x;
    // The sum of the coordinates differs between the three designs, so theta tells which record
    // was found.
    s.theta = x[0] + x[1];
    store.insert(s);
  }
  const struct {
    std::vector<double> x;
    // Zero can stand for absent because the stored sums are 3, 4 and 9.5.
    double theta;  // 0: absent
  } cases[] = {{{1.0, 2.0}, 3.0}, {{1.0, 3.0}, 4.0}, {{0.5, 9.0}, 9.5}, {{1.0, 2.5}, 0}, {{1.0}, 0}, {{2.0, 0.0}, 0}};
  for (const auto& c : cases) {
    const SolutionEstimate* found = findSolution(store, c.x);
    if (c.theta == 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->theta, c.theta);
    }
  }
}

// The last case has two overrides on each side, so the counts match and index 2 is written in both
// vectors, while 5 and -1 fall outside and are passed over. In the second and third cases one map
// is empty, and neither vector may change.
TEST(SolutionEstimate, AppliesOverridesOnlyInMatchingPairs) {
  struct Case {
    const char* name;
    std::map<int, double> constraints, psi;
    std::vector<double> expectedConstraints, expectedPsi;
  };
  const Case cases[] = {
      {"both written", {{1, 9.0}}, {{0, 7.0}}, {1.0, 9.0, 3.0}, {7.0, 0.2, 0.3}},
      {"counts differ: untouched", {{1, 9.0}}, {}, {1.0, 2.0, 3.0}, {0.1, 0.2, 0.3}},
      {"no constraint overrides: untouched", {}, {{0, 7.0}}, {1.0, 2.0, 3.0}, {0.1, 0.2, 0.3}},
      {"an index outside is skipped", {{5, 9.0}, {2, 8.0}}, {{2, 6.0}, {-1, 5.0}}, {1.0, 2.0, 8.0}, {0.1, 0.2, 6.0}},
  };
  for (const Case& c : cases) {
    SolutionEstimate s;
    s.constraints = {1.0, 2.0, 3.0};
    s.psi = {0.1, 0.2, 0.3};
    s.constraintOverrides = c.constraints;
    s.psiOverrides = c.psi;
    s.applyOverrides();
    EXPECT_EQ(s.constraints, c.expectedConstraints) << c.name;
    EXPECT_EQ(s.psi, c.expectedPsi) << c.name;
  }
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

// The exact strings pin the spacing: x and f rows end without trailing blanks, whereas each c and
// psi value is followed by two spaces.
TEST(SolutionEstimate, TextFormShowsOverridesBesideTheirValues) {
  SolutionEstimate s;
  s.x = {1.5, -2};
  s.objectives = {0.25};
  s.constraints = {1, 2};
  s.psi = {0.1, 0.2};
  s.psiTotal = 0.3;
  s.psiTotalAlternative = 0.4;
  s.theta = 0.125;
  std::ostringstream plain;
  plain << s;
  EXPECT_EQ(plain.str(),
            "   x [2] :  1.5  -2\n   f [1] :  0.25\n   c [2] :  1  2  \n psi [2] :  0.1  0.2  \n"
            "psi total: 0.3 \n   theta : 0.125\n");

  // The overrides sit at different indices, constraint 1 and psi 0, which shows that each row
  // searches its own map. The plain values stay 2 and 0.1, since printing does not apply
  // overrides.
  s.constraintOverrides = {{1, 9}};
  s.psiOverrides = {{0, 0.7}};
  std::ostringstream overridden;
  overridden << s;
  EXPECT_EQ(overridden.str(),
            "   x [2] :  1.5  -2\n   f [1] :  0.25\n   c [2] :  1  2 (9)  \n psi [2] :  0.1 (0.7)  0.2  \n"
            "psi total: 0.3 (0.4)\n   theta : 0.125\n");

  // With x, f and c empty their rows are dropped, leaving the psi total and theta.
  std::ostringstream empty;
  empty << SolutionEstimate();
  EXPECT_EQ(empty.str(), "psi total: 0 \n   theta : 0\n");
}

TEST(SolutionEstimate, PrintsSolutionAndUncertaintiesInOneTraceMessage) {
  LogRecorder log{LoggingFacilityEnum::StochasticSolver};
  const auto logger = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticSolver));
  SolutionEstimate s, u;
  // Different theta values tell the solution's part of the message from the uncertainties' part.
  s.theta = 1;
  u.theta = 2;
  printSolution(logger, nullptr, s, u);
  const auto lines = log.containing("Solution:\n");
  // A single match is required before lines[0] is searched.
  ASSERT_EQ(lines.size(), 1u);
  // One message, each of its lines behind the appender's prefix.
  std::size_t at = 0;
  // Every search starts where the previous part was found, so the parts must occur in this order:
  // theta 1 before the uncertainties' heading and theta 2 after it.
  for (const char* part : {"Solution:", "psi total: 0 ", "   theta : 1", "Stat. uncertainties:", "   theta : 2"}) {
    at = lines[0].find(part, at);
    ASSERT_NE(at, std::string::npos) << part << " in " << lines[0];
  }
}

}  // namespace
}  // namespace qx::opt
