/* The Moré–Garbow–Hillstrom problems of unconstrained minimization (ACM TOMS 7 (1981) 17–41),
   written from their published definitions: each is f(x) = sum_i r_i(x)^2 over its m
   residuals, given with the residuals' Jacobian, its standard start x0, its published minimum
   f* and, where the paper gives one, the value at another local minimum. The instances (n, m)
   are those of the project's table; the starts 10 x0 and 100 x0 are the caller's. Plain C;
   every function is static so that each runner compiles its own copy. */
#ifndef ANVIL_BENCH_MGH_PROBLEMS_H
#define ANVIL_BENCH_MGH_PROBLEMS_H

#include <math.h>
#include <string.h>

/* These limits size the static buffers of mgh_value and the stack arrays of mgh_chebyquad, and
   nothing checks them at run time. The instances with n = m = 100 use them in full, so raise them
   before adding a larger one. */
#define MGH_MAX_N 100
#define MGH_MAX_M 100
#define MGH_PI 3.14159265358979323846

/* The residuals r (m of them) at x and, where J is not NULL, their Jacobian, row by row
   (m x n, every entry written). */
typedef void (*MGHResiduals)(int n, int m, const double* x, double* r, double* J);

/* One residual function may serve several instances, so n and m are passed on each call. They must
   suit the function: some use m as a loop bound, while others write a fixed number of rows or one
   derived from n. */
typedef struct MGHInstance {
  const char* name;
  int number; /* the problem's number in the paper */
  int n, m;
  MGHResiduals residuals;
  void (*start)(int n, double* x);
  double optimum;     /* f* */
  double alternative; /* the value at another local minimum, NAN where none is given */
  double startValue;  /* f(x0) as published, NAN where the table does not check one */
} MGHInstance;

/* Row-major access that picks up J and n from the enclosing function, so both names must exist
   there. With n = 3, MGH_J(2, 1) is J[7]. */
#define MGH_J(i, j) J[(size_t)(i) * (size_t)n + (size_t)(j)]
/* Lets the residual functions write only their nonzero entries. It must run before the first write
   to J, since it wipes the whole matrix; a null J means that only residuals are wanted. */
static void mgh_clear(int n, int m, double* J) {
  if (J) memset(J, 0, sizeof(double) * (size_t)n * (size_t)m);
}

/* 1 Rosenbrock. */
static void mgh_rosenbrock(int n, int m, const double* x, double* r, double* J) {
  r[0] = 10 * (x[1] - x[0] * x[0]), r[1] = 1 - x[0];
  mgh_clear(n, m, J);
  /* The comma chain is a single statement, so the null check covers all of its assignments.
     Splitting it at the commas would need braces. Entry (1, 1) stays at the zero left by
     mgh_clear. */
  if (J) MGH_J(0, 0) = -20 * x[0], MGH_J(0, 1) = 10, MGH_J(1, 0) = -1;
}
static void mgh_rosenbrock_start(int n, double* x) {
  (void)n;
  /* Here r = (-4.4, 2.2), so f = 19.36 + 4.84 = 24.2, the start value in the instance table. */
  x[0] = -1.2, x[1] = 1;
}

/* 2 Freudenstein and Roth. */
static void mgh_freudroth(int n, int m, const double* x, double* r, double* J) {
  /* Both cubics in t are written in Horner form, while the Jacobian uses the expanded derivatives:
     5t^2 - t^3 - 2t gives 10t - 3t^2 - 2. At x = (5, 4) the cubics are 8 and 24, so both residuals
     vanish. */
  const double t = x[1];
  r[0] = -13 + x[0] + ((5 - t) * t - 2) * t;
  r[1] = -29 + x[0] + ((t + 1) * t - 14) * t;
  mgh_clear(n, m, J);
  if (J) {
    MGH_J(0, 0) = 1, MGH_J(0, 1) = 10 * t - 3 * t * t - 2;
    MGH_J(1, 0) = 1, MGH_J(1, 1) = 3 * t * t + 2 * t - 14;
  }
}
static void mgh_freudroth_start(int n, double* x) {
  (void)n;
  x[0] = 0.5, x[1] = -2;
}

/* 3 Powell badly scaled. */
static void mgh_powellbs(int n, int m, const double* x, double* r, double* J) {
  /* The product is scaled by 1e4 while the second residual is of order one. At the start (0, 1)
     the residuals are -1 and about 0.368, and the derivative of the first by x[1] is zero because
     x[0] is. */
  r[0] = 1e4 * x[0] * x[1] - 1;
  r[1] = exp(-x[0]) + exp(-x[1]) - 1.0001;
  mgh_clear(n, m, J);
  if (J) MGH_J(0, 0) = 1e4 * x[1], MGH_J(0, 1) = 1e4 * x[0], MGH_J(1, 0) = -exp(-x[0]), MGH_J(1, 1) = -exp(-x[1]);
}
static void mgh_powellbs_start(int n, double* x) {
  (void)n;
  x[0] = 0, x[1] = 1;
}

/* 4 Brown badly scaled. */
static void mgh_brownbs(int n, int m, const double* x, double* r, double* J) {
  /* All three residuals vanish at (1e6, 2e-6), since the product is then 2. The two variables
     differ there by a factor of 5e11, so a step size that suits one does not suit the other. */
  r[0] = x[0] - 1e6, r[1] = x[1] - 2e-6, r[2] = x[0] * x[1] - 2;
  mgh_clear(n, m, J);
  if (J) MGH_J(0, 0) = 1, MGH_J(1, 1) = 1, MGH_J(2, 0) = x[1], MGH_J(2, 1) = x[0];
}
/* Shared by several instances, so a change here moves the start of all of them. */
static void mgh_ones_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 1;
}

