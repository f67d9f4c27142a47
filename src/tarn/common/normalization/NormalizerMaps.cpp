/*
 * Carries derivatives and variable descriptions from a model over normalized components to the
 * unscaled variables around it. The derivative functions take a NormalizedSide for inputs and one
 * for outputs: used maps a compact position to a full index, and factor is read by full index.
 * They write scaled inner entries to their full positions and give dropped components a fill value
 * or zero. No state is kept between calls, and results go to storage the caller provides.
 */
#include "tarn/common/normalization/NormalizerMaps.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;

namespace {

// Hides the layout, so callers index by output and input whatever the order.
double& element(const la::Matrix& m, GradientOutputOrder order, int64_t f, int64_t x) {
  return order == GradientFMajor ? m(f, x) : m(x, f);
}

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

}  // namespace

void checkGradientOrder(GradientOutputOrder order, const char* name) {
  if (order != GradientFMajor && order != GradientXMajor) QV_THROW(ex::UnknownEnumerator() << ex::ErrName(name));
}

// The order is checked first, so that "not F-major" below can only mean X-major. For 2 outputs and
// 3 inputs the matrix must be 2 by 3 or 3 by 2 respectively.
void checkGradientMatrix(const la::Matrix& m, GradientOutputOrder order, const char* name, int64_t outputs,
                         int64_t inputs) {
  checkGradientOrder(order, name);
  const int64_t rows = order == GradientFMajor ? outputs : inputs;
  const int64_t cols = order == GradientFMajor ? inputs : outputs;
  if (m.rows != rows || m.cols != cols) QV_THROW(la::UnconformedDimensions());
}

// Applies the chain rule per kept pair. With inputs {0, 2} kept, input factor 0.5 at 0 and output
// 1 kept with factor 5, an inner entry (0, 0) of 3 lands at (1, 0) as 0.5 * 3 * 5 = 7.5. The two
// matrices may differ in layout. A null outputFactor takes the stored output factor as it is.
void reverseJacobian(const NormalizedSide& input, const NormalizedSide& output, const la::Matrix& gradient,
                     GradientOutputOrder gradientOrder, la::Matrix& result, GradientOutputOrder resultOrder,
                     const char* gradientName, const char* resultName, double fill, double (*outputFactor)(double)) {
  const int64_t mX = input.used.size, mF = output.used.size;
  checkGradientMatrix(gradient, gradientOrder, gradientName, mF, mX);
  checkGradientMatrix(result, resultOrder, resultName, output.size, input.size);
  // Needed only when something is dropped, since otherwise the loops reach the whole result. The
  // fill comes before gradient is read, so the two must not share storage.
  if (mX < input.size || mF < output.size) result.fill(fill);
  for (int64_t i = 0; i < mF; ++i) {
    const int64_t f = output.used[i];
    const double factor = outputFactor ? outputFactor(output.factor[f]) : output.factor[f];
    for (int64_t j = 0; j < mX; ++j) {
      const int64_t x = input.used[j];
      element(result, resultOrder, f, x) = input.factor[x] * element(gradient, gradientOrder, i, j) * factor;
    }
  }
}

// Scales one square block per output; a second derivative takes the output factor once and the
// factors of both inputs. Cells outside the part the mode covers are left as they were, except in
// full mode.
void reverseHessianBlocks(HessianCalculationMode mode, const NormalizedSide& input, const NormalizedSide& output,
                          const double* hessian, int64_t hessianOutputStride, int64_t hessianRowStride, double* result,
                          int64_t resultOutputStride, int64_t resultRowStride) {
  if (mode < HessianFull || mode > HessianDiagonalOnly)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Unknown Hessian calculation mode"));
  const bool diagonal = mode == HessianDiagonal || mode == HessianDiagonalOnly;
  const int64_t nX = input.size, mX = input.used.size;
  const int64_t nF = output.size, mF = output.used.size;
  // The columns of row k that the mode covers, in a square block of order n.
  const auto from = [&](int64_t k) { return mode == HessianUpper ? k : int64_t(0); };
  const auto to = [&](int64_t k, int64_t n) { return mode == HessianUpper ? n - 1 : k; };
  if (mX < nX || mF < nF) {
    for (int64_t g = 0; g < nF; ++g) {
      double* h = result + resultOutputStride * g;
      for (int64_t k = 0; k < nX; ++k) {
        if (diagonal) {
          h[(resultRowStride + 1) * k] = 0.0;
          continue;
        }
        for (int64_t l = from(k); l <= to(k, nX); ++l) h[resultRowStride * k + l] = 0.0;
      }
    }
  }
  for (int64_t f = 0; f < mF; ++f) {
    const int64_t g = output.used[f];
    const double s = output.factor[g];
    const double* in = hessian + hessianOutputStride * f;
    double* out = result + resultOutputStride * g;
    for (int64_t i = 0; i < mX; ++i) {
      const int64_t l = input.used[i];
      const double cl = input.factor[l];
      if (diagonal) {
        out[(resultRowStride + 1) * l] = s * cl * cl * in[(hessianRowStride + 1) * i];
        continue;
      }
      // The used indices must ascend: then j <= i gives used[j] <= used[i], and a compact triangle
      // lands in the same triangle of the full block.
      for (int64_t j = from(i); j <= to(i, mX); ++j) {
        const int64_t o = input.used[j];
        out[resultRowStride * l + o] = s * cl * input.factor[o] * in[hessianRowStride * i + j];
      }
    }
  }
  // Mirrors the blocks of dropped outputs too, because the zeroing above reached only their lower
  // triangle.
  if (mode == HessianFull)
    for (int64_t g = 0; g < nF; ++g) la::copyLowerToUpper(nX, result + resultOutputStride * g, resultRowStride);
}

