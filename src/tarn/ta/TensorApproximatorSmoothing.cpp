// Smoothed copies of the tensor approximator: each smoothable factor is smoothed on the
// training values of the blocks that use it, and the coefficients are recomputed.

#include "tarn/ta/TensorApproximator.h"

#include "tarn/ta/CubicSplineTensorFactor.h"

#include "tarn/model/StaticSmoothing.h"
#include "toolbox/exception/Exception.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// The training values of a block with mode a first (the others in cyclic order after it),
// one row per grid point of axis a.
Matrix unfoldAlong(const linalg::FNDArray& values, int64_t a) {
  // The shift is cyclic: for three axes and a = 1 the modes come in the order 1, 2, 0.
  return details::unfoldMode0(values.shiftDimensions(a));
}

// The smoothing row of block b: a row (output-major) or a column of the factors.
Vector smoothingRow(const Matrix& factors, bool outputMajor, int64_t b) {
  // The modulo lets a single row serve every block, since b % 1 is 0, while a row per block is
  // matched by index. The column branch below follows the same rule.
  if (outputMajor) return factors.row(b % factors.rows).clone();
  const int64_t c = b % factors.cols;
  Vector column(factors.rows);
  for (int64_t i = 0; i < factors.rows; ++i) column[i] = factors(i, c);
  return column;
}

}  // namespace

// Works on a clone and leaves the choice of factor sharing to the smoothing rows and the stored
// regularization. The caller owns the result; if a step throws, the unique_ptr destroys the
// unfinished copy.
SomeFunction* TensorApproximator::createSmoothClone(const Matrix& factors, bool outputMajor) const {
  validateStaticSmoothingParameter(factors, outputMajor, inputCount_, outputCount_, true);
  std::unique_ptr<SomeFunction> copy(clone());
  if (!copy)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Failed to create clone of the TensorApproximator object"));
  auto* model = dynamic_cast<TensorApproximator*>(copy.get());
  if (!model)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                 "Clone of the TensorApproximator object isn't TensorApproximator object!"));
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  if (componentwise_ || outputCount_ == 1) {
    model->smoothFactorsPerBlock(factors, outputMajor);
  } else {
    // Shared factors are possible only with one smoothing row for all outputs and equal
    // regularization rows. Rows {0.1, 0.2} and {0.1, 0.3} differ on the second axis and force
    // separate factors. Two smoothing rows do so even when their values agree.
    bool uniform = outputMajor ? factors.rows == 1 : factors.cols == 1;
    for (int64_t b = 1; b < regularization_.rows && uniform; ++b)
      for (int64_t a = 0; a < regularization_.cols && uniform; ++a)
        uniform = regularization_(b, a) == regularization_(0, a);
    if (uniform) {
      // smoothSharedFactors touches only the slot of block 0, so the other blocks must point to
      // that same factor first.
      if (model->separateSmoothedFactors_) {
        for (int64_t a = 0; a < d; ++a)
          for (int64_t b = 1; b < blockCount_; ++b)
            model->factors_[factorSlot(a, b)] = model->factors_[factorSlot(a, 0)];
        model->separateSmoothedFactors_ = false;
      }
      model->smoothSharedFactors(factors, outputMajor);
    } else {
      // Blocks still share factors here. Blocks from 1 on get their own clones before any
      // smoothing, otherwise smoothing one block would change the others.
      if (!model->separateSmoothedFactors_) {
        for (int64_t a = 0; a < d; ++a)
          for (int64_t b = 1; b < blockCount_; ++b)
            model->factors_[factorSlot(a, b)].reset(model->factors_[factorSlot(a, b)]->clone());
        model->separateSmoothedFactors_ = true;
      }
      model->smoothFactorsPerBlock(factors, outputMajor);
    }
  }
  // The coefficients belong to the factors before smoothing, so they must be recomputed, and the
  // workspace sizes updated, before the copy is handed out.
  model->calculateCoefficients();
  model->updateWorkspaceSizes();
  return copy.release();
}

