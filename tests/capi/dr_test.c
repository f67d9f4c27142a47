/* Dimension reduction through the public header: the builder's argument checks and
   options, principal-component models built by dimension and by error on samples of known
   linear manifolds and, with nonlinear components, on a curved surface, their evaluation
   one point at a time and in batches, their texts, copies, stored form and the loader;
   non-finite data, data of extreme scales, fewer components than asked, and a stopped build. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXDR.h"
#include "check.h"
#include "check_error.h"

#define N_POINTS 20
static double plane[N_POINTS * 3]; /* x2 = x0 + x1 */
static char text[1 << 16];
static char logged[1 << 18];

static void make_plane(void) {
  int i;
  for (i = 0; i < N_POINTS; ++i) {
    plane[i * 3 + 0] = sin(0.7 * i) + 0.1 * i;
    plane[i * 3 + 1] = cos(1.9 * i) - 0.05 * i;
    plane[i * 3 + 2] = plane[i * 3 + 0] + plane[i * 3 + 1];
  }
}

static void logger(int level, const char* message, void* user) {
  size_t used = strlen(logged);
  (void)level;
  (void)user;
  if (used + strlen(message) + 2 < sizeof(logged)) {
    strcat(logged, message);
    strcat(logged, "\n");
  }
}

/* A logger that tries to free its builder and to replace itself during the build. */
static QXDRBuilderAPI* busy_builder = NULL;
static int free_answers = -1, set_answers = -1;
static void meddling_logger(int level, const char* message, void* user) {
  (void)level, (void)message, (void)user;
  if (!busy_builder) return;
  free_answers = QXDRBuilderAPIFree(busy_builder);
  set_answers = QXDRBuilderAPISetLogger(busy_builder, NULL, NULL);
}

static short stop_watcher(void* user) {
  (void)user;
  return 0;
}

static short response(uint64_t count, const double* x, uint64_t ldx, void* user, short* status, double* f, uint64_t ldf,
                      short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  (void)count, (void)x, (void)ldx, (void)user, (void)status, (void)f, (void)ldf;
  (void)r1, (void)r2, (void)r3, (void)r4, (void)r5;
  return 1;
}

static QXDRBuilderAPI* pca_builder(void) {
  QXDRBuilderAPI* builder = QXDRBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  QXDRBuilderAPIGetOptionsManager(builder, &options);
  QXOptionsManagerSetOption(options, "QXDR/Technique", "PCA");
  return builder;
}

static void test_builder_arguments(void) {
  static const double bounds[3] = {0, 0, 0};
  QXDRBuilderAPI* b = pca_builder();
  QXErrorDescriptionImpl* e = NULL;
  const char* const gt =
      "The compressed vector dimensionality must be less than or equal to the original "
      "(uncompressed) dimensionality (4 > 3)\n";
  CHECK(!QXDRBuilderAPIBuildByDim(NULL, 3, 2, N_POINTS, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 10, "NULL pointer to the QXDR Builder API is given.");
  CHECK(!QXDRBuilderAPIBuildByError(NULL, 3, 0.1, NULL, NULL, N_POINTS, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 10, "NULL pointer to the QXDR API is given.");
  CHECK(!QXDRBuilderAPIBuildFEBySample(NULL, 3, 2, 1, N_POINTS, plane, 3, 1, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 10, "NULL pointer to the QXDR API is given.");
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(NULL, 10, 3, 2, 1, bounds, 1, bounds, 1, 0, response, NULL, NULL, NULL, &e));
  check_error(e, 10, "NULL pointer to the QXDR API is given.");
  CHECK(!QXDRBuilderAPIBuildByDim(b, 3, 2, 1, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 3, "Insufficient number of vectors in the training sample: 1 < 2");
  CHECK(!QXDRBuilderAPIBuildByDim(b, 3, 2, 0, NULL, 3, 1, NULL, NULL, &e));
  check_error(e, 3, "Insufficient number of vectors in the training sample: 0 < 2");
  CHECK(!QXDRBuilderAPIBuildByDim(b, 3, 2, N_POINTS, NULL, 3, 1, NULL, NULL, &e));
  check_error(e, 10, "NULL pointer to the 20-by-3 dimensional uncompressed data matrix data is given.");
  CHECK(!QXDRBuilderAPIBuildByDim(b, 3, 0, N_POINTS, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 10, "The compressed vector dimensionality must be positive number: 0 is requested.");
  CHECK(!QXDRBuilderAPIBuildByDim(b, 3, 4, N_POINTS, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 10, gt);
  CHECK(!QXDRBuilderAPIBuildByError(b, 3, -1.0, NULL, NULL, N_POINTS, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 10, "The dimension reduction error threshold must be greater than or equal to zero: -1 is given.");
  CHECK(!QXDRBuilderAPIBuildByError(b, 3, NAN, NULL, NULL, N_POINTS, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 10, NULL);
  CHECK(!QXDRBuilderAPIBuildFEBySample(b, 1, 1, 1, N_POINTS, plane, 3, 1, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 3, "The input dataset given is one dimensional so no compression is possible.");
  CHECK(!QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 0, N_POINTS, plane, 3, 1, NULL, 3, 1, NULL, NULL, &e));
  check_error(e, 3, "The feature extraction technique cannot handle 0-dimensional responses.");
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 10, 3, 2, 1, bounds, 1, bounds, 1, 0, NULL, NULL, NULL, NULL, &e));
  check_error(e, 10, "NULL pointer to the response callback function is given.");
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 10, 3, 2, 1, NULL, 1, bounds, 1, 0, response, NULL, NULL, NULL, &e));
  check_error(e, 10, "NULL pointer to the design space lower bounds.");
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 10, 3, 2, 1, bounds, 1, NULL, 1, 0, response, NULL, NULL, NULL, &e));
  check_error(e, 10, "NULL pointer to the design space upper bounds.");
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 1, 3, 2, 1, bounds, 1, bounds, 1, 0, response, NULL, NULL, NULL, &e));
  check_error(e, 3, "Insufficient number of vectors in the training sample: 1 < 2");
  /* The watcher's first answer 0 stops the build before any option is read. */
  CHECK(QXDRBuilderAPISetWatcher(b, stop_watcher, NULL));
  CHECK(!QXDRBuilderAPIBuildByDim(b, 3, 2, N_POINTS, plane, 3, 1, NULL, NULL, &e));
  check_error(e, 7, "Terminated by user.");
  CHECK(QXDRBuilderAPISetWatcher(b, NULL, NULL));
  /* During a build the builder is neither freed nor given another logger. */
  busy_builder = b;
  CHECK(QXDRBuilderAPISetLogger(b, meddling_logger, NULL));
  {
    struct QXDRModelImpl* m = QXDRBuilderAPIBuildByDim(b, 3, 2, N_POINTS, plane, 3, 1, NULL, NULL, &e);
    CHECK(m != NULL);
    if (m) QXDRModelFree(m, NULL);
  }
  busy_builder = NULL;
  CHECK_EQ_INT(free_answers, 0);
  CHECK_EQ_INT(set_answers, 0);
  CHECK(QXDRBuilderAPISetLogger(b, NULL, NULL));
  CHECK(QXDRBuilderAPIFree(b));
  CHECK(!QXDRBuilderAPIFree(NULL));
}

static void test_options(void) {
  struct {
    const char* name;
    const char* value;
    int accepted;
  } cases[] = {
      {"QXDR/MaxParallel", "512", 1},
      {"QXDR/MaxParallel", "513", 0},
      {"QXDR/MaxParallel", "0", 1},
      {"/QXDR/MaxNestedParallel", "31", 1},
      {"/QXDR/MaxNestedParallel", "32", 0},
      {"/QXDR/MaxNestedParallel", "0", 1},
      {"/QXDR/MinimumWorkingInterval", "0", 1},
      {"/QXDR/MinimumWorkingInterval", "3599", 1},
      {"/QXDR/MinimumWorkingInterval", "3600", 0},
      {"/QXDR/TimeLimit", "4294967295", 0},
      {"QXDR/NumDiffStep", "0", 0},
      {"QXDR/NumDiffStep", "0.1", 1},
      {"QXDR/MinImprove", "0", 0},
      {"QXDR/MinImprove", "1", 1},
      {"/QXDR/FELevelOfVariance", "0", 0},
      {"/QXDR/FELevelOfVariance", "0.22313016014842982", 1},
      {"QXDR/Accelerator", "1", 1},
      {"QXDR/Accelerator", "5", 1},
      {"QXDR/Accelerator", "0", 0},
      {"QXDR/Accelerator", "6", 0},
      {"QXDR/InputNanMode", "ignore", 1},
      {"QXDR/InputNanMode", "skip", 0},
      {"QXDR/Technique", "NLPCA", 1},
      {"QXDR/Technique", "ICA", 0},
      {"QXDR/SurrogateModelType", "iTA", 1},
      {"/QXDR/ParallelizationPenalty", "[1, 2, 3]", 1},
  };
  static const char* const names[] = {
      "QXDR/Accelerator", "QXDR/DiffFilterSize", "QXDR/InputNanMode", "QXDR/LogLevel",           "QXDR/MaxParallel",
      "QXDR/MinImprove",  "QXDR/Normalize",      "QXDR/NumDiffStep",  "QXDR/SurrogateModelType", "QXDR/Technique"};
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  size_t i, count = 0, size = sizeof(text);
  const char* name;
  CHECK(!QXDRBuilderAPIGetOptionsManager(b, NULL));
  CHECK(QXDRBuilderAPIGetOptionsManager(b, &options));
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const short result = QXOptionsManagerSetOption(options, cases[i].name, cases[i].value);
    if (result != cases[i].accepted) fprintf(stderr, "  %s = %s\n", cases[i].name, cases[i].value);
    CHECK_EQ_INT(result, cases[i].accepted);
  }
  CHECK(QXOptionsManagerGetOptionsNames(options, &count, text, &size));
  CHECK_EQ_INT(count, 10);
  for (i = 0, name = text; i < count && i < 10; ++i, name += strlen(name) + 1) CHECK_EQ_STR(name, names[i]);
  size = sizeof(text);
  CHECK(QXOptionsManagerGetOptionInfo(options, "QXDR/Technique", text, &size));
  CHECK(strstr(text, "Specify the technique for dimension reduction.") != NULL);
  CHECK(strstr(text, "NLPCA") != NULL && strstr(text, "PCA") != NULL);
  /* A value the options manager refused never reaches a build; a wrong value of an
     internal option set before a build fails it with code 6. */
  QXDRBuilderAPIFree(b);
}

