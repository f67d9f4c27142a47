/* Optimization: a solver object that holds the design variables, the responses (objectives
   and constraints) with their evaluate callback, the options (prefix "QXOpt/", set through
   the solver's options manager) and the caller's logger and watcher; one run of it
   (optimization, design of experiments or a validation run of either), and the results,
   diagnostics and information it leaves. Functions taking a solver return 1 on success and
   0 on failure; a failure is stored in the solver (QXOptSolverGetStatus,
   QXOptSolverGetLastError) unless the solver handle is null or, outside the two definition
   setters and QXOptSolverExecute (which store status 10 for it), a required pointer is null;
   a refused QXOptSolverRequestIntermediateResult stores nothing.
   During a run, from the moment QXOptSolverExecute starts (its checks of the definition and
   of the initial designs included) until it returns:
   - QXOptSolverSetVariables, QXOptSolverSetResponses, QXOptSolverSetCallbacks and a second
     QXOptSolverExecute are refused, from the solver's callbacks and from any other thread
     alike: they answer 0 at once, waiting neither for the run nor for its callbacks, change
     nothing, and the run goes on as it would without them. Their reasons are those after a
     run: "Reinitialization after validation!" for the setters, "Cannot reuse the already
     used optimizer instance!" for QXOptSolverExecute.
   - A call that fails (one of those, or any other) stores nothing: the status and the
     message stay the run's own, and QXOptSolverGetStatus reads the run's status. On the
     thread that made the failed call, QXOptSolverGetLastError gives that call's reason
     until the run returns (on other threads, and after the run, the run's message). The
     reason is also logged at Error: at once, on the calling thread, where no callback of the
     solver runs on another thread; else when that callback returns, and at the latest when
     the run ends (the run's end logs the lines still waiting, after the run's status and
     message are settled and before QXOptSolverExecute returns; the logger's 0 there
     changes nothing). Each such line reaches the logger once, with two exceptions that keep
     a thread calling without pause from holding up a run or filling memory: a call refused
     while 1000 such lines wait, and every call refused once the run's end has begun logging
     them, is counted instead, and the count reaches the logger in their place as one line
     at Error, "N more calls were refused meanwhile; their lines are not logged." (N the
     count); a call refused while the run's end logs that line is neither logged nor
     counted. Each time the lines are logged (when a callback returns, at the run's end),
     only those waiting then are: lines queued meanwhile wait for the next time. A call that
     the logger makes while it receives one of these lines is refused alike, but its own
     line is not logged: a logger answering each of them with a call would never be done.
     So the logger is never entered twice at once, and a thread that a callback waits for
     never waits for the callback lock, also while the run logs its own failure.
   - The status, the message, the diagnostics and the information of the solver may be read
     only from inside its own callbacks (the run writes them under the lock the callbacks run
     under), and the last error also as above; QXOptSolverGetResults and
     QXOptSolverRequestIntermediateResult may be called from any thread.
   Callbacks may be called from library threads, never two of one solver at once. A solver
   may run inside a callback of another (on any thread): each solver's lines reach its own
   logger only.
   A solver runs once: after its first validated run every setter and a second
   QXOptSolverExecute fail with status 10 and the reasons above once the run has returned.
   A run whose checks fail leaves the definition as it was before the run (a call refused
   during the checks changed nothing, and its refusal is not kept): the caller may correct
   it and run again.
   Each run starts from status 0 and an empty message. A definition that QXOptSolverSetVariables
   or QXOptSolverSetResponses refused leaves the solver's previous definition in place, stays
   the status and message (the other setter's success does not clear it), and
   QXOptSolverExecute refuses to run (with the setter's status and message) until the refused
   setter succeeds. Option values are checked against their ranges when they are set.
   Internal option names (absolute, beginning with "/") are passed through as the caller
   gives them: the caller answers for their values. Under "/QXOpt/" the manager accepts only
   the solver's own internal options; any other name there is refused as unknown (the options
   manager's error code 1). Six of them are accepted and checked against their ranges, and no
   run reads them: "/QXOpt/ExposeAnalyticCache" and "/QXOpt/PreprocessLinearResponses" (bool),
   "/QXOpt/ForcedCacheSize" (int, 0 or more), "/QXOpt/RestoreAnalyticResponsesThreshold"
   (double, 0 or more), "/QXOpt/EvaluateResultSubset" (None, All, Auto, New, Initial, Feasible
   or Optimal) and "/QXOpt/MaxNestedParallel" (1 to 31). */
#ifndef ANVIL_QXOPT_H
#define ANVIL_QXOPT_H

#include <stddef.h>
#include <stdint.h>

#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXOptSolverImpl QXOptSolverImpl;

/* Run outcome and last-error codes of a solver. 5, 6, 10, 11 and 12 are fatal: once one is
   stored, later errors are only logged. */
