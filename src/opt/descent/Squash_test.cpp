/*
 * Checks the squash object from its options up to its update entry point, on small problems whose
 * results can be worked out by hand. An update either returns the cached record or builds one from
 * the gradients at the adapter's point and at nearby history points; determineData then calls
 * buildKKTData once per sign pattern and keeps the record with the smallest residual. Some tests
 * call these steps directly, others run update and read both the published record and the log
 * lines, so the log wording is part of what is checked. SpySquash replaces the virtual
 * buildKKTData to test the control flow without solving a program.
 */
#include "opt/descent/Squash.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/descent/DescentTestSupport.h"
#include "opt/solverapi/Enumerations.h"

#include <coin/CoinError.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>

namespace qx::opt {
namespace {

using testing::descentOptions;
using testing::GradientMOPAdapter;
using testing::GradientNLPAdapter;
using testing::mat;
using testing::vec;
constexpr auto list = testing::activeList;

const std::string kPrefix = "/Algorithms/Squash/";

LoggerPtr squashLogger() { return LoggerManager::getLogger(LoggingFacilityEnum::Squash); }

// Covers the names, ranges and descriptions of the squash options, then the one value that Squash
// changes after reading it.
TEST(SquashOptions, RangesDefaultsAndTheStoredRigidityFactor) {
  const auto registry = testing::descentRegistry();
  const char* names[] = {"allow_squash",
                         "allow_squash_topology",
                         "allow_internal_squash",
                         "allow_analytic_squash",
                         "squash_maximal_dimensionality",
                         "squash_opt_scale_factor",
                         "squash_diff_scale_factor",
                         "maximal_squash_history_factor",
                         "drift_scale",
                         "simplex_coordinate_tolerance",
                         "simplex_minimal_constraints_rigidity_factor",
                         "simplex_constraints_rigidity_factor",
                         "simplex_maximal_age_factor",
                         "simplex_statistics_window_size_factor",
                         "simplex_statistics_window_distance_factor",
                         "simplex_maximal_iterations",
                         "simplex_full_debug"};
  // Finds each option by its full name and validates its registered definition; the message names
  // the option that fails.
  for (const char* name : names) EXPECT_NO_THROW(registry->find(kPrefix + name).validate()) << name;
  EXPECT_EQ(registry->find(kPrefix + "simplex_maximal_iterations").description(), "");
  EXPECT_EQ(registry->find(kPrefix + "simplex_full_debug").description(), "");
  EXPECT_EQ(registry->find(kPrefix + "allow_squash").description(), "Enable/Disable squashing globally");

  auto options = std::make_shared<OptionsList>(registry);
  const std::string dimension = kPrefix + "squash_maximal_dimensionality";
  // The range is 1 to 1000 with both ends allowed: 0 and 1001 throw, 1 and 1000 pass.
  EXPECT_THROW(options->setValue<int>(dimension, 0), InvalidOption);
  EXPECT_THROW(options->setValue<int>(dimension, 1001), InvalidOption);
  EXPECT_NO_THROW(options->setValue<int>(dimension, 1));
  EXPECT_NO_THROW(options->setValue<int>(dimension, 1000));
  const std::string tolerance = kPrefix + "simplex_coordinate_tolerance";
  EXPECT_NO_THROW(options->setValue<double>(tolerance, 1.1920928955078125e-07));
  EXPECT_NO_THROW(options->setValue<double>(tolerance, 0.01));
  EXPECT_THROW(options->setValue<double>(tolerance, 0.0), InvalidOption);
  // Zero is allowed for this factor and negative values are not, so its lower end is closed.
  EXPECT_NO_THROW(options->setValue<double>(kPrefix + "squash_opt_scale_factor", 0.0));
  EXPECT_THROW(options->setValue<double>(kPrefix + "squash_opt_scale_factor", -0.1), InvalidOption);
  EXPECT_THROW(options->setValue<double>(kPrefix + "simplex_constraints_rigidity_factor", 0.9), InvalidOption);
  // A negative iteration count passes the option check, so code that reads the option can meet
  // values below zero.
  EXPECT_NO_THROW(options->setValue<int>(kPrefix + "simplex_maximal_iterations", -5));

  // The option accepts 1.1 but the squash object reports 1.2, while 3.0 comes back unchanged:
  // small factors are raised when stored, not refused. A new Squash is built after each setValue,
  // so the result does not depend on when an existing object reads its options.
  options->setValue<double>(kPrefix + "simplex_constraints_rigidity_factor", 1.1);
  EXPECT_EQ(Squash(options, false).simplexConstraintsRigidityFactor(), 1.2);
  options->setValue<double>(kPrefix + "simplex_constraints_rigidity_factor", 3.0);
  EXPECT_EQ(Squash(options, false).simplexConstraintsRigidityFactor(), 3.0);
}

// An entry must pass a test on the norm of the difference and one on each component, both with
// "less than", so a difference exactly at the limit is refused.
TEST(SquashHistory, AcceptanceIsStrictInBothTests) {
  struct Case {
    Eigen::VectorXd y, x;
    double b;
    bool accepted;
  };
  // In the fourth case the distance 0.9 is below 0.1·10.04, so the norm test passes, but x1
  // differs by 0.9 against a limit of 0.1·1. In the fifth the distance 4 is below 0.05·104 = 5.2,
  // although it is far above the absolute limit 0.05.
  const Case cases[] = {
      {vec({0.0, 0.0}), vec({0.5, 0.0}), 0.5, false},      // exactly at b·max(|x|, |y|, 1)
      {vec({0.0, 0.0}), vec({0.4, 0.0}), 0.5, true},       // inside, absolute for small points
      {vec({0.0, 0.0}), vec({0.0, 0.0}), 0.0, false},      // a zero radius keeps nothing
      {vec({10.0, 0.9}), vec({10.0, 0.0}), 0.1, false},    // the component test fails on x1
      {vec({104.0, 0.0}), vec({100.0, 0.0}), 0.05, true},  // relative for large points
      {vec({1.0}), vec({0.0}), 1.0 / 1.0, false},          // one component exactly at b·1
  };
  for (const Case& c : cases)
    EXPECT_EQ(Squash::acceptHistoryEntry(c.y, c.x, c.b), c.accepted) << c.y.transpose() << " / " << c.x.transpose();
}

// Each case resets the adapter's frame first, because the radius is computed from the trust that
// the adapter holds at the time of the call.
TEST(SquashRadius, FollowsTheFrameTrustAndTheGradientType) {
  const Squash squash(descentOptions(), false);
  GradientNLPAdapter adapter(vec({-1, -1}), vec({1, 1}), vec({1, 1}));
  adapter.resetFrame(0.1, false);
  // The radius is a quarter of the trust here and in the next case: 0.1 gives 0.025 and 0.4 gives
  // 0.1.
  EXPECT_DOUBLE_EQ(squash.squashRadius(adapter, ANALYTIC), 0.025);
  adapter.resetFrame(0.4, false);
  EXPECT_DOUBLE_EQ(squash.squashRadius(adapter, NUMERICAL), 0.1);
  // Framed: the differentiation scale is the trust times opt_scale_reduce_factor (0.025).
  adapter.resetFrame(1.0, false);
  EXPECT_DOUBLE_EQ(squash.squashRadius(adapter, FRAMED), 0.25);
  // The smallest trust still gives the floor of the radius.
  adapter.resetFrame(0.0001, false);
  // A quarter of 0.0001 would be 0.000025, which is below the expected value, so the floor decides
  // here and not the trust.
  EXPECT_DOUBLE_EQ(squash.squashRadius(adapter, ANALYTIC), 0.00011920928955078125);
}

// Counts the sub-problems and answers each with a record whose residual the test chooses.
class SpySquash : public Squash {
 public:
  using Squash::Squash;
  // The sign patterns in call order, one entry per call, so the size is also the number of
  // sub-problems asked for.
  std::vector<std::vector<bool>> patterns;
  // Receives the zero-based number of the call. The default makes all residuals equal, which tests
  // how ties are settled.
  std::function<double(size_t)> residualOf = [](size_t) { return 1.0; };
  // When set, each sub-problem reports failure through a null record.
  bool fail = false;

