/*
 * Runs a generator against a nested writer that lives only for that one call, and builds the NaN
 * branch of routines without accuracy estimates, noting the missing estimates before the text is
 * made.
 */
#include "tarn/codegen/HRFWriter.h"

#include "tarn/codegen/CCodeTemplates.h"

namespace qv {
namespace k4core {
namespace model {

std::string HRFWriter::writeNestedFunction(const std::string& requestedName,
                                           const std::function<std::string(HRFWriter&)>& generator) {
  std::unique_ptr<HRFWriter> nested = createNestedWriter(*this, requestedName);
  if (!nested) return requestedName;
  return generator(*nested);
}

std::string HRFWriter::noAccuracyEstimateStub(int64_t sizeX, int64_t sizeF) {
  markNoAccuracyEstimate();
  return CCodeTemplates::writeErrorPredictionNaNStub(sizeX, sizeF, "  ", "F", "incF", "gradF", "ldGradF", "options");
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
