/*
 * Places a view between a wrapped problem and the solvers: queries go down with the objectives
 * removed or replaced, and progress reports come back up through the same object to the caller's
 * sink. Wrapped objectives are evaluated into private buffers laid out by row offsets, because the
 * caller's buffers are sized for the view's objective count and not for the wrapped one. The
 * derived view checks its kind first and then either substitutes its own objective or forwards the
 * call. For initial guesses the count query has to come before the data query, since it sets that
 * query's row limit.
 */
#include "opt/manager/Problem2CSP.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace qx::opt {

namespace {

// The offsets i · width of count rows; a matrix whose offsets leave 32 bits is refused.
std::vector<int32_t> rowOffsets(int32_t count, int32_t width) {
  // The product is formed in 64 bits, since in 32 bits it could overflow before the comparison:
  // 50,000 rows of 50,000 values give 2,500,000,000, which is above the INT_MAX of 2,147,483,647
  // and is refused.
  if (count > 0 && static_cast<int64_t>(count) * width > INT_MAX)
    throw Exception("Too many values for one evaluation request");
  std::vector<int32_t> offsets(static_cast<std::size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) offsets[static_cast<std::size_t>(i)] = i * width;
  return offsets;
}

const double kUndefined = std::numeric_limits<double>::quiet_NaN();

}  // namespace

Problem2CSP::Problem2CSP(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress)
    : ForwardingProblem(std::move(problem)), progress_(std::move(progress)) {}

Problem2CSP::~Problem2CSP() = default;

unsigned Problem2CSP::countGuesses(double* f, double* c) {
  const unsigned count = wrappedProblem_->defineInitialGuesses(nullptr, f, c);
  // A data query made before any count query finds the initial 0 here and writes no rows.
  guessesCount_.store(count);
  return count;
}

// The wrapped query takes no row limit, so the guesses are fetched into private rows and cut to
// limit afterwards. If the count query returned 3 and the problem now holds 5, three rows are
// copied; if it now holds 2, two are. x must be non-null.
unsigned Problem2CSP::fetchGuesses(double* x, double* c, unsigned limit, bool withObjectives,
                                   std::vector<double>& objectives) {
  objectives.clear();
  if (limit == 0) return 0;
  const unsigned available = wrappedProblem_->defineInitialGuesses(nullptr, nullptr, nullptr);
  if (available == 0) return 0;
  const auto m = static_cast<std::size_t>(available);
  const auto n = static_cast<std::size_t>(std::max(variablesCount_, 0));
  const auto nc = static_cast<std::size_t>(std::max(constraintsCount_, 0));
  const auto no = static_cast<std::size_t>(std::max(objectivesCount_, 0));
  // Buffers of at least one value, so that a data query is never taken for a count query.
  std::vector<double> designs(std::max<std::size_t>(m * n, 1)), constraints(c ? std::max<std::size_t>(m * nc, 1) : 0);
  if (withObjectives) objectives.assign(std::max<std::size_t>(m * no, 1), 0.0);
  wrappedProblem_->defineInitialGuesses(designs.data(), withObjectives ? objectives.data() : nullptr,
                                        c ? constraints.data() : nullptr);
  const std::size_t rows = std::min<std::size_t>(m, limit);
  std::copy_n(designs.begin(), rows * n, x);
  if (c) std::copy_n(constraints.begin(), rows * nc, c);
  return static_cast<unsigned>(rows);
}

unsigned Problem2CSP::defineInitialGuesses(double* x, double* f, double* c) {
  if (!x) return countGuesses(f, c);
  const unsigned limit = guessesCount_.load();
  std::vector<double> objectives;  // the caller's objectives are never written
  return fetchGuesses(x, c, limit, objectivesCount_ > 0 && limit > 0, objectives);
}

bool Problem2CSP::evaluateObjectivesUncertainty(const double*, double*, const int32_t*) { return false; }

void Problem2CSP::evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) {
  throw Exception("Problem2CSP has no objectives by definition");
}

int32_t Problem2CSP::objectivesCount() { return 0; }

