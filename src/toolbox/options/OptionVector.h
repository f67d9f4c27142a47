#pragma once
// Vector options: values written in the bracket syntax [1,2,3], lists of such vectors,
// and vectors of enumerator words; vectors of texts and lists of them are JSON arrays of
// strings instead (["a","b"], [["a"],[]]). The effective value of a vector option is
// always its text; every check parses the text again, and a tool obtains the elements
// with parse(readValue(map)).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "toolbox/options/OptionBase.h"
#include "toolbox/options/VectorSyntax.h"

namespace qv {
namespace toolbox {
namespace options {

namespace details {

// Re-raises a failure of turning a value into text and parsing it: option failures pass,
// any other std::exception becomes "Wrong option '<name>' value type! Value '<value>' is
// not convertible to <target>!". Call from inside a catch block.
[[noreturn]] void rethrowVectorParseFailure(const std::string& name, const OptionValue& value, const char* target);

// The failure callback of one parse: TagName, TagValue = the whole text, TagMessage.
ParseFailure parseFailure(const std::string& name, const std::string& text);

// "Incorrect OptionVector value specified!" for an unknown enumerator word.
[[noreturn]] void raiseIncorrectVectorWord(const std::string& name, const std::string& word);

// Converts one element text to T; false when it does not convert.
template <class T>
bool convertElement(const std::string& element, T& out) {
  return tryConvert(OptionValue(element), out);
}
inline bool convertElement(const std::string& element, std::string& out) {
  out = element;
  return true;
}
// A 64-bit unsigned element: decimal digits only, at most 2^64 - 1.
bool convertElement(const std::string& element, std::uint64_t& out);

// The text of one element, as the options write values.
template <class T>
std::string elementText(const T& value) {
  return valueToString(OptionValue(value));
}
inline std::string elementText(std::uint64_t value) { return std::to_string(value); }

// The words of an enumerator table joined for a text form: the first word of each value
// in table order, or the value's decimal number when it has none.
template <class E, class Words>
std::string wordOf(const Words& words, E value) {
  for (const auto& w : words)
    if (w.second == value) return w.first;
  return std::to_string(static_cast<long long>(value));
}

template <class T>
std::string joinValues(const std::vector<T>& values, const char* separator) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += separator;
    out += elementText(values[i]);
  }
  return out;
}

// The behaviour shared by every option whose value is a text in a vector syntax: the
// text is checked by parsing and kept as it was given.
template <class Parsed>
class ParsedTextOption : public OptionBase {
 public:
  using ParsedValue = Parsed;

  ParsedTextOption(std::string name, std::string defaultText, const char* target)
      : OptionBase(std::move(name), std::move(defaultText)), target_(target) {}
  ParsedTextOption(const ParsedTextOption& other) : OptionBase(other), target_(other.target_) {}

  virtual OptionValue formatValue(const Parsed& value) const = 0;
  virtual Parsed parse(const std::string& text) const = 0;

  void validate(const OptionsMap& map) const override { parse(effectiveText(map)); }

  void validateType(const OptionValue& value) const override {
    try {
      parse(valueToString(value));
    } catch (...) {
      rethrowVectorParseFailure(name(), value, target_);
    }
  }

  OptionValue readValue(const OptionsMap& map) const override {
    std::string text = effectiveText(map);
    parse(text);
    return OptionValue(std::move(text));
  }

  // The text of the stored value, or of the default when the map holds none.
  std::string effectiveText(const OptionsMap& map) const {
    const auto it = findValue(map);
    return valueToString(it == map.end() ? defaultValue() : it->second);
  }

 protected:
  ParseFailure failureFor(const std::string& text) const { return parseFailure(name(), text); }

  // Copies of table-carrying kinds insist on a text default.
  void requireTextDefault() const { (void)heldText(defaultValue()); }

 private:
  const char* target_;
};

}  // namespace details

template <class T>
class OptionVectorBase : public details::ParsedTextOption<std::vector<T>> {
 public:
  OptionVectorBase(std::string name, std::string defaultText)
      : details::ParsedTextOption<std::vector<T>>(std::move(name), std::move(defaultText), "array") {}
  OptionVectorBase(const OptionVectorBase&) = default;

  [[noreturn]] void truePanic(const std::string& element) const {
    details::raiseIncorrectVectorWord(this->name(), element);
  }
};

template <class T>
class OptionVector : public OptionVectorBase<T> {
 public:
  OptionVector(std::string name, std::string defaultText)
      : OptionVectorBase<T>(std::move(name), std::move(defaultText)) {}
  OptionVector(const OptionVector&) = default;

  OptionValue formatValue(const std::vector<T>& value) const override {
    return OptionValue("[" + details::joinValues(value, ",") + "]");
  }

