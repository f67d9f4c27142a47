/* The design-of-experiments functions, called as a C caller calls them. */
#define _POSIX_C_SOURCE 200809L

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "anvil/QXDoE.h"
#include "check.h"
#include "check_error.h"
#include "child_limits.h"

/* Scratch buffer shared by check_default and size_outcome. Each use overwrites it, so a text read
   into it has to be compared before the next call. */
static char text[8192];

/* Fetches the manager anew on each call and requires the set to return 1. That return only means
   the option was taken: "[3, [1, 2]]" for the categorical variables passes here and is refused
   later by the batch that uses it. */
static void set_option(QXDoEGeneratorAPI* g, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(g, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

/* Three variables with different ranges, so a coordinate read from the wrong column tends to fall
   outside its own bounds. Requests for one or two variables use the leading entries. */
static const double lower[3] = {0.0, -1.0, 10.0};
static const double upper[3] = {1.0, 1.0, 20.0};
static const QXDoEBounds box = {lower, 1, upper, 1};

/* Fixes technique, seed and determinism so that two requests can be compared for exactly equal
   points. The prefix is spelled in two different cases and both must be accepted. The caller frees
   the generator. */
static QXDoEGeneratorAPI* random_generator(const char* seed) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  set_option(g, "QXDOE/Technique", "RandomSeq");
  set_option(g, "QXDoE/Deterministic", "true");
  set_option(g, "QXDOE/Seed", seed);
  return g;
}

/* Draws one batch of 10 points and drains it in pieces, repeats the request to show that the
   points come back identical in another memory layout, then switches the same generator to
   validation mode. The steps depend on each other: the second batch is compared with the points
   kept from the first. */
static void test_batch_and_reads(void) {
  QXDoEGeneratorAPI* g = random_generator("17");
  /* Starts as a non-null junk pointer, so the later check for NULL proves that a successful call
     writes the variable. It must not be dereferenced or freed before that. */
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  QXDoESampleAPI* s = QXDoEGeneratorAPIBatch(g, 10, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
  double points[10][3], again[10][3];
  uint64_t count = 0, i, j;
  CHECK(s != NULL);
  CHECK(error == NULL);
  CHECK_EQ_INT(QXDoESampleDimensionality(s, 0), 3);
  CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), 10);
  /* The second argument selects points (0) or responses (1). This design has no responses, so
     their size is 0 even though there are 10 points. */
  CHECK_EQ_INT(QXDoESampleMaximalSize(s, 1), 0);
  CHECK_EQ_INT(QXDoESampleHasResponses(s), 0);
  CHECK_EQ_INT(QXDoESampleIsSequential(s), 0);
  CHECK_EQ_INT(QXDoESampleStatus(s), 0);
  CHECK(QXDoESampleModel(s) == NULL);
  /* A size query consumes nothing; count 0 reads nothing. */
  CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, NULL, 3, 1, &error), 1);
  /* With a null buffer the incoming count of 0 is replaced by the number of points left. The reads
     below still find all 10, so the query did not advance the position. */
  CHECK_EQ_INT(count, 10);
  count = 0;
  CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[0][0], 3, 1, NULL), 1);
  CHECK_EQ_INT(count, 0);
  /* Count is both input and output: the number of points wanted going in, the number delivered
     coming out. It has to be set again before each read. */
  count = 4;
  CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[0][0], 3, 1, NULL), 1);
  CHECK_EQ_INT(count, 4);
  /* The position is now 4, so 6 points remain. The buffer from row 4 on also has room for just 6,
     which means this call relies on the read stopping at the end of the sample. */
  count = 100; /* more than is left: the rest */
  CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[4][0], 3, 1, NULL), 1);
  CHECK_EQ_INT(count, 6);
  for (i = 0; i < 10; ++i)
    for (j = 0; j < 3; ++j) CHECK(points[i][j] >= lower[j] && points[i][j] <= upper[j]);
  /* Reading an exhausted sample succeeds with a count of 0. It must leave the buffer alone,
     because these points are compared with the second batch below. */
  count = 5;
  CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[0][0], 3, 1, NULL), 1);
  CHECK_EQ_INT(count, 0);
  /* Responses of a sample without them. */
  count = 1;
  /* Asking for responses that do not exist is an error, unlike reading past the last point, which
     is a success with nothing delivered. */
  CHECK_EQ_INT(QXDoESampleRead(s, 1, &count, &points[0][0], 3, 1, &error), 0);
  check_error(error, 13, "The design given does not have assosiated responses.");
  CHECK_EQ_INT(QXDoESampleRead(s, 0, NULL, NULL, 3, 1, &error), 0);
  check_error(error, 10, "NULL pointer to the number of vectors is given.");
  /* The info is JSON-like text and the build log is plain text; both are searched for fragments,
     so other entries may be added without breaking the test. The log must also show the seed that
     was really used. */
  CHECK(strstr(QXDoESampleInfo(s), "\"Mode\": \"Batch\"") != NULL);
  CHECK(strstr(QXDoESampleInfo(s), "\"Number of points\": 10") != NULL);
  CHECK(strstr(QXDoESampleInfo(s), "\"Technique\": \"RandomSeq\"") != NULL);
  CHECK(strstr(QXDoESampleInfo(s), "\"QXDOE/Technique\": \"RandomSeq\"") != NULL);
  CHECK(strstr(QXDoESampleBuildLog(s), "[d] The following options are really used:") != NULL);
  CHECK(strstr(QXDoESampleBuildLog(s), "[d]  /QXDOE/Seed: 17") != NULL);
  CHECK_EQ_INT(QXDoESampleRelease(s), 1);

  /* The same options give the same points, read column-major this time. */
  s = QXDoEGeneratorAPIBatch(g, 10, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
  count = 10;
  /* The two strides count doubles: first from point to point, then from coordinate to coordinate.
     With 1 and 10, coordinate 1 of point 2 lands at 1 * 10 + 2 = 12, whereas the row-major strides
     3 and 1 used before would put it at 2 * 3 + 1 = 7. */
  CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &again[0][0], 1, 10, NULL), 1);
  /* Exact equality is intended: the same seed in deterministic mode has to reproduce each double,
     so a tolerance would hide a difference. */
  for (i = 0; i < 10; ++i)
    for (j = 0; j < 3; ++j) CHECK(points[i][j] == (&again[0][0])[j * 10 + i]);
  QXDoESampleRelease(s);

  /* Validation mode: a budget, no points. */
  CHECK_EQ_INT(QXDoEGeneratorAPISetValidationMode(g, 1), 1);
  s = QXDoEGeneratorAPIBatch(g, 7, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
  CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), 7);
  CHECK_EQ_INT(QXDoESampleDimensionality(s, 0), 0);
  CHECK_EQ_STR(QXDoESampleInfo(s), "{\"_details\":{\"DoE\":{\"N_doe\":7,\"fixed_externally\":true}}}");
  /* A validation sample behaves like an exhausted one: the read succeeds and sets the count to 0. */
  count = 3;
  CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[0][0], 3, 1, NULL), 1);
  CHECK_EQ_INT(count, 0);
  QXDoESampleRelease(s);
  QXDoEGeneratorAPIFree(g);
}

/* Shows that a sequence does not depend on how it is read: 5 + 5 points from one sequence must
   equal 10 points read at once from a second one with the same seed. It also pins down how a
   sequence differs from a batch in status, size and info. */
