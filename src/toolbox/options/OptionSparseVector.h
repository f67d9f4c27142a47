#pragma once
// Sparse vector options: one value for every component or a vector of per-component
// values, and the per-output wrappers that can reorder or select the entries of such
// values when the outputs of a model are rearranged.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolbox/options/OptionVector.h"

namespace qv {
namespace toolbox {
namespace options {

// A parsed sparse value: a list (values set, maybe empty), a scalar (scalar set) or
// nothing (both empty).
template <class T>
struct VectorWithDefault {
  std::shared_ptr<std::vector<T>> values;
  std::optional<T> scalar;

  bool isList() const { return static_cast<bool>(values); }
  bool isScalar() const { return !values && scalar.has_value(); }
  bool isNothing() const { return !values && !scalar; }
  // The element of component i.
  const T& at(size_t i) const { return values ? (*values)[i] : *scalar; }
};

template <class T>
class OptionSparseVectorBase : public details::ParsedTextOption<VectorWithDefault<T>> {
 public:
  OptionSparseVectorBase(std::string name, std::string defaultText)
      : details::ParsedTextOption<VectorWithDefault<T>>(std::move(name), std::move(defaultText), "sparse array") {}
  OptionSparseVectorBase(const OptionSparseVectorBase&) = default;

 protected:
  // Scans the sparse syntax with one element conversion for list elements and scalars.
  template <class Convert>
  VectorWithDefault<T> parseWith(const std::string& text, const Convert& convert) const {
    VectorWithDefault<T> out;
    details::scanSparse(
        text, [&out] { out.values = std::make_shared<std::vector<T>>(); },
        [&](const std::string& e) {
          T v{};
          if (!convert(e, v)) return false;
          out.values->push_back(std::move(v));
          return true;
        },
        [&](const std::string& e) {
          T v{};
          if (!convert(e, v)) return false;
          out.scalar = std::move(v);
          return true;
        },
        this->failureFor(text));
    return out;
  }

  // "[]" for nothing or an empty list, "[a,b]" for a list, the bare element for a scalar.
  template <class Write>
  OptionValue formatWith(const VectorWithDefault<T>& value, const Write& write) const {
    if (value.isScalar()) return OptionValue(write(*value.scalar));
    std::string out = "[";
    if (value.values)
      for (size_t i = 0; i < value.values->size(); ++i) {
        if (i) out += ",";
        out += write((*value.values)[i]);
      }
    return OptionValue(out + "]");
  }
};

template <class T>
class OptionSparseVector : public OptionSparseVectorBase<T> {
 public:
  OptionSparseVector(std::string name, std::string defaultText)
      : OptionSparseVectorBase<T>(std::move(name), std::move(defaultText)) {}
  OptionSparseVector(const OptionSparseVector&) = default;

  VectorWithDefault<T> parse(const std::string& text) const override {
    return this->parseWith(text, [](const std::string& e, T& v) { return details::convertElement(e, v); });
  }
  OptionValue formatValue(const VectorWithDefault<T>& value) const override {
    return this->formatWith(value, [](const T& v) { return valueToString(OptionValue(v)); });
  }
};

template <class E>
class OptionSparseEnumVector : public OptionSparseVectorBase<E> {
 public:
  using Words = std::map<std::string, E, AsciiCaseLess>;

  OptionSparseEnumVector(std::string name, std::string defaultText)
      : OptionSparseVectorBase<E>(std::move(name), std::move(defaultText)) {}
  OptionSparseEnumVector(const OptionSparseEnumVector& other)
      : OptionSparseVectorBase<E>(other), words_(other.words_), valueAliases_(other.valueAliases_) {
    this->requireTextDefault();
  }

  // Adds a word unless it is present already (in any letter case); the empty word is
  // allowed.
  OptionSparseEnumVector& add(E value, const std::string& word) {
    words_.emplace(word, value);
    return *this;
  }
  // Writes value with the word of shownAs.
  OptionSparseEnumVector& addValueAlias(E value, E shownAs) {
    valueAliases_[value] = shownAs;
    return *this;
  }

  const Words& words() const { return words_; }

