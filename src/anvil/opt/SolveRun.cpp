// One run of the solver: the checks of the definition and the initial data, the
// preparation (summary, option mapping, seeds, budget, used options, initial sample), the
// driver entry of the operation mode, and the final status and message.

#include <algorithm>
#include <boost/format.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <regex>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "opt/common/CacheBudget.h"
#include "opt/common/Enumerations.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/Registry.h"
#include "opt/common/RunWatch.h"
#include "opt/manager/SolveDriver.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/text/ClassicFormat.h"

namespace ex = qv::toolbox::exception;
namespace qxopt = qv::k4core::qxopt;
namespace o = qv::k4core::qxopt::option;
using qxopt::details::VariableType;

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

namespace {

std::mutex& driverMutex() {
  static std::mutex m;
  return m;
}
DriverEntry& installedDriver() {
  static DriverEntry entry;
  return entry;
}

// The optimizer's solve driver: the entry of the operation mode over the run object, with
// the solver as the problem and as its watcher.
int solveDriverEntry(QXOptSolverImpl& solver, int mode, int doeType, double contour) {
  ::qx::opt::SolveSettings& context = *solver.runContextPtr();
  const std::shared_ptr<QXOptSolverImpl> self(&solver, [](QXOptSolverImpl*) {});
  const ::qx::opt::EnumWrapper<::qx::opt::DoETypeEnum> type{::qx::opt::DoETypeEnum(doeType)};
  switch (mode) {
    case 0:
      return ::qx::opt::optimize(context, self, self);
    case 1:
      return ::qx::opt::validateOptimization(context, self, self);
    case 2:
      return ::qx::opt::generateDoE(context, self, self, type, contour);
    default:
      return ::qx::opt::validateDoE(context, self, self, type, contour);
  }
}

using Records = std::vector<::qx::opt::DiagnosticRecord>;

// An optimizer text as a message: without the manager's prefix, leading blanks and line
// breaks (as ": "), blanks folded, one closing "!". Leading blanks go before the line breaks
// become ": ", so that no message starts with a separator.
std::string messageText(std::string text) {
  text = std::regex_replace(text, std::regex("OptimizationManager:"), "");
  text = std::regex_replace(text, std::regex("^\\s+"), "");
  text = std::regex_replace(text, std::regex("\n"), ": ");
  text = std::regex_replace(text, std::regex("[\\s;:,.!]+$"), "!");
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  return std::regex_replace(text, std::regex(" ([;?:,.!])"), "$1");
}

// The records a final message is made of: the errors, or without any the last warning.
Records messageRecords(const Records& records) {
  Records used;
  for (const auto& r : records)
    if (r.severity == 2) used.push_back(r);
  if (used.empty())
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if (it->severity == 1) {
        used.push_back(*it);
        break;
      }
  return used;
}

}  // namespace

std::string finalMessage(const Records& records) {
  const Records used = messageRecords(records);
  // Each text a sentence of its own: run together, the end of one ran into the start of the
  // next ("... status NAN_INF_PROBLEMMOSBO: ...").
  std::string text;
  for (auto it = used.rbegin(); it != used.rend(); ++it) {
    const std::string part = messageText(it->message);
    if (part.empty()) continue;
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    text += (text.empty() ? "" : " ") + part;
  }
  return text;
}

Records messageCauses(const Records& records) {
  Records causes;
  for (auto r : messageRecords(records)) {
    r.message = messageText(r.message);
    if (!r.message.empty()) causes.push_back(std::move(r));
  }
  return causes;
}

void setDriverEntry(DriverEntry entry) {
  std::lock_guard<std::mutex> lock(driverMutex());
  installedDriver() = std::move(entry);
}

