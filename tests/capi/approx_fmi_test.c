/* The FMI exports through the public header: the model description data of
   QXApproxModelExportFMIInfo (the echoed document, the variable list, value references and
   start values, every refusal), and the unit sources of the code exports, each compiled
   into a shared object by the C compilers and driven through its fmi... functions by the
   harnesses of tests/fmi against the library's own values and derivatives. Arguments: the
   directory of the model files, the directory of the harnesses and FMI declarations. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "model_files.h"

#include "fmi2FunctionTypes.h"
#include "fmi3FunctionTypes.h"
#include "fmiFunctions.h"

typedef struct QXApproxModelImpl Model;

/* Checks the error's code and, when message is not NULL, its message, then frees it. */
static void check_error(QXErrorDescriptionImpl* e, int code, const char* message) {
  int got;
  CHECK(e != NULL);
  /* takeError consumes the descriptor, so e must not be used after this call. The message is
     compared through lastMessage, which is why the comparison comes second. */
  got = takeError(e);
  CHECK_EQ_INT(code, got);
  if (message) CHECK_EQ_STR(message, lastMessage);
  /* Callers that expected success pass code 0 with a NULL message when a descriptor turns up
     anyway. The code comparison then fails and this line prints what the library had to say. */
  if (got != code) fprintf(stderr, "  message: %s\n", lastMessage);
}

/* The two folders from the command line and the temporary work folder. main fills all three before
   any test runs, and the export, compile and load helpers build their paths from them. */
static char fixtures[1024];
static char harnesses[1024];
static char work[1024];

/* The names, the unit and the minimum must reappear in the variable list that testDescription
   expects, and the id m1 and guid {g1} are the ones the harnesses use for symbol prefixes and
   instantiation. The closing brace has to stay the last character, because testDescription
   overwrites it to append the variables. */
static const char* const kJ1 =
    "{\"model\":{\"id\":\"m1\",\"guid\":\"{g1}\"},\"input\":[{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"c\","
    "\"min\":0,\"unit\":\"m\"}],\"output\":[{\"name\":\"y\"},{\"name\":\"z\"}],\"der_outputs\":true}";

/* ---- The allocator of the description: counts its calls, keeps the last block. ---- */

static int allocations = 0;
/* Size asked for in the last call. describe compares it with the text length plus one, so the
   library has to request exactly the bytes of the text and its terminator. */
static size_t allocatedSize = 0;
/* Owned here and not by the callers of describe: the block is freed by the next allocate or
   describe call, and the last one at the end of main. A text returned by describe is therefore
   valid only until the next description is made. */
static char* allocated = NULL;
static int allocatorFails = 0;

/* The call is counted before the simulated failure is decided, so a refused allocation still shows
   as one call. Freeing the previous block first is what lets the tests drop the returned texts
   without leaking them. */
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
  /* The counter and the block are cleared before the export, so afterwards they speak for this
     call alone. The loop over the refusals relies on that when it finds zero allocations after
     each row. */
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
    /* On success the result is the very block handed out by allocate, since the export has no
       other way to return its text. */
    return ok ? allocated : NULL;
  }
  /* A refusal needs both a zero result and a descriptor with the given code. The NULL returned
     here is ignored by the callers that test refusals. */
  CHECK_EQ_INT(0, ok);
  check_error(e, code, message);
  return NULL;
}

/* ---- Models ---- */

enum { kPoints = 12 };

/* A model trained by the builder on 12 points (the first (0.25, 0.5, 0.75)) with the
   options (name, value pairs up to NULL); with levels 1, input 0 takes the levels 0, 1,
   2, with levels 2 the levels 0.5, 1.5, 2.5. */
static Model* train(const char* const* options, int inputs, int outputs, int levels) {
  /* The arrays always have three input and two output columns, and the strides 3 and 2 in the
     build call match them. A model with fewer inputs or outputs simply reads the leading columns,
     so the two-input model sees the same points without their third coordinate. */
  double x[kPoints][3], y[kPoints][2];
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* e = NULL;
  Model* model;
  int i, j;
  CHECK(builder != NULL);
  if (!builder) return NULL;
  for (i = 0; i < kPoints; ++i) {
    /* For i = 0 the second term vanishes and the row is 0.25, 0.5, 0.75, the start values the
       tests look for. For i = 1 it is 0.731, 0.351 and 0.971: 0.25 + 0.37 * 1.3 stays below 1,
       while 1.351 and 1.971 are wrapped by fmod into the unit interval. */
    for (j = 0; j < 3; ++j) x[i][j] = fmod(0.25 * (j + 1) + 0.37 * i * (j + 1.3), 1.0);
    /* Replaces the first coordinate before the outputs are computed, so they depend on the level.
       With 12 points each of the three levels occurs four times; point 4 gets 1, or 1.5 when
       levels is 2. */
    if (levels) x[i][0] = (double)(i % 3) + (levels == 2 ? 0.5 : 0.0);
    /* Scatter around smooth surfaces: the GP finds noise and stays well conditioned. */
    y[i][0] = sin(2.0 * x[i][0]) + x[i][1] * x[i][2] + 0.05 * sin(37.0 * i);
    /* The second output is a different function of the same inputs, so swapped outputs or gradient
       rows would not pass unnoticed. */
    y[i][1] = x[i][0] * x[i][0] - x[i][2] + 0.5 * x[i][1] + 0.05 * cos(23.0 * i);
  }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  /* Steps over name and value together and tests only the names for NULL. A list must therefore
     hold complete pairs before its terminator. */
  for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
  /* The strides 3, 1 and 2, 1 describe the row-wise arrays: the next point lies one whole row
     further, the next coordinate one element further. */
  model = QXApproxBuilderAPIBuild(builder, kPoints, (uint64_t)inputs, (uint64_t)outputs, &x[0][0], 3, 1, &y[0][0], 2, 1,
                                  NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, "fmi", "", &e);
  CHECK(model != NULL);
  /* A failed build is reported with the library's message and the NULL model is returned. main
     then leaves out the tests of that model instead of stopping the run. */
  if (!model) check_error(e, 0, NULL);
  /* The builder goes before the model is used, so the tests also show that a model lives on
     without its builder. */
  QXApproxBuilderAPIFree(builder);
  return model;
}

static const char* const kGP[] = {
    "QXApprox/Technique", "GP", "QXApprox/StoreTrainingSample", "on", "QXApprox/AccuracyEvaluation", "on", NULL};
