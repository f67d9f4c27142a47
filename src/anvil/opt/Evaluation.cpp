// The batch evaluation: the optimizer's requests answered from the response cache, linear
// responses and constant gradient entries first, the rest sent to the caller's evaluate
// callback in one call (filled up with random points to the blackbox's parallel capacity
// when its responses are expensive), under the evaluation limits and the stop conditions.

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <limits>
#include <optional>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "anvil/opt/SampleIterator.h"
#include "anvil/opt/VerdictDetails.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qxopt = qv::k4core::qxopt;
namespace o = qv::k4core::qxopt::option;
using qxopt::details::VariableType;
using Cache = qxopt::details::ResponseCache;

// Answers the solver's requests for objectives, constraints, gradients and noise values. The
// evaluate methods turn their arguments into requests for evaluateBatch, which handles them under
// one lock: each gets a record, known values are filled in, and the rest goes to the caller's
// callback as rows in the caller's coordinates. The answers return through the records to the
// output arrays. They also feed a set of best designs and a history of falling objective values,
// from which the later methods judge an unbounded fall and deliver designs when the optimizer gave
// none.
void QXOptSolverImpl::callerPoint(const double* x, std::vector<double>& u) const {
  u.assign(x, x + designVariablesCount);
  for (uint32_t i = 0; i < designVariablesCount; ++i) {
    // The optimizer moves such a variable by rank: with levels {10, 20, 5} and order {2, 0, 1}, a
    // coordinate of 1.2 rounds to rank 1, order[1] is 0 and the caller sees 10. Ranks outside the
    // list are clamped to its ends.
    const auto it = rankedDiscreteLevels.find(i);
    if (it != rankedDiscreteLevels.end()) {
      const auto& ranked = it->second;
      const double nearest = std::nearbyint(u[i]);
      const double clamped = std::min(std::max(nearest, 0.0), double(ranked.order.size() - 1));
      u[i] = ranked.levels[ranked.order[static_cast<std::size_t>(clamped)]];
    } else if (!inputScales.empty()) {
      // The product can round to just outside the box, so it is clamped back before the caller
      // sees it.
      u[i] = std::min(std::max(inputScales[i] * u[i], lowerBounds[i]), upperBounds[i]);
    }
  }
}

// Draws a random point in the caller's coordinates into the given row, for which the array must
// have room. A draw is refused if it equals an earlier row or if the transaction finds a record
// for it. Returns false after 1000 * width attempts, which ends the search when a small discrete
// space has nothing new left.
bool QXOptSolverImpl::generateFillerPoint(std::size_t row, std::vector<double>& points, std::size_t width, Cache*,
                                          const void* transaction) {
  const auto& t = *static_cast<const Cache::Transaction*>(transaction);
  if (!fillerGenerator)
    fillerGenerator = std::make_unique<std::mt19937>(static_cast<uint32_t>(o::Seed.readAndValidate(optionValues())));
  std::mt19937& gen = *fillerGenerator;
  // Maps a 32-bit draw to 0..s-1 without bias: the high word of r * s is the index, and draws
  // whose low word lies below 2^32 mod s are repeated. For s = 3 that remainder is 1, so only r =
  // 0 is rejected and the other 4294967295 values split into three equal parts. A span of 0 or
  // beyond 32 bits returns the raw draw.
  const auto uniformIndex = [&gen](uint64_t s) -> uint64_t {
    if (s == 0 || s > 4294967295ull) return gen();
    for (;;) {
      const uint64_t r = gen();
      const uint64_t m = r * s;
      if ((m & 0xFFFFFFFFull) >= (4294967296ull - s) % s) return m >> 32;
    }
  };
  const std::size_t nx = designVariablesCount;
  std::vector<double> candidate(width);
  Cache::Record found;
  for (std::size_t attempt = 0; attempt < 1000 * width; ++attempt) {
    for (std::size_t i = 0; i < nx; ++i) {
      const double lo = lowerBounds[i], hi = upperBounds[i];
      double v = lo;
      if (lo < hi) {
        switch (variableTypes[i]) {
          case VariableType::Continuous: {
            // Two draws make a 53-bit fraction in [0, 1): b gives the upper 32 bits, a the lower
            // 21, and the factor is 2^-53. Starting one step above lo keeps lo itself from being
            // drawn. Naming both draws fixes their order, and with it the sequence for a given
            // seed.
            const double e = std::nextafter(lo, hi);
            const uint64_t a = gen(), b = gen();
            v = e + (hi - e) * (double((b << 21) + (a >> 11)) * 1.1102230246251565e-16);
            break;
          }
          case VariableType::Integer:
            // Both ends can be drawn: bounds 2 and 5 give a span of 4 and the values 2, 3, 4 and
            // 5.
            v = std::trunc(lo) + double(uniformIndex(uint64_t(std::trunc(hi) - std::trunc(lo)) + 1));
            break;
          default:
            v = variableBounds[i][uniformIndex(variableBounds[i].size())];
        }
      }
      candidate[i] = v;
    }
    bool distinct = true;
    for (std::size_t r = 0; r < row && distinct; ++r) {
      bool same = true;
      for (std::size_t i = 0; i < width && same; ++i) same = points[r * width + i] == candidate[i];
      if (same) distinct = false;
    }
    if (!distinct) continue;
    // Filler rows are keyed in the optimizer's coordinates, as every other record.
    std::vector<double> key(candidate);
    for (std::size_t i = 0; i < nx; ++i) {
      const auto it = rankedDiscreteLevels.find(uint32_t(i));
      if (it != rankedDiscreteLevels.end()) {
        // Finds the rank whose level equals the drawn value, the reverse of the lookup in
        // callerPoint; if a level occurs twice, the last rank wins.
        for (std::size_t j = 0; j < it->second.order.size(); ++j)
          if (it->second.levels[it->second.order[j]] == candidate[i]) key[i] = double(j);
      } else if (!inputScales.empty()) {
        key[i] = candidate[i] / inputScales[i];
      }
    }
    if (t.find(key.data(), found)) continue;
    std::copy(candidate.begin(), candidate.end(), points.begin() + row * width);
    return true;
  }
  return false;
}

::qx::opt::SampleIteratorPtr QXOptSolverImpl::initialSampleIterator() {
  if (stochasticVariablesCount == 0) return nullptr;
  // The master iterator is built once under this lock, and callers get clones of it.
  std::lock_guard<std::recursive_mutex> lock(configMutex);
  if (!masterSampleIterator) {
    // The caller's callback, one call at a time with the solver's other callbacks; its
    // failure stops the run with status 7.
    auto draw = [this](unsigned count, double* buffer, unsigned dimension, void* data) -> short {
      std::lock_guard<std::recursive_mutex> callbackLock(callbackMutex);
      std::string thrown;
      // A missing callback, a zero answer and an exception all lead to callbackFailed, which must
      // not return: the lambda has no value to give after it.
      if (sampleCallback && callerAnswer([&] { return sampleCallback(count, buffer, dimension, data); }, thrown))
        return 1;
      callbackFailed("sample", thrown);
    };
    // Its store grows under callbackMutex, which the draw takes anyway and a batch holds
    // while it advances its samples: one lock, taken in one order.
    masterSampleIterator = std::make_shared<qxopt::details::QXOptOptimizerSampleIteratorImpl>(
        stochasticVariablesCount, draw, userData, &callbackMutex);
  }
  return masterSampleIterator->clone();
}