int runDriver(QXOptSolverImpl& solver, int mode, int doeType, double contour) {
  DriverEntry entry;
  {
    std::lock_guard<std::mutex> lock(driverMutex());
    entry = installedDriver();
  }
  // However the driver ends, its last report is the final one.
  struct ReportsEnd {
    QXOptSolverImpl& solver;
    ~ReportsEnd() { solver.optimizerReportsEnded(); }
  } reportsEnd{solver};
  if (entry) return entry(solver, mode, doeType, contour);
  return solveDriverEntry(solver, mode, doeType, contour);
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

namespace {

[[noreturn]] void invalidProblem(const std::string& message) {
  QV_THROW(ex::InvalidProblem() << ex::ErrMessage(message));
}

bool integral(double v) { return v == std::floor(v); }

// The runs going on on this thread: a run started inside another's callback finds 1 or more.
thread_local int runsOnThisThread = 0;

// The largest dimension any technique of the optimizer accepts.
constexpr uint32_t kMaximalVariablesCount = 100000;

}  // namespace

void QXOptSolverImpl::checkInitialData(const std::vector<double>& x, uint32_t count) {
  const std::size_t nx = designVariablesCount;
  if (x.empty()) return;
  const std::size_t widths[5] = {nx, objectiveCount, constraintCount, blackboxNoiseObjectives.size(),
                                 blackboxNoiseConstraints.size()};
  for (int m = 0; m < 5; ++m) {
    if (m > 0 && widths[m] == 0) continue;
    if (initialSample[m].width != widths[m] || initialSample[m].rows != count)
      invalidProblem("Invalid structure of initial guesses.");
  }
  (void)x;
}

std::vector<double> QXOptSolverImpl::inputScaleFactors() const {
  const double eps = 1.1920928955078125e-7;
  double sum = 0;
  std::size_t counted = 0;
  std::vector<bool> marked(designVariablesCount, false);
  for (uint32_t i = 0; i < designVariablesCount; ++i) {
    const double range = upperBounds[i] - lowerBounds[i];
    if (range >= eps && upperBounds[i] < qxopt::kInfinity && lowerBounds[i] > -qxopt::kInfinity) {
      sum += std::log(range);
      ++counted;
      marked[i] = variableTypes[i] == VariableType::Continuous;
    }
  }
  if (counted == 0) return {};
  const double mean = std::exp(sum / double(counted));
  std::vector<double> factors(designVariablesCount, 1.0);
  bool outside = false;
  for (uint32_t i = 0; i < designVariablesCount; ++i) {
    if (!marked[i]) continue;
    const double ratio = (upperBounds[i] - lowerBounds[i]) / mean;
    if (ratio < 0.99 || ratio > 1.01) outside = true;
    factors[i] = std::min(8388608.0, std::max(eps, ratio));
  }
  return outside ? factors : std::vector<double>();
}

int QXOptSolverImpl::operator()(int mode, const std::vector<double>& x, const std::vector<double>& f,
                                const std::vector<double>& g, const std::vector<double>& fu,
                                const std::vector<double>& gu, uint32_t count, bool& started) {
  // Refused before the definition's lock, which the run holds while it checks: a thread that
  // a callback of the run waits for must not wait for it.
  if (definitionClosed())
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Cannot reuse the already used optimizer instance!"));
  std::unique_lock<std::recursive_mutex> lock(configMutex);
  if (definitionClosed())
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Cannot reuse the already used optimizer instance!"));
  // From here on, the checks included, every setter and a second run are refused, and what
  // a callback calls meanwhile leaves the definition as it is, until the caller has settled
  // the run's status and ended it (endRun): the refusals' lines still queued are logged
  // then, and what the calls refused in it told their threads is forgotten.
  {
    std::lock_guard<std::mutex> queue(refusals.mutex);
    refusals.last.clear();
    running = true;
  }
  started = true;
  // A run starts from a clear status; a definition that was refused is refused again.
  status = 0;
  statusMessage.clear();
  if (variablesRefusal) std::rethrow_exception(variablesRefusal);
  if (responsesRefusal) std::rethrow_exception(responsesRefusal);
  describeProblem();
  initialGuessesLevelMapped = false;
  const std::vector<double>* given[5] = {&x, &f, &g, &fu, &gu};
  const std::size_t widths[5] = {designVariablesCount, objectiveCount, constraintCount, blackboxNoiseObjectives.size(),
                                 blackboxNoiseConstraints.size()};
  for (int m = 0; m < 5; ++m) {
    initialSample[m].values = *given[m];
    initialSample[m].width = widths[m];
    initialSample[m].rows = widths[m] ? given[m]->size() / widths[m] : count;
  }
  if (designVariablesCount == 0) invalidProblem("No variable is defined.");
  // No technique of the optimizer takes more variables: refused before anything is evaluated.
  if (designVariablesCount > kMaximalVariablesCount)
    QV_THROW(
        ex::InapplicableTechniqueException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("The optimizer supports at most %1% variables; the problem has %2%.") %
             kMaximalVariablesCount % designVariablesCount)
                .str()));
  checkInitialData(x, count);
  const auto checkStructure = [this](const std::vector<int>& rows, const std::vector<int>& columns, uint32_t responses,
                                     const char* invalid, const char* word, bool objectives) {
    if (rows.empty()) return;
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (rows[k] < 0 || uint32_t(rows[k]) >= responses || columns[k] < 0 ||
          uint32_t(columns[k]) >= designVariablesCount)
        invalidProblem(invalid);
    uint32_t examined = responses;
    if (objectives && qv::toolbox::options::equalIgnoringCase(o::StochasticProblemType.readAndValidate(optionValues()),
                                                              "STOCHASTIC_PROBLEM_MEAN_VARIANCE"))
      examined = responses / 2;
    std::vector<uint32_t> missing;
    for (uint32_t r = 0; r < examined; ++r) {
      const std::size_t index = objectives ? r : std::size_t(objectiveCount) + r;
      if (evaluationCostTypes[index] != 0) continue;
      if (std::find(rows.begin(), rows.end(), int(r)) == rows.end()) missing.push_back(r);
    }
    if (!missing.empty()) {
      std::string text = std::string(word) + (missing.size() > 1 ? "s" : "") + " #";
      for (std::size_t k = 0; k < missing.size(); ++k) text += (k ? ", " : "") + std::to_string(missing[k]);
      invalidProblem(text + " have zero gradient according to the sparse gradient matrix specification.");
    }
  };
  checkStructure(objectiveGradientRows, objectiveGradientColumns, objectiveCount,
                 "Invalid objective gradient structure.", "Objective", true);
  checkStructure(constraintGradientRows, constraintGradientColumns, constraintCount,
                 "Invalid constraint gradient structure.", "Constraint", false);
  for (uint32_t i = 0; i < designVariablesCount; ++i)
    if (variableTypes[i] == VariableType::Categorical && variableBounds[i].size() >= 2)
      QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("Optimization and Adaptive Design support `Categorical` variables "
                                                     "with single level only. Got `%1%` levels for variable %2%.") %
                    variableBounds[i].size() % i)
                       .str()));
  if (!x.empty()) {
    uint64_t counts[3] = {0, 0, 0};  // integer, discrete, categorical
    const std::size_t nx = designVariablesCount;
    for (std::size_t i = 0; i < nx; ++i) {
      const VariableType type = variableTypes[i];
      if (type == VariableType::Integer) {
        uint64_t bad = 0;
        for (uint32_t k = 0; k < count; ++k)
          if (!integral(x[k * nx + i])) ++bad;
        if (bad)
          logMessage(3, (qv::toolbox::text::classicFormat(
                             "Initial sample contains %2% non-integer values of the integer variable #%1%.") %
                         i % bad)
                            .str());
        counts[0] += bad;
      } else if (type == VariableType::Discrete || type == VariableType::Categorical) {
        // A copy: the lines below reach the caller's logger.
        const std::vector<double> levels = variableBounds[i];
        uint64_t& counter = counts[type == VariableType::Discrete ? 1 : 2];
        for (uint32_t k = 0; k < count; ++k) {
          const double v = x[k * nx + i];
          if (std::find(levels.begin(), levels.end(), v) != levels.end()) continue;
          if (++counter <= 10)
            logMessage(3, (qv::toolbox::text::classicFormat(
                               "Invalid initial sample vector #%4%: %1% variable #%2% (%3%) not found among "
                               "provided valid values.") %
                           qxopt::variableTypeWord(type) % i % v % k)
                              .str());
        }
      }
    }
    if (counts[0] || counts[1] || counts[2]) {
      const auto note = [](uint64_t c) {
        return c >= 11 ? " (note " + std::to_string(c - 10) + " individual reports are skipped)" : std::string();
      };
      std::string text = "Encountered ";
      if (counts[0])
        text += std::to_string(counts[0]) + " invalid integer designs" + (counts[1] || counts[2] ? ", " : "");
      if (counts[1])
        text += std::to_string(counts[1]) + " invalid discrete designs" + note(counts[1]) + (counts[2] ? " and " : "");
      if (counts[2]) text += std::to_string(counts[2]) + " invalid categorical designs" + note(counts[2]);
      invalidProblem(text + " in initial guesses.");
    }
  }
  validated.exchange(true);
  lock.unlock();

  for (int m = 3; m < 5; ++m)
    for (double v : initialSample[m].values)
      if (!qxopt::isHoleMarker(v)) {
        logMessage(2,
                   "Initial guesses for noise levels are not supported. Please contact the library's support if "
                   "you need this feature.");
        m = 5;
        break;
      }
  const int seed = o::Seed.readAndValidate(optionValues());
  struct Restore {
    QXOptSolverImpl& s;
    EvaluateCallback saved;
    ~Restore() { s.evaluateCallback = std::move(saved); }
  } restore{*this, evaluateCallback};
  // Validation runs never call the caller's evaluations (the validation problem answers
  // them); the random responses are built as the run's generator all the same.
  qxopt::details::FakeResponses fake(static_cast<uint32_t>(seed));
  if (mode == 1 || mode == 3) evaluateCallback = fake;

  // A run inside a callback of another run, on that run's thread or on one of its
  // optimizer's threads (which log through the manager of the thread that started them),
  // logs through a manager of its own until it returns: the other run's loggers keep their
  // appender, settings and lines.
  std::unique_ptr<::qx::opt::LoggerManager::ThreadBinding> ownLogging;
  if (runsOnThisThread > 0 || ::qx::opt::LoggerManager::threadBound())
    ownLogging =
        std::make_unique<::qx::opt::LoggerManager::ThreadBinding>(std::make_shared<::qx::opt::LoggerManager>());
  struct RunOnThisThread {
    RunOnThisThread() { ++runsOnThisThread; }
    ~RunOnThisThread() { --runsOnThisThread; }
  } runOnThisThread;
  runContext = std::make_unique<::qx::opt::SolveSettings>(qxopt::details::runRegistry());
  // From here to the end of the optimizer's work, requests for the current results from any
  // thread reach the run context (it stays with the solver afterwards); however the run
  // ends, it refuses them again and waits for those in flight.
  openRequests();
  struct RequestsClosed {
    QXOptSolverImpl& solver;
    ~RequestsClosed() { solver.closeRequests(); }
  } requestsClosed{*this};
  attachAppender();
  runContext->setBoolOption("/Logger/use_single_appender", true);
  runContext->setBoolOption("/Logger/enabled", true);
  const OptionsMap options = optionValues();
  logThreshold = static_cast<int32_t>(o::LogLevel.readAndValidate(options));
  timeLimit = o::TimeLimit.readAndValidate(options);
  const double contour = o::ContourLevel.readAndValidate(options);
  int doeType = ::qx::opt::GENERIC_ADAPTIVE_DOE;
  if (objectiveCount == 0)
    doeType = ::qx::opt::REGULAR_DOE;
  else if (objectiveCount == 1 && !std::isnan(contour))
    doeType = ::qx::opt::CONTOUR_ESTIMATION_DOE;
  const double contourLevel = std::isnan(contour) ? 0.0 : contour;

  downgradeLinearities();
  const int batchSize = setupOptions(mode, doeType);
  setupBudgetOptions(mode);
  watcherCallGap = o::WatcherCallGap.readAndValidate(options);

  const std::size_t keyWidth = std::size_t(designVariablesCount) + stochasticVariablesCount;
  std::vector<double> keyScales;
  if (inputScales.empty()) {
    keyScales = inputScaleFactors();
    if (keyScales.size() == designVariablesCount)
      keyScales.resize(keyWidth, 1.0);
    else
      keyScales.clear();
  }
  std::vector<bool> exactKeys(keyWidth, false);
  for (std::size_t i = 0; i < variableTypes.size() && i < keyWidth; ++i)
    exactKeys[i] = variableTypes[i] == qxopt::details::VariableType::Integer;
  // The gradient entries follow the objectives and constraints.
  responseCache = std::make_unique<qxopt::details::ResponseCache>(
      keyWidth, responseWidth(), 1e-14, keyScales, exactKeys, ::qx::opt::cacheByteBudget(*runContext->options),
      std::size_t(objectiveCount) + constraintCount, objectiveGradientRows.size() + constraintGradientRows.size());
  startClock();
  if (logWritten(0)) {
    const std::vector<std::string> used = runContext->usedOptionLines();
    if (used.empty()) {
      logMessage(0, "The changed options are really not used");
    } else {
      logMessage(0, "The following options are really used:");
      for (const auto& line : used) logMessage(0, "  " + line);
    }
  }
  analyseInitialSample(static_cast<unsigned>(std::max(batchSize, 1)), false);
  inputScales.clear();
  if (o::NormalizeInputs.readAndValidate(options)) {
    if ((mode == 2 || mode == 3) && blackboxNoiseObjectives.empty() && blackboxNoiseConstraints.empty() &&
        objectiveGradientRows.empty() && constraintGradientRows.empty())
      inputScales = inputScaleFactors();
    else
      logMessage(0, "Normalization option is ignored.");
  }
  if (!inputScales.empty())
    for (uint64_t k = 0; k < initialSample[0].rows; ++k)
      for (uint32_t i = 0; i < designVariablesCount; ++i)
        initialSample[0].values[k * designVariablesCount + i] /= inputScales[i];
  incompleteEvaluations = false;
  evaluateCalls = answeredValues = 0;
  returnedValues.assign(std::size_t(objectiveCount) + constraintCount, 0);
  nanValues.assign(returnedValues.size(), 0);
  objectiveFall = ObjectiveFall();
  fallsAsked = 0;
  objectiveFall.kept = mode == 0 && objectiveCount == 1 && stochasticVariablesCount == 0;
  objectiveFall.constraintLower = constraintsLowerBounds;
  objectiveFall.constraintUpper = constraintsUpperBounds;
  objectiveFall.tolerance = o::ConstraintsTolerance.readAndValidate(options);
  objectiveFall.widths.assign(designVariablesCount, 0.0);
  for (uint32_t i = 0; i < designVariablesCount; ++i)
    if (std::fabs(lowerBounds[i]) < qxopt::kAbsentBound && std::fabs(upperBounds[i]) < qxopt::kAbsentBound)
      objectiveFall.widths[i] = upperBounds[i] - lowerBounds[i];
  bestEvaluated = BestEvaluated();
  bestEvaluated.kept = mode == 0;
  bestEvaluated.tolerance = objectiveFall.tolerance;
  fillerGenerator.reset();

  if (mode < 0 || mode > 3)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Invalid or unsupported solver operation mode!"));
  // Long computations deep inside the solvers ask whether a limit of the run has passed or a
  // stop was requested (none of the caller's callbacks is called for it).
  int optimizerStatus = 0;
  try {
    const ::qx::opt::RunWatch runWatch([this] { return !checkStop(0); });
    optimizerStatus = qxopt::details::runDriver(*this, mode, doeType, contourLevel);
    // Only the verdict says that a design is converged.
    if (mode == 0) optimizerStatus = settleClaims(optimizerStatus, doeType, contourLevel);
  } catch (const std::bad_alloc&) {
    // The run ends out of memory; what the optimizer held is released by now, and the best
    // designs evaluated are the result unless the optimizer delivered designs of its own.
    if (mode == 0) {
      try {
        deliverBestEvaluated();
      } catch (...) {
        // Nothing more can be kept; the run still ends out of memory.
      }
    }
    throw;
  }
  logDeferredLines();
  closeRequests();
  if (mode == 1 || mode == 3) diagnostics.emplace_back(-1, miscellanyJSON());
  recordSolversRun();
  // A limit or a stop that ended the run before the solver's first step, or NaN or infinite
  // values that kept the solver from starting, leave the evaluated designs.
  if (mode == 0 && (stopFlags.load() != 0 || optimizerStatus == ::qx::opt::NAN_INF_PROBLEM)) deliverBestEvaluated();
  finalStatus(mode, optimizerStatus);
  reportSpentBudget(mode);
  reportUnansweredEvaluations(mode);
  if (mode == 0 && status != 0) lowerConvergedDesigns();
  if (statusMessage.empty() && status == 2) {
    // Whatever ended the run quietly, a run without a feasible design is no finished one.
    statusMessage = mode == 0 ? "Optimization found no feasible design." : "DoE generation found no feasible design.";
    addDiagnostic(1, statusMessage, false);
  }
  if (statusMessage.empty()) statusMessage = mode == 0 ? "Optimization finished." : "DoE generation finished.";
  return status;
}

