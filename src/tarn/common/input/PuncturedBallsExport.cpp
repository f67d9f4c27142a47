#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

std::string PuncturedBallsFunction::writeHRF(HRFWriter&) const { QV_THROW(ex::NotImplementedException()); }

void PuncturedBallsFunction::exportModel(AlienCodeGenerator&) const { QV_THROW(ex::NotImplementedException()); }

}  // namespace model
}  // namespace k4core
}  // namespace qv
