/* The optimizer's C interface, called as a C caller calls it: the solver handle and its
   copy-out protocols, the option table, variables, responses, the run over the stub
   driver (the runs through the optimizer's own driver are in opt_driver_test.c), batch evaluation, results, diagnostics
   and the stand-alone utilities. */
#define _POSIX_C_SOURCE 200112L
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_hooks.h"
#include "opt_support.h"

/* A run without initial designs. */
static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

/* One buffer serves every copy-out in these tests. The strings that last_error and diagnostics_of
   return point into it, so the next call of either one overwrites them: finish checking one text
   before asking for the other. */
static char text[65536];

/* Builds a double from its exact bit pattern. The copy by bytes keeps a NaN's payload, which tells
   the hole marker from other NaN values. */
static double from_bits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

/* The reverse of from_bits. A NaN compares unequal even to itself, so the marker's value can be
   checked only through its bits. */
static uint64_t to_bits(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

/* Reads the solver's message into text. The size goes in as the buffer's capacity; when the call
   answers 0 the text becomes "(failed)", which equals no expected message, so the comparing check
   fails instead of reading an old text. */
static const char* last_error(QXOptSolverImpl* s) {
  size_t size = sizeof(text);
  if (!QXOptSolverGetLastError(s, text, &size)) strcpy(text, "(failed)");
  return text;
}

/* Works as last_error does, for the diagnostics list, and into the same buffer: a pointer obtained
   from last_error shows the diagnostics after this call. */
static const char* diagnostics_of(QXOptSolverImpl* s) {
  size_t size = sizeof(text);
  if (!QXOptSolverGetDiagnostics(s, text, &size)) strcpy(text, "(failed)");
  return text;
}

/* ---- A recording caller. ---- */

typedef struct Caller {
  /* Counts calls, not points: one call can carry a whole batch, whose size lastCount holds. */
  int evaluateCalls;
  unsigned lastCount;
  /* Coordinates per point. With stochastic variables it exceeds the number of design variables,
     because the sample is appended to the design. */
  unsigned lastWidth;
  unsigned lastResponses;
  /* The request flags of the latest call, point after point: response r of point q is at q *
     lastResponses + r. Flags from index 64 on are not recorded. */
  short requested[64];
  /* The coordinates of the latest call, point after point: coordinate k of point q is at q *
     lastWidth + k, again cut off at 64 entries. */
  double points[64];
  int fail;     /* the evaluate callback answers 0 */
  int omit;     /* leaves response 0 unreturned */
  double value; /* the value of response 0 when not NaN */
  /* This flag, not the content of value, decides whether value replaces response 0. That lets a
     test hand over a NaN as the value. */
  int useValue;
  int loggerFailAt; /* the logger answers 0 on this line (1-based), 0 never */
  /* Counts also the lines that no longer fit into log, so loggerFailAt refers to the true line
     number. */
  int loggerLines;
  /* The watcher's answer. A zeroed Caller therefore asks the run to stop, and a test that needs
     status 0 sets it to 1 first. request_results stores the solver's answer here instead. */
  int watcherAnswer;
  int watcherCalls;
  /* Makes sample answer 0 although it has filled its buffer. */
  int sampleFail;
  /* The logged lines, each followed by a line end. The logger looks for the terminating NUL, so
     the Caller has to be zeroed before the first line arrives. */
  char log[16384];
} Caller;

/* Records the batch, then answers response r of a point with x0 + 10 r, whatever the other
   coordinates are. At x0 = 0.5 the objective is 0.5 and a constraint behind it is 10.5. The
   constraints of make_solver lie in [-1, 1] and its variables in [0, 1], so a design with such a
   constraint is infeasible, and tests use this to get an infeasible result. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* c = (Caller*)userData;
  unsigned q, r;
  ++c->evaluateCalls;
  c->lastCount = count;
  c->lastWidth = width;
  c->lastResponses = responseCount;
  /* The recording comes before the failure exit, so a test can inspect a call that answers 0 as
     well. */
  for (q = 0; q < count * responseCount && q < 64; ++q) c->requested[q] = requested[q];
  for (q = 0; q < count * width && q < 64; ++q) c->points[q] = points[q];
  /* Answers 0 with responses and returned left untouched. */
  if (c->fail) return 0;
  for (q = 0; q < count; ++q) {
    for (r = 0; r < responseCount; ++r) {
      /* Values nobody asked for are neither computed nor flagged; a response known from the
         initial sample stays as the library has it. */
      if (!requested[q * responseCount + r]) continue;
      /* The callback still answers 1, but the returned flag of response 0 is not set. This is how
         a test gets a successful call with a missing value. */
      if (r == 0 && c->omit) continue;
      /* The substitute value applies to response 0, which is the first objective; the constraints
         keep the formula. */
      responses[q * responseCount + r] = (r == 0 && c->useValue) ? c->value : points[q * width] + 10.0 * r;
      returned[q * responseCount + r] = 1;
    }
  }
  return 1;
}

/* Appends the line to the Caller's log and counts it. Tests search the log with strstr afterwards,
   so the order and the exact wording of lines are both available to them. */
static short logger(int level, const char* line, void* userData) {
  Caller* c = (Caller*)userData;
  size_t used = strlen(c->log);
  (void)level;
  ++c->loggerLines;
  /* The 2 covers the line end and the terminating NUL. A line that does not fit is dropped whole,
     and a shorter one after it may still be stored. */
  if (used + strlen(line) + 2 < sizeof(c->log)) {
    strcat(c->log, line);
    strcat(c->log, "\n");
  }
  /* Answers 0 on exactly one line; later lines, if any come, are answered with 1 again. With
     loggerFailAt 0 it does not fail. */
  return c->loggerFailAt != 0 && c->loggerLines == c->loggerFailAt ? 0 : 1;
}

/* Counts the call and gives the prepared answer: 0 ends the run with status 7 and "Terminated by
   user", as test_failing_callbacks checks. */
static short watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Caller* c = (Caller*)userData;
  (void)flag;
  (void)force;
  (void)solver;
  ++c->watcherCalls;
  return (short)c->watcherAnswer;
}

/* Fills the buffer with 0.5 in all count * dimension places, so a test can recognize the sample
   inside the points passed to evaluate. The failing variant fills it too and differs in its answer
   alone. */
static short sample(unsigned count, double* buffer, unsigned dimension, void* userData) {
  Caller* c = (Caller*)userData;
  unsigned i;
  for (i = 0; i < count * dimension; ++i) buffer[i] = 0.5;
  return c->sampleFail ? 0 : 1;
}

/* A solver with variables in [0, 1] (one per bound pair), nf objectives and nc
   constraints in [-1, 1], hints as given. */
static QXOptSolverImpl* make_solver(Caller* c, unsigned nv, unsigned nf, unsigned nc, unsigned hintCount,
                                    const unsigned* hintResponses, const char* const* hintNames,
                                    const char* const* hintValues) {
  /* Static because the bound pointers refer to it; all variables share this one pair. */
  static const double box[2] = {0.0, 1.0};
  /* Room for 8 variables, and below for 8 constraints. The counts are not checked, so a test that
     needs more has to enlarge these arrays. */
  const double* bounds[8];
  double lower[8], upper[8];
  unsigned i;
  /* The Caller becomes the solver's user data and comes back in every callback above, so it has to
     outlive the solver. */
  QXOptSolverImpl* s = QXOptSolverNew(c);
  for (i = 0; i < nv; ++i) bounds[i] = box;
  for (i = 0; i < nc; ++i) {
    lower[i] = -1.0;
    upper[i] = 1.0;
  }
  /* Installs the recording logger and watcher before the definition. A test that wants another
     watcher replaces it with a second call, as test_watcher_may_ask_for_results does. */
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, watcher), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, nv, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, nf, nc, lower, upper, hintCount, hintResponses, hintNames,
                                       hintValues, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

/* Makes the runs go over the stub driver, which ends with the given status. The choice lasts
   beyond the calling test: later tests run over the stub driver without selecting it, so a test
   that changes the status puts 0 back. */
static void set_stub_status(int status) { anvil_test_use_stub_driver(status); }

/* The message of an optimization run that found no feasible design. */
static const char* const kNoFeasibleDesign = "Optimization found no feasible design.";

/* ---- Tests. ---- */

static void test_handle_and_copy_out(void) {
  /* Null handles and null outputs are answered with 0. The message's copy-out works in two steps:
     a call without a buffer reports the size with the terminating NUL, and a call with enough room
     copies the text. */
  QXOptSolverImpl* s = QXOptSolverCreate(NULL);
  size_t size = 0;
  int status = -1;
  char small[1];
  CHECK(s != NULL);
  CHECK_EQ_INT(QXOptSolverFree(NULL), 0);
  CHECK_EQ_INT(QXOptSolverExecute(NULL, 0, &no_designs), 0);
  CHECK_EQ_INT(QXOptSolverGetStatus(NULL, &status), 0);
  /* A null output pointer on a valid solver is refused just as a null solver is. */
  CHECK_EQ_INT(QXOptSolverGetStatus(s, NULL), 0);
  CHECK_EQ_INT(QXOptSolverGetStatus(s, &status), 1);
  CHECK_EQ_INT(status, 0);
  CHECK(QXOptSolverGetOptionsManager(NULL) == NULL);
  CHECK(QXOptSolverGetOptionsManager(s) != NULL);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(NULL, NULL, NULL), 0);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, NULL, NULL), 1);
  /* A new solver's message: size 1, copied into one byte. */
  CHECK_EQ_INT(QXOptSolverGetLastError(NULL, NULL, &size), 0);
  CHECK_EQ_INT(QXOptSolverGetLastError(s, NULL, NULL), 0);
  /* The size query answers 0 although it has filled in the size, so a caller has to read the size
     and not the answer. QXOptSolverGetDiagnostics answers 1 to the same query. */
  CHECK_EQ_INT(QXOptSolverGetLastError(s, NULL, &size), 0);
  CHECK_EQ_INT(size, 1);
  /* The x shows that the terminator is really written; an untouched byte would fail the check
     below. */
  small[0] = 'x';
  CHECK_EQ_INT(QXOptSolverGetLastError(s, small, &size), 1);
  CHECK_EQ_INT(small[0], 0);
  /* Three designs without their variables are refused before the run, as a setter refuses a
     null pointer its count requires: status 10, naming the pointer. */
  {
    QXOptSampleRecord three = {NULL, NULL, NULL, NULL, NULL, 3};
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, &three), 0);
    CHECK_EQ_INT(status_of(s), 10);
    CHECK_EQ_STR(last_error(s), "The argument `initial->variables` is null, although initial->count is not 0.");
  }

  /* A stored message: exact size copies, one byte less only reports. */
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 3);
  /* Back to 0, so the size checked below can come only from the query. */
  size = 0;
  CHECK_EQ_INT(QXOptSolverGetLastError(s, NULL, &size), 0);
  CHECK_EQ_INT(size, strlen("No variable is defined.") + 1);
  /* One byte short of the message. The fill with x shows that nothing is copied then, not even a
     part. */
  size -= 1;
  memset(text, 'x', sizeof(text));
  CHECK_EQ_INT(QXOptSolverGetLastError(s, text, &size), 0);
  CHECK_EQ_INT(text[0], 'x');
  /* The refused call has put the required size back into size, so repeating it unchanged succeeds. */
  CHECK_EQ_INT(QXOptSolverGetLastError(s, text, &size), 1);
  CHECK_EQ_STR(text, "No variable is defined.");
  /* A null record is a run without initial designs. */
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 0);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK_EQ_STR(last_error(s), "No variable is defined.");
  CHECK_EQ_INT(QXOptSolverFree(s), 1);
}