// Returns false when a stop flag is set, or when values are missing and checkStop(0) asks for a
// stop; the outputs are written in either case. With repeated set and samples at hand, the
// stochastic sample advances with each request. A failing callback leaves through callbackFailed
// instead of the return value.
bool QXOptSolverImpl::evaluateBatch(const EvaluationRequest* requests, std::size_t n,
                                    const ::qx::opt::SampleIteratorPtr& sampleIterator, bool repeated) {
  // Held for the whole batch. The mutex has to be recursive because advancing the samples can run
  // the draw callback, which locks it again on the same thread.
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  const std::size_t nx = designVariablesCount, ns = stochasticVariablesCount, nf = objectiveCount, nc = constraintCount,
                    ngf = objectiveGradientRows.size(), ngc = constraintGradientRows.size(),
                    nuf = blackboxNoiseObjectives.size(), nuc = blackboxNoiseConstraints.size();
  const std::size_t m = nf + nc + ngf + ngc + nuf + nuc, width = nx + ns;
  // Each record lays out its m responses group by group: objectives, constraints, their gradient
  // entries, then the noise values. Group sizes {1, 2, 3, 0, 1, 0} give the starts {0, 1, 3, 6, 6,
  // 7} and m = 7.
  const std::size_t start[6] = {0, nf, nf + nc, nf + nc + ngf, nf + nc + ngf + ngc, nf + nc + ngf + ngc + nuf};
  const std::size_t groupSize[6] = {nf, nc, ngf, ngc, nuf, nuc};
  Cache::Transaction transaction(*responseCache, n);
  // The working arrays are reused between batches. They are moved out while in use, so a batch
  // started from within a callback on this thread finds no spare and makes its own instead of
  // overwriting these.
  std::unique_ptr<BatchStorage> storage = std::move(spareBatchStorage);
  if (!storage) storage = std::make_unique<BatchStorage>();
  struct GiveBack {
    std::unique_ptr<BatchStorage>& spare;
    std::unique_ptr<BatchStorage>& taken;
    // Runs on exceptions too. If a nested batch has already put its storage back, that one stays
    // and this one is freed.
    ~GiveBack() {
      if (!spare) spare = std::move(taken);
    }
  } giveBack{spareBatchStorage, storage};
  BatchStorage& b = *storage;

  // The current sample of the stochastic variables, from the optimizer's iterator.
  auto* samples = dynamic_cast<qxopt::details::QXOptOptimizerSampleIteratorImpl*>(sampleIterator.get());
  std::vector<double>& sample = b.sample;
  sample.assign(ns, 0.0);
  if (ns > 0 && samples) sample = samples->currentSample();
  int mc = 1;
  if (runContext) {
    // Read again only when the run's option list has changed since (its stamp tells).
    const uint64_t stamp = runContext->options->stamp();
    if (stamp != batchConcurrencyStamp) {
      try {
        batchConcurrency = std::max(1, runContext->getIntOption("/Adapters/maximal_concurrency"));
      } catch (...) {
        batchConcurrency = 1;
      }
      batchConcurrencyStamp = stamp;
    }
    mc = batchConcurrency;
  }
  std::vector<int64_t>& allowance = b.allowance;
  allowance.resize(nf + nc);
  // A limit counts in units of mc values: 10 with a concurrency of 4 allows 40. Zero means used up
  // and a negative number means no limit, so both pass through unscaled.
  for (std::size_t r = 0; r < nf + nc; ++r)
    allowance[r] = evaluationLimits[r] > 0 ? int64_t(evaluationLimits[r]) * mc : evaluationLimits[r];

  bool incomplete = false;
  std::vector<std::size_t>& queue = b.queue;
  std::vector<double>& queuedPoints = b.queuedPoints;
  queue.clear();
  queuedPoints.clear();
  // Requests at a point an earlier one of the batch sends: (request, that request).
  std::vector<std::pair<std::size_t, std::size_t>> followers;
  Cache::Record cached;
  cached.values.swap(b.cachedValues);
  cached.known.swap(b.cachedKnown);
  // Declared after giveBack and so destroyed before it, which returns the buffers while this call
  // still owns the storage.
  struct KeepRecord {
    Cache::Record& record;
    BatchStorage& storage;
    ~KeepRecord() {
      record.values.swap(storage.cachedValues);
      record.known.swap(storage.cachedKnown);
    }
  } keepRecord{cached, b};
  std::vector<double>& u = b.u;                     // a request's point in the caller's coordinates, then its sample
  std::vector<int16_t>& companions = b.companions;  // values asked for along with the request's own
  companions.assign(n * (nf + nc), 0);
  for (std::size_t j = 0; j < n; ++j) {
    const EvaluationRequest& rq = requests[j];
    auto& p = transaction.record(j);
    // In this loop a flag of 1 means the value has still to come from the callback; the steps
    // below clear it where they find the value elsewhere. After the call it means that the
    // callback gave the value.
    for (int g = 0; g < 6; ++g) {
      if (!rq.out[g]) continue;
      for (std::size_t k = 0; k < groupSize[g]; ++k) {
        std::size_t e = k;
        // Noise groups hold only the responses listed in these index arrays, so entry k is
        // translated to the response index e, by which masks and outputs are addressed.
        if (g == 4) e = blackboxNoiseObjectives[k];
        if (g == 5) e = blackboxNoiseConstraints[k];
        p.flags[start[g] + k] = rq.mask[g] ? static_cast<int16_t>(rq.mask[g][e] != 0) : 1;
      }
    }
    std::copy_n(rq.x, nx, p.key.begin());
    std::copy(sample.begin(), sample.end(), p.key.begin() + nx);
    if (repeated && ns > 0 && samples) {
      samples->advance();
      sample = samples->currentSample();
    }
    callerPoint(rq.x, u);
    u.insert(u.end(), sample.begin(), sample.end());
    // The lookup fills cached, and withStartResponses adds what is kept for the start point. A
    // record can be known in part, hence the test of known for each response.
    const bool inCache =
        withStartResponses(p.key.data(), cached.values, cached.known, transaction.find(p.key.data(), cached));
    for (std::size_t r = 0; r < m; ++r) {
      if (inCache && cached.known[r]) {
        p.flags[r] = 0;
        p.values[r] = cached.values[r];
      } else if (p.flags[r] && r < nf + nc) {
        // Used up by earlier batches or by earlier requests of this one: the value becomes a hole
        // and the batch counts as incomplete.
        if (allowance[r] == 0) {
          p.flags[r] = 0;
          p.values[r] = qxopt::holeMarker();
          incomplete = true;
          const bool objective = r < nf;
          addDiagnostic(1,
                        (qv::toolbox::text::classicFormat(
                             "The %1% function #%2% is not evaluated: the evaluations limit has been "
                             "reached.") %
                         (objective ? "objective" : "constraint") % (objective ? r : r - nf))
                            .str(),
                        true);
        } else if (allowance[r] > 0) {
          --allowance[r];
        }
      }
    }
    for (std::size_t r = 0; r < nf + nc; ++r) {
      // Linear responses hold width coefficients with the constant term last, to be applied to the
      // caller's coordinates: {2, -1, 5} at the point (3, 4) gives 5 + 6 - 4 = 7.
      const auto& c = linearCoefficients[r];
      if (c.empty() || !p.flags[r]) continue;
      double v = c.back();
      for (std::size_t k = 0; k < width; ++k) v += c[k] * u[k];
      p.flags[r] = 0;
      p.values[r] = v;
    }
    if (objectiveGradientsGiven)
      for (std::size_t k = 0; k < ngf; ++k) {
        const auto& c = linearCoefficients[std::size_t(objectiveGradientRows[k])];
        if (!c.empty() && p.flags[nf + nc + k]) {
          p.flags[nf + nc + k] = 0;
          p.values[nf + nc + k] = c[std::size_t(objectiveGradientColumns[k])];
        }
      }
    if (constraintGradientsGiven)
      for (std::size_t k = 0; k < ngc; ++k) {
        const auto& c = linearCoefficients[nf + std::size_t(constraintGradientRows[k])];
        if (!c.empty() && p.flags[nf + nc + ngf + k]) {
          p.flags[nf + nc + ngf + k] = 0;
          p.values[nf + nc + ngf + k] = c[std::size_t(constraintGradientColumns[k])];
        }
      }
    if (std::any_of(p.flags.begin(), p.flags.end(), [](int16_t f) { return f != 0; })) {
      // A point that goes to the callback anyway brings along the cheap values it lacks:
      // the optimizer asks for the objectives and the constraints of a point separately,
      // and each second request would otherwise send the same point again. A response
      // with an evaluation limit is asked for only when needed, so that the limit is spent
      // on the values the optimizer asks for.
      if (ns == 0)
        for (std::size_t r = 0; r < nf + nc; ++r)
          if (!p.flags[r] && !(inCache && cached.known[r]) && evaluationCostTypes[r] == 0 &&
              linearCoefficients[r].empty() && allowance[r] < 0) {
            p.flags[r] = 1;
            // Remembered, so that a companion the callback leaves out does not make the batch
            // incomplete.
            companions[j * (nf + nc) + r] = 1;
          }
      // A point the batch already sends is not sent again: what this request lacks is
      // asked for at the first one and copied from it once answered.
      const std::size_t first = transaction.firstAlike(j);
      if (first != j) {
        auto& f = transaction.record(first);
        for (std::size_t r = 0; r < m; ++r) {
          if (!p.flags[r]) continue;
          // When both requests need a limited response, each has taken one from the allowance, so
          // one is given back: 5 goes to 4, then to 3, then up to 4 for the single evaluation.
          // Companions took nothing, as they are added only where there is no limit.
          const bool companion = r < nf + nc && companions[j * (nf + nc) + r];
          if (!f.flags[r]) {
            f.flags[r] = 1;
            if (r < nf + nc) companions[first * (nf + nc) + r] = int16_t(companion);
          } else if (r < nf + nc && !companion) {
            // Needed here, so no longer a companion there; counted against the limit once.
            if (companions[first * (nf + nc) + r])
              companions[first * (nf + nc) + r] = 0;
            else if (allowance[r] >= 0)
              ++allowance[r];
          }
        }
        followers.emplace_back(j, first);
        continue;
      }
      queue.push_back(j);
      queuedPoints.insert(queuedPoints.end(), u.begin(), u.end());
    }
  }

  // Both stop tests come before the call, so a stopped run sends no further points to the caller;
  // requests still queued leave the batch incomplete.
  if (objectiveFall.kept && !(stopFlags.load() & FellWithoutBound) && fallsOnWithoutBound())
    raiseStopFlags(FellWithoutBound);
  const bool stopped = checkStop(EvaluationLimitReached);
  if (stopped) {
    if (!queue.empty()) incomplete = true;
  } else if (!queue.empty()) {
    const std::size_t q = queue.size();
    std::vector<double>& responses = b.responses;
    std::vector<short>&requested = b.requested, &returned = b.returned;
    // Prefilled with holes, so an entry marked as returned but never written is recognized as
    // missing.
    responses.assign(q * m, qxopt::holeMarker());
    requested.assign(q * m, 0);
    returned.assign(q * m, 0);
    for (std::size_t t = 0; t < q; ++t)
      for (std::size_t r = 0; r < m; ++r) requested[t * m + r] = transaction.record(queue[t]).flags[r];

    // Read again only when the snapshot has changed.
    if (optionsManager->refreshSnapshot(batchOptions, batchOptionsVersion) || batchScalability == 0)
      batchScalability = o::ResponsesScalability.readAndValidate(batchOptions);
    const std::size_t s = batchScalability;
    // The next multiple of s: five points with s = 4 give 4 * ((5 + 3) / 4) = 8 rows, three of
    // them free for fillers.
    const std::size_t total = s * ((q + s - 1) / s);
    bool expensive = false;
    for (std::size_t r = 0; r < nf + nc; ++r) expensive = expensive || evaluationCostTypes[r] == 1;
    std::vector<int16_t>& unionRow = b.unionRow;
    // Marks the responses that at least one queued point asks for. Fillers request this whole row,
    // so they ask for the same responses as the batch.
    unionRow.assign(m, 0);
    for (std::size_t t = 0; t < q; ++t)
      for (std::size_t r = 0; r < m; ++r) unionRow[r] = unionRow[r] || requested[t * m + r];
    bool asksExpensive = false;
    for (std::size_t r = 0; r < nf + nc; ++r)
      asksExpensive = asksExpensive || (unionRow[r] && evaluationCostTypes[r] == 1);
    if (ngf) asksExpensive = asksExpensive || requestsExpensiveGradient(unionRow.data() + nf + nc, true);
    if (ngc) asksExpensive = asksExpensive || requestsExpensiveGradient(unionRow.data() + nf + nc + ngf, false);
    // Fillers go along only when an expensive response is really asked for and rows are free. With
    // ns at 0 width equals nx, so generateFillerPoint sets every coordinate of a row.
    const bool fill = ns == 0 && nuf == 0 && nuc == 0 && expensive && q < total && asksExpensive;

    // The caller's evaluations run under the thread settings found before the run.
    std::optional<qv::k4core::qx::ParallelizationSetup> callerSettings;
    if (threadControl)
      callerSettings.emplace(threadControl->savedThreads(), threadControl->savedNestedDepth(),
                             qv::k4core::qx::ParallelizationSetup::Log(), threadControl->savedPenalty());
    short result = 0;
    std::string thrown;
    std::size_t fillers = 0;
    if (fill) {
      std::vector<double> points(total * width, qxopt::holeMarker());
      std::copy(queuedPoints.begin(), queuedPoints.end(), points.begin());
      std::vector<double> allResponses(total * m, qxopt::holeMarker());
      std::vector<short> allRequested(total * m, 0), allReturned(total * m, 0);
      std::copy(requested.begin(), requested.end(), allRequested.begin());
      std::vector<std::size_t> fillerRecords;
      for (std::size_t row = q; row < total; ++row) {
        if (!generateFillerPoint(row, points, width, responseCache.get(), &transaction)) break;
        std::copy(unionRow.begin(), unionRow.end(), allRequested.begin() + row * m);
        // Must be the same conversion as in generateFillerPoint, which looks points up by this
        // key; otherwise a stored filler would not be found again.
        std::vector<double> key(points.begin() + row * width, points.begin() + (row + 1) * width);
        for (std::size_t i = 0; i < nx; ++i) {
          const auto it = rankedDiscreteLevels.find(uint32_t(i));
          if (it != rankedDiscreteLevels.end()) {
            for (std::size_t j = 0; j < it->second.order.size(); ++j)
              if (it->second.levels[it->second.order[j]] == key[i]) key[i] = double(j);
          } else if (!inputScales.empty()) {
            key[i] /= inputScales[i];
          }
        }
        transaction.addRecord(key.data());
        fillerRecords.push_back(transaction.size() - 1);
        ++fillers;
      }
      // Fewer than total when no new point could be found; the rows beyond hold no point and are
      // left out of the call.
      const std::size_t rows = q + fillers;
      if (fillers == 0) {
        result = callerAnswer(
            [&] {
              return evaluateCallback(queuedPoints.data(), responses.data(), requested.data(), userData,
                                      returned.data(), unsigned(q), unsigned(width), unsigned(m));
            },
            thrown);
      } else {
        result = callerAnswer(
            [&] {
              return evaluateCallback(points.data(), allResponses.data(), allRequested.data(), userData,
                                      allReturned.data(), unsigned(rows), unsigned(width), unsigned(m));
            },
            thrown);
        // Only the first q rows belong to requests and go on to the checks and counts below.
        // Filler answers go straight to their own records, so they use up no evaluation limit.
        std::copy_n(allResponses.begin(), q * m, responses.begin());
        std::copy_n(allReturned.begin(), q * m, returned.begin());
        for (std::size_t i = 0; i < fillers; ++i) {
          auto& rec = transaction.record(fillerRecords[i]);
          for (std::size_t r = 0; r < m; ++r) {
            rec.flags[r] = allReturned[(q + i) * m + r];
            if (rec.flags[r]) {
              const double v = allResponses[(q + i) * m + r];
              // A caller's number that matches a library marker is stored as NaN, so that it is
              // not read as a marker later.
              rec.values[r] = qxopt::isLibraryMarker(v) ? std::numeric_limits<double>::quiet_NaN() : v;
            }
          }
        }
      }
    } else {
      result = callerAnswer(
          [&] {
            return evaluateCallback(queuedPoints.data(), responses.data(), requested.data(), userData, returned.data(),
                                    unsigned(q), unsigned(width), unsigned(m));
          },
          thrown);
    }
    ++evaluateCalls;
    if (result == 0) {
      // Cleared before the failure is raised, so that no queued record claims an answer from this
      // call.
      for (std::size_t t = 0; t < q; ++t) {
        auto& p = transaction.record(queue[t]);
        std::fill(p.flags.begin(), p.flags.end(), int16_t(0));
      }
      callbackFailed("evaluate", thrown);
    }
    if (q > 1 && s > 1) {
      for (std::size_t r = 0; r < m; ++r) {
        // Only responses nobody requested are looked at, and only a partial answer is reported:
        // with q = 4, three values give a message, none or four do not.
        if (unionRow[r]) continue;
        std::size_t j = 0;
        for (std::size_t t = 0; t < q; ++t)
          if (returned[t * m + r] && !qxopt::isHoleMarker(responses[t * m + r])) ++j;
        if (j == 0 || j >= q) continue;
        std::string name;
        if (r < nf)
          name = "Objective #" + std::to_string(r);
        else if (r < nf + nc)
          name = "Constraint #" + std::to_string(r - nf);
        else if (r < nf + nc + ngf)
          name = (qv::toolbox::text::classicFormat("Objective derivative dF(%1%)/dX(%2%)") %
                  objectiveGradientRows[r - nf - nc] % objectiveGradientColumns[r - nf - nc])
                     .str();
        else if (r < nf + nc + ngf + ngc)
          name = (qv::toolbox::text::classicFormat("Constraint derivative dC(%1%)/dX(%2%)") %
                  constraintGradientRows[r - nf - nc - ngf] % constraintGradientColumns[r - nf - nc - ngf])
                     .str();
        else
          name = "response #" + std::to_string(r);
        logMessage(3, (qv::toolbox::text::classicFormat(
                           "%1% response evaluations were not requested, yet the blackbox returned some of "
                           "them (for %2% out of %3% points in the batch). This may further lead to "
                           "incomplete batches (less than %4% points). To avoid that, if a response is not "
                           "requested, ensure it is either evaluated for all points or not evaluated at "
                           "all for the current batch.") %
                       name % j % q % s)
                          .str());
      }
    }
    std::vector<uint64_t>& counts = b.counts;
    // Values returned per objective and constraint, asked for or not; the limits below are charged
    // with these.
    counts.assign(nf + nc, 0);
    for (std::size_t t = 0; t < q; ++t) {
      auto& p = transaction.record(queue[t]);
      bool lacks = false;
      for (std::size_t r = 0; r < m; ++r) {
        if (returned[t * m + r]) {
          if (r < nf + nc) ++counts[r];
          p.flags[r] = 1;
          const double v = responses[t * m + r];
          if (!qxopt::isHoleMarker(v)) ++answeredValues;
          if (r < nf + nc && r < nanValues.size() && !qxopt::isHoleMarker(v)) {
            ++returnedValues[r];
            if (std::isnan(v)) ++nanValues[r];
          }
          p.values[r] = qxopt::isLibraryMarker(v) ? std::numeric_limits<double>::quiet_NaN() : v;
        } else if (r < nf + nc && companions[queue[t] * (nf + nc) + r]) {
          p.flags[r] = 0;  // a value the request did not need: left unknown
          p.values[r] = qxopt::holeMarker();
        } else if (requested[t * m + r]) {
          // Companions are marked as requested as well, which is why their case is tested before
          // this one.
          p.flags[r] = 0;
          p.values[r] = qxopt::holeMarker();
          incomplete = true;
          lacks = true;
        }
      }
      if (lacks) addDiagnostic(2, "Not enough design point responses were passed.", true);
    }
    for (std::size_t r = 0; r < nf + nc; ++r) {
      if (evaluationLimits[r] <= 0) continue;
      // Converts values back to limit units, rounded up: nine values with mc = 4 use (9 + 3) / 4 =
      // 3 units, so a limit of 10 becomes 7. The subtraction stops at 0, because a negative number
      // would mean no limit.
      const int64_t used = int64_t((counts[r] + uint64_t(mc) - 1) / uint64_t(mc));
      evaluationLimits[r] -= static_cast<int>(std::min<int64_t>(evaluationLimits[r], used));
    }
  }

  // Runs after the first records have their answers and before the outputs are written. Only
  // entries still flagged are copied, so what a follower had from the cache or a linear formula
  // stays.
  for (const auto& [j, first] : followers) {
    auto& p = transaction.record(j);
    const auto& f = transaction.record(first);
    for (std::size_t r = 0; r < m; ++r)
      if (p.flags[r]) {
        p.flags[r] = f.flags[r];
        p.values[r] = f.values[r];
      }
  }
  // Finds entries marked as returned that still hold a hole. The scan ends once both flags are
  // set, as it could add nothing more.
  for (std::size_t j = 0; j < n && !(incomplete && incompleteEvaluations); ++j) {
    const auto& p = transaction.record(j);
    for (std::size_t r = 0; r < m; ++r)
      if (p.flags[r] && qxopt::isHoleMarker(p.values[r])) {
        incomplete = true;
        incompleteEvaluations = true;
      }
  }
  if (incomplete) incompleteEvaluations = true;
  for (std::size_t j = 0; j < n; ++j) {
    const auto& values = transaction.record(j).values;
    keepBestEvaluated(requests[j].x, values.data());
    if (!objectiveFall.kept || values.empty()) continue;
    // Only an objective flagged as answered is added. Constraints not answered along with it are
    // passed as NaN, which add() treats as infeasible. The offsets 1 + k hold for a single
    // objective only.
    if (transaction.record(j).flags[0]) {
      std::vector<double> c(values.begin() + 1, values.begin() + 1 + std::ptrdiff_t(nc));
      for (std::size_t k = 0; k < nc; ++k)
        if (!transaction.record(j).flags[1 + k] || qxopt::isHoleMarker(c[k]))
          c[k] = std::numeric_limits<double>::quiet_NaN();
      objectiveFall.add(values[0], c.data(), requests[j].x, nx);
    }
    // Comes after add(), which sets the start point at the first finite objective; before that
    // there is no point to compare with.
    keepStartResponses(requests[j].x, values);
    const auto& fall = objectiveFall;
    if (constraintGradientsGiven && ngc > 0 && nc > 0 && nc * nx <= ObjectiveFall::kSlopesBudget &&
        !fall.constraintGradientsKnown && fall.lastPoint.size() == nx &&
        std::equal(requests[j].x, requests[j].x + nx, fall.lastPoint.begin())) {
      // The constraints' gradients at the last record's point, when every entry is known.
      std::vector<double> dense(nc * nx, 0.0);
      bool complete = true;
      for (std::size_t k = 0; k < ngc && complete; ++k) {
        const double v = values[nf + nc + ngf + k];
        complete = transaction.record(j).flags[nf + nc + ngf + k] && !qxopt::isHoleMarker(v);
        // Summed, so that entries listed twice for one position add up. A hole may spoil the sum,
        // but complete is false then and the array is dropped.
        dense[std::size_t(constraintGradientRows[k]) * nx + std::size_t(constraintGradientColumns[k])] += v;
      }
      if (complete) objectiveFall.addConstraintGradients(requests[j].x, dense.data(), nx);
    }
    if (objectiveGradientsGiven && ngf > 0)
      for (std::size_t k = 0; k < ngf; ++k) {
        const double v = values[nf + nc + k];
        if (transaction.record(j).flags[nf + nc + k] && !qxopt::isHoleMarker(v))
          objectiveFall.noteSlope(std::size_t(objectiveGradientColumns[k]), v,
                                  requests[j].x[std::size_t(objectiveGradientColumns[k])]);
      }
    if (objectiveGradientsGiven && ngf > 0 && !fall.lastGradientKnown && fall.lastPoint.size() == nx &&
        std::equal(requests[j].x, requests[j].x + nx, fall.lastPoint.begin())) {
      // The objective's gradient at the last record's point, when every entry of it is known.
      std::vector<double> dense(nx, 0.0);
      bool complete = true;
      for (std::size_t k = 0; k < ngf && complete; ++k) {
        const double v = values[nf + nc + k];
        complete = !qxopt::isHoleMarker(v);
        dense[std::size_t(objectiveGradientColumns[k])] += v;
      }
      if (complete) objectiveFall.addGradient(requests[j].x, dense.data(), nx);
    }
  }
  // Holes are tested first and pass unchanged. Values past the library's infinity become HUGE_VAL
  // with their sign, while NaN fails both comparisons and stays NaN.
  const auto convert = [](double v) {
    if (qxopt::isHoleMarker(v)) return qxopt::holeMarker();
    if (v > qxopt::kInfinity) return HUGE_VAL;
    if (v < -qxopt::kInfinity) return -HUGE_VAL;
    return v;
  };
  for (std::size_t j = 0; j < n; ++j) {
    const EvaluationRequest& rq = requests[j];
    const auto& p = transaction.record(j);
    for (int g = 0; g < 6; ++g) {
      if (!rq.out[g]) continue;
      for (std::size_t k = 0; k < groupSize[g]; ++k) {
        std::size_t e = k;
        if (g == 4) e = blackboxNoiseObjectives[k];
        if (g == 5) e = blackboxNoiseConstraints[k];
        if (rq.mask[g] && !rq.mask[g][e]) continue;
        rq.out[g][e] = convert(p.values[start[g] + k]);
      }
    }
  }
  if (stopFlags.load() != 0) return false;
  if (incomplete && checkStop(0)) return false;
  return true;
}

