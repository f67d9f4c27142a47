#pragma once
// Texts shared by the export generators: the rules for exported function names, the
// declaration words in front of a name, and C comments, literals and macro names.

#include <string>

namespace qv {
namespace k4core {
namespace qx {

// Judges a repaired function name: answers 0 to refuse it.
using ExportWarningCallback = short (*)(const char* warning);

// The name with every character but ASCII letters and digits turned into "_" and a "_"
// in front when it would not start with a letter or "_" (with allowAtPrefix a leading "@"
// is kept and accepted); an empty name gives "_". A name that needs repair raises
// WrongArgumentException with the reasons unless the callback is given and accepts the
// warning; a refused warning raises "Warning is turned to exception: " + the warning.
std::string validateAndFixFunctionName(const std::string& name, ExportWarningCallback warning,
                                       const std::string& formatName, bool allowAtPrefix);

// Splits leading declaration words from the last word of the trimmed text: the prefix
// gets everything before that word (white space included), the word is returned.
std::string splitDeclarationPrefix(const std::string& text, std::string& prefix);

// A C block comment of the text: "/*" and "*/" inside it are broken by "_".
std::string toCComment(const std::string& text);

// Letters and digits upper-cased, every other character "_".
std::string toMacroName(const std::string& name);

// A C string literal of the text. Backslash, quotes and "?" are escaped (no trigraph can
// form), a line feed becomes \n (with a continuation prefix the literal is closed after it and
// a new one follows the prefix), other control characters become
// octal escapes; the result begins with the prefix.
std::string toCStringLiteral(const std::string& text, const std::string& continuationPrefix);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
