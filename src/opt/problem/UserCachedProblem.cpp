/*
 * Wraps a user problem and gradually replaces its linear and quadratic responses by fitted models.
 * Objectives and constraints each have a Side holding their models, gradient pattern and mutex. An
 * evaluation masks out the responses whose model is ready, asks the wrapped problem for the rest,
 * fills in the modelled ones and, while a model is still learning, feeds it the new point.
 * Evaluation holds the side's mutex shared and learning holds it exclusively, so ensureModels,
 * which takes the mutex itself, has to be called with it released.
 */
#include "opt/problem/UserCachedProblem.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/problem/ReconstructionData.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <utility>

namespace qx {
namespace opt {

namespace {

constexpr double kBig = kOptimizerInfinity;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

}  // namespace

// Repeated positions are found by size: two entries at (0, 1) leave one pair in the set, which no
// longer matches the entry count. An empty pattern is invalid too, so callers have to handle zero
// entries beforehand.
bool isValidSparsityPattern(int32_t rowsCount, int32_t colsCount, int32_t entriesCount, const int32_t* rows,
                            const int32_t* cols) {
  if (rowsCount <= 0 || colsCount <= 0 || entriesCount <= 0 || !rows || !cols) return false;
  std::set<std::pair<int32_t, int32_t>> pairs;
  for (int32_t p = 0; p < entriesCount; ++p) {
    if (rows[p] < 0 || rows[p] >= rowsCount || cols[p] < 0 || cols[p] >= colsCount) return false;
    pairs.emplace(rows[p], cols[p]);
  }
  return pairs.size() == size_t(entriesCount);
}

// The state kept for one kind of response. The kind and the count are set while the wrapper is
// constructed and are read without the lock; the other fields are guarded by the mutex.
struct UserCachedProblem::Side {
  explicit Side(bool objectivesSide) : objectives(objectivesSide) {}
  bool objectives;
  int32_t count = 0;
  // Constraints only: the bounds, once fetched.
  bool boundsKnown = false;
  // Empty until boundsKnown is set; indexed by constraint.
  std::vector<double> lower, upper;
  bool patternKnown = false;
  // Entry p of the gradient lies at row gradientRows[p] and column gradientCols[p]. Both stay
  // empty, with patternKnown set, for a problem that reports no entries.
  std::vector<int32_t> gradientRows, gradientCols;
  // Null until defineLinearity creates both together; after that they are not replaced.
  std::shared_ptr<ReconstructionData> linear, quadratic;
  mutable qx::opt::SharedMutex mutex;

