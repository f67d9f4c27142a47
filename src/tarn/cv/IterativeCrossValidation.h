#pragma once
// Iterative cross-validation: the validation object splits a learning sample into subsets
// and hands out, session after session, the training part of the sample; the caller
// trains a model on it by any means and lends the model back, and the object scores it on
// the held-out points of the session. At the end it produces the validation result.
//
// The protocol: settings (setRandomSeed, setMissingValueMarker, setPartitioning,
// setRetainedData, finalStatisticsMode) while no validation runs; beginValidation; once
// prepareTrainingOptions; per session readLearningData, train with those options,
// finishTrainingSession (true while another session follows; a null model skips the
// session's scoring); finalizeValidation, after which the object may be configured and
// begun again. Calls out of turn are refused (WrongUsageException). The lent model is
// evaluated from several worker threads at once.

#include "linalg/Matrix.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/options/OptionValue.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

class IterativeCrossValidation {
 public:
  // What readLearningData reads of the current session's training part; 2, 3, 6 and 7 are
  // accepted and always empty.
  enum LEARNING_SAMPLE_TYPE : int {
    LEARNING_INPUTS = 0,
    LEARNING_OUTPUTS = 1,
    LEARNING_NOISE_VARIANCES = 4,
    LEARNING_WEIGHTS = 5,  // one column
  };
  // How the final statistics combine the sessions.
  enum FinalStatisticsMode : int {
    SESSION_MEDIAN = 0,          // per session, combined by the weighted median
    POOLED = 1,                  // once over the predictions of all sessions (the default)
    SESSION_UPPER_QUARTILE = 2,  // per session, combined by the weighted third quartile
  };
  // Retained-data flags.
  enum : int {
    RETAIN_INPUTS = 1,  // the inputs of the validation points go into the result
    RETAIN_POOL = 2,    // the pooled outputs, predictions and weights go into the result
  };

  IterativeCrossValidation() = default;
  IterativeCrossValidation(const IterativeCrossValidation&) = delete;
  IterativeCrossValidation& operator=(const IterativeCrossValidation&) = delete;
  virtual ~IterativeCrossValidation() = default;

  // The input value that marks a missing input component (NaN: none); accepted any time.
  virtual void setMissingValueMarker(double marker) = 0;
  // 0 draws a seed from the clock at every beginValidation.
  virtual void setRandomSeed(unsigned int seed) = 0;
  virtual void setPartitioning(unsigned int subsets, unsigned int sessions) = 0;
  virtual void setRetainedData(int flags) = 0;
  virtual void finalStatisticsMode(int mode) = 0;
  virtual int auxiliaryQuery() = 0;
  virtual void beginValidation() = 0;
  // A view of the current session's training part of one kind; true when it has rows and
  // columns.
  virtual bool readLearningData(int type, linalg::Matrix& out) const = 0;
  // Switches off error predictors and marks the training as one of a validation.
  virtual void prepareTrainingOptions(toolbox::options::OptionsMap& options) = 0;
  virtual bool finishTrainingSession(const SomeFunction* model) = 0;
  virtual void finalizeValidation(std::unique_ptr<ValidationResult>& result) = 0;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
