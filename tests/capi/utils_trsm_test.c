/* The triangular solves QXUtilsDTRSM and QXUtilsDTRSV as a C caller uses them: every status
   of the argument checks in one table (the arrays sized exactly, so that a read or write
   outside them shows under the address sanitizer), the results of every CBLAS case against
   the reference CBLAS, negative leading dimensions and increments against a plain solve
   written here, and each right-hand side of QXUtilsDTRSM with the bits QXUtilsDTRSV gives
   it, on 1 and on 16 pool threads. */
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXUtils.h"
#include "check.h"

/* The reference CBLAS of the tests (the enumerations are plain int codes). */
void cblas_dtrsm(int order, int side, int uplo, int transA, int diag, int M, int N, double alpha, const double* A,
                 int lda, double* B, int ldb);
void cblas_dtrsv(int order, int uplo, int transA, int diag, int N, const double* A, int lda, double* X, int incX);

enum { ROW = 101, COL = 102, NOTRANS = 111, TRANS = 112, UPPER = 121, LOWER = 122, NONUNIT = 131, UNIT = 132 };
enum { LEFT = 141, RIGHT = 142 };

static uint64_t state = 88172645463325252ULL;
static double next_value(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return (double)(state >> 11) * 0x1p-53 - 0.5;
}

/* A k x k triangle with leading dimension ld in the given order: a dominant diagonal (NaN
   with a unit diagonal, which must not be read), small entries in the triangle and NaN in
   the other one (never read either). */
static double* triangle(int order, int uplo, int diag, int k, int ld) {
  double* a = malloc(sizeof(double) * (size_t)k * (size_t)ld);
  int i, j;
  for (i = 0; i < k; ++i)
    for (j = 0; j < ld; ++j) {
      /* (r, c) is the element this memory position holds. */
      const int r = order == ROW ? i : j, c = order == ROW ? j : i;
      double v = NAN;
      if (j >= k)
        v = NAN;
      else if (r == c)
        v = diag == UNIT ? NAN : 2.0 + fabs(next_value());
      else if ((uplo == UPPER) == (c > r))
        v = next_value() / k;
      a[(size_t)i * (size_t)ld + (size_t)j] = v;
    }
  return a;
}

static double* random_values(size_t n) {
  double* b = malloc(sizeof(double) * n);
  size_t i;
  for (i = 0; i < n; ++i) b[i] = next_value() * 4.0;
  return b;
}

static int flip(int trans) { return trans == NOTRANS ? TRANS : NOTRANS; }

static int close_enough(double a, double b) { return fabs(a - b) <= 1e-12 * (1.0 + fabs(b)); }

/* ---- statuses ---------------------------------------------------------------------- */

struct TrsmCase {
  int order, side, uplo, trans, diag, M, N;
  double alpha;
  int hasA, lda, hasB, ldb;
  int expected;
};