/* The same list serves two models, and the levels argument of train makes the difference. The
   levels 0, 1, 2 are integers that an FMI integer can carry directly; 0.5, 1.5, 2.5 are not, so
   that unit takes positions in a table instead. */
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
  /* Starts with a comma and ends with a brace because it takes the place of the closing brace of
     kJ1. An origin is the pair input, output, with -1 for the side that does not apply. References
     run through the inputs, the outputs and then the derivatives output by output: der(z,b) has
     origin 1, 1 and reference 3 + 2 + 1 * 3 + 1 = 9. */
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
  /* Each row has one defect, so the code and message can be blamed on it. The first two documents
     are valid and only the version is outside 1 to 3. The third lacks its final brace, and the 36
     in its message is the length of that text, the offset where the parser ran out of input.
     Defects of syntax, root or version give code 10, those of the members code 3. */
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
  /* One byte more than the joined text needs, as the closing brace of kJ1 is overwritten and the
     sum still counts it. */
  want = (char*)malloc(strlen(kJ1) + strlen(kVariables) + 1);
  if (!want) return;
  strcpy(want, kJ1);
  /* Writing one character before the end replaces the closing brace of kJ1, so the variable list
     becomes the last member of the same object. This also fixes the rule that the document is
     echoed character for character. */
  strcpy(want + strlen(kJ1) - 1, kVariables);
  CHECK_EQ_STR(want, text);
  free(want);

  /* Without names and derivatives: the default names, no derivative entries. */
  text = describe(gp, "{\"input\":[{},{},{}],\"output\":[{},{}],\"der_outputs\":false}", 1, 0, NULL);
  CHECK(text && strstr(text, "\"name\":\"x[0]\"") && strstr(text, "\"name\":\"x[2]\"") &&
        strstr(text, "\"name\":\"f[1]\"") && !strstr(text, "der(") && !strstr(text, "output_dependencies"));
  /* A "variables" member of the caller's is replaced, the order of the others kept. */
  text = describe(gp, "{\"variables\":1,\"input\":[{},{},{}],\"output\":[{},{}],\"x\":2}", 3, 0, NULL);
  /* The 56 characters compared reach from the opening brace through the bracket that opens the new
     list. They show that the caller's value 1 is gone, that x still follows output, and that the
     list comes last. */
  CHECK(text && strncmp(text, "{\"input\":[{},{},{}],\"output\":[{},{}],\"x\":2,\"variables\":[{", 56) == 0);
  /* The second search begins one character into the first match, so it can only succeed on another
     member of the same name. Keeping the old member beside the new one would give a document with
     a duplicate key. */
  CHECK(text && strstr(strstr(text, "\"variables\":") + 1, "\"variables\":") == NULL);

  /* Errors, the allocator never called. */
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    /* The return value is dropped on purpose: describe has already checked the zero result, the
       code and the message. */
    describe(gp, refused[i].info, refused[i].version, refused[i].code, refused[i].message);
    CHECK_EQ_INT(0, allocations);
  }
  describe(NULL, kJ1, 2, 10, "NULL pointer to the model is given.");
  describe(gp, NULL, 2, 10, "NULL pointer to the model metadata is given.");
  /* Called directly, because describe has no way to pass anything but allocate as the allocator. */
  CHECK_EQ_INT(0, QXApproxModelExportFMIInfo(gp, kJ1, NULL, 2, &e));
  check_error(e, 10, "NULL pointer to the memory allocator is given.");
  /* The switch must be turned back below, or later descriptions would fail as well. The export has
     to try the allocator once, take the NULL and answer with code 5 rather than write through it. */
  allocatorFails = 1;
  allocations = 0;
  CHECK_EQ_INT(0, QXApproxModelExportFMIInfo(gp, kJ1, allocate, 2, &e));
  CHECK_EQ_INT(1, allocations);
  check_error(e, 5, "Internal error.");
  allocatorFails = 0;
  /* Without a place for the error the refusal must still come back as 0, and no descriptor may be
     written. */
  CHECK_EQ_INT(0, QXApproxModelExportFMIInfo(NULL, kJ1, allocate, 2, NULL));

  /* A categorical input: enumerators as texts for FMI 1.0, integers for 2.0 and 3.0, the
     first level as the start; no derivative by it. */
  if (categorical) {
    static const char* const info = "{\"input\":[{},{},{}],\"output\":[{},{}],\"der_outputs\":true}";
    text = describe(categorical, info, 1, 0, NULL);
    /* In the FMI 1.0 form the start is the 1-based position of the first level, here 1, while the
       levels themselves are texts. The later forms give the levels as integers and start at the
       level's own value, which is 0. */
    CHECK(text && strstr(text,
                         "{\"refid\":0,\"origin\":[0,-1],\"name\":\"x[0]\",\"causality\":\"input\",\"variability\":"
                         "\"discrete\",\"type\":\"enum\",\"enumerators\":[\"0.0\",\"1.0\",\"2.0\"],\"start\":1}"));
    /* Leaving out the derivative by the categorical input does not close the gap in the numbering.
       Reference 5 stays unused and the derivative of f[0] by x[1] keeps 3 + 2 + 0 * 3 + 1 = 6, the
       rule outputReferences relies on. */
    CHECK(text && !strstr(text, "der(f[0],x[0])") && strstr(text, "{\"refid\":6,\"origin\":[1,0],"));
    text = describe(categorical, info, 3, 0, NULL);
    CHECK(text && strstr(text, "\"type\":\"enum\",\"value\":[0,1,2],\"start\":0}"));
  }
  /* The constant model: neglected inputs (so "output_dependencies" lists none of them),
     constant outputs with their values as start, constant derivatives starting at 0. */
  if (constant) {
    /* This model has two inputs and two outputs, so the document must have two elements in each
       array. */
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

/* ---- The code exports: files collected into the work folder ---- */

enum { kMaxFiles = 64 };

/* The record of one export, shared between collect and the tests. exportUnit clears it before each
   run, and code that calls an export directly has to clear it itself. compileUnitWith later takes
   the list of sources from here, so it always builds the most recent export. */
static struct {
  int calls;
  int stopAt; /* answer 0 on this call (1-based); 0 never */
  char names[kMaxFiles][512];
  /* Longer texts are cut at 65535 characters, so a fragment searched for in this buffer has to
     occur within that head of the file. */
  char firstText[1 << 16]; /* the head of the first file */
} files;

static short collect(const char* fileName, const char* fileText) {
  FILE* f;
  /* Names beyond the table are dropped while the count goes on, so loops over the names must be
     bounded by both calls and kMaxFiles. */
  if (files.calls < kMaxFiles) snprintf(files.names[files.calls], sizeof files.names[0], "%s", fileName);
  if (files.calls == 0) snprintf(files.firstText, sizeof files.firstText, "%s", fileText);
  ++files.calls;
  /* A file that cannot be opened is passed over silently. The export with the default base depends
     on this, since its relative folder need not exist and only the name is of interest there. */
  f = fopen(fileName, "wb");
  if (f) {
    fputs(fileText, f);
    fclose(f);
  }
  /* The count was raised before this comparison, so it is at least 1 here and a stopAt of 0 never
     matches. A zero answer tells the export to stop. */
  return files.calls == files.stopAt ? 0 : 1;
}

/* The common signature of the code exports, which lets exportUnit and the table in testCodeExports
   treat the FMI flavours alike. */
typedef short (*CodeExport)(const Model*, const char*, const char* const, MultifileExportFileCallback, const uint64_t,
                            QXErrorDescriptionImpl**);

/* Runs the export into work/<base>; 1 on success (the error checked otherwise). */
static int exportUnit(CodeExport code, const Model* model, const char* info, const char* base, uint64_t split,
                      int errorCode, const char* message) {
  char path[1200];
  QXErrorDescriptionImpl* e = NULL;
  short ok;
  /* This also clears stopAt, so a stop request cannot be set up before calling exportUnit. Tests
     of the interruption call the export themselves. */
  memset(&files, 0, sizeof files);
  /* The base is a path without an extension. The export adds it: base j1 gives the file work/j1.c. */
  snprintf(path, sizeof path, "%s/%s", work, base);
  ok = code(model, info, path, collect, split, &e);
  if (errorCode == 0) {
    CHECK_EQ_INT(1, ok);
    if (e) check_error(e, 0, NULL);
    return ok;
  }
  CHECK_EQ_INT(0, ok);
  check_error(e, errorCode, message);
  return 0;
}

/* Compiles the files of the last export into work/<so> against the FMI declarations of
   the folder headers; 0 on success. */
static int compileUnitWith(const char* compiler, const char* so, const char* headers) {
  char command[8192];
  int i, n;
  /* The shell changes into the work folder first, so the bare library name lands there. n keeps
     the length written so far, and each further piece is appended at that offset. */
  n = snprintf(command, sizeof command, "cd %s && %s -fPIC -shared -I%s -o %s", work, compiler, headers, so);
  for (i = 0; i < files.calls && i < kMaxFiles; ++i)
    n += snprintf(command + n, sizeof command - (size_t)n, " %s", files.names[i]);
  /* The math library stands after the sources, since a linker may resolve symbols in the order of
     its arguments. Anything the compiler prints goes to standard error, away from the test's own
     output. */
  snprintf(command + n, sizeof command - (size_t)n, " -lm 1>&2");
  return system(command);
}

/* The harness folder doubles as the include folder, since it holds the FMI declarations the
   exported units include. */
static int compileUnit(const char* compiler, const char* so) { return compileUnitWith(compiler, so, harnesses); }

/* With FMI_HEADERS_DIR naming a folder of the standard FMI headers of every version
   (obtained outside the repository), the unit of the last export also compiles against
   them. */
static void compileAgainstStandardHeaders(const char* what) {
  const char* headers = getenv("FMI_HEADERS_DIR");
  /* An unset or empty variable skips this check without a failure, so the suite runs where the
     standard headers are not installed. The library built below is never loaded; compiling without
     a warning is the whole test. */
  if (!headers || !*headers) return;
  CHECK_EQ_INT(0, compileUnitWith("gcc -std=c99 -Wall -Wextra -Werror", "standard.so", headers));
  if (check_failed) fprintf(stderr, "  %s against %s\n", what, headers);
}

/* The compilers every unit goes through: C99, C++ (the extern "C" block) and clang. */
static const char* const kCompilers[] = {"gcc -std=c99 -Wall -Wextra -Werror", "g++ -x c++ -Wall -Wextra -Werror",
                                         "clang -std=c99 -Wall -Wextra -Werror"};

static int haveCompiler(const char* compiler) {
  char command[256];
  /* gcc is taken for granted, so a machine without it gets failed checks instead of a run that
     tests nothing. The other compilers are looked up and skipped when absent. */
  if (strncmp(compiler, "gcc", 3) == 0) return 1;
  /* Only the first word of the compiler line is looked up: strcspn stops at the first blank, so
     the C++ line is reduced to g++. */
  snprintf(command, sizeof command, "command -v %.*s >/dev/null 2>&1", (int)strcspn(compiler, " "), compiler);
  return system(command) == 0;
}

/* ---- What a unit's importer provides: logger and memory ---- */

static char lastLog[4096];
/* Never reset. Tests remember the value before a call and look at the difference, such as one more
   line for a plain trace or two when a warning precedes it. */
static int logCalls = 0;
/* Has to be back at 0 once all instances of a unit are freed. It covers FMI 1.0 and 2.0, where the
   importer supplies the memory functions; the FMI 3.0 interface has no such callbacks. */
static int live = 0;                /* blocks allocated and not freed */
/* One call can log several lines while lastLog keeps just the newest. Counting exact matches of a
   chosen text finds a line that others have since replaced. */
static const char* watchFor = NULL; /* a message counted in watchHits */
static int watchHits = 0;

/* Declared with plain C types, an int in place of the status enumeration, which is why kCallbacks2
   casts it to the FMI type. */
static void logger(void* environment, const char* instance, int status, const char* category, const char* format, ...) {
  va_list args;
  (void)environment;
  (void)instance;
  (void)status;
  (void)category;
  va_start(args, format);
  /* The unit passes a format and its arguments, so the text has to be expanded here before the
     checks can compare it. */
  vsnprintf(lastLog, sizeof lastLog, format, args);
  va_end(args);
  ++logCalls;
  if (watchFor && strcmp(watchFor, lastLog) == 0) ++watchHits;
}

/* FMI expects the importer's allocator to return zeroed memory, hence calloc. Failed requests are
   not counted, otherwise live could never return to 0. */
static void* allocateBlocks(size_t count, size_t size) {
  void* p = calloc(count, size);
  if (p) ++live;
  return p;
}

/* Freeing NULL is allowed and leaves the count alone, in step with allocateBlocks, which counts
   only real blocks. */
static void freeBlock(void* p) {
  if (p) --live;
  free(p);
}

/* The model's values and F-major gradient at x. */
static void libraryValues(const Model* model, const double* x, size_t nIn, size_t nOut, double* f, double* grad) {
  QXErrorDescriptionImpl* e = NULL;
  CHECK_EQ_INT(1, QXApproxModelCalcF(model, x, 1, f, 1, &e));
  if (e) check_error(e, 0, NULL);
  /* With this layout and nIn as the row length, the derivative of output o by input i is at grad[o
     * nIn + i]. checkAgainstLibrary indexes it that way, and the derivative references of the
     units follow the same order. */
  CHECK_EQ_INT(1, QXApproxModelCalcGrad(model, x, 1, grad, nIn, QX_APPROX_GRAD_F_MAJOR, &e));
  if (e) check_error(e, 0, NULL);
  (void)nOut;
}

/* The model under test: sizes, which inputs are enumerated (with their levels) and
   whether the unit maps them through a table. */
typedef struct {
  /* Names the case in failure messages, which would otherwise not tell which model was being
     driven. */
  const char* what;
  /* Borrowed: main owns the model and frees it after the last case. */
  const Model* model;
  size_t nIn, nOut;
  int levels[3];      /* number of levels of input i (0: not enumerated) */
  double level[3][3]; /* the levels */
  int tabulated;      /* enumerated inputs take their 1-based position, not their value */
  int constant;       /* the constant model: outputs and derivatives fixed */
  double tolerance;   /* relative difference allowed against the library */
} Case;

/* Input i of test point p: a level for enumerated inputs, else a number near the data. */
static double coordinate(const Case* c, int p, size_t i) {
  /* The index (p + i) % levels is repeated in the setInputs functions to obtain the position of
     the level, so all of them must change together. For input 0 with the levels 0.5, 1.5, 2.5,
     point 2 gives index 2, the value 2.5 and the position 3. */
  if (c->levels[i]) return c->level[i][(p + (int)i) % c->levels[i]];
  /* Point and input both shift the value, so neighbouring points and inputs differ: input 2 at
     point 1 gets 0.2 + 0.3 + 0.21 = 0.71. */
  return 0.2 + 0.15 * (double)i + 0.21 * (double)p;
}

/* Looks at the newest message alone, so it has to follow the call in question before anything else
   logs. */
#define CHECK_LOG(text) CHECK_EQ_STR(text, lastLog)

/* ---- FMI 2.0 ---- */

typedef struct {
  void* handle;
/* The list is expanded twice, once into the members and once into the lookups of loadFmi2. A
   function added here is thereby both declared and required in the unit. */
#define FMI2_FUNCTIONS(X)                                                                                          \
  X(GetTypesPlatform)                                                                                              \
  X(GetVersion)                                                                                                    \
  X(SetDebugLogging)                                                                                               \
  X(Instantiate)                                                                                                   \
  X(FreeInstance)                                                                                                  \
  X(SetupExperiment)                                                                                               \
  X(EnterInitializationMode)                                                                                       \
  X(ExitInitializationMode)                                                                                        \
  X(Terminate)                                                                                                     \
  X(Reset)                                                                                                         \
  X(GetReal)                                                                                                       \
  X(GetInteger)                                                                                                    \
  X(GetBoolean) X(GetString) X(SetReal) X(SetInteger) X(SetBoolean) X(SetString) X(GetFMUstate) X(SetFMUstate)     \
      X(FreeFMUstate) X(SerializedFMUstateSize) X(SerializeFMUstate) X(DeSerializeFMUstate)                        \
          X(GetDirectionalDerivative) X(EnterEventMode) X(NewDiscreteStates) X(EnterContinuousTimeMode)            \
              X(CompletedIntegratorStep) X(SetTime) X(SetContinuousStates) X(GetDerivatives) X(GetEventIndicators) \
                  X(GetContinuousStates) X(GetNominalsOfContinuousStates) X(SetRealInputDerivatives)               \
                      X(GetRealOutputDerivatives) X(DoStep) X(CancelStep) X(GetStatus) X(GetRealStatus)            \
                          X(GetIntegerStatus) X(GetBooleanStatus) X(GetStringStatus)
/* Each name becomes a pointer to the function type of the FMI header: GetReal turns into a member
   of type fmi2GetRealTYPE*. */
#define FMI2_MEMBER(name) fmi2##name##TYPE* name;
  FMI2_FUNCTIONS(FMI2_MEMBER)
} Fmi2;

/* Resolves every prefixed name of the unit; 0 when one is missing. */
static int loadFmi2(Fmi2* u, const char* so) {
  char path[1200];
  int complete = 1;
  snprintf(path, sizeof path, "%s/%s", work, so);
  memset(u, 0, sizeof *u);
  /* RTLD_LOCAL keeps the symbols of each unit to its own handle, which matters because all units
     export names with the same m1_ prefix. RTLD_NOW makes an unresolved reference fail here and
     not in the middle of a test. */
  u->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  CHECK(u->handle != NULL);
  if (!u->handle) return 0;
/* ISO C has no conversion from an object pointer to a function pointer, so the result of dlsym is
   stored through a void** view of the member. The comma keeps the message and the cleared flag
   under one if, and the loop of lookups goes on to report all absent names. */
#define FMI2_RESOLVE(name)                                 \
  *(void**)(&u->name) = dlsym(u->handle, "m1_fmi2" #name); \
  if (!u->name) fprintf(stderr, "  missing m1_fmi2%s\n", #name), complete = 0;
  FMI2_FUNCTIONS(FMI2_RESOLVE)
  CHECK(complete);
  return complete;
}

/* Static, so the address given to fmi2Instantiate remains valid for as long as an instance might
   call back. */
static const fmi2CallbackFunctions kCallbacks2 = {(fmi2CallbackLogger)logger, allocateBlocks, freeBlock, NULL, NULL};

/* Sets the inputs of point p: reals by value, enumerated inputs by their FMI integer. */
static fmi2Status setInputs2(const Fmi2* u, fmi2Component c, const Case* k, int p) {
  size_t i;
  fmi2Status status = fmi2OK;
  /* Stops at the first refusal and returns it, which lets the tests use this helper both to set a
     point and to show that setting is forbidden, as after a termination. */
  for (i = 0; i < k->nIn && status == fmi2OK; ++i) {
    const fmi2ValueReference vr = (fmi2ValueReference)i;
    const double x = coordinate(k, p, i);
    if (k->levels[i]) {
      /* A tabulated input is sent as a position, otherwise the level itself is the integer. At
         point 1 input 0 gets 2 for the level 1.5, but plainly 1 for the level 1. */
      const fmi2Integer code = k->tabulated ? 1 + (p + (int)i) % k->levels[i] : (fmi2Integer)x;
      status = u->SetInteger(c, &vr, 1, &code);
    } else {
      status = u->SetReal(c, &vr, 1, &x);
    }
  }
  return status;
}

/* The value references of the outputs, then of the derivative outputs (by real inputs);
   their number. */
static size_t outputReferences(const Case* k, unsigned* vr) {
  /* With three real inputs and two outputs this yields 3, 4 and then 5 to 10. If input 0 is
     enumerated, 5 and 8 are left out and the others keep their numbers. The caller's array needs
     room for nOut * (1 + nIn) entries, 8 at the largest sizes used here. */
  size_t i, o, n = 0;
  for (o = 0; o < k->nOut; ++o) vr[n++] = (unsigned)(k->nIn + o);
  for (o = 0; o < k->nOut; ++o)
    for (i = 0; i < k->nIn; ++i)
      if (!k->levels[i]) vr[n++] = (unsigned)(k->nIn + k->nOut + o * k->nIn + i);
  return n;
}

/* The real inputs as knowns with a seed; their number. */
static size_t seedOf(const Case* k, unsigned* known, double* seed) {
  /* The seeds 1.0, 1.5 and 2.0 differ per input, so a directional derivative that mixed up its
     inputs would give another sum. An enumerated input is skipped but the seed still follows the
     input number: with input 0 enumerated the list is 1 and 2 with 1.5 and 2.0. */
  size_t i, n = 0;
  for (i = 0; i < k->nIn; ++i)
    if (!k->levels[i]) {
      known[n] = (unsigned)i;
      seed[n++] = 1.0 + 0.5 * (double)i;
    }
  return n;
}

/* The unit's outputs and derivative outputs (in the order of outputReferences) and its
   directional derivatives of the outputs along seedOf (when dv is not NULL) against the
   library at point p. */
static void checkAgainstLibrary(const Case* k, int p, const double* got, const double* dv) {
  double x[3], f[2], grad[6], seed[3], want;
  unsigned known[3];
  size_t i, o, n;
  /* Remembered so that the case and point are printed only when a check of this very call failed. */
  const int failed = check_failed;
  for (i = 0; i < k->nIn; ++i) x[i] = coordinate(k, p, i);
  libraryValues(k->model, x, k->nIn, k->nOut, f, grad);
  for (o = 0; o < k->nOut; ++o) CHECK_NEAR(got[o], f[o], k->tolerance);
  /* n advances for real inputs only, in the same order as outputReferences, while the gradient is
     indexed by the true input number. Mixing up the two counters would compare the wrong
     derivatives as soon as an input is enumerated. */
  for (n = k->nOut, o = 0; o < k->nOut; ++o)
    for (i = 0; i < k->nIn; ++i)
      if (!k->levels[i]) {
        /* The constant model has to answer with exact zeros, so no tolerance is involved. */
        if (k->constant)
          CHECK_EQ_INT(0, got[n] != 0.0);
        else
          CHECK_NEAR(got[n], grad[o * k->nIn + i], k->tolerance);
        ++n;
      }
  seedOf(k, known, seed);
  /* FMI 1.0 callers pass NULL for dv and skip this part. For the others the expected value is the
     gradient row times the seeds, for example 1.0 * dy/da + 1.5 * dy/db + 2.0 * dy/dc for three
     real inputs. */
  for (o = 0; o < k->nOut && dv; ++o) {
    size_t j = 0;
    want = 0.0;
    for (i = 0; i < k->nIn; ++i)
      if (!k->levels[i]) want += seed[j++] * (k->constant ? 0.0 : grad[o * k->nIn + i]);
    CHECK_NEAR(dv[o], want, k->tolerance);
  }
  if (check_failed != failed) fprintf(stderr, "  %s, point %d\n", k->what, p);
}

/* The unit's outputs, derivative outputs and directional derivatives at point p. */
static void checkPoint2(const Fmi2* u, fmi2Component c, const Case* k, int p) {
  /* Room for the largest case: two outputs and their derivatives by three inputs. */
  double got[2 + 6], seed[3], dv[2];
  unsigned vr[2 + 6], known[3], unknown[2];
  const size_t n = outputReferences(k, vr), nKnown = seedOf(k, known, seed);
  size_t o;
  for (o = 0; o < k->nOut; ++o) unknown[o] = (unsigned)(k->nIn + o);
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, vr, n, got));
  /* The unknowns are the outputs alone and the knowns the real inputs, so one call gives one
     directional derivative per output. */
  CHECK_EQ_INT(fmi2OK, u->GetDirectionalDerivative(c, unknown, k->nOut, known, nKnown, seed, dv));
  checkAgainstLibrary(k, p, got, dv);
}

static fmi2Component instantiate2(const Fmi2* u, fmi2Type type, fmi2Boolean logging) {
  fmi2Component c = u->Instantiate("unit", type, "{g1}", "", &kCallbacks2, fmi2False, logging);
  CHECK(c != NULL);
  return c;
}

/* One instance through the call sequences of both interfaces. */
static void driveFmi2(const Fmi2* u, const Case* k) {
  /* The outputs are numbered directly after the inputs, so nIn is the reference of the first one. */
  const fmi2ValueReference output = (fmi2ValueReference)k->nIn, fake[2] = {1073741822u, 1073741823u};
  fmi2Component c;
  fmi2FMUstate state = NULL, restored = NULL;
  size_t size = 0;
  fmi2Byte* bytes;
  double before[2], after[2], value, states[2] = {3.0, 4.0};
  fmi2Real real;
  fmi2Status status;
  fmi2Boolean flag = fmi2True, terminate = fmi2True;
  fmi2EventInfo events;
  fmi2Integer integer;
  const fmi2String errorsOnly[] = {"logStatusError", "noSuchCategory"};
  int p, calls;

  CHECK_EQ_STR("default", u->GetTypesPlatform());
  CHECK_EQ_STR("2.0", u->GetVersion());
  /* Instantiation refusals. */
  CHECK(u->Instantiate("unit", fmi2CoSimulation, "{G1}", "", &kCallbacks2, fmi2False, fmi2True) == NULL);
  CHECK_LOG("fmi2Instantiate: invalid GUID {G1} ({g1} expected).");
  CHECK(u->Instantiate("", fmi2CoSimulation, "{g1}", "", &kCallbacks2, fmi2False, fmi2True) == NULL);
  CHECK_LOG("fmi2Instantiate: missing instance name.");
  CHECK(u->Instantiate("unit", fmi2CoSimulation, NULL, "", &kCallbacks2, fmi2False, fmi2True) == NULL);
  CHECK_LOG("fmi2Instantiate: missing GUID.");
  /* Without callbacks there is no logger to call, so the NULL result is all that can be checked. */
  CHECK(u->Instantiate("unit", fmi2CoSimulation, "{g1}", "", NULL, fmi2False, fmi2True) == NULL);

  /* Co-simulation: initialization, points, states, steps. */
  c = instantiate2(u, fmi2CoSimulation, fmi2True);
  if (!c) return;
  /* The type in the text is the value of the fmi2Type enumerator, 1 for co-simulation. */
  CHECK_LOG("fmi2Instantiate: succeeded, GUID={g1}, type=1.");
  CHECK_EQ_INT(fmi2OK, u->SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0));
  CHECK_EQ_INT(fmi2OK, u->EnterInitializationMode(c));
  CHECK_EQ_INT(fmi2OK, u->ExitInitializationMode(c));
  /* Three points, so that an enumerated input with three levels passes through each of them. */
  for (p = 0; p < 3; ++p) {
    CHECK_EQ_INT(fmi2OK, setInputs2(u, c, k, p));
    checkPoint2(u, c, k, p);
  }
  /* The start values of the model description: the first training point or level. */
  if (!k->constant && !k->levels[1]) {
    /* Input 1 is real in these cases and its first training value is exactly 0.5, hence the zero
       tolerance. The reset brings the instance back to before its initialization, which is why
       ExitInitializationMode is called again; it is accepted without a preceding
       EnterInitializationMode. */
    const fmi2ValueReference b = 1;
    CHECK_EQ_INT(fmi2OK, u->Reset(c));
    CHECK_EQ_INT(fmi2OK, u->GetReal(c, &b, 1, &real));
    CHECK_NEAR(real, 0.5, 0.0);
    CHECK_EQ_INT(fmi2OK, u->ExitInitializationMode(c));
  }
  /* The FMU state: got, changed, set back; serialized and deserialized. */
  CHECK_EQ_INT(fmi2OK, setInputs2(u, c, k, 0));
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, before));
  CHECK_EQ_INT(fmi2OK, u->GetFMUstate(c, &state));
  CHECK_EQ_INT(fmi2OK, u->SerializedFMUstateSize(c, state, &size));
  bytes = (fmi2Byte*)malloc(size);
  CHECK_EQ_INT(fmi2OK, u->SerializeFMUstate(c, state, bytes, size));
  /* A buffer one byte short is refused, yet the instance does not enter the error state: the calls
     that follow have to succeed. */
  CHECK_EQ_INT(fmi2Error, u->SerializeFMUstate(c, state, bytes, size - 1));
  CHECK(strstr(lastLog, "fmi2SerializeFMUstate: invalid buffer size - ") == lastLog);
  CHECK_EQ_INT(fmi2OK, setInputs2(u, c, k, 1));
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, after));
  /* The output must really have moved, or getting the old value back after SetFMUstate would prove
     nothing. The constant model cannot move and is exempt. */
  CHECK(k->constant || after[0] != before[0]);
  CHECK_EQ_INT(fmi2OK, u->SetFMUstate(c, state));
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, after));
  CHECK_NEAR(after[0], before[0], 0.0);
  /* The inputs are moved once more, so the value checked next can come only from the deserialized
     state. */
  CHECK_EQ_INT(fmi2OK, setInputs2(u, c, k, 2));
  CHECK_EQ_INT(fmi2OK, u->DeSerializeFMUstate(c, bytes, size, &restored));
  CHECK_EQ_INT(fmi2OK, u->SetFMUstate(c, restored));
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, after));
  CHECK_NEAR(after[0], before[0], 0.0);
  CHECK_EQ_INT(fmi2OK, u->FreeFMUstate(c, &state));
  CHECK_EQ_INT(fmi2OK, u->FreeFMUstate(c, &restored));
  /* FreeFMUstate clears the caller's handle as well as releasing the state, and it accepts a NULL
     argument without complaint. */
  CHECK(state == NULL && restored == NULL);
  CHECK_EQ_INT(fmi2OK, u->FreeFMUstate(c, NULL));
  free(bytes);
  /* Debug logging: all categories show the evaluation traces; errors only, none. */
  CHECK_EQ_INT(fmi2OK, u->SetDebugLogging(c, fmi2True, 0, NULL));
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, &value));
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, &value));
  /* The inputs have not changed since the reads above, so this read has to be answered from the
     cache. The message must appear exactly once. */
  watchFor = "fmi2GetReal: Internal model already been evaluated. Using cached value.";
  watchHits = 0;
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, &value));
  CHECK_EQ_INT(1, watchHits);
  /* The list names one known and one unknown category. The unknown one is tolerated, and the read
     below must then stay silent, as its traces are not errors. */
  CHECK_EQ_INT(fmi2OK, u->SetDebugLogging(c, fmi2True, 2, errorsOnly));
  calls = logCalls;
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, &value));
  CHECK_EQ_INT(calls, logCalls);
  CHECK_EQ_INT(fmi2OK, u->SetDebugLogging(c, fmi2True, 0, NULL));
  /* A step and the status queries. */
  CHECK_EQ_INT(fmi2OK, u->DoStep(c, 1.5, 0.5, fmi2True));
  CHECK_EQ_INT(fmi2OK, u->GetRealStatus(c, fmi2LastSuccessfulTime, &real));
  /* The last successful time is the start of the step plus its size, 1.5 + 0.5 = 2.0. */
  CHECK_NEAR(real, 2.0, 0.0);
  CHECK_EQ_INT(fmi2Discard, u->GetStatus(c, fmi2DoStepStatus, &status));
  CHECK_LOG(
      "fmi2GetStatus: Can be called with fmi2DoStepStatus when fmi2DoStep returned fmi2Pending. This is not "
      "the case.");
  CHECK_EQ_INT(fmi2OK, u->GetBooleanStatus(c, fmi2Terminated, &flag));
  CHECK_EQ_INT(fmi2False, flag);
  /* An error answer, but not a lasting one: the instance still has to accept the termination
     below. */
  CHECK_EQ_INT(fmi2Error, u->CancelStep(c));
  CHECK_LOG("fmiCancelStep: Can be called when fmiDoStep returned fmiPending. This is not the case.");
  CHECK_EQ_INT(fmi2Warning, u->GetRealOutputDerivatives(c, &output, 1, &integer, &value));
  CHECK_EQ_INT(0, value != 0.0);
  CHECK_EQ_INT(fmi2OK, u->Terminate(c));
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, &output, 1, &value));
  /* After the termination reading is allowed and setting is not. The function named in the message
     depends on the type of input 0, so only its ending is compared. */
  CHECK_EQ_INT(fmi2Error, setInputs2(u, c, k, 1));
  CHECK(strstr(lastLog, ": invalid call sequence.") != NULL);
  u->FreeInstance(c);

  /* Model exchange: the fake continuous state. */
  c = instantiate2(u, fmi2ModelExchange, fmi2True);
  if (!c) return;
  CHECK_EQ_INT(fmi2OK, u->SetTime(c, 0.25));
  CHECK_EQ_INT(fmi2OK, u->ExitInitializationMode(c));
  CHECK_EQ_INT(fmi2OK, u->SetContinuousStates(c, states, 1));
  /* Read into the second element, which starts as 4.0, so finding 3.0 there shows that the value
     went through the instance. */
  CHECK_EQ_INT(fmi2OK, u->GetContinuousStates(c, states + 1, 1));
  CHECK_NEAR(states[1], 3.0, 0.0);
  /* Both references read as 0 although the continuous state was just set to 3. */
  CHECK_EQ_INT(fmi2OK, u->GetReal(c, fake, 2, states));
  CHECK(states[0] == 0.0 && states[1] == 0.0);
  CHECK_EQ_INT(fmi2OK, u->GetDerivatives(c, &value, 1));
  CHECK_EQ_INT(0, value != 0.0);
  CHECK_EQ_INT(fmi2OK, u->GetNominalsOfContinuousStates(c, &value, 1));
  CHECK_NEAR(value, 1.0, 0.0);
  CHECK_EQ_INT(fmi2OK, u->GetEventIndicators(c, NULL, 0));
  CHECK_EQ_INT(fmi2OK, u->CompletedIntegratorStep(c, fmi2True, &flag, &terminate));
  CHECK(flag == fmi2False && terminate == fmi2False);
  CHECK_EQ_INT(fmi2OK, u->NewDiscreteStates(c, &events));
  CHECK_EQ_INT(fmi2False, events.newDiscreteStatesNeeded);
  CHECK_EQ_INT(fmi2OK, u->EnterEventMode(c));
  CHECK_EQ_INT(fmi2OK, u->EnterContinuousTimeMode(c));
  /* A NULL result pointer is reported without spoiling the instance, as the next lines go on to
     set and read a point. */
  CHECK_EQ_INT(fmi2Error, u->CompletedIntegratorStep(c, fmi2True, NULL, &terminate));
  CHECK_LOG("fmi2CompletedIntegratorStep: Invalid argument enterEventMode = NULL.");
  CHECK_EQ_INT(fmi2OK, setInputs2(u, c, k, 1));
  checkPoint2(u, c, k, 1);
  /* A co-simulation call on a model-exchange instance: the error state, for good. */
  CHECK_EQ_INT(fmi2Error, u->DoStep(c, 0.0, 1.0, fmi2True));
  CHECK_LOG("fmi2DoStep: invalid call sequence.");
  CHECK_EQ_INT(fmi2Error, u->Reset(c));
  CHECK_LOG("fmi2Reset: invalid call sequence.");
  calls = logCalls;
  u->FreeInstance(c);
  CHECK_EQ_INT(calls + 1, logCalls); /* the trace only, no warning in the error state */

  /* Calls in a wrong state or with wrong references, each on a fresh instance. */
  {
    /* Valid inputs come first and the output last, so the refusal has to come from looking at each
       reference, not just at the first. */
    const fmi2ValueReference inputAndOutput[3] = {0, 0, output};
    const double values[3] = {0.5, 0.5, 1.0};
    /* A value just outside what the unit accepts: position 4 of three levels for the table, or 99,
       which is none of the integer levels. */
    const fmi2Integer bad = k->levels[0] ? (k->tabulated ? k->levels[0] + 1 : 99) : 0;
    const fmi2ValueReference first = 0;
    c = instantiate2(u, fmi2CoSimulation, fmi2True);
    if (!c) return;
    CHECK_EQ_INT(fmi2Error, u->Terminate(c));
    CHECK_LOG("fmi2Terminate: invalid call sequence.");
    u->FreeInstance(c);
    c = instantiate2(u, fmi2CoSimulation, fmi2True);
    CHECK_EQ_INT(fmi2OK, u->ExitInitializationMode(c));
    CHECK_EQ_INT(fmi2Error, u->ExitInitializationMode(c));
    CHECK_LOG("fmi2ExitInitializationMode: invalid call sequence.");
    u->FreeInstance(c);
    if (!k->levels[0]) {
      c = instantiate2(u, fmi2CoSimulation, fmi2True);
      CHECK_EQ_INT(fmi2Error, u->SetReal(c, inputAndOutput, 3, values));
      CHECK(strstr(lastLog, "fmiSetReal: cannot modify #r") == lastLog);
      /* Reference 0 is a legal input, so this refusal stems from the error state the failed
         SetReal left behind. */
      CHECK_EQ_INT(fmi2Error, u->GetReal(c, &first, 1, &value));
      CHECK_LOG("fmi2GetReal: invalid call sequence.");
      u->FreeInstance(c);
    } else {
      c = instantiate2(u, fmi2CoSimulation, fmi2True);
      CHECK_EQ_INT(fmi2OK, u->GetInteger(c, &first, 1, &integer));
      /* The start is the first level, sent as position 1 through the table or as the level value 0
         without it. */
      CHECK_EQ_INT(k->tabulated ? 1 : (int)k->level[0][0], integer);
      CHECK_EQ_INT(fmi2Error, u->GetReal(c, &first, 1, &value));
      CHECK_LOG("fmi2GetReal: invalid value reference 0.");
      u->FreeInstance(c);
      c = instantiate2(u, fmi2CoSimulation, fmi2True);
      CHECK_EQ_INT(fmi2Error, u->SetInteger(c, &first, 1, &bad));
      /* The expected text is put into the upper half of lastLog, from offset 2048. The message
         under test sits at the beginning and is far shorter, so it is not overwritten and no extra
         buffer is needed. */
      snprintf(lastLog + sizeof lastLog / 2, sizeof lastLog / 2, "fmi2SetInteger: invalid #i0# enumerator value %d.",
               (int)bad);
      CHECK_LOG(lastLog + sizeof lastLog / 2);
      u->FreeInstance(c);
    }
    c = instantiate2(u, fmi2CoSimulation, fmi2True);
    CHECK_EQ_INT(fmi2Error, u->SetBoolean(c, &first, 1, &flag));
    CHECK_LOG("fmi2SetBoolean: value reference is out of range");
    u->FreeInstance(c);
    c = instantiate2(u, fmi2CoSimulation, fmi2True);
    CHECK_EQ_INT(fmi2OK, u->ExitInitializationMode(c));
    calls = logCalls;
    u->FreeInstance(c);
    CHECK_EQ_INT(calls + 2, logCalls); /* the warning and the trace */
  }
}

