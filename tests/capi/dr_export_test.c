/* The compression and decompression procedures of dimension-reduction models (linear,
   with nonlinear components, and feature extraction) exported as C99 (compiled with gcc
   against the reference CBLAS and without it) and as Octave (run by octave-cli when it is
   installed), evaluated at five points against the library's own values and Jacobians;
   the export's argument checks, texts and namespaces. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "anvil/QXDR.h"
#include "check.h"
#include "check_error.h"

/* Exported procedures are checked by writing them into one temporary folder, building or running
   them there through shell commands, and reading back the numbers they print, one to a line. The
   library computes the same numbers at the same points, in the order in which the generated
   program prints them, since the comparison goes by position alone. The model sizes come from the
   shared kExport, the number of components asked of an export, which the feature-extraction test
   changes and must restore. The folder has to exist before the first check, so main creates it
   first and deletes it last. Checks that need Octave or the mingw compiler return quietly where
   these are not installed. */
enum { kPoints = 5, kMax = 4096 };
static char work[1024];
/* Scratch for logs and exported sources. The next call that fills it overwrites it, so whatever
   must outlive that call is copied out first, as namespaceOf does. */
static char text[1 << 20];

/* Input j of point p. The reference values use this number directly and the generated programs get
   it printed with 17 significant digits, which restores the same double, so both sides start from
   identical inputs. For example, point 0 has sin(1.0) as input 0 and sin(2.3) + 0.1 as input 1. */
static double coordinate(int p, int j) { return sin(1.0 + 0.7 * p + 1.3 * j) + 0.1 * j; }

/* The caller owns the returned model, which outlives the builder freed here. A failed build gives
   NULL, which the callers test for. */
static struct QXDRModelImpl* build(int normalized, int constant) {
  /* 24 points of a 2-dimensional manifold in R^4 (the last column constant when asked). */
  double s[24 * 4];
  int i;
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* o = NULL;
  struct QXDRModelImpl* m;
  QXDRBuilderAPIGetOptionsManager(b, &o);
  /* Fixes the linear technique. testNonlinearExport leaves this option alone and gets nonlinear
     components. */
  QXOptionsManagerSetOption(o, "QXDR/Technique", "PCA");
  if (normalized) QXOptionsManagerSetOption(o, "QXDR/Normalize", "true");
  for (i = 0; i < 24; ++i) {
    /* The two parameters of the manifold. Columns 2 and 3 hold a product and a square of them, so
       two linear components do not restore the sample exactly; the tests therefore compare with
       the library's answers and not with the sample. */
    const double a = sin(0.5 * i), t = 0.1 * i - 1;
    s[i * 4 + 0] = a + 3;
    s[i * 4 + 1] = 2 * t;
    s[i * 4 + 2] = constant ? 4.125 : a * t;
    s[i * 4 + 3] = a - t + 0.01 * a * a;
  }
  m = QXDRBuilderAPIBuildByDim(b, 4, 2, 24, s, 4, 1, "test model", NULL, NULL);
  QXDRBuilderAPIFree(b);
  return m;
}

/* A file that cannot be opened is passed over without a message; the caller notices it only
   through what the later command prints. */
static void writeText(const char* path, const char* content) {
  FILE* f = fopen(path, "w");
  if (!f) return;
  fputs(content, f);
  fclose(f);
}

/* The library's values and Jacobians (F-major) of the procedure at the driver's points. */
static size_t kExport = 2;

/* Writes, point after point, nOut values and then nOut * nIn derivatives, and returns how many
   numbers that makes. Compression from 4 to 2 gives 2 + 8 = 10 numbers a point and 50 for the five
   points. The local buffers limit both dimensions to 8. */
