/* The model loader through the public header: status and last-error protocol, null
   arguments, failed and successful loads, and models cut short (the model files are given
   as the arguments: a model, one with every kind of section and a data-fusion model), and
   the hostile files of the table below. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXDF.h"
#include "check.h"
#include "cut_models.h"

static const char* const kIncompatible =
    "Failed to load model: can be an incompatible model type, corrupt model file, or the file is not a saved model.";

static unsigned char* readFile(const char* path, uint64_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes;
  long n;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  bytes = (unsigned char*)malloc((size_t)n);
  if (bytes && fread(bytes, 1, (size_t)n, f) != (size_t)n) {
    free(bytes);
    bytes = NULL;
  }
  fclose(f);
  *size = (uint64_t)n;
  return bytes;
}

/* The last error through the two-call protocol. */
static void lastError(const QXModelLoaderImpl* loader, char* text, size_t capacity) {
  uint64_t length = 0;
  text[0] = '\0';
  CHECK_EQ_INT(1, QXApproxModelLoaderGetLastError(loader, NULL, &length));
  CHECK(length >= 1 && length <= capacity);
  if (length < 1 || length > capacity) return;
  CHECK_EQ_INT(1, QXApproxModelLoaderGetLastError(loader, text, &length));
}

static int32_t statusOf(const QXModelLoaderImpl* loader) {
  int32_t status = -1;
  CHECK_EQ_INT(1, QXApproxModelLoaderGetStatus(loader, &status));
  return status;
}

/* The outputs of a model at the origin in f[0..7] (at most 8 inputs and outputs, zeros
   after its outputs); 0 when it fails. */
