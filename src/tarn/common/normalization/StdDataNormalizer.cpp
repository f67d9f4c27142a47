/*
 * Shifts and scales data columns by mean and deviation, and carries values, variances, gradients
 * and Hessians of a model between the unscaled and the normalized space. Factories and loaders go
 * through initialize, which derives the scale, the list of used components and the replicator flag
 * from the mean and deviation. A component whose deviation is unusable is dropped from the
 * normalized space, which is therefore possibly smaller than the unscaled one; the reverse maps
 * give it its mean. The static derivative functions take one normalizer for the inputs and one for
 * the outputs, and mostly delegate to the shared conversions in details.
 */
#include "tarn/common/normalization/StdDataNormalizer.h"

#include "tarn/common/normalization/NormalizerMaps.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/WeightedStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;

namespace {

StdDataNormalizer* loadCurrent(vex::qx::IFile* stream) { return StdDataNormalizer::loadVersion2(stream); }
StdDataNormalizer* loadOlder(vex::qx::IFile* stream) { return StdDataNormalizer::loadVersion1(stream); }

// Registered while the library loads; save writes the signature of the current form.
const ObjectLoader<StdDataNormalizer> currentRegistration(signatures::StdDataNormalizer_V2, &loadCurrent);
// Keeps streams under the older signature loadable, although save no longer writes it.
const ObjectLoader<StdDataNormalizer> olderRegistration(signatures::StdDataNormalizer_V1, &loadOlder);

constexpr double kSmallestNormal = std::numeric_limits<double>::min();
constexpr double kRounding = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The replicator-mode form stores the dimension in 16 bits.
constexpr int64_t kMaxReplicatorDimension = 0xFFFF;

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// A deviation the normalizer can divide by: the value and its reciprocal are normal
// numbers, and the spread is above the rounding of the column's values (whose size the
// mean stands for). The test is relative, so that a sample scaled by a power of two keeps
// its columns.
bool usableDeviation(double d, double mean) {
  // The reciprocal is tested separately because a very large deviation is normal while 1 / d is
  // already subnormal. For a mean of 1e6 the rounding limit is about 2.2e-10, so a deviation of
  // 1e-10 is dropped and one of 1e-9 is kept.
  return std::isnormal(d) && d >= kSmallestNormal && std::isnormal(1.0 / d) && d > kRounding * std::fabs(mean);
}

}  // namespace

// A derivative with respect to an unscaled input is the normalized one times scale_, while an
// output is mapped back by deviation_; hence the different factors of the two sides. The returned
// struct refers to members of this object and must not outlive it.
details::NormalizedSide StdDataNormalizer::inputSide() const { return {size(), used_, scale_}; }
details::NormalizedSide StdDataNormalizer::outputSide() const { return {size(), used_, deviation_}; }

// Establishes the invariants the other methods rely on: used_ is ascending, a used component has
// scale 1 / deviation, and an unused one has both set to 0. Empty vectors, unequal sizes,
// non-finite values and negative deviations raise an exception.
void StdDataNormalizer::initialize(const la::Vector& mean, const la::Vector& deviation) {
  if (mean.size != deviation.size) QV_THROW(la::UnconformedDimensions());
  const int64_t n = mean.size;
  if (n == 0) QV_THROW(la::EmptyMatrixGiven());
  la::Vector scale(n);
  la::IndexVector used(n);
  int64_t count = 0;
  for (int64_t j = 0; j < n; ++j) {
    const double d = deviation[j];
    if (!std::isfinite(d) || d < 0.0)
      wrongArgument((qv::toolbox::text::classicFormat("Invalid standard deviation value: %1%") % d).str());
    if (!std::isfinite(mean[j]))
      wrongArgument((qv::toolbox::text::classicFormat("Invalid mean value: %1%") % mean[j]).str());
    if (usableDeviation(d, mean[j])) {
      scale[j] = 1.0 / d;
      used[count++] = j;
    } else {
      // The exact zero matters beyond the arithmetic: variableInfo recognises an unused component
      // by it. Note that this writes into the elements of the vector that was passed in.
      deviation[j] = 0.0;
      scale[j] = 0.0;
    }
  }
  // The end index of subarray is inclusive, so count used entries end at count - 1. With no used
  // component there is no such range and an empty vector is taken instead.
  la::IndexVector usedExact = count > 0 ? used.subarray(0, count - 1).clone() : la::IndexVector();
  // Replicator mode demands exact zeros and ones in every component, since
  // transformModelParameters and save then skip the statistics altogether.
  bool replicator = count == n;
  for (int64_t j = 0; j < n && replicator; ++j) replicator = mean[j] == 0.0 && scale[j] == 1.0 && deviation[j] == 1.0;

  // Members are assigned only now, so a rejected value leaves them as they were.
  used_ = usedExact;
  mean_ = mean;
  deviation_ = deviation;
  scale_ = scale;
  replicator_ = replicator;
}

