// Smoothing of constrained linear designs: output factors turned into factors of the
// explanatory variables, which the explanatory model smooths with.

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionInterfaces.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

using linalg::Matrix;

// A factor h is taken to leave h * h of the variance, so the work is done on the removed share 1 -
// h * h and turned back into factors at the end. The result is a new design around the smoothed
// explanatory model; null means that model cannot be smoothed or gave no clone.
SomeFunction* ConstrainedLinearDesign::createSmoothClone(const Matrix& factors, bool outputMajor) const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(explanatoryModel_.get());
  if (!smoothable) return nullptr;
  const int64_t k = outputMajor ? factors.cols : factors.rows;
  const int64_t perOutput = outputMajor ? factors.rows : factors.cols;
  Matrix own = factors;
  // A single factor per input applies to all outputs alike and is passed on unchanged.
  if (perOutput != 1) {
    const linalg::SparseMatrix& T = outputMatrix_;
    const int64_t d = T.cols;
    const auto h = [&](int64_t i, int64_t c) { return outputMajor ? factors(i, c) : factors(c, i); };
    // S[j][c]: the share of each output's variance by input c that smoothing removes,
    // carried to explanatory variable j through the squared coefficients.
    Matrix S(d, k, 0.0);
    for (int64_t i = 0; i < T.rows; ++i)
      for (int64_t q = T.rowPointers[i]; q < T.rowPointers[i + 1]; ++q) {
        const int64_t j = T.columnIndices[q];
        const double a = T.values[q];
        for (int64_t c = 0; c < k; ++c) S(j, c) += (1.0 - h(i, c) * h(i, c)) * a * a;
      }
    // R is the transpose of T times T, summed over the sparse rows. It is singular when there are
    // fewer outputs than variables, hence the pseudo-inverse instead of a plain solve.
    Matrix R(d, d, 0.0);
    for (int64_t i = 0; i < T.rows; ++i)
      for (int64_t p = T.rowPointers[i]; p < T.rowPointers[i + 1]; ++p)
        for (int64_t q = T.rowPointers[i]; q < T.rowPointers[i + 1]; ++q)
          R(T.columnIndices[p], T.columnIndices[q]) += T.values[p] * T.values[q];
    for (int64_t r = 0; r < d; ++r)
      for (int64_t c = r + 1; c < d; ++c) R(c, r) = R(r, c);
    Matrix Y;
    // For a single output y = 2 z with h = 0.6, S is 0.64 * 4 = 2.56 and R is 4, so Y is 0.64 and
    // the factor of z comes out as 0.6 again.
    symmetricPseudoInverse(R, S, linalg::CblasNoTrans, Y);
    own = outputMajor ? Matrix(d, k) : Matrix(k, d);
    for (int64_t j = 0; j < d; ++j)
      for (int64_t c = 0; c < k; ++c) {
        const double y = Y(j, c);
        // The least squares solution can leave [0, 1], so it is clamped to keep the root real and
        // the factor within [0, 1]. NaN would pass through the clamp and is tested apart; it gives
        // 1, which means no smoothing.
        const double f = std::isnan(y) ? 1.0 : std::sqrt(1.0 - std::min(std::max(y, 0.0), 1.0));
        (outputMajor ? own(j, c) : own(c, j)) = f;
      }
  }
  std::shared_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(own, outputMajor));
  if (!smoothed) return nullptr;
  return makeConstrainedLinearDesign(smoothed, outputMatrix_, outputOffset_, explanatoryBounds_, constraints_,
                                     constraintGroups_);
}

bool ConstrainedLinearDesign::isSmoothed() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(explanatoryModel_.get());
  return smoothable && smoothable->isSmoothed();
}

SomeFunction* ConstrainedLinearDesign::stripSmoothingInterface() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(explanatoryModel_.get());
  // A model without the smoothing interface has nothing to strip and is cloned, so the new design
  // does not share it with this one.
  std::shared_ptr<SomeFunction> model(smoothable ? smoothable->stripSmoothingInterface() : explanatoryModel_->clone());
  if (!model) return nullptr;
  return makeConstrainedLinearDesign(model, outputMatrix_, outputOffset_, explanatoryBounds_, constraints_,
                                     constraintGroups_);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
