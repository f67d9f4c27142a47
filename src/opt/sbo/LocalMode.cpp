// The local mode of a surrogate-based run: a trust box around a centre that moves to the
// designs its filter accepts, resized by the box policies from cycle to cycle.

#include "opt/common/LightDesignArchive.h"
#include "opt/sbo/LSBOFilter.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qx::opt {

// Prepares the state for one cycle. Once switched on, the mode stays on here, whatever the later
// estimates say.
void ProbabilityImprovement::startLocalCycle(LocalModeState& s, bool enabled, int cycle, const TimingEstimate& model,
                                             const TimingEstimate& evaluation, bool explicitBudget, int estimatedBudget,
                                             int budget, int evaluations, bool expensiveConstraints, int sample,
                                             int maximalSample) const {
  if (enabled && !s.active && lsboActivates(cycle, model, evaluation)) {
    s.active = true;
    s.searchCycle = true;
  }
  // Planned after the switch above, so a cycle that has just turned local can already be forced
  // into restoration. Feasibility still refers to the centre left by the previous cycle.
  const RestorationPlan plan = restorationPlan(s.active, explicitBudget, estimatedBudget, budget, evaluations,
                                               expensiveConstraints, s.feasiblePosition, sample, maximalSample);
  s.frpForced = plan.forced;
  s.cycleSample = plan.cycleSample;
  s.centreInitialized = false;
  // An empty reference means that no design has been accepted in this cycle; moveLocalCentre()
  // relies on that. The centre itself is kept.
  s.reference.resize(0);
  s.pushBase.resize(0);
  s.pushDone = false;
}

void ProbabilityImprovement::initializeLocalCentre(LocalModeState& s, const Eigen::VectorXd& reference, double value,
                                                   double violation) {
  // A centre that exists is changed only by moveLocalCentre(), so repeated calls do nothing.
  if (!s.active || s.centre.size() > 0) return;
  s.centre = reference;
  s.centreValue = value;
  s.centreViolation = violation;
  s.feasiblePosition = violation == 0;
  s.shifted = true;
  s.centreInitialized = true;
}

double ProbabilityImprovement::localBoxFactor(LocalModeState& s, bool activity, bool expensiveConstraints) const {
  // The negative result tells the caller that there is no local box this cycle; the stored size
  // stays as it is.
  if (!s.searchCycle) return -1.0;
  BoxPolicyInputs in;
  in.centreInitialized = s.centreInitialized;
  in.expensiveConstraints = expensiveConstraints;
  in.frpForced = s.frpForced;
  in.shifted = s.shifted;
  in.psiAccurate = s.psiAccurate;
  in.feasiblePosition = s.feasiblePosition;
  in.activity = activity;
  const BoxTreatmentPolicy policy = chooseBoxPolicy(in);
  s.boxFactor = lsboBoxSize(policy, s.boxFactor);
  logDebug(logger_, loggerData_, "LSBO box policy: " + boxPolicyName(policy));
  // Only the returned factor is limited here. The state keeps its own size, so a stored 0.001 with
  // a reduction factor of 0.01 yields 0.01 and the next cycle goes on from 0.001.
  return std::min(1.0, std::max(s.boxFactor, settings_.boxReductionFactor));
}

bool ProbabilityImprovement::offerToLocalFilter(LocalModeState& s, LSBO_Filter& filter, double value, double violation,
                                                const DesignArchiveEntry& entry) const {
  Eigen::VectorXd displacedPair, displaced;
  const bool accepted =
      filter.add(value, violation, entry, s.active ? &displacedPair : nullptr, s.active ? &displaced : nullptr, true);
  // Outside the local mode the filter still records the design, but reference and push base stay
  // untouched.
  if (!s.active || !accepted) return accepted;
  // Less violation wins first, and the value decides only between feasible designs. An infeasible
  // design with equal violation does not replace the reference.
  const bool better =
      s.reference.size() == 0 || violation < s.referenceViolation || (violation == 0 && value < s.referenceValue);
  if (better) {
    s.reference = entry.x;
    s.referenceValue = value;
    s.referenceViolation = violation;
  }
  // The push base belongs to the latest accepted design, so an acceptance that displaces nothing
  // clears an earlier one.
  if (displaced.size() == entry.x.size() && displacedPair.size() == 2) {
    s.pushBase = displaced;
    s.pushBaseValue = displacedPair[0];
    s.pushBaseViolation = displacedPair[1];
  } else {
    s.pushBase.resize(0);
  }
  return accepted;
}

bool ProbabilityImprovement::moveLocalCentre(LocalModeState& s, LSBO_Filter& filter, int evaluations,
                                             int estimatedBudget) const {
  s.shifted = s.reference.size() > 0;
  bool converged = false;
  if (s.shifted) {
    s.centre = s.reference;
    s.centreValue = s.referenceValue;
    s.centreViolation = s.referenceViolation;
    s.feasiblePosition = s.centreViolation == 0;
    if (s.feasiblePosition && evaluations >= estimatedBudget) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("LSBO converged: feasible box center, evaluations %1% (estimated %2%)") %
                  evaluations % estimatedBudget);
      converged = true;
    }
  }
  // Uses the violation of the centre after the move, or of the old centre if nothing was accepted.
  if (!converged && s.frpForced) filter.lowerPsiMaximal(settings_.lsboFilterPsiReductionFactor * s.centreViolation);
  return converged;
}

int ProbabilityImprovement::grownBudget(int budget, int evaluations, bool explicitBudget, int localStep, int elasticCap,
                                        double logVolume, int doeStep) {
  // A budget that is not yet spent is returned as it is, without the limits below.
  if (explicitBudget || evaluations < budget) return budget;
  int B = budget;
  if (doeStep > 0) {
    while (evaluations >= B) B += doeStep;
  }
  // Evaluations must be below the cap, or the loop would stick at the cap and never end. A budget
  // of 20 with 45 evaluations and step 10 grows to 50.
  if (localStep > 0 && evaluations < elasticCap) {
    while (evaluations >= B) B = std::min(elasticCap, B + localStep);
  }
  B = std::min(B, 4000);
  // A negative logVolume sets no limit. Comparing logarithms keeps exp() from overflowing on huge
  // spaces, and rounding keeps 23.999… from becoming 23.
  if (logVolume >= 0 && logVolume < std::log(double(B))) B = int(std::rint(std::exp(logVolume)));
  return B;
}

void ProbabilityImprovement::retrainBox(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                        Eigen::VectorXd& retrainLower, Eigen::VectorXd& retrainUpper) const {
  // The width is multiplied by 2d about the same centre, so 0.5 would give the box back unchanged.
  const double d = settings_.lsboRetrainScale;
  retrainLower = (0.5 + d) * lower + (0.5 - d) * upper;
  retrainUpper = (0.5 + d) * upper + (0.5 - d) * lower;
}

}  // namespace qx::opt
