/* The data-fusion builder and its models through the public header: argument checks,
   options, technique selection, the difference and high-fidelity techniques trained on
   small analytic pairs, and the thread on which callbacks run. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXDF.h"
#include "check.h"
#include "check_error.h"

static char text[1 << 16];
static char logged[1 << 20];
static pthread_t main_thread;
static int foreign_calls = 0;
static int hooks_open = 0, hooks_unbalanced = 0;

static void note_thread(void) {
  if (!pthread_equal(pthread_self(), main_thread)) ++foreign_calls;
}

static int enter_hook(void) {
  ++hooks_open;
  return 42;
}
static void leave_hook(int token) {
  if (token != 42) ++hooks_unbalanced;
  --hooks_open;
}

static char warned[1 << 16];

static void logger(int level, const char* message, void* user) {
  size_t used = strlen(logged);
  (void)user;
  if (level >= 2 && strlen(warned) + strlen(message) + 2 < sizeof(warned)) {
    strcat(warned, message);
    strcat(warned, "\n");
  }
  note_thread();
  if (hooks_open != 1) ++hooks_unbalanced;
  if (used + strlen(message) + 2 < sizeof(logged)) {
    strcat(logged, message);
    strcat(logged, "\n");
  }
}

static int watcher_calls = 0, watcher_stop_at = 0;
static short watcher(void* user) {
  (void)user;
  note_thread();
  ++watcher_calls;
  return (short)(watcher_stop_at == 0 || watcher_calls < watcher_stop_at);
}

/* The low-fidelity blackbox f(x) = x^2 in every input (summed), optionally faulty. */
static int response_mode = 0;  /* 0 good, 1 status left 0, 2 all NaN */
static int response_pause = 0; /* 1: the first call sleeps 1.2 s */
static int response_calls = 0;
static int failing_call = 0;      /* the call (from 1) that fails after writing its values; 0 none */
static int failing_by_status = 0; /* it fails by leaving the status 0, else by returning 0 */
static size_t response_inputs = 1;
static double first_call_lo = 0.0, first_call_hi = 0.0; /* input 1's range in the first call */
static short response(uint64_t count, const double* x, uint64_t ldx, void* user, short* status, double* f, uint64_t ldf,
                      short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  uint64_t i;
  (void)user;
  (void)r1;
  (void)r2;
  (void)r3;
  (void)r4;
  (void)r5;
  note_thread();
  ++response_calls;
  if (response_pause && response_calls == 1) {
    struct timespec pause = {1, 200000000};
    nanosleep(&pause, NULL);
  }
  for (i = 0; i < count; ++i) {
    size_t j;
    double s = 0.0;
    for (j = 0; j < response_inputs; ++j) s += x[i * ldx + j] * x[i * ldx + j];
    if (response_calls == 1) {
      if (i == 0 || x[i * ldx] < first_call_lo) first_call_lo = x[i * ldx];
      if (i == 0 || x[i * ldx] > first_call_hi) first_call_hi = x[i * ldx];
    }
    f[i * ldf] = response_mode == 2 ? NAN : s;
  }
  if (response_calls == failing_call) {
    *status = (short)!failing_by_status;
    return (short)failing_by_status;
  }
  *status = (short)(response_mode == 1 ? 0 : 1);
  return 1;
}

/* A sample of n points of d inputs on a lattice [lo, hi] (shifted by offset), output
   sum x^2 + slope * sum x. */
typedef struct {
  double x[400];
  double y[200];
  double w[200];
  _QXDFSample s;
} Data;

static void fill(Data* data, int n, int d, double lo, double hi, double slope) {
  int i, j;
  memset(data, 0, sizeof(*data));
  for (i = 0; i < n; ++i) {
    double s2 = 0.0, s1 = 0.0;
    for (j = 0; j < d; ++j) {
      /* A different lattice per input, so that points of 2-D samples are distinct. */
      const double t = n > 1 ? (double)((i * (j + 1) * 7 + j) % n) / (n - 1) : 0.5;
      const double v = lo + (hi - lo) * (j == 0 ? (n > 1 ? (double)i / (n - 1) : 0.5) : t);
      data->x[i * d + j] = v;
      s2 += v * v;
      s1 += v;
    }
    data->y[i] = s2 + slope * s1;
  }
  data->s.size = (uint64_t)n;
  data->s.inputs = data->x;
  data->s.inputsRowStride = (uint64_t)d;
  data->s.inputsColumnStride = 1;
  data->s.outputs = data->y;
  data->s.outputsRowStride = 1;
  data->s.outputsColumnStride = 1;
}

static QXDFBuilderAPI* builder_with(const char* const* options) {
  QXDFBuilderAPI* b = QXDFBuilderAPINew(enter_hook, leave_hook);
  QXOptionsManagerImpl* m = NULL;
  CHECK(b != NULL);
  CHECK_EQ_INT(QXDFBuilderAPIGetOptionsManager(b, &m), 1);
  for (; options && *options; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(m, options[0], options[1]), 1);
  CHECK_EQ_INT(QXDFBuilderAPISetLogger(b, logger, NULL), 1);
  return b;
}

static void test_arguments(void) {
  static const double bounds[1] = {0.0}, upper[1] = {1.0};
  QXDFBuilderAPI* b = builder_with(NULL);
  QXErrorDescriptionImpl* error = NULL;
  Data hf, lf;
  _QXDFSample two[2], three[3];
  double w[3] = {1.0, 0.0, 0.0};
  fill(&hf, 5, 1, 0.0, 1.0, 0.1);
  fill(&lf, 10, 1, 0.0, 1.0, 0.0);

  CHECK(QXDFBuilderAPIBuildBySample(NULL, 1, 1, 1, &hf.s, NULL, NULL, &error) == NULL);
  check_error(error, 10, "NULL pointer to the QXDF API is given.");
  CHECK(QXDFBuilderAPIBuildBySample(b, 0, 1, 1, &hf.s, NULL, NULL, &error) == NULL);
  check_error(error, 10, "Zero-dimensional input is not allowed.");
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 0, 1, &hf.s, NULL, NULL, &error) == NULL);
  check_error(error, 10, NULL);
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 0, &hf.s, NULL, NULL, &error) == NULL);
  check_error(error, 10, "No training datasets is given.");
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 2, NULL, NULL, NULL, &error) == NULL);
  check_error(error, 10, "NULL pointer to the training datasets is given.");

  two[0] = lf.s;
  two[1] = hf.s;
  two[1].weights = w;
  two[1].weightsStride = 1;
  two[1].noiseVariance = w;
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error) == NULL);
  check_error(error, 3,
              "Wrong data in high fidelity dataset: output noise variance is not compatible with point weighting.");
  two[1] = hf.s;
  two[1].inputs = NULL;
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error) == NULL);
  check_error(error, 10,
              "NULL pointer to the 5-by-1 dimensional input (X) part of the high fidelity dataset matrix data is "
              "given.");
  two[1] = hf.s;
  two[0].outputs = NULL;
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error) == NULL);
  check_error(error, 10,
              "NULL pointer to the 10-by-1 dimensional output (F) part of the low fidelity dataset matrix data is "
              "given.");
  three[0] = lf.s;
  three[1] = lf.s;
  three[2] = hf.s;
  three[0].weights = w;
  three[0].weightsStride = 0; /* every point reads w[0] */
  w[0] = NAN;
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 3, three, NULL, NULL, &error) == NULL);
  check_error(error, 3, "Wrong data in low fidelity dataset #1: points weights contains 10 invalid value(s).");
  w[0] = 4.9e-324; /* subnormal */
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 3, three, NULL, NULL, &error) == NULL);
  check_error(error, 3, "Wrong data in low fidelity dataset #1: points weights contains 10 invalid value(s).");
  w[0] = 0.0;
  CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 3, three, NULL, NULL, &error) == NULL);
  check_error(error, 3, "Wrong data in low fidelity dataset #1: all points weights are zero.");

  CHECK(QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, bounds, 1, upper, 1, 0, NULL, NULL, NULL, NULL, &error) == NULL);
  check_error(error, 10, "NULL pointer to the response callback function is given.");
  CHECK(QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, NULL, 1, upper, 1, 0, response, NULL, NULL, NULL, &error) ==
        NULL);
  check_error(error, 10, "NULL pointer to the design space lower bounds.");
  CHECK(QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, bounds, 1, NULL, 1, 0, response, NULL, NULL, NULL, &error) ==
        NULL);
  check_error(error, 10, "NULL pointer to the design space upper bounds.");
  CHECK(QXDFBuilderAPIBuildByBlackbox(b, 1, 1, NULL, bounds, 1, upper, 1, 0, response, NULL, NULL, NULL, &error) ==
        NULL);
  check_error(error, 10, "NULL pointer to the training datasets is given.");
  response_mode = 1;
  CHECK(QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, bounds, 1, upper, 1, 0, response, NULL, NULL, NULL, &error) ==
        NULL);
  check_error(error, 7, "An unidentified error has occurred in the external black box.");
  response_mode = 2;
  CHECK(QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, bounds, 1, upper, 1, 0, response, NULL, NULL, NULL, &error) ==
        NULL);
  check_error(error, 3,
              "All blackbox responses are either NaN or Inf, please consider using another blackbox or data fusion "
              "mode.");
  response_mode = 0;
  {
    const double inverted[1] = {2.0};
    CHECK(QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, inverted, 1, upper, 1, 0, response, NULL, NULL, NULL, &error) ==
          NULL);
    check_error(error, 3, NULL);
  }

  /* A watcher that stops at its first call ends the build before any option is read. */
  {
    QXOptionsManagerImpl* m = NULL;
    QXDFBuilderAPIGetOptionsManager(b, &m);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/Componentwise", "False"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/DependentOutputs", "False"), 1);
    two[0] = lf.s;
    watcher_calls = 0;
    watcher_stop_at = 1;
    CHECK_EQ_INT(QXDFBuilderAPISetWatcher(b, watcher, NULL), 1);
    CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error) == NULL);
    check_error(error, 7, "Terminated by user.");
    CHECK_EQ_INT(QXDFBuilderAPISetWatcher(b, NULL, NULL), 1);
    CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error) == NULL);
    check_error(error, 6, "Controversy options values: QXDF/DependentOutputs=False while QXDF/Componentwise=False");
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  CHECK_EQ_INT(QXDFBuilderAPIFree(NULL), 0);
  CHECK_EQ_INT(QXDFBuilderAPIGetOptionsManager(NULL, NULL), 0);
}

