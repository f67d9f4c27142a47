// The C# class of a multi-fidelity calculator ("MFGP approximation"): every level's
// training points and posterior weights and the table of covariance weights as constants,
// one covariance class per level called through an array of delegates, Calc (the kernel
// sums of every level, a block of the largest level's size at a time) and CalcAE (the
// standard deviations and their gradients by block forward substitution with the packed
// blocks of every output's factor). The fine-only model's class answers for its outputs; a
// calculator of that model alone writes its class.

#include "linalg/IndexVector.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorCSharpSupport.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"
#include "tarn/gp/multifidelity/FineOnlyCode.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/gp/multifidelity/MFGPCodeTables.h"
#include "tarn/gp/multifidelity/MultiFidelityCSharp.h"
#include "toolbox/exception/Exception.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using codegen::LoopUnwind;
using codegen::StandardMethod;
using details::fillNumbered;
using linalg::Matrix;
using linalg::Vector;
using G = AlienCodeGenerator;

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// Every line of text with the prefix in front.
std::string indented(const std::string& prefix, const std::string& text) {
  // getline drops the line ends and one is put back per line, so the result ends in a newline
  // whether or not the text did. Empty lines get no prefix: with two blanks as prefix, "a\n\nb"
  // becomes "  a\n\n  b\n".
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);) out += (line.empty() ? std::string() : prefix + line) + "\n";
  return out;
}

// The loops of the generated code: levels (a real loop from two levels on), outputs and
// inputs (unwound up to the unwinding limit).
struct Loops {
  // L is the number of levels, m of outputs, d of used inputs. The struct is filled by position as
  // {L, m, d}, and since the three share a type a changed order would still compile.
  int64_t L, m, d;
  // No unwinding here because the level loops have long bodies with inner loops; the pass gets s
  // as index text, so it must build its names from that text and not from a C++ number.
  void levels(std::ostream& out, const std::string& indent, const details::CSharpPass& pass) const {
    details::csharpLoop(out, "s", L, LoopUnwind::None, indent, pass);
  }
  void outputs(std::ostream& out, const std::string& indent, const details::CSharpPass& pass) const {
    details::csharpLoop(out, "i", m, LoopUnwind::Auto, indent, pass);
  }
  // The template's lines once per input: %1% the output text given, %2% the input index.
  void inputs(std::ostream& out, const std::string& indent, const std::string& output, const std::string& text) const {
    // The output text is the same for the whole loop while j changes. A template may hold several
    // lines: they are filled together and then indented line by line.
    details::csharpLoop(out, "j", d, LoopUnwind::Auto, indent, [&](const std::string& pj, const std::string& j) {
      out << indented(pj, fillNumbered(text, {output, j}));
    });
  }
};

}  // namespace

