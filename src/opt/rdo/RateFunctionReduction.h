#pragma once
// Reductions of a design's objective or constraint values to one number, through which
// robust design compares designs and computes large-deviation rates. Every reduction gets
// the values in two blocks, the expensive observables first and the cheap ones last; its
// per-observable parameters follow the same layout. Reductions are immutable and may be
// shared between threads.

#include "opt/rdo/RDOConstraintsData.h"

#include <memory>
#include <vector>

namespace qx {
namespace opt {

class RateFunctionReductionInterface {
 public:
  virtual ~RateFunctionReductionInterface() = default;
  // x: nx expensive values, y: ny cheap values.
  virtual double reduce(const double* x, int nx, const double* y, int ny) const = 0;
};

using RateFunctionReductionPtr = std::shared_ptr<const RateFunctionReductionInterface>;

// 0 for any input.
class DummyEmptyReductor : public RateFunctionReductionInterface {
 public:
  double reduce(const double*, int, const double*, int) const override { return 0.0; }
};

// Σ w_i x_i + Σ w_{m-ny+j} y_j.
class RateFunctionReductionLinear : public RateFunctionReductionInterface {
 public:
  explicit RateFunctionReductionLinear(std::vector<double> weights) : weights_(std::move(weights)) {}
  double reduce(const double* x, int nx, const double* y, int ny) const override;

 private:
  std::vector<double> weights_;
};

// max over both blocks of a_i v_i + c_i; an empty block gives minus the optimizer's infinity.
class RateFunctionReductionMax : public RateFunctionReductionInterface {
 public:
  RateFunctionReductionMax(std::vector<double> slopes, std::vector<double> offsets)
      : slopes_(std::move(slopes)), offsets_(std::move(offsets)) {}
  double reduce(const double* x, int nx, const double* y, int ny) const override;

 private:
  std::vector<double> slopes_;
  std::vector<double> offsets_;
};

// The largest relative bound violation minus the constraints tolerance: the cheap block
// against the bounds given here, the expensive block against the constraints data's bounds
// (chance constraints bounded above by their thresholds), read at every call.
class RateFunctionReductionPsi : public RateFunctionReductionInterface {
 public:
  struct Bounds {
    std::vector<double> lower;
    std::vector<double> upper;
  };
  RateFunctionReductionPsi(std::shared_ptr<const RDOConstraintsData> constraints, Bounds cheap)
      : constraints_(std::move(constraints)), cheap_(std::move(cheap)) {}
  double reduce(const double* x, int nx, const double* y, int ny) const override;

 private:
  std::shared_ptr<const RDOConstraintsData> constraints_;
  Bounds cheap_;
};

// The largest relative bound violation of v: max_k max((v_k - hi_k) / max(1, |hi_k|),
// (lo_k - v_k) / max(1, |lo_k|)).
double relativeViolation(const double* v, int n, const double* lower, const double* upper);

// Objective i of m (a unit weight); the empty reduction when m = 0.
RateFunctionReductionPtr makeAnchorReduction(int index, int count);

}  // namespace opt
}  // namespace qx
