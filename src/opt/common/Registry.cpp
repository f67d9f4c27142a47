/*
 * Keeps option records in a map behind a shared mutex and hands out pointers into that map:
 * registrations take the lock exclusively, look-ups share it. Records check themselves while being
 * constructed, before the map is touched, so a bad name or default never gets in. The process-wide
 * registry hangs off one heap-allocated state, whose own mutex orders the installation of a
 * registrar against the build. A registrar has to be installed before the first successful build;
 * from then on instance() returns without locking.
 */
#include "opt/common/Registry.h"

#include "opt/common/OptException.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace qx {
namespace opt {
namespace {

struct RootState {
  std::mutex mutex;  // guards everything below; the registry is built under it
  Registry::Registrar registrar;
  std::shared_ptr<const Registry> registry;  // set once, never changed afterwards
  // Set only after registry has been assigned, so a thread that reads true may use registry
  // without taking the mutex.
  std::atomic<bool> built{false};
};

RootState& rootState() {
  // Never destroyed: option lists of threads still running at exit keep using it.
  static RootState* state = new RootState;
  return *state;
}

}  // namespace

// The public constructors all end here, each passing the type that matches its value. The check
// runs in the body because its error text needs the type, name and default already in place.
Registry::Entry::Entry(OptionTypeEnum type, const std::string& name, OptionValue defaultValue,
                       std::shared_ptr<const OptionValidator> validator)
    : type_(type), name_(name), validator_(std::move(validator)), default_(std::move(defaultValue)) {
  validate();
}

Registry::Entry::Entry(const std::string& name, int defaultValue, std::shared_ptr<const OptionValidator> validator)
    : Entry(OPTION_TYPE_INTEGER, name, OptionValue(defaultValue), std::move(validator)) {}

Registry::Entry::Entry(const std::string& name, double defaultValue, std::shared_ptr<const OptionValidator> validator)
    : Entry(OPTION_TYPE_REAL, name, OptionValue(defaultValue), std::move(validator)) {}

Registry::Entry::Entry(const std::string& name, const std::string& defaultValue,
                       std::shared_ptr<const OptionValidator> validator)
    : Entry(OPTION_TYPE_STRING, name, OptionValue(defaultValue), std::move(validator)) {}

// Without this overload a string literal would pick the bool constructor, since pointer to bool is
// a standard conversion and ranks above the one to std::string. The pointer must not be null.
Registry::Entry::Entry(const std::string& name, const char* defaultValue,
                       std::shared_ptr<const OptionValidator> validator)
    : Entry(name, std::string(defaultValue), std::move(validator)) {}

Registry::Entry::Entry(const std::string& name, bool defaultValue, std::shared_ptr<const OptionValidator> validator)
    : Entry(OPTION_TYPE_BOOL, name, OptionValue(defaultValue), std::move(validator)) {}

void Registry::Entry::validate() const {
  if (name_.empty() || name_[0] != '/') {
    throw InvalidOption("Option name '" + name_ + "' is not valid. Check the options documentation.");
  }
  // A record without a validator accepts any default.
  if (validator_ && !OptionValidator::visit(*validator_, default_)) {
    throw InvalidOption("Default value: \"" + optionValueToString(default_) +
                        "\" is not a valid default value for option \"" + name_ + "\" of type " + type_.toString() +
                        ". Check the option documentation.");
  }
}

// An empty registrar gives an empty registry. The mutex is not held during the call, because add()
// locks it for each record and std::shared_mutex is not recursive.
Registry::Registry(const Registrar& registrar) {
  if (registrar) registrar(*this);
}

template <class T>
Registry::Entry* Registry::registerOption(const std::string& name, const T& defaultValue,
                                          std::shared_ptr<const OptionValidator> validator) {
  return add(Entry(name, defaultValue, std::move(validator)));
}

// The template body is visible only in this file, so callers elsewhere can link against just these
// four types; a new option type needs its own instantiation here.
template Registry::Entry* Registry::registerOption<int>(const std::string&, const int&,
                                                        std::shared_ptr<const OptionValidator>);
template Registry::Entry* Registry::registerOption<double>(const std::string&, const double&,
                                                           std::shared_ptr<const OptionValidator>);
template Registry::Entry* Registry::registerOption<std::string>(const std::string&, const std::string&,
                                                                std::shared_ptr<const OptionValidator>);
template Registry::Entry* Registry::registerOption<bool>(const std::string&, const bool&,
                                                         std::shared_ptr<const OptionValidator>);

Registry::Entry* Registry::registerOption(const std::string& name, const char* defaultValue,
                                          std::shared_ptr<const OptionValidator> validator) {
  return registerOption<std::string>(name, std::string(defaultValue), std::move(validator));
}

Registry::Entry* Registry::add(const Entry& entry) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // On a duplicate name emplace leaves the map as it was. Elements of an unordered_map keep their
  // address when it rehashes, so the returned pointer outlasts later registrations.
  auto inserted = entries_.emplace(entry.name(), entry);
  if (!inserted.second) throw OptionAlreadyRegistered(entry.name());
  return &inserted.first->second;
}

const Registry::Entry& Registry::find(const std::string& name) const {
  const Entry* entry = lookUp(name);
  if (!entry) throw OptionIsNotRegistered(name);
  return *entry;
}

const Registry::Entry* Registry::lookUp(const std::string& name) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

size_t Registry::size() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return entries_.size();
}

// Built once, like std::call_once would: a registrar that throws leaves nothing and the
// next call tries again. (std::call_once itself is not used: after an exception its next
// call waits for ever under the thread sanitizer.)
std::shared_ptr<const Registry> Registry::instance() {
  RootState& state = rootState();
  if (state.built.load(std::memory_order_acquire)) return state.registry;
  std::lock_guard<std::mutex> lock(state.mutex);
  // Asked again under the mutex: a thread that waited here while another one built the registry
  // must not build a second.
  if (!state.registry) {
    // A new text: the process has not installed the optimizer's option root.
    if (!state.registrar) throw Exception("The optimizer's option registry has no root registrar installed");
    // The registrar runs with state.mutex held, so it must not call instance() or
    // installRootRegistrar() itself. If it throws, the assignment never happens and built stays
    // false.
    state.registry = std::make_shared<const Registry>(state.registrar);
    state.built.store(true, std::memory_order_release);
  }
  return state.registry;
}

bool Registry::installRootRegistrar(Registrar registrar) {
  RootState& state = rootState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.registry) return false;
  // Until a build succeeds, a later installation replaces an earlier one.
  state.registrar = std::move(registrar);
  return true;
}

}  // namespace opt
}  // namespace qx