bool QXOptSolverImpl::composeFinalMessage(const std::vector<::qx::opt::DiagnosticRecord>& records) {
  const auto causes = qxopt::details::messageCauses(records);
  if (causes.empty()) return false;
  statusMessage = qxopt::details::finalMessage(records);
  // The optimizer logged these already.
  for (const auto& cause : causes) addDiagnostic(cause.severity, cause.message, false);
  return std::none_of(causes.begin(), causes.end(),
                      [](const ::qx::opt::DiagnosticRecord& r) { return r.severity == 2; });
}

// Linear and quadratic responses over discrete variables whose levels are not evenly
// spaced are handled as generic ones, unless a resolution fits the levels after all.
void QXOptSolverImpl::downgradeLinearities() {
  if (rankedDiscreteLevels.empty()) return;
  if (std::all_of(linearityTypes.values.begin(), linearityTypes.values.end(), [](int t) { return t == 2; })) return;
  std::vector<uint32_t> noted;
  std::vector<uint32_t> ranked;
  for (const auto& entry : rankedDiscreteLevels) ranked.push_back(entry.first);
  for (const uint32_t v : ranked) {
    bool used = false;
    for (const auto& c : linearCoefficients.values)
      if (!c.empty() && c[v] != 0.0) used = true;
    if (!used) continue;
    if (deriveLevelResolution(v, 0.15))
      rankedDiscreteLevels.erase(v);
    else
      noted.push_back(v);
  }
  if (noted.empty()) return;
  static const char* const names[] = {"Linear", "Quadratic"};
  for (std::size_t r = 0; r < linearityTypes.size(); ++r) {
    const int t = linearityTypes[r];
    if (t == 2) continue;
    if (t == 0) {
      const auto& c = linearCoefficients[r];
      bool zero = !c.empty();
      for (const uint32_t v : noted) zero = zero && c[v] == 0.0;
      if (zero) continue;
    }
    linearityTypes[r] = 2;
    const bool objective = r < objectiveCount;
    std::string text =
        (qv::toolbox::text::classicFormat("%1% %4%%2%: response type is '%3%' but it will be handled as a generic "
                                          "function, because it depends on a discrete variable with non-uniform "
                                          "distribution of levels.") %
         (objective ? "Objective" : "Constraint") % (objective ? r : r - objectiveCount) % names[t] %
         (objective ? "f" : "c"))
            .str();
    if (!objective) text += " As a result, responses may be requested at points that violate this constraint.";
    logMessage(2, text);
  }
}

