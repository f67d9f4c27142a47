#include "anvil/dr/ModelInfoDocument.h"

#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/qx/options/JsonNumbers.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>

namespace qv {
namespace k4core {
namespace qxdr {

namespace {

using PrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// At most 15 decimal places, except that a number too small to show a digit within them
// (below 1e-15 in magnitude, such as the eigenvalues of a sample of tiny scale) is written
// with its exponent instead of as 0.0.
class InfoWriter : public PrettyWriter {
 public:
  explicit InfoWriter(rapidjson::StringBuffer& buffer) : PrettyWriter(buffer) { SetMaxDecimalPlaces(kDecimals); }
  bool Double(double d) {
    if (d == 0 || !(std::fabs(d) < 1e-15)) return PrettyWriter::Double(d);
    SetMaxDecimalPlaces(kDefaultMaxDecimalPlaces);
    const bool written = PrettyWriter::Double(d);
    SetMaxDecimalPlaces(kDecimals);
    return written;
  }

 private:
  static constexpr int kDecimals = 15;
};

}  // namespace

std::string finishModelInfo(rapidjson::Document& document, rapidjson::Value& root,
                            const toolbox::options::OptionsMap& options, bool stopped) {
  auto& a = document.GetAllocator();
  if (stopped && root.HasMember("Builder") && root["Builder"].IsObject()) root["Builder"].AddMember("Stopped", true, a);
  rapidjson::Document written(&a);
  written.Parse<rapidjson::kParseNanAndInfFlag>(qxapprox::ModelInfo::optionsJson(options).c_str());
  root.AddMember("Options",
                 written.HasParseError() ? rapidjson::Value(rapidjson::kObjectType) : rapidjson::Value(written, a), a);
  document.AddMember("DimensionReduction", root, a);
  qx::replaceNonFiniteNumbers(document);
  rapidjson::StringBuffer buffer;
  InfoWriter writer(buffer);
  writer.SetIndent(' ', 2);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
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
