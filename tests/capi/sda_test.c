/* The distance-correlation checker through the public header. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXSDA.h"
#include "check.h"
#include "check_error.h"

/* Tests the distance-correlation checker, the histogram entropy function and the options builder
   against slow reference computations, figures worked by hand and the expected codes and texts of
   refused calls. A checker test fills a small row-major sample, creates a checker from it, asks
   for the correlation matrix and, where needed, hands that matrix back to the p-value call; the
   checker is freed before the sample it was made from. Random samples come from one file-wide
   generator, so the data of a test depends on the tests that ran before it. The progress callback
   keeps its log and its stop point in file-wide variables too, which the tests must reset
   themselves. */
static const double kPi = 3.14159265358979323846;

/* A row-major n-by-d sample and its byte strides. */
typedef struct {
  /* Points first, then variables. The shape and the strides are separate arrays so that they can
     be passed straight to the library as int pointers. */
  int shape[2];
  /* Counted in bytes, not elements: a 5-by-3 sample has strides 24 and 8. */
  int strides[2];
  /* Allocated by matrix() and released by the caller with free(); copying the struct copies only
     the pointer, so just one copy may free it. */
  double* data;
} Matrix;

/* Returns a dense, zero-filled sample. The zeros matter where a test leaves the data alone, as
   with x3, y4 and z4 in the creation refusals: they are finite, so the refusal comes from the
   shape and not from the values. */
static Matrix matrix(int n, int d) {
  Matrix m;
  m.shape[0] = n;
  m.shape[1] = d;
  m.strides[0] = (int)(d * sizeof(double));
  m.strides[1] = (int)sizeof(double);
  m.data = (double*)calloc((size_t)(n * d), sizeof(double));
  return m;
}

/* Indexes by the number of columns and ignores the strides, so it is valid only for the dense
   layout that matrix() creates. */
static double at(const Matrix* m, int i, int k) { return m->data[i * m->shape[1] + k]; }

/* Fixed seed of the generator behind the random samples. It is never reset, so adding, removing or
   reordering draws changes the data of the later tests, including the statistical bounds checked
   on the dummy inputs. */
static unsigned lcg_state = 12345u;
/* Advances a linear congruential generator whose unsigned arithmetic wraps without undefined
   behaviour. The low 8 bits, the least random ones of such a generator, are dropped; with a 32-bit
   unsigned the remaining 24 bits divided by 2^24 = 16777216 give a fraction in [0, 1), which is
   then stretched to the range from lo to hi. */
static double uniform(double lo, double hi) {
  lcg_state = lcg_state * 1103515245u + 12345u;
  return lo + (hi - lo) * ((lcg_state >> 8) / 16777216.0);
}

/* Ishigami inputs on [-pi, pi]^3 with a dummy fourth input; output
   sin x1 + 7 sin^2 x2 + 0.1 x3^4 sin x1. */
static void ishigami(int n, Matrix* x, Matrix* y) {
  /* Both matrices are allocated here, overwriting whatever the arguments held; the caller frees
     both data blocks. */
  int i;
  *x = matrix(n, 4);
  *y = matrix(n, 1);
  for (i = 0; i < n; ++i) {
    int k;
    /* The whole row is drawn before the output is computed from it. The fourth column is drawn as
       well but does not enter the output, which makes it the input without influence that the
       tests compare the others with. */
    for (k = 0; k < 4; ++k) x->data[i * 4 + k] = uniform(-kPi, kPi);
    y->data[i] = sin(at(x, i, 0)) + 7 * pow(sin(at(x, i, 1)), 2) + 0.1 * pow(at(x, i, 2), 4) * sin(at(x, i, 0));
  }
}

/* The squared distance correlation of column a of x and column b of y from full n-by-n
   distance matrices, double-centred or (unbiased) U-centred without the diagonal. */
static double direct(const Matrix* x, int a, const Matrix* y, int b, int unbiased) {
  /* Quadratic in time and memory, which is why it serves only samples of a few hundred points. It
     needs both columns to vary: a constant column makes its sum of squares 0 and the final
     quotient 0 / 0. */
  const int n = x->shape[0];
  double* A = (double*)malloc(sizeof(double) * (size_t)(n * n));
  double* B = (double*)malloc(sizeof(double) * (size_t)(n * n));
  double* ra = (double*)calloc((size_t)n, sizeof(double));
  double* rb = (double*)calloc((size_t)n, sizeof(double));
  double ta = 0, tb = 0, ab = 0, aa = 0, bb = 0;
  /* Divisors of the row sums and of the grand total. For n = 4 the biased form divides by 4 and
     16, plain means, while the unbiased form divides by 2 and 6, which suits a matrix whose
     diagonal is left out. */
  const double rowDiv = unbiased ? n - 2.0 : n, totalDiv = unbiased ? (n - 1.0) * (n - 2.0) : (double)n * n;
  int i, j;
  for (i = 0; i < n; ++i)
    for (j = 0; j < n; ++j) {
      /* The distance matrices are symmetric with a zero diagonal, so the row sums gathered here
         serve as column sums as well and the diagonal adds nothing to them. */
      A[i * n + j] = fabs(at(x, i, a) - at(x, j, a));
      B[i * n + j] = fabs(at(y, i, b) - at(y, j, b));
      ra[i] += A[i * n + j];
      rb[i] += B[i * n + j];
    }
  for (i = 0; i < n; ++i) {
    ta += ra[i];
    tb += rb[i];
  }
  /* A second pass is needed because centring an entry takes the finished sums of its row, its
     column and the whole matrix. */
  for (i = 0; i < n; ++i)
    for (j = 0; j < n; ++j) {
      double ca, cb;
      /* U-centring defines the diagonal as 0. Computing it from the formula below would give other
         values there and distort the three sums. */
      if (unbiased && i == j) continue;
      ca = A[i * n + j] - ra[i] / rowDiv - ra[j] / rowDiv + ta / totalDiv;
      cb = B[i * n + j] - rb[i] / rowDiv - rb[j] / rowDiv + tb / totalDiv;
      ab += ca * cb;
      aa += ca * ca;
      bb += cb * cb;
    }
  free(A);
  free(B);
  free(ra);
  free(rb);
  /* The sums are not divided by the number of terms, since the same factor would stand above and
     below the fraction and cancel. The result is the squared correlation, so no further root is
     taken. */
  return ab / sqrt(aa * bb);
}

/* Creates a checker without a Z matrix. A NULL y is passed on as a 0-dimensional matrix with null
   pointers, which means that no outputs are given and the inputs are compared with one another;
   shape and error may be NULL too. */
static QXSDADistanceCorrelationChecker* make(Matrix* x, Matrix* y, const char* options, int* shape,
                                             QXErrorDescriptionImpl** error) {
  return QXSDACheckerDistanceCorrelationNew(2, x->shape, x->data, x->strides, y ? 2 : 0, y ? y->shape : NULL,
                                            y ? y->data : NULL, y ? y->strides : NULL, 0, NULL, NULL, NULL, options,
                                            shape, error);
}

