/*
 * Combines the sampled responses of one design with its cheap ones and reports values, errors and
 * constraint violations, with the sampled part ahead of the cheap part in the joined vectors.
 * Beyond these it bounds scalar reductions of the responses and finds rates at given reduction
 * levels by a nested optimization over points in the space of sampled observables. For this,
 * reduceRateFunction hands a RateFunctionReductor to the solver; the reductor notes the best
 * evaluations as they happen, and its result() is read once the solve has ended. Responses without
 * a sampled part skip the solve in the lower and upper reductions.
 */
#include "opt/rdo/RDOArchiveEntry.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/rdo/NestedSolve.h"
#include "opt/rdo/RateFunction.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx {
namespace opt {
namespace {

// Marks a record as not yet filled and an evaluation as undefined; both are recognized through
// isFinite.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::VectorXd concatenate(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  Eigen::VectorXd result(a.size() + b.size());
  result << a, b;
  return result;
}

int size(const Eigen::VectorXd& v) { return static_cast<int>(v.size()); }

// value [uncertainty] pairs of a print-out line.
void printPairs(std::ostream& out, const char* label, const Eigen::VectorXd& values, const Eigen::VectorXd& errors) {
  // The loop runs over values, so errors must be at least as long.
  out << label;
  for (Eigen::Index i = 0; i < values.size(); ++i) out << values[i] << " [" << errors[i] << "]  ";
  out << "\n";
}

}  // namespace

RDOArchiveEntry::RDOArchiveEntry(Eigen::VectorXd design, Eigen::VectorXd cheapObjectives,
                                 Eigen::VectorXd cheapObjectiveUncertainties, Eigen::VectorXd cheapConstraints,
                                 Eigen::VectorXd cheapConstraintUncertainties,
                                 std::shared_ptr<RDOConstraintsData> constraints, int expensiveObjectives,
                                 bool pairFlag, std::shared_ptr<const CheapConstraintsData> cheapConstraintsData,
                                 std::shared_ptr<const Config> config)
    : design_(std::move(design)),
      cheapObjectives_(std::move(cheapObjectives)),
      cheapObjectiveUncertainties_(std::move(cheapObjectiveUncertainties)),
      cheapConstraints_(std::move(cheapConstraints)),
      cheapConstraintUncertainties_(std::move(cheapConstraintUncertainties)),
      cheapConstraintsData_(std::move(cheapConstraintsData)),
      sample_(std::make_shared<RDOSampleEntry>(std::move(constraints), expensiveObjectives, pairFlag)),
      config_(std::move(config)) {
  // Read from the member, since the parameter has been moved from.
  const size_t cheap = static_cast<size_t>(cheapConstraints_.size());
  // The later methods rely on this check: they index the bounds and uncertainties by cheap
  // constraint without testing again. Missing cheap constraint data is accepted when there are no
  // cheap constraints.
  if (cheapObjectiveUncertainties_.size() != cheapObjectives_.size() ||
      cheapConstraintUncertainties_.size() != cheapConstraints_.size() ||
      (cheap && (!cheapConstraintsData_ || cheapConstraintsData_->lower.size() != cheap ||
                 cheapConstraintsData_->upper.size() != cheap))) {
    throw Exception("Inconsistent cheap responses of an RDO archive entry");
  }
}

Eigen::VectorXd RDOArchiveEntry::objectiveValues() const {
  return concatenate(sample_->means(false).head(expensiveObjectivesCount()), cheapObjectives_);
}

Eigen::VectorXd RDOArchiveEntry::objectiveErrors() const {
  return concatenate(sample_->standardErrors(false).head(expensiveObjectivesCount()), cheapObjectiveUncertainties_);
}

// The flag concerns the sampled constraints alone; cheap values are appended as they are.
Eigen::VectorXd RDOArchiveEntry::constraintValues(bool transformed) const {
  return concatenate(sample_->means(transformed).tail(expensiveConstraintsCount()), cheapConstraints_);
}

Eigen::VectorXd RDOArchiveEntry::constraintErrors(bool transformed) const {
  return concatenate(sample_->standardErrors(transformed).tail(expensiveConstraintsCount()),
                     cheapConstraintUncertainties_);
}