enum QXOptStatus {
  QXOptStatusSuccess = 0,
  QXOptStatusImproved = 1,
  QXOptStatusInfeasible = 2,
  QXOptStatusInvalidProblem = 3,
  QXOptStatusNanInfProblem = 4,
  QXOptStatusInternalError = 5,
  QXOptStatusInvalidOption = 6,
  QXOptStatusUserTerminated = 7,
  QXOptStatusWrongUsage = 10,
  QXOptStatusUnsupported = 11,
  QXOptStatusOutOfMemory = 12
};

/* Operation modes of QXOptSolverExecute. */
enum QXOptOperationMode {
  QXOptModeOptimization = 0,
  QXOptModeOptimizationValidation = 1,
  QXOptModeDoE = 2,
  QXOptModeDoEValidation = 3
};

/* Initial designs: count designs, the values of one design contiguous. A null response
   pointer means the values are missing. */
typedef struct QXOptSampleRecord {
  const double* variables;
  const double* objectives;
  const double* constraints;
  const double* objectivesUncertainty;
  const double* constraintsUncertainty;
  uint32_t count;
} QXOptSampleRecord;

/* Logger: (level 0 Debug .. 4 Fatal, text, userData); 0 means the callback failed. */
typedef short (*QXOptLoggerCallback)(int level, const char* text, void* userData);
/* Watcher: (flag, force, solver, userData); 0 asks the run to stop. Called at most once per
   "/QXOpt/WatcherCallGap" milliseconds (500 unless set; 0: whenever the optimizer asks),
   besides the calls the optimizer forces (force 1). */
typedef short (*QXOptWatcherCallback)(short flag, short force, QXOptSolverImpl* solver, void* userData);
/* Evaluate: (points, responses, requested, userData, returned, count, width,
   responseCount). points holds count rows of width values (the design variables, then the
   stochastic ones); responses count rows of responseCount values, each the hole marker on
   entry; requested and returned hold one flag per entry of responses, in its layout (the
   flag of response r of point k at k * responseCount + r): requested is 1 where a value is
   needed, 0 elsewhere, and the callback sets returned (0 on entry) to 1 for every value it
   wrote (a value it cannot compute stays the hole marker; NaN is a value: the response
   failed there). One row holds,
   in this order: the objectives, the constraints, one slot per entry k of the objective
   gradient structure of QXOptSolverSetResponses (the derivative of objective
   objectiveRows[k] with respect to variable objectiveColumns[k]), one slot per entry of the
   constraint gradient structure (constraintRows, constraintColumns), then the noise levels
   of the objectives and of the constraints whose "@QX/NoiseLevel" hint is "FromBlackbox".
   Gradients travel only in that sparse form. 0, or an exception thrown through the library,
   is a failure: the run stops with status 7 and a message naming the callback. */
typedef short (*QXOptEvaluateCallback)(double* points, double* responses, short* requested, void* userData,
                                       short* returned, unsigned int count, unsigned int width,
                                       unsigned int responseCount);
/* Samples of the stochastic variables: (count, buffer of count * dimension, dimension,
   userData); 0 is a failure. */
typedef short (*QXOptSampleCallback)(unsigned int count, double* buffer, unsigned int dimension, void* userData);

/* A new solver holding userData for its callbacks; null on failure. */
QX_API QXOptSolverImpl* QXOptSolverNew(void* userData);
/* The same as QXOptSolverNew. */
QX_API QXOptSolverImpl* QXOptSolverCreate(void* userData);
/* Frees the solver; 0 for a null handle. */
QX_API short QXOptSolverFree(QXOptSolverImpl* solver);
/* The last message: *length receives its size with the terminating zero; copied only into
   a buffer at least that large (1), else 0. During a run, on a thread that made a call that
   failed in it, the reason of that thread's last failed call (see above). */
