#pragma once
// The co-kriging train drivers. CoKrigingTrainDriver trains a two-level co-kriging model
// (the "VFGP approximator": a coarse GP of the low-fidelity sample, a difference GP and,
// for outputs the coarse sample cannot serve, a fine-only GP) through CoGPFactory; any
// number of low-fidelity samples are stacked into one coarse sample. The blackbox-based
// driver trains through BlackboxBasedCoGPFactory and returns blackbox-based co-kriging
// functions, which evaluate the low-fidelity level through a blackbox.
//
// With two or more outputs and "/HDA/Componentwise" every output gets its own model; the
// models are joined output by output. The stored settings reach the trainer with
// "/GP/InduceFinalLOOCVTest" false; "/HDA/ErrorPredictors" asks for accuracy estimates.

#include "tarn/gp/multifidelity/training/MultiFidelityTrainDriver.h"
#include "tarn/train/framework/GPOptions.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {

class CoKrigingTrainDriver : public MultiFidelityTrainDriver {
 public:
  // The value type of "/CoGP/RhoOptimization", which the co-kriging trainer reads.
  using CoarseCoefficientOptimizationType = gp_options::CoarseCoefficientOptimizationType;

  // How one model is trained; the blackbox-based driver puts its own in place.
  class CoKrigingTrainDriverDetails {
   public:
    virtual ~CoKrigingTrainDriverDetails() = default;
    // The model of the pair trained with the settings (its output entries into
    // results), owned by the caller, or null when the trainer delivered none.
    virtual SomeFunction* createSingleFunction(const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs,
                                               const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                                               const toolbox::options::OptionsMap& settings,
                                               const std::shared_ptr<ProgressCallback>& callback,
                                               toolbox::options::OptionsMap& results) = 0;
  };

  CoKrigingTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~CoKrigingTrainDriver() override;

  // Checks the samples (the last one the high-fidelity sample; every other one of its
  // input and output counts) and trains on the low-fidelity samples stacked in order.
  SomeFunction* train(const std::vector<Sample>& samples, toolbox::options::OptionsMap& options) override;
  SomeFunction* train(const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs,
                      const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                      toolbox::options::OptionsMap& options) override;

  // The options of the coarse, the difference and the fine-only model: a name under
  // "/CoGP/Coarse/", "/CoGP/Difference/" or "/CoGP/FineOnly/" (any case) goes without
  // the prefix into that model's map only, and wins over the same name given without
  // prefix; any other name goes into all three. A different "/HDA/ExactFitMode" in the
  // coarse and the difference map: WrongArgumentException.
  static void splitOptions(const toolbox::options::OptionsMap& options, toolbox::options::OptionsMap& coarse,
                           toolbox::options::OptionsMap& difference, toolbox::options::OptionsMap& fineOnly);

  std::unique_ptr<CoKrigingTrainDriverDetails> details;

 protected:
  // The training over the pair with the model names of the driver ("VFGP approximator",
  // "componentwise VFGP approximator" with the given prefix) and the way the per-output
  // models are joined.
  SomeFunction* trainPair(const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs,
                          const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                          toolbox::options::OptionsMap& options, const std::string& namePrefix, bool blackboxBased);
};

class BlackboxBasedCoKrigingTrainDriver : public CoKrigingTrainDriver {
 public:
  BlackboxBasedCoKrigingTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~BlackboxBasedCoKrigingTrainDriver() override;

  using CoKrigingTrainDriver::train;
  SomeFunction* train(const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs,
                      const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                      toolbox::options::OptionsMap& options) override;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