/* Absolute names: under "/QXOpt/" the manager takes the solver's internal options, those a run
   reads and the six none reads, each checked against its range (code 2), and refuses every
   other name as unknown (code 1), a public name written with a leading slash and a misspelt
   one included; the optimizer's own paths pass through to the run. */
static void test_internal_option_names(void) {
  static const struct {
    const char* name;
    const char* value;
    int accepted; /* 1 accepted; 0 refused as unknown (code 1); 2 a refused value (code 2) */
  } cases[] = {
      {"/QXOpt/WatcherCallGap", "0", 1},
      {"/qxopt/designpointscount", "20", 1},
      {"/QXOpt/NormalizeInputs", "True", 1},
      {"/OptimizationManager/stochastic_problem_type", "STOCHASTIC_PROBLEM_MEAN_VARIANCE", 1},
      {"/QxOptimizer/allow_reconstruction", "0", 1},
      {"/QXOpt/MaxParallel", "4", 0},
      {"/QXOpt/WatcherCalGap", "0", 0},
      {"/QXOpt/", "1", 0},
      {"/QXOpt/MaxNestedParalel", "4", 0},
      /* The options no run reads exist and validate their values. */
      {"/QXOpt/ExposeAnalyticCache", "True", 1},
      {"/QXOpt/ExposeAnalyticCache", "maybe", 2},
      {"/QXOpt/ForcedCacheSize", "10", 1},
      {"/QXOpt/ForcedCacheSize", "0", 1},
      {"/QXOpt/ForcedCacheSize", "-2", 2},
      {"/QXOpt/RestoreAnalyticResponsesThreshold", "0.5", 1},
      {"/QXOpt/RestoreAnalyticResponsesThreshold", "-0.5", 2},
      {"/qxopt/evaluateresultsubset", "feasible", 1},
      {"/QXOpt/EvaluateResultSubset", "Best", 2},
      {"/QXOpt/MaxNestedParallel", "1", 1},
      {"/QXOpt/MaxNestedParallel", "31", 1},
      {"/QXOpt/MaxNestedParallel", "32", 2},
      {"/QXOpt/PreprocessLinearResponses", "False", 1},
      {"/QXOpt/PreprocessLinearResponses", "2", 2},
  };
  /* One solver serves all rows. The options are not reset in between, so a row must not depend on
     an earlier one being absent. */
  QXOptSolverImpl* s = QXOptSolverNew(NULL);
  QXOptionsManagerImpl* m = QXOptSolverGetOptionsManager(s);
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    int32_t code = -1;
    /* The setter's answer is 1 just for rows marked 1. Rows marked 0 and 2 both give 0 and are
       told apart by the error code read below. */
    const short r = QXOptionsManagerSetOption(m, cases[i].name, cases[i].value);
    /* Names the row on stderr, since the checks below are shared by all of them. */
    if (r != (cases[i].accepted == 1)) fprintf(stderr, "option %s = %s\n", cases[i].name, cases[i].value);
    CHECK_EQ_INT(r, cases[i].accepted == 1);
    if (cases[i].accepted != 1) {
      size_t size = sizeof(text);
      CHECK_EQ_INT(QXOptionsManagerGetLastErrorStatus(m, &code), 1);
      /* Translates the table's mark to the manager's code. For example "/QXOpt/MaxNestedParallel"
         with "32" is marked 2 and expects code 2, an existing option with a refused value;
         "/QXOpt/MaxParallel" is marked 0 and expects code 1. */
      CHECK_EQ_INT(code, cases[i].accepted == 0 ? 1 : 2);
      CHECK_EQ_INT(QXOptionsManagerGetLastError(m, text, &size), 1);
      if (cases[i].accepted == 0) CHECK(strstr(text, "Unknown option name") != NULL);
    }
  }
  QXOptSolverFree(s);
}

/* Checks the public options in four steps: the list of names, the ends of each tested range, the
   description texts, and the default after a reset. The ranges in the texts have to agree with the
   rows of the table. */
static void test_option_table(void) {
  QXOptSolverImpl* s = QXOptSolverNew(NULL);
  QXOptionsManagerImpl* m = QXOptSolverGetOptionsManager(s);
  size_t count = 0, size = sizeof(text);
  char* p;
  size_t i;
  int all_public = 1;
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(m, &count, text, &size), 1);
  /* The number of public options. Adding or removing one means changing it here. */
  CHECK_EQ_INT(count, 33);
  /* The names stand back to back in the buffer, each with its own NUL, so the next one starts
     strlen + 1 bytes further on. */
  for (i = 0, p = text; i < count; ++i, p += strlen(p) + 1)
    if (strncmp(p, "QXOpt/", 6) != 0) all_public = 0;
  CHECK(all_public);
  {
    /* Mostly pairs on both sides of a limit: MaxParallel takes 512 and refuses 513, Seed takes 1
       and refuses 0 and 2147483647, FrontDensity refuses both 0 and 1000. The other rows cover
       names and values in another case and lists with an unknown entry. */
    static const struct {
      const char* name;
      const char* value;
      int accepted;
    } cases[] = {
        {"QXOpt/MaxParallel", "1", 1},
        {"QXOpt/MaxParallel", "512", 1},
        {"QXOpt/MaxParallel", "513", 0},
        {"QXOpt/BatchSize", "65536", 1},
        {"QXOpt/BatchSize", "65537", 0},
        {"QXOpt/FrontDensity", "0", 0},
        {"QXOpt/FrontDensity", "1", 1},
        {"QXOpt/FrontDensity", "999", 1},
        {"QXOpt/FrontDensity", "1000", 0},
        {"QXOpt/Seed", "0", 0},
        {"QXOpt/Seed", "1", 1},
        {"QXOpt/Seed", "2147483647", 0},
        {"QXOpt/MaximumExpensiveIterations", "2147483647", 1},
        {"QXOpt/NumDiffStepSize", "1", 1},
        {"QXOpt/NumDiffStepSize", "1.1920928955078125e-07", 1},
        {"QXOpt/NumDiffStepSize", "1e-07", 0},
        {"QXOpt/ConstraintsTolerance", "1", 0},
        {"QXOpt/GlobalPhaseIntensity", "Auto", 1},
        {"QXOpt/GlobalPhaseIntensity", "0", 1},
        {"QXOpt/GlobalPhaseIntensity", "1", 1},
        {"QXOpt/GlobalPhaseIntensity", "1.5", 0},
        {"qxopt/loglevel", "warn", 1},
        {"QXOpt/Techniques", "[SQP, sbo]", 1},
        {"QXOpt/Techniques", "[SQP, Nope]", 0},
    };
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
      short r;
      /* The size is capacity on the way in and length on the way out, so it is set anew before
         each copy-out here. */
      size = sizeof(text);
      /* Each row starts from the defaults; otherwise a value kept from an earlier row could answer
         for one that was refused. */
      QXOptionsManagerResetOptions(m);
      /* A row counts as accepted when the value can be set and is then read back as valid. If
         setting it fails, the second call is skipped, so a 0 does not tell which of the two
         refused. */
      r = (short)(QXOptionsManagerSetOption(m, cases[i].name, cases[i].value) &&
                  QXOptionsManagerGetValidatedOption(m, cases[i].name, text, &size));
      if (r != cases[i].accepted) fprintf(stderr, "option %s = %s\n", cases[i].name, cases[i].value);
      CHECK_EQ_INT(r, cases[i].accepted);
    }
  }
  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, "QXOpt/FrontDensity", text, &size), 1);
  /* The round brackets mean that both ends are excluded, in agreement with the refused rows 0 and
     1000 above. */
  CHECK(strstr(text, "(0, 1000)") != NULL);
  CHECK(strstr(text, "Approximate number of Pareto optimal solutions to be generated.") != NULL);
  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, "QXOpt/MaxParallel", text, &size), 1);
  /* The text is JSON, where a quote inside a string is escaped. The search therefore includes the
     backslashes. */
  CHECK(strstr(text, "uses the half of the value given by the \\\"OMP_NUM_THREADS\\\" environment variable") != NULL);
  /* The range text says what the default outside the range means. */
  CHECK(strstr(text, "[1, 513) or 0 (automatic)") != NULL);
  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, "QXOpt/LocalSearch", text, &size), 1);
  CHECK(strstr(text, "Switch the local search mode in surrogate-based optimization.") != NULL);
  CHECK(strstr(text, "\"Disabled\"") != NULL && strstr(text, "\"Forced\"") != NULL);
  size = sizeof(text);
  /* An internal option can be queried too, but its text has no "Description" entry. */
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, "/QXOpt/ContourLevel", text, &size), 1);
  CHECK(strstr(text, "\"Description\"") == NULL);
  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, "QXOpt/Seed", text, &size), 1);
  /* Half open: 1 belongs to the range and 2147483647 does not, as the rows above check. */
  CHECK(strstr(text, "[1, 2147483647)") != NULL);
  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, "QXOpt/Techniques", text, &size), 1);
  CHECK(strstr(text, "Vector of enumerated values") != NULL);
  /* The list may be written with or without a space after the commas. Both forms are accepted,
     while the names and their order are fixed. */
  CHECK(strstr(text,
               "\"FD\", \"MILP\", \"MO\", \"MoM\", \"MS\", \"NCG\", \"NLS\", \"PM\", \"Powell\", \"PQP\", \"QP\", "
               "\"RDO\", \"RL\", \"SA\", \"SBO\", \"SO\", \"SQ2P\", \"SQP\"") != NULL ||
        strstr(text,
               "\"FD\",\"MILP\",\"MO\",\"MoM\",\"MS\",\"NCG\",\"NLS\",\"PM\",\"Powell\",\"PQP\",\"QP\",\"RDO\","
               "\"RL\",\"SA\",\"SBO\",\"SO\",\"SQ2P\",\"SQP\"") != NULL);
  size = sizeof(text);
  /* Clears whatever the table's last row left behind, so the next query returns the default. That
     default is 0, outside the range for given values, and stands for automatic. */
  QXOptionsManagerResetOptions(m);
  CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXOpt/MaxParallel", text, &size), 1);
  CHECK_EQ_STR(text, "0");
  QXOptSolverFree(s);
}

/* The hole marker is a NaN with a payload of its own. The test fixes which bit patterns count as
   the marker, then applies the batch check to the same matrix in two memory layouts. */
