// The entry of a surrogate-based solve: the rescaled view of the problem, the integer
// corrector, the caller's designs in and out, the run, and the clustering of its solutions.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/problem/CoordinatesRescalingWrapper.h"
#include "opt/problem/UserInterface.h"
#include "opt/sbo/ClusterFilter.h"
#include "opt/sbo/IntegerCorrector.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/RescaledDoECriterion.h"
#include "opt/sbo/SBOVisitors.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOParameters.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace qx::opt {

namespace {

// Puts the caller's DoE criteria and the solver's watcher back on every exit of the solve.
class SolveScope {
 public:
  // Keeps shared ownership of both criteria, so the caller's objects survive while solve puts
  // rescaled ones in their slots. Parameters may be null, and then only the watcher is handled.
  SolveScope(ProbabilityImprovement& solver, SBOParameters* parameters) : solver_(solver), parameters_(parameters) {
    if (parameters_) {
      doe_ = parameters_->doeCriterion;
      alternative_ = parameters_->alternativeDoECriterion;
    }
  }
  ~SolveScope() {
    if (parameters_) {
      parameters_->doeCriterion = doe_;
      parameters_->alternativeDoECriterion = alternative_;
    }
    // The watcher is cleared to null, not set to whatever it was before, so the solver holds no
    // progress object between solves.
    solver_.setWatcher(nullptr);
  }
  SolveScope(const SolveScope&) = delete;
  SolveScope& operator=(const SolveScope&) = delete;

 private:
  ProbabilityImprovement& solver_;
  SBOParameters* parameters_;
  std::shared_ptr<DoECriterionInterface> doe_, alternative_;
};

// Moves the source's designs into the target (made when empty) while it has room.
int moveInto(const std::shared_ptr<LightDesignArchive>& source, std::shared_ptr<LightDesignArchive>& target, int n,
             bool undefined) {
  // A null source returns before the target is made, so a null target stays null and callers can
  // still test it.
  if (!source) return 0;
  if (!target)
    target = undefined ? std::make_shared<LightDesignArchive>(n, true, 100000, 1000)
                       : std::make_shared<LightDesignArchive>(n, 100000, 1000);
  const int before = target->size();
  DesignArchiveEntry e;
  // Index 0 is read on each pass because the entry just read is removed, and the loop ends when
  // the source is empty.
  while (source->getEntry(0, e)) {
    source->remove(e);
    // A design that finds the target full has already left the source and is dropped. With room
    // for one design and three in the source, the source still ends empty and the target grows by
    // one at most.
    if (target->size() < target->capacity()) target->insert(e);
  }
  // The result is the growth in size, not the number of designs taken from the source.
  return target->size() - before;
}

}  // namespace