static void test_options(void) {
  QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  size_t count = 0, size = sizeof(text), i;
  char* p;
  int internal = 0;
  CHECK_EQ_INT(QXDFBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(m, &count, text, &size), 1);
  CHECK_EQ_INT(count, 21);
  for (i = 0, p = text; i < count; ++i, p += strlen(p) + 1)
    if (strncmp(p, "QXDF/", 5) != 0) ++internal;
  CHECK_EQ_INT(internal, 0);
  {
    static const struct {
      const char* name;
      const char* value;
      int accepted;
    } cases[] = {
        {"QXDF/Technique", "da_bb", 1},
        {"QXDF/Technique", "GP", 0},
        {"QXDF/HFA/SurrogateModelType", "GBRT", 1},
        {"QXDF/HFA/SurrogateModelType", "TGP", 1},
        {"QXDF/HFA/SurrogateModelType", "MoA", 0},
        {"QXDF/Accelerator", "1", 1},
        {"QXDF/Accelerator", "5", 1},
        {"QXDF/Accelerator", "0", 0},
        {"QXDF/Accelerator", "6", 0},
        {"QXDF/MaxParallel", "512", 1},
        {"QXDF/MaxParallel", "513", 0},
        {"QXDF/MaxParallel", "0", 1}, /* the default: "not set" */
        {"/QXDF/MaxNestedParallel", "0", 1},
        {"/QXDF/MinimumWorkingInterval", "0", 1},
        {"/QXDF/MinimumWorkingInterval", "3600", 0},
        {"QXDF/IVSeed", "2147483647", 1},
        {"QXDF/IVSeed", "0", 0},
        {"QXDF/Seed", "2147483647", 1},
        {"QXDF/Seed", "0", 0},
    };
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
      const short got = QXOptionsManagerSetOption(m, cases[i].name, cases[i].value);
      if (got != cases[i].accepted) fprintf(stderr, "  option %s = %s\n", cases[i].name, cases[i].value);
      CHECK_EQ_INT(got, cases[i].accepted);
    }
  }
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/Technique", "GP"), 0);
  size = sizeof(text);
  QXOptionsManagerGetLastError(m, text, &size);
  CHECK(strstr(text,
               "Unknown enum option value: 'QXDF/Technique'='GP'. Expected values are: 'Auto', 'DA', 'HFA', "
               "'VFGP', 'SVFGP', 'DA_BB', 'VFGP_BB', 'MFGP'") != NULL);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/HFA/SurrogateModelType", "MoA"), 0);
  size = sizeof(text);
  QXOptionsManagerGetLastError(m, text, &size);
  CHECK(strstr(text, "'SPLT', 'HDA', 'GP', 'HDAGP', 'SGP', 'TA', 'RSM', 'iTA', 'TGP', 'PLA', 'GBRT'") != NULL);
  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXDF/IVSeed", text, &size), 1);
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
}

/* One rule of the technique selection: the samples (by increasing fidelity), a blackbox
   or not, options, the lines the choice logs, and the build's error code (0 when a
   model results). */
typedef struct {
  const char* name;
  int inputs;
  int sizes[3]; /* low fidelity sizes (0 = none), the last entry the high fidelity size */
  int count;
  int blackbox;
  const char* options[6];
  const char* lines[4];
  int code;
} Rule;

static void run_rule(const Rule* r) {
  QXDFBuilderAPI* b = builder_with(r->options);
  QXErrorDescriptionImpl* error = NULL;
  static Data data[3];
  _QXDFSample s[3];
  struct QXDFModelImpl* model;
  static const double lower[2] = {0.0, 0.0}, upper[2] = {1.0, 1.0};
  int k, i;
  logged[0] = '\0';
  response_inputs = (size_t)r->inputs;
  for (k = 0; k < r->count; ++k) {
    const int high = k == r->count - 1;
    /* Low-fidelity points on a shifted lattice, so that no point is a high-fidelity one. */
    fill(&data[k], r->sizes[k], r->inputs, high ? 0.0 : 0.013 * (k + 1), high ? 1.0 : 1.0 - 0.017 * (k + 1),
         high ? 0.1 : 0.0);
    s[k] = data[k].s;
  }
  if (r->blackbox)
    model = QXDFBuilderAPIBuildByBlackbox(b, (uint64_t)r->inputs, 1, &s[r->count - 1], lower, 1, upper, 1, 0, response,
                                          NULL, NULL, NULL, &error);
  else
    model = QXDFBuilderAPIBuildBySample(b, (uint64_t)r->inputs, 1, (uint64_t)r->count, s, NULL, NULL, &error);
  if (r->code == 0) {
    CHECK(model != NULL);
    CHECK(error == NULL);
    if (error) check_error(error, 0, NULL);
  } else {
    if (model) fprintf(stderr, "  rule %s: a model where code %d was expected\n", r->name, r->code);
    CHECK(model == NULL);
    check_error(error, (short)r->code, NULL);
  }
  for (i = 0; i < 4 && r->lines[i]; ++i) {
    const int found = strstr(logged, r->lines[i]) != NULL;
    if (!found) fprintf(stderr, "  rule %s: missing line \"%s\"\n", r->name, r->lines[i]);
    CHECK(found);
  }
  if (model) CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
}

