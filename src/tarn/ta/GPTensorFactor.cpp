/*
 * Evaluates one factor of a tensor model as a Gaussian process, with one regressor per training
 * point: the covariance between that point and the normalized input. Smoothing blends this
 * covariance with a scaled linear kernel. The same blend has to appear in the regressors, their
 * gradient, the Gram matrix used to solve for weights and both code generators, because weights
 * fit only the regressors they were solved for. smooth() sets the blend state that the other
 * methods read, so it belongs before calculateWeights(). Saving writes the parts and then the
 * training points, and loading reads them in that order.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/GPTensorFactor.h"

#include "core/RawIO.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/ta/CallWorkspace.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Version 2 streams lack the two blend values and version 3 streams have them. Saving uses the
// version 3 signature, so a factor loaded from version 2 is written back as version 3.
const ObjectLoader<TensorFactor> version2(signatures::TA_GPTensorFactor_V2, &GPTensorFactor::loadVersion2);
const ObjectLoader<TensorFactor> version3(signatures::TA_GPTensorFactor_V3, &GPTensorFactor::loadVersion3);

// 2^-52, the gap between 1 and the next double.
constexpr double kEpsilon = 0x1p-52;

}  // namespace

// Takes training points that are already normalized and hold just the used inputs, one point per
// row; calculateRegressors() compares them directly with the normalized x.
GPTensorFactor::GPTensorFactor(std::shared_ptr<const GP::CovarianceCalculator> covariance,
                               std::shared_ptr<const StdDataNormalizer> normalizer, double noiseVariance,
                               const Matrix& trainPoints)
    : covariance_(std::move(covariance)),
      normalizer_(std::move(normalizer)),
      noiseVariance_(noiseVariance),
      trainPoints_(trainPoints) {
  // The null tests come first, so the later terms can dereference both pointers. With 5 inputs of
  // which 3 are used, the points need 3 columns and the covariance must have 3 inputs.
  if (!covariance_ || !normalizer_ || trainPoints_.rows < 1 || normalizer_->usedSize() < 1 ||
      trainPoints_.cols != normalizer_->usedSize() || covariance_->sizeX() != trainPoints_.cols)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("GP tensor factor parts do not fit"));
}

void GPTensorFactor::saveValue(vex::qx::IFile* file, double v) { vex::qx::ifile::raw_save<double>(file, 1, &v); }

double GPTensorFactor::loadValue(vex::qx::IFile* file) {
  double v = 0.0;
  vex::qx::ifile::raw_load<double>(file, 1, &v);
  return v;
}

// Reads in exactly the order saveParts() writes: covariance, normalizer, noise variance, nugget,
// then the blend values. A change of order in one needs the same change in the other.
GPTensorFactor::StoredParts GPTensorFactor::loadParts(vex::qx::IFile* file, bool withBlend) {
  beginObjectLoad(file);
  StoredParts parts;
  parts.covariance.reset(ObjectLoader<GP::CovarianceCalculator>::load(file));
  parts.normalizer.reset(ObjectLoader<StdDataNormalizer>::load(file));
  parts.noiseVariance = loadValue(file);
  parts.nugget = loadValue(file);
  // Without a blend in the stream, both fields stay as StoredParts initializes them, and nothing
  // more is read, so the stream is left at the training points.
  if (withBlend) {
    parts.smoothingFactor = loadValue(file);
    parts.linearScale = loadValue(file);
  }
  return parts;
}

void GPTensorFactor::saveParts(vex::qx::IFile* file, const std::string& signature) const {
  beginObjectSave(file, signature);
  covariance_->save(file);
  normalizer_->save(file);
  saveValue(file, noiseVariance_);
  saveValue(file, nugget_);
  saveValue(file, smoothingFactor_);
  saveValue(file, linearScale_);
}

// Puts the stored numbers back directly instead of calling smooth(), which would derive the scale
// and the nugget anew.
void GPTensorFactor::restoreSmoothing(const StoredParts& parts) {
  nugget_ = parts.nugget;
  smoothingFactor_ = parts.smoothingFactor;
  linearScale_ = parts.linearScale;
}

// The training points follow the parts in the stream. Parts that do not fit together are reported
// as a read error, since here the cause is the stream and not a caller's argument. The caller owns
// the result.
TensorFactor* GPTensorFactor::load(vex::qx::IFile* file, int version) {
  const StoredParts parts = loadParts(file, version >= 3);
  Matrix points;
  linalg::loadMatrix(file, points);
  std::unique_ptr<GPTensorFactor> factor;
  try {
    factor.reset(new GPTensorFactor(parts.covariance, parts.normalizer, parts.noiseVariance, points));
  } catch (const ex::WrongArgumentException&) {
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to load GP function"));
  }
  factor->restoreSmoothing(parts);
  return factor.release();
}

TensorFactor* GPTensorFactor::loadVersion2(vex::qx::IFile* file) { return load(file, 2); }
TensorFactor* GPTensorFactor::loadVersion3(vex::qx::IFile* file) { return load(file, 3); }

void GPTensorFactor::save(vex::qx::IFile* file) const {
  saveParts(file, version3.signature);
  linalg::saveMatrix(file, trainPoints_);
}

// The index counts the original inputs, including those the normalizer does not use.
SomeFunction::VariableInfo GPTensorFactor::variableInfo(int64_t index) const {
  return normalizer_->variableInfo(SomeFunction::VariableCausality::Input, index, false, nullptr);
}

// The number of original inputs, which can exceed the number of columns of trainPoints_.
int64_t GPTensorFactor::sizeX() const { return normalizer_->size(); }

// Computes regressor i as (1 - s) * cov(u, X_i) + s * c * (u . X_i + 1), where u is the normalized
// x, s the smoothing factor and c the linear scale. A null regressors or gradient pointer skips
// that part.
void GPTensorFactor::calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors,
                                         double* gradient, int64_t ldGradient, int gradientLayout) const {
  const int64_t n = trainPoints_.rows, k = trainPoints_.cols, d = sizeX();
  // One buffer serves both halves: u takes the first k entries, and g, the gradient with respect
  // to u, the next k.
  CallWorkspace<double, 32> work(2 * k);
  double* u = work.data();
  double* g = u + k;
  std::fill(u, u + 2 * k, 0.0);
  normalizer_->apply(x, incX, u, 1);
  const double s = smoothingFactor_, c = linearScale_;
  const linalg::IndexVector& active = normalizer_->usedComponents();
  for (int64_t i = 0; i < n; ++i) {
    const double* X = trainPoints_.rowPtr(i);
    if (regressors) {
      double r = covariance_->calc(u, 1, X, 1);
      if (blended()) {
        double dot = 0.0;
        for (int64_t j = 0; j < k; ++j) dot += u[j] * X[j];
        // With s = 0.25, c = 0.1, a covariance of 0.8 and a dot product of 3, this gives 0.75 *
        // 0.8 + 0.025 * 4 = 0.7.
        r = (1.0 - s) * r + s * c * (dot + 1.0);
      }
      regressors[i * incRegressors] = r;
    }
    if (gradient) {
      covariance_->calcGradient(u, 1, X, 1, g, 1);
      // The derivative of the blend by u[j]; the constant 1 of the linear kernel drops out.
      if (blended())
        for (int64_t j = 0; j < k; ++j) g[j] = (1.0 - s) * g[j] + s * c * X[j];
      // Unused inputs have no influence, so their derivatives are zero. The whole row is cleared
      // first and the active entries are then overwritten; with k == d every entry is written
      // below and clearing is unnecessary.
      if (k < d)
        for (int64_t v = 0; v < d; ++v) details::factorGradientAt(gradient, ldGradient, gradientLayout, i, v) = 0.0;
      // Chain rule back to the original inputs: column j of the normalized point is input
      // active[j], and its normalization multiplies by scale.
      for (int64_t j = 0; j < k; ++j)
        details::factorGradientAt(gradient, ldGradient, gradientLayout, i, active[j]) =
            g[j] * normalizer_->scale()[active[j]];
    }
  }
}

// Kernel values between all pairs of training points, with the same blend as
// calculateRegressors(). Noise variance and nugget are not included; callers add them to the
// diagonal.
void GPTensorFactor::calculateGramMatrix(Matrix& G) const {
  const int64_t n = trainPoints_.rows, k = trainPoints_.cols;
  covariance_->batchCalc(linalg::CblasRowwise, trainPoints_, linalg::CblasRowwise, trainPoints_, G);
  const double s = smoothingFactor_, c = linearScale_;
  if (s == 0.0) return;
  // Works on the lower triangle and mirrors it, so each blended entry is computed from an
  // unblended one and the result is exactly symmetric.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      double dot = 0.0;
      for (int64_t q = 0; q < k; ++q) dot += trainPoints_(i, q) * trainPoints_(j, q);
      G(i, j) = (1.0 - s) * G(i, j) + s * c * dot + s * c;
      G(j, i) = G(i, j);
    }
}

// Solves for the weights of all fibres at once. Mode 0 runs over the training points: for 5
// points, values of shape 5 x 3 x 2 give r = 6 and a 6 x 5 matrix Y with one fibre per row. The
// weights come back in the shape of the values.
linalg::FNDArray GPTensorFactor::calculateWeights(const linalg::FNDArray& values) const {
  const int64_t n = trainPoints_.rows;
  if (values.dimensions() < 1 || values.shape[0] != n)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The number of values differs from the number of points of the GP tensor factor"));
  const int64_t r = values.totalElements() / n;
  Matrix Y(r, n);
  values.unfold(true, Y);
  solveRegularized(Y);
  linalg::IndexVector shape = values.shape.clone();
  return linalg::FNDArray(shape, true, Y);
}

// Replaces Y by W with W * (G + (noise variance + nugget) * I) = Y. The fibres are rows, so the
// unknown stands on the left of the matrix.
void GPTensorFactor::solveRegularized(Matrix& Y) const {
  const int64_t n = trainPoints_.rows;
  Matrix G;
  calculateGramMatrix(G);
  GP::SparseGPCalculator::factorizeRegularizedMatrix(noiseVariance_ + nugget_, G);
  // Clears everything above the diagonal so that G holds just the factor L. The two solves then
  // undo L' first and L second, since W L L' = Y.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i + 1; j < n; ++j) G(i, j) = 0.0;
  linalg::cblas_dtrsm_l(true, false, G, Y);   // Z L' = Y
  linalg::cblas_dtrsm_l(false, false, G, Y);  // W L = Z
}

// The copy keeps the smoothing state, and the caller owns it.
TensorFactor* GPTensorFactor::clone() const { return new GPTensorFactor(*this); }

// Derives the blend and the nugget from the smoothing factors: one for all inputs or one per
// original input. The values matrix is left untouched. Weights calculated earlier no longer match
// the regressors afterwards.
void GPTensorFactor::smooth(const Vector& smoothing, Matrix&, bool) {
  const int64_t d = sizeX();
  const linalg::IndexVector& active = normalizer_->usedComponents();
  double s = 0.0;
  if (smoothing.size == 1) {
    s = smoothing[0];
  } else if (smoothing.size != d) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (model::codegen::classicFormat("Invalid dimensionality of smoothing factor: %1% (%2% or 1 expected)") %
                  smoothing.size % d)
                     .str()));
  } else {
    // Running mean over the used inputs; factors of unused inputs are ignored. For 0.2 and 0.6, s
    // becomes 0.2 and then 0.2 + 0.4 / 2 = 0.4.
    for (int64_t j = 0; j < active.size; ++j) s += (smoothing[active[j]] - s) / static_cast<double>(j + 1);
  }
  const int64_t n = trainPoints_.rows, k = trainPoints_.cols;
  // Finds the largest magnitude of the unscaled linear kernel, dot product plus 1, over all pairs
  // of points; symmetry makes j >= i enough.
  double largest = 0.0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j) {
      double dot = 1.0;
      for (int64_t q = 0; q < k; ++q) dot += trainPoints_(i, q) * trainPoints_(j, q);
      largest = std::max(largest, std::fabs(dot));
    }
  smoothingFactor_ = s;
  // Scales the linear kernel to at most 1 in magnitude on the training points: a largest value of
  // 4 gives 0.25.
  linearScale_ = 1.0 / std::max(kEpsilon, largest);
  // Moves the total diagonal term from the noise variance towards 1 as s grows: noise 0.1 and s =
  // 0.5 give a nugget of 0.45, in total 0.55. It is assigned, not added, so repeated calls do not
  // accumulate. All three fields must be set before calculateGramMatrix(), which reads the first
  // two.
  nugget_ = (1.0 - noiseVariance_) * s;
  Matrix G;
  calculateGramMatrix(G);
  for (int64_t i = 0; i < n; ++i) G(i, i) += noiseVariance_ + nugget_;
  const std::pair<double, double> range = linalg::minmaxEigenvalues(G, nullptr);
  const double t = std::max(range.second, 0.0) / 1e12 - std::max(range.first, 0.0);
  const double target =
      0.5 * std::max(std::log(std::max(kEpsilon, t)), std::log(static_cast<double>(n + 10) * kEpsilon));
  nugget_ += std::max(target - (noiseVariance_ + nugget_), 0.0);
}

// Writes the factor as source text, either as matrix expressions (mode 1) or as a C99 routine;
// other targets throw. Normalizer and covariance become nested functions that the body calls by
// their returned names.
std::string GPTensorFactor::writeHRF(HRFWriter& writer) const {
  writer.setFunctionDescription("GP tensor factor");
  const std::string T = writer.declareConstant("trainPoints", trainPoints_, 6, nullptr);
  const StdDataNormalizer& normalizer = *normalizer_;
  const GP::CovarianceCalculator& covariance = *covariance_;
  const std::string N = writer.writeNestedFunction(
      "normalizeInput", [&normalizer](HRFWriter& w) { return normalizer.writeHRF(true, w); });
  const std::string C =
      writer.writeNestedFunction("covariance", [&covariance](HRFWriter& w) { return covariance.writeHRF(w); });
  const bool smoothed = blended();
  std::string cw, sw;
  if (smoothed) {
    cw = writer.declareConstant("covarianceWeight", 1.0 - smoothingFactor_, 0, nullptr);
    sw = writer.declareConstant("smoothingWeight", smoothingFactor_ * linearScale_, 0, nullptr);
  }
  using A = HRFWriter::ArgumentType;
  const int64_t n = trainPoints_.rows, k = trainPoints_.cols, d = sizeX();
  model::codegen::CodeStream b;
  // Here points are columns: the transposed training points match normalizedInput, and the output
  // has one row per training point.
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::matrix(-1, -1), "");
    b << "  normalizedInput = " << N << "(input);\n";
    if (smoothed)
      b << "  output = " << cw << " * " << C << "(" << T << "', normalizedInput) ...\n         + " << sw << " * (" << T
        << " * normalizedInput + 1.);\n";
    else
      b << "  output = " << C << "(" << T << "', normalizedInput);\n";
  } else if (writer.isC99()) {
    details::declareFactorRoutineArguments(
        writer, d, (model::codegen::classicFormat("non-zero part of GP terms (max. %1% elements)") % n).str());
    const linalg::IndexVector& active = normalizer_->usedComponents();
    // Emits a loop that blends the values in place, so it must come after the loop that stores the
    // plain covariances and must run just once.
    auto penalty = [&](const std::string& indent, const std::string& target) {
      model::codegen::CodeStream p;
      p << indent << "/* add smoothing penalty */\n"
        << indent << "for(i = 0; i < " << n << "; ++ i) {\n"
        << indent << "  " << target << "[incF * i] = " << cw << " * " << target << "[incF * i] + " << sw << " * (1.";
      for (int64_t j = 0; j < k; ++j) p << " + normalizedX[" << j << "] * " << T << "[i][" << j << "]";
      p << ");\n" << indent << "}\n";
      return p.str();
    };
    b << "  double normalizedX[" << k << "];\n  int i;\n\n  *nonzeroStart = 0;\n  *nonzeroLength = " << n << ";\n\n  "
      << N << "(X, incX, normalizedX, 1);\n\n  if(0 != gradF) {\n"
      << "    " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n"
      << "    " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n"
      << "    /* values go to a local scalar when no value buffer is given */\n    double unusedF;\n"
      << "    double* values = (0 == F)? &unusedF : F;\n    const int nextF = (0 == F)? 0 : incF;\n"
      << "    double currentGradient[" << k << "];\n"
      << "    for(i = 0; i < " << n << "; ++ i) {\n      values[nextF * i] = " << C << "(normalizedX, 1, " << T
      << "[i], 1, currentGradient, 1);\n      /* consider gradient of input normalization */\n";
    // Walks all inputs while j advances through the active ones, which therefore have to be in
    // ascending order. For d = 3 and active inputs 0 and 2, input 1 gets 0.
    for (int64_t v = 0, j = 0; v < d; ++v) {
      b << "      gradF[nextDF * i + nextDX * " << v << "] = ";
      if (j < active.size && active[j] == v) {
        const std::string scale = writer.formatDouble(normalizer_->scale()[v], 0);
        if (smoothed)
          b << scale << " * (" << cw << " * currentGradient[" << j << "] + " << sw << " * " << T << "[i][" << j
            << "]);\n";
        else
          b << scale << " * currentGradient[" << j << "];\n";
        ++j;
      } else {
        b << "0.;\n";
      }
    }
    b << "    }\n";
    // The blend is guarded by F because without a value buffer the covariances went to a local
    // scalar. The gradient is already blended in its own loop.
    if (smoothed) b << "    if(0 != F) {\n" << penalty("      ", "F") << "    }\n";
    b << "  } else if(0 != F) {\n    for(i = 0; i < " << n << "; ++ i) {\n      F[incF * i] = " << C
      << "(normalizedX, 1, " << T << "[i], 1, 0, 0);\n    }\n";
    if (smoothed) b << penalty("    ", "F");
    b << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

