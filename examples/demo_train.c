/* Trains a model from a design of experiments through the anvil C interface: a generator
   places 30 points in the box [-5, 10] x [0, 15], the Branin test function is computed at
   them, and the builder trains a Gaussian process with accuracy evaluation and internal
   validation. Prints the validation errors, the model's value and accuracy estimate at
   new points, and saves the model to a file.

     anvil_demo_train [TECHNIQUE [MODEL_FILE [X1,X2 ...]]]

   TECHNIQUE is the design technique ("LHS" by default: the option QXDoE/Technique),
   MODEL_FILE where the model goes ("anvil-demo.model"), the points where the model is
   evaluated ("2.5,7.5" by default). */
#include "anvil/QXApprox.h"
#include "anvil/QXCore.h"
#include "anvil/QXDoE.h"
#include "anvil/QXUtils.h"
#include "demo_points.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kPoints = 30, kDimension = 2 };

static const double kLower[kDimension] = {-5.0, 0.0};
static const double kUpper[kDimension] = {10.0, 15.0};

static double branin(const double* x) {
  const double pi = 3.14159265358979323846;
  const double b = 5.1 / (4.0 * pi * pi), c = 5.0 / pi, t = 1.0 / (8.0 * pi);
  const double u = x[1] - b * x[0] * x[0] + c * x[0] - 6.0;
  return u * u + 10.0 * (1.0 - t) * cos(x[0]) + 10.0;
}

/* Prints the failure and frees its description; returns 1 for the exit status. */
static int fail(const char* what, QXErrorDescriptionImpl* error) {
  short code = 0;
  char message[1024] = "";
  size_t size = sizeof message;
  QXErrorDescriptionGetErrorCode(error, &code);
  QXErrorDescriptionGetMessage(error, message, &size);
  fflush(stdout);
  fprintf(stderr, "%s failed: code %d, %s\n", what, code, message);
  QXErrorDescriptionFree(error);
  return 1;
}

static int set_option(QXOptionsManagerImpl* options, const char* name, const char* value) {
  if (QXOptionsManagerSetOption(options, name, value)) return 1;
  fflush(stdout);
  fprintf(stderr, "wrong value \"%s\" of the option %s\n", value, name);
  return 0;
}