static void test_trsm_statuses(void) {
  static const struct TrsmCase cases[] = {
      /* Codes first, uplo before everything. */
      {7, LEFT, 120, NOTRANS, NONUNIT, 3, 3, 1.0, 1, 3, 1, 3, 3},
      {ROW, LEFT, LOWER, 113, NONUNIT, 3, 3, 1.0, 1, 3, 1, 3, 4},
      {7, 0, LOWER, NOTRANS, 130, 3, 3, 1.0, 1, 3, 1, 3, 5},
      {7, 0, LOWER, NOTRANS, UNIT, 3, 3, 1.0, 1, 3, 1, 3, 1},
      {ROW, 0, LOWER, NOTRANS, UNIT, 3, 3, 1.0, 1, 3, 1, 3, 2},
      /* Nothing to do, whatever the other count and the arrays. */
      {ROW, LEFT, LOWER, NOTRANS, UNIT, 0, -5, NAN, 0, 0, 0, 0, 0},
      {COL, RIGHT, UPPER, TRANS, UNIT, -5, 0, NAN, 0, 0, 0, 0, 0},
      {ROW, LEFT, LOWER, NOTRANS, UNIT, -1, 3, 1.0, 1, 3, 1, 3, 6},
      {ROW, LEFT, LOWER, NOTRANS, UNIT, 3, -1, 1.0, 1, 3, 1, 3, 7},
      {ROW, LEFT, LOWER, NOTRANS, UNIT, 3, 3, NAN, 1, 3, 1, 3, 8},
      {ROW, LEFT, LOWER, NOTRANS, UNIT, 3, 3, 1.0, 1, 3, 0, 3, 11},
      {ROW, LEFT, LOWER, NOTRANS, UNIT, 3, 4, 1.0, 1, 3, 1, 3, 12},
      {COL, LEFT, LOWER, NOTRANS, UNIT, 4, 3, 1.0, 1, 4, 1, 3, 12},
      {ROW, RIGHT, LOWER, NOTRANS, UNIT, 3, 4, 1.0, 1, 4, 1, -3, 12},
      /* alpha 0 clears B and never looks at A. */
      {ROW, LEFT, LOWER, NOTRANS, UNIT, 3, 4, 0.0, 0, 0, 1, 4, 0},
      {ROW, LEFT, LOWER, NOTRANS, UNIT, 3, 4, 1.0, 0, 3, 1, 4, 9},
      {ROW, LEFT, LOWER, NOTRANS, UNIT, 3, 4, 1.0, 1, 2, 1, 4, 10},
      {ROW, RIGHT, LOWER, NOTRANS, UNIT, 3, 4, 1.0, 1, 3, 1, 4, 10},
      {COL, RIGHT, UPPER, TRANS, UNIT, 3, 4, 1.0, 1, -3, 1, 3, 10},
      {ROW, LEFT, LOWER, NOTRANS, NONUNIT, 3, 4, 1.0, 1, -3, 1, -4, 0},
  };
  size_t c;
  for (c = 0; c < sizeof cases / sizeof *cases; ++c) {
    const struct TrsmCase* t = &cases[c];
    const int k = t->side == RIGHT ? t->N : t->M;
    const size_t bRows = t->order == ROW ? (size_t)(t->M > 0 ? t->M : 0) : (size_t)(t->N > 0 ? t->N : 0);
    const size_t bSize = bRows * (size_t)abs(t->ldb);
    const size_t aSize = (size_t)(k > 0 ? k : 0) * (size_t)abs(t->lda);
    double *A = NULL, *B = NULL, *Bkept = NULL;
    const double* aArg = NULL;
    double* bArg = NULL;
    short status;
    size_t i;
    if (t->hasA && aSize) {
      A = malloc(sizeof(double) * aSize);
      for (i = 0; i < aSize; ++i) A[i] = 1.0 + (double)(i % 3);
      aArg = t->lda < 0 ? A + (size_t)(k - 1) * (size_t)(-t->lda) : A;
    }
    if (t->hasB && bSize) {
      B = random_values(bSize);
      Bkept = malloc(sizeof(double) * bSize);
      memcpy(Bkept, B, sizeof(double) * bSize);
      bArg = t->ldb < 0 ? B + (bRows - 1) * (size_t)(-t->ldb) : B;
    }
    status =
        QXUtilsDTRSM(t->order, t->side, t->uplo, t->trans, t->diag, t->M, t->N, t->alpha, aArg, t->lda, bArg, t->ldb);
    if (status != t->expected) fprintf(stderr, "  DTRSM case %u\n", (unsigned)c);
    CHECK_EQ_INT(status, t->expected);
    if (B && t->expected != 0) CHECK(memcmp(B, Bkept, sizeof(double) * bSize) == 0);
    if (B && t->alpha == 0.0) {
      int zero = 1;
      for (i = 0; i < bSize; ++i) zero = zero && B[i] == 0.0;
      CHECK(zero);
    }
    free(A);
    free(B);
    free(Bkept);
  }
}

struct TrsvCase {
  int order, uplo, trans, diag, N, hasA, lda, hasX, incX, expected;
};

