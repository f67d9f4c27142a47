/* Packed argument buffers through the public header. */
#include "anvil/QXData.h"
#include "check.h"

#include <stdint.h>

/* Writes values into one shared byte buffer through the QXData functions and reads them back,
   checking the packed layout, the round trip and the refusal of null arguments. The caller holds a
   position pointer that each successful call moves past the value it handled, so reads must follow
   in the order of the writes. Every test that uses the buffer starts its own position at the
   front, so none depends on bytes left by another. */
static unsigned char area[512];

/* The number of bytes handled so far, provided that the position still points into area. */
static size_t offset_of(void* position) { return (size_t)((unsigned char*)position - area); }

static void test_layout_without_alignment(void) {
  void* pos = area;
  double values[3] = {1.0, 2.0, 3.0};
  uint64_t first;
  memset(area, 0, sizeof area);
  CHECK_EQ_INT(QXDataWriteDouble(&pos, 1.5), 1);
  CHECK_EQ_INT(QXDataWriteInt(&pos, -7), 1);
  /* 8 bytes of double and 4 of int, with no padding before whatever comes next. */
  CHECK_EQ_INT(offset_of(pos), 12);
  CHECK_EQ_INT(QXDataWriteDoubleVector(&pos, 3, 1, values), 1);
  /* A vector takes 24 bytes here: two 64-bit numbers and an address, so 12 + 24 = 36. The three
     doubles themselves stay outside the buffer. */
  CHECK_EQ_INT(offset_of(pos), 36);
  /* Offset 12 is no multiple of 8, so the number is copied out with memcpy; reading it through a
     uint64_t pointer could be a misaligned access. */
  memcpy(&first, area + 12, sizeof first);
  CHECK_EQ_INT(first, 3);
}

/* Writes one value of each kind, rewinds, and reads them in the same order. The vectors differ in
   their second number and the matrices use 1 to 12 once each, so swapped or mixed-up fields would
   show. */
