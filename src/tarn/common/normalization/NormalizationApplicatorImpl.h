/*
 * Runs an inner model between two normalizers: a point is normalized, overflowed inputs are held
 * at the largest double, the inner model is evaluated in its own compact numbering, and values and
 * derivatives are mapped back to the caller's columns. Construction goes through create, which
 * fits wrapper layers to the inner model's abilities; clone and the smoothing operations return
 * through it, so their results get layers of their own. Hessians and parameter Jacobians are
 * collected in dense scratch before being mapped back. The export methods emit source text that
 * places the normalizing steps around the inner routine.
 */
#pragma once
// Member definitions of NormalizationApplicator. Include only from the source file of a
// concrete applicator, which instantiates the template once: this header pulls in the
// capability layers and the code writers.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/normalization/NormalizationApplicator.h"
#include "tarn/common/numerics/WideRangeSum.h"
#include "tarn/common/layers/ParametersCopy.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace details {

// The most inputs held at the largest double whose continuation the applicators form
// (2^k corner evaluations).
constexpr int64_t kMostHeldInputs = 10;

// Per-call scratch of doubles: on the call stack up to 64, on the heap beyond.
class ApplicatorScratch {
 public:
  // Contents start undefined on the stack path and zero on the heap path, so callers that depend
  // on a starting value must fill the buffer. A size of 0 still gives a usable pointer.
  explicit ApplicatorScratch(int64_t n) {
    if (n > static_cast<int64_t>(local_.size())) {
      heap_.resize(static_cast<std::size_t>(n));
      data_ = heap_.data();
    } else {
      data_ = local_.data();
    }
  }
  // data_ may point into this very object; a copied pointer would keep referring to the source's
  // local_ and dangle once the source is gone.
  ApplicatorScratch(const ApplicatorScratch&) = delete;
  ApplicatorScratch& operator=(const ApplicatorScratch&) = delete;
  double* data() { return data_; }

 private:
  std::array<double, 64> local_;
  std::vector<double> heap_;
  double* data_;
};

// Receives streamed blocks of a matrix into a dense matrix of the same shape.
class DenseMatrixBuilder : public linalg::SparseBlockMatrixCallback {
 public:
  // Keeps a reference, so the target must outlive the builder. Entries that are never streamed
  // keep the target's earlier values, which is why the caller starts from zeros.
  explicit DenseMatrixBuilder(linalg::Matrix& target) : target_(target) {}
  int64_t rows() override { return target_.rows; }
  int64_t cols() override { return target_.cols; }
  void processBlock(int64_t rowOffset, int64_t colOffset, int64_t blockRows, int64_t blockCols, const double* data,
                    int64_t ld) override {
    // The whole block is checked before the first write, so a block that does not fit leaves the
    // target unchanged.
    if (rowOffset < 0 || colOffset < 0 || blockRows < 0 || blockCols < 0 || rowOffset + blockRows > target_.rows ||
        colOffset + blockCols > target_.cols)
      QV_THROW(linalg::UnconformedDimensions());
    // Source rows lie ld doubles apart, and a later block overwrites an earlier one where they
    // overlap; nothing is accumulated.
    for (int64_t i = 0; i < blockRows; ++i)
      for (int64_t j = 0; j < blockCols; ++j) target_(rowOffset + i, colOffset + j) = data[i * ld + j];
  }
  void processElement(int64_t row, int64_t col, double value) override {
    if (row < 0 || col < 0 || row >= target_.rows || col >= target_.cols) QV_THROW(linalg::UnconformedDimensions());
    target_(row, col) = value;
  }

 private:
  linalg::Matrix& target_;
};

// Writes NaN to whichever results were requested, with sizes in the caller's numbering. Rows lie
// ld apart and padding between them is left alone. An order other than GradientXMajor is treated
// as one row per output.
inline void fillApplicatorNaN(int64_t sizeX, int64_t sizeF, double* f, int64_t incF, double* dfdx, int64_t ld,
                              GradientOutputOrder order) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (f)
    for (int64_t i = 0; i < sizeF; ++i) f[i * incF] = nan;
  if (dfdx) {
    const int64_t rows = order == GradientXMajor ? sizeX : sizeF;
    const int64_t cols = order == GradientXMajor ? sizeF : sizeX;
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c) dfdx[r * ld + c] = nan;
  }
}

// The normalized point of a finite input whose normalized value overflowed: held at the
// largest double of its sign (as the standard normalizer holds it), so that only an
// infinite input reaches the inner model as an infinity, and the held inputs are continued
// beyond (continueBeyondHeldInputs).
template <class N>
void holdOverflowedInputs(const N& input, const double* x, int64_t incX, double* point) {
  // point is in the inner numbering and x in the caller's. With used columns {0, 2}, point[1] has
  // to be compared with x[2 * incX].
  const linalg::IndexVector& used = input.usedComponents();
  // An input that is itself infinite stays infinite, and a NaN is not touched because isinf is
  // false for it.
  for (int64_t j = 0; j < used.size; ++j)
    if (std::isinf(point[j]) && std::isfinite(x[used[j] * incX]))
      point[j] = std::copysign(std::numeric_limits<double>::max(), point[j]);
}

}  // namespace details