/* 5 Beale. */
static void mgh_beale(int n, int m, const double* x, double* r, double* J) {
  static const double y[3] = {1.5, 2.25, 2.625};
  mgh_clear(n, m, J);
  for (int i = 0; i < 3; ++i) {
    /* The exponent is the one-based row number, so its derivative carries the factor i + 1 and the
       power i. At x = (3, 0.5) the rows give 1.5 - 3 * 0.5, 2.25 - 3 * 0.75 and 2.625 - 3 * 0.875,
       all zero. */
    const double p = pow(x[1], i + 1);
    r[i] = y[i] - x[0] * (1 - p);
    if (J) MGH_J(i, 0) = -(1 - p), MGH_J(i, 1) = x[0] * (i + 1) * pow(x[1], i);
  }
}

/* 6 Jennrich and Sampson (m = 10). */
static void mgh_jennrich(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  for (int i = 0; i < m; ++i) {
    /* The exponent grows with the row, so distant points overflow quickly. With x[1] = 40, which
       is 100 times the start, row 10 holds exp(400), about 5e173, and its square is infinite in
       double. */
    const double k = i + 1, a = exp(k * x[0]), b = exp(k * x[1]);
    r[i] = 2 + 2 * k - (a + b);
    if (J) MGH_J(i, 0) = -k * a, MGH_J(i, 1) = -k * b;
  }
}
static void mgh_jennrich_start(int n, double* x) {
  (void)n;
  x[0] = 0.3, x[1] = 0.4;
}

/* 7 Helical valley: theta = atan(x1 / x0) / (2 pi), plus 1/2 where x0 < 0. */
static void mgh_helical(int n, int m, const double* x, double* r, double* J) {
  /* q is the squared radius in the first two coordinates and s the radius. The angle below is in
     turns: it lies in (-1/4, 1/4) for x[0] > 0 and in (1/4, 3/4) for x[0] < 0. It therefore jumps
     by a full turn across the negative x[1] axis, where the last branch picks -1/4. */
  const double q = x[0] * x[0] + x[1] * x[1], s = sqrt(q);
  double theta;
  if (x[0] > 0)
    theta = atan(x[1] / x[0]) / (2 * MGH_PI);
  else if (x[0] < 0)
    theta = atan(x[1] / x[0]) / (2 * MGH_PI) + 0.5;
  else
    theta = x[1] >= 0 ? 0.25 : -0.25;
  r[0] = 10 * (x[2] - 10 * theta), r[1] = 10 * (s - 1), r[2] = x[2];
  mgh_clear(n, m, J);
  if (J) {
    /* On the axis q is 0 and so are the numerators that use d. Dividing by 1 then yields 0 instead
       of 0/0. */
    const double d = q > 0 ? 2 * MGH_PI * q : 1;
    MGH_J(0, 0) = 100 * x[1] / d, MGH_J(0, 1) = -100 * x[0] / d, MGH_J(0, 2) = 10;
    /* The radius has no derivative at zero, so on the axis these two entries keep the zeros from
       mgh_clear. */
    if (s > 0) MGH_J(1, 0) = 10 * x[0] / s, MGH_J(1, 1) = 10 * x[1] / s;
    MGH_J(2, 2) = 1;
  }
}
static void mgh_helical_start(int n, double* x) {
  (void)n;
  /* The angle here is half a turn and the radius is 1, so r = (-50, 0, 0) and f = 2500. */
  x[0] = -1, x[1] = 0, x[2] = 0;
}

/* 8 Bard. */
static void mgh_bard(int n, int m, const double* x, double* r, double* J) {
  static const double y[15] = {0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39,
                               0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39};
  mgh_clear(n, m, J);
  /* The loop runs over the 15 table entries and not over m, so the instance must have m = 15. */
  for (int i = 0; i < 15; ++i) {
    /* u counts up from 1, v counts down from 15 and w is the smaller of the two: row i = 0 has (1,
       15, 1) and row i = 9 has (10, 6, 6). The model divides by d, so it has a pole where v * x[1]
       + w * x[2] is zero. */
    const double u = i + 1, v = 16 - (i + 1), w = u < v ? u : v, d = v * x[1] + w * x[2];
    r[i] = y[i] - (x[0] + u / d);
    if (J) MGH_J(i, 0) = -1, MGH_J(i, 1) = u * v / (d * d), MGH_J(i, 2) = u * w / (d * d);
  }
}

/* 9 Gaussian. */
static void mgh_gaussian(int n, int m, const double* x, double* r, double* J) {
  static const double y[15] = {0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
                               0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009};
  mgh_clear(n, m, J);
  for (int i = 0; i < 15; ++i) {
    /* t falls from 3.5 to -3.5 in steps of one half, matching the symmetric data. The derivative
       by x[2] is positive in d because d itself decreases as x[2] grows. */
    const double t = (8 - (i + 1)) / 2.0, d = t - x[2], e = exp(-x[1] * d * d / 2);
    r[i] = x[0] * e - y[i];
    if (J) MGH_J(i, 0) = e, MGH_J(i, 1) = -x[0] * e * d * d / 2, MGH_J(i, 2) = x[0] * e * x[1] * d;
  }
}
static void mgh_gaussian_start(int n, double* x) {
  (void)n;
  x[0] = 0.4, x[1] = 1, x[2] = 0;
}

/* 10 Meyer. */
static void mgh_meyer(int n, int m, const double* x, double* r, double* J) {
  static const double y[16] = {34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744,
                               8261,  7030,  6005,  5147,  4427,  3820,  3307,  2872};
  mgh_clear(n, m, J);
  for (int i = 0; i < 16; ++i) {
    /* t runs from 50 to 125, so the model has a pole where x[2] = -t. At the start d is 300 in the
       first row and e = exp(4000 / 300) is about 6.2e5, which makes the first residual about
       -22,400. */
    const double t = 45 + 5 * (i + 1), d = t + x[2], e = exp(x[1] / d);
    r[i] = x[0] * e - y[i];
    if (J) MGH_J(i, 0) = e, MGH_J(i, 1) = x[0] * e / d, MGH_J(i, 2) = -x[0] * e * x[1] / (d * d);
  }
}
static void mgh_meyer_start(int n, double* x) {
  (void)n;
  x[0] = 0.02, x[1] = 4000, x[2] = 250;
}

