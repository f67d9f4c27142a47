/* Where the tests cut a stored model short. A chunked model file is a signature (27
   bytes, 28 for a data-fusion model) and chunks, each a 16-byte header (its first 8 bytes the chunk's whole length, little
   endian), a name and a body; the cuts are every chunk boundary and a table of offsets
   inside each chunk: into its header, just after it, into its name, the middle and the
   last byte of the chunk. Other bytes are cut at a table of fractions of their length. */
#ifndef ANVIL_TESTS_CAPI_CUT_MODELS_H
#define ANVIL_TESTS_CAPI_CUT_MODELS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define CUT_MODELS_MAYBE_UNUSED __attribute__((unused))
#else
#define CUT_MODELS_MAYBE_UNUSED
#endif

#define CUT_MODELS_SIGNATURE 27

/* The length of the signature the bytes begin with: 28 for a data-fusion model, else 27. */
CUT_MODELS_MAYBE_UNUSED static size_t signatureLength(const unsigned char* bytes, size_t size) {
  static const char kFusion[] = "K4 Core Multi Fidelity Model";
  size_t k;
  if (size < sizeof kFusion - 1) return CUT_MODELS_SIGNATURE;
  for (k = 0; k + 1 < sizeof kFusion; ++k)
    if (bytes[k] != (unsigned char)kFusion[k]) return CUT_MODELS_SIGNATURE;
  return sizeof kFusion - 1;
}

/* The end offsets of the chunks of a chunked file, at most capacity; the number of chunks,
   0 when the chunks do not walk to the end of the bytes. */
CUT_MODELS_MAYBE_UNUSED static size_t chunkEnds(const unsigned char* bytes, size_t size, size_t* ends,
                                                size_t capacity) {
  size_t p = signatureLength(bytes, size), n = 0;
  while (p + 16 <= size && n < capacity) {
    uint64_t length = 0;
    int k;
    for (k = 7; k >= 0; --k) length = (length << 8) | bytes[p + (size_t)k];
    if (length < 16 || length > size - p) return 0;
    p += (size_t)length;
    ends[n++] = p;
  }
  return p == size ? n : 0;
}

/* The lengths to cut at, each below size, at most capacity; their number. */
CUT_MODELS_MAYBE_UNUSED static size_t cutLengths(const unsigned char* bytes, size_t size, size_t* cuts,
                                                 size_t capacity) {
  static const size_t kInside[] = {1, 8, 15, 16, 17};
  static const unsigned kPercent[] = {1, 10, 25, 50, 63, 75, 90, 99};
  size_t ends[64], count = chunkEnds(bytes, size, ends, 64), n = 0, start = signatureLength(bytes, size), k, i;
  if (count == 0) {
    for (i = 0; i < sizeof kPercent / sizeof kPercent[0] && n < capacity; ++i) cuts[n++] = size * kPercent[i] / 100;
    if (n < capacity) cuts[n++] = size - 1;
    return n;
  }
  if (n < capacity) cuts[n++] = 1;
  if (n < capacity) cuts[n++] = start - 1;
  for (k = 0; k < count; ++k) {
    const size_t length = ends[k] - start;
    if (n < capacity) cuts[n++] = start;
    for (i = 0; i < sizeof kInside / sizeof kInside[0] && n < capacity; ++i)
      if (kInside[i] < length) cuts[n++] = start + kInside[i];
    if (n < capacity) cuts[n++] = start + length / 2;
    if (n < capacity) cuts[n++] = ends[k] - 1;
    start = ends[k];
  }
  return n;
}

/* The offset of the name of the first chunk called name (a chunk's name follows its
   16-byte header); 0 when there is none. */
CUT_MODELS_MAYBE_UNUSED static size_t chunkNameOffset(const unsigned char* bytes, size_t size, const char* name) {
  size_t ends[64], count = chunkEnds(bytes, size, ends, 64), start = signatureLength(bytes, size), k, i;
  for (k = 0; k < count; ++k) {
    const size_t length = (size_t)bytes[start + 12] | (size_t)bytes[start + 13] << 8;
    int same = start + 16 + length <= ends[k];
    for (i = 0; same && i < length; ++i) same = name[i] != '\0' && bytes[start + 16 + i] == (unsigned char)name[i];
    if (same && name[length] == '\0') return start + 16;
    start = ends[k];
  }
  return 0;
}

/* The number of chunks that lie whole within the first cut bytes. */
CUT_MODELS_MAYBE_UNUSED static size_t wholeChunks(const size_t* ends, size_t count, size_t cut) {
  size_t n = 0;
  while (n < count && ends[n] <= cut) ++n;
  return n;
}

#endif
