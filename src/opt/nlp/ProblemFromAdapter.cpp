/*
 * Presents an optimization adapter as a problem that exchanges plain arrays: it describes
 * variables, objectives and constraints, and evaluates responses and gradients. Objective calls go
 * to the single-objective adapter if one is set and otherwise to the multi-objective one, while
 * variables and constraints go through the common adapter. Single evaluations look in the design
 * archive first; batches go straight to evaluateBatch. Initial guesses and sparse gradients are
 * fetched in successive calls, first for sizes and then for data, and the state kept between those
 * calls is guarded by mutexes. Callers own all arrays and must size them from the reported counts.
 */
#include "opt/nlp/ProblemFromAdapter.h"

#include "opt/adapter/AdapterChainWalks.h"
#include "opt/common/OptException.h"
#include "opt/nlp/BatchEvaluation.h"

#include <boost/thread/locks.hpp>

#include <algorithm>

namespace qx::opt {

namespace {

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

// A null sample means an ordinary deterministic call and passes; anything else is refused before
// work starts.
void refuseSample(const SampleIteratorPtr& sample) {
  if (sample) throw Exception("Stochastic problems are NOT supported");
}

// Makes an owned copy of n values, so x must not be null and the adapter never works on the
// caller's memory.
Eigen::VectorXd point(const double* x, int n) { return Eigen::Map<const Eigen::VectorXd>(x, n); }

// The length comes from v, so out must have room for v.size() values.
void copyOut(const Eigen::VectorXd& v, double* out) { std::copy(v.data(), v.data() + v.size(), out); }

void copyLinearity(const ConstLinearityTypesPtr& types, int count, int32_t* out) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<int32_t>((*types)[static_cast<size_t>(i)].value());
}

// The stored entries of the selected rows of G, row by row in storage order.
void appendPattern(const GradientMatrix& G, const std::vector<int32_t>& selected,
                   std::vector<std::pair<int32_t, int32_t>>& out) {
  // The outer index is used as the row, which relies on GradientMatrix being stored by rows.
  // Stored entries count even if their value is zero. With columns 0 and 2 stored in row 0, column
  // 1 in row 1, and only row 0 selected, the result is (0,0), (0,2).
  out.clear();
  for (int j = 0; j < G.outerSize() && j < static_cast<int>(selected.size()); ++j) {
    if (!selected[static_cast<size_t>(j)]) continue;
    for (GradientMatrix::InnerIterator it(G, j); it; ++it) out.emplace_back(j, static_cast<int32_t>(it.col()));
  }
}

}  // namespace

// ---- guesses ----

void ProblemFromAdapter::GuessesCollector::visit(const DesignArchiveEntry& entry) {
  // An entry whose sizes differ from the problem's is skipped whole; a partial one would shift all
  // later guesses in the flat arrays.
  if (entry.x.size() != variablesCount || entry.f.size() != objectivesCount || entry.c.size() != constraintsCount)
    return;
  // One exclusive lock covers the three arrays and the counter, so concurrent visits cannot
  // interleave and the k-th point, objectives and constraints belong together.
  UniqueLock lock(mutex_);
  xs.insert(xs.end(), entry.x.data(), entry.x.data() + entry.x.size());
  if (objectivesCount > 0) fs.insert(fs.end(), entry.f.data(), entry.f.data() + entry.f.size());
  if (constraintsCount > 0) cs.insert(cs.end(), entry.c.data(), entry.c.data() + entry.c.size());
  ++count_;
}

int64_t ProblemFromAdapter::GuessesCollector::count() const {
  SharedLock lock(mutex_);
  return count_;
}

// ---- construction ----

ProblemFromAdapter::ProblemFromAdapter(std::shared_ptr<AdapterInterface> adapter, OptimizationManagerInterface* manager,
                                       std::shared_ptr<LightDesignArchive> archive, bool expensiveResponses,
                                       bool cheapLinearResponses, bool reportProgress, int maximalThreads)
    : adapter_(std::move(adapter)),
      manager_(manager),
      archive_(std::move(archive)),
      expensiveResponses_(expensiveResponses),
      cheapLinearResponses_(cheapLinearResponses),
      reportProgress_(reportProgress),
      maximalThreads_(std::max(1, maximalThreads)) {
  // Decided once, at construction: an archive that is still empty here leaves the flag false. The
  // null test must come first, as the other two conditions dereference the pointer.
  useArchive_ = archive_ && archive_->dimension() == adapter_->dimension() && archive_->size() != 0;
}

