#pragma once
// The string stream of the library's own texts: it writes numbers in the C locale's form
// whatever locale the host has made the C++ global one, which a std::ostringstream follows
// from its creation on.

#include <locale>
#include <sstream>

namespace qv {
namespace toolbox {
namespace text {

class ClassicStringStream : public std::ostringstream {
 public:
  ClassicStringStream() { imbue(std::locale::classic()); }
};

}  // namespace text
}  // namespace toolbox
}  // namespace qv
