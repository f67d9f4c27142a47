// The blackbox-based co-kriging calculator and its functions: values given the blackbox's
// value at the point against the joint posterior with that observation (long double), their
// gradients against central differences, the plain co-kriging without a blackbox, the
// blackbox size check, the stored forms and the function refusals.

#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPFunction.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
#include "core/IFileUtils.h"
#include "tarn/model/ObjectLoader.h"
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
using model::testing::Bytes;
using model::testing::bytesOf;
using model::testing::reader;

// Both bits go into one small integer because trained() splits its argument with % and >= against
// kDifferenceTrend. The combined flags therefore have to stay below 100, or the coarse and the
// difference trend could no longer be told apart.
const int kTrend = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;
// Added to the coarse trend kinds: the difference model has the linear trend too.
const int kDifferenceTrend = 100;

// Output k at x: (k + 1) sin(x0) + x0 x1 + 1; counts its evaluations.
class Blackbox : public SomeFunction {
 public:
  Blackbox(int64_t inputs, int64_t outputs) : inputs_(inputs), outputs_(outputs) {}
  // Mutable because calc is const. Tests read it to prove that a call was skipped; a clone starts
  // again from 0.
  mutable int calls = 0;
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override { return VariableInfo::constant(c, i, 0.0); }
  int64_t sizeX() const override { return inputs_; }
  int64_t sizeF() const override { return outputs_; }
  // Counts the call even when both outputs are null. The second input is read at x[incx], and the
  // gradient table d has two entries, so inputs_ must not exceed 2.
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    ++calls;
    const double a = x[0], b = x[incx];
    for (int64_t k = 0; k < outputs_; ++k) {
      const double w = static_cast<double>(k + 1);
      if (f) f[k * incf] = w * std::sin(a) + a * b + 1.0;
      if (dfdx) {
        const double d[2] = {w * std::cos(a) + b, a};
        // With two inputs, three outputs and ld equal to the row length, the derivative of output
        // 2 by input 1 lands at dfdx[2 * 2 + 1] in the F-major layout and at dfdx[1 * 3 + 2] in
        // the other.
        for (int64_t j = 0; j < inputs_; ++j) (order == GradientFMajor ? dfdx[k * ld + j] : dfdx[j * ld + k]) = d[j];
      }
    }
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new Blackbox(inputs_, outputs_); }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }

 private:
  int64_t inputs_, outputs_;
};

// One integer carries both trend choices: 0 gives no trend, kTrend a coarse one, 100 a difference
// trend alone (100 % 100 = 0 for the coarse model), and 100 + kTrend both.
std::shared_ptr<BlackboxBasedCoGPCalculator> trained(int trendKinds, bool regularize, bool whitened = true) {
  CoGPCalculator c =
      testing::pair(trendKinds % kDifferenceTrend, regularize, trendKinds >= kDifferenceTrend ? kTrend : 0);
  // The weights are computed but the joint factors are not kept, so whatever needs those factors
  // later has to build them itself.
  c.calculateDensePosteriorParameters(true, false);
  auto b = std::shared_ptr<BlackboxBasedCoGPCalculator>(BlackboxBasedCoGPCalculator::create(c));
  // Without this step the cached whitened outputs stay empty, and evaluation has to form them on
  // the fly. Passing false is how the tests reach that second route.
  if (whitened) {
    EXPECT_TRUE(b->computeWhitenedOutputs());
  }
  return b;
}

// Sized for the two outputs that the test models have. A null blackbox is passed on as it is, and
// no gradient is requested.
std::vector<double> values(const BlackboxBasedCoGPCalculator& c, const SomeFunction* blackbox, const double* x) {
  std::vector<double> f(2);
  c.calc(blackbox, x, 1, f.data(), 1, nullptr, 0, GradientFMajor);
  return f;
}

