#pragma once
// Text streams and formats of the code writers whose numbers take the C locale's form (a
// '.' decimal point, no digit grouping) whatever global C++ locale the host program has set
// with std::locale::global: a new stream or format otherwise takes that locale, and a
// decimal-comma locale would write 1.5 as "1,5" and 1200 as "1.200" into the code.

#include "toolbox/text/ClassicStream.h"

#include <boost/format/format_fwd.hpp>

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

using CodeStream = toolbox::text::ClassicStringStream;

// boost::format of the text in the C locale.
boost::format classicFormat(const std::string& text);

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
