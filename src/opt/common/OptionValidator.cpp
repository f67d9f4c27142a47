/*
 * Checks option values against a numeric range, a set of strings or a list of such strings, and
 * writes each validator's rule as XML. A value enters through the visitor, which picks the
 * overload for the type it holds; types a validator doesn't handle are refused with false, not an
 * exception. Checks hold the mutex shared, while adding a string and writing XML hold it
 * exclusively. XML nodes and copied text are allocated from the document that owns the target
 * node, so that node must already be attached to one.
 */
#include "opt/common/OptionValidator.h"
#include "toolbox/text/ClassicStream.h"

#include <rapidxml.hpp>

#include <cmath>
#include <locale>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>

namespace qx {
namespace opt {
namespace {

using Node = rapidxml::xml_node<char>;
using Document = rapidxml::xml_document<char>;

// The largest single-precision value: no option value may exceed it in magnitude.
constexpr double kLargestValue = 3.4028234663852886e38;

Document& documentOf(Node* node) {
  if (!node) throw std::logic_error("Bad XML node pointer");
  Document* document = node->document();
  if (!document) throw std::logic_error("Bad XML document pointer");
  return *document;
}

// Appends a child element holding a copy of the text.
Node* appendElement(Document& document, Node* parent, const char* name, const std::string& text = std::string()) {
  // The name is stored by pointer, not copied, so it must outlive the document; string literals
  // do. The text is copied into the document's pool with its terminator (size + 1), because no
  // length is passed and rapidxml then measures the value itself. Empty text leaves the node
  // without a value.
  Node* child = document.allocate_node(
      rapidxml::node_element, name, text.empty() ? nullptr : document.allocate_string(text.c_str(), text.size() + 1));
  parent->append_node(child);
  return child;
}

std::string numberText(double value) {
  qv::toolbox::text::ClassicStringStream out;
  out << value;
  return out.str();
}

}  // namespace

// Cuts at each comma or semicolon, then trims blanks at both ends of every item; inner blanks
// stay. Empty items are kept: "a, b c;" gives "a", "b c" and "", and an empty text gives one empty
// item, so the result is never empty.
std::vector<std::string> splitOptionList(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  std::vector<std::string> items(1);
  for (char c : text) {
    if (c == ',' || c == ';') {
      items.emplace_back();
    } else {
      items.back() += c;
    }
  }
  for (std::string& item : items) {
    size_t begin = 0, end = item.size();
    while (begin < end && blank(item[begin])) ++begin;
    while (end > begin && blank(item[end - 1])) --end;
    item = item.substr(begin, end - begin);
  }
  return items;
}

bool OptionValidator::visit(const OptionValidator& validator, const OptionValue& value) {
  return boost::apply_visitor(validator, value);
}

// Takes no lock itself: the overrides below call it while already holding the mutex. It renames
// the node it is given instead of adding a child.
void OptionValidator::toXml(Node* node) const {
  if (!node) throw std::logic_error("Bad XML node pointer");
  node->name("validator");
  Document& document = documentOf(node);
  node->append_attribute(document.allocate_attribute("type", document.allocate_string(type().toString())));
  appendElement(document, node, "description", description());
}

BoundedOptionValidator::BoundedOptionValidator(int lower, int upper, bool lowerStrict, bool upperStrict)
    : BoundedOptionValidator(static_cast<double>(lower), static_cast<double>(upper), lowerStrict, upperStrict) {}

BoundedOptionValidator::BoundedOptionValidator(double lower, double upper, bool lowerStrict, bool upperStrict)
    : lower_(lower), upper_(upper), lowerStrict_(lowerStrict), upperStrict_(upperStrict) {}

EnumWrapper<OptionValidatorTypeEnum> BoundedOptionValidator::type() const { return BOUNDED_VALIDATOR; }

const char* BoundedOptionValidator::description() const {
  return "Integer or Real option is checked to belong to range {lower_bound, upper_bound}, where { means either [ if "
         "lower_strict is false, or ( if lower_strict is true.";
}

// With its own overload, a bool is refused; otherwise true would be promoted to int and checked as
// 1.
bool BoundedOptionValidator::operator()(bool) const { return false; }
bool BoundedOptionValidator::operator()(const std::string&) const { return false; }

bool BoundedOptionValidator::operator()(double value) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  // Applies whatever the bounds are, so a range reaching 1e300 still refuses 1e39.
  if (!std::isfinite(value) || std::fabs(value) > kLargestValue) return false;
  // A strict bound excludes its own value: with lower 0 strict and upper 1 not strict, 0 fails and
  // 1 passes.
  const bool lowerHolds = lowerStrict_ ? value > lower_ : value >= lower_;
  const bool upperHolds = upperStrict_ ? value < upper_ : value <= upper_;
  return lowerHolds && upperHolds;
}

bool BoundedOptionValidator::operator()(int value) const { return (*this)(static_cast<double>(value)); }

void BoundedOptionValidator::toXml(Node* node) const {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  OptionValidator::toXml(node);
  Document& document = documentOf(node);
  const auto bound = [&](const char* name, bool strict, double value) {
    Node* element = appendElement(document, node, name);
    appendElement(document, element, "strict", strict ? "1" : "0");
    appendElement(document, element, "value", numberText(value));
  };
  bound("lower_bound", lowerStrict_, lower_);
  bound("upper_bound", upperStrict_, upper_);
}

void StringOptionValidator::addValidString(const std::string& text, const std::string& description) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  entries_.emplace_back(text, description);
}

