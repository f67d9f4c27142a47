/* The C interface of qxmodel from a program that links only libqxmodel: argument codes
   and texts, the error object, the by-pointer protocol, gradient layouts and the golden
   model files of the fixtures, whose stored values it reproduces bit for bit. */
#define _POSIX_C_SOURCE 200809L
#include "qxmodel/QXModel.h"

#include "check.h"
#include "cut_models.h"
#include "model_bytes.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static const char* dir;

static QXApproxModelData* loadFixture(const char* name) {
  int size = 0;
  unsigned char* bytes = readBytes(dir, name, &size);
  QXModelErrorImpl* e = NULL;
  QXApproxModelData* m = bytes ? QXApproxModelMemoryLoad(bytes, size, &e) : NULL;
  CHECK(e == NULL);
  QXModelErrorFree(e);
  free(bytes);
  return m;
}

/* A by-pointer call's code and message. */
static int code_;
static int length_;
static char buffer_[256];
#define TAIL &code_, &length_, buffer_
static void resetTail(void) {
  code_ = 12345;
  length_ = (int)sizeof buffer_;
  memset(buffer_, 'z', sizeof buffer_);
}

static void testArgumentCodes(void) {
  QXModelErrorImpl* e = NULL;
  double x[2] = {0, 0}, f[2];
  QXApproxModelData* model = NULL;
  unsigned char junk[64];

  CHECK_EQ_STR("Invalid QXModelErrorDescription() usage: NULL pointer to the error description object given.",
               QXModelErrorDescription(NULL));
  CHECK_EQ_INT(0, QXModelErrorFree(NULL));
  CHECK_EQ_INT(0, QXApproxModelFree(NULL));

  /* A NULL handle: -1 with its text, through every function that takes one. */
  CHECK_EQ_INT(0, QXApproxModelCalc(NULL, x, 1, f, 1, &e));
  CHECK_EQ_STR("NULL pointer to the approximation model given.", QXModelErrorDescription(e));
  QXModelErrorFree(e);
  CHECK_EQ_INT(0, QXApproxModelHasAE(NULL, &e));
  CHECK(e != NULL);
  QXModelErrorFree(e);
  CHECK_EQ_STR("", QXApproxModelDescription(NULL, &e));
  CHECK_EQ_STR("NULL pointer to the approximation model given.", QXModelErrorDescription(e));
  QXModelErrorFree(e);
  CHECK_EQ_INT(0, QXApproxModelInputSize(NULL, NULL)); /* no error pointer: no object */

  CHECK(QXApproxModelLoad(NULL, &e) == NULL);
  CHECK_EQ_STR("NULL pointer to the model file name given.", QXModelErrorDescription(e));
  QXModelErrorFree(e);
  CHECK(QXApproxModelMemoryLoad(NULL, 0, &e) == NULL); /* the pointer is checked first */
  CHECK_EQ_STR("NULL pointer to the model binary data given.", QXModelErrorDescription(e));
  QXModelErrorFree(e);
  CHECK(QXApproxModelMemoryLoad(junk, 0, &e) == NULL);
  CHECK_EQ_STR("The model binary data size is 0.", QXModelErrorDescription(e));
  QXModelErrorFree(e);
  CHECK(QXApproxModelMemoryLoad(junk, -5, &e) == NULL); /* a negative size fails like 0, named as given */
  CHECK_EQ_STR("The model binary data size is -5.", QXModelErrorDescription(e));
  QXModelErrorFree(e);
  CHECK(QXApproxModelMemoryLoad(junk, INT_MIN, &e) == NULL);
  CHECK_EQ_STR("The model binary data size is -2147483648.", QXModelErrorDescription(e));
  QXModelErrorFree(e);

  /* Bytes that are not a model: code 1 and the reader's message. */
  memset(junk, 0x5a, sizeof junk);
  CHECK(QXApproxModelMemoryLoad(junk, (int)sizeof junk, &e) == NULL);
  CHECK(e != NULL && strlen(QXModelErrorDescription(e)) > 0);
  QXModelErrorFree(e);

  /* A missing file: the opening message with path, mode and the system's text. */
  {
    char path[1300], expected[1600];
    snprintf(path, sizeof path, "%s/no-such-model.bin", dir);
    snprintf(expected, sizeof expected, "Opening \"%s\" in \"rb\" mode has failed:\n    %s", path, strerror(ENOENT));
    CHECK(QXApproxModelLoad(path, &e) == NULL);
    CHECK_EQ_STR(expected, QXModelErrorDescription(e));
    QXModelErrorFree(e);
    resetTail();
    QXApproxModelLoad_F(path, &model, TAIL);
    CHECK_EQ_INT(1, code_);
    CHECK_EQ_STR(expected, buffer_);
    CHECK_EQ_INT((int)strlen(expected), length_);
    CHECK(model == NULL);
  }
}

