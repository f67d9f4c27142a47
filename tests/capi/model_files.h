/* Shared helpers of the plain-C model tests: the bytes of a file of the model fixtures, a
   model loaded from one, and the code and message of an error description. */
#ifndef ANVIL_TESTS_CAPI_MODEL_FILES_H
#define ANVIL_TESTS_CAPI_MODEL_FILES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "anvil/QXApprox.h"

/* The bytes of dir/name with one more zero byte after them, or NULL; *size without it. */
static unsigned char* readModelFile(const char* dir, const char* name, size_t* size) {
  char path[1200];
  FILE* f;
  unsigned char* bytes;
  long n;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  bytes = (unsigned char*)malloc((size_t)n + 1);
  if (bytes && fread(bytes, 1, (size_t)n, f) != (size_t)n) {
    free(bytes);
    bytes = NULL;
  }
  if (bytes) bytes[n] = 0;
  fclose(f);
  *size = (size_t)n;
  return bytes;
}

/* The sections of mask of dir/name as a new model, or NULL. */
static struct QXApproxModelImpl* loadModelFile(const char* dir, const char* name, uint32_t mask) {
  size_t size = 0;
  unsigned char* bytes = readModelFile(dir, name, &size);
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  struct QXApproxModelImpl* model = NULL;
  if (bytes && loader) model = QXApproxModelLoaderSelectiveLoad(loader, bytes, size, mask);
  QXApproxModelLoaderFree(loader);
  free(bytes);
  return model;
}

/* The code of a description (-1 for none) and its message in lastMessage; frees it. */
static char lastMessage[4096];
static int takeError(QXErrorDescriptionImpl* e) {
  short code = -1;
  size_t size = sizeof lastMessage;
  lastMessage[0] = '\0';
  if (!e) return -1;
  QXErrorDescriptionGetErrorCode(e, &code);
  QXErrorDescriptionGetMessage(e, lastMessage, &size);
  QXErrorDescriptionFree(e);
  return code;
}

#endif
