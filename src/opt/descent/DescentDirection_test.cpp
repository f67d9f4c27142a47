/*
 * Checks the descent-direction engine on problems of one to three variables, small enough that the
 * expected steps and slopes can be worked out by hand. Fake adapters supply the bounds, linear
 * rows, point and gradient; a request goes in through compute, computeForAdapter or one stage
 * directly, and the answer is read from the result, the in-out arguments and the thread's record.
 * Counts of log lines show what the numbers cannot: how many problems were solved, whether a cache
 * was used, which relaxation ran. An engine remembers its last problem per thread, so sharing one
 * engine or building a fresh one is part of what a test says.
 */
#include "opt/descent/DescentDirection.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/descent/DescentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::descentOptions;
using testing::GradientNLPAdapter;
using testing::mat;
using testing::vec;
constexpr auto list = testing::activeList;

const std::string kPrefix = "/Algorithms/DescentDirection/";
using Status = DescentDirection::DescentStatusEnum;

// With reference 1 and epsilon 0 only exact zeros are dropped, so a tiny entry such as the 1e-14
// of the dead-space test stays stored and it is the rank tolerance, not the conversion, that
// discards it.
GradientMatrix sparse(const Eigen::MatrixXd& m) { return m.sparseView(1.0, 0.0); }

// The flags FeasibleDirections passes: relaxations, no trust, zero limits, active rows only,
// no boxes; reduction forced when not regularized.
DescentDirection::DescentResult feasibleDirections(DescentDirection& engine,
                                                   const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                   Eigen::VectorXd& direction, bool relaxations = true,
                                                   double trust = -1.0) {
  // The flag goes in as a request and comes back as an answer; this helper asks for the linear
  // direction and drops the answer, so a test interested in it must call the engine itself.
  bool qn = false;
  return engine.computeForAdapter(adapter, nullptr, 1e-6, relaxations, true, false, false, true, direction, qn, 1e-10,
                                  trust, false);
}

// Seven options are compared by their whole description in the table and the eighth,
// maximal_trust_factor, by its beginning only. The second half probes the ends of the accepted
// ranges and then what an engine reads from the same options.
TEST(DescentDirectionOptions, TheEightOptions) {
  const auto registry = testing::descentRegistry();
  const struct {
    const char* name;
    const char* description;
  } rows[] = {
      {"precision_factor", "Precision factor to determine gradient tolerance of QN descent problem"},
      {"relaxation_objective_factor", "Relative weight factor to include objective in relaxation subproblems"},
      {"relaxation_objective_max_factor", "Maximal allowed absolute weight of objective in relaxation subproblems"},
      {"allow_trust_relaxation", "Is it allowed to try TRUST relaxation for infeasible descent problems?"},
      {"relaxation_is_good", "Should we consider RELAXATION as 'good' status?"},
      {"linear_descent_reduction",
       "If descent reduction attempt is enabled, should we try linear reduction instead of quadratic?"},
      {"full_debug", "In case of Trace logging is it allowed to produce MUCH more debugging info?"},
  };
  for (const auto& row : rows) EXPECT_EQ(registry->find(kPrefix + row.name).description(), row.description);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the result is 0 when the description begins with these words and npos otherwise.
  EXPECT_EQ(registry->find(kPrefix + "maximal_trust_factor").description().rfind("Maximal allowed trust", 0), 0u);
  auto options = descentOptions();
  // Both ends of the range are refused for precision_factor, while the two relaxation factors
  // accept an end value: 0 for one, 1 for the other.
  EXPECT_THROW(options->setValue<double>(kPrefix + "precision_factor", 0.0), InvalidOption);
  EXPECT_THROW(options->setValue<double>(kPrefix + "precision_factor", 1.0), InvalidOption);
  EXPECT_NO_THROW(options->setValue<double>(kPrefix + "relaxation_objective_factor", 0.0));
  EXPECT_NO_THROW(options->setValue<double>(kPrefix + "relaxation_objective_max_factor", 1.0));
  EXPECT_NO_THROW(options->setValue<double>(kPrefix + "maximal_trust_factor", 0.0));
  EXPECT_THROW(options->setValue<double>(kPrefix + "maximal_trust_factor", 100.5), InvalidOption);
  const DescentDirection engine(options, false);
  // The refused values 0 and 1 left no trace, so the factor is still 0.001. The trust factor is
  // the accepted 0, not the refused 100.5 that was tried after it.
  EXPECT_EQ(engine.precisionFactor(), 0.001);
  EXPECT_EQ(engine.maximalTrustFactor(), 0.0);
}

