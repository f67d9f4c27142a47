#pragma once
// The settings record of one surrogate-based search, read from the
// "/Algorithms/SBO/ProbabilityImprovement/" options and completed by the path that runs the
// search (the squeezed design of experiments, the stochastic and robust drivers, the
// multistart search, the multi-objective search); and the traits record those paths hand to
// the surrogate-model builder.

#include "opt/common/EnumWrapper.h"
#include "opt/solverapi/Enumerations.h"

#include <memory>
#include <utility>
#include <vector>

namespace qx::opt {

class ClusterFilterInterface;
class DoECriterionInterface;
class LightDesignArchive;
class OptimizationProblemDetails;
class OptionsList;
class SBOCriterionInterface;

// What a surrogate model is built for: the responses it refers to, a marker (-1 when made
// afresh) and the global phase intensity. The builder's Traits is this record.
struct SurrogateTraits {
  SurrogateTraits() = default;
  SurrogateTraits(std::vector<int> responseIndices, int index, double gpi)
      : responseIndices(std::move(responseIndices)), index(index), gpi(gpi) {}

  std::vector<int> responseIndices;
  int index = -1;
  double gpi = 0.0;
};

struct SBOParameters {
  // Reads the eight options; the rest starts empty: keepAllSolutions false,
  // collectInitialGuesses true, no archives, criteria, details or traits, DoE budget 0, not
  // cumulative. A malformed option throws InvalidOption, an unknown scenario or grouping
  // name UnknownEnumName.
  explicit SBOParameters(const std::shared_ptr<OptionsList>& options);

  int initialTrainVolume;
  int searchVolume;
  int pointsPerOneSearchVolume;
  int maximalInitialGuesses;
  double coordinateTolerance;
  double objectiveTolerance;
  EnumWrapper<SBOScenarionEnum> scenario;
  EnumWrapper<ProbabilityImprovementEnums::ConstraintsGroupingEnum> constraintsGrouping;
  // The solve hands back every solution of its run, unclustered, in the caller's
  // coordinates.
  bool keepAllSolutions = false;
  // The solve collects the problem's own initial guesses besides the archives given here.
  bool collectInitialGuesses = true;
  // The caller's training designs (receiving the final training set), further training
  // designs outside the boxes, and designs with undefined responses.
  std::shared_ptr<LightDesignArchive> designArchive;
  std::shared_ptr<LightDesignArchive> boxesViolatingArchive;
  std::shared_ptr<LightDesignArchive> undefinedArchive;
  std::shared_ptr<SBOCriterionInterface> criterion;
  std::shared_ptr<ClusterFilterInterface> clusterFilter;
  std::shared_ptr<OptimizationProblemDetails> details;
  // The search runs as an adaptive design of experiments when a DoE criterion is set.
  std::shared_ptr<DoECriterionInterface> doeCriterion;
  std::shared_ptr<DoECriterionInterface> alternativeDoECriterion;
  // The designs the DoE criteria score against (the data archive they were made over): the
  // run adds its evaluated designs to it before each cycle.
  std::shared_ptr<LightDesignArchive> doeData;
  // The squeezed design of experiments sets them: its budget (-1 when none applies) and
  // whether it is cumulative.
  int doeBudget = 0;
  bool cumulativeDoEBudget = false;
  std::shared_ptr<SurrogateTraits> traits;
};

}  // namespace qx::opt
