// The generated C99 and Octave routine of a Gaussian-process calculator: the posterior mean
// and its gradient over the training points, and in C the accuracy estimate (the posterior
// standard deviation) with its gradient when the options ask for it.

#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/GPCalculator.h"

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/GPCalculatorBatch.h"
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
using details::declareDoubleArray;
using details::fillNumbered;
using details::kNaN;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

using CLoop = CCodeTemplates::IncrementalLoop;
using Pass = std::function<void(const std::string& prefix, const std::string& index)>;

// A counted loop of generated C in the given unwind mode (automatic by default), from
// begin to end.
void loop(std::ostream& out, const char* variable, int64_t begin, int64_t end, const std::string& indent,
          const Pass& pass, CCodeTemplates::LoopUnwindMode mode = CCodeTemplates::LoopUnwindMode{-1}) {
  CLoop l(variable, begin, end, 1, mode);
  details::writeLoop(out, l, indent, pass);
}

void loop(std::ostream& out, const char* variable, int64_t end, const std::string& indent, const Pass& pass) {
  loop(out, variable, 0, end, indent, pass);
}

// A loop index plus a count: a number where the loop is unwound.
std::string offset(const std::string& index, int64_t count) {
  // An unwound loop passes its index as digits, so the sum is computed here: "4" plus 3 gives "7".
  // A variable keeps the sum in the generated text: "k" plus 3 gives "k+3", and "k" plus 0 stays
  // "k".
  if (!index.empty() && index.find_first_not_of("0123456789") == std::string::npos)
    return std::to_string(std::stoll(index) + count);
  return count == 0 ? index : index + "+" + std::to_string(count);
}

// Probes a loop of the automatic mode without writing it. Callers use the answer to declare a C
// loop variable only where a loop remains in the text; a fully unwound loop has plain numbers in
// place of its index.
bool staysLoop(int64_t end) { return !CLoop("x", 0, end, 1, CCodeTemplates::LoopUnwindMode{-1}).unwound(); }

std::string dot(int64_t n, const std::string& x, const std::string& y, const std::string& yOffset = "") {
  return CCodeTemplates::dotProduct(n, x, "", "1", y, yOffset, "1", false, false);
}

std::string num(int64_t v) { return std::to_string(v); }

// The trend's products with its regressors, summed one after another as the library sums
// them.
std::string trendDot(int64_t n, const std::string& x, const std::string& y, const std::string& yOffset = "") {
  // Kept apart from dot because the order of additions changes the rounding of a floating-point
  // sum; swapping the two would make the generated trend differ from the library in the last
  // digits.
  return CCodeTemplates::orderedDotProduct(n, x, "", "1", y, yOffset, "1", false);
}

}  // namespace

std::string writeDoubleVectorDefinition(const std::string& prefix, const std::string& name, const Vector& values) {
  std::string s = prefix + "double " + name + "[" + num(values.size) + "]";
  // An empty vector gets empty braces and skips the loop, which otherwise puts a comma before each
  // value but the first.
  if (values.size == 0) return s + " = {};\n";
  s += " = {";
  for (int64_t i = 0; i < values.size; ++i) s += (i ? ", " : "") + CCodeTemplates::formatDouble(values[i]);
  return s + "};\n";
}

