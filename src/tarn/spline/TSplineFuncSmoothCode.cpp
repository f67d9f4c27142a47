// Source code of the smoothed spline with tension: the three interval-integral routines
// (one per tension regime) and the model routine that sums them over the window and adds
// the end lines, in C99, Octave and C#. Every model-dependent number is computed here and
// written as a literal; the expressions are those calc evaluates, in the same order.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/spline/TSplineBasis.h"
#include "tarn/spline/TSplineFuncSmooth.h"
#include "toolbox/exception/Exception.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
using linalg::Vector;

namespace {

// C# takes no number ending in its decimal point: "2." becomes "2.0". Only for the texts
// of the formulas here, whose identifiers never end in a digit before a point.
std::string csharpNumbers(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t k = 0; k < text.size(); ++k) {
    out += text[k];
    // A zero goes in only after a point that follows a digit and precedes none: "2. * x" becomes
    // "2.0 * x", while "1.5" and "Math.Exp" stay as they are. The casts matter because isdigit is
    // undefined for negative char values.
    if (text[k] == '.' && k > 0 && std::isdigit(static_cast<unsigned char>(text[k - 1])) &&
        (k + 1 == text.size() || !std::isdigit(static_cast<unsigned char>(text[k + 1]))))
      out += '0';
  }
  return out;
}

// The switches in Style name C99 and CSharp and leave Octave to the default branch, so a further
// language would be written as Octave until it gets its own case.
enum class Lang { C99, Octave, CSharp };

// The spelling of one language: locals, array elements, the exponential and the outputs.
struct Style {
  Lang lang;
  // Turns a number into source text. The functions stored here capture the writer or generator by
  // reference, so a Style must not outlive it.
  std::function<std::string(double)> literal;

  // Emits one complete statement per line. In C99 and C# it is a declaration, so a name may be
  // used only once per block of generated code.
  std::string local(const std::string& name, const std::string& expression) const {
    switch (lang) {
      case Lang::C99:
        return "  const double " + name + " = " + expression + ";\n";
      case Lang::CSharp:
        return "double " + name + " = " + csharpNumbers(expression) + ";\n";
      default:
        return "  " + name + " = " + expression + ";\n";
    }
  }
  // Only the brackets differ, not the index text. The Octave caller counts i from 1 and the others
  // from 0, so "i - 1" is the left knot in each.
  std::string at(const std::string& array, const std::string& index) const {
    return lang == Lang::Octave ? array + "(" + index + ")" : array + "[" + index + "]";
  }
  std::string exp() const { return lang == Lang::CSharp ? "Math.Exp" : "exp"; }
  // Octave gets only the value, so any other output becomes an empty string and its line vanishes.
  // In C99 the outputs are pointers, in C# out parameters.
  std::string out(const std::string& name, const std::string& expression) const {
    switch (lang) {
      case Lang::C99:
        return "  *" + name + " = " + expression + ";\n";
      case Lang::CSharp:
        return name + " = " + csharpNumbers(expression) + ";\n";
      default:
        return name == "value" ? "  " + name + " = " + expression + ";\n" : std::string();
    }
  }
  // The second and third powers are emitted always, the higher ones up to the requested one. Each
  // is built from names defined before it, so the order has to stay: for "xL" and 4 the last line
  // is xL_pow4 = xL_pow2 * xL_pow2.
  std::string powers(const std::string& v, int up) const {
    std::string s = local(v + "_pow2", v + " * " + v) + local(v + "_pow3", v + "_pow2 * " + v);
    if (up >= 4) s += local(v + "_pow4", v + "_pow2 * " + v + "_pow2");
    if (up >= 5) s += local(v + "_pow5", v + "_pow3 * " + v + "_pow2");
    if (up >= 6) s += local(v + "_pow6", v + "_pow3 * " + v + "_pow3");
    if (up >= 7) s += local(v + "_pow7", v + "_pow4 * " + v + "_pow3");
    return s;
  }
};

// The interval data every integral starts with.
std::string prologue(const Style& s) {
  // Mirrors the opening of integrate. The names trainX, trainY, trainDY and i must match the
  // arguments that the routines declare.
  return s.local("x2", s.at("trainX", "i")) + s.local("x1", s.at("trainX", "i - 1")) + s.local("dx", "x2 - x1") +
         s.local("y2", s.at("trainY", "i")) + s.local("y1", s.at("trainY", "i - 1")) +
         s.local("s2", s.at("trainDY", "i")) + s.local("s1", s.at("trainDY", "i - 1")) +
         s.local("s", "(y2 - y1) / dx") + s.local("d1", "s - s1") + s.local("d2", "s2 - s");
}