TEST(DescentDirectionHelpers, LimitTightening) {
  struct Case {
    double b, t, lower, upper;
  };
  const Case cases[] = {
      {100, 0.01, 101.01010101010101, 99.00990099009901},
      {0.5, 0.01, 0.51, 0.49},
      {1, 0.01, 1.0101010101010102, 0.99},
      {-100, 0.01, -99.00990099009901, -101.01010101010101},
      // A tolerance of 1 or more moves the limit by the absolute amount (no division by 0).
      {1, 1, 2, 0},
      {5, 2, 7, 3},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(DescentDirection::tightenLowerLimit(c.b, c.t), c.lower, 1e-12 * std::fabs(c.lower)) << c.b;
    // The upper limit for b = 1 and t = 1 is exactly 0, where a purely relative tolerance would
    // shrink to nothing; the floor of 1 keeps an absolute 1e-12 there. No expected lower limit is
    // 0, so the line above can do without it.
    EXPECT_NEAR(DescentDirection::tightenUpperLimit(c.b, c.t), c.upper, 1e-12 * std::max(1.0, std::fabs(c.upper)))
        << c.b;
  }
}

TEST(DescentDirectionHelpers, QuasiNewtonToleranceAndRelaxationWeight) {
  const double f = 0.001;
  // The tolerance follows the magnitude only when that is small: 1e-6 · 0.001 = 1e-9. For 0.5 and
  // 20 the results lie far below the products 5e-4 and 0.02, so an upper cap decides. A magnitude
  // of 0 still gives a positive tolerance, and the sign does not matter, since descent magnitudes
  // are normally negative.
  EXPECT_DOUBLE_EQ(DescentDirection::quasiNewtonGradientTolerance(0.5, f), 1.1920928955078125e-8);
  EXPECT_DOUBLE_EQ(DescentDirection::quasiNewtonGradientTolerance(1e-6, f), 1e-9);
  EXPECT_DOUBLE_EQ(DescentDirection::quasiNewtonGradientTolerance(0.0, f), 2.220446049250313e-12);
  EXPECT_DOUBLE_EQ(DescentDirection::quasiNewtonGradientTolerance(20.0, f), 1.1920928955078125e-6);
  EXPECT_DOUBLE_EQ(DescentDirection::quasiNewtonGradientTolerance(-0.5, f), 1.1920928955078125e-8);
  // Weights: the records' ratio times relaxation_objective_factor (1e-6), capped at 0.01.
  EXPECT_DOUBLE_EQ(DescentDirection::relaxationWeightEstimate(0.5, 10) * 1e-6, 5e-8);
  // The divisor is not allowed to fall below 1: 0.5/10 gives 0.05 above, but here 0.5 is divided
  // by 1 rather than 0.2, which gives 0.5 and not 2.5.
  EXPECT_DOUBLE_EQ(DescentDirection::relaxationWeightEstimate(0.5, 0.2) * 1e-6, 5e-7);
  // Records that were never filled in (the largest float value) and the pair −1, 1, which the
  // sub-problem's adapter reports once it has seen a feasible point, both mean that there is no
  // estimate. Callers have to test for −1 before scaling the weight.
  EXPECT_EQ(DescentDirection::relaxationWeightEstimate(3.4028234663852886e38, 3.4028234663852886e38), -1.0);
  EXPECT_EQ(DescentDirection::relaxationWeightEstimate(-1, 1), -1.0);
}

