// Source code of the Gaussian radial basis functions: the C99 routine (values and
// gradients in either layout), the Octave function (values) and the C# class.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/hda/RBFCollection.h"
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
using CSLoop = codegen::CSIncrementalLoop;

// Writes the kernel formula out as source text, in Octave or C99 through writeHRF and in C#
// through exportModel. The generated code follows the library's evaluation: a scaled sum of
// squares per kernel, the width applied to the scale, then the exponential. The C99 and C# texts
// first compute the values, then reuse them for the gradient, so the value loop has to come first.
// The number of inputs is known while writing, so zero, one and several inputs get separate,
// simpler texts.
std::string RBFCollection::writeHRF(HRFWriter& writer) const {
  const int64_t d = sizeX(), n = sizeF();
  writer.declareStandardArguments(d, n);
  writer.setFunctionDescription("RBF regressors");
  // The centres are declared before the language is chosen, since the Octave and C99 texts both
  // read C.
  writer.declareConstant("C", rows_, 0, nullptr);
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    writer.declareConstant("t", values_, 0, nullptr);
    // The distance as the library accumulates it: scaled squares of the coordinate
    // differences, from the first input's on, then exp(-(scale t)^2 sumsq).
    body << "  assert(size(input,1) == " << d << ");\n"
         << "  numberOfVectors = size(input,2);\n"
         << "  output=ones(" << n << ",numberOfVectors);\n\n";
    // With no inputs neither branch adds anything and the output keeps its ones. With two or more,
    // the masks up and down split the samples for each coordinate; down is derived from the saved
    // up because scale has changed by then. Equal differences are set to a ratio of 1, which
    // avoids inf / inf.
    if (d == 1)
      body << "  for i=1:size(C,1)\n"
           << "    scaled = (C(i,1) - input(1,:)) * t(i);\n"
           << "    output(i,:) = exp(-(scaled .* scaled));\n"
           << "  end\n";
    else if (d >= 2)
      body << "  for i=1:size(C,1)\n"
           << "    scale = abs(C(i,1) - input(1,:));\n"
           << "    sumsq = ones(1,numberOfVectors);\n"
           << "    for j=2:" << d << "\n"
           << "      a = abs(C(i,j) - input(j,:));\n"
           << "      up = scale < a;\n"
           << "      r = scale(up) ./ a(up);\n"
           << "      sumsq(up) = sumsq(up) .* (r .* r) + 1;\n"
           << "      scale(up) = a(up);\n"
           << "      down = ~up & a ~= 0;\n"
           << "      r = a(down) ./ scale(down);\n"
           << "      r(a(down) == scale(down)) = 1;\n"
           << "      sumsq(down) = sumsq(down) + r .* r;\n"
           << "    end\n"
           << "    scaled = scale * t(i);\n"
           << "    output(i,:) = exp(-(scaled .* scaled) .* sumsq);\n"
           << "  end\n";
  } else if (writer.isC99()) {
    // The squared widths serve the gradient factor, while the values use the plain widths so that
    // the scale is multiplied before it is squared.
    linalg::Vector squares(n);
    for (int64_t i = 0; i < n; ++i) squares[i] = values_[i] * values_[i];
    writer.declareConstant("tsq", squares, 0, nullptr);
    writer.declareConstant("t", values_, 0, nullptr);
    // This one object opens the value, output and gradient loops in turn, so a single declaration
    // of i in the generated code covers them.
    CLoop i("i", 0, n, 1, CCodeTemplates::LoopUnwindMode{-1});
    CLoop distance("j", 0, d, 1, CCodeTemplates::LoopUnwindMode{d >= 2 ? 0 : 1});
    CLoop gradient("j", 0, d, 1, CCodeTemplates::LoopUnwindMode{-1});
    // The values are kept locally because F may be null while the gradient still needs them. C
    // does not allow an array of length 0, hence at least 1.
    body << "  double localF[" << std::max<int64_t>(n, 1) << "];\n";
    if (!i.unwound()) body << "  int i;\n";
    // The distance and gradient loops share j, so it is declared as soon as either of them remains
    // a loop.
    if (!distance.unwound() || !gradient.unwound()) body << "  int j;\n";
    if (d >= 2) body << "  double scale, sumsq;\n";
    if (d >= 1) body << "  double absxi;\n";
    body << "  \n";
    if (writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(d, n) << "\n";
    {
      // The enclosing block ends the life of scope before i is opened again for the output loop.
      auto scope = codegen::openLoop(body, i, "  ");
      while (i.nextUnwoundIteration()) {
        const std::string k = i.indexExpression();
        if (d == 0) {
          // No inputs: every kernel is at distance 0.
          body << i.indent << "localF[" << k << "] = 1.;\n";
        } else if (d == 1) {
          // With one input absxi holds the signed, already scaled difference; squaring removes the
          // sign. X[0] needs no incX because its offset is 0.
          body << i.indent << model::codegen::classicFormat("absxi = (C[%1%][0] - X[0]) * t[%1%];\n") % k << i.indent
               << model::codegen::classicFormat("localF[%1%] = exp(-(absxi*absxi));\n") % k;
        } else {
          // Unlike the library, this starts from scale 0 and folds in coordinate 0 as well. The
          // first nonzero difference a gives temp = 0 / a = 0, so sumsq becomes 1 and scale a, the
          // state the library starts from.
          body << i.indent << "/* scale*sqrt(sumsq) is a Euclidean distance between C[" << k << "] and X */\n"
               << i.indent << "scale = 0.; sumsq = 1.;\n";
          {
            auto inner = codegen::openLoop(body, distance, i);
            while (distance.nextUnwoundIteration()) {
              const std::string& s = distance.indent;
              body << s
                   << model::codegen::classicFormat("absxi = fabs(C[%1%][%2%] - X[%2%*incX]);\n") % k %
                          distance.indexExpression()
                   << s << "if(0. != absxi) {\n"
                   << s << "  if(scale < absxi) {\n"
                   << s << "    const double temp = scale / absxi;\n"
                   << s << "    sumsq = sumsq * (temp * temp) + 1.;\n"
                   << s << "    scale = absxi;\n"
                   << s << "  } else {\n"
                   << s << "    const double temp = absxi == scale ? 1. : absxi / scale;\n"
                   << s << "    sumsq += temp * temp;\n"
                   << s << "  }\n"
                   << s << "}\n";
            }
          }
          // Overwriting scale is fine, as it is set anew for the next kernel. With scale 4, sumsq
          // 1.5625 and width 0.5, the exponent is -(2 * 2) * 1.5625 = -6.25.
          body << i.indent << "scale = scale * t[" << k << "];\n"
               << i.indent << model::codegen::classicFormat("localF[%1%] = exp(-(scale*scale)*sumsq);\n") % k;
        }
      }
    }
    body << "  \n  if(0 != F) {\n";
    {
      auto scope = codegen::openLoop(body, i, "    ");
      while (i.nextUnwoundIteration())
        body << i.indent << model::codegen::classicFormat("F[%1%*incF] = localF[%1%];\n") % i.indexExpression();
    }
    body << "  }\n  \n  if(0 != gradF) {\n";
    body << "    " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n";
    // With a single input the offset along the inputs is 0, so its stride is needed only from two
    // inputs on.
    if (d >= 2) body << "    " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n";
    {
      auto scope = codegen::openLoop(body, i, "    ");
      while (i.nextUnwoundIteration()) {
        const std::string k = i.indexExpression();
        if (d == 1) {
          body << i.indent
               << model::codegen::classicFormat(
                      "gradF[%1%*nextDF] = -2. * localF[%1%] * tsq[%1%] * (X[0] - C[%1%][0]);\n") %
                      k;
        } else if (d >= 2) {
          // The variable scale now carries the factor -2 F t^2 common to the kernel's derivatives,
          // which keeps it out of the inner loop. It is declared from two inputs on, the same
          // condition as this branch.
          body << i.indent << model::codegen::classicFormat("scale = -2. * localF[%1%] * tsq[%1%];\n") % k;
          auto inner = codegen::openLoop(body, gradient, i);
          while (gradient.nextUnwoundIteration())
            body << gradient.indent
                 << model::codegen::classicFormat(
                        "gradF[%1%*nextDF + %2%*nextDX] = scale * (X[%2%*incX] - C[%1%][%2%]);\n") %
                        k % gradient.indexExpression();
        }
      }
    }
    body << "  }\n";
  } else {
    // Thrown after the arguments, the description and C have already been given to the writer.
    QV_THROW(ex::NotImplementedException());
  }
  return details::finishRoutine(writer, body);
}

