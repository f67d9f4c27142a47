#pragma once
// Reading JSON text that comes from outside. Every JSON reader of the library parses
// through parseJson: the parser keeps its state on the heap, never on the call stack, and
// refuses documents whose arrays and objects nest deeper than kJsonDepthLimit, so a
// hostile text can exhaust neither the stack of the parser nor that of the code that
// walks the document afterwards.

#include <rapidjson/fwd.h>

#include <cstddef>
#include <string>

namespace qv {
namespace toolbox {
namespace options {

// The deepest nesting of arrays and objects a document may have.
constexpr unsigned kJsonDepthLimit = 256;

// Where and why a JSON text does not parse: the parser's English message and the byte
// offset of the error.
struct JsonParseError {
  std::string message;
  std::size_t offset = 0;
};

// Parses length bytes of text (white space allowed around the value, nothing after it)
// into document. False, with error filled in, when the text does not parse or nests too
// deeply; document then holds null. With allowNanAndInf the words NaN, Inf, Infinity and
// their negations are read as numbers.
bool parseJson(rapidjson::Document& document, const char* text, std::size_t length, JsonParseError& error,
               bool allowNanAndInf = false);
bool parseJson(rapidjson::Document& document, const std::string& text, JsonParseError& error);

}  // namespace options
}  // namespace toolbox
}  // namespace qv
