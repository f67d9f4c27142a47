#pragma once
// The option values of one optimization run over a registry: a value set in the list
// overrides the registered default, and every read and write is checked against the
// registry (the name must be registered, the value of the registered type and accepted by
// the option's validator). Changes are logged at Debug, refused overrides at Error,
// through the logger of the facility Adapters.
//
// The lock argument lets an operation that already holds the list's lock read without
// locking again; outside callers pass true. Lock order: the list's lock, then the
// registry's, then a validator's.

#include "opt/common/Enumerations.h"
#include "opt/common/OptionValue.h"
#include "opt/common/Registry.h"

#include <shared_mutex>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class OptionsList {
 public:
  explicit OptionsList(std::shared_ptr<const Registry> registry);
  OptionsList(const OptionsList&) = delete;
  OptionsList& operator=(const OptionsList&) = delete;

  // The value set in the list, else the registered default. Throws InvalidOption for a
  // name that is malformed or not registered or whose option has another type, and
  // InvalidOptionType when the stored value has another type. T is int, double,
  // std::string or bool.
  template <class T>
  T getValue(const std::string& name, bool lock = true) const;
  int getInt(const std::string& name) const { return getValue<int>(name); }
  double getDouble(const std::string& name) const { return getValue<double>(name); }
  std::string getString(const std::string& name) const { return getValue<std::string>(name); }
  bool getBool(const std::string& name) const { return getValue<bool>(name); }

  // Stores the value after the checks; returns false, leaving the stored value, when an
  // earlier write forbade overriding it. A failed write leaves the list unchanged.
  template <class T>
  bool setValue(const std::string& name, const T& value, bool lock = true, bool allowOverride = true);
  bool setValue(const std::string& name, const char* value, bool lock = true, bool allowOverride = true) {
    return setValue<std::string>(name, std::string(value), lock, allowOverride);
  }

  // The values the list stores for names that begin with prefix, ordered by name; names
  // left at their registered default are not among them.
  std::vector<std::pair<std::string, OptionValue>> storedUnder(const std::string& prefix) const;

  // The registered type; Unknown for a malformed or unregistered name.
  EnumWrapper<OptionTypeEnum> getType(const std::string& name) const;

  const std::shared_ptr<const Registry>& registry() const { return registry_; }

  // A number unique in the process to this list and its stored values: a new list, and every
  // successful write, draws a fresh one. Equal stamps mean equal values for every name.
  uint64_t stamp() const { return stamp_.load(std::memory_order_acquire); }

 private:
  // Keyed by the registry's record of the name: records live as long as the registry, which
  // the list holds, and a name has one record.
  std::unordered_map<const Registry::Entry*, std::pair<OptionValue, bool>> values_;
  std::shared_ptr<const Registry> registry_;
  mutable std::shared_mutex mutex_;
  std::atomic<uint64_t> stamp_;
};

}  // namespace opt
}  // namespace qx