// Generates the C# counterpart of calculateRegressors(), with the normalization written inline and
// the covariance as a separate class.
std::string GPTensorFactor::exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const auto number = [&generator](double x) { return generator.formatDouble(x); };
  std::string C = name + "Covariance";
  {
    // The hash identifies the covariance by its content. If no subgenerator is returned, nothing
    // is exported here and the code calls Calc under the name chosen above.
    const std::vector<unsigned char> hash = codegen::generateModelHash(*covariance_);
    if (AlienCodeGenerator* nested = generator.createSubgenerator(C, std::vector<char>(hash.begin(), hash.end())))
      C = covariance_->exportModel(*nested, "Calc");
    else
      C += ".Calc";
  }
  const int64_t n = trainPoints_.rows, k = trainPoints_.cols, d = sizeX();
  const linalg::IndexVector& active = normalizer_->usedComponents();
  const bool smoothed = blended();
  const double cw = 1.0 - smoothingFactor_, sw = smoothingFactor_ * linearScale_;
  model::codegen::CodeStream b;
  // The generated array called prioryMean holds the normalized training points, one per row.
  b << generator.declare("prioryMean", trainPoints_, AlienCodeGenerator::Global, "", AlienCodeGenerator::Full, "");
  // The standardized point.
  b << "double[] Z = new double[] {";
  // Only used inputs enter Z: with scale 0.5 and mean 2, an X of 6 becomes 2.
  for (int64_t j = 0; j < k; ++j) {
    const int64_t v = active[j];
    b << (j ? ", " : " ") << number(normalizer_->scale()[v]) << " * (X[" << v << "] - "
      << number(normalizer_->mean()[v]) << ")";
  }
  b << " };\n\nnonzeroStart = 0;\nnonzeroLength = " << n << ";\n\n";
  // Starts with the constant of the linear kernel; for k = 2 the text is 1.0 + Z[0] *
  // prioryMean[i][0] + Z[1] * prioryMean[i][1].
  std::string dot = "1.0";
  for (int64_t j = 0; j < k; ++j) dot += " + Z[" + std::to_string(j) + "] * prioryMean[i][" + std::to_string(j) + "]";
  // The placeholder stands for the plain covariance: the local variable value in the gradient
  // branch, the Calc call itself in the other.
  const std::string blend = smoothed ? number(cw) + " * %1% + " + number(sw) + " * (" + dot + ")" : "%1%";
  b << "if (dFdX != null) {\n  BLASX.initialize(" << d << ", dFdX, 0.0);\n  double[] dFdZ = new double[" << k
    << "];\n  for (int i = 0; i < " << n << "; ++ i) {\n    double value = " << C << "(Z, prioryMean[i], dFdZ);\n"
    << "    if (F != null) {\n      F[i] = " << (model::codegen::classicFormat(blend) % "value").str() << ";\n    }\n"
    << "    /* consider gradient of input normalization */\n";
  // Writes the active columns only; the generated initialize call has already set the others to
  // zero.
  for (int64_t j = 0; j < k; ++j) {
    const int64_t v = active[j];
    const std::string dz = "dFdZ[" + std::to_string(j) + "]";
    b << "    dFdX[i][" << v << "] = " << number(normalizer_->scale()[v]) << " * "
      << (smoothed ? "(" + number(cw) + " * " + dz + " + " + number(sw) + " * prioryMean[i][" + std::to_string(j) + "])"
                   : dz)
      << ";\n";
  }
  b << "  }\n} else if (F != null) {\n  for (int i = 0; i < " << n
    << "; ++ i) {\n    F[i] = " << (model::codegen::classicFormat(blend) % (C + "(Z, prioryMean[i], null)")).str()
    << ";\n  }\n}\n\nreturn true;\n";
  return details::defineFactorMethod(generator, name, b.str(), "GP tensor factor");
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