StdDataNormalizer* StdDataNormalizer::fromStatistics(const la::Vector& mean, const la::Vector& deviation) {
  // The smart pointer frees the object if initialize throws; on success the caller takes
  // ownership.
  std::unique_ptr<StdDataNormalizer> result(new StdDataNormalizer());
  result->initialize(mean, deviation);
  return result.release();
}

StdDataNormalizer* StdDataNormalizer::identity(int64_t n) {
  // Only negative sizes are caught here; a size of 0 raises the same exception in initialize.
  if (n < 0) QV_THROW(la::EmptyMatrixGiven());
  return fromStatistics(la::Vector(n, 0.0), la::Vector(n, 1.0));
}

StdDataNormalizer* StdDataNormalizer::create(const la::Matrix& sample, const la::Vector& weights, la::Vector mean,
                                             la::IndexVector keepDenormalized) {
  // A spread needs at least two rows.
  if (sample.rows < 2 || sample.cols < 1) QV_THROW(la::UnconformedDimensions());
  la::Vector deviation = calculateWeightedStandardDeviation(weights, sample, mean, la::CblasRowwise);
  for (int64_t k = 0; k < keepDenormalized.size; ++k) {
    const int64_t a = keepDenormalized[k];
    if (a < 0 || a >= sample.cols) details::invalidKeptColumn(a, sample.cols);
    // Mean 0 and deviation 1 make (v - mean) * scale return v itself, so the column passes through
    // unchanged. It also stays used when it is constant in the sample. A repeated index does no
    // harm.
    mean[a] = 0.0;
    deviation[a] = 1.0;
  }
  return fromStatistics(mean, deviation);
}

namespace {

// The normalized value of a component: a finite input that lies so far from the mean that
// its normalized value overflows gives the largest finite value of its sign instead, so
// that a finite input stays finite (and a difference of it with itself stays 0).
inline double normalized(double v, double mean, double scale) {
  const double z = (v - mean) * scale;
  // Infinite inputs stay infinite and NaN stays NaN, because only the overflow of a finite input
  // is replaced. For v = 1e308, mean = -1e308 and scale = 1 the difference overflows and about
  // 1.8e308 is returned.
  return std::isinf(z) && std::isfinite(v) ? std::copysign(std::numeric_limits<double>::max(), z) : z;
}

}  // namespace

// y receives the used components packed together: with used components 0 and 2, x_2 goes to y_1.
void StdDataNormalizer::apply(const double* x, int64_t incX, double* y, int64_t incY) const {
  for (int64_t i = 0; i < used_.size; ++i) {
    const int64_t u = used_[i];
    y[i * incY] = normalized(x[u * incX], mean_[u], scale_[u]);
  }
}

void StdDataNormalizer::reverse(const double* y, int64_t incY, double* x, int64_t incX) const {
  // Every component first gets its mean, which is the final value of the unused ones. This fill
  // happens before y is read, so x and y must not overlap.
  for (int64_t k = 0; k < mean_.size; ++k) x[k * incX] = mean_[k];
  for (int64_t i = 0; i < used_.size; ++i) {
    const int64_t u = used_[i];
    x[u * incX] += deviation_[u] * y[i * incY];
  }
}

void StdDataNormalizer::applyPoints(int64_t count, const double* x, int64_t ldX, int64_t incX, double* y, int64_t ldY,
                                    int64_t incY) const {
  // Raw pointers serve the dense path, where all components are used and adjacent. They index mean
  // and scale without a stride, so the path is offered only when both strides are 1; otherwise
  // mapPoints gets null and works component by component.
  const double* const mean = mean_.data;
  const double* const scale = scale_.data;
  const int64_t n = mean_.size;
  const auto densePoint = [mean, scale, n](const double* __restrict from, double* __restrict to) {
    for (int64_t i = 0; i < n; ++i) to[i] = normalized(from[i], mean[i], scale[i]);
  };
  details::mapPoints(
      count, n, used_, x, ldX, incX, y, ldY, incY,
      [this](int64_t u) {
        const double m = mean_[u], s = scale_[u];
        return [m, s](double v) { return normalized(v, m, s); };
      },
      mean_.stride == 1 && scale_.stride == 1 ? &densePoint : nullptr);
}