/* 11 Gulf research and development (m = 99). */
static void mgh_gulf(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  for (int i = 0; i < m; ++i) {
    /* t must not exceed 1, or the power would get a negative base and return NaN; m = 99 keeps it
       within 0.01 to 0.99. At x = (50, 25, 1.5) the power 1.5 undoes the 2/3, so p = -50 log(t), e
       = t and the residual is zero. */
    const double t = (i + 1) / 100.0, y = 25 + pow(-50 * log(t), 2.0 / 3.0), d = y - x[1], a = fabs(d);
    const double p = pow(a, x[2]), e = exp(-p / x[0]);
    r[i] = e - t;
    if (J) {
      MGH_J(i, 0) = e * p / (x[0] * x[0]);
      /* Where a is 0, the power with a negative exponent and the logarithm are infinite, so both
         derivatives are set to 0. The sign factor comes from differentiating fabs(d), with d
         decreasing in x[1]. */
      MGH_J(i, 1) = a > 0 ? e * x[2] * pow(a, x[2] - 1) * (d > 0 ? 1 : -1) / x[0] : 0;
      MGH_J(i, 2) = a > 0 ? -e * p * log(a) / x[0] : 0;
    }
  }
}
static void mgh_gulf_start(int n, double* x) {
  (void)n;
  x[0] = 5, x[1] = 2.5, x[2] = 0.15;
}

/* 12 Box three-dimensional (m = 10). */
static void mgh_box3d(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  for (int i = 0; i < m; ++i) {
    /* c does not depend on x. The residuals vanish at (1, 10, 1), at (10, 1, -1), and wherever
       x[0] = x[1] with x[2] = 0, so a zero value does not identify a single point. */
    const double t = 0.1 * (i + 1), a = exp(-t * x[0]), b = exp(-t * x[1]), c = exp(-t) - exp(-10 * t);
    r[i] = a - b - x[2] * c;
    if (J) MGH_J(i, 0) = -t * a, MGH_J(i, 1) = t * b, MGH_J(i, 2) = -c;
  }
}
static void mgh_box3d_start(int n, double* x) {
  (void)n;
  x[0] = 0, x[1] = 10, x[2] = 20;
}

/* 13 Powell singular, and 22 its extension: blocks of four variables. */
static void mgh_powellsing(int n, int m, const double* x, double* r, double* J) {
  const double s5 = sqrt(5.0), s10 = sqrt(10.0);
  mgh_clear(n, m, J);
  /* n must be a multiple of 4 and m equal to n: a shorter last block is skipped and its residuals
     are left unwritten. */
  for (int k = 0; k + 3 < n; k += 4) {
    const double a = x[k + 1] - 2 * x[k + 2], b = x[k] - x[k + 3];
    r[k] = x[k] + 10 * x[k + 1];
    r[k + 1] = s5 * (x[k + 2] - x[k + 3]);
    r[k + 2] = a * a;
    r[k + 3] = s10 * b * b;
    if (J) {
      MGH_J(k, k) = 1, MGH_J(k, k + 1) = 10;
      MGH_J(k + 1, k + 2) = s5, MGH_J(k + 1, k + 3) = -s5;
      /* The squared terms make these two rows proportional to a and b. Both are zero at the
         minimum x = 0, so the Jacobian is singular there. */
      MGH_J(k + 2, k + 1) = 2 * a, MGH_J(k + 2, k + 2) = -4 * a;
      MGH_J(k + 3, k) = 2 * s10 * b, MGH_J(k + 3, k + 3) = -2 * s10 * b;
    }
  }
}
static void mgh_powellsing_start(int n, double* x) {
  /* One block at the start gives squared residuals 49, 5, 1 and 160, so f is 215 per block. */
  static const double block[4] = {3, -1, 0, 1};
  for (int i = 0; i < n; ++i) x[i] = block[i % 4];
}

/* 14 Wood. */
static void mgh_wood(int n, int m, const double* x, double* r, double* J) {
  /* The weights are square roots because mgh_value squares the residuals: the terms end up
     weighted by 100, 1, 90, 1, 10 and 0.1. At the start f = 10000 + 16 + 9000 + 16 + 160 + 0 =
     19192. */
  const double s90 = sqrt(90.0), s10 = sqrt(10.0);
  r[0] = 10 * (x[1] - x[0] * x[0]);
  r[1] = 1 - x[0];
  r[2] = s90 * (x[3] - x[2] * x[2]);
  r[3] = 1 - x[2];
  r[4] = s10 * (x[1] + x[3] - 2);
  r[5] = (x[1] - x[3]) / s10;
  mgh_clear(n, m, J);
  if (J) {
    MGH_J(0, 0) = -20 * x[0], MGH_J(0, 1) = 10;
    MGH_J(1, 0) = -1;
    MGH_J(2, 2) = -2 * s90 * x[2], MGH_J(2, 3) = s90;
    MGH_J(3, 2) = -1;
    MGH_J(4, 1) = s10, MGH_J(4, 3) = s10;
    MGH_J(5, 1) = 1 / s10, MGH_J(5, 3) = -1 / s10;
  }
}
static void mgh_wood_start(int n, double* x) {
  (void)n;
  x[0] = -3, x[1] = -1, x[2] = -3, x[3] = -1;
}

