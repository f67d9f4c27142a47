/* A failing allocation for the plain-C tests of trainings: this program's own posix_memalign,
   which the library's matrix storage calls, counts the allocations of at least a given size
   once armed and fails the k-th of them; and the sample those tests train on. Include it
   once per program, after the system headers (it needs _GNU_SOURCE for memalign). */
#ifndef ANVIL_TESTS_CAPI_ALLOCATION_HOOK_H
#define ANVIL_TESTS_CAPI_ALLOCATION_HOOK_H

#include <errno.h>
#include <malloc.h>
#include <math.h>
#include <pthread.h>
#include <stddef.h>

static pthread_mutex_t hookMutex = PTHREAD_MUTEX_INITIALIZER;
static size_t largeSize;      /* 0: nothing counted */
static long largeAllocations; /* counted since the hook was armed */
static long failAt;           /* this one of them fails (0: none) */
static long failed;

int posix_memalign(void** memory, size_t alignment, size_t size) __attribute__((visibility("default")));
int posix_memalign(void** memory, size_t alignment, size_t size) {
  int fail = 0;
  void* p;
  pthread_mutex_lock(&hookMutex);
  if (largeSize && size >= largeSize && ++largeAllocations == failAt) {
    fail = 1;
    ++failed;
  }
  pthread_mutex_unlock(&hookMutex);
  if (fail) return ENOMEM;
  p = memalign(alignment, size ? size : 1);
  if (!p) return ENOMEM;
  *memory = p;
  return 0;
}

/* Counts the allocations of at least size bytes from now on and fails the at-th (0: none). */
static void arm(size_t size, long at) {
  pthread_mutex_lock(&hookMutex);
  largeSize = size;
  largeAllocations = 0;
  failAt = at;
  failed = 0;
  pthread_mutex_unlock(&hookMutex);
}

/* Stops counting; the allocations counted and the failures made since arm. */
static void disarm(long* counted, long* failures) {
  pthread_mutex_lock(&hookMutex);
  *counted = largeAllocations;
  *failures = failed;
  largeSize = 0;
  pthread_mutex_unlock(&hookMutex);
}

/* n points of 3 inputs in the unit cube (a fixed pseudo-random sequence) and a smooth output. */
static void allocation_sample(double* x, double* y, int n) {
  unsigned long s = 12345;
  int i, k;
  for (i = 0; i < n; ++i) {
    for (k = 0; k < 3; ++k) {
      s = s * 6364136223846793005ul + 1442695040888963407ul;
      x[3 * i + k] = (double)(s >> 11) / 9007199254740992.0;
    }
    y[i] = 1.0 + 0.1 * sin(3 * x[3 * i]) * cos(2 * x[3 * i + 1]) + 0.05 * x[3 * i + 2] * x[3 * i + 2];
  }
}

#endif
