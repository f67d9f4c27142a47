/*
 * Trains an approximation on data whose inputs form a Cartesian product of factors. Validation
 * first finds or checks the factors and marks each as categorical or Gaussian process, and train()
 * then chooses a route by counting the categorical ones. With one continuous factor left it hands
 * over to the ordinary GP driver, with none to the driver for discrete classes. Otherwise it
 * trains output by output or builds one tensored model through the factory. The options are
 * validated before train() reads them, and the caller receives the model as a raw pointer it has
 * to own.
 */
#include "tarn/gp/tensored/training/TGPTrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/gp/tensored/training/TensoredGPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"
#include "tarn/hda/training/ComponentwiseTrainDriver.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/TensorStructure.h"
#include "tarn/ta/training/driver/TATrainDriver.h"
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"
#include "tarn/train/framework/TrainedModelReport.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <new>
#include <random>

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

using RealDetails = TrainDriverRealDetails<TGPTrainDriver, TGPTrainDriver::TGPTrainDriverDetails>;

// A null log is allowed and drops the message.
void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

// Converts the indices to the signed vector type that vectorToString is given in the error text
// below.
IndexVector indicesOf(const std::vector<std::uint64_t>& v) {
  IndexVector out(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<int64_t>(i)] = static_cast<int64_t>(v[i]);
  return out;
}

// Success means that reason is still empty at the end, so the caller must pass it in empty. Some
// problems only append their text and let the checks go on, so one call can report several.
bool validate(const Matrix& X, const opt::OptionsMap& settings, std::string& reason,
              TGPTrainDriver::TensorFactors& factors) {
  const std::vector<unsigned int> discrete = to::readDiscreteVariables(settings);
  factors = to::tensorFactors().get(settings);
  // Only the last index is compared, which relies on ascending order, as does the binary search
  // below. With 3 columns, index 3 is already out of range.
  if (!discrete.empty() && static_cast<int64_t>(discrete.back()) >= X.cols)
    reason += (qv::toolbox::text::classicFormat("Option %1%=%2% contains invalid input index %3% >= %4%") %
               to::discreteVariables().name() % opt::valueToString(to::discreteVariables().readValue(settings)) %
               discrete.back() % X.cols)
                  .str();
  const bool dryRun = ta_options::DryRun.readAndValidate(settings);
  // Without proposed factors the structure is detected from the data. Proposed ones are checked
  // against the data, except in a dry run.
  if (factors.empty()) {
    if (!TATrainDriver::detectTensorFactors(X, factors, settings)) {
      reason += "The dataset given doesn't have tensor structure";
      factors.clear();
      return false;
    }
  } else if (!dryRun) {
    if (!TATrainDriver::checkProposedStructure(X, factors, reason)) return false;
  }
  bool mixed = false;
  for (auto& f : factors) {
    // Any technique other than DV is replaced by GP, whatever the settings asked for.
    if (f.technique != T::DV) f.technique = T::GP;
    if (discrete.empty()) continue;
    std::size_t found = 0;
    for (const std::uint64_t k : f.indices)
      found += std::binary_search(discrete.begin(), discrete.end(), static_cast<unsigned int>(k));
    // A factor must be wholly categorical or wholly continuous. With discrete input 1, factor {1}
    // becomes DV, while {0, 1} has one match out of two and is refused.
    if (found == f.indices.size()) {
      f.technique = T::DV;
    } else if (found > 0) {
      reason +=
          (qv::toolbox::text::classicFormat("The subspace %s contains both categorical and continuous variables\n") %
           vectorToString(indicesOf(f.indices)))
              .str();
      mixed = true;
    }
  }
  // Cleared only after the loop, so that each mixed factor is named in the reason first.
  if (mixed) factors.clear();
  return reason.empty();
}

}  // namespace

TGPTrainDriver::TGPTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress), details(new RealDetails()) {}

TGPTrainDriver::~TGPTrainDriver() = default;

// Besides the verdict, this fills in the factors with their final techniques, which train() counts
// to choose its route.
bool TGPTrainDriver::validateOptionsCompatibility(const Matrix& X, const opt::OptionsMap& settings, std::string& reason,
                                                  TensorFactors& factors) {
  return TATrainDriver::guardedValidation([&] { return validate(X, settings, reason, factors); }, reason, factors);
}

