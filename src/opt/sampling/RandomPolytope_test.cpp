/*
 * Checks the polytope sampler from construction to drawing, on fake adapters with plain boxes or
 * linear constraints. Construction settles status, scale, center, radius and the initial plan, so
 * the tests look at these before they draw. The sampler works in scaled coordinates, scale times
 * x: generate and initialPlan give scaled points, generateScaled gives points in the adapter's
 * units, and dividing by scale leads from the first to the second. Samplers and draws take
 * separately seeded generators, which keeps the runs repeatable.
 */
#include "opt/sampling/RandomPolytope.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::FakeMOPAdapter;
using testing::LogRecorder;
// Largest single-precision value, used as the missing side of a one-sided constraint.
constexpr double kInf = 3.4028234663852886e38;

// Each call builds a new registry and options object, so a test that changes an option cannot
// affect another. Two of the options lie outside the sampler's own paths and are registered here
// by hand.
std::shared_ptr<OptionsList> samplerOptions() {
  auto registry = std::make_shared<const Registry>([](Registry& r) {
    RandomPolytope::registerOptions(r);
    r.registerOption("/OptimizationManager/clp_cbc_verbosity", 0);
    r.registerOption("/Adapters/DesignArchive/eigenstructure_regulator", 2.220446049250313e-12);
  });
  return std::make_shared<OptionsList>(registry);
}

// A box with linear constraints c(x) = A x (every row LINEAR).
class LinearAdapter : public FakeMOPAdapter {
 public:
  LinearAdapter(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, const Eigen::MatrixXd& A,
                const Eigen::VectorXd& cl, const Eigen::VectorXd& cu)
      : FakeMOPAdapter(lower, upper) {
    // With no rows the adapter stays unconstrained, and a test can install its own function later.
    // The lambda copies A because it outlives the constructor's argument, and its explicit return
    // type evaluates the product instead of returning an Eigen expression that refers to its
    // operands.
    if (A.rows() > 0)
      setConstraints(cl, cu, Eigen::VectorXd::Zero(cl.size()),
                     [A](const Eigen::VectorXd& x) -> Eigen::VectorXd { return A * x; });
  }
  ConstLinearityTypesPtr constraintsLinearity() override {
    // The count is read at call time, so constraints installed after construction are declared
    // LINEAR as well.
    return std::make_shared<const LinearityTypes>(size_t(constraintsNumber()), ExternalUserProblemEnums::LINEAR);
  }
};

std::shared_ptr<RandomGenerator> seeded(int seed) {
  auto g = std::make_shared<BoostRandomGenerator>();
  g->setSeed(seed);
  return g;
}

// The seed feeds only the generator given to the constructor; draws need one of their own. The
// default volume of 1 asks for a plan of a single point, with no initial set.
std::shared_ptr<RandomPolytope> sampler(const std::shared_ptr<AdapterInterface>& adapter, int seed = 11, int volume = 1,
                                        LoggerPtr logger = nullptr,
                                        std::shared_ptr<OptionsList> options = samplerOptions()) {
  return std::make_shared<RandomPolytope>(options, adapter, seeded(seed), false, -1.0, volume, nullptr, logger,
                                          nullptr);
}

Eigen::VectorXd vec(std::initializer_list<double> v) {
  Eigen::VectorXd x(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double d : v) x[i++] = d;
  return x;
}

