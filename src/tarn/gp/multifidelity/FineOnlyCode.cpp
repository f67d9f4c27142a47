#include "tarn/gp/multifidelity/FineOnlyCode.h"

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculator.h"

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

void writeFineOnlyBlock(std::ostringstream& body, const GPCalculator& model, const std::string& routine,
                        const linalg::IndexVector& outputs, bool estimates) {
  const int64_t fm = model.outputNormalizer->size(), fd = model.inputNormalizer->size();
  body << "  { /* calculating fine-only model value */\n"
       << details::declareDoubleArray("    ", "fineOnlyValues", fm, 0.0) << "    double fineOnlyGradient[" << fm << "]["
       << fd << "];\n"
       << "    const int nextGradDF = " << hrfOptionGuard(0) << " ? ldGradF : 1;\n"
       << "    const int nextGradDX = " << hrfOptionGuard(0) << " ? 1 : ldGradF;\n"
       << "    " << CCodeTemplates::optionsRecordType << " localApproximationOptions;\n    \n"
       << CCodeTemplates::OptionsFieldExpression("    ", "localApproximationOptions.", "options")
              .set(0, "1")
              .set(1, estimates ? CCodeTemplates::optionsFlagCondition() : std::string("0"))
              .str()
       << "    " << routine << "(X, incX, (F ? fineOnlyValues : 0), 1, (gradF ? fineOnlyGradient[0] : 0), " << fd
       << ", &localApproximationOptions);\n    \n    if(0 != F) {\n";
  for (int64_t q = 0; q < outputs.size; ++q)
    body << "      F[incF * " << outputs[q] << "] = fineOnlyValues[" << outputs[q] << "];\n";
  body << "    }\n    \n    if(0 != gradF) {\n";
  for (int64_t q = 0; q < outputs.size; ++q)
    for (int64_t k = 0; k < fd; ++k)
      body << "      gradF[nextGradDF*" << outputs[q] << "+nextGradDX*" << k << "] = fineOnlyGradient[" << outputs[q]
           << "][" << k << "];\n";
  body << "    }\n  }\n";
}

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
