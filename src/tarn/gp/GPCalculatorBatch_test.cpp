// The kernels of the batch evaluation (the exponential, the packed covariance row on both
// paths) and the batch evaluation of the calculator against the single-point functions
// and the dense reference.

#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorBatch.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPEvaluationKernels.h"

#include <gtest/gtest.h>

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <limits>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

// The distance in units in the last place between two doubles of one sign (or zeros).
int64_t ulpDistance(double a, double b) {
  // Equal values return 0 before the bits are read, because 0.0 and -0.0 compare equal although
  // their patterns differ in the sign bit. For two finite doubles of one sign the difference of
  // the patterns, read as integers, counts the steps between them: 1.0 and the next larger double
  // give 1.
  if (a == b) return 0;
  int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  return ia > ib ? ia - ib : ib - ia;
}

// The fixed seed gives the same sample on each run: 26 chosen arguments, then 400000 from each of
// three ranges. The scalar routine is measured against std::exp first and then serves as the
// reference for the array routine.
TEST(GPEvaluationKernels, ExponentialWithinOneUlpOfTheCLibrary) {
  std::mt19937_64 engine(7);
  // The chosen arguments sit where the result changes its kind: around 0, near -708.396 where
  // results turn subnormal, near -745.13 where they become 0, and between 709.78 and 709.79 where
  // they overflow to infinity.
  std::vector<double> xs = {0.0,
                            -0.0,
                            1e-300,
                            -1e-300,
                            1e-17,
                            -1e-17,
                            0.5 * std::log(2.0),
                            -0.35,
                            1.0,
                            -1.0,
                            -20.0,
                            -700.0,
                            -708.3964185322641,
                            -708.5,
                            -720.0,
                            -744.0,
                            -745.1,
                            -745.13321910194122,
                            -745.2,
                            -746.0,
                            -1000.0,
                            709.0,
                            709.78,
                            709.79,
                            710.0,
                            800.0};
  std::uniform_real_distribution<double> small(-1.0, 1.0), wide(-746.0, 710.0), kernel(-60.0, 0.0);
  for (int i = 0; i < 400000; ++i) {
    xs.push_back(small(engine));
    xs.push_back(wide(engine));
    xs.push_back(kernel(engine));
  }
  int64_t worst = 0;
  for (double x : xs) {
    const double want = std::exp(x), got = details::exponential(x);
    // NaN is ruled out before the distance is taken, since ulpDistance would turn a NaN's bits
    // into a plain number. Overflow needs no such care: two infinities are equal and give 0.
    ASSERT_FALSE(std::isnan(got)) << x;
    const int64_t u = ulpDistance(got, want);
    ASSERT_LE(u, 1) << "exp(" << x << ") = " << want << ", got " << got;
    worst = std::max(worst, u);
  }
  EXPECT_EQ(details::exponential(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(details::exponential(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(details::exponential(std::numeric_limits<double>::quiet_NaN())));

  // Both paths give the scalar routine's bits, whatever the position in the array.
  xs.push_back(std::numeric_limits<double>::quiet_NaN());
  // NaN and negative infinity join the list only here, because the first loop asserts that no
  // result is NaN.
  xs.push_back(-std::numeric_limits<double>::infinity());
  for (bool vector : {false, true}) {
    if (vector && !details::vectorPathAvailable()) continue;
    // The array routine overwrites its argument, so each pass works on a fresh copy and xs keeps
    // the arguments for the comparison.
    std::vector<double> v = xs;
    details::exponentials(static_cast<int64_t>(v.size()), v.data(), vector);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double want = details::exponential(xs[i]);
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(v[i]));
      else
        ASSERT_EQ(ulpDistance(v[i], want), 0) << xs[i] << " vector " << vector;
    }
  }
}

// n points uniform in [-1, 1]^d.
linalg::Matrix pointsInTheCube(int64_t n, int64_t d, unsigned seed) {
  testing::Sequence random(seed);
  linalg::Matrix t(n, d);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < d; ++i) t(j, i) = 2.0 * random.next() - 1.0;
  return t;
}