/* The design's points, row by row, into points; 0 after a message when it fails. */
static int design(const char* technique, double points[kPoints][kDimension]) {
  const QXDoEBounds box = {kLower, 1, kUpper, 1};
  QXDoEGeneratorAPI* generator = QXDoEGeneratorAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  QXErrorDescriptionImpl* error = NULL;
  QXDoESampleAPI* sample = NULL;
  uint64_t count = kPoints;
  QXDoEGeneratorAPIGetOptionsManager(generator, &options);
  if (set_option(options, "QXDoE/Technique", technique) && set_option(options, "QXDoE/Deterministic", "True") &&
      set_option(options, "QXDoE/Seed", "2026")) {
    sample = QXDoEGeneratorAPIBatch(generator, kPoints, kDimension, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
    if (!sample) fail(technique, error);
  }
  QXDoEGeneratorAPIFree(generator);
  if (!sample) return 0;
  QXDoESampleRead(sample, 0, &count, &points[0][0], kDimension, 1, NULL);
  QXDoESampleRelease(sample);
  if (count != kPoints) {
    fprintf(stderr, "%s gave %d points instead of %d\n", technique, (int)count, kPoints);
    return 0;
  }
  return 1;
}

/* The internal-validation error named name (of the first output), NaN when absent. */
static double iv_error(const struct QXApproxModelImpl* model, const char* name) {
  size_t count = 0, i;
  QXApproxModelIVResultCount(model, &count, NULL);
  for (i = 0; i < count; ++i) {
    char found[128] = "";
    size_t size = sizeof found, ndim = 2, shape[2] = {0, 0}, strides[2] = {8, 8};
    double values[16];
    QXApproxModelIVResultName(model, i, found, &size, NULL);
    if (strcmp(found, name) != 0) continue;
    QXApproxModelIVResultShape(model, i, &ndim, shape, NULL);
    if (ndim > 1 || (ndim == 1 && (shape[0] == 0 || shape[0] > 16))) break;
    if (QXApproxModelReadIVResultData(model, i, ndim, shape, strides, values, NULL)) return values[0];
  }
  return NAN;
}

static int save(const struct QXApproxModelImpl* model, const char* path) {
  QXErrorDescriptionImpl* error = NULL;
  unsigned char* bytes;
  size_t size = 0;
  FILE* file;
  int written;
  if (!QXApproxModelSave(model, NULL, &size, &error)) return !fail("saving the model", error);
  bytes = (unsigned char*)malloc(size);
  if (!bytes) {
    fprintf(stderr, "out of memory\n");
    return 0;
  }
  if (!QXApproxModelSave(model, bytes, &size, &error)) {
    free(bytes);
    return !fail("saving the model", error);
  }
  file = fopen(path, "wb");
  written = file && fwrite(bytes, 1, size, file) == size;
  if (file && fclose(file) != 0) written = 0;
  free(bytes);
  if (!written)
    perror(path);
  else
    printf("model saved to %s (%u bytes)\n", path, (unsigned)size);
  return written;
}

int main(int argc, char** argv) {
  static const char* const kDefaultPoints[] = {"2.5,7.5"};
  const char* technique = argc > 1 ? argv[1] : "LHS";
  const char* path = argc > 2 ? argv[2] : "anvil-demo.model";
  const char* const* points = argc > 3 ? (const char* const*)argv + 3 : kDefaultPoints;
  const int pointCount = argc > 3 ? argc - 3 : 1;
  double x[kPoints][kDimension], y[kPoints];
  QXApproxBuilderAPI* builder;
  QXOptionsManagerImpl* options = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  char version[32];
  size_t size = sizeof version;
  int i, status = 0;

  QXUtilsGetVersion(version, &size);
  printf("anvil %s: a model of the Branin function on [-5, 10] x [0, 15]\n", version);
  if (!design(technique, x)) return 1;
  for (i = 0; i < kPoints; ++i) y[i] = branin(x[i]);
  printf("design: %d points by %s\n", kPoints, technique);

  builder = QXApproxBuilderAPINew(NULL, NULL);
  QXApproxBuilderAPIGetOptionsManager(builder, &options);
  if (!set_option(options, "QXApprox/Technique", "GP") || !set_option(options, "QXApprox/AccuracyEvaluation", "on") ||
      !set_option(options, "QXApprox/InternalValidation", "on")) {
    QXApproxBuilderAPIFree(builder);
    return 1;
  }
  model = QXApproxBuilderAPIBuild(builder, kPoints, kDimension, 1, &x[0][0], kDimension, 1, y, 1, 1, NULL, 0, 0, NULL,
                                  0, NULL, 0, NULL, 0, 0, "demo", "Branin function, demo", &error);
  QXApproxBuilderAPIFree(builder);
  if (!model) return fail("training", error);
  printf("model: Gaussian process with accuracy evaluation\n");
  printf("internal validation: RRMS %.4f, R^2 %.4f\n", iv_error(model, "Componentwise:RRMS"),
         iv_error(model, "Componentwise:R^2"));

  for (i = 0; i < pointCount && status == 0; ++i) {
    double point[kDimension], f = 0.0, ae = 0.0;
    if (!demo_parse_point(points[i], point, kDimension)) {
      fprintf(stderr, "not a point of %d numbers: \"%s\"\n", kDimension, points[i]);
      status = 1;
    } else if (!QXApproxModelCalcF(model, point, 1, &f, 1, &error) ||
               !QXApproxModelCalcAE(model, point, 1, &ae, 1, &error)) {
      status = fail("evaluation", error);
    } else {
      demo_print_value(points[i], 0, f, &ae);
      printf("  (the Branin function there: %.12e)\n", branin(point));
    }
  }
  if (status == 0 && !save(model, path)) status = 1;
  QXApproxModelFree(model, NULL);
  return status;
}
