// Test and benchmark plumbing of the front end: while QXOPT_FAKE_SOLVER_STATUS is set, the
// runs of the process use a catalogue in which every solver type is a solver that evaluates
// the problem once at the adapter's current point and stops at once, answering the status
// the variable names. It gives a run of the whole stack (cache, reconstruction, problem
// layer, manager, root adapter) from C a solver that costs nothing.

#include <cstdlib>
#include <memory>
#include <mutex>

#include "anvil/opt/QXOptSolverImpl.h"
#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "opt/solverapi/SolverCatalog.h"

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

namespace {

namespace o = ::qx::opt;

// Stands in for a solver of whatever type it is created under: it carries just the name and the
// global flag it was given. The three solve methods ask the adapter for its values, so that the
// layers below really run, and then take their result from answer(). Its capability answers are
// wide (mixed variables, linear to generic functions, optional gradients), so that a problem need
// not be shaped for it.
class StopAtOnceSolver : public o::OptimizerInterface {
 public:
  StopAtOnceSolver(std::string name, bool global) : name_(std::move(name)), global_(global) {}

  std::string name() const override { return name_; }
  // The adapter must not be null, while convergence and manager go unused. The answer is both
  // stored in result and returned, so a caller may read either.
  o::SolveResult solve(o::SolveResult& result, std::shared_ptr<o::NLPAdapterInterface> adapter,
                       std::shared_ptr<const o::Convergence>, o::OptimizationManagerInterface*) override {
    // The value is dropped on purpose: the call is made for the evaluation it triggers.
    adapter->currentObjectiveValue();
    return result = answer();
  }
  o::SolveResult solveMOP(o::SolveResult& result, std::shared_ptr<o::MOPAdapterInterface> adapter,
                          std::shared_ptr<const o::Convergence>, o::OptimizationManagerInterface*) override {
    // A group with no members is not asked for. A pure feasibility problem, with zero objectives,
    // thus evaluates its constraints alone.
    if (adapter->objectivesNumber() > 0) adapter->objectivesValues();
    if (adapter->constraintsNumber() > 0) adapter->constraintsValues();
    return result = answer();
  }
  // The terminator is not consulted, since there is no iteration it could end.
  o::SolveResult solveCSP(o::SolveResult& result, std::shared_ptr<o::MOPAdapterInterface> adapter,
                          std::shared_ptr<const o::Convergence> convergence, o::OptimizationManagerInterface* manager,
                          o::CSPTerminatorInterface*) override {
    return solveMOP(result, std::move(adapter), std::move(convergence), manager);
  }
  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return kMaximalDimensionality; }
  o::EnumWrapper<o::DesignVariableTypeEnum> supportedVariablesType() const override { return o::MIXED; }
  bool isGlobalSolver() const override { return global_; }
  // Zero is allowed so that problems made of constraints alone fit as well.
  int minimalObjectivesNumber() const override { return 0; }
  int maximalObjectivesNumber() const override { return 1000; }
  o::EnumWrapper<o::LinearityTypeEnum> minimalObjectivesLinearity() const override {
    return o::LinearityTypeEnum::LINEAR;
  }
  o::EnumWrapper<o::LinearityTypeEnum> maximalObjectivesLinearity() const override {
    return o::LinearityTypeEnum::GENERIC;
  }
  o::EnumWrapper<o::GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return o::GradientRequirementsEnum::OPTIONAL;
  }
  bool objectivesGradientsPreference() const override { return false; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return global_; }
  int minimalConstraintsNumber() const override { return 0; }
  int maximalConstraintsNumber() const override { return kMaximalConstraintsNumber; }
  o::EnumWrapper<o::LinearityTypeEnum> minimalConstraintsLinearity() const override {
    return o::LinearityTypeEnum::LINEAR;
  }
  o::EnumWrapper<o::LinearityTypeEnum> maximalConstraintsLinearity() const override {
    return o::LinearityTypeEnum::GENERIC;
  }
  o::EnumWrapper<o::GradientRequirementsEnum> constraintsGradientsRequirements() const override {
    return o::GradientRequirementsEnum::OPTIONAL;
  }
  bool constraintsGradientsPreference() const override { return false; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return true; }
  bool isGlobalPhaseSolver() const override { return global_; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return true; }

 private:
  // The variable is read again for each answer, so a process can change the status between runs.
  // "7" gives status 7; "11", "-1" and text that is no number give 0.
  static o::SolveResult answer() {
    const char* env = std::getenv("QXOPT_FAKE_SOLVER_STATUS");
    // The variable may have been unset since the catalogue was installed, and atoi must not get a
    // null pointer.
    const int status = env ? std::atoi(env) : 0;
    return {o::OptimizerStatusEnum(status >= 0 && status <= 10 ? status : 0), o::ConvergenceStatusEnum::SMALL_GRADIENT};
  }
  std::string name_;
  bool global_;
};

class StoppingCatalog : public o::SolverCatalog {
 public:
  // Each call builds a fresh solver named after the requested type; the options are ignored.
  std::shared_ptr<o::OptimizerInterface> createSolver(o::EnumWrapper<OptimizerTypeEnum> type,
                                                      std::shared_ptr<o::OptionsList>) const override {
    const OptimizerTypeEnum t = type.value();
    // These three types report themselves as global solvers; the rest count as local ones.
    const bool global = t == OptimizerTypeEnum::MultiStartPI || t == OptimizerTypeEnum::RandomLinkage ||
                        t == OptimizerTypeEnum::MOPOptimizer;
    return std::make_shared<StopAtOnceSolver>(type.toString(), global);
  }
};

}  // namespace

// Without the variable this returns before touching the once flag, so a later call can still
// install the catalogue. Once installed, unsetting the variable does not bring the former one back
// from here.
void installStoppingCatalogWhenAsked() {
  if (!std::getenv("QXOPT_FAKE_SOLVER_STATUS")) return;
  static std::once_flag once;
  // Concurrent callers wait here until the installation is done. If it throws, the flag stays open
  // and the next call tries again.
  std::call_once(once, [] { o::SolverCatalog::install(std::make_shared<StoppingCatalog>()); });
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
