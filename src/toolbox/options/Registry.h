#pragma once
// The process-wide registry of option objects by name.
//
// Every option object registers each of its names here while it exists; the options
// managers find option objects by name through it. Names compare ignoring the case of
// ASCII letters. Every operation holds one recursive lock for its whole duration, so an
// option's validate may look up other options while the registry validates a map.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolbox/options/OptionValue.h"

namespace qv {
namespace toolbox {
namespace options {

class OptionBase;

class Registry {
 public:
  // The one registry of the process, created on first use (also during static
  // initialisation). The returned reference keeps it alive.
  static std::shared_ptr<Registry> instance();

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  // Registers every name of the option; several entries may share a name and keep the
  // order in which they were added. A null pointer is ignored.
  void add(OptionBase* option);
  // Removes every entry that points to the option. A null pointer is ignored.
  void remove(const OptionBase* option);
  // Every option registered under the name, in the order they were added.
  std::vector<OptionBase*> find(const std::string& name) const;
  // The options of consecutive entries, from the first not less than the prefix, whose
  // names begin with the prefix byte for byte (case counts).
  std::vector<OptionBase*> findWithPrefix(const std::string& prefix) const;
  // Validates every registered option whose name the map holds; the first failure ends
  // the walk.
  void validate(const OptionsMap& map) const;
  // The value of a text stored for the option of this name by an earlier revision, which
  // read and kept numbers in the host's locale: a number written with a decimal comma
  // ("1,5") that the first option registered under the name refuses is the text with a
  // point in its place, when the option takes that. Any other text is returned unchanged.
  // Only the readers of stored option maps ask for it: texts a caller gives are never read
  // this way.
  std::string storedText(const std::string& name, const std::string& text) const;

 private:
  Registry();

  aux::CaseInsensitiveComparator<std::string> comparator_;
  std::multimap<std::string, OptionBase*, aux::CaseInsensitiveComparator<std::string>> entries_;
  // A recursive mutex, defined in Registry.cpp.
  struct Lock;
  std::unique_ptr<Lock> lock_;
};

}  // namespace options
}  // namespace toolbox
}  // namespace qv