// The posterior mean of output j at the normalized point given the training data and a
// coarse observation b (normalized) at the same point, solved densely in long double.
long double conditionedMean(const CoGPCalculator& c, int64_t j, const std::vector<double>& xn, long double b) {
  // The point is given twice, once as the coarse observation and once as the fine level. The last
  // row of K is the fine level to be predicted; the n rows before it are the training data
  // followed by the coarse observation.
  const testing::LongMatrix K = testing::jointCovariance(c, j, {xn, xn}, 1);
  const size_t n = K.size() - 1;
  testing::LongMatrix A(n, std::vector<long double>(n));
  for (size_t a = 0; a < n; ++a)
    for (size_t k = 0; k < n; ++k) A[a][k] = K[a][k];
  std::vector<long double> y;
  const GPCalculator& gc = *c.coarseModel;
  const GPCalculator& gd = *c.differenceModel;
  // The order must match the rows of K: coarse training values, then the difference model's, then
  // the blackbox value. Any other order would pair the weights with the wrong covariances.
  for (int64_t i = 0; i < gc.trainPoints.rows; ++i) y.push_back(gc.trainValues(j, i));
  for (int64_t i = 0; i < gd.trainPoints.rows; ++i) y.push_back(gd.trainValues(j, i));
  y.push_back(b);
  const std::vector<long double> w = testing::solve(A, y);
  long double mean = 0;
  // The usual conditional mean k^T A^-1 y with a zero prior mean, where k is the last row of K
  // without its diagonal entry.
  for (size_t i = 0; i < n; ++i) mean += K[n][i] * w[i];
  return mean;
}

// Four trend choices, two regularizations and both cache states, each at three points and two
// outputs, make 96 comparisons with a dense solve that shares none of the calculator's factor
// shortcuts.
TEST(BlackboxBasedCoGPTest, ValuesAreThePosteriorMeanGivenTheBlackboxValue) {
  const Blackbox blackbox(2, 2);
  for (const int kinds : {0, kTrend, kDifferenceTrend, kDifferenceTrend + kTrend})
    for (const bool regularize : {false, true})
      for (const bool whitened : {true, false}) {
        SCOPED_TRACE(std::to_string(kinds) + (regularize ? " regularized" : "") + (whitened ? " cached" : ""));
        const auto c = trained(kinds, regularize, whitened);
        // Confirms that the two cache states really differ, one row per output against none.
        // Otherwise both passes could run the same route unnoticed.
        EXPECT_EQ(c->coarseModelWhitenedOutputs.rows, whitened ? 2 : 0);
        const GPCalculator& gc = *c->coarseModel;
        const StdDataNormalizer& out = *c->differenceModel->outputNormalizer;
        // A training point of the coarse model, where the floor of the factor row may act,
        // and points elsewhere.
        std::vector<double> atTraining(2);
        // Stored training points are normalized while calc takes the caller's units, so the row is
        // mapped back first. The comparison below normalizes it again, like the other points.
        gc.inputNormalizer->reverse(gc.trainPoints.rowPtr(2), 1, atTraining.data(), 1);
        for (const auto& x : std::vector<std::vector<double>>{{0.3, -1.2}, {-2.0, -0.6}, atTraining}) {
          std::vector<double> xn(2), raw(2), b(2);
          gc.inputNormalizer->apply(x.data(), 1, xn.data(), 1);
          blackbox.calc(x.data(), 1, raw.data(), 1, nullptr, 0, GradientFMajor);
          // The blackbox answers in the caller's units, and the coarse model's normalizer brings
          // that value to the scale of the coarse observations. The predicted mean is a fine-level
          // value, so it is scaled back with the difference model's normalizer instead.
          gc.outputNormalizer->apply(raw.data(), 1, b.data(), 1);
          const std::vector<double> f = values(*c, &blackbox, x.data());
          for (int64_t j = 0; j < 2; ++j) {
            const double expected =
                out.mean()[j] + out.deviation()[j] * static_cast<double>(conditionedMean(*c, j, xn, b[j]));
            // The tolerance is absolute near zero and relative for large values: an expected value
            // of 3 allows a deviation of 4e-8.
            EXPECT_NEAR(f[static_cast<size_t>(j)], expected, 1e-8 * (1.0 + std::fabs(expected))) << x[0] << " " << j;
          }
        }
      }
}

