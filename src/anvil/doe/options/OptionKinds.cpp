/*
 * Converts two kinds of option between text and typed values: the list of variable kinds, and the
 * map from a categorical variable's index to its numeric categories. Reading goes through one
 * strict parser for each kind, and the validating methods of the categorical option simply run
 * that parser and drop or ignore its result. Errors are raised as option failures that carry the
 * offending text. The ASCII comparison used for the words is also available to the enumerated
 * options.
 */
#include "anvil/doe/options/OptionKinds.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/format.hpp>
#include <limits>
#include <set>

#include "toolbox/options/JsonParsing.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

std::string asciiUpper(const std::string& text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool asciiEqualIgnoringCase(const std::string& a, const std::string& b) {
  // Upper-casing never changes the length, so the size test can reject unequal words before any
  // copy is made.
  return a.size() == b.size() && asciiUpper(a) == asciiUpper(b);
}

namespace {

// Both directions use this table: writing looks up the value, parsing looks up the word. A new
// kind needs a row here to be readable.
const std::pair<VariableType, const char*> kVariableWords[] = {
    {VariableType::Continuous, "Continuous"}, {VariableType::Integer, "Integer"},
    {VariableType::Discrete, "Discrete"},     {VariableType::Categorical, "Categorical"},
    {VariableType::Stepped, "Stepped"},
};

}  // namespace

VariableTypesOption::VariableTypesOption(std::string name, std::string defaultText)
    : opt::OptionVectorBase<VariableType>(std::move(name), std::move(defaultText)) {}

std::string VariableTypesOption::getEnumeratorName(VariableType value) const {
  for (const auto& w : kVariableWords)
    if (w.first == value) return w.second;
  // A value without a row is written as its number, which parse does not take back.
  return std::to_string(static_cast<long long>(value));
}

// Continuous and Integer give "[Continuous,Integer]"; an empty vector gives "[]".
opt::OptionValue VariableTypesOption::formatValue(const std::vector<VariableType>& value) const {
  std::string out = "[";
  for (size_t i = 0; i < value.size(); ++i) {
    if (i) out += ",";
    out += getEnumeratorName(value[i]);
  }
  return opt::OptionValue(out + "]");
}

std::vector<VariableType> VariableTypesOption::parse(const std::string& text) const {
  std::vector<std::string> elements;
  opt::details::scanVector(
      text,
      [&elements](const std::string& e) {
        elements.push_back(e);
        return true;
      },
      failureFor(text));
  std::vector<VariableType> out;
  out.reserve(elements.size());
  // Each word is a copy because its quotes are peeled off, layer by layer. The length test keeps a
  // bare pair of quotes from shrinking to nothing, so it reaches the lookup and matches no word.
  for (std::string word : elements) {
    while (word.size() > 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    bool found = false;
    for (const auto& w : kVariableWords) {
      if (asciiEqualIgnoringCase(w.second, word)) {
        out.push_back(w.first);
        found = true;
        break;
      }
    }
    if (!found) truePanic(word);
  }
  return out;
}

OptionCategoricalVariables::OptionCategoricalVariables(std::vector<std::string> names, std::string defaultText)
    : opt::OptionBase(std::move(names), std::move(defaultText)) {}

CategoricalMap OptionCategoricalVariables::readAndValidate(const std::string& text) const {
  // The checks below depend on this never returning: each typed read, such as GetInt, is valid
  // only once the test before it has passed.
  const auto fail = [&](const std::string& message) {
    QV_THROW(opt::optionFailure(name()) << ex::ErrValue(text) << ex::ErrWhat(message) << ex::ErrMessage(message));
  };
  static const char* const kPairs =
      "Value should be an JSON array of pairs: categorical_variable_index, [list of numeric categories]";
  rapidjson::Document doc;
  opt::JsonParseError error;
  if (!opt::parseJson(doc, text, error))
    fail((qv::toolbox::text::classicFormat("JSON parse error: %1% (%2%)") % error.message % error.offset).str());
  // Indices and lists alternate in one flat array, as in [0,[2,1],3,[0.5]]. The even size is what
  // makes doc[k + 1] valid in the loop.
  if (!doc.IsArray() || doc.Size() % 2 != 0) fail(kPairs);
  CategoricalMap out;
  for (rapidjson::SizeType k = 0; k < doc.Size(); k += 2) {
    const auto& index = doc[k];
    const auto& list = doc[k + 1];
    // An index written as 1.0 is refused, since rapidjson reads it as a double.
    if (!index.IsInt()) fail(kPairs);
    const int64_t i = index.GetInt();
    if (i < 0) fail("Invalid categorical variable index found: " + std::to_string(i));
    // Must come before the assignment below, which would silently replace the earlier list.
    if (out.count(i)) fail("Duplicated categorical variable index found: " + std::to_string(i));
    if (!list.IsArray()) fail(kPairs);
    // The set both sorts the categories and exposes repeats: [2,1] is stored as 1, 2, while
    // [1,1.0] leaves one value out of two and is refused.
    std::set<double> values;
    for (const auto& v : list.GetArray()) {
      if (!v.IsNumber()) fail(kPairs);
      values.insert(v.GetDouble());
    }
    if (values.size() < list.Size()) fail("Duplicated categories found for categorical variable #" + std::to_string(i));
    // An empty list passes the duplicate test, as 0 is not less than 0, so it needs its own check.
    if (values.empty()) fail("No categories provided for the categorical variable #" + std::to_string(i));
    out[i] = std::vector<double>(values.begin(), values.end());
  }
  return out;
}

CategoricalMap OptionCategoricalVariables::readAndValidate(const opt::OptionsMap& map) const {
  const auto it = findValue(map);
  // An absent option gives an empty map without reading the default text.
  if (it == map.end()) return CategoricalMap();
  return readAndValidate(opt::valueToString(it->second));
}

void OptionCategoricalVariables::validate(const opt::OptionsMap& map) const { readAndValidate(map); }

void OptionCategoricalVariables::validateType(const opt::OptionValue& value) const {
  readAndValidate(opt::valueToString(value));
}

std::string OptionCategoricalVariables::toString(const opt::OptionValue& value) const {
  std::string text = opt::valueToString(value);
  readAndValidate(text);
  // The caller's text comes back unchanged, with its own spacing and order; parsing serves only as
  // a check.
  return text;
}

opt::OptionValue OptionCategoricalVariables::formatValue(const CategoricalMap& map) const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  // The map iterates by ascending index, so the text does not depend on the order of insertion.
  for (const auto& entry : map) {
    writer.Int64(entry.first);
    writer.StartArray();
    for (double v : entry.second) writer.Double(v);
    writer.EndArray();
  }
  writer.EndArray();
  return opt::OptionValue(std::string(buffer.GetString(), buffer.GetSize()));
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