// The tolerance is already subtracted, so zero or less means satisfied within the tolerance.
Eigen::VectorXd RDOArchiveEntry::cheapPsi() const {
  Eigen::VectorXd result(cheapConstraints_.size());
  for (Eigen::Index i = 0; i < result.size(); ++i) {
    const size_t k = static_cast<size_t>(i);
    result[i] = RDOConstraintsData::violation(cheapConstraints_[i], cheapConstraintsData_->lower[k],
                                              cheapConstraintsData_->upper[k]) -
                cheapConstraintsData_->tolerance;
  }
  return result;
}

Eigen::VectorXd RDOArchiveEntry::cheapPsiUncertainties() const {
  // The uncertainty is scaled like the term of the violation that attains the maximum.
  Eigen::VectorXd result(cheapConstraints_.size());
  for (Eigen::Index i = 0; i < result.size(); ++i) {
    const size_t k = static_cast<size_t>(i);
    const double c = cheapConstraints_[i], lb = cheapConstraintsData_->lower[k], ub = cheapConstraintsData_->upper[k];
    const double lowerScale = std::max(1.0, std::fabs(lb)), upperScale = std::max(1.0, std::fabs(ub));
    // With bounds 0 and 10 and the value 12, the lower term is (0 - 12) / 1 = -12 and the upper
    // one (12 - 10) / 10 = 0.2. The upper one attains the maximum, so an uncertainty of 0.5
    // becomes 0.05. A tie goes to the upper bound.
    const bool lowerAttains = (lb - c) / lowerScale > (c - ub) / upperScale;
    result[i] = cheapConstraintUncertainties_[i] / (lowerAttains ? lowerScale : upperScale);
  }
  return result;
}

Eigen::VectorXd RDOArchiveEntry::psiValues(bool transformed) const {
  return concatenate(sample_->constraintViolations(transformed), cheapPsi());
}

Eigen::VectorXd RDOArchiveEntry::psiUncertainties(bool transformed) const {
  Eigen::VectorXd expensive = sample_->constraintViolationErrors(transformed);
  // A sample may give no errors of the expected length; zeros then keep the positions in step with
  // psiValues().
  if (expensive.size() != expensiveConstraintsCount()) expensive = Eigen::VectorXd::Zero(expensiveConstraintsCount());
  return concatenate(expensive, cheapPsiUncertainties());
}

// The worst violation over sampled and cheap constraints: -0.2 from the cheap and 0.1 from the
// sampled ones give 0.1. Without constraints it is 0, which counts as feasible.
double RDOArchiveEntry::totalPsi(bool transformed) const {
  const int nC = expensiveConstraintsCount();
  if (cheapConstraints_.size() == 0) return nC ? sample_->maximalViolation(transformed) : 0.0;
  const double cheap = relativeViolation(cheapConstraints_.data(), size(cheapConstraints_),
                                         cheapConstraintsData_->lower.data(), cheapConstraintsData_->upper.data()) -
                       cheapConstraintsData_->tolerance;
  return nC ? std::max(cheap, sample_->maximalViolation(transformed)) : cheap;
}

// Gives the uncertainty that belongs to the worst violation, not the largest uncertainty. The
// three branches follow from which kinds of constraints the entry has.
double RDOArchiveEntry::totalPsiUncertainty(bool transformed) const {
  const int nC = expensiveConstraintsCount();
  if (cheapConstraints_.size() == 0) {
    return nC ? sample_->maximalViolationError(nullptr, nullptr, nullptr, transformed) : 0.0;
  }
  if (nC == 0) {
    const Eigen::VectorXd psi = cheapPsi();
    // There is at least one cheap constraint here, so index 0 exists. The strict comparison below
    // keeps the first of equal violations.
    Eigen::Index worst = 0;
    for (Eigen::Index i = 1; i < psi.size(); ++i) {
      if (psi[i] > psi[worst]) worst = i;
    }
    return cheapPsiUncertainties()[worst];
  }
  const Eigen::VectorXd lower =
      Eigen::Map<const Eigen::VectorXd>(cheapConstraintsData_->lower.data(), size(cheapConstraints_));
  const Eigen::VectorXd upper =
      Eigen::Map<const Eigen::VectorXd>(cheapConstraintsData_->upper.data(), size(cheapConstraints_));
  // With both kinds present, the cheap values and bounds go to the sample so that its maximum can
  // range over them as well.
  return sample_->maximalViolationError(&cheapConstraints_, &lower, &upper, transformed);
}