static struct QXDRModelImpl* build_plane(QXDRBuilderAPI* b, QXErrorDescriptionImpl** e) {
  return QXDRBuilderAPIBuildByDim(b, 3, 2, N_POINTS, plane, 3, 1, "a comment", "{\"a\": 1}", e);
}

static void test_model_functions(void) {
  QXDRBuilderAPI* b = pca_builder();
  QXErrorDescriptionImpl* e = (QXErrorDescriptionImpl*)1;
  struct QXDRModelImpl* m;
  size_t k = 0, n = 0, size = 0, i, j;
  short feature = -1;
  double c[2], x[3], g[6], gt[6];
  QXDRBuilderAPISetLogger(b, logger, NULL);
  m = build_plane(b, &e);
  CHECK(m != NULL && e == NULL);
  if (!m) return;
  CHECK(strstr(logged, "Build stamp information:") != NULL);
  CHECK(QXDRModelCompressedDimension(m, &k, &e) && k == 2);
  CHECK(QXDRModelOriginalDimension(m, &n, &e) && n == 3);
  CHECK(QXDRModelHasFeature(m, QX_DR_FEATURE_VARIABLE_COMPRESSED_DIMENSION, &feature, &e) && feature == 0);
  CHECK(!QXDRModelHasFeature(m, 1, &feature, &e));
  check_error(e, 10, "Unknown property!");
  for (i = 0; i < N_POINTS; ++i) {
    CHECK(QXDRModelCompress(m, plane + 3 * i, 1, c, 1, 2, &e));
    CHECK(QXDRModelDecompress(m, c, 1, x, 1, 2, &e));
    for (j = 0; j < 3; ++j) CHECK(fabs(x[j] - plane[3 * i + j]) <= 1e-12);
  }
  CHECK(!QXDRModelCompress(m, plane, 1, c, 1, 3, &e));
  check_error(e, 10, "Technique doesn't support variable size compress!");
  CHECK(!QXDRModelCompress(m, plane, 1, NULL, 1, 2, &e));
  check_error(e, 10, "Wrong usage.");
  CHECK(!QXDRModelGradCompress(m, plane, 1, g, 3, 2, 2, &e));
  check_error(e, 10, NULL);
  CHECK(QXDRModelGradCompress(m, plane, 1, g, 3, 2, QX_DR_GRAD_F_MAJOR, &e));
  CHECK(QXDRModelGradCompress(m, plane, 1, gt, 2, 2, QX_DR_GRAD_X_MAJOR, &e));
  for (i = 0; i < 2; ++i)
    for (j = 0; j < 3; ++j) CHECK(g[i * 3 + j] == gt[j * 2 + i]);
  /* Texts. */
  size = 0;
  CHECK(QXDRModelGetComment(m, NULL, &size, &e) && size == strlen("a comment") + 1);
  size = 1000;
  CHECK(!QXDRModelGetComment(m, NULL, &size, &e));
  check_error(e, 5, "Internal error.");
  size = sizeof(text);
  CHECK(QXDRModelGetComment(m, text, &size, &e));
  CHECK_EQ_STR(text, "a comment");
  size = sizeof(text);
  CHECK(QXDRModelGetAnnotations(m, text, &size, &e));
  CHECK_EQ_STR(text, "{\"a\": 1}");
  size = sizeof(text);
  CHECK(QXDRModelGetInfo(m, text, &size, &e));
  CHECK(strstr(text, "\"DimensionReduction\"") != NULL);
  CHECK(strstr(text, "\"CompressedSize\": 2") != NULL);
  CHECK(strstr(text, "\"Technique\": \"DimensionBased\"") != NULL);
  size = sizeof(text);
  CHECK(QXDRModelGetLog(m, text, &size, &e));
  CHECK(strstr(text, "DR procedure created") != NULL);
  {
    struct QXDRModelImpl* copy = QXDRModelModify(m, "another", NULL, "meta", &e);
    CHECK(copy != NULL);
    QXDRModelFree(m, NULL);
    m = NULL;
    size = sizeof(text);
    CHECK(QXDRModelGetComment(copy, text, &size, &e));
    CHECK_EQ_STR(text, "another");
    size = sizeof(text);
    CHECK(QXDRModelGetAnnotations(copy, text, &size, &e));
    CHECK_EQ_STR(text, "{\"a\": 1}");
    CHECK(QXDRModelDecompress(copy, c, 1, x, 1, 2, &e));
    QXDRModelFree(copy, NULL);
  }
  CHECK(!QXDRModelFree(NULL, &e));
  check_error(e, 10, "Wrong usage.");
  QXDRBuilderAPIFree(b);
}

static void test_store_log_option(void) {
  QXDRBuilderAPI* b = pca_builder();
  QXOptionsManagerImpl* options = NULL;
  struct QXDRModelImpl* m;
  size_t size = sizeof(text);
  QXDRBuilderAPIGetOptionsManager(b, &options);
  QXOptionsManagerSetOption(options, "/QXDR/StoreLogIntoModel", "false");
  m = build_plane(b, NULL);
  CHECK(m != NULL);
  CHECK(QXDRModelGetLog(m, text, &size, NULL));
  CHECK_EQ_STR(text, "");
  QXDRModelFree(m, NULL);
  QXDRBuilderAPIFree(b);
}

static void test_by_error(void) {
  /* 30 points of a 2-dimensional subspace of R^5. */
  double s[30 * 5];
  int i;
  QXDRBuilderAPI* b = pca_builder();
  struct QXDRModelImpl* m;
  size_t k = 0;
  for (i = 0; i < 30; ++i) {
    const double a = sin(0.4 * i), t = 0.1 * i - 1;
    s[i * 5 + 0] = a;
    s[i * 5 + 1] = t;
    s[i * 5 + 2] = a - t;
    s[i * 5 + 3] = 2 * a + 3 * t;
    s[i * 5 + 4] = -a;
  }
  m = QXDRBuilderAPIBuildByError(b, 5, 1e-10, (const char*)7, NULL, 30, s, 5, 1, NULL, NULL, NULL);
  CHECK(m != NULL);
  CHECK(QXDRModelCompressedDimension(m, &k, NULL) && k == 2);
  QXDRModelFree(m, NULL);
  /* The same sample read column-major. */
  {
    double t[30 * 5];
    int r, col;
    for (r = 0; r < 30; ++r)
      for (col = 0; col < 5; ++col) t[col * 30 + r] = s[r * 5 + col];
    m = QXDRBuilderAPIBuildByError(b, 5, 1e-10, NULL, NULL, 30, t, 1, 30, NULL, NULL, NULL);
    CHECK(m != NULL);
    CHECK(QXDRModelCompressedDimension(m, &k, NULL) && k == 2);
    QXDRModelFree(m, NULL);
  }
  QXDRBuilderAPIFree(b);
}

/* Batch results equal the point calls, in every mode and layout. */
static void test_batch(void) {
  enum { P = 50 };
  QXDRBuilderAPI* b = pca_builder();
  struct QXDRModelImpl* m = build_plane(b, NULL);
  static double points[P * 3], compact[P * 2], out[P * 16], expected[16];
  size_t p, i, j;
  QXErrorDescriptionImpl* e = NULL;
  for (p = 0; p < P; ++p)
    for (j = 0; j < 3; ++j) points[p * 3 + j] = sin(1.0 + p + 2.0 * j);
  CHECK(QXDRModelBatchCalc(m, "compress", P, 2, points, 3, 1, compact, 2, 1, 0, &e));
  for (p = 0; p < P; ++p) {
    QXDRModelCompress(m, points + 3 * p, 1, expected, 1, 2, NULL);
    CHECK(memcmp(expected, compact + 2 * p, 2 * sizeof(double)) == 0);
  }
  CHECK(QXDRModelBatchCalc(m, "DeCompress", P, 2, compact, 2, 1, out, 3, 1, 0, &e));
  for (p = 0; p < P; ++p) {
    QXDRModelDecompress(m, compact + 2 * p, 1, expected, 1, 2, NULL);
    CHECK(memcmp(expected, out + 3 * p, 3 * sizeof(double)) == 0);
  }
  /* grad_decompress: 3 outputs, 2 inputs. Direct F-major, direct X-major, and through the
     temporary matrix with (i, j) at i * 6 + j * 2. */
  {
    const size_t layouts[3][2] = {{2, 1}, {1, 3}, {6, 2}};
    int l;
    for (l = 0; l < 3; ++l) {
      memset(out, 0, sizeof out);
      CHECK(QXDRModelBatchCalc(m, "GRAD_DECOMPRESS", P, 2, compact, 2, 1, out, 16, layouts[l][0], layouts[l][1], &e));
      for (p = 0; p < P; ++p) {
        QXDRModelGradDecompress(m, compact + 2 * p, 1, expected, 2, 2, 0, NULL);
        for (i = 0; i < 3; ++i)
          for (j = 0; j < 2; ++j) CHECK(out[16 * p + i * layouts[l][0] + j * layouts[l][1]] == expected[i * 2 + j]);
      }
    }
  }
  CHECK(QXDRModelBatchCalc(m, "grad_compress", P, 2, points, 3, 1, out, 16, 3, 1, &e));
  for (p = 0; p < P; ++p) {
    QXDRModelGradCompress(m, points + 3 * p, 1, expected, 3, 2, 0, NULL);
    CHECK(memcmp(expected, out + 16 * p, 6 * sizeof(double)) == 0);
  }
  CHECK(QXDRModelBatchCalc(m, "compress", 0, 2, NULL, 3, 1, NULL, 2, 1, 0, &e));
  CHECK(!QXDRModelBatchCalc(m, "unknown", 0, 2, NULL, 3, 1, NULL, 2, 1, 0, &e));
  check_error(e, 10, "Invalid or unsupported mode of batch calculation is given: unknown");
  CHECK(!QXDRModelBatchCalc(m, NULL, 0, 2, NULL, 3, 1, NULL, 2, 1, 0, &e));
  check_error(e, 10, "Wrong usage.");
  CHECK(!QXDRModelBatchCalc(m, "compress", 1, 2, NULL, 3, 1, out, 2, 1, 0, &e));
  check_error(e, 10, "NULL pointer to the input buffer is given");
  CHECK(!QXDRModelBatchCalc(m, "compress", P, 3, points, 3, 1, out, 3, 1, 0, &e));
  check_error(e, 10, "Technique doesn't support variable size compress!");
  QXDRModelFree(m, NULL);
  QXDRBuilderAPIFree(b);
}