static void test_markers(void) {
  const double h = QXOptSolverHoleMarker();
  double matrix[12];
  double column_major[12];
  char out_row[12], out_col[12];
  /* All strides are in bytes. Row-major, the next row is 4 doubles (32) away and the next column
     8; column-major, the next row is 8 away and the next column 3 doubles (24). The flags are
     single bytes, 4 to a row. */
  size_t extents[2] = {3, 4}, row_strides[2] = {32, 8}, col_strides[2] = {8, 24}, out_strides[2] = {4, 1};
  int i, j;
  CHECK(to_bits(h) == 0x7FFFAAAAAB3E7FFFull);
  CHECK_EQ_INT(QXOptSolverCompareHoleMarker(h), 1);
  /* The sign bit is ignored, so a marker that was negated on its way is still recognized. */
  CHECK_EQ_INT(QXOptSolverCompareHoleMarker(-h), 1);
  /* A second pattern, with the two middle 16-bit groups exchanged, counts as the marker too. */
  CHECK_EQ_INT(QXOptSolverCompareHoleMarker(from_bits(0x7FFFAB3EAAAA7FFFull)), 1);
  /* One digit away from the marker and already an ordinary NaN. test_batch_evaluation uses the
     same pattern for a NaN that has to be kept as a value. */
  CHECK_EQ_INT(QXOptSolverCompareHoleMarker(from_bits(0x7FFFAAAAAB5E7FFFull)), 0);
  /* The usual quiet NaN is not a marker, so a callback's own NaN is not mistaken for a missing
     value. */
  CHECK_EQ_INT(QXOptSolverCompareHoleMarker(from_bits(0x7FF8000000000000ull)), 0);
  CHECK_EQ_INT(QXOptSolverCompareHoleMarker(0.0), 0);
  CHECK_EQ_INT(QXOptSolverCompareHoleMarker(1.0), 0);
  /* The optimizer's infinity is the largest finite float, not the infinity of a double. A finite
     double such as 1e40 can therefore lie beyond it. */
  CHECK(QXOptPositiveInfinity() == 3.4028234663852886e38);
  CHECK(QXOptNegativeInfinity() == -3.4028234663852886e38);
  for (i = 0; i < 3; ++i)
    for (j = 0; j < 4; ++j) {
      /* A checkerboard: the cell is a marker when i + j is odd. Cell (0, 1) is one, cell (1, 1)
         holds 1 * 4 + 1 = 5. */
      matrix[i * 4 + j] = (i + j) % 2 ? h : i * 4 + j;
      column_major[j * 3 + i] = matrix[i * 4 + j];
    }
  /* Both calls use the same output strides, so the two flag arrays have to be identical although
     the inputs are laid out differently. */
  CHECK_EQ_INT(QXOptSolverCompareBatchHoleMarker(2, extents, row_strides, matrix, out_strides, out_row), 1);
  CHECK_EQ_INT(QXOptSolverCompareBatchHoleMarker(2, extents, col_strides, column_major, out_strides, out_col), 1);
  /* Recovers row and column from the flat index: i = 6 is row 1, column 2, the sum 3 is odd, so
     the flag is 1. */
  for (i = 0; i < 12; ++i) CHECK_EQ_INT(out_row[i], ((i / 4) + (i % 4)) % 2);
  CHECK(memcmp(out_row, out_col, 12) == 0);
  /* With no dimension there is nothing to read, and null pointers are accepted. */
  CHECK_EQ_INT(QXOptSolverCompareBatchHoleMarker(0, NULL, NULL, NULL, NULL, NULL), 1);
  /* With a shape that is not empty, a null matrix is refused. */
  CHECK_EQ_INT(QXOptSolverCompareBatchHoleMarker(2, extents, row_strides, NULL, out_strides, out_row), 0);
}

/* The last column is the leading sort key and earlier columns break its ties. The result is a list
   of row indexes; the matrix itself stays where it is. */
static void test_sorting(void) {
  double rows[6] = {1, 5, 0, 5, 2, 3};
  double column[4];
  size_t extents2[2] = {3, 2}, strides2[2] = {16, 8}, extents1[1] = {4}, strides1[1] = {8};
  size_t zero[2] = {0, 2}, three[3] = {1, 1, 1}, strides3[3] = {8, 8, 8};
  /* Filled with 9, which is no valid row index here, so an entry the call does not write shows up. */
  uint64_t order[4] = {9, 9, 9, 9};
  char out[32];
  uint32_t idx;
  column[0] = 3;
  column[1] = from_bits(0x7FF8000000000000ull);
  column[2] = 1;
  column[3] = 3;
  CHECK_EQ_INT(QXOptSolverLexSortMatrix(2, extents2, strides2, rows, order), 1);
  /* The last column is 5, 5, 3, so row 2 comes first. Rows 0 and 1 tie at 5 and are ordered by
     their first column, 1 and 0, which puts row 1 before row 0. */
  CHECK(order[0] == 2 && order[1] == 1 && order[2] == 0);
  CHECK_EQ_INT(QXOptSolverLexSortMatrix(1, extents1, strides1, column, order), 1);
  /* The NaN of row 1 comes before all numbers, then 1 of row 2. The two values 3 keep their index
     order, 0 before 3. */
  CHECK(order[0] == 1 && order[1] == 2 && order[2] == 0 && order[3] == 3);
  /* With zero rows the call succeeds and must leave the output alone; 77 would otherwise be lost. */
  order[0] = 77;
  CHECK_EQ_INT(QXOptSolverLexSortMatrix(2, zero, strides2, rows, order), 1);
  CHECK(order[0] == 77);
  /* More than two dimensions are refused. */
  CHECK_EQ_INT(QXOptSolverLexSortMatrix(3, three, strides3, rows, order), 0);
  /* The last argument is the distance in bytes between the indexes written. A 4-byte index does
     not fit into 3 bytes, so the call is refused. */
  CHECK_EQ_INT(QXOptSolverLexSortMatrix2(1, extents1, strides1, column, out, 3), 0);
  /* The pattern shows which bytes are written: with a distance of 8, the index takes bytes 0 to 3
     and bytes 4 to 7 stay as they were. */
  memset(out, 0x55, sizeof(out));
  CHECK_EQ_INT(QXOptSolverLexSortMatrix2(1, extents1, strides1, column, out, 8), 1);
  /* Copied out by bytes, because a char array need not be aligned for a 32-bit integer. */
  memcpy(&idx, out, 4);
  CHECK_EQ_INT(idx, 1);
  memcpy(&idx, out + 8, 4);
  CHECK_EQ_INT(idx, 2);
  CHECK_EQ_INT((unsigned char)out[4], 0x55);
}

/* Byte strides that are no multiple of a double's size are read at exactly those offsets,
   and rows equal in a column (two NaN included) are ordered by the next column, then by
   their index. Each case is a matrix of rows x columns values laid out with the strides. */
static void test_sorting_strides_and_ties(void) {
  static const struct {
    /* The strides are in bytes, first from row to row, then from column to column. The second is
       not used for a matrix of one column. */
    size_t rows, columns, strides[2];
    double values[6][2];
    /* The expected order, worked out for the second case: rows 0, 1, 3 and 4 have NaN in the last
       column and precede row 2. Among them the first column decides, NaN (row 3), 0 (row 1), 1
       (row 0), 3 (row 4), which gives 3, 1, 0, 4, 2. */
    uint64_t order[6];
  } cases[] = {
      /* one column at a stride of 12 bytes */
      {4, 1, {12, 0}, {{9, 0}, {2, 0}, {5, 0}, {1, 0}}, {3, 1, 2, 0}},
      /* two columns, rows 20 bytes apart: NaN first in the last column, ties broken by the first */
      {5, 2, {20, 8}, {{1, NAN}, {0, NAN}, {5, 2}, {NAN, NAN}, {3, NAN}}, {3, 1, 0, 4, 2}},
      /* the same, column-major with an odd column stride: equal rows keep their index order */
      {5, 2, {12, 60}, {{7, 1}, {7, 1}, {NAN, 1}, {7, 0}, {NAN, 1}}, {3, 2, 4, 0, 1}},
  };
  size_t k, i, j;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    unsigned char buffer[256];
    char out[6 * 8];
    uint64_t order[6];
    /* A matrix of one column is passed as one-dimensional, so both shapes of the interface are
       covered. */
    const size_t ndim = cases[k].columns > 1 ? 2 : 1;
    const size_t extents[2] = {cases[k].rows, cases[k].columns};
    /* The gaps between the values are filled too, so a read at a rounded offset returns something
       that is not in the matrix and spoils the order. */
    memset(buffer, 0xEE, sizeof buffer);
    /* Writes value (i, j) at byte i * strides[0] + j * strides[1]. In the third case row 4, column
       1 starts at 4 * 12 + 60 = 108, well inside the 256 bytes. */
    for (i = 0; i < cases[k].rows; ++i)
      for (j = 0; j < cases[k].columns; ++j)
        memcpy(buffer + i * cases[k].strides[0] + j * cases[k].strides[1], &cases[k].values[i][j], sizeof(double));
    /* The sorting is asked for twice, with 64-bit indexes and with 32-bit indexes 8 bytes apart;
       both have to give the same order. */
    CHECK_EQ_INT(QXOptSolverLexSortMatrix(ndim, extents, cases[k].strides, (const double*)(const void*)buffer, order),
                 1);
    CHECK_EQ_INT(QXOptSolverLexSortMatrix2(ndim, extents, cases[k].strides, (const double*)(const void*)buffer, out, 8),
                 1);
    for (i = 0; i < cases[k].rows; ++i) {
      uint32_t narrow;
      memcpy(&narrow, out + i * 8, 4);
      if (order[i] != cases[k].order[i]) fprintf(stderr, "sorting case %u: row %u\n", (unsigned)k, (unsigned)i);
      CHECK(order[i] == cases[k].order[i]);
      CHECK(narrow == cases[k].order[i]);
    }
  }
  {
    /* The hole-marker test at a stride of 12 bytes flags exactly the rows that hold one, laid
       out contiguously and as one column of a wider layout. */
    const double h = QXOptSolverHoleMarker(), values[5] = {1, h, 2, 3, h};
    const size_t extents1[1] = {5}, strides1[1] = {12}, out1[1] = {1};
    /* The same column as a matrix of 5 x 1. The column stride of 4 has no effect, as the only
       column index is 0. */
    const size_t extents2[2] = {5, 1}, strides2[2] = {12, 4}, out2[2] = {1, 1};
    unsigned char buffer[128];
    char flags[5];
    memset(buffer, 0, sizeof buffer);
    for (i = 0; i < 5; ++i) memcpy(buffer + i * 12, &values[i], sizeof(double));
    CHECK_EQ_INT(
        QXOptSolverCompareBatchHoleMarker(1, extents1, strides1, (const double*)(const void*)buffer, out1, flags), 1);
    /* The values at rows 1 and 4 are the markers. */
    for (i = 0; i < 5; ++i) CHECK_EQ_INT(flags[i], i == 1 || i == 4);
    /* Wipes the flags of the first call, so the second check cannot pass on old answers. */
    memset(flags, 9, sizeof flags);
    CHECK_EQ_INT(
        QXOptSolverCompareBatchHoleMarker(2, extents2, strides2, (const double*)(const void*)buffer, out2, flags), 1);
    for (i = 0; i < 5; ++i) CHECK_EQ_INT(flags[i], i == 1 || i == 4);
  }
}

/* Calls the setter with one mistake after another on the same solver, then with a correct
   definition, and at last queries the variables by type. The status after each call shows what a
   failed setter leaves behind and what the next one clears. */
