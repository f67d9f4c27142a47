// The C# class of a Gaussian-process calculator: the model data as fields, Calc (the
// posterior mean and its gradient), CalcAE (the accuracy estimate and its gradient, from
// the Cholesky factors of the outputs' prior covariances, which the class rebuilds when it
// is loaded), and nested classes of the trend, the covariance and the noise model.

#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/GPCalculator.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/GPCalculatorBatch.h"
#include "tarn/gp/GPCalculatorCSharpSupport.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using codegen::LoopUnwind;
using codegen::TransformMethod;
using details::fillNumbered;
using details::kEpsilon;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

void loop(std::ostream& out, const char* variable, int64_t end, LoopUnwind mode, const std::string& indent,
          const details::CSharpPass& pass) {
  details::csharpLoop(out, variable, end, mode, indent, pass);
}

std::string num(int64_t v) { return std::to_string(v); }

// Writes the normalization method of the given kind and returns whether there is one to call; on
// false the callers use the array as it is. The name goes in by reference, so callers write it as
// it stands after the call.
bool transform(AlienCodeGenerator& generator, TransformMethod method, std::string& name, const GPCalculator& c) {
  return codegen::generateStdNormalizationTransform(generator, method, name, *c.inputNormalizer, *c.outputNormalizer,
                                                    linalg::IndexVector());
}

}  // namespace

// Writes the parts in the order of their use: the trend and covariance classes first, because
// their method names go into the bodies of Calc and CalcAE, then the shared preamble, then the two
// methods. A model with no used outputs is finished before the language check.
void GPCalculator::exportModel(AlienCodeGenerator& generator) const {
  details::requireTrained(*this);
  const details::CodeShape s(*this);
  if (s.m == 0) {
    details::exportConstantOutputs(*this, generator);
    return;
  }
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription(std::string("GP ") + (s.trend ? "with trend " : "") + "approximation");
  std::string trendMethod;
  if (s.trend)
    trendMethod =
        exportModelRemapDerivative(generator, details::exportComponent(generator, *trendFunction, "GPTrend"), s.r);
  // Where the library's values come from its covariance rows, the code computes the
  // covariance as they do; for the weighted L_p kind, the values' gradient too.
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(covarianceParameters));
  // Asked with withErrors false, since the path of the values decides the form of the covariance
  // code. A covariance that is not a CovarianceExpARDCalculator leaves wlp null even where rows is
  // true, and exportModelCalc then writes the gradient point by point.
  const bool rows = tiledCovariance(*this, covariance.get(), trendFunction.get(), false) != nullptr;
  const std::string covarianceMethod = details::exportCovarianceClass(generator, *covariance, "Covariance", rows);
  const auto* wlp = rows ? dynamic_cast<const CovarianceExpARDCalculator*>(covariance.get()) : nullptr;
  const std::string preamble = exportModelFields(generator);
  exportModelCalc(generator, covarianceMethod, trendMethod, preamble, wlp);
  exportModelAE(generator, covarianceMethod, trendMethod, preamble);
}

// Returns the opening text pasted into both Calc and CalcAE: data declarations, the buffers of one
// call and the normalized point Z. Both bodies rely on its names, so a variable renamed here has
// to change in their string tables too.
std::string GPCalculator::exportModelFields(AlienCodeGenerator& g) const {
  using G = AlienCodeGenerator;
  const details::CodeShape s(*this);
  model::codegen::CodeStream out;
  out << g.declare("prioriMean", trainPoints, G::Global, "", G::Full, "")
      << g.declare("posterioriAlpha", posteriorAlpha, G::Global, "", G::Full, "");
  // covarianceMagnitude is needed with a trend or with smoothing, and the else keeps it from being
  // declared twice when a model has both.
  if (s.trend) {
    out << g.declare("covarianceMagnitude", s.covarianceMagnitude, G::Member, "Magnitude of the covariance function",
                     "")
        << g.declare("trendMagnitude", s.trendMagnitude, G::Member, "Magnitude of the trend function", "")
        << g.declare("trainTrendRegressors", trainTrendRegressors, G::Global,
                     "Trend function regressors for the training sample", G::Full, "")
        << g.declare("trendDerivativeScale", s.trendDerivativeScale, G::Member, "", "")
        << g.declare("trendCovarianceScale", trendCovarianceScale, G::Local, "scale factor of the trend covariance", "")
        << "double[] trendValue = new double[" << s.r << "];\n"
        << "double[][] trendGradient = (dFdX == null) ? null : new double[" << s.r << "][];\n";
  } else if (s.smoothing) {
    out << g.declare("covarianceMagnitude", s.covarianceMagnitude, G::Member, "Magnitude of the covariance function",
                     "");
  }
  if (s.smoothing)
    out << g.declare("smoothingMagnitude", s.smoothingMagnitude, G::Member, "outputwise smoothing factors", "")
        << g.declare("smoothingCovarianceScale", smoothingCovarianceScale, G::Local,
                     "scale factor of the smoothing covariance", "");
  out << "double[] covarianceGP = new double[" << s.n << "];\n";
  // Without a written normalization Z is the caller's own array X, so the code that follows must
  // treat Z as read-only.
  std::string normalize = "NormalizeInput";
  if (transform(g, TransformMethod::NormalizeInput, normalize, *this))
    out << "double[] Z = " << normalize << "(X);\n";
  else
    out << "double[] Z = X;\n";
  return out.str();
}