static int libraryNumbers(const struct QXDRModelImpl* m, QXDRFunctionType function, size_t nIn, size_t nOut,
                          double* want) {
  int p, count = 0;
  size_t j;
  double x[8], v[8], g[64];
  for (p = 0; p < kPoints; ++p) {
    for (j = 0; j < nIn; ++j) x[j] = coordinate(p, (int)j);
    if (function == QX_DR_FUNCTION_COMPRESS) {
      QXDRModelCompress(m, x, 1, v, 1, kExport, NULL);
      /* With a stride of nIn the derivative of output i by input j lies at g[i * nIn + j], the
         layout that the driver requests from the exported code as well. */
      QXDRModelGradCompress(m, x, 1, g, nIn, kExport, QX_DR_GRAD_F_MAJOR, NULL);
    } else {
      QXDRModelDecompress(m, x, 1, v, 1, kExport, NULL);
      QXDRModelGradDecompress(m, x, 1, g, nIn, kExport, QX_DR_GRAD_F_MAJOR, NULL);
    }
    /* Values first, then derivatives: the same order as the two printing loops of the program made
       by writeDriver. */
    for (j = 0; j < nOut; ++j) want[count++] = v[j];
    for (j = 0; j < nOut * nIn; ++j) want[count++] = g[j];
  }
  return count;
}

/* Returns the count of numbers read, or -1 when the command cannot be started. The command's exit
   status is not looked at: a failed compilation or run shows up as a count that differs from the
   expected one. */
static int readNumbers(const char* command, double* got, int capacity) {
  FILE* f = popen(command, "r");
  int n = 0;
  char line[256];
  if (!f) return -1;
  while (n < capacity && fgets(line, sizeof line, f)) {
    char* end = NULL;
    const double v = strtod(line, &end);
    /* strtod leaves end at the start of the line when it finds no number there, which skips
       compiler messages and blank lines. A line that begins with a number counts, whatever follows
       it. */
    if (end != line) got[n++] = v;
  }
  pclose(f);
  return n;
}

static void compare(const char* what, const double* want, const double* got, int count) {
  int i, bad = 0;
  /* The tolerance is absolute near zero and relative for large values: 1e-12 for an expected 0,
     about 1e-9 for an expected 1000. The comparison is written as a negated "<=" so that a NaN on
     either side counts as a difference. */
  for (i = 0; i < count; ++i)
    if (!(fabs(want[i] - got[i]) <= 1e-12 * (1 + fabs(want[i])))) {
      /* The post-increment counts all differences but prints just the first three. */
      if (bad++ < 3) fprintf(stderr, "  %s: number %d: %.17g vs %.17g\n", what, i, want[i], got[i]);
    }
  CHECK_EQ_INT(bad, 0);
}

/* Generates the main program that is linked with the exported source. It holds the points as
   constants, calls drCalc for them in turn and exits with code 2 if a call reports failure, which
   leaves the output short. */
static void writeDriver(size_t nIn, size_t nOut) {
  char path[1200];
  FILE* f;
  int p;
  size_t j;
  snprintf(path, sizeof path, "%s/main.c", work);
  f = fopen(path, "w");
  if (!f) return;
  /* The loop below ends the list with a comma, which C allows in an initializer. */
  fprintf(f, "#include <stdio.h>\n#include \"model.h\"\nstatic const double points[] = {");
  for (p = 0; p < kPoints; ++p)
    for (j = 0; j < nIn; ++j) fprintf(f, "%.17g, ", coordinate(p, (int)j));
  /* Doubled percent signs survive as single ones in the generated printf calls. The last two
     strides, n and 1, ask for one row of n derivatives per output, matching libraryNumbers. */
  fprintf(f,
          "};\nint main(void) {\n  enum { n = %d, m = %d };\n  double v[m], g[m * n];\n  int p, j;\n"
          "  for (p = 0; p < %d; ++p) {\n"
          "    if (drCalc(points + p * n, 1, v, 1, g, n, 1)) return 2;\n"
          "    for (j = 0; j < m; ++j) printf(\"%%.17g\\n\", v[j]);\n"
          "    for (j = 0; j < m * n; ++j) printf(\"%%.17g\\n\", g[j]);\n  }\n  return 0;\n}\n",
          (int)nIn, (int)nOut, kPoints);
  fclose(f);
}

/* Builds the same exported source twice, without and with CBLAS, and holds both programs to one
   set of reference numbers. The flags turn any warning in the exported code into a failure. */
