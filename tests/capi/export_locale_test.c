/* Exported model code written while the host process runs in a decimal-comma locale, set
   with setlocale as GUI hosts set theirs from the environment: every export format of
   approximation models of several techniques (stored and trained here, a reduced-precision
   copy, a categorical input whose labels read as numbers), the FMI descriptions and unit
   sources, and the dimension-reduction exports are the same bytes under de_DE.UTF-8 as
   under the C locale; the reduced-precision copy is stored as the plain copy and exports
   as the copy did when reduced again after loading, and the older file of that copy
   holding its mark exports as the copy; the C99 code exported under de_DE.UTF-8 compiles and gives the
   library's values. Compiled as C++ (export_locale_global_test.cpp) the program sets the
   locale as a C++ host does, with std::locale::global, which also gives every stream created
   afterwards the locale's decimal comma and digit grouping. A machine without de_DE.UTF-8
   fails the test (scripts/install-deps.sh installs it). Arguments: the directory of the
   model files. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "anvil/QXApprox.h"
#include "anvil/QXDR.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "decimal_comma.h"
#include "model_files.h"

typedef struct QXApproxModelImpl Model;

static char work[1024];

static void reportFailure(const char* what, QXErrorDescriptionImpl* e) {
  const int code = takeError(e);
  fprintf(stderr, "  %s failed: %d %s\n", what, code, lastMessage);
  CHECK(0);
}

/* The files of a multi-file export: "==== name", a line feed and the text of each, in the
   order they are handed over. */
static Transcript files;

static short collect(const char* name, const char* text) {
  transcript_add(&files, "==== %s\n%s", name, text);
  return 1;
}

/* The block of the last allocation, which QXApproxModelExportFMIInfo fills. */
static void* allocated = NULL;
static void* allocate(size_t bytes) { return allocated = malloc(bytes); }

/* ---- Approximation models: variants 0..6 are the QXApproxExportedFormat values, 7..9 the
   FMI descriptions of versions 1..3, 10..13 the FMI unit sources. ---- */

enum { kApproxFormats = 7, kApproxVariants = 14 };
static const char* const kApproxVariantNames[kApproxVariants] = {"Octave",
                                                                 "MEX source",
                                                                 "C99 program",
                                                                 "C99 header",
                                                                 "C99 source",
                                                                 "Excel DLL source",
                                                                 "C# source",
                                                                 "FMI 1.0 description",
                                                                 "FMI 2.0 description",
                                                                 "FMI 3.0 description",
                                                                 "FMI 2.0 unit",
                                                                 "FMI 1.0 co-simulation unit",
                                                                 "FMI 1.0 model exchange unit",
                                                                 "FMI 3.0 unit"};

/* The FMI model info of a model: named variables with numeric bounds. */
static char fmiInfo[8192];

static void writeFmiInfo(const Model* model) {
  size_t n = 0, m = 0, i, used = 0;
  QXApproxModelGetSizeX(model, &n, NULL);
  QXApproxModelGetSizeF(model, &m, NULL);
  used +=
      (size_t)snprintf(fmiInfo + used, sizeof fmiInfo - used, "{\"model\":{\"id\":\"m\",\"guid\":\"{g}\"},\"input\":[");
  for (i = 0; i < n && used < sizeof fmiInfo; ++i)
    used += (size_t)snprintf(fmiInfo + used, sizeof fmiInfo - used,
                             "%s{\"name\":\"x%d\",\"min\":-0.5,\"max\":2.25e7,\"unit\":\"m\"}", i ? "," : "", (int)i);
  if (used < sizeof fmiInfo) used += (size_t)snprintf(fmiInfo + used, sizeof fmiInfo - used, "],\"output\":[");
  for (i = 0; i < m && used < sizeof fmiInfo; ++i)
    used += (size_t)snprintf(fmiInfo + used, sizeof fmiInfo - used, "%s{\"name\":\"y%d\",\"min\":-1.5e-300}",
                             i ? "," : "", (int)i);
  if (used < sizeof fmiInfo) snprintf(fmiInfo + used, sizeof fmiInfo - used, "],\"der_outputs\":true}");
}

typedef short (*UnitExport)(const Model*, const char*, const char*, MultifileExportFileCallback, uint64_t,
                            QXErrorDescriptionImpl**);

