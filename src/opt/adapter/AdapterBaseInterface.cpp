/*
 * Guards the logger data and the wrapped adapter with one shared mutex each and hands out copies
 * of the shared pointers, so a caller keeps its object alive after the lock is released, even if
 * another thread then replaces the member.
 */
#include "opt/adapter/AdapterBaseInterface.h"

#include "opt/adapter/AdapterInterface.h"

namespace qx::opt {

AdapterBaseInterface::AdapterBaseInterface() : stateHolder_(std::make_shared<AdapterStateHolder>()) {}

AdapterBaseInterface::~AdapterBaseInterface() = default;

LoggerDataPtr AdapterBaseInterface::getLoggerData() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(loggerDataMutex_);
  return loggerData_;
}

void AdapterBaseInterface::setLoggerData(LoggerDataPtr data) {
  boost::unique_lock<qx::opt::SharedMutex> lock(loggerDataMutex_);
  loggerData_ = std::move(data);
}

std::shared_ptr<AdapterInterface> AdapterBaseInterface::underlyingAdapter() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(underlyingMutex_);
  return underlying_;
}

// Binding again replaces the earlier adapter, and binding null also clears the logger data.
void AdapterBaseInterface::bindUnderlying(std::shared_ptr<AdapterInterface> underlying) {
  boost::unique_lock<qx::opt::SharedMutex> lock(underlyingMutex_);
  underlying_ = std::move(underlying);
  // An adapter never wraps itself, so the two logger-data locks are distinct.
  setLoggerData(underlying_ ? underlying_->getLoggerData() : nullptr);
}

}  // namespace qx::opt