void Problem2CSP::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                            const DesignVectorRef* xs, const DesignVectorRef* fs,
                                            const DesignVectorRef* cs, const DesignVectorRef* psis) {
  if (!progress_) return;
  // A report without designs is passed on before count is cast to an unsigned size below, where a
  // negative value would become a huge one.
  if (count <= 0) {
    progress_->reportIntermediateResults(status, count, statuses, xs, fs, cs, psis);
    return;
  }
  // Each design gets a view even when the wrapped problem has no objectives; the views then stay
  // as initialised here. The incoming fs is not used from here on.
  std::vector<DesignVectorRef> views(static_cast<std::size_t>(count));
  std::vector<double> results;
  if (objectivesCount_ > 0) {
    const int32_t n = std::max(variablesCount_, 0);
    const auto inOffsets = rowOffsets(count, n);
    const auto outOffsets = rowOffsets(count, objectivesCount_);
    // Zero is the filler: a null xs, a null design or one shorter than n leaves zeros, so a design
    // of 2 values in a problem with 3 variables is evaluated with 0 as the third. Longer designs
    // are cut at n.
    std::vector<double> designs(std::max<std::size_t>(static_cast<std::size_t>(count) * n, 1), 0.0);
    for (int32_t i = 0; xs && i < count; ++i) {
      const DesignVectorRef& design = xs[i];
      if (design.values)
        std::copy_n(design.values, std::min(std::max(design.size, 0), n), designs.begin() + inOffsets[i]);
    }
    results.assign(static_cast<std::size_t>(count) * objectivesCount_, 0.0);
    wrappedProblem_->evaluateObjectivesBatch(designs.data(), inOffsets.data(), results.data(), outOffsets.data(), count,
                                             nullptr, nullptr);
    // Each view points into results, which ends with this method, so the sink can read the
    // objectives during the call only and has to copy what it keeps.
    for (int32_t i = 0; i < count; ++i)
      views[static_cast<std::size_t>(i)] = {objectivesCount_, results.data() + outOffsets[i], nullptr};
  }
  progress_->reportIntermediateResults(status, count, statuses, xs, views.data(), cs, psis);
}

bool Problem2CSP::watch(bool flag, bool) { return progress_ ? progress_->watch(flag, false) : true; }

DoEProblem::DoEProblem(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                       EnumWrapper<DoETypeEnum> doeType, bool wrapsArtificialObjective)
    : Problem2CSP(std::move(problem), std::move(progress)),
      doeType_(doeType),
      wrapsArtificialObjective_(wrapsArtificialObjective) {}

// Reads variablesCount_ values from x: (1, -2, 3) gives 1 + 4 + 9 = 14, and no variables give 0.
double DoEProblem::artificialObjective(const double* x) const {
  double sum = 0.0;
  for (int32_t i = 0; i < variablesCount_; ++i) sum += x[i] * x[i];
  return sum;
}

unsigned DoEProblem::defineInitialGuesses(double* x, double* f, double* c) {
  if (!x) return countGuesses(f, c);
  const unsigned limit = guessesCount_.load();
  const auto no = static_cast<std::size_t>(std::max(objectivesCount_, 0));
  std::vector<double> objectives;
  if (!regular()) {
    const unsigned rows = fetchGuesses(x, c, limit, f != nullptr && no > 0, objectives);
    // The fetched list is empty when there was nothing to fetch and may otherwise hold more rows
    // than were copied; taking the smaller size covers both cases.
    if (f) std::copy_n(objectives.begin(), std::min(objectives.size(), rows * no), f);
    return rows;
  }
  const unsigned rows = fetchGuesses(x, c, limit, no > 0 && limit > 0, objectives);
  for (unsigned i = 0; f && i < rows; ++i) {
    bool defined = true;
    for (std::size_t j = 0; j < no && defined; ++j) {
      const double v = objectives[i * no + j];
      // A hole marker counts as defined here, whereas the evaluation methods below ask for finite
      // values alone. One value that is neither makes the whole guess undefined and ends the inner
      // loop.
      defined = isHoleMarker(v) || Numerics::isFinite(v);
    }
    f[i] = defined ? artificialObjective(x + static_cast<std::size_t>(i) * variablesCount_) : kUndefined;
  }
  return rows;
}

SampleIteratorPtr DoEProblem::initialSampleIterator() { return wrappedProblem_->initialSampleIterator(); }

bool DoEProblem::evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) {
  return regular() ? false : wrappedProblem_->evaluateObjectivesUncertainty(x, out, mask);
}

void DoEProblem::evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) {
  if (!regular()) return wrappedProblem_->evaluateObjectives(x, out, mask, std::move(sample));
  if (objectivesCount_ > 0) {
    std::vector<double> values(static_cast<std::size_t>(objectivesCount_));
    // The wrapped objectives are evaluated just to learn whether they are finite at x; their
    // values are dropped. The mask is not passed on because it refers to the view's one objective,
    // not to the wrapped ones.
    wrappedProblem_->evaluateObjectives(x, values.data(), nullptr, std::move(sample));
    if (!Numerics::isFinite(values.data(), objectivesCount_)) {
      out[0] = kUndefined;
      return;
    }
  }
  out[0] = artificialObjective(x);
}