static void test_creation_refusals(void) {
  Matrix x5 = matrix(5, 3), x3 = matrix(3, 2), y4 = matrix(4, 1), z4 = matrix(4, 2), xnan = matrix(5, 3),
         yinf = matrix(5, 1), z5 = matrix(5, 1);
  /* The arrays spoil one property each: three dimensions, no points, and a row stride of 12 bytes
     that is no multiple of the 8-byte element. */
  int shape3[3] = {5, 3, 1}, empty[2] = {0, 3}, badStrides[2] = {12, 8};
  int i;
  /* One refused call per row. The X arguments are spelled out one by one so that a row can replace
     a single pointer by NULL, while y and z are whole matrices or NULL for absent. A NULL message
     marks a row that states no text, only the code. */
  struct {
    const char* name;
    int ndimX;
    int* shapeX;
    const double* dataX;
    int* stridesX;
    Matrix* y;
    Matrix* z;
    const char* options;
    short code;
    const char* message;
  } cases[] = {
      {"3-d X", 3, shape3, x5.data, x5.strides, NULL, NULL, NULL, 10,
       "X must be matrix (3-dimensional tensor is given)."},
      {"null shape", 2, NULL, x5.data, x5.strides, NULL, NULL, NULL, 10,
       "NULL pointer to the shape of the X matrix is given."},
      {"null data", 2, x5.shape, NULL, x5.strides, NULL, NULL, NULL, 10, "NULL pointer to the X matrix is given."},
      {"null strides", 2, x5.shape, x5.data, NULL, NULL, NULL, NULL, 10, "NULL pointer to the X matrix is given."},
      {"no X", 0, NULL, NULL, NULL, NULL, NULL, NULL, 10, "The required X matrix is empty."},
      {"empty X", 2, empty, x5.data, x5.strides, NULL, NULL, NULL, 10, "The required X matrix is empty."},
      {"misaligned strides", 2, x5.shape, x5.data, badStrides, NULL, NULL, NULL, 10, NULL},
      {"not JSON", 2, x5.shape, x5.data, x5.strides, NULL, NULL, "{nope", 10, NULL},
      {"not an object", 2, x5.shape, x5.data, x5.strides, NULL, NULL, "[1, 2]", 10,
       "Failed to parse JSON options list: object must be a root element."},
      {"wrong option type", 2, x5.shape, x5.data, x5.strides, NULL, NULL,
       "{\"QXSDA/Checker/DistanceCorrelation/Unbiased\": \"sometimes\"}", 6, NULL},
      {"biased, 3 points", 2, x3.shape, x3.data, x3.strides, NULL, NULL, NULL, 10,
       "The biased distance correlation requires at least 4 samples: 3 samples are given."},
      {"unbiased, 3 points", 2, x3.shape, x3.data, x3.strides, NULL, NULL,
       "{\"QXSDA/Checker/DistanceCorrelation/Unbiased\": true}", 10,
       "The unbiased distance correlation requires at least 4 samples: 3 samples are given."},
      {"partial, 3 points", 2, x3.shape, x3.data, x3.strides, NULL, &z4, NULL, 10,
       "The partial distance correlation requires at least 4 samples: 3 samples are given."},
      {"Y points", 2, x5.shape, x5.data, x5.strides, &y4, NULL, NULL, 10,
       "The number of explanatory variable points differs from the number of X variable points: 4 != 5"},
      {"Z points", 2, x5.shape, x5.data, x5.strides, NULL, &z4, NULL, 10,
       "The number of explanatory variable points differs from the number of X variable points: 4 != 5"},
      /* Non-finite data under the default "QXSDA/NanMode" raise, before any statistic. */
      {"NaN in X", 2, xnan.shape, xnan.data, xnan.strides, NULL, NULL, NULL, 4,
       "The X matrix holds a non-finite value (nan) at point 3, variable 1 (0-based); set \"QXSDA/NanMode\" to "
       "\"ignore\" to accept it."},
      {"infinity in Y", 2, x5.shape, x5.data, x5.strides, &yinf, NULL, "{\"QXSDA/NanMode\": \"raise\"}", 4,
       "The Y matrix holds a non-finite value (-inf) at point 2, variable 0 (0-based); set \"QXSDA/NanMode\" to "
       "\"ignore\" to accept it."},
      {"NaN in Z", 2, x5.shape, x5.data, x5.strides, NULL, &z5, NULL, 4, NULL},
      /* Names that are no option of the tool. */
      {"unknown name", 2, x5.shape, x5.data, x5.strides, NULL, NULL, "{\"QXSDA/Checker/Unbiased\": true}", 6,
       "Unknown option name is given: QXSDA/Checker/Unbiased"},
      {"another tool's option", 2, x5.shape, x5.data, x5.strides, NULL, NULL, "{\"QXApprox/Technique\": \"GP\"}", 6,
       "Unknown option name is given: QXApprox/Technique"},
      {"short name", 2, x5.shape, x5.data, x5.strides, NULL, NULL, "{\"Seed\": 3}", 6,
       "Unknown option name is given: Seed"},
  };
  /* The table above stores pointers, so the data may still be filled in after it, but before the
     loop runs. xnan starts as a copy of x5, which leaves the planted NaN as its only difference. */
  for (i = 0; i < 15; ++i) x5.data[i] = xnan.data[i] = i * i % 7;
  for (i = 0; i < 5; ++i) yinf.data[i] = z5.data[i] = i;
  /* Row 3, column 1 of a matrix three columns wide, element 10, matching the point 3 and variable
     1 that the expected message names. */
  xnan.data[3 * 3 + 1] = NAN;
  yinf.data[2] = -INFINITY;
  z5.data[4] = NAN;
  for (i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); ++i) {
    QXErrorDescriptionImpl* error = NULL;
    /* The -1 is a marker: a refused creation must leave the caller's shape as it was. */
    int shape[2] = {-1, -1};
    QXSDADistanceCorrelationChecker* c = QXSDACheckerDistanceCorrelationNew(
        cases[i].ndimX, cases[i].shapeX, cases[i].dataX, cases[i].stridesX, cases[i].y ? 2 : 0,
        cases[i].y ? cases[i].y->shape : NULL, cases[i].y ? cases[i].y->data : NULL,
        cases[i].y ? cases[i].y->strides : NULL, cases[i].z ? 2 : 0, cases[i].z ? cases[i].z->shape : NULL,
        cases[i].z ? cases[i].z->data : NULL, cases[i].z ? cases[i].z->strides : NULL, cases[i].options, shape, &error);
    /* Names the row, since the check below sits in a loop and is the same statement for each case. */
    if (c) fprintf(stderr, "case %s accepted\n", cases[i].name);
    CHECK(c == NULL);
    check_error(error, cases[i].code, cases[i].message);
    CHECK_EQ_INT(shape[0], -1);
    QXSDACheckerDistanceCorrelationFree(c);
  }
  /* Freeing NULL is allowed and reports 0, while freeing a real checker reports 1 (see
     test_shapes). */
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationFree(NULL), 0);
  free(x5.data);
  free(x3.data);
  free(y4.data);
  free(z4.data);
  free(xnan.data);
  free(yinf.data);
  free(z5.data);
  /* Option names compare without regard to case, and the tool's options are accepted. */
  {
    Matrix x = matrix(6, 2);
    QXErrorDescriptionImpl* error = NULL;
    QXSDADistanceCorrelationChecker* c;
    /* Gives the columns 0, 10, 9, 8, 7, 6 and 5, 4, 3, 2, 1, 0: both vary, and six points lie
       above the minimum of four, so only the options can make the creation fail. */
    for (i = 0; i < 12; ++i) x.data[i] = (i * 5) % 11;
    /* Covers three spellings at once: all lower case, a leading slash, and the plain name. */
    c = make(&x, NULL,
             "{\"qxsda/checker/distancecorrelation/unbiased\": true, "
             "\"/QXSDA/Checker/DistanceCorrelation/DependentY\": false, \"QXSDA/Seed\": 4}",
             NULL, &error);
    CHECK(c != NULL && error == NULL);
    QXSDACheckerDistanceCorrelationFree(c);
    free(x.data);
  }
}

