#pragma once
// Steps shared by the code writers of the HDA model classes.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "toolbox/exception/Exception.h"

#include <cstdint>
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

// Octave statements that set result to the rows x points matrix A * B (A of rows x n, B
// of n x points) summed as the library's four-lane dot product sums each element: column
// k of A times row k of B into lane k mod 4 below the last multiple of four, the lanes
// added in order, then the remaining columns one by one.
inline std::string octaveLaneProduct(const std::string& result, const std::string& A, const std::string& B,
                                     int64_t rows, int64_t n) {
  const int64_t n4 = n / 4 * 4;
  std::ostringstream out;
  out << "  l1 = zeros(" << rows << ", size(" << B << ",2)); l2 = l1; l3 = l1; l4 = l1;\n"
      << "  for k=1:4:" << n4 << "\n"
      << "    l1 = l1 + " << A << "(:,k) .* " << B << "(k,:);\n    l2 = l2 + " << A << "(:,k+1) .* " << B
      << "(k+1,:);\n"
      << "    l3 = l3 + " << A << "(:,k+2) .* " << B << "(k+2,:);\n    l4 = l4 + " << A << "(:,k+3) .* " << B
      << "(k+3,:);\n"
      << "  end\n"
      << "  " << result << " = ((l1 + l2) + l3) + l4;\n"
      << "  for k=" << n4 + 1 << ":" << n << "\n    " << result << " = " << result << " + " << A << "(:,k) .* " << B
      << "(k,:);\n  end\n";
  return out.str();
}

}  // namespace details
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
