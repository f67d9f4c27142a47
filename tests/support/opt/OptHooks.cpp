// Test and benchmark plumbing of the optimizer's C front end, linked into the programs that
// use it and never into libanvil: a stand-in for the solve driver that checks the front
// end's own work, and a catalogue in which every solver type evaluates the problem once at
// the adapter's current point and stops at once, which gives a run of the whole stack
// (cache, reconstruction, problem layer, manager, root adapter) a solver that costs nothing.

#include "opt_hooks.h"

#include <algorithm>
#include <atomic>
#include <boost/format.hpp>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "anvil/opt/QXOptSolverImpl.h"
#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptException.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "opt/solverapi/SolverCatalog.h"

namespace {

using qv::k4core::qxopt::details::VariableType;

// In the modes with the caller's evaluations: evaluates the initial designs, or the initial
// guess, or the middle of the box, in one batch, asks the watcher once, and reports the
// points as the result; answers the status it was given.
int stubDriver(QXOptSolverImpl& solver, int mode, int, double, int answer) {
  // These two modes evaluate nothing and report no result; the given status comes straight back.
  if (mode == 1 || mode == 3) return answer;
  try {
    const std::size_t nx = solver.designVariablesCount, nf = solver.objectiveCount, nc = solver.constraintCount;
    std::vector<std::vector<double>> points;
    // The sample is one flat array with nx values per row, so row k occupies k * nx up to (k + 1)
    // * nx.
    const auto& x = solver.initialSample[0];
    for (uint64_t k = 0; k < x.rows; ++k)
      points.emplace_back(x.values.begin() + k * nx, x.values.begin() + (k + 1) * nx);
    if (points.empty()) {
      std::vector<double> p(nx);
      if (!solver.defineInitialGuess(p.data())) {
        std::vector<double> lo(nx), up(nx);
        solver.defineBounds(lo.data(), up.data());
        for (std::size_t i = 0; i < nx; ++i) {
          // Infinite sides are cut to a million so that a middle exists: bounds 0 and infinity
          // give 500000, and an unbounded variable gives 0. A NaN bound passes through max or min
          // unchanged, fails isfinite below and also gives 0.
          const double a = std::max(lo[i], -1e6), b = std::min(up[i], 1e6);
          p[i] = std::isfinite(a) && std::isfinite(b) ? 0.5 * (a + b) : 0.0;
          // The middle may not be an allowed value for a variable that is not continuous, for
          // example 1.5 between 0 and 3, so the lower bound is taken instead.
          if (solver.variableTypes[i] != VariableType::Continuous) p[i] = lo[i];
        }
      }
      points.push_back(p);
    }
    const std::size_t n = points.size();
    // Sized once for the whole batch. The requests and the result views below keep raw pointers
    // into these arrays, so they must not be resized before the report is sent.
    std::vector<double> f(n * nf, 0.0), c(n * nc, 0.0);
    std::vector<QXOptSolverImpl::EvaluationRequest> requests(n);
    for (std::size_t k = 0; k < n; ++k) {
      requests[k].x = points[k].data();
      // A slot is filled only when the problem has that kind of output; otherwise it keeps its
      // default.
      if (nf) requests[k].out[0] = f.data() + k * nf;
      if (nc) requests[k].out[1] = c.data() + k * nc;
    }
    solver.evaluateBatch(requests, solver.initialSampleIterator(), false);
    solver.watch(false, true);
    std::vector<::qx::opt::DesignStatus> statuses(n);
    std::vector<::qx::opt::DesignVectorRef> xs(n), fs(n), cs(n), psis(n);
    std::vector<double> psi(n * nc, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
      bool feasible = true;
      for (std::size_t j = 0; j < nc; ++j) {
        const double v = c[k * nc + j];
        // The violation is the distance outside the bounds, or 0 inside them. With bounds 0 and 1,
        // a value of 1.25 gives 0.25 and a value of 0.5 gives 0.
        psi[k * nc + j] = std::max({0.0, solver.constraintsLowerBounds[j] - v, v - solver.constraintsUpperBounds[j]});
        // Comparisons with NaN are false, so the max above would return 0 and make a failed
        // constraint look satisfied; the NaN is put back here.
        if (std::isnan(v)) psi[k * nc + j] = v;
        // The negated test counts a NaN as infeasible too. Without constraints the loop does not
        // run and the design stays feasible.
        if (!(psi[k * nc + j] <= 1e-5)) feasible = false;
      }
      // As the optimizer does, a run that ends with SUCCESS or NO_CHANGE claims its feasible
      // designs as converged.
      const bool claimed = mode == 0 && (answer == ::qx::opt::SUCCESS || answer == ::qx::opt::NO_CHANGE);
      // Infeasibility is decided first, so a successful status cannot turn a violating design into
      // a converged one.
      statuses[k].kind = !feasible ? ::qx::opt::DesignStatus::INFEASIBLE
                         : claimed ? ::qx::opt::DesignStatus::CONVERGED
                                   : ::qx::opt::DesignStatus::NOT_DOMINATED;
      // These are views, not copies. The vectors behind them are locals that live until the report
      // below has returned.
      xs[k] = {static_cast<int32_t>(nx), points[k].data(), nullptr};
      fs[k] = {static_cast<int32_t>(nf), f.data() + k * nf, nullptr};
      cs[k] = {static_cast<int32_t>(nc), c.data() + k * nc, nullptr};
      psis[k] = {static_cast<int32_t>(nc), psi.data() + k * nc, nullptr};
    }
    solver.reportIntermediateResults(answer, static_cast<int32_t>(n), statuses.data(), xs.data(), fs.data(), cs.data(),
                                     psis.data());
  } catch (const ::qx::opt::ExternalInterruptionException& e) {
    // An interruption thrown by the evaluation or the watcher skips the report and replaces the
    // requested answer with USER_TERMINATED.
    solver.logMessage(1, (boost::format("Interrupted externally: %1%") % e.what()).str());
    return ::qx::opt::USER_TERMINATED;
  }
  return answer;
}

std::atomic<int>& stoppingStatus() {
  // One value shared by the exported hook, which writes it, and the solvers, which read it.
  // Atomic, so a solver running on another thread can read it while it is being set.
  static std::atomic<int> status{0};
  return status;
}

namespace o = ::qx::opt;

// Claims very wide capabilities (no objectives or constraints needed, mixed variables, generic
// functions, optional gradients) so that solver selection has little ground to turn a problem
// away. Only the name and the global flag vary between instances, and the three solve methods end
// in the same answer.
class StopAtOnceSolver : public o::OptimizerInterface {
 public:
  StopAtOnceSolver(std::string name, bool global) : name_(std::move(name)), global_(global) {}

