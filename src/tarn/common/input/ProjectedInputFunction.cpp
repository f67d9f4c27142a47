/*
 * Evaluates a model at a linearly projected point: a caller's x becomes z = P x, the inner model
 * runs at z, and derivatives by z are carried back to x with the chain rule. Objects come from
 * create, the loader, clone or the methods deriving a changed model, and they go through
 * makeProjectedInputStack, which adds optional interfaces according to what the inner model can
 * do. Methods behind those interfaces find the matching one on the inner model by dynamic_cast.
 * The inner model is held by shared pointer and may belong to several stacks, so parameters
 * written through one are seen by the others.
 */
#include "tarn/common/input/ProjectedInputFunction.h"

#include "tarn/common/storage/DeduplicatingStream.h"

#include "core/IFile.h"
#include "linalg/Kernels.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/input/InnerModelLayer.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/common/input/ModelStackSupport.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/StaticSmoothing.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <vector>
namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

namespace {

// Declared ahead of its definition because the registration object below needs its address.
SomeFunction* loadProjectedInputFunction(vex::qx::IFile* stream);

// Registered while the library loads; save writes its signature.
const FunctionLoader registration(signatures::ProjectedInputFunction_V1, &loadProjectedInputFunction);

[[noreturn]] void noAccuracyEvaluation() {
  QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
}

// Reads back what save writes, in the same order: the header from the raw file, then the matrix
// and the inner model through the deduplicating stream. The holder must outlive both reads, since
// stream is only a borrowed pointer to it.
SomeFunction* loadProjectedInputFunction(vex::qx::IFile* file) {
  beginObjectLoad(file);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  const linalg::Matrix projection = smartLoadMatrix(stream, true);
  std::shared_ptr<SomeFunction> inner(SomeFunction::load(stream));
  if (!inner) layer::inconsistentRecord("The stored projected-input function has no inner model.");
  // Evaluation relies on this match without checking again: project writes projection.rows values
  // and the inner model reads sizeX() of them. At least one row also means that variableInfo can
  // ask for inner input 0.
  if (projection.rows < 1 || projection.cols < 1 || projection.rows != inner->sizeX())
    layer::inconsistentRecord("The stored projection does not match the inner model's input dimension.");
  return details::makeProjectedInputStack(projection, inner);
}

}  // namespace

namespace details {

// Builds the object with the wrappers its inner model supports. Capabilities are probed anew on
// each call, so a model derived from this one, for instance without its error predictor, gets the
// interfaces that fit its own inner model.
ProjectedInputFunction* makeProjectedInputStack(const linalg::Matrix& projection,
                                                const std::shared_ptr<SomeFunction>& inner) {
  // The probabilistic and training-sample layers never go over a projection.
  const Capabilities c = probeCapabilities(*inner);
  // Flags and wrapper types are paired by position, so a wrapper added or moved here needs its
  // flag at the same place in the list below.
  return makeLayerStack<ProjectedInputFunction, StaticallySmoothableFunctionWrapper, SomeFunctionHessianWrapper,
                        SomeFunctionWithSingleErrorPredictorWrapper, SomeFunctionTunableParametersWrapper,
                        AlienableFunctionWrapper, DissolvableFunctionWrapper>(
      {c.isStaticallySmoothable, c.hasHessian, c.hasSingleErrorPredictor, c.hasTunableParameters, c.isAlienable,
       c.isDissolvable},
      projection, inner);
}

}  // namespace details

// Checks nothing itself; create and the loader compare the dimensions before they get here.
ProjectedInputFunction::ProjectedInputFunction(const linalg::Matrix& projection,
                                               const std::shared_ptr<SomeFunction>& inner)
    : projection_(projection), inner_(inner) {}

ProjectedInputFunction::~ProjectedInputFunction() = default;

