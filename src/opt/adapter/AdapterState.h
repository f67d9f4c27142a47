#pragma once
// What the optimization manager records on an adapter while a solver works on it, and the
// holder through which every adapter of a chain carries it. The chain walks read the holder
// of each adapter from the given one down to the bottom of the chain.

#include "opt/common/SharedMutex.h"

#include <memory>
#include <utility>
#include <vector>

namespace qx::opt {

// Declared with the solver interface; the state only holds them.
enum class OptimizationProblemTypeEnum;
enum class OptimizationProblemFlavorEnum;
class OptimizerInterface;

struct AdapterState {
  AdapterState(OptimizationProblemTypeEnum problemType, OptimizationProblemFlavorEnum flavor, bool external,
               std::shared_ptr<OptimizerInterface> optimizer)
      : problemType(problemType), flavor(flavor), external(external), optimizer(std::move(optimizer)) {}

  OptimizationProblemTypeEnum problemType;
  OptimizationProblemFlavorEnum flavor;
  // The problem is the caller's own ("external") rather than one made by a solver.
  bool external;
  std::shared_ptr<OptimizerInterface> optimizer;
};

using AdapterStatePtr = std::shared_ptr<const AdapterState>;
// A chain of assignments, from an adapter down to the bottom of its chain.
using AssignmentChain = std::vector<AdapterStatePtr>;

// The state of one adapter under its own lock.
class AdapterStateHolder {
 public:
  AdapterStatePtr state() const {
    boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
    return state_;
  }
  void setState(AdapterStatePtr state) {
    boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
    state_ = std::move(state);
  }
  void clearState() { setState(nullptr); }

 private:
  AdapterStatePtr state_;
  mutable qx::opt::SharedMutex mutex_;
};

}  // namespace qx::opt
