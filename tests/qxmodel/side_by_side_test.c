/* anvil and qxmodel in one process, each opened with RTLD_LOCAL although both export
   functions of the same names with different signatures: a GP model saved by anvil (to
   memory and to a file) loads in qxmodel with anvil's sizes, features and information
   text, and evaluates values, gradients (every layout), accuracy estimates and their
   gradients bit for bit as anvil does at 1000 points. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "library_functions.h"
#include "model_bytes.h"

/* Loads one GP model into anvil, has anvil save it, and checks that qxmodel reads the saved bytes
   back as the same model. main keeps the anvil model as the reference and runs compare twice, once
   on a qxmodel handle loaded from memory and once on one loaded from a temporary file with the
   same bytes. The function types here fix how arguments are passed to symbols found at run time.
   The compiler cannot check them against the libraries, so a changed signature has to be changed
   here too. */
typedef void* (*LoaderNew)(void);
typedef short (*LoaderFree)(void*);
typedef void* (*LoaderLoad)(void*, const void*, uint64_t);
typedef short (*AnvilFree)(void*, void**);
typedef short (*AnvilSave)(const void*, unsigned char*, size_t*, void**);
typedef short (*AnvilText)(const void*, char*, size_t*, void**);
typedef short (*AnvilPoint)(const void*, const double*, size_t, double*, size_t, void**);
/* anvil takes one step and an order flag, where QxGrad takes a separate step along the outputs and
   along the inputs. */
typedef short (*AnvilGrad)(const void*, const double*, size_t, double*, size_t, int, void**);
typedef short (*AnvilSize)(const void*, size_t*, void**);
typedef short (*AnvilFeature)(const void*, int, short*, void**);

typedef void* (*QxMemoryLoad)(const void*, int, void**);
typedef void* (*QxLoad)(const char*, void**);
typedef int (*QxPoint)(const void*, const double*, int, double*, int, void**);
typedef int (*QxGrad)(const void*, const double*, int, double*, int, int, void**);
typedef int (*QxQuery)(const void*, void**);
typedef const char* (*QxDescription)(const void*, void**);
typedef int (*QxFree)(void*);

/* n counts doubles, not points: 2 for the values of one point, 4 for a 2 x 2 gradient. */
static int allSame(const double* a, const double* b, int n) {
  int i;
  for (i = 0; i < n; ++i)
    if (!sameBits(a[i], b[i])) return 0;
  return 1;
}

static void compare(void* anvil, void* anvilModel, void* qx, void* qxModel) {
  size_t nx = 0, nf = 0, infoSize = 0;
  short ae = 0;
  char* info;
  int p, i, j;
  /* The fixed start gives both compare runs the same points. It must not be 0, because the shifts
     and xors below would then yield 0 forever. */
  uint64_t state = 88172645463325252ull;
  FN(AnvilSize, anvil, "QXApproxModelGetSizeX")(anvilModel, &nx, NULL);
  FN(AnvilSize, anvil, "QXApproxModelGetSizeF")(anvilModel, &nf, NULL);
  FN(AnvilFeature, anvil, "QXApproxModelHasFeature")(anvilModel, 0, &ae, NULL);
  CHECK_EQ_INT(nx, FN(QxQuery, qx, "QXApproxModelInputSize")(qxModel, NULL));
  CHECK_EQ_INT(nf, FN(QxQuery, qx, "QXApproxModelOutputSize")(qxModel, NULL));
  /* The loop below calls the accuracy functions without asking again, so the fixture must have
     that feature. */
  CHECK_EQ_INT(1, ae);
  CHECK_EQ_INT(ae, FN(QxQuery, qx, "QXApproxModelHasAE")(qxModel, NULL));
  FN(AnvilText, anvil, "QXApproxModelGetInfo")(anvilModel, NULL, &infoSize, NULL);
  info = (char*)malloc(infoSize);
  CHECK_EQ_INT(1, FN(AnvilText, anvil, "QXApproxModelGetInfo")(anvilModel, info, &infoSize, NULL));
  CHECK(strlen(info) > 0);
  CHECK_EQ_STR(info, FN(QxDescription, qx, "QXApproxModelDescription")(qxModel, NULL));
  free(info);
  /* The array sizes and the counts 2 and 4 below hold only for two inputs and two outputs. */
  if (nx != 2 || nf != 2) return;

  for (p = 0; p < 1000; ++p) {
    double x[2], a[8], b[8], m[16];
    int ok = 1;
    for (i = 0; i < 2; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      /* The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2^53, so x
         falls in [-3, 3). A shifted value of 2^52 gives 0.5 and thus x = 0. */
      x[i] = -3.0 + 6.0 * (double)(state >> 11) / 9007199254740992.0;
    }
    ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(anvilModel, x, 1, a, 1, NULL) == 1;
    ok &= FN(QxPoint, qx, "QXApproxModelCalc")(qxModel, x, 1, b, 1, NULL) == 1;
    ok &= allSame(a, b, 2);
    ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcAE")(anvilModel, x, 1, a, 1, NULL) == 1;
    ok &= FN(QxPoint, qx, "QXApproxModelCalcAE")(qxModel, x, 1, b, 1, NULL) == 1;
    ok &= allSame(a, b, 2);
    {
      static const char* const anvilNames[2] = {"QXApproxModelCalcGrad", "QXApproxModelCalcAEGrad"};
      static const char* const qxNames[2] = {"QXApproxModelGrad", "QXApproxModelGradAE"};
      int k;
      for (k = 0; k < 2; ++k) {
        AnvilGrad ag = FN(AnvilGrad, anvil, anvilNames[k]);
        QxGrad qg = FN(QxGrad, qx, qxNames[k]);
        ok &= ag(anvilModel, x, 1, a, 2, 0, NULL) == 1; /* F-major */
        ok &= qg(qxModel, x, 1, b, 2, 1, NULL) == 1;
        ok &= allSame(a, b, 4);
        ok &= ag(anvilModel, x, 1, a, 2, 1, NULL) == 1; /* X-major */
        ok &= qg(qxModel, x, 1, b, 1, 2, NULL) == 1;
        ok &= allSame(a, b, 4);
        /* Clears the previous results, so an element that qg leaves unwritten shows up as -1.0. */
        for (i = 0; i < 16; ++i) m[i] = -1.0;
        ok &= qg(qxModel, x, 1, m, 8, 3, NULL) == 1; /* neither increment 1 */
        /* a still holds the X-major result, so output i by input j is at j * 2 + i there and at i
           * 8 + j * 3 in m. For i = 0, j = 1 that is a[2] against m[3]; the highest index used in
           m is 11. */
        for (i = 0; i < 2; ++i)
          for (j = 0; j < 2; ++j) ok &= sameBits(a[j * 2 + i], m[i * 8 + j * 3]);
      }
    }
    if (!ok) {
      CHECK(ok);
      fprintf(stderr, "point %d differs\n", p);
      return;
    }
  }
  CHECK(1);
}