EnumWrapper<OptionValidatorTypeEnum> StringOptionValidator::type() const { return STRING_VALIDATOR; }

const char* StringOptionValidator::description() const {
  return "String option is chechked to belong to a set of valid_strings. Wildcard * is supported for valid_string.";
}

bool StringOptionValidator::operator()(bool) const { return false; }
bool StringOptionValidator::operator()(double) const { return false; }
bool StringOptionValidator::operator()(int) const { return false; }

bool StringOptionValidator::operator()(const std::string& value) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return acceptsLocked(value);
}

// The caller must hold the mutex, shared or exclusive; locking here again would be undefined, as
// std::shared_mutex is not recursive.
bool StringOptionValidator::acceptsLocked(const std::string& value) const {
  for (const auto& entry : entries_) {
    // The wildcard counts only as a whole entry: "*" accepts any value, even an empty one, whereas
    // "ab*" is compared as ordinary text.
    if (entry.first == "*" || details::equalIgnoringAsciiCase(value, entry.first.c_str())) return true;
  }
  return false;
}

void StringOptionValidator::toXml(Node* node) const {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  OptionValidator::toXml(node);
  Document& document = documentOf(node);
  Node* list = appendElement(document, node, "valid_strings");
  for (const auto& entry : entries_) {
    Node* item = appendElement(documentOf(list), list, "valid_string");
    // An empty string or description gets no element, so an item may have no children.
    if (!entry.first.empty()) appendElement(document, item, "value", entry.first);
    if (!entry.second.empty()) appendElement(document, item, "description", entry.second);
  }
}

const char* StringListOptionValidator::description() const {
  return "List of strings is checked to contain only strings from a valid_strings array. Wildcard * is a valid item "
         "for valid_string.";
}

bool StringListOptionValidator::operator()(const std::string& value) const {
  // Splitting touches only the argument, so it is done before the lock is taken. One shared lock
  // then covers all items, which are thus judged against the same entries.
  const std::vector<std::string> items = splitOptionList(value);
  std::shared_lock<std::shared_mutex> lock(mutex_);
  for (const std::string& item : items) {
    // One refused item refuses the whole list. Empty items are checked too: with only "a" and "b"
    // registered, "a,b" passes, but "a,,b" fails.
    if (!acceptsLocked(item)) return false;
  }
  return true;
}

}  // namespace opt
}  // namespace qx
