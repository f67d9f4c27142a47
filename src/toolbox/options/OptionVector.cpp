#include "toolbox/options/OptionVector.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cstdint>
#include <exception>

namespace qv {
namespace toolbox {
namespace options {
namespace details {

using exception::ErrMessage;
using exception::ErrValue;
using exception::ErrWhat;

void rethrowVectorParseFailure(const std::string& name, const OptionValue& value, const char* target) {
  try {
    throw;
  } catch (const exception::WrongOptionException&) {
    throw;
  } catch (const std::exception&) {
    QV_THROW(optionFailure(name) << ErrWhat("Wrong option value specified!")
                                 << ErrMessage((qv::toolbox::text::classicFormat(
                                                    "Wrong option '%1%' value type! Value '%2%' is not "
                                                    "convertible to %3%!") %
                                                name % printValue(value) % target)
                                                   .str()));
  }
}

bool convertElement(const std::string& element, std::uint64_t& out) {
  if (element.empty() || element.size() > 20) return false;
  std::uint64_t v = 0;
  for (const char c : element) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

ParseFailure parseFailure(const std::string& name, const std::string& text) {
  return [name, text](const std::string& message) {
    QV_THROW(optionFailure(name) << ErrValue(text) << ErrMessage(message));
  };
}

void raiseIndexBeyondLength(const std::string& name, const std::string& text, size_t length, std::uint64_t index) {
  QV_THROW(optionFailure(name) << ErrMessage(
               (qv::toolbox::text::classicFormat(
                    "Index of element (%4%) exceeds vector option length (%3%).\n\"%1%\"=\"%2%\"") %
                name % text % length % index)
                   .str()));
}

void raiseIncorrectVectorWord(const std::string& name, const std::string& word) {
  QV_THROW(optionFailure(name) << ErrValue(word) << ErrMessage("Incorrect OptionVector value specified!"));
}

}  // namespace details
}  // namespace options
}  // namespace toolbox
}  // namespace qv