/* The fixed fragments of the FMI 2.0 and 3.0 texts of the fixture model and document. */
static void checkTexts(const Model* gp) {
  /* The case labels are value references, 5 for the first derivative and 10 for the last, so these
     fragments tie the generated code to the numbering of the description. The start 0.25 is the
     first training coordinate. */
  static const char* const fragments[] = {
      "    case 5: /* der(y,a) */\n",
      "    case 10: /* der(z,c) */\n",
      "_modelInput[0] = 0.25;",
      "fmi2Instantiate: invalid GUID %s (%s expected).",
      "fmiSetReal: cannot modify #r%u# value.",
      "\"%s: Internal model already been evaluated. Using cached value.\"",
      "\"fmi2SetDebugLogging: %s %s %s %s %s)\"",
  };
  static const char* const fragments3[] = {
      "#define MODEL_IDENTIFIER m1\n#define MODEL_INSTANTIATION_TOKEN \"{g1}\"\n\n"
      "#ifndef DISABLE_FMI3_FUNCTION_PREFIX\n#define FMI3_FUNCTION_PREFIX m1_\n#endif\n",
      "#define INDEPENDENT_TIME_REFERENCE 1073741822U\n",
      "\"fmi3InstantiateScheduledExecution: the Scheduled Execution interface is not supported.\"",
      "    case 5: /* der(y,a) */\n",
      "_modelInput[0] = 0.25;",
  };
  const char* defines;
  char want[1200];
  size_t i;
  if (!exportUnit(QXApproxModelExportFMI20Code, gp, kJ1, "j1", 0, 0, NULL)) return;
  CHECK_EQ_INT(1, files.calls);
  snprintf(want, sizeof want, "%s/j1.c", work);
  CHECK_EQ_STR(want, files.names[0]);
  /* The structure of the model's own code has to come before the FMI definitions. Both pointers
     lie in the same buffer, so comparing them compares the positions in the text. */
  defines = strstr(files.firstText,
                   "#define MODEL_IDENTIFIER m1\n#define MODEL_GUID       \"{g1}\"\n\n"
                   "#ifndef DISABLE_FMI2_FUNCTION_PREFIX\n#define FMI2_FUNCTION_PREFIX m1_\n#endif\n");
  CHECK(defines != NULL && strstr(files.firstText, "struct QVCalculationOptions") != NULL &&
        strstr(files.firstText, "struct QVCalculationOptions") < defines);
  for (i = 0; i < sizeof fragments / sizeof fragments[0]; ++i) {
    CHECK(strstr(files.firstText, fragments[i]) != NULL);
    if (!strstr(files.firstText, fragments[i])) fprintf(stderr, "  missing: %s\n", fragments[i]);
  }
  /* Clears the record and writes j1.c again, so the checks of the FMI 2.0 text must be finished by
     now. */
  if (!exportUnit(QXApproxModelExportFMI30Code, gp, kJ1, "j1", 0, 0, NULL)) return;
  for (i = 0; i < sizeof fragments3 / sizeof fragments3[0]; ++i) {
    CHECK(strstr(files.firstText, fragments3[i]) != NULL);
    if (!strstr(files.firstText, fragments3[i])) fprintf(stderr, "  missing: %s\n", fragments3[i]);
  }
}