TEST(RandomPolytope, BoxOnlyStartsAtTheMiddleAndDrawsInOneTry) {
  auto adapter = std::make_shared<FakeMOPAdapter>(vec({0.0, -1.0, 3.0}), vec({2.0, 1.0, 3.0}));
  auto rp = sampler(adapter);
  ASSERT_EQ(rp->status, SUCCESS);
  // Without linear rows there is no updater, and the third coordinate, of width 0, is not free.
  EXPECT_FALSE(rp->hasUpdater());
  EXPECT_EQ(rp->freeCoordinates(), 2);
  // Free widths 2 and 2: g = 2, s = (1, 1, 2).
  EXPECT_DOUBLE_EQ(rp->scale()[2], 2.0);
  const Eigen::VectorXd c = rp->center().cwiseQuotient(rp->scale());
  EXPECT_NEAR(c[0], 1.0, 1e-9);
  EXPECT_NEAR(c[1], 0.0, 1e-9);
  EXPECT_NEAR(c[2], 3.0, 1e-9);
  // The geometric mean of the widths over √12.
  EXPECT_NEAR(rp->samplingScale(), 2.0 / std::sqrt(12.0), 1e-12);
  auto g = seeded(5);
  for (int k = 0; k < 200; ++k) {
    Eigen::VectorXd x;
    // The return value is the number of tries. At factor 1 the proposal box is the box itself, so
    // the first proposal is accepted.
    ASSERT_EQ(rp->generateScaled(x, g, 1.0), 1);
    EXPECT_GE(x[0], 0.0);
    EXPECT_LE(x[0], 2.0);
    EXPECT_GE(x[1], -1.0);
    EXPECT_LE(x[1], 1.0);
    EXPECT_EQ(x[2], 3.0);
  }
  // Twice the box: a point of two free coordinates needs about four tries.
  int tries = 0;
  // Factor 2 doubles both free widths, so a proposal falls inside with probability 1/2 · 1/2 =
  // 1/4, which gives a mean of 4 tries. The count has a standard deviation of about 3.5, or 0.17
  // for the mean of 400 draws, well within the tolerance of 0.8.
  for (int k = 0; k < 400; ++k) {
    Eigen::VectorXd y;
    tries += rp->generate(y, g, 2.0);
  }
  EXPECT_NEAR(tries / 400.0, 4.0, 0.8);
}

TEST(RandomPolytope, HitAndRunStaysInsideTheBoxAndOnTheEqualityPlane) {
  Eigen::MatrixXd A(2, 3);
  A << 1.0, 1.0, 1.0, 1.0, -1.0, 0.0;
  // The first row has equal bounds and is the plane x0 + x1 + x2 = 1; the second is only x0 − x1
  // <= 0.5. One equality takes one of the three dimensions, hence the effective dimension 2.
  auto adapter = std::make_shared<LinearAdapter>(vec({0.0, 0.0, -1.0}), vec({2.0, 1.0, 1.0}), A, vec({1.0, -kInf}),
                                                 vec({1.0, 0.5}));
  auto rp = sampler(adapter);
  ASSERT_EQ(rp->status, SUCCESS);
  EXPECT_TRUE(rp->hasUpdater());
  EXPECT_EQ(rp->effectiveDimension(), 2);
  auto g = seeded(3);
  double spread = 0.0;
  for (int k = 0; k < 1000; ++k) {
    Eigen::VectorXd x;
    ASSERT_GE(rp->generateScaled(x, g, 1.0), 1);
    EXPECT_NEAR(x.sum(), 1.0, 1e-10);
    EXPECT_LE(x[0] - x[1], 0.5 + 1e-10);
    for (int i = 0; i < 3; ++i) {
      // The bounds must hold exactly, while the constraint sums above are allowed rounding.
      EXPECT_GE(x[i], adapter->lowerBounds()->coeff(i));
      EXPECT_LE(x[i], adapter->upperBounds()->coeff(i));
    }
    spread = std::max(spread, std::fabs(x[2]));
  }
  // A chain stuck near x2 = 0 would pass every check in the loop, so its movement is tested
  // separately.
  EXPECT_GT(spread, 0.5);
}

TEST(RandomPolytope, ChainsAreReproduciblePerSeed) {
  Eigen::MatrixXd A(1, 2);
  A << 1.0, 1.0;
  auto adapter = std::make_shared<LinearAdapter>(vec({0.0, 0.0}), vec({1.0, 1.0}), A, vec({-kInf}), vec({1.2}));
  // Sampler and drawing generator are both rebuilt from the seed, so equal seeds must give bitwise
  // equal points.
  const auto draw = [&](int seed) {
    auto rp = sampler(adapter, seed);
    auto g = seeded(seed);
    std::vector<Eigen::VectorXd> points;
    for (int k = 0; k < 20; ++k) {
      Eigen::VectorXd x;
      EXPECT_GE(rp->generate(x, g, 1.0), 1);
      points.push_back(x);
    }
    return points;
  };
  const auto a = draw(17), b = draw(17), c = draw(18);
  for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k], b[k]);
  EXPECT_NE(a.back(), c.back());
}

