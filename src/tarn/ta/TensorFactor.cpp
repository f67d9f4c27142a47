/*
 * Gives tensor factors their shared helpers: two turn an array into a matrix along its first axis
 * and back, and two fix one common signature for generated factor routines. A factor can unfold
 * its values, work on all fibres as matrix columns, and fold the result back with a first axis of
 * a new length. Both signatures report the non-zero terms as a start and a length beside the
 * values and derivatives.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/TensorFactor.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {
namespace TA {
namespace details {

namespace ex = ::qv::toolbox::exception;

// A 4 x 3 x 2 array has 24 elements and unfolds to 4 x 6. An array with no dimensions or a first
// axis of length 0 gives n = 0, and the test on n then avoids a division by zero.
linalg::Matrix unfoldMode0(const linalg::FNDArray& values) {
  const int64_t n = values.dimensions() > 0 ? values.shape[0] : 0;
  const int64_t total = values.totalElements();
  linalg::Matrix y(n, n > 0 ? total / n : 0);
  values.unfold(false, y);
  return y;
}

linalg::FNDArray foldMode0(const linalg::FNDArray& like, int64_t length, const linalg::Matrix& unfolding) {
  // The clone keeps like's own shape intact when entry 0 is overwritten. With like 4 x 3 x 2 and
  // length 7, a 7 x 6 unfolding becomes a 7 x 3 x 2 array.
  linalg::IndexVector shape = like.shape.clone();
  shape[0] = length;
  return linalg::FNDArray(shape, false, unfolding);
}

void declareFactorRoutineArguments(HRFWriter& writer, int64_t inputs, const std::string& valuesDescription) {
  using A = HRFWriter::ArgumentType;
  writer.declareFunctionArgument(HRFWriter::Input, "X", A::vector(inputs),
                                 (model::codegen::classicFormat("input vector of size %1%") % inputs).str());
  writer.declareFunctionArgument(HRFWriter::Output, "nonzeroStart", A::make(A::ScalarInt, -1, -1),
                                 "index of the first non-zero term (only non-zero terms will be written to vector F)");
  writer.declareFunctionArgument(HRFWriter::Output, "nonzeroLength", A::make(A::ScalarInt, -1, -1),
                                 "the number of non-zero terms (actual number of elements written to F)");
  writer.declareFunctionArgument(HRFWriter::Output, "F", A::vector(-1), valuesDescription);
  writer.declareFunctionArgument(HRFWriter::Output, "gradF", A::matrix(-1, -1),
                                 "derivative of the vector F with respect to elements of X (dF/dX)");
  writer.declareFunctionArgument(HRFWriter::Input, "options", A::options(), "");
}

std::string defineFactorMethod(AlienCodeGenerator& generator, const std::string& name, const std::string& body,
                               const std::string& description) {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  // C# demands that out parameters are assigned before a method returns, so body must set
  // nonzeroStart and nonzeroLength on every returning path.
  const std::vector<AlienCodeGenerator::MethodArgument> arguments = {
      {"double[]", "X", "", "test point"},
      {"out int", "nonzeroStart", "",
       "index of the first non-zero term (only non-zero terms will be written to vector F)"},
      {"out int", "nonzeroLength", "", "the number of non-zero terms (actual number of elements written to F)"},
      {"double[]", "F", "", "Optional buffer for non-zero regressors"},
      {"double[][]", "dFdX", "",
       "Optional buffer for partial derivatives of the non-zero regressors w.r.t input points"}};
  return generator.defineMethod({"bool", name, "", ""}, arguments, body, description, false);
}

}  // namespace details
}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