// Returns null when no wrapper is needed or possible: for an empty projection, or for a square one
// found to be the identity. In those cases, and when a check throws, inner still belongs to the
// caller; otherwise the result takes it over.
SomeFunction* ProjectedInputFunction::create(const linalg::Matrix& projection, SomeFunction* inner, double tolerance) {
  if (!inner) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the inner function is given."));
  if (projection.rows < 1 || projection.cols < 1) return nullptr;
  if (projection.rows != inner->sizeX()) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Projection matrix dimensionality does not conform the inner model "
                                                   "input size: %1% != %2%") %
                  projection.rows % inner->sizeX())
                     .str()));
  }
  if (projection.rows == projection.cols) {
    double largest = 0.0;
    // Entries are compared exactly and one difference counts as 1.0, which ends both loops once it
    // reaches the tolerance. A NaN entry compares unequal and so counts as a difference. With a
    // tolerance of 0 or less the loops do not run, and even an identity gets a stack.
    for (int64_t i = 0; i < projection.rows && largest < tolerance; ++i)
      for (int64_t j = 0; j < projection.cols && largest < tolerance; ++j)
        if (!(projection(i, j) == (i == j ? 1.0 : 0.0))) largest = 1.0;
    if (largest < tolerance) return nullptr;
  }
  // Ownership passes here, so inner is released if building the stack throws.
  const std::shared_ptr<SomeFunction> held(inner);
  return details::makeProjectedInputStack(projection, held);
}

SomeFunction::VariableInfo ProjectedInputFunction::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Output) return inner_->variableInfo(causality, index);
  // Every projected input mixes all inner inputs: the union of their descriptions.
  VariableInfo info = inner_->variableInfo(VariableCausality::Input, 0);
  // Inner descriptions carry inner indices. The caller's index replaces them before each union and
  // once more after the loop, so the result always has the index that was asked for.
  info.index = index;
  for (int64_t k = 1; k < inner_->sizeX(); ++k) {
    VariableInfo next = inner_->variableInfo(VariableCausality::Input, k);
    next.index = index;
    info = unionVariableInfo(info, next);
  }
  info.index = index;
  return info;
}

// The outer input count is the number of columns; the inner model's input count is the number of
// rows.
int64_t ProjectedInputFunction::sizeX() const { return projection_.cols; }

int64_t ProjectedInputFunction::sizeF() const { return inner_->sizeF(); }

// Computes z = P x and writes projection_.rows contiguous values. The factor 0.0 on z lets callers
// pass uninitialised scratch. With rows (1, 2, 0) and (0, 1, 1), x = (1, 2, 4) gives z = (5, 6).
void ProjectedInputFunction::project(const double* x, int64_t incx, double* z) const {
  linalg::details::cblas_dgemv(linalg::CblasRowMajor, linalg::CblasNoTrans, projection_.rows, projection_.cols, 1.0,
                               projection_.data, projection_.ld, x, incx, 0.0, z, 1);
}

// Chain rule: G holds count rows of n derivatives by z, tightly packed and output-major, and the
// result is G P. In the other layout the product is P^T G^T, its transpose, so no separate
// transposition is needed. With P rows (1, 2, 0) and (0, 1, 1), G = (3, 4) gives (3, 10, 4).
void ProjectedInputFunction::projectGradient(const double* G, int64_t count, double* dfdx, int64_t lddfdx,
                                             GradientOutputOrder order) const {
  const int64_t n = projection_.rows, m = projection_.cols;
  if (count == 0) return;
  if (order == GradientFMajor)
    linalg::details::cblas_dgemm(linalg::CblasRowMajor, linalg::CblasNoTrans, linalg::CblasNoTrans, count, m, n, 1.0, G,
                                 n, projection_.data, projection_.ld, 0.0, dfdx, lddfdx);
  else
    linalg::details::cblas_dgemm(linalg::CblasRowMajor, linalg::CblasTrans, linalg::CblasTrans, m, count, n, 1.0,
                                 projection_.data, projection_.ld, G, n, 0.0, dfdx, lddfdx);
}

// The inner gradient goes to scratch because it has n columns while the caller's buffer is laid
// out for sizeX(). It is requested output-major whatever the caller's order, as projectGradient
// expects; that order applies only when the result is written.
bool ProjectedInputFunction::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                  GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t n = projection_.rows, outputs = sizeF();
  details::Scratch z(n);
  project(x, incx, z.data());
  if (!dfdx) return inner_->calc(z.data(), 1, f, incf, nullptr, lddfdx, order);
  details::Scratch G(outputs * n);
  if (!inner_->calc(z.data(), 1, f, incf, G.data(), n, GradientFMajor)) {
    // Only derivatives are filled with NaN here; f keeps what the inner call left in it.
    layer::fillNaNResults(sizeX(), outputs, nullptr, 0, dfdx, lddfdx, order);
    return false;
  }
  projectGradient(G.data(), outputs, dfdx, lddfdx, order);
  return true;
}