TEST(GPEvaluationKernels, CovarianceRowOfEveryPowerOnBothPaths) {
  // 4 tiles and a partial one: the 4-tile groups and the single tiles of the vector path.
  const int64_t n = 19, d = 5;
  const linalg::Matrix t = pointsInTheCube(n, d, 3);
  details::PackedPoints packed;
  packed.pack(n, d, t.data, t.ld);
  // The 19 points fill five tiles of four places, so a row buffer needs 20 entries, one more than
  // there are points.
  EXPECT_EQ(packed.paddedCount(), 20);
  const double theta[d] = {-0.3, 0.1, -1.0, 0.4, 0.0};
  for (double power : {2.0, 1.0, 1.5}) {
    CovarianceExpARDCalculator k(power, d, theta, 1);
    // The row kernel works on weights, not on theta, so it gets the ones the calculator made from
    // theta. With the same weights on both sides, k.calc can serve as a second check beside the
    // long double sum.
    std::vector<double> weights(k.variance.data, k.variance.data + d);
    const double z[d] = {0.2, -0.4, 0.9, 0.0, -0.7};
    std::vector<double> portable(20), vector(20);
    details::wlpCovarianceRow(packed, weights.data(), power, z, 0, packed.tiles, portable.data(), false);
    for (int64_t j = 0; j < n; ++j) {
      // The independent sum in long double; the rounding of the sum (d terms) grows by S in exp(-S).
      long double s = 0.0L;
      for (int64_t i = 0; i < d; ++i)
        s += static_cast<long double>(weights[i]) *
             std::pow(std::fabs(static_cast<long double>(z[i]) - t(j, i)), static_cast<long double>(power));
      const long double want = std::exp(-s);
      EXPECT_NEAR(portable[j], static_cast<double>(want), 1e-14 * static_cast<double>(want)) << power << " " << j;
      EXPECT_NEAR(portable[j], k.calc(z, 1, t.rowPtr(j), 1), 1e-14) << power;
    }
    // The padded place repeats the last point.
    EXPECT_EQ(portable[19], portable[18]);
    if (!details::vectorPathAvailable()) continue;
    details::wlpCovarianceRow(packed, weights.data(), power, z, 0, packed.tiles, vector.data(), true);
    for (int64_t j = 0; j < 20; ++j) EXPECT_EQ(ulpDistance(vector[j], portable[j]), 0) << power << " " << j;
    // A range of tiles writes those tiles only, with the same bits.
    std::vector<double> part(20, -1.0);
    // Tiles 1 and 2 cover places 4 to 11. The rest must keep the -1.0 put there beforehand, a
    // value that exp(-S) cannot take, so a write outside the range shows.
    details::wlpCovarianceRow(packed, weights.data(), power, z, 1, 3, part.data(), true);
    for (int64_t j = 0; j < 20; ++j) EXPECT_EQ(part[j], j >= 4 && j < 12 ? portable[j] : -1.0) << j;
  }
}

