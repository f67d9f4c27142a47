/*
 * Evaluates, fits, smooths, stores and exports a tensor factor whose regressors are the outputs of
 * a basis function followed by a constant 1. The evaluation, the least-squares fit and both code
 * generators must agree on that order, with the constant at index sizeF(), because weights are
 * matched to regressors by position. The fit evaluates the basis again at the stored points and
 * adds both ridge terms to the diagonal. Smoothing therefore changes just one number here and
 * shows up in the weights at the next calculateWeights.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/HDATensorFactor.h"

#include "core/RawIO.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/StaticSmoothing.h"
#include "tarn/ta/CholeskySolve.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;

namespace {

// Both record versions stay readable. Saving uses the signature of registration2, so the layout
// written by save has to match what loadVersion2 reads.
const ObjectLoader<TensorFactor> registration1(signatures::TA_HDATensorFactor_V1, &HDATensorFactor::loadVersion1);
const ObjectLoader<TensorFactor> registration2(signatures::TA_HDATensorFactor_V2, &HDATensorFactor::loadVersion2);

// Set while the library loads, before any smoothing.
HDATensorFactor::VariabilitySource gVariabilitySource = nullptr;

}  // namespace

void HDATensorFactor::setVariabilitySource(VariabilitySource source) { gVariabilitySource = source; }

// Leaves the search for the ridge term to calculateIsotropicSmoothingRegularization, which gets a
// callback that makes a variability calculator for given factors. The in-place flag has no effect,
// since values is merely handed on as const.
void HDATensorFactor::smooth(const linalg::Vector& smoothing, Matrix& values, bool) {
  const VariabilitySource source = gVariabilitySource;
  const auto calculator = [this, source, &values](const linalg::Vector& factors) -> VariabilityCalculator* {
    // The missing source is reported inside the callback, so a call that needs no calculator still
    // succeeds in a program without the training code.
    if (!source)
      QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                   "Smoothing of an HDA tensor factor needs the model training library."));
    return source(*basis_, points_, values, factors);
  };
  const double lambda = calculateIsotropicSmoothingRegularization(smoothing, calculator, false);
  // The result replaces the earlier smoothing term instead of adding to it, so repeated smoothing
  // does not pile up.
  if (std::isfinite(lambda)) smoothingRegularization_ = lambda;
}

HDATensorFactor::HDATensorFactor(std::shared_ptr<const SomeFunction> basisFunctions, double regularization,
                                 double smoothingRegularization, const Matrix& points)
    : basis_(std::move(basisFunctions)),
      regularization_(regularization),
      smoothingRegularization_(smoothingRegularization),
      points_(points) {
  // The null test must come first, because the conditions after it call through the pointer.
  if (!basis_ || basis_->sizeX() < 1 || basis_->sizeF() < 1 || points_.rows < 1 || points_.cols != basis_->sizeX())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("HDA tensor factor parts do not fit"));
}

TensorFactor* HDATensorFactor::loadVersion1(vex::qx::IFile* file) { return load(file, 1); }
TensorFactor* HDATensorFactor::loadVersion2(vex::qx::IFile* file) { return load(file, 2); }

TensorFactor* HDATensorFactor::load(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  double regularization = 0.0, smoothing = 0.0;
  vex::qx::ifile::raw_load<double>(file, 1, &regularization);
  // A version 1 record has no smoothing term. The value stays 0.0, and the loaded factor counts as
  // not smoothed.
  if (version >= 2) vex::qx::ifile::raw_load<double>(file, 1, &smoothing);
  Matrix points;
  linalg::loadMatrix(file, points);
  std::shared_ptr<const SomeFunction> basis(SomeFunction::load(file));
  if (!basis) QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to load HDA function"));
  // The constructor checks that the parts fit. Here they come from a record, so a mismatch is
  // reported as a read error and not as a wrong argument.
  try {
    return new HDATensorFactor(basis, regularization, smoothing, points);
  } catch (const ex::WrongArgumentException&) {
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to load HDA tensor factor"));
  }
}

void HDATensorFactor::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration2.signature);
  vex::qx::ifile::raw_save<double>(file, 1, &regularization_);
  vex::qx::ifile::raw_save<double>(file, 1, &smoothingRegularization_);
  linalg::saveMatrix(file, points_);
  basis_->save(file);
}

SomeFunction::VariableInfo HDATensorFactor::variableInfo(int64_t index) const {
  return basis_->variableInfo(SomeFunction::VariableCausality::Input, index);
}

void HDATensorFactor::calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors,
                                          double* gradient, int64_t ldGradient, int gradientLayout) const {
  const int64_t m = basis_->sizeF(), d = basis_->sizeX();
  // The basis fills the first m regressors and their derivatives, and the intercept follows. With
  // m = 3 and incRegressors = 2 the basis uses positions 0, 2 and 4 and the constant goes to 6, so
  // the buffer needs room for m + 1 strided values.
  basis_->calc(x, incX, regressors, incRegressors, gradient, ldGradient,
               gradientLayout == 0 ? GradientFMajor : GradientXMajor);
  if (regressors) regressors[m * incRegressors] = 1.0;
  if (gradient)
    for (int64_t j = 0; j < d; ++j) details::factorGradientAt(gradient, ldGradient, gradientLayout, m, j) = 0.0;
}

// Solves the normal equations: G collects R'R and B collects R'Y, where R has one row per point
// and p columns. Neither depends on how the rows are split into blocks, apart from rounding.
linalg::FNDArray HDATensorFactor::calculateWeights(const linalg::FNDArray& values) const {
  const Matrix Y = details::unfoldMode0(values);
  const int64_t N = points_.rows, p = regressorsCount(), m = basis_->sizeF();
  if (Y.rows != N) QV_THROW(linalg::UnconformedDimensions());
  Matrix G(p, p), B(p, Y.cols);
  // The first attempt takes all N rows as one block. Each failed allocation halves the block, so
  // 1000 rows are tried as 1000, 500, 250 and so on, and the exception passes on once a single row
  // does not fit either.
  for (int64_t h = N;;) {
    try {
      // An attempt that ran out of memory may already have added some blocks, so both sums start
      // again from zero.
      G.fill(0.0);
      B.fill(0.0);
      for (int64_t r0 = 0; r0 < N; r0 += h) {
        const int64_t b = std::min(h, N - r0);
        Matrix R(b, p);
        toolbox::parallel::parallelFor(
            b,
            [&](int64_t begin, int64_t end) {
              for (int64_t i = begin; i < end; ++i) {
                basis_->calc(points_.rowPtr(r0 + i), 1, R.rowPtr(i), 1, nullptr, 0, GradientFMajor);
                R(i, m) = 1.0;
              }
            },
            toolbox::parallel::planStaticParFor(b, 0));
        // The factor 1.0 on G and B adds this block to the earlier ones. The rank update touches
        // the lower triangle alone, which is why it is mirrored after the loop.
        linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, R, 1.0, G);
        linalg::cblas_dgemm(true, false, 1.0, R, Y.subarray(r0, r0 + b - 1, 0, Y.cols - 1), 1.0, B);
      }
      break;
    } catch (const std::bad_alloc&) {
      if (h / 2 < 1) throw;
      h /= 2;
    }
  }
  linalg::copyLowerToUpper(p, G.data, G.ld);
  // The loop runs over all p regressors, so the intercept is penalized like the basis functions.
  for (int64_t i = 0; i < p; ++i) G(i, i) += regularization_ + smoothingRegularization_;
  // The solve overwrites B with the weights, which are then folded back with p as the extent of
  // mode 0.
  inplaceSolveCholesky(false, G, B);
  return details::foldMode0(values, p, B);
}

TensorFactor* HDATensorFactor::clone() const {
  return new HDATensorFactor(std::shared_ptr<const SomeFunction>(basis_->clone()), regularization_,
                             smoothingRegularization_, points_.clone());
}

std::string HDATensorFactor::writeHRF(HRFWriter& writer) const {
  const SomeFunction& basis = *basis_;
  const std::string aux =
      writer.writeNestedFunction("hdaRegressors", [&basis](HRFWriter& w) { return basis.writeHRF(w); });
  writer.setFunctionDescription("HDA tensor factor");
  using A = HRFWriter::ArgumentType;
  const int64_t m = basis_->sizeF(), d = basis_->sizeX(), p = regressorsCount();
  model::codegen::CodeStream b;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "varargin", A::options(), "");
    b << "  output = [" << aux << "(input, varargin{:}); ones(1, size(input, 2))];\n";
  } else if (writer.isC99()) {
    details::declareFactorRoutineArguments(
        writer, d, (model::codegen::classicFormat("non-zero part of HDA terms (max. %1% elements)") % p).str());
    b << "  *nonzeroStart = 0;\n  *nonzeroLength = " << p << ";\n\n  " << aux
      << "(X, incX, F, incF, gradF, ldGradF, options);\n\n"
      << "  if(0 != F) {\n    /* append intercept */\n    F[" << m << " * incF] = 1.;\n  }\n\n"
      << "  if(0 != gradF) {\n    " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options")
      << "\n    " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options")
      << "\n    double* const interceptGradient = gradF + " << m << " * nextDF;\n";
    // Up to three inputs the zeroing is written out, one assignment per input; from four on a loop
    // is generated.
    if (d >= 4) {
      b << "    int j;\n\n    for(j = 0; j < " << d << "; ++ j) {\n      interceptGradient[j * nextDX] = 0.;\n    }\n";
    } else {
      b << "\n";
      for (int64_t j = 0; j < d; ++j) b << "    interceptGradient[" << j << " * nextDX] = 0.;\n";
    }
    b << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