static void testC(const struct QXDRModelImpl* m, QXDRFunctionType function, const char* what) {
  static double want[kMax], got[kMax];
  static const char* const variants[][2] = {{"gcc -std=c99 -pedantic -Wall -Werror", ""},
                                            {"gcc -std=c99 -pedantic -Wall -Werror -DQV_CBLAS=1", "-lblas"}};
  size_t dimension = 0, nIn, nOut, v;
  char path[1200], command[4096];
  int count, n;
  QXErrorDescriptionImpl* e = NULL;
  QXDRModelOriginalDimension(m, &dimension, NULL);
  /* Compression maps the original dimension to kExport and decompression goes the other way: a
     model of 4 columns with kExport 2 has nIn 4 and nOut 2, or nIn 2 and nOut 4. */
  nIn = function == QX_DR_FUNCTION_COMPRESS ? dimension : kExport;
  nOut = function == QX_DR_FUNCTION_COMPRESS ? kExport : dimension;
  snprintf(path, sizeof path, "%s/model.h", work);
  /* Header and source must be exported under the same name, since the driver includes the one,
     links with the other and calls drCalc. */
  CHECK(QXDRModelExportToFile(m, QX_DR_EXPORT_C99_HEADER, function, kExport, "dr", NULL, path, NULL, &e));
  if (e) check_error(e, 0, NULL);
  snprintf(path, sizeof path, "%s/model.c", work);
  CHECK(QXDRModelExportToFile(m, QX_DR_EXPORT_C99_SOURCE, function, kExport, "dr", "exported for a test", path, NULL,
                              &e));
  if (e) check_error(e, 0, NULL);
  writeDriver(nIn, nOut);
  count = libraryNumbers(m, function, nIn, nOut, want);
  for (v = 0; v < sizeof variants / sizeof variants[0]; ++v) {
    /* The program runs only if the compiler succeeds, so a program left by an earlier variant
       cannot answer for this one. Compiler messages go into the pipe, where readNumbers drops the
       lines that do not start with a number. */
    snprintf(command, sizeof command, "cd %s && %s -o prog main.c model.c %s -lm 2>&1 && ./prog", work, variants[v][0],
             variants[v][1]);
    n = readNumbers(command, got, kMax);
    if (n != count) {
      fprintf(stderr, "  %s, %s: %d numbers, %d expected\n", what, variants[v][0], n, count);
      /* Compiles once more, this time with the first messages going to the test's own output,
         because readNumbers has swallowed them. */
      snprintf(command, sizeof command, "cd %s && %s -o prog main.c model.c %s -lm 2>&1 | head -20", work,
               variants[v][0], variants[v][1]);
      if (system(command)) {
      }
      CHECK_EQ_INT(n, count);
      /* Goes on to the next variant: got is static and may still hold numbers of an earlier call,
         so comparing it would mean nothing. */
      continue;
    }
    compare(what, want, got, count);
  }
}

static void testOctave(const struct QXDRModelImpl* m, QXDRFunctionType function, const char* what) {
  static double want[kMax], got[kMax];
  size_t dimension = 0, nIn, nOut, j, used = 0;
  char path[1200], command[4096], script[8192];
  int p, n, count = 0;
  double x[8], v[8];
  /* Without Octave the check is skipped and does not count as a failure. */
  if (system("command -v octave-cli >/dev/null 2>&1") != 0) return;
  QXDRModelOriginalDimension(m, &dimension, NULL);
  nIn = function == QX_DR_FUNCTION_COMPRESS ? dimension : kExport;
  nOut = function == QX_DR_FUNCTION_COMPRESS ? kExport : dimension;
  /* Octave finds a function through its file name, so drc.m has to match the name drc given to the
     export. */
  snprintf(path, sizeof path, "%s/drc.m", work);
  CHECK(QXDRModelExportToFile(m, QX_DR_EXPORT_OCTAVE, function, kExport, "drc", NULL, path, NULL, NULL));
  /* The script lists one point per row and transposes the matrix at the end, which gives the
     procedure one point per column. The variable used is the offset at which the next piece is
     appended. */
  used += (size_t)snprintf(script + used, sizeof script - used, "x = [");
  for (p = 0; p < kPoints; ++p) {
    for (j = 0; j < nIn; ++j) {
      x[j] = coordinate(p, (int)j);
      used += (size_t)snprintf(script + used, sizeof script - used, "%.17g%s", x[j], j + 1 < nIn ? " " : ";");
    }
    if (function == QX_DR_FUNCTION_COMPRESS)
      QXDRModelCompress(m, x, 1, v, 1, kExport, NULL);
    else
      QXDRModelDecompress(m, x, 1, v, 1, kExport, NULL);
    for (j = 0; j < nOut; ++j) want[count++] = v[j];
  }
  /* Octave's printf repeats its format over y column by column, so all outputs of point 0 come
     first, then those of point 1, as in want. Only values are compared here, no derivatives. */
  snprintf(script + used, sizeof script - used, "]';\ny = drc(x);\nprintf('%%.17g\\n', y);\n");
  snprintf(path, sizeof path, "%s/run_check.m", work);
  writeText(path, script);
  snprintf(command, sizeof command, "cd %s && octave-cli --no-gui --quiet run_check.m 2>&1", work);
  n = readNumbers(command, got, kMax);
  CHECK_EQ_INT(n, count);
  if (n == count) compare(what, want, got, count);
}