// Delegates with a copy of the pointer, because the body still needs the original to fill
// mopAdapter_. With nlpAdapter_ left null, the objective methods take their multi-objective
// branch.
ProblemFromAdapter::ProblemFromAdapter(std::shared_ptr<MOPAdapterInterface> adapter,
                                       OptimizationManagerInterface* manager,
                                       std::shared_ptr<LightDesignArchive> archive, bool expensiveResponses,
                                       bool cheapLinearResponses, bool reportProgress, int maximalThreads)
    : ProblemFromAdapter(std::shared_ptr<AdapterInterface>(adapter), manager, std::move(archive), expensiveResponses,
                         cheapLinearResponses, reportProgress, maximalThreads) {
  mopAdapter_ = std::move(adapter);
}

// Sets nlpAdapter_ instead, which fixes the number of objectives at 1 and leaves mopAdapter_ null,
// so each objective method has to test nlpAdapter_ before touching the other pointer.
ProblemFromAdapter::ProblemFromAdapter(std::shared_ptr<NLPAdapterInterface> adapter,
                                       OptimizationManagerInterface* manager,
                                       std::shared_ptr<LightDesignArchive> archive, bool expensiveResponses,
                                       bool cheapLinearResponses, bool reportProgress, int maximalThreads)
    : ProblemFromAdapter(std::shared_ptr<AdapterInterface>(adapter), manager, std::move(archive), expensiveResponses,
                         cheapLinearResponses, reportProgress, maximalThreads) {
  nlpAdapter_ = std::move(adapter);
}

ProblemFromAdapter::~ProblemFromAdapter() = default;

// The shared lock lets concurrent readers through together. The constructor raises the stored
// number to at least 1.
int ProblemFromAdapter::maximalThreads() const {
  SharedLock lock(mutex_);
  return maximalThreads_;
}

// ---- design space ----

int32_t ProblemFromAdapter::variablesCount() { return adapter_->dimension(); }

// The loop runs over the adapter's list, so types needs room for t->size() entries.
void ProblemFromAdapter::defineVariablesTypes(int32_t* types) {
  const VariableTypesPtr t = adapter_->variablesTypes();
  for (size_t i = 0; i < t->size(); ++i) types[i] = static_cast<int32_t>((*t)[i].value());
}

bool ProblemFromAdapter::isIntegerRelaxed() { return adapter_->integerRelaxationType() != INTEGER_RELAXATION_NONE; }

// Copies exactly variablesCount() values, so the adapter's vector must be at least that long; the
// tolerance and bounds methods below rely on the same.
void ProblemFromAdapter::defineVariablesResolution(double* resolution) {
  const ConstVectorPtr r = adapter_->variablesResolution();
  std::copy(r->data(), r->data() + variablesCount(), resolution);
}

void ProblemFromAdapter::defineVariablesTolerance(double* tolerance) {
  const ConstVectorPtr t = adapter_->variablesTolerance();
  std::copy(t->data(), t->data() + variablesCount(), tolerance);
}

void ProblemFromAdapter::defineBounds(double* lower, double* upper) {
  const int n = variablesCount();
  const VectorPtr l = adapter_->lowerBounds(), u = adapter_->upperBounds();
  std::copy(l->data(), l->data() + n, lower);
  std::copy(u->data(), u->data() + n, upper);
}

// The adapter's current point serves as the guess, so there is always one to report.
bool ProblemFromAdapter::defineInitialGuess(double* x) {
  const ConstVectorPtr p = adapter_->currentPoint();
  std::copy(p->data(), p->data() + variablesCount(), x);
  return true;
}