static void test_shapes(void) {
  Matrix x, y;
  int i;
  /* The expected row count of the correlation matrix: the 2 outputs if Y is given, the 3 inputs if
     X is compared with itself, and 1 when DependentY treats the variables as one joint output. The
     column count stays at the 3 inputs. */
  struct {
    int withY;
    const char* options;
    int rows;
  } cases[] = {
      {0, NULL, 3},
      {1, NULL, 2},
      {1, "{\"/QXSDA/Checker/DistanceCorrelation/DependentY\": true}", 1},
      {0, "{\"/QXSDA/Checker/DistanceCorrelation/DependentY\": true}", 1},
  };
  x = matrix(5, 3);
  y = matrix(5, 2);
  for (i = 0; i < 15; ++i) x.data[i] = uniform(0, 1);
  for (i = 0; i < 10; ++i) y.data[i] = uniform(0, 1);
  for (i = 0; i < 4; ++i) {
    /* Starts as a non-null pointer that is no error object, so the check for NULL below proves
       that a successful call clears it. It must not be read or freed as an error. */
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)&error;
    int shape[2] = {-1, -1};
    QXSDADistanceCorrelationChecker* c = make(&x, cases[i].withY ? &y : NULL, cases[i].options, shape, &error);
    CHECK(c != NULL);
    CHECK(error == NULL);
    CHECK_EQ_INT(shape[0], cases[i].rows);
    CHECK_EQ_INT(shape[1], 3);
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationFree(c), 1);
  }
  /* A null correlationShape is accepted. */
  {
    /* The error pointer is NULL as well, so this creation runs with neither of the optional
       results. */
    QXSDADistanceCorrelationChecker* c = make(&x, &y, NULL, NULL, NULL);
    CHECK(c != NULL);
    QXSDACheckerDistanceCorrelationFree(c);
  }
  free(x.data);
  free(y.data);
}

static void test_values(void) {
  int n;
  /* Two sample sizes, 300 and 600, each checked in the biased and in the unbiased form against
     direct(). */
  for (n = 300; n <= 600; n += 300) {
    Matrix x, y;
    int unbiased;
    ishigami(n, &x, &y);
    for (unbiased = 0; unbiased <= 1; ++unbiased) {
      const char* options = unbiased ? "{\"QXSDA/Checker/DistanceCorrelation/Unbiased\": true}" : "{}";
      QXErrorDescriptionImpl* error = NULL;
      int shape[2], strides[2], colMajor[2], i;
      double r[4], t[4], ri[4];
      int* identity = (int*)malloc(sizeof(int) * (size_t)n);
      QXSDADistanceCorrelationChecker* c = make(&x, &y, options, shape, &error);
      CHECK(c != NULL);
      CHECK_EQ_INT(shape[0], 1);
      CHECK_EQ_INT(shape[1], 4);
      /* Byte strides of the 1-by-4 result: a row holds 4 doubles of 8 bytes. */
      strides[0] = 4 * 8;
      strides[1] = 8;
      CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, r, strides, NULL, 0, &error), 1);
      for (i = 0; i < 4; ++i) CHECK_NEAR(r[i], direct(&x, i, &y, 0, unbiased), 1e-12);
      /* x1 and x2 depend more than the dummy input (x3 acts only together with x1). */
      CHECK(r[0] > r[3] && r[1] > r[3]);
      /* A column-major layout fills the transposed result. */
      colMajor[0] = 8;
      /* The step between columns is the number of rows times 8 bytes. With a single row that is
         again 8, so element i still lands in t[i] and the two results can be compared bit for bit. */
      colMajor[1] = 8;
      CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, t, colMajor, NULL, 0, &error), 1);
      for (i = 0; i < 4; ++i) CHECK(t[i] == r[i]);
      /* Listing the points in their own order must reproduce the result without indices; the
         comparison allows for rounding instead of asking for equal bits. */
      for (i = 0; i < n; ++i) identity[i] = i;
      CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, ri, strides, identity, 4, &error), 1);
      for (i = 0; i < 4; ++i) CHECK_NEAR(ri[i], r[i], 1e-12);
      /* A repeated index is refused. */
      identity[1] = 0;
      CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, ri, strides, identity, 4, &error), 0);
      check_error(error, 10, NULL);
      free(identity);
      QXSDACheckerDistanceCorrelationFree(c);
    }
    free(x.data);
    free(y.data);
  }
}

static void test_without_outputs(void) {
  Matrix x = matrix(6, 2);
  /* The second column is twice the first plus 1, so its distances are exactly twice those of the
     first and the correlation is 1. */
  double v[12] = {0, 1, 1, 3, 2, 5, 3, 7, 4, 9, 5, 11}; /* an exact linear relation */
  double r[4];
  int shape[2], strides[2] = {16, 8};
  QXSDADistanceCorrelationChecker* c;
  memcpy(x.data, v, sizeof(v));
  c = make(&x, NULL, NULL, shape, NULL);
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, r, strides, NULL, 0, NULL), 1);
  /* The result is 2-by-2, inputs against inputs. The diagonal must be exactly 1 and the two
     mirrored entries equal to the last bit; only the off-diagonal value may carry rounding. */
  CHECK(r[0] == 1.0 && r[3] == 1.0);
  CHECK(r[1] == r[2]);
  CHECK_NEAR(r[1], 1.0, 1e-14);
  QXSDACheckerDistanceCorrelationFree(c);
  free(x.data);
}

