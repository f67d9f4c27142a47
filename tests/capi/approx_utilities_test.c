/* The approximation utilities through the public header: the argument checks and error
   reports shared by all of them, the k-d tree handle, error statistics, unique points,
   tolerance to weights, the missing-value marker, the check of per-output options, the
   distance table, clustering and silhouettes, subsample selection, the inputs encoding
   compatibility and the output transformations, and the inputs encoding. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "check_error.h"

/* Calls the utility functions on small data sets whose answers can be worked out by hand or
   recomputed by a plain loop, then checks the value, the error code and text, and what was left
   unwritten. main runs the test functions one after another; each builds its own inputs, so none
   depends on an earlier one. Output buffers are mostly filled beforehand with a marker value, and
   error pointers often start at the invalid address 1, so a call that fails to write, or writes
   too much, shows up. Strides passed as arrays or by address count bytes, while strides passed as
   plain numbers count elements. */
static const uint64_t kRowMajor2[2] = {16, 8};

/* ---- argument checks, seen through the k-d tree's creation ---- */

struct CreateCase {
  /* Rows and columns announced to the creation call. They may be smaller than the array behind
     them, which holds 4 rows of 2 doubles. */
  uint64_t n, k;
  int nullData;
  /* Bytes from one row to the next, then from one column to the next. */
  uint64_t strides[2];
  /* The expected error code; 0 means that creation must return a tree and clear the error. */
  short code;
  const char* message;
};

/* Runs each row of the table through creation and expects either a tree with a NULL error, or no
   tree with the given code and text. Of the two misaligned rows, {16, 3} breaks the column stride
   and {12, 8} the row stride, so both are shown to be examined. The row with 4 points and 1 column
   reads elements 0, 2, 4 and 6 of the array, so its stride of 16 stays inside the 8 doubles. */
static void test_create_arguments(void) {
  static const double points[8] = {0, 0, 1, 1, 2, 2, 3, 3};
  static const struct CreateCase cases[] = {
      {2, 2, 0, {16, 3}, 3, "Strides of the 2-by-2 dimensional matrix points are not 8-bytes aligned: (16, 3)"},
      {2, 2, 0, {12, 8}, 3, "Strides of the 2-by-2 dimensional matrix points are not 8-bytes aligned: (12, 8)"},
      {2, 2, 1, {16, 8}, 10, "NULL pointer to points matrix and/or strides is given"},
      {2, 0, 0, {16, 8}, 10, NULL},
      /* One row: its row stride is not examined; one column: its column stride neither. */
      {1, 2, 0, {3, 8}, 0, NULL},
      {4, 1, 0, {16, 5}, 0, NULL},
      /* No points: nothing is examined. */
      {0, 2, 1, {3, 3}, 0, NULL},
  };
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    /* An address that is neither NULL nor a real object: the later comparison with NULL then
       proves that a successful call writes the out-parameter instead of leaving it alone. It must
       not be read before the call has replaced it. */
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
    MatrixKDTree* tree =
        QXApproxKDTreeCreate(cases[i].n, cases[i].k, cases[i].nullData ? NULL : points, cases[i].strides, &error);
    if (cases[i].code == 0) {
      CHECK(tree != NULL);
      CHECK(error == NULL);
    } else {
      CHECK(tree == NULL);
      check_error(error, cases[i].code, cases[i].message);
    }
    /* Reached for the failed rows as well, where tree is NULL; deletion has to accept that. */
    QXApproxKDTreeDelete(tree, NULL);
  }
  /* NULL strides, and a failure without an out-parameter. */
  {
    QXErrorDescriptionImpl* error = NULL;
    CHECK(QXApproxKDTreeCreate(2, 2, points, NULL, &error) == NULL);
    check_error(error, 10, "NULL pointer to points matrix and/or strides is given");
    /* With no place to put the error, the NULL result is the caller's only sign of failure, and
       the call must not write through the missing pointer. */
    CHECK(QXApproxKDTreeCreate(2, 2, NULL, kRowMajor2, NULL) == NULL);
  }
}

/* ---- k-d tree ---- */

static void test_minimax(void) {
  /* The points A (0,0), B (3,0) and C (3,4), with distances AB = 3, BC = 4 and AC = 5. */
  static const double rows[6] = {0, 0, 3, 0, 3, 4};
  static const double columns[6] = {0, 3, 3, 0, 0, 4}; /* the same points column-major */
  /* 8 bytes lead to the next point and 24, three doubles, to the next coordinate. */
  static const uint64_t columnMajor[2] = {8, 24};
  /* The result is the largest, over the points, of the distance to the nearest point at least the
     tolerance away. With 1 the nearest are 3, 3 and 4, so 4; with 3 the same, as a distance equal
     to the tolerance counts. With 4.5 only A and C still see each other, at 5, and B has no
     neighbour and is passed over. With 6 nobody has one, which gives 0; with 0 or less each point
     is its own neighbour, again 0. */
  static const struct {
    double tolerance, expected;
  } cases[] = {{1.0, 4.0}, {6.0, 0.0}, {0.0, 0.0}, {-1.0, 0.0}, {3.0, 4.0}, {4.5, 5.0}};
  int layout;
  for (layout = 0; layout < 2; ++layout) {
    QXErrorDescriptionImpl* error = NULL;
    MatrixKDTree* tree = QXApproxKDTreeCreate(3, 2, layout ? columns : rows, layout ? columnMajor : kRowMajor2, &error);
    size_t i;
    CHECK(tree != NULL);
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
      error = (QXErrorDescriptionImpl*)1;
      CHECK_NEAR(QXApproxKDTreeMinimaxDistance(tree, cases[i].tolerance, &error), cases[i].expected, 1e-15);
      CHECK(error == NULL);
    }
    QXApproxKDTreeDelete(tree, NULL);
  }
  /* Duplicates are separate points and never each other's neighbour beyond a tolerance;
     a row stride of 0 makes every row the same point. */
  {
    static const double same[4] = {1, 2, 1, 2};
    /* The tree below is told of 3 rows although the array holds only 2. The zero stride keeps each
       read on the first row, so nothing past the array is touched. */
    static const uint64_t zeroRow[2] = {0, 8};
    MatrixKDTree* tree = QXApproxKDTreeCreate(2, 2, same, kRowMajor2, NULL);
    CHECK_EQ_INT(QXApproxKDTreeMinimaxDistance(tree, 0.5, NULL) == 0.0, 1);
    QXApproxKDTreeDelete(tree, NULL);
    tree = QXApproxKDTreeCreate(3, 2, same, zeroRow, NULL);
    CHECK(tree != NULL);
    CHECK_EQ_INT(QXApproxKDTreeMinimaxDistance(tree, 0.5, NULL) == 0.0, 1);
    {
      /* Starts at 7, neither 0 nor 1, so that a mark the call failed to write cannot pass for a
         result. */
      char marks[3] = {7, 7, 7};
      const double q[2] = {1, 2};
      CHECK_EQ_INT(QXApproxKDTreeEqualPoints(tree, q, 1, 0.0, marks, 1, NULL), 1);
      CHECK(marks[0] == 1 && marks[1] == 1 && marks[2] == 1);
    }
    QXApproxKDTreeDelete(tree, NULL);
  }
}

/* Queries the point (1000, 0). At 1e-3 the first point is 0.9 away in its first coordinate and
   matches, while the second is 1.1 away and does not, so the tolerance grows with the size of the
   coordinate: about 1 at 1000. Near zero it acts as an absolute one, since 0.0009 against 0 still
   passes. At tolerance 0 even a difference of 1e-12 separates two points, and only the exact copy
   is marked. */
static void test_equal_points(void) {
  static const double points[8] = {1000.9, 0.0009, 1001.1, 0.0, 1000.0, 0.0, 1000.0, 1e-12};
  static const struct {
    double tolerance;
    char marks[4];
  } cases[] = {
      {1e-3, {1, 0, 1, 1}},
      {0.0, {0, 0, 1, 0}},
      {1e-2, {1, 1, 1, 1}},
  };
  /* The query (1000, 0) read with a stride of 3 elements. */
  static const double query[4] = {1000.0, -5.0, -5.0, 0.0};
  MatrixKDTree* tree = QXApproxKDTreeCreate(4, 2, points, kRowMajor2, NULL);
  size_t i;
  int k;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    /* Four marks at a stride of 2 occupy the even places 0 to 6. The odd places, place 7 included,
       must keep the filler 9, which is neither of the two values a mark can take. */
    char marks[8];
    memset(marks, 9, sizeof(marks));
    CHECK_EQ_INT(QXApproxKDTreeEqualPoints(tree, query, 3, cases[i].tolerance, marks, 2, NULL), 1);
    for (k = 0; k < 4; ++k) {
      CHECK_EQ_INT(marks[2 * k], cases[i].marks[k]);
      if (k < 3) CHECK_EQ_INT(marks[2 * k + 1], 9); /* the bytes between marks are left alone */
    }
    CHECK_EQ_INT(marks[7], 9); /* nothing past the last mark */
  }
  QXApproxKDTreeDelete(tree, NULL);
}

static void test_neighborhood(void) {
  /* Points along the first axis at 0, 1, 1.5, 2, 3, -2 and one off the axis. */
  static const double points[14] = {0, 0, 1, 0, 1.5, 0, 2, 0, 3, 0, -2, 0, 1, 1};
  /* Seen from here the seven points lie at distances 0, 1, 1.5, 2, 3, 2 and about 1.41, which
     gives the marks of the first row of the table: the four with a distance above 1 and at most 2. */
  static const double origin[2] = {0, 0};
  /* The ring is open at r and closed at R. A point at distance 0 is therefore found only with a
     negative r, and r = R = 2 selects nothing, not even the two points at exactly 2. The square of
     1e300 exceeds the range of a double, and the last row asks that such a radius still takes in
     all the points. */
  static const struct {
    double r, R;
    char marks[7];
  } cases[] = {
      {1.0, 2.0, {0, 0, 1, 1, 0, 1, 1}}, /* exactly r out, exactly R in */
      {-1.0, 0.5, {1, 0, 0, 0, 0, 0, 0}},
      {2.0, 2.0, {0, 0, 0, 0, 0, 0, 0}},
      {-1.0, 1e300, {1, 1, 1, 1, 1, 1, 1}},
  };
  MatrixKDTree* tree = QXApproxKDTreeCreate(7, 2, points, (const uint64_t[]){16, 8}, NULL);
  size_t i;
  int k;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    char marks[7];
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
    memset(marks, 9, sizeof(marks));
    CHECK_EQ_INT(QXApproxKDTreeNeighborhood(tree, origin, 1, cases[i].r, cases[i].R, marks, 1, &error), 1);
    CHECK(error == NULL);
    for (k = 0; k < 7; ++k) CHECK_EQ_INT(marks[k], cases[i].marks[k]);
  }
  QXApproxKDTreeDelete(tree, NULL);
}

/* A tree over enough points to split: every query against brute force over the same
   points, with repeated rows and a row holding NaN; the caller's array is overwritten after
   creation, which the tree does not see. */
