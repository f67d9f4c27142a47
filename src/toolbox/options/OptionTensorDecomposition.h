#pragma once
// The tensor-decomposition option: a JSON array of arrays that splits the input variables
// into tensor factors, each a group of input indices with an optional technique word
// as its last element, for example [[0,1,"GP"],[2]].

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolbox/options/OptionBase.h"

namespace qv {
namespace k4core {
namespace model {

using qv::toolbox::options::OptionsMap;
using qv::toolbox::options::OptionValue;

// Reads the indices of the categorical input variables from a build's options; installed
// by the tool that owns the categorical-variables option. Without one, no input is
// categorical.
using CategoricalInputsReader = std::vector<std::uint64_t> (*)(const OptionsMap& map);
void setCategoricalInputsReader(CategoricalInputsReader reader);
CategoricalInputsReader categoricalInputsReader();

namespace details {

// One factor as read from the text: its indices in the order written and the table
// position of its technique word (-1: the default technique).
struct RawFactor {
  std::vector<std::uint64_t> indices;
  int word = -1;
};

// Parses and checks the text against the technique words; raises the option failures.
std::vector<RawFactor> parseTensorFactors(const std::string& name, const std::string& text,
                                          const std::vector<std::string>& words);

// Drops the factors made of categorical inputs only and renumbers the others to count
// continuous inputs only; a factor mixing both raises.
void applyCategoricalInputs(const std::string& name, const std::string& text, std::vector<RawFactor>& factors,
                            std::vector<std::uint64_t> categorical);

// Compact JSON of factors given as (indices, technique word).
std::string writeTensorFactors(const std::vector<std::pair<std::vector<std::uint64_t>, std::string>>& factors);

}  // namespace details

template <class E, int n>
class OptionTensorDecomposition : public toolbox::options::OptionBase {
 public:
  struct TensorFactor {
    std::vector<std::uint64_t> indices;  // ascending
    E technique;
  };
  using Decomposition = std::vector<TensorFactor>;

  // parameter: the default factor technique, the value of E used by factors without a
  // technique word.
  OptionTensorDecomposition(std::string name, int parameter)
      : OptionBase(std::move(name), std::string("[]")), parameter_(parameter) {}
  OptionTensorDecomposition(const OptionTensorDecomposition&) = default;

  OptionTensorDecomposition& add(E value, std::string text) {
    words_.emplace_back(value, std::move(text));
    return *this;
  }

  int parameter() const { return parameter_; }
  const std::vector<std::pair<E, std::string>>& words() const { return words_; }

  // Parses and checks a value text.
  Decomposition readAndValidate(const std::string& text) const {
    return toDecomposition(details::parseTensorFactors(name(), text, wordTexts()));
  }

  // The decomposition the map holds (empty when none), with the factors renumbered over
  // the continuous inputs.
  Decomposition get(const OptionsMap& map) const {
    const auto it = findValue(map);
    if (it == map.end()) return {};
    const std::string text = toolbox::options::valueToString(it->second);
    auto raw = details::parseTensorFactors(name(), text, wordTexts());
    const CategoricalInputsReader reader = categoricalInputsReader();
    if (!raw.empty() && reader) details::applyCategoricalInputs(name(), text, raw, reader(map));
    return toDecomposition(raw);
  }

  std::string getEnumeratorName(E value) const {
    for (const auto& w : words_)
      if (w.first == value) return w.second;
    toolbox::options::details::raiseUnnamedEnumerator(name(), static_cast<long long>(value));
  }

  // The compact JSON text of a decomposition; every factor carries its technique word.
  std::string toString(const Decomposition& decomposition) const {
    std::vector<std::pair<std::vector<std::uint64_t>, std::string>> out;
    for (const TensorFactor& f : decomposition) out.emplace_back(f.indices, getEnumeratorName(f.technique));
    return details::writeTensorFactors(out);
  }

  void validate(const OptionsMap& map) const override { get(map); }
  void validateType(const OptionValue& value) const override {
    readAndValidate(toolbox::options::valueToString(value));
  }
  OptionValue readValue(const OptionsMap& map) const override {
    const auto it = map.find(name());
    if (it == map.end()) return OptionValue(std::string("[]"));
    std::string text = toolbox::options::valueToString(it->second);
    readAndValidate(text);
    return OptionValue(std::move(text));
  }
  std::string toString(const OptionValue& value) const override {
    std::string text = toolbox::options::valueToString(value);
    readAndValidate(text);
    return text;
  }

 private:
  std::vector<std::string> wordTexts() const {
    std::vector<std::string> out;
    for (const auto& w : words_) out.push_back(w.second);
    return out;
  }

  Decomposition toDecomposition(const std::vector<details::RawFactor>& raw) const {
    Decomposition out;
    out.reserve(raw.size());
    for (const details::RawFactor& f : raw)
      out.push_back({f.indices, f.word < 0 ? static_cast<E>(parameter_) : words_[static_cast<size_t>(f.word)].first});
    return out;
  }

  std::vector<std::pair<E, std::string>> words_;
  int parameter_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
