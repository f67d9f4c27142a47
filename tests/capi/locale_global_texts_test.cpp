// Runs under the locales a C++ host sets with std::locale::global give what they give in the
// C locale: an SQP run and a surrogate-based run of the optimizer (status, result, every log
// line), a GP build (outcome, log lines, the model's log, information and values), boosted
// trees trained afresh and continued from a model trained in the C locale (outcome, log
// lines, values, saved bytes), and adaptive designs with a response callback (outcome,
// points, log lines). The host locales: de_DE.UTF-8 (which sets the C library's locale too)
// and an unnamed C++ locale writing a decimal comma and grouping thousands with a space
// while the C library's locale stays "C". The program changes the process's locale: it runs
// in a process of its own and carries the "concurrency" label.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <locale>
#include <string>

#include "anvil/QXApprox.h"
#include "anvil/QXDoE.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "decimal_comma.h"

namespace {

// A decimal comma and thousands grouped by a space, as a French host writes numbers.
class CommaAndSpaces : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return ' '; }
  std::string do_grouping() const override { return "\3"; }
};

enum Host { kClassic, kNamedGerman, kUnnamedFrenchNumbers };
const char* const kHostNames[] = {"C", DECIMAL_COMMA_LOCALE, "unnamed C++ locale with a decimal comma"};

void use_host(Host host) {
  switch (host) {
    case kClassic:
      std::locale::global(std::locale::classic());
      break;
    case kNamedGerman:
      use_decimal_comma_locale();
      break;
    case kUnnamedFrenchNumbers:
      std::locale::global(std::locale(std::locale::classic(), new CommaAndSpaces));
      CHECK_EQ_STR(setlocale(LC_ALL, NULL), "C");
      break;
  }
}

char text[1 << 16];

// Whether the line of the given length holds a number with a decimal comma ("0,5").
bool has_decimal_comma(const char* line, int length) {
  for (int k = 1; k + 1 < length; ++k)
    if (line[k] == ',' && line[k - 1] >= '0' && line[k - 1] <= '9' && line[k + 1] >= '0' && line[k + 1] <= '9')
      return true;
  return false;
}

// One line per log message line, with its level; a line of measured times (which differ
// from one run to the next) by whether it writes a decimal comma only.
void add_lines(Transcript* t, int level, const char* message) {
  while (*message) {
    const char* end = strchr(message, '\n');
    const int length = end ? static_cast<int>(end - message) : static_cast<int>(strlen(message));
    const std::string line(message, static_cast<size_t>(length));
    if (line.find("timings") != std::string::npos || line.find(" sec") != std::string::npos)
      transcript_add(t, "log %d (times)%s\n", level, has_decimal_comma(message, length) ? " with a decimal comma" : "");
    else
      transcript_add(t, "log %d %.*s\n", level, length, message);
    message += length + (end ? 1 : 0);
  }
}

void record_approx_log(int level, const char* message, void* data) {
  add_lines(static_cast<Transcript*>(data), level, message);
}

short record_opt_log(int level, const char* message, void* data) {
  add_lines(static_cast<Transcript*>(data), level, message);
  return 1;
}

// A failed training or design: its code and message, in the transcript and on stderr.
void record_failure(Transcript* t, QXErrorDescriptionImpl* error, const char* what) {
  short code = -1;
  size_t size = sizeof text;
  QXErrorDescriptionGetErrorCode(error, &code);
  QXErrorDescriptionGetMessage(error, text, &size);
  fprintf(stderr, "  %s failed: code %d: %s\n", what, code, text);
  transcript_add(t, "failed %d: %s\n", code, text);
  QXErrorDescriptionFree(error);
}

// ---- the optimizer ----

// min (x0 - 1)^2 + (x1 - 2)^2 subject to x0^2 + x1^2 <= 2, and for the surrogate-based run
// the unconstrained (x0 - 1)^2 + (x1 + 0.5)^2.
short evaluate_problem(double* points, double* responses, short* requested, void*, short* returned, unsigned count,
                       unsigned width, unsigned responseCount) {
  for (unsigned k = 0; k < count; ++k) {
    const double* x = points + static_cast<size_t>(k) * width;
    double* out = responses + static_cast<size_t>(k) * responseCount;
    const short* asked = requested + static_cast<size_t>(k) * responseCount;
    short* back = returned + static_cast<size_t>(k) * responseCount;
    const double values[2] = {responseCount == 2 ? (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2)
                                                 : (x[0] - 1) * (x[0] - 1) + (x[1] + 0.5) * (x[1] + 0.5),
                              x[0] * x[0] + x[1] * x[1]};
    for (unsigned j = 0; j < responseCount; ++j)
      if (asked[j]) {
        out[j] = values[j];
        back[j] = 1;
      }
  }
  return 1;
}

