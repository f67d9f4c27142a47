/* Model export as source code through the public header: the argument checks and the two
   copy-out forms of one text, the file export that replaces a file only after success, the
   multi-file export and its callback, and the exported C99 header and source compiled by
   the C compilers and run against the library's own evaluation of the fixture models (the
   Octave function, the C# class, the C99 program and the MEX function too where their
   tools are installed), each kind of number held to the agreement the model's code
   reaches, the same for models the builder trains here (among them an HDA model with
   bagging and boosting phases, splines with tension, plain, smoothed with accuracy
   estimates, and of two outputs, a GP of an lnp1-transformed output, a GP that nearly
   interpolates noise-free data and gradient-boosted trees), mixtures of such surfaces
   assembled through the mixture builder with every use of a low-fidelity model, the
   README's account of the C99 program of a model without accuracy estimates, and each
   technique's exported code measured at 20 ordinary points against the README's table of
   the agreement, on small samples and on samples of the sizes models are shipped at.
   Arguments: the directory of the model files, then the case (see main). */
#define _POSIX_C_SOURCE 200809L
#include <ctype.h>
#include <dirent.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "model_files.h"

typedef struct QXApproxModelImpl Model;

static char dir[1024];
static char work[1024];

#define CHECK_FAILS(call, code, message)             \
  do {                                               \
    QXErrorDescriptionImpl* e_ = NULL;               \
    CHECK_EQ_INT(0, call);                           \
    CHECK_EQ_INT(code, takeError(e_));               \
    if (message) CHECK_EQ_STR(message, lastMessage); \
  } while (0)

#define CHECK_OK(call)                                                               \
  do {                                                                               \
    QXErrorDescriptionImpl* e_ = NULL;                                               \
    CHECK_EQ_INT(1, call);                                                           \
    if (e_ != NULL) fprintf(stderr, "  error %d: %s\n", takeError(e_), lastMessage); \
  } while (0)

static const char* const kUsage = "Wrong usage.";
static const char* const kWriteFailure = "Failed to write data to the output stream.";
#define kLetters80 "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij"
#define kLetters81 kLetters80 "a"

/* The whole text of a file (malloc'ed, zero-terminated) or NULL. */
static char* slurp(const char* path) {
  size_t size = 0;
  const char* slash = strrchr(path, '/');
  char folder[1200];
  snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path);
  return (char*)readModelFile(folder, slash + 1, &size);
}

static void writeText(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  CHECK(f != NULL);
  if (!f) return;
  fputs(text, f);
  fclose(f);
}

/* Number of entries of the work folder (without . and ..). */
static int entriesInWork(void) {
  int n = 0;
  struct dirent* d;
  DIR* w = opendir(work);
  if (!w) return -1;
  while ((d = readdir(w)) != NULL)
    if (strcmp(d->d_name, ".") && strcmp(d->d_name, "..")) ++n;
  closedir(w);
  return n;
}

static short acceptAll(const char* warning) {
  (void)warning;
  return 1;
}
static char lastWarning[2048];
static short refuseAll(const char* warning) {
  snprintf(lastWarning, sizeof lastWarning, "%s", warning);
  return 0;
}

static void testArgumentsAndBuffer(const Model* model) {
  char small[8];
  char* buffer;
  size_t size = 0, length, i;
  int zeroed = 1;
  const struct {
    QXApproxExportedFormat format;
    const char* name;
    int code;
    const char* message;
  } refused[] = {
      {QXApproxExportedFormatC99Source, "", 10, "The base name of function must be not empty"},
      {QXApproxExportedFormatC99Header, NULL, 10, "NULL pointer to the input argument is given!"},
      {QXApproxExportedFormatC99Source, "my-model", 10,
       "The \"C99 Source\" model name \"my-model\" is invalid:\n- some characters are not supported by the "
       "\"C99 Source\" format"},
      {QXApproxExportedFormatOctave, "1a", 10,
       "The \"Octave\" model name \"1a\" is invalid:\n- '1' must not be the first character."},
      {QXApproxExportedFormatOctave, "../evil", 10, NULL},
      {QXApproxExportedFormatMexSource, "my-model", 10,
       "The \"MEX Source\" model name \"my-model\" is invalid:\n- some characters are not supported by the "
       "\"MEX Source\" format"},
      {QXApproxExportedFormatMexSource, "1a", 10,
       "The \"MEX Source\" model name \"1a\" is invalid:\n- '1' must not be the first character."},
      {QXApproxExportedFormatExcelDllSource, "Print", 10,
       "'Print' is invalid Excel procedure name: name should not conflict with the reserved identifiers or "
       "keywords."},
      {QXApproxExportedFormatExcelDllSource, kLetters81, 10,
       "'" kLetters81 "' is invalid Excel procedure name: name length (81) exceeds 80 characters."},
      {QXApproxExportedFormatCSharpSource, "a..b", 10, "The \"C# Source\" model name \"\" is invalid:"},
  };

  CHECK_FAILS(QXApproxModelExportTo(NULL, QXApproxExportedFormatC99Source, "f", NULL, NULL, &size, NULL, &e_), 10,
              kUsage);
  CHECK_FAILS(QXApproxModelExportTo(model, QXApproxExportedFormatC99Source, "f", NULL, NULL, NULL, NULL, &e_), 10,
              kUsage);
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    size = 99;
    CHECK_FAILS(QXApproxModelExportTo(model, refused[i].format, refused[i].name, NULL, NULL, &size, NULL, &e_),
                refused[i].code, refused[i].message);
    CHECK_EQ_INT(0, size);
  }

  /* The longest Excel name passes. */
  CHECK_OK(
      QXApproxModelExportTo(model, QXApproxExportedFormatExcelDllSource, kLetters80, NULL, NULL, &size, NULL, &e_));
  CHECK(size > 1);

  /* Unknown formats give an empty text. */
  CHECK_OK(QXApproxModelExportTo(model, (QXApproxExportedFormat)7, "f", NULL, NULL, &size, NULL, &e_));
  CHECK_EQ_INT(1, size);

  /* A repaired Octave name: accepted by the callback, or turned into an error. */
  CHECK_OK(QXApproxModelExportTo(model, QXApproxExportedFormatOctave, "3d model", NULL, NULL, &size, acceptAll, &e_));
  CHECK_FAILS(QXApproxModelExportTo(model, QXApproxExportedFormatOctave, "3d model", NULL, NULL, &size, refuseAll, &e_),
              10, NULL);
  CHECK_EQ_STR(
      "The \"Octave\" model name \"3d model\" has been altered to \"_3d_model\". Some characters have been "
      "replaced with underscores because thay are not supported by the \"Octave\" format. Leading underscore "
      "has been added because '3' must not be the first character.",
      lastWarning);
  CHECK(strncmp(lastMessage, "Warning is turned to exception: The \"Octave\"", 44) == 0);

  /* The size query, then a buffer of that size; a short buffer copies nothing. */
  CHECK_OK(QXApproxModelExportTo(model, QXApproxExportedFormatC99Header, "myModel", "d", NULL, &size, NULL, &e_));
  CHECK(size > 1);
  length = size - 1;
  buffer = (char*)malloc(size + 16);
  CHECK(buffer != NULL);
  if (!buffer) return;
  memset(buffer, 'x', size + 16);
  size = length;
  CHECK_FAILS(QXApproxModelExportTo(model, QXApproxExportedFormatC99Header, "myModel", "d", buffer, &size, NULL, &e_),
              3, kWriteFailure);
  CHECK_EQ_INT(0, size);
  CHECK_EQ_INT('x', buffer[0]);
  size = length + 16;
  CHECK_OK(QXApproxModelExportTo(model, QXApproxExportedFormatC99Header, "myModel", "d", buffer, &size, NULL, &e_));
  CHECK_EQ_INT(length, size);
  CHECK_EQ_INT(length, strlen(buffer));
  for (i = length; i < length + 16; ++i) zeroed = zeroed && buffer[i] == 0;
  CHECK(zeroed);
  CHECK(strncmp(buffer, "#ifndef QV_MYMODEL_H\n#define QV_MYMODEL_H\n\n/* d */\n", 50) == 0);
  CHECK(strstr(buffer, "#define MYMODEL_sizeX ") != NULL);
  size = sizeof small;
  CHECK_FAILS(QXApproxModelExportTo(model, QXApproxExportedFormatC99Header, "myModel", "d", small, &size, NULL, &e_), 3,
              kWriteFailure);
  free(buffer);

  /* Declaration words stay in front of every function. */
  CHECK_OK(
      QXApproxModelExportTo(model, QXApproxExportedFormatC99Header, "static  myModel", "d", NULL, &size, NULL, &e_));
  buffer = (char*)malloc(size);
  if (!buffer) return;
  CHECK_OK(
      QXApproxModelExportTo(model, QXApproxExportedFormatC99Header, "static  myModel", "d", buffer, &size, NULL, &e_));
  CHECK(strstr(buffer, "static  int myModelCalc( \n") != NULL);
  free(buffer);
}

static void testFile(const Model* model) {
  char path[1200], bad[1200];
  char* text;
  snprintf(path, sizeof path, "%s/out.c", work);
  writeText(path, "before");
  CHECK_FAILS(QXApproxModelExportToFile(NULL, QXApproxExportedFormatC99Source, "f", NULL, path, NULL, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "f", NULL, "", NULL, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "f", NULL, NULL, NULL, &e_), 10,
              kUsage);
  /* A failed export leaves the file as it was and nothing else behind. */
  CHECK_FAILS(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "", NULL, path, NULL, &e_), 10,
              "The base name of function must be not empty");
  text = slurp(path);
  CHECK(text && strcmp(text, "before") == 0);
  free(text);
  CHECK_EQ_INT(1, entriesInWork());
  snprintf(bad, sizeof bad, "%s/\xff\xfe.c", work);
  CHECK_FAILS(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "f", NULL, bad, NULL, &e_), 10, NULL);
  CHECK(strncmp(lastMessage, "Failed to decode UTF-8 string: ", 31) == 0);
  snprintf(bad, sizeof bad, "%s/no-such-folder/f.c", work);
  CHECK_FAILS(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "f", NULL, bad, NULL, &e_), 10, NULL);
  CHECK(strncmp(lastMessage, "Failed to open file ", 20) == 0);
  /* Success replaces the file. */
  CHECK_OK(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "f", "about f", path, NULL, &e_));
  text = slurp(path);
  CHECK(text && strncmp(text, "/* about f */\n", 14) == 0);
  free(text);
  CHECK_EQ_INT(1, entriesInWork());
  /* A full disk is reported, not taken for success; a device is written, never replaced. */
  if (access("/dev/full", W_OK) == 0) {
    struct stat device;
    CHECK_FAILS(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "f", NULL, "/dev/full", NULL, &e_), 3,
                kWriteFailure);
    CHECK(stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode));
  }
  unlink(path);
}

/* What the multi-file callback saw. */
static struct {
  int calls;
  int stopAt; /* answer 0 on this call (1-based); 0 never */
  int offThread;
  pthread_t caller;
  char names[64][256];
} seen;

static short collect(const char* fileName, const char* fileText) {
  if (!pthread_equal(pthread_self(), seen.caller)) ++seen.offThread;
  if (seen.calls < 64) snprintf(seen.names[seen.calls], sizeof seen.names[0], "%s", fileName);
  CHECK(fileText != NULL);
  ++seen.calls;
  return seen.calls == seen.stopAt ? 0 : 1;
}

static void testMultipleFiles(const Model* model) {
  int i, privateFiles = 0;
  memset(&seen, 0, sizeof seen);
  seen.caller = pthread_self();
  CHECK_FAILS(
      QXApproxModelExportToMultipleFiles(NULL, QXApproxExportedFormatC99Source, "m", "f", NULL, collect, 0, NULL, &e_),
      10, kUsage);
  CHECK_FAILS(
      QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatC99Source, "m", "f", NULL, NULL, 0, NULL, &e_),
      10, kUsage);
  CHECK_FAILS(QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatC99Source, NULL, "f", NULL, collect, 0,
                                                 NULL, &e_),
              10, kUsage);
  /* A tiny size limit spreads the C source over files named by the base name. */
  CHECK_OK(QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatC99Source, "model", "f", NULL, collect, 1,
                                              NULL, &e_));
  CHECK(seen.calls >= 3);
  CHECK_EQ_INT(0, seen.offThread);
  /* Every file once: model.c, model_0002.c, ... (handed over in the order they are closed). */
  for (i = 0; i < seen.calls && i < 64; ++i) {
    char want[64];
    int j, found = 0;
    if (i == 0)
      snprintf(want, sizeof want, "model.c");
    else
      snprintf(want, sizeof want, "model_%04d.c", i + 1);
    for (j = 0; j < seen.calls && j < 64; ++j) found += strcmp(want, seen.names[j]) == 0;
    CHECK_EQ_INT(1, found);
  }
  /* The header is one file. */
  memset(&seen, 0, sizeof seen);
  seen.caller = pthread_self();
  CHECK_OK(QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatC99Header, "model", "f", NULL, collect, 1,
                                              NULL, &e_));
  CHECK_EQ_INT(1, seen.calls);
  CHECK_EQ_STR("model.h", seen.names[0]);
  /* Octave names its own files: the function file and those under private/. */
  memset(&seen, 0, sizeof seen);
  seen.caller = pthread_self();
  CHECK_OK(QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatOctave, "ignored", "gp", NULL, collect, 1,
                                              NULL, &e_));
  CHECK_EQ_INT(0, seen.offThread);
  CHECK_EQ_STR("gp.m", seen.names[seen.calls - 1]);
  for (i = 0; i < seen.calls; ++i) privateFiles += strncmp(seen.names[i], "private/", 8) == 0;
  CHECK(privateFiles >= 1);
  CHECK_EQ_INT(seen.calls - 1, privateFiles);
  /* The callback stops the export. */
  memset(&seen, 0, sizeof seen);
  seen.caller = pthread_self();
  seen.stopAt = 2;
  CHECK_FAILS(QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatC99Source, "model", "f", NULL, collect, 1,
                                                 NULL, &e_),
              7, "Interrupted by user or an error encountered in the user-provided callback function.");
  CHECK_EQ_INT(2, seen.calls);
}