static void test_sequence(void) {
  QXDoEGeneratorAPI* g = random_generator("5");
  QXDoESampleAPI *a, *b;
  double first[10][3], second[10][3];
  uint64_t count = 5, i, j;
  a = QXDoEGeneratorAPISequence(g, 3, &box, NULL);
  /* LHS is a telling choice, since test_errors shows that it cannot produce sequences at all. If
     the open sequence looked at the generator's options again, the reads below could not go on as
     before. */
  set_option(g, "QXDOE/Technique", "LHS"); /* an existing sequence keeps its technique */
  CHECK(a != NULL);
  CHECK_EQ_INT(QXDoESampleIsSequential(a), 1);
  CHECK_EQ_INT(QXDoESampleStatus(a), 9);
  /* The largest 64-bit value stands for a size without limit; the same value passed as a count
     asks for a sequence. */
  CHECK(QXDoESampleMaximalSize(a, 0) == UINT64_MAX);
  CHECK_EQ_INT(QXDoESampleDimensionality(a, 0), 3);
  CHECK(strstr(QXDoESampleInfo(a), "\"Mode\": \"Sequential\"") != NULL);
  CHECK(strstr(QXDoESampleInfo(a), "Number of points") == NULL);
  /* The 45 characters compared are exactly this prefix (29 for the first line with its newline, 16
     for the start of the second), so the stamp that follows may be anything. */
  CHECK(strncmp(QXDoESampleBuildLog(a), "    Build stamp information:\n    BuildStamp: ", 45) == 0);
  QXDoESampleRead(a, 0, &count, &first[0][0], 3, 1, NULL);
  /* The previous read wrote the count, so it is set again. This read continues with the sixth
     point of the sequence. */
  count = 5;
  QXDoESampleRead(a, 0, &count, &first[5][0], 3, 1, NULL);
  /* The technique has to be restored before the second sequence is requested, because LHS would be
     refused. */
  set_option(g, "QXDOE/Technique", "RandomSeq");
  b = QXDoEGeneratorAPISequence(g, 3, &box, NULL);
  count = 10;
  QXDoESampleRead(b, 0, &count, &second[0][0], 3, 1, NULL);
  CHECK_EQ_INT(count, 10);
  for (i = 0; i < 10; ++i)
    for (j = 0; j < 3; ++j) CHECK(first[i][j] == second[i][j]);
  /* A size query on a sequence reports the unlimited size, whatever count was passed in and
     however many points have been read. */
  count = 1;
  CHECK_EQ_INT(QXDoESampleRead(b, 0, &count, NULL, 3, 1, NULL), 1);
  CHECK(count == UINT64_MAX);
  QXDoESampleRelease(a);
  QXDoESampleRelease(b);
  QXDoEGeneratorAPIFree(g);
}

/* A watcher that answers 0 asks the run to stop; 1 would let it go on. */
static short stop_now(void* data) {
  (void)data;
  return 0;
}

/* State shared between test_errors and its logger. The result starts at -1, which is neither
   success nor refusal, so finding 0 afterwards proves that the logger ran and that its attempt was
   turned down. */
static int log_calls = 0;
static QXDoEGeneratorAPI* logging_generator = NULL;
static short set_logger_result = -1;
/* Counts its calls and, through the data pointer, the messages that mention a deprecation. It then
   tries to remove itself while the run is in progress; the result of the last attempt is kept for
   the test to check. The generator variable must be set before this logger is installed. */
static void logger(int level, const char* message, void* data) {
  (void)level;
  ++log_calls;
  if (strstr(message, "deprecated")) ++*(int*)data;
  set_logger_result = QXDoEGeneratorAPISetLogger(logging_generator, NULL, NULL);
}

/* Runs all cases on one generator, so an option set for one case stays in force until it is
   replaced or removed. When adding a case, restore the options it changes, or the later cases may
   fail with a different error than the one expected. */
