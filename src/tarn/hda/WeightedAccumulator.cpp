// The weighted sum of HDA components: construction inside its stack, evaluation,
// accuracy estimates, variable descriptions, copies and storage.

#include "tarn/hda/WeightedAccumulator.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Vector;

namespace {

// Ties the signature to its loader during static initialisation. save takes the signature from
// this same object, so the written and the registered one cannot differ.
const FunctionLoader registration(signatures::HDA2_WeightedAccumulator_V1, &WeightedAccumulator::loadVersion1);

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

template <class I>
const I* as(const std::shared_ptr<SomeFunction>& m) {
  // The cast goes across to an interface the component may or may not have; null means it lacks
  // it, and also that the pointer itself was null.
  return dynamic_cast<const I*>(m.get());
}

// The smallest even number not below n when n is at least 2, else n.
int64_t evenLd(int64_t n) { return n < 2 ? n : (n + 1) / 2 * 2; }

// hypot(a, b) as the sum of estimates takes it: exact for a = 0, NaN for a NaN operand.
double hypotenuse(double a, double b) {
  // Dividing the smaller magnitude by the larger keeps the square at most 1, so large operands do
  // not overflow on the way. For 3 and 4, r is 0.75 and the result 4 * sqrt(1.5625) = 5.
  const double A = std::fabs(a), B = std::fabs(b);
  if (A == 0.0) return B;
  if (std::isnan(A) || std::isnan(B)) return details::kNaN;
  if (A > B) {
    const double r = B / A;
    return A * std::sqrt(1.0 + r * r);
  }
  const double r = A / B;
  return B * std::sqrt(1.0 + r * r);
}

}  // namespace

// Components without tunable parameters add nothing to the count. The terms are expected to have
// passed instantiate, which removes the null ones and checks the sizes.
WeightedAccumulator::WeightedAccumulator(const Terms& terms) : terms_(terms) {
  for (const WeightedBFC& t : terms_)
    if (const auto* p = as<SomeFunctionTunableParameters>(t.function))
      componentParameters_ += p->tunableParametersCount();
}

WeightedAccumulator::~WeightedAccumulator() = default;

WeightedAccumulator* WeightedAccumulator::create(const Models& models, const Vector& weights, bool absoluteWeights) {
  if (static_cast<int64_t>(models.size()) != weights.size)
    wrongArgument(
        (qv::toolbox::text::classicFormat("The number of models does not conform the number of weights: %1% != %2%") %
         models.size() % weights.size)
            .str());
  double sum = 0.0;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const double w = weights[static_cast<int64_t>(i)];
    // With absoluteWeights zero and negative weights are accepted as long as they are finite;
    // otherwise each must be positive, which also keeps the sum used as divisor above zero.
    if (!std::isfinite(w) || (!absoluteWeights && w <= 0.0))
      wrongArgument(
          (qv::toolbox::text::classicFormat("Invalid model weight is given: %1% (positive finite value is expected)") %
           w)
              .str());
    if (!models[i]) wrongArgument("NULL pointer to the model is given.");
    sum += w;
  }
  Terms terms;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const double w = weights[static_cast<int64_t>(i)];
    // Relative weights are scaled to add up to one: 1 and 3 become 0.25 and 0.75. This needs a
    // second loop, since the sum is known only after the first.
    terms.push_back({absoluteWeights ? w : w / sum, models[i]});
  }
  return instantiate(terms);
}

WeightedAccumulator* WeightedAccumulator::createAverage(const Models& models) {
  Terms terms;
  // An empty list makes this infinite, but no term uses it and instantiate then refuses the empty
  // sum.
  const double w = 1.0 / static_cast<double>(models.size());
  for (const auto& m : models) terms.push_back({w, m});
  return instantiate(terms);
}

