// The accuracy estimate of the C# class of a sparse Gaussian-process model: CalcAE over the
// base points with the posterior factors as class members, each rebuilt when the class is
// initialised by a generated method from the base points, the extra points (in blocks of
// at most max(K, 1024) rows) and the known-noise weights.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculatorCSharpSupport.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using codegen::LoopUnwind;
using details::fillNumbered;
using details::kEpsilon;
using details::kNaN;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

// The index text handed to the pass can be the loop variable or, in an unrolled copy, a number, so
// a pass has to build its lines from that text and not from the variable's name.
void loop(std::ostream& out, const char* variable, int64_t end, LoopUnwind mode, const std::string& indent,
          const details::CSharpPass& pass) {
  details::csharpLoop(out, variable, end, mode, indent, pass);
}

std::string num(int64_t v) { return std::to_string(v); }

// Extra points per block of the generated factor method.
constexpr int64_t kExtraBlock = 1024;

}  // namespace

// Emits CalcAE in the order its values depend on each other: the preamble and factors, the
// covariances of Z with the base points, the prior variance at Z, then per output the variance and
// its gradient, and last the NaN pass and the denormalization. With a shared covariance one factor
// and one variance serve the outputs; otherwise the block is generated per output with its own
// factor. Helper methods and members go to g along the way, while the statements gather in body
// until the final generateStandardMethod call.
void SparseGPCalculator::exportModelAE(AlienCodeGenerator& g, const std::string& covarianceMethod,
                                       const std::string& trendMethod, const std::string& preamble) const {
  using G = AlienCodeGenerator;
  // A class without estimates gets its refusal from the code that chose it (the root
  // class writes one), so that it is written once.
  if (!g.isFeatureEnabled(G::kAccuracyEvaluation)) return;
  // Without the data for error prediction the class still gets the method, but it returns false
  // and leaves before the factors are read; posteriorL and baseCovarianceInverseFactors may then
  // be empty.
  if (!isErrorPredictionReady()) {
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAEAlways, g, "return false;\n");
    return;
  }
  const int64_t K = trainPoints.rows, d = usedInputs(), m = usedOutputs();
  const bool shared = hasSharedCovariance();
  const bool smoothed = hasOutputwiseCovariance();
  const bool noise = noiseModel != nullptr;
  // The number of distinct factors: one when the outputs share the covariance, else one per
  // output. posteriorL and baseCovarianceInverseFactors are indexed up to S - 1 below, so both
  // need at least S entries.
  const int64_t S = shared ? 1 : m;
  Vector magnitude(m);
  for (int64_t i = 0; i < m; ++i) magnitude[i] = variance(covarianceParameters.logCovarianceMagnitude[i]);
  const double b = variance(covarianceParameters.logNoiseStd);
  // When the nuggets agree, one literal serves the outputs and no array is emitted. A single
  // nugget counts as equal, since the comparison starts at index 1.
  bool equalNuggets = true;
  for (int64_t i = 1; i < outputwiseRegularization.size; ++i)
    if (outputwiseRegularization[i] != outputwiseRegularization[0]) equalNuggets = false;
  std::string term;
  Vector regularization;
  if (outputwiseRegularization.size == 0) {
    term = fillNumbered("(normalizedResidualVariance + unexplainedVariance + %1%)", {g.formatDouble(b)});
  } else if (equalNuggets) {
    term = fillNumbered("(normalizedResidualVariance + unexplainedVariance + %1%)",
                        {g.formatDouble(b + outputwiseRegularization[0])});
  } else {
    // Differing nuggets need a table indexed by output, and the loop reads m of them, so the
    // vector has to hold an entry for each output. With b = 0.01 and nuggets 0.02 and 0.05 the
    // table is 0.03 and 0.06.
    regularization = Vector(m);
    for (int64_t i = 0; i < m; ++i) regularization[i] = b + outputwiseRegularization[i];
    term = "(normalizedResidualVariance + unexplainedVariance + covarianceRegularization[%1%])";
  }
  // The magnitude scales the sum of residual variance, unexplained variance and regularization,
  // while the predicted noise is added unscaled under the same root. With magnitude 4, residual
  // 0.1, unexplained 0.05 and regularization 0.1 the estimate is sqrt(4 * 0.25) = 1.
  const std::string yFormat =
      "Y[%1%] = Math.Sqrt(magnitudeScale[%1%] * " + term + (noise ? " + predictedNoise);\n" : ");\n");
  // In these two formats %1% is the output; the base point is %2% here but %3% in gradientFormat,
  // where %2% is the input. The calls have to pass their arguments in that order.
  const std::string crossFormat = smoothed ? "currentCrossCovariance[%2%] = covarianceMagnitude[%1%] * "
                                             "covarianceGP[%2%] + smoothingMagnitude[%1%] * covarianceSmoothing[%2%];\n"
                                           : "currentCrossCovariance[%2%] = covarianceGP[%2%];\n";
  // The smoothing part is linear in Z, so its derivative by input j is the base point's own
  // coordinate times the scale, with no covariance call.
  const std::string gradientFormat =
      smoothed ? "currentCrossCovarianceGrad[%3%] = (covarianceMagnitude[%1%] * gradCovarianceGP[%3%][%2%] + "
                 "smoothingMagnitude[%1%] * smoothingCovarianceScale * prioriMean[%3%][%2%]);\n"
               : "currentCrossCovarianceGrad[%3%] = gradCovarianceGP[%3%][%2%];\n";
  // From two outputs on a real loop is written. The per-output block declares locals such as
  // explainedCrossCovariance, and C# refuses a second local of the same name in one scope; a
  // single output unrolls to one copy and has no such clash.
  const LoopUnwind outputs = m < 2 ? LoopUnwind::Full : LoopUnwind::None;
  const LoopUnwind inputs = d < 2 ? LoopUnwind::Full : LoopUnwind::None;

  model::codegen::CodeStream body;
  // The prologue binds the weights, which the estimate does not read.
  body << preamble << "\nBLASX.dscal(0, 0, posterioriAlpha[0]);\n";
  // This text binds the base points under the name prioriMean. It is handed to both factor
  // generators, which put it at the top of their methods.
  const std::string binding = g.declare("prioriMean", trainPoints, G::Global, "", G::Full, "");
  // Each factor is tied to the call of the method generated for it just before, so the declaration
  // and the method must use the same s. Both matrices are lower triangular: row k holds k + 1
  // entries, which is why the dot products below run over k + 1 terms.
  for (int64_t s = 0; s < S; ++s) {
    const std::string method = exportModelPrioriCovarianceSqrt(g, s, covarianceMethod, trendMethod, binding);
    body << g.declare("prioriCovarianceSqrt" + num(s), posteriorL[static_cast<std::size_t>(s)], G::Global, "",
                      G::LowerTriangular, method + "()");
    const std::string inverse = exportModelBaseCovarianceInverse(g, s, covarianceMethod, binding);
    body << g.declare("baseCovarianceInverse" + num(s), baseCovarianceInverseFactors[static_cast<std::size_t>(s)],
                      G::Global, "", G::LowerTriangular, inverse + "()");
  }
  // The per-output block selects its factor through the loop variable, which cannot pick between
  // numbered names. These arrays gather the names so that prioriCovarianceSqrt[i] and
  // baseCovarianceInverse[i] work with a runtime index.
  if (!shared) {
    body << codegen::arrayInitializer("double[][][] prioriCovarianceSqrt = ", ";\n", m,
                                      [&](int64_t i) { return "prioriCovarianceSqrt" + num(i); });
    body << codegen::arrayInitializer("double[][][] baseCovarianceInverse = ", ";\n", m,
                                      [&](int64_t i) { return "baseCovarianceInverse" + num(i); });
  }
  if (noise) {
    Vector cutoff(m);
    for (int64_t i = 0; i < m; ++i) {
      // An output without a known noise variance, by a missing entry or a NaN, gets the cutoff 0;
      // otherwise the cutoff is ten times the largest known variance, for example 0.2 for 0.02.
      const double c = i < maxKnownNoiseVariance.size ? maxKnownNoiseVariance[i] : kNaN;
      cutoff[i] = std::isnan(c) ? 0.0 : 10.0 * c;
    }
    body << g.declare("predictedNoiseCutoff", cutoff, G::Member, "", "");
  }
  body << g.declare("magnitudeScale", magnitude, G::Member, "", "");
  if (regularization.size > 0) body << g.declare("covarianceRegularization", regularization, G::Local, "", "");
  if (noise) {
    // The noise model becomes a component of its own, evaluated once ahead of the output loop; q,
    // its output count, sizes both the derivative remapping and the evaluation code.
    const std::string name = details::exportComponent(g, *noiseModel, "GPNoise");
    const int64_t q = noiseModel->sizeF();
    body << details::csharpNoiseEvaluation(exportModelRemapDerivative(g, name, q), q);
  }
  body << "\n";
  // The smoothing covariance of Z with base point k is scale * (1 + x_k . Z). It does not depend
  // on the output, so it is computed once here and weighted by smoothingMagnitude in the output
  // loop.
  if (smoothed) {
    body << "double[] covarianceSmoothing = new double[" << K << "];\n";
    loop(body, "k", K, LoopUnwind::Auto, "", [&](const std::string& pk, const std::string& k) {
      body << pk
           << fillNumbered("covarianceSmoothing[%1%] = smoothingCovarianceScale * (1.0 + %2%);\n",
                           {k, codegen::dotProduct(d, "prioriMean[" + k + "]", "Z")});
    });
    body << "\n";
  }
  // The gradient rows exist only when dFdX is given, and the covariance method fills them along
  // with the value. The generated if block is still open after the loop that follows, so the
  // csharpCrossCovarianceBuffers call has to come directly after that loop and before anything
  // meant for both cases.
  body << "double[][] gradCovarianceGP = null;\nif (dFdX != null) {\n  gradCovarianceGP = new double[" << K << "][/*"
       << d << "*/];\n\n";
  loop(body, "k", K, LoopUnwind::Auto, "  ", [&](const std::string& pk, const std::string& k) {
    body << pk << fillNumbered("gradCovarianceGP[%1%]", {k}) << " = new double[" << d << "];\n"
         << pk
         << fillNumbered("covarianceGP[%1%] = %2%(Z, prioriMean[%1%], %3%);\n",
                         {k, covarianceMethod, "gradCovarianceGP[" + k + "]"});
  });
  details::csharpCrossCovarianceBuffers(body, covarianceMethod, K, m);
  body << "\n";
  // Adds one term of v' (L g), where v is the transformed cross covariance, L the factor and g the
  // covariances' derivatives by one input. Row k of L touches g[0] to g[k], so the derivative for
  // k must be stored just before this line. The sum is half the gradient of |v|^2.
  const auto accumulation = [&](const std::string& pk, const std::string& k, const std::string& factor) {
    body << pk
         << fillNumbered("accum += currentCrossCovariance[%1%] * BLASX.ddot(%1% + 1, currentCrossCovarianceGrad, " +
                             factor + "[%1%]);\n",
                         {k});
  };
  // The prior variance at Z that the base points leave unexplained (unexplainedVariance)
  // and, with a gradient, its half-gradient (gradUnexplainedVariance).
  const auto unexplained = [&](const std::string& ind, const std::string& i, const std::string& inverse) {
    // These four expressions are the prior variance, the cross covariance and their derivatives.
    // With smoothing, both kernels are blended by the output's magnitudes; without it the index i
    // drops out of the text.
    const std::string prior = smoothed ? fillNumbered(
                                             "covarianceMagnitude[%1%] * selfCovarianceGP + smoothingMagnitude[%1%] * "
                                             "smoothingCovarianceScale * (1.0 + " +
                                                 codegen::dotProduct(d, "Z", "Z") + ")",
                                             {i})
                                       : std::string("selfCovarianceGP");
    const std::string cross = smoothed ? fillNumbered(
                                             "covarianceMagnitude[%1%] * covarianceGP[k] + smoothingMagnitude[%1%] * "
                                             "covarianceSmoothing[k]",
                                             {i})
                                       : std::string("covarianceGP[k]");
    // This is half the derivative of the prior variance: scale * (1 + Z . Z) has the derivative 2
    // * scale * Z[j], and the 2 is left out because the dYdZ lines multiply the whole sum by 2.
    const std::string priorGradient =
        smoothed ? fillNumbered(
                       "covarianceMagnitude[%1%] * gradSelfCovarianceGP[j] + smoothingMagnitude[%1%] * "
                       "smoothingCovarianceScale * Z[j]",
                       {i})
                 : std::string("gradSelfCovarianceGP[j]");
    const std::string crossGradient =
        smoothed ? fillNumbered(
                       "covarianceMagnitude[%1%] * gradCovarianceGP[k][j] + smoothingMagnitude[%1%] * "
                       "smoothingCovarianceScale * prioriMean[k][j]",
                       {i})
                 : std::string("gradCovarianceGP[k][j]");
    // With c the cross covariance and F the inverse factor, u = F c is formed in place from the
    // last row up: row k reads entries 0 to k, so going upwards in k would read overwritten ones.
    // The variance is prior - |u|^2, for example 1 - 0.6^2 = 0.64. The negated test also catches
    // NaN and sets 0, leaving the gradient at its initial zeros; this is one reason why bad inputs
    // are handled separately at the end. Otherwise weights = F' u multiplies the covariance
    // gradients.
    body << ind << "double[] explainedCrossCovariance = new double[" << K << "];\n"
         << ind << "double[] gradUnexplainedVariance = new double[" << d << "];\n"
         << ind << "for (int k = 0; k < " << K << "; ++ k) {\n"
         << ind << "  explainedCrossCovariance[k] = " << cross << ";\n"
         << ind << "}\n"
         << ind << "for (int k = " << K - 1 << "; k >= 0; -- k) {\n"
         << ind << "  explainedCrossCovariance[k] = BLASX.ddot(k + 1, explainedCrossCovariance, " << inverse
         << "[k]);\n"
         << ind << "}\n"
         << ind << "double unexplainedVariance = BLASX.dnrm2(" << K << ", explainedCrossCovariance);\n"
         << ind << "unexplainedVariance = " << prior << " - unexplainedVariance * unexplainedVariance;\n"
         << ind << "if (!(unexplainedVariance > 0.0)) {\n"
         << ind << "  unexplainedVariance = 0.0;\n"
         << ind << "} else if (dFdX != null) {\n"
         << ind << "  double[] weights = new double[" << K << "];\n"
         << ind << "  for (int k = 0; k < " << K << "; ++ k) {\n"
         << ind << "    for (int j = 0; j <= k; ++ j) {\n"
         << ind << "      weights[j] += " << inverse << "[k][j] * explainedCrossCovariance[k];\n"
         << ind << "    }\n"
         << ind << "  }\n"
         << ind << "  for (int j = 0; j < " << d << "; ++ j) {\n"
         << ind << "    gradUnexplainedVariance[j] = " << priorGradient << ";\n"
         << ind << "    for (int k = 0; k < " << K << "; ++ k) {\n"
         << ind << "      gradUnexplainedVariance[j] -= weights[k] * (" << crossGradient << ");\n"
         << ind << "    }\n"
         << ind << "  }\n"
         << ind << "}\n";
  };
  // The covariance of Z with itself is evaluated once for the outputs. Its gradient is requested
  // even when dFdX is null, because the array is allocated unconditionally here.
  body << "double[] gradSelfCovarianceGP = new double[" << d << "];\n"
       << "double selfCovarianceGP = " << covarianceMethod << "(Z, Z, gradSelfCovarianceGP);\n\n";
  if (shared) {
    // With a shared covariance one call serves the outputs, and its locals land at the method's
    // top level, where the dYdZ lines read gradUnexplainedVariance.
    unexplained("", "0", "baseCovarianceInverse0");
    // The source and the target differ here, so the rows can go upwards and covarianceGP stays
    // intact. The per-output branch has to work in place and goes downwards instead.
    body << "for (int k = 0; k < " << K << "; ++ k) {\n"
         << "  currentCrossCovariance[k] = BLASX.ddot(k + 1, covarianceGP, prioriCovarianceSqrt0[k]);\n}\n\n"
         << fillNumbered("double normalizedResidualVariance = BLASX.dnrm2(%1%, currentCrossCovariance);\n", {num(K)})
         << "normalizedResidualVariance *= normalizedResidualVariance;\n";
    loop(body, "i", m, outputs, "",
         [&](const std::string& pi, const std::string& i) { body << pi << fillNumbered(yFormat, {i}); });
    body << "\nif (dFdX != null) {\n";
    // The rows of dYdZ are allocated ahead of the input loop, since that loop is the outer one and
    // writes column j of the rows in each pass.
    loop(body, "i", m, outputs, "  ", [&](const std::string& pi, const std::string& i) {
      body << pi << "dYdZ[" << i << "] = new double[" << d << "];\n";
    });
    body << "\n  double accum;\n";
    // The sum accum depends on the input but not on the output, so it is built once per j and then
    // scaled by each output's magnitude. The result is the gradient of the variance under the root
    // in Y, not of the root.
    loop(body, "j", d, inputs, "  ", [&](const std::string& pj, const std::string& j) {
      body << pj << "accum = 0.0;\n";
      loop(body, "k", K, LoopUnwind::Auto, pj, [&](const std::string& pk, const std::string& k) {
        body << pk << fillNumbered("currentCrossCovarianceGrad[%2%] = gradCovarianceGP[%2%][%1%];\n", {j, k});
        accumulation(pk, k, "prioriCovarianceSqrt0");
      });
      body << "\n";
      loop(body, "i", m, outputs, pj, [&](const std::string& pi, const std::string& i) {
        body << pi
             << fillNumbered("dYdZ[%1%][%2%] = 2.0 * magnitudeScale[%1%] * (accum + gradUnexplainedVariance[%2%]);\n",
                             {i, j});
      });
    });
    body << "}\n";
  } else {
    std::string deviations;
    if (noise) deviations = details::csharpInputDeviations(g, *inputNormalizer, d);
    // The blended cross covariance is rebuilt at the top of each pass because the factor product
    // further down overwrites it. The unexplained variance comes from covarianceGP and
    // covarianceSmoothing directly and so does not depend on that buffer.
    loop(body, "i", m, outputs, "", [&](const std::string& ind, const std::string& i) {
      loop(body, "k", K, LoopUnwind::Auto, ind, [&](const std::string& pk, const std::string& k) {
        body << pk << fillNumbered(crossFormat, {i, k});
      });
      const std::string factor = fillNumbered("prioriCovarianceSqrt[%1%]", {i});
      unexplained(ind, i, fillNumbered("baseCovarianceInverse[%1%]", {i}));
      body << "\n"
           << ind << "for (int k = " << K - 1 << "; k >= 0; -- k) {\n"
           << ind << "  currentCrossCovariance[k] = BLASX.ddot(k + 1, currentCrossCovariance, " << factor << "[k]);\n"
           << ind << "}\n\n"
           << ind
           << fillNumbered("double normalizedResidualVariance = BLASX.dnrm2(%1%, currentCrossCovariance);\n", {num(K)})
           << ind << "normalizedResidualVariance *= normalizedResidualVariance;\n";
      // The predicted noise has to be emitted ahead of the Y line, which reads it.
      if (noise) body << details::csharpPredictedNoise(ind, i);
      body << ind << fillNumbered(yFormat, {i}) << ind << "\n"
           << ind << "if (dFdX != null) {\n"
           << ind << "  double accum;\n"
           << ind << "  dYdZ[" << i << "] = new double[" << d << "];\n"
           << ind << "\n";
      // Here accum is rebuilt for each output as well as each input, since both the factor and the
      // blend of the kernels change with the output.
      loop(body, "j", d, inputs, ind + "  ", [&](const std::string& pj, const std::string& j) {
        body << pj << "accum = 0.0;\n";
        loop(body, "k", K, LoopUnwind::Auto, pj, [&](const std::string& pk, const std::string& k) {
          body << pk << fillNumbered(gradientFormat, {i, j, k});
          accumulation(pk, k, factor);
        });
        body << pj << "\n"
             << pj
             << fillNumbered("dYdZ[%1%][%2%] = 2.0 * magnitudeScale[%1%] * (accum + gradUnexplainedVariance[%2%]);\n",
                             {i, j});
      });
      // The noise gradient goes inside the dFdX block and after the dYdZ entries have been
      // assigned, as those assignments would overwrite anything added earlier.
      if (noise) details::csharpNoiseGradient(body, ind, i, d, deviations);
      body << ind << "}\n";
    });
  }
  // An infinite or NaN input gives NaN estimates: far from the base points the covariances
  // vanish and would leave the prior's finite variance.
  body << "\nfor (int zj = 0; zj < " << d << "; ++ zj) {\n"
       << "  if (Double.IsNaN(Z[zj]) || Double.IsInfinity(Z[zj])) {\n"
       << "    for (int yi = 0; yi < " << m << "; ++ yi) {\n"
       << "      Y[yi] = Double.NaN;\n"
       << "      if (dFdX != null) {\n"
       << "        dYdZ[yi] = new double[" << d << "];\n"
       << "        for (int zl = 0; zl < " << d << "; ++ zl) {\n"
       << "          dYdZ[yi][zl] = Double.NaN;\n"
       << "        }\n"
       << "      }\n"
       << "    }\n"
       << "    break;\n"
       << "  }\n"
       << "}\n"
       << exportModelDenormalizeAE(g) << "\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, g, body.str());
}