// Finds the inner model's optional interfaces by dynamic_cast and builds D inside the matching
// wrappers. Every capability is tested on the model after error prediction has been removed, since
// the stripped copy may offer different interfaces.
template <class N, class D>
D* NormalizationApplicator<N, D>::create(const std::shared_ptr<SomeFunction>& inner,
                                         const std::shared_ptr<N>& inputNormalizer,
                                         const std::shared_ptr<N>& outputNormalizer) {
  namespace ex = ::qv::toolbox::exception;
  if (!inner) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the inner function given"));
  // The later methods size their buffers by the inner model's counts while the normalizers write
  // as many values as they have used columns, so a mismatch let through here would overrun those
  // buffers.
  if (!inputNormalizer || inputNormalizer->usedSize() != inner->sizeX() || !outputNormalizer ||
      outputNormalizer->usedSize() != inner->sizeF())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Inconsistent input and output normalizers"));
  std::shared_ptr<SomeFunction> model = inner;
  // The new pointer owns the stripped copy and the caller's model stays as it was. When no copy is
  // given, the original model is used.
  if (const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner.get()))
    if (SomeFunction* stripped = predicting->removeErrorPrediction()) model.reset(stripped);

  // A model without inputs has nothing to smooth, so the layer is left out even when the interface
  // is there.
  const bool smooth = model->sizeX() != 0 && dynamic_cast<const StaticallySmoothableFunction*>(model.get());
  const bool hessian = dynamic_cast<const SomeFunctionHessian*>(model.get()) != nullptr;
  const bool tunable = dynamic_cast<const SomeFunctionTunableParameters*>(model.get()) != nullptr;
  // Smoothing innermost, tunable parameters outermost.
  using S = StaticallySmoothableFunctionWrapper<D>;
  using H = SomeFunctionHessianWrapper<D>;
  using SH = SomeFunctionHessianWrapper<S>;
  // The null pointer argument only carries the type K into the lambda and is never dereferenced. A
  // model with all three abilities ends up as the tunable wrapper around the Hessian wrapper
  // around the smoothing wrapper around D.
  const auto make = [&](auto* tag) -> D* {
    using K = std::remove_pointer_t<decltype(tag)>;
    if (tunable) return new SomeFunctionTunableParametersWrapper<K>(model, inputNormalizer, outputNormalizer);
    return new K(model, inputNormalizer, outputNormalizer);
  };
  // The combined case must be tested first; either single test would also match it and lose one of
  // the layers.
  if (smooth && hessian) return make(static_cast<SH*>(nullptr));
  if (smooth) return make(static_cast<S*>(nullptr));
  if (hessian) return make(static_cast<H*>(nullptr));
  return make(static_cast<D*>(nullptr));
}

template <class N, class D>
NormalizationApplicator<N, D>::NormalizationApplicator(std::shared_ptr<SomeFunction> inner,
                                                       std::shared_ptr<N> inputNormalizer,
                                                       std::shared_ptr<N> outputNormalizer)
    : inner_(std::move(inner)), input_(std::move(inputNormalizer)), output_(std::move(outputNormalizer)) {
  // Parameters are not scaled, but reverseDerivative expects a normalizer for the column side of
  // the matrix too. This identity fills that place in calculateParametersJacobian and has one
  // component per parameter.
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get())) {
    const int64_t count = t->tunableParametersCount();
    if (count != 0) parameters_.reset(N::identity(count));
  }
  // A dropped output has no row in the inner gradient, so the inner model cannot mark it NaN for a
  // categorical input. The list lets deliverGradient do so across all outputs; with no output
  // dropped it is not needed.
  if (output_->usedSize() < output_->size()) {
    std::vector<int64_t> found;
    // Walking the caller's inputs in order makes the list ascending and free of duplicates.
    for (int64_t i = 0; i < input_->size(); ++i)
      if (input_->variableInfo(VariableCausality::Input, i, false, inner_.get()).variability ==
          VariableVariability::Enumeration)
        found.push_back(i);
    categorical_ = linalg::IndexVector(static_cast<int64_t>(found.size()));
    for (std::size_t k = 0; k < found.size(); ++k) categorical_[static_cast<int64_t>(k)] = found[k];
  }
}

template <class N, class D>
SomeFunction::VariableInfo NormalizationApplicator<N, D>::variableInfo(VariableCausality causality,
                                                                       int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Input)
    return input_->variableInfo(VariableCausality::Input, index, false, inner_.get());
  // The causality is Input on purpose: the flag true is what marks the index as an output of the
  // model, and the min-max normalizer refuses the causality Output.
  return output_->variableInfo(VariableCausality::Input, index, true, inner_.get());
}

