#pragma once
// Products H·v of a QP's objective Hessian for the primal path, from the best source at
// hand: a held matrix, the adapter's exact product, an earlier product of the same
// direction, or a difference of two objective gradients at points inside the box (exact
// for a quadratic objective). Gradient-difference products are cached by direction; once
// n of them are stored the whole Hessian is rebuilt from them by least squares, and later
// products come from that matrix. One object serves one solve attempt on one thread.

#include "opt/common/Logger.h"
#include "opt/common/VectorXdCache.h"

#include <Eigen/Core>

#include <memory>
#include <set>

namespace qx::opt {

class NLPAdapterInterface;

struct HessianProducts {
  // The capacity of the product cache is 2n; products are kept only for n up to this.
  static constexpr int kCachedDimension = 250;

  std::shared_ptr<NLPAdapterInterface> adapter;
  LoggerPtr logger;
  LoggerDataPtr loggerData;
  int dimension = 0;
  // The matrix when it is known (given or rebuilt); empty otherwise.
  std::shared_ptr<Eigen::MatrixXd> hessian;
  // The adapter multiplies by its exact Hessian.
  bool exactHessian = false;
  std::unique_ptr<VectorXdCache<>> productCache;
  // Counts the rebuild attempts; −1 switches rebuilding off.
  int reconstructionAttempts = -1;
  // A point inside the box and its gradient with the fixed variables' components 0.
  Eigen::VectorXd interiorPoint;
  Eigen::VectorXd interiorGradient;
  std::set<int> fixedVariables;

  // Makes the product cache (capacity 2n, keys nearer than √(2⁻²³) not stored) and turns
  // rebuilding on.
  void enableCache();

  // out = H·v; out is also scratch. Throws QPsolver::SqueezedBoxBounds when the box leaves
  // no room for a gradient difference.
  void times(Eigen::VectorXd& out, const Eigen::VectorXd& v);

  // One attempt to rebuild the Hessian from the cached products.
  void reconstructHessian();

  // The gradient with the fixed variables' components 0.
  Eigen::VectorXd gradientWithoutFixed(Eigen::VectorXd gradient) const;

  // The step t ≥ 0 along slope s > 0 from c that reaches u without passing it by rounding.
  static double stepToBound(double s, double c, double u);

 private:
  void estimate(Eigen::VectorXd& out, const Eigen::VectorXd& v);
  Eigen::VectorXd gradientAt(const Eigen::VectorXd& x);
};

}  // namespace qx::opt