// Compares current estimates without regard to their uncertainty. Feasibility comes first:
// violations 0.1 against 0.3 win, 0.1 against -0.2 lose, and -0.2 against 0.1 win whatever the
// objectives. Two feasible entries go on to the objectives.
bool RDOArchiveEntry::isBetterThan(const RDOArchiveEntry& other) const {
  const int totalF = expensiveObjectivesCount() + size(cheapObjectives_);
  const int totalC = expensiveConstraintsCount() + size(cheapConstraints_);
  if (totalC > 0) {
    const double p = totalPsi(false), q = other.totalPsi(false);
    if (p > 0) return q > 0 && p < q;
    if (q > 0) return true;
    // With no objectives, the entry deeper inside its constraints wins; equal ones are not better
    // than each other.
    if (totalF == 0) return p < q;
  }
  const Eigen::VectorXd a = objectiveValues(), b = other.objectiveValues();
  if (b.size() != a.size()) throw Exception("RDO archive entries with different objective counts compared");
  return Numerics::comparePareto(a.data(), b.data(), totalF, 2.220446049250313e-16) == Numerics::PARETO_FIRST_DOMINATES;
}

// Reduces the sample means directly, with no nested solve; the result is an estimate, not a bound.
double RDOArchiveEntry::nominalObjectiveReduction(const RateFunctionReductionPtr& reductionF) const {
  if (!reductionF) throw Exception("Objective reduction is not given");
  const Eigen::VectorXd means = sample_->means(false);
  return reductionF->reduce(means.data(), expensiveObjectivesCount(), cheapObjectives_.data(), size(cheapObjectives_));
}

double RDOArchiveEntry::nominalConstraintReduction(const RateFunctionReductionPtr& reductionC) const {
  if (!reductionC) throw Exception("Constraint reduction is not given");
  const Eigen::VectorXd means = sample_->means(false);
  // The means hold the sampled objectives first, so the constraints start at that offset.
  return reductionC->reduce(means.data() + expensiveObjectivesCount(), expensiveConstraintsCount(),
                            cheapConstraints_.data(), size(cheapConstraints_));
}

// Common path of the minimal, maximal and rate computations, which differ in mode and levels.
// Without an entry configuration the defaults of Config apply.
double RDOArchiveEntry::reduceRateFunction(int mode, double levelF, RateFunctionReductionPtr reductionF, double levelC,
                                           RateFunctionReductionPtr reductionC) const {
  const std::shared_ptr<const Config> config = config_ ? config_ : std::make_shared<const Config>();
  // The reductor keeps a bare pointer to this entry, so it must not outlive this call.
  auto reductor = std::make_shared<RateFunctionReductor>(this, mode, levelF, std::move(reductionF), levelC,
                                                         std::move(reductionC), *config);
  NestedSolveSettings settings;
  settings.gradientTolerance = config->absolute_gradient_tolerance;
  settings.objectiveTolerance = config->objective_tolerance;
  settings.coordinateTolerance = config->coordinate_tolerance;
  settings.maximalIterations = config->maximal_iterations;
  settings.flavor = config->flavor;
  // The answer is read from the best evaluations met, not from the solver's final point.
  solveNested(reductor, nullptr, config->options, config->loggerData, settings, false);
  return reductor->result();
}

double RDOArchiveEntry::minimalReduction(RateFunctionReductionPtr reductionF,
                                         RateFunctionReductionPtr reductionC) const {
  // The mode is fixed before the next line moves the pointer away. If both reductions are given,
  // the objective one decides.
  const int mode = reductionF ? MINIMIZE_OBJECTIVE : MINIMIZE_CONSTRAINT;
  // The levels are read by the rate modes alone, so the zeros have no effect here.
  return reduceRateFunction(mode, 0.0, std::move(reductionF), 0.0, std::move(reductionC));
}

