// The solver object: construction, destruction, the last-error store, the log bridge and
// the appender through which the optimizer's log lines reach the caller.

#include "anvil/opt/QXOptSolverImpl.h"

#include <boost/format.hpp>
#include <cctype>
#include <cstring>

#include "anvil/opt/ResponseCache.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "opt/common/LiveThreads.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/DebugLog.h"
#include "toolbox/text/ClassicFormat.h"

namespace ex = qv::toolbox::exception;
namespace qxopt = qv::k4core::qxopt;

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

// The solver as its appender sees it: cleared when the solver dies, so that an appender
// still held by some thread's logger drops its lines instead of reaching a freed solver.
struct SolverLink {
  std::mutex mutex;
  QXOptSolverImpl* solver = nullptr;
};

namespace {

class SolverAppender : public ::qx::opt::AppenderInterface {
 public:
  explicit SolverAppender(std::weak_ptr<SolverLink> link) : link_(std::move(link)) {}
  ::qx::opt::EnumWrapper<::qx::opt::LoggingAppenderTypeEnum> type() const override {
    return ::qx::opt::LoggingAppenderTypeEnum::ApiLogger;
  }
  void append(::qx::opt::EnumWrapper<::qx::opt::LoggingLevelEnum> level, const std::string& text) override {
    const auto link = link_.lock();
    if (!link) return;
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->solver) link->solver->append(level, text);
  }
  bool writes(::qx::opt::EnumWrapper<::qx::opt::LoggingLevelEnum> level) const override {
    const auto link = link_.lock();
    if (!link) return false;
    std::lock_guard<std::mutex> lock(link->mutex);
    return link->solver && link->solver->writes(level);
  }

 private:
  std::weak_ptr<SolverLink> link_;
};

}  // namespace

