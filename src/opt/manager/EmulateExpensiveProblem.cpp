/*
 * Wraps a problem so that one of its cheap responses is declared expensive, while values and
 * gradients still come from the wrapped problem. The constructor copies the linearities, checks
 * bounds and variable types, and picks the emulated response. The later slots rely on those
 * results: the cost slots overwrite one entry, and the uncertainty slots use the linearity copies
 * to silence responses that are not generic.
 */
#include "opt/manager/EmulateExpensiveProblem.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::opt {

namespace {

// Bounds this close to plus or minus kOptimizerInfinity count as missing too.
constexpr double kNearTolerance = 2.220446049250313e-12;

// Zeroes the uncertainty of every response that is not generic; true while one remains.
bool filterUncertainties(double* out, const std::vector<int32_t>& linearity) {
  // Counts zeros after the clearing. With linearities {LINEAR, GENERIC}, {0.3, 0.2} becomes {0,
  // 0.2}: one zero of two, so true. {0.3, 0} becomes {0, 0}, so false. An empty list also gives
  // false.
  int zeros = 0;
  for (std::size_t i = 0; i < linearity.size(); ++i) {
    if (linearity[i] != ExternalUserProblemEnums::GENERIC) out[i] = 0.0;
    if (out[i] == 0.0) ++zeros;
  }
  return zeros < static_cast<int>(linearity.size());
}

// The counterpart for the declared flags; a null array is left alone.
void clearNonGeneric(int32_t* uncertain, const std::vector<int32_t>& linearity) {
  if (!uncertain) return;
  for (std::size_t i = 0; i < linearity.size(); ++i)
    if (linearity[i] != ExternalUserProblemEnums::GENERIC) uncertain[i] = 0;
}

}  // namespace

EmulateExpensiveProblem::EmulateExpensiveProblem(std::shared_ptr<UserProblemInterface> problem)
    : ForwardingProblem(std::move(problem)) {
  // The arrays are sized by the stored counts, and a problem without objectives or constraints is
  // not asked for their linearity.
  if (objectivesCount_ > 0) {
    objectivesLinearity_.assign(static_cast<std::size_t>(objectivesCount_), 0);
    wrappedProblem_->defineObjectivesLinearity(objectivesLinearity_.data());
  }
  if (constraintsCount_ > 0) {
    constraintsLinearity_.assign(static_cast<std::size_t>(constraintsCount_), 0);
    wrappedProblem_->defineConstraintsLinearity(constraintsLinearity_.data());
  }

  const auto n = static_cast<std::size_t>(std::max(variablesCount_, 0));
  // Starts from infinite bounds, so a bound the wrapped problem does not fill in is treated as
  // missing.
  std::vector<double> lower(n, -kOptimizerInfinity), upper(n, kOptimizerInfinity);
  wrappedProblem_->defineBounds(lower.data(), upper.data());
  if (n > 0) {
    // NaN bounds count as missing: they compare false everywhere.
    const double lo = *std::min_element(lower.begin(), lower.end());
    // The extremes stand for the whole arrays: a single upper bound at infinity makes the largest
    // one infinite and refuses the problem.
    const double hi = *std::max_element(upper.begin(), upper.end());
    const bool nan = std::any_of(lower.begin(), lower.end(), [](double v) { return std::isnan(v); }) ||
                     std::any_of(upper.begin(), upper.end(), [](double v) { return std::isnan(v); });
    if (nan || lo < -kOptimizerInfinity || Numerics::isClose(lo, -kOptimizerInfinity, kNearTolerance) ||
        hi > kOptimizerInfinity || Numerics::isClose(hi, kOptimizerInfinity, kNearTolerance))
      throw InvalidProblem("Unbounded design variables are NOT supported");
  }

  std::vector<int32_t> types(n, 0);
  if (n > 0) wrappedProblem_->defineVariablesTypes(types.data());
  // Runs after the bounds check, so a problem failing both reports its bounds. A problem without
  // variables also ends here, since the empty list holds no INTEGER.
  if (std::find(types.begin(), types.end(), static_cast<int32_t>(INTEGER)) == types.end())
    throw Exception("Invalid usage: expecting to see INTEGER variables");

  // Whatever is not LINEAR qualifies, not just GENERIC.
  const auto nonlinear = [](const std::vector<int32_t>& linearity) {
    return std::find_if(linearity.begin(), linearity.end(),
                        [](int32_t l) { return l != ExternalUserProblemEnums::LINEAR; });
  };
  // Constraints are searched only when no objective qualifies. Objectives {LINEAR, GENERIC} give
  // index 1, whatever the constraints are.
  if (const auto it = nonlinear(objectivesLinearity_); it != objectivesLinearity_.end()) {
    emulatedIsObjective_ = true;
    emulatedIndex_ = static_cast<int32_t>(it - objectivesLinearity_.begin());
  } else if (const auto jt = nonlinear(constraintsLinearity_); jt != constraintsLinearity_.end()) {
    emulatedIsObjective_ = false;
    emulatedIndex_ = static_cast<int32_t>(jt - constraintsLinearity_.begin());
  } else {
    // Everything is linear here, so the first response is taken. With neither objectives nor
    // constraints the index 0 names nothing, and the range check in the cost slots keeps it from
    // being used.
    emulatedIsObjective_ = objectivesCount_ > 0;
    emulatedIndex_ = 0;
  }
}

