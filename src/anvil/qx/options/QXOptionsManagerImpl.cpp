/*
 * Holds the option values a caller has set and resolves their names against the shared registry of
 * options. Methods that touch the values or the error record take the mutex once at the top and
 * then call helpers that expect it to be held, such as resolve, recording and optionText. Setting,
 * removing and resetting raise a version number, which lets refreshSnapshot skip the copy when
 * nothing changed. A failure is recorded with its code and then rethrown, so the caller has just
 * to turn the exception into its own result.
 */
#include "anvil/qx/options/QXOptionsManagerImpl.h"

#include <algorithm>

#include "anvil/qx/options/QXJsonUtilities.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/EchoedName.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/Registry.h"

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;

namespace {

// Upper case of ASCII letters, byte by byte, as the name comparator folds them.
std::string asciiUpper(const std::string& text) {
  // Works without the locale, and bytes outside a to z, including those of UTF-8 sequences, pass
  // through unchanged.
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

[[noreturn]] void raiseUnknownName(const std::string& name) {
  QV_THROW(ex::WrongOptionException() << ex::ErrName(name) << ex::ErrWhat("Unknown option name specified!")
                                      << ex::ErrMessage("Unknown option name '" + opt::echoedName(name) + "'!"));
}

// The word of the value type fixed by an option's default.
const char* valueTypeWord(const opt::OptionValue& value) {
  switch (value.index()) {
    case opt::kIndexBool:
      return "bool";
    case opt::kIndexDouble:
      return "double";
    case opt::kIndexInt:
      return "int";
    case opt::kIndexUnsigned:
      return "unsigned";
    default:
      return "string";
  }
}

}  // namespace

QXOptionsManagerImpl::QXOptionsManagerImpl(std::string prefix, const Descriptions& descriptions)
    : QXOptionsManagerImpl(std::move(prefix), keptDescriptions(descriptions)) {}

QXOptionsManagerImpl::QXOptionsManagerImpl(std::string prefix, std::shared_ptr<const Descriptions> kept,
                                           std::string reservedPrefix)
    : prefix_(std::move(prefix)),
      reservedPrefix_(std::move(reservedPrefix)),
      registry_(opt::Registry::instance()),
      descriptions_(std::move(kept)) {
  // Keeps the pointer non-null, because getOptionInfo dereferences it without a check.
  if (!descriptions_) descriptions_ = std::make_shared<const Descriptions>();
}

std::shared_ptr<const QXOptionsManagerImpl::Descriptions> QXOptionsManagerImpl::keptDescriptions(
    const Descriptions& descriptions) {
  // Keys are folded to upper case to match the lookup in getOptionInfo. Entries whose names differ
  // in case alone fall together, and the one iterated last wins.
  auto kept = std::make_shared<Descriptions>();
  for (const auto& entry : descriptions) (*kept)[asciiUpper(entry.first)] = entry.second;
  return kept;
}

QXOptionsManagerImpl::~QXOptionsManagerImpl() = default;

// For callers that do not hold the mutex. It is not recursive, so code already under the lock has
// to use recordLocked instead.
void QXOptionsManagerImpl::recordError(int code, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  recordLocked(code, message);
}

void QXOptionsManagerImpl::recordLocked(int code, const std::string& message) {
  lastErrorCode_ = code;
  lastErrorMessage_ = message;
}

int QXOptionsManagerImpl::lastErrorCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastErrorCode_;
}

std::string QXOptionsManagerImpl::lastErrorMessage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastErrorMessage_;
}

opt::OptionsMap QXOptionsManagerImpl::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

// The caller keeps the map and the version as a pair. With version 3 in hand and one option set
// since, the version here is 4, so the map is copied; a second call then finds them equal and
// returns false.
bool QXOptionsManagerImpl::refreshSnapshot(OptionsMap& values, std::uint64_t& version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (version == version_) return false;
  values = values_;
  version = version_;
  return true;
}

// Runs a step with the mutex held, since it writes the error record. Exceptions outside the
// library's family pass through without a record.
template <class F>
auto QXOptionsManagerImpl::recording(int code, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const ex::Exception& e) {
    recordLocked(code, e.what());
    throw;
  }
}

std::string QXOptionsManagerImpl::upperName(const std::string& name) const { return asciiUpper(name); }

// Has three outcomes: the registered option, null for an absolute name (one starting with '/')
// that is not registered, or an exception. Callers must therefore handle null as a name that is
// accepted but has no option to validate or format it.
const opt::OptionBase* QXOptionsManagerImpl::getOptionExtractor(const std::string& name) const {
  // Has to come first, because front() on an empty string is undefined.
  if (name.empty()) raiseUnknownName(name);
  const bool absolute = name.front() == '/';
  const auto startsWith = [&](const std::string& prefix) {
    return name.size() >= prefix.size() && values_.key_comp().equal(name.substr(0, prefix.size()), prefix);
  };
  if (!absolute && !startsWith(prefix_)) raiseUnknownName(name);
  const std::vector<opt::OptionBase*> found = registry_->find(name);
  if (!found.empty()) return found.front();
  // A relative name must be registered, and so must an absolute one under the reserved prefix. An
  // empty reserved prefix is tested separately because each name would start with it.
  if (!absolute || (!reservedPrefix_.empty() && startsWith(reservedPrefix_))) raiseUnknownName(name);
  return nullptr;
}

const opt::OptionBase* QXOptionsManagerImpl::resolve(const std::string& name) {
  return recording(kNameError, [&] { return getOptionExtractor(name); });
}