TEST(RandomPolytope, CentralPointProgramOutcomes) {
  LogRecorder recorder({LoggingFacilityEnum::Adapters});
  const auto logger = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::Adapters));
  Eigen::MatrixXd A(2, 2);
  // Both rows read x0 alone: the bounds below ask for x0 >= 0.8 and x0 <= 0.2.
  A << 1.0, 0.0, 1.0, 0.0;
  // Contradictory inequalities.
  auto infeasible =
      std::make_shared<LinearAdapter>(vec({0.0, 0.0}), vec({1.0, 1.0}), A, vec({0.8, -kInf}), vec({kInf, 0.2}));
  const auto refused = sampler(infeasible, 1, 1, logger);
  EXPECT_EQ(refused->status, INFEASIBLE_PROBLEM);
  EXPECT_EQ(refused->failure, "no design satisfies the bounds and the linear constraints");
  EXPECT_EQ(recorder.containing("RP:Primal infeasibility had been proven").size(), 1u);
  // Opposite inequalities that meet: a flat polytope, radius 0.
  Eigen::MatrixXd B(2, 2);
  // Both rows are x0 − x1, bounded below by 0 in one and above by 0 in the other. Together they
  // force x0 = x1, though neither row is an equality by itself, and this still counts as success.
  B << 1.0, -1.0, 1.0, -1.0;
  auto flat = std::make_shared<LinearAdapter>(vec({0.0, 0.0}), vec({1.0, 1.0}), B, vec({0.0, -kInf}), vec({kInf, 0.0}));
  auto rp = sampler(flat);
  EXPECT_EQ(rp->status, SUCCESS);
  EXPECT_NEAR(rp->radius(), 0.0, 1e-9);
  // Every coordinate frozen: the rank equals the dimension.
  auto frozen = std::make_shared<FakeMOPAdapter>(vec({1.0, 2.0}), vec({1.0, 2.0}));
  const auto fixed = sampler(frozen, 1, 1, logger);
  EXPECT_EQ(fixed->status, INVALID_PROBLEM);
  EXPECT_EQ(fixed->failure,
            "the linear equalities and the variables whose ranges are too narrow to sample fix every coordinate");
  EXPECT_EQ(recorder.containing("RP: Rank is the same as ambient space dimensionality").size(), 1u);
  // A box: the radius is half the smallest scaled width.
  auto box = std::make_shared<FakeMOPAdapter>(vec({0.0, 0.0}), vec({1.0, 4.0}));
  auto r = sampler(box);
  EXPECT_NEAR(r->radius(), 0.5 * 2.0, 1e-9);  // g = 2: scaled widths 2 and 2
  EXPECT_TRUE(r->failure.empty());
}

// Widths beyond 2^23 keep their scaled extent (the scale clamps them), so the central-point
// program sees bounds up to the largest single-precision value: its centre is still the box
// middle and its radius half the smallest width.
TEST(RandomPolytope, WideBoxesStartAtTheMiddle) {
  // The smaller width is upper itself, so the expected radius is upper / 2 once divided by the
  // scale. Tolerances grow with upper, since an absolute one would be below the rounding of such
  // numbers.
  for (const double upper : {1e15, 1e16, 1e20, 1e30, 3e38}) {
    SCOPED_TRACE(upper);
    auto box = std::make_shared<FakeMOPAdapter>(vec({0.0, -upper}), vec({upper, upper}));
    auto rp = sampler(box);
    ASSERT_EQ(rp->status, SUCCESS);
    const Eigen::VectorXd c = rp->center().cwiseQuotient(rp->scale());
    EXPECT_NEAR(c[0], upper / 2, upper * 1e-12);
    EXPECT_NEAR(c[1], 0.0, upper * 1e-12);
    EXPECT_NEAR(rp->radius() / rp->scale()[0], upper / 2, upper * 1e-12);
  }
}

