/*
 * Assembles, as text, the parts of generated C and C# source that hand some outputs of a larger
 * routine to a separate GP. For C, a block calls a routine that is already written, by its name.
 * For C#, exportFineOnlyClass first writes the GP as a nested class and returns the name that
 * csharpFineOnlyBlock needs for its call. Both blocks let the GP fill local buffers for all its
 * outputs, then copy just the listed ones over the caller's results.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/multifidelity/FineOnlyCode.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"
#include "toolbox/exception/Exception.h"

#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

void writeFineOnlyBlock(std::ostringstream& body, const GPCalculator& model, const std::string& routine,
                        const linalg::IndexVector& outputs, bool estimates) {
  // Full sizes, not the used ones: the called routine fills every output and input, and the
  // indexes in outputs count in that full numbering.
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
  // The nested call sets option 0 to "1" with a row step of fd, so the local gradient is laid out
  // output by output, while nextGradDF and nextGradDX follow whichever layout the caller asked
  // for.
  for (int64_t q = 0; q < outputs.size; ++q)
    for (int64_t k = 0; k < fd; ++k)
      body << "      gradF[nextGradDF*" << outputs[q] << "+nextGradDX*" << k << "] = fineOnlyGradient[" << outputs[q]
           << "][" << k << "];\n";
  body << "    }\n  }\n";
}

std::string exportFineOnlyClass(AlienCodeGenerator& g, const GPCalculator& model) {
  std::string name = "alternativeCalculation";
  // The key depends on the model's content, which lets the generator recognize an identical class;
  // a null subgenerator means there is nothing to export into.
  const std::vector<unsigned char> key = codegen::generateModelHash(model);
  AlienCodeGenerator* nested = g.createSubgenerator(name, std::vector<char>(key.begin(), key.end()));
  if (!nested)
    QV_THROW(::qv::toolbox::exception::NotImplementedException()
             << ::qv::toolbox::exception::ErrMessage("The model does not support export to C# " + name));
  model.exportModel(*nested);
  return name;
}

std::string csharpFineOnlyBlock(AlienCodeGenerator& g, const GPCalculator& model, const std::string& className,
                                const linalg::IndexVector& outputs, codegen::StandardMethod method) {
  using G = AlienCodeGenerator;
  const int64_t mf = model.outputNormalizer->size(), df = model.inputNormalizer->size();
  model::codegen::CodeStream b;
  b << "{ /* calculating fine-only model value */\n"
    << "  " << g.declare("fineOnlyValues", linalg::Vector(mf, 0.0), G::Local, "", "") << "  "
    << g.declare("fineOnlyGradient", linalg::Matrix(mf, df, 0.0), G::Local, "", G::Full, "") << "  "
    << codegen::standardMethodName(method, className)
    << "(X, (F != null) ? fineOnlyValues : null, (dFdX != null) ? fineOnlyGradient : null);\n"
    << "  \n  if(F != null) {\n";
  for (int64_t r = 0; r < outputs.size; ++r)
    b << "    F[" << outputs[r] << "] = fineOnlyValues[" << outputs[r] << "];\n";
  b << "  }\n  \n  if(dFdX != null) {\n";
  // Both places of %1% take the output and %2% the input: output 2 and input 0 give dFdX[2][0] =
  // fineOnlyGradient[2][0].
  for (int64_t r = 0; r < outputs.size; ++r)
    for (int64_t c = 0; c < df; ++c)
      b << fillNumbered("    dFdX[%1%][%2%] = fineOnlyGradient[%1%][%2%];\n",
                        {std::to_string(outputs[r]), std::to_string(c)});
  b << "  }\n}\n";
  return b.str();
}

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