/* 15 Kowalik and Osborne. */
static void mgh_kowalik(int n, int m, const double* x, double* r, double* J) {
  static const double y[11] = {0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627,
                               0.0456, 0.0342, 0.0323, 0.0235, 0.0246};
  static const double u[11] = {4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625};
  mgh_clear(n, m, J);
  for (int i = 0; i < 11; ++i) {
    /* The model is the rational function x[0] * a / d. x[1] enters only the numerator and x[2] and
       x[3] only the denominator, which is why the last two derivatives are positive multiples of 1
       / (d * d). */
    const double a = u[i] * (u[i] + x[1]), d = u[i] * (u[i] + x[2]) + x[3];
    r[i] = y[i] - x[0] * a / d;
    if (J) {
      MGH_J(i, 0) = -a / d, MGH_J(i, 1) = -x[0] * u[i] / d;
      MGH_J(i, 2) = x[0] * a * u[i] / (d * d), MGH_J(i, 3) = x[0] * a / (d * d);
    }
  }
}
static void mgh_kowalik_start(int n, double* x) {
  (void)n;
  x[0] = 0.25, x[1] = 0.39, x[2] = 0.415, x[3] = 0.39;
}

/* 16 Brown and Dennis (m = 20). */
static void mgh_browndennis(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  for (int i = 0; i < m; ++i) {
    /* t runs from 0.2 to 4. The residual is itself a sum of two squares, so f is of fourth degree
       in x, and it can reach zero only if a and b vanish in all rows, which the tabulated minimum
       of 85822.2 rules out. */
    const double t = (i + 1) / 5.0, a = x[0] + t * x[1] - exp(t), b = x[2] + x[3] * sin(t) - cos(t);
    r[i] = a * a + b * b;
    if (J) MGH_J(i, 0) = 2 * a, MGH_J(i, 1) = 2 * a * t, MGH_J(i, 2) = 2 * b, MGH_J(i, 3) = 2 * b * sin(t);
  }
}
static void mgh_browndennis_start(int n, double* x) {
  (void)n;
  x[0] = 25, x[1] = 5, x[2] = -5, x[3] = -1;
}

/* 17 Osborne 1. */
static void mgh_osborne1(int n, int m, const double* x, double* r, double* J) {
  static const double y[33] = {0.844, 0.908, 0.932, 0.936, 0.925, 0.908, 0.881, 0.850, 0.818, 0.784, 0.751,
                               0.718, 0.685, 0.658, 0.628, 0.603, 0.580, 0.558, 0.538, 0.522, 0.506, 0.490,
                               0.478, 0.467, 0.457, 0.448, 0.438, 0.431, 0.424, 0.420, 0.414, 0.411, 0.406};
  mgh_clear(n, m, J);
  for (int i = 0; i < 33; ++i) {
    /* t runs from 0 to 320 in steps of 10. In the first row both exponentials are 1, so the start
       gives 0.844 - (0.5 + 1.5 - 1) = -0.156. */
    const double t = 10.0 * i, a = exp(-t * x[3]), b = exp(-t * x[4]);
    r[i] = y[i] - (x[0] + x[1] * a + x[2] * b);
    if (J)
      MGH_J(i, 0) = -1, MGH_J(i, 1) = -a, MGH_J(i, 2) = -b, MGH_J(i, 3) = t * x[1] * a, MGH_J(i, 4) = t * x[2] * b;
  }
}
static void mgh_osborne1_start(int n, double* x) {
  (void)n;
  x[0] = 0.5, x[1] = 1.5, x[2] = -1, x[3] = 0.01, x[4] = 0.02;
}

/* 18 Biggs EXP6 (m = 13). */
static void mgh_biggs(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  for (int i = 0; i < m; ++i) {
    const double t = 0.1 * (i + 1), y = exp(-t) - 5 * exp(-10 * t) + 3 * exp(-4 * t);
    /* The decay rates are x[0], x[1] and x[4], with the factors x[2], x[3] and x[5], the second
       one subtracted. Matching them to y gives the zero at (1, 10, 1, 5, 4, 3). */
    const double a = exp(-t * x[0]), b = exp(-t * x[1]), c = exp(-t * x[4]);
    r[i] = x[2] * a - x[3] * b + x[5] * c - y;
    if (J) {
      MGH_J(i, 0) = -t * x[2] * a, MGH_J(i, 1) = t * x[3] * b, MGH_J(i, 2) = a;
      MGH_J(i, 3) = -b, MGH_J(i, 4) = -t * x[5] * c, MGH_J(i, 5) = c;
    }
  }
}
static void mgh_biggs_start(int n, double* x) {
  (void)n;
  x[0] = 1, x[1] = 2, x[2] = 1, x[3] = 1, x[4] = 1, x[5] = 1;
}

/* 19 Osborne 2. */
static void mgh_osborne2(int n, int m, const double* x, double* r, double* J) {
  static const double y[65] = {
      1.366, 1.191, 1.112, 1.013, 0.991, 0.885, 0.831, 0.847, 0.786, 0.725, 0.746, 0.679, 0.608,
      0.655, 0.616, 0.606, 0.602, 0.626, 0.651, 0.724, 0.649, 0.649, 0.694, 0.644, 0.624, 0.661,
      0.612, 0.558, 0.533, 0.495, 0.500, 0.423, 0.395, 0.375, 0.372, 0.391, 0.396, 0.405, 0.428,
      0.429, 0.523, 0.562, 0.607, 0.653, 0.672, 0.708, 0.633, 0.668, 0.645, 0.632, 0.591, 0.559,
      0.597, 0.625, 0.739, 0.710, 0.729, 0.720, 0.636, 0.581, 0.428, 0.292, 0.162, 0.098, 0.054};
  mgh_clear(n, m, J);
  for (int i = 0; i < 65; ++i) {
    const double t = i / 10.0, a = exp(-t * x[4]);
    /* The model is a decaying exponential with factor x[0] and rate x[4], plus three Gaussian
       peaks. Peak k has its height in x[1 + k], its sharpness in x[5 + k] and its centre in x[8 +
       k], so n must be 11. */
    double e[3], d[3], model = x[0] * a;
    for (int k = 0; k < 3; ++k) {
      d[k] = t - x[8 + k];
      e[k] = exp(-d[k] * d[k] * x[5 + k]);
      model += x[1 + k] * e[k];
    }
    r[i] = y[i] - model;
    if (J) {
      MGH_J(i, 0) = -a, MGH_J(i, 4) = t * x[0] * a;
      for (int k = 0; k < 3; ++k) {
        MGH_J(i, 1 + k) = -e[k];
        MGH_J(i, 5 + k) = x[1 + k] * e[k] * d[k] * d[k];
        MGH_J(i, 8 + k) = -2 * x[1 + k] * e[k] * d[k] * x[5 + k];
      }
    }
  }
}
static void mgh_osborne2_start(int n, double* x) {
  static const double s[11] = {1.3, 0.65, 0.65, 0.7, 0.6, 3, 5, 7, 2, 4.5, 5.5};
  /* The table has 11 entries, so a larger n would read past its end. */
  for (int i = 0; i < n; ++i) x[i] = s[i];
}