// An Input query takes a full index, and with outputSide set it describes a model output. An
// Output query takes a compact index and is answered on the input side alone.
SomeFunction::VariableInfo normalizedVariableInfo(SomeFunction::VariableCausality causality, int64_t index,
                                                  bool outputSide, const SomeFunction* model, int64_t size,
                                                  const la::IndexVector& usedComponents,
                                                  const std::function<bool(int64_t)>& used,
                                                  const std::function<double(int64_t)>& constant,
                                                  const std::function<double(int64_t, double)>& unscale) {
  using Causality = SomeFunction::VariableCausality;
  using Variability = SomeFunction::VariableVariability;
  SomeFunction::VariableInfo info;
  info.index = index;
  if (causality == Causality::Input) {
    if (index < 0 || index >= size)
      wrongArgument(
          (qv::toolbox::text::classicFormat("Index of the input variable given (%2%) is out of valid [0, %1%) range.") %
           size % index)
              .str());
    const Causality side = outputSide ? Causality::Output : Causality::Input;
    if (used(index)) {
      if (!model) {
        info.causality = side;
        info.variability = Variability::Continuous;
        return info;
      }
      const int64_t* begin = usedComponents.data;
      const int64_t* end = begin + usedComponents.size;
      // Binary search, so usedComponents must be sorted. With {0, 2} kept, index 2 becomes inner
      // position 1.
      const int64_t* at = std::lower_bound(begin, end, index);
      const int64_t position = at != end && *at == index ? at - begin : -1;
      const SomeFunction::VariableInfo inner = model->variableInfo(side, position);
      info.causality = inner.causality;
      info.variability = inner.variability;
      if (inner.values.size > 0) {
        info.values = la::Vector(inner.values.size);
        // Listed values are stated in normalized units by the inner model; unscale takes the full
        // index, not the position.
        for (int64_t k = 0; k < inner.values.size; ++k) info.values[k] = unscale(index, inner.values[k]);
      }
      return info;
    }
    // A dropped output is still known, so it is reported as a constant with its value, whereas a
    // dropped input has no influence and is reported as neglected.
    if (outputSide) return SomeFunction::VariableInfo::constant(Causality::Output, index, constant(index));
    info.causality = Causality::Input;
    info.variability = Variability::Neglected;
    return info;
  }
  if (causality == Causality::Output) {
    const int64_t m = usedComponents.size;
    if (index < 0 || index >= m)
      wrongArgument((qv::toolbox::text::classicFormat(
                         "Index of the output variable given (%2%) is out of valid [0, %1%) range.") %
                     m % index)
                        .str());
    if (outputSide)
      QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The reverse output mode is not supported."));
    info.causality = Causality::Output;
    info.variability = Variability::Continuous;
    return info;
  }
  // Ends the function without a return value, which is valid because wrongArgument does not
  // return.
  wrongArgument("Invalid or unsupported variable causality enumerator is given.");
}

// Throws unconditionally; the range test belongs to the caller.
void invalidKeptColumn(int64_t index, int64_t columns) {
  const std::string message =
      (qv::toolbox::text::classicFormat("Invalid index %1% of 'keep denormalized' indicies. Valid range is [0, %2%)") %
       index % columns)
          .str();
  QV_THROW(la::IndexOutOfBounds() << ex::ErrMessage(message));
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
