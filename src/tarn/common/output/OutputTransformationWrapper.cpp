// Evaluation, accuracy estimates, the optional-interface members, the wrapper stacks and
// the stored form of the output transformation wrapper.

#include "tarn/common/output/OutputTransformationWrapper.h"

#include "core/IFile.h"
#include "linalg/Kernels.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using Kind = OutputTransformation;
using TP = OutputTransformationWrapper::TransformationParameters;

namespace {

// Floor for the arguments of the logarithms below. It keeps them finite: log(2^-23) is about
// -15.94.
constexpr double kEps = 1.1920928955078125e-07;      // 2^-23
// Upper edge, as a fraction of the scale, of the range in which Sigmoid still has a usable slope.
constexpr double kOneMinusEps = 0.9999998807907104;  // 1 - 2^-23
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kStackScratch = 64;

// The two loaders differ in the version number alone; loadVersionX decides from it whether scales
// and biases follow in the stream.
SomeFunction* loadVersion1(vex::qx::IFile* stream) { return OutputTransformationWrapper::loadVersionX(stream, 1); }
SomeFunction* loadVersion2(vex::qx::IFile* stream) { return OutputTransformationWrapper::loadVersionX(stream, 2); }

// Registered while the library loads; save writes the newest.
const FunctionLoader registrationV1(signatures::OutputTransformationWrapper_V1, &loadVersion1);
const FunctionLoader registrationV2(signatures::OutputTransformationWrapper_V2, &loadVersion2);

// Accepts the kinds from 0 up to Sigmoid. Negative numbers are refused as well, which matters for
// kinds read from a stream.
bool validKind(int64_t kind) { return kind >= 0 && kind <= static_cast<int64_t>(Kind::Sigmoid); }

// A gradient row of one output: its sizeX derivatives and their stride.
struct Row {
  double* p;
  int64_t stride;
  double& operator[](int64_t j) const { return p[j * stride]; }
};

// With GradientFMajor the derivatives of output k lie side by side from k * ld; otherwise they are
// ld apart, starting at k. For k = 2, ld = 3 and j = 1 the offsets are 7 and 5.
Row gradientRow(double* g, int64_t k, int64_t ld, GradientOutputOrder order) {
  return order == GradientFMajor ? Row{g + k * ld, 1} : Row{g + k, ld};
}

void scaleRow(const Row& r, int64_t n, double factor) {
  for (int64_t j = 0; j < n; ++j) r[j] *= factor;
}

void fillRow(const Row& r, int64_t n, double value) {
  for (int64_t j = 0; j < n; ++j) r[j] = value;
}

// Maps inner value z to the output in place and its gradient row (when given) by dF/dz.
void mapOutput(const TP& p, double& z, const Row* row, int64_t n) {
  // The slopes below need the inner value, and z is overwritten before they are computed, so it is
  // kept in v.
  const double v = z;
  // A record names the transformation that leads into the inner scale, so each case applies the
  // opposite function: Lnp1 ends in an exponential, Expm1 in a logarithm.
  switch (p.transformation) {
    case Kind::Lnp1: {
      // The mapping is odd, and its slope exp(|v|) is the exponential already computed. For v = -1
      // the output is about -1.718 and the slope about 2.718.
      const double e = std::exp(std::fabs(v));
      z = std::copysign(e - 1.0, v);
      if (row) scaleRow(*row, n, e);
      return;
    }
    case Kind::Expm1:
      // The slope is taken at the inner value: v = 3 gives log(4), about 1.386, and the slope
      // 0.25.
      z = std::copysign(std::log(std::fabs(v) + 1.0), v);
      if (row) scaleRow(*row, n, 1.0 / (std::fabs(v) + 1.0));
      return;
    case Kind::Log: {
      // The derivative of exp(v) / scale is the same expression, so e serves for both. With v = 0,
      // scale 2 and bias 1 the output is -0.5 and the slope 0.5.
      const double e = std::exp(v) / p.scale;
      z = e - p.bias;
      if (row) scaleRow(*row, n, e);
      return;
    }
    case Kind::Exp: {
      // Valid inner values have q above zero, that is, they lie above the bias for a positive
      // scale and below it for a negative one.
      const double q = (v - p.bias) / p.scale;
      z = std::log(std::fmax(q, kEps));
      if (!row) return;
      // The scale cancels in the derivative, which is 1 / (v - bias). Below the floor the output
      // is constant, so the gradient row becomes zero to agree with it.
      if (q >= kEps)
        linalg::scaleSafely(n, v - p.bias, row->p, row->stride);
      else
        fillRow(*row, n, 0.0);
      return;
    }
    case Kind::Logit: {
      // c is the output before the bias is taken off, and the slope follows from it as c * (1 - c
      // * scale). With v = 0, scale 0.5 and bias 0, c is 1 and the slope 0.5.
      const double c = 1.0 / (p.scale * (1.0 + std::exp(-v)));
      z = c - p.bias;
      if (row) scaleRow(*row, n, c * (1.0 - c * p.scale));
      return;
    }
    case Kind::Sigmoid: {
      const double d = v - p.bias;
      // The inner floor keeps the divisor positive when v is at or below the bias, the outer one
      // keeps the logarithm's argument positive when d reaches the scale. With scale 2 and d = 0.5
      // the result is -log(3), about -1.099.
      z = -std::log(std::fmax(p.scale / std::fmax(d, kEps) - 1.0, kEps));
      if (!row) return;
      // Inside the range the slope is the reciprocal of (1 - d / scale) * d: scale 2 and d = 0.5
      // give 1 / 0.375, about 2.667. Outside it the gradient is set to zero.
      if (d >= kEps && d <= p.scale * kOneMinusEps)
        linalg::scaleSafely(n, (1.0 - d / p.scale) * d, row->p, row->stride);
      else
        fillRow(*row, n, 0.0);
      return;
    }
    default:
      return;
  }
}

// Scratch doubles of one call: on the stack up to 64, on the heap beyond; NaN-filled so
// that a failing inner call never leaves stale numbers behind.
class Scratch {
 public:
  // A size of 0 is allowed and touches neither buffer; calc uses it when the caller supplies f.
  explicit Scratch(int64_t n) {
    if (n > kStackScratch)
      heap_.assign(static_cast<std::size_t>(n), kNaN);
    else
      std::fill(local_, local_ + n, kNaN);
    // The pointer may refer to the object's own array, so a Scratch must stay where it was made: a
    // copy would point into the original.
    data_ = n > kStackScratch ? heap_.data() : local_;
  }
  double* data() { return data_; }