// Generates a method that returns the inverse of the Cholesky factor L of the regularized base
// covariance. Row i of the inverse solves L' x = e_i; the solution has no entries past i, so a
// vector of i + 1 entries suffices. For L with rows (2) and (1, 4), row 1 gives x1 = 0.25 and x0 =
// -0.125. The squared norm of this inverse times c is what CalcAE subtracts from the prior
// variance.
std::string SparseGPCalculator::exportModelBaseCovarianceInverse(AlienCodeGenerator& g, int64_t s,
                                                                 const std::string& covarianceMethod,
                                                                 const std::string& binding) const {
  const int64_t K = trainPoints.rows, d = usedInputs();
  // A missing nugget or smoothing weight counts as zero. The same fallbacks stand in
  // exportModelPrioriCovarianceSqrt, so both methods factor the same base matrix and must be
  // changed together.
  const double r = s < outputwiseRegularization.size ? outputwiseRegularization[s] : 0.0;
  const double lambda = smoothingMagnitude.size > 0 ? smoothingMagnitude[s] : 0.0;
  const double v = variance(covarianceParameters.logNoiseStd) + r;
  const bool smoothing = smoothingMagnitude.size > 0 && lambda != 0.0;
  model::codegen::CodeStream body;
  body << binding << "double[][] LForPseudoPoints = new double[" << K << "][];\n"
       << "for (int i = 0; i < " << K << "; ++ i) {\n"
       << "  LForPseudoPoints[i] = new double[i + 1]; /* build lower triangular matrix */\n"
       << "  for (int j = 0; j <= i; ++ j) {\n"
       << "    double temp = " << covarianceMethod << "(prioriMean[i], prioriMean[j], null);\n";
  if (smoothing)
    body << "    "
         << fillNumbered(details::csharpSmoothingPenalty(g, lambda, smoothingCovarianceScale, d), {"temp", "j"});
  body << "    LForPseudoPoints[i][j] = temp;\n"
       << "  }\n"
       << "  LForPseudoPoints[i][i] += " << g.formatDouble(v) << "; /* regularize matrix */\n"
       << "}\n\n"
       << "BLASX.dpotrf(BLASX.Uplo.L, LForPseudoPoints);\n\n"
       << "/* the inverse of the factor, row by row */\n"
       << "double[][] inverse = new double[" << K << "][];\n"
       << "for (int i = 0; i < " << K << "; ++ i) {\n"
       << "  inverse[i] = new double[i + 1];\n"
       << "  inverse[i][i] = 1.0;\n"
       << "  BLASX.dtrsv(BLASX.Uplo.L, true, BLASX.Diag.NonUnit, LForPseudoPoints, inverse[i]);\n"
       << "}\n\n"
       << "return inverse;\n";
  // The suffix s keeps the methods of different outputs apart. The returned string is the method's
  // name, to which the caller adds the parentheses.
  return g.defineMethod({"double[][]", "initializeBaseCovarianceInverse" + num(s), "", ""}, {}, body.str(), "", false);
}

