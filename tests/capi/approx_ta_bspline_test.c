/* Tensor approximation with cubic B-spline factors through the public header: a plane on a
   grid is reproduced inside the grid and continued linearly beyond it, within the extra
   knots and past them (values and gradients against the closed form), and a NaN in any
   input gives NaN values and gradients, also in the saved copy loaded back. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"

static double plane(const double* x) { return 5.0 + x[0] + 2.0 * x[1]; }

/* The TA model of the plane on the 11 x 6 grid over [0, 1]^2. */
static struct QXApproxModelImpl* build_plane(void) {
  enum { N0 = 11, N1 = 6 };
  double x[2 * N0 * N1], y[N0 * N1];
  int i, j, n = 0;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (j = 0; j < N1; ++j)
    for (i = 0; i < N0; ++i, ++n) {
      x[2 * n] = i / (double)(N0 - 1);
      x[2 * n + 1] = j / (double)(N1 - 1);
      y[n] = plane(x + 2 * n);
    }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/Technique", "TA"), 1);
  model = QXApproxBuilderAPIBuild(b, N0 * N1, 2, 1, x, 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error);
  CHECK(model != NULL);
  if (error) QXErrorDescriptionFree(error);
  QXApproxBuilderAPIFree(b);
  return model;
}

static void check_model(const struct QXApproxModelImpl* model) {
  /* Inside the grid, then beyond it within the extra knots and past them: the plane and
     its gradient (1, 2). */
  const double points[][2] = {{0.0, 0.0}, {0.35, 0.5},  {0.95, 0.9}, {1.0, 1.0},  {1.5, 0.5},
                              {1.2, 0.5}, {-0.7, 0.25}, {0.4, 1.3},  {40.0, -3.0}};
  /* A NaN in either input, or both. */
  const double nan_points[][2] = {{NAN, 0.5}, {0.5, NAN}, {NAN, NAN}};
  size_t k;
  for (k = 0; k < sizeof points / sizeof points[0]; ++k) {
    double f = 0.0, g[2] = {0.0, 0.0};
    CHECK_EQ_INT(QXApproxModelCalcF(model, points[k], 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(model, points[k], 1, g, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
    CHECK_NEAR(f, plane(points[k]), 1e-9);
    CHECK(fabs(g[0] - 1.0) < 1e-6);
    CHECK(fabs(g[1] - 2.0) < 1e-6);
  }
  for (k = 0; k < sizeof nan_points / sizeof nan_points[0]; ++k) {
    double f = 0.0, g[2] = {0.0, 0.0};
    CHECK_EQ_INT(QXApproxModelCalcF(model, nan_points[k], 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(model, nan_points[k], 1, g, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
    CHECK(isnan(f));
    CHECK(isnan(g[0]) || isnan(g[1]));
  }
}

int main(void) {
  struct QXApproxModelImpl* model = build_plane();
  if (model) {
    size_t size = 0;
    unsigned char* bytes;
    QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
    struct QXApproxModelImpl* loaded;
    check_model(model);
    CHECK_EQ_INT(QXApproxModelSave(model, NULL, &size, NULL), 1);
    bytes = (unsigned char*)malloc(size);
    CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
    loaded = QXApproxModelLoaderLoad(loader, bytes, size);
    CHECK(loaded != NULL);
    if (loaded) {
      check_model(loaded);
      QXApproxModelFree(loaded, NULL);
    }
    QXApproxModelLoaderFree(loader);
    free(bytes);
    QXApproxModelFree(model, NULL);
  }
  return check_summary();
}
