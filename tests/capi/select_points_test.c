/* The selection of points for reconstructing a linear dependency, called as a C caller does. */
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "anvil/QXUtils.h"
#include "check.h"
#include "check_error.h"

/* Runs QXUtilsSelectPointsForLinearReconstruction on planar samples and judges the marks it
   leaves, by counting them and by the determinant of the design they form. The tests share one
   cloud, which make_cloud has to fill first: while it is all zeros, no selection has a positive
   determinant. Ordinary and preferred selections come first, then refused arguments, overflowing
   or degenerate samples, and coordinates rescaled by powers of two. Outcomes go through the CHECK
   macros, and check_summary gives the exit status. */
static char text[1024];

/* 30 points of a 2-D cloud, deterministic. */
static double cloud[30][2];
/* Strides are in bytes: first the step from point to point, then from coordinate to coordinate.
   With 8-byte doubles that is 16 and 8, the row-major layout of cloud. */
static const unsigned long long strides[2] = {2 * sizeof(double), sizeof(double)};

/* Sine and cosine keep both coordinates within [-1, 1], comparable to the intercept column of
   ones, so fixed determinant thresholds make sense. */
static void make_cloud(void) {
  int i;
  for (i = 0; i < 30; ++i) {
    cloud[i][0] = sin(1.7 * i + 0.3);
    cloud[i][1] = cos(2.3 * i * i + 0.1);
  }
}

/* det of X'X for the rows (x, y, 1) of the marked points. */
static double information_det(const short* marks) {
  /* Sums the outer products of the marked rows; any nonzero mark counts, whatever its value. */
  double a[3][3];
  int i, r, c;
  memset(a, 0, sizeof(a));
  for (i = 0; i < 30; ++i) {
    const double row[3] = {cloud[i][0], cloud[i][1], 1.0};
    if (!marks[i]) continue;
    for (r = 0; r < 3; ++r)
      for (c = 0; c < 3; ++c) a[r][c] += row[r] * row[c];
  }
  /* Expansion along the first row. The result is zero in exact arithmetic for fewer than three
     points or points on one line. Marking (0,0), (1,0) and (0,1) would give rows 1 0 1, 0 1 1, 1 1
     3 and the determinant 2 - 0 - 1 = 1. */
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

static int marked(const short* marks, int n) {
  int i, k = 0;
  for (i = 0; i < n; ++i) k += marks[i] != 0;
  return k;
}

static void test_selection(void) {
  short marks[30], again[30];
  /* Starts as a non-null dummy so that the NULL check below proves the call cleared it. */
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  int i;
  memset(marks, 0, sizeof(marks));
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, &cloud[0][0], strides, marks, sizeof(short), &error),
               1);
  CHECK(error == NULL);
  /* Without preferred points only designs of d + 2 points are tried. */
  CHECK_EQ_INT(marked(marks, 30), 4);
  CHECK(information_det(marks) > 1e-3);
  for (i = 0; i < 30; ++i) CHECK(marks[i] == 0 || marks[i] == 1);
  /* A second run from cleared marks must choose the same points, and must also work without an
     error pointer. */
  memset(again, 0, sizeof(again));
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, &cloud[0][0], strides, again, sizeof(short), NULL), 1);
  CHECK(memcmp(marks, again, sizeof(marks)) == 0);

  /* Preferred points stay with their own marks and belong to the design. */
  memset(marks, 0, sizeof(marks));
  /* 7 differs from the 1 given to selected points, so an overwritten preferred mark would show. */
  marks[3] = 7;
  marks[11] = 7;
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, &cloud[0][0], strides, marks, sizeof(short), NULL), 1);
  CHECK_EQ_INT(marks[3], 7);
  CHECK_EQ_INT(marks[11], 7);
  CHECK(marked(marks, 30) >= 4);
  CHECK(information_det(marks) > 1e-3);

  /* Every point marked: nothing changes. */
  for (i = 0; i < 30; ++i) marks[i] = 2;
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, &cloud[0][0], strides, marks, sizeof(short), NULL), 1);
  for (i = 0; i < 30; ++i) CHECK_EQ_INT(marks[i], 2);
}

