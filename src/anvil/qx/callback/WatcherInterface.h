#pragma once
// Answers whether a computation may go on.

namespace qv {
namespace k4core {
namespace qx {

class WatcherInterface {
 public:
  // True: go on; false: stop.
  virtual bool watch() = 0;
  virtual ~WatcherInterface() = default;
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
