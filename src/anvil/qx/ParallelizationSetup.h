#pragma once
// Scoped parallel settings of one tool operation: applies the thread count, nested
// depth and penalty to the worker pool and OpenMP, and restores the previous ones when
// destroyed. The thread count and the depth are put back only while they are still the
// ones this setup applied, so that overlapping setups may end in any order without
// leaving a stale limit behind.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {

class ParallelizationSetup {
 public:
  // Receives a log level (1 = informational) and a text.
  using Log = std::function<void(int32_t, const std::string&)>;

  // threads < 1 takes the default thread count; depth < 1 leaves the depth as it is;
  // penalty is applied only as two values, both at least 0.
  ParallelizationSetup(int32_t threads, int32_t nestedDepth, const Log& log, const std::vector<double>& penalty);
  // Restores every setting it can; never throws.
  ~ParallelizationSetup();
  ParallelizationSetup(const ParallelizationSetup&) = delete;
  // The settings found when the setup began (the penalty NaN when it was left alone).
  int32_t savedThreads() const { return savedThreads_; }
  int32_t savedNestedDepth() const { return savedNestedDepth_; }
  std::vector<double> savedPenalty() const { return {savedPenalty_[0], savedPenalty_[1]}; }
  ParallelizationSetup& operator=(const ParallelizationSetup&) = delete;

 private:
  int32_t savedThreads_;
  int32_t savedNestedDepth_;
  int32_t appliedThreads_;
  int32_t appliedNestedDepth_;  // 0 when the depth was left alone
  double savedPenalty_[2];
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