static void test_trsv_statuses(void) {
  static const struct TrsvCase cases[] = {
      {7, 120, NOTRANS, NONUNIT, 3, 1, 3, 1, 1, 2},  {7, LOWER, 113, NONUNIT, 3, 1, 3, 1, 1, 3},
      {7, LOWER, NOTRANS, 0, 3, 1, 3, 1, 1, 4},      {7, LOWER, NOTRANS, UNIT, 3, 1, 3, 1, 1, 1},
      {ROW, LOWER, NOTRANS, UNIT, 0, 0, 0, 0, 0, 0}, {ROW, LOWER, NOTRANS, UNIT, -2, 1, 3, 1, 1, 5},
      {ROW, LOWER, NOTRANS, UNIT, 3, 0, 3, 1, 1, 6}, {ROW, LOWER, NOTRANS, UNIT, 3, 1, 2, 1, 1, 7},
      {COL, UPPER, TRANS, UNIT, 3, 1, -2, 1, 1, 7},  {ROW, LOWER, NOTRANS, UNIT, 3, 1, 3, 0, 1, 8},
      {ROW, LOWER, NOTRANS, UNIT, 3, 1, 3, 1, 0, 9}, {ROW, LOWER, NOTRANS, UNIT, 3, 1, -3, 1, -2, 0},
  };
  size_t c;
  for (c = 0; c < sizeof cases / sizeof *cases; ++c) {
    const struct TrsvCase* t = &cases[c];
    const size_t n = (size_t)(t->N > 0 ? t->N : 0);
    const size_t aSize = n * (size_t)abs(t->lda), xSize = n ? (n - 1) * (size_t)abs(t->incX) + 1 : 0;
    double *A = NULL, *X = NULL, *Xkept = NULL;
    const double* aArg = NULL;
    double* xArg = NULL;
    short status;
    size_t i;
    if (t->hasA && aSize) {
      A = malloc(sizeof(double) * aSize);
      for (i = 0; i < aSize; ++i) A[i] = 2.0;
      aArg = t->lda < 0 ? A + (n - 1) * (size_t)(-t->lda) : A;
    }
    if (t->hasX && xSize) {
      X = random_values(xSize);
      Xkept = malloc(sizeof(double) * xSize);
      memcpy(Xkept, X, sizeof(double) * xSize);
      xArg = t->incX < 0 ? X + xSize - 1 : X;
    }
    status = QXUtilsDTRSV(t->order, t->uplo, t->trans, t->diag, t->N, aArg, t->lda, xArg, t->incX);
    if (status != t->expected) fprintf(stderr, "  DTRSV case %u\n", (unsigned)c);
    CHECK_EQ_INT(status, t->expected);
    if (X && t->expected != 0) CHECK(memcmp(X, Xkept, sizeof(double) * xSize) == 0);
    free(A);
    free(X);
    free(Xkept);
  }
}

/* A zero on a stored diagonal fails the solve; with a unit diagonal it is not read. */
static void test_singular(void) {
  double A[4] = {1.0, 0.0, 5.0, 0.0}, B[4] = {1, 2, 3, 4}, x[2] = {1, 2};
  CHECK_EQ_INT(QXUtilsDTRSV(ROW, LOWER, NOTRANS, NONUNIT, 2, A, 2, x, 1), -1);
  CHECK_EQ_INT(QXUtilsDTRSV(ROW, LOWER, NOTRANS, UNIT, 2, A, 2, x, 1), 0);
  CHECK(x[0] == 1.0 && x[1] == 2.0 - 5.0);
  CHECK_EQ_INT(QXUtilsDTRSM(ROW, LEFT, LOWER, NOTRANS, NONUNIT, 2, 2, 1.0, A, 2, B, 2), -1);
  CHECK_EQ_INT(QXUtilsDTRSM(ROW, RIGHT, UPPER, TRANS, NONUNIT, 2, 2, 1.0, A, 2, B, 2), -1);
  CHECK_EQ_INT(QXUtilsDTRSM(ROW, RIGHT, LOWER, NOTRANS, NONUNIT, 2, 2, 1.0, A, 2, B, 2), -1);
  CHECK_EQ_INT(QXUtilsDTRSM(ROW, RIGHT, LOWER, NOTRANS, UNIT, 2, 2, 1.0, A, 2, B, 2), 0);
}

