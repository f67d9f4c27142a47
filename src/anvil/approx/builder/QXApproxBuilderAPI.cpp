/*
 * Trains approximation models for a builder handle, either one at once or as a queue of jobs run
 * in parallel. The sample, name and initial model are packed with a snapshot of the options into a
 * JobData; one build overload trains it straight away, while submit queues it until pull empties
 * the queue. Both paths end in the static build, which checks the input, picks a technique, trains
 * through QXApproxBuilderDriverImpl and adds the training-set accuracy. The mutex guards the
 * queue, the marks and the copying of the callbacks, and is released before the watcher is called
 * or a model is trained.
 */
#include "anvil/approx/builder/QXApproxBuilderAPI.h"

#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/ModelOptions.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/TechniqueSelector.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "anvil/qx/callback/MonotonicClock.h"
#include "anvil/qx/callback/PrefixedLogger.h"
#include "anvil/qx/callback/QXTrainingCallback.h"
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/IntermediateLogger.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace qx = qv::k4core::qx;
namespace qxapprox = qv::k4core::qxapprox;
namespace option = qv::k4core::qxapprox::option;
namespace to = qv::k4core::model::training_options;
using opt::OptionsMap;

namespace {

// Does not return, which lets the static build end with a call to it instead of a return
// statement. The fixed text describes the exception and message is attached as its detail.
[[noreturn]] void interrupted(const char* message) {
  QV_THROW(ex::InterruptedException("Interrupted by user or an error encountered in the user-provided callback "
                                    "function.")
           << ex::ErrMessage(message));
}

// Counts a build or pull of the builder for its whole duration.
struct RunningScope {
  std::atomic<int>& count;
  explicit RunningScope(std::atomic<int>& c) : count(c) { ++count; }
  ~RunningScope() { --count; }
  // A copy would lower the count a second time without having raised it, so copying is ruled out.
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

// The caller's callbacks as they were when an operation started.
struct Callbacks {
  std::function<void(int, const std::string&)> logger;
  std::function<short()> watcher;
};

// The parsed list need not hold two numbers: build passes it on as it is, while pull leaves out
// lists of another length when it merges the penalties of its jobs.
std::vector<double> penaltyOf(const OptionsMap& options) {
  return option::ParallelizationPenalty.parse(option::ParallelizationPenalty.effectiveText(options));
}

}  // namespace

// The hooks are only stored here. build and pull do not call them, so code that has to run between
// them goes through hooked.
QXApproxBuilderAPI::QXApproxBuilderAPI(EnterHook enterHook, LeaveHook leaveHook)
    : enter(enterHook), leave(leaveHook), optionsManager("QXApprox/", qxapprox::describeOptions()) {}

std::shared_ptr<QXApproxBuilderAPI::JobData> QXApproxBuilderAPI::makeJob(const qxapprox::SampleData& sample,
                                                                         const QXApproxModelImpl* initialModel,
                                                                         const qv::k4core::linalg::Matrix& restricted,
                                                                         const std::string& name) {
  auto job = std::make_shared<JobData>();
  job->sample = sample;
  job->restrictedPoints = restricted;
  // The snapshot ties the job to the options set at this moment, so an option changed after submit
  // does not reach a job already in the queue.
  job->options = optionsManager.snapshot();
  // Only the pointer is kept. The initial model has to outlive the job, which for a queued job
  // means until pull has trained it.
  job->initialModel = initialModel;
  job->name = name;
  return job;
}

std::shared_ptr<qx::QXTrainingCallback> QXApproxBuilderAPI::makeCallback(const OptionsMap& options) {
  auto callback = std::make_shared<qx::QXTrainingCallback>();
  {
    // Both callbacks are copied in one locked step, so the operation keeps the pair it started
    // with. The log level comes from the options passed in: the job's for a single build, the
    // builder's for a pull.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    callback->watcher = watcher;
    callback->logger = logger;
  }
  callback->logLevel = static_cast<int32_t>(option::LogLevel.readAndValidate(options));
  callback->flushInterval = qx::MonotonicClock::kSecond;
  return callback;
}

// The model is made inside callback->invoke and comes back through result. As result owns it until
// the return, a finished model is freed if invoke throws afterwards; after the return the caller
// owns it.
QXApproxModelImpl* QXApproxBuilderAPI::build(const qxapprox::SampleData& sample, const QXApproxModelImpl* initialModel,
                                             const qv::k4core::linalg::Matrix& restrictedPoints,
                                             const std::string& name) {
  std::function<short()> firstWatcher;
  {
    // Only the copy is made under the lock. The watcher runs once it is released, so a slow
    // watcher does not keep other threads away from the builder.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    firstWatcher = watcher;
  }
  // Counted as running from here, so that the callbacks cannot be replaced from the
  // watcher's first call either.
  RunningScope running(runningCount);
  // A watcher that returns 0 asks to stop, and here that ends the call before a job is even made.
  if (firstWatcher && firstWatcher() == 0) interrupted("Terminated by user.");
  const std::shared_ptr<JobData> job = makeJob(sample, initialModel, restrictedPoints, name);
  const std::shared_ptr<qx::QXTrainingCallback> callback = makeCallback(job->options);
  const std::string prefix = qx::formatLogPrefix(name);
  qx::QXTrainingCallback* target = callback.get();
  const bool hasLogger = static_cast<bool>(callback->logger);
  // Declared after callback and therefore destroyed before it, so the raw target pointer held by
  // the log function stays valid for as long as this object lives.
  qx::ParallelizationSetup parallel(
      static_cast<int32_t>(option::MaxParallel.readAndValidate(job->options)),
      static_cast<int32_t>(option::MaxNestedParallel.readAndValidate(job->options)),
      [target, hasLogger, prefix](int32_t level, const std::string& text) {
        qx::logWithPrefix(hasLogger ? target : nullptr, prefix, level, text);
      },
      penaltyOf(job->options));
  std::unique_ptr<QXApproxModelImpl> result;
  const JobData& data = *job;
  callback->invoke([&result, &data, &callback, &prefix] { result.reset(build(data, callback, prefix)); },
                   option::MinimumWorkingInterval.readAndValidate(job->options),
                   option::TimeLimit.readAndValidate(job->options));
  return result.release();
}

// Ids are unique only among the jobs now queued. The search starts at the queue size plus one, so
// with two jobs queued it tries 3 first; once pull or purge has emptied the queue, ids begin at 1
// again.
unsigned int QXApproxBuilderAPI::submit(const qxapprox::SampleData& sample, const QXApproxModelImpl* initialModel,
                                        const qv::k4core::linalg::Matrix& restrictedPoints, const std::string& name,
                                        bool reportFailures) {
  const std::shared_ptr<JobData> job = makeJob(sample, initialModel, restrictedPoints, name);
  std::lock_guard<std::recursive_mutex> lock(mutex);
  unsigned int candidate = static_cast<unsigned int>(queue.size()) + 1u;
  for (;;) {
    // Zero is stepped over if the counter wraps around, so a returned id is never 0.
    if (candidate == 0) {
      ++candidate;
      continue;
    }
    const bool taken =
        std::any_of(queue.begin(), queue.end(), [candidate](const QueuedJob& q) { return q.id == candidate; });
    if (!taken) break;
    ++candidate;
  }
  queue.push_back(QueuedJob{candidate, job, reportFailures});
  return candidate;
}

// A mark is the queue length at its begin. With 2 jobs queued, begin stores 2; one more job and a
// second begin store 3; after a fourth job, a roll back cuts the queue to 3 and drops the inner
// mark. A commit then only drops the outer mark and keeps the 3 jobs, whereas another roll back
// would cut them to 2.
bool QXApproxBuilderAPI::submitTransaction(int action) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  switch (action) {
    case 1:
      marks.push_back(queue.size());
      return true;
    case 0: {
      if (marks.empty()) return false;
      const uint64_t mark = marks.back();
      marks.pop_back();
      // A mark beyond the queue (a pull took the jobs) leaves the queue as it is.
      while (queue.size() > mark) queue.pop_back();
      return true;
    }
    case 2:
      if (marks.empty()) return false;
      marks.pop_back();
      return true;
    default:
      return false;
  }
}