/* A file too large for the library's int sizes is refused before it is read (a sparse
   file: no disk is used). */
static void testLargeFile(void) {
  char path[64], expected[200];
  QXModelErrorImpl* e = NULL;
  FILE* f;
  snprintf(path, sizeof path, "/tmp/qxmodel_large_%ld.bin", (long)getpid());
  f = fopen(path, "wb");
  CHECK(f != NULL);
  if (!f) return;
  CHECK(ftruncate(fileno(f), (off_t)3 << 30) == 0);
  fclose(f);
  snprintf(expected, sizeof expected,
           "The model file \"%s\" is too large to read: 3221225472 bytes (at most 2147483647).", path);
  CHECK(QXApproxModelLoad(path, &e) == NULL);
  CHECK_EQ_STR(expected, QXModelErrorDescription(e));
  QXModelErrorFree(e);
  remove(path);
}

/* A model file or buffer cut short anywhere before its end is refused by both loads, with
   the load error, wherever the cut falls. */
static void testCutModels(void) {
  static const char* const kFiles[] = {"gp-details-model.bin", "gp-model.bin", "df-vfgp-model.bin",
                                       "df-da-model.bin"};
  size_t file;
  for (file = 0; file < sizeof kFiles / sizeof kFiles[0]; ++file) {
    int size = 0;
    unsigned char* bytes = readBytes(dir, kFiles[file], &size);
    size_t cuts[512], n, i;
    char path[64];
    QXModelErrorImpl* e = NULL;
    QXApproxModelData* m;
    CHECK(bytes != NULL);
    if (!bytes) continue;
    n = cutLengths(bytes, (size_t)size, cuts, 512);
    CHECK(n > 20);
    m = QXApproxModelMemoryLoad(bytes, size, &e);
    CHECK(m != NULL && e == NULL);
    QXApproxModelFree(m);
    snprintf(path, sizeof path, "/tmp/qxmodel_cut_%ld.bin", (long)getpid());
    for (i = 0; i < n; ++i) {
      FILE* f;
      e = NULL;
      m = QXApproxModelMemoryLoad(bytes, (int)cuts[i], &e);
      if (m) printf("  %s cut at %zu loads from memory\n", kFiles[file], cuts[i]);
      CHECK(m == NULL && e != NULL);
      QXApproxModelFree(m);
      QXModelErrorFree(e);
      f = fopen(path, "wb");
      CHECK(f != NULL);
      if (!f) break;
      CHECK(fwrite(bytes, 1, cuts[i], f) == cuts[i]);
      fclose(f);
      e = NULL;
      m = QXApproxModelLoad(path, &e);
      if (m) printf("  %s cut at %zu loads from a file\n", kFiles[file], cuts[i]);
      CHECK(m == NULL && e != NULL);
      QXApproxModelFree(m);
      QXModelErrorFree(e);
    }
    remove(path);
    free(bytes);
  }
}

/* Special files are refused as not regular, without reading them: a directory, and a named
   pipe, which a child process stands ready to feed a whole model (the load used to wait
   for a writer, and then read the pipe). */