namespace {

// The warning of a run that reached a limit without a feasible design.
const char* noFeasibleDesignAtLimit(bool optimization, bool evaluationLimit) {
  if (evaluationLimit)
    return optimization
               ? "Optimization reached the response evaluation limit but could not find any feasible solution."
               : "DoE generation reached the response evaluation limit but could not find any feasible design.";
  return optimization ? "Optimization reached the time limit but could not find any feasible solution."
                      : "DoE generation reached the time limit but could not find any feasible design.";
}
}  // namespace

void QXOptSolverImpl::finalStatus(int mode, int w) {
  // The final message from the run's error diagnostics, or without any from its last warning.
  std::vector<::qx::opt::DiagnosticRecord> records;
  if (runContext) {
    const auto list = runContext->diagnostics.get();
    if (list) records = *list;
  }
  // A warning is no message of a run that succeeded: the run went on from it, and its message
  // is the success's. The warning stays in the log and among the diagnostics; a run that did
  // not succeed keeps it as its message, ahead of the messages the status adds.
  const bool composed = statusMessage.empty();
  const bool warning = composed && composeFinalMessage(records);
  warningMessage = warning;
  diagnosticsMessage = composed && !statusMessage.empty();
  settleStatus(mode, w);
  // Nor is an error the optimizer went on from the message of an optimization whose design
  // the verdict accepted: its words belong to other designs (a solver's last search may
  // quote their values).
  if ((warning || (composed && mode == 0)) && status == 0) statusMessage.clear();
}