/* The text of one variant (malloc'ed), or NULL after a reported failure. */
static char* approxText(const void* subject, int variant) {
  static const UnitExport units[] = {QXApproxModelExportFMI20Code, QXApproxModelExportFMICSCode,
                                     QXApproxModelExportFMIMECode, QXApproxModelExportFMI30Code};
  const Model* model = (const Model*)subject;
  QXErrorDescriptionImpl* e = NULL;
  char* text = NULL;
  if (variant < kApproxFormats) {
    const QXApproxExportedFormat format = (QXApproxExportedFormat)variant;
    size_t size = 0;
    if (QXApproxModelExportTo(model, format, "model", "exported", NULL, &size, NULL, &e) &&
        (text = (char*)malloc(size)) != NULL &&
        QXApproxModelExportTo(model, format, "model", "exported", text, &size, NULL, &e))
      return text;
  } else if (variant < 10) {
    allocated = NULL;
    if (QXApproxModelExportFMIInfo(model, fmiInfo, allocate, (uint64_t)(variant - 6), &e)) return (char*)allocated;
  } else {
    transcript_free(&files);
    if (units[variant - 10](model, fmiInfo, "sources/unit", collect, 0, &e)) {
      text = files.text;
      files.text = NULL;
      transcript_free(&files);
      return text;
    }
  }
  free(text);
  reportFailure(kApproxVariantNames[variant], e);
  return NULL;
}

/* ---- Dimension-reduction models: variant 2 * format + function, formats 0..5. ---- */

enum { kDRVariants = 12 };
static const char* const kDRFormatNames[6] = {"Octave",     "MEX source", "C99 program",
                                              "C99 header", "C99 source", "Excel DLL source"};

static char* drText(const void* subject, int variant) {
  const struct QXDRModelImpl* model = (const struct QXDRModelImpl*)subject;
  const QXDRExportedFormat format = variant / 2;
  const QXDRFunctionType function = variant % 2 ? QX_DR_FUNCTION_DECOMPRESS : QX_DR_FUNCTION_COMPRESS;
  QXErrorDescriptionImpl* e = NULL;
  size_t size = 0, dimension = 0;
  char* text = NULL;
  QXDRModelCompressedDimension(model, &dimension, NULL);
  if (QXDRModelExportTo(model, format, function, dimension, "dr", "exported", NULL, &size, NULL, &e) &&
      (text = (char*)malloc(size)) != NULL &&
      QXDRModelExportTo(model, format, function, dimension, "dr", "exported", text, &size, NULL, &e))
    return text;
  free(text);
  reportFailure(kDRFormatNames[format], e);
  return NULL;
}

static const char* drVariantName(int variant) {
  static char name[64];
  snprintf(name, sizeof name, "%s %s", kDRFormatNames[variant / 2], variant % 2 ? "decompression" : "compression");
  return name;
}

static const char* approxVariantName(int variant) { return kApproxVariantNames[variant]; }

/* ---- The comparison ---- */

typedef char* (*Producer)(const void* subject, int variant);

/* Each variant of the subject produced under the C locale and under the decimal-comma
   locale; the texts must be the same bytes. */
static void compareUnderLocales(const char* what, const void* subject, int variants, Producer produce,
                                const char* (*variantName)(int)) {
  int v;
  for (v = 0; v < variants; ++v) {
    Transcript plain = {NULL, 0, 0}, comma = {NULL, 0, 0};
    char name[256];
    use_c_locale();
    plain.text = produce(subject, v);
    use_decimal_comma_locale();
    comma.text = produce(subject, v);
    use_c_locale();
    if (plain.text && comma.text) {
      plain.length = strlen(plain.text);
      comma.length = strlen(comma.text);
      snprintf(name, sizeof name, "%s, %s", what, variantName(v));
      check_same_transcripts(name, &plain, &comma);
    }
    transcript_free(&plain);
    transcript_free(&comma);
  }
}

static void compareApprox(const char* what, const Model* model) {
  CHECK(model != NULL);
  if (!model) return;
  writeFmiInfo(model);
  compareUnderLocales(what, model, kApproxVariants, approxText, approxVariantName);
}

/* The saved bytes of a model (their count in *size), or NULL after a reported failure. */
static unsigned char* savedBytes(const Model* model, size_t* size) {
  QXErrorDescriptionImpl* e = NULL;
  unsigned char* bytes = NULL;
  *size = 0;
  if (!QXApproxModelSave(model, NULL, size, &e) || (bytes = (unsigned char*)malloc(*size)) == NULL ||
      !QXApproxModelSave(model, bytes, size, &e)) {
    reportFailure("save", e);
    free(bytes);
    return NULL;
  }
  return bytes;
}

/* The model saved into memory and loaded again, or NULL after a reported failure. */
static Model* savedAndLoaded(const Model* model) {
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  size_t size = 0;
  unsigned char* bytes = savedBytes(model, &size);
  Model* back = bytes ? QXApproxModelLoaderLoad(loader, bytes, size) : NULL;
  CHECK(back != NULL);
  QXApproxModelLoaderFree(loader);
  free(bytes);
  return back;
}