static void test_errors(void) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  const double nan = strtod("nan", NULL);
  double bad_lower[2] = {0.0, 0.0}, bad_upper[2] = {1.0, 1.0};
  QXDoEBounds bad = {bad_lower, 1, bad_upper, 1};
  /* The bounds structure itself is valid and only its lower array is missing, which has its own
     message, separate from that for a missing box. */
  QXDoEBounds no_lower = {NULL, 1, upper, 1};
  int deprecations = 0;

  CHECK(QXDoEGeneratorAPIBatch(NULL, 1, 1, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 10, "NULL pointer to the QXDoE generator is given.");
  CHECK(QXDoEGeneratorAPIBatch(g, 1, 1, NULL, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 10, "NULL pointer to the DoE bounding box is given.");
  CHECK(QXDoEGeneratorAPISequence(g, 1, &no_lower, &error) == NULL);
  check_error(error, 10, "NULL pointer to the lower bounds is given");
  /* Only the second variable is spoiled, and the message calls it #2, so variables are counted
     from 1 here. Other messages, such as those about categorical variables or levels, count from
     0. */
  bad_upper[1] = nan;
  CHECK(QXDoEGeneratorAPIBatch(g, 1, 2, &bad, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 4, "Invalid (NaN or Inf or denormalized zero) bounds for the variable #2: 0 ... nan");
  /* A quarter of the least normal double is denormalized and is refused with the same code as NaN.
     The plain zeros in the lower bounds are accepted. */
  bad_upper[1] = DBL_MIN / 4;
  CHECK(QXDoEGeneratorAPIBatch(g, 1, 2, &bad, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 4, NULL);
  /* Claims two initial points but passes no data. The message gives the expected shape, 2 points
     by 3 variables. */
  CHECK(QXDoEGeneratorAPIBatch(g, 1, 3, &box, 2, NULL, 3, 1, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 10, "NULL pointer to the 2-by-3 dimensional initial DoE (X) matrix data is given.");
  /* 4294967296 is 2^32, one more than the largest count. UINT64_MAX is larger still but takes
     another path, because it asks for a sequence. */
  CHECK(QXDoEGeneratorAPIBatch(g, 4294967296ull, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 10, "The number of points requested (4294967296) exceeds the largest count of 4294967295.");

  /* No variable at all is a wrong argument, in batch and in sequence mode. */
  CHECK(QXDoEGeneratorAPIBatch(g, 5, 0, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 10, "Design space dimensionality should be greater than zero!");
  /* The sequence check needs a technique that supports sequences, so that the dimension is the
     only thing wrong. The two expected messages differ just in their last character. */
  set_option(g, "QXDOE/Technique", "SobolSeq");
  CHECK(QXDoEGeneratorAPISequence(g, 0, &box, &error) == NULL);
  check_error(error, 10, "Design space dimensionality should be greater than zero.");
  set_option(g, "QXDOE/Technique", "Auto");

  /* Technique choice: a count picks the Latin hypercube, which generates. */
  {
    /* With the technique left to "Auto" and a count of 5, the info must name the technique that
       was actually chosen, not the option value. */
    QXDoESampleAPI* s = QXDoEGeneratorAPIBatch(g, 5, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
    double points[5][3];
    uint64_t count = 5, i, j;
    CHECK(s != NULL);
    CHECK(error == NULL);
    CHECK(strstr(QXDoESampleInfo(s), "\"Technique\": \"LHS\"") != NULL);
    CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[0][0], 3, 1, NULL), 1);
    CHECK_EQ_INT(count, 5);
    for (i = 0; i < 5; ++i)
      for (j = 0; j < 3; ++j) CHECK(points[i][j] >= lower[j] && points[i][j] <= upper[j]);
    QXDoESampleRelease(s);
  }
  /* An orthogonal array of three two-level factors in four runs: every pair of columns
     holds each level combination once. */
  set_option(g, "QXDOE/Technique", "OrthogonalArray");
  /* These two options stay set for the failing requests further down, which change only the run
     count or the number of levels. */
  set_option(g, "QXDOE/OrthogonalArray/ArrayType", "Orthogonal");
  set_option(g, "QXDOE/OrthogonalArray/LevelsNumber", "[2, 2, 2]");
  {
    QXDoESampleAPI* s = QXDoEGeneratorAPIBatch(g, 4, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
    double points[4][3];
    uint64_t count = 4, i, a, b;
    CHECK(s != NULL);
    CHECK(error == NULL);
    CHECK(strstr(QXDoESampleInfo(s), "\"Output type\": \"Orthogonal\"") != NULL);
    CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[0][0], 3, 1, NULL), 1);
    CHECK_EQ_INT(count, 4);
    for (a = 0; a < 3; ++a)
      for (b = a + 1; b < 3; ++b) {
        /* One counter per level combination of the two columns. The index is 2 for the first
           column at its upper bound plus 1 for the second, so (upper, lower) counts in slot 2.
           Four runs and four combinations leave exactly one run for each. */
        int seen[4] = {0, 0, 0, 0};
        for (i = 0; i < 4; ++i) {
          /* Two levels have to land exactly on the bounds, so the comparison uses no tolerance. */
          CHECK(points[i][a] == lower[a] || points[i][a] == upper[a]);
          seen[(points[i][a] == upper[a]) * 2 + (points[i][b] == upper[b])] += 1;
        }
        CHECK(seen[0] == 1 && seen[1] == 1 && seen[2] == 1 && seen[3] == 1);
      }
    QXDoESampleRelease(s);
  }
  /* Three runs cannot hold an orthogonal array of these factors. */
  CHECK(QXDoEGeneratorAPIBatch(g, 3, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 14, "Too few points to generate orthogonal array. Minimal required points: 4.");
  /* Two level counts for three variables. The option is accepted when it is set, and the mismatch
     is found by the batch, which knows the dimension. */
  set_option(g, "QXDOE/OrthogonalArray/LevelsNumber", "[2, 2]");
  CHECK(QXDoEGeneratorAPIBatch(g, 4, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 6,
              "Number of entries (2) provided by option QXDOE/OrthogonalArray/LevelsNumber does not much the number "
              "of variables (3)!");
  /* NULL removes a value instead of setting one, so the cases that follow start without array
     options. */
  set_option(g, "QXDOE/OrthogonalArray/LevelsNumber", NULL);
  set_option(g, "QXDOE/OrthogonalArray/ArrayType", NULL);
  set_option(g, "QXDOE/Technique", "FractionalFactorial");
  CHECK(QXDoEGeneratorAPIBatch(g, 5, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 14, "Unsupported DoE technique: FractionalFactorial");
  /* Written in lower case on purpose: the value is accepted, and the message names the technique
     as `LHS`. */
  set_option(g, "QXDOE/Technique", "lhs");
  CHECK(QXDoEGeneratorAPISequence(g, 3, &box, &error) == NULL);
  check_error(error, 6, "Technique `LHS` is incompatible with sequential DoE generation!");
  /* A batch of UINT64_MAX points is treated as a request for a sequence, so it fails with the same
     message as the sequence call and not with the one about too many points. */
  CHECK(QXDoEGeneratorAPIBatch(g, UINT64_MAX, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 6, "Technique `LHS` is incompatible with sequential DoE generation!");
  set_option(g, "QXDOE/Technique", "RandomSeq");
  /* The value pairs a variable index with its list of levels. Indices start at 0, so 3 is the
     first one out of range for three variables. */
  set_option(g, "QXDOE/CategoricalVariables", "[3, [1, 2]]");
  CHECK(QXDoEGeneratorAPIBatch(g, 5, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 6, "Option QXDOE/CategoricalVariables contains invalid categorical variable index 3");
  set_option(g, "QXDOE/CategoricalVariables", NULL); /* removes the value */
  /* One type for three variables, reported as 1 != 3. The option is later set back to an empty
     list, which is also its default, so the batches below work again. */
  set_option(g, "/QXDOE/VariablesType", "[Integer]");
  CHECK(QXDoEGeneratorAPIBatch(g, 5, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 6,
              "Length of the /QXDOE/VariablesType option value does not much problem dimensionality: 1 != 3.");
  set_option(g, "/QXDOE/VariablesType", "[]");

  /* A stop before the run. */
  CHECK_EQ_INT(QXDoEGeneratorAPISetWatcher(g, stop_now, NULL), 1);
  CHECK(QXDoEGeneratorAPIBatch(g, 5, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 7, "Terminated by user.");
  CHECK_EQ_INT(QXDoEGeneratorAPISetWatcher(g, NULL, NULL), 1);

  /* The deprecated name logs a warning; the logger cannot be replaced during a run. */
  logging_generator = g;
  /* The logger receives the address of a local counter, so it has to be removed before this
     function returns. */
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(g, logger, &deprecations), 1);
  set_option(g, "QXDOE/OptimalDesign/CategoricalVariables", "[0, [1, 2]]");
  {
    QXDoESampleAPI* s = QXDoEGeneratorAPIBatch(g, 5, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
    CHECK(s != NULL);
    CHECK(error == NULL);
    /* Exactly one warning is expected for the run: a repeated one would annoy callers, and none
       would leave the old name unnoticed. */
    CHECK_EQ_INT(deprecations, 1);
    CHECK(log_calls > 0);
    /* Replacing the logger from inside its own call is refused with 0. The same call made after
       the run, further down, returns 1. */
    CHECK_EQ_INT(set_logger_result, 0);
    CHECK(strstr(QXDoESampleBuildLog(s),
                 "[w] Option name 'QXDOE/OptimalDesign/CategoricalVariables' is deprecated! "
                 "Use new name 'QXDOE/CategoricalVariables'") != NULL);
    QXDoESampleRelease(s);
  }
  /* Now both the old and the new name have a value. The request is refused even though the two
     values are identical, so neither name takes precedence over the other. */
  set_option(g, "QXDOE/CategoricalVariables", "[0, [1, 2]]");
  CHECK(QXDoEGeneratorAPIBatch(g, 5, 3, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
  check_error(error, 6,
              "Some synonymic options 'QXDOE/CategoricalVariables' and "
              "'QXDOE/OptimalDesign/CategoricalVariables' is detected!");
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(g, NULL, NULL), 1);
  QXDoEGeneratorAPIFree(g);

  /* Null handles. */
  CHECK_EQ_INT(QXDoEGeneratorAPIFree(NULL), 0);
  CHECK_EQ_INT(QXDoEGeneratorAPISetValidationMode(NULL, 1), 0);
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(NULL, NULL, NULL), 0);
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(NULL, NULL), 0);
  CHECK_EQ_INT(QXDoESampleRelease(NULL), 0);
  CHECK_EQ_INT(QXDoESampleStatus(NULL), 3);
  CHECK_EQ_INT(QXDoESampleMaximalSize(NULL, 0), 0);
  CHECK(QXDoESampleInfo(NULL) == NULL);
  CHECK_EQ_INT(QXDoESampleRead(NULL, 0, NULL, NULL, 0, 0, &error), 0);
  check_error(error, 10, "NULL pointer to the design is given.");
}

/* Reports success without writing any response values. That is enough here, since each request in
   test_adaptive_arguments is expected to be refused. */
static short respond(uint64_t n, const double* x, uint64_t ldx, void* data, short* ok, double* f, uint64_t ldf,
                     short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  (void)n, (void)x, (void)ldx, (void)data, (void)f, (void)ldf, (void)r1, (void)r2, (void)r3, (void)r4, (void)r5;
  *ok = 1;
  return 1;
}

/* Each call is wrong in a single respect, so the expected code shows which check rejected it. The
   last case is valid apart from its budget and therefore gets furthest. */
static void test_adaptive_arguments(void) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  /* Passes 0 where the calls below pass 1, in the argument after the initial design; the request
     is then refused for having no adaptive responses, although a callback is given. */
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, 5, 3, &box, 0, respond, NULL, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) ==
        NULL);
  check_error(error, 3,
              "Adaptive Design of Experiments cannot be used because the problem given does not have adaptive "
              "responses.");
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, 5, 3, &box, 0, NULL, NULL, &box, 0, NULL, 0, 0, 1, NULL, 0, 0, &error) ==
        NULL);
  check_error(error, 10, "NULL pointer to the response callback is given.");
  /* As in the plain batch, this count asks for a sequence, which adaptive generation does not
     offer. The refusal has its own code and text. */
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, UINT64_MAX, 3, &box, 0, respond, NULL, &box, 0, NULL, 0, 0, 1, NULL, 0, 0,
                                       &error) == NULL);
  check_error(error, 13, "Available blackbox techniques are not applicable for sequential DoE generation!");
  set_option(g, "QXDOE/Technique", "OLHS");
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, 5, 3, &box, 0, respond, NULL, &box, 0, NULL, 0, 0, 1, NULL, 0, 0, &error) ==
        NULL);
  check_error(error, 6, "Technique `OLHS` cannot be used in blackbox mode.");
  /* Back to automatic choice, or the request would fail on the technique again before the budget
     is looked at. */
  set_option(g, "QXDOE/Technique", "Auto");
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, 5, 3, &box, 0, respond, NULL, &box, 0, NULL, 0, 0, 1, NULL, 0, 0, &error) ==
        NULL);
  /* For three variables the least budget is 2 * (3 + 1) + 1 = 9, and the request offers 5. */
  check_error(error, 3,
              "The specified budget 5 is not enough to generate a blackbox-based adaptive DoE for 3 variables. The "
              "minimum required budget is 9 (2*(3+1)+1).");
  QXDoEGeneratorAPIFree(g);
}

