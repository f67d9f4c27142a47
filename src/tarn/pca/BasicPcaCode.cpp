/*
 * Turns a finished analysis into the source text of a standalone routine, Octave or C, that
 * applies its compression or decompression map. Both maps are affine, so scales and directions are
 * folded into one constant matrix M: compression yields M * (x - mean), decompression M * y +
 * mean, and M itself is the Jacobian. The writer first gets the argument sizes, then the two
 * constants, whose returned names the body text uses, and last the body; finishFunction supplies
 * the result.
 */
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/pca/BasicPca.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

namespace qv {
namespace k4core {
namespace pca {

namespace la = qv::k4core::linalg;
namespace ct = qv::k4core::model::CCodeTemplates;

std::string basic_pca::writeHRF(bool compress, int64_t k, model::HRFWriter& writer) const {
  // A k above the kept components leaves the surplus rows or columns of the matrix at zero. With 5
  // variables, 2 kept components and k = 4, used is 2: compression gets a 4 x 5 matrix whose rows
  // 2 and 3 are zero, decompression a 5 x 4 matrix whose zero columns 2 and 3 drop those inputs.
  const int64_t d = mean.size, used = std::min<int64_t>(basis.cols, k);
  const int64_t sizeX = compress ? d : k, sizeF = compress ? k : d;
  writer.declareStandardArguments(sizeX, sizeF);
  writer.setFunctionDescription(compress ? "PCA compresion" : "PCA decompression");
  // Compression: row j of the k x d matrix is direction j, scaled per input; decompression:
  // column j of the d x k matrix is direction j, scaled back per output.
  la::Matrix m = compress ? la::Matrix(k, d, 0.0) : la::Matrix(d, k, 0.0);
  for (int64_t j = 0; j < used; ++j)
    for (int64_t i = 0; i < d; ++i) {
      if (compress)
        m(j, i) = basis(i, j) * (scales.size ? scales[i] : 1.0);
      else
        m(i, j) = basis(i, j) * (inverseScales.size ? inverseScales[i] : 1.0);
    }
  const std::string basisName = writer.declareConstant("basis", m, 0, nullptr);
  const std::string biasName = writer.declareConstant("bias", mean, 0, nullptr);
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    // The Octave routine takes one point per column, so repmat widens the mean to as many columns
    // as the input has.
    body << "  assert(size(input,1) == " << sizeX << ");\n";
    if (compress)
      body << "  output = " << basisName << " * (input - repmat(" << biasName << ", 1, size(input,2)));\n";
    else
      body << "  output = " << basisName << " * input + repmat(" << biasName << ", 1, size(input,2));\n";
  } else if (writer.isC99()) {
    // i runs over the outputs and j over the inputs in both directions; the value and gradient
    // loops share them, so each index is declared at most once, at the top of the body.
    ct::IncrementalLoop i("i", 0, sizeF, 1, ct::LoopUnwindMode{-1});
    ct::IncrementalLoop j("j", 0, sizeX, 1, ct::LoopUnwindMode{-1});
    if (!i.variable.empty()) body << "  int i;\n";
    if (!j.variable.empty()) body << "  int j;\n";
    body << "  \n";
    if (writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(sizeX, sizeF) << "\n";
    body << "  if(0 != F) {\n";
    if (!compress) {
      auto loop = model::codegen::openLoop(body, i, "    ");
      while (i.nextUnwoundIteration()) {
        const std::string at = i.indexExpression();
        body << i.indent << "F[" << at << " * incF] = " << biasName << "[" << at << "] + "
             << ct::dotProduct(k, basisName + "[" + at + "]", "", "1", "X", "", "incX", false, false) << ";\n";
      }
    } else {
      // The mean is subtracted once per input here, not again in the dot product of each output.
      body << ct::declareDoubleArray("    ", "unbiasedX", d, std::nan("")) << "    \n";
      {
        auto loop = model::codegen::openLoop(body, j, "    ");
        while (j.nextUnwoundIteration()) {
          const std::string at = j.indexExpression();
          body << j.indent << "unbiasedX[" << at << "] = X[" << at << " * incX] - " << biasName << "[" << at << "];\n";
        }
      }
      body << "    \n";
      auto loop = model::codegen::openLoop(body, i, "    ");
      while (i.nextUnwoundIteration()) {
        const std::string at = i.indexExpression();
        body << i.indent << "F[" << at << " * incF] = "
             << ct::dotProduct(d, basisName + "[" + at + "]", "", "1", "unbiasedX", "", "1", false, false) << ";\n";
      }
    }
    // The routine tests F and gradF separately, so its caller can ask for either one alone.
    body << "  }\n  \n  if(0 != gradF) {\n";
    body << "    " << ct::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n";
    body << "    " << ct::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n    \n";
    {
      auto outer = model::codegen::openLoop(body, i, "    ");
      while (i.nextUnwoundIteration()) {
        auto inner = model::codegen::openLoop(body, j, i);
        while (j.nextUnwoundIteration())
          body << j.indent << "gradF[" << i.indexExpression() << "*nextDF+" << j.indexExpression()
               << "*nextDX] = " << basisName << "[" << i.indexExpression() << "][" << j.indexExpression() << "];\n";
      }
    }
    body << "  }\n";
  } else {
    QV_THROW(toolbox::exception::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace pca
}  // namespace k4core
}  // namespace qv
