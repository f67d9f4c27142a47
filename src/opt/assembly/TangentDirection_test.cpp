// Tangents of the Pareto front over the real adapter chain: along the front with and
// without active rows (checked against hand-computed projections), the front normal, the
// endings without a tangent, the escape from an active set, the per-thread geometry cache,
// and the multi-objective descent's services around it.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/local/MOPDescent.h"
#include "opt/local/TangentDirection.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace qx::opt {
namespace {

using testing::TwoObjectives;
using testing::vec;

using testing::rootOptions;

class TangentLog : public testing::LogRecorder {
 public:
  TangentLog() : LogRecorder({LoggingFacilityEnum::TangentDirection, LoggingFacilityEnum::MOPDescent}) {}
};

// f0 = (x0 − 1)² + x1², f1 = x0 + 2 x1 on [−2, 2]² with m objectives and k constraints (c0 =
// x0 + x1 in [−1, 1]) at x.
std::shared_ptr<MOPAdapter> problemAt(const std::shared_ptr<OptionsList>& o, const Eigen::VectorXd& x, int m = 2,
                                      int k = 0) {
  auto problem = std::make_shared<TwoObjectives>(true, k);
  problem->m = m;
  problem->linearity.resize(size_t(m));
  auto adapter = testing::mopOver(problem, o);
  adapter->setCurrentPoint(x, false, 0);
  return adapter;
}

// d is a multiple of e of unit length.
void expectUnitAlong(const Eigen::VectorXd& d, const Eigen::VectorXd& e) {
  ASSERT_EQ(d.size(), e.size());
  EXPECT_NEAR(d.norm(), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(d.dot(e.normalized())), 1.0, 1e-12) << d.transpose();
}

TEST(TangentDirection, AlongTheFrontWithAndWithoutActiveRows) {
  const auto o = rootOptions();
  struct Case {
    const char* name;
    Eigen::VectorXd x;
    int k;
    // The tangent by hand: P Gᵀ v for the eigenvector v of the larger eigenvalue of G P Gᵀ.
    Eigen::VectorXd expected;
    const char* counts;
  };
  // At (0.5, 0.5), G = [[−1, 1], [1, 2]]: G Gᵀ = [[2, 1], [1, 5]], λ₊ = (7 + √13) / 2 with
  // v ∝ (1, λ₊ − 2). With c0 active, P projects on (1, −1): G P Gᵀ = [[2, 1], [1, 0.5]],
  // whose tangent P Gᵀ (2, 1) ∝ (−1, 1). At (2, 0.5) on the upper bound of x0, G = [[2, 1],
  // [1, 2]] and P keeps x1 alone: the tangent is (0, 1).
  const double lp = (7 + std::sqrt(13.0)) / 2;
  const Eigen::Matrix2d G0 = (Eigen::Matrix2d() << -1, 1, 1, 2).finished();
  const Case cases[] = {
      {"free", vec({0.5, 0.5}), 0, G0.transpose() * vec({1, lp - 2}), "[Nactive 0, NactiveX 0]"},
      {"active constraint", vec({0.5, 0.5}), 1, vec({-1, 1}), "[Nactive 1, NactiveX 0]"},
      {"active bound", vec({2, 0.5}), 0, vec({0, 1}), "[Nactive 0, NactiveX 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TangentLog log;
    TangentDirection tangent(o);
    auto adapter = problemAt(o, c.x, 2, c.k);
    Eigen::VectorXd d = vec({7, 7}), normal;
    TangentDirection::Result r;
    tangent.computeTangent(r, adapter, nullptr, nullptr, nullptr, 1e-6, 0, d, &normal);
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.alongFront);
    expectUnitAlong(d, c.expected);
    EXPECT_EQ(log.containing(std::string("Got proper tangent ") + c.counts).size(), 1u);
    EXPECT_EQ(normal.size(), 2);
    EXPECT_GE(normal.minCoeff(), 0.0);
    // The only other index is the normal's.
    const Eigen::VectorXd before = d;
    tangent.computeTangent(r, adapter, nullptr, nullptr, nullptr, 1e-6, 1, d, nullptr);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(d, before);
    EXPECT_EQ(log.containing(std::string("Front dimensionality exhausted ") + c.counts).size(), 1u);
    EXPECT_EQ(log.containing("Rebuild local geometry").size(), 1u);
    EXPECT_EQ(log.containing(std::string("Using cached local geometry ") + c.counts).size(), 1u);
  }
}

TEST(TangentDirection, FrontNormalIsClampedToNonNegativeWeights) {
  const auto o = rootOptions();
  TangentLog log;
  TangentDirection tangent(o);
  auto adapter = problemAt(o, vec({0.5, 0.5}));
  // The eigenvector of λ₋ = (7 − √13) / 2 of [[2, 1], [1, 5]] is ∝ (1, λ₋ − 2), whose second
  // component (−0.29 once normalized) is clamped.
  const double lm = (7 - std::sqrt(13.0)) / 2;
  const Eigen::Vector2d v = vec({1, lm - 2}).normalized();
  Eigen::VectorXd d(2), normal = vec({5, 5, 5});
  TangentDirection::Result r;
  tangent.computeTangent(r, adapter, nullptr, nullptr, nullptr, 1e-6, 0, d, &normal);
  ASSERT_EQ(normal.size(), 2);
  EXPECT_NEAR(normal[0], v[0], 1e-12);
  EXPECT_EQ(normal[1], 0.0);
  const auto corrected = log.containing("CORRECTED front normal [former min coeff ");
  ASSERT_EQ(corrected.size(), 1u);
  EXPECT_NE(corrected[0].find("Local optimality "), std::string::npos);
  EXPECT_NE(corrected[0].find(", front normal:  "), std::string::npos);
}

TEST(TangentDirection, WithoutFrontTangentItEscapesTheActiveSetOrGivesUp) {
  const auto o = rootOptions();
  TangentLog log;
  TangentDirection tangent(o);
  TangentDirection::Result r;
  // One objective: no tangent. Without active rows the search ends.
  Eigen::VectorXd d = vec({3, 3}), normal;
  tangent.computeTangent(r, problemAt(o, vec({0.5, 0.0}), 1, 1), nullptr, nullptr, nullptr, 1e-6, 0, d, &normal);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(d, vec({3, 3}));
  EXPECT_EQ(normal.size(), 1);
  EXPECT_EQ(log.containing("Terrible front geometry, no more tangents [Nactive 0, NactiveX 0]").size(), 1u);
  // On the upper bound of c0 = x0 + x1: W = [2], so the escape is −(1, 1) / √2, down off the
  // bound; a second escape does not exist.
  auto active = problemAt(o, vec({0.5, 0.5}), 1, 1);
  tangent.computeTangent(r, active, nullptr, nullptr, nullptr, 1e-6, 0, d, nullptr);
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.alongFront);
  EXPECT_NEAR(d[0], -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(d[1], -std::sqrt(0.5), 1e-12);
  EXPECT_EQ(log.containing("Escaping active set [Nactive 1, NactiveX 0]").size(), 1u);
  tangent.computeTangent(r, active, nullptr, nullptr, nullptr, 1e-6, 1, d, nullptr);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(log.containing("Cannot escape active set, no more tangents [Nactive 1, NactiveX 0]").size(), 1u);
  // Objective gradients given as (1, 1), in the span of ∇c0: G P Gᵀ = 0, so even two
  // objectives offer no tangent and the escape runs.
  GradientMatrix G(2, 2);
  G.insert(0, 0) = G.insert(0, 1) = G.insert(1, 0) = G.insert(1, 1) = 1.0;
  tangent.computeTangent(r, problemAt(o, vec({0.5, 0.5}), 2, 1), nullptr, &G, nullptr, 1e-6, 0, d, nullptr);
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.alongFront);
}

