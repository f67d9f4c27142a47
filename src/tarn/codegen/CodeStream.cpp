#include "tarn/codegen/CodeStream.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

boost::format classicFormat(const std::string& text) { return boost::format(text, std::locale::classic()); }

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
