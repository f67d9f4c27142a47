/*
 * Turns a training sample into a piecewise-linear model in one pass through train(). Options and
 * data are checked first and a progress callback is obtained, then the sample goes either to a
 * class-by-class driver or to a direct build chosen by how many inputs vary. The class-by-class
 * driver comes back to this code through RealDetails::create, which gives each new driver the same
 * callback, so that one stop request reaches them all. Both routes end in the same closing steps,
 * which report a stop and uneven weights and release the model, possibly null, to the caller.
 */
#include "tarn/pla/training/PLATrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/TrainingHelpers.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/pla/PLA1DFunction.h"
#include "tarn/pla/PLAFunction.h"
#include "tarn/model/SampleValidation.h"
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionVector.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>

namespace qv {
namespace k4core {
namespace model {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;
using linalg::Vector;

namespace pla_options {

const opt::OptionEnum<PLATrainDriver::PLAMode>& mode() {
  // The function-local static is built on first use, so the option is ready whichever translation
  // unit asks for it first, and the returned reference stays valid afterwards.
  static const opt::OptionEnum<PLATrainDriver::PLAMode> option = [] {
    opt::OptionEnum<PLATrainDriver::PLAMode> o("/PLA/Mode", PLATrainDriver::Auto);
    o.add(PLATrainDriver::Auto, "auto");
    o.add(PLATrainDriver::Classic, "classic");
    o.add(PLATrainDriver::Extrapolate, "extrapolate");
    o.add(PLATrainDriver::ConvexHull, "convex_hull");
    return o;
  }();
  return option;
}

const opt::OptionAutoBool& furthestSite() {
  static const opt::OptionAutoBool option("/PLA/FurthestSite", opt::OptionAutoBool::Auto, "Auto");
  return option;
}

const opt::Option<std::string>& qhullOptions() {
  static const opt::Option<std::string> option("/PLA/QhullOptions", std::string());
  return option;
}

namespace {
// Registered while the library loads, so that option validation knows them.
const auto& gMode = mode();
const auto& gFurthestSite = furthestSite();
const auto& gQhullOptions = qhullOptions();
}  // namespace

}  // namespace pla_options

namespace {

// The callback handed over by a parent training, and the creator of the class drivers.
struct RealDetails : PLATrainDriver::PLATrainDriverDetails, HDA2::TrainDriverCreator {
  BasicTrainDriver* create(const std::shared_ptr<ProgressCallback>& shared,
                           const std::shared_ptr<random_generator>&) const override {
    // The new driver logs and reports through the roots of the shared callback. The downcast below
    // holds because the constructor always installs a RealDetails. The unique_ptr owns the driver
    // until release() passes it to the caller.
    std::unique_ptr<PLATrainDriver> driver(new PLATrainDriver(shared->rootLog(), shared->rootProgress()));
    static_cast<RealDetails&>(*driver->details).progress = shared;
    return driver.release();
  }
  // Null in a driver built directly; create() fills it, and train() passes it on to
  // trainingCallback.
  std::shared_ptr<ProgressCallback> progress;
};

void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  // A driver may run without a log, in which case the text is dropped.
  if (log) log->log(level, text.c_str());
}

[[noreturn]] void outOfMemory() {
  QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
               "Out of memory error: please consider reducing training dataset size."));
}

// The triangulation kind and extrapolation of a mode and furthest-site setting.
void resolveMode(const opt::OptionsMap& options, bool& furthest, bool& extrapolation) {
  using Mode = PLATrainDriver::PLAMode;
  using F = opt::OptionAutoBool;
  const auto& modeOption = pla_options::mode();
  const auto& siteOption = pla_options::furthestSite();
  const Mode mode = modeOption.readAndValidate(options);
  const F::AutoBoolValue site = siteOption.readAndValidate(siteOption.readValue(options));
  // The two results are never both true. Auto turns extrapolation on exactly when furthest-site is
  // not On; Classic leaves both off; Extrapolate and ConvexHull set one each. Only an explicit
  // contrary site setting is refused: ConvexHull with Auto is accepted, ConvexHull with Off is
  // not.
  furthest = false;
  extrapolation = false;
  bool refused = false;
  switch (mode) {
    case Mode::Auto:
      furthest = site == F::On;
      extrapolation = !furthest;
      break;
    case Mode::Classic:
      refused = site == F::On;
      break;
    case Mode::Extrapolate:
      refused = site == F::On;
      extrapolation = true;
      break;
    case Mode::ConvexHull:
      refused = site == F::Off;
      furthest = true;
      break;
  }
  // The exception names both options with their current values, so the user can see which pair
  // clashes.
  if (refused)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Incompatible options: %1%=%2% while %3%=%4%") % siteOption.name() %
                  opt::valueToString(F::convertToValue(site, siteOption.autoText())) % modeOption.name() %
                  modeOption.getEnumeratorName(mode))
                     .str()));
}

}  // namespace