/* 20 Watson (m = 31). */
static void mgh_watson(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  for (int i = 0; i < 29; ++i) {
    const double t = (i + 1) / 29.0;
    /* One pass evaluates a polynomial with coefficients x (s2) and its derivative (s1) at t, with
       p holding t^j. The residual then measures how far the polynomial is from solving y' = y^2 +
       1. */
    double s1 = 0, s2 = 0, p = 1;
    for (int j = 0; j < n; ++j) {
      s2 += x[j] * p;
      if (j + 1 < n) s1 += (j + 1) * x[j + 1] * p;
      p *= t;
    }
    r[i] = s1 - s2 * s2 - 1;
    if (J) {
      p = 1;
      for (int j = 0; j < n; ++j) {
        /* p is t^j here, so p / t is the power t^(j - 1) of the derivative term. t is at least
           1/29, so the division is defined. s2 must already be complete, which is why this needs a
           second loop. */
        MGH_J(i, j) = (j > 0 ? j * p / t : 0) - 2 * s2 * p;
        p *= t;
      }
    }
  }
  /* The last two rows are not sampled points but conditions on the first coefficients. At the zero
     start 29 rows and the last one are -1, so f = 30. */
  r[29] = x[0], r[30] = x[1] - x[0] * x[0] - 1;
  if (J) MGH_J(29, 0) = 1, MGH_J(30, 0) = -2 * x[0], MGH_J(30, 1) = 1;
}
static void mgh_zero_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0;
}

/* 21 Extended Rosenbrock. */
static void mgh_extrosen(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  /* The variables are taken in independent pairs, so n must be even and m equal to n. An odd last
     variable would have no residual written. */
  for (int k = 0; k + 1 < n; k += 2) {
    r[k] = 10 * (x[k + 1] - x[k] * x[k]), r[k + 1] = 1 - x[k];
    if (J) MGH_J(k, k) = -20 * x[k], MGH_J(k, k + 1) = 10, MGH_J(k + 1, k) = -1;
  }
}
static void mgh_extrosen_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = i % 2 == 0 ? -1.2 : 1;
}

/* 23 Penalty I (m = n + 1). */
static void mgh_penalty1(int n, int m, const double* x, double* r, double* J) {
  /* Squaring in mgh_value turns this factor into the penalty weight 1e-5. */
  const double sa = sqrt(1e-5);
  double s = 0;
  mgh_clear(n, m, J);
  for (int i = 0; i < n; ++i) {
    /* The same pass builds the sum of squares and its gradient in row n, so r[n] can be set only
       after the loop. For n = 4 the start (1, 2, 3, 4) gives s = 30 and r[4] = 29.75. */
    r[i] = sa * (x[i] - 1), s += x[i] * x[i];
    if (J) MGH_J(i, i) = sa, MGH_J(n, i) = 2 * x[i];
  }
  r[n] = s - 0.25;
}
static void mgh_penalty1_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = i + 1;
}

/* 24 Penalty II (m = 2 n). */
static void mgh_penalty2(int n, int m, const double* x, double* r, double* J) {
  /* The rows are laid out as follows: row 0 ties down x[0], rows 1 to n - 1 couple neighbours,
     rows n to 2n - 2 take x[1] to x[n - 1] one by one, and row 2n - 1 holds the weighted sum of
     squares. */
  const double sa = sqrt(1e-5), e = exp(-0.1);
  double s = 0;
  mgh_clear(n, m, J);
  r[0] = x[0] - 0.2;
  if (J) MGH_J(0, 0) = 1;
  for (int i = 1; i < n; ++i) {
    const double y = exp((i + 1) / 10.0) + exp(i / 10.0), a = exp(x[i] / 10), b = exp(x[i - 1] / 10);
    r[i] = sa * (a + b - y);
    if (J) MGH_J(i, i) = sa * a / 10, MGH_J(i, i - 1) = sa * b / 10;
  }
  for (int i = n; i + 1 < 2 * n; ++i) {
    const double a = exp(x[i - n + 1] / 10);
    r[i] = sa * (a - e);
    /* Row i belongs to variable i - n + 1: row n to x[1] and row 2n - 2 to x[n - 1]. x[0] has no
       row in this group. */
    if (J) MGH_J(i, i - n + 1) = sa * a / 10;
  }
  for (int j = 0; j < n; ++j) {
    /* The weights fall from n for the first variable to 1 for the last. For n = 4 and the start
       0.5, s = (4 + 3 + 2 + 1) * 0.25 = 2.5, so the last residual is 1.5. */
    s += (n - j) * x[j] * x[j];
    if (J) MGH_J(2 * n - 1, j) = 2 * (n - j) * x[j];
  }
  r[2 * n - 1] = s - 1;
}
static void mgh_half_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0.5;
}

