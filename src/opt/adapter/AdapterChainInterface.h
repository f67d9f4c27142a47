#pragma once
// Layer of the adapter chain that links an adapter to the adapter it wraps (slots 84–90):
// passing state and frame trust down, recording tagged designs, and the feasibility
// comparison of a candidate design with the current one that every adapter inherits.

#include "opt/adapter/AdapterConstraintsInterface.h"

#include <memory>

namespace qx::opt {

class AdapterChainInterface : public AdapterConstraintsInterface {
 public:
  // Slot 84: wrapping adapters hand themselves to the underlying adapter's adoptState.
  virtual void pushStateDown() = 0;
  // Slot 85: the current state in the terms of the underlying adapter.
  virtual void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients,
                           Eigen::VectorXd& c, GradientMatrix& constraintsGradients) = 0;
  // Slot 86: takes the other adapter's exported state when it is not worse.
  virtual void adoptState(AdapterInterface& source) = 0;
  // Slot 87: wrapping adapters pass their frame trust to the underlying adapter.
  virtual void propagateFrameTrust() = 0;
  // Slot 88.
  virtual bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                               const DesignTag& tag, const DiffParameters& parameters) = 0;
  // Slot 89: records the current design with its differentiation parameters (slot 88).
  virtual bool tagCurrentDesign(const DesignTag& tag) = 0;
  // Slot 90: the candidate x against the current design by feasibility: −1 when x is shorter
  // than the dimension or outside the box (a NaN coordinate fails, a NaN bound does not
  // restrict) or infeasible while the current design is feasible; 1 when the current design
  // is infeasible; 0 otherwise (also without constraints). When cx holds fewer values than
  // there are constraints it is replaced by the constraint values at x.
  virtual int compareDesigns(const Eigen::VectorXd& x, Eigen::VectorXd& cx);

  // Binds this adapter to the adapter it wraps (replacing any earlier one) and takes over
  // its logger data.
  void setUnderlyingAdapter(std::shared_ptr<AdapterInterface> underlying) { bindUnderlying(std::move(underlying)); }
};

}  // namespace qx::opt
