/*
 * Answers questions put to a wrapping model from its inner model, looking up the needed interface
 * by dynamic_cast on each call, so nothing is cached between calls. Where the inner model lacks
 * the interface, most queries give a neutral result: false, zero, an empty map, a NaN Hessian or
 * an untouched buffer. The error predictor queries throw instead. The free functions serve the
 * wrappers themselves, filling results with NaN by stride and turning bad arguments or records
 * into typed exceptions.
 */
#include "tarn/common/input/InnerModelLayer.h"

#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/model/DenseHelpers.h"
#include "toolbox/exception/Exception.h"

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace layer {

namespace ex = ::qv::toolbox::exception;

void requireInputPoint(const double* x) {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given."));
}

void fillNaN(double* p, int64_t n, int64_t inc) {
  if (!p) return;
  // With n = 3 and inc = 4 this writes p[0], p[4] and p[8]; the cells between keep their values.
  for (int64_t i = 0; i < n; ++i) p[i * inc] = std::numeric_limits<double>::quiet_NaN();
}

void fillNaNResults(int64_t inputs, int64_t outputs, double* f, int64_t incF, double* dfdx, int64_t ld,
                    GradientOutputOrder order) {
  fillNaN(f, outputs, incF);
  // The values are already filled here, so a caller that wants no gradient still gets its NaN
  // outputs.
  if (!dfdx) return;
  // For 3 inputs and 2 outputs, GradientFMajor gives 2 rows of 3 cells, and another order 3 rows
  // of 2.
  const int64_t rows = order == GradientFMajor ? outputs : inputs;
  const int64_t cols = order == GradientFMajor ? inputs : outputs;
  // Only the first cols cells of a row are written, so padding up to ld stays as it was.
  for (int64_t r = 0; r < rows; ++r) fillNaN(dfdx + r * ld, cols, 1);
}

const ErrorPredictorInfo& innerPredictorInfo(const SomeFunction& inner) {
  // Casting the pointer yields null on a mismatch, where a reference cast would raise
  // std::bad_cast instead of the wrong-usage error.
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&inner);
  if (!predicting)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
  return predicting->getErrorPredictor(0).info();
}

const ProbabilisticFunction& requireProbabilities(const SomeFunction& inner) {
  const auto* probabilistic = dynamic_cast<const ProbabilisticFunction*>(&inner);
  // A model may have the interface and still report no probabilities, so both are tested; the null
  // test must come first.
  if (!probabilistic || probabilistic->totalSizeP() == 0)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("The model does not support probability estimation"));
  return *probabilistic;
}

bool InnerModelForwarding::isSmoothed() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  return smoothable && smoothable->isSmoothed();
}

void InnerModelForwarding::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx, double* hessian,
                                            int64_t blockStride, int64_t rowStride) const {
  if (const auto* h = dynamic_cast<const SomeFunctionHessian*>(inner_.get())) {
    // The inner model writes straight into the caller's buffer, and the return keeps the NaN fill
    // below from overwriting it.
    h->calculateHessian(mode, x, incx, hessian, blockStride, rowStride);
    return;
  }
  fillHessianMatrix(std::numeric_limits<double>::quiet_NaN(), inner_->sizeX(), inner_->sizeF(), mode, hessian,
                    blockStride, rowStride);
}

int InnerModelForwarding::getHessianProperties() const {
  const auto* h = dynamic_cast<const SomeFunctionHessian*>(inner_.get());
  return h ? h->getHessianProperties() : 0;
}

const std::string& InnerModelForwarding::errorPredictorName() const { return innerPredictorInfo(*inner_).name(); }

const std::string& InnerModelForwarding::errorPredictorDescription() const {
  return innerPredictorInfo(*inner_).description();
}

int InnerModelForwarding::errorPredictorFlags() const { return innerPredictorInfo(*inner_).flags(); }

int64_t InnerModelForwarding::tunableParametersCount() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get());
  // A count of 0 agrees with the three methods below, which then do nothing.
  return t ? t->tunableParametersCount() : 0;
}

void InnerModelForwarding::readAllParameters(double* destination, int64_t increment) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->readAllParameters(destination, increment);
}

void InnerModelForwarding::writeAllParameters(const double* source, int64_t increment) {
  // The inner model is held by shared pointer, so other holders of it see the new parameters too.
  if (auto* t = dynamic_cast<SomeFunctionTunableParameters*>(inner_.get())) t->writeAllParameters(source, increment);
}

void InnerModelForwarding::calculateParametersJacobian(const double* x, int64_t incx,
                                                       linalg::SparseBlockMatrixCallback& jacobian,
                                                       GradientOutputOrder order, const double* outputs,
                                                       int64_t incOutputs) const {
  // Without tunable parameters the callback is not invoked.
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->calculateParametersJacobian(x, incx, jacobian, order, outputs, incOutputs);
}

int64_t InnerModelForwarding::sizeP(int64_t output) const {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(inner_.get());
  return p ? p->sizeP(output) : 0;
}

int64_t InnerModelForwarding::totalSizeP() const {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(inner_.get());
  return p ? p->totalSizeP() : 0;
}

std::map<int64_t, std::string> InnerModelForwarding::getOutputEncoding(int64_t output) const {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(inner_.get());
  return p ? p->getOutputEncoding(output) : std::map<int64_t, std::string>();
}

// Declared noreturn, so this must leave by the exception; returning would be undefined behaviour.
void inconsistentRecord(const char* what) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(what)); }

}  // namespace layer
}  // namespace model
}  // namespace k4core
}  // namespace qv
