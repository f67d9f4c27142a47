// The generated code of the heteroscedastic GP's accuracy estimate: the expected noise
// variance exp(mu + a h) added to the base posterior variance, clamped at 1 with a zero
// gradient row where it cannot stay below, in the C routine and in the C# class (where the
// noise factor is rebuilt at run time).

#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/VariationalGPCalculator.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculatorCSharpSupport.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "toolbox/exception/Exception.h"

#include <memory>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using codegen::LoopUnwind;
using details::declareDoubleArray;
using details::fillNumbered;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

using Pass = std::function<void(const std::string& prefix, const std::string& index)>;

// Arrays of more doubles than this are allocated on the heap by the generated C.
constexpr int64_t kLargestStackArray = 65536;

// Writes a C loop over 0 to end - 1. The pass must build its text only from the prefix and the
// index text it receives, because the index may be a variable name or a literal number.
void cLoop(std::ostream& out, const char* variable, int64_t end, const std::string& indent, const Pass& pass) {
  CCodeTemplates::IncrementalLoop l(variable, 0, end, 1, CCodeTemplates::LoopUnwindMode{-1});
  details::writeLoop(out, l, indent, pass);
}

// The C# counterpart of cLoop, where the caller picks the unwinding mode. With an unwound loop the
// index text is a number, so a single output gives Y[0] and not Y[i].
void csLoop(std::ostream& out, const char* variable, int64_t end, LoopUnwind mode, const std::string& indent,
            const Pass& pass) {
  codegen::CSIncrementalLoop l(variable, 0, end, 1, mode);
  details::writeLoop(out, l, indent, pass);
}

// The count-dependent mode: no loop statement below two iterations, else always a loop.
LoopUnwind countDependent(int64_t count) { return count < 2 ? LoopUnwind::Full : LoopUnwind::None; }

// The text of a dot product of two contiguous C vectors, both with stride 1. The rows of
// noiseCrossCovarianceDerivative qualify because one row holds the n training points side by side.
std::string cDot(int64_t n, const std::string& x, const std::string& y) {
  return CCodeTemplates::dotProduct(n, x, "", "1", y, "", "1", false, false);
}

std::string num(int64_t v) { return std::to_string(v); }

// Raised by both generators when variationalNoiseL is not n x n. That is its state before
// initializeErrorPrediction, and also after a noise factor that could not be built.
[[noreturn]] void noErrorPrediction() {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("This instance doesn't support error prediction"));
}

}  // namespace