 private:
  double local_[kStackScratch];
  std::vector<double> heap_;
  double* data_;
};

// Being marked as not returning, it lets the loader use a value right after the check that guards
// it.
[[noreturn]] void readError(const char* message) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(message)); }

const char* const kInvalidSize = "Failed to read model data: invalid size of the outputs transformation vector.";

}  // namespace

// Kinds fall into two families by direction, which is why Log and Logit answer lnp1 while Exp and
// Sigmoid answer expm1. The name cannot be turned back into the exact kind.
std::string outputTransformationName(OutputTransformation kind) {
  switch (kind) {
    case Kind::Lnp1:
    case Kind::Log:
    case Kind::Logit:
      return "lnp1";
    case Kind::Expm1:
    case Kind::Exp:
    case Kind::Sigmoid:
      return "expm1";
    case Kind::Auto:
      return "auto";
    case Kind::Any:
      return "any";
    default:
      return "none";
  }
}

void throwUnsupportedTransformation(OutputTransformation kind) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The output transformation \"" +
                                                          outputTransformationName(kind) +
                                                          "\" is not supported in the current context."));
}

namespace details {

SomeFunction* makeOutputTransformationStack(bool smoothable, bool singleErrorPredictor, bool alienable,
                                            bool dissolvable, bool trainingSample, std::shared_ptr<SomeFunction> inner,
                                            OutputTransformationWrapper::Transformations transformations) {
  // The flags are matched to the layer types by position, so a layer added or moved in one list
  // must be added or moved in the other.
  return makeLayerStack<OutputTransformationWrapper, StaticallySmoothableFunctionWrapper,
                        SomeFunctionWithSingleErrorPredictorWrapper, AlienableFunctionWrapper,
                        DissolvableFunctionWrapper, TrainingSampleExtractorWrapper>(
      {smoothable, singleErrorPredictor, alienable, dissolvable, trainingSample}, inner, transformations);
}

}  // namespace details