/* ---- values -------------------------------------------------------------------------- */

static const int orders[] = {ROW, COL}, sides[] = {LEFT, RIGHT}, uplos[] = {UPPER, LOWER};
static const int transes[] = {NOTRANS, TRANS}, diags[] = {NONUNIT, UNIT};

static void test_against_reference(void) {
  const int M = 37, N = 29;
  const double alphas[] = {1.0, -2.5};
  int o, s, u, t, d, a;
  for (o = 0; o < 2; ++o)
    for (s = 0; s < 2; ++s)
      for (u = 0; u < 2; ++u)
        for (t = 0; t < 2; ++t)
          for (d = 0; d < 2; ++d)
            for (a = 0; a < 2; ++a) {
              const int k = sides[s] == LEFT ? M : N, lda = k + 3;
              const int ldb = (orders[o] == ROW ? N : M) + 2, rows = orders[o] == ROW ? M : N;
              double* A = triangle(orders[o], uplos[u], diags[d], k, lda);
              double* B = random_values((size_t)rows * (size_t)ldb);
              double* R = malloc(sizeof(double) * (size_t)rows * (size_t)ldb);
              int i, same = 1;
              memcpy(R, B, sizeof(double) * (size_t)rows * (size_t)ldb);
              CHECK_EQ_INT(
                  QXUtilsDTRSM(orders[o], sides[s], uplos[u], transes[t], diags[d], M, N, alphas[a], A, lda, B, ldb),
                  0);
              cblas_dtrsm(orders[o], sides[s], uplos[u], transes[t], diags[d], M, N, alphas[a], A, lda, R, ldb);
              for (i = 0; i < rows * ldb; ++i)
                if (i % ldb < ldb - 2) same = same && close_enough(B[i], R[i]);
              if (!same) fprintf(stderr, "  DTRSM %d %d %d %d %d alpha %g differs\n", o, s, u, t, d, alphas[a]);
              CHECK(same);
              if (a == 0 && s == 0) {
                /* The first column of B as one vector. */
                double* x = random_values((size_t)k * 3);
                double* y = malloc(sizeof(double) * (size_t)k * 3);
                memcpy(y, x, sizeof(double) * (size_t)k * 3);
                CHECK_EQ_INT(QXUtilsDTRSV(orders[o], uplos[u], transes[t], diags[d], k, A, lda, x, 3), 0);
                cblas_dtrsv(orders[o], uplos[u], transes[t], diags[d], k, A, lda, y, 3);
                same = 1;
                for (i = 0; i < 3 * k; ++i) same = same && close_enough(x[i], y[i]);
                if (!same) fprintf(stderr, "  DTRSV %d %d %d %d differs\n", o, u, t, d);
                CHECK(same);
                free(x);
                free(y);
              }
              free(A);
              free(B);
              free(R);
            }
}

/* op(A) of a row-major view (rows ld apart, possibly backwards) as a dense k x k matrix. */
static void dense_op(const double* A, int lda, int k, int uplo, int trans, int diag, double* T) {
  int i, j;
  for (i = 0; i < k; ++i)
    for (j = 0; j < k; ++j) {
      const int r = trans == TRANS ? j : i, c = trans == TRANS ? i : j;
      double v = 0.0;
      if (r == c)
        v = diag == UNIT ? 1.0 : A[(ptrdiff_t)r * lda + c];
      else if ((uplo == UPPER) == (c > r))
        v = A[(ptrdiff_t)r * lda + c];
      T[i * k + j] = v;
    }
}