std::string smallBody(const Style& s, double h2) {
  // The squared half-width goes into the text as a literal, so a routine is valid for one
  // bandwidth and smoothing factor only. The generated x plays the part of v in integrate.
  const std::string H = s.literal(h2);
  std::string b = prologue(s);
  b += s.local("a2", "x2 - x") + s.local("a1", "x - x1") + s.local("xL", "lb - x") + s.local("xR", "ub - x") +
       s.local("dB", "ub - lb") + s.powers("xL", 4) + s.powers("xR", 4);
  // As in integrate, dx2 to dx5 are means of powers of the offset from x, not powers of dx.
  b += s.local("dx2", "(ub + lb - 2. * x) / 2.");
  b += s.local("dx3", "(xR_pow2 + xR * xL + xL_pow2) / 3.");
  b += s.local("dx4", "(ub + lb - 2. * x) * (xR_pow2 + xL_pow2) / 4.");
  b += s.local("dx5", "(xR_pow4 + xR_pow3 * xL + xR_pow2 * xL_pow2 + xR * xL_pow3 + xL_pow4) / 5.");
  b += s.local("dA0", "1. - dx3 / " + H) + s.local("dA1", "dx2 - dx4 / " + H) + s.local("dA2", "dx3 - dx5 / " + H);
  b += s.local("xLR", "(xL + xR) / 2.");
  b += s.local("add1", "(a2 - xLR) * (a1 + xLR) * (a1 + xLR) + (a2 - xLR) * dB * dB / 12. - (a1 + xLR) * dB * dB / 6.");
  b +=
      s.local("add2",
              "-a2 * dx3 * (a1 + xLR) * (a1 + xLR) - a1 * a2 * dB * dB * (xL + xR) / 6. - 3. / 20. * a2 * dB * dB * "
              "dx3 - a2 * dB * dB * (xL + xR) * (xL + xR) / 15. + dx4 * (a1 + xLR) * (a1 + xLR) + a1 * dB * dB * (xL + "
              "xR) * (xL + xR) / 20. + 3. * a1 * dx3 * dB * dB / 10. + dB * dB * (xL + xR) * dx3 / 4. + dB * dB * dx4 "
              "/ 12.");
  b += s.local("B", "add1 / dx + add2 / " + H + " / dx");
  // D enters only the derivative, which the Octave text lacks, so the local is left out there.
  if (s.lang != Lang::Octave)
    b +=
        s.local("D",
                "(-a2 * (a1 + xLR) + (xL + xR) * (a1 + xLR) / 2. + (xR - xL) * (xR - xL) / 12.) / dx + (a2 * dx3 * (a1 "
                "+ xLR) + a2 * dB * dB * (xR + xL) / 12. - dx4 * (a1 + xLR) - dB * dB * (xL + xR) * (xL + xR) / 40. - "
                "3. / 20. * dB * dB * dx3) / " +
                    H + " / dx");
  b += s.out("value",
             "((y1 + a1 * s1) * dA0 + s1 * dA1) * dB + ((a1 * a1 * dA0 + 2. * a1 * dA1 + dA2) * d1 + B * (d1 - d2)) * "
             "dB / dx");
  b += s.out("grad", "s1 * dA0 * dB + ((a1 * dA0 + dA1) * (d1 + d2) + 3. * (d2 - d1) * D) * dB / dx");
  return b;
}