TEST(GPEvaluationKernels, CovarianceRowsOfTheVectorUnitsKeepThePortableBits) {
  // 37 points: eight-tile groups, four-tile groups and single tiles on each unit, and
  // ranges that start and end inside the groups; distances that take the exponential
  // below its lowest argument (weights up to 800) and to 1 (a training point itself).
  const int64_t n = 37, d = 3;
  const linalg::Matrix t = pointsInTheCube(n, d, 5);
  details::PackedPoints packed;
  packed.pack(n, d, t.data, t.ld);
  const double weights[d] = {0.7, 800.0, 1e-3};
  // The evaluated point is training point 9 itself, so its differences are exactly 0 and its
  // covariance exactly 1. A point 1.5 away in the second coordinate gets an argument of -1800 or
  // less at power 2, whose exponential is 0.
  const double* z = t.rowPtr(9);
  const int64_t size = packed.paddedCount();
  for (double power : {2.0, 1.0}) {
    std::vector<double> portable(static_cast<std::size_t>(size));
    details::wlpCovarianceRowWith(1, packed, weights, power, z, 0, packed.tiles, portable.data());
    EXPECT_EQ(portable[9], 1.0);
    for (int lanes : {4, 8}) {
      // Eight lanes need AVX-512 on top of the general vector path. A width the processor lacks is
      // skipped, so on such a machine the test passes with fewer comparisons.
      if (!details::vectorPathAvailable() || (lanes == 8 && !linalg::details::avx512Supported())) continue;
      for (const auto& range : {std::pair<int64_t, int64_t>{0, packed.tiles}, {1, 10}, {3, 4}, {2, 7}}) {
        std::vector<double> got(portable.size(), -1.0);
        details::wlpCovarianceRowWith(lanes, packed, weights, power, z, range.first, range.second, got.data());
        for (int64_t j = 0; j < size; ++j) {
          // Tile t holds places 4t to 4t + 3: the range {3, 4} must write places 12 to 15 and
          // leave -1.0 elsewhere.
          const bool inside = j >= 4 * range.first && j < 4 * range.second;
          EXPECT_EQ(
              ulpDistance(got[static_cast<std::size_t>(j)], inside ? portable[static_cast<std::size_t>(j)] : -1.0), 0)
              << "power " << power << " lanes " << lanes << " point " << j << " tiles " << range.first << ".."
              << range.second;
        }
      }
    }
  }
}

// Recipes of the batch evaluation: several outputs, each power and both kernels of the
// tiled path, with known noise and its noise model, a trend, smoothing and outputwise
// regularization.
struct BatchCase {
  const char* name;
  testing::ModelRecipe recipe;
  // makeCalculator gets the recipe without the kind. The tests apply the kind afterwards, and
  // cases that leave it out stay weighted L_p.
  GPCalculator::CovarianceFunctionType kind = GPCalculator::Wlp;
};

// Each variant starts as a copy of the base recipe r or of an earlier variant and changes a few
// fields. push_back stores a copy, so later changes do not reach the cases already listed.
std::vector<BatchCase> batchCases() {
  std::vector<BatchCase> cases;
  testing::ModelRecipe r;
  r.points = 37;
  r.inputMean = {0.5, -1.0, 2.0};
  r.inputDeviation = {2.0, 0.5, 1.0};
  r.outputMean = {1.0, -2.0};
  r.outputDeviation = {3.0, 0.5};
  cases.push_back({"plain", r});
  testing::ModelRecipe p1 = r;
  p1.power = 1.0;
  cases.push_back({"power 1", p1});
  testing::ModelRecipe p15 = r;
  p15.power = 1.5;
  cases.push_back({"power 1.5", p15});
  testing::ModelRecipe constant = r;
  // A deviation of 0 makes the middle input constant: the model still takes three inputs, and the
  // tests' formula of mean plus deviation times a draw gives this one its mean at each point.
  constant.inputDeviation = {2.0, 0.0, 1.0};
  cases.push_back({"constant input", constant});
  testing::ModelRecipe noise = r;
  noise.knownNoise = true;
  cases.push_back({"known noise", noise});
  cases.push_back({"Mahalanobis", r, GPCalculator::Mahalanobis});
  cases.push_back({"Mahalanobis, constant input", constant, GPCalculator::Mahalanobis});
  cases.push_back({"periodic", r, GPCalculator::Periodic});
  cases.push_back({"periodic, constant input", constant, GPCalculator::Periodic});
  cases.push_back({"additive", r, GPCalculator::Additive});
  testing::ModelRecipe trend = r;
  trend.trendKinds = 3;
  cases.push_back({"trend", trend});
  testing::ModelRecipe smooth = r;
  // One output is smoothed and the other is not, so code that depends on the output's own share
  // runs both ways. The outputwise regularization below is split in the same manner.
  smooth.smoothing = {0.3, 0.0};
  cases.push_back({"smoothing", smooth});
  testing::ModelRecipe outputwise = r;
  outputwise.outputwise = {0.01, 0.0};
  cases.push_back({"outputwise regularization", outputwise});
  testing::ModelRecipe everything = trend;
  everything.smoothing = {0.0, 0.6};
  everything.knownNoise = true;
  cases.push_back({"trend, smoothing and known noise", everything});
  cases.push_back({"Mahalanobis with trend and smoothing", everything, GPCalculator::Mahalanobis});
  cases.push_back({"periodic with trend, smoothing and known noise", everything, GPCalculator::Periodic});
  cases.push_back({"additive with trend, smoothing and known noise", everything, GPCalculator::Additive});
  return cases;
}

