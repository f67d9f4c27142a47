#pragma once
// The train driver of incomplete tensor approximation: samples whose inputs lie on a grid
// of one-dimensional sets with part of the nodes present (or weighted). It estimates how
// close the sample is to such a grid, refuses one too far from it, and has the incomplete
// tensor factory train the model; categorical inputs go to the tension-spline driver
// (one continuous input left) or to the class-wise training.

#include "linalg/Matrix.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/driver/TATrainDriver.h"
#include "tarn/train/framework/TrainDriverDetails.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class IncompleteTATrainDriver : public ExtendedSampleTrainDriver, public LoggedTraining {
 public:
  using CartesianStructureEstimation = ta_options::CartesianStructureEstimation;

  class IncompleteTATrainDriverDetails {
   public:
    virtual ~IncompleteTATrainDriverDetails() = default;
  };

  IncompleteTATrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~IncompleteTATrainDriver() override;

  using ExtendedSampleTrainDriver::train;
  // A new model owned by the caller, or null after a stop. InapplicableTechniqueException
  // "The input dataset given is not incomplete Cartesian product of 1-dimensional subsets"
  // for a sample too far from a grid; WrongOptionException for a wrong "/iTA/Regularization".
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;

  // The structure of X for one-dimensional factors, from the counts of distinct values.
  static CartesianStructureEstimation feasibleCartesianStructure(const linalg::Matrix& X,
                                                                 const toolbox::options::OptionsMap& settings);
  // The structure of X for the given factors (one-dimensional ones when empty).
  static CartesianStructureEstimation checkCartesianStructure(const linalg::Matrix& X,
                                                              const TATrainDriver::TensorFactors& factors,
                                                              const toolbox::options::OptionsMap& settings);
  // The node count of the full grid of the columns' distinct values (1 without columns, 0
  // without rows or when it would reach 2^62).
  static uint64_t fullFactorialSize(const linalg::Matrix& X);

  std::unique_ptr<IncompleteTATrainDriverDetails> details;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
