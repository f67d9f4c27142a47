// Accuracy estimates of constrained linear designs: the explanatory errors as variances,
// widened by the couplings of the constraints the evaluation would correct at the point,
// mapped to the outputs and taken back to standard deviations.

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::Vector;

namespace {

[[noreturn]] void noAccuracy() {
  QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
}

// With single set, a model carrying several predictors is refused too. The three metadata getters
// pass false and read predictor 0 however many there are.
const SomeErrorPredictor& predictorOf(const SomeFunction& model, bool single) {
  const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&model);
  if (!e || (single && e->size() != 1)) noAccuracy();
  return e->getErrorPredictor(0);
}

// y := y + S y for the rows of y (d entries each, cols of them side by side).
void widen(const SparseMatrix& S, Matrix& y) {
  // Rows of y change while S still reads them, so the sums come from a copy. With S =
  // [[0,1],[1,0]] and y = (1,2) the result is (3,3); reading y itself would give 5 in the second
  // row.
  const Matrix before = y.clone();
  for (int64_t j = 0; j < S.rows; ++j)
    for (int64_t q = S.rowPointers[j]; q < S.rowPointers[j + 1]; ++q)
      for (int64_t c = 0; c < y.cols; ++c) y(j, c) += S.values[q] * before(S.columnIndices[q], c);
}

}  // namespace

const std::string& ConstrainedLinearDesign::errorPredictorName() const {
  return predictorOf(*explanatoryModel_, false).info().name();
}

const std::string& ConstrainedLinearDesign::errorPredictorDescription() const {
  return predictorOf(*explanatoryModel_, false).info().description();
}

int ConstrainedLinearDesign::errorPredictorFlags() const {
  // The design estimates every output, whatever the explanatory predictor gives.
  return predictorOf(*explanatoryModel_, false).info().flags() | ErrorPredictorInfo::kPerOutputEstimates;
}