  // Stands in for the solver: it keeps the first history point's objective gradients, leaves the
  // aggregated constraint rows empty and stores the call number in the residual, so a test can
  // tell which call produced the winning record.
  std::shared_ptr<Data> buildKKTData(const LoggerPtr&, const LoggerDataPtr&, const ActiveList& activeConstraints,
                                     const ActiveList&, const std::vector<std::shared_ptr<const GradientMatrix>>& g,
                                     const std::vector<std::shared_ptr<const GradientMatrix>>&,
                                     const std::vector<bool>& signs, bool) override {
    // Recorded before the failure exit, so failed attempts count too; the fallback test relies on
    // this.
    patterns.push_back(signs);
    if (fail) return nullptr;
    auto data = std::make_shared<Data>();
    data->objectiveGradients = *g[0];
    // Resizing a sparse matrix leaves it without entries, so each active row reads as zero. The
    // row count still has to match the active list, since determineData puts these rows into the
    // full constraint matrix.
    data->activeConstraintGradients.resize(static_cast<Eigen::Index>(activeConstraints.size()), g[0]->cols());
    // The pattern was pushed above, so the number of this call is the size minus one.
    data->kktResidual = residualOf(patterns.size() - 1);
    data->residual = Eigen::VectorXd::Constant(1, static_cast<double>(patterns.size() - 1));
    return data;
  }
};

// With several history points, each two-sided constraint needs a sign choice, which gives 2^both
// sub-problems. Up to 12 such constraints are enumerated here; with 13 the patterns are drawn at
// random instead.
TEST(SquashDetermination, EnumeratesTheSignPatternsOfTwoSidedConstraints) {
  struct Case {
    size_t both, history, calls;
    bool random;
  };
  // Three two-sided constraints and two points give 2³ = 8 calls, but only one call with a single
  // point. The last case makes 8192 calls, as many as 2^13, so the random flag and not the count
  // selects the checks below.
  const Case cases[] = {
      {3, 2, 8, false}, {3, 1, 1, false}, {0, 2, 1, false}, {12, 2, 4096, false}, {13, 2, 8192, true}};
  for (const Case& c : cases) {
    // One row more than the two-sided constraints: row 0 is active at its upper bound only, has a
    // known sign and takes no place in the patterns.
    const Eigen::Index m = static_cast<Eigen::Index>(c.both) + 1;
    auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5}), vec({5}), vec({1}));
    adapter->setLinearConstraints(Eigen::MatrixXd::Ones(m, 1), Eigen::VectorXd::Zero(m), Eigen::VectorXd::Zero(m));
    adapter->placePoint(vec({1.0}));
    ActiveList active{{0, ACTIVE_CONSTRAINT_UPPER}};
    for (size_t b = 0; b < c.both; ++b) active.emplace_back(static_cast<int32_t>(b + 1), ACTIVE_CONSTRAINT_BOTH);
    auto rows = signedActiveRows(adapter->constraintsGradients().get(), active);
    auto g = std::make_shared<const GradientMatrix>(mat({{1.0}}).sparseView());
    // The history entries may share the same matrices, since only the length of the history
    // matters to the enumeration and the spy reads just the first entry.
    std::vector<std::shared_ptr<const GradientMatrix>> objective(c.history, g), constraint(c.history, rows);
    SpySquash squash(descentOptions(), false);
    auto data = squash.determineData(nullptr, nullptr, adapter, active, {}, objective, constraint, false);
    ASSERT_EQ(squash.patterns.size(), c.calls) << c.both << " / " << c.history;
    ASSERT_TRUE(data);
    if (c.history == 1 || c.both == 0) {
      // With one point or no two-sided constraint there is no sign to choose, and the single call
      // gets an empty pattern.
      EXPECT_TRUE(squash.patterns[0].empty());
    } else if (!c.random) {
      // Bit b of the call number is the sign of the two-sided constraint b, counted in active-list
      // order. Call 5 is binary 101, so it sets the signs 0 and 2 and clears sign 1.
      for (size_t j = 0; j < c.calls; ++j)
        for (size_t b = 0; b < c.both; ++b) ASSERT_EQ(squash.patterns[j][b], ((j >> b) & 1) != 0);
    } else {
      // Reproducible for the point: the same point draws the same patterns.
      SpySquash again(descentOptions(), false);
      // A second object is used so that the repetition comes from the point itself and not from
      // state kept in the first squash.
      again.determineData(nullptr, nullptr, adapter, active, {}, objective, constraint, false);
      EXPECT_EQ(again.patterns, squash.patterns);
      // Counts the set bits among 8192·13 = 106496 drawn ones. About half should be set; with that
      // many draws the tolerance 0.02 is far wider than the normal scatter of roughly 0.0015.
      size_t set = 0;
      for (const auto& p : squash.patterns) set += static_cast<size_t>(std::count(p.begin(), p.end(), true));
      EXPECT_NEAR(static_cast<double>(set) / (8192.0 * 13.0), 0.5, 0.02);
    }
    // Equal residuals: the first pattern stays best; the full constraint matrix is built.
    EXPECT_EQ(data->residual[0], 0.0);
    // The result covers all m constraints, not just the aggregated active rows, and its location
    // is the adapter's current point.
    EXPECT_EQ(data->constraintGradients.rows(), m);
    EXPECT_EQ(data->location, vec({1.0}));
  }
}

