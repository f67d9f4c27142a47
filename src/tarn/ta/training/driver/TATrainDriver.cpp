/*
 * Trains a tensor approximation, or hands the sample to another driver when at most one factor is
 * continuous. Training starts with a validation that checks the given factors against the sample,
 * or detects them, and outside a dry run settles the technique of each one; the refusals gather in
 * one message, and training goes on only if it stays empty. The number of DV factors then picks
 * the route: the tensor factory, the driver of the single remaining technique, or the class-wise
 * driver. The settled factors travel as option text to the other drivers and into the results.
 */
#include "tarn/ta/training/driver/TATrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"
#include "tarn/gp/training/driver/SparseGPTrainDriver.h"
#include "tarn/hda/training/HDATrainDriver.h"
#include "tarn/hda/training/ResponseSurfaceTrainDriver.h"
#include "tarn/pla/training/PLATrainDriver.h"
#include "tarn/spline/training/TSplineTrainDriver.h"
#include "tarn/ta/training/TensorApproximatorFactory.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/TensorStructure.h"
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"
#include "tarn/train/framework/RSMOptions.h"
#include "tarn/train/framework/TrainedModelReport.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <new>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;
using linalg::IndexVector;
using linalg::Matrix;
using T = TensorApproximationTechnique;

namespace {

using RealDetails = TrainDriverRealDetails<TATrainDriver, TATrainDriver::TATrainDriverDetails>;

// A null log is accepted, so the callers need no check of their own.
void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

IndexVector indicesOf(const std::vector<std::uint64_t>& v) {
  IndexVector out(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<int64_t>(i)] = static_cast<int64_t>(v[i]);
  return out;
}

std::string bracketed(const std::vector<std::uint64_t>& v) { return vectorToString(indicesOf(v)); }

// Reasons are appended and the final verdict is whether message is empty, so the caller has to
// pass an empty one: text left from an earlier call would count as a refusal.
bool validate(const Matrix& X, const opt::OptionsMap& settings, std::string& message,
              TATrainDriver::TensorFactors& factors) {
  const std::vector<unsigned int> discrete = to::readDiscreteVariables(settings);
  factors = to::tensorFactors().get(settings);
  // Only the last index is compared, which relies on an ascending list, as the binary search
  // further down does. With [5] and two columns, 5 >= 2 is refused.
  if (!discrete.empty() && static_cast<int64_t>(discrete.back()) >= X.cols)
    message += (qv::toolbox::text::classicFormat("Option %1%=%2% contains invalid input index %3% >= %4%") %
                to::discreteVariables().name() % opt::valueToString(to::discreteVariables().readValue(settings)) %
                discrete.back() % X.cols)
                   .str();
  // A dry run stops before the sample's structure is looked at. The factors stay as configured,
  // possibly none or with Auto techniques, and only the index check above can refuse.
  if (ta_options::DryRun.readAndValidate(settings)) return message.empty();
  if (!factors.empty()) {
    if (!TATrainDriver::checkProposedStructure(X, factors, message)) return false;
  } else if (!TATrainDriver::detectTensorFactors(X, factors, settings)) {
    message += "The dataset given doesn't have tensor structure";
    factors.clear();
    return false;
  }
  const bool linear = ta_options::LinearityRequired.readAndValidate(settings);
  const bool exact = to::ExactFitMode.readAndValidate(settings);
  const int64_t N = X.rows;
  std::vector<int64_t> counts;
  int64_t grid = 1;
  for (const auto& f : factors) {
    counts.push_back(TA::countUniqueElements(indicesOf(f.indices), X));
    // The product stops growing once it reaches N, which is all the comparison below needs and
    // keeps it from overflowing with many factors. The counts are still collected for every
    // factor.
    if (grid < N) grid *= counts.back();
  }
  // Fewer combinations than rows means that some point repeats. A 6 x 5 grid given twice has 60
  // rows but only 30 combinations.
  const bool ambiguous = grid < N;
  if (ambiguous && exact)
    message += "The training dataset contains ambiguous points. Cannot build model in exact fit mode.\n";
  bool mixed = false;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    auto& f = factors[i];
    const int64_t u = counts[i], d = static_cast<int64_t>(f.indices.size());
    const std::string inputs = bracketed(f.indices);
    // Settles a requested technique from the factor's distinct count, its dimension and the
    // ambiguity of the sample. Passing Auto asks for a substitute after a refusal.
    auto resolve = [&](T requested) { return TA::selectFactorTechnique(requested, u, d, settings, ambiguous); };
    T t = resolve(f.technique);
    const int code = static_cast<int>(t);
    if (code < 1 || code > 8) {
      message += (qv::toolbox::text::classicFormat("Unknown technique '%s' selected for subspace %s\n") %
                  techniqueName(t) % inputs)
                     .str();
      // The substitute only lets the later checks go on and report further reasons. The message
      // already added still makes the validation fail.
      t = resolve(T::Auto);
    } else if (t == T::BSPL && d != 1) {
      message += (qv::toolbox::text::classicFormat("Technique '%s' requested for %d-dimensional factor %s\n") %
                  techniqueName(t) % d % inputs)
                     .str();
      t = resolve(T::Auto);
    }
    // A factor made up wholly of discrete inputs becomes DV whatever technique was requested. With
    // discrete input 1, the factor [1] turns into DV, while [0,1] has one match out of two and is
    // refused as mixed.
    if (t != T::DV && !discrete.empty()) {
      std::size_t found = 0;
      for (const std::uint64_t k : f.indices)
        found += std::binary_search(discrete.begin(), discrete.end(), static_cast<unsigned int>(k));
      if (found == f.indices.size()) {
        t = T::DV;
      } else if (found > 0) {
        message +=
            (qv::toolbox::text::classicFormat("The subspace %s contains both categorical and continuous variables\n") %
             inputs)
                .str();
        // Only noted here, because f refers into factors; clearing them has to wait until the loop
        // is over.
        mixed = true;
      }
    }
    // LR0 passes for exact fit only when the factor has a single distinct element. This check
    // comes after the DV switch, so categorical factors get through.
    if (exact && !(t == T::BSPL || t == T::GP || t == T::DV || t == T::PLA || (t == T::LR0 && u == 1))) {
      message += (qv::toolbox::text::classicFormat("Non-interpolating technique '%s' requested for subspace %s\n") %
                  techniqueName(t) % inputs)
                     .str();
      t = resolve(T::Auto);
    }
    // Tests the technique left by the exact-fit check. GP and BSPL pass that one but fail here, so
    // asking for both requirements yields this message with the hint to drop one of them.
    if (linear && (t == T::BSPL || t == T::GP || t == T::HDA || t == T::SGP)) {
      message +=
          (qv::toolbox::text::classicFormat("Non-linear technique '%1%' requested for subspace %2%%3%\n") %
           techniqueName(t) % inputs % (exact ? " Try to turn off either 'ExactFit' or 'Linearity' requirement." : ""))
              .str();
      t = resolve(T::Auto);
    }
    f.technique = t;
  }
  if (mixed) factors.clear();
  return message.empty();
}