static void test_round_trip_every_kind(void) {
  void* pos = area;
  static const char* text = "not copied";
  int32_t ints[2] = {1, 2};
  int16_t shorts[2] = {3, 4};
  uint64_t sizes[2] = {5, 6};
  double doubles[2] = {7, 8};
  double d;
  int32_t i;
  int16_t s;
  uint64_t z, a, b, c;
  void* p;
  const char* str;
  double* dv;
  int32_t* iv;
  int16_t* sv;
  uint64_t* zv;

  CHECK_EQ_INT(QXDataWriteDouble(&pos, -0.25), 1);
  CHECK_EQ_INT(QXDataWriteInt(&pos, -123456), 1);
  CHECK_EQ_INT(QXDataWriteShort(&pos, -321), 1);
  CHECK_EQ_INT(QXDataWriteSize(&pos, UINT64_C(0xFFFFFFFFFFFFFFFF)), 1);
  CHECK_EQ_INT(QXDataWritePointer(&pos, area), 1);
  CHECK_EQ_INT(QXDataWriteStr(&pos, text), 1);
  /* The three 8s at the end are the size, the pointer and the string's address, so the expected 38
     holds for 64-bit pointers. */
  CHECK_EQ_INT(offset_of(pos), 8 + 4 + 2 + 8 + 8 + 8);
  CHECK_EQ_INT(QXDataWriteDoubleVector(&pos, 2, 1, doubles), 1);
  CHECK_EQ_INT(QXDataWriteIntVector(&pos, 2, 2, ints), 1);
  CHECK_EQ_INT(QXDataWriteShortVector(&pos, 2, 3, shorts), 1);
  CHECK_EQ_INT(QXDataWriteSizeVector(&pos, 2, 4, sizes), 1);
  CHECK_EQ_INT(QXDataWriteDoubleMatrix(&pos, 1, 2, 3, doubles), 1);
  /* The numbers describe far more elements than the two in the array. That works because only the
     numbers and the address are stored and no element is touched. */
  CHECK_EQ_INT(QXDataWriteIntMatrix(&pos, 4, 5, 6, ints), 1);
  CHECK_EQ_INT(QXDataWriteShortMatrix(&pos, 7, 8, 9, shorts), 1);
  CHECK_EQ_INT(QXDataWriteSizeMatrix(&pos, 10, 11, 12, sizes), 1);
  /* Four vectors of 24 bytes and four matrices of 32 (three numbers and an address) bring the
     total to 38 + 96 + 128 = 262, within the 512 of area. Enlarge area if more kinds are added. */
  CHECK_EQ_INT(offset_of(pos), 38 + 4 * 24 + 4 * 32);

  pos = area;
  CHECK_EQ_INT(QXDataReadDouble(&pos, &d), 1);
  CHECK(d == -0.25);
  CHECK_EQ_INT(QXDataReadInt(&pos, &i), 1);
  CHECK_EQ_INT(i, -123456);
  CHECK_EQ_INT(QXDataReadShort(&pos, &s), 1);
  CHECK_EQ_INT(s, -321);
  CHECK_EQ_INT(QXDataReadSize(&pos, &z), 1);
  /* Compared as unsigned, since CHECK_EQ_INT would convert the value to a signed type. */
  CHECK(z == UINT64_C(0xFFFFFFFFFFFFFFFF));
  CHECK_EQ_INT(QXDataReadPointer(&pos, &p), 1);
  CHECK(p == area);
  CHECK_EQ_INT(QXDataReadStr(&pos, &str), 1);
  CHECK(str == text); /* the address itself comes back */
  CHECK_EQ_INT(QXDataReadDoubleVector(&pos, &a, &b, &dv), 1);
  CHECK(a == 2 && b == 1 && dv == doubles);
  CHECK_EQ_INT(QXDataReadIntVector(&pos, &a, &b, &iv), 1);
  CHECK(a == 2 && b == 2 && iv == ints);
  CHECK_EQ_INT(QXDataReadShortVector(&pos, &a, &b, &sv), 1);
  CHECK(a == 2 && b == 3 && sv == shorts);
  CHECK_EQ_INT(QXDataReadSizeVector(&pos, &a, &b, &zv), 1);
  CHECK(a == 2 && b == 4 && zv == sizes);
  CHECK_EQ_INT(QXDataReadDoubleMatrix(&pos, &a, &b, &c, &dv), 1);
  CHECK(a == 1 && b == 2 && c == 3 && dv == doubles);
  CHECK_EQ_INT(QXDataReadIntMatrix(&pos, &a, &b, &c, &iv), 1);
  CHECK(a == 4 && b == 5 && c == 6 && iv == ints);
  CHECK_EQ_INT(QXDataReadShortMatrix(&pos, &a, &b, &c, &sv), 1);
  CHECK(a == 7 && b == 8 && c == 9 && sv == shorts);
  CHECK_EQ_INT(QXDataReadSizeMatrix(&pos, &a, &b, &c, &zv), 1);
  CHECK(a == 10 && b == 11 && c == 12 && zv == sizes);
  /* Reading must end at the same offset, 262, as writing did. */
  CHECK_EQ_INT(offset_of(pos), 38 + 4 * 24 + 4 * 32);
}

static void test_null_arguments(void) {
  void* pos = area;
  double d;
  uint64_t a, b, c;
  double* dv;
  double values[1] = {0};

  /* Null position pointer: failure, nothing advanced. */
  CHECK_EQ_INT(QXDataReadDouble(NULL, &d), 0);
  CHECK_EQ_INT(QXDataWriteDouble(NULL, 1.0), 0);
  CHECK_EQ_INT(QXDataReadDoubleVector(NULL, &a, &b, &dv), 0);
  /* The cast only supplies a non-null address of the right type, leaving the null position as the
     sole reason to refuse. */
  CHECK_EQ_INT(QXDataWriteSizeMatrix(NULL, 1, 2, 3, (uint64_t*)values), 0);

  /* Null outputs: failure without reading. */
  CHECK_EQ_INT(QXDataReadDouble(&pos, NULL), 0);
  CHECK(pos == area);
  /* One null output among several is enough for a refusal, and the position must not have moved
     past the fields before it. */
  CHECK_EQ_INT(QXDataReadDoubleVector(&pos, &a, NULL, &dv), 0);
  CHECK(pos == area);
  CHECK_EQ_INT(QXDataReadDoubleMatrix(&pos, &a, &b, &c, NULL), 0);
  CHECK(pos == area);

  /* Null data address: failure without writing, even with valid sizes. */
  memset(area, 0xAB, 64);
  CHECK_EQ_INT(QXDataWriteDoubleMatrix(&pos, 1, 2, 3, NULL), 0);
  CHECK_EQ_INT(QXDataWriteIntVector(&pos, 1, 2, NULL), 0);
  CHECK(pos == area);
  /* Had the matrix's first number, 1, been stored before the address was checked, this byte would
     be 0x01 or 0x00, depending on byte order, and no longer the 0xAB filler. */
  CHECK_EQ_INT(area[0], 0xAB);
}

