/* Numbers as text whatever locale the host process sets: every tool's options (set as text
   and as JSON, read back plain and validated, described), and models trained by the
   approximation builder (the build's outcome, its log lines, the model's information, log
   and values, its saved bytes) give the same bytes in a decimal-comma locale as in the C
   locale; and the option cases a host relies on most read "0.5" as a half and write
   17-digit doubles with a point in both. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXDF.h"
#include "anvil/QXDR.h"
#include "anvil/QXDoE.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "anvil/QXSDA.h"
#include "check.h"
#include "decimal_comma.h"

static char text[1 << 16];

/* Built as C++ (locale_numbers_global_test.cpp) the program sets the locale as a C++ host
   does, which every stream follows. The boosted trees are left out there: their saved
   bytes hold what differs from one training to the next (locale_global_texts_test.cpp
   compares their values). */
#ifdef __cplusplus
static const int kCxxLocale = 1;
#else
static const int kCxxLocale = 0;
#endif

/* The option's text as the read gives it, or "(failed <code>)". */
static const char* read_option(QXOptionsManagerImpl* m, const char* name, int validated) {
  size_t size = sizeof(text);
  const short ok = validated ? QXOptionsManagerGetValidatedOption(m, name, text, &size)
                             : QXOptionsManagerGetOption(m, name, text, &size);
  if (!ok) {
    int32_t code = -1;
    QXOptionsManagerGetLastErrorStatus(m, &code);
    snprintf(text, sizeof text, "(failed %d)", (int)code);
  }
  return text;
}

/* The outcome of a set: "ok", or the code and the error text. */
static void record_set(Transcript* t, QXOptionsManagerImpl* m, short ok) {
  int32_t code = -1;
  size_t size = sizeof(text);
  if (ok) {
    transcript_add(t, " ok");
    return;
  }
  QXOptionsManagerGetLastErrorStatus(m, &code);
  if (!QXOptionsManagerGetLastError(m, text, &size)) strcpy(text, "(no text)");
  transcript_add(t, " refused %d: %s", (int)code, text);
}

typedef short (*Setter)(QXOptionsManagerImpl*, const char*, const char*);

/* One value set into an empty manager, with the outcome and the reads that follow. */
static void record_probe(Transcript* t, QXOptionsManagerImpl* m, const char* name, const char* how, Setter set,
                         const char* value) {
  QXOptionsManagerResetOptions(m);
  transcript_add(t, "%s %s '%s'", name, how, value);
  record_set(t, m, set(m, name, value));
  transcript_add(t, " read %s", read_option(m, name, 0));
  transcript_add(t, " validated %s\n", read_option(m, name, 1));
}

/* Every listed option of the manager: its description, its default read plain and
   validated, and each probe set as text and as JSON with the reads that follow. */
static void record_manager(Transcript* t, const char* tool, QXOptionsManagerImpl* m) {
  static const char* const probes[] = {
      "0.5", "0.25", "1e-1", "0,5", " 2.5E3 ", "-7.0", "1.5e400", "[0.5, 0.25]", "[[0.5, 1], [0.25, 2]]"};
  static const char* const jsonProbes[] = {"0.75", "1e-1", "2", "[0.5, 1.25]"};
  static char names[1 << 16];
  size_t count = 0, size = sizeof(names), k;
  const char* name;
  CHECK(m != NULL);
  if (!m) return;
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(m, &count, names, &size), 1);
  CHECK(count > 0);
  transcript_add(t, "%s: %lu options\n", tool, (unsigned long)count);
  for (name = names; *name; name += strlen(name) + 1) {
    size = sizeof(text);
    QXOptionsManagerResetOptions(m);
    if (!QXOptionsManagerGetOptionInfo(m, name, text, &size)) strcpy(text, "(failed)");
    transcript_add(t, "%s info %s\n", name, text);
    transcript_add(t, "%s default %s", name, read_option(m, name, 0));
    transcript_add(t, " validated %s\n", read_option(m, name, 1));
    for (k = 0; k < sizeof probes / sizeof probes[0]; ++k)
      record_probe(t, m, name, "set", QXOptionsManagerSetOption, probes[k]);
    for (k = 0; k < sizeof jsonProbes / sizeof jsonProbes[0]; ++k)
      record_probe(t, m, name, "JSON", QXOptionsManagerSetOptionJSON, jsonProbes[k]);
    QXOptionsManagerResetOptions(m);
    QXOptionsManagerSetOption(m, name, "0.5");
    size = sizeof(text);
    if (!QXOptionsManagerGetOptionsValues(m, text, &size)) strcpy(text, "(failed)");
    transcript_add(t, "%s values %s\n", name, text);
  }
  QXOptionsManagerResetOptions(m);
}

