/* Iterative cross-validation driven by a caller that trains each session's model with the
   builder: the session protocol and its counts, the options handed to the caller, the
   saved results, and every error of the functions. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "check.h"
#include "check_error.h"

/* Runs the validation driver as a client would. Samples and options go into the driver, then a
   loop starts a session, fetches its training part, trains a model on it with a separate builder
   and passes that model to Finish, until Start succeeds with a zero indicator. Save then puts the
   results into a model trained beforehand on the whole sample. The tests share the sample arrays,
   which must be filled first, and two buffers: text holds the last option value read, and logged
   collects log lines until it is emptied by hand. */
static char text[1 << 16];
static char logged[1 << 16];

#define N 20
/* The weights have two columns on purpose: they serve only to be refused, since a weights matrix
   must be N-by-1 or empty. */
static double xs[N][2], ys[N], ws[N][2];

/* Fills a scattered sample. Because 7 and 3 share no factor with 20, both index formulas run
   through 0 to 19 without repeats, so each input takes 20 distinct values from 0 to 1. A full grid
   over those levels would need 400 points, which is why test_errors can offer the same 20 points
   as Cartesian inputs and expect a refusal. */
static void make_sample(void) {
  int i;
  for (i = 0; i < N; ++i) {
    xs[i][0] = (double)((i * 7) % N) / (N - 1);
    xs[i][1] = (double)((i * 3 + 1) % N) / (N - 1);
    ys[i] = cos(2.0 * xs[i][0]) + xs[i][1];
    ws[i][0] = 1.0;
    ws[i][1] = 2.0;
  }
}

/* Appends a line and a newline to logged, keeping it terminated. A line that does not fit is
   dropped whole rather than cut. It continues from the current end, so the caller empties the
   buffer before a run it wants to inspect. */
static void on_log(const char* line) {
  size_t used = strlen(logged), n = strlen(line);
  if (used + n + 2 < sizeof(logged)) {
    memcpy(logged + used, line, n);
    logged[used + n] = '\n';
    logged[used + n + 1] = 0;
  }
}

/* The options the driver hands to the caller, copied onto the builder. */
static void copy_option(QXOptionsManagerImpl* from, QXOptionsManagerImpl* to, const char* name) {
  /* The size goes in as the buffer's capacity and is passed by address, so it is set afresh before
     every read. */
  size_t size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOption(from, name, text, &size), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(to, name, text), 1);
}

/* Builds a model of two inputs and one output with whatever options the builder holds at that
   moment. Rows are ldx and ldy values apart, so the pointers and strides given out by GetSample
   can be passed straight in. The result may be NULL after a failure, and the caller frees it. */
static struct QXApproxModelImpl* train(QXApproxBuilderAPI* b, uint64_t rows, const double* x, uint64_t ldx,
                                       const double* y, uint64_t ldy) {
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* m = QXApproxBuilderAPIBuild(b, rows, 2, 1, x, ldx, 1, y, ldy, 1, NULL, 0, 0, NULL, 0, NULL,
                                                        0, NULL, 0, 0, NULL, NULL, &error);
  if (!m) check_error(error, 0, NULL);
  return m;
}