static void test_save_and_load(void) {
  QXDRBuilderAPI* b = pca_builder();
  struct QXDRModelImpl* m = build_plane(b, NULL);
  struct QXDRModelImpl* back;
  QXModelLoaderImpl* loader = QXDRModelLoaderNew();
  QXErrorDescriptionImpl* e = NULL;
  unsigned char* bytes;
  unsigned char* again;
  size_t size = 0, size2 = 0, i;
  uint64_t length = sizeof(text);
  int32_t status = -1;
  static const char identifier[] = "{1F1455DC-94EA-4F18-80CF-D59003A190FD}";
  CHECK(QXDRModelSave(m, NULL, &size, &e) && size > 44);
  bytes = (unsigned char*)malloc(size);
  size2 = size - 1;
  memset(bytes, 0xAB, size);
  CHECK(QXDRModelSave(m, bytes, &size2, &e) && size2 == size && bytes[0] == 0xAB);
  size2 = size + 10;
  CHECK(!QXDRModelSave(m, NULL, &size2, &e));
  CHECK_EQ_INT(size2, 0);
  check_error(e, 3, "Failed to save model, cause: NULL pointer is given.");
  size2 = size;
  CHECK(QXDRModelSave(m, bytes, &size2, &e) && size2 == size);
  CHECK(bytes[0] == 38 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0);
  CHECK(memcmp(bytes + 4, identifier, 38) == 0);
  back = QXDRModelLoaderLoad(loader, bytes, size);
  CHECK(back != NULL);
  CHECK(QXDRModelLoaderGetStatus(loader, &status) && status == 0);
  if (back) {
    double c1[2], c2[2], x1[3], x2[3];
    again = (unsigned char*)malloc(size);
    size2 = size;
    CHECK(QXDRModelSave(back, again, &size2, &e) && size2 == size && memcmp(bytes, again, size) == 0);
    free(again);
    for (i = 0; i < N_POINTS; ++i) {
      QXDRModelCompress(m, plane + 3 * i, 1, c1, 1, 2, NULL);
      QXDRModelCompress(back, plane + 3 * i, 1, c2, 1, 2, NULL);
      CHECK(memcmp(c1, c2, sizeof c1) == 0);
      QXDRModelDecompress(m, c1, 1, x1, 1, 2, NULL);
      QXDRModelDecompress(back, c2, 1, x2, 1, 2, NULL);
      CHECK(memcmp(x1, x2, sizeof x1) == 0);
    }
    QXDRModelFree(back, NULL);
  }
  /* The identifier in another letter case, an empty block. */
  bytes[5] = 'f';
  CHECK(QXDRModelLoaderLoad(loader, bytes, size) == NULL);
  CHECK(QXDRModelLoaderGetStatus(loader, &status) && status == 1);
  CHECK(QXDRModelLoaderGetLastError(loader, text, &length));
  CHECK_EQ_STR(text,
               "Failed to load model: can be an incompatible model type, corrupt model file, or the file is not "
               "a saved model.");
  CHECK(QXDRModelLoaderLoad(loader, bytes, 0) == NULL);
  length = sizeof(text);
  CHECK(QXDRModelLoaderGetLastError(loader, text, &length));
  CHECK_EQ_STR(text, "The model data are empty.");
  CHECK(QXDRModelLoaderLoad(NULL, bytes, size) == NULL);
  free(bytes);
  CHECK(QXDRModelLoaderFree(loader));
  QXDRModelFree(m, NULL);
  QXDRBuilderAPIFree(b);
}

static unsigned char* read_file(const char* dir, const char* name, size_t* size) {
  char path[2048];
  FILE* f;
  unsigned char* bytes;
  long length;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  length = ftell(f);
  fseek(f, 0, SEEK_SET);
  bytes = (unsigned char*)malloc((size_t)length);
  *size = fread(bytes, 1, (size_t)length, f);
  fclose(f);
  return bytes;
}

/* A stored model loads, saves back byte for byte, and answers the comment it was stored
   with. */
static struct QXDRModelImpl* golden(const char* dir, const char* name, const char* comment) {
  size_t size = 0, again = 0;
  unsigned char* bytes = read_file(dir, name, &size);
  unsigned char* saved;
  QXModelLoaderImpl* loader = QXDRModelLoaderNew();
  struct QXDRModelImpl* m = bytes ? QXDRModelLoaderLoad(loader, bytes, size) : NULL;
  CHECK(m != NULL);
  QXDRModelLoaderFree(loader);
  if (!m) {
    free(bytes);
    return NULL;
  }
  QXDRModelSave(m, NULL, &again, NULL);
  CHECK_EQ_INT(again, size);
  saved = (unsigned char*)malloc(again);
  CHECK(QXDRModelSave(m, saved, &again, NULL));
  CHECK(again == size && memcmp(saved, bytes, size) == 0);
  again = sizeof(text);
  CHECK(QXDRModelGetComment(m, text, &again, NULL));
  CHECK_EQ_STR(text, comment);
  free(saved);
  free(bytes);
  return m;
}

static void test_golden_models(const char* dir) {
  struct QXDRModelImpl* pca = golden(dir, "dr-pca.bin", "golden principal components");
  struct QXDRModelImpl* fe = golden(dir, "dr-fe.bin", "golden feature extraction");
  short feature = -1;
  size_t k = 0, i, j;
  if (pca) {
    double c[2], x[3];
    CHECK(QXDRModelHasFeature(pca, QX_DR_FEATURE_VARIABLE_COMPRESSED_DIMENSION, &feature, NULL) && feature == 0);
    for (i = 0; i < N_POINTS; ++i) {
      CHECK(QXDRModelCompress(pca, plane + 3 * i, 1, c, 1, 2, NULL));
      CHECK(QXDRModelDecompress(pca, c, 1, x, 1, 2, NULL));
      for (j = 0; j < 3; ++j) CHECK(fabs(x[j] - plane[3 * i + j]) <= 1e-12);
    }
    QXDRModelFree(pca, NULL);
  }
  if (fe) {
    /* Directions: a rotation by (0.6, 0.8) of inputs 0 and 1, input 2 last; shifts
       (1, 2, 3), scales (2, 0, 0.5): input 1 is constant and contributes its shift. */
    const double x[3] = {5, 7, 4};
    double z[3], r[3];
    CHECK(QXDRModelHasFeature(fe, QX_DR_FEATURE_VARIABLE_COMPRESSED_DIMENSION, &feature, NULL) && feature == 1);
    CHECK(QXDRModelCompressedDimension(fe, &k, NULL) && k == 2);
    CHECK(QXDRModelCompress(fe, x, 1, z, 1, 3, NULL));
    CHECK(fabs(z[0] - 2.8) <= 1e-15 && fabs(z[1] + 0.4) <= 1e-15 && z[2] == 2);
    CHECK(QXDRModelDecompress(fe, z, 1, r, 1, 3, NULL));
    CHECK(fabs(r[0] - 5) <= 1e-15 && r[1] == 2 && fabs(r[2] - 4) <= 1e-15);
    CHECK(!QXDRModelCompress(fe, x, 1, z, 1, 4, NULL));
    QXDRModelFree(fe, NULL);
  }
}

/* The dependency of the feature extraction tests: x0 (mode 0), NaN everywhere (1), NaN at
   every other point (2), or a failing callback (3); the inputs of the first call kept. */
static int fe_mode = 0, fe_calls = 0;
static double fe_first[64];
static short fe_response(uint64_t count, const double* x, uint64_t ldx, void* user, short* status, double* f,
                         uint64_t ldf, short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  uint64_t i;
  (void)user, (void)r1, (void)r2, (void)r3, (void)r4, (void)r5;
  if (fe_calls == 0)
    for (i = 0; i < 3 && i < count * 3; ++i) fe_first[i] = x[i];
  ++fe_calls;
  if (fe_mode == 3) return 0;
  for (i = 0; i < count; ++i) f[i * ldf] = fe_mode == 1 || (fe_mode == 2 && fe_calls % 2 == 0) ? NAN : x[i * ldx];
  *status = 1;
  return 1;
}