  std::vector<T> parse(const std::string& text) const override {
    std::vector<T> out;
    details::scanVector(
        text,
        [&out](const std::string& e) {
          T v{};
          if (!details::convertElement(e, v)) return false;
          out.push_back(std::move(v));
          return true;
        },
        this->failureFor(text));
    return out;
  }
};

template <class E>
class OptionEnumVector : public OptionVectorBase<E> {
 public:
  using Words = std::map<std::string, E, AsciiCaseLess>;

  OptionEnumVector(std::string name, std::string defaultText)
      : OptionVectorBase<E>(std::move(name), std::move(defaultText)) {}
  OptionEnumVector(const OptionEnumVector& other) : OptionVectorBase<E>(other), words_(other.words_) {
    this->requireTextDefault();
  }

  // Adds a word unless it is present already (in any letter case).
  OptionEnumVector& add(E value, const std::string& word) {
    words_.emplace(word, value);
    return *this;
  }

  const Words& words() const { return words_; }

  std::string getEnumeratorName(E value) const { return details::wordOf(words_, value); }

  OptionValue formatValue(const std::vector<E>& value) const override {
    std::string out = "[";
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ",";
      out += details::wordOf(words_, value[i]);
    }
    return OptionValue(out + "]");
  }

  std::vector<E> parse(const std::string& text) const override {
    std::vector<std::string> elements;
    details::scanVector(
        text,
        [&elements](const std::string& e) {
          elements.push_back(e);
          return true;
        },
        this->failureFor(text));
    std::vector<E> out;
    out.reserve(elements.size());
    for (std::string word : elements) {
      while (word.size() > 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
      const auto it = words_.find(word);
      if (it == words_.end()) this->truePanic(word);
      out.push_back(it->second);
    }
    return out;
  }

 private:
  Words words_;
};

template <class T>
class OptionVectorsListBase : public details::ParsedTextOption<std::vector<std::vector<T>>> {
 public:
  OptionVectorsListBase(std::string name, std::string defaultText)
      : details::ParsedTextOption<std::vector<std::vector<T>>>(std::move(name), std::move(defaultText), "array") {}
  OptionVectorsListBase(const OptionVectorsListBase&) = default;
};

template <class T>
class OptionVectorsList : public OptionVectorsListBase<T> {
 public:
  OptionVectorsList(std::string name, std::string defaultText)
      : OptionVectorsListBase<T>(std::move(name), std::move(defaultText)) {}
  OptionVectorsList(const OptionVectorsList&) = default;

  OptionValue formatValue(const std::vector<std::vector<T>>& value) const override {
    std::string out = "[";
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += "[" + details::joinValues(value[i], ", ") + "]";
    }
    return OptionValue(out + "]");
  }

  std::vector<std::vector<T>> parse(const std::string& text) const override {
    std::vector<std::vector<T>> out;
    details::scanVectorsList(
        text, [&out] { out.emplace_back(); },
        [&out](const std::string& e) {
          T v{};
          if (!details::convertElement(e, v)) return false;
          out.back().push_back(std::move(v));
          return true;
        },
        this->failureFor(text));
    return out;
  }
};

// Texts as a JSON array of strings. A string element is taken up to its first zero
// character; anything but an array of strings fails with "Value must be a JSON vector of
// vectors of strings.", text that is no JSON with "Value must be a valid JSON vector of
// vectors: <reader's message> (<offset>)". The text form is compact JSON.
template <>
class OptionVector<std::string> : public OptionVectorBase<std::string> {
 public:
  OptionVector(std::string name, std::string defaultText)
      : OptionVectorBase<std::string>(std::move(name), std::move(defaultText)) {}
  OptionVector(const OptionVector&) = default;

  OptionValue formatValue(const std::vector<std::string>& value) const override;
  std::vector<std::string> parse(const std::string& text) const override;
};

// Lists of texts as a JSON array of arrays. Inner elements are strings (up to their first
// zero character), numbers (a fraction or exponent form as "%f" writes it, a whole number
// in decimal) and booleans ("True", "False"); null, objects and arrays fail like the
// vector of texts. The text form is compact JSON of strings.
template <>
class OptionVectorsList<std::string> : public OptionVectorsListBase<std::string> {
 public:
  OptionVectorsList(std::string name, std::string defaultText)
      : OptionVectorsListBase<std::string>(std::move(name), std::move(defaultText)) {}
  OptionVectorsList(const OptionVectorsList&) = default;

  OptionValue formatValue(const std::vector<std::vector<std::string>>& value) const override;
  std::vector<std::vector<std::string>> parse(const std::string& text) const override;
};

}  // namespace options
}  // namespace toolbox
}  // namespace qv