// Works in two calls. With x null it walks the archive, keeps the collector and returns the count;
// with x set it copies from the kept collector, so the data match the announced count even if the
// archive has grown since. For 3 guesses in 2 variables, x receives 6 values, point after point. f
// and c are written only if the problem has objectives or constraints.
unsigned ProblemFromAdapter::defineInitialGuesses(double* x, double* f, double* c) {
  std::shared_ptr<GuessesCollector> collector;
  if (x) {
    std::lock_guard<std::mutex> lock(guessesMutex_);
    collector = guesses_;
  }
  // Reached by every counting call, which thus refreshes the snapshot, and by a filling call that
  // had no count before it. The latter collects for itself and does not store the result.
  if (!collector) {
    collector = std::make_shared<GuessesCollector>(variablesCount(), objectivesCount(), constraintsCount());
    adapter_->visitArchive(collector);
    if (!x) {
      std::lock_guard<std::mutex> lock(guessesMutex_);
      guesses_ = collector;
    }
  }
  const int64_t count = collector->count();
  if (x && count > 0) {
    std::copy(collector->xs.begin(), collector->xs.end(), x);
    if (collector->objectivesCount > 0) std::copy(collector->fs.begin(), collector->fs.end(), f);
    if (collector->constraintsCount > 0) std::copy(collector->cs.begin(), collector->cs.end(), c);
  }
  return static_cast<unsigned>(count);
}

// ---- objectives ----

int32_t ProblemFromAdapter::objectivesCount() { return nlpAdapter_ ? 1 : mopAdapter_->objectivesNumber(); }

// A single-objective adapter gives a scalar, written to slot 0; otherwise one value per objective
// is copied from a vector. The linearity and uncertainty methods split the same way.
void ProblemFromAdapter::defineObjectivesTolerances(double* tolerances) {
  if (nlpAdapter_) {
    tolerances[0] = nlpAdapter_->objectiveTolerance();
    return;
  }
  const ConstVectorPtr t = mopAdapter_->objectivesTolerances();
  std::copy(t->data(), t->data() + objectivesCount(), tolerances);
}

void ProblemFromAdapter::defineObjectivesLinearity(int32_t* linearity) {
  if (nlpAdapter_) {
    linearity[0] = static_cast<int32_t>(nlpAdapter_->objectiveLinearity().value());
    return;
  }
  copyLinearity(mopAdapter_->objectivesLinearity(), objectivesCount(), linearity);
}

// Starts from the global expensive flag and then exempts linear responses if cheapLinearResponses_
// is set. With both flags true, a generic and a linear response come out as EXPENSIVE and CHEAP.
// Without the expensive flag everything is CHEAP.
void ProblemFromAdapter::costs(int count, int32_t* costs, bool objectives) {
  std::vector<int32_t> linearity(static_cast<size_t>(count), ExternalUserProblemEnums::GENERIC);
  // With no responses the vector is empty, so the linearity query is skipped rather than given
  // nothing to write to.
  if (count > 0) {
    if (objectives) {
      defineObjectivesLinearity(linearity.data());
    } else {
      defineConstraintsLinearity(linearity.data());
    }
  }
  for (int i = 0; i < count; ++i) {
    costs[i] = expensiveResponses_ ? ExternalUserProblemEnums::EXPENSIVE : ExternalUserProblemEnums::CHEAP;
    if (linearity[static_cast<size_t>(i)] == ExternalUserProblemEnums::LINEAR && cheapLinearResponses_)
      costs[i] = ExternalUserProblemEnums::CHEAP;
  }
}

void ProblemFromAdapter::defineObjectivesCosts(int32_t* out) { costs(objectivesCount(), out, true); }

void ProblemFromAdapter::defineObjectivesUncertainties(int32_t* uncertain) {
  if (nlpAdapter_) {
    uncertain[0] = nlpAdapter_->objectiveIsUncertain() ? 1 : 0;
    return;
  }
  // The multi-objective adapter answers for its objectives as a group, so one flag is repeated for
  // each of them.
  const int32_t flag = mopAdapter_->hasObjectivesUncertainties() ? 1 : 0;
  std::fill(uncertain, uncertain + objectivesCount(), flag);
}

