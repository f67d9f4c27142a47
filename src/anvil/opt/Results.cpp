// Results, progress and diagnostics: the designs the optimizer reports, the watcher and
// the stop conditions, the diagnostics list, the solver information and the run report.

#include <algorithm>
#include <regex>
#include <chrono>
#include <cmath>
#include <numeric>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/exception/Exception.h"

namespace ex = qv::toolbox::exception;
namespace qxopt = qv::k4core::qxopt;
namespace o = qv::k4core::qxopt::option;

namespace {

int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

[[noreturn]] void notInitialized() {
  QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Optimization problem was not initialized!"));
}

}  // namespace

void QXOptSolverImpl::reportIntermediateResults(int32_t, int32_t count, const ::qx::opt::DesignStatus* statuses,
                                                const ::qx::opt::DesignVectorRef* xs,
                                                const ::qx::opt::DesignVectorRef* fs,
                                                const ::qx::opt::DesignVectorRef* cs,
                                                const ::qx::opt::DesignVectorRef* psis) {
  std::lock_guard<std::recursive_mutex> lock(configMutex);
  const std::size_t n = count > 0 ? std::size_t(count) : 0;
  const std::size_t nx = designVariablesCount, nf = objectiveCount, nc = constraintCount;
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
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(xs[a].values, xs[a].values + nx, xs[b].values, xs[b].values + nx);
  });
  const double tol = o::ConstraintsTolerance.readAndValidate(optionValues());
  static const int table[] = {0, 1, 2, 3, 5, 6};  // CONVERGED ... UNDEFINED_INFEASIBLE
  const double H = qxopt::holeMarker();
  qxopt::details::ResponseCache::Record cached;
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t u = order[t];
    const int kind = statuses[u].kind;
    resultStatuses[t] = kind >= 0 && kind < 6 ? table[kind] : -1;
    std::copy_n(xs[u].values, nx, resultX.begin() + t * nx);
    const bool found = stochasticVariablesCount == 0 && responseCache && responseCache->find(xs[u].values, cached);
    bool nanObjective = false;
    for (std::size_t k = 0; k < nf; ++k) {
      resultF[t * nf + k] = fs[u].values[k];
      resultFUncertainty[t * nf + k] = fs[u].uncertainties ? fs[u].uncertainties[k] : 0.0;
      if (!std::isnan(resultF[t * nf + k])) continue;
      nanObjective = true;
      if (found && cached.known[k]) {
        resultF[t * nf + k] = cached.values[k];
      } else {
        resultF[t * nf + k] = H;
        resultFUncertainty[t * nf + k] = H;
      }
    }
    for (std::size_t k = 0; k < nc; ++k) {
      resultC[t * nc + k] = cs[u].values[k];
      resultCUncertainty[t * nc + k] = cs[u].uncertainties ? cs[u].uncertainties[k] : 0.0;
      resultPsi[t * nc + k] = psis[u].values[k];
      resultPsiUncertainty[t * nc + k] = psis[u].uncertainties ? psis[u].uncertainties[k] : 0.0;
      if (!std::isnan(resultC[t * nc + k])) continue;
      if (found && cached.known[nf + k]) {
        resultC[t * nc + k] = cached.values[nf + k];
      } else {
        resultC[t * nc + k] = resultPsi[t * nc + k] = resultPsiUncertainty[t * nc + k] =
            resultCUncertainty[t * nc + k] = H;
      }
    }
    if (nanObjective) {
      if (nc == 0) {
        resultStatuses[t] = 4;
        for (std::size_t k = 0; k < nf; ++k)
          if (std::isnan(resultF[t * nf + k]) && !qxopt::isHoleMarker(resultF[t * nf + k])) {
            resultStatuses[t] = 3;
            break;
          }
      } else {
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
}

bool QXOptSolverImpl::watch(bool flag, bool force) {
  const uint32_t hard = TimeLimitReached | UserTerminated | CallbackFailed;
  if (!(stopFlags.load() & hard) && watcherCallback) {
    const int64_t now = monotonicNanoseconds();
    if (force || double(now - lastWatcherCall.load()) / 1000000.0 > double(watcherCallGap)) {
      std::lock_guard<std::recursive_mutex> lock(callbackMutex);
      if (!(stopFlags.load() & hard)) {
        lastWatcherCall = now;
        if (watcherCallback(flag ? 1 : 0, force ? 1 : 0, this, userData) == 0) {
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

bool QXOptSolverImpl::checkStop(uint32_t ignored) {
  const uint32_t hard = TimeLimitReached | UserTerminated | CallbackFailed;
  if (stopFlags.load() & hard & ~ignored) return true;
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  const uint32_t current = stopFlags.load();
  const uint32_t seen = current | ignored;
  uint32_t newBits = 0;
  if (!(seen & EvaluationLimitReached) && !limitedResponses.empty()) {
    bool all = true;
    for (uint64_t r : limitedResponses) all = all && evaluationLimits[r] == 0;
    if (all) {
      addDiagnostic(1, "The response evaluations limit has been reached.", false);
      if (seen == 0) statusMessage = "The response evaluations limit has been reached.";
      newBits |= EvaluationLimitReached;
    }
  }
  if (!(seen & TimeLimitReached) && timeLimit != 0 && wallSeconds() - runStartTime >= int64_t(timeLimit)) {
    addDiagnostic(1, "The time limit has been reached.", true);
    if (seen == 0) statusMessage = "The time limit has been reached.";
    newBits |= TimeLimitReached;
  }
  return (raiseStopFlags(newBits) | newBits) != 0;
}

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

void QXOptSolverImpl::supplyCurrentOptimalResults() const {
  if (!validated.load() || !runContext) notInitialized();
  runContext->requestIntermediateResults();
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
  const std::string stamp =
      std::regex_replace(qv::k4core::qx::buildStamp(), std::regex("^BuildStamp: *([^ ].*)$"), "$1");
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 2);
  w.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  w.SetMaxDecimalPlaces(15);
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
  ok = ok && w.Key("Options") && w.StartObject();
  for (const auto& entry : optionsManager->getOptionsValuesMap())
    ok = ok && w.Key(entry.first.c_str()) && w.String(entry.second.c_str());
  ok = ok && w.EndObject() && w.EndObject() && w.EndObject();
  return ok ? std::string(buffer.GetString(), buffer.GetSize()) : std::string();
}

// The run report: the figures the optimizer records of its run. The optimizer's run
// details are not connected yet, so the report holds no record.
std::string QXOptSolverImpl::miscellanyJSON() const { return "{\"_details\":{}}"; }

void QXOptSolverImpl::evaluateByCache(double* points, std::size_t count) {
  if (!validated.load() || !runContext || count == 0) return;
  const std::size_t nx = designVariablesCount, ns = stochasticVariablesCount, nf = objectiveCount, nc = constraintCount;
  const std::size_t width = nx + ns + responseWidth();
  if (count > std::size_t(2147483647) / std::max<std::size_t>(width, 1)) return;
  // The points in the optimizer's coordinates, put back afterwards.
  std::vector<double> backup;
  backup.reserve(count * nx);
  for (std::size_t k = 0; k < count; ++k) {
    double* x = points + k * width;
    backup.insert(backup.end(), x, x + nx);
    for (std::size_t i = 0; i < nx; ++i) {
      const auto it = rankedDiscreteLevels.find(uint32_t(i));
      if (it != rankedDiscreteLevels.end()) {
        for (std::size_t j = 0; j < it->second.order.size(); ++j)
          if (it->second.levels[it->second.order[j]] == x[i]) x[i] = double(j);
      } else if (!inputScales.empty()) {
        x[i] /= inputScales[i];
      }
    }
  }
  std::vector<int32_t> offsets(count), fOffsets(count), cOffsets(count);
  for (std::size_t k = 0; k < count; ++k) {
    offsets[k] = static_cast<int32_t>(k * width);
    fOffsets[k] = static_cast<int32_t>(k * width + nx + ns);
    cOffsets[k] = static_cast<int32_t>(k * width + nx + ns + nf);
  }
  struct Restore {
    double* points;
    const std::vector<double>& backup;
    std::size_t count, nx, width;
    ~Restore() {
      for (std::size_t k = 0; k < count; ++k) std::copy_n(backup.begin() + k * nx, nx, points + k * width);
    }
  } restore{points, backup, count, nx, width};
  runContext->evaluateByCache(points, offsets.data(), nf ? points : nullptr, fOffsets.data(), nc ? points : nullptr,
                              cOffsets.data(), count);
}