static void test_protocol(void) {
  IterativeCrossValidationDriverImpl* d = QXApproxIterativeCrossValidationCreate();
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl *options = NULL, *builderOptions = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl *model = NULL, *final = NULL;
  short started = 7;
  int sessions = 0;
  size_t size, count = 0;
  CHECK(d != NULL);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationGetOptionsManager(d, &options, NULL), 1);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &builderOptions), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 1, N, 2, &xs[0][0], 2, NULL), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 3, N, 1, ys, 1, NULL), 1);
  /* Technique left at Auto: refused at the first start, which stays possible. */
  CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, &started, &error), 0);
  check_error(error, 6, "The 'Auto' technique is not allowed for iterative IV. Please specify technique explicitly.");
  /* These options are set after the refused start and still take effect, so a failed start must
     not lock the driver's options. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/Technique", "GP"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/IVSubsetCount", "4"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(builderOptions, "QXApprox/Technique", "GP"), 1);
  /* Save before any start. */
  final = train(b, N, &xs[0][0], 2, ys, 1);
  /* Cleared before an expected failure, so that the pointer left by the previous check cannot pass
     for a new error. */
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationSave(d, final, &error), 0);
  check_error(error, 10, "The iterative internal validation did not started");
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 1, &count, NULL, (const double**)&model, &count, &error),
               0);
  check_error(error, 10, "The cross validation training session has not been started yet!");
  model = NULL;
  for (;;) {
    /* The weights count and pointer start at values that no correct answer would leave, so the
       later checks for 0 and NULL prove that the call really wrote them. */
    uint64_t rows = 0, cols = 0, ld = 0, yrows = 0, yld = 0, wrows = 5;
    const double *x = NULL, *y = NULL, *w = (const double*)1;
    /* A non-null marker: a successful start has to overwrite it with NULL. */
    error = (QXErrorDescriptionImpl*)1;
    CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, &started, &error), 1);
    CHECK(error == NULL);
    /* Running out of sessions is a success with a zero indicator, not an error. */
    if (!started) break;
    ++sessions;
    /* Copying once is enough, because the same builder trains the later sessions and nothing in
       the loop resets its options. */
    if (sessions == 1) {
      /* The session options to set on the builder. */
      size = sizeof(text);
      CHECK_EQ_INT(QXOptionsManagerGetOption(options, "//IterativeIV/SessionIsRunning", text, &size), 1);
      CHECK_EQ_STR(text, "True");
      size = sizeof(text);
      CHECK_EQ_INT(QXOptionsManagerGetOption(options, "QXApprox/InternalValidation", text, &size), 1);
      CHECK_EQ_STR(text, "False");
      copy_option(options, builderOptions, "//IterativeIV/SessionIsRunning");
      copy_option(options, builderOptions, "QXApprox/InternalValidation");
      copy_option(options, builderOptions, "/HDA/ErrorPredictors");
      /* A second start while the session is open. */
      error = NULL;
      CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, &started, &error), 0);
      check_error(error, 10, "The cross validation training session has not been finished yet!");
    }
    CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 1, &rows, &cols, &x, &ld, NULL), 1);
    CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 3, &yrows, NULL, &y, &yld, NULL), 1);
    /* No weights were added, so the request succeeds with zero rows and a NULL pointer. It also
       uses ld as its stride holder. */
    CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 4, &wrows, NULL, &w, &ld, NULL), 1);
    CHECK_EQ_INT(wrows, 0);
    CHECK(w == NULL);
    /* Asked again because the weights request was given the same ld; training needs the stride of
       the inputs. */
    CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 1, &rows, &cols, &x, &ld, NULL), 1);
    /* 20 points in 4 subsets hold out 5 in a session and leave 15 for training. */
    CHECK_EQ_INT(rows, 15);
    CHECK_EQ_INT(cols, 2);
    CHECK_EQ_INT(yrows, rows);
    error = NULL;
    /* This refused call and the next one receive holders that training reads afterwards, so a
       refusal must leave x, ld and the row count as they were. */
    CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 6, &rows, &cols, &x, &ld, &error), 0);
    check_error(error, 10, "Invalid or unknown sample type requested: 6");
    error = NULL;
    CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 1, NULL, &cols, &x, &ld, &error), 0);
    check_error(error, 10, "NULL pointer to the vectors number holder given");
    model = train(b, rows, x, ld, y, yld);
    CHECK(model != NULL);
    CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionFinish(d, model, NULL), 1);
    /* The session's model is freed as soon as Finish returns, so the save after the loop must work
       without it. */
    QXApproxModelFree(model, NULL);
  }
  /* The default session count of 20 points in 4 subsets. */
  CHECK_EQ_INT(sessions, 4);
  /* Starting again after the end is harmless and reports once more that no session is left. */
  CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, &started, NULL), 1);
  CHECK_EQ_INT(started, 0);
  /* on_log appends, so the buffer must be empty for the prefix check below to look at this save's
     first lines. */
  logged[0] = 0;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationLoggedSave(d, final, on_log, NULL), 1);
  CHECK(strncmp(logged, "\nValidationResult:\n", 19) == 0);
  CHECK(strstr(logged, "RRMS") != NULL);
  count = 0;
  CHECK_EQ_INT(QXApproxModelIVResultCount(final, &count, NULL), 1);
  CHECK(count > 0);
  QXApproxModelFree(final, NULL);
  QXApproxIterativeCrossValidationDestroy(d);
  QXApproxBuilderAPIFree(b);
}