// ---- constraints ----

int32_t ProblemFromAdapter::constraintsCount() { return adapter_->constraintsNumber(); }

void ProblemFromAdapter::defineConstraintsBounds(double* lower, double* upper) {
  const int k = constraintsCount();
  const ConstVectorPtr l = adapter_->constraintsLowerBounds(), u = adapter_->constraintsUpperBounds();
  std::copy(l->data(), l->data() + k, lower);
  std::copy(u->data(), u->data() + k, upper);
}

void ProblemFromAdapter::defineConstraintsLinearity(int32_t* linearity) {
  copyLinearity(adapter_->constraintsLinearity(), constraintsCount(), linearity);
}

void ProblemFromAdapter::defineConstraintsCosts(int32_t* out) { costs(constraintsCount(), out, false); }

void ProblemFromAdapter::defineConstraintsUncertainties(int32_t* uncertain) {
  const int32_t flag = adapter_->hasConstraintsUncertainties() ? 1 : 0;
  std::fill(uncertain, uncertain + constraintsCount(), flag);
}

// ---- evaluations ----

bool ProblemFromAdapter::evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* /*mask*/) {
  // A null x turns the call into a question: the result says whether uncertainties exist, and out
  // is not touched. With a point, the values are written and the result is true.
  if (!x) return nlpAdapter_ ? nlpAdapter_->objectiveIsUncertain() : mopAdapter_->hasObjectivesUncertainties();
  const Eigen::VectorXd p = point(x, variablesCount());
  if (nlpAdapter_) {
    out[0] = nlpAdapter_->objectiveUncertainty(p);
    return true;
  }
  Eigen::VectorXd u = Eigen::VectorXd::Zero(objectivesCount());
  mopAdapter_->evaluateObjectivesUncertainties(p, u);
  copyOut(u, out);
  return true;
}

bool ProblemFromAdapter::evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* /*mask*/) {
  if (!x) return adapter_->hasConstraintsUncertainties();
  // Starts from zeros, so an entry the adapter leaves alone reads as no uncertainty.
  Eigen::VectorXd u = Eigen::VectorXd::Zero(constraintsCount());
  adapter_->evaluateConstraintsUncertainties(point(x, variablesCount()), u);
  copyOut(u, out);
  return true;
}

bool ProblemFromAdapter::querySupport() { return isNoisyProblem(adapter_); }

// Throws whatever the arguments are, so the output array is never written.
void ProblemFromAdapter::evaluateObjectivesRepeated(const double*, double*, const int32_t*, SampleIteratorPtr, int32_t,
                                                    const int32_t*) {
  throw Exception("Stochastic problems are NOT supported");
}

void ProblemFromAdapter::evaluateConstraintsRepeated(const double*, double*, const int32_t*, SampleIteratorPtr, int32_t,
                                                     const int32_t*) {
  throw Exception("Stochastic problems are NOT supported");
}

// Hands over both adapter pointers, of which the constructors above set just one, along with the
// caller's arrays and offsets unchanged. The objectives flag picks both the kind of response and
// the number of outputs per point. The thread limit is read once, so it holds for the whole batch.
void ProblemFromAdapter::batch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, bool objectives) {
  BatchRequest request;
  request.mop = mopAdapter_;
  request.nlp = nlpAdapter_;
  request.dimension = variablesCount();
  request.points = x;
  request.pointOffsets = xOffsets;
  request.outputsPerPoint = objectives ? objectivesCount() : constraintsCount();
  request.outputs = out;
  request.outputOffsets = outOffsets;
  request.jobs = count;
  request.objectives = objectives;
  evaluateBatch(request, maximalThreads());
}

void ProblemFromAdapter::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out,
                                                 const int32_t* outOffsets, int32_t count, const int32_t* /*mask*/,
                                                 SampleIteratorPtr sample) {
  refuseSample(sample);
  batch(x, xOffsets, out, outOffsets, count, true);
}

