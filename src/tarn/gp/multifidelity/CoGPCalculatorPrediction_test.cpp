// Evaluation of the co-kriging calculator: values against the kernel sums computed here,
// the mean through the fine points, gradients against central differences, accuracy
// estimates against the posterior variance of the joint covariance (long double), the
// fine-only outputs in place of the co-kriging ones, and the refusals.

#include "tarn/gp/multifidelity/CoGPCalculator.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "linalg/Kernels.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using testing::jointCovariance;
using testing::LongMatrix;
using testing::pair;
using testing::solve;

const int kTrend = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;

// Builds the two-level pair and runs the dense training step on it. The tests below read
// posteriorAlpha and call calc and estimateError, so each goes through here or repeats these two
// steps. The result comes back by value, so a test may change its calculator without affecting
// another.
CoGPCalculator trained(int trendKinds, bool regularize, int differenceTrendKinds = 0) {
  CoGPCalculator c = pair(trendKinds, regularize, differenceTrendKinds);
  c.calculateDensePosteriorParameters(true, false);
  return c;
}

// Takes x in data units and returns both outputs in data units. The null gradient pointer with
// stride 0 asks for values alone.
std::vector<double> values(const CoGPCalculator& c, const double* x) {
  std::vector<double> f(2);
  c.calc(x, 1, f.data(), 1, nullptr, 0, GradientFMajor);
  return f;
}

std::vector<double> estimates(const CoGPCalculator& c, const double* x) {
  std::vector<double> e(2);
  c.estimateError(x, 1, e.data(), 1, nullptr, 0, GradientFMajor);
  return e;
}

// Rebuilds the mean from the trained weights alone, with no coarse or difference trend, so the
// kernel sums are the whole prediction. This checks how calc combines the two models, not whether
// the weights themselves are right; the joint posterior tests below cover that.
TEST(CoGPPredictionTest, ValuesAreTheWeightedKernelSums) {
  const CoGPCalculator c = trained(0, false);
  const GPCalculator& gc = *c.coarseModel;
  const GPCalculator& gd = *c.differenceModel;
  const std::unique_ptr<CovarianceCalculator> kc(gc.createCovarianceCalculator(gc.covarianceParameters));
  const std::unique_ptr<CovarianceCalculator> kd(gd.createCovarianceCalculator(gd.covarianceParameters));
  for (const auto& x : std::vector<std::vector<double>>{{0.3, -1.2}, {-2.0, -0.6}, {1.9, -0.9}}) {
    std::vector<double> xn(2);
    // The coarse model's normalizer serves both models: the same xn is compared with the training
    // points of each, so both sets must lie in one normalized input space.
    gc.inputNormalizer->apply(x.data(), 1, xn.data(), 1);
    const std::vector<double> f = values(c, x.data());
    for (int64_t j = 0; j < 2; ++j) {
      long double sc = 0, scf = 0, sd = 0;
      for (int64_t i = 0; i < gc.trainPoints.rows; ++i)
        sc += kc->calc(xn.data(), 1, gc.trainPoints.rowPtr(i), 1) * gc.posteriorAlpha(i, j);
      // A fine observation tells about both levels, so its weight enters twice: through the coarse
      // kernel in scf and through the difference kernel in sd. Coarse observations enter through
      // the coarse kernel only, in sc.
      for (int64_t i = 0; i < gd.trainPoints.rows; ++i) {
        scf += kc->calc(xn.data(), 1, gd.trainPoints.rowPtr(i), 1) * gd.posteriorAlpha(i, j);
        sd += kd->calc(xn.data(), 1, gd.trainPoints.rowPtr(i), 1) * gd.posteriorAlpha(i, j);
      }
      const double ac = std::exp(2 * gc.covarianceParameters.logCovarianceMagnitude[j]);
      const double ad = std::exp(2 * gd.covarianceParameters.logCovarianceMagnitude[j]);
      // wc and wd are each level's share of the summed magnitudes and add up to one: ac = 3 and ad
      // = 1 give 0.75 and 0.25.
      const double rho = c.coarseCoefficient[j], wc = ac / (ac + ad), wd = ad / (ac + ad);
      // The fine level is rho times the coarse level plus the difference. Its covariance with a
      // coarse point therefore carries one factor rho, and with a fine point rho squared, which is
      // why scf is multiplied by rho once more than sc.
      const long double mu = wc * rho * (rho * scf + sc) + wd * sd;
      // The prediction is of the fine level, so the difference model's output normalizer takes it
      // back to data units; the coarse one plays no part.
      const double expected = gd.outputNormalizer->mean()[j] + gd.outputNormalizer->deviation()[j] * mu;
      EXPECT_NEAR(f[static_cast<size_t>(j)], expected, 1e-12 * (1 + std::fabs(expected))) << j;
    }
  }
  // With little noise the mean passes through the fine observations.
  const Sample fine = gd.trainingSampleData();
  // The tolerance is much wider than for the sums above because the remaining noise keeps the mean
  // from meeting the observations exactly.
  for (int64_t i = 0; i < fine.inputs.rows; ++i) {
    const std::vector<double> f = values(c, fine.inputs.rowPtr(i));
    for (int64_t j = 0; j < 2; ++j) EXPECT_NEAR(f[static_cast<size_t>(j)], fine.outputs(i, j), 1e-4) << i;
  }
}

