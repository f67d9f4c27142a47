// The tension basis functions as routines of generated code: the same polynomials, the
// same order of operations as the library's evaluation.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/spline/TSplineBasis.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace basis {

namespace {

// The polynomial in v of the routines, its coefficients printed in full.
std::string horner(const std::string& v) {
  // Arguments 1 to 4 run from the constant term to the cubic one, while the text nests from the
  // highest down. Sixteen significant digits print these constants in full, as none has more than
  // 13.
  return (model::codegen::classicFormat("(((%4$.16g * %5% + %3$.16g) * %5% + %2$.16g) * %5% + %1$.16g)") %
          0.1666666666659 % 0.008333333431546 % 0.0001984107350948 % 2.768286868175e-06 % v)
      .str();
}

// The same polynomial with the generator's literals.
std::string horner(const AlienCodeGenerator& generator, const std::string& v) {
  // formatDouble supplies each literal in the generator's own syntax. The placeholders keep the
  // numbering of the other overload, so a changed coefficient has to change in both, and in the
  // library's evaluation.
  return (model::codegen::classicFormat("(((%4% * %5% + %3%) * %5% + %2%) * %5% + %1%)") %
          generator.formatDouble(0.1666666666659) % generator.formatDouble(0.008333333431546) %
          generator.formatDouble(0.0001984107350948) % generator.formatDouble(2.768286868175e-06) % v)
      .str();
}

// The argument is declared as X, so every body passed in must use exactly that name.
std::string defineMethod(AlienCodeGenerator& generator, const std::string& name, const std::string& body) {
  return generator.defineMethod({"double", name, "", ""}, {{"double", "X", "", "test point"}}, body, "", false);
}

// Declares the argument and the result, writes the body of the language and finishes.
std::string writeRoutine(HRFWriter& writer, const std::string& octave, const std::string& c99) {
  using A = HRFWriter::ArgumentType;
  if (writer.mode == 1) {
    // The names declared here and in the C99 branch must match those the bodies use: x and result.
    writer.declareFunctionArgument(HRFWriter::Output, "result", A::make(A::MatrixPointer, -1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "x", A::make(A::MatrixPointer, -1, -1), "");
    writer.setFunctionBody(octave);
  } else if (writer.isC99()) {
    writer.declareFunctionArgument(HRFWriter::Input, "x", A::make(A::ScalarDouble, -1, -1), "input point");
    // Although declared scalar, the output is assigned as result[0] in the C99 bodies.
    writer.declareFunctionArgument(HRFWriter::Output, "result", A::make(A::ScalarDouble, -1, -1), "result value");
    writer.setFunctionBody(c99);
  } else {
    // Thrown before anything is declared, so an unsupported language leaves no half-written
    // routine in the writer.
    QV_THROW(::qv::toolbox::exception::NotImplementedException());
  }
  return writer.finishFunction();
}

}  // namespace

// Uses cosh x - 1 = 2 q Q^2 with q = x^2/4 and Q = sinh(x/2)/(x/2). For x = 2, q = 1 and Q is
// about 1.1752, giving 2.7622.
std::string writeAcoshmHRF(HRFWriter& writer) {
  return writeRoutine(writer,
                      "  quart_xsq = x .* x * 0.25;\n  Q = " + horner("quart_xsq") +
                          " .* quart_xsq + 1.;\n  result = Q .* Q .* quart_xsq * 2.;\n",
                      "  const double quart_xsq = x * x * 0.25;\n  const double Q = " + horner("quart_xsq") +
                          " * quart_xsq + 1.;\n  result[0] = 2. * quart_xsq * Q * Q;\n");
}

// Q stays without its added 1 here: Q (Q + 2) equals (Q + 1)^2 - 1, which removes the x^2/2 term
// algebraically instead of by a cancelling subtraction. For x = 2, Q is about 0.1752 and the
// result 0.7622.
std::string writeAcoshmmHRF(HRFWriter& writer) {
  return writeRoutine(writer,
                      "  quart_xsq = x .* x * 0.25;\n  Q = " + horner("quart_xsq") +
                          " .* quart_xsq;\n  result = Q .* (Q + 2.) .* quart_xsq * 2;\n",
                      "  const double quart_xsq = x * x * 0.25;\n  const double Q = " + horner("quart_xsq") +
                          " * quart_xsq;\n  result[0] = 2. * quart_xsq * Q * (Q + 2.);\n");
}

// The polynomial depends on x^2 alone, so the sign comes from the factor x and the result is odd.
// For x = 1 it is about 0.1752.
std::string writeAsinhmHRF(HRFWriter& writer) {
  return writeRoutine(writer, "  x_sq = x .* x;\n  result = x .* x_sq .* " + horner("x_sq") + ";\n",
                      "  const double xsq = x * x;\n  result[0] = x * xsq * " + horner("xsq") + ";\n");
}

// Multiplying by 0.25 rounds exactly as the library's division by 4, so the C# text keeps its
// bits.
std::string exportAcoshm(AlienCodeGenerator& generator, const std::string& name) {
  return defineMethod(generator, name,
                      "double quartXSquared = X * X * 0.25;\ndouble Q = " + horner(generator, "quartXSquared") +
                          " * quartXSquared + 1.0;\nreturn 2.0 * quartXSquared * Q * Q;\n");
}

// The factor Q + 2.0 belongs to the tail without the added 1; the two must change together.
std::string exportAcoshmm(AlienCodeGenerator& generator, const std::string& name) {
  return defineMethod(generator, name,
                      "double quartXSquared = X * X * 0.25;\ndouble Q = " + horner(generator, "quartXSquared") +
                          " * quartXSquared;\nreturn 2.0 * quartXSquared * Q * (Q + 2.0);\n");
}

std::string exportAsinhm(AlienCodeGenerator& generator, const std::string& name) {
  return defineMethod(generator, name,
                      "double XSquared = X * X;\nreturn X * XSquared * " + horner(generator, "XSquared") + ";\n");
}

}  // namespace basis
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