static void test_selection(size_t first, size_t last) {
  static const Rule rules[] = {
      {"1", 1, {10}, 1, 0, {NULL}, {"- no low fidelity data presented", "Technique HFA is selected"}, 0},
      {"2", 1, {3}, 1, 1, {NULL}, {"- blackbox is presented", "Technique DA_BB is selected"}, 0},
      {"3", 1, {10, 3}, 2, 0, {NULL}, {"Choosing technique...", "Technique DA is selected"}, 0},
      {"4",
       1,
       {4, 4},
       2,
       0,
       {NULL},
       {"- size of the low fidelity sample is too small for DA (4)", "Technique HFA is selected"},
       0},
      {"5",
       1,
       {6},
       1,
       1,
       {NULL},
       {"- blackbox is presented", "- size of the high fidelity sample is less than the threshold value 1000",
        "Technique VFGP_BB is selected"},
       0},
      {"5b",
       1,
       {6},
       1,
       1,
       {"/QXDF/MinSampleSizeForDA", "6", NULL},
       {"- size of the high fidelity sample is greater than or equal to the threshold value 6",
        "Technique DA_BB is selected"},
       0},
      {"6",
       1,
       {4, 6},
       2,
       0,
       {NULL},
       {"- size of the low fidelity sample is too small for it's dimensionality (4 <= 4)", "Technique HFA is selected"},
       0},
      {"7",
       1,
       {11, 10},
       2,
       0,
       {NULL},
       {"- the low fidelity to high fidelity samples' size ratio (1.1) is less than 1.2", "Technique HFA is selected"},
       0},
      {"8",
       1,
       {12, 10},
       2,
       0,
       {NULL},
       {"- the low fidelity to high fidelity samples' size ratio (1.2) is greater than or equal to 1.2",
        "- size of the low and high fidelity samples is less than the threshold value 1000",
        "Technique VFGP is selected"},
       0},
      {"9",
       1,
       {12, 6},
       2,
       0,
       {"/QXDF/MinSampleSizeForDA", "10", "QXDF/AccuracyEvaluation", "True", NULL},
       {"- size of either the low (12) or high (6) fidelity sample is greater then or equal to the threshold value 10.",
        "- accuracy evaluation requested", "Technique SVFGP is selected"},
       0},
      {"10",
       1,
       {12, 6},
       2,
       0,
       {"/QXDF/MinSampleSizeForDA", "10", NULL},
       {"- accuracy evaluation not requested", "Technique DA is selected"},
       0},
      {"11",
       2,
       {1, 1, 3},
       3,
       0,
       {NULL},
       {"Although multiply low fidelity datasets are given, the high fidelity sample size is too small for the MFGP "
        "technique",
        "- total size of the low fidelity samples is too small for MFGP (2 <= 3)", "Technique HFA is selected"},
       0},
      {"12",
       2,
       {3, 2, 3},
       3,
       0,
       {NULL},
       {"- total size of the samples is too small for MFGP (5 <= 6)", "Technique HFA is selected"},
       0},
      {"13",
       2,
       {4, 3, 3},
       3,
       0,
       {NULL},
       {"- 2 low fidelity samples presented", "Technique MFGP is selected"},
       3}, /* 3 high-fidelity points are too few for it */
      {"exact fit", 1, {10, 3}, 2, 0, {"QXDF/ExactFitRequired", "True", "QXDF/Technique", "DA", NULL}, {NULL}, 6},
  };
  size_t i;
  for (i = first; i < last && i < sizeof(rules) / sizeof(rules[0]); ++i) run_rule(&rules[i]);
}

/* The difference technique on f_hi = x^2 + 0.1 x with f_lo = x^2: the model reproduces the
   high-fidelity dependency between the points, and its gradient is 2x + 0.1. */
static void check_pair_model(struct QXDFModelImpl* model, double tolerance) {
  size_t size = 0;
  int k;
  CHECK_EQ_INT(QXDFModelGetSizeX(model, &size, NULL), 1);
  CHECK_EQ_INT(size, 1);
  CHECK_EQ_INT(QXDFModelGetSizeF(model, &size, NULL), 1);
  CHECK_EQ_INT(size, 1);
  for (k = 0; k < 7; ++k) {
    const double x = 0.05 + 0.15 * k;
    double f = 0.0, g[3] = {0.0, -7.0, -7.0};
    CHECK_EQ_INT(QXDFModelCalcF(model, &x, 1, &f, 1, NULL), 1);
    CHECK(fabs(f - (x * x + 0.1 * x)) < tolerance);
    CHECK_EQ_INT(QXDFModelCalcGrad(model, &x, 1, g, 1, 0, NULL), 1);
    CHECK(fabs(g[0] - (2 * x + 0.1)) < 20 * tolerance);
    CHECK(g[1] == -7.0 && g[2] == -7.0); /* nothing past the one derivative */
  }
}

static void test_difference_techniques(void) {
  static const char* const da[] = {"QXDF/Technique", "DA", NULL};
  static const char* const dabb[] = {"QXDF/Technique", "DA_BB", NULL};
  static const double lower[1] = {0.0}, upper[1] = {1.0};
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  Data hf, lf;
  _QXDFSample two[2];
  QXDFBuilderAPI* b = builder_with(da);
  struct QXDFModelImpl* model;
  short feature = -1;
  fill(&hf, 6, 1, 0.0, 1.0, 0.1);
  fill(&lf, 25, 1, 0.0, 1.0, 0.0);
  two[0] = lf.s;
  two[1] = hf.s;
  logged[0] = '\0';
  model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, "a comment", NULL, &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  CHECK(strstr(logged, "Training low fidelity approximation...") != NULL);
  CHECK(strstr(logged, "Training difference approximation...") != NULL);
  if (model) {
    double x = 0.3, f = 0.0;
    check_pair_model(model, 1e-3);
    CHECK_EQ_INT(QXDFModelHasFeature(model, 1, &feature, NULL), 1);
    CHECK_EQ_INT(feature, 1);
    CHECK_EQ_INT(QXDFModelHasFeature(model, 4, &feature, NULL), 1);
    CHECK_EQ_INT(feature, 1);
    CHECK_EQ_INT(QXDFModelHasFeature(model, 5, &feature, &error), 0);
    check_error(error, 10, "Invalid or unsupported DF feature code");
    CHECK_EQ_INT(QXDFModelCalcF(model, NULL, 1, &f, 1, &error), 0);
    check_error(error, 10, "NULL pointer is given.");
    CHECK_EQ_INT(QXDFModelCalcF(NULL, &x, 1, &f, 1, &error), 0);
    check_error(error, 10, "Wrong usage.");
    CHECK_EQ_INT(QXDFModelGetSizeX(model, NULL, &error), 0);
    check_error(error, 10, "Wrong usage.");
    CHECK_EQ_INT(QXDFModelFree(model, &error), 1);
    CHECK(error == NULL);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);

  /* DA_BB from a blackbox that returns the low-fidelity dependency x^2. */
  b = builder_with(dabb);
  response_inputs = 1;
  response_calls = 0;
  foreign_calls = 0;
  watcher_calls = 0;
  watcher_stop_at = 0;
  CHECK_EQ_INT(QXDFBuilderAPISetWatcher(b, watcher, NULL), 1);
  model = QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK(response_calls >= 2); /* the design, then the high-fidelity points */
  CHECK_EQ_INT(foreign_calls, 0);
  CHECK_EQ_INT(hooks_unbalanced, 0);
  CHECK(strstr(logged, "Generating 100 points DoE for the low fidelity model...") != NULL);
  CHECK(strstr(logged, "Evaluating external blackbox at the high fidelity points ...") != NULL);
  if (model) {
    check_pair_model(model, 1e-3);
    CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
}

/* DA_BB's blackbox failing (a 0 return or the status left 0): in the call for the
   low-fidelity design the build fails with code 7; in the call for the high-fidelity
   points that call's responses count as NaN, the model of the design fills them with a
   warning, and the build goes on to a model without a stop mark. */
static void test_failing_blackbox_calls(void) {
  static const char* const dabb[] = {"QXDF/Technique", "DA_BB", NULL};
  static const double lower[1] = {0.0}, upper[1] = {1.0};
  static const struct { int call, byStatus; } cases[] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}};
  size_t c;
  Data hf;
  fill(&hf, 6, 1, 0.0, 1.0, 0.1);
  response_inputs = 1;
  response_mode = 0;
  for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
    QXDFBuilderAPI* b = builder_with(dabb);
    QXErrorDescriptionImpl* error = NULL;
    struct QXDFModelImpl* model;
    failing_call = cases[c].call;
    failing_by_status = cases[c].byStatus;
    response_calls = 0;
    logged[0] = '\0';
    warned[0] = '\0';
    model = QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, &error);
    CHECK_EQ_INT(response_calls, cases[c].call);
    if (cases[c].call == 1) {
      CHECK(model == NULL);
      check_error(error, 7, "An unidentified error has occurred in the external black box.");
    } else {
      CHECK(model != NULL);
      CHECK(error == NULL);
      CHECK(strstr(warned,
                   "The blackbox returned NaN responses for 6 input vectors: internal coarse model was used to fill "
                   "gaps.") != NULL);
      if (error) check_error(error, 0, NULL);
    }
    if (model) {
      size_t size = sizeof(text);
      check_pair_model(model, 1e-3);
      CHECK_EQ_INT(QXDFModelGetInfo(model, text, &size, NULL), 1);
      CHECK(strstr(text, "\"Stopped\"") == NULL);
      QXDFModelFree(model, NULL);
    }
    CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  }
  failing_call = 0;
  failing_by_status = 0;
}

/* The high-fidelity technique ignores the low-fidelity data; pruning drops a low-fidelity
   sample whose points are all high-fidelity points and falls back to it. */