QX_API short QXOptSolverGetLastError(QXOptSolverImpl* solver, char* buffer, size_t* length);
/* The status of the last run or error. */
QX_API short QXOptSolverGetStatus(QXOptSolverImpl* solver, int* status);
/* The solver's options manager (prefix "QXOpt/"), owned by the solver. Public options are
   named "QXOpt/" and the option's name, for example "QXOpt/MaximumIterations" (case is
   ignored); QXOptionsManagerGetOptionsNames lists the 33 of them and
   QXOptionsManagerGetOptionInfo gives each one's type, default, range or values and text
   (README.md has them as a table). "QXOpt/Techniques" takes a bracketed list of technique
   names: "[SQP]", "[FD, RL]"; a bare name such as "SQP" is refused when it is set (the
   manager's value error, code 2, "The option vector given has invalid structure."), and so
   is an unknown name. Whether the named techniques fit together and fit the problem is
   checked by the run, which refuses them with status 6 and a message naming the conflict:
   "[SQP, NCG]" is accepted when set, and the run refuses it ("Only one gradient technique
   can be set."). With "[MO]" (two or more objectives) or "[SBO]" (an expensive response)
   named, the global techniques "RL", "MS" and "PM" are left out (a warning says so); the
   other techniques are used as named. Without a technique named, a problem of cheap
   responses with bounds only is solved by feasible directions ("FD") up to about 5500
   variables and by nonlinear conjugate gradients ("NCG") above. Option values are read
   loosely: a boolean (also the True/False of "QXOpt/Deterministic" and the other
   three-valued options) takes "1", "true", "yes", "y", "on" and "0", "false", "no", "n",
   "off" in any case; a number any text that reads whole as a C number ("1e1" and "10.0"
   give 10, "0x10" gives 16, blanks around it are ignored), and an integer option refuses
   one with a fraction ("12.5").
   "QXOpt/MaxParallel" unset (0) takes the worker pool's thread count, u, which is
   OMP_NUM_THREADS when that is set and the processors otherwise, not half of it as the
   option's text says; the run uses p = floor(sqrt(u / 6)) solver threads (1 to 32) of
   max(1, u / p) worker threads each, and logs "Maximum parallel u. OpenMP threads u / p.
   Pthreads p." "QXOpt/GlobalPhaseIntensity" "Auto" (the default) means, for a problem
   without expensive responses: no global search when no global technique is named (a local
   solve), 0.5 with "[RL]" or "[MS]"; "[PM]" ignores the option. A value of at least 0.01
   starts a global search even without a technique named; 0 keeps "[RL]" to one local
   search, and "[MS]" refuses values below 0.01. With expensive responses "Auto" is fitted
   to the evaluation budget and the number of variables.
   A global search ("[RL]", "[MS]", or an intensity of at least 0.01) needs a finite lower
   and upper bound on every variable: a problem with a variable unbounded on either side (a
   bound at or beyond -/+QXOptPositiveInfinity(), as x >= 0 of HS35, HS40 and HS76) is refused
   by the run with status 11 ("... no suitable global solvers found. Check that problem
   variables has reasonable bounds!"). With two or more objectives, "[RL]" or "[MS]" named
   without "[MO]" makes the multi-objective search global: the anchor of every objective
   (its optimum, the other objectives weighted in) and up to two middle points of the front
   are each found by a global search of that technique (intensity 0.5 unless
   "QXOpt/GlobalPhaseIntensity" is set), as long as a global search of one objective, before
   the front is filled in by local searches; on ZDT1 in 10 variables that takes minutes
   where "[MO]" alone, or "[MO, RL]" (which leaves the global technique out, with the
   warning above), takes well under a second. "QXOpt/FrontDensity" d cuts each objective's
   range over the front into d cells, and a multi-objective run keeps its Pareto-optimal
   designs about half a cell apart: with two objectives it delivers about d designs (ZDT1 in
   five variables: 7 at 3, 15 at 10), with m objectives, whose front is a surface of m - 1
   dimensions, on the order of d^(m - 1) designs, a few times that where the front is curved
   (DTLZ2, three objectives over the sphere's octant: 63 designs at 3, 361 to 442 at 10), and
   its evaluations and time grow with them. */
QX_API QXOptionsManagerImpl* QXOptSolverGetOptionsManager(QXOptSolverImpl* solver);
/* Installs the logger and the watcher; a null pointer removes the callback. */
QX_API short QXOptSolverSetCallbacks(QXOptSolverImpl* solver, QXOptLoggerCallback logger, QXOptWatcherCallback watcher);

/* Defines n design variables: bounds[j] holds boundsSizes[j] values (2 when boundsSizes is
   null): lower and upper bound (NaN refused; beyond +-3.4028234663852886e38 unbounded), or
   the levels; initialGuess n values or null (all NaN for none); hints (variable index, name,
   value); m stochastic variables drawn by sampleCallback; admissibleShape {combinations,
   length} with admissibleValues for categorical variables (both may be null). A null
   pointer that its count requires, or a hint for a variable index of n or more, is refused
   with status 10 and a message naming it.
   Variable hints (each also under "@QXOpt/" instead of "@QX/"): "@QX/VariableType"
   ("Continuous", "Integer", "Stepped" and "Discrete" over the given levels, "Categorical"),
   "@QX/Resolution" and "@QX/Tolerance" (a number >= 0 or "Auto"), "@QX/FixedValue" (the
   constant the variable is frozen at: within its bounds, an integer for an Integer variable,
   one of the levels for the others, else refused with status 3). An Integer variable takes
   the integers within its bounds (the lower bound rounded up, the upper one down); bounds
   that hold no integer are refused with status 3 and a message naming the variable. An
   initial guess outside its variable's bounds is refused with status 3 ("The initial guess
   for variable 'x0'=0 does not satisfy bounds [1, 5]"), and so is a guess with NaN for
   some variables but not all ("Partial initial guess is not supported!"). An
   unknown hint is refused with status 6. Without an initial guess a run starts from the best
   initial design, else from the centre of the box (moved to a random point of the region of
   linear constraints when there are any). */