static void test_arguments(void) {
  short marks[30];
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  memset(marks, 0, sizeof(marks));
  /* An empty sample returns 0 but leaves no error, so callers can't take a 0 result as proof that
     a description exists. */
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(0, 2, NULL, NULL, NULL, 0, &error), 0);
  CHECK(error == NULL);
  /* Four points equal d + 2 for d = 2 and are still refused as too few. */
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(4, 2, &cloud[0][0], strides, marks, sizeof(short), &error),
               0);
  check_error(error, 10, "There are not enough points to reconstruct the linear dependency.");
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, NULL, strides, marks, sizeof(short), &error), 0);
  check_error(error, 10, "NULL pointer to the sample is given.");
  /* The marks pointer is valid here; a zero stride alone brings the message about a NULL vector. */
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, &cloud[0][0], strides, marks, 0, &error), 0);
  check_error(error, 10, "NULL pointer to the vector of preferred points marks is given.");
  CHECK_EQ_INT(marked(marks, 30), 0);
}

/* Sizes that overflow, points that are not finite and samples from which no linear model can
   be determined: each fails with its code before anything is written to the marks. */
static void test_hostile_samples(void) {
  static double same[40][2], line[40][2], flat[40][2], holed[30][2];
  static short marks[40];
  /* With zero strides all points share one address, so the sample's extent can't be the reason for
     a refusal. */
  static const unsigned long long zero_strides[2] = {0, 0};
  /* Four steps of 2^62 bytes make 2^64, so in 64-bit arithmetic point 4 would wrap onto point 0. */
  static const unsigned long long wide_strides[2] = {1ULL << 62, sizeof(double)};
  /* 2^58 points at 256 bytes span about 2^66 bytes, more than 64 bits can address. */
  static const unsigned long long far_strides[2] = {256, sizeof(double)};
  static const char too_large[] = "The number of points or their dimension is too large.";
  static const char beyond_sample[] = "The sample strides reach beyond the addressable memory.";
  static const char beyond_marks[] = "The marks stride reaches beyond the addressable memory.";
  const struct {
    const char* name;
    unsigned long long count, d;
    const double* sample;
    const unsigned long long* strides;
    unsigned long long marks_stride; /* 1 keeps every mark in one place */
    short code;
    const char* message;
  } cases[] = {
      {"d + 2 wraps to 1", 30, ULLONG_MAX, &cloud[0][0], strides, sizeof(short), 10, too_large},
      {"d + 2 wraps to 0", 30, ULLONG_MAX - 1, &cloud[0][0], strides, sizeof(short), 10, too_large},
      {"2^62 points of one place", 1ULL << 62, 2, &cloud[0][0], zero_strides, 1, 10, too_large},
      {"2^58 points 256 bytes apart", 1ULL << 58, 1, &cloud[0][0], far_strides, 1, 10, beyond_sample},
      {"2^56 marks 256 bytes apart", 1ULL << 56, 1, &cloud[0][0], zero_strides, 1ULL << 8, 10, beyond_marks},
      {"points beyond the address space", 30, 2, &cloud[0][0], wide_strides, sizeof(short), 10, beyond_sample},
      {"a NaN coordinate", 30, 2, &holed[0][0], strides, sizeof(short), 4, "Non-finite value in the sample."},
      {"40 identical points", 40, 2, &same[0][0], strides, sizeof(short), 10,
       "Cannot select design for reconstruction of linear responses."},
      {"40 points on a line", 40, 2, &line[0][0], strides, sizeof(short), 10,
       "Cannot select design for reconstruction of linear responses."},
      {"a constant coordinate", 40, 2, &flat[0][0], strides, sizeof(short), 10,
       "Cannot select design for reconstruction of linear responses."},
  };
  size_t c;
  int i;
  /* In each of these samples the columns x, y and 1 are dependent: y = 2x - 1 on the line, y = 5
     in the flat one, and both coordinates constant in the identical one. */
  for (i = 0; i < 40; ++i) {
    same[i][0] = 0.25;
    same[i][1] = -3.0;
    line[i][0] = i;
    line[i][1] = 2.0 * i - 1.0;
    flat[i][0] = sin(1.3 * i);
    flat[i][1] = 5.0;
  }
  memcpy(holed, cloud, sizeof(holed));
  holed[17][1] = NAN;
  for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
    QXErrorDescriptionImpl* error = NULL;
    short got = -1;
    /* Passed by pointer as the capacity of text, so it is set afresh for each case. */
    size_t size = sizeof(text);
    memset(marks, 0, sizeof(marks));
    fprintf(stderr, "case: %s\n", cases[c].name);
    CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(cases[c].count, cases[c].d, cases[c].sample,
                                                            cases[c].strides, marks, cases[c].marks_stride, &error),
                 0);
    CHECK(error != NULL);
    if (!error) continue;
    QXErrorDescriptionGetErrorCode(error, &got);
    CHECK_EQ_INT(got, cases[c].code);
    QXErrorDescriptionGetMessage(error, text, &size);
    CHECK_EQ_STR(text, cases[c].message);
    QXErrorDescriptionFree(error);
    CHECK_EQ_INT(marked(marks, 40), 0);
  }

  /* An infinite preferred point is refused as well. */
  memcpy(holed, cloud, sizeof(holed));
  holed[3][0] = -INFINITY;
  memset(marks, 0, sizeof(marks));
  marks[3] = 1;
  {
    QXErrorDescriptionImpl* error = NULL;
    CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, &holed[0][0], strides, marks, sizeof(short), &error),
                 0);
    check_error(error, 4, "Non-finite value in the sample.");
    /* The one mark left is the caller's own on point 3. */
    CHECK_EQ_INT(marked(marks, 30), 1);
  }
}

