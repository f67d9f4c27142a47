#pragma once
// Random linkage: the options of the global search and the registry of the distinct local
// minima of one run. The registry assigns every sample to one minimum (the end point of a
// local search started from it, or the minimum of the nearest better sample), keeps each
// minimum's share of the samples and the running mean of the frame trust at its samples,
// and the distribution of the number of minimizers that the expected-minimizers stopping
// rule reads.

#include "opt/common/LightDesignArchive.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class NLPAdapterInterface;
class Registry;

class RandomLinkage {
 public:
  // The twelve options under "/Algorithms/RandomLinkage/".
  static void registerOptions(Registry& registry);

  struct Minimum {
    DesignArchiveEntry entry;
    double weight = 0.0;
    double meanTrust = 0.0;
    // Samples assigned to this minimum: the mean trust is over them.
    int64_t samples = 0;
  };

  class MinimaRegistry {
   public:
    // The minimum the adapter's current point lies on (within max(1, ‖x_i‖)·tolerance of
    // minimum i, the first such i), appended when there is none; one sample is registered
    // for it with the adapter's frame trust.
    int32_t registerMinimum(NLPAdapterInterface& adapter, double tolerance);
    // The same for a design whose objective is entry.f[0], found at the given trust.
    int32_t registerMinimum(const DesignArchiveEntry& entry, double trust, double tolerance);
    // One more sample assigned to minimum j.
    void addSample(int32_t j, double trust);

    const std::vector<Minimum>& minima() const { return minima_; }
    int32_t count() const { return count_; }
    int32_t bestIndex() const { return bestIndex_; }
    double mean() const { return mean_; }
    double secondMoment() const { return secondMoment_; }
    const std::vector<double>& distribution() const { return distribution_; }

   private:
    std::vector<Minimum> minima_;
    int32_t count_ = 0;
    int32_t bestIndex_ = -1;
    double mean_ = 0.0;
    double secondMoment_ = 0.0;
    std::vector<double> distribution_;
  };
};

}  // namespace qx::opt