QX_API short QXOptSolverSetVariables(QXOptSolverImpl* solver, unsigned int n, const double* initialGuess,
                                     const unsigned int* boundsSizes, const double* const* bounds,
                                     unsigned int hintCount, const unsigned int* hintVariables,
                                     const char* const* hintNames, const char* const* hintValues, unsigned int m,
                                     QXOptSampleCallback sampleCallback, const unsigned int* admissibleShape,
                                     const double* const* admissibleValues);
/* The indexes of the variables of the type key ("Continuous", "Integer", ...): *count
   receives the number; with a buffer, *count is its capacity on entry and the indexes are
   copied when it is large enough. */
QX_API short QXOptGetVariablesIndexes(QXOptSolverImpl* solver, const char* key, int* count, int* indexes);
/* Checks one variable definition (guess may be the hole marker for none) with the checks of
   QXOptSolverSetVariables. */
QX_API short QXOptSolverCheckVariable(QXOptSolverImpl* solver, double guess, unsigned int hintCount,
                                      const char* const* hintNames, const char* const* hintValues,
                                      unsigned int entrySize, const double* entry, const char* name);
/* The same without a solver; failures through error. */
QX_API short QXOptSolverCheckVariable2(double guess, unsigned int hintCount, const char* const* hintNames,
                                       const char* const* hintValues, unsigned int entrySize, const double* entry,
                                       const char* name, QXErrorDescriptionImpl** error);
/* Defines the objectives and constraints, their hints (response index: objectives first,
   then constraints; name; value) and gradient structures (see the evaluate callback); the
   two out-parameters (may be null) receive the numbers of objectives and constraints whose
   noise level the callback returns. evaluate may be null only without responses; a null
   pointer that its count requires, or a hint for a response index beyond the responses, is
   refused with status 10 and a message naming it.
   A constraint holds lower <= c <= upper: a bound that is NaN or at or beyond
   -/+QXOptPositiveInfinity() is no bound (a one-sided constraint), equal bounds make an
   equality. A nonzero gradient flag
   says that the callback gives the derivatives at the entries of that group's structure,
   and only there (a dense gradient lists every response with every variable); a structure
   with entries gives one to every cheap response of its group, else the run is refused with
   status 3. With the flag 0 the optimizer differentiates itself, as "QXOpt/DiffType" says.
   Response hints: "@QX/NoiseLevel" (a number >= 0, or "FromBlackbox": the callback returns
   it), "@QX/EvaluationLimit" (0 to 65535 evaluations, or "Auto"; "@QX/ExpensiveEvaluations"
   is its deprecated name; 0 disables the response's evaluations: the design-of-experiments
   modes leave it out, and an optimization run that leaves a group of responses without any
   evaluation is refused before it starts, QXOptSolverExecute answering 0 with status 6 and
   "The allowed number of objective evaluations is too low. The reasons are:" and a line
   "- Objective f0: evaluations are disabled with a response hint" per such response), "@QX/ObjectiveType" (accepted and
   ignored), each also under
   "@QXOpt/"; and only under "@QXOpt/": "EvaluationCostType" ("Cheap", "Expensive"),
   "LinearityType" ("Linear", "Quadratic", "Generic"), "LinearParameterVector" (the
   coefficients of the variables, then the constant), "ConstraintType"
   ("ExpectationConstraint": its mean over the stochastic variables holds the bounds;
   "ChanceConstraint": it holds them with a probability of at least 1 - alpha) and
   "ConstraintAlpha" (alpha, the largest probability of violating the bounds, in
   [0.0001, 0.9999], required by a chance constraint). */
QX_API short QXOptSolverSetResponses(QXOptSolverImpl* solver, QXOptEvaluateCallback evaluate, unsigned int objectives,
                                     unsigned int constraints, const double* constraintsLower,
                                     const double* constraintsUpper, unsigned int hintCount,
                                     const unsigned int* hintResponses, const char* const* hintNames,
                                     const char* const* hintValues, short objectiveGradients,
                                     unsigned int objectiveNonzeros, const int* objectiveRows,
                                     const int* objectiveColumns, short constraintGradients,
                                     unsigned int constraintNonzeros, const int* constraintRows,
                                     const int* constraintColumns, int* noisyObjectives, int* noisyConstraints);