// Either result pointer may be null and is then skipped. Sizes with an n prefix count what the
// inner model sees, while sizeX and sizeF count the caller's columns, so the two sets must not be
// mixed when indexing f or dfdx.
template <class N, class D>
bool NormalizationApplicator<N, D>::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
                                         int64_t lddfdx, GradientOutputOrder order) const {
  namespace ex = ::qv::toolbox::exception;
  if (!x) QV_THROW(ex::NullPointerException());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int64_t nX = inner_->sizeX(), nF = inner_->sizeF();
  details::ApplicatorScratch point(nX);
  details::ApplicatorScratch values(f ? nF : 0);
  // False also when derivatives are wanted but the inner model has no inputs or no outputs. The
  // inner gradient is then empty, and deliverGradient still fills dfdx from a null pointer.
  const bool jacobian = dfdx && nX * nF != 0;
  details::ApplicatorScratch gradient(jacobian ? nX * nF : 0);
  input_->apply(x, incX, point.data(), 1);
  // Has to follow apply, because it looks for infinities that the scaling itself produced from
  // finite inputs.
  details::holdOverflowedInputs(*input_, x, incX, point.data());
  // The inner model's results start as NaN, so that a partial evaluation never leaves
  // stale numbers behind.
  if (f) std::fill(values.data(), values.data() + nF, nan);
  if (jacobian) std::fill(gradient.data(), gradient.data() + nX * nF, nan);
  // The inner gradient is requested with one row of nX per output whatever the caller's order;
  // deliverGradient does the conversion.
  if (!inner_->calc(point.data(), 1, f ? values.data() : nullptr, 1, jacobian ? gradient.data() : nullptr, nX,
                    GradientFMajor)) {
    // Outputs known to be constant become NaN too, so a failed evaluation never looks partly
    // valid.
    details::fillApplicatorNaN(sizeX(), sizeF(), f, incF, dfdx, lddfdx, order);
    return false;
  }
  if (f) {
    // reverse comes first because it fills all of f, constants included. The continuation then
    // replaces only the outputs it can extend and relies on the others already holding their
    // values.
    output_->reverse(values.data(), 1, f, incF);
    continueBeyondHeldInputs(x, incX, point.data(), f, incF);
  }
  if (dfdx) deliverGradient(jacobian ? gradient.data() : nullptr, dfdx, lddfdx, order);
  return true;
}

// Extends the outputs linearly from a few far but finite points. It calls calc again at those
// points, where the held inputs lie at no more than three times the reach in normalized units, far
// below the largest double, so the nested calls find nothing held and return at once.
template <class N, class D>
void NormalizationApplicator<N, D>::continueBeyondHeldInputs(const double* x, int64_t incX, const double* point,
                                                             double* f, int64_t incF) const {
  const double largest = std::numeric_limits<double>::max();
  const linalg::IndexVector& used = input_->usedComponents();
  std::vector<int64_t> held;
  // Recognizes held inputs by their magnitude together with a finite original. An infinite input
  // keeps the value that the model gave for it.
  for (int64_t j = 0; j < used.size; ++j)
    if (std::fabs(point[j]) == largest && std::isfinite(x[used[j] * incX])) held.push_back(j);
  const int64_t k = static_cast<int64_t>(held.size());
  // At the limit of ten inputs the corners already take 2^10 = 1024 evaluations, with ten more for
  // the affine test.
  if (k == 0 || k > details::kMostHeldInputs) return;
  // The model at the corners where each held input sits at R or 2 R in normalized units
  // (R = 2^(600 / k), so that products of the held inputs stay finite; the other inputs as
  // given), continued from there as a function multilinear in the held inputs, which
  // models are far beyond their data.
  const double reach = std::ldexp(1.0, static_cast<int>(600 / k));
  // With two held inputs the reach is 2^300 and there are four corners; the largest product of the
  // two is 2^301 * 2^301 = 2^602, well within range.
  const int64_t nX = sizeX(), nF = sizeF(), n = inner_->sizeX(), corners = int64_t(1) << k;
  // normalized is in the inner numbering, while once, twice and corner are in the caller's. values
  // keeps the corners of one output next to each other.
  std::vector<double> normalized(static_cast<std::size_t>(n), 0.0), once(static_cast<std::size_t>(nX)),
      twice(static_cast<std::size_t>(nX)), corner(static_cast<std::size_t>(nX)),
      values(static_cast<std::size_t>(corners * nF)), r(static_cast<std::size_t>(k));
  // The sign of the held value is kept, so the corners lie on the same side as the point and the
  // continuation never crosses the data.
  for (const int64_t j : held) normalized[static_cast<std::size_t>(j)] = std::copysign(reach, point[j]);
  // Mapping back to the caller's units lets the corners go through calc like ordinary points. Only
  // the held columns of once and twice are used; the others come from the zeros in normalized and
  // are ignored.
  input_->reverse(normalized.data(), 1, once.data(), 1);
  for (const int64_t j : held) normalized[static_cast<std::size_t>(j)] *= 2.0;
  input_->reverse(normalized.data(), 1, twice.data(), 1);
  for (int64_t i = 0; i < k; ++i) {
    const auto u = static_cast<std::size_t>(used[held[static_cast<std::size_t>(i)]]);
    // Position of x on a scale where once is 0 and twice is 1. If once were 100 and twice 200, x =
    // 1000 would give (1000 - 100) / 100 = 9.
    r[static_cast<std::size_t>(i)] = (x[static_cast<int64_t>(u) * incX] - once[u]) / (twice[u] - once[u]);
  }
  for (int64_t c = 0; c < corners; ++c) {
    for (int64_t u = 0; u < nX; ++u) corner[static_cast<std::size_t>(u)] = x[u * incX];
    for (int64_t i = 0; i < k; ++i) {
      const auto u = static_cast<std::size_t>(used[held[static_cast<std::size_t>(i)]]);
      // Bit i of the corner number says where held input i sits: corner 0 has all of them at once,
      // and corner 1 moves only the first to twice.
      corner[u] = (c >> i & 1) ? twice[u] : once[u];
    }
    // The stride of corners puts output o at corner c into values[o * corners + c]. The result
    // flag can be ignored: a failed call writes NaN, and a NaN at corner 0 fails the affine test
    // below.
    calc(corner.data(), 1, values.data() + c, corners, nullptr, 0, GradientFMajor);
  }
  // The continuation holds where the model is affine along each held input: the second
  // difference at R, 2 R and 3 R within rounding. Elsewhere (a square of an input, say)
  // the value at the held point stays.
  std::vector<double> third(static_cast<std::size_t>(k * nF));
  for (int64_t i = 0; i < k; ++i) {
    for (int64_t u = 0; u < nX; ++u) corner[static_cast<std::size_t>(u)] = x[u * incX];
    for (int64_t l = 0; l < k; ++l) {
      const auto u = static_cast<std::size_t>(used[held[static_cast<std::size_t>(l)]]);
      // Input i moves to three times the reach, since 2 * 200 - 100 = 300 in the example above,
      // while the other held inputs stay at once. This matches the corners it is compared with.
      corner[u] = l == i ? 2.0 * twice[u] - once[u] : once[u];
    }
    calc(corner.data(), 1, third.data() + i, k, nullptr, 0, GradientFMajor);
  }
  // Each output is judged by itself, so one output that bends does not stop the others from being
  // continued.
  for (int64_t o = 0; o < nF; ++o) {
    const double* v = values.data() + o * corners;
    bool affine = true;
    for (int64_t i = 0; i < k && affine; ++i) {
      // a, b and c are the values at one, two and three times the reach along input i. An affine
      // output such as 1, 2, 3 has c - 2b + a = 0, a square such as 1, 4, 9 gives 2 and is
      // rejected.
      const double a = v[0], b = v[int64_t(1) << i], c = third[static_cast<std::size_t>(o * k + i)];
      // The tolerance grows with the size of the values, so it covers rounding only. If one of
      // them is NaN the comparison is false, and the output keeps its value at the held point.
      affine = std::fabs(c - 2.0 * b + a) <=
               16.0 * std::numeric_limits<double>::epsilon() * (std::fabs(a) + 2.0 * std::fabs(b) + std::fabs(c));
    }
    // Replaces the value at the held point by the one extended from all corners of this output,
    // with r giving the position along each held input.
    if (affine) f[o * incF] = numerics::multilinearContinuation(k, v, 1, r.data());
  }
}