static double brute_distance(const double* a, const double* b, int d) {
  double s = 0;
  int k;
  /* A NaN coordinate makes the whole sum NaN, and the comparisons made with the result are then
     false. The callers depend on this to leave a NaN row out of the expected answers. */
  for (k = 0; k < d; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return sqrt(s);
}

/* Compares the tree's three queries with plain loops over the same rows. The mismatches of both
   marking queries are summed in one counter and checked once, so a single fault gives one failed
   check instead of hundreds. The expected values must come from copy, because points is destroyed
   on purpose before the first query. */
static void test_tree_against_brute_force(void) {
  enum { N = 300, D = 3 };
  static double points[N * D], copy[N * D];
  static const uint64_t strides[2] = {8 * D, 8};
  char marks[N];
  int i, j, q, wrong = 0;
  MatrixKDTree* tree;
  for (i = 0; i < N * D; ++i) points[i] = sin(1.7 * i) * cos(0.3 * i);
  /* Rows 250 to 259 become exact copies of rows 50 to 59, so that an equality query has more than
     one row to find. */
  for (i = 250; i < 260; ++i) memcpy(&points[i * D], &points[(i - 200) * D], sizeof(double) * D);
  /* Puts a NaN in the second coordinate of row 7. This row must never be marked and must not
     disturb the distances of the others. */
  points[7 * D + 1] = NAN;
  /* Has to follow the two edits above and come before the overwriting loop below; otherwise the
     reference would differ from what the tree was given. */
  memcpy(copy, points, sizeof(points));
  tree = QXApproxKDTreeCreate(N, D, points, strides, NULL);
  CHECK(tree != NULL);
  if (!tree) return;
  /* If the tree kept a pointer to the caller's array, its answers would change from here on and
     disagree with copy. */
  for (i = 0; i < N * D; ++i) points[i] = 1e9;
  for (q = 0; q < 20; ++q) {
    /* Takes rows 0, 13, 26 and so on up to 247, so the NaN row 7 is never the query itself. Row
       52, taken at q = 4, has its twin in row 252, and both have to be marked as equal. */
    const double* query = &copy[(q * 13) % N * D];
    double shifted[D];
    /* Moves the query by 0, 0.01 or 0.02 along each coordinate, so the centre of the ring is
       sometimes a point of the tree and sometimes not. */
    for (j = 0; j < D; ++j) shifted[j] = query[j] + 0.01 * (q % 3);
    CHECK_EQ_INT(QXApproxKDTreeNeighborhood(tree, shifted, 1, 0.1, 0.35, marks, 1, NULL), 1);
    for (i = 0; i < N; ++i) {
      const double d = brute_distance(&copy[i * D], shifted, D);
      /* For row 7 d is NaN, both comparisons are false and the expected mark is 0. */
      wrong += marks[i] != (d > 0.1 && d <= 0.35);
    }
    CHECK_EQ_INT(QXApproxKDTreeEqualPoints(tree, query, 1, 1e-12, marks, 1, NULL), 1);
    /* Equal bytes stand in for equality within 1e-12. This holds only while no two different rows
       of the generated data are that close; keep it in mind when changing the formula that fills
       points. */
    for (i = 0; i < N; ++i)
      wrong += marks[i] != (memcmp(&copy[i * D], query, sizeof(double) * D) == 0 && !isnan(query[1]));
  }
  CHECK_EQ_INT(wrong, 0);
  /* The largest distance to the nearest point at least t away. */
  {
    const double t = 0.05;
    double expected = 0;
    /* For each point, finds the nearest one at least t away, and keeps the largest of these
       distances. A NaN distance fails d >= t, so row 7 is nobody's neighbour and finds none
       itself; its nearest stays infinite and is skipped. The copied rows are at distance 0 from
       each other, below t, and are passed over as well. */
    for (i = 0; i < N; ++i) {
      double nearest = INFINITY;
      for (j = 0; j < N; ++j) {
        const double d = brute_distance(&copy[i * D], &copy[j * D], D);
        if (d >= t && d < nearest) nearest = d;
      }
      if (nearest < INFINITY && nearest > expected) expected = nearest;
    }
    CHECK_NEAR(QXApproxKDTreeMinimaxDistance(tree, t, NULL), expected, 1e-15);
    /* With a tolerance of 0 every ordinary point is its own nearest point, so the largest distance
       is 0. */
    CHECK_NEAR(QXApproxKDTreeMinimaxDistance(tree, 0, NULL), 0.0, 0.0);
  }
  QXApproxKDTreeDelete(tree, NULL);
}

/* Covers missing arguments, the empty tree and deletion. A missing tree, output or query each has
   its own message; the empty tree is the exception, where a missing query is accepted because no
   distance is ever needed. */
static void test_tree_null_arguments(void) {
  static const double points[2] = {0, 0};
  static const double q[2] = {0, 0};
  char marks[2] = {5, 5};
  QXErrorDescriptionImpl* error = NULL;
  MatrixKDTree* tree = QXApproxKDTreeCreate(1, 2, points, kRowMajor2, NULL);
  CHECK_EQ_INT(QXApproxKDTreeEqualPoints(NULL, q, 1, 0.0, marks, 1, &error), 0);
  check_error(error, 10, "NULL pointer to the K-D tree.");
  /* Both the tree and the output are missing here, and the message names the tree, so the tree has
     to be checked first. */
  CHECK_EQ_INT(QXApproxKDTreeNeighborhood(NULL, q, 1, 0.0, 1.0, NULL, 1, &error), 0);
  check_error(error, 10, "NULL pointer to the K-D tree.");
  /* This function returns the distance itself and has no success flag, so NaN is its sign of
     failure. A result of 0 would be mistaken for a valid answer, as an empty tree gives 0. */
  CHECK_NAN(QXApproxKDTreeMinimaxDistance(NULL, 1.0, &error));
  check_error(error, 10, "NULL pointer to the K-D tree.");
  CHECK_EQ_INT(QXApproxKDTreeEqualPoints(tree, q, 1, 0.0, NULL, 1, &error), 0);
  check_error(error, 10, "NULL pointer to the output.");
  CHECK_EQ_INT(QXApproxKDTreeNeighborhood(tree, NULL, 1, 0.0, 1.0, marks, 1, &error), 0);
  check_error(error, 10, "NULL pointer to the query point.");
  CHECK_EQ_INT(QXApproxKDTreeEqualPoints(tree, NULL, 1, 0.0, marks, 1, &error), 0);
  check_error(error, 10, "NULL pointer to the query point.");
  QXApproxKDTreeDelete(tree, NULL);
  /* An empty tree: queries succeed and touch nothing. */
  tree = QXApproxKDTreeCreate(0, 3, NULL, NULL, &error);
  CHECK(tree != NULL && error == NULL);
  CHECK_EQ_INT(QXApproxKDTreeEqualPoints(tree, NULL, 1, 0.0, marks, 1, NULL), 1);
  CHECK_EQ_INT(QXApproxKDTreeNeighborhood(tree, q, 1, 0.0, 1.0, marks, 1, NULL), 1);
  CHECK(marks[0] == 5 && marks[1] == 5);
  CHECK_EQ_INT(QXApproxKDTreeMinimaxDistance(tree, 1.0, NULL) == 0.0, 1);
  error = (QXErrorDescriptionImpl*)1;
  CHECK_EQ_INT(QXApproxKDTreeDelete(tree, &error), 1);
  CHECK(error == NULL);
  error = (QXErrorDescriptionImpl*)1;
  /* Deleting nothing counts as success and clears the error, so cleanup code may call it without a
     test of its own. */
  CHECK_EQ_INT(QXApproxKDTreeDelete(NULL, &error), 1);
  CHECK(error == NULL);
}

/* ---- error statistics ---- */

static const char kStatisticsNames[] =
    "[\"RRMS\",\"R^2\",\"Mean\",\"RMS\",\"Max\",\"Median\",\"Q_0.95\",\"Q_0.99\",\"Count\",\"NaN Count\","
    "\"False NaN predictions\",\"Unpredicted NaN Count\",\"Inf Count\",\"LogLoss\"]";

/* Walks through the size protocol of the name list: first ask for the length with a NULL buffer
   and length 0, then call again with a buffer of that size. The length is both input (room
   available) and output (room needed) and includes the terminating zero: 150 characters and the
   zero make 151. The number of names can be asked for on its own or together with the length. */
static void test_statistics_list(void) {
  char buffer[256];
  uint64_t length = 0, count = 0;
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  CHECK_EQ_INT(QXApproxErrorStatisticsList(NULL, NULL, &count, &error), 1);
  CHECK_EQ_INT(count, 14);
  CHECK(error == NULL);
  count = 0;
  CHECK_EQ_INT(QXApproxErrorStatisticsList(NULL, &length, &count, &error), 1);
  CHECK_EQ_INT(length, 151);
  CHECK_EQ_INT(count, 14);
  memset(buffer, 'x', sizeof(buffer));
  /* length still holds the 151 written by the previous call, so this also shows that a buffer of
     exactly the needed size is large enough. */
  CHECK_EQ_INT(QXApproxErrorStatisticsList(buffer, &length, NULL, &error), 1);
  CHECK_EQ_STR(buffer, kStatisticsNames);
  CHECK_EQ_INT(strlen(kStatisticsNames) + 1, 151);
  /* Too small a buffer: the size only. */
  length = 10;
  memset(buffer, 'x', sizeof(buffer));
  /* A short buffer is no error: the call returns 1, leaves the buffer alone and raises length from
     10 to 151. A caller has to compare the length with the room it offered, not just the return
     value. */
  CHECK_EQ_INT(QXApproxErrorStatisticsList(buffer, &length, NULL, &error), 1);
  CHECK_EQ_INT(length, 151);
  CHECK(buffer[0] == 'x');
  /* Failures. */
  CHECK_EQ_INT(QXApproxErrorStatisticsList(NULL, NULL, NULL, &error), 0);
  check_error(error, 10, "Wrong usage.");
  /* A NULL buffer is accepted as a question about the size when length is 0; together with a
     length of 500 it claims room that is not there, and the call is refused. */
  length = 500;
  CHECK_EQ_INT(QXApproxErrorStatisticsList(NULL, &length, NULL, &error), 0);
  check_error(error, 5, "Internal error.");
  count = 0;
  /* The buffer comes without its length, which fails, yet count has been filled in with 14 by
     then. Outputs of a failed call may thus be partly written. */
  CHECK_EQ_INT(QXApproxErrorStatisticsList(buffer, NULL, &count, &error), 0);
  check_error(error, 5, "Internal error.");
  CHECK_EQ_INT(count, 14);
}

/* Output 1 has the residuals 0, 0, 0 and 1 in size, so its RMS is sqrt(1/4) = 0.5. The reference
   1, 2, 3, 4 has mean 2.5 and squared deviations 2.25, 0.25, 0.25 and 2.25, hence a variance of
   5/4; RRMS is 0.5 / 1.118, about 0.447. Giving the reference row-major and the prediction
   column-major shows that the strides of each matrix are applied separately. */
static void test_error_statistics(void) {
  /* Four points, two outputs; the prediction of output 0 is exact, that of output 1 is
     off by 1 at one point. Reference and prediction are given in two layouts. */
  static const double reference[8] = {1, 1, 2, 2, 3, 3, 4, 4};
  /* Column by column: 1, 2, 3, 4 for output 0, then 1, 2, 3, 5 for output 1, whose last value is
     the one that is off. */
  static const double predictedColumns[8] = {1, 2, 3, 4, 1, 2, 3, 5};
  static const uint64_t columnMajor[2] = {8, 32};
  static const double weights[4] = {1, 1, 1, 1};
  double errors[14 * 2], weighted[14 * 2];
  /* The errors matrix column-major: statistic r of output j at r + 14 j. */
  static const uint64_t errorStrides[2] = {8, 14 * 8};
  static const uint64_t weightStride = 8;
  /* Output 0: RRMS 0, R^2 1, then Mean, RMS, Max, Median, Q_0.95, Q_0.99 0, Count 4 and the
     counts of odd values 0. */
  static const double exact[13] = {0, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  int r;
  CHECK_EQ_INT(QXApproxCalculateErrorStatistics(4, 2, reference, kRowMajor2, predictedColumns, columnMajor, errors,
                                                errorStrides, &error),
               1);
  CHECK(error == NULL);
  /* Compares the first 13 statistics; the last of the 14, LogLoss, is left out of the comparison
     with fixed values. */
  for (r = 0; r < 13; ++r) CHECK_NEAR(errors[r], exact[r], 0.0);
  /* Output 1: one residual of 1 among four. */
  CHECK_NEAR(errors[14 + 3], 0.5, 1e-15); /* RMS */
  CHECK_NEAR(errors[14 + 4], 1.0, 0.0);   /* Max */
  CHECK_NEAR(errors[14 + 8], 4.0, 0.0);   /* Count */
  /* RRMS: the RMS over the reference's standard deviation about its mean, sqrt(5/4). */
  CHECK_NEAR(errors[14 + 0], 0.5 / sqrt(5.0 / 4.0), 1e-14);
  /* The weighted call with NULL weights writes the same bytes; equal weights too. */
  memset(weighted, 0, sizeof(weighted));
  CHECK_EQ_INT(QXApproxCalculateWeightedErrorStatistics(4, 2, reference, kRowMajor2, predictedColumns, columnMajor,
                                                        NULL, NULL, weighted, errorStrides, &error),
               1);
  /* Compares bytes and not numbers, so all 28 values take part, even one that is NaN and would be
     unequal to itself. */
  CHECK(memcmp(errors, weighted, sizeof(errors)) == 0);
  /* Equal weights may change the order of the arithmetic, so this comparison allows a difference
     of 1e-15 where the one with NULL weights allowed none. */
  CHECK_EQ_INT(QXApproxCalculateWeightedErrorStatistics(4, 2, reference, kRowMajor2, predictedColumns, columnMajor,
                                                        weights, &weightStride, weighted, errorStrides, &error),
               1);
  for (r = 0; r < 13; ++r) CHECK_NEAR(weighted[r], errors[r], 1e-15);
}

/* Breaks one argument at a time and expects the message that names it. The kinds differ in their
   code: 10 for a missing pointer, 3 for a stride that is not a multiple of 8. The errors matrix
   has a row for each statistic, so its message speaks of 14 by 2 whatever the number of points. */
static void test_error_statistics_arguments(void) {
  static const double data[4] = {1, 2, 3, 4};
  static const uint64_t badStrides[2] = {16, 3};
  static const uint64_t badVector = 4;
  double errors[14 * 2];
  QXErrorDescriptionImpl* error = NULL;
  /* The errors matrix is required even without points. */
  CHECK_EQ_INT(QXApproxCalculateErrorStatistics(0, 2, NULL, NULL, NULL, NULL, NULL, kRowMajor2, &error), 0);
  check_error(error, 10, "NULL pointer to errors matrix and/or strides is given");
  CHECK_EQ_INT(QXApproxCalculateErrorStatistics(0, 2, NULL, NULL, NULL, NULL, errors, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to errors matrix and/or strides is given");
  CHECK_EQ_INT(QXApproxCalculateErrorStatistics(2, 2, NULL, kRowMajor2, data, kRowMajor2, errors, kRowMajor2, &error),
               0);
  check_error(error, 10, "NULL pointer to valid data matrix and/or strides is given");
  CHECK_EQ_INT(QXApproxCalculateErrorStatistics(2, 2, data, kRowMajor2, NULL, kRowMajor2, errors, kRowMajor2, &error),
               0);
  check_error(error, 10, "NULL pointer to predicted data matrix and/or strides is given");
  CHECK_EQ_INT(QXApproxCalculateErrorStatistics(2, 2, data, badStrides, data, kRowMajor2, errors, kRowMajor2, &error),
               0);
  check_error(error, 3, "Strides of the 2-by-2 dimensional matrix valid data are not 8-bytes aligned: (16, 3)");
  CHECK_EQ_INT(QXApproxCalculateErrorStatistics(2, 2, data, kRowMajor2, data, kRowMajor2, errors, badStrides, &error),
               0);
  check_error(error, 3, "Strides of the 14-by-2 dimensional matrix errors are not 8-bytes aligned: (16, 3)");
  CHECK_EQ_INT(QXApproxCalculateWeightedErrorStatistics(2, 2, data, kRowMajor2, data, kRowMajor2, data, &badVector,
                                                        errors, kRowMajor2, &error),
               0);
  check_error(error, 3, "Strides of the weights vector are not 8-bytes aligned: (4)");
  /* Weights given without their stride are refused, while leaving out both is the accepted way to
     ask for no weights. */
  CHECK_EQ_INT(QXApproxCalculateWeightedErrorStatistics(2, 2, data, kRowMajor2, data, kRowMajor2, data, NULL, errors,
                                                        kRowMajor2, &error),
               0);
  check_error(error, 10, "NULL pointer to weights vector and/or strides is given");
  /* No points: weights are not examined. */
  CHECK_EQ_INT(QXApproxCalculateWeightedErrorStatistics(0, 2, NULL, NULL, NULL, NULL, data, &badVector, errors,
                                                        (const uint64_t[]){16, 8}, &error),
               1);
}

/* The expected values are the mean negative logarithm of the probability given to the true class.
   Point 0 is of class 0 with 0.8, point 1 of class 1 with 0.7: (0.22314 + 0.35667) / 2 = 0.28991.
   With the weights 1 and 3 it is (0.22314 + 3 * 0.35667) / 4 = 0.32329, so the weights are divided
   by their sum. */
static void test_classification_error(void) {
  static const double classes[2] = {0, 1};
  static const double probabilities[4] = {0.8, 0.2, 0.3, 0.7};
  static const double weights[2] = {1, 3};
  static const uint64_t stride = 8;
  double result = 0.0;
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  CHECK_EQ_INT(QXApproxCalculateWeightedClassificationError(2, 2, classes, &stride, probabilities, kRowMajor2, NULL,
                                                            NULL, &result, &error),
               1);
  CHECK(error == NULL);
  CHECK_NEAR(result, 0.2899092476264711, 1e-15);
  CHECK_EQ_INT(QXApproxCalculateWeightedClassificationError(2, 2, classes, &stride, probabilities, kRowMajor2, weights,
                                                            &stride, &result, &error),
               1);
  CHECK_NEAR(result, 0.32329209578260176, 1e-15);
  /* No classes: NaN without looking at the data; a NULL result always fails. */
  CHECK_EQ_INT(QXApproxCalculateWeightedClassificationError(2, 0, NULL, NULL, NULL, NULL, NULL, NULL, &result, &error),
               1);
  CHECK_NAN(result);
  /* The NULL result is rejected even in the call with no classes, which reads no data and would
     otherwise succeed. */
  CHECK_EQ_INT(QXApproxCalculateWeightedClassificationError(2, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to errors vector is given");
  CHECK_EQ_INT(QXApproxCalculateWeightedClassificationError(2, 2, NULL, &stride, probabilities, kRowMajor2, NULL, NULL,
                                                            &result, &error),
               0);
  check_error(error, 10, "NULL pointer to true classes vector and/or strides is given");
}

/* ---- unique points ---- */

struct UniqueCase {
  const char* name;
  uint64_t n, dy;
  /* One value per point: input, output and output noise variance. Unused places are left at zero. */
  double x[3], y[3], z[3];
  /* Say whether the noise variances and the weights are passed at all; without them the call
     receives NULL. */
  int withZ, withW;
  uint64_t result;
  /* The first dy + 1 entries are compared, so the case without outputs looks only at entry 0. */
  uint64_t conflicts[2], duplicates[2];
  int64_t indices[3]; /* -1: either of the tied entries */
};

/* The returned indices are ordered by input and then by output: in the first case input 0, at
   index 1, comes before the two points at input 1, and among equal inputs output 6 comes after 5.
   Equal inputs with outputs 5 and 6 are a conflict, but no longer one when weights are given or
   when the noise variance is 0.1 instead of 0. Two NaN inputs count as the same point and are
   placed after the number. */
static void test_unique_points(void) {
  static const struct UniqueCase cases[] = {
      {"conflict", 3, 1, {1, 0, 1}, {5, 7, 6}, {0}, 0, 0, 2, {1, 1}, {0, 0}, {1, 0, 2}},
      {"duplicate", 3, 1, {1, 0, 1}, {5, 7, 5}, {0}, 0, 0, 2, {0, 0}, {1, 1}, {1, -1, -1}},
      {"weights", 3, 1, {1, 0, 1}, {5, 7, 6}, {0}, 0, 1, 2, {0, 0}, {0, 0}, {1, 0, 2}},
      {"exact noise", 3, 1, {2, 2, 2}, {5, 6, 5}, {0, 0, 0}, 1, 0, 1, {1, 1}, {1, 1}, {-1, -1, 1}},
      {"noisy", 3, 1, {2, 2, 2}, {5, 6, 5}, {0.1, 0.1, 0.1}, 1, 0, 1, {0, 0}, {0, 0}, {-1, -1, 1}},
      {"NaN inputs", 3, 1, {NAN, 1, NAN}, {5, 6, 7}, {0}, 0, 0, 2, {0, 0}, {0, 0}, {1, -1, -1}},
      {"no outputs", 3, 0, {4, 4, 3}, {0}, {0}, 0, 0, 2, {1, 0}, {0, 0}, {2, -1, -1}},
      {"one point", 1, 1, {4}, {1}, {0}, 0, 0, 1, {0, 0}, {0, 0}, {0, 0, 0}},
  };
  static const uint64_t column[2] = {8, 8};
  static const uint64_t stride = 8;
  static const double weights[3] = {1, 2, 3};
  size_t c;
  for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
    const struct UniqueCase* u = &cases[c];
    /* The filler 9 is not a valid index of 3 points, so an index that was never written fails the
       permutation check below. */
    uint64_t indices[3] = {9, 9, 9}, conflicts[2] = {9, 9}, duplicates[2] = {9, 9};
    /* There is no error argument. The return value is the number of distinct points, at least 1
       for accepted data, which leaves 0 free to mean that the arguments were rejected. */
    uint64_t got = QXApproxUniquePointsIndices(u->n, 1, u->dy, u->x, column, u->y, column, u->withZ ? u->z : NULL,
                                               column, u->withW ? weights : NULL, &stride, indices, &stride, conflicts,
                                               &stride, duplicates, &stride);
    uint64_t k;
    /* Names the row of the table, as the check that fails next knows only the two numbers. */
    if (got != u->result) fprintf(stderr, "case %s\n", u->name);
    CHECK_EQ_INT(got, u->result);
    for (k = 0; k <= u->dy; ++k) {
      CHECK_EQ_INT(conflicts[k], u->conflicts[k]);
      CHECK_EQ_INT(duplicates[k], u->duplicates[k]);
    }
    for (k = 0; k < u->n; ++k)
      if (u->indices[k] >= 0) CHECK_EQ_INT(indices[k], u->indices[k]);
    /* The indices are a permutation. */
    {
      int seen[3] = {0, 0, 0};
      /* Marks each valid index once. A repeated index or one out of range leaves the sum below n,
         so a sum of n proves that each point appears exactly once. */
      for (k = 0; k < u->n; ++k)
        if (indices[k] < 3) seen[indices[k]] = 1;
      CHECK_EQ_INT(seen[0] + seen[1] + seen[2], (int)u->n);
    }
  }
  /* Rejected arguments: result 0 and nothing written. */
  {
    static const double x[2] = {1, 2};
    static const uint64_t badRows[2] = {4, 8};
    uint64_t indices[2] = {9, 9};
    CHECK_EQ_INT(QXApproxUniquePointsIndices(0, 1, 1, x, column, x, column, NULL, NULL, NULL, NULL, indices, &stride,
                                             NULL, NULL, NULL, NULL),
                 0);
    CHECK_EQ_INT(QXApproxUniquePointsIndices(2, 1, 1, NULL, column, x, column, NULL, NULL, NULL, NULL, indices, &stride,
                                             NULL, NULL, NULL, NULL),
                 0);
    CHECK_EQ_INT(QXApproxUniquePointsIndices(2, 1, 1, x, column, x, NULL, NULL, NULL, NULL, NULL, indices, &stride,
                                             NULL, NULL, NULL, NULL),
                 0);
    CHECK_EQ_INT(QXApproxUniquePointsIndices(2, 1, 1, x, column, x, column, NULL, NULL, NULL, NULL, indices, NULL, NULL,
                                             NULL, NULL, NULL),
                 0);
    CHECK_EQ_INT(QXApproxUniquePointsIndices(2, 1, 1, x, badRows, x, column, NULL, NULL, NULL, NULL, indices, &stride,
                                             NULL, NULL, NULL, NULL),
                 0);
    /* One index buffer served all the rejected calls, so this single check covers them together. */
    CHECK(indices[0] == 9 && indices[1] == 9);
    /* Without an index array the count is still answered. */
    CHECK_EQ_INT(QXApproxUniquePointsIndices(2, 1, 1, x, column, x, column, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                             NULL, NULL, NULL),
                 2);
  }
}

/* ---- tolerance to weights ---- */

static void test_tolerance_to_weights(void) {
  /* Three points of two outputs: (1, NaN), (1, 3), (1, 3); the NaN counts as the median
     of the sums after the first output, 1.00001. */
  static const double rowMajor[6] = {1, NAN, 1, 3, 1, 3};
  /* The same variances with the three points of output 0 first. With strides of 1 and 3 they must
     give the same weights as the row-major array. */
  static const double columnMajor[6] = {1, 1, 1, NAN, 3, 3};
  /* A weight is one over the sum of a base of 1e-5 and the point's variances. Points 1 and 2 give
     1 / (0.00001 + 1 + 3) = 1 / 4.00001. For point 0 the missing variance is replaced by the
     median 1.00001, which gives 1 / 2.00002, about 0.499995. */
  static const double expected[3] = {0.49999500004999947, 0.24999937500156252, 0.24999937500156252};
  static const struct {
    const double* variances;
    /* Counted in elements, not bytes: from point to point and from output to output. */
    uint64_t pointStride, outputStride;
  } layouts[] = {{rowMajor, 2, 1}, {columnMajor, 1, 3}};
  double weights[6];
  size_t l;
  int j;
  for (l = 0; l < 2; ++l) {
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
    memset(weights, 0, sizeof(weights));
    CHECK_EQ_INT(QXApproxModelToleranceToWeights(3, 2, layouts[l].variances, layouts[l].pointStride,
                                                 layouts[l].outputStride, weights, 2, &error),
                 1);
    CHECK(error == NULL);
    for (j = 0; j < 3; ++j) {
      CHECK_NEAR(weights[2 * j], expected[j], 0.0);
      CHECK_EQ_INT(weights[2 * j + 1] == 0.0, 1); /* only the strided weights are written */
    }
  }
  /* All variances 0; one output all NaN or infinite (the base tolerance twice). */
  {
    static const double zeros[3] = {0, 0, 0};
    static const double odd[3] = {NAN, INFINITY, NAN};
    CHECK_EQ_INT(QXApproxModelToleranceToWeights(3, 1, zeros, 1, 1, weights, 1, NULL), 1);
    for (j = 0; j < 3; ++j) CHECK_NEAR(weights[j], 99999.99999999999, 0.0);
    /* No value is finite, so the median is taken over the sums before any output, each 1e-5.
       Adding it gives 2e-5 and a weight of about 50000, half of the 100000 obtained from zero
       variances. */
    CHECK_EQ_INT(QXApproxModelToleranceToWeights(3, 1, odd, 1, 1, weights, 1, NULL), 1);
    for (j = 0; j < 3; ++j) CHECK_NEAR(weights[j], 49999.99999999999, 0.0);
  }
  /* Nothing to do; NULL arguments; a negative variance. */
  {
    static const double negative[2] = {1, -0.5};
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
    CHECK_EQ_INT(QXApproxModelToleranceToWeights(0, 2, NULL, 1, 1, NULL, 1, &error), 1);
    CHECK(error == NULL);
    CHECK_EQ_INT(QXApproxModelToleranceToWeights(2, 0, NULL, 1, 1, NULL, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelToleranceToWeights(2, 1, NULL, 1, 1, NULL, 1, &error), 0);
    check_error(error, 10, "NULL pointer to the matrix of output noise variance.");
    /* The variances contain a negative value and the weights are missing. The message is about the
       weights, so the pointers are checked before any variance is examined. */
    CHECK_EQ_INT(QXApproxModelToleranceToWeights(2, 1, negative, 1, 1, NULL, 1, &error), 0);
    check_error(error, 10, "NULL pointer to the matrix of weights.");
    weights[0] = weights[1] = 7.0;
    CHECK_EQ_INT(QXApproxModelToleranceToWeights(2, 1, negative, 1, 1, weights, 1, &error), 0);
    check_error(error, 3, "Negative output noise variance is given: -0.5 (point 1, output 0)");
    /* Point 0 is valid and comes before the bad one, yet its weight has not been written: a
       rejected matrix leaves no partial result. */
    CHECK(weights[0] == 7.0 && weights[1] == 7.0);
  }
}

/* ---- the missing-value marker ---- */

static void test_nan_marker(void) {
  /* Its binary exponent is so high that a power of two placed above all the data, as chosen for
     smaller values, would no longer fit in a double. The second table needs this. */
  const double top = ldexp(1.0, 1021);
  static const struct {
    int n;
    double values[4];
    /* The expected marker, compared exactly. It is 0 when all finite values are at least 1 in
       magnitude. Otherwise it is 2 to the power e + 2, with e the largest frexp exponent of the
       data and at least 0: for 5 = 0.625 * 2^3 this is 2^5 = 32, for 0.3 it is 2^2 = 4. NaN and
       infinite values are ignored. */
    double marker;
  } cases[] = {
      {3, {1, 2, -3}, 0.0},  {3, {1, 2, NAN}, 0.0}, {2, {1, 0}, 8.0}, /* a zero is present */
      {2, {0.3, -0.2}, 4.0}, {2, {0, 0}, 4.0},      {2, {5, 0.5}, 32.0}, {3, {INFINITY, 0.5, NAN}, 4.0},
  };
  /* Values near the top of the range: a free mantissa at a free exponent. */
  const struct {
    int n;
    double values[3];
    double marker;
  } top_cases[] = {
      {2, {top, 0.75}, -1.0},       {2, {1.5 * top, 0.75}, 1.0}, {3, {top, 0.75, 1.5}, -2.0},
      {3, {top, 0.75, -0.5}, -1.5}, {2, {top, 3}, 0.0}, /* every value at least 1 in magnitude */
  };
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
    /* One vector of n values, so the distance of 4 between vectors is never used. The calls with
       the large values do the opposite, n vectors of one value, where the 7 is the idle stride. */
    CHECK_NEAR(QXApproxSelectNanMarker(1, (uint64_t)cases[i].n, cases[i].values, 4, 1, &error), cases[i].marker, 0.0);
    CHECK(error == NULL);
  }
  for (i = 0; i < sizeof(top_cases) / sizeof(top_cases[0]); ++i)
    CHECK_NEAR(QXApproxSelectNanMarker((uint64_t)top_cases[i].n, 1, top_cases[i].values, 1, 7, NULL),
               top_cases[i].marker, 0.0);
  /* The same values row-major, column-major, and as a strided block of a larger array
     (the copied layout): 2 x 3 of {0.25, 3, -7, 0.5, 6, 1}, largest exponent 3. */
  {
    static const double rowMajor[6] = {0.25, 3, -7, 0.5, 6, 1};
    static const double columnMajor[6] = {0.25, 0.5, 3, 6, -7, 1};
    static const double strided[12] = {0.25, 99, 3, 99, -7, 99, 0.5, 99, 6, 99, 1, 99};
    /* The largest magnitude is 7 = 0.875 * 2^3, so each layout must give 2^5 = 32. The 99s in the
       strided array lie between the elements; a call that read one would find exponent 7 and
       answer 512. */
    CHECK_NEAR(QXApproxSelectNanMarker(2, 3, rowMajor, 3, 1, NULL), 32.0, 0.0);
    CHECK_NEAR(QXApproxSelectNanMarker(2, 3, columnMajor, 1, 2, NULL), 32.0, 0.0);
    CHECK_NEAR(QXApproxSelectNanMarker(2, 3, strided, 6, 2, NULL), 32.0, 0.0);
  }
  /* Failures, in the order of the checks: empty before NULL, NULL before the counts. */
  {
    static const double none[2] = {NAN, -INFINITY};
    QXErrorDescriptionImpl* error = NULL;
    CHECK_NAN(QXApproxSelectNanMarker(0, 3, NULL, 3, 1, &error));
    check_error(error, 10, "Empty  (0-by-3 dimensional) matrix is given.");
    CHECK_NAN(QXApproxSelectNanMarker(2, 0, none, 1, 1, &error));
    check_error(error, 10, "Empty  (2-by-0 dimensional) matrix is given.");
    CHECK_NAN(QXApproxSelectNanMarker(2, 1, NULL, 1, 1, &error));
    check_error(error, 10, "NULL pointer to the input buffer is given");
    /* The count is far beyond the two elements of the array, so it has to be refused before any
       element is read. The message prints it as a signed number, which is why the largest unsigned
       value appears as -1. */
    CHECK_NAN(QXApproxSelectNanMarker(UINT64_MAX, 1, none, 1, 1, &error));
    check_error(error, 10, "Too many input vectors are given: -1 (max 9223372036854775807 are allowed)");
    CHECK_NAN(QXApproxSelectNanMarker(1, (uint64_t)1 << 63, none, 1, 1, &error));
    check_error(error, 10,
                "Invalid vector dimensionality is given: -9223372036854775808 (max 9223372036854775807 are allowed)");
    CHECK_NAN(QXApproxSelectNanMarker(2, 1, none, 1, 1, &error));
    check_error(error, 4, "The input given does not contain finite values.");
    CHECK_NAN(QXApproxSelectNanMarker(2, 1, none, 1, 1, NULL));
  }
}

/* ---- per-output options ---- */

static void test_vector_options(void) {
  /* A single value serves any number of outputs and an empty list is accepted for any number too;
     any other list must have exactly one entry per output, so two means are wrong even for 0
     outputs. In the last row both options are too short, and the message names the transformation,
     which is therefore examined first. */
  static const struct {
    const char* transformation; /* NULL: not set */
    const char* mean;
    uint64_t outputs;
    short code;
    const char* message;
  } cases[] = {
      {NULL, NULL, 3, 0, NULL},
      {NULL, NULL, 0, 0, NULL},
      {"lnp1", NULL, 3, 0, NULL},
      {"[none,lnp1,none]", "[1,2,3]", 3, 0, NULL},
      {"[]", "[]", 5, 0, NULL},
      {"[none,none]", NULL, 3, 6,
       "Invalid \"QXApprox/OutputTransformation\"=\"[none,none]\" vector option length: 2 (3 expected)"},
      {NULL, "[1,2]", 0, 6, "Invalid \"QXApprox/GPMeanValue\"=\"[1,2]\" vector option length: 2 (0 expected)"},
      {"[none,none]", "[1,2]", 3, 6,
       "Invalid \"QXApprox/OutputTransformation\"=\"[none,none]\" vector option length: 2 (3 expected)"},
  };
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
    char before[512], after[512];
    size_t size = sizeof(before);
    if (cases[i].transformation)
      CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/OutputTransformation", cases[i].transformation), 1);
    if (cases[i].mean) CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/GPMeanValue", cases[i].mean), 1);
    /* Taken after the options are set and before the validation, so that the comparison at the end
       shows whether the validation itself changed anything. */
    QXOptionsManagerGetOptionsValues(m, before, &size);
    /* The number of inputs plays no part. */
    CHECK_EQ_INT(QXApproxUtilitiesValidateVectorOptions(m, i * 7, cases[i].outputs, &error), cases[i].code == 0);
    if (cases[i].code == 0)
      CHECK(error == NULL);
    else
      check_error(error, cases[i].code, cases[i].message);
    /* The size is overwritten with the length of the text on reading, so it has to be set to the
       full room again before the second read. */
    size = sizeof(after);
    QXOptionsManagerGetOptionsValues(m, after, &size);
    CHECK_EQ_STR(after, before);
    QXOptionsManagerFree(m);
  }
  {
    QXErrorDescriptionImpl* error = NULL;
    CHECK_EQ_INT(QXApproxUtilitiesValidateVectorOptions(NULL, 1, 1, &error), 0);
    check_error(error, 10, "NULL pointer to the options manager is given");
  }
}

/* ---- distance table ---- */

static void test_distance_table(void) {
  /* The points (0,0), (3,4) and (0,1): distances 5 and 1 from the first, and sqrt(9 + 9) = 4.2426
     between the other two. Only the last one is not a whole number, so it is the one that shows
     rounding. */
  static const double points[6] = {0, 0, 3, 4, 0, 1};
  static const struct {
    /* The expectations fit three mantissa bits per digit. One digit leaves 3 bits, which hold 5 =
       0.625 * 2^3 exactly but cut 4.2426 to 4. 17 digits leave 51 bits; 18 would need 54, more
       than the 53 of a double, so nothing is cut. 0 and negative values also mean full precision. */
    int16_t digits;
    /* In d21 two values are codes and not distances: 0.0 stands for the full sqrt(18) and a
       negative value for sqrt(18) cut to 51 bits, both of which are computed in the loop. */
    double d10, d20, d21;
  } cases[] = {
      {0, 5.0, 1.0, 0.0 /* sqrt(18) */},
      {1, 5.0, 1.0, 4.0},
      {-1, 5.0, 1.0, 0.0},
      {18, 5.0, 1.0, 0.0},
      {17, 5.0, 1.0, -1.0 /* 51 bits of sqrt(18) */},
  };
  const double root18 = sqrt(18.0);
  size_t i;
  int layout;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    for (layout = 0; layout < 2; ++layout) {
      static const uint64_t rowMajor[2] = {24, 8}, columnMajor[2] = {8, 24};
      double table[9];
      double d21 = cases[i].d21 == 0.0 ? root18 : cases[i].d21;
      QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
      int r;
      /* Cuts instead of rounding: frexp splits the root into a mantissa in [0.5, 1) and a power of
         two, floor drops all but 51 bits of the mantissa, and ldexp puts the power back. */
      if (cases[i].d21 < 0.0) {
        int e;
        const double m = frexp(root18, &e);
        d21 = ldexp(floor(ldexp(m, 51)) / ldexp(1.0, 51), e);
      }
      /* All bits set is a NaN, which equals nothing, so an entry that is never written fails its
         check. The table is symmetric, so the same positions are valid for the row-major and the
         column-major layout. */
      memset(table, 0xff, sizeof(table));
      CHECK_EQ_INT(QXApproxUtilitiesFillDistanceTable(3, 2, points, kRowMajor2, table, layout ? columnMajor : rowMajor,
                                                      cases[i].digits, &error),
                   1);
      CHECK(error == NULL);
      for (r = 0; r < 3; ++r) CHECK_NEAR(table[4 * r], 0.0, 0.0);
      CHECK_NEAR(table[1], 5.0, 0.0);
      CHECK_NEAR(table[3], 5.0, 0.0);
      CHECK_NEAR(table[2], 1.0, 0.0);
      CHECK_NEAR(table[6], 1.0, 0.0);
      CHECK_NEAR(table[5], d21, 0.0);
      CHECK_NEAR(table[7], d21, 0.0);
    }
  /* A larger set against the plain sum of squares in input order (bit for bit, and so
     exactly symmetric), on a strided table with room around it. */
  {
    /* Each table row is 43 doubles long for 40 distances; the last three must keep their -7. */
    enum { N = 40, D = 3, LD = 43 };
    double pts[N * D], table[N * LD];
    const uint64_t strides[2] = {D * 8, 8}, tableStrides[2] = {LD * 8, 8};
    int r, c, k, bad = 0;
    for (r = 0; r < N * D; ++r) pts[r] = sin(1.7 * r) * (r % 5 + 1);
    for (r = 0; r < N * LD; ++r) table[r] = -7.0;
    CHECK_EQ_INT(QXApproxUtilitiesFillDistanceTable(N, D, pts, strides, table, tableStrides, 0, NULL), 1);
    for (r = 0; r < N; ++r) {
      for (c = 0; c < N; ++c) {
        double s = 0.0;
        for (k = 0; k < D; ++k) s += (pts[r * D + k] - pts[c * D + k]) * (pts[r * D + k] - pts[c * D + k]);
        /* Exact comparison is intended. It holds only while the library adds the squares in
           coordinate order, as the loop above does; swapping r and c merely changes the sign of
           each difference, so the squares stay the same. */
        if (table[r * LD + c] != sqrt(s)) ++bad;
      }
      for (c = N; c < LD; ++c)
        if (table[r * LD + c] != -7.0) ++bad;
    }
    CHECK_EQ_INT(bad, 0);
  }
  /* Differences whose squares overflow or underflow still give the distance. */
  {
    /* Distances of the 3-4-5 triangle scaled by 1e200 and 1e-200. The plain squares would be
       9e400, beyond the range, and 9e-400, which becomes 0, so a direct sum would answer infinity
       or 0. */
    static const double far[4] = {-3e200, 0, 0, 4e200}, near[4] = {3e-200, 0, 0, -4e-200};
    double table[4];
    CHECK_EQ_INT(QXApproxUtilitiesFillDistanceTable(2, 2, far, kRowMajor2, table, kRowMajor2, 0, NULL), 1);
    CHECK_NEAR(table[1], 5e200, 1e-15);
    CHECK_NEAR(table[2], 5e200, 1e-15);
    CHECK_EQ_INT(QXApproxUtilitiesFillDistanceTable(2, 2, near, kRowMajor2, table, kRowMajor2, 0, NULL), 1);
    CHECK_NEAR(table[1], 5e-200, 1e-15);
    CHECK_NEAR(table[2], 5e-200, 1e-15);
    CHECK_NEAR(table[0], 0.0, 0.0);
  }
  /* d = 0, n = 1, NaN and infinite coordinates (a point's distance to itself stays 0). */
  {
    /* The points (0,0), (NaN,1) and (infinity,0). Subtracting infinity from itself gives NaN, so
       the zero diagonal checked below cannot come from the ordinary formula. */
    static const double odd[6] = {0, 0, NAN, 1, INFINITY, 0};
    double table[9];
    memset(table, 0xff, sizeof(table));
    CHECK_EQ_INT(
        QXApproxUtilitiesFillDistanceTable(3, 0, points, kRowMajor2, table, (const uint64_t[]){24, 8}, 1, NULL), 1);
    for (i = 0; i < 9; ++i) CHECK_NEAR(table[i], 0.0, 0.0);
    memset(table, 0xff, sizeof(table));
    CHECK_EQ_INT(QXApproxUtilitiesFillDistanceTable(1, 2, points, kRowMajor2, table, kRowMajor2, 1, NULL), 1);
    CHECK_NEAR(table[0], 0.0, 0.0);
    CHECK(isnan(table[1])); /* untouched: all bits set */
    CHECK_EQ_INT(QXApproxUtilitiesFillDistanceTable(3, 2, odd, kRowMajor2, table, (const uint64_t[]){24, 8}, 1, NULL),
                 1);
    CHECK_NAN(table[3]);
    CHECK(isinf(table[6]) && table[6] > 0);
    CHECK_NAN(table[7]);
    for (i = 0; i < 3; ++i) CHECK_NEAR(table[4 * i], 0.0, 0.0);
  }
  /* Argument errors. */
  {
    /* The flags are set from the right, one less in each row, so every row but the last two has
       several arguments missing at once. The message always names the leftmost, which fixes the
       order of the checks. */
    static const struct {
      int nullPoints, nullPointsStrides, nullTable, nullTableStrides;
      uint64_t tableStrides[2];
      short code;
      const char* message;
    } errors[] = {
        {1, 1, 1, 1, {16, 8}, 10, "NULL pointer to the input matrix."},
        {0, 1, 1, 1, {16, 8}, 10, "NULL pointer to the input matrix strides."},
        {0, 0, 1, 1, {16, 8}, 10, "NULL pointer to the distances matrix."},
        {0, 0, 0, 1, {16, 8}, 10, "NULL pointer to the distances matrix strides."},
        {0, 0, 0, 0, {16, 4}, 3, "Strides of the 2-by-2 dimensional matrix distances are not 8-bytes aligned: (16, 4)"},
    };
    double table[4];
    for (i = 0; i < sizeof(errors) / sizeof(errors[0]); ++i) {
      QXErrorDescriptionImpl* error = NULL;
      CHECK_EQ_INT(QXApproxUtilitiesFillDistanceTable(
                       2, 2, errors[i].nullPoints ? NULL : points, errors[i].nullPointsStrides ? NULL : kRowMajor2,
                       errors[i].nullTable ? NULL : table, errors[i].nullTableStrides ? NULL : errors[i].tableStrides,
                       0, &error),
                   0);
      check_error(error, errors[i].code, errors[i].message);
    }
    /* Without points none of the pointers is needed, and all may be NULL. */
    CHECK_EQ_INT(QXApproxUtilitiesFillDistanceTable(0, 2, NULL, NULL, NULL, NULL, 0, NULL), 1);
  }
}

/* ---- clustering and silhouettes ---- */

static void test_clusterize(void) {
  /* Two groups of eight points far apart (a leaf holds at least 2 d + 3 points). */
  enum { N = 16 };
  double points[N * 2];
  double centres[3 * 2];
  uint16_t labels[2 * N];
  /* Passed by address: it holds the number wanted on entry and the number found on return. */
  uint16_t clusters = 2;
  const uint64_t centreStrides[2] = {16, 8};
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  int i;
  for (i = 0; i < N; ++i) {
    /* Within a group i % 8 runs from 0 to 7 with mean 3.5, so the first mean is (0.35, -0.7) and
       the second (100.35, 49.3). The groups are over 100 apart and each less than 2 wide, so the
       split is not in doubt. */
    points[2 * i] = (i < 8 ? 0.0 : 100.0) + 0.1 * (i % 8);
    points[2 * i + 1] = (i < 8 ? 0.0 : 50.0) - 0.2 * (i % 8);
  }
  memset(labels, 0x11, sizeof(labels));
  CHECK_EQ_INT(
      QXApproxUtilitiesClusterize(N, 2, points, kRowMajor2, &clusters, centres, centreStrides, labels, 2, "", &error),
      1);
  CHECK(error == NULL);
  CHECK_EQ_INT(clusters, 2);
  for (i = 0; i < N; ++i) {
    CHECK(labels[2 * i] < 2);
    /* Labels are written at a stride of 2, so place 0 belongs to point 0 and place 16 to point 8,
       the first of the second group. */
    CHECK_EQ_INT(labels[2 * i], labels[i < 8 ? 0 : 16]);
    CHECK_EQ_INT(labels[2 * i + 1], 0x1111); /* between the strided labels: untouched */
  }
  CHECK(labels[0] != labels[16]);
  /* The centres are the groups' means. */
  {
    /* Which group gets label 0 is not fixed. The label of point 0 tells which row of centres
       belongs to the first group, and 1 - first is the other. */
    const int first = labels[0];
    CHECK_NEAR(centres[2 * first], 0.35, 1e-12);
    CHECK_NEAR(centres[2 * first + 1], -0.7, 1e-12);
    CHECK_NEAR(centres[2 * (1 - first)], 100.35, 1e-12);
    CHECK_NEAR(centres[2 * (1 - first) + 1], 49.3, 1e-12);
  }
  /* Argument errors; a request of 0 reads nothing. */
  {
    /* Method names are case-sensitive: "CART" is refused, while "cart" passes that check and the
       call fails on the zero dimension instead. */
    static const struct {
      uint64_t n, d;
      uint16_t k;
      const char* method;
      const char* message;
    } cases[] = {
        {2, 2, 3, NULL, "Trying to select more vectors than presented: 3 > 2"},
        {16, 2, 2, "CART", "Invalid sampling method is given: CART"},
        {16, 0, 2, "cart", "Dataset is 0-dimensional."},
    };
    size_t c;
    for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
      uint16_t k = cases[c].k;
      memset(labels, 0, sizeof(labels));
      CHECK_EQ_INT(QXApproxUtilitiesClusterize(cases[c].n, cases[c].d, points, kRowMajor2, &k, centres, centreStrides,
                                               labels, 1, cases[c].method, &error),
                   0);
      check_error(error, 10, cases[c].message);
      CHECK_EQ_INT(k, cases[c].k);
      /* The labels were set to 0, a valid cluster number, before the call. Even a failing call
         replaces them, so a caller that misses the error does not take the points for members of
         cluster 0. */
      CHECK_EQ_INT(labels[0], 65535); /* no cluster, whatever failed */
    }
    clusters = 0;
    CHECK_EQ_INT(QXApproxUtilitiesClusterize(5, 2, NULL, NULL, &clusters, NULL, NULL, NULL, 1, "bad", &error), 1);
    CHECK_EQ_INT(
        QXApproxUtilitiesClusterize(5, 2, points, kRowMajor2, NULL, centres, centreStrides, NULL, 1, NULL, &error), 0);
    check_error(error, 10, "NULL pointer to the number of clusters is given.");
    /* Must be raised again after the call with 0 clusters; a request of 0 returns early with
       success and would never reach the check of the centres. */
    clusters = 2;
    CHECK_EQ_INT(
        QXApproxUtilitiesClusterize(N, 2, points, kRowMajor2, &clusters, NULL, centreStrides, NULL, 1, NULL, &error),
        0);
    check_error(error, 10, "NULL pointer to clusters center matrix and/or strides is given");
  }
}

/* Checks the silhouette of each cluster, one number per cluster and not per point. In the first
   case the outer two clusters hold no points and get -1, and the middle one, with no populated
   rival, gets exactly 1. */
static void test_silhouettes(void) {
  static const uint64_t one[2] = {8, 8};
  static const uint64_t covarianceOne[3] = {8, 8, 8};
  static const double identity2[4] = {1, 0, 0, 1};
  /* The first of the three strides leads from cluster to cluster. With 0 one 2-by-2 matrix serves
     them all. */
  static const uint64_t covariance2[3] = {0, 16, 8}; /* every cluster the same matrix */
  double sil[9];
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  /* 1-D centres -100, 0, 100: every point belongs to the middle one; a stride of 3. */
  {
    static const double centres[3] = {-100, 0, 100};
    static const double variances[3] = {1, 1, 1};
    static const double points[4] = {-1, 0, 1, 0.5};
    memset(sil, 0, sizeof(sil));
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(4, 1, 3, points, one, centres, one, variances, covarianceOne, sil,
                                                      3, 0.95, &error),
                 1);
    CHECK(error == NULL);
    CHECK_NEAR(sil[0], -1.0, 0.0);
    CHECK_NEAR(sil[3], 1.0, 0.0);
    CHECK_NEAR(sil[6], -1.0, 0.0);
    CHECK_NEAR(sil[1], 0.0, 0.0);
  }
  /* Two 1-D clusters at 0 and 10 holding 0, 1 and 10, 11: own medians 1, nearest other
     medians 11 and 10, so both silhouettes are (11 - 1) / (11 + 2^-52). */
  {
    static const double centres[2] = {0, 10};
    static const double variances[2] = {1, 1};
    /* The points 1 and 11 lie one unit from their own centres. The probability 0 passed below
       switches off the outlier cut, so all four points take part. */
    static const double points[4] = {0, 1, 10, 11};
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(4, 1, 2, points, one, centres, one, variances, covarianceOne, sil,
                                                      1, 0.0, &error),
                 1);
    CHECK_NEAR(sil[0], 10.0 / (11.0 + 2.220446049250313e-16), 1e-15);
    CHECK_NEAR(sil[1], 10.0 / (11.0 + 2.220446049250313e-16), 1e-15);
  }
  /* The outlier threshold of d = 2 and p = 0.95 is 5.991464547107982 on the distance: a
     single point inside it gives silhouette 1, outside it -1 (every point an outlier). */
  {
    static const double centre[2] = {0, 0};
    static const struct {
      /* Position on the second axis, probability of the outlier cut and expected silhouette. With
         unit covariance and the centre at the origin the distance is x itself. The threshold -2
         ln(1 - 0.95) = 5.99146 is the chi-square quantile for 2 degrees of freedom. Both 0 and 1
         as probability mean no cut, so 6.0 is then accepted. */
      double x, p, expected;
    } cases[] = {{5.9, 0.95, 1.0},           {6.0, 0.95, -1.0}, {5.991464547107, 0.95, 1.0},
                 {5.9914645472, 0.95, -1.0}, {6.0, 0.0, 1.0},   {6.0, 1.0, 1.0}};
    size_t c;
    for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
      const double point[2] = {0.0, cases[c].x};
      CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(1, 2, 1, point, kRowMajor2, centre, kRowMajor2, identity2,
                                                        covariance2, sil, 1, cases[c].p, &error),
                   1);
      CHECK_NEAR(sil[0], cases[c].expected, 0.0);
    }
  }
  /* Covariances: all zero factors after regularisation; -1 on the diagonal cannot. */
  {
    static const double centre[2] = {1, 1};
    static const double point[2] = {1, 1};
    static const double zero[4] = {0, 0, 0, 0};
    static const double negative[4] = {-1, 0, 0, -1};
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(1, 2, 1, point, kRowMajor2, centre, kRowMajor2, zero, covariance2,
                                                      sil, 1, 0.95, &error),
                 1);
    CHECK_NEAR(sil[0], 1.0, 0.0);
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(1, 2, 1, point, kRowMajor2, centre, kRowMajor2, negative,
                                                      covariance2, sil, 1, 0.95, &error),
                 0);
    check_error(error, 10, "Failed to decompose covariance matrix");
  }
  /* No points, no clusters, no coordinates. */
  {
    /* With 0 points the point matrix may be NULL and each cluster is reported as empty, -1. With 0
       clusters the output may be NULL as well. A dimension of 0 is an error once there is a point
       and a cluster. */
    static const double centres[4] = {0, 0, 1, 1};
    sil[0] = sil[1] = 5.0;
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(0, 2, 2, NULL, NULL, centres, kRowMajor2, identity2, covariance2,
                                                      sil, 1, 0.95, &error),
                 1);
    CHECK(sil[0] == -1.0 && sil[1] == -1.0);
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(0, 2, 0, NULL, NULL, centres, kRowMajor2, identity2, covariance2,
                                                      NULL, 1, 0.95, &error),
                 1);
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(1, 0, 1, centres, kRowMajor2, centres, kRowMajor2, identity2,
                                                      covariance2, sil, 1, 0.95, &error),
                 0);
    check_error(error, 5, "Internal error.");
  }
  /* Argument errors, in the order they are checked. */
  {
    static const double data[4] = {0, 0, 1, 1};
    static const uint64_t badCovariance[3] = {12, 16, 8};
    /* The centres, the covariances and the output are all missing and the message names the
       centres. The next calls supply one more argument each, so every message shows which check
       follows. */
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(2, 2, 2, data, kRowMajor2, NULL, kRowMajor2, NULL, NULL, NULL, 1,
                                                      0.5, &error),
                 0);
    check_error(error, 10, "NULL pointer to clusters center data is given");
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(2, 2, 2, data, kRowMajor2, data, kRowMajor2, identity2, NULL,
                                                      NULL, 1, 0.5, &error),
                 0);
    check_error(error, 10, "NULL pointer to clusters covariance data is given");
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(2, 2, 2, data, kRowMajor2, data, kRowMajor2, identity2,
                                                      covariance2, NULL, 1, 0.5, &error),
                 0);
    check_error(error, 10, "NULL pointer to the silhouettes is given");
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(2, 2, 2, data, kRowMajor2, data, (const uint64_t[]){16, 4},
                                                      identity2, covariance2, sil, 1, 0.5, &error),
                 0);
    check_error(error, 3, "Strides of the 2-by-2 dimensional matrix clusters center are not 8-bytes aligned: (16, 4)");
    CHECK_EQ_INT(QXApproxUtilitiesEvaluateSilhouettes(2, 2, 2, data, kRowMajor2, data, kRowMajor2, identity2,
                                                      badCovariance, sil, 1, 0.5, &error),
                 0);
    check_error(error, 3,
                "Strides of the 2-by-2-by-2 dimensional array covariance are not 8-bytes aligned: (12, 16, 8)");
  }
}

