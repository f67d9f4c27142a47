#pragma once
// The train driver of the HDA technique: one HDA model of all outputs, or one per output
// when "/HDA/Componentwise" is set and there are several outputs; records the effective
// seed, "/HDA/Componentwise" and "/HDA/ErrorPredictors" (false). Categorical inputs need
// the class-wise training, which this library does not offer yet.

#include "tarn/train/framework/TrainDriver.h"

namespace qv {
namespace k4core {
namespace model {

class HDATrainDriver : public ExtendedSampleTrainDriver, public LoggedTraining {
 public:
  HDATrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~HDATrainDriver() override;

  using ExtendedSampleTrainDriver::train;
  // The model, owned by the caller, or null after a stop. Categorical inputs
  // ("/TA/DiscreteVariables") are trained class by class; running out of memory
  // raises OutOfMemoryException "Out of memory error: please consider reducing training
  // dataset size.".
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