// The two objective rows are parallel, so they span one direction and the basis has a single
// column although two rows are listed. The constraint row of length 1e-14 lies below the tolerance
// 1e-10, has rank 0 and gives null, just as empty lists do.
TEST(DescentDirectionHelpers, DeadSpaceBasisAndItsProjection) {
  const GradientMatrix G = sparse(mat({{1, 1, 0}, {2, 2, 0}}));
  const GradientMatrix J = sparse(mat({{0, 0, 1e-14}}));
  EXPECT_FALSE(DescentDirection::deadSpaceBasis(G, J, {}, {}, 1e-10));
  EXPECT_FALSE(DescentDirection::deadSpaceBasis(G, J, {}, {0}, 1e-10));
  const auto basis = DescentDirection::deadSpaceBasis(G, J, {0, 1}, {}, 1e-10);
  ASSERT_TRUE(basis);
  ASSERT_EQ(basis->cols(), 1);
  // The sign of a column of an orthogonal factor is arbitrary, so only absolute values are
  // compared. The projection uses the column twice, so its sign cancels there.
  EXPECT_NEAR(std::fabs((*basis)(0, 0)), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(std::fabs((*basis)(2, 0)), 0.0, 1e-15);

  DescentDirection engine(descentOptions(), false);
  GradientMatrix rows = sparse(mat({{1, 1, 0}, {1, -1, 3}}));
  const Eigen::MatrixXd before(rows);
  engine.projectOutBasis(rows);
  EXPECT_EQ(Eigen::MatrixXd(rows), before);
  // The projections read the basis from the calling thread's record, so setting it here is enough
  // to switch them on; before this line the same call left the rows as they were.
  engine.threadData().basis = basis;
  engine.projectOutBasis(rows);
  // The basis holds the row's direction: what is left is rounding.
  EXPECT_LT(Eigen::MatrixXd(rows).row(0).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_NEAR(Eigen::MatrixXd(rows)(1, 2), 3.0, 1e-15);
  // The second row (1, −1, 3) is orthogonal to (1, 1, 0), so the projection has nothing to remove
  // and must hand it back up to rounding.
  EXPECT_NEAR((Eigen::MatrixXd(rows).row(1) - Eigen::RowVector3d(1, -1, 3)).norm(), 0.0, 1e-15);

  // The same projection of one vector: the component along (1, 1, 0)/√2 goes.
  Eigen::VectorXd v = vec({2, 0, 1});
  // With q = (1, 1, 0)/√2 the product qᵀv is 2/√2 = √2, so q·√2 = (1, 1, 0) is subtracted from (2,
  // 0, 1) and (1, −1, 1) remains.
  engine.projectOutDeadSpace(v);
  EXPECT_LT((v - vec({1, -1, 1})).cwiseAbs().maxCoeff(), 1e-15);
  Eigen::VectorXd wrong = vec({1, 2});
  // The sizes are compared before anything is written: the vector of the wrong size must come out
  // of the exception unchanged.
  EXPECT_EQ(testing::whatOf<Exception>([&] { engine.projectOutDeadSpace(wrong); }),
            "DescentDirection: dead-space basis of dimension 3 for vectors of 2 entries");
  EXPECT_EQ(wrong, vec({1, 2}));
  engine.threadData().basis.reset();
  v = vec({2, 0, 1});
  engine.projectOutDeadSpace(v);
  EXPECT_EQ(v, vec({2, 0, 1}));
}

TEST(DescentDirectionHelpers, SquashedDescentAndItsKKTResidual) {
  DescentDirection engine(descentOptions(), false);
  // The 7 is a marker: a call that returns false must leave the value alone, so reading it back
  // proves that nothing was written.
  double value = 7.0;
  EXPECT_FALSE(engine.isSquashedDescent());
  EXPECT_FALSE(engine.squashedKKTResidual(value));
  EXPECT_EQ(value, 7.0);

  // A squash of nearby points with opposite first gradient components: the record at the
  // second point is squashed, its combination (0, 0.5) has the residual 0.5.
  auto options = descentOptions();
  options->setValue<bool>("/Algorithms/Squash/allow_internal_squash", true);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1.0, 0.5}));
  adapter->markInternal();
  adapter->analytic = false;
  adapter->placePoint(vec({0.0, 0.0}));
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::Squash);
  auto squash = std::make_shared<Squash>(options, false);
  engine.threadData().squash = squash;
  // A squash alone is not enough: until its first update it has no record, and the answer stays
  // false.
  EXPECT_FALSE(engine.squashedKKTResidual(value));
  squash->update(adapter, logger, nullptr, {}, {});
  EXPECT_FALSE(engine.isSquashedDescent());
  ASSERT_TRUE(engine.squashedKKTResidual(value));
  // The residual of the single gradient (1, 0.5) is its largest component, 1, and not its
  // Euclidean length of about 1.118.
  EXPECT_NEAR(value, 1.0, 1e-12);
  adapter->placePoint(vec({0.01, 0.0}));
  adapter->setGradient(vec({-1.0, 0.5}));
  squash->update(adapter, logger, nullptr, {}, {});
  EXPECT_TRUE(engine.isSquashedDescent());
  ASSERT_TRUE(engine.squashedKKTResidual(value));
  // Equal weights on (1, 0.5) and (−1, 0.5) cancel the first component and leave (0, 0.5), so the
  // residual falls from 1 to 0.5 although neither gradient became shorter.
  EXPECT_NEAR(value, 0.5, 1e-12);

  // A squash in plain mode has no residual to offer, even with a record.
  auto plain = std::make_shared<Squash>(options, true);
  plain->update(adapter, logger, nullptr, {}, {});
  ASSERT_TRUE(plain->data());
  engine.threadData().squash = plain;
  value = 7.0;
  EXPECT_FALSE(engine.isSquashedDescent());
  EXPECT_FALSE(engine.squashedKKTResidual(value));
  EXPECT_EQ(value, 7.0);
}

