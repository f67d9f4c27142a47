#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

std::string InputsEncodingWrapper::writeHRF(HRFWriter& writer) const {
  if (parameters_.empty()) return inner_->writeHRF(writer);
  QV_THROW(ex::NotImplementedException());
}

void InputsEncodingWrapper::exportModel(AlienCodeGenerator&) const { QV_THROW(ex::NotImplementedException()); }

}  // namespace model
}  // namespace k4core
}  // namespace qv
