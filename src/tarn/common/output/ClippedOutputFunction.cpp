/*
 * Limits each output of a wrapped model to an interval and keeps derivatives, accuracy estimates,
 * smoothing, decomposition and storage in line with that. Calls run the inner model first and then
 * correct its results in place: a value outside its interval becomes the bound, its gradient row
 * becomes zero, and its accuracy estimate becomes NaN. create checks and orders the bounds, then
 * hands them to makeClippedOutputStack, which offers only the optional interfaces the inner model
 * has. Methods that derive a new model change the inner one and wrap the result again with the
 * same bounds. The bound vectors hold one entry per output, with an infinity where a side is open.
 */
#include "tarn/common/output/ClippedOutputFunction.h"

#include "core/RawIO.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/layers/ParametersCopy.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/storage/DeduplicatingStream.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/model/BatchForwarding.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Outputs whose scratch values live on the call stack.
constexpr int64_t kLocalOutputs = 64;

SomeFunction* loadClippedOutputFunction(vex::qx::IFile* stream);

// save passes the signature held here to the object header, so the signature written and the one
// registered for the loader are a single value.
const FunctionLoader registration(signatures::ClippedOutputFunction_V1, &loadClippedOutputFunction);

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// The evaluation methods call this before they look at counts or outputs, so a null x throws even
// when the batch is empty or nothing is requested.
void nullInputPoint(const double* x) {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given."));
}

// Infinite entries mean an open side, so a vector made up of them, like an empty one, bounds
// nothing and gives false.
bool anyFinite(const linalg::Vector& v) {
  for (int64_t i = 0; i < v.size; ++i)
    if (std::isfinite(v[i])) return true;
  return false;
}

// Checks one side of the bounds; returns whether the side has a finite entry.
bool checkBounds(const linalg::Vector& bounds, int64_t n, bool lowerSide) {
  // An empty vector is the caller's way to leave out a whole side; create replaces it with
  // infinities of length n.
  if (bounds.size == 0) return false;
  if (bounds.size != n)
    wrongArgument(
        (qv::toolbox::text::classicFormat(lowerSide ? "Invalid lower bounds vector length: %1% ( 0 or %2% expected)"
                                                    : "Invalid upper bounds vector length: %1% ( 0 or %2% expected)") %
         bounds.size % n)
            .str());
  // An infinity is accepted only where it opens the side: -Inf below, +Inf above. The opposite
  // ones would leave no finite value inside the interval, and a NaN would make every comparison in
  // clip false. As a result a lower bound can exceed an upper one only when both are finite, which
  // the swap in create relies on.
  for (int64_t i = 0; i < n; ++i) {
    const double b = bounds[i];
    if (std::isnan(b)) wrongArgument("NaN bound is not allowed");
    if (lowerSide && b == kInf) wrongArgument("+Inf lower bound is not allowed");
    if (!lowerSide && b == -kInf) QV_THROW(ex::WrongArgumentException());
  }
  return anyFinite(bounds);
}

// Scratch values of one call: on the stack for few outputs.
class Scratch {
 public:
  // With n = 64 the values stay in the local array, with n = 65 they go to the heap. Neither is
  // initialised, so callers must read them only after the inner model has filled them
  // successfully.
  explicit Scratch(int64_t n) {
    if (n > kLocalOutputs) heap_.reset(new double[static_cast<std::size_t>(n)]);
  }
  double* data() { return heap_ ? heap_.get() : local_; }

 private:
  double local_[kLocalOutputs];
  std::unique_ptr<double[]> heap_;
};