/* Numbers printed one per line by a command. */
static int readNumbers(const char* command, double* out, int capacity) {
  int n = 0;
  FILE* p = popen(command, "r");
  if (!p) return -1;
  while (n < capacity && fscanf(p, "%lf", &out[n]) == 1) ++n;
  pclose(p);
  return n;
}

/* The relative difference allowed between the exported code and the library: 1e-12 for
   the stored models; the trained ones are held to 1e-10, since their weights carry the
   last-bit differences of the two evaluation orders (the library's tiled kernels and own
   exponential, the exported loops and the C library's) a little further. */
static double tolerance = 1e-12;

/* The agreement a model's case asks of the compiled C code, the C# class and the Octave
   function, by kind of number: the values, the gradients, the accuracy estimates and their
   gradients, each a relative bound (0: the same bits) or -1 for the tolerance. The C99
   program, which prints 15 digits, and the MEX function are held to a bound only where it
   is looser than the tolerance. */
enum { kValues, kGradients, kEstimates, kEstimateGradients, kCodes };
typedef struct {
  double bound[4];
} Agreement;
#define TOLERANCE_ONLY \
  {                    \
    { -1, -1, -1, -1 } \
  }
/* A GP's values, computed as the library computes them, bit for bit; its gradients, summed
   in the library's order, within the last rounding of their conversion to user units. */
#define GP_AGREEMENT     \
  {                      \
    { 0, 1e-15, -1, -1 } \
  }
/* A GP that nearly interpolates noise-free data: its estimates are the differences of
   nearly equal numbers, which the code's own order of the triangular solve moves. */
#define NEAR_INTERPOLATION_AGREEMENT \
  {                                  \
    { 0, 1e-15, 2e-5, 2e-3 }         \
  }
/* Tree ensembles: the trees summed in the library's order in single precision. */
#define TREES_AGREEMENT \
  {                     \
    { 0, -1, -1, -1 }   \
  }
static const Agreement kToleranceOnly = TOLERANCE_ONLY;
static Agreement agreement = TOLERANCE_ONLY;

static double allowed(unsigned char kind, int looser) {
  const double bound = kind < kCodes ? agreement.bound[kind] : -1;
  if (bound < 0) return tolerance;
  return looser && bound < tolerance ? tolerance : bound;
}

static int closeEnough(double want, double got, double allowance) {
  if (isnan(want)) return isnan(got);
  return fabs(want - got) <= allowance * fabs(want) + 1e-300 || fabs(want - got) <= 1e-2 * allowance;
}

enum { kMaxNumbers = 8192 };

/* The number of test points: three near the data; the mixtures add two beyond it. */
static size_t pointCount = 3;

/* The leading inputs of the model under test that are categorical with the levels 0, 1
   and 2; the points give them levels. */
static size_t levelInputs = 0;

/* Input j of test point p; points 3 and 4 lie where a mixture's raw cluster weights fall
   below the precision and where they underflow. */
static double coordinate(size_t p, size_t j) {
  if (j < levelInputs) return (double)((p + j) % 3);
  if (p == 3) return 3.0 + 0.5 * (double)j;
  if (p == 4) return 30.0 - 55.0 * (double)j;
  return 0.15 + 0.2 * (double)j - 0.35 * (double)p;
}

/* The test points as an Octave n-by-pointCount matrix literal: "[a, b; c, d]". */
static void writeOctavePoints(FILE* f, size_t n) {
  size_t p, j;
  fprintf(f, "X = [");
  for (j = 0; j < n; ++j)
    for (p = 0; p < pointCount; ++p)
      fprintf(f, "%.17g%s", coordinate(p, j), p + 1 < pointCount ? ", " : j + 1 < n ? "; " : "");
  fprintf(f, "];\n");
}

/* Compares the count numbers the exported code printed with the library's, each held to
   the agreement of its kind (only where it is looser than the tolerance with looser); the
   number of differences (the first few printed). */
static int differences(const char* what, const char* fixture, const double* want, const unsigned char* kinds,
                       int looser, int count, const double* got, int gotCount) {
  int i, bad = 0;
  CHECK_EQ_INT(count, gotCount);
  for (i = 0; i < count && i < gotCount; ++i)
    if (!closeEnough(want[i], got[i], allowed(kinds[i], looser)) && bad++ < 5)
      fprintf(stderr, "  %s %s: number %d: library %.17g, exported %.17g\n", what, fixture, i, want[i], got[i]);
  return bad;
}

/* Marks count numbers from *k on as of the kind; the position after them. */
static int mark(unsigned char* kinds, int k, int count, unsigned char kind) {
  int i;
  for (i = 0; i < count; ++i) kinds[k + i] = kind;
  return k + count;
}

/* The driver program: for each point the single-point value, F-major and custom-stride
   gradients, accuracy estimate and its gradient, then the batch value-and-gradient and
   accuracy vectors; then the return codes of bad strides. */
static void writeDriver(const char* path, size_t n, size_t m) {
  FILE* f = fopen(path, "w");
  if (!f) return;
  size_t p, j;
  fprintf(f, "static const double points[] = {");
  for (p = 0; p < pointCount; ++p)
    for (j = 0; j < n; ++j) fprintf(f, "%.17g, ", coordinate(p, j));
  fprintf(f,
          "};\n#include <stdio.h>\n#include <string.h>\n#include \"model.h\"\n"
          "static void out(const double* v, int k) { int i; for (i = 0; i < k; ++i) printf(\"%%.17g\\n\", v[i]); }\n"
          "int main(void) {\n  enum { n = %d, m = %d, P = %d };\n"
          "  double x[P * n], v[m], g[m * n], g2[2 * m * n], full[P * m * (n + 1)];\n  int p, j;\n"
          "  memcpy(x, points, sizeof x);\n"
          "  for (p = 0; p < P; ++p) {\n"
          "    if (gpCalc(x + p * n, 1, v, 1, g, n, 1)) return 2;\n    out(v, m); out(g, m * n);\n"
          "    if (gpCalc(x + p * n, 1, 0, 1, g2, 1, 2 * m)) return 2;\n"
          "    for (j = 0; j < m * n; ++j) g[j] = g2[(j %% n) * 2 * m + j / n];\n    out(g, m * n);\n"
          "    for (j = 0; j < m * n; ++j) g[j] = v[j %% m] = 7.25;\n"
          "    printf(\"%%d\\n\", gpCalcAE(x + p * n, 1, v, 1, g, n, 1));\n    out(v, m); out(g, m * n);\n  }\n"
          "  if (gp(P, x, n, full, m * (n + 1))) return 2;\n  out(full, P * m * (n + 1));\n"
          "  for (j = 0; j < P * m * (n + 1); ++j) full[j] = 7.25;\n"
          "  printf(\"%%d\\n\", gpAE(P, x, n, full, m * (n + 1)));\n  out(full, P * m * (n + 1));\n"
          "  printf(\"%%d\\n%%d\\n\", gp(1, x, n, full, m * (n + 1) - 1), n > 1 ? gpCalc(x, 1, v, 1, g, n, 0) : 7);\n"
          "  return 0;\n}\n",
          (int)n, (int)m, (int)pointCount);
  fclose(f);
}

/* What the library answers in the driver's order, and the kind of each number. */
static int libraryNumbers(const Model* model, size_t n, size_t m, int hasAE, double* want, unsigned char* kinds) {
  double x[64], g[4096];
  int k = 0;
  size_t p, j, i;
  QXErrorDescriptionImpl* e = NULL;
  for (p = 0; p < pointCount; ++p) {
    for (j = 0; j < n; ++j) x[j] = coordinate(p, j);
    QXApproxModelCalcF(model, x, 1, want + k, 1, &e);
    k = mark(kinds, k, (int)m, kValues);
    QXApproxModelCalcGrad(model, x, 1, want + k, n, 0, &e);
    memcpy(want + k + m * n, want + k, m * n * sizeof(double));
    k = mark(kinds, k, (int)(2 * m * n), kGradients);
    /* A model without estimates answers -1 and writes nothing. */
    kinds[k] = kCodes;
    want[k++] = hasAE ? 0 : -1;
    if (hasAE) {
      QXApproxModelCalcAE(model, x, 1, want + k, 1, &e);
      QXApproxModelCalcAEGrad(model, x, 1, want + k + m, n, 0, &e);
    } else {
      for (i = 0; i < m + m * n; ++i) want[k + i] = 7.25;
    }
    k = mark(kinds, k, (int)m, kEstimates);
    k = mark(kinds, k, (int)(m * n), kEstimateGradients);
  }
  for (i = 0; i < 2; ++i) {
    if (i == 1) {
      kinds[k] = kCodes;
      want[k++] = hasAE ? 0 : -1;
    }
    for (p = 0; p < pointCount; ++p) {
      for (j = 0; j < n; ++j) x[j] = coordinate(p, j);
      if (i == 0) {
        QXApproxModelCalcF(model, x, 1, want + k, 1, &e);
        QXApproxModelCalcGrad(model, x, 1, g, n, 0, &e);
      } else if (hasAE) {
        QXApproxModelCalcAE(model, x, 1, want + k, 1, &e);
        QXApproxModelCalcAEGrad(model, x, 1, g, n, 0, &e);
      } else {
        for (j = 0; j < m + m * n; ++j) want[k + j] = g[j] = 7.25;
      }
      memcpy(want + k + m, g, m * n * sizeof(double));
      k = mark(kinds, k, (int)m, i == 0 ? kValues : kEstimates);
      k = mark(kinds, k, (int)(m * n), i == 0 ? kGradients : kEstimateGradients);
    }
  }
  kinds[k] = kinds[k + 1] = kCodes;
  want[k++] = 5;
  want[k++] = 7;
  return k;
}

/* The C source spread by a small limit over files in a folder of their own: the files
   compile together with the header and give the library's numbers (count of them in want);
   an array whose definition alone reaches the limit is the only one in its file. */
enum { kSpreadLimit = 2048 };
static char spreadDir[1100];
static short writeSpread(const char* fileName, const char* fileText) {
  char path[1400];
  const char* at = fileText;
  int arrays = 0;
  size_t longest = 0;
  snprintf(path, sizeof path, "%s/%s", spreadDir, fileName);
  writeText(path, fileText);
  /* Top-level array definitions and the length of the longest, each up to its "};". */
  while ((at = strstr(at, "\nconst ")) != NULL) {
    const char* end = strstr(at, "};");
    const size_t length = end ? (size_t)(end - at) : strlen(at);
    ++arrays;
    if (length > longest) longest = length;
    at += length;
  }
  if (longest >= kSpreadLimit) {
    if (arrays != 1)
      fprintf(stderr, "  %s holds an array of %lu bytes and %d others\n", fileName, (unsigned long)longest, arrays - 1);
    CHECK_EQ_INT(1, arrays);
  }
  return 1;
}

static void testCompiledFromFiles(const Model* model, const char* fixture, const double* want,
                                  const unsigned char* kinds, int count) {
  static double got[kMaxNumbers];
  char command[8192];
  int got_n;
  snprintf(spreadDir, sizeof spreadDir, "%s/spread", work);
  snprintf(command, sizeof command, "mkdir -p %s && cp %s/main.c %s/model.h %s/", spreadDir, work, work, spreadDir);
  CHECK_EQ_INT(0, system(command));
  CHECK_OK(QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatC99Source, "model", "gp", fixture,
                                              writeSpread, kSpreadLimit, NULL, &e_));
  snprintf(command, sizeof command,
           "cd %s && gcc -std=c99 -pedantic -Wall -Wextra -Werror -o prog main.c model*.c -lm 2>&1 && ./prog",
           spreadDir);
  got_n = readNumbers(command, got, kMaxNumbers);
  CHECK_EQ_INT(0, differences("gcc, several files", fixture, want, kinds, 0, count, got, got_n));
  snprintf(command, sizeof command, "rm -rf %s", spreadDir);
  if (system(command)) {
  }
}

