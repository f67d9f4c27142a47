#pragma once
// When the sample of a stochastic solve is large enough, and by how much to enlarge it
// when it is not: the statistical uncertainties of the solution found against the
// tolerances it has to meet. Also the statistics ratios behind the tolerance schedule and
// the budget of one sub-problem.

#include "opt/common/Logger.h"

#include <map>
#include <vector>

namespace qx::opt {

class OptimizationProblemDetails;

// The statistics of one design; a twin record with the same x holds their uncertainties.
struct SolutionEstimate {
  std::vector<double> x;
  std::vector<double> objectives;
  std::vector<double> constraints;
  std::map<int, double> constraintOverrides;
  std::vector<double> psi;
  std::map<int, double> psiOverrides;
  double psiTotal = 0.0;
  double psiTotalAlternative = 0.0;
  double theta = 0.0;  // optimality measure
  bool expensiveResponses = false;
  bool expensiveChances = false;

  // Writes the overridden constraint and psi values into place, when there are constraint
  // overrides and as many psi overrides; otherwise leaves the record as it is.
  void applyOverrides();
};

// What the enlargement rule compares with.
struct EnlargementTolerances {
  double objective = 0.0;                      // Δf, relative
  double gradient = 0.0;                       // Δg, of the optimality measure
  double constraints = 0.0;                    // Δc, relative
  double subSolve = 0.0;                       // the sub-solves' constraints tolerance
  std::vector<double> objectives;              // the caller's per-objective tolerances (negative: 0)
  std::vector<double> constraintsPerResponse;  // the caller's per-constraint tolerances
};

struct EnlargementFactors {
  double minimal = 1.25;
  double maximal = 25.0;
};

// −1 when checkInfeasibility is set and the chance measures are significantly violated;
// 0 when the sample of N is large enough; else the new sample size, at least N + 1.
// withinTolerance tells whether the objective and constraint statistics alone are.
int sampleEnlargement(const SolutionEstimate& solution, const SolutionEstimate& uncertainty,
                      const EnlargementTolerances& tolerances, const EnlargementFactors& factors, bool& withinTolerance,
                      int N, bool useTheta, bool checkInfeasibility, const LoggerPtr& logger,
                      const LoggerDataPtr& loggerData);

// The smallest relative objective uncertainty; with useTheta also the optimality measure's
// uncertainty (else thetaUncertainty is left as it is).
void statisticsRatios(const SolutionEstimate& solution, const SolutionEstimate& uncertainty, bool useTheta,
                      double& objectiveRatio, double& thetaUncertainty);

// The evaluations one sub-problem may spend of the remaining ones at sample size N in n
// variables.
int subproblemBudget(int remaining, int sampleSize, int variables);

// Hands a sub-solve its budgets while the loop's are limited: budget mode for a cheap problem
// only, whose details get the share above of each positive remaining budget (the other
// budget is left as it is); an expensive problem's surrogate search keeps its own volumes.
void writeSubproblemBudgets(OptimizationProblemDetails& details, bool expensive, int objectivesBudget,
                            int constraintsBudget, int sampleSize, int variables);

}  // namespace qx::opt