void QXApproxBuilderAPI::purge() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  queue.clear();
  // Marks are lengths of the queue just cleared, so they go with it. A commit or roll back after a
  // purge returns false until there is a new begin.
  marks.clear();
}

// Each job goes to the slot with the smallest total so far, the first one on a tie. Limits 100,
// 60, 60 on two slots give totals of 100 and 120; the second slot is scaled by 100/120, so its
// jobs get 50 each and the first job keeps 100.
void QXApproxBuilderAPI::assignTimeLimitShares(std::vector<QueuedJob>& jobs, unsigned int slotCount) {
  const std::size_t slots = std::max<unsigned int>(slotCount, 1);
  std::vector<double> load(slots, 0.0);
  std::vector<std::vector<std::size_t>> members(slots);
  std::vector<unsigned int> times(jobs.size());
  double largest = 0.0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    times[i] = option::TimeLimit.readAndValidate(jobs[i].data->options);
    // Limits are rewritten only after this loop, so leaving here at a job without a limit means no
    // job has been changed.
    if (times[i] == 0) return;
    const std::size_t slot = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[slot] += times[i];
    members[slot].push_back(i);
    largest = std::max(largest, static_cast<double>(times[i]));
  }
  for (std::size_t s = 0; s < slots; ++s) {
    // A slot whose total stays below the largest single limit already fits, so its jobs keep their
    // own limits.
    if (members[s].empty() || load[s] < largest) continue;
    for (std::size_t i : members[s]) {
      // Adding 0.5 before floor rounds to the nearest whole number. The lower bound of 1 below
      // matters because a share rounded to 0 would read as no limit.
      const double share = std::floor(largest / load[s] * times[i] + 0.5);
      jobs[i].data->options[option::TimeLimit.name()] =
          opt::OptionValue(static_cast<unsigned int>(std::max(1.0, share)));
    }
  }
}

