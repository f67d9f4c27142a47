#pragma once
// The radial-basis kernels of an initial pool: the coverage rule that keeps every kernel
// wide enough to reach some training points, and the view of a collection whose only
// tunable parameters are its widths, so that a tuning phase moves the widths and leaves
// the centres in place.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/hda/RBFCollection.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class RBFCollectionFactory {
 public:
  // Widens (lowers the width of) every kernel whose summed value over the training inputs,
  // counting only points within w |x - c| <= sqrt(3), stays below 1.2: ten bisection steps
  // starting at half the width leave it at the smallest tried value that still misses 1.2.
  // True when some width changed. Centres with another column count than the inputs, or
  // another width count than centres, raise UnconformedDimensions and change nothing.
  static bool adjustKernelWidths(const linalg::Matrix& inputs, const linalg::Matrix& centres, linalg::Vector& widths);
};

// Kernels over shared centres and widths whose tunable parameters are the widths alone:
// writing the parameters writes the owner's widths. Evaluation, Hessians and the rest are
// those of the collection.
class RBFCollectionWidthTuner : public RBFCollection {
 public:
  // Shares both.
  RBFCollectionWidthTuner(const linalg::Matrix& centres, const linalg::Vector& widths);

  // A tuner over deep copies of the centres and widths.
  SomeFunction* clone() const override;

  int64_t tunableParametersCount() const override;
  // Null pointers raise NullPointerException.
  void readAllParameters(double* destination, int64_t increment) const override;
  void writeAllParameters(const double* source, int64_t increment) override;
  // Kernel i depends on width i only: element (i, i) is -2 rho^2 w_i phi_i with rho the
  // distance to centre i and phi_i the given value of kernel i (computed when outputs is
  // null). Both output orders give the same diagonal.
  void calculateParametersJacobian(const double* x, int64_t incX, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const override;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
