#pragma once
// The options manager every tool embeds: the option values its caller set, checked by
// name and type against the option objects of the registry, with the tool's public
// option descriptions and the last recorded error for the C functions.
//
// Names are full names (the tool prefix followed by the option's own name) and compare
// ignoring ASCII case. A name that begins with "/" is an absolute name of a hidden
// option: it needs no prefix, is never listed, and is accepted even when no option is
// registered under it. Every operation reports failure by throwing; the failures of the
// library's family are recorded first (code 1 for names, 2 for values).
//
// Every operation runs under the manager's own lock, so callers on any thread may set,
// read and snapshot values at any time; a tool that reads the values for a run takes them
// with snapshot().

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionDescription.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace toolbox {
namespace options {
class Registry;
}  // namespace options
}  // namespace toolbox
}  // namespace qv

struct QXOptionsManagerImpl {
 public:
  using OptionBase = qv::toolbox::options::OptionBase;
  using OptionValue = qv::toolbox::options::OptionValue;
  using OptionsMap = qv::toolbox::options::OptionsMap;
  using Descriptions = std::map<std::string, qv::toolbox::options::OptionDescription>;

  // Recorded error codes.
  enum : int { kNameError = 1, kValueError = 2, kArgumentError = 3 };

  // descriptions: full option name to description; kept under the upper-cased names.
  explicit QXOptionsManagerImpl(std::string prefix, const Descriptions& descriptions = Descriptions());
  // The same over descriptions already kept under the upper-cased names (keptDescriptions),
  // which a tool that makes many managers builds once and shares. A non-empty
  // reservedPrefix names the absolute names that belong to the tool itself: under it only
  // registered options are accepted, any other name is unknown.
  QXOptionsManagerImpl(std::string prefix, std::shared_ptr<const Descriptions> kept,
                       std::string reservedPrefix = std::string());
  static std::shared_ptr<const Descriptions> keptDescriptions(const Descriptions& descriptions);
  QXOptionsManagerImpl(const QXOptionsManagerImpl&) = delete;
  QXOptionsManagerImpl& operator=(const QXOptionsManagerImpl&) = delete;
  ~QXOptionsManagerImpl();

  // The option registered under the name (the first one), or null for an absolute name
  // under which none is registered. Raises the unknown-name failure; records nothing.
  const OptionBase* getOptionExtractor(const std::string& name) const;

  // Stores the text after checking it with the option's type check.
  void setOption(const std::string& name, const std::string& text);
  // Stores a typed value after checking it with the option's type check.
  void setOptionValue(const std::string& name, const OptionValue& value);
  // Removes the value set under the name (in any letter case); the number removed.
  std::size_t removeOption(const std::string& name);
  void resetOptions();

  // The text of the value set under the name, or of the option's effective value (its
  // default when that does not read) when none is set.
  std::string getOption(const std::string& name);
  // The text of the option's effective value after its full validation against every
  // value set (ranges and options it depends on included).
  std::string getValidatedOption(const std::string& name);
  // The primary names of the options registered under the prefix, byte-ordered, once.
  std::vector<std::string> getOptionsNames() const;
  // A JSON object of the values set, each as getOption gives it.
  std::string getOptionsValues();
  // The values set, each as getOption gives it, byte-ordered by name.
  std::map<std::string, std::string> getOptionsValuesMap();
  // getOptionsValues with the per-output entries of the componentwise options taken in
  // the given output order; the values set are not changed.
  std::string rearrangeComponentwiseOptionsValues(const std::vector<std::uint64_t>& order) const;
  // The JSON description of one option; an empty text for an absolute name under which
  // no option is registered.
  std::string getOptionInfo(const std::string& name);

  const std::string& prefix() const { return prefix_; }
  // A copy of the values set, taken at one moment.
  OptionsMap snapshot() const;
  // The snapshot into values when the values set changed since the one of the given version
  // was taken (every set, removal and reset counts as a change), with version advanced; false
  // and nothing copied otherwise. A version of 0 is never current.
  bool refreshSnapshot(OptionsMap& values, std::uint64_t& version) const;
  int lastErrorCode() const;
  std::string lastErrorMessage() const;
  // Overwrites the last error.
  void recordError(int code, const std::string& message);

 private:
  // The members below run with mutex_ held.

  // Runs a step; a failure of the library's family is recorded with the code and thrown on.
  template <class F>
  auto recording(int code, F&& step) -> decltype(step());
  void recordLocked(int code, const std::string& message);

  const OptionBase* resolve(const std::string& name);
  std::string optionText(const std::string& name);
  std::string upperName(const std::string& name) const;

  // Guards values_ and the last error; prefix_, reservedPrefix_, registry_ and
  // descriptions_ never change.
  mutable std::mutex mutex_;
  std::string prefix_;
  std::string reservedPrefix_;
  OptionsMap values_;
  // Counts the changes of values_, from 1.
  std::uint64_t version_ = 1;
  std::shared_ptr<qv::toolbox::options::Registry> registry_;
  std::shared_ptr<const Descriptions> descriptions_;
  int lastErrorCode_ = 0;
  std::string lastErrorMessage_;
};