std::string HDATensorFactor::exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const auto* alienable = dynamic_cast<const AlienableFunction*>(basis_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string nested = name + "HDARegressors";
  const std::vector<unsigned char> key = codegen::serializeModel(*basis_);
  // The serialized basis is the key of the nested class. With a null subgenerator nothing is
  // exported, while the code below still calls the class by the name in nested.
  if (AlienCodeGenerator* inner = generator.createSubgenerator(nested, std::vector<char>(key.begin(), key.end())))
    alienable->exportModel(*inner);
  const int64_t m = basis_->sizeF(), d = basis_->sizeX(), p = regressorsCount();
  model::codegen::CodeStream b;
  // The generated dYdX borrows the first m rows of dFdX, so the nested call writes its derivatives
  // straight into the result. The last row keeps the zeros of the initialization, the derivative
  // of the intercept.
  b << "nonzeroStart = 0;\nnonzeroLength = " << p << ";\n\n"
    << "if (dFdX != null) {\n  BLASX.initialize(" << d << ", dFdX, 0.0);\n"
    << "  double[][] dYdX = new double[" << m << "][]; /* partial derivatives without intercept */\n\n"
    << "  for (int i = 0; i < " << m << "; ++i) {\n    dYdX[i] = dFdX[i];\n  }\n\n"
    << "  if (!" << nested << ".Calc(X, F, dYdX)) {\n    return false;\n  }\n\n"
    << "  if (F != null) {\n    F[" << m << "] = 1.0; /* intercept */\n  }\n"
    << "} else if (F != null) {\n  if (!" << nested << ".Calc(X, F, null)) {\n    return false;\n  }\n\n  F[" << m
    << "] = 1.0; /* intercept */\n}\n\nreturn true;\n";
  return details::defineFactorMethod(generator, name, b.str(), "HDA tensor factor");
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
