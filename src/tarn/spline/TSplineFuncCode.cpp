// Source code of the spline with tension: the C99 routine (value and gradient row) and the
// Octave function (values of a matrix of points), computing what calc computes with the
// same interval search, outside rule, regimes and formulas.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/spline/TSplineBasis.h"
#include "tarn/spline/TSplineFunc.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace {

// The identifiers of the constants and helper routines the writer gave back.
struct Names {
  // Generated text must splice in these strings, since the writer may give back an identifier
  // other than the one asked for. The constant behind tension holds absolute values, so the
  // generated code takes no absolute value of its own where evaluate does.
  std::string x, y, dy, tension, zero, threshold, small, acoshm, asinhm, acoshmm;
};

// Emits a loop over the columns of a matrix of points, with values only and no gradient. Octave
// counts from 1, so n is itself the subscript of the last knot, and interval i runs from knot i-1
// to knot i with i from 2 to n.
void writeOctave(std::ostream& b, const Names& k, int64_t n, int64_t inputCount, int64_t inputIndex, int base) {
  b << "  assert(size(input,1) == " << inputCount << ");";
  // Keeps only the row the spline depends on, so the loop can treat input as a row vector in every
  // case. With a base of 1, input index 1 of three selects row 2.
  if (inputCount > 1) b << " input = input(" << inputIndex + base << ",:);";
  b << "\n  output = zeros(1,size(input,2));\n";
  b << "  for k=1:size(input,2)\n";
  b << "    x = input(k);\n";
  // NaN lies in no interval: the search below would find none.
  b << "    if isnan(x)\n      output(k) = NaN;\n      continue;\n    end\n";
  // Beyond the last knot the anchor is knot n itself, so u is the distance past it and y1 and s1
  // are its value and slope. In the other branch the anchor is the left end of the interval.
  b << "    if x > " << k.x << "(" << n << ")\n";
  b << "      extrapolate=1;\n      tension = " << k.threshold << ";\n      i = " << n << ";\n";
  b << "      dx = " << k.x << "(i) - " << k.x << "(i-1);\n";
  b << "      y1 = " << k.y << "(i);\n      s1 = " << k.dy << "(i);\n      u = x - " << k.x << "(i);\n";
  b << "    else\n";
  // Before the first knot the first interval is used with a negative u, which follows the tangent
  // at knot 1 backwards.
  b << "      if x < " << k.x << "(1)\n        extrapolate=1;\n        tension = " << k.threshold
    << ";\n        i = 2;\n";
  // The search skips knot 1 so that i is at least 2 and i-1 stays valid; the added 1 turns a
  // position in the slice back into a knot subscript. For knots 0, 1, 2, 3.5, 4 and x = 1.7 the
  // match is position 2 of the slice, giving i = 3 and the interval from 1 to 2.
  b << "      else\n        extrapolate=0;\n        i = find(" << k.x << "(2:end) >= input(k), 1) + 1;\n";
  // A tension factor belongs to the interval that ends at its knot, so the first factor is never
  // read.
  b << "        tension = " << k.tension << "(i);\n      end\n";
  b << "      dx = " << k.x << "(i) - " << k.x << "(i-1);\n";
  b << "      y1 = " << k.y << "(i-1);\n      s1 = " << k.dy << "(i-1);\n      u = x - " << k.x << "(i-1);\n";
  b << "    end\n";
  // Inside an interval b2 runs from 0 at the left knot to 1 at the right one, and b1 is the rest.
  b << "    b2 = u / dx;\n    b1 = 1. - b2;\n";
  // s is the slope of the chord; d1 and d2 measure how far the end slopes depart from it, and the
  // curved forms are built from these two differences.
  b << "    s = (" << k.y << "(i) - " << k.y << "(i-1)) / dx;\n    d1 = s - s1;\n    d2 = " << k.dy << "(i) - s;\n";
  // The near-zero regime has to be tested first, because the formulas of the later curved regimes
  // divide by tension.
  b << "    if tension < " << k.zero << "\n";
  b << "      output(k) = y1 + u * (s1 + b2 * (d1 + b1 * (d1 - d2)));\n";
  b << "    elseif tension < " << k.small << "\n";
  b << "      sm = " << k.asinhm << "(tension);\n      cm = " << k.acoshm << "(tension);\n";
  b << "      cmm = " << k.acoshmm << "(tension);\n      sm2 = " << k.asinhm << "(tension * b2);\n";
  b << "      cm2 = " << k.acoshm << "(tension * b2);\n      e = tension* sm - 2 * cmm;\n";
  b << "      output(k) = y1 + s1 * u + dx * ((cm * sm2 - sm * cm2) * (d1 + d2) + tension * (cm * cm2 - (sm + "
       "tension) * sm2) * d1) / tension / e;\n";
  // The two exponents add up to the tension. With tension 5 on the interval from 2 to 3.5, x = 2.9
  // gives b2 = 0.6, hence sb1 = 2 and sb2 = 3.
  b << "    else\n      sb1 = tension * b1;\n      sb2 = tension - sb1;\n";
  // The flag is needed beside the two comparisons: with a threshold of 40 and a point 1% of an
  // interval past the last knot, sb1 is 39.6 and sb2 is 0.4, so neither exceeds the threshold, yet
  // the tangent line must be used.
  b << "      if ( abs(sb1) > " << k.threshold << " || abs(sb2) > " << k.threshold << " || extrapolate )\n";
  b << "        output(k) = y1 + s1 * u;\n";
  b << "      else\n";
  b << "        e1 = exp(-sb1);\n        e2 = exp(-sb2);\n        tm = 1. - e1 * e2;\n        tp = 1. + e1 * e2;\n";
  b << "        e = tm * (tension * tp - 2. * tm);\n";
  // The correction to the chord vanishes at the knots. At the left one b2 = 0 and e2 = 1, so tp -
  // e1 - e2 is 0 and the factors of d1 and d2 cancel too, leaving y1; the right knot is symmetric.
  // Any change to a term must keep this.
  b << "        output(k) = y1 + s * u + dx * (tm * (tp - e1 - e2) * (d1 + d2) + tension * ((e2 + e1 * e2 * (e1 - 2.) "
       "- b1 * tm * tm) * d1 + (e1 + e1 * e2 * (e2 - 2.) - b2 * tm * tm) * d2)) / tension / e;\n";
  b << "      end\n    end\n  end\n";
}