// Pins exact seeds, because the seed determines which patterns are drawn at a point; another hash
// could make another pattern win on the same problem.
TEST(SquashDetermination, SeedsTheRandomPatternsFromThePointBytes) {
  EXPECT_EQ(Squash::pointSeed(vec({1.0})), 15743823u);
  EXPECT_EQ(Squash::pointSeed(vec({1.0, -2.0})), 883678735u);
  EXPECT_EQ(Squash::pointSeed(vec({0.0, 0.0})), 0u);
}

// Uses one lower, one inactive and one two-sided constraint to follow the rows from the adapter
// into the signed active matrix and back into the full one.
TEST(SquashDetermination, TheSmallestResidualWinsAndLowerRowsAreSignedBack) {
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, 0}));
  adapter->setLinearConstraints(mat({{1, 2}, {3, 4}, {5, 6}}), vec({0, 0, 0}), vec({1, 1, 1}));
  const ActiveList active = list({{0, ACTIVE_CONSTRAINT_LOWER}, {2, ACTIVE_CONSTRAINT_BOTH}});
  auto rows = signedActiveRows(adapter->constraintsGradients().get(), active);
  ASSERT_TRUE(rows);
  // The row of a lower constraint is negated and a two-sided row keeps its sign: (1, 2) becomes
  // (−1, −2) while (5, 6) stays. Constraint 1 is inactive and has no row.
  EXPECT_EQ(Eigen::MatrixXd(*rows), mat({{-1, -2}, {5, 6}}));
  auto g = std::make_shared<const GradientMatrix>(mat({{1.0, 0.0}}).sparseView());
  SpySquash squash(descentOptions(), false);
  // One two-sided constraint and two points give two calls; the second gets the smaller residual,
  // so its number 1 must be the one in the returned record.
  squash.residualOf = [](size_t j) { return j == 1 ? 0.5 : 2.0; };
  auto data = squash.determineData(nullptr, nullptr, adapter, active, {}, {g, g}, {rows, rows}, false);
  ASSERT_EQ(squash.patterns.size(), 2u);
  EXPECT_EQ(data->residual[0], 1.0);
  // The spy hands back empty aggregated rows: active rows become zero rows, the others stay.
  const Eigen::MatrixXd full(data->constraintGradients);
  // Row 1 is inactive and comes unchanged from the adapter as (3, 4); rows 0 and 2 are replaced by
  // the aggregated ones.
  EXPECT_EQ(full, mat({{0, 0}, {3, 4}, {0, 0}}));
}

