#pragma once
// The integer grid of a relaxed design point: integral points (in the integer coordinates;
// the others copied from the point) with weights whose weighted sum of a response stands
// for the response at the relaxed point. The linear stencil (the nearest integral point and
// one neighbour per fractional coordinate) is exact for responses linear in the integers;
// the smooth one spans the point's cell with tensor-product cubic weights, optionally with a
// damped finite-difference slope term over the axis neighbours. Immutable: any number of
// enumerations may run at once.

#include <Eigen/Core>

#include <cstdint>

namespace qx {
namespace opt {

class IntRelaxationSupport {
 public:
  struct Grid {
    Eigen::MatrixXd points;  // one column per grid point
    Eigen::VectorXd weights;
  };

  IntRelaxationSupport(const Eigen::VectorXd& lowerBounds, const Eigen::VectorXd& upperBounds,
                       const Eigen::VectorXi& variableTypes, bool slopeCorrection);

  // Integer values (and the bounds of the moves) are 64-bit: every integer of magnitude up
  // to 2^53 is a grid coordinate; values and bounds beyond are taken as ±2^53.
  using IntegerVector = Eigen::Matrix<int64_t, Eigen::Dynamic, 1>;

  // Throws Exception for a smooth grid of 2^31 corners or more.
  Grid enumerateIntegerGrid(const Eigen::VectorXd& x, bool linear) const;
  Eigen::VectorXd makeGridPoint(const Eigen::VectorXd& x, const IntegerVector& base,
                                const Eigen::VectorXi& offsets) const;

  const Eigen::VectorXi& integerIndices() const { return integerIndices_; }

 private:
  bool slopeCorrection_;
  Eigen::VectorXi integerIndices_;
  IntegerVector lower_;
  IntegerVector upper_;
};

}  // namespace opt
}  // namespace qx
