// Source code of a concatenation: every component writes code of its own (a routine or a
// nested class), and the concatenation's code calls them and places their results in the
// outputs and gradient rows of each component. Components of equal stored form share one
// class and are computed once.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

void ConcatenatedFunction::exportModel(AlienCodeGenerator& generator) const { doExportModel(generator, false); }

std::string ConcatenatedFunction::writeHRF(HRFWriter& writer) const { return doWriteHRF(writer, false); }

void ConcatenatedFunction::doExportModel(AlienCodeGenerator& generator, bool withErrorPrediction) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("Concatenation of submodels outputs");
  const std::size_t count = components_.size();
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* alienable = dynamic_cast<const AlienableFunction*>(components_[i].get());
    if (!alienable)
      QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
    names.push_back((boost::format("%1%F%2%") % generator.className() % i).str());
    const std::vector<unsigned char> key = codegen::serializeModel(*components_[i]);
    if (AlienCodeGenerator* nested =
            generator.createSubgenerator(names.back(), std::vector<char>(key.begin(), key.end())))
      alienable->exportModel(*nested);
  }
  // first[i]: the smallest index whose class is that of component i.
  std::vector<std::size_t> first(count), offsets(count);
  int64_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    first[i] = i;
    for (std::size_t j = 0; j < i; ++j)
      if (names[j] == names[i]) {
        first[i] = j;
        break;
      }
    offsets[i] = static_cast<std::size_t>(offset);
    offset += components_[i]->sizeF();
  }
  const int64_t inputs = sizeX();

  const auto body = [&](codegen::StandardMethod method) {
    std::ostringstream out;
    out << "double[][] Fi = new double[" << count << "][];\n"
        << "double[][][] dFidX = new double[" << count << "][][];\n"
        << "\n"
        << "if (F != null) {\n";
    for (std::size_t i = 0; i < count; ++i)
      if (first[i] == i) out << "  Fi[" << i << "] = new double[" << components_[i]->sizeF() << "];\n";
    out << "}\n\n"
        << "if (dFdX != null) {\n";
    for (std::size_t i = 0; i < count; ++i) {
      if (first[i] != i) continue;
      out << "  dFidX[" << i << "] = new double[" << components_[i]->sizeF() << "][] { ";
      for (int64_t r = 0; r < components_[i]->sizeF(); ++r)
        out << "dFdX[" << static_cast<int64_t>(offsets[i]) + r << "], ";
      out << "};\n";
    }
    out << "}\n\n";
    for (std::size_t i = 0; i < count; ++i)
      if (first[i] == i)
        out << boost::format("if (!%1%(X, Fi[%2%], dFidX[%2%])) { return false; }\n") %
                   codegen::standardMethodName(method, names[i]) % i;
    out << "\n"
        << "if (F != null) {\n";
    for (std::size_t i = 0; i < count; ++i) {
      codegen::CSIncrementalLoop k("k", 0, components_[i]->sizeF(), 1, codegen::LoopUnwind::Auto);
      auto scope = codegen::openLoop(out, k, "  ");
      while (k.nextUnwoundIteration())
        out << k.indent << boost::format("F[%1%+%3%] = Fi[%2%][%3%];\n") % offsets[i] % first[i] % k.indexExpression();
    }
    out << "}\n\n"
        << "if (dFdX != null) {\n";
    for (std::size_t i = 0; i < count; ++i) {
      codegen::CSIncrementalLoop k("k", 0, components_[i]->sizeF(), 1, codegen::LoopUnwind::Auto);
      auto scope = codegen::openLoop(out, k, "  ");
      while (k.nextUnwoundIteration()) {
        const std::string row = k.indexExpression();
        if (first[i] == i) {
          out << k.indent << boost::format("dFdX[%2%+%3%] = dFidX[%1%][%3%];\n") % i % offsets[i] % row;
          continue;
        }
        const std::string r = (boost::format("%1%+%2%") % offsets[i] % row).str();
        out << k.indent << "if (dFdX[" << r << "] == null) {\n"
            << k.indent << "  dFdX[" << r << "] = new double[" << inputs << "];\n"
            << k.indent << "}\n";
        codegen::CSIncrementalLoop j("j", 0, inputs, 1, codegen::LoopUnwind::Auto);
        auto nested = codegen::openLoop(out, j, k.indent);
        while (j.nextUnwoundIteration())
          out << j.indent
              << boost::format("dFdX[%2%+%3%][%1%] = dFidX[%4%][%3%][%1%];\n") % j.indexExpression() % offsets[i] %
                     row % first[i];
      }
    }
    out << "}\n\n"
        << "return true;\n";
    return out.str();
  };
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, body(codegen::StandardMethod::Calc));
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator,
                                  withErrorPrediction ? body(codegen::StandardMethod::CalcAE) : "return false;\n");
}

std::string ConcatenatedFunction::doWriteHRF(HRFWriter& writer, bool withErrorPrediction) const {
  if (components_.size() == 1) return components_.front()->writeHRF(writer);
  writer.declareStandardArguments(sizeX(), sizeF());
  std::vector<std::string> names;
  names.reserve(components_.size());
  for (std::size_t i = 0; i < components_.size(); ++i) {
    const std::string candidate = writer.functionName() + "Y" + std::to_string(i);
    std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, candidate);
    names.push_back(nested ? components_[i]->writeHRF(*nested) : candidate);
  }
  writer.setFunctionDescription("concatenating function of the componentwise model");
  std::ostringstream body;
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << sizeX() << ");\n";
    for (std::size_t i = 0; i < names.size(); ++i)
      body << "  y" << i + 1 << " = " << names[i] << "(input, varargin{:});\n";
    body << "\n  output=[";
    for (std::size_t i = 0; i < names.size(); ++i) body << "y" << i + 1 << ";";
    body << "];\n";
  } else if (writer.isC99()) {
    body << "  const int nextDF = (0 == gradF)? 0 : (" << hrfOptionGuard(0)
         << "? ldGradF : 1);\n  const int nextF = (0 == F)? 0 : incF;\n\n";
    if (!withErrorPrediction && writer.mode != writer.nestedWriterMode())
      body << writer.noAccuracyEstimateStub(sizeX(), sizeF()) << "\n";
    int64_t offset = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      body << boost::format("  %1%(X, incX, F + %2% * nextF, incF, gradF + %2% * nextDF, ldGradF, options);\n") %
                  names[i] % offset;
      offset += components_[i]->sizeF();
    }
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
