// Source code of the linear basis functions: the C99 routine (values and their constant
// gradient), the Octave function and the C# class.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/HdaCodeSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

namespace {

// Turns a selection of inputs into source text: writeHRF produces the Octave function or the C99
// routine, exportModel the C# class. Both collect statements in a CodeStream and pass the text to
// a finishing helper. The indices are written into the statements as literals, so the generated
// code needs no index table. Consecutive indices, which an empty or single selection also counts
// as, allow a shorter form: a row range in Octave and, above the unwinding limit, a loop in C#.
bool consecutive(const linalg::IndexVector& indices) {
  for (int64_t i = 1; i < indices.size; ++i)
    if (indices[i] != indices[0] + i) return false;
  return true;
}

}  // namespace

std::string LinearFunctionsCollection::writeHRF(HRFWriter& writer) const {
  const int64_t d = sizeX(), n = sizeF();
  writer.declareStandardArguments(d, n);
  writer.setFunctionDescription("linear function without intercept");
  const int B = writer.indexBase();
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << d << ");\n";
    if (n == 0) {
      // No outputs: an empty result for every sample.
      body << "  output=zeros(0,size(input,2));\n";
    } else if (n > 1 && !consecutive(indices_)) {
      body << "  output=[";
      for (int64_t i = 0; i < n; ++i) body << "input(" << B + indices_[i] << ",:);";
      body << "];\n";
    } else {
      // A single index or a run is bounded by its first and last index: with a base of 1, indices
      // 2, 3, 4 give input(3:5,:). The empty selection must be handled before this, because it has
      // no indices_[0].
      body << "  output=input(" << B + indices_[0] << ":" << B + indices_[n - 1] << ",:);\n";
    }
  } else if (writer.isC99()) {
    if (writer.mode != writer.nestedWriterMode()) body << "\n" << writer.noAccuracyEstimateStub(d, n) << "\n";
    body << "  if(0 != F) {\n";
    for (int64_t i = 0; i < n; ++i) body << "    F[" << i << " * incF] = X[" << indices_[i] << " * incX];\n";
    body << "  }\n\n  if(0 != gradF) {\n";
    body << "    " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n    "
         << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n\n";
    // Writes zeros as well as ones, since the routine does not clear gradF beforehand: with d = 3,
    // an output of index 2 gets 0, 0, 1.
    for (int64_t j = 0; j < n; ++j)
      for (int64_t k = 0; k < d; ++k)
        body << "    gradF[" << j << " * nextDF + " << k
             << " * nextDX] = " << writer.formatDouble(k == indices_[j] ? 1.0 : 0.0, 0) << ";\n";
    body << "  }\n\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  return details::finishRoutine(writer, body);
}

void LinearFunctionsCollection::exportModel(AlienCodeGenerator& generator) const {
  details::beginCSharpClass(generator, "Linear kernel");
  const int64_t d = sizeX(), n = sizeF();
  const bool loop = n > codegen::loopUnwindLimit() && consecutive(indices_);
  // The loop adds the first index as an offset: indices 3, 4, 5 and so on give X[i + 3].
  const std::string index =
      !loop || indices_[0] == 0 ? "i" : (model::codegen::classicFormat("i + %1%") % indices_[0]).str();
  model::codegen::CodeStream body;
  body << "if (F != null) {\n";
  if (loop)
    body << "  for (int i = 0; i < " << n << "; ++ i) {\n    F[i] = X[" << index << "];\n  }\n";
  else
    for (int64_t i = 0; i < n; ++i) body << "  F[" << i << "] = X[" << indices_[i] << "];\n";
  // The gradient is set to 0 first, so one entry per output is left to write; repeated indices do
  // not clash, as each output has its own row.
  body << "}\n\nif (dFdX != null) {\n  BLASX.initialize(" << d << ", dFdX, 0.0);\n";
  if (loop)
    body << "  for (int i = 0; i < " << n << "; ++ i) {\n    dFdX[i][" << index << "] = 1.0;\n  }\n";
  else
    for (int64_t i = 0; i < n; ++i) body << "  dFdX[" << i << "][" << indices_[i] << "] = 1.0;\n";
  body << "}\n\nreturn true;\n";
  details::finishCSharpClass(generator, body.str());
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