void QXOptionsManagerImpl::setOption(const std::string& name, const std::string& text) {
  setOptionValue(name, OptionValue(text));
}

void QXOptionsManagerImpl::setOptionValue(const std::string& name, const OptionValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OptionBase* option = resolve(name);
  // Runs before the map is changed, so a rejected value leaves both the old value and the version
  // alone. An unregistered absolute name is stored without validation.
  if (option) recording(kValueError, [&] { option->validateWhenSet(value); });
  const auto it = values_.find(name);
  if (it != values_.end())
    it->second = value;
  else
    values_.emplace(name, value);
  ++version_;
}

std::size_t QXOptionsManagerImpl::removeOption(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Called for its exception on an unknown name; the option itself is not needed.
  resolve(name);
  // Raised even when nothing was stored under the name, which costs snapshot holders one needless
  // copy at most.
  ++version_;
  return values_.erase(name);
}

void QXOptionsManagerImpl::resetOptions() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.clear();
  ++version_;
}

std::string QXOptionsManagerImpl::getOption(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return optionText(name);
}

// Needs the mutex held. A stored value is formatted as it is, without validation.
std::string QXOptionsManagerImpl::optionText(const std::string& name) {
  const OptionBase* option = resolve(name);
  const auto it = values_.find(name);
  if (it != values_.end()) return option ? option->toString(it->second) : opt::valueToString(it->second);
  if (!option) return std::string();
  // For an unset option the value comes from reading the whole map, and the default stands in if
  // that fails. This failure is swallowed without a record, unlike in getValidatedOption.
  OptionValue effective;
  try {
    effective = option->readValue(values_);
  } catch (const ex::Exception&) {
    effective = option->defaultValue();
  }
  return option->toString(effective);
}

std::string QXOptionsManagerImpl::getValidatedOption(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OptionBase* option = resolve(name);
  if (!option) return std::string();
  return recording(kValueError, [&] { return option->toString(option->readValue(values_)); });
}

std::vector<std::string> QXOptionsManagerImpl::getOptionsNames() const {
  std::vector<std::string> names;
  // Takes no lock, since it uses the prefix and the registry but not the stored values.
  for (const OptionBase* option : registry_->findWithPrefix(prefix_)) names.push_back(option->name());
  // unique drops adjacent duplicates, so the names have to be sorted first. The comparison is by
  // bytes, so spellings that differ in case both stay.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string QXOptionsManagerImpl::getOptionsValues() {
  std::lock_guard<std::mutex> lock(mutex_);
  qv::k4core::qx::PrettyJsonText json;
  json.startObject();
  for (const auto& entry : values_) {
    json.key(entry.first);
    // Calls optionText rather than getOption, which would try to lock the mutex a second time.
    json.string(optionText(entry.first));
  }
  json.endObject();
  return json.text();
}

std::map<std::string, std::string> QXOptionsManagerImpl::getOptionsValuesMap() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& entry : values_) out.emplace(entry.first, optionText(entry.first));
  return out;
}

std::string QXOptionsManagerImpl::rearrangeComponentwiseOptionsValues(const std::vector<std::uint64_t>& order) const {
  std::lock_guard<std::mutex> lock(mutex_);
  qv::k4core::qx::PrettyJsonText json;
  json.startObject();
  for (const auto& entry : values_) {
    std::string text;
    // A failure is handled per entry: that entry falls back to the general text of its stored
    // value and the others are still rearranged. getOptionExtractor is used instead of resolve so
    // that such a failure leaves no error record.
    try {
      const OptionBase* option = getOptionExtractor(entry.first);
      if (!option) {
        text = opt::valueToString(entry.second);
      } else if (const auto* rearrangeable = dynamic_cast<const opt::RearrangeableOutputsOption*>(option)) {
        // The option receives all stored values together with the order, not just its own entry.
        text = option->toString(rearrangeable->rearrange(values_, order));
      } else {
        text = option->toString(entry.second);
      }
    } catch (const ex::Exception&) {
      text = opt::valueToString(entry.second);
    }
    json.key(entry.first);
    json.string(text);
  }
  json.endObject();
  return json.text();
}

std::string QXOptionsManagerImpl::getOptionInfo(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OptionBase* option = resolve(name);
  if (!option) return std::string();
  qv::k4core::qx::PrettyJsonText json;
  json.startObject();
  json.key("OptionDescription");
  json.startObject();
  json.key("Name");
  // The registered spelling, which may differ from the one the caller passed.
  json.string(option->name());
  json.key("Type");
  // Derived from the type of the default value; a description can add its own type below as
  // TrueType.
  json.string(valueTypeWord(option->defaultValue()));
  json.key("Default");
  json.string(option->toString(option->defaultValue()));
  const auto found = descriptions_->find(upperName(name));
  if (found != descriptions_->end()) {
    const opt::OptionDescription& d = found->second;
    // Empty parts of a description are left out instead of being written as empty texts.
    if (!d.description.empty()) {
      json.key("Description");
      json.string(d.description);
    }
    if (!d.ranges.empty()) {
      json.key("Ranges");
      json.string(d.ranges);
    }
    if (!d.values.empty()) {
      json.key("Values");
      json.strings(d.values);
    }
    if (!d.type.empty()) {
      json.key("TrueType");
      json.string(d.type);
    }
  }
  // Closes the inner object and then the root; with either call missing, text() would return "{}".
  json.endObject();
  json.endObject();
  return json.text();
}