// All samples share one design, so the artificial objective is computed once and only the
// finiteness of the wrapped results differs. With 3 samples of which the second is not finite, a
// regular view writes f, NaN, f.
void DoEProblem::evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                            SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  if (!regular())
    return wrappedProblem_->evaluateObjectivesRepeated(x, out, outOffsets, std::move(sample), count, mask);
  if (count <= 0) return;
  std::vector<char> valid(static_cast<std::size_t>(count), 1);
  if (objectivesCount_ > 0) {
    const auto offsets = rowOffsets(count, objectivesCount_);
    std::vector<double> values(static_cast<std::size_t>(count) * objectivesCount_);
    wrappedProblem_->evaluateObjectivesRepeated(x, values.data(), offsets.data(), std::move(sample), count, nullptr);
    for (int32_t i = 0; i < count; ++i) valid[i] = Numerics::isFinite(values.data() + offsets[i], objectivesCount_);
  }
  const double f = artificialObjective(x);
  for (int32_t i = 0; i < count; ++i) out[outOffsets[i]] = valid[i] ? f : kUndefined;
}

void DoEProblem::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out,
                                         const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                         SampleIteratorPtr sample) {
  if (!regular())
    return wrappedProblem_->evaluateObjectivesBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  if (count <= 0) return;
  std::vector<char> valid(static_cast<std::size_t>(count), 1);
  if (objectivesCount_ > 0) {
    const auto offsets = rowOffsets(count, objectivesCount_);
    std::vector<double> values(static_cast<std::size_t>(count) * objectivesCount_);
    wrappedProblem_->evaluateObjectivesBatch(x, xOffsets, values.data(), offsets.data(), count, nullptr,
                                             std::move(sample));
    for (int32_t i = 0; i < count; ++i) valid[i] = Numerics::isFinite(values.data() + offsets[i], objectivesCount_);
  }
  // The caller's offsets place both the designs and the results in its buffers; the offsets built
  // above serve the private values alone.
  for (int32_t i = 0; i < count; ++i) out[outOffsets[i]] = valid[i] ? artificialObjective(x + xOffsets[i]) : kUndefined;
}

// A regular view has one objective even when the wrapped problem has none or several, so its other
// methods write a single value per design.
int32_t DoEProblem::objectivesCount() { return regular() ? 1 : objectivesCount_; }

void DoEProblem::defineObjectivesLinearity(int32_t* linearity) {
  if (regular()) {
    linearity[0] = ExternalUserProblemEnums::QUADRATIC;
    return;
  }
  wrappedProblem_->defineObjectivesLinearity(linearity);
}

void DoEProblem::defineObjectivesCosts(int32_t* costs) {
  // Asks the view's own count, so a regular view fills one entry and the other kinds fill one for
  // each wrapped objective; a negative count fills none.
  std::fill_n(costs, std::max(objectivesCount(), 0), static_cast<int32_t>(ExternalUserProblemEnums::EXPENSIVE));
}

void DoEProblem::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                           const DesignVectorRef* xs, const DesignVectorRef* fs,
                                           const DesignVectorRef* cs, const DesignVectorRef* psis) {
  if (!progress_) return;
  if (regular() && fs && count > 0 && !wrapsArtificialObjective_) {
    // The designs carry the artificial objective. Without objectives of its own the problem
    // takes them without it (the caller's initial designs are among them, and the layer has
    // not seen those evaluated); otherwise their objectives are unknown and none is passed on.
    // Where the wrapped objective is the artificial one the designs pass on as they are.
    if (objectivesCount_ > 0) {
      // The status still reaches the sink, with no designs attached.
      progress_->reportIntermediateResults(status, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
      return;
    }
    // One empty reference for each design, so the sink can index the list up to count.
    const std::vector<DesignVectorRef> none(static_cast<std::size_t>(count), DesignVectorRef{0, nullptr, nullptr});
    progress_->reportIntermediateResults(status, count, statuses, xs, none.data(), cs, psis);
    return;
  }
  progress_->reportIntermediateResults(status, count, statuses, xs, fs, cs, psis);
}

bool DoEProblem::watch(bool flag, bool force) { return progress_ ? progress_->watch(flag, force) : true; }

}  // namespace qx::opt