/* The model info of a case: id m1, guid {g1}, unnamed variables, derivative outputs. */
static void infoFor(const Case* k, char* info, size_t capacity) {
  int i, n;
  /* For three inputs and two outputs this writes three empty objects in the input array and two in
     the output array. The empty objects leave the naming to the library's defaults, x[0], f[0] and
     so on. */
  n = snprintf(info, capacity, "{\"model\":{\"id\":\"m1\",\"guid\":\"{g1}\"},\"input\":[");
  for (i = 0; i < (int)k->nIn; ++i) n += snprintf(info + n, capacity - (size_t)n, "%s{}", i ? "," : "");
  n += snprintf(info + n, capacity - (size_t)n, "],\"output\":[");
  for (i = 0; i < (int)k->nOut; ++i) n += snprintf(info + n, capacity - (size_t)n, "%s{}", i ? "," : "");
  snprintf(info + n, capacity - (size_t)n, "],\"der_outputs\":true}");
}

static void testFmi2(const Case* k) {
  char info[512], so[64];
  size_t v;
  infoFor(k, info, sizeof info);
  /* Exported once and compiled by each compiler in turn, so a difference between the runs lies
     with the compiler and not with the text. */
  if (!exportUnit(QXApproxModelExportFMI20Code, k->model, info, "fmi2", 0, 0, NULL)) return;
  CHECK_EQ_INT(1, files.calls);
  compileAgainstStandardHeaders(k->what);
  for (v = 0; v < sizeof kCompilers / sizeof kCompilers[0]; ++v) {
    Fmi2 u;
    if (!haveCompiler(kCompilers[v])) continue;
    snprintf(so, sizeof so, "fmi2_%d.so", (int)v);
    if (compileUnit(kCompilers[v], so)) {
      /* The negated string is 0, so this check fails whenever it is reached and its text says what
         was expected. */
      CHECK(!"the FMI 2.0 unit compiles");
      fprintf(stderr, "  %s: %s\n", k->what, kCompilers[v]);
      continue;
    }
    if (!loadFmi2(&u, so)) continue;
    live = 0;
    driveFmi2(&u, k);
    CHECK_EQ_INT(0, live);
    /* The next case builds a library under the same name. If this one were still loaded, dlopen
       could hand back the old code for that path. */
    dlclose(u.handle);
  }
}

