// The JSON forms of the vectors of texts and of the lists of them.

#include <boost/format.hpp>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cinttypes>
#include <cstdio>

#include "toolbox/options/OptionVector.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace toolbox {
namespace options {

namespace {

// Raised for a document that is no array, and for an inner value or element of a kind the option
// does not take.
const char* const kNotStrings = "Value must be a JSON vector of vectors of strings.";

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The parsed document; raises the syntax failure through fail.
void parseDocument(const std::string& text, const details::ParseFailure& fail, rapidjson::Document& doc) {
  doc.Parse(text.c_str(), text.size());
  // A failure has to raise here: after a syntax error the document holds no usable value, and the
  // callers go on to read it as an array.
  if (doc.HasParseError())
    fail((qv::toolbox::text::classicFormat("Value must be a valid JSON vector of vectors: %1% (%2%)") %
          rapidjson::GetParseError_En(doc.GetParseError()) % doc.GetErrorOffset())
             .str());
  if (!doc.IsArray()) fail(kNotStrings);
}

// A string value up to its first zero character.
std::string untilZero(const rapidjson::Value& v) { return std::string(v.GetString()); }

// The text of one element of an inner list; false for a kind no list takes.
bool elementText(const rapidjson::Value& v, std::string& out) {
  // Ample for both integer branches: a 64-bit integer needs at most 20 characters and the closing
  // zero.
  char buf[512];
  if (v.IsString()) {
    out = untilZero(v);
  } else if (v.IsBool()) {
    out = v.GetBool() ? "True" : "False";
  } else if (v.IsInt64()) {
    // Tested before the unsigned form, so that branch sees just the integers above
    // 9223372036854775807, such as 18446744073709551615.
    std::snprintf(buf, sizeof buf, "%" PRId64, v.GetInt64());
    out = buf;
  } else if (v.IsUint64()) {
    std::snprintf(buf, sizeof buf, "%" PRIu64, v.GetUint64());
    out = buf;
  } else if (v.IsDouble()) {
    // Reached by numbers with a fraction or an exponent, such as 1.0, and by integers too large
    // for 64 bits.
    out = text::formatF(v.GetDouble());
  } else {
    // Null, objects and arrays nested one level deeper end here; the caller turns false into the
    // failure.
    return false;
  }
  return true;
}

void writeStrings(Writer& w, const std::vector<std::string>& texts) {
  w.StartArray();
  // The size is passed so that a zero character inside a text is written as an escape and does not
  // end the string.
  for (const std::string& t : texts) w.String(t.c_str(), static_cast<rapidjson::SizeType>(t.size()));
  w.EndArray();
}

}  // namespace

OptionValue OptionVector<std::string>::formatValue(const std::vector<std::string>& value) const {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  writeStrings(w, value);
  return OptionValue(std::string(buffer.GetString(), buffer.GetSize()));
}

// Stricter than the list form below: each element must be a JSON string, so ["a", 1] fails here,
// while [["a", 1]] gives "a" and "1" there.
std::vector<std::string> OptionVector<std::string>::parse(const std::string& text) const {
  const details::ParseFailure fail = failureFor(text);
  rapidjson::Document doc;
  parseDocument(text, fail, doc);
  std::vector<std::string> out;
  for (const auto& item : doc.GetArray()) {
    // The kind is checked first because GetString may be called on a string value only.
    if (!item.IsString()) fail(kNotStrings);
    out.push_back(untilZero(item));
  }
  return out;
}

OptionValue OptionVectorsList<std::string>::formatValue(const std::vector<std::vector<std::string>>& value) const {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartArray();
  for (const auto& inner : value) writeStrings(w, inner);
  w.EndArray();
  return OptionValue(std::string(buffer.GetString(), buffer.GetSize()));
}

std::vector<std::vector<std::string>> OptionVectorsList<std::string>::parse(const std::string& text) const {
  const details::ParseFailure fail = failureFor(text);
  rapidjson::Document doc;
  parseDocument(text, fail, doc);
  std::vector<std::vector<std::string>> out;
  for (const auto& inner : doc.GetArray()) {
    if (!inner.IsArray()) fail(kNotStrings);
    // The inner list is added before its elements are read, so an empty one is kept: [[], ["a"]]
    // gives two lists, the first empty.
    out.emplace_back();
    for (const auto& item : inner.GetArray()) {
      std::string element;
      if (!elementText(item, element)) fail(kNotStrings);
      out.back().push_back(std::move(element));
    }
  }
  return out;
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