// Wraps the inner gradient and the caller's buffer as matrices and lets the normalizers apply the
// chain rule, including the change of layout and the entries of dropped columns.
template <class N, class D>
void NormalizationApplicator<N, D>::deliverGradient(const double* gradient, double* dfdx, int64_t lddfdx,
                                                    GradientOutputOrder order) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int64_t nX = inner_->sizeX(), nF = inner_->sizeF();
  // The matrix type takes a mutable pointer, hence the cast; the gradient serves only as the
  // source of reverseDerivative.
  const linalg::Matrix normalized(nF, nX, const_cast<double*>(gradient), nX);
  const int64_t rows = order == GradientXMajor ? sizeX() : sizeF();
  const int64_t cols = order == GradientXMajor ? sizeF() : sizeX();
  // The matrix covers the caller's memory with the caller's row stride, so the results land in
  // dfdx directly. An empty shape gets a null pointer.
  linalg::Matrix view(rows, cols, rows * cols != 0 ? dfdx : nullptr, lddfdx);
  N::reverseDerivative(*input_, *output_, normalized, GradientFMajor, view, order);
  // Must come after reverseDerivative, which writes the whole matrix and would replace these NaN
  // entries. The index is a row or a column depending on the order.
  for (int64_t k = 0; k < categorical_.size; ++k) {
    const int64_t c = categorical_[k];
    if (order == GradientXMajor) {
      for (int64_t i = 0; i < sizeF(); ++i) dfdx[c * lddfdx + i] = nan;
    } else {
      for (int64_t i = 0; i < sizeF(); ++i) dfdx[i * lddfdx + c] = nan;
    }
  }
}

template <class N, class D>
bool NormalizationApplicator<N, D>::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                              int64_t ldF, int64_t incF) const {
  // With a null dfdx the gradient strides and the order are not used, so their values here do not
  // matter.
  return calcGradientBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor);
}

