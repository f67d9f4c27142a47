/* The bytes of a model file, and the points and values stored beside a golden model file
   (lines of hexadecimal doubles: the inputs of a point, then its outputs). */
#ifndef ANVIL_TESTS_QXMODEL_MODEL_BYTES_H
#define ANVIL_TESTS_QXMODEL_MODEL_BYTES_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__GNUC__)
#define MODEL_BYTES_MAYBE_UNUSED __attribute__((unused))
#else
#define MODEL_BYTES_MAYBE_UNUSED
#endif

/* The bytes of dir/name, or NULL; *size their number. */
MODEL_BYTES_MAYBE_UNUSED static unsigned char* readBytes(const char* dir, const char* name, int* size) {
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
  fclose(f);
  *size = (int)n;
  return bytes;
}

/* Up to maxRows rows of width numbers each from dir/name.values; the rows read. */
MODEL_BYTES_MAYBE_UNUSED static int readValues(const char* dir, const char* name, int width, double* rows,
                                               int maxRows) {
  char path[1200];
  FILE* f;
  int count = 0;
  snprintf(path, sizeof path, "%s/%s.values", dir, name);
  f = fopen(path, "r");
  if (!f) return 0;
  while (count < maxRows) {
    int k, ok = 1;
    for (k = 0; k < width && ok; ++k) ok = fscanf(f, "%lf", &rows[count * width + k]) == 1;
    if (!ok) break;
    ++count;
  }
  fclose(f);
  return count;
}

/* Bitwise equality of doubles. */
MODEL_BYTES_MAYBE_UNUSED static int sameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

#endif
