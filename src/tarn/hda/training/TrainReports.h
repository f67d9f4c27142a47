#pragma once
// The end-of-phase texts that the tuning phases share: stopped by the user (0), by the time
// limit (1), at the iteration limit (2), at the failure limit (3), at the goal (4) and with
// nothing to tune (5). Each phase passes its own limits.

#include "tarn/train/framework/ProgressCallback.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

// The text of results 0 to 5; false for any other result.
bool reportCommonTrainResult(int result, int maxIterations, int maxFailures, double goal, double finalError,
                             std::string& text);

// The log and status lines of a tuning phase, on the sinks of the outermost callback:
// every iteration at debug level, and as status on the first iteration and then once the
// interval (seconds) has passed since the last status sent; at the end a failure (when
// there was one) as a warning and the phase's report at debug level. Without a callback
// nothing is written.
class PhaseReporter {
 public:
  PhaseReporter(const std::shared_ptr<ProgressCallback>& progress, double interval);
  // "iter. N process | error: e (best)".
  void iteration(int number, const std::string& process, double error, double best);
  void finish(const std::string& failure, const std::string& report);

 private:
  vex::qx::ILog* log_;
  vex::qx::IProgress* sink_;
  double interval_;
  bool first_ = true;
  std::chrono::steady_clock::time_point last_;
};

// "phase: what", or the phase alone when the failure has no text.
std::string phaseFailure(const char* phase, const std::exception& e);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