static void test_errors(void) {
  IterativeCrossValidationDriverImpl* d = QXApproxIterativeCrossValidationCreate();
  QXErrorDescriptionImpl* error = NULL;
  QXOptionsManagerImpl* options = NULL;
  short started = 0;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationDestroy(NULL), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(NULL, 1, N, 2, &xs[0][0], 2, &error), 0);
  check_error(error, 10, "NULL pointer to the iterative cross validation driver given");
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationGetOptionsManager(d, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the options manager holder given");
  error = NULL;
  /* Refused for its two columns, even though the row count matches the sample. */
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 4, N, 2, &ws[0][0], 2, &error), 0);
  check_error(error, 10,
              "The points weights matrix should be empty or N-by-1 dimensional. 20-by-2 dimensional matrix given");
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 6, N, 2, &xs[0][0], 2, &error), 0);
  check_error(error, 10, "Invalid or unknown sample type given: 6");
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 1, N, 2, NULL, 2, &error), 0);
  check_error(error, 10, NULL);
  /* An empty weights matrix is accepted with a NULL pointer, unlike the 20 input rows without data
     just above. */
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 4, 0, 0, NULL, 0, NULL), 1);
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the training session start indicator given");
  error = NULL;
  /* The missing session is what gets reported here; with a session open, the same NULL model is
     accepted further down. */
  CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionFinish(d, NULL, &error), 0);
  check_error(error, 10, "The cross validation training session has not been started yet!");
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationDrop(d, &error), 0);
  check_error(error, 10, "The iterative internal validation did not started");
  /* Cartesian inputs that are not a grid. */
  QXApproxIterativeCrossValidationGetOptionsManager(d, &options, NULL);
  QXOptionsManagerSetOption(options, "QXApprox/Technique", "GP");
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 2, N, 2, &xs[0][0], 2, NULL), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 3, N, 1, ys, 1, NULL), 1);
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, &started, &error), 0);
  check_error(error, 3, "The dataset given doesn't have tensor structure");
  /* Drop after one finished session (no model): results of that session; then no more. */
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 1, N, 2, &xs[0][0], 2, NULL), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, &started, NULL), 1);
  CHECK_EQ_INT(started, 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionFinish(d, NULL, NULL), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationDrop(d, NULL), 1);
  /* Once a validation has started, dropping it twice is allowed; only a drop before any start is
     an error. */
  CHECK_EQ_INT(QXApproxIterativeCrossValidationDrop(d, NULL), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, &started, NULL), 1);
  CHECK_EQ_INT(started, 0);
  error = NULL;
  CHECK_EQ_INT(QXApproxIterativeCrossValidationLoggedSave(d, NULL, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the approximator given");
  QXApproxIterativeCrossValidationDestroy(d);
}

/* A 6 x 5 grid given as Cartesian inputs and trained by TA: the sessions hold out whole
   levels of one input at a time (two sessions per input, never a smallest or largest
   level), and the session options carry the tensor structure. */
static void test_cartesian_sessions(void) {
  enum { G = 30 };
  double x[G][2], y[G];
  int i, sessions = 0;
  short started = 0;
  IterativeCrossValidationDriverImpl* d = QXApproxIterativeCrossValidationCreate();
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl *options = NULL, *builderOptions = NULL;
  struct QXApproxModelImpl* final;
  size_t size, count = 0;
  /* The first input varies fastest: i = 13 gives 13 % 6 = 1 and 13 / 6 = 2, so the point (0.2,
     0.5). The end levels come out as exactly 0.0 and 1.0, which the equality tests in the loop
     rely on. */
  for (i = 0; i < G; ++i) {
    x[i][0] = (double)(i % 6) / 5;
    x[i][1] = (double)(i / 6) / 4;
    y[i] = sin(2 * x[i][0]) + x[i][1] * x[i][1];
  }
  CHECK_EQ_INT(QXApproxIterativeCrossValidationGetOptionsManager(d, &options, NULL), 1);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &builderOptions), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/Technique", "TA"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/IVSubsetCount", "3"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/IVTrainingCount", "2"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(builderOptions, "QXApprox/Technique", "TA"), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 2, G, 2, &x[0][0], 2, NULL), 1);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationAddSample(d, 3, G, 1, y, 1, NULL), 1);
  final = train(b, G, &x[0][0], 2, y, 1);
  for (;;) {
    uint64_t rows = 0, cols = 0, ld = 0, yrows = 0, yld = 0, r;
    const double *sx = NULL, *sy = NULL;
    struct QXApproxModelImpl* model;
    int minimum = 0, maximum = 0;
    CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionStart(d, &started, NULL), 1);
    if (!started) break;
    ++sessions;
    size = sizeof(text);
    CHECK_EQ_INT(QXOptionsManagerGetOption(options, "/TA/TensorFactors", text, &size), 1);
    /* One factor for each of the two inputs, named by its index. */
    CHECK_EQ_STR(text, "[[0,\"BSPL\"],[1,\"BSPL\"]]");
    CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 1, &rows, &cols, &sx, &ld, NULL), 1);
    CHECK_EQ_INT(QXApproxIterativeCrossValidationGetSample(d, 3, &yrows, NULL, &sy, &yld, NULL), 1);
    /* Whole levels of one input are held out: 2 of 6, or 2 of 5. */
    CHECK(rows == 20 || rows == 18);
    /* Counts the rows at the smallest and largest level of the thinned input. An end level of the
       first input meets 5 levels of the second, and one of the second meets 6 of the first; a
       held-out end level would give 0. */
    for (r = 0; r < rows; ++r) {
      minimum += sx[r * ld + (rows == 20 ? 0 : 1)] == 0.0;
      maximum += sx[r * ld + (rows == 20 ? 0 : 1)] == 1.0;
    }
    CHECK_EQ_INT(minimum, rows == 20 ? 5 : 6);
    CHECK_EQ_INT(maximum, rows == 20 ? 5 : 6);
    model = train(b, rows, sx, ld, sy, yld);
    CHECK(model != NULL);
    CHECK_EQ_INT(QXApproxIterativeCrossValidationTrainingSessionFinish(d, model, NULL), 1);
    QXApproxModelFree(model, NULL);
  }
  /* Two sessions for each of the two inputs. */
  CHECK_EQ_INT(sessions, 4);
  CHECK_EQ_INT(QXApproxIterativeCrossValidationSave(d, final, NULL), 1);
  CHECK_EQ_INT(QXApproxModelIVResultCount(final, &count, NULL), 1);
  CHECK(count > 0);
  QXApproxModelFree(final, NULL);
  QXApproxIterativeCrossValidationDestroy(d);
  QXApproxBuilderAPIFree(b);
}

/* The sample must be filled first, since test_errors and test_protocol read it; the Cartesian test
   builds its own grid. */
int main(void) {
  make_sample();
  test_cartesian_sessions();
  test_errors();
  test_protocol();
  return check_summary();
}