void StdDataNormalizer::reversePoints(int64_t count, const double* y, int64_t ldY, int64_t incY, double* x, int64_t ldX,
                                      int64_t incX) const {
  details::unmapPoints(
      count, mean_.size, used_, y, ldY, incY, x, ldX, incX, [this](int64_t k) { return mean_[k]; },
      [this](int64_t u) {
        const double mean = mean_[u], deviation = deviation_[u];
        return [mean, deviation](double v) { return mean + deviation * v; };
      });
}

// A variance scales with the square of the deviation: a normalized variance of 4 with deviation 3
// becomes 36. Unused components get NaN, meaning that no estimate exists, instead of a misleading
// 0.
void StdDataNormalizer::reverseVariance(const double* values, int64_t incValues, double* target,
                                        int64_t incTarget) const {
  for (int64_t k = 0; k < mean_.size; ++k) target[k * incTarget] = kNaN;
  for (int64_t i = 0; i < used_.size; ++i) {
    const int64_t u = used_[i];
    target[u * incTarget] = deviation_[u] * deviation_[u] * values[i * incValues];
  }
}

// The incoming values are variances, not deviations, hence the square root: 4 with deviation 3
// becomes 6.
void StdDataNormalizer::reverseDeviation(const double* values, int64_t incValues, double* target,
                                         int64_t incTarget) const {
  for (int64_t k = 0; k < mean_.size; ++k) target[k * incTarget] = kNaN;
  for (int64_t i = 0; i < used_.size; ++i) {
    const int64_t u = used_[i];
    target[u * incTarget] = deviation_[u] * std::sqrt(values[i * incValues]);
  }
}

// The direction opposite to reverseDerivative: the gradient covers all unscaled components and the
// result only the used ones. By the chain rule an entry is multiplied by the input deviation and
// divided by the output deviation, so 6 with deviations 2 and 4 becomes 6 * 2 * 0.25 = 3. Entries
// of unused components are ignored.
void StdDataNormalizer::applyDerivative(const StdDataNormalizer& input, const StdDataNormalizer& output,
                                        const la::Matrix& gradient, GradientOutputOrder gradientOrder,
                                        la::Matrix& result, GradientOutputOrder resultOrder) {
  details::checkGradientMatrix(gradient, gradientOrder, "gradient matrix order (in)", output.size(), input.size());
  details::checkGradientMatrix(result, resultOrder, "gradient matrix order (out)", output.usedSize(), input.usedSize());
  const la::IndexVector& uX = input.used_;
  const la::IndexVector& uF = output.used_;
  for (int64_t i = 0; i < uF.size; ++i) {
    const int64_t f = uF[i];
    for (int64_t j = 0; j < uX.size; ++j) {
      const int64_t x = uX[j];
      const double g = gradientOrder == GradientFMajor ? gradient(f, x) : gradient(x, f);
      (resultOrder == GradientFMajor ? result(i, j) : result(j, i)) = g * input.deviation_[x] * output.scale_[f];
    }
  }
}

void StdDataNormalizer::reverseDerivative(const StdDataNormalizer& input, const StdDataNormalizer& output,
                                          const la::Matrix& gradient, GradientOutputOrder gradientOrder,
                                          la::Matrix& result, GradientOutputOrder resultOrder) {
  // The fill is 0 because a dropped input has no influence and a dropped output is constant.
  details::reverseJacobian(input.inputSide(), output.outputSide(), gradient, gradientOrder, result, resultOrder,
                           "gradient matrix order", "gradient matrix order", 0.0);
}

void StdDataNormalizer::reverseAEDerivative(const StdDataNormalizer& input, const StdDataNormalizer& output,
                                            const la::Matrix& gradient, GradientOutputOrder gradientOrder,
                                            la::Matrix& result, GradientOutputOrder resultOrder) {
  // Accuracy estimates are variances: they scale with the square of the output deviation.
  details::reverseJacobian(input.inputSide(), output.outputSide(), gradient, gradientOrder, result, resultOrder,
                           "gradient matrix order (in)", "gradient matrix order (out)", kNaN,
                           [](double d) { return d * d; });
}