// Sets the m derivatives of output i to value.
void fillGradientRow(double* g, int64_t i, int64_t m, int64_t ld, GradientOutputOrder order, double value) {
  // In GradientFMajor order the derivatives of one output lie next to each other, ld apart from
  // the next output's; otherwise those of one input do. For output 1 of a model with m = 2 and ld
  // = 3 the entries are g[3] and g[4] in the first case, g[1] and g[4] in the second.
  const int64_t outputStride = order == GradientFMajor ? ld : 1;
  const int64_t inputStride = order == GradientFMajor ? 1 : ld;
  for (int64_t j = 0; j < m; ++j) g[i * outputStride + j * inputStride] = value;
}

// Walks the row with the same strides as fillGradientRow. A row of NaN alone gives false, since
// there is no estimate left in it to invalidate.
bool gradientRowHasNumber(const double* g, int64_t i, int64_t m, int64_t ld, GradientOutputOrder order) {
  const int64_t outputStride = order == GradientFMajor ? ld : 1;
  const int64_t inputStride = order == GradientFMajor ? 1 : ld;
  for (int64_t j = 0; j < m; ++j)
    if (!std::isnan(g[i * outputStride + j * inputStride])) return true;
  return false;
}

// Serves the name, description and flags getters. They describe predictor 0, the same one the
// estimates come from, and throw when the inner model has no error prediction.
const ErrorPredictorInfo& innerPredictorInfo(const SomeFunction& inner) {
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&inner);
  if (!predicting)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
  return predicting->getErrorPredictor(0).info();
}

// Reads in the order in which save writes: header, inner model, lower bounds, upper bounds, the
// last three through the deduplicating stream. Changing one side alone makes stored models
// unreadable.
SomeFunction* loadClippedOutputFunction(vex::qx::IFile* file) {
  beginObjectLoad(file);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  // The inner model is handed out itself when the stored bounds clip nothing: until then
  // the shared pointer owns it, and gives it up only in that case.
  SomeFunction* loaded = SomeFunction::load(stream);
  // A shared_ptr cannot release its object, so the deleter asks this flag, which it shares with
  // the function. While the flag is true, an exception from reading or checking the bounds still
  // deletes the loaded model.
  const auto owned = std::make_shared<bool>(true);
  std::shared_ptr<SomeFunction> inner(loaded, [owned](SomeFunction* p) {
    if (*owned) delete p;
  });
  if (!inner) QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("The stored clipped function has no inner model."));
  const linalg::Vector lower = smartLoadVector(stream, true);
  const linalg::Vector upper = smartLoadVector(stream, true);
  // A null result means that no bound is finite and nothing kept a share of inner. Clearing the
  // flag before inner goes out of scope then lets the raw pointer survive the return.
  if (ClippedOutputFunction* clipped = ClippedOutputFunction::create(inner, lower, upper)) return clipped;
  *owned = false;
  return loaded;
}

}  // namespace

namespace details {

ClippedOutputFunction* makeClippedOutputStack(const std::shared_ptr<SomeFunction>& inner, const linalg::Vector& lower,
                                              const linalg::Vector& upper) {
  const SomeFunction& model = *inner;
  bool singlePredictor = false;
  if (const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&model)) {
    // The bounds invalidate estimates output by output, with the output index used as the estimate
    // index. That works only for a single predictor that gives per-output estimates, as many as
    // the model has outputs; with any other arrangement the clipped model does not offer error
    // prediction.
    singlePredictor = predicting->size() == 1 &&
                      (predicting->getErrorPredictor(0).info().flags() & ErrorPredictorInfo::kPerOutputEstimates) &&
                      predicting->getErrorPredictor(0).sizeF() == model.sizeF();
  }
  // Each flag belongs to the wrapper at the same position in the template list below, so the two
  // orders must change together. The flags are taken from the inner model afresh on every call: a
  // model that lost an interface, for instance by removeErrorPrediction, gets a stack without it.
  const std::array<bool, 5> flags = {dynamic_cast<const StaticallySmoothableFunction*>(&model) != nullptr,
                                     singlePredictor,
                                     dynamic_cast<const SomeFunctionTunableParameters*>(&model) != nullptr,
                                     dynamic_cast<const AlienableFunction*>(&model) != nullptr,
                                     dynamic_cast<const DissolvableFunction*>(&model) != nullptr};
  return makeLayerStack<ClippedOutputFunction, StaticallySmoothableFunctionWrapper,
                        SomeFunctionWithSingleErrorPredictorWrapper, SomeFunctionTunableParametersWrapper,
                        AlienableFunctionWrapper, DissolvableFunctionWrapper>(flags, inner, lower, upper);
}

}  // namespace details