bool ProjectedInputFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                       int64_t ldF, int64_t incF) const {
  return calcGradientBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor);
}

// Projects all points into one packed array so that the inner model is called once for the whole
// batch. A null x throws even when count is 0, because it is tested first.
bool ProjectedInputFunction::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                               int64_t ldF, int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                               GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  if (count <= 0) return true;
  // Nothing asked: the point calls tell validity.
  if (!f && !dfdx) return SomeFunction::calcGradientBatch(count, x, ldX, incX, f, ldF, incF, dfdx, ldD, lddfdx, order);
  const int64_t n = projection_.rows, outputs = sizeF(), width = std::max<int64_t>(n, 1);
  std::vector<double> z(static_cast<std::size_t>(count * width), 0.0);
  for (int64_t p = 0; p < count; ++p) project(x + p * ldX, incX, z.data() + p * width);
  if (!dfdx) return inner_->calcBatch(count, z.data(), width, 1, f, ldF, incF);
  // Point p has its block at p * outputs * n, so with 2 outputs and 3 inner inputs point 1 starts
  // at 6. Starting from NaN makes a derivative the inner model leaves unwritten show up as NaN in
  // the result.
  std::vector<double> G(static_cast<std::size_t>(count * outputs * n), std::numeric_limits<double>::quiet_NaN());
  // The batch does not tell which points failed: the point calls do.
  if (!inner_->calcGradientBatch(count, z.data(), width, 1, f, ldF, incF, G.data(), outputs * n, n, GradientFMajor))
    return SomeFunction::calcGradientBatch(count, x, ldX, incX, f, ldF, incF, dfdx, ldD, lddfdx, order);
  for (int64_t p = 0; p < count; ++p)
    projectGradient(G.data() + p * outputs * n, outputs, dfdx + p * ldD, lddfdx, order);
  return true;
}

// The header goes to the raw file before the deduplicating stream is opened on it, and the matrix
// precedes the inner model. The loader depends on this order.
void ProjectedInputFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  smartSaveMatrix(holder.get(), projection_, true);
  inner_->save(holder.get());
}

// The inner model is cloned as well, so the copy does not share the object that writeAllParameters
// changes.
SomeFunction* ProjectedInputFunction::clone() const {
  const std::shared_ptr<SomeFunction> copy(inner_->clone());
  return details::makeProjectedInputStack(projection_, copy);
}

// Exactly one predictor is accepted; none or several end in the exception. Since
// noAccuracyEvaluation does not return, errors is not null on the last line.
const SomeErrorPredictor& ProjectedInputFunction::innerPredictor() const {
  const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  if (!errors || errors->size() != 1) noAccuracyEvaluation();
  return errors->getErrorPredictor(0);
}

// Estimates are made at the projected point and their gradients carried back as in calc. The point
// and the predictor are checked before the early return, so a model without a predictor throws
// even when no output is requested.
void ProjectedInputFunction::errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors,
                                             double* gradients, int64_t ldGradients, GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  const SomeErrorPredictor& predictor = innerPredictor();
  if (!errors && !gradients) return;
  const int64_t n = projection_.rows;
  details::Scratch z(n);
  project(x, incx, z.data());
  if (!gradients) {
    predictor.calc(z.data(), 1, errors, incErrors, nullptr, ldGradients, order);
    return;
  }
  // The predictor writes as many estimates as it says, one or one per output.
  const int64_t count = predictor.sizeF();
  details::Scratch G(count * n);
  predictor.calc(z.data(), 1, errors, incErrors, G.data(), n, GradientFMajor);
  projectGradient(G.data(), count, gradients, ldGradients, order);
}

// Name, description and flags are the inner predictor's own, as the projection changes only where
// it is evaluated.
const std::string& ProjectedInputFunction::errorPredictorName() const {
  return layer::innerPredictorInfo(*inner_).name();
}

const std::string& ProjectedInputFunction::errorPredictorDescription() const {
  return layer::innerPredictorInfo(*inner_).description();
}

int ProjectedInputFunction::errorPredictorFlags() const { return layer::innerPredictorInfo(*inner_).flags(); }

// If the inner model has no error prediction interface, or returns null from it, the new stack
// shares the inner model with this one instead of copying it.
SomeFunction* ProjectedInputFunction::removeErrorPrediction() const {
  std::shared_ptr<SomeFunction> replaced;
  if (const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get()))
    replaced.reset(errors->removeErrorPrediction());
  return details::makeProjectedInputStack(projection_, replaced ? replaced : inner_);
}