static void test_fe_blackbox(void) {
  static const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1}, inverted[3] = {0, 2, 0};
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* e = NULL;
  struct QXDRModelImpl* m;
  double x[3] = {0.5, 0.5, 0.5}, g[3], first[3];
  short feature = 0;
  size_t size = sizeof(text);
  logged[0] = 0;
  QXDRBuilderAPISetLogger(b, logger, NULL);
  m = QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, (uint64_t)-1, 1, lower, 1, upper, 1, 0, fe_response, NULL, NULL, NULL,
                                      &e);
  CHECK(m != NULL);
  if (e) check_error(e, 0, NULL);
  memcpy(first, fe_first, sizeof first);
  if (m) {
    /* The first direction is +-e0: d z0 / d x = V(:, 0) / half-range (0.5). */
    CHECK(QXDRModelGradCompress(m, x, 1, g, 3, 1, QX_DR_GRAD_F_MAJOR, &e));
    CHECK(fabs(fabs(g[0] * 0.5) - 1) <= 1e-3 && fabs(g[1] * 0.5) <= 1e-3 && fabs(g[2] * 0.5) <= 1e-3);
    CHECK(QXDRModelHasFeature(m, QX_DR_FEATURE_VARIABLE_COMPRESSED_DIMENSION, &feature, &e) && feature == 1);
    CHECK(QXDRModelGetInfo(m, text, &size, &e));
    CHECK(strstr(text, "\"Blackbox-based Feature Extraction\"") != NULL);
    CHECK(strstr(logged, "Starting Blackbox-based Feature Extraction procedure... Maximum budget = 120") != NULL);
    QXDRModelFree(m, NULL);
  }
  /* The same points on a second run. */
  fe_calls = 0;
  m = QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, 2, 1, lower, 1, upper, 1, 0, fe_response, NULL, NULL, NULL, &e);
  CHECK(m != NULL && memcmp(first, fe_first, sizeof first) == 0);
  if (m) QXDRModelFree(m, NULL);
  /* Budgets: too small; small (fewer points than inputs) with its warning. */
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 5, 3, (uint64_t)-1, 1, lower, 1, upper, 1, 0, fe_response, NULL, NULL, NULL,
                                         &e));
  check_error(e, 3, "Budget is too small for central mean subspace estimation!");
  logged[0] = 0;
  m = QXDRBuilderAPIBuildFEByBlackbox(b, 12, 3, (uint64_t)-1, 1, lower, 1, upper, 1, 0, fe_response, NULL, NULL, NULL,
                                      &e);
  CHECK(m != NULL);
  CHECK(strstr(logged, "Budget is too small for reliable central mean subspace estimation!") != NULL);
  if (m) QXDRModelFree(m, NULL);
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, (uint64_t)-1, 1, inverted, 1, upper, 1, 0, fe_response, NULL, NULL,
                                         NULL, &e));
  check_error(e, 3, "One of lower bounds is greater than upper one!");
  fe_mode = 1;
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, (uint64_t)-1, 1, lower, 1, upper, 1, 0, fe_response, NULL, NULL,
                                         NULL, &e));
  check_error(e, 3, "Budget is too small or function isn't feasible for central mean subspace estimation!");
  fe_mode = 2;
  logged[0] = 0;
  m = QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, (uint64_t)-1, 1, lower, 1, upper, 1, 0, fe_response, NULL, NULL, NULL,
                                      &e);
  CHECK(m != NULL);
  CHECK(strstr(logged, "NaN value produced by black box function provided!") != NULL);
  if (m) QXDRModelFree(m, NULL);
  fe_mode = 3;
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, (uint64_t)-1, 1, lower, 1, upper, 1, 0, fe_response, NULL, NULL,
                                         NULL, &e));
  check_error(e, 7, "An unidentified error has occurred in the external black box.");
  fe_mode = 0;
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, 4, 1, lower, 1, upper, 1, 0, fe_response, NULL, NULL, NULL, &e));
  check_error(e, 10, NULL);
  QXDRBuilderAPIFree(b);
}

/* A response of x0 alone, and a constant second response, at points of [0, 1]^3. */
#define FE_POINTS 60
static void make_fe_sample(double* x, double* f) {
  int i, j;
  for (i = 0; i < FE_POINTS; ++i) {
    for (j = 0; j < 3; ++j) {
      const double t = (i + 1) * (0.7548776662466927 + 0.2 * j) + 0.3 * j;
      x[i * 3 + j] = t - floor(t);
    }
    f[i * 2 + 0] = sin(3 * x[i * 3]) + x[i * 3];
    f[i * 2 + 1] = 1.0;
  }
}

static void test_fe_sample(void) {
  static double x[FE_POINTS * 3], f[FE_POINTS * 2];
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* e = NULL;
  struct QXDRModelImpl *m, *again;
  double point[3] = {0.5, 0.5, 0.5}, g[3], scale[3], c1[3], c2[3];
  size_t size = sizeof(text);
  int i, j;
  make_fe_sample(x, f);
  for (j = 0; j < 3; ++j) {
    double mean = 0, squares = 0;
    for (i = 0; i < FE_POINTS; ++i) mean += x[i * 3 + j] / FE_POINTS;
    for (i = 0; i < FE_POINTS; ++i) squares += (x[i * 3 + j] - mean) * (x[i * 3 + j] - mean);
    scale[j] = sqrt(squares / (FE_POINTS - 1));
  }
  /* At least 2 n + 2 points. */
  CHECK(!QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 2, 7, x, 3, 1, f, 2, 1, NULL, NULL, &e));
  check_error(e, 3, "Not enough sample points to build procedure, user must provide at least N = 2*dim(X) + 2! points");
  logged[0] = '\0';
  QXDRBuilderAPISetLogger(b, logger, NULL);
  m = QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 2, FE_POINTS, x, 3, 1, f, 2, 1, NULL, NULL, &e);
  QXDRBuilderAPISetLogger(b, NULL, NULL);
  CHECK(m != NULL);
  if (e) check_error(e, 0, NULL);
  if (!m) return;
  /* The first direction is +-e0: d z0 / d x = V(:, 0) / scale. */
  CHECK(QXDRModelGradCompress(m, point, 1, g, 3, 1, QX_DR_GRAD_F_MAJOR, &e));
  CHECK(fabs(fabs(g[0] * scale[0]) - 1) <= 1e-3 && fabs(g[1] * scale[1]) <= 1e-3 && fabs(g[2] * scale[2]) <= 1e-3);
  CHECK(strstr(logged, "Starting Feature Extraction procedure... Iterations count = 2") != NULL);
  CHECK(strstr(logged, "VEGAS - iteration #2") != NULL);
  CHECK(strstr(logged, "Preparing sample, normalization is on") != NULL);
  CHECK(QXDRModelGetInfo(m, text, &size, &e));
  CHECK(strstr(text, "\"Technique\": \"Feature Extraction\"") != NULL);
  CHECK(strstr(text, "\"Number of responses\": 1") != NULL);
  CHECK(strstr(text, "\"Number of points\": 60") != NULL);
  /* The same sample and options give the same model. */
  again = QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 2, FE_POINTS, x, 3, 1, f, 2, 1, NULL, NULL, &e);
  CHECK(again != NULL);
  if (again) {
    for (i = 0; i < FE_POINTS; ++i) {
      CHECK(QXDRModelCompress(m, x + 3 * i, 1, c1, 1, 3, NULL));
      CHECK(QXDRModelCompress(again, x + 3 * i, 1, c2, 1, 3, NULL));
      CHECK(memcmp(c1, c2, sizeof c1) == 0);
    }
    QXDRModelFree(again, NULL);
  }
  QXDRModelFree(m, NULL);
  /* The other surrogates: the GP-like ones iterate, the others do not; the tensor
     techniques refuse scattered points through the approximation builder. */
  {
    static const struct {
      const char* technique;
      double tolerance;
      int iterations;
    } surrogates[] = {{"HDA", 1e-3, 1}, {"HDAGP", 1e-3, 1}, {"SGP", 1e-3, 2}, {"RSM", 5e-2, 1}, {"TA", 0, 0}};
    QXOptionsManagerImpl* options = NULL;
    size_t t;
    char expected[64];
    QXDRBuilderAPIGetOptionsManager(b, &options);
    for (t = 0; t < sizeof surrogates / sizeof surrogates[0]; ++t) {
      QXOptionsManagerSetOption(options, "QXDR/SurrogateModelType", surrogates[t].technique);
      logged[0] = '\0';
      QXDRBuilderAPISetLogger(b, logger, NULL);
      m = QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 2, FE_POINTS, x, 3, 1, f, 2, 1, NULL, NULL, &e);
      QXDRBuilderAPISetLogger(b, NULL, NULL);
      if (surrogates[t].iterations == 0) {
        CHECK(m == NULL);
        check_error(
            e, 6, "Manually selected TA technique cannot be used: The dataset given doesn't have tensor structure.\n");
        continue;
      }
      CHECK(m != NULL);
      if (!m) continue;
      CHECK(QXDRModelGradCompress(m, point, 1, g, 3, 1, QX_DR_GRAD_F_MAJOR, &e));
      CHECK(fabs(fabs(g[0] * scale[0]) - 1) <= surrogates[t].tolerance);
      CHECK(fabs(g[1] * scale[1]) <= surrogates[t].tolerance && fabs(g[2] * scale[2]) <= surrogates[t].tolerance);
      snprintf(expected, sizeof expected, "Iterations count = %d\n", surrogates[t].iterations);
      CHECK(strstr(logged, expected) != NULL);
      QXDRModelFree(m, NULL);
    }
    QXOptionsManagerSetOption(options, "QXDR/SurrogateModelType", "Auto");
  }
  /* An explicit iteration count: the tensor techniques stay at one iteration from two on,
     every other technique iterates as often as asked (the automatic count of RSM is 1 and
     of GP 2). The count is logged before the surrogate is trained, so the tensor
     techniques, which refuse the scattered points, still show it. */
  {
    static const struct {
      const char *technique, *count;
      int iterations;
    } rules[] = {{"TA", "3", 1}, {"iTA", "3", 1}, {"TA", "1", 1}, {"GP", "1", 1}, {"RSM", "3", 3}, {"RSM", "7", 7}};
    QXOptionsManagerImpl* options = NULL;
    size_t r;
    char expected[64];
    QXDRBuilderAPIGetOptionsManager(b, &options);
    for (r = 0; r < sizeof rules / sizeof rules[0]; ++r) {
      CHECK(QXOptionsManagerSetOption(options, "QXDR/SurrogateModelType", rules[r].technique));
      CHECK(QXOptionsManagerSetOption(options, "/QXDR/FENumberOfIterations", rules[r].count));
      logged[0] = '\0';
      QXDRBuilderAPISetLogger(b, logger, NULL);
      m = QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 2, FE_POINTS, x, 3, 1, f, 2, 1, NULL, NULL, &e);
      QXDRBuilderAPISetLogger(b, NULL, NULL);
      snprintf(expected, sizeof expected, "Iterations count = %d\n", rules[r].iterations);
      CHECK(strstr(logged, expected) != NULL);
      if (rules[r].technique[strlen(rules[r].technique) - 1] == 'A') {
        CHECK(m == NULL);
        QXErrorDescriptionFree(e);
        e = NULL;
        continue;
      }
      CHECK(m != NULL);
      snprintf(expected, sizeof expected, "VEGAS - iteration #%d\n", rules[r].iterations);
      CHECK(strstr(logged, expected) != NULL);
      snprintf(expected, sizeof expected, "VEGAS - iteration #%d\n", rules[r].iterations + 1);
      CHECK(strstr(logged, expected) == NULL);
      if (m) QXDRModelFree(m, NULL);
    }
    CHECK(QXOptionsManagerSetOption(options, "/QXDR/FENumberOfIterations", "0"));
    CHECK(QXOptionsManagerSetOption(options, "QXDR/SurrogateModelType", "Auto"));
  }
  /* A target dimension of n + 1 is refused before training. */
  CHECK(!QXDRBuilderAPIBuildFEBySample(b, 3, 4, 2, FE_POINTS, x, 3, 1, f, 2, 1, NULL, NULL, &e));
  check_error(e, 10,
              "The compressed vector dimensionality must be less than or equal to the original (uncompressed) "
              "dimensionality (4 > 3)\n");
  /* Only constant responses. */
  for (i = 0; i < FE_POINTS; ++i) f[i * 2] = 2.0;
  CHECK(!QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 2, FE_POINTS, x, 3, 1, f, 2, 1, NULL, NULL, &e));
  check_error(e, 3, "Effective output dimensionality is zero, can't build feature extraction procedure!");
  QXDRBuilderAPIFree(b);
}