/* Every variant of two models, in the C locale: the same bytes. */
static void compareExports(const char* what, const Model* model, const char* label, const Model* other) {
  int v;
  if (!model || !other) return;
  use_c_locale();
  writeFmiInfo(model);
  for (v = 0; v < kApproxVariants; ++v) {
    Transcript before = {NULL, 0, 0}, after = {NULL, 0, 0};
    char name[256];
    before.text = approxText(model, v);
    after.text = approxText(other, v);
    if (before.text && after.text) {
      before.length = strlen(before.text);
      after.length = strlen(after.text);
      snprintf(name, sizeof name, "%s, %s", what, approxVariantName(v));
      check_same_texts(name, "the model", &before, label, &after);
    }
    transcript_free(&before);
    transcript_free(&after);
  }
}

/* A reduced-precision copy of a model is stored as the plain copy is, byte for byte (the
   reduction only changes how the copy exports), so that every reader of the records reads
   it; loaded, it exports as the plain copy, and reduced again as the reduced copy. The file
   an earlier version stored of the same reduced copy (older, holding the mark) loads and
   exports as the reduced copy, and is stored again as the plain copy. */
static void compareWithSavedCopy(const char* what, const Model* model, const char* dir, const char* older) {
  QXErrorDescriptionImpl* e = NULL;
  Model* reduced = QXApproxModelReduceExportedModelSize(model, &e);
  Model* plain = reduced ? QXApproxModelReduceExportedModelSizeEx(model, "", &e) : NULL;
  Model *back = NULL, *again = NULL, *kept = NULL;
  size_t reducedSize = 0, plainSize = 0, keptSize = 0;
  unsigned char *reducedBytes = NULL, *plainBytes = NULL, *keptBytes = NULL;
  if (!plain) reportFailure("reduction", e);
  if (!plain) goto done;
  reducedBytes = savedBytes(reduced, &reducedSize);
  plainBytes = savedBytes(plain, &plainSize);
  CHECK(reducedBytes && plainBytes && reducedSize == plainSize && !memcmp(reducedBytes, plainBytes, plainSize));
  back = savedAndLoaded(reduced);
  compareExports(what, plain, "the saved and loaded reduced copy", back);
  again = back ? QXApproxModelReduceExportedModelSize(back, &e) : NULL;
  if (back && !again) reportFailure("reduction after the load", e);
  compareExports(what, reduced, "the loaded copy reduced again", again);
  kept = loadModelFile(dir, older, 0);
  CHECK(kept != NULL);
  compareExports(what, reduced, older, kept);
  keptBytes = kept ? savedBytes(kept, &keptSize) : NULL;
  CHECK(keptBytes && keptSize == plainSize && !memcmp(keptBytes, plainBytes, plainSize));
done:
  free(reducedBytes);
  free(plainBytes);
  free(keptBytes);
  QXApproxModelFree(reduced, NULL);
  QXApproxModelFree(plain, NULL);
  QXApproxModelFree(back, NULL);
  QXApproxModelFree(again, NULL);
  QXApproxModelFree(kept, NULL);
}

/* ---- Models trained here ---- */

enum { kLargestSample = 1100 };

/* A model of two inputs trained on a fixed sample of size points (at most kLargestSample)
   with the options (name, value pairs up to NULL); with levels, input 0 takes the levels 0,
   1 and 2; with curves, input 0 is constant and the output a noisy curve over input 1. */
static Model* train(const char* const* options, int size, int levels, int curves) {
  static double x[kLargestSample][2], y[kLargestSample];
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* e = NULL;
  Model* model;
  int i;
  CHECK(builder != NULL);
  if (!builder) return NULL;
  for (i = 0; i < size; ++i) {
    const double t = (double)i / size;
    x[i][0] = levels ? (double)(i % 3) : -0.8 + 1.6 * fmod(t * 7.31, 1.0);
    x[i][1] = -0.9 + 1.8 * fmod(t * 3.17 + 0.13, 1.0);
    y[i] = sin(2.0 * x[i][0]) + x[i][1] * x[i][1] - 0.3 * x[i][0] * x[i][1] - 0.2 + 0.05 * sin(37.0 * i);
    if (curves) {
      x[i][0] = 0.5;
      y[i] = sin(3.0 * x[i][1]) + 0.05 * sin(37.0 * i);
    }
  }
  QXApproxBuilderAPIGetOptionsManager(builder, &manager);
  for (; options[0]; options += 2) CHECK_EQ_INT(1, QXOptionsManagerSetOption(manager, options[0], options[1]));
  model = QXApproxBuilderAPIBuild(builder, (uint64_t)size, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0,
                                  NULL, 0, 0, "locale", "", &e);
  if (!model) reportFailure("training", e);
  QXApproxBuilderAPIFree(builder);
  return model;
}