ClippedOutputFunction::ClippedOutputFunction(const std::shared_ptr<SomeFunction>& inner, const linalg::Vector& lower,
                                             const linalg::Vector& upper)
    : inner_(inner), lower_(lower), upper_(upper) {}

ClippedOutputFunction::~ClippedOutputFunction() = default;

// Returns null when neither side has a finite bound; the caller then goes on with the model
// itself, as the loader does. Wrong lengths, NaN and infinities on the wrong side throw before
// anything is built.
ClippedOutputFunction* ClippedOutputFunction::create(const std::shared_ptr<SomeFunction>& model,
                                                     const linalg::Vector& lower, const linalg::Vector& upper) {
  if (!model) wrongArgument("NULL pointer to the wrapped model is given.");
  const int64_t n = model->sizeF();
  const bool hasLower = checkBounds(lower, n, true);
  const bool hasUpper = checkBounds(upper, n, false);
  if (!hasLower && !hasUpper) return nullptr;
  // A side without finite entries is filled with infinities, so that later code can index both
  // vectors by output without asking whether a side exists.
  linalg::Vector lo = hasLower ? lower : linalg::Vector(n, -kInf);
  linalg::Vector hi = hasUpper ? upper : linalg::Vector(n, kInf);
  if (hasLower && hasUpper) {
    bool copied = false;
    for (int64_t i = 0; i < n; ++i) {
      // Bounds given in reverse are exchanged, not rejected: lower 5 and upper 3 become the
      // interval from 3 to 5. The clones are made once, before the first exchange, so that the
      // writes do not go to the vectors passed in.
      if (!(lo[i] > hi[i])) continue;
      if (!copied) {
        lo = lo.clone();
        hi = hi.clone();
        copied = true;
      }
      std::swap(lo[i], hi[i]);
    }
  }
  return details::makeClippedOutputStack(model, lo, hi);
}

// The stored vector has full length even when the side was left out, so its size says nothing;
// finite entries have to be looked for.
bool ClippedOutputFunction::hasLowerBounds() const { return anyFinite(lower_); }

bool ClippedOutputFunction::hasUpperBounds() const { return anyFinite(upper_); }

SomeFunction::VariableInfo ClippedOutputFunction::variableInfo(VariableCausality causality, int64_t index) const {
  return inner_->variableInfo(causality, index);
}

int64_t ClippedOutputFunction::sizeX() const { return inner_->sizeX(); }

int64_t ClippedOutputFunction::sizeF() const { return inner_->sizeF(); }

// Returns false with the outputs as the inner model left them when that model fails. Clipping
// needs the values even if the caller wants derivatives alone, because they decide which gradient
// rows become zero; a scratch vector then stands in for f.
bool ClippedOutputFunction::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                 GradientOutputOrder order) const {
  nullInputPoint(x);
  const int64_t n = sizeF();
  Scratch scratch(dfdx && !f ? n : 0);
  if (dfdx && !f) {
    f = scratch.data();
    incf = 1;
  }
  if (!inner_->calc(x, incx, f, incf, dfdx, lddfdx, order)) return false;
  if (f) clip(f, incf, dfdx, lddfdx, order);
  return true;
}