/* ---- FMI 3.0 ---- */

typedef struct {
  void* handle;
/* Used like the FMI 2.0 list, for the members and for the lookups, so an absent function is
   reported by name before anything is called. */
#define FMI3_FUNCTIONS(X)                                                                                              \
  X(GetVersion)                                                                                                        \
  X(SetDebugLogging)                                                                                                   \
  X(InstantiateModelExchange)                                                                                          \
  X(InstantiateCoSimulation)                                                                                           \
  X(InstantiateScheduledExecution)                                                                                     \
  X(FreeInstance)                                                                                                      \
  X(EnterInitializationMode)                                                                                           \
  X(ExitInitializationMode)                                                                                            \
  X(EnterEventMode) X(Terminate) X(Reset) X(GetFloat32) X(SetFloat32) X(GetFloat64) X(SetFloat64) X(GetInt8)           \
      X(SetInt8) X(GetUInt8) X(SetUInt8) X(GetInt16) X(SetInt16) X(GetUInt16) X(SetUInt16) X(GetInt32) X(SetInt32)     \
          X(GetUInt32) X(SetUInt32) X(GetInt64) X(SetInt64) X(GetUInt64) X(SetUInt64) X(GetBoolean) X(SetBoolean)      \
              X(GetString) X(SetString) X(GetBinary) X(SetBinary) X(GetClock) X(SetClock)                              \
                  X(GetNumberOfVariableDependencies) X(GetVariableDependencies) X(GetFMUState) X(SetFMUState)          \
                      X(FreeFMUState) X(SerializedFMUStateSize) X(SerializeFMUState) X(DeserializeFMUState)            \
                          X(GetDirectionalDerivative) X(GetAdjointDerivative) X(EnterConfigurationMode)                \
                              X(ExitConfigurationMode) X(GetIntervalDecimal) X(GetIntervalFraction) X(GetShiftDecimal) \
                                  X(GetShiftFraction) X(SetIntervalDecimal) X(SetIntervalFraction) X(SetShiftDecimal)  \
                                      X(SetShiftFraction) X(EvaluateDiscreteStates) X(UpdateDiscreteStates)            \
                                          X(EnterContinuousTimeMode) X(CompletedIntegratorStep) X(SetTime)             \
                                              X(SetContinuousStates) X(GetContinuousStateDerivatives)                  \
                                                  X(GetEventIndicators) X(GetContinuousStates)                         \
                                                      X(GetNominalsOfContinuousStates) X(GetNumberOfEventIndicators)   \
                                                          X(GetNumberOfContinuousStates) X(EnterStepMode)              \
                                                              X(GetOutputDerivatives) X(DoStep)                        \
                                                                  X(ActivateModelPartition)
#define FMI3_MEMBER(name) fmi3##name##TYPE* name;
  FMI3_FUNCTIONS(FMI3_MEMBER)
} Fmi3;

static int loadFmi3(Fmi3* u, const char* so) {
  char path[1200];
  int complete = 1;
  snprintf(path, sizeof path, "%s/%s", work, so);
  memset(u, 0, sizeof *u);
  u->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  CHECK(u->handle != NULL);
  if (!u->handle) return 0;
#define FMI3_RESOLVE(name)                                 \
  *(void**)(&u->name) = dlsym(u->handle, "m1_fmi3" #name); \
  if (!u->name) fprintf(stderr, "  missing m1_fmi3%s\n", #name), complete = 0;
  FMI3_FUNCTIONS(FMI3_RESOLVE)
  CHECK(complete);
  return complete;
}

static void logger3(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category, fmi3String message) {
  (void)environment;
  (void)status;
  (void)category;
  /* FMI 3.0 delivers a finished message, not a format. Copying it through %s keeps a percent sign
     in it from being read as a conversion. */
  snprintf(lastLog, sizeof lastLog, "%s", message);
  ++logCalls;
  if (watchFor && strcmp(watchFor, lastLog) == 0) ++watchHits;
}

static fmi3Instance instantiate3(const Fmi3* u, int coSimulation) {
  /* Both branches turn logging on, because the checks read the messages. The co-simulation one
     declines event mode and early return and names no intermediate variables. */
  fmi3Instance c = coSimulation ? u->InstantiateCoSimulation("unit", "{g1}", "", fmi3False, fmi3True, fmi3False,
                                                             fmi3False, NULL, 0, NULL, logger3, NULL)
                                : u->InstantiateModelExchange("unit", "{g1}", "", fmi3False, fmi3True, NULL, logger3);
  CHECK(c != NULL);
  return c;
}

static fmi3Status setInputs3(const Fmi3* u, fmi3Instance c, const Case* k, int p) {
  size_t i;
  fmi3Status status = fmi3OK;
  for (i = 0; i < k->nIn && status == fmi3OK; ++i) {
    const fmi3ValueReference vr = (fmi3ValueReference)i;
    const double x = coordinate(k, p, i);
    if (k->levels[i]) {
      /* The same two encodings as for FMI 2.0, but carried as 64-bit integers and with an explicit
         count of values. */
      const fmi3Int64 code = k->tabulated ? 1 + (p + (int)i) % k->levels[i] : (fmi3Int64)x;
      status = u->SetInt64(c, &vr, 1, &code, 1);
    } else {
      status = u->SetFloat64(c, &vr, 1, &x, 1);
    }
  }
  return status;
}

static void checkPoint3(const Fmi3* u, fmi3Instance c, const Case* k, int p) {
  double got[2 + 6], seed[3], dv[2];
  fmi3ValueReference vr[2 + 6], known[3], unknown[2];
  /* The helpers written for plain unsigned references serve here too, so all three FMI versions
     are held to one numbering. */
  const size_t n = outputReferences(k, vr), nKnown = seedOf(k, known, seed);
  size_t o;
  for (o = 0; o < k->nOut; ++o) unknown[o] = (fmi3ValueReference)(k->nIn + o);
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, vr, n, got, n));
  CHECK_EQ_INT(fmi3OK, u->GetDirectionalDerivative(c, unknown, k->nOut, known, nKnown, seed, nKnown, dv, k->nOut));
  checkAgainstLibrary(k, p, got, dv);
}