// Emits one routine that serves value and gradient together: each regime tests F and gradF
// separately, so a caller may pass a null pointer for either. Knots are counted from 0 here,
// unlike in the Octave text.
void writeC99(std::ostream& b, HRFWriter& writer, const Names& k, int64_t n, int64_t inputCount, int64_t inputIndex) {
  const bool loop = inputCount > CCodeTemplates::loopUnwindLimit();
  // With one input no stride variable is declared below, so the subscript must be the literal 0
  // and not an expression using incGradF.
  const std::string g = inputCount == 1 ? "0" : std::to_string(inputIndex) + "*incGradF";
  const std::string last = std::to_string(n - 1);
  b << "  int i;\n";
  if (inputCount > 1) {
    if (loop) b << "  int j;\n";
    b << "  " << CCodeTemplates::declareInputGradientStride("incGradF", "ldGradF", "options") << "\n";
  }
  b << "  double dx, u, b2, b1, y1, s1, s, d1, d2, tension;\n";
  b << "  const double x = X[" << inputIndex << " * incX];\n";
  if (writer.mode != writer.nestedWriterMode()) b << writer.noAccuracyEstimateStub(inputCount, 1) << "\n";
  b << CCodeTemplates::lowerBoundSearch(n, "x", k.x, "i", "  ");
  // The clamp keeps both i - 1 and i inside the arrays. With five knots a search result of 0
  // becomes 1 and a result of 5 becomes 4, so points outside borrow the nearest end interval.
  b << "  i = (i < 1)? 1 : ((i > " << last << ")? " << last << " : i); /* i = max(1, min(" << last << ", i)) */\n";
  b << "  dx = " << k.x << "[i] - " << k.x << "[i - 1];\n";
  // The same comparison picks u, y1 and s1, so all three refer to one anchor knot. NaN fails it,
  // takes the left knot and reaches the results through u, so no separate test is written as in
  // Octave.
  b << "  u = x > " << k.x << "[" << last << "] ? x - " << k.x << "[i] : x - " << k.x << "[i - 1];\n";
  b << "  b2 = u / dx;\n  b1 = 1. - b2;\n";
  b << "  y1 = x > " << k.x << "[" << last << "] ? " << k.y << "[i] :" << k.y << "[i - 1];\n";
  b << "  s1 = x > " << k.x << "[" << last << "] ? " << k.dy << "[i] : " << k.dy << "[i - 1];\n";
  b << "  s = (" << k.y << "[i] - " << k.y << "[i - 1]) / dx;\n  d1 = s - s1;\n  d2 = " << k.dy << "[i] - s;\n";
  b << "  tension = (x > " << k.x << "[" << last << "]) || (x < " << k.x << "[0]) ? " << k.threshold << " : "
    << k.tension << "[i];\n";
  // The zeros must be written before the regimes, which then set only the entry of the spline's
  // own input; the other order would erase the derivative. A single input needs no zeroing because
  // every branch writes its entry.
  if (inputCount >= 2) {
    b << "  if(0 != gradF) { /* input vector has constant components */\n";
    if (loop)
      b << "    for (j = 0; j < " << inputCount << "; ++j) gradF[j * incGradF] = 0.;\n";
    else
      for (int64_t j = 0; j < inputCount; ++j) b << "    gradF[" << j << " * incGradF] = 0.;\n";
    b << "  }\n";
  }
  b << "  if (tension < " << k.zero << ") { /* cubic splines */\n";
  b << "    if (0 != F) {\n      F[0] = y1 + u * (s1 + b2 * (d1 + b1 * (d1 - d2)));\n    }\n";
  b << "    if (0 != gradF) {\n      gradF[" << g << "] = s1 + b2 * (d1 + d2 - 3 * b1 * (d2 -d1));\n    }\n";
  b << "  } else if (tension < " << k.small << ") { /* approximated calculation */\n";
  b << "    double sm, cm, cmm, sm2, cm2, e;\n";
  // The C helpers hand their result back through a pointer, while the Octave ones return it.
  b << "    " << k.asinhm << "(tension, &sm);\n    " << k.acoshm << "(tension, &cm);\n    " << k.acoshmm
    << "(tension, &cmm);\n";
  b << "    " << k.asinhm << "(tension * b2, &sm2);\n    " << k.acoshm << "(tension * b2, &cm2);\n";
  b << "    e = tension * sm - 2 * cmm;\n";
  b << "    if (0 != F) {\n      F[0] = y1 + s1 * u + dx * ((cm * sm2 - sm * cm2) * (d1 + d2) + tension * (cm * cm2 - "
       "(sm + tension) * sm2) * d1) / tension / e;\n    }\n";
  // This is the value formula differentiated by x. The inner derivative of tension * b2 is tension
  // / dx, which cancels the dx factor and the division by tension, so only the division by e
  // remains.
  b << "    if (0 != gradF) {\n      gradF[" << g
    << "] = s1 + ((cm * cm2 - sm * (sm2 + tension * b2)) * (d1 + d2) + tension * (cm * (sm2 + tension * b2) - (sm + "
       "tension) * cm2) * d1) / e;\n    }\n";
  b << "  } else { /* Scaled by exp(-tension) */\n";
  b << "    const double sb1 = tension * b1;\n    const double sb2 = tension - sb1;\n";
  // No flag is kept in the C text, so the outside test is repeated here to force the tangent line
  // whatever the size of the exponents.
  b << "    if ( fabs(sb1) > " << k.threshold << " || fabs(sb2) > " << k.threshold << " || (x > " << k.x << "[" << last
    << "]) || (x < " << k.x << "[0])) { /* linear case */\n";
  b << "      if (0 != F) {\n        F[0] = y1 + s1 * u;\n      }\n";
  b << "      if (0 != gradF) {\n        gradF[" << g << "] = s1;\n      }\n";
  b << "    } else { /* negative exponents case */\n";
  // Inside the knots both exponents lie between 0 and the threshold, so e1 and e2 stay within (0,
  // 1] and cannot overflow, as hyperbolic functions of a large tension could.
  b << "      const double e1 = exp(-sb1);\n      const double e2 = exp(-sb2);\n";
  b << "      const double tm = 1. - e1 * e2;\n      const double tp = 1. + e1 * e2;\n";
  b << "      const double e = tm * (tension * tp - 2. * tm);\n";
  b << "      if (0 != F) {\n        F[0] = y1 + s * u + dx * (tm * (tp - e1 - e2) * (d1 + d2) + tension * ((e2 + e1 * "
       "e2 * (e1 - 2.) - b1 * tm * tm) * d1 + (e1 + e1 * e2 * (e2 - 2.) - b2 * tm * tm) * d2)) / tension / e;\n      "
       "}\n";
  b << "      if (0 != gradF) {\n        gradF[" << g
    << "] = s + (tm * ((e2 - e1) * (d1 + d2) + tm * (d1 - d2)) + tension * ((e1 * e1 * e2 - e2) * d1 + (e1 - e2 * e2 "
       "* e1) * d2)) / e;\n      }\n";
  b << "    }\n  }\n";
}

}  // namespace