static void testCompiled(const Model* model, const char* fixture) {
  static double want[kMaxNumbers], got[kMaxNumbers];
  static unsigned char kinds[kMaxNumbers];
  static const char* const variants[][2] = {
      {"gcc -std=c99 -pedantic -Wall -Wextra -Werror", ""},
      {"clang -std=c99 -pedantic -Wall -Wextra -Werror", ""},
      {"gcc -std=c99 -pedantic -Wall -Wextra -Werror -fopenmp", ""},
      {"clang -std=c99 -pedantic -Wall -Wextra -Werror -DQV_CBLAS=1", "-lblas"},
  };
  char path[1300], command[4096];
  size_t n = 0, m = 0, v;
  short hasAE = 0;
  int count, got_n;
  QXErrorDescriptionImpl* e = NULL;
  QXApproxModelGetSizeX(model, &n, &e);
  QXApproxModelGetSizeF(model, &m, &e);
  QXApproxModelHasFeature(model, 0, &hasAE, &e);
  snprintf(path, sizeof path, "%s/model.h", work);
  CHECK_OK(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Header, "gp", fixture, path, NULL, &e_));
  snprintf(path, sizeof path, "%s/model.c", work);
  CHECK_OK(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "gp", fixture, path, NULL, &e_));
  snprintf(path, sizeof path, "%s/main.c", work);
  writeDriver(path, n, m);
  count = libraryNumbers(model, n, m, hasAE, want, kinds);
  for (v = 0; v < sizeof variants / sizeof variants[0]; ++v) {
    if (strncmp(variants[v][0], "clang", 5) == 0 && system("command -v clang >/dev/null 2>&1") != 0) continue;
    snprintf(command, sizeof command, "cd %s && %s -o prog main.c model.c %s -lm 2>&1 && ./prog", work, variants[v][0],
             variants[v][1]);
    got_n = readNumbers(command, got, kMaxNumbers);
    if (got_n != count) {
      CHECK_EQ_INT(count, got_n);
      fprintf(stderr, "  %s: %s\n", fixture, variants[v][0]);
      snprintf(command, sizeof command, "cd %s && %s -o prog main.c model.c %s -lm 2>&1 | head -20", work,
               variants[v][0], variants[v][1]);
      if (system(command)) {
      }
      continue;
    }
    CHECK_EQ_INT(0, differences(variants[v][0], fixture, want, kinds, 0, count, got, got_n));
  }
  testCompiledFromFiles(model, fixture, want, kinds, count);
}

/* Writes each file of a multi-file export under packedDir. */
static char packedDir[1100];
static short writePacked(const char* fileName, const char* fileText) {
  char path[1400];
  snprintf(path, sizeof path, "%s/%s", packedDir, fileName);
  writeText(path, fileText);
  return 1;
}

/* The Octave function run by octave-cli on the same points, in the single-file layout and
   in the packed one: values only. */
static void testOctave(const Model* model, const char* fixture) {
  static double want[512], got[512];
  static unsigned char kinds[512]; /* all values */
  char path[1300], command[4096];
  size_t n = 0, m = 0, p, j;
  int k = 0, got_n;
  FILE* f;
  QXErrorDescriptionImpl* e = NULL;
  if (system("command -v octave-cli >/dev/null 2>&1") != 0) return;
  QXApproxModelGetSizeX(model, &n, &e);
  QXApproxModelGetSizeF(model, &m, &e);
  snprintf(path, sizeof path, "%s/gpmodel.m", work);
  CHECK_OK(QXApproxModelExportToFile(model, QXApproxExportedFormatOctave, "gpmodel", "it's", path, NULL, &e_));
  snprintf(path, sizeof path, "%s/run_check.m", work);
  f = fopen(path, "w");
  if (!f) return;
  writeOctavePoints(f, n);
  fprintf(f, "printf('%%.17g\\n', gpmodel(X));\n");
  fclose(f);
  for (p = 0; p < pointCount; ++p) {
    double x[64];
    for (j = 0; j < n; ++j) x[j] = coordinate(p, j);
    QXApproxModelCalcF(model, x, 1, want + k, 1, &e);
    k += (int)m;
  }
  snprintf(command, sizeof command, "cd %s && octave-cli --no-gui --quiet run_check.m 2>&1", work);
  got_n = readNumbers(command, got, 512);
  CHECK_EQ_INT(0, differences("octave", fixture, want, kinds, 0, k, got, got_n));
  /* The packed layout: a tiny size limit moves the model's functions under private/ (the
     GP models have such files, see testMultipleFiles). */
  snprintf(packedDir, sizeof packedDir, "%s/packed", work);
  snprintf(command, sizeof command, "mkdir -p %s/private && cp %s/run_check.m %s/", packedDir, work, packedDir);
  CHECK_EQ_INT(0, system(command));
  CHECK_OK(QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatOctave, "unused", "gpmodel", NULL,
                                              writePacked, 1, NULL, &e_));
  snprintf(command, sizeof command, "cd %s && octave-cli --no-gui --quiet run_check.m 2>&1", packedDir);
  got_n = readNumbers(command, got, 512);
  CHECK_EQ_INT(0, differences("octave (packed)", fixture, want, kinds, 0, k, got, got_n));
  snprintf(command, sizeof command, "rm -rf %s", packedDir);
  if (system(command)) {
  }
  unlink(path);
  snprintf(path, sizeof path, "%s/gpmodel.m", work);
  unlink(path);
}

/* The C# class compiled by mcs (warnings as errors) and run by mono on the same points:
   Calc, Grad, CalcAE and GradAE, then a refused input of the wrong length and an Evaluate
   that asks for nothing; run as compiled and with float arithmetic in double precision,
   which the runtime may choose. */
static void testCSharp(const Model* model, const char* fixture) {
  static double want[kMaxNumbers], got[kMaxNumbers];
  static unsigned char kinds[kMaxNumbers];
  static const char* const runs[][2] = {{"", "C#"}, {"MONO_ENV_OPTIONS=-O=-float32 ", "C# (double precision floats)"}};
  char path[1300], command[2048];
  size_t n = 0, m = 0, p, j;
  short hasAE = 0;
  int k = 0, got_n, i;
  FILE* f;
  QXErrorDescriptionImpl* e = NULL;
  if (system("command -v mcs >/dev/null 2>&1 && command -v mono >/dev/null 2>&1") != 0) return;
  QXApproxModelGetSizeX(model, &n, &e);
  QXApproxModelGetSizeF(model, &m, &e);
  QXApproxModelHasFeature(model, 0, &hasAE, &e);
  snprintf(path, sizeof path, "%s/model.cs", work);
  CHECK_OK(QXApproxModelExportToFile(model, QXApproxExportedFormatCSharpSource, "Exported.GpModel", "a \"quoted\" text",
                                     path, NULL, &e_));
  snprintf(path, sizeof path, "%s/main.cs", work);
  f = fopen(path, "w");
  if (!f) return;
  fprintf(f,
          "using System;\nusing System.Globalization;\nclass Program {\n"
          "  static void P(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
          "  static void Rows(double[][] g) { foreach (double[] r in g) foreach (double v in r) P(v); }\n"
          "  static void Main() {\n");
  for (p = 0; p < pointCount; ++p) {
    double x[64], g[4096];
    fprintf(f, "    {\n      double[] x = new double[] {");
    for (j = 0; j < n; ++j) {
      x[j] = coordinate(p, j);
      fprintf(f, "%s%.17g", j ? ", " : "", x[j]);
    }
    fprintf(f,
            "};\n      foreach (double v in Exported.GpModel.Calc(x)) P(v);\n      Rows(Exported.GpModel.Grad(x));\n"
            "      foreach (double v in Exported.GpModel.CalcAE(x)) P(v);\n      Rows(Exported.GpModel.GradAE(x));\n"
            "    }\n");
    QXApproxModelCalcF(model, x, 1, want + k, 1, &e);
    k = mark(kinds, k, (int)m, kValues);
    QXApproxModelCalcGrad(model, x, 1, want + k, n, 0, &e);
    k = mark(kinds, k, (int)(m * n), kGradients);
    if (hasAE) {
      QXApproxModelCalcAE(model, x, 1, want + k, 1, &e);
      QXApproxModelCalcAEGrad(model, x, 1, want + k + m, n, 0, &e);
    } else {
      for (i = 0; i < (int)(m + m * n); ++i) want[k + i] = NAN;
    }
    k = mark(kinds, k, (int)m, kEstimates);
    k = mark(kinds, k, (int)(m * n), kEstimateGradients);
    (void)g;
  }
  fprintf(f,
          "    try { Exported.GpModel.Calc(new double[%d]); P(-1); } catch (ArgumentException) { P(1); }\n"
          "    P(Exported.GpModel.Evaluate(new double[%d], null, null, null, null) ? 1 : 0);\n"
          "    P(Exported.GpModel.Description == \"a \\\"quoted\\\" text\" ? 1 : 0);\n  }\n}\n",
          (int)n + 1, (int)n);
  fclose(f);
  k = mark(kinds, k, 3, kCodes);
  want[k - 3] = 1;
  want[k - 2] = 0;
  want[k - 1] = 1;
  snprintf(command, sizeof command,
           "cd %s && mcs -warnaserror+ -out:main.exe main.cs model.cs >mcs.log 2>&1 || { cat mcs.log 1>&2; exit 1; }",
           work);
  CHECK_EQ_INT(0, system(command));
  for (i = 0; i < 2; ++i) {
    snprintf(command, sizeof command, "cd %s && %smono main.exe", work, runs[i][0]);
    got_n = readNumbers(command, got, kMaxNumbers);
    CHECK_EQ_INT(0, differences(runs[i][1], fixture, want, kinds, 0, k, got, got_n));
  }
}

/* The C99 program: compiled, run on a file with -d and -e (values, derivatives,
   estimates and their derivatives per line) and on standard input (values), asked for
   estimates a model does not have, and given a line with too few fields. The empty name
   gives the function "model". */