// Normalizes all points into one block, makes a single inner batch call and then finishes each
// point with the same steps as calc.
template <class N, class D>
bool NormalizationApplicator<N, D>::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                      double* f, int64_t ldF, int64_t incF, double* dfdx, int64_t ldD,
                                                      int64_t lddfdx, GradientOutputOrder order) const {
  namespace ex = ::qv::toolbox::exception;
  // Tested before the null check, so an empty batch, or one that asks for no result, succeeds even
  // without points.
  if (count <= 0 || (!f && !dfdx)) return true;
  if (!x) QV_THROW(ex::NullPointerException());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int64_t nX = inner_->sizeX(), nF = inner_->sizeF();
  const bool jacobian = dfdx && nX * nF != 0;
  // At least 1, so that a model without inputs still gets a block with one slot per point and
  // distinct row addresses.
  const int64_t width = std::max<int64_t>(nX, 1);
  // The normalized points in one block, every used component written by applyPoints (a
  // model without inputs reads none); the inner results NaN at first as in calc.
  std::unique_ptr<double[]> points(new double[static_cast<std::size_t>(count * width)]);
  // With no inputs there is no component for applyPoints to write, and the slots would otherwise
  // stay undefined.
  if (nX == 0) std::fill(points.get(), points.get() + count, 0.0);
  std::vector<double> values(f ? static_cast<std::size_t>(count * nF) : 0, nan);
  std::vector<double> gradient(jacobian ? static_cast<std::size_t>(count * nX * nF) : 0, nan);
  input_->applyPoints(count, x, ldX, incX, points.get(), width, 1);
  // The point strides differ: ldX apart in the caller's data, width apart in the normalized block.
  for (int64_t p = 0; p < count && nX > 0; ++p)
    details::holdOverflowedInputs(*input_, x + p * ldX, incX, points.get() + p * width);
  // Chooses among three cases: values with a gradient, values alone, and no inner call at all. The
  // last arises when only derivatives are wanted and the inner gradient is empty; it counts as a
  // success.
  const bool all = jacobian ? inner_->calcGradientBatch(count, points.get(), width, 1, f ? values.data() : nullptr, nF,
                                                        1, gradient.data(), nX * nF, nX, GradientFMajor)
                            : !f || inner_->calcBatch(count, points.get(), width, 1, values.data(), nF, 1);
  // The batch does not tell which points failed: the point calls do.
  if (!all) return SomeFunction::calcGradientBatch(count, x, ldX, incX, f, ldF, incF, dfdx, ldD, lddfdx, order);
  // The same order as in calc: reverse fills f first and the continuation then overwrites single
  // outputs.
  if (f) {
    output_->reversePoints(count, values.data(), nF, 1, f, ldF, incF);
    for (int64_t p = 0; p < count; ++p)
      continueBeyondHeldInputs(x + p * ldX, incX, points.get() + p * width, f + p * ldF, incF);
  }
  if (dfdx)
    for (int64_t p = 0; p < count; ++p)
      deliverGradient(jacobian ? gradient.data() + p * nX * nF : nullptr, dfdx + p * ldD, lddfdx, order);
  return true;
}

// The inner model is copied because writeAllParameters changes it, and a clone must not follow its
// source. The normalizers are shared.
template <class N, class D>
SomeFunction* NormalizationApplicator<N, D>::clone() const {
  return create(std::shared_ptr<SomeFunction>(inner_->clone()), input_, output_);
}

// Describes the inner model's parameters on the caller's scale by letting the input side and then
// the output side rewrite a copy; the flag tells the normalizer which side it stands on. Gives
// null when the inner model has no collection to copy.
template <class N, class D>
std::unique_ptr<GeneralModelParameters> NormalizationApplicator<N, D>::createParametersCollection() const {
  std::unique_ptr<GeneralModelParameters> collection = copyParametersCollection(inner_.get());
  if (!collection) return nullptr;
  input_->transformModelParameters(collection.get(), true);
  output_->transformModelParameters(collection.get(), false);
  return collection;
}

// Translates the caller's smoothing factors into one row per inner output and one column per inner
// input, smooths the inner model with them and wraps the result again. Gives null when the inner
// model cannot be smoothed or returns nothing.
template <class N, class D>
SomeFunction* NormalizationApplicator<N, D>::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  const int64_t nX = inner_->sizeX(), nF = inner_->sizeF();
  linalg::Matrix normalized(nF, nX);
  const linalg::IndexVector& used = output_->usedComponents();
  for (int64_t i = 0; i < nF; ++i) {
    const int64_t u = used[i];
    // The remainder lets a single row or column serve all outputs, as u % 1 is 0, while with one
    // per output it picks number u itself. The index is the caller's output number, not the inner
    // one.
    const linalg::Vector gamma = outputMajor ? factors.row(u % factors.rows) : factors.col(u % factors.cols);
    linalg::Vector row = normalized.row(i);
    // row refers to the storage of normalized, so filling it fills the matrix that is passed on
    // below.
    unsafeNormalizeGamma(gamma, row);
  }
  // The rows of normalized are outputs whatever the caller's layout was, so the flag is fixed to
  // true.
  SomeFunction* smoothed = smoothable->createSmoothClone(normalized, true);
  if (!smoothed) return nullptr;
  return create(std::shared_ptr<SomeFunction>(smoothed), input_, output_);
}

