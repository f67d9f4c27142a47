#pragma once
// The multi-fidelity GP train driver: from samples of rising fidelity it trains one
// multi-fidelity model (MFGPFactory) of all outputs, or one per output in componentwise
// mode, joined with their accuracy estimates. The driver's random generator persists
// between its trainings, so that every output and every later call draws from one stream.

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

 private:
  // One model of the samples with the given settings, its trainer's entries into results.
  SomeFunction* createSingleFunction(const std::vector<Sample>& samples, const toolbox::options::OptionsMap& settings,
                                     const std::shared_ptr<ProgressCallback>& callback,
                                     toolbox::options::OptionsMap& results);

  std::shared_ptr<random_generator> randomGenerator_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
