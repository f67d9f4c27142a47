// The smoothed chance-side estimate: the step and its derivatives, psi with its derivatives
// against closed forms and differences, the Newton search against a direct minimisation, and
// the probability transform.

#include "opt/stochastic/ChanceEstimates.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

std::vector<SideSample> sorted(std::vector<double> values) { return testing::sortedSamples(std::move(values)); }

// Distances at the normal quantiles (k + 0.5)/N shifted by mu: a sample of N(mu, 1) without noise.
std::vector<SideSample> normalSample(int n, double mu) {
  std::vector<double> v;
  for (int k = 0; k < n; ++k) {
    const double p = (k + 0.5) / n;
    // Inverse normal by bisection on erfc, accurate far beyond what the tests need.
    double lo = -10, hi = 10;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
    }
    v.push_back(mu + 0.5 * (lo + hi));
  }
  return sorted(v);
}

ChanceSmoothing smoothing(double rho) {
  return ChanceSmoothing(rho, LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticProblem)),
                         std::make_shared<LoggerData>());
}

TEST(ChanceEstimates, StepValuesAndDerivatives) {
  const double s = 0.1;
  EXPECT_DOUBLE_EQ(chanceBandwidth(0.0, s), s);
  EXPECT_DOUBLE_EQ(chanceBandwidth(s, s), std::sqrt(2.0) * s);
  EXPECT_DOUBLE_EQ(chanceBandwidth(0.3, 0.4), 0.5);
  // At the band's ends and middle: 0, 1 and one half; at u = 1/2 the biweight integral is
  // (u(3u⁴ − 10u² + 15)/8 + 1)/2 = 0.896484375.
  struct Case {
    double t, z, S;
  };
  for (const Case& c : {Case{0.3, -0.5, 0.0}, Case{0.3, 0.0, 1.0}, Case{0.3, -0.25, 0.5},
                        Case{0.3, -0.125, 0.896484375}, Case{0.3, -2.0, 0.0}, Case{0.3, 2.0, 1.0}})
    EXPECT_NEAR(smoothStep(c.t, c.z, 0.4).S, c.S, 1e-15) << c.t << " " << c.z;
  // The derivatives against central differences.
  for (const auto& [t, z] : std::vector<std::pair<double, double>>{{0.3, -0.2}, {0.05, -0.07}, {1.2, -0.9}}) {
    const double e = 1e-6;
    const SmoothStep st = smoothStep(t, z, s);
    const auto S = [&](double tt, double zz) { return smoothStep(tt, zz, s).S; };
    const auto St = [&](double tt, double zz) { return smoothStep(tt, zz, s).St; };
    EXPECT_NEAR(st.Sz, (S(t, z + e) - S(t, z - e)) / (2 * e), 1e-6 * (1 + std::fabs(st.Sz)));
    EXPECT_NEAR(st.St, (S(t + e, z) - S(t - e, z)) / (2 * e), 1e-6 * (1 + std::fabs(st.St)));
    EXPECT_NEAR(st.Stt, (St(t + e, z) - St(t - e, z)) / (2 * e), 1e-5 * (1 + std::fabs(st.Stt)));
    EXPECT_NEAR(st.Stz, (St(t, z + e) - St(t, z - e)) / (2 * e), 1e-5 * (1 + std::fabs(st.Stz)));
  }
}

TEST(ChanceEstimates, PsiOutsideTheBandIsLinearInT) {
  const auto cs = smoothing(0.2);  // s = 0.05
  // Every sample violated: S = 1, psi = r·mean(rho(z + s) + t) − alpha·t.
  const auto violated = sorted({0.5, 1.0, 1.5});
  PsiValues v = cs.evaluatePsi(0.4, 0.8, 0.1, violated, -1);
  EXPECT_NEAR(v.psi, 0.8 * (0.2 * (1.0 + 0.05) + 0.4) - 0.1 * 0.4, 1e-15);
  EXPECT_NEAR(v.slope, 0.8 - 0.1, 1e-15);
  EXPECT_EQ(v.curvature, 0.0);
  EXPECT_EQ(v.frequency, 1.0);
  // Leaving out sample 2 (the distance 1.5) changes the mean only.
  v = cs.evaluatePsi(0.4, 0.8, 0.1, violated, 2);
  EXPECT_NEAR(v.psi, 0.8 * (0.2 * (0.75 + 0.05) + 0.4) - 0.1 * 0.4, 1e-15);
  // Every sample far inside: S = 0, psi = −alpha·t, frequency 0.
  v = cs.evaluatePsi(0.4, 0.8, 0.1, sorted({-5.0, -4.0}), -1);
  EXPECT_NEAR(v.psi, -0.04, 1e-15);
  EXPECT_NEAR(v.slope, -0.1, 1e-15);
  EXPECT_EQ(v.frequency, 0.0);
  EXPECT_NEAR(ChanceSmoothing::probabilityEstimate(0.4, v.psi, 0.1), 0.0, 1e-15);
  EXPECT_EQ(ChanceSmoothing::probabilityEstimate(0.0, 1.0, 0.1), 1.0);
}