// Several ways to the same numbers are compared bit by bit: the batch with both results or one of
// them, the point functions with and without a gradient, and a sealed copy. The dense reference
// then bounds the common value, so an error they all share shows there.
TEST(GPCalculatorBatch, PointFunctionsBitsAndDenseReference) {
  for (const BatchCase& c : batchCases()) {
    SCOPED_TRACE(c.name);
    auto gp = testing::makeCalculator(c.recipe);
    if (c.kind == GPCalculator::Periodic || c.kind == GPCalculator::Additive) testing::setKind(*gp, c.kind);
    if (c.kind == GPCalculator::Mahalanobis) {
      // A full factor: diagonal log entries and off-diagonal sinh arguments.
      const int64_t d = gp->usedInputs();
      gp->covarianceFunctionType = GPCalculator::Mahalanobis;
      // The factor is stored by rows with its lower part left at 0. For three used inputs the
      // diagonal is -0.2, -0.3, -0.4 and the entries above it are 0.1, -0.1 and -0.1.
      linalg::Vector theta(d * d, 0.0);
      for (int64_t r = 0; r < d; ++r)
        for (int64_t q = r; q < d; ++q) theta[r * d + q] = q == r ? -0.2 - 0.1 * r : 0.3 - 0.2 * q;
      gp->covarianceParameters.inputwiseParameters = theta;
      // The posterior weights belong to the covariance they were fitted with, so they are
      // recomputed once the kind and its parameters have changed. The error prediction is prepared
      // after that.
      gp->calculatePosteriorAlpha();
    }
    gp->initializeErrorPrediction();
    ASSERT_TRUE(gp->isErrorPredictionReady());
    const testing::DenseReference reference(*gp);
    const int64_t D = gp->inputNormalizer->size(), M = gp->outputNormalizer->size();
    // 70 points: two full blocks and a partial one; inputs at stride 2, outputs at stride 3.
    const int64_t count = 70, ldX = 2 * D + 1, ldF = 3 * M + 2;
    // For three inputs and two outputs a point takes 7 entries of x and 8 of f, more than the
    // strides use. The spare entries of the results hold -7.0 and reveal a wrong stride or a stray
    // write.
    std::vector<double> x(static_cast<std::size_t>(count * ldX));
    testing::Sequence random(11);
    for (int64_t p = 0; p < count; ++p)
      for (int64_t j = 0; j < D; ++j)
        x[p * ldX + 2 * j] = c.recipe.inputMean[j] + c.recipe.inputDeviation[j] * (3.0 * random.next() - 1.5);
    std::vector<double> f(static_cast<std::size_t>(count * ldF), -7.0), e(f.size(), -7.0);
    gp->calcBatch(count, x.data(), ldX, 2, f.data(), ldF, 3, e.data(), ldF, 3);
    std::vector<double> onlyF(f.size(), -7.0), onlyE(f.size(), -7.0);
    gp->calcBatch(count, x.data(), ldX, 2, onlyF.data(), ldF, 3, nullptr, 0, 0);
    gp->calcBatch(count, x.data(), ldX, 2, nullptr, 0, 0, onlyE.data(), ldF, 3);
    std::vector<double> point(static_cast<std::size_t>(M)), pointE(point.size()),
        gradient(static_cast<std::size_t>(M * D));
    // A sealed copy keeps its point set-up from call to call: the same bits.
    GPCalculator sealed(*gp);
    // Sealing a copy leaves gp unsealed, so the point calls below run both with and without the
    // kept set-up.
    sealed.seal();
    std::vector<double> sealedF(point.size()), sealedE(point.size());
    for (int64_t p = 0; p < count; ++p) {
      const double* xp = x.data() + p * ldX;
      gp->calcValue(xp, 2, point.data(), 1, nullptr, 0, GradientFMajor);
      gp->calcError(xp, 2, pointE.data(), 1, nullptr, 0, GradientFMajor);
      sealed.calcValue(xp, 2, sealedF.data(), 1, nullptr, 0, GradientFMajor);
      sealed.calcError(xp, 2, sealedE.data(), 1, nullptr, 0, GradientFMajor);
      ASSERT_EQ(sealedF, point) << p;
      ASSERT_EQ(sealedE, pointE) << p;
      std::vector<double> withGradient(point.size()), withGradientE(point.size());
      gp->calcValue(xp, 2, withGradient.data(), 1, gradient.data(), D, GradientFMajor);
      gp->calcError(xp, 2, withGradientE.data(), 1, gradient.data(), D, GradientFMajor);
      std::vector<double> full(static_cast<std::size_t>(D));
      for (int64_t j = 0; j < D; ++j) full[j] = xp[2 * j];
      for (int64_t o = 0; o < M; ++o) {
        const double fv = f[p * ldF + 3 * o], ev = e[p * ldF + 3 * o];
        ASSERT_EQ(fv, point[o]) << p;
        ASSERT_EQ(ev, pointE[o]) << p;
        ASSERT_EQ(onlyF[p * ldF + 3 * o], fv);
        ASSERT_EQ(onlyE[p * ldF + 3 * o], ev);
        // Values never depend on whether the gradient is asked for.
        ASSERT_EQ(withGradient[o], fv);
        ASSERT_EQ(withGradientE[o], ev);
        // The reference answers in normalized units. A value is scaled and shifted back, an
        // estimate is scaled alone: with output mean 1 and deviation 3, a normalized mean of 0.5
        // becomes 2.5 and a normalized variance of 0.25 becomes 1.5.
        testing::Real mean = 0.0L, variance = 0.0L;
        reference.predict(o, full.data(), mean, variance);
        const double dev = c.recipe.outputDeviation[o];
        const double want = c.recipe.outputMean[o] + dev * static_cast<double>(mean);
        EXPECT_NEAR(fv, want, 1e-9 * (1.0 + std::fabs(want)));
        const double wantE = dev * std::sqrt(static_cast<double>(variance));
        EXPECT_NEAR(ev, wantE, 1e-6 * dev + 1e-6 * wantE);
      }
      // Nothing written between the outputs.
      ASSERT_EQ(f[p * ldF + 1], -7.0);
      ASSERT_EQ(e[p * ldF + 1], -7.0);
    }
  }
}