bool TensorApproximator::isSmoothed() const {
  for (const auto& factor : factors_) {
    const auto* smooth = dynamic_cast<const SmoothTensorFactor*>(factor.get());
    if (smooth && smooth->isSmoothed()) return true;
  }
  return false;
}

// Smooths each slot on the values of its own block alone. Slots shared by several blocks would be
// smoothed once per block, so separate factors must be in place before.
void TensorApproximator::smoothFactorsPerBlock(const Matrix& factors, bool outputMajor) {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  for (int64_t a = 0; a < d; ++a)
    for (int64_t b = 0; b < blockCount_; ++b) {
      Matrix v = unfoldAlong(trainingValues_[static_cast<std::size_t>(b)], a);
      smoothFactor(a, b, smoothingRow(factors, outputMajor, b), v);
    }
}

void TensorApproximator::smoothSharedFactors(const Matrix& factors, bool outputMajor) {
  // The mean over the outputs: one value per input.
  const int64_t inputs = outputMajor ? factors.cols : factors.rows, outputs = outputMajor ? factors.rows : factors.cols;
  Vector s(inputs, 0.0);
  for (int64_t i = 0; i < inputs; ++i) {
    double sum = 0.0;
    // createSmoothClone calls this with a single smoothing row, where the mean is that row itself.
    // Two outputs with 0.2 and 0.6 would give 0.4.
    for (int64_t o = 0; o < outputs; ++o) sum += outputMajor ? factors(o, i) : factors(i, o);
    s[i] = sum / static_cast<double>(outputs);
  }
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  for (int64_t a = 0; a < d; ++a) {
    // The sizes come from block 0 and are used for all blocks, which must therefore have the same
    // grid.
    const int64_t n = trainingValues_[0].shape[a];
    const int64_t h = trainingValues_[0].totalElements() / n;
    Matrix v(n, blockCount_ * h);
    for (int64_t b = 0; b < blockCount_; ++b) {
      const Matrix block = unfoldAlong(trainingValues_[static_cast<std::size_t>(b)], a);
      // The unfoldings stand side by side, so one smoothing sees the data of every block. With h =
      // 4, column 1 of block 2 lands in column 2 * 4 + 1 = 9.
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < h; ++j) v(i, b * h + j) = block(i, j);
    }
    smoothFactor(a, 0, s, v);
  }
}

void TensorApproximator::smoothFactor(int64_t axis, int64_t block, const Vector& s, Matrix& v) {
  TensorFactor* factor = factors_[factorSlot(axis, block)].get();
  // Tested before the cast to SmoothTensorFactor, so a linear factor stays as it is whether or not
  // it has that interface. Factors that cannot be smoothed are skipped without an error.
  if (dynamic_cast<LinearTensorFactor*>(factor)) return;
  auto* smooth = dynamic_cast<SmoothTensorFactor*>(factor);
  if (!smooth) return;
  const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(axis)];
  Vector own(inputs.size);
  // Picks the values of this axis from the per-input vector: inputs {4, 1} give {s[4], s[1]}. A
  // single value applies to all inputs.
  for (int64_t j = 0; j < inputs.size; ++j) own[j] = s.size == 1 ? s[0] : s[inputs[j]];
  auto* spline = dynamic_cast<CubicSplineTensorFactor*>(factor);
  if (!spline || regularization_.rows == 0) {
    smooth->smooth(own, v, true);
    return;
  }
  // A spline smooths from the stored regularization and keeps its own base afterwards.
  const double kept = spline->regressors().baseRegularization();
  // For shared factors block is 0, which stands for all blocks because their regularization rows
  // were found equal.
  spline->setBaseRegularization(regularization_(block, axis));
  try {
    smooth->smooth(own, v, true);
  } catch (...) {
    // The base must be put back on the failing path too, or the factor would keep the temporary
    // value.
    spline->setBaseRegularization(kept);
    throw;
  }
  spline->setBaseRegularization(kept);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