/* Points of the curved surface (u, v, u^2, uv, v^2 / 2) over [-1, 1]^2. */
static void make_surface(double* s, int count, int seed) {
  int i;
  for (i = 0; i < count; ++i) {
    const double u = sin(1.3 * (i + seed) + 0.2), v = cos(2.9 * (i + seed) + 0.7 * seed);
    s[i * 5 + 0] = u;
    s[i * 5 + 1] = v;
    s[i * 5 + 2] = u * u;
    s[i * 5 + 3] = u * v;
    s[i * 5 + 4] = 0.5 * v * v;
  }
}

/* The first number after key in the information text (an array's first entry too). */
static double info_number(const char* info, const char* key) {
  const char* at = strstr(info, key);
  if (!at) return NAN;
  at += strlen(key);
  while (*at && (*at == '"' || *at == ':' || *at == ' ' || *at == '[')) ++at;
  return strtod(at, NULL);
}

/* RMS per entry of the points' difference from their round trip; the restored points to
   out. */
static double round_trip_error(struct QXDRModelImpl* m, const double* s, int count, double* out) {
  double sum = 0, c[2];
  int i, j;
  for (i = 0; i < count; ++i) {
    CHECK(QXDRModelCompress(m, s + 5 * i, 1, c, 1, 2, NULL));
    CHECK(QXDRModelDecompress(m, c, 1, out + 5 * i, 1, 2, NULL));
    for (j = 0; j < 5; ++j) sum += (out[5 * i + j] - s[5 * i + j]) * (out[5 * i + j] - s[5 * i + j]);
  }
  return sqrt(sum / (5.0 * count));
}

static void test_nonlinear_components(void) {
  static double train[100 * 5], check[200 * 5], restored[3][200 * 5];
  QXDRBuilderAPI* linear = pca_builder();
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* e = NULL;
  struct QXDRModelImpl *pca, *nl, *again, *back;
  QXModelLoaderImpl* loader = QXDRModelLoaderNew();
  unsigned char* bytes;
  size_t size = 0;
  double linearError, nonlinearError;
  make_surface(train, 100, 0);
  make_surface(check, 200, 1000);
  pca = QXDRBuilderAPIBuildByDim(linear, 5, 2, 100, train, 5, 1, NULL, NULL, &e);
  logged[0] = '\0';
  QXDRBuilderAPISetLogger(b, logger, NULL);
  nl = QXDRBuilderAPIBuildByDim(b, 5, 2, 100, train, 5, 1, NULL, NULL, &e);
  QXDRBuilderAPISetLogger(b, NULL, NULL);
  again = QXDRBuilderAPIBuildByDim(b, 5, 2, 100, train, 5, 1, NULL, NULL, &e);
  CHECK(pca != NULL && nl != NULL && again != NULL);
  if (!pca || !nl || !again) return;
  CHECK(strstr(logged, "ACCEPTED") != NULL);
  linearError = round_trip_error(pca, check, 200, restored[0]);
  nonlinearError = round_trip_error(nl, check, 200, restored[1]);
  CHECK(nonlinearError < 0.5 * linearError);
  /* The information names the technique among its parameters, beside the building mode,
     and counts the nonlinear components. */
  size = sizeof(text);
  CHECK(QXDRModelGetInfo(pca, text, &size, NULL));
  CHECK(strstr(text, "\"QXDR/Technique\": \"PCA\"") != NULL &&
        strstr(text, "\"Technique\": \"DimensionBased\"") != NULL);
  CHECK(info_number(text, "\"Non-linear part dimension\"") == 0);
  size = sizeof(text);
  CHECK(QXDRModelGetInfo(nl, text, &size, NULL));
  CHECK(strstr(text, "\"QXDR/Technique\": \"NLPCA\"") != NULL);
  CHECK(info_number(text, "\"Non-linear part dimension\"") >= 1);
  size = 0;
  /* The same sample and options give the same model; its stored form gives it back. */
  round_trip_error(again, check, 200, restored[2]);
  CHECK(memcmp(restored[1], restored[2], sizeof restored[1]) == 0);
  CHECK(QXDRModelSave(nl, NULL, &size, &e));
  bytes = (unsigned char*)malloc(size);
  CHECK(QXDRModelSave(nl, bytes, &size, &e));
  back = QXDRModelLoaderLoad(loader, bytes, size);
  CHECK(back != NULL);
  if (back) {
    round_trip_error(back, check, 200, restored[2]);
    CHECK(memcmp(restored[1], restored[2], sizeof restored[1]) == 0);
    QXDRModelFree(back, NULL);
  }
  free(bytes);
  QXDRModelLoaderFree(loader);
  QXDRModelFree(pca, NULL);
  QXDRModelFree(nl, NULL);
  QXDRModelFree(again, NULL);
  QXDRBuilderAPIFree(linear);
  QXDRBuilderAPIFree(b);
}

/* Non-finite data and bounds are refused with code 4, naming the value, before any
   computation (the response function is never called). */
static void test_non_finite_input(void) {
  static double s[N_POINTS * 3], f[N_POINTS];
  static const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1}, nanLower[3] = {0, NAN, 0},
                      infUpper[3] = {1, 1, INFINITY};
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  QXErrorDescriptionImpl* e = NULL;
  int i, mode;
  for (i = 0; i < N_POINTS; ++i) f[i] = plane[3 * i];
  QXDRBuilderAPIGetOptionsManager(b, &options);
  /* Whatever the mode says, principal components cannot take a NaN. */
  for (mode = 0; mode < 2; ++mode) {
    CHECK(QXOptionsManagerSetOption(options, "QXDR/InputNanMode", mode ? "ignore" : "raise"));
    memcpy(s, plane, sizeof s);
    s[7 * 3 + 2] = NAN;
    CHECK(!QXDRBuilderAPIBuildByDim(b, 3, 2, N_POINTS, s, 3, 1, NULL, NULL, &e));
    check_error(e, 4, "The uncompressed data holds a non-finite value (nan) at point 7, component 2 (0-based).");
    s[7 * 3 + 2] = plane[7 * 3 + 2];
    s[3] = -INFINITY;
    CHECK(!QXDRBuilderAPIBuildByError(b, 3, 0.1, NULL, NULL, N_POINTS, s, 3, 1, NULL, NULL, &e));
    check_error(e, 4, "The uncompressed data holds a non-finite value (-inf) at point 1, component 0 (0-based).");
    CHECK(!QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 1, N_POINTS, s, 3, 1, f, 1, 1, NULL, NULL, &e));
    check_error(e, 4, "The input (X) holds a non-finite value (-inf) at point 1, component 0 (0-based).");
    f[5] = NAN;
    CHECK(!QXDRBuilderAPIBuildFEBySample(b, 3, (uint64_t)-1, 1, N_POINTS, plane, 3, 1, f, 1, 1, NULL, NULL, &e));
    check_error(e, 4, "The response (F) holds a non-finite value (nan) at point 5, component 0 (0-based).");
    f[5] = plane[15];
  }
  fe_calls = 0;
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, (uint64_t)-1, 1, nanLower, 1, upper, 1, 0, fe_response, NULL, NULL,
                                         NULL, &e));
  check_error(e, 4, "The lower bound of input 1 (0-based) of the design space is not finite: nan.");
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, (uint64_t)-1, 1, lower, 1, infUpper, 1, 0, fe_response, NULL, NULL,
                                         NULL, &e));
  check_error(e, 4, "The upper bound of input 2 (0-based) of the design space is not finite: inf.");
  CHECK_EQ_INT(fe_calls, 0);
  QXDRBuilderAPIFree(b);
}

/* Values near 1e155 (their squares overflow) and near 1e-165 (their squares underflow):
   with "QXDR/Normalize" on the statistics are computed scaled and the model reproduces the
   plane; without it the build is refused before the basis is made, with code 4 where the
   squares overflow and code 3 where they underflow. The model saves and loads. */
