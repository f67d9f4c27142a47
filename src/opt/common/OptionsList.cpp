/*
 * Resolves option reads and writes against a registry, with the list's own values laid over the
 * registered defaults. A read finds the registry's record of the name, then the value stored under
 * that record, and falls back to the default. A write repeats this reading, validates the new
 * value, respects an earlier ban on overriding, logs a change and only then stores and draws a new
 * stamp. Readers share the list's mutex and writers hold it alone, unless the caller passes lock
 * as false because it already holds it.
 */
#include "opt/common/OptionsList.h"

#include "opt/common/Logger.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace qx {
namespace opt {
namespace {

// A NaN on either side makes two doubles differ, even NaN against NaN. Otherwise the variants are
// compared, and different alternatives are unequal, such as the integer 1 and the double 1.0.
bool differ(const OptionValue& a, const OptionValue& b) {
  const double* x = boost::get<double>(&a);
  const double* y = boost::get<double>(&b);
  if (x && y && (std::isnan(*x) || std::isnan(*y))) return true;
  return !(a == b);
}

std::string notRegisteredOnRead(const std::string& name) {
  return "Tried to get the value of Option: '" + name + "'. It is not a valid registered option.";
}

std::string notValidOnWrite(const std::string& name) {
  return "Tried to set Option: '" + name + "'. It is not a valid option. Please check the list of available options.";
}

// The text of a read whose registered option has another type.
std::string otherTypeOnRead(const std::string& name, const Registry::Entry& entry) {
  return "Tried to get the value of Option: '" + name + "'. It is a valid option, but it is of '" +
         entry.type().toString() + "' type.";
}

// One counter serves the lists of the whole process and its first number is 1. Relaxed order is
// enough, since only uniqueness matters here; the release store in setValue does the publishing.
uint64_t nextStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

OptionsList::OptionsList(std::shared_ptr<const Registry> registry)
    : registry_(std::move(registry)), stamp_(nextStamp()) {}

// A stored value of another type throws InvalidOptionType before the default is looked at; with
// nothing stored, the same wrong read throws InvalidOption.
template <class T>
T OptionsList::getValue(const std::string& name, bool lock) const {
  if (name.empty() || name[0] != '/') throw InvalidOption(notRegisteredOnRead(name));
  std::shared_lock<std::shared_mutex> guard(mutex_, std::defer_lock);
  if (lock) guard.lock();
  // Values are stored only for registered names, so a name the registry does not know has
  // none: one look-up of the name serves both.
  const Registry::Entry* entry = registry_->lookUp(name);
  if (!entry) throw InvalidOption(notRegisteredOnRead(name));
  const T* stored = nullptr;
  auto it = values_.find(entry);
  if (it != values_.end()) {
    // The pointer form of boost::get yields null on another alternative instead of throwing.
    stored = boost::get<T>(&it->second.first);
    if (!stored) throw InvalidOptionType();
  }
  const T* fallback = boost::get<T>(&entry->defaultValue());
  if (!fallback) throw InvalidOption(otherTypeOnRead(name, *entry));
  // The result is copied out before the guard is released, so a concurrent write cannot change it
  // midway.
  return stored ? *stored : *fallback;
}

template <class T>
bool OptionsList::setValue(const std::string& name, const T& value, bool lock, bool allowOverride) {
  if (name.empty() || name[0] != '/') throw InvalidOption(notValidOnWrite(name));
  // The lock is held from reading the current value to storing the new one, so no other locking
  // writer can slip in between.
  std::unique_lock<std::shared_mutex> guard(mutex_, std::defer_lock);
  if (lock) guard.lock();
  // The current value as getValue reads it, with its errors, from one look-up of the name.
  const Registry::Entry* entry = registry_->lookUp(name);
  const auto reading = [&name](const std::string& why) {
    return InvalidOption("While getting current option '" + name + "' value: " + why);
  };
  if (!entry) throw reading(notRegisteredOnRead(name));
  auto it = values_.find(entry);
  const T* stored = nullptr;
  if (it != values_.end()) {
    stored = boost::get<T>(&it->second.first);
    if (!stored) throw InvalidOptionType();
  }
  const T* fallback = boost::get<T>(&entry->defaultValue());
  if (!fallback) throw reading(otherTypeOnRead(name, *entry));
  const OptionValue current(stored ? *stored : *fallback);
  const OptionValue wanted(value);
  // An option without a validator takes any value of its type. This check precedes the override
  // ban, so an invalid value throws even where a valid one would only be refused.
  if (entry->validator() && !OptionValidator::visit(*entry->validator(), wanted)) {
    throw InvalidOption("Setting: '" + optionValueToString(wanted) + "' is not a valid setting for Option: '" + name +
                        "'. Check the option documentation.");
  }
  // The flag comes from the last successful write, so a first write is never refused, while a
  // banned one is refused even with an equal value.
  if (it != values_.end() && !it->second.second) {
    // The list's lock is still held while logging, so nothing reached from the logger may lock
    // this list.
    logError(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), nullptr,
             "WARNING: Tried to set option '" + name + "' to a value of '" + optionValueToString(wanted) +
                 "',\n         but the previous value is set to disallow clobbering.\n"
                 "         The setting will remain as: \"" +
                 name + " " + optionValueToString(it->second.first) + "\"");
    return false;
  }
  if (differ(wanted, current)) {
    // The line is only composed when the logger would write it.
    const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::Adapters);
    if (logger && logger->isEnabled(LoggingLevelEnum::Debug, nullptr)) {
      logDebug(logger, nullptr,
               "Option '" + name + "' new value '" + optionValueToString(wanted) + "' [previous was '" +
                   optionValueToString(current) + "']");
    }
  }
  // Storing comes after every check and log call, so an exception from those leaves the old value
  // and stamp in place.
  if (it == values_.end()) {
    values_.emplace(entry, std::make_pair(wanted, allowOverride));
  } else {
    it->second = std::make_pair(wanted, allowOverride);
  }
  // An equal value draws a new stamp too: a changed stamp does not prove a changed value.
  stamp_.store(nextStamp(), std::memory_order_release);
  return true;
}