/* Solves the dense triangular T x = b (T lower or upper as it is filled) in place. */
static void plain_solve(const double* T, int k, double* x, ptrdiff_t inc) {
  int lower = 1, i, j;
  for (i = 0; i < k && lower; ++i)
    for (j = i + 1; j < k; ++j)
      if (T[i * k + j] != 0.0) lower = 0;
  if (lower) {
    for (i = 0; i < k; ++i) {
      double s = x[i * inc];
      for (j = 0; j < i; ++j) s -= T[i * k + j] * x[j * inc];
      x[i * inc] = s / T[i * k + i];
    }
  } else {
    for (i = k - 1; i >= 0; --i) {
      double s = x[i * inc];
      for (j = i + 1; j < k; ++j) s -= T[i * k + j] * x[j * inc];
      x[i * inc] = s / T[i * k + i];
    }
  }
}

/* Negative leading dimensions of A and B and a negative increment, row-major: the pointer
   addresses the first logical row or element. */
static void test_negative_strides(void) {
  const int M = 11, N = 7;
  int s, u, t, d;
  for (s = 0; s < 2; ++s)
    for (u = 0; u < 2; ++u)
      for (t = 0; t < 2; ++t)
        for (d = 0; d < 2; ++d) {
          const int k = sides[s] == LEFT ? M : N, lda = -(k + 1), ldb = -(N + 2);
          double* F = triangle(ROW, uplos[u], diags[d], k, k + 1);
          double* A = malloc(sizeof(double) * (size_t)k * (size_t)(k + 1));
          double* B = random_values((size_t)M * (size_t)(N + 2));
          double* E = malloc(sizeof(double) * (size_t)M * (size_t)(N + 2));
          double* T = malloc(sizeof(double) * (size_t)k * (size_t)k);
          const double* a0 = A + (size_t)(k - 1) * (size_t)(k + 1);
          double* b0 = B + (size_t)(M - 1) * (size_t)(N + 2);
          double* e0 = E + (size_t)(M - 1) * (size_t)(N + 2);
          double x[3 * 11], y[3 * 11];
          int i, j, same = 1;
          /* Logical row i of A is row i of the triangle F, stored backwards. */
          for (i = 0; i < k; ++i)
            memcpy(A + (size_t)(k - 1 - i) * (size_t)(k + 1), F + (size_t)i * (size_t)(k + 1),
                   sizeof(double) * (size_t)(k + 1));
          memcpy(E, B, sizeof(double) * (size_t)M * (size_t)(N + 2));
          CHECK_EQ_INT(QXUtilsDTRSM(ROW, sides[s], uplos[u], transes[t], diags[d], M, N, -2.5, a0, lda, b0, ldb), 0);
          for (i = 0; i < M; ++i)
            for (j = 0; j < N; ++j) e0[(ptrdiff_t)i * ldb + j] *= -2.5;
          if (sides[s] == LEFT) {
            dense_op(a0, lda, k, uplos[u], transes[t], diags[d], T);
            for (j = 0; j < N; ++j) plain_solve(T, k, e0 + j, ldb);
          } else {
            dense_op(a0, lda, k, uplos[u], flip(transes[t]), diags[d], T);
            for (i = 0; i < M; ++i) plain_solve(T, k, e0 + (ptrdiff_t)i * ldb, 1);
          }
          for (i = 0; i < M; ++i)
            for (j = 0; j < N; ++j) same = same && close_enough(b0[(ptrdiff_t)i * ldb + j], e0[(ptrdiff_t)i * ldb + j]);
          if (!same) fprintf(stderr, "  negative strides: DTRSM %d %d %d %d differs\n", s, u, t, d);
          CHECK(same);
          for (i = 0; i < 3 * k; ++i) x[i] = y[i] = next_value();
          CHECK_EQ_INT(QXUtilsDTRSV(ROW, uplos[u], transes[t], diags[d], k, a0, lda, x + 3 * (k - 1), -3), 0);
          dense_op(a0, lda, k, uplos[u], transes[t], diags[d], T);
          plain_solve(T, k, y + 3 * (k - 1), -3);
          same = 1;
          for (i = 0; i < 3 * k; ++i) same = same && close_enough(x[i], y[i]);
          if (!same) fprintf(stderr, "  negative strides: DTRSV %d %d %d differs\n", u, t, d);
          CHECK(same);
          free(F);
          free(A);
          free(B);
          free(E);
          free(T);
        }
}