  bool hasModels() const { return linear && quadratic; }
  // False both before the models exist and after each model with responses is ready, so callers
  // that must tell these apart also check hasModels().
  bool learning() const { return (linear && linear->learning()) || (quadratic && quadratic->learning()); }
  const int32_t* rows() const { return gradientRows.empty() ? nullptr : gradientRows.data(); }
};

UserCachedProblem::UserCachedProblem(std::shared_ptr<UserProblemInterface> problem, int32_t quadraticMaxDimension)
    : ProblemWrapper(std::move(problem)),
      quadraticMaxDimension_(quadraticMaxDimension),
      objectives_(new Side(true)),
      constraints_(new Side(false)) {
  // The counts size every buffer of the wrapper: fetched once, here.
  cachedVariablesCount_ = wrappedProblem_->variablesCount();
  objectives_->count = wrappedProblem_->objectivesCount();
  constraints_->count = wrappedProblem_->constraintsCount();
}

UserCachedProblem::~UserCachedProblem() = default;

UserCachedProblem::Side& UserCachedProblem::sideOf(bool objectives) {
  return objectives ? *objectives_ : *constraints_;
}

void UserCachedProblem::defineBounds(double* lower, double* upper) {
  // The wrapped problem is called before the lock is taken, so readers of the stored copy do not
  // wait for it.
  wrappedProblem_->defineBounds(lower, upper);
  UniqueLock lock(boundsMutex_);
  variablesLowerBounds_.assign(lower, lower + std::max(cachedVariablesCount_, 0));
  variablesUpperBounds_.assign(upper, upper + std::max(cachedVariablesCount_, 0));
}

void UserCachedProblem::defineConstraintsBounds(double* lower, double* upper) {
  // If this call throws, the stored bounds and boundsKnown keep their former state.
  wrappedProblem_->defineConstraintsBounds(lower, upper);
  Side& side = *constraints_;
  UniqueLock lock(side.mutex);
  side.lower.assign(lower, lower + std::max(side.count, 0));
  side.upper.assign(upper, upper + std::max(side.count, 0));
  side.boundsKnown = true;
}

// Fills the caller's array on every call, but only the first call builds the models. Later answers
// of the wrapped problem do not change which responses are modelled.
void UserCachedProblem::defineLinearity(Side& side, int32_t* linearity) {
  if (side.objectives) {
    wrappedProblem_->defineObjectivesLinearity(linearity);
  } else {
    wrappedProblem_->defineConstraintsLinearity(linearity);
  }
  // An upgrade lock admits readers but no second upgrader, so the check and the creation act as
  // one step: two threads cannot both build models and lose what one has learned.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(side.mutex);
  if (side.hasModels()) return;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  side.linear = std::make_shared<ReconstructionData>(cachedVariablesCount_, true);
  side.quadratic = std::make_shared<ReconstructionData>(cachedVariablesCount_, false);
  for (const auto& model : {side.linear, side.quadratic}) {
    model->responses.clear();
    model->responseRows.clear();
    model->responsesCount = 0;
  }
  for (int32_t i = 0; i < side.count; ++i) {
    // A response that is neither linear nor quadratic gets no model and is always left to the
    // wrapped problem.
    ReconstructionData* model = linearity[i] == ExternalUserProblemEnums::LINEAR      ? side.linear.get()
                                : linearity[i] == ExternalUserProblemEnums::QUADRATIC ? side.quadratic.get()
                                                                                      : nullptr;
    if (!model) continue;
    // Maps a response to its position within the model: if responses 0 and 2 are linear, responses
    // is {0, 2} and responseRows is {0: 0, 2: 1}.
    model->responseRows[i] = int32_t(model->responses.size());
    model->responses.push_back(i);
    ++model->responsesCount;
  }
  // Listed (their uncertainties are still zero) but never reconstructed.
  if (quadraticMaxDimension_ < cachedVariablesCount_) side.quadratic->responsesCount = 0;
}

void UserCachedProblem::defineObjectivesLinearity(int32_t* linearity) { defineLinearity(*objectives_, linearity); }
void UserCachedProblem::defineConstraintsLinearity(int32_t* linearity) { defineLinearity(*constraints_, linearity); }

// Takes the side's mutex itself, shared and then upgradable, so the caller must not hold it. If
// two threads arrive together, the second finds the models inside defineLinearity and leaves them
// alone.
void UserCachedProblem::ensureModels(Side& side) {
  {
    SharedLock lock(side.mutex);
    if (side.hasModels()) return;
  }
  // Starting from GENERIC means that a response the problem does not classify gets no model.
  std::vector<int32_t> scratch(size_t(std::max(side.count, 0)), ExternalUserProblemEnums::GENERIC);
  defineLinearity(side, scratch.data());
}

// Clears the flags only of responses listed in a model, so before the models exist the wrapped
// problem's answer passes through unchanged.
void UserCachedProblem::markCertain(Side& side, int32_t* uncertain) const {
  SharedLock lock(side.mutex);
  for (const auto& model : {side.linear, side.quadratic}) {
    if (!model) continue;
    for (int32_t r : model->responses) uncertain[r] = 0;
  }
}

void UserCachedProblem::defineObjectivesUncertainties(int32_t* uncertain) {
  wrappedProblem_->defineObjectivesUncertainties(uncertain);
  markCertain(*objectives_, uncertain);
}

void UserCachedProblem::defineConstraintsUncertainties(int32_t* uncertain) {
  wrappedProblem_->defineConstraintsUncertainties(uncertain);
  markCertain(*constraints_, uncertain);
}

// Linear and quadratic responses count as exact, so their uncertainties are overwritten with zero.
// The result is then worked out again, because those may have been the only nonzero ones; without
// x the wrapped answer is returned as it is.
bool UserCachedProblem::evaluateUncertainty(Side& side, const double* x, double* out, const int32_t* mask) {
  const bool result = ProblemWrapper::evaluateKindUncertainty(side.objectives, x, out, mask);
  if (!result || !x) return result;
  SharedLock lock(side.mutex);
  for (const auto& model : {side.linear, side.quadratic}) {
    if (!model) continue;
    for (int32_t r : model->responses) {
      if (!mask || mask[r]) out[r] = 0.0;
    }
  }
  return out && std::any_of(out, out + std::max(side.count, 0), [](double v) { return v != 0.0; });
}

bool UserCachedProblem::evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) {
  return evaluateUncertainty(sideOf(objectives), x, out, mask);
}

// Marks with 1 the responses that the wrapped problem still has to compute. With three responses,
// no mask and a ready model for 0 and 2, the result is {0, 1, 0}. The caller must hold the side's
// mutex, since the ready flags are read here.
UserCachedProblem::ResponseMask UserCachedProblem::workingMask(const Side& side, const int32_t* mask) const {
  ResponseMask m(size_t(std::max(side.count, 0)), 1);
  if (mask) std::copy(mask, mask + m.size(), m.begin());
  for (const ReconstructionData* model : {side.linear.get(), side.quadratic.get()}) {
    if (!model || !model->ready) continue;
    for (int32_t r : model->responses) m[size_t(r)] = 0;
  }
  return m;
}

namespace {

// Tells evaluate how its arrays are laid out: SINGLE has one point and no offsets, BATCH has
// offsets for points and outputs, REPEATED has one point and offsets for the outputs only.
enum Form { SINGLE = 0, BATCH, REPEATED };

}  // namespace

void UserCachedProblem::evaluate(Side& side, const double* x, const int32_t* xOffsets, double* out,
                                 const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                 const SampleIteratorPtr& sample, int form) {
  // Models, once made, stay: the lock that finds them also serves the evaluation.
  SharedLock lock(side.mutex);
  if (!side.hasModels()) {
    // Creating the models needs exclusive access, which could never be granted while this thread
    // still held its shared lock.
    lock.unlock();
    ensureModels(side);
    lock.lock();
  }
  const ResponseMask m = workingMask(side, mask);
  // With no response left to ask for, the wrapped problem is not called at all; this is where
  // ready models save evaluations.
  if (std::accumulate(m.begin(), m.end(), 0) >= 1) {
    const bool objectives = side.objectives;
    switch (form) {
      case SINGLE:
        ProblemWrapper::evaluateKind(objectives, x, out, m.data(), sample);
        break;
      case BATCH:
        ProblemWrapper::evaluateKindBatch(objectives, x, xOffsets, out, outOffsets, count, m.data(), sample);
        break;
      default:
        ProblemWrapper::evaluateKindRepeated(objectives, x, out, outOffsets, sample, count, m.data());
        break;
    }
  }
  // The shared lock has been held since the mask was made, so no model can change state in
  // between: the responses masked out above are exactly those of models that are ready here. A
  // model that is still learning writes nothing, which leaves the wrapped problem's values in
  // place.
  for (int32_t i = 0; i < count; ++i) {
    const double* point = form == BATCH ? x + xOffsets[i] : x;
    double* values = form == SINGLE ? out : out + outOffsets[i];
    side.linear->reconstruct(point, values);
    side.quadratic->reconstruct(point, values);
  }
  if (!side.learning()) return;
  lock.unlock();
  // Another thread may finish a model between the two locks. This does no harm, because
  // learnValues asks each model again whether it is learning.
  UniqueLock exclusive(side.mutex);
  // Repeated evaluations teach once, from the first repetition.
  learnValues(side, x, form == BATCH ? xOffsets : nullptr, out, form == SINGLE ? nullptr : outOffsets,
              form == BATCH ? count : std::min(count, 1), m.data());
}

// The caller must hold the side's mutex exclusively. Null offsets mean that every index refers to
// the same single point or output.
void UserCachedProblem::learnValues(Side& side, const double* x, const int32_t* xOffsets, const double* out,
                                    const int32_t* outOffsets, int32_t count, const int32_t* mask) {
  for (ReconstructionData* model : {side.linear.get(), side.quadratic.get()}) {
    // Learning is checked again for every point, because a fit in the middle of a batch can
    // complete the model and make the remaining points unnecessary.
    for (int32_t i = 0; i < count && model->learning(); ++i) {
      const double* point = xOffsets ? x + xOffsets[i] : x;
      const double* values = outOffsets ? out + outOffsets[i] : out;
      // The order matters: a point is stored only if the model accepts it, and a fit is attempted
      // only after something was added.
      if (model->acceptsPoint(point, mask, false) && model->addValues(point, values)) model->fit(side.rows());
    }
  }
}

void UserCachedProblem::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                     SampleIteratorPtr sample) {
  evaluate(sideOf(objectives), x, nullptr, out, nullptr, 1, mask, sample, SINGLE);
}

