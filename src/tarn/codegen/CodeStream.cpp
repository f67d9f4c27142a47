#include "tarn/codegen/CodeStream.h"

#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

boost::format classicFormat(const std::string& text) { return toolbox::text::classicFormat(text); }

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
