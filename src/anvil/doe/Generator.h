#pragma once
// The generator handle: its options manager, the caller's log and stop callbacks, and the
// generation requests. A request takes a snapshot of the option values at its start,
// builds and configures one technique, runs it on a worker thread while the calling
// thread serves the callbacks, and returns a new sample owned by the caller. Requests on
// one handle are served one at a time; each calls the log and stop callbacks that were
// set when it started, and option values may change at any time. A request made on the
// thread that a request of the same handle is serving (from inside its callbacks) is
// refused at once: it would wait for its own caller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "anvil/QXDoE.h"
#include "anvil/doe/Sample.h"
#include "anvil/doe/framework/Technique.h"
#include "anvil/qx/callback/CallerCallbacks.h"
#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "anvil/qx/storage/LoggerInterface.h"

namespace qv {
namespace k4core {
namespace qxdoe {

// An initial sample: rows of columns values, element (i, j) at data[i * rowStride + j *
// columnStride]; no data for an empty one.
struct StridedMatrix {
  uint64_t rows = 0;
  uint64_t columns = 0;
  const double* data = nullptr;
  uint64_t rowStride = 0;
  uint64_t columnStride = 0;
  bool empty() const { return rows == 0 || columns == 0; }
};

// The most variables a design has.
constexpr uint64_t kMaxDimension = 4294967295u;

// The box from the caller's bounds; raises for null arrays, for more than kMaxDimension
// variables (before anything is allocated) and for infinite, NaN or subnormal bounds.
BoxDefinition makeBoxDefinition(uint64_t dimension, const double* lower, int64_t lowerStride, const double* upper,
                                int64_t upperStride);
// Checks the data pointer of an initial sample (name used in the message).
StridedMatrix readSparseMatrix(uint64_t rows, uint64_t columns, const double* data, uint64_t rowStride,
                               uint64_t columnStride, const char* name);

// The technique for a type, count (all bits set: sequence mode) and blackbox; refuses
// combinations that cannot work and types not built into the library (code 13).
std::unique_ptr<Technique> createTechnique(TechniqueType type, uint64_t count,
                                           const std::shared_ptr<qx::Blackbox>& blackbox, qx::LoggerInterface* logger);
// Hands the caller's option values to the technique under its own names, and the box.
void configureTechnique(Technique& technique, const toolbox::options::OptionsMap& options, const BoxDefinition& box,
                        const StridedMatrix& x, const StridedMatrix& y);

// The JSON summary of a run: the build stamp, mode, counts, technique and option values.
std::string generationSummary(const toolbox::options::OptionsMap& options, uint64_t count, uint64_t resultSize,
                              const Technique& technique);
// "The following options are really used:" and one line per technique option.
void reportUsedOptions(const toolbox::options::OptionsMap& techniqueOptions, int level, qx::LoggerInterface& logger);
// Warns when the categorical-variables option is set under its deprecated name.
void warnDeprecatedOptions(const toolbox::options::OptionsMap& options, qx::LoggerInterface& logger);

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

struct QXDoEGeneratorAPI {
  QXDoEGeneratorAPI(QXDoECallbackEnter enter, QXDoECallbackLeave leave);

  QXDoECallbackEnter callbackEnter;
  QXDoECallbackLeave callbackLeave;
  // Guards busyCount increments, the requests' copies of logger and watcher and their
  // replacement.
  std::recursive_mutex mutex;
  std::function<void(int, const std::string&)> logger;
  // Taken around each call of the caller's logger (see hookedLogger).
  std::recursive_mutex logMutex;
  std::function<int16_t()> watcher;
  QXOptionsManagerImpl optionsManager;
  std::atomic<int32_t> busyCount{0};
  std::atomic<bool> validationMode{false};
  // Held for the whole of a request, by the thread named in servingThread (no thread
  // while the handle is idle).
  std::mutex requestMutex;
  std::atomic<std::thread::id> servingThread{};

  QXDoESampleAPI* generate(uint64_t count, const qv::k4core::qxdoe::BoxDefinition& box,
                           const qv::k4core::qxdoe::StridedMatrix& x, const qv::k4core::qxdoe::StridedMatrix& y,
                           bool validation, const std::shared_ptr<qv::k4core::qx::Blackbox>& blackbox = nullptr);
  QXDoESampleAPI* createSequence(const qv::k4core::qxdoe::BoxDefinition& box);

  // Runs f with the hooks around it.
  template <class F>
  auto hooked(F&& f) -> decltype(f()) {
    return qv::k4core::qx::runHooked(callbackEnter, callbackLeave, std::forward<F>(f));
  }
};