TEST(DescentDirectionSteepest, UnconstrainedOneObjective) {
  struct Case {
    double trust;
    Eigen::VectorXd direction;
    double magnitude;
  };
  // The direction is the negative gradient scaled until its largest component meets the step
  // bound. Without a trust radius that bound is 0.5, so −(3, −4)/8 = (−0.375, 0.5) with slope
  // 3·(−0.375) − 4·0.5 = −3.125. A trust radius of 2 allows components up to 1, which doubles both
  // the step and the slope.
  const Case cases[] = {{-1, vec({-0.375, 0.5}), -3.125}, {2, vec({-0.75, 1.0}), -6.25}};
  for (const Case& c : cases) {
    DescentDirection engine(descentOptions(), false);
    // These are the values of a thread record before any call. A trust of −1 stands for no trust
    // radius.
    EXPECT_TRUE(engine.threadData().boxed);
    EXPECT_EQ(engine.threadData().trust, -1.0);
    auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
    Eigen::VectorXd direction;
    const auto result = feasibleDirections(engine, adapter, direction, true, c.trust);
    EXPECT_EQ(result.status.value(), Status::SUCCESS);
    EXPECT_DOUBLE_EQ(result.magnitude, c.magnitude);
    EXPECT_TRUE(direction.isApprox(c.direction)) << direction.transpose();
  }
}

TEST(DescentDirectionSteepest, CachedGeometryAndUndefinedGradients) {
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
  DescentDirection engine(descentOptions(), false);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
  Eigen::VectorXd first, second;
  feasibleDirections(engine, adapter, first);
  // The count is taken after the first call, so the comparison below shows that the repeated
  // request did not ask the adapter for a gradient again.
  const int requests = adapter->gradientRequests;
  const auto again = feasibleDirections(engine, adapter, second);
  EXPECT_EQ(adapter->gradientRequests, requests);
  EXPECT_EQ(log.containing("Using COMPLETE cached local geometry").size(), 1u);
  EXPECT_EQ(again.magnitude, -3.125);
  EXPECT_EQ(first, second);
  // A quasi-Newton request on the linear direction reuses the geometry partly.
  const ActiveList none;
  EXPECT_EQ(engine.checkLocalGeometry(nullptr, adapter, *adapter, nullptr, true, -1, true, false, false, true, none,
                                      none, engine.threadData()),
            DescentDirection::PARTIAL);
  // Each of these direct calls departs from the recorded request in one input: the quasi-Newton
  // flag above, a trust radius of 0.5 here, regularization below. Only the last one forces the
  // geometry to be built anew.
  EXPECT_EQ(engine.checkLocalGeometry(nullptr, adapter, *adapter, nullptr, false, 0.5, true, false, false, true, none,
                                      none, engine.threadData()),
            DescentDirection::PARTIAL_TRUST);
  EXPECT_EQ(engine.checkLocalGeometry(nullptr, adapter, *adapter, nullptr, false, -1, true, true, false, true, none,
                                      none, engine.threadData()),
            DescentDirection::REBUILT);

  // A rebuilt geometry meets undefined gradients in the squash first; a partly cached one
  // (a quasi-Newton request at the same point) fetches them for the direction.
  auto bad = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({1e39, 0}));
  DescentDirection fresh(descentOptions(), true);
  Eigen::VectorXd d;
  // 1e39 is a finite double, yet it exceeds 3.4028234663852886e38, the value that stands for
  // infinity in these tests, and so it counts as undefined just as a NaN does.
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] { feasibleDirections(fresh, bad, d); }),
            "Squash: undefined gradients");
  auto later = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
  feasibleDirections(fresh, later, d);
  later->setGradient(vec({std::nan(""), 0}));
  // Apart from this flag the call repeats what feasibleDirections passes. The flag keeps the
  // request from matching the recorded one completely, so the engine has to look at the gradients
  // again and meets the NaN.
  bool qn = true;
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] {
              fresh.compute(nullptr, later, nullptr, 1e-6, true, 1e-10, -1, true, false, false, true, &qn, &d, false,
                            nullptr);
            }),
            "DescentDirection: got undefined gradients");
}

TEST(DescentDirectionFailures, RefusedAdapters) {
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
  DescentDirection engine(descentOptions(), false);
  // One entry of 7 marks the direction as untouched: a refused adapter is reported by the FAILED
  // status and a log line, not by an exception, and the caller's vector keeps its contents.
  Eigen::VectorXd direction = vec({7});
  bool qn = false;
  auto csp = std::make_shared<testing::GradientMOPAdapter>(vec({-1}), vec({1}), Eigen::MatrixXd(0, 1));
  auto result = engine.compute(csp, nullptr, nullptr, 1e-6, true, 1e-10, -1, false, false, true, false, &qn, &direction,
                               false, nullptr);
  EXPECT_EQ(result.status.value(), Status::FAILED);
  EXPECT_EQ(log.containing("CSP is not supported").size(), 1u);
  auto noGradient = std::make_shared<GradientNLPAdapter>(vec({-1}), vec({1}), vec({1}));
  noGradient->gradient = false;
  result = feasibleDirections(engine, noGradient, direction);
  EXPECT_EQ(result.status.value(), Status::FAILED);
  EXPECT_EQ(log.containing("Adapter has no gradients, descent is NOT available").size(), 1u);
  EXPECT_EQ(direction, vec({7}));
}