static void testProgram(const Model* model, const char* fixture) {
  static double want[kMaxNumbers], got[kMaxNumbers];
  static unsigned char kinds[kMaxNumbers], valueKinds[kMaxNumbers]; /* the latter all values */
  char path[1300], command[2048], expected[512], message[1024];
  size_t n = 0, m = 0, p, j, size = 0;
  short hasAE = 0;
  int k = 0, values = 0, got_n, i;
  char* text;
  FILE* f;
  QXErrorDescriptionImpl* e = NULL;
  QXApproxModelGetSizeX(model, &n, &e);
  QXApproxModelGetSizeF(model, &m, &e);
  QXApproxModelHasFeature(model, 0, &hasAE, &e);
  CHECK_OK(QXApproxModelExportTo(model, QXApproxExportedFormatC99Program, "", "about", NULL, &size, NULL, &e_));
  text = (char*)malloc(size);
  if (!text) return;
  CHECK_OK(QXApproxModelExportTo(model, QXApproxExportedFormatC99Program, "", "about", text, &size, NULL, &e_));
  CHECK(strstr(text, "_model(x, 1, y, 1, 0, 0, 0);") != NULL);
  snprintf(path, sizeof path, "%s/prog.c", work);
  writeText(path, text);
  free(text);
  snprintf(path, sizeof path, "%s/points.csv", work);
  f = fopen(path, "w");
  if (!f) return;
  for (p = 0; p < pointCount; ++p) {
    double x[64];
    for (j = 0; j < n; ++j) {
      x[j] = coordinate(p, j);
      fprintf(f, "%s%.17g", j ? ", " : "", x[j]);
    }
    fprintf(f, "\n");
    QXApproxModelCalcF(model, x, 1, want + k, 1, &e);
    QXApproxModelCalcGrad(model, x, 1, want + k + m, n, 0, &e);
    k = mark(kinds, k, (int)m, kValues);
    k = mark(kinds, k, (int)(m * n), kGradients);
    if (hasAE) {
      QXApproxModelCalcAE(model, x, 1, want + k, 1, &e);
      QXApproxModelCalcAEGrad(model, x, 1, want + k + m, n, 0, &e);
      k = mark(kinds, k, (int)m, kEstimates);
      k = mark(kinds, k, (int)(m * n), kEstimateGradients);
    }
  }
  fclose(f);
  snprintf(
      command, sizeof command,
      "cd %s && gcc -std=c99 -pedantic -Wall -Wextra -Werror -o cprog prog.c -lm 1>&2 && ./cprog -d %s points.csv | tr "
      "',' '\\n'",
      work, hasAE ? "-e" : "");
  got_n = readNumbers(command, got, kMaxNumbers);
  CHECK_EQ_INT(0, differences("program", fixture, want, kinds, 1, k, got, got_n));
  /* Standard input: the values only. */
  for (p = 0, i = 0; p < pointCount; ++p) {
    for (j = 0; j < m; ++j) want[values++] = want[i + j];
    i += (int)((hasAE ? 2 : 1) * (m + m * n));
  }
  snprintf(command, sizeof command, "cd %s && ./cprog - < points.csv | tr ',' '\\n'", work);
  got_n = readNumbers(command, got, kMaxNumbers);
  CHECK_EQ_INT(0, differences("program (stdin)", fixture, want, valueKinds, 1, values, got, got_n));
  /* A model without estimates offers no "-e": the flag before the file prints the usage,
     which lists no "-e" line, and ends with 0; alone it is taken for the file name. */
  for (i = 0; i < 3 && !hasAE; ++i) {
    static const char* const args[] = {"-e points.csv", "-d -e points.csv", "-e"};
    /* The usage's line counts: "Usage:", lines that offer "-e" or estimates, "-d" with a file. */
    if (i < 2)
      snprintf(command, sizeof command,
               "cd %s && ./cprog %s > usage.txt 2>&1; s=$?; grep -c 'Usage:' usage.txt; grep -c -e ' -e' -e "
               "'accuracy evaluation estimate' usage.txt; grep -c ' -d csv-file' usage.txt; echo $s",
               work, args[i]);
    else
      snprintf(command, sizeof command, "cd %s && ./cprog %s 2>&1; echo \" $?\"", work, args[i]);
    message[0] = 0;
    f = popen(command, "r");
    if (f) {
      size_t got_bytes = fread(message, 1, sizeof message - 1, f);
      message[got_bytes] = 0;
      pclose(f);
    }
    if (i < 2) {
      CHECK_EQ_STR("1\n0\n1\n0\n", message);
    } else {
      CHECK_EQ_STR("\nError: Invalid input file\n 1\n", message);
    }
  }
  if (n > 1) {
    snprintf(command, sizeof command, "cd %s && echo 1.5 > bad.csv && ./cprog bad.csv 2>&1 >/dev/null; echo \" $?\"",
             work);
    f = popen(command, "r");
    if (f) {
      size_t got_bytes = fread(message, 1, sizeof message - 1, f);
      message[got_bytes] = 0;
      pclose(f);
    }
    snprintf(expected, sizeof expected,
             "Line #1, Field #1/%d. Each line of data must contain %d comma-separated fields, only 1 field(s) "
             "detected. 1\n",
             (int)n, (int)n);
    CHECK_EQ_STR(expected, message);
  }
  /* An empty field reads as NaN and a number beyond the doubles as infinity
     (approx_export_nonfinite_test.c holds them to the library's values); a tiny number
     reads as its nearest double. A text that is no number and a line of too many fields
     end the program with their line and field and exit code 1. */
  if (n == 2 && !levelInputs) {
    static const struct {
      const char* line;
      const char* message;
    } refused[] = {
        {"1.z, 0.5", "Line #1, Field #1/2. Cannot convert the following string to floating point value: 1.z. 1\n"},
        {"0.5, 0.5, 0.5",
         "Line #1, Field #2/2. Each line of data must contain 2 comma-separated fields, at least 3 fields "
         "encountered. 1\n"},
    };
    for (i = 0; i < (int)(sizeof refused / sizeof refused[0]); ++i) {
      snprintf(command, sizeof command, "cd %s && echo '%s' > bad.csv && ./cprog bad.csv 2>&1 >/dev/null; echo \" $?\"",
               work, refused[i].line);
      message[0] = 0;
      f = popen(command, "r");
      if (f) {
        size_t got_bytes = fread(message, 1, sizeof message - 1, f);
        message[got_bytes] = 0;
        pclose(f);
      }
      CHECK_EQ_STR(refused[i].message, message);
    }
    /* A tiny number reads as its nearest double, an empty field as NaN, a huge one as infinity. */
    snprintf(command, sizeof command,
             "cd %s && printf '1e-400, 0.5\\n0.5,\\n1e400, 0.5\\n' > read.csv && ./cprog read.csv >/dev/null 2>&1",
             work);
    CHECK_EQ_INT(0, system(command));
  }
}

/* The MEX source compiled by mkoctfile and called from octave-cli with one to four
   results; five results, a sparse matrix, a cell array and a point of the wrong size are
   refused with their messages. */
static void testMex(const Model* model, const char* fixture) {
  static double want[kMaxNumbers], got[kMaxNumbers];
  static unsigned char kinds[kMaxNumbers];
  char path[1300], command[2048];
  size_t n = 0, m = 0, p, j, i;
  short hasAE = 0;
  int k = 0, got_n;
  FILE* f;
  QXErrorDescriptionImpl* e = NULL;
  if (system("command -v mkoctfile >/dev/null 2>&1 && command -v octave-cli >/dev/null 2>&1") != 0) return;
  QXApproxModelGetSizeX(model, &n, &e);
  QXApproxModelGetSizeF(model, &m, &e);
  QXApproxModelHasFeature(model, 0, &hasAE, &e);
  snprintf(path, sizeof path, "%s/gpmex.c", work);
  CHECK_OK(QXApproxModelExportToFile(model, QXApproxExportedFormatMexSource, "gpmex", "mex", path, NULL, &e_));
  snprintf(path, sizeof path, "%s/run_mex.m", work);
  f = fopen(path, "w");
  if (!f) return;
  /* A model without accuracy estimates refuses the requests for them. Fewer results give
     the same values (up to the tolerance: the exported code may take another path for
     values alone). */
  writeOctavePoints(f, n);
  fprintf(f,
          "function r = near(a, b)\n  r = isequal(size(a), size(b)) && all(abs(a(:) - b(:)) <= %g * (1 + abs(b(:))) "
          "| (isnan(a(:)) & isnan(b(:))));\nend\n",
          tolerance);
  if (hasAE)
    fprintf(f,
            "[y, g, a, ga] = gpmex(X);\nprintf('%%.17g\\n', y);\n"
            "for c = 1:%d\n  printf('%%.17g\\n', g{c});\nend\nprintf('%%.17g\\n', a);\n"
            "for c = 1:%d\n  printf('%%.17g\\n', ga{c});\nend\n"
            "y1 = gpmex(X);\n[y2, g2] = gpmex(X);\n[y3, g3, a3] = gpmex(X);\n"
            "printf('%%d\\n', near(y1, y) && near(y2, y) && near(cell2mat(g2), cell2mat(g)) && near(y3, y) && "
            "near(a3, a));\n",
            (int)pointCount, (int)pointCount);
  else
    fprintf(f,
            "[y, g] = gpmex(X);\nprintf('%%.17g\\n', y);\n"
            "for c = 1:%d\n  printf('%%.17g\\n', g{c});\nend\n"
            "y1 = gpmex(X);\nprintf('%%d\\n', near(y1, y));\n",
            (int)pointCount);
  fprintf(f,
          "function refused(f, text)\n  try\n    f();\n    printf('0\\n');\n  catch err\n"
          "    printf('%%d\\n', strcmp(err.message, ['gpmex: ' text]));\n  end\nend\n"
          "refused(@() gpmex(sparse(X)), 'expecting input matrix');\n"
          "refused(@() gpmex(num2cell(X)), 'expecting input matrix');\n"
          "refused(@() gpmex([X; X]), 'invalid input vector dimension');\n"
          "function five(X)\n  [a1, a2, a3, a4, a5] = gpmex(X);\nend\n"
          "refused(@() five(X), 'invalid output');\n");
  if (!hasAE)
    fprintf(f,
            "function three(X)\n  [a1, a2, a3] = gpmex(X);\nend\n"
            "refused(@() three(X), 'the model has no accuracy estimate');\n");
  fclose(f);
  for (i = 0; i < 4; ++i)
    for (p = 0; p < pointCount; ++p) {
      double x[64];
      for (j = 0; j < n; ++j) x[j] = coordinate(p, j);
      if (i == 0) QXApproxModelCalcF(model, x, 1, want + k, 1, &e);
      if (i == 1) QXApproxModelCalcGrad(model, x, 1, want + k, n, 0, &e);
      if (i == 2 && hasAE) QXApproxModelCalcAE(model, x, 1, want + k, 1, &e);
      if (i == 3 && hasAE) QXApproxModelCalcAEGrad(model, x, 1, want + k, n, 0, &e);
      if (i >= 2 && !hasAE) continue;
      k = mark(kinds, k, (int)(i % 2 ? m * n : m), (unsigned char)i);
    }
  for (i = 0; i < (hasAE ? 5u : 6u); ++i) {
    kinds[k] = kCodes;
    want[k++] = 1;
  }
  snprintf(command, sizeof command,
           "cd %s && mkoctfile --mex -o gpmex.mex gpmex.c >mex.log 2>&1 && octave-cli --no-gui --quiet run_mex.m 2>&1 "
           "|| cat mex.log",
           work);
  got_n = readNumbers(command, got, kMaxNumbers);
  CHECK_EQ_INT(0, differences("MEX", fixture, want, kinds, 1, k, got, got_n));
}

/* The Excel DLL source cross-compiled for 64-bit Windows: the five entry points are in
   the DLL's export table. */
static void testExcel(const Model* model, const char* fixture) {
  static const char* const entries[] = {"xlmodel", "xlmodelGrad", "xlmodelAE", "xlmodelGradAE", "xlmodelInfo"};
  char path[1300], command[2048], table[1 << 15];
  size_t i, got;
  FILE* f;
  if (system("command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1") != 0) return;
  snprintf(path, sizeof path, "%s/xlmodel.c", work);
  CHECK_OK(QXApproxModelExportToFile(model, QXApproxExportedFormatExcelDllSource, "xlmodel", "excel", path, NULL, &e_));
  snprintf(command, sizeof command,
           "cd %s && x86_64-w64-mingw32-gcc -std=c99 -D_MSC_VER=1900 -D_MSC_EXTENSIONS -shared -o xlmodel.dll "
           "xlmodel.c -loleaut32 >xl.log 2>&1 && x86_64-w64-mingw32-objdump -p xlmodel.dll | "
           "sed -n '/Ordinal\\/Name Pointer/,/^$/p'",
           work);
  f = popen(command, "r");
  got = f ? fread(table, 1, sizeof table - 1, f) : 0;
  if (f) pclose(f);
  table[got] = 0;
  for (i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
    char line[64];
    snprintf(line, sizeof line, "] %s\n", entries[i]);
    CHECK(strstr(table, line) != NULL);
  }
}

/* The copies that export smaller code: the flag texts, and a copy without accuracy
   evaluation and validation results that evaluates like its source within single
   precision and exports a shorter C source. */
static void testReduction(Model* model) {
  static const struct {
    const char* flags;
    int code;
    const char* message;
  } refused[] = {
      {"[degrade_fp", 6, "The option vector given has an invalid structure: a closing bracket is missing."},
      {"foo", 6, "The option vector contains an invalid element: foo"},
      {"[foo]", 6, "The option vector contains an invalid element:: \"foo\""},
      {"degrade_fp,strip_ae", 6, "The option vector has an invalid structure."},
      {"[degrade fp]", 6, "The option vector contains an invalid element:: \"degrade\""},
      {NULL, 10, "Wrong usage."},
  };
  static const char* const accepted[] = {"degrade_fp", "DEGRADE_FP", "\"strip_ae\"", "", "[]"};
  size_t i, n = 0, m = 0, count = 99, sourceSize = 0, reducedSize = 0;
  short hasAE = 1;
  double x[64], f0[64], f1[64];
  Model* reduced;
  QXErrorDescriptionImpl* e = NULL;
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    e = NULL;
    CHECK(QXApproxModelReduceExportedModelSizeEx(model, refused[i].flags, &e) == NULL);
    CHECK_EQ_INT(refused[i].code, takeError(e));
    CHECK_EQ_STR(refused[i].message, lastMessage);
  }
  e = NULL;
  CHECK(QXApproxModelReduceExportedModelSize(NULL, &e) == NULL);
  CHECK_EQ_INT(10, takeError(e));
  for (i = 0; i < sizeof accepted / sizeof accepted[0]; ++i) {
    e = NULL;
    reduced = QXApproxModelReduceExportedModelSizeEx(model, accepted[i], &e);
    CHECK(reduced != NULL && e == NULL);
    if (!reduced) fprintf(stderr, "  flags '%s': %d %s\n", accepted[i], takeError(e), lastMessage);
    QXApproxModelFree(reduced, &e);
  }
  reduced = QXApproxModelReduceExportedModelSizeEx(model, "[DEGRADE_FP, \"strip_ae\"]", &e);
  CHECK(reduced != NULL);
  if (!reduced) return;
  QXApproxModelGetSizeX(model, &n, &e);
  QXApproxModelGetSizeF(model, &m, &e);
  QXApproxModelHasFeature(reduced, 0, &hasAE, &e);
  CHECK_EQ_INT(0, hasAE);
  QXApproxModelValidationResultCount(reduced, 0, &count, &e);
  CHECK_EQ_INT(0, count);
  for (i = 0; i < n; ++i) x[i] = 0.1 * (double)i - 0.2;
  QXApproxModelCalcF(model, x, 1, f0, 1, &e);
  QXApproxModelCalcF(reduced, x, 1, f1, 1, &e);
  for (i = 0; i < m; ++i) CHECK(fabs(f0[i] - f1[i]) <= 1e-6 * (1 + fabs(f0[i])));
  CHECK_OK(QXApproxModelExportTo(model, QXApproxExportedFormatC99Source, "f", NULL, NULL, &sourceSize, NULL, &e_));
  CHECK_OK(QXApproxModelExportTo(reduced, QXApproxExportedFormatC99Source, "f", NULL, NULL, &reducedSize, NULL, &e_));
  CHECK(reducedSize < sourceSize);
  QXApproxModelFree(reduced, &e);
}