// The sizes are read through inner_, because the parameter has been moved from by then. This needs
// inner_ to be declared before both sizes in the class.
OutputTransformationWrapper::OutputTransformationWrapper(std::shared_ptr<SomeFunction> inner,
                                                         Transformations transformations)
    : inner_(std::move(inner)),
      transformations_(std::move(transformations)),
      sizeX_(inner_->sizeX()),
      sizeF_(inner_->sizeF()) {}

OutputTransformationWrapper::~OutputTransformationWrapper() = default;

// Picks the optional layers from what the inner model offers, so a dynamic_cast on the result
// tells what it supports. It checks no records and wraps even if all are none; methods that
// replace the inner model come through here to have the layers chosen anew.
SomeFunction* OutputTransformationWrapper::wrap(const std::shared_ptr<SomeFunction>& inner,
                                                const Transformations& transformations) {
  const SomeFunction& m = *inner;
  // A model without inputs gets no smoothing layer, even if it implements the interface.
  const bool smoothable = m.sizeX() != 0 && dynamic_cast<const StaticallySmoothableFunction*>(&m);
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&m);
  // The error prediction layer requires exactly one predictor, the same condition that
  // innerPredicting enforces when the estimates are asked for.
  return details::makeOutputTransformationStack(
      smoothable, predicting && predicting->size() == 1, dynamic_cast<const AlienableFunction*>(&m) != nullptr,
      dynamic_cast<const DissolvableFunction*>(&m) != nullptr,
      dynamic_cast<const TrainingSampleExtractor*>(&m) != nullptr, inner, transformations);
}

// The checked way to make a wrapper. The inner model changes hands in the final statement, so
// after an exception from one of the checks it still belongs to the caller.
SomeFunction* OutputTransformationWrapper::create(SomeFunction* inner, const Transformations& transformations) {
  if (!inner) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the inner function given."));
  if (static_cast<int64_t>(transformations.size()) != inner->sizeF())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "Size of the vector of transformations does not confirm size of the model's output vector: " +
                 std::to_string(transformations.size()) + " != " + std::to_string(inner->sizeF())));
  bool any = false;
  for (const TP& p : transformations) any = any || p.transformation != Kind::None;
  // With nothing to transform the very same pointer comes back, not a copy and not a wrapper, and
  // the caller goes on owning it.
  if (!any) return inner;
  for (const TP& p : transformations) {
    // The unsigned comparison turns a negative kind into a large number, so one test refuses both
    // ends.
    if (static_cast<uint32_t>(p.transformation) > static_cast<uint32_t>(Kind::Sigmoid))
      throwUnsupportedTransformation(p.transformation);
    // Kinds ordered before Log do not use bias and scale, so theirs are not checked. The test
    // depends on the order of the enumeration.
    if (p.transformation < Kind::Log) continue;
    // The scale is a divisor in the mappings. The bound catches zero and subnormal numbers; a NaN
    // fails this comparison and is stopped by the finiteness test that follows.
    if (std::fabs(p.scale) <= DBL_MIN)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Transformation to a constant value is not allowed."));
    if (!std::isfinite(p.scale))
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The scale of an output transformation must be finite."));
  }
  return wrap(std::shared_ptr<SomeFunction>(inner), transformations);
}

// Needed because wrap also makes wrappers whose records are all none, and for those the extra work
// can be skipped.
bool OutputTransformationWrapper::anyTransformed() const {
  for (const TP& p : transformations_)
    if (p.transformation != Kind::None) return true;
  return false;
}

