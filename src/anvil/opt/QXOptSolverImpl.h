#pragma once
// The solver object behind every QXOptSolver handle: the caller's problem description
// (variables, responses, hints), its callbacks, the options manager of the "QXOpt/"
// options, the state of one run (run context, response cache, limits, stop flags), its
// results and diagnostics, and the last status with its message.
//
// Locks: configMutex (recursive) guards the setters, the validation of a run and the
// result store; callbackMutex (recursive) is held around every call into the caller
// (logger, evaluate, sample and watcher callbacks), so the callbacks of one solver never
// run at once, although the optimizer may call the solver from its own threads.
// configMutex is never taken while callbackMutex is held; resultsMutex is taken alone; the
// refusals' mutex is taken alone or last. A call refused during a run takes neither of the
// first two for longer than a try: a callback may be waiting for its thread.

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "anvil/opt/Options.h"
#include "opt/common/OptException.h"
#include "opt/common/UserProblemInterface.h"
#include "toolbox/options/OptionValue.h"

struct QXOptionsManagerImpl;

namespace qx {
namespace opt {
class Registry;
class SolveSettings;
class LoggerManager;
struct DiagnosticRecord;
}  // namespace opt
}  // namespace qx

struct QXOptSolverImpl;

namespace qv {
namespace k4core {
namespace qx {
class ParallelizationSetup;
}
namespace qxopt {
namespace details {
class ResponseCache;
struct SolverLink;
struct StationarityInputs;
struct StationarityVerdict;

// Hashes a vector of doubles by its bytes (admissible categorical combinations).
struct VectorHasher {
  std::size_t operator()(const std::vector<double>& v) const;
};

// The per-response arrays: objectives first, then constraints.
template <class T>
struct ResponseArray {
  std::vector<T> values;
  uint64_t objectives = 0;
  uint64_t constraints = 0;
  void reset(uint64_t nf, uint64_t nc, const T& value) {
    objectives = nf;
    constraints = nc;
    values.assign(nf + nc, value);
  }
  T& operator[](std::size_t i) { return values[i]; }
  const T& operator[](std::size_t i) const { return values[i]; }
  std::size_t size() const { return values.size(); }
};

// Random responses of the evaluate-callback type, for tests of the solve preparation.
class FakeResponses {
 public:
  explicit FakeResponses(uint32_t seed) : engine_(seed) {}
  short operator()(double* points, double* responses, short* requested, void* userData, short* returned, unsigned count,
                   unsigned width, unsigned responseCount);

 private:
  std::mt19937 engine_;
};

// The driver entry of one run: (solver, mode, DoE type, contour level) → optimizer status.
using DriverEntry = std::function<int(QXOptSolverImpl&, int, int, double)>;
// Installs the driver entry (an empty one restores the optimizer's solve driver).
void setDriverEntry(DriverEntry entry);
int runDriver(QXOptSolverImpl& solver, int mode, int doeType, double contour);
// The run's final message from the optimizer's diagnostics: the error texts from the last
// to the first (without errors, the last warning), the manager's prefix dropped, line
// breaks as ": ", blanks folded, a closing "!"; empty when there is neither.
std::string finalMessage(const std::vector<::qx::opt::DiagnosticRecord>& records);
// The records that message is made of, in their order, each text in the message's form.
std::vector<::qx::opt::DiagnosticRecord> messageCauses(const std::vector<::qx::opt::DiagnosticRecord>& records);

// Copies of the members given, put back when the rollback ends before commit(): a setter
// that checks while it writes leaves the solver as it was when a check fails.
template <class... T>
class Rollback {
 public:
  explicit Rollback(T&... members) : members_(members...), saved_(members...) {}
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  ~Rollback() {
    if (!committed_) members_ = std::move(saved_);
  }
  void commit() { committed_ = true; }

 private:
  std::tuple<T&...> members_;
  std::tuple<T...> saved_;
  bool committed_ = false;
};
// The registry of the run's internal options.
std::shared_ptr<const ::qx::opt::Registry> runRegistry();

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

struct QXOptSolverImpl : public ::qx::opt::ExternalUserProblemInterface {
  using VariableType = qv::k4core::qxopt::details::VariableType;
  using OptionsMap = qv::toolbox::options::OptionsMap;
  using EvaluateCallback = std::function<short(double*, double*, short*, void*, short*, unsigned, unsigned, unsigned)>;
  using WatcherCallback = std::function<short(short, short, QXOptSolverImpl*, void*)>;
  using LoggerCallback = std::function<short(int, const char*, void*)>;
  using SampleCallback = std::function<short(unsigned, double*, unsigned, void*)>;
  template <class T>
  using ResponseArray = qv::k4core::qxopt::details::ResponseArray<T>;

  enum StopFlags : uint32_t {
    TimeLimitReached = 1,
    EvaluationLimitReached = 2,
    UserTerminated = 4,
    CallbackFailed = 8,
    // The objective's falls show it without bound (fallsOnWithoutBound).
    FellWithoutBound = 16
  };
  // Which catch clauses an export has.
  struct RankedLevels {
    std::vector<uint32_t> order;
    std::vector<double> levels;
    bool operator==(const RankedLevels& other) const { return order == other.order && levels == other.levels; }
  };

  explicit QXOptSolverImpl(void* userData);
  ~QXOptSolverImpl() override;

