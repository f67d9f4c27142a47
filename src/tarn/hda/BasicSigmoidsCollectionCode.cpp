// Source code of the sigmoid basis functions: the C99 routine (values and gradients in
// either layout), the Octave function (values) and the C# class.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/HdaCodeSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using CLoop = CCodeTemplates::IncrementalLoop;

// Declares the constants W and b, builds the body for the writer's mode and hands it to
// finishRoutine. Both languages compute tanh(s) as 1 - 2 / (exp(2s) + 1): s = 0 gives 1 - 2/2 = 0,
// and for a large s the exponential overflows to infinity, the quotient becomes 0 and the result
// is 1.
std::string BasicSigmoidsCollection::writeHRF(HRFWriter& writer) const {
  const int64_t d = sizeX(), n = sizeF();
  writer.declareStandardArguments(d, n);
  writer.setFunctionDescription("sigmoid regressors");
  writer.declareConstant("W", rows_, 0, nullptr);
  writer.declareConstant("b", values_, 0, nullptr);
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    // The affine functions summed in the library's four lanes, then its form of tanh.
    body << "  assert(size(input,1) == " << d << ");\n"
         << details::octaveLaneProduct("s", "W", "input", n, d) << "  s = s + b;\n"
         << "  output = 1 - 2 ./ (exp(s + s) + 1);\n";
  } else if (writer.isC99()) {
    CLoop i("i", 0, n, 1, CCodeTemplates::LoopUnwindMode{-1});
    CLoop j("j", 0, d, 1, CCodeTemplates::LoopUnwindMode{-1});
    // C99 has no arrays of length zero, so an empty collection still declares one element.
    body << "  double temp[" << std::max<int64_t>(n, 1) << "];\n";
    // An unwound loop writes its indices as literals, so its counter is declared only when a real
    // loop is emitted; otherwise the routine would carry an unused variable.
    if (!i.unwound()) body << "  int i;\n";
    if (!j.unwound()) body << "  int j;\n";
    body << "\n";
    if (writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(d, n) << "\n";
    {
      // The braces end the life of scope before the next text goes into body. Keep one such block
      // per generated loop, and let the same i be opened again for the next one.
      auto scope = codegen::openLoop(body, i, "  ");
      while (i.nextUnwoundIteration()) {
        const std::string k = i.indexExpression();
        body << i.indent << "temp[" << k << "] = b[" << k << "] + "
             << CCodeTemplates::orderedDotProduct(d, "W[" + k + "]", "", "1", "X", "", "incX", true) << ";\n";
      }
    }
    body << "\n";
    {
      // From here temp holds the outputs themselves; the affine sums are overwritten, so nothing
      // later in the routine can use them.
      auto scope = codegen::openLoop(body, i, "  ");
      while (i.nextUnwoundIteration()) {
        const std::string element = "temp[" + i.indexExpression() + "]";
        body << i.indent << element << " = "
             << model::codegen::classicFormat("1. - 2. / (1. + exp(2. * %1%))") % element << "; /* tanh(W*X) */\n";
      }
    }
    body << "\n  if(0 != F) {\n";
    {
      auto scope = codegen::openLoop(body, i, "    ");
      while (i.nextUnwoundIteration())
        body << i.indent << model::codegen::classicFormat("F[%1% * incF] = temp[%1%];\n") % i.indexExpression();
    }
    body << "  }\n  \n  if(0 != gradF) {\n    /* calculate derivative of tanh(W*X) with respect to W*X */\n";
    {
      // Uses tanh' = 1 - tanh^2 on the stored output, for example 0.5 becomes 0.75. It overwrites
      // temp, so the copy to F has to come before it.
      auto scope = codegen::openLoop(body, i, "    ");
      while (i.nextUnwoundIteration())
        body << i.indent
             << model::codegen::classicFormat("temp[%1%] = 1. - temp[%1%] * temp[%1%];\n") % i.indexExpression();
    }
    body << "    if(" << hrfOptionGuard(0) << ") {\n";
    {
      // Output-major layout: the gradient of output i fills row i, at i * ldGradF + j.
      auto outer = codegen::openLoop(body, i, "      ");
      while (i.nextUnwoundIteration()) {
        auto inner = codegen::openLoop(body, j, i);
        while (j.nextUnwoundIteration())
          body << j.indent
               << model::codegen::classicFormat("gradF[%1% * ldGradF + %2%] = temp[%1%] * W[%1%][%2%];\n") %
                      i.indexExpression() % j.indexExpression();
      }
    }
    body << "    } else {\n";
    {
      // Input-major layout: element (i, j) lies at i + j * ldGradF. The nest is turned round, with
      // j outside, so that the writes still run through consecutive elements.
      auto outer = codegen::openLoop(body, j, "      ");
      while (j.nextUnwoundIteration()) {
        auto inner = codegen::openLoop(body, i, j);
        while (i.nextUnwoundIteration())
          body << i.indent
               << model::codegen::classicFormat("gradF[%1% + %2% * ldGradF] = temp[%1%] * W[%1%][%2%];\n") %
                      i.indexExpression() % j.indexExpression();
      }
    }
    body << "    }\n  }\n";
  } else {
    // A mode that is neither of the two throws before finishRoutine, so no partial routine is
    // returned.
    QV_THROW(ex::NotImplementedException());
  }
  return details::finishRoutine(writer, body);
}