void UserCachedProblem::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                          const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                          SampleIteratorPtr sample) {
  evaluate(sideOf(objectives), x, xOffsets, out, outOffsets, count, mask, sample, BATCH);
}

void UserCachedProblem::evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                                             SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  evaluate(sideOf(objectives), x, nullptr, out, outOffsets, count, mask, sample, REPEATED);
}

// Initial guesses that come with response values teach the models without an extra evaluation. The
// arrays hold one guess after another, so with two variables guess 1 starts at x + 2. The caller
// gets the wrapped problem's output and count unchanged.
unsigned UserCachedProblem::defineInitialGuesses(double* x, double* f, double* c) {
  const unsigned n = wrappedProblem_->defineInitialGuesses(x, f, c);
  if (n == 0 || !x) return n;
  const size_t dimension = size_t(std::max(cachedVariablesCount_, 0));
  const auto learn = [&](Side& side, const double* responses) {
    ensureModels(side);
    UniqueLock lock(side.mutex);
    if (!side.learning()) return;
    for (unsigned i = 0; i < n; ++i) {
      const double* point = x + i * dimension;
      // A guess may leave coordinates undefined or infinite; such a point would put unusable
      // numbers into the fit, so it is skipped while the other guesses still count.
      if (!std::all_of(point, point + dimension, [](double v) { return std::isfinite(v) && std::fabs(v) <= kBig; })) {
        continue;
      }
      const double* values = responses + i * size_t(std::max(side.count, 0));
      for (const auto& model : {side.linear, side.quadratic}) {
        // The second model is tried even if the first refuses the point, and each drops out once
        // its own fit succeeds.
        if (model->learning() && model->acceptsPoint(point, nullptr, false) && model->addValues(point, values)) {
          model->fit(side.rows());
        }
      }
    }
  };
  if (f) learn(*objectives_, f);
  if (c) learn(*constraints_, c);
  return n;
}