std::string mediumBody(const Style& s, double h2, const std::string& T, const std::string& SHM, const std::string& CHM,
                       const std::string& CMM, const std::string& SH) {
  // The products are formed before they are written, which keeps the grouping of integrate, where
  // the numerators are divided by 3.0 * h2 and 4.0 * h2.
  const std::string h3 = s.literal(3.0 * h2), h4 = s.literal(4.0 * h2);
  std::string b = prologue(s);
  b += s.local("tension_i", s.at(T, "i")) + s.local("a1", "x - x1") + s.local("xL", "lb - x") +
       s.local("xR", "ub - x") + s.local("dB", "ub - lb");
  // The functions of the tension come from tables with one entry per knot, so the generated code
  // needs no counterpart of the basis functions.
  b += s.local("shm", s.at(SHM, "i")) + s.local("chm", s.at(CHM, "i")) + s.local("cmm", s.at(CMM, "i")) +
       s.local("sh", s.at(SH, "i"));
  b += s.local("e", "tension_i * shm - 2. * cmm");
  b += s.local("Ker1", "1. - (xR * xR + xR * xL + xL * xL) / " + h3);
  b += s.local("Ker2", "(ub + lb - 2. * x) / 2. - (ub + lb - 2. * x) * (xR * xR + xL * xL) / " + h4);
  b += s.local("xR1", "ub - x1") + s.local("xL1", "lb - x1");
  b += s.local("alR", "tension_i * xR1 / dx") + s.local("alL", "tension_i * xL1 / dx");
  // The polynomials below use the powers of alR and alL up to the seventh, while the distances
  // from the left knot are needed to the third at most.
  b += s.powers("xR1", 3) + s.powers("xL1", 3) + s.powers("alR", 7) + s.powers("alL", 7);
  // The first power has no suffix: p("alR", 1) is "alR" and p("alR", 3) is "alR_pow3", matching
  // the names that powers emits.
  auto p = [](const char* v, int k) { return k == 1 ? std::string(v) : std::string(v) + "_pow" + std::to_string(k); };
  // The outer parentheses are needed, because the callers append a factor to the text and it must
  // apply to the whole difference.
  auto U = [&](int k) { return "(" + p("alR", k) + " * xR1 - " + p("alL", k) + " * xL1)"; };
  auto V = [&](int k) {
    // The trailing point makes the divisors floating-point literals. For k = 3 they are "4.", "5."
    // and "6.", the counterparts of k + 1, k + 2 and k + 3 in integrate.
    const std::string k1 = std::to_string(k + 1) + ".", k2 = std::to_string(k + 2) + ".",
                      k3 = std::to_string(k + 3) + ".";
    return "((" + p("alR", k) + " * xR1_pow3 - " + p("alL", k) + " * xL1_pow3) / " + k3 + " - a1 * (2. * (" +
           p("alR", k) + " * xR1_pow2 - " + p("alL", k) + " * xL1_pow2) / " + k2 + " - a1 * (" + p("alR", k) +
           " * xR1 - " + p("alL", k) + " * xL1) / " + k1 + "))";
  };
  const std::string L = " * ";
  // The coefficients are evaluated here with the same grouping as in integrate, such as (1.0 / 6)
  // / h2, and written as finished numbers. Regrouping them could change the last digits of the
  // generated results.
  b += s.local("shPolyAppr", U(3) + L + s.literal(1.0 / 24) + " + " + U(5) + L + s.literal(1.0 / 720) + " + " + U(7) +
                                 L + s.literal(1.0 / 40320) + " - " + s.literal((1.0 / 6) / h2) + L + V(3) + " - " +
                                 s.literal((1.0 / 120) / h2) + L + V(5) + " - " + s.literal((1.0 / 5040) / h2) + L +
                                 V(7));
  b +=
      s.local("chPolyAppr", U(2) + L + s.literal(1.0 / 6) + " + " + U(4) + L + s.literal(1.0 / 120) + " + " + U(6) + L +
                                s.literal(1.0 / 5040) + " - " + s.literal(0.5 / h2) + L + V(2) + " - " +
                                s.literal((1.0 / 24) / h2) + L + V(4) + " - " + s.literal((1.0 / 720) / h2) + L + V(6));
  // Needed by the derivative alone, like D in the cubic routine. It puts back the linear term that
  // shPolyAppr leaves out.
  if (s.lang != Lang::Octave)
    b += s.local("shPolyAppr2",
                 "shPolyAppr + (alR * xR1 - alL * xL1) / 2. - ((alR * xR1_pow3 - alL * xL1_pow3) / 4. - "
                 "a1 * (2. * (alR * xR1_pow2 / 3. - alL * xL1_pow2 / 3.) - a1 * (alR * xR1 / 2. - alL * "
                 "xL1 / 2.))) / " +
                     s.literal(h2));
  b += s.out("value",
             "((y1 + a1 * s1) * Ker1 + s1 * Ker2) * dB + dx * ((d1 + d2) * (chm * shPolyAppr - shm * chPolyAppr) / "
             "tension_i + d1 * (chm * chPolyAppr - sh * shPolyAppr)) / e");
  b += s.out("grad",
             "s1 * Ker1 * dB + ((d1 + d2) * (chm * chPolyAppr - shm * shPolyAppr2) + d1 * tension_i * (chm * "
             "shPolyAppr2 - sh * chPolyAppr)) / e");
  return b;
}

