// Results, progress and diagnostics: the designs the optimizer reports, the watcher and
// the stop conditions, the diagnostics list, the solver information and the run report.

#include <algorithm>
#include <regex>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstring>
#include <numeric>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/exception/Exception.h"

namespace ex = qv::toolbox::exception;
namespace qxopt = qv::k4core::qxopt;
namespace o = qv::k4core::qxopt::option;

namespace {

// Read from the steady clock, so setting the system time moves neither the time limit nor the gap
// between watcher calls. The value has no fixed origin: only differences between two readings mean
// something.
int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void notInitialized() {
  QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Optimization problem was not initialized!"));
}

// The designs of a report in the layout of QXOptSolverImpl::ReportInputs, visited in order:
// op(kind) per design, then op(values, n) and op.uncertainties(values or null, n) per block.
// Ends, false, when op does.
template <class Op>
bool walkReport(Op& op, std::size_t n, std::size_t nx, std::size_t nf, std::size_t nc,
                const ::qx::opt::DesignStatus* statuses, const ::qx::opt::DesignVectorRef* xs,
                const ::qx::opt::DesignVectorRef* fs, const ::qx::opt::DesignVectorRef* cs,
                const ::qx::opt::DesignVectorRef* psis) {
  // ReportPacker and ReportComparer both go through this one walk, which is what keeps the packed
  // layout and its comparison in step. A change in the order or number of blocks here must also go
  // into packedWidth in reportIntermediateResults.
  for (std::size_t u = 0; u < n; ++u) {
    if (!op.kind(statuses[u].kind) || !op.values(xs[u].values, nx)) return false;
    if (nf && !(op.values(fs[u].values, nf) && op.uncertainties(fs[u].uncertainties, nf))) return false;
    if (nc && !(op.values(cs[u].values, nc) && op.uncertainties(cs[u].uncertainties, nc) &&
                op.values(psis[u].values, nc) && op.uncertainties(psis[u].uncertainties, nc)))
      return false;
  }
  return true;
}

// Writes a report into its packed form.
struct ReportPacker {
  int32_t* kinds;
  double* out;
  bool kind(int32_t k) {
    *kinds++ = k;
    return true;
  }
  bool values(const double* v, std::size_t n) {
    out = std::copy_n(v, n, out);
    return true;
  }
  // The flag keeps "no uncertainties given" apart from "all uncertainties zero". The zeros written
  // for null keep each block at n + 1 doubles, so the packed size follows from the counts alone.
  bool uncertainties(const double* v, std::size_t n) {
    *out++ = v ? 1.0 : 0.0;
    out = v ? std::copy_n(v, n, out) : std::fill_n(out, n, 0.0);
    return true;
  }
};

// Compares a report with a packed one, bit for bit.
struct ReportComparer {
  // Both pointers advance without a bounds check, so the caller must first confirm that the packed
  // arrays have the size this report needs.
  const int32_t* kinds;
  const double* packed;
  bool kind(int32_t k) { return *kinds++ == k; }
  bool values(const double* v, std::size_t n) {
    // Comparing bytes makes a NaN equal to a NaN with the same bits, where == would call an
    // unchanged report with NaN values different each time. It also tells 0.0 from -0.0, which
    // costs no more than a rebuild. The n == 0 test keeps memcmp away from pointers that may be
    // null.
    const bool same = n == 0 || std::memcmp(packed, v, n * sizeof(double)) == 0;
    packed += n;
    return same;
  }
  bool uncertainties(const double* v, std::size_t n) {
    if (*packed++ != (v ? 1.0 : 0.0)) return false;
    if (v) return values(v, n);
    // With null on both sides the zeros behind the flag carry nothing, so they are stepped over to
    // reach the next block.
    packed += n;
    return true;
  }
};

// The solver whose request for the current results this thread is delivering.
thread_local const QXOptSolverImpl* deliveringRequest = nullptr;

}  // namespace

