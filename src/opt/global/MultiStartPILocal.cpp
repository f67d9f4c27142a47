// The local searches of the multistart solver: one search on a replica of the adapter, the
// threaded multistart over stored initial designs, and the pruning of the candidate set.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Clustering.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/WorkerThreads.h"
#include "opt/global/MultiStartPI.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/NLPreplicaAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

namespace qx::opt {

namespace {

// Starting value of the best merit in localMultistart, held as a double although it is the largest
// finite float.
constexpr double kFltMax = 3.4028234663852886e38;

// Shape test used before an entry is installed in the adapter or compared with others: n
// coordinates, exactly one objective and m constraint values. An entry with several objectives or
// with extra trailing values fails it.
bool wellSized(const DesignArchiveEntry& e, int n, int m) {
  return e.x.size() == n && e.f.size() == 1 && e.c.size() == m;
}

}  // namespace

// Runs one nested solve from entry.x and reports through status. The entry is both input and
// output: it is replaced only after the whole result has been read back, so after an exception it
// still holds the start. The catch-all matters because this runs as the body of worker threads.
void MultiStartPI::localSearch(std::shared_ptr<NLPAdapterInterface> adapter, std::shared_ptr<OptionsList> options,
                               std::shared_ptr<const Convergence> convergence, DesignArchiveEntry& entry,
                               LoggerPtr logger, const LoggerDataPtr& loggerData, const LocalSearchParam& parameters,
                               SolveResult& status) {
  // Reset first, since the handlers below set only the first half; after an exception thrown by
  // the solve the second half stays NEED_TO_CONTINUE.
  status = SolveResult(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  try {
    logTrace(logger, loggerData, "Start local optimization");
    OptimizationManager nested(options, loggerData ? LoggerData::create(loggerData) : loggerData, false, false);
    auto details = std::make_shared<OptimizationProblemDetails>(options, convergence, loggerData);
    details->setGradientTolerance(parameters.gradientTolerance);
    details->setCoordinateTolerance(parameters.coordinateTolerance);
    details->setObjectiveTolerance(parameters.objectiveTolerance);
    // Zero intensity together with a required local search keeps the nested solve local, so that
    // it does not open a global phase of its own.
    details->setGlobalPhaseIntensity(0.0);
    details->setLocalSearchRequired(true);
    details->setBudgetMode(false);
    // A limit of zero or less, such as the -1 that runStages passes, leaves the iteration limit
    // the details were built with.
    if (parameters.maximalIterations > 0) details->setMaximalIterations(parameters.maximalIterations);
    // The solve moves the replica, not the adapter, which parallel searches share. Installing a
    // result in the adapter is left to localMultistart.
    auto replica = std::make_shared<NLPreplicaAdapter>(options, adapter, entry.x);
    const double tolerance = convergence->constraintsTolerance();
    const bool constrained = replica->constraintsNumber() > 0;
    // Without the plain flag an infeasible start is only reported: the nested solve's own
    // feasibility restoration moves it (the replica has no multi-objective face for a
    // separate constraint-satisfaction solve).
    if (!parameters.plain && constrained && !replica->isCurrentFeasible(tolerance))
      logTrace(logger, loggerData, "Infeasible starting point, ensure problem feasibility");
    OptimizationManager::ConvergenceStatus convergenceStatus = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    status.first = nested.solveNLP(replica, details, &convergenceStatus, false, nullptr);
    status.second = convergenceStatus;
    if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
      qv::toolbox::text::ClassicStringStream text;
      text << *replica << "\nDone  local optimization, status " << status.first.toString() << " / "
           << status.second.toString();
      logTrace(logger, loggerData, text.str());
    }
    // The point is taken whatever status the solve returned. It is assembled in a separate object
    // and moved at the end, so an exception halfway cannot leave a mixed entry.
    DesignArchiveEntry result(*replica->currentPoint());
    result.f = Eigen::VectorXd::Constant(1, replica->currentObjectiveValue());
    if (constrained) result.c = *replica->constraintsValues();
    entry = std::move(result);
  } catch (const ExternalInterruptionException&) {
    // localMultistart reads this status as a stop request that still keeps the best point.
    status.first = USER_TERMINATED;
  } catch (...) {
    status.first = INTERNAL_ERROR;
  }
}

// Without usable starts (no archive, an empty one, or an adapter without initial designs) it does
// a single search from the adapter's current point. Otherwise it consumes the archive in chunks of
// at most one start per thread and installs the best outcome in the adapter. The caller's archive
// loses the entries taken.
SolveResult MultiStartPI::localMultistart(std::shared_ptr<NLPAdapterInterface> adapter,
                                          std::shared_ptr<const Convergence> convergence,
                                          const LoggerDataPtr& loggerData, std::shared_ptr<LightDesignArchive> archive,
                                          bool plain, double gradientTolerance, double coordinateTolerance,
                                          double objectiveTolerance, int maximalIterations) {
  SolveResult result(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  const int n = adapter->dimension(), m = adapter->constraintsNumber();
  const LocalSearchParam parameters{gradientTolerance, coordinateTolerance, objectiveTolerance, maximalIterations,
                                    plain};
  if (!archive || archive->size() == 0 || !adapter->hasInitialDesigns()) {
    DesignArchiveEntry start(*adapter->currentPoint());
    localSearch(adapter, options_, convergence, start, logger_, loggerData, parameters, result);
    // If the search left the entry in another shape, the adapter keeps the point it had.
    if (wellSized(start, n, m)) adapter->setCurrentDesign(start);
    return result;
  }
  Eigen::VectorXd lower, upper;
  if (m > 0) {
    lower = *adapter->constraintsLowerBounds();
    upper = *adapter->constraintsUpperBounds();
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of one.
  const int processors = std::max(1, int(std::thread::hardware_concurrency()));
  // The smallest of the option, the stored designs, the processors and 32, but at least one. With
  // option 8, 5 designs and 16 processors, 5 threads are used.
  const int threads =
      std::max(1, std::min({options_->getInt("/OptimizationManager/allow_multithreading"), archive->size(), processors,
                            32}));
  logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Selected number of threads: %1%") % threads);

  DesignArchiveEntry best;
  double bestMerit = kFltMax;
  bool found = false, stop = false;
  int64_t accepted = 0;
  for (int iteration = 1; !stop; ++iteration) {
    std::vector<DesignArchiveEntry> starts;
    std::vector<SolveResult> statuses;
    DesignArchiveEntry e;
    // Index 0 is read each time, so the entry has to be removed before the next pass or the same
    // start would be read again. A failed removal only ends the filling of this chunk; starts
    // gathered before it still run.
    while (int(starts.size()) < threads && archive->getEntry(0, e)) {
      if (!archive->remove(e)) {
        logWarning(logger_, loggerData, "Cannot take a start point out of the archive, multistart stopped");
        break;
      }
      // A design the adapter does not count as initial is already out of the archive here, so it
      // is discarded and not counted.
      if (!adapter->isInitialDesign(e.x)) continue;
      starts.push_back(e);
      statuses.emplace_back(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
      ++accepted;
    }
    if (starts.empty()) break;
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat("Local subproblem: iteration %1%, chunk %2%, count %3%") % iteration %
                 starts.size() % accepted);
    // Task k writes only starts[k] and statuses[k], so the tasks need no lock for their results.
    // Both vectors must keep their size while the tasks run.
    const auto body = [&](int k) {
      localSearch(adapter, options_, convergence, starts[size_t(k)], logger_, loggerData, parameters,
                  statuses[size_t(k)]);
    };
    if (threads == 1 || starts.size() == 1) {
      for (size_t k = 0; k < starts.size(); ++k) body(int(k));
    } else {
      // Each worker is held to one OpenMP thread, as otherwise every worker could open its own
      // team and oversubscribe the processors.
      WorkerThreads(int(starts.size())).limitOpenMPToOneThread().run(body);
    }
    // Evaluated in index order after the whole chunk has finished, so the choice does not depend
    // on which thread ended first. On equal merit the earlier start stays.
    for (size_t k = 0; k < starts.size(); ++k) {
      const OptimizerStatusEnum s = statuses[k].first.value();
      // A severe status ends the evaluation at once: later results of the chunk are not looked at,
      // but a best point found earlier is still installed below.
      if (isSevere(s)) {
        result.first = s;
        stop = true;
        break;
      }
      if (s == USER_TERMINATED) {
        // A user stop ends the multistart; the best found so far is kept.
        result.first = USER_TERMINATED;
        // Only the outer loop stops; the remaining results of this chunk still compete for the
        // best point.
        stop = true;
      } else if (result.first != USER_TERMINATED) {
        // Statuses are merged by the smaller enumerator value, so the numeric order of the
        // enumeration matters here. USER_TERMINATED, once set, is not replaced by this merge.
        result.first = std::min(result.first.value(), s);
      }
      result.second = std::min(result.second.value(), statuses[k].second.value());
      if (!wellSized(starts[k], n, m)) continue;
      double merit = starts[k].f[0];
      if (m > 0) {
        const double v = relativeViolation(starts[k].c, lower, upper);
        if (v > 0) merit = v;
      }
      if (!found || merit < bestMerit) {
        best = starts[k];
        bestMerit = merit;
        found = true;
      }
    }
  }
  if (wellSized(best, n, m)) adapter->setCurrentDesign(best);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData)) {
    qv::toolbox::text::ClassicStringStream text;
    text << *adapter << "\nLocal multi-start finished, status " << result.first.toString() << " / "
         << result.second.toString();
    logDebug(logger_, loggerData, text.str());
  }
  return result;
}

// Thins the candidates in two stages: first those too high in objective or too close to the front
// one are dropped, then the rest are clustered and the front of each cluster is kept. The set's
// front must be its best entry, as it is the reference for both tests.
void MultiStartPI::reduceCandidates(CandidateSet& candidates, const LoggerDataPtr& loggerData, double trust,
                                    double slope, const std::pair<double, double>* window) {
  if (candidates.empty()) return;
  // A copy, because the set is cleared and refilled below while this reference is still needed.
  const DesignArchiveEntry B = candidates.front();
  const double fB = B.f.size() > 0 ? B.f[0] : 0.0;
  const double F = std::max(1.0, std::abs(fB));
  const double r = std::min(0.25, std::max(trust, 0.00011920928955078125));
  // Distance scale: half of the clamped trust times the norm of the front point, the norm counting
  // as at least 1. A trust of 0.25 or more and a norm of 4 give 0.5.
  const double s = 0.5 * r * std::max(1.0, B.x.size() > 0 ? B.x.norm() : 0.0);
  const double lo = window ? window->first : 0.01, hi = window ? window->second : 0.3;
  // The rise expected over the distance s is held between lo and hi times F. With fB = 10, slope
  // 2, s = 0.5 and the default window, the rise is 1 and T is 11, within 10.1 to 13. An unknown
  // slope, passed as kFltMax, gives the upper end.
  const double T = fB + std::min(hi * F, std::max(lo * F, slope * s));

  std::vector<DesignArchiveEntry> all = candidates.entries();
  std::vector<DesignArchiveEntry> kept;
  kept.reserve(all.size());
  size_t removed = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const DesignArchiveEntry& e = all[i];
    bool drop = false;
    // The front entry is kept without any test.
    if (i > 0) {
      const double mark = e.c.size() > 0 ? e.c[e.c.size() - 1] : 0.0;
      // A mark of practically zero, or no mark at all, exempts the entry from both tests. The
      // negated comparison sends a NaN mark to the tests.
      if (!(std::abs(mark) <= 2.220446049250313e-12)) {
        const double f = e.f.size() > 0 ? e.f[0] : 0.0;
        drop = f > T || (e.x - B.x).norm() < s;
      }
    }
    if (drop) {
      ++removed;
    } else {
      kept.push_back(e);
    }
  }
  candidates.clear();
  for (auto& e : kept) candidates.insert(e);
  logDebug(logger_, loggerData,
           qv::toolbox::text::classicFormat("Reduction stage I :  threshold %1%, scale %2%, removed %3%, leaved %4%") %
               T % s % removed % candidates.size());

