// Training of splines with tension: the sample's checks and order, the trainers and the
// assembled model.

#include "tarn/spline/training/TSplineTrainDriver.h"

#include "tarn/spline/ConcatenatedFunc.h"
#include "tarn/spline/SplineOptions.h"
#include "tarn/spline/TSplineAETrainer.h"
#include "tarn/spline/TSplineWithAESmooth.h"
#include "tarn/spline/training/TSplineSmoothTrainer.h"
#include "tarn/common/input/ClassTrainingOptions.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/hda/training/ResponseSurfaceTrainDriver.h"
#include "tarn/model/TrainingHelpers.h"
#include "tarn/train/framework/RSMOptions.h"
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numeric>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace so = ::qv::k4core::model::spline_options;
namespace to = ::qv::k4core::model::training_options;
using linalg::Matrix;
using linalg::Vector;
using tspline::TSplineFunc;

namespace {

// Every refusal of a sample goes through here as a WrongArgumentException carrying the text.
// Because it never returns, the code after a failed check can rely on the condition that was
// checked.
[[noreturn]] void refuse(const std::string& why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

}  // namespace

TSplineTrainDriverImpl::TSplineTrainDriverImpl(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : log_(log), progress_(progress) {}

// Info messages only. A driver may be built without a log, so the pointer is tested before each
// use.
void TSplineTrainDriverImpl::log(const char* text) const {
  if (log_) log_.get()->log(vex::qx::ILog::Info, text);
}

// Checks run from cheap to costly: row counts, sample size, the search for the varying input, then
// sorting and the duplicate test. X and Y are only read; the result holds reordered copies.
TSplineTrainDriverImpl::TrainData TSplineTrainDriverImpl::prepareData(const Matrix& X, const Matrix& Y) const {
  using qv::toolbox::text::classicFormat;
  const int64_t N = X.rows;
  if (X.rows != Y.rows)
    refuse(
        (classicFormat("The number of vectors in the input dataset %1$d doesn't match number of vectors in the output "
                       "dataset %2$d") %
         X.rows % Y.rows)
            .str());
  // This also guarantees that row 0 exists for the scan of the columns below.
  if (N < 4) refuse("Can't build SPLT for less than 4 points!");
  // With no varying input every point is the same: the duplicate check refuses the sample.
  int64_t index = 0;
  bool found = false;
  for (int64_t j = 0; j < X.cols; ++j) {
    double hi = X(0, j), lo = X(0, j);
    for (int64_t i = 1; i < N; ++i) {
      hi = std::max(hi, X(i, j));
      lo = std::min(lo, X(i, j));
    }
    // The threshold for "varying" is relative for large values and absolute below 1. A column with
    // values near 1e6 must spread by more than about 2.2e-10, while one within [-1, 1] needs more
    // than about 2.2e-16. Rounding noise in a constant column therefore does not count as a second
    // varying input.
    const double scale = std::max(1.0, std::max(std::fabs(hi), std::fabs(lo)));
    if (!(hi - lo > scale * 2.220446049250313e-16)) continue;
    if (found) refuse("Only one non-const X dimension may present!");
    found = true;
    index = j;
  }
  log((classicFormat("Started training of tension splines...\tSample size = %d") % N).str().c_str());
  log("Sorting input data...");
  std::vector<int64_t> order(static_cast<std::size_t>(N));
  std::iota(order.begin(), order.end(), 0);
  // Sorts row numbers, not rows, so that the same permutation can be applied to x and to each
  // output. With x = {2, 0, 3, 1} the order becomes {1, 3, 0, 2}, and y = {5, 1, 7, 3} is read as
  // {1, 3, 5, 7}.
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return X(a, index) < X(b, index); });
  TrainData data;
  data.inputIndex = index;
  data.inputDim = X.cols;
  data.outputDim = Y.cols;
  data.sampleSize = N;
  data.x = Vector(N);
  for (int64_t i = 0; i < N; ++i) data.x[i] = X(order[static_cast<std::size_t>(i)], index);
  // After sorting, equal values are neighbours, so one pass finds every repeat; {0, 1, 1, 2} stops
  // at i = 2. The comparison is exact: values that differ in the last bit pass.
  for (int64_t i = 1; i < N; ++i)
    if (data.x[i] == data.x[i - 1]) {
      if (log_) log_.get()->log(vex::qx::ILog::Error, "There are non-unique values in data-sample! Training aborted.");
      refuse("X values cannot duplicate!");
    }
  log("X uniqueness ensured");
  // One vector per output, each in the order of x, so that y[k][i] belongs to x[i].
  for (int64_t k = 0; k < Y.cols; ++k) {
    Vector y(N);
    for (int64_t i = 0; i < N; ++i) y[i] = Y(order[static_cast<std::size_t>(i)], k);
    data.y.push_back(y);
  }
  return data;
}