// The driver of the technique of the only continuous factor, with its name in the log.
std::unique_ptr<BasicTrainDriver> singleFactorDriver(T technique, const ProgressCallback& callback,
                                                     opt::OptionsMap& settings, std::string& name) {
  // The chosen driver gets the root log and progress of the callback, so its output goes where the
  // parent's does.
  vex::qx::ILog* log = callback.rootLog();
  vex::qx::IProgress* progress = callback.rootProgress();
  switch (technique) {
    case T::BSPL:
      name = "Splines with Tension";
      return std::unique_ptr<BasicTrainDriver>(new TSplineTrainDriver(log, progress));
    case T::GP:
      name = "Gaussian Processes";
      return std::unique_ptr<BasicTrainDriver>(new GPTrainDriver(log, progress));
    case T::HDA:
      name = "High Dimensional Approximation";
      return std::unique_ptr<BasicTrainDriver>(new HDATrainDriver(log, progress));
    case T::LR0:
    case T::LR:
      name = "Linear Regression";
      // Both linear techniques share one driver and differ only in this value, 0 for LR0 and 1 for
      // LR. The settings are changed in place, so the caller passes a copy of its options.
      settings[rsm_options::SurfaceType.name()] = opt::OptionValue(technique == T::LR0 ? 0 : 1);
      settings[rsm_options::FeatureSelection.name()] = opt::OptionValue(0);
      return std::unique_ptr<BasicTrainDriver>(new ResponseSurfaceTrainDriver(log, progress));
    case T::SGP:
      name = "Sparse Gaussian Processes";
      return std::unique_ptr<BasicTrainDriver>(new SparseGPTrainDriver(log, progress));
    case T::PLA:
      name = "Piecewise-Linear Approximation";
      return std::unique_ptr<BasicTrainDriver>(new PLATrainDriver(log, progress));
    default:
      // Null tells train to fall back to the class-wise driver.
      return nullptr;
  }
}

}  // namespace

// train casts details to RealDetails without a check, so whatever replaces this object must keep
// that type.
TATrainDriver::TATrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress), details(new RealDetails()) {}

TATrainDriver::~TATrainDriver() = default;

bool TATrainDriver::detectTensorFactors(const Matrix& X, TensorFactors& factors, const opt::OptionsMap& settings) {
  factors.clear();
  if (ta_options::DryRun.readAndValidate(settings)) return true;
  std::vector<IndexVector> sets;
  const bool found = TA::detectTensorStructure(X, sets, settings);
  // The sets are copied even when no structure was found; the validation clears them in that case.
  for (const IndexVector& s : sets) {
    std::vector<std::uint64_t> indices;
    for (int64_t k = 0; k < s.size; ++k) indices.push_back(static_cast<std::uint64_t>(s[k]));
    factors.push_back({indices, T::Auto});
  }
  return found;
}

void TATrainDriver::outOfMemory() {
  QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
               "Out of memory error: please consider reducing training dataset size."));
}

