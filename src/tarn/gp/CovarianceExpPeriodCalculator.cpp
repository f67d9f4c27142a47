/*
 * Evaluates a periodic covariance and its derivatives, stores and reloads it, and writes it out as
 * Octave, C or C# source. The value from calc is the common factor of the input gradient and the
 * parameter derivatives, so both multiply by it last. Formulas and generated code take frequencies
 * through effectiveFrequency, while saving keeps the raw ones. Both constructors end in
 * initialize, so a loaded object passes the same checks as a newly built one. The generated C and
 * C# repeat the steps of the numeric methods, so a change to the formula has to be made in each
 * place.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/CovarianceExpPeriodCalculator.h"

#include "linalg/MatrixStorage.h"
#include "linalg/ScaledSquares.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/Literals.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;

namespace {

// save takes its signature from this object, so the tag written to a file is the one registered
// for loadVersion1.
const ObjectLoader<CovarianceCalculator> periodRegistration(signatures::GP_CovarianceExpPeriodCalculator_V1,
                                                            &CovarianceExpPeriodCalculator::loadVersion1);

}  // namespace

// A negative count gives an empty weight vector, and with no weights theta is not read, so it may
// then be null.
CovarianceExpPeriodCalculator::CovarianceExpPeriodCalculator(const linalg::Vector& frequencies, int64_t count,
                                                             const double* theta, int64_t stride)
    : variance(count > 0 ? count : 0), frequency(frequencies) {
  // The exponential keeps weights positive for finite parameters of moderate size: theta = 0 gives
  // 1, theta = ln 2 / 2 gives 2. The factor 2 in the exponent returns in the derivative by theta.
  for (int64_t j = 0; j < variance.size; ++j) variance[j] = std::exp(2.0 * theta[j * stride]);
  initialize();
}

// Used on loading: the weights are already in exponential form and must not be exponentiated
// again.
CovarianceExpPeriodCalculator::CovarianceExpPeriodCalculator(const linalg::Vector& weights,
                                                             const linalg::Vector& frequencies)
    : variance(weights), frequency(frequencies) {
  initialize();
}

void CovarianceExpPeriodCalculator::initialize() const {
  // A size mismatch stops the loop before it reads a frequency, so differing lengths are never
  // indexed. Infinite and NaN frequencies are refused with the same message, but zero and negative
  // ones pass, because effectiveFrequency raises them to 1.
  bool valid = frequency.size == variance.size;
  for (int64_t j = 0; valid && j < frequency.size; ++j) valid = std::isfinite(frequency[j]);
  if (valid) return;
  model::codegen::CodeStream text;
  text << "Invalid Period covariance frequency: " << frequency;
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(text.str()));
}

// For example 0.3 and -5 both act as 1, while 2.5 stays 2.5. The stored value is left alone so
// that derivativeByParameter can tell whether the bound is active.
double CovarianceExpPeriodCalculator::effectiveFrequency(int64_t j) const { return std::max(1.0, frequency[j]); }

double CovarianceExpPeriodCalculator::calc(const double* x, int64_t incX, const double* y, int64_t incY) const {
  // The sum is held as scale * ssq. The starting product is 0, so no inputs, or equal points, give
  // exp(0) = 1 exactly.
  double scale = 0.0, ssq = 1.0;
  for (int64_t j = 0; j < variance.size; ++j) {
    // Half the scaled difference goes into the sine: with h = 1 and a difference of pi the sine is
    // 1 in magnitude, so the term is the full weight v_j.
    const double s = std::sin(effectiveFrequency(j) * (x[j * incX] - y[j * incY]) / 2.0);
    const double t = variance[j] * (s * s);
    // A zero term adds nothing to the sum, and skipping it leaves scale at 0 until a non-zero term
    // arrives.
    if (t != 0.0) linalg::details::foldScaledTerm(t, scale, ssq);
  }
  return std::exp(-2.0 * (scale * ssq));
}

void CovarianceExpPeriodCalculator::calcGradient(const double* x, int64_t incX, const double* y, int64_t incY,
                                                 double* gradient, int64_t incGradient) const {
  const int64_t d = variance.size;
  for (int64_t j = 0; j < d; ++j) {
    const double h = effectiveFrequency(j);
    // Differentiating -2 v sin^2(h delta / 2) by x gives -2 v h sin cos of the half angle, which
    // the double-angle rule turns into -v h sin(h delta). The factor k is still missing here.
    gradient[j * incGradient] = -variance[j] * h * std::sin(h * (x[j * incX] - y[j * incY]));
  }
  const double k = calc(x, incX, y, incY);
  // The second pass supplies the common factor k, so calc runs once for the whole gradient.
  // Elements between the strides are not touched.
  for (int64_t j = 0; j < d; ++j) gradient[j * incGradient] *= k;
}

double CovarianceExpPeriodCalculator::derivativeByParameter(int64_t a, const double* x, int64_t incX, const double* y,
                                                            int64_t incY) const {
  const int64_t d = variance.size;
  // This has to come before the remainder below: with no inputs the range is empty, so any index
  // is refused and a % d never divides by zero.
  if (a < 0 || a >= 2 * d) refuseParameterIndex("periodic", a, 2 * d);
  // Both halves of the parameter range map to an input: with d = 2, index 3 is the frequency of
  // input 1.
  const int64_t e = a % d;
  const double k = calc(x, incX, y, incY);
  const double delta = x[e * incX] - y[e * incY];
  const double h = effectiveFrequency(e);
  if (a < d) {
    const double s = std::sin(h * delta / 2.0);
    // The derivative of v = exp(2 theta) is 2 v, which turns the factor -2 of the exponent into
    // -4.
    return -4.0 * variance[e] * (s * s) * k;
  }
  // Below 1 the effective frequency is constant, so its slope is 0. The comparison is strict: at
  // exactly 1 the formula below applies, which is the slope towards larger frequencies.
  if (frequency[e] < 1.0) return 0.0;
  return -delta * variance[e] * std::sin(h * delta) * k;
}

void CovarianceExpPeriodCalculator::save(vex::qx::IFile* file) const {
  beginObjectSave(file, periodRegistration.signature);
  // The order, weights then frequencies, must match loadVersion1. The frequencies are written as
  // given, so values below 1 survive a round trip.
  linalg::saveVector(file, variance);
  linalg::saveVector(file, frequency);
}

CovarianceCalculator* CovarianceExpPeriodCalculator::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  linalg::Vector weights, frequencies;
  linalg::loadVector(file, weights);
  linalg::loadVector(file, frequencies);
  // The private constructor rejects a file whose vectors differ in length or hold a non-finite
  // frequency.
  return new CovarianceExpPeriodCalculator(weights, frequencies);
}

std::string CovarianceExpPeriodCalculator::writeHRF(HRFWriter& writer) const {
  using details::fillTemplate;
  details::requireKnownMode(writer);
  const int64_t d = variance.size;
  // Element 0 of both vectors is read further down even when it is not used, so at least one input
  // is needed from here on.
  details::requireInputs(d);
  details::declarePointArguments(writer, d);
  writer.setFunctionDescription("periodical covariance function");
  model::codegen::CodeStream body;
  details::setBodyFormat(body);
  const auto number = [](double v) { return CCodeTemplates::formatDouble(v); };
  std::string var = "variance", freq = "frequency";
  // A single input has its numbers written straight into the expressions. With more inputs the
  // effective frequencies are declared as constants, so the generated code needs no maximum with
  // 1.
  if (d > 1) {
    linalg::Vector effective(d);
    for (int64_t j = 0; j < d; ++j) effective[j] = effectiveFrequency(j);
    var = writer.declareConstant("variance", variance, 0, nullptr);
    freq = writer.declareConstant("frequency", effective, 0, nullptr);
  }
  const double h0 = effectiveFrequency(0), v0 = variance[0];
  if (writer.mode == 1) {
    details::declareOctaveOutput(writer);
    // Points are columns here. The loop fills one result column per column of Y with the weighted
    // sum of squared sines, and the exponential is applied to the whole matrix afterwards.
    body << "  assert(size(X,1) == size(Y,1))\n"
         << "  covarianceValue = zeros(size(X,2),size(Y,2));\n\n"
         << "  for j=1:size(Y,2)\n";
    if (d == 1) {
      body << "    distance = sin(" << number(0.5 * h0) << " * (X - repmat(Y(:,j), 1, size(X,2)))).^2;\n"
           << "    covarianceValue(:,j) = " << number(v0) << " * distance';\n";
    } else {
      // distance has one row per input and one column per point of X, so its transpose times the
      // weights adds up the inputs for each point.
      body << "    distance = sin(0.5 * repmat(" << freq
           << ", 1, size(X,2)) .* (X - repmat(Y(:,j), 1, size(X,2)))).^2;\n"
           << "    covarianceValue(:,j) = distance' * " << var << ";\n";
    }
    body << "  end\n\n  covarianceValue = exp(-2. * covarianceValue);\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  details::declareCOutputs(writer, d);
  // Writes one statement over all inputs, with %1% standing for the index text that writeLoop
  // supplies. The derivative block reuses it with deeper indentation.
  const auto lines = [&](const std::string& indentation, const std::string& line) {
    CCodeTemplates::IncrementalLoop l("j", 0, d, 1, CCodeTemplates::LoopUnwindMode{});
    details::writeLoop(body, l, indentation, [&](const std::string& prefix, const std::string& index) {
      body << prefix << fillTemplate(line, index) << "\n";
    });
  };
  body << "  double calculatedCovariance;\n";
  if (d == 1) {
    // delta already contains the frequency, so the derivative can reuse sin(delta). The minus sign
    // in the half angle vanishes on squaring, and the weight is folded into one constant: v = 2
    // gives -4.
    body << "  const double delta = " << number(h0) << " * (X[0] - Y[0]);\n\n"
         << "  calculatedCovariance = sin(-0.5 * delta);\n"
         << "  calculatedCovariance = exp(" << number(-2.0 * v0)
         << " * (calculatedCovariance * calculatedCovariance));\n";
  } else {
    // Two arrays are needed because work is overwritten, first by the sines and then by their
    // weighted squares, while the derivative still needs delta.
    body << "  double delta[" << d << "];\n  double work[" << d << "];\n";
    // The loop index is used by the scaled sum (d > 2), which also covers the written loops.
    if (d > 2) body << "  int j;\n  double scale = 0., ssq = 1.;\n";
    body << "\n";
    lines("  ", "delta[%1%] = (X[%1%*incX] - Y[%1%*incY]) * " + freq + "[%1%];");
    body << "\n";
    lines("  ", "work[%1%] = sin(-0.5 * delta[%1%]);");
    body << "\n";
    lines("  ", "work[%1%] = " + var + "[%1%] * (work[%1%] * work[%1%]);");
    body << "\n";
    // The larger term is factored out, so the divisor is above 0 and the ratio below 1: work = (2,
    // 1) gives 2 * (1 + 0.5) = 3. Equal terms, including two zeros, take the plain sum and avoid 0
    // / 0.
    if (d == 2) {
      body << "  if (work[1] < work[0]) {\n"
           << "    calculatedCovariance = exp(-2. * work[0] * (1. + work[1] / work[0]));\n"
           << "  } else if (work[1] > work[0]) {\n"
           << "    calculatedCovariance = exp(-2. * work[1] * (1. + work[0] / work[1]));\n"
           << "  } else {\n"
           << "    calculatedCovariance = exp(-2. * (work[0] + work[1]));\n"
           << "  }\n";
    } else {
      // scale is the largest term so far and scale * ssq the running sum. For terms 1, 3, 2: scale
      // 1, ssq 1; then scale 3, ssq 4/3; then ssq 2, so the sum is 6. The zero test prevents 0 / 0
      // while scale is still 0.
      body << "  scale = work[0];\n"
           << "  for (j = 1; j < " << d << "; ++ j) {\n"
           << "    if (0. != work[j]) {\n"
           << "      if (work[j] <= scale) {\n"
           << "        ssq += work[j] / scale;\n"
           << "      } else {\n"
           << "        ssq = 1. + ssq * scale / work[j];\n"
           << "        scale = work[j];\n"
           << "      }\n"
           << "    }\n"
           << "  }\n\n"
           << "  calculatedCovariance = exp(-2. * scale * ssq);\n";
    }
  }
  // The derivative is optional for the caller, and this block must follow the value because it
  // multiplies by calculatedCovariance.
  body << "\n  if (covarianceDerivative) {\n";
  if (d == 1) {
    body << "    covarianceDerivative[0] = " << number(-v0 * h0) << " * sin(delta) * calculatedCovariance;\n";
  } else {
    lines("    ", "covarianceDerivative[%1%*incCovarianceDerivative] = -" + var + "[%1%] * " + freq +
                      "[%1%] * sin(delta[%1%]) * calculatedCovariance;");
  }
  body << "  }\n\n  return calculatedCovariance;\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

std::string CovarianceExpPeriodCalculator::exportModel(AlienCodeGenerator& generator,
                                                       const std::string& functionName) const {
  requireCSharp(generator);
  const int64_t d = variance.size;
  details::requireInputs(d);
  const auto lit = [&](double v) { return generator.formatDouble(v); };
  generator.setDescription("periodical covariance function");
  model::codegen::CodeStream body;
  if (d == 1) {
    const double h0 = effectiveFrequency(0), v0 = variance[0];
    body << "double DeltaXY = " << lit(h0) << " * (X[0] - Y[0]);\n"
         << "double covXY = Math.Sin(-0.5 * DeltaXY);\n"
         << "covXY = Math.Exp(" << lit(-2.0 * v0) << " * (covXY * covXY));\n\n"
         << "if (dCovXYdX != null) {\n"
         << "  dCovXYdX[0] = " << lit(-v0 * h0) << " * Math.Sin(DeltaXY) * covXY;\n"
         << "}\n";
  } else {
    // The C# text is unrolled at this point, one array element per input, with the effective
    // frequencies as literals instead of declared constants.
    body << codegen::arrayInitializer("double[] DeltaXY = ", ";\n", d, [&](int64_t i) {
      const std::string s = std::to_string(i);
      return lit(effectiveFrequency(i)) + " * (X[" + s + "] - Y[" + s + "])";
    });
    body << codegen::arrayInitializer("double[] work = ", ";\n", d,
                                      [](int64_t i) { return "Math.Sin(-0.5 * DeltaXY[" + std::to_string(i) + "])"; });
    body << "\n";
    // The statements replace the sines in work by weighted squares, the terms that the sum below
    // expects.
    for (int64_t i = 0; i < d; ++i)
      body << details::fillTemplate("work[%1%] = %2% * (work[%1%] * work[%1%]);\n", std::to_string(i),
                                    lit(variance[i]));
    body << "\n";
    if (d == 2) {
      body << "double covXY;\n\n"
           << "if (work[1] < work[0]) {\n"
           << "  covXY = Math.Exp(-2.0 * work[0] * (1.0 + work[1] / work[0]));\n"
           << "} else if (work[1] > work[0]) {\n"
           << "  covXY = Math.Exp(-2.0 * work[1] * (1.0 + work[0] / work[1]));\n"
           << "} else {\n"
           << "  covXY = Math.Exp(-2.0 * (work[0] + work[1]));\n"
           << "}\n";
    } else {
      // The same scaled sum as in the C text, so scale must start from work[0] and the loop from
      // 1.
      body << "double ssq = 1.0;\n"
           << "double scale = work[0];\n\n"
           << "for (int j = 1; j < " << d << "; ++ j) {\n"
           << "  if (work[j] != 0.0) {\n"
           << "    if (work[j] <= scale) {\n"
           << "      ssq += work[j] / scale;\n"
           << "    } else {\n"
           << "      ssq = 1.0 + ssq * scale / work[j];\n"
           << "      scale = work[j];\n"
           << "    }\n"
           << "  }\n"
           << "}\n\n"
           << "double covXY = Math.Exp(-2.0 * scale * ssq);\n";
    }
    // DeltaXY was left unchanged for this step. Weight and effective frequency are multiplied at
    // generation time into one literal per input.
    body << "\nif (dCovXYdX != null) {\n";
    for (int64_t i = 0; i < d; ++i)
      body << details::fillTemplate("  dCovXYdX[%1%] = %2% * Math.Sin(DeltaXY[%1%]) * covXY;\n", std::to_string(i),
                                    lit(-variance[i] * effectiveFrequency(i)));
    body << "}\n";
  }
  body << "\nreturn covXY;\n";
  return defineCSharpMethod(generator, functionName, body.str());
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