// Writes the posterior mean as a sum over the training points of posterioriAlpha times the
// covariance. In the generated method the gradient branch fills covarianceGP as it goes, the else
// branch fills it when values alone are wanted, and the value block at the end reads it. Without
// either fill that sum would run over zeros.
void GPCalculator::exportModelCalc(AlienCodeGenerator& g, const std::string& covarianceMethod,
                                   const std::string& trendMethod, const std::string& preamble,
                                   const CovarianceExpARDCalculator* wlp) const {
  using G = AlienCodeGenerator;
  const details::CodeShape s(*this);
  const int64_t n = s.n, d = s.d, m = s.m, r = s.r;
  model::codegen::CodeStream body;
  body << preamble << "\n";
  // The trend is evaluated at X, in the caller's units, not at Z, and its failure ends the method
  // with false before results are written.
  if (s.trend)
    body << "/* calculate trend regressors and gradient */\n"
         << "if (!" << trendMethod << "(X, trendValue, trendGradient)) {\n  return false;\n}\n\n";
  std::string outputName = "DenormalizeOutput", gradientName = "DenormalizeGrad";
  // Where no transform is written the sums go straight into the caller's F and dFdX; else they go
  // to the locals Y and dYdZ, which are transformed at the end.
  const bool outputWritten = transform(g, TransformMethod::TransformOutput, outputName, *this);
  const bool gradientWritten = transform(g, TransformMethod::TransformGradient, gradientName, *this);
  const std::string valueTarget = outputWritten ? "Y" : "F", gradientTarget = gradientWritten ? "dYdZ" : "dFdX";

  // Here a trend alone gives 1, smoothing alone 2 and both 3. exportModelAE numbers its variants
  // the other way round for the single cases, so the tables of the two methods cannot be
  // exchanged.
  const int variant = (s.trend ? 1 : 0) + (s.smoothing ? 2 : 0);
  // In these templates %1% is the training point and %2% the output. The trend and smoothing
  // covariances do not depend on the output, so they are computed once per point, outside the loop
  // over outputs.
  static const char* const values[4] = {
      " += posterioriAlpha[%1%][%2%] * covarianceGP[%1%];\n",
      " += posterioriAlpha[%1%][%2%] * (covarianceMagnitude[%2%] * covarianceGP[%1%] + trendMagnitude[%2%] * "
      "covarianceTrend);\n",
      " += posterioriAlpha[%1%][%2%] * (covarianceMagnitude[%2%] * covarianceGP[%1%] + smoothingMagnitude[%2%] * "
      "covarianceSmoothing);\n",
      " += posterioriAlpha[%1%][%2%] * (covarianceMagnitude[%2%] * covarianceGP[%1%] + trendMagnitude[%2%] * "
      "covarianceTrend + smoothingMagnitude[%2%] * covarianceSmoothing);\n"};
  // Here %3% is the input. The text starts at the indices because the name of the target array is
  // written in front of it. The smoothing covariance is linear in Z, so its derivative is just the
  // training point's coordinate times the scale.
  static const char* const gradients[4] = {
      "[%2%][%3%] += posterioriAlpha[%1%][%2%] * gradCovarianceGP[%3%];\n",
      "[%2%][%3%] += posterioriAlpha[%1%][%2%] * (covarianceMagnitude[%2%] * gradCovarianceGP[%3%] + "
      "trendMagnitude[%2%] * gradCovarianceTrend[%3%]);\n",
      "[%2%][%3%] += posterioriAlpha[%1%][%2%] * (covarianceMagnitude[%2%] * gradCovarianceGP[%3%] + "
      "smoothingMagnitude[%2%] * smoothingCovarianceScale * prioriMean[%1%][%3%]);\n",
      "[%2%][%3%] += posterioriAlpha[%1%][%2%] * (covarianceMagnitude[%2%] * gradCovarianceGP[%3%] + "
      "trendMagnitude[%2%] * gradCovarianceTrend[%3%] + smoothingMagnitude[%2%] * smoothingCovarianceScale * "
      "prioriMean[%1%][%3%]);\n"};

  body << "if (dFdX != null) {\n";
  if (!wlp) body << "  double[] gradCovarianceGP = new double[" << d << "];\n";
  if (s.trend) {
    if (!wlp) body << "  double[] gradCovarianceTrend = new double[" << d << "];\n";
    // The trend method gives a row per regressor. After the transposition row j holds the
    // derivatives of the regressors by input j, so the products with trainTrendRegressors run
    // along one row.
    body << "\n  trendGradient = BLASX.transpose(trendGradient);\n";
  }
  if (gradientWritten)
    body << "  " << g.declare("dYdZ", Matrix(m, d, 0.0), G::Local, "normalized GP gradient", G::Full, "") << "\n";
  else
    body << "\n  BLASX.initialize(" << d << ", dFdX, 0.0);\n";
  if (wlp) {
    body << exportWlpValueGradient(g, *wlp, covarianceMethod, gradientTarget);
  } else {
    // The covariance and its gradient are computed for one point and added into the target for
    // each output and input, so the target has to start at zero. The gradient buffers are
    // overwritten at the next point.
    loop(body, "k", n, LoopUnwind::None, "  ", [&](const std::string& pk, const std::string& k) {
      body << pk
           << fillNumbered("covarianceGP[%1%] = %2%(Z, prioriMean[%1%], %3%);\n",
                           {k, covarianceMethod, "gradCovarianceGP"});
      if (s.trend) {
        loop(body, "j", d, LoopUnwind::Auto, pk, [&](const std::string& pj, const std::string& j) {
          body << pj
               << fillNumbered(
                      "gradCovarianceTrend[%2%] = trendDerivativeScale[%2%] * %3%;\n",
                      {k, j, codegen::dotProduct(r, "trainTrendRegressors[" + k + "]", "trendGradient[" + j + "]")});
        });
        body << "\n";
      }
      loop(body, "i", m, LoopUnwind::Auto, pk, [&](const std::string& pi, const std::string& i) {
        loop(body, "j", d, LoopUnwind::Auto, pi, [&](const std::string& pj, const std::string& j) {
          body << pj << gradientTarget << fillNumbered(gradients[variant], {k, i, j});
        });
      });
    });
  }
  if (s.trend)
    // Where the trend's regressors leave the numbers (a linear or quadratic trend at an
    // infinite or NaN input) its slopes stay finite while the covariances' turn NaN: the
    // gradient is NaN as a whole, as the library's.
    body << "\n  for (int q = 0; q < " << s.r << "; ++q) {\n"
         << "    if (double.IsNaN(trendValue[q]) || double.IsInfinity(trendValue[q])) {\n"
         << "      foreach (double[] row in " << gradientTarget << ") {\n"
         << "        for (int p = 0; p < row.Length; ++p) {\n          row[p] = double.NaN;\n        }\n      }\n"
         << "      break;\n    }\n  }\n";
  if (gradientWritten) body << "\n  " << gradientName << "(dYdZ, dFdX);\n";
  body << "} else if (F != null) {\n";
  loop(body, "k", n, LoopUnwind::None, "  ", [&](const std::string& pk, const std::string& k) {
    body << pk << fillNumbered("covarianceGP[%1%] = %2%(Z, prioriMean[%1%], %3%);\n", {k, covarianceMethod, "null"});
  });
  body << "}\n\nif (F != null) {\n";
  if (outputWritten)
    body << "  " << g.declare("Y", Vector(m, 0.0), G::Local, "normalized GP prediction", "") << "\n";
  else
    body << "\n  BLASX.fill(F, 0.0);\n";
  // The weighted covariances of the first n4 points summed in four lanes (point k into lane
  // k mod 4), the lanes added in order, then the last points one by one: the library's order.
  const int64_t n4 = n / 4 * 4;
  // Writes the loop over points begin to end - 1 that adds each point's term to target, where %1%
  // is the point and %2% the output. With 37 points n4 is 36: point 6 goes into lane 2, cell
  // partialF[4 * i + 2], and point 36 is added after the lanes.
  const auto weighted = [&](int64_t begin, int64_t end, const std::string& target, const std::string& indent) {
    details::csharpLoop(
        body, "k", begin, end, LoopUnwind::None, indent, [&](const std::string& pk, const std::string& k) {
          if (s.trend)
            body << pk
                 << fillNumbered("double covarianceTrend = trendCovarianceScale * %2%;\n",
                                 {k, codegen::dotProduct(r, "trainTrendRegressors[" + k + "]", "trendValue")});
          if (s.smoothing)
            body << pk
                 << fillNumbered("double covarianceSmoothing = smoothingCovarianceScale * (1.0 + %2%);\n",
                                 {k, codegen::dotProduct(d, "prioriMean[" + k + "]", "Z")});
          loop(body, "i", m, LoopUnwind::Auto, pk, [&](const std::string& pi, const std::string& i) {
            body << pi << fillNumbered(target, {k, i}) << fillNumbered(values[variant], {k, i});
          });
        });
  };
  // With fewer than four points no lanes are written, and the last loop adds to the zeros that the
  // target got above. With lanes the target is first assigned their sum. The order of the
  // additions has to stay, because floating-point results change with it.
  if (n4 > 0) {
    body << "  double[] partialF = new double[" << 4 * m << "];\n";
    weighted(0, n4, "partialF[4 * %2% + (%1% & 3)]", "  ");
    loop(body, "i", m, LoopUnwind::Auto, "  ", [&](const std::string& pi, const std::string& i) {
      body << pi << valueTarget
           << fillNumbered(
                  "[%1%] = ((partialF[4 * %1%] + partialF[4 * %1% + 1]) + partialF[4 * %1% + 2]) + partialF[4 * %1% + "
                  "3];\n",
                  {i});
    });
  }
  if (n4 < n) {
    // A block of its own: a single point is written without a loop, and its locals would
    // meet those of the loop above.
    body << "  {\n";
    weighted(n4, n, valueTarget + "[%2%]", "    ");
    body << "  }\n";
  }
  body << "\n";
  if (outputWritten) body << "  " << outputName << "(Y, F);\n";
  body << "}\n\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, g, body.str());
}