template <class N, class D>
void NormalizationApplicator<N, D>::unsafeNormalizeGamma(const linalg::Vector& gamma,
                                                         linalg::Vector& normalized) const {
  namespace ex = ::qv::toolbox::exception;
  // Comes before the size check because a single factor is valid for any number of inputs.
  if (gamma.size == 1) {
    normalized.fill(gamma[0]);
    return;
  }
  if (gamma.size != input_->size()) {
    const std::string message =
        (model::codegen::classicFormat("Invalid dimensionality of smoothing factors vector: %1% (1 or %2% "
                                       "expected)") %
         gamma.size % input_->size())
            .str();
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
  }
  const linalg::IndexVector& used = input_->usedComponents();
  // With used inputs {0, 2}, the factors (a, b, c) become (a, c); the factor of a dropped input
  // has no effect.
  for (int64_t j = 0; j < used.size && j < normalized.size; ++j) normalized[j] = gamma[used[j]];
}

template <class N, class D>
bool NormalizationApplicator<N, D>::isSmoothed() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  return smoothable && smoothable->isSmoothed();
}

// Returns a new applicator around the stripped inner model, owned by the caller, or null when
// there is no smoothing interface or the inner model gives nothing. This object is unchanged.
template <class N, class D>
SomeFunction* NormalizationApplicator<N, D>::stripSmoothingInterface() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  SomeFunction* stripped = smoothable->stripSmoothingInterface();
  if (!stripped) return nullptr;
  return create(std::shared_ptr<SomeFunction>(stripped), input_, output_);
}

// Has the inner model write its second derivatives into a dense scratch array, and leaves it to
// reverseHessian to scale them and spread them over the caller's columns and strides.
template <class N, class D>
void NormalizationApplicator<N, D>::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx,
                                                     double* hessian, int64_t blockStride, int64_t rowStride) const {
  namespace ex = ::qv::toolbox::exception;
  const auto* inner = dynamic_cast<const SomeFunctionHessian*>(inner_.get());
  if (!inner) QV_THROW(ex::NotImplementedException());
  // With two identities nothing needs scaling, so the inner model writes straight into the
  // caller's array and the scratch is avoided.
  if (input_->isReplicator() && output_->isReplicator()) {
    inner->calculateHessian(mode, x, incx, hessian, blockStride, rowStride);
    return;
  }
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t nX = inner_->sizeX(), nF = inner_->sizeF();
  details::ApplicatorScratch point(input_->isReplicator() ? 0 : nX);
  // An identity input passes the caller's point and stride on unchanged; otherwise both are
  // replaced by the normalized copy with stride 1.
  const double* normalizedPoint = x;
  int64_t normalizedStride = incx;
  if (!input_->isReplicator()) {
    input_->apply(x, incx, point.data(), 1);
    normalizedPoint = point.data();
    normalizedStride = 1;
  }
  const bool diagonal = mode == HessianDiagonal || mode == HessianDiagonalOnly;
  // The diagonal modes store nX values per output and the others a full nX by nX block. For three
  // inputs and two outputs the scratch holds 6 or 18 doubles.
  const int64_t block = diagonal ? nX : nX * nX;
  const int64_t innerRowStride = diagonal ? 0 : nX;
  details::ApplicatorScratch normalized(nF * block);
  // Entries that the mode leaves out, or that the inner model does not deliver, are then NaN and
  // not leftovers from the stack.
  std::fill(normalized.data(), normalized.data() + nF * block, std::numeric_limits<double>::quiet_NaN());
  inner->calculateHessian(mode, normalizedPoint, normalizedStride, normalized.data(), block, innerRowStride);
  N::reverseHessian(mode, *input_, *output_, normalized.data(), block, innerRowStride, hessian, blockStride, rowStride);
}

template <class N, class D>
int NormalizationApplicator<N, D>::getHessianProperties() const {
  const auto* inner = dynamic_cast<const SomeFunctionHessian*>(inner_.get());
  // 0 means no properties and is the answer when the inner model has no Hessian interface.
  return inner ? inner->getHessianProperties() : 0;
}

template <class N, class D>
int64_t NormalizationApplicator<N, D>::tunableParametersCount() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get());
  return t ? t->tunableParametersCount() : 0;
}

// Parameters pass through unscaled because they belong to the inner model. Without tunable
// parameters the destination is left untouched.
template <class N, class D>
void NormalizationApplicator<N, D>::readAllParameters(double* destination, int64_t increment) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->readAllParameters(destination, increment);
}

// Writes into the shared inner model. When create did not replace it by a stripped copy, it is the
// very object the caller passed in, so other holders see the new parameters as well.
template <class N, class D>
void NormalizationApplicator<N, D>::writeAllParameters(const double* source, int64_t increment) {
  if (auto* t = dynamic_cast<SomeFunctionTunableParameters*>(inner_.get())) t->writeAllParameters(source, increment);
}