/* Runs the solver once in the mode, with initial designs (null for none). A record whose
   count is not 0 with a null variables pointer is refused before the run (0, status 10, the
   message naming the pointer); the solver runs once the record is corrected. A solver
   without responses (QXOptSolverSetResponses not called, or called with no objective and
   no constraint) is not refused before the run: the run takes place (1) and ends with
   status 3, "QxOptimizer: No
   observables (objectives/constraints) defined", and the solver cannot run again.
   1 when the run took place; the outcome is the status and the last message: 0 success, 1 improved but
   not converged, 2 infeasible, 3 invalid problem, 4 no response could be evaluated (NaN,
   infinite or never returned; with NaN values the message names the responses, with how
   many of their values were NaN, ahead of the optimizer's own words), 5 internal error, 6 invalid option or a technique
   named in "QXOpt/Techniques" that does not fit the problem (the gradient-based techniques other than
   "[MILP]" and "[SA]" refuse integer, stepped and discrete variables), 7 stopped by a callback (the watcher's 0,
   a failing or throwing callback; the results hold the designs found until then, of an
   optimization run none of status 0 and, without stochastic variables, at least the best
   designs evaluated whole: for one objective or none the best or least violated one, for
   several those no other dominates), 10 wrong usage, 11 a problem that no technique serves
   (among them every problem of more than 100000 variables), 12 out of memory (the results
   then hold, of an optimization run without stochastic variables, the designs the optimizer
   delivered or else the best designs evaluated whole, as for 7). An optimization run whose
   NaN or infinite values keep the optimizer from starting, after designs with finite values
   were evaluated, ends with 1 and those designs, the best evaluated whole as for 7 (with
   NaN values the message names the responses).
   Memory: the design archive keeps at most "/Adapters/DesignArchive/maximal_memory"
   megabytes (10^6 bytes, default 200) of designs, and the four stores of evaluated
   responses (the solver's response cache, the optimizer's cache below its problem layers,
   the problem layer's and the cache of requested designs) a quarter of that each (the last
   two per thread that evaluates), counting every design's
   coordinates and responses (gradient entries included); a store over its share drops its
   oldest designs first. A response dropped is asked of the callback again when it is needed,
   and that evaluation counts against the limits like any other; not the start's: an
   optimization run of one objective without stochastic variables keeps what its start (its
   first design of a finite objective) answered beside the stores, so the check of a claim,
   which judges the design against the start, never asks for it twice. The solver's response cache
   also keeps, within its share, a note for each design that answered a value NaN, infinite or
   beyond +-QXOptPositiveInfinity(): such values of the objectives and constraints, and the
   first gradient entry that was NaN or infinite, in 112 bytes and 16 for each value kept,
   whatever the number of variables. The notes are never dropped, so that such a design's
   status does not depend on the budget; the cache's designs give way to them. The difference
   points of numerical gradients come in batches of no more coordinates than one store's
   share: on 20000 variables with the default budget, at most 312 points to a call.
   The message of a run that ends with 0 is never a warning the run went on from (that stays
   in the log). An optimization run (mode 0) ends with 0
   only when a result design is converged (status 0: the first-order test below accepts
   it; for a multi-objective run its optimal designs, for a run without objectives a
   feasible design); a stop by the evaluation budget ("QXOpt/MaximumIterations") or the time
   limit, an iteration limit, NaN values (the message names the responses), an objective
   unbounded below (one whose values fell by ever growing amounts, many orders of magnitude
   beyond their first falls (the stop during the run waits until they fell by at least |f| at
   their first record, so that it moves with f + C: on f + 1e6 it comes later or not at all), falls that had not died
   down by the end of the run, or reached -QXOptPositiveInfinity() or an absent bound; the message says so; with
   constraints as without, a run whose last falls still grow where no bound or constraint holds its design ends so, its
   message saying that the objective is unbounded below or its minimum lies far beyond) or an internal failure of the
   optimizer give 1 when a feasible design was found and 2 when none was, with the cause in the message and the
   diagnostics; the designs then carry no status 0. A run that ends with 2 and no other
   cause to name (a limit, an optimizer's error or warning) says "Optimization found no
   feasible design." ("DoE generation found no feasible design." in the other modes), never
   "Optimization finished.". A failure of the optimizer's own after it had found a feasible
   design says so in the message ("..., after it had found a feasible design: the result is
   the best one it found.").
   A constraint holds within "QXOpt/ConstraintsTolerance" relative to its bound, at least to 1,
   in the constraint's own units: a constraint written in small units is met only to the
   tolerance in those units (an equality times 1e-6 is met to 1e-5 of the scaled one, 10 in the
   problem's own units), and a bound written as such a constraint no better. Scale each
   constraint to units where a violation of the tolerance means something.
   One rule decides that a run of one objective converged, whatever technique ran it: its
   design passes a first-order test in the problem's own scales, the same for f, W f (W > 0)
   and f + C and for any unit of a variable. Each entry of the projected gradient of the
   Lagrangian at the design (least-squares multipliers of the constraints active within
   "QXOpt/ConstraintsTolerance" relative to the bound, at least to the change the variables'
   sizes make of the constraint, each signed as its side demands; what an active bound holds
   dropped, a bound being active within the same tolerance relative to itself, at least to its
   variable's scale, which for a variable that starts at 0 without a finite box is the distance
   the run moved it, never the caller's unit 1), times its variable's scale (the width of a finite box, else the
   larger of |x| at the start and at the design: each variable's own), is at most "QXOpt/GradientTolerance" times the
   objective's gradient scale (the largest scaled gradient entry at the start among those the start's active bounds
   leave free, or the largest the run met where the start shows none; its scales are the start's, a finite box's
   width, else |x| at the start grown with the design's size to at most 10 times it, so that a design's distance
   tightens the test and loosens the scale no further). The allowance is thus relative to the gradient at
   the start: a start whose gradient is 10^4 times that near the optimum allows a design 10^4 times less accurate; lower
   "QXOpt/GradientTolerance" to tighten it. A start at or beside a minimum shows no gradient scale of its own: where
   the design fails and the start's scale lies within the tolerance of the largest s_i^2 H_ii over the free variables
   (H_ii the Lagrangian's curvature along each, from points beside the design), that curvature stands in as the
   scale, as a start one scale away would set it; without constraints the design must then also lie near the minimum
   the Hessian beside it shows (at most 12 free variables; positive definite, its curvatures within 1e6 of each other
   or, at a design no lower than the start, no value below it beyond rounding a square root of the tolerance of the
   scales away both ways along its flattest curvature; the same from points four steps away, its Newton step within
   the square root of the tolerance of each variable's scale). A local search's design above a feasible value the run
   evaluated, by more than the allowance and 8 rounding units of the objective, gets no status 0. A variable that starts
   at 0 without a finite box must also promise no fall beyond its own allowance by its own curvature along it, taken
   from points a difference step beside the design: "QXOpt/GradientTolerance" times the smaller of the gradient scale
   and the variable's own size, the distance the run moved it times the larger of its entry at the start (where the
   start's bounds and constraints leave it free) and at the design; another variable's steep entry never loosens it.
   Differenced gradients are taken centrally by the test itself, each entry allowed what the values' rounding can make
   of it; where even a step of a hundredth of the variable's scale cannot show the gradient through the rounding, the
   claim is not checked and the run ends with 1. At a kink, where the gradient keeps its size, gradients beside the
   design along the failing variables (at most eight) decide: the design passes where the smallest element of their
   convex hull passes the test. The caller's gradients are taken a difference step beside the design on either side;
   differenced ones four difference steps away, each differenced with one step, so that no difference straddles a
   kink at the design. A differenced gradient whose two one-sided slopes along a variable disagree beyond the
   allowance straddles a kink of its own and is not used (a kink along that variable's axis, seen alike on both sides,
   stands in by its two slopes); no differenced kink is certified while a free variable has no scale of its own.
   Where no certificate is found the run ends with 1, its message saying that "the differences of the objective cannot
   certify a kink there: their own steps straddle one". The solvers stop by their own tests, relative to max(F, |f|)
   with F the smaller of 1 and |f| at the start ("QXOpt/AbsoluteGradientTolerance" makes the gradient test absolute); a
   claim the verdict refuses sends the same solver on once from that design, its gradient test absolute at a hundredth
   of the verdict's allowance, within what is left of the budget, and its best design is judged again (passing also
   within three times the allowance where the second run found no fall beyond a hundredth of it). A claim refused again
   ends with 1, the message giving the test's figures ("The optimizer stopped at a design that fails the first-order
   test: ..."); one that the evaluation limits leave no room to check ends with 1 too. The claim of a global,
   mixed-integer or surrogate-based search (checked within what is left of its budgets) is not sent on and passes within
   ten times the allowance. Stochastic variables, categorical variables and discrete variables whose levels fit no
   common step keep their techniques' own claims in a run of one objective; integer, stepped and other discrete
   variables are held at the design's values and the continuous ones take the test there (a claim they fail ends with
   1); a claim at a level of a stepped or discrete variable in a run of one objective also needs the
   neighbouring levels (one step either way, every other variable as it is, evaluated within the limits) to be no
   better, feasible and below the design's objective beyond the allowance and rounding, else it ends with 1.
   A design of several objectives keeps status 0 only where no feasible design the run evaluated dominates it
   (better in one objective by more than ten times the tolerance times that objective's gradient scale, no worse in
   any; for every kind of variable), and, with continuous variables and none categorical or discrete of uneven
   levels, the smallest element of the convex hull of the objectives' gradients, each divided by its own gradient
   scale (its largest scaled entry free of the active bounds and constraints, over the delivered designs), projected
   as above, passes the test within ten times the allowance, the other variables held at the design's values; where
   the same hull with each gradient divided by its own size at the design shows a direction along which every
   objective falls, up to three points along it are evaluated, and a feasible one that dominates the design as above
   refuses it. Differenced gradients cost 2n points a design, within the evaluation limits and at most as many points
   as the run evaluated, and a design left unchecked gets status 1. Where designs keep 0 the run ends with 0 and a
   warning in the diagnostics says how many got 1 and why, else the run ends with 1 and that message. Status 0 so
   promises local Pareto optimality, not the whole front: designs of a front the global search found only in part keep
   it. On a kinked objective the design may stop short of the kink by more than the test's step: the run then ends with
   1, and the design, not the status, tells whether the run arrived. An optimizer that plans its evaluations within the
   budget it is given (per group of responses the smallest of "QXOpt/MaximumIterations" times
   "QXOpt/ResponsesScalability", "QXOpt/MaximumExpensiveIterations" for expensive responses and their
   "@QX/EvaluationLimit" hints), as the surrogate-based search does, may end there before a
   response's own limit stops the run: with status 1 its message names that budget and
   where it comes from ("The optimizer spent its budget of 10 objective evaluations
   (QXOpt/MaximumIterations) before converging: the result is the best design it found."
   for an expensive objective with "@QX/EvaluationLimit" 30 and "QXOpt/MaximumIterations"
   10). Where some responses' limits are spent while others' are not, the values the
   optimizer can no longer have stop it as undefined ones: the run ends with 1 (2 without a
   feasible design) and the message "The response evaluations limit has been reached.", also
   where the optimizer's own words for the undefined values would have made it; they stay
   among the diagnostics, with a warning that names the responses whose limits are spent
   ("The evaluation limits of Constraint[0] and Constraint[1] are spent: the optimizer
   stopped at the values it could no longer evaluate."). A design-of-experiments run ends with 0
   once its designs are delivered: the initial designs and, when "/QXOpt/DesignPointsCount"
   is set, at most that many new ones (where its searches evaluated more, as under nonlinear
   constraints, the feasible ones first, then the least violated, each with its status); one
   whose search finds no new design to evaluate before it has placed that many feasible ones
   ends with 1, its message saying how many feasible designs it is short and that the
   delivered designs that violate the constraints have status 2.
   "QXOpt/TimeLimit" is counted in seconds on a monotonic clock from the start of the
   evaluations; a stop by the time or evaluation limit is the message. The limit is checked at
   every evaluation and at every iteration of the quadratic programs the solvers solve
   inside (the clock read there at most once per 20 ms), so a run ends after its limit by at
   most one call of the evaluation callback, one such iteration (one linear solve of the
   program's size) and the run's closing work (its final report, and the verdict, which
   evaluates nothing once the limit has passed); for problems of a few variables that is
   well under a second. Each response counts
   its own evaluations against its limit ("QXOpt/MaximumIterations" times
   "QXOpt/ResponsesScalability", or its "@QX/EvaluationLimit"): objectives and constraints
   have budgets of their own, and the limit is not shared among them. A point whose row asks
   for several responses counts once for each of them; so "QXOpt/MaximumIterations" 30 on
   a problem of one objective and two constraints allows 30 objective values and 30 values
   of each constraint, 90 in all. A run with no limit at all (no such option or hint) has
   none: it runs until its techniques' own convergence tests or iteration limits end it,
   which may take long (hundreds of thousands of evaluations on some problems);
   "QXOpt/MaximumIterations" or "@QX/EvaluationLimit" (evaluations) or "QXOpt/TimeLimit"
   (seconds) bounds it. A surrogate-based or robust design run plans its evaluations of
   the expensive responses within their "@QX/EvaluationLimit" and refuses a limit below its
   smallest plan before evaluating anything. A surrogate-based search of one expensive
   objective and the robust design answer status 3 with a message giving the minimum: the
   search needs at least 3; the robust design plans at least 10 replications, times 1.5, per
   design of its plan (for two design variables and one objective "Budget 150 is too small,
   minimal required is 270"). A surrogate-based search of several expensive objectives
   answers status 6 with "Unable to fit given budget B, it appears too small" for the limit B
   given (two objectives over five variables, ZDT1: 11 is refused, 12 fits); a limit that
   its plan accepts runs. */