// Takes the lock itself, so the caller must not hold it. An empty prefix matches every stored
// name.
std::vector<std::pair<std::string, OptionValue>> OptionsList::storedUnder(const std::string& prefix) const {
  std::vector<std::pair<std::string, OptionValue>> out;
  {
    std::shared_lock<std::shared_mutex> guard(mutex_);
    for (const auto& stored : values_) {
      const std::string& name = stored.first->name();
      if (name.compare(0, prefix.size(), prefix) == 0) out.emplace_back(name, stored.second.first);
    }
  }
  // The map is ordered neither by name nor by insertion, hence the sort, done on the copies after
  // the lock is released.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

EnumWrapper<OptionTypeEnum> OptionsList::getType(const std::string& name) const {
  EnumWrapper<OptionTypeEnum> type(OPTION_TYPE_UNKNOWN);
  if (name.empty() || name[0] != '/') return type;
  // Only the registry is read, not the list's own values.
  if (const Registry::Entry* entry = registry_->lookUp(name)) type = entry->type();
  return type;
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here.
template int OptionsList::getValue<int>(const std::string&, bool) const;
template double OptionsList::getValue<double>(const std::string&, bool) const;
template std::string OptionsList::getValue<std::string>(const std::string&, bool) const;
template bool OptionsList::getValue<bool>(const std::string&, bool) const;
template bool OptionsList::setValue<int>(const std::string&, const int&, bool, bool);
template bool OptionsList::setValue<double>(const std::string&, const double&, bool, bool);
template bool OptionsList::setValue<std::string>(const std::string&, const std::string&, bool, bool);
template bool OptionsList::setValue<bool>(const std::string&, const bool&, bool, bool);

}  // namespace opt
}  // namespace qx