/* The options of every tool. */
static void record_options(Transcript* t) {
  QXOptionsManagerImpl* m = NULL;
  QXApproxBuilderAPI* approx = QXApproxBuilderAPINew(NULL, NULL);
  QXDoEGeneratorAPI* doe = QXDoEGeneratorAPINew(NULL, NULL);
  QXOptSolverImpl* opt = QXOptSolverNew(NULL);
  QXDFBuilderAPI* df = QXDFBuilderAPINew(NULL, NULL);
  QXDRBuilderAPI* dr = QXDRBuilderAPINew(NULL, NULL);
  QXSDABuilderAPI* sda = QXSDABuilderAPINew(NULL, NULL);
  CHECK(approx && doe && opt && df && dr && sda);
  if (approx && QXApproxBuilderAPIGetOptionsManager(approx, &m)) record_manager(t, "approx", m);
  if (doe && QXDoEGeneratorAPIGetOptionsManager(doe, &m)) record_manager(t, "doe", m);
  if (opt) record_manager(t, "opt", QXOptSolverGetOptionsManager(opt));
  if (df && QXDFBuilderAPIGetOptionsManager(df, &m)) record_manager(t, "df", m);
  if (dr && QXDRBuilderAPIGetOptionsManager(dr, &m)) record_manager(t, "dr", m);
  if (sda && QXSDABuilderAPIGetOptionsManager(sda, &m)) record_manager(t, "sda", m);
  QXSDABuilderAPIFree(sda);
  QXDRBuilderAPIFree(dr);
  QXDFBuilderAPIFree(df);
  QXOptSolverFree(opt);
  QXDoEGeneratorAPIFree(doe);
  QXApproxBuilderAPIFree(approx);
}

/* The cases of the approximation builder's options a host relies on most, checked by
   value in the current locale: the value set as text or JSON, whether it is admitted, and
   the validated read that follows. */
static void check_known_option_cases(void) {
  static const struct {
    Setter set;
    const char* name;
    const char* value;
    int admitted;
    const char* validated;
  } cases[] = {{QXOptionsManagerSetOption, "QXApprox/GBRTColsampleRatio", "0.5", 1, "0.5"},
               {QXOptionsManagerSetOption, "QXApprox/GBRTColsampleRatio", "0.25", 1, "0.25"},
               {QXOptionsManagerSetOption, "QXApprox/GBRTColsampleRatio", "0,5", 0, "1"},
               {QXOptionsManagerSetOptionJSON, "QXApprox/GBRTColsampleRatio", "0.75", 1, "0.75"},
               {QXOptionsManagerSetOption, "QXApprox/GBRTShrinkage", "1e-1", 1, "0.10000000000000001"},
               {QXOptionsManagerSetOption, "QXApprox/GBRTShrinkage", " 2.5E-1 ", 1, "0.25"}};
  const char* const shrinkageDefault = "\"Default\": \"0.29999999999999999\"";
  QXOptionsManagerImpl* m = NULL;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  size_t size = sizeof(text), k;
  CHECK(b != NULL);
  if (!b || !QXApproxBuilderAPIGetOptionsManager(b, &m)) return;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    QXOptionsManagerResetOptions(m);
    CHECK_EQ_INT(cases[k].set(m, cases[k].name, cases[k].value), cases[k].admitted);
    CHECK_EQ_STR(read_option(m, cases[k].name, 1), cases[k].validated);
  }
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, "QXApprox/GBRTShrinkage", text, &size), 1);
  CHECK(strstr(text, shrinkageDefault) != NULL);
  if (!strstr(text, shrinkageDefault)) fprintf(stderr, "  info: %s\n", text);
  QXApproxBuilderAPIFree(b);
}

