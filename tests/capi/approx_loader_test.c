/* The model loader through the public header: status and last-error protocol, null
   arguments, failed and successful loads (the model file is given as the argument). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "check.h"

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
  return check_summary();
}