// The derivative of exp(-sum w_j |delta_j|^p) by input j is the kernel times -p w_j times
// sign(delta_j) |delta_j|^(p - 1). What does not depend on the training point is kept out of the
// sums and applied once at the end.
std::string GPCalculator::exportWlpValueGradient(AlienCodeGenerator& g, const CovarianceExpARDCalculator& wlp,
                                                 const std::string& covarianceMethod, const std::string& target) const {
  // The library's order, as the C99 code has it: per output and input, the sum over the
  // points of the weighted covariance times the kernel's factor of the difference; that sum
  // times -p w_j, times the covariance's share, then the trend's and the smoothing's sums
  // times their shares.
  using G = AlienCodeGenerator;
  const details::CodeShape s(*this);
  const int64_t n = s.n, d = s.d, m = s.m, r = s.r;
  // The factor is the difference itself for power 2, its sign for power 1, and otherwise the sign
  // times a power of the size: with power 1.5 a difference of -0.25 gives -0.5. The test for 0
  // comes first, so a zero difference adds nothing, where Math.Pow would give infinity for a power
  // below 1.
  std::string factor = "delta_kj";
  if (wlp.power == 1.0)
    factor = "(delta_kj == 0.0 ? 0.0 : (delta_kj < 0.0 ? -1.0 : 1.0))";
  else if (wlp.power != 2.0)
    factor = "(delta_kj == 0.0 ? 0.0 : (delta_kj < 0.0 ? -1.0 : 1.0) * Math.Pow(Math.Abs(delta_kj), " +
             g.formatDouble(wlp.power - 1.0) + "))";
  // The sums are kept flat, output by output: with three inputs, output 1 and input 2 are in cell
  // 3 * 1 + 2 = 5. The placeholders stay in the string, so each line that uses it must pass the
  // output second and the input third.
  const std::string cell = "[" + num(d) + " * %2% + %3%]";
  model::codegen::CodeStream body;
  body << "  " << g.declare("covarianceGradientFactor", wlp.gradientFactors, G::Member, "", "")
       << "  double[] kernelSums = new double[" << m * d << "];\n"
       << "  double[] weightedGP_k = new double[" << m << "];\n"
       << "  double delta_kj;\n";
  if (s.trend) body << "  double[] trendSums = new double[" << m * d << "];\n  double gradCovarianceTrend_kj;\n";
  if (s.smoothing) body << "  double[] smoothingSums = new double[" << m * d << "];\n";
  body << "\n";
  // covarianceGP is filled here as well, because the value block of Calc reads it and the branch
  // that would compute it is skipped when a gradient is wanted.
  loop(body, "k", n, LoopUnwind::None, "  ", [&](const std::string& pk, const std::string& k) {
    body << pk << fillNumbered("covarianceGP[%1%] = %2%(Z, prioriMean[%1%], null);\n", {k, covarianceMethod});
    loop(body, "i", m, LoopUnwind::Auto, pk, [&](const std::string& pi, const std::string& i) {
      body << pi << fillNumbered("weightedGP_k[%2%] = posterioriAlpha[%1%][%2%] * covarianceGP[%1%];\n", {k, i});
    });
    loop(body, "j", d, LoopUnwind::Auto, pk, [&](const std::string& pj, const std::string& j) {
      body << pj << fillNumbered("delta_kj = Z[%2%] - prioriMean[%1%][%2%];\n", {k, j});
      if (s.trend)
        body << pj
             << fillNumbered(
                    "gradCovarianceTrend_kj = trendDerivativeScale[%2%] * %3%;\n",
                    {k, j, codegen::dotProduct(r, "trainTrendRegressors[" + k + "]", "trendGradient[" + j + "]")});
      loop(body, "i", m, LoopUnwind::Auto, pj, [&](const std::string& pi, const std::string& i) {
        const std::initializer_list<std::string> at = {k, i, j};
        body << pi << fillNumbered("kernelSums" + cell + " += weightedGP_k[%2%] * " + factor + ";\n", at);
        if (s.trend)
          body << pi
               << fillNumbered("trendSums" + cell + " += gradCovarianceTrend_kj * posterioriAlpha[%1%][%2%];\n", at);
        if (s.smoothing)
          body << pi
               << fillNumbered(
                      "smoothingSums" + cell +
                          " += (smoothingCovarianceScale * prioriMean[%1%][%3%]) * posterioriAlpha[%1%][%2%];\n",
                      at);
      });
    });
  });
  loop(body, "i", m, LoopUnwind::Auto, "  ", [&](const std::string& pi, const std::string& i) {
    loop(body, "j", d, LoopUnwind::Auto, pi, [&](const std::string& pj, const std::string& j) {
      const std::initializer_list<std::string> at = {target, i, j};
      // The gradient is assigned, not accumulated, so the target's rows must exist but need not be
      // zero. covarianceMagnitude is declared with a trend or smoothing, and the plain form
      // therefore must not name it.
      std::string line =
          s.mixed
              ? "%1%[%2%][%3%] = covarianceMagnitude[%2%] * (covarianceGradientFactor[%3%] * kernelSums" + cell + ")"
              : "%1%[%2%][%3%] = covarianceGradientFactor[%3%] * kernelSums" + cell;
      if (s.trend) line += " + trendMagnitude[%2%] * trendSums" + cell;
      if (s.smoothing) line += " + smoothingMagnitude[%2%] * smoothingSums" + cell;
      body << pj << fillNumbered(line + ";\n", at);
    });
  });
  return body.str();
}

