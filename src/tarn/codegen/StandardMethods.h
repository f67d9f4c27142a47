#pragma once
// The two entry points every exported C# model class has: Calc, which evaluates the model
// and its gradient, and CalcAE, which evaluates the accuracy estimate and its gradient.
// Both take (double[] X, double[] F, double[][] dFdX) and return bool.

#include "tarn/codegen/AlienCodeGenerator.h"

#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

enum class StandardMethod : int {
  Calc = 0,
  // CalcAE, written only when the generator has accuracy evaluation enabled.
  CalcAE = 1,
  // CalcAE, always written.
  CalcAEAlways = 2,
};

// The name by which code calls the method of the class owner ("Calc", "Owner.CalcAE").
std::string standardMethodName(StandardMethod kind, const std::string& owner);
// A copy of the argument list X, F, dFdX.
std::vector<MethodArgument> standardMethodArguments();
// Defines the method with the given body in the generator's class (under exactly its
// standard name) and returns the text calling it; empty when CalcAE is not enabled.
std::string generateStandardMethod(StandardMethod kind, AlienCodeGenerator& generator, const std::string& body);

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