  // Status and message; a held fatal status (5, 6, 10, 11, 12) stays and the new error is
  // only logged. While a run goes on (until QXOptSolverExecute returns), its status and
  // message are its own: the failure of a call made meanwhile (from a callback or from
  // another thread) becomes the calling thread's last refusal and is logged
  // (refuseDuringRun). Never throws.
  void setError(short status, const std::string& text) noexcept;
  // The failure that ends the run itself, stored as its status and message on the run's
  // thread once the run's work is over, before endRun. Never throws.
  void settleRunError(short status, const std::string& text) noexcept;
  // The failure of a call made while a run goes on: the calling thread's last refusal, and
  // its Error line, logged on this thread where no other thread is inside a callback (the
  // callback lock is free, or this thread holds it), else queued for the holder to log when
  // its callback returns (or for the run's end): the refused call never waits for a lock
  // that a callback may hold. A call that the logger makes while it receives the line of a
  // refused call is refused alike, but its line is not logged: a logger answering every
  // such line with a call would never be done. False (nothing done) where no run goes on.
  bool refuseDuringRun(const std::string& text);
  // Under callbackMutex: logs the lines of refused calls that were queued when it began, in
  // their order, each once (lines queued meanwhile wait for the next time: a thread calling
  // without pause cannot keep it at work); a line leaves the queue as it goes to the logger,
  // so that a logger's failure leaves the lines after it queued.
  void logRefusals();
  // The run's end, on its thread once its status and message are settled (the last step of
  // QXOptSolverExecute): from here on a refused call is only counted; logs the queued lines
  // of refused calls, then the count of the calls refused meanwhile (when there were any),
  // and only then lets later calls count as made after the run. A logger's 0 there changes
  // nothing: the run has ended. Never throws.
  void endRun() noexcept;
  // The last message as QXOptSolverGetLastError reports it to the calling thread: while a
  // run goes on, the thread's last refusal in the run where it had one; else statusMessage.
  std::string lastErrorText() const;
  // Whether the definition is closed: a run has started (its checks included) or has been
  // validated. Every setter and a second run are refused then.
  bool definitionClosed() const { return running.load() || validated.load(); }
  static bool isFatal(int status) { return status == 5 || status == 6 || status == 10 || status == 11 || status == 12; }
  // One line to the diagnostic log file ("QXOptC") and, at or above the threshold, to the
  // logger callback; a failing logger stops the run (status 7).
  void logMessage(int level, const std::string& text);
  // True when a line of this level would be written anywhere: to the diagnostic log file
  // or to the caller's logger. Lines nobody writes need not be composed.
  bool logWritten(int level) const;
  uint32_t raiseStopFlags(uint32_t bits) { return stopFlags.fetch_or(bits); }
  // Calls one of the caller's callbacks (under callbackMutex). An exception it throws counts
  // as its failure: the answer is 0 and `thrown` receives the exception's text (an
  // interruption that a nested call of the library raised passes through). When it returns,
  // the lines of the calls refused meanwhile are logged.
  template <class F>
  short callerAnswer(F&& call, std::string& thrown);
  // A failed callback stops the run: status 7, the message naming the callback (and what it
  // threw), CallbackFailed, and the interruption that ends the optimizer's work.
  [[noreturn]] void callbackFailed(const std::string& callback, const std::string& thrown);

  void setLogger(LoggerCallback callback);
  void setWatcher(WatcherCallback callback);

  // Appender: optimizer lines to logMessage.
  ::qx::opt::EnumWrapper<::qx::opt::LoggingAppenderTypeEnum> type() const override;
  void append(::qx::opt::EnumWrapper<::qx::opt::LoggingLevelEnum> level, const std::string& text) override;
  // True when a line of the level would reach the log file or the caller's logger.
  bool writes(::qx::opt::EnumWrapper<::qx::opt::LoggingLevelEnum> level) const override;
  bool requestsExpensiveGradient(const int16_t* mask, bool objectives) const;

  // A definition setter's body: its failure is kept (and rethrown), so that a run refuses to
  // start while the last call of that setter was refused; a success clears it, and the
  // refusal of the other definition, while one is kept, stays the status and message. The
  // setter starts from a clear status (before a run starts), so that its own refusal is the
  // one stored, also after a kept refusal of the other setter.
  template <class F>
  void defineOrRefuse(std::exception_ptr& refusal, F&& body) {
    // During a run (from its start) nothing is cleared and the definition's lock is not
    // taken: a callback that defines runs under the callback lock, which the run takes after
    // that one, and a thread that a callback waits for must not wait for the run's checks.
    if (!definitionClosed()) {
      std::lock_guard<std::recursive_mutex> lock(configMutex);
      if (!definitionClosed()) {
        status = 0;
        statusMessage.clear();
      }
    }
    try {
      body();
      refusal = nullptr;
      showKeptRefusal();
    } catch (...) {
      // A call refused because a run has started (or has been validated) leaves the
      // definition as it was, and so its refusal is not kept.
      if (!definitionClosed()) refusal = std::current_exception();
      throw;
    }
  }
  std::exception_ptr variablesRefusal, responsesRefusal;
  void showKeptRefusal() noexcept;

  // Variables.
  void setVariables(
      const std::vector<std::vector<double>>& bounds, const std::vector<double>& guess, std::vector<OptionsMap>& hints,
      uint32_t stochasticCount, SampleCallback sampleCallback,
      const std::unordered_set<std::vector<double>, qv::k4core::qxopt::details::VectorHasher>& admissible);
  std::vector<int> variablesIndexes(const std::string& key) const;
  void describeVariables(int level);
  bool deriveLevelResolution(uint32_t i, double factor);
  static void _checkVariableValue(double value, VariableType type, const std::vector<double>& entry,
                                  const std::string& name, const std::string& what);
  static void _checkVariableRangeAndGuess(double guess, VariableType type, std::vector<double> entry,
                                          const std::string& name);
  // The definition of one variable, and its fixed value (NaN or infinite for none): within
  // its bounds and an integer, or one of its levels.
  static void _checkFixedValue(double fixed, VariableType type, const std::vector<double>& entry,
                               const std::string& name);
  static void checkVariable(double guess, OptionsMap& hints, const std::vector<double>& entry, const std::string& name);

  // Responses.
  void setResponses(EvaluateCallback evaluate, unsigned objectives, const std::vector<double>& lower,
                    const std::vector<double>& upper, std::vector<OptionsMap>& hints, bool objectiveGradients,
                    bool constraintGradients, const std::vector<int>& objectiveRows,
                    const std::vector<int>& objectiveColumns, const std::vector<int>& constraintRows,
                    const std::vector<int>& constraintColumns);
  void describeProblem();
  std::size_t responseWidth() const;

  // The run.
  // started becomes true once the call has started a run (and so closed the definition):
  // the caller then settles the run's failure by settleRunError and ends it by endRun.
  int operator()(int mode, const std::vector<double>& x, const std::vector<double>& f, const std::vector<double>& g,
                 const std::vector<double>& fu, const std::vector<double>& gu, uint32_t count, bool& started);
  std::vector<double> inputScaleFactors() const;
  ::qx::opt::SolveSettings* runContextPtr() const { return runContext.get(); }
  // Reads a "QXOpt/" option from the solver's options.
  OptionsMap optionValues() const;