TEST(ChanceEstimates, PsiDerivativesMatchDifferences) {
  const auto cs = smoothing(0.1);
  const auto samples = normalSample(200, -1.0);
  const double e = 1e-6;
  for (const double t : {0.3, 1.0, 2.0}) {
    const PsiValues v = cs.evaluatePsi(t, 1.0, 0.1, samples, 7);
    const PsiValues up = cs.evaluatePsi(t + e, 1.0, 0.1, samples, 7),
                    down = cs.evaluatePsi(t - e, 1.0, 0.1, samples, 7);
    EXPECT_NEAR(v.slope, (up.psi - down.psi) / (2 * e), 1e-7) << t;
    EXPECT_NEAR(v.curvature, (up.slope - down.slope) / (2 * e), 1e-6) << t;
  }
  // The summand's derivatives of sideValue against differences of the summand.
  ChanceSideState state;
  state.t = 0.7;
  const double rho = 0.1, s = 0.025, r = 0.9;
  const auto q = [&](double t, double z) { return smoothStep(t, z, s).S * (rho * (z + s) + t); };
  for (const double z : {-0.6, -0.3, -0.05}) {
    EXPECT_NEAR(cs.sideValue(1, z, 0.0, r, state), r * (q(0.7, z + e) - q(0.7, z - e)) / (2 * e), 1e-7);
    EXPECT_NEAR(cs.sideValue(2, z, 0.1, r, state), r * (q(0.7 + e, z) - q(0.7 - e, z)) / (2 * e) - 0.1, 1e-7);
    const auto qz = [&](double t) { return (q(t, z + e) - q(t, z - e)) / (2 * e); };
    EXPECT_NEAR(cs.sideValue(3, z, 0.0, r, state), r * (qz(0.7 + 1e-4) - qz(0.7 - 1e-4)) / 2e-4, 1e-4);
  }
  state.estimate = 4, state.frequency = 5, state.slope = 6, state.curvature = 7;
  for (int kind : {0, 4, 5, 6, 7}) EXPECT_EQ(cs.sideValue(kind, 0.0, 0.0, r, state), kind == 0 ? 0.7 : double(kind));
  EXPECT_EQ(testing::whatOf<std::runtime_error>([&] { cs.sideValue(8, 0.0, 0.0, r, state); }), "Should not be here");
}

// The minimum over a fine grid, refined by golden sections around the best node.
double directMinimum(const ChanceSmoothing& cs, const std::vector<SideSample>& samples, double r, double alpha,
                     double upper) {
  const auto psi = [&](double t) { return cs.evaluatePsi(t, r, alpha, samples, -1).psi; };
  double best = 0, bestPsi = psi(0);
  for (int i = 1; i <= 4000; ++i) {
    const double t = upper * i / 4000;
    if (psi(t) < bestPsi) bestPsi = psi(t), best = t;
  }
  double a = std::max(0.0, best - upper / 4000), b = best + upper / 4000;
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 100; ++i) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    (psi(c) < psi(d) ? b : a) = (psi(c) < psi(d) ? d : c);
  }
  return std::min(bestPsi, psi(0.5 * (a + b)));
}

