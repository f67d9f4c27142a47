#pragma once
// Simulated annealing for one objective over integer variables in a box. Every move changes
// one variable by ±1 and is accepted by the Metropolis rule at an inverse temperature that
// starts from the typical objective change (estimated from the adapter's archive or from a
// random walk) and rises stage by stage until few moves are accepted; a final stage then
// accepts improvements only. The best design seen is handed back to the adapter on every
// way out of a solve. One object runs one solve at a time (the best design is a member).

#include "opt/common/LightDesignArchive.h"
#include "opt/common/RandomGenerator.h"
#include "opt/local/SolverFrame.h"

#include "opt/common/SharedMutex.h"

#include <vector>

namespace qx::opt {

class Registry;

class IntSA : public LocalSolverFrame {
 public:
  // The annealing state of one solve.
  struct State {
    double beta = 1.0;
    double rate = 0.0;
    double largestChange = 0.0;
    std::vector<int> order;
    ConstVectorPtr lower;
    ConstVectorPtr upper;
  };

  // Takes minimal_rate, N_hit and the seed ("initial_seed" 0 keeps the clock's seed, any
  // other value s seeds with |s|).
  explicit IntSA(std::shared_ptr<OptionsList> options);
  ~IntSA() override;

  // "/Algorithms/IntSA/": the annealing parameters, their bounds and the seed.
  static void registerOptions(Registry& registry);

  std::string name() const override { return "IntSA"; }
  // Throws InvalidProblem "IntSA support INTEGER variables ONLY" for a problem with another
  // type of variable; the convergence part of the result is always NEED_TO_CONTINUE.
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int maximalDimensionality() const override { return kMaximalDimensionality; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return INTEGER; }
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return GradientRequirementsEnum::NOT_USED;
  }
  bool objectivesGradientsPreference() const override { return false; }
  bool isGlobalPhaseSolver() const override { return true; }

  EnumWrapper<OptimizerStatusEnum> anneal(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                          OptimizationManagerInterface* manager, double intensity);
  // 0 with beta set, −1 when a stop was requested, 1 when no variable could be moved.
  int estimateInverseTemperature(const std::shared_ptr<NLPAdapterInterface>& adapter, State& state,
                                 OptimizationManagerInterface* manager);
  // The mean acceptance rate of update_ratio sweeps; −1 when a sweep was stopped.
  double averageAcceptance(const std::shared_ptr<NLPAdapterInterface>& adapter, State& state,
                           OptimizationManagerInterface* manager);
  // One pass over the variables in a new random order; false when a stop was requested.
  bool sweep(const std::shared_ptr<NLPAdapterInterface>& adapter, State& state, OptimizationManagerInterface* manager);

  // The per-solve parameters as the last solve chose them.
  int updateRatio() const;
  double initialTemperatureScaling() const;
  int maximalNt() const;
  double temperatureSchedule() const;
  int seed() const { return generator_.getSeed(); }

 private:
  void chooseParameters(double intensity);

  LoggerPtr logger_;
  bool trace_ = false;
  LoggerDataPtr loggerData_;
  double minimalRate_;
  int hits_;
  int updateRatio_;
  double initialTemperatureScaling_;
  int maximalNt_;
  double temperatureSchedule_;
  mutable qx::opt::SharedMutex parametersMutex_;
  MyRandomGenerator generator_;
  DesignArchiveEntry best_;
};

}  // namespace qx::opt