static void testSpecialFiles(void) {
  char fifo[64], expected[1600];
  QXModelErrorImpl* e = NULL;
  QXApproxModelData* model = NULL;
  int size = 0, status = 0, fd;
  unsigned char* bytes = readBytes(dir, "gp-model.bin", &size);
  pid_t child;

  snprintf(expected, sizeof expected, "Opening \"%s\" in \"rb\" mode has failed:\n    Not a regular file (a directory).",
           dir);
  CHECK(QXApproxModelLoad(dir, &e) == NULL);
  CHECK_EQ_STR(expected, QXModelErrorDescription(e));
  QXModelErrorFree(e);
  e = NULL;
  resetTail();
  QXApproxModelLoad_F(dir, &model, TAIL);
  CHECK_EQ_INT(1, code_);
  CHECK_EQ_STR(expected, buffer_);

  CHECK(bytes != NULL && size < 4096); /* the child's write fits in the pipe */
  if (!bytes) return;
  snprintf(fifo, sizeof fifo, "/tmp/qxmodel_fifo_%ld", (long)getpid());
  remove(fifo);
  CHECK(mkfifo(fifo, 0600) == 0);
  child = fork();
  CHECK(child >= 0);
  if (child == 0) {
    /* Opening for writing waits for a reader: the library, or this test below. */
    const int w = open(fifo, O_WRONLY);
    if (w >= 0) {
      ssize_t written = write(w, bytes, (size_t)size);
      close(w);
      _exit(written == size ? 0 : 1);
    }
    _exit(1);
  }
  snprintf(expected, sizeof expected, "Opening \"%s\" in \"rb\" mode has failed:\n    Not a regular file (a named pipe).",
           fifo);
  model = QXApproxModelLoad(fifo, &e);
  CHECK(model == NULL);
  CHECK_EQ_STR(expected, e ? QXModelErrorDescription(e) : "");
  QXModelErrorFree(e);
  QXApproxModelFree(model);
  /* The child still waits for a reader when the library did not open the pipe. */
  fd = open(fifo, O_RDONLY | O_NONBLOCK);
  CHECK(fd >= 0);
  if (child > 0) waitpid(child, &status, 0);
  if (fd >= 0) close(fd);
  remove(fifo);
  free(bytes);
}

/* Hostile files: a model whose model chunk has a damaged name holds no model and is
   refused, whatever the damaged byte reads (the load used to give a handle whose every
   evaluation failed). */
static void testDamagedModelChunk(void) {
  static const struct {
    const char* file;
    const char* chunk;
    size_t at;
  } kRows[] = {
      {"gp-model.bin", "Approximation Data", 6},
      {"gp-details-model.bin", "Approximation Data", 6},
      {"constant-model.bin", "Approximation Data", 0},
      {"hda-model.bin", "Approximation Data", 17},
      {"gp-clipped-model.bin", "Approximation Data", 6},
      {"tgp-constant-output.bin", "Approximation Data", 12},
      {"df-vfgp-model.bin", "Multi Fidelity Approximation Data", 6},
      {"df-da-model.bin", "Multi Fidelity Approximation Data", 20},
  };
  size_t row;
  for (row = 0; row < sizeof kRows / sizeof kRows[0]; ++row) {
    int size = 0, value, loads = 0;
    unsigned char* bytes = readBytes(dir, kRows[row].file, &size);
    size_t at;
    unsigned char kept;
    CHECK(bytes != NULL);
    if (!bytes) continue;
    at = chunkNameOffset(bytes, (size_t)size, kRows[row].chunk);
    CHECK(at != 0);
    if (at == 0) {
      free(bytes);
      continue;
    }
    at += kRows[row].at;
    kept = bytes[at];
    for (value = 0; value < 256; ++value) {
      QXModelErrorImpl* e = NULL;
      QXApproxModelData* m;
      if (value == kept) continue;
      bytes[at] = (unsigned char)value;
      m = QXApproxModelMemoryLoad(bytes, size, &e);
      if (m) ++loads;
      CHECK(m == NULL && e != NULL);
      QXApproxModelFree(m);
      QXModelErrorFree(e);
    }
    if (loads) printf("  %s with its model chunk renamed loads %d times of 255\n", kRows[row].file, loads);
    bytes[at] = kept;
    free(bytes);
  }
}