/* 25 Variably dimensioned (m = n + 2). */
static void mgh_vardim(int n, int m, const double* x, double* r, double* J) {
  double s = 0;
  mgh_clear(n, m, J);
  for (int j = 0; j < n; ++j) {
    r[j] = x[j] - 1, s += (j + 1) * (x[j] - 1);
    if (J) MGH_J(j, j) = 1;
  }
  r[n] = s, r[n + 1] = s * s;
  /* This needs the finished s, so it cannot join the loop above. The null check sits in the loop
     condition, which skips the whole loop when no Jacobian is wanted. */
  for (int j = 0; J && j < n; ++j) MGH_J(n, j) = j + 1, MGH_J(n + 1, j) = 2 * s * (j + 1);
}
static void mgh_vardim_start(int n, double* x) {
  /* For n = 10 the weighted sum s is -385 / 10 = -38.5 here, so the last residual is 1482.25 and
     its square dominates f. */
  for (int j = 0; j < n; ++j) x[j] = 1 - (j + 1) / (double)n;
}

/* 26 Trigonometric. */
static void mgh_trig(int n, int m, const double* x, double* r, double* J) {
  double s = 0;
  mgh_clear(n, m, J);
  /* The cosine sum enters all residuals, so it is computed first. It also makes the Jacobian
     dense: each row holds sin(x[j]) throughout, and the diagonal gets the row's own terms added on
     top. */
  for (int j = 0; j < n; ++j) s += cos(x[j]);
  for (int i = 0; i < n; ++i) {
    r[i] = n - s + (i + 1) * (1 - cos(x[i])) - sin(x[i]);
    for (int j = 0; J && j < n; ++j) MGH_J(i, j) = sin(x[j]);
    if (J) MGH_J(i, i) += (i + 1) * sin(x[i]) - cos(x[i]);
  }
}
static void mgh_trig_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 1.0 / n;
}

/* 27 Brown almost-linear. */
static void mgh_brownal(int n, int m, const double* x, double* r, double* J) {
  double s = 0, p = 1;
  mgh_clear(n, m, J);
  for (int j = 0; j < n; ++j) s += x[j], p *= x[j];
  for (int i = 0; i + 1 < n; ++i) {
    /* With all variables 1 this is 1 + n - (n + 1) = 0 and the product row is 0 too. At (0, ...,
       0, n + 1) these rows also vanish but the product is 0, which gives the other minimum value,
       1. */
    r[i] = x[i] + s - (n + 1);
    for (int j = 0; J && j < n; ++j) MGH_J(i, j) = j == i ? 2 : 1;
  }
  r[n - 1] = p - 1;
  for (int j = 0; J && j < n; ++j) {
    /* The product of the other variables is multiplied out afresh instead of dividing p by x[j],
       which would fail where x[j] is 0. */
    double q = 1;
    for (int k = 0; k < n; ++k)
      if (k != j) q *= x[k];
    MGH_J(n - 1, j) = q;
  }
}

/* 28 Discrete boundary value, 29 discrete integral equation: h = 1 / (n + 1), t_j = j h. */
static void mgh_dbv(int n, int m, const double* x, double* r, double* J) {
  const double h = 1.0 / (n + 1);
  mgh_clear(n, m, J);
  for (int i = 0; i < n; ++i) {
    /* Neighbours outside the range count as 0, the boundary values, so the first and last rows
       need no formula of their own. The Jacobian is tridiagonal. */
    const double t = (i + 1) * h, a = x[i] + t + 1, left = i > 0 ? x[i - 1] : 0, right = i + 1 < n ? x[i + 1] : 0;
    r[i] = 2 * x[i] - left - right + h * h * a * a * a / 2;
    if (J) {
      MGH_J(i, i) = 2 + 1.5 * h * h * a * a;
      if (i > 0) MGH_J(i, i - 1) = -1;
      if (i + 1 < n) MGH_J(i, i + 1) = -1;
    }
  }
}
static void mgh_die(int n, int m, const double* x, double* r, double* J) {
  const double h = 1.0 / (n + 1);
  mgh_clear(n, m, J);
  for (int i = 0; i < n; ++i) {
    /* The integral is split at ti: s1 collects the points up to and including row i, s2 those
       after it, each with its own kernel weight. Both sums are rebuilt for each row, so the cost
       grows with n^2. */
    const double ti = (i + 1) * h;
    double s1 = 0, s2 = 0;
    for (int j = 0; j < n; ++j) {
      const double tj = (j + 1) * h, a = x[j] + tj + 1;
      if (j <= i)
        s1 += tj * a * a * a;
      else
        s2 += (1 - tj) * a * a * a;
      if (J) MGH_J(i, j) = h * 1.5 * a * a * (j <= i ? (1 - ti) * tj : ti * (1 - tj));
    }
    r[i] = x[i] + h * ((1 - ti) * s1 + ti * s2) / 2;
    /* The derivative of the leading x[i] is added after the inner loop, because that loop assigns
       the diagonal entry and would overwrite it. */
    if (J) MGH_J(i, i) += 1;
  }
}
static void mgh_boundary_start(int n, double* x) {
  const double h = 1.0 / (n + 1);
  /* This is t * (t - 1), which vanishes at both ends of the interval and is negative between them.
     For n = 10 and j = 4 it is (5/11) * (-6/11), about -0.248. */
  for (int j = 0; j < n; ++j) x[j] = (j + 1) * h * ((j + 1) * h - 1);
}