/* Reads one default and compares it. With code 0 the expected text is the value; with another code
   it is the error message. The size goes in as the buffer's capacity and comes out as the length
   with the terminating zero, so "Auto" gives 5. */
static void check_default(const char* name, const char* expected, short code) {
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  uint64_t size = sizeof(text);
  const short ok = QXDoEDefaultOptionValue(name, text, &size, &error);
  if (code == 0) {
    CHECK_EQ_INT(ok, 1);
    CHECK(error == NULL);
    CHECK_EQ_STR(text, expected);
    CHECK_EQ_INT(size, strlen(expected) + 1);
  } else {
    CHECK_EQ_INT(ok, 0);
    check_error(error, code, expected);
  }
}

static void test_default_values(void) {
  QXErrorDescriptionImpl* error = NULL;
  uint64_t size = 0;
  /* Option names are matched without regard to case. */
  check_default("qxdoe/technique", "Auto", 0);
  check_default("QXDOE/LogLevel", "Info", 0);
  check_default("/QXDOE/OLHS/Criterion", "PhiP", 0);
  check_default("QXDOE/OrthogonalArray/MultistartIterations", "Auto", 0);
  check_default("QXDOE/CategoricalVariables", "[]", 0);
  check_default("/QXDOE/VariablesType", "[ ]", 0);
  check_default("QXDOE/Seed", "100", 0);
  check_default("QXDOE/OptimalDesign/Model", "Linear", 0);
  /* The prefix is part of the name: without it the option is unknown, even though the rest is
     spelled correctly. */
  check_default("Technique", "Unknown option name is given: Technique", 6);
  check_default("/QXDOE/Adaptive/TargetChangeCount",
                "The option `/QXDOE/Adaptive/TargetChangeCount` affects multiple parameters and has different default "
                "values.",
                6);
  check_default("", "No option name is given", 10);
  /* A size query: null buffer and size 0. It succeeds and stores 5, the room needed for "Auto" and
     its terminating zero. */
  CHECK_EQ_INT(QXDoEDefaultOptionValue("QXDOE/Technique", NULL, &size, &error), 1);
  CHECK_EQ_INT(size, 5);
  /* The same call now fails, because the size is 5 after the query and a null buffer cannot hold 5
     bytes. The order of these two calls is what makes the difference. */
  CHECK_EQ_INT(QXDoEDefaultOptionValue("QXDOE/Technique", NULL, &size, &error), 0);
  check_error(error, 5, "Internal error.");
  CHECK_EQ_INT(QXDoEDefaultOptionValue("QXDOE/Technique", text, NULL, &error), 0);
  check_error(error, 5, "Internal error.");
}

/* Checks three spacing measures on point sets small enough to work out by hand. The functions
   whose names end in 2 return the value and take strides in bytes and initial points; the others
   return a success flag, write through a pointer and take strides in doubles. */