// A single point must carry the whole objective weight, so its multiplier is 1 and the residual
// vector is −g.
TEST(SquashKKT, LinearModeOfOnePointIsTheNegatedGradient) {
  Squash squash(descentOptions(), false);
  auto g = std::make_shared<const GradientMatrix>(mat({{3.0, -4.0}}).sparseView());
  auto data = squash.buildKKTData(nullptr, nullptr, {}, {}, {g}, {nullptr}, {}, false);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->residual, vec({-3.0, 4.0}));
  // The KKT residual is the largest magnitude among the components, 4 here, and not the Euclidean
  // length 5.
  EXPECT_EQ(data->kktResidual, 4.0);
  ASSERT_EQ(data->duals.size(), 1u);
  EXPECT_EQ(data->duals[0].kind.value(), ACTIVE_OBJECTIVE);
  EXPECT_NEAR(data->duals[0].lambda, 1.0, 1e-12);
  EXPECT_EQ(Eigen::MatrixXd(data->objectiveGradients), mat({{3.0, -4.0}}));
}

// History weights are non-negative and sum to one, and an active bound adds a multiplier that can
// absorb a gradient component of one sign only.
TEST(SquashKKT, LinearModeBalancesHistoryPointsAndActiveBounds) {
  Squash squash(descentOptions(), false);
  // Two points whose gradients cancel: weights 1/2 each, aggregated gradient 0.
  auto g1 = std::make_shared<const GradientMatrix>(mat({{1.0, 0.5}}).sparseView());
  auto g2 = std::make_shared<const GradientMatrix>(mat({{-1.0, 0.5}}).sparseView());
  // x1 at its lower bound absorbs the remaining +0.5.
  const ActiveList bounds = list({{1, ACTIVE_CONSTRAINT_LOWER}});
  // The second components average to 0.5·0.5 + 0.5·0.5 = 0.5, which the lower bound's multiplier
  // 0.5 cancels in the residual.
  auto data = squash.buildKKTData(nullptr, nullptr, {}, bounds, {g1, g2}, {nullptr, nullptr}, {}, false);
  ASSERT_TRUE(data);
  EXPECT_NEAR(data->kktResidual, 0.0, 1e-12);
  const Eigen::MatrixXd aggregated(data->objectiveGradients);
  EXPECT_NEAR(aggregated(0, 0), 0.0, 1e-12);
  // The aggregated gradient keeps the 0.5: the bound's multiplier enters the residual and the
  // duals but not the objective gradients.
  EXPECT_NEAR(aggregated(0, 1), 0.5, 1e-12);
  // The two history points share one objective dual; the second entry belongs to the bound.
  ASSERT_EQ(data->duals.size(), 2u);
  EXPECT_EQ(data->duals[1].kind.value(), ACTIVE_CONSTRAINT_BOX);
  EXPECT_NEAR(data->duals[1].lambda, 0.5, 1e-12);
  EXPECT_EQ(data->dualIndex.size(), 2u);
  // An upper bound cannot absorb a positive component: the residual stays.
  auto upper = squash.buildKKTData(nullptr, nullptr, {}, list({{1, ACTIVE_CONSTRAINT_UPPER}}), {g1, g2},
                                   {nullptr, nullptr}, {}, false);
  ASSERT_TRUE(upper);
  // Both gradients have 0.5 in the second component, so no choice of weights lowers it, and the
  // upper bound's multiplier could only raise it.
  EXPECT_NEAR(upper->kktResidual, 0.5, 1e-12);
}