/* The MEX source compiled by mkoctfile and called from octave-cli with the points as
   columns: the values and, with a second result, one Jacobian per point (a column per
   output), against the library's. */
static void testMex(const struct QXDRModelImpl* m, QXDRFunctionType function, const char* what) {
  static double want[kMax], got[kMax];
  size_t dimension = 0, nIn, nOut, j;
  char path[1200], command[4096];
  int p, n, count = 0;
  double x[8], v[8], g[64];
  FILE* f;
  /* Needs both the compiler wrapper and the interpreter; with either one absent the check is
     skipped. */
  if (system("command -v mkoctfile >/dev/null 2>&1 && command -v octave-cli >/dev/null 2>&1") != 0) return;
  QXDRModelOriginalDimension(m, &dimension, NULL);
  nIn = function == QX_DR_FUNCTION_COMPRESS ? dimension : kExport;
  nOut = function == QX_DR_FUNCTION_COMPRESS ? kExport : dimension;
  snprintf(path, sizeof path, "%s/drmex.c", work);
  CHECK(QXDRModelExportToFile(m, QX_DR_EXPORT_MEX_SOURCE, function, kExport, "drmex", NULL, path, NULL, NULL));
  snprintf(path, sizeof path, "%s/run_mex.m", work);
  f = fopen(path, "w");
  if (!f) return;
  /* Written with one row per input and one column per point, so unlike the script of testOctave it
     needs no transposition. */
  fprintf(f, "X = [");
  for (j = 0; j < nIn; ++j)
    for (p = 0; p < kPoints; ++p) fprintf(f, "%.17g%s", coordinate(p, (int)j), p + 1 < kPoints ? ", " : "; ");
  /* Prints the values of all points before the first Jacobian. Each g{c} has a column per output,
     so printing it column by column gives the derivatives of output 0 by all inputs first. */
  fprintf(f, "];\n[y, g] = drmex(X);\nprintf('%%.17g\\n', y);\nfor c = 1:%d\n  printf('%%.17g\\n', g{c});\nend\n",
          kPoints);
  fclose(f);
  for (p = 0; p < kPoints; ++p) {
    for (j = 0; j < nIn; ++j) x[j] = coordinate(p, (int)j);
    if (function == QX_DR_FUNCTION_COMPRESS)
      QXDRModelCompress(m, x, 1, v, 1, kExport, NULL);
    else
      QXDRModelDecompress(m, x, 1, v, 1, kExport, NULL);
    for (j = 0; j < nOut; ++j) want[count++] = v[j];
  }
  /* A second pass over the points, because the script prints the derivatives after all values: for
     4 inputs and 2 outputs want holds 10 values followed by 40 derivatives. */
  for (p = 0; p < kPoints; ++p) {
    for (j = 0; j < nIn; ++j) x[j] = coordinate(p, (int)j);
    if (function == QX_DR_FUNCTION_COMPRESS)
      QXDRModelGradCompress(m, x, 1, g, nIn, kExport, QX_DR_GRAD_F_MAJOR, NULL);
    else
      QXDRModelGradDecompress(m, x, 1, g, nIn, kExport, QX_DR_GRAD_F_MAJOR, NULL);
    for (j = 0; j < nOut * nIn; ++j) want[count++] = g[j];
  }
  /* When the compilation or the run fails, the compiler's log is sent down the pipe instead; the
     count of numbers then normally misses the expected one. */
  snprintf(command, sizeof command,
           "cd %s && mkoctfile --mex -o drmex.mex drmex.c >mex.log 2>&1 && octave-cli --no-gui --quiet run_mex.m 2>&1 "
           "|| cat mex.log",
           work);
  n = readNumbers(command, got, kMax);
  if (n != count) fprintf(stderr, "  %s: %d numbers, %d expected\n", what, n, count);
  CHECK_EQ_INT(n, count);
  if (n == count) compare(what, want, got, count);
}