/* 30 Broyden tridiagonal, 31 Broyden banded (ml = 5, mu = 1). */
static void mgh_broydentri(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  for (int i = 0; i < n; ++i) {
    const double left = i > 0 ? x[i - 1] : 0, right = i + 1 < n ? x[i + 1] : 0;
    /* Missing neighbours count as 0, so the end rows differ. At the start of -1 the first row
       gives -2, the inner rows -1 and the last -3, which for n = 10 sums to f = 4 + 8 + 9 = 21. */
    r[i] = (3 - 2 * x[i]) * x[i] - left - 2 * right + 1;
    if (J) {
      MGH_J(i, i) = 3 - 4 * x[i];
      if (i > 0) MGH_J(i, i - 1) = -1;
      if (i + 1 < n) MGH_J(i, i + 1) = -2;
    }
  }
}
static void mgh_broydenband(int n, int m, const double* x, double* r, double* J) {
  mgh_clear(n, m, J);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    /* The band reaches five variables back and one forward, clipped to the valid range. For n =
       10, row 7 uses variables 2 to 8 without 7 itself, whose own term is handled after the loop. */
    for (int j = i - 5 < 0 ? 0 : i - 5; j <= i + 1 && j < n; ++j)
      if (j != i) {
        s += x[j] * (1 + x[j]);
        if (J) MGH_J(i, j) = -(1 + 2 * x[j]);
      }
    r[i] = x[i] * (2 + 5 * x[i] * x[i]) + 1 - s;
    if (J) MGH_J(i, i) = 2 + 15 * x[i] * x[i];
  }
}
static void mgh_minus_ones_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = -1;
}

/* 32 Linear function, full rank; 33 rank 1; 34 rank 1 with zero columns and rows (m = 20). */
static void mgh_linfull(int n, int m, const double* x, double* r, double* J) {
  double s = 0;
  mgh_clear(n, m, J);
  for (int j = 0; j < n; ++j) s += x[j];
  for (int i = 0; i < m; ++i) {
    /* Rows beyond n have no variable of their own, so m must be at least n. At x = -1 with n = 10
       and m = 20 the first ten residuals are -1 and the others 0, which gives the tabulated
       minimum of 10. */
    r[i] = (i < n ? x[i] : 0) - 2 * s / m - 1;
    /* The constant 2.0 matters: 2 / m in integers would be 0 for m = 20. */
    for (int j = 0; J && j < n; ++j) MGH_J(i, j) = (i == j ? 1 : 0) - 2.0 / m;
  }
}
static void mgh_linrank1(int n, int m, const double* x, double* r, double* J) {
  double s = 0;
  mgh_clear(n, m, J);
  for (int j = 0; j < n; ++j) s += (j + 1) * x[j];
  for (int i = 0; i < m; ++i) {
    /* x enters only through s, so a whole hyperplane of points is optimal. For m = 20 the best s
       is 3 / 41 and f = 380 / 82, about 4.634, as the table lists. */
    r[i] = (i + 1) * s - 1;
    for (int j = 0; J && j < n; ++j) MGH_J(i, j) = (double)(i + 1) * (j + 1);
  }
}
static void mgh_linrank1z(int n, int m, const double* x, double* r, double* J) {
  double s = 0;
  mgh_clear(n, m, J);
  for (int j = 1; j + 1 < n; ++j) s += (j + 1) * x[j];
  /* These two rows do not depend on x and add a constant 2 to f. The 18 rows between them reach at
     best 18 - 171^2 / 2109, about 4.135, which gives the tabulated 6.13514. */
  r[0] = -1, r[m - 1] = -1;
  for (int i = 1; i + 1 < m; ++i) {
    r[i] = i * s - 1;
    for (int j = 1; J && j + 1 < n; ++j) MGH_J(i, j) = (double)i * (j + 1);
  }
}

/* 35 Chebyquad (m = n): the shifted Chebyshev polynomials T_i(2 x - 1), whose integrals over
   [0, 1] are 0 for odd i and -1 / (i^2 - 1) for even i. */
static void mgh_chebyquad(int n, int m, const double* x, double* r, double* J) {
  /* The recurrence runs up to degree m, so the arrays need m + 1 entries. Degree 0 only seeds it
     and yields no residual: row i belongs to degree i + 1. */
  double T[MGH_MAX_M + 1], D[MGH_MAX_M + 1];
  mgh_clear(n, m, J);
  for (int i = 0; i < m; ++i) r[i] = 0;
  for (int j = 0; j < n; ++j) {
    const double y = 2 * x[j] - 1;
    /* D holds derivatives by x[j] and not by y, so the inner factor 2 of y = 2 x - 1 is already in
       D[1] and in the 4 of the recurrence. */
    T[0] = 1, T[1] = y, D[0] = 0, D[1] = 2;
    for (int k = 2; k <= m; ++k) {
      T[k] = 2 * y * T[k - 1] - T[k - 2];
      D[k] = 4 * T[k - 1] + 2 * y * D[k - 1] - D[k - 2];
    }
    for (int i = 0; i < m; ++i) {
      /* Each variable adds its share of the average, which is why r is zeroed first. The Jacobian
         column j depends on x[j] alone and is simply assigned. */
      r[i] += T[i + 1] / n;
      if (J) MGH_J(i, j) = D[i + 1] / n;
    }
  }
  /* Subtracting the negative integral means adding here: degree 2 gets 1/3 and degree 4 gets 1/15.
     Odd degrees have integral 0 and stay as they are. */
  for (int i = 0; i < m; ++i)
    if ((i + 1) % 2 == 0) r[i] += 1.0 / ((i + 1) * (i + 1) - 1.0);
}
static void mgh_chebyquad_start(int n, double* x) {
  for (int j = 0; j < n; ++j) x[j] = (j + 1) / (n + 1.0);
}