TEST(DescentDirectionLinear, OneActiveConstraint) {
  // f = x0 + x1 with x0 + x1 ≤ 1 active at (0.5, 0.5): the descent keeps the row at 0 to
  // first order, so it runs along the constraint; the step box is |d_j| ≤ 1/2.
  DescentDirection engine(descentOptions(), false);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, 2}));
  adapter->setLinearConstraints(mat({{1, 1}}), vec({-10}), vec({1}));
  adapter->placePoint(vec({0.5, 0.5}));
  Eigen::VectorXd direction;
  const auto result = feasibleDirections(engine, adapter, direction);
  EXPECT_EQ(result.status.value(), Status::SUCCESS);
  // min max(d0 + 2 d1) with d0 + d1 ≤ 0: d = (−1/2, −1/2), slope −1.5.
  EXPECT_NEAR(result.magnitude, -1.5, 1e-12);
  // The gradient is (1, 2), so both components go to the end of the step box and the slope is −1/2
  // + 2·(−1/2) = −1.5. The row only asks for d0 + d1 ≤ 0 and gets −1, so it does not hold the step
  // back.
  EXPECT_LT((direction - vec({-0.5, -0.5})).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(engine.threadData().liveConstraints, std::vector<int>({0}));
  EXPECT_EQ(engine.threadData().liveObjectives, std::vector<int>({0}));
  EXPECT_FALSE(engine.threadData().basis);
}

TEST(DescentDirectionLinear, BoxedRequestAfterAnUnboxedOneAtThePoint) {
  // f = x0 + 2 x1 with x0 + x1 ≤ 1 active at (0.5, 0.5), asked as the feasible-directions
  // solver asks: first without boxes, then with them (and for a quasi-Newton direction, which
  // without a Hessian model stays the linear one). Far from the bounds the boxes add nothing
  // to the step box |d_j| ≤ 1/2: the second problem is the first, solved once. A lower bound
  // 0.3 below x0 does cut the box: min d0 + 2 d1 with d0 + d1 ≤ 0, d0 ≥ −0.3 and d1 ≥ −1/2
  // gives −1.3 at (−0.3, −0.5) against −1.5 at (−0.5, −0.5) without it.
  struct Case {
    double lowerX0;
    size_t solves;
    double magnitude, d0;
  };
  const Case cases[] = {{-5.0, 1u, -1.5, -0.5}, {0.2, 2u, -1.3, -0.3}};
  for (const Case& c : cases) {
    testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
    DescentDirection engine(descentOptions(), false);
    auto adapter = std::make_shared<GradientNLPAdapter>(vec({c.lowerX0, -5}), vec({5, 5}), vec({1, 2}));
    adapter->setLinearConstraints(mat({{1, 1}}), vec({-10}), vec({1}));
    adapter->placePoint(vec({0.5, 0.5}));
    // The engine is a parameter so that the same request can go to the shared engine and to a
    // fresh one. The quasi-Newton answer stays in the local copy.
    const auto request = [&](bool boxed, bool quasiNewton, DescentDirection& on, Eigen::VectorXd& d) {
      bool qn = quasiNewton;
      return on.computeForAdapter(adapter, nullptr, 1e-6, true, true, false, boxed, true, d, qn, 1e-10, -1, false);
    };
    Eigen::VectorXd steepest, boxed;
    const auto first = request(false, false, engine, steepest);
    EXPECT_EQ(first.status.value(), Status::SUCCESS);
    EXPECT_NEAR(first.magnitude, -1.5, 1e-9);
    // Both flags differ from the first request, yet the thread's last linear problem can still
    // answer if the resulting boxes agree. Bounds of ±5 allow d0 between −5.5 and 4.5, wider than
    // the step box, so nothing changes. With the lower bound 0.2 the box starts at −0.3 and a
    // second solve is needed.
    const auto second = request(true, true, engine, boxed);
    EXPECT_EQ(second.status.value(), Status::SUCCESS);
    EXPECT_NEAR(second.magnitude, c.magnitude, 1e-9) << c.lowerX0;
    ASSERT_EQ(boxed.size(), 2);
    EXPECT_NEAR(boxed[0], c.d0, 1e-9);
    EXPECT_NEAR(boxed[1], -0.5, 1e-9);
    // Counted before the fresh engine runs, because the recorder listens to the whole logging
    // facility and would include that engine's solve as well.
    EXPECT_EQ(log.containing("Depth 0, descent").size(), c.solves) << c.lowerX0;
    // The answer is the one a fresh engine gives the boxed request alone, to the bit.
    DescentDirection fresh(descentOptions(), false);
    Eigen::VectorXd alone;
    const auto single = request(true, true, fresh, alone);
    // Compared exactly and not within a tolerance: reusing an answer must not be distinguishable
    // from solving the boxed problem alone.
    EXPECT_EQ(single.magnitude, second.magnitude);
    EXPECT_EQ(alone, boxed);
    EXPECT_EQ(fresh.threadData().liveConstraints, engine.threadData().liveConstraints);
    EXPECT_EQ(fresh.threadData().liveObjectives, engine.threadData().liveObjectives);
  }
}

