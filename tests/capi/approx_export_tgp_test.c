/* The exported code of tensored GP models against the library at 1000 points inside the
   grid's box: noise-free models of the Branin function on an 8 x 7 and a 12 x 12 grid of
   [-5, 10] x [0, 15], whose weights are large and of both signs, so that any other order of
   the weights' sums shows in the values, and the stored model of a constant output. The
   C99 source (gcc and clang, -std=c99 -O2 -Wall -Wextra -Werror) gives the library's values
   bit for bit, its gradients, estimates and estimate gradients within two roundings, and
   the Octave function (octave-cli) its values bit for bit. The C# class (mcs, mono) gives
   the values and gradients within what its runtime's exponential adds, and its estimates,
   the small difference of the prior variance and the part the data explain, with its own
   hypotenuse, within the README's bounds.
   Arguments: the directory of the stored models, then the case (0, 1 or 2). */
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

enum { kPoints = 1000, kPerPoint = 6 /* value, 2 derivatives, estimate, 2 derivatives */ };

static char work[1024];
static const Model* model_;
static int outputs_;
static short hasAE_; /* the stored model of a constant output has no estimates */
static double want[kPoints * kPerPoint], got[kPoints * kPerPoint];

static double branin(double x1, double x2) {
  const double pi = 3.14159265358979323846, b = 5.1 / (4.0 * pi * pi), c = 5.0 / pi, t = 1.0 / (8.0 * pi);
  const double u = x2 - b * x1 * x1 + c * x1 - 6.0;
  return u * u + 10.0 * (1.0 - t) * cos(x1) + 10.0;
}

/* A noise-free TGP with accuracy evaluation of Branin on the side0 x side1 grid. */
static Model* trainBranin(int side0, int side1) {
  static double x[144][2], y[144];
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  Model* model;
  int i, j, k = 0;
  for (i = 0; i < side0; ++i)
    for (j = 0; j < side1; ++j, ++k) {
      x[k][0] = -5.0 + 15.0 * i / (side0 - 1);
      x[k][1] = 15.0 * j / (side1 - 1);
      y[k] = branin(x[k][0], x[k][1]);
    }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/Technique", "TGP"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/AccuracyEvaluation", "on"), 1);
  model = QXApproxBuilderAPIBuild(builder, (uint64_t)k, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0,
                                  NULL, 0, 0, "tgp", "", &error);
  CHECK(model != NULL);
  if (!model) fprintf(stderr, "  training failed: %d %s\n", takeError(error), lastMessage);
  QXApproxBuilderAPIFree(builder);
  return model;
}

/* The points (uniform in the box), written to points.csv; the library's value, gradient,
   estimate and estimate gradient of output 0 at each, kPerPoint numbers a point. */
static int libraryAnswers(const Model* model, const double* low, const double* high) {
  char path[1100];
  uint64_t state = 88172645463325252ull;
  FILE* f;
  size_t m = 0;
  int p, j;
  QXErrorDescriptionImpl* e = NULL;
  snprintf(path, sizeof path, "%s/points.csv", work);
  f = fopen(path, "w");
  CHECK(f != NULL);
  if (!f) return 0;
  QXApproxModelGetSizeF(model, &m, &e);
  QXApproxModelHasFeature(model, 0, &hasAE_, &e);
  for (p = 0; p < kPoints; ++p) {
    double x[2], v[2], g[4], a[2], ag[4];
    for (j = 0; j < 2; ++j) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      x[j] = low[j] + (high[j] - low[j]) * ((double)(state >> 11) / 9007199254740992.0);
    }
    fprintf(f, "%.17g,%.17g\n", x[0], x[1]);
    CHECK_EQ_INT(1, QXApproxModelCalcF(model, x, 1, v, 1, &e));
    CHECK_EQ_INT(1, QXApproxModelCalcGrad(model, x, 1, g, 2, 0, &e));
    a[m - 1] = ag[2 * (m - 1)] = ag[2 * (m - 1) + 1] = 0.0;
    if (hasAE_) {
      CHECK_EQ_INT(1, QXApproxModelCalcAE(model, x, 1, a, 1, &e));
      CHECK_EQ_INT(1, QXApproxModelCalcAEGrad(model, x, 1, ag, 2, 0, &e));
    }
    /* the last output: the one of the model's own for the stored model of a constant one */
    want[p * kPerPoint + 0] = v[m - 1];
    want[p * kPerPoint + 1] = g[2 * (m - 1)];
    want[p * kPerPoint + 2] = g[2 * (m - 1) + 1];
    want[p * kPerPoint + 3] = a[m - 1];
    want[p * kPerPoint + 4] = ag[2 * (m - 1)];
    want[p * kPerPoint + 5] = ag[2 * (m - 1) + 1];
  }
  fclose(f);
  return (int)m;
}

