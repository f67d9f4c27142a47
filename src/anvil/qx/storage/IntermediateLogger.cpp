/*
 * Files a message under the lock, then forwards it after the lock is released, so a slow next
 * logger does not hold up filing.
 */
#include "anvil/qx/storage/IntermediateLogger.h"

namespace qv {
namespace k4core {
namespace qx {

void IntermediateLogger::log(int level, const std::string& text) {
  if (level >= storeThreshold_ && storage_) {
    std::lock_guard<std::mutex> lock(mutex_);
    storage_->pending.push_back({text, level});
    // The message just added is counted and packed too.
    if (storage_->pending.size() == kMessagesPerBlock) storage_->compressBlock(storage_->formatPending());
  }
  if (next_ && level >= forwardThreshold_) next_->log(level, text);
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