void QXOptSolverImpl::settleStatus(int mode, int w) {
  const uint32_t flags = stopFlags.load();
  if (flags & UserTerminated) {
    status = 7;
    return;
  }
  bool analyse = false;
  if (status != 0) {
    if (status != 5) return;
    analyse = true;
  } else {
    switch (w) {
      case ::qx::opt::INVALID_PROBLEM:
        status = 3;
        return;
      case ::qx::opt::INVALID_OPTION:
        status = 6;
        return;
      case ::qx::opt::UNSUPPORTED_PROBLEM:
        status = 11;
        return;
      default:
        break;
    }
    if (mode == 0) {
      optimizationStatus(w);
      return;
    }
    switch (w) {
      case ::qx::opt::SUCCESS:
      case ::qx::opt::NO_CHANGE:
      case ::qx::opt::USER_TERMINATED:
        status = 0;
        return;
      case ::qx::opt::IMPROVED:
        status = 1;
        return;
      case ::qx::opt::INFEASIBLE_PROBLEM:
        status = 2;
        for (int s : resultStatuses)
          if (s == -1 || s == 0 || s == 1 || s == 4 || s == 5) status = 0;
        return;
      default:
        status = 5;
        analyse = true;
    }
  }
  if (mode == 0) {
    optimizationStatus(w);
    return;
  }
  if (!analyse) return;
  std::size_t p = 0, q = 0, r = 0;
  for (int s : resultStatuses) {
    if (s == 3 || s == 5 || s == 6)
      ++p;
    else if (s == 4)
      ++q;
    else
      ++r;
  }
  const bool optimization = mode == 0;
  if (r > 0) {
    status = 0;
  } else if (p > 0 && p + q == resultStatuses.size()) {
    status = 4;
  } else if (flags & (EvaluationLimitReached | TimeLimitReached)) {
    diagnostics.emplace_back(1, noFeasibleDesignAtLimit(optimization, (flags & EvaluationLimitReached) != 0));
    status = 0;
  } else if (resultStatuses.empty()) {
    failedWithoutDesign(w);
  } else {
    status = 0;
  }
}

// No design: responses that could not be evaluated, or a failure inside the optimizer.
void QXOptSolverImpl::failedWithoutDesign(int w) {
  if (w == ::qx::opt::NAN_INF_PROBLEM || incompleteEvaluations) {
    status = 4;
    if (!incompleteEvaluations) nameNaNResponses();
    if (statusMessage.empty())
      statusMessage = incompleteEvaluations ? "No design could be evaluated: responses were left unanswered."
                                            : "No design with finite responses was found.";
  } else {
    status = 5;
    if (statusMessage.empty())
      statusMessage =
          "Internal error: the optimizer ended with status " + std::to_string(w) + " and delivered no design.";
  }
}

// The status of an optimization run, read from the designs it delivered: 0 only beside a
// converged design of a run that neither failed nor stopped at a limit; 1 when a feasible
// design improved on nothing better (a limit stop, a failure, or no convergence claim);
// 2 when no design is feasible; 4 when no design has finite responses. A run that failed
// names the cause in its message and its diagnostics.
void QXOptSolverImpl::optimizationStatus(int w) {
  const uint32_t flags = stopFlags.load();
  // A response whose own limit is spent while others still have evaluations left leaves
  // holes that the optimizer meets as undefined values: that stop is the limit's, not NaN's,
  // also where the optimizer's own words for it made the message (they stay among the
  // diagnostics, beside the responses whose limits are spent).
  const bool responseLimit =
      w == ::qx::opt::NAN_INF_PROBLEM && std::any_of(limitedResponses.begin(), limitedResponses.end(),
                                                     [&](uint64_t r) { return evaluationLimits[r] == 0; });
  if (responseLimit && (statusMessage.empty() || diagnosticsMessage)) {
    statusMessage = kEvaluationLimitMessage;
    addDiagnostic(1, statusMessage, false);
    addDiagnostic(1, spentResponsesMessage(), false);
  }
  const bool evaluationLimit = (flags & EvaluationLimitReached) != 0 || responseLimit;
  const bool limit = evaluationLimit || (flags & TimeLimitReached) != 0;
  const bool failed =
      status == 5 || !(w == ::qx::opt::SUCCESS || w == ::qx::opt::NO_CHANGE || w == ::qx::opt::IMPROVED ||
                       w == ::qx::opt::INFEASIBLE_PROBLEM || w == ::qx::opt::USER_TERMINATED);
  std::unique_lock<std::mutex> lock(resultsMutex);
  std::size_t converged = 0, feasible = 0, undefined = 0, holes = 0;
  for (const int s : resultStatuses) {
    // Without objectives a feasible design is the answer the run looks for.
    if (s == 0 || (s == 1 && objectiveCount == 0)) ++converged;
    if (s == 0 || s == 1 || s == -1) ++feasible;
    if (s == 3 || s == 5 || s == 6) ++undefined;
    if (s == 4) ++holes;
  }
  if (resultStatuses.empty()) {
    if (limit) {
      diagnostics.emplace_back(1, noFeasibleDesignAtLimit(true, evaluationLimit));
      status = 2;
    } else if (w == ::qx::opt::INFEASIBLE_PROBLEM) {
      status = 2;
    } else if (!failed) {
      status = 0;
    } else {
      failedWithoutDesign(w);
    }
    return;
  }
  if (undefined > 0 && undefined + holes == resultStatuses.size()) {
    status = 4;
  } else if (converged > 0 && !limit && !failed && !(flags & FellWithoutBound) && rangeEndDesign() < 0) {
    status = 0;
    return;
  } else if (feasible > 0) {
    status = 1;
  } else {
    status = 2;
    if (limit) diagnostics.emplace_back(1, noFeasibleDesignAtLimit(true, evaluationLimit));
  }
  const std::string unbounded = status == 1 && !limit ? unboundedObjectiveMessage() : std::string();
  lock.unlock();
  if (status == 4) nameNaNResponses();
  if (!unbounded.empty()) {
    // Beside whatever else ended the run (NaN or infinite values among them), the values
    // that ran out of range are its cause.
    statusMessage = unbounded;
    addDiagnostic(1, statusMessage, false);
    return;
  }
  if (!limit && (status == 1 || status == 2) && (!failed || w == ::qx::opt::NAN_INF_PROBLEM)) {
    // The NaN values are the cause the caller can act on; the optimizer's own words for
    // where they stopped it stay among the diagnostics.
    const std::string nan = nanValuesMessage();
    if (!nan.empty()) {
      // A claim the verdict refused keeps its reason beside them.
      statusMessage = verdictMessage.empty() ? nan : nan + " " + verdictMessage;
      addDiagnostic(failed ? 2 : 1, statusMessage, false);
      return;
    }
  }
  // A claim the verdict refused is the cause, ahead of a warning the run went on from.
  if (!failed && status == 1 && (statusMessage.empty() || (!verdictMessage.empty() && warningMessage))) {
    statusMessage = verdictMessage.empty() ? stoppedWithoutConvergingMessage() : verdictMessage;
    addDiagnostic(1, statusMessage, false);
  }
  if (!failed || limit) return;
  // A failure of the optimizer's own after it found a feasible design leaves that design as
  // the result: the message says so, with the failure as its cause (a search for a feasible
  // start that failed later in the run found no infeasible problem).
  const bool delivered = status == 1 && w != ::qx::opt::MAXIMAL_ITERATIONS_REACHED && w != ::qx::opt::NAN_INF_PROBLEM;
  if (statusMessage.empty()) {
    if (w == ::qx::opt::MAXIMAL_ITERATIONS_REACHED)
      statusMessage = "The optimizer reached its iteration limit before convergence.";
    else if (w == ::qx::opt::NAN_INF_PROBLEM)
      statusMessage = "The optimizer stopped at NaN or infinite values before convergence.";
    else if (delivered)
      statusMessage = "Internal error: the optimizer ended with status " + std::to_string(w) +
                      " before convergence, after it had found a feasible design: the result is the best one it found.";
    else
      statusMessage = "Internal error: the optimizer ended with status " + std::to_string(w) + " before convergence.";
  } else if (delivered && diagnosticsMessage) {
    std::string cause = statusMessage;
    while (!cause.empty() && (cause.back() == '.' || cause.back() == '!')) cause.pop_back();
    statusMessage = "The optimizer failed before convergence, after it had found a feasible design (" + cause +
                    "): the result is the best one it found.";
  }
  addDiagnostic(w == ::qx::opt::MAXIMAL_ITERATIONS_REACHED ? 1 : 2, statusMessage, false);
}

