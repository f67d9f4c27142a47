/* What the C tests of accuracy estimates share: uniform numbers from a xorshift state, and
   the shares of test points whose error lies within one and two estimates. */
#ifndef ANVIL_TESTS_CAPI_COVERAGE_H
#define ANVIL_TESTS_CAPI_COVERAGE_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>

/* A uniform number in [0, 1) from the state, which moves on. */
static double coverage_uniform(uint64_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return (double)(*state >> 11) * (1.0 / 9007199254740992.0);
}

/* Shares of the test points whose error lies within one and two estimates, and the mean
   estimate and error. */
struct Coverage {
  double one, two, estimate, error;
};

/* The model's value and accuracy estimate at a point. */
typedef void (*CoverageAnswer)(const void* model, const double* x, double* f, double* ae);

/* Over count test points of the given number of inputs, one after the other, against the
   true function. */
static struct Coverage coverage_of(const void* model, CoverageAnswer answer, double (*truth)(const double*),
                                   const double* tests, int count, int inputs) {
  struct Coverage c = {0.0, 0.0, 0.0, 0.0};
  int p;
  for (p = 0; p < count; ++p) {
    const double* t = tests + p * inputs;
    double f = NAN, ae = NAN, e;
    answer(model, t, &f, &ae);
    e = fabs(f - truth(t));
    c.one += e <= ae;
    c.two += e <= 2.0 * ae;
    c.estimate += ae;
    c.error += e;
  }
  c.one /= count;
  c.two /= count;
  c.estimate /= count;
  c.error /= count;
  return c;
}

/* One line of the shares, under a name of six characters at most. */
static void coverage_print(const char* name, struct Coverage c) {
  printf("%-7s %.3f within one estimate, %.3f within two, mean estimate %.4g, mean error %.4g\n", name, c.one, c.two,
         c.estimate, c.error);
}

#endif