double RDOArchiveEntry::maximalReduction(RateFunctionReductionPtr reductionF,
                                         RateFunctionReductionPtr reductionC) const {
  const int mode = reductionF ? MAXIMIZE_OBJECTIVE : MAXIMIZE_CONSTRAINT;
  return reduceRateFunction(mode, 0.0, std::move(reductionF), 0.0, std::move(reductionC));
}

double RDOArchiveEntry::reductionRate(double levelF, RateFunctionReductionPtr reductionF, double levelC,
                                      RateFunctionReductionPtr reductionC) const {
  // Both reductions give the joint rate, one gives its own rate. The mode has to be settled before
  // the pointers are moved in the call below.
  const int mode = reductionF && reductionC ? JOINT_RATE : reductionF ? OBJECTIVE_RATE : CONSTRAINT_RATE;
  return reduceRateFunction(mode, levelF, std::move(reductionF), levelC, std::move(reductionC));
}

double RDOArchiveEntry::lowerObjectiveReduction(RateFunctionReductionPtr reductionF) const {
  // Without sampled objectives there is nothing for the solver to vary: the cheap values are
  // fixed, and the reduction at the means is already the bound. The constraint versions below do
  // the same.
  if (expensiveObjectivesCount() == 0) return nominalObjectiveReduction(reductionF);
  return minimalReduction(std::move(reductionF), nullptr);
}

double RDOArchiveEntry::lowerConstraintReduction(RateFunctionReductionPtr reductionC) const {
  if (expensiveConstraintsCount() == 0) return nominalConstraintReduction(reductionC);
  return minimalReduction(nullptr, std::move(reductionC));
}

double RDOArchiveEntry::upperConstraintReduction(RateFunctionReductionPtr reductionC) const {
  if (expensiveConstraintsCount() == 0) return nominalConstraintReduction(reductionC);
  return maximalReduction(nullptr, std::move(reductionC));
}

// Sections for absent kinds of responses are left out. Sampled objectives are printed
// untransformed, violations in their transformed form.
std::ostream& operator<<(std::ostream& out, const RDOArchiveEntry& entry) {
  const int nF = entry.expensiveObjectivesCount(), nC = entry.expensiveConstraintsCount();
  out << "    Sample size:   " << entry.sampleSize() << "\n";
  out << "    Design:        " << entry.design() << "\n";
  if (nF > 0) {
    printPairs(out, "    Expensive F:   ", entry.sample()->means(false).head(nF),
               entry.sample()->standardErrors(false).head(nF));
  }
  if (entry.cheapObjectives().size() > 0) {
    printPairs(out, "    Cheap F:       ", entry.cheapObjectives(),
               entry.objectiveErrors().tail(entry.cheapObjectives().size()));
  }
  if (nC > 0) {
    printPairs(out, "    Expensive Psi: ", entry.psiValues(true).head(nC), entry.psiUncertainties(true).head(nC));
  }
  if (entry.cheapConstraints().size() > 0) {
    printPairs(out, "    Cheap Psi:     ", entry.cheapPsi(), entry.cheapPsiUncertainties());
  }
  if (nC + entry.cheapConstraints().size() > 0) {
    out << "    Total Psi:     " << entry.totalPsi(true) << " [" << entry.totalPsiUncertainty(true) << "]\n";
  }
  return out;
}

// ---- the nested problem ----

RDOArchiveEntry::RateFunctionReductor::RateFunctionReductor(const RDOArchiveEntry* entry, int mode, double levelF,
                                                            RateFunctionReductionPtr reductionF, double levelC,
                                                            RateFunctionReductionPtr reductionC, const Config& config)
    : entry_(entry),
      mode_(mode),
      levelF_(levelF),
      reductionF_(std::move(reductionF)),
      levelC_(levelC),
      reductionC_(std::move(reductionC)),
      rateTolerance_(config.rate_function_tolerance),
      constraintsTolerance_(config.absolute_constraints_tolerance),
      bestValue_(kNaN),
      bestViolation_(kNaN) {}

// The unknowns are one value per sampled observable, objectives before constraints; reduceF and
// reduceC cut the point at that border.
int32_t RDOArchiveEntry::RateFunctionReductor::variablesCount() { return entry_->sample()->observablesCount(); }