TEST(TangentDirection, EachThreadKeepsItsOwnGeometry) {
  const auto o = rootOptions();
  TangentLog log;
  TangentDirection tangent(o);
  auto adapter = problemAt(o, vec({0.5, 0.5}));
  Eigen::VectorXd d(2);
  TangentDirection::Result r;
  tangent.computeTangent(r, adapter, nullptr, nullptr, nullptr, 1e-6, 0, d, nullptr);
  Eigen::VectorXd other(2);
  std::thread([&] {
    TangentDirection::Result s;
    tangent.computeTangent(s, adapter, nullptr, nullptr, nullptr, 1e-6, 0, other, nullptr);
  }).join();
  EXPECT_EQ(other, d);
  // The other thread's record did not replace this one's.
  tangent.computeTangent(r, adapter, nullptr, nullptr, nullptr, 1e-6, 0, d, nullptr);
  EXPECT_EQ(log.containing("Using cached local geometry").size(), 1u);
  EXPECT_EQ(log.containing("Rebuild local geometry").size(), 2u);
  // Other gradients at the same point (a squashed set, say) rebuild too.
  GradientMatrix other2(2, 2);
  other2.insert(0, 0) = -1;
  other2.insert(1, 1) = 2;
  tangent.computeTangent(r, adapter, nullptr, &other2, nullptr, 1e-6, 0, d, nullptr);
  EXPECT_EQ(log.containing("Rebuild local geometry").size(), 3u);
  tangent.computeTangent(r, adapter, nullptr, &other2, nullptr, 1e-6, 0, d, nullptr);
  EXPECT_EQ(log.containing("Using cached local geometry").size(), 2u);
  // Another point rebuilds.
  adapter->setCurrentPoint(vec({0.25, 0.5}), false, 0);
  tangent.computeTangent(r, adapter, nullptr, nullptr, nullptr, 1e-6, 0, d, nullptr);
  EXPECT_EQ(log.containing("Rebuild local geometry").size(), 4u);
}