long QXOptSolverImpl::rangeEndDesign() const {
  if (objectiveCount != 1 || designVariablesCount == 0) return -1;
  const std::size_t n = designVariablesCount;
  const std::size_t width = resultX.size() / std::max<std::size_t>(resultStatuses.size(), 1);
  for (std::size_t k = 0; k < resultStatuses.size(); ++k) {
    const int s = resultStatuses[k];
    if (s != 0 && s != 1 && s != -1) continue;
    const double f = k < resultF.size() ? resultF[k] : 0.0;
    bool atAbsentBound = false;
    for (std::size_t i = 0; i < n && k * width + i < resultX.size(); ++i)
      atAbsentBound = atAbsentBound || std::fabs(resultX[k * width + i]) >= qxopt::kAbsentBound;
    if (f <= -qxopt::kAbsentBound || atAbsentBound) return static_cast<long>(k);
  }
  return -1;
}

namespace {

using Fall = QXOptSolverImpl::ObjectiveFall;

// Whether the falls of the records have not died down: the whole fall at least 1e6 times the
// fall over the first quarter of the records (the falls grew by orders of magnitude), or the
// fall over the last quarter at least half the one over the third. An objective that nears
// a floor falls less and less however far it went from its start: HS3 times 1e-8 fell by
// 1e-8, 1e-11, 2e-13 and 2e-14 over the quarters of its records, a steep valley under
// "[Powell]" by 0.13, 0.076, 0.036 and 0.0072.
bool fallsKeptUp(const std::vector<double>& r) {
  const std::size_t last = r.size() - 1;
  double falls[4];
  for (std::size_t q = 0; q < 4; ++q) falls[q] = r[q * last / 4] - r[(q + 1) * last / 4];
  return r.front() - r.back() >= 1e6 * falls[0] || falls[3] >= 0.5 * falls[2];
}

// Whether the whole fall is orders of magnitude beyond the pace the falls set out at: at
// least 1e6 times the fall over the first quarter of the records (at least the first fall).
// Beyond the first fall alone it shows no more than a short first step: a line search that
// probes the floor of a steep valley falls by 1e-9 and then by steady hundredths toward the
// minimum of a sum of squares (1e8 (x1 - x0^2)^2 + (1 - x0)^2 from (0.5, 0.25)). Such a whole
// fall counts only where the falls kept to a straight course that heads away: the slope at
// the last record at most four times the mean fall along the moves (onward share `share`, NaN
// when unknown; 1 along a line, 2 along a parabola; on the wall of a valley that the run
// stalls across it is 12 to 50 times), and some variable carried toward a side without a
// bound by at least its own size at the first record (from a start at 0, any move). Either
// way the falls over the last quarter of the records stay at least 1e3 times the first fall:
// falls that grew from 3e-5 to 284 and shrank back to 5e-4 levelled out (HS113 with its
// first variable in units of 1e6 under "[MoM]").
bool fellByOrders(const Fall& fall, double share, const std::vector<double>& lower, const std::vector<double>& upper) {
  const std::vector<double>& r = fall.records;
  if (r.size() < 2) return false;
  const std::size_t last = r.size() - 1;
  const double first = r[0] - r[1], whole = r.front() - r.back();
  if (!(std::isfinite(whole) && whole >= 1e6 * first)) return false;
  // Falls that died down levelled out, however small the first was: in units in which the
  // solver's first steps are tiny (every variable in units of 1e-6 from a start at 0) a
  // bounded objective falls by orders of magnitude beyond them on its way to the minimum.
  if (!fallsKeptUp(r)) return false;
  // Falls that shrank back to the first fall's size over the last quarter levelled out.
  if (!(r[std::min(last - 1, 3 * last / 4)] - r.back() >= 1e3 * first)) return false;
  if (whole >= 1e6 * (r[0] - r[std::max<std::size_t>(1, last / 4)])) return true;
  if (share > 4) return false;
  for (std::size_t i = 0; i < fall.firstPoint.size() && i < fall.lastPoint.size() && i < lower.size(); ++i) {
    const double d = fall.lastPoint[i] - fall.firstPoint[i];
    const bool away = (d > 0 && !(upper[i] < qxopt::kAbsentBound)) || (d < 0 && !(lower[i] > -qxopt::kAbsentBound));
    if (away && std::fabs(d) >= std::fabs(fall.firstPoint[i])) return true;
  }
  return false;
}

// ObjectiveFall::stillGrowing where the growing falls carry the run's fall on: over the last
// third of the steps at least a third of the whole fall. Falls that double from 1e-16 to
// 1e-11 beside a whole fall of 3e-3, below the rounding of the values, are a line search that
// creeps, not an objective that falls ever faster.
bool stillGrowsAtPace(const Fall& fall) {
  if (!fall.stillGrowing()) return false;
  const std::vector<double>& s = fall.steps;
  return s[2 * (s.size() - 1) / 3] - s.back() >= (s.front() - s.back()) / 3;
}

// Whether the falls carried some variable toward a side without a bound far beyond the size
// the run set out with: by at least ten times its size at the first record, or for one
// that starts at 0, ten times the largest size there (any move where all start at 0). A
// bounded objective's minimum lies about as far from a start as the start's own sizes
// (TP240 from (100, -1, 2.5) in units of 1e-6, a sum of squares, fell from 29727 to 48 by
// orders of magnitude beyond its first steps, moving no variable past its size); an objective
// without bound, or a minimum far beyond the run's end, carries the run farther. A unit of a
// variable, a factor or a constant of the objective changes nothing in it.
bool movedFar(const Fall& fall, const std::vector<double>& lower, const std::vector<double>& upper) {
  const std::vector<double>&from = fall.firstPoint, &to = fall.lastPoint;
  double largest = 0;
  for (const double v : from) largest = std::max(largest, std::fabs(v));
  for (std::size_t i = 0; i < from.size() && i < to.size() && i < lower.size() && i < upper.size(); ++i) {
    const double d = to[i] - from[i];
    const bool away = (d > 0 && !(upper[i] < qxopt::kAbsentBound)) || (d < 0 && !(lower[i] > -qxopt::kAbsentBound));
    const double size = from[i] != 0 ? std::fabs(from[i]) : largest;
    if (away && std::fabs(d) > 10 * size) return true;
  }
  return false;
}

}  // namespace