static void testExcelDll(const struct QXDRModelImpl* m);
static void testMultipleFiles(const struct QXDRModelImpl* m);

static void testExport(void) {
  struct QXDRModelImpl* plain = build(0, 0);
  /* Normalization and a constant column together; constantOnly has the constant column without
     normalization, so the two effects are also exercised apart. */
  struct QXDRModelImpl* reduced = build(1, 1);
  struct QXDRModelImpl* constantOnly = build(0, 1);
  CHECK(plain && reduced && constantOnly);
  if (!plain || !reduced || !constantOnly) return;
  /* These models have two components and take no other size, so kExport must still be 2 here. */
  testC(plain, QX_DR_FUNCTION_COMPRESS, "plain compression");
  testC(plain, QX_DR_FUNCTION_DECOMPRESS, "plain decompression");
  testC(reduced, QX_DR_FUNCTION_COMPRESS, "normalized compression with a constant input");
  testC(reduced, QX_DR_FUNCTION_DECOMPRESS, "normalized decompression with a constant output");
  testC(constantOnly, QX_DR_FUNCTION_DECOMPRESS, "decompression with a constant output");
  testExcelDll(reduced);
  testMultipleFiles(plain);
  testMex(plain, QX_DR_FUNCTION_COMPRESS, "MEX compression");
  testMex(reduced, QX_DR_FUNCTION_DECOMPRESS, "MEX normalized decompression with a constant output");
  testOctave(plain, QX_DR_FUNCTION_COMPRESS, "Octave compression");
  testOctave(reduced, QX_DR_FUNCTION_DECOMPRESS, "Octave normalized decompression");
  testOctave(constantOnly, QX_DR_FUNCTION_DECOMPRESS, "Octave decompression with a constant output");
  QXDRModelFree(plain, NULL);
  QXDRModelFree(reduced, NULL);
  QXDRModelFree(constantOnly, NULL);
}

/* A reduction with nonlinear components: 100 points of the surface (u, v, u^2, uv, v^2 / 2)
   to 2 components. */
static void testNonlinearExport(void) {
  static double s[100 * 5];
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  struct QXDRModelImpl* m;
  size_t size = sizeof text;
  int i;
  for (i = 0; i < 100; ++i) {
    const double u = sin(1.3 * i + 0.2), v = cos(2.9 * i);
    s[i * 5 + 0] = u;
    s[i * 5 + 1] = v;
    s[i * 5 + 2] = u * u;
    s[i * 5 + 3] = u * v;
    s[i * 5 + 4] = 0.5 * v * v;
  }
  m = QXDRBuilderAPIBuildByDim(b, 5, 2, 100, s, 5, 1, NULL, NULL, NULL);
  CHECK(m != NULL);
  if (m) {
    /* The log has to say that nonlinear components were accepted; otherwise the exports below
       would merely repeat the linear case. */
    CHECK(QXDRModelGetLog(m, text, &size, NULL) && strstr(text, "ACCEPTED") != NULL);
    testC(m, QX_DR_FUNCTION_COMPRESS, "nonlinear compression");
    testC(m, QX_DR_FUNCTION_DECOMPRESS, "nonlinear decompression");
    testOctave(m, QX_DR_FUNCTION_DECOMPRESS, "Octave nonlinear decompression");
    QXDRModelFree(m, NULL);
  }
  QXDRBuilderAPIFree(b);
}

/* A feature-extraction model of a blackbox of two active inputs out of three on a box of
   unequal sides. */
static short response(uint64_t count, const double* x, uint64_t ldx, void* user, short* status, double* f, uint64_t ldf,
                      short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  uint64_t i;
  (void)user, (void)r1, (void)r2, (void)r3, (void)r4, (void)r5;
  /* Input 2 has a weight of 0.01 against 1 and 2, which makes it nearly inactive. The strides ldx
     and ldf separate consecutive points. */
  for (i = 0; i < count; ++i) f[i * ldf] = x[i * ldx] + 2 * x[i * ldx + 1] + 0.01 * x[i * ldx + 2];
  *status = 1;
  return 1;
}

