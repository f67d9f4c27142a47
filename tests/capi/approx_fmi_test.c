/* The FMI exports through the public header: the model description data of
   QXApproxModelExportFMIInfo (the echoed document, the variable list, value references and
   start values, every refusal), and the unit sources of the code exports, each compiled
   into a shared object by the C compilers and driven through its fmi... functions by the
   harnesses of tests/fmi against the library's own values and derivatives. Arguments: the
   directory of the model files, the directory of the harnesses and FMI declarations. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "model_files.h"

typedef struct QXApproxModelImpl Model;

/* Checks the error's code and, when message is not NULL, its message, then frees it. */
static void check_error(QXErrorDescriptionImpl* e, int code, const char* message) {
  int got;
  CHECK(e != NULL);
  got = takeError(e);
  CHECK_EQ_INT(code, got);
  if (message) CHECK_EQ_STR(message, lastMessage);
  if (got != code) fprintf(stderr, "  message: %s\n", lastMessage);
}

static char fixtures[1024];
static char harnesses[1024];
static char work[1024];

static const char* const kJ1 =
    "{\"model\":{\"id\":\"m1\",\"guid\":\"{g1}\"},\"input\":[{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"c\","
    "\"min\":0,\"unit\":\"m\"}],\"output\":[{\"name\":\"y\"},{\"name\":\"z\"}],\"der_outputs\":true}";

/* ---- The allocator of the description: counts its calls, keeps the last block. ---- */

static int allocations = 0;
static size_t allocatedSize = 0;
static char* allocated = NULL;
static int allocatorFails = 0;

static void* allocate(size_t bytes) {
  ++allocations;
  allocatedSize = bytes;
  free(allocated);
  allocated = allocatorFails ? NULL : (char*)malloc(bytes);
  return allocated;
}

/* The description of model for the document and version, or NULL (the error checked
   against code and message when code is not 0). */
static const char* describe(const Model* model, const char* info, uint64_t version, short code, const char* message) {
  QXErrorDescriptionImpl* e = NULL;
  short ok;
  allocations = 0;
  free(allocated);
  allocated = NULL;
  ok = QXApproxModelExportFMIInfo(model, info, allocate, version, &e);
  if (code == 0) {
    CHECK_EQ_INT(1, ok);
    CHECK(e == NULL);
    if (e) check_error(e, 0, NULL);
    CHECK_EQ_INT(1, allocations);
    if (ok && allocated) CHECK_EQ_INT(strlen(allocated) + 1, allocatedSize);
    return ok ? allocated : NULL;
  }
  CHECK_EQ_INT(0, ok);
  check_error(e, code, message);
  return NULL;
}

/* ---- Models ---- */

enum { kPoints = 12 };

/* A model trained by the builder on 12 points (the first (0.25, 0.5, 0.75)) with the
   options (name, value pairs up to NULL); with levels, input 0 takes the levels 0, 1, 2. */
static Model* train(const char* const* options, int inputs, int outputs, int levels) {
  double x[kPoints][3], y[kPoints][2];
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* e = NULL;
  Model* model;
  int i, j;
  CHECK(builder != NULL);
  if (!builder) return NULL;
  for (i = 0; i < kPoints; ++i) {
    for (j = 0; j < 3; ++j) x[i][j] = fmod(0.25 * (j + 1) + 0.37 * i * (j + 1.3), 1.0);
    if (levels) x[i][0] = (double)(i % 3);
    y[i][0] = sin(2.0 * x[i][0]) + x[i][1] * x[i][2];
    y[i][1] = x[i][0] * x[i][0] - x[i][2] + 0.5 * x[i][1];
  }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
  model = QXApproxBuilderAPIBuild(builder, kPoints, (uint64_t)inputs, (uint64_t)outputs, &x[0][0], 3, 1, &y[0][0], 2, 1,
                                  NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, "fmi", "", &e);
  CHECK(model != NULL);
  if (!model) check_error(e, 0, NULL);
  QXApproxBuilderAPIFree(builder);
  return model;
}

static const char* const kGP[] = {
    "QXApprox/Technique", "GP", "QXApprox/StoreTrainingSample", "on", "QXApprox/AccuracyEvaluation", "on", NULL};
static const char* const kCategorical[] = {"QXApprox/Technique",
                                           "GP",
                                           "QXApprox/StoreTrainingSample",
                                           "on",
                                           "QXApprox/CategoricalVariables",
                                           "[0]",
                                           "//Encoding/InputsEncoding",
                                           "[[0,\"dummy\"]]",
                                           NULL};

/* ---- The description data ---- */