static void test_extreme_scales(void) {
  static const struct {
    double scale;
    short unnormalized; /* the code without normalization */
  } table[] = {{1e155, 4}, {1e-165, 3}};
  static double s[N_POINTS * 3], y[N_POINTS * 3];
  QXModelLoaderImpl* loader = QXDRModelLoaderNew();
  size_t t;
  for (t = 0; t < sizeof table / sizeof table[0]; ++t) {
    const double scale = table[t].scale;
    QXDRBuilderAPI* b = pca_builder();
    QXOptionsManagerImpl* options = NULL;
    QXErrorDescriptionImpl* e = NULL;
    struct QXDRModelImpl *m, *back;
    unsigned char* bytes;
    size_t size = 0;
    double c[2], worst = 0;
    int i, j;
    for (i = 0; i < N_POINTS * 3; ++i) s[i] = scale * plane[i];
    QXDRBuilderAPIGetOptionsManager(b, &options);
    CHECK(QXOptionsManagerSetOption(options, "QXDR/Normalize", "on"));
    m = QXDRBuilderAPIBuildByDim(b, 3, 2, N_POINTS, s, 3, 1, NULL, NULL, &e);
    CHECK(m != NULL);
    if (!m) {
      fprintf(stderr, "scale %g:\n", scale);
      check_error(e, 0, NULL);
      QXDRBuilderAPIFree(b);
      continue;
    }
    for (i = 0; i < N_POINTS; ++i) {
      CHECK(QXDRModelCompress(m, s + 3 * i, 1, c, 1, 2, NULL));
      CHECK(QXDRModelDecompress(m, c, 1, y + 3 * i, 1, 2, NULL));
      for (j = 0; j < 3; ++j) {
        CHECK(isfinite(y[3 * i + j]));
        worst = fmax(worst, fabs(y[3 * i + j] - s[3 * i + j]) / scale);
      }
    }
    CHECK(worst < 1e-12); /* an exact plane: x2 = x0 + x1 */
    CHECK(QXDRModelSave(m, NULL, &size, &e));
    bytes = (unsigned char*)malloc(size);
    CHECK(QXDRModelSave(m, bytes, &size, &e));
    back = QXDRModelLoaderLoad(loader, bytes, size);
    CHECK(back != NULL);
    if (back) {
      CHECK(QXDRModelCompress(back, s, 1, c, 1, 2, NULL));
      CHECK(isfinite(c[0]) && isfinite(c[1]));
      QXDRModelFree(back, NULL);
    }
    free(bytes);
    QXDRModelFree(m, NULL);
    CHECK(QXOptionsManagerSetOption(options, "QXDR/Normalize", "off"));
    CHECK(!QXDRBuilderAPIBuildByDim(b, 3, 2, N_POINTS, s, 3, 1, NULL, NULL, &e));
    check_error(e, table[t].unnormalized, NULL);
    QXDRBuilderAPIFree(b);
  }
  QXDRModelLoaderFree(loader);
}

/* Four components asked of a sample of four columns of which two vary: two components,
   said in the build log and the information; an infinite error threshold keeps one
   component and writes the threshold as null. */
static void test_fewer_components_than_asked(void) {
  static double s[30 * 4];
  QXDRBuilderAPI* b = pca_builder();
  struct QXDRModelImpl* m;
  size_t k = 0, size = sizeof(text);
  int i;
  for (i = 0; i < 30; ++i) {
    s[i * 4 + 0] = sin(0.4 * i);
    s[i * 4 + 1] = 0.1 * i - 1;
    s[i * 4 + 2] = 5.0;
    s[i * 4 + 3] = -1.0;
  }
  logged[0] = 0;
  QXDRBuilderAPISetLogger(b, logger, NULL);
  m = QXDRBuilderAPIBuildByDim(b, 4, 4, 30, s, 4, 1, NULL, NULL, NULL);
  CHECK(m != NULL);
  if (!m) return;
  CHECK(QXDRModelCompressedDimension(m, &k, NULL) && k == 2);
  CHECK(strstr(logged, "The compressed dimension is 2 instead of the 4 requested") != NULL);
  CHECK(QXDRModelGetInfo(m, text, &size, NULL));
  CHECK(strstr(text, "\"Requested compressed size\": 4") != NULL);
  CHECK(strstr(text, "\"Compressed size\": 2") != NULL);
  QXDRModelFree(m, NULL);
  m = QXDRBuilderAPIBuildByError(b, 4, INFINITY, NULL, NULL, 30, s, 4, 1, NULL, NULL, NULL);
  CHECK(m != NULL);
  if (m) {
    size = sizeof(text);
    CHECK(QXDRModelCompressedDimension(m, &k, NULL) && k == 1);
    CHECK(QXDRModelGetInfo(m, text, &size, NULL));
    CHECK(strstr(text, "\"Error\": null") != NULL);
    QXDRModelFree(m, NULL);
  }
  QXDRBuilderAPIFree(b);
}

/* Six components asked of 10 columns, 7 of them linear combinations of the other 3 (or
   copies of them): from 8 vectors the sample varies in 3 directions, the model has 3
   components and the log warns; from 40 vectors of a largest variance of 53 the rounding
   of the covariance leaves the combinations variances above 2^-52 of it, which count as
   directions: 6 components, no warning. */
static void test_directions_of_dependent_columns(void) {
  static const double mix[7][3] = {{0.3, -1.7, 2.1},  {1.1, 0.7, -0.2}, {-0.9, 0.13, 0.77}, {2.3, 1.9, 0.1},
                                   {0.05, -0.6, 1.3}, {1.7, -2.2, 0.4}, {0.61, 0.83, -1.49}};
  static const struct {
    int count;
    int copies; /* the dependent columns copy the first three rather than mix them */
    size_t components;
  } cases[] = {{8, 0, 3}, {8, 1, 3}, {40, 0, 6}};
  static double s[40 * 10];
  size_t c;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    QXDRBuilderAPI* b = pca_builder();
    struct QXDRModelImpl* m;
    size_t k = 0;
    int i, j;
    for (i = 0; i < cases[c].count; ++i) {
      double* row = s + 10 * i;
      row[0] = 3 * sin(0.7 * i);
      row[1] = 2 * cos(1.3 * i + 0.2) + 1;
      row[2] = 0.01 * i * i - 0.5 * i;
      for (j = 0; j < 7; ++j)
        row[3 + j] = cases[c].copies ? row[j % 3] : mix[j][0] * row[0] + mix[j][1] * row[1] + mix[j][2] * row[2];
    }
    logged[0] = 0;
    QXDRBuilderAPISetLogger(b, logger, NULL);
    m = QXDRBuilderAPIBuildByDim(b, 10, 6, (uint64_t)cases[c].count, s, 10, 1, NULL, NULL, NULL);
    CHECK(m != NULL);
    if (m) {
      CHECK(QXDRModelCompressedDimension(m, &k, NULL) && k == cases[c].components);
      CHECK_EQ_INT(strstr(logged, "independent directions only") != NULL, cases[c].components < 6);
      if (k != cases[c].components) fprintf(stderr, "  %d vectors: %zu components\n", cases[c].count, k);
      QXDRModelFree(m, NULL);
    }
    QXDRBuilderAPIFree(b);
  }
}

/* A feature extraction from a blackbox stopped after the watcher's first call: the
   response function holds the build past the first poll, where the watcher says stop;
   no model exists yet, so the build fails with code 7. */
static int slow_watcher_calls = 0;
static short stop_at_second_call(void* user) {
  (void)user;
  return (short)(++slow_watcher_calls < 2);
}
static short slow_response(uint64_t count, const double* x, uint64_t ldx, void* user, short* status, double* f,
                           uint64_t ldf, short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  if (fe_calls == 0) {
    struct timespec pause = {1, 200000000};
    nanosleep(&pause, NULL);
  }
  return fe_response(count, x, ldx, user, status, f, ldf, r1, r2, r3, r4, r5);
}
static void test_fe_blackbox_stopped(void) {
  static const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* e = NULL;
  fe_mode = 0;
  fe_calls = 0;
  slow_watcher_calls = 0;
  CHECK(QXDRBuilderAPISetWatcher(b, stop_at_second_call, NULL));
  CHECK(!QXDRBuilderAPIBuildFEByBlackbox(b, 120, 3, (uint64_t)-1, 1, lower, 1, upper, 1, 0, slow_response, NULL, NULL,
                                         NULL, &e));
  check_error(e, 7, "Interrupted by user!");
  CHECK(slow_watcher_calls >= 2);
  QXDRBuilderAPIFree(b);
}

/* The principal components do not depend on the units: one sample of 40 points in R^6 (a
   column of 0.1 everywhere, constant, and five of different magnitudes) times a scale,
   down to 1e-300, keeps its five varying columns, reconstructs with the error of the
   unscaled sample times the scale and reports the eigenvalues of the unscaled sample (in
   the scale squared without normalization, written with their exponent); the same with
   only column 3 scaled. Every model saves and loads with the same compression. Without
   normalization a sample whose squared deviations would underflow is refused with code 3. */
