/*
 * Turns numbers into source text for C, C# and Octave, and also builds comments, array
 * declarations and chunked copies. Finite numbers other than zero go through generalDigits, which
 * may return a bare integer or end in a point. cDigits and formatOctaveNumber then add a missing
 * point, while csharpRepair also fills in digits beside it. C and Octave settle zero themselves
 * and so drop its sign; the C# path keeps it. The list writers step through the values by stride
 * and hand finite ones to the matching C formatter. Nothing is kept between calls.
 */
#include "tarn/codegen/Literals.h"

#include "tarn/codegen/MultifileProject.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>

namespace qv {
namespace k4core {
namespace model {

namespace details {

std::string generalDigits(double value, int digits, int expDigits) {
  // Zero leaves early with its sign, so -0.0 gives "-0.".
  if (value == 0) return std::signbit(value) ? "-0." : "0.";
  // d.ddddde[+-]XXX with digits significant digits, correctly rounded (the text of "%.*e"
  // in the C locale, whatever locale the process has set).
  const std::string scientific = toolbox::text::formatE(value, digits - 1);
  const char* p = scientific.c_str();
  std::string sign;
  if (*p == '-') {
    sign = "-";
    ++p;
  }
  std::string mantissa;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') mantissa += *p;
  // atoi takes the sign along: "e-02" yields -2 and "e+16" yields 16.
  const int exponent = std::atoi(p + 1);
  std::string text = sign;
  // With 17 digits, 0.05 (exponent -2) and 1e17 take the exponent form, while 0.5 (exponent -1)
  // and 1e16 stay fixed.
  if (exponent < -1 || exponent > digits - 1) {
    std::string fraction = mantissa.substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    char e[16];
    // expDigits is a minimum width: with 2, an exponent of 300 still prints as e+300.
    std::snprintf(e, sizeof e, "e%c%0*d", exponent < 0 ? '-' : '+', expDigits, std::abs(exponent));
    text += mantissa.substr(0, 1) + "." + fraction + e;
    return text;
  }
  std::string integer, fraction;
  if (exponent < 0) {
    integer = "0";
    // Only exponent -1 gets here, so the first mantissa digit follows the point directly and no
    // zeros go between them.
    fraction = mantissa;
  } else {
    // The exponent is at most digits - 1, so both cuts stay inside the mantissa. With 17 digits,
    // 100 splits into "100" and fourteen zeros and ends as "100."; 1e16 uses up all digits,
    // leaving no fraction and no point.
    integer = mantissa.substr(0, static_cast<std::size_t>(exponent) + 1);
    fraction = mantissa.substr(static_cast<std::size_t>(exponent) + 1);
  }
  text += integer;
  if (!fraction.empty()) {
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

namespace {

bool hasPointOrExponent(const std::string& s) { return s.find_first_of(".eE") != std::string::npos; }

// The C literal of a finite non-zero value (or a zero written by the caller's rule).
std::string cDigits(double value, int digits) {
  std::string s = generalDigits(value, digits, 2);
  // Without the point C would read 10000000000000000 as an integer, and the "f" of a nine-digit
  // float such as 123456792 would follow an integer constant, which C rejects.
  if (!hasPointOrExponent(s)) s += ".";
  return s;
}

// Repairs general-conversion text into a literal C# reads as a floating-point number.
std::string csharpRepair(const std::string& s) {
  // One pass puts a 0 beside a point that lacks digits. "1." ends with noDigitYet set and becomes
  // "1.0"; "1.e-02" gets its 0 when the e arrives; 10000000000000000 has neither point nor
  // exponent and gets ".0".
  std::string out;
  bool noDigitYet = true, plainInteger = true;
  char prev = 0;
  for (char c : s) {
    const bool prevDigit = std::isdigit(static_cast<unsigned char>(prev)) != 0;
    if (c == '.') {
      if (!prevDigit) out += '0';
      out += c;
      // Digits before the point no longer count: only a digit or an exponent after it makes the
      // final 0 unnecessary.
      noDigitYet = true;
      plainInteger = false;
    } else if (c == 'e' || c == 'E') {
      if (!prevDigit) out += '0';
      out += c;
      noDigitYet = false;
      plainInteger = false;
    } else {
      if (std::isdigit(static_cast<unsigned char>(c))) noDigitYet = false;
      out += c;
    }
    prev = c;
  }
  if (plainInteger) {
    out += ".0";
  } else if (noDigitYet) {
    out += "0";
  }
  return out;
}

template <class Literal>
void writeRealList(int64_t n, const double* v, int64_t s, std::ostream& out, const char* nanText, Literal literal) {
  if (n == 0) {
    out << "{}";
    return;
  }
  out << "{ ";
  uint64_t written = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = v[i * s];
    std::string t;
    if (std::isnan(x)) {
      t = nanText && *nanText ? nanText : "NAN";
    } else if (std::isinf(x)) {
      t = x > 0 ? "INFINITY" : "-INFINITY";
    } else {
      t = literal(x);
    }
    t += ", ";
    out << t;
    written += t.size();
    // written is a running total that is not reset after a break, so once it passes 80 every
    // further eighth value ends a line, except the last value of the list.
    if (n >= 10 && i % 8 == 7 && i != n - 1 && written > 80) {
      out << "\n      ";
      written += 7;
    }
  }
  out << " }";
}

}  // namespace

void writeDoubleList(int64_t n, const double* v, int64_t s, std::ostream& out, const char* nanText) {
  writeRealList(n, v, s, out, nanText, [](double x) { return CCodeTemplates::formatDouble(x); });
}

void writeFloatList(int64_t n, const double* v, int64_t s, std::ostream& out, const char* nanText) {
  // Narrowing comes before formatting, so the digits are those of the float: 0.1 prints as
  // 0.100000001f.
  writeRealList(n, v, s, out, nanText, [](double x) { return codegen::formatFloatLiteral(static_cast<float>(x)); });
}

std::ostream& writeIntegerList(int64_t n, const int64_t* v, int64_t s, std::ostream& out) {
  if (n == 0) return out << "{}";
  out << "{ ";
  for (int64_t i = 0; i + 1 < n; ++i) {
    out << v[i * s] << ", ";
    if (n >= 16 && i % 8 == 7) out << "\n      ";
  }
  // The last value is written outside the loop and gets no comma. The empty case must have
  // returned by now, as index n - 1 would lie before the array.
  return out << v[(n - 1) * s] << " }";
}

std::string formatOctaveNumber(double value, int digits, const char* nanText, bool forceSign) {
  if (std::isnan(value)) return nanText && *nanText ? nanText : "NaN";
  std::string s;
  if (value == 0) {
    s = "0.";
  } else if (std::isinf(value)) {
    s = value > 0 ? "Inf" : "-Inf";
  } else {
    s = generalDigits(value, digits, 3);
    if (!hasPointOrExponent(s)) s += ".";
  }
  // NaN has already returned, so neither it nor its replacement text gets a plus.
  if (forceSign && s[0] != '-') s = "+" + s;
  return s;
}

std::string safeComment(const std::string& text, const std::string& indentation) {
  if (text.empty()) return std::string();
  std::string out = "/* ";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool last = i + 1 == text.size();
    if (c == '\r') continue;
    if (c == '\n') {
      // Each line of the text becomes a comment of its own; a line feed at the very end opens no
      // further one.
      if (!last) out += " */\n" + indentation + "/* ";
      continue;
    }
    out += c;
    if (!last && ((c == '*' && text[i + 1] == '/') || (c == '/' && text[i + 1] == '*'))) out += ' ';
  }
  return out + " */";
}

uint64_t copyStreamChunked(uint64_t count, std::istream& in, SequentialCodeStream& sink, std::vector<char>* buffer) {
  if (count == 0) return 0;
  std::vector<char> own;
  std::vector<char>& buf = buffer ? *buffer : own;
  // An empty buffer would make every chunk zero bytes long and the loop endless. A caller's empty
  // vector is grown in place and can be reused by later calls.
  if (buf.empty()) buf.assign(1u << 20, 0);
  uint64_t left = count;
  while (left > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(left, buf.size()));
    in.read(buf.data(), static_cast<std::streamsize>(chunk));
    // The check precedes the write because a short read leaves older bytes in the rest of the
    // chunk. Chunks written earlier stay in the sink when this throws.
    if (static_cast<std::size_t>(in.gcount()) != chunk)
      QV_THROW(toolbox::exception::IOStreamReadError()
               << toolbox::exception::ErrMessage("The generated text ended before the expected length."));
    sink.write(buf.data(), chunk);
    left -= chunk;
  }
  return count;
}

}  // namespace details

namespace CCodeTemplates {

std::string formatDouble(double value, int forceSign) {
  std::string s;
  if (std::isnan(value)) return "NAN";
  // -0.0 compares equal to 0, so it is written without its sign.
  if (value == 0) {
    s = "0.";
  } else if (std::isinf(value)) {
    s = value > 0 ? "INFINITY" : "-INFINITY";
  } else {
    s = details::cDigits(value, 17);
  }
  if (forceSign && s[0] != '-') s = "+" + s;
  return s;
}

}  // namespace CCodeTemplates

namespace codegen {

std::string formatFloatLiteral(float value, int forceSign) {
  std::string s = value == 0 ? std::string("0.") : details::cDigits(static_cast<double>(value), 9);
  s += "f";
  if (forceSign && s[0] != '-') s = "+" + s;
  return s;
}

std::string formatDouble(double value) {
  if (std::isnan(value)) return "Double.NaN";
  if (std::isinf(value)) return value > 0 ? "Double.PositiveInfinity" : "Double.NegativeInfinity";
  // Zero is not handled apart here: -0.0 passes through as "-0." and becomes "-0.0".
  return details::csharpRepair(details::generalDigits(value, 17, 2));
}

std::string formatFloat(float value) {
  if (std::isnan(value)) return "Single.NaN";
  if (std::isinf(value)) return value > 0 ? "Single.PositiveInfinity" : "Single.NegativeInfinity";
  // Widening a float to double is exact, so the nine digits are rounded from the float's own
  // value.
  return details::csharpRepair(details::generalDigits(static_cast<double>(value), 9, 2)) + "F";
}

std::string jaggedArrayDeclaration(uint64_t w, const std::string& name, uint64_t rows, uint64_t columns) {
  std::string s(static_cast<std::size_t>(w), ' ');
  s += "double[][] " + name + " = new double[" + std::to_string(rows) + "][] { ";
  const std::size_t p = s.size();
  const std::string element = "new double[" + std::to_string(columns) + "]";
  for (uint64_t r = 0; r < rows; ++r) {
    // p is the column of the first row's element. Two blanks fewer plus ", " put later elements in
    // the same column: at p = 37, 35 blanks come before the comma.
    if (r > 0) s += "\n" + std::string(p - 2, ' ') + ", ";
    s += element;
  }
  return s + " };\n";
}

bool containsIdentifier(const std::string& name, const std::string& text) {
  // find would report an empty name at once, so it is ruled out first.
  if (name.empty() || name.size() > text.size()) return false;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // A rejected hit moves the search on by one character: "x" in "x1 + a_x + x" fails at 0 and 7
  // and succeeds at 11.
  for (std::size_t pos = text.find(name); pos != std::string::npos; pos = text.find(name, pos + 1)) {
    const std::size_t end = pos + name.size();
    if ((pos == 0 || !word(text[pos - 1])) && (end == text.size() || !word(text[end]))) return true;
  }
  return false;
}

}  // namespace codegen

}  // namespace model
}  // namespace k4core
}  // namespace qv