TEST(DescentDirectionLinear, LinearDescentReductionAddsOnePenaltyPass) {
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
  auto options = descentOptions();
  options->setValue<bool>(kPrefix + "linear_descent_reduction", true);
  DescentDirection engine(options, false);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, 2}));
  adapter->setLinearConstraints(mat({{1, 1}}), vec({-10}), vec({1}));
  adapter->placePoint(vec({0.5, 0.5}));
  Eigen::VectorXd direction;
  bool qn = false;
  // The gate is open only when forced: min s + 0.015 Σ|d_j| keeps the vertex (−1/2, −1/2).
  const auto result = engine.compute(nullptr, adapter, nullptr, 1e-6, true, 1e-10, -1, true, false, false, true, &qn,
                                     &direction, true, nullptr);
  EXPECT_EQ(result.status.value(), Status::SUCCESS);
  EXPECT_NEAR(result.magnitude, -1.5, 1e-12);
  // The penalty is too weak to move the vertex: setting d0 to 0 would save 0.015 · 0.5 = 0.0075
  // but give up 0.5 of slope.
  EXPECT_LT((direction - vec({-0.5, -0.5})).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(log.containing("Depth 1, REDUCTION mode, descent [-1.5]").size(), 1u);
  EXPECT_TRUE(log.containing("Depth 2").empty());
  // Without forcing, the vertex of the first solve is the answer.
  DescentDirection plain(options, false);
  plain.compute(nullptr, adapter, nullptr, 1e-6, true, 1e-10, -1, true, false, false, true, &qn, &direction, false,
                nullptr);
  // The recorder still holds the line of the forced run, so a count of 1 means that the unforced
  // run added none.
  EXPECT_EQ(log.containing("REDUCTION mode").size(), 1u);
}

TEST(DescentDirectionLinear, InfeasibleLinearisationAndTheTrustRelaxation) {
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
  auto options = descentOptions();
  // The trust window is capped by √n times this factor, here √1 · 10 = 10, which leaves it room to
  // grow from 1 to the 2 that the row needs.
  options->setValue<double>(kPrefix + "maximal_trust_factor", 10.0);
  // x0 ≥ 2 at x0 = 0 cannot be met inside the step box |d| ≤ 1.
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5}), vec({5}), vec({1}));
  adapter->setLinearConstraints(mat({{1}, {1}}), vec({2, -3.4028234663852886e38}), vec({3.4028234663852886e38, 10}));
  adapter->placePoint(vec({0}));
  {
    DescentDirection engine(options, false);
    Eigen::VectorXd direction;
    bool qn = false;
    const auto result = engine.compute(nullptr, adapter, nullptr, 1e-6, false, 1e-10, -1, false, false, false, true,
                                       &qn, &direction, false, nullptr);
    EXPECT_EQ(result.status.value(), Status::INFEASIBLE);
    // The infeasible answer still delivers a vector of the problem's dimension, filled with zeros,
    // so a caller must go by the status and not by the size.
    EXPECT_EQ(direction, vec({0}));
    EXPECT_EQ(log.containing("Initial LINEAR ACTIVE_ONLY problem is infeasible, relaxations had been forbidden").size(),
              1u);
  }
  // With relaxations and all constraints as rows: the smallest trust window that meets
  // the row is t = 2, the step d = 2 (slope 2).
  DescentDirection engine(options, false);
  Eigen::VectorXd direction;
  bool qn = false;
  const auto result = engine.compute(nullptr, adapter, nullptr, 1e-6, true, 1e-10, -1, false, false, true, false, &qn,
                                     &direction, false, nullptr);
  EXPECT_EQ(result.status.value(), Status::RELAXATION);
  EXPECT_NEAR(direction[0], 2.0, 1e-9);
  // The magnitude is positive: the step 2 along the gradient 1 climbs by 2. A relaxed step serves
  // feasibility first, so a caller cannot take a RELAXATION result for a descent of the objective.
  EXPECT_NEAR(result.magnitude, 2.0, 1e-9);
  EXPECT_EQ(log.containing("problem is infeasible, trying TRUST relaxation").size(), 1u);
  EXPECT_EQ(log.containing("Finished  BOXED primal descent at TRUST relaxation phase").size(), 1u);
}