/* op(A) X = alpha B (left) or X op(A) = alpha B (right) in long double, B as the test
   passes it (element (i, j) of the logical M x N matrix at i * rs + j * cs from b0): the
   logical triangle read from the stored one, its other triangle zero, a unit diagonal 1. */
static void reference_solve(int order, int side, int uplo, int trans, int diag, int M, int N, double alpha,
                            const double* A, int lda, const double* b0, ptrdiff_t rs, ptrdiff_t cs, long double* X) {
  const int k = side == LEFT ? M : N, count = side == LEFT ? N : M;
  long double* T = malloc(sizeof(long double) * (size_t)k * (size_t)k);
  long double* x = malloc(sizeof(long double) * (size_t)k);
  int i, j, r, lower;
  /* T = op(A) for the left side, op(A)' for the right one: T x = alpha b for each vector. */
  for (i = 0; i < k; ++i)
    for (j = 0; j < k; ++j) {
      const int opT = (trans == TRANS) != (side == RIGHT);
      const int row = opT ? j : i, col = opT ? i : j;
      long double v = 0.0L;
      if (row == col)
        v = diag == UNIT ? 1.0L
                         : A[(ptrdiff_t)row * (order == ROW ? lda : 1) + (ptrdiff_t)col * (order == ROW ? 1 : lda)];
      else if ((uplo == UPPER) == (col > row))
        v = A[(ptrdiff_t)row * (order == ROW ? lda : 1) + (ptrdiff_t)col * (order == ROW ? 1 : lda)];
      T[(size_t)i * (size_t)k + (size_t)j] = v;
    }
  lower = ((uplo == LOWER) != (trans == TRANS)) != (side == RIGHT);
  for (r = 0; r < count; ++r) {
    for (i = 0; i < k; ++i)
      x[i] = (long double)alpha *
             (side == LEFT ? b0[(ptrdiff_t)i * rs + (ptrdiff_t)r * cs] : b0[(ptrdiff_t)r * rs + (ptrdiff_t)i * cs]);
    for (j = 0; j < k; ++j) {
      const int i0 = lower ? j : k - 1 - j;
      long double v = x[i0];
      for (i = 0; i < k; ++i)
        if (i != i0 && (lower ? i < i0 : i > i0)) v -= T[(size_t)i0 * (size_t)k + (size_t)i] * x[i];
      x[i0] = v / T[(size_t)i0 * (size_t)k + (size_t)i0];
    }
    for (i = 0; i < k; ++i) X[(size_t)r * (size_t)k + (size_t)i] = x[i];
  }
  free(T);
  free(x);
}

/* Orders of the triangle and right-hand sides: sizes on both sides of the 128-row blocks
   of the blocked solve, right-hand sides on both sides of its 64-column strips and of the
   512 columns copied at a time, padded leading dimensions, B stored backwards (negative
   ldb). */
struct BlockCase {
  int K, C, negativeB;
};
static const struct BlockCase block_cases[] = {{1, 3, 0},    {2, 2, 0},   {127, 9, 0},  {128, 70, 0}, {129, 5, 0},
                                               {300, 21, 0}, {260, 2, 1}, {130, 17, 1}, {5, 530, 1}};
enum { BLOCK_CASES = sizeof block_cases / sizeof *block_cases, VARIANTS = 32 };

/* Every variant of every case against the long-double solve (normwise error within
   1e-13 of the largest element, the triangles being well conditioned); outputs[c][v]
   keeps each result of the first pass, and later passes (another pool size) must give
   its bits. */
