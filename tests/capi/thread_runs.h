/* Shared helper of the plain-C tests that compare what two processes of the test program
   write: the program run as "self write path" on one thread and on eight, or on every
   thread the machine offers (OMP_NUM_THREADS set or unset), and the two files compared
   byte for byte. Needs check.h and _POSIX_C_SOURCE 200809L (mkdtemp). */
#ifndef ANVIL_TESTS_CAPI_THREAD_RUNS_H
#define ANVIL_TESTS_CAPI_THREAD_RUNS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The bytes of the file (malloc'ed, one byte more than *size), or NULL. */
static char* slurp(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  char* data;
  long n;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = (char*)malloc((size_t)n + 1);
  *size = fread(data, 1, (size_t)n, f);
  fclose(f);
  return data;
}

/* The write mode's end: the bytes into the file when the writer's own checks held (ok);
   0 when all were written, 1 otherwise. */
static inline int write_checked_bytes(const char* path, const void* data, size_t size, int ok) {
  FILE* f = ok ? fopen(path, "wb") : NULL;
  if (!f) return 1;
  ok = fwrite(data, size, 1, f) == 1;
  return fclose(f) != 0 || !ok;
}

/* Checks that "self write file" writes the same non-empty file on one thread and with the
   environment setting given for the second run. */
static void check_same_file_on_one_thread_and(const char* self, const char* environment) {
  char dir[] = "/tmp/capi_threads_XXXXXX", command[4096], one[1100], eight[1100];
  char *a, *b;
  size_t sa = 0, sb = 0;
  if (!mkdtemp(dir)) {
    CHECK(0);
    return;
  }
  snprintf(one, sizeof one, "%s/one.bin", dir);
  snprintf(eight, sizeof eight, "%s/eight.bin", dir);
  snprintf(command, sizeof command, "OMP_NUM_THREADS=1 '%s' write '%s'", self, one);
  CHECK_EQ_INT(system(command), 0);
  snprintf(command, sizeof command, "%s '%s' write '%s'", environment, self, eight);
  CHECK_EQ_INT(system(command), 0);
  a = slurp(one, &sa);
  b = slurp(eight, &sb);
  CHECK(a != NULL && b != NULL && sa > 0 && sa == sb && memcmp(a, b, sa) == 0);
  free(a);
  free(b);
  remove(one);
  remove(eight);
  remove(dir);
}

static inline void check_same_file_on_one_and_eight_threads(const char* self) {
  check_same_file_on_one_thread_and(self, "OMP_NUM_THREADS=8");
}

/* The second run on the machine's own thread count. */
static inline void check_same_file_on_one_and_all_threads(const char* self) {
  check_same_file_on_one_thread_and(self, "env -u OMP_NUM_THREADS");
}

#endif
