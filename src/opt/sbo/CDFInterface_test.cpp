/*
 * Checks the Gaussian, one-sided and two-sided distributions in three ways: against closed forms,
 * against a numerical integral over Z, and against central differences for the derivatives. The
 * derivative tests hand a factory to expectDerivativesMatch, which goes through run so that one
 * loop covers each operation in kAllOps. The remaining tests pin the edges: points at or below the
 * lower support, zero error, and NaN or infinite input. There the derivative outputs are preset to
 * non-zero values, which shows whether a call wrote to them.
 */
#include "opt/sbo/CDFInterface.h"

#include "opt/sbo/CriterionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace qx::opt {
namespace {

// Which operation of a distribution a check runs, at t where it takes one.
enum class Op { Mean, Deviation, Cdf, Standardize, Partial, PartialAsymptotic };

// The default case stands for PartialAsymptotic here and in run, so a new enumerator needs its own
// case in both switches and an entry in kAllOps, or it is reported and run as that one.
const char* name(Op op) {
  switch (op) {
    case Op::Mean:
      return "mean";
    case Op::Deviation:
      return "standardDeviation";
    case Op::Cdf:
      return "cdf";
    case Op::Standardize:
      return "standardize";
    case Op::Partial:
      return "partialExpectation";
    default:
      return "partialExpectationAsymptotic";
  }
}

// Mean and Deviation ignore t, so the derivative checks repeat them unchanged for each t.
double run(const CDFInterface& f, Op op, double t, double* d1, double* d2) {
  switch (op) {
    case Op::Mean:
      return f.mean(d1, d2);
    case Op::Deviation:
      return f.standardDeviation(d1, d2);
    case Op::Cdf:
      return f.cdf(t, d1, d2);
    case Op::Standardize:
      return f.standardize(t, d1, d2);
    case Op::Partial:
      return f.partialExpectation(t, d1, d2);
    default:
      return f.partialExpectationAsymptotic(t, d1, d2);
  }
}

const Op kAllOps[] = {Op::Mean, Op::Deviation, Op::Cdf, Op::Standardize, Op::Partial, Op::PartialAsymptotic};

// Checks both derivative outputs of every operation against central differences of the
// distribution built from (p1 ± h, p2) and (p1, p2 ± h).
void expectDerivativesMatch(const std::function<std::unique_ptr<CDFInterface>(double, double)>& make, double p1,
                            double p2, double t, const std::string& label) {
  // The distributions cannot change after construction, so each shifted parameter of a difference
  // needs a new object from make; this one serves the analytic derivatives only.
  const auto f = make(p1, p2);
  for (Op op : kAllOps) {
    double d1 = 0.0, d2 = 0.0;
    run(*f, op, t, &d1, &d2);
    // The differences pass null pointers, so the same loop also runs each operation without
    // derivative outputs.
    const double fd1 =
        test::centralDifference([&](double x) { return run(*make(x, p2), op, t, nullptr, nullptr); }, p1);
    const double fd2 =
        test::centralDifference([&](double x) { return run(*make(p1, x), op, t, nullptr, nullptr); }, p2);
    EXPECT_TRUE(test::near(d1, fd1, 2e-6)) << label << " " << name(op) << " d1 " << d1 << " vs " << fd1;
    EXPECT_TRUE(test::near(d2, fd2, 2e-6)) << label << " " << name(op) << " d2 " << d2 << " vs " << fd2;
  }
}

TEST(GaussianCDF, ClosedFormsWithANegativeScale) {
  // The scale −2 is used as σ = 2. At t = 0 the standardized value is 0, which reduces the
  // expected numbers to φ(0) and Φ(0).
  const GaussianCDF f(0.0, -2.0);
  double d1 = 0.0, d2 = 0.0;
  EXPECT_DOUBLE_EQ(f.cdf(0.0, &d1, &d2), 0.5);
  // The derivative by μ is −φ(0)/σ = −0.39894/2.
  EXPECT_NEAR(d1, -0.19947114020071635, 1e-16);
  EXPECT_DOUBLE_EQ(d2, 0.0);
  // With z = 0 the partial expectation is σ·φ(0) = 2·0.39894, and its derivative by μ is −Φ(0) =
  // −0.5.
  EXPECT_NEAR(f.partialExpectation(0.0, &d1, &d2), 0.7978845608028654, 1e-15);
  EXPECT_DOUBLE_EQ(d1, -0.5);
  EXPECT_NEAR(f.standardDeviation(&d1, &d2), 2.0, 0.0);
  EXPECT_EQ(d1, 0.0);
  EXPECT_EQ(d2, 1.0);
  // The support ends ten deviations from the mean: 0 ∓ 10·2.
  EXPECT_EQ(f.lowerSupport(), -20.0);
  EXPECT_EQ(f.upperSupport(), 20.0);
  EXPECT_NEAR(f.cdf(3.0, nullptr, nullptr), test::Phi(1.5), 1e-15);
  // E[max(0, t − X)] = σ·(z·Φ(z) + φ(z)).
  EXPECT_NEAR(f.partialExpectation(3.0, nullptr, nullptr), 2.0 * (1.5 * test::Phi(1.5) + test::phi(1.5)), 1e-15);
}

TEST(GaussianCDF, ZeroDeviationGivesNaNAndLeavesOutputsUntouched) {
  const GaussianCDF f(0.0, 0.0);
  // The values 7 and 8 are sentinels: a NaN result must leave both outputs as they were.
  double d1 = 7.0, d2 = 8.0;
  EXPECT_TRUE(std::isnan(f.cdf(0.0, &d1, &d2)));
  EXPECT_TRUE(std::isnan(f.partialExpectation(0.0, &d1, &d2)));
  EXPECT_EQ(d1, 7.0);
  EXPECT_EQ(d2, 8.0);
  // An infinite t gives NaN too, not the limit 1.
  EXPECT_TRUE(std::isnan(GaussianCDF(0.0, 1.0).cdf(std::numeric_limits<double>::infinity(), &d1, &d2)));
  EXPECT_EQ(d1, 7.0);
  EXPECT_TRUE(std::isnan(GaussianCDF(std::nan(""), 1.0).cdf(0.0, &d1, &d2)));
  EXPECT_EQ(d2, 8.0);
}

TEST(GaussianCDF, DerivativesMatchCentralDifferences) {
  const auto make = [](double mu, double s) { return std::make_unique<GaussianCDF>(mu, s); };
  for (double t : {-4.0, 0.2, 1.7}) expectDerivativesMatch(make, 0.5, 1.3, t, "t=" + std::to_string(t));
}

TEST(OneSidedConstraintCDF, NormalisedViolationOfEitherBound) {
  // A lower bound 0 with the response at 2.5 ± 1: the violation is N(−2.5, 1).
  const OneSidedConstraintCDF lower(2.5, 1.0, 0.0, 0.0, true);
  double d1 = 0.0, d2 = 0.0;
  // The scale is max(|0|, 1) = 1, so the mean is 0 − 2.5 and P(X ≤ 0) = Φ(2.5).
  EXPECT_NEAR(lower.cdf(0.0, &d1, &d2), 0.9937903346742238, 1e-15);
  EXPECT_NEAR(d1, test::phi(2.5), 1e-16);  // the violation falls as v rises
  EXPECT_NEAR(lower.mean(&d1, &d2), -2.5, 0.0);
  EXPECT_EQ(d1, -1.0);
  // An upper bound 10 (scaled by 10) with tolerance −0.1 and error −4: N((12 − 10)/10 − 0.1, 0.4²).
  const OneSidedConstraintCDF upper(12.0, -4.0, -0.1, 10.0, false);
  EXPECT_NEAR(upper.mean(nullptr, nullptr), 0.1, 1e-15);
  EXPECT_NEAR(upper.standardDeviation(nullptr, &d2), 0.4, 1e-15);
  EXPECT_NEAR(d2, 0.1, 1e-16);
  // The standardized value is (0 − 0.1)/0.4 = −0.25.
  EXPECT_NEAR(upper.cdf(0.0, nullptr, nullptr), test::Phi(-0.25), 1e-15);
}

TEST(OneSidedConstraintCDF, DerivativesByResponseMatchCentralDifferences) {
  for (bool isLower : {true, false}) {
    // The bound −3 gives a scale of 3, so the factors 1/3 must reach the derivatives. With v =
    // −2.8 the response lies close to the bound, with means of about −0.117 (lower) and 0.017
    // (upper).
    const auto make = [isLower](double v, double e) {
      return std::make_unique<OneSidedConstraintCDF>(v, e, 0.05, -3.0, isLower);
    };
    for (double t : {-1.0, 0.0, 0.4}) {
      expectDerivativesMatch(make, -2.8, 0.7, t, std::string(isLower ? "lower" : "upper") + " t=" + std::to_string(t));
    }
  }
}

// The moments and expectations of X = max(gL − sL·Z, gU + sU·Z), Z standard normal, by a
// fine trapezoid rule over z.
struct TwoSidedReference {
  double gL, sL, gU, sU;
  template <class F>
  double expect(F f) const {
    // Each step is 1.2e-4 wide. The normal density beyond ±12 is around 1e-32, so cutting the
    // range there costs nothing visible at the tolerances used.
    const int steps = 200000;
    const double a = -12.0, h = 24.0 / steps;
    double sum = 0.0;
    for (int k = 0; k <= steps; ++k) {
      const double z = a + k * h;
      const double x = std::max(gL - sL * z, gU + sU * z);
      sum += (k == 0 || k == steps ? 0.5 : 1.0) * f(x) * test::phi(z);
    }
    return sum * h;
  }
};

TEST(TwoSidedConstraintCDF, AgreesWithDirectIntegration) {
  // Bounds [−2, 5], v = 4, e = 1.5, τ = 0.1: fL = 2, fU = 5.
  const TwoSidedConstraintCDF f(4.0, 1.5, 0.1, -2.0, 5.0);
  // The arguments come to gL = −3.1, sL = 0.75, gU = −0.3 and sU = 0.3. The violations meet at Z =
  // −2.8/1.05 ≈ −2.67, where X = −1.1, so each t tested below lies above that point.
  const TwoSidedReference ref{(-2.0 - 4.0) / 2.0 - 0.1, 1.5 / 2.0, (4.0 - 5.0) / 5.0 - 0.1, 1.5 / 5.0};
  const double mean = ref.expect([](double x) { return x; });
  const double second = ref.expect([](double x) { return x * x; });
  EXPECT_NEAR(f.mean(nullptr, nullptr), mean, 1e-8);
  EXPECT_NEAR(f.standardDeviation(nullptr, nullptr), std::sqrt(second - mean * mean), 1e-8);
  for (double t : {-0.5, 0.0, 0.3, 1.0}) {
    // The indicator jumps at both ends of the Z interval where X ≤ t, and a trapezoid rule loses
    // up to about h·φ/2 at each jump, hence 1e-4. The integrand of the partial expectation is
    // continuous and allows 1e-8.
    EXPECT_NEAR(f.cdf(t, nullptr, nullptr), ref.expect([t](double x) { return x <= t ? 1.0 : 0.0; }), 1e-4)
        << "t = " << t;
    EXPECT_NEAR(f.partialExpectation(t, nullptr, nullptr), ref.expect([t](double x) { return std::max(0.0, t - x); }),
                1e-8)
        << "t = " << t;
  }
}

TEST(TwoSidedConstraintCDF, VanishesBelowTheMeetingPointAndRisesToOne) {
  // Both violations are −0.5 ± 0.01·Z, so they meet at −0.5 for Z = 0, and X ≤ 0 holds for Z
  // within ±50.
  const TwoSidedConstraintCDF f(0.5, 0.01, 0.0, 0.0, 1.0);
  EXPECT_GT(f.cdf(0.0, nullptr, nullptr), 0.999);
  const double vMin = f.lowerSupport();
  // Starting from 5 shows that the zero derivatives are really written, unlike the NaN case of
  // GaussianCDF, where the outputs stay untouched.
  double d1 = 5.0, d2 = 5.0;
  for (double t : {vMin, vMin - 1.0, -100.0}) {
    EXPECT_EQ(f.cdf(t, &d1, &d2), 0.0);
    EXPECT_EQ(d1, 0.0);
    EXPECT_EQ(d2, 0.0);
    EXPECT_EQ(f.partialExpectation(t, &d1, &d2), 0.0);
  }
  double previous = 0.0;
  for (int k = 1; k <= 50; ++k) {
    const double t = vMin + 0.02 * k;
    const double p = f.cdf(t, nullptr, nullptr);
    // The comparison is not strict because the function flattens at 1 well before the last step,
    // vMin + 1.
    EXPECT_GE(p, previous);
    EXPECT_GE(f.partialExpectation(t, nullptr, nullptr), 0.0);
    previous = p;
  }
  EXPECT_NEAR(f.cdf(f.upperSupport(), nullptr, nullptr), 1.0, 1e-15);
}

TEST(TwoSidedConstraintCDF, DerivativesByResponseMatchCentralDifferences) {
  const auto make = [](double v, double e) { return std::make_unique<TwoSidedConstraintCDF>(v, e, 0.1, -2.0, 5.0); };
  for (double t : {-0.5, 0.0, 0.8}) expectDerivativesMatch(make, 4.0, 1.5, t, "t=" + std::to_string(t));
  // A response outside the bounds.
  expectDerivativesMatch(make, 7.0, 0.6, 0.5, "outside");
}

TEST(TwoSidedConstraintCDF, ZeroErrorGivesNaNWithoutThrowing) {
  // With e = 0 neither violation depends on Z, so there is no value of Z at which they cross.
  const TwoSidedConstraintCDF f(0.5, 0.0, 0.0, 0.0, 1.0);
  EXPECT_TRUE(std::isnan(f.mean(nullptr, nullptr)));
  EXPECT_TRUE(std::isnan(f.standardDeviation(nullptr, nullptr)));
  EXPECT_TRUE(std::isnan(f.standardize(0.0, nullptr, nullptr)));
}

}  // namespace
}  // namespace qx::opt
