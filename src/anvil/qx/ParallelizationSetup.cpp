// Scoped parallel settings of one tool operation.

#include "anvil/qx/ParallelizationSetup.h"

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <omp.h>

#include <atomic>
#include <string>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace qx {

namespace parallel = qv::toolbox::parallel;

namespace {

std::atomic<int32_t> gDefaultThreads{0};

int32_t defaultThreads() {
  int32_t v = gDefaultThreads.load();
  if (v == 0) {
    v = parallel::defaultThreadsNumber();
    gDefaultThreads.exchange(v);
  }
  return v;
}

}  // namespace

ParallelizationSetup::ParallelizationSetup(int32_t threads, int32_t nestedDepth, const Log& log,
                                           const std::vector<double>& penalty)
    : savedThreads_(parallel::maxThreads()),
      savedNestedDepth_(parallel::maxNestedDepth()),
      appliedThreads_(0),
      appliedNestedDepth_(0) {
  const int32_t count = threads < 1 ? defaultThreads() : threads;
  parallel::setMaxThreads(count);
  omp_set_num_threads(count);
  appliedThreads_ = count;

  const bool depthChanged = nestedDepth >= 1 && nestedDepth != savedNestedDepth_;
  if (depthChanged) {
    parallel::setMaxNestedDepth(nestedDepth);
    appliedNestedDepth_ = parallel::maxNestedDepth();
  }

  const bool penaltySet = penalty.size() == 2 && penalty[0] >= 0.0 && penalty[1] >= 0.0;
  if (penaltySet) {
    const auto previous = parallel::setPenalty(penalty[0], penalty[1]);
    savedPenalty_[0] = previous.first;
    savedPenalty_[1] = previous.second;
  } else {
    savedPenalty_[0] = savedPenalty_[1] = std::numeric_limits<double>::quiet_NaN();
  }

  if (!log) return;
  const int32_t now = parallel::maxThreads();
  log(1, "The maximum number of parallel threads is " + std::to_string(now));
  if (depthChanged) log(1, "The maximum nested parallelization depth is " + std::to_string(parallel::maxNestedDepth()));
  if (penaltySet) {
    log(1, (qv::toolbox::text::classicFormat("Parallelization penalty set to %3% * (%1% + %2% * %3%)") % penalty[0] %
            penalty[1] % now)
               .str());
  }
}

ParallelizationSetup::~ParallelizationSetup() {
  // Each setting is put back on its own: one that fails (the pool may have to start
  // threads again, which can fail) leaves the others restored and never escapes.
  auto restore = [](auto&& step) noexcept {
    try {
      step();
    } catch (...) {
    }
  };
  // A setting changed since by a later setup is that setup's to put back.
  if (appliedNestedDepth_ != 0)
    restore([this] {
      if (parallel::maxNestedDepth() == appliedNestedDepth_) parallel::setMaxNestedDepth(savedNestedDepth_);
    });
  // The OpenMP count is the record of the setting: the pool may run fewer threads than it
  // was given.
  if (omp_get_max_threads() == appliedThreads_) {
    restore([this] { parallel::setMaxThreads(savedThreads_); });
    omp_set_num_threads(savedThreads_);
  }
  if (std::isfinite(savedPenalty_[0])) restore([this] { parallel::setPenalty(savedPenalty_[0], savedPenalty_[1]); });
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