static void test_scale_free(void) {
  enum { count = 40, d = 6 };
  static const struct {
    double scale;
    const char* normalize;
    int column; /* the one column scaled, or -1 for all */
    short code; /* 0: built */
  } table[] = {{1.0, "off", -1, 0},    {1e-16, "off", -1, 0},  {1e-18, "off", -1, 0},  {1e12, "off", -1, 0},
               {1e-150, "off", -1, 0}, {1e-160, "off", -1, 3}, {1e-200, "off", -1, 3}, {1e-165, "off", 3, 0},
               {1.0, "on", -1, 0},     {1e-155, "on", -1, 0},  {1e-160, "on", -1, 0},  {1e-165, "on", -1, 0},
               {1e-200, "on", -1, 0},  {1e-300, "on", -1, 0},  {1e-165, "on", 3, 0},   {1e-300, "on", 3, 0}};
  static double s[count * d], y[d];
  QXModelLoaderImpl* loader = QXDRModelLoaderNew();
  double reference[2] = {0, 0}, referenceEigenvalue[2] = {0, 0};
  size_t k, t;
  int i, j;
  for (t = 0; t < sizeof table / sizeof table[0]; ++t) {
    const double scale = table[t].scale;
    const int normalized = table[t].normalize[1] == 'n', column = table[t].column;
    QXDRBuilderAPI* b = pca_builder();
    QXOptionsManagerImpl* options = NULL;
    QXErrorDescriptionImpl* e = NULL;
    struct QXDRModelImpl *m, *back;
    unsigned char* bytes;
    double c[3], c2[3], sum = 0, error, eigenvalue;
    size_t size = sizeof(text);
    for (i = 0; i < count; ++i) {
      const double u = sin(0.9 * i), v = cos(1.7 * i), w = sin(0.3 * i * i);
      const double row[d] = {u + v, 10 * (u - w), 0.1, 0.01 * (v + w) + 0.001 * u * v, 3 * w, u * w - v};
      for (j = 0; j < d; ++j) s[i * d + j] = column < 0 || j == column ? scale * row[j] : row[j];
    }
    QXDRBuilderAPIGetOptionsManager(b, &options);
    CHECK(QXOptionsManagerSetOption(options, "QXDR/Normalize", table[t].normalize));
    m = QXDRBuilderAPIBuildByDim(b, d, 3, count, s, d, 1, NULL, NULL, &e);
    QXDRBuilderAPIFree(b);
    CHECK((m != NULL) == (table[t].code == 0));
    if (!m) {
      if (table[t].code == 0)
        fprintf(stderr, "scale %g, \"QXDR/Normalize\" %s, column %d:\n", scale, table[t].normalize, column);
      check_error(e, table[t].code, NULL);
      continue;
    }
    CHECK(QXDRModelCompressedDimension(m, &k, NULL) && k == 3);
    for (i = 0; i < count; ++i) {
      CHECK(QXDRModelCompress(m, s + i * d, 1, c, 1, 3, NULL));
      CHECK(QXDRModelDecompress(m, c, 1, y, 1, 3, NULL));
      for (j = 0; j < d; ++j) {
        const double f = column < 0 || j == column ? scale : 1.0;
        sum += (y[j] - s[i * d + j]) / f * ((y[j] - s[i * d + j]) / f);
      }
    }
    error = sqrt(sum / (count * d));
    CHECK(QXDRModelGetInfo(m, text, &size, NULL));
    CHECK(strstr(text, "\"Constant columns\": 1") != NULL);
    eigenvalue = info_number(text, "\"Training Set Eigenvalues\"") / (normalized ? 1.0 : scale * scale);
    if (scale == 1.0) {
      reference[normalized] = error;
      referenceEigenvalue[normalized] = eigenvalue;
      CHECK(error > 1e-3);
    }
    /* Without normalization a single scaled column changes the fit. */
    if (normalized || column < 0) {
      if (!(fabs(error - reference[normalized]) <= 1e-9 * reference[normalized] &&
            fabs(eigenvalue - referenceEigenvalue[normalized]) <= 1e-9 * referenceEigenvalue[normalized]))
        fprintf(stderr, "scale %g, \"QXDR/Normalize\" %s, column %d: error %.17g (%.17g), eigenvalue %.17g (%.17g)\n",
                scale, table[t].normalize, column, error, reference[normalized], eigenvalue,
                referenceEigenvalue[normalized]);
      CHECK(fabs(error - reference[normalized]) <= 1e-9 * reference[normalized]);
      CHECK(fabs(eigenvalue - referenceEigenvalue[normalized]) <= 1e-9 * referenceEigenvalue[normalized]);
    }
    size = 0;
    CHECK(QXDRModelSave(m, NULL, &size, NULL));
    bytes = (unsigned char*)malloc(size);
    CHECK(QXDRModelSave(m, bytes, &size, NULL));
    back = QXDRModelLoaderLoad(loader, bytes, size);
    CHECK(back != NULL);
    if (back) {
      CHECK(QXDRModelCompress(m, s + 7 * d, 1, c, 1, 3, NULL));
      CHECK(QXDRModelCompress(back, s + 7 * d, 1, c2, 1, 3, NULL));
      CHECK(memcmp(c, c2, sizeof c) == 0);
      QXDRModelFree(back, NULL);
    }
    free(bytes);
    QXDRModelFree(m, NULL);
  }
  QXDRModelLoaderFree(loader);
}

/* Two responses that vary, f0 = x0 + x0^2 / 4 and f1 = x2 - x2^2 / 4, on three inputs: the
   gradients of both count, each along its own input, so the first two directions span e0
   and e2 and the third is +-e1 (in normalized inputs: the Jacobian of compression times
   the inputs' scales). */
static void test_fe_two_responses(void) {
  static double x[FE_POINTS * 3], f[FE_POINTS * 2], unused[FE_POINTS * 2];
  double scale[3], g[9], point[3] = {0.5, 0.5, 0.5};
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* e = NULL;
  struct QXDRModelImpl* m;
  int i, j;
  make_fe_sample(x, unused);
  for (i = 0; i < FE_POINTS; ++i) {
    f[i * 2] = x[i * 3] + x[i * 3] * x[i * 3] / 4;
    f[i * 2 + 1] = x[i * 3 + 2] - x[i * 3 + 2] * x[i * 3 + 2] / 4;
  }
  for (j = 0; j < 3; ++j) {
    double mean = 0, squares = 0;
    for (i = 0; i < FE_POINTS; ++i) mean += x[i * 3 + j] / FE_POINTS;
    for (i = 0; i < FE_POINTS; ++i) squares += (x[i * 3 + j] - mean) * (x[i * 3 + j] - mean);
    scale[j] = sqrt(squares / (FE_POINTS - 1));
  }
  m = QXDRBuilderAPIBuildFEBySample(b, 3, 3, 2, FE_POINTS, x, 3, 1, f, 2, 1, NULL, NULL, &e);
  QXDRBuilderAPIFree(b);
  CHECK(m != NULL);
  if (!m) {
    check_error(e, 0, NULL);
    return;
  }
  CHECK(QXDRModelGradCompress(m, point, 1, g, 3, 3, QX_DR_GRAD_F_MAJOR, NULL));
  /* Row 2 is the third direction over the scales. */
  CHECK(fabs(fabs(g[6 + 1] * scale[1]) - 1) <= 1e-3);
  CHECK(fabs(g[6 + 0] * scale[0]) <= 1e-3 && fabs(g[6 + 2] * scale[2]) <= 1e-3);
  /* The first two have no part along e1. */
  CHECK(fabs(g[1] * scale[1]) <= 1e-3 && fabs(g[3 + 1] * scale[1]) <= 1e-3);
  QXDRModelFree(m, NULL);
}

/* The smallest sample of a feature extraction, at the boundary for several input counts
   and surrogates: one point fewer than the build needs is a data error (code 3) that names
   the minimum, never an option error naming a technique the caller did not choose. With
   every input varying, the GP and HDA surrogates need 2 n + 3 points; a constant input
   lowers that to the feature extraction's own 2 n + 2; outputs trained together raise it
   by two per further output; the RSM surrogate needs no more than 2 n + 2. */
static void test_fe_minimum_sample(void) {
  static const struct {
    int inputs, points, outputs;
    const char* surrogate; /* NULL: automatic */
    int constantInput;     /* input 0 constant */
    int together;          /* "/QXDR/Approx/Componentwise" off */
    int minimum;           /* the minimum named in the message, 0 when built */
  } table[] = {
      {2, 5, 1, NULL, 0, 0, 6},   {2, 6, 1, NULL, 0, 0, 7},  {2, 7, 1, NULL, 0, 0, 0},    {3, 7, 1, NULL, 0, 0, 8},
      {3, 8, 1, NULL, 0, 0, 9},   {3, 9, 1, NULL, 0, 0, 0},  {10, 21, 1, NULL, 0, 0, 22}, {10, 22, 1, NULL, 0, 0, 23},
      {10, 23, 1, NULL, 0, 0, 0}, {3, 8, 1, "HDA", 0, 0, 9}, {3, 9, 1, "HDA", 0, 0, 0},   {3, 8, 1, "RSM", 0, 0, 0},
      {4, 10, 1, NULL, 1, 0, 0},  {4, 9, 1, NULL, 1, 0, 10}, {3, 8, 2, NULL, 0, 0, 9},    {3, 10, 2, NULL, 0, 1, 11},
      {3, 11, 2, NULL, 0, 1, 0},
  };
  static double x[23 * 10], f[23 * 2];
  size_t t;
  int i, j;
  for (t = 0; t < sizeof table / sizeof table[0]; ++t) {
    const int n = table[t].inputs, count = table[t].points, m = table[t].outputs;
    QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* options = NULL;
    QXErrorDescriptionImpl* e = NULL;
    struct QXDRModelImpl* model;
    for (i = 0; i < count; ++i) {
      double sum = 0;
      for (j = 0; j < n; ++j) {
        const double v = (i + 1) * (0.7548776662466927 + 0.1 * j) + 0.3 * j;
        x[i * n + j] = j == 0 && table[t].constantInput ? 0.5 : v - floor(v);
        sum += (j + 1) * x[i * n + j];
      }
      f[i * m] = sin(sum);
      if (m > 1) f[i * m + 1] = cos(0.5 * sum) + x[i * n + 1];
    }
    QXDRBuilderAPIGetOptionsManager(b, &options);
    if (table[t].surrogate) CHECK(QXOptionsManagerSetOption(options, "QXDR/SurrogateModelType", table[t].surrogate));
    if (table[t].together) CHECK(QXOptionsManagerSetOption(options, "/QXDR/Approx/Componentwise", "off"));
    model = QXDRBuilderAPIBuildFEBySample(b, (uint64_t)n, (uint64_t)-1, (uint64_t)m, (uint64_t)count, x, (uint64_t)n, 1,
                                          f, (uint64_t)m, 1, NULL, NULL, &e);
    QXDRBuilderAPIFree(b);
    if (table[t].minimum == 0) {
      CHECK(model != NULL);
      if (model) QXDRModelFree(model, NULL);
      if (e) {
        fprintf(stderr, "%d inputs, %d points:\n", n, count);
        check_error(e, 0, NULL);
      }
      continue;
    }
    CHECK(model == NULL);
    if (model) QXDRModelFree(model, NULL);
    check_error(e, 3, NULL);
    {
      char expected[64];
      if (table[t].minimum == 2 * n + 2)
        snprintf(expected, sizeof expected, "at least N = 2*dim(X) + 2! points");
      else
        snprintf(expected, sizeof expected, "the %s approximation", table[t].surrogate ? table[t].surrogate : "GP");
      CHECK(strstr(check_error_text, expected) != NULL);
      snprintf(expected, sizeof expected, "needs at least %d points (%d given)", table[t].minimum, count);
      if (table[t].minimum != 2 * n + 2) CHECK(strstr(check_error_text, expected) != NULL);
      if (strstr(check_error_text, expected) == NULL && table[t].minimum != 2 * n + 2)
        fprintf(stderr, "%d inputs, %d points: %s\n", n, count, check_error_text);
    }
  }
}

/* Whether the first "Error units" member after the section's name has the value. */
static int units_in(const char* info, const char* section, const char* value) {
  const char* at = strstr(info, section);
  char expected[64];
  if (!at || !(at = strstr(at, "\"Error units\": "))) return 0;
  snprintf(expected, sizeof expected, "\"Error units\": \"%s\"", value);
  return strncmp(at, expected, strlen(expected)) == 0;
}

