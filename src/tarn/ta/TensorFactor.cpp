#include "tarn/ta/TensorFactor.h"

#include "toolbox/exception/Exception.h"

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

}  // namespace details
}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
