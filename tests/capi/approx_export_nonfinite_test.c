/* The exported code of a model answers inputs that are not ordinary numbers as the library
   does: at an infinite input and at a NaN input every value, derivative, accuracy estimate
   and estimate derivative the C99 header and source (compiled by gcc and tcc), the C99
   program, the MEX function, the C# class and the Octave function give has the library's
   kind (the same infinity, NaN where it is NaN, a number where it is a number, and then
   the library's number). The models are small: a 6 x 5 grid of a surface with a product
   of its inputs (for one case with a third input, constant in the sample; for one a third
   output, constant 0), each case one technique, or a stored data-fusion model.
   Arguments: the case (an index into the table of main), then the directory of the stored
   models. */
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

static char work[1024];

enum { MOST_INPUTS = 3, MOST_OUTPUTS = 3, MOST_POINTS = 12 };
enum { MAX_NUMBERS = MOST_POINTS * 2 * MOST_OUTPUTS * (1 + MOST_INPUTS) };

/* The points: each of the first two inputs infinite of either sign or NaN, the other at
   0.5, one ordinary point, then every input infinite (of one sign or of both), and two
   inputs NaN; a model of three inputs, whose third is constant in its sample, reads the
   first eight with the third at 0.5, the eighth with the first infinite and the third
   NaN. A model of one input reads input 0 of the first seven. */
static const double points[MOST_POINTS][MOST_INPUTS] = {{INFINITY, 0.5, 0.5},
                                                        {-INFINITY, 0.5, 0.5},
                                                        {0.5, INFINITY, 0.5},
                                                        {0.5, -INFINITY, 0.5},
                                                        {NAN, 0.5, 0.5},
                                                        {0.5, NAN, 0.5},
                                                        {0.3, 0.7, 0.5},
                                                        {INFINITY, 0.5, NAN},
                                                        {INFINITY, INFINITY, 0.5},
                                                        {-INFINITY, -INFINITY, 0.5},
                                                        {INFINITY, -INFINITY, 0.5},
                                                        {NAN, NAN, 0.5}};
static const int pointsOf[1 + MOST_INPUTS] = {0, 7, 11, 8};
/* The inputs and outputs of the model under test and the points it is evaluated at. */
static int N = 2, M = 1, POINTS = 7;

/* Of a model of two inputs the points 0 to 6 and 8 to 11. */
static const double* point(int p) { return points[N == 2 && p >= 7 ? p + 1 : p]; }

/* A case's exceptions (the README says so): the exported values of a GP with a trend are NaN
   at an infinite input where the library gives the trend's infinity; a co-kriging model's
   derivative by a finite input at an infinite one is NaN in the library, whose trend takes
   the product rule there (0 times the infinite regressor), and 0 in the exported code, which
   writes the trend's constant derivatives. */
enum { INFINITE_VALUES_NAN = 1, TREND_DERIVATIVES_AT_INFINITY = 2 };
static int exceptions = 0;

static double surface(double x0, double x1) { return 1.0 + 2.0 * x0 + 3.0 * x1 + 0.5 * x0 * x1; }

/* The model of the options (name, value pairs up to NULL) trained on the grid of 6 x 5
   points over [0, 1]^2 (one input: 30 points over [0, 1]). */
static Model* train(const char* const* options) {
  double x[30][MOST_INPUTS], y[30][MOST_OUTPUTS];
  int a, b, k = 0;
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  Model* model;
  for (a = 0; a < 6; ++a)
    for (b = 0; b < 5; ++b, ++k) {
      x[k][0] = a / 5.0;
      x[k][1] = b / 4.0;
      x[k][2] = 0.5;
      if (N == 1) x[k][0] = k / 29.0;
      y[k][0] = surface(x[k][0], x[k][1]) + (N == 1 ? 0.3 * sin(6.0 * x[k][0]) : 0.0);
      y[k][1] = 0.5 + sin(2.0 * x[k][0]) * x[k][1];
      y[k][2] = 0.0;
    }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
  model = QXApproxBuilderAPIBuild(builder, 30, (uint64_t)N, (uint64_t)M, &x[0][0], MOST_INPUTS, 1, &y[0][0],
                                  MOST_OUTPUTS, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, "nonfinite", "", &error);
  CHECK(model != NULL);
  QXApproxBuilderAPIFree(builder);
  return model;
}