int main(int argc, char** argv) {
  void *anvil, *qx, *loader, *anvilModel, *qxModel;
  unsigned char* bytes;
  unsigned char* saved;
  int size = 0;
  size_t savedSize = 0;
  char path[256];
  FILE* f;
  void* error = NULL;
  if (argc < 4) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel> <model fixtures>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  /* The two libraries' functions of one name are their own. */
  CHECK(dlsym(anvil, "QXApproxModelFree") != dlsym(qx, "QXApproxModelFree"));
  /* If both handles gave one address, the comparisons below would set a library against itself and
     pass. */
  CHECK(dlsym(anvil, "QXApproxModelCalcAE") != dlsym(qx, "QXApproxModelCalcAE"));

  bytes = readBytes(argv[3], "gp-model.bin", &size);
  CHECK(bytes != NULL);
  loader = FN(LoaderNew, anvil, "QXApproxModelLoaderNew")();
  anvilModel = FN(LoaderLoad, anvil, "QXApproxModelLoaderLoad")(loader, bytes, (uint64_t)size);
  /* The loader goes before the model is first used, so the model has to work without it. */
  FN(LoaderFree, anvil, "QXApproxModelLoaderFree")(loader);
  CHECK(anvilModel != NULL);
  if (!anvilModel) return check_summary();

  /* Saved by anvil, in memory and in a file. */
  FN(AnvilSave, anvil, "QXApproxModelSave")(anvilModel, NULL, &savedSize, NULL);
  saved = (unsigned char*)malloc(savedSize);
  CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(anvilModel, saved, &savedSize, NULL));
  qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)savedSize, &error);
  CHECK(qxModel != NULL);
  if (qxModel) compare(anvil, anvilModel, qx, qxModel);
  /* Runs for a NULL handle too; the free then returns 0, so a failed load also fails this check. */
  CHECK_EQ_INT(1, FN(QxFree, qx, "QXApproxModelFree")(qxModel));

  snprintf(path, sizeof path, "/tmp/qxmodel_side_by_side_%ld.bin", (long)getpid());
  f = fopen(path, "wb");
  CHECK(f && fwrite(saved, 1, savedSize, f) == savedSize);
  /* Closing flushes the buffered bytes, which must be on file before qxmodel opens the path. */
  if (f) fclose(f);
  qxModel = FN(QxLoad, qx, "QXApproxModelLoad")(path, &error);
  CHECK(qxModel != NULL);
  if (qxModel) compare(anvil, anvilModel, qx, qxModel);
  FN(QxFree, qx, "QXApproxModelFree")(qxModel);
  remove(path);

  /* Freed only now, because both compare runs evaluate it. */
  CHECK_EQ_INT(1, FN(AnvilFree, anvil, "QXApproxModelFree")(anvilModel, NULL));
  free(saved);
  free(bytes);
  return check_summary();
}