// Takes over the queue, merges the parallel settings of the jobs, trains them on the pool and
// offers each result to modelsReturn. A nonzero answer means the receiver has taken the model; on
// 0 the model is freed and the pull returns false or throws.
bool QXApproxBuilderAPI::pull(const ModelsReturn& modelsReturn, QXErrorDescriptionImpl** error) {
  if (error) *error = nullptr;
  std::function<short()> firstWatcher;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    firstWatcher = watcher;
  }
  RunningScope running(runningCount);
  if (firstWatcher && firstWatcher() == 0) interrupted("Terminated by user.");
  std::vector<QueuedJob> jobs;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The queue is emptied in the same locked step that copies it, so a job submitted from now on
    // waits for the next pull.
    jobs.assign(queue.begin(), queue.end());
    queue.clear();
  }
  if (jobs.empty()) return true;
  // Jobs that report failures come first, then lower ids. This order also decides how
  // assignTimeLimitShares spreads the jobs over the slots.
  std::stable_sort(jobs.begin(), jobs.end(), [](const QueuedJob& a, const QueuedJob& b) {
    if (a.reportFailures != b.reportFailures) return a.reportFailures;
    return a.id < b.id;
  });

  unsigned int threads = 0, nested = 0;
  std::vector<double> penalty;
  bool havePenalty = false;
  // One parallel setup serves the whole pull, so the largest value wins for each setting.
  // Penalties merge number by number: {1.0, 0.5} and {0.8, 0.9} become {1.0, 0.9}.
  for (const QueuedJob& job : jobs) {
    threads = std::max(threads, option::MaxParallel.readAndValidate(job.data->options));
    nested = std::max(nested, option::MaxNestedParallel.readAndValidate(job.data->options));
    const std::vector<double> p = penaltyOf(job.data->options);
    if (p.size() != 2) continue;
    if (!havePenalty) {
      penalty = p;
      havePenalty = true;
    } else {
      penalty[0] = std::max(penalty[0], p[0]);
      penalty[1] = std::max(penalty[1], p[1]);
    }
  }
  if (threads == 0) threads = static_cast<unsigned int>(qv::toolbox::parallel::maxThreads());
  if (nested == 0) nested = static_cast<unsigned int>(qv::toolbox::parallel::maxNestedDepth());

  // Has to follow the replacement of a zero thread count, since the number of threads is used as
  // the number of slots.
  assignTimeLimitShares(jobs, threads);

  std::atomic<bool> allTaken{true};
  // The log level, working interval and time limit of the pull as a whole come from the builder's
  // options as they are now, not from those saved in the jobs.
  const OptionsMap builderOptions = optionsManager.snapshot();
  const std::shared_ptr<qx::QXTrainingCallback> callback = makeCallback(builderOptions);
  qx::QXTrainingCallback* target = callback.get();
  qx::ParallelizationSetup parallel(
      static_cast<int32_t>(threads), static_cast<int32_t>(nested),
      [target](int32_t level, const std::string& text) { target->log(level, text); }, penalty);
  const std::size_t jobCount = jobs.size();
  auto runJob = [&](int64_t index) {
    QueuedJob& job = jobs[static_cast<std::size_t>(index)];
    std::unique_ptr<QXApproxModelImpl> model;
    std::exception_ptr failure;
    if (callback->watch()) {
      // An unnamed job is labelled by its id only when several jobs run, so that their log lines
      // can be told apart.
      const std::string name = !job.data->name.empty() || jobCount < 2
                                   ? job.data->name
                                   : (qv::toolbox::text::classicFormat("[job #%1%] ") % job.id).str();
      const std::string prefix = qx::formatLogPrefix(name);
      try {
        model.reset(build(*job.data, callback, prefix));
      } catch (const std::exception& e) {
        failure = std::current_exception();
        const char* what = e.what();
        qx::logWithPrefix(callback->logger ? target : nullptr, prefix, 2,
                          std::string("Failed to build model: ") + (what ? what : "no particular reason given."));
      } catch (...) {
        // The exception is held back rather than thrown, because modelsReturn first gets the
        // chance to accept the failure.
        failure = std::current_exception();
      }
    }
    // Reached without a model after a failure or when the watcher asked to stop. A job that does
    // not report failures ends quietly here and leaves the result of the pull unchanged.
    if (!model && !job.reportFailures) return;
    short answer = 0;
    QXApproxModelImpl* delivered = model.get();
    const unsigned int id = job.id;
    callback->executeInMainThread([&answer, &modelsReturn, delivered, id] { answer = modelsReturn(delivered, id); });
    if (answer != 0) {
      // The receiver owns the model from here on. For a null model a nonzero answer means the
      // failure counts as dealt with and is not thrown.
      model.release();
      return;
    }
    if (failure) std::rethrow_exception(failure);
    allTaken.exchange(false);
  };
  callback->invoke(
      [&] {
        qv::toolbox::parallel::iterateOver(static_cast<int64_t>(jobCount), runJob, qv::toolbox::parallel::AnyDomain);
      },
      option::MinimumWorkingInterval.readAndValidate(builderOptions),
      option::TimeLimit.readAndValidate(builderOptions));
  const bool success = allTaken.load();
  // If a result was turned down while the watcher is asking to stop, the pull ends with an
  // exception instead of false.
  if (!success && !callback->watch()) interrupted("Model training has been interrupted.");
  return success;
}

