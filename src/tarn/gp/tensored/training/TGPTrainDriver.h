#pragma once
// The train driver of tensored Gaussian processes. It checks the tensor structure given by
// "/TA/TensorFactors" (or finds one), makes every continuous factor a Gaussian-process
// factor, recognises the factors of categorical inputs, and then trains the tensored model
// itself or hands the sample on: to the plain GP driver when all factors but one are
// categorical, to the class-wise driver when all are, to the per-output driver in
// componentwise mode.

#include "linalg/Matrix.h"
#include "tarn/train/framework/TrainDriverDetails.h"
#include "tarn/train/framework/TrainingOptions.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class TGPTrainDriver : public BasicTrainDriver, public LoggedTraining {
 public:
  using TensorFactors = training_options::TensorFactorsOption::Decomposition;
  class TGPTrainDriverDetails {
   public:
    virtual ~TGPTrainDriverDetails() = default;
  };

  TGPTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~TGPTrainDriver() override;

  // A new model owned by the caller, or null after a stop. InapplicableTechniqueException
  // with the reasons of validateOptionsCompatibility when the sample or the settings do not
  // allow a tensored GP.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, toolbox::options::OptionsMap& results) override;
  // Whether the sample and the settings allow a tensored GP; factors receives the factors
  // (continuous ones "GP", categorical ones "DV") and reason the reasons of a refusal.
  static bool validateOptionsCompatibility(const linalg::Matrix& X, const toolbox::options::OptionsMap& settings,
                                           std::string& reason, TensorFactors& factors);

  std::unique_ptr<TGPTrainDriverDetails> details;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