  std::string name() const override { return name_; }
  o::SolveResult solve(o::SolveResult& result, std::shared_ptr<o::NLPAdapterInterface> adapter,
                       std::shared_ptr<const o::Convergence>, o::OptimizationManagerInterface*) override {
    // The value is dropped; the call is made so that the adapter evaluates the problem.
    adapter->currentObjectiveValue();
    return result = answer();
  }
  o::SolveResult solveMOP(o::SolveResult& result, std::shared_ptr<o::MOPAdapterInterface> adapter,
                          std::shared_ptr<const o::Convergence>, o::OptimizationManagerInterface*) override {
    // Either group may be empty, since the declared minimum is zero for both, so each is requested
    // only if it exists.
    if (adapter->objectivesNumber() > 0) adapter->objectivesValues();
    if (adapter->constraintsNumber() > 0) adapter->constraintsValues();
    return result = answer();
  }
  o::SolveResult solveCSP(o::SolveResult& result, std::shared_ptr<o::MOPAdapterInterface> adapter,
                          std::shared_ptr<const o::Convergence> convergence, o::OptimizationManagerInterface* manager,
                          o::CSPTerminatorInterface*) override {
    // A constraint problem takes the same path: with no objectives only the constraints are
    // evaluated. The terminator is not consulted.
    return solveMOP(result, std::move(adapter), std::move(convergence), manager);
  }
  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return kMaximalDimensionality; }
  o::EnumWrapper<o::DesignVariableTypeEnum> supportedVariablesType() const override { return o::MIXED; }
  bool isGlobalSolver() const override { return global_; }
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
  // Reads the shared status at each solve, so a change made through the hook also reaches solvers
  // created earlier.
  static o::SolveResult answer() {
    // Values outside 0 to 10 fall back to 0 before the cast to the enum; 42, for example, is
    // answered as 0.
    const int status = stoppingStatus().load();
    return {o::OptimizerStatusEnum(status >= 0 && status <= 10 ? status : 0), o::ConvergenceStatusEnum::SMALL_GRADIENT};
  }
  std::string name_;
  bool global_;
};

// Gives out the same stopping solver for each requested type and ignores the options. The type
// survives in the solver's name and in the global flag.
class StoppingCatalog : public o::SolverCatalog {
 public:
  std::shared_ptr<o::OptimizerInterface> createSolver(o::EnumWrapper<OptimizerTypeEnum> type,
                                                      std::shared_ptr<o::OptionsList>) const override {
    const OptimizerTypeEnum t = type.value();
    // Three types are reported as global, and the solver repeats this in its global,
    // multi-objective and global-phase queries.
    const bool global = t == OptimizerTypeEnum::MultiStartPI || t == OptimizerTypeEnum::RandomLinkage ||
                        t == OptimizerTypeEnum::MOPOptimizer;
    return std::make_shared<StopAtOnceSolver>(type.toString(), global);
  }
};

}  // namespace

// A negative status installs an empty entry in place of the stub. Any other status becomes the
// stub's answer; it is captured by value, so a new status needs another call.
extern "C" void anvil_test_use_stub_driver(int status) {
  namespace details = qv::k4core::qxopt::details;
  if (status < 0) {
    details::setDriverEntry({});
    return;
  }
  details::setDriverEntry([status](QXOptSolverImpl& solver, int mode, int doeType, double contour) {
    return stubDriver(solver, mode, doeType, contour, status);
  });
}

extern "C" void anvil_test_use_stopping_solvers(int status) {
  // Stored on each call, outside the one-time block: a first call with 0 and a second with 3
  // install the catalogue once and leave 3 as the answer.
  stoppingStatus() = status;
  static std::once_flag once;
  // Installing once also keeps later or concurrent calls from running the optimizer's installation
  // again.
  std::call_once(once, [] {
    // After the optimizer's own installation, which would otherwise replace the catalogue.
    o::installOptimizer();
    o::SolverCatalog::install(std::make_shared<StoppingCatalog>());
  });
}