std::string largeBody(const Style& s, double h2, const std::string& T) {
  const std::string h3 = s.literal(3.0 * h2), h4 = s.literal(4.0 * h2), g = s.literal(1.0 / h2);
  // This C++ variable holds the name of the exponential function. The generated text has a local
  // of its own called E, the common divisor, which only ever appears inside the quoted formulas.
  const std::string E = s.exp();
  std::string b = prologue(s);
  b += s.local("tension_i", s.at(T, "i")) + s.local("a2", "x2 - x") + s.local("a1", "x - x1") +
       s.local("xL", "lb - x") + s.local("xR", "ub - x") + s.local("dB", "ub - lb") + s.powers("xL", 4) +
       s.powers("xR", 4);
  // The generated e and E differ only in case, which all three languages tell apart.
  b += s.local("e", E + "(-tension_i)") + s.local("a", "1. - e") + s.local("E", "a * (tension_i * (1. + e) - 2. * a)");
  b += s.local("A0",
               "y1 + a1 * s + (a * (d1 + d2) * (1. + e) - tension_i * (d1 * (a * a * a2 / dx + 2. * e) + d2 * (a * a * "
               "a1 / dx + 2. * e))) * dx / tension_i / E");
  b += s.local("A1", "s + a * a * (d1 - d2) / E");
  b += s.local("A2", "dx * (-a * (d1 + d2) + tension_i * (e * d1 + d2)) / tension_i / E");
  b += s.local("A3", "dx * (-a * (d1 + d2) + tension_i * (d1 + e * d2)) / tension_i / E");
  // The derivative's coefficients are skipped for Octave. For the others they have to stay in step
  // with A1, A2 and A3, from which they differ by at most a factor of tension_i / dx and a sign.
  if (s.lang != Lang::Octave) {
    b += s.local("A0d", "s + a * a * (d1 - d2) / E");
    b += s.local("A1d", "(-a * (d1 + d2) + tension_i * (e * d1 + d2)) / E");
    b += s.local("A2d", "(a * (d1 + d2) - tension_i * (d1 + e * d2)) / E");
  }
  b += s.local("q", "dx / tension_i") + s.local("qq", "dx * dx / tension_i / tension_i");
  b += s.local("ER", E + "(-tension_i * (x2 - ub) / dx)") + s.local("EL", E + "(-tension_i * (x2 - lb) / dx)");
  b += s.local("FR", E + "(-tension_i * (ub - x1) / dx)") + s.local("FL", E + "(-tension_i * (lb - x1) / dx)");
  // The signs sit inside the brackets as in integrate, so in both outputs the upper-bound terms
  // are added and the lower-bound terms subtracted.
  b += s.local("kER", "1. - " + g + " * (xR_pow2 - 2. * q * xR + 2. * qq)");
  b += s.local("kEL", "1. - " + g + " * (xL_pow2 - 2. * q * xL + 2. * qq)");
  b += s.local("kFR", "-1. + " + g + " * (xR_pow2 + 2. * q * xR + 2. * qq)");
  b += s.local("kFL", "-1. + " + g + " * (xL_pow2 + 2. * q * xL + 2. * qq)");
  b += s.out("value", "A0 * (dB - (xR_pow3 - xL_pow3) / " + h3 +
                          ") + A1 * (dB * (ub + lb - 2. * x) / 2. - (xR_pow4 - " + "xL_pow4) / " + h4 +
                          ") + q * A2 * ER * kER - q * A2 * EL * kEL + q * A3 * FR * kFR - q * A3 * FL * kFL");
  b += s.out("grad", "A0d * (ub - lb - (xR_pow3 - xL_pow3) / " + h3 +
                         ") + q * A1d * ER * kER - q * A1d * EL * kEL + q * A2d * FR * kFR - q * A2d * FL * kFL");
  return b;
}

// The four tables of the series form.
void seriesTables(const Vector& tension, Vector& asinhm, Vector& acoshm, Vector& acoshmm, Vector& sinh) {
  // The tables cover every knot, including those whose interval takes another regime, so the
  // generated code can index them with i directly. The caller's vectors are replaced by new ones.
  const int64_t n = tension.size;
  asinhm = Vector(n);
  acoshm = Vector(n);
  acoshmm = Vector(n);
  sinh = Vector(n);
  for (int64_t k = 0; k < n; ++k) {
    asinhm[k] = basis::asinhm(tension[k]);
    acoshm[k] = basis::acoshm(tension[k]);
    acoshmm[k] = basis::acoshmm(tension[k]);
    // The std:: qualifier is required, since the parameter called sinh hides the function.
    sinh[k] = std::sinh(tension[k]);
  }
}

Style hrfStyle(HRFWriter& writer) {
  // Mode 1 is written as Octave. A writer that is in neither this mode nor C99 ends in the
  // exception below, before any text is produced.
  if (writer.mode == 1) return Style{Lang::Octave, [&writer](double v) { return writer.formatDouble(v, 0); }};
  if (writer.isC99()) return Style{Lang::C99, [&writer](double v) { return writer.formatDouble(v, 0); }};
  QV_THROW(ex::NotImplementedException());
}

[[noreturn]] void unknownRegime() {
  QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Unknown type of tension integration function"));
}

// The kernel integrals of a line over [lb, ub] in the caller's locals slope, lineConst, lb
// and ub, added to the sums with the kernel factor w.
std::string lineIntegral(const Style& s, double h2, const std::string& w) {
  // Writes out what integrateLine computes, with slope * x + lineConst in place of its c. The
  // caller has to place the text in a block of its own, because the locals xR, xL and dB are
  // declared anew on each use.
  const std::string h3 = s.literal(3.0 * h2), h4 = s.literal(4.0 * h2);
  std::string b = s.local("xR", "ub - x") + s.local("xL", "lb - x") + s.local("dB", "ub - lb") + s.powers("xL", 4) +
                  s.powers("xR", 4);
  b += s.local("currentValue",
               "(slope * x + lineConst) * dB + slope * dB * (xR + xL) / 2. - (slope * x + lineConst) * "
               "(xR_pow3 - xL_pow3) / " +
                   h3 + " - slope * (xR_pow4 - xL_pow4) / " + h4);
  // The Octave text adds to the output of column k straight away and stops here, without a
  // derivative.
  if (s.lang == Lang::Octave) return b + "  output(k) = output(k) + currentValue * " + w + ";\n";
  b += s.local("currentDerivative", "slope * (dB - (xR_pow3 - xL_pow3) / " + h3 + ")");
  return b + "  accumulatedValue += currentValue * " + w + ";\n  accumulatedDerivative += currentDerivative * " + w +
         ";\n";
}