// Turns the optimizer's report into the stored results: designs sorted, statuses mapped, undefined
// responses filled from the cache or marked as holes, variables put back in the caller's units. A
// report whose inputs all equal those of the stored one leaves the store as it is. A runStatus of
// 0 or more marks a final report.
void QXOptSolverImpl::reportIntermediateResults(int32_t runStatus, int32_t count,
                                                const ::qx::opt::DesignStatus* statuses,
                                                const ::qx::opt::DesignVectorRef* xs,
                                                const ::qx::opt::DesignVectorRef* fs,
                                                const ::qx::opt::DesignVectorRef* cs,
                                                const ::qx::opt::DesignVectorRef* psis) {
  // A request's delivery is the set of the moment: it never replaces the final report.
  const bool requested = deliveringRequest == this;
  std::lock_guard<std::mutex> lock(resultsMutex);
  // Tested under resultsMutex, the lock under which optimizerReportsEnded sets the flag, so a
  // delivery that comes late cannot overwrite the final results.
  if (requested && finalReported) return;
  if (!requested) {
    // A regular report supersedes whatever was set aside before it, so the saved copy is dropped
    // here and only a later request can make a new one.
    lastReportFinal = runStatus >= 0;
    reportAside.reset();
  }
  const std::size_t n = count > 0 ? std::size_t(count) : 0;
  const std::size_t nx = designVariablesCount, nf = objectiveCount, nc = constraintCount;
  // Every report reads the tolerance; the values are copied again only once they changed.
  if (optionsManager->refreshSnapshot(resultOptions, resultOptionsVersion) || std::isnan(resultTolerance))
    resultTolerance = o::ConstraintsTolerance.readAndValidate(resultOptions);
  const double tol = resultTolerance;
  // What the store is built from; the cache's revision is taken before any look-up below.
  const std::size_t widths[5] = {nx, nf, nc, objectiveGradientRows.size() + constraintGradientRows.size(),
                                 std::size_t(stochasticVariablesCount)};
  // Should the cache change while the results are being built, the older revision is the one
  // remembered. The next report then sees a difference and rebuilds, rather than keeping results
  // made from a mix of both states.
  const uint64_t cacheRevision = responseCache ? responseCache->revision() : 0;
  ReportInputs& last = storedReport;
  // Doubles per design: x, then f with a flag and its uncertainties, then c and psi, each with a
  // flag and uncertainties. With nx = 2, nf = 1 and nc = 1 that is 2 + 3 + 6 = 11.
  const std::size_t packedWidth = nx + (nf ? 2 * nf + 1 : 0) + (nc ? 4 * nc + 2 : 0);
  // The stored results depend on more than the report: cache contents, tolerance, scales and
  // discrete levels shape them too, so each must match before the rebuild is skipped. The size
  // checks also guard the comparer, which reads the packed arrays without bounds.
  if (storedReportValid && std::equal(widths, widths + 5, last.widths) && last.cache == responseCache.get() &&
      last.cacheRevision == cacheRevision && std::memcmp(&last.tolerance, &tol, sizeof tol) == 0 &&
      last.kinds.size() == n && last.values.size() == n * packedWidth && last.scales == inputScales &&
      last.levels == rankedDiscreteLevels) {
    ReportComparer same{last.kinds.data(), last.values.data()};
    if (walkReport(same, n, nx, nf, nc, statuses, xs, fs, cs, psis)) {
      // When a regular report matches a store that a request built, the store now counts as the
      // regular one, and optimizerReportsEnded must not replace it. A request that matches a
      // regular store leaves it regular.
      storeFromRequest = storeFromRequest && requested;
      return;
    }
  }
  // A request is about to overwrite the final report, so that report is copied first and
  // optimizerReportsEnded can put it back. Further requests find the store marked as a request's
  // and the copy in place, and leave the copy alone.
  if (requested && lastReportFinal && !storeFromRequest && !reportAside)
    reportAside.reset(new ResultStore{resultStatuses, resultX, resultF, resultC, resultPsi, resultFUncertainty,
                                      resultCUncertainty, resultPsiUncertainty});
  // Stays false until the last line of the method. If an allocation or a cache look-up throws half
  // way, the partly filled store is not taken for a match by the next report.
  storedReportValid = false;
  storeFromRequest = requested;
  resultStatuses.assign(n, -1);
  resultX.assign(n * nx, 0.0);
  resultF.assign(n * nf, 0.0);
  resultFUncertainty.assign(n * nf, 0.0);
  resultC.assign(n * nc, 0.0);
  resultCUncertainty.assign(n * nc, 0.0);
  resultPsi.assign(n * nc, 0.0);
  resultPsiUncertainty.assign(n * nc, 0.0);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Designs are ordered by their variables, first variable first, so the stored order does not
  // follow the order in which the optimizer happened to list them. Only indices are sorted,
  // because x, f, c and psi of one design must stay together.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(xs[a].values, xs[a].values + nx, xs[b].values, xs[b].values + nx);
  });
  static const int table[] = {0, 1, 2, 3, 5, 6};  // CONVERGED ... UNDEFINED_INFEASIBLE
  const double H = qxopt::holeMarker();
  qxopt::details::ResponseCache::Record cached;
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t u = order[t];
    const int kind = statuses[u].kind;
    // Kind 4 becomes 5 and kind 5 becomes 6. Status 4 has no kind of its own and is set only
    // further down, for designs with a missing response. A kind outside 0 to 5 gives -1.
    resultStatuses[t] = kind >= 0 && kind < 6 ? table[kind] : -1;
    std::copy_n(xs[u].values, nx, resultX.begin() + t * nx);
    // What the design answered outside the finite range (its note, kept whatever the cache
    // dropped), and its cached responses, each looked up once and only when a status needs them.
    const bool deterministic = stochasticVariablesCount == 0 && responseCache;
    // Both start at -1 for "not asked yet". The look-ups are keyed by the optimizer's own x, so
    // they use xs[u] and not resultX, which is later converted to the caller's units.
    int noted = -1, lookedUp = -1;
    qxopt::details::ResponseCache::Note note;
    const auto noteOf = [&]() -> const qxopt::details::ResponseCache::Note& {
      if (noted < 0) {
        if (deterministic) note = responseCache->note(xs[u].values);
        noted = 1;
      }
      return note;
    };
    const auto notedValue = [&](std::size_t column, double& value) {
      for (const auto& entry : noteOf())
        if (entry.first == column) {
          value = entry.second;
          return true;
        }
      return false;
    };
    const auto found = [&] {
      if (lookedUp < 0) lookedUp = deterministic && responseCache->find(xs[u].values, cached) ? 1 : 0;
      return lookedUp == 1;
    };
    // A value the design answered: its note, else its cached value (a finite one).
    const auto answered = [&](std::size_t column, double& value) {
      // Columns count objectives first, then constraints, then gradient rows. The note goes first
      // because it holds the non-finite answers; a column that neither source knows leaves value
      // untouched and returns false.
      if (notedValue(column, value)) return true;
      if (!found() || column >= cached.known.size() || !cached.known[column]) return false;
      value = cached.values[column];
      return true;
    };
    // No design is converged where a gradient the caller returned for it is undefined.
    if (resultStatuses[t] == 0) {
      // With one objective, two constraints and three gradient rows, the gradients are columns 3
      // to 5. One infinite or NaN entry there turns status 0 into 1.
      const std::size_t first = nf + nc, last = first + objectiveGradientRows.size() + constraintGradientRows.size();
      for (const auto& entry : noteOf())
        if (entry.first >= first && entry.first < last && !std::isfinite(entry.second)) {
          resultStatuses[t] = 1;
          break;
        }
    }
    bool nanObjective = false;
    for (std::size_t k = 0; k < nf; ++k) {
      resultF[t * nf + k] = fs[u].values[k];
      resultFUncertainty[t * nf + k] = fs[u].uncertainties ? fs[u].uncertainties[k] : 0.0;
      if (!std::isnan(resultF[t * nf + k])) continue;
      // Set even when the value is then recovered from the note or the cache: the optimizer saw no
      // objective here, so the status is worked out anew below.
      nanObjective = true;
      // An answered NaN stays an ordinary NaN, while a value nobody answered becomes the hole
      // marker. The status step below relies on that difference.
      if (!answered(k, resultF[t * nf + k])) {
        resultF[t * nf + k] = H;
        resultFUncertainty[t * nf + k] = H;
      }
    }
    for (std::size_t k = 0; k < nc; ++k) {
      resultC[t * nc + k] = cs[u].values[k];
      resultCUncertainty[t * nc + k] = cs[u].uncertainties ? cs[u].uncertainties[k] : 0.0;
      // The violation, 0 where the constraint holds: the solvers of stochastic problems give a
      // margin (the estimate less its allowance), negative inside.
      resultPsi[t * nc + k] = psis[u].values[k] < 0 ? 0.0 : psis[u].values[k];
      resultPsiUncertainty[t * nc + k] = psis[u].uncertainties ? psis[u].uncertainties[k] : 0.0;
      if (!std::isnan(resultC[t * nc + k])) continue;
      // Without an answer the constraint, its violation and both uncertainties become holes
      // together. With one, only the constraint value is replaced and the reported violation
      // stands.
      if (!answered(nf + k, resultC[t * nc + k])) {
        resultC[t * nc + k] = resultPsi[t * nc + k] = resultPsiUncertainty[t * nc + k] =
            resultCUncertainty[t * nc + k] = H;
      }
    }
    if (nanObjective) {
      if (nc == 0) {
        // Without constraints, status 4 stands unless some objective was answered with NaN, which
        // gives 3.
        resultStatuses[t] = 4;
        for (std::size_t k = 0; k < nf; ++k)
          if (std::isnan(resultF[t * nf + k]) && !qxopt::isHoleMarker(resultF[t * nf + k])) {
            resultStatuses[t] = 3;
            break;
          }
      } else {
        // Start from 5 (constraints hold), go to 4 on a hole, and to 6 on a violation that is NaN
        // or above the tolerance. Only 6 ends the loop, so it wins over a hole seen earlier:
        // violations {hole, 0.5} with tolerance 0.001 give 6, {hole, 0} give 4. The hole test
        // comes first so that a marker is never judged as a plain NaN.
        resultStatuses[t] = 5;
        for (std::size_t k = 0; k < nc; ++k) {
          const double v = resultPsi[t * nc + k];
          if (qxopt::isHoleMarker(v)) {
            resultStatuses[t] = 4;
          } else if (std::isnan(v) || v > tol) {
            resultStatuses[t] = 6;
            break;
          }
        }
      }
    }
  }
  for (std::size_t j = 0; j < nx; ++j) {
    // The discrete case excludes the scaling: a level index is replaced by the level itself, which
    // is already in the caller's units. With levels {10, 5, 20} and order {1, 0, 2}, an x of 1.2
    // rounds to 1, order[1] is 0, and the result is 10. The order list must not be empty.
    const auto it = rankedDiscreteLevels.find(uint32_t(j));
    for (std::size_t t = 0; t < n; ++t) {
      double& v = resultX[t * nx + j];
      if (it != rankedDiscreteLevels.end()) {
        // Level indices are clamped into the level list.
        const double index = std::min(std::max(std::nearbyint(v), 0.0), double(it->second.order.size() - 1));
        v = it->second.levels[it->second.order[static_cast<std::size_t>(index)]];
      } else if (!inputScales.empty() && inputScales[j] != 1.0) {
        v *= inputScales[j];
      }
    }
  }
  // The inputs are recorded only now that the results are complete, and the revision is the one
  // read before the look-ups.
  std::copy_n(widths, 5, last.widths);
  last.cache = responseCache.get();
  last.cacheRevision = cacheRevision;
  last.tolerance = tol;
  last.scales = inputScales;
  last.levels = rankedDiscreteLevels;
  last.kinds.resize(n);
  last.values.resize(n * packedWidth);
  ReportPacker pack{last.kinds.data(), last.values.data()};
  walkReport(pack, n, nx, nf, nc, statuses, xs, fs, cs, psis);
  storedReportValid = true;
}