static void testFeatureExtractionExport(void) {
  static const double lower[3] = {0, -1, 0}, upper[3] = {1, 2, 3};
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  struct QXDRModelImpl* m =
      QXDRBuilderAPIBuildFEByBlackbox(b, 180, 3, 2, 1, lower, 1, upper, 1, 0, response, NULL, NULL, NULL, NULL);
  CHECK(m != NULL);
  if (m) {
    /* A feature-extraction model can be exported with fewer or more components than the 2 asked of
       the build, up to its 3 inputs. The loop runs on the shared kExport itself because the test
       functions take their sizes from it. */
    for (kExport = 1; kExport <= 3; ++kExport) {
      testC(m, QX_DR_FUNCTION_COMPRESS, "feature compression");
      testC(m, QX_DR_FUNCTION_DECOMPRESS, "feature decompression");
      testOctave(m, QX_DR_FUNCTION_COMPRESS, "Octave feature compression");
      testOctave(m, QX_DR_FUNCTION_DECOMPRESS, "Octave feature decompression");
    }
    /* The loop leaves kExport at 4, and the MEX check below and testNonlinearExport, which runs
       later, rely on 2. */
    kExport = 2;
    testMex(m, QX_DR_FUNCTION_COMPRESS, "MEX feature compression");
    QXDRModelFree(m, NULL);
  }
  QXDRBuilderAPIFree(b);
}

/* The Excel DLL source cross-compiled with mingw exports the procedure's entry points. */
static void testExcelDll(const struct QXDRModelImpl* m) {
  char path[1200], command[4096], table[1 << 15];
  size_t got;
  FILE* f;
  if (system("command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1") != 0) return;
  snprintf(path, sizeof path, "%s/xlmodel.c", work);
  CHECK(QXDRModelExportToFile(m, QX_DR_EXPORT_EXCEL_DLL_SOURCE, QX_DR_FUNCTION_COMPRESS, 2, "xlmodel", NULL, path, NULL,
                              NULL));
  /* The macros make the source see a Microsoft compiler. The sed command keeps the part of the
     dump from the heading of the export name table to the next blank line. */
  snprintf(command, sizeof command,
           "cd %s && x86_64-w64-mingw32-gcc -std=c99 -D_MSC_VER=1900 -D_MSC_EXTENSIONS -shared -o xlmodel.dll "
           "xlmodel.c -loleaut32 >xl.log 2>&1 && x86_64-w64-mingw32-objdump -p xlmodel.dll | "
           "sed -n '/Ordinal\\/Name Pointer/,/^$/p'",
           work);
  f = popen(command, "r");
  /* One byte is held back for the terminator set below; if the command cannot be started, the
     table is an empty string and the check fails. */
  got = f ? fread(table, 1, sizeof table - 1, f) : 0;
  if (f) pclose(f);
  table[got] = 0;
  /* The bracket in front and the line break behind make this match the whole exported name and not
     just the beginning of a longer one. */
  CHECK(strstr(table, "] xlmodel\n") != NULL);
}

static int files = 0;
static char names[8][256];
static short collect(const char* name, const char* content) {
  (void)content;
  /* Names beyond the eighth are counted but not stored. */
  if (files < 8) snprintf(names[files], sizeof names[files], "%s", name);
  ++files;
  return 1;
}
static short refuse(const char* name, const char* content) {
  (void)name, (void)content;
  /* The answer 0 stops the export, which then fails with code 7, as testArguments expects. */
  return 0;
}

/* The files of a multi-file export written into the folder split/ of the work folder. */
static int kept = 0;
static char keptNames[64][256];
static short keep(const char* name, const char* content) {
  char path[1400];
  /* The count goes on past 64 although names are no longer stored, which is why the loops over
     keptNames test both limits. */
  if (kept < 64) snprintf(keptNames[kept], sizeof keptNames[0], "%s", name);
  ++kept;
  snprintf(path, sizeof path, "%s/split/%s", work, name);
  writeText(path, content);
  return 1;
}

/* A tiny size limit spreads the C source over base.c, base_0002.c, base_0003.c, ..., each
   handed over once; compiled together they give the library's numbers. */