static void test_constant_variables(void) {
  /* Three inputs (squares, a constant, a ramp) against two outputs (square roots, a constant) give
     a 2-by-3 result that mixes varying and constant pairs. Row 0 belongs to the varying output and
     row 1 to the constant one. */
  Matrix x = matrix(8, 3), y = matrix(8, 2);
  double r[6], aux[6];
  short markers[6];
  /* The markers are shorts, so a row of three takes 6 bytes where a row of doubles takes 24. The
     array named wrong is the true 2-by-3 shape with its sides swapped. */
  int shape[2], strides[2] = {24, 8}, mstrides[2] = {6, 2}, wrong[2] = {3, 2}, i;
  QXErrorDescriptionImpl* error = NULL;
  QXSDADistanceCorrelationChecker* c;
  for (i = 0; i < 8; ++i) {
    x.data[i * 3] = i * i;
    x.data[i * 3 + 1] = 4.0;
    x.data[i * 3 + 2] = i;
    y.data[i * 2] = sqrt((double)i);
    y.data[i * 2 + 1] = -2.0;
  }
  x.data[5 * 3 + 2] = INFINITY; /* makes the third input constant once accepted */
  /* The same data is refused under the default options, with code 4, before it is accepted with
     NanMode set to ignore. */
  c = make(&x, &y, NULL, shape, &error);
  CHECK(c == NULL);
  check_error(error, 4, NULL);
  c = make(&x, &y, "{\"QXSDA/NanMode\": \"ignore\"}", shape, NULL);
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, r, strides, NULL, 0, NULL), 1);
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(c, shape, markers, mstrides, shape, aux, strides, &error), 1);
  CHECK(error == NULL);
  /* Squares against square roots, the one pair of this sample with two usable variables: not
     marked, and with positive auxiliary information. */
  CHECK(r[0] > 0.5 && markers[0] == 0 && aux[0] > 0);
  for (i = 1; i < 3; ++i) {
    CHECK(r[i] == 0.0 && markers[i] == 1 && aux[i] == 0.0);             /* constant against varying */
    CHECK(isnan(r[3 + i]) && markers[3 + i] == 1 && isnan(aux[3 + i])); /* both constant */
  }
  /* The mirror case of the loop above: a varying input against the constant output. */
  CHECK(r[3] == 0.0 && markers[3] == 1);
  /* Shapes and NULL pointers of the auxiliary matrices. */
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(c, wrong, markers, mstrides, shape, aux, strides, &error), 0);
  check_error(error, 10, "Constant correlation markers matrix has invalid shape: 3-by-2 (2-by-3 is expected).");
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(c, shape, markers, mstrides, wrong, aux, strides, &error), 0);
  check_error(error, 10, "Auxiliary information matrix has invalid shape: 3-by-2 (2-by-3 is expected).");
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(c, shape, NULL, mstrides, shape, aux, strides, &error), 0);
  check_error(error, 10, "NULL pointer to the constant correlations markers is given.");
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(c, shape, markers, mstrides, shape, NULL, strides, &error), 0);
  check_error(error, 10, "NULL pointer to the auxiliary information matrix is given.");
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(NULL, shape, markers, mstrides, shape, aux, strides, &error), 0);
  check_error(error, 10, "NULL pointer to the internal distance correlation interface is given.");
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, wrong, r, strides, NULL, 0, &error), 0);
  check_error(error, 10, "Correlation matrix has invalid shape: 3-by-2 (2-by-3 is expected).");
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, NULL, strides, NULL, 0, &error), 0);
  check_error(error, 10, "NULL pointer to the correlation matrix is given.");
  /* Markers in a column-major layout. */
  {
    short t[6];
    /* Two bytes lead to the next row and, with two rows, four bytes to the next column. */
    int tstrides[2] = {2, 4};
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(c, shape, t, tstrides, shape, aux, strides, NULL), 1);
    /* Element i of the row-major markers has row i / 3 and column i % 3. For i = 4 that is row 1,
       column 1, found at t[1 * 2 + 1] = t[3]. */
    for (i = 0; i < 6; ++i) CHECK_EQ_INT(t[(i % 3) * 2 + i / 3], markers[i]);
  }
  QXSDACheckerDistanceCorrelationFree(c);
  free(x.data);
  free(y.data);
}

/* Constancy is relative to the variable's magnitude: a variable and a copy of it in any
   units depend fully (squared distance correlation 1, not constant); a variable whose
   range is below 1e-5 of its magnitude is constant. */
static void test_constancy_is_relative(void) {
  /* The last two scales lie where products of two distances leave the range of a double: around
     1e-200 they underflow to 0 and around 1e200 they overflow to infinity. The expected
     correlation of 1 thus rules out multiplying raw distances. */
  const double scales[] = {1.0, 1e-4, 1e-5, 1e-8, 1e-200, 1e200};
  Matrix x = matrix(10, 1), y = matrix(10, 1);
  double r[1], aux[1];
  short marker[1];
  int shape[2], strides[2] = {8, 8}, mstrides[2] = {2, 2}, i, k;
  for (k = 0; k < (int)(sizeof(scales) / sizeof(scales[0])); ++k) {
    QXSDADistanceCorrelationChecker* c;
    for (i = 0; i < 10; ++i) {
      /* Since 3 and 10 share no factor, i * 3 % 10 visits the values 0 to 9 once each in mixed
         order: 0, 3, 6, 9, 2 and so on. */
      x.data[i] = scales[k] * (i * 3 % 10);
      y.data[i] = 2 * x.data[i];
    }
    c = make(&x, &y, NULL, shape, NULL);
    CHECK(c != NULL);
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, r, strides, NULL, 0, NULL), 1);
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(c, shape, marker, mstrides, shape, aux, strides, NULL), 1);
    if (fabs(r[0] - 1) > 1e-12) fprintf(stderr, "scale %g: dCor^2 %.17g\n", scales[k], r[0]);
    CHECK_NEAR(r[0], 1.0, 1e-12);
    CHECK_EQ_INT(marker[0], 0);
    QXSDACheckerDistanceCorrelationFree(c);
  }
  /* 1000 + 1e-3 i: the range is 1e-5 of the magnitude or less, a constant. */
  for (i = 0; i < 10; ++i) x.data[i] = 1000 + 1e-3 * (i % 10) / 9;
  {
    QXSDADistanceCorrelationChecker* c = make(&x, &y, NULL, shape, NULL);
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, r, strides, NULL, 0, NULL), 1);
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(c, shape, marker, mstrides, shape, aux, strides, NULL), 1);
    CHECK(r[0] == 0.0 && marker[0] == 1);
    QXSDACheckerDistanceCorrelationFree(c);
  }
  free(x.data);
  free(y.data);
}

/* Log of the progress callback. A test that checks the log sets callCount to 0 first, and one that
   sets stopAt puts it back to -1 afterwards, or the later runs would be stopped as well. */
static int calls[8];
static int callCount;
static short stopAt = -1;
/* Stores the first 8 progress values but keeps counting beyond them, so an unexpected number of
   calls shows up without writing past the array. A result of 1 lets the run go on and 0 ends it; a
   negative stopAt never ends it. */
static short record(int evaluated) {
  if (callCount < 8) calls[callCount] = evaluated;
  ++callCount;
  return (short)(stopAt < 0 || evaluated < stopAt);
}

/* Runs the p-value call on dense matrices and checks its return value. The callback is installed
   on each run, so callCount grows here even when the test does not look at it. */
static void pvalues(QXSDADistanceCorrelationChecker* c, const int* shape, const double* r, int count, double* p,
                    QXErrorDescriptionImpl** error, short expected) {
  int strides[2] = {(int)(shape[1] * sizeof(double)), (int)sizeof(double)};
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(c, count, shape, r, strides, shape, p, strides, record, error),
               expected);
}