namespace {

// Values and uncertainties share one mask, since both are addressed by response index. A null
// output leaves its group out of the batch.
QXOptSolverImpl::EvaluationRequest request(const double* x, int group, double* out, int uncertaintyGroup,
                                           double* uncertainties, const int32_t* mask) {
  QXOptSolverImpl::EvaluationRequest r;
  r.x = x;
  r.out[group] = out;
  r.mask[group] = mask;
  r.out[uncertaintyGroup] = uncertainties;
  r.mask[uncertaintyGroup] = mask;
  return r;
}

}  // namespace

// The slots of one response group: values in group g, uncertainties in group u.
int QXOptSolverImpl::repeatedSlot(int g, int u, const double* x, double* out, const int32_t* outOffsets,
                                  const ::qx::opt::SampleIteratorPtr& sample, int32_t count, const int32_t* mask) {
  std::vector<EvaluationRequest> rq;
  rq.reserve(std::size_t(std::max(count, 0)));
  // The same point is requested count times, so only the stochastic sample can differ between
  // entries. A count of zero or less builds no request.
  for (int32_t i = 0; i < count; ++i)
    rq.push_back(request(x, g, out ? out + outOffsets[i] : nullptr, u, nullptr, mask));
  return evaluateBatch(rq, sample, true);
}