#define N 300
#define D 3

static double sx[N][D], sy[N];

/* The radical inverse of i in the base: the points of a Halton sequence. */
static double radical_inverse(int i, int base) {
  double value = 0, scale = 1.0 / base;
  for (; i > 0; i /= base, scale /= base) value += (i % base) * scale;
  return value;
}

static void make_sample(void) {
  static const int bases[D] = {2, 3, 5};
  int i, j;
  for (i = 0; i < N; ++i) {
    for (j = 0; j < D; ++j) sx[i][j] = radical_inverse(i + 1, bases[j]);
    sy[i] = sin(3 * sx[i][0]) + sx[i][1] * sx[i][2] + 0.25 * sx[i][2];
  }
}

/* Where the log lines of a training go. */
typedef struct {
  Transcript* transcript;
  int qhull; /* the training runs Qhull (the piecewise-linear technique) */
} LogSink;

/* Whether the log line holds what differs from one run to the next (Qhull's run number,
   drawn from the clock, and its timings), or, in a Qhull run, is Qhull's summary of its
   options: Qhull composes that text itself (indented by two spaces) with the C library in
   the process's locale, before the library receives it. */
static int varies(const LogSink* sink, const char* line, int length) {
  static const char* const marks[] = {"run-id", "CPU"};
  size_t k;
  if (sink->qhull && length >= 2 && line[0] == ' ' && line[1] == ' ') return 1;
  for (k = 0; k < sizeof marks / sizeof marks[0]; ++k) {
    const char* found = strstr(line, marks[k]);
    if (found && found < line + length) return 1;
  }
  return 0;
}

/* Each line of a log message with its level (how the lines are grouped into messages
   depends on the time they arrive at). */
static void record_log_line(int level, const char* message, void* data) {
  const LogSink* sink = (const LogSink*)data;
  while (*message) {
    const char* end = strchr(message, '\n');
    const int length = end ? (int)(end - message) : (int)strlen(message);
    if (varies(sink, message, length))
      transcript_add(sink->transcript, "log %d (a line that varies between runs)\n", level);
    else
      transcript_add(sink->transcript, "log %d %.*s\n", level, length, message);
    message += length + (end ? 1 : 0);
  }
}

static uint64_t fnv1a(const unsigned char* bytes, size_t size) {
  uint64_t h = 1469598103934665603ull;
  size_t k;
  for (k = 0; k < size; ++k) h = (h ^ bytes[k]) * 1099511628211ull;
  return h;
}

/* A model trained with the technique and otherwise default options (one thread, so that the
   two runs train alike): the outcome, the log lines, the model's texts, values and bytes. */
