/*
 * Answers for one blackbox output from a cached evaluation of all of them. A call to calc compares
 * the point with the cached one, evaluates the blackbox only on a mismatch, and then copies out
 * the value and the gradient row of componentIndex. The caches start as NaN, which equals nothing,
 * so the first call at a point with coordinates evaluates.
 */
#include "tarn/common/blackbox/UnsafeBlackboxComponentFunction.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = ::qv::toolbox::exception;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

UnsafeBlackboxComponentFunction::UnsafeBlackboxComponentFunction(const SomeFunction* blackbox, int64_t component)
    : componentIndex(component),
      blackbox_(blackbox),
      pointCache_(blackbox->sizeX(), kNaN),
      valueCache_(blackbox->sizeF(), kNaN),
      gradientCache_(blackbox->sizeF(), blackbox->sizeX(), kNaN) {}

SomeFunction::VariableInfo UnsafeBlackboxComponentFunction::variableInfo(VariableCausality causality,
                                                                         int64_t index) const {
  return blackbox_->variableInfo(causality, index);
}

bool UnsafeBlackboxComponentFunction::calc(const double* x, int64_t incx, double* f, int64_t, double* dfdx,
                                           int64_t lddfdx, GradientOutputOrder order) const {
  // Checked on each call and not in the constructor, because componentIndex is a public field that
  // callers change between calls.
  if (componentIndex < 0 || componentIndex >= valueCache_.size)
    QV_THROW(
        ex::WrongArgumentException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Blackbox output %1% is requested from a blackbox with %2% outputs") %
             componentIndex % valueCache_.size)
                .str()));
  const int64_t n = pointCache_.size;
  for (int64_t i = 0; i < n; ++i) {
    // One differing coordinate is enough for a new evaluation. The whole point is copied at that
    // moment, so the remaining coordinates of a point without NaN then match and the blackbox runs
    // once.
    if (x[i * incx] == pointCache_[i]) continue;
    for (int64_t j = 0; j < n; ++j) pointCache_[j] = x[j * incx];
    // Parts not asked for are NaN rather than the answer at an earlier point.
    if (!f) valueCache_.fill(kNaN);
    if (!dfdx) gradientCache_.fill(kNaN);
    // The gradient is cached F-major whatever order the caller wants, which makes one component's
    // gradient a single row.
    lastResult_ =
        blackbox_->calc(pointCache_.data, pointCache_.stride, f ? valueCache_.data : nullptr, valueCache_.stride,
                        dfdx ? gradientCache_.data : nullptr, gradientCache_.ld, GradientFMajor);
  }
  if (f) *f = valueCache_[componentIndex];
  if (dfdx) {
    const double* row = gradientCache_.rowPtr(componentIndex);
    // With one output the F-major gradient is n adjacent entries, and so is the X-major one when
    // lddfdx is 1. Otherwise the entries are lddfdx apart: 0, 4, 8 for a leading dimension of 4.
    if (order == GradientFMajor || lddfdx == 1)
      std::copy(row, row + n, dfdx);
    else
      for (int64_t j = 0; j < n; ++j) dfdx[j * lddfdx] = row[j];
  }
  // Also served for a cached point, so a failed evaluation is reported to each component that asks
  // there.
  return lastResult_;
}

void UnsafeBlackboxComponentFunction::save(vex::qx::IFile*) const { QV_THROW(ex::NotImplementedException()); }

SomeFunction* UnsafeBlackboxComponentFunction::clone() const {
  return new UnsafeBlackboxComponentFunction(blackbox_, componentIndex);
}

std::string UnsafeBlackboxComponentFunction::writeHRF(HRFWriter&) const { QV_THROW(ex::NotImplementedException()); }

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
