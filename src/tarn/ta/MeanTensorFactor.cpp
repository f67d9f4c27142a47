/*
 * Implements a factor with a single regressor that is constantly 1, so the fitted weights are
 * plain averages of the values and the input has no influence. The input size is the state that
 * save, load and clone carry over; it sets the width of the zero gradient. The numeric evaluation
 * and the generated code variants state the same constant, so they must be changed together.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/MeanTensorFactor.h"

#include "core/RawIO.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;

namespace {

// Registers the loader during static initialization; save() takes its signature from this object,
// so writing and loading use the same one.
const ObjectLoader<TensorFactor> registration(signatures::TA_MeanTensorFactor_V1, &MeanTensorFactor::loadVersion1);

}  // namespace

// Rejects zero and negative sizes before construction. Loading passes through here too, so a
// stored size of 0 raises the same exception.
MeanTensorFactor* MeanTensorFactor::create(int64_t size) {
  if (size <= 0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (model::codegen::classicFormat("Invalid input size %d (positive value expected)") % size).str()));
  return new MeanTensorFactor(size);
}

TensorFactor* MeanTensorFactor::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  unsigned int size = 0;
  vex::qx::ifile::raw_load<unsigned int>(file, 1, &size);
  return create(static_cast<int64_t>(size));
}

void MeanTensorFactor::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  // The stored field is an unsigned int while the member is 64 bits wide. loadVersion1() reads the
  // same type, and both must keep it for stored models to stay readable.
  const unsigned int size = static_cast<unsigned int>(inputSize_);
  vex::qx::ifile::raw_save<unsigned int>(file, 1, &size);
}

SomeFunction::VariableInfo MeanTensorFactor::variableInfo(int64_t index) const {
  SomeFunction::VariableInfo info;
  info.causality = SomeFunction::VariableCausality::Input;
  // The output does not depend on the input, so every index is reported as neglected.
  info.variability = SomeFunction::VariableVariability::Neglected;
  info.index = index;
  return info;
}

// Averages each column of the unfolded values, which is the least-squares fit for a lone regressor
// of 1. A column holding 1, 2 and 6 gives the weight 3. The result has one row, matching the one
// regressor.
linalg::FNDArray MeanTensorFactor::calculateWeights(const linalg::FNDArray& values) const {
  const linalg::Matrix y = details::unfoldMode0(values);
  linalg::Matrix means(1, y.cols);
  for (int64_t j = 0; j < y.cols; ++j) {
    double sum = 0.0;
    for (int64_t i = 0; i < y.rows; ++i) sum += y(i, j);
    means(0, j) = sum / static_cast<double>(y.rows);
  }
  return details::foldMode0(values, 1, means);
}

// The point and both increments are left unnamed because nothing here needs them: the lone
// regressor sits at offset 0 whatever the stride.
void MeanTensorFactor::calculateRegressors(const double*, int64_t, double* regressors, int64_t, double* gradient,
                                           int64_t ldGradient, int gradientLayout) const {
  if (regressors) regressors[0] = 1.0;
  if (gradient)
    for (int64_t j = 0; j < inputSize_; ++j)
      details::factorGradientAt(gradient, ldGradient, gradientLayout, 0, j) = 0.0;
}

TensorFactor* MeanTensorFactor::clone() const { return new MeanTensorFactor(inputSize_); }

std::string MeanTensorFactor::writeHRF(HRFWriter& writer) const {
  using A = HRFWriter::ArgumentType;
  writer.setFunctionDescription("LR0 (mean) tensor factor");
  std::string body;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::matrix(-1, -1), "");
    // Produces a single row of ones with one entry per input column, so the input matters here
    // just for its width.
    body = "  output=ones(1,size(input,2));\n";
  } else if (writer.isC99()) {
    details::declareFactorRoutineArguments(writer, inputSize_, "non-zero part of LR0 terms (max. 1 elements)");
    body = "  *nonzeroStart = 0;\n  *nonzeroLength = 1;\n\n  if(0 != F) {\n    F[0] = 1.;\n  }\n  if(0 != gradF) {\n";
    // With one input there is a single derivative at offset 0, so neither a stride nor a loop is
    // generated.
    if (inputSize_ == 1) {
      body += "    gradF[0] = 0.;\n";
    } else {
      // The generated stride is 1 or ldGradF, chosen at run time by the option guard, so one
      // routine serves both gradient layouts. The zeros are then written nextDX elements apart.
      body += "    " +
              (model::codegen::classicFormat(
                   "const int %1% = %2%? 1 : %3%; /* distance between dF[i]/dX[j+1] and dF[i]/dX[j] "
                   "elements of derivatives matrix */") %
               "nextDX" % hrfOptionGuard(0) % "ldGradF")
                  .str() +
              "\n    int i;\n    for(i = 0; i < " + std::to_string(inputSize_) +
              "; ++ i) {\n      gradF[nextDX * i] = 0.;\n    }\n";
    }
    body += "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body);
  return writer.finishFunction();
}

std::string MeanTensorFactor::exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const {
  model::codegen::CodeStream b;
  // A missing gradient row is simply allocated, since C# fills new arrays with 0.0. An existing
  // row may hold old numbers, so the else branch overwrites it.
  b << "nonzeroStart = 0;\nnonzeroLength = 1;\n\nif (F != null) {\n  F[0] = 1.0;\n};\n\n"
    << "if (dFdX != null) {\n  if (dFdX[0] == null) {\n    dFdX[0] = new double[" << inputSize_
    << "];\n  } else {\n    double[] dF0dX = dFdX[0];\n";
  {
    // The loop helper decides whether the assignments are unrolled, so the statement is emitted
    // once per iteration it hands out, with the index text it supplies. The enclosing braces end
    // the scope object before the closing text below is appended.
    codegen::CSIncrementalLoop loop("i", 0, inputSize_, 1, codegen::LoopUnwind::Auto);
    auto scope = codegen::openLoop(b, loop, "    ");
    while (loop.nextUnwoundIteration()) b << loop.indent << "dF0dX[" << loop.indexExpression() << "] = 0.0;\n";
  }
  b << "  }\n}\n\nreturn true;\n";
  return details::defineFactorMethod(generator, name, b.str(), "LR0 (mean) tensor factor");
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