// Turns smoothing factors given for the outer inputs into factors for the inner inputs and lets
// the inner model do the smoothing. Returns null when the inner model cannot be smoothed or yields
// no clone. Each side of factors must be 1 or the full size.
SomeFunction* ProjectedInputFunction::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  const auto* smooth = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smooth) return nullptr;
  const int64_t n = projection_.rows, m = projection_.cols, outputs = sizeF();
  // The factors of every output and input, read with broadcasting over a side of 1.
  linalg::Matrix full(outputs, m);
  for (int64_t i = 0; i < outputs; ++i)
    for (int64_t j = 0; j < m; ++j) {
      if (outputMajor)
        full(i, j) = factors(factors.rows == 1 ? 0 : i, factors.cols == 1 ? 0 : j);
      else
        full(i, j) = factors(factors.rows == 1 ? 0 : j, factors.cols == 1 ? 0 : i);
    }
  // Into projected coordinates: R = S P^T, each inner input normalised by its row sum of P.
  linalg::Matrix R(outputs, n);
  linalg::cblas_dgemm(false, true, 1.0, full, projection_, 0.0, R);
  for (int64_t k = 0; k < n; ++k) {
    double s = 0.0;
    for (int64_t j = 0; j < m; ++j) s += projection_(k, j);
    // Dividing by the row sum makes a weighted mean: row (1, 3) with factors 0.5 and 0.1 gives 0.8
    // / 4 = 0.2. A row whose entries cancel, such as (1, -1), has no usable sum, so its scale and
    // hence its finite factors become 0.
    const double scale = std::fabs(s) >= std::ldexp(1.0, -52) ? 1.0 / s : 0.0;
    for (int64_t i = 0; i < outputs; ++i) {
      // Weights of mixed sign can leave the range 0 to 1: row (2, -1) with factors 1 and 0 gives
      // 2, which is cut to 1. A NaN also becomes 1.
      const double v = std::fabs(R(i, k) * scale);
      R(i, k) = std::isnan(v) ? 1.0 : std::min(v, 1.0);
    }
  }
  const std::shared_ptr<SomeFunction> smoothed(smooth->createSmoothClone(R, true));
  if (!smoothed) return nullptr;
  return details::makeProjectedInputStack(projection_, smoothed);
}

bool ProjectedInputFunction::isSmoothed() const {
  const auto* smooth = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  return smooth && smooth->isSmoothed();
}

// An inner model without the smoothing interface is cloned, so the caller still gets a new stack.
SomeFunction* ProjectedInputFunction::stripSmoothingInterface() const {
  const auto* smooth = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  const std::shared_ptr<SomeFunction> stripped(smooth ? smooth->stripSmoothingInterface() : inner_->clone());
  if (!stripped) return nullptr;
  return details::makeProjectedInputStack(projection_, stripped);
}