// Returns the base text followed by a braced block that adds exp(mu + a h) to each normalizedF.
// Here mu = mu0 + k . v, h = (k_g(z, z) - |w|^2 + e) / 2 with w = L^-1 k, and a is the amplitude
// of the output. This is the mean of exp(g) for a Gaussian g with mean mu and variance 2 a h.
std::string VariationalGPCalculator::writeHRFModelError(HRFWriter& writer, const std::string& noiseName,
                                                        const std::string& covarianceName,
                                                        const std::string& trainTrendRegressorsName,
                                                        const std::string& trainPointsName,
                                                        const std::string& posteriorLName) const {
  const int64_t n = trainPoints.rows, d = usedInputs(), m = usedOutputs();
  if (variationalNoiseL.rows != n || variationalNoiseL.cols != n) noErrorPrediction();
  model::codegen::CodeStream out;
  details::setBodyFormat(out);
  // The base text has to come first: the block below adds to the normalizedF and normalizedGradF
  // it leaves behind, and clamps the sum.
  out << GPCalculator::writeHRFModelError(writer, noiseName, covarianceName, trainTrendRegressorsName, trainPointsName,
                                          posteriorLName)
      << "\n    { /* variational AE */\n";
  const std::string P = "      ";
  std::string noiseCovariance;
  {
    // The noise process has its own covariance parameters, so it needs its own function beside the
    // one named by covarianceName. The amplitudes are applied later, which lets one function and
    // one factor serve all outputs.
    std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(noiseCovarianceParameters));
    noiseCovariance =
        writer.writeNestedFunction("calculateNoiseCovariance", [&](HRFWriter& w) { return covariance->writeHRF(w); });
  }
  const std::string mean = writer.declareConstant("variationalNoiseMean", variationalNoiseMean, 6, nullptr);
  // The amplitude is exp(2 rho), computed here so that the generated code only multiplies. A rho
  // of -0.3 gives exp(-0.6), about 0.549.
  Vector magnitudes(m);
  for (int64_t i = 0; i < m; ++i) magnitudes[i] = variance(noiseCovarianceParameters.logCovarianceMagnitude[i]);
  // The text below spells this name out, unlike the mean and the factor, which are used through
  // the names that declareConstant returns. Both spellings have to change together.
  writer.declareConstant("variationalNoiseMagnitude", magnitudes, 0, nullptr);
  // The factor is flattened by rows, with element (r, c) at r * n + c; for n = 3, element (2, 1)
  // lands at 7. The triangular solves below therefore get n as the stride of the matrix. The zeros
  // above the diagonal are written too.
  Vector flat(n * n);
  for (int64_t r = 0; r < n; ++r)
    for (int64_t c = 0; c < n; ++c) flat[r * n + c] = variationalNoiseL(r, c);
  const std::string L = writer.declareConstant("variationalNoiseL", flat, 6, nullptr);

  // Arrays that grow with the training points stay on the stack up to a limit.
  const bool heapCross = n > kLargestStackArray, heapDerivative = d * n > kLargestStackArray;
  out << declareDoubleArray(P, "noiseMeanDerivative", d, details::kNaN)
      << declareDoubleArray(P, "predictedSquaredNoiseDerivative", d, details::kNaN);
  // The two arrays are judged separately. With 65 points and 1024 inputs the derivatives take
  // 66560 doubles and go to the heap, while the 65 cross covariances stay on the stack. With 64
  // points the product is exactly 65536, which still counts as a stack array.
  if (heapCross)
    out << P << "double* noiseCrossCovariance = (double*)malloc(sizeof(double) * " << n << ");\n";
  else
    out << declareDoubleArray(P, "noiseCrossCovariance", n, details::kNaN);
  // The heap form is a pointer to rows of n doubles, not a flat pointer. Indexing by [j] and
  // sizeof of row 0 thus mean the same as for the stack array, and the code below needs no second
  // variant.
  if (heapDerivative)
    out << P << "double (*noiseCrossCovarianceDerivative)[" << n << "] = (double (*)[" << n
        << "])malloc(sizeof(double) * " << d << " * " << n << ");\n";
  else
    out << CCodeTemplates::defineDoubleArray(P, "noiseCrossCovarianceDerivative", d, n, details::kNaN);
  // noiseRegularizarion0 takes the posterior mean mu of the noise process, and
  // noiseRegularization1 takes h, half of its variance before the amplitude is applied.
  out << P
      << "double selfNoiseCovarianceTest, noiseRegularizarion0, noiseRegularization1, "
         "variationalNoiseRegularization;\n";
  // Q is the indent of the main computation, one level deeper when that computation sits in the
  // else branch of the allocation check.
  std::string Q = P;
  if (heapCross || heapDerivative) {
    // If either allocation fails, the estimates and gradients become NaN. Leaving them alone would
    // return the base variance without its noise term, which looks like a valid result.
    out << "\n"
        << P << "if (" << (heapCross ? "0 == noiseCrossCovariance" : "") << (heapCross && heapDerivative ? " || " : "")
        << (heapDerivative ? "0 == noiseCrossCovarianceDerivative" : "") << ") {\n";
    cLoop(out, "i", m, P + "  ", [&](const std::string& pi, const std::string& i) {
      out << pi << "normalizedF[" << i << "] = doubleQNAN();\n";
      // Gradients are stored by output, with the derivative of output i by input j at i * d + j.
      // For d = 3, output 1 and input 2 use element 5.
      cLoop(out, "j", d, pi, [&](const std::string& pj, const std::string& j) {
        out << pj << fillNumbered("normalizedGradF[%1%*%3%+%2%] = doubleQNAN();\n", {i, j, num(d)});
      });
    });
    out << P << "} else {\n";
    Q = P + "  ";
  }

  out << "\n";
  // Pass k fills one cross covariance and, when a gradient is wanted, column k of the derivative
  // array. The pointer starts at element k of row 0 and the stride is one row, so the derivative
  // by z_j lands in row j. With n = 65, the entry for j = 1 and k = 2 is 67 doubles from the
  // start.
  cLoop(out, "k", n, Q, [&](const std::string& pk, const std::string& k) {
    const std::string line = "noiseCrossCovariance[%2%] = %1%(normalizedX, 1, " + trainPointsName +
                             "[%2%], 1, ((0 == gradF)? 0 : (noiseCrossCovarianceDerivative[0]+%2%)), "
                             "sizeof(noiseCrossCovarianceDerivative[0])/sizeof(double));\n";
    out << pk << fillNumbered(line, {noiseCovariance, k});
  });
  // The order matters: the triangular solve overwrites noiseCrossCovariance with w = L^-1 k, so
  // the product with the noise weights must be taken before it. The product of w with itself
  // afterwards is the variance explained by the training points.
  out << "\n"
      << Q << "selfNoiseCovarianceTest = " << noiseCovariance << "(normalizedX, 1, normalizedX, 1, 0, 0);\n\n"
      << Q << "noiseRegularizarion0 = " << CCodeTemplates::formatDouble(noisePriorMean) << " + "
      << cDot(n, mean, "noiseCrossCovariance") << ";\n"
      << CCodeTemplates::stridedTriangularSolve(n, L, num(n), "noiseCrossCovariance", "1", Q) << Q
      << "noiseRegularization1 = 0.5 * (selfNoiseCovarianceTest - "
      << cDot(n, "noiseCrossCovariance", "noiseCrossCovariance") << " + "
      << CCodeTemplates::formatDouble(variance(noiseCovarianceParameters.logNoiseStd)) << ");\n\n"
      << Q << "if(0 != gradF) {\n";
  // The same order holds for each derivative row: first the product with the weights, then the
  // solve in place. The product with w needs w already solved, and it equals the derivative of
  // |w|^2 / 2, so no further factor of one half appears.
  cLoop(out, "j", d, Q + "  ", [&](const std::string& pj, const std::string& j) {
    const std::string row = "noiseCrossCovarianceDerivative[" + j + "]";
    out << pj << "noiseMeanDerivative[" << j << "] = " << cDot(n, row, mean) << ";\n"
        << CCodeTemplates::stridedTriangularSolve(n, L, num(n), row, "1", pj) << pj
        << "predictedSquaredNoiseDerivative[" << j << "] = " << cDot(n, row, "noiseCrossCovariance") << ";\n";
  });
  out << Q << "}\n\n";
  // A noise term that is not finite skips the addition and goes straight to the clamp. For a base
  // variance of 0.7 and a noise of 0.368 the sum 1.068 becomes 1, while a base of 0.2 gives 0.568
  // and is kept. A base variance that is NaN with finite noise fails the comparison and stays NaN.
  cLoop(out, "i", m, Q, [&](const std::string& pi, const std::string& i) {
    out << pi
        << fillNumbered(
               "variationalNoiseRegularization = exp(noiseRegularizarion0 + variationalNoiseMagnitude[%1%] * "
               "noiseRegularization1);\n",
               {i})
        << pi
        << fillNumbered(
               "if (!isfinite(variationalNoiseRegularization) || (normalizedF[%1%] += "
               "variationalNoiseRegularization) > 1.) {\n",
               {i})
        << pi << fillNumbered("  normalizedF[%1%] = 1.;\n", {i}) << pi << "  if (0 != gradF) {\n";
    // A clamped estimate is constant, so its gradient row is overwritten with zeros, which also
    // drops what the base text put there.
    cLoop(out, "j", d, pi + "    ", [&](const std::string& pj, const std::string& j) {
      out << pj << fillNumbered("normalizedGradF[%1%*%3%+%2%] = 0.;\n", {i, j, num(d)});
    });
    out << pi << "  }\n" << pi << "} else if (0 != gradF) {\n";
    // The chain rule on exp(mu + a h): the derivative of h is minus the product w . w', with
    // k_g(z, z) held constant. The result is added to the base gradient.
    cLoop(out, "j", d, pi + "  ", [&](const std::string& pj, const std::string& j) {
      out << pj
          << fillNumbered(
                 "normalizedGradF[%1%*%3%+%2%] += variationalNoiseRegularization * "
                 "(noiseMeanDerivative[%2%] - variationalNoiseMagnitude[%1%] * "
                 "predictedSquaredNoiseDerivative[%2%]);\n",
                 {i, j, num(d)});
    });
    out << pi << "}\n";
  });
  if (heapCross || heapDerivative) out << P << "}\n";
  // Both releases come after the branches have joined, so they also run when only one allocation
  // succeeded; free accepts a null pointer.
  if (heapCross) out << P << "free(noiseCrossCovariance);\n";
  if (heapDerivative) out << P << "free(noiseCrossCovarianceDerivative);\n";
  out << "    } /* variational AE */\n\n";
  return out.str();
}