static void driveFmi3(const Fmi3* u, const Case* k) {
  /* The reference of the independent variable, the number checkTexts finds as
     INDEPENDENT_TIME_REFERENCE in the exported text. */
  const fmi3ValueReference output = (fmi3ValueReference)k->nIn, time = 1073741822u, first = 0;
  fmi3Instance c;
  fmi3FMUState state = NULL, restored = NULL;
  /* count begins at 7 and the flags below at true, so the zeros and falses expected later show
     that the unit really wrote its results. */
  size_t size = 0, count = 7;
  fmi3Byte* bytes;
  double before, after, value, shift;
  fmi3Float32 single;
  fmi3Boolean event = fmi3True, terminate = fmi3True, early = fmi3True, flag = fmi3True;
  fmi3Int64 integer;
  fmi3Int32 order = 1;
  const fmi3String errorsOnly[] = {"logStatusError"};
  int p, calls;

  CHECK_EQ_STR("3.0", u->GetVersion());
  CHECK(u->InstantiateCoSimulation("unit", "{G1}", "", fmi3False, fmi3True, fmi3False, fmi3False, NULL, 0, NULL,
                                   logger3, NULL) == NULL);
  CHECK_LOG("invalid instantiation token ({g1} expected).");
  CHECK(u->InstantiateModelExchange("", "{g1}", "", fmi3False, fmi3True, NULL, logger3) == NULL);
  CHECK_LOG("missing instance name.");
  CHECK(u->InstantiateScheduledExecution("unit", "{g1}", "", fmi3False, fmi3True, NULL, logger3, NULL, NULL, NULL) ==
        NULL);
  CHECK_LOG("fmi3InstantiateScheduledExecution: the Scheduled Execution interface is not supported.");

  /* Co-simulation. */
  c = instantiate3(u, 1);
  if (!c) return;
  CHECK_LOG("fmi3InstantiateCoSimulation: succeeded.");
  CHECK_EQ_INT(fmi3OK, u->EnterInitializationMode(c, fmi3False, 0.0, 0.5, fmi3False, 0.0));
  /* The start time passed one line above is 0.5, and the independent variable has to show it at
     once. */
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &time, 1, &value, 1));
  CHECK_NEAR(value, 0.5, 0.0);
  CHECK_EQ_INT(fmi3OK, u->ExitInitializationMode(c));
  for (p = 0; p < 3; ++p) {
    CHECK_EQ_INT(fmi3OK, setInputs3(u, c, k, p));
    checkPoint3(u, c, k, p);
  }
  if (!k->constant && !k->levels[1]) {
    const fmi3ValueReference b = 1;
    CHECK_EQ_INT(fmi3OK, u->Reset(c));
    CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &b, 1, &value, 1));
    CHECK_NEAR(value, 0.5, 0.0);
    CHECK_EQ_INT(fmi3OK, u->ExitInitializationMode(c));
  }
  CHECK_EQ_INT(fmi3OK, setInputs3(u, c, k, 0));
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &output, 1, &before, 1));
  CHECK_EQ_INT(fmi3OK, u->GetFMUState(c, &state));
  CHECK_EQ_INT(fmi3OK, u->SerializedFMUStateSize(c, state, &size));
  bytes = (fmi3Byte*)malloc(size);
  CHECK_EQ_INT(fmi3OK, u->SerializeFMUState(c, state, bytes, size));
  /* The short buffer is refused without losing the instance, which goes on to change and restore
     its state. */
  CHECK_EQ_INT(fmi3Error, u->SerializeFMUState(c, state, bytes, size - 1));
  CHECK(strstr(lastLog, "fmi3SerializeFMUState: invalid buffer size - ") == lastLog);
  CHECK_EQ_INT(fmi3OK, setInputs3(u, c, k, 1));
  CHECK_EQ_INT(fmi3OK, u->SetFMUState(c, state));
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &output, 1, &after, 1));
  CHECK_NEAR(after, before, 0.0);
  CHECK_EQ_INT(fmi3OK, setInputs3(u, c, k, 2));
  CHECK_EQ_INT(fmi3OK, u->DeserializeFMUState(c, bytes, size, &restored));
  CHECK_EQ_INT(fmi3OK, u->SetFMUState(c, restored));
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &output, 1, &after, 1));
  CHECK_NEAR(after, before, 0.0);
  CHECK_EQ_INT(fmi3OK, u->FreeFMUState(c, &state));
  CHECK_EQ_INT(fmi3OK, u->FreeFMUState(c, &restored));
  CHECK(state == NULL && restored == NULL);
  free(bytes);
  CHECK_EQ_INT(fmi3OK, u->SetDebugLogging(c, fmi3True, 0, NULL));
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &output, 1, &value, 1));
  watchFor = "fmi3GetFloat64: Internal model already been evaluated. Using cached value.";
  watchHits = 0;
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &output, 1, &value, 1));
  CHECK_EQ_INT(1, watchHits);
  CHECK_EQ_INT(fmi3OK, u->SetDebugLogging(c, fmi3True, 1, errorsOnly));
  calls = logCalls;
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &output, 1, &value, 1));
  CHECK_EQ_INT(calls, logCalls);
  CHECK_EQ_INT(fmi3OK, u->SetDebugLogging(c, fmi3True, 0, NULL));
  CHECK_EQ_INT(fmi3OK, u->DoStep(c, 1.5, 0.5, fmi3True, &event, &terminate, &early, &value));
  CHECK(event == fmi3False && terminate == fmi3False && early == fmi3False);
  /* The end of the step, 1.5 + 0.5 = 2.0, comes back as the last successful time and must also be
     the new value of the time variable. */
  CHECK_NEAR(value, 2.0, 0.0);
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &time, 1, &value, 1));
  CHECK_NEAR(value, 2.0, 0.0);
  CHECK_EQ_INT(fmi3Warning, u->GetOutputDerivatives(c, &output, 1, &order, &value, 1));
  CHECK_EQ_INT(0, value != 0.0);
  /* The refused clock, interval, dependency and configuration functions. */
  CHECK_EQ_INT(fmi3OK, u->GetShiftDecimal(c, NULL, 0, NULL));
  CHECK_EQ_INT(fmi3Error, u->GetShiftDecimal(c, &first, 1, &shift));
  CHECK_EQ_INT(fmi3Error, u->SetIntervalDecimal(c, &first, 1, &shift));
  CHECK_EQ_INT(fmi3Error, u->GetNumberOfVariableDependencies(c, output, &count));
  CHECK_LOG("fmi3GetNumberOfVariableDependencies: per-element dependencies are not provided.");
  CHECK_EQ_INT(fmi3Error, u->EnterConfigurationMode(c));
  CHECK_LOG("fmi3EnterConfigurationMode: the model has no structural parameters.");
  CHECK_EQ_INT(fmi3Error, u->ActivateModelPartition(c, 0, 0.0));
  CHECK_LOG("fmi3ActivateModelPartition: the Scheduled Execution interface is not supported.");
  CHECK_EQ_INT(fmi3OK, u->GetFloat32(c, NULL, 0, NULL, 0));
  CHECK_EQ_INT(fmi3OK, u->Terminate(c)); /* the refusals above leave the state */
  CHECK_EQ_INT(fmi3OK, u->GetFloat64(c, &output, 1, &value, 1));
  calls = logCalls;
  u->FreeInstance(c);
  CHECK_EQ_INT(calls + 1, logCalls); /* terminated: the trace only */

  /* Model exchange: no continuous states; a co-simulation call fails for good. */
  c = instantiate3(u, 0);
  if (!c) return;
  CHECK_EQ_INT(fmi3OK, u->SetTime(c, 0.25));
  CHECK_EQ_INT(fmi3OK, u->ExitInitializationMode(c));
  CHECK_EQ_INT(fmi3OK, u->GetNumberOfContinuousStates(c, &count));
  CHECK_EQ_INT(0, count);
  CHECK_EQ_INT(fmi3OK, u->GetNumberOfEventIndicators(c, &count));
  CHECK_EQ_INT(0, count);
  CHECK_EQ_INT(fmi3OK, u->GetContinuousStates(c, NULL, 0));
  CHECK_EQ_INT(fmi3OK, u->CompletedIntegratorStep(c, fmi3True, &event, &terminate));
  /* The results the importer does not ask for may be NULL; the unit has to test each pointer
     before writing. */
  CHECK_EQ_INT(fmi3OK, u->UpdateDiscreteStates(c, &flag, NULL, NULL, NULL, NULL, &value));
  CHECK(flag == fmi3False && value == 0.0);
  CHECK_EQ_INT(fmi3OK, u->EnterContinuousTimeMode(c));
  CHECK_EQ_INT(fmi3OK, setInputs3(u, c, k, 1));
  checkPoint3(u, c, k, 1);
  /* Step mode belongs to co-simulation, so a model-exchange instance refuses it. Even Reset is
     refused from then on, and freeing the instance is what remains. */
  CHECK_EQ_INT(fmi3Error, u->EnterStepMode(c));
  CHECK_LOG("fmi3EnterStepMode: invalid call sequence.");
  CHECK_EQ_INT(fmi3Error, u->Reset(c));
  CHECK_LOG("fmi3Reset: invalid call sequence.");
  u->FreeInstance(c);

  /* Wrong calls, each on a fresh instance. */
  c = instantiate3(u, 0);
  CHECK_EQ_INT(fmi3OK, u->ExitInitializationMode(c));
  CHECK_EQ_INT(fmi3Error, u->SetContinuousStates(c, &value, 1));
  CHECK_LOG("fmi3SetContinuousStates: Invalid argument nContinuousStates = 1 (0 expected)");
  u->FreeInstance(c);
  c = instantiate3(u, 1);
  /* One scalar reference stands for one value, so a count of 2 has to be refused before the single
     double is overrun. */
  CHECK_EQ_INT(fmi3Error, u->GetFloat64(c, &output, 1, &value, 2));
  CHECK_LOG("fmi3GetFloat64: invalid argument nValues = 2 (1 expected).");
  u->FreeInstance(c);
  c = instantiate3(u, 1);
  CHECK_EQ_INT(fmi3Error, u->GetFloat32(c, &first, 1, &single, 1));
  CHECK_LOG("fmi3GetFloat32: value reference is out of range");
  u->FreeInstance(c);
  c = instantiate3(u, 1);
  if (k->levels[0]) {
    /* Position 0 lies just below the first one, while the FMI 2.0 test goes past the last, so
       together they cover both ends of the table. */
    const fmi3Int64 bad = k->tabulated ? 0 : 99;
    CHECK_EQ_INT(fmi3OK, u->GetInt64(c, &first, 1, &integer, 1));
    CHECK_EQ_INT(k->tabulated ? 1 : (int)k->level[0][0], integer);
    CHECK_EQ_INT(fmi3Error, u->SetInt64(c, &first, 1, &bad, 1));
    snprintf(lastLog + sizeof lastLog / 2, sizeof lastLog / 2, "fmi3SetInt64: invalid #i0# enumerator value %d.",
             (int)bad);
    CHECK_LOG(lastLog + sizeof lastLog / 2);
  } else {
    const fmi3ValueReference inputAndOutput[3] = {0, 0, output};
    const double values[3] = {0.5, 0.5, 1.0};
    CHECK_EQ_INT(fmi3Error, u->SetFloat64(c, inputAndOutput, 3, values, 3));
    CHECK(strstr(lastLog, "fmi3SetFloat64: cannot modify #r") == lastLog);
  }
  calls = logCalls;
  u->FreeInstance(c);
  CHECK_EQ_INT(calls + 1, logCalls); /* the error state: no warning */
  c = instantiate3(u, 1);
  calls = logCalls;
  u->FreeInstance(c);
  CHECK_EQ_INT(calls + 2, logCalls); /* instantiated: the warning and the trace */
}

static void testFmi3(const Case* k) {
  /* Runs as testFmi2 does, without the count of live blocks, since an FMI 3.0 unit gets no memory
     functions from the importer. */
  char info[512], so[64];
  size_t v;
  infoFor(k, info, sizeof info);
  if (!exportUnit(QXApproxModelExportFMI30Code, k->model, info, "fmi3", 0, 0, NULL)) return;
  CHECK_EQ_INT(1, files.calls);
  compileAgainstStandardHeaders(k->what);
  for (v = 0; v < sizeof kCompilers / sizeof kCompilers[0]; ++v) {
    Fmi3 u;
    if (!haveCompiler(kCompilers[v])) continue;
    snprintf(so, sizeof so, "fmi3_%d.so", (int)v);
    if (compileUnit(kCompilers[v], so)) {
      CHECK(!"the FMI 3.0 unit compiles");
      fprintf(stderr, "  %s: %s\n", k->what, kCompilers[v]);
      continue;
    }
    if (!loadFmi3(&u, so)) continue;
    driveFmi3(&u, k);
    dlclose(u.handle);
  }
}

/* ---- FMI 1.0 ---- */

/* The model-exchange records and functions, as "fmiModelFunctions.h" declares them (the
   co-simulation ones come from "fmiFunctions.h"). */
typedef struct {
  /* Passed by value into the unit, so the members and their order have to agree with the
     declaration the unit was compiled against. Unlike the co-simulation record it has no fourth
     member. */
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
} MeCallbacks;
/* Written by the unit through a pointer, so this layout too must agree with the unit's own
   declaration member by member. */
typedef struct {
  fmiBoolean iterationConverged, stateValueReferencesChanged, stateValuesChanged, terminateSimulation,
      upcomingTimeEvent;
  fmiReal nextEventTime;
} MeEventInfo;
typedef fmiComponent MeInstantiate(fmiString, fmiString, MeCallbacks, fmiBoolean);
typedef fmiStatus MeInitialize(fmiComponent, fmiBoolean, fmiReal, MeEventInfo*);
typedef fmiStatus MeStates(fmiComponent, fmiReal[], size_t);
typedef fmiStatus MeSetStates(fmiComponent, const fmiReal[], size_t);
typedef fmiStatus MeReferences(fmiComponent, fmiValueReference[], size_t);
typedef fmiStatus MeCompleted(fmiComponent, fmiBoolean*);
typedef fmiStatus MeEventUpdate(fmiComponent, fmiBoolean, MeEventInfo*);
typedef fmiStatus MeTime(fmiComponent, fmiReal);
typedef fmiStatus MeTerminate(fmiComponent);
typedef void MeFree(fmiComponent);

/* One table for both flavours. loadFmi1 fills the common members and those of the flavour asked
   for, and the others stay NULL from the memset, so the caller must use the same flag throughout. */
typedef struct {
  void* handle;
  fmiSetRealTYPE* SetReal;
  fmiGetRealTYPE* GetReal;
  fmiSetIntegerTYPE* SetInteger;
  fmiGetIntegerTYPE* GetInteger;
  fmiSetBooleanTYPE* SetBoolean;
  fmiSetDebugLoggingTYPE* SetDebugLogging;
  /* co-simulation */
  fmiInstantiateSlaveTYPE* InstantiateSlave;
  fmiFreeSlaveInstanceTYPE* FreeSlaveInstance;
  fmiInitializeSlaveTYPE* InitializeSlave;
  fmiDoStepTYPE* DoStep;
  fmiTerminateSlaveTYPE* TerminateSlave;
  fmiResetSlaveTYPE* ResetSlave;
  fmiCancelStepTYPE* CancelStep;
  fmiGetStatusTYPE* GetStatus;
  fmiGetRealStatusTYPE* GetRealStatus;
  fmiGetRealOutputDerivativesTYPE* GetRealOutputDerivatives;
  /* model exchange */
  MeInstantiate* InstantiateModel;
  MeFree* FreeModelInstance;
  MeInitialize* Initialize;
  MeTerminate* Terminate;
  MeTime* SetTime;
  MeSetStates* SetContinuousStates;
  MeStates *GetContinuousStates, *GetDerivatives, *GetEventIndicators;
  MeReferences* GetStateValueReferences;
  MeCompleted* CompletedIntegratorStep;
  MeEventUpdate* EventUpdate;
} Fmi1;

/* Reports an absent symbol and clears the shared flag without stopping, so one run lists all that
   are absent and loadFmi1 fails a single check at the end. */
static void* resolve1(void* handle, const char* name, int* complete) {
  char full[128];
  void* p;
  snprintf(full, sizeof full, "m1_%s", name);
  p = dlsym(handle, full);
  if (!p) fprintf(stderr, "  missing %s\n", full), *complete = 0;
  return p;
}

static int loadFmi1(Fmi1* u, const char* so, int me) {
  char path[1200];
  int complete = 1;
  snprintf(path, sizeof path, "%s/%s", work, so);
  memset(u, 0, sizeof *u);
  u->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  CHECK(u->handle != NULL);
  if (!u->handle) return 0;
#define FMI1_RESOLVE(member, name) *(void**)(&u->member) = resolve1(u->handle, name, &complete)
  FMI1_RESOLVE(SetReal, "fmiSetReal");
  FMI1_RESOLVE(GetReal, "fmiGetReal");
  FMI1_RESOLVE(SetInteger, "fmiSetInteger");
  FMI1_RESOLVE(GetInteger, "fmiGetInteger");
  FMI1_RESOLVE(SetBoolean, "fmiSetBoolean");
  FMI1_RESOLVE(SetDebugLogging, "fmiSetDebugLogging");
  if (!me) {
    FMI1_RESOLVE(InstantiateSlave, "fmiInstantiateSlave");
    FMI1_RESOLVE(FreeSlaveInstance, "fmiFreeSlaveInstance");
    FMI1_RESOLVE(InitializeSlave, "fmiInitializeSlave");
    FMI1_RESOLVE(DoStep, "fmiDoStep");
    FMI1_RESOLVE(TerminateSlave, "fmiTerminateSlave");
    FMI1_RESOLVE(ResetSlave, "fmiResetSlave");
    FMI1_RESOLVE(CancelStep, "fmiCancelStep");
    FMI1_RESOLVE(GetStatus, "fmiGetStatus");
    FMI1_RESOLVE(GetRealStatus, "fmiGetRealStatus");
    FMI1_RESOLVE(GetRealOutputDerivatives, "fmiGetRealOutputDerivatives");
  } else {
    FMI1_RESOLVE(InstantiateModel, "fmiInstantiateModel");
    FMI1_RESOLVE(FreeModelInstance, "fmiFreeModelInstance");
    FMI1_RESOLVE(Initialize, "fmiInitialize");
    FMI1_RESOLVE(Terminate, "fmiTerminate");
    FMI1_RESOLVE(SetTime, "fmiSetTime");
    FMI1_RESOLVE(SetContinuousStates, "fmiSetContinuousStates");
    FMI1_RESOLVE(GetContinuousStates, "fmiGetContinuousStates");
    FMI1_RESOLVE(GetDerivatives, "fmiGetDerivatives");
    FMI1_RESOLVE(GetEventIndicators, "fmiGetEventIndicators");
    FMI1_RESOLVE(GetStateValueReferences, "fmiGetStateValueReferences");
    FMI1_RESOLVE(CompletedIntegratorStep, "fmiCompletedIntegratorStep");
    FMI1_RESOLVE(EventUpdate, "fmiEventUpdate");
  }
  CHECK(complete);
  return complete;
}