SomeFunction* TGPTrainDriver::train(const Matrix& X, const Matrix& Y, opt::OptionsMap& results) {
  beforeTrain(X, Y, results);
  opt::Registry::instance()->validate(options);
  // The constructor stores a RealDetails behind the base pointer, and this unchecked cast depends
  // on that.
  RealDetails& own = static_cast<RealDetails&>(*details);
  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  vex::qx::ILog* sink = callback->rootLog();
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);

  std::string reason;
  TensorFactors factors;
  if (!validateOptionsCompatibility(X, options, reason, factors))
    QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(reason));
  std::size_t categorical = 0;
  // Each comparison adds 0 or 1.
  for (const auto& f : factors) categorical += f.technique == T::DV;
  // With a single output there is nothing to split, so the option is ignored.
  const bool componentwise = Y.cols > 1 && to::Componentwise.readAndValidate(options);
  // Used only in messages. Categorical factors take precedence in the name, but the componentwise
  // route can still be taken along with them.
  const std::string name = categorical > 0 ? "tensored GP approximator with categorical inputs"
                           : componentwise ? "componentwise tensored GP approximator"
                                           : "tensored GP approximator";
  logLine(sink, level, "Creating " + name + "...");
  std::unique_ptr<SomeFunction> model;
  // Three factors with two categorical ones give 2 + 1 == 3. A single continuous factor also lands
  // here, as 0 + 1 == 1, since there is no product left to exploit.
  if (categorical + 1 == factors.size()) {
    logLine(sink, level,
            "All tensor factors except one are categorical. Switching to ordinary 'Gausian Process' approximation.");
    opt::OptionsMap settings = options;
    // Written to a copy, so the sub-driver receives the factors as resolved here, techniques
    // included, while this driver's own options keep their value.
    settings[to::tensorFactors().name()] = opt::OptionValue(to::tensorFactors().toString(factors));
    opt::Registry::instance()->validate(options);
    return trainWithSubDriver(
        std::unique_ptr<BasicTrainDriver>(new GPTrainDriver(callback->rootLog(), callback->rootProgress())), settings,
        X, Y, results);
  }
  // No continuous factor is left at all. Beyond this point at least two remain.
  if (categorical == factors.size()) {
    DiscreteClassesTrainDriver classes(callback, own.generator, &own);
    classes.setOptions(options);
    return classes.train(X, Y, SupplementaryData(), results);
  }
  if (componentwise) {
    HDA2::ComponentwiseTrainDriver driver(callback, own.generator, &own);
    driver.setOptions(options);
    model.reset(driver.train(X, Y, SupplementaryData(), results));
    // Passes on the seed found in the sub-driver's options after training, so that results names
    // it.
    if (to::SeedValue.findValue(driver.options) != driver.options.end())
      results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(driver.options));
  } else {
    try {
      GP::checkDataset(X, Y, options);
      const int seed = to::SeedValue.readAndValidate(options);
      // Seed 0 asks for a random one. The shift by one bit keeps a 32-bit draw within the range of
      // a non-negative int.
      auto generator = std::make_shared<random_generator>(
          static_cast<uint32_t>(seed != 0 ? seed : static_cast<int>(std::random_device()() >> 1)));
      // The problem gets a callback of its own on this driver's log and progress, while the
      // closing report still writes to the sink chosen above.
      auto ownCallback = std::make_shared<ProgressCallback>(log.get(), progress.get());
      ownCallback->readOptions(options);
      Sample sample;
      sample.inputs = X;
      sample.outputs = Y;
      ApproximationProblemDefinition problem(unsplitDataset(sample), options, generator, ownCallback,
                                             makeMatrixCache());
      model.reset(GP::TensoredGPFactory::create(problem));
      // Reports success or failure itself, and the return below skips the common ending, so the
      // message is not logged twice.
      reportTrainedModel(model.get(), X, Y, problem.results, *ownCallback, options, sink,
                         {"Calculating tensored GP approximation statistics on the learning dataset...",
                          name + " successfully created", "Failed to create " + name},
                         results);
      return model.release();
    } catch (const std::bad_alloc&) {
      TATrainDriver::outOfMemory();
    }
  }
  // Replaces the requested value by what the model really offers: a request for error prediction
  // is recorded as false if the trained model lacks that interface.
  if (model && to::ErrorPredictors.readAndValidate(options))
    results[to::ErrorPredictors.name()] =
        opt::OptionValue(dynamic_cast<const SomeFunctionWithErrorPrediction*>(model.get()) != nullptr);
  logLine(sink, level, model ? name + " successfully created" : "Failed to create " + name);
  return model.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