// Generates a method for the posterior factor. With L from the regularized base covariance, each
// training row of covariances is weighted and solved against L, and the products are summed into A
// = sum of v v'. After regularization A is factored as M M', and the result is (L M)^-1 times a
// unit, a lower triangular matrix. Rows come first from the base points and then from the extra
// points in blocks, so memory grows with the block and not with the number of extra points.
std::string SparseGPCalculator::exportModelPrioriCovarianceSqrt(AlienCodeGenerator& g, int64_t s,
                                                                const std::string& covarianceMethod, const std::string&,
                                                                const std::string& binding) const {
  using G = AlienCodeGenerator;
  const int64_t K = trainPoints.rows, d = usedInputs(), Ne = extraPoints.rows;
  // The buffer first holds the K base rows, so it cannot be smaller than K. With K = 200, 5000
  // extra points give 1024 rows and 300 give 300; with K = 2000 it is 2000.
  const int64_t Bl = std::max(K, std::min(Ne, kExtraBlock));
  const bool hasKnownNoise = knownNoiseVariance.rows > 0 && knownNoiseVariance.cols > 0;
  const double r = s < outputwiseRegularization.size ? outputwiseRegularization[s] : 0.0;
  const double lambda = smoothingMagnitude.size > 0 ? smoothingMagnitude[s] : 0.0;
  const double v = variance(covarianceParameters.logNoiseStd) + r;
  // E doubles as a switch: it is 0 without known noise or when lambda is 1, and then no weights
  // are declared and the rows stay unweighted. The floor kEpsilon keeps the division by E finite
  // for a vanishing magnitude.
  const double E = std::max(kEpsilon, variance(covarianceParameters.logCovarianceMagnitude[s])) *
                   (hasKnownNoise ? 1.0 : 0.0) * (1.0 - lambda);
  // With known noise the level is already inside the row weights, so the second matrix gets 1 plus
  // the nugget; without it the rows are unweighted and the noise level v goes there.
  const double vPrime = hasKnownNoise ? r + 1.0 : v;
  const std::string scale = "knownNoiseVarianceScale" + num(s), extraScale = "knownExtraNoiseVarianceScale" + num(s);

  model::codegen::CodeStream body;
  // Without extra points nothing reads them: no binding (an unused local is refused).
  body << binding;
  if (Ne > 0) body << g.declare("prioriMeanExtra", extraPoints, G::Global, "", G::Full, "");
  if (E != 0.0) {
    // The weights of the library's rows: the unknown-noise variance where a variance is NaN,
    // taken as the noise level when no variance of the points is known.
    const double unknown = variance(covarianceParameters.logUnknownNoiseStd) + r;
    const auto weights = [&](int64_t count, const std::function<double(int64_t)>& t, double cutoff) {
      // The cutoff serves here just as a flag for whether any variance of this output is known.
      // For a known n = 0.4 with E = 2 and v = 0.1 the weight is sqrt(1 / (0.2 + 0.1)), about
      // 1.83.
      const double w = std::isnan(cutoff) ? v : unknown;
      Vector out(count);
      for (int64_t k = 0; k < count; ++k) {
        const double n = t(k);
        out[k] = std::isnan(n) ? std::sqrt(1.0 / (w / E + w)) : std::sqrt(1.0 / (n / E + v));
      }
      return out;
    };
    const double baseCutoff = s < maxKnownNoiseVariance.size ? maxKnownNoiseVariance[s] : kNaN;
    const double extraCutoff = s < extraNoiseCutoffs.size ? extraNoiseCutoffs[s] : kNaN;
    const bool extraKnown = extraKnownNoiseVariances.rows > 0 && extraKnownNoiseVariances.cols > 0;
    body << g.declare(scale,
                      weights(
                          K, [&](int64_t k) { return knownNoiseVariance(s, k); }, baseCutoff),
                      G::Global, "", "")
         << g.declare(
                extraScale,
                weights(
                    Ne, [&](int64_t k) { return extraKnown ? extraKnownNoiseVariances(s, k) : kNaN; }, extraCutoff),
                G::Global, "", "");
  }
  // %1% is the row and also selects the weight, so the mirrored entry is scaled by its own row's
  // weight and Vt is not symmetric once the weights differ.
  const std::string entry = E != 0.0 ? "Vt[%1%][%2%] = " + scale + "[%1%] * %3%;\n" : "Vt[%1%][%2%] = %3%;\n";
  const std::string extraEntry = E != 0.0 ? "    Vt_k[i] = " + extraScale + "[k] * temp;\n" : "    Vt_k[i] = temp;\n";
  const bool smoothing = smoothingMagnitude.size > 0 && lambda != 0.0;
  const std::string penalty =
      smoothing ? details::csharpSmoothingPenalty(g, lambda, smoothingCovarianceScale, d) : std::string();

  // The rows of workBuffer are allocated once, and Vt merely points at them, so later blocks reuse
  // the memory. LToInverse starts at zero because the dsyrk calls add to it.
  body << "double[][] workBuffer = new double[" << Bl << "][/*" << K << "*/];\n"
       << "double[][] LForPseudoPoints = new double[" << K << "][/*" << K << "*/];\n"
       << "double[][] LToInverse = new double[" << K << "][/*" << K << "*/];\n"
       << "double[][] Vt;\n\n"
       << "for (int i = 0; i < " << Bl << "; ++ i) {\n  workBuffer[i] = new double[" << K << "];\n}\n\n"
       << "Vt = new double[" << K << "][/*" << K << "*/];\n"
       << "for (int i = 0; i < " << K << "; ++ i) {\n"
       << "  LForPseudoPoints[i] = new double[i + 1]; /* build lower triangular matrix */\n"
       << "  Vt[i] = workBuffer[i];\n\n"
       << "  for (int j = 0; j < i; ++ j) {\n"
       << "    double temp = " << covarianceMethod << "(prioriMean[i], prioriMean[j], null);\n";
  if (smoothing) body << "    " << fillNumbered(penalty, {"temp", "j"});
  // Vt needs full rows for the solves, so each covariance below the diagonal is written twice. Row
  // j of Vt is already bound because j < i.
  body << "    LForPseudoPoints[i][j] = temp;\n"
       << "    " << fillNumbered(entry, {"i", "j", "temp"}) << "    " << fillNumbered(entry, {"j", "i", "temp"})
       << "  }\n\n"
       << "  double diag = " << covarianceMethod << "(prioriMean[i], prioriMean[i], null);\n";
  if (smoothing) body << "  " << fillNumbered(penalty, {"diag", "i"});
  // The regularization goes into the matrix to be factored but not into Vt, which keeps the plain
  // covariance. The solves follow dpotrf because they need the finished factor.
  body << "  " << fillNumbered(entry, {"i", "i", "diag"}) << "  LForPseudoPoints[i][i] = diag + " << g.formatDouble(v)
       << "; /* regularize matrix */\n}\n\n"
       << "BLASX.dpotrf(BLASX.Uplo.L, LForPseudoPoints);\n\n"
       << "for (int i = 0; i < " << K << "; ++ i) {\n"
       << "  BLASX.dtrsv(BLASX.Uplo.L, false, BLASX.Diag.NonUnit, LForPseudoPoints, Vt[i]);\n"
       << "  LToInverse[i] = new double[i + 1]; /* build lower triangular matrix */\n}\n\n"
       << "BLASX.dsyrk(BLASX.Uplo.L, true, 1.0, Vt, 1.0, LToInverse);\n\n";

  // Rounds up: 2500 extra points in blocks of 1024 give 3 blocks, the last with 452 rows. Without
  // extra points the count is 0 and the base rows alone make up the matrix.
  const int64_t blocks = (Ne + Bl - 1) / Bl;
  int64_t rows = K;
  if (blocks > 0) {
    model::codegen::CodeStream part;
    codegen::CSIncrementalLoop blockLoop("blockIndex", 0, blocks, 1, blocks == 1 ? LoopUnwind::Full : LoopUnwind::None);
    details::writeLoop(part, blockLoop, "", [&](const std::string& ind, const std::string& index) {
      std::string row;
      // Vt is reallocated when its length differs from the block's, so that dsyrk adds exactly
      // this block's rows and no leftovers of the previous one. The point index k runs over all
      // extra points, while the buffer is indexed by k - k_start.
      if (blocks > 1) {
        part << ind << "int k_start = " << Bl << " * " << index << ";\n"
             << ind << "int k_stop = Math.Min(k_start + " << Bl << ", " << Ne << ");\n"
             << ind << "if (Vt.Length != (k_stop - k_start)) {\n"
             << ind << "  Vt = new double[k_stop - k_start][];\n"
             << ind << "}\n\n"
             << ind << "for (int k = k_start; k < k_stop; ++ k) {\n"
             << ind << "  Vt[k - k_start] = workBuffer[k - k_start];\n"
             << ind << "  double[] Vt_k = Vt[k - k_start];\n";
      } else {
        // A single block needs no bounds or length test at run time: the generator knows that Vt
        // has K rows and replaces it just when Ne differs.
        if (Ne != rows) part << ind << "Vt = new double[" << Ne << "][/*" << K << "*/];\n" << ind << "\n";
        rows = Ne;
        part << ind << "for (int k = 0; k < " << Ne << "; ++ k) {\n"
             << ind << "  Vt[k"
             << "] = workBuffer[k"
             << "];\n"
             << ind << "  double[] Vt_k = Vt[k"
             << "];\n";
      }
      part << ind << "  for (int i = 0; i < " << K << "; ++ i) {\n"
           << ind << "    double temp = " << covarianceMethod << "(prioriMeanExtra[k], prioriMean[i], null);\n";
      // The blend is written out here because the row point comes from prioriMeanExtra; it must
      // agree with the penalty applied to the base points, or the rows would belong to different
      // kernels.
      if (smoothing)
        part << ind << "    temp = " << g.formatDouble(1.0 - lambda) << " * temp + "
             << g.formatDouble(lambda * smoothingCovarianceScale) << " * (1.0 + "
             << codegen::dotProduct(d, "prioriMeanExtra[k]", "prioriMean[i]") << ");\n";
      part << ind << extraEntry << ind << "  }\n"
           << ind << "\n"
           << ind << "  BLASX.dtrsv(BLASX.Uplo.L, false, BLASX.Diag.NonUnit, LForPseudoPoints, Vt_k);\n"
           << ind << "}\n"
           << ind << "\n"
           << ind << "BLASX.dsyrk(BLASX.Uplo.L, true, 1.0, Vt, 1.0, LToInverse);\n";
    });
    body << part.str();
  }
  // The rows are summed up by now, so the references are dropped to let the buffers be collected
  // before the second factorization.
  body << "\nVt = null;\nworkBuffer = null;\n\n";
  if (vPrime != 0.0)
    body << "for (int i = 0; i < " << K << "; ++ i) {\n  LToInverse[i][i] += " << g.formatDouble(vPrime)
         << "; /* regularization */\n}\n\n";
  // Without known noise the factor carries the square root of the noise level, as the
  // library's does: the posterior covariance is the noise times the inverse.
  const std::string unit = hasKnownNoise ? "1.0" : g.formatDouble(std::sqrt(v));
  // Row i solves M' x = unit * e_i and then L' y = x, which gives row i of unit * (L M)^-1. The
  // order of the solves matters, and both work on the leading i + 1 entries, as the factors are
  // triangular. Without known noise, unit^2 = v turns the squared norm in CalcAE into v times the
  // quadratic form.
  body << "BLASX.dpotrf(BLASX.Uplo.L, LToInverse);\n\n"
       << "/* Calculate semi-inverse matrix */\n"
       << "double[][] prioriCovariance = new double[" << K << "][];\n"
       << "for (int i = 0; i < " << K << "; ++ i) {\n"
       << "  prioriCovariance[i] = new double[i + 1];\n"
       << "  prioriCovariance[i][i] = " << unit << ";\n"
       << "  BLASX.dtrsv(BLASX.Uplo.L, true, BLASX.Diag.NonUnit, LToInverse, prioriCovariance[i]);\n"
       << "  BLASX.dtrsv(BLASX.Uplo.L, true, BLASX.Diag.NonUnit, LForPseudoPoints, prioriCovariance[i]);\n"
       << "}\n\n"
       << "return prioriCovariance;\n";
  return g.defineMethod({"double[][]", "initializePrioriCovarianceSqrt" + num(s), "", ""}, {}, body.str(), "", false);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
