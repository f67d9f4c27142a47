/* The coverage of accuracy estimates: the share of test points whose absolute error lies
   within one estimate and within two, beside the test RMSE and the median error and
   estimate, on 1000 uniform random test points (a fixed 64-bit generator).
     df_coverage park [N_HF [N_LF]]   Park's two-fidelity pair on [0, 1]^4 (fine and coarse
                                      as in df_compare.c), N_HF (30) high-fidelity and N_LF
                                      (150) low-fidelity Latin-hypercube points of the
                                      library's design generator: VFGP and MFGP through the
                                      data-fusion builder, and a GP on the high-fidelity
                                      points alone through the approximation builder;
     df_coverage grid TECHNIQUE LEVELS  Branin on [-5, 10] x [0, 15] over the full grid of
                                      LEVELS x LEVELS points, the approximation builder's
                                      TECHNIQUE (GP or TGP), with the options given
                                      (such as QXApprox/GPLearningMode=Robust).
   Every case prints one line: case, technique, within one (%), within two (%), RMSE,
   median |error|, median estimate. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Park.h"
#include "anvil/QXApprox.h"

#define TEST_SIZE 1000

static double branin(const double* x) {
  const double pi = 3.14159265358979323846, b = 5.1 / (4.0 * pi * pi), c = 5.0 / pi, t = 1.0 / (8.0 * pi);
  const double u = x[1] - b * x[0] * x[0] + c * x[0] - 6.0;
  return u * u + 10.0 * (1.0 - t) * cos(x[0]) + 10.0;
}

static void fail(const char* what, QXErrorDescriptionImpl* error) {
  char text[512] = "";
  size_t size = sizeof(text);
  short code = 0;
  if (error) {
    QXErrorDescriptionGetErrorCode(error, &code);
    QXErrorDescriptionGetMessage(error, text, &size);
  }
  fprintf(stderr, "%s failed (%d: %s)\n", what, (int)code, text);
  exit(1);
}

/* splitmix64, so that the test points do not depend on the platform's rand(). */
static double uniform(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return (double)(z >> 11) / 9007199254740992.0;
}

static double* uniform_points(int n, int d, const double* lower, const double* upper, uint64_t seed) {
  double* x = malloc(sizeof(double) * (size_t)n * (size_t)d);
  int i, j;
  if (!x) exit(1);
  for (i = 0; i < n; ++i)
    for (j = 0; j < d; ++j) x[i * d + j] = lower[j] + (upper[j] - lower[j]) * uniform(&seed);
  return x;
}

static int compare_doubles(const void* a, const void* b) {
  const double u = *(const double*)a, v = *(const double*)b;
  return (u > v) - (u < v);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof(double), compare_doubles);
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

/* Prints the coverage line of predictions f and estimates ae against the exact y. */
static void report(const char* name, const char* technique, const double* f, double* ae, const double* y, int n) {
  double* error = malloc(sizeof(double) * (size_t)n);
  double sse = 0.0;
  int one = 0, two = 0, i;
  if (!error) exit(1);
  for (i = 0; i < n; ++i) {
    error[i] = fabs(f[i] - y[i]);
    sse += error[i] * error[i];
    one += error[i] <= ae[i];
    two += error[i] <= 2.0 * ae[i];
  }
  printf("%s %s %.1f %.1f %.4g %.4g %.4g\n", name, technique, 100.0 * one / n, 100.0 * two / n, sqrt(sse / n),
         median(error, n), median(ae, n));
  free(error);
}

/* One value or one accuracy estimate of a model at a point. */
typedef short (*PointCall)(const void* model, const double* x, double* out, QXErrorDescriptionImpl** error);

static short approx_value(const void* model, const double* x, double* out, QXErrorDescriptionImpl** error) {
  return QXApproxModelCalcF((const struct QXApproxModelImpl*)model, x, 1, out, 1, error);
}

static short approx_estimate(const void* model, const double* x, double* out, QXErrorDescriptionImpl** error) {
  return QXApproxModelCalcAE((const struct QXApproxModelImpl*)model, x, 1, out, 1, error);
}

static short fusion_value(const void* model, const double* x, double* out, QXErrorDescriptionImpl** error) {
  return QXDFModelCalcF((const struct QXDFModelImpl*)model, x, 1, out, 1, error);
}

static short fusion_estimate(const void* model, const double* x, double* out, QXErrorDescriptionImpl** error) {
  return QXDFModelCalcAE((const struct QXDFModelImpl*)model, x, 1, out, 1, error);
}

/* Evaluates the model at the test points and prints its coverage line. */
static void measure(const char* name, const char* technique, const void* model, PointCall value, PointCall estimate,
                    int d, const double* tx, const double* ty) {
  QXErrorDescriptionImpl* error = NULL;
  double f[TEST_SIZE], ae[TEST_SIZE];
  int i;
  for (i = 0; i < TEST_SIZE; ++i)
    if (value(model, tx + (size_t)i * (size_t)d, f + i, &error) != 1 ||
        estimate(model, tx + (size_t)i * (size_t)d, ae + i, &error) != 1)
      fail("evaluation", error);
  report(name, technique, f, ae, ty, TEST_SIZE);
}

