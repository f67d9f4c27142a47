/*
 * Checks the multi-fidelity calculator against independent long double arithmetic, and its stored
 * form against itself. Most tests build a ladder of levels, alter its public fields and, where
 * those feed the posterior, call calculatePosteriorParameters before asking for values or
 * estimates. Numerical results are compared within tolerances, with gradients checked by central
 * differences, while reloaded models must agree bit for bit. Refused input is tested by the exact
 * message, partly with records written field by field, since save would reject the invalid model
 * first.
 */
#include "tarn/gp/multifidelity/MFGPCalculator.h"

#include "core/IFileUtils.h"
#include "core/PortableComPtr.h"
#include "core/ByteVectorFile.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/gp/multifidelity/MFGPTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "core/RawIO.h"

#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using linalg::testing::messageOf;
using namespace testing;

using Bytes = std::vector<uint8_t>;

// Collects in memory whatever the callback writes, so records can be compared as byte vectors or
// given to a reader without a disk file.
template <class Write>
Bytes written(Write write) {
  Bytes bytes;
  vex::qx::PortableComPtr<vex::qx::IFile> out;
  out.attach(qv::toolbox::ByteVectorWriter::create(bytes));
  write(out.get());
  return bytes;
}

// Loads through T's own static load, which for a function starts at the function's signature. The
// caller owns the result.
template <class T>
T* readBack(const Bytes& bytes) {
  vex::qx::PortableComPtr<vex::qx::IFile> in;
  in.attach(qv::toolbox::ByteVectorReader::create(bytes));
  return T::load(in.get());
}

// Enters one step lower than readBack: the bytes must begin with a calculator's signature, which
// selects the registered layout. The caller owns the result.
MFGPCalculator* loadCalculator(const Bytes& bytes) {
  vex::qx::PortableComPtr<vex::qx::IFile> in;
  in.attach(qv::toolbox::ByteVectorReader::create(bytes));
  return ObjectLoader<MFGPCalculator>::load(in.get());
}

// Query points in user units, shared by the tests; the calculator normalizes them itself, whereas
// the reference needs them normalized beforehand.
const std::vector<std::vector<double>> kPoints = {{0.7, -1.2}, {-0.4, -0.6}, {1.9, -0.9}};

// The levels of c (no fine-only model, dense, without noise) written field by field as
// save would under the signature, past its validity check: the third layout with the
// regularization of unknown noise and a cleared trend flag per level, without the trends.
Bytes craftedRecord(const MFGPCalculator& c, const char* signature) {
  const bool third = std::string(signature) == signatures::GP_MFGPCalculator_V3;
  return written([&](vex::qx::IFile* out) {
    beginObjectSave(out, signature);
    const uint16_t flag = 0;
    vex::qx::ifile::raw_save<uint16_t>(out, 1, &flag);
    c.inputNormalizer->save(out);
    // An empty index list tells the loader that no fine-only model follows.
    linalg::saveIndexVector(out, linalg::IndexVector());
    const uint32_t L = static_cast<uint32_t>(c.levels.size());
    vex::qx::ifile::raw_save<uint32_t>(out, 1, &L);
    for (const auto& level : c.levels) {
      const int64_t type = level.covarianceType;
      vex::qx::ifile::raw_save<int64_t>(out, 1, &type);
      // Changes a copy, so the calculator passed in keeps its trend parameters and can be written
      // again under another signature.
      GPCalculator::CovarianceFunctionParameters p = level.covarianceParameters;
      if (third) p.logTrendMagnitude = Vector();
      p.raw_save(level.covarianceType, out, 2);
      if (third) vex::qx::ifile::raw_save<double>(out, 1, &p.logUnknownNoiseStd);
      level.outputNormalizer->save(out);
      linalg::saveVector(out, level.coarseCoefficient);
      linalg::saveMatrix(out, level.trainPoints);
      linalg::saveMatrix(out, level.trainValues);
      // Two empty matrices in a row: no known noise for the level, then no sparse part. Each one
      // also tells the loader to skip the fields that would depend on it.
      linalg::saveMatrix(out, Matrix());
      linalg::saveMatrix(out, Matrix());
      const uint8_t none = 0;
      if (third) vex::qx::ifile::raw_save<uint8_t>(out, 1, &none);
    }
  });
}