// The common way to a new sum for creation, copying and loading. It filters the terms, finds out
// which interfaces the kept components support and builds the stack with the matching wrappers.
WeightedAccumulator* WeightedAccumulator::instantiate(const Terms& terms) {
  Terms kept;
  // The order must match the wrappers given to makeLayerStack below. Smoothing and tunable
  // parameters need one component that has them, so they start false and are joined by "or"; error
  // prediction and dissolving need all components, so they start true and are joined by "and".
  std::array<bool, 4> flags = {false, true, false, true};
  for (const WeightedBFC& t : terms) {
    if (!t.function) continue;
    if (std::isnan(t.weight)) wrongArgument("Invalid weight of the basis function");
    // Dropped before the size check and the flags, so a component with weight zero need not
    // conform and has no say in the interfaces.
    if (t.weight == 0.0) continue;
    if (!kept.empty() && (t.function->sizeX() != kept.front().function->sizeX() ||
                          t.function->sizeF() != kept.front().function->sizeF()))
      wrongArgument("Unconformed basis functions given");
    kept.push_back(t);
    const auto* errors = as<SomeFunctionWithErrorPrediction>(t.function);
    flags[0] = flags[0] || as<StaticallySmoothableFunction>(t.function);
    // Exactly one predictor is required of each component, because errorPrediction combines the
    // predictor at index 0 of each.
    flags[1] = flags[1] && errors && errors->size() == 1;
    flags[2] = flags[2] || as<SomeFunctionTunableParameters>(t.function);
    flags[3] = flags[3] && as<DissolvableFunction>(t.function);
  }
  // Guarantees at least one term, which terms_.front() and getElementFunction(0) rely on.
  if (kept.empty()) wrongArgument("No basis functions given");
  return model::details::makeLayerStack<WeightedAccumulator, StaticallySmoothableFunctionWrapper,
                                        SomeFunctionWithSingleErrorPredictorWrapper,
                                        SomeFunctionTunableParametersWrapper, DissolvableFunctionWrapper>(flags, kept);
}

const SomeFunction& WeightedAccumulator::getElementFunction(int64_t i) const {
  // The index counts the kept terms. For absolute weights 1, 0 and 2 the middle model was dropped,
  // so index 1 is the third model given.
  if (i < 0 || i >= static_cast<int64_t>(terms_.size())) QV_THROW(linalg::IndexOutOfBounds());
  return *terms_[static_cast<std::size_t>(i)].function;
}

bool WeightedAccumulator::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                               GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  if (!f && !dfdx) return true;
  if (dfdx) details::checkGradientOrder(order);
  const int64_t n = sizeX(), m = sizeF();
  const bool fMajor = order == GradientFMajor;
  // The gradient has one row per output in F-major order and one row per input otherwise. Each
  // component writes it into G with an even row length, so 3 columns take a stride of 4 and the
  // fourth entry is not read.
  const int64_t rows = fMajor ? m : n, cols = fMajor ? n : m, ldG = evenLd(cols);
  details::Workspace t(m), G(rows * ldG);
  // The results are built up by addition, so the caller's arrays must be cleared first.
  if (f)
    for (int64_t i = 0; i < m; ++i) f[i * incF] = 0.0;
  if (dfdx)
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c) dfdx[r * lddfdx + c] = 0.0;
  for (const WeightedBFC& term : terms_) {
    if (!term.function->calc(x, incX, f ? t.data() : nullptr, 1, dfdx ? G.data() : nullptr, ldG, order)) {
      // Earlier terms have already been added by now; NaN replaces the partial sums so they cannot
      // be taken for a result.
      details::fillNaN(n, m, f, incF, dfdx, lddfdx, order);
      return false;
    }
    const double w = term.weight;
    if (f)
      for (int64_t i = 0; i < m; ++i) f[i * incF] += w * t.data()[i];
    if (dfdx)
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) dfdx[r * lddfdx + c] += w * G.data()[r * ldG + c];
  }
  return true;
}

bool WeightedAccumulator::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                    int64_t incF) const {
  return calcInRuns(*this, *this, count, x, ldX, incX, f, ldF, incF);
}

