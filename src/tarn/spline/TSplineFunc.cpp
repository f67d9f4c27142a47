// The spline with tension: its checks, evaluation by regime, description, copies and the
// two stored layouts.

#include "tarn/spline/TSplineFunc.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "tarn/spline/TSplineBasis.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
using linalg::Vector;

namespace {

const FunctionLoader registrationV1(signatures::tspline_TSplineFunc_V1, &TSplineFunc::loadVersion1);
const FunctionLoader registrationV2(signatures::tspline_TSplineFunc_V2, &TSplineFunc::loadVersion2);

[[noreturn]] void refuse(const std::string& why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

[[noreturn]] void refuseRecord(const char* why) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(why)); }

// Reads the fields common to both layouts behind the indices and builds the function.
SomeFunction* loadBody(vex::qx::IFile* file, int32_t inputIndex, int32_t inputCount) {
  Vector parameters, x, y, dy, tension;
  linalg::loadVector(file, parameters);
  if (parameters.size != 3) refuseRecord("Tension spline load error: three tension thresholds expected");
  linalg::loadVector(file, x);
  linalg::loadVector(file, y);
  linalg::loadVector(file, dy);
  linalg::loadVector(file, tension);
  return new TSplineFunc(x, y, dy, tension, parameters[0], parameters[1], parameters[2], inputIndex, inputCount);
}

}  // namespace

TSplineFunc::TSplineFunc(const Vector& trainX, const Vector& trainY, const Vector& trainDY, const Vector& tension,
                         double tensionZero, double tensionThreshold, double tensionSmall, int64_t inputIndex,
                         int64_t inputCount)
    : trainX_(trainX),
      trainY_(trainY),
      trainDY_(trainDY),
      tension_(tension),
      inputCount_(inputCount),
      inputIndex_(inputIndex),
      knotCount_(trainX.size),
      tensionZero_(tensionZero),
      tensionThreshold_(tensionThreshold),
      tensionSmall_(tensionSmall) {
  using qv::toolbox::text::classicFormat;
  const int64_t n = knotCount_;
  if (trainY_.size != n)
    refuse(
        (classicFormat("The number of vectors in the input dataset %1$d doesn't match number of vectors in the output "
                       "dataset %2$d") %
         n % trainY_.size)
            .str());
  if (n < 3) refuse("Not enough points in sample!");
  if (trainDY_.size != n) refuse("Wrong number of nodal derivatives!");
  if (tension_.size != n) refuse("Wrong number of tension factors!");
  for (int64_t k = 1; k < n; ++k)
    if (!(trainX_[k - 1] < trainX_[k])) refuse("Sample should be ordered");
  // The input index addresses the caller's point and gradient row: it must lie inside them.
  if (inputCount_ < 1) refuse((classicFormat("Invalid number of inputs: %1%") % inputCount_).str());
  if (inputIndex_ < 0 || inputIndex_ >= inputCount_)
    refuse((classicFormat("Input index %1% is out of valid [0, %2%) range.") % inputIndex_ % inputCount_).str());
}

TSplineFunc::~TSplineFunc() = default;

int64_t TSplineFunc::firstKnotNotBelow(double v) const {
  const Vector& x = trainX_;
  const int64_t n = knotCount_;
  const double first = x[0], last = x[n - 1];
  // At or before the first knot (NaN too, which no comparison holds for) and beyond the
  // last there is nothing to search.
  if (!(v > first)) return 0;
  if (v > last) return n;
  // Now first < v <= last and the knot sought is one of 1 .. n - 1. First the one evenly
  // spaced knots would give (a span too wide for a double gives no guess but knot 1)...
  double t = (v - first) / (last - first) * static_cast<double>(n - 1);
  if (!(t >= 0.0 && t < static_cast<double>(n))) t = 0.0;
  const int64_t guess = std::min<int64_t>(1 + static_cast<int64_t>(t), n - 1);
  const bool before = !(x[guess - 1] < v), after = x[guess] < v;
  if (!before && !after) return guess;
  // ... then its neighbour on the side of v (knots at random in even strata are seldom
  // further off) ...
  const int64_t next = before ? guess - 1 : guess + 1;
  if (next >= 1 && next < n && x[next - 1] < v && !(x[next] < v)) return next;
  // ... else bisection over a range whose last knot is not below v, halved a fixed number
  // of times whatever v, with a select rather than a branch since random points would
  // mispredict about half of the steps.
  int64_t base = 1, length = n - 1;
  while (length > 1) {
    const int64_t half = length / 2;
    base = x[base + half - 1] < v ? base + half : base;
    length -= half;
  }
  return base;
}