// The emitted method rebuilds the lower triangle row by row, row i having i + 1 entries, and
// factors it in place. Only the training points and weights are needed. The diagonal gets e + 1 /
// (v_i + 1/2), so a weight of 0 adds 2 to e. A zero precision gives a diagonal so large that the
// point has practically no influence on the solves.
std::string VariationalGPCalculator::exportNoiseFactorMethod(AlienCodeGenerator& g,
                                                             const std::string& covarianceMethod) const {
  using G = AlienCodeGenerator;
  const int64_t n = trainPoints.rows;
  // The nugget is read from the current parameters, so a raise made while the noise factor was
  // built enters the generated matrix as well.
  const std::string e = g.formatDouble(variance(noiseCovarianceParameters.logNoiseStd));
  model::codegen::CodeStream body;
  body << g.declare("prioriMean", trainPoints, G::Global, "", G::Full, "")
       << g.declare("variationalNoiseMean", variationalNoiseMean, G::Global, "", "")
       << "double[][] prioriNoiseCovariance = new double[" << n << "][];\n\n"
       << "for (int i = 0; i < " << n << "; ++ i) {\n"
       << "  double[] prioriNoiseCovariance_i = new double[i + 1]; /* build lower triangular matrix */\n"
       << "  prioriNoiseCovariance[i] = prioriNoiseCovariance_i;\n\n"
       << "  for (int j = 0; j < i; ++ j) {\n"
       << "    prioriNoiseCovariance_i[j] = " << covarianceMethod
       << fillNumbered("(prioriMean[i], prioriMean[%1%], null)", {"j"}) << ";\n"
       << "  }\n\n"
       // A zero precision gives the largest double on the diagonal, as the library does.
       << "  double precision = 0.5 + variationalNoiseMean[i];\n"
       << "  double regularization = (Math.Abs(precision) < 2.220446049250313e-16) ? 1.7976931348623157e308 : " << e
       << " + 1.0 / precision;\n"
       << "  prioriNoiseCovariance_i[i] = regularization + " << covarianceMethod
       << fillNumbered("(prioriMean[i], prioriMean[%1%], null)", {"i"}) << ";\n"
       << "}\n\n"
       << "BLASX.dpotrf(BLASX.Uplo.L, prioriNoiseCovariance);\n\n"
       << "return prioriNoiseCovariance;\n";
  return g.defineMethod({"double[][]", "initializePrioriNoiseSqrt", "", ""}, {}, body.str(), "", false);
}