/* Input j of test point p. */
static double coordinate(int p, size_t j) { return 0.15 + 0.2 * (double)j - 0.35 * (double)p; }

/* The C99 header and source of a model exported under the decimal-comma locale, compiled
   with a driver that prints the values at three points, against the library's values. */
static void testCompiledUnderDecimalComma(const Model* model) {
  enum { kPoints = 3, kMaxValues = 64 };
  char path[1200], command[4096];
  double x[16], want[16], got[kMaxValues];
  size_t n = 0, m = 0, j;
  int p, count = 0;
  FILE* f;
  QXErrorDescriptionImpl* e = NULL;
  QXApproxModelGetSizeX(model, &n, NULL);
  QXApproxModelGetSizeF(model, &m, NULL);
  CHECK(n <= 16 && m <= 16 && kPoints * m <= kMaxValues);
  if (n > 16 || m > 16) return;
  use_decimal_comma_locale();
  snprintf(path, sizeof path, "%s/model.h", work);
  CHECK(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Header, "gp", NULL, path, NULL, &e));
  snprintf(path, sizeof path, "%s/model.c", work);
  CHECK(QXApproxModelExportToFile(model, QXApproxExportedFormatC99Source, "gp", NULL, path, NULL, &e));
  use_c_locale();
  if (e) reportFailure("C99 export to a file", e);
  snprintf(path, sizeof path, "%s/main.c", work);
  f = fopen(path, "w");
  CHECK(f != NULL);
  if (!f) return;
  fprintf(f, "#include <stdio.h>\n#include \"model.h\"\nstatic const double points[] = {");
  for (p = 0; p < kPoints; ++p)
    for (j = 0; j < n; ++j) fprintf(f, "%.17g, ", coordinate(p, j));
  fprintf(f,
          "};\nint main(void) {\n  enum { n = %d, m = %d };\n  double v[m], g[m * n];\n  int p, j;\n"
          "  for (p = 0; p < %d; ++p) {\n    if (gpCalc(points + p * n, 1, v, 1, g, n, 1)) return 2;\n"
          "    for (j = 0; j < m; ++j) printf(\"%%.17g\\n\", v[j]);\n  }\n  return 0;\n}\n",
          (int)n, (int)m, kPoints);
  fclose(f);
  snprintf(command, sizeof command,
           "cd %s && (gcc -std=c99 -pedantic -Wall -Werror -o prog main.c model.c -lm 2>errors.txt && ./prog"
           " || head -5 errors.txt >&2)",
           work);
  f = popen(command, "r");
  CHECK(f != NULL);
  if (!f) return;
  while (count < kMaxValues && fscanf(f, "%lf", &got[count]) == 1) ++count;
  pclose(f);
  CHECK_EQ_INT(kPoints * m, count);
  for (p = 0; p < kPoints && (size_t)count == kPoints * m; ++p) {
    for (j = 0; j < n; ++j) x[j] = coordinate(p, j);
    QXApproxModelCalcF(model, x, 1, want, 1, &e);
    for (j = 0; j < m; ++j) CHECK_NEAR(got[p * m + j], want[j], 1e-12);
  }
}

static struct QXDRModelImpl* loadDR(const char* dir, const char* name) {
  size_t size = 0;
  unsigned char* bytes = readModelFile(dir, name, &size);
  QXModelLoaderImpl* loader = QXDRModelLoaderNew();
  struct QXDRModelImpl* m = bytes && loader ? QXDRModelLoaderLoad(loader, bytes, size) : NULL;
  QXDRModelLoaderFree(loader);
  free(bytes);
  CHECK(m != NULL);
  return m;
}

/* Principal components of 80 points of a curved 2-dimensional surface in R^4: the builder
   adds nonlinear components. */
static struct QXDRModelImpl* buildNonlinearDR(void) {
  static double sample[80][4];
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  struct QXDRModelImpl* m;
  int i;
  for (i = 0; i < 80; ++i) {
    const double u = cos(0.7 * i + 0.4), w = sin(2.3 * i);
    sample[i][0] = w - u;
    sample[i][1] = u * w;
    sample[i][2] = u + 0.5 * w;
    sample[i][3] = 0.8 * u * u;
  }
  m = QXDRBuilderAPIBuildByDim(b, 4, 2, 80, &sample[0][0], 4, 1, NULL, NULL, NULL);
  CHECK(m != NULL);
  QXDRBuilderAPIFree(b);
  return m;
}

