// The co-kriging calculator over a sparse coarse model, a sparse difference model or both:
// its weights, factors, values and accuracy estimates against the subset-of-regressors
// posterior built here point by point in long double from every observation; gradients
// against central differences; the stored form read back evaluates with the same bits; a
// singular coarse covariance raises the noise as in the dense form.

#include "tarn/gp/multifidelity/CoGPCalculator.h"

#include "tarn/gp/multifidelity/CoGPTestSupport.h"

#include "core/PortableComPtr.h"
#include "core/ByteVectorFile.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/model/ObjectLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using testing::LongMatrix;
using testing::solve;
using testing::sparsePair;
using testing::sparseReference;

constexpr int kTrend = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;

struct Case {
  bool sparseCoarse, sparseFine;
  int trend;
  bool regularize;
  int differenceTrend = 0;
};

const Case kCases[] = {
    {true, false, 0, false}, {false, true, 0, true},       {true, true, 0, false},
    {true, true, 0, true},   {false, true, kTrend, false}, {true, false, 0, true, kTrend},
};

std::string describe(const Case& k) {
  return std::string("coarse ") + (k.sparseCoarse ? "sparse" : "dense") + ", fine " +
         (k.sparseFine ? "sparse" : "dense") + (k.trend ? ", trend" : "") + (k.regularize ? ", regularized" : "") +
         (k.differenceTrend ? ", difference trend" : "");
}

CoGPCalculator pairOf(const Case& k) {
  return sparsePair(k.sparseCoarse, k.sparseFine, k.trend, k.regularize, 12, 8, 8, 5, k.differenceTrend);
}

// The normalized point i of a few spread over the models' points.
std::vector<double> probe(int i) { return {-1.2 + 0.55 * i, 0.9 - 0.4 * i}; }

// The normalized posterior variance of output j at xn in long double: the noise, the
// subset-of-regressors posterior k' A^-1 k of the base values, and the prior variance they
// leave unexplained, the prior less k' V^-1 k (V their covariance with the noise as a
// nugget), clipped at 0.
long double referenceVariance(const CoGPCalculator& c, const testing::SparseReference& r, int64_t j, const double* xn,
                              bool regularize) {
  const std::vector<long double> kx = r.cross(xn);
  const std::vector<long double> z = solve(r.A, kx), v = solve(testing::jointCovariance(c, j), kx);
  long double posterior = 0, explained = 0;
  for (size_t q = 0; q < kx.size(); ++q) posterior += kx[q] * z[q], explained += kx[q] * v[q];
  const long double unexplained = std::max(0.0L, r.latent(xn, false, xn, false) - explained);
  const long double rf = regularize ? r.rc : 0.0L;
  return r.total * (r.rho * r.rho * r.wc * rf + r.wd * r.rd + posterior + unexplained);
}

TEST(CoGPSparseTest, WeightsAndFactorsAreThoseOfTheSubsetOfRegressorsPosterior) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(describe(k));
    CoGPCalculator c = pairOf(k);
    ASSERT_TRUE(c.isSparse());
    c.calculateDensePosteriorParameters(true, true);
    ASSERT_TRUE(c.isValid());
    const int64_t nc = c.coarseModel->trainPoints.rows, nf = c.differenceModel->trainPoints.rows;
    ASSERT_EQ(c.posteriorFactors.size(), 2u);
    for (int64_t j = 0; j < 2; ++j) {
      const auto r = sparseReference(c, j);
      const std::vector<long double> alpha = solve(r->A, r->b);
      long double largest = 0;
      for (long double v : alpha) largest = std::max(largest, std::fabs(v));
      for (int64_t i = 0; i < nc + nf; ++i) {
        const double got = i < nc ? c.coarseModel->posteriorAlpha(i, j) : c.differenceModel->posteriorAlpha(i - nc, j);
        EXPECT_NEAR(got, static_cast<double>(alpha[static_cast<size_t>(i)]), 1e-8 * static_cast<double>(largest))
            << "output " << j << " point " << i;
      }
      // M A M^T = I, that is M^T M = A^-1.
      const CoGPCalculator::BlockLTMatrix& M = c.posteriorFactors[static_cast<size_t>(j)];
      const auto entry = [&](int64_t a, int64_t b) -> long double {
        if (a < nc) return b < nc ? M.L00(a, b) : 0.0;
        return b < nc ? M.L10(b, a - nc) : M.L11(a - nc, b - nc);
      };
      const int64_t n = nc + nf;
      for (int64_t a = 0; a < n; ++a) {
        for (int64_t b = 0; b <= a; ++b) {
          long double sum = 0;
          for (int64_t p = 0; p < n; ++p)
            for (int64_t q = 0; q < n; ++q)
              sum += entry(a, p) * r->A[static_cast<size_t>(p)][static_cast<size_t>(q)] * entry(b, q);
          EXPECT_NEAR(static_cast<double>(sum), a == b ? 1.0 : 0.0, 1e-8) << "output " << j << " at " << a << "," << b;
        }
      }
    }
  }
}

