#include "toolbox/options/EchoedName.h"

namespace qv {
namespace toolbox {
namespace options {

std::string echoedName(const std::string& name) {
  if (name.size() <= kEchoedNameBytes) return name;
  // Back to the first byte of the UTF-8 sequence the bound falls in (at most three bytes
  // back; bytes that are no such sequence are cut at the bound).
  const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
  std::size_t cut = kEchoedNameBytes;
  while (cut + 3 > kEchoedNameBytes && continues(cut)) --cut;
  if (continues(cut)) cut = kEchoedNameBytes;
  return name.substr(0, cut) + "... (" + std::to_string(name.size()) + " bytes)";
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