static void test_pruning_and_hfa(void) {
  Data hf;
  _QXDFSample two[2];
  QXErrorDescriptionImpl* error = NULL;
  QXDFBuilderAPI* b = builder_with(NULL);
  struct QXDFModelImpl* model;
  fill(&hf, 12, 1, 0.0, 1.0, 0.1);
  two[0] = hf.s;
  two[1] = hf.s;
  logged[0] = '\0';
  model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK(strstr(logged,
               "The training data is redundant: each input point in the low fidelity sample coincides with "
               "some input point in the higher fidelity sample.") != NULL);
  CHECK(strstr(logged, "All low fidelity samples have been excluded, so approximation technique is switched to HFA") !=
        NULL);
  if (model) {
    check_pair_model(model, 1e-2);
    CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  /* With a technique given the sample stays, with the long warning. */
  {
    static const char* const da[] = {"QXDF/Technique", "DA", NULL};
    b = builder_with(da);
    logged[0] = '\0';
    model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
    CHECK(model != NULL);
    CHECK(strstr(logged, "Trained model should be evaluated using a low-fidelity blackbox") != NULL);
    if (model) QXDFModelFree(model, NULL);
    CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  }
}

/* Callbacks from inside the logger cannot replace the logger or the watcher. */
static QXDFBuilderAPI* reentrant_builder = NULL;
static int reentrant_answers = 0;
static void reentrant_logger(int level, const char* message, void* user) {
  (void)level;
  (void)message;
  (void)user;
  note_thread();
  reentrant_answers += QXDFBuilderAPISetLogger(reentrant_builder, NULL, NULL);
  reentrant_answers += QXDFBuilderAPISetWatcher(reentrant_builder, NULL, NULL);
}

/* The log of a builder made without hooks. */
static void unhooked_logger(int level, const char* message, void* user) {
  size_t used = strlen(logged);
  (void)level;
  (void)user;
  note_thread();
  if (used + strlen(message) + 2 < sizeof(logged)) {
    strcat(logged, message);
    strcat(logged, "\n");
  }
}

static void test_callbacks(void) {
  Data hf;
  QXErrorDescriptionImpl* error = NULL;
  struct QXDFModelImpl* model;
  reentrant_builder = QXDFBuilderAPINew(NULL, NULL);
  fill(&hf, 8, 1, 0.0, 1.0, 0.1);
  CHECK_EQ_INT(QXDFBuilderAPISetLogger(reentrant_builder, reentrant_logger, NULL), 1);
  foreign_calls = 0;
  model = QXDFBuilderAPIBuildBySample(reentrant_builder, 1, 1, 1, &hf.s, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK_EQ_INT(reentrant_answers, 0);
  CHECK_EQ_INT(foreign_calls, 0);
  if (model) QXDFModelFree(model, NULL);
  CHECK_EQ_INT(QXDFBuilderAPISetLogger(reentrant_builder, NULL, NULL), 1);
  /* A watcher stopping at its second poll with a one-second time limit: the
     high-fidelity approximation keeps what it reached, so there is a model whether or not
     the stop came before it was complete, and it says which. */
  {
    QXOptionsManagerImpl* m = NULL;
    static char info[1 << 16];
    size_t size = sizeof(info);
    QXDFBuilderAPIGetOptionsManager(reentrant_builder, &m);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/QXDF/TimeLimit", "1"), 1);
    watcher_calls = 0;
    watcher_stop_at = 2;
    logged[0] = '\0';
    CHECK_EQ_INT(QXDFBuilderAPISetWatcher(reentrant_builder, watcher, NULL), 1);
    CHECK_EQ_INT(QXDFBuilderAPISetLogger(reentrant_builder, unhooked_logger, NULL), 1);
    model = QXDFBuilderAPIBuildBySample(reentrant_builder, 1, 1, 1, &hf.s, NULL, NULL, &error);
    CHECK(model != NULL);
    if (!model) check_error(error, 0, NULL);
    if (model) {
      CHECK_EQ_INT(QXDFModelGetInfo(model, info, &size, NULL), 1);
      CHECK((strstr(info, "\"Stopped\": true") != NULL) == (strstr(logged, "The build was stopped") != NULL));
      QXDFModelFree(model, NULL);
    }
    CHECK_EQ_INT(foreign_calls, 0);
    watcher_stop_at = 0;
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(reentrant_builder), 1);
}

/* The low-fidelity function x^2 as an evaluation blackbox (values and derivatives). */
static int evaluation_calls = 0;
static short square(const double* x, uint64_t incX, double* f, void* user, uint64_t incF, double* dfdx,
                    uint64_t outputStride, uint64_t inputStride) {
  (void)incX;
  (void)incF;
  (void)user;
  (void)outputStride;
  (void)inputStride;
  note_thread();
  ++evaluation_calls;
  if (f) f[0] = x[0] * x[0];
  if (dfdx) dfdx[0] = 2 * x[0];
  return 1;
}

/* Batch evaluation: modes, the blackbox in place of the low-fidelity model, and the three
   gradient layouts. */
static void test_batch(void) {
  static const char* const da[] = {"QXDF/Technique", "DA", NULL};
  QXDFBuilderAPI* b = builder_with(da);
  QXErrorDescriptionImpl* error = NULL;
  static Data hf, lf, hf2, lf2;
  _QXDFSample two[2];
  struct QXDFModelImpl* model;
  double x[4] = {0.25, 0.75, 0, 0}, out[64];
  int k;
  fill(&hf, 6, 1, 0.0, 1.0, 0.1);
  fill(&lf, 25, 1, 0.0, 1.0, 0.0);
  two[0] = lf.s;
  two[1] = hf.s;
  model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
  CHECK(model != NULL);
  if (model) {
    CHECK_EQ_INT(QXDFModelBatchCalcBB(model, NULL, NULL, 0.0, "F", 0, NULL, 0, 0, NULL, 0, 0, 0, &error), 1);
    CHECK(error == NULL);
    CHECK_EQ_INT(QXDFModelBatchCalcBB(model, NULL, NULL, 0.0, "xyz", 0, NULL, 0, 0, NULL, 0, 0, 0, &error), 0);
    check_error(error, 10, "Invalid or unsupported mode of batch calculation is given: xyz");
    CHECK_EQ_INT(QXDFModelBatchCalcBB(model, NULL, NULL, 0.0, NULL, 0, NULL, 0, 0, NULL, 0, 0, 0, &error), 0);
    check_error(error, 10, "Wrong usage.");
    CHECK_EQ_INT(QXDFModelBatchCalcBB(model, NULL, NULL, 0.0, "f", 2, NULL, 1, 1, out, 1, 1, 1, &error), 0);
    check_error(error, 10, "NULL pointer to the input buffer is given");
    foreign_calls = 0;
    evaluation_calls = 0;
    CHECK_EQ_INT(QXDFModelBatchCalcBB(model, square, NULL, 0.0, "f", 2, x, 1, 1, out, 1, 1, 1, NULL), 1);
    CHECK_EQ_INT(evaluation_calls, 2);
    for (k = 0; k < 2; ++k) {
      double single = 0;
      CHECK(fabs(out[k] - (x[k] * x[k] + 0.1 * x[k])) < 1e-3);
      CHECK_EQ_INT(QXDFModelCalcF(model, &x[k], 1, &single, 1, NULL), 1);
      CHECK(fabs(out[k] - single) < 1e-3);
    }
    /* Gradients from the blackbox's derivatives and from finite differences of its values. */
    CHECK_EQ_INT(QXDFModelBatchCalcBB(model, square, NULL, 0.0, "DFDX", 2, x, 1, 1, out, 1, 1, 1, NULL), 1);
    CHECK_EQ_INT(QXDFModelBatchCalcBB(model, square, NULL, 1e-6, "dF/dX", 2, x, 1, 1, out + 2, 1, 1, 1, NULL), 1);
    for (k = 0; k < 2; ++k) {
      CHECK(fabs(out[k] - (2 * x[k] + 0.1)) < 2e-2);
      CHECK(fabs(out[k] - out[k + 2]) < 1e-5);
    }
    CHECK_EQ_INT(foreign_calls, 0);
    QXDFModelFree(model, NULL);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);

  /* Two inputs and three outputs: the three layouts give the same derivatives. */
  {
    int i, j, n;
    double hx2[20], hy2[30], lx2[60], ly2[90];
    _QXDFSample s2[2];
    for (n = 0; n < 10; ++n) {
      hx2[2 * n] = n / 9.0;
      hx2[2 * n + 1] = ((n * 7) % 10) / 9.0;
    }
    for (n = 0; n < 30; ++n) {
      lx2[2 * n] = n / 29.0;
      lx2[2 * n + 1] = ((n * 11) % 30) / 29.0;
    }
    for (n = 0; n < 10; ++n) {
      const double a = hx2[2 * n], c = hx2[2 * n + 1];
      hy2[3 * n] = a * a + 0.1 * a;
      hy2[3 * n + 1] = c * c + 0.1 * c;
      hy2[3 * n + 2] = a * c + 0.1;
    }
    for (n = 0; n < 30; ++n) {
      const double a = lx2[2 * n], c = lx2[2 * n + 1];
      ly2[3 * n] = a * a;
      ly2[3 * n + 1] = c * c;
      ly2[3 * n + 2] = a * c;
    }
    memset(s2, 0, sizeof(s2));
    s2[0].size = 30;
    s2[0].inputs = lx2;
    s2[0].inputsRowStride = 2;
    s2[0].inputsColumnStride = 1;
    s2[0].outputs = ly2;
    s2[0].outputsRowStride = 3;
    s2[0].outputsColumnStride = 1;
    s2[1] = s2[0];
    s2[1].size = 10;
    s2[1].inputs = hx2;
    s2[1].outputs = hy2;
    (void)hf2;
    (void)lf2;
    b = builder_with(da);
    model = QXDFBuilderAPIBuildBySample(b, 2, 3, 2, s2, NULL, NULL, &error);
    CHECK(model != NULL);
    if (error) check_error(error, 0, NULL);
    if (model) {
      static double layouts[3][60];
      const double points[4] = {0.3, 0.6, 0.7, 0.2};
      static const uint64_t strides[3][2] = {{1, 3}, {2, 1}, {10, 3}};
      int l;
      for (l = 0; l < 3; ++l) {
        double buffer[64];
        for (n = 0; n < 64; ++n) buffer[n] = -7.0;
        CHECK_EQ_INT(QXDFModelBatchCalcBB(model, NULL, NULL, 0.0, "dF/dX", 2, points, 2, 1, buffer, 30, strides[l][0],
                                          strides[l][1], NULL),
                     1);
        for (n = 0; n < 2; ++n)
          for (i = 0; i < 3; ++i)
            for (j = 0; j < 2; ++j)
              layouts[l][n * 6 + i * 2 + j] =
                  buffer[30 * n + strides[l][0] * (uint64_t)i + strides[l][1] * (uint64_t)j];
        if (l == 0) CHECK(buffer[29] == -7.0 && buffer[59] == -7.0); /* nothing past each point's block */
      }
      for (n = 0; n < 12; ++n) {
        CHECK(fabs(layouts[0][n] - layouts[1][n]) <= 1e-12 * (1 + fabs(layouts[0][n])));
        CHECK(layouts[0][n] == layouts[2][n]);
      }
      /* d(x0 x1)/dx0 = x1 at the first point. */
      CHECK(fabs(layouts[0][4] - 0.6) < 5e-2);
      QXDFModelFree(model, NULL);
    }
    CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  }
}

/* High-fidelity inputs entirely outside the blackbox bounds: the low-fidelity design keeps
   to the blackbox's own bounds for that input, with a warning, and the build goes on. */
static void test_design_outside_the_hf_range(void) {
  static const char* const dabb[] = {"QXDF/Technique", "DA_BB", NULL};
  static const double lower[1] = {0.0}, upper[1] = {1.0};
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  QXDFBuilderAPI* b = builder_with(dabb);
  struct QXDFModelImpl* model;
  Data hf;
  fill(&hf, 6, 1, 2.0, 3.0, 0.1);
  response_inputs = 1;
  response_calls = 0;
  response_mode = 0;
  logged[0] = '\0';
  model = QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  CHECK(strstr(logged,
               "The high fidelity inputs of input 1 lie outside the blackbox bounds; the low fidelity design "
               "uses the blackbox bounds [0, 1] for it.") != NULL);
  CHECK(first_call_lo >= 0.0 && first_call_hi <= 1.0);
  CHECK(first_call_hi - first_call_lo > 0.5); /* the whole of the blackbox range, not a point */
  if (model) CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
}

/* f_hi(x) = sin(6x) and f_lo(x) = sin(6 (x + 0.1)): unbiasing shifts the low-fidelity
   model's input by about -0.1, so the difference model has almost nothing left to learn
   from its 6 points and the model follows f_hi between them; without it, it does not. */
static double unbiased_error(const char* unbias) {
  const char* const options[] = {"QXDF/Technique", "DA", "QXDF/UnbiasLowFidelityModel", unbias, NULL};
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  QXDFBuilderAPI* b = builder_with(options);
  struct QXDFModelImpl* model;
  static Data hf, lf;
  _QXDFSample two[2];
  double worst = INFINITY;
  int i;
  fill(&hf, 6, 1, 0.0, 1.0, 0.0);
  fill(&lf, 60, 1, -0.3, 1.1, 0.0);
  for (i = 0; i < 6; ++i) hf.y[i] = sin(6.0 * hf.x[i]);
  for (i = 0; i < 60; ++i) lf.y[i] = sin(6.0 * (lf.x[i] + 0.1));
  two[0] = lf.s;
  two[1] = hf.s;
  logged[0] = '\0';
  model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  CHECK(strstr(logged, "can't be unbiased") == NULL && strstr(logged, "cannot be unbiased") == NULL);
  if (model) {
    worst = 0.0;
    for (i = 0; i <= 20; ++i) {
      const double x = i / 20.0;
      double f = 0.0;
      CHECK_EQ_INT(QXDFModelCalcF(model, &x, 1, &f, 1, NULL), 1);
      if (fabs(f - sin(6.0 * x)) > worst) worst = fabs(f - sin(6.0 * x));
    }
    CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  return worst;
}

static void test_unbiasing(void) {
  const double with = unbiased_error("true");
  const double without = unbiased_error("false");
  CHECK(with < 1e-2);
  CHECK(with < 0.25 * without);
}

/* The co-kriging techniques on f_hi = x^2 + 0.1 x with f_lo = x^2: VFGP from two samples,
   VFGP_BB from the blackbox x^2, evaluated without and with the blackbox. The trend they
   cannot use is dropped with a warning, and a watcher that stops the training ends the
   build with code 7. */
static void test_cokriging_techniques(void) {
  static const char* const vfgp[] = {"QXDF/Technique", "VFGP", NULL};
  static const char* const vfgpbb[] = {"QXDF/Technique", "VFGP_BB", "QXDF/AccuracyEvaluation", "True", NULL};
  static const double lower[1] = {0.0}, upper[1] = {1.0};
  QXErrorDescriptionImpl* error = NULL;
  Data hf, lf;
  _QXDFSample two[2];
  QXDFBuilderAPI* b = builder_with(vfgp);
  struct QXDFModelImpl* model;
  short feature = -1;
  fill(&hf, 8, 1, 0.0, 1.0, 0.1);
  fill(&lf, 25, 1, 0.0, 1.0, 0.0);
  two[0] = lf.s;
  two[1] = hf.s;
  logged[0] = '\0';
  foreign_calls = 0;
  model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  CHECK(strstr(logged, "The VFGP technique does not support trend requested by the /GP/Trend=Auto option!") != NULL);
  CHECK(strstr(logged, "Building Approximation...") != NULL);
  CHECK(strstr(logged, "The following options are really used:") != NULL);
  CHECK(strstr(logged, "VFGP approximator successfully created") != NULL);
  /* Base points for the larger sample, no shift of the coarse model. */
  CHECK(strstr(logged, "\n  /SGP/NumberOfBasePoints: 25\n") != NULL);
  CHECK(strstr(logged, "/CoGP/ShiftCoarseModel") == NULL);
  CHECK_EQ_INT(foreign_calls, 0);
  if (model) {
    check_pair_model(model, 1e-3);
    CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  /* Unbiasing shifts the coarse model; the weights of the low-fidelity sample are ignored
     with a warning. */
  {
    static const char* const unbiased[] = {"QXDF/Technique", "VFGP", "QXDF/UnbiasLowFidelityModel", "True", NULL};
    int i;
    for (i = 0; i < 25; ++i) lf.w[i] = 1.0 + (i % 3);
    two[0].weights = lf.w;
    two[0].weightsStride = 1;
    b = builder_with(unbiased);
    logged[0] = '\0';
    model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
    CHECK(model != NULL);
    CHECK(strstr(logged, "\n  /CoGP/ShiftCoarseModel: 1\n") != NULL);
    CHECK(strstr(logged, "The VFGP technique ignores low fidelity dataset points weights.") != NULL);
    CHECK(strstr(logged, "ignores high fidelity") == NULL);
    if (model) check_pair_model(model, 1e-3);
    QXDFModelFree(model, NULL);
    two[0].weights = NULL;
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);

  /* The blackbox technique warns about the weights of the high-fidelity sample. */
  {
    int i;
    for (i = 0; i < 8; ++i) hf.w[i] = 1.0 + (i % 2);
    hf.s.weights = hf.w;
    hf.s.weightsStride = 1;
  }
  b = builder_with(vfgpbb);
  response_inputs = 1;
  response_calls = 0;
  response_mode = 0;
  logged[0] = '\0';
  model = QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, &error);
  hf.s.weights = NULL;
  CHECK(model != NULL);
  CHECK(strstr(logged, "The VFGP_BB technique ignores high fidelity dataset points weights.") != NULL);
  CHECK(response_calls >= 1);
  CHECK(strstr(logged, "Blackbox-based VFGP approximator successfully created") != NULL);
  CHECK_EQ_INT(foreign_calls, 0);
  if (model) {
    int k;
    check_pair_model(model, 1e-3);
    CHECK_EQ_INT(QXDFModelHasFeature(model, 1, &feature, NULL), 1);
    CHECK_EQ_INT(feature, 1);
    for (k = 0; k < 5; ++k) {
      const double x = 0.1 + 0.2 * k;
      double f = 0.0, ae = -1.0;
      evaluation_calls = 0;
      CHECK_EQ_INT(QXDFModelBatchCalcBB(model, square, NULL, 0.0, "F", 1, &x, 1, 1, &f, 1, 1, 1, NULL), 1);
      CHECK(evaluation_calls > 0);
      CHECK(fabs(f - (x * x + 0.1 * x)) < 1e-3);
      CHECK_EQ_INT(QXDFModelCalcAE(model, &x, 1, &ae, 1, NULL), 1);
      CHECK(ae >= 0.0 && ae < 1e-2);
    }
    CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  /* Internal validation of the blackbox-based model runs its sessions without calling the
     blackbox. */
  {
    static const char* const validated[] = {"QXDF/Technique", "VFGP_BB", "QXDF/InternalValidation", "True", NULL};
    int calls;
    b = builder_with(validated);
    logged[0] = '\0';
    response_calls = 0;
    model = QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, &error);
    calls = response_calls;
    CHECK(model != NULL);
    CHECK(strstr(logged, "Performing Internal Validation...") != NULL);
    CHECK(strstr(logged, "Validation Result: ") != NULL);
    CHECK(strstr(logged, "Failed to perform internal validation") == NULL);
    /* The design, and the high-fidelity points once for the validation. */
    CHECK(calls >= 2 && calls <= 3);
    if (model) {
      size_t results = 0;
      CHECK_EQ_INT(QXDFModelIVResultCount(model, &results, NULL), 1);
      CHECK(results > 0);
      check_pair_model(model, 1e-3);
      CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
    }
    CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  }

  /* A watcher that says stop at its second call, asked once the blackbox has held the
     build for longer than the least working interval: the trainer stops and the build
     ends without a model. */
  b = builder_with(vfgpbb);
  watcher_calls = 0;
  watcher_stop_at = 2;
  response_pause = 1;
  response_calls = 0;
  CHECK_EQ_INT(QXDFBuilderAPISetWatcher(b, watcher, NULL), 1);
  model = QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, &error);
  CHECK(model == NULL);
  check_error(error, 7, "Interrupted by user!");
  CHECK(watcher_calls >= 2);
  CHECK_EQ_INT(foreign_calls, 0);
  response_pause = 0;
  watcher_stop_at = 0;
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
}

/* The multi-fidelity technique over two low-fidelity samples (x^2 and x^2 + 0.05 x) and the
   high-fidelity one (x^2 + 0.1 x): the model follows f_hi between the points, and its
   internal validation runs sessions on parts of the high-fidelity sample. */
static void test_multi_fidelity_technique(void) {
  static const char* const mfgp[] = {"QXDF/Technique", "MFGP", "QXDF/InternalValidation", "True", NULL};
  QXErrorDescriptionImpl* error = NULL;
  static Data hf, lf1, lf2;
  _QXDFSample three[3];
  QXDFBuilderAPI* b = builder_with(mfgp);
  struct QXDFModelImpl* model;
  fill(&hf, 8, 1, 0.0, 1.0, 0.1);
  fill(&lf1, 25, 1, 0.0, 1.0, 0.0);
  fill(&lf2, 15, 1, 0.01, 0.99, 0.05);
  three[0] = lf1.s;
  three[1] = lf2.s;
  three[2] = hf.s;
  logged[0] = '\0';
  model = QXDFBuilderAPIBuildBySample(b, 1, 1, 3, three, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  if (error) check_error(error, 0, NULL);
  CHECK(strstr(logged, "Building Approximation...") != NULL);
  CHECK(strstr(logged, "Performing validation session #8...") != NULL);
  CHECK(strstr(logged, "Validation Result: ") != NULL);
  CHECK(strstr(logged, "Failed to perform internal validation") == NULL);
  CHECK(strstr(logged, "Validation session failed") == NULL);
  {
    /* The sessions' trainer logs only warnings: its Info lines come from the main training. */
    const char* validation = strstr(logged, "Performing Internal Validation...");
    const char* creating = strstr(logged, "Creating ");
    CHECK(validation != NULL && creating != NULL && creating < validation);
    CHECK(validation == NULL || strstr(validation, "Creating ") == NULL);
    CHECK(strstr(logged, "Validation sessions requested: 8") != NULL);
  }
  CHECK_EQ_INT(foreign_calls, 0);
  if (model) {
    size_t results = 0;
    CHECK_EQ_INT(QXDFModelIVResultCount(model, &results, NULL), 1);
    CHECK(results > 0);
    check_pair_model(model, 1e-3);
    CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
}

/* The base-point count of the multi-fidelity trainer: the default of the approximation
   option, a count passed as the trainer's hidden option, and the approximation option
   forwarded explicitly, which wins over the hidden one. */
static void test_multi_fidelity_base_points(void) {
  static const struct {
    const char* options[5];
    const char* used;
  } cases[] = {
      {{NULL}, "\n  /SGP/NumberOfBasePoints: 1000\n"},
      {{"/SGP/NumberOfBasePoints", "5", NULL}, "\n  /SGP/NumberOfBasePoints: 5\n"},
      {{"/SGP/NumberOfBasePoints", "5", "/QXDF/Approx/SGPNumberOfBasePoints", "7", NULL},
       "\n  /SGP/NumberOfBasePoints: 7\n"},
  };
  static Data hf, lf1, lf2;
  size_t k;
  fill(&hf, 8, 1, 0.0, 1.0, 0.1);
  fill(&lf1, 25, 1, 0.0, 1.0, 0.0);
  fill(&lf2, 15, 1, 0.01, 0.99, 0.05);
  for (k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const char* const* o = cases[k].options;
    QXDFBuilderAPI* b = builder_with(NULL);
    QXOptionsManagerImpl* m = NULL;
    QXErrorDescriptionImpl* error = NULL;
    _QXDFSample three[3];
    struct QXDFModelImpl* model;
    three[0] = lf1.s;
    three[1] = lf2.s;
    three[2] = hf.s;
    CHECK_EQ_INT(QXDFBuilderAPIGetOptionsManager(b, &m), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/Technique", "MFGP"), 1);
    for (; *o; o += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(m, o[0], o[1]), 1);
    logged[0] = '\0';
    model = QXDFBuilderAPIBuildBySample(b, 1, 1, 3, three, NULL, NULL, &error);
    CHECK(model != NULL);
    if (error) check_error(error, 0, NULL);
    CHECK(strstr(logged, cases[k].used) != NULL);
    if (!strstr(logged, cases[k].used)) fprintf(stderr, "case %d: %s not logged\n", (int)k, cases[k].used);
    if (model) CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
    CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  }
}

/* Bad input: non-finite values given to any technique that trains on them are refused
   with code 4 before any training, naming the sample and the point; the size
   check names only the requirements that are set; gradient layouts other than 0 and 1
   are refused with code 10. */
static void test_bad_input(void) {
  static Data hf, lf1, lf2;
  static const struct {
    const char* technique;
    int samples; /* 2: lf1, hf; 3: lf1, lf2, hf */
    int which;   /* the sample holding the bad value: 0 lf1, 1 lf2, 2 hf */
    int output;  /* 1 an output, 0 an input */
    double value;
    const char* message;
  } cases[] = {
      {"VFGP", 2, 2, 1, NAN,
       "The output (F) part of the high fidelity dataset holds a non-finite value (nan) at point 3, component 0 "
       "(0-based)."},
      {"VFGP", 2, 0, 1, INFINITY,
       "The output (F) part of the low fidelity dataset holds a non-finite value (inf) at point 3, component 0 "
       "(0-based)."},
      {"SVFGP", 2, 2, 1, NAN,
       "The output (F) part of the high fidelity dataset holds a non-finite value (nan) at point 3, component 0 "
       "(0-based)."},
      {"MFGP", 3, 2, 1, NAN,
       "The output (F) part of the high fidelity dataset holds a non-finite value (nan) at point 3, component 0 "
       "(0-based)."},
      {"MFGP", 3, 1, 1, -INFINITY,
       "The output (F) part of the low fidelity dataset #2 holds a non-finite value (-inf) at point 3, component 0 "
       "(0-based)."},
      {"DA", 2, 2, 1, NAN,
       "The output (F) part of the high fidelity dataset holds a non-finite value (nan) at point 3, component 0 "
       "(0-based)."},
      {"DA", 2, 0, 0, INFINITY,
       "The input (X) part of the low fidelity dataset holds a non-finite value (inf) at point 3, component 0 "
       "(0-based)."},
      {"HFA", 2, 2, 0, NAN,
       "The input (X) part of the high fidelity dataset holds a non-finite value (nan) at point 3, component 0 "
       "(0-based)."},
  };
  QXErrorDescriptionImpl* error = NULL;
  _QXDFSample list[3];
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const char* options[] = {"QXDF/Technique", cases[i].technique, NULL};
    QXDFBuilderAPI* b = builder_with(options);
    Data* bad;
    fill(&hf, 8, 1, 0.0, 1.0, 0.1);
    fill(&lf1, 25, 1, 0.0, 1.0, 0.0);
    fill(&lf2, 15, 1, 0.01, 0.99, 0.05);
    bad = cases[i].which == 2 ? &hf : cases[i].which == 1 ? &lf2 : &lf1;
    if (cases[i].output)
      bad->y[3] = cases[i].value;
    else
      bad->x[3] = cases[i].value;
    list[0] = lf1.s;
    list[1] = cases[i].samples == 3 ? lf2.s : hf.s;
    list[2] = hf.s;
    logged[0] = '\0';
    CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, (uint64_t)cases[i].samples, list, NULL, NULL, &error) == NULL);
    check_error(error, 4, cases[i].message);
    CHECK(strstr(logged, "Building Approximation...") == NULL);
    CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  }

  /* Two high-fidelity points are too few for accuracy evaluation of one input: the
     message names what is asked. */
  {
    static const struct {
      const char* accuracy;
      const char* exact;
      const char* named;
    } sizes[] = {
        {"True", "False", "The high fidelity sample is too small for the Accuracy Evaluation requirement ("},
        {"False", "True", "The high fidelity sample is too small for the Exact Fit requirement ("},
        {"True", "True",
         "The high fidelity sample is too small for the Exact Fit and Accuracy Evaluation requirements ("},
    };
    for (i = 0; i < 3; ++i) {
      const char* options[] = {"QXDF/AccuracyEvaluation", sizes[i].accuracy, "QXDF/ExactFitRequired", sizes[i].exact,
                               NULL};
      QXDFBuilderAPI* b = builder_with(options);
      fill(&hf, 2, 1, 0.0, 1.0, 0.1);
      CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 1, &hf.s, NULL, NULL, &error) == NULL);
      check_error(error, 6, NULL);
      CHECK(strncmp(check_error_text, sizes[i].named, strlen(sizes[i].named)) == 0);
      if (strncmp(check_error_text, sizes[i].named, strlen(sizes[i].named)) != 0)
        fprintf(stderr, "message: %s\n", check_error_text);
      CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
    }
  }

  /* A single high-fidelity point: the message says the sample is too small, before any
     training (it was a numerical overflow of the statistics of one point). */
  {
    static const char* const techniques[] = {"Auto", "HFA", "DA"};
    _QXDFSample pair[2];
    for (i = 0; i < 3; ++i) {
      const char* options[] = {"QXDF/Technique", techniques[i], NULL};
      QXDFBuilderAPI* b = builder_with(options);
      fill(&hf, 1, 1, 0.0, 1.0, 0.1);
      fill(&lf1, 25, 1, 0.0, 1.0, 0.0);
      pair[0] = lf1.s;
      pair[1] = hf.s;
      CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 2, pair, NULL, NULL, &error) == NULL);
      check_error(error, 3, "High fidelity sample is too small (1 < 2)!");
      CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 1, &hf.s, NULL, NULL, &error) == NULL);
      check_error(error, 3,
                  i == 2 ? "Cannot use DA technique: the low fidelity sample is either missing or degenerated."
                         : "High fidelity sample is too small (1 < 2)!");
      CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
    }
  }

  /* One layout rule for gradients: 0 and 1, nothing else. */
  {
    QXDFBuilderAPI* b = builder_with(NULL);
    struct QXDFModelImpl* model;
    const double x = 0.5;
    double g[2] = {-7, -7};
    fill(&hf, 8, 1, 0.0, 1.0, 0.1);
    model = QXDFBuilderAPIBuildBySample(b, 1, 1, 1, &hf.s, NULL, NULL, &error);
    CHECK(model != NULL);
    if (model) {
      const int orders[] = {2, -1, 7};
      int k;
      CHECK_EQ_INT(QXDFModelCalcGrad(model, &x, 1, g, 1, 0, NULL), 1);
      CHECK_EQ_INT(QXDFModelCalcGrad(model, &x, 1, g, 1, 1, NULL), 1);
      for (k = 0; k < 3; ++k) {
        CHECK_EQ_INT(QXDFModelCalcGrad(model, &x, 1, g, 1, orders[k], &error), 0);
        check_error(error, 10, "Invalid or unsupported gradient matrix order is given.");
      }
      QXDFModelFree(model, NULL);
    }
    CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  }
}