// Constants and helper routines are declared before the body is composed, because the body is
// built from the identifiers those calls return. The writer's mode then selects the Octave or the
// C99 text, and any other mode ends in NotImplementedException.
std::string TSplineFunc::writeHRF(HRFWriter& writer) const {
  writer.declareStandardArguments(inputCount_, 1);
  writer.setFunctionDescription("calculates T-splines approximation values");
  Names k;
  k.x = writer.declareConstant("trainX", trainX_.clone(), 6, nullptr);
  k.y = writer.declareConstant("trainY", trainY_.clone(), 6, nullptr);
  k.dy = writer.declareConstant("trainDY", trainDY_.clone(), 6, nullptr);
  // The sign of a tension factor has no effect in evaluate, so it is dropped once here: a factor
  // of -5 is written out as 5.
  linalg::Vector absolute(knotCount_);
  for (int64_t i = 0; i < knotCount_; ++i) absolute[i] = std::fabs(tension_[i]);
  k.tension = writer.declareConstant("absTensionValues", absolute, 0, nullptr);
  k.zero = writer.declareConstant("tensionZero", tensionZero_, 0, nullptr);
  k.threshold = writer.declareConstant("tensionThreshold", tensionThreshold_, 0, nullptr);
  k.small = writer.declareConstant("tensionSmall", tensionSmall_, 0, nullptr);
  k.acoshm = writer.writeNestedFunction("acoshm", [](HRFWriter& w) { return basis::writeAcoshmHRF(w); });
  k.asinhm = writer.writeNestedFunction("asinhm", [](HRFWriter& w) { return basis::writeAsinhmHRF(w); });
  k.acoshmm = writer.writeNestedFunction("acoshmm", [](HRFWriter& w) { return basis::writeAcoshmmHRF(w); });
  model::codegen::CodeStream body;
  body << std::scientific << std::setprecision(17);
  if (writer.mode == 1)
    writeOctave(body, k, knotCount_, inputCount_, inputIndex_, writer.indexBase());
  else if (writer.isC99())
    writeC99(body, writer, k, knotCount_, inputCount_, inputIndex_);
  else
    QV_THROW(::qv::toolbox::exception::NotImplementedException());
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Writes the same computation as a C# method body. The language is checked before anything is sent
// to the generator, so a refused export leaves no partial output.
void TSplineFunc::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(::qv::toolbox::exception::NotImplementedException()
             << ::qv::toolbox::exception::ErrMessage("The model supports export to C# only."));
  const std::string A = basis::exportAcoshm(generator, "Acoshm");
  const std::string S = basis::exportAsinhm(generator, "Asinhm");
  const std::string M = basis::exportAcoshmm(generator, "Acoshmm");
  generator.setDescription("Splines with tension.");
  using G = AlienCodeGenerator;
  linalg::Vector absolute(knotCount_);
  for (int64_t i = 0; i < knotCount_; ++i) absolute[i] = std::fabs(tension_[i]);
  const std::string last = std::to_string(knotCount_ - 1);
  // The model has one output, so the gradient is always row 0, with the spline's input as the
  // column.
  const std::string g = "dFdX[0][" + std::to_string(inputIndex_) + "]";
  model::codegen::CodeStream b;
  // The body below spells these names out literally instead of using returned identifiers as
  // writeHRF does, so a name changed here must be changed in the text as well.
  b << generator.declare("trainX", trainX_.clone(), G::Member, "", "")
    << generator.declare("trainY", trainY_.clone(), G::Member, "", "")
    << generator.declare("trainDY", trainDY_.clone(), G::Member, "", "")
    << generator.declare("absTensionValues", absolute, G::Member, "", "")
    << generator.declare("tensionZero", tensionZero_, G::Local, "", "")
    << generator.declare("tensionThreshold", tensionThreshold_, G::Local, "", "")
    << generator.declare("tensionSmall", tensionSmall_, G::Local, "", "");
  b << "double x = X[" << inputIndex_ << "];\n";
  // The clamp to 1 .. last serves the same purpose as in the C99 text: points outside the knots
  // use the first or last interval.
  b << "int i = Math.Max(1, Math.Min(" << last << ", BLASX.LowerBound(x, trainX)));\n\n";
  b << "double dx = trainX[i] - trainX[i - 1];\n";
  b << "double u = x > trainX[" << last << "] ? x - trainX[i] : x - trainX[i - 1];\n";
  b << "double b2 = u / dx;\ndouble b1 = 1.0 - b2;\n";
  b << "double y1 = x > trainX[" << last << "] ? trainY[i] :trainY[i - 1];\n";
  b << "double s1 = x > trainX[" << last << "] ? trainDY[i] : trainDY[i - 1];\n";
  b << "double s = (trainY[i] - trainY[i - 1]) / dx;\ndouble d1 = s - s1;\ndouble d2 = trainDY[i] - s;\n";
  b << "double tension = (x > trainX[" << last << "]) || (x < trainX[0]) ? tensionThreshold : absTensionValues[i];\n";
  // Clearing the gradient has to precede the regimes, since each of them assigns only the entry of
  // the spline's own input.
  b << "BLASX.initialize(" << inputCount_ << ", dFdX, 0.0);\n";
  b << "if (tension < tensionZero) { /* cubic splines */\n";
  b << "  if (F != null) {\n    F[0] = y1 + u * (s1 + b2 * (d1 + b1 * (d1 - d2)));\n  }\n";
  b << "  if (dFdX != null) {\n    " << g << " = s1 + b2 * (d1 + d2 - 3.0 * b1 * (d2 - d1));\n  }\n";
  b << "} else if (tension < tensionSmall) { /* approximated calculation */\n";
  b << "  double sm = " << S << "(tension);\n  double cm = " << A << "(tension);\n  double cmm = " << M
    << "(tension);\n";
  b << "  double sm2 = " << S << "(tension * b2);\n  double cm2 = " << A << "(tension * b2);\n";
  b << "  double e = tension * sm - 2.0 * cmm;\n";
  b << "  if (F != null) {\n    F[0] = y1 + s1 * u + dx * ((cm * sm2 - sm * cm2) * (d1 + d2) + tension * (cm * cm2 - "
       "(sm + tension) * sm2) * d1) / tension / e;\n  }\n";
  b << "  if (dFdX != null) {\n    " << g
    << " = s1 + ((cm * cm2 - sm * (sm2 + tension * b2)) * (d1 + d2) + tension * (cm * (sm2 + tension * b2) - (sm + "
       "tension) * cm2) * d1) / e;\n  }\n";
  b << "} else { /* Scaled by exp(-tension) */\n";
  b << "  double sb1 = tension * b1;\n  double sb2 = tension - sb1;\n";
  // Outside the knots the tension equals the threshold, which alone need not push either exponent
  // above it, hence the explicit comparisons with the end knots.
  b << "  if (Math.Abs(sb1) > tensionThreshold || Math.Abs(sb2) > tensionThreshold || (x > trainX[" << last
    << "]) || (x < trainX[0])) { /* linear case */\n";
  b << "    if (F != null) {\n      F[0] = y1 + s1 * u;\n    }\n";
  b << "    if (dFdX != null) {\n      " << g << " = s1;\n    }\n";
  b << "  } else { /* negative exponents case */\n";
  b << "    double e1 = Math.Exp(-sb1);\n    double e2 = Math.Exp(-sb2);\n";
  b << "    double tm = 1.0 - e1 * e2;\n    double tp = 1.0 + e1 * e2;\n";
  b << "    double e = tm * (tension * tp - 2.0 * tm);\n";
  b << "    if (F != null) {\n      F[0] = y1 + s * u + dx * (tm * (tp - e1 - e2) * (d1 + d2) + tension * ((e2 + e1 * "
       "e2 * (e1 - 2.0) - b1 * tm * tm) * d1 + (e1 + e1 * e2 * (e2 - 2.0) - b2 * tm * tm) * d2)) / tension / e;\n    "
       "}\n";
  b << "    if (dFdX != null) {\n      " << g
    << " = s + (tm * ((e2 - e1) * (d1 + d2) + tm * (d1 - d2)) + tension * ((e1 * e1 * e2 - e2) * d1 + (e1 - e2 * e2 "
       "* e1) * d2)) / e;\n    }\n";
  // Closes the inner choice and the regime chain; every path then reports success, as calc does.
  b << "  }\n}\n\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, b.str());
  // The second method gets a fixed body that returns false and uses none of the spline's data.
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
