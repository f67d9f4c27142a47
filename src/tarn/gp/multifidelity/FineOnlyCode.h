#pragma once
// The blocks of the generated C99 routine and of the C# methods of a multi-fidelity model
// that run its fine-only GP and put that model's values (or estimates) and gradients in
// place of the listed outputs.

#include "linalg/IndexVector.h"
#include "tarn/codegen/StandardMethods.h"

#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
class AlienCodeGenerator;
namespace GP {

class GPCalculator;

namespace details {

// routine is the fine-only model's written routine; with estimates the caller's request
// for accuracy estimates reaches it.
void writeFineOnlyBlock(std::ostringstream& body, const GPCalculator& model, const std::string& routine,
                        const linalg::IndexVector& outputs, bool estimates);

// The fine-only model's class "alternativeCalculation" (or the name of the identical class
// written before: NotImplementedException "The model does not support export to C# "
// followed by that name).
std::string exportFineOnlyClass(AlienCodeGenerator& generator, const GPCalculator& model);

// The C# block that calls method (Calc or CalcAE) of the class and copies the listed
// outputs' values and gradient rows.
std::string csharpFineOnlyBlock(AlienCodeGenerator& generator, const GPCalculator& model,
                                const std::string& className, const linalg::IndexVector& outputs,
                                codegen::StandardMethod method);

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