static void test_measures(void) {
  const double two[2][2] = {{0.0, 0.0}, {0.3, 0.4}}; /* distance 0.5 */
  const double bounds[2][2] = {{0.0, 0.0}, {2.0, 2.0}};
  const double line[3][1] = {{1.1}, {0.0}, {1.0}}; /* nearest neighbours 0.1, 1, 0.1 */
  const double same[2][1] = {{1.0}, {1.0}};
  const double initial[1][2] = {{0.3, 0.0}};
  const double bad[2][2] = {{0.0, 0.0}, {0.0, strtod("nan", NULL)}};
  /* Byte strides, first between points and then between coordinates. The last pair swaps them,
     which reads a 2-by-2 array by columns. */
  const uint64_t s2[2] = {16, 8}, s1[2] = {8, 8}, columns[2] = {8, 16};
  double r = -1;
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  /* With two points each is the other's nearest neighbour, so the result is their distance:
     sqrt(0.09 + 0.16) = 0.5. */
  CHECK_EQ_INT(QXDoEMeasureMinimaxInterpoint(2, 2, NULL, 0, &two[0][0], 2, &r, 0), 1);
  CHECK_NEAR(r, 0.5, 1e-15);
  /* One pair at distance 0.5 with p = 2 gives (1 / 0.5^2)^(1/2) = 2. */
  CHECK_EQ_INT(QXDoEMeasurePhiP(2.0, 2, 2, NULL, 0, &two[0][0], 2, &r, 0), 1);
  CHECK_NEAR(r, 2.0, 1e-15);
  /* The potential sums the inverse squared distances: 1 / 0.5^2 = 4. */
  CHECK_EQ_INT(QXDoEMeasurePotential(2, 2, NULL, 0, &two[0][0], 2, &r, 0), 1);
  CHECK_NEAR(r, 4.0, 1e-15);
  /* The final flag scales the coordinates by the bounds before measuring. Both ranges are 2 wide,
     so the distance 0.5 becomes 0.25. */
  CHECK_EQ_INT(QXDoEMeasureMinimaxInterpoint(2, 2, &bounds[0][0], 2, &two[0][0], 2, &r, 1), 1);
  CHECK_NEAR(r, 0.25, 1e-15);
  /* One point has no neighbour, and coincident points are 0 apart: both measure 0 (they
     gave the least normal double). */
  CHECK_EQ_INT(QXDoEMeasureMinimaxInterpoint(1, 2, NULL, 0, &two[0][0], 2, &r, 0), 1);
  CHECK(r == 0.0);
  CHECK_EQ_INT(QXDoEMeasurePhiP(2.0, 1, 2, NULL, 0, &two[0][0], 2, &r, 0), 1);
  CHECK(r == 0.0);
  /* Order does not matter: the largest nearest-neighbour distance over all points. */
  CHECK_EQ_INT(QXDoEMeasureMinimaxInterpoint(3, 1, NULL, 0, &line[0][0], 1, &r, 0), 1);
  CHECK_NEAR(r, 1.0, 1e-15);
  /* phi-p with p = 1 is the sum of reciprocal distances over the pairs: 1/1.1 + 1/0.1 + 1/1. */
  CHECK_EQ_INT(QXDoEMeasurePhiP(1.0, 3, 1, NULL, 0, &line[0][0], 1, &r, 0), 1);
  /* The middle term is written as 1.1 - 1.0 because that difference of doubles is not exactly 0.1,
     and the reciprocal would magnify the gap. The sum is about 0.909 + 10 + 1 = 11.909. */
  CHECK_NEAR(r, 1.0 / 1.1 + 1.0 / (1.1 - 1.0) + 1.0, 1e-13);
  CHECK_EQ_INT(QXDoEMeasurePotential(3, 1, NULL, 0, &line[0][0], 1, &r, 0), 1);
  /* The squared version of the same three terms, about 0.826 + 100 + 1 = 101.826. */
  CHECK_NEAR(r, 1.0 / (1.1 * 1.1) + 1.0 / ((1.1 - 1.0) * (1.1 - 1.0)) + 1.0, 1e-12);
  /* Identical points: the distance counts as the double epsilon. */
  CHECK_EQ_INT(QXDoEMeasurePhiP(2.0, 2, 1, NULL, 0, &same[0][0], 1, &r, 0), 1);
  /* Epsilon takes the place of the zero distance, so the result is finite, 1 / 2^-52 = 2^52. The
     minimax distance of the same points stays a true 0. */
  CHECK_NEAR(r, 1.0 / DBL_EPSILON, 1e-15);
  CHECK_EQ_INT(QXDoEMeasureMinimaxInterpoint(2, 1, NULL, 0, &same[0][0], 1, &r, 0), 1);
  CHECK(r == 0.0);
  r = QXDoEMeasureMinimaxInterpoint2(1, NULL, NULL, 2, &same[0][0], s1, 0, NULL, NULL, 0, &error);
  CHECK(r == 0.0);
  CHECK(error == NULL);
  /* Initial points are neighbours; column-major storage reads the same. */
  r = QXDoEMeasureMinimaxInterpoint2(2, NULL, NULL, 1, &two[0][0], s2, 1, &initial[0][0], s2, 0, &error);
  CHECK_NEAR(r, 0.3, 1e-15);
  CHECK(error == NULL);
  r = QXDoEMeasurePotential2(2, NULL, NULL, 2, &two[0][0], columns, 0, NULL, NULL, 0, &error);
  CHECK_NEAR(r, 100.0, 1e-12); /* read by columns the points are (0, 0.3) and (0, 0.4), 0.1 apart */
  r = QXDoEMeasurePotential2(1, NULL, NULL, 2, &two[0][1], s1, 0, NULL, NULL, 0, &error);
  CHECK_NEAR(r, 1.0 / 0.09, 1e-12); /* rows 8 bytes apart: the points 0 and 0.3 of the flat array */
  /* Zero sizes come first, then p, then the pointers; NaN is refused. */
  error = (QXErrorDescriptionImpl*)1;
  /* A sample without points returns 0 and clears the error before anything else is looked at, so
     neither the negative p nor the null pointers matter. */
  CHECK(QXDoEMeasurePhiP2(-1.0, 2, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, 0, &error) == 0.0);
  CHECK(error == NULL);
  /* With points present, p is checked and 0 is refused. Failures return NaN, which cannot be
     mistaken for the legitimate 0 of an empty sample. */
  CHECK_NAN(QXDoEMeasurePhiP2(0.0, 2, NULL, NULL, 2, &two[0][0], s2, 0, NULL, NULL, 0, &error));
  check_error(error, 10, "Invalid metric parameter p: 0 (finite positive value expected).");
  CHECK_NAN(QXDoEMeasurePotential2(2, NULL, NULL, 2, NULL, s2, 0, NULL, NULL, 0, &error));
  check_error(error, 10, "NULL pointer to the sample is given");
  /* Bounds may be null as long as scaling is off. The last flag asks for scaling here, so they
     become mandatory. */
  CHECK_NAN(QXDoEMeasurePotential2(2, NULL, NULL, 2, &two[0][0], s2, 0, NULL, NULL, 1, &error));
  check_error(error, 10, "NULL pointer to the generation bounds is given");
  CHECK_NAN(QXDoEMeasurePotential2(2, NULL, NULL, 2, &two[0][0], s2, 1, NULL, NULL, 0, &error));
  check_error(error, 10, "NULL pointer to the initial sample is given");
  CHECK_NAN(QXDoEMeasureMinimaxInterpoint2(2, NULL, NULL, 2, &bad[0][0], s2, 0, NULL, NULL, 0, &error));
  check_error(error, 4, NULL);
  /* This variant has no error argument, so a missing result pointer shows only in the return value
     0. */
  CHECK_EQ_INT(QXDoEMeasurePhiP(1.0, 2, 2, NULL, 0, &two[0][0], 2, NULL, 0), 0);
}

/* Checks the discrepancy, the largest gap between the share of points in a box and the share of
   the volume it takes. One design is measured in several layouts and modes that must agree, then
   come the initial sample, the single point and the refusals. */