// The variance at a point is the prior variance minus the part the training points explain. With L
// the Cholesky factor of the prior covariance matrix and k the cross covariances, that part is
// |v|^2 for L v = k. Each output so takes one triangular solve for the estimate and one more per
// input for the gradient; what the outputs share is computed before their loop.
void GPCalculator::exportModelAE(AlienCodeGenerator& g, const std::string& covarianceMethod,
                                 const std::string& trendMethod, const std::string& preamble) const {
  using G = AlienCodeGenerator;
  // A class without estimates gets its refusal from the code that chose it (the root
  // class writes one), so that it is written once.
  if (!g.isFeatureEnabled(G::kAccuracyEvaluation)) return;
  // The method is still written when the estimates were not prepared, and it reports that by
  // returning false.
  if (!isErrorPredictionReady()) {
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAEAlways, g, "return false;\n");
    return;
  }
  const details::CodeShape s(*this);
  const int64_t n = s.n, d = s.d, m = s.m, r = s.r;
  const bool noise = noiseModel != nullptr;
  const bool reg = !details::allZero(s.covarianceRegularization);
  model::codegen::CodeStream body;
  // The scaling has length 0 and changes nothing in posterioriAlpha, which the preamble declares
  // and the formulas of the estimate do not use.
  body << preamble << "\nBLASX.dscal(0, 0, posterioriAlpha[0]);\n";

  // The factors are rebuilt in methods of their own, which cannot see the locals of CalcAE, so
  // they get these declarations of the training data as their preamble.
  std::string initialization = g.declare("prioriMean", trainPoints, G::Global, "", G::Full, "");
  if (s.trend)
    initialization += g.declare("trainTrendRegressors", trainTrendRegressors, G::Global,
                                "Trend function regressors for the training sample", G::Full, "");
  // With a shared covariance one factor is written and the array below names it for each output,
  // as i % 1 is 0. Otherwise i % m is i, and output i has its own factor.
  const int64_t c = hasSharedCovariance() ? 1 : m;
  for (int64_t k = 0; k < c; ++k) {
    const std::string method = exportModelPrioriCovarianceSqrt(g, k, covarianceMethod, trendMethod, initialization);
    const Matrix& factor = posteriorL[static_cast<std::size_t>(k) % posteriorL.size()];
    body << g.declare("prioriCovarianceSqrt" + num(k), factor, G::Global, "", G::LowerTriangular, method + "()");
  }
  body << codegen::arrayInitializer("double[][][] prioriCovarianceSqrt = ", ";\n", m,
                                    [&](int64_t i) { return "prioriCovarianceSqrt" + num(i % c); });
  if (noise) body << g.declare("predictedNoiseCutoff", s.predictedNoiseCutoff, G::Member, "", "");
  body << g.declare("magnitudeScale", s.magnitudeScale, G::Member, "", "");
  if (s.trend)
    body << "\n/* calculate trend regressors and gradient */\n"
         << "if (!" << trendMethod << "(X, trendValue, trendGradient)) {\n  return false;\n}\n\n";
  if (reg) body << g.declare("covarianceRegularization", s.covarianceRegularization, G::Member, "", "");
  if (noise) {
    const int64_t q = noiseModel->sizeF();
    const std::string noiseMethod =
        exportModelRemapDerivative(g, details::exportComponent(g, *noiseModel, "GPNoise"), q);
    body << details::csharpNoiseEvaluation(noiseMethod, q);
  }

  // The covariance method differentiates by its first argument, so for (Z, Z) it gives half of the
  // derivative of the self covariance. The factor 2.0 in the head table makes up for that, and the
  // trend's and smoothing's self gradients are stored as halves too.
  body << "\n/* calculate value and gradient of the GP self covariance */\n"
       << "double[] gradSelfCovarianceGP = (dFdX == null) ? null : new double[" << d << "];\n"
       << "double selfCovarianceGP = " << covarianceMethod << "(Z, Z, gradSelfCovarianceGP);\n\n";
  if (s.trend)
    body << "double selfCovarianceTrend = BLASX.dnrm2(" << r << ", trendValue);\n"
         << "selfCovarianceTrend = trendCovarianceScale * selfCovarianceTrend * selfCovarianceTrend;\n"
         << "double[] covarianceTrend = new double[" << n << "];\n\n";
  if (s.smoothing)
    body << "double selfCovarianceSmoothing = smoothingCovarianceScale * (1.0 + " << codegen::dotProduct(d, "Z", "Z")
         << ");\n"
         << "double[] covarianceSmoothing = new double[" << n << "];\n"
         << "double[] gradSelfCovarianceSmoothing = null;\n\n";
  // The trend and smoothing covariances depend on the training point but not on the output, so
  // they are stored per point here and weighted by each output's magnitudes later.
  if (s.mixed) {
    loop(body, "k", n, LoopUnwind::Auto, "", [&](const std::string& pk, const std::string& k) {
      if (s.trend)
        body << pk
             << fillNumbered("covarianceTrend[%1%] = trendCovarianceScale * %2%;\n",
                             {k, codegen::dotProduct(r, "trainTrendRegressors[" + k + "]", "trendValue")});
      if (s.smoothing)
        body << pk
             << fillNumbered("covarianceSmoothing[%1%] = smoothingCovarianceScale * (1.0 + %2%);\n",
                             {k, codegen::dotProduct(d, "prioriMean[" + k + "]", "Z")});
    });
    body << "\n";
  }

  body << "double[][] gradCovarianceGP = null;\n";
  if (s.trend) body << "double[] gradSelfCovarianceTrend = null;\ndouble[][] gradCovarianceTrend = null;\n";
  // gradCovarianceGP is indexed by point and then input, gradCovarianceTrend by input and then
  // point. The crossGradient templates rely on this difference.
  body << "if (dFdX != null) {\n  gradCovarianceGP = new double[" << n << "][/*" << d << "*/];\n";
  if (s.trend) {
    body << "  gradSelfCovarianceTrend = new double[" << d << "];\n"
         << codegen::arrayInitializer("  gradCovarianceTrend = new double[" + num(d) + "][] ", ";\n", d,
                                      [&](int64_t) { return "new double[" + num(n) + "]"; })
         << "\n  /* calculate gradient of the trend self covariance */\n"
         << "  trendGradient = BLASX.transpose(trendGradient);\n";
    // The transposition written just above has to come first, as these products need the
    // derivatives by one input in one row.
    loop(body, "j", d, LoopUnwind::Auto, "  ", [&](const std::string& pj, const std::string& j) {
      body << pj
           << fillNumbered("gradSelfCovarianceTrend[%1%] = trendDerivativeScale[%1%] * %2%;\n",
                           {j, codegen::dotProduct(r, "trendValue", "trendGradient[" + j + "]")});
    });
  }
  body << "\n";
  loop(body, "k", n, LoopUnwind::Auto, "  ", [&](const std::string& pk, const std::string& k) {
    body << pk << "gradCovarianceGP[" << k << "] = new double[" << d << "];\n"
         << pk
         << fillNumbered("covarianceGP[%1%] = %2%(Z, prioriMean[%1%], %3%);\n",
                         {k, covarianceMethod, "gradCovarianceGP[" + k + "]"});
    if (s.trend) {
      body << "\n    /* calculate gradient of the trend covariance */\n";
      loop(body, "j", d, LoopUnwind::Auto, pk, [&](const std::string& pj, const std::string& j) {
        body << pj
             << fillNumbered(
                    "gradCovarianceTrend[%2%][%1%] = trendDerivativeScale[%2%] * %3%;\n",
                    {k, j, codegen::dotProduct(r, "trainTrendRegressors[" + k + "]", "trendGradient[" + j + "]")});
      });
    }
  });
  if (s.smoothing) {
    body << "\n  /* calculate gradient of the smoothing self covariance */\n"
         << "  gradSelfCovarianceSmoothing = new double[" << d << "];\n";
    loop(body, "j", d, LoopUnwind::Auto, "  ", [&](const std::string& pj, const std::string& j) {
      body << pj << fillNumbered("gradSelfCovarianceSmoothing[%1%] = smoothingCovarianceScale * Z[%1%];\n", {j});
    });
  }
  // The if (dFdX != null) block is still open here, and currentCrossCovariance, Y and dYdZ are not
  // declared in this function, so the text from this call has to close the block and supply them
  // for the loop over outputs.
  details::csharpCrossCovarianceBuffers(body, covarianceMethod, n, m);

  // Indexed by (outputwise, trend).
  const int variant = (s.smoothing ? 1 : 0) + (s.trend ? 2 : 0);
  // %1% is the output and %2% the training point. Index 1 is smoothing alone and index 2 the trend
  // alone, in this table and in the three that follow.
  static const char* const cross[4] = {
      "currentCrossCovariance[%2%] = covarianceGP[%2%];\n",
      "currentCrossCovariance[%2%] = covarianceMagnitude[%1%] * covarianceGP[%2%] + smoothingMagnitude[%1%] * "
      "covarianceSmoothing[%2%];\n",
      "currentCrossCovariance[%2%] = covarianceMagnitude[%1%] * covarianceGP[%2%] + trendMagnitude[%1%] * "
      "covarianceTrend[%2%];\n",
      "currentCrossCovariance[%2%] = covarianceMagnitude[%1%] * covarianceGP[%2%] + trendMagnitude[%1%] * "
      "covarianceTrend[%2%] + smoothingMagnitude[%1%] * covarianceSmoothing[%2%];\n"};
  static const char* const observed[4] = {
      "double observedVariance = selfCovarianceGP; /* %1% */\n",
      "double observedVariance = covarianceMagnitude[%1%] * selfCovarianceGP + smoothingMagnitude[%1%] * "
      "selfCovarianceSmoothing;\n",
      "double observedVariance = covarianceMagnitude[%1%] * selfCovarianceGP + trendMagnitude[%1%] * "
      "selfCovarianceTrend;\n",
      "double observedVariance = covarianceMagnitude[%1%] * selfCovarianceGP + trendMagnitude[%1%] * "
      "selfCovarianceTrend + smoothingMagnitude[%1%] * selfCovarianceSmoothing;\n"};
  // These lines stop before the closing bracket. The loop over inputs adds the subtracted product
  // and the end of the statement.
  static const char* const head[4] = {
      "dYdZ[%1%][%2%] = 2.0 * magnitudeScale[%1%] * (gradSelfCovarianceGP[%2%] \n",
      "dYdZ[%1%][%2%] = 2.0 * magnitudeScale[%1%] * ((covarianceMagnitude[%1%] * gradSelfCovarianceGP[%2%] + "
      "smoothingMagnitude[%1%] * gradSelfCovarianceSmoothing[%2%]) \n",
      "dYdZ[%1%][%2%] = 2.0 * magnitudeScale[%1%] * ((covarianceMagnitude[%1%] * gradSelfCovarianceGP[%2%] + "
      "trendMagnitude[%1%] * gradSelfCovarianceTrend[%2%]) \n",
      "dYdZ[%1%][%2%] = 2.0 * magnitudeScale[%1%] * ((covarianceMagnitude[%1%] * gradSelfCovarianceGP[%2%] + "
      "trendMagnitude[%1%] * gradSelfCovarianceTrend[%2%] + smoothingMagnitude[%1%] * "
      "gradSelfCovarianceSmoothing[%2%]) \n"};
  static const char* const crossGradient[4] = {
      "currentCrossCovarianceGrad[%3%] = gradCovarianceGP[%3%][%2%];\n",
      "currentCrossCovarianceGrad[%3%] = (covarianceMagnitude[%1%] * gradCovarianceGP[%3%][%2%] + "
      "smoothingMagnitude[%1%] * smoothingCovarianceScale * prioriMean[%3%][%2%]);\n",
      "currentCrossCovarianceGrad[%3%] = (covarianceMagnitude[%1%] * gradCovarianceGP[%3%][%2%] + "
      "trendMagnitude[%1%] * gradCovarianceTrend[%2%][%3%]);\n",
      "currentCrossCovarianceGrad[%3%] = (covarianceMagnitude[%1%] * gradCovarianceGP[%3%][%2%] + "
      "trendMagnitude[%1%] * gradCovarianceTrend[%2%][%3%] + smoothingMagnitude[%1%] * smoothingCovarianceScale * "
      "prioriMean[%3%][%2%]);\n"};
  // The regularization joins the residual variance before it is clipped at 0, as in the
  // library.
  static const char* const estimate[2] = {
      "Y[%1%] = Math.Sqrt(magnitudeScale[%1%] * normalizedResidualVariance);\n",
      "Y[%1%] = Math.Sqrt(magnitudeScale[%1%] * normalizedResidualVariance + predictedNoise);\n"};
  std::string deviations;
  if (noise) deviations = details::csharpInputDeviations(g, *inputNormalizer, d);
  // A single output is written without a loop. For more outputs the loop is kept, as its long body
  // with the solves would otherwise be repeated in the text for each of them.
  loop(body, "i", m, m <= 1 ? LoopUnwind::Full : LoopUnwind::None, "",
       [&](const std::string& ind, const std::string& i) {
         const std::string factor = "prioriCovarianceSqrt[" + i + "]";
         body << ind << "/* calculate cross covariance */\n";
         loop(body, "k", n, LoopUnwind::Auto, ind, [&](const std::string& pk, const std::string& k) {
           body << pk << fillNumbered(cross[variant], {i, k});
         });
         // The solve overwrites currentCrossCovariance with v, and the gradient below multiplies
         // by that solved vector, so the order must stay. With an observed variance of 1, |v| =
         // 0.8, a scale of 4 and no noise or regularization, the residual is 0.36 and the estimate
         // sqrt(1.44) = 1.2. Rounding can push the difference slightly below 0, and Math.Max then
         // keeps the root from turning into NaN.
         body << "\n"
              << ind << "BLASX.dtrsv(BLASX.Uplo.L, false, BLASX.Diag.NonUnit, " << factor
              << ", currentCrossCovariance);\n\n"
              << ind << "double estimationStd = BLASX.dnrm2(" << n << ", currentCrossCovariance);\n"
              << ind << fillNumbered(observed[variant], {i}) << ind
              << "double normalizedResidualVariance = Math.Max(0.0, observedVariance - estimationStd * estimationStd"
              << (reg ? " + covarianceRegularization[" + i + "]" : std::string()) << ");\n";
         if (noise) body << details::csharpPredictedNoise(ind, i);
         body << ind << fillNumbered(estimate[noise ? 1 : 0], {i}) << "\n"
              << ind << "if (dFdX != null) {\n"
              << ind << "  dYdZ[" << i << "] = new double[" << d << "];\n\n";
         // Each input needs its own solve, giving v' from the derivative of the cross covariances.
         // The entry is 2 * scale * (half the self derivative - v'.v), the derivative of Y^2 and
         // not of Y, which exportModelDenormalizeAE converts.
         loop(body, "j", d, d <= 1 ? LoopUnwind::Full : LoopUnwind::None, ind + "  ",
              [&](const std::string& pj, const std::string& j) {
                loop(body, "k", n, LoopUnwind::Auto, pj, [&](const std::string& pk, const std::string& k) {
                  body << pk << fillNumbered(crossGradient[variant], {i, j, k});
                });
                body << "\n"
                     << pj << "BLASX.dtrsv(BLASX.Uplo.L, false, BLASX.Diag.NonUnit, " << factor
                     << ", currentCrossCovarianceGrad);\n"
                     << pj << fillNumbered(head[variant], {i, j}) << pj << "           - BLASX.ddot(" << n
                     << ", currentCrossCovarianceGrad, currentCrossCovariance));\n";
              });
         if (noise) {
           body << "\n";
           details::csharpNoiseGradient(body, ind, i, d, deviations);
         }
         body << ind << "}\n";
       });
  body << exportModelDenormalizeAE(g) << "\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, g, body.str());
}

