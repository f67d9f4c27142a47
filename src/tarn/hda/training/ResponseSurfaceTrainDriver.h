#pragma once
// The train driver of response surfaces: normalizes the sample ("/RSM/Normalization",
// categorical inputs kept unscaled), trains one surface for all outputs or one per output
// ("/HDA/Componentwise"), has the response-surface trainer build it, wraps it so that it
// answers in the sample's units, reports what was built, and answers a sample without
// effective inputs or outputs with the constant model of the weighted means. Results:
// "/RSM/SurfaceType", "/HDA/Componentwise", "/HDA/ErrorPredictors", "/HDA/OUT/OptimalError",
// "/HDA/OUT/TrainExplicitlyAbortedByUser" and the trainer's entries.

#include "tarn/train/framework/TrainDriverDetails.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class NormalizationWrapper;

class ResponseSurfaceTrainDriver : public ExtendedSampleTrainDriver, public LoggedTraining {
 public:
  // The callback and generator a parent driver hands over (both empty in a driver built
  // directly).
  class Details {
   public:
    virtual ~Details() = default;
  };

  ResponseSurfaceTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~ResponseSurfaceTrainDriver() override;

  using ExtendedSampleTrainDriver::train;
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;

  // False with the message when the settings cannot train the sample ("StepwiseFit" with
  // several effective outputs and no componentwise mode).
  static bool validateOptionsCompatibility(const linalg::Matrix& X, const linalg::Matrix& Y,
                                           const SupplementaryData& supplementary,
                                           const toolbox::options::OptionsMap& settings, std::string& message);

  std::unique_ptr<Details> details;

 private:
  SomeFunction* trainSurface(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                             toolbox::options::OptionsMap& results);
};

// The normalization of the sample by "/RSM/Normalization" (none for a single point), the
// categorical inputs kept unscaled. Owned by the caller.
NormalizationWrapper* createResponseSurfaceNormalization(const linalg::Matrix& X, const linalg::Matrix& Y,
                                                         const linalg::Vector& weights,
                                                         const toolbox::options::OptionsMap& settings);

}  // namespace model
}  // namespace k4core
}  // namespace qv