// Shows why determineData has to try both signs of a two-sided constraint once there are several
// history points: the same data gives residual 1 under one sign and 0 under the other.
TEST(SquashKKT, ActiveConstraintMultipliersAndTheirSigns) {
  Squash squash(descentOptions(), false);
  auto g = std::make_shared<const GradientMatrix>(mat({{1.0, 0.0}}).sparseView());
  // A two-sided constraint with row (1, 0): one point leaves its multiplier free (−1 cancels g).
  auto row = std::make_shared<const GradientMatrix>(mat({{1.0, 0.0}}).sparseView());
  const ActiveList both = list({{0, ACTIVE_CONSTRAINT_BOTH}});
  auto free = squash.buildKKTData(nullptr, nullptr, both, {}, {g}, {row}, {}, false);
  ASSERT_TRUE(free);
  EXPECT_NEAR(free->kktResidual, 0.0, 1e-12);
  // Stationarity needs 1 + λ = 0. The objective's dual comes first, so the constraint's is at
  // position 1.
  EXPECT_NEAR(free->duals[1].lambda, -1.0, 1e-12);
  // Two points: a set sign bit makes the multipliers non-negative, so nothing cancels.
  auto positive = squash.buildKKTData(nullptr, nullptr, both, {}, {g, g}, {row, row}, {true}, false);
  ASSERT_TRUE(positive);
  // With λ ≥ 0 the smallest possible |1 + λ| is 1, reached at λ = 0.
  EXPECT_NEAR(positive->kktResidual, 1.0, 1e-12);
  auto negative = squash.buildKKTData(nullptr, nullptr, both, {}, {g, g}, {row, row}, {false}, false);
  ASSERT_TRUE(negative);
  EXPECT_NEAR(negative->kktResidual, 0.0, 1e-12);
}

// x0 ≤ 1 at x0 = 1.1 over [−5, 5]²; a test may make the reading of the constraint bounds
// fail.
class ViolatedBoundAdapter : public GradientNLPAdapter {
 public:
  // The lower bound is so far out that only the upper side can be violated; the point (1.1, 0)
  // exceeds the bound 1 by 0.1.
  ViolatedBoundAdapter() : GradientNLPAdapter(vec({-5, -5}), vec({5, 5}), vec({1, 0})) {
    setLinearConstraints(mat({{1, 0}}), vec({-3.4028234663852886e38}), vec({1}));
    placePoint(vec({1.1, 0}));
  }
  // Empty by default, which leaves the bounds readable. When set it is expected to throw, so that
  // the failure starts inside computeDrift, where the bounds are read.
  std::function<void()> raise;
  ConstVectorPtr constraintsLowerBounds() override {
    // The test for an empty function is needed, as calling one would itself throw.
    if (raise) raise();
    return GradientNLPAdapter::constraintsLowerBounds();
  }
};