static void testByPointerProtocol(void) {
  QXApproxModelData* model = loadFixture("gp-model.bin");
  QXApproxModelData* none = NULL;
  double x[2] = {0.5, -1.0}, f[2] = {0, 0}, g[4];
  int one = 1, two = 2, n = 0, size;
  const char* description;
  char small[8];
  CHECK(model != NULL);
  if (!model) return;
  description = QXApproxModelDescription(model, NULL);

  resetTail();
  QXApproxModelCalc_F(&none, x, &one, f, &one, TAIL);
  CHECK_EQ_INT(-1, code_);
  CHECK_EQ_STR("NULL model ID given", buffer_);
  resetTail();
  QXApproxModelCalc_F(NULL, x, &one, f, &one, TAIL);
  CHECK_EQ_STR("NULL pointer to the pointer to model ID given", buffer_);
  {
    /* The checks of a point evaluation, in their order. */
    struct {
      const double* x;
      const int* incX;
      double* out;
      const int* inc;
      int code;
    } cases[] = {{NULL, &one, f, &one, -2}, {x, NULL, f, &one, -3}, {x, &one, NULL, &one, -4}, {x, &one, f, NULL, -5}};
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      resetTail();
      QXApproxModelCalc_F(&model, cases[i].x, cases[i].incX, cases[i].out, cases[i].inc, TAIL);
      CHECK_EQ_INT(cases[i].code, code_);
      resetTail();
      QXApproxModelCalcAE_F(&model, cases[i].x, cases[i].incX, cases[i].out, cases[i].inc, TAIL);
      CHECK_EQ_INT(cases[i].code, code_);
    }
  }
  resetTail();
  QXApproxModelGrad_F(&model, x, &one, g, &two, NULL, TAIL);
  CHECK_EQ_INT(-6, code_);
  CHECK_EQ_STR("NULL pointer to the distance between output matrix components alone X-axis given", buffer_);
  resetTail();
  QXApproxModelGradAE_F(&model, x, &one, g, NULL, &one, TAIL);
  CHECK_EQ_INT(-5, code_);
  resetTail();
  QXApproxModelHasAE_F(&model, NULL, TAIL);
  CHECK_EQ_INT(-2, code_);
  CHECK_EQ_STR("NULL pointer to integer to write AE feature indicator to given", buffer_);
  resetTail();
  QXApproxModelInputSize_F(&model, NULL, TAIL);
  CHECK_EQ_STR("NULL pointer to integer to write model input size to given", buffer_);
  resetTail();
  QXApproxModelOutputSize_F(&model, NULL, TAIL);
  CHECK_EQ_STR("NULL pointer to integer to write model output size to given", buffer_);
  resetTail();
  QXApproxModelLoad_F("x", NULL, TAIL);
  CHECK_EQ_INT(-2, code_);
  resetTail();
  QXApproxModelMemoryLoad_F(x, &one, NULL, TAIL);
  CHECK_EQ_INT(-3, code_);
  resetTail();
  QXApproxModelMemoryLoad_F(x, NULL, &none, TAIL);
  CHECK_EQ_INT(-2, code_);
  CHECK_EQ_STR("NULL pointer to size of the model binary data given", buffer_);
  resetTail();
  QXApproxModelMemoryLoad_F(NULL, &one, &none, TAIL);
  CHECK_EQ_INT(-1, code_);
  n = 0;
  resetTail();
  QXApproxModelMemoryLoad_F(x, &n, &none, TAIL);
  CHECK_EQ_INT(-2, code_);
  CHECK_EQ_STR("The model binary data size is 0.", buffer_);
  n = -1;
  resetTail();
  QXApproxModelMemoryLoad_F(x, &n, &none, TAIL);
  CHECK_EQ_INT(-2, code_);
  CHECK_EQ_STR("The model binary data size is -1.", buffer_);
  resetTail();
  QXApproxModelFree_F(&none, TAIL);
  CHECK_EQ_INT(-1, code_);
  CHECK_EQ_STR("NULL model ID given", buffer_);

  /* Truncated messages: the characters copied; without a buffer the length + 1. */
  code_ = 0;
  length_ = 10;
  QXApproxModelCalc_F(&model, NULL, &one, f, &one, &code_, &length_, buffer_);
  CHECK_EQ_INT(9, length_);
  CHECK_EQ_STR("NULL poin", buffer_);
  length_ = 10;
  QXApproxModelCalc_F(&model, NULL, &one, f, &one, &code_, &length_, NULL);
  CHECK_EQ_INT((int)strlen("NULL pointer to the input vector given") + 1, length_);
  /* Success: code 0, an emptied buffer and length 0. */
  resetTail();
  length_ = 5;
  QXApproxModelCalc_F(&model, x, &one, f, &one, TAIL);
  CHECK_EQ_INT(0, code_);
  CHECK_EQ_INT(0, length_);
  CHECK_EQ_INT(0, buffer_[0]);
  resetTail();
  QXApproxModelInputSize_F(&model, &n, TAIL);
  CHECK_EQ_INT(0, code_);
  CHECK_EQ_INT(2, n);
  QXApproxModelHasAE_F(&model, &n, NULL, NULL, NULL);
  CHECK_EQ_INT(1, n);
  QXApproxModelOutputSize_F(&model, &n, NULL, NULL, NULL);
  CHECK_EQ_INT(2, n);

  /* The description: the full need always, a cut copy into a small buffer. */
  size = 0;
  code_ = 7;
  QXApproxModelDescription_F(&model, &code_, &size, NULL);
  CHECK_EQ_INT(0, code_);
  CHECK_EQ_INT((int)strlen(description) + 1, size);
  size = 4;
  memset(small, 'z', sizeof small);
  QXApproxModelDescription_F(&model, &code_, &size, small);
  CHECK_EQ_INT(0, code_);
  CHECK_EQ_INT((int)strlen(description) + 1, size);
  CHECK(strncmp(small, description, 3) == 0 && small[3] == '\0' && small[4] == 'z');
  size = 4;
  QXApproxModelDescription_F(&model, &code_, &size, NULL);
  CHECK_EQ_INT(-4, code_);
  CHECK_EQ_INT((int)strlen("NULL pointer to the message buffer given while message buffer size is 4") + 1, size);
  QXApproxModelDescription_F(&model, &code_, NULL, NULL);
  CHECK_EQ_INT(-3, code_);
  /* Without size the buffer's capacity is unknown: the code alone, the buffer untouched. */
  memset(small, 'q', sizeof small);
  QXApproxModelDescription_F(&model, &code_, NULL, small);
  CHECK_EQ_INT(-3, code_);
  CHECK(small[0] == 'q' && small[sizeof small - 1] == 'q');
  size = (int)sizeof small;
  QXApproxModelDescription_F(&none, &code_, &size, small);
  CHECK_EQ_INT(-1, code_);

  /* Freeing by pointer leaves the caller's variable as it is. */
  {
    QXApproxModelData* keep = model;
    resetTail();
    QXApproxModelFree_F(&model, TAIL);
    CHECK_EQ_INT(0, code_);
    CHECK(model == keep);
  }
}