static void test_variables(void) {
  Caller c;
  QXOptSolverImpl* s;
  static const double box[2] = {0.0, 5.0};
  const double* bounds[3] = {box, box, box};
  const unsigned hv[2] = {1, 2};
  /* The second name and value are in lower case: hints are matched without regard to case, and
     both variables end up as integers. */
  const char* hn[2] = {"@QX/VariableType", "@qx/variabletype"};
  const char* hvals[2] = {"Integer", "integer"};
  const unsigned bad_v[1] = {0};
  const char* bad_n[1] = {"@QX/Colour"};
  const char* bad_val[1] = {"blue"};
  /* The quotient 0.0 / 0.0 is a NaN, which here marks a guess that is missing for one variable of
     three. */
  const double partial[3] = {1.0, 0.0 / 0.0, 1.0};
  int count = 0, idx[3] = {-1, -1, -1};
  memset(&c, 0, sizeof c);
  s = QXOptSolverNew(&c);
  /* No variable; hints of indexes n and above are dropped first. */
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 0, NULL, NULL, bounds, 2, hv, hn, hvals, 0, NULL, NULL, NULL), 0);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK_EQ_STR(last_error(s), "No variable is defined.");
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 3, NULL, NULL, bounds, 1, bad_v, bad_n, bad_val, 0, NULL, NULL, NULL), 0);
  CHECK_EQ_INT(status_of(s), 6);
  CHECK_EQ_STR(last_error(s), "\tVariable '0': unknown hint '@QX/Colour': 'blue'");
  /* The fatal status stays, and a later setter resets it. */
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 3, partial, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 0);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK_EQ_STR(last_error(s), "Partial initial guess is not supported!");
  /* One stochastic variable is announced without a callback to sample it. */
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 3, NULL, NULL, bounds, 1, hv, hn, hvals, 1, NULL, NULL, NULL), 0);
  CHECK_EQ_STR(last_error(s), "Sample callback cannot be empty for stochastic problems.");
  /* A correct definition succeeds on the same solver, and the status goes back to 0. */
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 3, NULL, NULL, bounds, 2, hv, hn, hvals, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(status_of(s), 0);
  /* Indexes: the count, then a buffer whose capacity *count gives. */
  CHECK_EQ_INT(QXOptGetVariablesIndexes(NULL, "Integer", &count, idx), 0);
  CHECK_EQ_INT(QXOptGetVariablesIndexes(s, "Integer", NULL, idx), 0);
  /* Without a buffer the call just counts, and unlike a message size query it answers 1. */
  CHECK_EQ_INT(QXOptGetVariablesIndexes(s, "Integer", &count, NULL), 1);
  CHECK_EQ_INT(count, 2);
  /* A capacity of 1 is too small for two indexes. The call still answers 1 and reports 2, but
     copies nothing, so a caller has to compare the count with its capacity. */
  count = 1;
  CHECK_EQ_INT(QXOptGetVariablesIndexes(s, "Integer", &count, idx), 1);
  CHECK_EQ_INT(count, 2);
  CHECK_EQ_INT(idx[0], -1);
  /* The count of 2 left by the previous call is now the capacity, and the type name is matched
     without regard to case. */
  CHECK_EQ_INT(QXOptGetVariablesIndexes(s, "INTEGER", &count, idx), 1);
  CHECK(idx[0] == 1 && idx[1] == 2);
  CHECK_EQ_INT(QXOptGetVariablesIndexes(s, "Continuous", &count, idx), 1);
  CHECK(count == 1 && idx[0] == 0);
  /* An unknown type name is a failure that stores status 6, while the earlier calls with null
     arguments are simply answered with 0. */
  CHECK_EQ_INT(QXOptGetVariablesIndexes(s, "Round", &count, idx), 0);
  CHECK_EQ_INT(status_of(s), 6);
  QXOptSolverFree(s);
}

/* A fixed value is checked once for both the definition and the single-variable check: it
   lies within the bounds and is of the variable's kind (an integer, one of the levels), else
   both refuse it with status 3. An integer variable whose bounds hold no integer is refused
   the same way, with a message naming it. Each case: type, bounds or levels, fixed value
   (NULL for none), accepted, and a text the refusal holds. */
static void test_fixed_values_and_integer_ranges(void) {
  static const struct {
    const char* type;
    /* The number of entries: 2 for a pair of bounds, 3 for a list of levels. */
    unsigned size;
    double entry[3];
    const char* fixed;
    int accepted;
    const char* message;
  } cases[] = {
      {"Continuous", 2, {0, 1}, "0.25", 1, NULL},
      {"Continuous", 2, {0, 1}, "100", 0, "The constant value for variable 'x0'=100 does not satisfy bounds [0, 1]"},
      {"Continuous", 2, {0, 1}, "-0.5", 0, "does not satisfy bounds [0, 1]"},
      {"Integer", 2, {0, 5}, "2", 1, NULL},
      {"Integer", 2, {0, 5}, "2.5", 0, "The constant value for integer variable 'x0'=2.5 is not an integer."},
      {"Integer", 2, {0, 5}, "7", 0, "does not satisfy bounds [0, 5] or is not an integer."},
      {"Integer", 2, {0.5, 3.5}, "0", 0, "does not satisfy bounds [0.5, 3.5] or is not an integer."},
      {"Integer", 2, {0.5, 3.5}, NULL, 1, NULL},
      {"Integer", 2, {0.5, 1.5}, NULL, 1, NULL},
      {"Integer", 2, {0.2, 0.8}, NULL, 0, "Integer variable `x0` has no integer value within its bounds [0.2, 0.8]."},
      {"Integer", 2, {-0.8, -0.2}, NULL, 0, "Integer variable `x0` has no integer value within its bounds"},
      {"Stepped", 3, {1, 2, 3}, "2", 1, NULL},
      {"Stepped", 3, {1, 2, 3}, "2.5", 0, "The constant value for stepped variable 'x0'=2.5 not found"},
      {"Discrete", 3, {1, 2, 4}, "3", 0, "not found among provided values [1,2,4,]."},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const char* names[2] = {"@QX/VariableType", "@QX/FixedValue"};
    const char* values[2] = {cases[k].type, cases[k].fixed};
    /* Without a fixed value the count is 1, so the second hint, whose value would be null, is not
       passed at all. */
    const unsigned hintVariables[2] = {0, 0}, hintCount = cases[k].fixed ? 2 : 1;
    const double* bounds[1] = {cases[k].entry};
    QXOptSolverImpl* s = QXOptSolverNew(NULL);
    QXErrorDescriptionImpl* e = NULL;
    short code = -1;
    size_t size = sizeof(text);
    /* First path: the whole definition, which stores a refusal in the solver. */
    const short defined = QXOptSolverSetVariables(s, 1, NULL, &cases[k].size, bounds, hintCount, hintVariables, names,
                                                  values, 0, NULL, NULL, NULL);
    /* Second path: the single-variable check, which reports through an error object. The marker as
       the guess means that no guess is given, so the outcome depends on the bounds and hints
       alone. */
    const short checked = QXOptSolverCheckVariable2(QXOptSolverHoleMarker(), hintCount, names, values, cases[k].size,
                                                    cases[k].entry, "x0", &e);
    if (defined != cases[k].accepted || checked != cases[k].accepted)
      fprintf(stderr, "variable case %u: defined %d, checked %d: %s\n", (unsigned)k, defined, checked, last_error(s));
    CHECK_EQ_INT(defined, cases[k].accepted);
    CHECK_EQ_INT(checked, cases[k].accepted);
    if (!cases[k].accepted) {
      CHECK_EQ_INT(status_of(s), 3);
      /* The table holds a part of the message, as the two paths may surround it with different
         words. */
      CHECK(strstr(last_error(s), cases[k].message) != NULL);
      CHECK(e != NULL && QXErrorDescriptionGetErrorCode(e, &code) && code == 3);
      /* This copies into the shared buffer, which is fine because the solver's message has been
         checked by then. */
      CHECK(e != NULL && QXErrorDescriptionGetMessage(e, text, &size) && strstr(text, cases[k].message) != NULL);
    }
    if (e) QXErrorDescriptionFree(e);
    QXOptSolverFree(s);
  }
}

/* Follows the status through a series of checks on one solver: an argument error leaves it alone,
   status 6 is not replaced by a later 3, but a 3 is replaced by a later 6. The second half covers
   the variant that needs no solver. */
static void test_check_variable(void) {
  QXOptSolverImpl* s = QXOptSolverNew(NULL);
  QXErrorDescriptionImpl* e = NULL;
  short code = 0;
  size_t size = sizeof(text);
  const double box[2] = {0.0, 1.0}, inverted[2] = {2.0, 1.0}, levels[3] = {1.0, 2.0, 2.0};
  const char* tn[1] = {"@QX/VariableType"};
  const char* tv[1] = {"Stepped"};
  const char* un[1] = {"@QX/Shape"};
  const char* uv[1] = {"round"};
  CHECK_EQ_INT(QXOptSolverCheckVariable(NULL, 0.5, 0, NULL, NULL, 2, box, "x"), 0);
  CHECK_EQ_INT(QXOptSolverCheckVariable(s, 0.5, 0, NULL, NULL, 2, NULL, "x"), 0);
  CHECK_EQ_INT(QXOptSolverCheckVariable(s, 0.5, 0, NULL, NULL, 2, box, NULL), 0);
  {
    /* The array of hint names or values is there, but its entry is null. Both variants refuse
       that, the second with code 10. */
    const char* missing[1] = {NULL};
    CHECK_EQ_INT(QXOptSolverCheckVariable(s, 0.5, 1, missing, uv, 2, box, "x"), 0);
    CHECK_EQ_INT(QXOptSolverCheckVariable2(0.5, 1, un, missing, 2, box, "x", &e), 0);
    CHECK(e != NULL && QXErrorDescriptionGetErrorCode(e, &code) && code == 10);
    /* A refusal hands over an error object that the caller has to free. */
    QXErrorDescriptionFree(e);
  }
  /* The refused calls so far were argument errors, and none of them has changed the solver's
     status. */
  CHECK_EQ_INT(status_of(s), 0);
  CHECK_EQ_INT(QXOptSolverCheckVariable(s, 0.5, 0, NULL, NULL, 2, box, "x"), 1);
  /* The hole marker stands for a guess that is not given, so it passes although it is no number
     within the bounds. */
  CHECK_EQ_INT(QXOptSolverCheckVariable(s, QXOptSolverHoleMarker(), 0, NULL, NULL, 2, box, "x"), 1);
  /* Status 6 stays when an invalid problem follows. */
  CHECK_EQ_INT(QXOptSolverCheckVariable(s, 0.5, 1, un, uv, 2, box, "x"), 0);
  CHECK_EQ_INT(status_of(s), 6);
  CHECK_EQ_STR(last_error(s), "Variable 'x' has unknown hint '@QX/Shape': 'round'");
  CHECK_EQ_INT(QXOptSolverCheckVariable(s, 0.5, 0, NULL, NULL, 2, inverted, "x"), 0);
  /* Inverted bounds alone would give status 3; the 6 of the unknown hint is kept. */
  CHECK_EQ_INT(status_of(s), 6);
  QXOptSolverFree(s);
  /* A bound at the optimizer's infinity is written as the stream writes an infinity. */
  {
    /* The value -1e300 is finite, but it lies beyond the optimizer's infinity and is therefore
       shown as -inf in the message. */
    const double fromInfinity[2] = {QXOptPositiveInfinity(), 1.0}, toMinusInfinity[2] = {0.0, -1e300};
    s = QXOptSolverNew(NULL);
    CHECK_EQ_INT(QXOptSolverCheckVariable(s, QXOptSolverHoleMarker(), 0, NULL, NULL, 2, fromInfinity, "x0"), 0);
    CHECK_EQ_INT(status_of(s), 3);
    CHECK_EQ_STR(last_error(s), "Variable `x0` has invalid bounds [inf, 1], lower > upper.");
    CHECK_EQ_INT(QXOptSolverCheckVariable(s, QXOptSolverHoleMarker(), 0, NULL, NULL, 2, toMinusInfinity, "x0"), 0);
    CHECK_EQ_STR(last_error(s), "Variable `x0` has invalid bounds [0, -inf], lower > upper.");
    QXOptSolverFree(s);
  }
  /* Status 3 is replaced by a later 6. */
  s = QXOptSolverNew(NULL);
  /* The guess 1.5 is outside [0, 1]: a problem error, status 3. */
  CHECK_EQ_INT(QXOptSolverCheckVariable(s, 1.5, 0, NULL, NULL, 2, box, "x"), 0);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK_EQ_STR(last_error(s), "The initial guess for variable 'x'=1.5 does not satisfy bounds [0, 1]");
  CHECK_EQ_INT(QXOptSolverCheckVariable(s, 0.5, 1, un, uv, 2, box, "x"), 0);
  CHECK_EQ_INT(status_of(s), 6);
  QXOptSolverFree(s);

  /* One hint is announced, but both hint arrays are null. */
  CHECK_EQ_INT(QXOptSolverCheckVariable2(0.5, 1, NULL, NULL, 2, box, "x", &e), 0);
  CHECK(e != NULL && QXErrorDescriptionGetErrorCode(e, &code) && code == 10);
  QXErrorDescriptionFree(e);
  /* The levels are 1, 2, 2. The repeated 2 is what is refused, with code 3. */
  CHECK_EQ_INT(QXOptSolverCheckVariable2(2.0, 1, tn, tv, 3, levels, "y", &e), 0);
  CHECK(e != NULL && QXErrorDescriptionGetErrorCode(e, &code) && code == 3);
  CHECK(QXErrorDescriptionGetMessage(e, text, &size));
  CHECK_EQ_STR(text, "Values in range must be unique. Encountered `2.000000` twice in variable `y`.");
  QXErrorDescriptionFree(e);
  CHECK_EQ_INT(QXOptSolverCheckVariable2(0.5, 0, NULL, NULL, 0, NULL, "z", &e), 0);
  CHECK(e != NULL && QXErrorDescriptionGetErrorCode(e, &code) && code == 10);
  QXErrorDescriptionFree(e);
  /* An address that is no object. The call has to overwrite it with null on success, so a caller
     may test the pointer without having cleared it; it is not read or freed here. */
  e = (QXErrorDescriptionImpl*)1;
  CHECK_EQ_INT(QXOptSolverCheckVariable2(0.5, 0, NULL, NULL, 2, box, "x", &e), 1);
  CHECK(e == NULL);
}

