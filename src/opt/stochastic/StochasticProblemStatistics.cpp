// The statistics of one design of a stochastic problem: objective and constraint estimates
// with their standard and jackknife errors, and the optimality measure of the design with its
// jackknife error, estimated through the calling thread's estimation context.

#include "opt/adapter/DifferentiationOptions.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/stochastic/StochasticProblem.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qx::opt {

namespace {

// Takes one design through a fixed sequence: pick it, estimate its objectives from one pass over
// the samples, estimate its constraints with every sample and again with each left out in turn,
// then optionally measure its optimality. Estimates and errors are two records of the same type
// filled side by side, so an error sits in the field of the value it belongs to. The objective
// pass leaves its samples in the calling thread's point context, which the optimality step then
// activates and steers through the skip index. An undefined response with the full sample empties
// both records and fails the call, whereas a failed optimality step leaves the measure at 0 and
// the call still succeeds.
constexpr double kInfinity = kOptimizerInfinity;
// Keeps the division by sigma finite when all samples of an objective coincide.
constexpr double kDispersionFloor = 2.220446049250313e-12;

// The largest relative violation of the values against their bounds; 0 without values.
double violationMeasure(const double* values, const double* lower, const double* upper, int count) {
  return count > 0 ? maximalRelativeViolation(values, lower, upper, count) : 0.0;
}

void resetRecord(SolutionEstimate& record) { record = SolutionEstimate(); }

// Running means of the values and of their squares of one quantity over the replicates.
struct Moments {
  double mean = 0.0, square = 0.0;
  // The weight is the number of values already folded, so weight 0 discards the initial zeros.
  // After one value 2, folding 4 with weight 1 gives a mean of (1 · 2 + 4) / 2 = 3.
  void fold(double v, double weight) {
    mean = (weight * mean + v) / (weight + 1.0);
    square = (weight * square + v * v) / (weight + 1.0);
  }
  // The variance of the leave-one-out replicates times N − 1, clamped because rounding can push it
  // below 0. For samples 1 and 3 the replicate means are 3 and 1, so mean 2, square 5, variance 1
  // and error 1, which equals the standard error of the mean.
  double jackknife(double N) const { return std::sqrt(std::max(0.0, square - mean * mean) * (N - 1.0)); }
};

// Moments of every quantity of a constraints record, and its error form.
struct RecordMoments {
  std::vector<Moments> constraints, psi;
  std::map<int, Moments> constraintOverrides, psiOverrides;
  Moments psiTotal, psiTotalAlternative;

  // The reference estimate fixes the sizes and override keys. Indexing the maps is enough to
  // create an empty Moments under each key.
  explicit RecordMoments(const SolutionEstimate& shape)
      : constraints(shape.constraints.size()), psi(shape.psi.size()) {
    for (const auto& [i, v] : shape.constraintOverrides) constraintOverrides[i];
    for (const auto& [i, v] : shape.psiOverrides) psiOverrides[i];
  }
  void fold(const SolutionEstimate& r, double weight) {
    for (std::size_t i = 0; i < constraints.size() && i < r.constraints.size(); ++i)
      constraints[i].fold(r.constraints[i], weight);
    for (std::size_t i = 0; i < psi.size() && i < r.psi.size(); ++i) psi[i].fold(r.psi[i], weight);
    // Lookups go through find so that a replicate's record is never extended. The keys depend only
    // on the layout, so replicates of one problem carry the same ones.
    for (auto& [i, m] : constraintOverrides) {
      const auto it = r.constraintOverrides.find(i);
      if (it != r.constraintOverrides.end()) m.fold(it->second, weight);
    }
    for (auto& [i, m] : psiOverrides) {
      const auto it = r.psiOverrides.find(i);
      if (it != r.psiOverrides.end()) m.fold(it->second, weight);
    }
    psiTotal.fold(r.psiTotal, weight);
    psiTotalAlternative.fold(r.psiTotalAlternative, weight);
  }
  void errors(SolutionEstimate& out, double N) const {
    out.constraints.resize(constraints.size());
    out.psi.resize(psi.size());
    for (std::size_t i = 0; i < constraints.size(); ++i) out.constraints[i] = constraints[i].jackknife(N);
    for (std::size_t i = 0; i < psi.size(); ++i) out.psi[i] = psi[i].jackknife(N);
    out.constraintOverrides.clear();
    out.psiOverrides.clear();
    for (const auto& [i, m] : constraintOverrides) out.constraintOverrides[i] = m.jackknife(N);
    for (const auto& [i, m] : psiOverrides) out.psiOverrides[i] = m.jackknife(N);
    out.psiTotal = psiTotal.jackknife(N);
    out.psiTotalAlternative = psiTotalAlternative.jackknife(N);
  }
};

}  // namespace