TEST(CoGPSparseTest, ValuesEstimatesAndGradientsAreThoseOfTheSubsetOfRegressorsPosterior) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(describe(k));
    CoGPCalculator c = pairOf(k);
    c.calculateDensePosteriorParameters(true, false);
    const StdDataNormalizer& in = *c.coarseModel->inputNormalizer;
    const StdDataNormalizer& out = *c.differenceModel->outputNormalizer;
    // The reference uses the weights of the posterior; the trend part of the prediction
    // needs the trend weights the trainer forms from them.
    if (c.coarseModel->trendFunction) {
      for (int low = 0; low < 2; ++low) {
        const GPCalculator& model = low ? *c.coarseModel : *c.differenceModel;
        Matrix H;
        c.calculateTrendRegressors(*c.coarseModel->trendFunction, model.trainPoints, H);
        Matrix& weights = low ? c.coarseModelPosteriorAlphaHDA : c.differenceModelPosteriorAlphaHDA;
        linalg::cblas_dgemm(true, false, 1.0, model.posteriorAlpha, H, 0.0, weights);
      }
    }
    for (int i = 0; i < 4; ++i) {
      const std::vector<double> xn = probe(i);
      double x[2], f[2], ae[2];
      in.reverse(xn.data(), 1, x, 1);
      c.calc(x, 1, f, 1, nullptr, 0, GradientFMajor);
      c.estimateError(x, 1, ae, 1, nullptr, 0, GradientFMajor);
      for (int64_t j = 0; j < 2; ++j) {
        const auto r = sparseReference(c, j);
        const std::vector<long double> kx = r->cross(xn.data());
        const std::vector<long double> alpha = solve(r->A, r->b);
        long double mean = 0;
        for (size_t q = 0; q < kx.size(); ++q) mean += kx[q] * alpha[q];
        const long double variance = referenceVariance(c, *r, j, xn.data(), k.regularize);
        const double dev = out.deviation()[j];
        EXPECT_NEAR(f[j], out.mean()[j] + dev * static_cast<double>(mean), 1e-9 * dev) << "point " << i;
        EXPECT_NEAR(ae[j], dev * std::sqrt(static_cast<double>(variance)), 1e-9 * ae[j]) << "point " << i;
      }
      // Gradients in the caller's units against central differences.
      double df[4], dae[4];
      c.calc(x, 1, nullptr, 0, df, 2, GradientFMajor);
      c.estimateError(x, 1, nullptr, 0, dae, 2, GradientFMajor);
      for (int64_t q = 0; q < 2; ++q) {
        const double h = 1e-5 * in.deviation()[q];
        double xp[2] = {x[0], x[1]}, xm[2] = {x[0], x[1]}, fp[2], fm[2], ep[2], em[2];
        xp[q] += h;
        xm[q] -= h;
        c.calc(xp, 1, fp, 1, nullptr, 0, GradientFMajor);
        c.calc(xm, 1, fm, 1, nullptr, 0, GradientFMajor);
        c.estimateError(xp, 1, ep, 1, nullptr, 0, GradientFMajor);
        c.estimateError(xm, 1, em, 1, nullptr, 0, GradientFMajor);
        for (int64_t j = 0; j < 2; ++j) {
          const double scale = out.deviation()[j] / in.deviation()[q];
          EXPECT_NEAR(df[j * 2 + q], (fp[j] - fm[j]) / (2 * h), 1e-5 * scale) << "point " << i << " input " << q;
          EXPECT_NEAR(dae[j * 2 + q], (ep[j] - em[j]) / (2 * h), 1e-5 * scale) << "point " << i << " input " << q;
        }
      }
    }
  }
}

