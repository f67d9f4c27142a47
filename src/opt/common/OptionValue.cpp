/*
 * Turns an option value into text by streaming whichever alternative it holds into a string
 * stream.
 */
#include "opt/common/OptionValue.h"
#include "toolbox/text/ClassicStream.h"

#include <locale>
#include <sstream>

namespace qx {
namespace opt {

std::string optionValueToString(const OptionValue& value) {
  qv::toolbox::text::ClassicStringStream out;
  out << value;
  return out.str();
}

}  // namespace opt
}  // namespace qx