/* Fixed texts of each format, on one model without accuracy evaluation. */
static void testFormatTexts(const Model* model) {
  static const struct {
    QXApproxExportedFormat format;
    const char* name;
    const char* text;
  } cases[] = {
      {QXApproxExportedFormatC99Header, "myModel", "#ifndef QV_MYMODEL_H\n#define QV_MYMODEL_H\n\n/* d */\n"},
      {QXApproxExportedFormatC99Header, "myModel", "\n#define MYMODEL_Fi(i) (i) /* 0-based index of i-the output"},
      {QXApproxExportedFormatC99Header, "__stdcall myModel", "\n__stdcall int myModelCalc( \n"},
      {QXApproxExportedFormatC99Header, "__stdcall myModel", "\n__stdcall int myModelAE( const int N "},
      {QXApproxExportedFormatC99Source, "f",
       "#ifdef _OPENMP\n#pragma omp parallel for\n#endif\n  for (i = 0; i < N; ++i) {\n"},
      {QXApproxExportedFormatC99Source, "f",
       "  if (ldOutput < (qvYDimensionality + qvXDimensionality * qvYDimensionality)) {\n    return 5;\n  }\n"},
      {QXApproxExportedFormatMexSource, "f", "\n#include \"mex.h\"\n"},
      {QXApproxExportedFormatMexSource, "f", "  } else if (nlhs == 4) {\n"},
      {QXApproxExportedFormatMexSource, "f", "  } else {\n    mexErrMsgTxt(\"invalid output\");\n  }\n"},
      {QXApproxExportedFormatExcelDllSource, "xl",
       "  Declare PtrSafe Function xl_impl Lib \"<put 64-bit DLL path here>\" Alias \"xl\" (x As Variant, ByVal "
       "idx_f As Integer, out As Variant) As Integer\n"},
      {QXApproxExportedFormatExcelDllSource, "xl", "\nshort WINAPI xlInfo(VARIANT* prequest, VARIANT* presult) {\n"},
      {QXApproxExportedFormatExcelDllSource, "xl", "(returns False for this model)\n"},
      {QXApproxExportedFormatExcelDllSource, "xl", "    pout->scode = 0x800A07FAL;\n  }\n  return 0;\n}\n"},
      {QXApproxExportedFormatCSharpSource, "Ns.Cls", "namespace Ns {\n  using System;\n\n"},
      {QXApproxExportedFormatCSharpSource, "Ns.Cls", "\n  public sealed class Cls {\n"},
      {QXApproxExportedFormatCSharpSource, "Ns.Cls", "    public static readonly bool HasAE = false;\n"},
      {QXApproxExportedFormatOctave, "gp", "\n% Accuracy evaluation         : NOT AVAILABLE\n"},
      {QXApproxExportedFormatOctave, "gp", "\n% Inputs number               : 2\n% Outputs number              : 3\n"},
      {QXApproxExportedFormatOctave, "gp", "% Example:\n% Evaluate at x = {1"},
      {QXApproxExportedFormatC99Program, "", "only %d field(s) detected.\", numberOfFields, (fieldIndex + 1));\n"},
      {QXApproxExportedFormatC99Program, "", "partical derivatives for the input given by stdin\\n\"\n"},
  };
  size_t i, size;
  char* text;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    size = 0;
    CHECK_OK(QXApproxModelExportTo(model, cases[i].format, cases[i].name, "d", NULL, &size, NULL, &e_));
    text = (char*)malloc(size ? size : 1);
    if (!text) return;
    CHECK_OK(QXApproxModelExportTo(model, cases[i].format, cases[i].name, "d", text, &size, NULL, &e_));
    if (!strstr(text, cases[i].text)) {
      CHECK(strstr(text, cases[i].text) != NULL);
      fprintf(stderr, "  format %d: missing %s\n", (int)cases[i].format, cases[i].text);
    }
    free(text);
  }
}

/* ---- Models trained here: the kinds the techniques build today. ---- */

enum { kSample = 40, kExactSample = 60 };

/* A model of two inputs trained on a fixed sample with the options (name, value pairs up
   to NULL); with noise, the sample's output noise variances are given; with levels, input
   0 takes the levels 0, 1 and 2; with curves (1 or 2), input 0 is constant and each of
   that many outputs a noisy curve over input 1; exact: the surface itself at 60 points,
   which a GP nearly interpolates. NULL (and a reported failure) when training fails. */
static Model* trainModel(const char* const* options, int noise, int levels, int curves, int exact) {
  double x[kExactSample][2], y[kExactSample][2], variance[kExactSample];
  const int outputs = curves ? curves : 1, size = exact ? kExactSample : kSample;
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  Model* model = NULL;
  int i;
  CHECK(builder != NULL);
  if (!builder) return NULL;
  for (i = 0; i < size; ++i) {
    const double t = (double)i / size;
    x[i][0] = levels ? (double)(i % 3) : -0.8 + 1.6 * fmod(t * 7.31, 1.0);
    x[i][1] = -0.9 + 1.8 * fmod(t * 3.17 + 0.13, 1.0);
    /* Scatter around a smooth surface: the GP finds noise and stays well conditioned, so
       the exported code's last-bit differences are not amplified. */
    y[i][0] =
        sin(2.0 * x[i][0]) + x[i][1] * x[i][1] - 0.3 * x[i][0] * x[i][1] - 0.2 + (exact ? 0.0 : 0.05 * sin(37.0 * i));
    variance[i] = 1e-2 * (1.0 + 3.0 * (x[i][1] + 1.0));
    if (curves) {
      x[i][0] = 0.5;
      y[i][0] = sin(3.0 * x[i][1]) + 0.05 * sin(37.0 * i);
      y[i][1] = x[i][1] * x[i][1] + 0.05 * cos(29.0 * i);
    }
  }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
  model = QXApproxBuilderAPIBuild(builder, (uint64_t)size, 2, (uint64_t)outputs, &x[0][0], 2, 1, &y[0][0], 2, 1,
                                  noise ? variance : NULL, 1, 1, NULL, 0, NULL, 0, NULL, 0, 0, "export", "", &error);
  CHECK(model != NULL);
  if (!model) fprintf(stderr, "  training failed: %d %s\n", takeError(error), lastMessage);
  QXApproxBuilderAPIFree(builder);
  return model;
}

/* A quadratic response surface of n inputs trained on a surface that shifts with k. */
static Model* trainLocal(int k, int n) {
  double x[kSample][3], y[kSample];
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  Model* model;
  int i, j;
  for (i = 0; i < kSample; ++i) {
    const double t = (double)i / kSample;
    for (j = 0; j < n; ++j) x[i][j] = -0.9 + 1.8 * fmod(t * (3.17 + 2.1 * j) + 0.13 * j, 1.0);
    y[i] = sin(2.0 * x[i][0] + 0.4 * k) + x[i][1] * x[i][1] - 0.3 * k * x[i][0] * x[i][1] + (n > 2 ? x[i][2] : 0.0);
  }
  QXApproxBuilderAPIGetOptionsManager(builder, &manager);
  QXOptionsManagerSetOption(manager, "QXApprox/Technique", "RSM");
  QXOptionsManagerSetOption(manager, "QXApprox/RSMType", "Quadratic");
  model = QXApproxBuilderAPIBuild(builder, kSample, (uint64_t)n, 1, &x[0][0], 3, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL,
                                  0, NULL, 0, 0, "export", "", &error);
  CHECK(model != NULL);
  if (!model) fprintf(stderr, "  training failed: %d %s\n", takeError(error), lastMessage);
  QXApproxBuilderAPIFree(builder);
  return model;
}

/* A mixture of K local surfaces of two inputs assembled through the mixture builder with
   the low-fidelity use given (NULL: no low-fidelity model); cluster k at (-0.6 + 0.4 k,
   0.1 k), with the low-fidelity output at 0 when the clusters measure it. */
static Model* assembleMixture(int type, size_t K, const char* usage) {
  const int forward = usage && strstr(usage, "forward") != NULL;
  const int measured = usage && strstr(usage, "ignore_clustering") == NULL;
  const size_t d = measured ? 3 : 2;
  const double mean[3] = {0.0, 0.0, 0.0}, deviation[3] = {1.0, 0.8, 1.5};
  double centre[3], covariance[9];
  char options[256];
  Model *low = usage ? trainLocal(7, 2) : NULL, *model;
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(type, K, 2, 1, NULL);
  size_t k, i;
  if (usage) {
    snprintf(options, sizeof options, "{\"/QXApprox/MoALowFidelityModel\": %s}", usage);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetOptions(b, options), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetLowFidelityApproximator(b, low), 1);
  }
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputProperties(b, d, mean, 1, d, deviation, 1), 1);
  for (k = 0; k < K; ++k) {
    Model* local = trainLocal((int)k, forward ? 3 : 2);
    centre[0] = -0.6 + 0.4 * (double)k;
    centre[1] = 0.1 * (double)k;
    centre[2] = 0.0;
    for (i = 0; i < d * d; ++i) covariance[i] = i % (d + 1) == 0 ? 0.3 + 0.05 * (double)k : 0.0;
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetApproximator(b, k, local), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetMean(b, k, centre, 1), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetCovariance(b, k, covariance, d, 0), 1);
    if (type == 0)
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(b, k, 1.0 + 0.5 * (double)k), 1);
    else
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetConfidence(b, k, 0.3, 0.9), 1);
    QXApproxModelFree(local, NULL);
  }
  model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(model != NULL);
  if (!model) {
    size_t size = sizeof options;
    QXApproxMixtureOfApproximatorsGetLastError(b, options, &size);
    fprintf(stderr, "  %s\n", options);
  }
  QXApproxMixtureOfApproximatorsFreeBuilder(b);
  QXApproxModelFree(low, NULL);
  return model;
}

/* ---- Every technique's exported code against the library at ordinary points. ---- */

enum { kAgreementPoints = 20, kTableLevels0 = 3, kTableLevels1 = 4 };

/* How a case's sample is laid out: points scattered over two inputs, a full grid of
   6 x 5 points, that grid with four holes, 20 points of one input, a table of the levels
   of two inputs, or 60 points scattered over five inputs; a stored model's own sample; or
   one of the larger samples of the sizes models are shipped at (kLargeSamples). */
enum { kScattered, kGrid, kHoles, kLine, kTable, kFiveInputs, kStored, kLarge };

/* The larger samples: count points drawn uniformly from [-1, 1]^n, or a side x side grid
   of two inputs over [-1, 1]^2 (every seventh point left out with holes), of m outputs. */
static const struct {
  size_t count, n, m;
  int grid, holes;
} kLargeSamples[] = {
    {200, 4, 1, 0, 0},  {600, 4, 3, 0, 0},     {600, 30, 1, 0, 0},    {300, 20, 1, 0, 0},
    {2000, 3, 1, 0, 0}, {10000, 2, 1, 100, 0}, {10000, 2, 1, 100, 1}, {200, 4, 2, 0, 0},
};

/* The surface the samples follow, kept well away from 0 so that relative differences
   mean something; with noise a scatter of 0.05 that keeps the Gaussian processes well
   conditioned. */
static double surface(const double* x, size_t n, int i, int noise) {
  const double x1 = n > 1 ? x[1] : 0.0, more = n > 2 ? 0.4 * x[2] - 0.3 * x[3] * x[4] + 0.2 * sin(3.0 * x[4]) : 0.0;
  return 3.0 + sin(2.0 * x[0]) + x1 * x1 - 0.3 * x[0] * x1 + more + (noise ? 0.05 * sin(37.0 * i) : 0.0);
}

/* Input j of ordinary point p (inside the sample's span, off its points except for a
   table, whose model is defined at its points only). */
static double ordinaryInput(int layout, size_t p, size_t j) {
  const double t = (double)p + 0.5;
  if (layout == kTable) return j == 0 ? (double)(p % kTableLevels0) : (double)((p / kTableLevels0) % kTableLevels1);
  if (layout == kLine) return -0.8 + 1.6 * t / kAgreementPoints;
  if (j >= 2) return -0.7 + 1.4 * fmod(t * (0.2360679775 + 0.31 * (double)j) + 0.1 * (double)j, 1.0);
  return j == 0 ? -0.7 + 1.4 * fmod(t * 0.6180339887, 1.0) : -0.8 + 1.6 * fmod(t * 0.4142135624 + 0.3, 1.0);
}

/* The points the exported code is measured at: the case's 20 ordinary points (scale 0), or
   count points spread over the box of the model's training inputs (a Kronecker sequence),
   the box scaled about its centre by scale: 1 for points inside it, 10 or 1e6 beyond it
   (a table's points stay its levels). */
static size_t agreementCount = kAgreementPoints;
static double agreementScale = 0.0;
enum { kMostBoxInputs = 64 };
static double boxLow[kMostBoxInputs], boxHigh[kMostBoxInputs];