static void test_pvalues(void) {
  Matrix x, y;
  double r[4], p[4], q[4];
  int shape[2], strides[2] = {32, 8}, i;
  QXErrorDescriptionImpl* error = NULL;
  QXSDADistanceCorrelationChecker *c, *c101;
  ishigami(200, &x, &y);
  /* Replaces the third input after y was computed from it. The new column is a linear function of
     the output, so its correlation is 1 and no random reordering should reach it. */
  for (i = 0; i < 200; ++i) x.data[i * 4 + 2] = 3 * y.data[i] - 1; /* an exact linear pair */
  c = make(&x, &y, NULL, shape, NULL);
  /* Differs from c only in the seed, and serves to show that the seed selects the permutations. */
  c101 = make(&x, &y, "{\"QXSDA/Seed\": 101}", NULL, NULL);
  QXSDACheckerDistanceCorrelationCalc(c, shape, r, strides, NULL, 0, NULL);

  callCount = 0;
  /* With no permutations there is nothing to estimate from: the call succeeds, the p-values are
     NaN and the callback is not run. */
  pvalues(c, shape, r, 0, p, &error, 1);
  CHECK(error == NULL);
  CHECK_EQ_INT(callCount, 0);
  for (i = 0; i < 4; ++i) CHECK(isnan(p[i]));
  /* A negative count also succeeds but yields 0 instead of NaN; the sign test rules out a negative
     zero. */
  pvalues(c, shape, r, -5, p, NULL, 1);
  for (i = 0; i < 4; ++i) CHECK(p[i] == 0.0 && !signbit(p[i]));

  callCount = 0;
  /* Twenty permutations report progress at 0, 8 and 16, before each group of at most eight; no
     call announces the end at 20. */
  pvalues(c, shape, r, 20, p, NULL, 1);
  CHECK_EQ_INT(callCount, 3);
  CHECK_EQ_INT(calls[0], 0);
  CHECK_EQ_INT(calls[1], 8);
  CHECK_EQ_INT(calls[2], 16);
  CHECK(p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0); /* strong dependences */
  CHECK(p[3] > 0.0);                                /* the dummy input */

  /* The same options draw the same permutations; another seed others. */
  pvalues(c, shape, r, 20, q, NULL, 1);
  /* Compares the bytes, so the repeated run must give identical bits and not merely close values. */
  CHECK(memcmp(p, q, sizeof(p)) == 0);
  pvalues(c101, shape, r, 20, q, NULL, 1);
  CHECK(q[3] != p[3]);

  /* A callback that stops: code 7 and the p-values untouched. */
  stopAt = 8;
  for (i = 0; i < 4; ++i) q[i] = -1;
  pvalues(c, shape, r, 20, q, &error, 0);
  check_error(error, 7, "Terminated by user.");
  for (i = 0; i < 4; ++i) CHECK(q[i] == -1);
  stopAt = -1;

  /* Refusals. */
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(NULL, 8, shape, r, strides, shape, p, strides, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the internal distance correlation interface is given.");
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(c, 8, shape, NULL, strides, shape, p, strides, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the correlation matrix is given.");
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(c, 8, shape, r, strides, shape, NULL, strides, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the p-values matrix is given.");
  {
    /* The 1-by-4 shape turned round: the number of elements fits, but the call must still refuse
       it, for the correlations as well as for the p-values. */
    int wrong[2] = {4, 1};
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(c, 8, wrong, r, strides, shape, p, strides, NULL, &error), 0);
    check_error(error, 10, "Correlation matrix has invalid shape: 4-by-1 (1-by-4 is expected).");
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(c, 8, shape, r, strides, wrong, p, strides, NULL, &error), 0);
    check_error(error, 10, NULL);
  }
  QXSDACheckerDistanceCorrelationFree(c);
  QXSDACheckerDistanceCorrelationFree(c101);
  free(x.data);
  free(y.data);
}

/* Pairs without a permutation test: no p-value of 0 (the strongest evidence of dependence)
   where the correlation cannot depend on the order of the points or is undefined. 'T' is a
   real test (p in [0, 1], 0 for the strong dependences of these samples), '1' a constant
   variable beside a varying one, 'N' NaN; a marked pair is never 'T'. */
static void test_pvalues_of_undefined_tests(void) {
  enum { n = 24 };
  static const struct {
    const char* what;
    int points, inputs, outputs; /* outputs 0: no Y */
    /* Column numbers, with -1 for none. */
    int constantInput, constantOutput, nanInput;
    const char* options;
    /* One character per pair. Without Y the inputs are paired with each other, so "NTTN" has the
       pairs of a variable with itself on its diagonal, and those get no test. */
    const char* expected; /* row-major R by K */
  } cases[] = {
      {"constant output", n, 2, 1, -1, 0, -1, NULL, "11"},
      {"constant input column", n, 2, 1, 1, -1, -1, NULL, "T1"},
      {"constant input and output", n, 2, 1, 1, 0, -1, NULL, "1N"},
      {"one point", 1, 2, 1, -1, -1, -1, NULL, "NN"},
      {"NaN ignored", n, 2, 1, -1, -1, 0, "{\"QXSDA/NanMode\": \"ignore\"}", "NT"},
      {"no outputs", n, 2, 0, -1, -1, -1, NULL, "NTTN"},
      {"no outputs, a constant input", n, 2, 0, 1, -1, -1, NULL, "N11N"},
      {"unbiased, constant output", n, 2, 1, -1, 0, -1, "{\"QXSDA/Checker/DistanceCorrelation/Unbiased\": true}", "11"},
  };
  size_t c;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const int np = cases[c].points, d = cases[c].inputs, m = cases[c].outputs;
    /* y is allocated with one column even if the case has no outputs, so that it can be freed like
       the others; in that case it is not passed to the checker. */
    Matrix x = matrix(np, d), y = matrix(np, m > 0 ? m : 1);
    double r[4], p[4], q[4], aux[4];
    short markers[4];
    int shape[2] = {0, 0}, strides[2] = {d * 8, 8}, mstrides[2] = {d * 2, 2}, i, k;
    QXSDADistanceCorrelationChecker* checker;
    for (i = 0; i < np; ++i) {
      const double t = uniform(-1, 1);
      /* One random number t drives the whole row: the inputs are t and 2t + 0.1t^2 and the output
         is t^3 + t. Varying pairs are therefore strongly dependent, which is why a real test must
         end at exactly 0. */
      for (k = 0; k < d; ++k) x.data[i * d + k] = k == cases[c].constantInput ? 2.5 : t * (k + 1) + 0.1 * t * t * k;
      if (m > 0) y.data[i] = cases[c].constantOutput == 0 ? -1.0 : t * t * t + t;
    }
    /* Placed in point 3 after the sample is filled; the one case that uses it also asks for
       NanMode ignore, without which creation would fail. */
    if (cases[c].nanInput >= 0) x.data[3 * d + cases[c].nanInput] = NAN;
    checker = make(&x, m > 0 ? &y : NULL, cases[c].options, shape, NULL);
    CHECK(checker != NULL);
    if (!checker) continue;
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(checker, shape, r, strides, NULL, 0, NULL), 1);
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationAuxData(checker, shape, markers, mstrides, shape, aux, strides, NULL),
                 1);
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(checker, 16, shape, r, strides, shape, p, strides, NULL, NULL),
                 1);
    /* The fixed answers do not depend on the number of permutations. */
    CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(checker, 0, shape, r, strides, shape, q, strides, NULL, NULL),
                 1);
    for (k = 0; k < shape[0] * shape[1]; ++k) {
      const char e = cases[c].expected[k];
      const int ok = e == 'T' ? p[k] == 0.0 && markers[k] == 0 && isnan(q[k])
                              : (e == '1' ? p[k] == 1.0 && q[k] == 1.0 : isnan(p[k]) && isnan(q[k]));
      if (!ok)
        fprintf(stderr, "%s, pair %d: p %g (%g without permutations), marker %d, correlation %g, expected %c\n",
                cases[c].what, k, p[k], q[k], markers[k], r[k], e);
      CHECK(ok);
      CHECK(!markers[k] || e != 'T');
    }
    QXSDACheckerDistanceCorrelationFree(checker);
    free(x.data);
    free(y.data);
  }
}