  // Problem description for the optimizer.
  int32_t variablesCount() override;
  void defineVariablesTypes(int32_t* types) override;
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  void mapInitialLevels();
  int32_t steppedLevelsCount(int32_t variable) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;
  int32_t objectivesCount() override;
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;
  int32_t constraintsCount() override;
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsTypes(int32_t* types, double* thresholds) override;
  void defineConstraintsTolerances(double* tolerances) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;

  // Evaluation.
  struct EvaluationRequest {
    const double* x = nullptr;
    double* out[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const int32_t* mask[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  };
  bool evaluateBatch(const EvaluationRequest* requests, std::size_t count, const ::qx::opt::SampleIteratorPtr& sample,
                     bool repeated);
  bool evaluateBatch(const std::vector<EvaluationRequest>& requests, const ::qx::opt::SampleIteratorPtr& sample,
                     bool repeated) {
    return evaluateBatch(requests.data(), requests.size(), sample, repeated);
  }
  // The working storage of a batch, kept for the next one (under callbackMutex; a batch
  // nested in a callback takes storage of its own).
  struct BatchStorage {
    std::vector<double> sample, queuedPoints, u, responses, cachedValues;
    std::vector<int64_t> allowance;
    std::vector<std::size_t> queue;
    std::vector<short> requested, returned;
    std::vector<int16_t> unionRow, cachedKnown, companions;
    std::vector<uint64_t> counts;
  };
  std::unique_ptr<BatchStorage> spareBatchStorage;
  ::qx::opt::SampleIteratorPtr initialSampleIterator() override;
  int repeatedSlot(int group, int uncertaintyGroup, const double* x, double* out, const int32_t* outOffsets,
                   const ::qx::opt::SampleIteratorPtr& sample, int32_t count, const int32_t* mask);
  int batchSlot(int group, int uncertaintyGroup, const double* x, const int32_t* xOffsets, double* out,
                double* uncertainties, const int32_t* outOffsets, int32_t count, const int32_t* mask,
                const ::qx::opt::SampleIteratorPtr& sample);
  int evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                 ::qx::opt::SampleIteratorPtr sample, int32_t count, const int32_t* mask) override;
  int evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, double* uncertainties,
                              const int32_t* outOffsets, int32_t count, const int32_t* mask,
                              ::qx::opt::SampleIteratorPtr sample) override;
  int evaluateObjectives(const double* x, double* out, double* uncertainties, const int32_t* mask,
                         ::qx::opt::SampleIteratorPtr sample) override;
  int evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                  const int32_t* mask, ::qx::opt::SampleIteratorPtr sample) override;
  int evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets,
                                  ::qx::opt::SampleIteratorPtr sample, int32_t count, const int32_t* mask) override;
  int evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out, double* uncertainties,
                               const int32_t* outOffsets, int32_t count, const int32_t* mask,
                               ::qx::opt::SampleIteratorPtr sample) override;
  int evaluateConstraints(const double* x, double* out, double* uncertainties, const int32_t* mask,
                          ::qx::opt::SampleIteratorPtr sample) override;
  int evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, ::qx::opt::SampleIteratorPtr sample) override;

  // Progress and results.
  void reportIntermediateResults(int32_t status, int32_t count, const ::qx::opt::DesignStatus* statuses,
                                 const ::qx::opt::DesignVectorRef* xs, const ::qx::opt::DesignVectorRef* fs,
                                 const ::qx::opt::DesignVectorRef* cs, const ::qx::opt::DesignVectorRef* psis) override;
  bool watch(bool flag = false, bool force = false) override;
  // True when the run must stop: a stop already requested, or a limit found reached, whose
  // diagnostic (and message) it records. It calls none of the caller's callbacks: the
  // optimizer asks it under its own locks. The line of a time limit waits in deferredLines.
  bool checkStop(uint32_t ignoredFlags);
  void addDiagnostic(int severity, const std::string& text, bool log);
  // Under callbackMutex: lines (level, text) that the stop check recorded, to be logged on the
  // run's thread at a point where no lock of the optimizer is held.
  std::vector<std::pair<int, std::string>> deferredLines;
  void logDeferredLines();
  std::string diagnosticsJSON() const;
  std::string buildInfo() const;
  std::string miscellanyJSON() const;
  void evaluateByCache(double* points, std::size_t count);

  std::shared_ptr<::qx::opt::SampleIteratorInterface> masterSampleIterator;

  // Caller callbacks.
  EvaluateCallback evaluateCallback;
  WatcherCallback watcherCallback;
  LoggerCallback loggerCallback;
  SampleCallback sampleCallback;

  // Per-run objects.
  std::unique_ptr<qv::k4core::qxopt::details::ResponseCache> responseCache;
  std::shared_ptr<QXOptionsManagerImpl> optionsManager;
  std::shared_ptr<qv::k4core::qx::ParallelizationSetup> threadControl;
  // Under callbackMutex: the option values the batches read, copied again only when the
  // values set have changed since (a callback may set options during the run).
  OptionsMap batchOptions;
  std::uint64_t batchOptionsVersion = 0;
  // The responses scalability read from batchOptions (0 until read).
  std::size_t batchScalability = 0;
  // Under callbackMutex: the run's "/Adapters/maximal_concurrency" as the batches read it, for
  // the option list whose stamp is batchConcurrencyStamp.
  int batchConcurrency = 1;
  std::uint64_t batchConcurrencyStamp = 0;

  // Run limits.
  // The time limit in seconds (0 none), counted on the monotonic clock from the start of the
  // run's evaluations (runStartTime, in nanoseconds).
  uint32_t timeLimit = 0;
  int64_t runStartTime = 0;
  void startClock();
  bool timeLimitReached() const;
  // Every response with an evaluation limit has used all of it (false without such responses).
  bool evaluationBudgetSpent() const;
  static constexpr const char* kEvaluationLimitMessage = "The response evaluations limit has been reached.";
  std::atomic<int64_t> lastWatcherCall{0};
  uint32_t watcherCallGap = 500;

