#pragma once
// The train driver of the sparse Gaussian-process technique. A sample of no more points
// than "/SGP/NumberOfBasePoints" goes to the plain GP driver; otherwise the driver checks
// the sample and its supplementary data, turns off what the sparse model cannot honour
// (exact fit, a trend) in its own options, and trains one sparse model, or one per output
// with each output's driver falling back on its own. It reports into the caller's results
// map: "/Out/SupplementaryDataUsed", "/HDA/OUT/TrainExplicitlyAbortedByUser",
// "/HDA/OUT/OptimalError", "/HDA/ErrorPredictors", "/HDA/SeedValue" and the seed of the
// base-point selection ("/SGP/SeedValue").
//
// Categorical inputs are trained class by class through the discrete-classes driver.

#include "tarn/train/framework/TrainDriverDetails.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {

class SparseGPTrainDriver : public ExtendedSampleTrainDriver, public LoggedTraining {
 public:
  // The callback and generator a parent driver hands over; the concrete details also
  // create further sparse drivers.
  class SparseGPTrainDriverDetails {
   public:
    virtual ~SparseGPTrainDriverDetails() = default;
  };

  SparseGPTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~SparseGPTrainDriver() override;

  using ExtendedSampleTrainDriver::train;
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;

  std::unique_ptr<SparseGPTrainDriverDetails> details;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
