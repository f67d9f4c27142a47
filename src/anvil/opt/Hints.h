#pragma once
// Applying one hint to the hint maps of a list of elements (variables or responses): the
// value read by the option's rules into a target vector, the entry removed from its map,
// a deprecated alias reported once per pass, and each applied value echoed at Debug.

#include <functional>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "toolbox/options/OptionBase.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

using LogFunction = std::function<void(int, const std::string&)>;

// The element name with its first letter in lower case.
inline std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Reports, once per pass (reported), a hint given under its deprecated alias; raises when
// the map holds both names.
inline void reportAlias(const toolbox::options::OptionBase& option, const toolbox::options::OptionsMap& map,
                        const std::string& elementName, bool& reported, const LogFunction& log) {
  const std::string alias = option.checkSynonymicName(map);
  if (alias.empty() || reported) return;
  reported = true;
  log(2,
      (qv::toolbox::text::classicFormat("Hint name `%1%` is deprecated. Use `%2%` instead. First encounter is %3%.") %
       alias % option.name() % lowerFirst(elementName))
          .str());
}

template <class T, class Read>
void readHint(const toolbox::options::OptionBase& option, std::vector<T>& target,
              std::vector<toolbox::options::OptionsMap>& maps, const std::function<std::string(std::size_t)>& nameOf,
              const std::string& echo, const LogFunction& log, Read read) {
  bool reported = false;
  for (std::size_t i = 0; i < maps.size() && i < target.size(); ++i) {
    auto& map = maps[i];
    const std::string name = nameOf(i);
    reportAlias(option, map, name, reported, log);
    target[i] = read(map);
    const auto it = option.findValue(map);
    if (it != map.end()) {
      const std::string text = option.toString(it->second);
      map.erase(it);
      log(0, (qv::toolbox::text::classicFormat("%s %s = '%s'") % name % echo % text).str());
    }
  }
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