void RDOArchiveEntry::RateFunctionReductor::defineBounds(double* lower, double* upper) {
  const Eigen::VectorXd lo = entry_->sampleLowerBounds(), hi = entry_->sampleUpperBounds();
  std::copy(lo.data(), lo.data() + lo.size(), lower);
  std::copy(hi.data(), hi.data() + hi.size(), upper);
}

bool RDOArchiveEntry::RateFunctionReductor::defineInitialGuess(double* x) {
  const Eigen::VectorXd lo = entry_->sampleLowerBounds(), hi = entry_->sampleUpperBounds();
  const Eigen::VectorXd means = entry_->sample()->means(false);
  // Starts from the sample means, moved into the box where needed: with bounds 0 and 1, a mean of
  // 1.2 starts at 1.
  for (Eigen::Index i = 0; i < means.size(); ++i) x[i] = std::min(hi[i], std::max(lo[i], means[i]));
  return true;
}

int32_t RDOArchiveEntry::RateFunctionReductor::constraintsCount() {
  // The range tests on the mode need the rate enumerators to stay adjacent, from OBJECTIVE_RATE to
  // JOINT_RATE; the minimize and maximize modes are tested in the same way.
  if (mode_ < OBJECTIVE_RATE || mode_ > JOINT_RATE) return 0;
  return (reductionF_ ? 1 : 0) + (reductionC_ ? 1 : 0);
}

// Equal bounds make these equalities: evaluateConstraints subtracts the level, so 0 means that the
// reduction hits its level exactly.
void RDOArchiveEntry::RateFunctionReductor::defineConstraintsBounds(double* lower, double* upper) {
  const int m = constraintsCount();
  std::fill(lower, lower + m, 0.0);
  std::fill(upper, upper + m, 0.0);
}

double RDOArchiveEntry::RateFunctionReductor::reduceF(const Eigen::VectorXd& y) const {
  if (!reductionF_) throw Exception("Objective reduction is not given");
  const Eigen::VectorXd& cheap = entry_->cheapObjectives();
  return reductionF_->reduce(y.data(), entry_->expensiveObjectivesCount(), cheap.data(), size(cheap));
}

double RDOArchiveEntry::RateFunctionReductor::reduceC(const Eigen::VectorXd& y) const {
  if (!reductionC_) throw Exception("Constraint reduction is not given");
  const Eigen::VectorXd& cheap = entry_->cheapConstraints();
  return reductionC_->reduce(y.data() + entry_->expensiveObjectivesCount(), entry_->expensiveConstraintsCount(),
                             cheap.data(), size(cheap));
}

// The solver minimizes, so the maximizing modes enter with the opposite sign, which result()
// undoes.
double RDOArchiveEntry::RateFunctionReductor::modeValue(const Eigen::VectorXd& y) const {
  switch (mode_) {
    case MINIMIZE_OBJECTIVE:
      return reduceF(y);
    case MAXIMIZE_OBJECTIVE:
      return -reduceF(y);
    case MINIMIZE_CONSTRAINT:
      return reduceC(y);
    case MAXIMIZE_CONSTRAINT:
      return -reduceC(y);
    default:
      throw Exception("Unknown mode");
  }
}

// Keeps the smallest value; the first one replaces the NaN. Callers pass finite values and must
// not hold the mutex, which is locked here.
void RDOArchiveEntry::RateFunctionReductor::recordValue(double value) {
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  if (!Numerics::isFinite(bestValue_) || bestValue_ > value) bestValue_ = value;
}

void RDOArchiveEntry::RateFunctionReductor::evaluateObjectives(const double* x, double* out, const int32_t*,
                                                               SampleIteratorPtr) {
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(x, variablesCount());
  if (mode_ >= OBJECTIVE_RATE && mode_ <= JOINT_RATE) {
    // Not recorded here: whether the point meets the levels is known only to evaluateConstraints,
    // which does the recording for the rate modes.
    out[0] = RDOmisc::rateFunction(*entry_->sample(), y, rateTolerance_);
    return;
  }
  if (mode_ < MINIMIZE_OBJECTIVE || mode_ > MAXIMIZE_CONSTRAINT) throw Exception("Unknown mode");
  // Points outside the hull are reported as NaN and stay out of the record, so they cannot become
  // the answer.
  if (!entry_->sample()->isInsideHull(y)) {
    out[0] = kNaN;
    return;
  }
  out[0] = modeValue(y);
  if (Numerics::isFinite(out[0])) recordValue(out[0]);
}

