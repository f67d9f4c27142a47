/* Tensored GP models trained through the approximation builder as a C caller trains them,
   with accuracy evaluation, on a 20 x 20 grid and on a 6 x 5 grid repeated for the three
   levels of a categorical input: the training run on one thread and the one on every
   thread of the machine (separate processes) save the same bytes. */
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

/* The model of one grid, saved (without its log) at the end of bytes; 0 on a failure. */
static size_t train(int categorical, unsigned char* bytes, size_t capacity) {
  static double x[kMaxPoints * 3], y[kMaxPoints];
  const uint64_t d = categorical ? 3 : 2;
  size_t n = 0, size = capacity;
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
          y[n] = sin(3 * p[1]) + p[2] * p[2] + 0.5 * p[0];
        } else {
          p[0] = i0 / 19.0;
          p[1] = i1 / 19.0;
          y[n] = sin(3 * p[0]) + cos(2 * p[1]) + p[0] * p[1];
        }
        ++n;
      }
  if (!set_option(b, "QXApprox/Technique", "TGP") || !set_option(b, "QXApprox/AccuracyEvaluation", "on") ||
      (categorical && !set_option(b, "QXApprox/TADiscreteVariables", "[0]"))) {
    QXApproxBuilderAPIFree(b);
    return 0;
  }
  model = QXApproxBuilderAPIBuild(b, n, d, 1, x, d, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                  &error);
  if (!model || QXApproxModelSelectiveSave(model, bytes, &size, 0x1, NULL) != 1) size = 0;
  if (model) QXApproxModelFree(model, NULL);
  if (error) QXErrorDescriptionFree(error);
  QXApproxBuilderAPIFree(b);
  return size;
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
  check_same_file_on_one_and_all_threads(argv[0]);
  return check_summary();
}
