#pragma once
// The samples of the stochastic variables, drawn from the caller's sample callback in
// blocks that double in size and kept in a store that an iterator shares with its clones:
// every clone replays the same samples from the first one, on any thread. A growing store
// is copied into a new buffer, which is published at once; readers keep the buffer they
// took.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "opt/common/UserProblemInterface.h"

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

class QXOptOptimizerSampleIteratorImpl : public ::qx::opt::SampleIteratorInterface {
 public:
  // Draws count samples of dimension values into the buffer; false when the caller failed
  // (the callback raises the run's stop itself, or the iterator raises
  // "Error in sample callback!").
  using Draw = std::function<short(unsigned, double*, unsigned, void*)>;

  // Draws the first sample; an empty callback fails with "_getSample was not defined!".
  // The store grows under growthLock where one is given (the lock the draw itself takes,
  // so that a caller holding it while it advances takes no second lock), else under a
  // lock of its own.
  QXOptOptimizerSampleIteratorImpl(unsigned dimension, Draw draw, void* userData,
                                   std::recursive_mutex* growthLock = nullptr);

  void advance() override;
  std::shared_ptr<::qx::opt::SampleIteratorInterface> clone() const override;

  // The current sample (dimension values).
  const std::vector<double>& currentSample() const { return currentSample_; }
  int32_t index() const { return sampleIndex_; }
  // The samples drawn so far.
  std::size_t capacity() const;

 private:
  struct Store {
    std::recursive_mutex ownGrowth;
    std::recursive_mutex* growth = &ownGrowth;
    std::shared_ptr<const std::vector<double>> samples;  // column-major, dimension rows
  };
  QXOptOptimizerSampleIteratorImpl(const QXOptOptimizerSampleIteratorImpl& other);
  void call(unsigned count, double* buffer) const;

  std::shared_ptr<Store> store_;
  int32_t sampleIndex_ = 0;
  unsigned dimension_;
  Draw draw_;
  std::vector<double> currentSample_;
  void* userData_;
};

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
