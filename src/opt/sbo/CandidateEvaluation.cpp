// Batch evaluation of the candidates of a cycle and their integer correction.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/IntegerCorrector.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace qx::opt {

namespace {

// The values of one design as an entry's vector: all of them, with NaN for every masked
// value that is not finite.
Eigen::VectorXd maskedValues(const double* values, int count, const std::vector<int32_t>& mask) {
  // A masked infinity becomes NaN, while an unmasked value passes through as it is: {∞, ∞} with
  // mask {1, 0} gives {NaN, ∞}.
  Eigen::VectorXd out = Eigen::Map<const Eigen::VectorXd>(values, count);
  for (int j = 0; j < count; ++j)
    if (mask[size_t(j)] != 0 && !Numerics::isFinite(out[j])) out[j] = std::numeric_limits<double>::quiet_NaN();
  return out;
}

// The stored entry of the design in the evaluated archive or, failing that, in the known set.
bool lookUp(const DesignArchiveEntry& design, const LightDesignArchive* evaluated,
            const std::set<DesignArchiveEntry, EntryLexicographicLess>* known, DesignArchiveEntry& out) {
  // The archive takes precedence over the known set, and either of them may be null. On success
  // out is the stored entry with its values, not the design that was asked for.
  if (evaluated && evaluated->findPoint(out, design)) return true;
  if (known) {
    const auto it = known->find(design);
    if (it != known->end()) {
      out = *it;
      return true;
    }
  }
  return false;
}

using SingleEvaluation = void (UserProblemInterface::*)(const double*, double*, const int32_t*, SampleIteratorPtr);
using BatchEvaluation = void (UserProblemInterface::*)(const double*, const int32_t*, double*, const int32_t*, int32_t,
                                                       const int32_t*, SampleIteratorPtr);

// One group of responses (count per design) of the batch's designs into out: the single
// design operation for a batch of one, else the batch operation; all responses, no sample.
void evaluateGroup(UserProblemInterface& problem, SingleEvaluation single, BatchEvaluation batch, int count,
                   const std::vector<double>& xs, const std::vector<int32_t>& xOffsets, std::vector<double>& out) {
  // Without responses out is left alone. The caller then maps zero values from it, which gives
  // empty vectors.
  if (count <= 0) return;
  const int designs = int(xOffsets.size());
  // The problem writes through a raw pointer, so the buffer must have its full size before the
  // call.
  out.assign(size_t(designs) * size_t(count), 0.0);
  if (designs == 1) {
    (problem.*single)(xs.data(), out.data(), nullptr, SampleIteratorPtr());
    return;
  }
  std::vector<int32_t> offsets(static_cast<size_t>(designs));
  // The responses of design j start at j·count: three designs with two responses each get the
  // offsets 0, 2 and 4.
  for (int j = 0; j < designs; ++j) offsets[size_t(j)] = j * count;
  (problem.*batch)(xs.data(), xOffsets.data(), out.data(), offsets.data(), designs, nullptr, SampleIteratorPtr());
}

// Inserts the bare point without any values; once the archive is full, further points are dropped
// silently.
void insertWhileRoom(LightDesignArchive& archive, const Eigen::VectorXd& x) {
  if (archive.size() >= archive.capacity()) return;
  DesignArchiveEntry e(x);
  archive.insert(e);
}

}  // namespace