/* Dummy inputs: 20 inputs independent of the output. Under independence the permutation
   p-values are uniform on [0, 1]: their mean lies near 1/2 (within three standard errors,
   0.5 +- 3 * 0.29 / sqrt(20)) and at most 3 of 20 fall below 0.05 (a binomial(20, 0.05)
   tail of 1.6 %); a permutation test that is always or never significant fails both. */
static void test_pvalues_of_dummy_inputs(void) {
  enum { n = 200, k = 20 };
  Matrix x = matrix(n, k), y = matrix(n, 1);
  double r[k], p[k], mean = 0;
  int shape[2], strides[2] = {k * 8, 8}, i, j, small = 0;
  QXSDADistanceCorrelationChecker* c;
  for (i = 0; i < n; ++i) {
    for (j = 0; j < k; ++j) x.data[i * k + j] = uniform(-1, 1);
    /* The output comes from a draw of its own, so no input carries information about it. */
    y.data[i] = sin(3 * uniform(-1, 1));
  }
  c = make(&x, &y, NULL, shape, NULL);
  CHECK(c != NULL);
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, r, strides, NULL, 0, NULL), 1);
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(c, 200, shape, r, strides, shape, p, strides, NULL, NULL), 1);
  for (j = 0; j < k; ++j) {
    CHECK(p[j] >= 0 && p[j] <= 1);
    mean += p[j] / k;
    if (p[j] < 0.05) ++small;
  }
  if (fabs(mean - 0.5) > 0.195 || small > 3) fprintf(stderr, "dummy p-values: mean %g, %d below 0.05\n", mean, small);
  /* The bound is 3 * 0.29 / sqrt(20), about 0.195. The seed is fixed, so the outcome repeats from
     run to run, but it shifts if earlier tests draw more or fewer numbers. */
  CHECK(fabs(mean - 0.5) <= 0.195);
  CHECK(small <= 3);
  QXSDACheckerDistanceCorrelationFree(c);
  free(x.data);
  free(y.data);
}

/* The mutual information, entropies and cross-validation score of a serial histogram. */
static void histogram_reference(int n, int bx, const double* x, int by, const double* y, double* out) {
  double minX = x[0], maxX = x[0], minY = y[0], maxY = y[0], s = 0, mi = 0, hx = 0, hy = 0;
  double* p = (double*)calloc((size_t)(bx * by), sizeof(double));
  double* px = (double*)calloc((size_t)bx, sizeof(double));
  double* py = (double*)calloc((size_t)by, sizeof(double));
  int i, j, k;
  for (i = 1; i < n; ++i) {
    minX = fmin(minX, x[i]);
    maxX = fmax(maxX, x[i]);
    minY = fmin(minY, y[i]);
    maxY = fmax(maxY, y[i]);
  }
  for (i = 0; i < n; ++i) {
    /* The largest value maps to bx itself, one past the last bin, and is moved back on the next
       line. With values 0 to 3 and 3 bins, the value 3 gives 3 and goes to bin 2, where the value
       2 already lies. */
    int ix = (int)((x[i] - minX) * (bx / (maxX - minX))), iy = (int)((y[i] - minY) * (by / (maxY - minY)));
    p[(ix < bx ? ix : bx - 1) * by + (iy < by ? iy : by - 1)] += 1.0 / n;
  }
  for (j = 0; j < bx; ++j)
    for (k = 0; k < by; ++k) {
      px[j] += p[j * by + k];
      py[k] += p[j * by + k];
      s += p[j * by + k] * p[j * by + k];
    }
  /* Needs the finished marginals, hence a separate pass. Empty cells are skipped: their
     contribution is 0 in the limit, but the logarithm of 0 would turn the sum into NaN. */
  for (j = 0; j < bx; ++j)
    for (k = 0; k < by; ++k)
      if (p[j * by + k] > 0) mi += p[j * by + k] * log(p[j * by + k] / (px[j] * py[k]));
  for (j = 0; j < bx; ++j)
    if (px[j] > 0) hx -= px[j] * log(px[j]);
  for (k = 0; k < by; ++k)
    if (py[k] > 0) hy -= py[k] * log(py[k]);
  out[0] = mi;
  out[1] = hx;
  out[2] = hy;
  /* Here s is the sum of squared cell frequencies. Four points in four cells of a 3-by-2 histogram
     give s = 1/4 and (2 - 5/4) * 6 / 3 = 1.5, the first row of the table in test_entropy. */
  out[3] = (2 - (n + 1.0) * s) * bx * by / (n - 1.0);
  free(p);
  free(px);
  free(py);
}