SomeFunction::VariableInfo OutputTransformationWrapper::variableInfo(VariableCausality causality, int64_t index) const {
  VariableInfo info = inner_->variableInfo(causality, index);
  // The record is chosen by the index in the returned description, not by the argument, and a
  // description that points outside the outputs is passed on unchanged.
  if (causality != VariableCausality::Output || info.index < 0 || info.index >= sizeF_) return info;
  const TP& p = transformations_[static_cast<std::size_t>(info.index)];
  if (p.transformation == Kind::None || info.values.size == 0) return info;
  // The description may share its values with the inner model's.
  info.values = info.values.clone();
  for (int64_t i = 0; i < info.values.size; ++i) {
    double& v = info.values[i];
    // Exp skips the floor of mapOutput here: a listed value equal to the bias becomes -inf, where
    // mapOutput would give about -15.94.
    if (p.transformation == Kind::Exp)
      v = std::log((v - p.bias) / p.scale);
    else
      mapOutput(p, v, nullptr, 0);
  }
  return info;
}

// When the inner model fails, false is returned at once and its numbers stay in the inner scale.
// On success values and gradient are mapped in place, in the caller's buffers.
bool OutputTransformationWrapper::calc(const double* x, int64_t incX, double* f, int64_t incF, double* gradF,
                                       int64_t ldGradF, GradientOutputOrder order) const {
  // The gradient mapping needs the inner values: a scratch vector stands in for f.
  Scratch scratch(!f && gradF ? sizeF_ : 0);
  double* values = f;
  int64_t inc = incF;
  if (!f && gradF) {
    values = scratch.data();
    inc = 1;
  }
  if (!inner_->calc(x, incX, values, inc, gradF, ldGradF, order)) return false;
  if (values) mapValues(values, inc, gradF, ldGradF, order);
  return true;
}

// Expects values and gradients fresh from the inner model. Both are overwritten, so a second call
// on the same buffers would transform them twice.
void OutputTransformationWrapper::mapValues(double* values, int64_t inc, double* gradF, int64_t ldGradF,
                                            GradientOutputOrder order) const {
  for (int64_t k = 0; k < sizeF_; ++k) {
    const TP& p = transformations_[static_cast<std::size_t>(k)];
    if (p.transformation == Kind::None) continue;
    if (gradF) {
      const Row row = gradientRow(gradF, k, ldGradF, order);
      mapOutput(p, values[k * inc], &row, sizeX_);
    } else {
      mapOutput(p, values[k * inc], nullptr, 0);
    }
  }
}

bool OutputTransformationWrapper::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                            int64_t ldF, int64_t incF) const {
  // A point whose inner values are not valid keeps them as they are, as in calc.
  std::vector<char> valid;
  const bool all = innerBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor, valid);
  // If the batch failed and no output is transformed, the marks are all still set, which does no
  // harm because mapValues then changes nothing.
  for (int64_t p = 0; p < count; ++p)
    if (valid[static_cast<std::size_t>(p)]) mapValues(f + p * ldF, incF, nullptr, 0, GradientFMajor);
  return all;
}

bool OutputTransformationWrapper::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                    double* f, int64_t ldF, int64_t incF, double* gradF, int64_t ldD,
                                                    int64_t ldGradF, GradientOutputOrder order) const {
  // Without a gradient the request is the same as calcBatch, which needs no scratch space.
  if (!gradF) return calcBatch(count, x, ldX, incX, f, ldF, incF);
  std::vector<double> scratch;
  if (!f) {
    // Slopes depend on the inner values, so they are stored even if the caller does not want them.
    // They are packed tightly, and a negative count is treated as zero.
    scratch.assign(static_cast<std::size_t>(std::max<int64_t>(count, 0) * sizeF_), kNaN);
    f = scratch.data();
    ldF = sizeF_;
    incF = 1;
  }
  std::vector<char> valid;
  const bool all = innerBatch(count, x, ldX, incX, f, ldF, incF, gradF, ldD, ldGradF, order, valid);
  for (int64_t p = 0; p < count; ++p)
    if (valid[static_cast<std::size_t>(p)]) mapValues(f + p * ldF, incF, gradF + p * ldD, ldGradF, order);
  return all;
}