TEST(RandomPolytope, NonFiniteLinearCoefficientsThrow) {
  auto adapter = std::make_shared<LinearAdapter>(vec({0.0, 0.0}), vec({1.0, 1.0}), Eigen::MatrixXd(0, 2),
                                                 Eigen::VectorXd(), Eigen::VectorXd());
  // The response is finite up to x0 = 0.5 and infinite beyond. The exception has to come from
  // construction, as nothing is drawn.
  adapter->setConstraints(vec({-kInf}), vec({1.0}), vec({0.0}), [](const Eigen::VectorXd& x) {
    return vec({x[0] > 0.5 ? std::numeric_limits<double>::infinity() : x[0]});
  });
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] { sampler(adapter); }),
            "NaN/Inf responses detected in LINEAR constraints");
}

TEST(RandomPolytope, HitAndRunLandsInTheChordMiddleAfterTheIterationLimit) {
  // The sampler gets no logger here; the message is expected through the RandomLinkage facility.
  LogRecorder recorder({LoggingFacilityEnum::RandomLinkage});
  auto adapter = std::make_shared<FakeMOPAdapter>(vec({-1.0, -1.0}), vec({1.0, 1.0}));
  auto rp = sampler(adapter);
  Eigen::VectorXd x = rp->center();
  auto g = seeded(2);
  // Bounds −1 and 1 widened by 1e12 give a proposal chord that rejects practically every
  // proposal.
  const auto result = rp->hitAndRun(x, *g, 1e12, -1.0, nullptr, false, false);
  // Reaching the limit is still a success. About one proposal in 1e12 would land inside, so 10000
  // tries almost surely all fail.
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.iterations, 10000);
  EXPECT_EQ(recorder.containing("H&R: maximal allowed iterations 10000 REACHED!").size(), 1u);
  // Both scales are 1 here, so no point of the box is farther than 1 from its nearest side.
  EXPECT_LE(rp->boundaryDistance2(x), 1.0);
  EXPECT_TRUE((x.array() >= -1.0).all() && (x.array() <= 1.0).all());
}

TEST(RandomPolytope, InitialPlanIsHandedOutFirstAndSpread) {
  Eigen::MatrixXd A(1, 2);
  A << 1.0, 1.0;
  auto adapter = std::make_shared<LinearAdapter>(vec({0.0, 0.0}), vec({1.0, 1.0}), A, vec({-kInf}), vec({1.0}));
  auto rp = sampler(adapter, 4, 8);
  ASSERT_EQ(rp->status, SUCCESS);
  ASSERT_EQ(rp->initialPlan().size(), 8u);
  auto g = seeded(1);
  double nearest = 1e300;
  for (size_t k = 0; k < 8; ++k) {
    Eigen::VectorXd x;
    // The first eight draws hand out the plan in order, each counted as one try, whatever
    // generator is passed.
    ASSERT_EQ(rp->generate(x, g, 1.0), 1);
    EXPECT_EQ(x, rp->initialPlan()[k]);
    // Comparing with the earlier points only still covers all 8 · 7 / 2 = 28 pairs.
    for (size_t j = 0; j < k; ++j) nearest = std::min(nearest, (x - rp->initialPlan()[j]).norm());
    const Eigen::VectorXd y = x.cwiseQuotient(rp->scale());
    EXPECT_LE(y.sum(), 1.0 + 1e-10);
  }
  // Eight points of a triangle of area 1/2 spread by repulsion keep apart.
  EXPECT_GT(nearest, 0.1);
  // A stored design repels the single point of a plan of volume 1.
  auto set = std::make_shared<LightDesignArchive>(2, 10, 10);
  // Stored designs are in the adapter's units; the plan's criterion scales them itself.
  DesignArchiveEntry stored(vec({0.2, 0.2}));
  set->insert(stored);
  // A single point has no pairs, so only the stored design and the boundary term decide where it
  // goes.
  auto one =
      std::make_shared<RandomPolytope>(samplerOptions(), adapter, seeded(4), false, -1.0, 1, set, nullptr, nullptr);
  ASSERT_EQ(one->initialPlan().size(), 1u);
  const Eigen::VectorXd p = one->initialPlan()[0].cwiseQuotient(one->scale());
  EXPECT_GT((p - vec({0.2, 0.2})).norm(), 0.2);
}

}  // namespace
}  // namespace qx::opt