// Whether the objective fell without bound, or still falls ever faster where the run ended.
// Its falls tell it (ObjectiveFall::unbounded, or for a run that claims no convergence also
// ObjectiveFall::leapt; ObjectiveFall::stillGrowing where the last falls still grow at the
// run's pace; a whole fall by orders of magnitude beyond the pace it set out at (fellByOrders)
// without constraints, or with them for a run that claims no convergence), only where they
// moved a variable toward a side without a bound, and where the objective's slope at the last
// record, when it is known (the caller's gradient there, or the solver's own steps beside the
// point), carries on at least half the mean fall along those moves, along what the
// constraints that hold the last record leave free (ObjectiveFall::onwardShare): a line
// search that widens its steps toward a far minimum, a corner of the box or a constraint
// makes the same values, and ends where that slope is nil. Against a design the solver claims
// converged (`claimed`) the slope must be known: the falls alone never refute a convergence
// claim; without a claim and without the slope the falls decide only where they have not
// died down (stillGrowsAtPace, fallsKeptUp: a whole fall by orders of magnitude beyond the
// first alone is no sign where the falls shrink toward a floor), and where there are no
// constraints (with them, a constraint whose gradient is unknown may hold the falls) or
// nothing examined the last record.
bool QXOptSolverImpl::fellWithoutBound(bool claimed) const {
  const auto& fall = objectiveFall;
  if (objectiveCount != 1 || !fall.kept || fall.records.size() < 2) return false;
  const bool record = fallsShowNoBound(claimed);
  const double share = fall.onwardShare(lowerBounds, upperBounds);
  const bool growing = stillGrowsAtPace(fall);
  // Only a run that the falls carried far beyond its start's sizes shows it: a whole fall by
  // orders of magnitude beyond the first shows a flat start as well (movedFar).
  if (!movedFar(fall, lowerBounds, upperBounds)) return false;
  if (std::isnan(share))
    return (growing || fallsKeptUp(fall.records)) &&
           ((record && !claimed && constraintCount == 0) ||
            (fall.unexaminedAndFree() && fall.headsForAbsentBound(lowerBounds, upperBounds) && (record || growing)));
  return share >= 0.5 && (record || growing || (!claimed && fellByOrders(fall, share, lowerBounds, upperBounds)));
}

