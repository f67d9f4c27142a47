/*
 * Answers the objective queries itself and sends the constraint queries on to the wrapped problem.
 * The evaluation hooks take a flag that picks between the two, so one override serves both kinds.
 * The constructor asks for the initial guess once and keeps it; the value and the gradient both
 * test hasGuess(), so they describe the same function at any time. On the way back, progress
 * reports and watch calls go to the caller's receiver, if there is one.
 */
#include "opt/stochastic/CSP2Problem.h"

#include "opt/common/OptException.h"

#include <algorithm>
#include <utility>

namespace qx::opt {

namespace {
constexpr double kNormFactor = 1.1920928955078125e-7;  // single-precision epsilon, 2^-23
}

// The problem must not be null: its counts are read in the initializer list. It is copied into the
// wrapper, not moved, because the initializers and the body still use it.
CSP2Problem::CSP2Problem(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress)
    : ProblemWrapper(problem),
      progress_(std::move(progress)),
      variablesCount_(problem->variablesCount()),
      constraintsCount_(problem->constraintsCount()) {
  // Sized before the call below, since the problem writes straight into this buffer. The clamp
  // keeps a negative count from turning into a huge size_t.
  initialGuess_.assign(size_t(std::max<int32_t>(variablesCount_, 0)), 0.0);
  if (problem->objectivesCount() != 0) throw Exception("Underlying problem is NOT CSP");
  // A refusing problem may still have written to the buffer, so its content is dropped. The empty
  // vector is what makes hasGuess() false, except with zero variables, where both forms give 0
  // anyway.
  if (!problem->defineInitialGuess(initialGuess_.data())) initialGuess_.clear();
}

unsigned CSP2Problem::defineInitialGuesses(double* x, double*, double* c) {
  return wrappedProblem_->defineInitialGuesses(x, nullptr, c);
}

void CSP2Problem::defineObjectivesTolerances(double* tolerances) { tolerances[0] = 0.0; }
void CSP2Problem::defineObjectivesLinearity(int32_t* linearity) { linearity[0] = ExternalUserProblemEnums::QUADRATIC; }
void CSP2Problem::defineObjectivesCosts(int32_t* costs) { costs[0] = ExternalUserProblemEnums::CHEAP; }
void CSP2Problem::defineObjectivesUncertainties(int32_t* uncertain) { uncertain[0] = 0; }

// With guess (1, -2) and x = (4, 2) the result is 0.5 (9 + 16) = 12.5. Without a guess, x = (3, 4)
// gives 0.5 · 2^-23 · 25, about 1.5e-6.
double CSP2Problem::objective(const double* x) const {
  double sum = 0.0;
  if (hasGuess()) {
    for (int32_t i = 0; i < variablesCount_; ++i)
      sum += (x[i] - initialGuess_[size_t(i)]) * (x[i] - initialGuess_[size_t(i)]);
    return 0.5 * sum;
  }
  for (int32_t i = 0; i < variablesCount_; ++i) sum += x[i] * x[i];
  return 0.5 * kNormFactor * sum;
}

// For the objective the answer is false and out stays unwritten.
bool CSP2Problem::evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) {
  return objectives ? false : ProblemWrapper::evaluateKindUncertainty(false, x, out, mask);
}

void CSP2Problem::evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                                       SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  // The qualified call goes past ProblemWrapper's own version, so the objective is not asked of a
  // problem that has none.
  if (objectives)
    UserProblemInterface::evaluateObjectivesRepeated(x, out, outOffsets, std::move(sample), count, mask);
  else
    ProblemWrapper::evaluateKindRepeated(false, x, out, outOffsets, std::move(sample), count, mask);
}

void CSP2Problem::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                    const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                    SampleIteratorPtr sample) {
  if (objectives)
    UserProblemInterface::evaluateObjectivesBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  else
    ProblemWrapper::evaluateKindBatch(false, x, xOffsets, out, outOffsets, count, mask, std::move(sample));
}

// The objective depends on x alone, so mask and sample are ignored for it.
void CSP2Problem::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                               SampleIteratorPtr sample) {
  if (objectives)
    out[0] = objective(x);
  else
    ProblemWrapper::evaluateKind(false, x, out, mask, std::move(sample));
}

void CSP2Problem::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                        int32_t* columns, double* values, const int32_t* mask,
                                        SampleIteratorPtr sample) {
  if (!objectives) {
    ProblemWrapper::evaluateKindGradients(false, x, nonZeros, rows, columns, values, mask, std::move(sample));
    return;
  }
  if (nonZeros) *nonZeros = variablesCount_;
  // Without values this is a query for the count or the pattern: one dense row 0 with columns 0 to
  // n - 1. When values are given, rows and columns are not written.
  if (!values) {
    if (rows && columns) {
      for (int32_t j = 0; j < variablesCount_; ++j) {
        rows[j] = 0;
        columns[j] = j;
      }
    }
    return;
  }
  // The factor 0.5 of the objective cancels against the 2 of the square. Guess (1, -2) and x = (4,
  // 2) give (3, 4). The order matches the columns reported above.
  for (int32_t j = 0; j < variablesCount_; ++j)
    values[j] = hasGuess() ? x[j] - initialGuess_[size_t(j)] : kNormFactor * x[j];
}

void CSP2Problem::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                            const DesignVectorRef* xs, const DesignVectorRef*,
                                            const DesignVectorRef* cs, const DesignVectorRef* psis) {
  if (progress_) progress_->reportIntermediateResults(status, count, statuses, xs, nullptr, cs, psis);
}

bool CSP2Problem::watch(bool flag, bool) { return progress_ ? progress_->watch(flag, false) : true; }

}  // namespace qx::opt
