#pragma once
// Constants and the vector print-out shared by the SQP solver's sources.

#include "opt/common/Logger.h"
#include "opt/common/Numerics.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Core>

#include <sstream>
#include <string>

namespace qx::opt::sqp {

constexpr double kNegligible = 2.220446049250313e-12;
constexpr double kFloatEpsilon = 1.1920928955078125e-7;
constexpr double kFloatMax = 3.4028234663852886e38;
// The accuracy of the descent estimates the solvers ask for.
constexpr double kDescentAccuracy = 1.1920928955078126e-8;

// The vector's summary as the optimizer prints vectors, without a line break.
inline std::string summary(const Eigen::VectorXd& v) {
  qv::toolbox::text::ClassicStringStream text;
  printVectorSummary(text, v, false);
  return text.str();
}

// Whether a line at the level reaches anyone: a logger that writes it, or the run's
// diagnostics list, which the manager keeps only when it was made with one. The solvers
// compose their per-iteration lines only then.
inline bool lineWanted(const LoggerPtr& logger, EnumWrapper<LoggingLevelEnum> level, const LoggerDataPtr& data,
                       const OptimizationManagerInterface* manager) {
  return logs(logger, level, data) || (manager && manager->diagnostics());
}

}  // namespace qx::opt::sqp