// Builds the body of the C# method: values first, then the gradients derived from them. The
// weights and biases become members of the generated class.
void BasicSigmoidsCollection::exportModel(AlienCodeGenerator& generator) const {
  details::beginCSharpClass(generator, "Sigmoid regressors");
  const int64_t d = sizeX(), n = sizeF();
  model::codegen::CodeStream body;
  body << generator.declare("W", rows_, AlienCodeGenerator::Member, "Inputs weights", AlienCodeGenerator::Full, "")
       << generator.declare("b", values_, AlienCodeGenerator::Member, "Outputs bias", "");
  // V is needed even when the caller wants no values, because the gradient is computed from it; a
  // null F therefore gets a local array.
  body << "double[] V = (F == null) ? new double[" << n << "] : F;\n\n";
  codegen::CSIncrementalLoop i("i", 0, n, 1, codegen::LoopUnwind::Auto);
  {
    auto scope = codegen::openLoop(body, i, "");
    while (i.nextUnwoundIteration())
      body << i.indent
           << model::codegen::classicFormat("V[%1%] = BLASX.laneDot(%2%, W[%1%], X) + b[%1%];\n") %
                  i.indexExpression() % d
           << i.indent
           << model::codegen::classicFormat("V[%1%] = 1.0 - 2.0 / (Math.Exp(V[%1%] + V[%1%]) + 1.0); /* tanh */\n") %
                  i.indexExpression();
  }
  body << "\nif (dFdX != null) {\n";
  // daxpy adds to its target, so the rows must start from zero. With one input the generated code
  // creates a missing row itself and assigns its only element, so it needs no such preparation.
  if (d >= 2) body << "  BLASX.initialize(" << d << ", dFdX, 0.0);\n";
  {
    // Formatted in two passes: the first fills in d and turns each doubled percent sign into a
    // single one, the second fills in the index. With d = 3 the first pass leaves "BLASX.daxpy(3,
    // 1.0 - V[%1%] * V[%1%], W[%1%], dFdX[%1%]);".
    const std::string daxpy =
        (model::codegen::classicFormat("BLASX.daxpy(%1%, 1.0 - V[%%1%%] * V[%%1%%], W[%%1%%], dFdX[%%1%%]);\n") % d)
            .str();
    auto scope = codegen::openLoop(body, i, "  ");
    while (i.nextUnwoundIteration()) {
      const std::string k = i.indexExpression();
      if (d == 1)
        body << i.indent << model::codegen::classicFormat("if (dFdX[%1%] == null) { dFdX[%1%] = new double[1]; }\n") % k
             << i.indent << model::codegen::classicFormat("dFdX[%1%][0] = (1.0 - V[%1%] * V[%1%]) * W[%1%][0];\n") % k;
      else
        body << i.indent << model::codegen::classicFormat(daxpy) % k;
    }
  }
  body << "}\n\nreturn true;\n";
  details::finishCSharpClass(generator, body.str());
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
