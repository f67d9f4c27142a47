// Texts made from a model's members: the metainfo listing and validation results from
// error statistics.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/statistics/ValidationValues.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace {

// The flag lets NaN and infinite numbers be written; without it the writer stops at the first one
// and the text is cut short. The size is passed on so that the length does not depend on a
// terminating zero.
std::string compactJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteNanAndInfFlag>
      writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// A string as its raw text, any other value as its compact JSON.
std::string valueText(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  return compactJson(value);
}

// Pads the name so that the colon falls in column 28: with an indent of 4 the field is 24 wide,
// and "name" gets 20 spaces. A longer name pushes its colon to the right. An empty name leaves the
// value alone on its line, without indent.
void memberLine(std::string& out, const std::string& indent, const std::string& name, const rapidjson::Value& value) {
  if (!name.empty()) {
    out += indent;
    out += name;
    const std::size_t field = indent.size() < 28 ? 28 - indent.size() : 0;
    if (name.size() < field) out.append(field - name.size(), ' ');
    out += ": ";
  }
  out += valueText(value);
  out += '\n';
}

std::string nameOf(const rapidjson::Value& name) { return std::string(name.GetString(), name.GetStringLength()); }

}  // namespace

std::string QXApproxModelImpl::formatMetainfoListing(const rapidjson::Value& value, const std::string& itemWord,
                                                     const std::string& indent) {
  std::string out;
  if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      const rapidjson::Value& element = value[i];
      out += "  " + itemWord + " # " + std::to_string(i) + "\n";
      // An element that is not an object leaves just its numbered heading.
      if (!element.IsObject()) continue;
      const auto name = element.FindMember("name");
      if (name != element.MemberEnd()) memberLine(out, indent, "name", name->value);
      // The name was already written first; the other members follow in document order.
      for (auto m = element.MemberBegin(); m != element.MemberEnd(); ++m)
        if (m != name) memberLine(out, indent, nameOf(m->name), m->value);
    }
  } else if (value.IsObject()) {
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) memberLine(out, indent, nameOf(m->name), m->value);
  } else {
    // A lone string keeps its JSON quotes here, unlike a string inside a member line.
    out += compactJson(value);
    out += '\n';
  }
  return out;
}

namespace qv {
namespace k4core {
namespace qxapprox {

// Empty statistics remove the stored entry of this kind. Otherwise the model copies the list, so
// the local record may go out of scope after the call.
void setValidationStatistics(QXApproxModelImpl* model, int32_t kind, const model::ErrorStatistics& statistics) {
  if (statistics.empty()) {
    model->setValidationResults(kind, nullptr, false);
    return;
  }
  const ValidationValues record = model::statisticsValidationResult(statistics);
  model->setValidationResults(kind, &record, false);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