TEST(BlackboxBasedCoGPTest, ConditionedVarianceIsTheFineLevelsGivenACoarseObservationThere) {
  for (const int kinds : {0, kTrend, kDifferenceTrend, kDifferenceTrend + kTrend})
    for (const bool regularize : {false, true}) {
      SCOPED_TRACE(std::to_string(kinds) + (regularize ? " regularized" : ""));
      const auto c = trained(kinds, regularize);
      const GPCalculator& gc = *c->coarseModel;
      const GPCalculator& gd = *c->differenceModel;
      const std::unique_ptr<CovarianceCalculator> kc(gc.createCovarianceCalculator(gc.covarianceParameters));
      const std::unique_ptr<CovarianceCalculator> kd(gd.createCovarianceCalculator(gd.covarianceParameters));
      const StdDataNormalizer& out = *gd.outputNormalizer;
      for (const auto& x : std::vector<std::vector<double>>{{0.3, -1.2}, {-2.0, -0.6}, {1.1, 0.4}}) {
        std::vector<double> xn(2);
        gc.inputNormalizer->apply(x.data(), 1, xn.data(), 1);
        linalg::Vector h;
        // Without a coarse trend h comes back empty, so the variance routine is exercised with and
        // without regressors.
        c->calculateTrend(x.data(), 1, h, nullptr);
        // Filled with -1, which no standard deviation can equal, so that an entry that was skipped
        // or wrongly written shows up.
        double errors[4] = {-1, -1, -1, -1}, moved[4] = {-1, -1, -1, -1};
        c->calculateBlackboxConditionedVariance(xn.data(), h, *kc, *kd, errors, 2);
        // The copy of h is taken after the first call. Had that call altered h in place, this one
        // would start from the altered values, and the exact comparison below would be likely to
        // fail.
        c->calculateBlackboxConditionedVariance(xn.data(), h.clone(), *kc, *kd, moved, 2);
        for (int64_t j = 0; j < 2; ++j) {
          // The joint covariance of the training data, the coarse observation at x (with
          // the coarse noise) and the fine level at x, conditioned densely.
          const testing::LongMatrix K = testing::jointCovariance(*c, j, {xn, xn}, 1);
          const size_t n = K.size() - 1;
          testing::LongMatrix A(n, std::vector<long double>(n));
          std::vector<long double> e(n);
          for (size_t a = 0; a < n; ++a) {
            e[a] = K[n][a];
            for (size_t k = 0; k < n; ++k) A[a][k] = K[a][k];
          }
          // Solves for A^-1 e once; e^T A^-1 e, subtracted below, is the share of the variance
          // that the data and the coarse observation explain.
          const std::vector<long double> w = testing::solve(A, e);
          // The parameters are logarithms of standard deviations, hence the factor 2: a stored 0
          // means a variance of 1.
          const long double ac = std::exp(2.0L * gc.covarianceParameters.logCovarianceMagnitude[j]);
          const long double tc =
              gc.trendFunction ? std::exp(2.0L * gc.covarianceParameters.logTrendMagnitude[j]) : 0.0L;
          const long double ad = std::exp(2.0L * gd.covarianceParameters.logCovarianceMagnitude[j]);
          const long double td =
              c->hasDifferenceTrend() ? std::exp(2.0L * gd.covarianceParameters.logTrendMagnitude[j]) : 0.0L;
          // K is scaled by the total prior variance, so each noise is weighted by its part's share
          // of it. With ac = 1, ad = 3, no trends and rho = 2, the coarse noise counts 4 * 1/4 = 1
          // times and the difference noise 3/4 times.
          const long double total = ac + tc + ad + td, rho = c->coarseCoefficient[j];
          // The fine observation's own noise: the coarse one through rho, and the difference's.
          long double v = K[n][n] + rho * rho * (ac + tc) / total * std::exp(2.0L * gc.covarianceParameters.logNoiseStd) +
                          (ad + td) / total * std::exp(2.0L * gd.covarianceParameters.logNoiseStd);
          for (size_t a = 0; a < n; ++a) v -= e[a] * w[a];
          // Multiplying by total undoes the scaling of K. The root is then a normalized standard
          // deviation, and the output deviation brings it to the caller's units; the output mean
          // plays no part in a spread.
          const double expected = out.deviation()[j] * std::sqrt(static_cast<double>(total * v));
          EXPECT_NEAR(errors[2 * j], expected, 1e-7 * expected) << x[0] << " " << j;
          EXPECT_EQ(errors[2 * j], moved[2 * j]);
          // Stride 2: the entries between are not written.
          EXPECT_EQ(errors[2 * j + 1], -1.0);
          // A coarse observation at x makes the fine level surer there, never less sure.
          double plain[2];
          c->estimateError(nullptr, x.data(), 1, plain, 1, nullptr, 0, GradientFMajor);
          EXPECT_LT(errors[2 * j], plain[j]);
        }
      }
    }
}