/* A build stopped after the watcher's first call: the blackbox holds the build past the
   first poll, where the watcher says stop. The difference technique's sub-models end with
   what they reached (a Gaussian-process fusion technique has no model then, code 7: see
   test_cokriging_techniques), and the model says it was stopped. */
static void test_stopped_builds(void) {
  static const char* const dabb[] = {"QXDF/Technique", "DA_BB", NULL};
  static const double lower[1] = {0.0}, upper[1] = {1.0};
  static char info[1 << 16];
  QXErrorDescriptionImpl* error = NULL;
  Data hf;
  QXDFBuilderAPI* b;
  struct QXDFModelImpl* model;
  fill(&hf, 8, 1, 0.0, 1.0, 0.1);
  response_inputs = 1;
  response_mode = 0;

  b = builder_with(dabb);
  watcher_calls = 0;
  watcher_stop_at = 2;
  response_pause = 1;
  response_calls = 0;
  logged[0] = '\0';
  CHECK_EQ_INT(QXDFBuilderAPISetWatcher(b, watcher, NULL), 1);
  model = QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, &error);
  CHECK(model != NULL);
  if (error) check_error(error, 0, NULL);
  CHECK(watcher_calls >= 2);
  CHECK(strstr(logged, "The build was stopped (by the watcher or the time limit) before it was complete") != NULL);
  if (model) {
    size_t size = sizeof(info);
    CHECK_EQ_INT(QXDFModelGetInfo(model, info, &size, NULL), 1);
    CHECK(strstr(info, "\"Stopped\": true") != NULL);
    QXDFModelFree(model, NULL);
  }
  response_pause = 0;
  watcher_stop_at = 0;
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);

  /* A build that the watcher lets finish says nothing of a stop. */
  b = builder_with(dabb);
  logged[0] = '\0';
  model = QXDFBuilderAPIBuildByBlackbox(b, 1, 1, &hf.s, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK(strstr(logged, "The build was stopped") == NULL);
  if (model) {
    size_t size = sizeof(info);
    CHECK_EQ_INT(QXDFModelGetInfo(model, info, &size, NULL), 1);
    CHECK(strstr(info, "\"Stopped\"") == NULL);
    QXDFModelFree(model, NULL);
  }
  CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
}

