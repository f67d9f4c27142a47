// Source code of a concatenation: every component writes code of its own (a routine or a
// nested class), and the concatenation's code calls them and places their results in the
// outputs and gradient rows of each component. Components of equal stored form share one
// class and are computed once.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/ConcatenationCode.h"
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

namespace {

std::vector<const SomeFunction*> pointers(const ConcatenatedFunction::Components& components) {
  std::vector<const SomeFunction*> out;
  out.reserve(components.size());
  for (const auto& c : components) out.push_back(c.get());
  return out;
}

}  // namespace

void ConcatenatedFunction::doExportModel(AlienCodeGenerator& generator, bool withErrorPrediction) const {
  codegen::exportConcatenation(generator, "Concatenation of submodels outputs", sizeX(), pointers(components_),
                               withErrorPrediction);
}

std::string ConcatenatedFunction::doWriteHRF(HRFWriter& writer, bool withErrorPrediction) const {
  return codegen::writeConcatenationHRF(writer, sizeX(), pointers(components_), withErrorPrediction);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
