#pragma once
// JSON texts of option values: the pretty writer of the options manager's texts, one
// JSON value read as an option value, and a JSON object of options read into a map.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "toolbox/options/JsonParsing.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace k4core {
namespace qx {

// Writes a JSON text with two-space indentation, arrays on one line and ASCII output
// (every character outside ASCII as a \uXXXX escape). When any key or string cannot be
// written (it is not valid UTF-8), the text is "{}".
class PrettyJsonText {
 public:
  PrettyJsonText();
  PrettyJsonText(const PrettyJsonText&) = delete;
  PrettyJsonText& operator=(const PrettyJsonText&) = delete;
  ~PrettyJsonText();

  void startObject();
  void endObject();
  void key(const std::string& text);
  void string(const std::string& text);
  // An array of strings, written on one line.
  void strings(const std::vector<std::string>& texts);

  std::string text() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using toolbox::options::JsonParseError;

// Reads one JSON value given as text (white space allowed around it, nothing after it)
// as the text value of one option: a string gives its decoded content, null an empty
// text, any other value the text exactly as passed. False, with the error filled in,
// when the text does not parse or nests deeper than the JSON depth limit; value is then
// left as it was.
bool jsonTextToOptionValue(const char* text, toolbox::options::OptionValue& value, JsonParseError& error);

// Reads a JSON object of options into the map, replacing its contents: booleans as bool,
// strings as their content, whole numbers as unsigned int or int when they fit, other
// numbers as double, null as an empty text, arrays and objects as their compact JSON
// text. Members with an empty name are skipped; names that differ only in case are one
// entry holding the later value under the first spelling. An empty text empties the map.
// A null text raises NullPointerException; text that does not parse, nests deeper than
// the JSON depth limit or whose root is not an object raises WrongArgumentException; the
// map is then left as it was.
void readJsonOptions(const char* text, toolbox::options::OptionsMap& map);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