TEST(CoGPPredictionTest, EstimatesArePosteriorDeviations) {
  for (const int kinds : {0, kTrend})
    for (const bool regularize : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "trend " << kinds << " regularized " << regularize);
      const CoGPCalculator c = trained(kinds, regularize);
      // Training alone leaves the error prediction unprepared. The first estimateError call
      // prepares it, even on this const object, and the check after the loops confirms that it is
      // then present.
      ASSERT_FALSE(c.hasErrorPrediction());
      const GPCalculator& gd = *c.differenceModel;
      for (const auto& x : std::vector<std::vector<double>>{{0.3, -1.2}, {-2.0, -0.6}}) {
        std::vector<double> xn(2);
        c.coarseModel->inputNormalizer->apply(x.data(), 1, xn.data(), 1);
        const std::vector<double> e = estimates(c, x.data());
        for (int64_t j = 0; j < 2; ++j) {
          // The variance of the fine level at xn given the observations, in data units.
          const LongMatrix K = jointCovariance(c, j, {xn});
          // The query point is the last row and column of K, so the first n entries belong to the
          // observations and K[n][n] is the prior variance at xn.
          const size_t n = K.size() - 1;
          std::vector<long double> k(n);
          LongMatrix observed(n, std::vector<long double>(n));
          for (size_t a = 0; a < n; ++a) {
            k[a] = K[n][a];
            for (size_t b = 0; b < n; ++b) observed[a][b] = K[a][b];
          }
          // With z solving observed * z = k, the posterior variance is K[n][n] minus the product
          // of k and z. The subtraction can cancel most digits, hence long double.
          const std::vector<long double> z = solve(observed, k);
          long double v = K[n][n];
          // Only a regularized pair adds the coarse noise to the estimate. It reaches the fine
          // level through rho, so it is scaled by rho squared and by the coarse share: rho = 2, ac
          // + tc = 3 and ad = 1 give a factor of 4 * 0.75 = 3.
          if (regularize) {
            const long double ac = std::exp(2.0L * c.coarseModel->covarianceParameters.logCovarianceMagnitude[j]);
            const long double tc =
                kinds ? std::exp(2.0L * c.coarseModel->covarianceParameters.logTrendMagnitude[j]) : 0.0L;
            const long double ad = std::exp(2.0L * gd.covarianceParameters.logCovarianceMagnitude[j]);
            v += c.coarseCoefficient[j] * c.coarseCoefficient[j] * (ac + tc) / (ac + tc + ad) *
                 std::exp(2.0L * c.coarseModel->covarianceParameters.logNoiseStd);
          }
          const long double ad = std::exp(2.0L * gd.covarianceParameters.logCovarianceMagnitude[j]);
          // The difference model's noise is added whether or not the pair is regularized, weighted
          // by that level's share of the total magnitude.
          v += ad /
               (ad + std::exp(2.0L * c.coarseModel->covarianceParameters.logCovarianceMagnitude[j]) +
                (kinds ? std::exp(2.0L * c.coarseModel->covarianceParameters.logTrendMagnitude[j]) : 0.0L)) *
               std::exp(2.0L * gd.covarianceParameters.logNoiseStd);
          for (size_t a = 0; a < n; ++a) v -= k[a] * z[a];
          // The shares above are relative to this sum, so v is a variance in units of it.
          // Multiplying by total and then by the output deviation after the root gives data units.
          const long double total =
              std::exp(2.0L * c.coarseModel->covarianceParameters.logCovarianceMagnitude[j]) + ad +
              (kinds ? std::exp(2.0L * c.coarseModel->covarianceParameters.logTrendMagnitude[j]) : 0.0L);
          const double expected =
              gd.outputNormalizer->deviation()[j] * std::sqrt(static_cast<double>(std::max(0.0L, total * v)));
          EXPECT_NEAR(e[static_cast<size_t>(j)], expected, 1e-8 * expected + 1e-12) << j;
          // Guards against an estimate that collapses to zero, which the absolute part of the
          // tolerance could let through if the expected value were tiny.
          EXPECT_GT(e[static_cast<size_t>(j)], 0.0);
        }
      }
      EXPECT_TRUE(c.hasErrorPrediction());
    }
}

