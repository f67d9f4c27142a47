#include "opt/common/OptionValue.h"

#include <locale>
#include <sstream>

namespace qx {
namespace opt {

std::string optionValueToString(const OptionValue& value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

}  // namespace opt
}  // namespace qx