void ConstrainedLinearDesign::errorPrediction(const double* x, int64_t incX, double* errors, int64_t incErrors,
                                              double* gradients, int64_t ldGradients, GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given."));
  const SomeErrorPredictor& predictor = predictorOf(*explanatoryModel_, true);
  // Placed after the predictor check, so a model without accuracy support throws even when nothing
  // is requested.
  if (!errors && !gradients) return;
  const int64_t d = outputMatrix_.cols, n = outputMatrix_.rows, p = sizeX();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const bool derivatives = gradients != nullptr;
  // The explanatory estimates: one per explanatory value, or a single one for them all.
  const int64_t given = predictor.sizeF();
  if (given != d && given != 1) noAccuracy();
  Matrix V(d, 1, 0.0), dV;
  if (derivatives) dV = Matrix(d, p, 0.0);
  {
    Vector e(given);
    Matrix de;
    if (derivatives) de = Matrix(given, p, 0.0);
    predictor.calc(x, incX, e.data, 1, derivatives ? de.data : nullptr, derivatives ? de.ld : 0, GradientFMajor);
    for (int64_t j = 0; j < d; ++j) {
      // A single estimate is repeated, with its derivatives, for each of the d explanatory values.
      const int64_t from = given == 1 ? 0 : j;
      V(j, 0) = e[from];
      for (int64_t i = 0; derivatives && i < p; ++i) dV(j, i) = de(from, i);
    }
  }
  std::vector<bool> missing(static_cast<std::size_t>(d), false), noDerivative(static_cast<std::size_t>(p), false);
  // Must run before the next loop, which replaces non-finite derivatives by zero. An input is
  // marked when no explanatory value has a finite derivative for it; its gradient entries then
  // become NaN in the outputs that read an explanatory value.
  for (int64_t i = 0; derivatives && i < p; ++i) {
    bool none = true;
    for (int64_t j = 0; j < d; ++j) none = none && !std::isfinite(dV(j, i));
    noDerivative[static_cast<std::size_t>(i)] = none;
  }
  for (int64_t j = 0; j < d; ++j) {
    const double v = V(j, 0);
    if (!std::isfinite(v)) {
      missing[static_cast<std::size_t>(j)] = true;
      // A zero variance keeps the non-finite value out of the sums in widen; the missing flag
      // brings it back as NaN for the outputs that use this value.
      V(j, 0) = 0.0;
      for (int64_t i = 0; derivatives && i < p; ++i) dV(j, i) = 0.0;
      continue;
    }
    // The derivative of v * v: an error of 3 with derivative 0.5 becomes variance 9 with
    // derivative 3.
    for (int64_t i = 0; derivatives && i < p; ++i) dV(j, i) = std::isfinite(dV(j, i)) ? 2.0 * v * dV(j, i) : 0.0;
    V(j, 0) = v * v;
  }
  bool failed = false;
  // Without constraints the extra model evaluation is skipped. The values are clipped but not
  // corrected here, so the groups are all judged at the same z.
  if (constraints_.rightSide.size > 0) {
    Vector z(d);
    Matrix none;
    failed = !explanatoryModel_->calc(x, incX, z.data, 1, nullptr, 0, GradientFMajor);
    if (!failed) {
      const double* lower =
          explanatoryBounds_.rows > 0 && explanatoryBounds_.cols > 0 ? explanatoryBounds_.rowPtr(0) : nullptr;
      clipExplanatoryVariables(lower, lower ? explanatoryBounds_.rowPtr(1) : nullptr, d, z.data, none);
      SparseMatrix A, U, S;
      Vector b, t;
      int64_t position = 0;
      while (nextConstraintGroup(z.data, A, U, b, t, &S, position)) {
        bool within = true;
        for (int64_t i = 0; i < A.rows; ++i) {
          double s = 0.0;
          for (int64_t q = A.rowPointers[i]; q < A.rowPointers[i + 1]; ++q) s += A.values[q] * z[A.columnIndices[q]];
          within = within && !(std::fabs(b[i] - s) > t[i]);
        }
        // One violated row is enough to apply the coupling of the whole group, and a residual
        // equal to its threshold still counts as satisfied. Widening accumulates: a later group
        // starts from the variances an earlier one enlarged.
        if (within) continue;
        widen(S, V);
        if (derivatives) widen(S, dV);
      }
    }
  }
  std::vector<double> scratch;
  double* out = errors;
  int64_t inc = incErrors;
  // The gradient divides by the standard deviation, so the output variances are needed even when
  // the caller wants derivatives alone.
  if (!out) {
    scratch.assign(static_cast<std::size_t>(n), 0.0);
    out = scratch.data();
    inc = 1;
  }
  const auto g = [&](int64_t k, int64_t i) -> double& {
    return order == GradientFMajor ? gradients[k * ldGradients + i] : gradients[k + i * ldGradients];
  };
  // An evaluation that fails leaves nothing to estimate.
  for (int64_t k = 0; k < n; ++k) out[k * inc] = failed ? nan : 0.0;
  const SparseMatrix& M = outputMatrix_;
  for (int64_t k = 0; k < n && !failed; ++k)
    for (int64_t q = M.rowPointers[k]; q < M.rowPointers[k + 1]; ++q) {
      double& e = out[k * inc];
      // A NaN output stays NaN whatever its other terms are. Otherwise each term adds its squared
      // coefficient times the variance: c = 2 and V = 9 add 36.
      if (!std::isfinite(e)) continue;
      const int64_t j = M.columnIndices[q];
      const double c = M.values[q];
      e = missing[static_cast<std::size_t>(j)] ? nan : e + c * c * V(j, 0);
    }
  if (derivatives) {
    for (int64_t k = 0; k < n; ++k)
      for (int64_t i = 0; i < p; ++i) g(k, i) = 0.0;
    for (int64_t k = 0; k < n; ++k)
      for (int64_t q = M.rowPointers[k]; q < M.rowPointers[k + 1]; ++q) {
        const int64_t j = M.columnIndices[q];
        const double c = M.values[q];
        for (int64_t i = 0; i < p; ++i) {
          double& entry = g(k, i);
          // At this point out still holds variances, which is why the square root waits for the
          // last loop.
          if (!std::isfinite(out[k * inc]) || noDerivative[static_cast<std::size_t>(i)])
            entry = nan;
          else if (std::isfinite(entry))
            entry += c * c * dV(j, i);
        }
      }
  }
  for (int64_t k = 0; k < n; ++k) {
    double& e = out[k * inc];
    if (!std::isfinite(e)) {
      for (int64_t i = 0; derivatives && i < p; ++i) g(k, i) = nan;
      continue;
    }
    // Back to standard deviations by the chain rule: variance 36 with derivative 12 gives error 6
    // and derivative 12 * 0.5 / 6 = 1. At zero the quotient does not exist, so a variance
    // derivative above rounding level gives NaN and a smaller one gives 0.
    const double s = std::sqrt(e);
    e = s;
    for (int64_t i = 0; derivatives && i < p; ++i) {
      double& entry = g(k, i);
      if (!std::isfinite(entry)) continue;
      if (s != 0.0)
        entry *= 0.5 / s;
      else
        entry = std::fabs(entry) > 2.220446049250313e-16 ? nan : 0.0;
    }
  }
}

SomeFunction* ConstrainedLinearDesign::removeErrorPrediction() const {
  std::shared_ptr<SomeFunction> model = explanatoryModel_;
  // If the cast fails or the call returns null, the current model is shared with the new design.
  // The constraint groups are handed on as they are.
  if (const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(explanatoryModel_.get()))
    if (SomeFunction* plain = e->removeErrorPrediction()) model.reset(plain);
  return makeConstrainedLinearDesign(model, outputMatrix_, outputOffset_, explanatoryBounds_, constraints_,
                                     constraintGroups_);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
