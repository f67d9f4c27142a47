// The exported functions of the solver handle: thin frames around the solver object, each
// with the catch clauses of its family.

#include <chrono>
#include <cstring>
#include <unordered_set>

#include "anvil/QXOpt.h"
#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/qx/CBoundary.h"
#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptException.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionValue.h"

namespace cb = qv::k4core::qx;
namespace qxopt = qv::k4core::qxopt;
using Clauses = cb::SolverClauses;

namespace {

// Builds n hint maps (none when there is no hint) from parallel arrays. A hint of an element
// at n or beyond is refused, naming it (element is "variable" or "response").
std::vector<qv::toolbox::options::OptionsMap> buildHints(std::size_t n, unsigned count, const unsigned* elements,
                                                         const char* const* names, const char* const* values,
                                                         const char* element) {
  std::vector<qv::toolbox::options::OptionsMap> hints;
  if (count == 0) return hints;
  hints.resize(n);
  for (unsigned i = 0; i < count; ++i) {
    // Must come before the indexing below, which has no bounds check of its own. With n at 0 every
    // index is refused, and the separate text avoids n - 1, which would wrap round to the largest
    // std::size_t.
    if (elements[i] >= n) {
      const std::string defined =
          n == 0 ? std::string("there is none") : "they are numbered 0 to " + std::to_string(n - 1);
      QV_THROW(qv::toolbox::exception::WrongUsageException() << qv::toolbox::exception::ErrMessage(
                   "The hint '" + std::string(names[i]) + "' is given for " + element + " " +
                   std::to_string(elements[i]) + ", which is not defined: " + defined + "."));
    }
    // When the same name is given twice for one element, the later value replaces the earlier one.
    hints[elements[i]][names[i]] = qv::toolbox::options::OptionValue(std::string(values[i]));
  }
  return hints;
}

// The texts complete one sentence: "bounds" and "variables are defined" give "The argument
// `bounds` is null, although variables are defined." It leaves by exception, so it has to be
// called inside a frame that turns the exception into a status.
[[noreturn]] void missingArgument(const std::string& name, const std::string& when) {
  QV_THROW(qv::toolbox::exception::WrongUsageException()
           << qv::toolbox::exception::ErrMessage("The argument `" + name + "` is null, although " + when + "."));
}

// True when every one of the count texts is given.
bool allGiven(unsigned count, const char* const* texts) {
  // Reads the array itself, so callers test that pointer for null first. A count of 0 answers true
  // without touching it.
  for (unsigned i = 0; i < count; ++i)
    if (!texts[i]) return false;
  return true;
}

// Copies an array out when its size allows (a null size declares a large enough buffer);
// the size pointer receives the element count.
template <class T>
void copyOut(const std::vector<T>& source, T* buffer, int* size, bool copy) {
  // The size pointer is both input and output: capacity on entry, element count on return. With 6
  // elements and a capacity of 4 nothing is copied, the buffer stays as it was and the size
  // becomes 6, so the caller can allocate and ask again.
  const int needed = static_cast<int>(source.size());
  if (copy && buffer && !source.empty() && (!size || *size >= needed))
    std::memcpy(buffer, source.data(), source.size() * sizeof(T));
  // Written after the comparison above, which still needs the caller's capacity; written earlier,
  // the test would compare the needed size with itself.
  if (size) *size = needed;
}

}  // namespace