static double agreementInput(int layout, size_t p, size_t j) {
  static const double primes[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29,  31,  37,  41,  43,  47,  53,
                                  59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131};
  /* A stored model's ordinary points lie inside the box of its sample. */
  const double scale = agreementScale == 0.0 && layout == kStored ? 1.0 : agreementScale;
  double step, u;
  if (scale == 0.0 || layout == kTable || j >= kMostBoxInputs) return ordinaryInput(layout, p, j);
  step = sqrt(primes[j % (sizeof primes / sizeof primes[0])]);
  u = fmod(((double)p + 0.5) * (step - floor(step)) + 0.1 * (double)j, 1.0);
  return 0.5 * (boxLow[j] + boxHigh[j]) + scale * (u - 0.5) * (boxHigh[j] - boxLow[j]);
}

/* The box of the model's training inputs, or of the layout's sample when the model holds
   none (a mixture, a stored model without its sample). */
static void setBox(const Model* model, int layout, size_t n) {
  size_t ndim = 0, shape[2] = {0, 0}, strides[2] = {0, 0}, i, j;
  const double* data = NULL;
  QXErrorDescriptionImpl* e = NULL;
  for (j = 0; j < n && j < kMostBoxInputs; ++j) {
    boxLow[j] = layout >= kStored                                             ? -1.0
                : layout == kScattered || layout == kGrid || layout == kHoles ? (j ? -0.9 : -0.8)
                                                                              : -0.9;
    boxHigh[j] = -boxLow[j];
  }
  if (!QXApproxModelGetTrainSample(model, 0, 1, &ndim, shape, strides, &data, &e) || ndim != 2 || !data ||
      shape[1] != n || shape[0] == 0) {
    if (e) QXErrorDescriptionFree(e);
    return;
  }
  for (j = 0; j < n && j < kMostBoxInputs; ++j) {
    boxLow[j] = boxHigh[j] = data[j * strides[1]];
    for (i = 1; i < shape[0]; ++i) {
      const double v = data[i * strides[0] + j * strides[1]];
      if (v < boxLow[j]) boxLow[j] = v;
      if (v > boxHigh[j]) boxHigh[j] = v;
    }
  }
}

/* Output k of a larger sample at x (u uniform in [0, 1)): near exp(x1 / 2) - x3 x0 for
   four inputs (with a little noise), a quadratic surface for many, a smooth surface of
   three and of two. */
static double largeSurface(const double* x, size_t n, size_t k, double u) {
  double v = 1.0;
  size_t j;
  if (n == 4) return exp(0.5 * x[1]) - x[3] * x[0] + 0.01 * (u - 0.5) + 0.3 * (double)k * x[2] * x[2];
  if (n == 3) return sin(2.0 * x[0]) + x[1] * x[2] + 0.1;
  if (n == 2) return surface(x, n, 0, 0);
  for (j = 0; j < n; ++j) v += (0.3 + 0.01 * (double)j) * x[j] + 0.1 * x[j] * x[(j + 1) % n] + 0.05 * x[j] * x[j];
  return n == 20 ? v + 0.5 * sin(2.1 * x[3]) * x[7] : v + 0.01 * (u - 0.5);
}

/* A model trained on larger sample s with the options. */
static Model* trainLarge(const char* const* options, size_t s) {
  const size_t count = kLargeSamples[s].count, n = kLargeSamples[s].n, m = kLargeSamples[s].m,
               side = kLargeSamples[s].grid;
  double* x = (double*)malloc(sizeof(double) * count * n);
  double* y = (double*)malloc(sizeof(double) * count * m);
  uint64_t state = 88172645463325252ull;
  size_t size = 0, i, j, k;
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  Model* model = NULL;
  CHECK(builder != NULL && x != NULL && y != NULL);
  if (builder && x && y) {
    for (i = 0; i < count; ++i) {
      double* p = x + size * n;
      double u = 0.0;
      for (j = 0; j <= n; ++j) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        u = (double)(state >> 11) / 9007199254740992.0;
        if (j < n) p[j] = 2.0 * u - 1.0;
      }
      if (side) {
        if (kLargeSamples[s].holes && i % 7 == 3) continue;
        p[0] = -1.0 + 2.0 * (double)(i / side) / (double)(side - 1);
        p[1] = -1.0 + 2.0 * (double)(i % side) / (double)(side - 1);
      }
      for (k = 0; k < m; ++k) y[size * m + k] = largeSurface(p, n, k, u);
      ++size;
    }
    CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
    for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
    model = QXApproxBuilderAPIBuild(builder, (uint64_t)size, (uint64_t)n, (uint64_t)m, x, n, 1, y, m, 1, NULL, 0, 0,
                                    NULL, 0, NULL, 0, NULL, 0, 0, "agreement", "", &error);
    CHECK(model != NULL);
    if (!model) fprintf(stderr, "  training failed: %d %s\n", takeError(error), lastMessage);
  }
  QXApproxBuilderAPIFree(builder);
  free(x);
  free(y);
  return model;
}

/* A model trained on the layout's sample with the options (name, value pairs up to NULL). */
static Model* trainLaid(const char* const* options, int layout, int noise) {
  double x[64][5], y[64];
  size_t n = layout == kLine ? 1 : layout == kFiveInputs ? 5 : 2, size = 0, a, b;
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  Model* model;
  if (layout == kScattered)
    for (size = 0; size < 40; ++size) {
      const double t = (double)size / 40;
      x[size][0] = -0.8 + 1.6 * fmod(t * 7.31, 1.0);
      x[size][1] = -0.9 + 1.8 * fmod(t * 3.17 + 0.13, 1.0);
    }
  if (layout == kFiveInputs)
    for (size = 0; size < 60; ++size)
      for (b = 0; b < n; ++b)
        x[size][b] = -0.9 + 1.8 * fmod((double)size / 60 * (7.31 - 1.07 * (double)b) + 0.13 * (double)b, 1.0);
  if (layout == kGrid || layout == kHoles)
    for (a = 0; a < 6; ++a)
      for (b = 0; b < 5; ++b) {
        if (layout == kHoles && (a * 5 + b) % 7 == 3) continue;
        x[size][0] = -0.8 + 0.32 * (double)a;
        x[size++][1] = -0.9 + 0.45 * (double)b;
      }
  if (layout == kLine)
    for (size = 0; size < 20; ++size) x[size][0] = -0.9 + 1.8 * (double)size / 19;
  if (layout == kTable)
    for (size = 0; size < kTableLevels0 * kTableLevels1; ++size) {
      x[size][0] = (double)(size % kTableLevels0);
      x[size][1] = (double)(size / kTableLevels0);
    }
  for (a = 0; a < size; ++a) y[a] = surface(x[a], n, (int)a, noise);
  CHECK(builder != NULL);
  if (!builder) return NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
  model = QXApproxBuilderAPIBuild(builder, (uint64_t)size, (uint64_t)n, 1, &x[0][0], 5, 1, y, 1, 1, NULL, 0, 0, NULL, 0,
                                  NULL, 0, NULL, 0, 0, "agreement", "", &error);
  CHECK(model != NULL);
  if (!model) fprintf(stderr, "  training failed: %d %s\n", takeError(error), lastMessage);
  QXApproxBuilderAPIFree(builder);
  return model;
}

/* The largest relative differences found, by format and kind of number: a value or an
   estimate relative to itself, a gradient component relative to the largest component of
   that gradient. */
enum { kC99, kOctaveFormat, kCSharpFormat, kFormats };
static double worst[kFormats][4];

static void measure(int format, unsigned char kind, const double* want, const double* got, size_t count) {
  double scale = 0.0, d;
  size_t i;
  for (i = 0; i < count; ++i)
    if (fabs(want[i]) > scale) scale = fabs(want[i]);
  for (i = 0; i < count; ++i) {
    if (isnan(want[i]) && isnan(got[i])) continue;
    if (isnan(want[i]) || isnan(got[i]))
      d = INFINITY;
    else if (kind == kValues || kind == kEstimates)
      d = want[i] == got[i] ? 0.0 : fabs(want[i] - got[i]) / fabs(want[i]);
    else
      d = want[i] == got[i] ? 0.0 : fabs(want[i] - got[i]) / scale;
    if (d > worst[format][kind]) worst[format][kind] = d;
  }
}

/* The library's numbers at the ordinary points, point by point: the m values, the m x n
   gradient (row i that of output i), then with estimates the m estimates and their
   gradient. */
static void libraryAt(const Model* model, int layout, size_t n, size_t m, int hasAE, double* want) {
  double x[64];
  size_t p, j, k = 0;
  QXErrorDescriptionImpl* e = NULL;
  for (p = 0; p < agreementCount; ++p) {
    for (j = 0; j < n; ++j) x[j] = agreementInput(layout, p, j);
    QXApproxModelCalcF(model, x, 1, want + k, 1, &e);
    QXApproxModelCalcGrad(model, x, 1, want + k + m, n, 0, &e);
    k += m + m * n;
    if (hasAE) {
      QXApproxModelCalcAE(model, x, 1, want + k, 1, &e);
      QXApproxModelCalcAEGrad(model, x, 1, want + k + m, n, 0, &e);
      k += m + m * n;
    }
  }
}

/* Compares the numbers in the order of libraryAt, by kind (values only: got holds the
   values alone). */
static void measureAll(int format, size_t n, size_t m, int hasAE, int valuesOnly, const double* want,
                       const double* got) {
  size_t p, k = 0, g = 0, o;
  for (p = 0; p < agreementCount; ++p)
    for (o = 0; o < (hasAE ? 2u : 1u); ++o) {
      if (!valuesOnly || o == 0) measure(format, o ? kEstimates : kValues, want + k, got + g, m);
      if (!valuesOnly)
        for (size_t i = 0; i < m; ++i)
          measure(format, o ? kEstimateGradients : kGradients, want + k + m + i * n, got + g + m + i * n, n);
      k += m + m * n;
      g += valuesOnly ? (o == 0 ? m : 0) : m + m * n;
    }
}

/* The ordinary points as a list of numbers, point by point, between open and close. */
static void agreementPoints(FILE* f, int layout, size_t n, const char* open, const char* close) {
  size_t p, j;
  for (p = 0; p < agreementCount; ++p)
    for (j = 0; j < n; ++j)
      fprintf(f, "%s%.17g%s", p == 0 && j == 0 ? open : "", agreementInput(layout, p, j),
              p + 1 == agreementCount && j + 1 == n ? close : ", ");
}

/* The model exported in the format into the file of the work directory, and the driver
   file there opened for writing (NULL when that fails or without a driver). */
static FILE* exportWithDriver(const Model* model, QXApproxExportedFormat format, const char* name, const char* file,
                              const char* driver) {
  char path[1300];
  snprintf(path, sizeof path, "%s/%s", work, file);
  CHECK_OK(QXApproxModelExportToFile(model, format, name, "", path, NULL, &e_));
  if (!driver) return NULL;
  snprintf(path, sizeof path, "%s/%s", work, driver);
  return fopen(path, "w");
}

/* The numbers the command prints, expected in the order of libraryAt (values only: the
   values alone), measured against the library's. */
static void measureRun(const char* command, int format, size_t n, size_t m, int hasAE, int valuesOnly,
                       const double* want) {
  const size_t expected = agreementCount * (valuesOnly ? m : (hasAE ? 2 : 1) * (m + m * n));
  double* got = (double*)malloc(sizeof(double) * (expected + 1));
  const int gotCount = got ? readNumbers(command, got, (int)expected + 1) : -1;
  CHECK_EQ_INT((int)expected, gotCount);
  if (gotCount == (int)expected) measureAll(format, n, m, hasAE, valuesOnly, want, got);
  free(got);
}

/* The exported C99 header and source compiled once (gcc -std=c99 -O2), the C# class
   (where mcs and mono are installed) and the Octave function (values only, where
   octave-cli is) run at the ordinary points. */