// Clears the thread's context on entry and again on every way out, including early returns and
// exceptions. Without the second reset, later evaluations on this thread would still see the
// samples and skip index of a finished estimate.
class StochasticProblem::ContextReset {
 public:
  explicit ContextReset(PointContext& context) : context_(context) { context_ = PointContext(); }
  ~ContextReset() { context_ = PointContext(); }
  ContextReset(const ContextReset&) = delete;
  ContextReset& operator=(const ContextReset&) = delete;

 private:
  PointContext& context_;
};

// Fills the record per underlying constraint from the reformulated values, which hold the
// expectation constraints first and the chance sides from index nE on. A skipIndex of −1 uses
// every sample, otherwise that sample is left out. On failure the per-constraint values are
// already zeroed and the totals untouched, so callers must not use the record.
bool StochasticProblem::evaluateConstraintStatistics(const double* x, SolutionEstimate& record, int skipIndex) {
  const int32_t m = layout_.underlyingConstraintsCount, mPrime = layout_.constraintsCount;
  const int32_t nE = layout_.expectationCount(), nS = layout_.sidesCount();
  record.constraints.assign(m, 0.0);
  record.psi.assign(m, 0.0);
  record.constraintOverrides.clear();
  record.psiOverrides.clear();
  std::vector<double> values(mPrime), estimates(nS), frequencies(nS);
  if (!constraints_.defineConstraints(x, values.data(), true, false, skipIndex, nullptr, nullptr, nullptr,
                                      estimates.data(), frequencies.data()))
    return false;
  const double* lower = layout_.constraintsLower.data();
  const double* upper = layout_.constraintsUpper.data();
  record.psiTotal = violationMeasure(values.data(), lower, upper, mPrime);
  // Covers the expectation constraints only. The loop below raises it by the frequency excess of
  // each chance constraint, and the negative start lets the first of these win when there are no
  // expectations.
  record.psiTotalAlternative = nE > 0 ? violationMeasure(values.data(), lower, upper, nE) : -kInfinity;
  for (int32_t i = 0; i < m; ++i) {
    const auto& mapped = layout_.constraintsMap[i];
    if (mapped.type == CHANCE) {
      // A two-sided chance constraint maps to two sides, whose estimates, frequencies and
      // thresholds add up. Frequencies 0.125 and 0.25 against thresholds of 0.2 each give f =
      // 0.375, a = 0.4 and an override psi of −0.025, so the constraint holds.
      double c = 0.0, f = 0.0, a = 0.0;
      for (int32_t index : mapped.indices) {
        const int32_t k = index - nE;
        c += estimates[k];
        f += frequencies[k];
        a += layout_.chanceSides[k].threshold;
      }
      record.constraints[i] = c;
      record.constraintOverrides[i] = f;
      record.psiOverrides[i] = f - a;
      record.psiTotalAlternative = std::max(record.psiTotalAlternative, f - a);
      // Uses the smoothed estimate c, not the counted frequency f. The second term treats −1 as a
      // lower bound. For c = 0.1 and a = 0.25 the result is max(−0.15, −1.1) = −0.15.
      record.psi[i] = std::max((c - a) / std::max(std::fabs(a), 1.0), -1.0 - c);
    } else {
      const int32_t j = mapped.indices.front();
      record.constraints[i] = values[j];
      // Signed: negative inside the bounds, positive outside. The divisor makes the distance
      // relative for bounds larger than 1 in size and absolute for smaller ones. A value of 12
      // against an upper bound of 10 gives 0.2, and 0.6 against 0.5 gives 0.1.
      record.psi[i] = std::max((values[j] - upper[j]) / std::max(std::fabs(upper[j]), 1.0),
                               (lower[j] - values[j]) / std::max(std::fabs(lower[j]), 1.0));
    }
  }
  return true;
}