// Values and uncertainties share outOffsets, and either array may be null if it is not wanted. The
// points go to evaluateBatch together, so what the cache lacks reaches the callback in one call.
int QXOptSolverImpl::batchSlot(int g, int u, const double* x, const int32_t* xOffsets, double* out,
                               double* uncertainties, const int32_t* outOffsets, int32_t count, const int32_t* mask,
                               const ::qx::opt::SampleIteratorPtr& sample) {
  std::vector<EvaluationRequest> rq;
  rq.reserve(std::size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i)
    rq.push_back(request(x + xOffsets[i], g, out ? out + outOffsets[i] : nullptr, u,
                         uncertainties ? uncertainties + outOffsets[i] : nullptr, mask));
  return evaluateBatch(rq, sample, false);
}

// Groups 0 and 4 hold objectives and their noise values, groups 1 and 5 the same for constraints;
// these numbers must match the order of the starts in evaluateBatch.
int QXOptSolverImpl::evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                ::qx::opt::SampleIteratorPtr sample, int32_t count,
                                                const int32_t* mask) {
  return repeatedSlot(0, 4, x, out, outOffsets, sample, count, mask);
}

int QXOptSolverImpl::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out,
                                             double* uncertainties, const int32_t* outOffsets, int32_t count,
                                             const int32_t* mask, ::qx::opt::SampleIteratorPtr sample) {
  return batchSlot(0, 4, x, xOffsets, out, uncertainties, outOffsets, count, mask, sample);
}

