/*
 * Runs a body on a worker thread while the calling thread serves the calls posted to it, and wraps
 * a caller's response in a model function whose calc posts to that thread.
 * withSingleResponseCallback owns the callback object, while the function and its clones refer to
 * it weakly. Once that owner is gone, a calc that needs the response throws instead of calling it.
 */
#include "anvil/qx/callback/QXRuntimeCallback.h"

#include "toolbox/exception/Exception.h"

#include <memory>
#include <string>
#include <thread>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

namespace {

const char* const kNoExport = "The response callback wrapper does not support any kind of export.";

class BlackboxResponse : public model::SomeFunction {
 public:
  BlackboxResponse(std::weak_ptr<QXRuntimeCallback> callback, int64_t sizeX, int64_t sizeF, ResponseFunction response)
      : callback_(std::move(callback)), sizeX_(sizeX), sizeF_(sizeF), response_(std::move(response)) {}

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    info.variability = VariableVariability::Continuous;
    return info;
  }
  int64_t sizeX() const override { return sizeX_; }
  int64_t sizeF() const override { return sizeF_; }

  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            model::GradientOutputOrder order) const override {
    if (!x) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("NULL pointer to the input vectors is given"));
    if (!f && !dfdx) return true;
    // The strong reference keeps the callback alive until the posted call has come back.
    const std::shared_ptr<QXRuntimeCallback> callback = callback_.lock();
    if (!callback) QV_THROW(ex::InterruptedException() << ex::ErrMessage("The external response function has gone."));
    uint64_t responseStride = 0;
    uint64_t variableStride = 0;
    if (dfdx) {
      const uint64_t ld = static_cast<uint64_t>(lddfdx);
      // With lddfdx 5, GradientFMajor gives strides 5 and 1, so output 2 by input 1 lies at 2 * 5
      // + 1 = 11. Otherwise the strides are 1 and 5 and it lies at 2 + 5 = 7.
      responseStride = order == model::GradientFMajor ? ld : 1;
      variableStride = order == model::GradientFMajor ? 1 : ld;
    }
    // Capturing by reference works because executeInMainThread returns only after the lambda has
    // run. What the lambda throws on the serving thread is rethrown here, on the thread that
    // called calc.
    callback->executeInMainThread([&] {
      if (!response_(x, static_cast<uint64_t>(incX), f, static_cast<uint64_t>(incF), dfdx, responseStride,
                     variableStride))
        QV_THROW(ex::InterruptedException()
                 << ex::ErrMessage("An unidentified error has occurred in the external response function."));
    });
    return true;
  }

  void save(vex::qx::IFile*) const override { QV_THROW(ex::NotImplementedException() << ex::ErrMessage(kNoExport)); }
  SomeFunction* clone() const override { return new BlackboxResponse(callback_, sizeX_, sizeF_, response_); }
  std::string writeHRF(model::HRFWriter&) const override {
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage(kNoExport));
  }

 private:
  std::weak_ptr<QXRuntimeCallback> callback_;
  int64_t sizeX_;
  int64_t sizeF_;
  ResponseFunction response_;
};

}  // namespace

// The calling thread holds the mutex from before the worker starts until the run is over, except
// while it waits. Posts are therefore queued only during a wait, and served calls run with the
// mutex held.
void QXRuntimeCallback::invoke(const std::function<void()>& body) {
  Lock lock(*this);
  refuseSecondRun();
  // Cleared before the lock is released, so that a call arriving afterwards runs at once.
  RunningScope runningScope(*this);
  std::thread worker = startWorker(body);
  while (!finished.load()) {
    drainQueue();
    lock.wait([this](std::unique_lock<std::mutex>& held) { condition.wait(held, [this] { return serviceDue(); }); });
  }
  // Calls may have been queued by the time finished is seen, and their posters wait until they
  // have run.
  drainQueue();
  // Joining with the mutex held cannot deadlock: the worker set finished under it and takes it no
  // more.
  worker.join();
  if (error) std::rethrow_exception(error);
}

void withSingleResponseCallback(uint64_t sizeX, uint64_t sizeF, const ResponseFunction& response,
                                const std::function<void(const model::SomeFunction*)>& body) {
  // Checked before response, so a missing body throws even when there is no response either.
  if (!body) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the procedure."));
  if (!response) {
    body(nullptr);
    return;
  }
  const auto callback = std::make_shared<QXRuntimeCallback>();
  const BlackboxResponse function(callback, static_cast<int64_t>(sizeX), static_cast<int64_t>(sizeF), response);
  callback->invoke([&] { body(&function); });
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