void ProblemFromAdapter::evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out,
                                                  const int32_t* outOffsets, int32_t count, const int32_t* /*mask*/,
                                                  SampleIteratorPtr sample) {
  refuseSample(sample);
  batch(x, xOffsets, out, outOffsets, count, false);
}

// True means out is filled and no evaluation is needed. The lookup key is an entry made from the
// point alone. A stored entry whose number of values differs from count is treated as a miss, so
// the caller evaluates instead of receiving a short or overlong copy.
bool ProblemFromAdapter::fromArchive(const double* x, double* out, int count, bool objectives) {
  if (!useArchive_) return false;
  DesignArchiveEntry found;
  if (!archive_->findPoint(found, DesignArchiveEntry(point(x, variablesCount())))) return false;
  const Eigen::VectorXd& values = objectives ? found.f : found.c;
  if (values.size() != count) return false;
  copyOut(values, out);
  return true;
}

void ProblemFromAdapter::evaluateObjectives(const double* x, double* out, const int32_t* /*mask*/,
                                            SampleIteratorPtr sample) {
  refuseSample(sample);
  const int m = objectivesCount();
  // Tried first because a hit saves an evaluation by the adapter.
  if (fromArchive(x, out, m, true)) return;
  const Eigen::VectorXd p = point(x, variablesCount());
  if (nlpAdapter_) {
    out[0] = nlpAdapter_->objectiveValue(p);
    return;
  }
  // The vector is created uninitialized, so the adapter has to write all m entries. The mask is
  // ignored and every objective is returned.
  Eigen::VectorXd f(m);
  mopAdapter_->evaluateObjectives(p, f);
  copyOut(f, out);
}

void ProblemFromAdapter::evaluateConstraints(const double* x, double* out, const int32_t* /*mask*/,
                                             SampleIteratorPtr sample) {
  refuseSample(sample);
  const int k = constraintsCount();
  if (fromArchive(x, out, k, false)) return;
  Eigen::VectorXd c(k);
  adapter_->evaluateConstraints(point(x, variablesCount()), c);
  copyOut(c, out);
}

// A null mask selects every response. Nonzero entries become 1, so 5, 0, 1 turns into 1, 0, 1;
// sparseGradients compares masks for equality and needs this common form.
std::vector<int32_t> ProblemFromAdapter::maskOf(const int32_t* mask, int count) const {
  std::vector<int32_t> selected(static_cast<size_t>(count), 1);
  if (mask)
    for (int j = 0; j < count; ++j) selected[static_cast<size_t>(j)] = mask[j] != 0 ? 1 : 0;
  return selected;
}