// The caller must hold the side's mutex exclusively and have made the models, which are used here
// without a null check. The wrapped problem is asked twice, first for the number of entries and
// then for their positions.
void UserCachedProblem::fetchPatternLocked(Side& side, const double* x, const int32_t* mask,
                                           const SampleIteratorPtr& sample) {
  // Another thread may have fetched the pattern while this one waited for the lock.
  if (side.patternKnown) return;
  int32_t count = 0;
  const auto ask = [&](int32_t* rows, int32_t* cols) {
    ProblemWrapper::evaluateKindGradients(side.objectives, x, &count, rows, cols, nullptr, mask, sample);
  };
  ask(nullptr, nullptr);
  // Having no entries is a valid answer and is remembered, so the problem is not asked again; the
  // pattern check would reject it.
  if (count <= 0) {
    side.gradientRows.clear();
    side.gradientCols.clear();
    side.patternKnown = true;
    return;
  }
  std::vector<int32_t> rows(size_t(count), 0), cols(size_t(count), 0);
  ask(rows.data(), cols.data());
  // A pattern that fails the check is not kept: every later query checks again.
  if (!isValidSparsityPattern(side.count, cachedVariablesCount_, count, rows.data(), cols.data())) {
    throw InvalidProblem(side.objectives ? "Illegal rows/cols indices of gradients matrix"
                                         : "Illegal rows/cols indices of constraints gradients matrix");
  }
  side.gradientRows = std::move(rows);
  side.gradientCols = std::move(cols);
  side.patternKnown = true;
  // Lists for each variable the pattern positions that belong to the model's responses. With rows
  // {0, 0, 1}, columns {0, 1, 1} and a model of response 0 alone, variable 0 gets position 0 and
  // variable 1 gets position 1.
  for (const auto& model : {side.linear, side.quadratic}) {
    model->gradientEntries.clear();
    for (size_t p = 0; p < side.gradientRows.size(); ++p) {
      if (model->responseRows.count(side.gradientRows[p])) {
        model->gradientEntries[side.gradientCols[p]].push_back(int32_t(p));
      }
    }
  }
}

