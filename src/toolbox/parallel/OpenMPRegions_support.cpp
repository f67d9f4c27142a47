/*
 * Defines its own GOMP_parallel, which adds one to an atomic counter and passes the unchanged
 * arguments on to the next definition; openMPRegionsOpened reads that counter.
 */
#include "toolbox/parallel/OpenMPRegionsTestSupport.h"

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<int> regionsOpened{0};
}  // namespace

extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags);
extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags) {
  using Entry = void (*)(void (*)(void*), void*, unsigned, unsigned);
  // RTLD_NEXT skips this definition, which would otherwise call itself endlessly; the lookup is
  // done once.
  static const Entry next = reinterpret_cast<Entry>(dlsym(RTLD_NEXT, "GOMP_parallel"));
  regionsOpened.fetch_add(1);
  next(fn, data, threads, flags);
}

namespace qv {
namespace toolbox {
namespace parallel {
namespace testing {

int openMPRegionsOpened() { return regionsOpened.load(); }

}  // namespace testing
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv
