#pragma once
// The object behind the builder handle of the C interface: the caller's logger and
// watcher, the builder's options, and a queue of training jobs with nested transaction
// marks. A build trains one model at once; a pull runs every queued job on the worker
// pool and hands each result to the caller's callback. Either way the training runs on a
// worker thread while the calling thread serves every callback of the caller.

#include "anvil/approx/model/SampleData.h"
#include "anvil/qx/callback/CallerCallbacks.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "linalg/Matrix.h"
#include "toolbox/options/OptionValue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct QXApproxModelImpl;
struct QXErrorDescriptionImpl;

namespace qv {
namespace k4core {
namespace qx {
class QXTrainingCallback;
}  // namespace qx
}  // namespace k4core
}  // namespace qv

struct QXApproxBuilderAPI {
  using EnterHook = int (*)(void);
  using LeaveHook = void (*)(int);
  using ModelsReturn = std::function<short(QXApproxModelImpl*, unsigned int)>;

  struct JobData {
    qv::k4core::qxapprox::SampleData sample;
    qv::k4core::linalg::Matrix restrictedPoints;
    qv::toolbox::options::OptionsMap options;
    const QXApproxModelImpl* initialModel = nullptr;
    std::string name;
  };

  struct QueuedJob {
    unsigned int id = 0;
    std::shared_ptr<JobData> data;
    bool reportFailures = true;
  };

  QXApproxBuilderAPI(EnterHook enter, LeaveHook leave);

  // Runs f between the enter and leave hooks when both are set.
  template <class F>
  auto hooked(F&& f) -> decltype(f()) {
    return qv::k4core::qx::runHooked(enter, leave, std::forward<F>(f));
  }

  // A new model owned by the caller; throws on failure.
  QXApproxModelImpl* build(const qv::k4core::qxapprox::SampleData& sample, const QXApproxModelImpl* initialModel,
                           const qv::k4core::linalg::Matrix& restrictedPoints, const std::string& name);
  unsigned int submit(const qv::k4core::qxapprox::SampleData& sample, const QXApproxModelImpl* initialModel,
                      const qv::k4core::linalg::Matrix& restrictedPoints, const std::string& name, bool reportFailures);
  // 1 begin, 0 roll back, 2 commit; false for any other action or without an open begin.
  bool submitTransaction(int action);
  void purge();
  // True when every job went through; throws on failure.
  bool pull(const ModelsReturn& modelsReturn, QXErrorDescriptionImpl** error);

  // Jobs that share one of the slots split the largest time limit of the jobs in
  // proportion to their own limits ("/QXApprox/TimeLimit" rewritten in their options);
  // nothing changes when some job has no limit.
  static void assignTimeLimitShares(std::vector<QueuedJob>& jobs, unsigned int slots);

  // The job-level build shared by build and pull.
  static QXApproxModelImpl* build(const JobData& job,
                                  const std::shared_ptr<qv::k4core::qx::QXTrainingCallback>& callback,
                                  const std::string& prefix);

  EnterHook enter;
  LeaveHook leave;
  std::recursive_mutex mutex;
  std::function<void(int, const std::string&)> logger;
  // Taken around each call of the caller's logger (see hookedLogger).
  std::recursive_mutex logMutex;
  std::function<short()> watcher;
  QXOptionsManagerImpl optionsManager;
  std::atomic<int> runningCount{0};
  std::deque<QueuedJob> queue;
  std::deque<uint64_t> marks;

 private:
  std::shared_ptr<JobData> makeJob(const qv::k4core::qxapprox::SampleData& sample,
                                   const QXApproxModelImpl* initialModel,
                                   const qv::k4core::linalg::Matrix& restrictedPoints, const std::string& name);
  std::shared_ptr<qv::k4core::qx::QXTrainingCallback> makeCallback(const qv::toolbox::options::OptionsMap& options);
};