bool OutputTransformationWrapper::innerBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                             int64_t ldF, int64_t incF, double* gradF, int64_t ldD, int64_t ldGradF,
                                             GradientOutputOrder order, std::vector<char>& valid) const {
  // Every point starts out as valid; the marks are corrected only after a failed batch.
  valid.assign(static_cast<std::size_t>(std::max<int64_t>(count, 0)), 1);
  const bool all = gradF ? inner_->calcGradientBatch(count, x, ldX, incX, f, ldF, incF, gradF, ldD, ldGradF, order)
                         : inner_->calcBatch(count, x, ldX, incX, f, ldF, incF);
  // With nothing to map, nobody needs to know which points failed, so the repeated evaluation is
  // avoided.
  if (all || !anyTransformed()) return all;
  // The batch tells only that some point failed: the point calls tell which, and give
  // those points the bits calc leaves them.
  for (int64_t p = 0; p < count; ++p)
    valid[static_cast<std::size_t>(p)] =
        inner_->calc(x + p * ldX, incX, f + p * ldF, incF, gradF ? gradF + p * ldD : nullptr, ldGradF, order);
  // The answer of the batch stands: the result is false whatever the point calls return.
  return false;
}

// The single gate to the inner model's predictor. It insists on exactly one, so
// getErrorPredictor(0) is valid for its callers.
const SomeFunctionWithErrorPrediction& OutputTransformationWrapper::innerPredicting() const {
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  if (!predicting || predicting->size() != 1)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
  return *predicting;
}

void OutputTransformationWrapper::errorPrediction(const double* x, int64_t incX, double* ae, int64_t incAE,
                                                  double* gradF, int64_t ldGradF, GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given."));
  // The predictor is fetched before the test for missing outputs, so a model without accuracy
  // evaluation throws even if nothing was asked for.
  const SomeErrorPredictor& predictor = innerPredicting().getErrorPredictor(0);
  if (!ae && !gradF) return;
  const int64_t n = sizeX_, m = sizeF_;
  const bool transformed = anyTransformed();
  // A predictor with one estimate for all outputs writes one: only that one is mapped.
  const int64_t estimates =
      (predictor.info().flags() & ErrorPredictorInfo::kPerOutputEstimates) ? m : std::min<int64_t>(m, 1);

  double* est = ae;
  int64_t incEst = incAE;
  std::vector<double> estimateScratch, z, g;
  if (transformed) {
    // The gradient of a mapped estimate contains the estimate itself, so it has to be computed
    // even when the caller wants just the gradient.
    if (!ae) {
      estimateScratch.assign(static_cast<std::size_t>(m), kNaN);
      est = estimateScratch.data();
      incEst = 1;
    }
    z.assign(static_cast<std::size_t>(m), kNaN);
    if (gradF) g.assign(static_cast<std::size_t>(m * n), kNaN);
    // The slope of each mapping is taken at the inner value, and its change along x needs the
    // inner gradient. That gradient is always stored by output with n numbers each, whatever order
    // the caller uses.
    inner_->calc(x, incX, z.data(), 1, gradF ? g.data() : nullptr, n, GradientFMajor);
  }
  // The predictor writes estimates and gradients of the inner scale into the final buffers, and
  // mapEstimates then converts them in place.
  predictor.calc(x, incX, est, incEst, gradF, ldGradF, order);
  if (!transformed) return;
  mapEstimates(estimates, z.data(), g.data(), est, incEst, gradF, ldGradF, order);
}