// With bounds 0 and 1, a value 1.3 becomes 1 and its derivatives 0, since the clipped output is
// constant there. A value of exactly 1 keeps its derivatives, as the comparisons are strict. NaN
// stays NaN with its gradient row untouched, and an infinite value stays where its side is open.
// dfdx may be null.
void ClippedOutputFunction::clip(double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                 GradientOutputOrder order) const {
  const int64_t n = sizeF(), m = sizeX();
  for (int64_t i = 0; i < n; ++i) {
    double& v = f[i * incf];
    if (std::isnan(v)) continue;
    double bound;
    if (v < lower_[i])
      bound = lower_[i];
    else if (v > upper_[i])
      bound = upper_[i];
    else
      continue;
    v = bound;
    if (dfdx) fillGradientRow(dfdx, i, m, lddfdx, order, 0.0);
  }
}

bool ClippedOutputFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                      int64_t incF) const {
  // Null gradients send plain values down the same path, so clipping and the handling of failed
  // points exist once.
  return calcGradientBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor);
}

bool ClippedOutputFunction::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                              int64_t ldF, int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                              GradientOutputOrder order) const {
  nullInputPoint(x);
  if (count <= 0 || (!f && !dfdx)) return true;
  const int64_t n = sizeF();
  std::vector<double> scratch;
  if (!f) {
    // The values are needed to find the clipped outputs even when only gradients are asked for.
    // Filling with NaN keeps an entry that is not written from passing for a value out of bounds,
    // since clip skips NaN.
    scratch.assign(static_cast<std::size_t>(count * n), kNaN);
    f = scratch.data();
    ldF = n;
    incF = 1;
  }
  const auto out = batch::Outputs::withGradients(f, ldF, incF, dfdx, ldD, lddfdx, order);
  // If all is true the loop below only clips. If it is false each point is computed a second time,
  // so one failing point costs a repeat of the whole batch, but the others still end up clipped.
  const bool all = batch::evaluate(*inner_, count, x, ldX, incX, out);
  for (int64_t p = 0; p < count; ++p) {
    // The batch does not tell which points failed: their point calls do, and leave them
    // unclipped as calc does.
    if (!all && !inner_->calc(x + p * ldX, incX, out.valuesAt(p), incF, out.gradientAt(p), lddfdx, order)) continue;
    clip(out.valuesAt(p), incF, out.gradientAt(p), lddfdx, order);
  }
  return all;
}

// Takes the inner estimates first and computes the model's values only if a bound could change one
// of them. When those values cannot be computed, it is unknown which outputs are clipped, so all
// estimates become NaN, as they do when the inner model has no error prediction.
void ClippedOutputFunction::errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors,
                                            double* gradients, int64_t ldGradients, GradientOutputOrder order) const {
  nullInputPoint(x);
  if (!errors && !gradients) return;
  const int64_t n = sizeF();
  if (const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get())) {
    predicting->getErrorPredictor(0).calc(x, incx, errors, incErrors, gradients, ldGradients, order);
    if (!boundsMatter(errors, incErrors, gradients, ldGradients, order)) return;
    Scratch work(n);
    if (inner_->calc(x, incx, work.data(), 1, nullptr, 0, GradientFMajor)) {
      boundEstimates(work.data(), errors, incErrors, gradients, ldGradients, order);
      return;
    }
  }
  undefinedEstimates(errors, incErrors, gradients, ldGradients, order);
}

// Spares the model evaluation when its result could change nothing: an output counts only if it
// has a finite bound and an estimate, or a derivative of it, that is not yet NaN. errors and
// gradients may each be null.
bool ClippedOutputFunction::boundsMatter(const double* errors, int64_t incErrors, const double* gradients,
                                         int64_t ldGradients, GradientOutputOrder order) const {
  const int64_t n = sizeF(), m = sizeX();
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(lower_[i]) && !std::isfinite(upper_[i])) continue;
    if (errors && !std::isnan(errors[i * incErrors])) return true;
    if (gradients && gradientRowHasNumber(gradients, i, m, ldGradients, order)) return true;
  }
  return false;
}