static void testMultipleFiles(const struct QXDRModelImpl* m) {
  static double want[kMax], got[kMax];
  char path[1200], command[4096], name[64];
  int i, j, found, count, n;
  size_t dimension = 0;
  QXErrorDescriptionImpl* e = NULL;
  snprintf(command, sizeof command, "mkdir -p %s/split && rm -f %s/split/*", work, work);
  if (system(command)) return;
  kept = 0;
  CHECK(QXDRModelExportToMultipleFiles(m, QX_DR_EXPORT_C99_SOURCE, "base", QX_DR_FUNCTION_COMPRESS, kExport, "dr", NULL,
                                       keep, 1, NULL, &e));
  if (e) check_error(e, 0, NULL);
  /* At least three files are needed to see the plain name and two numbered ones. */
  CHECK(kept >= 3);
  for (i = 0; i < kept && i < 64; ++i) {
    if (i == 0)
      snprintf(name, sizeof name, "base.c");
    else
      snprintf(name, sizeof name, "base_%04d.c", i + 1);
    /* Counts the matches, so a file that is missing (0) fails the check just like one handed over
       twice (2). The second file, i = 1, is expected as base_0002.c. */
    for (j = found = 0; j < kept && j < 64; ++j) found += strcmp(name, keptNames[j]) == 0;
    if (found != 1) fprintf(stderr, "  %s handed over %d times\n", name, found);
    CHECK_EQ_INT(found, 1);
  }
  QXDRModelOriginalDimension(m, &dimension, NULL);
  snprintf(path, sizeof path, "%s/model.h", work);
  CHECK(QXDRModelExportToFile(m, QX_DR_EXPORT_C99_HEADER, QX_DR_FUNCTION_COMPRESS, kExport, "dr", NULL, path, NULL,
                              NULL));
  writeDriver(dimension, kExport);
  count = libraryNumbers(m, 0, dimension, kExport, want);
  snprintf(command, sizeof command,
           "cd %s && gcc -std=c99 -pedantic -Wall -Werror -o splitprog main.c split/*.c -lm 2>&1 && ./splitprog", work);
  n = readNumbers(command, got, kMax);
  CHECK_EQ_INT(n, count);
  if (n == count) compare("compression in several files", want, got, count);
}

/* The namespace of a procedure's code in its text: "k4_" and 16 characters and "_". */
static void namespaceOf(const struct QXDRModelImpl* m, QXDRFunctionType function, char* out) {
  size_t size = sizeof text;
  const char* at;
  out[0] = 0;
  /* On failure out stays empty, and the length check in testArguments reports it. */
  if (!QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, function, 2, "dr", NULL, text, &size, NULL, NULL)) return;
  at = strstr(text, "k4_");
  /* Three characters of prefix and sixteen of the identifier put the closing underscore at index
     19. The caller's buffer needs 21 bytes with the terminator. */
  if (at && strlen(at) > 20 && at[19] == '_') {
    memcpy(out, at, 20);
    out[20] = 0;
  }
}