// The run's status, message, results and every log line.
void record_optimization(Transcript* t, bool surrogate) {
  static const double box[2] = {-2.0, 2.0};
  static const double start[2] = {0.25, 0.5};
  const double* bounds[2] = {box, box};
  const double lower[1] = {-HUGE_VAL}, upper[1] = {2.0};
  const unsigned hinted[2] = {0, 0};
  const char* hintNames[2] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
  const char* hintValues[2] = {"Expensive", "16"};
  const QXOptSampleRecord noDesigns = {NULL, NULL, NULL, NULL, NULL, 0};
  // The log callback's data is the solver's user data.
  QXOptSolverImpl* s = QXOptSolverNew(t);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  transcript_add(t, "%s run\n", surrogate ? "surrogate-based" : "SQP");
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
  if (!surrogate) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[SQP]"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, record_opt_log, NULL), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, 2, surrogate ? NULL : start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL),
      1);
  if (surrogate)
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_problem, 1, 0, NULL, NULL, 2, hinted, hintNames, hintValues, 0, 0,
                                         NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
  else
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_problem, 1, 1, lower, upper, 0, NULL, NULL, NULL, 0, 0, NULL, NULL,
                                         0, 0, NULL, NULL, NULL, NULL),
                 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, surrogate ? NULL : &noDesigns), 1);
  int status = -100, count = 0;
  QXOptSolverGetStatus(s, &status);
  size_t size = sizeof text;
  if (!QXOptSolverGetLastError(s, text, &size)) text[0] = '\0';
  transcript_add(t, "status %d: %s\n", status, text);
  QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  CHECK(count > 0 && count < 512);
  if (count > 0 && count < 512) {
    static double x[1024], f[512];
    int xSize = 2 * count, fSize = count;
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, NULL, NULL, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    for (int k = 0; k < count; ++k) {
      transcript_add(t, "result %d ", k);
      transcript_bits(t, x[2 * k]);
      transcript_bits(t, x[2 * k + 1]);
      transcript_bits(t, f[k]);
      transcript_add(t, "\n");
    }
  }
  QXOptSolverFree(s);
}

// ---- the approximation builder ----

const int kPoints = 300, kInputs = 3;
double sx[kPoints][kInputs], sy[kPoints];

double radical_inverse(int i, int base) {
  double value = 0, scale = 1.0 / base;
  for (; i > 0; i /= base, scale /= base) value += (i % base) * scale;
  return value;
}

void make_sample() {
  static const int bases[kInputs] = {2, 3, 5};
  for (int i = 0; i < kPoints; ++i) {
    for (int j = 0; j < kInputs; ++j) sx[i][j] = radical_inverse(i + 1, bases[j]);
    sy[i] = sin(3 * sx[i][0]) + sx[i][1] * sx[i][2] + 0.25 * sx[i][2];
  }
}

uint64_t fnv1a(const unsigned char* bytes, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t k = 0; k < size; ++k) h = (h ^ bytes[k]) * 1099511628211ull;
  return h;
}

// The outcome, the log lines, the model's information (its time masked), log, values and
// saved bytes; the model is returned when kept is not null.
void record_training(Transcript* t, const char* technique, int count, const QXApproxModelImpl* initial,
                     QXApproxModelImpl** kept) {
  static unsigned char bytes[1 << 22];
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  CHECK(b != NULL);
  if (!b) return;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  // One thread, so that the runs train alike.
  const char* const options[][2] = {
      {"QXApprox/Technique", technique}, {"QXApprox/MaxParallel", "1"}, {"QXApprox/LogLevel", "Debug"}};
  for (const auto& option : options) CHECK_EQ_INT(QXOptionsManagerSetOption(m, option[0], option[1]), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, record_approx_log, t), 1);
  transcript_add(t, "training %s on %d points%s\n", technique, count, initial ? " from an initial model" : "");
  QXApproxModelImpl* model =
      QXApproxBuilderAPIBuild(b, static_cast<uint64_t>(count), kInputs, 1, &sx[0][0], kInputs, 1, sy, 1, 1, NULL, 0, 0,
                              NULL, 0, initial, 0, NULL, 0, 0, NULL, NULL, &error);
  CHECK(model != NULL);
  if (!model) {
    record_failure(t, error, technique);
    QXApproxBuilderAPIFree(b);
    return;
  }
  size_t size = sizeof text;
  CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
  mask_json_text_values(text, strlen(text), "Timestamp");
  transcript_add(t, "info %s\n", text);
  size = sizeof text;
  CHECK_EQ_INT(QXApproxModelGetLog(model, text, &size, NULL), 1);
  transcript_add(t, "model log %s\n", text);
  for (int i = 0; i < kPoints; i += 7) {
    double f = 0;
    CHECK_EQ_INT(QXApproxModelCalcF(model, sx[i], 1, &f, 1, NULL), 1);
    transcript_add(t, "f(%d) ", i);
    transcript_bits(t, f);
    transcript_add(t, "\n");
  }
  uint32_t sections = 0;
  size = sizeof bytes;
  CHECK_EQ_INT(QXApproxModelAvailableSaveSections(model, &sections, NULL), 1);
  // Without the information and the build log, compared as texts above.
  CHECK_EQ_INT(QXApproxModelSelectiveSave(model, bytes, &size, sections & ~0x6u, NULL), 1);
  // The boosted trees' bytes hold what differs from one training to the next: their size
  // only.
  if (strcmp(technique, "GBRT") == 0)
    transcript_add(t, "saved %lu bytes\n", static_cast<unsigned long>(size));
  else
    transcript_add(t, "saved %lu bytes, hash %016llx\n", static_cast<unsigned long>(size),
                   static_cast<unsigned long long>(fnv1a(bytes, size)));
  if (kept)
    *kept = model;
  else
    QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