PLATrainDriver::PLATrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress), details(new RealDetails()) {}

PLATrainDriver::~PLATrainDriver() = default;

SomeFunction* PLATrainDriver::train(const Matrix& X, const Matrix& Y, const SupplementaryData& supplementary,
                                    opt::OptionsMap& results) {
  // The checks run before any logging or model building, so bad options or data end in an
  // exception and not in a half-reported training.
  beforeTrain(X, Y, results);
  opt::Registry::instance()->validate(options);
  std::string reasons;
  if (!validateSupplementaryData(X, Y, supplementary, reasons, false))
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage(reasons));
  // Relies on details still being the RealDetails made by the constructor; another type stored in
  // this public member would break the cast.
  RealDetails& own = static_cast<RealDetails&>(*details);
  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  vex::qx::ILog* log = callback->rootLog();
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  // Requests for accuracy evaluation or an exact fit are answered with a warning only, and
  // training goes on.
  if (to::ErrorPredictors.readAndValidate(options))
    logLine(log, vex::qx::ILog::Warn, "No accuracy evaluation available for piecewise-linear approximation");
  if (to::ExactFitMode.readAndValidate(options))
    logLine(log, vex::qx::ILog::Warn,
            "Due to numerical reasons the piecewise-linear approximation cannot guarantee exact fit requested.");
  const bool categorical = DiscreteClassesTrainDriver::readDiscreteVariables(options).size > 0;
  const std::string name =
      categorical ? "Piecewise-linear approximator with categorical inputs" : "Piecewise-linear approximator";
  logCreationStart(log, static_cast<unsigned>(level), name);

  const Vector& weights = supplementary.weights;
  std::unique_ptr<SomeFunction> model;
  if (categorical) {
    // One model per class, each by a driver of this class sharing the callback.
    DiscreteClassesTrainDriver classes(callback, nullptr, &own);
    // The class driver works on its own options, so this driver's are passed on first. The seed is
    // afterwards read back from the class driver and put into the results only if it has an entry
    // there.
    classes.setOptions(options);
    model.reset(classes.train(X, Y, supplementary, results));
    if (to::SeedValue.findValue(classes.options) != classes.options.end())
      results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(classes.options));
  } else
    try {
      // The inputs that vary, in their order.
      Vector lo, hi;
      calculateWeightedMinmax(weights, X, lo, hi, linalg::CblasRowwise, std::numeric_limits<double>::quiet_NaN());
      std::vector<int64_t> effective;
      for (int64_t j = 0; j < X.cols; ++j) {
        // An input varies when its range exceeds about 4.4e-16 of its larger magnitude. Near 1e6
        // the threshold is about 4.4e-10, so a spread of one rounding step (1.2e-10) counts as
        // constant and 1e-9 does not. The strict comparison also drops an all-zero column, and a
        // NaN bound, for which it is false.
        const double range = hi[j] - lo[j];
        if (range > 4.440892098500626e-16 * std::max(std::fabs(lo[j]), std::fabs(hi[j]))) effective.push_back(j);
      }
      if (effective.empty()) {
        logLine(log, level, "All input variables are constant: creating constant approximation...");
        // With nothing left to interpolate the answer is the weighted mean of each output. The
        // model still takes X.cols inputs, as in the other branches, so callers pass full points
        // whichever kind they got.
        Vector means(Y.cols);
        calculateWeightedMean(weights, Y, means, std::numeric_limits<double>::quiet_NaN());
        const Vector deviations = constantModelDeviations(weights, Y);
        Sample kept{X, Y, supplementary};
        model.reset(HDA2::ConstantFunction::create(X.cols, means, HDA2::ConstantFunction::NotSmoothable, deviations,
                                                   kept.clone()));
      } else if (effective.size() == 1) {
        if (X.cols > 1) logLine(log, level, "All input variables except one are constant.");
        logLine(log, level, "Creating 1D piecewise-linear approximation...");
        // The column is cloned into a vector of its own, and its index is passed along so that the
        // model knows which of the X.cols inputs to read.
        model.reset(PLA1DFunction::create(X.cols, effective[0], X.col(effective[0]).clone(), weights, Y));
      } else {
        Matrix points;
        if (static_cast<int64_t>(effective.size()) == X.cols) {
          points = X.clone();
        } else {
          logLine(log, level, "Reading effective input...");
          // Packs the varying columns side by side. With four inputs and effective = {1, 3},
          // column 0 of points is input 1 and column 1 is input 3.
          points = Matrix(X.rows, static_cast<int64_t>(effective.size()));
          for (int64_t i = 0; i < X.rows; ++i)
            for (std::size_t j = 0; j < effective.size(); ++j) points(i, static_cast<int64_t>(j)) = X(i, effective[j]);
        }
        qhull::DelaunaySettings settings;
        settings.qhullOptions = pla_options::qhullOptions().readAndValidate(options);
        const int seed = to::SeedValue.readAndValidate(options);
        // A seed of 0 asks for a random one, drawn from 0 to 32766; any other value is used as
        // given.
        settings.seed = seed != 0 ? seed : static_cast<int32_t>(std::random_device()() % 32767u);
        settings.progress = callback;
        // Must run before the log line below, which reads furthestSite. The clash between the two
        // options is checked only on this path, with two or more varying inputs.
        resolveMode(options, settings.furthestSite, settings.extrapolation);
        logLine(log, level,
                (qv::toolbox::text::classicFormat(
                     "Creating piecewise-linear approximation based on the %1%Delaunay tesselation.") %
                 (settings.furthestSite ? "furthest site " : ""))
                    .str());
        if (!settings.qhullOptions.empty())
          logLine(
              log, level,
              (qv::toolbox::text::classicFormat("Using additional Qhull options: %1%") % settings.qhullOptions).str());
        auto built = qhull::Delaunay::create(points, Y, weights, settings);
        // The model is built only if a triangulation came back and no stop was requested
        // meanwhile; otherwise it stays null.
        if (built.first && callback->watch(true)) {
          // Maps each triangulation coordinate back to its input number, in the column order used
          // to fill points. A different order would feed the inputs to the wrong coordinates.
          linalg::IndexVector inputs(static_cast<int64_t>(effective.size()));
          for (std::size_t j = 0; j < effective.size(); ++j) inputs[static_cast<int64_t>(j)] = effective[j];
          model.reset(PLAFunction::create(
              X.cols, inputs, built.second, std::shared_ptr<const qhull::Delaunay>(std::move(built.first)),
              settings.extrapolation ? qhull::Delaunay::Extrapolate : qhull::Delaunay::InsideOnly));
        }
      }
    } catch (const std::bad_alloc&) {
      // Replaces the bare allocation failure with an exception that advises a smaller sample.
      outOfMemory();
    } catch (const ex::InterruptedException&) {
      // An interruption is not an error for the caller: the model becomes null and control falls
      // through to the stop report below.
      model.reset();
    }
  if (!callback->watch(true)) {
    results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(callback->interrupted());
    logLine(log, vex::qx::ILog::Warn, callback->stopMessage());
  }
  // Each weight is compared with the first, so {2, 2, 2} counts as uniform and {1, 1, 2} does not.
  // With no weights or a single one the loop does not run and nothing is reported.
  bool uniform = true;
  for (int64_t i = 1; i < weights.size && uniform; ++i) uniform = weights[i] == weights[0];
  if (!uniform) results[to::SupplementaryDataUsed.name()] = opt::OptionValue(std::string("PointsWeight"));
  logCreationResult(log, static_cast<unsigned>(level), name, model != nullptr);
  return model.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
