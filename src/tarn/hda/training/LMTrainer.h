#pragma once
// The results of the HP-algorithm (trust-region Gauss-Newton) phase and of its
// applicability check, with the line the training log shows for each.

#include "toolbox/options/OptionValue.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class LMTrainer {
 public:
  enum TrainResult : int {
    StoppedByUser = 0,
    Timeout = 1,
    IterationLimit = 2,
    FailureLimit = 3,
    GoalReached = 4,
    NothingToTune = 5,
    Disabled = 6,
    TooManyInputsAndOutputs = 7,
    ReducedHessianTooSmall = 8,
    InsufficientResources = 9,
    SmallCorrection = 10,
    SlowLearning = 11,
    NoSignificantGain = 12,
    TooManyParameters = 13,
    RegularizationOverflow = 14,
  };

  // The log line of a result; the limits it prints are read from the options and value is
  // the final error. Values outside the enumeration raise UnknownEnumerator.
  static std::string ReportTrainResult(int result, const toolbox::options::OptionsMap& options, double value);
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