// The calculator's own covariance behind a class the tiled path does not know: the
// point path of the calculator, which computes each pair's gradient by the kind.
class PointPathCovariance : public CovarianceCalculator {
 public:
  // Takes ownership of inner, which the unique_ptr member deletes. The overrides pass their
  // arguments through unchanged, so the numbers are the inner covariance's and the difference lies
  // in the dynamic type.
  explicit PointPathCovariance(CovarianceCalculator* inner) : inner_(inner) {}
  void save(vex::qx::IFile* file) const override { inner_->save(file); }
  double calc(const double* x, int64_t incX, const double* y, int64_t incY) const override {
    return inner_->calc(x, incX, y, incY);
  }
  void calcGradient(const double* x, int64_t incX, const double* y, int64_t incY, double* gradient,
                    int64_t incGradient) const override {
    inner_->calcGradient(x, incX, y, incY, gradient, incGradient);
  }
  double derivativeByParameter(int64_t parameter, const double* x, int64_t incX, const double* y,
                               int64_t incY) const override {
    return inner_->derivativeByParameter(parameter, x, incX, y, incY);
  }
  std::string writeHRF(HRFWriter& writer) const override { return inner_->writeHRF(writer); }
  int64_t sizeX() const override { return inner_->sizeX(); }
  int64_t evaluationCost() const override { return inner_->evaluationCost(); }
  std::string exportModel(AlienCodeGenerator& generator, const std::string& name) const override {
    return inner_->exportModel(generator, name);
  }

 private:
  std::unique_ptr<CovarianceCalculator> inner_;
};