// The model's value and standard deviation of output o at x from the recursive definition.
void expected(const MFGPCalculator& c, const std::vector<double>& x, int64_t o, double& value, double& deviation) {
  std::vector<double> z(2);
  // The reference works on normalized inputs, as the levels store their points, so x is converted
  // first.
  c.inputNormalizer->apply(x.data(), 1, z.data(), 1);
  const Reference r(c, o);
  long double mean = 0, variance = 0;
  r.posterior(z.data(), mean, variance);
  const auto& top = c.levels.back().covarianceParameters;
  // The regularization of the top level is relative: the squared noise deviation times that
  // level's variance, to which the trend's share is added.
  const long double reg = std::exp(2.0L * top.logNoiseStd) * (r.s.back() + r.t.back());
  const StdDataNormalizer& out = *c.levels.back().outputNormalizer;
  // Undoes the output normalization: a normalized mean of 2 with mean 1 and deviation 3 gives 1 +
  // 3 * 2 = 7. The estimate below takes the deviation only, as a shift does not change a spread.
  value = static_cast<double>(out.mean()[o] + out.deviation()[o] * mean);
  // Rounding can leave a variance slightly below zero near a training point. It is cut at zero
  // before the regularization is added, so the root stays real.
  deviation = static_cast<double>(out.deviation()[o] * std::sqrt(r.S * (std::max(0.0L, variance) + reg)));
}

// Central differences of f (values or estimates) against its analytic gradient, F-major.
void expectGradientsMatch(const std::function<void(const double*, double*, double*)>& f, const double* x) {
  double g[4], base[2];
  f(x, base, g);
  for (int j = 0; j < 2; ++j) {
    // With this step the truncation error is of the order of 1e-10 and the rounding error of 1e-11
    // for values near 1, both well inside the tolerance of 1e-5.
    const double h = 1e-5;
    double xp[2] = {x[0], x[1]}, xm[2] = {x[0], x[1]}, fp[2], fm[2];
    xp[j] += h;
    xm[j] -= h;
    // A null gradient pointer asks for the values alone, so the differences do not depend on the
    // gradient code under test.
    f(xp, fp, nullptr);
    f(xm, fm, nullptr);
    for (int o = 0; o < 2; ++o)
      EXPECT_NEAR(g[o * 2 + j], (fp[o] - fm[o]) / (2 * h), 1e-5 * (1 + std::fabs(g[o * 2 + j])));
  }
}

// Compares values, estimates and both gradients with the reference for ladders of one to three
// levels, with and without trends.
TEST(MFGPCalculator, ValuesAndEstimatesFollowTheRecursiveDefinition) {
  // Ladders, some with linear trends on difference levels (and one on the lowest level).
  struct Case {
    std::vector<int64_t> points;
    std::vector<size_t> trended;
  };
  for (const Case& t : {Case{{9}, {}}, Case{{9, 6}, {}}, Case{{9, 6, 4}, {}}, Case{{9, 6}, {1}},
                        Case{{9, 6, 5}, {1, 2}}, Case{{9, 6, 5}, {0, 2}}}) {
    const std::vector<int64_t>& points = t.points;
    SCOPED_TRACE(::testing::Message() << points.size() << " levels, " << t.trended.size() << " trends");
    MFGPCalculator c = ladder(points);
    // The first slope depends on the level, -0.3 at level 0, -0.1 at level 1 and 0.1 at level 2,
    // so a trend applied at the wrong level would change the result.
    for (size_t l : t.trended) addLinearTrend(c, l, {-0.3 + 0.2 * static_cast<double>(l), 0.4}, 0.7);
    EXPECT_EQ(c.hasLevelTrends(), !t.trended.empty());
    ASSERT_TRUE(c.isValid());
    ASSERT_TRUE(c.isErrorPredictionReady());
    EXPECT_EQ(c.coarseCoefficientsMatrix.levelCount, static_cast<int64_t>(points.size()));
    if (points.size() == 1) {
      // A lone level has nothing coarser to scale, so its coefficient is exactly one.
      EXPECT_EQ(c.coarseCoefficientsMatrix.at(0, 0)[1], 1.0);
    }
    // With a coarse coefficient of -0.5, the top level correlates with level 0 through -0.5 times
    // that level's variance and inherits (-0.5)^2 = 0.25 of it, while its own difference part
    // enters unscaled.
    if (points.size() == 2 && t.trended.empty()) {
      const Reference r(c, 1);
      EXPECT_NEAR(c.coarseCoefficientsMatrix.at(1, 0)[1], static_cast<double>(0.25L * r.s[0]), 1e-15);
      EXPECT_NEAR(c.coarseCoefficientsMatrix.at(0, 0)[1], static_cast<double>(-0.5L * r.s[0]), 1e-15);
      EXPECT_NEAR(c.coarseCoefficientsMatrix.at(1, 1)[1], static_cast<double>(r.s[1]), 1e-15);
    }
    for (const std::vector<double>& x : kPoints) {
      double f[2], e[2];
      c.calc(x.data(), 1, f, 1, nullptr, 0, GradientFMajor);
      c.estimateError(x.data(), 1, e, 1, nullptr, 0, GradientFMajor);
      for (int64_t o = 0; o < 2; ++o) {
        double value = 0, deviation = 0;
        expected(c, x, o, value, deviation);
        EXPECT_NEAR(f[o], value, 1e-9 * (1 + std::fabs(value)));
        // The tolerance is purely relative and wider than that of the values: the estimate is the
        // root of a difference of variances, where cancellation costs digits.
        EXPECT_NEAR(e[o], deviation, 1e-7 * deviation);
      }
      expectGradientsMatch([&](const double* p, double* v, double* g) { c.calc(p, 1, v, 1, g, 2, GradientFMajor); },
                           x.data());
      expectGradientsMatch(
          [&](const double* p, double* v, double* g) { c.estimateError(p, 1, v, 1, g, 2, GradientFMajor); }, x.data());
      // The X-major layout holds the transpose.
      double gf[4], gx[4];
      // The value pointer is null here, so this also covers a request for the gradient alone.
      c.calc(x.data(), 1, nullptr, 1, gf, 2, GradientFMajor);
      c.calc(x.data(), 1, nullptr, 1, gx, 2, GradientXMajor);
      // Exact equality is asked for: the layouts may differ in where a derivative is placed but
      // not in its bits. Output 1 by input 0 is at 2 in the one and at 1 in the other.
      for (int o = 0; o < 2; ++o)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(gf[o * 2 + j], gx[j * 2 + o]);
    }
  }
}