// Indents every line of a text by the given prefix.
std::string indent(const std::string& text, const std::string& prefix) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The line keeps its newline. "a\nb\n" with two spaces becomes "  a\n  b\n", with no prefix
    // after the last newline; a final line without a newline is still indented, and empty text
    // stays empty.
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    out += prefix + line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

void TSplineFuncSmooth::writeIntegrateSmallTensionCode(std::ostream& body, HRFWriter& writer) const {
  // The cubic formulas never read the tension, so this routine declares no table.
  const double d = halfWidth();
  body << smallBody(hrfStyle(writer), d * d);
}

void TSplineFuncSmooth::writeIntegrateMediumTensionCode(std::ostream& body, HRFWriter& writer) const {
  Vector sm, cm, cmm, sh;
  seriesTables(tension(), sm, cm, cmm, sh);
  // The writer returns the name to use, and the body is built from the returned names rather than
  // the requested ones. It receives a clone, not the model's own buffer.
  const std::string T = writer.declareConstant("tension", tension().clone(), 6, nullptr);
  const std::string SM = writer.declareConstant("tension_asinhm", sm, 6, nullptr);
  const std::string CM = writer.declareConstant("tension_acoshm", cm, 6, nullptr);
  const std::string CMM = writer.declareConstant("tension_acoshmm", cmm, 6, nullptr);
  const std::string SH = writer.declareConstant("tension_sinh", sh, 6, nullptr);
  const double d = halfWidth();
  body << mediumBody(hrfStyle(writer), d * d, T, SM, CM, CMM, SH);
}

void TSplineFuncSmooth::writeIntegrateLargeTensionCode(std::ostream& body, HRFWriter& writer) const {
  const std::string T = writer.declareConstant("tension", tension().clone(), 6, nullptr);
  const double d = halfWidth();
  body << largeBody(hrfStyle(writer), d * d, T);
}