static void measureExports(const Model* model, int layout) {
  double* want;
  char command[4096];
  size_t n = 0, m = 0;
  short hasAE = 0;
  FILE* f;
  QXErrorDescriptionImpl* e = NULL;
  QXApproxModelGetSizeX(model, &n, &e);
  QXApproxModelGetSizeF(model, &m, &e);
  QXApproxModelHasFeature(model, 0, &hasAE, &e);
  want = (double*)malloc(sizeof(double) * agreementCount * 2 * (m + m * n));
  CHECK(want != NULL);
  if (!want) return;
  libraryAt(model, layout, n, m, hasAE, want);
  exportWithDriver(model, QXApproxExportedFormatC99Header, "m", "m.h", NULL);
  f = exportWithDriver(model, QXApproxExportedFormatC99Source, "m", "m.c", "agree.c");
  if (!f) {
    free(want);
    return;
  }
  fprintf(f, "#include <stdio.h>\n#include \"m.h\"\nstatic const double X[] = ");
  agreementPoints(f, layout, n, "{", "};\n");
  fprintf(f,
          "static void out(const double* v, int k) { int i; for (i = 0; i < k; ++i) printf(\"%%.17g\\n\", v[i]); }\n"
          "int main(void) {\n  enum { n = %d, m = %d };\n  double v[m], g[m * n];\n  int p;\n"
          "  for (p = 0; p < %d; ++p) {\n"
          "    if (mCalc(X + p * n, 1, v, 1, g, n, 1)) return 2;\n    out(v, m); out(g, m * n);\n"
          "    if (%d) {\n      if (mCalcAE(X + p * n, 1, v, 1, g, n, 1)) return 2;\n      out(v, m); out(g, m * n);\n"
          "    }\n  }\n  return 0;\n}\n",
          (int)n, (int)m, (int)agreementCount, hasAE ? 1 : 0);
  fclose(f);
  snprintf(command, sizeof command, "cd %s && gcc -std=c99 -O2 -o agree agree.c m.c -lm 2>&1 && ./agree", work);
  measureRun(command, kC99, n, m, hasAE, 0, want);
  if (system("command -v mcs >/dev/null 2>&1 && command -v mono >/dev/null 2>&1") == 0 &&
      (f = exportWithDriver(model, QXApproxExportedFormatCSharpSource, "Exported.M", "m.cs", "agree.cs")) != NULL) {
    fprintf(f,
            "using System;\nusing System.Globalization;\nclass Program {\n"
            "  static void P(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
            "  static void Rows(double[][] g) { foreach (double[] r in g) foreach (double v in r) P(v); }\n"
            "  static void Main() {\n    double[] X = new double[] ");
    agreementPoints(f, layout, n, "{", "};\n");
    fprintf(f,
            "    for (int p = 0; p < %d; ++p) {\n      double[] x = new double[%d];\n"
            "      Array.Copy(X, p * %d, x, 0, %d);\n"
            "      foreach (double v in Exported.M.Calc(x)) P(v);\n      Rows(Exported.M.Grad(x));\n"
            "      if (%s) {\n        foreach (double v in Exported.M.CalcAE(x)) P(v);\n"
            "        Rows(Exported.M.GradAE(x));\n      }\n    }\n  }\n}\n",
            (int)agreementCount, (int)n, (int)n, (int)n, hasAE ? "true" : "false");
    fclose(f);
    snprintf(command, sizeof command,
             "cd %s && mcs -out:agree.exe agree.cs m.cs >mcs.log 2>&1 && mono agree.exe || cat mcs.log 1>&2", work);
    measureRun(command, kCSharpFormat, n, m, hasAE, 0, want);
  }
  if (system("command -v octave-cli >/dev/null 2>&1") == 0 &&
      (f = exportWithDriver(model, QXApproxExportedFormatOctave, "agreemodel", "agreemodel.m", "agree_run.m")) !=
          NULL) {
    fprintf(f, "X = reshape(");
    agreementPoints(f, layout, n, "[", "]");
    fprintf(f, ", %d, %d);\nprintf('%%.17g\\n', agreemodel(X));\n", (int)n, (int)agreementCount);
    fclose(f);
    snprintf(command, sizeof command, "cd %s && octave-cli --no-gui --quiet agree_run.m 2>&1", work);
    measureRun(command, kOctaveFormat, n, m, hasAE, 1, want);
  }
  free(want);
}

/* The bounds of the README's row for a model in its table of the exported code's agreement
   ("| row | C99 values | C# values | Octave values | gradients | C99 estimates | C#
   estimates | estimate gradients |", the gradients for C99 and C#): each a relative bound
   (0: the same bits), or -1 for a dash, a model without estimates. 0 when the row is
   missing. */
enum { kBounds = 7 };
static int readmeBounds(const char* readme, const char* row, double bound[kBounds]) {
  static const char* const dash = "\xe2\x80\x94";
  char* text = slurp(readme);
  char key[128];
  const char* at;
  int k, found = 0;
  if (!text) return 0;
  snprintf(key, sizeof key, "\n  | %s |", row);
  at = strstr(text, key);
  if (at) {
    at += strlen(key);
    found = 1;
    for (k = 0; k < kBounds && found; ++k) {
      char* end;
      while (*at == ' ') ++at;
      if (strncmp(at, dash, strlen(dash)) == 0) {
        bound[k] = -1;
        end = (char*)at + strlen(dash);
      } else {
        bound[k] = strtod(at, &end);
        if (end == at) found = 0;
      }
      at = end;
      while (*at == ' ') ++at;
      if (*at++ != '|') found = 0;
    }
  }
  free(text);
  return found;
}

/* The exported code of the model measured at the ordinary points and held to the bounds of
   its row of the README's table. */
static const char* pointSetName = "20 ordinary points";
static void testAgreement(const Model* model, int layout, const char* row, const char* readme) {
  static const char* const formats[kFormats] = {"C99", "Octave", "C#"};
  static const char* const kindNames[4] = {"values", "gradients", "estimates", "estimate gradients"};
  /* The column of each format's values in the table. */
  static const int valueColumn[kFormats] = {0, 2, 1};
  double bound[kBounds], b;
  short hasAE = 0;
  int f, k, found;
  QXErrorDescriptionImpl* e = NULL;
  size_t n = 0;
  memset(worst, 0, sizeof worst);
  QXApproxModelHasFeature(model, 0, &hasAE, &e);
  QXApproxModelGetSizeX(model, &n, &e);
  setBox(model, layout, n);
  found = readmeBounds(readme, row, bound);
  CHECK(found);
  measureExports(model, layout);
  fprintf(stderr, "%s (%s, %s):", row, hasAE ? "estimates" : "no estimates", pointSetName);
  for (f = 0; f < kFormats; ++f)
    fprintf(stderr, " %s %.3g %.3g %.3g %.3g%s", formats[f], worst[f][0], worst[f][1], worst[f][2], worst[f][3],
            f + 1 < kFormats ? ";" : "\n");
  if (!found) return;
  CHECK_EQ_INT(hasAE ? 1 : 0, bound[4] < 0 ? 0 : 1);
  for (f = 0; f < kFormats; ++f)
    for (k = 0; k < 4; ++k) {
      b = k == kValues      ? bound[valueColumn[f]]
          : k == kGradients ? bound[3]
          : k == kEstimates ? bound[f == kC99 ? 4 : 5]
                            : bound[6];
      if (worst[f][k] > (b < 0 ? 0.0 : b)) {
        CHECK(worst[f][k] <= b);
        fprintf(stderr, "  %s: %s %s differ by %.3g relative, the README says %g\n", row, formats[f], kindNames[k],
                worst[f][k], b);
      }
    }
}

/* The agreement at the point set named by set: the 20 ordinary points (NULL), 1000 points
   inside the box of the training inputs ("inside"), 100 in the box scaled by 10 ("x10") or
   by 1e6 ("x1e6"), or each of the three in turn ("all"). */
static void testAgreementAt(const Model* model, int layout, const char* row, const char* readme, const char* set) {
  static const char* const names[] = {"inside", "x10", "x1e6"};
  static const size_t counts[] = {1000, 100, 100};
  static const double scales[] = {1.0, 10.0, 1e6};
  size_t k;
  if (!set) {
    testAgreement(model, layout, row, readme);
    return;
  }
  for (k = 0; k < 3; ++k) {
    if (strcmp(set, "all") && strcmp(set, names[k])) continue;
    pointSetName = names[k];
    agreementCount = counts[k];
    agreementScale = scales[k];
    testAgreement(model, layout, row, readme);
  }
  pointSetName = "20 ordinary points";
  agreementCount = kAgreementPoints;
  agreementScale = 0.0;
}

/* ---- The README's account of the C99 program of a model without accuracy estimates. ---- */

/* The text with every run of white space made one blank (malloc'ed). */
static char* collapsed(const char* text) {
  char* out = (char*)malloc(strlen(text) + 1);
  char* o = out;
  if (!out) return NULL;
  for (; *text; ++text)
    if (!isspace((unsigned char)*text))
      *o++ = *text;
    else if (o > out && o[-1] != ' ')
      *o++ = ' ';
  *o = 0;
  return out;
}

/* The README says what the C99 program run with "-e" does for a model without estimates:
   its clause (up to the sentence's end) is held against the program of a stored HDA
   model and of a GP trained with accuracy evaluation on a constant output, run with "-e"
   and "-d -e": the exit code it names is the program's, each text it quotes is printed,
   and nothing is written to the error stream where it says so. */
static void testReadme(const char* readme) {
  static const char* const marker = "C99 program run with `-e`";
  static const char* const args[] = {"-e points.csv", "-d -e points.csv"};
  char* raw = slurp(readme);
  char* text = raw ? collapsed(raw) : NULL;
  const char *clause = text ? strstr(text, marker) : NULL, *end, *at;
  Model* models[2] = {NULL, NULL};
  double x[20][2], y[20];
  int i, a;
  free(raw);
  CHECK(clause != NULL);
  if (!clause) {
    free(text);
    return;
  }
  end = strstr(clause, ". ");
  if (!end) end = clause + strlen(clause);
  models[0] = loadModelFile(dir, "hda-model.bin", 0);
  for (i = 0; i < 20; ++i) {
    x[i][0] = sin(1.0 + i);
    x[i][1] = cos(3.0 * i);
    y[i] = 5.0;
  }
  {
    QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* manager = NULL;
    QXApproxBuilderAPIGetOptionsManager(builder, &manager);
    QXOptionsManagerSetOption(manager, "QXApprox/Technique", "GP");
    QXOptionsManagerSetOption(manager, "QXApprox/AccuracyEvaluation", "on");
    models[1] = QXApproxBuilderAPIBuild(builder, 20, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL,
                                        0, 0, "readme", "", NULL);
    QXApproxBuilderAPIFree(builder);
  }
  for (i = 0; i < 2; ++i) {
    char path[1300], command[2048], *out, *err;
    short hasAE = 1;
    CHECK(models[i] != NULL);
    if (!models[i]) continue;
    QXApproxModelHasFeature(models[i], 0, &hasAE, NULL);
    CHECK_EQ_INT(0, hasAE);
    snprintf(path, sizeof path, "%s/prog.c", work);
    CHECK_OK(QXApproxModelExportToFile(models[i], QXApproxExportedFormatC99Program, "", "about", path, NULL, &e_));
    snprintf(path, sizeof path, "%s/points.csv", work);
    writeText(path, "0.1, 0.2\n");
    snprintf(command, sizeof command, "cd %s && gcc -std=c99 -o cprog prog.c -lm", work);
    CHECK_EQ_INT(0, system(command));
    for (a = 0; a < 2; ++a) {
      int status, code;
      snprintf(command, sizeof command, "cd %s && ./cprog %s > out.txt 2> err.txt", work, args[a]);
      status = system(command);
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      snprintf(path, sizeof path, "%s/out.txt", work);
      out = slurp(path);
      snprintf(path, sizeof path, "%s/err.txt", work);
      err = slurp(path);
      if (!out || !err) {
        CHECK(out && err);
      } else {
        for (at = strstr(clause, "exit code "); at && at < end; at = strstr(at + 1, "exit code "))
          if (isdigit((unsigned char)at[10])) CHECK_EQ_INT(atoi(at + 10), code);
        for (at = strchr(clause, '"'); at && at < end; at = strchr(at + 1, '"')) {
          const char* close = strchr(at + 1, '"');
          char quoted[256];
          if (!close || close >= end) break;
          snprintf(quoted, sizeof quoted, "%.*s", (int)(close - at - 1), at + 1);
          if (!strstr(out, quoted) && !strstr(err, quoted)) {
            CHECK(strstr(out, quoted) || strstr(err, quoted));
            fprintf(stderr, "  %s: the program does not print \"%s\"\n", args[a], quoted);
          }
          at = close;
        }
        if (strstr(clause, "nothing to the error stream") && strstr(clause, "nothing to the error stream") < end)
          CHECK_EQ_STR("", err);
      }
      free(out);
      free(err);
    }
    QXApproxModelFree(models[i], NULL);
  }
  free(text);
}

/* Every format on one model, compiled or run against the library's values. */
static void testFormats(const Model* model, const char* what) {
  testCompiled(model, what);
  testOctave(model, what);
  testCSharp(model, what);
  testProgram(model, what);
  testMex(model, what);
  testExcel(model, what);
}