void RBFCollection::exportModel(AlienCodeGenerator& generator) const {
  details::beginCSharpClass(generator, "Gaussian kernel");
  const int64_t d = sizeX(), n = sizeF();
  model::codegen::CodeStream body;
  // V is the caller's F when there is one and a new array otherwise, so the gradient part can read
  // the values from V in both cases.
  body << generator.declare("mu", rows_, AlienCodeGenerator::Member, "Mean vectors of the Gaussian kernels",
                            AlienCodeGenerator::Full, "")
       << generator.declare("theta", values_, AlienCodeGenerator::Member, "Width of the Gaussian kernels", "")
       << "double[] V = (F == null) ? new double[" << n << "] : F;\n";
  CSLoop i("i", 0, n, 1, codegen::LoopUnwind::Auto);
  // Starts at 1 because coordinate 0 sets the initial scale. With two inputs one pass is left, and
  // it is written out without a loop.
  CSLoop distance("j", 1, d, 1, d < 3 ? codegen::LoopUnwind::Full : codegen::LoopUnwind::None);
  CSLoop gradient("j", 0, d, 1, codegen::LoopUnwind::Auto);
  body << (d == 1 || d == 0 ? "\n" : "double scale, sumsq, absxi;\n\n");
  {
    auto scope = codegen::openLoop(body, i, "");
    while (i.nextUnwoundIteration()) {
      const std::string k = i.indexExpression();
      if (d == 0) {
        body << i.indent << model::codegen::classicFormat("V[%1%] = 1.0;\n") % k;
      } else if (d == 1) {
        // V serves as scratch space: it first holds the scaled distance, and the next statement
        // replaces that with the exponential of its negated square.
        body << i.indent << model::codegen::classicFormat("V[%1%] = Math.Abs(mu[%1%][0] - X[0]) * theta[%1%];\n") % k
             << i.indent << model::codegen::classicFormat("V[%1%] = Math.Exp(-V[%1%] * V[%1%]);\n") % k;
      } else {
        // A first difference of 0 is harmless here: the next nonzero one exceeds the scale, giving
        // temp = 0 and sumsq = 1.
        body << i.indent << model::codegen::classicFormat("scale = Math.Abs(mu[%1%][0] - X[0]);\n") % k << i.indent
             << "sumsq = 1.0;\n";
        {
          auto inner = codegen::openLoop(body, distance, i);
          while (distance.nextUnwoundIteration()) {
            const std::string& s = distance.indent;
            body << s
                 << model::codegen::classicFormat("if ((absxi = Math.Abs(mu[%1%][%2%] - X[%2%])) != 0.0) {\n") % k %
                        distance.indexExpression()
                 << s << "  if (scale < absxi) {\n"
                 << s << "    double temp = scale / absxi;\n"
                 << s << "    sumsq = sumsq * (temp * temp) + 1.0;\n"
                 << s << "    scale = absxi;\n"
                 << s << "  } else {\n"
                 << s << "    double temp = absxi == scale ? 1.0 : absxi / scale;\n"
                 << s << "    sumsq += temp * temp;\n"
                 << s << "  }\n"
                 << s << "}\n";
          }
        }
        body << i.indent << model::codegen::classicFormat("scale *= theta[%1%];\n") % k << i.indent
             << model::codegen::classicFormat("V[%1%] = Math.Exp(-sumsq * (scale * scale));\n") % k;
      }
    }
  }
  // The gradient scales omega in place: it is a local array, made afresh by every call.
  linalg::Vector omega(n);
  // The constant part of the gradient factor, worked out while the code is written: a width of 0.5
  // gives -0.5.
  for (int64_t k = 0; k < n; ++k) omega[k] = -2.0 * values_[k] * values_[k];
  body << "\nif (dFdX != null) {\n  "
       << generator.declare("omega", omega, AlienCodeGenerator::Local, "-2.0 * theta * theta", "");
  {
    auto scope = codegen::openLoop(body, i, "  ");
    while (i.nextUnwoundIteration()) {
      const std::string k = i.indexExpression();
      // Missing rows are created with one entry per input, so the caller may pass an outer array
      // whose rows are still null.
      body << i.indent
           << model::codegen::classicFormat("if (dFdX[%1%] == null) { dFdX[%1%] = new double[%2%]; }\n") % k % d;
      // A single derivative is written directly and leaves omega unchanged.
      if (d == 1) {
        body << i.indent
             << model::codegen::classicFormat("dFdX[%1%][0] = (X[0] - mu[%1%][0]) * V[%1%] * omega[%1%];\n") % k;
      } else {
        // Must run once per kernel and before the inner loop: it turns omega into -2 theta^2 V,
        // which the derivatives below multiply by their coordinate difference. A second run would
        // apply V twice.
        body << i.indent << model::codegen::classicFormat("omega[%1%] *= V[%1%];\n") % k;
        auto inner = codegen::openLoop(body, gradient, i);
        while (gradient.nextUnwoundIteration())
          body << gradient.indent
               << model::codegen::classicFormat("dFdX[%1%][%2%] = (X[%2%] - mu[%1%][%2%]) * omega[%1%];\n") % k %
                      gradient.indexExpression();
      }
    }
  }
  body << "}\n\nreturn true;\n";
  details::finishCSharpClass(generator, body.str());
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
