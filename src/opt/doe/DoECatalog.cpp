/*
 * Serves two entries of the solver catalogue. makeDoECriterion picks the criterion class by type
 * and hands it the caller's archives, directly or through a simple model. runPolyDoEOf sorts the
 * initial guesses into defined and undefined archives, lets PolyDoE work on both, and lowers the
 * caller's evaluation count by their growth. The size before the run is taken once the guesses are
 * in, or they would be counted as designs of the run.
 */
#include "opt/doe/DoECatalog.h"

#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/doe/DoECriteria.h"
#include "opt/doe/PolyDoE.h"
#include "opt/doe/SimpleModels.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"

#include <algorithm>

namespace qx::opt {

namespace {

Eigen::VectorXd vectorOf(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), Eigen::Index(v.size()));
}

// Moves every design of source into target while it has room.
void takeAll(const std::shared_ptr<LightDesignArchive>& source, LightDesignArchive& target) {
  if (!source) return;
  DesignArchiveEntry e;
  for (int32_t i = 0; source->getEntry(i, e); ++i)
    if (target.size() < target.capacity()) target.insert(e);
}

}  // namespace

std::shared_ptr<DoECriterionInterface> makeDoECriterion(EnumWrapper<DoETypeEnum> type,
                                                        const std::shared_ptr<OptionsList>& options,
                                                        const DoECriterionArguments& arguments) {
  const int n = int(arguments.lower.size());
  std::shared_ptr<LightDesignArchive> data = arguments.data;
  // With neither data nor bounds the pointer stays null: the contour and regular cases then throw,
  // while the adaptive case passes the null on to the model factory and checks only the model it
  // gets back.
  if (!data && n > 0) data = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  switch (type.value()) {
    case GENERIC_ADAPTIVE_DOE: {
      auto model = SimpleModelFactory::create(options, data, nullptr);
      if (!model) throw Exception("Cannot create simple model");
      return std::make_shared<AdaptiveDoECriterion>(options, std::move(model), arguments.undefinedPoints);
    }
    case CONTOUR_ESTIMATION_DOE:
      if (!data) throw Exception("Cannot create DoE criterion without design space");
      return std::make_shared<ContourDoECriterion>(options, arguments.level, data, arguments.undefinedPoints);
    case REGULAR_DOE:
      if (!data) throw Exception("Cannot create DoE criterion without design space");
      return std::make_shared<RegularDoECriterion>(
          options, data, arguments.attraction, vectorOf(arguments.lower), vectorOf(arguments.upper),
          arguments.integerIndices, vectorOf(arguments.constraintLower), vectorOf(arguments.constraintUpper),
          arguments.tolerance, arguments.undefinedPoints);
    default:
      throw Exception("Unknown DoE criterion type");
  }
}

SolverCatalog::Status runPolyDoEOf(std::shared_ptr<OptionsList> options, SolverCatalog::Status& status,
                                   std::shared_ptr<UserProblemInterface> problem,
                                   std::shared_ptr<UserProgressInterface> progress,
                                   std::shared_ptr<const Convergence> convergence, int doeBudget,
                                   double squeezingForce, int& evaluations, LoggerDataPtr loggerData,
                                   OptimizationManagerInterface* manager) {
  if (!problem || !convergence) throw Exception("PolyDoE: no problem or convergence");
  const int n = problem->variablesCount();
  if (n < 1) throw InvalidProblem("Problem contains no design variables");
  auto archive = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  auto undefined = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
  {
    auto guesses = UserInterface::prepareInitialGuesses(problem, manager, true, loggerData,
                                                        std::max(1, convergence->maximalConcurrency()));
    // In-box guesses go first, so they get the room if the archive cannot hold them all.
    takeAll(guesses.inBox, *archive);
    takeAll(guesses.outOfBox, *archive);
    takeAll(guesses.inBoxUndefined, *undefined);
    takeAll(guesses.outOfBoxUndefined, *undefined);
  }
  // The guesses, for the final report's marks.
  auto initial = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
  // The run works on archive and undefined themselves, so the marks need an archive of their own,
  // filled before the run starts.
  takeAll(archive, *initial);
  takeAll(undefined, *initial);
  // Ten defined and two undefined guesses give 12 here. If the run ends with 30 designs in both
  // archives, added is 18: an evaluation count of 50 drops to 32, one of 10 to 0.
  const int before = archive->size() + undefined->size();
  const PolyDoESettings settings(options);
  // The callback holds its own reference to initial, so that archive lives as long as the callback
  // does.
  status = settings.polyDoE(
      problem, progress, convergence, doeBudget, squeezingForce, archive, undefined,
      [initial](const Eigen::VectorXd& x) {
        DesignArchiveEntry held;
        return initial->findPoint(held, DesignArchiveEntry(x));
      },
      loggerData, manager);
  const int added = archive->size() + undefined->size() - before;
  // A count of zero or below is left as it is, and a fall in the archive sizes counts as nothing
  // added.
  if (evaluations > 0) evaluations = std::max(0, evaluations - std::max(0, added));
  return status;
}

}  // namespace qx::opt