// Serves three kinds of query, told apart by which outputs are given: only the number of entries,
// the pattern, or the values. The first query that meets an unknown pattern fetches and checks it,
// unless the problem reports no entries to a count query.
void UserCachedProblem::evaluateGradients(Side& side, const double* x, int32_t* nonZeros, int32_t* rows,
                                          int32_t* columns, double* values, const int32_t* mask,
                                          const SampleIteratorPtr& sample) {
  ensureModels(side);
  const bool known = [&] {
    SharedLock lock(side.mutex);
    return side.patternKnown;
  }();
  if (!values && !rows && !columns) {
    ProblemWrapper::evaluateKindGradients(side.objectives, x, nonZeros, nullptr, nullptr, nullptr, mask, sample);
    // When there are entries and the pattern is still unknown, the count query goes on to fetch
    // it, so an illegal pattern is reported here and not at the first values query.
    if (*nonZeros <= 0 || known) return;
  }
  if (!known) {
    UniqueLock lock(side.mutex);
    fetchPatternLocked(side, nullptr, mask, sample);
  }
  if (!values) {
    SharedLock lock(side.mutex);
    if (rows && columns) {
      std::copy(side.gradientRows.begin(), side.gradientRows.end(), rows);
      std::copy(side.gradientCols.begin(), side.gradientCols.end(), columns);
    }
    return;
  }
  // Held over the mask, the evaluation and the reconstruction, so that the entries left out of the
  // call are the ones the models fill in.
  SharedLock lock(side.mutex);
  const ResponseMask m = workingMask(side, mask);
  int32_t count = int32_t(side.gradientRows.size());
  if (std::accumulate(m.begin(), m.end(), 0) >= 1) {
    ProblemWrapper::evaluateKindGradients(side.objectives, x, &count, nullptr, nullptr, values, m.data(), sample);
  }
  const int32_t* patternRows = side.rows();
  side.linear->reconstructGradients(x, patternRows, values);
  side.quadratic->reconstructGradients(x, patternRows, values);
  // Without gradient entries there is nothing to learn from, so the exclusive lock is not taken.
  if (!side.learning() || side.gradientRows.empty()) return;
  lock.unlock();
  UniqueLock exclusive(side.mutex);
  const int32_t entries = int32_t(side.gradientRows.size());
  ReconstructionData& linear = *side.linear;
  if (linear.acceptsPoint(x, m.data(), true)) {
    // One gradient and one value fix a linear function completely: slope 2 and value 7 at x = 3
    // give the constant 1. Only if this direct way fails are the entries stored as equations for a
    // later fit, together with those of other points.
    if (!linear.fitLinearFromGradients(x, side.gradientRows.data(), side.gradientCols.data(), values, *wrappedProblem_,
                                       side.count, side.objectives) &&
        linear.addGradients(x, values, entries)) {
      linear.fit(side.rows());
    }
  }
  // The constant term has no derivative and so appears in none of these equations. Gradients alone
  // cannot determine the quadratic model; at least one evaluated value has to contribute as well.
  ReconstructionData& quadratic = *side.quadratic;
  if (quadratic.acceptsPoint(x, m.data(), true) && quadratic.addGradients(x, values, entries)) {
    quadratic.fit(side.rows());
  }
}

