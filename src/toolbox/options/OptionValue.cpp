/*
 * Converts option values between text, bool, double and the two integer types, refusing a
 * conversion that would lose information about an integer. The valueAs functions choose by the
 * held alternative and hand text to the parsers at the top, while integer text goes through double
 * so that forms like 1.2e1 count as whole numbers. Most refusals raise one Boost exception; double
 * text may also raise two standard ones. The tryConvert overloads turn those three into a false
 * result and leave the output untouched.
 */
#include "toolbox/options/OptionValue.h"

#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/variant/get.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace qv {
namespace toolbox {
namespace options {

const char* strAuto() { return "Auto"; }

namespace {

// Uses the classic locale, so the result does not depend on the global one.
bool isWhite(char c) {
  const std::locale& loc = std::locale::classic();
  return std::isspace(c, loc) || std::isblank(c, loc);
}

// ASCII letters lower-cased, other bytes unchanged: the words compare in any locale alike.
std::string lowered(const std::string& text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only the first argument is lowered, so the second must be given in lower case or it can never
// match.
bool equalsNoCase(const std::string& a, const char* b) { return lowered(a) == b; }

bool containsNoCase(const std::string& text, const char* word) { return lowered(text).find(word) != std::string::npos; }

// Truncation of a finite double through a 64-bit integer, keeping the low 32 bits.
bool doubleToInt(double d, int& out) {
  // The range is tested before the cast, since converting a double outside the 64-bit range is
  // undefined. The upper bound 2^63 is itself excluded, while -2^63 fits.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return false;
  const std::int64_t wide = static_cast<std::int64_t>(d);
  const int narrow = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
  // Comparing back catches both kinds of loss. 12.5 becomes 12 and differs; 3000000000 wraps to
  // -1294967296 and differs.
  if (static_cast<double>(narrow) != d) return false;
  out = narrow;
  return true;
}

bool doubleToUnsigned(double d, unsigned int& out) {
  // The sign is checked first, so -0.5 is refused although it would truncate to 0. Negative zero
  // is not below 0.0 and converts to 0.
  if (!std::isfinite(d) || d < 0.0 || d >= 9223372036854775808.0) return false;
  const std::int64_t wide = static_cast<std::int64_t>(d);
  const unsigned int narrow = static_cast<unsigned int>(static_cast<std::uint64_t>(wide));
  // 4294967296 keeps 0 in its low 32 bits and is refused here, as is a fraction.
  if (static_cast<double>(narrow) != d) return false;
  out = narrow;
  return true;
}

// Reads a whole-number text; only the whole trimmed text may be consumed.
double parseIntegerText(const std::string& text) {
  const std::string rest = trimText(text);
  if (rest.empty()) raiseConversionFailure();
  // Parsed as a double, so "12.0" passes this step. A fraction passes too; the callers refuse it
  // when they narrow the result.
  const text::ParsedDouble d = text::parseDouble(rest);
  if (d.used != rest.size() || d.outOfRange) raiseConversionFailure();
  return d.value;
}

double parseDoubleText(const std::string& text) {
  // These branches accept whole words only. A text that merely contains "nan" or "inf" falls
  // through to the number parser, whose checks then decide.
  if (containsNoCase(text, "nan")) {
    if (equalsNoCase(trimText(text), "nan")) return std::numeric_limits<double>::quiet_NaN();
  } else if (containsNoCase(text, "inf")) {
    const std::string word = lowered(trimText(text));
    const double inf = std::numeric_limits<double>::infinity();
    if (word == "inf" || word == "+inf") return inf;
    if (word == "-inf") return -inf;
    if (word == "infinity" || word == "+infinity") return inf;
    if (word == "-infinity") return -inf;
  }
  // The failures std::stod raises, for the callers that tell them apart.
  const text::ParsedDouble d = text::parseDouble(text);
  // The three failures differ: "x" has no number at its start, "1e999" is too large, and "1.5x"
  // has a number followed by something other than white space.
  if (d.used == 0) throw std::invalid_argument("stod");
  if (d.outOfRange) throw std::out_of_range("stod");
  for (size_t i = d.used; i < text.size(); ++i)
    if (!isWhite(text[i])) raiseConversionFailure();
  return d.value;
}

bool parseBoolText(const std::string& text) {
  // Built on the first call and kept. The keys are lower case because the lookup lowers the
  // trimmed text; the match is on the whole word, so "yess" fails.
  static const std::map<std::string, bool> words = [] {
    std::map<std::string, bool> w;
    const char* const truth[] = {"1", "true", "yes", "y", "on"};
    const char* const falsity[] = {"0", "false", "no", "n", "off"};
    for (const char* t : truth) w.emplace(t, true);
    for (const char* f : falsity) w.emplace(f, false);
    return w;
  }();
  const auto it = words.find(lowered(trimText(text)));
  if (it == words.end()) raiseConversionFailure();
  return it->second;
}

}  // namespace

std::string trimText(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && isWhite(text[b])) ++b;
  while (e > b && isWhite(text[e - 1])) --e;
  // For blank text the first loop brings b up to e, so the result is empty.
  return text.substr(b, e - b);
}

// Text and doubles share the same narrowing check, so "4.5" and 4.5 are both refused. Bool gives 1
// or 0.
template <>
int valueAs<int>(const OptionValue& value) {
  int out = 0;
  switch (value.index()) {
    case kIndexString:
      if (!doubleToInt(parseIntegerText(std::get<std::string>(value)), out)) raiseConversionFailure();
      return out;
    case kIndexBool:
      return std::get<bool>(value) ? 1 : 0;
    case kIndexDouble:
      if (!doubleToInt(std::get<double>(value), out)) raiseConversionFailure();
      return out;
    case kIndexInt:
      return std::get<int>(value);
    default: {
      const unsigned int u = std::get<unsigned int>(value);
      // 2147483647 is the largest int; a greater unsigned value would otherwise turn negative in
      // the cast.
      if (u > 2147483647u) raiseConversionFailure();
      return static_cast<int>(u);
    }
  }
}

template <>
unsigned int valueAs<unsigned int>(const OptionValue& value) {
  unsigned int out = 0;
  switch (value.index()) {
    case kIndexString:
      if (!doubleToUnsigned(parseIntegerText(std::get<std::string>(value)), out)) raiseConversionFailure();
      return out;
    case kIndexBool:
      return std::get<bool>(value) ? 1u : 0u;
    case kIndexDouble:
      if (!doubleToUnsigned(std::get<double>(value), out)) raiseConversionFailure();
      return out;
    case kIndexInt: {
      const int i = std::get<int>(value);
      // Without this check -1 would wrap to 4294967295.
      if (i < 0) raiseConversionFailure();
      return static_cast<unsigned int>(i);
    }
    default:
      return std::get<unsigned int>(value);
  }
}

// Numeric alternatives cannot fail here, since a double holds every 32-bit integer exactly. Text
// can raise any of the three failures of parseDoubleText.
template <>
double valueAs<double>(const OptionValue& value) {
  switch (value.index()) {
    case kIndexString:
      return parseDoubleText(std::get<std::string>(value));
    case kIndexBool:
      return std::get<bool>(value) ? 1.0 : 0.0;
    case kIndexDouble:
      return std::get<double>(value);
    case kIndexInt:
      return static_cast<double>(std::get<int>(value));
    default:
      return static_cast<double>(std::get<unsigned int>(value));
  }
}

// Text must be one of the listed words, while numbers follow the nonzero rule: the text "2" is
// refused but the integer 2 is true.
template <>
bool valueAs<bool>(const OptionValue& value) {
  switch (value.index()) {
    case kIndexString:
      return parseBoolText(std::get<std::string>(value));
    case kIndexBool:
      return std::get<bool>(value);
    case kIndexDouble: {
      const double d = std::get<double>(value);
      // NaN compares unequal to 0.0 and would count as true without this check; infinities are
      // refused too.
      if (!std::isfinite(d)) raiseConversionFailure();
      return d != 0.0;
    }
    case kIndexInt:
      return std::get<int>(value) != 0;
    default:
      return std::get<unsigned int>(value) != 0u;
  }
}

std::string valueToString(const OptionValue& value) {
  switch (value.index()) {
    case kIndexString:
      return std::get<std::string>(value);
    case kIndexBool:
      return std::get<bool>(value) ? "True" : "False";
    case kIndexDouble: {
      const double d = std::get<double>(value);
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "+inf" : "-inf";
      // Seventeen significant digits are enough to recover the same double when the text is read
      // back. The non-finite texts above are words that parseDoubleText accepts.
      return text::formatG(d, 17);
    }
    case kIndexInt:
      return std::to_string(std::get<int>(value));
    default:
      return std::to_string(std::get<unsigned int>(value));
  }
}

void raiseConversionFailure() { throw boost::bad_get(); }

namespace {

// The assignment happens after the conversion has returned, so a failure leaves out as it was.
// Exceptions other than the three listed pass through to the caller.
template <class T, class Convert>
bool convertCaught(const OptionValue& value, T& out, Convert convert) {
  try {
    out = convert(value);
    return true;
  } catch (const boost::bad_get&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return false;
}

}  // namespace

bool tryConvert(const OptionValue& value, bool& out) { return convertCaught(value, out, valueAs<bool>); }
bool tryConvert(const OptionValue& value, int& out) { return convertCaught(value, out, valueAs<int>); }
bool tryConvert(const OptionValue& value, unsigned int& out) {
  return convertCaught(value, out, valueAs<unsigned int>);
}
bool tryConvert(const OptionValue& value, double& out) { return convertCaught(value, out, valueAs<double>); }
bool tryConvert(const OptionValue& value, std::string& out) { return convertCaught(value, out, valueToString); }

// Returns a reference into the value, so it is valid only as long as that value lives and keeps
// its text.
const std::string& heldText(const OptionValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) return *text;
  raiseConversionFailure();
}

// Streams the held alternative directly, so a double gets the stream's default precision, not the
// 17 digits of valueToString.
std::string printValue(const OptionValue& value) {
  qv::toolbox::text::ClassicStringStream out;
  std::visit([&out](const auto& v) { out << v; }, value);
  return out.str();
}

// Only NaN becomes the marker word; infinities stay doubles.
OptionValue autoValue(double value) {
  if (std::isnan(value)) return OptionValue(std::string(strAuto()));
  return OptionValue(value);
}

namespace details {

std::string formatRangeHead(bool present) { return present ? "{" : ""; }

// Must get the same present flag as formatRangeHead, or the braces in the message do not pair up.
template <>
std::string formatRangeTail<unsigned int>(const unsigned int& bound, bool present) {
  return present ? "; " + std::to_string(bound) + "}" : std::string();
}

}  // namespace details

}  // namespace options
}  // namespace toolbox
}  // namespace qv