// Solves the sparse system directly in long double and compares the weights, the estimates, the
// reloaded model and the stripped copy with it.
TEST(MFGPCalculator, SparseLevelsSolveTheirSystemThroughTheBasePoints) {
  struct Case {
    std::vector<int64_t> points;
    size_t sparseLevel;
    int64_t moved;
    double noise;  // every level's regularization variance
  };
  // The first three cases are nearly exact fits, the others noisy ones. In both groups the sparse
  // level is the lowest of one, the lowest of two, and the middle of three.
  for (const Case& t : {Case{{12}, 0, 5, 1e-6}, Case{{12, 7}, 0, 5, 1e-6}, Case{{9, 10, 5}, 1, 4, 1e-6},
                        Case{{12}, 0, 5, 0.05}, Case{{14, 7}, 0, 8, 0.02}, Case{{9, 10, 5}, 1, 6, 0.05}}) {
    SCOPED_TRACE(::testing::Message() << t.points.size() << " levels, noise " << t.noise);
    MFGPCalculator c = ladder(t.points, false);
    // The parameter is the logarithm of a deviation, hence the half: for 0.05 it is about -1.498,
    // and exp(2 * -1.498) gives 0.05 back.
    for (auto& level : c.levels) level.covarianceParameters.logNoiseStd = 0.5 * std::log(t.noise);
    sparsify(c, t.sparseLevel, t.moved);
    // The noise and the split both enter the factors, so the posterior is formed only after the
    // two changes.
    c.calculatePosteriorParameters();
    ASSERT_TRUE(c.isValid());
    ASSERT_TRUE(c.isErrorPredictionReady());
    // Where to look: the points of the table, a base point and a point of the sparse data.
    std::vector<std::vector<double>> where = kPoints;
    const auto& sparseLevel = c.levels[t.sparseLevel];
    // Level points are stored normalized, while the calculator takes user units, so they are
    // converted back before they join the table.
    for (const double* z : {sparseLevel.trainPoints.rowPtr(1), sparseLevel.sparseData->samplePoints.rowPtr(0)}) {
      std::vector<double> x(2);
      c.inputNormalizer->reverse(z, 1, x.data(), 1);
      where.push_back(x);
    }
    for (int64_t o = 0; o < 2; ++o) {
      // alpha = (K_b + D + K_bT L^-1 K_Tb)^-1 K_bT L^-1 y_T, L the diagonal of all values.
      const Reference all(c, o, true), base(c, o, false);
      // Starts as K_b + D; the loops below add the product through all values, so A ends as the
      // full matrix of the system.
      LongMatrix A = base.joint();
      const size_t nb = base.values.size(), nt = all.values.size();
      std::vector<long double> rhs(nb, 0.0L);
      for (size_t i = 0; i < nb; ++i)
        for (size_t t2 = 0; t2 < nt; ++t2) {
          const auto& vi = base.values[i];
          const auto& vt = all.values[t2];
          const long double kit = all.cov(vi.first, vi.second, vt.first, vt.second);
          // Each value counts by the inverse of its diagonal entry, so noisier values pull less on
          // the weights.
          rhs[i] += kit * all.y[t2] / all.diagonal[t2];
          for (size_t j = 0; j < nb; ++j) {
            const auto& vj = base.values[j];
            A[i][j] += kit * all.cov(vt.first, vt.second, vj.first, vj.second) / all.diagonal[t2];
          }
        }
      const std::vector<long double> alpha = solve(A, rhs);
      // This index runs on across the levels: the reference solves for one joint vector, in which
      // the weights of a level follow those of the level before it, and the calculator keeps them
      // per level.
      size_t i = 0;
      for (const auto& level : c.levels)
        for (int64_t p = 0; p < level.posteriorAlpha.cols; ++p, ++i)
          EXPECT_NEAR(level.posteriorAlpha(o, p), static_cast<double>(alpha[i]), 1e-7 * (1 + std::fabs(alpha[i])));
      // The estimate: the prior variance the base values leave unexplained, V - k_b' (K_b
      // + D)^-1 k_b, plus the posterior variance of what they carry, k_b' A^-1 k_b, plus
      // the regularization.
      for (const std::vector<double>& x : where) {
        std::vector<double> z(2);
        c.inputNormalizer->apply(x.data(), 1, z.data(), 1);
        long double mean = 0, unexplained = 0;
        base.posterior(z.data(), mean, unexplained);
        std::vector<long double> k;
        // The prior covariance of the finest level at x with each base value; levels count from 0,
        // so the finest is levelCount() - 1.
        for (const auto& v : base.values) k.push_back(base.cov(c.levelCount() - 1, z.data(), v.first, v.second));
        // The matrix A is reused for a new right-hand side, so the weights and the estimate are
        // tested against one and the same system.
        const std::vector<long double> u = solve(A, k);
        long double carried = 0;
        for (size_t a = 0; a < k.size(); ++a) carried += k[a] * u[a];
        const long double reg = std::exp(2.0L * c.levels.back().covarianceParameters.logNoiseStd) * base.s.back();
        const StdDataNormalizer& out = *c.levels.back().outputNormalizer;
        // Only the unexplained part is cut at zero: it is a difference and can round below it,
        // while the other two terms are added as they are.
        const double want = static_cast<double>(out.deviation()[o] *
                                                std::sqrt(base.S * (std::max(0.0L, unexplained) + carried + reg)));
        double e[2];
        c.estimateError(x.data(), 1, e, 1, nullptr, 0, GradientFMajor);
        EXPECT_NEAR(e[o], want, 1e-7 * want);
        // Near a base point of a nearly exact model the deviation bends too sharply for
        // central differences.
        if (o == 0 && t.noise > 1e-3)
          expectGradientsMatch(
              [&](const double* p, double* v, double* g) { c.estimateError(p, 1, v, 1, g, 2, GradientFMajor); },
              x.data());
      }
    }
    // The loader forms both factors again from the stored parameters: the same bits; a copy
    // without error prediction has neither.
    std::unique_ptr<MFGPCalculator> back(loadCalculator(written([&](vex::qx::IFile* out) { c.save(out); })));
    ASSERT_TRUE(back && back->isErrorPredictionReady());
    for (const std::vector<double>& x : where) {
      double e0[2], e1[2], d0[4], d1[4];
      c.estimateError(x.data(), 1, e0, 1, d0, 2, GradientFMajor);
      back->estimateError(x.data(), 1, e1, 1, d1, 2, GradientFMajor);
      // The bytes are compared instead of the numbers, so even a difference in the last bit or in
      // the sign of a zero would fail.
      EXPECT_EQ(0, std::memcmp(e0, e1, sizeof e0));
      EXPECT_EQ(0, std::memcmp(d0, d1, sizeof d0));
    }
    std::unique_ptr<MFGPCalculator> stripped(c.removeErrorPrediction());
    EXPECT_FALSE(stripped->isErrorPredictionReady());
    // Both kinds of factors must go: the sparse ones are a separate member that a copy would
    // otherwise still carry.
    EXPECT_TRUE(stripped->sparsePosteriorFactors.empty());
  }
}