// Whether a run still going on has fallen far enough, for long enough and still steeply
// enough that it is to stop there, its objective unbounded below or its minimum far beyond
// any point it will reach soon: at least 64 records, the falls over their four quarters each
// at least 0.95 times the one before (falls that do not shrink: an objective that nears its
// minimum falls less and less), the whole fall by orders of magnitude beyond the pace it set
// out at (fellByOrders), and the onward share at the last record at least 0.99 (the slope
// there carries on the mean fall along the moves, as on a linear objective, or a steeper one:
// where the objective bends up toward a minimum the share falls below 1), and no bound or
// constraint that does not hold the last record comes nearer (see below). Asked once per
// record, and only with the slope at the last record known, so that the stop falls on the
// same evaluation in every run.
bool QXOptSolverImpl::fallsOnWithoutBound() {
  const auto& fall = objectiveFall;
  const std::size_t k = fall.records.size();
  if (objectiveCount != 1 || k < 64 || k == fallsAsked) return false;
  const std::size_t last = k - 1;
  double falls[4];
  for (std::size_t q = 0; q < 4; ++q) falls[q] = fall.records[q * last / 4] - fall.records[(q + 1) * last / 4];
  const double first = fall.records[0] - fall.records[1], whole = fall.records.front() - fall.records.back();
  if (!(std::isfinite(whole) && whole >= 1e6 * first && falls[1] >= 0.95 * falls[0] && falls[2] >= 0.95 * falls[1] &&
        falls[3] >= 0.95 * falls[2]))
    return false;
  // Nor before the objective fell by its own size at the first record: a line search that
  // sets out with steps far below a variable's size (every variable in units of 1e-6 from a
  // start at 0) grows its falls by orders of magnitude on a bounded objective too.
  if (!(whole >= std::fabs(fall.records.front()))) return false;
  // Nor while a bound or a constraint comes nearer at a pace that reaches it within a million
  // times the way the falls came: it may hold the minimum.
  const auto nears = [](double from, double to, double lower, double upper, double absent) {
    const double change = to - from;
    return (change > 0 && upper < absent && upper - to <= 1e6 * change) ||
           (change < 0 && lower > -absent && to - lower <= -1e6 * change);
  };
  for (std::size_t i = 0; i < fall.lastPoint.size() && i < lowerBounds.size(); ++i)
    if (nears(fall.firstPoint[i], fall.lastPoint[i], lowerBounds[i], upperBounds[i], qxopt::kAbsentBound)) return false;
  for (std::size_t c = 0; c < fall.lastConstraints.size(); ++c)
    if (!fall.holds(c) && nears(fall.firstConstraints[c], fall.lastConstraints[c], fall.constraintLower[c],
                                fall.constraintUpper[c], qxopt::kInfinity))
      return false;
  const double share = fall.onwardShare(lowerBounds, upperBounds);
  // Without the slope there, the next evaluation asks again.
  if (std::isnan(share)) return false;
  fallsAsked = k;
  return share >= 0.99 && fellByOrders(fall, share, lowerBounds, upperBounds);
}

// Whether the falls alone show an objective without bound (see fellWithoutBound): more than
// that they still grow where the run ended.
bool QXOptSolverImpl::fallsShowNoBound(bool claimed) const {
  const auto& fall = objectiveFall;
  if (fall.records.size() < 2) return false;
  return fall.unbounded() || (!claimed && fall.leapt()) ||
         (constraintCount == 0 &&
          fellByOrders(fall, fall.onwardShare(lowerBounds, upperBounds), lowerBounds, upperBounds));
}

// With one objective, the message of a run whose best feasible design lies where the
// objective has no lower bound within the optimizer's range: its value at or below
// -3.4028234663852886e38, or a variable at a bound that is absent (+-3.4028234663852886e38);
// or whose objective fell without bound over the run, or still falls ever faster where it
// ended (fellWithoutBound); empty otherwise. The message quotes the objective of the result.
// Called under the results lock.
std::string QXOptSolverImpl::unboundedObjectiveMessage() const {
  const long end = rangeEndDesign();
  if (end >= 0)
    return (qv::toolbox::text::classicFormat(
                "The objective is unbounded below: it fell to %1% at the end of the optimizer's range "
                "(3.4028234663852886e38).") %
            resultF[std::size_t(end)])
        .str();
  if (!fellWithoutBound(false)) return {};
  double best = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < resultStatuses.size() && k < resultF.size(); ++k) {
    const int s = resultStatuses[k];
    if ((s == 0 || s == 1 || s == -1) && !(resultF[k] >= best)) best = resultF[k];
  }
  if (std::isnan(best)) return {};
  if (!fallsShowNoBound(false))
    return (qv::toolbox::text::classicFormat(
                "The objective is unbounded below, or its minimum lies far beyond where the iterations "
                "stopped: the objective still falls there (f = %1%), and no bound or constraint stops its "
                "fall.") %
            best)
        .str();
  return (qv::toolbox::text::classicFormat(
              "The objective is unbounded below: it fell to %1%, by orders of magnitude more than at its "
              "start.") %
          best)
      .str();
}

std::string QXOptSolverImpl::nanValuesMessage() const {
  const std::string named = nanResponses();
  if (named.empty()) return {};
  return "The optimizer stopped without converging, with NaN values of the responses: " + named + ".";
}

std::string QXOptSolverImpl::nanResponses() const {
  std::string named;
  for (std::size_t r = 0; r < nanValues.size(); ++r) {
    if (nanValues[r] == 0) continue;
    const bool objective = r < objectiveCount;
    named += (named.empty() ? "" : ", ") + (qv::toolbox::text::classicFormat("%1%[%2%] at %3% of %4% points") %
                                            (objective ? "Objective" : "Constraint") %
                                            (objective ? r : r - objectiveCount) % nanValues[r] % returnedValues[r])
                                               .str();
  }
  return named;
}

void QXOptSolverImpl::nameNaNResponses() {
  const std::string named = nanResponses();
  if (named.empty()) return;
  std::string cause = statusMessage;
  statusMessage = "No design with finite responses was found, with NaN values of the responses: " + named + ".";
  if (!cause.empty()) statusMessage += " " + cause;
  addDiagnostic(2, statusMessage, false);
}

// Whatever ended an optimization run other than with status 0 (a limit, a failure, a stop by
// the watcher or a failing callback), none of its designs is reported as converged.
void QXOptSolverImpl::lowerConvergedDesigns() {
  std::lock_guard<std::mutex> lock(resultsMutex);
  for (int& s : resultStatuses)
    if (s == 0) s = 1;
}

// The generation plans within the budget, so it may end at the limit without asking past it
// (which is where the stop check would notice the limit).
void QXOptSolverImpl::reportSpentBudget(int mode) {
  if (mode != 2 || (status != 1 && status != 2) || !statusMessage.empty() || !evaluationBudgetSpent()) return;
  statusMessage = status == 1 ? kEvaluationLimitMessage : noFeasibleDesignAtLimit(false, true);
  addDiagnostic(1, statusMessage, false);
}

void QXOptSolverImpl::reportUnansweredEvaluations(int mode) {
  if (mode == 1 || mode == 3 || evaluateCalls == 0 || answeredValues != 0) return;
  if (status == 7 || std::any_of(resultStatuses.begin(), resultStatuses.end(), [](int s) { return s != 4; })) return;
  status = 4;
  statusMessage = "No response could be evaluated: the evaluate callback returned no value in " +
                  std::to_string(evaluateCalls) + (evaluateCalls == 1 ? " call." : " calls.");
}