// Writes a method without parameters that builds output k's covariance matrix of the training
// points and returns its Cholesky factor. CalcAE solves with this factor, so the terms and their
// scaling have to agree with the cross and observed tables there.
std::string GPCalculator::exportModelPrioriCovarianceSqrt(AlienCodeGenerator& g, int64_t k,
                                                          const std::string& covarianceMethod, const std::string&,
                                                          const std::string& preamble) const {
  using G = AlienCodeGenerator;
  const details::CodeShape s(*this);
  const int64_t n = s.n, d = s.d, r = s.r;
  const double S = s.magnitudeScale[k];
  const double a = variance(covarianceParameters.logCovarianceMagnitude[k]);
  const double b = s.trend ? variance(covarianceParameters.logTrendMagnitude[k]) : 0.0;
  std::string E = covarianceMethod + "(prioriMean[i], prioriMean[%1%], null)";
  // %1% stands for the column, which is i on the diagonal. With a = 3, S = 4 and b *
  // trendCovarianceScale = 1, an entry is 0.75 times the covariance plus 0.25 times the product of
  // the regressors. A trend variance of 0 leaves the products out of the code.
  if (s.trend && b != 0.0)
    E = g.formatDouble(a / S) + " * " + E + " + " + g.formatDouble(b * trendCovarianceScale / S) + " * " +
        codegen::dotProduct(r, "trainTrendRegressors[i]", "trainTrendRegressors[%1%]");
  std::string P;
  const double share = smoothingShare(k);
  if (smoothingMagnitude.size > 0 && share != 0.0)
    P = details::csharpSmoothingPenalty(g, share, smoothingCovarianceScale, d);
  const double rho = covarianceRegularization(k, nullptr);
  model::codegen::CodeStream body;
  body << preamble;
  std::string R = g.formatDouble(rho);
  // Known noise makes the diagonal term differ from point to point. A NaN variance marks a point
  // without a known value and takes the unknown-noise variance as it stands. The others are
  // divided by the scale and get rho: 0.02 at S = 2 and rho = 0.001 gives 0.011. The maximum with
  // kEpsilon prevents a division by 0.
  if (hasKnownNoise(k)) {
    Vector v(n);
    const double unknown = variance(covarianceParameters.logUnknownNoiseStd);
    for (int64_t p = 0; p < n; ++p) {
      const double t = knownNoiseVariance(k, p);
      v[p] = std::isnan(t) ? unknown : t / std::max(kEpsilon, S) + rho;
    }
    body << g.declare("knownNoiseVariance" + num(k), v, G::Global,
                      "Variance of the training sample noise for output #" + num(k), "");
    // R is pasted into the generated loop over i, where the array entry now takes the place of the
    // constant rho.
    R = "knownNoiseVariance" + num(k) + "[i]";
  }
  body << "double[][] prioriCovariance = new double[" << n << "][];\n\n"
       << "for (int i = 0; i < " << n << "; ++ i) {\n"
       << "  double[] prioriCovariance_i = new double[i + 1]; /* build lower triangular matrix */\n"
       << "  prioriCovariance[i] = prioriCovariance_i;\n\n"
       << "  for (int j = 0; j < i; ++ j) {\n"
       << "    double temp = " << fillNumbered(E, {"j"}) << ";\n";
  if (!P.empty()) body << "    " << fillNumbered(P, {"temp", "j"});
  body << "    prioriCovariance_i[j] = temp;\n  }\n\n"
       << "  double diag = " << fillNumbered(E, {"i"}) << ";\n";
  if (!P.empty()) body << "  " << fillNumbered(P, {"diag", "i"});
  // R is added after the penalty line, so the penalty does not act on it. The rows have i + 1
  // entries and no upper triangle, which is why dpotrf is told to work on the lower one.
  body << "  prioriCovariance_i[i] = diag + " << R << "; /* regularize matrix */\n}\n\n"
       << "BLASX.dpotrf(BLASX.Uplo.L, prioriCovariance);\n\nreturn prioriCovariance;\n";
  // The index in the name keeps the methods of several factors apart. The returned name becomes
  // the initializer of the factor's declaration in exportModelAE.
  return g.defineMethod({"double[][]", "initializePrioriCovarianceSqrt" + num(k), "", ""}, {}, body.str(), "", false);
}