// Makes the calculator of a case with its error prediction.
std::shared_ptr<GPCalculator> calculatorOf(const BatchCase& c) {
  // The kind is set before the error prediction is prepared, since the factors behind the
  // estimates depend on the covariance.
  auto gp = testing::makeCalculator(c.recipe);
  if (c.kind != GPCalculator::Wlp) testing::setKind(*gp, c.kind);
  gp->initializeErrorPrediction();
  return gp;
}

// Derivatives are checked twice: against doCalcValue and doCalcError run with the wrapped
// covariance, and against central differences of the calculator's own results. The first finds a
// difference between the two paths, the second an error they share.
TEST(GPCalculatorBatch, GradientsAgreeWithThePointPathAndCentralDifferences) {
  for (const BatchCase& c : batchCases()) {
    SCOPED_TRACE(c.name);
    const auto gp = calculatorOf(c);
    const PointPathCovariance pointPath(gp->createCovarianceCalculator(gp->covarianceParameters));
    const SomeFunction* trend = gp->trendFunction.get();
    const int64_t D = gp->inputNormalizer->size(), M = gp->outputNormalizer->size();
    testing::Sequence random(17);
    for (int point = 0; point < 6; ++point) {
      std::vector<double> x(static_cast<std::size_t>(D));
      for (int64_t j = 0; j < D; ++j)
        x[j] = c.recipe.inputMean[j] + c.recipe.inputDeviation[j] * (3.0 * random.next() - 1.5);
      // Both layouts: one row per output (ld D + 1), one row per input (ld M).
      for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
        // With three inputs and two outputs, GradientFMajor has 2 rows of 4 cells, the last of
        // each being padding, and GradientXMajor has 3 rows of 2 cells without padding.
        const int64_t ld = order == GradientFMajor ? D + 1 : M;
        const std::size_t size = static_cast<std::size_t>(order == GradientFMajor ? M * ld : D * ld);
        std::vector<double> dF(size, -7.0), dE(size, -7.0), wantF(size, -7.0), wantE(size, -7.0);
        std::vector<double> f(static_cast<std::size_t>(M)), e(f.size()), pf(f.size()), pe(f.size());
        gp->calcValue(x.data(), 1, f.data(), 1, dF.data(), ld, order);
        gp->calcError(x.data(), 1, e.data(), 1, dE.data(), ld, order);
        gp->doCalcValue(x.data(), 1, pf.data(), 1, wantF.data(), ld, order, &pointPath, trend);
        gp->doCalcError(x.data(), 1, pe.data(), 1, wantE.data(), ld, order, &pointPath, trend);
        for (int64_t o = 0; o < M; ++o) {
          EXPECT_NEAR(f[o], pf[o], 1e-12 * (1.0 + std::fabs(pf[o])));
          EXPECT_NEAR(e[o], pe[o], 1e-9 * (1.0 + std::fabs(pe[o])));
          for (int64_t j = 0; j < D; ++j) {
            // With those sizes, output 1 and input 2 sit in cell 1 * 4 + 2 = 6 by outputs and in
            // cell 2 * 2 + 1 = 5 by inputs.
            const std::size_t at = static_cast<std::size_t>(order == GradientFMajor ? o * ld + j : j * ld + o);
            EXPECT_NEAR(dF[at], wantF[at], 1e-10 * (1.0 + std::fabs(wantF[at]))) << o << " " << j;
            // The estimates' derivative by a constant input is NaN.
            if (c.recipe.inputDeviation[j] == 0.0) {
              // The jump that follows also passes over the central differences, whose step h would
              // be 0 for such an input.
              EXPECT_TRUE(std::isnan(dE[at]) && std::isnan(wantE[at])) << o << " " << j;
              continue;
            }
            EXPECT_NEAR(dE[at], wantE[at], 1e-7 * (1.0 + std::fabs(wantE[at]))) << o << " " << j;
            if (order != GradientFMajor) continue;
            // Central differences of the values and estimates themselves.
            const double h = 1e-5 * c.recipe.inputDeviation[j];
            std::vector<double> up = x, down = x, fu(f.size()), fd(f.size()), eu(f.size()), ed(f.size());
            up[j] += h;
            down[j] -= h;
            gp->calcValue(up.data(), 1, fu.data(), 1, nullptr, 0, order);
            gp->calcValue(down.data(), 1, fd.data(), 1, nullptr, 0, order);
            gp->calcError(up.data(), 1, eu.data(), 1, nullptr, 0, order);
            gp->calcError(down.data(), 1, ed.data(), 1, nullptr, 0, order);
            const double cdF = (fu[o] - fd[o]) / (2.0 * h), cdE = (eu[o] - ed[o]) / (2.0 * h);
            EXPECT_NEAR(dF[at], cdF, 1e-5 * (1.0 + std::fabs(cdF))) << o << " " << j;
            EXPECT_NEAR(dE[at], cdE, 1e-5 * (1.0 + std::fabs(cdE))) << o << " " << j;
          }
        }
        // The padding of the caller's rows stays untouched.
        if (order == GradientFMajor)
          for (int64_t o = 0; o < M; ++o) {
            ASSERT_EQ(dF[o * ld + D], -7.0);
            ASSERT_EQ(dE[o * ld + D], -7.0);
          }
      }
    }
  }
}