EmulateExpensiveProblem::~EmulateExpensiveProblem() = default;

unsigned EmulateExpensiveProblem::defineInitialGuesses(double* x, double* f, double* c) {
  return wrappedProblem_->defineInitialGuesses(x, f, c);
}
SampleIteratorPtr EmulateExpensiveProblem::initialSampleIterator() { return wrappedProblem_->initialSampleIterator(); }

bool EmulateExpensiveProblem::evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) {
  const bool answer = wrappedProblem_->evaluateObjectivesUncertainty(x, out, mask);
  // A negative answer or a call without a point is returned as it came, leaving out untouched.
  if (!answer || !x) return answer;
  // The filter can turn a true answer into false, when the only uncertainties found belonged to
  // responses that are not generic.
  return filterUncertainties(out, objectivesLinearity_);
}

bool EmulateExpensiveProblem::evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) {
  const bool answer = wrappedProblem_->evaluateConstraintsUncertainty(x, out, mask);
  if (!answer || !x) return answer;
  return filterUncertainties(out, constraintsLinearity_);
}

// The evaluation slots forward unchanged: the emulation alters what is declared about a response,
// not its computed values.
void EmulateExpensiveProblem::evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                         SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  wrappedProblem_->evaluateObjectivesRepeated(x, out, outOffsets, std::move(sample), count, mask);
}
void EmulateExpensiveProblem::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out,
                                                      const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                                      SampleIteratorPtr sample) {
  wrappedProblem_->evaluateObjectivesBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
}
void EmulateExpensiveProblem::evaluateObjectives(const double* x, double* out, const int32_t* mask,
                                                 SampleIteratorPtr sample) {
  wrappedProblem_->evaluateObjectives(x, out, mask, std::move(sample));
}
void EmulateExpensiveProblem::evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                          int32_t* columns, double* values, const int32_t* mask,
                                                          SampleIteratorPtr sample) {
  wrappedProblem_->evaluateObjectivesGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}

int32_t EmulateExpensiveProblem::objectivesCount() { return objectivesCount_; }
void EmulateExpensiveProblem::defineObjectivesTolerances(double* tolerances) {
  wrappedProblem_->defineObjectivesTolerances(tolerances);
}
// Answers from the copy, so the optimizer sees the same linearities that the choice and the
// filters were based on. The array must hold objectivesCount_ entries.
void EmulateExpensiveProblem::defineObjectivesLinearity(int32_t* linearity) {
  std::copy(objectivesLinearity_.begin(), objectivesLinearity_.end(), linearity);
}
void EmulateExpensiveProblem::defineObjectivesCosts(int32_t* costs) {
  // The wrapped problem writes first; in the other order it would overwrite the emulated entry.
  wrappedProblem_->defineObjectivesCosts(costs);
  if (emulatedIsObjective_ && emulatedIndex_ >= 0 && emulatedIndex_ < objectivesCount_)
    costs[emulatedIndex_] = ExternalUserProblemEnums::EXPENSIVE;
}
void EmulateExpensiveProblem::defineObjectivesUncertainties(int32_t* uncertain) {
  wrappedProblem_->defineObjectivesUncertainties(uncertain);
  // Clears after the wrapped problem has filled the flags, in keeping with the zeros that
  // evaluateObjectivesUncertainty() reports.
  clearNonGeneric(uncertain, objectivesLinearity_);
}

void EmulateExpensiveProblem::defineConstraintsLinearity(int32_t* linearity) {
  std::copy(constraintsLinearity_.begin(), constraintsLinearity_.end(), linearity);
}
void EmulateExpensiveProblem::defineConstraintsCosts(int32_t* costs) {
  wrappedProblem_->defineConstraintsCosts(costs);
  // At most one of the two cost slots changes an entry, since emulatedIsObjective_ selects between
  // them.
  if (!emulatedIsObjective_ && emulatedIndex_ >= 0 && emulatedIndex_ < constraintsCount_)
    costs[emulatedIndex_] = ExternalUserProblemEnums::EXPENSIVE;
}
void EmulateExpensiveProblem::defineConstraintsUncertainties(int32_t* uncertain) {
  wrappedProblem_->defineConstraintsUncertainties(uncertain);
  // Uses the constraints' own linearities, as the filter in evaluateConstraintsUncertainty() does.
  clearNonGeneric(uncertain, constraintsLinearity_);
}

}  // namespace qx::opt
