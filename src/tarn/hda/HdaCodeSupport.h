#pragma once
// Steps shared by the code writers of the HDA model classes.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "toolbox/exception/Exception.h"

#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace details {

// Refuses a generator of another language than C#, then sets the class description.
inline void beginCSharpClass(AlienCodeGenerator& generator, const char* description) {
  namespace ex = ::qv::toolbox::exception;
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription(description);
}

// The evaluation method with the body and the accuracy method of a model without
// accuracy estimates.
inline void finishCSharpClass(AlienCodeGenerator& generator, const std::string& body) {
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, body);
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

// Hands the body to the writer and returns the name of the routine written.
inline std::string finishRoutine(HRFWriter& writer, const std::ostringstream& body) {
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace details
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