/* The Forrester pair f_hi(x) = (6x - 2)^2 sin(12x - 4), f_lo = f_hi / 2 + 10 (x - 0.5) - 5,
   whose discrepancy f_hi - 2 f_lo = 20 - 20x is linear: 11 low-fidelity points on [0, 1]
   and 5 high-fidelity points. With high-fidelity points spanning [0, 1] the co-kriging and
   multi-fidelity techniques follow f_hi over the whole interval and their accuracy
   estimates cover their errors. With the high-fidelity points inside the interval they
   meet f_hi at those points; their difference models carry no trend, so past the outer
   points they return towards the difference's mean. */
static double forrester_hi(double x) { return (6.0 * x - 2.0) * (6.0 * x - 2.0) * sin(12.0 * x - 4.0); }
static double forrester_lo(double x) { return 0.5 * forrester_hi(x) + 10.0 * (x - 0.5) - 5.0; }

static void test_forrester_interior(void) {
  static const char* const techniques[] = {"VFGP", "SVFGP", "MFGP"};
  static const struct {
    const char* name;
    double hi[5];
    int spanning;
  } designs[] = {
      {"odd tenths", {0.1, 0.3, 0.5, 0.7, 0.9}, 0},
      {"0.2 to 0.8", {0.2, 0.35, 0.5, 0.65, 0.8}, 0},
      {"spanning", {0.0, 0.25, 0.5, 0.75, 1.0}, 1},
  };
  size_t t, c;
  for (t = 0; t < sizeof(techniques) / sizeof(techniques[0]); ++t)
    for (c = 0; c < sizeof(designs) / sizeof(designs[0]); ++c) {
      const char* const options[] = {"QXDF/Technique", techniques[t], "QXDF/AccuracyEvaluation", "True", NULL};
      QXErrorDescriptionImpl* error = NULL;
      static Data hf, lf;
      _QXDFSample two[2];
      QXDFBuilderAPI* b = builder_with(options);
      struct QXDFModelImpl* model;
      int i;
      fill(&lf, 11, 1, 0.0, 1.0, 0.0);
      fill(&hf, 5, 1, 0.0, 1.0, 0.0);
      for (i = 0; i < 11; ++i) lf.y[i] = forrester_lo(lf.x[i]);
      for (i = 0; i < 5; ++i) {
        hf.x[i] = designs[c].hi[i];
        hf.y[i] = forrester_hi(hf.x[i]);
      }
      two[0] = lf.s;
      two[1] = hf.s;
      model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
      CHECK(model != NULL);
      if (model) {
        double se = 0.0, sy = 0.0, mean = 0.0;
        int covered = 0, k;
        const int points = 101;
        for (k = 0; k < points; ++k) mean += forrester_hi(k / (points - 1.0)) / points;
        for (k = 0; k < points; ++k) {
          const double x = k / (points - 1.0), y = forrester_hi(x);
          double f = 0.0, ae = -1.0;
          CHECK_EQ_INT(QXDFModelCalcF(model, &x, 1, &f, 1, NULL), 1);
          CHECK_EQ_INT(QXDFModelCalcAE(model, &x, 1, &ae, 1, NULL), 1);
          se += (f - y) * (f - y);
          sy += (y - mean) * (y - mean);
          if (fabs(f - y) <= ae) ++covered;
        }
        printf("forrester %s, %s: relative RMS %g, covered %d of %d\n", techniques[t], designs[c].name, sqrt(se / sy),
               covered, points);
        if (designs[c].spanning) {
          CHECK(sqrt(se / sy) <= 0.05);
          CHECK(2 * covered >= points);
        }
        for (i = 0; i < 5; ++i) {
          double f = 0.0;
          CHECK_EQ_INT(QXDFModelCalcF(model, &hf.x[i], 1, &f, 1, NULL), 1);
          CHECK(fabs(f - hf.y[i]) <= 0.05);
        }
        CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
      }
      CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
    }
}

