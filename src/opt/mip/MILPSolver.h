#pragma once
// Linear problems with integer variables: the linear program is recovered from the
// problem by one evaluation at a reference point plus gradients (analytic, or finite
// differences when allowed), its relaxation solved by Clp and its integer solution found
// by Cbc's branch and cut. While Cbc runs, the node comparator keeps the best point and
// value, resets the allowable gap and passes the user's stop request on. The COIN-OR
// headers stay in this module's sources.
//
// Cbc calls back (comparator, event handler, message handler) on the thread that runs it
// or, with "allow_multithreading" of 2 or more, on its worker threads: every callback
// takes the solver's callback mutex, and an exception raised inside one is kept, stops
// the search and is raised again after Cbc has returned. One object runs one solve at a
// time.

#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/mip/CbcCallbackFrame.h"
#include "opt/mip/MixedIntegerSolver.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;
class UserProblemInterface;
class UserProgressInterface;

class MILPSolver : public MixedIntegerSolver {
 public:
  using Status = EnumWrapper<OptimizerStatusEnum>;
  // The node comparator installed into the Cbc model of a run.
  class Comparator;

  explicit MILPSolver(std::shared_ptr<OptionsList> options);
  ~MILPSolver() override;

  // "/Algorithms/MILPSolver/": "best_known" and "allow_numerical_diff".
  static void registerOptions(Registry& registry);

  std::string name() const override { return "MILPSolver"; }
  // Runs on a view of the adapter as a user problem and leaves the adapter at the best point
  // found (where it was without one); the convergence part is SMALL_GRADIENT
  // after SUCCESS, IMPROVED or NO_CHANGE and NEED_TO_CONTINUE otherwise. The input checks'
  // exceptions pass through.
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // The solve on the single-objective view; the adapter gets the view's point.
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // The solve on a feasibility view of the adapter; a user stop becomes SUCCESS when the
  // terminator holds a feasible point.
  SolveResult solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                       CSPTerminatorInterface* terminator) override;

  // The solve proper on a user problem. The input checks throw InvalidProblem,
  // UnsupportedProblem or NaN_Inf_Problem before any COIN-OR object exists; failures inside
  // Cbc end as INTERNAL_ERROR; an external interruption raised by the problem or the
  // watcher passes through after Cbc has returned.
  Status run(Status& status, std::shared_ptr<UserProblemInterface> problem,
             std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<const Convergence> convergence,
             LoggerDataPtr loggerData, OptimizationManagerInterface* manager);

  // Evaluates the best point through the problem; for status ≥ 0 also reports it (or no
  // design without one) to the progress interface.
  void reportBestPoint(int status);

  const std::vector<double>& bestPoint() const { return bestPoint_; }
  double bestValue() const { return bestValue_; }

  bool isGlobalSolver() const override { return false; }
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  int maximalConstraintsNumber() const override { return kMaximalConstraintsNumber; }
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  bool isGlobalPhaseSolver() const override { return true; }

 private:
  friend class Comparator;
  friend class MILPEventHandler;
  struct LinearProgram;

  void extract(LinearProgram& lp, OptimizationManagerInterface* manager);
  void branchAndCut(Status& status, LinearProgram& lp, OptimizationManagerInterface* manager);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  std::shared_ptr<UserProgressInterface> progress_;
  std::shared_ptr<UserProblemInterface> problem_;
  std::shared_ptr<const Convergence> convergence_;
  int variablesCount_ = 0;
  int constraintsCount_ = 0;
  int objectivesCount_ = 0;
  std::vector<double> constraintsLowerBounds_;
  std::vector<double> constraintsUpperBounds_;
  double bestValue_ = 0.0;
  std::vector<double> bestPoint_;
  // Taken by every Cbc callback of a run.
  std::recursive_mutex callbackMutex_;
  CbcCallbackFrame frame_{callbackMutex_};
};

}  // namespace qx::opt