int QXOptSolverImpl::evaluateObjectives(const double* x, double* out, double* uncertainties, const int32_t* mask,
                                        ::qx::opt::SampleIteratorPtr sample) {
  const EvaluationRequest rq = request(x, 0, out, 4, uncertainties, mask);
  return evaluateBatch(&rq, 1, sample, false);
}

int QXOptSolverImpl::evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                 ::qx::opt::SampleIteratorPtr sample, int32_t count,
                                                 const int32_t* mask) {
  return repeatedSlot(1, 5, x, out, outOffsets, sample, count, mask);
}

int QXOptSolverImpl::evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out,
                                              double* uncertainties, const int32_t* outOffsets, int32_t count,
                                              const int32_t* mask, ::qx::opt::SampleIteratorPtr sample) {
  return batchSlot(1, 5, x, xOffsets, out, uncertainties, outOffsets, count, mask, sample);
}

int QXOptSolverImpl::evaluateConstraints(const double* x, double* out, double* uncertainties, const int32_t* mask,
                                         ::qx::opt::SampleIteratorPtr sample) {
  const EvaluationRequest rq = request(x, 1, out, 5, uncertainties, mask);
  return evaluateBatch(&rq, 1, sample, false);
}

namespace {

// Writes the gradient as sparse triplets and can be called in steps: with values null it reports
// only the number of entries and, if wanted, their rows and columns, without evaluating anything.
// The mask selects responses, not entries. Entries come out packed in the order of the stored
// pattern, so the arrays line up between calls with the same mask.
int gradients(QXOptSolverImpl& s, bool objectives, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* cols,
              double* values, const int32_t* mask, const ::qx::opt::SampleIteratorPtr& sample) {
  const bool given = objectives ? s.objectiveGradientsGiven : s.constraintGradientsGiven;
  if (!given) {
    if (nonZeros) *nonZeros = 0;
    return 1;
  }
  const auto& sr = objectives ? s.objectiveGradientRows : s.constraintGradientRows;
  const auto& sc = objectives ? s.objectiveGradientColumns : s.constraintGradientColumns;
  std::vector<int32_t> entryMask(sr.size(), 0);
  int32_t total = 0;
  for (std::size_t k = 0; k < sr.size(); ++k)
    if (!mask || mask[sr[k]]) {
      entryMask[k] = 1;
      ++total;
    }
  if (nonZeros) *nonZeros = total;
  if (rows && cols) {
    int32_t t = 0;
    for (std::size_t k = 0; k < sr.size(); ++k)
      if (entryMask[k]) {
        rows[t] = sr[k];
        cols[t] = sc[k];
        ++t;
      }
  }
  if (!values || sr.empty()) return 1;
  // Sized for the full pattern, because evaluateBatch addresses gradient groups by pattern entry;
  // for the same reason it gets a mask per entry instead of the one per response.
  std::vector<double> work(sr.size(), 0.0);
  QXOptSolverImpl::EvaluationRequest rq;
  rq.x = x;
  const int g = objectives ? 2 : 3;
  rq.out[g] = work.data();
  rq.mask[g] = entryMask.data();
  const bool result = s.evaluateBatch(&rq, 1, sample, false);
  int32_t t = 0;
  for (std::size_t k = 0; k < sr.size(); ++k) {
    if (!entryMask[k]) continue;
    double v = work[k];
    // Turns a derivative by level value into one by rank, using the mean distance between levels:
    // five levels from 0 to 10 lie 2.5 apart, so 4 becomes 10. A single level is left alone, which
    // avoids a division by zero.
    const auto it = s.rankedDiscreteLevels.find(uint32_t(sc[k]));
    if (it != s.rankedDiscreteLevels.end() && it->second.levels.size() > 1)
      v *= (s.upperBounds[std::size_t(sc[k])] - s.lowerBounds[std::size_t(sc[k])]) /
           double(it->second.levels.size() - 1);
    values[t++] = v;
  }
  return result;
}

}  // namespace