// Checks the analytic gradient through the blackbox's own derivatives as well: moving x changes
// the observed value along with the covariances, and the differences below contain both effects.
TEST(BlackboxBasedCoGPTest, GradientsAreThoseOfTheValues) {
  const Blackbox blackbox(2, 2);
  for (const int kinds : {0, kTrend, kDifferenceTrend, kDifferenceTrend + kTrend}) {
    const auto c = trained(kinds, false);
    const double x[2] = {0.4, -1.1};
    double df[4], dfx[4], f[2], plain[2];
    c->calc(&blackbox, x, 1, f, 1, df, 2, GradientFMajor);
    // Asks for the gradient alone, in the other layout, so it also shows that a null f does not
    // disturb the derivatives.
    c->calc(&blackbox, x, 1, nullptr, 1, dfx, 2, GradientXMajor);
    c->calc(x, 1, plain, 1, nullptr, 0, GradientFMajor);
    // The observation moves the mean.
    EXPECT_GT(std::fabs(f[0] - plain[0]), 1e-6);
    // For a smooth function the truncation error of a central difference falls with h squared,
    // about 1e-10 here, and double rounding divided by h is around 1e-11. Both lie far below the
    // 1e-5 tolerance.
    const double h = 1e-5;
    for (int k = 0; k < 2; ++k) {
      double up[2] = {x[0], x[1]}, down[2] = {x[0], x[1]};
      up[k] += h;
      down[k] -= h;
      const std::vector<double> fu = values(*c, &blackbox, up), fd = values(*c, &blackbox, down);
      for (int o = 0; o < 2; ++o) {
        const double dv = (fu[static_cast<size_t>(o)] - fd[static_cast<size_t>(o)]) / (2 * h);
        EXPECT_NEAR(df[o * 2 + k], dv, 1e-5 * (1 + std::fabs(dv))) << kinds << " " << o << " " << k;
        // The layouts differ only in where a number is put, hence exact equality instead of a
        // tolerance.
        EXPECT_EQ(dfx[k * 2 + o], df[o * 2 + k]);
      }
    }
  }
}