// ---- adaptive designs ----

short respond(uint64_t n, const double* x, uint64_t ldx, void*, short* ok, double* f, uint64_t ldf, short*, double*,
              uint64_t, uint64_t, uint64_t) {
  for (uint64_t i = 0; i < n; ++i) f[i * ldf] = sin(3 * x[i * ldx]) + x[i * ldx + 1] * x[i * ldx + 1];
  *ok = 1;
  return 1;
}

// A 12-point adaptive design in 2 variables by the criterion: the outcome, the points and
// the log lines.
void record_adaptive_design(Transcript* t, const char* criterion) {
  static const double lower[2] = {0.0, 0.0}, upper[2] = {1.0, 1.0};
  static const QXDoEBounds unit = {lower, 1, upper, 1};
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  CHECK(g != NULL);
  if (!g) return;
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(g, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDOE/Deterministic", "true"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDOE/Seed", "5"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDOE/Adaptive/Criterion", criterion), 1);
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(g, record_approx_log, t), 1);
  transcript_add(t, "adaptive design by %s\n", criterion);
  QXDoESampleAPI* s =
      QXDoEGeneratorAPIAdaptiveBatch(g, 12, 2, &unit, 0, respond, NULL, &unit, 0, NULL, 0, 0, 1, NULL, 0, 0, &error);
  CHECK(s != NULL);
  if (s) {
    static double points[12][2];
    uint64_t count = 12;
    transcript_add(t, "status %d\n", QXDoESampleStatus(s));
    CHECK_EQ_INT(QXDoESampleRead(s, 0, &count, &points[0][0], 2, 1, NULL), 1);
    CHECK_EQ_INT(count, 12);
    for (uint64_t i = 0; i < count; ++i) {
      transcript_bits(t, points[i][0]);
      transcript_bits(t, points[i][1]);
    }
    transcript_add(t, "\n");
    QXDoESampleRelease(s);
  } else {
    record_failure(t, error, criterion);
  }
  QXDoEGeneratorAPIFree(g);
}

// Every run of the program, the boosted trees continued from the model trained in the C
// locale.
void record_everything(Transcript* t, const QXApproxModelImpl* boostedInC) {
  record_optimization(t, false);
  record_optimization(t, true);
  record_training(t, "GP", 60, NULL, NULL);
  record_training(t, "GBRT", kPoints, NULL, NULL);
  record_training(t, "GBRT", kPoints, boostedInC, NULL);
  record_adaptive_design(t, "MaximumVariance");
  record_adaptive_design(t, "IntegratedMseGainMaxVar");
}

}  // namespace

int main() {
  make_sample();
  use_host(kClassic);
  QXApproxModelImpl* boostedInC = NULL;
  Transcript scratch = {NULL, 0, 0};
  record_training(&scratch, "GBRT", kPoints / 2, NULL, &boostedInC);
  transcript_free(&scratch);
  CHECK(boostedInC != NULL);
  Transcript c = {NULL, 0, 0};
  record_everything(&c, boostedInC);
  for (Host host : {kNamedGerman, kUnnamedFrenchNumbers}) {
    Transcript other = {NULL, 0, 0};
    use_host(host);
    record_everything(&other, boostedInC);
    use_host(kClassic);
    fprintf(stderr, "host locale: %s\n", kHostNames[host]);
    check_same_transcripts(kHostNames[host], &c, &other);
    if (getenv("LOCALE_TEXTS_TRANSCRIPT")) fwrite(other.text, 1, other.length, stdout);
    transcript_free(&other);
  }
  if (getenv("LOCALE_TEXTS_TRANSCRIPT")) fwrite(c.text, 1, c.length, stdout);
  transcript_free(&c);
  if (boostedInC) QXApproxModelFree(boostedInC, NULL);
  return check_summary();
}