// Collects the inner Jacobian densely, scales its output side and hands the result on as one
// block. The caller's precomputed outputs are ignored and the inner model is given none, as they
// would be on the wrong scale.
template <class N, class D>
void NormalizationApplicator<N, D>::calculateParametersJacobian(const double* x, int64_t incx,
                                                                linalg::SparseBlockMatrixCallback& jacobian,
                                                                GradientOutputOrder order, const double*,
                                                                int64_t) const {
  namespace ex = ::qv::toolbox::exception;
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get());
  if (!t) return;
  const int64_t count = t->tunableParametersCount();
  // Without parameters the call does nothing, and neither the point nor the order is checked.
  if (count == 0) return;
  if (!x) QV_THROW(ex::NullPointerException());
  if (order != GradientFMajor && order != GradientXMajor)
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
  const int64_t rows = jacobian.rows(), cols = jacobian.cols();
  // The receiver must have the shape on the caller's scale: all outputs, including constant ones,
  // against all parameters.
  if ((order == GradientFMajor && (rows != sizeF() || cols != count)) ||
      (order == GradientXMajor && (rows != count || cols != sizeF())))
    QV_THROW(linalg::UnconformedDimensions());
  const int64_t nX = inner_->sizeX(), nF = inner_->sizeF();
  details::ApplicatorScratch point(nX);
  input_->apply(x, incx, point.data(), 1);
  // Zeros are needed because the inner model streams only the blocks it has, and the builder
  // leaves all other entries alone.
  linalg::Matrix normalized(nF, count, 0.0);
  details::DenseMatrixBuilder builder(normalized);
  t->calculateParametersJacobian(point.data(), 1, builder, GradientFMajor, nullptr, 0);
  linalg::Matrix result(rows, cols);
  // parameters_ was created in the constructor for a nonzero count, which the early return above
  // guarantees here. Being the identity, it leaves the parameter side unscaled, so only the output
  // scaling and the rows of dropped outputs come in.
  if (rows != 0 && cols != 0) N::reverseDerivative(*parameters_, *output_, normalized, GradientFMajor, result, order);
  jacobian.processBlock(0, 0, rows, cols, result.data, result.ld);
}