// Finishes CalcAE from two normalized arrays: Y with the estimates and dYdZ with the derivatives
// of their squares. F and dFdX are tested separately, so either may be null.
std::string GPCalculator::exportModelDenormalizeAE(AlienCodeGenerator& g) const {
  const int64_t m = usedOutputs(), d = usedInputs();
  model::codegen::CodeStream out;
  out << "\nif (F != null) {\n";
  std::string estimateName = "DenormalizeAE";
  if (transform(g, TransformMethod::TransformAE, estimateName, *this))
    out << "  " << estimateName << "(Y, F);\n";
  else
    loop(out, "i", m, LoopUnwind::Auto, "  ",
         [&](const std::string& pi, const std::string& i) { out << pi << fillNumbered("F[%1%] = Y[%1%];\n", {i}); });
  out << "}\n\nif (dFdX != null) {\n";
  // Row i holds the derivative of Y[i]^2; the estimate's derivative is half of it divided
  // by Y[i], NaN where Y[i] is 0, subnormal or NaN. The written gradient transform takes
  // the half itself.
  std::string gradientName = "DenormalizeGradAE";
  // By d(Y^2) = 2 Y dY, an entry of 0.8 at Y = 2 becomes 0.8 * 0.5 / 2 = 0.2. When a transform is
  // written the numerator is 1.0, so the row leaves here as 0.4 and the transform halves it.
  const bool written = transform(g, TransformMethod::TransformAEGradient, gradientName, *this);
  const std::string numerator = written ? "1.0" : "0.5";
  loop(out, "i", m, LoopUnwind::Auto, "  ", [&](const std::string& pi, const std::string& i) {
    out << pi
        << fillNumbered(
               "BLASX.dscal(%2%, (Y[%1%] >= 2.2250738585072014e-308) ? %3% / Y[%1%] : Double.NaN, dYdZ[%1%]);\n",
               {i, num(d), numerator});
  });
  if (written) {
    out << "  " << gradientName << "(dYdZ, dFdX);\n";
  } else {
    // A null row takes over the computed row itself. An existing one is filled in place, so
    // references the caller holds to it stay valid.
    loop(out, "i", m, LoopUnwind::Auto, "  ", [&](const std::string& pi, const std::string& i) {
      out << pi << fillNumbered("if (dFdX[%1%] == null) {\n", {i}) << pi
          << fillNumbered("  dFdX[%1%] = dYdZ[%1%];\n", {i}) << pi << "} else {\n";
      loop(out, "j", d, LoopUnwind::Auto, pi + "  ", [&](const std::string& pj, const std::string& j) {
        out << pj << fillNumbered("dFdX[%1%][%2%] = dYdZ[%1%][%2%];\n", {i, j});
      });
      out << pi << "}\n";
    });
  }
  out << "}\n\n";
  return out.str();
}

