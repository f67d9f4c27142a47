#pragma once
// Validators of optimizer options: a range check for numbers, a list of admissible texts,
// and a list of admissible texts for comma- or semicolon-separated lists. A validator is
// a visitor of OptionValue; every kind of value it does not handle is rejected (no
// validator accepts a bool). Each has its own reader-writer lock: checks hold it shared,
// additions of admissible texts and the XML output exclusively.

#include "opt/common/Enumerations.h"
#include "opt/common/OptionValue.h"

#include <shared_mutex>
#include <boost/variant/static_visitor.hpp>

#include <string>
#include <utility>
#include <vector>

namespace rapidxml {
template <class Ch>
class xml_node;
}

namespace qx {
namespace opt {

// The items of a list separated by "," or ";", each trimmed of white space; empty items
// stay (an empty text is one empty item).
std::vector<std::string> splitOptionList(const std::string& text);

class OptionValidator : public boost::static_visitor<bool> {
 public:
  virtual EnumWrapper<OptionValidatorTypeEnum> type() const = 0;
  virtual const char* description() const = 0;
  virtual bool operator()(bool value) const = 0;
  virtual bool operator()(const std::string& value) const = 0;
  virtual bool operator()(double value) const = 0;
  virtual bool operator()(int value) const = 0;
  // Names the node "validator" and writes the kind as its "type" attribute and the
  // description as its "description" child; the node must belong to a document, whose
  // memory holds every text written. A null node or a node outside a document throws
  // std::logic_error.
  virtual void toXml(rapidxml::xml_node<char>* node) const;
  virtual ~OptionValidator() = default;

  // The check that matches the value's alternative.
  static bool visit(const OptionValidator& validator, const OptionValue& value);
};

// Accepts finite numbers (|x| at most the largest single-precision value) between the
// bounds, a strict end excluding its bound; integers are checked as doubles.
class BoundedOptionValidator : public OptionValidator {
 public:
  BoundedOptionValidator(int lower, int upper, bool lowerStrict, bool upperStrict);
  BoundedOptionValidator(double lower, double upper, bool lowerStrict, bool upperStrict);

  EnumWrapper<OptionValidatorTypeEnum> type() const override;
  const char* description() const override;
  bool operator()(bool value) const override;
  bool operator()(const std::string& value) const override;
  bool operator()(double value) const override;
  bool operator()(int value) const override;
  // Adds "lower_bound" and "upper_bound", each with "strict" (1 or 0) and "value".
  void toXml(rapidxml::xml_node<char>* node) const override;

 private:
  mutable std::shared_mutex mutex_;
  double lower_;
  double upper_;
  bool lowerStrict_;
  bool upperStrict_;
};

// Accepts a text equal to an admissible text with ASCII case folded, or anything when one
// admissible text is "*".
class StringOptionValidator : public OptionValidator {
 public:
  StringOptionValidator() = default;
  void addValidString(const std::string& text, const std::string& description);

  EnumWrapper<OptionValidatorTypeEnum> type() const override;
  const char* description() const override;
  bool operator()(bool value) const override;
  bool operator()(const std::string& value) const override;
  bool operator()(double value) const override;
  bool operator()(int value) const override;
  // Adds "valid_strings" with one "valid_string" per admissible text ("value" and
  // "description" children, each only when not empty).
  void toXml(rapidxml::xml_node<char>* node) const override;

 protected:
  // The text check without taking the lock.
  bool acceptsLocked(const std::string& value) const;

  mutable std::shared_mutex mutex_;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Accepts a list whose items, split at every "," and ";" (empty items kept) and trimmed of
// white space, are each accepted by the text check. Its kind is StringValidator.
class StringListOptionValidator : public StringOptionValidator {
 public:
  const char* description() const override;
  bool operator()(const std::string& value) const override;
  using StringOptionValidator::operator();
};

}  // namespace opt
}  // namespace qx