// The non-null pointers choose the mode. values asks for numbers at x; otherwise rows and columns
// together ask for the index pairs; otherwise nonZeros alone asks for their count. The last two
// modes do not read x. Callers size their arrays from the count, fetch the pattern, then ask for
// values as often as needed with the same mask.
void ProblemFromAdapter::sparseGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                         double* values, const int32_t* mask, bool objectives) {
  // Objectives and constraints remember their patterns separately, so asking for one does not
  // disturb the other.
  GradientPart& part = objectives ? objectiveGradients_ : constraintGradients_;
  const int count = objectives ? objectivesCount() : constraintsCount();
  const std::vector<int32_t> selected = maskOf(mask, count);
  // Reads the pattern from the gradient matrix the adapter holds at the moment of the call, so two
  // calls may give different results.
  const auto currentPattern = [&] {
    Pattern pattern;
    appendPattern(objectives ? *mopAdapter_->objectivesGradients() : *adapter_->constraintsGradients(), selected,
                  pattern);
    return pattern;
  };
  if (values) {
    Pattern pattern;
    bool reported = false;
    {
      // The pattern is copied out and the lock released before the gradients are evaluated, so a
      // long evaluation does not block other callers.
      std::lock_guard<std::mutex> lock(part.mutex);
      reported = part.reported && part.mask == selected;
      if (reported) pattern = part.pattern;
    }
    // No pattern was reported for this mask, so the adapter's present one sets the order of the
    // values.
    if (!reported) pattern = currentPattern();
    GradientMatrix G(count, variablesCount());
    const Eigen::VectorXd p = point(x, variablesCount());
    if (objectives) {
      mopAdapter_->evaluateObjectivesGradients(p, G, adapter_->getDiffParameters());
    } else {
      adapter_->evaluateConstraintsGradients(p, G, adapter_->getDiffParameters());
    }
    // Values follow the pattern's order, not that of G, so they line up with the index pairs the
    // caller already holds. An entry missing from G yields 0, and one outside the pattern is left
    // out. For pattern (1,0), (1,2) and a second row 3, 0, 4, the output is 3, 4.
    for (size_t q = 0; q < pattern.size(); ++q) values[q] = G.coeff(pattern[q].first, pattern[q].second);
    if (nonZeros) *nonZeros = static_cast<int32_t>(pattern.size());
    return;
  }
  if (rows && columns) {
    Pattern pattern = currentPattern();
    for (size_t q = 0; q < pattern.size(); ++q) {
      rows[q] = pattern[q].first;
      columns[q] = pattern[q].second;
    }
    if (nonZeros) *nonZeros = static_cast<int32_t>(pattern.size());
    // Remembered along with its mask for later value calls; a new pattern call replaces it. The
    // move comes last, after the pairs and the count have been taken from the local copy.
    std::lock_guard<std::mutex> lock(part.mutex);
    part.reported = true;
    part.mask = selected;
    part.pattern = std::move(pattern);
    return;
  }
  if (!nonZeros) return;
  *nonZeros = 0;
  const bool analytic = objectives
                            ? mopAdapter_->hasObjectivesGradients() && mopAdapter_->hasAnalyticObjectivesGradients()
                            : adapter_->hasConstraintsGradients() && adapter_->hasAnalyticConstraintsGradients();
  // Gradients that are not analytic leave the count at 0.
  if (analytic) *nonZeros = static_cast<int32_t>(currentPattern().size());
}

void ProblemFromAdapter::evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                     int32_t* columns, double* values, const int32_t* mask,
                                                     SampleIteratorPtr sample) {
  refuseSample(sample);
  // With several objectives the gradients form a sparse matrix. A single objective has one dense
  // row, handled below without a stored pattern or a mask.
  if (!nlpAdapter_) return sparseGradients(x, nonZeros, rows, columns, values, mask, true);
  const int n = variablesCount();
  if (values) {
    Eigen::VectorXd g(n);
    nlpAdapter_->evaluateObjectiveGradient(point(x, n), g, adapter_->getDiffParameters());
    copyOut(g, values);
  } else if (rows && columns) {
    // For n = 3 the pairs are (0,0), (0,1), (0,2), matching the order in which the gradient is
    // copied to values. Here nonZeros is set only in the count mode.
    for (int p = 0; p < n; ++p) {
      rows[p] = 0;
      columns[p] = p;
    }
  } else if (nonZeros) {
    *nonZeros = nlpAdapter_->hasObjectiveGradient() && nlpAdapter_->hasAnalyticObjectiveGradient() ? n : 0;
  }
}

// Needs no split by adapter kind, because constraints are served by the common adapter.
void ProblemFromAdapter::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                      int32_t* columns, double* values, const int32_t* mask,
                                                      SampleIteratorPtr sample) {
  refuseSample(sample);
  sparseGradients(x, nonZeros, rows, columns, values, mask, false);
}

// ---- progress ----

void ProblemFromAdapter::reportIntermediateResults(int32_t status, int32_t, const DesignStatus*, const DesignVectorRef*,
                                                   const DesignVectorRef*, const DesignVectorRef*,
                                                   const DesignVectorRef*) {
  // A negative status is dropped even when reporting is on.
  if (status < 0 || !reportProgress_) return;
  // Only the status is passed on; the design arrays are ignored.
  StatusRecord record;
  record.status = status;
  adapter_->flushQueries(record);
}

// The flag is inverted on its way to submitQuery, whose answer is returned unchanged, and force
// has no effect.
bool ProblemFromAdapter::watch(bool flag, bool /*force*/) { return adapter_->submitQuery(manager_, nullptr, !flag); }

}  // namespace qx::opt