static void test_blocked_solves(double* outputs[BLOCK_CASES][VARIANTS], int first) {
  int c, v;
  for (c = 0; c < BLOCK_CASES; ++c)
    for (v = 0; v < VARIANTS; ++v) {
      const struct BlockCase* bc = &block_cases[c];
      const int o = v & 1, s = (v >> 1) & 1, u = (v >> 2) & 1, t = (v >> 3) & 1, d = (v >> 4) & 1;
      const int left = sides[s] == LEFT, M = left ? bc->K : bc->C, N = left ? bc->C : bc->K;
      const int lda = bc->K + 1, width = (orders[o] == ROW ? N : M) + 1, rows = orders[o] == ROW ? M : N;
      const int ldb = bc->negativeB ? -width : width;
      const size_t size = (size_t)rows * (size_t)width;
      const ptrdiff_t rs = orders[o] == ROW ? ldb : 1, cs = orders[o] == ROW ? 1 : ldb;
      double *A, *B, *kept, *b0;
      const double* k0;
      long double* X;
      long double err = 0.0L, big = 0.0L;
      int i, j;
      /* The same data on every pass. */
      state = 88172645463325252ULL + (uint64_t)(c * VARIANTS + v);
      A = triangle(orders[o], uplos[u], diags[d], bc->K, lda);
      B = random_values(size);
      kept = malloc(sizeof(double) * size);
      X = malloc(sizeof(long double) * (size_t)M * (size_t)N);
      b0 = bc->negativeB ? B + (size_t)(rows - 1) * (size_t)width : B;
      k0 = bc->negativeB ? kept + (size_t)(rows - 1) * (size_t)width : kept;
      memcpy(kept, B, sizeof(double) * size);
      CHECK_EQ_INT(QXUtilsDTRSM(orders[o], sides[s], uplos[u], transes[t], diags[d], M, N, -2.5, A, lda, b0, ldb), 0);
      if (first) {
        reference_solve(orders[o], sides[s], uplos[u], transes[t], diags[d], M, N, -2.5, A, lda, k0, rs, cs, X);
        for (i = 0; i < M; ++i)
          for (j = 0; j < N; ++j) {
            const long double ref = left ? X[(size_t)j * (size_t)M + (size_t)i] : X[(size_t)i * (size_t)N + (size_t)j];
            const long double got = b0[(ptrdiff_t)i * rs + (ptrdiff_t)j * cs];
            err = fabsl(got - ref) > err ? fabsl(got - ref) : err;
            big = fabsl(ref) > big ? fabsl(ref) : big;
          }
        if (!(err <= 1e-13L * big))
          fprintf(stderr, "  blocked: K %d C %d variant %d error %Lg of %Lg\n", bc->K, bc->C, v, err, big);
        CHECK(err <= 1e-13L * big);
        /* The padding of each stored row or column is never written. */
        for (i = 0; i < (int)size; ++i)
          if (i % width == width - 1) CHECK(B[i] == kept[i]);
        outputs[c][v] = B;
        B = NULL;
      } else {
        const int same = memcmp(B, outputs[c][v], sizeof(double) * size) == 0;
        if (!same) fprintf(stderr, "  blocked: K %d C %d variant %d differs across pool sizes\n", bc->K, bc->C, v);
        CHECK(same);
      }
      free(A);
      free(B);
      free(kept);
      free(X);
    }
}

int main(void) {
  const int threads[] = {1, 16};
  static double* outputs[BLOCK_CASES][VARIANTS];
  int p, c, v;
  test_trsm_statuses();
  test_trsv_statuses();
  test_singular();
  test_against_reference();
  test_negative_strides();
  for (p = 0; p < 2; ++p) {
    QXParallelizationSetup* setup = QXApproxSetupParallelization(threads[p], 0, NULL);
    CHECK(setup != NULL);
    test_blocked_solves(outputs, p == 0);
    CHECK_EQ_INT(QXApproxCleanupParallelization(setup), 1);
  }
  for (c = 0; c < BLOCK_CASES; ++c)
    for (v = 0; v < VARIANTS; ++v) free(outputs[c][v]);
  return check_summary();
}