bool TATrainDriver::checkProposedStructure(const Matrix& X, TensorFactors& factors, std::string& message) {
  std::vector<IndexVector> sets;
  for (const auto& f : factors) sets.push_back(indicesOf(f.indices));
  bool valid = false;
  // Factors that do not fit the matrix raise this exception. It is turned into a plain refusal
  // here, so the message names the proposed structure instead of the exception's own text.
  try {
    valid = TA::validateTensorStructure(X, sets, true, IndexVector()).first;
  } catch (const linalg::UnconformedDimensions&) {
    valid = false;
  }
  if (valid) return true;
  // The text has to be built before the factors are cleared, as it prints them.
  message += (qv::toolbox::text::classicFormat("The dataset given doesn't have the proposed tensor structure %s") %
              to::tensorFactors().toString(factors))
                 .str();
  factors.clear();
  return false;
}

bool TATrainDriver::guardedValidation(const std::function<bool()>& check, std::string& message,
                                      TensorFactors& factors) {
  try {
    // The check's own refusal passes through unchanged, with its message and factors as it left
    // them. Only exceptions lead to the code below.
    return check();
  } catch (const std::bad_alloc&) {
    // An exception thrown inside a handler is not seen by the handlers next to it, so this one
    // leaves the function.
    TATrainDriver::outOfMemory();
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const ex::Exception& e) {
    // Assigned and not appended: reasons gathered before the exception are replaced by its text.
    message = e.what();
  } catch (const std::exception& e) {
    // The message only, never where it was raised.
    std::string text = e.what();
    if (text.empty()) text = "no reason given";
    message = "Exception caught during validation: " + text;
  }
  factors.clear();
  return false;
}

bool TATrainDriver::validateOptionsCompatibility(const Matrix& X, const opt::OptionsMap& settings, std::string& message,
                                                 TensorFactors& factors) {
  // The check and the guard share message and factors by reference, so the guard can overwrite
  // what an interrupted check left behind.
  return guardedValidation([&] { return validate(X, settings, message, factors); }, message, factors);
}

SomeFunction* TATrainDriver::train(const Matrix& X, const Matrix& Y, opt::OptionsMap& results) {
  beforeTrain(X, Y, results);
  opt::Registry::instance()->validate(options);
  RealDetails& own = static_cast<RealDetails&>(*details);
  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  vex::qx::ILog* log = callback->rootLog();
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);

  std::string message;
  TensorFactors factors;
  if (!validateOptionsCompatibility(X, options, message, factors))
    QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(message));
  std::size_t categorical = 0;
  T last = T::Auto;
  // last is the technique of the last continuous factor. It is used only when there is exactly
  // one, so the order of the factors doesn't matter.
  for (const auto& f : factors) {
    if (f.technique == T::DV)
      ++categorical;
    else
      last = f.technique;
  }
  const std::string factorText = to::tensorFactors().toString(factors);
  std::unique_ptr<SomeFunction> model;
  // True for two or more continuous factors: one DV out of three gives 2 < 3, two give 3 < 3 and
  // take the other route. Adding on the left, instead of subtracting from the unsigned size, also
  // keeps an empty list from wrapping around.
  if (categorical + 1 < factors.size()) {
    logLine(log, level, "Creating tensor approximation");
    if (to::ErrorPredictors.readAndValidate(options))
      logLine(log, vex::qx::ILog::Warn, "No accuracy evaluation available for tensor approximation");
    try {
      Sample sample;
      sample.inputs = X;
      sample.outputs = Y;
      ApproximationProblemDefinition problem(unsplitDataset(sample), options, emptyRandomGenerator(), callback,
                                             makeMatrixCache());
      model.reset(TA::TensorApproximatorFactory::train(problem));
      reportTrainedModel(model.get(), X, Y, problem.results, *callback, options, log,
                         {"Finalizing tensor approximator creation...", "Tensor approximator successfully created",
                          "Failed to create tensor approximator"},
                         results);
    } catch (const std::bad_alloc&) {
      TATrainDriver::outOfMemory();
    }
    results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(options));
  } else {
    // A copy, so the settled factors and the options of a linear driver do not leak into this
    // driver's own options.
    opt::OptionsMap settings = options;
    settings[to::tensorFactors().name()] = opt::OptionValue(factorText);
    std::string name;
    std::unique_ptr<BasicTrainDriver> driver;
    // If all factors are DV the sizes are equal, no driver is made and the class-wise route
    // follows.
    if (factors.size() == categorical + 1) driver = singleFactorDriver(last, *callback, settings, name);
    if (driver) {
      logLine(log, level,
              (qv::toolbox::text::classicFormat(
                   "All tensor factors except one are categorical. Switching to '%1%' approximation...") %
               name)
                  .str());
      model.reset(trainWithSubDriver(std::move(driver), settings, X, Y, results));
    } else {
      DiscreteClassesTrainDriver classes(callback, own.generator, &own);
      logLine(log, level, "Creating tensor approximation with respect to categorical variables");
      classes.setOptions(settings);
      model.reset(classes.train(X, Y, results));
    }
  }
  // Written after training on every route, so an entry a sub-driver left under this name is
  // replaced. The model is released only afterwards; if storing the entry throws, it is still
  // freed.
  results[to::tensorFactors().name()] = opt::OptionValue(factorText);
  return model.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