// Calls the watcher when its gap has passed or force is set, then tests the stop conditions. True
// means the run may go on; a watcher answer of 0 ends it.
bool QXOptSolverImpl::watch(bool flag, bool force) {
  const uint32_t hard = TimeLimitReached | UserTerminated | CallbackFailed;
  if (!(stopFlags.load() & hard) && watcherCallback) {
    const int64_t now = monotonicNanoseconds();
    // The gap is in milliseconds and is tested before the lock is taken, so most calls cost only a
    // clock reading. At a gap of 100, a call 50 ms after the last one skips the watcher and goes
    // straight to checkStop.
    if (force || double(now - lastWatcherCall.load()) / 1000000.0 > double(watcherCallGap)) {
      std::lock_guard<std::recursive_mutex> lock(callbackMutex);
      // Another thread may have stopped the run while this one waited for the lock, and the
      // watcher is not called after that.
      if (!(stopFlags.load() & hard)) {
        lastWatcherCall = now;
        std::string thrown;
        if (callerAnswer([&] { return watcherCallback(flag ? 1 : 0, force ? 1 : 0, this, userData); }, thrown) == 0) {
          if (!thrown.empty()) {
            addDiagnostic(2, "Error in watcher callback! It threw an exception: " + thrown, true);
            callbackFailed("watcher", thrown);
          }
          raiseStopFlags(UserTerminated);
          statusMessage = "Terminated by user";
          status = 7;
          addDiagnostic(2, statusMessage, true);
        }
      }
    }
  }
  return !checkStop(0);
}