static void exportTo(const Model* model, QXApproxExportedFormat format, const char* name, const char* file) {
  char path[1300];
  QXErrorDescriptionImpl* error = NULL;
  snprintf(path, sizeof path, "%s/%s", work, file);
  CHECK_EQ_INT(QXApproxModelExportToFile(model, format, name, "", path, NULL, &error), 1);
}

static void writeText(const char* file, const char* text) {
  char path[1300];
  FILE* f;
  snprintf(path, sizeof path, "%s/%s", work, file);
  f = fopen(path, "w");
  CHECK(f != NULL);
  if (!f) return;
  fputs(text, f);
  fclose(f);
}

/* The numbers the command prints (at most the capacity of got); their count. */
static int readNumbers(const char* command) {
  char line[256];
  int count = 0;
  FILE* p = popen(command, "r");
  if (!p) return 0;
  while (count < kPoints * kPerPoint && fgets(line, sizeof line, p)) {
    char* end = NULL;
    const double v = strtod(line, &end);
    if (end != line) got[count++] = v;
  }
  pclose(p);
  return count;
}

/* The output's numbers (values only, or all kPerPoint a point) against the library's:
   values and gradients within close (0: values the same bits, gradients within two
   roundings of their largest component), estimates within estimateBound relative, their
   gradients within gradientBound of the largest component. */
static void compare(const char* what, int valuesOnly, double close, double estimateBound, double gradientBound,
                    int count) {
  const int per = valuesOnly ? 1 : kPerPoint;
  double worst[4] = {0.0, 0.0, 0.0, 0.0}; /* values, gradients, estimates, estimate gradients */
  int p;
  CHECK_EQ_INT(kPoints * per, count);
  if (count != kPoints * per) return;
  for (p = 0; p < kPoints; ++p) {
    const double* w = want + p * kPerPoint;
    const double* g = got + p * per;
    if (w[0] != g[0] && worst[0] == 0.0)
      fprintf(stderr, "  %s: value at point %d %.17g, the library %.17g\n", what, p, g[0], w[0]);
    worst[0] = fmax(worst[0], w[0] == g[0] ? 0.0 : fabs(g[0] - w[0]) / fabs(w[0]));
    if (!valuesOnly) {
      const double gs = fmax(fabs(w[1]), fabs(w[2])), es = fmax(fabs(w[4]), fabs(w[5]));
      worst[1] = fmax(worst[1], fmax(fabs(g[1] - w[1]), fabs(g[2] - w[2])) / gs);
      worst[2] = fmax(worst[2], fabs(g[3] - w[3]) / fabs(w[3]));
      worst[3] = fmax(worst[3], fmax(fabs(g[4] - w[4]), fabs(g[5] - w[5])) / es);
    }
  }
  fprintf(stderr, "  %s: values %.2g, gradients %.2g, estimates %.2g, estimate gradients %.2g\n", what, worst[0],
          worst[1], worst[2], worst[3]);
  CHECK(worst[0] <= close);
  if (valuesOnly) return;
  CHECK(worst[1] <= (close > 0.0 ? close : 4.5e-16));
  CHECK(worst[2] <= estimateBound);
  CHECK(worst[3] <= gradientBound);
}

static int installed(const char* tools) {
  char command[256];
  snprintf(command, sizeof command, "for t in %s; do command -v $t >/dev/null 2>&1 || exit 1; done", tools);
  return system(command) == 0;
}

static void checkC(double estimateBound, double gradientBound) {
  static const char* const compilers[] = {"gcc", "clang"};
  char command[2048];
  size_t c;
  exportTo(model_, QXApproxExportedFormatC99Header, "tgpm", "tgpm.h");
  exportTo(model_, QXApproxExportedFormatC99Source, "tgpm", "tgpm.c");
  writeText("driver.c",
            "#include <stdio.h>\n#include \"tgpm.h\"\n"
            "int main(void) {\n  double x[2], v[2], g[4], a[2] = {0., 0.}, ag[4] = {0., 0., 0., 0.};\n  int m;\n"
            "  while (scanf(\"%lf,%lf\", &x[0], &x[1]) == 2) {\n"
            "    tgpmCalc(x, 1, v, 1, g, 2, 1);\n    tgpmCalcAE(x, 1, a, 1, ag, 2, 1);\n"
            "    m = OUTPUTS - 1;\n"
            "    printf(\"%.17g\\n%.17g\\n%.17g\\n%.17g\\n%.17g\\n%.17g\\n\", v[m], g[2 * m], g[2 * m + 1], a[m], "
            "ag[2 * m], ag[2 * m + 1]);\n  }\n  return 0;\n}\n");
  for (c = 0; c < sizeof compilers / sizeof compilers[0]; ++c) {
    if (!installed(compilers[c])) continue;
    snprintf(command, sizeof command,
             "cd %s && %s -std=c99 -O2 -Wall -Wextra -Werror -DOUTPUTS=%d -o driver driver.c tgpm.c -lm >cc.log 2>&1 "
             "|| { head -30 cc.log 1>&2; exit 1; }",
             work, compilers[c], outputs_);
    CHECK_EQ_INT(0, system(command));
    snprintf(command, sizeof command, "cd %s && ./driver < points.csv", work);
    compare(compilers[c], 0, 0.0, estimateBound, gradientBound, readNumbers(command));
  }
}