/* ---- subsample selection ---- */

static void test_select_subsample(void) {
  /* Ten points on a line in the inputs (x, 2x), outputs x^2: the two ends are the
     farthest pair. */
  enum { N = 10 };
  double x[N * 2], y[N];
  static const uint64_t oneColumn[2] = {8, 8};
  int i;
  for (i = 0; i < N; ++i) {
    x[2 * i] = i;
    x[2 * i + 1] = 2.0 * i;
    /* The squares grow apart, so the outputs run from 0 to 8.1 and their farthest pair is again
       points 0 and 9. The same mask is therefore right whether inputs or outputs decide. */
    y[i] = (double)(i * i) / 10.0;
  }
  /* The farthest pair first: Kennard-Stone and DUPLEX with m = 2, on the inputs, or on
     the outputs when there are no inputs. */
  {
    static const struct {
      const char* method;
      uint64_t dx;
    } cases[] = {{"ks", 2}, {"duplex", 2}, {"ks", 0}, {"duplex", 0}};
    size_t c;
    for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
      unsigned char mask[N];
      QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
      int ones = 0;
      /* Filled with 7 so that the sum of the mask can be 2 only if each of the ten bytes has been
         set to 0 or 1. */
      memset(mask, 7, sizeof(mask));
      CHECK_EQ_INT(QXApproxUtilitiesSelectSubsampleCART(N, 2, cases[c].dx, cases[c].dx ? x : NULL, kRowMajor2, 1, y,
                                                        oneColumn, mask, 1, cases[c].method, &error),
                   1);
      CHECK(error == NULL);
      for (i = 0; i < N; ++i) ones += mask[i];
      CHECK_EQ_INT(ones, 2);
      CHECK(mask[0] == 1 && mask[N - 1] == 1);
    }
  }
  /* The tree selector: m distinct indices, the same in two calls and in the mask; a stride
     of 2 leaves the elements between alone. */
  {
    /* Compares three ways to the same selection: indices at a stride of 2, indices at a stride of
       1, and a mask obtained with an empty method name. Equal results also show that the choice is
       repeatable from call to call. */
    uint64_t first[2 * 4], second[4];
    unsigned char mask[2 * N];
    int k, ones = 0;
    memset(first, 0xee, sizeof(first));
    CHECK_EQ_INT(QXApproxUtilitiesSelectSubsample(N, 2, x, kRowMajor2, 1, y, oneColumn, 4, first, 2, NULL), 1);
    CHECK_EQ_INT(QXApproxUtilitiesSelectSubsample(N, 2, x, kRowMajor2, 1, y, oneColumn, 4, second, 1, NULL), 1);
    memset(mask, 9, sizeof(mask));
    CHECK_EQ_INT(QXApproxUtilitiesSelectSubsampleCART(N, 4, 2, x, kRowMajor2, 1, y, oneColumn, mask, 2, "", NULL), 1);
    for (k = 0; k < 4; ++k) {
      CHECK(first[2 * k] < N);
      CHECK_EQ_INT(first[2 * k], second[k]);
      CHECK(first[2 * k + 1] == 0xeeeeeeeeeeeeeeeeull);
      for (i = 0; i < k; ++i) CHECK(first[2 * k] != first[2 * i]);
      /* The guard keeps a wrong index from reading outside the mask; the range itself was checked
         above. */
      if (first[2 * k] < N) CHECK_EQ_INT(mask[2 * first[2 * k]], 1);
    }
    for (i = 0; i < N; ++i) {
      ones += mask[2 * i];
      CHECK_EQ_INT(mask[2 * i + 1], 9);
    }
    /* Four distinct indices were found set in the mask, so a sum of 4 proves that no other point
       is set. */
    CHECK_EQ_INT(ones, 4);
  }
  /* Every point, without reading the data or the method; nothing for m = 0. */
  {
    uint64_t all[N];
    unsigned char mask[N];
    memset(mask, 0, sizeof(mask));
    /* When all points are wanted there is nothing to choose: the answer is 0 to 9 in order, and
       the data may be NULL. */
    CHECK_EQ_INT(QXApproxUtilitiesSelectSubsample(N, 2, NULL, NULL, 1, NULL, NULL, N, all, 1, NULL), 1);
    for (i = 0; i < N; ++i) CHECK_EQ_INT(all[i], i);
    /* "DUPLEX" in capitals is an invalid name, refused below when 2 points are wanted. Here it
       passes, since the name is not looked at when all points are selected. With m = 0 even the
       zero stride and the missing mask are accepted. */
    CHECK_EQ_INT(QXApproxUtilitiesSelectSubsampleCART(N, N, 2, NULL, NULL, 1, NULL, NULL, mask, 1, "DUPLEX", NULL), 1);
    for (i = 0; i < N; ++i) CHECK_EQ_INT(mask[i], 1);
    CHECK_EQ_INT(QXApproxUtilitiesSelectSubsampleCART(N, 0, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, "bad", NULL), 1);
    /* A stride of 0 is allowed for a single index, as there is no second element that could
       overwrite it. */
    CHECK_EQ_INT(QXApproxUtilitiesSelectSubsample(N, 2, x, kRowMajor2, 1, y, oneColumn, 1, all, 0, NULL), 1);
  }
  /* Argument errors: the same checks for both, the result untouched. */
  {
    /* Each row is tried on the mask version and, if it names no method, on the index version with
       the same code and text expected. The second row wants all 10 points but has neither inputs
       nor outputs: the zero lengths are an error even where the data would not be read. */
    static const struct {
      uint64_t n, m, dx, dy;
      int nullResult, badStrides;
      uint64_t stride;
      const char* method;
      short code;
      const char* message;
    } cases[] = {
        {2, 3, 2, 1, 0, 0, 1, NULL, 10, "Trying to select more vectors than presented: 3 > 2"},
        {N, N, 0, 0, 0, 0, 1, NULL, 10, "Both, input and output vectors length is zero."},
        {N, 2, 2, 1, 1, 0, 1, NULL, 10, "NULL pointer to the selected indices buffer is given"},
        {N, 2, 2, 1, 0, 0, 0, NULL, 10, "Zero distance between elements of the selected indices buffer is given"},
        {N, 2, 2, 1, 0, 0, 1, "DUPLEX", 10, "Invalid sampling method is given: DUPLEX"},
        {N, 2, 2, 1, 0, 1, 1, "ks", 3,
         "Strides of the 10-by-2 dimensional matrix input dataset are not 8-bytes aligned: (12, 8)"},
    };
    static const uint64_t bad[2] = {12, 8};
    size_t c;
    for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
      unsigned char mask[N];
      uint64_t indices[N];
      QXErrorDescriptionImpl* error = NULL;
      memset(mask, 5, sizeof(mask));
      CHECK_EQ_INT(QXApproxUtilitiesSelectSubsampleCART(
                       cases[c].n, cases[c].m, cases[c].dx, x, cases[c].badStrides ? bad : kRowMajor2, cases[c].dy, y,
                       oneColumn, cases[c].nullResult ? NULL : mask, cases[c].stride, cases[c].method, &error),
                   0);
      check_error(error, cases[c].code, cases[c].message);
      CHECK_EQ_INT(mask[0], 5);
      if (cases[c].method) continue; /* the index selection has no method */
      CHECK_EQ_INT(QXApproxUtilitiesSelectSubsample(cases[c].n, cases[c].dx, x, cases[c].badStrides ? bad : kRowMajor2,
                                                    cases[c].dy, y, oneColumn, cases[c].m,
                                                    cases[c].nullResult ? NULL : indices, cases[c].stride, &error),
                   0);
      check_error(error, cases[c].code, cases[c].message);
    }
    {
      QXErrorDescriptionImpl* error = NULL;
      uint64_t indices[2];
      CHECK_EQ_INT(QXApproxUtilitiesSelectSubsample(N, 2, x, kRowMajor2, 1, NULL, oneColumn, 2, indices, 1, &error), 0);
      check_error(error, 10, "NULL pointer to output dataset matrix and/or strides is given");
    }
  }
}