QX_API short QXOptSolverExecute(QXOptSolverImpl* solver, short mode, const QXOptSampleRecord* initial);

/* The result designs, one point's values together. Each buffer is followed by its size in
   elements (in and out); a null size pointer declares the buffer large enough. Nothing is
   copied when *count is below the number of designs; *count and the sizes are always
   written. So a caller asks first with *count 0 (every buffer may be null), then gives
   buffers of the sizes written: statuses *count entries; x *count times the n design
   variables (design k's variable i at x[k * n + i]); f and fUncertainty *count times the
   objectives; c, psi, cUncertainty and psiUncertainty *count times the constraints (design
   k's constraint j at k * constraints + j). A buffer whose size is below its need stays
   untouched while the others are copied. The designs may include infeasible ones (status
   2) and ones whose responses failed (3 to 6) beside the answer; the answer of a single-objective run is the design of
   smallest objective among those of status 0, or, without any, of status 1; for several
   objectives the designs of status 0 (else 1) form the front; psi tells how far an
   infeasible design misses its bounds. Per design: statuses (0 converged, 1 not dominated:
   the best found without a convergence claim, 2 infeasible, 3 a response failed (NaN), 4
   responses left as hole markers, 5 a response failed but the constraints hold, 6 a response
   failed and a constraint is violated, -1 other); x the variables; f the objectives; c the
   constraints; psi the violation of each constraint relative to its bound,
   max(0, (lower - c) / max(1, |lower|), (c - upper) / max(1, |upper|)) (0 when it holds;
   HS71's x0 x1 x2 x3 >= 25 at 24.99999999667 gives 1.33e-10); and the uncertainties of f,
   c and psi (0 when unknown). With stochastic variables
   f and c are estimates over the design's realizations: an objective or expectation
   constraint its mean, a chance constraint the estimated probability of leaving its bounds
   (its violation frequency), whose psi is max(0, that probability - alpha); psi is 0 where
   the estimate holds the constraint, and the uncertainties are standard errors. With
   expensive responses (robust design) the designs are the optimal set on each design's
   final sample, and one whose estimate violates a constraint has status 2; with one
   objective the answer (status 0) is the design of smallest objective among those whose
   estimates hold the constraints. A realization that answered a response NaN or infinite is
   in no estimate, and such a run ends with 1 and no design of status 0. */
