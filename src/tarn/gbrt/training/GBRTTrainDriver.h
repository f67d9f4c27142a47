#pragma once
// The train driver of gradient-boosted trees: one output through the boosting factory,
// several through the componentwise driver (each output with its share of the memory
// budget); inputs equal to the missing-value marker reach the booster as missing; the
// record of the training gets the seed, the memory overflow and the modes used.

#include "tarn/train/framework/TrainDriverDetails.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class GBRTTrainDriver : public ExtendedSampleTrainDriver, public LoggedTraining, public IncrementalTrainingDriver {
 public:
  // The callback, generator and memory-overflow flag a parent driver hands over.
  class GBRTTrainDriverDetails {
   public:
    virtual ~GBRTTrainDriverDetails() = default;
  };

  GBRTTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~GBRTTrainDriver() override;

  using ExtendedSampleTrainDriver::train;
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;
  SomeFunction* train(const SomeFunction* initialModel, const Sample& sample,
                      toolbox::options::OptionsMap& results) override;
  bool checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reason) override;

  std::unique_ptr<GBRTTrainDriverDetails> details;
};

// A value that no finite element of the matrix equals: 0 for an empty matrix or one whose
// finite values are all at least 1 in magnitude (with no zero), else a power of two beyond
// four times the largest magnitude, else (values near the top of the range) a free
// mantissa at a free exponent; the default when no element is finite.
double selectNanMarker(const linalg::Matrix& values, double defaultMarker);

}  // namespace model
}  // namespace k4core
}  // namespace qv