static void test_entropy(void) {
  struct {
    int n, bx, by;
    double x[4], y[4];
    /* Expected figures in natural logarithms. In the first row x has bin frequencies 1/4, 1/4 and
       1/2, so its entropy is ln 2 + 0.5 ln 2 = 1.5 ln 2. */
    double mi, hx, hy, cv;
  } cases[] = {
      /* x falls in bins 0, 1, 2, 2. */
      {4, 3, 2, {0, 1, 2, 3}, {0, 1, 0, 1}, 0.5 * log(2.0), 1.5 * log(2.0), log(2.0), 1.5},
      {4, 2, 2, {0, 0, 1, 1}, {0, 1, 0, 1}, 0, log(2.0), log(2.0), 1},
      {4, 2, 2, {0, 0, 1, 1}, {0, 0, 1, 1}, log(2.0), log(2.0), log(2.0), -2.0 / 3},
      {3, 1, 1, {0, 1, 2}, {3, 1, 2}, 0, 0, 0, -1},
  };
  double out[4], ref[4];
  QXErrorDescriptionImpl* error = NULL;
  int i;
  for (i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); ++i) {
    CHECK_EQ_INT(QXSDACheckerEntropy(cases[i].n, cases[i].bx, cases[i].x, 8, cases[i].by, cases[i].y, 8, &out[0],
                                     &out[1], &out[2], &out[3], &error),
                 1);
    CHECK(error == NULL);
    /* Both sides are shifted by 1, which keeps the compared numbers away from 0, the expected
       value in some rows. */
    CHECK_NEAR(out[0] + 1, cases[i].mi + 1, 1e-15);
    CHECK_NEAR(out[1] + 1, cases[i].hx + 1, 1e-15);
    CHECK_NEAR(out[2] + 1, cases[i].hy + 1, 1e-15);
    CHECK_NEAR(out[3], cases[i].cv, 1e-15);
  }
  /* A large sample, strided, against a serial histogram. */
  {
    const int n = 50000;
    /* The pairs are stored interleaved, so each variable has a stride of 16 bytes and y begins one
       element after x. The separate copies exist because the reference takes no strides. */
    double* xy = (double*)malloc(sizeof(double) * 2 * (size_t)n);
    double* x = (double*)malloc(sizeof(double) * (size_t)n);
    double* y = (double*)malloc(sizeof(double) * (size_t)n);
    int k;
    for (k = 0; k < n; ++k) {
      x[k] = xy[2 * k] = uniform(-1, 1);
      y[k] = xy[2 * k + 1] = x[k] * x[k] + 0.1 * uniform(0, 1);
    }
    CHECK_EQ_INT(QXSDACheckerEntropy(n, 32, xy, 16, 24, xy + 1, 16, &out[0], &out[1], &out[2], &out[3], NULL), 1);
    histogram_reference(n, 32, x, 24, y, ref);
    for (k = 0; k < 4; ++k) CHECK_NEAR(out[k], ref[k], 1e-12);
    free(xy);
    free(x);
    free(y);
  }
  /* Bin counts far above the sample: the histogram keeps the occupied cells only. Four
     points in four distinct rows and columns: each cell 1/4, so the mutual information and
     both entropies are ln 4 and cvRisk = (2 - 5 / 4) bx by / 3. */
  {
    const double xs[4] = {0, 1, 2, 3}, ys[4] = {3, 0, 2, 1};
    /* 46340 squared is 2147395600, just under the largest 32-bit int, 2147483647; the rows with a
       single bin on one side reach that limit exactly. */
    const int bins[][2] = {{12000, 12000}, {46340, 46340}, {2147483647, 1}, {1, 2147483647}};
    int b;
    for (b = 0; b < 4; ++b) {
      const int rows = bins[b][0] > 1 && bins[b][1] > 1;
      CHECK_EQ_INT(
          QXSDACheckerEntropy(4, bins[b][0], xs, 8, bins[b][1], ys, 8, &out[0], &out[1], &out[2], &out[3], &error), 1);
      CHECK(error == NULL);
      /* With a single bin on either side, one variable says nothing about the other and the mutual
         information drops to 0, while the entropy of the finely binned variable stays ln 4. */
      CHECK_NEAR(out[0], rows ? log(4.0) : 0.0, 1e-15);
      CHECK_NEAR(out[1], bins[b][0] > 1 ? log(4.0) : 0.0, 1e-15);
      CHECK_NEAR(out[2], bins[b][1] > 1 ? log(4.0) : 0.0, 1e-15);
      /* Divided by the number of cells to bring the score back to a small number. Both branches
         equal 0.25, because the four points occupy four distinct cells even when one side has a
         single bin. */
      CHECK_NEAR(out[3] / ((double)bins[b][0] * bins[b][1]), rows ? 0.25 : (2 - 5 * 0.25) / 3, 1e-15);
    }
  }
  /* All outputs null: 1 without reading the data; a null pointer still fails first. */
  {
    double bad[2] = {NAN, 1};
    error = (QXErrorDescriptionImpl*)&error;
    /* The NaN, the bin count of 0 and the stride of 3 would each be grounds for refusal, yet the
       call succeeds because no output is requested. */
    CHECK_EQ_INT(QXSDACheckerEntropy(2, 0, bad, 3, 1, bad, 8, NULL, NULL, NULL, NULL, &error), 1);
    CHECK(error == NULL);
    CHECK_EQ_INT(QXSDACheckerEntropy(2, 1, NULL, 8, 1, bad, 8, NULL, NULL, NULL, NULL, &error), 0);
    check_error(error, 10, "NULL pointer to the data is given.");
  }
  /* Refusals write nothing. */
  {
    /* Valid data, a constant variable and one with an infinity. Constant data is refused because
       its range of 0 cannot be divided into bins. */
    double xs[4] = {0, 1, 2, 3}, ys[4] = {1, 0, 1, 0}, cs[4] = {2, 2, 2, 2}, nan[4] = {0, INFINITY, 1, 2};
    struct {
      /* A row breaks one argument and leaves the rest valid: a bin count below 1, a product of
         65536 * 65536 = 2^32 cells, a stride that is too small, misaligned or zero, fewer than two
         points, and finally the data itself. */
      int n, bx, sx, by, sy;
      const double *x, *y;
    } refused[] = {
        {4, 0, 8, 2, 8, xs, ys},  {4, 2, 8, -1, 8, xs, ys}, {4, 65536, 8, 65536, 8, xs, ys}, {4, 2, 4, 2, 8, xs, ys},
        {4, 2, 8, 2, 12, xs, ys}, {4, 2, 0, 2, 8, xs, ys},  {1, 2, 8, 2, 8, xs, ys},         {-3, 2, 8, 2, 8, xs, ys},
        {4, 2, 8, 2, 8, cs, ys},  {4, 2, 8, 2, 8, xs, cs},  {4, 2, 8, 2, 8, nan, ys},        {4, 2, 8, 2, 8, xs, nan},
    };
    for (i = 0; i < (int)(sizeof(refused) / sizeof(refused[0])); ++i) {
      /* The score is the only output requested. One is needed, as a call without outputs succeeds
         unread, and the odd start value reveals any write. */
      double cv = -7;
      CHECK_EQ_INT(QXSDACheckerEntropy(refused[i].n, refused[i].bx, refused[i].x, refused[i].sx, refused[i].by,
                                       refused[i].y, refused[i].sy, NULL, NULL, NULL, &cv, &error),
                   0);
      /* The last two rows, 10 and 11, hold the infinity, in x and in y; only for them is the text
         compared. */
      check_error(error, 10, i >= 10 ? "Non-finite data value is given." : NULL);
      CHECK(cv == -7);
    }
  }
}

/* Equal-width bins do not depend on the scale of the data: 100 integer-valued pairs times a
   power of two give the same figures bit for bit, also where max - min exceeds the largest
   double (times 2^1018) and where the spread lies among the subnormal numbers (times
   2^-1074). An entropy and the mutual information are never negative: a variable whose
   points all share one bin has entropy exactly 0 and no mutual information, whatever the
   bins of the other. */
