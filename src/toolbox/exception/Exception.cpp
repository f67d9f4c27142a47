#include "toolbox/exception/Exception.h"

namespace qv {
namespace toolbox {
namespace exception {

namespace {

const std::string* nonEmpty(const std::string* s) { return (s && !s->empty()) ? s : nullptr; }

}  // namespace

const char* Exception::what() const noexcept {
  if (const std::string* m = nonEmpty(attached<TagMessage>(*this))) return m->c_str();
  if (const std::string* w = nonEmpty(attached<TagWhat>(*this))) return w->c_str();
  return "No particular reason is given.";
}

const char* WrongOptionException::what() const noexcept {
  if (const std::string* m = nonEmpty(attached<TagMessage>(*this))) return m->c_str();
  if (!cachedText_.empty()) return cachedText_.c_str();
  try {
    if (const std::string* name = nonEmpty(attached<TagName>(*this))) {
      if (const std::string* value = nonEmpty(attached<TagValue>(*this))) {
        cachedText_ = "Invalid option value: \"" + *name + "\"=\"" + *value + "\".";
      } else {
        cachedText_ = "Invalid \"" + *name + "\" option value detected.";
      }
    }
    if (const std::string* w = nonEmpty(attached<TagWhat>(*this))) {
      if (!cachedText_.empty()) cachedText_ += ' ';
      cachedText_ += *w;
    }
    if (cachedText_.empty()) cachedText_ = "Invalid option value detected.";
  } catch (...) {
    cachedText_.clear();
    return "Invalid option value detected.";
  }
  return cachedText_.c_str();
}

const char* UnknownEnumerator::what() const noexcept {
  if (const std::string* m = nonEmpty(attached<TagMessage>(*this))) return m->c_str();
  if (!cachedText_.empty()) return cachedText_.c_str();
  static const char* const kDefault =
      "Invalid or unsupported mode of operation requested in the core algorithms module.";
  try {
    if (const std::string* name = nonEmpty(attached<TagName>(*this))) {
      cachedText_ = "Invalid or unsupported \"" + *name + "\" enumerator value detected";
      if (const std::string* value = nonEmpty(attached<TagValue>(*this))) {
        cachedText_ += ": \"" + *value + "\".";
      } else {
        cachedText_ += ".";
      }
    }
    if (const std::string* w = nonEmpty(attached<TagWhat>(*this))) {
      if (!cachedText_.empty()) cachedText_ += ' ';
      cachedText_ += *w;
    }
    if (cachedText_.empty()) cachedText_ = kDefault;
  } catch (...) {
    cachedText_.clear();
    return kDefault;
  }
  return cachedText_.c_str();
}

const char* NotImplementedException::what() const noexcept {
  if (const std::string* m = nonEmpty(attached<TagMessage>(*this))) return m->c_str();
  if (const std::string* name = nonEmpty(attached<TagName>(*this))) {
    try {
      if (cachedText_.empty()) cachedText_ = "The " + *name + " feature has not been implemented yet.";
      return cachedText_.c_str();
    } catch (...) {
    }
  }
  return "The requested feature has not been implemented yet.";
}

}  // namespace exception
}  // namespace toolbox
}  // namespace qv