// Converts estimates to first order: with s = |dF/dz| an estimate a becomes s * a. Its gradient is
// s * grad(a) + a * q * grad(z), where q is the derivative of s by z. The array g is read only
// when gradF is given.
void OutputTransformationWrapper::mapEstimates(int64_t estimates, const double* z, const double* g, double* est,
                                               int64_t incEst, double* gradF, int64_t ldGradF,
                                               GradientOutputOrder order) const {
  const int64_t n = sizeX_;
  for (int64_t k = 0; k < estimates; ++k) {
    const TP& p = transformations_[static_cast<std::size_t>(k)];
    if (p.transformation == Kind::None) continue;
    double& a = est[k * incEst];
    // An infinite or NaN estimate stays as it is, and so does its gradient row.
    if (!std::isfinite(a)) continue;
    if (!gradF && a == 0.0) continue;
    const double v = z[k];
    double s = 1.0, q = 0.0;
    bool outOfRange = false;
    double outValue = 0.0;
    switch (p.transformation) {
      case Kind::Lnp1:
        // For v = -1 and an estimate of 0.1, s is about 2.718, the result about 0.272 and q about
        // -2.718, because the slope shrinks as v rises towards zero.
        s = std::exp(std::fabs(v));
        q = std::copysign(s, v);
        break;
      case Kind::Expm1:
        s = 1.0 / (std::fabs(v) + 1.0);
        // The slope falls away from zero on both sides, so q has the opposite sign to v: v = 3
        // gives s = 0.25 and q = -0.0625.
        q = std::copysign(s * s, -v);
        break;
      case Kind::Log:
        s = std::fabs(std::exp(v) / p.scale);
        // The slope is an exponential in v, so it is its own derivative.
        q = s;
        break;
      case Kind::Exp: {
        const double t = v - p.bias;
        // Below the floor the mapped output is constant, so the estimate and its gradient become
        // zero. The negated comparison sends a NaN the same way.
        if (!(t / p.scale >= kEps)) {
          outOfRange = true;
        } else {
          s = std::fabs(1.0 / t);
          // Holds on both sides of the bias: t = 2 gives s = 0.5 and q = -0.25, t = -2 gives the
          // same s and q = 0.25.
          q = -s / t;
        }
        break;
      }
      case Kind::Logit: {
        const double c = 1.0 / ((std::exp(-v) + 1.0) * p.scale);
        s = std::fabs((1.0 - c * p.scale) * c);
        // At v = 0 the product scale * c is one half, so q is zero: the slope is at its peak
        // there.
        q = (1.0 - 2.0 * p.scale * c) * s;
        break;
      }
      case Kind::Sigmoid: {
        const double d = v - p.bias;
        if (d < p.scale * kEps || d > p.scale * kOneMinusEps) {
          outOfRange = true;
          // Near or beyond the ends of the interval the slope grows without bound, so the estimate
          // is reported as NaN rather than as a number.
          outValue = kNaN;
        } else {
          const double w = (p.scale - d) * d;
          s = std::fabs(p.scale / w);
          // With scale 2 and d = 0.5, w is 0.75, s about 2.667 and q about -3.556; q changes sign
          // in the middle of the interval, where the slope is lowest.
          q = (2.0 * d / p.scale - 1.0) * s * p.scale / w;
        }
        break;
      }
      default:
        continue;
    }
    // The gradient goes first because it needs the estimate in the inner scale, which the last
    // statement of the loop replaces.
    if (gradF) {
      const Row row = gradientRow(gradF, k, ldGradF, order);
      if (outOfRange) {
        fillRow(row, n, outValue);
      } else {
        const double* gk = g + k * n;
        const double aq = a * q;
        // Besides saving work, this keeps a NaN or an infinity in the inner gradient out of the
        // row, as zero times either would be NaN.
        if (aq == 0.0) {
          scaleRow(row, n, s);
        } else if (aq == 1.0) {
          for (int64_t j = 0; j < n; ++j) row[j] = s * row[j] + gk[j];
        } else {
          for (int64_t j = 0; j < n; ++j) row[j] = s * row[j] + aq * gk[j];
        }
      }
    }
    a = outOfRange ? outValue : s * a;
  }
}

// The gradient strides are zero because they are not used when gradF is null.
void OutputTransformationWrapper::errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                       double* ae, int64_t ldAE, int64_t incAE) const {
  errorPredictionGradientBatch(count, x, ldX, incX, ae, ldAE, incAE, nullptr, 0, 0, GradientFMajor);
}