/* The Forrester pair with 30 low-fidelity and 6 high-fidelity points on [0, 1], inputs and
   outputs in other units (times 1e-12 and 1e12): the multi-fidelity technique fits every
   one as it fits the unscaled pair, measured in the units of each. A high-fidelity output
   that is constant makes the model that constant, and the build log warns of it with the
   reason; so does a high-fidelity sample whose input does not vary. */
static void test_multi_fidelity_units(void) {
  static const double scales[] = {1.0, 1e-12, 1e12};
  const char* const options[] = {"QXDF/Technique", "MFGP", NULL};
  size_t u;
  double unscaled = 0.0;
  for (u = 0; u < sizeof(scales) / sizeof(scales[0]); ++u) {
    const double s = scales[u];
    QXErrorDescriptionImpl* error = NULL;
    static Data hf, lf;
    _QXDFSample two[2];
    QXDFBuilderAPI* b = builder_with(options);
    struct QXDFModelImpl* model;
    int i;
    fill(&lf, 30, 1, 0.0, 1.0, 0.0);
    fill(&hf, 6, 1, 0.0, 1.0, 0.0);
    for (i = 0; i < 30; ++i) {
      lf.y[i] = s * forrester_lo(lf.x[i]);
      lf.x[i] *= s;
    }
    for (i = 0; i < 6; ++i) {
      hf.y[i] = s * forrester_hi(hf.x[i]);
      hf.x[i] *= s;
    }
    two[0] = lf.s;
    two[1] = hf.s;
    warned[0] = '\0';
    model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
    CHECK(model != NULL);
    if (error) check_error(error, 0, NULL);
    if (model) {
      double se = 0.0, sy = 0.0, mean = 0.0, relative;
      const int points = 201;
      int k;
      for (k = 0; k < points; ++k) mean += forrester_hi(k / (points - 1.0)) / points;
      for (k = 0; k < points; ++k) {
        const double x = s * (k / (points - 1.0)), y = forrester_hi(k / (points - 1.0));
        double f = 0.0;
        CHECK_EQ_INT(QXDFModelCalcF(model, &x, 1, &f, 1, NULL), 1);
        se += (f / s - y) * (f / s - y);
        sy += (y - mean) * (y - mean);
      }
      relative = sqrt(se / sy);
      if (u == 0) unscaled = relative;
      if (!(relative <= 0.01 && relative <= 2 * unscaled + 1e-6))
        fprintf(stderr, "MFGP at scale %g: relative RMS %g (unscaled %g)\n%s", s, relative, unscaled, warned);
      CHECK(relative <= 0.01);
      CHECK(relative <= 2 * unscaled + 1e-6);
      CHECK(strstr(warned, "constant") == NULL);
      CHECK_EQ_INT(QXDFModelFree(model, NULL), 1);
    }
    CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
  }
  /* Fall-backs to a constant, each with its reason. */
  {
    static const struct {
      const char* what;
      int constantInput;
      const char* reason;
    } cases[] = {
        {"constant high-fidelity output", 0, "Output 0 (0-based) is constant in the high fidelity sample"},
        {"constant high-fidelity input", 1, "No input varies in the high fidelity sample: the model is a constant."},
    };
    size_t c;
    for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
      QXErrorDescriptionImpl* error = NULL;
      static Data hf, lf;
      _QXDFSample two[2];
      QXDFBuilderAPI* b = builder_with(options);
      struct QXDFModelImpl* model;
      int i;
      fill(&lf, 30, 1, 0.0, 1.0, 0.0);
      fill(&hf, 6, 1, 0.0, 1.0, 0.0);
      for (i = 0; i < 30; ++i) lf.y[i] = forrester_lo(lf.x[i]);
      for (i = 0; i < 6; ++i) {
        if (cases[c].constantInput) hf.x[i] = 0.5;
        hf.y[i] = cases[c].constantInput ? forrester_hi(0.1 * i) : 2.5;
      }
      two[0] = lf.s;
      two[1] = hf.s;
      logged[0] = '\0';
      warned[0] = '\0';
      model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, two, NULL, NULL, &error);
      if (error) check_error(error, 0, NULL);
      if (!strstr(warned, cases[c].reason)) fprintf(stderr, "%s: warnings\n%s", cases[c].what, logged);
      CHECK(strstr(warned, cases[c].reason) != NULL);
      if (model) {
        const double x[2] = {0.1, 0.9};
        double f[2];
        CHECK_EQ_INT(QXDFModelCalcF(model, x, 1, f, 1, NULL), 1);
        CHECK_EQ_INT(QXDFModelCalcF(model, x + 1, 1, f + 1, 1, NULL), 1);
        CHECK(f[0] == f[1]);
        QXDFModelFree(model, NULL);
      }
      CHECK_EQ_INT(QXDFBuilderAPIFree(b), 1);
    }
  }
}

/* The tests in groups, one process each (argument 1 to 11; none runs all), so that each
   stays short under the thread sanitizer. The selection rules split in two halves. */
int main(int argc, char** argv) {
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  main_thread = pthread_self();
  if (group == 0 || group == 1) {
    test_arguments();
    test_options();
    test_callbacks();
  }
  if (group == 0 || group == 2) test_selection(0, 4);
  if (group == 0 || group == 8) test_selection(4, 8);
  if (group == 0 || group == 3) test_selection(8, 100);
  if (group == 0 || group == 4) {
    test_difference_techniques();
    test_failing_blackbox_calls();
    test_pruning_and_hfa();
  }
  if (group == 0 || group == 5) test_batch();
  if (group == 0 || group == 6) {
    test_design_outside_the_hf_range();
    test_unbiasing();
  }
  if (group == 0 || group == 7) test_cokriging_techniques();
  if (group == 0 || group == 9) {
    test_multi_fidelity_technique();
    test_multi_fidelity_base_points();
  }
  if (group == 0 || group == 10) {
    test_bad_input();
    test_stopped_builds();
  }
  if (group == 0 || group == 11) {
    test_forrester_interior();
    test_multi_fidelity_units();
  }
  return check_summary();
}