static void record_training(Transcript* t, const char* technique, int count) {
  static unsigned char bytes[1 << 24];
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  struct QXApproxModelImpl* model;
  size_t size;
  uint32_t sections = 0;
  LogSink sink;
  int i;
  sink.transcript = t;
  sink.qhull = strcmp(technique, "PLA") == 0;
  CHECK(b != NULL);
  if (!b) return;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/Technique", technique), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", "1"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, record_log_line, &sink), 1);
  transcript_add(t, "training %s on %d points\n", technique, count);
  model = QXApproxBuilderAPIBuild(b, (uint64_t)count, D, 1, &sx[0][0], D, 1, sy, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0,
                                  NULL, 0, 0, NULL, NULL, &error);
  CHECK(model != NULL);
  if (!model) {
    short code = -1;
    size = sizeof(text);
    QXErrorDescriptionGetErrorCode(error, &code);
    QXErrorDescriptionGetMessage(error, text, &size);
    fprintf(stderr, "  training %s failed: code %d: %s\n", technique, (int)code, text);
    transcript_add(t, "failed %d: %s\n", (int)code, text);
    QXErrorDescriptionFree(error);
    QXApproxBuilderAPIFree(b);
    return;
  }
  size = sizeof(text);
  CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
  mask_json_text_values(text, strlen(text), "Timestamp");
  transcript_add(t, "info %s\n", text);
  size = sizeof(text);
  CHECK_EQ_INT(QXApproxModelGetLog(model, text, &size, NULL), 1);
  transcript_add(t, "model log %s\n", text);
  for (i = 0; i < N; i += 7) {
    double f = 0;
    CHECK_EQ_INT(QXApproxModelCalcF(model, sx[i], 1, &f, 1, NULL), 1);
    transcript_add(t, "f(%d) ", i);
    transcript_bits(t, f);
    transcript_add(t, "\n");
  }
  /* The information (which holds the time of the training) and the build log (which holds
     timings) are compared as texts above. */
  size = sizeof(bytes);
  CHECK_EQ_INT(QXApproxModelAvailableSaveSections(model, &sections, NULL), 1);
  CHECK_EQ_INT(QXApproxModelSelectiveSave(model, bytes, &size, sections & ~0x6u, NULL), 1);
  transcript_add(t, "saved sections %lx: %lu bytes, hash %016llx\n", (unsigned long)(sections & ~0x6u),
                 (unsigned long)size, (unsigned long long)fnv1a(bytes, size));
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

/* A design of 20 points in 3 variables by the technique (its seed fixed): the outcome, the
   log lines, the sample's information and build log, and the points' bits. */
static void record_design(Transcript* t, const char* technique) {
  static const double lower[D] = {-1.0, 0.0, 0.5}, upper[D] = {1.0, 2.5, 0.75};
  static const QXDoEBounds box = {lower, 1, upper, 1};
  static double points[20][D];
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXDoESampleAPI* sample;
  LogSink sink;
  uint64_t count = 20, i, j;
  sink.transcript = t;
  sink.qhull = 0;
  CHECK(g != NULL);
  if (!g) return;
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(g, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDoE/Technique", technique), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDoE/Deterministic", "True"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDoE/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(g, record_log_line, &sink), 1);
  transcript_add(t, "design %s\n", technique);
  sample = QXDoEGeneratorAPIBatch(g, 20, D, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
  CHECK(sample != NULL);
  if (sample) {
    transcript_add(t, "info %s\nbuild log %s\n", QXDoESampleInfo(sample), QXDoESampleBuildLog(sample));
    CHECK_EQ_INT(QXDoESampleRead(sample, 0, &count, &points[0][0], D, 1, NULL), 1);
    for (i = 0; i < count; ++i)
      for (j = 0; j < D; ++j) transcript_bits(t, points[i][j]);
    transcript_add(t, "\n");
    QXDoESampleRelease(sample);
  } else {
    QXErrorDescriptionFree(error);
  }
  QXDoEGeneratorAPIFree(g);
}

static void record_everything(Transcript* t) {
  record_options(t);
  if (!kCxxLocale) record_training(t, "GBRT", N);
  record_training(t, "GP", 80);
  record_training(t, "RSM", N);
  record_training(t, "HDA", 120);
  record_training(t, "PLA", 120);
  record_design(t, "LHS");
  record_design(t, "OLHS");
  record_design(t, "OptimalDesign");
  record_design(t, "OrthogonalArray");
  record_design(t, "BoxBehnken");
}

int main(void) {
  Transcript c = {NULL, 0, 0}, comma = {NULL, 0, 0};
  make_sample();

  use_c_locale();
  check_known_option_cases();
  record_everything(&c);

  use_decimal_comma_locale();
  check_known_option_cases();
  record_everything(&comma);
  use_c_locale();

  check_same_transcripts("options and training", &c, &comma);
  transcript_free(&comma);
  transcript_free(&c);
  return check_summary();
}
