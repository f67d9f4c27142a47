#include "tarn/ta/TensorFactor.h"

#include "tarn/codegen/HRFWriter.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {
namespace TA {
namespace details {

namespace ex = ::qv::toolbox::exception;

linalg::Matrix unfoldMode0(const linalg::FNDArray& values) {
  const int64_t n = values.dimensions() > 0 ? values.shape[0] : 0;
  const int64_t total = values.totalElements();
  linalg::Matrix y(n, n > 0 ? total / n : 0);
  values.unfold(false, y);
  return y;
}

linalg::FNDArray foldMode0(const linalg::FNDArray& like, int64_t length, const linalg::Matrix& unfolding) {
  linalg::IndexVector shape = like.shape.clone();
  shape[0] = length;
  return linalg::FNDArray(shape, false, unfolding);
}

void refuseFactorCode() {
  QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage("Code generation of tensor factors is not available"));
}

void declareFactorRoutineArguments(HRFWriter& writer, int64_t inputs, const std::string& valuesDescription) {
  using A = HRFWriter::ArgumentType;
  writer.declareFunctionArgument(HRFWriter::Input, "X", A::vector(inputs),
                                 (boost::format("input vector of size %1%") % inputs).str());
  writer.declareFunctionArgument(HRFWriter::Output, "nonzeroStart", A::make(A::ScalarInt, -1, -1),
                                 "index of the first non-zero term (only non-zero terms will be written to vector F)");
  writer.declareFunctionArgument(HRFWriter::Output, "nonzeroLength", A::make(A::ScalarInt, -1, -1),
                                 "the number of non-zero terms (actual number of elements written to F)");
  writer.declareFunctionArgument(HRFWriter::Output, "F", A::vector(-1), valuesDescription);
  writer.declareFunctionArgument(HRFWriter::Output, "gradF", A::matrix(-1, -1),
                                 "derivative of the vector F with respect to elements of X (dF/dX)");
  writer.declareFunctionArgument(HRFWriter::Input, "options", A::options(), "");
}

}  // namespace details
}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