extern "C" {

// The caller owns the handle and gives it back through QXOptSolverFree. The null passed to the
// frame is the answer when installing the optimizer or constructing the solver throws.
QX_API QXOptSolverImpl* QXOptSolverNew(void* userData) {
  // The optimizer is installed before the solver is constructed, and again for each further
  // solver, so the installation has to bear being repeated.
  return cb::catchAllFrame<QXOptSolverImpl*>(nullptr, [&] {
    ::qx::opt::installOptimizer();
    return new QXOptSolverImpl(userData);
  });
}

QX_API QXOptSolverImpl* QXOptSolverCreate(void* userData) { return QXOptSolverNew(userData); }

QX_API short QXOptSolverFree(QXOptSolverImpl* solver) {
  if (!solver) return 0;
  delete solver;
  return 1;
}

// Has its own try block instead of solverFrame: the frame reports failures through setError, which
// would overwrite the very message being read.
QX_API short QXOptSolverGetLastError(QXOptSolverImpl* solver, char* buffer, size_t* length) {
  if (!solver || !length) return 0;
  // Kept because copyOutText changes *length; the final test compares the caller's capacity with
  // the length needed.
  const std::size_t passed = *length;
  std::string text;
  try {
    text = solver->lastErrorText();
  } catch (...) {
    return 0;
  }
  const short r = cb::copyOutText(text, buffer, length);
  // Answers 1 only when a buffer was given and was large enough. A call with a null buffer
  // therefore answers 0 even though it has delivered the needed length.
  return r && buffer && passed >= *length ? 1 : 0;
}

QX_API short QXOptSolverGetStatus(QXOptSolverImpl* solver, int* status) {
  // The answer 1 says that the status was written, not that the status is a good one.
  if (!solver || !status) return 0;
  *status = solver->status;
  return 1;
}

QX_API QXOptionsManagerImpl* QXOptSolverGetOptionsManager(QXOptSolverImpl* solver) {
  // The pointer is borrowed: the solver's smart pointer keeps the ownership, so the caller must
  // not free it or count on it after QXOptSolverFree.
  return solver ? solver->optionsManager.get() : nullptr;
}

QX_API short QXOptSolverSetCallbacks(QXOptSolverImpl* solver, QXOptLoggerCallback logger,
                                     QXOptWatcherCallback watcher) {
  if (!solver) return 0;
  return cb::solverFrame(*solver, Clauses::AllButUserException, [&]() -> short {
    // Both callbacks are set on each call, and a null pointer is handed on as an empty callback.
    // To change just one of them, the caller has to pass the other again.
    solver->setLogger(logger ? QXOptSolverImpl::LoggerCallback(logger) : QXOptSolverImpl::LoggerCallback());
    solver->setWatcher(watcher ? QXOptSolverImpl::WatcherCallback(watcher) : QXOptSolverImpl::WatcherCallback());
    return 1;
  });
}

// Checks the pointers first, then copies the arrays into vectors and hands those to setVariables,
// so the caller's arrays need to live only until the call returns. All of it runs inside
// defineOrRefuse, with a refusal record separate from that of the responses.
QX_API short QXOptSolverSetVariables(QXOptSolverImpl* solver, unsigned int n, const double* initialGuess,
                                     const unsigned int* boundsSizes, const double* const* bounds,
                                     unsigned int hintCount, const unsigned int* hintVariables,
                                     const char* const* hintNames, const char* const* hintValues, unsigned int m,
                                     QXOptSampleCallback sampleCallback, const unsigned int* admissibleShape,
                                     const double* const* admissibleValues) {
  if (!solver) return 0;
  return cb::solverFrame(*solver, Clauses::AllButUserException, [&]() -> short {
    solver->defineOrRefuse(solver->variablesRefusal, [&] {
      if (n > 0 && !bounds) missingArgument("bounds", "variables are defined");
      // Without boundsSizes each entry has 2 values. A null entry passes when its size is 0: with
      // sizes {2, 0}, bounds[1] may be null and becomes an empty vector below.
      for (unsigned j = 0; j < n; ++j)
        if (!bounds[j] && (boundsSizes ? boundsSizes[j] : 2u) > 0)
          missingArgument("bounds[" + std::to_string(j) + "]", "its size is not 0");
      if (hintCount > 0) {
        if (!hintVariables) missingArgument("hintVariables", "hintCount is not 0");
        // The array pointer is tested before allGiven, which reads through it. The values in the
        // next line follow the same order.
        if (!hintNames || !allGiven(hintCount, hintNames)) missingArgument("hintNames", "hintCount is not 0");
        if (!hintValues || !allGiven(hintCount, hintValues)) missingArgument("hintValues", "hintCount is not 0");
      }
      if (admissibleShape && !admissibleValues) missingArgument("admissibleValues", "admissibleShape is given");
      // Without variables the definition is refused as such.
      auto hints = buildHints(n, n ? hintCount : 0, hintVariables, hintNames, hintValues, "variable");
      std::vector<std::vector<double>> entries(n);
      for (unsigned j = 0; j < n; ++j) {
        const unsigned size = boundsSizes ? boundsSizes[j] : 2u;
        entries[j].assign(bounds[j], bounds[j] + size);
      }
      // Being a set, it merges equal rows and keeps no order among them.
      std::unordered_set<std::vector<double>, qxopt::details::VectorHasher> admissible;
      // The shape holds two numbers: the count of row pointers and the values in each row. Null
      // rows are skipped, not refused: shape {3, 2} with a null second row leaves at most two rows
      // of two values.
      if (admissibleShape)
        for (unsigned k = 0; k < admissibleShape[0]; ++k)
          if (admissibleValues[k]) admissible.emplace(admissibleValues[k], admissibleValues[k] + admissibleShape[1]);
      std::vector<double> guess;
      // The guess must hold n values. Without one the vector stays empty, which setVariables can
      // tell from a guess whenever n is not 0.
      if (initialGuess) guess.assign(initialGuess, initialGuess + n);
      solver->setVariables(
          entries, guess, hints, m,
          sampleCallback ? QXOptSolverImpl::SampleCallback(sampleCallback) : QXOptSolverImpl::SampleCallback(),
          admissible);
    });
    return 1;
  });
}

QX_API short QXOptGetVariablesIndexes(QXOptSolverImpl* solver, const char* key, int* count, int* indexes) {
  if (!solver || !count || !key) return 0;
  return cb::solverFrame(*solver, Clauses::OptionOnly, [&]() -> short {
    const std::vector<int> found = solver->variablesIndexes(key);
    // Saved before *count is overwritten with the number found. With 3 matches and a capacity of
    // 2, *count becomes 3, nothing is copied and the answer is still 1, so the caller must compare
    // the count with its capacity.
    const int capacity = *count;
    *count = static_cast<int>(found.size());
    if (indexes && !found.empty() && capacity >= *count) std::memcpy(indexes, found.data(), found.size() * sizeof(int));
    return 1;
  });
}

// The check itself uses nothing of the solver, as checkVariable is static; the handle serves the
// frame, which needs somewhere to put an error.
QX_API short QXOptSolverCheckVariable(QXOptSolverImpl* solver, double guess, unsigned int hintCount,
                                      const char* const* hintNames, const char* const* hintValues,
                                      unsigned int entrySize, const double* entry, const char* name) {
  // Refused before the frame is entered, so bad arguments answer 0 and leave the solver's status
  // and message as they were. The array pointers are tested before allGiven reads through them.
  if (!solver || !name || (hintCount > 0 && (!hintNames || !hintValues)) || (entrySize > 0 && !entry) ||
      (hintCount > 0 && (!allGiven(hintCount, hintNames) || !allGiven(hintCount, hintValues))))
    return 0;
  return cb::solverFrame(*solver, Clauses::ProblemOptionUsage, [&]() -> short {
    qv::toolbox::options::OptionsMap map;
    for (unsigned i = 0; i < hintCount; ++i)
      map[hintNames[i]] = qv::toolbox::options::OptionValue(std::string(hintValues[i]));
    // An entry of size 0 may be null, since adding 0 to a null pointer is allowed; it gives an
    // empty vector.
    QXOptSolverImpl::checkVariable(guess, map, std::vector<double>(entry, entry + entrySize), name);
    return 1;
  });
}

// The same check without a solver: failures are reported through the error argument, and bad
// arguments go there too, instead of being answered by a bare 0.
QX_API short QXOptSolverCheckVariable2(double guess, unsigned int hintCount, const char* const* hintNames,
                                       const char* const* hintValues, unsigned int entrySize, const double* entry,
                                       const char* name, QXErrorDescriptionImpl** error) {
  if (!name || (hintCount > 0 && (!hintNames || !hintValues)) || (entrySize > 0 && !entry) ||
      (hintCount > 0 && (!allGiven(hintCount, hintNames) || !allGiven(hintCount, hintValues))))
    return cb::wrongUsage<short>(error, 0);
  return cb::standardFrame<short>(error, 0, [&]() -> short {
    qv::toolbox::options::OptionsMap map;
    for (unsigned i = 0; i < hintCount; ++i)
      map[hintNames[i]] = qv::toolbox::options::OptionValue(std::string(hintValues[i]));
    QXOptSolverImpl::checkVariable(guess, map, std::vector<double>(entry, entry + entrySize), name);
    return 1;
  });
}

// Follows the pattern of the variables: pointer checks, copies into vectors, then one call that
// defines everything. The two noise counts are outputs, written last.
QX_API short QXOptSolverSetResponses(QXOptSolverImpl* solver, QXOptEvaluateCallback evaluate, unsigned int objectives,
                                     unsigned int constraints, const double* constraintsLower,
                                     const double* constraintsUpper, unsigned int hintCount,
                                     const unsigned int* hintResponses, const char* const* hintNames,
                                     const char* const* hintValues, short objectiveGradients,
                                     unsigned int objectiveNonzeros, const int* objectiveRows,
                                     const int* objectiveColumns, short constraintGradients,
                                     unsigned int constraintNonzeros, const int* constraintRows,
                                     const int* constraintColumns, int* noisyObjectives, int* noisyConstraints) {
  if (!solver) return 0;
  return cb::solverFrame(*solver, Clauses::ProblemOptionUsage, [&]() -> short {
    solver->defineOrRefuse(solver->responsesRefusal, [&] {
      // The sum is widened first. In 32-bit arithmetic 4294967295 objectives and 1 constraint
      // would add up to 0, and a missing callback would go unnoticed.
      if (!evaluate && std::size_t(objectives) + constraints > 0) missingArgument("evaluate", "responses are defined");
      if (constraints > 0 && !constraintsLower) missingArgument("constraintsLower", "constraints is not 0");
      if (constraints > 0 && !constraintsUpper) missingArgument("constraintsUpper", "constraints is not 0");
      if (hintCount > 0) {
        if (!hintResponses) missingArgument("hintResponses", "hintCount is not 0");
        if (!hintNames || !allGiven(hintCount, hintNames)) missingArgument("hintNames", "hintCount is not 0");
        if (!hintValues || !allGiven(hintCount, hintValues)) missingArgument("hintValues", "hintCount is not 0");
      }
      // Row and column arrays are required only when nonzeros are announced. Otherwise they may be
      // null and reach setResponses as empty vectors.
      if (objectiveNonzeros > 0 && !objectiveRows) missingArgument("objectiveRows", "objectiveNonzeros is not 0");
      if (objectiveNonzeros > 0 && !objectiveColumns) missingArgument("objectiveColumns", "objectiveNonzeros is not 0");
      if (constraintNonzeros > 0 && !constraintRows) missingArgument("constraintRows", "constraintNonzeros is not 0");
      if (constraintNonzeros > 0 && !constraintColumns)
        missingArgument("constraintColumns", "constraintNonzeros is not 0");
      // Objectives and constraints share one numbering for hints: with 2 objectives and 3
      // constraints, responses 0 to 4 are accepted and 5 is refused.
      auto hints = buildHints(std::size_t(objectives) + constraints, hintCount, hintResponses, hintNames, hintValues,
                              "response");
      // Null becomes an empty vector whatever n is; the checks above have already refused null
      // where n is not 0.
      const auto vec = [](const double* p, unsigned n) {
        return p ? std::vector<double>(p, p + n) : std::vector<double>();
      };
      const auto ivec = [](const int* p, unsigned n) { return p ? std::vector<int>(p, p + n) : std::vector<int>(); };
      solver->setResponses(evaluate ? QXOptSolverImpl::EvaluateCallback(evaluate) : QXOptSolverImpl::EvaluateCallback(),
                           objectives, vec(constraintsLower, constraints), vec(constraintsUpper, constraints), hints,
                           objectiveGradients != 0, constraintGradients != 0, ivec(objectiveRows, objectiveNonzeros),
                           ivec(objectiveColumns, objectiveNonzeros), ivec(constraintRows, constraintNonzeros),
                           ivec(constraintColumns, constraintNonzeros));
      // Known only once setResponses has worked through the hints, and left untouched when it
      // throws. The same two sizes give the widths of the uncertainty arrays that
      // QXOptSolverExecute reads.
      if (noisyObjectives) *noisyObjectives = static_cast<int>(solver->blackboxNoiseObjectives.size());
      if (noisyConstraints) *noisyConstraints = static_cast<int>(solver->blackboxNoiseConstraints.size());
    });
    return 1;
  });
}

// Lays out the initial designs as five flat arrays, runs the solver on them and settles how the
// call ended. The two booleans of interest are the answer and outcome.started, which the solver
// sets through a reference.
QX_API short QXOptSolverExecute(QXOptSolverImpl* solver, short mode, const QXOptSampleRecord* initial) {
  // A null record stands for no initial designs.
  if (!solver) return 0;
  // Once the call has started the run, the run's failure is its status and message; a
  // failure before (a run already going on among them) is a call's as any other's. The run
  // goes on, for every other call, until its end has been settled here.
  struct Outcome {
    // Takes the solver's place as the frame's error target, so that the frame's catch clauses need
    // not know whether the run had begun.
    QXOptSolverImpl& solver;
    bool started;
    // A failure after the start is settled as the run's own; one before it is recorded like that
    // of any other call.
    void setError(short status, const std::string& text) noexcept {
      if (started)
        solver.settleRunError(status, text);
      else
        solver.setError(status, text);
    }
  } outcome{*solver, false};
  // The frame catches everything before the code after it runs, so an error has been settled by
  // the time the run is ended.
  const short answer = cb::solverFrame(outcome, Clauses::All, [&]() -> short {
    // Refused before the run as the definition setters refuse a null pointer: the status
    // and message say so, and the solver may run once the record is corrected.
    if (initial && initial->count != 0 && !initial->variables)
      missingArgument("initial->variables", "initial->count is not 0");
    // Without a record the count is 0, so all five arrays come out empty.
    const uint32_t count = initial ? initial->count : 0;
    // The order must match that of the pointers in given and of the solver's arguments, as one
    // index k serves all three. The last two widths count just the responses with noise from the
    // callback, not all responses.
    const std::size_t widths[5] = {solver->designVariablesCount, solver->objectiveCount, solver->constraintCount,
                                   solver->blackboxNoiseObjectives.size(), solver->blackboxNoiseConstraints.size()};
    const double* given[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    if (initial) {
      given[0] = initial->variables;
      given[1] = initial->objectives;
      given[2] = initial->constraints;
      given[3] = initial->objectivesUncertainty;
      given[4] = initial->constraintsUncertainty;
    }
    std::vector<double> m[5];
    for (int k = 0; k < 5; ++k) {
      // Widened before multiplying so that the product is not computed in 32 bits. Three designs
      // of two variables take 6 values.
      const std::size_t size = std::size_t(count) * widths[k];
      if (given[k])
        m[k].assign(given[k], given[k] + size);
      else
        m[k].assign(size, qxopt::holeMarker());
    }
    try {
      (*solver)(mode, m[0], m[1], m[2], m[3], m[4], count, outcome.started);
    } catch (const ::qx::opt::ExternalInterruptionException&) {
      // A callback stopped the run outside the optimizer: the stored status 7 stays.
      if (solver->status == 7) return 0;
      throw;
    }
    return 1;
  });
  // Comes after the frame so that the outcome is settled before the run counts as over. The
  // condition matters when the call was refused because another run is going on: ending that run
  // from here would be wrong.
  if (outcome.started) solver->endRun();
  return answer;
}

// Meant to be called twice: first with *count at 0 to learn the sizes, then with buffers to match.
// The lock is released between the two calls, so the second must check the sizes again.
QX_API short QXOptSolverGetResults(QXOptSolverImpl* solver, int* count, int* statuses, int* statusesSize, double* x,
                                   int* xSize, double* f, int* fSize, double* c, int* cSize, double* psi, int* psiSize,
                                   double* fUncertainty, int* fUncertaintySize, double* cUncertainty,
                                   int* cUncertaintySize, double* psiUncertainty, int* psiUncertaintySize) {
  if (!solver || !count) return 0;
  return cb::solverFrame(*solver, Clauses::StandardOnly, [&]() -> short {
    // Held for the whole copy, so that the statuses, values and sizes all belong to the same set
    // of results.
    std::lock_guard<std::mutex> lock(solver->resultsMutex);
    const int n = static_cast<int>(solver->resultStatuses.size());
    // One gate for all arrays: if *count is below the number of results, no array is filled,
    // though every size is still reported. It is read before *count is overwritten.
    const bool copy = *count >= n;
    if (copy && statuses && n >= 1 && (!statusesSize || *statusesSize >= n))
      std::memcpy(statuses, solver->resultStatuses.data(), std::size_t(n) * sizeof(int));
    *count = n;
    if (statusesSize) *statusesSize = n;
    // These sizes count array elements, not results. An array whose own size is too small is
    // skipped by itself while the others are filled and the answer stays 1, so each returned size
    // has to be compared with its buffer.
    copyOut(solver->resultX, x, xSize, copy);
    copyOut(solver->resultF, f, fSize, copy);
    copyOut(solver->resultC, c, cSize, copy);
    copyOut(solver->resultPsi, psi, psiSize, copy);
    copyOut(solver->resultFUncertainty, fUncertainty, fUncertaintySize, copy);
    copyOut(solver->resultCUncertainty, cUncertainty, cUncertaintySize, copy);
    copyOut(solver->resultPsiUncertainty, psiUncertainty, psiUncertaintySize, copy);
    return 1;
  });
}

QX_API short QXOptSolverRequestIntermediateResult(QXOptSolverImpl* solver) {
  // A request comes from any thread while the run goes on: a refusal or a failure answers 0
  // and leaves the run's status and message alone.
  if (!solver) return 0;
  // A plain try stands in for solverFrame, which would store the failure through setError.
  try {
    return solver->requestCurrentResults() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QX_API short QXOptSolverGetDiagnostics(QXOptSolverImpl* solver, char* buffer, size_t* length) {
  if (!solver || !length) return 0;
  return cb::solverFrame(*solver, Clauses::StandardOnly, [&]() -> short {
    const std::string text = solver->diagnosticsJSON();
    // The needed length includes the terminating zero: a text of 10 characters needs 11.
    const std::size_t need = text.size() + 1, passed = *length;
    *length = need;
    // A length that is too small counts as a question about the size and answers 1 with nothing
    // written, so 1 alone does not mean that the buffer was filled. A sufficient length with a
    // null buffer answers 0.
    if (passed < need) return 1;
    if (!buffer) return 0;
    std::memcpy(buffer, text.c_str(), need);
    return 1;
  });
}

QX_API short QXOptSolverGetInfo(QXOptSolverImpl* solver, char* buffer, size_t* length) {
  if (!solver || !length) return 0;
  return cb::solverFrame(*solver, Clauses::StandardOnly, [&]() -> short {
    const std::string text = solver->buildInfo();
    const std::size_t need = text.size() + 1, passed = *length;
    *length = need;
    // Unlike the diagnostics, a length that is too small answers 0 here, although *length already
    // holds the size needed; 1 always means that the text was copied.
    if (passed < need || !buffer) return 0;
    std::memcpy(buffer, text.c_str(), need);
    return 1;
  });
}

QX_API short QXOptEvaluateByCache(QXOptSolverImpl* solver, double* points, size_t count) {
  if (!solver) return 0;
  // The points go to the solver in place, without a copy, so the array must stay valid until the
  // call returns.
  return cb::solverFrame(*solver, Clauses::CatchAllOnly, [&]() -> short {
    solver->evaluateByCache(points, count);
    return 1;
  });
}

QX_API short QXOptSolverCheckTimeLimit(QXOptSolverImpl* solver, short* withinLimit) {
  if (!solver || !withinLimit) return 0;
  *withinLimit = solver->timeLimitReached() ? 0 : 1;
  // The verdict is in *withinLimit, which is 0 once the limit is reached; the answer itself only
  // says that both pointers were given.
  return 1;
}

}  // extern "C"