std::size_t VectorHasher::operator()(const std::vector<double>& v) const {
  std::size_t h = v.size();
  for (double d : v) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    h ^= std::hash<uint64_t>()(bits) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h;
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

namespace {
// The public option descriptions, built on the first solver made and shared by all.
std::shared_ptr<const QXOptionsManagerImpl::Descriptions> solverDescriptions() {
  static const std::shared_ptr<const QXOptionsManagerImpl::Descriptions> kept =
      QXOptionsManagerImpl::keptDescriptions(qxopt::describeOptions());
  return kept;
}
}  // namespace

QXOptSolverImpl::QXOptSolverImpl(void* data)
    : optionsManager(std::make_shared<QXOptionsManagerImpl>(qxopt::publicOptionName(""), solverDescriptions(),
                                                            qxopt::internalOptionName(""))),
      userData(data),
      link_(std::make_shared<qxopt::details::SolverLink>()) {
  link_->solver = this;
}

QXOptSolverImpl::~QXOptSolverImpl() {
  try {
    {
      std::lock_guard<std::mutex> lock(link_->mutex);
      link_->solver = nullptr;
    }
    for (const auto& weak : attachedManagers_)
      if (const auto manager = weak.lock()) manager->removeAppenders(::qx::opt::LoggingAppenderTypeEnum::ApiLogger);
    if (runContext) {
      // The line the option's change logs belongs to no run: not to one that the calling
      // thread may be running while it frees this solver (from a callback of it).
      const ::qx::opt::LoggerManager::ThreadBinding quiet(std::make_shared<::qx::opt::LoggerManager>());
      runContext->setBoolOption("/Logger/use_single_appender", false);
    }
  } catch (...) {
  }
}

void QXOptSolverImpl::attachAppender() {
  const auto manager = ::qx::opt::LoggerManager::instance();
  manager->setSingleAppender(std::make_shared<qxopt::details::SolverAppender>(link_));
  attachedManagers_.push_back(manager);
}

void QXOptSolverImpl::setError(short newStatus, const std::string& text) noexcept {
  try {
    if (refuseDuringRun(text)) return;
    settleRunError(newStatus, text);
  } catch (...) {
  }
}

void QXOptSolverImpl::settleRunError(short newStatus, const std::string& text) noexcept {
  try {
    // Under the lock the callbacks run under, as the run writes them: no run goes on here,
    // or it is this thread's and its work is over, so no callback holds it for long.
    std::lock_guard<std::recursive_mutex> lock(callbackMutex);
    if (isFatal(status)) {
      logMessage(3, (qv::toolbox::text::classicFormat(
                         "Got new error (status = %d, message = %s) in after fatal one (status = %d, "
                         "message = %s)") %
                     newStatus % text % status % statusMessage)
                        .str());
      return;
    }
    status = newStatus;
    statusMessage = text;
    logMessage(3, text);
  } catch (...) {
  }
}

namespace {
struct Flag {
  bool& flag;
  explicit Flag(bool& f) : flag(f) { flag = true; }
  ~Flag() { flag = false; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;
};
}  // namespace

void QXOptSolverImpl::Refusals::queue(const std::string& text) {
  if (lines.size() < kWaitingLines)
    lines.push_back({text, 0});
  else if (lines.back().count > 0)
    ++lines.back().count;
  else
    lines.push_back({std::string(), 1});
}

std::string QXOptSolverImpl::uncountedRefusalsLine(uint64_t count) {
  return std::to_string(count) + " more calls were refused meanwhile; their lines are not logged.";
}

bool QXOptSolverImpl::refuseDuringRun(const std::string& text) {
  // Only tried: another thread inside a callback may be waiting for this one.
  std::unique_lock<std::recursive_mutex> lock(callbackMutex, std::try_to_lock);
  {
    std::lock_guard<std::mutex> queue(refusals.mutex);
    if (!running.load()) return false;
    refusals.last[::qx::opt::currentThreadSerial()] = text;
    // Holding the lock while a refusal's line is at the logger, this thread is that logger.
    if (lock.owns_lock() && refusals.delivering) return true;
    if (refusals.closing) {
      ++refusals.closingCount;
      return true;
    }
    refusals.queue(text);
  }
  // Else the holder logs the line when its callback returns, and the run's end at the latest.
  if (lock.owns_lock()) logRefusals();
  return true;
}

void QXOptSolverImpl::logRefusals() {
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  // A line logged here calls the logger, whose return comes back here: the outer call goes on,
  // and the lines queued meanwhile wait for the next call, so they keep their order.
  if (refusals.logging) return;
  const Flag logging(refusals.logging);
  std::size_t waiting;
  {
    std::lock_guard<std::mutex> queue(refusals.mutex);
    waiting = refusals.lines.size();
  }
  for (; waiting > 0; --waiting) {
    Refusals::Entry entry;
    {
      std::lock_guard<std::mutex> queue(refusals.mutex);
      if (refusals.lines.empty()) return;
      entry = std::move(refusals.lines.front());
      refusals.lines.pop_front();
    }
    const Flag delivering(refusals.delivering);
    logMessage(3, entry.count > 0 ? uncountedRefusalsLine(entry.count) : entry.text);
  }
}

void QXOptSolverImpl::endRun() noexcept {
  try {
    std::lock_guard<std::recursive_mutex> lock(callbackMutex);
    refusals.ended = true;
    {
      std::lock_guard<std::mutex> queue(refusals.mutex);
      refusals.closing = true;
    }
    // Nothing is queued any more: each pass takes at least one line off.
    for (;;) {
      {
        std::lock_guard<std::mutex> queue(refusals.mutex);
        if (refusals.lines.empty()) break;
      }
      try {
        logRefusals();
      } catch (...) {
        // The line that failed has gone to the logger; the others are still queued.
      }
    }
    // Where none was counted, the run ends with the same look at the count: no call is left
    // out. Else the calls refused while the count's line is at the logger are neither logged
    // nor counted: a thread calling without pause would otherwise keep the run from returning.
    const auto finish = [this] {
      refusals.last.clear();
      refusals.closing = false;
      refusals.closingCount = 0;
      running = false;
    };
    uint64_t counted;
    {
      std::lock_guard<std::mutex> queue(refusals.mutex);
      counted = refusals.closingCount;
      if (counted == 0) finish();
    }
    if (counted > 0) {
      try {
        const Flag logging(refusals.logging);
        const Flag delivering(refusals.delivering);
        logMessage(3, uncountedRefusalsLine(counted));
      } catch (...) {
      }
      std::lock_guard<std::mutex> queue(refusals.mutex);
      finish();
    }
    refusals.ended = false;
  } catch (...) {
    std::lock_guard<std::mutex> queue(refusals.mutex);
    refusals.lines.clear();
    refusals.last.clear();
    refusals.closing = false;
    refusals.closingCount = 0;
    running = false;
  }
}

std::string QXOptSolverImpl::lastErrorText() const {
  {
    std::lock_guard<std::mutex> lock(refusals.mutex);
    const auto it = refusals.last.find(::qx::opt::currentThreadSerial());
    if (it != refusals.last.end()) return it->second;
  }
  return statusMessage;
}

void QXOptSolverImpl::showKeptRefusal() noexcept {
  const std::pair<const std::exception_ptr*, qv::k4core::qx::SolverClauses> kept[] = {
      {&variablesRefusal, qv::k4core::qx::SolverClauses::AllButUserException},
      {&responsesRefusal, qv::k4core::qx::SolverClauses::ProblemOptionUsage}};
  for (const auto& k : kept) {
    if (!*k.first) continue;
    try {
      std::rethrow_exception(*k.first);
    } catch (...) {
      const auto r = qv::k4core::qx::translateSolverException(k.second);
      try {
        statusMessage = r.text;
        status = r.status;
      } catch (...) {
      }
    }
    return;
  }
}

bool QXOptSolverImpl::logWritten(int level) const {
  if (qv::toolbox::debugLogEnabled()) return true;
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  return loggerCallback && level >= logThreshold;
}

void QXOptSolverImpl::logMessage(int level, const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  qv::toolbox::debugLog("QXOptC", text);
  if (loggerCallback && level >= logThreshold) {
    std::string thrown;
    if (callerAnswer([&] { return loggerCallback(level, text.c_str(), userData); }, thrown) == 0 &&
        stopFlags.load() == 0 && !refusals.ended)
      callbackFailed("logging", thrown);
  }
}

void QXOptSolverImpl::callbackFailed(const std::string& callback, const std::string& thrown) {
  std::lock_guard<std::recursive_mutex> lock(callbackMutex);
  statusMessage = "Error in " + callback + " callback!";
  if (!thrown.empty()) statusMessage += " It threw an exception: " + thrown;
  status = 7;
  raiseStopFlags(CallbackFailed);
  throw ::qx::opt::ExternalInterruptionException(statusMessage);
}

void QXOptSolverImpl::setLogger(LoggerCallback callback) {
  // A setter called during a run (from a callback, which runs under the callback lock, or
  // from a thread that a callback waits for) is refused before it waits for the
  // definition's lock, which the run takes before that one.
  if (definitionClosed()) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Reinitialization after validation!"));
  std::lock_guard<std::recursive_mutex> lock(configMutex);
  if (definitionClosed()) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Reinitialization after validation!"));
  loggerCallback = std::move(callback);
}

void QXOptSolverImpl::setWatcher(WatcherCallback callback) {
  if (definitionClosed()) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Reinitialization after validation!"));
  std::lock_guard<std::recursive_mutex> lock(configMutex);
  if (definitionClosed()) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Reinitialization after validation!"));
  watcherCallback = std::move(callback);
}

::qx::opt::EnumWrapper<::qx::opt::LoggingAppenderTypeEnum> QXOptSolverImpl::type() const {
  return ::qx::opt::LoggingAppenderTypeEnum::ApiLogger;
}

namespace {
const int kSolverLevels[] = {0, 0, 1, 2, 3, 4};  // Trace, Debug, Info, Warn, Error, Fatal
}  // namespace

bool QXOptSolverImpl::writes(::qx::opt::EnumWrapper<::qx::opt::LoggingLevelEnum> level) const {
  const int v = static_cast<int>(level.value());
  return v >= 0 && v <= 5 && logWritten(kSolverLevels[v]);
}

void QXOptSolverImpl::append(::qx::opt::EnumWrapper<::qx::opt::LoggingLevelEnum> level, const std::string& text) {
  const int v = static_cast<int>(level.value());
  if (v < 0 || v > 5) return;
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  logMessage(kSolverLevels[v], text.substr(b, e - b));
}

bool QXOptSolverImpl::requestsExpensiveGradient(const int16_t* mask, bool objectives) const {
  const uint32_t count = objectives ? objectiveCount : constraintCount;
  const std::size_t offset = objectives ? 0 : objectiveCount;
  if (count == 0) return false;
  const auto& rows = objectives ? objectiveGradientRows : constraintGradientRows;
  if (!rows.empty()) {
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (mask[k] && evaluationCostTypes[offset + static_cast<std::size_t>(rows[k])] == 1) return true;
    return false;
  }
  for (uint32_t r = 0; r < count; ++r) {
    if (evaluationCostTypes[offset + r] != 1) continue;
    for (uint32_t v = 0; v < designVariablesCount; ++v)
      if (mask[std::size_t(r) * designVariablesCount + v]) return true;
  }
  return false;
}

QXOptSolverImpl::OptionsMap QXOptSolverImpl::optionValues() const { return optionsManager->snapshot(); }