/* Columns of very different spreads (about 1, 100, 0.01 and 1000), 40 points near a plane:
   with "QXDR/Normalize" on the threshold of a build by error is met in standardized units
   (each column centred and divided by its standard deviation, divisor count), while the
   information reports the model's error over all entries in the data's units, and says
   which units each figure is in. Both are checked against the models' own round trips. */
static void test_error_units(void) {
  enum { count = 40, d = 4 };
  static double s[count * d], y[d];
  double spread[d], mean[d], standardized[d + 1], plain[d + 1], c[d];
  QXDRBuilderAPI* b = pca_builder();
  QXOptionsManagerImpl* options = NULL;
  struct QXDRModelImpl* m;
  size_t k, size;
  int i, j, q;
  for (i = 0; i < count; ++i) {
    const double u = sin(0.9 * i), v = cos(1.7 * i), w = 0.05 * sin(0.3 * i * i), z = 0.01 * cos(0.7 * i * i);
    const double row[d] = {u + v + z, 100 * (u - v + w), 0.01 * (2 * u + w - z), 1000 * (v - 0.5 * u - w)};
    for (j = 0; j < d; ++j) s[i * d + j] = row[j];
  }
  for (j = 0; j < d; ++j) {
    double sum = 0, squares = 0;
    for (i = 0; i < count; ++i) sum += s[i * d + j];
    mean[j] = sum / count;
    for (i = 0; i < count; ++i) squares += (s[i * d + j] - mean[j]) * (s[i * d + j] - mean[j]);
    spread[j] = sqrt(squares / count);
  }
  QXDRBuilderAPIGetOptionsManager(b, &options);
  CHECK(QXOptionsManagerSetOption(options, "QXDR/Normalize", "on"));
  /* The RMS round-trip error of k components, standardized and in the data's units. */
  for (q = 1; q <= d; ++q) {
    double sumStandardized = 0, sumPlain = 0;
    m = QXDRBuilderAPIBuildByDim(b, d, (uint64_t)q, count, s, d, 1, NULL, NULL, NULL);
    CHECK(m != NULL);
    if (!m) return;
    for (i = 0; i < count; ++i) {
      CHECK(QXDRModelCompress(m, s + i * d, 1, c, 1, (size_t)q, NULL));
      CHECK(QXDRModelDecompress(m, c, 1, y, 1, (size_t)q, NULL));
      for (j = 0; j < d; ++j) {
        const double e = y[j] - s[i * d + j];
        sumStandardized += (e / spread[j]) * (e / spread[j]);
        sumPlain += e * e;
      }
    }
    standardized[q] = sqrt(sumStandardized / (count * d));
    plain[q] = sqrt(sumPlain / (count * d));
    QXDRModelFree(m, NULL);
  }
  /* One component meets a threshold of 1 in standardized units (about 0.63) and leaves an
     error of about 200 in the data's units. */
  CHECK(standardized[1] < 1 && plain[1] > 100);
  /* Threshold 1 gives one component; each threshold between the errors of q and q + 1
     components gives q + 1. */
  for (q = 0; q < d - 1; ++q) {
    const double threshold = q == 0 ? 1.0 : sqrt(standardized[q] * standardized[q + 1]);
    const size_t expected = q == 0 ? 1 : (size_t)q + 1;
    m = QXDRBuilderAPIBuildByError(b, d, threshold, NULL, NULL, count, s, d, 1, NULL, NULL, NULL);
    CHECK(m != NULL);
    if (!m) return;
    CHECK(QXDRModelCompressedDimension(m, &k, NULL) && k == expected);
    size = sizeof(text);
    CHECK(QXDRModelGetInfo(m, text, &size, NULL));
    CHECK(units_in(text, "\"Technique parameters\"", "standardized"));
    CHECK(units_in(text, "\"Training Set Accuracy\"", "data"));
    CHECK_NEAR(info_number(text, "\"Compression/decompression error (L2-norm)\""), plain[expected], 1e-9);
    QXDRModelFree(m, NULL);
  }
  /* Without normalization the threshold is in the data's units as well. */
  CHECK(QXOptionsManagerSetOption(options, "QXDR/Normalize", "off"));
  m = QXDRBuilderAPIBuildByError(b, d, 1.0, NULL, NULL, count, s, d, 1, NULL, NULL, NULL);
  CHECK(m != NULL);
  if (m) {
    size = sizeof(text);
    CHECK(QXDRModelGetInfo(m, text, &size, NULL));
    CHECK(units_in(text, "\"Technique parameters\"", "data"));
    CHECK(units_in(text, "\"Training Set Accuracy\"", "data"));
    CHECK(info_number(text, "\"Compression/decompression error (L2-norm)\"") <= 1.0);
    QXDRModelFree(m, NULL);
  }
  QXDRBuilderAPIFree(b);
}

/* Rank-2 data in 6 columns, 2 components, normalized: the information's training error is
   the RMS of the model's own round trip at any scale of the data, also where its square
   lies beyond the doubles. The reference sums the deviations' squares in units of the
   power of two nearest the scale, an exact scaling, and scales the RMS back. */
static void test_restore_error_at_extreme_scales(void) {
  enum { count = 50, d = 6 };
  static const double scales[] = {1.0, 1e300, 1e-300, 1e154, 1e-154};
  static double s[count * d], y[d];
  size_t t;
  int i, j;
  for (t = 0; t < sizeof scales / sizeof scales[0]; ++t) {
    QXDRBuilderAPI* b = pca_builder();
    QXOptionsManagerImpl* options = NULL;
    QXErrorDescriptionImpl* e = NULL;
    struct QXDRModelImpl* m;
    const int units = ilogb(scales[t]);
    double c[2], sum = 0, reference, reported;
    size_t size = sizeof(text);
    for (i = 0; i < count; ++i) {
      const double u = sin(0.7 * i) + 0.1 * i, v = cos(1.9 * i) - 0.05 * i;
      const double row[d] = {u, v, u + v, 2 * u - v, u - 3 * v, 0.5 * u};
      for (j = 0; j < d; ++j) s[i * d + j] = scales[t] * row[j];
    }
    QXDRBuilderAPIGetOptionsManager(b, &options);
    CHECK(QXOptionsManagerSetOption(options, "QXDR/Normalize", "on"));
    m = QXDRBuilderAPIBuildByDim(b, d, 2, count, s, d, 1, NULL, NULL, &e);
    QXDRBuilderAPIFree(b);
    CHECK(m != NULL);
    if (!m) {
      check_error(e, 0, NULL);
      continue;
    }
    for (i = 0; i < count; ++i) {
      CHECK(QXDRModelCompress(m, s + i * d, 1, c, 1, 2, NULL));
      CHECK(QXDRModelDecompress(m, c, 1, y, 1, 2, NULL));
      for (j = 0; j < d; ++j) {
        const double deviation = ldexp(s[i * d + j] - y[j], -units);
        sum += deviation * deviation;
      }
    }
    reference = ldexp(sqrt(sum / (count * d)), units);
    CHECK(QXDRModelGetInfo(m, text, &size, NULL));
    reported = info_number(text, "\"Compression/decompression error (L2-norm)\"");
    CHECK(reference > 0);
    /* A subnormal figure carries fewer digits. */
    CHECK_NEAR(reported, reference, reference < 1e-300 ? 1e-6 : 1e-12);
    QXDRModelFree(m, NULL);
  }
}

/* The enumerators are part of the binary interface: their values never change. */
static void test_enumerator_values(void) {
  static const struct {
    const char* name;
    long value, expected;
  } table[] = {{"QX_DR_EXPORT_OCTAVE", QX_DR_EXPORT_OCTAVE, 0},
               {"QX_DR_EXPORT_MEX_SOURCE", QX_DR_EXPORT_MEX_SOURCE, 1},
               {"QX_DR_EXPORT_C99_PROGRAM", QX_DR_EXPORT_C99_PROGRAM, 2},
               {"QX_DR_EXPORT_C99_HEADER", QX_DR_EXPORT_C99_HEADER, 3},
               {"QX_DR_EXPORT_C99_SOURCE", QX_DR_EXPORT_C99_SOURCE, 4},
               {"QX_DR_EXPORT_EXCEL_DLL_SOURCE", QX_DR_EXPORT_EXCEL_DLL_SOURCE, 5},
               {"QX_DR_FUNCTION_COMPRESS", QX_DR_FUNCTION_COMPRESS, 0},
               {"QX_DR_FUNCTION_DECOMPRESS", QX_DR_FUNCTION_DECOMPRESS, 1},
               {"QX_DR_GRAD_F_MAJOR", QX_DR_GRAD_F_MAJOR, 0},
               {"QX_DR_GRAD_X_MAJOR", QX_DR_GRAD_X_MAJOR, 1},
               {"QX_DR_FEATURE_VARIABLE_COMPRESSED_DIMENSION", QX_DR_FEATURE_VARIABLE_COMPRESSED_DIMENSION, 0}};
  size_t i;
  for (i = 0; i < sizeof table / sizeof table[0]; ++i)
    if (table[i].value != table[i].expected) {
      fprintf(stderr, "%s is %ld, not %ld\n", table[i].name, table[i].value, table[i].expected);
      CHECK(0);
    }
  CHECK(sizeof(QXDRExportedFormat) == 4 && sizeof(QXDRFunctionType) == 4 && sizeof(QXDRGradMatrixOrder) == 4 &&
        sizeof(QXDRModelFeature) == 4);
}

int main(int argc, char** argv) {
  make_plane();
  if (argc > 1) test_golden_models(argv[1]);
  test_enumerator_values();
  test_builder_arguments();
  test_options();
  test_model_functions();
  test_store_log_option();
  test_by_error();
  test_batch();
  test_save_and_load();
  test_nonlinear_components();
  test_fe_blackbox();
  test_fe_sample();
  test_non_finite_input();
  test_extreme_scales();
  test_fewer_components_than_asked();
  test_directions_of_dependent_columns();
  test_scale_free();
  test_error_units();
  test_restore_error_at_extreme_scales();
  test_fe_minimum_sample();
  test_fe_two_responses();
  test_fe_blackbox_stopped();
  return check_summary();
}
