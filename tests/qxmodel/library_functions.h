/* The functions of a library opened with dlopen, by name: FN(type, library, name) is the
   function of that name cast to its type; a missing one ends the program with status 2. */
#ifndef ANVIL_TESTS_QXMODEL_LIBRARY_FUNCTIONS_H
#define ANVIL_TESTS_QXMODEL_LIBRARY_FUNCTIONS_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*AnyFunction)(void);

static AnyFunction need(void* library, const char* name) {
  void* p = dlsym(library, name);
  AnyFunction f;
  if (!p) {
    fprintf(stderr, "missing %s\n", name);
    exit(2);
  }
  memcpy(&f, &p, sizeof f);
  return f;
}
#define FN(type, lib, name) ((type)need(lib, name))

/* anvil and qxmodel from the paths given, each opened with RTLD_LOCAL; 0 when either
   cannot be opened (the reason printed). */
static int openBoth(const char* anvilPath, const char* qxPath, void** anvil, void** qx) {
  *anvil = dlopen(anvilPath, RTLD_NOW | RTLD_LOCAL);
  *qx = dlopen(qxPath, RTLD_NOW | RTLD_LOCAL);
  if (*anvil && *qx) return 1;
  fprintf(stderr, "%s\n", dlerror());
  return 0;
}

#endif