/* ---- inputs encoding compatibility ---- */

static void test_inputs_encoding_compatibility(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  /* Starts at 7, neither yes nor no, so that the value after a call shows whether it was written. */
  short compatible = 7;
  CHECK_EQ_INT(QXApproxUtilitiesIsCompatibleInputsEncoding(NULL, m, &compatible, &error), 1);
  CHECK(error == NULL);
  CHECK_EQ_INT(compatible, 1);
  compatible = 7;
  CHECK_EQ_INT(QXApproxUtilitiesIsCompatibleInputsEncoding(NULL, m, NULL, &error), 0);
  check_error(error, 10, "Wrong usage.");
  CHECK_EQ_INT(QXApproxUtilitiesIsCompatibleInputsEncoding(NULL, NULL, &compatible, &error), 0);
  check_error(error, 10, "Wrong usage.");
  /* The failed call with the missing options manager has left the answer as it was; only a
     successful call may be trusted to have set it. */
  CHECK_EQ_INT(compatible, 7);
  CHECK_EQ_INT(QXApproxUtilitiesIsCompatibleInputsEncoding(NULL, m, NULL, NULL), 0);
  QXOptionsManagerFree(m);
}

/* ---- output transformations ---- */

static const char* option_text(QXOptionsManagerImpl* m, const char* name) {
  /* One buffer for all calls: the returned text is valid only until the next call, also one made
     through transformation_option, so two options cannot be compared with each other directly.
     Code that has to keep a text must copy it. */
  static char text[256];
  size_t size = sizeof(text);
  /* The text "(failed)" is no value these tests expect, so a failed read shows up as a failed
     comparison. */
  if (!QXOptionsManagerGetOption(m, name, text, &size)) return "(failed)";
  return text;
}