TEST(BlackboxBasedCoGPTest, WithoutABlackboxItIsPlainCoKriging) {
  const auto c = trained(kTrend, false);
  // Output 1 is handed to a fine-only model and output 0 stays with the co-kriging pair, so a
  // single evaluation covers both kinds of output.
  c->fineOnlyModel = testing::gp(7, 6, 0);
  c->fineOnlyOutputs = IndexVector(1, int64_t{1});
  const double x[2] = {0.4, -1.1};
  double f[2], df[4], p[2], dp[4], e[2], pe[2];
  c->calc(nullptr, x, 1, f, 1, df, 2, GradientFMajor);
  // The qualified name calls the base class's calc directly, so the comparison does not pass
  // through the blackbox-based overload.
  c->CoGPCalculator::calc(x, 1, p, 1, dp, 2, GradientFMajor);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(f[k], p[k]);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(df[k], dp[k]);
  // Estimates ignore the blackbox; the fine-only output is the fine-only model's with one.
  const Blackbox blackbox(2, 2);
  c->estimateError(&blackbox, x, 1, e, 1, nullptr, 0, GradientFMajor);
  c->CoGPCalculator::estimateError(x, 1, pe, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(blackbox.calls, 0);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(e[k], pe[k]);
  double g[2];
  // Overwrites f with the values that use the blackbox. The checks below, including the one on the
  // clone, refer to these and no longer to the plain ones.
  c->calc(&blackbox, x, 1, f, 1, nullptr, 0, GradientFMajor);
  c->fineOnlyModel->calcValue(x, 1, g, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(f[1], g[1]);
  EXPECT_NE(f[0], p[0]);
  // A clone has no caches and evaluates alike.
  const std::unique_ptr<CoGPCalculator> copy(c->clone());
  // clone is virtual and returns the base type; the cast proves that the copy is still
  // blackbox-based and was not cut down to a plain calculator.
  auto* view = dynamic_cast<BlackboxBasedCoGPCalculator*>(copy.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->coarseModelWhitenedOutputs.rows, 0);
  double q[2];
  view->calc(&blackbox, x, 1, q, 1, nullptr, 0, GradientFMajor);
  // Close rather than equal: the clone has to form the whitened outputs again, and that may round
  // differently from the cached ones.
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(q[k], f[k], 1e-10 * (1 + std::fabs(f[k])));
}

TEST(BlackboxBasedCoGPTest, Refusals) {
  const auto c = trained(0, false);
  const double x[2] = {0.4, -1.1};
  double f[2];
  // Two inputs fit the model but three outputs do not, which is where the 2/3 in the expected
  // message comes from.
  const Blackbox wrong(2, 3);
  // Nothing asked: the blackbox is not called, whatever its sizes.
  EXPECT_NO_THROW(c->calc(&wrong, x, 1, nullptr, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(wrong.calls, 0);
  // estimateError does not evaluate the blackbox, yet it must refuse one of the wrong size just as
  // calc does, so that a mismatch is reported whichever is called first.
  for (const bool estimate : {false, true}) {
    try {
      if (estimate)
        c->estimateError(&wrong, x, 1, f, 1, nullptr, 0, GradientFMajor);
      else
        c->calc(&wrong, x, 1, f, 1, nullptr, 0, GradientFMajor);
      ADD_FAILURE() << "a blackbox of other sizes was taken";
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e),
                "Incompatible balckbox model input/output size 2/3 (2/2 expected)");
    }
  }
  // This blackbox also has the wrong size, so the exception type fixes the order of the checks: a
  // null x is reported first.
  EXPECT_THROW(c->calc(&wrong, nullptr, 1, f, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
  CoGPCalculator broken(*c);
  // One rho for a model with two used outputs breaks the rule of one per output, so isValid fails.
  // The same broken object serves the later cases too.
  broken.coarseCoefficient = model::testing::vec({1.0});
  try {
    std::unique_ptr<BlackboxBasedCoGPCalculator> b(BlackboxBasedCoGPCalculator::create(broken));
    ADD_FAILURE() << "an invalid calculator was taken";
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), "Invalid CoKriging model");
  }
  // A pair with a sparse model is not taken, nor read back from a record.
  try {
    std::unique_ptr<BlackboxBasedCoGPCalculator> b(
        BlackboxBasedCoGPCalculator::create(testing::sparsePair(false, true, 0, false)));
    ADD_FAILURE() << "a sparse pair was taken";
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), "Invalid CoKriging model");
  }
  {
    // The constructor accepts what create refuses. That makes it possible to write a record of a
    // sparse pair and to show that the reader turns it down by itself.
    CoGPCalculator sparse = testing::sparsePair(true, false, 0, false);
    sparse.calculateDensePosteriorParameters(true, false);
    const BlackboxBasedCoGPCalculator wrapped(sparse);
    const Bytes bytes = bytesOf([&](vex::qx::IFile* f) { wrapped.save(f); });
    auto r = reader(bytes);
    EXPECT_THROW(ObjectLoader<CoGPCalculator>::load(r.get()), ex::IOStreamReadError);
  }
  // Built through the constructor again, so the invalid state reaches calc. The blackbox has the
  // wrong size as well, and the error shows that the calculator's own state is reported in
  // preference to it.
  BlackboxBasedCoGPCalculator invalid(broken);
  EXPECT_THROW(invalid.calc(&wrong, x, 1, f, 1, nullptr, 0, GradientFMajor), ex::GeneralAlgorithmError);
  // The functions.
  try {
    std::unique_ptr<SomeFunction> fn(BlackboxBasedCoGPFunctionNoAE::create(nullptr));
    ADD_FAILURE() << "a null calculator was taken";
  } catch (const ex::NullPointerException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), "Null pointer to calculator");
  }
  // The constructor lets the invalid state through here as well, leaving the refusal to the create
  // of each function class.
  auto shared = std::make_shared<BlackboxBasedCoGPCalculator>(broken);
  for (const bool estimates : {false, true}) {
    try {
      // The cast gives both branches of the conditional one pointer type. The result goes straight
      // into a unique_ptr, so a function that was wrongly accepted is still freed.
      std::unique_ptr<SomeFunction> fn(estimates ? static_cast<SomeFunction*>(BlackboxBasedCoGPFunction::create(shared))
                                                 : BlackboxBasedCoGPFunctionNoAE::create(shared));
      ADD_FAILURE() << "an invalid calculator was taken";
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), "Calculator is in invalid state");
    }
  }
}

