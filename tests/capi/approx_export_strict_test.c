/* Every C format of the exported code compiles without a warning under gcc and clang at
   -std=c99 -O2 -Wall -Wextra -Werror (the stored models also at -O1 and -O3, where gcc's
   view of what a loop leaves unset changes): the C99 header and source (whole and spread over
   files), the C99 program, the MEX source (against the headers of the installed Octave),
   the FMI 1.0 co-simulation and model exchange units, the FMI 2.0 and 3.0 units (whole and
   split; against the stand-in headers of tests/fmi), for models of each kind the techniques
   build: the Gaussian processes with and without a trend, HDAGP, splines, trees of
   regression and classification, categorical inputs and constant outputs among them.
   Arguments: the directory of the stored models and of the FMI headers, then the case (an
   index into the table of main). */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "model_files.h"

typedef struct QXApproxModelImpl Model;

/* work is the fresh folder main makes, and everything the test writes goes below it. fmiHeaders is
   the folder argument as given; the compilers use it after a cd into the work folder, so a
   relative path would not be found from the caller's directory. mexHeaders stays empty when
   mkoctfile gives no folder, and the MEX source is then exported but not compiled. */
static char work[1024], fmiHeaders[1024], mexHeaders[1024];

enum { kPoints = 30 };

/* How a case's sample is laid out: a 6 x 5 grid of two inputs, 20 points of one input,
   the grid with input 0 at the levels 0, 1, 2 (a categorical input), or the grid of two
   outputs, the second constant. */
enum { kGridLayout, kLineLayout, kLevelsLayout, kConstantOutputLayout, kClassesLayout };

/* Trains a model on the sample of the layout, with the options as name, value pairs up to NULL.
   The caller frees the model; a failed build is reported and gives NULL. */
static Model* train(const char* const* options, int layout) {
  double x[kPoints][2], y[kPoints][2];
  /* The arrays keep two columns in every layout; n and m say how many of them the model is given. */
  const int n = layout == kLineLayout ? 1 : 2, m = layout == kConstantOutputLayout ? 2 : 1;
  const int count = layout == kLineLayout ? 20 : kPoints;
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  Model* model;
  int i;
  for (i = 0; i < count; ++i) {
    /* The inner division is one of integers: row 13 has 13 / 5 = 2, so input 0 is 2 / 5.0 = 0.4,
       and input 1 is 3 / 4.0 = 0.75. On the line, 20 points run from 0 to 19 / 19.0 = 1. */
    x[i][0] = layout == kLineLayout ? i / 19.0 : (i / 5) / 5.0;
    x[i][1] = (i % 5) / 4.0;
    /* The levels repeat every 3 rows and input 1 every 5, so each of the 15 pairs occurs twice in
       the 30 rows: rows 0 and 15 have the same inputs, and their outputs differ only by the last
       term below. */
    if (layout == kLevelsLayout) x[i][0] = (double)(i % 3);
    /* The last term depends on the row and not on the inputs, so the sample is not an exact
       function of them. On the line input 1 still enters here, though the model is not given it. */
    y[i][0] = 1.0 + sin(2.0 * x[i][0]) + x[i][1] * x[i][1] - 0.3 * x[i][0] * x[i][1] + 0.02 * sin(37.0 * i);
    y[i][1] = 5.0;
    /* Multiplying before the integer division gives three classes of ten rows: row 9 has 27 / 30 =
       0, row 10 has 30 / 30 = 1 and row 29 has 87 / 30 = 2. Dividing i by kPoints first would give
       0 everywhere. */
    if (layout == kClassesLayout) y[i][0] = (double)(3 * i / kPoints);
  }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
  /* The step from row to row is 2 whatever n and m are, as the arrays are two columns wide; with
     one input it skips the unused column. */
  model = QXApproxBuilderAPIBuild(builder, (uint64_t)count, (uint64_t)n, (uint64_t)m, &x[0][0], 2, 1, &y[0][0], 2, 1,
                                  NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, "strict", "", &error);
  CHECK(model != NULL);
  if (!model) fprintf(stderr, "  training failed: %d %s\n", takeError(error), lastMessage);
  QXApproxBuilderAPIFree(builder);
  return model;
}