// Takes the unclipped values of the inner model; clipped ones would all lie inside and keep every
// estimate. With lower bound 0, a value -0.5 loses its estimate of, say, 0.1 to NaN, because that
// estimate describes the inner model's output and not the bound. A value equal to a bound keeps
// its estimate, matching the strict comparisons in clip, and a NaN value gives a NaN estimate.
void ClippedOutputFunction::boundEstimates(const double* values, double* errors, int64_t incErrors, double* gradients,
                                           int64_t ldGradients, GradientOutputOrder order) const {
  const int64_t n = sizeF(), m = sizeX();
  for (int64_t i = 0; i < n; ++i) {
    const double v = values[i];
    if (std::isnan(v) || (v >= lower_[i] && v <= upper_[i])) continue;
    if (errors) errors[i * incErrors] = kNaN;
    if (gradients) fillGradientRow(gradients, i, m, ldGradients, order, kNaN);
  }
}

void ClippedOutputFunction::undefinedEstimates(double* errors, int64_t incErrors, double* gradients,
                                               int64_t ldGradients, GradientOutputOrder order) const {
  const int64_t n = sizeF(), m = sizeX();
  for (int64_t i = 0; i < n; ++i) {
    if (errors) errors[i * incErrors] = kNaN;
    if (gradients) fillGradientRow(gradients, i, m, ldGradients, order, kNaN);
  }
}

void ClippedOutputFunction::errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                 double* errors, int64_t ldE, int64_t incE) const {
  errorPredictionGradientBatch(count, x, ldX, incX, errors, ldE, incE, nullptr, 0, 0, GradientFMajor);
}

// Works as errorPrediction does for one point, but gathers the points that need model values and
// evaluates those together. Points whose estimates no bound can touch keep what the predictor
// wrote.
void ClippedOutputFunction::errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                         double* errors, int64_t ldE, int64_t incE, double* gradients,
                                                         int64_t ldD, int64_t ldGradients,
                                                         GradientOutputOrder order) const {
  nullInputPoint(x);
  if ((!errors && !gradients) || count <= 0) return;
  const auto out = batch::Outputs::withGradients(errors, ldE, incE, gradients, ldD, ldGradients, order);
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  if (!predicting) {
    for (int64_t p = 0; p < count; ++p)
      undefinedEstimates(out.valuesAt(p), incE, out.gradientAt(p), ldGradients, order);
    return;
  }
  const SomeErrorPredictor& predictor = predicting->getErrorPredictor(0);
  if (gradients)
    predictor.calcGradientBatch(count, x, ldX, incX, errors, ldE, incE, gradients, ldD, ldGradients, order);
  else
    predictor.calcBatch(count, x, ldX, incX, errors, ldE, incE);
  // The values of the points whose estimates the bounds can touch, from one batch.
  std::vector<int64_t> touched;
  // This must run after the predictor, since boundsMatter reads the estimates just written.
  for (int64_t p = 0; p < count; ++p)
    if (boundsMatter(out.valuesAt(p), incE, out.gradientAt(p), ldGradients, order)) touched.push_back(p);
  if (touched.empty()) return;
  const int64_t n = sizeF(), k = static_cast<int64_t>(touched.size());
  // Row q belongs to point touched[q], not to point q: with touched = {1, 4}, the values of point
  // 4 start at values[n].
  std::vector<double> values(static_cast<std::size_t>(k * n), kNaN);
  // The callback writes to values itself and ignores the outputs it is handed, which is why empty
  // ones are passed here.
  const bool all =
      batch::forwardChosen(touched, count, sizeX(), x, ldX, incX, n, 0, batch::Outputs::values(nullptr, 0, 0),
                           [&](int64_t c, const double* px, int64_t ld, int64_t inc, const batch::Outputs&) {
                             return inner_->calcBatch(c, px, ld, inc, values.data(), n, 1);
                           });
  for (int64_t q = 0; q < k; ++q) {
    const int64_t p = touched[static_cast<std::size_t>(q)];
    double* v = values.data() + q * n;
    // The batch does not tell which points failed: their point calls do.
    if (all || inner_->calc(x + p * ldX, incX, v, 1, nullptr, 0, GradientFMajor))
      boundEstimates(v, out.valuesAt(p), incE, out.gradientAt(p), ldGradients, order);
    else
      undefinedEstimates(out.valuesAt(p), incE, out.gradientAt(p), ldGradients, order);
  }
}