// A point of the reformulated size in estimates.x is the design to process. With any other size
// the design comes from the reported ones, and that choice empties their archive. The step serves
// only the optimality measure, and the criterion only the choice from the archive.
bool StochasticProblem::estimateStatistics(SolutionEstimate& estimates, SolutionEstimate& errors, bool withTheta,
                                           double step, int criterionIndex,
                                           const std::shared_ptr<SBOCriterionInterface>& givenCriterion) {
  const int32_t K = layout_.objectivesCount, N = layout_.sampleSize, mPrime = layout_.constraintsCount;
  const int32_t nPrime = layout_.reformulatedVariablesCount();
  const double Nd = N;
  // Comes before the next test, so an expensive problem without objectives does not trigger the
  // warning.
  if (isExpensive()) withTheta = false;
  if (K == 0 && withTheta) {
    logWarning(logger_, loggerData_, "Optimality measure estimate makes no sense in CSP context!");
    withTheta = false;
  }

  std::shared_ptr<SBOCriterionInterface> criterion = givenCriterion;
  // A given criterion takes precedence. With K = 2, index 1 weights the objectives (0, 1), a
  // negative index weights them (1, 1), and index 2 leaves no criterion, so designs are ranked by
  // their constraint violation.
  if (!criterion && criterionIndex >= 0 && criterionIndex < K) {
    Eigen::VectorXd weights = Eigen::VectorXd::Zero(K);
    weights[criterionIndex] = 1.0;
    criterion = std::make_shared<sbocriteria::Linear>(weights);
  } else if (!criterion && criterionIndex < 0 && K >= 1) {
    criterion = std::make_shared<sbocriteria::Linear>(Eigen::VectorXd::Ones(K));
  }

  if (int32_t(estimates.x.size()) == nPrime) {
    // Copied first because resetting the record wipes its point as well.
    const std::vector<double> x = estimates.x;
    resetRecord(estimates);
    resetRecord(errors);
    estimates.x = errors.x = x;
    logDebug(logger_, loggerData_, "Processing single input solution");
  } else {
    const std::shared_ptr<LightDesignArchive> archive = reportedDesigns();
    if (!archive) {
      logWarning(logger_, loggerData_, "Cannot process solution: invalid input");
      return false;
    }
    DesignArchiveEntry best, entry;
    double bestScore = kInfinity;
    bool found = false;
    while (archive->getEntry(0, entry)) {
      // Each pass takes entry 0 and removes it, so a refused removal must end the loop or it would
      // read the same entry forever. Entries of the wrong dimensions are removed too, without
      // being considered.
      if (!archive->remove(entry)) break;
      if (entry.f.size() != K || entry.c.size() != mPrime || entry.x.size() != nPrime) continue;
      const double score =
          criterion ? criterion->mean(entry.f, nullptr)
                    : violationMeasure(entry.c.data(), layout_.constraintsLower.data(), layout_.constraintsUpper.data(),
                                       mPrime);
      // Strict, so the first of several equal scores is kept.
      if (score < bestScore) {
        bestScore = score;
        best = entry;
        found = true;
      }
    }
    if (!found) {
      logWarning(logger_, loggerData_, "No valid records found in archive");
      return false;
    }
    resetRecord(estimates);
    resetRecord(errors);
    estimates.x.assign(best.x.data(), best.x.data() + best.x.size());
    errors.x = estimates.x;
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Processing best %1% solution") % (criterion ? "objective" : "feasibility"));
  }
  // Set only now because the resets above cleared the flags.
  for (SolutionEstimate* r : {&estimates, &errors}) {
    r->expensiveResponses = isExpensive();
    r->expensiveChances = layout_.haveExpensiveChances;
  }
  const std::vector<double> x = estimates.x;
  // Must precede the objective pass, whose samples are stored in this context further down.
  ContextReset reset(pointContext_.local());

  if (K >= 1) {
    logDebug(logger_, loggerData_, "Estimating errors in objectives...");
    estimates.objectives.assign(K, 0.0);
    errors.objectives.assign(K, 0.0);
    std::vector<double> scratch(K);
    Eigen::MatrixXd samples;
    Eigen::VectorXd means;
    if (!defineFunctions(x.data(), scratch.data(), true, -1, &samples, &means)) {
      resetRecord(estimates);
      resetRecord(errors);
      logError(logger_, loggerData_, "UNDEFINED objectives at reference point!");
      return false;
    }
    // With one sample the uncertainty is unknown: the errors stay 0.
    const bool spread = N >= 2;
    if (layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE) {
      // Rows are objectives and columns are samples. Both reformulated objectives, mean and
      // dispersion, derive from the first row.
      const Eigen::ArrayXd y = samples.row(0).transpose().array();
      const double m1 = y.mean(), m2 = y.square().mean(), m3 = y.cube().mean(), m4 = y.square().square().mean();
      const double V = m2 - m1 * m1, sigma = std::sqrt(std::max(0.0, V));
      estimates.objectives = {m1, sigma};
      if (spread) {
        errors.objectives[0] = std::sqrt(std::max(0.0, V) / (Nd - 1.0));
        // J is the variance of the squared deviations from the mean, written in raw moments and
        // divided by N − 1. For samples 0, 0, 0, 4 the moments are 1, 4, 16, 64 and V = 3, so the
        // numerator is 48 + 12 − 48 = 12 and J = 4.
        const double J = std::max(0.0, (m4 - m2 * m2 + 4.0 * m1 * m1 * V - 4.0 * m1 * (m3 - m1 * m2)) / (Nd - 1.0));
        // The root of J times N / (N − 1) is the jackknife error of V, and 0.5 / sigma carries it
        // over to the square root of V. Continuing the same samples: 2 · 4/3 · 0.5 / 1.732 ≈ 0.77.
        errors.objectives[1] = std::sqrt(J) * (Nd / (Nd - 1.0)) * 0.5 / (sigma + kDispersionFloor);
      }
    } else {
      for (int32_t l = 0; l < K; ++l) {
        const double mean = samples.row(l).mean(), square = samples.row(l).array().square().mean();
        estimates.objectives[l] = mean;
        // The variance here divides by N, so dividing by N − 1 once more yields the usual standard
        // error of the mean.
        if (spread) errors.objectives[l] = std::sqrt(std::max(0.0, square - mean * mean)) / std::sqrt(Nd - 1.0);
      }
    }
    if (withTheta) {
      PointContext& context = pointContext_.local();
      context.samples = samples;
      context.means = means;
    }
  }

  if (mPrime >= 1) {
    logDebug(logger_, loggerData_, "Estimating errors in constraints...");
    if (!evaluateConstraintStatistics(x.data(), estimates, -1)) {
      resetRecord(estimates);
      resetRecord(errors);
      logError(logger_, loggerData_, "UNDEFINED constraints at reference point!");
      return false;
    }
    // Replicates are weighted by the number already folded; the error maps carry the
    // estimate's keys.
    RecordMoments moments(estimates);
    // Reused across the loop, since every successful evaluation rewrites all the fields that the
    // moments read.
    SolutionEstimate replicate;
    double folded = 0.0;
    for (int32_t s = 0; s < N; ++s) {
      if (!evaluateConstraintStatistics(x.data(), replicate, s)) {
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("UNDEFINED constraints at skip index %1% [ignored]") % s);
        // The count stays put for an undefined replicate, so the weight keeps matching the values
        // folded. One undefined replicate out of 8 leaves the weights 0 to 6.
        continue;
      }
      moments.fold(replicate, folded);
      folded += 1.0;
    }
    moments.errors(errors, Nd);
  }

  if (withTheta) {
    logDebug(logger_, loggerData_, "Estimating error in extremality...");
    // The problem's own tolerance in units of the configured one, with a floor that prevents
    // division by zero. A tolerance of 1e-6 against a configured 1e-4 gives 0.01.
    const double v = layout_.constraintsTolerance /
                     std::max(1.1920928955078125e-7, options_->getDouble("/Convergence/constraints_tolerance"));
    try {
      OptimalDescent descent(options_, 1);
      PointContext& context = pointContext_.local();
      context.active = true;
      context.step = step;
      context.skipIndex = -1;
      context.point = x;
      context.perturbed.assign(layout_.variablesCount, PerturbedData());
      // Throws bad_weak_ptr when no shared_ptr owns the problem. The handler below logs it and the
      // other statistics remain valid.
      const std::shared_ptr<StochasticProblem> self = shared_from_this();
      DifferentiationOptions differentiation(options_);
      differentiation.disableInitialRescaling = true;
      differentiation.tolerateInfeasibility = true;
      const LoggerDataPtr loggerData = loggerData_ ? LoggerData::create(loggerData_) : loggerData_;
      auto user = std::make_shared<UserInterface>(self, layout_.constraintsTolerance, nullptr, loggerData, 3,
                                                  EnumWrapper<OptimalSelectionEnum>(OptimalSelectionEnum(0)), -1.0);
      auto adapter = std::make_shared<MOPAdapter>(options_, user, &differentiation);
      // Both active sets are determined once with the full sample and reused for every replicate,
      // so the replicates differ through the omitted sample and not through a changed set of
      // constraints.
      const ConstActiveSetPtr activeConstraints = adapter->currentActiveConstraints(v);
      const ConstActiveSetPtr activeBounds = adapter->currentActiveBounds(step);
      const auto estimate = [&] {
        return descent.estimate(std::static_pointer_cast<MOPAdapterInterface>(adapter), loggerData, v,
                                activeConstraints.get(), activeBounds.get(), 1.1920928955078126e-8);
      };
      const OptimalDescent::Outcome reference = estimate();
      if (reference.found) {
        Moments theta;
        // Unlike the constraint replicates, a single missing one here discards both the measure
        // and its error. That is also why s can serve directly as the folding weight.
        bool complete = true;
        for (int32_t s = 0; s < N && complete; ++s) {
          // The responses at the point change with the sample left out.
          context.skipIndex = s;
          adapter->forgetCurrentResponses();
          const OptimalDescent::Outcome replicate = estimate();
          complete = replicate.found;
          if (complete) theta.fold(std::fabs(replicate.magnitude), s);
        }
        if (complete) {
          estimates.theta = std::fabs(reference.magnitude);
          errors.theta = theta.jackknife(Nd);
        }
      }
    } catch (const std::bad_weak_ptr& e) {
      logError(logger_, loggerData_, std::string("--- Cannot estimate optimality: bad_weak_ptr exception: ") + e.what());
    } catch (const Exception& e) {
      logError(logger_, loggerData_, std::string("--- Cannot estimate optimality: general exception: ") + e.what());
    }
  }
  return true;
}

}  // namespace qx::opt