void QXOptSolverImpl::startClock() { runStartTime = monotonicNanoseconds(); }

// A limit of 0 means none. startClock must have run before, as the elapsed time is counted from
// runStartTime; a limit of 2 ends the run once 2000000000 ns have passed.
bool QXOptSolverImpl::timeLimitReached() const {
  return timeLimit != 0 && monotonicNanoseconds() - runStartTime >= int64_t(timeLimit) * 1000000000;
}

// The budget counts as spent only when each limited response is down to 0: limits {3, 0} still
// allow evaluations, {0, 0} do not. With no limited response there is no budget to spend.
bool QXOptSolverImpl::evaluationBudgetSpent() const {
  if (limitedResponses.empty()) return false;
  for (uint64_t r : limitedResponses)
    if (evaluationLimits[r] != 0) return false;
  return true;
}

// Tells whether the run must stop, and raises the flags for limits reached since the last call.
// Bits in ignored are neither tested nor raised as new, which lets a caller go on past a limit it
// handles itself.
bool QXOptSolverImpl::checkStop(uint32_t ignored) {
  const uint32_t hard = TimeLimitReached | UserTerminated | CallbackFailed | FellWithoutBound;
  // Answers without the lock once a hard reason stands. The evaluation limit is not among these,
  // so it goes through the locked part.
  if (stopFlags.load() & hard & ~ignored) return true;
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  // Read again under the lock, since another thread may have raised a flag in between. The lock is
  // recursive because addDiagnostic takes it once more.
  const uint32_t current = stopFlags.load();
  const uint32_t seen = current | ignored;
  // The first stop reason becomes the run's message, also when a batch evaluation asks
  // while it ignores the evaluation limit.
  const bool first = (current & (hard | EvaluationLimitReached)) == 0;
  uint32_t newBits = 0;
  if (!(seen & EvaluationLimitReached) && evaluationBudgetSpent()) {
    addDiagnostic(1, kEvaluationLimitMessage, false);
    if (first) statusMessage = kEvaluationLimitMessage;
    newBits |= EvaluationLimitReached;
  }
  if (!(seen & TimeLimitReached) && timeLimitReached()) {
    // The check runs deep inside the optimizer, under its locks: the line is logged later,
    // on the run's thread (logDeferredLines), and no callback is called from here.
    static const char* const kTimeLimitMessage = "The time limit has been reached.";
    // Must come before addDiagnostic: afterwards the text would be in the list and the line would
    // never be queued.
    if (std::none_of(diagnostics.begin(), diagnostics.end(),
                     [](const std::pair<int32_t, std::string>& d) { return d.second == kTimeLimitMessage; }))
      deferredLines.emplace_back(2, kTimeLimitMessage);
    addDiagnostic(1, kTimeLimitMessage, false);
    // When both limits are hit in the same call, the evaluation limit gives the message.
    if (first && !(newBits & EvaluationLimitReached)) statusMessage = kTimeLimitMessage;
    newBits |= TimeLimitReached;
  }
  return (raiseStopFlags(newBits) | newBits) != 0;
}

