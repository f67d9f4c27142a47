#pragma once
// The optimizer's option registry: every tunable setting is declared once, with its
// absolute name ("/" + component prefix path + key, compared byte for byte), value type,
// default, optional validator and description. Option lists (OptionsList) consult it for
// types, defaults and validators.
//
// A registry is filled by a registrar, a function that runs the registration operations
// of the components. The process-wide registry (instance()) is built once, from the root
// registrar that is installed, and is immutable afterwards; tests and modules may build
// their own registries from any registrar.
//
// Lock order: an option list's lock, then the registry's, then a validator's.

#include "opt/common/Enumerations.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionValue.h"

#include <shared_mutex>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace qx {
namespace opt {

class Registry {
 public:
  // The record of one option. Building a record validates it: a name that is empty or
  // does not begin with "/", or a default that the validator rejects, throws
  // InvalidOption.
  class Entry {
   public:
    Entry(const std::string& name, int defaultValue, std::shared_ptr<const OptionValidator> validator);
    Entry(const std::string& name, double defaultValue, std::shared_ptr<const OptionValidator> validator);
    Entry(const std::string& name, const std::string& defaultValue, std::shared_ptr<const OptionValidator> validator);
    Entry(const std::string& name, const char* defaultValue, std::shared_ptr<const OptionValidator> validator);
    Entry(const std::string& name, bool defaultValue, std::shared_ptr<const OptionValidator> validator);

    const EnumWrapper<OptionTypeEnum>& type() const { return type_; }
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    const std::shared_ptr<const OptionValidator>& validator() const { return validator_; }
    const OptionValue& defaultValue() const { return default_; }
    void setDescription(const std::string& text) { description_ = text; }

    void validate() const;

   private:
    Entry(OptionTypeEnum type, const std::string& name, OptionValue defaultValue,
          std::shared_ptr<const OptionValidator> validator);

    EnumWrapper<OptionTypeEnum> type_;
    std::string name_;
    std::string description_;
    std::shared_ptr<const OptionValidator> validator_;
    OptionValue default_;
  };

  using Registrar = std::function<void(Registry&)>;

  // Runs the registrar on the new registry; its exceptions propagate.
  explicit Registry(const Registrar& registrar);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Declares an option of type T (int, double, std::string or bool) and returns the stored
  // record, through which the caller sets the description.
  template <class T>
  Entry* registerOption(const std::string& name, const T& defaultValue,
                        std::shared_ptr<const OptionValidator> validator = nullptr);
  Entry* registerOption(const std::string& name, const char* defaultValue,
                        std::shared_ptr<const OptionValidator> validator = nullptr);

  // Stores a copy of the record (sharing its validator); a name already present throws
  // OptionAlreadyRegistered and keeps the stored record.
  Entry* add(const Entry& entry);
  // The stored record; an unknown name throws OptionIsNotRegistered. Records live as
  // long as the registry.
  const Entry& find(const std::string& name) const;
  // The stored record, or null for an unknown name.
  const Entry* lookUp(const std::string& name) const;
  size_t size() const;

  // The process-wide registry, built once, on the first call in the process, from the
  // installed root registrar (other callers wait for the build). A registrar that throws
  // leaves no registry, and the next call tries again; without an installed registrar the
  // call throws Exception.
  static std::shared_ptr<const Registry> instance();
  // Installs the registrar from which instance() builds the registry. Returns false, and
  // changes nothing, once the registry has been built.
  static bool installRootRegistrar(Registrar registrar);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace opt
}  // namespace qx
