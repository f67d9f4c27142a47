/*
 * Evaluates, fits, stores and exports a linear factor whose regressors are the used inputs after
 * normalization, followed by a constant 1. The constructor enforces the size rule that the other
 * methods index by: n used inputs give n + 1 design columns. The order, used inputs first and
 * intercept last, is repeated in the numeric evaluation, the generated code and the design matrix,
 * so a change to it has to be made in each of them. Fitting reads the stored design matrix, while
 * evaluation and export work from the normalizer alone.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/LRTensorFactor.h"

#include "core/RawIO.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/ta/CholeskySolve.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;

namespace {

// Ties the signature to the loader during static initialization. save() writes the signature held
// by this same object, so the saved and the registered signature cannot drift apart.
const ObjectLoader<TensorFactor> registration(signatures::TA_LRTensorFactor_V1, &LRTensorFactor::loadVersion1);

}  // namespace

LRTensorFactor::LRTensorFactor(double regularization, std::shared_ptr<const MinmaxDataNormalizer> normalizer,
                               const Matrix& designMatrix)
    : regularization_(regularization), normalizer_(std::move(normalizer)), designMatrix_(designMatrix) {
  // The null test must come first, because the later operands dereference the normalizer. The
  // extra column is the intercept: 3 used inputs require a design matrix of 4 columns.
  if (!normalizer_ || normalizer_->usedSize() < 1 || designMatrix_.cols != normalizer_->usedSize() + 1 ||
      designMatrix_.rows < 1)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("LR tensor factor parts do not fit"));
}

// Reads the parts in the order save() writes them: header, regularization, normalizer, design
// matrix. Changing one side alone makes stored models unreadable.
TensorFactor* LRTensorFactor::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  double regularization = 0.0;
  vex::qx::ifile::raw_load<double>(file, 1, &regularization);
  std::shared_ptr<const MinmaxDataNormalizer> normalizer(ObjectLoader<MinmaxDataNormalizer>::load(file));
  Matrix design;
  linalg::loadMatrix(file, design);
  // Parts that load one by one may still disagree in size. The constructor detects that, and its
  // argument error is turned into a read error because the cause is the stored data, not the
  // caller.
  try {
    return new LRTensorFactor(regularization, normalizer, design);
  } catch (const ex::WrongArgumentException&) {
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to load LR tensor factor"));
  }
}

void LRTensorFactor::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  vex::qx::ifile::raw_save<double>(file, 1, &regularization_);
  normalizer_->save(file);
  linalg::saveMatrix(file, designMatrix_);
}

SomeFunction::VariableInfo LRTensorFactor::variableInfo(int64_t index) const {
  return normalizer_->variableInfo(SomeFunction::VariableCausality::Input, index, false, nullptr);
}

int64_t LRTensorFactor::sizeX() const { return normalizer_->size(); }

// Either output may be null and is then skipped. The gradient has n + 1 rows, one per regressor,
// and d columns, one per input of the axis, whether the normalizer uses that input or not.
void LRTensorFactor::calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors,
                                         double* gradient, int64_t ldGradient, int gradientLayout) const {
  const int64_t n = normalizer_->usedSize(), d = sizeX();
  if (regressors) {
    normalizer_->apply(x, incX, regressors, incRegressors);
    regressors[n * incRegressors] = 1.0;
  }
  if (gradient) {
    for (int64_t i = 0; i <= n; ++i)
      for (int64_t k = 0; k < d; ++k) details::factorGradientAt(gradient, ldGradient, gradientLayout, i, k) = 0.0;
    // used[i] is the input behind regressor i, and the gain is indexed by input, not by regressor.
    // With d = 3 and used inputs 0 and 2, the entries (0, 0) and (1, 2) receive gains; the others,
    // including the intercept row, keep the zeros written above.
    const linalg::IndexVector& used = normalizer_->usedComponents();
    for (int64_t i = 0; i < n; ++i)
      details::factorGradientAt(gradient, ldGradient, gradientLayout, i, used[i]) = normalizer_->gain()[used[i]];
  }
}

// Solves the normal equations through a Cholesky factorization. For design rows (0, 1) and (1, 1),
// values 1 and 3 and no regularization, G is [1 1; 1 2] and the weights are slope 2 and intercept
// 1.
linalg::FNDArray LRTensorFactor::calculateWeights(const linalg::FNDArray& values) const {
  const Matrix Y = details::unfoldMode0(values);
  const Matrix& P = designMatrix_;
  if (Y.rows != P.rows) QV_THROW(linalg::UnconformedDimensions());
  const int64_t p = P.cols;
  Matrix G(p, p, 0.0);
  linalg::cblas_dgemm(true, false, 1.0, P, P, 0.0, G);
  // The ridge term is added to the whole diagonal, so the intercept is shrunk along with the
  // slopes.
  for (int64_t i = 0; i < p; ++i) G(i, i) += regularization_;
  Matrix T(p, P.rows);
  linalg::transpose(P, T);
  // T enters as the transposed design matrix and is overwritten with the solution, which then maps
  // values straight to weights.
  inplaceSolveCholesky(false, G, T);
  Matrix W(p, Y.cols);
  linalg::cblas_dgemm(false, false, 1.0, T, Y, 0.0, W);
  return details::foldMode0(values, p, W);
}

// The normalizer is shared, which works because it is held as const; the design matrix is cloned
// explicitly.
TensorFactor* LRTensorFactor::clone() const {
  return new LRTensorFactor(regularization_, normalizer_, designMatrix_.clone());
}

std::string LRTensorFactor::writeHRF(HRFWriter& writer) const {
  const MinmaxDataNormalizer& normalizer = *normalizer_;
  // The normalizer is written as a nested function first, since the body below needs the name this
  // returns.
  const std::string N = writer.writeNestedFunction(
      "normalizeInput", [&normalizer](HRFWriter& w) { return normalizer.writeHRF(true, w); });
  writer.setFunctionDescription("LR (linear) tensor factor");
  using A = HRFWriter::ArgumentType;
  const int64_t n = normalizer_->usedSize(), d = sizeX();
  model::codegen::CodeStream b;
  b << std::scientific;
  b.precision(17);
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "varargin", A::options(), "");
    // Points are the columns of input here, so the intercept is a row of ones placed under the
    // normalized rows.
    b << "  output = [" << N << "(input, varargin{:}); ones(1, size(input, 2))];\n";
  } else if (writer.isC99()) {
    details::declareFactorRoutineArguments(
        writer, d, (model::codegen::classicFormat("non-zero part of LR0 terms (max. %1% elements)") % (n + 1)).str());
    b << "  *nonzeroStart = 0;\n  *nonzeroLength = " << (n + 1) << ";\n\n  if(0 != F) {\n    " << N
      << "(X, incX, F, incF); /* linear terms */\n    F[" << n << " * incF] = 1.; /* intercept */\n  };\n\n"
      << "  if(0 != gradF) {\n    " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options")
      << "\n    " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n\n";
    // Writes one assignment per gradient entry, zeros included, so the generated code needs no
    // prior clearing. Two used inputs out of three give 6 lines here and 3 more for the intercept
    // row.
    const linalg::IndexVector& used = normalizer_->usedComponents();
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < d; ++j)
        b << "    gradF[" << i << " * nextDF + " << j
          << " * nextDX] = " << (used[i] == j ? writer.formatDouble(normalizer_->gain()[j], 0) : std::string("0."))
          << ";\n";
    for (int64_t j = 0; j < d; ++j) b << "    gradF[" << n << " * nextDF + " << j << " * nextDX] = 0.;\n";
    b << "  };\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

