#pragma once
// Number literals and number lists of generated C, C# and Octave source, the
// whole-identifier test of generated text and the chunked copy of generated text.
// Doubles carry 17 significant digits and floats 9, so every literal reads back to the
// value it was written from.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SequentialCodeStream;

namespace details {
// The general conversion with the given number of significant digits: fixed form for
// decimal exponents -1 to digits - 1, else d.ddde+XX with at least expDigits exponent
// digits; zeros after the point removed (the point stays); zero is "0.". No point is
// added to a fixed form without fraction digits.
std::string generalDigits(double value, int digits, int expDigits);
}  // namespace details

namespace CCodeTemplates {
// C literal of a double: INFINITY, -INFINITY, NAN, 0. for zero; a non-zero forceSign
// puts "+" before non-negative values.
std::string formatDouble(double value, int forceSign = 0);
}  // namespace CCodeTemplates

namespace codegen {
// C literal of a finite float with the suffix "f".
std::string formatFloatLiteral(float value, int forceSign = 0);
// C# literals: Double.NaN, Double.PositiveInfinity, ..., or digits that always read as a
// double (1.0, 1.0e-02, 10000000000000000.0); floats carry the suffix "F".
std::string formatDouble(double value);
std::string formatFloat(float value);
// One C# statement declaring a jagged double array whose rows are all allocated.
std::string jaggedArrayDeclaration(uint64_t indentation, const std::string& name, uint64_t rows, uint64_t columns);
// True when name occurs in text with neither a letter, a digit nor "_" next to it.
bool containsIdentifier(const std::string& name, const std::string& text);
}  // namespace codegen

namespace details {
using codegen::containsIdentifier;

// Braced C initializer lists ("{ v, v,  }" with a trailing comma; "{}" when empty).
void writeDoubleList(int64_t count, const double* values, int64_t stride, std::ostream& out, const char* nanText);
void writeFloatList(int64_t count, const double* values, int64_t stride, std::ostream& out, const char* nanText);
std::ostream& writeIntegerList(int64_t count, const int64_t* values, int64_t stride, std::ostream& out);

// A C or C# comment of the text: "/* ", the text with every line feed turned into
// " */", a line feed, the indentation and "/* ", carriage returns dropped and a blank
// after "*" before "/" and after "/" before "*", so the text can neither close nor open a
// comment; then " */". Empty for an empty text.
std::string safeComment(const std::string& text, const std::string& indentation);

// Octave literal of a number with the given significant digits.
std::string formatOctaveNumber(double value, int digits, const char* nanText, bool forceSign);

// Copies count bytes from the stream into the sink in chunks of the buffer's size (1 MiB
// when no buffer or an empty one is given). A short read fails with IOStreamReadError;
// nothing read after the failure reaches the sink. Returns count.
uint64_t copyStreamChunked(uint64_t count, std::istream& in, SequentialCodeStream& sink, std::vector<char>* buffer);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