// Returns the name of a method whose gradient has a column per used input, as the normalized
// formulas need. When no input was dropped that is the component's own Calc method and nothing is
// written; else a wrapper around it is defined.
std::string GPCalculator::exportModelRemapDerivative(AlienCodeGenerator& g, const std::string& className,
                                                     int64_t outputCount) const {
  const int64_t d = usedInputs(), D = inputNormalizer->size();
  const std::string M = codegen::standardMethodName(codegen::StandardMethod::Calc, className);
  if (d == D) return M;
  const linalg::IndexVector& used = inputNormalizer->usedComponents();
  model::codegen::CodeStream body;
  // Without a gradient the call is passed straight on. Otherwise the component writes its full
  // gradient into dFdX, whose rows start as null, and its failure is handed on to the caller.
  body << "if (dFdZ == null) {\n  return " << M << "(X, F, null);\n}\n\n"
       << "double[][] dFdX= new double[" << outputCount << "][];\n"
       << "if (!" << M << "(X, F, dFdX)) {\n  return false;\n}\n\n";
  // With used inputs {0, 2}, row i becomes {dFdX[i][0], dFdX[i][2]}. A null row is created, an
  // existing one is overwritten in place.
  loop(body, "i", outputCount, LoopUnwind::Auto, "", [&](const std::string& pi, const std::string& i) {
    body << pi << "if (dFdZ[" << i << "] == null) {\n" << pi << "  dFdZ[" << i << "] = new double[" << d << "] {";
    for (int64_t q = 0; q < d; ++q) body << (q ? ", " : " ") << "dFdX[" << i << "][" << used[q] << "]";
    body << " };\n" << pi << "} else {\n";
    for (int64_t q = 0; q < d; ++q)
      body << pi << fillNumbered("  dFdZ[%1%][%2%] = dFdX[%1%][%3%];\n", {i, num(q), num(used[q])});
    body << pi << "}\n";
  });
  body << "\nreturn true;\n";
  return g.defineMethod(
      {"bool", className + "RemapDerivative", "", ""},
      {{"double[]", "X", "", "Point to evaluate"},
       {"double[]", "F", "", "Optional buffer for output value"},
       {"double[][]", "dFdZ", "", "Optional buffer for outputwise partial derivatives w.r.t some inputs"}},
      body.str(), "remove constant inputs from the " + className + "() function gradient", false);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
