#pragma once
// A caller's response function served as a model function to a computation that runs on
// a worker thread: every evaluation runs on the thread that called the library.

#include "anvil/qx/callback/QXSynchronousCallback.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <functional>

namespace qv {
namespace k4core {
namespace qx {

// The caller's response: (x, ldx, f, ldf, dfdx, responseStride, variableStride) -> success.
// The derivative of output i by input j lies at dfdx[i * responseStride + j *
// variableStride]; without a derivative buffer dfdx is null and both strides 0.
using ResponseFunction = std::function<bool(const double*, uint64_t, double*, uint64_t, double*, uint64_t, uint64_t)>;

// The serving side of a computation that needs the caller's response: invoke runs the
// body on a new thread while the calling thread serves posted calls. Owned through
// std::shared_ptr, so that response wrappers can observe it.
class QXRuntimeCallback : public QXSynchronousCallback {
 public:
  // Returns when body has ended and rethrows its exception. An object runs one body in its
  // life.
  void invoke(const std::function<void()>& body);
};

// Calls body with a model function of sizeX inputs and sizeF outputs that evaluates
// response on this thread, while body runs on a worker thread; with an empty response
// body(nullptr) runs here. The function (and its clones) stop calling response once this
// returns.
void withSingleResponseCallback(uint64_t sizeX, uint64_t sizeF, const ResponseFunction& response,
                                const std::function<void(const model::SomeFunction*)>& body);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
