/* The robust design problems that the C tests and the benchmark both run: a normal draw over
   a fixed linear congruential stream, and the responses of the four problems (MEAN: the mean
   of (x0 - xi)^2 + x1^2; CHANCE: x with the chance constraint x + xi >= 1; FRONT: MEAN's
   objective beside the cheap x1^2 + (x0 - 2)^2; JOINT, run by the C tests alone: the mean of
   (x0 - 1 - xi)^2 + (x1 - 1)^2 with the chance constraint x0 + x1 + xi <= 2). The last
   coordinate of a point is xi. */
#ifndef ANVIL_BENCH_RDO_PROBLEMS_H
#define ANVIL_BENCH_RDO_PROBLEMS_H

#include <math.h>
#include <stddef.h>

enum Kind { MEAN, CHANCE, FRONT, JOINT };

static double rdo_uniform(unsigned long long* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return ((double)(*state >> 11) + 0.5) / 9007199254740992.0;
}

/* count * dimension draws of N(mean, sigma^2) by Box-Muller. */
static void rdo_draw(unsigned long long* state, double mean, double sigma, unsigned count, unsigned dimension,
                     double* buffer) {
  unsigned i;
  for (i = 0; i < count * dimension; ++i) {
    const double u = rdo_uniform(state), v = rdo_uniform(state);
    buffer[i] = mean + sigma * sqrt(-2 * log(u)) * cos(6.283185307179586 * v);
  }
}

/* Answers the requested responses of count points; rows[j] counts the answers of response j. */
static void rdo_answer(enum Kind kind, const double* points, double* responses, const short* requested,
                       short* returned, unsigned count, unsigned width, unsigned responseCount, unsigned long rows[2]) {
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double xi = x[width - 1];
    double v[2];
    if (kind == CHANCE) {
      v[0] = x[0];
      v[1] = x[0] + xi;
    } else if (kind == JOINT) {
      v[0] = (x[0] - 1 - xi) * (x[0] - 1 - xi) + (x[1] - 1) * (x[1] - 1);
      v[1] = x[0] + x[1] + xi;
    } else {
      v[0] = (x[0] - xi) * (x[0] - xi) + x[1] * x[1];
      v[1] = x[1] * x[1] + (x[0] - 2) * (x[0] - 2);
    }
    for (j = 0; j < responseCount; ++j) {
      if (!requested[(size_t)k * responseCount + j]) continue;
      responses[(size_t)k * responseCount + j] = v[j];
      returned[(size_t)k * responseCount + j] = 1;
      ++rows[j];
    }
  }
}

#endif