static void testArguments(void) {
  struct QXDRModelImpl* m = build(0, 0);
  struct QXDRModelImpl* other;
  QXErrorDescriptionImpl* e = NULL;
  size_t size = 0, length;
  char first[32], again[32], changed[32], decompression[32];
  if (!m) return;
  /* A NULL buffer with size 0 asks for the space needed, terminator included. For a text of 1000
     characters this answers 1001. */
  CHECK(QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_COMPRESS, 2, "dr", NULL, NULL, &size, NULL, &e) &&
        size > 1);
  length = size - 1;
  size = length; /* one byte short: nothing copied */
  /* A marker that shows whether the call wrote anything. In the example a buffer of 1000 bytes is
     one too small: the call still succeeds, answers 1001 and leaves the marker in place. */
  text[0] = 'x';
  CHECK(QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_COMPRESS, 2, "dr", NULL, text, &size, NULL, &e));
  CHECK_EQ_INT(size, length + 1);
  CHECK(text[0] == 'x');
  size = sizeof text;
  CHECK(QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_COMPRESS, 2, "dr", NULL, text, &size, NULL, &e));
  /* After a copy the size is the text's length without the terminator, 1000 in the example, unlike
     the answer to a size query. */
  CHECK_EQ_INT(size, length);
  CHECK(strstr(text, "Lumen Core R^4->R^2 vector compression procedure") != NULL);
  size = sizeof text;
  CHECK(QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_DECOMPRESS, 2, "dr", "", text, &size, NULL, &e));
  CHECK(strstr(text, "Lumen Core R^2->R^4 vector decompression procedure") != NULL);
  size = sizeof text;
  CHECK(!QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_COMPRESS, 3, "dr", NULL, text, &size, NULL, &e));
  check_error(e, 10, "Invalid compressed vector dimensionality given: 3 (2 expected)");
  /* Function type 2 and, below, format 6 are the first values past the valid ones. */
  CHECK(!QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, 2, 2, "dr", NULL, text, &size, NULL, &e));
  check_error(e, 10, "Invalid or unsupported DR function type");
  CHECK(!QXDRModelExportTo(m, 6, 0, 2, "dr", NULL, text, &size, NULL, &e));
  check_error(e, 10, "Invalid or unsupported QXDR model export format");
  CHECK(!QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_COMPRESS, 2, "", NULL, text, &size, NULL, &e));
  check_error(e, 10, "Name of the DR model should not be empty");
  size = sizeof text;
  /* The export of a whole program accepts the empty name that the source export has just refused. */
  CHECK(QXDRModelExportTo(m, QX_DR_EXPORT_C99_PROGRAM, QX_DR_FUNCTION_COMPRESS, 2, "", NULL, text, &size, NULL, &e));
  if (e) check_error(e, 0, NULL);
  CHECK(!QXDRModelExportTo(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_COMPRESS, 2, NULL, NULL, text, &size, NULL, &e));
  check_error(e, 10, NULL);
  CHECK(!QXDRModelExportToFile(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_COMPRESS, 2, "dr", NULL, "", NULL, &e));
  check_error(e, 10, "Wrong usage.");
  CHECK(!QXDRModelExportToFile(m, QX_DR_EXPORT_C99_SOURCE, QX_DR_FUNCTION_COMPRESS, 2, "dr", NULL,
                               "/nonexistent-folder/x.c", NULL, &e));
  check_error(e, 10, "Failed to open file /nonexistent-folder/x.c for writing");
  CHECK(!QXDRModelExportToMultipleFiles(m, QX_DR_EXPORT_C99_SOURCE, NULL, QX_DR_FUNCTION_COMPRESS, 2, "dr", NULL,
                                        collect, 0, NULL, &e));
  check_error(e, 10, "Wrong usage.");
  CHECK(QXDRModelExportToMultipleFiles(m, QX_DR_EXPORT_C99_SOURCE, "base", QX_DR_FUNCTION_COMPRESS, 2, "dr", NULL,
                                       collect, 0, NULL, &e));
  CHECK(files >= 1);
  CHECK_EQ_STR(names[0], "base.c");
  CHECK(!QXDRModelExportToMultipleFiles(m, QX_DR_EXPORT_C99_SOURCE, "base", QX_DR_FUNCTION_COMPRESS, 2, "dr", NULL,
                                        refuse, 0, NULL, &e));
  check_error(e, 7, NULL);
  /* Namespaces: stable, and changing with the comment and the function type. */
  namespaceOf(m, 0, first);
  namespaceOf(m, 0, again);
  namespaceOf(m, 1, decompression);
  /* Gives a separate model that differs in its comment, so a changed namespace can come from the
     comment alone. It is freed apart from the original. */
  other = QXDRModelModify(m, "another comment", NULL, NULL, NULL);
  namespaceOf(other, 0, changed);
  CHECK(strlen(first) == 20);
  CHECK_EQ_STR(first, again);
  CHECK(strcmp(first, changed) != 0);
  CHECK(strcmp(first, decompression) != 0);
  QXDRModelFree(other, NULL);
  QXDRModelFree(m, NULL);
}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  /* An empty TMPDIR is treated like an unset one. mkdtemp replaces the six X characters inside
     work, so from then on it holds the real folder name. */
  snprintf(work, sizeof work, "%s/dr_export_XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(work)) return 1;
  testExport();
  /* Must leave kExport at 2 for the nonlinear test that follows. */
  testFeatureExtractionExport();
  testNonlinearExport();
  testArguments();
  {
    char command[1200];
    snprintf(command, sizeof command, "rm -rf %s", work);
    if (system(command)) {
    }
  }
  return check_summary();
}