// Covers both ends of the search for a usable regularization: a singular matrix that a larger one
// repairs, and a NaN that none can repair.
TEST(MFGPCalculator, FailedFactorizationsRaiseTheRegularization) {
  // Two equal points in level 1 and no regularization: the joint covariance is singular.
  MFGPCalculator c = ladder({9, 6}, false);
  // Copies the first point over the second, which gives the joint covariance two equal rows.
  c.levels[1].trainPoints.row(1).inject(c.levels[1].trainPoints.row(0));
  // The logarithm of a zero deviation, so the diagonal gets nothing that could tell the equal rows
  // apart.
  for (auto& level : c.levels) level.covarianceParameters.logNoiseStd = -std::numeric_limits<double>::infinity();
  c.calculatePosteriorParameters();
  // The duplicate is in level 1 only, yet both levels must come out finite. Unknown noise may not
  // end below the known regularization.
  for (const auto& level : c.levels) {
    EXPECT_TRUE(std::isfinite(level.covarianceParameters.logNoiseStd));
    EXPECT_LE(level.covarianceParameters.logNoiseStd, 1.0);
    EXPECT_GE(level.covarianceParameters.logUnknownNoiseStd, level.covarianceParameters.logNoiseStd);
  }
  // The raised values are stored: the reloaded model needs no search and keeps the bits.
  EXPECT_GT(c.levels[0].covarianceParameters.logNoiseStd, 0.5 * std::log(2.220446049250313e-16));
  const Bytes bytes = written([&](vex::qx::IFile* out) { c.save(out); });
  std::unique_ptr<MFGPCalculator> back(loadCalculator(bytes));
  // Equality, not closeness: had the loader searched again and raised the values further, they
  // would differ here.
  for (size_t l = 0; l < 2; ++l)
    EXPECT_EQ(back->levels[l].covarianceParameters.logNoiseStd, c.levels[l].covarianceParameters.logNoiseStd);
  for (const std::vector<double>& x : kPoints) {
    double f[2], g[2];
    c.calc(x.data(), 1, f, 1, nullptr, 0, GradientFMajor);
    back->calc(x.data(), 1, g, 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(0, std::memcmp(f, g, sizeof f));
  }
  // A covariance that no regularization makes positive definite.
  MFGPCalculator broken = ladder({9, 6}, false);
  // A NaN spreads through the covariances, and adding to the diagonal does not remove it, so the
  // search has to end with an error.
  broken.levels[0].covarianceParameters.inputwiseParameters[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(messageOf([&] { broken.calculatePosteriorParameters(); }), "The MFGP model postprocessing has failed.");
}

// Outputs that the ladder does not model: a constant one, which is answered from the normalizer,
// and one that a separate fine-only model answers.
TEST(MFGPCalculator, ConstantAndFineOnlyOutputs) {
  // Output 1 constant at every level.
  MFGPCalculator c = ladder({9, 6}, false);
  for (auto& level : c.levels) {
    // A zero deviation marks output 1 as constant, with its mean of -2 as the value.
    level.outputNormalizer.reset(
        StdDataNormalizer::fromStatistics(model::testing::vec({1.0, -2.0}), model::testing::vec({3.0, 0.0})));
    // The values hold one row per modelled output, so row 0 alone remains. The per-output
    // parameters below must shrink with it, or the shapes would no longer fit.
    level.trainValues = level.trainValues.subarray(0, 0, 0, level.trainValues.cols - 1).clone();
    level.covarianceParameters.logCovarianceMagnitude =
        model::testing::vec({level.covarianceParameters.logCovarianceMagnitude[0]});
    // The lowest level has no coarser one and so no coefficient to shorten.
    if (level.coarseCoefficient.size) level.coarseCoefficient = model::testing::vec({0.8});
  }
  c.calculatePosteriorParameters();
  const std::vector<double>& x = kPoints[0];
  double f[2], e[2];
  c.calc(x.data(), 1, f, 1, nullptr, 0, GradientFMajor);
  c.estimateError(x.data(), 1, e, 1, nullptr, 0, GradientFMajor);
  // Exact, since no arithmetic should touch the constant; its estimate is NaN instead of zero,
  // which leaves the other output's estimate unaffected.
  EXPECT_EQ(f[1], -2.0);
  EXPECT_TRUE(std::isnan(e[1]));
  EXPECT_FALSE(std::isnan(e[0]));

  // A fine-only model answers output 1 of a ladder, and alone only its listed outputs.
  MFGPCalculator mixed = ladder({9, 6});
  // This model has both outputs itself, but only the one listed in alternativeOutputIndexes may
  // reach the result.
  const std::shared_ptr<GPCalculator> alone = gp(5, 7, 0);
  alone->initializeErrorPrediction();
  mixed.alternativeModel = alone;
  // A list of length one that holds the index 1, not a list of two entries.
  mixed.alternativeOutputIndexes = linalg::IndexVector(1, int64_t{1});
  double fa[2], ea[2], fm[2], em[2], ga[4], gm[4];
  alone->calcValue(x.data(), 1, fa, 1, ga, 2, GradientFMajor);
  alone->calcError(x.data(), 1, ea, 1, nullptr, 0, GradientFMajor);
  mixed.calc(x.data(), 1, fm, 1, gm, 2, GradientFMajor);
  mixed.estimateError(x.data(), 1, em, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(fm[1], fa[1]);
  EXPECT_EQ(em[1], ea[1]);
  // In the F-major layout the derivatives of output 1 are at 1 * 2 + 0 and 1 * 2 + 1; they must
  // come from the fine-only model along with the value.
  EXPECT_EQ(gm[2], ga[2]);
  EXPECT_EQ(gm[3], ga[3]);
  // Guards against the fine-only model taking over both outputs.
  EXPECT_NE(fm[0], fa[0]);
  MFGPCalculator only;
  only.inputNormalizer = alone->inputNormalizer;
  only.alternativeModel = alone;
  only.alternativeOutputIndexes = linalg::IndexVector(1, int64_t{1});
  // The number 42 is a marker: output 0 has neither a level nor a listed index, so calc must leave
  // its place unwritten.
  double fo[2] = {42.0, 42.0};
  only.calc(x.data(), 1, fo, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(fo[0], 42.0);
  EXPECT_EQ(fo[1], fa[1]);
  // With no levels the fine-only model counts as the one sample and supplies its 7 points.
  EXPECT_EQ(only.trainingSamplesCount(), 1u);
  EXPECT_EQ(only.trainingSampleData(0).inputs.rows, 7);
}

// Stores a dense ladder together with a fine-only model through the function wrapper, reloads it,
// and then tries records that must be refused.
TEST(MFGPCalculator, StoredFormReloadsWithTheSameBits) {
  MFGPCalculator c = ladder({9, 6, 4});
  const std::shared_ptr<GPCalculator> alone = gp(5, 7, 0);
  alone->initializeErrorPrediction();
  c.alternativeModel = alone;
  c.alternativeOutputIndexes = linalg::IndexVector(1, int64_t{1});
  const auto shared = std::make_shared<MFGPCalculator>(c);
  std::unique_ptr<SomeFunction> f(MFGPFunction::create(shared));
  ASSERT_NE(dynamic_cast<SomeFunctionWithErrorPrediction*>(f.get()), nullptr);
  const Bytes bytes = written([&](vex::qx::IFile* out) { f->save(out); });
  // The function's signature, the calculator's, then its flag.
  const Bytes head = written([&](vex::qx::IFile* out) {
    vex::qx::ifile::save(out, std::string(signatures::GP_MFGPFunction_V1));
    beginObjectSave(out, signatures::GP_MFGPCalculator_V1);
    const uint16_t flag = 0;
    vex::qx::ifile::raw_save<uint16_t>(out, 1, &flag);
  });
  ASSERT_GT(bytes.size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));

  std::unique_ptr<SomeFunction> back(readBack<SomeFunction>(bytes));
  ASSERT_NE(dynamic_cast<SomeFunctionWithErrorPrediction*>(back.get()), nullptr);
  for (const std::vector<double>& x : kPoints) {
    double f0[2], f1[2], g0[4], g1[4], e0[2], e1[2], d0[4], d1[4];
    f->calc(x.data(), 1, f0, 1, g0, 2, GradientFMajor);
    back->calc(x.data(), 1, f1, 1, g1, 2, GradientFMajor);
    // The original is asked directly and the reloaded one through its error predictor, so the test
    // also shows that the predictor passes the arguments on unchanged.
    shared->estimateError(x.data(), 1, e0, 1, d0, 2, GradientXMajor);
    dynamic_cast<SomeFunctionWithErrorPrediction*>(back.get())
        ->getErrorPredictor(0)
        .calc(x.data(), 1, e1, 1, d1, 2, GradientXMajor);
    EXPECT_EQ(0, std::memcmp(f0, f1, sizeof f0));
    EXPECT_EQ(0, std::memcmp(g0, g1, sizeof g0));
    EXPECT_EQ(0, std::memcmp(e0, e1, sizeof e0));
    EXPECT_EQ(0, std::memcmp(d0, d1, sizeof d0));
  }
  // Without error prediction: a plain function of the same values.
  std::unique_ptr<SomeFunction> plain(dynamic_cast<SomeFunctionWithErrorPrediction*>(f.get())->removeErrorPrediction());
  EXPECT_EQ(dynamic_cast<SomeFunctionWithErrorPrediction*>(plain.get()), nullptr);
  double a[2], b[2];
  f->calc(kPoints[1].data(), 1, a, 1, nullptr, 0, GradientFMajor);
  plain->calc(kPoints[1].data(), 1, b, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
  std::unique_ptr<SomeFunction> plainBack(
      readBack<SomeFunction>(written([&](vex::qx::IFile* out) { plain->save(out); })));
  // Stripping does not survive storage: the record holds no factors, and the loader forms them
  // again, so the reloaded function predicts errors.
  EXPECT_NE(dynamic_cast<SomeFunctionWithErrorPrediction*>(plainBack.get()), nullptr);

  // Crafted records: a fine-only index beyond the outputs, training values of the wrong
  // shape, a covariance kind outside the enumeration.
  const std::string refused = "Can not load valid MFGP calculator from the binary data given!";
  const Bytes badIndex = written([&](vex::qx::IFile* out) {
    beginObjectSave(out, signatures::GP_MFGPCalculator_V1);
    const uint16_t flag = 0;
    vex::qx::ifile::raw_save<uint16_t>(out, 1, &flag);
    c.inputNormalizer->save(out);
    // The ladder has two outputs, so 5 is out of range. The model itself is sound and there are no
    // levels, which leaves the index as the only reason to refuse.
    linalg::saveIndexVector(out, linalg::IndexVector(1, int64_t{5}));
    alone->save(out);
    const uint32_t L = 0;
    vex::qx::ifile::raw_save<uint32_t>(out, 1, &L);
  });
  // The delete only matters if the load wrongly succeeds; it then frees the result, and the empty
  // message fails the comparison.
  EXPECT_EQ(messageOf([&] { delete loadCalculator(badIndex); }), refused);
  for (int variant = 0; variant < 2; ++variant) {
    MFGPCalculator odd = ladder({9, 6});
    const Bytes good = written([&](vex::qx::IFile* out) { odd.save(out); });
    // The unaltered ladder must load first, so that the refusal below can be put down to the one
    // change made to it.
    std::unique_ptr<MFGPCalculator> reread(loadCalculator(good));
    ASSERT_TRUE(reread->isValid());
    // The bounds are inclusive: columns 0 to 4 leave five values per output for the six points of
    // level 1.
    if (variant == 0) odd.levels[1].trainValues = odd.levels[1].trainValues.subarray(0, 1, 0, 4).clone();
    // A coefficient on the lowest level, which has no coarser level to apply it to.
    if (variant == 1) odd.levels[0].coarseCoefficient = model::testing::vec({1.0});
    // Written by the helper because save checks isValid and would throw before a byte of the
    // altered model is stored.
    const Bytes crafted = craftedRecord(odd, signatures::GP_MFGPCalculator_V1);
    EXPECT_EQ(messageOf([&] { delete loadCalculator(crafted); }), refused) << variant;
  }
}

// Level trends are stored under the third signature, only when some level has one: the
// reloaded calculator has the same bits and writes the same bytes; a ladder without trends
// keeps the first signature, and a third-signature record without a trend is refused.
TEST(MFGPCalculator, LevelTrendsStoreUnderTheirOwnSignature) {
  MFGPCalculator c = ladder({9, 6, 5});
  const Bytes plain = written([&](vex::qx::IFile* out) { c.save(out); });
  // Only the opening of a record, which is compared as a prefix with the full one.
  const Bytes first = written([&](vex::qx::IFile* out) { beginObjectSave(out, signatures::GP_MFGPCalculator_V1); });
  EXPECT_TRUE(std::equal(first.begin(), first.end(), plain.begin()));
  addLinearTrend(c, 1, {-0.3, 0.4}, 0.7);
  addLinearTrend(c, 2, {0.2, -0.5}, 1.3);
  const Bytes bytes = written([&](vex::qx::IFile* out) { c.save(out); });
  const Bytes third = written([&](vex::qx::IFile* out) { beginObjectSave(out, signatures::GP_MFGPCalculator_V3); });
  EXPECT_TRUE(std::equal(third.begin(), third.end(), bytes.begin()));
  std::unique_ptr<MFGPCalculator> back(loadCalculator(bytes));
  ASSERT_TRUE(back->isValid());
  ASSERT_TRUE(back->hasLevelTrends());
  // Storing the reloaded model must reproduce the record, which covers the fields that the values
  // below might not depend on.
  EXPECT_EQ(bytes, written([&](vex::qx::IFile* out) { back->save(out); }));
  for (const std::vector<double>& x : kPoints) {
    double f0[2], f1[2], g0[4], g1[4], e0[2], e1[2], d0[4], d1[4];
    c.calc(x.data(), 1, f0, 1, g0, 2, GradientFMajor);
    back->calc(x.data(), 1, f1, 1, g1, 2, GradientFMajor);
    c.estimateError(x.data(), 1, e0, 1, d0, 2, GradientFMajor);
    back->estimateError(x.data(), 1, e1, 1, d1, 2, GradientFMajor);
    EXPECT_EQ(0, std::memcmp(f0, f1, sizeof f0));
    EXPECT_EQ(0, std::memcmp(g0, g1, sizeof g0));
    EXPECT_EQ(0, std::memcmp(e0, e1, sizeof e0));
    EXPECT_EQ(0, std::memcmp(d0, d1, sizeof d0));
  }
  // The third layout with every trend flag cleared; the same levels under the first load.
  EXPECT_EQ(messageOf([&] { delete loadCalculator(craftedRecord(c, signatures::GP_MFGPCalculator_V3)); }),
            "Can not load valid MFGP calculator from the binary data given!");
  // The same levels do load under the first signature, whose layout has no place for a trend, so
  // the trends are simply absent.
  std::unique_ptr<MFGPCalculator> untrended(loadCalculator(craftedRecord(c, signatures::GP_MFGPCalculator_V1)));
  EXPECT_FALSE(untrended->hasLevelTrends());
  // Level trends take the dense form only.
  MFGPCalculator split = c;
  sparsify(split, 1, 2);
  // The validity check is what stops a trend from meeting a sparse part, so save refuses such a
  // model and the loader does too.
  EXPECT_FALSE(split.isValid());
}

// Covers creation from missing or empty calculators, the queries of the function, and the training
// samples in user units.
TEST(MFGPCalculator, FunctionAndSampleQueries) {
  EXPECT_EQ(messageOf([] { delete MFGPFunction::create(nullptr); }), "NULL pointer to MFGP implementation given");
  // A default-constructed calculator has neither levels nor a fine-only model, so there is nothing
  // for the function to evaluate.
  EXPECT_EQ(messageOf([] { delete MFGPFunction::create(std::make_shared<MFGPCalculator>()); }),
            "The MFGP implementation given has not been initialized");
  const auto c = std::make_shared<MFGPCalculator>(ladder({9, 6, 4}));
  std::unique_ptr<SomeFunction> f(MFGPFunction::create(c));
  EXPECT_EQ(f->sizeX(), 2);
  EXPECT_EQ(f->sizeF(), 2);
  const auto* withErrors = dynamic_cast<SomeFunctionWithErrorPrediction*>(f.get());
  ASSERT_NE(withErrors, nullptr);
  EXPECT_EQ(withErrors->getErrorPredictor(0).info().name(), "STD");
  // Both outputs null: nothing to do, even without a point.
  withErrors->getErrorPredictor(0).calc(nullptr, 1, nullptr, 1, nullptr, 1, GradientFMajor);
  // The stripped copy is separate, so c still has its factors for the queries that follow.
  const std::shared_ptr<MFGPCalculator> stripped(c->removeErrorPrediction());
  EXPECT_FALSE(stripped->isErrorPredictionReady());
  double e[2];
  EXPECT_EQ(messageOf([&] { stripped->estimateError(kPoints[0].data(), 1, e, 1, nullptr, 0, GradientFMajor); }),
            "Object can't be saved because it's now in invalid state");

  EXPECT_EQ(c->trainingSamplesCount(), 3u);
  const Sample s = c->trainingSampleData(1);
  ASSERT_EQ(s.inputs.rows, 6);
  std::vector<double> back(2);
  // The sample is in user units, so normalizing its row 2 again must return the stored values.
  // There the indexes are swapped: output 1 of point 2 is at (1, 2).
  c->levels[1].outputNormalizer->apply(s.outputs.rowPtr(2), 1, back.data(), 1);
  EXPECT_NEAR(back[1], c->levels[1].trainValues(1, 2), 1e-12);
  // The index equal to the count is the first invalid one, as the message's half-open range says.
  EXPECT_EQ(messageOf([&] { c->trainingSampleData(3); }),
            "The training sample index (3) is out of valid [0, 3) range.");
}

// Far from the data the value along a ray is the level trends' linear function of t, out
// to the largest double, also where the normalized second input (deviation 0.5) overflows,
// beyond 9e307: the trends are taken at x itself, not at the largest normalized value.
TEST(MFGPCalculatorTest, FarFromTheDataTheValuesAreTheLevelTrends) {
  // Trends at the lowest level, at the finest and at both: a trend of the lowest level reaches the
  // result through the coefficients of the levels above it, that of the finest directly.
  for (const std::vector<size_t>& trended : std::vector<std::vector<size_t>>{{0}, {2}, {0, 2}}) {
    MFGPCalculator c = ladder({9, 5, 4});
    for (size_t l : trended) addLinearTrend(c, l, {-0.3 + 0.2 * static_cast<double>(l), 0.4}, 0.7);
    // The directions vary the signs and the proportions of the inputs. In each of them the second
    // input has magnitude t, so it is the one whose normalized form overflows.
    for (const auto& d : std::vector<std::vector<double>>{{1.0, 1.0}, {1.0, -1.0}, {-0.3, 1.0}})
      for (size_t o = 0; o < 2; ++o) {
        const auto at = [&](double t) {
          // With a deviation of 0.5, normalizing doubles the second input: 9e307 becomes 1.8e308,
          // just above the largest double of about 1.797e308.
          const double x[2] = {t * d[0], t * d[1]};
          double f[2];
          c.calc(x, 1, f, 1, nullptr, 0, GradientFMajor);
          return f[o];
        };
        // Names the trends, the output and the direction, because the loops run many rays and a
        // bare count would not tell which one failed.
        const std::string what = "trends at " + std::to_string(trended.size()) + " levels from " +
                                 std::to_string(trended[0]) + ", output " + std::to_string(o) + " along (" +
                                 std::to_string(d[0]) + ", " + std::to_string(d[1]) + ")";
        EXPECT_EQ(0, farRayMisses(at, 1, what));
      }
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
