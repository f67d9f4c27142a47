/*
 * Steps through samples held in a shared, immutable buffer that is swapped atomically.
 * Construction draws sample 0, and advance reads the next one without locking unless the index has
 * reached the capacity, when it takes the growth lock and draws more.
 */
#include "anvil/opt/SampleIterator.h"

#include <algorithm>

#include "opt/common/OptException.h"
#include "toolbox/exception/Exception.h"

namespace ex = qv::toolbox::exception;

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

QXOptOptimizerSampleIteratorImpl::QXOptOptimizerSampleIteratorImpl(unsigned dimension, Draw draw, void* userData,
                                                                   std::recursive_mutex* growthLock)
    : store_(std::make_shared<Store>()), dimension_(dimension), draw_(std::move(draw)), userData_(userData) {
  // The lock is borrowed, so it must outlive the store and thus the last clone.
  if (growthLock) store_->growth = growthLock;
  if (!draw_) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("_getSample was not defined!"));
  auto first = std::make_shared<std::vector<double>>(dimension_, 0.0);
  call(1, first->data());
  store_->samples = first;
  currentSample_ = *first;
}

// sampleIndex_ is not copied and keeps its default 0, matching the first sample loaded here.
QXOptOptimizerSampleIteratorImpl::QXOptOptimizerSampleIteratorImpl(const QXOptOptimizerSampleIteratorImpl& other)
    : store_(other.store_), dimension_(other.dimension_), draw_(other.draw_), userData_(other.userData_) {
  const auto samples = std::atomic_load(&store_->samples);
  currentSample_.assign(samples->begin(), samples->begin() + dimension_);
}

void QXOptOptimizerSampleIteratorImpl::call(unsigned count, double* buffer) const {
  if (draw_(count, buffer, dimension_, userData_) == 0)
    throw ::qx::opt::ExternalInterruptionException("Error in sample callback!");
}

std::size_t QXOptOptimizerSampleIteratorImpl::capacity() const {
  return dimension_ ? std::atomic_load(&store_->samples)->size() / dimension_ : 0;
}

void QXOptOptimizerSampleIteratorImpl::advance() {
  ++sampleIndex_;
  const std::size_t index = static_cast<std::size_t>(sampleIndex_);
  auto samples = std::atomic_load(&store_->samples);
  if (index >= samples->size() / dimension_) {
    std::lock_guard<std::recursive_mutex> lock(*store_->growth);
    // Another thread may have grown the store while this one waited, so look again before drawing.
    samples = std::atomic_load(&store_->samples);
    const std::size_t c = samples->size() / dimension_;
    if (index >= c) {
      // With c = 4 and dimension 3, 24 values are allocated, 12 copied, and 4 new samples drawn at
      // offset 12.
      auto grown = std::make_shared<std::vector<double>>(2 * c * dimension_, 0.0);
      std::copy(samples->begin(), samples->end(), grown->begin());
      call(static_cast<unsigned>(c), grown->data() + c * dimension_);
      // Published only once filled; a draw that throws leaves the old samples in place.
      std::atomic_store(&store_->samples, std::shared_ptr<const std::vector<double>>(grown));
      samples = grown;
    }
  }
  currentSample_.assign(samples->begin() + index * dimension_, samples->begin() + (index + 1) * dimension_);
}

std::shared_ptr<::qx::opt::SampleIteratorInterface> QXOptOptimizerSampleIteratorImpl::clone() const {
  // The copy constructor is private, so make_shared could not call it.
  return std::shared_ptr<QXOptOptimizerSampleIteratorImpl>(new QXOptOptimizerSampleIteratorImpl(*this));
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
