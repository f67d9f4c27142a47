#pragma once
// The train driver of the Gaussian-process technique. It fits nothing itself: it checks
// the sample and the supplementary data, chooses between the per-class driver, the
// per-output driver and one GP trained by the factory (over an HDA trend trained first, or
// taken from the regressors of an HDA initial model), continues from an initial model,
// estimates whether point weights matter, and reports its decisions into the caller's
// results map: "/Out/SupplementaryDataUsed", "/HDA/OUT/TrainExplicitlyAbortedByUser",
// "/HDA/OUT/OptimalError", "/HDA/ErrorPredictors" and "/HDA/SeedValue".

#include "tarn/train/framework/TrainDriverDetails.h"
#include "toolbox/options/OptionVector.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class GPTrainDriver : public ExtendedSampleTrainDriver, public LoggedTraining, public IncrementalTrainingDriver {
 public:
  // The callback and generator a parent driver hands over (both empty in a driver built
  // directly); the concrete details also create further GP drivers.
  class GPTrainDriverDetails {
   public:
    virtual ~GPTrainDriverDetails() = default;
  };

  GPTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~GPTrainDriver() override;

  using ExtendedSampleTrainDriver::train;
  // Trains from the sample of X, Y and the supplementary data without an initial model.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;
  SomeFunction* train(const SomeFunction* initialModel, const Sample& sample,
                      toolbox::options::OptionsMap& results) override;
  bool checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reason) override;

  std::unique_ptr<GPTrainDriverDetails> details;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