int main(int argc, char** argv) {
  static const char* const stored[] = {"gp-model.bin", "gp-details-model.bin", "gp-clipped-model.bin", "hda-model.bin",
                                       "tgp-constant-output.bin"};
  static const char* const gbrt[] = {"QXApprox/Technique", "GBRT", NULL};
  static const char* const rsm[] = {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", NULL};
  static const char* const sgp[] = {
      "QXApprox/Technique", "SGP", "QXApprox/SGPNumberOfBasePoints", "12", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const splines[] = {
      "QXApprox/Technique", "SPLT", "/TSplines/Smooth", "true", "QXApprox/AccuracyEvaluation", "on", NULL};
  static const char* const hda[] = {"QXApprox/Technique", "HDA", "QXApprox/HDAPMax", "4", NULL};
  static const char* const pla[] = {"QXApprox/Technique", "PLA", NULL};
  static const char* const categorical[] = {
      "QXApprox/Technique", "GP", "QXApprox/CategoricalVariables", "[0]", "QXApprox/AccuracyEvaluation", "on", NULL};
  /* Labels of the categorical input that read as numbers in one locale and not the other. */
  static const char* const labels =
      "{\"Input Variables\": [{\"labels\": [\"0.5\", \"1,5\", 2.75], \"enumerators\": [0, 1, 2]}, {}]}";
  static const struct {
    const char* what;
    const char* const* options;
    int size, levels, curves;
  } trained[] = {{"gradient-boosted trees", gbrt, 40, 0, 0},
                 {"quadratic response surface", rsm, 40, 0, 0},
                 {"sparse GP", sgp, 40, 0, 0},
                 {"smoothed splines", splines, 40, 0, 1},
                 {"HDA", hda, 40, 0, 0},
                 {"GP of a categorical input", categorical, 40, 1, 0},
                 /* Code of counts and indices past 999, which a locale may group. */
                 {"piecewise-linear interpolation of 1100 points", pla, kLargestSample, 0, 0}};
  const char* dir;
  char command[1200];
  size_t i;
  Model* model;
  QXErrorDescriptionImpl* e = NULL;
  if (argc < 2) return 2;
  dir = argv[1];

  /* The locale must exist and write a decimal comma: without it nothing here is tested. */
  use_decimal_comma_locale();
  use_c_locale();

  snprintf(work, sizeof work, "%s/anvil-locale-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  if (!mkdtemp(work)) return 2;

  for (i = 0; i < sizeof stored / sizeof stored[0]; ++i) {
    model = loadModelFile(dir, stored[i], 0);
    compareApprox(stored[i], model);
    if (model && i == 0) {
      /* The same model with numbers of single precision in its code. */
      Model* reduced = QXApproxModelReduceExportedModelSize(model, &e);
      if (!reduced) reportFailure("reduction", e);
      compareApprox("gp-model.bin of reduced precision", reduced);
      compareWithSavedCopy("gp-model.bin of reduced precision", model, dir, "gp-model-reduced-precision.v9");
      QXApproxModelFree(reduced, NULL);
      testCompiledUnderDecimalComma(model);
    }
    QXApproxModelFree(model, NULL);
  }
  for (i = 0; i < sizeof trained / sizeof trained[0]; ++i) {
    model = train(trained[i].options, trained[i].size, trained[i].levels, trained[i].curves);
    if (model && trained[i].options == categorical) {
      Model* labelled = QXApproxModelModify(model, NULL, NULL, labels, NULL, &e);
      if (!labelled) reportFailure("metainfo", e);
      QXApproxModelFree(model, NULL);
      model = labelled;
    }
    compareApprox(trained[i].what, model);
    QXApproxModelFree(model, NULL);
  }
  {
    struct QXDRModelImpl* dr[3];
    static const char* const names[3] = {"dr-pca.bin", "dr-fe.bin", "nonlinear principal components"};
    dr[0] = loadDR(dir, "dr-pca.bin");
    dr[1] = loadDR(dir, "dr-fe.bin");
    dr[2] = buildNonlinearDR();
    for (i = 0; i < 3; ++i) {
      if (dr[i]) compareUnderLocales(names[i], dr[i], kDRVariants, drText, drVariantName);
      QXDRModelFree(dr[i], NULL);
    }
  }

  snprintf(command, sizeof command, "rm -rf %s", work);
  if (system(command)) {
  }
  return check_summary();
}