  std::atomic<uint32_t> stopFlags{0};
  std::atomic<bool> validated{false};
  // From the start of operator() (before its checks) until endRun, the last step of
  // QXOptSolverExecute, has logged the refusals' lines; written under the refusals' mutex.
  std::atomic<bool> running{false};
  // The calls refused while a run goes on: per thread (by its serial) the reason of its
  // last refused call, and the Error lines waiting for the callback lock. Under its own
  // mutex, taken alone or last; emptied when a run starts and when it ends.
  // At most kWaitingLines lines wait; a call refused while that many wait is counted instead,
  // in one entry after them (the count's line is logged in its place). From the run's end
  // on, nothing more is queued: its calls are counted for the line endRun logs last.
  struct Refusals {
    struct Entry {
      std::string text;    // the refused call's reason, or empty for a count
      uint64_t count = 0;  // the number of calls counted here, for a count
    };
    static constexpr std::size_t kWaitingLines = 1000;
    mutable std::mutex mutex;
    std::map<uint64_t, std::string> last;
    std::deque<Entry> lines;
    bool closing = false;       // under the mutex: endRun is at work, calls are counted only
    uint64_t closingCount = 0;  // under the mutex: the calls refused since endRun began
    bool logging = false;       // under callbackMutex: logRefusals is at work on its holder
    bool delivering = false;    // under callbackMutex: a refusal's line is at the holder's logger
    bool ended = false;         // under callbackMutex: endRun logs the last lines
    // Under the mutex: queues the line of a refused call, or counts the call where the
    // queue is full.
    void queue(const std::string& text);
  } refusals;
  // The line logged in place of the lines of `count` refused calls.
  static std::string uncountedRefusalsLine(uint64_t count);
  // Requests for the current results, from any thread: accepted from the creation of the
  // run context until the optimizer's final report (or the end of its work); the run waits
  // for the requests in flight before it settles its status and returns. A refused request
  // changes nothing of the solver.
  struct RequestGate {
    std::mutex mutex;
    std::condition_variable idle;
    bool open = false;
    unsigned inFlight = 0;
  } requestGate;
  // False when the request was refused: no run in progress, its final report made, or a
  // request of this solver already being delivered on the calling thread.
  bool requestCurrentResults();
  void openRequests();
  // Refuses later requests and waits until none is in flight.
  void closeRequests();
  bool incompleteEvaluations = false;
  // Calls of the evaluate callback in the run, and the response values it returned.
  uint64_t evaluateCalls = 0, answeredValues = 0;
  // Per objective and constraint, the values the callback returned in the run and those of
  // them that were NaN (the hole marker is no value).
  std::vector<uint64_t> returnedValues, nanValues;
  // The course of the objective of an optimization run of one objective without stochastic
  // variables: its records, the first finite value and every later one below
  // all values before it, in the order evaluated, with the points of the first and the last
  // record and the objective's gradient at the last one when the caller returned it there.
  // From the values the run tells an objective that fell without bound from one that
  // levelled out, by differences of values and their order only: adding a constant to the
  // objective or rescaling a variable changes nothing in it; from the points, which way the
  // falls moved each variable.
  struct ObjectiveFall {
    bool kept = false;
    std::vector<double> records;
    // The records by the solver's steps: a record a difference step beside the anchor (see
    // below) improves the step's value instead of starting a step of its own.
    std::vector<double> steps;
    std::vector<double> firstPoint, lastPoint, lastGradient;
    // The first point evaluated with a finite objective: the run's start.
    std::vector<double> startPoint;
    // What the start answered (one value and known flag per response column), kept beside
    // the response cache, which may drop it: the verdict judges every claim against the
    // start, and the caller is never asked twice for it.
    std::vector<double> startValues;
    std::vector<int16_t> startKnown;
    // The largest scaled slope of the objective the run met (the caller's gradients, or the
    // differences the solver took along variables of a finite box where they exceed the
    // values' rounding): max_i w_i |df/dx_i|, w_i the width of a finite box, else |x_i|
    // there; `widths` holds the box widths (0 where a bound is absent).
    std::vector<double> widths;
    double largestSlope = 0.0;
    void noteSlope(std::size_t i, double slope, double x) {
      const double w = i < widths.size() && widths[i] > 0 ? widths[i] : std::fabs(x);
      const double v = w * std::fabs(slope);
      if (std::isfinite(v) && v > largestSlope) largestSlope = v;
    }
    bool lastGradientKnown = false;
    // The slopes at the last record's point from the points evaluated a difference step
    // (at most kDifferenceStep of the variable's size) beside it along one variable, or
    // beside the point whose difference steps the record itself is one of (NaN where none
    // was): the differences the solver itself asked for, so that differenced gradients tell
    // the slope there too. The anchor is the last point evaluated that lay no difference
    // step beside the one before it, with its values and the slopes beside it.
    // (While the last record lies at the anchor or beside it, they are the anchor's.)
    std::vector<double> besideSlopes;
    static constexpr double kDifferenceStep = 1e-3;
    // The constraints' slopes and gradients are kept where they take at most this many
    // values (constraints times variables), so that noting a point stays cheap; beyond it a
    // constraint that holds the last record has no known gradient.
    static constexpr std::size_t kSlopesBudget = std::size_t(1) << 16;
    std::vector<double> anchorPoint, anchorConstraints, anchorSlopes, anchorSteps, anchorConstraintSlopes;
    double anchorValue = 0.0;
    bool lastOnAnchor = false;
    // With constraints, their bounds and the tolerance of their relative violation: a record
    // is a feasible point only, and the constraints' values at the first and the last record
    // are kept with their gradients at the last one (the caller's, else the slopes beside the
    // point, one row of n per constraint), so that a constraint that holds the falls is told
    // from one they run along or away from.
    std::vector<double> constraintLower, constraintUpper;
    double tolerance = 0.0;
    std::vector<double> firstConstraints, lastConstraints, constraintGradients, constraintSlopes;
    bool constraintGradientsKnown = false;
    // A value the run evaluated at x (n values): a new record, or a point beside the last one.
    void add(double f, const double* x, std::size_t n) { add(f, nullptr, x, n); }
    // The same with the constraints' values at x (one per bound; null or unknown values: the
    // point is no record where there are constraints).
    void add(double f, const double* c, const double* x, std::size_t n);
    // The dense gradient (n values) at x, kept when x is the last record's point.
    void addGradient(const double* x, const double* g, std::size_t n);
    // The constraints' dense gradients (one row of n values per constraint) at x, kept when x
    // is the last record's point.
    void addConstraintGradients(const double* x, const double* g, std::size_t n);
    // True when the objective fell without bound: over the four quarters of its records
    // (at least eight), the first three falls each at least the one before, the whole fall
    // at least 1e6 times the first quarter's and at most four times the last quarter's; and
    // at least three falls from a record to the next above ten times every fall before them.
    bool unbounded() const;
    // True when the objective fell in one leap at least 1e6 times as far as over its first
    // three records or more before it, and went on falling after it by at least a quarter
    // of the leap: a sign of a fall without bound where the run stopped unconverged, not
    // enough to refute a convergence claim.
    bool leapt() const;
    // The share of the whole fall that the falls' moves along the sides without a bound
    // account for, to first order at the last record: -g . d / (first - last record), the
    // sum over the variables whose move d from the first record's point to the last one's
    // heads for a side whose bound is absent (lower, upper: the optimizer's bounds); 1 for a
    // linear objective, above 1 where it falls ever faster, near 0 where the last record is
    // stationary. NaN without the gradient there (the caller's, else the slopes beside the
    // point along those variables); 0 when no move heads for such a side.
    // With constraints the move counts only along what the constraints that hold the last
    // record leave free: a constraint holds it when its bound lies within the tolerance, or
    // within the change the falls made in it toward that bound (one more fall as long would
    // cross it); the move is projected on the directions those constraints' gradients leave
    // unchanged (measured in the units of the move, so that a variable's unit changes
    // nothing), and the slope along it is the share's. At an optimum that constraints hold,
    // the slope along that projection is nil, as at a stationary point without them. NaN
    // where a holding constraint's gradient is unknown.
    double onwardShare(const std::vector<double>& lower, const std::vector<double>& upper) const;
    // Whether the constraint k holds the last record (see onwardShare).
    bool holds(std::size_t k) const;
    // True when nothing tells the objective's slope at the last record (neither the caller's
    // gradient nor a point a difference step beside it: the solver never came back to it)
    // and no constraint holds it, its constraints all known there.
    bool unexaminedAndFree() const;
    // True when some variable's move heads for a side whose bound is absent.
    bool headsForAbsentBound(const std::vector<double>& lower, const std::vector<double>& upper) const;
    // True when the last falls still grow: each of the last two falls from one step to the
    // next at least twice the one before it; or, for a search that zigzags, over the last
    // third of the steps (at least four) at least half the whole fall, and the whole fall at
    // least 100 times the first third's (an objective that converges ends with a third of
    // small falls).
    bool stillGrowing() const;
  } objectiveFall;
  // The message of a run that stopped without converging after NaN values of responses,
  // naming them; empty without any.
  std::string nanValuesMessage() const;
  // The responses that answered NaN values, each with how many of its values were NaN
  // ("Objective[2] at 4 of 4 points"); empty without any.
  std::string nanResponses() const;
  // A run without a design of finite responses: the message names the responses that
  // answered NaN, ahead of the optimizer's own words.
  void nameNaNResponses();
  // The best designs of a deterministic run among those whose objectives and constraints
  // all came back, in the optimizer's coordinates: the result when the optimizer delivers
  // none (a limit or a stop that ends the run before the solver delivered anything). A design
  // is better than another when its total violation, counted as 0 where every constraint
  // holds within the run's tolerance, is smaller, or, at the same, when its objectives are no
  // larger and one is smaller (at equal objectives, when its total violation is smaller); the
  // designs kept are those that no design evaluated is better than: one for a single
  // objective or none, the front of the feasible (else of the least violated) for several.
  struct BestEvaluated {
    struct Design {
      bool feasible = false;
      double violation = 0.0;
      std::vector<double> x, f, c;
    };
    bool kept = false;  // optimization runs keep them
    double tolerance = 0.0;
    std::vector<Design> designs;
  } bestEvaluated;
  // The solvers the optimizer ran, in order, read from the run's report and logged.
  std::vector<std::string> solversRun;
  void recordSolversRun();
  // The final message from the optimizer's records (when it left any that make one), whose
  // texts become diagnostics of the run; true when it is made of a warning alone.
  bool composeFinalMessage(const std::vector<::qx::opt::DiagnosticRecord>& records);
  void keepBestEvaluated(const double* x, const double* values);
  // The cache's record of the key (`found`: whether the cache had one) completed with what
  // the start answered where the key is the start's; whether the record holds anything. A
  // record the cache holds for the start also completes the kept one.
  bool withStartResponses(const double* key, std::vector<double>& values, std::vector<int16_t>& known, bool found);
  // Keeps what the start answered (`values`, the hole marker where nothing) where x is it.
  void keepStartResponses(const double* x, const std::vector<double>& values);
  void deliverBestEvaluated();
  std::unique_ptr<std::mt19937> fillerGenerator;