void OutputTransformationWrapper::errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX,
                                                               int64_t incX, double* ae, int64_t ldAE, int64_t incAE,
                                                               double* gradF, int64_t ldD, int64_t ldGradF,
                                                               GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given."));
  const SomeErrorPredictor& predictor = innerPredicting().getErrorPredictor(0);
  if ((!ae && !gradF) || count <= 0) return;
  const int64_t n = sizeX_, m = sizeF_;
  const auto size = [](int64_t a, int64_t b) { return static_cast<std::size_t>(a * b); };
  // Without transformations the predictor's own numbers are final, so they go straight to the
  // caller's buffers and the inner model is not evaluated.
  if (!anyTransformed()) {
    if (gradF)
      predictor.calcGradientBatch(count, x, ldX, incX, ae, ldAE, incAE, gradF, ldD, ldGradF, order);
    else
      predictor.calcBatch(count, x, ldX, incX, ae, ldAE, incAE);
    return;
  }
  const int64_t estimates =
      (predictor.info().flags() & ErrorPredictorInfo::kPerOutputEstimates) ? m : std::min<int64_t>(m, 1);
  // Each point takes m values in z and, if gradients are wanted, m * n numbers in g. Starting from
  // NaN marks whatever the inner model does not write.
  std::vector<double> estimateScratch, z(size(count, m), kNaN), g;
  if (!ae) {
    estimateScratch.assign(size(count, m), kNaN);
    ae = estimateScratch.data();
    ldAE = m;
    incAE = 1;
  }
  // The inner values (and gradients) of every point as calc gives them, a failing point's
  // as it leaves them.
  if (gradF) {
    g.assign(size(count, m * n), kNaN);
    // The strides describe the packed layout: m * n from point to point and n from output to
    // output, as mapEstimates expects.
    inner_->calcGradientBatch(count, x, ldX, incX, z.data(), m, 1, g.data(), m * n, n, GradientFMajor);
    predictor.calcGradientBatch(count, x, ldX, incX, ae, ldAE, incAE, gradF, ldD, ldGradF, order);
  } else {
    inner_->calcBatch(count, x, ldX, incX, z.data(), m, 1);
    predictor.calcBatch(count, x, ldX, incX, ae, ldAE, incAE);
  }
  // Each point is handled as in errorPrediction, with the offsets moving to its values, gradients
  // and estimates.
  for (int64_t p = 0; p < count; ++p)
    mapEstimates(estimates, z.data() + p * m, gradF ? g.data() + p * m * n : nullptr, ae + p * ldAE, incAE,
                 gradF ? gradF + p * ldD : nullptr, ldGradF, order);
}

// The name is that of the inner model's predictor, and asking for it on a model without one
// throws.
const std::string& OutputTransformationWrapper::errorPredictorName() const {
  return innerPredicting().getErrorPredictor(0).info().name();
}

const std::string& OutputTransformationWrapper::errorPredictorDescription() const {
  return innerPredicting().getErrorPredictor(0).info().description();
}

// The flags pass through unchanged, since the mapping keeps the number of estimates: one for each
// output or a single one.
int OutputTransformationWrapper::errorPredictorFlags() const {
  return innerPredicting().getErrorPredictor(0).info().flags();
}

// Returns null when the inner model has no error prediction or cannot drop it. Otherwise the new
// wrapper keeps the records and, chosen by wrap for the new inner model, has no prediction layer.
SomeFunction* OutputTransformationWrapper::removeErrorPrediction() const {
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  if (!predicting) return nullptr;
  std::shared_ptr<SomeFunction> plain(predicting->removeErrorPrediction());
  if (!plain) return nullptr;
  // A copy that still predicts errors is no answer.
  const auto* still = dynamic_cast<const SomeFunctionWithErrorPrediction*>(plain.get());
  if (still && still->size() != 0) return nullptr;
  return wrap(plain, transformations_);
}

// Smoothing happens in the inner scale, and the factors are handed on unconverted. Null means that
// the inner model cannot be smoothed.
SomeFunction* OutputTransformationWrapper::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  std::shared_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(factors, outputMajor));
  return smoothed ? wrap(smoothed, transformations_) : nullptr;
}

bool OutputTransformationWrapper::isSmoothed() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  return smoothable && smoothable->isSmoothed();
}