/* Uses a new solver for each hint case, so the status checked belongs to that case alone. The
   solver has its variables before the responses are set. */
static void test_responses(void) {
  Caller c;
  QXOptSolverImpl* s;
  static const double box[2] = {0.0, 1.0};
  const double* bounds[1] = {box};
  double lower[1] = {-1}, upper[1] = {1};
  int nobj = -1, ncon = -1;
  /* Response indexes run over the objectives first and then the constraints: with one objective,
     index 1 is the constraint. */
  const unsigned r1[2] = {0, 1};
  /* The same hint under two prefixes, one for each response; both are accepted. */
  const char* noiseN[2] = {"@QX/NoiseLevel", "@QXOpt/NoiseLevel"};
  const char* noiseV[2] = {"FromBlackbox", "FromBlackbox"};
  /* Two names for one limit. Given together for the same response they have to agree, and 3
     against 4 is refused. */
  const char* limN[2] = {"@QX/ExpensiveEvaluations", "@QX/EvaluationLimit"};
  const char* limV[2] = {"3", "4"};
  const unsigned r0[1] = {0};
  const char* linN[1] = {"@QXOpt/LinearParameterVector"};
  /* The value holds a nan that can be parsed, so the refusal concerns the data and not the form of
     the text. */
  const char* linV[1] = {"[1, nan]"};
  const char* unkN[1] = {"@QX/Unknown"};
  const char* unkV[1] = {"1"};
  memset(&c, 0, sizeof c);
  s = QXOptSolverNew(&c);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(NULL, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                       NULL, NULL, NULL, NULL),
               0);
  /* The noise given by the blackbox: one objective and one constraint. */
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 1, lower, upper, 2, r1, noiseN, noiseV, 0, 0, NULL, NULL, 0, 0,
                                       NULL, NULL, &nobj, &ncon),
               1);
  /* Noise that comes from the blackbox leaves the reported counts at the one objective and one
     constraint defined. */
  CHECK(nobj == 1 && ncon == 1);
  QXOptSolverFree(s);

  s = QXOptSolverNew(&c);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  {
    const unsigned both[2] = {0, 0};
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 2, both, limN, limV, 0, 0, NULL, NULL, 0, 0,
                                         NULL, NULL, NULL, NULL),
                 0);
    CHECK_EQ_INT(status_of(s), 6);
    CHECK_EQ_STR(last_error(s),
                 "The @QX/ExpensiveEvaluations and @QX/EvaluationLimit hints are set to different values: 3 != 4.");
  }
  QXOptSolverFree(s);
  /* A NaN coefficient: a data error, reported as status 5 by this export. */
  s = QXOptSolverNew(&c);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 1, r0, linN, linV, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               0);
  CHECK_EQ_INT(status_of(s), 5);
  CHECK_EQ_STR(last_error(s), "The @QXOpt/LinearParameterVector hint value contains invalid (NaN or Infinite) values.");
  QXOptSolverFree(s);
  s = QXOptSolverNew(&c);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 1, r0, unkN, unkV, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               0);
  CHECK_EQ_INT(status_of(s), 6);
  CHECK_EQ_STR(last_error(s), "\tObjective '0': unknown hint '@QX/Unknown': '1'");
  QXOptSolverFree(s);
}

/* Mode 7 goes through the whole preparation and is refused after it. That makes the preparation
   visible in the log without a run, and shows that a solver which got that far is locked. */
static void test_mode_seven_prepares_then_fails(void) {
  Caller c;
  QXOptSolverImpl* s;
  memset(&c, 0, sizeof c);
  s = make_solver(&c, 2, 1, 0, 0, NULL, NULL, NULL);
  QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/LogLevel", "Debug");
  /* Comes back in the log below as /Adapters/maximal_concurrency with the same value 2. */
  QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/ResponsesScalability", "2");
  CHECK_EQ_INT(QXOptSolverExecute(s, 7, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 10);
  CHECK_EQ_STR(last_error(s), "Invalid or unsupported solver operation mode!");
  /* These lines are written before the mode is refused, so they prove that the problem and the
     option mapping were processed. */
  CHECK(strstr(c.log, "Number of variables: 2") != NULL);
  CHECK(strstr(c.log, "  - x0:  in [0, 1] range") != NULL);
  CHECK(strstr(c.log, "The following options are really used:") != NULL);
  CHECK(strstr(c.log, "  /Adapters/maximal_concurrency: 2") != NULL);
  /* Without initial designs there is nothing to evaluate during the preparation. */
  CHECK_EQ_INT(c.evaluateCalls, 0);
  /* Validated: no second run, no new callbacks; the fatal status stays. */
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 0);
  /* The second call uses a valid mode and still reports the first refusal. */
  CHECK_EQ_STR(last_error(s), "Invalid or unsupported solver operation mode!");
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, NULL, NULL), 0);
  QXOptSolverFree(s);
}

/* The same refused mode with an initial sample: the preparation completes the sample first, so the
   callback is called once before the run fails. */
static void test_mode_seven_evaluates_the_initial_sample(void) {
  Caller c;
  QXOptSolverImpl* s;
  double xs[2] = {0.1, 0.2};
  /* Two designs without objective values, so both values are missing. */
  QXOptSampleRecord initial = {NULL, NULL, NULL, NULL, NULL, 2};
  const unsigned r0[1] = {0};
  const char* n0[1] = {"@QXOpt/EvaluationCostType"};
  const char* v0[1] = {"Expensive"};
  initial.variables = xs;
  memset(&c, 0, sizeof c);
  s = make_solver(&c, 1, 1, 0, 1, r0, n0, v0);
  /* With a scalability of 3, the two missing points are sent as a batch of three. */
  QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/ResponsesScalability", "3");
  CHECK_EQ_INT(QXOptSolverExecute(s, 7, &initial), 0);
  CHECK_EQ_STR(last_error(s), "Invalid or unsupported solver operation mode!");
  /* The missing objective values were asked with one filler point. */
  CHECK_EQ_INT(c.evaluateCalls, 1);
  CHECK_EQ_INT(c.lastCount, 3);
  /* The first two points are the sample in its order. The third is a filler, recognized by
     differing from both. */
  CHECK(c.points[0] == 0.1 && c.points[1] == 0.2 && c.points[2] != 0.1 && c.points[2] != 0.2);
  CHECK(strstr(c.log, "Analyzing the allowed number of evaluations for each expensive response:") != NULL);
  QXOptSolverFree(s);
}

/* A watcher that calls the solver back from inside the run. It keeps the solver's answer in
   watcherAnswer and itself answers 1, so the run goes on whatever that answer was. */
static short request_results(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Caller* c = (Caller*)userData;
  (void)flag;
  (void)force;
  ++c->watcherCalls;
  c->watcherAnswer = QXOptSolverRequestIntermediateResult(solver);
  return 1;
}

static void test_watcher_may_ask_for_results(void) {
  Caller c;
  QXOptSolverImpl* s;
  /* From here on the runs go over the stub driver (the front end's own checks). */
  set_stub_status(0);
  memset(&c, 0, sizeof c);
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  /* Replaces the watcher that make_solver installed; callbacks may still be changed, as no run has
     validated the solver yet. */
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, request_results), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(c.watcherCalls, 1);
  /* The stub driver runs no optimizer: nothing to deliver, and the refusal stores nothing. */
  CHECK_EQ_INT(c.watcherAnswer, 0);
  /* The refused request inside the watcher has not changed the outcome of the run. */
  CHECK_EQ_INT(status_of(s), 0);
  QXOptSolverFree(s);
}

static void test_final_status_rule(void) {
  /* Per driver status: the run's status in mode 0 with one feasible result design (claimed
     as converged by SUCCESS and NO_CHANGE only) and with one infeasible design, and in mode
     1 (no evaluation, no result: a failure of the optimizer is an internal error). A run
     status 0 needs a converged design; a failure (iteration limit, internal error, NaN)
     gives 1 beside a feasible design and 2 beside an infeasible one, names the cause in the
     message and the diagnostics, and leaves no design claimed as converged. */
  static const int mode0[11] = {0, 1, 0, 1, 3, 1, 1, 6, 1, 1, 11};
  /* Reading the tables for driver status 5, an iteration limit: the run ends with 1 beside a
     feasible design, with 2 beside an infeasible one, and with 5 in mode 1. */
  static const int infeasible0[11] = {2, 2, 2, 2, 3, 2, 2, 6, 2, 2, 11};
  static const int mode1[11] = {0, 1, 0, 2, 3, 5, 5, 6, 0, 4, 11};
  static const char* const causes[11] = {NULL,
                                         NULL,
                                         NULL,
                                         NULL,
                                         NULL,
                                         "The optimizer reached its iteration limit before convergence.",
                                         "Internal error: the optimizer ended with status 6 before convergence.",
                                         NULL,
                                         NULL,
                                         "The optimizer stopped at NaN or infinite values before convergence.",
                                         NULL};
  int w, constraints;
  for (w = 0; w <= 10; ++w) {
    Caller c;
    QXOptSolverImpl* s;
    /* The constraint decides the feasibility. Without it the single design is feasible; with it
       the callback answers x0 + 10, which is above the upper limit of 1. */
    for (constraints = 0; constraints <= 1; ++constraints) {
      /* The capacity is 4 although one design is expected, and -100 is no status, so an entry that
         was not written is noticed. */
      int count = 4, statuses[4] = {-100, -100, -100, -100};
      const int expected = constraints ? infeasible0[w] : mode0[w];
      memset(&c, 0, sizeof c);
      /* The zeroed answer would stop the run, and its status would then be that of the watcher
         instead of the driver's. */
      c.watcherAnswer = 1;
      set_stub_status(w);
      s = make_solver(&c, 1, 1, (unsigned)constraints, 0, NULL, NULL, NULL);
      /* The answer 1 means that the run took place. Whether it succeeded is told by the status
         alone. */
      CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
      if (status_of(s) != expected) fprintf(stderr, "  driver status %d, %d constraints\n", w, constraints);
      CHECK_EQ_INT(status_of(s), expected);
      {
        /* A run of status 1 that no failure ended names that it did not converge, one of
           status 2 that it found no feasible design. */
        /* An internal failure after a feasible design names that design as the result. */
        const char* const cause = w == 6 && expected == 1
                                      ? "Internal error: the optimizer ended with status 6 before convergence, after "
                                        "it had found a feasible design: the result is the best one it found."
                                  : causes[w]     ? causes[w]
                                  : expected == 1 ? "The optimizer stopped without converging: the result is the best "
                                                    "design it found."
                                  : expected == 2 ? kNoFeasibleDesign
                                                  : NULL;
        /* A null cause stands for the plain closing message. That holds for status 0 and also for
           3, 6 and 11, which this table does not treat as failures of the optimizer. */
        CHECK_EQ_STR(last_error(s), cause ? cause : "Optimization finished.");
        if (cause) CHECK(strstr(diagnostics_of(s), cause) != NULL);
      }
      CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                         NULL, NULL, NULL, NULL, NULL, NULL),
                   1);
      /* For statuses above 2 the returned designs are not checked. */
      if (expected <= 2) {
        /* The design agrees with the run: converged exactly when the run status is 0. */
        CHECK_EQ_INT(count, 1);
        CHECK_EQ_INT(statuses[0], expected);
      }
      QXOptSolverFree(s);
    }
    /* Clears the counters of the mode 0 runs, so the check for no evaluation below concerns mode 1
       alone. */
    memset(&c, 0, sizeof c);
    s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
    CHECK_EQ_INT(QXOptSolverExecute(s, 1, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), mode1[w]);
    if (w == 5 || w == 6) {
      /* Compares the 48 characters up to the driver's status number, so the same check serves 5
         and 6. */
      CHECK(strncmp(last_error(s), "Internal error: the optimizer ended with status ", 48) == 0);
    } else if (w == 9) {
      CHECK_EQ_STR(last_error(s), "No design with finite responses was found.");
    } else if (mode1[w] == 2) {
      CHECK_EQ_STR(last_error(s), "DoE generation found no feasible design.");
    } else {
      CHECK_EQ_STR(last_error(s), "DoE generation finished.");
    }
    CHECK_EQ_INT(c.evaluateCalls, 0);
    /* The expected text is the JSON list of the diagnostics with one entry of level -1, whose
       message is itself JSON and has its quotes escaped. */
    if (w == 0) CHECK_EQ_STR(diagnostics_of(s), "[[-1,\"{\\\"_details\\\":{}}\"]]");
    QXOptSolverFree(s);
  }
  /* Puts the stub driver back to success, as the tests that follow run over it and expect status
     0. */
  set_stub_status(0);
}