// Runs on a worker, possibly beside other jobs that share the same callback, so it works on its
// own driver, log and copy of the sample. The caller owns the returned model; each path without a
// model throws.
QXApproxModelImpl* QXApproxBuilderAPI::build(const JobData& job,
                                             const std::shared_ptr<qx::QXTrainingCallback>& callback,
                                             const std::string& prefix) {
  if (!callback->watch()) interrupted("Terminated by user.");
  std::unique_ptr<qx::PrefixedLogger> prefixed;
  if (callback->logger && !prefix.empty())
    prefixed.reset(new qx::PrefixedLogger(std::weak_ptr<qx::LoggerInterface>(callback), prefix));
  // Stays null when the caller set no logger; messages are then still passed to log, which also
  // has the storage used for the model's build log.
  qx::LoggerInterface* next = prefixed
                                  ? static_cast<qx::LoggerInterface*>(prefixed.get())
                                  : (callback->logger ? static_cast<qx::LoggerInterface*>(callback.get()) : nullptr);
  auto storage = std::make_shared<qx::IntermediateLogStorage>();
  qx::IntermediateLogger log(0, callback->logLevel, next, storage);

  // With either option on, the build stamp is not logged and the input is validated without the
  // report that checkInput writes.
  const bool external = qxapprox::ExternalTrainDriverIsWorking.readAndValidate(job.options) ||
                        to::IterativeIVSessionIsRunning.readAndValidate(job.options);
  if (!external) {
    log.log(1, "Build stamp information:");
    log.log(1, qx::buildStamp());
  }
  opt::Registry::instance()->validate(job.options);

  qxapprox::SampleData sample = job.sample;
  const std::vector<double> tolerance =
      option::InputsTolerance.parse(option::InputsTolerance.effectiveText(job.options));
  if (!tolerance.empty()) {
    if (static_cast<int64_t>(tolerance.size()) != sample.inputs.cols) {
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "Wrong value of the %1% option: number of tolerance values must match input "
                                      "dimension (%2%)") %
                                  option::InputsTolerance.name() % sample.inputs.cols)
                                     .str()));
    }
    for (double t : tolerance)
      if (!(t > 0.0))
        QV_THROW(
            ex::WrongOptionException() << ex::ErrMessage(
                (qv::toolbox::text::classicFormat("Wrong value of the %1% option: tolerance values must be positive") %
                 option::InputsTolerance.name())
                    .str()));
    sample = sample.applyTolerance(tolerance);
  }

  // Declared after log, so the driver is destroyed first and the logger pointer it holds does not
  // outlive its target.
  qxapprox::QXApproxBuilderDriverImpl driver;
  driver.setLogger(&log, callback->logLevel);
  driver.setWatcher(callback.get());
  driver.setComment(job.name);
  for (const auto& entry : job.options) driver.setOption(entry.first, entry.second);
  if (external)
    qxapprox::QXApproxBuilderDriverImpl::validateOptions(driver.options(), sample);
  else
    driver.checkInput(sample);

  const qv::k4core::model::SomeFunction* initialFunction =
      job.initialModel ? job.initialModel->function.get() : nullptr;
  std::shared_ptr<qv::k4core::model::BasicTrainDriver> trainDriver;
  {
    std::unique_ptr<qxapprox::QXApproxTechniqueSelectorImpl> selector(
        qxapprox::QXApproxTechniqueSelectorImpl::create(sample, initialFunction, driver.options()));
    trainDriver = driver.selectTrainDriver(*selector);
  }
  qxapprox::ModelInfo info;
  if (job.initialModel) info.initialModel = job.initialModel->info;
  std::unique_ptr<QXApproxModelImpl> model(driver.buildModel(trainDriver, sample, initialFunction, info));
  // Has to come after buildModel, which fills info.auxiliaryOptions and clears the training
  // accuracy.
  if (model) {
    // The accuracy on the training sample, stored as the training-set accuracy results.
    qxapprox::QXApproxBuilderDriverImpl::calculateApproximationErrors(
        model->function.get(), {sample}, info.auxiliaryOptions, info,
        [&log](const std::string& text) { log.log(1, text); });
    if (!info.trainingAccuracy.empty()) {
      model->setValidationResults(TrainingSetAccuracy, &info.trainingAccuracy, false);
      // buildModel has already written info to the model without the accuracy, so it is written
      // again.
      model->info = info.toJson();
    }
    if (option::StoreLogIntoModel.readAndValidate(job.options)) {
      // Pending messages are turned into a block first, so that the log moved into the model
      // includes them.
      storage->compressBlock(storage->formatPending());
      std::swap(storage->pending, model->buildLog.pending);
      std::swap(storage->blocks, model->buildLog.blocks);
    }
    return model.release();
  }
  // A stop requested by the watcher is reported ahead of a driver error, since it may be why there
  // is no model.
  if (!callback->watch()) interrupted("Terminated by user.");
  if (const char* reason = driver.lastErrorText())
    interrupted((qv::toolbox::text::classicFormat("Cannot train approximation model: %1%.") % reason).str().c_str());
  interrupted("Cannot train approximation model due to internal error.");
}