  uint32_t designVariablesCount = 0;
  uint32_t objectiveCount = 0;
  uint32_t constraintCount = 0;
  uint32_t stochasticVariablesCount = 0;

  std::vector<VariableType> variableTypes;
  std::vector<std::vector<double>> variableBounds;
  std::vector<double> lowerBounds, upperBounds, resolutions, tolerances, initialGuess;
  std::map<uint32_t, RankedLevels> rankedDiscreteLevels;

  std::vector<double> constraintsLowerBounds, constraintsUpperBounds;
  ResponseArray<int> linearityTypes;
  ResponseArray<std::vector<double>> linearCoefficients;
  std::vector<int> constraintTypes;
  std::vector<double> constraintAlphas;
  ResponseArray<int> evaluationCostTypes;
  ResponseArray<int> evaluationLimits;
  std::vector<uint64_t> limitedResponses;
  // The optimizer's budgets of objective and of constraint evaluations (INT_MAX none) and
  // the option or hint each comes from, set by setupBudgetOptions.
  int64_t objectivesBudget = INT_MAX, constraintsBudget = INT_MAX;
  std::string objectivesBudgetSource, constraintsBudgetSource;
  // The diagnostic of a stop at undefined values where some responses' limits are spent and
  // others' are not: it names the responses whose limits are spent.
  std::string spentResponsesMessage() const;
  // The message of an optimization that stopped without converging: which budget the
  // optimizer spent, when its evaluations of a group of responses reached the group's
  // budget, else that it stopped without converging.
  std::string stoppedWithoutConvergingMessage() const;
  ResponseArray<double> responseTolerances;
  ResponseArray<double> noiseLevels;
  std::vector<unsigned> blackboxNoiseObjectives, blackboxNoiseConstraints;
  bool objectiveGradientsGiven = false, constraintGradientsGiven = false;
  std::vector<int> objectiveGradientRows, objectiveGradientColumns, constraintGradientRows, constraintGradientColumns;
  uint64_t objectiveGradientNonzeros = 0, constraintGradientNonzeros = 0;