/* A mixture of two quadratic response surfaces of the grid. */
static Model* mixture(void) {
  static const char* const rsm[] = {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", NULL};
  const double mean[2] = {0.0, 0.0}, deviation[2] = {1.0, 0.8};
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 2, 1, NULL);
  Model* model;
  size_t k;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputProperties(b, 2, mean, 1, 2, deviation, 1), 1);
  for (k = 0; k < 2; ++k) {
    Model* local = train(rsm, kGridLayout);
    /* The centres are (0.2, 0.4) and (0.7, 0.4), with the same diagonal covariance, so the
       components differ in place and in weight (1.0 and 1.5, which do not sum to 1). */
    const double centre[2] = {0.2 + 0.5 * (double)k, 0.4}, covariance[4] = {0.3, 0.0, 0.0, 0.35};
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetApproximator(b, k, local), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetMean(b, k, centre, 1), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetCovariance(b, k, covariance, 2, 0), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(b, k, 1.0 + 0.5 * (double)k), 1);
    /* Each local model is freed before the mixture is created below, so this relies on the builder
       not needing the caller's handle once the approximator is set. */
    QXApproxModelFree(local, NULL);
  }
  model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(model != NULL);
  QXApproxMixtureOfApproximatorsFreeBuilder(b);
  return model;
}

/* The file is relative to the work folder and may name a subfolder, which makeFolder must have
   made before. */
static void exportTo(const Model* model, QXApproxExportedFormat format, const char* name, const char* file) {
  char path[1300];
  QXErrorDescriptionImpl* error = NULL;
  snprintf(path, sizeof path, "%s/%s", work, file);
  CHECK_EQ_INT(QXApproxModelExportToFile(model, format, name, "", path, NULL, &error), 1);
}

/* The folder the files of a multi-file export go to (under the work folder). */
static char folder[1300];
/* The callback of the multi-file exports. It gets only a name and a text, so the target is the
   folder makeFolder set last. Folders in the name are dropped ("a/b.c" is written as "b.c"), which
   keeps all files in one place, where compileAll looks for them. It returns 0 when the file cannot
   be opened. */
static short writeFile(const char* fileName, const char* fileText) {
  char path[1600];
  const char* slash = strrchr(fileName, '/');
  FILE* f;
  snprintf(path, sizeof path, "%s/%s", folder, slash ? slash + 1 : fileName);
  f = fopen(path, "wb");
  CHECK(f != NULL);
  if (!f) return 0;
  fputs(fileText, f);
  fclose(f);
  return 1;
}

/* Besides making the folder, this points writeFile at it, so it has to be called before each
   multi-file export. */
static void makeFolder(const char* name) {
  char command[1500];
  snprintf(folder, sizeof folder, "%s/%s", work, name);
  snprintf(command, sizeof command, "mkdir -p %s", folder);
  CHECK_EQ_INT(0, system(command));
}

/* Compiles each C file of the folder (relative to the work folder) by the command (the
   flags and include folders), the output of a failure shown. */
static void compileAll(const char* what, const char* where, const char* compiler) {
  char command[4096];
  int status;
  /* Objects go to /dev/null, as only the diagnostics matter. The first file that fails ends the
     loop: its name and the first 30 lines of its log are printed and the shell's status is 1. In a
     folder without C files the pattern stays as it is, the compiler finds no such file, and that
     too is a failure. */
  snprintf(command, sizeof command,
           "cd %s/%s && for f in *.c; do %s -c -o /dev/null \"$f\" > compile.log 2>&1 || { echo \"$f:\"; head -30 "
           "compile.log; exit 1; }; done",
           work, where, compiler);
  status = system(command);
  if (status != 0) {
    CHECK_EQ_INT(0, status);
    fprintf(stderr, "  %s (%s): %s\n", what, where, compiler);
  }
}