SomeFunction* OutputTransformationWrapper::stripSmoothingInterface() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  // An inner model without the interface has nothing to strip, so a copy of it is wrapped instead
  // and the caller still gets a new model.
  std::shared_ptr<SomeFunction> stripped(smoothable ? smoothable->stripSmoothingInterface() : inner_->clone());
  return stripped ? wrap(stripped, transformations_) : nullptr;
}

// A model that keeps no sample reports zero, whereas asking it for the data in trainingSampleData
// throws.
uint64_t OutputTransformationWrapper::trainingSamplesCount() const {
  const auto* keeper = dynamic_cast<const TrainingSampleExtractor*>(inner_.get());
  return keeper ? keeper->trainingSamplesCount() : 0;
}

uint32_t OutputTransformationWrapper::trainingSampleFlags() const {
  const auto* keeper = dynamic_cast<const TrainingSampleExtractor*>(inner_.get());
  if (!keeper) return 0;
  // The lowest bit is added as soon as one output is transformed, the case in which
  // trainingSampleData hands out recomputed outputs.
  return keeper->trainingSampleFlags() | (anyTransformed() ? 1u : 0u);
}

// The inner model is copied too, so the clone shares neither the model nor the records with this
// one.
SomeFunction* OutputTransformationWrapper::clone() const {
  const std::shared_ptr<SomeFunction> copy(inner_->clone());
  return wrap(copy, transformations_);
}

void OutputTransformationWrapper::save(vex::qx::IFile* stream) const {
  // The signature is that of version 2, so scales and biases are written even when the records do
  // not use them.
  beginObjectSave(stream, registrationV2.signature);
  const int64_t n = static_cast<int64_t>(transformations_.size());
  linalg::IndexVector kinds(n);
  linalg::Vector ratios(n), scales(n), biases(n);
  for (int64_t i = 0; i < n; ++i) {
    const TP& p = transformations_[static_cast<std::size_t>(i)];
    kinds[i] = static_cast<int64_t>(p.transformation);
    ratios[i] = p.deviationRatio;
    scales[i] = p.scale;
    biases[i] = p.bias;
  }
  // The order is the format: inner model, kinds, ratios, scales, biases. loadVersionX reads the
  // same sequence, so the two must change together.
  inner_->save(stream);
  smartSaveIndexVector(stream, kinds, false);
  smartSaveVector(stream, ratios, false);
  smartSaveVector(stream, scales, false);
  smartSaveVector(stream, biases, false);
}

SomeFunction* OutputTransformationWrapper::loadVersionX(vex::qx::IFile* stream, int version) {
  beginObjectLoad(stream);
  std::shared_ptr<SomeFunction> inner(SomeFunction::load(stream));
  if (!inner) readError("Failed to read model data: the inner model is missing.");
  // The inner model comes first in the stream because its number of outputs is the length that the
  // vectors after it must have.
  const int64_t n = inner->sizeF();
  const linalg::IndexVector kinds = smartLoadIndexVector(stream, false);
  if (kinds.size != n) readError(kInvalidSize);
  const linalg::Vector ratios = smartLoadVector(stream, false);
  if (ratios.size != n) readError(kInvalidSize);
  // Version 1 stores neither vector, so its records get scale 1 and bias 0.
  linalg::Vector scales(n, 1.0), biases(n, 0.0);
  if (version >= 2) {
    scales = smartLoadVector(stream, false);
    if (scales.size != n) readError(kInvalidSize);
    biases = smartLoadVector(stream, false);
    if (biases.size != n) readError(kInvalidSize);
  }
  Transformations records(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    // Only the low 32 bits of the stored number count: 2^32 + 1 is read as kind 1, and a low half
    // of all ones becomes -1, which validKind refuses.
    const int32_t kind = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(kinds[i]) & 0xffffffffu));
    if (!validKind(kind)) readError("Failed to read model data: invalid or unknown type of the output transformation.");
    TP& p = records[static_cast<std::size_t>(i)];
    p.bias = biases[i];
    p.scale = scales[i];
    p.deviationRatio = ratios[i];
    p.transformation = static_cast<Kind>(kind);
  }
  // Wrapping directly gives back a wrapper even if all records are none, so a saved model returns
  // in the form it had.
  return wrap(inner, records);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