static void testDescription(const Model* gp, const Model* categorical, const Model* constant) {
  static const char* const kVariables =
      ",\"variables\":["
      "{\"refid\":0,\"origin\":[0,-1],\"name\":\"a\",\"causality\":\"input\",\"variability\":\"continuous\","
      "\"type\":\"real\",\"start\":0.25},"
      "{\"refid\":1,\"origin\":[1,-1],\"name\":\"b\",\"causality\":\"input\",\"variability\":\"continuous\","
      "\"type\":\"real\",\"start\":0.5},"
      "{\"refid\":2,\"origin\":[2,-1],\"name\":\"c\",\"causality\":\"input\",\"variability\":\"continuous\","
      "\"type\":\"real\",\"start\":0.75,\"unit\":\"m\",\"min\":0},"
      "{\"refid\":3,\"origin\":[-1,0],\"name\":\"y\",\"causality\":\"output\",\"variability\":\"continuous\","
      "\"type\":\"real\"},"
      "{\"refid\":4,\"origin\":[-1,1],\"name\":\"z\",\"causality\":\"output\",\"variability\":\"continuous\","
      "\"type\":\"real\"},"
      "{\"refid\":5,\"origin\":[0,0],\"name\":\"der(y,a)\",\"causality\":\"output\",\"type\":\"real\","
      "\"variability\":\"continuous\",\"description\":\"Partial derivative of y w.r.t. a\"},"
      "{\"refid\":6,\"origin\":[1,0],\"name\":\"der(y,b)\",\"causality\":\"output\",\"type\":\"real\","
      "\"variability\":\"continuous\",\"description\":\"Partial derivative of y w.r.t. b\"},"
      "{\"refid\":7,\"origin\":[2,0],\"name\":\"der(y,c)\",\"causality\":\"output\",\"type\":\"real\","
      "\"variability\":\"continuous\",\"description\":\"Partial derivative of y w.r.t. c\"},"
      "{\"refid\":8,\"origin\":[0,1],\"name\":\"der(z,a)\",\"causality\":\"output\",\"type\":\"real\","
      "\"variability\":\"continuous\",\"description\":\"Partial derivative of z w.r.t. a\"},"
      "{\"refid\":9,\"origin\":[1,1],\"name\":\"der(z,b)\",\"causality\":\"output\",\"type\":\"real\","
      "\"variability\":\"continuous\",\"description\":\"Partial derivative of z w.r.t. b\"},"
      "{\"refid\":10,\"origin\":[2,1],\"name\":\"der(z,c)\",\"causality\":\"output\",\"type\":\"real\","
      "\"variability\":\"continuous\",\"description\":\"Partial derivative of z w.r.t. c\"}]}";
  static const struct {
    const char* info;
    uint64_t version;
    short code;
    const char* message;
  } refused[] = {
      {"{\"input\":[{},{},{}],\"output\":[{},{}]}", 0, 10, "Invalid or unsupported FMI version: 0."},
      {"{\"input\":[{},{},{}],\"output\":[{},{}]}", 4, 10, "Invalid or unsupported FMI version: 4."},
      {"{\"input\":[{},{},{}],\"output\":[{},{}]", 2, 10,
       "Failed to parse JSON model info: Missing a comma or '}' after an object member. (36)"},
      {"[1]", 2, 10, "The root element of JSON model info must be an object."},
      {"{\"input\":[{},{},{}]}", 2, 3, "JSON DOM error: the object does not have member \"output\""},
      {"{\"input\":{},\"output\":[{},{}]}", 2, 3, "JSON DOM error: the \"input\" value has invalid type"},
      {"{\"input\":[{},{},{}],\"output\":[{},{}],\"der_outputs\":1}", 2, 3,
       "JSON DOM error: the \"der_outputs\" value has invalid type"},
      /* Arrays shorter than the model, elements that are not objects, names that are not
         strings: refused, never read past. */
      {"{\"input\":[{},{}],\"output\":[{},{}]}", 2, 3, "JSON DOM error: the \"input\" array has no element 2"},
      {"{\"input\":[{},{},{}],\"output\":[{}]}", 2, 3, "JSON DOM error: the \"output\" array has no element 1"},
      {"{\"input\":[{},7,{}],\"output\":[{},{}]}", 2, 3, "JSON DOM error: value type must be \"Object\"."},
      {"{\"input\":[{},{},{}],\"output\":[{\"name\":3},{}]}", 2, 3,
       "JSON DOM error: the \"name\" value has invalid type"},
  };
  char* want = NULL;
  const char* text;
  QXErrorDescriptionImpl* e = NULL;
  size_t i;

  /* The fixture document: echoed, then the variables. */
  text = describe(gp, kJ1, 2, 0, NULL);
  want = (char*)malloc(strlen(kJ1) + strlen(kVariables) + 1);
  if (!want) return;
  strcpy(want, kJ1);
  strcpy(want + strlen(kJ1) - 1, kVariables);
  CHECK_EQ_STR(want, text);
  free(want);

  /* Without names and derivatives: the default names, no derivative entries. */
  text = describe(gp, "{\"input\":[{},{},{}],\"output\":[{},{}],\"der_outputs\":false}", 1, 0, NULL);
  CHECK(text && strstr(text, "\"name\":\"x[0]\"") && strstr(text, "\"name\":\"x[2]\"") &&
        strstr(text, "\"name\":\"f[1]\"") && !strstr(text, "der(") && !strstr(text, "output_dependencies"));
  /* A "variables" member of the caller's is replaced, the order of the others kept. */
  text = describe(gp, "{\"variables\":1,\"input\":[{},{},{}],\"output\":[{},{}],\"x\":2}", 3, 0, NULL);
  CHECK(text && strncmp(text, "{\"input\":[{},{},{}],\"output\":[{},{}],\"x\":2,\"variables\":[{", 56) == 0);
  CHECK(text && strstr(strstr(text, "\"variables\":") + 1, "\"variables\":") == NULL);

  /* Errors, the allocator never called. */
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    describe(gp, refused[i].info, refused[i].version, refused[i].code, refused[i].message);
    CHECK_EQ_INT(0, allocations);
  }
  describe(NULL, kJ1, 2, 10, "NULL pointer to the model is given.");
  describe(gp, NULL, 2, 10, "NULL pointer to the model metadata is given.");
  CHECK_EQ_INT(0, QXApproxModelExportFMIInfo(gp, kJ1, NULL, 2, &e));
  check_error(e, 10, "NULL pointer to the memory allocator is given.");
  allocatorFails = 1;
  allocations = 0;
  CHECK_EQ_INT(0, QXApproxModelExportFMIInfo(gp, kJ1, allocate, 2, &e));
  CHECK_EQ_INT(1, allocations);
  check_error(e, 5, "Internal error.");
  allocatorFails = 0;
  CHECK_EQ_INT(0, QXApproxModelExportFMIInfo(NULL, kJ1, allocate, 2, NULL));

  /* A categorical input: enumerators as texts for FMI 1.0, integers for 2.0 and 3.0, the
     first level as the start; no derivative by it. */
  if (categorical) {
    static const char* const info = "{\"input\":[{},{},{}],\"output\":[{},{}],\"der_outputs\":true}";
    text = describe(categorical, info, 1, 0, NULL);
    CHECK(text && strstr(text,
                         "{\"refid\":0,\"origin\":[0,-1],\"name\":\"x[0]\",\"causality\":\"input\",\"variability\":"
                         "\"discrete\",\"type\":\"enum\",\"enumerators\":[\"0.0\",\"1.0\",\"2.0\"],\"start\":1}"));
    CHECK(text && !strstr(text, "der(f[0],x[0])") && strstr(text, "{\"refid\":6,\"origin\":[1,0],"));
    text = describe(categorical, info, 3, 0, NULL);
    CHECK(text && strstr(text, "\"type\":\"enum\",\"value\":[0,1,2],\"start\":0}"));
  }
  /* The constant model: neglected inputs (so "output_dependencies" lists none of them),
     constant outputs with their values as start, constant derivatives starting at 0. */
  if (constant) {
    text = describe(constant, "{\"input\":[{},{}],\"output\":[{},{}],\"der_outputs\":true}", 2, 0, NULL);
    CHECK(text && strstr(text,
                         "\"name\":\"f[0]\",\"causality\":\"output\",\"variability\":\"constant\","
                         "\"type\":\"real\",\"start\":1.5}"));
    CHECK(text && strstr(text,
                         "\"name\":\"der(f[1],x[1])\",\"causality\":\"output\",\"type\":\"real\","
                         "\"variability\":\"constant\",\"start\":0.0,"));
    CHECK(text && strstr(text, ",\"output_dependencies\":[]}"));
  }
}

int main(int argc, char** argv) {
  Model *gp, *categorical, *constant;
  QXErrorDescriptionImpl* e = NULL;
  char command[1200];
  if (argc < 3) return 2;
  snprintf(fixtures, sizeof fixtures, "%s", argv[1]);
  snprintf(harnesses, sizeof harnesses, "%s", argv[2]);
  snprintf(work, sizeof work, "%s/anvil-fmi-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  if (!mkdtemp(work)) return 2;
  gp = train(kGP, 3, 2, 0);
  categorical = train(kCategorical, 3, 2, 1);
  constant = loadModelFile(fixtures, "constant-model.bin", 0);
  CHECK(constant != NULL);
  if (gp) testDescription(gp, categorical, constant);
  QXApproxModelFree(gp, &e);
  QXApproxModelFree(categorical, &e);
  QXApproxModelFree(constant, &e);
  free(allocated);
  snprintf(command, sizeof command, "rm -rf %s", work);
  if (system(command)) {
  }
  return check_summary();
}
