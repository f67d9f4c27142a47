#include "toolbox/exception/Exception.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include <string>
#include <utility>

namespace qv {
namespace toolbox {
namespace exception {

// The text composed by the classes that build theirs from the details.
struct TagComposedText {};

namespace {

template <class Tag>
using Info = boost::error_info<Tag, std::string>;

template <class Tag>
void store(const boost::exception& e, std::string text) {
  e << Info<Tag>(std::move(text));
}

template <class Tag>
const std::string* detailOf(const boost::exception& e) {
  return boost::get_error_info<Info<Tag>>(e);
}

const std::string* nonEmpty(const std::string* s) { return (s && !s->empty()) ? s : nullptr; }

// The composed text kept on the exception, or nullptr when none was composed yet.
const std::string* composed(const boost::exception& e) { return nonEmpty(detailOf<TagComposedText>(e)); }

// Keeps a composed text on the exception and returns it; the fallback when that fails.
const char* keepComposed(const boost::exception& e, std::string text, const char* fallback) noexcept {
  try {
    store<TagComposedText>(e, std::move(text));
    return detailOf<TagComposedText>(e)->c_str();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

void attachDetail(const boost::exception& e, Detail detail, const std::string& text) {
  switch (detail) {
    case Detail::What:
      return store<TagWhat>(e, text);
    case Detail::Message:
      return store<TagMessage>(e, text);
    case Detail::Name:
      return store<TagName>(e, text);
    case Detail::Value:
      return store<TagValue>(e, text);
  }
}

void attachDetail(const boost::exception& e, Detail detail, const char* text) {
  attachDetail(e, detail, text ? std::string(text) : std::string());
}

const std::string* attachedDetail(const boost::exception& e, Detail detail) {
  switch (detail) {
    case Detail::What:
      return detailOf<TagWhat>(e);
    case Detail::Message:
      return detailOf<TagMessage>(e);
    case Detail::Name:
      return detailOf<TagName>(e);
    case Detail::Value:
      return detailOf<TagValue>(e);
  }
  return nullptr;
}

std::string attachedDetailOrEmpty(const boost::exception& e, Detail detail) {
  const std::string* s = attachedDetail(e, detail);
  return s ? *s : std::string();
}

Exception::Exception() { store<TagWhat>(*this, std::string()); }
Exception::Exception(const char* whatText) { attachDetail(*this, Detail::What, whatText); }
Exception::Exception(const std::string& whatText) { store<TagWhat>(*this, whatText); }

const char* Exception::what() const noexcept {
  if (const std::string* m = nonEmpty(detailOf<TagMessage>(*this))) return m->c_str();
  if (const std::string* w = nonEmpty(detailOf<TagWhat>(*this))) return w->c_str();
  return "No particular reason is given.";
}

namespace {

// The text of the classes that compose theirs: the attached message first; then the text
// composed earlier; otherwise the text made from the attached name (and value) by
// fromName, followed by the what-text after one space, or the fallback when both are
// missing. The composed text is kept on the exception.
const char* composedWhat(const boost::exception& e, std::string (*fromName)(const std::string&, const std::string*),
                         const char* fallback) noexcept {
  if (const std::string* m = nonEmpty(detailOf<TagMessage>(e))) return m->c_str();
  if (const std::string* c = composed(e)) return c->c_str();
  try {
    std::string text;
    if (const std::string* name = nonEmpty(detailOf<TagName>(e)))
      text = fromName(*name, nonEmpty(detailOf<TagValue>(e)));
    if (const std::string* w = nonEmpty(detailOf<TagWhat>(e))) {
      if (!text.empty()) text += ' ';
      text += *w;
    }
    if (text.empty()) text = fallback;
    return keepComposed(e, std::move(text), fallback);
  } catch (...) {
    return fallback;
  }
}

std::string optionText(const std::string& name, const std::string* value) {
  if (value) return "Invalid option value: \"" + name + "\"=\"" + *value + "\".";
  return "Invalid \"" + name + "\" option value detected.";
}

std::string enumeratorText(const std::string& name, const std::string* value) {
  std::string text = "Invalid or unsupported \"" + name + "\" enumerator value detected";
  return value ? text + ": \"" + *value + "\"." : text + ".";
}

}  // namespace

const char* WrongOptionException::what() const noexcept {
  return composedWhat(*this, optionText, "Invalid option value detected.");
}

const char* UnknownEnumerator::what() const noexcept {
  return composedWhat(*this, enumeratorText,
                      "Invalid or unsupported mode of operation requested in the core algorithms module.");
}

const char* NotImplementedException::what() const noexcept {
  static const char* const kDefault = "The requested feature has not been implemented yet.";
  if (const std::string* m = nonEmpty(detailOf<TagMessage>(*this))) return m->c_str();
  const std::string* name = nonEmpty(detailOf<TagName>(*this));
  if (!name) return kDefault;
  if (const std::string* c = composed(*this)) return c->c_str();
  try {
    return keepComposed(*this, "The " + *name + " feature has not been implemented yet.", kDefault);
  } catch (...) {
    return kDefault;
  }
}

}  // namespace exception
}  // namespace toolbox
}  // namespace qv
