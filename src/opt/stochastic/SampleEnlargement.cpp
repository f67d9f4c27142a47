/*
 * Judges from a solution and its uncertainties whether the sample is large enough, proposes the
 * next size if not, and converts remaining evaluations into subproblem budgets. sampleEnlargement
 * expresses uncertainties as ratios to their tolerances, where 1 is just acceptable, and squares
 * the worst ratio to get the growth factor. The budget functions count in evaluations of a whole
 * sample rather than of single realizations.
 */
#include "opt/stochastic/SampleEnlargement.h"

#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace qx::opt {

namespace {

double scaled(double tolerance, double value) { return tolerance * std::max(1.0, std::fabs(value)); }

}  // namespace

// Returns -1 for a significant violation, 0 when the sample suffices, else the proposed size. The
// uncertainty vectors must be at least as long as the solution's, whose sizes drive the loops.
int sampleEnlargement(const SolutionEstimate& solution, const SolutionEstimate& uncertainty,
                      const EnlargementTolerances& tolerances, const EnlargementFactors& factors, bool& withinTolerance,
                      int N, bool useTheta, bool checkInfeasibility, const LoggerPtr& logger,
                      const LoggerDataPtr& loggerData) {
  const double psi = solution.psiTotal, psi2 = solution.psiTotalAlternative;
  const double sPsi = uncertainty.psiTotal, sPsi2 = uncertainty.psiTotalAlternative;
  // A violation counts only beyond twice its uncertainty plus the sub-solve tolerance: with
  // uncertainty 0.2 and tolerance 0.01, 0.5 exceeds 0.41 and is significant.
  const bool significant = psi > 2.0 * sPsi + tolerances.subSolve || psi2 > 2.0 * sPsi2 + tolerances.subSolve;
  withinTolerance = false;
  if (checkInfeasibility && significant) return -1;

  double I = 0.0, O = 0.0;
  for (std::size_t i = 0; i < solution.objectives.size(); ++i) {
    const double own = i < tolerances.objectives.size() ? tolerances.objectives[i] : 0.0;
    // The larger tolerance applies, so an objective's own value can loosen the general one but not
    // tighten it.
    I = std::max(
        I, std::fabs(uncertainty.objectives[i]) / std::max(own, scaled(tolerances.objective, solution.objectives[i])));
  }
  for (std::size_t j = 0; j < solution.constraints.size(); ++j) {
    const double own = j < tolerances.constraintsPerResponse.size() ? tolerances.constraintsPerResponse[j] : 0.0;
    O = std::max(O, std::fabs(uncertainty.constraints[j]) /
                        std::max(own, scaled(tolerances.constraints, solution.constraints[j])));
  }
  // Covers objectives and constraints only. It can be true while theta still forces a larger
  // sample, and false while tight psi values allow the return of 0 below.
  withinTolerance = I <= 1.0 && O <= 1.0;
  const double thetaRatio = uncertainty.theta / scaled(tolerances.gradient, solution.theta);
  const bool psiTight = sPsi <= scaled(tolerances.constraints, psi) && sPsi2 <= scaled(tolerances.constraints, psi2);
  if (I <= 1.0 && (O <= 1.0 || psiTight) && (!useTheta || thetaRatio <= 1.0)) return 0;

  double K = std::max(I, 1.0);
  const double objectiveFactor = K * K;
  if (useTheta) K = std::max(K, thetaRatio);
  const double P =
      std::max({sPsi2 / scaled(tolerances.constraints, psi2), sPsi / scaled(tolerances.constraints, psi), O, K});
  // Sampling error shrinks with the square root of the sample size, so a ratio of 3 asks for 9
  // times the samples. The maximum is applied last and wins over the minimum.
  const double Q = std::min(factors.maximal, std::max(factors.minimal, P * P));
  if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
    qv::toolbox::text::ClassicStringStream line;
    line << "Sample enlargement factor: " << std::llround(objectiveFactor) << " [f]   ";
    if (useTheta) line << std::llround(K * K) << " [theta]   ";
    line << std::llround(P * P) << " [psi]   " << std::llround(Q);
    if (Q == factors.minimal)
      line << " (minimal)";
    else if (Q == factors.maximal)
      line << " (maximal)";
    logTrace(logger, loggerData, line.str());
  }
  // A proposal always grows the sample, also where N·Q truncates back to N.
  const double proposed = std::trunc(double(N) * Q);
  // The product is capped before the conversion to int. For N = 10 and Q = 1.05 it truncates to
  // 10, so 11 is returned.
  return int(std::max(std::min(proposed, double(std::numeric_limits<int>::max())), double(N) + 1.0));
}

void statisticsRatios(const SolutionEstimate& solution, const SolutionEstimate& uncertainty, bool useTheta,
                      double& objectiveRatio, double& thetaUncertainty) {
  // Without useTheta the caller's value stays untouched.
  if (useTheta) thetaUncertainty = uncertainty.theta;
  // Without objectives nothing is uncertain.
  double smallest = solution.objectives.empty() ? 0.0 : std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < solution.objectives.size(); ++i)
    smallest = std::min(smallest, uncertainty.objectives[i] / std::max(1.0, std::fabs(solution.objectives[i])));
  objectiveRatio = smallest;
}

int subproblemBudget(int remaining, int sampleSize, int variables) {
  const double d = double(remaining) / double(sampleSize);
  const double q = std::min(d, 4.0 * variables);
  // Up to twice the cap of 4 evaluations per variable, everything is granted; beyond that, the
  // average of d and the cap. With 5 variables the cap is 20: d = 30 gives 30, d = 100 gives 60.
  const double r = 2.0 * q >= d ? d : 0.5 * (d + q);
  return int(std::nearbyint(r));
}

void writeSubproblemBudgets(OptimizationProblemDetails& details, bool expensive, int objectivesBudget,
                            int constraintsBudget, int sampleSize, int variables) {
  details.setBudgetMode(!expensive);
  // Expensive problems get only the mode; otherwise a budget that is not positive leaves its
  // setting unchanged.
  if (expensive) return;
  if (objectivesBudget > 0)
    details.setFunctionsBudget(std::abs(subproblemBudget(objectivesBudget, sampleSize, variables)));
  if (constraintsBudget > 0)
    details.setConstraintsBudget(std::abs(subproblemBudget(constraintsBudget, sampleSize, variables)));
}

}  // namespace qx::opt