  // Initial data: the five matrices, one design after another.
  struct Matrix {
    uint64_t rows = 0;  // designs
    uint64_t width = 0;
    std::vector<double> values;
  };
  Matrix initialSample[5];
  std::vector<double> inputScales;
  bool initialGuessesLevelMapped = false;

  std::unique_ptr<::qx::opt::SolveSettings> runContext;

  // Results: one column per design (its values together).
  std::vector<int> resultStatuses;
  std::vector<double> resultX, resultF, resultC, resultPsi, resultFUncertainty, resultCUncertainty,
      resultPsiUncertainty;
  // Under resultsMutex: the option values the reports read, copied again only when the values
  // set has changed since, and the constraints tolerance read from them (NaN until read).
  OptionsMap resultOptions;
  std::uint64_t resultOptionsVersion = 0;
  double resultTolerance = std::numeric_limits<double>::quiet_NaN();
  // Under resultsMutex: a report as it arrived (the designs' statuses and values, bit for
  // bit, in the order given) with everything else the store is built from. The optimizer's
  // inner iterations report the same set again and again; a report equal to the one the
  // store was built from leaves the store as it is.
  struct ReportInputs {
    std::size_t widths[5] = {0, 0, 0, 0, 0};
    const void* cache = nullptr;
    std::uint64_t cacheRevision = 0;
    double tolerance = 0;
    std::vector<double> scales;
    std::map<uint32_t, RankedLevels> levels;
    std::vector<int32_t> kinds;
    // Per design: x, f, then the f uncertainties, c, the c uncertainties, the violations and
    // their uncertainties, each uncertainty block led by 1 when given and 0 (and zeros) when not.
    std::vector<double> values;
  };
  ReportInputs storedReport;
  bool storedReportValid = false;
  // Under resultsMutex: the optimizer's work has ended, so its last report is the final one
  // (later deliveries of requests leave the store alone), and the store holds a request's
  // delivery rather than a report the optimizer made itself.
  bool finalReported = false;
  bool storeFromRequest = false;
  // Under resultsMutex: the optimizer's last report carried a status, as its final report
  // does; so do the reports that its inner solves make on the way, so which one is final is
  // known only once its work has ended. A request delivered after such a report keeps the
  // report's store aside, and the end of the optimizer's work puts it back.
  bool lastReportFinal = false;
  struct ResultStore {
    std::vector<int> statuses;
    std::vector<double> x, f, c, psi, fUncertainty, cUncertainty, psiUncertainty;
  };
  std::unique_ptr<ResultStore> reportAside;
  // The end of the optimizer's work: its last report is the final results.
  void optimizerReportsEnded();

  int32_t status = 0;
  std::string statusMessage;
  std::vector<std::pair<int32_t, std::string>> diagnostics;

  mutable std::recursive_mutex configMutex;
  // Guards the result store (written by the run's reports, read by QXOptSolverGetResults);
  // taken alone, so that a report that a callback asks for (under callbackMutex, on any
  // thread) never waits for configMutex, which the run holds.
  mutable std::mutex resultsMutex;
  mutable std::recursive_mutex callbackMutex;
  int32_t logThreshold = 1;
  void* userData = nullptr;

  // The verdict on the designs a run of several objectives delivers as Pareto-optimal
  // (VerdictPareto.cpp): one that a feasible design the run evaluated dominates, that fails
  // the first-order Pareto test or that cannot be checked is lowered to status 1, and
  // verdictMessage says why; 0 when none was, 1 when a test refused one, 2 when only checks
  // could not be made.
  int judgeParetoClaims();