int QXOptSolverImpl::evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                                 double* values, const int32_t* mask,
                                                 ::qx::opt::SampleIteratorPtr sample) {
  return gradients(*this, true, x, nonZeros, rows, columns, values, mask, sample);
}

int QXOptSolverImpl::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                                  double* values, const int32_t* mask,
                                                  ::qx::opt::SampleIteratorPtr sample) {
  return gradients(*this, false, x, nonZeros, rows, columns, values, mask, sample);
}

// Measures how far c lies outside its bounds, relative to the bound where that is larger than 1 in
// size: 210 against an upper bound of 200 gives 10 / 200 = 0.05, and 0.3 against a lower bound of
// 0.5 gives 0.2. Infinite bounds are passed over. A NaN c gives 0, because std::max then keeps its
// first argument, so callers have to test for NaN beforehand.
double qxopt::details::relativeViolation(double c, double lower, double upper) {
  double v = 0.0;
  if (lower > -qxopt::kInfinity && lower < qxopt::kInfinity)
    v = std::max(v, (lower - c) / std::max(1.0, std::abs(lower)));
  if (upper < qxopt::kInfinity && upper > -qxopt::kInfinity)
    v = std::max(v, (c - upper) / std::max(1.0, std::abs(upper)));
  return v;
}

namespace {

using qxopt::details::relativeViolation;

// Whether design a is at least as good as design b (see BestEvaluated).
bool noWorse(const QXOptSolverImpl::BestEvaluated::Design& a, const QXOptSolverImpl::BestEvaluated::Design& b) {
  // Violation decides first, with feasible designs counting as 0. Only at a tie are the objectives
  // compared: {1, 2} is no worse than {1, 3}, but fails against {0, 5}. With equal objectives the
  // smaller violation wins, even among feasible designs.
  const double ea = a.feasible ? 0.0 : a.violation, eb = b.feasible ? 0.0 : b.violation;
  if (ea != eb) return ea < eb;
  bool equal = true;
  for (std::size_t k = 0; k < a.f.size(); ++k) {
    if (a.f[k] > b.f[k]) return false;
    equal = equal && a.f[k] == b.f[k];
  }
  return !equal || a.violation <= b.violation;
}

}  // namespace

// Maintains a set in which no design is as good as another. A newcomer matched by a kept design is
// dropped, so the first of two equals stays; otherwise it drives out those it matches. A design
// with a missing or NaN response is not considered.
void QXOptSolverImpl::keepBestEvaluated(const double* x, const double* values) {
  const std::size_t nf = objectiveCount, nc = constraintCount;
  if (!bestEvaluated.kept || stochasticVariablesCount != 0 || nf + nc == 0) return;
  for (std::size_t r = 0; r < nf + nc; ++r)
    if (qxopt::isHoleMarker(values[r]) || std::isnan(values[r])) return;
  BestEvaluated::Design d;
  d.feasible = true;
  for (std::size_t k = 0; k < nc; ++k) {
    const double c = values[nf + k];
    const double psi = relativeViolation(c, constraintsLowerBounds[k], constraintsUpperBounds[k]);
    // The sum ranks infeasible designs, while feasibility is judged constraint by constraint, so
    // several violations within the tolerance do not add up to an infeasible design.
    d.violation += psi;
    d.feasible = d.feasible && psi <= bestEvaluated.tolerance;
  }
  d.f.assign(values, values + nf);
  auto& kept = bestEvaluated.designs;
  for (const auto& e : kept)
    if (noWorse(e, d)) return;
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&d](const BestEvaluated::Design& e) { return noWorse(d, e); }),
             kept.end());
  d.x.assign(x, x + designVariablesCount);
  d.c.assign(values + nf, values + nf + nc);
  kept.push_back(std::move(d));
}

// Merges two sources for the start point in both directions: what the record knows is added to the
// kept values, and these fill the gaps in the record. Other points return found unchanged. The
// result is also true when only kept values were available, so they are then used like cached
// ones.
bool QXOptSolverImpl::withStartResponses(const double* key, std::vector<double>& values, std::vector<int16_t>& known,
                                         bool found) {
  auto& fall = objectiveFall;
  const std::size_t nx = designVariablesCount, m = fall.startKnown.size();
  if (stochasticVariablesCount != 0 || m == 0 || fall.startPoint.size() != nx ||
      !std::equal(key, key + nx, fall.startPoint.begin()))
    return found;
  // The vectors may still hold an earlier request's record, so they are reset before being filled.
  if (!found) {
    values.assign(m, qxopt::holeMarker());
    known.assign(m, 0);
  }
  if (values.size() != m || known.size() != m) return found;
  for (std::size_t r = 0; r < m; ++r) {
    if (known[r] && !fall.startKnown[r]) {
      fall.startValues[r] = values[r];
      fall.startKnown[r] = 1;
    } else if (fall.startKnown[r] && !known[r]) {
      values[r] = fall.startValues[r];
      known[r] = 1;
    }
  }
  return found || std::any_of(known.begin(), known.end(), [](int16_t k) { return k != 0; });
}

// Collects the start point's responses over several batches: a hole leaves the earlier value in
// place. A change in the number of responses discards what was kept.
void QXOptSolverImpl::keepStartResponses(const double* x, const std::vector<double>& values) {
  auto& fall = objectiveFall;
  const std::size_t nx = designVariablesCount;
  if (stochasticVariablesCount != 0 || fall.startPoint.size() != nx || !std::equal(x, x + nx, fall.startPoint.begin()))
    return;
  if (fall.startKnown.size() != values.size()) {
    fall.startValues.assign(values.size(), qxopt::holeMarker());
    fall.startKnown.assign(values.size(), 0);
  }
  for (std::size_t r = 0; r < values.size(); ++r)
    if (!qxopt::isHoleMarker(values[r])) {
      fall.startValues[r] = values[r];
      fall.startKnown[r] = 1;
    }
}

