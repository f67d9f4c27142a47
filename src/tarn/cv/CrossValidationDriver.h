#pragma once
// Cross-validation of a train driver on a sample in one call: the sample is split into
// subsets by an iterative cross-validation, one model per session is trained through the
// train driver on the points not held out and scored on the held-out points, and the
// validation result comes back.
//
// While a run lasts the train driver trains with the session options written into its
// own options map and without its log (the sessions train silently); when the run ends,
// normally or by an exception, its options map and its log are what they were before.

#include "core/ILog.h"
#include "core/PortableComPtr.h"
#include "linalg/Matrix.h"
#include "tarn/model/Sample.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class BasicTrainDriver;
class IterativeCrossValidation;
class LoggedTraining;
class MultiFidelityTrainDriver;
class SomeFunction;
class TunableObject;

// The train driver's state kept for the time of a run: a copy of its options and the log
// taken from it. Destroying the guard gives both back.
class TrainingStateGuard {
 public:
  // loggedTraining may be null (a driver without a log).
  TrainingStateGuard(TunableObject* trainDriver, LoggedTraining* loggedTraining);
  TrainingStateGuard(const TrainingStateGuard&) = delete;
  TrainingStateGuard& operator=(const TrainingStateGuard&) = delete;
  ~TrainingStateGuard();

  TunableObject* trainDriver;
  LoggedTraining* loggedTraining;
  toolbox::options::OptionsMap savedOptions;
  vex::qx::PortableComPtr<vex::qx::ILog> log;
};

// Restores the train driver and frees the guard (nothing for null).
void releaseTrainingStateGuard(TrainingStateGuard* guard);

class CrossValidationDriver {
 public:
  CrossValidationDriver(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                        const SupplementaryData& supplementary);
  CrossValidationDriver(const CrossValidationDriver&) = delete;
  CrossValidationDriver& operator=(const CrossValidationDriver&) = delete;
  virtual ~CrossValidationDriver();

  // The whole validation over subsets and sessions, keeping the data the flags ask for
  // (IterativeCrossValidation's retained-data flags). Errors of the validation and of the
  // training pass through.
  virtual std::unique_ptr<ValidationResult> run(unsigned int subsets, unsigned int sessions, unsigned int retained);
  // The train driver's options, into which the sessions' options go.
  virtual toolbox::options::OptionsMap& sessionOptions() = 0;
  // One session's model, owned by the caller (null when the training stopped early).
  virtual SomeFunction* train(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                              const SupplementaryData& supplementary) = 0;
  virtual TrainingStateGuard* makeTrainingGuard() = 0;

  linalg::Matrix inputs;
  linalg::Matrix outputs;
  uint32_t seed = 0;  // 0: drawn from the clock
  double missingValueMarker;
  SupplementaryData supplementary;

 protected:
  // The validation a run drives: over random subsets.
  virtual std::unique_ptr<IterativeCrossValidation> createValidation();
};

// Over an approximation train driver (not owned), which trains with the supplementary data
// when it takes them.
class ApproximationCrossValidationDriver : public CrossValidationDriver {
 public:
  ApproximationCrossValidationDriver(BasicTrainDriver* trainDriver, const linalg::Matrix& inputs,
                                     const linalg::Matrix& outputs, const SupplementaryData& supplementary);

  toolbox::options::OptionsMap& sessionOptions() override;
  SomeFunction* train(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                      const SupplementaryData& supplementary) override;
  TrainingStateGuard* makeTrainingGuard() override;

  BasicTrainDriver* trainDriver;
};

// Over a tensor train driver (not owned): the sessions hold out whole levels of one factor
// at a time so that every training part keeps its grid (random subsets in a dry run,
// "/TA/DryRun"); the supplementary data are not used.
class TACrossValidationDriver : public CrossValidationDriver {
 public:
  TACrossValidationDriver(BasicTrainDriver* trainDriver, const linalg::Matrix& inputs, const linalg::Matrix& outputs);

  toolbox::options::OptionsMap& sessionOptions() override;
  SomeFunction* train(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                      const SupplementaryData& supplementary) override;
  TrainingStateGuard* makeTrainingGuard() override;

  BasicTrainDriver* trainDriver;

 protected:
  std::unique_ptr<IterativeCrossValidation> createValidation() override;
};

// Over a multi-fidelity train driver (not owned): every session trains on the
// lower-fidelity samples whole, in order, followed by the session's part of the
// highest-fidelity sample (inputs and outputs).
class MultiFidelityCrossValidationDriver : public CrossValidationDriver {
 public:
  MultiFidelityCrossValidationDriver(MultiFidelityTrainDriver* trainDriver, std::vector<Sample> lowerFidelitySamples,
                                     const linalg::Matrix& inputs, const linalg::Matrix& outputs);
  ~MultiFidelityCrossValidationDriver() override;

  toolbox::options::OptionsMap& sessionOptions() override;
  SomeFunction* train(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                      const SupplementaryData& supplementary) override;
  TrainingStateGuard* makeTrainingGuard() override;

  MultiFidelityTrainDriver* trainDriver;
  std::vector<Sample> lowerFidelitySamples;
};

// The driver for a train driver, over the sample and a copy of the supplementary data
// (empty for null); seed 0 and no missing-value marker. A tensor train driver gets the
// Cartesian validation and no supplementary data.
std::unique_ptr<CrossValidationDriver> createCrossValidationDriver(BasicTrainDriver* trainDriver,
                                                                   const linalg::Matrix& inputs,
                                                                   const linalg::Matrix& outputs,
                                                                   const SupplementaryData* supplementary);
// The driver for a multi-fidelity train driver over one lower-fidelity sample (kept whole)
// and the highest-fidelity sample (validated), without supplementary data; seed 0 and no
// missing-value marker.
std::unique_ptr<CrossValidationDriver> createMultiFidelityCrossValidationDriver(MultiFidelityTrainDriver* trainDriver,
                                                                                const linalg::Matrix& lowerInputs,
                                                                                const linalg::Matrix& lowerOutputs,
                                                                                const linalg::Matrix& inputs,
                                                                                const linalg::Matrix& outputs);
void setSeed(CrossValidationDriver* driver, unsigned int seed);
void runCrossValidation(CrossValidationDriver* driver, std::unique_ptr<ValidationResult>& result, unsigned int subsets,
                        unsigned int sessions, unsigned int retained);

}  // namespace model
}  // namespace k4core
}  // namespace qv