static void test_discrepancy(void) {
  /* 1-D: the centres of four cells, in [10, 20]; every gap and closed run is off by 1/4. */
  const double cells[4] = {11.25, 13.75, 16.25, 18.75};
  const double cellBounds[2] = {10.0, 20.0};
  /* 2-D: five points, stored by rows, by columns and with a gap of one double between elements. */
  const double rows[5][2] = {{0.1, 0.2}, {0.4, 0.9}, {0.8, 0.5}, {0.3, 0.6}, {0.65, 0.15}};
  const double unit[2][2] = {{0.0, 0.0}, {1.0, 1.0}};
  const double one[1][2] = {{0.5, 0.5}};
  /* Despite the name these are ordinary points, used as the initial sample. The first repeats a
     design point and the second lies on the lower bound of its second coordinate, and both are
     accepted. */
  const double bad[2][2] = {{0.1, 0.2}, {0.3, 0.0}};
  /* Strides in bytes. By columns, the next coordinate is 5 doubles or 40 bytes away; in the layout
     with gaps, a point takes 4 doubles or 32 bytes and uses every second one. */
  const uint64_t s1[2] = {8, 8}, s2[2] = {16, 8}, boxStrides[2] = {16, 8}, colStrides[2] = {8, 40},
                 gapStrides[2] = {32, 16};
  const char* rejected[3] = {".fast", "", "normal.fast.fast"};
  double columns[2][5], spread[5][4], box[2][2], badNan[2][2], combined[7][2];
  double v, w;
  uint64_t count = 99;
  short closed = 7;
  int i, j;
  char message[512];
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;

  /* With no variables the result is 0 and the error is cleared, although the mode is invalid and
     the arrays are missing. The call below shows the same for no points. */
  CHECK(QXDoEExploreDiscrepancy(0, NULL, NULL, 5, NULL, NULL, "bad", NULL, NULL, NULL, NULL, &error) == 0.0);
  CHECK(error == NULL);
  error = (QXErrorDescriptionImpl*)1;
  CHECK(QXDoEMeasureDiscrepancy2(2, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, &error) == 0.0);
  CHECK(error == NULL);

  /* A null mode is accepted and gives the same value as "normal", as the comparison further down
     shows. */
  v = QXDoEExploreDiscrepancy(1, cellBounds, s1, 4, cells, s1, NULL, &count, NULL, NULL, &closed, &error);
  CHECK_NEAR(v, 0.25, 1e-6);
  CHECK(error == NULL);

  for (i = 0; i < 5; ++i)
    for (j = 0; j < 2; ++j) {
      columns[j][i] = rows[i][j];
      spread[i][2 * j] = rows[i][j];
      /* The filler lies outside the unit box, so a stride that picks it up cannot go unnoticed as
         a plausible coordinate. */
      spread[i][2 * j + 1] = -1.0;
    }
  /* This value is the reference for the other layouts and modes. The box, the count and the closed
     flag describe where it was reached and are verified next. */
  v = QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 5, &rows[0][0], s2, NULL, &count, &box[0][0], boxStrides, &closed,
                              &error);
  CHECK(v > 0.0 && v < 1.0);
  /* The reported box holds the points it reports and its value is their share against its volume. */
  {
    /* Counts the points again without relying on the reported count. Points on the faces belong to
       the box only when it is reported as closed, so the comparisons switch between inclusive and
       strict. */
    uint64_t inside = 0;
    for (i = 0; i < 5; ++i) {
      int in = 1;
      for (j = 0; j < 2; ++j)
        in = in && (closed ? rows[i][j] >= box[0][j] && rows[i][j] <= box[1][j]
                           : rows[i][j] > box[0][j] && rows[i][j] < box[1][j]);
      inside += (uint64_t)in;
    }
    CHECK_EQ_INT(inside, count);
    /* The bounds are the unit square, so the box's area is already its share of the volume. For
       example, 2 of 5 points in an area of 0.1 would give |0.4 - 0.1| = 0.3. */
    CHECK_NEAR(v, fabs((double)count / 5.0 - (box[1][0] - box[0][0]) * (box[1][1] - box[0][1])), 1e-12);
  }
  CHECK_NEAR(QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 5, &columns[0][0], colStrides, "normal", NULL, NULL, NULL,
                                     NULL, &error),
             v, 1e-6);
  /* Mode names ignore case, and the brute force search has to find the same maximum as the default
     one. */
  CHECK_NEAR(QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 5, &spread[0][0], gapStrides, "Normal.BruteForce", NULL, NULL,
                                     NULL, NULL, &error),
             v, 1e-6);
  /* Without an initial sample this function gives the normal discrepancy; with one, as below, it
     gives the vacuum value. */
  CHECK_NEAR(QXDoEMeasureDiscrepancy2(2, &unit[0][0], s2, 5, &rows[0][0], s2, 0, NULL, NULL, &error), v, 1e-6);
  CHECK(error == NULL);

  /* With an initial sample: the emptiest box of both sets together ("vacuum"). */
  for (i = 0; i < 7; ++i)
    for (j = 0; j < 2; ++j) combined[i][j] = i < 5 ? rows[i][j] : bad[i - 5][j];
  /* The design is read by columns and the initial sample by rows, which shows that each set uses
     its own strides. The merged array built above holds the same seven points in a single layout. */
  w = QXDoEMeasureDiscrepancy2(2, &unit[0][0], s2, 5, &columns[0][0], colStrides, 2, &bad[0][0], s2, &error);
  CHECK(error == NULL);
  CHECK_NEAR(
      QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 7, &combined[0][0], s2, "VACUUM", NULL, NULL, NULL, &closed, &error),
      w, 1e-6);
  /* The emptiest box is open: points may lie on its faces without counting as inside. */
  CHECK_EQ_INT(closed, 0);
  /* The fast search is only required not to exceed the full result, apart from a small tolerance.
     It may miss the largest empty box, so equality is not demanded. */
  CHECK(QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 7, &combined[0][0], s2, "VaCuUm.FaSt", NULL, NULL, NULL, NULL,
                                &error) <= w + 1e-7);
  CHECK(error == NULL);

  /* One point: no discrepancy, the bounds as a closed box; box strides without a box write nothing. */
  box[0][0] = box[0][1] = box[1][0] = box[1][1] = -7.0;
  v = QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 1, &one[0][0], s2, "gravity", &count, &box[0][0], boxStrides, &closed,
                              &error);
  CHECK(v == 0.0);
  CHECK_EQ_INT(count, 1);
  CHECK_EQ_INT(closed, 1);
  CHECK(box[0][0] == 0.0 && box[0][1] == 0.0 && box[1][0] == 1.0 && box[1][1] == 1.0);
  box[0][0] = -7.0;
  QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 1, &one[0][0], s2, NULL, NULL, NULL, boxStrides, NULL, &error);
  /* The opposite case, a box without strides, writes nothing either. The box is filled in only
     when both are given. */
  QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 1, &one[0][0], s2, NULL, NULL, &box[0][0], NULL, NULL, &error);
  CHECK(box[0][0] == -7.0);

  /* Refusals: mode texts, null arrays, non-finite values; the out-parameters stay untouched. */
  for (i = 0; i < 3; ++i) {
    /* Set again for each mode, so the check after the refusal proves that this particular call
       left the count alone. */
    count = 99;
    CHECK_NAN(
        QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 5, &rows[0][0], s2, rejected[i], &count, NULL, NULL, NULL, &error));
    /* The message quotes the mode as it was given. The longest one has 16 characters, so the
       complete text stays far below the 512 bytes of the buffer. */
    sprintf(message,
            "Invalid model name is given: \"%s\". Valid mode names are: \"normal\", \"vacuum\", \"gravity\" with "
            "optional suffix \".bruteforce\" or \".fast\" or \".expensive\".",
            rejected[i]);
    check_error(error, 10, message);
    CHECK_EQ_INT(count, 99);
  }
  CHECK_NAN(QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 5, NULL, s2, NULL, NULL, NULL, NULL, NULL, &error));
  check_error(error, 10, "NULL pointer to the sample is given");
  /* The bounds are present but their strides are not, which is reported as if the bounds
     themselves were missing. */
  CHECK_NAN(QXDoEExploreDiscrepancy(2, &unit[0][0], NULL, 5, &rows[0][0], s2, NULL, NULL, NULL, NULL, NULL, &error));
  check_error(error, 10, "NULL pointer to the generation bounds is given");
  /* There is no flag to turn scaling off in this function, so the bounds are needed whenever there
     are points to measure. */
  CHECK_NAN(QXDoEMeasureDiscrepancy2(2, NULL, s2, 5, &rows[0][0], s2, 0, NULL, NULL, &error));
  check_error(error, 10, "NULL pointer to the generation bounds is given");
  CHECK_NAN(QXDoEMeasureDiscrepancy2(2, &unit[0][0], s2, 5, &rows[0][0], s2, 1, NULL, s2, &error));
  check_error(error, 10, "NULL pointer to the initial sample is given");
  badNan[0][0] = 0.1;
  badNan[0][1] = strtod("nan", NULL);
  badNan[1][0] = 0.2;
  badNan[1][1] = 0.3;
  CHECK_NAN(QXDoEMeasureDiscrepancy2(2, &unit[0][0], s2, 2, &badNan[0][0], s2, 0, NULL, NULL, &error));
  check_error(error, 4, NULL);
  /* The same array now serves as bounds, with an infinite lower bound for the second variable.
     Non-finite bounds get the same code as non-finite points. */
  badNan[0][1] = strtod("inf", NULL);
  CHECK_NAN(QXDoEExploreDiscrepancy(2, &badNan[0][0], s2, 5, &rows[0][0], s2, NULL, NULL, NULL, NULL, NULL, &error));
  check_error(error, 4, NULL);
  /* The error argument may be null: the refusal is still visible as NaN. */
  CHECK_NAN(QXDoEExploreDiscrepancy(2, &unit[0][0], s2, 5, &rows[0][0], s2, "none", NULL, NULL, NULL, NULL, NULL));
}

