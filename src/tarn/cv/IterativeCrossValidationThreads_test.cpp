// Iterative cross-validation on the worker pool: the lent model is evaluated from several
// threads at once (an affine model and a Gaussian-process model), and the results of one
// and of many threads agree bit for bit.

#include "tarn/cv/IterativeCrossValidationSimple.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/cv/CrossValidationTestModels.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
namespace opt = qv::toolbox::options;
namespace gp = qv::k4core::model::GP;
using namespace qv::k4core::model;
using namespace qv::k4core::model::testing;

// An affine model that remembers the threads that evaluated it. With waitForCompany, the
// first evaluation waits (at most two seconds) until another thread evaluates too, so
// that a loaded machine, whose workers wake late, does not leave every chunk to the caller.
class ThreadRecordingModel : public AffineModel {
 public:
  ThreadRecordingModel() : AffineModel(2, 2, 0.25) {}
  // The inserting lock is released before the wait and before the evaluation. Held any longer, it
  // would keep the other threads from registering and the wait could never end early.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* d, int64_t ld,
            GradientOutputOrder order) const override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    // exchange lets exactly one evaluation after a reset do the waiting; all others go straight to
    // the model. A run limited to one thread would sit out the full 2000 steps of a millisecond,
    // which is why it resets with false.
    if (waitForCompany && !waited.exchange(true)) {
      for (int i = 0; i < 2000; ++i) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (threads.size() > 1) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return AffineModel::calc(x, incX, f, incF, d, ld, order);
  }
  // Takes no lock, so it must be called only while no evaluation is running, as the tests do
  // between two validations.
  void reset(bool wait) {
    threads.clear();
    waitForCompany = wait;
    waited = false;
  }
  // These members are mutable because calc is const yet has to record its caller.
  mutable std::mutex mutex;
  mutable std::set<std::thread::id> threads;
  bool waitForCompany = false;
  mutable std::atomic<bool> waited{false};
};

// A Gaussian process of two inputs and one output over three points.
std::unique_ptr<SomeFunction> gaussianProcess() {
  auto c = std::make_shared<gp::GPCalculator>(gp::GPCalculator::Wlp);
  c->inputNormalizer.reset(StdDataNormalizer::identity(2));
  c->outputNormalizer.reset(StdDataNormalizer::identity(1));
  // The training points take one row each, but the training values one column each. The points are
  // (0, 0), (0.1, 0.05) and (0.2, 0.2) with the values 1, 2 and 3.
  c->trainPoints = la::Matrix(3, 2);
  c->trainValues = la::Matrix(1, 3);
  for (int64_t i = 0; i < 3; ++i) {
    c->trainPoints(i, 0) = 0.1 * static_cast<double>(i);
    c->trainPoints(i, 1) = 0.05 * static_cast<double>(i * i);
    c->trainValues(0, i) = 1.0 + static_cast<double>(i);
  }
  c->covarianceParameters.power = 2.0;
  c->covarianceParameters.inputwiseParameters = la::Vector(2, 0.0);
  c->covarianceParameters.logCovarianceMagnitude = la::Vector(1, 0.0);
  c->covarianceParameters.logTrendMagnitude = la::Vector(1, -1.0);
  c->covarianceParameters.logNoiseStd = -3.0;
  // The order of the last steps matters: the trend function is built on the input normalizer set
  // above, its regressors need the training points, and the posterior comes last, when all
  // parameters are in place.
  c->trendFunction.reset(gp::LinearTrendFunction::create(c->inputNormalizer, 3));
  c->calculateTrainTrendRegressors(c->trainTrendRegressors);
  c->calculatePosteriorAlpha();
  return std::unique_ptr<SomeFunction>(gp::GPFunction::create(c, false));
}

struct Sample2 {
  la::Matrix x, y;
  SupplementaryData s;
};

// Uses no random numbers, so each call with the same arguments gives the same sample. The weights
// repeat 1, 2, 3, 4, so that a weight attached to the wrong point can show up in the statistics.
Sample2 sample(int64_t n, int64_t outputs) {
  Sample2 d;
  d.x = la::Matrix(n, 2);
  d.y = la::Matrix(n, outputs);
  d.s.weights = la::Vector(n);
  for (int64_t i = 0; i < n; ++i) {
    d.x(i, 0) = std::sin(0.37 * static_cast<double>(i));
    d.x(i, 1) = std::cos(0.11 * static_cast<double>(i * i));
    for (int64_t k = 0; k < outputs; ++k) d.y(i, k) = d.x(i, 0) * (k + 1) + 0.1 * std::sin(static_cast<double>(i + k));
    d.s.weights[i] = 1 + (i % 4);
  }
  return d;
}

// Runs a whole validation with one ready-made model lent to every session. The seed is fixed, so
// two runs differ only in the model or the thread limit. With 5 subsets and 4 sessions a fifth of
// the points is never held out: 3000 points give 600 per session and a pool of 2400.
std::unique_ptr<ValidationResult> validate(const Sample2& d, const SomeFunction& model, int mode, int retained) {
  auto v = IterativeCrossValidationSimple::create(d.x, d.y, &d.s);
  v->setRandomSeed(77);
  v->setPartitioning(5, 4);
  // The mode and the retained data have to be set before beginValidation, which reads both to
  // decide what to allocate.
  v->finalStatisticsMode(mode);
  v->setRetainedData(retained);
  v->beginValidation();
  opt::OptionsMap options;
  v->prepareTrainingOptions(options);
  // The call that returns false has still evaluated the last session, so an empty body is enough.
  while (v->finishTrainingSession(&model)) {
  }
  std::unique_ptr<ValidationResult> r;
  v->finalizeValidation(r);
  return r;
}