// Guards what the calculator keeps between calls. After a first evaluation the model is altered in
// place and refitted, and the next result has to equal, bit for bit, that of a copy made after the
// change.
TEST(GPCalculatorBatch, PackingServesOnlyTheTrainingPointsAndFactorItWasMadeFrom) {
  for (GPCalculator::CovarianceFunctionType kind : {GPCalculator::Wlp, GPCalculator::Mahalanobis}) {
    SCOPED_TRACE(kind);
    testing::ModelRecipe recipe;
    recipe.points = 30;
    auto gp = testing::makeCalculator(recipe);
    if (kind != GPCalculator::Wlp) testing::setKind(*gp, kind);
    const double x[2] = {0.3, -0.8};
    double before = 0.0, after = 0.0, fresh = 0.0, g[2];
    gp->calcValue(x, 1, &before, 1, g, 2, GradientFMajor);
    // A training point moved in place, then a factor changed in place, each refitted: the
    // results are those of a calculator that never packed the old ones.
    for (int change = 0; change < 2; ++change) {
      if (change == 0) {
        // The element is changed inside the existing matrix, so neither its address nor its size
        // tells that the points are different.
        gp->trainPoints(3, 0) += 0.25;
      } else {
        linalg::Vector& theta = gp->covarianceParameters.inputwiseParameters;
        theta[0] += 0.2;
      }
      gp->calculatePosteriorAlpha();
      gp->calcValue(x, 1, &after, 1, nullptr, 0, GradientFMajor);
      GPCalculator copy(*gp);
      copy.calcValue(x, 1, &fresh, 1, nullptr, 0, GradientFMajor);
      EXPECT_EQ(after, fresh) << change;
      // The result must also move, or else equality with the copy would say nothing about stale
      // data. Setting before to the new value measures the second change against the first.
      EXPECT_NE(after, before) << change;
      before = after;
    }
  }
}

TEST(GPCalculatorBatch, NothingAskedEmptyBatchAndRefusals) {
  auto gp = testing::makeCalculator(testing::ModelRecipe());
  double f = -7.0;
  // A count of 0 is accepted with a null x, and so is a call for three points that asks for
  // neither values nor estimates. As soon as a result is wanted, a null x is refused with an
  // exception.
  gp->calcBatch(0, nullptr, 2, 1, &f, 1, 1, nullptr, 0, 0);
  gp->calcBatch(3, nullptr, 2, 1, nullptr, 1, 1, nullptr, 0, 0);
  EXPECT_EQ(f, -7.0);
  const double x[2] = {0.1, 0.2};
  EXPECT_THROW(gp->calcBatch(1, nullptr, 2, 1, &f, 1, 1, nullptr, 0, 0), std::exception);
  // Estimates of a calculator whose error prediction is not prepared.
  EXPECT_THROW(gp->calcBatch(1, x, 2, 1, nullptr, 0, 0, &f, 1, 1), std::exception);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
