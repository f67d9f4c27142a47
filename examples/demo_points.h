/* What the demo's C programs share: reading a point given as "x1,x2,..." and printing a
   model's value and accuracy estimate at it in the one line format that the trainer, the
   C evaluator and the Java evaluator all print, so that their outputs compare as text.
   Each number is shown rounded and as the bits of the double. */
#ifndef ANVIL_EXAMPLES_DEMO_POINTS_H
#define ANVIL_EXAMPLES_DEMO_POINTS_H

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads exactly size comma-separated numbers from text; 1 on success, else 0. */
static int demo_parse_point(const char* text, double* x, size_t size) {
  const char* p = text;
  size_t i;
  for (i = 0; i < size; ++i) {
    char* end = NULL;
    x[i] = strtod(p, &end);
    if (end == p) return 0;
    if (i + 1 < size) {
      if (*end != ',') return 0;
      p = end + 1;
    } else if (*end != '\0') {
      return 0;
    }
  }
  return 1;
}

static uint64_t demo_bits(double v) {
  uint64_t u;
  memcpy(&u, &v, sizeof u);
  return u;
}

/* "at (TEXT): f1 = V (0xBITS), accuracy estimate A (0xBITS)"; without an estimate when ae
   is NULL. */
static void demo_print_value(const char* point, size_t output, double f, const double* ae) {
  printf("at (%s): f%u = %.12e (0x%016" PRIx64 ")", point, (unsigned)output + 1, f, demo_bits(f));
  if (ae)
    printf(", accuracy estimate %.12e (0x%016" PRIx64 ")\n", *ae, demo_bits(*ae));
  else
    printf(", no accuracy estimate\n");
}

#endif