// Takes one evaluated point into the history. Records are the strictly falling objective values of
// feasible points. The anchor is the last point that was more than one short step in one variable
// away from the anchor before it, and such short steps give the slopes. One point can be a step
// beside the anchor and a new record at once.
void QXOptSolverImpl::ObjectiveFall::add(double f, const double* c, const double* x, std::size_t n) {
  if (!std::isfinite(f) || qxopt::isHoleMarker(f)) return;
  if (startPoint.empty()) startPoint.assign(x, x + n);
  const std::size_t m = constraintLower.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A record is a feasible point: every constraint known and within the tolerance.
  bool feasible = true;
  for (std::size_t k = 0; k < m; ++k)
    feasible = feasible && c && std::isfinite(c[k]) &&
               relativeViolation(c[k], constraintLower[k], constraintUpper[k]) <= tolerance;
  // The one variable along which x lies a difference step beside the anchor (n: none; n + 1:
  // x is the anchor).
  std::size_t along = n;
  // With n = 2 and the anchor (1, 2), a tiny move to (1, 2 + h) gives along = 1, the anchor itself
  // gives 3, and a long move or one in both variables gives 2.
  if (anchorPoint.size() == n) {
    along = n + 1;
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] != anchorPoint[i]) {
        const bool short_ = std::fabs(x[i] - anchorPoint[i]) <= kDifferenceStep * std::max(1.0, std::fabs(x[i]));
        if (along != n + 1 || !short_) {
          along = n;
          break;
        }
        along = i;
      }
  }
  // The constraints' slopes are kept while they take at most kSlopesBudget values.
  const std::size_t ms = m * n <= kSlopesBudget ? m : 0;
  if (along == n) {
    // A point of its own: the slopes beside it start again; the last record's, where they
    // were the anchor's, stay with it.
    if (lastOnAnchor) {
      // Swapped before the anchor arrays are reset, or the last record's slopes would be lost.
      besideSlopes.swap(anchorSlopes);
      constraintSlopes.swap(anchorConstraintSlopes);
    }
    anchorPoint.assign(x, x + n);
    anchorValue = f;
    anchorConstraints.assign(m, nan);
    for (std::size_t k = 0; k < m && c; ++k) anchorConstraints[k] = c[k];
    anchorSlopes.assign(n, nan);
    anchorSteps.assign(n, nan);
    anchorConstraintSlopes.assign(ms * n, nan);
    lastOnAnchor = false;
  } else if (along < n) {
    // The slope along the step, the shortest the solver took there.
    const double step = x[along] - anchorPoint[along];
    if (std::isnan(anchorSlopes[along]) || std::fabs(step) < std::fabs(anchorSteps[along])) {
      // From a value of 4 at 1 to 4.002 at 1.001 the slope is 0.002 / 0.001 = 2. The step is kept
      // so that a shorter one can replace it later.
      anchorSlopes[along] = (f - anchorValue) / step;
      anchorSteps[along] = step;
      // A difference the values' rounding cannot make sets the run's slope scale, along a
      // variable of a finite box only: without one, the point's own size would weigh it, and
      // the solver's differences may lie far from any point it went to.
      if (along < widths.size() && widths[along] > 0 &&
          std::fabs(f - anchorValue) > 40 * 2.220446049250313e-16 * std::max(std::fabs(f), std::fabs(anchorValue)))
        noteSlope(along, anchorSlopes[along], x[along]);
      for (std::size_t k = 0; k < ms; ++k)
        anchorConstraintSlopes[k * n + along] = c && std::isfinite(c[k]) ? (c[k] - anchorConstraints[k]) / step : nan;
    }
  }
  if (records.empty() || (f < records.back() && feasible)) {
    if (!feasible) return;
    records.push_back(f);
    // Steps keep one value for each point of its own, so difference probes do not count as
    // progress: 10 at a point, 9.99 beside it and 7 further on give records {10, 9.99, 7} but
    // steps {9.99, 7}.
    if (along == n || steps.empty())
      steps.push_back(f);
    else
      steps.back() = f;
    if (records.size() == 1) {
      firstPoint.assign(x, x + n);
      if (m > 0) firstConstraints.assign(c, c + m);
    }
    lastPoint.assign(x, x + n);
    if (m > 0) lastConstraints.assign(c, c + m);
    // The gradients belonged to the previous record's point; evaluateBatch may supply new ones for
    // this point.
    lastGradientKnown = false;
    constraintGradientsKnown = false;
    // A record at the anchor or a difference step beside it has the anchor's slopes (they
    // lie a step away at most), and those found later until another point starts again.
    lastOnAnchor = true;
  }
}

// Accepts a gradient only at the last record's point, compared exactly, and only the first one
// offered there.
void QXOptSolverImpl::ObjectiveFall::addGradient(const double* x, const double* g, std::size_t n) {
  if (lastGradientKnown || records.empty() || lastPoint.size() != n || !std::equal(x, x + n, lastPoint.begin())) return;
  lastGradient.assign(g, g + n);
  lastGradientKnown = true;
}

void QXOptSolverImpl::ObjectiveFall::addConstraintGradients(const double* x, const double* g, std::size_t n) {
  if (constraintGradientsKnown || records.empty() || lastPoint.size() != n || !std::equal(x, x + n, lastPoint.begin()))
    return;
  constraintGradients.assign(g, g + constraintLower.size() * n);
  constraintGradientsKnown = true;
}

namespace {
// Whether the move d of a variable heads for a side of it whose bound is absent.
bool headsForAbsent(double d, double lower, double upper) {
  // Written with negations, so that a NaN bound counts as absent. A variable that did not move
  // heads nowhere.
  return (d > 0 && !(upper < qxopt::kAbsentBound)) || (d < 0 && !(lower > -qxopt::kAbsentBound));
}
}  // namespace

bool QXOptSolverImpl::ObjectiveFall::headsForAbsentBound(const std::vector<double>& lower,
                                                         const std::vector<double>& upper) const {
  for (std::size_t i = 0; i < lastPoint.size() && i < firstPoint.size() && i < lower.size() && i < upper.size(); ++i)
    if (headsForAbsent(lastPoint[i] - firstPoint[i], lower[i], upper[i])) return true;
  return false;
}

// Tells whether constraint k limits a further move: it is at a bound within the tolerance, or the
// way covered since the first record is at least as long as what is left. With an upper bound of
// 10, going from 2 to 7 leaves 3 after a change of 5 and holds; going from 2 to 5 leaves 5 after 3
// and does not.
bool QXOptSolverImpl::ObjectiveFall::holds(std::size_t k) const {
  const double c = lastConstraints[k], lo = constraintLower[k], up = constraintUpper[k];
  const double change = c - firstConstraints[k];
  const bool holdsUpper =
      up < qxopt::kInfinity && (up - c <= tolerance * std::max(1.0, std::fabs(up)) || (change > 0 && up - c <= change));
  const bool holdsLower = lo > -qxopt::kInfinity &&
                          (c - lo <= tolerance * std::max(1.0, std::fabs(lo)) || (change < 0 && c - lo <= -change));
  return holdsUpper || holdsLower;
}

// True when no slope is known at the last record and no constraint is in the way. One measured
// slope or one unknown constraint value is enough for false.
bool QXOptSolverImpl::ObjectiveFall::unexaminedAndFree() const {
  if (records.size() < 2 || lastGradientKnown || lastConstraints.size() != constraintLower.size()) return false;
  // The anchor's slopes belong to the last record only while lastOnAnchor is set; when the anchor
  // moves on, add() puts them into besideSlopes.
  const std::vector<double>& g = lastOnAnchor ? anchorSlopes : besideSlopes;
  for (const double v : g)
    if (!std::isnan(v)) return false;
  for (std::size_t k = 0; k < constraintLower.size(); ++k)
    if (!std::isfinite(lastConstraints[k]) || holds(k)) return false;
  return true;
}