// With a trend of the difference model (and with or without the coarse one) the values and
// the estimates are the mean and the deviation of the joint Gaussian posterior of the fine
// level, whose difference level carries the trend's covariance beside the kernel's.
TEST(CoGPPredictionTest, ADifferenceTrendEntersTheJointPosterior) {
  for (const int kinds : {0, kTrend}) {
    SCOPED_TRACE(::testing::Message() << "coarse trend " << kinds);
    CoGPCalculator c = trained(kinds, false, kTrend);
    // The coarse trend's parts of the two models' weights, as training forms them.
    for (int low = 0; low < 2 && kinds; ++low) {
      const GPCalculator& model = low ? *c.coarseModel : *c.differenceModel;
      Matrix H;
      // The regressors are those of the coarse trend in both passes, evaluated at each model's own
      // training points, because the fine observations also inform the coarse trend.
      c.calculateTrendRegressors(*c.coarseModel->trendFunction, model.trainPoints, H);
      Matrix& weights = low ? c.coarseModelPosteriorAlphaHDA : c.differenceModelPosteriorAlphaHDA;
      // Computes the transposed posteriorAlpha times H, giving one row per output and one column
      // per regressor. The factor 0.0 discards whatever the target held before.
      linalg::cblas_dgemm(true, false, 1.0, model.posteriorAlpha, H, 0.0, weights);
    }
    const GPCalculator& gc = *c.coarseModel;
    const GPCalculator& gd = *c.differenceModel;
    for (const auto& x : std::vector<std::vector<double>>{{0.3, -1.2}, {-2.0, -0.6}, {4.0, 1.5}}) {
      std::vector<double> xn(2);
      gc.inputNormalizer->apply(x.data(), 1, xn.data(), 1);
      const std::vector<double> f = values(c, x.data()), e = estimates(c, x.data());
      for (int64_t j = 0; j < 2; ++j) {
        const LongMatrix K = jointCovariance(c, j, {xn});
        const size_t n = K.size() - 1;
        std::vector<long double> k(n), y(n);
        LongMatrix observed(n, std::vector<long double>(n));
        for (size_t a = 0; a < n; ++a) {
          k[a] = K[n][a];
          const int64_t i = static_cast<int64_t>(a);
          // Observations are ordered coarse first, then fine, as in K. With 5 coarse points, a = 6
          // reads fine point 1. The output index comes first in trainValues, unlike in
          // posteriorAlpha.
          y[a] = i < gc.trainPoints.rows ? gc.trainValues(j, i) : gd.trainValues(j, i - gc.trainPoints.rows);
          for (size_t b = 0; b < n; ++b) observed[a][b] = K[a][b];
        }
        const std::vector<long double> alpha = solve(observed, y), z = solve(observed, k);
        // Both moments come from the same joint matrix. A common scale of K cancels in the mean,
        // between k and the inverse, but not in the variance; so only the variance is multiplied
        // by total below.
        long double mean = 0, v = K[n][n];
        for (size_t a = 0; a < n; ++a) {
          mean += k[a] * alpha[a];
          v -= k[a] * z[a];
        }
        const long double ac = std::exp(2.0L * gc.covarianceParameters.logCovarianceMagnitude[j]);
        const long double tc = kinds ? std::exp(2.0L * gc.covarianceParameters.logTrendMagnitude[j]) : 0.0L;
        const long double ad = std::exp(2.0L * gd.covarianceParameters.logCovarianceMagnitude[j]);
        const long double td = std::exp(2.0L * gd.covarianceParameters.logTrendMagnitude[j]);
        const long double total = ac + tc + ad + td;
        // The difference level's share now includes its trend magnitude td. No coarse noise is
        // added because this pair is trained without regularization.
        v += (ad + td) / total * std::exp(2.0L * gd.covarianceParameters.logNoiseStd);
        const double dev = gd.outputNormalizer->deviation()[j];
        const double expectedMean = gd.outputNormalizer->mean()[j] + dev * static_cast<double>(mean);
        const double expectedError = dev * std::sqrt(static_cast<double>(std::max(0.0L, total * v)));
        EXPECT_NEAR(f[static_cast<size_t>(j)], expectedMean, 1e-9 * (1 + std::fabs(expectedMean))) << j;
        EXPECT_NEAR(e[static_cast<size_t>(j)], expectedError, 1e-8 * expectedError + 1e-12) << j;
      }
    }
  }
}

