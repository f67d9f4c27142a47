#pragma once
// The direction set of Powell's method: n search directions (the columns of `directions`)
// with a curvature estimate each, improved by line searches along them; one outer step
// replaces the direction of largest decrease by the normalised displacement of the step.
// Also the search along a parabola through two remembered points, the running average of
// step lengths, and the renewal of the set from the coordinate directions or around the
// active bounds. The Powell solver holds these members and calls the operations from its
// solve loop; everything runs on the solver's thread.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Logger.h"
#include "opt/nlp/LineSearchInterface.h"
#include "opt/solverapi/Enumerations.h"

#include <Eigen/Core>

#include <memory>
#include <utility>

namespace qx::opt {

class Convergence;
class LineSearchMultidimension;
class OptimizationManagerInterface;
class ProblemArchiveInterface;
class Registry;

class PowellDirectionSet {
 public:
  using Result = std::pair<LineSearchStatus, EnumWrapper<ConvergenceStatusEnum>>;

  PowellDirectionSet();
  virtual ~PowellDirectionSet();

  // "/Algorithms/Powell/": line_search_method, step_factor, use_objective_filter.
  static void registerOptions(Registry& registry);

  // Up to n − 1 outer steps over all directions; stops at a BOUNDARY or INVALID_PROBLEM
  // line search, at a refused intermediate report (interrupted) or at convergence.
  Result& iterateDirections(Result& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                            const std::shared_ptr<const Convergence>& convergence,
                            const std::shared_ptr<const LoggerData>& loggerData, LineSearchMultidimension& lsm,
                            const std::shared_ptr<LineSearchInterface>& ls, double step,
                            OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool& interrupted,
                            const Eigen::VectorXd& variableScales, const Eigen::VectorXd& responseScales);
  LineSearchStatus searchDirection(LineSearchStatus& status, LineSearchMultidimension& lsm,
                                   const std::shared_ptr<LineSearchInterface>& ls, int i, double step);
  LineSearchStatus searchQuadratic(LineSearchStatus& status, const std::shared_ptr<NLPAdapterInterface>& adapter,
                                   const std::shared_ptr<const LoggerData>& loggerData, LineSearchMultidimension& lsm,
                                   const std::shared_ptr<LineSearchInterface>& ls);
  // The previous average.
  double updateStepAverage(double x);

  // The coordinate directions (or the adapter's preconditioned set), no curvatures.
  void resetDirections(const std::shared_ptr<NLPAdapterInterface>& adapter,
                       const std::shared_ptr<const LoggerData>& loggerData, const ConstActiveSetPtr& active);
  // Unit vectors of the active variables, then the curvature-weighted eigenvectors on the
  // free variables, then an orthonormal complement.
  void rebuildDirections(const std::shared_ptr<NLPAdapterInterface>& adapter,
                         const std::shared_ptr<const LoggerData>& loggerData, const ConstActiveSetPtr& active);
  void orthonormalizeDirections(const std::shared_ptr<NLPAdapterInterface>& adapter, const ConstActiveSetPtr& active);
  // By decreasing curvature, the columns with them.
  void sortDirections();

  LoggerPtr logger;
  int dimension = 0;
  Eigen::MatrixXd directions;
  Eigen::VectorXd curvatures;
  Eigen::VectorXd recentPoint;
  Eigen::VectorXd olderPoint;
  double stepFactor = 0.1;
  double stepAverage = 0.0;
  double stepAverageWeight = 0.0;
};

}  // namespace qx::opt