/* The golden model files: sizes, the stored values bit for bit, and the accuracy
   evaluation where the model has it. */
static void testGoldenFiles(void) {
  static const struct {
    const char* file;
    int inputs, hasAE;
  } golden[] = {{"gp-model.bin", 2, 1}, {"gp-details-model.bin", 2, 0}, {"constant-model.bin", 2, 1}};
  size_t k;
  for (k = 0; k < sizeof golden / sizeof golden[0]; ++k) {
    QXModelErrorImpl* e = (QXModelErrorImpl*)1; /* stale: cleared on success */
    char path[1300];
    QXApproxModelData* m;
    double rows[64 * 8], f[8], ae[8];
    int nx, nf, count, r, o;
    snprintf(path, sizeof path, "%s/%s", dir, golden[k].file);
    m = QXApproxModelLoad(path, &e);
    CHECK(m != NULL);
    CHECK(e == NULL);
    if (!m) continue;
    nx = QXApproxModelInputSize(m, &e);
    nf = QXApproxModelOutputSize(m, &e);
    CHECK_EQ_INT(golden[k].inputs, nx);
    CHECK_EQ_INT(golden[k].hasAE, QXApproxModelHasAE(m, &e));
    CHECK(QXApproxModelDescription(m, &e) != NULL);
    count = readValues(dir, golden[k].file, nx + nf, rows, 64);
    CHECK(count > 0);
    for (r = 0; r < count; ++r) {
      const double* x = rows + r * (nx + nf);
      CHECK_EQ_INT(1, QXApproxModelCalc(m, x, 1, f, 1, &e));
      for (o = 0; o < nf; ++o) CHECK(sameBits(x[nx + o], f[o]));
    }
    if (golden[k].hasAE) {
      CHECK_EQ_INT(1, QXApproxModelCalcAE(m, rows, 1, ae, 1, &e));
      for (o = 0; o < nf; ++o) CHECK(ae[o] >= 0);
    } else {
      CHECK_EQ_INT(0, QXApproxModelCalcAE(m, rows, 1, ae, 1, &e));
      CHECK_EQ_STR("This model does not support accuracy evaluation.", QXModelErrorDescription(e));
      QXModelErrorFree(e);
      CHECK_EQ_INT(0, QXApproxModelGradAE(m, rows, 1, ae, 1, 2, &e));
      CHECK_EQ_STR("This model does not support accuracy evaluation.", QXModelErrorDescription(e));
      QXModelErrorFree(e);
    }
    CHECK_EQ_INT(1, QXApproxModelFree(m));
  }
}

