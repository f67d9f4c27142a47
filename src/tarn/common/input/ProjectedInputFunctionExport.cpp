// Source code of a projected-input function: the routine projects the input with the
// stored matrix, calls the inner model's routine at the projected point and carries its
// gradient back to the caller's inputs (C, Octave); the C# class does the same with the
// support routines of the generated code.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "toolbox/exception/Exception.h"

#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

// The inner model's routine is written first, through a nested writer, because the string that
// call returns is the name the body has to call. The string returned here can serve an enclosing
// function in the same way.
std::string ProjectedInputFunction::writeHRF(HRFWriter& writer) const {
  const int64_t n = projection_.rows, m = projection_.cols, F = sizeF();
  writer.declareStandardArguments(m, F);
  std::string innerName;
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, "")) innerName = inner_->writeHRF(*nested);
  writer.declareConstant("inputProjection", projection_, 0, nullptr);
  writer.setFunctionDescription("rotates input vector");

  model::codegen::CodeStream body;
  body.setf(std::ios::scientific, std::ios::floatfield);
  body.precision(17);
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << m << ");\n"
         << "  output = " << innerName << "(inputProjection * input, varargin{:});\n";
  } else if (writer.isC99()) {
    using CCodeTemplates::IncrementalLoop;
    namespace cg = codegen;
    IncrementalLoop outputsLoop("i", 0, F, 1, CCodeTemplates::LoopUnwindMode{});
    // This loop and inputsLoop can share the name j because neither is nested in the other. In the
    // gradient part, a projection loop that is not unwound is replaced by a dot-product call,
    // which needs no index.
    IncrementalLoop projectedLoop("j", 0, n, 1, CCodeTemplates::LoopUnwindMode{});
    IncrementalLoop inputsLoop("j", 0, m, 1, CCodeTemplates::LoopUnwindMode{});
    body << "  double projectedX[" << n << "];\n";
    if (!projectedLoop.unwound() || !inputsLoop.unwound()) body << "  int j;\n";
    body << "\n";
    // The cast looks at the dynamic type: this class does not derive from the error-prediction
    // interface itself, but a wrapper layer may add it.
    if (writer.mode != writer.nestedWriterMode() && !dynamic_cast<const SomeFunctionWithErrorPrediction*>(this))
      body << writer.noAccuracyEstimateStub(m, F) << "\n";
    {
      auto scope = cg::openLoop(body, projectedLoop, "  ");
      while (projectedLoop.nextUnwoundIteration()) {
        const std::string j = projectedLoop.indexExpression();
        body << projectedLoop.indent << "projectedX[" << j << "] = "
             << CCodeTemplates::dotProduct(m, "X", "", "incX", "inputProjection[" + j + "]", "", "1", false, false)
             << ";\n";
      }
    }
    // Without a gradient the inner routine writes straight to the caller's F. With one it needs
    // scratch space, as it has n inputs where gradF is laid out for m: 2 outputs and 3 projected
    // inputs take 6 doubles.
    body << "\n"
         << "  if (!gradF) {\n"
         << "    " << innerName << "(projectedX, 1, F, incF, gradF, ldGradF, options);\n"
         << "  } else {\n"
         << "    double projectedGradF[" << F * n << "];\n"
         << "    const int gradientFMajor = " << hrfOptionGuard(0) << ";\n";
    if (!outputsLoop.unwound()) body << "    int i;\n";
    // The strides let one set of statements serve both layouts. The scratch block is packed, so
    // with F = 2 and n = 3 the derivative of output 1 by projected input 0 is at 3 in F-major
    // order and at 1 in X-major order.
    body << "    const int nextDF = gradientFMajor ? ldGradF : 1;\n"
         << "    const int nextDX = gradientFMajor ? 1 : ldGradF;\n"
         << "    const int nextProjectedDF = gradientFMajor ? " << n << " : 1;\n"
         << "    const int nextProjectedDX = gradientFMajor ? 1 : " << F << ";\n"
         << "\n"
         << "    " << innerName << "(projectedX, 1, F, incF, projectedGradF, (gradientFMajor ? " << n << " : " << F
         << "), options);\n"
         << "    /* multiply gradient by inverse projection matrix (note inputProjection is orthogonal matrix) */\n";
    {
      auto outer = cg::openLoop(body, outputsLoop, "    ");
      while (outputsLoop.nextUnwoundIteration()) {
        const std::string i = outputsLoop.indexExpression();
        auto inner = cg::openLoop(body, inputsLoop, outputsLoop);
        while (inputsLoop.nextUnwoundIteration()) {
          const std::string j = inputsLoop.indexExpression();
          // Chain rule: the derivative of output i by input j is the sum over k of P[k][j] times
          // the inner derivative by projected input k. Nothing in it needs P to be square.
          std::string sum;
          // The sum has n terms, as many as projectedLoop has passes, so that loop decides between
          // a dot-product call, stepping by m down column j of P, and terms written out.
          if (!projectedLoop.unwound()) {
            sum = CCodeTemplates::blasDotCall(std::to_string(n), "projectedGradF", i + " * nextProjectedDF",
                                              "nextProjectedDX", "inputProjection[0]", j, std::to_string(m), false,
                                              false);
          } else {
            for (int64_t k = 0; k < n; ++k) {
              const std::string kt = std::to_string(k);
              sum += (k ? " + " : "") + std::string("inputProjection[") + kt + "][" + j + "]*projectedGradF[" + i +
                     "*nextProjectedDF+" + kt + "*nextProjectedDX]";
            }
          }
          body << inputsLoop.indent << "gradF[" << i << "*nextDF+" << j << "*nextDX] = " << sum << ";\n";
        }
      }
    }
    body << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

void ProjectedInputFunction::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("rotates input vector");
  // As a plain member this can be called on an object whose stack does not offer export, so the
  // inner model is asked here.
  const auto* alienable = dynamic_cast<const AlienableFunction*>(inner_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string innerClass = "RotKernel";
  const std::vector<unsigned char> key = codegen::serializeModel(*inner_);
  // A null subgenerator skips the inner export, and the methods below still call the inner routine
  // under innerClass.
  if (AlienCodeGenerator* nested = generator.createSubgenerator(innerClass, std::vector<char>(key.begin(), key.end())))
    alienable->exportModel(*nested);

  // Both methods share this body and differ in the inner method called. The rows of dFdZ start out
  // null in C#, so the inner method has to supply them before dgemm reads them; if it returns
  // false, the product is never formed.
  const auto methodBody = [&](codegen::StandardMethod method) {
    model::codegen::CodeStream body;
    body << generator.declare("Proj", projection_, AlienCodeGenerator::Member, "Input projection matrix",
                              AlienCodeGenerator::Full, "")
         << "double[] Z = new double[" << projection_.rows << "];\n"
         << "double[][] dFdZ = (dFdX == null) ? null : new double[" << sizeF() << "][];\n"
         << "\n"
         << "BLASX.dgemv(false, 1.0, Proj, X, 0.0, Z);\n"
         << "\n"
         << "if (!" << codegen::standardMethodName(method, innerClass) << "(Z, F, dFdZ)) {\n"
         << "  return false;\n"
         << "}\n"
         << "\n"
         << "if (dFdX != null) {\n"
         << "  BLASX.dgemm(false, false, 1.0, dFdZ, Proj, 0.0, dFdX);\n"
         << "}\n"
         << "\n"
         << "return true;\n";
    return body.str();
  };
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, methodBody(codegen::StandardMethod::Calc));
  // Without error prediction CalcAE is still generated, but it just reports failure.
  if (dynamic_cast<const SomeFunctionWithErrorPrediction*>(this))
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator,
                                    methodBody(codegen::StandardMethod::CalcAE));
  else
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