QX_API short QXOptSolverGetResults(QXOptSolverImpl* solver, int* count, int* statuses, int* statusesSize, double* x,
                                   int* xSize, double* f, int* fSize, double* c, int* cSize, double* psi, int* psiSize,
                                   double* fUncertainty, int* fUncertaintySize, double* cUncertainty,
                                   int* cUncertaintySize, double* psiUncertainty, int* psiUncertaintySize);
/* Asks the running optimizer, from any thread (also from the solver's own callbacks), for
   its current optimal set, delivered as the results: 1 when the run delivered it, which it
   does whenever the optimizer works, whatever its technique. 0 when refused: no optimizer
   at work (before QXOptSolverExecute has validated the run and started the optimizer, or
   once the optimizer's work has ended), or asked again from a callback that the delivery
   itself calls (a log line of it). A refusal stores nothing: the status, the message and
   the results stay as they are. A delivery never replaces the final results: the
   optimizer's last report is the run's results, also where a delivery came after it, and
   QXOptSolverExecute returns only when no request of its run is in flight. */
QX_API short QXOptSolverRequestIntermediateResult(QXOptSolverImpl* solver);
/* The diagnostics as a JSON array of [severity, text] (1 a warning, 2 an error, -1 the run
   report of a validation run): the stops and failures of the run, among them the
   optimizer's records that the final message is made of; a size-only answer returns 1. */