/* Options NAME=VALUE set on the approximation builder after the technique. */
static char** extra_options = NULL;
static int extra_count = 0;

static void approx_case(const char* name, const char* technique, const double* x, const double* y, int n, int d,
                        const double* tx, const double* ty) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  int i;
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", technique);
  QXOptionsManagerSetOption(m, "QXApprox/AccuracyEvaluation", "True");
  for (i = 0; i < extra_count; ++i) {
    char option[256];
    char* value;
    snprintf(option, sizeof(option), "%s", extra_options[i]);
    value = strchr(option, '=');
    if (!value) fail(extra_options[i], NULL);
    *value++ = '\0';
    if (!QXOptionsManagerSetOption(m, option, value)) fail(extra_options[i], NULL);
  }
  model = QXApproxBuilderAPIBuild(b, (uint64_t)n, (uint64_t)d, 1, x, (uint64_t)d, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL,
                                  0, NULL, 0, 0, NULL, NULL, &error);
  if (!model) fail(technique, error);
  measure(name, technique, model, approx_value, approx_estimate, d, tx, ty);
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

static void fusion_case(const char* name, const char* technique, const _QXDFSample* samples, int d, const double* tx,
                        const double* ty) {
  QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXDFModelImpl* model;
  QXDFBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXDF/Technique", technique);
  QXOptionsManagerSetOption(m, "QXDF/AccuracyEvaluation", "True");
  model = QXDFBuilderAPIBuildBySample(b, (uint64_t)d, 1, 2, samples, NULL, NULL, &error);
  if (!model) fail(technique, error);
  measure(name, technique, model, fusion_value, fusion_estimate, d, tx, ty);
  QXDFModelFree(model, NULL);
  QXDFBuilderAPIFree(b);
}

static int park(int nh, int nl) {
  static const double lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
  double *hx = latin_hypercube(nh, 4, 4001u), *lx = latin_hypercube(nl, 4, 4002u),
         *tx = uniform_points(TEST_SIZE, 4, lower, upper, 4003u);
  double *hy = malloc(sizeof(double) * (size_t)nh), *ly = malloc(sizeof(double) * (size_t)nl), ty[TEST_SIZE];
  _QXDFSample s[2];
  char name[64];
  int i;
  if (!hy || !ly) return 1;
  for (i = 0; i < nh; ++i) hy[i] = park_fine(hx + 4 * i);
  for (i = 0; i < nl; ++i) ly[i] = park_coarse(lx + 4 * i);
  for (i = 0; i < TEST_SIZE; ++i) ty[i] = park_fine(tx + 4 * i);
  s[0] = sample_of(lx, ly, nl, 4);
  s[1] = sample_of(hx, hy, nh, 4);
  snprintf(name, sizeof(name), "park-%d-%d", nh, nl);
  fusion_case(name, "VFGP", s, 4, tx, ty);
  fusion_case(name, "MFGP", s, 4, tx, ty);
  approx_case(name, "GP", hx, hy, nh, 4, tx, ty);
  free(hx);
  free(lx);
  free(tx);
  free(hy);
  free(ly);
  return 0;
}

static int grid(const char* technique, int levels) {
  static const double lower[2] = {-5, 0}, upper[2] = {10, 15};
  const int n = levels * levels;
  double *x = malloc(sizeof(double) * 2 * (size_t)n), *y = malloc(sizeof(double) * (size_t)n),
         *tx = uniform_points(TEST_SIZE, 2, lower, upper, 2001u), ty[TEST_SIZE];
  char name[64];
  int i, j;
  if (!x || !y) return 1;
  for (i = 0; i < levels; ++i)
    for (j = 0; j < levels; ++j) {
      double* p = x + 2 * (i * levels + j);
      p[0] = lower[0] + (upper[0] - lower[0]) * j / (levels - 1);
      p[1] = lower[1] + (upper[1] - lower[1]) * i / (levels - 1);
      y[i * levels + j] = branin(p);
    }
  for (i = 0; i < TEST_SIZE; ++i) ty[i] = branin(tx + 2 * i);
  snprintf(name, sizeof(name), "branin-grid-%dx%d", levels, levels);
  approx_case(name, technique, x, y, n, 2, tx, ty);
  free(x);
  free(y);
  free(tx);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && argc <= 4 && strcmp(argv[1], "park") == 0)
    return park(argc > 2 ? atoi(argv[2]) : 30, argc > 3 ? atoi(argv[3]) : 150);
  if (argc >= 4 && strcmp(argv[1], "grid") == 0 && atoi(argv[3]) >= 2) {
    extra_options = argv + 4;
    extra_count = argc - 4;
    return grid(argv[2], atoi(argv[3]));
  }
  fprintf(stderr, "usage: %s park [N_HF [N_LF]] | grid TECHNIQUE LEVELS [OPTION=VALUE...]\n", argv[0]);
  return 2;
}