TEST(DescentDirectionLinear, ComputeForAdapterPassesItsFlags) {
  // x0 ≥ 2 at x0 = 0 cannot be met inside the step box |d| ≤ 1; the trust relaxation needs
  // relaxations (first flag) and all constraints as rows (activeOnly off, fifth flag).
  auto options = descentOptions();
  options->setValue<double>(kPrefix + "maximal_trust_factor", 10.0);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5}), vec({5}), vec({1}));
  adapter->setLinearConstraints(mat({{1}, {1}}), vec({2, -3.4028234663852886e38}), vec({3.4028234663852886e38, 10}));
  adapter->placePoint(vec({0}));
  struct Case {
    bool relaxations, activeOnly, quasiNewton;
    Status status;
    double direction, magnitude;
  };
  const Case cases[] = {
      {false, true, false, Status::INFEASIBLE, 0.0, 0.0},
      {true, false, false, Status::RELAXATION, 2.0, 2.0},
      // Without a positive Hessian model or a trust radius no quasi-Newton direction.
      {true, false, true, Status::RELAXATION, 2.0, 2.0},
  };
  for (const Case& c : cases) {
    // A new engine for each case keeps the record of one problem from answering the next, which
    // has the same adapter and point.
    DescentDirection engine(options, false);
    Eigen::VectorXd direction;
    bool qn = c.quasiNewton;
    const auto result = engine.computeForAdapter(adapter, nullptr, 1e-6, c.relaxations, false, false, false,
                                                 c.activeOnly, direction, qn, 1e-10, -1, false);
    EXPECT_EQ(result.status.value(), c.status);
    ASSERT_EQ(direction.size(), 1);
    EXPECT_NEAR(direction[0], c.direction, 1e-9);
    EXPECT_NEAR(result.magnitude, c.magnitude, 1e-9);
    // The flag must come back false even in the case that asked for a quasi-Newton direction,
    // because the step delivered is the linear one.
    EXPECT_FALSE(qn);
    EXPECT_EQ(engine.threadData().activeOnly, c.activeOnly);
    EXPECT_FALSE(engine.threadData().zeroLimits);
  }
}

TEST(DescentDirectionLinear, TrustRelaxationWithAVanishingWindow) {
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
  DescentDirection engine(descentOptions(), false);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5}), vec({5}), vec({1}));
  adapter->setLinearConstraints(mat({{1}}), vec({2}), vec({3}));
  double window = 1.0;
  Eigen::VectorXd d;
  EXPECT_EQ(engine.solveTrustRelaxation(*adapter, nullptr, sparse(mat({{1}})), {}, {}, true, false, window, d).value(),
            OptimizerStatusEnum::INFEASIBLE_PROBLEM);
  EXPECT_EQ(log.containing("TRUST relaxation: primal infeasibility had been proven [trust window vanishes]").size(),
            1u);
  // The direction stays as empty as it came in when infeasibility is proven, so the status has to
  // be checked before the vector is used.
  EXPECT_EQ(d.size(), 0);
}

TEST(DescentDirectionBoxes, ImposedBoxesAndLimits) {
  DescentDirection engine(descentOptions(), false);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, 0}), vec({1, 2}), vec({1, 1}));
  adapter->setLinearConstraints(mat({{1, 0}, {0, 2}}), vec({-3.4028234663852886e38, 1}), vec({0.5, 1.2}));
  adapter->placePoint(vec({0.5, 0}));
  Eigen::VectorXd lb, ub, ll, ul;
  const double window =
      engine.imposeBoxesAndLimits(*adapter, nullptr, sparse(mat({{1, 0}, {0, 2}})), {}, {}, true, lb, ub, ll, ul);
  // Boxes are the variable bounds minus the current point (0.5, 0): −1 − 0.5 = −1.5 and 1 − 0.5 =
  // 0.5 for the first variable, 0 and 2 for the second. The limits of the rows are shifted in the
  // same way by the rows' current values.
  EXPECT_EQ(lb, vec({-1.5, 0}));
  EXPECT_EQ(ub, vec({0.5, 2}));
  // Row 0: no lower side, upper 0.5 − 0.5 = 0; row 1: 1 − 0 and 1.2 − 0.
  EXPECT_TRUE(chain::isMinusInfinity(ll[0]));
  EXPECT_EQ(ul[0], 0.0);
  EXPECT_EQ(ll[1], 1.0);
  EXPECT_DOUBLE_EQ(ul[1], 1.2);
  // W = max(1, 1/(2 + 2⁻²³)) = 1, capped by √2 · 2.
  EXPECT_EQ(window, 1.0);
  // Without boxes only the imposed bounds count; the limited constraints get 0 at their side.
  engine.imposeBoxesAndLimits(*adapter, nullptr, sparse(mat({{1, 0}, {0, 2}})), list({{1, ACTIVE_CONSTRAINT_BOTH}}),
                              list({{1, ACTIVE_CONSTRAINT_LOWER}}), false, lb, ub, ll, ul);
  // The second variable is listed as active on its lower bound, so its step may not be negative
  // but is open above. The first is not listed and gets no bound on either side, although its
  // adapter bounds are finite.
  EXPECT_EQ(lb[1], 0.0);
  EXPECT_EQ(ub[1], 3.4028234663852886e38);
  EXPECT_EQ(lb[0], -3.4028234663852886e38);
  // Listing the row as active on both sides replaces the limits 1 and 1.2 found above by 0 and 0:
  // the step has to keep the row's value.
  EXPECT_EQ(ll[1], 0.0);
  EXPECT_EQ(ul[1], 0.0);
}