 private:
  void applyVariableHints(std::vector<OptionsMap>& hints, std::vector<double>& fixed);
  void checkAdmissible(const std::unordered_set<std::vector<double>, qv::k4core::qxopt::details::VectorHasher>& set,
                       const std::vector<uint32_t>& categorical);
  void reportIgnoredHints(uint32_t i, const std::string& suffix);
  void checkInitialData(const std::vector<double>& x, uint32_t count);
  int setupOptions(int mode, int doeType);
  void selectTechniques(const OptionsMap& options, bool ensureFeasibility, double gpi, bool framedGradients);
  void setInternalOption(const std::string& name, const std::string& text);
  void setupBudgetOptions(int mode);
  // The counts of missing values per response (counting form), or the missing values
  // asked from the caller and the known ones stored in the response cache.
  std::vector<int32_t> analyseInitialSample(unsigned batchSize, bool countOnly);
  void finalStatus(int mode, int optimizerStatus);
  // The status of the run from the optimizer's status, the stops and the designs delivered.
  void settleStatus(int mode, int optimizerStatus);
  void optimizationStatus(int optimizerStatus);
  // The verdict on the designs the optimizer claims converged (Verdict.cpp): a claim that
  // fails the first-order test, or that cannot be checked within the evaluation limits, is
  // lowered to status 1, and verdictMessage says why.
  // 0 when no claim was refused, 1 when the test refused one (*restartScale receives the
  // gradient's allowance tau sigma for a run that goes on from it), 2 when a claim could not
  // be checked.
  // `restartedFrom`: the objective at the refused design a second run went on from (NaN for
  // the first verdict).
  // `last`: no second run can follow (a global, mixed-integer or surrogate-based search).
  // `restartedConstraints`: the constraints' values at that design (empty: none known).
  // `unclaimed`: where no design is claimed, the best feasible one is judged as a claim is,
  // each of its entries also fallen by the tolerance from the start's and no kink certifying
  // it, and gets status 0 where it passes; one that fails keeps its status and the run its
  // message (unless undefined values stopped the test), and 0 is returned: no second run.
  // `best`: where no design is claimed (a second run's designs, lowered before), the best
  // feasible one is judged as a claim is and gets status 0 only where it passes.
  // Every way to status 0 passes here: the table's rule for the kind of problem first, then
  // the test; no design is marked before it passes.
  int judgeClaims(double* allowance = nullptr, double restartedFrom = std::numeric_limits<double>::quiet_NaN(),
                  bool last = false, const std::vector<double>& restartedConstraints = {}, bool unclaimed = false,
                  bool best = false);
  std::string verdictMessage;
  // The final message is the optimizer's last warning, not an error.
  bool warningMessage = false;
  // The final message is made of the optimizer's own diagnostics (its errors or its last
  // warning).
  bool diagnosticsMessage = false;
  // After the optimizer's run: the verdict on its claims, and where the test refused one, the
  // same solver once more from that design under the verdict's own allowance.
  int settleClaims(int optimizerStatus, int doeType, double contour);
  // Per variable, whether the last firstOrderData's differences of the objective moved its
  // values beyond their rounding (true for the caller's gradients).
  std::vector<bool> differencesShow;
  // Whether the last firstOrderData met undefined values beside its point on both sides of
  // some variable (a difference on one side stands in where the other is undefined).
  bool undefinedBeside = false;
  // Per variable, what the rounding of the last firstOrderData's points (eps |x_i| each) makes
  // of its difference through the values' curvature, on the steps' scale as its rounding is.
  std::vector<double> pointRounding;
  // The verdict's evaluations: false where a callback failed, a stop came or a value is
  // missing.
  bool evaluateGuarded(const std::vector<EvaluationRequest>& requests);
  // The verdict's points, made one at a time (the index, the buffer of n values).
  using PointMaker = std::function<void(std::size_t, double*)>;
  // Whether every limited response has evaluations left for the points (0 ... count - 1) it
  // is asked at (`asks`) that the cache does not hold.
  bool withinLimits(std::size_t count, const PointMaker& pointOf,
                    const std::function<bool(uint64_t, std::size_t)>& asks);
  // The points evaluated a batch at a time, each request's outputs set by `fill`; false as
  // evaluateGuarded is.
  bool evaluatePoints(std::size_t count, const PointMaker& pointOf,
                      const std::function<void(std::size_t, EvaluationRequest&)>& fill);
  // The objective's gradients a difference step beside x along each variable of `along`,
  // both sides where the box holds them, in one batch through the cache: the caller's
  // gradients where it gives them, else differences with firstOrderData's steps (`widen` as
  // it takes them), with their rounding per variable, and per sample the variable it moved
  // along; false where that needs evaluations beyond a limit, meets undefined values, or no
  // sample fits (or the objective is hinted linear). The samples lie `reach` steps beside x,
  // and `straddle` (where given) receives per differenced sample and variable how far its two
  // one-sided slopes part, on the variable's scale: what a kink between them makes.
  bool gradientsBeside(const std::vector<double>& x, const std::vector<double>& scale,
                       const std::vector<bool>& excluded, const std::vector<double>& widen,
                       const std::vector<std::size_t>& along, std::vector<std::vector<double>>& gradients,
                       std::vector<std::vector<double>>& rounding, std::vector<std::size_t>& moved, double reach = 1.0,
                       std::vector<std::vector<double>>* straddle = nullptr);
  // The objective's gradient (n), the constraints' values (nc) and gradients (nc rows of n)
  // at x, and the rounding per variable of a differenced gradient, evaluated through the
  // cache (`widen`: factors of the differences' steps, per variable); false where that
  // needs evaluations beyond a limit or meets undefined values.
  bool firstOrderData(const std::vector<double>& x, const std::vector<double>& scale, const std::vector<bool>& excluded,
                      double& f, std::vector<double>& gradient, std::vector<double>& constraints,
                      std::vector<double>& jacobian, std::vector<double>& rounding,
                      const std::vector<double>& widen = {});
  // firstOrderData's differences of the objective at x = in.x (steps `steps` times `widen`)
  // along the variables of `along`, extrapolated from a second difference at twice the step
  // (where a third at four times it parts from it as a smooth objective's does):
  // a step sees the values' higher derivatives (a widened one most), whose share of a
  // central difference grows with the square of the step, and the extrapolation leaves none
  // of it. Each such entry of in.gradient is replaced, its rounding (in.rounding, on the
  // variable's scale, and `noise`, in its own unit) one and a half times what it was; one
  // whose two differences agree within their rounding stands as it is. False where no entry
  // was replaced or stood so: the objective is not differenced, the box leaves no room for
  // central differences at four times the step, the differences straddle a kink, or the
  // points need evaluations beyond a limit or meet undefined values. `settled` (where given)
  // receives per variable whether its entry was replaced or stood so.
  bool extrapolateDifferences(qv::k4core::qxopt::details::StationarityInputs& in, const std::vector<double>& steps,
                              const std::vector<bool>& excluded, const std::vector<double>& widen,
                              const std::vector<bool>& along, std::vector<double>& noise,
                              std::vector<bool>* settled = nullptr);
  // Response r's coefficients where it is hinted linear with them (0 the objective), else null.
  const std::vector<double>* linearVector(std::size_t r) const;
  // Per response (0 the objective), whether the verdict differences it: neither the caller
  // gives its gradient nor is it hinted linear with its coefficients.
  std::vector<bool> differencedResponses() const;
  // Per variable in `along`, the curvature along it of the Lagrangian f + sum_j lambda_j c_j
  // at in.x (of objective f there), and what rounding can make of it (NaN where the box
  // leaves no room to step), from points a difference step beside the design (`steps`: the
  // variables' step scales), from the caller's gradients where it gives them; false where
  // the points need evaluations beyond a limit or meet undefined values.
  bool axisCurvatures(const qv::k4core::qxopt::details::StationarityInputs& in, double f,
                      const std::vector<double>& multipliers, const std::vector<double>& steps,
                      const std::vector<std::size_t>& along, std::vector<double>& curvature,
                      std::vector<double>& uncertainty, double widen = 1.0, bool widening = true);
  // For the variables of no scale of their own (`own` false), whether the fall that the
  // Lagrangian's own curvature along each promises from the design, g_i^2 / (2 H_ii) of its
  // projected entry g_i beyond rounding, is within `tolerance` times the smaller of `sigma`
  // and the variable's own size (its scale times the larger of its free entry at the start,
  // `g0` beyond its rounding `noise0`, and at the design, or the fall g0_i^2 / (2 H_ii) or
  // (g_i - H_ii x_i)^2 / (2 H_ii), the design's quadratic's at the start; sigma alone where
  // the start shows no entry beyond a rounding smaller than the design's entry, or where that
  // quadratic's entry at the start is within a tenth of g_i; no fall within eps |f|), in any
  // unit of the variable, or else whether the fall |g_i| d of a move to the
  // nearest bound or constraint its descent heads for (d away) is within tolerance times
  // sigma; entries without either fail (axisCurvatures, along the entries that
  // need it only). 1 holds, 0 fails
  // (`failing` the variable), -1 where the points need evaluations beyond a limit or meet
  // undefined values.
  int curvatureHolds(const qv::k4core::qxopt::details::StationarityInputs& in,
                     const qv::k4core::qxopt::details::StationarityVerdict& v, const std::vector<bool>& own,
                     const std::vector<double>& steps, const std::vector<double>& noise, const std::vector<double>& g0,
                     const std::vector<double>& noise0, double f, double tolerance, double sigma, std::size_t& failing);
  // judgeClaims' steps. The kink certificate: where few entries fail, the smallest element of
  // the hull of the gradients beside the design along them (`kinked` the inputs it is judged
  // on, `kinkJudged` whether it was, `kinkStraddled` whether a sample's differences straddle
  // a kink), which stands for `v` where it passes. `scaled`: every free variable has a scale
  // of its own (the smooth minimum's check can judge a smooth bend the samples straddle).
  void kinkCertificate(const qv::k4core::qxopt::details::StationarityInputs& in, const std::vector<bool>& excluded,
                       const std::vector<double>& widen, double sigma, bool differencedObjective, bool scaled,
                       qv::k4core::qxopt::details::StationarityVerdict& v,
                       qv::k4core::qxopt::details::StationarityInputs& kinked, bool& kinkJudged, bool& kinkStraddled);
  // A design nobody claimed: `v` stays converged only where each entry also fell by the
  // tolerance from its size at the start (g0, its rounding rho0).
  void unclaimedFalls(const qv::k4core::qxopt::details::StationarityInputs& in,
                      qv::k4core::qxopt::details::StationarityVerdict& v, const std::vector<bool>& excluded,
                      const std::vector<bool>& own, const std::vector<double>& g0, const std::vector<double>& rho0,
                      double sigma, double tolerance) const;
  // The smallest feasible value the run evaluated below the design's f beyond the allowance
  // (tolerance times sigma) and rounding, by the design's multipliers; f where there is none.
  double feasibleBelow(const qv::k4core::qxopt::details::StationarityInputs& in,
                       const qv::k4core::qxopt::details::StationarityVerdict& v, double f, double sigma,
                       double tolerance) const;
  // Whether no neighbouring level of a stepped or discrete variable (one step either way,
  // every other variable as it is) is feasible with an objective below the design's f
  // beyond the allowance and rounding (VerdictLevels.cpp): 1 holds, 0 fails (`message` says
  // where), -1 where the points need evaluations beyond a limit or a callback failed.
  int levelsHold(const qv::k4core::qxopt::details::StationarityInputs& in,
                 const qv::k4core::qxopt::details::StationarityVerdict& v, double f, double allowance,
                 std::string& message);
  void failedWithoutDesign(int optimizerStatus);
  std::string unboundedObjectiveMessage() const;
  // Whether the objective fell without bound, by its falls, the side they head for and the
  // slope at the last record; `claimed`: against a design the solver claims converged,
  // which only the slope there refutes or confirms.
  bool fellWithoutBound(bool claimed) const;
  // Whether a run still going on is to stop because its falls show an objective without
  // bound (see the definition); the records it was last asked at, so that it asks once per
  // record.
  bool fallsOnWithoutBound();
  std::size_t fallsAsked = 0;
  bool fallsShowNoBound(bool claimed) const;
  // The index of the first feasible design (status 0, 1 or -1) at the end of the optimizer's
  // range: its objective at or below -3.4028234663852886e38 or a variable at an absent
  // bound; -1 for none. Called under the results lock.
  long rangeEndDesign() const;
  void lowerConvergedDesigns();
  // A design of experiments that ended short of its count with its budget spent says so.
  void reportSpentBudget(int mode);
  // A run whose evaluate callback answered nothing ends with status 4 and says so.
  void reportUnansweredEvaluations(int mode);
  void downgradeLinearities();
  bool generateFillerPoint(std::size_t row, std::vector<double>& points, std::size_t width,
                           qv::k4core::qxopt::details::ResponseCache* cache, const void* transaction);
  void callerPoint(const double* x, std::vector<double>& u) const;
  void attachAppender();

  std::shared_ptr<qv::k4core::qxopt::details::SolverLink> link_;
  std::vector<std::weak_ptr<::qx::opt::LoggerManager>> attachedManagers_;
};

template <class F>
short QXOptSolverImpl::callerAnswer(F&& call, std::string& thrown) {
  short answer = 0;
  bool returned = false;
  try {
    answer = call();
    returned = true;
  } catch (const ::qx::opt::ExternalInterruptionException&) {
    throw;
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "an exception of unknown type";
  }
  if (returned) {
    logRefusals();
    return answer;
  }
  if (thrown.empty()) thrown = "an exception without text";
  return 0;
}
