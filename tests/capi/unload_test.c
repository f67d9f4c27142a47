/* What closing the library does. The libraries are linked to stay in the process once
   loaded (so that worker threads never outlive the code they run): dlclose succeeds but
   unloads nothing and runs none of the library's own code, handles made before it stay
   usable, and a later dlopen gives the same library with its state, its registries
   holding the same options once. The worker pool is running while the library is closed,
   and the process ends with it running; the library's objects go when the process exits
   (run under the address sanitizer, whose leak check ends the process). */
#define _GNU_SOURCE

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
typedef short (*SetFn)(QXOptionsManagerImpl*, const char*, const char*);
typedef int (*WarmUpFn)(void);

struct Api {
  NewFn make;
  FreeFn release;
  NamesFn names;
  GetFn get;
  SetFn set;
  WarmUpFn warmUp;
};

static int resolve(void* library, struct Api* api) {
  *(void**)(&api->make) = dlsym(library, "QXOptionsManagerNew");
  *(void**)(&api->release) = dlsym(library, "QXOptionsManagerFree");
  *(void**)(&api->names) = dlsym(library, "QXOptionsManagerGetOptionsNames");
  *(void**)(&api->get) = dlsym(library, "QXOptionsManagerGetOption");
  *(void**)(&api->set) = dlsym(library, "QXOptionsManagerSetOption");
  *(void**)(&api->warmUp) = dlsym(library, "QXWarmUp");
  return api->make && api->release && api->names && api->get && api->set && api->warmUp;
}

/* The number of options listed under the prefix, or -1. */
static long count_names(const struct Api* api, const char* prefix) {
  size_t count = 0, size = 0;
  long result = -1;
  QXOptionsManagerImpl* m = api->make(prefix);
  if (!m) return -1;
  if (api->names(m, &count, NULL, &size)) result = (long)count;
  api->release(m);
  return result;
}

/* The library is still mapped: a load that may not load finds it. */
static int resident(const char* path) {
  void* again = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!again) return 0;
  dlclose(again);
  return 1;
}

static void check_option(const struct Api* api, QXOptionsManagerImpl* m, const char* name, const char* expected) {
  char text[64];
  size_t size = sizeof(text);
  CHECK_EQ_INT(api->get(m, name, text, &size), 1);
  CHECK_EQ_STR(text, expected);
}

int main(int argc, char** argv) {
  const char* prefixes[] = {"/GP/", "/HDA/", "/TSplines/", "QXApprox/"};
  long first[4] = {0, 0, 0, 0};
  struct Api firstApi = {0, 0, 0, 0, 0, 0};
  QXOptionsManagerImpl* kept = NULL;
  int cycle, i;
  CHECK(argc == 3);
  if (argc != 3) return check_summary();
  for (cycle = 0; cycle < 4; ++cycle) {
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    struct Api api;
    CHECK(library != NULL);
    if (!library) {
      fprintf(stderr, "%s\n", dlerror());
      break;
    }
    CHECK(resolve(library, &api));
    if (!resolve(library, &api)) break;
    if (cycle == 0) {
      firstApi = api;
      /* The pool's threads run while the library is closed. */
      CHECK_EQ_INT(api.warmUp(), 1);
      kept = api.make("QXApprox/");
      CHECK(kept != NULL);
      CHECK_EQ_INT(api.set(kept, "/GP/DistinguishableDistanceX", "1e-9"), 1);
    } else {
      /* The same library, not a new copy. */
      CHECK(api.make == firstApi.make);
      CHECK(api.get == firstApi.get);
    }
    for (i = 0; i < 4; ++i) {
      const long n = count_names(&api, prefixes[i]);
      CHECK(n > 0);
      if (cycle == 0) first[i] = n;
      CHECK_EQ_INT(n, first[i]);
    }
    {
      QXOptionsManagerImpl* m = api.make("QXApprox/");
      check_option(&api, m, "/GP/DistinguishableDistanceX", "1.0000000000000001e-15");
      api.release(m);
    }
    CHECK_EQ_INT(dlclose(library), 0);
    CHECK(resident(argv[1]));
    /* The handle made before the first close keeps its setting and works. */
    if (kept) check_option(&firstApi, kept, "/GP/DistinguishableDistanceX", "1e-9");
  }
  if (kept) {
    CHECK_EQ_INT(firstApi.warmUp(), 1);
    CHECK_EQ_INT(firstApi.release(kept), 1);
  }
  /* The evaluation library is linked the same way. */
  {
    void* model = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    CHECK(model != NULL);
    if (model) {
      CHECK(dlsym(model, "QXApproxModelLoad") != NULL);
      CHECK_EQ_INT(dlclose(model), 0);
      CHECK(resident(argv[2]));
    } else {
      fprintf(stderr, "%s\n", dlerror());
    }
  }
  return check_summary();
}