/* A definition that a setter refused: the setter stores its status and message, a run
   refuses to start with the same status and message (calling nothing), and once the
   definition is corrected the run starts from a clear status. */
static void test_refused_definitions(void) {
  static const double box[2] = {0.0, 1.0}, nanLow[2] = {0.0 / 0.0, 1.0};
  static const double partial[2] = {0.5, 0.0 / 0.0};
  static const double lower[1] = {-1.0}, upper[1] = {1.0};
  static const unsigned hv[1] = {0};
  /* The hint name lacks its last letter and is therefore unknown. */
  static const char* typo[1] = {"@QX/VariableTyp"};
  static const char* integer[1] = {"Integer"};
  static const struct {
    /* Values 0 to 6 select a faulty definition of the variables, 7 and 8 a faulty definition of
       the responses. */
    int which; /* the refused call below */
    int status;
    const char* message;
  } cases[] = {
      {0, 3, "Partial initial guess is not supported!"},
      {1, 6, "\tVariable '0': unknown hint '@QX/VariableTyp': 'Integer'"},
      {2, 3, "Sample callback cannot be empty for stochastic problems."},
      {3, 3, "Variable `x0` has a NaN bound [nan, 1]."},
      {4, 10, "The argument `bounds` is null, although variables are defined."},
      {5, 10, "The argument `bounds[1]` is null, although its size is not 0."},
      {6, 10, "The argument `hintVariables` is null, although hintCount is not 0."},
      {7, 10, "The argument `evaluate` is null, although responses are defined."},
      {8, 10, "The argument `constraintsLower` is null, although constraints is not 0."},
  };
  size_t i;
  set_stub_status(0);
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    Caller c;
    QXOptSolverImpl* s;
    const double* bounds[2] = {box, box};
    /* The array is there but its second entry is null, and the message has to name that entry. */
    const double* halfBounds[2] = {box, NULL};
    const double* nanBounds[2] = {nanLow, box};
    short r = 1;
    memset(&c, 0, sizeof c);
    c.watcherAnswer = 1;
    s = QXOptSolverNew(&c);
    QXOptSolverSetCallbacks(s, logger, watcher);
    /* Defines the other half of the problem correctly first, so the refused call is the one thing
       wrong when the run is tried. */
    if (cases[i].which < 7) {
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                           NULL, NULL, NULL, NULL),
                   1);
    } else {
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    }
    switch (cases[i].which) {
      case 0:
        r = QXOptSolverSetVariables(s, 2, partial, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
        break;
      case 1:
        r = QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 1, hv, typo, integer, 0, NULL, NULL, NULL);
        break;
      case 2:
        r = QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 1, NULL, NULL, NULL);
        break;
      case 3:
        r = QXOptSolverSetVariables(s, 2, NULL, NULL, nanBounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
        break;
      case 4:
        r = QXOptSolverSetVariables(s, 2, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
        break;
      case 5:
        r = QXOptSolverSetVariables(s, 2, NULL, NULL, halfBounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
        break;
      case 6:
        r = QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 1, NULL, typo, integer, 0, NULL, NULL, NULL);
        break;
      case 7:
        r = QXOptSolverSetResponses(s, NULL, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL, NULL,
                                    NULL, NULL);
        break;
      default:
        /* The upper limits are given and the lower ones are null, with one constraint. */
        r = QXOptSolverSetResponses(s, evaluate, 1, 1, NULL, upper, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                    NULL, NULL, NULL);
    }
    if (r != 0 || status_of(s) != cases[i].status) fprintf(stderr, "refused definition case %d\n", cases[i].which);
    CHECK_EQ_INT(r, 0);
    CHECK_EQ_INT(status_of(s), cases[i].status);
    CHECK_EQ_STR(last_error(s), cases[i].message);
    /* The run refuses to start and calls nothing. */
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 0);
    CHECK_EQ_INT(status_of(s), cases[i].status);
    CHECK_EQ_STR(last_error(s), cases[i].message);
    /* The counter is still 0 here, which is why the check after the corrected run may expect
       exactly 1. */
    CHECK_EQ_INT(c.evaluateCalls, 0);
    /* Corrected, the run starts from a clear status with no message of the refusal; its
       only design violates the constraint (x0 + 10 > 1), so it ends with status 2. */
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 1, lower, upper, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                         NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(status_of(s), 2);
    CHECK_EQ_STR(last_error(s), kNoFeasibleDesign);
    CHECK_EQ_INT(c.evaluateCalls, 1);
    QXOptSolverFree(s);
  }
}

/* A query that failed before the run leaves no status to the run. */
static void test_run_starts_from_a_clear_status(void) {
  /* Two solvers: one with a stored failure of a query, one with a request that was refused
     silently. Both runs have to end with status 0 and the plain closing message. */
  static const double box[2] = {0.0, 1.0};
  int k;
  set_stub_status(0);
  for (k = 0; k < 2; ++k) {
    Caller c;
    QXOptSolverImpl* s;
    memset(&c, 0, sizeof c);
    c.watcherAnswer = 1;
    s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
    if (k == 0) {
      /* The guess 1.5 is outside [0, 1] and leaves status 3, which the run has to clear. */
      CHECK_EQ_INT(QXOptSolverCheckVariable(s, 1.5, 0, NULL, NULL, 2, box, "x"), 0);
      CHECK_EQ_INT(status_of(s), 3);
    } else {
      /* A refused request stores nothing. */
      CHECK_EQ_INT(QXOptSolverRequestIntermediateResult(s), 0);
      CHECK_EQ_INT(status_of(s), 0);
    }
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), 0);
    CHECK_EQ_STR(last_error(s), "Optimization finished.");
    QXOptSolverFree(s);
  }
}

/* Asks for results, diagnostics, information and the time limit before and after a run. The three
   solvers share one Caller; the first two do not run, so the counts checked later belong to the
   third. */
static void test_run_results_and_queries(void) {
  Caller c;
  QXOptSolverImpl* s;
  int count = 0, statuses[4], ssize = 4, xsize = 0, fsize = 0, csize = 0;
  double x[4], f[4];
  size_t size = 0;
  short within = 0;
  memset(&c, 0, sizeof c);
  c.watcherAnswer = 1;
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  /* Before a run. */
  CHECK_EQ_INT(QXOptSolverGetResults(NULL, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               0);
  /* Before a run the call succeeds and sets the sizes to 0, also the size of the constraints,
     whose buffer is null. */
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, &ssize, x, &xsize, f, &fsize, NULL, &csize, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               1);
  CHECK(count == 0 && ssize == 0 && xsize == 0 && fsize == 0 && csize == 0);
  size = 0;
  CHECK_EQ_INT(QXOptSolverGetDiagnostics(s, NULL, &size), 1);
  /* The empty list "[]" and its NUL. */
  CHECK_EQ_INT(size, 3);
  /* A capacity of 100 without a buffer is a contradiction and is refused, whereas size 0 without a
     buffer is a query. */
  size = 100;
  CHECK_EQ_INT(QXOptSolverGetDiagnostics(s, NULL, &size), 0);
  CHECK_EQ_STR(diagnostics_of(s), "[]");
  size = 0;
  /* The information needs a run first. The failure stores status 5, so the next check starts with
     a new solver. */
  CHECK_EQ_INT(QXOptSolverGetInfo(s, NULL, &size), 0);
  CHECK_EQ_INT(status_of(s), 5);
  CHECK_EQ_STR(last_error(s), "Optimization problem was not initialized!");
  QXOptSolverFree(s);
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverRequestIntermediateResult(NULL), 0);
  CHECK_EQ_INT(QXOptSolverRequestIntermediateResult(s), 0);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK_EQ_STR(last_error(s), "");
  QXOptSolverFree(s);

  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  /* With no time limit set and no run started, the time counts as within the limit. */
  CHECK_EQ_INT(QXOptSolverCheckTimeLimit(NULL, &within), 0);
  CHECK_EQ_INT(QXOptSolverCheckTimeLimit(s, &within), 1);
  CHECK_EQ_INT(within, 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK_EQ_INT(c.evaluateCalls, 1);
  CHECK_EQ_INT(c.watcherCalls, 1);
  /* Without a guess the stub run evaluates the middle of [0, 1], exactly 0.5. */
  CHECK_NEAR(c.points[0], 0.5, 0);
  /* Results: nothing copied while *count is too small, the sizes always reported. */
  count = 0;
  xsize = fsize = 4;
  /* A value outside the bounds. It has to survive the next call, whose count of 0 leaves no room
     for the one design. */
  x[0] = -7;
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, &ssize, x, &xsize, f, &fsize, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               1);
  CHECK(count == 1 && ssize == 1 && xsize == 1 && fsize == 1);
  CHECK(x[0] == -7);
  /* The count of 1 reported by the previous call is now the capacity, so the arrays are filled.
     The objective size may be null. */
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, &ssize, x, &xsize, f, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(statuses[0], 0); /* the run's SUCCESS claims its design */
  CHECK_NEAR(x[0], 0.5, 0);
  /* The callback answers x0 + 10 * 0, so the objective equals the variable. */
  CHECK_NEAR(f[0], 0.5, 0);
  /* Information: size only answers 0. */
  size = 0;
  CHECK_EQ_INT(QXOptSolverGetInfo(s, NULL, &size), 0);
  CHECK(size > 1);
  /* The size reported by the refused query is passed on unchanged as the capacity. */
  CHECK_EQ_INT(QXOptSolverGetInfo(s, text, &size), 1);
  CHECK(strstr(text, "\"Number of variables\": 1") != NULL);
  CHECK(strstr(text, "\"Constraints gradients\": false") != NULL);
  /* Queries leave the status alone; setters after validation fail. */
  CHECK_EQ_INT(QXOptSolverCheckTimeLimit(s, &within), 1);
  CHECK_EQ_INT(within, 1);
  /* The run has validated the solver, so its callbacks are fixed. The refusal replaces the run's
     status with 10. */
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, NULL, NULL), 0);
  CHECK_EQ_INT(status_of(s), 10);
  CHECK_EQ_STR(last_error(s), "Reinitialization after validation!");
  CHECK_EQ_INT(QXOptEvaluateByCache(NULL, x, 1), 0);
  x[0] = 0.25;
  f[0] = QXOptSolverHoleMarker();
  CHECK_EQ_INT(QXOptEvaluateByCache(s, x, 1), 1);
  CHECK(x[0] == 0.25 && QXOptSolverCompareHoleMarker(f[0]));
  QXOptSolverFree(s);
}

