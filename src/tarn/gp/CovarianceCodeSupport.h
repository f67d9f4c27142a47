#pragma once
// Pieces of generated covariance code shared by the covariance kinds: the argument frame
// of the C99/Octave routine, the body stream, index templates and counted loops.

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

// Every "%1%" of the template replaced by the first text, every "%2%" by the second.
std::string fillTemplate(const std::string& text, const std::string& first, const std::string& second = "");

// A number in default stream formatting (six significant digits, shortest form).
std::string defaultFormat(double value);

// Body stream in scientific notation with 17 digits.
void setBodyFormat(std::ostringstream& body);

// Generated C: indent + "for (v = 0; v < n; ++ v) {", the body, indent + "}".
std::string forLoop(const std::string& indent, const std::string& v, int64_t n, const std::string& body);

// Declares the input points "X" and "Y" of d components.
void declarePointArguments(HRFWriter& writer, int64_t d);
// Octave: the matrix output "covarianceValue".
void declareOctaveOutput(HRFWriter& writer);
// C99: the return type "double" and the output vector "covarianceDerivative" of d components.
void declareCOutputs(HRFWriter& writer, int64_t d);
// indent + "double " + name + "[" + length + "]", then " = {fill, ...}" unless fill is
// NaN, then ";\n".
using CCodeTemplates::declareDoubleArray;

// Writes the routine "exponential" of generated C99 or Octave code (exponentialCode) and
// returns the name under which the code calls it.
std::string writeExponentialHRF(HRFWriter& writer);

// Refuses to write the covariance of no input (the generated code indexes its first one).
void requireInputs(int64_t d);

// The unwinding of a generated C loop over count elements of per-point work: written out
// statement by statement up to 16 elements, so that the compiler keeps the sums in
// registers and pairs the elements in vector registers; a loop otherwise. Unwinding keeps
// every operation and its order.
CCodeTemplates::LoopUnwindMode pointWorkUnwinding(int64_t count);

// Refuses writer modes other than Octave (1) and the C99 kinds (2, 3, 4).
void requireKnownMode(const HRFWriter& writer);

// Writes a counted loop of generated code: the header when written as a loop, then one
// call of pass per iteration with the line prefix and the index text, then the closing.
template <class Loop>
void writeLoop(std::ostream& out, Loop& loop, const std::string& indentation,
               const std::function<void(const std::string& prefix, const std::string& index)>& pass) {
  auto scope = codegen::openLoop(out, loop, indentation);
  while (loop.nextUnwoundIteration()) pass(loop.indent, loop.indexExpression());
}

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