static const char* transformation_option(QXOptionsManagerImpl* m) {
  return option_text(m, "QXApprox/OutputTransformation");
}

/* Declares inputs 2 and 0 as categorical and lists their levels by input, with an empty list for
   the continuous input 1. With a NULL encoding that option stays unset, which is the case with
   nothing to encode. */
static void set_encoding_options(QXOptionsManagerImpl* m, const char* encoding) {
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/CategoricalVariables", "[2,0]"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "//Encoding/InputsEnumerators", "[[1, 2, 3], [], [0, 1, 2, 3]]"), 1);
  if (encoding) CHECK_EQ_INT(QXOptionsManagerSetOption(m, "//Encoding/InputsEncoding", encoding), 1);
}

/* Expects the texts stored by set_encoding_options; change the two functions together. */
static void check_encoding_options_unchanged(QXOptionsManagerImpl* m) {
  CHECK_EQ_STR(option_text(m, "QXApprox/CategoricalVariables"), "[2,0]");
  CHECK_EQ_STR(option_text(m, "//Encoding/InputsEnumerators"), "[[1, 2, 3], [], [0, 1, 2, 3]]");
}

/* Encodes three inputs into five, evaluates the resulting model, then uses it as the initial model
   of further calls. A successful call also rewrites the options to describe the encoded inputs,
   while a failing one or one with nothing to do must leave them as they were. */