// Deviations scale linearly with the output deviation, so unlike for variances the factor is not
// squared. When a component is unused, each entry of its row or column is NaN, even where the
// other component of the pair is used.
void StdDataNormalizer::reverseDeviationDerivative(const StdDataNormalizer& input, const StdDataNormalizer& output,
                                                   const la::Matrix& gradient, GradientOutputOrder gradientOrder,
                                                   la::Matrix& result, GradientOutputOrder resultOrder) {
  details::reverseJacobian(input.inputSide(), output.outputSide(), gradient, gradientOrder, result, resultOrder,
                           "gradient matrix order (in)", "gradient matrix order (out)", kNaN);
}

void StdDataNormalizer::reverseHessian(HessianCalculationMode mode, const StdDataNormalizer& input,
                                       const StdDataNormalizer& output, const double* hessian,
                                       int64_t hessianOutputStride, int64_t hessianRowStride, double* result,
                                       int64_t resultOutputStride, int64_t resultRowStride) {
  details::reverseHessianBlocks(mode, input.inputSide(), output.outputSide(), hessian, hessianOutputStride,
                                hessianRowStride, result, resultOutputStride, resultRowStride);
}

SomeFunction::VariableInfo StdDataNormalizer::variableInfo(SomeFunction::VariableCausality causality, int64_t index,
                                                           bool outputSide, const SomeFunction* model) const {
  // An unused component is described as the constant it takes in reverse, its mean.
  return details::normalizedVariableInfo(
      causality, index, outputSide, model, size(), used_, [this](int64_t k) { return deviation_[k] != 0.0; },
      [this](int64_t k) { return mean_[k]; }, [this](int64_t k, double v) { return deviation_[k] * v + mean_[k]; });
}

bool StdDataNormalizer::transformModelParameters(GeneralModelParameters* collection, bool inputSide) const {
  if (!collection || collection->isEmpty()) return false;
  // The identity map leaves the parameters as they are, which counts as success, unlike a null or
  // empty collection.
  if (replicator_) return true;
  // Inputs are composed with the forward map and outputs with the reverse one. The order of scale
  // and shift matters: an output of 3 with deviation 2 and mean 5 has to become 3 * 2 + 5 = 11,
  // while shifting first would give 16.
  if (inputSide) {
    if (!collection->scaleInputs(scale_)) return false;
    return collection->shiftInputs(-1.0, mean_);
  }
  if (!collection->scaleOutputs(deviation_)) return false;
  return collection->shiftOutputs(1.0, mean_);
}

void StdDataNormalizer::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, currentRegistration.signature);
  // The short replicator form holds the dimension in 16 bits; a larger identity is stored
  // in the full form, which loads back into replicator mode as well.
  const bool shortForm = replicator_ && size() <= kMaxReplicatorDimension;
  const unsigned short flag = shortForm ? 1 : 0;
  vex::qx::ifile::raw_save<unsigned short>(stream, 1, &flag);
  if (shortForm) {
    const unsigned short n = static_cast<unsigned short>(size());
    vex::qx::ifile::raw_save<unsigned short>(stream, 1, &n);
    return;
  }
  // Only the mean and deviation are stored, since the remaining members follow from them.
  la::saveVector(stream, mean_);
  la::saveVector(stream, deviation_);
}

StdDataNormalizer* StdDataNormalizer::loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  la::Vector mean, deviation;
  la::loadVector(stream, mean);
  la::loadVector(stream, deviation);
  // Rebuilding through fromStatistics applies the same validation to stored values as to computed
  // ones. A deviation stored as 0 marks its component unused again.
  return fromStatistics(mean, deviation);
}

StdDataNormalizer* StdDataNormalizer::loadVersion2(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  unsigned short flag = 0;
  vex::qx::ifile::raw_load<unsigned short>(stream, 1, &flag);
  // Any nonzero flag selects the short form, where the dimension alone describes the identity; a
  // stored dimension of 0 ends in the exception for empty input.
  if (flag != 0) {
    unsigned short n = 0;
    vex::qx::ifile::raw_load<unsigned short>(stream, 1, &n);
    return identity(n);
  }
  return loadVersion1(stream);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