const std::string& ClippedOutputFunction::errorPredictorName() const { return innerPredictorInfo(*inner_).name(); }

const std::string& ClippedOutputFunction::errorPredictorDescription() const {
  return innerPredictorInfo(*inner_).description();
}

int ClippedOutputFunction::errorPredictorFlags() const { return innerPredictorInfo(*inner_).flags(); }

// The new stack shares the inner model when that has no error prediction to remove or returns no
// replacement; otherwise it owns the replacement.
SomeFunction* ClippedOutputFunction::removeErrorPrediction() const {
  std::shared_ptr<SomeFunction> replacement;
  if (const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get()))
    replacement.reset(predicting->removeErrorPrediction());
  return details::makeClippedOutputStack(replacement ? replacement : inner_, lower_, upper_);
}

// The factors are checked before the interface is, so invalid ones throw even for a model that
// cannot be smoothed. A null result means that the inner model has no smoothing or made no clone.
SomeFunction* ClippedOutputFunction::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  validateStaticSmoothingParameter(factors, outputMajor, inner_->sizeX(), inner_->sizeF(), true);
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  std::shared_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(factors, outputMajor));
  return smoothed ? details::makeClippedOutputStack(smoothed, lower_, upper_) : nullptr;
}

bool ClippedOutputFunction::isSmoothed() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  return smoothable && smoothable->isSmoothed();
}

// A model without the smoothing interface is cloned, so that the result does not share the inner
// model with this object.
SomeFunction* ClippedOutputFunction::stripSmoothingInterface() const {
  if (!inner_) return nullptr;
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  std::shared_ptr<SomeFunction> stripped(smoothable ? smoothable->stripSmoothingInterface() : inner_->clone());
  return stripped ? details::makeClippedOutputStack(stripped, lower_, upper_) : nullptr;
}

// The bounds are not among the tunable parameters: count, reading and writing concern the inner
// model alone, and without that interface the count is 0 and the other two do nothing.
int64_t ClippedOutputFunction::tunableParametersCount() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get());
  return t ? t->tunableParametersCount() : 0;
}

void ClippedOutputFunction::readAllParameters(double* destination, int64_t increment) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->readAllParameters(destination, increment);
}

void ClippedOutputFunction::writeAllParameters(const double* source, int64_t increment) {
  if (auto* t = dynamic_cast<SomeFunctionTunableParameters*>(inner_.get())) t->writeAllParameters(source, increment);
}

void ClippedOutputFunction::calculateParametersJacobian(const double* x, int64_t incx,
                                                        linalg::SparseBlockMatrixCallback& jacobian,
                                                        GradientOutputOrder order, const double* outputs,
                                                        int64_t incOutputs) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->calculateParametersJacobian(x, incx, jacobian, order, outputs, incOutputs);
}

