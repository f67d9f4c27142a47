// The generated Octave function of a co-kriging calculator: the weighted kernel sums of
// its two models (with the coarse trend's part) in the units of the data, and the
// fine-only model's outputs in place of the co-kriging ones it serves.

#include "linalg/IndexVector.h"
#include "linalg/Kernels.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPPointCovariances.h"
#include "tarn/gp/multifidelity/FineOnlyCode.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <limits>
#include <vector>
#include <memory>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// One scalar of every used output.
Vector perOutput(const CoGPCalculator& c, double details::OutputScalars::*field) {
  // The coarse model's output normalizer sets the count, so index i runs over used outputs, not
  // over the caller's outputs. The pointer to member lets one loop serve whichever scalar the
  // caller picks, at the price of a scalarsOf call per output.
  const int64_t m = c.coarseModel->outputNormalizer->usedSize();
  Vector v(m);
  for (int64_t i = 0; i < m; ++i) v[i] = details::scalarsOf(c, i).*field;
  return v;
}

}  // namespace

// The trend's share of output i is a sum over the fine points k of alpha(k, i) times the product
// of the regressors at point k and at x. Summing over the points first leaves an outputs by
// regressors matrix W = alpha^T G, so the generated code just multiplies W by the regressors at x
// and needs no training regressors for its values.
Matrix CoGPCalculator::differenceTrendWeights() const {
  const GPCalculator& difference = *differenceModel;
  const int64_t m = difference.outputNormalizer->usedSize(), nf = difference.trainPoints.rows;
  const int64_t r = difference.trendFunction->sizeF();
  Matrix G = difference.trainTrendRegressors;
  // Stored regressors of another shape than fine points by regressors can't be used in the product
  // below, so they are calculated into the local G. The same fallback stands in
  // writeC99ErrorBlock, which keeps the values and the estimates on the same regressors.
  if (G.rows != nf || G.cols != r) difference.calculateTrainTrendRegressors(G);
  Matrix W(m, r, 0.0);
  linalg::cblas_dgemm(true, false, 1.0, difference.posteriorAlpha, G, 0.0, W);
  for (int64_t i = 0; i < m; ++i) {
    const details::OutputScalars s = details::scalarsOf(*this, i);
    // The output's weight, its trend share and the covariance scale are folded in here, so the
    // generated texts add W times the regressors with no further factor. With wd = 0.5, dt = 0.25
    // and a scale of 4 the row is multiplied by 0.5.
    for (int64_t k = 0; k < r; ++k) W(i, k) *= s.wd * s.dt * difference.trendCovarianceScale;
  }
  return W;
}

// The factor of the difference kernel's sums. With a trend the difference level is split between
// kernel and trend, so the weight wd is cut by da; with wd = 0.5 and da = 0.75 it is 0.375.
// Without a trend the kernel takes the full 0.5. The trend's part travels separately, in
// differenceTrendWeights.
Vector CoGPCalculator::differenceKernelShares() const {
  const int64_t m = coarseModel->outputNormalizer->usedSize();
  Vector v(m);
  for (int64_t i = 0; i < m; ++i) {
    const details::OutputScalars s = details::scalarsOf(*this, i);
    v[i] = hasDifferenceTrend() ? s.wd * s.da : s.wd;
  }
  return v;
}

