/* Data fusion on a low-fidelity sample too large for a dense Gaussian-process model: the
   build is refused with code 12 before any matrix of the sample's size is asked for. The
   program's own posix_memalign (which the library's matrices take) counts the requests
   above 256 MiB and refuses them, so that no run here ever holds gigabytes; the build runs
   in a child whose address space may grow by 1 GiB only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "anvil/QXDF.h"
#include "check.h"
#include "check_error.h"
#include "child_limits.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#endif

#ifndef SANITIZED
static const size_t kLarge = (size_t)256 << 20;
static unsigned long large_requests = 0;

__attribute__((visibility("default"))) int posix_memalign(void** p, size_t alignment, size_t size) {
  static int (*next)(void**, size_t, size_t) = NULL;
  if (size > kLarge) {
    ++large_requests;
    return ENOMEM;
  }
  if (!next) *(void**)(&next) = dlsym(RTLD_NEXT, "posix_memalign");
  return next ? next(p, alignment, size) : ENOMEM;
}

/* The Park pair on (0, 1]^4: the high-fidelity function and its low-fidelity companion. */
static double park_high(const double* x) {
  return x[0] / 2 * (sqrt(1 + (x[1] + x[2] * x[2]) * x[3] / (x[0] * x[0])) - 1) +
         (x[0] + 3 * x[3]) * exp(1 + sin(x[2]));
}
static double park_low(const double* x) {
  return (1 + sin(x[0]) / 10) * park_high(x) - 2 * x[0] + x[1] * x[1] + x[2] * x[2] + 0.5;
}

/* n points of a scrambled lattice in (0, 1]^4 (distinct for distinct i), outputs by f. */
static void park_sample(_QXDFSample* s, double* x, double* y, size_t n, size_t salt, double (*f)(const double*)) {
  size_t i, j;
  static const size_t steps[4] = {7919, 104729, 1299709, 15485863};
  for (i = 0; i < n; ++i) {
    for (j = 0; j < 4; ++j) x[i * 4 + j] = (double)((i * steps[j] + salt + j) % n + 1) / (double)n;
    y[i] = f(x + i * 4);
  }
  memset(s, 0, sizeof(*s));
  s->size = n;
  s->inputs = x;
  s->inputsRowStride = 4;
  s->inputsColumnStride = 1;
  s->outputs = y;
  s->outputsRowStride = 1;
  s->outputsColumnStride = 1;
}

/* 50,000 low-fidelity points under VFGP, the dense co-kriging: what its training needs is
   more than the limit leaves (and more than most machines have), and the refusal comes
   with the advice, before a single large matrix is asked for. */
static void test_dense_fusion_beyond_memory_is_refused(void) {
  enum { kLow = 50000, kHigh = 40 };
  _QXDFSample samples[2];
  double* xl = malloc(sizeof(double) * 4 * kLow);
  double* yl = malloc(sizeof(double) * kLow);
  double xh[4 * kHigh], yh[kHigh];
  QXDFBuilderAPI* builder = QXDFBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXDFModelImpl* model;
  CHECK(xl && yl && builder);
  if (!xl || !yl || !builder) return;
  park_sample(&samples[0], xl, yl, kLow, 0, park_low);
  park_sample(&samples[1], xh, yh, kHigh, 3, park_high);
  CHECK_EQ_INT(QXDFBuilderAPIGetOptionsManager(builder, &options), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXDF/Technique", "VFGP"), 1);
  model = QXDFBuilderAPIBuildBySample(builder, 4, 1, 2, samples, NULL, NULL, &error);
  CHECK(model == NULL);
  check_error(error, 12, "Out of memory error: please consider reducing training dataset size.");
  if (large_requests != 0) fprintf(stderr, "  %lu requests above 256 MiB\n", large_requests);
  CHECK_EQ_INT((int)large_requests, 0);
  if (model) QXDFModelFree(model, NULL);
  QXDFBuilderAPIFree(builder);
  free(xl);
  free(yl);
}
#endif

int main(void) {
#ifndef SANITIZED
  /* The child is forked before any build has started the worker threads. */
  int status = 0;
  pid_t pid = fork();
  if (pid == 0) {
    limit_child(1024, 120);
    test_dense_fusion_beyond_memory_is_refused();
    fflush(stdout);
    fflush(stderr);
    _exit(check_failed == 0 ? 0 : 1);
  }
  CHECK(pid > 0);
  CHECK(waitpid(pid, &status, 0) == pid);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) fprintf(stderr, "  child ended with status %d\n", status);
#endif
  return check_summary();
}