/* Runs small problems over the stub driver and looks at what reaches the callback: which points,
   which responses, how many fillers. The results then show how missing, infinite and NaN values
   come back. */
static void test_batch_evaluation(void) {
  Caller c;
  QXOptSolverImpl* s;
  double xs[3] = {0.1, 0.2, 0.3}, fs[3] = {1.0, 2.0, 3.0};
  QXOptSampleRecord initial;
  int count = 3, ssize = 3, statuses[4];
  double x[4], f[4], cv[4];
  const unsigned r0[1] = {0};
  const char* limitN[1] = {"@QX/EvaluationLimit"};
  const char* limitV[1] = {"0"};
  const unsigned both[2] = {0, 0};
  const char* expN[2] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
  const char* expV[2] = {"Expensive", "5"};
  unsigned q;

  /* Objectives known from the initial sample: only the constraint is asked for. */
  memset(&c, 0, sizeof c);
  s = make_solver(&c, 1, 1, 1, 0, NULL, NULL, NULL);
  memset(&initial, 0, sizeof initial);
  initial.variables = xs;
  initial.objectives = fs;
  /* Three designs with objectives and no constraint values; the variables and the count are used
     again by the last case. */
  initial.count = 3;
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &initial), 1);
  CHECK_EQ_INT(c.evaluateCalls, 1);
  CHECK_EQ_INT(c.lastCount, 3);
  CHECK_EQ_INT(c.lastResponses, 2);
  for (q = 0; q < 3; ++q) {
    /* With two responses a point has two flags: the objective at q * 2 is not requested, the
       constraint at q * 2 + 1 is. */
    CHECK_EQ_INT(c.requested[q * 2], 0);
    CHECK_EQ_INT(c.requested[q * 2 + 1], 1);
  }
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, &ssize, x, NULL, f, NULL, cv, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(count, 3);
  /* The values given with the sample come back as they were and are not replaced by the callback's
     0.1, 0.2 and 0.3. */
  CHECK(f[0] == 1.0 && f[1] == 2.0 && f[2] == 3.0);
  /* The constraint is response 1: x0 + 10, or 10.2 for the second design. */
  CHECK_NEAR(cv[1], 0.2 + 10.0, 1e-15);
  QXOptSolverFree(s);

  /* A response whose limit is 0 is never asked: the library gets the marker. */
  memset(&c, 0, sizeof c);
  s = make_solver(&c, 1, 1, 0, 1, r0, limitN, limitV);
  /* Mode 0 cannot work without the objective and refuses to start, with status 6. */
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 6);
  CHECK_EQ_STR(last_error(s),
               "The allowed number of objective evaluations is too low. The reasons are:\n- Objective "
               "f0: evaluations are disabled with a response hint");
  QXOptSolverFree(s);
  memset(&c, 0, sizeof c);
  s = make_solver(&c, 1, 1, 0, 1, r0, limitN, limitV);
  /* Mode 2 runs with the same definition. It does not call the callback and tells in the
     diagnostics why the value is missing. */
  CHECK_EQ_INT(QXOptSolverExecute(s, 2, &no_designs), 1);
  CHECK_EQ_INT(c.evaluateCalls, 0);
  CHECK(strstr(diagnostics_of(s),
               "[1,\"The objective function #0 is not evaluated: the evaluations limit has been reached.\"]") != NULL);
  count = 4;
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(count, 1);
  /* The missing objective is returned as the marker, and its design has status 4. */
  CHECK_EQ_INT(QXOptSolverCompareHoleMarker(f[0]), 1);
  CHECK_EQ_INT(statuses[0], 4);
  QXOptSolverFree(s);

  /* Values beyond the infinity pass as infinite; the library's not-evaluated value comes
     back as a NaN that is kept (status 3: a failed evaluation). */
  memset(&c, 0, sizeof c);
  c.useValue = 1;
  /* A finite double above 3.4028e38, the optimizer's infinity; it comes back as a true infinity. */
  c.value = 1e40;
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  count = 4;
  QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  CHECK(f[0] > 3.5e38 && isinf(f[0]));
  QXOptSolverFree(s);
  memset(&c, 0, sizeof c);
  c.useValue = 1;
  /* The pattern that test_markers shows to be no marker. It has to stay an ordinary NaN and not
     turn into a missing value. */
  c.value = from_bits(0x7FFFAAAAAB5E7FFFull);
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  count = 4;
  QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  CHECK(isnan(f[0]) && !QXOptSolverCompareHoleMarker(f[0]));
  CHECK_EQ_INT(statuses[0], 3);
  QXOptSolverFree(s);

  /* An unreturned response: a diagnostic, the marker, an incomplete run. */
  memset(&c, 0, sizeof c);
  c.omit = 1;
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  /* The callback answered 1, so the gap is found from its returned flags and reported in the
     diagnostics. */
  CHECK(strstr(diagnostics_of(s), "[2,\"Not enough design point responses were passed.\"]") != NULL);
  QXOptSolverFree(s);

  /* An expensive objective with scalability 4: three points are filled up to four, and
     the limit of 5 drops by one. */
  memset(&c, 0, sizeof c);
  /* Both hints are for response 0: it is expensive and may be evaluated 5 times. */
  s = make_solver(&c, 1, 1, 0, 2, both, expN, expV);
  QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/ResponsesScalability", "4");
  /* Drops the objectives from the record of the first case, so all three values are missing now. */
  initial.objectives = NULL;
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &initial), 1);
  CHECK_EQ_INT(c.evaluateCalls, 1);
  CHECK_EQ_INT(c.lastCount, 4);
  /* The fourth point is the filler: inside the bounds and different from the three given designs. */
  CHECK(c.points[3] >= 0.0 && c.points[3] <= 1.0 && c.points[3] != 0.1 && c.points[3] != 0.2 && c.points[3] != 0.3);
  CHECK_EQ_INT(c.requested[3], 1);
  QXOptSolverFree(s);
}

/* Each callback in turn answers 0. The status is 7 in all these cases, and the message tells which
   callback it was. */
static void test_failing_callbacks(void) {
  Caller c;
  QXOptSolverImpl* s;
  static const double box[2] = {0.0, 1.0};
  const double* bounds[1] = {box};
  int count = 0;

  memset(&c, 0, sizeof c);
  c.fail = 1;
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  /* The failure happens inside the run, so Execute answers 1. The logger below fails during the
     preparation, and there the answer is 0. */
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK_EQ_STR(last_error(s), "Error in evaluate callback!");
  /* A query after the run keeps the status. */
  CHECK_EQ_INT(QXOptGetVariablesIndexes(s, "Continuous", &count, NULL), 1);
  CHECK_EQ_INT(status_of(s), 7);
  QXOptSolverFree(s);

  memset(&c, 0, sizeof c);
  /* The third line is logged before the driver starts, so this failure keeps the run from
     starting. */
  c.loggerFailAt = 3;
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK_EQ_STR(last_error(s), "Error in logging callback!");
  QXOptSolverFree(s);

  memset(&c, 0, sizeof c);
  /* Zero already after the memset; written out because it is the point of this case. */
  c.watcherAnswer = 0;
  s = make_solver(&c, 1, 1, 0, 0, NULL, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK_EQ_STR(last_error(s), "Terminated by user");
  CHECK(strstr(diagnostics_of(s), "[2,\"Terminated by user\"]") != NULL);
  QXOptSolverFree(s);

  /* A stochastic variable: its sample follows the design variables in every point. */
  memset(&c, 0, sizeof c);
  s = QXOptSolverNew(&c);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 0, NULL, NULL, NULL, 1, sample, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  /* One design variable and one stochastic variable make points of two coordinates. */
  CHECK_EQ_INT(c.lastWidth, 2);
  /* The second coordinate is the sample's 0.5, behind the design. */
  CHECK(c.points[1] == 0.5);
  QXOptSolverFree(s);

  memset(&c, 0, sizeof c);
  c.sampleFail = 1;
  s = QXOptSolverNew(&c);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 0, NULL, NULL, NULL, 1, sample, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK_EQ_STR(last_error(s), "Error in sample callback!");
  /* The sample is needed to build the points, so its failure ends the run before anything is
     evaluated. */
  CHECK_EQ_INT(c.evaluateCalls, 0);
  QXOptSolverFree(s);
}

/* The block that allocate handed out last. The test reads the normalized name from it and frees
   it. */
static char* allocated = NULL;
/* The setter takes a categorical variable with two levels; the run refuses it with status 11. This
   refusal does not lock the solver, unlike the refused mode 7. */
static void test_inapplicable_categorical_variable(void) {
  Caller c;
  /* The solver keeps the address only, so the Caller may be zeroed after this line, before any
     run. */
  QXOptSolverImpl* s = QXOptSolverNew(&c);
  static const double levels[2] = {1.0, 2.0};
  const double* bounds[1] = {levels};
  const unsigned sizes[1] = {2}, hv[1] = {0};
  const char* hn[1] = {"@QX/VariableType"};
  const char* hvals[1] = {"Categorical"};
  memset(&c, 0, sizeof c);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, sizes, bounds, 1, hv, hn, hvals, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 11);
  CHECK_EQ_STR(last_error(s),
               "Optimization and Adaptive Design support `Categorical` variables with single level only. "
               "Got `2` levels for variable 0.");
  /* The run was refused before validation: the definition may be corrected. */
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  QXOptSolverFree(s);
}

/* The allocator passed to the library. It keeps the block in allocated, because the function under
   test returns a success flag and not the text. */
static void* allocate(uint64_t size) {
  allocated = (char*)malloc((size_t)size);
  return allocated;
}
/* Stands for exhausted memory; the library has to report code 12. */
static void* refuse(uint64_t size) {
  (void)size;
  return NULL;
}

/* Functions that work without a solver. They report through an error object, set to null on
   success and to be freed by the caller after a refusal. The filter uses an options manager of its
   own. */