SomeFunction* TSplineTrainDriverImpl::train(const Matrix& X, const Matrix& Y, toolbox::options::OptionsMap& info) {
  using qv::toolbox::text::classicFormat;
  const TrainData data = prepareData(X, Y);
  // With a single output both modes would train the same thing, so the flag is forced to false,
  // and false is what info reports even if the caller asked for true.
  const bool componentwise = data.outputDim < 2 ? false : to::Componentwise.readAndValidate(options);
  const bool withAE = to::ErrorPredictors.readAndValidate(options);
  std::unique_ptr<tspline::TSplineTrainer> trainer;
  if (so::Smooth.readAndValidate(options))
    trainer = std::make_unique<tspline::TSplineSmoothTrainer>(log_.get(), progress_.get());
  else
    trainer = std::make_unique<tspline::TSplineTrainer>(log_.get(), progress_.get());
  trainer->setOptions(options);
  // Scores stay one per output in both modes, because assembleModel indexes them by output.
  Vector gcv(data.outputDim, 0.0);
  std::vector<std::shared_ptr<TSplineFunc>> functions;
  // Each training reports into a map of its own, so that a score comes from this training
  // only; the reports then join the caller's map.
  const auto trainOnce = [&](const std::vector<Vector>& y) {
    toolbox::options::OptionsMap results;
    const auto trained = trainer->train(data.x, y, results, data.inputIndex, data.inputDim);
    // Appending keeps the functions in output order, whether they come from one call or one by
    // one. assembleModel pairs component k with output k and depends on this.
    functions.insert(functions.end(), trained.begin(), trained.end());
    // Later entries replace earlier ones of the same name, so after componentwise training info
    // holds the last output's values. The separate scores survive only in gcv.
    for (const auto& entry : results) info[entry.first] = entry.second;
    const auto found = results.find(so::OutGCV.name());
    // A trainer that reports no score yields 0, which then becomes a zero base value for the
    // estimates.
    return found == results.end() ? 0.0 : so::OutGCV.readAndValidate(results);
  };
  if (componentwise) {
    log("Training in componentwise mode...");
    for (int64_t k = 0; k < data.outputDim; ++k) {
      log((classicFormat("Training output '%u'...") % (k + 1)).str().c_str());
      gcv[k] = trainOnce({data.y[static_cast<std::size_t>(k)]});
    }
  } else {
    log("Training in non-componentwise mode...");
    const double score = trainOnce(data.y);
    // A joint training gives one score, shared by all outputs.
    for (int64_t k = 0; k < data.outputDim; ++k) gcv[k] = score;
  }
  // Written after the trainers' reports are merged, so the effective flags win over entries of the
  // same name.
  info[to::Componentwise.name()] = toolbox::options::OptionValue(componentwise);
  info[to::ErrorPredictors.name()] = toolbox::options::OptionValue(withAE);
  log(withAE ? "Preparing AE..." : "AE is disabled");
  SomeFunction* model = assembleModel(data, functions, *trainer, gcv, withAE);
  log("Done!");
  return model;
}