/* The instances. */
static const MGHInstance mgh_instances[] = {
    {"rosenbrock", 1, 2, 2, mgh_rosenbrock, mgh_rosenbrock_start, 0, NAN, 24.2},
    {"freudroth", 2, 2, 2, mgh_freudroth, mgh_freudroth_start, 0, 48.9842, NAN},
    {"powellbs", 3, 2, 2, mgh_powellbs, mgh_powellbs_start, 0, NAN, NAN},
    {"brownbs", 4, 2, 3, mgh_brownbs, mgh_ones_start, 0, NAN, NAN},
    {"beale", 5, 2, 3, mgh_beale, mgh_ones_start, 0, NAN, NAN},
    {"jennrich", 6, 2, 10, mgh_jennrich, mgh_jennrich_start, 124.362, NAN, NAN},
    {"helical", 7, 3, 3, mgh_helical, mgh_helical_start, 0, NAN, NAN},
    {"bard", 8, 3, 15, mgh_bard, mgh_ones_start, 0.00821487, 17.4286, 41.6817},
    {"gaussian", 9, 3, 15, mgh_gaussian, mgh_gaussian_start, 1.12793e-08, NAN, NAN},
    {"meyer", 10, 3, 16, mgh_meyer, mgh_meyer_start, 87.9458, NAN, 1.69361e9},
    {"gulf", 11, 3, 99, mgh_gulf, mgh_gulf_start, 0, NAN, NAN},
    {"box3d", 12, 3, 10, mgh_box3d, mgh_box3d_start, 0, NAN, NAN},
    {"powellsing", 13, 4, 4, mgh_powellsing, mgh_powellsing_start, 0, NAN, NAN},
    {"wood", 14, 4, 6, mgh_wood, mgh_wood_start, 0, NAN, NAN},
    {"kowalik", 15, 4, 11, mgh_kowalik, mgh_kowalik_start, 0.000307505, 0.00102734, NAN},
    {"browndennis", 16, 4, 20, mgh_browndennis, mgh_browndennis_start, 85822.2, NAN, NAN},
    {"osborne1", 17, 5, 33, mgh_osborne1, mgh_osborne1_start, 5.46489e-05, NAN, NAN},
    {"biggs", 18, 6, 13, mgh_biggs, mgh_biggs_start, 0, 0.00565565, NAN},
    {"osborne2", 19, 11, 65, mgh_osborne2, mgh_osborne2_start, 0.0401377, NAN, 2.09342},
    {"watson6", 20, 6, 31, mgh_watson, mgh_zero_start, 0.00228767, NAN, NAN},
    {"watson9", 20, 9, 31, mgh_watson, mgh_zero_start, 1.39976e-06, NAN, NAN},
    {"extrosen10", 21, 10, 10, mgh_extrosen, mgh_extrosen_start, 0, NAN, NAN},
    {"extrosen100", 21, 100, 100, mgh_extrosen, mgh_extrosen_start, 0, NAN, NAN},
    {"extpowell12", 22, 12, 12, mgh_powellsing, mgh_powellsing_start, 0, NAN, NAN},
    {"extpowell100", 22, 100, 100, mgh_powellsing, mgh_powellsing_start, 0, NAN, NAN},
    {"penalty1_10", 23, 10, 11, mgh_penalty1, mgh_penalty1_start, 7.08765e-05, NAN, NAN},
    {"penalty2_10", 24, 10, 20, mgh_penalty2, mgh_half_start, 0.00029366, NAN, NAN},
    {"vardim10", 25, 10, 12, mgh_vardim, mgh_vardim_start, 0, NAN, NAN},
    {"trig10", 26, 10, 10, mgh_trig, mgh_trig_start, 0, 2.79506e-05, NAN},
    {"brownal10", 27, 10, 10, mgh_brownal, mgh_half_start, 0, 1, NAN},
    {"dbv10", 28, 10, 10, mgh_dbv, mgh_boundary_start, 0, NAN, NAN},
    {"die10", 29, 10, 10, mgh_die, mgh_boundary_start, 0, NAN, NAN},
    {"broydentri10", 30, 10, 10, mgh_broydentri, mgh_minus_ones_start, 0, NAN, NAN},
    {"broydenband10", 31, 10, 10, mgh_broydenband, mgh_minus_ones_start, 0, NAN, NAN},
    {"linfull10", 32, 10, 20, mgh_linfull, mgh_ones_start, 10, NAN, NAN},
    {"linrank1_10", 33, 10, 20, mgh_linrank1, mgh_ones_start, 4.634146341463415, NAN, NAN},
    {"linrank1z10", 34, 10, 20, mgh_linrank1z, mgh_ones_start, 6.13514, NAN, NAN},
    {"chebyquad8", 35, 8, 8, mgh_chebyquad, mgh_chebyquad_start, 0.00351687, NAN, NAN},
    {"penalty1_4", 23, 4, 5, mgh_penalty1, mgh_penalty1_start, 2.24997e-05, NAN, NAN},
    {"penalty2_4", 24, 4, 8, mgh_penalty2, mgh_half_start, 9.37629e-06, NAN, NAN},
};
/* Derived from the array, so a new row in the table needs no change here. */
static const int mgh_instance_count = (int)(sizeof(mgh_instances) / sizeof(mgh_instances[0]));

/* f = sum r_i^2 at x and, where g is not NULL, its gradient 2 J^T r. */
static inline double mgh_value(const MGHInstance* p, const double* x, double* g) {
  /* The static buffers keep 80 kB off the stack but are shared by all calls within one runner, so
     two threads must not evaluate at the same time. */
  static double r[MGH_MAX_M], J[MGH_MAX_M * MGH_MAX_N];
  double f = 0;
  /* Without g the residual function gets a null J and skips the derivative work. */
  p->residuals(p->n, p->m, x, r, g ? J : NULL);
  for (int i = 0; i < p->m; ++i) f += r[i] * r[i];
  if (g)
    for (int j = 0; j < p->n; ++j) {
      /* s is the product of column j of J with r. For the first instance at its start, g[0] = 2 *
         (24 * -4.4 - 2.2) = -215.6 and g[1] = 2 * 10 * -4.4 = -88. */
      double s = 0;
      for (int i = 0; i < p->m; ++i) s += J[(size_t)i * (size_t)p->n + (size_t)j] * r[i];
      g[j] = 2 * s;
    }
  return f;
}

#undef MGH_J
#endif
