#include "anvil/dr/ModelInfoDocument.h"

#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/qx/options/JsonNumbers.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace qv {
namespace k4core {
namespace qxdr {

std::string finishModelInfo(rapidjson::Document& document, rapidjson::Value& root,
                            const toolbox::options::OptionsMap& options, bool stopped) {
  auto& a = document.GetAllocator();
  if (stopped && root.HasMember("Builder") && root["Builder"].IsObject())
    root["Builder"].AddMember("Stopped", true, a);
  rapidjson::Document written(&a);
  written.Parse<rapidjson::kParseNanAndInfFlag>(qxapprox::ModelInfo::optionsJson(options).c_str());
  root.AddMember("Options",
                 written.HasParseError() ? rapidjson::Value(rapidjson::kObjectType) : rapidjson::Value(written, a), a);
  document.AddMember("DimensionReduction", root, a);
  qx::replaceNonFiniteNumbers(document);
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  writer.SetMaxDecimalPlaces(15);
  return document.Accept(writer) ? std::string(buffer.GetString()) : std::string();
}

std::vector<std::string> usedOptionsReport(const toolbox::options::OptionsMap& options) {
  if (options.empty()) return {"The changed options are really not used"};
  std::vector<std::string> lines{"The following options are really used:"};
  for (const auto& entry : options) lines.push_back(qxapprox::formatOptionEntry(entry));
  return lines;
}

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