TEST(CoGPPredictionTest, GradientsAreThoseOfTheValuesAndEstimates) {
  // The coarse and the difference trend kinds.
  for (const std::pair<int, int>& trends : {std::make_pair(0, 0), std::make_pair(kTrend, 0), std::make_pair(0, kTrend),
                                            std::make_pair(kTrend, kTrend)}) {
    // Serves only to label failures with both trend kinds.
    const int kinds = trends.first + 10 * trends.second;
    const CoGPCalculator c = trained(trends.first, false, trends.second);
    const double x[2] = {0.4, -1.1};
    double df[4], de[4], dfx[4];
    // Gradients can be requested without values. GradientFMajor stores them by output, df[o * 2 +
    // k], and GradientXMajor by input, dfx[k * 2 + o]; the two must agree bit for bit.
    c.calc(x, 1, nullptr, 1, df, 2, GradientFMajor);
    c.calc(x, 1, nullptr, 1, dfx, 2, GradientXMajor);
    c.estimateError(x, 1, nullptr, 1, de, 2, GradientFMajor);
    // Small enough that the central difference's error, of order h squared, stays far below the
    // tolerances, yet large enough that rounding divided by 2h does too.
    const double h = 1e-5;
    for (int k = 0; k < 2; ++k) {
      double up[2] = {x[0], x[1]}, down[2] = {x[0], x[1]};
      up[k] += h;
      down[k] -= h;
      const std::vector<double> fu = values(c, up), fd = values(c, down), eu = estimates(c, up),
                                ed = estimates(c, down);
      for (int o = 0; o < 2; ++o) {
        const double dv = (fu[static_cast<size_t>(o)] - fd[static_cast<size_t>(o)]) / (2 * h);
        const double dev = (eu[static_cast<size_t>(o)] - ed[static_cast<size_t>(o)]) / (2 * h);
        EXPECT_NEAR(df[o * 2 + k], dv, 1e-5 * (1 + std::fabs(dv))) << kinds << " " << o << " " << k;
        EXPECT_EQ(dfx[k * 2 + o], df[o * 2 + k]);
        // The tolerance is ten times that of the values, since an estimate is the root of a
        // difference and loses more digits in the quotient.
        EXPECT_NEAR(de[o * 2 + k], dev, 1e-4 * (1 + std::fabs(dev))) << kinds << " " << o << " " << k;
      }
    }
  }
}

