#pragma once
// The train driver of tensor approximation. It checks the tensor structure given by
// "/TA/TensorFactors" (or finds one), settles the technique of every factor and either
// has the tensor approximator factory train the model (two or more continuous factors) or
// hands the sample to another driver: the driver of the technique of the only continuous
// factor when all others are categorical, the class-wise driver (one tensor model per
// class) otherwise. The result map receives "/TA/TensorFactors" with the techniques used.

#include "linalg/Matrix.h"
#include "tarn/train/framework/TensorTechnique.h"
#include "tarn/train/framework/TrainDriverDetails.h"
#include "tarn/train/framework/TrainingOptions.h"

#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class TATrainDriver : public BasicTrainDriver, public LoggedTraining {
 public:
  using TensorFactors = training_options::TensorFactorsOption::Decomposition;

  // The callback and generator a parent driver hands over (both empty in a driver built
  // directly); the concrete details also create further tensor drivers.
  class TATrainDriverDetails {
   public:
    virtual ~TATrainDriverDetails() = default;
  };

  TATrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~TATrainDriver() override;

  // A new model owned by the caller, or null after a stop. InapplicableTechniqueException
  // with the reasons of validateOptionsCompatibility when the sample or the settings do not
  // allow tensor approximation.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, toolbox::options::OptionsMap& results) override;

  // Whether the sample and the settings allow tensor approximation; factors receives the
  // factors to use, each with a concrete technique, and message the reasons of a refusal
  // (one line each).
  static bool validateOptionsCompatibility(const linalg::Matrix& X, const toolbox::options::OptionsMap& settings,
                                           std::string& message, TensorFactors& factors);
  // The factors of X, each "Auto" (none and true in a dry run); false when X has no tensor
  // structure.
  static bool detectTensorFactors(const linalg::Matrix& X, TensorFactors& factors,
                                  const toolbox::options::OptionsMap& settings);
  // The steps the tensor drivers' checks share. Whether the given factors form the
  // structure of X; otherwise the reason is appended and factors cleared.
  static bool checkProposedStructure(const linalg::Matrix& X, TensorFactors& factors, std::string& message);
  // Runs a check, turning the exceptions it raises into its reason (exhausted memory
  // raises OutOfMemoryException); factors are cleared when it fails that way.
  static bool guardedValidation(const std::function<bool()>& check, std::string& message, TensorFactors& factors);
  // OutOfMemoryException "Out of memory." with the message of the drivers.
  [[noreturn]] static void outOfMemory();

  std::unique_ptr<TATrainDriverDetails> details;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
