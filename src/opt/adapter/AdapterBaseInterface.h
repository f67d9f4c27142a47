#pragma once
// The root layers of the adapter chain through which every solver sees its problem.
//
// AdapterThreadInterface records the thread that built the adapter. AdapterBaseInterface
// (slots 0–2) adds the final delivery of results and the delivery of each evaluation query,
// and owns what every adapter carries: its logger data, the holder of the solver assignment
// recorded on it, the adapter it wraps (empty at the bottom of a chain) and the registry of
// assignment chains that ended in a dead lock (read only on the topmost adapter).
//
// Each member has its own lock; none is held while another layer's lock is taken, except
// that the underlying-adapter lock is taken before the logger-data lock.

#include "opt/adapter/AdapterState.h"
#include "opt/adapter/AdapterTypes.h"
#include "opt/common/Logger.h"

#include "opt/common/SharedMutex.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::opt {

class OptimizationManagerInterface;
class ProblemArchiveInterface;
class AdapterInterface;

class AdapterThreadInterface {
 public:
  std::thread::id ownerThread() const { return ownerThread_; }

 protected:
  AdapterThreadInterface() : ownerThread_(std::this_thread::get_id()) {}

 private:
  std::thread::id ownerThread_;
};

class AdapterBaseInterface : public AdapterThreadInterface {
 public:
  // The assignment chains recorded on a chain's topmost adapter, under a plain lock.
  struct AssignmentChainRegistry {
    std::mutex mutex;
    std::vector<AssignmentChain> chains;
  };

  AdapterBaseInterface(const AdapterBaseInterface&) = delete;
  AdapterBaseInterface& operator=(const AdapterBaseInterface&) = delete;

  // Slot 0.
  virtual ~AdapterBaseInterface();
  // Slot 1: the final delivery of results to the caller; the record's status goes in and
  // comes back as the delivery leaves it.
  virtual void flushQueries(StatusRecord& record) = 0;
  // Slot 2: reports the designs of the current evaluation query to the caller's progress
  // interface (and to the archive when one is given); false asks the solver to stop.
  virtual bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) = 0;

  // A copy of the logger data, taken under its lock.
  LoggerDataPtr getLoggerData() const;
  void setLoggerData(LoggerDataPtr data);

  // The solver assignment recorded on this adapter (null when none).
  AdapterStatePtr adapterState() const { return stateHolder_->state(); }
  const std::shared_ptr<AdapterStateHolder>& stateHolder() const { return stateHolder_; }

  // The adapter this one wraps, copied under its lock; null at the bottom of a chain.
  std::shared_ptr<AdapterInterface> underlyingAdapter() const;

  AssignmentChainRegistry& assignmentChains() { return assignmentChains_; }

 protected:
  AdapterBaseInterface();

  // Stores the underlying adapter and takes over its logger data (the adapter then logs at
  // the depth of the one it wraps).
  void bindUnderlying(std::shared_ptr<AdapterInterface> underlying);

 private:
  LoggerDataPtr loggerData_;
  mutable qx::opt::SharedMutex loggerDataMutex_;
  const std::shared_ptr<AdapterStateHolder> stateHolder_;
  std::shared_ptr<AdapterInterface> underlying_;
  mutable qx::opt::SharedMutex underlyingMutex_;
  AssignmentChainRegistry assignmentChains_;
};

}  // namespace qx::opt