// Takes the candidates from the front, answers those already known from their stored entries and
// evaluates the rest in batches until the budget or the candidates run out. Known entries go to
// results at once and new ones after their batch, so results does not keep the order of the
// candidates. Returns false only when notify asked to stop.
bool ProbabilityImprovement::evaluateCandidates(
    std::shared_ptr<UserProblemInterface> problem, int n, int objectiveCount, int constraintCount, int& evaluationCount,
    int budgetLimit, int querySize, int cloud, std::vector<int32_t>& objectiveMask,
    std::vector<int32_t>& constraintMask, std::shared_ptr<LightDesignArchive> candidates,
    std::shared_ptr<LightDesignArchive> evaluated, std::vector<DesignArchiveEntry>& results,
    const std::set<DesignArchiveEntry, EntryLexicographicLess>* known) {
  if (!problem || !candidates || n < 0 || objectiveCount < 0 || constraintCount < 0)
    throw Exception("evaluateCandidates: no problem, no candidates or negative counts");
  // maskedValues indexes the masks by response, so their lengths must match the counts exactly.
  if (objectiveMask.size() != size_t(objectiveCount) || constraintMask.size() != size_t(constraintCount))
    throw Exception("evaluateCandidates: masks do not match the responses");

  if (cloud < 0)
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Start BATCH evaluation of candidate solutions, number of candidates %1%") %
            candidates->size());
  else
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "Start BATCH evaluation of candidate solutions, cloud %1%, number of candidates %2%") %
                 cloud % candidates->size());

  bool finished = true;
  std::vector<double> xs;
  std::vector<int32_t> xOffsets;
  std::vector<DesignArchiveEntry> batch;
  std::vector<double> fOut;
  std::vector<double> cOut;

  // evaluationCount belongs to the caller and keeps growing over several calls, so budgetLimit
  // bounds the total and not this call alone.
  while (evaluationCount < budgetLimit) {
    xs.clear();
    xOffsets.clear();
    batch.clear();
    bool interrupted = false;
    for (;;) {
      DesignArchiveEntry design;
      if (!candidates->getEntry(0, design)) break;
      candidates->remove(design);
      // The design has already left the archive at this point, which is why an interruption has to
      // put it back.
      if (!notify()) {
        // Nothing taken out is lost: the design in hand and those of the unevaluated batch go back.
        insertWhileRoom(*candidates, design.x);
        for (const auto& b : batch) insertWhileRoom(*candidates, b.x);
        interrupted = true;
        break;
      }
      DesignArchiveEntry stored;
      // A known design costs no evaluation and takes no place in the batch.
      if (lookUp(design, evaluated.get(), known, stored)) {
        results.push_back(stored);
        continue;
      }
      if (design.x.size() < n) throw Exception("evaluateCandidates: candidate shorter than the design space");
      // Only the first n coordinates are evaluated and stored; a longer candidate loses the rest.
      Eigen::VectorXd x = design.x.head(n);
      // The offset is the length of xs before the design is appended: for n = 3 the offsets are 0,
      // 3 and 6.
      xOffsets.push_back(int32_t(xs.size()));
      xs.insert(xs.end(), x.data(), x.data() + n);
      batch.emplace_back(x);
      const int i = int(batch.size());
      // The batch also closes when it would use up the budget: with 8 of 10 evaluations spent it
      // stops at 2 designs, even for a querySize of 4. As i is at least 1 here, a querySize of 0
      // or less never matches and leaves the budget as the only limit.
      if (i == querySize || evaluationCount + i >= budgetLimit) break;
    }
    if (interrupted) {
      finished = false;
      break;
    }
    const int i = int(batch.size());
    // An empty batch means that the candidates ran out, possibly after a row of known designs.
    if (i == 0) break;

    evaluateGroup(*problem, &UserProblemInterface::evaluateObjectives, &UserProblemInterface::evaluateObjectivesBatch,
                  objectiveCount, xs, xOffsets, fOut);
    evaluateGroup(*problem, &UserProblemInterface::evaluateConstraints, &UserProblemInterface::evaluateConstraintsBatch,
                  constraintCount, xs, xOffsets, cOut);
    // Counts designs, not calls, and only after both groups have returned, so an exception from
    // the problem leaves the count as it was.
    evaluationCount += i;
    for (int j = 0; j < i; ++j) {
      auto& entry = batch[size_t(j)];
      // Both buffers hold one block per design in batch order, so block j belongs to batch[j].
      entry.f = maskedValues(fOut.data() + size_t(j) * size_t(objectiveCount), objectiveCount, objectiveMask);
      entry.c = maskedValues(cOut.data() + size_t(j) * size_t(constraintCount), constraintCount, constraintMask);
      results.push_back(entry);
    }
  }

  if (finished) {
    // The budget is spent or the candidates are exhausted: what is left is returned only when known.
    DesignArchiveEntry design;
    // Candidates that were never evaluated are dropped here unless a stored entry exists. After an
    // interruption this step is skipped and they stay in the archive.
    while (candidates->getEntry(0, design)) {
      candidates->remove(design);
      DesignArchiveEntry stored;
      if (lookUp(design, evaluated.get(), known, stored)) results.push_back(stored);
    }
    candidates->clear();
  }
  // The archive ends up with the points of all results, including entries that the caller had in
  // results before the call. After an interruption they join the designs put back above, as far as
  // there is room.
  for (const auto& entry : results) insertWhileRoom(*candidates, entry.x);

  if (cloud < 0)
    logDebug(logger_, loggerData_, "Done  BATCH evaluation of candidate solutions");
  else
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Done  BATCH evaluation of candidate solutions, cloud %1%") % cloud);
  return finished;
}