// Computes P^T H P for each output, H being the inner Hessian at the projected point. An inner
// model without Hessians gives NaN throughout the requested part.
void ProjectedInputFunction::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx,
                                              double* hessian, int64_t blockStride, int64_t rowStride) const {
  if (mode < HessianFull || mode > HessianDiagonalOnly)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid Hessian calculation mode requested"));
  const int64_t n = projection_.rows, m = projection_.cols, outputs = sizeF();
  const auto* inner = dynamic_cast<const SomeFunctionHessian*>(inner_.get());
  if (!inner) {
    fillHessianMatrix(std::numeric_limits<double>::quiet_NaN(), m, outputs, mode, hessian, blockStride, rowStride);
    return;
  }
  const int properties = inner->getHessianProperties();
  // With this bit set the result is zero everywhere, so neither x is read nor the inner model
  // called.
  if (properties & 2) {
    fillHessianMatrix(0.0, m, outputs, mode, hessian, blockStride, rowStride);
    return;
  }
  layer::requireInputPoint(x);
  if (!hessian) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to Hessian matrix buffer given"));
  details::Scratch z(n);
  project(x, incx, z.data());
  std::vector<double> H(static_cast<std::size_t>(outputs * n * n));
  // The full inner Hessian is needed in every mode, since even one diagonal entry of the projected
  // result mixes all entries of H.
  inner->calculateHessian(HessianFull, z.data(), 1, H.data(), n * n, n);
  const linalg::Matrix& P = projection_;
  std::vector<double> v(static_cast<std::size_t>(n));
  for (int64_t w = 0; w < outputs; ++w) {
    const double* Hw = H.data() + w * n * n;
    double* out = hessian + w * blockStride;
    if (mode == HessianDiagonal || mode == HessianDiagonalOnly) {
      const linalg::Matrix view(n, n, const_cast<double*>(Hw), n);
      // Diagonal entry r is p_r^T H p_r, with p_r column r of P. It keeps its place in the full
      // matrix: with rowStride 3 the entries go to 0, 4 and 8.
      for (int64_t r = 0; r < m; ++r) out[r * (rowStride + 1)] = linalg::xtAx(view, P.col(r));
      continue;
    }
    // The product with H is done once per column and reused for each entry of it. With one inner
    // input, P = (2, 3) and H = 5, column c = 1 gives v = 15 and the entries 30 and 45.
    for (int64_t c = 0; c < m; ++c) {
      // v = H_w^T p_c
      for (int64_t k = 0; k < n; ++k) {
        double s = 0.0;
        for (int64_t l = 0; l < n; ++l) s += Hw[l * n + k] * P(l, c);
        v[static_cast<std::size_t>(k)] = s;
      }
      const auto entry = [&](int64_t r) {
        double s = 0.0;
        for (int64_t k = 0; k < n; ++k) s += P(k, r) * v[static_cast<std::size_t>(k)];
        return s;
      };
      if (mode == HessianUpper) {
        for (int64_t r = 0; r <= c; ++r) out[r * rowStride + c] = entry(r);
      } else {
        // Bit 1 allows half the work: only entries up to the diagonal are computed, and full mode
        // mirrors them after the loop. In lower mode the part above the diagonal is left
        // untouched.
        const bool lowerOnly = mode == HessianLower || (properties & 1);
        for (int64_t r = 0; r < (lowerOnly ? c + 1 : m); ++r) out[c * rowStride + r] = entry(r);
      }
    }
    if (mode == HessianFull && (properties & 1)) linalg::copyLowerToUpper(m, out, rowStride);
  }
}

// The inner flags hold for the projected Hessian too, because P^T H P is symmetric when H is and
// zero when H is.
int ProjectedInputFunction::getHessianProperties() const {
  const auto* inner = dynamic_cast<const SomeFunctionHessian*>(inner_.get());
  return inner ? inner->getHessianProperties() : 0;
}

// Without tunable parameters the count is 0, and reading or writing them does nothing.
int64_t ProjectedInputFunction::tunableParametersCount() const {
  const auto* tunable = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get());
  return tunable ? tunable->tunableParametersCount() : 0;
}

void ProjectedInputFunction::readAllParameters(double* destination, int64_t increment) const {
  if (const auto* tunable = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    tunable->readAllParameters(destination, increment);
}

void ProjectedInputFunction::writeAllParameters(const double* source, int64_t increment) {
  // The parameters are the inner model's, shared with every stack that holds it.
  if (auto* tunable = dynamic_cast<SomeFunctionTunableParameters*>(inner_.get()))
    tunable->writeAllParameters(source, increment);
}

// The parameters belong to the inner model and P does not depend on them, so only the point is
// projected and the Jacobian needs no chain rule.
void ProjectedInputFunction::calculateParametersJacobian(const double* x, int64_t incx,
                                                         linalg::SparseBlockMatrixCallback& jacobian,
                                                         GradientOutputOrder order, const double* outputs,
                                                         int64_t incOutputs) const {
  const auto* tunable = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get());
  if (!tunable) return;
  layer::requireInputPoint(x);
  details::Scratch z(projection_.rows);
  project(x, incx, z.data());
  tunable->calculateParametersJacobian(z.data(), 1, jacobian, order, outputs, incOutputs);
}

std::vector<std::shared_ptr<SomeFunction>> ProjectedInputFunction::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(inner_.get());
  if (!dissolvable) QV_THROW(ex::FeatureNotSupported());
  std::vector<std::shared_ptr<SomeFunction>> parts = dissolvable->decomposeModelOutputs(outputs, grouped);
  // Each part still expects projected inputs, so it gets the same projection. The new stack takes
  // its own share of the part before reset drops the one held here.
  for (auto& part : parts) part.reset(details::makeProjectedInputStack(projection_, part));
  return parts;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
