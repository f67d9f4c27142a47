/*
 * Turns names and free text into pieces that fit into generated source code: identifiers,
 * comments, macro names and string literals. The functions share no state and can be called in any
 * order. Characters are classified by plain ASCII ranges, so the results do not depend on the
 * locale.
 */
#include "anvil/approx/export/ExportTexts.h"

#include "toolbox/exception/Exception.h"

#include <cstdio>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string validateAndFixFunctionName(const std::string& name, ExportWarningCallback warning,
                                       const std::string& formatName, bool allowAtPrefix) {
  std::string result;
  bool replaced = false;
  bool prefixed = false;
  if (name.empty()) {
    // Neither flag is set for an empty name, so the message gives no reason beyond the invalid or
    // altered name.
    result = "_";
  } else {
    std::size_t i = 0;
    if (allowAtPrefix && name[0] == '@') {
      result += '@';
      i = 1;
    }
    for (; i < name.size(); ++i) result += asciiLetter(name[i]) || asciiDigit(name[i]) ? name[i] : '_';
    // Compared before the underscore is added, so that the two reasons stay separate: "2d" becomes
    // "_2d" with prefixed alone, while "2-d" becomes "_2_d" with both.
    replaced = result != name;
    if (!result.empty() && !asciiLetter(result[0]) && result[0] != '_' && !(allowAtPrefix && result[0] == '@')) {
      result.insert(result.begin(), '_');
      prefixed = true;
    }
  }
  if (result == name) return result;
  const std::string head = "The \"" + formatName + "\" model name \"" + name + "\"";
  const std::string first = name.empty() ? std::string() : name.substr(0, 1);
  if (!warning) {
    std::string text = head + " is invalid:";
    if (replaced) text += "\n- some characters are not supported by the \"" + formatName + "\" format";
    if (prefixed) text += "\n- '" + first + "' must not be the first character.";
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(text));
  }
  std::string text = head + " has been altered to \"" + result + "\".";
  if (replaced)
    text += " Some characters have been replaced with underscores because thay are not supported by the \"" +
            formatName + "\" format.";
  if (prefixed) text += " Leading underscore has been added because '" + first + "' must not be the first character.";
  // The callback decides: zero turns the repair into an error, any other value accepts the altered
  // name.
  if (warning(text.c_str()) == 0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Warning is turned to exception: " + text));
  return result;
}

// Splits off the last word: " __stdcall myModel " gives "myModel" and the prefix "__stdcall ",
// whose trailing blank lets the two be joined again. A single word leaves the prefix empty. The
// two arguments must be different strings, as prefix is cleared before text is read.
std::string splitDeclarationPrefix(const std::string& text, std::string& prefix) {
  prefix.clear();
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  std::size_t last = end;
  while (last > begin && !blank(text[last - 1])) --last;
  if (last > begin) prefix = text.substr(begin, last - begin);
  return text.substr(last, end - last);
}

std::string toCComment(const std::string& text) {
  std::string t = text;
  if (t.size() >= 2) {
    for (std::size_t at; (at = t.find("/*")) != std::string::npos;) t[at] = '_';
    for (std::size_t at; (at = t.find("*/")) != std::string::npos;) t[at + 1] = '_';
  }
  return "/* " + t + " */";
}

std::string toMacroName(const std::string& name) {
  std::string m;
  for (char c : name) {
    if (asciiLetter(c))
      m += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    else
      m += asciiDigit(c) ? c : '_';
  }
  return m;
}

std::string toCStringLiteral(const std::string& text, const std::string& continuationPrefix) {
  std::string body;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'' || c == '"' || c == '?') {
      body += '\\';
      body += c;
    } else if (c == '\n') {
      // With a prefix, the literal is closed after the \n escape and a new one begins behind the
      // prefix; the C compiler joins adjacent literals.
      body += continuationPrefix.empty() ? "\\n" : "\\n\"" + continuationPrefix + "\"";
    } else if (u < 0x20 || u == 0x7f) {
      char esc[5];
      // Always three octal digits, the most an octal escape can take, so a digit that follows
      // stays separate: byte 1 before "7" gives \0017.
      std::snprintf(esc, sizeof esc, "\\%03o", u);
      body += esc;
    } else {
      body += c;
    }
  }
  return continuationPrefix + "\"" + body + "\"";
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