TEST(ChanceEstimates, NewtonSearchReachesTheMinimumOverT) {
  struct Case {
    double mu, rho, r, alpha;
    int n;
  };
  for (const Case& c :
       {Case{-1.5, 0.5, 1.0, 0.1, 500}, Case{-1.5, 0.025, 1.0, 0.1, 2000}, Case{-0.2, 0.1, 0.5, 0.3, 300},
        Case{-3.0, 0.1, 1.0, 0.05, 2500}, Case{0.5, 0.1, 1.0, 0.1, 100}}) {
    const auto cs = smoothing(c.rho);
    const auto samples = normalSample(c.n, c.mu);
    ChanceSideState state;
    const double psi = cs.estimateSide(state, samples, c.r, c.alpha, -1, false);
    const double direct = directMinimum(cs, samples, c.r, c.alpha, 8.0);
    EXPECT_GE(state.t, 0.0);
    EXPECT_NEAR(psi, direct, 1e-9 * (1 + std::fabs(direct))) << c.mu << " " << c.rho;
    EXPECT_LE(psi, direct + 1e-12);
    EXPECT_EQ(state.psi, psi);
    const PsiValues at = cs.evaluatePsi(state.t, c.r, c.alpha, samples, -1);
    EXPECT_EQ(state.slope, at.slope);
    EXPECT_EQ(state.frequency, at.frequency);
    EXPECT_EQ(state.estimate, ChanceSmoothing::probabilityEstimate(state.t, psi, c.alpha));
    // Restarting from the found t stays there.
    ChanceSideState again = state;
    EXPECT_NEAR(cs.estimateSide(again, samples, c.r, c.alpha, -1, false), psi, 1e-12);
  }
  // The violation frequency of N(mu, 1) distances: Phi(mu).
  const auto samples = normalSample(1000, -1.2815515655446004);
  ChanceSideState state;
  smoothing(0.025).estimateSide(state, samples, 1.0, 0.1, -1, false);
  EXPECT_NEAR(state.frequency, 0.1, 1e-3);
}

TEST(ChanceEstimates, SearchMessagesAndFixedT) {
  LogRecorder log({LoggingFacilityEnum::StochasticProblem});
  const auto cs = smoothing(0.2);
  // All distances violated and r = alpha: psi' = 0 at the crude guess 0, so the search ends at once.
  ChanceSideState state;
  cs.estimateSide(state, sorted({0.1, 0.2}), 0.25, 0.25, -1, false);
  EXPECT_EQ(state.t, 0.0);
  EXPECT_EQ(log.containing("GN: crude t-guess gave 0").size(), 1u);
  ASSERT_EQ(log.containing("extremal? YES, iterations 1").size(), 1u);
  // A fixed t is only evaluated, with no message.
  const std::size_t before = log.appender()->texts().size();
  ChanceSideState fixed;
  fixed.t = 0.5;
  const auto samples = normalSample(50, -0.5);
  const double psi = cs.estimateSide(fixed, samples, 1.0, 0.1, -1, true);
  EXPECT_EQ(psi, cs.evaluatePsi(0.5, 1.0, 0.1, samples, -1).psi);
  EXPECT_EQ(fixed.t, 0.5);
  EXPECT_EQ(log.appender()->texts().size(), before);
  // A fixed mode without a known t searches.
  ChanceSideState unknown;
  cs.estimateSide(unknown, samples, 1.0, 0.1, -1, true);
  EXPECT_EQ(log.containing("GN: start at").size(), 2u);
}

TEST(ChanceEstimates, UnboundedDecreaseEndsWithinItsLimits) {
  // Every distance violated with r < alpha: psi decreases without bound in t. The search
  // stops within its step limit at a finite t instead of running on.
  const auto cs = smoothing(0.2);
  ChanceSideState state;
  const double psi = cs.estimateSide(state, sorted({0.1, 0.3}), 0.1, 0.5, -1, false);
  EXPECT_TRUE(std::isfinite(state.t));
  EXPECT_TRUE(std::isfinite(psi));
  EXPECT_GT(state.t, 1.0);
  // A NaN distance makes the estimate NaN without hanging.
  ChanceSideState nan;
  auto samples = sorted({-0.5, -0.2});
  samples.push_back({std::numeric_limits<double>::quiet_NaN(), 2, 2});
  EXPECT_TRUE(std::isnan(cs.estimateSide(nan, samples, 1.0, 0.1, -1, false)));
}

TEST(ChanceEstimates, ProbabilityTransformAndItsInverse) {
  EXPECT_DOUBLE_EQ(probabilityToTransform(0.5), -1.1920923981278354e-07);
  EXPECT_EQ(probabilityToTransform(0.5), std::log(0.5 / (0.5 + 1.1920928955078125e-7) + 1.1920928955078125e-7));
  for (const double p : {0.0, 0.01, 0.5, 0.9, 1.0})
    EXPECT_NEAR(transformToProbability(probabilityToTransform(p)), p, 1e-15) << p;
  EXPECT_NEAR(transformToProbability(0.0),
              (1 + 1.1920928955078125e-7) * (1 - 1.1920928955078125e-7) / (2 - 1.1920928955078125e-7), 1e-16);
  EXPECT_EQ(transformToProbability(1e30), 1.0);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(probabilityToTransform(inf), inf);
  EXPECT_TRUE(std::isnan(probabilityToTransform(std::nan(""))));
  EXPECT_EQ(transformToProbability(-inf), -inf);
}

}  // namespace
}  // namespace qx::opt