// Unlike writeHRF(), this inlines the normalization as gain * (x - minimum) + lower bound instead
// of calling a nested function.
std::string LRTensorFactor::exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const auto number = [&generator](double x) { return generator.formatDouble(x); };
  const int64_t n = normalizer_->usedSize(), d = sizeX();
  const linalg::IndexVector& used = normalizer_->usedComponents();
  const double c = normalizer_->lowerBound();
  model::codegen::CodeStream b;
  b << "nonzeroStart = 0;\nnonzeroLength = " << (n + 1) << ";\n\nif (F != null) {\n";
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j = used[i];
    const double s = normalizer_->gain()[j], t = normalizer_->minimum()[j];
    const std::string x = "X[" + std::to_string(j) + "]";
    b << "  F[" << i << "] = ";
    if (s != 0.0) {
      // The sign of the minimum selects the operator, so no doubled minus appears: a minimum of -2
      // is written as x + 2, and a minimum of 0 drops the parentheses. The lower bound below is
      // treated the same way.
      b << number(s) << " * "
        << (t < 0   ? "(" + x + " + " + number(-t) + ")"
            : t > 0 ? "(" + x + " - " + number(t) + ")"
                    : x);
      if (c < 0) b << " - " << number(-c);
      if (c > 0) b << " + " << number(c);
    } else {
      // With a zero gain the input has no influence, so the regressor is just the lower bound.
      b << number(c);
    }
    b << ";\n";
  }
  // The initialize call has to precede the assignments below, which set just the gain entries; the
  // remaining entries, including the intercept row, rely on it for their zeros.
  b << "  F[" << n << "] = 1.0;\n}\n\nif (dFdX != null) {\n  BLASX.initialize(" << d << ", dFdX, 0.0);\n";
  for (int64_t i = 0; i < n; ++i)
    b << "  dFdX[" << i << "][" << used[i] << "] = " << number(normalizer_->gain()[used[i]]) << ";\n";
  b << "}\n\nreturn true;\n";
  return details::defineFactorMethod(generator, name, b.str(), "LR (linear) tensor factor");
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
