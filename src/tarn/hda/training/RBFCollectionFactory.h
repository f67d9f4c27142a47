#pragma once
// The radial-basis kernels of an initial pool: R Gaussian kernels whose centres are
// chosen by forward selection from candidates (the training points, or the leaf means of
// a regression tree for large samples), whose widths start from a rule of thumb spread
// over the multistart iterations, are widened to cover some training points and are then
// tuned by a short RPROP phase; the coverage rule itself; and the view of a collection
// whose only tunable parameters are its widths, so that a tuning phase moves the widths
// and leaves the centres in place.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class RBFCollectionFactory {
 public:
  // R kernels over the problem's training subsample, owned by the caller, the first
  // selected first. Candidates: every training point when there are at most
  // "/HDA/RBF/~InitialCollectionSizeThreshold" of them, else the input means of the leaves
  // of a regression tree of at most (threshold + 1) / 2 leaves. Each selection takes the
  // candidate whose centred values over the points best match the residuals of the
  // outputs (summed over the outputs, each relative to its residual norm), after which the
  // residuals are refitted on the selected kernels; with R at least the candidate count
  // every candidate is taken. R <= 0 raises WrongArgumentException "No radial basis
  // functions requested".
  static RBFCollection* create(const ApproximationProblemDefinition& problem, int64_t count);
  // The width every candidate starts with: 1 / sqrt(sX g^2 sY), with g = (4 / (min(N, R)
  // (d + 2)))^(1 / (d + 4)), sX the median of the input deviations and sY the deviation
  // of all output values together; 1 when that product is not positive. create divides
  // it by the multistart factor of "/HDA/HDA/~CurrentMultistartIteration" E out of
  // "/HDA/HDA/~MaxMultistartIterations" D.
  static double initialWidth(const Sample& training, int64_t candidates, int64_t count);
  // The multistart factor: 1 + ((E + 1) / 2) / (D / 2) for odd E, 0.2 + ((E - 2) / 2) /
  // ((D - 1) / 2) for even E (integer halvings; 0.2 when the last halving is 0); 1 when
  // D <= 1 or E < 1.
  static double multistartFactor(int maxIterations, int iteration);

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