static void test_encode_inputs(void) {
  /* Eight points: x0 in {1, 2, 3} (categorical, kept), x1 = i / 10, x2 in {0, 1, 2, 3}
     (categorical, dummy-encoded into three indicator columns, its last level none); the
     encoded inputs are the three indicators, then x0 and x1. Row-major inputs, one
     output; noise variances without strides are ignored. */
  double x[24], y[8];
  static const double noise[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  static const uint64_t xStrides[2] = {24, 8}, yStrides[2] = {8, 8};
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  int i;
  for (i = 0; i < 8; ++i) {
    /* Over eight points i % 3 and i % 4 reach every listed level of the two categorical inputs. */
    x[3 * i] = 1 + i % 3;
    x[3 * i + 1] = 0.1 * i;
    x[3 * i + 2] = i % 4;
    y[i] = x[3 * i + 1];
  }
  {
    QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
    struct QXApproxModelImpl* model;
    size_t sizeX = 0, sizeF = 0;
    set_encoding_options(m, "[[0], [1], [2, \"dummy\"]]");
    model = QXApproxUtilitiesEncodeInputs(8, 3, 1, x, xStrides, y, yStrides, noise, NULL, NULL, NULL, m, NULL, &error);
    CHECK(model != NULL);
    CHECK(error == NULL);
    if (model) {
      /* The first point has level 1 in its last input and sets one indicator. The second has level
         3, the last of the four, which is expressed by all three indicators being 0. Its -0.25
         lies outside the sample and must still pass through unchanged. */
      static const double points[2][3] = {{2, 0.5, 1}, {3, -0.25, 3}};
      int p, k;
      CHECK_EQ_INT(QXApproxModelGetSizeX(model, &sizeX, NULL), 1);
      CHECK_EQ_INT(QXApproxModelGetSizeF(model, &sizeF, NULL), 1);
      CHECK_EQ_INT((int)sizeX, 3);
      CHECK_EQ_INT((int)sizeF, 5);
      for (p = 0; p < 2; ++p) {
        /* The filler 7 is neither 0 nor 1 nor one of the inputs, so an output that is not written
           fails its check. */
        double f[5] = {7, 7, 7, 7, 7};
        int ones = 0;
        CHECK_EQ_INT(QXApproxModelCalcF(model, points[p], 1, f, 1, NULL), 1);
        for (k = 0; k < 3; ++k) {
          CHECK(f[k] == 0.0 || f[k] == 1.0);
          ones += f[k] == 1.0;
        }
        CHECK_EQ_INT(ones, p == 0 ? 1 : 0);
        CHECK_NEAR(f[3], points[p][0], 0.0);
        CHECK_NEAR(f[4], points[p][1], 0.0);
      }
      /* The model as an initial model: its encoding applies again under the same request
         and conflicts with another one (the options then stay as they are). */
      {
        /* Two fresh managers are needed, since the first call has already replaced the options in
           m by those of the encoded inputs. */
        QXOptionsManagerImpl* same = QXOptionsManagerNew("QXApprox/");
        QXOptionsManagerImpl* other = QXOptionsManagerNew("QXApprox/");
        struct QXApproxModelImpl* again;
        set_encoding_options(same, "[[0], [1], [2, \"dummy\"]]");
        set_encoding_options(other, "[[0], [1], [2, \"binary\"]]");
        again = QXApproxUtilitiesEncodeInputs(8, 3, 1, x, xStrides, y, yStrides, NULL, NULL, NULL, NULL, same, model,
                                              &error);
        CHECK(again != NULL);
        CHECK(error == NULL);
        CHECK(QXApproxUtilitiesEncodeInputs(8, 3, 1, x, xStrides, y, yStrides, NULL, NULL, NULL, NULL, other, model,
                                            &error) == NULL);
        check_error(error, 6, "The initial model is not compatible with the selected categorical input encoding.");
        check_encoding_options_unchanged(other);
        if (again) QXApproxModelFree(again, NULL);
        QXOptionsManagerFree(same);
        QXOptionsManagerFree(other);
      }
      /* Freed only here because both calls above use it as their initial model. */
      QXApproxModelFree(model, NULL);
    }
    /* Input 0 stays categorical at encoded position 3; input 2 is encoded away. */
    CHECK_EQ_STR(option_text(m, "QXApprox/CategoricalVariables"), "[3]");
    /* The levels of input 0 have moved with it to position 3; the indicator columns and the
       continuous input have empty lists. */
    CHECK_EQ_STR(option_text(m, "//Encoding/InputsEnumerators"), "[[], [], [], [1, 2, 3], []]");
    /* The request is emptied once it has been carried out, so the options no longer ask for an
       encoding of inputs that are already encoded. */
    CHECK_EQ_STR(option_text(m, "//Encoding/InputsEncoding"), "[]");
    QXOptionsManagerFree(m);
  }
  /* Nothing to encode: NULL without an error, the options untouched. A failing encoder
     (a group naming input 5 of 3) leaves them untouched too. */
  {
    QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
    set_encoding_options(m, NULL);
    CHECK(QXApproxUtilitiesEncodeInputs(8, 3, 1, x, xStrides, y, yStrides, NULL, NULL, NULL, NULL, m, NULL, &error) ==
          NULL);
    /* NULL is returned both when there is nothing to encode and on failure; only the error tells
       the two apart. */
    CHECK(error == NULL);
    check_encoding_options_unchanged(m);
    set_encoding_options(m, "[[0, 1, 2, 3, 4], [5, \"dummy\"]]");
    CHECK(QXApproxUtilitiesEncodeInputs(8, 3, 1, x, xStrides, y, yStrides, NULL, NULL, NULL, NULL, m, NULL, &error) ==
          NULL);
    check_error(error, 6, NULL);
    check_encoding_options_unchanged(m);
    /* Argument errors: the manager first, then zero counts and NULL data alike. */
    CHECK(QXApproxUtilitiesEncodeInputs(0, 3, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &error) ==
          NULL);
    check_error(error, 10, "NULL pointer to the options manager is given");
    CHECK(QXApproxUtilitiesEncodeInputs(0, 3, 1, x, xStrides, y, yStrides, NULL, NULL, NULL, NULL, m, NULL, &error) ==
          NULL);
    /* Here the data are present and the number of points is 0, yet the text is the one used for
       missing data. An empty sample is thus an error for this function, unlike for the output
       transformations. */
    check_error(error, 10, "NULL pointer to the dataset data is given");
    CHECK(QXApproxUtilitiesEncodeInputs(8, 3, 1, x, xStrides, NULL, yStrides, NULL, NULL, NULL, NULL, m, NULL,
                                        &error) == NULL);
    check_error(error, 10, "NULL pointer to the dataset data is given");
    check_encoding_options_unchanged(m);
    QXOptionsManagerFree(m);
  }
}

/* Tests the pair of functions that choose and apply a transformation per output. The applying one
   changes the outputs in place, and both store the resolved choice back in the option with one
   entry per output. Of the two outputs only the first is transformed in the first part, so the
   second shows that its neighbour is left alone. */
static void test_output_transform(void) {
  /* Four points of one input and two outputs; lnp1 maps y to ln(1 + y) for y >= 0. */
  static const double x[4] = {0, 1, 2, 3};
  static const double yRows[8] = {1, 0, 10, 1, 100, 2, 1000, 3};
  static const double yColumns[8] = {1, 10, 100, 1000, 0, 1, 2, 3};
  static const uint64_t column[2] = {8, 8};
  static const uint64_t rowMajor[2] = {16, 8}, columnMajor[2] = {8, 32};
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  int layout, i;
  /* Applied by row- and column-major outputs alike. */
  for (layout = 0; layout < 2; ++layout) {
    QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
    double y[8];
    double xs[4];
    /* The call overwrites its outputs, so each layout starts from a fresh copy; the originals are
       needed for the expected values. */
    memcpy(y, layout ? yColumns : yRows, sizeof(y));
    memcpy(xs, x, sizeof(xs));
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/OutputTransformation", "[lnp1, none]"), 1);
    CHECK_EQ_INT(QXApproxUtilitiesApplyOutputTransform(4, 1, 2, xs, column, y, layout ? columnMajor : rowMajor, NULL,
                                                       NULL, NULL, NULL, m, NULL, &error),
                 1);
    CHECK(error == NULL);
    for (i = 0; i < 4; ++i) {
      const double y0 = layout ? y[i] : y[2 * i], y1 = layout ? y[4 + i] : y[2 * i + 1];
      /* The value 1 becomes ln 2 = 0.693 and 1000 becomes ln 1001 = 6.909. yColumns serves as the
         reference for both layouts, since it holds the same numbers. */
      CHECK_NEAR(y0, log1p(yColumns[i]), 1e-15);
      CHECK_NEAR(y1, yColumns[4 + i], 0.0);
      CHECK_NEAR(xs[i], x[i], 0.0);
    }
    /* The option was set with a space after the comma and is read back without it, in the
       library's own spelling. */
    CHECK_EQ_STR(transformation_option(m), "[lnp1,none]");
    QXOptionsManagerFree(m);
  }
  /* Every output "none": nothing changes. The prior names every output: it is resolved
     and the public option is not consulted. */
  {
    QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
    double y[8];
    memcpy(y, yRows, sizeof(y));
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/OutputTransformation", "none"), 1);
    /* The cast removes const from a static array, so the call must not write to the inputs; the
       loop above has checked that it leaves them alone. */
    CHECK_EQ_INT(QXApproxUtilitiesApplyOutputTransform(4, 1, 2, (double*)x, column, y, rowMajor, NULL, NULL, NULL, NULL,
                                                       m, NULL, &error),
                 1);
    CHECK(memcmp(y, yRows, sizeof(y)) == 0);
    /* A single word is expanded to one entry per output once the number of outputs is known. */
    CHECK_EQ_STR(transformation_option(m), "[none,none]");
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/OutputTransformation", "[none,none]"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "//QXApprox/OutputTransformationPrior", "[none,lnp1]"), 1);
    /* Selection takes the outputs as constant data and only stores the choice, so the original
       array can be passed. The prior wins over the "[none,none]" in the public option. */
    CHECK_EQ_INT(QXApproxUtilitiesSelectOutputTransform(4, 1, 2, x, column, yRows, rowMajor, NULL, NULL, NULL, NULL, m,
                                                        NULL, &error),
                 1);
    CHECK_EQ_STR(transformation_option(m), "[none,lnp1]");
    QXOptionsManagerFree(m);
  }
  /* Zero counts store "none"; argument errors leave the option alone. */
  {
    QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
    CHECK_EQ_INT(QXApproxUtilitiesSelectOutputTransform(0, 1, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, m,
                                                        NULL, &error),
                 1);
    CHECK_EQ_STR(transformation_option(m), "none");
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/OutputTransformation", "lnp1"), 1);
    CHECK_EQ_INT(
        QXApproxUtilitiesApplyOutputTransform(4, 0, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, m, NULL, &error),
        1);
    /* The "lnp1" set just before is replaced: with no inputs there is nothing to transform, and
       the stored choice says so. */
    CHECK_EQ_STR(transformation_option(m), "none");
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/OutputTransformation", "[lnp1,none,none]"), 1);
    /* The list of three entries is wrong for two outputs as well, but the missing outputs are
       reported, so the data pointers are checked before the option. The next call supplies them
       and gets the option error. */
    CHECK_EQ_INT(QXApproxUtilitiesSelectOutputTransform(4, 1, 2, x, column, NULL, rowMajor, NULL, NULL, NULL, NULL, m,
                                                        NULL, &error),
                 0);
    check_error(error, 10, "NULL pointer to the dataset data is given");
    /* Both data arrays are constant and passed through casts, so the length of the option has to
       be rejected before any output is written. */
    CHECK_EQ_INT(QXApproxUtilitiesApplyOutputTransform(4, 1, 2, (double*)x, column, (double*)yRows, rowMajor, NULL,
                                                       NULL, NULL, NULL, m, NULL, &error),
                 0);
    check_error(error, 6, NULL);
    CHECK_EQ_STR(transformation_option(m), "[lnp1,none,none]");
    /* All counts are 0, which is a success when there is a manager. Without one there is nowhere
       to store the choice, so the manager is checked first. */
    CHECK_EQ_INT(QXApproxUtilitiesSelectOutputTransform(0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                                        NULL, &error),
                 0);
    check_error(error, 10, "NULL pointer to the options manager is given");
    QXOptionsManagerFree(m);
  }
}

/* The tests can be run in any order or singly, as no data or objects pass between them. The exit
   status is whatever check_summary returns, so it has to be called last, after all the checks. */
int main(void) {
  test_create_arguments();
  test_minimax();
  test_equal_points();
  test_neighborhood();
  test_tree_against_brute_force();
  test_tree_null_arguments();
  test_statistics_list();
  test_error_statistics();
  test_error_statistics_arguments();
  test_classification_error();
  test_unique_points();
  test_tolerance_to_weights();
  test_nan_marker();
  test_vector_options();
  test_distance_table();
  test_clusterize();
  test_silhouettes();
  test_select_subsample();
  test_inputs_encoding_compatibility();
  test_output_transform();
  test_encode_inputs();
  return check_summary();
}
