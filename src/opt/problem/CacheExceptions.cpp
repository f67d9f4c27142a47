/*
 * Implements the counting sample iterator, whose shared mutex lets readers and cloning run
 * together but keeps them apart from draws and count changes.
 */
#include "opt/problem/CacheExceptions.h"

namespace qx {
namespace opt {

WrappedSampleIterator::WrappedSampleIterator(const SampleIteratorInterface& source) : inner_(source.clone()) {}

void WrappedSampleIterator::advance() {
  boost::unique_lock<qx::opt::SharedMutex> lock(lock_);
  inner_->advance();
  ++drawCount_;
}

// The constructor clones the inner iterator again, so the copy advances independently; the lock
// keeps advance out meanwhile.
SampleIteratorPtr WrappedSampleIterator::clone() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return std::make_shared<WrappedSampleIterator>(*inner_);
}

SampleIteratorPtr WrappedSampleIterator::inner() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return inner_;
}

uint64_t WrappedSampleIterator::drawCount() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return drawCount_;
}

void WrappedSampleIterator::addDraws(uint64_t count) {
  boost::unique_lock<qx::opt::SharedMutex> lock(lock_);
  drawCount_ += count;
}

}  // namespace opt
}  // namespace qx
