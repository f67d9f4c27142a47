/* The library loaded and unloaded again several times by one process: each time its
   option registry holds the same options once, and nothing is left behind (run under the
   address sanitizer, whose leak check ends the process). The library is linked not to be
   unmapped while its worker threads may run, so its objects go when the process exits. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "anvil/QXOptionsManager.h"
#include "check.h"

typedef QXOptionsManagerImpl* (*NewFn)(const char*);
typedef short (*FreeFn)(QXOptionsManagerImpl*);
typedef short (*NamesFn)(QXOptionsManagerImpl*, size_t*, char*, size_t*);
typedef short (*GetFn)(QXOptionsManagerImpl*, const char*, char*, size_t*);

/* The number of options listed under the prefix, or -1. */
static long count_names(NewFn make, FreeFn release, NamesFn names, const char* prefix) {
  size_t count = 0, size = 0;
  long result = -1;
  QXOptionsManagerImpl* m = make(prefix);
  if (!m) return -1;
  if (names(m, &count, NULL, &size)) result = (long)count;
  release(m);
  return result;
}

int main(int argc, char** argv) {
  const char* prefixes[] = {"/GP/", "/HDA/", "/TSplines/", "QXApprox/"};
  long first[4] = {0, 0, 0, 0};
  int cycle, i;
  CHECK(argc == 2);
  if (argc != 2) return check_summary();
  for (cycle = 0; cycle < 4; ++cycle) {
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    NewFn make;
    FreeFn release;
    NamesFn names;
    GetFn option;
    char text[64];
    size_t size = sizeof(text);
    CHECK(library != NULL);
    if (!library) {
      fprintf(stderr, "%s\n", dlerror());
      break;
    }
    *(void**)(&make) = dlsym(library, "QXOptionsManagerNew");
    *(void**)(&release) = dlsym(library, "QXOptionsManagerFree");
    *(void**)(&names) = dlsym(library, "QXOptionsManagerGetOptionsNames");
    *(void**)(&option) = dlsym(library, "QXOptionsManagerGetOption");
    CHECK(make && release && names && option);
    if (!(make && release && names && option)) break;
    for (i = 0; i < 4; ++i) {
      const long n = count_names(make, release, names, prefixes[i]);
      CHECK(n > 0);
      if (cycle == 0) first[i] = n;
      CHECK_EQ_INT(n, first[i]);
    }
    {
      QXOptionsManagerImpl* m = make("QXApprox/");
      CHECK_EQ_INT(option(m, "/GP/DistinguishableDistanceX", text, &size), 1);
      CHECK_EQ_STR(text, "1.0000000000000001e-15");
      release(m);
    }
    CHECK_EQ_INT(dlclose(library), 0);
  }
  return check_summary();
}