TEST(DescentDirectionCorrection, MinimumNormCorrectionOntoActiveConstraints) {
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
  DescentDirection engine(descentOptions(), false);
  auto free = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, 1}));
  Eigen::VectorXd correction = vec({9});
  bool reduced = false;
  EXPECT_FALSE(engine.secondOrderCorrection(free, nullptr, nullptr, 1e-6, false, nullptr, &reduced, correction));
  EXPECT_EQ(log.containing("SOC is requested for unconstrained problem!").size(), 1u);
  EXPECT_EQ(correction, vec({9}));

  // x0 + x1 = 1 at (0, 0): the minimum-norm correction (1/2, 1/2).
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, 0}), vec({5, 5}), vec({1, 1}));
  adapter->setLinearConstraints(mat({{1, 1}}), vec({1}), vec({1}));
  adapter->placePoint(vec({0, 0.5}));
  const Eigen::VectorXd step = vec({0, -0.5});
  reduced = false;
  // The argument reduced works both ways: going in, it asks for variables on active bounds to be
  // held; coming out, it tells whether the trial point had such variables. It therefore has to be
  // set again before each call. The correction is resized from one entry to two here.
  ASSERT_TRUE(engine.secondOrderCorrection(adapter, nullptr, nullptr, 1e-6, false, &step, &reduced, correction));
  // The trial point (0, 0) sits on x1's lower bound: reported as reduced, nothing fixed.
  EXPECT_TRUE(reduced);
  EXPECT_LT((correction - vec({0.5, 0.5})).cwiseAbs().maxCoeff(), 1e-12);
  // A reduced correction keeps x1 on its bound.
  reduced = true;
  ASSERT_TRUE(engine.secondOrderCorrection(adapter, nullptr, nullptr, 1e-6, false, &step, &reduced, correction));
  // With x1 held at its bound 0, x0 has to close the whole gap of 1 alone, which gives (1, 0) in
  // place of the shorter (1/2, 1/2).
  EXPECT_LT((correction - vec({1.0, 0.0})).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(log.containing("SOC geometry 1 X 2 [reduced]").size(), 2u);
  // No active constraint: a zero correction.
  adapter->placePoint(vec({0.5, 0.5}));
  ASSERT_TRUE(engine.secondOrderCorrection(adapter, nullptr, nullptr, 1e-6, false, nullptr, &reduced, correction));
  EXPECT_EQ(correction, vec({0, 0}));
  // The flag went in as true from the call before. Without a step the trial point is (0.5, 0.5),
  // away from both variables' bounds, so it is cleared.
  EXPECT_FALSE(reduced);
}

TEST(DescentDirectionReset, KeepsTheFlagsAndDropsTheDirection) {
  DescentDirection engine(descentOptions(), false);
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
  Eigen::VectorXd direction;
  feasibleDirections(engine, adapter, direction);
  engine.reset(false);
  const auto& td = engine.threadData();
  EXPECT_EQ(td.direction.size(), 0);
  EXPECT_EQ(td.magnitude, 0.0);
  // The three flags checked here all differ from the defaults of a new thread record, so a reset
  // that replaced the whole record would be noticed.
  EXPECT_TRUE(td.zeroLimits);
  EXPECT_TRUE(td.activeOnly);
  EXPECT_FALSE(td.boxed);
  ASSERT_TRUE(td.squash);
  // A partial reset keeps the squash object itself but empties its data, so the record can be
  // reached and has no residual entries.
  EXPECT_EQ(td.squash->data()->residual.size(), 0);
}

}  // namespace
}  // namespace qx::opt
