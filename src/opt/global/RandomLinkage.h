#pragma once
// Random linkage: the options of the global search and the registry of the distinct local
// minima of one run. The registry assigns every sample to one minimum (the end point of a
// local search started from it, or the minimum of the nearest better sample), keeps each
// minimum's share of the samples and the running mean of the frame trust at its samples,
// and the distribution of the number of minimizers that the expected-minimizers stopping
// rule reads.

#include "opt/common/EnumWrapper.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {

class NLPAdapterInterface;
class OptionsList;
class RandomGenerator;
class Registry;

// The global search "[RL]" for one objective under linear constraints: uniform samples of
// the polytope of the box and the linear constraints; a local search (a nested manager on
// a replica of the adapter, global phase off) from every sample without a better sample
// within the critical distance; four statistical stopping rules and a sample-size limit.
// The adapter ends at the best local minimum (or back at its start when none counts). A
// global phase intensity below 0.01 or an objective that is not GENERIC gives one local
// search. The generator lives with the solver: a second run continues its stream.
class RandomLinkage : public OptimizerInterface {
 public:
  enum StoppingRulesEnum {
    UNCOVERED_SPACE_FRACTION = 0,
    ESTIMATED_NUMBER_OF_LOCAL_MINIMA,
    DOUBLE_BOX,
    EXPECTED_MINIMIZERS,
    EMPTY_STOPPING_RULE
  };

  explicit RandomLinkage(std::shared_ptr<OptionsList> options);
  ~RandomLinkage() override;

  // The twelve options under "/Algorithms/RandomLinkage/".
  static void registerOptions(Registry& registry);

  std::string name() const override { return "RandomLinkage"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // Solves the one-objective view of the adapter.
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return 1000; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return MIXED; }
  bool acceptsContinuousProblems() const override { return true; }
  bool acceptsIntegerProblems() const override { return true; }
  bool isGlobalSolver() const override { return true; }
  int minimalObjectivesNumber() const override { return 1; }
  int maximalObjectivesNumber() const override { return 1; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override;
  bool objectivesGradientsPreference() const override { return false; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 0; }
  int maximalConstraintsNumber() const override { return 1000; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return false; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return true; }
  bool isGlobalPhaseSolver() const override { return true; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }

  struct Minimum {
    DesignArchiveEntry entry;
    double weight = 0.0;
    double meanTrust = 0.0;
    // Samples assigned to this minimum: the mean trust is over them.
    int64_t samples = 0;
  };

  class MinimaRegistry {
   public:
    // The minimum the adapter's current point lies on (within max(1, ‖x_i‖)·tolerance of
    // minimum i, the first such i), appended when there is none; one sample is registered
    // for it with the adapter's frame trust.
    int32_t registerMinimum(NLPAdapterInterface& adapter, double tolerance);
    // The same for a design whose objective is entry.f[0], found at the given trust.
    int32_t registerMinimum(const DesignArchiveEntry& entry, double trust, double tolerance);
    // One more sample assigned to minimum j.
    void addSample(int32_t j, double trust);

    const std::vector<Minimum>& minima() const { return minima_; }
    int32_t count() const { return count_; }
    int32_t bestIndex() const { return bestIndex_; }
    double mean() const { return mean_; }
    double secondMoment() const { return secondMoment_; }
    const std::vector<double>& distribution() const { return distribution_; }

   private:
    std::vector<Minimum> minima_;
    int32_t count_ = 0;
    int32_t bestIndex_ = -1;
    double mean_ = 0.0;
    double secondMoment_ = 0.0;
    std::vector<double> distribution_;
  };

 private:
  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  bool debugEnabled_ = false;
  double sigma_ = 10.0;
  double maximalCoordinateTolerance_ = 0.1;
  double toleranceScaleFactor_ = 10.0;
  double epsilonUncovered_ = 0.01;
  double epsilonStd_ = 0.5;
  std::shared_ptr<RandomGenerator> generator_;
};

template <>
struct EnumNames<RandomLinkage::StoppingRulesEnum> {
  static constexpr const char* shortName = "StoppingRules";
  static constexpr std::array<const char*, 5> names = {"UNCOVERED_SPACE_FRACTION", "ESTIMATED_NUMBER_OF_LOCAL_MINIMA",
                                                       "DOUBLE_BOX", "EXPECTED_MINIMIZERS", "EMPTY_STOPPING_RULE"};
};

}  // namespace qx::opt