// Estimates how far the objective would fall if the move from the first to the last record were
// made once more, as a share of the fall so far. One free variable going from 0 to 4 with slope
// -3, while the objective fell from 20 to 4, gives 12 / 16 = 0.75. The result is 0 when no
// variable heads for an absent bound, and NaN when a needed slope is unknown.
double QXOptSolverImpl::ObjectiveFall::onwardShare(const std::vector<double>& lower,
                                                   const std::vector<double>& upper) const {
  if (records.size() < 2 || !headsForAbsentBound(lower, upper)) return 0.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double>& g = lastGradientKnown ? lastGradient : lastOnAnchor ? anchorSlopes : besideSlopes;
  const std::size_t n = lastPoint.size(), m = constraintLower.size();
  // The move in its own units: u_i = d_i / |d_i| along the variables that head for a side
  // without a bound, 0 elsewhere; gradients there are multiplied by |d_i|.
  std::vector<double> u(n, 0.0), size(n, 0.0);
  for (std::size_t i = 0; i < n && i < g.size(); ++i) {
    const double d = lastPoint[i] - firstPoint[i];
    if (!headsForAbsent(d, lower[i], upper[i])) continue;
    u[i] = d > 0 ? 1.0 : -1.0;
    size[i] = std::fabs(d);
  }
  // The move projected on what the holding constraints leave free (an orthonormal basis of
  // their gradients' span, Gram-Schmidt in the move's units).
  std::vector<std::vector<double>> basis;
  for (std::size_t k = 0; k < m; ++k) {
    if (!holds(k)) continue;
    const std::vector<double>& a = constraintGradientsKnown ? constraintGradients
                                   : lastOnAnchor           ? anchorConstraintSlopes
                                                            : constraintSlopes;
    if (a.size() != m * n) return nan;
    std::vector<double> row(n, 0.0);
    double norm = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Variables outside the move are skipped before the NaN test, so an unknown slope there does
      // no harm.
      if (size[i] == 0.0) continue;
      row[i] = a[k * n + i] * size[i];
      if (std::isnan(row[i])) return nan;
      norm = std::max(norm, std::fabs(row[i]));
    }
    // A row with no effect on the moving variables restricts nothing, and one that overflowed
    // cannot be normalized.
    if (!(norm > 0.0) || !std::isfinite(norm)) continue;
    for (double& v : row) v /= norm;
    for (const auto& b : basis) {
      double dot = 0.0;
      for (std::size_t i = 0; i < n; ++i) dot += row[i] * b[i];
      for (std::size_t i = 0; i < n; ++i) row[i] -= dot * b[i];
    }
    double length = 0.0;
    for (const double v : row) length += v * v;
    length = std::sqrt(length);
    // A gradient within the span of those before adds nothing.
    if (!(length > 1e-10)) continue;
    for (double& v : row) v /= length;
    basis.push_back(std::move(row));
  }
  // Takes out of the move its part along each basis vector; what is left keeps the holding
  // constraints unchanged to first order.
  for (const auto& b : basis) {
    double dot = 0.0;
    for (std::size_t i = 0; i < n; ++i) dot += u[i] * b[i];
    for (std::size_t i = 0; i < n; ++i) u[i] -= dot * b[i];
  }
  double slope = 0.0;
  // A variable whose u has become 0 is skipped, so a missing slope there does not turn the sum
  // into NaN.
  for (std::size_t i = 0; i < n && i < g.size(); ++i)
    if (size[i] != 0.0 && u[i] != 0.0) slope += g[i] * size[i] * u[i];
  if (std::isnan(slope)) return nan;
  // Halves, so that a fall across the whole double range stays finite.
  const double fall = records.front() / 2 - records.back() / 2;
  const double share = -(slope / 2) / fall;
  // A slope beyond the double range still heads down: an onward fall.
  return std::isnan(share) ? HUGE_VAL : share;
}

// Looks at the last three falls first: steps 0, -1, -3, -7 fall by 1, 2 and 4, each at least
// double the one before, which gives true. Fewer than four steps give false.
bool QXOptSolverImpl::ObjectiveFall::stillGrowing() const {
  const std::size_t k = steps.size();
  if (k < 4) return false;
  const double a = steps[k - 4] - steps[k - 3], b = steps[k - 3] - steps[k - 2], c = steps[k - 2] - steps[k - 1];
  if (a > 0 && b >= 2 * a && c >= 2 * b && std::isfinite(c)) return true;
  // A search that zigzags grows over its thirds instead.
  const std::size_t last = k - 1;
  // With ten steps the cuts are at 3 and 6: the last third must bring at least half of the whole
  // fall, and the first at most a hundredth.
  const double whole = steps.front() - steps.back();
  const double first = steps.front() - steps[last / 3], end = steps[2 * last / 3] - steps.back();
  return std::isfinite(whole) && end >= 0.5 * whole && whole >= 100 * first;
}

bool QXOptSolverImpl::ObjectiveFall::unbounded() const {
  if (records.size() < 8) return false;
  // The falls over the four quarters of the records: the first three each at least the one
  // before, the whole fall at least 1e6 times the first quarter's, and the last quarter's at
  // least a quarter of the whole. An objective that levels out, however far it falls on the
  // way, ends with a quarter of small falls.
  const std::size_t last = records.size() - 1;
  double falls[4];
  // Integer division places the cuts: nine records give the indices 0, 2, 4, 6, 8 and eight give
  // 0, 1, 3, 5, 7.
  for (std::size_t q = 0; q < 4; ++q) falls[q] = records[q * last / 4] - records[(q + 1) * last / 4];
  const double whole = records.front() - records.back();
  if (!(std::isfinite(whole) && falls[1] >= falls[0] && falls[2] >= falls[1] && whole >= 1e6 * falls[0] &&
        falls[3] >= 0.25 * whole))
    return false;
  // And the falls from one record to the next grew step by step, not in a single leap (as
  // from the points of a difference gradient to a step that solves a quadratic): at least
  // three of them exceed ten times every fall before them.
  int growths = 0;
  // Falls of 1, 20, 300 and 4000 count three growths, since each later one exceeds ten times the
  // largest before it.
  double largest = records[0] - records[1];
  for (std::size_t k = 2; k < records.size(); ++k) {
    const double fall = records[k - 1] - records[k];
    if (fall > 10 * largest) ++growths;
    largest = std::max(largest, fall);
  }
  return growths >= 3;
}

// Finds one fall at least 1e6 times the sum of those before it that is followed by more: after a
// total of 1 and a leap of 2e6, another 5e5 must still come. A leap that lands at the bottom
// therefore does not count, nor does one with fewer than three records before it.
bool QXOptSolverImpl::ObjectiveFall::leapt() const {
  for (std::size_t k = 3; k < records.size(); ++k) {
    const double before = records[0] - records[k - 1], leap = records[k - 1] - records[k];
    if (before > 0 && leap >= 1e6 * before && records[k] - records.back() >= 0.25 * leap) return true;
  }
  return false;
}

// Does nothing if results are stored already, unless storeFromRequest is set, or if no design was
// kept.
void QXOptSolverImpl::deliverBestEvaluated() {
  {
    // Released at the end of the block, before the report: one thread cannot lock a std::mutex
    // twice.
    std::lock_guard<std::mutex> lock(resultsMutex);
    if (!resultStatuses.empty() && !storeFromRequest) return;
  }
  const auto& kept = bestEvaluated.designs;
  if (kept.empty()) return;
  const std::size_t n = kept.size(), nf = objectiveCount, nc = constraintCount;
  // The references below point into psi and the kept designs, so neither may change until the
  // report has returned.
  std::vector<double> psi(n * nc);
  std::vector<::qx::opt::DesignStatus> statuses(n);
  std::vector<::qx::opt::DesignVectorRef> x(n), f(n), c(n), p(n);
  for (std::size_t t = 0; t < n; ++t) {
    const auto& d = kept[t];
    // Worked out again for each constraint, since a kept design stores only the sum.
    for (std::size_t k = 0; k < nc; ++k)
      psi[t * nc + k] = relativeViolation(d.c[k], constraintsLowerBounds[k], constraintsUpperBounds[k]);
    statuses[t].kind = d.feasible ? ::qx::opt::DesignStatus::NOT_DOMINATED : ::qx::opt::DesignStatus::INFEASIBLE;
    x[t] = {static_cast<int32_t>(designVariablesCount), d.x.data(), nullptr};
    f[t] = {static_cast<int32_t>(nf), d.f.data(), nullptr};
    c[t] = {static_cast<int32_t>(nc), d.c.data(), nullptr};
    p[t] = {static_cast<int32_t>(nc), psi.data() + t * nc, nullptr};
  }
  logMessage(1, n == 1 ? "The optimizer delivered no design: the best design evaluated is the result."
                       : "The optimizer delivered no design: the designs evaluated that no other improves on are the "
                         "result.");
  reportIntermediateResults(0, static_cast<int32_t>(n), statuses.data(), x.data(), f.data(), c.data(), p.data());
}
