#pragma once
// The chance-constraint tuner: watches the sliding statistics of a stochastic problem's
// chance sides during an inner solve and, when the current R- and C-scalings are off,
// proposes new ones and asks for the inner solve to be interrupted. A C-scaling grows for
// a side whose smoothed estimate saturates while its dispersion is small against the
// regulator; an R-scaling only shrinks, when the measured violation frequency lies
// clearly below the threshold.
//
// The hook may run on any thread while the solver loop disables the tuner or clears the
// stored scalings.

#include "opt/common/Logger.h"
#include "opt/stochastic/ChanceTuning.h"

#include <memory>
#include <shared_mutex>
#include <vector>

namespace qx::opt {

class OptionsList;

class ChanceConstraintsTuner : public ChanceTuningInterface {
 public:
  ChanceConstraintsTuner(const OptionsList& options, LoggerDataPtr loggerData);

  int windowLength() override { return windowLength_; }
  bool tuningHook(const ChanceTuningData& data, int sampleSize, double regulator, const std::vector<double>& alpha,
                  std::vector<double>& rScalings, std::vector<double>& cScalings) override;
  bool newScalings(std::vector<double>& rScalings, std::vector<double>& cScalings) override;
  // Forgets the scalings of the last interruption.
  void clearScalings();
  // Switches the tuner off for good.
  void disable();

 private:
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  int windowLength_;
  double eta_;
  double nominalMinimalDispersion_;
  double minimalCScale_ = 1.0;
  double maximalCScale_;
  double cThreshold_;
  double minimalRScale_;
  double maximalRScale_ = 1.0;
  double minimalInstantRScaleFactor_;
  double maximalInstantRScaleFactor_;
  double rThreshold_;
  double alphaScaleFactor_;
  mutable std::shared_mutex scalingsMutex_;
  std::vector<double> newRScalings_, newCScalings_;
  mutable std::shared_mutex stateMutex_;
  bool disabled_ = false;
};

}  // namespace qx::opt