// Code export: the inner model's routine between the normalization of the point and the
// reverse normalization of values and derivatives.
template <class N, class D>
std::string NormalizationApplicator<N, D>::writeHRF(HRFWriter& writer) const {
  namespace ex = ::qv::toolbox::exception;
  // Writes the helper routines first and the body last, because the body calls them by the names
  // that the nested writers return.
  writer.declareStandardArguments(sizeX(), sizeF());
  writer.setFunctionDescription("normalization wrapper");
  std::string innerName;
  // When no nested writer is given the name keeps its initial value; the same pattern is followed
  // for the normalization routines below.
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, "")) innerName = inner_->writeHRF(*nested);
  const bool identityIn = input_->isReplicator();
  const bool identityOut = output_->isReplicator();
  std::string normalizeName = "normalizeInput";
  // An identity needs no routine, and the body then passes the data straight on.
  if (!identityIn)
    if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, normalizeName))
      normalizeName = input_->writeHRF(true, *nested);
  std::string reverseName = "inverseOutputNormalization";
  if (!identityOut)
    if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, reverseName))
      reverseName = output_->writeHRF(false, *nested);

  model::codegen::CodeStream body;
  // This mode uses MATLAB syntax. The extra arguments are handed to the inner routine through
  // varargin, so the wrapper need not know them.
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << sizeX() << ");\n";
    if (identityIn)
      body << "  normalizedInput = input;\n";
    else
      body << "  normalizedInput = " << normalizeName << "(input);\n";
    body << "  normalizedOutput = " << innerName << "(normalizedInput, varargin{:});\n";
    if (identityOut)
      body << "  output = normalizedOutput;\n";
    else
      body << "  output = " << reverseName << "(normalizedOutput);\n";
  } else if (writer.isC99()) {
    const int64_t nX = inner_->sizeX(), nF = inner_->sizeF();
    std::string derivativeName = "normalizeDerivatives";
    // Written even when both sides are identities, since the generated gradient branch calls this
    // routine in every case.
    if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, derivativeName))
      derivativeName = N::writeDerivativeHRF(false, *input_, *output_, *nested, categorical_);
    // The local arrays are declared only where a transform needs them, and their lengths are the
    // inner model's counts.
    if (!identityIn) body << "  double normalizedX[" << nX << "];\n";
    if (!identityOut) body << "  double normalizedF[" << nF << "];\n";
    body << "\n";
    // Modes 3 and 4 are their own native mode and get no stub; any other mode in this branch is
    // compared with 3 and receives the stub for the accuracy estimate.
    const int nativeMode = writer.mode == 4 ? 4 : 3;
    if (writer.mode != nativeMode) body << writer.noAccuracyEstimateStub(sizeX(), sizeF()) << "\n";
    std::string point = "X, incX";
    if (!identityIn) {
      body << "  " << normalizeName << "(X, incX, normalizedX, 1);\n\n";
      point = "normalizedX, 1";
    }
    const std::string outputs = identityOut ? "F, incF" : "normalizedF, 1";
    // The generated code reads the gradient order at run time, so the row length is chosen there
    // too: with three inner inputs and two outputs it is 3 for one row per output and 2 otherwise.
    body << "  if(0 != gradF) {\n"
         << "    double normalizedGradF[" << nF << " * " << nX << "];\n"
         << "    const int isGradientFMajor = " << hrfOptionGuard(0) << ";\n"
         << "    const int ldNormalizedGradF = isGradientFMajor? " << nX << " : " << nF << ";\n"
         << "\n";
    const std::string gradientCall = ", normalizedGradF, ldNormalizedGradF, options);\n";
    // With an identity output the inner routine writes F itself, so a null F simply passes through
    // and no second call is needed.
    if (identityOut) {
      body << "    " << innerName << "(" << point << ", " << outputs << gradientCall;
    } else {
      // Here the inner values go to normalizedF. If the caller wants derivatives only, the
      // generated code passes 0 in its place and skips the reverse step, which would write to a
      // null F.
      body << "    if(0 != F) {\n"
           << "      " << innerName << "(" << point << ", " << outputs << gradientCall << "      " << reverseName
           << "(normalizedF, 1, F, incF);\n"
           << "    } else {\n"
           << "      " << innerName << "(" << point << ", 0, 0" << gradientCall << "    }\n\n";
    }
    body << "    /* take into account derivatives of the normalization */\n"
         << "    " << derivativeName
         << "(normalizedGradF, ldNormalizedGradF, isGradientFMajor, gradF, ldGradF, isGradientFMajor);\n"
         << "  } else if(0 != F) {\n"
         << "    " << innerName << "(" << point << ", " << outputs << ", 0, 0, options);\n";
    if (!identityOut) body << "    " << reverseName << "(normalizedF, 1, F, incF);\n";
    body << "  }\n";
  } else {
    // Any other mode has no body to offer. The check comes only after the nested routines have
    // been written.
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Emits a C# class around the exported inner model. Transform methods are generated first, and the
// Calc body is then put together from the names they ended up with.
template <class N, class D>
void NormalizationApplicator<N, D>::exportModel(AlienCodeGenerator& generator) const {
  namespace ex = ::qv::toolbox::exception;
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const auto* alienable = dynamic_cast<const AlienableFunction*>(inner_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  // Two identities make the wrapper pointless, so the inner model is exported directly under the
  // generator given.
  if (input_->isReplicator() && output_->isReplicator()) {
    alienable->exportModel(generator);
    return;
  }
  std::string className = "NormModel";
  // The serialized inner model is the key that identifies the nested class. Without a nested
  // generator the inner export is skipped, and the name is still used for the call below.
  const std::vector<unsigned char> key = codegen::serializeModel(*inner_);
  if (AlienCodeGenerator* nested = generator.createSubgenerator(className, std::vector<char>(key.begin(), key.end())))
    alienable->exportModel(*nested);
  generator.setDescription("Normalization wrapper");
  std::string point = "X";
  std::string normalizeName = "NormalizeInput";
  // Only when a method was really generated does the call go through it; otherwise the point stays
  // plain X.
  if (N::generateTransform(generator, codegen::TransformMethod::NormalizeInput, normalizeName, *input_, *output_,
                           categorical_))
    point = normalizeName + "(X)";
  std::string outputName = "DenormalizeOutput";
  N::generateTransform(generator, codegen::TransformMethod::TransformOutput, outputName, *input_, *output_,
                       categorical_);
  std::string gradientName = "DenormalizeGrad";
  // The generated Calc calls this method in both variants below, even with an identity output,
  // because the input side may still scale or drop columns.
  N::generateTransform(generator, codegen::TransformMethod::TransformGradient, gradientName, *input_, *output_,
                       categorical_);
  const std::string calcName = codegen::standardMethodName(codegen::StandardMethod::Calc, className);
  // The inner model fills only the used outputs, so the temporary arrays have this length and not
  // sizeF.
  const int64_t kept = output_->usedSize();
  model::codegen::CodeStream body;
  if (output_->isReplicator()) {
    // Only the outer array is allocated; its rows are left to the inner Calc. A null dFdX gives a
    // null dFdZ, so the inner model is not asked for derivatives nobody wants.
    body << "double[][] dFdZ = (dFdX == null) ? null : new double[" << kept << "][];\n"
         << "\n"
         << "if (!" << calcName << "(" << point << ", F, dFdZ)) {\n"
         << "  return false;\n"
         << "}\n"
         << "\n"
         << "if (dFdX != null) {\n"
         << "  " << gradientName << "(dFdZ, dFdX);\n"
         << "}\n"
         << "\n"
         << "return true;\n";
  } else {
    // Y takes the inner values on the normalized scale and is null when F is, and the reverse step
    // is skipped in that case. A failing inner Calc returns before F or dFdX is written here.
    body << "double[] Y = (F == null) ? null : new double[" << kept << "];\n"
         << "double[][] dYdZ = (dFdX == null) ? null : new double[" << kept << "][];\n"
         << "\n"
         << "if (!" << calcName << "(" << point << ", Y, dYdZ)) {\n"
         << "  return false;\n"
         << "}\n"
         << "\n"
         << "if (F != null) {\n"
         << "  " << outputName << "(Y, F);\n"
         << "}\n"
         << "\n"
         << "if (dFdX != null) {\n"
         << "  " << gradientName << "(dYdZ, dFdX);\n"
         << "}\n"
         << "\n"
         << "return true;\n";
  }
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, body.str());
  // The exported class offers no accuracy estimate, so this method reports failure.
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