/* Bounds near the largest double, in either order, with widths or midpoints beyond it:
   every technique gives finite points inside the box (whole numbers for integer
   variables), or refuses bounds it cannot represent with code 10. */
static void test_huge_bounds(void) {
  /* In these boxes the width from -DBL_MAX to DBL_MAX overflows, as does the sum of 1e308 and
     DBL_MAX that a simple midpoint would use. One variable of the second box has equal bounds and
     so a width of 0. */
  static const double lows[2][4] = {{-DBL_MAX, 1e308, DBL_MAX, -DBL_MAX}, {-DBL_MAX, DBL_MAX, 1e308, -DBL_MAX}};
  static const double ups[2][4] = {{DBL_MAX, DBL_MAX, -DBL_MAX, -1e308}, {1e308, DBL_MAX, DBL_MAX, DBL_MAX}};
  static const char* const integers = "[Integer, Integer, Integer, Integer]";
  /* Integer rows use the second box only: the first reverses a variable's bounds. */
  static const struct {
    const char* technique;
    uint64_t count;
    const char* kinds;
    short code;
  } cases[] = {{"LHS", 9, NULL, 0},
               {"OLHS", 9, NULL, 0},
               {"RandomSeq", 9, NULL, 0},
               {"FullFactorial", 0, NULL, 0},
               {"Diagonal", 9, NULL, 0},
               {"OptimalDesign", 16, NULL, 0},
               {"OrthogonalArray", 8, NULL, 0},
               {"ParametricStudy", 0, NULL, 0},
               {"BoxBehnken", 0, NULL, 0},
               {"SobolSeq", 9, NULL, 0},
               {"HaltonSeq", 9, NULL, 0},
               {"FaureSeq", 9, NULL, 0},
               {"LHS", 9, integers, 0},
               {"OLHS", 9, integers, 0},
               {"RandomSeq", 9, integers, 0},
               {"Diagonal", 9, integers, 10},
               {"OptimalDesign", 16, integers, 0},
               {"ParametricStudy", 0, integers, 0},
               {"BoxBehnken", 0, integers, 0}};
  size_t c;
  int b;
  for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c)
    for (b = cases[c].kinds ? 1 : 0; b < 2; ++b) {
      /* Each case gets a fresh generator, so variable types and techniques do not carry over to
         the next one. */
      QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
      const QXDoEBounds huge = {lows[b], 1, ups[b], 1};
      QXErrorDescriptionImpl* error = NULL;
      QXDoESampleAPI* s;
      double points[64][4];
      /* The capacity of the buffer in points. A design with more than 64 points is checked on its
         first 64 only. */
      uint64_t count = 64, i, j;
      set_option(g, "QXDOE/Technique", cases[c].technique);
      set_option(g, "QXDOE/Deterministic", "true");
      if (cases[c].kinds) set_option(g, "/QXDOE/VariablesType", cases[c].kinds);
      s = QXDoEGeneratorAPIBatch(g, cases[c].count, 4, &huge, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
      if (cases[c].code != 0) {
        CHECK(s == NULL);
        check_error(error, cases[c].code, NULL);
      } else if (!s) {
        fprintf(stderr, "%s on box %d failed:\n", cases[c].technique, b);
        check_error(error, 0, NULL);
      } else {
        CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[0][0], 4, 1, NULL), 1);
        CHECK(count > 0);
        for (i = 0; i < count; ++i)
          for (j = 0; j < 4; ++j) {
            const double v = points[i][j];
            /* The bounds may be reversed, so the smaller and larger are sorted out first. The
               finiteness test rejects NaN and overflow, and integer variables must also hold whole
               numbers. */
            const int inside = isfinite(v) && v >= fmin(lows[b][j], ups[b][j]) && v <= fmax(lows[b][j], ups[b][j]) &&
                               (!cases[c].kinds || floor(v) == v);
            if (!inside)
              fprintf(stderr, "%s on box %d: point %d, coordinate %d is %g\n", cases[c].technique, b, (int)i, (int)j,
                      v);
            CHECK(inside);
          }
        QXDoESampleRelease(s);
      }
      QXDoEGeneratorAPIFree(g);
    }
}

/* Reversed bounds denote the box between them, walked from the first bound: on [1, 0]
   and [1, -1] the design is the mirror image of the one on [0, 1] and [-1, 1]. */