void RDOArchiveEntry::RateFunctionReductor::evaluateConstraints(const double* x, double* out, const int32_t*,
                                                                SampleIteratorPtr) {
  // Only the rate modes have constraints.
  if (mode_ < OBJECTIVE_RATE || mode_ > JOINT_RATE) return;
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(x, variablesCount());
  int written = 0;
  // Objective first, then constraint, packed without a gap: with a constraint reduction alone, its
  // residual goes to out[0].
  if (reductionF_) out[written++] = reduceF(y) - levelF_;
  if (reductionC_) out[written++] = reduceC(y) - levelC_;
  if (!Numerics::isFinite(out, written)) return;
  double v = 0.0;
  for (int i = 0; i < written; ++i) v = std::max(v, std::fabs(out[i]));
  // The worst residual decides. For a level of 1, a reduction of 1.0004 leaves 0.0004, which
  // passes a tolerance of 0.001, and the rate at this point becomes a candidate for the answer.
  if (v <= constraintsTolerance_) {
    // Evaluated again with a fixed 1e-8, so the recorded rate does not depend on the tolerance
    // configured for the solver's own evaluations.
    const double rate = RDOmisc::rateFunction(*entry_->sample(), y, 1e-8);
    if (Numerics::isFinite(rate)) {
      recordValue(rate);
      return;
    }
  }
  // Reached when the residual is too large or the rate is not finite. The lock is taken only now,
  // as recordValue() above locks the same mutex.
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  if (!Numerics::isFinite(bestViolation_) || bestViolation_ > v) {
    // Value and point change together under the lock, so result() sees a matching pair.
    bestViolation_ = v;
    bestViolationPoint_ = y;
  }
}

// A large substitute for a missing value that still grows with the distance from the means: a
// distance of 0.5 with means of norm 5 gives 0.5 / (2^-23 * 5) = 838860.8. The lower limit of 1
// avoids dividing by zero when the means vanish.
double RDOArchiveEntry::RateFunctionReductor::distancePenalty(const Eigen::VectorXd& y) const {
  const Eigen::VectorXd means = entry_->sample()->means(false);
  return (y - means).norm() / (1.1920928955078125e-7 * std::max(1.0, means.norm()));
}

// Last resort of result() when the solve left no usable record: one evaluation at the centre of
// the box. For the minimize and maximize modes, a centre outside the hull or a value that is not
// finite gives the distance penalty instead.
double RDOArchiveEntry::RateFunctionReductor::midpointValue() const {
  const Eigen::VectorXd m = (entry_->sampleUpperBounds() + entry_->sampleLowerBounds()) * 0.5;
  if (mode_ >= OBJECTIVE_RATE && mode_ <= JOINT_RATE)
    return RDOmisc::rateFunction(*entry_->sample(), m, rateTolerance_);
  if (mode_ < MINIMIZE_OBJECTIVE || mode_ > MAXIMIZE_CONSTRAINT) throw Exception("Unknown mode");
  const double value = entry_->sample()->isInsideHull(m) ? modeValue(m) : kNaN;
  return Numerics::isFinite(value) ? value : distancePenalty(m);
}

// Falls back in steps: the best recorded value, then for rate modes the penalty of the point
// closest to meeting the levels, then the centre of the box.
double RDOArchiveEntry::RateFunctionReductor::result() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (Numerics::isFinite(bestValue_)) return negated() ? -bestValue_ : bestValue_;
  if (mode_ >= OBJECTIVE_RATE && mode_ <= JOINT_RATE && Numerics::isFinite(bestViolation_) &&
      bestViolationPoint_.size() > 0) {
    return distancePenalty(bestViolationPoint_);
  }
  // The evaluation that follows reads nothing the mutex guards, so it need not hold up other users
  // of the record.
  lock.unlock();
  const double value = midpointValue();
  // The sign change applies to a penalty as well: when negated() holds, a penalty of 838860.8 is
  // returned as -838860.8.
  return negated() ? -value : value;
}

}  // namespace opt
}  // namespace qx