// Keeps one entry per text. A repeat only raises the severity, so a text added with 1 and then 2
// stays a single entry with 2, and it is not logged again. Severities 1 and 2 are logged at levels
// 2 and 3, others at level 1.
void QXOptSolverImpl::addDiagnostic(int severity, const std::string& text, bool log) {
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  for (auto& d : diagnostics)
    if (d.second == text) {
      d.first = std::max(d.first, severity);
      return;
    }
  diagnostics.emplace_back(severity, text);
  if (log) logMessage(severity == 1 ? 2 : severity == 2 ? 3 : 1, text);
}

void QXOptSolverImpl::logDeferredLines() {
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  std::vector<std::pair<int, std::string>> lines;
  // The queue is emptied before logging, so a line queued while logMessage runs neither disturbs
  // the loop nor gets lost; it waits for the next call.
  lines.swap(deferredLines);
  for (const auto& line : lines) logMessage(line.first, line.second);
}

// Closes the results to later requests, and puts the final report back if a request's delivery has
// replaced it.
void QXOptSolverImpl::optimizerReportsEnded() {
  std::lock_guard<std::mutex> lock(resultsMutex);
  finalReported = true;
  if (reportAside && storeFromRequest) {
    ResultStore& r = *reportAside;
    resultStatuses = std::move(r.statuses);
    resultX = std::move(r.x);
    resultF = std::move(r.f);
    resultC = std::move(r.c);
    resultPsi = std::move(r.psi);
    resultFUncertainty = std::move(r.fUncertainty);
    resultCUncertainty = std::move(r.cUncertainty);
    resultPsiUncertainty = std::move(r.psiUncertainty);
    // The packed inputs still describe the request's report, not the results just restored, so
    // they must not serve for a match.
    storedReportValid = false;
    storeFromRequest = false;
  }
  reportAside.reset();
}