static void test_reversed_bounds(void) {
  static const double low[2] = {0.0, -1.0}, high[2] = {1.0, 1.0};
  static const char* const techniques[] = {"SobolSeq", "HaltonSeq", "FaureSeq", "LHS"};
  /* Both structures point to the same two arrays with the roles exchanged, so the boxes cover the
     same region and differ only in direction. */
  const QXDoEBounds ordered = {low, 1, high, 1}, reversed = {high, 1, low, 1};
  size_t t;
  for (t = 0; t < sizeof(techniques) / sizeof(techniques[0]); ++t) {
    QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
    QXDoESampleAPI *a, *b;
    double x[8][2], y[8][2];
    uint64_t n = 8, m = 8, i;
    set_option(g, "QXDOE/Technique", techniques[t]);
    /* LHS draws random numbers, so the two requests are comparable only if both start from the
       same seed. */
    set_option(g, "QXDOE/Deterministic", "true");
    a = QXDoEGeneratorAPIBatch(g, 8, 2, &ordered, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
    b = QXDoEGeneratorAPIBatch(g, 8, 2, &reversed, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
    CHECK(a != NULL && b != NULL);
    CHECK_EQ_INT(QXDoESampleRead(a, 0, &n, &x[0][0], 2, 1, NULL), 1);
    CHECK_EQ_INT(QXDoESampleRead(b, 0, &m, &y[0][0], 2, 1, NULL), 1);
    CHECK(n == 8 && m == 8);
    for (i = 0; i < 8; ++i) {
      /* A mirrored coordinate is the sum of the bounds minus the original: 1 - x on [0, 1] and -x
         on [-1, 1]. The point (0.25, -0.5) becomes (0.75, 0.5). The equality must be exact,
         without a tolerance. */
      if (y[i][0] != 1 - x[i][0] || y[i][1] != -x[i][1])
        fprintf(stderr, "%s: point %d is (%g, %g) on the reversed box, (%g, %g) on the other\n", techniques[t], (int)i,
                y[i][0], y[i][1], x[i][0], x[i][1]);
      CHECK(y[i][0] == 1 - x[i][0] && y[i][1] == -x[i][1]);
    }
    QXDoESampleRelease(a);
    QXDoESampleRelease(b);
    QXDoEGeneratorAPIFree(g);
  }
}

/* Sizes no design can hold. */
struct size_case {
  const char* technique;
  const char* levels; /* "QXDOE/OrthogonalArray/LevelsNumber", or NULL */
  uint64_t count;     /* UINT64_MAX: a sequence */
  uint64_t dimension;
  short code;
  /* NULL when only the code matters. */
  const char* message;
};

/* The outcome of one request: its error code, 0 for success, 99 for another message. */
static int size_outcome(const struct size_case* c) {
  static const double zero = 0.0, one = 1.0;
  /* A stride of 0 lets a request name 2^32 variables without the test having to allocate arrays of
     that size. */
  const QXDoEBounds repeated = {&zero, 0, &one, 0}; /* the same bounds for every variable */
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  QXDoESampleAPI* s;
  short code = 0;
  set_option(g, "QXDOE/Technique", c->technique);
  if (c->levels) set_option(g, "QXDOE/OrthogonalArray/LevelsNumber", c->levels);
  s = c->count == UINT64_MAX
          ? QXDoEGeneratorAPISequence(g, c->dimension, &repeated, &error)
          : QXDoEGeneratorAPIBatch(g, c->count, c->dimension, &repeated, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
  /* After a refusal there is no sample, and releasing NULL just returns 0. The error is read after
     the generator is gone, so it must not depend on it. */
  QXDoESampleRelease(s);
  QXDoEGeneratorAPIFree(g);
  if (!error) return 0;
  QXErrorDescriptionGetErrorCode(error, &code);
  if (c->message) {
    /* A wrong message replaces the code by 99. The result has to stay a small non-negative number,
       because limited_size_outcome passes it on as an exit status, which keeps 8 bits. */
    size_t size = sizeof(text);
    QXErrorDescriptionGetMessage(error, text, &size);
    if (strcmp(text, c->message) != 0) {
      fprintf(stderr, "unexpected message: %s\n", text);
      code = 99;
    }
  }
  QXErrorDescriptionFree(error);
  return code;
}

/* The sanitizers reserve more address space than a limit can leave room for. */
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/* The outcome in a child whose address space may grow by 256 MiB only: a size that is
   refused must be refused before anything of that size is allocated. */
static int limited_size_outcome(const struct size_case* c) {
  int status = 0;
  /* The limit is set in a child because it would otherwise restrict the remaining tests as well. */
  pid_t pid = fork();
  if (pid == 0) {
    limit_child(256, 60);
    /* Uses _exit so that the child neither runs exit handlers nor flushes output buffered by the
       parent a second time. */
    _exit(size_outcome(c));
  }
  CHECK(pid > 0);
  CHECK(waitpid(pid, &status, 0) == pid);
  /* A child killed by a signal gives -1, which equals none of the expected codes, so a crash
     counts as a failure. */
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#define SIZE_LIMITED 1
#else
/* Under the sanitizers the request runs directly in this process. The refusals must still hold
   there, but nothing shows that they came before a large allocation. */
#define limited_size_outcome size_outcome
#define SIZE_LIMITED 0
#endif

/* The level limit is tried just above at 65535, and the dimension at 2^32. In the last row each
   number is allowed by itself, but 2^30 points of 2^30 variables make 2^60 values, one more than
   the limit of 2^60 - 1. */
static void test_huge_sizes(void) {
  static const struct size_case refused[] = {
      {"OrthogonalArray", "[4294967295, 2, 2]", 8, 3, 10,
       "Option QXDOE/OrthogonalArray/LevelsNumber specifies 4294967295 levels of variable #0, while a factor of an "
       "orthogonal array takes at most 65534 levels."},
      {"OrthogonalArray", "[2, 65535, 2]", 8, 3, 10, NULL},
      {"LHS", NULL, 10, 4294967296ull, 10,
       "The number of variables (4294967296) exceeds the largest number of 4294967295."},
      {"SobolSeq", NULL, UINT64_MAX, 4294967296ull, 10, NULL},
      {"LHS", NULL, 1073741824ull, 1073741824ull, 10,
       "The design requested (1073741824 points of 1073741824 variables) exceeds the largest size of "
       "1152921504606846975 values."}};
  /* The largest dimension is no refusal: the box of 2^32 - 1 variables fails for memory. */
  static const struct size_case admitted = {"LHS", NULL, 10, 4294967295ull, 12, "Out of memory."};
  size_t i;
  for (i = 0; i < sizeof(refused) / sizeof(refused[0]); ++i) {
    const int outcome = limited_size_outcome(&refused[i]);
    /* Names the row of the table, which the check below cannot tell. */
    if (outcome != refused[i].code) fprintf(stderr, "size case %d ended in %d\n", (int)i, outcome);
    CHECK_EQ_INT(outcome, refused[i].code);
  }
  /* Each bound of 2^32 - 1 doubles would take about 32 GiB, far beyond the 256 MiB allowed.
     Without the limit the allocation might succeed, so the case is skipped then. */
  if (SIZE_LIMITED) CHECK_EQ_INT(limited_size_outcome(&admitted), admitted.code);
  /* A factor may take 65534 levels: the request fails later, for the run count. */
  {
    /* Code 3 instead of 10 shows that the level check let 65534 pass and that a later step refused
       the request. */
    const struct size_case largest = {"OrthogonalArray", "[65534, 2, 2]", 8, 3, 3, NULL};
    CHECK_EQ_INT(limited_size_outcome(&largest), 3);
  }
}

/* The lower bound of the orthogonality criterion when the levels outnumber the runs is 0
   (the criterion is a sum of squares), and the nominal error is taken against it. */
static void test_orthogonality_bounds(void) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  const double two_lower[2] = {0.0, 0.0}, two_upper[2] = {1.0, 1.0};
  const QXDoEBounds square = {two_lower, 1, two_upper, 1};
  QXDoESampleAPI* s;
  set_option(g, "QXDOE/Technique", "OrthogonalArray");
  set_option(g, "QXDOE/Deterministic", "true");
  /* 10 (20 (10 - 20) + 2 10) / 2 = -900: a Latin arrangement meets 0. */
  set_option(g, "QXDOE/OrthogonalArray/LevelsNumber", "[10, 10]");
  /* Ten runs can use each of the ten levels once in each column. No two runs then agree in a
     factor, so the criterion reaches 0 and the array is balanced. */
  s = QXDoEGeneratorAPIBatch(g, 10, 2, &square, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
  CHECK(s != NULL);
  CHECK(strstr(QXDoESampleInfo(s), "\"Lower bounds\": [0, 0],") != NULL);
  CHECK(strstr(QXDoESampleInfo(s), "\"Achieved criteria\": [0, 0],") != NULL);
  CHECK(strstr(QXDoESampleInfo(s), "\"Output type\": \"Balanced\"") != NULL);
  QXDoESampleRelease(s);
  /* 8 (12 (8 - 12) + 2 8) / 2 = -128; the best 8 runs of 6 levels repeat two levels in
     each column, 4 pairs agreeing in one factor: J2 = 4 * 6^2 = 144, nominal error
     144 / sqrt(2). */
  set_option(g, "QXDOE/OrthogonalArray/LevelsNumber", "[6, 6]");
  /* Eight runs cannot spread evenly over six levels, so a balanced array does not exist and the
     irregular type has to be requested. */
  set_option(g, "QXDOE/OrthogonalArray/ArrayType", "Irregular");
  s = QXDoEGeneratorAPIBatch(g, 8, 2, &square, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
  CHECK(s != NULL);
  CHECK(strstr(QXDoESampleInfo(s), "\"Lower bounds\": [0, 0],") != NULL);
  CHECK(strstr(QXDoESampleInfo(s), "\"Achieved criteria\": [0, 144],") != NULL);
  /* 144 / 1.41421 = 101.823. The error is measured from the bound of 0; measured from -128 it
     would be larger. */
  CHECK(strstr(QXDoESampleBuildLog(s), "Nominal error is 101.823") != NULL);
  QXDoESampleRelease(s);
  QXDoEGeneratorAPIFree(g);
}

/* Each test creates and frees its own generators, so the tests do not pass options to one another.
   The exit status comes from the summary of the checks. */
int main(void) {
  test_batch_and_reads();
  test_sequence();
  test_errors();
  test_adaptive_arguments();
  test_default_values();
  test_measures();
  test_discrepancy();
  test_huge_bounds();
  test_reversed_bounds();
  test_huge_sizes();
  test_orthogonality_bounds();
  return check_summary();
}