// Smooth kernels and little noise make the base values' covariance nearly singular; the
// estimates still follow the posterior (before, inverting the product of its factor with
// the far larger one of the observations gave estimates thousands of times the prior's
// scale), and away from the base points they reach the prior.
TEST(CoGPSparseTest, EstimatesOfSmoothModelsWithLittleNoiseFollowThePosterior) {
  const struct {
    double coarseNoise, fineNoise, logWeight;
    int64_t coarsePoints, coarseBase, finePoints, fineBase;
    // Whether the long double posterior is accurate enough to compare with.
    bool reference;
  } cases[] = {{1e-4, 1e-3, -0.4, 12, 8, 8, 5, true},
               {1e-10, 1e-9, -1.5, 12, 8, 8, 5, true},
               {1e-12, 1e-12, -2.0, 12, 8, 8, 5, true},
               {1e-12, 1e-12, -1.0, 60, 20, 24, 10, true},
               {1e-14, 1e-14, -3.0, 100, 30, 40, 15, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.coarseNoise << ", " << k.coarsePoints << " points");
    CoGPCalculator c = sparsePair(true, true, 0, false, k.coarsePoints, k.coarseBase, k.finePoints, k.fineBase);
    for (GPCalculator* g : {c.coarseModel.get(), c.differenceModel.get()}) {
      g->covarianceParameters.inputwiseParameters.fill(k.logWeight);
      g->covarianceParameters.logNoiseStd = 0.5 * std::log(g == c.coarseModel.get() ? k.coarseNoise : k.fineNoise);
    }
    c.calculateDensePosteriorParameters(true, false);
    const StdDataNormalizer& in = *c.coarseModel->inputNormalizer;
    const StdDataNormalizer& out = *c.differenceModel->outputNormalizer;
    // The base points, the extra ones, points between them and one far away.
    std::vector<std::vector<double>> points;
    for (const Matrix* X : {&c.coarseModel->trainPoints, &c.differenceModel->trainPoints})
      points.emplace_back(X->rowPtr(0), X->rowPtr(0) + 2);
    points.emplace_back(static_cast<SparseGPCalculator&>(*c.differenceModel).extraPoints.rowPtr(0),
                        static_cast<SparseGPCalculator&>(*c.differenceModel).extraPoints.rowPtr(0) + 2);
    for (int i = 0; i < 4; ++i) points.push_back(probe(i));
    points.push_back({400.0, -300.0});
    for (const auto& xn : points) {
      double x[2], ae[2];
      in.reverse(xn.data(), 1, x, 1);
      c.estimateError(x, 1, ae, 1, nullptr, 0, GradientFMajor);
      for (int64_t j = 0; j < 2; ++j) {
        const auto r = sparseReference(c, j);
        // Never above the prior with the noise, never below the noise.
        const double noise = static_cast<double>(r->total * r->wd * r->rd);
        const double prior = static_cast<double>(r->total * r->latent(xn.data(), false, xn.data(), false)) + noise;
        EXPECT_LE(ae[j], out.deviation()[j] * std::sqrt(prior) * (1.0 + 1e-9)) << "output " << j;
        EXPECT_GE(ae[j], out.deviation()[j] * std::sqrt(noise) * (1.0 - 1e-9)) << "output " << j;
        if (!k.reference) continue;
        const double expected =
            out.deviation()[j] * std::sqrt(static_cast<double>(referenceVariance(c, *r, j, xn.data(), false)));
        EXPECT_NEAR(ae[j], expected, 1e-6 * out.deviation()[j] + 1e-4 * expected)
            << "output " << j << " at " << xn[0] << ", " << xn[1];
      }
    }
    // Far away the estimate is the prior's.
    double x[2], ae[2];
    in.reverse(points.back().data(), 1, x, 1);
    c.estimateError(x, 1, ae, 1, nullptr, 0, GradientFMajor);
    for (int64_t j = 0; j < 2; ++j) {
      const auto r = sparseReference(c, j);
      const double prior = static_cast<double>(r->total * r->latent(points.back().data(), false, points.back().data(), false));
      EXPECT_NEAR(ae[j], out.deviation()[j] * std::sqrt(prior), 1e-3 * out.deviation()[j] * std::sqrt(prior)) << j;
    }
  }
}

CoGPCalculator* reloaded(const CoGPCalculator& c) {
  std::vector<uint8_t> bytes;
  {
    vex::qx::PortableComPtr<vex::qx::IFile> out;
    out.attach(qv::toolbox::ByteVectorWriter::create(bytes));
    c.save(out.get());
  }
  vex::qx::PortableComPtr<vex::qx::IFile> in;
  in.attach(qv::toolbox::ByteVectorReader::create(bytes));
  return ObjectLoader<CoGPCalculator>::load(in.get());
}