static void logger1(fmiComponent c, fmiString instance, fmiStatus status, fmiString category, fmiString format, ...) {
  va_list args;
  (void)c;
  (void)instance;
  (void)status;
  (void)category;
  va_start(args, format);
  vsnprintf(lastLog, sizeof lastLog, format, args);
  va_end(args);
  ++logCalls;
}

static fmiComponent instantiate1(const Fmi1* u, int me, const char* guid) {
  /* Both records may be locals, because FMI 1.0 takes them by value and the unit keeps no pointer
     into this frame. */
  const fmiCallbackFunctions cs = {logger1, allocateBlocks, freeBlock, NULL};
  const MeCallbacks callbacks = {logger1, allocateBlocks, freeBlock};
  return me ? u->InstantiateModel("unit", guid, callbacks, fmiTrue)
            : u->InstantiateSlave("unit", guid, "", "", 0.0, fmiFalse, fmiFalse, cs, fmiTrue);
}

/* Enumerated inputs take the 1-based position of their level. */
static fmiStatus setInputs1(const Fmi1* u, fmiComponent c, const Case* k, int p) {
  size_t i;
  fmiStatus status = fmiOK;
  for (i = 0; i < k->nIn && status == fmiOK; ++i) {
    const fmiValueReference vr = (fmiValueReference)i;
    const double x = coordinate(k, p, i);
    if (k->levels[i]) {
      /* Unlike the later versions this does not ask whether the unit is tabulated. Level 0 at
         point 0 is sent as 1 in either case. */
      const fmiInteger code = 1 + (p + (int)i) % k->levels[i];
      status = u->SetInteger(c, &vr, 1, &code);
    } else {
      status = u->SetReal(c, &vr, 1, &x);
    }
  }
  return status;
}

static void checkPoint1(const Fmi1* u, fmiComponent c, const Case* k, int p) {
  double got[2 + 6];
  unsigned vr[2 + 6];
  const size_t n = outputReferences(k, vr);
  CHECK_EQ_INT(fmiOK, u->GetReal(c, vr, n, got));
  /* FMI 1.0 has no directional derivatives, so the NULL leaves out that comparison. The derivative
     outputs are still checked. */
  checkAgainstLibrary(k, p, got, NULL);
}

/* The co-simulation slave keeps no call-sequence state and its outputs do not depend on
   time: a step right after instantiation evaluates the model at the start values, one
   before the initialization at the inputs set; a second initialization, negative, zero
   and NaN steps, values set and read after the termination and resets at any point
   answer fmiOK, the outputs always the model's at the current inputs. Only a cancel is
   refused, with its own message. */
static void anyOrder1(const Fmi1* u, const Case* k) {
  fmiComponent c = instantiate1(u, 0, "{g1}");
  if (!c) return;
  CHECK_EQ_INT(fmiOK, u->DoStep(c, 0.0, 0.5, fmiTrue));
  CHECK_EQ_INT(fmiOK, setInputs1(u, c, k, 0));
  /* The inputs were set before any initialization, and the check after this step requires that
     they were taken over. */
  CHECK_EQ_INT(fmiOK, u->DoStep(c, 0.5, 0.5, fmiTrue));
  checkPoint1(u, c, k, 0);
  CHECK_EQ_INT(fmiOK, u->InitializeSlave(c, 0.0, fmiFalse, 0.0));
  CHECK_EQ_INT(fmiOK, u->InitializeSlave(c, 2.0, fmiTrue, 1.0));
  CHECK_EQ_INT(fmiOK, u->DoStep(c, 0.0, -0.5, fmiTrue));
  /* The step is logged with the arguments exactly as given, the negative size included. */
  CHECK_LOG("fmiDoStep: currentCommunicationPoint = 0, communicationStepSize = -0.5, newStep = fmiTrue");
  CHECK_EQ_INT(fmiOK, setInputs1(u, c, k, 1));
  CHECK_EQ_INT(fmiOK, u->DoStep(c, NAN, NAN, fmiFalse));
  CHECK_EQ_INT(fmiOK, u->DoStep(c, -1.0, 0.0, fmiTrue));
  checkPoint1(u, c, k, 1);
  CHECK_EQ_INT(fmiError, u->CancelStep(c));
  CHECK_LOG("fmiCancelStep: Can be called when fmiDoStep returned fmiPending. This is not the case.");
  CHECK_EQ_INT(fmiOK, u->TerminateSlave(c));
  CHECK_EQ_INT(fmiOK, u->TerminateSlave(c));
  checkPoint1(u, c, k, 1);
  /* Point 2 differs from point 1, so the check that follows shows that the terminated slave
     evaluated the new inputs and did not repeat an old result. */
  CHECK_EQ_INT(fmiOK, setInputs1(u, c, k, 2));
  CHECK_EQ_INT(fmiOK, u->DoStep(c, 3.0, 0.5, fmiTrue));
  checkPoint1(u, c, k, 2);
  /* A reset changes nothing: the inputs keep their values. */
  CHECK_EQ_INT(fmiOK, u->ResetSlave(c));
  CHECK_EQ_INT(fmiOK, u->ResetSlave(c));
  checkPoint1(u, c, k, 2);
  CHECK_EQ_INT(fmiOK, u->InitializeSlave(c, 0.0, fmiFalse, 0.0));
  CHECK_EQ_INT(fmiOK, u->DoStep(c, 0.0, 0.5, fmiTrue));
  checkPoint1(u, c, k, 2);
  u->FreeSlaveInstance(c);
}

/* What both flavours share: refusals, points, the accessors' errors. */
static void driveFmi1(const Fmi1* u, const Case* k, int me) {
  /* References work as in the later versions: the first output follows the inputs, and reference 0
     is an input of either type. */
  const fmiValueReference output = (fmiValueReference)k->nIn, first = 0;
  const char* const name = me ? "fmiInstantiateModel" : "fmiInstantiateSlave";
  fmiComponent c;
  fmiInteger integer;
  fmiBoolean flag = fmiTrue;
  double value, states[2] = {3.0, 0.0};
  char want[256];
  int p;
  MeEventInfo events;
  fmiValueReference references[2];

  CHECK(instantiate1(u, me, "{G1}") == NULL);
  snprintf(want, sizeof want, "%s: invalid GUID {G1} ({g1} expected).", name);
  CHECK_LOG(want);
  c = instantiate1(u, me, "{g1}");
  CHECK(c != NULL);
  if (!c) return;
  snprintf(want, sizeof want, "%s: succeeded, GUID={g1}.", name);
  CHECK_LOG(want);
  if (k->levels[0]) {
    CHECK_EQ_INT(fmiOK, u->GetInteger(c, &first, 1, &integer));
    /* The start value of an enumerated input is the position of its first level. */
    CHECK_EQ_INT(1, integer);
  }
  if (me)
    CHECK_EQ_INT(fmiOK, u->Initialize(c, fmiFalse, 0.0, &events));
  else
    CHECK_EQ_INT(fmiOK, u->InitializeSlave(c, 0.0, fmiFalse, 0.0));
  for (p = 0; p < 3; ++p) {
    CHECK_EQ_INT(fmiOK, setInputs1(u, c, k, p));
    checkPoint1(u, c, k, p);
  }
  CHECK_EQ_INT(fmiOK, u->SetDebugLogging(c, fmiFalse));
  CHECK_EQ_INT(fmiOK, u->SetDebugLogging(c, fmiTrue));
  if (!me) {
    fmiStatus status;
    fmiReal real;
    fmiInteger orders[2] = {1, 1};
    double zeros[2] = {5.0, 5.0};
    const fmiValueReference two[2] = {output, output};
    CHECK_EQ_INT(fmiOK, u->DoStep(c, 1.5, 0.5, fmiTrue));
    CHECK_EQ_INT(fmiError, u->CancelStep(c));
    CHECK_LOG("fmiCancelStep: Can be called when fmiDoStep returned fmiPending. This is not the case.");
    /* FMI 1.0 answers this query with an error where the FMI 2.0 unit answers fmi2Discard. The
       slave keeps working afterwards. */
    CHECK_EQ_INT(fmiError, u->GetStatus(c, fmiDoStepStatus, &status));
    CHECK_LOG(
        "fmiGetStatus: Can be called with fmiDoStepStatus when fmiDoStep returned fmiPending. This is not the "
        "case.");
    /* A status kind beyond the three is refused, never used as an index. */
    CHECK_EQ_INT(fmiError, u->GetRealStatus(c, (fmiStatusKind)7, &real));
    CHECK_EQ_INT(fmiWarning, u->GetRealOutputDerivatives(c, two, 2, orders, zeros));
    /* The array held 5.0 twice, so the zeros were written by the unit although it returned a
       warning. */
    CHECK(zeros[0] == 0.0 && zeros[1] == 0.0);
    CHECK_EQ_INT(fmiError, u->DoStep(NULL, 0.0, 1.0, fmiTrue));
  } else {
    MeEventInfo* none = NULL;
    CHECK_EQ_INT(fmiOK, u->SetTime(c, 0.5));
    /* The state reads 0 before it is set. states[0] then supplies the 3.0 that has to come back in
       states[1]. */
    CHECK_EQ_INT(fmiOK, u->GetContinuousStates(c, states + 1, 1));
    CHECK_EQ_INT(0, states[1] != 0.0);
    CHECK_EQ_INT(fmiOK, u->SetContinuousStates(c, states, 1));
    CHECK_EQ_INT(fmiOK, u->GetContinuousStates(c, states + 1, 1));
    CHECK_NEAR(states[1], 3.0, 0.0);
    CHECK_EQ_INT(fmiOK, u->GetDerivatives(c, &value, 1));
    CHECK_EQ_INT(0, value != 0.0);
    CHECK_EQ_INT(fmiOK, u->GetEventIndicators(c, NULL, 0));
    /* There is no real variable behind the continuous state, so each entry is filled with the
       undefined reference. */
    CHECK_EQ_INT(fmiOK, u->GetStateValueReferences(c, references, 2));
    CHECK(references[0] == fmiUndefinedValueReference && references[1] == fmiUndefinedValueReference);
    CHECK_EQ_INT(fmiOK, u->CompletedIntegratorStep(c, &flag));
    CHECK_EQ_INT(fmiFalse, flag);
    /* A null event info is reported and nothing is written through it. */
    CHECK_EQ_INT(fmiError, u->EventUpdate(c, fmiFalse, none));
    CHECK_LOG("fmiEventUpdate: Invalid argument eventInfo = NULL.");
    /* The same call with a valid record succeeds, so the NULL argument did not put the instance
       into its error state. */
    CHECK_EQ_INT(fmiOK, u->EventUpdate(c, fmiFalse, &events));
    CHECK_EQ_INT(fmiTrue, events.iterationConverged);
    CHECK_EQ_INT(fmiOK, u->Terminate(c));
    CHECK_EQ_INT(fmiOK, u->GetReal(c, &output, 1, &value));
    CHECK_EQ_INT(fmiError, setInputs1(u, c, k, 1));
    CHECK(strstr(lastLog, ": invalid call sequence.") != NULL);
  }
  if (me)
    u->FreeModelInstance(c);
  else
    u->FreeSlaveInstance(c);

  /* The accessors' errors, each on a fresh instance. */
  c = instantiate1(u, me, "{g1}");
  if (!c) return;
  if (k->levels[0]) {
    const fmiInteger bad = k->levels[0] + 1;
    CHECK_EQ_INT(fmiError, u->SetInteger(c, &first, 1, &bad));
    snprintf(want, sizeof want, "fmiSetInteger: invalid #i0# enumerator value %d.", (int)bad);
    CHECK_LOG(want);
  } else {
    const fmiValueReference inputAndOutput[2] = {0, output};
    const double values[2] = {0.5, 1.0};
    /* Input 0 may be set and the output may not, so the message has to name the second reference,
       3 for a model with three inputs. */
    CHECK_EQ_INT(fmiError, u->SetReal(c, inputAndOutput, 2, values));
    snprintf(want, sizeof want, "fmiSetReal: cannot modify #r%u# value.", (unsigned)output);
    CHECK_LOG(want);
  }
  if (me) {
    /* Asked only of model exchange, which tracks its state. anyOrder1 shows that the slave accepts
       calls in any order. */
    CHECK_EQ_INT(fmiError, u->GetReal(c, &output, 1, &value));
    CHECK_LOG("fmiGetReal: invalid call sequence.");
    u->FreeModelInstance(c);
  } else {
    u->FreeSlaveInstance(c);
  }
  c = instantiate1(u, me, "{g1}");
  CHECK_EQ_INT(fmiError, u->SetBoolean(c, &first, 1, &flag));
  CHECK_LOG("fmiSetBoolean: value reference is out of range");
  if (me) {
    u->FreeModelInstance(c);
    c = instantiate1(u, me, "{g1}");
    CHECK_EQ_INT(fmiOK, u->Initialize(c, fmiFalse, 0.0, &events));
    CHECK_EQ_INT(fmiError, u->Initialize(c, fmiFalse, 0.0, &events));
    CHECK_LOG("fmiInitialize: invalid call sequence.");
    u->FreeModelInstance(c);
    c = instantiate1(u, me, "{g1}");
    CHECK_EQ_INT(fmiOK, u->Initialize(c, fmiFalse, 0.0, &events));
    /* The unit has exactly one continuous state, so a count of 2 is refused. */
    CHECK_EQ_INT(fmiError, u->GetContinuousStates(c, states, 2));
    u->FreeModelInstance(c);
    c = instantiate1(u, me, "{g1}");
    CHECK_EQ_INT(fmiOK, u->Initialize(c, fmiFalse, 0.0, &events));
    u->FreeModelInstance(c);
    /* Can be read after the instance is gone, since logger1 copied the text into the harness's own
       buffer. */
    CHECK_LOG("fmiFreeModelInstance is called.");
  } else {
    u->FreeSlaveInstance(c);
  }
}

