/*
 * Validates the stored settings, then trains one model on samples ordered by rising fidelity and
 * hands it to the caller. Both train overloads end in the list version, which either passes whole
 * samples to the details object or cuts them into single-output samples, trains each through
 * trainOutputs and joins the models. Settings are read from the member map this->options, while
 * results go into the map the caller passes.
 */
#include "tarn/gp/multifidelity/training/MFGPTrainDriver.h"

#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/gp/multifidelity/training/MFGPFactory.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {

namespace opt = qv::toolbox::options;
using linalg::Matrix;

namespace {

// The factory's model, drawing from one random generator for the life of the driver.
class MFGPTrainDriverRealDetails : public MFGPTrainDriver::MFGPTrainDriverDetails {
 public:
  SomeFunction* createSingleFunction(const std::vector<Sample>& samples, const opt::OptionsMap& settings,
                                     const std::shared_ptr<ProgressCallback>& callback,
                                     opt::OptionsMap& results) override {
    const opt::OptionsMap copy = MultiFidelityTrainDriver::trainerOptions(settings);
    // The shared pointer takes over what the factory returns, and the function made from it is
    // built on the same calculator. A null calculator is passed on as a null model.
    std::shared_ptr<GP::MFGPCalculator> calculator(
        GP::MFGPFactory::create(samples, copy, callback, randomGenerator_, results));
    return calculator ? GP::MFGPFunction::create(calculator) : nullptr;
  }

 private:
  std::shared_ptr<random_generator> randomGenerator_;
};

}  // namespace

MFGPTrainDriver::MFGPTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : MultiFidelityTrainDriver(log, progress), details(new MFGPTrainDriverRealDetails()) {}

MFGPTrainDriver::~MFGPTrainDriver() = default;

std::string MFGPTrainDriver::modelOptionsPrefix(int64_t index) { return GP::MFGPFactory::modelOptionsPrefix(index); }

SomeFunction* MFGPTrainDriver::train(const Matrix& lowInputs, const Matrix& lowOutputs, const Matrix& highInputs,
                                     const Matrix& highOutputs, opt::OptionsMap& options) {
  return train(
      {Sample{lowInputs, lowOutputs, SupplementaryData()}, Sample{highInputs, highOutputs, SupplementaryData()}},
      options);
}

// The parameter options hides the member of that name: this->options holds the settings to read,
// options only receives results.
SomeFunction* MFGPTrainDriver::train(const std::vector<Sample>& samples, opt::OptionsMap& options) {
  onTrainStart();
  opt::Registry::instance()->validate(this->options);
  requireSeveralSamples(samples.size());
  const std::shared_ptr<ProgressCallback> callback = createTrainingCallback();
  vex::qx::ILog* log = callback->rootLog();
  // back() needs a non-empty list, which the count check above ensures.
  const Sample& high = samples.back();
  const int64_t outputs = high.outputs.cols;
  const bool componentwise = componentwiseMode(outputs);
  const vex::qx::ILog::ELogLevel level = trainingLogLevel();
  const std::string name = componentwise ? "componentwise MFGP approximator" : "MFGP approximator";
  logLine(log, level, (qv::toolbox::text::classicFormat("Creating %1%...") % name).str());
  std::unique_ptr<SomeFunction> model;
  if (!componentwise) {
    // The trainer writes straight into the caller's map here, so its entries are there even when
    // it returns null.
    model.reset(guardMemory([&] { return details->createSingleFunction(samples, this->options, callback, options); }));
  } else {
    logLine(log, vex::qx::ILog::Info, "Creating componentwise MFGP approximator...");
    opt::OptionsMap merged;
    const auto models = trainOutputs(
        *callback, level, outputs, "Training MFGP approximator for the output #%d...",
        [&](int64_t k, opt::OptionsMap& results) {
          std::vector<Sample> one;
          for (const Sample& s : samples) {
            Sample part;
            part.inputs = s.inputs;
            // The bounds are inclusive: for 21 rows and k = 1 this is rows 0 to 20 of column 1,
            // viewed in place. Without the row check an empty matrix would ask for last row -1.
            if (s.outputs.rows > 0) part.outputs = s.outputs.subarray(0, s.outputs.rows - 1, k, k);
            const Matrix& noise = s.supplementary.outputNoiseVariance;
            if (noise.rows > 0 && noise.cols > 0)
              part.supplementary.outputNoiseVariance = noise.subarray(0, noise.rows - 1, k, k);
            // Weights belong to points, not outputs, so every output gets the same vector.
            part.supplementary.weights = s.supplementary.weights;
            one.push_back(part);
          }
          return guardMemory([&] { return details->createSingleFunction(one, this->options, callback, results); });
        },
        merged);
    // The loop ended early, for example with one model for two outputs. Returning here leaves the
    // caller's map untouched, as merged has not been copied yet.
    if (static_cast<int64_t>(models.size()) < outputs) return nullptr;
    model.reset(HDA2::ConcatenatedErrorPredictor::createWrapped(models, false));
    for (const auto& entry : merged) options[entry.first] = entry.second;
  }
  reportModel(model.get(), true, high.inputs, high.outputs, log, level, name, options);
  return model.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