TEST(CoGPPredictionTest, FineOnlyOutputsReplaceTheCoKrigingOnes) {
  CoGPCalculator c = trained(0, false);
  // Copied before the fine-only model is attached, so it keeps giving the pure co-kriging results
  // for comparison.
  const CoGPCalculator plain(c);
  c.fineOnlyModel = testing::gp(7, 6, 0);
  // A list with the single entry 1: output 1 is taken from the fine-only model's own output 1, and
  // output 0 stays with co-kriging.
  c.fineOnlyOutputs = IndexVector(1, int64_t{1});
  const double x[2] = {0.4, -1.1};
  double f[2], df[4], e[2], de[4], g[2], dg[4], ge[2], dge[4], pf[2], pe[2];
  c.calc(x, 1, f, 1, df, 2, GradientFMajor);
  c.estimateError(x, 1, e, 1, de, 2, GradientFMajor);
  c.fineOnlyModel->calcValue(x, 1, g, 1, dg, 2, GradientFMajor);
  c.fineOnlyModel->calcError(x, 1, ge, 1, dge, 2, GradientFMajor);
  plain.calc(x, 1, pf, 1, nullptr, 0, GradientFMajor);
  plain.estimateError(x, 1, pe, 1, nullptr, 0, GradientFMajor);
  // Exact equality is intended: the output that is not listed must be untouched, and the listed
  // one must be passed on without further scaling.
  EXPECT_EQ(f[0], pf[0]);
  EXPECT_EQ(e[0], pe[0]);
  EXPECT_EQ(f[1], g[1]);
  EXPECT_EQ(e[1], ge[1]);
  for (int k = 0; k < 2; ++k) {
    // In this layout entries 2 and 3 are the gradient of output 1, the replaced one.
    EXPECT_EQ(df[2 + k], dg[2 + k]);
    EXPECT_EQ(de[2 + k], dge[2 + k]);
  }
}

TEST(CoGPPredictionTest, Refusals) {
  CoGPCalculator c = trained(0, false);
  const double x[2] = {0.4, -1.1};
  // Asking calc for neither values nor gradients is accepted, whereas the same request to
  // estimateError throws.
  EXPECT_NO_THROW(c.calc(x, 1, nullptr, 1, nullptr, 0, GradientFMajor));
  EXPECT_THROW(c.estimateError(x, 1, nullptr, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
  double f[2];
  EXPECT_THROW(c.calc(nullptr, 1, f, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
  // One coefficient for two outputs makes the calculator inconsistent. This comes last because c
  // can no longer evaluate afterwards.
  c.coarseCoefficient = model::testing::vec({1.0});
  try {
    c.calc(x, 1, f, 1, nullptr, 0, GradientFMajor);
    ADD_FAILURE() << "an invalid calculator evaluated";
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), "Object can't be saved because it's now in invalid state");
  }
}

// Far from the data the co-kriging value along a ray is the trends' polynomial: the coarse
// trend (constant, linear and squared terms, with weights of its own) and the difference
// trend (linear), out to the largest double, never NaN, also where the normalized second
// input (deviation 0.5) overflows, beyond 9e307.
TEST(CoGPPredictionTest, FarFromTheDataTheValuesAreTheTrends) {
  const int kQuadratic = kTrend | LinearTrendFunction::kSquaredTerms;
  // The degree is the higher of the two trends' degrees, as the fine level adds both: squared
  // coarse terms with a linear difference trend still give 2.
  const struct {
    int coarse, difference, degree;
  } cases[] = {{kQuadratic, 0, 2}, {0, kTrend, 1}, {kQuadratic, kTrend, 2}};
  for (const auto& k : cases) {
    CoGPCalculator c = pair(k.coarse, false, k.difference);
    c.calculateDensePosteriorParameters(true, false);
    for (int64_t j = 0; j < c.coarseModelPosteriorAlphaHDA.rows; ++j)
      for (int64_t q = 0; q < c.coarseModelPosteriorAlphaHDA.cols; ++q) {
        // Fixed weights replace the trained ones, varying by term and output so that a mix-up
        // changes the polynomial: output 1, term 1 gets 0.3 + 0.1 - 0.2 = 0.2.
        c.coarseModelPosteriorAlphaHDA(j, q) = 0.3 + 0.1 * static_cast<double>(q) - 0.2 * static_cast<double>(j);
        c.differenceModelPosteriorAlphaHDA(j, q) = -0.1 + 0.05 * static_cast<double>(q);
      }
    for (const auto& d : std::vector<std::vector<double>>{{1.0, 1.0}, {1.0, -1.0}, {-0.3, 1.0}})
      for (size_t o = 0; o < 2; ++o) {
        // Reduces the calculator to a function of the distance t along direction d for one output,
        // the form the ray check takes.
        const auto at = [&](double t) {
          const double x[2] = {t * d[0], t * d[1]};
          return values(c, x)[o];
        };
        const std::string what = "trends " + std::to_string(k.coarse) + "/" + std::to_string(k.difference) +
                                 ", output " + std::to_string(o) + " along (" + std::to_string(d[0]) + ", " +
                                 std::to_string(d[1]) + ")";
        EXPECT_EQ(0, testing::farRayMisses(at, k.degree, what));
      }
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