// Saving a function and loading it gives the same class and the same bits, with and without
// the blackbox; the caches come back; a stored plain co-kriging calculator does not load as
// either blackbox-based function; caches of other shapes are refused.
TEST(BlackboxBasedCoGPTest, StoredForms) {
  const auto c = trained(kTrend, false);
  const Blackbox blackbox(2, 2);
  const double x[2] = {0.4, -1.1};
  const std::unique_ptr<BlackboxBasedCoGPFunction> fn(BlackboxBasedCoGPFunction::create(c));
  for (const bool estimates : {true, false}) {
    SCOPED_TRACE(estimates ? "with estimates" : "values only");
    // Both sources derive from the same function: a clone keeps the accuracy estimates, while the
    // other form has them removed.
    std::unique_ptr<SomeFunction> source(estimates ? static_cast<SomeFunction*>(fn->clone())
                                                   : fn->removeErrorPrediction());
    const Bytes saved = bytesOf([&](vex::qx::IFile* f) { source->save(f); });
    auto r = reader(saved);
    const std::unique_ptr<SomeFunction> loaded(SomeFunction::load(r.get()));
    ASSERT_TRUE(loaded);
    // Both function classes can be viewed through this type, so one set of comparisons serves
    // them. The check on the more derived class below is what tells them apart.
    const auto* a = dynamic_cast<const BlackboxBasedCoGPFunctionNoAE*>(source.get());
    const auto* b = dynamic_cast<const BlackboxBasedCoGPFunctionNoAE*>(loaded.get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(dynamic_cast<const BlackboxBasedCoGPFunction*>(loaded.get()) != nullptr, estimates);
    // The record with estimates brings back one cached row per output; the values-only record
    // comes back without any.
    EXPECT_EQ(b->calculator()->coarseModelWhitenedOutputs.rows, estimates ? 2 : 0);
    double fa[2], fb[2], ga[2], gb[2];
    a->calcWithBlackbox(&blackbox, x, 1, fa, 1, nullptr, 0, GradientFMajor);
    b->calcWithBlackbox(&blackbox, x, 1, fb, 1, nullptr, 0, GradientFMajor);
    a->calc(x, 1, ga, 1, nullptr, 0, GradientFMajor);
    b->calc(x, 1, gb, 1, nullptr, 0, GradientFMajor);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(fa[k], fb[k]);
      EXPECT_EQ(ga[k], gb[k]);
    }
    if (estimates) {
      double e[2];
      // Casting to a reference throws when the class is wrong, so a mismatch ends the test instead
      // of passing silently.
      dynamic_cast<const BlackboxBasedCoGPFunction&>(*loaded).getErrorPredictor(0).calc(x, 1, e, 1, nullptr, 0,
                                                                                        GradientFMajor);
      EXPECT_TRUE(std::isfinite(e[0]) && e[0] > 0.0);
    }
  }
  // A plain co-kriging calculator behind the blackbox-based signatures.
  const CoGPCalculator plain(*c);
  const Bytes record = bytesOf([&](vex::qx::IFile* f) { plain.save(f); });
  for (const bool estimates : {false, true}) {
    const std::string signature =
        estimates ? "{86C5ECBD-55B7-4b44-9AA0-5151B56BB8F5}" : "{A0885AA0-014F-4280-9EA3-203CE37EDC6A}";
    // The record is put together by hand, a function signature followed by a plain calculator's
    // bytes, because the function classes themselves would not write this combination.
    const Bytes head = bytesOf([&](vex::qx::IFile* f) { vex::qx::ifile::save(f, signature); });
    Bytes stored = head;
    stored.insert(stored.end(), record.begin(), record.end());
    // Both streams carry the same calculator record, and only the signature before it differs. The
    // function with estimates reports a read error, the values-only one a null pointer.
    auto r = reader(stored);
    if (estimates)
      EXPECT_THROW(SomeFunction::load(r.get()), ex::IOStreamReadError);
    else
      EXPECT_THROW(SomeFunction::load(r.get()), ex::NullPointerException);
  }
  // Caches of other shapes.
  BlackboxBasedCoGPCalculator odd(*c);
  odd.coarseModelWhitenedOutputs = c->coarseModelWhitenedOutputs.clone();
  // The coarse cache has its proper shape and only the difference cache is replaced, so the reader
  // must check each of the two and not just the first.
  odd.differenceModelWhitenedOutputs = linalg::Matrix(2, 3, 0.0);
  const Bytes oddBytes = bytesOf([&](vex::qx::IFile* f) { odd.save(f); });
  auto r = reader(oddBytes);
  EXPECT_THROW(ObjectLoader<CoGPCalculator>::load(r.get()), ex::IOStreamReadError);
  // Evaluation forms the whitened outputs itself instead.
  double fo[2], fc[2];
  // The same object that cannot be read back still evaluates: a cache of the wrong shape is passed
  // over, not used and not refused. The result may differ from the cached route by rounding alone.
  odd.calc(&blackbox, x, 1, fo, 1, nullptr, 0, GradientFMajor);
  c->calc(&blackbox, x, 1, fc, 1, nullptr, 0, GradientFMajor);
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(fo[k], fc[k], 1e-10 * (1 + std::fabs(fc[k])));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
