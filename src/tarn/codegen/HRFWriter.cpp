#include "tarn/codegen/HRFWriter.h"

namespace qv {
namespace k4core {
namespace model {

std::string HRFWriter::writeNestedFunction(const std::string& requestedName,
                                           const std::function<std::string(HRFWriter&)>& generator) {
  std::unique_ptr<HRFWriter> nested = createNestedWriter(*this, requestedName);
  if (!nested) return requestedName;
  return generator(*nested);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
