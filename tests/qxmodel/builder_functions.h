/* The functions of anvil's builder and models and of qxmodel's models that the side-by-side
   tests call through dlsym; the bitwise comparison of two values comes with model_bytes.h. */
#ifndef ANVIL_TESTS_QXMODEL_BUILDER_FUNCTIONS_H
#define ANVIL_TESTS_QXMODEL_BUILDER_FUNCTIONS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "model_bytes.h"

typedef void* (*BuilderNew)(void*, void*);
typedef short (*BuilderFree)(void*);
typedef short (*BuilderOptions)(void*, void**);
typedef short (*SetOption)(void*, const char*, const char*);
typedef void* (*Build)(void*, uint64_t, uint64_t, uint64_t, const double*, uint64_t, uint64_t, const double*, uint64_t,
                       uint64_t, const double*, uint64_t, uint64_t, const double*, uint64_t, const void*, uint64_t,
                       const double*, uint64_t, uint64_t, const char*, const char*, void**);
typedef short (*AnvilFree)(void*, void**);
typedef short (*AnvilSave)(const void*, unsigned char*, size_t*, void**);
typedef short (*AnvilPoint)(const void*, const double*, size_t, double*, size_t, void**);
typedef short (*AnvilGrad)(const void*, const double*, size_t, double*, size_t, int, void**);
typedef void* (*QxMemoryLoad)(const void*, int, void**);
typedef int (*QxPoint)(const void*, const double*, int, double*, int, void**);
typedef int (*QxGrad)(const void*, const double*, int, double*, int, int, void**);
typedef int (*QxFree)(void*);

#endif