// The drift moves against the row of a violated constraint, with a size set by the relative
// violation.
TEST(SquashKKT, DriftPullsViolatedConstraintsBack) {
  Squash squash(descentOptions(), false);
  // Relative violation 0.1, over drift_scale 0.01 a demand of 10.
  ViolatedBoundAdapter adapter;
  const ActiveList active = list({{0, ACTIVE_CONSTRAINT_UPPER}});
  const GradientMatrix rows = mat({{1, 0}}).sparseView();
  // The violation is (1.1 − 1)/max(1, 1) = 0.1, so the demand is 0.1/0.01 = 10 along the row (1,
  // 0), which gives −10 in x0. The vector (0, 1) passed last is orthogonal to the row and leaves
  // no trace in the result.
  const Eigen::VectorXd drift = squash.computeDrift(nullptr, nullptr, adapter, active, nullptr, rows, vec({0, 1}));
  EXPECT_NEAR(drift[0], -10.0, 1e-9);
  EXPECT_NEAR(drift[1], 0.0, 1e-12);
  // Vanishing active rows: zeros without a program.
  const GradientMatrix zero(1, 2);
  EXPECT_EQ(squash.computeDrift(nullptr, nullptr, adapter, active, nullptr, zero, vec({0, 1})), vec({0, 0}));
  // An empty active list likewise gives a zero vector of the problem's dimension, not an empty
  // one.
  EXPECT_EQ(squash.computeDrift(nullptr, nullptr, adapter, {}, nullptr, zero, vec({0, 1})), vec({0, 0}));
}

// Any failure around the drift's program gives no drift, except the squash interruption,
// running out of memory and the interruption of the run, which pass on.
TEST(SquashKKT, DriftFailuresGiveNoDrift) {
  // One failure of each kind: the project's own exception, the solver library's, a standard one,
  // and a thrown int that only a catch-all handler can take.
  const std::function<void()> failures[] = {
      [] { throw Exception("no bounds"); },
      [] { throw CoinError("no model", "addRows", "ClpProgram"); },
      [] { throw std::logic_error("elsewhere"); },
      [] { throw 7; },
  };
  Squash squash(descentOptions(), false);
  ViolatedBoundAdapter adapter;
  const ActiveList active = list({{0, ACTIVE_CONSTRAINT_UPPER}});
  const GradientMatrix rows = mat({{1, 0}}).sparseView();
  for (const auto& failure : failures) {
    adapter.raise = failure;
    // The result is a zero vector of full length, so the caller can add it without checking for
    // failure.
    EXPECT_EQ(squash.computeDrift(nullptr, nullptr, adapter, active, nullptr, rows, vec({0, 1})), vec({0, 0}));
  }
  adapter.raise = [] { throw SquashInterrupt("SUCCESS", {0.5, 0.5}); };
  // A try block instead of EXPECT_THROW, so that the point carried by the interruption can be
  // compared as well.
  try {
    squash.computeDrift(nullptr, nullptr, adapter, active, nullptr, rows, vec({0, 1}));
    // Without this line the test would pass if computeDrift returned normally.
    ADD_FAILURE() << "the interruption was swallowed";
  } catch (const SquashInterrupt& interrupt) {
    EXPECT_EQ(interrupt.point(), std::vector<double>({0.5, 0.5}));
  }
  // Running out of memory, a stop of the run and a failed callback end the run.
  adapter.raise = [] { throw std::bad_alloc(); };
  // std::bad_alloc is a std::exception, so a general handler would turn it into a zero drift
  // unless it is let through first.
  EXPECT_THROW(squash.computeDrift(nullptr, nullptr, adapter, active, nullptr, rows, vec({0, 1})), std::bad_alloc);
  adapter.raise = [] { throw ExternalInterruptionException("The time limit has been reached."); };
  EXPECT_THROW(squash.computeDrift(nullptr, nullptr, adapter, active, nullptr, rows, vec({0, 1})),
               ExternalInterruptionException);
}

