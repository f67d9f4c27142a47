// The cubic B-spline calculator and model function: evaluation, description and storage.

#include "tarn/bspline/CubicSplineCalculator.h"

#include "linalg/MatrixStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;

namespace {

// save writes the signature held by these same objects, so the signature written and the one tied
// to loadVersion1 stay equal. A new record layout needs its own signature and loader beside these.
const ObjectLoader<CubicSplineCalculator> calculatorVersion1(signatures::BSpline_CubicSplineCalculator_V1,
                                                             &CubicSplineCalculator::loadVersion1);
const FunctionLoader functionVersion1(signatures::BSpline_CubicSplineFunction_V1, &CubicSplineFunction::loadVersion1);

}  // namespace

// Checks nothing, so that loadVersion1 can assemble the object first and test it afterwards;
// isUsable must hold before calculate is called.
CubicSplineCalculator::CubicSplineCalculator(const CubicSplineRegressors& regressors, const Matrix& coefficients)
    : CubicSplineRegressors(regressors), coefficients_(coefficients) {}

// A cubic B-spline spans five consecutive knots, so n knots carry n - 4 of them: 10 knots need 6
// columns. calculate relies on this when it indexes a coefficient row without a bounds check.
bool CubicSplineCalculator::isUsable() const { return isValid() && knots().size == coefficients_.cols + 4; }

bool CubicSplineCalculator::calculate(double x, double* f, int64_t incF, double* gradient, int64_t incGradient) const {
  double v[4], d[4];
  const int64_t m = regressorsCount();
  // At most four regressors are nonzero at a point, so each output costs four products whatever
  // the number of knots. s may be negative or run past m near the ends, where some of the four do
  // not exist.
  const int64_t s = calculateNonzeroRegressors(x, v, 1, gradient ? d : nullptr, 1);
  // v[0] is paired with the coefficient at first, not at s. With s = -2 the range is 0 to 2 and
  // two terms are summed; with s = m - 1 only one is.
  const int64_t first = std::max<int64_t>(s, 0), last = std::min<int64_t>(m, s + 4);
  const int64_t K = coefficients_.rows;
  // The range is empty when s <= -4 or s >= m. The outputs are still written, so the caller never
  // sees stale values.
  if (first >= last) {
    for (int64_t j = 0; j < K; ++j) {
      if (f) f[j * incF] = 0.0;
      if (gradient) gradient[j * incGradient] = 0.0;
    }
    return false;
  }
  for (int64_t j = 0; j < K; ++j) {
    const double* c = coefficients_.rowPtr(j) + first;
    double value = 0.0, slope = 0.0;
    for (int64_t k = 0; k < last - first; ++k) {
      value += c[k] * v[k];
      // d is left unset when no gradient is asked for, so it must not be read then.
      if (gradient) slope += c[k] * d[k];
    }
    if (f) f[j * incF] = value;
    if (gradient) gradient[j * incGradient] = slope;
  }
  return true;
}

SomeFunction::VariableInfo CubicSplineCalculator::variableInfo(SomeFunction::VariableCausality causality,
                                                               int64_t index) const {
  // Must precede the scan below, which uses index as a row of the coefficients.
  validateVariableInfoParameters(causality, index, 1, coefficients_.rows);
  if (causality == SomeFunction::VariableCausality::Output) {
    bool zero = true;
    // Stops at the first nonzero coefficient; a NaN compares unequal to 0 and so counts as
    // nonzero.
    for (int64_t r = 0; r < coefficients_.cols && zero; ++r) zero = coefficients_(index, r) == 0.0;
    if (zero) return SomeFunction::VariableInfo::constant(causality, index, 0.0);
  }
  SomeFunction::VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = SomeFunction::VariableVariability::Continuous;
  return info;
}

void CubicSplineCalculator::save(vex::qx::IFile* file) const {
  if (!isUsable())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Cubic splines calculator is in invalid state"));
  // The state was tested before this first write, so a refused save adds nothing to the file. The
  // order of the parts is the order in which loadVersion1 reads them.
  beginObjectSave(file, calculatorVersion1.signature);
  CubicSplineRegressors::save(file);
  linalg::saveMatrix(file, coefficients_);
}

CubicSplineCalculator* CubicSplineCalculator::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  // Held by a unique_ptr so that it is freed if reading the matrix throws; the calculator below
  // takes its own copy.
  const std::unique_ptr<CubicSplineRegressors> regressors(ObjectLoader<CubicSplineRegressors>::load(file));
  Matrix coefficients;
  linalg::loadMatrix(file, coefficients);
  std::unique_ptr<CubicSplineCalculator> calculator(new CubicSplineCalculator(*regressors, coefficients));
  // Both parts can be readable and still not match, which only the assembled object can tell.
  // isUsable does not look at the row count, so a matrix without outputs is refused separately.
  if (!calculator->isUsable() || coefficients.rows < 1) QV_THROW(ex::IOStreamReadError());
  return calculator.release();
}

SomeFunction* CubicSplineFunction::create(const std::shared_ptr<const CubicSplineCalculator>& calculator) {
  if (!calculator) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Invalid pointer to cubic spline calculator"));
  if (!calculator->isUsable()) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Invalid cubic spline calculator"));
  return new CubicSplineFunction(calculator);
}

SomeFunction* CubicSplineFunction::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  std::shared_ptr<const CubicSplineCalculator> calculator(ObjectLoader<CubicSplineCalculator>::load(file));
  // Going through create applies the same null and usability tests to a stored function as to a
  // new one.
  return create(calculator);
}

SomeFunction::VariableInfo CubicSplineFunction::variableInfo(VariableCausality causality, int64_t index) const {
  return calculator_->variableInfo(causality, index);
}

bool CubicSplineFunction::calc(const double* x, int64_t, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                               GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Invalid pointer to input value"));
  if (order != GradientFMajor && order != GradientXMajor)
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
  // With three outputs and lddfdx = 5 the derivatives land at 0, 5 and 10, or at 0, 1 and 2 in
  // inputs-major order. f and dfdx may each be null.
  calculator_->calculate(x[0], f, incF, dfdx, order == GradientXMajor ? 1 : lddfdx);
  return true;
}

void CubicSplineFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, functionVersion1.signature);
  calculator_->save(file);
}

// Needs no test: calculator_ has already passed those of create and is const.
SomeFunction* CubicSplineFunction::clone() const { return new CubicSplineFunction(calculator_); }

std::string CubicSplineFunction::writeHRF(HRFWriter& writer) const { return calculator_->writeHRF(writer); }

}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