int main(int argc, char** argv) {
  /* The stored models: GPs, the constant model, a GP with clipped outputs, an HDA
     weighted sum, and a GP, a tensored GP and the constant model of two outputs, output 0
     constant at 5 (output 1 varying, or constant at 0), which have no accuracy estimate,
     so that their code has none either. */
  static const struct {
    const char* name;
    Agreement agreement;
  } fixtures[] = {{"gp-details-model.bin", GP_AGREEMENT},      {"gp-model.bin", GP_AGREEMENT},
                  {"constant-model.bin", TOLERANCE_ONLY},      {"gp-clipped-model.bin", GP_AGREEMENT},
                  {"hda-model.bin", TOLERANCE_ONLY},           {"gp-constant-output.bin", GP_AGREEMENT},
                  {"tgp-constant-output.bin", TOLERANCE_ONLY}, {"constant-outputs.bin", TOLERANCE_ONLY}};
  static const char* const heteroscedastic[] = {
      "QXApprox/Technique", "GP", "QXApprox/Heteroscedastic", "on", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const sparse[] = {
      "QXApprox/Technique", "SGP", "QXApprox/SGPNumberOfBasePoints", "12", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const categorical[] = {"QXApprox/Technique",
                                            "GP",
                                            "QXApprox/CategoricalVariables",
                                            "[0]",
                                            "//Encoding/InputsEncoding",
                                            "[[0,\"dummy\"]]",
                                            "QXApprox/AccuracyEvaluation",
                                            "on",
                                            NULL};
  static const char* const hda[] = {"QXApprox/Technique",
                                    "HDA",
                                    "QXApprox/HDAPMax",
                                    "6",
                                    "QXApprox/HDAMultiMin",
                                    "2",
                                    "QXApprox/HDAMultiMax",
                                    "2",
                                    "QXApprox/HDAPhaseCount",
                                    "2",
                                    NULL};
  static const char* const splines[] = {"QXApprox/Technique", "SPLT", NULL};
  static const char* const gp[] = {"QXApprox/Technique", "GP", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const lnp1[] = {
      "QXApprox/Technique", "GP", "QXApprox/AccuracyEvaluation", "on", "QXApprox/OutputTransformation", "lnp1", NULL};
  static const char* const gbrt[] = {"QXApprox/Technique", "GBRT", NULL};
  static const char* const smoothSplines[] = {
      "QXApprox/Technique", "SPLT", "/TSplines/Smooth", "true", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const struct {
    const char* what;
    const char* const* options;
    int noise, levels, curves, exact;
    Agreement agreement;
  } trained[] = {
      {"heteroscedastic GP", heteroscedastic, 1, 0, 0, 0, GP_AGREEMENT},
      {"sparse GP", sparse, 0, 0, 0, 0, TOLERANCE_ONLY},
      {"GP with an encoded categorical input", categorical, 0, 1, 0, 0, GP_AGREEMENT},
      {"HDA with bagging and boosting", hda, 0, 0, 0, 0, TOLERANCE_ONLY},
      {"interpolating splines with tension", splines, 0, 0, 1, 0, TOLERANCE_ONLY},
      {"smoothed splines with accuracy estimates", smoothSplines, 0, 0, 1, 0, TOLERANCE_ONLY},
      {"two smoothed splines with accuracy estimates", smoothSplines, 0, 0, 2, 0, TOLERANCE_ONLY},
      {"GP of an output transformed by lnp1", lnp1, 0, 0, 0, 0, GP_AGREEMENT},
      {"GP nearly interpolating noise-free data", gp, 0, 0, 0, 1, NEAR_INTERPOLATION_AGREEMENT},
      {"gradient-boosted trees", gbrt, 0, 0, 0, 0, TREES_AGREEMENT},
  };
  static const struct {
    const char* what;
    int type;
    size_t clusters;
    const char* usage;
  } mixtures[] = {
      {"mixture of one cluster forwarding a low-fidelity model", 0, 1, "[\"forward\", \"ignore_clustering\"]"},
      {"mixture of two clusters", 0, 2, NULL},
      {"mixture of five sigmoid clusters", 1, 5, NULL},
      {"mixture of two clusters boosting a low-fidelity model", 0, 2, "[\"boost\"]"},
      {"mixture of two clusters forwarding a low-fidelity model they measure", 0, 2, "[\"forward\"]"},
      {"mixture of five clusters ignoring the low-fidelity outputs", 0, 5, "[\"boost\", \"ignore_clustering\"]"},
  };
  static const char* const agreeHDAGP[] = {"QXApprox/Technique", "HDAGP", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const agreeHDAGPDefaults[] = {"QXApprox/Technique", "HDAGP", NULL};
  static const char* const agreeHDAGPFast[] = {
      "QXApprox/Technique", "HDAGP", "QXApprox/AccuracyEvaluation", "on", "QXApprox/Accelerator", "4", NULL};
  static const char* const agreeDenseSGP[] = {
      "QXApprox/Technique", "SGP", "QXApprox/SGPNumberOfBasePoints", "30", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const agreeRSM[] = {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", NULL};
  static const char* const agreeHDA[] = {"QXApprox/Technique", "HDA", NULL};
  static const char* const agreeSPLT[] = {"QXApprox/Technique", "SPLT", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const agreePLA[] = {"QXApprox/Technique", "PLA", NULL};
  static const char* const agreeTBL[] = {"QXApprox/Technique", "TBL", NULL};
  static const char* const agreeTA[] = {"QXApprox/Technique", "TA", NULL};
  static const char* const agreeITA[] = {"QXApprox/Technique", "iTA", NULL};
  static const char* const agreeTGP[] = {"QXApprox/Technique", "TGP", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const agreeLinearTrend[] = {
      "QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Linear", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const agreeQuadraticTrend[] = {
      "QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Quadratic", "QXApprox/AccuracyEvaluation", "on", NULL};
  /* Every technique on a small sample of its layout (the Gaussian processes on noisy data,
     and again on noise-free data, which they nearly interpolate, the sparse one over 30 of
     its 40 points) and a mixture of two response surfaces, each with its row of the
     README's table. */
  static const struct {
    const char* row;
    const char* const* options; /* NULL: the mixture */
    int layout, noise;
  } techniques[] = {
      {"GP", gp, kScattered, 1},
      {"HDAGP, 40 points", agreeHDAGP, kScattered, 1},
      {"SGP", sparse, kScattered, 1},
      {"TGP", agreeTGP, kGrid, 1},
      {"GP, noise-free", gp, kScattered, 0},
      {"HDAGP, noise-free, 40 points", agreeHDAGP, kScattered, 0},
      {"SGP, noise-free", agreeDenseSGP, kScattered, 0},
      {"TGP, noise-free", agreeTGP, kGrid, 0},
      {"RSM", agreeRSM, kScattered, 1},
      {"HDA", agreeHDA, kScattered, 0},
      {"HDA, five inputs", agreeHDA, kFiveInputs, 0},
      {"GP, five inputs", gp, kFiveInputs, 1},
      {"SPLT", agreeSPLT, kLine, 1},
      {"PLA", agreePLA, kScattered, 0},
      {"GBRT", gbrt, kScattered, 0},
      {"TBL", agreeTBL, kTable, 0},
      {"TA", agreeTA, kGrid, 0},
      {"iTA", agreeITA, kHoles, 0},
      {"mixture", NULL, kScattered, 0},
      /* The larger samples. */
      {"HDAGP, 200 points of four inputs", agreeHDAGPDefaults, kLarge + 0, 0},
      {"HDAGP, 600 points, three outputs", agreeHDAGPFast, kLarge + 1, 0},
      {"RSM, 30 inputs", agreeRSM, kLarge + 2, 0},
      {"HDA, 20 inputs", agreeHDA, kLarge + 3, 0},
      {"PLA, 2000 points", agreePLA, kLarge + 4, 0},
      {"TA, 100 by 100 grid", agreeTA, kLarge + 5, 0},
      {"iTA, 100 by 100 grid with holes", agreeITA, kLarge + 6, 0},
      {"HDAGP, 200 points of four inputs, two outputs, estimates", agreeHDAGP, kLarge + 7, 0},
      /* Gaussian processes with a trend. */
      {"GP, linear trend", agreeLinearTrend, kScattered, 1},
      {"GP, quadratic trend", agreeQuadraticTrend, kScattered, 1},
  };
  /* The stored data-fusion models, each with its row of the table. */
  static const struct {
    const char* row;
    const char* file;
  } storedAgreement[] = {{"co-kriging, stored", "cokriging-model.bin"},
                         {"sparse co-kriging, stored", "cokriging-sparse-model.bin"},
                         {"variable-fidelity GP, stored", "df-vfgp-model.bin"},
                         {"multi-fidelity GP, stored", "mfgp-model.bin"}};
  const int techniqueCount = (int)(sizeof techniques / sizeof techniques[0]);
  size_t i;
  int basics, stored, only, mixture, readme, technique;
  Model* model;
  QXErrorDescriptionImpl* e = NULL;
  char command[1200];
  /* Usage: the directory of the stored models, then "basics" for the checks of arguments,
     files and texts, "stored N" for the N-th stored model, "trained N" for the N-th trained
     one or "mixture N" for the N-th mixture, so that the cases run side by side,
     "readme PATH" for the README's account of the C99 program, or "agreement N PATH" for
     the N-th technique (from the count of techniques on, the N-th stored model) against the
     README's table, at the case's 20 ordinary points or, with a fourth argument, at 1000
     points inside the box of the training inputs ("inside"), or 100 in that box scaled
     about its centre by 10 ("x10") or by 1e6 ("x1e6"). */
  if (argc < 3) return 2;
  snprintf(dir, sizeof dir, "%s", argv[1]);
  basics = strcmp(argv[2], "basics") == 0;
  stored = strcmp(argv[2], "stored") == 0 && argc > 3 ? atoi(argv[3]) : -1;
  only = strcmp(argv[2], "trained") == 0 && argc > 3 ? atoi(argv[3]) : -1;
  mixture = strcmp(argv[2], "mixture") == 0 && argc > 3 ? atoi(argv[3]) : -1;
  readme = strcmp(argv[2], "readme") == 0 && argc > 3;
  technique = strcmp(argv[2], "agreement") == 0 && argc > 4 ? atoi(argv[3]) : -1;
  if (technique >= 0 && argc > 5 && strcmp(argv[5], "inside") && strcmp(argv[5], "x10") && strcmp(argv[5], "x1e6") &&
      strcmp(argv[5], "all"))
    return 2;
  if (!basics && !readme &&
      (technique < 0 || technique >= techniqueCount + (int)(sizeof storedAgreement / sizeof storedAgreement[0])) &&
      (stored < 0 || stored >= (int)(sizeof fixtures / sizeof fixtures[0])) &&
      (only < 0 || only >= (int)(sizeof trained / sizeof trained[0])) &&
      (mixture < 0 || mixture >= (int)(sizeof mixtures / sizeof mixtures[0])))
    return 2;
  snprintf(work, sizeof work, "%s/anvil-export-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  if (!mkdtemp(work)) return 2;
  model = basics ? loadModelFile(dir, "gp-details-model.bin", 0) : NULL;
  CHECK(!basics || model != NULL);
  if (model) {
    testArgumentsAndBuffer(model);
    testFile(model);
    testMultipleFiles(model);
    testReduction(model);
    testFormatTexts(model);
    QXApproxModelFree(model, &e);
  }
  if (readme) testReadme(argv[3]);
  for (i = 0; i < sizeof fixtures / sizeof fixtures[0]; ++i) {
    if ((int)i != stored) continue;
    model = loadModelFile(dir, fixtures[i].name, 0);
    CHECK(model != NULL);
    if (!model) continue;
    /* The models of constant outputs were trained by the builder, as the trained ones. */
    if (i >= 5) tolerance = 1e-10;
    agreement = fixtures[i].agreement;
    testFormats(model, fixtures[i].name);
    agreement = kToleranceOnly;
    tolerance = 1e-12;
    QXApproxModelFree(model, &e);
  }
  for (i = 0; i < sizeof trained / sizeof trained[0]; ++i) {
    if ((int)i != only) continue;
    model = trainModel(trained[i].options, trained[i].noise, trained[i].levels, trained[i].curves, trained[i].exact);
    if (!model) continue;
    levelInputs = trained[i].levels ? 1 : 0;
    tolerance = 1e-10;
    agreement = trained[i].agreement;
    testFormats(model, trained[i].what);
    agreement = kToleranceOnly;
    levelInputs = 0;
    tolerance = 1e-12;
    QXApproxModelFree(model, &e);
  }
  for (i = 0; i < sizeof mixtures / sizeof mixtures[0]; ++i) {
    if ((int)i != mixture) continue;
    model = assembleMixture(mixtures[i].type, mixtures[i].clusters, mixtures[i].usage);
    if (!model) continue;
    tolerance = 1e-10;
    pointCount = 5;
    testFormats(model, mixtures[i].what);
    pointCount = 3;
    tolerance = 1e-12;
    QXApproxModelFree(model, &e);
  }
  for (i = 0; i < sizeof techniques / sizeof techniques[0]; ++i) {
    if ((int)i != technique) continue;
    model = !techniques[i].options ? assembleMixture(0, 2, NULL)
            : techniques[i].layout >= kLarge
                ? trainLarge(techniques[i].options, (size_t)(techniques[i].layout - kLarge))
                : trainLaid(techniques[i].options, techniques[i].layout, techniques[i].noise);
    if (!model) continue;
    testAgreementAt(model, techniques[i].layout, techniques[i].row, argv[4], argc > 5 ? argv[5] : NULL);
    QXApproxModelFree(model, &e);
  }
  for (i = 0; i < sizeof storedAgreement / sizeof storedAgreement[0]; ++i) {
    if ((int)i + techniqueCount != technique) continue;
    model = loadModelFile(dir, storedAgreement[i].file, 0);
    CHECK(model != NULL);
    if (!model) continue;
    testAgreementAt(model, kStored, storedAgreement[i].row, argv[4], argc > 5 ? argv[5] : NULL);
    QXApproxModelFree(model, &e);
  }
  snprintf(command, sizeof command, "rm -rf %s", work);
  if (system(command)) {
  }
  return check_summary();
}