static int outputsAtOrigin(const struct QXApproxModelImpl* model, double* f) {
  double x[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  size_t sizeX = 0, sizeF = 0;
  memset(f, 0, 8 * sizeof *f);
  if (!QXApproxModelGetSizeX(model, &sizeX, NULL) || !QXApproxModelGetSizeF(model, &sizeF, NULL)) return 0;
  if (sizeX > 8 || sizeF > 8) return 0;
  return QXApproxModelCalcF(model, x, 1, f, 1, NULL);
}

/* A stored model cut short is refused by a load of all sections wherever it is cut; a load
   of some sections succeeds only once the chunk of each requested section, or a chunk after
   its place, lies whole before the cut, and then gives what the whole file gives. needed[k]
   is that chunk for masks[k] (the chunk count: never). */
static void cutModels(const char* path, const uint32_t* masks, const size_t* needed, size_t maskCount) {
  uint64_t size = 0;
  unsigned char* bytes = readFile(path, &size);
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  struct QXApproxModelImpl* model;
  size_t ends[64], cuts[512], count, n, i, k;
  double whole[8], part[8];
  char text[256];
  CHECK(bytes != NULL && loader != NULL);
  if (!bytes || !loader) return;
  count = chunkEnds(bytes, (size_t)size, ends, 64);
  n = cutLengths(bytes, (size_t)size, cuts, 512);
  model = QXApproxModelLoaderLoad(loader, bytes, size);
  CHECK(model != NULL);
  CHECK(outputsAtOrigin(model, whole));
  QXApproxModelFree(model, NULL);
  for (i = 0; i < n; ++i) {
    model = QXApproxModelLoaderLoad(loader, bytes, cuts[i]);
    if (model) printf("  a load of all sections of %s cut at %zu succeeds\n", path, cuts[i]);
    CHECK(model == NULL);
    QXApproxModelFree(model, NULL);
    CHECK_EQ_INT(1, statusOf(loader));
    lastError(loader, text, sizeof text);
    CHECK_EQ_STR(kIncompatible, text);
    for (k = 0; k < maskCount; ++k) {
      const int loads = count > 0 && wholeChunks(ends, count, cuts[i]) > needed[k];
      model = QXApproxModelLoaderSelectiveLoad(loader, bytes, cuts[i], masks[k]);
      if ((model != NULL) != loads)
        printf("  mask 0x%x of %s cut at %zu: %s\n", (unsigned)masks[k], path, cuts[i], model ? "loads" : "fails");
      CHECK((model != NULL) == loads);
      if (model && (masks[k] & 1)) {
        CHECK(outputsAtOrigin(model, part));
        CHECK(memcmp(whole, part, sizeof whole) == 0);
      }
      QXApproxModelFree(model, NULL);
    }
  }
  QXApproxModelLoaderFree(loader);
  free(bytes);
}

/* Hostile files that hold no usable model though their chunks walk to the end mark: the
   model chunk of an approximation model, or of a data-fusion model, under a damaged name
   (every other value of one byte of it). A load of all sections refuses them; a load of
   the information alone still succeeds. */
static void damagedModelChunks(const char* approxPath, const char* fusionPath) {
  static const struct {
    int fusion;
    const char* chunk;
    size_t at;
  } kRows[] = {
      {0, "Approximation Data", 6},
      {0, "Approximation Data", 0},
      {1, "Multi Fidelity Approximation Data", 20},
  };
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  size_t row;
  char text[256];
  for (row = 0; row < sizeof kRows / sizeof kRows[0]; ++row) {
    uint64_t size = 0;
    unsigned char* bytes = readFile(kRows[row].fusion ? fusionPath : approxPath, &size);
    size_t at = bytes ? chunkNameOffset(bytes, (size_t)size, kRows[row].chunk) : 0;
    int value, loads = 0;
    unsigned char kept;
    CHECK(at != 0);
    if (at == 0) {
      free(bytes);
      continue;
    }
    at += kRows[row].at;
    kept = bytes[at];
    for (value = 0; value < 256; ++value) {
      struct QXApproxModelImpl* model;
      if (value == kept) continue;
      bytes[at] = (unsigned char)value;
      model = QXApproxModelLoaderLoad(loader, bytes, size);
      loads += model != NULL;
      QXApproxModelFree(model, NULL);
      if (kRows[row].fusion) {
        struct QXDFModelImpl* fused = QXDFModelLoaderLoad(loader, bytes, size);
        loads += fused != NULL;
        QXDFModelFree(fused, NULL);
      }
    }
    if (loads) printf("  the model chunk \"%s\" renamed at %zu: %d loads\n", kRows[row].chunk, kRows[row].at, loads);
    CHECK_EQ_INT(0, loads);
    CHECK_EQ_INT(1, statusOf(loader));
    lastError(loader, text, sizeof text);
    CHECK_EQ_STR(kIncompatible, text);
    if (!kRows[row].fusion) {
      struct QXApproxModelImpl* model = QXApproxModelLoaderSelectiveLoad(loader, bytes, size, 0x2);
      CHECK(model != NULL);
      QXApproxModelFree(model, NULL);
    }
    free(bytes);
  }
  QXApproxModelLoaderFree(loader);
}

/* A data-fusion model cut short anywhere, at a chunk's start and inside its header above
   all, is refused by a load of all sections, as an approximation model and as itself. */
static void cutFusionModel(const char* path) {
  uint64_t size = 0;
  unsigned char* bytes = readFile(path, &size);
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  size_t cuts[512], n, i;
  CHECK(bytes != NULL && loader != NULL);
  if (!bytes || !loader) return;
  n = cutLengths(bytes, (size_t)size, cuts, 512);
  CHECK(n > 20);
  for (i = 0; i < n; ++i) {
    struct QXApproxModelImpl* model = QXApproxModelLoaderLoad(loader, bytes, cuts[i]);
    struct QXDFModelImpl* fused = QXDFModelLoaderLoad(loader, bytes, cuts[i]);
    if (model || fused) printf("  %s cut at %zu loads\n", path, cuts[i]);
    CHECK(model == NULL && fused == NULL);
    QXApproxModelFree(model, NULL);
    QXDFModelFree(fused, NULL);
  }
  QXApproxModelLoaderFree(loader);
  free(bytes);
}

int main(int argc, char** argv) {
  QXModelLoaderImpl* loader;
  struct QXApproxModelImpl* model;
  unsigned char* bytes;
  uint64_t size = 0, length = 0;
  unsigned char random[64];
  char text[256];
  int32_t status = 0;
  int i;

  if (argc < 2) return 2;
  bytes = readFile(argv[1], &size);
  CHECK(bytes != NULL);
  if (!bytes) return 1;

  /* Null arguments. */
  CHECK_EQ_INT(0, QXApproxModelLoaderFree(NULL));
  CHECK_EQ_INT(0, QXApproxModelLoaderGetStatus(NULL, &status));
  CHECK_EQ_INT(0, QXApproxModelLoaderGetLastError(NULL, NULL, &length));
  CHECK(QXApproxModelLoaderLoad(NULL, bytes, size) == NULL);
  CHECK_EQ_INT(0, QXApproxModelFree(NULL, NULL));

  loader = QXApproxModelLoaderNew();
  CHECK(loader != NULL);
  CHECK_EQ_INT(0, QXApproxModelLoaderGetStatus(loader, NULL));
  CHECK_EQ_INT(0, QXApproxModelLoaderGetLastError(loader, NULL, NULL));
  CHECK_EQ_INT(0, statusOf(loader));
  length = 0;
  CHECK_EQ_INT(1, QXApproxModelLoaderGetLastError(loader, NULL, &length));
  CHECK_EQ_INT(1, length);

  /* Argument errors carry their own messages. */
  CHECK(QXApproxModelLoaderLoad(loader, NULL, size) == NULL);
  CHECK_EQ_INT(1, statusOf(loader));
  lastError(loader, text, sizeof text);
  CHECK_EQ_STR("NULL pointer to the model data is given.", text);
  CHECK(QXApproxModelLoaderLoad(loader, bytes, 0) == NULL);
  lastError(loader, text, sizeof text);
  CHECK_EQ_STR("The model data are empty.", text);

  /* Random bytes are no model. */
  for (i = 0; i < 64; ++i) random[i] = (unsigned char)(i * 37 + 11);
  CHECK(QXApproxModelLoaderLoad(loader, random, sizeof random) == NULL);
  CHECK_EQ_INT(1, statusOf(loader));
  lastError(loader, text, sizeof text);
  CHECK_EQ_STR(kIncompatible, text);

  /* A successful load sets the status back and keeps the text. */
  model = QXApproxModelLoaderLoad(loader, bytes, size);
  CHECK(model != NULL);
  CHECK_EQ_INT(0, statusOf(loader));
  lastError(loader, text, sizeof text);
  CHECK_EQ_STR(kIncompatible, text);
  CHECK_EQ_INT(1, QXApproxModelFree(model, NULL));

  /* A failure after the success reads as a failure again. */
  CHECK(QXApproxModelLoaderSelectiveLoad(loader, random, sizeof random, 0x1) == NULL);
  CHECK_EQ_INT(1, statusOf(loader));
  model = QXApproxModelLoaderSelectiveLoad(loader, bytes, size, 0x2);
  CHECK(model != NULL);
  CHECK_EQ_INT(1, QXApproxModelFree(model, NULL));

  /* Copy-out: a null buffer with a large enough length gives 0 after storing the length. */
  length = sizeof text;
  CHECK_EQ_INT(0, QXApproxModelLoaderGetLastError(loader, NULL, &length));
  CHECK_EQ_INT(strlen(kIncompatible) + 1, length);
  length = 3;
  memset(text, 'x', sizeof text);
  CHECK_EQ_INT(1, QXApproxModelLoaderGetLastError(loader, text, &length));
  CHECK_EQ_INT('x', text[0]);

  CHECK_EQ_INT(1, QXApproxModelLoaderFree(loader));
  free(bytes);

  /* Models cut short. The chunks of the second file: details, model, information, log,
     internal validation, training details, training sample, its overfitting-control part,
     annotations, metainfo, training domains, end. */
  if (argc >= 3) {
    const uint32_t masks[] = {0x7F, 0x1, 0x2, 0x3, 0x4, 0x8, 0x10, 0x20, 0x40};
    const size_t needed[] = {12, 1, 2, 2, 3, 4, 8, 8, 8};
    cutModels(argv[2], masks, needed, sizeof masks / sizeof masks[0]);
  }
  if (argc >= 4) {
    damagedModelChunks(argv[1], argv[3]);
    cutFusionModel(argv[3]);
  }
  return check_summary();
}