// Selects the bounds along with the outputs, in the order requested: for outputs {2, 0} and lower
// bounds (0, -Inf, 1) the new lower bounds are (1, 0). Throws if the inner model cannot be
// decomposed.
std::vector<std::shared_ptr<SomeFunction>> ClippedOutputFunction::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(inner_.get());
  if (!dissolvable) QV_THROW(ex::FeatureNotSupported());
  std::vector<std::shared_ptr<SomeFunction>> parts = dissolvable->decomposeModelOutputs(outputs, grouped);
  const int64_t k = static_cast<int64_t>(outputs.size());
  linalg::Vector lo(k), hi(k);
  bool anyBounded = false;
  for (int64_t i = 0; i < k; ++i) {
    lo[i] = lower_[outputs[static_cast<std::size_t>(i)]];
    hi[i] = upper_[outputs[static_cast<std::size_t>(i)]];
    anyBounded = anyBounded || std::isfinite(lo[i]) || std::isfinite(hi[i]);
  }
  // Without a finite bound among the chosen outputs the inner model's parts are returned
  // unwrapped.
  if (!anyBounded) return parts;
  if (grouped) {
    // Grouped, the first part carries all k outputs and so takes both whole vectors. The bounds
    // were checked and ordered by create, so the stack is built directly. It takes its own share
    // of the old part before reset lets go of it.
    if (!parts.empty()) parts[0].reset(details::makeClippedOutputStack(parts[0], lo, hi));
    return parts;
  }
  // Here each part has a single output, so it gets vectors of length 1, and a part with both sides
  // open stays as it is.
  for (int64_t i = 0; i < k && i < static_cast<int64_t>(parts.size()); ++i) {
    if (!std::isfinite(lo[i]) && !std::isfinite(hi[i])) continue;
    auto& part = parts[static_cast<std::size_t>(i)];
    part.reset(details::makeClippedOutputStack(part, linalg::Vector(1, lo[i]), linalg::Vector(1, hi[i])));
  }
  return parts;
}

// Describes the bounds as linear constraints added to the inner model's record. If the inner model
// has none, a general record of the same sizes is created to carry them; if that gives null too,
// null is returned.
std::unique_ptr<GeneralModelParameters> ClippedOutputFunction::createParametersCollection() const {
  std::unique_ptr<GeneralModelParameters> record = copyParametersCollection(inner_.get());
  const int64_t n = sizeF();
  std::vector<int64_t> bounded;
  for (int64_t i = 0; i < n; ++i)
    if (std::isfinite(lower_[i]) || std::isfinite(upper_[i])) bounded.push_back(i);
  const int64_t a = static_cast<int64_t>(bounded.size());
  if (a == 0) return record;
  if (!record) record = createGeneralModelParameters(sizeX(), n, {});
  if (!record) return record;
  linalg::Matrix selection;
  linalg::Vector lo = lower_, hi = upper_;
  // Outputs open on both sides are left out, and each row of selection picks one bounded output.
  // For lower (0, -Inf, -Inf) and upper (Inf, Inf, 5), bounded is {0, 2}, the rows are (1, 0, 0)
  // and (0, 0, 1), lo is (0, -Inf) and hi is (Inf, 5). When every output is bounded, the matrix
  // stays empty and the full vectors are used.
  if (a < n) {
    selection = linalg::Matrix(a, n, 0.0);
    lo = linalg::Vector(a);
    hi = linalg::Vector(a);
    for (int64_t k = 0; k < a; ++k) {
      const int64_t i = bounded[static_cast<std::size_t>(k)];
      selection(k, i) = 1.0;
      lo[k] = lower_[i];
      hi[k] = upper_[i];
    }
  }
  record->addConstraints(true, -1, selection, linalg::Matrix(), lo, hi, makeAlternatingIndexVector(-1, a));
  return record;
}

// The inner model is cloned, not shared, so that writeAllParameters on the copy does not go to
// this object's inner model.
SomeFunction* ClippedOutputFunction::clone() const {
  const std::shared_ptr<SomeFunction> copy(inner_->clone());
  return details::makeClippedOutputStack(copy, lower_, upper_);
}

void ClippedOutputFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  inner_->save(stream);
  // The vectors are written at full length with their infinities. On loading, create accepts these
  // as open sides and finds the bounds already ordered, so the same intervals come back.
  smartSaveVector(stream, lower_, true);
  smartSaveVector(stream, upper_, true);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
