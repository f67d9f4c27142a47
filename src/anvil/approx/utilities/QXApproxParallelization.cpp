// The exported thread settings of the library: a scoped change of the pool's thread
// count, nested depth and parallelization penalty (restored by the cleanup), and the
// information about the machine and the build.

#include "anvil/QXApprox.h"
#include "anvil/approx/options/Options.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "toolbox/options/OptionValue.h"
#include "toolbox/parallel/Topology.h"

#include <omp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qa = qv::k4core::qxapprox;
namespace qx = qv::k4core::qx;
namespace opt = qv::toolbox::options;
namespace parallel = qv::toolbox::parallel;

// Hands a scoped thread configuration to C callers as an opaque handle, and reports thread,
// processor, cache and build data through optional output pointers. The caller owns the handle and
// passes it to the cleanup exactly once. Exceptions in the setup and in the queries are caught,
// since they must not cross a C interface.
QX_API QXParallelizationSetup* QXApproxSetupParallelization(int32_t threads, int32_t nestedDepth, const char* penalty) {
  try {
    const auto& option = qa::option::ParallelizationPenalty;
    opt::OptionsMap options;
    // A null or empty text leaves the option out of the map, so the coefficients then come from
    // what effectiveText gives for an unset option.
    if (penalty && *penalty) options.emplace(option.name(), opt::OptionValue(std::string(penalty)));
    const std::vector<double> coefficients = option.parse(option.effectiveText(options));
    // Values below 1 are passed as 0, so a thread count of -4 and one of 0 have the same effect.
    auto* setup = new qx::ParallelizationSetup(threads < 1 ? 0 : threads, nestedDepth < 1 ? 0 : nestedDepth,
                                               qx::ParallelizationSetup::Log(), coefficients);
    return reinterpret_cast<QXParallelizationSetup*>(setup);
  } catch (...) {
    return nullptr;
  }
}

QX_API short QXApproxCleanupParallelization(QXParallelizationSetup* setup) {
  if (!setup) return 0;
  // The cast reverses the one made at setup, so that the destructor of the real type runs.
  delete reinterpret_cast<qx::ParallelizationSetup*>(setup);
  return 1;
}

QX_API short QXApproxSystemInfo(uint64_t* maxThreads, char* buffer, uint64_t* length) {
  try {
    // Filled before length is tested, so the thread count is delivered even when no text is
    // requested and the result is 0.
    if (maxThreads) *maxThreads = static_cast<uint64_t>(static_cast<int64_t>(omp_get_max_threads()));
    if (!length) return 0;
    std::size_t size = static_cast<std::size_t>(*length);
    // The length works both ways: the caller's value goes in, and what copyOutText leaves in size
    // is handed back. The local copy bridges the two integer types.
    const short copied = qx::copyOutText(qx::buildStamp(), buffer, &size);
    *length = size;
    return copied;
  } catch (...) {
    return 0;
  }
}

QX_API short QXApproxUtilitiesHardwareConfiguration(uint64_t* defaultThreads, uint64_t* processors, uint64_t* l1Cache,
                                                    uint64_t* l2Cache) {
  // Widening through int64_t extends the sign, so -1 would arrive as the largest uint64_t value.
  const auto widen = [](int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
  try {
    if (defaultThreads) *defaultThreads = widen(parallel::defaultThreadsNumber());
    if (processors) *processors = widen(parallel::processorCount());
    if (l1Cache) *l1Cache = widen(parallel::l1CacheSize());
    if (l2Cache) *l2Cache = widen(parallel::l2CacheSize());
  } catch (...) {
  }
  return 1;
}