/* The signature the four FMI exports share, so that checkModel can run them from one table. */
typedef short (*CodeExport)(const struct QXApproxModelImpl*, const char*, const char*, MultifileExportFileCallback,
                            const uint64_t, QXErrorDescriptionImpl**);

static int installed(const char* tool) {
  char command[256];
  snprintf(command, sizeof command, "command -v %s >/dev/null 2>&1", tool);
  return system(command) == 0;
}

/* Writes every export of the model first, each in its own folder, then compiles those folders with
   each installed compiler. With the MEX headers that is 11 folders for a compiler and level: two
   of C99, one of MEX and eight of FMI. everyLevel triples it. */
static void checkModel(const char* what, const Model* model, int everyLevel) {
  static const struct {
    const char* folder;
    CodeExport code;
  } units[] = {{"fmi1cs", QXApproxModelExportFMICSCode},
               {"fmi1me", QXApproxModelExportFMIMECode},
               {"fmi2", QXApproxModelExportFMI20Code},
               {"fmi3", QXApproxModelExportFMI30Code}};
  static const char* const compilers[] = {"gcc", "clang"};
  /* The order matters: without everyLevel only the first entry is used. */
  static const char* const levels[] = {"-O2", "-O1", "-O3"};
  char info[512], flags[2048], name[64];
  size_t n = 0, m = 0, i, u, c, l;
  int k;
  QXErrorDescriptionImpl* e = NULL;
  QXApproxModelGetSizeX(model, &n, &e);
  QXApproxModelGetSizeF(model, &m, &e);
  /* Describes the unit in JSON, with one empty object for each input and output: two inputs and
     one output give "input":[{},{}],"output":[{}]. k is the length so far, the place where the
     next piece starts, and must stay below the size of info. */
  k = snprintf(info, sizeof info, "{\"model\":{\"id\":\"m1\",\"guid\":\"{g1}\"},\"input\":[");
  for (i = 0; i < n; ++i) k += snprintf(info + k, sizeof info - (size_t)k, "%s{}", i ? "," : "");
  k += snprintf(info + k, sizeof info - (size_t)k, "],\"output\":[");
  for (i = 0; i < m; ++i) k += snprintf(info + k, sizeof info - (size_t)k, "%s{}", i ? "," : "");
  snprintf(info + k, sizeof info - (size_t)k, "],\"der_outputs\":true}");

  makeFolder("c99");
  exportTo(model, QXApproxExportedFormatC99Header, "m", "c99/m.h");
  exportTo(model, QXApproxExportedFormatC99Source, "m", "c99/m.c");
  exportTo(model, QXApproxExportedFormatC99Program, "", "c99/prog.c");
  makeFolder("c99spread");
  exportTo(model, QXApproxExportedFormatC99Header, "m", "c99spread/m.h");
  /* The pieces reach c99spread through writeFile, since that is the folder made last; the header
     was exported there just before. */
  CHECK_EQ_INT(1, QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatC99Source, "m", "m", "", writeFile,
                                                     2048, NULL, &e));
  makeFolder("mex");
  exportTo(model, QXApproxExportedFormatMexSource, "mexmodel", "mex/mexmodel.c");
  for (u = 0; u < sizeof units / sizeof units[0]; ++u)
    for (k = 0; k < 2; ++k) {
      snprintf(name, sizeof name, "%s%s", units[u].folder, k ? "split" : "");
      makeFolder(name);
      /* The unit is written whole with 0 and split with 2048. The two go to separate folders, such
         as fmi2 and fmi2split, so that one is not compiled among the files of the other. */
      CHECK_EQ_INT(1, units[u].code(model, info, "unit", writeFile, k ? 2048 : 0, &e));
    }
  for (c = 0; c < sizeof compilers / sizeof compilers[0]; ++c) {
    const char* const cc = compilers[c];
    /* A compiler that is not installed is skipped and does not fail the test; with neither, only
       the exports themselves are checked. */
    if (!installed(cc)) continue;
    for (l = 0; l < (everyLevel ? sizeof levels / sizeof levels[0] : 1); ++l) {
      const char* const level = levels[l];
      snprintf(flags, sizeof flags, "%s -std=c99 %s -Wall -Wextra -Werror", cc, level);
      /* The folder holds both m.c and prog.c; each is compiled by itself and nothing is linked. */
      compileAll(what, "c99", flags);
      compileAll(what, "c99spread", flags);
      if (mexHeaders[0]) {
        /* The MEX header is not C99-clean of itself: its own folder is a system one. */
        snprintf(flags, sizeof flags, "%s -std=c99 %s -Wall -Wextra -Werror -isystem %s", cc, level, mexHeaders);
        compileAll(what, "mex", flags);
      }
      for (u = 0; u < sizeof units / sizeof units[0]; ++u)
        for (k = 0; k < 2; ++k) {
          /* Must build the same names as the export loop above, or compileAll would look in a
             folder that does not exist. */
          snprintf(name, sizeof name, "%s%s", units[u].folder, k ? "split" : "");
          /* The FMI headers come in by -I and not as system headers, so a warning inside them is
             an error too. */
          snprintf(flags, sizeof flags, "%s -std=c99 %s -Wall -Wextra -Werror -fPIC -I%s", cc, level, fmiHeaders);
          compileAll(what, name, flags);
        }
    }
  }
}

int main(int argc, char** argv) {
  static const char* const gp[] = {"QXApprox/Technique", "GP", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const linear[] = {
      "QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Linear", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const quadratic[] = {
      "QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Quadratic", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const hdagp[] = {"QXApprox/Technique", "HDAGP", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const sgp[] = {
      "QXApprox/Technique", "SGP", "QXApprox/SGPNumberOfBasePoints", "12", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const tgp[] = {"QXApprox/Technique", "TGP", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const hda[] = {"QXApprox/Technique", "HDA", NULL};
  static const char* const rsm[] = {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", NULL};
  static const char* const splines[] = {"QXApprox/Technique", "SPLT", NULL};
  static const char* const smoothed[] = {
      "QXApprox/Technique", "SPLT", "/TSplines/Smooth", "true", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const pla[] = {"QXApprox/Technique", "PLA", NULL};
  static const char* const ta[] = {"QXApprox/Technique", "TA", NULL};
  static const char* const gbrt[] = {"QXApprox/Technique", "GBRT", "QXApprox/GBRTNumberOfTrees", "5", NULL};
  /* Output 0 is declared categorical, which goes with the layout whose output takes the values 0,
     1 and 2. */
  static const char* const classifier[] = {
      "QXApprox/Technique", "GBRT", "QXApprox/GBRTNumberOfTrees", "5", "QXApprox/CategoricalOutputs", "[0]", NULL};
  static const char* const categorical[] = {"QXApprox/Technique",
                                            "GP",
                                            "QXApprox/CategoricalVariables",
                                            "[0]",
                                            "//Encoding/InputsEncoding",
                                            "[[0,\"dummy\"]]",
                                            "QXApprox/AccuracyEvaluation",
                                            "on",
                                            NULL};
  static const char* const rsmCategorical[] = {
      "QXApprox/Technique", "RSM", "QXApprox/RSMType", "Interaction", "QXApprox/CategoricalVariables", "[0]", NULL};
  static const char* const constantGP[] = {"QXApprox/Technique", "GP", NULL};
  /* The position in this table is the case number of the command line, so an entry put in the
     middle renumbers those after it. A file takes precedence over options; with neither, the case
     is the mixture. */
  static const struct {
    const char* what;
    const char* const* options; /* NULL: the stored model of the file, or the mixture */
    int layout;
    const char* file;
  } cases[] = {
      {"GP", gp, kGridLayout, NULL},
      {"GP with a linear trend", linear, kGridLayout, NULL},
      {"GP with a quadratic trend", quadratic, kGridLayout, NULL},
      {"HDAGP", hdagp, kGridLayout, NULL},
      {"SGP", sgp, kGridLayout, NULL},
      {"TGP", tgp, kGridLayout, NULL},
      {"HDA", hda, kGridLayout, NULL},
      {"RSM", rsm, kGridLayout, NULL},
      {"splines", splines, kLineLayout, NULL},
      {"smoothed splines with estimates", smoothed, kLineLayout, NULL},
      {"PLA", pla, kGridLayout, NULL},
      {"TA", ta, kGridLayout, NULL},
      {"gradient-boosted trees", gbrt, kGridLayout, NULL},
      {"gradient-boosted classifier", classifier, kClassesLayout, NULL},
      {"GP with a categorical input", categorical, kLevelsLayout, NULL},
      {"RSM with a categorical input", rsmCategorical, kLevelsLayout, NULL},
      {"GP with a constant output", constantGP, kConstantOutputLayout, NULL},
      {"mixture of approximators", NULL, kGridLayout, NULL},
      {"the stored constant model", NULL, 0, "constant-model.bin"},
      {"the stored HDA model", NULL, 0, "hda-model.bin"},
      {"the stored tensored GP of a constant output", NULL, 0, "tgp-constant-output.bin"},
      {"the stored data-fusion VFGP model", NULL, 0, "df-vfgp-model.bin"},
      {"the stored sparse cokriging model", NULL, 0, "cokriging-sparse-model.bin"},
  };
  const int which = argc > 3 ? atoi(argv[3]) : -1;
  Model* model;
  char command[1300];
  FILE* p;
  if (argc < 4 || which < 0 || which >= (int)(sizeof cases / sizeof cases[0])) {
    fprintf(stderr, "usage: %s <models folder> <FMI headers folder> <case 0..%d>\n", argv[0],
            (int)(sizeof cases / sizeof cases[0]) - 1);
    return 2;
  }
  snprintf(fmiHeaders, sizeof fmiHeaders, "%s", argv[2]);
  /* popen starts a shell, so it succeeds even where mkoctfile is missing; fgets then reads nothing
     and mexHeaders is left empty. */
  if ((p = popen("mkoctfile -p OCTINCLUDEDIR 2>/dev/null", "r")) != NULL) {
    if (!fgets(mexHeaders, sizeof mexHeaders, p)) mexHeaders[0] = 0;
    /* The newline has to go: the path is put into a shell command, which would end there. */
    mexHeaders[strcspn(mexHeaders, "\r\n")] = 0;
    pclose(p);
  }
  snprintf(work, sizeof work, "%s/anvil-strict-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  /* mkdtemp replaces the X's in work itself, so from here on it holds the real path; the exports
     and commands must come after it. */
  if (!mkdtemp(work)) return 2;
  model = cases[which].file      ? loadModelFile(argv[1], cases[which].file, 0)
          : cases[which].options ? train(cases[which].options, cases[which].layout)
                                 : mixture();
  CHECK(model != NULL);
  if (model) {
    /* Stored models are compiled at all three levels, trained ones and the mixture only at -O2. */
    checkModel(cases[which].what, model, cases[which].file != NULL);
    QXApproxModelFree(model, NULL);
  }
  /* Any value of KEEP_WORK, even an empty one, keeps the generated files for inspection. */
  if (!getenv("KEEP_WORK")) {
    snprintf(command, sizeof command, "rm -rf %s", work);
    /* The result is read and dropped: a folder that could not be removed does not change the
       outcome of the test. */
    if (system(command)) {
    }
  } else {
    fprintf(stderr, "work: %s\n", work);
  }
  return check_summary();
}