// Between the forward and backward visitors all designs are in the wrapper's rescaled coordinates.
// The return value carries only the status; the solutions are left in threadObject().
EnumWrapper<OptimizerStatusEnum> ProbabilityImprovement::solve(std::shared_ptr<UserProblemInterface> problem,
                                                               std::shared_ptr<UserProgressInterface> progress,
                                                               std::shared_ptr<const Convergence> convergence,
                                                               LoggerDataPtr loggerData, int budget,
                                                               SBOParameters* parameters,
                                                               OptimizationManagerInterface* manager) {
  logTrace(logger_, loggerData, "C-tor time seed " + std::to_string(unsigned(randomGenerator_->getSeed())));
  trainingFailed_ = false;
  criterionFailed_ = false;
  const int n = problem->variablesCount();
  // 400 variables are accepted and 401 refused. This exit comes before the scope exists and before
  // parameters are touched, so there is nothing to restore.
  if (n > 400) {
    logFatal(logger_, loggerData, "FATAL: SBO methods do not support large scale problems", manager);
    return OptimizerStatusEnum::UNSUPPORTED_PROBLEM;
  }
  const int m = problem->objectivesCount();
  const std::string prefix = kPrefix;
  auto wrapper = std::make_shared<CoordinatesRescalingWrapper>(
      options_->getDouble(prefix + "maximal_allowed_box_asymmetry"), problem, progress,
      options_->getBool(prefix + "int_linear_expensive"), options_->getBool(prefix + "int_quad_expensive"),
      options_->getBool(prefix + "int_generic_expensive"));

  std::shared_ptr<IntegerCorrectorInterface> corrector;
  {
    std::vector<int32_t> types(size_t(n), 0);
    if (n > 0) wrapper->defineVariablesTypes(types.data());
    // Without an INTEGER variable the corrector stays null, and runSBO receives it that way.
    if (std::find(types.begin(), types.end(), int32_t(INTEGER)) != types.end()) {
      const EnumWrapper<IntegerCorrectorFactory::IntegerCorrectorTypeEnum> type(
          options_->getString(prefix + "integer_corrector_type"));
      corrector = IntegerCorrectorFactory::create(type, options_);
      logDebug(logger_, loggerData,
               qv::toolbox::text::classicFormat("MIXED INTEGER context - using %1% corrector") % type.toString());
    }
  }

  loggerData_ = loggerData;
  // Must be built before the criteria are replaced below, or it would save the rescaled ones and
  // leave them with the caller.
  SolveScope scope(*this, parameters);
  setWatcher(progress);
  auto solutions = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  std::shared_ptr<LightDesignArchive> training, undefined;
  int boxViolating = 0;
  // The same test decides reading designs in and writing them back, so an archive of another
  // dimension is neither read nor changed.
  const bool designsBack = parameters && parameters->designArchive && parameters->designArchive->dimension() == n;
  if (parameters) {
    if (designsBack) {
      training = std::make_shared<LightDesignArchive>(n, 100000, 1000);
      RescaleVisitor forward(wrapper, true, training);
      parameters->designArchive->accept(&forward);
    }
    const auto& second = parameters->boxesViolatingArchive;
    if (second && second->size() > 0 && second->dimension() == n) {
      if (!training) training = std::make_shared<LightDesignArchive>(n, 100000, 1000);
      // Training may already hold the caller's designs, so only the growth counts as box
      // violating: from 10 to 14 designs gives 4.
      const int before = training->size();
      RescaleVisitor forward(wrapper, true, training);
      second->accept(&forward);
      boxViolating = training->size() - before;
    }
    if (parameters->doeCriterion) {
      // The solver works in rescaled coordinates, so the caller's criterion is wrapped together
      // with the rescaling. The alternative is wrapped only when a main criterion is present.
      parameters->doeCriterion = std::make_shared<RescaledDoECriterion>(parameters->doeCriterion, wrapper);
      if (parameters->alternativeDoECriterion)
        parameters->alternativeDoECriterion =
            std::make_shared<RescaledDoECriterion>(parameters->alternativeDoECriterion, wrapper);
    }
    const auto& u = parameters->undefinedArchive;
    if (u && u->size() > 0 && u->dimension() == n) {
      undefined = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
      RescaleVisitor forward(wrapper, true, undefined);
      u->accept(&forward);
    }
  }
  // Guesses are also collected when there are no parameters at all.
  if (!parameters || parameters->collectInitialGuesses) {
    const int concurrency = parameters && parameters->details ? parameters->details->maximalConcurrency()
                                                              : convergence->maximalConcurrency();
    auto guesses = UserInterface::prepareInitialGuesses(wrapper, manager, true, loggerData, concurrency);
    // Designs inside the box go in first, so those outside are the first to be dropped when room
    // runs out. Only the latter add to boxViolating.
    moveInto(guesses.inBox, training, n, false);
    boxViolating += moveInto(guesses.outOfBox, training, n, false);
    moveInto(guesses.inBoxUndefined, undefined, n, true);
    moveInto(guesses.outOfBoxUndefined, undefined, n, true);
  }
  if (training) {
    logInfo(logger_, loggerData,
            qv::toolbox::text::classicFormat("Got non-zero input initial training set, volume %1%") % training->size());
    logInfo(logger_, loggerData,
            qv::toolbox::text::classicFormat("Boxes violating train set volume %1%") % boxViolating);
  }
  if (undefined && undefined->size() > 0)
    logInfo(logger_, loggerData,
            qv::toolbox::text::classicFormat("Total number of undefined initial designs %1%") % undefined->size());

  // The sign of the option is ignored and the floor keeps the cut positive. A factor of -1e-6 with
  // a length scale of 1e-3 gives 1e-9, while a factor of 0 gives the floor. The run and the
  // clustering share this value.
  const double cut =
      std::max(2.220446049250313e-12,
               std::fabs(options_->getDouble(prefix + "lower_length_scale_cut_factor")) * wrapper->lengthScale());
  EnumWrapper<OptimizerStatusEnum> status(OptimizerStatusEnum::SUCCESS);
  // The wrapper is passed twice, as it stands in for both the problem and its progress. Status
  // starts as SUCCESS, which is what the caller gets unless the run changes it.
  runSBO(status, wrapper, wrapper, convergence, budget, cut, training, undefined, solutions, parameters, corrector,
         manager);

  if (designsBack) {
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat("Training set volume on output %1%") % solutions->size());
    // Written back before clustering, which works on the same solutions archive and may change it.
    RescaleVisitor backward(wrapper, false, parameters->designArchive);
    solutions->accept(&backward);
  }

  std::shared_ptr<ClusterFilterInterface> filter;
  if (parameters && parameters->clusterFilter)
    filter = parameters->clusterFilter;
  else
    filter = std::make_shared<ClusterFilterInterface>(m >= 1 && parameters ? parameters->criterion : nullptr);
  // The scope is still alive, so doeCriterion is the rescaled one here, but it is non-null exactly
  // when the caller's was. This branch publishes every solution, mapped back and unclustered.
  if (parameters && (parameters->doeCriterion || parameters->keepAllSolutions)) {
    auto result = std::make_shared<LightDesignArchive>(n, 100000, 1000);
    RescaleVisitor backward(wrapper, false, result);
    solutions->accept(&backward);
    threadObject() = result;
  } else {
    logTrace(logger_, loggerData,
             qv::toolbox::text::classicFormat("Prior     clustering solutions volume %1%") % solutions->size());
    // A result of zero only logs a warning: the status stays as it was and the archive is still
    // published.
    if (clusterSolutions(solutions, wrapper, filter, cut) == 0)
      logWarning(logger_, loggerData, "Cannot cluster solutions set!");
    logTrace(logger_, loggerData,
             qv::toolbox::text::classicFormat("Posterior clustering solutions volume %1%") % solutions->size());
    threadObject() = solutions;
  }
  return status;
}

}  // namespace qx::opt