void TSplineFunc::evaluate(double v, double& value, double& derivative) const {
  const Vector& x = trainX_;
  const Vector& y = trainY_;
  const Vector& dy = trainDY_;
  const int64_t n = knotCount_;
  const int64_t lo = firstKnotNotBelow(v);
  int64_t i = lo < n - 1 ? lo : n - 1;
  if (i < 1) i = 1;
  const bool right = v > x[n - 1];
  const bool outside = right || v < x[0];
  const double dx = x[i] - x[i - 1];
  double u, y1, s1;
  if (right) {
    u = v - x[i];
    y1 = y[i];
    s1 = dy[i];
  } else {
    u = v - x[i - 1];
    y1 = y[i - 1];
    s1 = dy[i - 1];
  }
  const double b2 = u / dx, b1 = 1.0 - b2;
  const double s = (y[i] - y[i - 1]) / dx;
  const double d1 = s - s1, d2 = dy[i] - s;
  const double tau = outside ? tensionThreshold_ : std::fabs(tension_[i]);

  if (tau < tensionZero_) {
    // Cubic splines.
    value = y1 + u * (s1 + b2 * (d1 + b1 * (d1 - d2)));
    derivative = s1 + b2 * (d1 + d2 - 3.0 * b1 * (d2 - d1));
    return;
  }
  if (tau < tensionSmall_) {
    // Approximated calculation.
    const double sm = basis::asinhm(tau), cm = basis::acoshm(tau), cmm = basis::acoshmm(tau);
    const double sm2 = basis::asinhm(tau * b2), cm2 = basis::acoshm(tau * b2);
    const double e = tau * sm - 2.0 * cmm;
    value = y1 + s1 * u + dx * ((cm * sm2 - sm * cm2) * (d1 + d2) + tau * (cm * cm2 - (sm + tau) * sm2) * d1) / tau / e;
    derivative =
        s1 +
        ((cm * cm2 - sm * (sm2 + tau * b2)) * (d1 + d2) + tau * (cm * (sm2 + tau * b2) - (sm + tau) * cm2) * d1) / e;
    return;
  }
  // Scaled by exp(-tension).
  const double sb1 = tau * b1, sb2 = tau - sb1;
  if (std::fabs(sb1) > tensionThreshold_ || std::fabs(sb2) > tensionThreshold_ || outside) {
    // Linear case.
    value = y1 + s1 * u;
    derivative = s1;
    return;
  }
  // Negative exponents case.
  const double e1 = std::exp(-sb1), e2 = std::exp(-sb2);
  const double tm = 1.0 - e1 * e2, tp = 1.0 + e1 * e2;
  const double e = tm * (tau * tp - 2.0 * tm);
  value = y1 + s * u +
          dx *
              (tm * (tp - e1 - e2) * (d1 + d2) + tau * ((e2 + e1 * e2 * (e1 - 2.0) - b1 * tm * tm) * d1 +
                                                        (e1 + e1 * e2 * (e2 - 2.0) - b2 * tm * tm) * d2)) /
              tau / e;
  derivative =
      s +
      (tm * ((e2 - e1) * (d1 + d2) + tm * (d1 - d2)) + tau * ((e1 * e1 * e2 - e2) * d1 + (e1 - e2 * e2 * e1) * d2)) / e;
}

bool TSplineFunc::calc(const double* x, int64_t incX, double* f, int64_t, double* dfdx, int64_t lddfdx,
                       GradientOutputOrder order) const {
  if (!f && !dfdx) return true;
  double value = 0.0, derivative = 0.0;
  evaluate(x[inputIndex_ * incX], value, derivative);
  if (f) f[0] = value;
  if (dfdx) {
    const int64_t step = order == GradientXMajor ? lddfdx : 1;
    for (int64_t j = 0; j < inputCount_; ++j) dfdx[j * step] = 0.0;
    dfdx[inputIndex_ * step] = derivative;
  }
  return true;
}

void TSplineFunc::values(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF) const {
  const double* input = x + inputIndex_ * incX;
  for (int64_t p = 0; p < count; ++p) {
    double derivative = 0.0;
    evaluate(input[p * ldX], f[p * ldF], derivative);
  }
}

SomeFunction::VariableInfo TSplineFunc::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  if (causality == VariableCausality::Input) {
    info.variability = index == inputIndex_ ? VariableVariability::Continuous : VariableVariability::Neglected;
    return info;
  }
  for (int64_t k = 0; k < knotCount_; ++k)
    if (std::fabs(trainDY_[k]) > std::numeric_limits<double>::epsilon()) {
      info.variability = VariableVariability::Continuous;
      return info;
    }
  // No slope anywhere: the output is reported constant at the mean of the nodal values.
  double mean = 0.0;
  for (int64_t k = 0; k < knotCount_; ++k) mean += (trainY_[k] - mean) / static_cast<double>(k + 1);
  return VariableInfo::constant(causality, index, mean);
}

void TSplineFunc::savePayload(vex::qx::IFile* file) const {
  const int32_t index = static_cast<int32_t>(inputIndex_), count = static_cast<int32_t>(inputCount_);
  vex::qx::ifile::raw_save<int32_t>(file, 1, &index);
  vex::qx::ifile::raw_save<int32_t>(file, 1, &count);
  Vector parameters(3);
  parameters[0] = tensionZero_;
  parameters[1] = tensionThreshold_;
  parameters[2] = tensionSmall_;
  linalg::saveVector(file, parameters);
  linalg::saveVector(file, trainX_);
  linalg::saveVector(file, trainY_);
  linalg::saveVector(file, trainDY_);
  linalg::saveVector(file, tension_);
}

void TSplineFunc::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registrationV2.signature);
  savePayload(file);
}

SomeFunction* TSplineFunc::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  int32_t index = 0;
  vex::qx::ifile::raw_load<int32_t>(file, 1, &index);
  if (index != 0) refuseRecord("Tension spline load error: a one-input record depends on another input");
  return loadBody(file, index, 1);
}

SomeFunction* TSplineFunc::loadVersion2(vex::qx::IFile* file) {
  beginObjectLoad(file);
  int32_t index = 0, count = 0;
  vex::qx::ifile::raw_load<int32_t>(file, 1, &index);
  vex::qx::ifile::raw_load<int32_t>(file, 1, &count);
  return loadBody(file, index, count);
}

SomeFunction* TSplineFunc::clone() const {
  return new TSplineFunc(trainX_.clone(), trainY_.clone(), trainDY_.clone(), tension_.clone(), tensionZero_,
                         tensionThreshold_, tensionSmall_, inputIndex_, inputCount_);
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