  // Clustering works on a separate archive because reading the clusters back empties it.
  auto archive = std::make_shared<LightDesignArchive>(int32_t(B.x.size()), 100000, 1000);
  for (auto& e : kept) {
    if (archive->size() >= archive->capacity()) break;
    DesignArchiveEntry copy = e;
    archive->insert(copy);
  }
  // At most s, and less when the survivors lie densely: a mean distance of 0.6 with s = 0.5 gives
  // 0.3.
  const double s2 = std::min(0.5 * archive->meanDistance(), s);
  const Clustering::InfoPtr info = Clustering::cluster(archive, 1, s2);
  // Without cluster information the outcome of the first stage stands.
  if (!info) return;
  const int k = std::max(info->count, 0);
  std::vector<CandidateSet> clusters(static_cast<size_t>(k));
  logTrace(logger_, loggerData, qv::toolbox::text::classicFormat("Number of detected clusters %1%") % k);
  DesignArchiveEntry e;
  while (archive->getEntry(0, e)) {
    if (!archive->remove(e)) {
      logWarning(logger_, loggerData, "Cannot take a candidate out of the clustered archive, reduction stopped");
      break;
    }
    if (e.f.size() < 1) continue;
    // The cluster index travels as the last element of e.f and is cut off once read, so e.f =
    // (3.2, 1) goes to cluster 1 as (3.2).
    const long index = std::lround(e.f[e.f.size() - 1]);
    e.f.conservativeResize(e.f.size() - 1);
    if (index < 0 || index >= long(clusters.size())) continue;
    clusters[size_t(index)].insert(e);
  }
  const size_t before = candidates.size();
  candidates.clear();
  // One entry per non-empty cluster survives, so the set cannot grow beyond k.
  for (const auto& cluster : clusters)
    if (!cluster.empty()) candidates.insert(cluster.front());
  logDebug(logger_, loggerData,
           qv::toolbox::text::classicFormat("Reduction stage II : scale %1%, removed %2%, leaved %3%") % s2 %
               (int64_t(before) - int64_t(candidates.size())) % candidates.size());
}

}  // namespace qx::opt
