/*
 * Converts between JSON text and option values with rapidjson, in both directions. Reading parses
 * the whole text into a document before the caller's output is touched, so a failed parse leaves
 * that value or map unchanged. Writing goes through a pretty writer whose first recorded failure
 * stops later writes and turns the final text into an empty object. Arrays and objects found
 * inside an options object are written back to text by a second, compact writer with the same
 * ASCII output.
 */
#include "anvil/qx/options/QXJsonUtilities.h"

#include <boost/format.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;
using toolbox::options::OptionsMap;
using toolbox::options::OptionValue;

namespace {

using AsciiBuffer = rapidjson::GenericStringBuffer<rapidjson::ASCII<>>;
using AsciiPrettyWriter = rapidjson::PrettyWriter<AsciiBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
using AsciiWriter = rapidjson::Writer<AsciiBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;

rapidjson::SizeType jsonLength(const std::string& text) { return static_cast<rapidjson::SizeType>(text.size()); }

// A member value of an options object: the typed value of its JSON kind.
OptionValue memberValue(const rapidjson::Value& value) {
  // The order of the number tests fixes the stored type. 5 passes both IsUint and IsInt and
  // becomes unsigned because IsUint comes first; -5 passes IsInt; 4294967296 fits neither and,
  // like 5.0, ends as a double.
  if (value.IsBool()) return OptionValue(value.GetBool());
  if (value.IsString()) return OptionValue(std::string(value.GetString(), value.GetStringLength()));
  if (value.IsUint()) return OptionValue(value.GetUint());
  if (value.IsInt()) return OptionValue(value.GetInt());
  if (value.IsNumber()) return OptionValue(value.GetDouble());
  if (value.IsNull()) return OptionValue(std::string());
  // Arrays and objects are what remains here.
  AsciiBuffer buffer;
  AsciiWriter writer(buffer);
  value.Accept(writer);
  return OptionValue(std::string(buffer.GetString(), buffer.GetSize()));
}

}  // namespace

struct PrettyJsonText::Impl {
  // Must stay declared before the writer, which is built on a reference to it; members are
  // constructed in declaration order.
  AsciiBuffer buffer;
  AsciiPrettyWriter writer{buffer};
  bool failed = false;

  Impl() {
    writer.SetIndent(' ', 2);
    writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  }
};

PrettyJsonText::PrettyJsonText() : impl_(new Impl) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header merely
// declares that type.
PrettyJsonText::~PrettyJsonText() = default;

// After a failed write the writer's state is left as it is: nothing more is written.
void PrettyJsonText::startObject() {
  if (!impl_->failed) impl_->failed = !impl_->writer.StartObject();
}

void PrettyJsonText::endObject() {
  if (!impl_->failed) impl_->failed = !impl_->writer.EndObject();
}

void PrettyJsonText::key(const std::string& text) {
  if (!impl_->failed) impl_->failed = !impl_->writer.Key(text.data(), jsonLength(text));
}

void PrettyJsonText::string(const std::string& text) {
  if (!impl_->failed) impl_->failed = !impl_->writer.String(text.data(), jsonLength(text));
}

void PrettyJsonText::strings(const std::vector<std::string>& texts) {
  if (impl_->failed) return;
  impl_->writer.StartArray();
  // Goes through string(), so one bad element sets the flag, the remaining elements are skipped
  // and the array is left open.
  for (const std::string& t : texts) string(t);
  if (!impl_->failed) impl_->writer.EndArray();
}

std::string PrettyJsonText::text() const {
  // IsComplete holds once a root exists and each opened level is closed, so asking for the text
  // before the last endObject also gives "{}".
  if (impl_->failed || !impl_->writer.IsComplete()) return "{}";
  return std::string(impl_->buffer.GetString(), impl_->buffer.GetSize());
}

bool jsonTextToOptionValue(const char* text, OptionValue& value, JsonParseError& error) {
  rapidjson::Document doc;
  if (!toolbox::options::parseJson(doc, text, std::strlen(text), error)) return false;
  // For the kinds other than string and null the parse serves as a syntax check: " 12.50 " is
  // stored with its blanks and its trailing zero.
  if (doc.IsString())
    value = OptionValue(std::string(doc.GetString(), doc.GetStringLength()));
  else if (doc.IsNull())
    value = OptionValue(std::string());
  else
    value = OptionValue(std::string(text));
  return true;
}

void readJsonOptions(const char* text, OptionsMap& map) {
  if (!text) QV_THROW(ex::NullPointerException());
  // Tested before parsing, since the parser reports an empty text as an error. A text of blanks is
  // not caught here and does fail.
  if (!*text) {
    map.clear();
    return;
  }
  rapidjson::Document doc;
  JsonParseError error;
  if (!toolbox::options::parseJson(doc, text, std::strlen(text), error)) {
    const std::string message = (qv::toolbox::text::classicFormat("Failed to parse JSON options list: %1% (%2%)") %
                                 error.message % error.offset)
                                    .str();
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
  }
  if (!doc.IsObject()) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Failed to parse JSON options list: object must be a root element."));
  }
  // Built with the target's comparator, so names are matched during reading as the target matches
  // them, and filled aside until the final swap.
  OptionsMap read(map.key_comp());
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    std::string name(it->name.GetString(), it->name.GetStringLength());
    if (name.empty()) continue;
    OptionValue value = memberValue(it->value);
    // Assigning through the iterator replaces the value but not the key, which is how the first
    // spelling of a repeated name survives.
    const auto found = read.find(name);
    if (found != read.end())
      found->second = std::move(value);
    else
      read.emplace(std::move(name), std::move(value));
  }
  map.swap(read);
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
