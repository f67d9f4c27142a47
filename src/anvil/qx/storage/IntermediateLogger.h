#pragma once
// The logger a builder puts in front of the caller's logger: files messages at or above
// one level into a shared build log and forwards those at or above another level. May be
// called from several threads at once: filing (and packing) is serialized.

#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/LoggerInterface.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qv {
namespace k4core {
namespace qx {

class IntermediateLogger : public LoggerInterface {
 public:
  // Pending messages are packed each time this many have gathered.
  static constexpr std::size_t kMessagesPerBlock = 1000;

  IntermediateLogger(int32_t storeThreshold, int32_t forwardThreshold, LoggerInterface* next,
                     std::shared_ptr<IntermediateLogStorage> storage)
      : storeThreshold_(storeThreshold),
        forwardThreshold_(forwardThreshold),
        next_(next),
        storage_(std::move(storage)) {}

  void log(int level, const std::string& text) override;

 private:
  int32_t storeThreshold_;
  int32_t forwardThreshold_;
  LoggerInterface* next_;
  std::shared_ptr<IntermediateLogStorage> storage_;
  std::mutex mutex_;
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
