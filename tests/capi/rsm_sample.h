/* The small sample of the response-surface tests: 16 points of three inputs, the third
   categorical with the levels 0, 1 and 2, a smooth output, and point weights 1 to 4. */
#ifndef ANVIL_TESTS_CAPI_RSM_SAMPLE_H
#define ANVIL_TESTS_CAPI_RSM_SAMPLE_H

#include <math.h>

#define RSM_POINTS 16
static double sx[RSM_POINTS][3], sy[RSM_POINTS], sw[RSM_POINTS];

static void make_sample(void) {
  int i;
  for (i = 0; i < RSM_POINTS; ++i) {
    sx[i][0] = (double)((i * 5) % RSM_POINTS) / (RSM_POINTS - 1);
    sx[i][1] = (double)((i * 3 + 2) % RSM_POINTS) / (RSM_POINTS - 1) - 0.5;
    sx[i][2] = (double)(i % 3);
    sy[i] = 0.3 + sx[i][0] - 2 * sx[i][1] + 0.5 * sx[i][0] * sx[i][1] + sx[i][1] * sx[i][1] + 0.25 * sx[i][2] +
            0.01 * sin(7.0 * i);
    sw[i] = 1 + (i % 4);
  }
}

#endif
