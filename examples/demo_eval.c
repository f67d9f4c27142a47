/* Evaluates a saved model with libqxmodel alone (no anvil at run time): loads the file and
   prints the value and the accuracy estimate of every output at each point given.

     anvil_demo_eval MODEL_FILE X1,X2,... [X1,X2,... ...] */
#include "demo_points.h"
#include "qxmodel/QXModel.h"

#include <stdio.h>
#include <stdlib.h>

/* Loads a model, then takes the points of the command line one by one: parse, evaluate, print. A
   failure there sets the exit status, which stops the loop but still passes through the common
   cleanup. The helper flushes stdout before writing to stderr, so results already printed come out
   ahead of the message, then frees the error and returns 1 for use as the status. */
static int fail(const char* what, QXModelErrorImpl* error) {
  fflush(stdout);
  fprintf(stderr, "%s failed: %s\n", what, QXModelErrorDescription(error));
  QXModelErrorFree(error);
  return 1;
}

int main(int argc, char** argv) {
  QXModelErrorImpl* error = NULL;
  QXApproxModelData* model;
  double *x, *f, *ae;
  int sizeX, sizeF, hasAE, i, j, status = 0;
  if (argc < 3) {
    fprintf(stderr, "usage: %s MODEL_FILE X1,X2,... [X1,X2,... ...]\n", argv[0]);
    return 2;
  }
  model = QXApproxModelLoad(argv[1], &error);
  if (!model) return fail("loading the model", error);
  sizeX = QXApproxModelInputSize(model, NULL);
  sizeF = QXApproxModelOutputSize(model, NULL);
  hasAE = QXApproxModelHasAE(model, NULL);
  printf("qxmodel: %s, %d inputs, %d outputs, %s\n", argv[1], sizeX, sizeF,
         hasAE ? "with accuracy evaluation" : "without accuracy evaluation");
  /* At least one element, since malloc(0) may return NULL, which the test below would take for
     exhausted memory. */
  x = (double*)malloc(sizeof(double) * (size_t)(sizeX > 0 ? sizeX : 1));
  f = (double*)malloc(sizeof(double) * (size_t)(sizeF > 0 ? sizeF : 1));
  ae = (double*)malloc(sizeof(double) * (size_t)(sizeF > 0 ? sizeF : 1));
  if (!x || !f || !ae) {
    fprintf(stderr, "out of memory\n");
    status = 1;
  }
  for (i = 2; i < argc && status == 0; ++i) {
    if (!demo_parse_point(argv[i], x, (size_t)sizeX)) {
      fprintf(stderr, "not a point of %d numbers: \"%s\"\n", sizeX, argv[i]);
      status = 1;
    } else if (!QXApproxModelCalc(model, x, 1, f, 1, &error) ||
               (hasAE && !QXApproxModelCalcAE(model, x, 1, ae, 1, &error))) {
      status = fail("evaluation", error);
    } else {
      /* ae is filled only when hasAE is set, so otherwise NULL goes to the printer; j = 0 prints
         as f1. */
      for (j = 0; j < sizeF; ++j) demo_print_value(argv[i], (size_t)j, f[j], hasAE ? &ae[j] : NULL);
    }
  }
  free(x);
  free(f);
  free(ae);
  QXApproxModelFree(model);
  return status;
}
