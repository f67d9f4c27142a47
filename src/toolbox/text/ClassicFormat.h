#pragma once
// The formats of the library's own texts (logs, messages, texts it reads back): numbers in
// the C locale's form, a '.' decimal point and no digit grouping, whatever locale the host
// has made the C++ global one. A boost::format made without a locale writes its arguments
// through streams of the global locale ("Tolerance = 0,001", "seed 2.026").

#include <boost/format.hpp>

#include <locale>
#include <string>

namespace qv {
namespace toolbox {
namespace text {

inline boost::format classicFormat(const std::string& text) { return boost::format(text, std::locale::classic()); }

}  // namespace text
}  // namespace toolbox
}  // namespace qv
