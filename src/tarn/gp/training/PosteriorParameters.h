#pragma once
// The posterior of a Gaussian process for one set of hyper-parameters: the weights, the
// inverse covariance matrix of each output (or one shared by all outputs) and their
// log-determinants; the training form adds the mode that tells the likelihood whether to
// compute them exactly, to refine the values it holds, or to keep no inverses. The cache
// keeps the posteriors of recently evaluated hyper-parameter sets under their key vectors,
// so that a new evaluation can start from its nearest predecessor.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

// Copies share storage with their source.
struct GPPosteriorParameters {
  linalg::Matrix alpha;  // m by n, one row per output
  std::vector<linalg::Matrix> inverseCovariances;
  linalg::Vector logDeterminants;
};

struct TrainPosteriorParameters : GPPosteriorParameters {
  enum Mode : int32_t { Exact = 0, StartFromValues = 1, NoInverses = 2 };
  int32_t mode = Exact;

  // Shapes the members for n points and m outputs; in any mode but Exact only the weights.
  void prepare(int64_t n, int64_t m, bool perOutput);
  // A copy in storage of its own, with the given mode.
  TrainPosteriorParameters deepCopy(int32_t newMode) const;
};

// The Euclidean distance over the elements of both keys. Keys of different lengths throw
// UnconformedDimensions.
double vectorDistance(const linalg::Vector& a, const linalg::Vector& b);

// The capacity of a new cache: what 100 MiB holds of one entry's weights and inverses,
// between 1 and 200.
int64_t posteriorCacheCapacity(int64_t n, int64_t m, bool perOutput);

// Not locked: a cache belongs to one search on one thread.
class PosteriorParametersCache {
 public:
  struct CacheEntry {
    linalg::Vector key;
    GPPosteriorParameters value;
    int64_t age = 0;
  };

  explicit PosteriorParametersCache(int64_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // The value of the entry nearest to key; a NaN distance counts as infinite, and when no
  // distance is a number the first entry is taken. Valid until the next store.
  const GPPosteriorParameters& find(linalg::Vector key);
  void store(linalg::Vector key, const TrainPosteriorParameters& value);

  int64_t capacity() const { return capacity_; }
  const std::vector<std::shared_ptr<CacheEntry>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  int64_t capacity_;
  std::vector<std::shared_ptr<CacheEntry>> entries_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