std::string TSplineFuncSmooth::writeIntegrateTensionToHRF(IntegrateTensionType regime, HRFWriter& writer) const {
  using A = HRFWriter::ArgumentType;
  const int64_t n = knotCount();
  const A scalar = A::make(A::ScalarDouble, -1, -1);
  // The order of these declarations is the order of the arguments in the calls that writeHRF
  // composes, so the two have to change together.
  writer.declareFunctionArgument(HRFWriter::Input, "x", scalar, "input point");
  writer.declareFunctionArgument(HRFWriter::Input, "i", A::make(A::ScalarInt, -1, -1), "splines interval index");
  writer.declareFunctionArgument(HRFWriter::Input, "lb", scalar, "lower integration bound");
  writer.declareFunctionArgument(HRFWriter::Input, "ub", scalar, "upper integration bound");
  writer.declareFunctionArgument(HRFWriter::Input, "trainX", A::fixedArray(n), "input part of the learning dataset");
  writer.declareFunctionArgument(HRFWriter::Input, "trainY", A::fixedArray(n), "output part of the learning dataset");
  writer.declareFunctionArgument(HRFWriter::Input, "trainDY", A::fixedArray(n),
                                 "distances between outputs of the learning dataset");
  writer.declareFunctionArgument(HRFWriter::Output, "value", scalar, "function value");
  // With value as its single output, the Octave routine can stand inside an expression, as in the
  // sums that writeHRF writes. In C99 the caller passes a pointer for each of the two.
  if (writer.mode != 1)
    writer.declareFunctionArgument(HRFWriter::Output, "grad", scalar, "derivative with respect to x");
  model::codegen::CodeStream body;
  body << std::setprecision(17) << std::scientific;
  switch (regime) {
    case SmallTension:
      writeIntegrateSmallTensionCode(body, writer);
      break;
    case MediumTension:
      writeIntegrateMediumTensionCode(body, writer);
      break;
    case LargeTension:
      writeIntegrateLargeTensionCode(body, writer);
      break;
    default:
      unknownRegime();
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

std::string TSplineFuncSmooth::writeIntegrateTensionCS(AlienCodeGenerator& generator, IntegrateTensionType regime,
                                                       const std::string& name) const {
  using G = AlienCodeGenerator;
  // Both outputs are always present in C#. The order has to match the call text in exportModel,
  // which passes the last two with out.
  const std::vector<codegen::MethodArgument> arguments = {
      {"double", "x", "", ""},         {"int", "i", "", ""},
      {"double", "lb", "", ""},        {"double", "ub", "", ""},
      {"double[]", "trainX", "", ""},  {"double[]", "trainY", "", ""},
      {"double[]", "trainDY", "", ""}, {"out double", "value", "", ""},
      {"out double", "grad", "", ""}};
  const Style s{Lang::CSharp, [&generator](double v) { return generator.formatDouble(v); }};
  const double d = halfWidth();
  std::string body;
  switch (regime) {
    case SmallTension:
      body = smallBody(s, d * d);
      break;
    case MediumTension: {
      Vector sm, cm, cmm, sh;
      seriesTables(tension(), sm, cm, cmm, sh);
      // The declarations come ahead of the formulas in the body. mediumBody is given the same
      // fixed names that are declared here, so a renamed table has to change in both places.
      body = generator.declare("tension", tension().clone(), G::Member, "", "") +
             generator.declare("tension_asinhm", sm, G::Member, "", "") +
             generator.declare("tension_acoshm", cm, G::Member, "", "") +
             generator.declare("tension_acoshmm", cmm, G::Member, "", "") +
             generator.declare("tension_sinh", sh, G::Member, "", "") +
             mediumBody(s, d * d, "tension", "tension_asinhm", "tension_acoshm", "tension_acoshmm", "tension_sinh");
      break;
    }
    case LargeTension:
      body = generator.declare("tension", tension().clone(), G::Member, "", "") + largeBody(s, d * d, "tension");
      break;
    default:
      unknownRegime();
  }
  return generator.defineMethod({"void", name, "", ""}, arguments, body, "", false);
}

std::string TSplineFuncSmooth::writeHRF(HRFWriter& writer) const {
  // The half-width is fixed when the code is written. At zero the plain spline's code is produced
  // instead, as calc does, and 0.75 / d below is never formed.
  const double d = halfWidth();
  if (d == 0.0) return TSplineFunc::writeHRF(writer);
  double left = 0.0, right = 0.0;
  // The end slopes depend on the knots, the values and d but not on the input point, so the fits
  // run here once and the generated code contains only their results.
  endSlopes(d, left, right);
  const Vector& xs = trainX();
  const Vector& ys = trainY();
  const int64_t n = knotCount();
  writer.declareStandardArguments(sizeX(), 1);
  writer.setFunctionDescription("calculates T-splines approximation values");
  const IntegrateTensionType regimes[3] = {SmallTension, MediumTension, LargeTension};
  const char* names[3] = {"integrateSmallTension", "integrateMediumTension", "integrateLargeTension"};
  std::string integral[3];
  // All three routines are written, whichever regimes the tensions fall into. The returned names
  // go into the calls below.
  for (int r = 0; r < 3; ++r)
    integral[r] = writer.writeNestedFunction(
        names[r], [this, r, &regimes](HRFWriter& w) { return writeIntegrateTensionToHRF(regimes[r], w); });
  const std::string X = writer.declareConstant("trainX", xs.clone(), 6, nullptr);
  const std::string Y = writer.declareConstant("trainY", ys.clone(), 6, nullptr);
  const std::string DY = writer.declareConstant("trainDY", trainDY().clone(), 6, nullptr);
  const std::string T = writer.declareConstant("tension", tension().clone(), 6, nullptr);
  const Style s = hrfStyle(writer);
  const std::string w = s.literal(0.75 / d), zero = s.literal(tensionZero()), small = s.literal(tensionSmall());
  // Intercepts of the end lines, chosen so that each line passes through its end knot. With x = 1,
  // y = 2 and slope 3 the intercept is -1, and 3 * 1 - 1 gives 2 again.
  const std::string cL = s.literal(ys[0] - left * xs[0]), cR = s.literal(ys[n - 1] - right * xs[n - 1]);
  const std::string N = std::to_string(n), last = std::to_string(n - 1);
  model::codegen::CodeStream b;
  if (s.lang == Lang::Octave) {
    b << "  assert(size(input,1) == " << sizeX() << ");\n";
    // Each row of the input is one variable and each column one point. Only the row this spline
    // depends on is kept, so input(k) below is a plain number.
    if (sizeX() > 1) b << "  input = input(" << inputIndex() + writer.indexBase() << ",:);\n";
    b << "  vectorsNumber = size(input,2);\n  output = zeros(1,vectorsNumber);\n  for k=1:vectorsNumber\n";
    b << "    x = input(k);\n    xl = x - " << s.literal(d) << ";\n    xu = x + " << s.literal(d) << ";\n";
    // A start of 1 marks a window that begins left of the knots. No interval ends at knot 1, so
    // the guard in the loop skips that index and the line alone covers the part outside.
    b << "    if xl < " << X << "(1)\n      li = 1;\n      % extrapolate left\n";
    b << "      slope = " << s.literal(left) << ";\n      lineConst = " << cL << ";\n";
    b << "      lb = xl;\n      ub = min(" << X << "(1), xu);\n" << indent(lineIntegral(s, d * d, w), "    ");
    b << "    else\n      li = find(" << X << " >= xl, 1);\n    end\n";
    // Likewise, an end one past the last knot makes the loop run through the final interval, and
    // the guard drops the extra index.
    b << "    if xu > " << X << "(" << N << ")\n      lu = " << n + 1 << ";\n      % extrapolate right\n";
    b << "      slope = " << s.literal(right) << ";\n      lineConst = " << cR << ";\n";
    b << "      lb = max(" << X << "(" << N << "), xl);\n      ub = xu;\n" << indent(lineIntegral(s, d * d, w), "    ");
    b << "    else\n      lu = find(" << X << " >= xu, 1);\n    end\n";
    // Interval i lies between knots i - 1 and i, so with indices counted from 1 the valid range is
    // 2 to the number of knots.
    b << "    for i=li:lu\n      if i >= 2 && i <= " << N << "\n";
    b << "        lb = max(" << X << "(i - 1), xl);\n        ub = min(" << X << "(i), xu);\n";
    const std::string call = "(x, i, lb, ub, " + X + ", " + Y + ", " + DY + ");\n";
    b << "        if " << T << "(i) < " << zero << "\n          output(k) = output(k) + " << w << " * " << integral[0]
      << call;
    b << "        elseif " << T << "(i) < " << small << "\n          output(k) = output(k) + " << w << " * "
      << integral[1] << call;
    b << "        else\n          output(k) = output(k) + " << w << " * " << integral[2] << call;
    b << "        end\n      end\n    end\n  end\n";
  } else {
    b << "  const double x = X[incX * " << inputIndex() << "];\n";
    b << "  const double xl = x - " << s.literal(d) << ";\n  const double xu = x + " << s.literal(d) << ";\n";
    b << "  int i, il, iu;\n  double accumulatedValue = 0.;\n  double accumulatedDerivative = 0.;\n  \n";
    if (writer.mode != writer.nestedWriterMode()) b << writer.noAccuracyEstimateStub(sizeX(), 1) << "\n";
    // Written ahead of the searches, so a call that wants no output does no work. calc has the
    // same early return.
    b << "  if(0 == F && 0 == gradF) {\n    /* quick return if possible */\n    return;\n  }\n  \n";
    // il and iu are the first knots not below the two window ends. They can be 0 or the knot
    // count, which the condition inside the loop filters out, so no element outside the arrays is
    // read.
    b << CCodeTemplates::lowerBoundSearch(n, "xl", X, "il", "  ") << "  \n";
    b << CCodeTemplates::lowerBoundSearch(n, "xu", X, "iu", "  ") << "  \n";
    const std::string call = "(x, i, lb, ub, " + X + ", " + Y + ", " + DY + ", &currentValue, &currentDerivative);\n";
    // The bounds are cut to the window and to the knots as in calc. For knots 0, 1, 2, 3, x = 1.5
    // and a half-width of 1, the pieces are [0.5, 1], [1, 2] and [2, 2.5].
    b << "  for(i = il; i <= iu; ++ i) {\n    if(i >= 1 && i <= " << last << ") {\n";
    b << "      const double lb = (" << X << "[i - 1] > xl)? " << X << "[i - 1] : xl;\n";
    b << "      const double ub = (" << X << "[i] < xu)? " << X << "[i] : xu;\n";
    b << "      double currentValue, currentDerivative;\n";
    // The comparisons are strict, as in calc: a tension equal to the first threshold goes to the
    // series routine, and one equal to the second to the exponential routine.
    b << "      if (" << T << "[i] < " << zero << ") {\n        " << integral[0] << call;
    b << "      } else if (" << T << "[i] < " << small << ") {\n        " << integral[1] << call;
    b << "      } else {\n        " << integral[2] << call << "      }\n";
    b << "      accumulatedValue += currentValue * " << w << ";\n";
    b << "      accumulatedDerivative += currentDerivative * " << w << ";\n    }\n  }\n  \n";
    // The braces opened here give lineIntegral its own block, so its locals do not clash with
    // those of the right-hand line. The intervals are summed first, then the left line, then the
    // right one, as in calc.
    b << "  if(xl < " << X << "[0]) {\n    const double slope = " << s.literal(left)
      << ";\n    const double lineConst = " << cL << ";\n";
    b << "    const double lb = xl;\n    const double ub = (" << X << "[0] < xu)? " << X << "[0] : xu;\n"
      << indent(lineIntegral(s, d * d, w), "  ") << "  }\n  \n";
    b << "  if(xu > " << X << "[" << last << "]) {\n    const double slope = " << s.literal(right)
      << ";\n    const double lineConst = " << cR << ";\n";
    b << "    const double lb = (" << X << "[" << last << "] > xl)? " << X << "[" << last
      << "] : xl;\n    const double ub = xu;\n"
      << indent(lineIntegral(s, d * d, w), "  ") << "  }\n  \n";
    b << "  if(0 != F) {\n    F[0] = accumulatedValue;\n  }\n";
    b << "  if(0 != gradF) {\n";
    // With a single input there is one derivative and no stride to work out.
    if (sizeX() == 1) {
      b << "    gradF[0] = accumulatedDerivative;\n";
    } else {
      b << "    " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n";
      // Every entry is assigned explicitly, so the caller's gradient buffer needs no clearing
      // beforehand.
      for (int64_t j = 0; j < sizeX(); ++j)
        b << "    gradF[nextDX * " << j << "] = " << (j == inputIndex() ? "accumulatedDerivative" : "0.") << ";\n";
    }
    b << "  }\n";
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

void TSplineFuncSmooth::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const double d = halfWidth();
  // Same split as in writeHRF: without a window the plain spline's export is used, and the
  // divisions by d below are not reached.
  if (d == 0.0) {
    TSplineFunc::exportModel(generator);
    return;
  }
  double left = 0.0, right = 0.0;
  endSlopes(d, left, right);
  // The routines are defined before the model body is composed, because the calls in it use the
  // names returned here.
  const std::string small = writeIntegrateTensionCS(generator, SmallTension, "integrateSmallTension");
  const std::string medium = writeIntegrateTensionCS(generator, MediumTension, "integrateMediumTension");
  const std::string large = writeIntegrateTensionCS(generator, LargeTension, "integrateLargeTension");
  generator.setDescription("calculates T-splines approximation values");
  using G = AlienCodeGenerator;
  const Vector& xs = trainX();
  const Vector& ys = trainY();
  const int64_t n = knotCount();
  const Style s{Lang::CSharp, [&generator](double v) { return generator.formatDouble(v); }};
  const std::string w = s.literal(0.75 / d), last = std::to_string(n - 1);
  model::codegen::CodeStream b;
  b << generator.declare("trainX", xs.clone(), G::Member, "", "")
    << generator.declare("trainY", ys.clone(), G::Member, "", "")
    << generator.declare("trainDY", trainDY().clone(), G::Member, "", "")
    << generator.declare("tension", tension().clone(), G::Member, "", "");
  b << "double x = X[" << inputIndex() << "];\ndouble xl = x - " << s.literal(d) << ";\ndouble xu = x + "
    << s.literal(d) << ";\n";
  b << "double accumulatedValue = 0.0;\ndouble accumulatedDerivative = 0.0;\n";
  // The indices are clamped before the loop, as in calc, where the C99 code tests them inside it.
  // If the window misses the knots altogether, il exceeds iu and the loop does not run.
  b << "int il = Math.Max(1, BLASX.LowerBound(xl, trainX));\n";
  b << "int iu = Math.Min(" << last << ", BLASX.LowerBound(xu, trainX));\n";
  const std::string call = "(x, i, lb, ub, trainX, trainY, trainDY, out currentValue, out currentDerivative);\n";
  b << "for(int i = il; i <= iu; ++ i) {\n  double lb = Math.Max(trainX[i - 1], xl);\n";
  b << "  double ub = Math.Min(trainX[i], xu);\n  double currentValue, currentDerivative;\n";
  b << "  if (tension[i] < " << s.literal(tensionZero()) << ") {\n    " << small << call;
  b << "  } else if (tension[i] < " << s.literal(tensionSmall()) << ") {\n    " << medium << call;
  b << "  } else {\n    " << large << call << "  }\n";
  b << "  accumulatedValue += " << w << " * currentValue;\n  accumulatedDerivative += " << w
    << " * currentDerivative;\n}\n";
  // The line parts sum in the order of the C99 code (value times factor).
  b << "if(xl < trainX[0]) {\n  double slope = " << s.literal(left)
    << ";\n  double lineConst = " << s.literal(ys[0] - left * xs[0])
    << ";\n  double lb = xl;\n  double ub = Math.Min(trainX[0], xu);\n"
    << indent(lineIntegral(s, d * d, w), "  ") << "}\n";
  // Math.Max matters when the window lies wholly to the right of the knots: the line is then
  // integrated from xl rather than from the last knot.
  b << "if(xu > trainX[" << last << "]) {\n  double slope = " << s.literal(right)
    << ";\n  double lineConst = " << s.literal(ys[n - 1] - right * xs[n - 1]) << ";\n  double lb = Math.Max(trainX["
    << last << "], xl);\n  double ub = xu;\n"
    << indent(lineIntegral(s, d * d, w), "  ") << "}\n";
  b << "if (F != null) {\n  F[0] = accumulatedValue;\n}\n";
  if (sizeX() == 1) {
    b << "BLASX.initialize(1, dFdX, accumulatedDerivative);\n";
  } else {
    // The fill with zeros has to come first; after the assignment it would wipe out the
    // derivative.
    b << "if (dFdX != null) {\n  BLASX.initialize(" << sizeX() << ", dFdX, 0.0);\n  dFdX[0][" << inputIndex()
      << "] = accumulatedDerivative;\n}\n";
  }
  b << "return true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, b.str());
  // The body of this second method only returns false and computes nothing.
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
