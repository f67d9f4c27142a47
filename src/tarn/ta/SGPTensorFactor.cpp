/*
 * Turns values at the N points of an axis into weights for m base points, and stores and restores
 * the factor that does so. Construction checks that the point blocks and the point order fit
 * together, and the solve then relies on that. The solve works on transposed data, one row per
 * fibre, and feeds the remaining points in block by block to limit the size of their covariance
 * matrix. Loading must read the fields in the order in which saving writes them.
 */
#include "tarn/ta/SGPTensorFactor.h"

#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;

namespace {

// Constructing this static object ties the signature to loadVersion1; save writes the same
// signature, so the two cannot drift apart.
const ObjectLoader<TensorFactor> version1(signatures::TA_SGPTensorFactor_V1, &SGPTensorFactor::loadVersion1);

// Whether order is empty or a permutation of 0 .. n-1.
bool isPermutationOrEmpty(const linalg::IndexVector& order, int64_t n) {
  if (order.size == 0) return true;
  if (order.size != n) return false;
  // n entries in range without a repeat must cover 0 .. n-1, so no final count is needed: {0, 2,
  // 4, 1, 1} fails at t = 4, where 1 is already seen.
  std::vector<bool> seen(static_cast<std::size_t>(n), false);
  for (int64_t t = 0; t < n; ++t) {
    const int64_t i = order[t];
    if (i < 0 || i >= n || seen[static_cast<std::size_t>(i)]) return false;
    seen[static_cast<std::size_t>(i)] = true;
  }
  return true;
}

}  // namespace

SGPTensorFactor::SGPTensorFactor(std::shared_ptr<const GP::CovarianceCalculator> covariance,
                                 std::shared_ptr<const StdDataNormalizer> normalizer, double noiseVariance,
                                 const Matrix& basePoints, double basePointsNugget, const Matrix& remainingPoints,
                                 const linalg::IndexVector& pointOrder)
    : GPTensorFactor(std::move(covariance), std::move(normalizer), noiseVariance, basePoints),
      basePointsNugget_(basePointsNugget),
      remainingPoints_(remainingPoints),
      pointOrder_(pointOrder) {
  // An empty block of remaining points may have any width; otherwise both blocks need the same
  // columns, since one covariance call takes them together.
  const bool pointsFit = remainingPoints_.rows == 0 || remainingPoints_.cols == trainPoints_.cols;
  if (!pointsFit || !isPermutationOrEmpty(pointOrder_, trainPoints_.rows + remainingPoints_.rows))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Sparse GP tensor factor parts do not fit"));
}

TensorFactor* SGPTensorFactor::loadVersion1(vex::qx::IFile* file) {
  const StoredParts parts = loadParts(file, true);
  const double baseNugget = loadValue(file);
  Matrix base, remaining;
  linalg::loadMatrix(file, base);
  linalg::loadMatrix(file, remaining);
  linalg::IndexVector order;
  linalg::loadIndexVector(file, order);
  std::unique_ptr<SGPTensorFactor> factor;
  // The constructor's check also validates the stored data, so a misfit is reported as a read
  // error and not as a caller's mistake.
  try {
    factor.reset(new SGPTensorFactor(parts.covariance, parts.normalizer, parts.noiseVariance, base, baseNugget,
                                     remaining, order));
  } catch (const ex::WrongArgumentException&) {
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to load sparse GP tensor factor"));
  }
  // Smoothing is not a constructor argument and is put back on the finished factor; the unique_ptr
  // frees the factor if this throws.
  factor->restoreSmoothing(parts);
  return factor.release();
}

void SGPTensorFactor::save(vex::qx::IFile* file) const {
  saveParts(file, version1.signature);
  saveValue(file, basePointsNugget_);
  linalg::saveMatrix(file, trainPoints_);
  linalg::saveMatrix(file, remainingPoints_);
  linalg::saveIndexVector(file, pointOrder_);
}

TensorFactor* SGPTensorFactor::clone() const { return new SGPTensorFactor(*this); }

linalg::FNDArray SGPTensorFactor::calculateWeights(const linalg::FNDArray& values) const {
  const int64_t m = trainPoints_.rows, R = sparse() ? remainingPoints_.rows : 0, N = m + R;
  if (values.dimensions() < 1 || values.shape[0] != N)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "The number of values differs from the number of points of the sparse GP tensor factor"));
  const int64_t r = values.totalElements() / N;
  // One row per fibre, one column per point.
  Matrix Y(r, N);
  values.unfold(true, Y);
  linalg::IndexVector shape = values.shape.clone();
  shape[0] = m;
  if (R == 0) {
    solveRegularized(Y);
    return linalg::FNDArray(shape, true, Y);
  }
  // The blocks below expect the base points first. With m = 3 and order {0, 2, 4, 1, 3}, columns 0
  // .. 2 take the given points 0, 2, 4 and columns 3, 4 take 1, 3.
  if (pointOrder_.size > 0) {
    // Column t takes the given column pointOrder[t].
    Matrix given = Y.clone();
    for (int64_t t = 0; t < N; ++t)
      for (int64_t f = 0; f < r; ++f) Y(f, t) = given(f, pointOrder_[t]);
  }
  Matrix Kmm;
  calculateGramMatrix(Kmm);
  // L is a copy because Kmm is still needed, without the nugget, as the covariance block of the
  // base points, which count among the N data points too.
  Matrix L = Kmm.clone();
  GP::SparseGPCalculator::factorizeRegularizedMatrix(basePointsNugget_, L);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = i + 1; j < m; ++j) L(i, j) = 0.0;
  // For the covariances K' (one row per point of a block) with the base points, A' = K' L^-T
  // (the columns of A = L^-1 K); U accumulates A A' and St (r x m) accumulates Y_block A'.
  Matrix U(m, m, 0.0), St(r, m, 0.0);
  const auto accumulate = [&](Matrix& At, const Matrix& block) {
    linalg::cblas_dtrsm_l(true, false, L, At);
    linalg::cblas_dgemm(true, false, 1.0, At, At, 1.0, U);
    linalg::cblas_dgemm(false, false, 1.0, block, At, 1.0, St);
  };
  accumulate(Kmm, Y.subarray(0, r - 1, 0, m - 1));
  // With m = 100 and R = 1000, h is 256 and the blocks start at 0, 256, 512 and 768, the last with
  // 232 rows. The ends given to subarray are inclusive, hence the - 1 in b1.
  const int64_t h = std::max(m, std::min(R, int64_t(256)));
  for (int64_t b0 = 0; b0 < R; b0 += h) {
    const int64_t b1 = std::min(R, b0 + h) - 1;
    Matrix Kb;
    covariance_->batchCalc(linalg::CblasRowwise, remainingPoints_.subarray(b0, b1, 0, remainingPoints_.cols - 1),
                           linalg::CblasRowwise, trainPoints_, Kb);
    accumulate(Kb, Y.subarray(0, r - 1, m + b0, m + b1));
  }
  GP::SparseGPCalculator::factorizeRegularizedMatrix(nugget_ + noiseVariance_, U);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = i + 1; j < m; ++j) U(i, j) = 0.0;
  linalg::cblas_dtrsm_l(true, false, U, St);   // Z M' = St
  linalg::cblas_dtrsm_l(false, false, U, St);  // X M = Z
  linalg::cblas_dtrsm_l(false, false, L, St);  // W' L = X
  return linalg::FNDArray(shape, true, St);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
