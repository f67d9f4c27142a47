/* Tensored GP models trained through the approximation builder as a C caller trains them,
   with accuracy evaluation, on a 20 x 20 grid and on a 6 x 5 grid repeated for the three
   levels of a categorical input: they answer the functions they sample, and the training
   run on one thread and the one on every thread of the machine (separate processes) save
   the same bytes. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "thread_runs.h"

enum { kMaxPoints = 400 };

static int set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  return QXApproxBuilderAPIGetOptionsManager(b, &m) == 1 && QXOptionsManagerSetOption(m, name, value) == 1;
}

/* The functions the grids sample: of (x0, x1), and of (level, x1, x2). */
static double plain_truth(double x0, double x1) { return sin(3 * x0) + cos(2 * x1) + x0 * x1; }
static double categorical_truth(double level, double x1, double x2) { return sin(3 * x1) + x2 * x2 + 0.5 * level; }

/* The model of one grid, or NULL on a failure. */
static struct QXApproxModelImpl* build(int categorical) {
  static double x[kMaxPoints * 3], y[kMaxPoints];
  const uint64_t d = categorical ? 3 : 2;
  size_t n = 0;
  int i0, i1, i2;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (i2 = 0; i2 < (categorical ? 3 : 1); ++i2)
    for (i1 = 0; i1 < (categorical ? 5 : 20); ++i1)
      for (i0 = 0; i0 < (categorical ? 6 : 20); ++i0) {
        double* p = x + n * d;
        if (categorical) {
          p[0] = i2;
          p[1] = i0 / 5.0;
          p[2] = i1 / 4.0;
          y[n] = categorical_truth(p[0], p[1], p[2]);
        } else {
          p[0] = i0 / 19.0;
          p[1] = i1 / 19.0;
          y[n] = plain_truth(p[0], p[1]);
        }
        ++n;
      }
  if (!set_option(b, "QXApprox/Technique", "TGP") || !set_option(b, "QXApprox/AccuracyEvaluation", "on") ||
      (categorical && !set_option(b, "QXApprox/TADiscreteVariables", "[0]"))) {
    QXApproxBuilderAPIFree(b);
    return NULL;
  }
  model = QXApproxBuilderAPIBuild(b, n, d, 1, x, d, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                  &error);
  if (error) QXErrorDescriptionFree(error);
  QXApproxBuilderAPIFree(b);
  return model;
}

/* The model of one grid, saved (without its log) at the end of bytes; 0 on a failure. */
static size_t train(int categorical, unsigned char* bytes, size_t capacity) {
  struct QXApproxModelImpl* model = build(categorical);
  size_t size = capacity;
  if (!model || QXApproxModelSelectiveSave(model, bytes, &size, 0x1, NULL) != 1) size = 0;
  if (model) QXApproxModelFree(model, NULL);
  return size;
}

/* The largest deviation of a model from the function it samples, at its grid points (on)
   and at the centres of the grid's cells (between), and its accuracy estimates there. */
typedef struct {
  double on, between, estimateOn, estimateBetween;
} Deviations;

static void measure(const struct QXApproxModelImpl* model, int categorical, Deviations* out) {
  const int levels = categorical ? 3 : 1, n0 = categorical ? 6 : 20, n1 = categorical ? 5 : 20;
  int l, i0, i1, half;
  memset(out, 0, sizeof(*out));
  for (l = 0; l < levels; ++l)
    for (half = 0; half < 2; ++half)
      for (i1 = 0; i1 + half < n1; ++i1)
        for (i0 = 0; i0 + half < n0; ++i0) {
          const double u = (i0 + 0.5 * half) / (n0 - 1), v = (i1 + 0.5 * half) / (n1 - 1);
          const double p[3] = {categorical ? l : u, categorical ? u : v, v};
          const double truth = categorical ? categorical_truth(p[0], p[1], p[2]) : plain_truth(p[0], p[1]);
          double f = NAN, ae = NAN, e;
          CHECK_EQ_INT(QXApproxModelCalcF(model, p, 1, &f, 1, NULL), 1);
          CHECK_EQ_INT(QXApproxModelCalcAE(model, p, 1, &ae, 1, NULL), 1);
          CHECK(ae >= 0);
          e = fabs(f - truth);
          if (!(e <= (half ? out->between : out->on))) *(half ? &out->between : &out->on) = isnan(e) ? INFINITY : e;
          if (half) {
            if (!(ae <= out->estimateBetween)) out->estimateBetween = ae;
          } else if (!(ae <= out->estimateOn)) {
            out->estimateOn = ae;
          }
        }
}

/* The models answer the functions they sample (of range about 3), at the grid points and
   between them, within a few times what they reach (measured: 1.6e-7 on and 1.5e-7
   between the points of the plain 20 x 20 grid, 1.2e-6 and 3.9e-4 on the categorical
   grid's 6 x 5 classes); their accuracy estimates between the points are of the size of
   the errors there (measured: 1.4 and 0.16 of them). */
static void check_values(void) {
  static const struct {
    int categorical;
    double on, between;
  } grids[] = {{0, 1e-6, 1e-6}, {1, 5e-6, 1e-3}};
  int k;
  for (k = 0; k < 2; ++k) {
    struct QXApproxModelImpl* model = build(grids[k].categorical);
    Deviations d;
    int fits;
    CHECK(model != NULL);
    if (!model) continue;
    measure(model, grids[k].categorical, &d);
    fits = d.on <= grids[k].on && d.between <= grids[k].between && d.estimateBetween >= 0.1 * d.between &&
           d.estimateBetween <= 10 * d.between;
    CHECK(fits);
    if (!fits)
      fprintf(stderr, "grid %d: deviations %g on and %g between the points, estimates up to %g and %g\n", k, d.on,
              d.between, d.estimateOn, d.estimateBetween);
    QXApproxModelFree(model, NULL);
  }
}

static int write_models(const char* path) {
  static unsigned char bytes[1 << 23];
  size_t first = train(0, bytes, sizeof bytes), second;
  FILE* f;
  if (first == 0) return 1;
  second = train(1, bytes + first, sizeof bytes - first);
  if (second == 0) return 1;
  f = fopen(path, "wb");
  if (!f || fwrite(bytes, 1, first + second, f) != first + second) return 1;
  fclose(f);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "write") == 0) return write_models(argv[2]);
  check_values();
  check_same_file_on_one_and_all_threads(argv[0]);
  return check_summary();
}