/* A mixture of two quadratic response surfaces of the grid. */
static Model* mixture(void) {
  static const char* const rsm[] = {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", NULL};
  const double mean[2] = {0.5, 0.5}, deviation[2] = {0.3, 0.3};
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 2, 1, NULL);
  Model* model;
  size_t k;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputProperties(b, 2, mean, 1, 2, deviation, 1), 1);
  for (k = 0; k < 2; ++k) {
    Model* local = train(rsm);
    const double centre[2] = {0.2 + 0.5 * (double)k, 0.4}, covariance[4] = {0.3, 0.0, 0.0, 0.35};
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetApproximator(b, k, local), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetMean(b, k, centre, 1), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetCovariance(b, k, covariance, 2, 0), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(b, k, 1.0 + 0.5 * (double)k), 1);
    QXApproxModelFree(local, NULL);
  }
  model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(model != NULL);
  QXApproxMixtureOfApproximatorsFreeBuilder(b);
  return model;
}

/* The library's numbers point by point: the M values, their gradient (row i that of output
   i), then with estimates the M estimates and their gradient. The count. */
static int libraryNumbers(const Model* model, int hasAE, double* want) {
  int p, k = 0;
  for (p = 0; p < POINTS; ++p) {
    CHECK_EQ_INT(QXApproxModelCalcF(model, point(p), 1, want + k, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(model, point(p), 1, want + k + M, (size_t)N, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
    k += M * (1 + N);
    if (!hasAE) continue;
    CHECK_EQ_INT(QXApproxModelCalcAE(model, point(p), 1, want + k, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcAEGrad(model, point(p), 1, want + k + M, (size_t)N, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
    k += M * (1 + N);
  }
  return k;
}

/* A number in the texts the formats read: C99, C#, Octave, and the CSV file the program
   reads with strtod, spelled "nan" and "inf" or as an empty field and a number beyond the
   doubles (strtod's infinity). */
enum { C_TEXT, CSHARP_TEXT, OCTAVE_TEXT, CSV_TEXT, CSV_EMPTY_OVERFLOW_TEXT };
static void writeNumber(FILE* f, double v, int language) {
  static const char* const nan[] = {"NAN", "double.NaN", "NaN", "nan", ""};
  static const char* const plus[] = {"INFINITY", "double.PositiveInfinity", "Inf", "inf", "1e400"};
  static const char* const minus[] = {"-INFINITY", "double.NegativeInfinity", "-Inf", "-inf", "-1e400"};
  if (isnan(v))
    fputs(nan[language], f);
  else if (isinf(v))
    fputs(v > 0 ? plus[language] : minus[language], f);
  else
    fprintf(f, "%.17g", v);
}

/* The points as a list of numbers, point by point, the inputs of a point apart by
   separator, the points by between. */
static void writePoints(FILE* f, int language, const char* separator, const char* between) {
  int p, j;
  for (p = 0; p < POINTS; ++p)
    for (j = 0; j < N; ++j) {
      if (p || j) fputs(j ? separator : between, f);
      writeNumber(f, point(p)[j], language);
    }
}

/* The kind of a number: NaN, +infinity, -infinity or a number; numbers agree well within
   the differences of the two evaluation orders (a small SGP's estimates are differences of
   nearly equal numbers). */
static int sameKind(double want, double got) {
  if (isnan(want) || isnan(got)) return isnan(want) && isnan(got);
  if (isinf(want) || isinf(got)) return want == got;
  return fabs(want - got) <= 1e-6 * (1.0 + fabs(want));
}

/* The numbers the command prints (of any sign of NaN and infinity), held to the library's:
   expected holds for each number of want whether the format gives it (the Octave function
   gives values only). */
static void compare(const char* technique, const char* format, const char* command, const double* want, int count,
                    const int* expected) {
  double got[MAX_NUMBERS];
  int k, g = 0, wanted = 0;
  FILE* p = popen(command, "r");
  char word[64];
  for (k = 0; k < count; ++k) wanted += expected[k];
  if (p) {
    /* strtod reads "nan", "-nan", "inf", "Infinity" and "NaN" alike. */
    while (g < MAX_NUMBERS && fscanf(p, "%63s", word) == 1) {
      char* end;
      got[g] = strtod(word, &end);
      if (end != word) ++g;
    }
    pclose(p);
  }
  CHECK_EQ_INT(wanted, g);
  if (g != wanted) {
    fprintf(stderr, "  %s, %s: %d numbers, not %d\n", technique, format, g, wanted);
    return;
  }
  for (k = 0, g = 0; k < count; ++k) {
    const int perPoint = count / POINTS, at = k % perPoint, block = M * (1 + N), within = at % block;
    const double* x = point(k / perPoint);
    char what[64];
    if (!expected[k]) continue;
    if ((exceptions & INFINITE_VALUES_NAN) && at < M && isinf(want[k]) && isnan(got[g])) {
      ++g;
      continue;
    }
    if ((exceptions & TREND_DERIVATIVES_AT_INFINITY) && at >= M && at < block && isnan(want[k]) && got[g] == 0.0 &&
        (isinf(x[0]) || (N > 1 && isinf(x[1]))) && isfinite(x[(within - M) % N])) {
      ++g;
      continue;
    }
    if (!sameKind(want[k], got[g])) {
      CHECK(sameKind(want[k], got[g]));
      if (within < M)
        snprintf(what, sizeof what, "%s %d", at >= block ? "estimate" : "value", within);
      else
        snprintf(what, sizeof what, "%sderivative of %d by x%d", at >= block ? "estimate " : "", (within - M) / N,
                 (within - M) % N);
      fprintf(stderr, "  %s, %s at (%g, %g, %g): %s: library %.17g, exported %.17g\n", technique, format, x[0],
              N > 1 ? x[1] : 0.0, N > 2 ? x[2] : 0.0, what, want[k], got[g]);
    }
    ++g;
  }
}

static void exportTo(const Model* model, QXApproxExportedFormat format, const char* name, const char* file) {
  char path[1300];
  QXErrorDescriptionImpl* error = NULL;
  snprintf(path, sizeof path, "%s/%s", work, file);
  CHECK_EQ_INT(QXApproxModelExportToFile(model, format, name, "", path, NULL, &error), 1);
}

static FILE* openInWork(const char* file) {
  char path[1300];
  snprintf(path, sizeof path, "%s/%s", work, file);
  return fopen(path, "w");
}

static int installed(const char* tools) {
  char command[256];
  snprintf(command, sizeof command, "for t in %s; do command -v $t >/dev/null 2>&1 || exit 1; done", tools);
  return system(command) == 0;
}

/* What the library gives at each point, on one line (n: a number, +i or -i: an infinity, N:
   NaN), value by value, then each derivative, then the estimates and theirs: what the
   README's account of non-finite inputs is read from. */
static void describe(const char* technique, const double* want, int count) {
  int k;
  fprintf(stderr, "%s:", technique);
  for (k = 0; k < count; ++k) {
    const double v = want[k];
    if (k % (count / POINTS) == 0)
      fprintf(stderr, "\n  at (%g, %g, %g):", point(k / (count / POINTS))[0],
              N > 1 ? point(k / (count / POINTS))[1] : 0.0, N > 2 ? point(k / (count / POINTS))[2] : 0.0);
    fprintf(stderr, " %s", isnan(v) ? "N" : isinf(v) ? (v > 0 ? "+i" : "-i") : "n");
  }
  fprintf(stderr, "\n");
}

static void checkFormats(const char* technique, const Model* model) {
  static const char* const compilers[] = {"gcc -std=c99 -O2", "tcc"};
  static const char* const programCompilers[] = {"gcc -std=c99 -O2 -Wall -Wextra -Werror",
                                                 "clang -std=c99 -O2 -Wall -Wextra -Werror"};
  double want[MAX_NUMBERS];
  int all[MAX_NUMBERS], valuesOnly[MAX_NUMBERS];
  short hasAE = 0;
  int count, k;
  size_t c;
  char command[2048];
  FILE* f;
  CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &hasAE, NULL), 1);
  count = libraryNumbers(model, hasAE, want);
  describe(technique, want, count);
  for (k = 0; k < count; ++k) {
    all[k] = 1;
    valuesOnly[k] = k % (count / POINTS) < M;
  }

  /* The header and the source, through the point function with and without estimates. */
  exportTo(model, QXApproxExportedFormatC99Header, "m", "m.h");
  exportTo(model, QXApproxExportedFormatC99Source, "m", "m.c");
  if ((f = openInWork("driver.c")) != NULL) {
    fputs("#include <math.h>\n#include <stdio.h>\n#include \"m.h\"\nint main(void) {\n  const double X[] = {", f);
    writePoints(f, C_TEXT, ", ", ", ");
    fprintf(f,
            "};\n  double v[%d], g[%d];\n  int p, i;\n  for (p = 0; p < %d; ++p) {\n"
            "    if (mCalc(X + p * %d, 1, v, 1, g, %d, 1)) return 2;\n"
            "    for (i = 0; i < %d; ++i) printf(\"%%.17g\\n\", v[i]);\n"
            "    for (i = 0; i < %d; ++i) printf(\"%%.17g\\n\", g[i]);\n"
            "    if (%d) {\n      if (mCalcAE(X + p * %d, 1, v, 1, g, %d, 1)) return 2;\n"
            "      for (i = 0; i < %d; ++i) printf(\"%%.17g\\n\", v[i]);\n"
            "      for (i = 0; i < %d; ++i) printf(\"%%.17g\\n\", g[i]);\n"
            "    }\n  }\n  return 0;\n}\n",
            M, M * N, POINTS, N, N, M, M * N, hasAE ? 1 : 0, N, N, M, M * N);
    fclose(f);
  }
  for (c = 0; c < sizeof compilers / sizeof compilers[0]; ++c) {
    if (!installed(compilers[c][0] == 'g' ? "gcc" : "tcc")) continue;
    snprintf(command, sizeof command, "cd %s && %s -o driver driver.c m.c -lm 1>&2 && ./driver", work, compilers[c]);
    compare(technique, compilers[c], command, want, count, all);
  }

  /* The program, built by gcc and clang, reads the points from a CSV file: strtod's "inf"
     and "nan", then an empty field for NaN and 1e400 for infinity (of a model of one
     input, NaN is then an empty line). A line refused would end the output early. */
  exportTo(model, QXApproxExportedFormatC99Program, "", "prog.c");
  for (c = 0; c < 2; ++c) {
    if ((f = openInWork(c ? "empty.csv" : "points.csv")) != NULL) {
      writePoints(f, c ? CSV_EMPTY_OVERFLOW_TEXT : CSV_TEXT, ",", "\n");
      fputs("\n", f);
      fclose(f);
    }
  }
  for (c = 0; c < sizeof programCompilers / sizeof programCompilers[0]; ++c) {
    static const char* const files[] = {"points.csv", "empty.csv"};
    size_t i;
    char format[256];
    if (!installed(programCompilers[c][0] == 'g' ? "gcc" : "clang")) continue;
    snprintf(command, sizeof command, "cd %s && %s -o prog prog.c -lm", work, programCompilers[c]);
    CHECK_EQ_INT(0, system(command));
    for (i = 0; i < 2; ++i) {
      snprintf(command, sizeof command, "cd %s && ./prog -d %s %s | tr ',' '\\n'", work, hasAE ? "-e" : "", files[i]);
      snprintf(format, sizeof format, "C99 program (%s, %s)", programCompilers[c], files[i]);
      compare(technique, format, command, want, count, all);
    }
  }

  /* The MEX function, called from Octave with all points at once. */
  if (installed("mkoctfile octave-cli")) {
    exportTo(model, QXApproxExportedFormatMexSource, "mexmodel", "mexmodel.c");
    if ((f = openInWork("run_mex.m")) != NULL) {
      fputs("X = reshape([", f);
      writePoints(f, OCTAVE_TEXT, ", ", ", ");
      fprintf(f, "], %d, %d);\n", N, POINTS);
      if (hasAE)
        fputs("[y, g, a, ga] = mexmodel(X);\n", f);
      else
        fputs("[y, g] = mexmodel(X);\n", f);
      fprintf(f,
              "for p = 1:%d\n  printf('%%.17g\\n', y(:, p), g{p});\n"
              "  if %d\n    printf('%%.17g\\n', a(:, p), ga{p});\n  end\nend\n",
              POINTS, hasAE ? 1 : 0);
      fclose(f);
    }
    snprintf(command, sizeof command,
             "cd %s && mkoctfile --mex -o mexmodel.mex mexmodel.c 1>&2 && octave-cli --no-gui --quiet run_mex.m", work);
    compare(technique, "MEX", command, want, count, all);
  }

  /* The C# class. */
  if (installed("mcs mono")) {
    exportTo(model, QXApproxExportedFormatCSharpSource, "Exported.M", "m.cs");
    if ((f = openInWork("driver.cs")) != NULL) {
      fputs(
          "using System;\nusing System.Globalization;\nclass Program {\n"
          "  static void P(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
          "  static void Rows(double[][] g) { foreach (double[] r in g) foreach (double v in r) P(v); }\n"
          "  static void Main() {\n    double[] X = new double[] {",
          f);
      writePoints(f, CSHARP_TEXT, ", ", ", ");
      fprintf(f,
              "};\n    for (int p = 0; p < %d; ++p) {\n      double[] x = new double[%d];\n"
              "      Array.Copy(X, p * %d, x, 0, %d);\n"
              "      foreach (double v in Exported.M.Calc(x)) P(v);\n      Rows(Exported.M.Grad(x));\n"
              "      if (%s) {\n        foreach (double v in Exported.M.CalcAE(x)) P(v);\n"
              "        Rows(Exported.M.GradAE(x));\n      }\n    }\n  }\n}\n",
              POINTS, N, N, N, hasAE ? "true" : "false");
      fclose(f);
    }
    snprintf(command, sizeof command, "cd %s && mcs -out:driver.exe driver.cs m.cs 1>&2 && mono driver.exe", work);
    compare(technique, "C#", command, want, count, all);
  }

  /* The Octave function: values only. */
  if (installed("octave-cli")) {
    exportTo(model, QXApproxExportedFormatOctave, "octmodel", "octmodel.m");
    if ((f = openInWork("run_octave.m")) != NULL) {
      fputs("X = reshape([", f);
      writePoints(f, OCTAVE_TEXT, ", ", ", ");
      fprintf(f, "], %d, %d);\nprintf('%%.17g\\n', octmodel(X));\n", N, POINTS);
      fclose(f);
    }
    snprintf(command, sizeof command, "cd %s && octave-cli --no-gui --quiet run_octave.m", work);
    compare(technique, "Octave", command, want, count, valuesOnly);
  }
}

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    const char* options[8]; /* none: the mixture, or the stored model */
    int inputs, exceptions, outputs;
    const char* stored;
  } cases[] = {
      {"TA", {"QXApprox/Technique", "TA", NULL}, 2, 0, 1, NULL},
      {"PLA", {"QXApprox/Technique", "PLA", NULL}, 2, 0, 1, NULL},
      /* Its third input, constant in the sample, is not read: a NaN there changes nothing. */
      {"PLA of a constant input", {"QXApprox/Technique", "PLA", NULL}, 3, 0, 1, NULL},
      {"RSM linear", {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Linear", NULL}, 2, 0, 1, NULL},
      {"RSM interaction", {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Interaction", NULL}, 2, 0, 1, NULL},
      {"RSM quadratic", {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", NULL}, 2, 0, 1, NULL},
      {"RSM categorical",
       {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Interaction", "QXApprox/CategoricalVariables", "[1]", NULL},
       2,
       0,
       1,
       NULL},
      {"SGP",
       {"QXApprox/Technique", "SGP", "QXApprox/SGPNumberOfBasePoints", "12", "QXApprox/AccuracyEvaluation", "on", NULL},
       2,
       0,
       1,
       NULL},
      {"TGP", {"QXApprox/Technique", "TGP", "QXApprox/AccuracyEvaluation", "on", NULL}, 2, 0, 1, NULL},
      {"GP with a linear trend",
       {"QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Linear", "QXApprox/AccuracyEvaluation", "on", NULL},
       2,
       INFINITE_VALUES_NAN,
       1,
       NULL},
      {"GP with a quadratic trend",
       {"QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Quadratic", "QXApprox/AccuracyEvaluation", "on", NULL},
       2,
       INFINITE_VALUES_NAN,
       1,
       NULL},
      {"HDAGP", {"QXApprox/Technique", "HDAGP", "QXApprox/AccuracyEvaluation", "on", NULL}, 2, 0, 1, NULL},
      {"SPLT", {"QXApprox/Technique", "SPLT", NULL}, 1, 0, 1, NULL},
      {"SPLT smoothed with estimates",
       {"QXApprox/Technique", "SPLT", "/TSplines/Smooth", "true", "QXApprox/AccuracyEvaluation", "on", NULL},
       1,
       0,
       1,
       NULL},
      {"mixture of approximators", {NULL}, 2, 0, 1, NULL},
      {"HDA", {"QXApprox/Technique", "HDA", NULL}, 2, 0, 1, NULL},
      /* Its third output is 0 in the whole sample. */
      {"HDAGP of three outputs",
       {"QXApprox/Technique", "HDAGP", "QXApprox/AccuracyEvaluation", "on", NULL},
       2,
       0,
       3,
       NULL},
      /* The stored data-fusion models: co-kriging, sparse co-kriging, a variable-fidelity GP. */
      {"co-kriging", {NULL}, 0, TREND_DERIVATIVES_AT_INFINITY, 1, "cokriging-model.bin"},
      {"sparse co-kriging", {NULL}, 0, 0, 1, "cokriging-sparse-model.bin"},
      {"variable-fidelity GP", {NULL}, 0, 0, 1, "df-vfgp-model.bin"},
  };
  const int which = argc > 1 ? atoi(argv[1]) : -1;
  size_t sizeX = 0, sizeF = 0;
  (void)takeError;
  Model* model;
  char command[1100];
  if (which < 0 || which >= (int)(sizeof cases / sizeof cases[0])) {
    fprintf(stderr, "usage: %s <case 0..%d> <directory of the stored models>\n", argv[0],
            (int)(sizeof cases / sizeof cases[0]) - 1);
    return 2;
  }
  snprintf(work, sizeof work, "%s/anvil-nonfinite-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  if (!mkdtemp(work)) return 2;
  N = cases[which].inputs;
  M = cases[which].outputs;
  exceptions = cases[which].exceptions;
  if (cases[which].stored) {
    model = argc > 2 ? loadModelFile(argv[2], cases[which].stored, 0) : NULL;
    CHECK(model != NULL);
    if (model) {
      CHECK_EQ_INT(QXApproxModelGetSizeX(model, &sizeX, NULL), 1);
      CHECK_EQ_INT(QXApproxModelGetSizeF(model, &sizeF, NULL), 1);
      N = (int)sizeX;
      M = (int)sizeF;
    }
  } else {
    model = cases[which].options[0] ? train(cases[which].options) : mixture();
  }
  CHECK(N >= 1 && N <= MOST_INPUTS && M <= MOST_OUTPUTS);
  POINTS = pointsOf[N < 1 || N > MOST_INPUTS ? 1 : N];
  if (model && N >= 1 && N <= MOST_INPUTS && M <= MOST_OUTPUTS) {
    checkFormats(cases[which].name, model);
  }
  if (model) QXApproxModelFree(model, NULL);
  if (!getenv("KEEP_WORK")) {
    snprintf(command, sizeof command, "rm -rf %s", work);
    if (system(command)) {
    }
  } else {
    fprintf(stderr, "work: %s\n", work);
  }
  return check_summary();
}
