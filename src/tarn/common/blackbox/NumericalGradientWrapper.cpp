/*
 * Evaluates the inner model and decides when its gradient gives way to finite differences. In the
 * forced mode calc asks the inner model for values only and hands the gradient to
 * numericalGradientAt; otherwise it takes the inner gradient and recomputes the whole block if one
 * entry is NaN. Creation, loading and cloning all end in create, which picks the tunable or the
 * plain variant from the inner model. The saved form is the header, the flag, the step and then
 * the inner model, and loadVersion1 reads them in that order.
 */
#include "tarn/common/blackbox/NumericalGradientWrapper.h"

#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/numerics/NumericalGradient.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = ::qv::toolbox::exception;

namespace {

// Ties the signature to the loader during static initialisation. The save method takes its
// signature from this same object, so what is written and what is recognised cannot drift apart.
const FunctionLoader registration(signatures::NumericalGradientWrapper_V1, &NumericalGradientWrapper::loadVersion1);

// Calls visit(row, column) over the gradient block of the layout.
template <class Visit>
bool anyGradientEntry(const NumericalGradientWrapper& w, GradientOutputOrder order, const Visit& visit) {
  // F-major has one row per output, X-major one row per input: 3 inputs and 2 outputs give 2 rows
  // of 3 or 3 rows of 2. The walk ends at the first visit that returns true.
  const int64_t rows = order == GradientFMajor ? w.sizeF() : w.sizeX();
  const int64_t cols = order == GradientFMajor ? w.sizeX() : w.sizeF();
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c)
      if (visit(r, c)) return true;
  return false;
}

}  // namespace

NumericalGradientWrapper::NumericalGradientWrapper(std::shared_ptr<SomeFunction> inner, bool forceNumerical,
                                                   double step)
    : inner_(std::move(inner)), forceNumerical_(forceNumerical), step_(step) {}

NumericalGradientWrapper* NumericalGradientWrapper::create(std::shared_ptr<SomeFunction> inner, bool forceNumerical,
                                                           double step) {
  if (!inner) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to inner function"));
  // The variant follows from the inner model's dynamic type alone, so it needs no field in the
  // stored form and a clone gets it again.
  if (dynamic_cast<const SomeFunctionTunableParameters*>(inner.get()))
    return new SomeFunctionTunableParametersWrapper<NumericalGradientWrapper>(std::move(inner), forceNumerical, step);
  return new NumericalGradientWrapper(std::move(inner), forceNumerical, step);
}

SomeFunction* NumericalGradientWrapper::loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  uint32_t force = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &force);
  double step = 0.0;
  vex::qx::ifile::raw_load<double>(stream, 1, &step);
  std::shared_ptr<SomeFunction> inner(SomeFunction::load(stream));
  // A non-zero flag of whatever value means forced, though save writes just 0 or 1.
  return create(std::move(inner), force != 0, step);
}

void NumericalGradientWrapper::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, registration.signature);
  const uint32_t force = forceNumerical_ ? 1 : 0;
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &force);
  vex::qx::ifile::raw_save<double>(stream, 1, &step_);
  inner_->save(stream);
}

SomeFunction::VariableInfo NumericalGradientWrapper::variableInfo(VariableCausality causality, int64_t index) const {
  return inner_->variableInfo(causality, index);
}

int64_t NumericalGradientWrapper::sizeX() const { return inner_->sizeX(); }

int64_t NumericalGradientWrapper::sizeF() const { return inner_->sizeF(); }

void NumericalGradientWrapper::numericalGradientAt(const double* x, int64_t incx, double* dfdx, int64_t lddfdx,
                                                   GradientOutputOrder order) const {
  // Differentiates the inner model and not this wrapper, so the evaluations at shifted points do
  // not pass through calc here again. The step reaches its first use in this call.
  if (!numericalGradient(inner_.get(), x, incx, dfdx, lddfdx, order, step_))
    QV_THROW(linalg::FailedToConverge() << ex::ErrMessage("Gradient can't be calculated"));
}

bool NumericalGradientWrapper::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx,
                                    int64_t lddfdx, GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to input vector"));
  // Works for both layouts because anyGradientEntry already swaps the meaning of row and column;
  // padding between rows is never addressed.
  const auto at = [&](int64_t r, int64_t c) -> double& { return dfdx[r * lddfdx + c]; };
  if (forceNumerical_) {
    // Values come first and without a gradient, so a failure here ends the call before finite
    // differences are tried. With a null f this evaluation is skipped altogether.
    if (f && !inner_->calc(x, incx, f, incf, nullptr, 0, GradientFMajor)) {
      if (dfdx)
        anyGradientEntry(*this, order, [&](int64_t r, int64_t c) {
          // Returning false from the visitor keeps the walk going, so the whole block becomes NaN
          // and not just its first entry.
          at(r, c) = std::numeric_limits<double>::quiet_NaN();
          return false;
        });
      return false;
    }
    if (dfdx) numericalGradientAt(x, incx, dfdx, lddfdx, order);
    return true;
  }
  // A failure of the inner model is passed on as it is, with no attempt to repair the gradient.
  if (!inner_->calc(x, incx, f, incf, dfdx, lddfdx, order)) return false;
  // One NaN replaces the finite entries too, so the block never mixes the two sources. Infinite
  // entries do not trigger this.
  if (dfdx && anyGradientEntry(*this, order, [&](int64_t r, int64_t c) { return std::isnan(at(r, c)); }))
    numericalGradientAt(x, incx, dfdx, lddfdx, order);
  return true;
}

SomeFunction* NumericalGradientWrapper::clone() const {
  // The inner model is cloned rather than shared, whereas create itself keeps the pointer it is
  // given.
  return create(std::shared_ptr<SomeFunction>(inner_->clone()), forceNumerical_, step_);
}

std::string NumericalGradientWrapper::writeHRF(HRFWriter& writer) const { return inner_->writeHRF(writer); }

// For an inner model without tunable parameters the count is 0, and the three methods below do
// nothing.
int64_t NumericalGradientWrapper::tunableParametersCount() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get());
  return t ? t->tunableParametersCount() : 0;
}

void NumericalGradientWrapper::readAllParameters(double* destination, int64_t increment) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->readAllParameters(destination, increment);
}

void NumericalGradientWrapper::writeAllParameters(const double* source, int64_t increment) {
  // The values go into the inner model itself, so other holders of the same shared pointer see
  // them.
  if (auto* t = dynamic_cast<SomeFunctionTunableParameters*>(inner_.get())) t->writeAllParameters(source, increment);
}

void NumericalGradientWrapper::calculateParametersJacobian(const double* x, int64_t incx,
                                                           linalg::SparseBlockMatrixCallback& jacobian,
                                                           GradientOutputOrder order, const double* outputs,
                                                           int64_t incOutputs) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->calculateParametersJacobian(x, incx, jacobian, order, outputs, incOutputs);
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