// Sums run by run: each component fills the buffer for up to 64 points, and its weighted values
// are then added to f. With 150 points the runs are 64, 64 and 22 long; with none the loop does
// not start and the result is true.
bool WeightedAccumulator::blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                      int64_t incF) const {
  constexpr int64_t kRun = 64;
  const int64_t m = sizeF();
  std::unique_ptr<double[]> buffer(new double[static_cast<std::size_t>(std::min(kRun, count) * m)]);
  double* const t = buffer.get();
  bool valid = true;
  for (int64_t first = 0; first < count; first += kRun) {
    const int64_t c = std::min(kRun, count - first);
    const double* xr = x + first * ldX;
    double* fr = f + first * ldF;
    for (int64_t p = 0; p < c; ++p)
      for (int64_t i = 0; i < m; ++i) fr[p * ldF + i * incF] = 0.0;
    bool all = true;
    for (const WeightedBFC& term : terms_) {
      const auto* runs = dynamic_cast<const BlockValues*>(term.function.get());
      if (runs) {
        // The buffer holds the points one after another, m values each, whichever way the
        // component is evaluated, so the addition below serves both branches.
        all = runs->blockValues(c, xr, ldX, incX, t, m, 1);
      } else {
        for (int64_t p = 0; p < c && all; ++p)
          all = term.function->calc(xr + p * ldX, incX, t + p * m, 1, nullptr, 0, GradientFMajor);
      }
      // Leaves partial sums in this run's part of f; the point calls below overwrite them.
      if (!all) break;
      const double w = term.weight;
      for (int64_t p = 0; p < c; ++p)
        for (int64_t i = 0; i < m; ++i) fr[p * ldF + i * incF] += w * t[p * m + i];
    }
    // In the repeated pass calc stands before && so that it runs for each point even after a
    // failure. Good points get their full sums and failed ones NaN.
    if (all) continue;
    // Some point failed: the point calls tell which.
    for (int64_t p = 0; p < c; ++p)
      valid = calc(xr + p * ldX, incX, fr + p * ldF, incF, nullptr, 0, GradientFMajor) && valid;
  }
  return valid;
}

// Combines the estimates a_k as T = sqrt(sum of w_k * a_k^2) and the gradient as (sum of w_k * a_k
// * da_k) / T. Weights 0.25 and 0.75 with estimates 2 and 4 give sqrt(1 + 12), about 3.61. When an
// estimate cannot be formed the outputs are filled with NaN.
void WeightedAccumulator::errorPrediction(const double* x, int64_t incX, double* ae, int64_t incAE, double* daedx,
                                          int64_t lddaedx, GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  if (!ae && !daedx) return;
  if (daedx) details::checkGradientOrder(order);
  const int64_t n = sizeX();
  // Whether the sum predicts errors depends on the wrapper instantiate put into its stack, so the
  // object asks itself through a cast.
  const auto* own = dynamic_cast<const SomeFunctionWithErrorPrediction*>(this);
  // The estimates the sum's predictor gives: one per output, or a single one.
  const int64_t m = !own ? sizeF() : own->getErrorPredictor(0).sizeF();
  const auto fail = [&] { details::fillNaN(n, m, ae, incAE, daedx, lddaedx, order); };
  if (!own) return fail();
  // These strides let one loop write both orders: entry (i, j) is at i * lddaedx + j in F-major
  // order and at i + j * lddaedx otherwise.
  const int64_t outputStride = order == GradientFMajor ? lddaedx : 1,
                inputStride = order == GradientFMajor ? 1 : lddaedx;
  std::vector<double> total(static_cast<std::size_t>(m), 0.0);
  if (daedx)
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) daedx[i * outputStride + j * inputStride] = 0.0;
  const int64_t room = std::max<int64_t>(sizeF(), 1);
  std::vector<double> a(static_cast<std::size_t>(room)), D(daedx ? static_cast<std::size_t>(room * n) : 0);
  for (const WeightedBFC& term : terms_) {
    const auto* errors = as<SomeFunctionWithErrorPrediction>(term.function);
    if (!errors || errors->size() == 0) return fail();
    const SomeErrorPredictor& p = errors->getErrorPredictor(0);
    const int64_t given = std::max<int64_t>(std::min<int64_t>(p.sizeF(), room), 1);
    // Entries the predictor leaves unwritten stay NaN and carry into the total, instead of
    // repeating the previous component's estimate.
    std::fill(a.begin(), a.end(), details::kNaN);
    p.calc(x, incX, a.data(), 1, daedx ? D.data() : nullptr, n, GradientFMajor);
    // The root goes with the estimate because hypotenuse squares it again; the gradient term takes
    // the full weight.
    const double w = term.weight, s = std::sqrt(w);
    for (int64_t i = 0; i < m; ++i) {
      // A single estimate of the component serves every output.
      const int64_t e = std::min(i, given - 1);
      total[static_cast<std::size_t>(i)] =
          hypotenuse(total[static_cast<std::size_t>(i)], s * a[static_cast<std::size_t>(e)]);
      if (!daedx) continue;
      const double c = a[static_cast<std::size_t>(e)] * w;
      // Skipping a zero factor matters when the component's gradient is NaN or infinite, since
      // zero times that would spoil the sum.
      if (c == 0.0 || n == 0) continue;
      for (int64_t j = 0; j < n; ++j)
        daedx[i * outputStride + j * inputStride] += c * D[static_cast<std::size_t>(e * n + j)];
    }
  }
  for (int64_t i = 0; i < m; ++i) {
    const double T = total[static_cast<std::size_t>(i)];
    if (ae) ae[i * incAE] = T;
    if (!daedx) continue;
    // False for zero and for NaN alike. The quotient does not exist there, so the gradient is set
    // to T itself: zero for a zero estimate, NaN for an unknown one.
    if (T > 0.0) {
      linalg::scaleSafely(n, T, daedx + i * outputStride, inputStride);
    } else {
      for (int64_t j = 0; j < n; ++j) daedx[i * outputStride + j * inputStride] = T;
    }
  }
}