/* Every function on a missing position (null position pointer, or a position that is
 * itself null): failure, no output written, the position left as it was. */
static void check_all_refuse(void** buf) {
  /* Every output starts with a known value, and the pointers start non-null, so the comparisons
     after the reads catch an output that was overwritten or cleared. */
  double d = 1.5;
  int32_t i = 7;
  int16_t s = 8;
  uint64_t z = 9, a = 10, b = 11, c = 12;
  void* p = area;
  const char* str = "kept";
  double* dv = (double*)area;
  int32_t* iv = (int32_t*)area;
  int16_t* sv = (int16_t*)area;
  uint64_t* zv = (uint64_t*)area;
  /* A second copy of the address, so that the later check compares pointers and not the text. */
  const char* kept = str;

  CHECK_EQ_INT(QXDataReadDouble(buf, &d), 0);
  CHECK_EQ_INT(QXDataReadInt(buf, &i), 0);
  CHECK_EQ_INT(QXDataReadShort(buf, &s), 0);
  CHECK_EQ_INT(QXDataReadSize(buf, &z), 0);
  CHECK_EQ_INT(QXDataReadPointer(buf, &p), 0);
  CHECK_EQ_INT(QXDataReadStr(buf, &str), 0);
  CHECK_EQ_INT(QXDataReadDoubleVector(buf, &a, &b, &dv), 0);
  CHECK_EQ_INT(QXDataReadIntVector(buf, &a, &b, &iv), 0);
  CHECK_EQ_INT(QXDataReadShortVector(buf, &a, &b, &sv), 0);
  CHECK_EQ_INT(QXDataReadSizeVector(buf, &a, &b, &zv), 0);
  CHECK_EQ_INT(QXDataReadDoubleMatrix(buf, &a, &b, &c, &dv), 0);
  CHECK_EQ_INT(QXDataReadIntMatrix(buf, &a, &b, &c, &iv), 0);
  CHECK_EQ_INT(QXDataReadShortMatrix(buf, &a, &b, &c, &sv), 0);
  CHECK_EQ_INT(QXDataReadSizeMatrix(buf, &a, &b, &c, &zv), 0);
  CHECK(d == 1.5 && i == 7 && s == 8 && z == 9 && a == 10 && b == 11 && c == 12);
  CHECK(p == area && str == kept && dv == (double*)area && iv == (int32_t*)area);
  CHECK(sv == (int16_t*)area && zv == (uint64_t*)area);

  CHECK_EQ_INT(QXDataWriteDouble(buf, 1.0), 0);
  CHECK_EQ_INT(QXDataWriteInt(buf, 1), 0);
  CHECK_EQ_INT(QXDataWriteShort(buf, 1), 0);
  CHECK_EQ_INT(QXDataWriteSize(buf, 1), 0);
  CHECK_EQ_INT(QXDataWritePointer(buf, area), 0);
  CHECK_EQ_INT(QXDataWriteStr(buf, "text"), 0);
  CHECK_EQ_INT(QXDataWriteDoubleVector(buf, 1, 2, dv), 0);
  CHECK_EQ_INT(QXDataWriteIntVector(buf, 1, 2, iv), 0);
  CHECK_EQ_INT(QXDataWriteShortVector(buf, 1, 2, sv), 0);
  CHECK_EQ_INT(QXDataWriteSizeVector(buf, 1, 2, zv), 0);
  CHECK_EQ_INT(QXDataWriteDoubleMatrix(buf, 1, 2, 3, dv), 0);
  CHECK_EQ_INT(QXDataWriteIntMatrix(buf, 1, 2, 3, iv), 0);
  CHECK_EQ_INT(QXDataWriteShortMatrix(buf, 1, 2, 3, sv), 0);
  CHECK_EQ_INT(QXDataWriteSizeMatrix(buf, 1, 2, 3, zv), 0);
  /* With a null buf there is no position to look at; otherwise it must still be null after all the
     calls. */
  if (buf) CHECK(*buf == NULL);
}

/* Covers both ways a position can be missing: no pointer to a position at all, and a valid pointer
   to a position that is null. */
static void test_missing_position(void) {
  void* nowhere = NULL;
  check_all_refuse(NULL);
  check_all_refuse(&nowhere);
}

/* A failed check does not stop the run, so all four tests execute and the summary at the end
   covers them together. */
int main(void) {
  test_layout_without_alignment();
  test_round_trip_every_kind();
  test_null_arguments();
  test_missing_position();
  return check_summary();
}