/* Every gradient layout fills the elements its increments name and nothing else. */
static void testLayouts(void) {
  QXApproxModelData* m = loadFixture("gp-model.bin");
  const double x[2] = {0.25, -0.5};
  double xs[6] = {0}, ref[4], d[32], f[2], fs[6];
  int i, j, variant;
  QXModelErrorImpl* e = NULL;
  CHECK(m != NULL);
  if (!m) return;
  CHECK_EQ_INT(1, QXApproxModelGrad(m, x, 1, ref, 2, 1, &e)); /* row-major 2 x 2 */
  for (variant = 0; variant < 2; ++variant) {
    int (*grad)(const QXApproxModelData*, const double*, int, double*, int, int, QXModelErrorImpl**) =
        variant == 0 ? QXApproxModelGrad : QXApproxModelGradAE;
    struct {
      int incAlongF, incAlongX, offset;
    } layouts[] = {{2, 1, 0}, {1, 2, 0}, {4, 2, 0}, {2, 4, 0}, {-2, 1, 2}, {1, -2, 4}, {-4, -2, 6}, {3, 7, 0}};
    size_t l;
    if (variant == 1) CHECK_EQ_INT(1, QXApproxModelGradAE(m, x, 1, ref, 2, 1, &e));
    for (l = 0; l < sizeof layouts / sizeof layouts[0]; ++l) {
      int written[32] = {0};
      for (i = 0; i < 32; ++i) d[i] = -777.0;
      CHECK_EQ_INT(1, grad(m, x, 1, d + layouts[l].offset, layouts[l].incAlongF, layouts[l].incAlongX, &e));
      for (i = 0; i < 2; ++i)
        for (j = 0; j < 2; ++j) {
          const int at = layouts[l].offset + i * layouts[l].incAlongF + j * layouts[l].incAlongX;
          written[at] = 1;
          CHECK(sameBits(ref[i * 2 + j], d[at]));
        }
      for (i = 0; i < 32; ++i)
        if (!written[i]) CHECK(d[i] == -777.0);
    }
  }
  /* Strided and reversed vectors. */
  CHECK_EQ_INT(1, QXApproxModelCalc(m, x, 1, f, 1, &e));
  xs[0] = x[0];
  xs[3] = x[1];
  for (i = 0; i < 6; ++i) fs[i] = -777.0;
  CHECK_EQ_INT(1, QXApproxModelCalc(m, xs, 3, fs, 2, &e));
  CHECK(sameBits(f[0], fs[0]) && sameBits(f[1], fs[2]) && fs[1] == -777.0 && fs[3] == -777.0);
  xs[3] = x[0];
  xs[0] = x[1];
  for (i = 0; i < 6; ++i) fs[i] = -777.0;
  CHECK_EQ_INT(1, QXApproxModelCalc(m, xs + 3, -3, fs + 4, -4, &e));
  CHECK(sameBits(f[0], fs[4]) && sameBits(f[1], fs[0]) && fs[1] == -777.0 && fs[5] == -777.0);
  /* A NULL point is the model's failure: code 1. */
  CHECK_EQ_INT(0, QXApproxModelCalc(m, NULL, 1, f, 1, &e));
  CHECK(e != NULL);
  QXModelErrorFree(e);
  CHECK_EQ_INT(0, QXApproxModelGrad(m, x, 1, NULL, 1, 2, &e));
  CHECK(e != NULL);
  QXModelErrorFree(e);
  QXApproxModelFree(m);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <model fixtures>\n", argv[0]);
    return 2;
  }
  dir = argv[1];
  testArgumentCodes();
  testByPointerProtocol();
  testLargeFile();
  testCutModels();
  testDamagedModelChunk();
  testSpecialFiles();
  testGoldenFiles();
  testLayouts();
  return check_summary();
}