/* A coordinate in other units: the selection either determines the linear model or fails
   (the criterion compares the columns of the design matrix in the sample's own units, and a
   coordinate far smaller or larger than the intercept column escapes it). */
static void test_units(void) {
  static double scaled[30][2];
  const int exponents[] = {-60, -40, -10, 10, 40, 60};
  size_t e;
  int i;
  for (e = 0; e < sizeof(exponents) / sizeof(exponents[0]); ++e) {
    short marks[30];
    QXErrorDescriptionImpl* error = NULL;
    short got = 0, result;
    for (i = 0; i < 30; ++i) {
      /* ldexp changes only the exponent, so the scaled points keep the cloud's geometry without
         rounding. */
      scaled[i][0] = ldexp(cloud[i][0], exponents[e]);
      scaled[i][1] = cloud[i][1];
    }
    memset(marks, 0, sizeof(marks));
    result = QXUtilsSelectPointsForLinearReconstruction(30, 2, &scaled[0][0], strides, marks, sizeof(short), &error);
    fprintf(stderr, "first coordinate times 2^%d: %d\n", exponents[e], result);
    if (result == 1) {
      /* Three points are the minimum for two slopes and an intercept. */
      CHECK(marked(marks, 30) >= 3);
      /* Scaling x by 2^-60 multiplies the determinant by 2^-120, about 7.5e-37, so no fixed
         threshold would suit the scaled sample. */
      CHECK(information_det(marks) > 1e-6); /* in the cloud's units, where it is well scaled */
    } else {
      CHECK(error != NULL);
      if (error) QXErrorDescriptionGetErrorCode(error, &got);
      CHECK_EQ_INT(got, 10);
      CHECK_EQ_INT(marked(marks, 30), 0);
      QXErrorDescriptionFree(error);
    }
  }
}

int main(void) {
  make_cloud();
  test_selection();
  test_arguments();
  test_hostile_samples();
  test_units();
  return check_summary();
}
