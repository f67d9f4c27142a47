/*
 * Builds small pieces of generated covariance code: filled templates, number texts, counted loops,
 * argument declarations and a nested exponential routine. The functions keep no state of their
 * own; they either return text or register something on the caller's HRFWriter.
 * CovarianceExpARDCalculator::writeCode shows the order: the two checks that throw come first,
 * then the declarations, then the body text.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/CovarianceCodeSupport.h"

#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/gp/GPEvaluationKernels.h"
#include "toolbox/exception/Exception.h"

#include <cmath>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

namespace {
// The search resumes behind the inserted value, so a value that itself contains the key is not
// replaced again and the loop ends.
void replaceAll(std::string& text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}
}  // namespace

// The first text goes in before "%2%" is looked for, so a "%2%" inside it would be replaced as
// well. "d[%1%] = %2%;" with "3" and "w" becomes "d[3] = w;".
std::string fillTemplate(const std::string& text, const std::string& first, const std::string& second) {
  std::string out = text;
  replaceAll(out, "%1%", first);
  replaceAll(out, "%2%", second);
  return out;
}

std::string defaultFormat(double value) {
  model::codegen::CodeStream s;
  s << value;
  return s.str();
}

// In scientific notation the precision counts digits after the point, so 18 significant digits are
// written, enough to read the same double back.
void setBodyFormat(std::ostringstream& body) {
  body.setf(std::ios::scientific, std::ios::floatfield);
  body.precision(17);
}

// The body is inserted as it is: it must bring its own indentation and final newline, or the
// closing brace lands on its last line.
std::string forLoop(const std::string& indent, const std::string& v, int64_t n, const std::string& body) {
  return indent + "for (" + v + " = 0; " + v + " < " + std::to_string(n) + "; ++ " + v + ") {\n" + body + indent +
         "}\n";
}

void declarePointArguments(HRFWriter& writer, int64_t d) {
  writer.declareFunctionArgument(HRFWriter::Input, "X", HRFWriter::ArgumentType::vector(d), "left vector");
  writer.declareFunctionArgument(HRFWriter::Input, "Y", HRFWriter::ArgumentType::vector(d), "right vector");
}

void declareOctaveOutput(HRFWriter& writer) {
  writer.declareFunctionArgument(HRFWriter::Output, "covarianceValue",
                                 HRFWriter::ArgumentType::make(HRFWriter::ArgumentType::ScalarDouble, -1, -1),
                                 "calculated covariance value cov(X,Y)");
}

void declareCOutputs(HRFWriter& writer, int64_t d) {
  writer.declareFunctionNativeReturnType("double");
  writer.declareFunctionArgument(HRFWriter::Output, "covarianceDerivative", HRFWriter::ArgumentType::vector(d),
                                 "derivative of cov(X,Y)");
}

// The Octave version takes and returns a matrix, so one call covers a whole covariance matrix; the
// C99 version takes one number.
std::string writeExponentialHRF(HRFWriter& writer) {
  return writer.writeNestedFunction("exponential", [](HRFWriter& w) {
    using Argument = HRFWriter::ArgumentType;
    w.setFunctionDescription("exp(x) with the bits of the library's (compiled without fused multiply-adds)");
    if (w.isC99()) {
      w.declareFunctionNativeReturnType("double");
      w.declareFunctionArgument(HRFWriter::Input, "x", Argument::make(Argument::ScalarDouble, -1, -1), "exponent");
      w.setFunctionBody(exponentialCode(CodeLanguage::C99));
    } else {
      w.declareFunctionArgument(HRFWriter::Output, "value", Argument::matrix(-1, -1), "exponentials");
      w.declareFunctionArgument(HRFWriter::Input, "x", Argument::matrix(-1, -1), "exponents");
      w.setFunctionBody(exponentialCode(CodeLanguage::Octave));
    }
    return w.finishFunction();
  });
}

// A count of 16 gives mode 1, a count of 17 gives mode -1.
CCodeTemplates::LoopUnwindMode pointWorkUnwinding(int64_t count) {
  constexpr int64_t kWrittenOut = 16;
  CCodeTemplates::LoopUnwindMode mode;
  mode.mode = count <= kWrittenOut ? 1 : -1;
  return mode;
}

void requireInputs(int64_t d) {
  if (d < 1)
    QV_THROW(::qv::toolbox::exception::WrongArgumentException() << ::qv::toolbox::exception::ErrMessage(
                 "The covariance function of a 0-dimensional input cannot be written as code."));
}

void requireKnownMode(const HRFWriter& writer) {
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(::qv::toolbox::exception::NotImplementedException());
}

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
