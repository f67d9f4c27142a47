/*
 * Parses JSON text into a RapidJSON document with a bound on nesting. The reader sends its events
 * to a handler that counts open brackets and forwards them to the document, which builds the
 * value. A handler that returns false stops the reader, and parseJson then turns the result into a
 * message and an offset.
 */
#include "toolbox/options/JsonParsing.h"
#include "toolbox/text/ClassicFormat.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <boost/format.hpp>

namespace qv {
namespace toolbox {
namespace options {

namespace {

// Passes the parser's events on to the document and stops the parse at the first array
// or object that would open one level more than the limit.
class DepthLimitedHandler {
 public:
  explicit DepthLimitedHandler(rapidjson::Document& target) : target_(target) {}

  bool tooDeep() const { return tooDeep_; }

  bool Null() { return target_.Null(); }
  bool Bool(bool b) { return target_.Bool(b); }
  bool Int(int i) { return target_.Int(i); }
  bool Uint(unsigned i) { return target_.Uint(i); }
  bool Int64(int64_t i) { return target_.Int64(i); }
  bool Uint64(uint64_t i) { return target_.Uint64(i); }
  bool Double(double d) { return target_.Double(d); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return target_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return target_.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return target_.Key(text, length, copy); }
  // open() comes first, so the document does not see a bracket that is refused.
  bool StartObject() { return open() && target_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return target_.EndObject(members);
  }
  bool StartArray() { return open() && target_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return target_.EndArray(elements);
  }

 private:
  bool open() {
    // Depth counts the brackets now open: with 256 open the next one is refused, while siblings
    // such as [[],[]] reach just 2.
    if (depth_ == kJsonDepthLimit) {
      tooDeep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  rapidjson::Document& target_;
  unsigned depth_ = 0;
  // The reader reports a stop by the handler with a general termination code, so this flag is what
  // identifies the depth limit as the cause.
  bool tooDeep_ = false;
};

}  // namespace

bool parseJson(rapidjson::Document& document, const char* text, std::size_t length, JsonParseError& error,
               bool allowNanAndInf) {
  // Kept outside the lambda because Populate returns the document and not the parse result.
  rapidjson::ParseResult result;
  bool tooDeep = false;
  auto generate = [&](rapidjson::Document& target) {
    rapidjson::MemoryStream stream(text, length);
    DepthLimitedHandler handler(target);
    rapidjson::Reader reader;
    // The flags are template arguments, so the choice at run time needs two instantiations. The
    // iterative flag keeps nesting off the call stack.
    result = allowNanAndInf
                 ? reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag>(stream, handler)
                 : reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
    tooDeep = handler.tooDeep();
    // Populate takes over the built value when this is true; otherwise the document keeps the null
    // set below.
    return !result.IsError();
  };
  document.SetNull();
  document.Populate(generate);
  if (!result.IsError()) return true;
  if (tooDeep) {
    // The offset is that of the bracket that opens the level beyond the limit.
    error.message = (qv::toolbox::text::classicFormat("The document nests arrays and objects deeper than %1% levels.") %
                     kJsonDepthLimit)
                        .str();
  } else {
    error.message = rapidjson::GetParseError_En(result.Code());
  }
  error.offset = result.Offset();
  return false;
}

bool parseJson(rapidjson::Document& document, const std::string& text, JsonParseError& error) {
  return parseJson(document, text.data(), text.size(), error);
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