static void test_entropy_scales_and_signs(void) {
  enum { n = 100 };
  static const int scales[] = {-5, 1018, -1074, 600};
  double x[n], y[n], sx[n], sy[n], ref[4], out[4];
  QXErrorDescriptionImpl* error = NULL;
  size_t t;
  int i, k;
  for (i = 0; i < n; ++i) {
    /* As 101 is prime, the values are distinct; they run from -50 to 50. The range of 100 times
       2^1018 exceeds the largest double although each scaled value is finite, and integers times
       2^-1074 are still exact subnormal numbers. */
    const int u = (i * 37) % 101 - 50;
    x[i] = (double)u;
    y[i] = (double)(u * u / 50 + (i * 13) % 7 - 30);
  }
  CHECK_EQ_INT(QXSDACheckerEntropy(n, 5, x, 8, 5, y, 8, &ref[0], &ref[1], &ref[2], &ref[3], NULL), 1);
  CHECK(ref[0] > 0.1 && ref[1] > 1 && ref[2] > 1);
  for (t = 0; t < sizeof scales / sizeof scales[0]; ++t) {
    for (i = 0; i < n; ++i) {
      sx[i] = ldexp(x[i], scales[t]);
      sy[i] = ldexp(y[i], scales[t]);
    }
    /* NaN equals nothing, so an output that the call leaves unwritten fails the comparison below
       instead of passing with the figure of the previous scale. */
    for (k = 0; k < 4; ++k) out[k] = NAN;
    CHECK_EQ_INT(QXSDACheckerEntropy(n, 5, sx, 8, 5, sy, 8, &out[0], &out[1], &out[2], &out[3], &error), 1);
    if (error) check_error(error, 0, NULL);
    for (k = 0; k < 4; ++k)
      if (!(out[k] == ref[k])) {
        fprintf(stderr, "times 2^%d: figure %d is %.17g, unscaled %.17g\n", scales[t], k, out[k], ref[k]);
        CHECK(0);
      }
  }
  /* One bin for one variable and as many bins as the limit allows for the other. */
  {
    static const int bins[][2] = {{2147483647, 1}, {1, 2147483647}, {46340, 1}, {1, 3}, {3, 1}};
    size_t b;
    for (b = 0; b < sizeof bins / sizeof bins[0]; ++b) {
      /* A variable with one bin must have entropy exactly 0; the -1 only marks the other case,
         where the sole demand is that the entropy is not negative. */
      const double hx = bins[b][0] == 1 ? 0.0 : -1, hy = bins[b][1] == 1 ? 0.0 : -1;
      CHECK_EQ_INT(QXSDACheckerEntropy(n, bins[b][0], x, 8, bins[b][1], y, 8, &out[0], &out[1], &out[2], &out[3], NULL),
                   1);
      CHECK(out[0] == 0.0 && !signbit(out[0]));
      CHECK(out[1] >= 0 && out[2] >= 0);
      if (hx == 0) CHECK(out[1] == 0.0 && !signbit(out[1]));
      if (hy == 0) CHECK(out[2] == 0.0 && !signbit(out[2]));
    }
  }
  /* Many bin counts on pseudo-random data: nothing negative, and the mutual information at
     most either entropy. */
  {
    /* The pairs of these counts include 46340 by 46340, the largest square that still fits the
       limit on the number of cells. */
    static const int counts[] = {1, 2, 3, 7, 10, 64, 1000, 46340};
    size_t a, c;
    for (i = 0; i < n; ++i) {
      sx[i] = uniform(-1, 1);
      sy[i] = sx[i] * sx[i] + uniform(0, 0.2);
    }
    for (a = 0; a < sizeof counts / sizeof counts[0]; ++a)
      for (c = 0; c < sizeof counts / sizeof counts[0]; ++c) {
        CHECK_EQ_INT(
            QXSDACheckerEntropy(n, counts[a], sx, 8, counts[c], sy, 8, &out[0], &out[1], &out[2], &out[3], NULL), 1);
        CHECK(out[0] >= 0 && out[1] >= 0 && out[2] >= 0);
        /* The allowance covers rounding only: in exact arithmetic the mutual information cannot
           exceed the entropy of either variable. */
        CHECK(out[0] <= out[1] + 1e-12 && out[0] <= out[2] + 1e-12);
      }
  }
}

/* A permutation batch over many 32-point tiles on the pool. */
static void test_pvalues_large(void) {
  const int n = 2000;
  Matrix x = matrix(n, 2), y = matrix(n, 1);
  double r[2], p[2];
  int shape[2], strides[2] = {16, 8}, i;
  QXSDADistanceCorrelationChecker* c;
  for (i = 0; i < n; ++i) {
    x.data[2 * i] = uniform(-1, 1);
    x.data[2 * i + 1] = uniform(-1, 1);
    /* The output follows the square of the first input, a dependence that plain linear correlation
       would miss on a range symmetric about 0. The second input is independent, and its p-value is
       left unchecked. */
    y.data[i] = x.data[2 * i] * x.data[2 * i] + 0.05 * uniform(-1, 1);
  }
  c = make(&x, &y, NULL, shape, NULL);
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationCalc(c, shape, r, strides, NULL, 0, NULL), 1);
  CHECK_EQ_INT(QXSDACheckerDistanceCorrelationPValue(c, 8, shape, r, strides, shape, p, strides, NULL, NULL), 1);
  CHECK(p[0] == 0.0);
  QXSDACheckerDistanceCorrelationFree(c);
  free(x.data);
  free(y.data);
}

static void test_builder(void) {
  QXSDABuilderAPI* builder = QXSDABuilderAPINew(0, 0);
  QXOptionsManagerImpl *manager = NULL, *again = NULL;
  char text[4096];
  size_t size = sizeof(text), count = 0;
  CHECK(builder != NULL);
  CHECK_EQ_INT(QXSDABuilderAPIGetOptionsManager(builder, &manager), 1);
  /* Asking twice must give the same manager. The test releases only the builder, so the pointer is
     not to be used after that. */
  CHECK_EQ_INT(QXSDABuilderAPIGetOptionsManager(builder, &again), 1);
  CHECK(manager != NULL && manager == again);
  CHECK_EQ_INT(QXSDABuilderAPIGetOptionsManager(NULL, &again), 0);
  CHECK_EQ_INT(QXSDABuilderAPIGetOptionsManager(builder, NULL), 0);
  /* A NULL text buffer is accepted here; the call still succeeds and delivers the count. */
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(manager, &count, NULL, &size), 1);
  /* The total number of options the builder offers, to be updated whenever one is added or
     removed. */
  CHECK_EQ_INT(count, 47);
  CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXSDA/MaxParallel", "0"), 1);
  /* The size is passed by pointer and may come back changed, so the full capacity is restored
     before the buffer is used again. */
  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetValidatedOption(manager, "QXSDA/MaxParallel", text, &size), 1);
  CHECK_EQ_STR(text, "0");
  /* A refused value reports 0 and leaves its explanation in the manager, where the text must list
     the accepted techniques. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXSDA/Checker/Technique", "Pearson"), 0);
  size = sizeof(text);
  QXOptionsManagerGetLastError(manager, text, &size);
  CHECK(strstr(text, "'KendallCorrelation', 'SpearmanCorrelation'") != NULL);
  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(manager, "QXSDA/Selector/Criteria/MaxLookAheadSteps", text, &size), 1);
  CHECK(strstr(text, "[0, 4294967295]") != NULL);
  CHECK_EQ_INT(QXSDABuilderAPIFree(builder), 1);
  CHECK_EQ_INT(QXSDABuilderAPIFree(NULL), 0);
}

/* The order of the calls decides which random numbers a test receives: test_entropy draws first,
   and its 100000 numbers shift the samples of the tests after it. A new test that draws numbers
   disturbs the others least at the end. */
int main(void) {
  test_builder();
  test_entropy();
  test_entropy_scales_and_signs();
  test_creation_refusals();
  test_shapes();
  test_values();
  test_without_outputs();
  test_constant_variables();
  test_constancy_is_relative();
  test_pvalues();
  test_pvalues_of_dummy_inputs();
  test_pvalues_of_undefined_tests();
  test_pvalues_large();
  return check_summary();
}
