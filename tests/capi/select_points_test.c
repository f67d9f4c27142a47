/* The selection of points for reconstructing a linear dependency, called as a C caller does. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "anvil/QXUtils.h"
#include "check.h"

static char text[1024];

static void check_error(QXErrorDescriptionImpl* error, short code, const char* message) {
  short got = -1;
  size_t size = sizeof(text);
  CHECK(error != NULL);
  if (!error) return;
  QXErrorDescriptionGetErrorCode(error, &got);
  CHECK_EQ_INT(got, code);
  QXErrorDescriptionGetMessage(error, text, &size);
  CHECK_EQ_STR(text, message);
  QXErrorDescriptionFree(error);
}

/* 30 points of a 2-D cloud, deterministic. */
static double cloud[30][2];
static const unsigned long long strides[2] = {2 * sizeof(double), sizeof(double)};

static void make_cloud(void) {
  int i;
  for (i = 0; i < 30; ++i) {
    cloud[i][0] = sin(1.7 * i + 0.3);
    cloud[i][1] = cos(2.3 * i * i + 0.1);
  }
}

/* det of X'X for the rows (x, y, 1) of the marked points. */
static double information_det(const short* marks) {
  double a[3][3];
  int i, r, c;
  memset(a, 0, sizeof(a));
  for (i = 0; i < 30; ++i) {
    const double row[3] = {cloud[i][0], cloud[i][1], 1.0};
    if (!marks[i]) continue;
    for (r = 0; r < 3; ++r)
      for (c = 0; c < 3; ++c) a[r][c] += row[r] * row[c];
  }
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
  memset(again, 0, sizeof(again));
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, &cloud[0][0], strides, again, sizeof(short), NULL), 1);
  CHECK(memcmp(marks, again, sizeof(marks)) == 0);

  /* Preferred points stay with their own marks and belong to the design. */
  memset(marks, 0, sizeof(marks));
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
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(0, 2, NULL, NULL, NULL, 0, &error), 0);
  CHECK(error == NULL);
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(4, 2, &cloud[0][0], strides, marks, sizeof(short), &error),
               0);
  check_error(error, 10, "There are not enough points to reconstruct the linear dependency.");
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, NULL, strides, marks, sizeof(short), &error), 0);
  check_error(error, 10, "NULL pointer to the sample is given.");
  CHECK_EQ_INT(QXUtilsSelectPointsForLinearReconstruction(30, 2, &cloud[0][0], strides, marks, 0, &error), 0);
  check_error(error, 10, "NULL pointer to the vector of preferred points marks is given.");
  CHECK_EQ_INT(marked(marks, 30), 0);
}

int main(void) {
  make_cloud();
  test_selection();
  test_arguments();
  return check_summary();
}
