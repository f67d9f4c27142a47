/* The samples of the HDA tests: Branin (two inputs) and Borehole (eight inputs) at points of
   a scaled Halton sequence; a different stretch of the sequence gives held-out points. */
#ifndef ANVIL_TESTS_CAPI_HDA_SAMPLES_H
#define ANVIL_TESTS_CAPI_HDA_SAMPLES_H

#include <math.h>
#include <stddef.h>

static double halton(size_t i, unsigned base) {
  double f = 1, r = 0;
  while (i > 0) {
    f /= base;
    r += f * (double)(i % base);
    i /= base;
  }
  return r;
}

static const unsigned kPrimes[8] = {2, 3, 5, 7, 11, 13, 17, 19};

static double branin(const double* x) {
  const double pi = 3.14159265358979323846;
  const double a = x[1] - 5.1 / (4 * pi * pi) * x[0] * x[0] + 5 / pi * x[0] - 6;
  return a * a + 10 * (1 - 1 / (8 * pi)) * cos(x[0]) + 10;
}

static double borehole(const double* x) {
  const double rw = x[0], r = x[1], tu = x[2], hu = x[3], tl = x[4], hl = x[5], l = x[6], kw = x[7];
  const double lr = log(r / rw);
  return 2 * 3.14159265358979323846 * tu * (hu - hl) / (lr * (1 + 2 * l * tu / (lr * rw * rw * kw) + tu / tl));
}

/* n points of d inputs (2: Branin, 8: Borehole) from sequence index first on. */
static void hda_sample(size_t n, size_t d, size_t first, double* x, double* y) {
  static const double lo2[2] = {-5, 0}, hi2[2] = {10, 15};
  static const double lo8[8] = {0.05, 100, 63070, 990, 63.1, 700, 1120, 9855};
  static const double hi8[8] = {0.15, 50000, 115600, 1110, 116, 820, 1680, 12045};
  size_t i, j;
  for (i = 0; i < n; ++i) {
    for (j = 0; j < d; ++j) {
      const double u = halton(first + i + 1, kPrimes[j]);
      x[i * d + j] = d == 2 ? lo2[j] + u * (hi2[j] - lo2[j]) : lo8[j] + u * (hi8[j] - lo8[j]);
    }
    y[i] = d == 2 ? branin(&x[i * d]) : borehole(&x[i * d]);
  }
}

#endif