QX_API short QXOptSolverGetDiagnostics(QXOptSolverImpl* solver, char* buffer, size_t* length);
/* The solver information as JSON, once a run has been validated: the problem sizes, the
   options set, and "Solvers", the names of the solvers the optimizer ran, in order; a
   size-only answer returns 0. */
QX_API short QXOptSolverGetInfo(QXOptSolverImpl* solver, char* buffer, size_t* length);
/* Writes into count evaluation records the responses the optimizer reconstructs itself. */
QX_API short QXOptEvaluateByCache(QXOptSolverImpl* solver, double* points, size_t count);
/* *withinLimit: 1 while the time limit of the last run is not reached. */
QX_API short QXOptSolverCheckTimeLimit(QXOptSolverImpl* solver, short* withinLimit);

/* The value that marks a response that was not computed, and its tests: CompareHoleMarker
   gives 1 when value is the marker, else 0. */
QX_API double QXOptSolverHoleMarker(void);
QX_API short QXOptSolverCompareHoleMarker(double value);
/* One byte (1 marker, 0 not) per element of a strided array (strides in bytes, any number:
   the elements are read at exactly those offsets). */
QX_API short QXOptSolverCompareBatchHoleMarker(size_t ndim, const size_t* extents, const size_t* strides,
                                               const double* data, const size_t* outputStrides, char* output);
/* The optimizer's infinities, -/+3.4028234663852886e38. */
QX_API double QXOptNegativeInfinity(void);
QX_API double QXOptPositiveInfinity(void);

/* The order of the rows of a strided matrix (strides in bytes, any number), the last column
   most significant, NaN before every number; rows equal in a column (two NaN included) are
   ordered by the next column, then by row index: 64-bit indices into order. */
QX_API short QXOptSolverLexSortMatrix(size_t ndim, const size_t* extents, const size_t* strides, const double* data,
                                      uint64_t* order);
/* The same as 32-bit indices at output + k * outputStride (bytes, at least 4). */
QX_API short QXOptSolverLexSortMatrix2(size_t ndim, const size_t* extents, const size_t* strides, const double* data,
                                       char* output, size_t outputStride);
/* Per design of the sample, the status with which the optimizer reports it in its optimal
   set, or -1; failures go to the options manager's last error. */
QX_API short QXOptSolverFilter(int nv, unsigned int nf, unsigned int nc, const double* constraintsLower,
                               const double* constraintsUpper, QXOptionsManagerImpl* options, int* result,
                               const QXOptSampleRecord* sample);
/* Validates the option values of a JSON object of name to value. */
QX_API short QXOptValidateOptionsValue(const char* json, QXErrorDescriptionImpl** error);
/* The registered name of an option, in memory from the allocator. */
QX_API short QXOptNormalizeOptionName2(const char* name, void* (*allocator)(uint64_t), QXErrorDescriptionImpl** error);

#ifdef __cplusplus
}
#endif

#endif
