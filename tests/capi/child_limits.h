/* Limits for a forked child of a plain-C test that checks refusals for memory. Needs
   _POSIX_C_SOURCE 200809L defined before the first system header. */
#ifndef ANVIL_TESTS_CAPI_CHILD_LIMITS_H
#define ANVIL_TESTS_CAPI_CHILD_LIMITS_H

#include <stdio.h>

#include <sys/resource.h>
#include <unistd.h>

/* Lets the calling process's address space grow by extra_mib MiB only and ends it after
   seconds; exits with 98 when the limit cannot be set. */
static inline void limit_child(unsigned extra_mib, unsigned seconds) {
  unsigned long pages = 0;
  struct rlimit limit;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f || fscanf(f, "%lu", &pages) != 1) _exit(98);
  fclose(f);
  limit.rlim_cur = limit.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + ((rlim_t)extra_mib << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(98);
  alarm(seconds);
}

#endif