// Declares the constants and nested functions with the writer first, collecting their names, then
// writes a body that splices those names in. The C99 body is left to writeC99Body; the Octave body
// is built here as matrix expressions. Both work in normalized units and convert the outputs at
// the end.
std::string CoGPCalculator::writeHRF(HRFWriter& writer, bool errorPrediction) const {
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  // Without a difference model there is no pair to combine, and the code below dereferences
  // differenceModel freely. The fine-only model then writes the entire function, so this test has
  // to come before the first declaration.
  if (!differenceModel) return fineOnlyModel->writeHRF(writer);
  // Past this line the target is either C99 or mode 1, and the latter gets the Octave body.
  // Rejecting other modes before anything is declared leaves the writer untouched on failure.
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  const int64_t m = coarseModel->outputNormalizer->usedSize();
  const bool trend = static_cast<bool>(coarseModel->trendFunction);
  writer.declareStandardArguments(sizeX(), sizeF());
  writer.setFunctionDescription("VFGP approximation");
  const std::string coarseInputs = writer.declareConstant("coarseDatasetInput", coarseModel->trainPoints, 6, nullptr);
  const std::string fineInputs = writer.declareConstant("fineDatasetInput", differenceModel->trainPoints, 6, nullptr);
  const std::string coarseAlpha =
      writer.declareConstant("coarseModelPosteriorAlpha", coarseModel->posteriorAlpha, 6, nullptr);
  const std::string fineAlpha =
      writer.declareConstant("differenceModelPosteriorAlpha", differenceModel->posteriorAlpha, 6, nullptr);
  // The C99 routine without accuracy estimates reads the coefficients through coeff1 to
  // coeff4 only.
  const bool C = writer.isC99();
  // The Octave terms take rho as a named vector. It stays empty for C99, whose body has rho
  // already multiplied into coeff1 to coeff4 and the value and error constants.
  const std::string rho =
      C ? std::string() : writer.declareConstant("coarseCoefficient", coarseCoefficient, 6, nullptr);
  std::string coarseCovariance, differenceCovariance;
  {
    // The lambdas below refer to kc and kd, so both calculators have to live until the two nested
    // functions are written; the enclosing braces release them right after that.
    const std::unique_ptr<CovarianceCalculator> kc(
        coarseModel->createCovarianceCalculator(coarseModel->covarianceParameters));
    const std::unique_ptr<CovarianceCalculator> kd(
        differenceModel->createCovarianceCalculator(differenceModel->covarianceParameters));
    coarseCovariance =
        writer.writeNestedFunction("coarseModelCovariance", [&](HRFWriter& w) { return kc->writeHRF(w); });
    differenceCovariance =
        writer.writeNestedFunction("differenceModelCovariance", [&](HRFWriter& w) { return kd->writeHRF(w); });
  }
  // One normalized input goes to both kernels, against the coarse and the fine points alike. Both
  // point sets therefore have to be held in the units of this single normalizer.
  const std::string normalize = writer.writeNestedFunction(
      "normalizeInput", [&](HRFWriter& w) { return coarseModel->inputNormalizer->writeHRF(true, w); });
  // The sums describe the fine level, so they are turned back into data units by the difference
  // model's output normalizer and not by the coarse one's.
  const std::string denormalize = writer.writeNestedFunction("inverseOutputNormalization", [&](HRFWriter& w) {
    return differenceModel->outputNormalizer->writeHRF(false, w);
  });
  std::string trendName;
  if (trend)
    trendName = writer.writeNestedFunction("calculateTrend",
                                           [&](HRFWriter& w) { return coarseModel->trendFunction->writeHRF(w); });
  const bool differenceTrend = hasDifferenceTrend();
  std::string differenceTrendName, differenceTrendWeightsName;
  // Both names stay empty without a difference trend, and the texts that would splice them in are
  // guarded by the same condition.
  if (differenceTrend) {
    differenceTrendName = writer.writeNestedFunction(
        "calculateDifferenceTrend", [&](HRFWriter& w) { return differenceModel->trendFunction->writeHRF(w); });
    differenceTrendWeightsName = writer.declareConstant("differenceTrendWeights", differenceTrendWeights(), 6, nullptr);
  }
  std::string alternative;
  if (fineOnlyModel)
    alternative =
        writer.writeNestedFunction("alternativeCalculation", [&](HRFWriter& w) { return fineOnlyModel->writeHRF(w); });
  using details::OutputScalars;
  const Vector coarseShare = perOutput(*this, &OutputScalars::wc), kernelShare = perOutput(*this, &OutputScalars::a);
  const Vector trendShare = perOutput(*this, &OutputScalars::t);
  // The names returned here are dropped, since the body texts spell these constants out. Renaming
  // one means changing the text that reads it as well.
  if (!C) writer.declareConstant("normalizedCoarseModelMagnitude", coarseShare, 0, nullptr);
  // Declared for both targets, because the Octave sum and the C99 values and gradients read it
  // alike.
  writer.declareConstant("normalizedDifferenceModelMagnitude", differenceKernelShares(), 0, nullptr);
  if (!C) {
    writer.declareConstant("normalizedCoarseModelCovarianceMagnitude", kernelShare, 0, nullptr);
    writer.declareConstant("normalizedCoarseModelTrendMagnitude", trendShare, 0, nullptr);
  }
  std::string coarseTrendAlpha, fineTrendAlpha;
  const double sh = coarseModel->trendCovarianceScale;
  Vector coeff1(m), coeff2(m), coeff3(m), coeff4(m);
  for (int64_t i = 0; i < m; ++i) {
    // The factors of the coarse kernel sums at the coarse and the fine points and of the
    // two trend parts.
    const double r = coarseCoefficient[i];
    // Worked through with rho = 2, wc = 0.5, a = 0.75, t = 0.25 and a trend scale of 4: coeff1
    // starts as 1 and coeff2 as 2, coeff3 becomes 1 * 4 * 0.25 = 1 and coeff4 2 * 1 = 2. The
    // kernel share then leaves coeff1 = 0.75 and coeff2 = 1.5.
    coeff1[i] = r * coarseShare[i];
    coeff2[i] = coeff1[i] * r;
    if (trend) {
      coeff3[i] = coeff1[i] * sh * trendShare[i];
      coeff4[i] = r * coeff3[i];
    }
    // The kernel share comes in last, because coeff3 is derived from coeff1 without it;
    // multiplying earlier would put a into the trend factors too.
    coeff1[i] *= kernelShare[i];
    coeff2[i] *= kernelShare[i];
  }
  if (trend) {
    // The Octave text multiplies by the scale under this name. The C99 text has it inside coeff3
    // and coeff4 for the gradients and prints it as a number for the values.
    if (!C) writer.declareConstant("hdaCovarianceNormalizator", sh, 0, nullptr);
    coarseTrendAlpha = writer.declareConstant("coarseModelPosteriorAlphaHDA", coarseModelPosteriorAlphaHDA, 6, nullptr);
    fineTrendAlpha =
        writer.declareConstant("differenceModelPosteriorAlphaHDA", differenceModelPosteriorAlphaHDA, 6, nullptr);
    writer.declareConstant("coeff3", coeff3, 0, nullptr);
    writer.declareConstant("coeff4", coeff4, 0, nullptr);
  }
  writer.declareConstant("coeff1", coeff1, 0, nullptr);
  writer.declareConstant("coeff2", coeff2, 0, nullptr);

  model::codegen::CodeStream body;
  // The number format has to be set before the first value is streamed, since text already written
  // keeps the format it was written with.
  details::setBodyFormat(body);
  if (writer.isC99()) {
    // The initializers are matched by position and are strings throughout, so a changed order of
    // the fields in C99Names would still compile and splice wrong names into the code. Empty
    // strings stand for trends or an alternative that don't exist.
    const C99Names names{coarseInputs,        fineInputs,
                         coarseAlpha,         fineAlpha,
                         coarseCovariance,    differenceCovariance,
                         normalize,           denormalize,
                         trendName,           alternative,
                         coarseTrendAlpha,    fineTrendAlpha,
                         differenceTrendName, differenceTrendWeightsName};
    // The call also declares further constants and nested functions with the writer, so it has to
    // come before finishFunction.
    writeC99Body(writer, names, errorPrediction, body);
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  // The Octave function takes one point per column, hence the check of the row count. The training
  // matrices hold one point per row and are transposed in the kernel calls below.
  body << "  assert(size(input,1) == " << sizeX() << ");\n"
       << "  normalizedInput = " << normalize << "(input);\n";
  // The weights are points by outputs, so their transpose times the points by inputs covariances
  // gives outputs by inputs, and a diag on the left scales the rows, that is the outputs.
  const std::string coarseTerms = "diag(normalizedCoarseModelMagnitude) * diag(" + rho + ") * " + coarseAlpha + "' * " +
                                  coarseCovariance + "(" + coarseInputs + "', normalizedInput)";
  // A fine value contains rho times the coarse process, so the coarse kernel also acts at the fine
  // points. One rho comes from the fine point and one from the predicted fine value, which gives
  // the square.
  const std::string fineTerms = "diag(normalizedCoarseModelMagnitude) * diag(" + rho + ".^2) * " + fineAlpha + "' * " +
                                coarseCovariance + "(" + fineInputs + "', normalizedInput)";
  if (trend) {
    // The trend takes the raw input, unlike the kernels. Its two weight matrices are outputs by
    // regressors already, which is why they appear without the transposition that the kernel
    // weights need.
    body << "  inputRegressors = " << trendName << "(input);\n"
         << "  normalizedOutput = diag(normalizedCoarseModelCovarianceMagnitude) * (  " << coarseTerms << " ...\n"
         << "                                                       + " << fineTerms << " ) ...\n"
         << "                   + diag(normalizedCoarseModelTrendMagnitude) * hdaCovarianceNormalizator * (  "
         << "diag(normalizedCoarseModelMagnitude) * diag(" << rho << ") * " << coarseTrendAlpha << "  ...\n"
         << "                                                                                 + "
         << "diag(normalizedCoarseModelMagnitude) * diag(" << rho << ".^2) * " << fineTrendAlpha
         << ") * inputRegressors ...\n";
  } else {
    body << "  normalizedOutput = " << coarseTerms << " ...\n"
         << "                   + " << fineTerms << " ...\n";
  }
  // Both branches above end in the Octave continuation mark, so this term has to follow directly;
  // it closes the statement. The difference trend's weights hold their factors already and are
  // added without a diag.
  body << "                   + diag(normalizedDifferenceModelMagnitude) * " << fineAlpha << "' * "
       << differenceCovariance << "(" << fineInputs << "', normalizedInput)"
       << (differenceTrend
               ? " ...\n                   + " + differenceTrendWeightsName + " * " + differenceTrendName + "(input)"
               : std::string())
       << ";\n"
       << "  output = " << denormalize << "(normalizedOutput);\n";
  if (fineOnlyModel) {
    // The indexes select rows of the finished output, so they are written with the writer's index
    // base; Octave counts from 1. The replacement comes after the denormalization because the
    // alternative function takes the raw input and its rows go into the final output as they are.
    writer.declareConstant("alternativeOutputIndexes", fineOnlyOutputs, writer.indexBase(), 0);
    body << "  alternativeOutput = " << alternative << "(input);\n"
         << "  output(alternativeOutputIndexes,:) = alternativeOutput(alternativeOutputIndexes,:);\n";
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

using details::forLoop;

namespace {

// The statements of a four-lane dot product of the n elements of row and x (the library's
// order: four running sums over whole groups of four, added as ((l0 + l1) + l2) + l3, then
// the rest one by one), its result assigned by the text before it.
std::string laneDot(const std::string& indent, const std::string& row, const std::string& x, int64_t n,
                    const std::string& assign) {
  // Floating-point sums depend on their order, so a plain loop could differ from the library in
  // the last digits. The loops are unrolled into the text. The braces give the lane variables
  // their own scope, which lets two such products follow one another in the same loop body.
  std::string t = indent + "{\n" + indent + "  double l0 = 0., l1 = 0., l2 = 0., l3 = 0., s;\n";
  // Rounds n down to a multiple of four. For n = 6 it is 4: one group feeds the lanes, and
  // elements 4 and 5 are added to s afterwards. For n = 3 it is 0, the lanes stay 0 and the three
  // elements are added one by one.
  const int64_t n4 = n / 4 * 4;
  for (int64_t q = 0; q < n4; q += 4)
    for (int64_t l = 0; l < 4; ++l)
      t += indent + "  l" + std::to_string(l) + " += " + row + "[" + std::to_string(q + l) + "] * " + x + "[" +
           std::to_string(q + l) + "];\n";
  t += indent + "  s = ((l0 + l1) + l2) + l3;\n";
  for (int64_t q = n4; q < n; ++q)
    t += indent + "  s += " + row + "[" + std::to_string(q) + "] * " + x + "[" + std::to_string(q) + "];\n";
  // The text in assign may end in a factor, as in a target followed by a scale and a
  // multiplication sign, so the scaling happens once on the finished sum and not on the terms.
  return t + indent + "  " + assign + "s;\n" + indent + "}\n";
}

}  // namespace

// Writes the statements in the order they run: buffers, input normalization, the early return, the
// optional estimates and then the values with their gradients. Kernel and trend parts accumulate
// in normalizedF and normalizedGradF or in separate sums, and the conversion to the caller's units
// comes last. The fine-only outputs are put over the result at the very end.
void CoGPCalculator::writeC99Body(HRFWriter& writer, const C99Names& n, bool errorPrediction,
                                  std::ostringstream& body) const {
  const StdDataNormalizer& in = *coarseModel->inputNormalizer;
  const int64_t m = coarseModel->outputNormalizer->usedSize(), d = in.usedSize();
  const int64_t nc = coarseModel->trainPoints.rows, nf = differenceModel->trainPoints.rows;
  const bool trend = static_cast<bool>(coarseModel->trendFunction);
  const int64_t nR = trend ? coarseModel->trendFunction->sizeF() : 0;
  const int64_t tX = trend ? coarseModel->trendFunction->sizeX() : 0;
  // This nested function takes the finished gradient from normalized to raw units for inputs and
  // outputs together. The parts added to normalizedGradF therefore all have to be derivatives by
  // the normalized inputs.
  const std::string derivatives = writer.writeNestedFunction("normalizeDerivatives", [&](HRFWriter& w) {
    return StdDataNormalizer::writeDerivativeHRF(false, in, *differenceModel->outputNormalizer, w,
                                                 linalg::IndexVector());
  });
  const std::string X = std::to_string(d);
  // The covariance buffers are sized 1024 in the text, the same as BLOCK_BUFFER_SIZE, and the two
  // have to be changed together. They are automatic arrays: with d = 10 the two derivative buffers
  // alone take 2 * 1024 * 10 * 8 = 163840 bytes of stack. The value and gradient arrays start at 0
  // because later parts add to them.
  body << "  static const int BLOCK_BUFFER_SIZE = 1024;\n"
       << details::declareDoubleArray("  ", "normalizedX", d, std::numeric_limits<double>::quiet_NaN())
       << details::declareDoubleArray("  ", "normalizedF", m, 0.0)
       << details::declareDoubleArray("  ", "normalizedGradF", m * d, 0.0) << "\n"
       << "  double coarseCovarianceBuffer[1024];\n  double diffCovarianceBuffer[1024];\n"
       << "  double coarseCovarianceDerivativeBuffer[1024][" << d << "];\n"
       << "  double diffCovarianceDerivativeBuffer[1024][" << d << "];\n"
       << "  int blockStart;\n  int k;\n  int i;\n  int j;\n";
  // The buffers of a trend's values and F-major gradient, the scales of its derivatives by
  // the raw inputs to those by the normalized ones, and its calculation options, all named
  // after the prefix.
  const auto declareTrend = [&](const std::string& prefix, int64_t outputs, int64_t inputs) {
    // A trend is differentiated by raw inputs, while the gradients are gathered by normalized
    // ones. As raw = mean + deviation * normalized, the factor is the deviation: a derivative of 2
    // with a deviation of 3 becomes 6. The scales are stored by used input q and looked up through
    // its raw index.
    Vector scale(d);
    for (int64_t q = 0; q < d; ++q) scale[q] = in.deviation()[in.usedComponents()[q]];
    writer.declareConstant(prefix + "GradScale", scale, 0, nullptr);
    // The gradient array covers the trend's raw inputs, including those the normalizer doesn't
    // use; the readers pick the used ones by raw index.
    body << "  double " << prefix << "F[" << outputs << "];\n  double " << prefix << "GradF[" << outputs * inputs
         << "];\n"
         << "  " << CCodeTemplates::optionsRecordType << " " << prefix << "CalculationOptions;\n"
         << CCodeTemplates::OptionsFieldExpression("  ", prefix + "CalculationOptions.", "options")
                .set(0, "1")
                .set(1, "0")
                .str();
  };
  // The prefixes are part of the names spelled out in the value and error texts. The buffers are
  // declared at function level because both of those blocks use them.
  if (trend) declareTrend("trend", nR, tX);
  const bool differenceTrend = hasDifferenceTrend();
  const int64_t dR = differenceTrend ? differenceModel->trendFunction->sizeF() : 0;
  const int64_t dX = differenceTrend ? differenceModel->trendFunction->sizeX() : 0;
  if (differenceTrend) declareTrend("differenceTrend", dR, dX);
  // F and gradF may each be null on their own, so past this return the text still guards what it
  // writes to either of them.
  body << "  \n  " << n.normalize << "(X, incX, normalizedX, 1);\n  \n"
       << "  if(0 == gradF && 0 == F) {\n    return;\n  }\n  \n";
  // Estimates need the published factors, and with a trend its values at the training
  // points.
  const bool accuracy =
      errorPrediction && (hasErrorPrediction() || initializeErrorPrediction()) &&
      (!trend || (coarseModel->trainTrendRegressors.rows == nc && coarseModel->trainTrendRegressors.cols == nR &&
                  fineHdaRegressors.rows == nf && fineHdaRegressors.cols == nR));
  // The error block's text ends in an open else, and the value block written below becomes its
  // branch. No other statement may be put into body between the two.
  if (accuracy)
    body << writeC99ErrorBlock(writer, n);
  else if (writer.mode != writer.nestedWriterMode())
    body << writer.noAccuracyEstimateStub(sizeX(), sizeF()) << "\n";
  // The values as predictValues forms them: each kernel sum over its points in chunks of
  // chunkSize points (a covariance 0 adding nothing, 1 the weight unscaled), the chunks in
  // order; the trend parts as four-lane dot products scaled by the trend covariance scale;
  // then w_c rho (a (rho S_cf + S_c) + t (rho v_f + v_c)) + w_d S_d, the weights of the
  // outputs of the kernels computed as the library's.
  {
    // These are the factors of the value formula kept apart, not the products in coeff1 to coeff4,
    // which serve the gradients. Both give the same number in exact arithmetic, but a different
    // grouping rounds differently, and the values are meant to match predictValues.
    Vector weight(m), coefficient(m), kernelPart(m), trendPart(m);
    for (int64_t i = 0; i < m; ++i) {
      const details::OutputScalars o = details::scalarsOf(*this, i);
      weight[i] = o.wc * o.rho;
      coefficient[i] = o.rho;
      kernelPart[i] = o.a;
      trendPart[i] = o.t;
    }
    writer.declareConstant("valueCoarseWeight", weight, 0, nullptr);
    writer.declareConstant("valueCoarseCoefficient", coefficient, 0, nullptr);
    if (trend) {
      writer.declareConstant("valueKernelShare", kernelPart, 0, nullptr);
      writer.declareConstant("valueTrendShare", trendPart, 0, nullptr);
    }
  }
  // The kernel and chunk sums are declared outside the block loops, because a chunk of points may
  // begin in one block of 1024 and end in the next.
  body << "  { /* calculating model value */\n"
       << details::declareDoubleArray("    ", "kernelSumCoarse", m, 0.0)
       << details::declareDoubleArray("    ", "kernelSumCross", m, 0.0)
       << details::declareDoubleArray("    ", "kernelSumDiff", m, 0.0)
       << details::declareDoubleArray("    ", "chunkSumCoarse", m, 0.0)
       << details::declareDoubleArray("    ", "chunkSumCross", m, 0.0)
       << details::declareDoubleArray("    ", "chunkSumDiff", m, 0.0);
  // Declared at the top of the value block, since the trend section fills them in an inner scope
  // and the final formula reads them after both passes.
  if (trend)
    body << details::declareDoubleArray("    ", "trendSumCoarse", m, 0.0)
         << details::declareDoubleArray("    ", "trendSumFine", m, 0.0);
  if (trend) {
    // The trend regressor k's derivative by normalized input q, of raw index raw.
    const auto trendGradient = [&](const std::string& q, const std::string& raw) {
      // The gradient array is laid out regressor by regressor, tX entries each. With tX = 3,
      // regressor 2 and raw input 1 it reads element 3 * 2 + 1 = 7.
      return "trendGradScale[" + q + "] * trendGradF[" + std::to_string(tX) + "*k+" + raw + "]";
    };
    std::string gradientLines;
    // The loop over inputs is unrolled into the text because normalized and raw indexes differ
    // when inputs are unused. With used inputs 0 and 2, the line for q = 1 reads raw column 2.
    for (int64_t q = 0; q < d; ++q) {
      const std::string Q = std::to_string(q), g = trendGradient(Q, std::to_string(in.usedComponents()[q]));
      gradientLines += "          gradientPredictionBufferCoarse[" + X + "*i+" + Q + "] += " + n.coarseTrendAlpha +
                       "[i][k] * " + g + ";\n          gradientPredictionBufferDiff[" + X + "*i+" + Q +
                       "] += " + n.fineTrendAlpha + "[i][k] * " + g + ";\n";
    }
    // The trend is called with the raw X and its stride. The values get the covariance scale here,
    // as a printed number in front of the dot products, and their shares in the final formula. The
    // gradient sums stay unscaled until coeff3 and coeff4 multiply them, which hold the scale, the
    // shares and rho together.
    body << "    /* calculate trend value with F-major gradient output mode */\n"
         << "    " << n.trend << "(X, incX, trendF, 1, ((0 != gradF)? trendGradF : 0), " << tX
         << ", &trendCalculationOptions);\n"
         << "    if (0 != F) {\n"
         << forLoop(
                "      ", "i", m,
                laneDot("        ", n.coarseTrendAlpha + "[i]", "trendF", nR,
                        "trendSumCoarse[i] = " + writer.formatDouble(coarseModel->trendCovarianceScale, 0) + " * ") +
                    laneDot("        ", n.fineTrendAlpha + "[i]", "trendF", nR,
                            "trendSumFine[i] = " + writer.formatDouble(coarseModel->trendCovarianceScale, 0) + " * "))
         << "    }\n"
         << "    if (0 != gradF) {\n"
         << details::declareDoubleArray("      ", "gradientPredictionBufferCoarse", m * d, 0.0)
         << details::declareDoubleArray("      ", "gradientPredictionBufferDiff", m * d, 0.0)
         << forLoop("      ", "k", nR, forLoop("        ", "i", m, gradientLines))
         << forLoop("      ", "i", m,
                    forLoop("        ", "j", d,
                            "          normalizedGradF[" + X + "*i+j] += coeff3[i] * gradientPredictionBufferCoarse[" +
                                X + "*i+j];\n          normalizedGradF[" + X +
                                "*i+j] += coeff4[i] * gradientPredictionBufferDiff[" + X + "*i+j];\n"))
         << "    }\n\n";
  }
  if (differenceTrend) {
    std::string gradientLines;
    // The weights already contain wd, the trend share and the covariance scale, so these lines go
    // straight into normalizedGradF; the one factor left is the change from raw to normalized
    // inputs.
    for (int64_t q = 0; q < d; ++q) {
      const std::string Q = std::to_string(q);
      gradientLines += "          normalizedGradF[" + X + "*i+" + Q + "] += " + n.differenceTrendWeights +
                       "[i][k] * differenceTrendGradScale[" + Q + "] * differenceTrendGradF[" + std::to_string(dX) +
                       "*k+" + std::to_string(in.usedComponents()[q]) + "];\n";
    }
    // This adds to normalizedF before the kernel passes, so the final formula has to add to it
    // with += and not assign.
    body << "    /* the difference model's trend, its gradient F-major */\n"
         << "    " << n.differenceTrend << "(X, incX, differenceTrendF, 1, ((0 != gradF)? differenceTrendGradF : 0), "
         << dX << ", &differenceTrendCalculationOptions);\n"
         << "    if (0 != F) {\n"
         << forLoop(
                "      ", "i", m,
                forLoop("        ", "k", dR,
                        "          normalizedF[i] += " + n.differenceTrendWeights + "[i][k] * differenceTrendF[k];\n"))
         << "    }\n"
         << "    if (0 != gradF) {\n"
         << forLoop("      ", "i", m, forLoop("        ", "k", dR, gradientLines)) << "    }\n\n";
  }
  // The passes over the coarse and the fine points, 1024 points at a time.
  const auto pass = [&](int64_t count, const std::string& points, bool fine) {
    // Writes one loop over the given points. The coarse pass needs the coarse kernel, the fine
    // pass both kernels. The covariances are put into buffers first because they don't depend on
    // the output, so a point's kernel runs once however many outputs share it.
    const std::string N = std::to_string(count);
    const auto covariance = [&](const std::string& kernel, const std::string& which) {
      // The derivative pointer is null when no gradient is wanted, so the derivative buffer holds
      // nothing usable in that case; it is read under the gradF guard alone.
      return "        " + which + "CovarianceBuffer[k] = " + kernel + "(normalizedX, 1, " + points +
             "[blockStart + k], 1, ((0 == gradF)? 0 : (" + which + "CovarianceDerivativeBuffer[k])), 1);\n";
    };
    const std::string alpha = fine ? n.fineAlpha : n.coarseAlpha;
    const std::string coeff = fine ? "coeff2" : "coeff1";
    // The last block is cut to the points that are left. For 2500 points the blocks hold 1024,
    // 1024 and 452.
    body << "    for(blockStart = 0; blockStart < " << N << "; blockStart += BLOCK_BUFFER_SIZE) {\n"
         << "      const int blockSize = (BLOCK_BUFFER_SIZE > " << N << " - blockStart) ? " << N
         << " - blockStart : BLOCK_BUFFER_SIZE;\n"
         << "      for (k = 0; k < blockSize; ++ k) {\n"
         << covariance(n.coarseCovariance, "coarse");
    if (fine) body << covariance(n.differenceCovariance, "diff");
    // The kernel sums in chunks of the library's size.
    const std::string coarseSum = fine ? "Cross" : "Coarse";
    const auto term = [&](const std::string& covariance, const std::string& chunk) {
      // The weights are indexed by point and then by output. Besides following the library's
      // arithmetic, the test for 0 means that a kernel which vanishes at a distance costs no
      // addition for such points.
      return "            if (0. != " + covariance + "[k]) " + chunk + "[i] += (1. == " + covariance + "[k]) ? " +
             alpha + "[blockStart + k][i] : " + covariance + "[k] * " + alpha + "[blockStart + k][i];\n";
    };
    std::string values = term("coarseCovarianceBuffer", "chunkSum" + coarseSum);
    // A finished chunk is added to the running sum and cleared, since the next point starts a new
    // chunk.
    std::string sums = "            kernelSum" + coarseSum + "[i] += chunkSum" + coarseSum +
                       "[i];\n            chunkSum" + coarseSum + "[i] = 0.;\n";
    // The gradients are summed per block and without chunks, unlike the values, and the
    // coefficient is applied once to the block's sum.
    std::string gradients = "              gradientPredictionBufferCoarse[" + X + "*i+j] += " + alpha +
                            "[blockStart + k][i] * coarseCovarianceDerivativeBuffer[k][j];\n";
    std::string gradientSums = "            normalizedGradF[" + X + "*i+j] += " + coeff +
                               "[i] * gradientPredictionBufferCoarse[" + X + "*i+j];\n";
    // The same fine weights multiply both kernels: the coarse kernel's sums take coeff2 and the
    // difference kernel's its own magnitude. Keeping the two in separate buffers is what allows
    // the different factors.
    if (fine) {
      values += term("diffCovarianceBuffer", "chunkSumDiff");
      sums += "            kernelSumDiff[i] += chunkSumDiff[i];\n            chunkSumDiff[i] = 0.;\n";
      gradients += "              gradientPredictionBufferDiff[" + X + "*i+j] += " + alpha +
                   "[blockStart + k][i] * diffCovarianceDerivativeBuffer[k][j];\n";
      gradientSums += "            normalizedGradF[" + X +
                      "*i+j] += normalizedDifferenceModelMagnitude[i] * gradientPredictionBufferDiff[" + X + "*i+j];\n";
    }
    // The test for the end of a chunk counts points over the entire set, not within the block, and
    // the last point also closes a chunk that isn't full. With chunks of 400 and 1000 points the
    // sums are taken over after points 400, 800 and 1000.
    body << "      }\n      if (0 != F) {\n"
         << "        for (k = 0; k < blockSize; ++ k) {\n"
         << forLoop("          ", "i", m, values) << "          if (0 == (blockStart + k + 1) % "
         << CoGPCalculator::chunkSize(count) << " || " << N << " == blockStart + k + 1) {\n"
         << forLoop("            ", "i", m, sums) << "          }\n        }\n      }\n      if (0 != gradF) {\n"
         << details::declareDoubleArray("        ", "gradientPredictionBufferCoarse", m * d, 0.0);
    // The gradient buffers are declared inside the block loop and so start at 0 for each block;
    // carried over, they would count earlier blocks again.
    if (fine) body << details::declareDoubleArray("        ", "gradientPredictionBufferDiff", m * d, 0.0);
    body << "        for (k = 0; k < blockSize; ++ k) {\n"
         << forLoop("          ", "i", m, forLoop("            ", "j", d, gradients)) << "        }\n"
         << forLoop("        ", "i", m, forLoop("          ", "j", d, gradientSums)) << "      }\n    }\n";
  };
  // The coarse pass fills kernelSumCoarse, the fine pass kernelSumCross and kernelSumDiff. Both
  // have to be written before the final formula, which combines the three.
  pass(nc, n.coarseInputs, false);
  pass(nf, n.fineInputs, true);
  const std::string coarsePart = "(valueCoarseCoefficient[i] * kernelSumCross[i] + kernelSumCoarse[i])";
  // With wc = 0.5, rho = 2, a = 0.75, t = 0.25, kernel sums 1 (coarse) and 0.5 (cross) and trend
  // sums 4 (coarse) and 1 (fine), the coarse part is 1 * (0.75 * (2 * 0.5 + 1) + 0.25 * (2 * 1 +
  // 4)) = 3. The difference kernel's sum is added with its own weight, and the result then goes to
  // F with the caller's stride.
  body << "    if (0 != F) {\n"
       << forLoop("      ", "i", m,
                  "        normalizedF[i] += valueCoarseWeight[i] * " +
                      (trend ? "(valueKernelShare[i] * " + coarsePart +
                                   " + valueTrendShare[i] * (valueCoarseCoefficient[i] * trendSumFine[i] + "
                                   "trendSumCoarse[i]))"
                             : coarsePart) +
                      " + normalizedDifferenceModelMagnitude[i] * kernelSumDiff[i];\n")
       << "      " << n.denormalize << "(normalizedF, 1, F, incF);\n    }\n"
       << "    if(0 != gradF) {\n      " << derivatives << "(normalizedGradF, " << d << ", 1, gradF, ldGradF, "
       << hrfOptionGuard(0) << ");\n    }\n  }\n";
  // Written after the value block closes, so it follows both the estimates and the values and can
  // replace outputs of either.
  if (fineOnlyModel) details::writeFineOnlyBlock(body, *fineOnlyModel, n.alternative, fineOnlyOutputs, accuracy);
}

namespace details {

// Flattens the factor of every output into one row per block, so that the generated code can reach
// an element by plain index arithmetic. With base set it takes the inverse factors of the base
// values' covariance instead of the posterior ones.
void packFactors(const CoGPCalculator& c, Matrix& l00, Matrix& l10, Matrix& l11, bool base) {
  const int64_t m = c.differenceModel->outputNormalizer->usedSize();
  const int64_t nc = c.coarseModel->trainPoints.rows, nf = c.differenceModel->trainPoints.rows;
  // Just the lower triangles are kept. With 3 coarse and 2 fine points a row holds 6, 6 and 3
  // numbers, together the 15 of a full lower triangle of order 5.
  l00 = Matrix(m, nc * (nc + 1) / 2);
  l10 = Matrix(m, nf * nc);
  l11 = Matrix(m, nf * (nf + 1) / 2);
  for (int64_t i = 0; i < m; ++i) {
    const CoGPCalculator::BlockLTMatrix& L =
        (base ? c.baseCovarianceInverseFactors : c.posteriorFactors)[static_cast<size_t>(i)];
    // The off-diagonal block comes transposed, coarse index first, and is turned round when l10 is
    // filled: row k of l10 belongs to fine point k and starts at k * nc.
    const Matrix T = L.transposedOffDiagonal();
    // Row a of a packed triangle starts after the a * (a + 1) / 2 elements of the rows before it,
    // so element (2, 1) sits at 3 + 1 = 4. The generated loops use the same formula and have to
    // change with it.
    for (int64_t a = 0; a < nc; ++a)
      for (int64_t b = 0; b <= a; ++b) l00(i, a * (a + 1) / 2 + b) = L.L00(a, b);
    for (int64_t k = 0; k < nf; ++k)
      for (int64_t r = 0; r < nc; ++r) l10(i, k * nc + r) = T(r, k);
    for (int64_t a = 0; a < nf; ++a)
      for (int64_t b = 0; b <= a; ++b) l11(i, a * (a + 1) / 2 + b) = L.L11(a, b);
  }
}

}  // namespace details

// Returns the branch that computes standard deviations and their gradients, and declares its
// constants with the writer on the way. The text builds the covariances kv of the point with the
// training points for each output, gets the variance from them through the packed factors, and
// converts it at the end. It relies on normalizedX and the trend buffers that writeC99Body
// declares.
std::string CoGPCalculator::writeC99ErrorBlock(HRFWriter& writer, const C99Names& n) const {
  const StdDataNormalizer& in = *coarseModel->inputNormalizer;
  const StdDataNormalizer& out = *differenceModel->outputNormalizer;
  const int64_t m = out.usedSize(), d = in.usedSize();
  const int64_t nc = coarseModel->trainPoints.rows, nf = differenceModel->trainPoints.rows, nt = nc + nf;
  const bool trend = static_cast<bool>(coarseModel->trendFunction);
  const int64_t nR = trend ? coarseModel->trendFunction->sizeF() : 0;
  const int64_t tX = trend ? coarseModel->trendFunction->sizeX() : 0;
  Matrix l00, l10, l11;
  details::packFactors(*this, l00, l10, l11);
  // What these constants hold depends on the model: in the sparse branch they are inverse factors
  // to multiply by, in the other one factors to solve with.
  const std::string L00 = writer.declareConstant("posteriorL00", l00, 6, nullptr);
  const std::string L10 = writer.declareConstant("posteriorL10", l10, 6, nullptr);
  const std::string L11 = writer.declareConstant("posteriorL11", l11, 6, nullptr);
  using details::OutputScalars;
  // The names of the scalar constants are spelled out in the text below, where short local copies
  // are made of most of them.
  writer.declareConstant("errorCoarseShare", perOutput(*this, &OutputScalars::wc), 0, nullptr);
  writer.declareConstant("errorDifferenceShare", perOutput(*this, &OutputScalars::wd), 0, nullptr);
  writer.declareConstant("errorKernelShare", perOutput(*this, &OutputScalars::a), 0, nullptr);
  if (trend) writer.declareConstant("errorTrendShare", perOutput(*this, &OutputScalars::t), 0, nullptr);
  writer.declareConstant("errorCoefficient", perOutput(*this, &OutputScalars::rho), 0, nullptr);
  writer.declareConstant("magnitude", perOutput(*this, &OutputScalars::total), 0, nullptr);
  // Doubling the exponent squares the noise: a log noise of -2.302585 stands for 0.1 and gives a
  // variance of 0.01. The coarse noise enters the estimate just when the fine covariance is
  // regularized with it; otherwise the constant is 0 and its term drops out.
  const double rc = std::exp(2.0 * factorCoarseLogNoise);
  writer.declareConstant("coarseModelRegularization", regularizeFineCovariance ? rc : 0.0, 0, nullptr);
  writer.declareConstant("differenceModelRegularization", std::exp(2.0 * factorDifferenceLogNoise), 0, nullptr);
  std::string hc, hf;
  if (trend) {
    // The generated loops read nc and nf rows of nR regressors from these tables, which is why
    // writeC99Body checks their shapes before it asks for this block.
    hc = writer.declareConstant("hdaRegressors", coarseModel->trainTrendRegressors, 6, nullptr);
    hf = writer.declareConstant("fineHdaRegressors", fineHdaRegressors, 6, nullptr);
    writer.declareConstant("errorTrendCovarianceScale", coarseModel->trendCovarianceScale, 0, nullptr);
  }
  const std::string D = std::to_string(d), NC = std::to_string(nc), NF = std::to_string(nf), NT = std::to_string(nt);
  // The factors of a pair with a sparse model are the inverse ones: the variance is the
  // noise plus |M k|^2 plus the prior variance less |F k|^2 (clipped at 0), F the inverse
  // factor of the base values' covariance.
  const bool sparse = isSparse();
  std::string F00, F10, F11;
  if (sparse) {
    Matrix f00, f10, f11;
    // The same packing with the base flag set, so the product texts below serve both sets of
    // factors.
    details::packFactors(*this, f00, f10, f11, true);
    F00 = writer.declareConstant("baseInverseL00", f00, 6, nullptr);
    F10 = writer.declareConstant("baseInverseL10", f10, 6, nullptr);
    F11 = writer.declareConstant("baseInverseL11", f11, 6, nullptr);
  }
  model::codegen::CodeStream b;
  details::setBodyFormat(b);
  // The first letter pairs tell kernel and points apart: kcc and kcf are the coarse kernel at the
  // coarse and the fine points, kdf the difference kernel at the fine ones, with derivatives in
  // jcc, jcf and jdf. In kv, z and dk the coarse points come first and the fine ones from index nc
  // on.
  b << "  if (" << CCodeTemplates::optionsFlagCondition() << ") { /* calculating model error */\n"
    << "    double kcc[" << nc << "], kcf[" << nf << "], kdf[" << nf << "];\n"
    << "    double jcc[" << nc << "][" << d << "], jcf[" << nf << "][" << d << "], jdf[" << nf << "][" << d << "];\n"
    << "    double gcs[" + D + "], gds[" + D + "], kcSelf, kdSelf;\n"
    << "    double kv[" << nt << "], z[" << nt << "], dk[" << nt << "][" << d << "];\n"
    << (sparse ? "    double y[" + NT + "], u[" + NT + "], v[" + NT + "];\n" : "")
    // Zeroed so that no compiler sees a gradient read that the loop above may have skipped.
    << "    double normalizedV[" << m << "] = {0.}, normalizedGradV[" << m * d << "] = {0.};\n"
    << "    int r, q;\n";
  // J[r][q] = the trend regressor r's derivative by normalized input q (0 without a
  // gradient), from the F-major gradient of a trend of R regressors over tX raw inputs.
  const auto trendJacobian = [&](const std::string& J, const std::string& prefix, int64_t R, int64_t tX) {
    // Fills J under the gradF guard alone, as the trend's gradient isn't calculated otherwise. The
    // callers set J to 0 beforehand, so the sums over J that follow are defined in both cases.
    b << "    if (0 != gradF) {\n      for (r = 0; r < " << R << "; ++ r) {\n";
    for (int64_t q = 0; q < d; ++q)
      b << "        " << J << "[r][" << q << "] = " << prefix << "GradScale[" << q << "] * " << prefix << "GradF[" << tX
        << "*r+" << in.usedComponents()[q] << "];\n";
    b << "      }\n    }\n";
  };
  // values[k] = scale regressors[k].F and gradients[k] = scale J^T regressors[k] over count
  // points: a trend's covariances with them and their gradients.
  const auto crossTerms = [&](int64_t count, int64_t R, const std::string& regressors, const std::string& values,
                              const std::string& gradients, const std::string& F, const std::string& J,
                              const std::string& scale) {
    // The regressors at x take the place of a kernel here: scale times their product with a
    // training point's regressors is the trend's covariance of the two. The scale is applied after
    // the sum, to the value and to each derivative.
    b << "    for (k = 0; k < " << count << "; ++ k) {\n      " << values << "[k] = 0.;\n"
      << "      for (r = 0; r < " << R << "; ++ r) " << values << "[k] += " << regressors << "[k][r] * " << F
      << "[r];\n"
      << "      " << values << "[k] *= " << scale << ";\n"
      << "      for (q = 0; q < " << d << "; ++ q) {\n        " << gradients << "[k][q] = 0.;\n"
      << "        for (r = 0; r < " << R << "; ++ r) " << gradients << "[k][q] += " << J << "[r][q] * " << regressors
      << "[k][r];\n"
      << "        " << gradients << "[k][q] *= " << scale << ";\n      }\n    }\n";
  };
  if (trend) {
    // hh is the squared length of the regressor vector and is left unscaled, as the prior text
    // multiplies it by the trend scale; hc and hf get the scale in crossTerms. Moving the factor
    // in one place means moving it in the other.
    b << "    double hh = 0., ghh[" + D + "];\n"
      << "    double hc[" << nc << "], hf[" << nf << "], ghc[" << nc << "][" << d << "], ghf[" << nf << "][" << d
      << "];\n    double trendJ[" << nR << "][" << d << "];\n"
      << "    " << n.trend << "(X, incX, trendF, 1, ((0 != gradF)? trendGradF : 0), " << tX
      << ", &trendCalculationOptions);\n"
      << "    for (r = 0; r < " << nR << "; ++ r) {\n"
      << "      hh += trendF[r] * trendF[r];\n"
      << "      for (q = 0; q < " << d << "; ++ q) trendJ[r][q] = 0.;\n    }\n";
    trendJacobian("trendJ", "trend", nR, tX);
    // J^T F is half the gradient of hh, the same convention as for the kernels' self covariances;
    // the factor 2 is applied once at the end.
    b << "    for (q = 0; q < " + D + "; ++ q) {\n      ghh[q] = 0.;\n      for (r = 0; r < " + std::to_string(nR) +
             "; ++ r) ghh[q] += trendJ[r][q] * trendF[r];\n    }\n";
    crossTerms(nc, nR, hc, "hc", "ghc", "trendF", "trendJ", "errorTrendCovarianceScale");
    crossTerms(nf, nR, hf, "hf", "ghf", "trendF", "trendJ", "errorTrendCovarianceScale");
  }
  const bool differenceTrend = hasDifferenceTrend();
  if (differenceTrend) {
    // The difference trend's covariances with the fine points and with the point itself,
    // their gradients by the normalized inputs (half of it for the latter).
    const int64_t dR = differenceModel->trendFunction->sizeF(), dX = differenceModel->trendFunction->sizeX();
    Matrix G = differenceModel->trainTrendRegressors;
    if (G.rows != nf || G.cols != dR) differenceModel->calculateTrainTrendRegressors(G);
    const std::string dG = writer.declareConstant("differenceTrendRegressors", G, 6, nullptr);
    writer.declareConstant("differenceTrendCovarianceScale", differenceModel->trendCovarianceScale, 0, nullptr);
    const std::string DR = std::to_string(dR);
    // Unlike hh, tdSelf and gtds are scaled at once, so the prior text takes them without the
    // covariance scale.
    b << "    double tdf[" << nf << "], jtdf[" << nf << "][" << d << "], tdSelf = 0., gtds[" << d << "], dtJ[" << dR
      << "][" << d << "];\n"
      << "    " << n.differenceTrend << "(X, incX, differenceTrendF, 1, ((0 != gradF)? differenceTrendGradF : 0), "
      << dX << ", &differenceTrendCalculationOptions);\n"
      << "    for (r = 0; r < " << DR << "; ++ r) {\n      tdSelf += differenceTrendF[r] * differenceTrendF[r];\n"
      << "      for (q = 0; q < " << d << "; ++ q) dtJ[r][q] = 0.;\n    }\n"
      << "    tdSelf *= differenceTrendCovarianceScale;\n";
    trendJacobian("dtJ", "differenceTrend", dR, dX);
    b << "    for (q = 0; q < " << d << "; ++ q) {\n      gtds[q] = 0.;\n"
      << "      for (r = 0; r < " << DR << "; ++ r) gtds[q] += dtJ[r][q] * differenceTrendF[r];\n"
      << "      gtds[q] *= differenceTrendCovarianceScale;\n    }\n";
    crossTerms(nf, dR, dG, "tdf", "jtdf", "differenceTrendF", "dtJ", "differenceTrendCovarianceScale");
    writer.declareConstant("errorDifferenceKernelShare", perOutput(*this, &OutputScalars::da), 0, nullptr);
    writer.declareConstant("errorDifferenceTrendShare", perOutput(*this, &OutputScalars::dt), 0, nullptr);
  }
  // The difference level's covariance terms of output i, mixed with its trend.
  const auto mixed = [differenceTrend](const std::string& kernel, const std::string& trendTerm) {
    // The names e and s refer to constants declared inside the generated loop over outputs. With e
    // = 0.75, s = 0.25, a kernel of 0.8 and a trend term of 2 the result is 1.1; without a trend
    // the kernel stands alone and the weight w covers it fully.
    return differenceTrend ? "(e * " + kernel + " + s * " + trendTerm + ")" : kernel;
  };
  // The derivative returned is by the first argument alone. For a symmetric kernel this is half
  // the gradient of k(x, x), and it matches the quadratic term, whose half gradient is dk^T z.
  b << "    kcSelf = " << n.coarseCovariance << "(normalizedX, 1, normalizedX, 1, gcs, 1);\n"
    << "    kdSelf = " << n.differenceCovariance << "(normalizedX, 1, normalizedX, 1, gds, 1);\n";
  // Kernel values don't depend on the output, so they are computed once before the loop over
  // outputs and then weighted for each.
  b << "    for (k = 0; k < " << nc << "; ++ k) kcc[k] = " << n.coarseCovariance << "(normalizedX, 1, "
    << n.coarseInputs << "[k], 1, jcc[k], 1);\n"
    << "    for (k = 0; k < " << nf << "; ++ k) {\n      kcf[k] = " << n.coarseCovariance << "(normalizedX, 1, "
    << n.fineInputs << "[k], 1, jcf[k], 1);\n      kdf[k] = " << n.differenceCovariance << "(normalizedX, 1, "
    << n.fineInputs << "[k], 1, jdf[k], 1);\n    }\n";
  const std::string hcK = trend ? " + t * hc[k]" : "", hfK = trend ? " + t * hf[k]" : "";
  const std::string ghcK = trend ? " + t * ghc[k][q]" : "", ghfK = trend ? " + t * ghf[k][q]" : "";
  // A coarse point meets the coarse process once scaled by p, a fine point twice and also shares
  // the difference. With c = 0.5, p = 2, a = 1, w = 0.5, no trends and kernels kcc = kcf = 0.6 and
  // kdf = 0.4, kv is 0.6 for the coarse point and 0.5 * 4 * 0.6 + 0.5 * 0.4 = 1.4 for the fine
  // one.
  b << "    for (i = 0; i < " << m << "; ++ i) {\n"
    << "      const double a = errorKernelShare[i], p = errorCoefficient[i];\n"
    << (trend ? "      const double t = errorTrendShare[i];\n" : "")
    << "      const double c = errorCoarseShare[i], w = errorDifferenceShare[i];\n"
    << (differenceTrend ? "      const double e = errorDifferenceKernelShare[i], s = errorDifferenceTrendShare[i];\n"
                        : "")
    << "      double quadratic = 0., prior;\n"
    << "      for (k = 0; k < " << nc << "; ++ k) {\n        kv[k] = c * p * (a * kcc[k]" << hcK << ");\n"
    << "        for (q = 0; q < " << d << "; ++ q) dk[k][q] = c * p * (a * jcc[k][q]" << ghcK << ");\n      }\n"
    << "      for (k = 0; k < " << nf << "; ++ k) {\n        kv[" << nc << " + k] = c * p * p * (a * kcf[k]" << hfK
    << ") + w * " << mixed("kdf[k]", "tdf[k]") << ";\n"
    << "        for (q = 0; q < " << d << "; ++ q) dk[" << nc << " + k][q] = c * p * p * (a * jcf[k][q]" << ghfK
    << ") + w * " << mixed("jdf[k][q]", "jtdf[k][q]") << ";\n      }\n";
  // out = A in and out = A^T in through the packed blocks of a lower block factor A.
  const auto product = [&](const std::string& l00, const std::string& l10, const std::string& l11,
                           const std::string& in, const std::string& out) {
    // out has to be another array than in, because an element of out is cleared before the
    // elements of in up to the same index are read.
    b << "      for (k = 0; k < " << nc << "; ++ k) {\n        " << out << "[k] = 0.;\n"
      << "        for (r = 0; r <= k; ++ r) " << out << "[k] += " << l00 << "[i][k*(k+1)/2 + r] * " << in
      << "[r];\n      }\n"
      << "      for (k = 0; k < " << nf << "; ++ k) {\n        " << out << "[" << nc << " + k] = 0.;\n"
      << "        for (r = 0; r < " << nc << "; ++ r) " << out << "[" << nc << " + k] += " << l10 << "[i][k*" << nc
      << " + r] * " << in << "[r];\n"
      << "        for (r = 0; r <= k; ++ r) " << out << "[" << nc << " + k] += " << l11 << "[i][k*(k+1)/2 + r] * " << in
      << "[" << nc << " + r];\n      }\n";
  };
  const auto transposedProduct = [&](const std::string& l00, const std::string& l10, const std::string& l11,
                                     const std::string& in, const std::string& out) {
    // Walks down column k of the packed triangles, so the row r is the one that moves in r * (r +
    // 1) / 2 + k. The coarse part also collects the off-diagonal block, which the transposition
    // moves above the diagonal.
    b << "        for (k = 0; k < " << nc << "; ++ k) {\n          " << out << "[k] = 0.;\n"
      << "          for (r = k; r < " << nc << "; ++ r) " << out << "[k] += " << l00 << "[i][r*(r+1)/2 + k] * " << in
      << "[r];\n"
      << "          for (r = 0; r < " << nf << "; ++ r) " << out << "[k] += " << l10 << "[i][r*" << nc << " + k] * "
      << in << "[" << nc << " + r];\n        }\n"
      << "        for (k = 0; k < " << nf << "; ++ k) {\n          " << out << "[" << nc << " + k] = 0.;\n"
      << "          for (r = k; r < " << nf << "; ++ r) " << out << "[" << nc << " + k] += " << l11
      << "[i][r*(r+1)/2 + k] * " << in << "[" << nc << " + r];\n        }\n";
  };
  // The parenthesis after c is left open on purpose: the dense branch adds the coarse noise inside
  // it, the sparse one closes it straight away. A new user of this text has to close it.
  const std::string priorText =
      "p * p * c * (a * kcSelf" + std::string(trend ? " + t * errorTrendCovarianceScale * hh" : "");
  // The noise terms are constants and have no part in the gradient. This text is complete, unlike
  // priorText.
  const std::string priorGradientText = "p * p * c * (a * gcs[q]" +
                                        std::string(trend ? " + t * errorTrendCovarianceScale * ghh[q]" : "") +
                                        ") + w * " + mixed("gds[q]", "gtds[q]");
  if (sparse) {
    // With a prior of 1.2, |u|^2 = 0.9, |y|^2 = 0.2 and noise of 0.01 the result is 0.01 + 0.2 +
    // 0.3 = 0.51 times the magnitude. The noise is added outside the clipped part, so clipping the
    // prior can't take it away.
    b << "      /* y = M kv, the posterior part, and u = F kv, the part of the prior the base values explain */\n";
    product(L00, L10, L11, "kv", "y");
    product(F00, F10, F11, "kv", "u");
    b << "      for (k = 0; k < " << nt << "; ++ k) quadratic += y[k] * y[k];\n"
      << "      /* prior becomes the share of the prior variance the base values leave unexplained */\n"
      << "      prior = " << priorText << ") + w * " << mixed("kdSelf", "tdSelf") << ";\n"
      << "      for (k = 0; k < " << nt << "; ++ k) prior -= u[k] * u[k];\n"
      << "      if (prior < 0.) prior = 0.;\n"
      << "      normalizedV[i] = magnitude[i] * (p * p * c * coarseModelRegularization + w * "
         "differenceModelRegularization + quadratic + prior);\n"
      << "      if (0 != gradF) {\n";
    // Half the gradient of |y|^2 is dk^T M^T y, so z = M^T y is all that the loop over inputs
    // needs.
    transposedProduct(L00, L10, L11, "y", "z");
    // Where the prior was clipped it is constant at 0, so both of its gradient parts are left out:
    // F^T u here and the prior's own gradient in g below. The two conditions have to stay the
    // same.
    b << "        if (prior > 0.) {\n";
    transposedProduct(F00, F10, F11, "u", "v");
    b << "          for (k = 0; k < " << nt << "; ++ k) z[k] -= v[k];\n        }\n"
      << "        for (q = 0; q < " << d << "; ++ q) {\n          double g = (prior > 0.) ? " << priorGradientText
      << " : 0.;\n"
      << "          for (k = 0; k < " << nt << "; ++ k) g += dk[k][q] * z[k];\n"
      << "          normalizedGradV[i*" << d << " + q] = 2.0 * magnitude[i] * g;\n        }\n      }\n    }\n";
  } else {
    // Solves in place, forward through L and then backward through L^T, each time one block after
    // the other. Forward, the fine part needs the finished coarse part; backward, the coarse part
    // needs the finished fine part. The order of the four loops can't be changed, and the diagonal
    // elements must not be 0. The variance is clipped at 0 because rounding may push prior -
    // quadratic just below it, and its root is taken later.
    b << "      for (k = 0; k < " << nt << "; ++ k) z[k] = kv[k];\n"
      << "      /* z = (L L^T)^-1 kv through the packed blocks of the factor */\n"
      << "      for (k = 0; k < " << nc << "; ++ k) {\n"
      << "        for (r = 0; r < k; ++ r) z[k] -= " << L00 << "[i][k*(k+1)/2 + r] * z[r];\n"
      << "        z[k] /= " << L00 << "[i][k*(k+1)/2 + k];\n      }\n"
      << "      for (k = 0; k < " << nf << "; ++ k) {\n"
      << "        for (r = 0; r < " << nc << "; ++ r) z[" << nc << " + k] -= " << L10 << "[i][k*" << nc
      << " + r] * z[r];\n"
      << "        for (r = 0; r < k; ++ r) z[" << nc << " + k] -= " << L11 << "[i][k*(k+1)/2 + r] * z[" << nc
      << " + r];\n"
      << "        z[" << nc << " + k] /= " << L11 << "[i][k*(k+1)/2 + k];\n      }\n"
      << "      for (k = " << nf - 1 << "; k >= 0; -- k) {\n"
      << "        for (r = k + 1; r < " << nf << "; ++ r) z[" << nc << " + k] -= " << L11 << "[i][r*(r+1)/2 + k] * z["
      << nc << " + r];\n"
      << "        z[" << nc << " + k] /= " << L11 << "[i][k*(k+1)/2 + k];\n      }\n"
      << "      for (k = " << nc - 1 << "; k >= 0; -- k) {\n"
      << "        for (r = 0; r < " << nf << "; ++ r) z[k] -= " << L10 << "[i][r*" << nc << " + k] * z[" << nc
      << " + r];\n"
      << "        for (r = k + 1; r < " << nc << "; ++ r) z[k] -= " << L00 << "[i][r*(r+1)/2 + k] * z[r];\n"
      << "        z[k] /= " << L00 << "[i][k*(k+1)/2 + k];\n      }\n"
      << "      for (k = 0; k < " << nt << "; ++ k) quadratic += kv[k] * z[k];\n"
      << "      prior = " << priorText << " + coarseModelRegularization) + w * (" << mixed("kdSelf", "tdSelf")
      << " + differenceModelRegularization);\n"
      << "      normalizedV[i] = magnitude[i] * (prior - quadratic);\n"
      << "      if (normalizedV[i] < 0.) normalizedV[i] = 0.;\n"
      << "      if (0 != gradF) {\n        for (q = 0; q < " << d << "; ++ q) {\n"
      << "          double g = " << priorGradientText << ";\n"
      << "          for (k = 0; k < " << nt << "; ++ k) g -= dk[k][q] * z[k];\n"
      << "          normalizedGradV[i*" << d << " + q] = 2.0 * magnitude[i] * g;\n        }\n      }\n    }\n";
  }
  // The estimates and their gradients in the caller's units.
  std::vector<int64_t> outputIndex(static_cast<size_t>(sizeF()), -1), inputIndex(static_cast<size_t>(sizeX()), -1);
  // Maps the caller's output number to the row among the used ones, with -1 left for unused
  // outputs. With three outputs of which 0 and 2 are used, outputIndex is 0, -1, 1.
  for (int64_t i = 0; i < m; ++i) outputIndex[static_cast<size_t>(out.usedComponents()[i])] = i;
  const StdDataNormalizer& din = *differenceModel->inputNormalizer;
  // The positions found here index normalizedGradV, which is laid out by the coarse normalizer's
  // used inputs. Both input normalizers therefore have to list the same components in the same
  // order.
  for (int64_t q = 0; q < din.usedSize(); ++q) inputIndex[static_cast<size_t>(din.usedComponents()[q])] = q;
  bool nan = false;
  for (const int64_t i : outputIndex) nan = nan || i < 0;
  for (const int64_t q : inputIndex) nan = nan || q < 0;
  // The constant is declared just when an output or input is unused, the cases in which the text
  // below refers to it.
  if (nan) b << "    const double NaN = doubleQNAN();\n";
  b << "    if(0 != F) {\n";
  for (int64_t o = 0; o < sizeF(); ++o) {
    // The variance is in normalized units, so it is multiplied by the squared deviation before the
    // root; an unused output has no estimate and gets NaN.
    const int64_t i = outputIndex[static_cast<size_t>(o)];
    if (i < 0)
      b << "      F[" << o << "*incF] = NaN;\n";
    else
      b << "      F[" << o << "*incF] = sqrt(" << writer.formatDouble(out.deviation()[o] * out.deviation()[o], 0)
        << " * normalizedV[" << i << "]);\n";
  }
  b << "    }\n    if(0 != gradF) {\n"
    << "      const int nextDF = " << hrfOptionGuard(0) << " ? ldGradF : 1;\n"
    << "      const int nextDX = " << hrfOptionGuard(0) << " ? 1 : ldGradF;\n";
  for (int64_t o = 0; o < sizeF(); ++o) {
    const int64_t i = outputIndex[static_cast<size_t>(o)];
    if (i >= 0)
      b << "      {\n        const double e = sqrt(" << writer.formatDouble(out.deviation()[o] * out.deviation()[o], 0)
        << " * normalizedV[" << i << "]);\n";
    for (int64_t k = 0; k < sizeX(); ++k) {
      const int64_t q = inputIndex[static_cast<size_t>(k)];
      // An unused output opens no block and so has no e to divide by; an unused input has no
      // column in normalizedGradV. Either way the element is NaN.
      if (i < 0 || q < 0) {
        b << "      gradF[" << o << "*nextDF+" << k << "*nextDX] = NaN;\n";
        continue;
      }
      // From e = sqrt(s^2 V) follows e' = s^2 V' / (2 e), and the input scale turns the derivative
      // into one by the raw input. With s = 2, V = 0.25, V' = 0.5 and a scale of 0.5, e is 1 and
      // the result 0.5 * 4 * 0.5 * 0.5 = 0.5. At e = 0, as at a clipped variance, 0 is written
      // instead of dividing by zero.
      b << "        gradF[" << o << "*nextDF+" << k << "*nextDX] = (e == 0.) ? 0. : ("
        << writer.formatDouble(0.5 * out.deviation()[o] * out.deviation()[o] * din.scale()[k], 0)
        << " * normalizedGradV[" << i << "*" << d << " + " << q << "] / e);\n";
    }
    if (i >= 0) b << "      }\n";
  }
  // The text stops after the else, and the block that calculates the values, written next by
  // writeC99Body, becomes its statement.
  b << "    }\n  } else";
  return b.str();
}

// In mode 1 the co-kriging function is wrapped in an outer one that looks through the optional
// arguments. In other modes the base class writes the function directly, including its own checks
// of validity and mode.
std::string BlackboxBasedCoGPCalculator::writeHRF(HRFWriter& writer, bool errorPrediction) const {
  if (writer.mode != 1) return CoGPCalculator::writeHRF(writer, errorPrediction);
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  writer.declareStandardArguments(sizeX(), sizeF());
  // The qualified name calls the base version and not the virtual function, which would come back
  // to this override and nest without end while the mode is 1.
  const std::string inner = writer.writeNestedFunction(
      "cokriging", [&](HRFWriter& w) { return CoGPCalculator::writeHRF(w, errorPrediction); });
  writer.setFunctionDescription("Blackbox-Based CoGP approximation");
  // The optional arguments are read as name and value pairs, hence the step of 2, and names are
  // compared without regard to case. When the pair isn't given, the input and the arguments are
  // passed on unchanged to the nested function.
  writer.setFunctionBody(
      "  clear blackbox;\n"
      "  for i = 1:2:length(varargin)\n"
      "    if strcmpi(varargin{i}, 'blackbox')\n"
      "      blackbox=varargin{i+1};\n"
      "      break;\n"
      "    end\n"
      "  end\n"
      "\n"
      "  if exist('blackbox')\n"
      "    assert(false, 'Blackbox-based calculation hasn''t been implemented yet.');\n"
      "  else\n"
      "    output = " +
      inner +
      "(input, varargin{:});\n"
      "  end\n");
  return writer.finishFunction();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