// Comparing bit patterns lets a NaN match the same NaN and tells 0.0 from -0.0; == would do
// neither. The copy through memcpy avoids reading a double through a pointer of another type.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

void expectIdentical(const ValidationResult& a, const ValidationResult& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].first, b[i].first);
    // The index has to agree first, because std::get throws when the other result holds a
    // different alternative. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(a[i].second.index(), b[i].second.index());
    if (a[i].second.index() == 0) {
      EXPECT_EQ(bits(std::get<0>(a[i].second)), bits(std::get<0>(b[i].second))) << a[i].first;
    } else if (a[i].second.index() == 1) {
      const la::Vector &u = std::get<1>(a[i].second), &w = std::get<1>(b[i].second);
      for (int64_t k = 0; k < u.size; ++k) EXPECT_EQ(bits(u[k]), bits(w[k])) << a[i].first;
    } else {
      const la::Matrix &u = std::get<2>(a[i].second), &w = std::get<2>(b[i].second);
      for (int64_t r = 0; r < u.rows; ++r)
        for (int64_t c = 0; c < u.cols; ++c) EXPECT_EQ(bits(u(r, c)), bits(w(r, c))) << a[i].first;
    }
  }
}

TEST(IterativeCrossValidationThreads, TheModelRunsOnSeveralThreadsAndResultsDoNotDependOnTheirNumber) {
  const Sample2 d = sample(3000, 2);
  ThreadRecordingModel model;
  // Retaining the pool makes the comparison cover every single prediction and not just the
  // statistics. It also means that the median mode computes its session statistics from pooled
  // predictions.
  const int retained = IterativeCrossValidation::RETAIN_POOL | IterativeCrossValidation::RETAIN_INPUTS;
  for (const int mode : {IterativeCrossValidation::POOLED, IterativeCrossValidation::SESSION_MEDIAN}) {
    par::setMaxThreads(1);
    model.reset(false);
    const auto one = validate(d, model, mode, retained);
    par::setMaxThreads(8);
    // Clears the thread recorded by the single-threaded run, so the count checked below belongs to
    // this run alone.
    model.reset(true);
    const auto many = validate(d, model, mode, retained);
    EXPECT_GT(model.threads.size(), 1u);
    par::setMaxThreads(-1);
    expectIdentical(*one, *many);
  }
}

TEST(IterativeCrossValidationThreads, AGaussianProcessModelFromSeveralThreads) {
  const Sample2 d = sample(2000, 1);
  const auto model = gaussianProcess();
  par::setMaxThreads(1);
  const auto one = validate(d, *model, IterativeCrossValidation::POOLED, IterativeCrossValidation::RETAIN_POOL);
  par::setMaxThreads(8);
  const auto many = validate(d, *model, IterativeCrossValidation::POOLED, IterativeCrossValidation::RETAIN_POOL);
  par::setMaxThreads(-1);
  expectIdentical(*one, *many);
  // Every prediction of the pool is the model's value at its point.
  const la::Matrix* predicted = nullptr;
  for (const auto& e : *many)
    if (e.first == "Dataset:Predicted Output") predicted = &std::get<la::Matrix>(e.second);
  ASSERT_NE(predicted, nullptr);
  // The pool starts out as NaN, so a row that no session had filled would fail here. With 2000
  // points there are 1600 rows to check.
  for (int64_t i = 0; i < predicted->rows; ++i) ASSERT_TRUE(std::isfinite((*predicted)(i, 0))) << i;
}

// A model whose batches always fail, so that its predictions come from the point calls.
class PointCallsOnly : public SomeFunction {
 public:
  // Keeps only a reference, so the wrapped model must outlive this one.
  explicit PointCallsOnly(const SomeFunction& inner) : inner_(inner) {}
  VariableInfo variableInfo(VariableCausality c, int64_t index) const override { return inner_.variableInfo(c, index); }
  int64_t sizeX() const override { return inner_.sizeX(); }
  int64_t sizeF() const override { return inner_.sizeF(); }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* d, int64_t ld,
            GradientOutputOrder order) const override {
    return inner_.calc(x, incX, f, incF, d, ld, order);
  }
  // Throwing here forces the prediction code onto calc, which forwards to the same inner model.
  // The reference results are therefore obtained point by point.
  bool calcBatch(int64_t, const double*, int64_t, int64_t, double*, int64_t, int64_t) const override {
    throw std::runtime_error("no batch");
  }
  void save(vex::qx::IFile*) const override {}
  // Returns null, and save writes nothing, so this model is fit only for being evaluated.
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(HRFWriter&) const override { return {}; }

 private:
  const SomeFunction& inner_;
};

TEST(IterativeCrossValidationThreads, BatchPredictionsEqualThePointCalls) {
  const Sample2 d = sample(1500, 1);
  const auto model = gaussianProcess();
  const PointCallsOnly points(*model);
  const int retained = IterativeCrossValidation::RETAIN_POOL | IterativeCrossValidation::RETAIN_INPUTS;
  const auto want = validate(d, points, IterativeCrossValidation::POOLED, retained);
  // The reference is computed once, before the loop, and each thread count is compared with it.
  // The batch results must therefore match the point calls to the last bit for 1, 3 and 16 threads
  // alike.
  for (int threads : {1, 3, 16}) {
    par::setMaxThreads(threads);
    const auto got = validate(d, *model, IterativeCrossValidation::POOLED, retained);
    expectIdentical(*want, *got);
  }
  par::setMaxThreads(-1);
}

}  // namespace