// Follows one squash object through a first build, a cache hit, a squashed build, a changed active
// list and a distant point. The order matters, since each step relies on the record and history
// left by the one before.
TEST(SquashEntry, CachesRebuildsAndSquashesNearbyPoints) {
  auto options = descentOptions();
  options->setValue<bool>(kPrefix + "allow_internal_squash", true);
  testing::LogRecorder log({LoggingFacilityEnum::Squash});
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1.0, 0.5}));
  adapter->markInternal();
  adapter->analytic = false;  // analytic gradients are not squashed by default
  adapter->placePoint(vec({0.0, 0.0}));
  Squash squash(options, false);
  const auto logger = squashLogger();
  // The return value tells whether the record was rebuilt: true here, false for the cached answer
  // below.
  EXPECT_TRUE(squash.update(adapter, logger, nullptr, {}, {}));
  EXPECT_EQ(
      log.containing("SQUASH[internal]: rebuild non-squash data [Nactive 0, NactiveX 0], will do topology? NO").size(),
      1u);
  EXPECT_EQ(log.containing("SQUASH[internal]: non-squash data reconstructed [Nactive 0, NactiveX 0]").size(), 1u);
  const auto first = squash.data();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->squashed);
  // The first record already holds its own point, which is what the next update can squash with.
  EXPECT_EQ(first->history.size(), 1u);

  // The same point again: the cached record, no gradient asked.
  const int requests = adapter->gradientRequests;
  EXPECT_FALSE(squash.update(adapter, logger, nullptr, {}, {}));
  EXPECT_EQ(adapter->gradientRequests, requests);
  EXPECT_EQ(log.containing("SQUASH[internal]: using cached data [Nactive 0, NactiveX 0, KKT residual 1], have "
                           "topology? NO")
                .size(),
            1u);

  // A nearby point with the opposite first component: the history cancels it.
  adapter->placePoint(vec({0.01, 0.0}));
  // The gradients (1, 0.5) and (−1, 0.5) with weights 1/2 each average to (0, 0.5), so the first
  // aggregated component vanishes.
  adapter->setGradient(vec({-1.0, 0.5}));
  EXPECT_TRUE(squash.update(adapter, logger, nullptr, {}, {}));
  const auto second = squash.data();
  EXPECT_TRUE(second->squashed);
  EXPECT_EQ(second->history.size(), 2u);
  // The newest point stands at the front of the history, and the entry of the first record has
  // moved to the back.
  EXPECT_EQ(second->history.back(), first->history.front());
  EXPECT_NEAR(Eigen::MatrixXd(second->objectiveGradients)(0, 0), 0.0, 1e-12);
  EXPECT_EQ(log.containing("squash data reconstructed [Nactive 0, NactiveX 0], history length 2").size(), 1u);

  // A changed active list forces a non-squash rebuild.
  adapter->placePoint(vec({0.02, 0.0}));
  // The point is close enough to squash, so the record is unsquashed only because the list of
  // active bounds differs from the last one.
  EXPECT_TRUE(squash.update(adapter, logger, nullptr, {}, list({{0, ACTIVE_CONSTRAINT_LOWER}})));
  EXPECT_FALSE(squash.data()->squashed);
  EXPECT_EQ(log.containing("rebuild non-squash data [Nactive 0, NactiveX 1]").size(), 1u);

  // A point far away is not kept in the history.
  adapter->placePoint(vec({3.0, 0.0}));
  // The active list is the same as in the previous call, so here it is the distance that keeps the
  // older points out.
  squash.update(adapter, logger, nullptr, {}, list({{0, ACTIVE_CONSTRAINT_LOWER}}));
  EXPECT_EQ(squash.data()->history.size(), 1u);
}

// In plain mode the record holds the gradients as they are, without duals or residual. The second
// half checks that unusable gradients stop an update before a sub-problem is built.
TEST(SquashEntry, PlainModeAndUndefinedGradients) {
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1.0, 0.0}));
  adapter->setLinearConstraints(mat({{1, 1}}), vec({-1}), vec({1}));
  SpySquash plain(descentOptions(), true);
  const auto logger = squashLogger();
  EXPECT_TRUE(plain.update(adapter, logger, nullptr, list({{0, ACTIVE_CONSTRAINT_LOWER}}), {}));
  const auto data = plain.data();
  // No sub-problem is asked for, and the active row (1, 1) is only negated because the constraint
  // is at its lower bound.
  EXPECT_TRUE(plain.patterns.empty());
  EXPECT_TRUE(data->duals.empty());
  EXPECT_EQ(data->residual.size(), 0);
  EXPECT_EQ(Eigen::MatrixXd(data->activeConstraintGradients), mat({{-1, -1}}));
  EXPECT_EQ(Eigen::MatrixXd(data->objectiveGradients), mat({{1, 0}}));
  EXPECT_EQ(data->constraintGradients.rows(), 1);
  // Plain records are reused without the residual test.
  EXPECT_FALSE(plain.update(adapter, logger, nullptr, list({{0, ACTIVE_CONSTRAINT_LOWER}}), {}));

  SpySquash squash(descentOptions(), false);
  adapter->setGradient(vec({std::nan(""), 0.0}));
  // The objective gradients have their own message, so a caller can tell them from bad constraint
  // gradients.
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] { squash.update(adapter, logger, nullptr, {}, {}); }),
            "Squash: undefined gradients");
  // The objective is made finite again so that the constraint row is the only cause of the next
  // failure.
  adapter->setGradient(vec({1.0, 0.0}));
  // 1e39 is a finite double, yet it is refused too: the check also limits the magnitude.
  adapter->setConstraintGradients(mat({{1e39, 0}}));
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] { squash.update(adapter, logger, nullptr, {}, {}); }),
            "Squash: undefined constraints gradients");
  EXPECT_TRUE(squash.patterns.empty());
  // A failed update publishes no record, so a later request cannot pick up a half-built one.
  EXPECT_FALSE(squash.data());
}