static void checkOctave(void) {
  char command[2048];
  if (!installed("octave-cli")) return;
  exportTo(model_, QXApproxExportedFormatOctave, "tgpm", "tgpm.m");
  writeText("check_tgp.m", "x = dlmread('points.csv', ',')';\ny = tgpm(x);\nprintf('%.17g\\n', y(end, :));\n");
  snprintf(command, sizeof command, "cd %s && octave-cli --no-gui --norc --quiet check_tgp.m 2>/dev/null", work);
  compare("Octave", 1, 0.0, 0.0, 0.0, readNumbers(command));
}

static void checkCSharp(double estimateBound, double gradientBound) {
  char command[2048];
  if (!installed("mcs mono")) return;
  exportTo(model_, QXApproxExportedFormatCSharpSource, "Exported.Tgp", "model.cs");
  writeText("main.cs",
            "using System;\nusing System.Globalization;\nusing System.IO;\nclass Program {\n"
            "  static void P(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
            "  static void Main() {\n"
            "    foreach (string line in File.ReadAllLines(\"points.csv\")) {\n"
            "      string[] t = line.Split(',');\n"
            "      double[] x = { double.Parse(t[0], CultureInfo.InvariantCulture), double.Parse(t[1], "
            "CultureInfo.InvariantCulture) };\n"
            "      int m = Exported.Tgp.OutputSize - 1;\n"
            "      double[] v = Exported.Tgp.Calc(x), a = new double[m + 1];\n"
            "      double[][] g = Exported.Tgp.Grad(x), ag = new double[][] {new double[2], new double[2]};\n"
            "      if (Exported.Tgp.HasAE) { a = Exported.Tgp.CalcAE(x); ag = Exported.Tgp.GradAE(x); }\n"
            "      P(v[m]); P(g[m][0]); P(g[m][1]); P(a[m]); P(ag[m][0]); P(ag[m][1]);\n"
            "    }\n  }\n}\n");
  snprintf(command, sizeof command,
           "cd %s && mcs -warnaserror+ -out:main.exe main.cs model.cs >mcs.log 2>&1 || { cat mcs.log 1>&2; exit 1; }",
           work);
  CHECK_EQ_INT(0, system(command));
  snprintf(command, sizeof command, "cd %s && mono main.exe", work);
  /* The runtime's exponential can differ from the C library's in its last bit (13 of 200000
     arguments seen), which the sums carry on. */
  compare("C#", 0, 1e-12, estimateBound, gradientBound, readNumbers(command));
}

int main(int argc, char** argv) {
  /* The box of the points and the bounds on the estimates (C99, C#) and their gradients. */
  static const struct {
    const char* what;
    int side0, side1;
    const char* file;
    double low[2], high[2], estimates[2], gradients[2];
  } cases[] = {
      {"Branin on an 8 x 7 grid", 8, 7, NULL, {-5.0, 0.0}, {10.0, 15.0}, {1e-15, 1e-3}, {1e-15, 1e-3}},
      {"Branin on a 12 x 12 grid", 12, 12, NULL, {-5.0, 0.0}, {10.0, 15.0}, {1e-15, 2e-2}, {1e-15, 2e-2}},
      {"the stored model of a constant output",
       0,
       0,
       "tgp-constant-output.bin",
       {0.0, 0.0},
       {1.0, 1.0},
       {0.0, 0.0},
       {0.0, 0.0}},
  };
  const int which = argc > 2 ? atoi(argv[2]) : -1;
  char command[1300];
  Model* model;
  if (argc < 3 || which < 0 || which >= (int)(sizeof cases / sizeof cases[0])) {
    fprintf(stderr, "usage: %s <models folder> <case 0..%d>\n", argv[0], (int)(sizeof cases / sizeof cases[0]) - 1);
    return 2;
  }
  snprintf(work, sizeof work, "%s/anvil-tgp-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  if (!mkdtemp(work)) return 2;
  model = cases[which].file ? loadModelFile(argv[1], cases[which].file, 0)
                            : trainBranin(cases[which].side0, cases[which].side1);
  CHECK(model != NULL);
  if (model) {
    fprintf(stderr, "%s\n", cases[which].what);
    model_ = model;
    outputs_ = libraryAnswers(model, cases[which].low, cases[which].high);
    if (outputs_ > 0) {
      checkC(cases[which].estimates[0], cases[which].gradients[0]);
      checkOctave();
      checkCSharp(cases[which].estimates[1], cases[which].gradients[1]);
    }
    QXApproxModelFree(model, NULL);
  }
  snprintf(command, sizeof command, "rm -rf %s", work);
  if (system(command)) {
  }
  return check_summary();
}