// Assembles the routine in two strands: nested functions and constants go to the writer at once
// and give back the names to use, while the statements collect in body and are handed over at the
// end. A name therefore has to be obtained before the body text that mentions it. The Octave
// branch returns early with values only; the C99 branch goes on to gradients and the accuracy
// estimate.
std::string GPCalculator::writeHRF(HRFWriter& writer) const {
  if (writer.mode < 1 || writer.mode > 4) QV_THROW(ex::NotImplementedException());
  details::requireTrained(*this);
  const details::CodeShape s(*this);
  // With no varying output there is nothing to sum over the training points, so a separate writer
  // handles that case before any constant is declared.
  if (s.m == 0) return details::writeConstantOutputsHRF(*this, writer);
  const bool C = writer.isC99();
  // The accuracy part needs all three: C99 output, a model ready for error prediction, and a model
  // whose error data has not been stripped. The Octave branch below never looks at this flag.
  const bool accuracy = C && isErrorPredictionReady() && !hasFlags(kFlagErrorPredictionStripped);
  const int64_t n = s.n, d = s.d, m = s.m, r = s.r, D = s.D, M = s.M;

  writer.declareStandardArguments(D, M);
  writer.setFunctionDescription(std::string("GP ") + (s.trend ? "with trend " : "") + "approximation");

  // Where the library's values come from its covariance rows, the code computes the
  // covariance as they do; for the weighted L_p kind, the values' gradient too.
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(covarianceParameters));
  const bool rows = tiledCovariance(*this, covariance.get(), trendFunction.get(), false) != nullptr;
  const std::string covarianceName = writer.writeNestedFunction("calculateGPCovariance", [&](HRFWriter& w) {
    return rows ? covariance->writeRowHRF(w) : covariance->writeHRF(w);
  });
  // Stays null unless the row form is in use, so the weighted L_p gradient code is chosen only
  // together with the covariance function that matches it.
  const auto* wlp = rows ? dynamic_cast<const CovarianceExpARDCalculator*>(covariance.get()) : nullptr;
  const std::string normalizeName =
      writer.writeNestedFunction("normalizeInput", [&](HRFWriter& w) { return inputNormalizer->writeHRF(true, w); });
  const std::string inverseName = writer.writeNestedFunction(
      "inverseOutputNormalization", [&](HRFWriter& w) { return outputNormalizer->writeHRF(false, w); });
  const std::string tp = writer.declareConstant("trainPoints", trainPoints, 6, nullptr);
  const std::string pa = writer.declareConstant("posteriorAlpha", posteriorAlpha,
                                                6 | (hasFlags(kFlagSinglePrecisionWeights) ? 1 : 0), nullptr);

  std::string trendName, ttr;
  if (s.trend) {
    trendName = writer.writeNestedFunction("calculateTrend", [&](HRFWriter& w) { return trendFunction->writeHRF(w); });
    // The trend routine takes the raw input and differentiates by all D inputs, while
    // trendGradient below is sized for the d used ones. The wrapper drops the other columns;
    // Octave needs none because it writes no gradient.
    if (C) trendName = writeHRFRemapDerivative(writer, trendName, r);
    writer.declareConstant("covarianceMagnitude", s.covarianceMagnitude, 0, nullptr);
    writer.declareConstant("trendMagnitude", s.trendMagnitude, 0, nullptr);
    writer.declareConstant("trendCovarianceScale", trendCovarianceScale, 0, nullptr);
    ttr = writer.declareConstant("trainTrendRegressors", trainTrendRegressors, 6, nullptr);
  } else if (s.smoothing) {
    // The value and gradient templates mention covarianceMagnitude as soon as smoothing or a trend
    // is present, so the smoothing-only case has to declare it as well. The plain template has no
    // magnitudes.
    writer.declareConstant("covarianceMagnitude", s.covarianceMagnitude, 0, nullptr);
  }
  if (s.smoothing) {
    writer.declareConstant("smoothingMagnitude", s.smoothingMagnitude, 0, nullptr);
    writer.declareConstant("smoothingCovarianceScale", smoothingCovarianceScale, 0, nullptr);
  }

  model::codegen::CodeStream body;
  details::setBodyFormat(body);
  if (!C) {
    // Per output, the weights times the mixed covariances, summed as in the C code.
    std::string mixedRows = "covarianceGP";
    // The text grows by one term per ingredient and is evaluated inside the generated loop over o,
    // which picks the magnitudes of that output. Each term is a matrix with one row per training
    // point and one column per input point.
    if (s.mixed) {
      mixedRows = "covarianceMagnitude(o) * covarianceGP";
      if (s.trend) mixedRows += " + trendMagnitude(o) * trendCovariance";
      if (s.smoothing) mixedRows += " + smoothingMagnitude(o) * smoothingPenalty";
    }
    // The Octave routine works on a batch: each column of input is one point, hence the check of
    // the row count and the point number taken from the columns.
    body << "  assert(size(input,1) == " << D << ");\n"
         << "  inputPointsNumber = size(input,2);\n"
         << "  normalizedInput = " << normalizeName << "(input);\n"
         << "  covarianceGP = " << covarianceName << "(" << tp << "', normalizedInput);\n";
    // The trend's products with the regressors summed one after another, as the library does.
    if (s.trend)
      body << "  trendValues = " << trendName << "(input);\n"
           << "  trendCovariance = zeros(" << n << ", inputPointsNumber);\n"
           << "  for q=1:" << r << "\n"
           << "    trendCovariance = trendCovariance + " << ttr << "(:,q) .* trendValues(q,:);\n"
           << "  end\n"
           << "  trendCovariance = trendCovarianceScale * trendCovariance;\n";
    if (s.smoothing) body << "  smoothingPenalty = smoothingCovarianceScale * (" << tp << " * normalizedInput + 1);\n";
    // With n = 10 the lane loop runs for k = 1 and 5 and the tail adds rows 9 and 10. With n below
    // 4 the range 1:4:0 is empty, the lanes stay zero and the tail does the whole sum.
    body << "  normalizedOutput = zeros(" << m << ", inputPointsNumber);\n"
         << "  for o=1:" << m << "\n"
         << "    weighted = repmat(" << pa << "(:,o), 1, inputPointsNumber) .* (" << mixedRows << ");\n"
         << "    lanes = zeros(4, inputPointsNumber);\n"
         << "    for k=1:4:" << n / 4 * 4 << "\n"
         << "      lanes = lanes + weighted(k:k+3,:);\n"
         << "    end\n"
         << "    total = ((lanes(1,:) + lanes(2,:)) + lanes(3,:)) + lanes(4,:);\n"
         << "    for k=" << n / 4 * 4 + 1 << ":" << n << "\n"
         << "      total = total + weighted(k,:);\n"
         << "    end\n"
         << "    normalizedOutput(o,:) = total;\n"
         << "  end\n";
    body << "  output = " << inverseName << "(normalizedOutput);\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }

  // C99: accuracy data, derivative conversion, declarations.
  std::string posteriorLName, noiseName;
  // Both names stay empty without the accuracy part or the noise model, and the code that would
  // print them is skipped under the same conditions.
  if (accuracy) {
    posteriorLName = writePosteriorL(writer, "posteriorL");
    writer.declareConstant("magnitudeScale", s.magnitudeScale, 0, nullptr);
    if (noiseModel) {
      noiseName = writer.writeNestedFunction("calculateNoise", [&](HRFWriter& w) { return noiseModel->writeHRF(w); });
      // The noise model differentiates by the raw inputs too, so its gradient is cut down to the
      // used ones in the same way as the trend's.
      noiseName = writeHRFRemapDerivative(writer, noiseName, noiseModel->sizeF());
    }
  }
  const std::string derivativeName = writer.writeNestedFunction("normalizeDerivatives", [&](HRFWriter& w) {
    return StdDataNormalizer::writeDerivativeHRF(false, *inputNormalizer, *outputNormalizer, w, linalg::IndexVector());
  });

  // The arrays that start at 0 are those the generated code adds into; a start at NaN there would
  // spoil each sum. The NaN arrays are assigned before they are read. The accuracy branch and the
  // value branch share these buffers, which works because only one of them runs per call.
  body << declareDoubleArray("  ", "normalizedX", d, kNaN) << declareDoubleArray("  ", "normalizedF", m, 0.0)
       << declareDoubleArray("  ", "normalizedGradF", d * m, 0.0) << declareDoubleArray("  ", "covarianceGP", n, kNaN);
  if (s.trend) {
    writer.declareConstant("trendDerivativeScale", s.trendDerivativeScale, 0, nullptr);
    body << declareDoubleArray("  ", "trendValue", r, kNaN) << declareDoubleArray("  ", "trendGradient", r * d, kNaN)
         << "  " << CCodeTemplates::optionsRecordType << " trendCalculationOptions;\n";
  }
  // The test uses the same automatic mode and range as the loops below, so the declaration and the
  // need for it go together. The variables sit at function level because the generated loops share
  // them.
  if (staysLoop(m)) body << "  int i;\n";
  if (staysLoop(d)) body << "  int j;\n";
  if (staysLoop(n)) body << "  int k;\n";
  // writeHRFErrorOutput prints NaN for the entries of inputs and outputs that were dropped, so the
  // constant is needed only when there are such entries.
  if (accuracy && (d < D || m < M)) body << "  const double NaN = doubleQNAN();\n";

  // Either result pointer may be null. When both are, the generated code returns before the costly
  // loop over the training points.
  body << "  \n  " << normalizeName << "(X, incX, normalizedX, 1);\n  \n"
       << "  if(0 == gradF && 0 == F) {\n    return;\n  }\n  \n";
  if (!accuracy && writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(D, M) << "\n";

  if (s.trend) {
    // The leading dimension r puts the slopes by one input next to each other: entry j * r + q is
    // the slope of regressor q by input j. The products below rely on it when they start at offset
    // j * r. With r = 3 the slopes by input 2 begin at entry 6.
    body << "  /* calculate trend value with X-major gradient output mode */\n"
         << CCodeTemplates::OptionsFieldExpression("  ", "trendCalculationOptions.", "options")
                .set(0, "0")
                .set(1, "0")
                .str()
         << "  " << trendName << "(X, incX, trendValue, 1, ((0 != gradF)? trendGradient : 0), " << r
         << ", &trendCalculationOptions);\n  \n";
  }

  if (accuracy) {
    if (noiseModel) writer.declareConstant("predictedNoiseCutoff", s.predictedNoiseCutoff, 0, nullptr);
    // The choice between accuracy and value is made when the generated routine runs. Both halves
    // are complete: the accuracy half writes F and gradF itself, and nothing after the else block
    // touches them.
    body << "  if (" << CCodeTemplates::optionsFlagCondition() << ") {\n"
         << writeHRFModelError(writer, noiseName, covarianceName, ttr, tp, posteriorLName)
         << writeHRFErrorOutput(writer) << "  } else {\n";
  } else {
    // A bare block stands in for the else branch, so that the closing brace at the end of the body
    // fits both cases.
    body << "  {\n";
  }

  // Smoothing counts 1 and the trend 2, giving 0 to 3 as the index of both template tables: a
  // model with a trend and no smoothing takes entry 2. A new ingredient would have to extend both
  // tables in step.
  const int variant = (s.smoothing ? 1 : 0) + (s.trend ? 2 : 0);
  // The entries begin with the subscripts because the name of the weights constant is put in
  // front. Placeholder 1 is the training point and 2 the output; the gradient table adds 3 for the
  // input. The argument lists below have to keep this order.
  static const char* const valueTemplates[4] = {
      "[%1%][%2%] * covarianceGP[%1%];\n",
      "[%1%][%2%] * (covarianceMagnitude[%2%] * covarianceGP[%1%] + smoothingMagnitude[%2%] * "
      "covarianceSmoothing_k);\n",
      "[%1%][%2%] * (covarianceMagnitude[%2%] * covarianceGP[%1%] + trendMagnitude[%2%] * covarianceTrend_k);\n",
      "[%1%][%2%] * (covarianceMagnitude[%2%] * covarianceGP[%1%] + trendMagnitude[%2%] * covarianceTrend_k + "
      "smoothingMagnitude[%2%] * covarianceSmoothing_k);\n"};
  const std::string gradientTemplates[4] = {
      "[%1%][%2%] * gradCovarianceGP_k[%3%];\n",
      "[%1%][%2%] * (covarianceMagnitude[%2%] * gradCovarianceGP_k[%3%] + smoothingMagnitude[%2%] * "
      "smoothingCovarianceScale * " +
          tp + "[%1%][%3%]); \n",
      "[%1%][%2%] * (covarianceMagnitude[%2%] * gradCovarianceGP_k[%3%] + trendMagnitude[%2%] * "
      "gradCovarianceTrend_kj);\n",
      "[%1%][%2%] * (covarianceMagnitude[%2%] * gradCovarianceGP_k[%3%] + trendMagnitude[%2%] * "
      "gradCovarianceTrend_kj + smoothingMagnitude[%2%] * smoothingCovarianceScale * " +
          tp + "[%1%][%3%]);\n"};

  // Both branches of the generated test on gradF fill covarianceGP for the training points. The
  // value block that follows reads it without computing it, so neither branch may leave it out,
  // and the value block has to stay behind them.
  body << "    /* calculating model value */\n    if (gradF) {\n      /* calculate normalized model derivatives */\n";
  if (wlp) {
    body << writeWlpValueGradient(writer, *wlp, covarianceName, tp, pa, ttr);
  } else {
    body << declareDoubleArray("      ", "gradCovarianceGP_k", d, kNaN);
    if (s.trend) body << "      double gradCovarianceTrend_kj;\n";
    body << "\n";
    // For each point the covariance call yields the value and the slopes by the normalized input
    // together. gradCovarianceGP_k is overwritten by the next point, so its part of the gradient
    // is added to all outputs within the same pass.
    loop(body, "k", n, "      ", [&](const std::string& pk, const std::string& k) {
      body << pk
           << fillNumbered("covarianceGP[%1%] = %2%(normalizedX, 1, %3%[%1%], 1, gradCovarianceGP_k, 1);\n",
                           {k, covarianceName, tp});
      loop(body, "j", d, pk, [&](const std::string& pj, const std::string& j) {
        if (s.trend)
          body << pj << "gradCovarianceTrend_kj = trendDerivativeScale[" << j << "] * "
               << trendDot(r, ttr + "[" + k + "]", "trendGradient", j + "*" + num(r)) << ";\n";
        // In the value branch the gradient is stored input by input: output i and input j meet at
        // m * j + i, so m = 2, i = 1, j = 3 gives entry 7. The accuracy branch uses the other
        // order, i * d + j.
        loop(body, "i", m, pj, [&](const std::string& pi, const std::string& i) {
          body << pi
               << fillNumbered("normalizedGradF[%4%*%3%+%2%] += " + pa + gradientTemplates[variant], {k, i, j, num(m)});
        });
      });
    });
  }
  if (s.trend) {
    // Where the trend's regressors leave the numbers (a linear or quadratic trend at an
    // infinite or NaN input) its slopes stay finite while the covariances' turn NaN: the
    // gradient is NaN as a whole, as the library's.
    body << "      if (!(isfinite(trendValue[0])";
    // Regressor 0 is already in the opening text, so the loop starts at 1 and just adds further
    // conditions. In the generated code sqrt(-1.) produces the NaN that overwrites all m * d
    // entries.
    for (int64_t j = 1; j < r; ++j) body << " && isfinite(trendValue[" << j << "])";
    body << ")) {\n        int q;\n        for (q = 0; q < " << m * d
         << "; ++ q) {\n          normalizedGradF[q] = sqrt(-1.);\n        }\n      }\n";
  }
  // The conversion comes last in the gradient branch: it reads the finished sums, undoes both
  // normalizations and writes to the caller's array in the layout that the options select.
  body << "      " << derivativeName << "(normalizedGradF, " << m << ", 0, gradF, ldGradF, " << hrfOptionGuard(0)
       << ");\n"
       << "    } else {\n";
  // Without a gradient the covariance function gets 0 for its gradient pointer and only the values
  // are stored.
  loop(body, "k", n, "      ", [&](const std::string& pk, const std::string& k) {
    body << pk
         << fillNumbered("covarianceGP[%1%] = %2%(normalizedX, 1, %3%[%1%], 1, 0, 1);\n", {k, covarianceName, tp});
  });
  // The weighted covariances of the first n4 points summed in four lanes (point k into lane
  // k mod 4), the lanes added in order, then the last points one by one: the library's order.
  const int64_t n4 = n / 4 * 4;
  body << "    }\n\n    if (F) {\n      /* calculate normalized model values */\n";
  // Fewer than four points form no group, so the lane sums are not declared at all. Otherwise lane
  // u of output i lives at 4 * i + u.
  if (n4 > 0) body << declareDoubleArray("      ", "partialF", 4 * m, 0.0);
  if (s.trend) body << "      double covarianceTrend_k;\n";
  if (s.smoothing) body << "      double covarianceSmoothing_k;\n";
  // Point k's weighted covariance added to sum(lane) for the points [begin, end) in steps of
  // lanes: 1, or 4 with one group of statements per lane, so that the lanes' sums stay in
  // registers.
  const auto weighted = [&](int64_t begin, int64_t end, int64_t lanes,
                            const std::function<std::string(int64_t lane)>& sum) {
    // With lanes = 4 the loop steps by four points and the body is written four times, with u
    // added to the index. For n = 10 the first call covers points 0 to 7 and the second, with a
    // step of 1, covers 8 and 9.
    CLoop l("k", begin, end, lanes, CCodeTemplates::LoopUnwindMode{-1});
    details::writeLoop(body, l, "      ", [&](const std::string& pk, const std::string& first) {
      for (int64_t u = 0; u < lanes; ++u) {
        const std::string k = offset(first, u);
        // The trend and smoothing covariances depend on the point but not on the output, so they
        // are computed once ahead of the loop over the outputs, which reads them through the
        // shared scalars.
        if (s.trend)
          body << pk << "covarianceTrend_k = trendCovarianceScale * " << trendDot(r, ttr + "[" + k + "]", "trendValue")
               << ";\n";
        if (s.smoothing)
          body << pk << "covarianceSmoothing_k = smoothingCovarianceScale * (1. + "
               << dot(d, tp + "[" + k + "]", "normalizedX") << ");\n";
        loop(body, "i", m, pk, [&](const std::string& pi, const std::string& i) {
          // The text from sum(u) may hold placeholders of its own. It is joined with the template
          // before filling, so its placeholder 2 receives the same output index.
          body << pi << fillNumbered(sum(u) + " += " + pa + valueTemplates[variant], {k, i});
        });
      }
    });
  };
  if (n4 > 0) {
    weighted(0, n4, 4, [](int64_t u) { return "partialF[4*%2%+" + std::to_string(u) + "]"; });
    // This is an assignment, so it has to come before the tail, which adds to normalizedF. With no
    // group of four it is not written, and the tail starts from the zeros of the declaration.
    loop(body, "i", m, "      ", [&](const std::string& pi, const std::string& i) {
      body << pi
           << fillNumbered(
                  "normalizedF[%1%] = ((partialF[4*%1%] + partialF[4*%1%+1]) + partialF[4*%1%+2]) + "
                  "partialF[4*%1%+3];\n",
                  {i});
    });
  }
  weighted(n4, n, 1, [](int64_t) { return std::string("normalizedF[%2%]"); });
  // The inverse normalization reads the finished normalizedF and writes to F with the caller's
  // stride. The braces close the value block and then the else or bare block opened earlier.
  body << "    \n      " << inverseName << "(normalizedF, 1, F, incF);\n    }\n  }\n";

  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Returns the statements for the gradF branch of writeHRF. They also have to fill covarianceGP,
// since the value block after that branch reads it. Unlike the general path, which adds finished
// terms point by point, this one keeps separate sums for covariance, trend and smoothing and joins
// them at the end.
std::string GPCalculator::writeWlpValueGradient(HRFWriter& writer, const CovarianceExpARDCalculator& wlp,
                                                const std::string& covarianceName, const std::string& tp,
                                                const std::string& pa, const std::string& ttr) const {
  // The library's order: per output and input, the sum over the points of the weighted
  // covariance times the kernel's factor of the difference; that sum times -p w_j, times the
  // covariance's share, then the trend's and the smoothing's sums times their shares.
  const details::CodeShape s(*this);
  const int64_t n = s.n, d = s.d, m = s.m, r = s.r;
  const std::string gf = writer.declareConstant("covarianceGradientFactor", wlp.gradientFactors, 0, nullptr);
  // The factor is the sign of the difference times its size to the power p - 1. For p = 2 that is
  // the difference itself, for p = 1 just the sign; for p = 1.5 and a difference of -4 it is -2.
  // Zero is caught first because copysign would still return 1 for p = 1, and pow(0, p - 1) is
  // infinite for p below 1.
  std::string factor = "delta_kj";
  if (wlp.power == 1.0)
    factor = "(0. == delta_kj ? 0. : copysign(1., delta_kj))";
  else if (wlp.power != 2.0)
    factor = "(0. == delta_kj ? 0. : copysign(pow(fabs(delta_kj), " + CCodeTemplates::formatDouble(wlp.power - 1.0) +
             "), delta_kj))";
  model::codegen::CodeStream body;
  body << declareDoubleArray("      ", "kernelSums", d * m, 0.0)
       << declareDoubleArray("      ", "weightedGP_k", m, kNaN) << "      double delta_kj;\n";
  if (s.trend)
    body << declareDoubleArray("      ", "trendSums", d * m, 0.0) << "      double gradCovarianceTrend_kj;\n";
  if (s.smoothing) body << declareDoubleArray("      ", "smoothingSums", d * m, 0.0);
  body << "\n";
  loop(body, "k", n, "      ", [&](const std::string& pk, const std::string& k) {
    body << pk
         << fillNumbered("covarianceGP[%1%] = %2%(normalizedX, 1, %3%[%1%], 1, 0, 1);\n", {k, covarianceName, tp});
    // The weight times the covariance is the same for all inputs, so it is formed once per output
    // before the loop over the inputs.
    loop(body, "i", m, pk, [&](const std::string& pi, const std::string& i) {
      body << pi << fillNumbered("weightedGP_k[%2%] = " + pa + "[%1%][%2%] * covarianceGP[%1%];\n", {k, i});
    });
    // Per training point: the sums of all inputs and outputs written out where they are
    // few, so that they stay in registers.
    const CCodeTemplates::LoopUnwindMode sums = details::pointWorkUnwinding(d * m);
    // The same mode goes to the loop over the inputs and to the one over the outputs inside it. It
    // is chosen from d * m, the number of sums updated per training point.
    loop(
        body, "j", 0, d, pk,
        [&](const std::string& pj, const std::string& j) {
          // delta_kj is input minus training point. Turning it round would flip the sign of the
          // factor and with it the covariance part of the gradient.
          body << pj << fillNumbered("delta_kj = normalizedX[%2%] - %3%[%1%][%2%];\n", {k, j, tp});
          if (s.trend)
            body << pj << "gradCovarianceTrend_kj = trendDerivativeScale[" << j << "] * "
                 << trendDot(r, ttr + "[" + k + "]", "trendGradient", j + "*" + num(r)) << ";\n";
          loop(
              body, "i", 0, m, pj,
              [&](const std::string& pi, const std::string& i) {
                const std::initializer_list<std::string> at = {k, i, j, num(m)};
                // The sums share the layout of normalizedGradF in the value branch, m * j + i, so
                // the final loop can use one subscript for all of them.
                body << pi << fillNumbered("kernelSums[%4%*%3%+%2%] += weightedGP_k[%2%] * " + factor + ";\n", at);
                if (s.trend)
                  body << pi
                       << fillNumbered("trendSums[%4%*%3%+%2%] += gradCovarianceTrend_kj * " + pa + "[%1%][%2%];\n",
                                       at);
                if (s.smoothing)
                  body << pi
                       << fillNumbered("smoothingSums[%4%*%3%+%2%] += (smoothingCovarianceScale * " + tp +
                                           "[%1%][%3%]) * " + pa + "[%1%][%2%];\n",
                                       at);
              },
              sums);
        },
        sums);
  });
  // The magnitudes and the gradient factor are applied once to the finished sums, not to each
  // point's term. The result is assigned, so it does not depend on what normalizedGradF held
  // before.
  loop(body, "i", m, "      ", [&](const std::string& pi, const std::string& i) {
    loop(body, "j", d, pi, [&](const std::string& pj, const std::string& j) {
      const std::initializer_list<std::string> at = {gf, i, j, num(m)};
      std::string line =
          s.mixed ? "normalizedGradF[%4%*%3%+%2%] = covarianceMagnitude[%2%] * (%1%[%3%] * kernelSums[%4%*%3%+%2%])"
                  : "normalizedGradF[%4%*%3%+%2%] = %1%[%3%] * kernelSums[%4%*%3%+%2%]";
      if (s.trend) line += " + trendMagnitude[%2%] * trendSums[%4%*%3%+%2%]";
      if (s.smoothing) line += " + smoothingMagnitude[%2%] * smoothingSums[%4%*%3%+%2%]";
      body << pj << fillNumbered(line + ";\n", at);
    });
  });
  return body.str();
}

// Writes the lower triangles as a matrix with one row per factor. The choice between one row and
// all of them has to agree with the subscript that writeHRFModelError puts behind the constant's
// name: a fixed 0 in the first case, an index by output in the second.
std::string GPCalculator::writePosteriorL(HRFWriter& writer, const std::string& name) const {
  const int64_t n = trainPoints.rows;
  const bool perOutput =
      trendFunction || knownNoiseVariance.rows > 0 || knownNoiseVariance.cols > 0 || hasOutputwiseCovariance();
  const int64_t rows = perOutput ? static_cast<int64_t>(posteriorL.size()) : 1;
  // A triangle of n rows has n * (n + 1) / 2 entries. Row a starts at a * (a + 1) / 2, so entry
  // (2, 1) lands at 3 + 1 = 4, and the upper half is not stored.
  Matrix packed(rows, n * (n + 1) / 2);
  for (int64_t q = 0; q < rows; ++q)
    for (int64_t a = 0; a < n; ++a)
      for (int64_t b = 0; b <= a; ++b) packed(q, a * (a + 1) / 2 + b) = posteriorL[static_cast<std::size_t>(q)](a, b);
  return writer.declareConstant(name, packed, 6, nullptr);
}

// Wraps a routine whose gradient covers all D inputs in one that delivers only the used inputs.
// The caller's options are passed on, so the inner routine fills fullGradient in the same layout
// that the copy loops then read.
std::string GPCalculator::writeHRFRemapDerivative(HRFWriter& writer, const std::string& routineName,
                                                  int64_t outputCount) const {
  const int64_t D = inputNormalizer->size(), d = usedInputs();
  // With all inputs in use the original name is returned, so callers can use the result either way
  // without asking whether a wrapper exists.
  if (d == D) return routineName;
  const std::string name = routineName + "RemapDerivative";
  std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, name);
  if (!nested) return name;
  const linalg::IndexVector& used = inputNormalizer->usedComponents();
  nested->declareStandardArguments(D, outputCount);
  nested->setFunctionDescription("remove constant inputs from the " + routineName + "() function gradient");
  model::codegen::CodeStream body;
  body << declareDoubleArray("  ", "fullGradient", D * outputCount, kNaN);
  if (staysLoop(outputCount)) body << "  int i;\n";
  // Without a gradient request the inner routine gets 0 for its gradient, and fullGradient is left
  // unused.
  body << "  if(0 == gradF) {\n    " << routineName << "(X, incX, F, incF, 0, 0, options);\n  } else {\n"
       << "    if(" << hrfOptionGuard(0) << ") {\n"
       << "      " << routineName << "(X, incX, F, incF, fullGradient, " << D << ", options);\n";
  // In this layout each output's slopes lie together. With D = 3, used inputs {0, 2} and ldGradF =
  // 2, output 1 and used input 1 copy fullGradient[2 + 1 * 3] = entry 5 to gradF[1 + 1 * 2] =
  // entry 3.
  loop(body, "i", outputCount, "      ", [&](const std::string& pi, const std::string& i) {
    for (int64_t j = 0; j < d; ++j)
      body << pi
           << fillNumbered("gradF[%2% + %1% * ldGradF] = fullGradient[%3% + %1% * %4%];\n",
                           {i, num(j), num(used[j]), num(D)});
  });
  body << "    } else {\n"
       << "      " << routineName << "(X, incX, F, incF, fullGradient, " << outputCount << ", options);\n";
  // In the other layout the slopes by one input lie together, so the leading dimension of
  // fullGradient is the output count. The used inputs are known when the code is written, so their
  // copies are spelled out and no j is declared.
  for (int64_t j = 0; j < d; ++j)
    loop(body, "i", outputCount, "      ", [&](const std::string& pi, const std::string& i) {
      body << pi
           << fillNumbered("gradF[%2% * ldGradF + %1%] = fullGradient[%3% * %4% + %1%];\n",
                           {i, num(j), num(used[j]), num(outputCount)});
    });
  body << "    }\n  }\n";
  nested->setFunctionBody(body.str());
  return nested->finishFunction();
}

// Writes the code for the variance: prior variance at the input minus the squared norm of the
// cross covariance after the triangular solve. It leaves the variance in normalizedF and, if
// asked, its gradient in normalizedGradF. writeHRFErrorOutput has to follow, since it takes the
// root and applies the output scale.
std::string GPCalculator::writeHRFModelError(HRFWriter&, const std::string& noiseName,
                                             const std::string& covarianceName, const std::string& ttr,
                                             const std::string& tp, const std::string& posteriorLName) const {
  const details::CodeShape s(*this);
  const int64_t n = s.n, d = s.d, m = s.m, r = s.r;
  const bool shared = hasSharedCovariance();
  const int64_t factor = s.trend ? 2 : 1;
  // Keeping the slopes for all points takes factor * n * d numbers. When that is above 65536 and
  // exceeds the storage of the solved vectors, the slopes are recomputed point by point instead.
  // With n = 1000, d = 50, a trend and 3 separate outputs, 100000 > 65536 and 100 > 3, so the code
  // is streamed; without the trend, 50000 is too few.
  const bool streamed = factor * d > (shared ? 1 : m) && factor * n * d > 65536;
  const bool reg = s.covarianceRegularization.size > 0 && !details::allZero(s.covarianceRegularization);
  const bool noise = noiseModel != nullptr;
  model::codegen::CodeStream body;
  details::setBodyFormat(body);

  body << "    /* calculating model error */\n"
       << "    double observedVariance, estimationStd, normalizedResidualVariance, selfCovarianceGP;\n"
       << declareDoubleArray("    ", "gradSelfCovarianceGP", d, kNaN);
  if (s.trend)
    // Zeros: filled under "if (gradF)" and read under another test of gradF, which the
    // compilers' flow analysis does not connect.
    body << "    double selfCovarianceTrend;\n"
         << declareDoubleArray("    ", "gradSelfCovarianceTrend", d, 0.0)
         << declareDoubleArray("    ", "covarianceTrend", n, kNaN);
  if (s.smoothing)
    body << "    double selfCovarianceSmoothing;\n"
         << declareDoubleArray("    ", "gradSelfCovarianceSmoothing", d, kNaN)
         << declareDoubleArray("    ", "covarianceSmoothing", n, kNaN);
  // One vector suffices when the outputs share it, or when each output's gradient is summed before
  // the next output overwrites it. In the streamed form with separate outputs the vectors have to
  // last until the final loop over the points, hence the matrix with a row per output.
  if (shared || !streamed) body << declareDoubleArray("    ", "posteriorCrossCovariance", n, kNaN);
  if (!streamed) {
    body << CCodeTemplates::defineDoubleArray("    ", "gradCovarianceGP", n, d, kNaN);
    if (s.trend) body << CCodeTemplates::defineDoubleArray("    ", "gradCovarianceTrend", n, d, kNaN);
  } else if (!shared) {
    body << CCodeTemplates::defineDoubleArray("    ", "posteriorCrossCovariance", m, n, kNaN);
  }
  if (reg)
    body << writeDoubleVectorDefinition("    static const ", "covarianceRegularization", s.covarianceRegularization);

  if (noise) {
    // The noise slopes are requested with leading dimension d, so that output i and used input j
    // meet at i * d + j, the same order as normalizedGradF in this branch.
    body << declareDoubleArray("    ", "predictedNoise", m, kNaN)
         << declareDoubleArray("    ", "logPredictedNoise", m, kNaN)
         << declareDoubleArray("    ", "logPredictedNoiseDerivative", m * d, kNaN) << "    "
         << CCodeTemplates::optionsRecordType << " noiseModelCalculationOptions;\n\n"
         << CCodeTemplates::OptionsFieldExpression("    ", "noiseModelCalculationOptions.", "options")
                .set(0, "1")
                .set(1, "0")
                .str()
         << "    " << noiseName << "(X, incX, logPredictedNoise, 1, ((0 != gradF)? logPredictedNoiseDerivative : 0), "
         << d << ", &noiseModelCalculationOptions);\n";
  }

  body << "\n    /* calculate value and gradient of the GP self covariance */\n"
       << "    selfCovarianceGP = " << covarianceName
       << "(normalizedX, 1, normalizedX, 1, ((0 != gradF)? gradSelfCovarianceGP : 0), 1);\n\n";
  // The norm is squared again because the trend's prior variance is the scale times the sum of the
  // squared regressors.
  if (s.trend)
    body << "    selfCovarianceTrend = cblas_dnrm2(" << r << ", trendValue, 1);\n"
         << "    selfCovarianceTrend = trendCovarianceScale * selfCovarianceTrend * selfCovarianceTrend;\n";
  if (s.smoothing)
    body << "    selfCovarianceSmoothing = smoothingCovarianceScale * (1. + " << dot(d, "normalizedX", "normalizedX")
         << ");\n";
  if (s.mixed) {
    // These slopes are stored without the factor 2 of a squared term. For smoothing, scale * (1 +
    // z * z) has the slope 2 * scale * z; with a scale of 0.5 and z = 3 the array holds 1.5, and
    // the derivative templates further down supply the 2.
    body << "\n    if (gradF) {\n";
    if (s.trend) {
      body << "      /* calculate gradient of the trend self covariance */\n";
      loop(body, "j", d, "      ", [&](const std::string& pj, const std::string& j) {
        body << pj << "gradSelfCovarianceTrend[" << j << "] = trendDerivativeScale[" << j << "] * "
             << trendDot(r, "trendValue", "trendGradient", j + "*" + num(r)) << ";\n";
      });
      body << "\n";
    }
    if (s.smoothing) {
      body << "      /* calculate gradient of the smoothing self covariance */\n";
      loop(body, "j", d, "      ", [&](const std::string& pj, const std::string& j) {
        body << pj
             << fillNumbered("gradSelfCovarianceSmoothing[%1%] = smoothingCovarianceScale * normalizedX[%1%];\n", {j});
      });
      body << "\n";
    }
    body << "    }\n\n";
  }

  // The covariances with the training points are computed once, before any output is handled. In
  // the streamed form the gradient argument is 0 here, and the slopes come from a second round of
  // calls at the end.
  loop(body, "k", n, "    ", [&](const std::string& pk, const std::string& k) {
    body << pk
         << fillNumbered("covarianceGP[%1%] = %2%(normalizedX, 1, %3%[%1%], 1, %4%, 1);\n",
                         {k, covarianceName, tp, streamed ? "0" : "(gradF ? gradCovarianceGP[" + k + "]: 0)"});
    if (s.trend) {
      body << pk << "covarianceTrend[" << k << "] = trendCovarianceScale * "
           << trendDot(r, ttr + "[" + k + "]", "trendValue") << ";\n";
      if (!streamed)
        loop(body, "j", d, pk, [&](const std::string& pj, const std::string& j) {
          body << pj << "gradCovarianceTrend[" << k << "][" << j << "] = trendDerivativeScale[" << j << "] * "
               << trendDot(r, ttr + "[" + k + "]", "trendGradient", j + "*" + num(r)) << ";\n";
        });
    }
    if (s.smoothing)
      body << pk << "covarianceSmoothing[" << k << "] = smoothingCovarianceScale * (1. + "
           << dot(d, tp + "[" + k + "]", "normalizedX") << ");\n";
  });
  body << "\n";

  const std::string factorCount = num(static_cast<int64_t>(posteriorL.size()));
  const bool perOutput =
      s.trend || knownNoiseVariance.rows > 0 || knownNoiseVariance.cols > 0 || hasOutputwiseCovariance();
  // The solves of the cross covariance of output i with its factor.
  const auto crossCovariance = [&](const std::string& i, const std::string& ind) {
    const std::string sfx = streamed && !shared ? "[" + i + "]" : "";
    const std::string vector = "posteriorCrossCovariance" + sfx;
    body << ind << (shared ? "/* calculate covariance */\n" : "/* calculate covariance for output #" + i + " */\n");
    loop(body, "k", n, ind, [&](const std::string& pk, const std::string& k) {
      body << pk << vector << "[" << k << "] = covarianceGP[" << k << "]";
      if (s.mixed) body << " * covarianceMagnitude[" << i << "]";
      if (s.trend) body << " + trendMagnitude[" << i << "] * covarianceTrend[" << k << "]";
      if (s.smoothing) body << " + smoothingMagnitude[" << i << "] * covarianceSmoothing[" << k << "]";
      body << ";\n";
    });
    std::string L = posteriorLName;
    // Must match the rows written by writePosteriorL. With fewer factors than outputs the index
    // wraps round: for 2 factors, output 3 uses factor 3 % 2 = 1.
    if (!perOutput)
      L += "[0]";
    else if (static_cast<int64_t>(posteriorL.size()) == m)
      L += "[" + i + "]";
    else
      L += "[" + i + " % " + factorCount + "]";
    body << CCodeTemplates::packedTriangularSolve(n, L, vector, "1", ind) << "\n"
         << ind << "estimationStd = cblas_dnrm2(" << n << ", " << vector << ", 1);\n\n"
         << ind << "if (gradF) {\n"
         << CCodeTemplates::packedTriangularSolveTransposed(n, L, vector, "1", ind + "  ") << ind << "}\n\n";
  };
  // normalizedGradF[i][j] += (K^-1 c_i)_k * dc_i,k / dz_j.
  const auto accumulate = [&](const std::string& i, const std::string& k, const std::string& ind) {
    const std::string sfx = streamed && !shared ? "[" + i + "]" : "";
    // In the streamed form the slope arrays hold only the current point, so the point subscript is
    // dropped there. The solved vector keeps its point subscript in both forms.
    const std::string point = streamed ? "" : "[" + k + "]";
    loop(body, "j", d, ind, [&](const std::string& pj, const std::string& j) {
      body << pj << "normalizedGradF[" << i << "*" << d << "+" << j << "] += posteriorCrossCovariance" << sfx << "["
           << k << "] * (gradCovarianceGP" << point << "[" << j << "]";
      if (s.mixed) body << " * covarianceMagnitude[" << i << "]";
      if (s.trend) body << " + trendMagnitude[" << i << "] * gradCovarianceTrend" << point << "[" << j << "]";
      if (s.smoothing)
        body << " + smoothingMagnitude[" << i << "] * smoothingCovarianceScale * " << tp << "[" << k << "][" << j
             << "]";
      body << ");\n";
    });
  };

  // Shared outputs are solved once, with the magnitudes of output 0. estimationStd then keeps its
  // value through the loop over the outputs below.
  if (shared) crossCovariance("0", "    ");
  const int variant = (s.smoothing ? 1 : 0) + (s.trend ? 2 : 0);
  static const char* const observed[4] = {
      "observedVariance = selfCovarianceGP; /* \"%1%\" - this string was generated to simplify C code generator */\n",
      "observedVariance = covarianceMagnitude[%1%] * selfCovarianceGP + smoothingMagnitude[%1%] * "
      "selfCovarianceSmoothing;\n",
      "observedVariance = covarianceMagnitude[%1%] * selfCovarianceGP + trendMagnitude[%1%] * selfCovarianceTrend;\n",
      "observedVariance = covarianceMagnitude[%1%] * selfCovarianceGP + trendMagnitude[%1%] * selfCovarianceTrend + "
      "smoothingMagnitude[%1%] * selfCovarianceSmoothing;\n"};
  // The regularization joins the residual variance before it is clipped at 0, as in the
  // library.
  static const char* const estimate[2] = {
      "normalizedF[%1%] = magnitudeScale[%1%] * normalizedResidualVariance;\n",
      "normalizedF[%1%] = magnitudeScale[%1%] * normalizedResidualVariance + predictedNoise[%1%];\n"};
  loop(body, "i", m, "    ", [&](const std::string& ind, const std::string& i) {
    if (!shared) crossCovariance(i, ind);
    // Rounding can push the difference below 0, and the root taken later would be NaN. With an
    // observed variance of 1 and estimationStd = 1.1 the difference is -0.21 and becomes 0; a
    // regularization of 0.3 would lift it to 0.09 and no clipping takes place.
    body << ind << fillNumbered(observed[variant], {i}) << ind
         << "normalizedResidualVariance = observedVariance - estimationStd * estimationStd"
         << (reg ? " + covarianceRegularization[" + i + "]" : std::string()) << ";\n"
         << ind << "if(normalizedResidualVariance < 0.) {\n"
         << ind << "  normalizedResidualVariance = 0.;\n"
         << ind << "}\n\n";
    // The model predicts the logarithm of the noise, so exp restores a positive value, which is
    // then limited to the cutoff. A cutoff of 0 or less gives no noise for that output.
    if (noise)
      body << ind
           << fillNumbered("if (predictedNoiseCutoff[%1%] > 0.) {\n" + ind +
                               "  predictedNoise[%1%] = exp(logPredictedNoise[%1%]);\n" + ind +
                               "  if(predictedNoise[%1%] > predictedNoiseCutoff[%1%]) {\n" + ind +
                               "    predictedNoise[%1%] = predictedNoiseCutoff[%1%];\n",
                           {i})
           << ind << "  }\n"
           << ind << "} else {\n"
           << ind << fillNumbered("  predictedNoise[%1%] = 0.;\n", {i}) << ind << "}\n"
           << ind << "\n";
    body << ind << fillNumbered(estimate[noise ? 1 : 0], {i});
    // Here the sum over the points has to sit inside the loop over the outputs: the next output's
    // solve overwrites posteriorCrossCovariance.
    if (!streamed) {
      body << "\n" << ind << "if (gradF) {\n";
      loop(body, "k", n, ind + "  ", [&](const std::string& pk, const std::string& k) { accumulate(i, k, pk); });
      body << ind << "}\n";
    }
  });

  body << "\n    if (gradF) {\n";
  if (streamed) {
    body << declareDoubleArray("      ", "gradCovarianceGP", d, kNaN);
    if (s.trend) body << declareDoubleArray("      ", "gradCovarianceTrend", d, kNaN);
    // The loops are turned round: one point's slopes are computed and used for all outputs before
    // the next point replaces them. This needs all solved vectors to be ready, so it stands after
    // the loop over the outputs.
    loop(body, "k", n, "      ", [&](const std::string& pk, const std::string& k) {
      body << pk << fillNumbered("%2%(normalizedX, 1, %3%[%1%], 1, gradCovarianceGP, 1);\n", {k, covarianceName, tp});
      if (s.trend)
        loop(body, "j", d, pk, [&](const std::string& pj, const std::string& j) {
          body << pj << "gradCovarianceTrend[" << j << "] = trendDerivativeScale[" << j << "] * "
               << trendDot(r, ttr + "[" + k + "]", "trendGradient", j + "*" + num(r)) << ";\n";
        });
      loop(body, "i", m, pk, [&](const std::string& pi, const std::string& i) { accumulate(i, k, pi); });
    });
    body << "\n";
  }
  // On entry normalizedGradF holds the sum of solved weights times cross covariance slopes. The
  // template subtracts it from the halved self covariance slope and doubles the difference, since
  // the subtracted square also contributes a factor 2. The entry is read and replaced in one
  // statement, so it may run only once.
  static const char* const derivative[4] = {
      "normalizedGradF[%1%*%3%+%2%] = 2. * magnitudeScale[%1%] * (gradSelfCovarianceGP[%2%] - "
      "normalizedGradF[%1%*%3%+%2%]);\n",
      "normalizedGradF[%1%*%3%+%2%] = 2. * magnitudeScale[%1%] * ((covarianceMagnitude[%1%] * "
      "gradSelfCovarianceGP[%2%] + smoothingMagnitude[%1%] * gradSelfCovarianceSmoothing[%2%]) - "
      "normalizedGradF[%1%*%3%+%2%]);\n",
      "normalizedGradF[%1%*%3%+%2%] = 2. * magnitudeScale[%1%] * ((covarianceMagnitude[%1%] * "
      "gradSelfCovarianceGP[%2%] + trendMagnitude[%1%] * gradSelfCovarianceTrend[%2%]) - "
      "normalizedGradF[%1%*%3%+%2%]);\n",
      "normalizedGradF[%1%*%3%+%2%] = 2. * magnitudeScale[%1%] * ((covarianceMagnitude[%1%] * "
      "gradSelfCovarianceGP[%2%] + trendMagnitude[%1%] * gradSelfCovarianceTrend[%2%] + smoothingMagnitude[%1%] * "
      "gradSelfCovarianceSmoothing[%2%]) - normalizedGradF[%1%*%3%+%2%]);\n"};
  loop(body, "i", m, "      ", [&](const std::string& pi, const std::string& i) {
    loop(body, "j", d, pi, [&](const std::string& pj, const std::string& j) {
      body << pj << fillNumbered(derivative[variant], {i, j, num(d)});
    });
  });
  body << "    }\n";

  // The noise part has to follow the loop above, which replaces the entries and would otherwise
  // flip the sign of what was added.
  if (noise) {
    const linalg::IndexVector& used = inputNormalizer->usedComponents();
    body << "    if (gradF) {\n";
    loop(body, "i", m, "    ", [&](const std::string& ind, const std::string& i) {
      body << ind << fillNumbered("  if(predictedNoise[%1%] < predictedNoiseCutoff[%1%]) {\n", {i});
      // The slope of exp(g) is exp(g) times the slope of g, and the deviation converts from the
      // raw to the normalized input. A deviation of 2, noise of 0.1 and a logarithmic slope of 3
      // add 0.6. Clipped noise adds nothing.
      for (int64_t j = 0; j < d; ++j)
        body << ind
             << fillNumbered(
                    "    normalizedGradF[%3%*%1%+%2%] += %4% * predictedNoise[%1%] * "
                    "logPredictedNoiseDerivative[%1%*%3%+%2%];\n",
                    {i, num(j), num(d), CCodeTemplates::formatDouble(inputNormalizer->deviation()[used[j]])});
      body << ind << "  }\n";
    });
    body << "    }\n";
  }
  body << "\n";
  return body.str();
}

std::string GPCalculator::writeHRFErrorOutput(HRFWriter& writer) const {
  const int64_t m = usedOutputs(), d = usedInputs();
  const int64_t M = outputNormalizer->size(), D = inputNormalizer->size();
  // These tables lead from a full index to its place among the used ones; a negative entry marks
  // an input or output that has none.
  const std::vector<int64_t> outputAt = details::effectiveIndices(*outputNormalizer);
  const std::vector<int64_t> inputAt = details::effectiveIndices(*inputNormalizer);
  model::codegen::CodeStream body;
  // The root comes first because both blocks below need the standard deviation: F is scaled from
  // it and gradF divides by it.
  loop(body, "i", m, "    ", [&](const std::string& pi, const std::string& i) {
    body << pi << fillNumbered("normalizedF[%1%] = sqrt(normalizedF[%1%]);\n", {i});
  });
  body << "\n    if(0 != F) {\n";
  for (int64_t o = 0; o < M; ++o) {
    const int64_t e = outputAt[static_cast<std::size_t>(o)];
    // A dropped output has no entry in normalizedF, so its estimate is NaN. For the others the
    // deviation is taken by the full index o and the estimate by the reduced index e.
    if (e < 0)
      body << "      F[" << o << "*incF] = NaN;\n";
    else
      body << "      F[" << o << "*incF] = " << writer.formatDouble(outputNormalizer->deviation()[o], 0)
           << " * normalizedF[" << e << "];\n";
  }
  const std::string guard = hrfOptionGuard(0);
  // The two strides swap roles with the layout option, so the assignments below use one subscript,
  // o * nextDF + x * nextDX, for both layouts.
  body << "    }\n\n    if(0 != gradF) {\n"
       << "      const int nextDX = " << guard
       << "? 1 : ldGradF; /* distance between dF[i]/dX[j+1] and dF[i]/dX[j] elements of derivatives matrix */\n"
       << "      const int nextDF = " << guard
       << "? ldGradF : 1; /* distance between dF[i+1]/dX[j] and dF[i]/dX[j] elements of derivatives matrix */\n";
  for (int64_t o = 0; o < M; ++o)
    for (int64_t x = 0; x < D; ++x) {
      const int64_t eo = outputAt[static_cast<std::size_t>(o)], ex = inputAt[static_cast<std::size_t>(x)];
      if (eo < 0 || ex < 0) {
        body << "      gradF[" << o << "*nextDF+" << x << "*nextDX] = NaN;\n";
        continue;
      }
      // The slope of a root is half the variance's slope divided by the root; the output deviation
      // scales it up and the input deviation turns it into a slope by the raw input. Deviations of
      // 4 and 2 give a factor of 1, so a variance slope of 0.6 at a standard deviation of 0.3
      // yields 2.
      const double factor = outputNormalizer->deviation()[o] * 0.5 / inputNormalizer->deviation()[x];
      body << "      gradF[" << o << "*nextDF+" << x << "*nextDX] = " << writer.formatDouble(factor, 0)
           << " * normalizedGradF[" << d << "*" << eo << "+" << ex << "] / normalizedF[" << eo << "];\n";
    }
  body << "    }\n";
  return body.str();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
