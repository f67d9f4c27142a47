#pragma once
// Catalogues of the named parameters a model publishes: scalar parameters, each with a
// code, a name and a description, and indexed families whose members are written as the
// family name followed by a decimal index in square brackets ("/Family[3]"). Both are
// filled once and only read afterwards, so lookups from several threads need no lock.

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

// Attached data of a catalogue entry that adds no fields.
struct VoidAttachedDataType {};

namespace details {
// Lets the two attached-data bases of a parameter record be the same type.
template <class T, int Slot>
struct AttachedData : T {};

[[noreturn]] inline void throwParameterNotFound(const char* name) {
  using namespace qv::toolbox::exception;
  const std::string message =
      (qv::toolbox::text::classicFormat("Parameter '%1%' not found") % (name ? name : "")).str();
  QV_THROW(WrongArgumentException() << ErrMessage(message));
}
}  // namespace details

template <class Code, class FirstData = VoidAttachedDataType, class SecondData = VoidAttachedDataType>
class ExtendedNamedParametersCollection {
 public:
  struct Parameter : details::AttachedData<FirstData, 0>, details::AttachedData<SecondData, 1> {
    Code code{};
    std::string name;
    std::string description;
  };

  // Stores the parameter under its name, replacing an entry of the same name.
  ExtendedNamedParametersCollection& add(Code code, const std::string& name, const std::string& description) {
    auto p = std::make_shared<Parameter>();
    p->code = code;
    p->name = name;
    p->description = description;
    entries_[name] = std::move(p);
    return *this;
  }

  // Exact, case-sensitive lookup by name.
  const Parameter& find(const char* name) const {
    if (name) {
      const auto it = entries_.find(name);
      if (it != entries_.end()) return *it->second;
    }
    details::throwParameterNotFound(name);
  }

  // The first entry in name order that has the code.
  const Parameter& find(Code code) const {
    for (const auto& e : entries_)
      if (e.second->code == code) return *e.second;
    using namespace qv::toolbox::exception;
    const std::string message =
        (qv::toolbox::text::classicFormat("Parameter with code (%1%) not found") % static_cast<int64_t>(code)).str();
    QV_THROW(WrongArgumentException() << ErrMessage(message));
  }

 private:
  std::map<std::string, std::shared_ptr<Parameter>> entries_;
};

// The integer argument has no effect on the operations.
template <class Code, int Variant = 0>
class NamedVectorParametersCollection {
 public:
  struct Parameter {
    Code code{};
    uint64_t index = 0;
    // Whatever follows the closing bracket.
    std::string suffix;
  };

  NamedVectorParametersCollection& add(Code code, const std::string& family) {
    families_[family] = code;
    return *this;
  }

  // Parses a member name. The family is the shortest prefix before a bracketed run of
  // digits, so "/A[1][2]" is family "/A", index 1, suffix "[2]". An index that does not
  // fit 64 bits fails with the number parser's conversion error.
  Parameter find(const char* name) const {
    if (!name) details::throwParameterNotFound(name);
    const std::string text(name);
    // The first '[' that a run of digits and a ']' follow.
    for (std::size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
      std::size_t close = open + 1;
      while (close < text.size() && text[close] >= '0' && text[close] <= '9') ++close;
      if (close == open + 1 || close == text.size() || text[close] != ']') continue;
      const auto family = families_.find(text.substr(0, open));
      if (family == families_.end()) details::throwParameterNotFound(name);
      Parameter p;
      p.code = family->second;
      p.index = boost::lexical_cast<uint64_t>(text.substr(open + 1, close - open - 1));
      p.suffix = text.substr(close + 1);
      return p;
    }
    details::throwParameterNotFound(name);
  }

  // The member name of the first family (in name order) with the code.
  std::string name(Code code, uint64_t index) const {
    for (const auto& f : families_)
      if (f.second == code) return (qv::toolbox::text::classicFormat("%1%[%2%]") % f.first % index).str();
    using namespace qv::toolbox::exception;
    const std::string message =
        (qv::toolbox::text::classicFormat("Parameter with code '%1%' not found") % static_cast<int64_t>(code)).str();
    QV_THROW(WrongArgumentException() << ErrMessage(message));
  }

 private:
  std::map<std::string, Code> families_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