void QXOptSolverImpl::openRequests() {
  std::lock_guard<std::mutex> lock(requestGate.mutex);
  requestGate.open = true;
}

// Refuses new requests, then waits until those under way have finished; after it returns, no
// delivery is running. Called from inside a delivery it would wait for itself.
void QXOptSolverImpl::closeRequests() {
  std::unique_lock<std::mutex> lock(requestGate.mutex);
  requestGate.open = false;
  requestGate.idle.wait(lock, [this] { return requestGate.inFlight == 0; });
}

// Asks the optimizer to deliver its current designs, which arrive through
// reportIntermediateResults on this same thread. Returns false when the gate is closed, the final
// report is in, or the delivery fails.
bool QXOptSolverImpl::requestCurrentResults() {
  // A callback that the delivery reaches (a log line of it) asks again: refused at once.
  if (deliveringRequest == this) return false;
  {
    // The gate is tested and the request counted under one lock. Otherwise closeRequests could see
    // a count of 0 and return just before this request starts.
    std::lock_guard<std::mutex> lock(requestGate.mutex);
    if (!requestGate.open) return false;
    ++requestGate.inFlight;
  }
  struct InFlight {
    QXOptSolverImpl& solver;
    const QXOptSolverImpl* previous;
    ~InFlight() {
      // The earlier value is restored rather than null, because this thread may be inside a
      // delivery of another solver.
      deliveringRequest = previous;
      std::lock_guard<std::mutex> lock(solver.requestGate.mutex);
      // Notifying with the mutex held keeps closeRequests from returning, and its caller from
      // destroying the gate, before this thread is done with it.
      if (--solver.requestGate.inFlight == 0) solver.requestGate.idle.notify_all();
    }
  } inFlight{*this, deliveringRequest};
  deliveringRequest = this;
  {
    // The lock is confined to this block: the delivery takes resultsMutex itself, and the mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(resultsMutex);
    if (finalReported) return false;
  }
  try {
    // False before the optimizer's manager starts and after it ends: nothing to deliver.
    return runContext->requestIntermediateResults();
  } catch (const ::qx::opt::ExternalInterruptionException&) {
    // A callback failed on the way: the run stops with that failure.
    return false;
  } catch (const std::exception& e) {
    // Logging may throw as well. That is swallowed, so a failed request ends as a plain false.
    try {
      logMessage(3, std::string("The request for the current results failed: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return false;
}

std::string QXOptSolverImpl::diagnosticsJSON() const {
  using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  bool ok = w.StartArray();
  for (const auto& d : diagnostics) {
    ok = ok && w.StartArray() && w.Int(d.first) &&
         w.String(d.second.c_str(), static_cast<rapidjson::SizeType>(d.second.size())) && w.EndArray();
  }
  ok = ok && w.EndArray();
  return ok ? std::string(buffer.GetString(), buffer.GetSize()) : std::string("[]");
}

std::string QXOptSolverImpl::buildInfo() const {
  if (!validated.load()) notInitialized();
  // Strips the label, so "BuildStamp: abc" becomes "abc". A stamp without that form passes through
  // unchanged.
  const std::string stamp =
      std::regex_replace(qv::k4core::qx::buildStamp(), std::regex("^BuildStamp: *([^ ].*)$"), "$1");
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 2);
  w.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  w.SetMaxDecimalPlaces(15);
  // Each step runs only if the ones before it succeeded, so the first failed write ends the output
  // and the method returns an empty string.
  bool ok = w.StartObject() && w.Key("Solver") && w.StartObject();
  ok = ok && w.Key("Buildstamp") && w.String(stamp.c_str());
  ok = ok && w.Key("Number of variables") && w.Uint(designVariablesCount);
  ok = ok && w.Key("Number of stochastic variables") && w.Uint(stochasticVariablesCount);
  ok = ok && w.Key("Number of objectives") && w.Uint(objectiveCount);
  ok = ok && w.Key("Number of constraints") && w.Uint(constraintCount);
  ok = ok && w.Key("Objectives gradients") && w.Bool(objectiveGradientsGiven);
  ok = ok && w.Key("Constraints gradients") && w.Bool(constraintGradientsGiven);
  ok = ok && w.Key("Objectives gradients analytical") && w.Bool(objectiveGradientsGiven);
  ok = ok && w.Key("Constraints gradients analytical") && w.Bool(constraintGradientsGiven);
  ok = ok && w.Key("Solvers") && w.StartArray();
  for (const auto& name : solversRun) ok = ok && w.String(name.c_str());
  ok = ok && w.EndArray();
  ok = ok && w.Key("Options") && w.StartObject();
  for (const auto& entry : optionsManager->getOptionsValuesMap())
    ok = ok && w.Key(entry.first.c_str()) && w.String(entry.second.c_str());
  // Closes Options, Solver and the outermost object, in that order.
  ok = ok && w.EndObject() && w.EndObject() && w.EndObject();
  return ok ? std::string(buffer.GetString(), buffer.GetSize()) : std::string();
}

// Stores the solver names that buildInfo lists later. Without a run context or recorded figures
// the list becomes empty and nothing is logged.
void QXOptSolverImpl::recordSolversRun() {
  const auto misc = runContext ? runContext->miscellany.get() : nullptr;
  solversRun = misc ? misc->solversRun() : std::vector<std::string>();
  if (solversRun.empty()) return;
  std::string text = solversRun.size() == 1 ? "Solver run: " : "Solvers run: ";
  for (std::size_t k = 0; k < solversRun.size(); ++k) text += (k ? ", " : "") + solversRun[k];
  logMessage(1, text);
}

// The run report: the figures the optimizer recorded of its run on this thread.
std::string QXOptSolverImpl::miscellanyJSON() const {
  // No run gives an empty string, while a run without recorded figures gives an empty "_details"
  // object. Sections appear only for what was recorded.
  if (!runContext) return std::string();
  const auto misc = runContext->miscellany.get();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  bool ok = w.StartObject() && w.Key("_details") && w.StartObject();
  if (misc) {
    if (const auto general = misc->assortedSettings())
      ok = ok && w.Key("General") && w.StartObject() && w.Key("gpi") && w.Double(general->gpi) && w.EndObject();
    if (const auto o = misc->expensiveSchedule()) {
      ok = ok && w.Key("Optimization") && w.StartObject() && w.Key("safety_factor") && w.Double(o->safety_factor) &&
           w.Key("N_sample_min") && w.Int(o->N_sample_min) && w.Key("N_train") && w.Int(o->N_train) &&
           w.Key("N_archive") && w.Int(o->N_archive) && w.Key("N_subproblems") && w.Int(o->N_subproblems) &&
           w.Key("N_search") && w.Int(o->N_search) && w.Key("N_per1search") && w.Int(o->N_per1search) &&
           w.Key("N_eval") && w.Int(static_cast<int>(o->N_eval)) && w.Key("fixed_schedule") &&
           w.Bool(o->fixed_schedule) && w.EndObject();
    }
    if (const auto d = misc->doeSchedule())
      ok = ok && w.Key("DoE") && w.StartObject() && w.Key("N_doe") && w.Int(d->N_doe) && w.Key("fixed_externally") &&
           w.Bool(d->fixed_externally) && w.EndObject();
  }
  ok = ok && w.EndObject() && w.EndObject();
  // Reached also by a figure that is infinite or NaN, since the writer refuses such doubles by
  // default.
  if (!ok) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Failed to write output data"));
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Evaluates rows of points through the run context. Each row holds the variables, then the
// stochastic variables, then the responses. The variables are converted in place to the
// optimizer's form, with fixed ones dropped and the rest moved left, and the caller's values are
// put back at the end. Missing context, points or rows make it return without doing anything.
void QXOptSolverImpl::evaluateByCache(double* points, std::size_t count) {
  if (!runContext || !validated.load() || !points || count == 0) return;
  const std::size_t nx = designVariablesCount, ns = stochasticVariablesCount, nf = objectiveCount, nc = constraintCount;
  const uint64_t width = uint64_t(nx) + ns + responseWidth();
  if (count > uint64_t(2147483647) / std::max<uint64_t>(width, 1)) return;  // offsets are 32-bit
  const auto at = [&](std::size_t k, std::size_t column) -> double& { return points[k * width + column]; };
  // The caller's variable columns from c0 on, put back at the end (also on an exception).
  std::size_t c0 = nx + ns;
  std::vector<double> backup;
  const auto backUp = [&](std::size_t c) {
    // Only the first call saves, and it saves every variable column from c on. That is enough
    // because b never exceeds j, and no column before the first saved one is written afterwards.
    // If no column needs changing, nothing is copied.
    if (c0 != nx + ns || c >= nx + ns) return;
    c0 = c;
    backup.reserve(count * (nx + ns - c0));
    for (std::size_t k = 0; k < count; ++k)
      for (std::size_t j = c0; j < nx + ns; ++j) backup.push_back(at(k, j));
  };
  struct Restore {
    std::function<void()> run;
    ~Restore() { run(); }
  } restore{[&] {
    // Covers only columns before nx + ns, so the responses behind them survive. Nothing saved
    // means w = 0 and no work.
    const std::size_t w = nx + ns - c0;
    for (std::size_t k = 0; k < count && w; ++k)
      for (std::size_t j = 0; j < w; ++j) at(k, c0 + j) = backup[k * w + j];
  }};
  const double tiny = 2.2250738585072014e-308, fmax = qxopt::kInfinity;
  std::size_t b = 0;
  for (std::size_t j = 0; j < nx; ++j) {
    const double L = lowerBounds[j], U = upperBounds[j];
    const double s = inputScales.empty() ? 1.0 : inputScales[j];
    // A scale too close to zero gives factor 0, as its reciprocal could overflow.
    const double f = inputScales.empty() ? 1.0 : (std::fabs(s) < tiny ? 0.0 : 1.0 / s);
    const bool finite = std::isfinite(L) && std::isfinite(U);
    // A variable counts as fixed when it has fewer than two bound entries, when its scaled range
    // is negligible next to its bounds, or when half its resolution covers the range. Bounds 0 and
    // 1 at scale 1 with resolution 2 give 1 >= 1, so that variable is fixed. Its column is skipped
    // without advancing b, and later columns close the gap.
    const bool frozen = variableBounds[j].size() < 2 ||
                        (finite && (std::min(std::fabs(L * f), std::fabs(U * f)) + 1) * 2.220446049250313e-12 >=
                                       std::fabs(L * f - U * f)) ||
                        (finite && variableTypes[j] == qxopt::details::VariableType::Continuous &&
                         0.5 * resolutions[j] >= std::fabs(U * f - L * f));
    if (frozen) {
      backUp(j);
      continue;
    }
    const auto ranked = rankedDiscreteLevels.find(uint32_t(j));
    if (ranked != rankedDiscreteLevels.end()) {
      backUp(j);
      const auto& r = ranked->second;
      // The reverse of the level look-up in reportIntermediateResults. Levels {10, 5, 20} with
      // order {1, 0, 2} sort to {5, 10, 20}, so a value of 10 becomes index 1. The binary search
      // needs this list to be ascending.
      std::vector<double> sorted;
      for (uint32_t o : r.order) sorted.push_back(r.levels[o]);
      for (std::size_t k = 0; k < count; ++k) {
        const double x = at(k, j);
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), x);
        // Only an exact match counts; a value that is no level, or a list with a single level,
        // gives index 0.
        at(k, b) = sorted.size() >= 2 && it != sorted.end() && *it == x ? double(it - sorted.begin()) : 0.0;
      }
      ++b;
      continue;
    }
    if (!inputScales.empty() && !(s == 1.0)) {
      backUp(j);
      // Undoes the scaling applied to reported designs: with scale 4, a caller's 8 becomes 2.
      for (std::size_t k = 0; k < count; ++k) at(k, b) = at(k, j) * f;
    } else if (b != j) {
      for (std::size_t k = 0; k < count; ++k) at(k, b) = at(k, j);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const double v = at(k, b);
      // Looks for the first value that is out of range or NaN. Columns without one are neither
      // saved nor written here.
      if (!(v > fmax || v < -fmax || std::isnan(v))) continue;
      backUp(b);
      // Handles the rest of the column in one pass, so the search can stop. Values beyond the
      // limit become infinities; a NaN fails both tests and stays.
      for (std::size_t q = k; q < count; ++q) {
        double& w = at(q, b);
        if (w > fmax) w = HUGE_VAL;
        if (w < -fmax) w = -HUGE_VAL;
      }
      break;
    }
    ++b;
  }
  // Offsets from the start of points. With width 10, nx = 2, ns = 1 and nf = 1, row 1 has its
  // variables at 10, its objectives at 13 and its constraints at 14.
  std::vector<int32_t> offsets(count), fOffsets(count), cOffsets(count);
  for (std::size_t k = 0; k < count; ++k) {
    offsets[k] = static_cast<int32_t>(k * width);
    fOffsets[k] = static_cast<int32_t>(k * width + nx + ns);
    cOffsets[k] = static_cast<int32_t>(k * width + nx + ns + nf);
  }
  // Objectives and constraints share the caller's buffer with the variables, in columns that the
  // restore step does not touch. A group with no members is passed as null.
  runContext->evaluateByCache(points, offsets.data(), nf ? points : nullptr, fOffsets.data(), nc ? points : nullptr,
                              cOffsets.data(), count);
}
