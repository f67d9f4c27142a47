#pragma once
// Option kinds of the design-of-experiments tool: enumerated options and the list of
// variable kinds whose words compare in ASCII letter case (whatever the process locale),
// and the categorical-variables option, a JSON list of variable indices and their
// admissible values.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "anvil/doe/options/Enumerations.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace opt = qv::toolbox::options;

// ASCII letters upper-cased; every other byte unchanged.
std::string asciiUpper(const std::string& text);
bool asciiEqualIgnoringCase(const std::string& a, const std::string& b);

// An enumerated option whose words match in ASCII letter case.
template <class E>
class DoEOptionEnum : public opt::OptionEnum<E> {
 public:
  using Enumerators = typename opt::OptionEnum<E>::Enumerators;
  DoEOptionEnum(std::string name, E defaultValue, Enumerators enumerators)
      : opt::OptionEnum<E>(std::move(name), defaultValue, std::move(enumerators)) {}

  E convertToEnumValue(const opt::OptionValue& value) const override {
    if (value.index() == opt::kIndexString) {
      const std::string& word = std::get<std::string>(value);
      for (const auto& entry : this->enumerators())
        if (asciiEqualIgnoringCase(entry.second, word)) return entry.first;
      opt::details::raiseUnknownEnumValue(this->name(), value, this->words());
    }
    return opt::OptionEnum<E>::convertToEnumValue(value);
  }
};

// A list of variable kinds written as words: [Continuous, Integer]. Elements may be
// quoted; numbers are not accepted.
class VariableTypesOption : public opt::OptionVectorBase<VariableType> {
 public:
  VariableTypesOption(std::string name, std::string defaultText);
  VariableTypesOption(const VariableTypesOption&) = default;

  std::string getEnumeratorName(VariableType value) const;
  opt::OptionValue formatValue(const std::vector<VariableType>& value) const override;
  std::vector<VariableType> parse(const std::string& text) const override;
  // The kinds of the map's value, or of the default when the map holds none.
  std::vector<VariableType> read(const opt::OptionsMap& map) const { return parse(effectiveText(map)); }
};

// Variable index to its admissible values, ascending and distinct.
using CategoricalMap = std::map<int64_t, std::vector<double>>;

class OptionCategoricalVariables : public opt::OptionBase {
 public:
  OptionCategoricalVariables(std::vector<std::string> names, std::string defaultText);
  OptionCategoricalVariables(const OptionCategoricalVariables&) = default;

  void validate(const opt::OptionsMap& map) const override;
  void validateType(const opt::OptionValue& value) const override;
  std::string toString(const opt::OptionValue& value) const override;

  // The map's value read; an empty map when the option is absent.
  CategoricalMap readAndValidate(const opt::OptionsMap& map) const;
  // One text read; raises WrongOptionException naming this option.
  CategoricalMap readAndValidate(const std::string& text) const;
  // The compact JSON text of a map: [0,[1.0,2.0],3,[0.5]].
  opt::OptionValue formatValue(const CategoricalMap& map) const;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