  std::string getEnumeratorName(E value) const {
    std::vector<E> seen;
    for (auto alias = valueAliases_.find(value); alias != valueAliases_.end(); alias = valueAliases_.find(value)) {
      // An alias chain that comes back to a value already seen names no word.
      if (std::find(seen.begin(), seen.end(), value) != seen.end()) break;
      seen.push_back(value);
      value = alias->second;
    }
    for (const auto& w : words_)
      if (w.second == value) return w.first;
    details::raiseUnnamedEnumerator(this->name(), static_cast<long long>(value));
  }

  VectorWithDefault<E> parse(const std::string& text) const override {
    return this->parseWith(text, [this](const std::string& e, E& v) {
      std::string word = e;
      if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
      const auto it = words_.find(word);
      if (it == words_.end()) return false;
      v = it->second;
      return true;
    });
  }

  OptionValue formatValue(const VectorWithDefault<E>& value) const override {
    return this->formatWith(value, [this](const E& v) { return getEnumeratorName(v); });
  }

 private:
  Words words_;
  std::map<E, E> valueAliases_;
};

namespace details {
// "Index of element (<index>) exceeds vector option length (<length>).\n"<name>"="<text>""
[[noreturn]] void raiseIndexBeyondLength(const std::string& name, const std::string& text, size_t length,
                                         std::uint64_t index);
}  // namespace details

// The elements at the indices, in index order (an index may repeat).
template <class T, class Opt>
std::vector<T> rearrange_components(const std::vector<T>& value, const std::vector<std::uint64_t>& indices,
                                    const Opt& option) {
  if (indices.empty() || value.empty()) return {};
  const std::uint64_t largest = *std::max_element(indices.begin(), indices.end());
  if (largest >= value.size())
    details::raiseIndexBeyondLength(option.name(), valueToString(option.formatValue(value)), value.size(), largest);
  std::vector<T> out;
  out.reserve(indices.size());
  for (const std::uint64_t i : indices) out.push_back(value[static_cast<size_t>(i)]);
  return out;
}

// A scalar stays the scalar; a list becomes the selected list, or a scalar when all the
// selected entries are equal.
template <class T, class Opt>
VectorWithDefault<T> rearrange_components(const VectorWithDefault<T>& value, const std::vector<std::uint64_t>& indices,
                                          const Opt& option) {
  if (indices.empty() || value.isNothing() || (value.values && value.values->empty())) return {};
  if (value.values) {
    const std::uint64_t largest = *std::max_element(indices.begin(), indices.end());
    if (largest >= value.values->size())
      details::raiseIndexBeyondLength(option.name(), valueToString(option.formatValue(value)), value.values->size(),
                                      largest);
  }
  const T& first = value.at(static_cast<size_t>(indices.front()));
  bool allEqual = true;
  for (const std::uint64_t i : indices) allEqual = allEqual && value.at(static_cast<size_t>(i)) == first;
  VectorWithDefault<T> out;
  if (allEqual) {
    out.scalar = first;
    return out;
  }
  out.values = std::make_shared<std::vector<T>>();
  for (const std::uint64_t i : indices) out.values->push_back(value.at(static_cast<size_t>(i)));
  return out;
}

// Options whose per-output entries follow the outputs when they are reordered or split.
class RearrangeableOutputsOption {
 public:
  virtual ~RearrangeableOutputsOption() = default;
  // The option's text with its per-output entries taken in the order of the indices.
  virtual OptionValue rearrange(const OptionsMap& map, const std::vector<std::uint64_t>& indices) const = 0;
};

template <class V>
class ComponentwiseAffectedVector : public V, public RearrangeableOutputsOption {
 public:
  explicit ComponentwiseAffectedVector(V option) : V(option) {}
  ComponentwiseAffectedVector(const ComponentwiseAffectedVector&) = default;

  OptionValue rearrange(const OptionsMap& map, const std::vector<std::uint64_t>& indices) const override {
    const auto parsed = this->parse(this->effectiveText(map));
    return this->formatValue(rearrange_components(parsed, indices, *this));
  }
};

// Marks, by its type, an option whose values are affected by training on discrete
// classes.
template <class V, int n>
class DiscreteTrainingAffectedVector : public V {
 public:
  explicit DiscreteTrainingAffectedVector(V option) : V(option) {}
  DiscreteTrainingAffectedVector(const DiscreteTrainingAffectedVector&) = default;
};

}  // namespace options
}  // namespace toolbox
}  // namespace qv