static void test_utilities(void) {
  QXErrorDescriptionImpl* e = NULL;
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXOpt/");
  short code = 0;
  double xs[3] = {0.0, 1.0, 2.0}, fs[3] = {3.0, 1.0, 2.0};
  /* The value -5 is not an answer of the filter, so an entry left unwritten would be noticed. */
  int result[3] = {-5, -5, -5};
  QXOptSampleRecord sampleRecord;
  int32_t status = 0;
  CHECK_EQ_INT(QXOptValidateOptionsValue(NULL, &e), 0);
  CHECK(e && QXErrorDescriptionGetErrorCode(e, &code) && code == 10);
  QXErrorDescriptionFree(e);
  /* MaxParallel ends at 512, so 513 is refused with code 6. */
  CHECK_EQ_INT(QXOptValidateOptionsValue("{\"QXOpt/MaxParallel\": 513}", &e), 0);
  CHECK(e && QXErrorDescriptionGetErrorCode(e, &code) && code == 6);
  QXErrorDescriptionFree(e);
  /* An unknown name is passed over here as long as the known ones are valid, while
     QXOptNormalizeOptionName2 below refuses an unknown name. */
  CHECK_EQ_INT(QXOptValidateOptionsValue("{\"No/Such/Option\": 1, \"QXOpt/Seed\": 5}", &e), 1);
  CHECK(e == NULL);

  /* The name comes back in the spelling of the option table. */
  CHECK_EQ_INT(QXOptNormalizeOptionName2("qxopt/maxparallel", allocate, &e), 1);
  CHECK(e == NULL);
  CHECK_EQ_STR(allocated, "QXOpt/MaxParallel");
  free(allocated);
  /* A name with a leading slash is not looked up; it is returned as it was given. */
  CHECK_EQ_INT(QXOptNormalizeOptionName2("/Some/Internal/path", allocate, &e), 1);
  CHECK_EQ_STR(allocated, "/Some/Internal/path");
  free(allocated);
  CHECK_EQ_INT(QXOptNormalizeOptionName2("QXOpt/Seed", refuse, &e), 0);
  CHECK(e && QXErrorDescriptionGetErrorCode(e, &code) && code == 12);
  QXErrorDescriptionFree(e);
  CHECK_EQ_INT(QXOptNormalizeOptionName2(NULL, allocate, &e), 0);
  CHECK(e && QXErrorDescriptionGetErrorCode(e, &code) && code == 10);
  QXErrorDescriptionFree(e);
  CHECK_EQ_INT(QXOptNormalizeOptionName2("No/Such/Option", allocate, &e), 0);
  CHECK(e && QXErrorDescriptionGetErrorCode(e, &code) && code == 6);
  QXErrorDescriptionFree(e);

  memset(&sampleRecord, 0, sizeof sampleRecord);
  sampleRecord.variables = xs;
  sampleRecord.objectives = fs;
  sampleRecord.count = 3;
  /* A 0 in either of the first two arguments is refused, although the record holds both arrays.
     The manager's own error status stays 0. */
  CHECK_EQ_INT(QXOptSolverFilter(1, 0, 0, NULL, NULL, m, result, &sampleRecord), 0);
  CHECK_EQ_INT(QXOptSolverFilter(0, 1, 0, NULL, NULL, m, result, &sampleRecord), 0);
  CHECK_EQ_INT(QXOptionsManagerGetLastErrorStatus(m, &status), 1);
  CHECK_EQ_INT(status, 0);
  CHECK_EQ_INT(QXOptSolverFilter(1, 1, 0, NULL, NULL, m, result, &sampleRecord), 1);
  /* The objective values are 3, 1 and 2. The design at index 1 has the smallest, so it is kept and
     the other two are marked -1. */
  CHECK(result[1] != -1 && result[0] == -1 && result[2] == -1);
  QXOptionsManagerFree(m);
}

/* Option combinations that a run refuses or accepts, then the log lines that show the option
   values, seeds and evaluation limits a run works with. */
static void test_option_mapping_and_budget(void) {
  Caller c;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* m;
  static const struct {
    const char* name;
    const char* value;
    /* Some techniques depend on it: SQP with one constraint runs, without one it is refused. */
    unsigned constraints;
    const char* message; /* NULL: the run takes place */
  } cases[] = {
      {"QXOpt/Techniques", "[SQP, FD]", 1,
       "Only one gradient technique can be set. But ['FD', 'SQP'] are set at the same time."},
      {"QXOpt/Techniques", "[sqp, SQP]", 1, NULL},
      {"QXOpt/Techniques", "[SQP]", 0,
       "Technique 'SQP' is available only for constrained problems. No constraint is given."},
      {"QXOpt/Techniques", "[SBO]", 0,
       "Technique 'SBO' is available only for problems with at least one expensive objective or constraint. The "
       "expensive hint is not set."},
      {"QXOpt/Techniques", "[PM]", 0, "Technique 'PM' requires non-empty initial sample to be explicitly provided."},
      {"QXOpt/Techniques", "[MO]", 0,
       "Technique 'MO' is available only for problems with two or more objectives. Problem has 1"},
      {"QXOpt/BatchSize", "2", 0, NULL},
  };
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    memset(&c, 0, sizeof c);
    s = make_solver(&c, 2, 1, cases[i].constraints, 0, NULL, NULL, NULL);
    m = QXOptSolverGetOptionsManager(s);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, cases[i].name, cases[i].value), 1);
    /* The last row also gets a scalability of 3, which a batch size of 2 cannot reach. It is found
       by its position and is refused despite its null message, so new rows belong before it. */
    if (i + 1 == sizeof(cases) / sizeof(cases[0])) QXOptionsManagerSetOption(m, "QXOpt/ResponsesScalability", "3");
    /* Every value of the table can be set; the conflict with the problem is found when the run is
       prepared. */
    if (cases[i].message) {
      CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 0);
      CHECK_EQ_INT(status_of(s), 6);
      CHECK_EQ_STR(last_error(s), cases[i].message);
    } else if (i + 1 == sizeof(cases) / sizeof(cases[0])) {
      CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 0);
      CHECK_EQ_STR(last_error(s), "Target scalability 3 can not be reached with batch size 2.");
    } else {
      CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
      /* The row "[sqp, SQP]" names one technique twice in different case, and that counts as one,
         not as two gradient techniques. */
      CHECK(strstr(c.log, "Technique 'SQP' set successfully!") != NULL);
    }
    QXOptSolverFree(s);
  }

  /* The global techniques log the intensity they run with: an automatic one ("Auto", the
     default) as its value 0.5, a given one as given (the log said "GPI nan"). */
  {
    static const struct {
      const char* technique;
      const char* intensity; /* NULL: left automatic */
      const char* line;
    } global[] = {
        {"[RL]", NULL, "Technique 'RL' with GPI 0.5 set successfully!"},
        {"[RL]", "0.25", "Technique 'RL' with GPI 0.25 set successfully!"},
        {"[MS]", NULL, "Technique 'MS' with GPI=0.5 set successfully!"},
        {"[MS]", "0.75", "Technique 'MS' with GPI=0.75 set successfully!"},
    };
    for (i = 0; i < sizeof(global) / sizeof(global[0]); ++i) {
      memset(&c, 0, sizeof c);
      s = make_solver(&c, 2, 1, 0, 0, NULL, NULL, NULL);
      m = QXOptSolverGetOptionsManager(s);
      CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/Techniques", global[i].technique), 1);
      if (global[i].intensity)
        CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/GlobalPhaseIntensity", global[i].intensity), 1);
      CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
      /* The two techniques write the intensity differently, "GPI 0.5" and "GPI=0.5", so the whole
         line is given in the table. */
      CHECK(strstr(c.log, global[i].line) != NULL);
      CHECK(strstr(c.log, "GPI nan") == NULL && strstr(c.log, "GPI=nan") == NULL);
      QXOptSolverFree(s);
    }
  }

  /* The seeds of a problem of 2 variables, 1 objective and 1 constraint, the copied
     internal options and the budget report. */
  memset(&c, 0, sizeof c);
  s = make_solver(&c, 2, 1, 1, 0, NULL, NULL, NULL);
  m = QXOptSolverGetOptionsManager(s);
  QXOptionsManagerSetOption(m, "QXOpt/LogLevel", "Debug");
  QXOptionsManagerSetOption(m, "QXOpt/MaximumIterations", "100");
  QXOptionsManagerSetOption(m, "/QxOptimizer/allow_reconstruction", "0");
  /* The setter takes an unknown internal path outside "/QXOpt/". The run reports it in the log and
     goes on. */
  QXOptionsManagerSetOption(m, "/No/Such/Path", "1");
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  /* The line end is part of the search: without it, a seed of 6 would also match 60. */
  CHECK(strstr(c.log, "  /Adapters/initial_seed: -1\n") != NULL);
  CHECK(strstr(c.log, "  /Algorithms/IntSA/initial_seed: 6\n") != NULL);
  CHECK(strstr(c.log, "  /Algorithms/RandomLinkage/initial_seed: 14\n") != NULL);
  CHECK(strstr(c.log, "  /Algorithms/SBO/ProbabilityImprovement/initial_seed: 7\n") != NULL);
  CHECK(strstr(c.log, "Option '/QxOptimizer/allow_reconstruction' set successfully!") != NULL);
  CHECK(strstr(c.log, "Unknown option '/No/Such/Path'!") != NULL);
  /* With 100 iterations and no other limit, objectives and constraints both get a budget of 100. */
  CHECK(strstr(c.log, "  /OptimizationManager/functions_budget: 100\n") != NULL);
  CHECK(strstr(c.log, "  /OptimizationManager/constraints_budget: 100\n") != NULL);
  QXOptSolverFree(s);

  /* The worked budget: scalability 2, 50 iterations, 10 expensive ones, an expensive
     objective with 3 missing initial values and a constraint limited to 30. */
  {
    /* Index 0 is the objective and 1 the constraint, which has two hints: a limit of 30 and the
       cost type "Cheap". */
    const unsigned responses[3] = {0, 1, 1};
    const char* names[3] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit", "@QXOpt/EvaluationCostType"};
    const char* values[3] = {"Expensive", "30", "Cheap"};
    /* The constraint values are known for all three designs, the objective values for none. These
       are the 3 missing values of the report. */
    double xs[3] = {0.1, 0.2, 0.3}, gs[3] = {0.0, 0.0, 0.0};
    QXOptSampleRecord initial;
    memset(&initial, 0, sizeof initial);
    initial.variables = xs;
    initial.constraints = gs;
    initial.count = 3;
    memset(&c, 0, sizeof c);
    s = make_solver(&c, 1, 1, 1, 3, responses, names, values);
    m = QXOptSolverGetOptionsManager(s);
    QXOptionsManagerSetOption(m, "QXOpt/ResponsesScalability", "2");
    QXOptionsManagerSetOption(m, "QXOpt/MaximumIterations", "50");
    QXOptionsManagerSetOption(m, "QXOpt/MaximumExpensiveIterations", "10");
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, &initial), 1);
    /* The arithmetic of the line: 10 expensive iterations times a scalability of 2 are 20 new
       evaluations, and the 3 missing initial values come on top, 23 in total. */
    CHECK(strstr(c.log,
                 "- Objective f0: expensive, problem settings (QXOpt/MaximumExpensiveIterations) limit the "
                 "number of new design evaluations to 20 w.r.t response scalability 2 but allow 3 additional "
                 "evaluations required to find values that are missing in the initial sample (23 total).") != NULL);
    /* The hint's 30 is also multiplied by the scalability of 2, which gives 60. */
    CHECK(strstr(c.log, "- Constraint c0: a response hint limits the number of evaluations to 60.") != NULL);
    CHECK(strstr(c.log, "Note the conflicting objective evaluation limits. The final limit is 20") != NULL);
    CHECK(strstr(c.log, "Note the conflicting constraint evaluation limits. The final limit is 60") != NULL);
    QXOptSolverFree(s);
  }
}

/* The order matters: test_watcher_may_ask_for_results switches to the stub driver for the rest of
   the program, and later tests rely on it without selecting it. The tests before it do not. */
int main(void) {
  test_handle_and_copy_out();
  test_option_table();
  test_internal_option_names();
  test_markers();
  test_sorting();
  test_sorting_strides_and_ties();
  test_variables();
  test_check_variable();
  test_fixed_values_and_integer_ranges();
  test_responses();
  test_mode_seven_prepares_then_fails();
  test_mode_seven_evaluates_the_initial_sample();
  test_watcher_may_ask_for_results();
  test_final_status_rule();
  test_refused_definitions();
  test_run_starts_from_a_clear_status();
  test_run_results_and_queries();
  test_batch_evaluation();
  test_failing_callbacks();
  test_utilities();
  test_inapplicable_categorical_variable();
  test_option_mapping_and_budget();
  return check_summary();
}