double ProbabilityImprovement::integerCorrectionTolerance(double tolerance) {
  // Ten times the tolerance, held within [1e-5, 0.01]: 1e-4 gives 1e-3, 1e-8 gives 1e-5 and 0.1
  // gives 0.01.
  return std::max(1e-5, std::min(10.0 * tolerance, 0.01));
}

// Separates the designs already evaluated from the fresh ones, lets the corrector work on the
// fresh ones alone and refills the candidates from both. The outcome is written to status and
// returned as well.
EnumWrapper<OptimizerStatusEnum> ProbabilityImprovement::correctIntegerCandidates(
    EnumWrapper<OptimizerStatusEnum>& status, std::shared_ptr<UserProblemInterface> problem,
    std::shared_ptr<GuessesTransformer> /*transformer*/, int n, int m, int k, int& evaluationCount,
    std::shared_ptr<LightDesignArchive> candidates, std::shared_ptr<LightDesignArchive> evaluated,
    std::shared_ptr<SBOCriterionInterface> criterion, std::shared_ptr<DoECriterionInterface> doeCriterion,
    std::shared_ptr<SurrogateModelInterface> model, std::shared_ptr<IntegerCorrectorInterface> corrector,
    std::vector<DesignArchiveEntry>& results, double& tolerance) {
  if (!candidates || !evaluated || !corrector)
    throw Exception("correctIntegerCandidates: no candidates, evaluated archive or corrector");
  std::vector<DesignArchiveEntry> fresh;
  std::vector<DesignArchiveEntry> knownDesigns;
  DesignArchiveEntry design;
  while (candidates->getEntry(0, design)) {
    candidates->remove(design);
    DesignArchiveEntry stored;
    // The stored entry replaces the candidate, so its known values travel on with it.
    if (evaluated->findPoint(stored, design))
      knownDesigns.push_back(stored);
    else
      fresh.push_back(design);
  }
  candidates->clear();

  if (!fresh.empty()) {
    // The corrector receives fresh itself, so this copy preserves the points as they were before
    // the correction.
    const std::vector<DesignArchiveEntry> uncorrected = fresh;
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "MIXED INTEGER context - ensure integer values of %1% candidates, known solutions %2%") %
                 fresh.size() % evaluated->size());
    // results may already hold entries; those from this index on are the ones added by the
    // corrector.
    const size_t firstEvaluated = results.size();
    const auto corrected = corrector->correct(fresh, results, problem, watcher_, evaluated, criterion, doeCriterion,
                                              model, 0.0, integerCorrectionTolerance(tolerance), loggerData_);
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("MIXED INTEGER context - ensure integer values, status %1%") %
                 corrected.toString());
    // An interruption ends as USER_TERMINATED and any other failure as INTERNAL_ERROR. The
    // candidates were emptied above and are not refilled on this path.
    if (corrected != IntegerCorrectorInterface::SUCCESS) {
      status = corrected == IntegerCorrectorInterface::INTERRUPTED ? OptimizerStatusEnum::USER_TERMINATED
                                                                   : OptimizerStatusEnum::INTERNAL_ERROR;
      return status;
    }
    for (size_t i = firstEvaluated; i < results.size(); ++i) {
      auto& entry = results[i];
      // An entry of the wrong size is reported and passed over: it is neither counted nor
      // archived, though it remains in results.
      if (entry.x.size() != n || entry.f.size() != m || entry.c.size() != k) {
        qv::toolbox::text::ClassicStringStream text;
        text << entry;
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Corrector produced illegal evaluated design %1%") % text.str());
        continue;
      }
      // The count comes before the test for defined values, so a design whose evaluation gave
      // undefined values still uses up budget but goes no further.
      ++evaluationCount;
      if (!entry.isDefined()) continue;
      if (evaluated->size() < evaluated->capacity()) evaluated->insert(entry);
      knownDesigns.push_back(entry);
    }
    // The model, when there is one, gets the points from before the correction, not the corrected
    // ones.
    if (model)
      for (const auto& entry : uncorrected) model->addZeroErrorPoint(entry.x);
  }
  // The fresh designs go in first, so when room runs out it is the known ones that are left out.
  for (auto* list : {&fresh, &knownDesigns})
    for (auto entry : *list)
      if (candidates->size() < candidates->capacity()) candidates->insert(entry);
  // Reached also when there was nothing fresh, in which case the corrector is not called at all.
  status = OptimizerStatusEnum::SUCCESS;
  return status;
}

}  // namespace qx::opt