// Writes the noise block ahead of the base denormalization, since both the sum and the clamp at 1
// are in normalized units. Unlike the C routine, Y holds standard deviations here, whereas dYdZ is
// treated as the gradient of the variance.
std::string VariationalGPCalculator::exportModelDenormalizeAE(AlienCodeGenerator& g) const {
  using G = AlienCodeGenerator;
  const int64_t n = trainPoints.rows, d = usedInputs(), m = usedOutputs();
  if (variationalNoiseL.rows != n || variationalNoiseL.cols != n) noErrorPrediction();
  std::string method;
  {
    std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(noiseCovarianceParameters));
    method = details::exportCovarianceClass(g, *covariance, "NoiseCovariance");
  }
  Vector magnitudes(m);
  for (int64_t i = 0; i < m; ++i) magnitudes[i] = variance(noiseCovarianceParameters.logCovarianceMagnitude[i]);
  model::codegen::CodeStream out;
  out << "\n/* Add variational noise */\n";
  // The method is defined first, and a call to it then serves as the expression that fills the
  // global factor.
  const std::string factor = exportNoiseFactorMethod(g, method) + "()";
  out << g.declare("prioriNoiseCovarianceSqrt", variationalNoiseL, G::Global, "", G::LowerTriangular, factor)
      << g.declare("variationalNoiseMean", variationalNoiseMean, G::Global, "", "")
      << g.declare("variationalNoiseMagnitude", magnitudes, G::Global, "", "") << "\n"
      << "if (dFdX != null) {\n";
  // gradCovarianceGP has one row per training point and one column per input, the transpose of the
  // C layout.
  csLoop(out, "k", n, LoopUnwind::Auto, "  ", [&](const std::string& pk, const std::string& k) {
    out << pk
        << fillNumbered("currentCrossCovariance[%1%] = %2%(Z, prioriMean[%1%], gradCovarianceGP[%1%]);\n", {k, method});
  });
  out << "} else {\n";
  csLoop(out, "k", n, LoopUnwind::Auto, "  ", [&](const std::string& pk, const std::string& k) {
    out << pk << fillNumbered("currentCrossCovariance[%1%] = %2%(Z, prioriMean[%1%], null);\n", {k, method});
  });
  out << "}\n\n"
      << "double noiseRegularizarion0 = ";
  if (noisePriorMean != 0.0) out << g.formatDouble(noisePriorMean) << " + ";
  // As in the C routine, the product with the weights must precede dtrsv, which replaces the cross
  // covariances by the solved vector.
  out << "BLASX.ddot(" << n << ", variationalNoiseMean, currentCrossCovariance);\n\n"
      << "BLASX.dtrsv(BLASX.Uplo.L, false, BLASX.Diag.NonUnit, prioriNoiseCovarianceSqrt, currentCrossCovariance);\n\n"
      << "double noiseRegularization1 = 0.5 * (" << method << "(Z, Z, gradSelfCovarianceGP)"
      << " - BLASX.ddot(" << n << ", currentCrossCovariance, currentCrossCovariance)"
      << " + " << g.formatDouble(variance(noiseCovarianceParameters.logNoiseStd)) << ");\n\n"
      << "double[] predictedSquaredNoiseDerivative = null;\n"
      << "double[] noiseMeanDerivative = null;\n"
      << "if (dFdX != null) {\n"
      << "  noiseMeanDerivative = new double[" << d << "];\n"
      << "  predictedSquaredNoiseDerivative = new double[" << d << "];\n\n";
  // The body declares a local variable. It is therefore written out once for a single input or
  // kept as a loop, because repeated copies in one scope would not compile.
  csLoop(out, "j", d, countDependent(d), "  ", [&](const std::string& pj, const std::string& j) {
    out << pj << "double noiseMeanDerivativeAccum = 0.0;\n";
    // Column j is copied into a contiguous vector because dtrsv works on it in place. The sum with
    // the weights is taken in the same pass, before that solve.
    csLoop(out, "k", n, LoopUnwind::Auto, pj, [&](const std::string& pk, const std::string& k) {
      out << pk << fillNumbered("currentCrossCovarianceGrad[%1%] = gradCovarianceGP[%1%][%2%];\n", {k, j}) << pk
          << fillNumbered("noiseMeanDerivativeAccum += variationalNoiseMean[%1%] * currentCrossCovarianceGrad[%1%];\n",
                          {k});
    });
    out << pj << fillNumbered("noiseMeanDerivative[%1%] = noiseMeanDerivativeAccum;\n", {j}) << "\n"
        << pj
        << "BLASX.dtrsv(BLASX.Uplo.L, false, BLASX.Diag.NonUnit, prioriNoiseCovarianceSqrt, "
           "currentCrossCovarianceGrad);\n"
        << pj
        << fillNumbered(
               "predictedSquaredNoiseDerivative[%1%] = BLASX.ddot(%2%, currentCrossCovariance, "
               "currentCrossCovarianceGrad);\n",
               {j, num(n)});
  });
  out << "}\n\n";
  // Halving the exponent gives the noise as a standard deviation, which Hypot joins with Y: 0.3
  // and 0.4 give 0.5, matching the variances 0.09 + 0.16 = 0.25 of the C routine. The loop mode
  // depends on the count for the same reason as above, a local declared in the body.
  csLoop(out, "i", m, countDependent(m), "", [&](const std::string& pi, const std::string& i) {
    // NaN is treated like infinity, as the library does.
    out << pi
        << fillNumbered(
               "double variationalNoiseRegularization = Math.Exp(0.5 * (noiseRegularizarion0 + "
               "variationalNoiseMagnitude[%1%] * noiseRegularization1));\n",
               {i})
        << pi
        << fillNumbered(
               "if (Double.IsInfinity(variationalNoiseRegularization) || "
               "Double.IsNaN(variationalNoiseRegularization) || (Y[%1%] = BLASX.Hypot(Y[%1%], "
               "variationalNoiseRegularization)) > 1.0) {\n",
               {i})
        << pi << fillNumbered("  Y[%1%] = 1.0;\n", {i}) << pi << "  if (dFdX != null) {\n";
    csLoop(out, "j", d, LoopUnwind::Auto, pi + "    ", [&](const std::string& pj, const std::string& j) {
      out << pj << fillNumbered("dYdZ[%1%][%2%] = 0.0;\n", {i, j});
    });
    // The gradient term needs the noise variance, so the deviation is squared back once Hypot has
    // used it.
    out << pi << "  }\n"
        << pi << "} else if (dFdX != null) {\n"
        << pi << "  variationalNoiseRegularization *= variationalNoiseRegularization;\n";
    csLoop(out, "j", d, LoopUnwind::Auto, pi + "  ", [&](const std::string& pj, const std::string& j) {
      out << pj
          << fillNumbered(
                 "dYdZ[%1%][%2%] += variationalNoiseRegularization * (noiseMeanDerivative[%2%] - "
                 "variationalNoiseMagnitude[%1%] * predictedSquaredNoiseDerivative[%2%]);\n",
                 {i, j});
    });
    out << pi << "}\n";
  });
  // The base text comes last and works on the Y and dYdZ that now contain the noise.
  out << GPCalculator::exportModelDenormalizeAE(g);
  return out.str();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