// When no sub-problem can be solved, update still publishes a usable record made from the
// gradients at the point alone.
TEST(SquashEntry, FailedSubProblemsFallBackToFakeData) {
  for (const bool external : {true, false}) {
    testing::LogRecorder log({LoggingFacilityEnum::Squash});
    const auto logger = squashLogger();
    auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1.0, 0.5}));
    if (!external) adapter->markInternal();
    SpySquash squash(descentOptions(), false);
    squash.fail = true;
    squash.update(adapter, logger, nullptr, {}, {});
    // External problems try the quadratic form, then the linear one; internal ones only the
    // linear one.
    EXPECT_EQ(squash.patterns.size(), external ? 2u : 1u);
    EXPECT_EQ(log.containing("unable to reconstruct squash data [quad], try linear").size(), external ? 1u : 0u);
    EXPECT_EQ(log.containing("unable to reconstruct squash data [linear], fall back to fake mode").size(), 1u);
    const auto data = squash.data();
    // The gradient is passed on unweighted; the missing duals and the empty residual mark that no
    // multipliers were found.
    EXPECT_EQ(Eigen::MatrixXd(data->objectiveGradients), mat({{1.0, 0.5}}));
    EXPECT_TRUE(data->duals.empty());
    EXPECT_EQ(data->residual.size(), 0);
  }
}

// A caller may still hold the record returned by data(), so reset must replace it and not change
// it in place.
TEST(SquashEntry, ResetEditsACopyOfThePublishedRecord) {
  auto options = descentOptions();
  options->setValue<bool>(kPrefix + "allow_internal_squash", true);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1.0, 0.5}));
  adapter->markInternal();
  Squash squash(options, false);
  squash.update(adapter, squashLogger(), nullptr, {}, {});
  const auto published = squash.data();
  squash.reset(false);
  // The record taken before the reset keeps its two residual components, while the new one below
  // has none.
  EXPECT_EQ(published->residual.size(), 2);
  const auto partial = squash.data();
  EXPECT_NE(partial, published);
  EXPECT_EQ(partial->residual.size(), 0);
  // reset(false) drops the residual but keeps the history, so nearby points remain available for
  // squashing.
  EXPECT_EQ(partial->history.size(), 1u);
  // Without its residual the record is rebuilt on the next request.
  EXPECT_TRUE(squash.update(adapter, squashLogger(), nullptr, {}, {}));
  squash.reset(true);
  // reset(true) clears the history as well but leaves a record in place, so data() can still be
  // dereferenced.
  EXPECT_TRUE(squash.data()->history.empty());
}

// Compares the printed layout character by character, first for a record without constraints and
// then for one with constraints, a dual and a history.
TEST(SquashData, PrintedLines) {
  Squash::Data data;
  data.location = vec({1, 2});
  data.objectiveGradients = mat({{3, 4}}).sparseView();
  data.residual = vec({0.5, 0});
  std::ostringstream plain;
  plain << data;
  EXPECT_EQ(plain.str(),
            "Squash data:\n   Squashed? NO\n   Location  1  2  \n   Gradients:\n      0 : 3  4  \n   Duals:\n"
            "   Residual  0.5  0  \n   Topology: NONE");

  // Once there are constraint gradients the active ones get a line of their own, reading NONE here
  // since none were set; the first output has no such line.
  data.constraintGradients = mat({{1, 0}}).sparseView();
  ActiveDual dual;
  dual.kind = ACTIVE_OBJECTIVE;
  dual.type = ACTIVE_CONSTRAINT_UPPER;
  dual.index = 0;
  dual.lambda = 1;
  data.duals.push_back(dual);
  data.squashed = true;
  // Only the length of the history is printed, so default-made entries are enough.
  data.history.resize(2);
  std::ostringstream constrained;
  constrained << data;
  EXPECT_NE(constrained.str().find("   Squashed? YES, history length 2\n"), std::string::npos);
  EXPECT_NE(constrained.str().find("   Active constraints gradients:   NONE\n"), std::string::npos);
  EXPECT_NE(constrained.str().find("   Duals:\n   Kind: ACTIVE_OBJECTIVE   Type: ACTIVE_CONSTRAINT_UPPER   Index: 0   "
                                   "Lambda: 1\n   Residual"),
            std::string::npos);
}

}  // namespace
}  // namespace qx::opt