TEST(CoGPSparseTest, TheStoredFormReadsBackWithTheSameBits) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(describe(k));
    CoGPCalculator c = pairOf(k);
    c.calculateDensePosteriorParameters(true, false);
    if (c.coarseModel->trendFunction) {
      c.coarseModelPosteriorAlphaHDA.fill(0.25);
      c.differenceModelPosteriorAlphaHDA.fill(-0.5);
    }
    const std::unique_ptr<CoGPCalculator> back(reloaded(c));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isSparse());
    const auto* extra =
        dynamic_cast<const SparseGPCalculator*>(k.sparseFine ? back->differenceModel.get() : back->coarseModel.get());
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->extraPoints.rows, k.sparseFine ? 3 : 4);
    for (int i = 0; i < 3; ++i) {
      const std::vector<double> xn = probe(i);
      double x[2], a[2], b[2], da[4], db[4], ea[2], eb[2], ga[4], gb[4];
      c.coarseModel->inputNormalizer->reverse(xn.data(), 1, x, 1);
      c.calc(x, 1, a, 1, da, 2, GradientXMajor);
      back->calc(x, 1, b, 1, db, 2, GradientXMajor);
      c.estimateError(x, 1, ea, 1, ga, 2, GradientFMajor);
      back->estimateError(x, 1, eb, 1, gb, 2, GradientFMajor);
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
      EXPECT_EQ(std::memcmp(da, db, sizeof da), 0);
      EXPECT_EQ(std::memcmp(ea, eb, sizeof ea), 0);
      EXPECT_EQ(std::memcmp(ga, gb, sizeof ga), 0);
    }
  }
}

TEST(CoGPSparseTest, ASingularCoarseCovarianceRaisesTheNoise) {
  CoGPCalculator c = sparsePair(true, true, 0, false);
  GPCalculator& coarse = *c.coarseModel;
  for (int64_t k = 0; k < coarse.trainPoints.cols; ++k) coarse.trainPoints(1, k) = coarse.trainPoints(0, k);
  coarse.covarianceParameters.logNoiseStd = 0.5 * std::log(1e-30);
  const double coarseBefore = coarse.covarianceParameters.logNoiseStd;
  const double fineBefore = c.differenceModel->covarianceParameters.logNoiseStd;
  c.calculateSparsePosteriorParameters(true, false);
  const double step = 0.5 * std::log(1.2);
  const double raises = (coarse.covarianceParameters.logNoiseStd - coarseBefore) / step;
  EXPECT_GT(raises, 0.5);
  EXPECT_NEAR(raises, std::round(raises), 1e-6);
  EXPECT_NEAR(c.differenceModel->covarianceParameters.logNoiseStd - fineBefore, std::round(raises) * step, 1e-9);
  // The weights solve the system of the final noise, to the accuracy its condition allows.
  for (int64_t j = 0; j < 2; ++j) {
    const auto r = sparseReference(c, j);
    const size_t n = r->b.size();
    for (size_t a = 0; a < n; ++a) {
      long double sum = 0, size = std::fabs(r->b[a]);
      for (size_t b = 0; b < n; ++b) {
        const double w = b < 8 ? coarse.posteriorAlpha(static_cast<int64_t>(b), j)
                               : c.differenceModel->posteriorAlpha(static_cast<int64_t>(b) - 8, j);
        ASSERT_TRUE(std::isfinite(w));
        sum += r->A[a][b] * w;
        size += std::fabs(r->A[a][b] * w);
      }
      EXPECT_LE(std::fabs(static_cast<double>(sum - r->b[a])), 1e-9 * static_cast<double>(size)) << j << " row " << a;
    }
  }
  // A noise of zero cannot grow.
  CoGPCalculator z = sparsePair(true, false, 0, true);
  for (int64_t k = 0; k < z.coarseModel->trainPoints.cols; ++k)
    z.coarseModel->trainPoints(1, k) = z.coarseModel->trainPoints(0, k);
  z.coarseModel->covarianceParameters.logNoiseStd = -std::numeric_limits<double>::infinity();
  EXPECT_THROW(z.calculateSparsePosteriorParameters(true, false), linalg::FailedToConverge);
}

TEST(CoGPSparseTest, WeightsNeedTheOutputsOfTheSecondPointSet) {
  CoGPCalculator c = sparsePair(false, true, 0, false);
  static_cast<SparseGPCalculator&>(*c.differenceModel).extraTrainingValues = Matrix();
  EXPECT_THROW(c.calculateSparsePosteriorParameters(true, false), toolbox::exception::GeneralAlgorithmError);
  // The factors need no outputs.
  c.calculateSparsePosteriorParameters(false, true);
  EXPECT_EQ(c.posteriorFactors.size(), 2u);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
