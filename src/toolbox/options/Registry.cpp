#include "toolbox/options/Registry.h"

#include <boost/thread/recursive_mutex.hpp>

#include <atomic>

#include "toolbox/options/OptionBase.h"

namespace qv {
namespace toolbox {
namespace options {

namespace {
// Guards the one-time creation; constant-initialised, so usable from any static
// initialiser.
std::atomic_flag creating = ATOMIC_FLAG_INIT;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the decimal comma of a number text is: an optional sign, digits with one comma
// among or after them, an optional exponent; white space around. npos for another text.
std::string::size_type decimalComma(const std::string& text) {
  std::string::size_type p = 0, n = text.size();
  const auto white = [&text](std::string::size_type i) {
    return text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\v' || text[i] == '\f' ||
           text[i] == '\r';
  };
  while (p < n && white(p)) ++p;
  while (n > p && white(n - 1)) --n;
  if (p < n && (text[p] == '+' || text[p] == '-')) ++p;
  std::string::size_type comma = std::string::npos;
  bool digits = false;
  for (; p < n && (isDigit(text[p]) || (text[p] == ',' && comma == std::string::npos)); ++p) {
    if (text[p] == ',') comma = p;
    digits = digits || isDigit(text[p]);
  }
  if (!digits || comma == std::string::npos) return std::string::npos;
  if (p < n && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    if (p < n && (text[p] == '+' || text[p] == '-')) ++p;
    if (p == n || !isDigit(text[p])) return std::string::npos;
    while (p < n && isDigit(text[p])) ++p;
  }
  return p == n ? comma : std::string::npos;
}

bool takes(const OptionBase& option, const std::string& text) {
  try {
    option.validateType(OptionValue(text));
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

struct Registry::Lock {
  boost::recursive_mutex mutex;
};

Registry::Registry() : entries_(comparator_), lock_(new Lock) {}

Registry::~Registry() = default;

std::shared_ptr<Registry> Registry::instance() {
  while (creating.test_and_set(std::memory_order_acquire)) {
  }
  // Released when the process runs its exit handlers; the options still alive then keep
  // their own references.
  static std::shared_ptr<Registry> process(new Registry);
  std::shared_ptr<Registry> copy = process;
  creating.clear(std::memory_order_release);
  return copy;
}

void Registry::add(OptionBase* option) {
  if (!option) return;
  boost::recursive_mutex::scoped_lock guard(lock_->mutex);
  for (const std::string& name : option->names()) entries_.emplace(name, option);
}

void Registry::remove(const OptionBase* option) {
  if (!option) return;
  boost::recursive_mutex::scoped_lock guard(lock_->mutex);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second == option)
      it = entries_.erase(it);
    else
      ++it;
  }
}

std::vector<OptionBase*> Registry::find(const std::string& name) const {
  boost::recursive_mutex::scoped_lock guard(lock_->mutex);
  std::vector<OptionBase*> found;
  const auto range = entries_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
  return found;
}

std::vector<OptionBase*> Registry::findWithPrefix(const std::string& prefix) const {
  boost::recursive_mutex::scoped_lock guard(lock_->mutex);
  std::vector<OptionBase*> found;
  for (auto it = entries_.lower_bound(prefix); it != entries_.end(); ++it) {
    const std::string& name = it->first;
    if (name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0) break;
    found.push_back(it->second);
  }
  return found;
}

void Registry::validate(const OptionsMap& map) const {
  boost::recursive_mutex::scoped_lock guard(lock_->mutex);
  // The map and the registry sort their names alike, so the registered options of the
  // map's names, name after name, come in the registry's order: a few look-ups in the
  // registry instead of one in the map for every registered name.
  for (const auto& given : map) {
    const auto range = entries_.equal_range(given.first);
    for (auto it = range.first; it != range.second; ++it) it->second->validate(map);
  }
}

std::string Registry::storedText(const std::string& name, const std::string& text) const {
  const std::string::size_type comma = decimalComma(text);
  if (comma == std::string::npos) return text;
  boost::recursive_mutex::scoped_lock guard(lock_->mutex);
  const auto it = entries_.lower_bound(name);
  if (it == entries_.end() || comparator_(name, it->first) || takes(*it->second, text)) return text;
  std::string pointed = text;
  pointed[comma] = '.';
  return takes(*it->second, pointed) ? pointed : text;
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