// Returns a new object that the caller owns. The functions must be in the order of data.y, and gcv
// must have an element for each output.
SomeFunction* TSplineTrainDriverImpl::assembleModel(const TrainData& data,
                                                    const std::vector<std::shared_ptr<TSplineFunc>>& functions,
                                                    const tspline::TSplineTrainer& trainer, const Vector& gcv,
                                                    bool withAE) const {
  const auto smooth = trainer.smoothFunctions(data.x, data.y, functions, data.inputIndex, data.inputDim, 0.0);
  if (!withAE) return new tspline::ConcatenatedFuncSmooth(data.x, smooth, data.inputDim);
  // Each estimate below receives the address of a component inside f, so f has to outlive them; it
  // is handed to the final model together with them.
  auto f = std::make_shared<tspline::ConcatenatedFuncSmooth>(data.x, smooth, data.inputDim);
  const int points = so::AEPoints.readAndValidate(options);
  const bool useCV = so::AEUseCV.readAndValidate(options);
  const double weight = so::AECVWeight.readAndValidate(options);
  const Vector xe = tspline::extendNodes(data.x);
  std::vector<std::shared_ptr<tspline::SplineAEFuncSmooth>> parts;
  for (int64_t k = 0; k < data.outputDim; ++k) {
    // The score is computed on the output scaled to unit size: the estimate's base value
    // is the score in units of the output's range.
    const Vector& y = data.y[static_cast<std::size_t>(k)];
    // For example, a score of 0.01 on an output with range 2 gives a base value of 0.02.
    parts.push_back(std::make_shared<tspline::SplineAEFuncSmooth>(
        &f->component(k), xe, tspline::extendValues(y), gcv[k] * tspline::valueUnit(y, 0, y.size), data.inputIndex,
        data.inputDim, static_cast<uint64_t>(points), useCV, weight));
  }
  return tspline::TSplineWithAESmooth::create(
      f, std::make_shared<tspline::ConcatenatedAESmooth>(xe, std::move(parts), data.inputDim));
}

TSplineTrainDriver::TSplineTrainDriver(vex::qx::ILog* l, vex::qx::IProgress* p) : log(l), progress(p) {}

// Picks one of three routes: categorical inputs first, then the small class of a class-wise
// training, then the spline worker. Options are validated before any of them is read.
SomeFunction* TSplineTrainDriver::train(const Matrix& X, const Matrix& Y, toolbox::options::OptionsMap& info) {
  namespace opt = ::qv::toolbox::options;
  beforeTrain(X, Y, info);
  opt::Registry::instance()->validate(options);
  if (DiscreteClassesTrainDriver::readDiscreteVariables(options).size > 0) {
    const unsigned level = static_cast<unsigned>(encoding_options::trainingLogLevel().readAndValidate(options));
    const std::string name = "splines with tension and categorical inputs";
    logCreationStart(log.get(), level, name);
    // One spline model per class of the categorical inputs.
    struct Creator : HDA2::TrainDriverCreator {
      BasicTrainDriver* create(const std::shared_ptr<ProgressCallback>& shared,
                               const std::shared_ptr<random_generator>&) const override {
        return new TSplineTrainDriver(shared->rootLog(), shared->rootProgress());
      }
    } creator;
    // The driver gets a plain pointer to creator, which is declared first and so is destroyed
    // after it.
    DiscreteClassesTrainDriver classes(std::make_shared<ProgressCallback>(log.get(), progress.get()), nullptr,
                                       &creator);
    classes.setOptions(options);
    // Held by a smart pointer until the result is logged, so the model is not leaked if logging
    // throws; release then passes ownership to the caller.
    std::unique_ptr<SomeFunction> model(classes.train(X, Y, info));
    logCreationResult(log.get(), level, name, model != nullptr);
    return model.release();
  }
  const auto& classInputs = classTrainingVariablesOption();
  // Without the class-wise setting a sample this small goes on to the worker, which refuses it.
  if (X.rows < 4 && !classInputs.parse(classInputs.effectiveText(options)).empty()) {
    // A class of a class-wise training too small for splines: a plain least-squares line.
    ResponseSurfaceTrainDriver line(log.get(), progress.get());
    line.options = options;
    // Both settings are replaced in the line driver's copy, so the caller's own surface choices
    // have no effect here and this driver's options stay unchanged. The points (0, 0), (1, 2), (2,
    // 1) give y = 0.5 + 0.5 x.
    line.options[rsm_options::FeatureSelection.name()] = opt::OptionValue(0);
    line.options[rsm_options::SurfaceType.name()] = opt::OptionValue(1);
    return line.train(X, Y, info);
  }
  // Only memory exhaustion is translated; refusals from prepareData reach the caller as they are.
  try {
    TSplineTrainDriverImpl worker(log.get(), progress.get());
    worker.setOptions(options);
    return worker.train(X, Y, info);
  } catch (const std::bad_alloc&) {
    QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
                 "Out of memory error: please consider reducing training dataset size."));
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