static void testFmi1(const Case* k, int me) {
  char info[512], so[64];
  size_t v;
  infoFor(k, info, sizeof info);
  if (!exportUnit(me ? QXApproxModelExportFMIMECode : QXApproxModelExportFMICSCode, k->model, info, "fmi1", 0, 0, NULL))
    return;
  CHECK_EQ_INT(1, files.calls);
  /* The two exports differ in the header they include, which shows that the flag chose the right
     one. */
  CHECK(strstr(files.firstText, me ? "#include \"fmiModelFunctions.h\"" : "#include \"fmiFunctions.h\"") != NULL);
  compileAgainstStandardHeaders(k->what);
  for (v = 0; v < sizeof kCompilers / sizeof kCompilers[0]; ++v) {
    Fmi1 u;
    if (!haveCompiler(kCompilers[v])) continue;
    /* The flag is part of the name, so the two flavours of one model never share a library file. */
    snprintf(so, sizeof so, "fmi1_%d_%d.so", me, (int)v);
    if (compileUnit(kCompilers[v], so)) {
      CHECK(!"the FMI 1.0 unit compiles");
      fprintf(stderr, "  %s: %s\n", k->what, kCompilers[v]);
      continue;
    }
    if (!loadFmi1(&u, so, me)) continue;
    live = 0;
    driveFmi1(&u, k, me);
    /* Limited to the slave, because the model-exchange unit refuses calls out of order. */
    if (!me) anyOrder1(&u, k);
    CHECK_EQ_INT(0, live);
    dlclose(u.handle);
  }
}

/* ---- The code exports: refusals and file names ---- */

/* The code exports' refusals, file names and callback. */
static void testCodeExports(const Model* gp) {
  /* Here a root that is not an object gives code 3, while the description export answers 10. The
     id becomes part of C identifiers and the guid part of a C string literal, so characters that
     would break either are refused. The last row has a NULL message and compares the code alone. */
  static const struct {
    const char* info;
    int code;
    const char* message;
  } refused[] = {
      {"{\"input\":[{},{},{}],\"output\":[{},{}]}", 3, "JSON DOM error: the object does not have member \"model\""},
      {"[]", 3, "JSON DOM error: value type must be \"Object\"."},
      {"{\"model\":{\"id\":\"m1\"},\"input\":[{},{},{}],\"output\":[{},{}]}", 3,
       "JSON DOM error: the object does not have member \"guid\""},
      {"{\"model\":{\"id\":\"m1;\",\"guid\":\"g\"},\"input\":[{},{},{}],\"output\":[{},{}]}", 10,
       "The \"id\" value of the model info must be a C identifier (a letter or an underscore, then letters, digits "
       "and underscores)."},
      {"{\"model\":{\"id\":\"m1\",\"guid\":\"\\\");int x;(\\\"\"},\"input\":[{},{},{}],\"output\":[{},{}]}", 10,
       "The \"guid\" value of the model info may hold no double quote, backslash, control character or \"?\?\"."},
      {"{\"model\":{\"id\":\"m1\",\"guid\":\"g\"},\"input\":[{},{}],\"output\":[{},{}]}", 3,
       "JSON DOM error: the \"input\" array has no element 2"},
      {"{\"model\":{\"id\":\"m1\",\"guid\":\"g\"},\"input\":[{},{},{}],\"output\":[{},{}],\"der_outputs\":0}", 3,
       "JSON DOM error: the \"der_outputs\" value has invalid type"},
      {"{nope", 10, NULL},
  };
  /* All four take the same arguments and have to refuse in the same words, so a single loop covers
     them. */
  static const CodeExport exports[] = {QXApproxModelExportFMI20Code, QXApproxModelExportFMI30Code,
                                       QXApproxModelExportFMICSCode, QXApproxModelExportFMIMECode};
  const char* info = "{\"model\":{\"id\":\"m1\",\"guid\":\"{g1}\"},\"input\":[{},{},{}],\"output\":[{},{}]}";
  QXErrorDescriptionImpl* e = NULL;
  char want[1200];
  size_t i, x;
  int k;
  for (x = 0; x < sizeof exports / sizeof exports[0]; ++x) {
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
      exportUnit(exports[x], gp, refused[i].info, "r", 0, refused[i].code, refused[i].message);
      /* A refusal has to come before the first callback, so that no partial output is left behind. */
      CHECK_EQ_INT(0, files.calls);
    }
    /* The calls below bypass exportUnit, so the record is cleared by hand for the count after
       them. */
    memset(&files, 0, sizeof files);
    CHECK_EQ_INT(0, exports[x](NULL, info, NULL, collect, 0, &e));
    /* A NULL model and a NULL callback share this message, while absent model info has one of its
       own. */
    check_error(e, 10, "Wrong usage.");
    CHECK_EQ_INT(0, exports[x](gp, info, NULL, NULL, 0, &e));
    check_error(e, 10, "Wrong usage.");
    CHECK_EQ_INT(0, exports[x](gp, NULL, NULL, collect, 0, &e));
    check_error(e, 10, "NULL pointer to the model metadata is given.");
    CHECK_EQ_INT(0, exports[x](NULL, info, NULL, collect, 0, NULL));
    CHECK_EQ_INT(0, files.calls);
    /* A split size of 1 spreads the model's code: base.c, base_0002.c, ... */
    if (exportUnit(exports[x], gp, info, "out", 1, 0, NULL)) {
      CHECK(files.calls >= 3);
      for (k = 0; k < files.calls && k < kMaxFiles; ++k) {
        int j, found = 0;
        if (k == 0)
          snprintf(want, sizeof want, "%s/out.c", work);
        else
          snprintf(want, sizeof want, "%s/out_%04d.c", work, k + 1);
        /* Counts how often the expected name occurs among the collected ones and demands exactly
           one, so the parts may arrive in any order. The second part, k = 1, is out_0002.c; the
           first has no number. */
        for (j = 0; j < files.calls && j < kMaxFiles; ++j) found += strcmp(want, files.names[j]) == 0;
        CHECK_EQ_INT(1, found);
      }
      /* The parts are compiled together into one library under strict warnings, so each of them
         needs its own complete declarations. */
      CHECK_EQ_INT(0, compileUnit("gcc -std=c99 -Wall -Wextra -Werror", "split.so"));
    }
    /* The default base, and a callback that stops at once. */
    memset(&files, 0, sizeof files);
    /* Set after the memset, which would erase it. The zero answer to the first file must end the
       export with code 7. */
    files.stopAt = 1;
    CHECK_EQ_INT(0, exports[x](gp, info, NULL, collect, 0, &e));
    check_error(e, 7, "Interrupted by user or an error encountered in the user-provided callback function.");
    CHECK_EQ_INT(1, files.calls);
    /* With a NULL base the export names the file itself, relative to the current folder. */
    CHECK_EQ_STR("sources/model.c", files.names[0]);
  }
}

int main(int argc, char** argv) {
  Model *gp, *categorical, *tabulated, *single, *constant;
  QXErrorDescriptionImpl* e = NULL;
  char command[1200];
  size_t i;
  /* The fourth argument picks one group, so the groups run as separate processes: 0 the
     description, code exports and texts, 1–5 the units of one model each. */
  const int group = argc > 3 ? atoi(argv[3]) : -1;
  if (argc < 3) return 2;
  snprintf(fixtures, sizeof fixtures, "%s", argv[1]);
  snprintf(harnesses, sizeof harnesses, "%s", argv[2]);
  snprintf(work, sizeof work, "%s/anvil-fmi-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  /* mkdtemp replaces the X characters in work itself, so the paths built later carry the final
     name. */
  if (!mkdtemp(work)) return 2;
  /* All the models are prepared whatever the group. Their NULL results are handled one by one
     below, so one failed training does not hide the results of the others. */
  gp = train(kGP, 3, 2, 0);
  categorical = train(kCategorical, 3, 2, 1);
  tabulated = train(kCategorical, 3, 1, 2);
  single = train(kGP, 2, 1, 0);
  constant = loadModelFile(fixtures, "constant-model.bin", 0);
  CHECK(constant != NULL);
  /* The categorical and the constant model may be NULL here, as testDescription checks both before
     using them. */
  if (gp && group <= 0) {
    testDescription(gp, categorical, constant);
    testCodeExports(gp);
    checkTexts(gp);
  }
  {
    /* The initializers follow the member order of Case: sizes, level counts, levels, tabulated,
       constant, tolerance. The levels must be those train gives input 0, as they are the values
       sent to the library and the unit. */
    const Case cases[] = {
        {"the fixture GP", gp, 3, 2, {0, 0, 0}, {{0}}, 0, 0, 1e-12},
        /* The GPs by categorical input carry the last-bit differences of the library's
           kernels and the exported loops a little further. */
        {"a GP with a categorical input", categorical, 3, 2, {3, 0, 0}, {{0, 1, 2}}, 0, 0, 1e-10},
        {"a GP with a tabulated input and one output", tabulated, 3, 1, {3, 0, 0}, {{0.5, 1.5, 2.5}}, 1, 0, 1e-10},
        {"a GP of one output", single, 2, 1, {0, 0, 0}, {{0}}, 0, 0, 1e-12},
        {"the constant model", constant, 2, 2, {0, 0, 0}, {{0}}, 0, 1, 1e-12},
    };
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      if (!cases[i].model || (group >= 0 && group != (int)i + 1)) continue;
      testFmi2(&cases[i]);
      testFmi3(&cases[i]);
      testFmi1(&cases[i], 0);
      testFmi1(&cases[i], 1);
    }
  }
  QXApproxModelFree(gp, &e);
  QXApproxModelFree(categorical, &e);
  QXApproxModelFree(tabulated, &e);
  QXApproxModelFree(single, &e);
  QXApproxModelFree(constant, &e);
  /* Releases the block of the last description, which allocate would otherwise have freed on its
     next call. */
  free(allocated);
  snprintf(command, sizeof command, "rm -rf %s", work);
  /* The empty body uses up the result of system, so a failed removal of the work folder does not
     change the outcome of the tests. */
  if (system(command)) {
  }
  return check_summary();
}