TEST(MOPDescentServices, SquashFallbackAndGradientChecks) {
  const auto o = rootOptions();
  TangentLog log;
  MOPDescent solver(o);
  auto adapter = problemAt(o, vec({0.5, 0.5}));
  // No descent ran on this thread: no squashed gradients, and the tangent comes from the
  // adapter's own gradients.
  GradientMatrix untouched(1, 1);
  untouched.insert(0, 0) = 9;
  EXPECT_FALSE(solver.squashedObjectivesGradients(untouched));
  EXPECT_EQ(untouched.coeff(0, 0), 9);
  Eigen::VectorXd viaSolver(2), direct(2);
  TangentDirection::Result r;
  solver.tangentDirection(r, adapter, nullptr, 1e-6, 0, viaSolver, nullptr);
  EXPECT_TRUE(r.found);
  TangentDirection plain(o);
  plain.computeTangent(r, adapter, nullptr, nullptr, nullptr, 1e-6, 0, direct, nullptr);
  EXPECT_EQ(viaSolver, direct);
  // After a run the thread's squash holds the gradients of the last point (k × n).
  OptimizationProblemDetails details(o, nullptr);
  SolveResult result;
  solver.solveMOP(result, adapter, details.createConvergence(), nullptr);
  GradientMatrix squashed;
  EXPECT_TRUE(solver.squashedObjectivesGradients(squashed));
  EXPECT_EQ(squashed.rows(), 2);
  EXPECT_EQ(squashed.cols(), 2);
  EXPECT_TRUE(log.containing("Descent method REQUIRES gradients").empty());

  // Without gradients the correction refuses after one warning.
  const auto off = rootOptions();
  off->setValue<std::string>("/Adapters/allow_numerical_diff", "DISABLED");
  auto problem = std::make_shared<TwoObjectives>(false, 0);
  auto bare = testing::mopOver(problem, off);
  MOPDescent offSolver(off);
  Eigen::VectorXd correction = vec({4, 4});
  EXPECT_FALSE(offSolver.secondOrderCorrection(bare, nullptr, nullptr, 1e-6, false, nullptr, nullptr, correction));
  EXPECT_EQ(correction, vec({4, 4}));
  EXPECT_EQ(log.containing("Descent method REQUIRES gradients").size(), 1u);
}

}  // namespace
}  // namespace qx::opt