void UserCachedProblem::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                              int32_t* columns, double* values, const int32_t* mask,
                                              SampleIteratorPtr sample) {
  evaluateGradients(sideOf(objectives), x, nonZeros, rows, columns, values, mask, sample);
}

// Answers from the models alone, without evaluating the wrapped problem at x. The mask holds the
// objectives first and then the constraints, with 1 for each response written. The result is false
// if a requested model is still learning; it says nothing about responses without a model, so true
// can come with an empty mask, and callers need the mask to know which outputs hold values.
bool UserCachedProblem::reconstructResponses(const double* x, double* f, double* c, double* violations, int32_t* mask) {
  const int32_t m = std::max(objectives_->count, 0), k = std::max(constraints_->count, 0);
  if (mask) std::fill(mask, mask + m + k, 0);
  bool all = true;
  const auto read = [&](Side& side, double* out, int32_t* sideMask) {
    ensureModels(side);
    SharedLock lock(side.mutex);
    for (const auto& model : {side.linear, side.quadratic}) {
      // Skips models without responses and the quadratic one that is switched off for its
      // dimension; neither makes the result false.
      if (model->responsesCount <= 0) continue;
      if (!model->reconstruct(x, out)) {
        all = false;
        continue;
      }
      for (int32_t r : model->responses) {
        if (sideMask) sideMask[r] = 1;
        if (violations && !side.objectives && side.boundsKnown) {
          const double lower = side.lower[size_t(r)], upper = side.upper[size_t(r)];
          // Positive means violated, relative to the size of the bound but never divided by less
          // than 1. With bounds [0, 10], a value of 12 gives max(2 / 10, -12 / 1) = 0.2.
          violations[r] = std::max((out[r] - upper) / std::max(std::fabs(upper), 1.0),
                                   (lower - out[r]) / std::max(std::fabs(lower), 1.0));
        }
      }
    }
  };
  if (f) read(*objectives_, f, mask);
  if (c) {
    if (violations) {
      // Fetched on first need.
      const bool known = [&] {
        SharedLock lock(constraints_->mutex);
        return constraints_->boundsKnown;
      }();
      // The shared lock of the check is already released here, as it must be:
      // defineConstraintsBounds takes the same mutex exclusively.
      if (!known && k > 0) {
        // A bound that the problem leaves unwritten counts as infinite and so yields no violation.
        std::vector<double> lower(size_t(k), -kBig), upper(size_t(k), kBig);
        defineConstraintsBounds(lower.data(), upper.data());
      }
    }
    read(*constraints_, c, mask ? mask + m : nullptr);
  }
  return all;
}

// Also true when no objective is linear or quadratic, since then nothing is left to learn; false
// until the models have been created.
bool UserCachedProblem::objectivesReconstructed() const {
  SharedLock lock(objectives_->mutex);
  return objectives_->hasModels() && !objectives_->learning();
}

bool UserCachedProblem::constraintsReconstructed() const {
  SharedLock lock(constraints_->mutex);
  return constraints_->hasModels() && !constraints_->learning();
}

}  // namespace opt
}  // namespace qx
