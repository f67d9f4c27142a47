#pragma once
// The optimizer's own design of experiments over a box cut by linear constraints, with
// integer and stepped variables. When every variable is discrete and the budget covers the
// grid designs not yet archived, every one of them is evaluated (exhaustive mode);
// otherwise the random polytope sampler draws candidates, the discrete coordinates are
// rounded to the variant the regular criterion ranks best, infeasible candidates are
// repaired or skipped, candidates too near an archived design are skipped, and the rest are
// evaluated in batches until the budget is archived or the iteration limit is reached.
// Designs already archived count as guesses. The archived designs go to the final report.
//
// Runs on the caller's thread and starts no threads; the problem receives each batch in one
// call and may evaluate it in parallel.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qx::opt {

class Convergence;
class OptimizationManagerInterface;
class OptionsList;
class RegularDoECriterion;
class Registry;
class SteppedSupport;
class UserProblemInterface;
class UserProgressInterface;

// "/DoE/LightDoE/uniformity_scale" (10.0) and "/DoE/LightDoE/minimal_scale_cutoff" (1/3).
void registerPolyDoEOptions(Registry& registry);

class PolyDoESettings {
 public:
  using Status = EnumWrapper<OptimizerStatusEnum>;
  // Whether a design found in the archives is one of the caller's guesses; asked by the final
  // report for each archived design (may be empty).
  using ReportContext = std::function<bool(const Eigen::VectorXd&)>;

  // The DoE logger; "uniformity_scale" clamped to [1, 1000] and "minimal_scale_cutoff" to
  // [1e-4, 1] (NaN gives 1 for either).
  explicit PolyDoESettings(std::shared_ptr<OptionsList> options);

  // The design of experiments of the problem: budget designs (≤ 0: the default training
  // volume; above 4000: a Warning and 4000), the defined ones stored in archive, the others
  // in undefinedArchive (may be empty). The manager (may be null) records the GPI and the
  // budget and keeps the budget-cap Warning among its diagnostics. Returns the final
  // report's status, NO_CHANGE when the guesses already cover the finite design space,
  // USER_TERMINATED on a stop request, INTERNAL_ERROR when no point can be drawn, or the
  // sampler's failure. An unbounded box or a nonlinear constraint throws InvalidProblem.
  Status polyDoE(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                 std::shared_ptr<const Convergence> convergence, int budget, double squeezeForce,
                 std::shared_ptr<LightDesignArchive> archive, std::shared_ptr<LightDesignArchive> undefinedArchive,
                 ReportContext reportContext, LoggerDataPtr loggerData, OptimizationManagerInterface* manager) const;

  std::shared_ptr<OptionsList> options;
  LoggerPtr logger;
  double uniformityScale;
  double minimalScaleCutoff;
};

// Evaluates the first count columns of the design batch (offsets of each column in the
// offset lists), stores each design in the working archive and in archive (all values
// defined) or undefinedArchive (may be empty); answers how many count toward the budget: the
// defined designs archive took as new, and under a cumulative budget the undefined ones the
// working archive took.
int evaluateAndArchiveBatch(UserProblemInterface& problem, int count, int m, int k, const Eigen::MatrixXd& designs,
                            const std::vector<int32_t>& designOffsets, Eigen::MatrixXd& objectives,
                            const std::vector<int32_t>& objectiveOffsets, Eigen::MatrixXd& constraints,
                            const std::vector<int32_t>& constraintOffsets, DesignArchiveEntry& entry,
                            LightDesignArchive& working, LightDesignArchive& archive,
                            LightDesignArchive* undefinedArchive, bool cumulative, const LoggerPtr& logger,
                            const LoggerDataPtr& loggerData);

// The ascending values of every variable (types 1 integer, 2 stepped) and, when volume is
// given, the number of grid designs. False for a continuous variable, an empty range or
// level set, integer bounds beyond ±2^53, a variable of more than 2^31 − 1 values, or a grid
// above 2^64 − 1 (above 2^31 − 1 when the volume is asked for).
bool collectDiscreteLevels(const std::vector<int32_t>& types, const Eigen::VectorXd& lower,
                           const Eigen::VectorXd& upper, const std::shared_ptr<SteppedSupport>& stepped,
                           std::vector<std::vector<double>>& lists, int64_t* volume);

// Writes the grid designs that have no archived design within the archive's tolerance into
// the plan's columns, in lexicographic order of the value indices (variable 0 slowest),
// stopping when the plan is full; the number written.
int enumerateNewDesigns(const std::vector<std::vector<double>>& lists, const LightDesignArchive& archive,
                        Eigen::MatrixXd& plan);

// Moves point onto the problem's linear constraints by a nested constraint-satisfaction
// solve with the discrete variables pinned; true when it did (point replaced). An optimizer
// exception of the nested solve is logged as a Warning and gives false.
bool restoreFeasibility(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<RegularDoECriterion> criterion,
                        Eigen::VectorXd& point, std::shared_ptr<SteppedSupport> stepped,
                        const std::vector<int>& integerIndices, std::shared_ptr<OptionsList> options,
                        std::shared_ptr<const Convergence> convergence, const LoggerPtr& logger,
                        const LoggerDataPtr& loggerData);

}  // namespace qx::opt
