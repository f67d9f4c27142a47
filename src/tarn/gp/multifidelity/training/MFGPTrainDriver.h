#pragma once
// The multi-fidelity GP train driver: from samples of rising fidelity it trains one
// multi-fidelity model (MFGPFactory) of all outputs, or one per output in componentwise
// mode, joined with their accuracy estimates. One model is trained by the driver's details
// object, whose random generator persists between its trainings, so that every output and
// every later call draws from one stream.

#include "tarn/gp/multifidelity/training/MultiFidelityTrainDriver.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class MFGPTrainDriver : public MultiFidelityTrainDriver {
 public:
  // How one model is trained; the driver makes the factory's, a test may put its own in
  // place.
  class MFGPTrainDriverDetails {
   public:
    virtual ~MFGPTrainDriverDetails() = default;
    // The model of the samples trained with the settings (its trainer's entries into
    // results), owned by the caller, or null when the trainer delivered none.
    virtual SomeFunction* createSingleFunction(const std::vector<Sample>& samples,
                                               const toolbox::options::OptionsMap& settings,
                                               const std::shared_ptr<ProgressCallback>& callback,
                                               toolbox::options::OptionsMap& results) = 0;
  };

  MFGPTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~MFGPTrainDriver() override;

  // Fewer than two samples are refused before any is read.
  SomeFunction* train(const std::vector<Sample>& samples, toolbox::options::OptionsMap& options) override;
  // The two samples as a list, sharing the matrices.
  SomeFunction* train(const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs,
                      const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                      toolbox::options::OptionsMap& options) override;

  // "/MFGP/Model<index>/", or the pattern "/MFGP/Model\d+/" for index -1.
  static std::string modelOptionsPrefix(int64_t index);

  std::unique_ptr<MFGPTrainDriverDetails> details;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
