// Source code of the basic HDA approximator: the regressors' code is written first, as a
// nested routine or class, and the approximator's code applies the output layer to it.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/HdaCodeSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using CLoop = CCodeTemplates::IncrementalLoop;

// Writes the regressors' routine first and then this model's own routine, which calls it by the
// name held in kernel. Mode 1 gives an Octave function over many points, one per column of input.
// C99 gives a function for a single point that writes values and gradient only when their pointers
// are not null. Each other mode ends in the not-implemented error. The farSumCode repair is added
// only when the regressors are a DesignMatrix, and it touches values, not gradients.
std::string BasicApproximator::writeHRF(HRFWriter& writer) const {
  const int64_t d = sizeX(), m = sizeF(), nPsi = weights_.cols;
  writer.declareStandardArguments(d, m);
  writer.setFunctionDescription("basic HDA approximation");
  std::string kernel = "kernel";
  // Without a nested writer nothing is written for the regressors here, and the call below keeps
  // the default name.
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, "kernel"))
    kernel = regressors_->writeHRF(*nested);
  writer.declareConstant("V", weights_, 0, nullptr);
  writer.declareConstant("b", bias_, 0, nullptr);
  model::codegen::CodeStream body;
  // A value that is not a number with polynomial terms: an infinite input times one at 0,
  // or the infinities of terms of both signs; the sum's own value there, as evaluation has.
  const auto* design = dynamic_cast<const DesignMatrix*>(regressors_.get());
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << d << ");\n"
         << "  psi = " << kernel << "(input, varargin{:});\n"
         << details::octaveLaneProduct("output", "V", "psi", m, nPsi) << "  output = output + b;\n";
    // Here psi and output hold one column per point, so find gives the output's row in farI and
    // the point's column in farP. The repaired sum leaves out the bias, which is why b is added
    // again for that single entry.
    if (design)
      body << "  [farI, farP] = find(isnan(output));\n"
           << "  for farK = 1:numel(farI)\n"
           << "    farX = input(:, farP(farK));\n"
           << design->farSumCode(DesignMatrix::CodeLanguage::Octave, "V(farI(farK), %1%)", "farX(%1%)", "farValue",
                                 "    ")
           << "    output(farI(farK), farP(farK)) = farValue + b(farI(farK));\n"
           << "  end\n";
  } else if (writer.isC99()) {
    // The three loops are shared by all the sections below, and each may be unrolled or kept. An
    // unrolled loop passes through its while body once per index with a literal index expression,
    // a kept one passes once with the variable's name.
    const CCodeTemplates::LoopUnwindMode automatic{-1};
    CLoop i("i", 0, m, 1, automatic), j("j", 0, d, 1, automatic), k("k", 0, nPsi, 1, automatic);
    body << "  double psi[" << nPsi << "];\n"
         << "  double gradPsi[" << nPsi << " * " << d << "];\n"
         << "  const int gradientFMajor = " << hrfOptionGuard(0) << ";\n";
    // Only a kept loop needs its C variable; these declarations must precede the sections that use
    // them.
    if (!i.unwound()) body << "  int i;\n";
    if (!j.unwound()) body << "  int j;\n";
    if (!k.unwound()) body << "  int k;\n";
    body << "  \n";
    if (writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(d, m) << "\n";
    // A null F or gradF is passed on as null, so the regressors skip what nobody asked for. The
    // leading dimension follows the layout: with nPsi = 3 and d = 2, the derivative of regressor 1
    // by input 0 is at gradPsi[1*2+0] when F-major, and at gradPsi[0*3+1] otherwise.
    body << "  " << kernel << "(X, incX, ((0 != F)? psi : 0), 1, ((0 != gradF)? gradPsi : 0), (gradientFMajor? " << d
         << " : " << nPsi << "), options);\n"
         << "  \n  if(0 != F) {\n";
    {
      auto scope = codegen::openLoop(body, i, "    ");
      while (i.nextUnwoundIteration()) {
        const std::string r = i.indexExpression();
        body << i.indent
             << model::codegen::classicFormat("F[%1% * incF] = %2% + b[%1%];\n") % r %
                    CCodeTemplates::orderedDotProduct(nPsi, "V[" + r + "]", "", "1", "psi", "", "1", true);
        if (!design) continue;
        const std::string target = "F[" + r + " * incF]";
        // Only NaN differs from itself, so ordinary values skip this branch. The sum is written
        // over the target without the bias, which the last statement then adds.
        body << i.indent << "if (" << target << " != " << target << ") {\n"
             << design->farSumCode(DesignMatrix::CodeLanguage::C99, "V[" + r + "][%1%]", "X[%1%*incX]", target,
                                   i.indent + "  ")
             << i.indent << "  " << target << " += b[" << r << "];\n"
             << i.indent << "}\n";
      }
    }
    body << "  }\n  \n  if(0 != gradF) {\n    if(gradientFMajor) {\n";
    {
      auto outer = codegen::openLoop(body, i, "      ");
      while (i.nextUnwoundIteration()) {
        const std::string r = i.indexExpression();
        {
          // Row r is cleared first because the regressors' rows are then added into it one at a
          // time, each scaled by V[r][k].
          auto inner = codegen::openLoop(body, j, i);
          while (j.nextUnwoundIteration())
            body << j.indent
                 << model::codegen::classicFormat("gradF[%1%*ldGradF+%2%] = 0.;\n") % r % j.indexExpression();
        }
        auto inner = codegen::openLoop(body, k, i);
        while (k.nextUnwoundIteration()) {
          const std::string c = k.indexExpression();
          body << k.indent
               << CCodeTemplates::scaledAddition(d, (model::codegen::classicFormat("V[%1%][%2%]") % r % c).str(),
                                                 "gradPsi", (model::codegen::classicFormat("%1%*%2%") % c % d).str(), 1,
                                                 "gradF", (model::codegen::classicFormat("%1%*ldGradF") % r).str(), 1,
                                                 false, false)
               << ";\n";
        }
      }
    }
    // In this layout a column of gradF holds all outputs for one input, and gradPsi holds nPsi
    // values per input, so the derivatives by input c start at gradPsi[c*nPsi].
    body << "    } else {\n";
    {
      auto outer = codegen::openLoop(body, j, "      ");
      while (j.nextUnwoundIteration()) {
        const std::string c = j.indexExpression();
        // With a kept loop over outputs, each entry is one dot product of a row of V with the
        // input's column of gradPsi. With unrolled outputs, the column is cleared and built up
        // regressor by regressor instead, so the clearing must come before the loop over k.
        if (!i.unwound()) {
          auto inner = codegen::openLoop(body, i, j);
          while (i.nextUnwoundIteration()) {
            const std::string r = i.indexExpression();
            body << i.indent
                 << model::codegen::classicFormat("gradF[%1%+%2%*ldGradF] = %3%;\n") % r % c %
                        CCodeTemplates::dotProduct(nPsi, "V[" + r + "]", "", "1", "gradPsi",
                                                   (model::codegen::classicFormat("%1%*%2%") % c % nPsi).str(), "1",
                                                   false, false);
          }
          continue;
        }
        {
          auto inner = codegen::openLoop(body, i, j);
          while (i.nextUnwoundIteration())
            body << i.indent
                 << model::codegen::classicFormat("gradF[%1%+%2%*ldGradF] = 0.;\n") % i.indexExpression() % c;
        }
        auto regressors = codegen::openLoop(body, k, j);
        while (k.nextUnwoundIteration()) {
          auto inner = codegen::openLoop(body, i, k);
          while (i.nextUnwoundIteration())
            body << i.indent
                 << model::codegen::classicFormat("gradF[%1%+%2%*ldGradF] += V[%1%][%3%]*gradPsi[%4%*%2%+%3%];\n") %
                        i.indexExpression() % c % k.indexExpression() % nPsi;
        }
      }
    }
    body << "    }\n  }\n  \n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  return details::finishRoutine(writer, body);
}

// Builds a C# class whose Calc runs the regressors' class first and then applies the output layer.
// The regressors must be alienable themselves, or the export raises the not-implemented error.
void BasicApproximator::exportModel(AlienCodeGenerator& generator) const {
  details::beginCSharpClass(generator, "Basic HDA approximator");
  const auto* alienable = dynamic_cast<const AlienableFunction*>(regressors_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string kernel = "HDAKernel";
  // The regressors' serialized bytes identify them to the generator; when it returns no
  // subgenerator, their class is not exported here and the code below still calls it through
  // kernel.
  const std::vector<unsigned char> key = codegen::serializeModel(*regressors_);
  if (AlienCodeGenerator* nested = generator.createSubgenerator(kernel, std::vector<char>(key.begin(), key.end())))
    alienable->exportModel(*nested);
  const int64_t m = sizeF(), nPsi = weights_.cols;
  model::codegen::CodeStream body;
  // Names differ from the C code: here W holds the weights and V the regressor values. V is filled
  // even when F is null, while dVdX stays null unless a gradient is wanted. Its rows start out
  // null, so the kernel's Calc has to supply them before the product below reads them. If that
  // Calc returns false, the method returns false before writing F or dFdX.
  body << generator.declare("W", weights_, AlienCodeGenerator::Member, "Kernel weights", AlienCodeGenerator::Full, "")
       << generator.declare("b", bias_, AlienCodeGenerator::Member, "Output bias", "") << "double[] V = new double["
       << nPsi << "];\n"
       << "double[][] dVdX = (dFdX == null) ? null : new double[" << nPsi << "][];\n\n"
       << "if (!" << codegen::standardMethodName(codegen::StandardMethod::Calc, kernel) << "(X, V, dVdX)) {\n"
       << "  return false;\n}\n\nif (F != null) {\n";
  codegen::CSIncrementalLoop i("i", 0, m, 1, codegen::LoopUnwind::Auto);
  {
    auto scope = codegen::openLoop(body, i, "  ");
    const auto* design = dynamic_cast<const DesignMatrix*>(regressors_.get());
    while (i.nextUnwoundIteration()) {
      const std::string r = i.indexExpression();
      body << i.indent << model::codegen::classicFormat("F[%1%] = BLASX.laneDot(%2%, W[%1%], V) + b[%1%];\n") % r % nPsi;
      // The sum's own value where the polynomial terms give no number, as in the C code.
      if (!design) continue;
      body << i.indent << "if (Double.IsNaN(F[" << r << "])) {\n"
           << design->farSumCode(DesignMatrix::CodeLanguage::CSharp, "W[" + r + "][%1%]", "X[%1%]", "F[" + r + "]",
                                 i.indent + "  ")
           << i.indent << "  F[" << r << "] += b[" << r << "];\n"
           << i.indent << "}\n";
    }
  }
  // The gradient is W times dVdX, sizes m x nPsi and nPsi x sizeX; the bias is constant and drops
  // out. The factor 0.0 makes the product replace the old contents of dFdX.
  body << "}\n\nif (dFdX != null) {\n  BLASX.dgemm(false, false, 1.0, W, dVdX, 0.0, dFdX);\n}\n\nreturn true;\n";
  details::finishCSharpClass(generator, body.str());
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