// The text in pre (normalization, constant tables, buffers, trend values) is built once and put at
// the head of both methods. Helper classes are exported into g on the way, so their names are
// known before the method bodies that call them are generated.
void MFGPCalculator::exportModel(AlienCodeGenerator& g) const {
  // Both checks stand before the first write to g, so a refused export leaves no half-written
  // class behind.
  if (g.language() != G::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  // Without levels the fine-only calculator writes the whole class. The return is needed because
  // the code below reads levels.back().
  if (levels.empty()) {
    alternativeModel->exportModel(g);
    return;
  }
  g.setDescription("MFGP approximation");
  // The top level's output normalizer serves for the results of the whole model. d counts the used
  // inputs, which can be fewer than the caller's; usedComponents() leads from used input j to the
  // caller's input.
  const int64_t L = levelCount();
  const StdDataNormalizer& in = *inputNormalizer;
  const StdDataNormalizer& out = *levels.back().outputNormalizer;
  const int64_t d = in.usedSize(), m = out.usedSize();
  const Loops loops{L, m, d};
  const std::shared_ptr<SomeFunction>& noiseModel = levels.back().outputNoiseModel;
  // Three conditions must hold for a real CalcAE: the feature is switched on, error prediction is
  // ready, and a noise model, if there is one, gives one value per output, since its results are
  // indexed by output below.
  const bool estimates = g.isFeatureEnabled(G::kAccuracyEvaluation) && isErrorPredictionReady() &&
                         (!noiseModel || noiseModel->sizeF() == m);
  const details::MFGPCodeTables t = details::codeTables(*this, estimates);

  std::vector<std::string> covariance;
  // The class names are collected in level order because the generated code picks a delegate by
  // level number. The calculator K is needed just while its class is being written.
  for (int64_t s = 0; s < L; ++s) {
    const std::unique_ptr<CovarianceCalculator> K(createCovarianceCalculator(static_cast<uint64_t>(s)));
    covariance.push_back(details::exportCovarianceClass(g, *K, "Covariance" + num(s)));
  }
  // What both methods start with: the normalized point, the data, the delegates and the
  // buffers.
  model::codegen::CodeStream pre;
  std::string normalize = "NormalizeInput", outputName = "DenormalizeOutput", gradientName = "DenormalizeGrad";
  pre << details::csharpNormalizations(g, in, out, normalize, outputName, gradientName);
  // The name stays empty without a fine-only model; the blocks that use it are guarded by the same
  // test on alternativeModel.
  const std::string fineName = alternativeModel ? details::exportFineOnlyClass(g, *alternativeModel) : std::string();
  for (int64_t s = 0; s < L; ++s)
    pre << g.declare("trainPoints" + num(s), levels[size_t(s)].trainPoints, G::Global, "", G::Full, "")
        << g.declare("posteriorAlpha" + num(s), t.alpha[size_t(s)], G::Global, "", G::Full, "");
  // Rows are packed as a lower triangle: the pair of level s and covariance m (m <= s) is at
  // s*(s+1)/2 + m, with one entry per output in a row. Level 2 with covariance 1 is at 2*3/2 + 1 =
  // 4. The generated loops and the other per-pair tables repeat this formula, so they must change
  // together.
  pre << g.declare("coarseCoefficientsMatrix", t.coefficients, G::Global, "", G::Full, "")
      << g.declare("covarianceFunctions", covariance, codegen::MethodArgument{"double", "EvaluateCovariance", "", ""},
                   {codegen::MethodArgument{"double[]", "X", "", "first point"},
                    codegen::MethodArgument{"double[]", "Y", "", "second point"},
                    codegen::MethodArgument{"double[]", "dCovXYdX", "", "covariance gradient between the points"}},
                   G::Local, "")
      << "var samples = new [] {\n";
  // Constants such as trainPoints0 can't be chosen by a run-time index, so the samples array
  // gathers data, weights and point count per level for loops over s.
  for (int64_t s = 0; s < L; ++s)
    pre << "  new { _data = trainPoints" << s << ", _alpha = posteriorAlpha" << s
        << ", _n = " << levels[size_t(s)].trainPoints.rows << " }" << (s + 1 < L ? ",\n" : "\n");
  // CalcAE fills the two cross-covariance buffers with a whole level's points at once, without
  // blocks, so the block length must not be smaller than the largest level's point count.
  const std::string B = num(t.blockLength), D = num(d), M = num(m);
  // New C# arrays start at zero, which the += sums in Calc rely on. The gradient arrays stay null
  // when the caller passes no dFdX, so the generated code tests dFdX before touching them.
  pre << "};\n"
      << "double[] normalizedF = new double[" << M << "];\n"
      << "double[][] normalizedGradF = (dFdX == null) ? null : new double[" << M << "][];\n\n"
      << "double[] crossCovarianceBuffer = new double[" << B << "];\n"
      << "double[][] crossCovarianceDerivativeBuffer = null;\n"
      << "if(dFdX != null) {\n"
      << "  crossCovarianceDerivativeBuffer = new double[" << B << "][];\n"
      << "  BLASX.initialize(" << D << ", crossCovarianceDerivativeBuffer, 0.0);\n"
      << "  BLASX.initialize(" << D << ", normalizedGradF, 0.0);\n"
      << "}\n";
  // The level trends' regressors at X and their gradients by the normalized used inputs
  // (one row per input; null for levels without a trend).
  const bool trends = hasLevelTrends();
  if (trends) {
    // The trends take the caller's X, but gradients are gathered by normalized input, so the chain
    // rule multiplies by the input's deviation: a slope of 4 per user unit with deviation 2.5
    // becomes 10 per normalized unit.
    Vector scale(d);
    for (int64_t q = 0; q < d; ++q) scale[q] = in.deviation()[in.usedComponents()[q]];
    pre << g.declare("levelTrendGradScale", scale, G::Member, "", "") << "double[][] levelTrendAtX = new double[" << L
        << "][];\n"
        << "double[][][] levelTrendGradAtX = new double[" << L << "][][];\n";
    // Skipped levels leave their entries null in the C# arrays, and CalcAE's loop over the trends'
    // prior variances tests for that null.
    for (int64_t k = 0; k < L; ++k) {
      const std::shared_ptr<SomeFunction>& f = levels[size_t(k)].trendFunction;
      if (!f) continue;
      const std::string K = num(k), r = num(f->sizeF());
      // The trend's class is exported here, once per trended level; both methods then share the
      // resulting call through pre.
      const std::string call =
          codegen::standardMethodName(StandardMethod::Calc, details::exportComponent(g, *f, "LevelTrend" + K));
      // The trend is called with X and not normalizedX. Its gradient comes as one row per
      // regressor over its own inputs and is turned round into one row per used input, so that
      // CalcAE can take dot products over the regressors directly on a row.
      pre << "levelTrendAtX[" << K << "] = new double[" << r << "];\n"
          << "levelTrendGradAtX[" << K << "] = new double[" << d << "][];\n"
          << "BLASX.initialize(" << r << ", levelTrendGradAtX[" << K << "], 0.0);\n"
          << "{\n"
          << "  double[][] levelTrendGradF = null;\n"
          << "  if(dFdX != null) {\n"
          << "    levelTrendGradF = new double[" << r << "][];\n"
          << "    BLASX.initialize(" << f->sizeX() << ", levelTrendGradF, 0.0);\n"
          << "  }\n"
          << "  " << call << "(X, levelTrendAtX[" << K << "], levelTrendGradF);\n"
          << "  if(dFdX != null) {\n"
          << "    for (int q = 0; q < " << r << "; ++ q) {\n";
      for (int64_t j = 0; j < d; ++j)
        pre << "      levelTrendGradAtX[" << K << "][" << j << "][q] = levelTrendGradScale[" << j
            << "] * levelTrendGradF[q][" << in.usedComponents()[j] << "];\n";
      pre << "    }\n  }\n}\n";
    }
  }

  // CalcAE is generated in either case. Without estimates its body is a plain "return false;",
  // with none of the shared start, so callers can tell that no deviation was computed.
  codegen::generateStandardMethod(
      StandardMethod::CalcAE, g,
      estimates ? pre.str() + exportModelAE(g, t, fineName) : std::string("return false;\n"));

  // Calc: per level s and covariance k <= s the weighted kernel sums over level s's points.
  model::codegen::CodeStream b;
  // With neither values nor gradients wanted there is nothing to sum, and the method reports
  // success at once.
  b << pre.str() << "\nif(F == null && dFdX == null) {\n  return true;\n}\n\n";
  // Zero initial values for the block buffers. The buffers are declared inside the generated block
  // loop, so they start again from zero for the next block; otherwise earlier blocks would be
  // counted twice.
  const Vector zeros(m, 0.0);
  const Matrix gradientZeros(m, d, 0.0);
  // For output i the generated loops add coefficient(s, m)[i] times the sum over level s's points
  // of weight times covariance m. In the C# text m is the covariance's index, while the C++ m is
  // the number of outputs. blockSize cuts the last block short: with length 100 and 40 points, 100
  // > 40 - 0 gives 40, so the buffer isn't filled from beyond the data.
  loops.levels(b, "", [&](const std::string& ps, const std::string& s) {
    const std::string N = "samples[" + s + "]._n", X = "samples[" + s + "]._data", A = "samples[" + s + "]._alpha";
    b << ps << "for (int m = 0; m <= " << s << "; ++ m) {\n"
      << ps << "  double[] coarseCoeff = coarseCoefficientsMatrix[" << s << "*(" << s << "+1)/2 + m];\n"
      << ps << "  for(int blockStart = 0; blockStart < " << N << "; blockStart += " << B << ") {\n"
      << ps << "    int blockSize = (" << B << " > " << N << " - blockStart) ? " << N << " - blockStart : " << B
      << ";\n"
      << ps << "    for (int k = 0; k < blockSize; ++ k) {\n"
      << ps << "      crossCovarianceBuffer[k] = covarianceFunctions[m](normalizedX, " << X
      << "[blockStart + k], (dFdX != null) ? crossCovarianceDerivativeBuffer[k] : null);\n"
      << ps << "    }\n"
      << ps << "    if (F != null) {\n"
      << ps << "      " << g.declare("valuePredictionBuffer", zeros, G::Local, "", "") << ps
      << "      for (int k = 0; k < blockSize; ++ k) {\n";
    // The sum is taken without the coefficient, which doesn't depend on the point k and is applied
    // once per block afterwards.
    loops.outputs(b, ps + "        ", [&](const std::string& pi, const std::string& i) {
      b << pi
        << fillNumbered("valuePredictionBuffer[%2%] += %1%[blockStart + k][%2%] * crossCovarianceBuffer[k];\n", {A, i});
    });
    b << ps << "      }\n";
    loops.outputs(b, ps + "      ", [&](const std::string& pi, const std::string& i) {
      b << pi << fillNumbered("normalizedF[%1%] += coarseCoeff[%1%] * valuePredictionBuffer[%1%];\n", {i});
    });
    b << ps << "    }\n"
      << ps << "    if (dFdX != null) {\n"
      << ps << "      " << g.declare("gradientPredictionBuffer", gradientZeros, G::Local, "", G::Full, "") << ps
      << "      for (int k = 0; k < blockSize; ++ k) {\n";
    // The same two steps for the gradients, using the derivative rows that the delegate calls
    // above filled for this block. They must be used before the next block or covariance
    // overwrites the buffer.
    loops.outputs(b, ps + "        ", [&](const std::string& pi, const std::string& i) {
      loops.inputs(b, pi, i,
                   "gradientPredictionBuffer[%1%][%2%] += " + A +
                       "[blockStart + k][%1%] * crossCovarianceDerivativeBuffer[k][%2%];\n");
    });
    b << ps << "      }\n";
    loops.outputs(b, ps + "      ", [&](const std::string& pi, const std::string& i) {
      loops.inputs(b, pi, i, "normalizedGradF[%1%][%2%] += coarseCoeff[%1%] * gradientPredictionBuffer[%1%][%2%];\n");
    });
    b << ps << "    }\n" << ps << "  }\n" << ps << "}\n";
  });
  // The trends are added to the same normalized sums as the kernel parts, so this has to stand
  // before the results are brought to the caller's units. F and dFdX are tested inside because
  // either one may be null.
  for (int64_t k = 0; k < L; ++k) {
    if (!levels[size_t(k)].trendFunction) continue;
    const std::string K = num(k), W = "levelTrendWeights" + K, r = num(levels[size_t(k)].trendFunction->sizeF());
    b << "// level " << K << "'s trend\n"
      << g.declare(W, t.trendWeights[size_t(k)], G::Member, "", G::Full, "") << "for (int i = 0; i < " << m
      << "; ++ i) {\n"
      << "  for (int q = 0; q < " << r << "; ++ q) {\n"
      << "    if (F != null) normalizedF[i] += " << W << "[i][q] * levelTrendAtX[" << K << "][q];\n"
      << "    if (dFdX != null) {\n"
      << "      for (int j = 0; j < " << d << "; ++ j) normalizedGradF[i][j] += " << W << "[i][q] * levelTrendGradAtX["
      << K << "][j][q];\n"
      << "    }\n  }\n}\n";
  }
  // From here on the sums are complete: normalizedF and normalizedGradF are converted and written
  // out, so a further term of the prediction would have to be added above this call.
  details::csharpDenormalizedResults(b, "if", outputName, gradientName, m);
  if (alternativeModel)
    b << details::csharpFineOnlyBlock(g, *alternativeModel, fineName, alternativeOutputIndexes, StandardMethod::Calc);
  b << "return true;\n";
  codegen::generateStandardMethod(StandardMethod::Calc, g, b.str());
}

// Returns the part of CalcAE's body that follows the shared start. It relies on the names declared
// there, such as normalizedX, samples, covarianceFunctions and the buffers, and may also export
// the noise model's class into g. In its text normalizedF holds first a variance and, near the
// end, the deviation.
std::string MFGPCalculator::exportModelAE(AlienCodeGenerator& g, const details::MFGPCodeTables& t,
                                          const std::string& fineName) const {
  // P is the number of pairs (level a, covariance k) with k <= a, packed like the coefficient
  // table: three levels give 6 pairs.
  const int64_t L = levelCount(), P = L * (L + 1) / 2;
  const StdDataNormalizer& in = *inputNormalizer;
  const StdDataNormalizer& out = *levels.back().outputNormalizer;
  const int64_t d = in.usedSize(), m = out.usedSize();
  const Loops loops{L, m, d};
  const std::shared_ptr<SomeFunction>& noiseModel = levels.back().outputNoiseModel;
  const std::string top = num(L - 1);
  model::codegen::CodeStream b;
  b << g.declare("magnitude", t.magnitude, G::Member, "", "")
    << g.declare("modelsMagnitudeMatrix", t.shares, G::Global, "", G::Full, "");
  // Only the lower levels' terms read the accumulated coefficients.
  const bool trends = hasLevelTrends();
  if (L > 1 || trends) b << g.declare("accumulatedCoarseCoefficientMatrix", t.accumulated, G::Local, "", G::Full, "");
  if (trends) {
    Vector scales(L, 0.0);
    for (int64_t k = 0; k < L; ++k) scales[k] = levels[size_t(k)].trendCovarianceScale;
    b << g.declare("trendCoefficientsMatrix", t.trendCoefficients, G::Global, "", G::Full, "")
      << g.declare("modelsTrendMagnitudeMatrix", t.trendShares, G::Global, "", G::Full, "")
      << g.declare("levelTrendScale", scales, G::Local, "", "");
    // Per pair (level a, trended level k) the scaled regressors at level a's points.
    for (int64_t p = 0; p < P; ++p)
      if (t.trendRegressors[size_t(p)].rows > 0)
        b << g.declare("levelTrendRegressors" + num(p), t.trendRegressors[size_t(p)], G::Global, "", G::Full, "");
    // A table by pair number, with null where the pair has no regressors. The generated code tests
    // for null before it reads a row.
    b << "double[][][] levelTrendRegressors = new double[" << P << "][][] {";
    for (int64_t p = 0; p < P; ++p)
      b << (p ? ", " : "") << (t.trendRegressors[size_t(p)].rows > 0 ? "levelTrendRegressors" + num(p) : "null");
    b << "};\n";
  }
  // The constant table and the noise model exclude each other; the per-output code below makes the
  // same choice when it fills regularizationCovariance.
  if (!noiseModel) b << g.declare("modelsRegularizationMatrix", t.regularization, G::Member, "", G::Full, "");
  const bool sparse = !t.sparseBlocks.empty();
  // The packed blocks of every output's factors and a table of them.
  const auto declareBlocks = [&](const std::string& name, const std::vector<Matrix>& blocks) {
    // A pair's matrix has one row per output, so name[p][o] in the generated code is output o's
    // packed block for pair p. The outer table allows p to be computed from the level loops.
    for (int64_t p = 0; p < P; ++p) b << g.declare(name + num(p), blocks[size_t(p)], G::Global, "", G::Full, "");
    b << "double[][][] " << name << " = new double[" << P << "][][] {\n";
    for (int64_t p = 0; p < P; ++p) {
      b << "  new double[" << m << "][] {";
      for (int64_t o = 0; o < m; ++o) b << (o ? ", " : "") << name << p << "[" << o << "]";
      b << (p + 1 < P ? "},\n" : "}\n");
    }
    b << "};\n";
  };
  declareBlocks("posteriorL", t.blocks);
  if (sparse) declareBlocks("sparsePosteriorL", t.sparseBlocks);
  // One entry per output. A noise model fills the whole array in one call before the outputs'
  // loop; without one, each output sets its own entry.
  b << g.declare("regularizationCovariance", Vector(m, 0.0), G::Local, "", "");
  // The noise model (user inputs, the log of the variance per output) gives the
  // regularization; its gradient by the used inputs through their deviations.
  std::string noiseGradient;
  // The model gives the log of the variance, g(X). The derivative of exp(g) by a normalized input
  // is exp(g) times the input's deviation times the derivative of g by the user input, which is
  // the term in noiseGradient. It reads regularizationCovariance after Math.Exp has been applied,
  // so it must come later in the text.
  if (noiseModel) {
    const std::string noiseClass = details::exportComponent(g, *noiseModel, "outputNoiseModel");
    Vector norm(d);
    linalg::IndexVector map(d);
    bool remapped = false;
    // A map is emitted just when used input j isn't user input j throughout. Used inputs 0 and 2
    // need it, as map[1] is 2; used inputs 0 and 1 out of three don't, and j serves directly.
    for (int64_t j = 0; j < d; ++j) {
      map[j] = in.usedComponents()[j];
      norm[j] = in.deviation()[map[j]];
      remapped = remapped || map[j] != j;
    }
    b << g.declare("regularizationCovarianceNorm", norm, G::Local, "", "");
    if (remapped) b << g.declare("noiseInputMap", map, G::Local, "", "", "int");
    // The gradient has a column for each of the normalizer's inputs, not just the used ones,
    // because the noise model is called with the caller's X.
    b << g.declare("regularizationCovarianceGrad", Matrix(m, in.size(), 0.0), G::Local, "", G::Full, "")
      << codegen::standardMethodName(StandardMethod::Calc, noiseClass)
      << "(X, regularizationCovariance, (dFdX != null)? regularizationCovarianceGrad : null);\n";
    noiseGradient =
        "normalizedGradF[%1%][%2%] += magnitude[%1%] * regularizationCovariance[%1%] * "
        "(regularizationCovarianceNorm[%2%] * regularizationCovarianceGrad[%1%][" +
        std::string(remapped ? "noiseInputMap[%2%]" : "%2%") + "]);\n";
  }

  // One output's estimate (I its index text): the prior variance of the top level less
  // the part the training values explain, plus the regularization.
  const std::string I = m > 1 ? "i" : "0";
  // This stream is written for one output and put into a loop at the end if there are several. Its
  // declarations thereby fall inside the loop body, so the totals and vectors start from zero for
  // the next output. The index text "i" must match the loop variable written there.
  model::codegen::CodeStream o;
  o << "double selfCovariance = 0.0;\n"
    << g.declare("selfCovarianceGrad", Vector(d, 0.0), G::Local, "", "") << "double covarianceError = 0.0;\n"
    << (sparse ? "double carriedError = 0.0;\n" : "")
    << g.declare("covarianceErrorDerivative", Vector(d, 0.0), G::Local, "", "")
    << "double testPointSelfCovariance = 0.0;\n"
    << g.declare("testPointSelfCovarianceGrad", Vector(d, 0.0), G::Local, "", "")
    << "double[][] crossCovarianceSample = new double[" << L << "][] {\n";
  // One vector per level with an entry per training point. It takes the cross covariances first
  // and is then overwritten by the solved vector.
  for (int64_t s = 0; s < L; ++s) o << "  new double[" << levels[size_t(s)].trainPoints.rows << "],\n";
  o << "};\ndouble[][][] crossCovarianceSampleDerivatives = new double[" << L << "][][] {\n";
  // One array per input and level, indexed [level][input][point], so that an input's derivatives
  // form a vector which the triangular solve can take as it is.
  for (int64_t s = 0; s < L; ++s) o << "  new double[" << d << "][],\n";
  o << "};\n";
  // The lower levels' parts of the prior variance; a single level has none.
  loops.levels(o, "", [&](const std::string& ps, const std::string& s) {
    o << ps << "BLASX.fill(crossCovarianceSample[" << s << "], 0.0);\n"
      << ps << "if(dFdX != null) {\n"
      << ps << "  BLASX.initialize(samples[" << s << "]._n, crossCovarianceSampleDerivatives[" << s << "], 0.0);\n"
      << ps << "}\n"
      << ps << "// Modelwise self-covariance for the test point\n"
      << ps << "testPointSelfCovariance = covarianceFunctions[" << s
      << "](normalizedX, normalizedX, (dFdX != null)? testPointSelfCovarianceGrad : null);\n";
    // With a single level the body is written without a loop around it, where a break would not be
    // valid C#; there are no lower levels to add either.
    if (L < 2) return;
    o << ps << "if(" << s << " == " << top << ") {\n"
      << ps << "  break;\n"
      << ps << "}\n"
      << ps
      << fillNumbered(
             "selfCovariance = BLASX.Hypot(selfCovariance, accumulatedCoarseCoefficientMatrix[%1%][%2%] * "
             "Math.Sqrt(modelsMagnitudeMatrix[%1%][%2%] * testPointSelfCovariance));\n",
             {I, s})
      << ps << "if(dFdX != null) {\n";
    loops.inputs(
        o, ps + "  ", I,
        "selfCovarianceGrad[%2%] = BLASX.Hypot(selfCovarianceGrad[%2%], accumulatedCoarseCoefficientMatrix[%1%]"
        "[" +
            s + "] * Math.Sqrt(modelsMagnitudeMatrix[%1%][" + s + "] * testPointSelfCovarianceGrad[%2%]));\n");
    o << ps << "}\n";
  });
  // Hypot has gathered the root of the sum of the lower levels' variances, hence the square: parts
  // 9 and 16 give Hypot(3, 4) = 5 and then 25. The top level's part is added with its share alone,
  // without an accumulated coefficient.
  o << fillNumbered(
           "selfCovariance = selfCovariance * selfCovariance + modelsMagnitudeMatrix[%1%][%2%] * "
           "testPointSelfCovariance;\n",
           {I, top})
    << "if(dFdX != null) {\n";
  loops.inputs(o, "  ", I,
               "covarianceErrorDerivative[%2%] = selfCovarianceGrad[%2%] * selfCovarianceGrad[%2%] + "
               "modelsMagnitudeMatrix[%1%][" +
                   top + "] * testPointSelfCovarianceGrad[%2%];\n");
  o << "}\n";
  // A trend's prior variance is a2t times the sum of its squared regressors: with a2t 0.5 and
  // regressors 1 and 3 it adds 0.5 + 4.5 = 5. The gradient term leaves out the factor 2 of the
  // square, as covarianceErrorDerivative holds half the variance's gradient. This must follow the
  // lines above, which set that array with "=".
  if (trends)
    o << "// the trends' prior variances\n"
      << "for (int u = 0; u < " << L << "; ++ u) {\n"
      << "  if (levelTrendAtX[u] == null) continue;\n"
      << fillNumbered(
             "  double a2t = accumulatedCoarseCoefficientMatrix[%1%][u] * accumulatedCoarseCoefficientMatrix"
             "[%1%][u] * modelsTrendMagnitudeMatrix[%1%][u] * levelTrendScale[u];\n",
             {I})
      << "  for (int q = 0; q < levelTrendAtX[u].Length; ++ q) {\n"
      << "    selfCovariance += a2t * levelTrendAtX[u][q] * levelTrendAtX[u][q];\n"
      << "    if(dFdX != null) {\n"
      << "      for (int j = 0; j < " << d
      << "; ++ j) covarianceErrorDerivative[j] += a2t * levelTrendAtX[u][q] * levelTrendGradAtX[u][j][q];\n"
      << "    }\n  }\n}\n";
  // The model's value is a log, so 0 becomes a variance of 1. An entry is changed in place, once,
  // in its own output's pass.
  if (noiseModel) {
    o << fillNumbered("regularizationCovariance[%1%] = Math.Exp(regularizationCovariance[%1%]);\n", {I});
  } else {
    o << fillNumbered("regularizationCovariance[%1%] = modelsRegularizationMatrix[%1%][%2%];\n", {I, top});
    // The lower levels' regularization reaches the top through the accumulated coefficient,
    // squared because it is a variance: coefficient 2 and regularization 0.01 add 0.04. This
    // applies to the constant table and not to a noise model.
    if (useCoarseModelRegularization && L > 1)
      o << "for (int m = 0; m <= " << L - 2 << "; ++ m) {\n"
        << fillNumbered(
               "  regularizationCovariance[%1%] +=  accumulatedCoarseCoefficientMatrix[%1%][m] * "
               "accumulatedCoarseCoefficientMatrix[%1%][m] * modelsRegularizationMatrix[%1%][m];\n",
               {I})
        << "}\n";
  }
  // Block forward substitution with a factor table: level s's vector, solved with its
  // diagonal block, its norm added to the total and, with gradients, its dots with the
  // solved derivative vectors added with sign; then taken off every higher level's through
  // the blocks below it. With covariances each level's cross covariances come in first
  // (the first factor); without them the vectors are those the first substitution left
  // (the sparse posterior's second factor).
  const auto substitution = [&](const std::string& table, bool covariances, const std::string& total,
                                const std::string& sign) {
    // Levels must run upwards: level s's vector is complete only after the lower levels have taken
    // their parts off it. Since the solved pieces together form the solution for the whole factor,
    // Hypot over their norms gives the norm of the full vector.
    loops.levels(o, "", [&](const std::string& ps, const std::string& s) {
      const std::string N = "samples[" + s + "]._n",
                        Css = "coarseCoefficientsMatrix[" + s + "*(" + s + "+1)/2 + " + s + "][" + I + "]",
                        Lss = table + "[" + s + "*(" + s + "+1)/2 + " + s + "][" + I + "]",
                        Ds = "crossCovarianceSampleDerivatives[" + s + "][%2%]";
      const bool withTrend = covariances && trends;
      const std::string Pss = s + "*(" + s + "+1)/2 + " + s, Cts = "trendCoefficientsMatrix[" + Pss + "][" + I + "]";
      // weight times trend s's covariance of X with row `row` of pair p's regressors, or
      // its derivative by input j.
      const auto trendTerm = [&](const std::string& p, const std::string& row, const std::string& j) {
        // An empty j asks for the value and a non-empty one for the derivative by that input. Both
        // are dot products over trend s's regressors, which is why the gradients are kept one row
        // per input.
        const std::string at = j.empty() ? "levelTrendAtX[" + s + "]" : "levelTrendGradAtX[" + s + "][" + j + "]";
        return "BLASX.ddot(levelTrendAtX[" + s + "].Length, levelTrendRegressors[" + p + "][" + row + "], " + at + ")";
      };
      // These are added with += because lower levels have already put their own covariance terms
      // into this vector and subtracted their solved parts.
      if (covariances)
        o << ps << "for (int k = 0; k < " << N << "; ++ k) {\n"
          << ps << "  crossCovarianceBuffer[k] = covarianceFunctions[" << s << "](normalizedX, samples[" << s
          << "]._data[k], (dFdX != null)? crossCovarianceDerivativeBuffer[k] : null);\n"
          << ps << "  crossCovarianceSample[" << s << "][k] += " << Css << " * crossCovarianceBuffer[k];\n"
          << ps << "}\n";
      if (withTrend)
        o << ps << "if (levelTrendRegressors[" << Pss << "] != null) {\n"
          << ps << "  for (int k = 0; k < " << N << "; ++ k) crossCovarianceSample[" << s << "][k] += " << Cts << " * "
          << trendTerm(Pss, "k", "") << ";\n"
          << ps << "}\n";
      // The solve works in place, so the terms of this level's own covariance and trend must be in
      // before it. The dot products further down read the solved vector, so the values come before
      // the derivatives.
      o << ps << "BLASX.dtpsv_ln(false, " << Lss << ", crossCovarianceSample[" << s << "]);\n"
        << ps << total << " = BLASX.Hypot(" << total << ", BLASX.dnrm2(" << N << ", crossCovarianceSample[" << s
        << "]));\n"
        << ps << "if(dFdX != null) {\n";
      if (covariances) {
        // The buffer still holds the derivatives at level s's own points here; the loop over
        // higher levels below refills it. It is indexed [point][input], so this loop also turns it
        // into one vector per input.
        o << ps << "  for (int k = 0; k < " << N << "; ++ k) {\n";
        loops.inputs(o, ps + "    ", I, Ds + "[k] += " + Css + " * crossCovarianceDerivativeBuffer[k][%2%];\n");
        o << ps << "  }\n";
      }
      if (withTrend)
        o << ps << "  if (levelTrendRegressors[" << Pss << "] != null) {\n"
          << ps << "    for (int j = 0; j < " << d << "; ++ j) {\n"
          << ps << "      for (int k = 0; k < " << N << "; ++ k) crossCovarianceSampleDerivatives[" << s
          << "][j][k] += " << Cts << " * " << trendTerm(Pss, "k", "j") << ";\n"
          << ps << "    }\n"
          << ps << "  }\n";
      // Half the gradient of a squared norm |v|^2 is v times dv. The sign takes it off the
      // variance in the first substitution and adds it in the second.
      loops.inputs(o, ps + "  ", I,
                   "BLASX.dtpsv_ln(false, " + Lss + ", " + Ds + ");\ncovarianceErrorDerivative[%2%] " + sign +
                       "= BLASX.ddot(" + N + ", crossCovarianceSample[" + s + "], " + Ds + ");\n");
      // A block below the diagonal is stored densely by rows: r is a point of the higher level m,
      // k one of level s. With 4 points in level s, row 2 and column 1 are at 2*4 + 1 = 9.
      const std::string Cms = "coarseCoefficientsMatrix[m*(m+1)/2 + " + s + "][" + I + "]",
                        Lms = table + "[m*(m+1)/2 + " + s + "][" + I + "][r * " + N + " + k]";
      o << ps << "}\n"
        << ps << "for (int m = " << s << " + 1; m < " << L << "; ++ m) {\n"
        << ps << "  for (int r = 0; r < samples[m]._n; ++ r) {\n";
      const std::string Pms = "m*(m+1)/2 + " + s, Ctms = "trendCoefficientsMatrix[" + Pms + "][" + I + "]";
      // Covariance s is evaluated at level m's points, since level m's values also contain level
      // s's part. The weight is that of the pair (m, s).
      if (covariances)
        o << ps << "    crossCovarianceBuffer[r] = covarianceFunctions[" << s
          << "](normalizedX, samples[m]._data[r], (dFdX != null)? crossCovarianceDerivativeBuffer[r] : null);\n"
          << ps << "    crossCovarianceSample[m][r] += " << Cms << " * crossCovarianceBuffer[r];\n";
      if (withTrend)
        o << ps << "    if (levelTrendRegressors[" << Pms << "] != null) crossCovarianceSample[m][r] += " << Ctms
          << " * " << trendTerm(Pms, "r", "") << ";\n";
      o << ps << "    for (int k = 0; k < samples[" << s << "]._n; ++ k) {\n"
        << ps << "      crossCovarianceSample[m][r] -= crossCovarianceSample[" << s << "][k] * " << Lms << ";\n"
        << ps << "    }\n"
        << ps << "  }\n"
        << ps << "  if(dFdX != null) {\n";
      // This stands inside the loop over m, after the values, because the derivative buffer holds
      // level m's rows just until the next m refills it. The solved derivatives of level s are
      // subtracted in the same way as the solved values.
      loops.inputs(o, ps + "    ", I,
                   "for (int r = 0; r < samples[m]._n; ++ r) {\n" +
                       (covariances ? "  crossCovarianceSampleDerivatives[m][%2%][r] += " + Cms +
                                          " * crossCovarianceDerivativeBuffer[r][%2%];\n"
                                    : std::string()) +
                       (withTrend ? "  if (levelTrendRegressors[" + Pms +
                                        "] != null) crossCovarianceSampleDerivatives[m][%2%][r] += " + Ctms + " * " +
                                        trendTerm(Pms, "r", "%2%") + ";\n"
                                  : std::string()) +
                       "  for (int k = 0; k < samples[" + s +
                       "]._n; ++ k) {\n"
                       "    crossCovarianceSampleDerivatives[m][%2%][r] -= " +
                       Ds + "[k] * " + Lms +
                       ";\n"
                       "  }\n"
                       "}\n");
      o << ps << "  }\n" << ps << "}\n";
    });
  };
  o << "// Calculate cross-covariances and accumulate errors\n";
  // Leaves covarianceError as the norm of the solved vector, whose square is the variance
  // explained by the training values. The solved vectors stay in place for the sparse step.
  substitution("posteriorL", true, "covarianceError", "-");
  // Sparse: the posterior variance of the part the base values carry, |G^-1 F^-1 k|^2, from
  // the vectors the first substitution left, and its half-gradient.
  if (sparse) {
    o << "// The posterior variance of the base values' part\n";
    // It takes the vectors of the first substitution as its right-hand side, so nothing may reset
    // or change them in between. The variance found is added back to the estimate, hence the plus
    // sign.
    substitution("sparsePosteriorL", false, "carriedError", "+");
  }
  // The difference is cut off at zero before the regularization is added, since rounding can push
  // it below: 1 - 1.0000001 counts as 0 and the variance is then magnitude times the remaining
  // terms.
  o << fillNumbered(
           "normalizedF[%1%] = selfCovariance - covarianceError * covarianceError;\n"
           "normalizedF[%1%] = magnitude[%1%] * (regularizationCovariance[%1%] + (normalizedF[%1%] < 0.0 ? 0.0 : "
           "normalizedF[%1%])" +
               std::string(sparse ? " + carriedError * carriedError" : "") + ");\n",
           {I})
    << "if(dFdX != null) {\n";
  // The factor 2 turns the half-gradient into the variance's gradient. This line assigns and the
  // noise term adds to it, so their order matters; the noise term is already a full derivative and
  // gets no 2.
  loops.inputs(o, "  ", I,
               "normalizedGradF[%1%][%2%] = 2 * magnitude[%1%] * covarianceErrorDerivative[%2%];\n" + noiseGradient);
  o << "}\n";
  // A single output needs no loop, as its text was written with the index 0.
  if (m > 1) {
    b << "for(int i = 0; i < " << m << "; ++ i) {\n" << indented("  ", o.str()) << "}\n";
  } else {
    b << o.str();
  }
  // The root is taken once the variances are finished. The derivative of sqrt(v) is v' / (2
  // sqrt(v)), which is where the 0.5 in the scale passed below comes from; the deviations convert
  // the units, so an output deviation of 3 and an input deviation of 2 give 3 * 0.5 / 2 = 0.75.
  loops.outputs(b, "", [&](const std::string& pi, const std::string& i) {
    b << pi << fillNumbered("normalizedF[%1%] = Math.Sqrt(normalizedF[%1%]);\n", {i});
  });
  // In the caller's units; a zero deviation has a zero gradient.
  details::csharpDeviationsInCallerUnits(
      b, g, out, in, [&](int64_t r, int64_t c) { return out.deviation()[r] * 0.5 / in.deviation()[c]; });
  // The fine-only outputs get their deviations from their own class, called here with the same
  // output indexes as in Calc.
  if (alternativeModel)
    b << details::csharpFineOnlyBlock(g, *alternativeModel, fineName, alternativeOutputIndexes, StandardMethod::CalcAE);
  b << "return true;\n";
  return b.str();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