namespace {

// The sum has no description of its own and presents that of its first kept component; name,
// description and flags all come through here.
const ErrorPredictorInfo& firstPredictorInfo(const WeightedAccumulator& sum) {
  const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&sum.getElementFunction(0));
  if (!errors)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
  return errors->getErrorPredictor(0).info();
}

}  // namespace

const std::string& WeightedAccumulator::errorPredictorName() const { return firstPredictorInfo(*this).name(); }
const std::string& WeightedAccumulator::errorPredictorDescription() const {
  return firstPredictorInfo(*this).description();
}
int WeightedAccumulator::errorPredictorFlags() const { return firstPredictorInfo(*this).flags(); }

SomeFunction::VariableInfo WeightedAccumulator::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info = terms_.front().function->variableInfo(causality, index);
  // An input value goes to each component, so it has to suit the description of each, hence the
  // intersection.
  if (causality == VariableCausality::Input) {
    for (std::size_t k = 1; k < terms_.size(); ++k)
      info = intersectVariableInfo(info, terms_[k].function->variableInfo(causality, index));
    return info;
  }
  // The weights scale constants; a finite set of values scaled is not that set.
  VariableInfo sum = VariableInfo::constant(causality, index, 0.0);
  // The start is a neutral zero constant without a value set, to which the weighted outputs are
  // added one by one.
  sum.variability = VariableVariability::Neglected;
  sum.values = Vector();
  details::addWeightedOutput(sum, terms_.front().weight, info);
  // Once the sum is continuous the remaining components are not asked.
  for (std::size_t k = 1; k < terms_.size() && sum.variability != VariableVariability::Continuous; ++k)
    details::addWeightedOutput(sum, terms_[k].weight, terms_[k].function->variableInfo(causality, index));
  return sum;
}

SomeFunction* WeightedAccumulator::clone() const {
  Terms copies;
  for (const WeightedBFC& t : terms_) {
    // A component that gives no copy gives no copy of the sum: leaving it out would change
    // the model.
    std::shared_ptr<SomeFunction> copy(t.function->clone());
    if (!copy) return nullptr;
    copies.push_back({t.weight, copy});
  }
  // Going through instantiate chooses the wrappers again from what the copies support.
  return instantiate(copies);
}

void WeightedAccumulator::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  // After the header come the number of terms and then, for each, its weight followed by the
  // component's own record. loadVersion1 reads in this order.
  const uint32_t count = static_cast<uint32_t>(terms_.size());
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &count);
  for (const WeightedBFC& t : terms_) {
    vex::qx::ifile::raw_save<double>(file, 1, &t.weight);
    t.function->save(file);
  }
}

SomeFunction* WeightedAccumulator::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &count);
  // One term after another: a count larger than the stream holds fails at its end.
  Terms terms;
  for (uint32_t k = 0; k < count; ++k) {
    double w = 0.0;
    vex::qx::ifile::raw_load<double>(file, 1, &w);
    // The stored weights are already final, so they are kept as read and not scaled again as
    // create would do.
    terms.push_back({w, std::shared_ptr<SomeFunction>(SomeFunction::load(file))});
  }
  // instantiate reports a NaN weight, unequal sizes or no usable term as a wrong argument. Here
  // these come from the file, so the message is passed on as a refused record; other exceptions go
  // through unchanged.
  try {
    return instantiate(terms);
  } catch (const ex::WrongArgumentException& e) {
    details::refuseRecord(e.what());
  }
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
