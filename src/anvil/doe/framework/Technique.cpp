/*
 * Carries the shared machinery of the techniques: running work on the pool, storing options,
 * starting real and dry runs, asking the observer, removing duplicate points and creating
 * techniques by type. generate and estimateBudget both check the box and then call the derived
 * getPoints, which differs only in whether it gets a record to fill. The derived code calls back
 * into observeRun, log and keepUniquePoints. The factory keeps its makers in one process-wide
 * table behind a mutex.
 */
#include "anvil/doe/framework/Technique.h"

#include <algorithm>
#include <atomic>
#include <boost/format.hpp>
#include <cmath>
#include <map>
#include <mutex>

#include "anvil/doe/options/Options.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace opt = qv::toolbox::options;
namespace par = qv::toolbox::parallel;

void forRunsOnWorkers(uint64_t count, uint64_t chunk, int64_t cost, int32_t workers,
                      const std::function<void(uint64_t, uint64_t)>& body) {
  if (count == 0) return;
  // A chunk of 0 would divide by zero in the run count below.
  chunk = std::max<uint64_t>(chunk, 1);
  if (workers >= par::maxThreads()) {
    par::parallelFor(
        static_cast<int64_t>(count),
        [&](int64_t begin, int64_t end) { body(static_cast<uint64_t>(begin), static_cast<uint64_t>(end)); },
        par::planChunkedParFor(static_cast<int64_t>(count), cost, static_cast<int64_t>(chunk)));
    return;
  }
  if (workers <= 1 || count <= chunk) {
    body(0, count);
    return;
  }
  // Fewer workers than the pool has: as many tasks, each taking the next run while any is
  // left, so that runs are shared out as the tasks come free.
  const uint64_t runs = (count - 1) / chunk + 1;
  // Shared counter of the next run to take; fetch_add gives each run number to exactly one task.
  // With count 10 and chunk 4 there are 3 runs: [0, 4), [4, 8) and [8, 10).
  std::atomic<uint64_t> next{0};
  par::ParForPlan plan;
  plan.grain = 1;
  plan.schedule = par::Chunked;
  par::parallelFor(
      workers,
      [&](int64_t, int64_t) {
        for (uint64_t k = next.fetch_add(1); k < runs; k = next.fetch_add(1))
          body(k * chunk, std::min(count, (k + 1) * chunk));
      },
      plan);
}

std::string Technique::IdleLoop::dump() const {
  // Keeps the low 32 bits and reads them as signed, so 4294967295 is printed as -1.
  const auto low = [](uint64_t v) { return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v))); };
  std::string out = "{\"_details\":{";
  if (nTrain != 0) out += "\"Adaptive\":{\"N_train\":" + low(nTrain) + "},";
  out += "\"DoE\":{\"N_doe\":" + low(nDoe) + ",\"fixed_externally\":" + (fixedExternally ? "true" : "false") + "}}}";
  return out;
}

void Technique::setOption(const std::string& name, const std::string& value) {
  setOptionValue(name, opt::OptionValue(value));
}

void Technique::setOptionValue(const std::string& name, const opt::OptionValue& value) {
  const auto it = options_.find(name);
  if (it == options_.end()) {
    options_.emplace(name, value);
  } else {
    // Only the value is assigned, so the key keeps the spelling it was first stored with.
    it->second = value;
  }
}

namespace {
// A design of no variable is the caller's mistake, reported as a wrong argument.
void requireDimension(const BoxDefinition& bounds) {
  if (bounds.empty()) {
    QV_THROW(toolbox::exception::WrongArgumentException()
             << toolbox::exception::ErrMessage("Design space dimensionality should be greater than zero!"));
  }
}
}  // namespace

PointTablePtr Technique::generate(std::unique_ptr<DeferredRows>* deferred) {
  requireDimension(bounds_);
  deferred_ = deferred;
  // Clears the slot on every way out, including a raise from getPoints. The slot belongs to the
  // caller, and a later dry run or generate must not find a stale pointer.
  struct Reset {
    Technique& t;
    ~Reset() { t.deferred_ = nullptr; }
  } reset{*this};
  return getPoints(nullptr);
}

Technique::IdleLoop Technique::estimateBudget() {
  requireDimension(bounds_);
  IdleLoop idle;
  getPoints(&idle);
  // Set after getPoints, so the requested count replaces whatever the technique wrote there.
  idle.fixedExternally = sampleSize_;
  return idle;
}

std::string Technique::displayName() const { return techniqueName(static_cast<int>(type())); }

// The added 1 keeps the tolerance above zero for bounds near 0. Around 1000 it is about 2.2e-13,
// so two neighbouring doubles there, some 1.1e-13 apart, count as one value.
bool Technique::isFrozen(double lower, double upper) {
  return std::fabs(upper - lower) <= (std::min(std::fabs(lower), std::fabs(upper)) + 1.0) * 2.220446049250313e-16;
}

void Technique::log(int level, const std::string& message) const {
  if (logs(level)) logger_->log(level, message);
}

bool Technique::observe(double progress) { return observer_ ? observer_->observe(progress) : true; }

uint64_t Technique::observeRun(uint64_t first, uint64_t count, uint64_t total) {
  return observer_ ? observer_->observeRun(first, count, total) : count;
}

// Progress is the share finished before each item: with total 4 the items report 0, 0.25, 0.5 and
// 0.75, never 1. A total of 0 is harmless only because count is then 0 too.
uint64_t Observer::observeRun(uint64_t first, uint64_t count, uint64_t total) {
  for (uint64_t k = 0; k < count; ++k)
    if (!observe(static_cast<double>(first + k) / static_cast<double>(total))) return k;
  return count;
}

namespace {

// Coordinates compare equal when equal or both NaN; a number orders before NaN.
int compareCoordinates(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Lexicographic: the first differing coordinate decides.
int comparePoints(const double* a, const double* b, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (int c = compareCoordinates(a[k], b[k])) return c;
  return 0;
}

}  // namespace

// Duplicates can only arise when every variable takes discrete values, unless the
// technique's algorithm repeats points (algorithmLimitations), when they are always
// removed. A shortfall against the requested count is logged at Warn.
bool Technique::seeksDuplicates(bool algorithmLimitations) const {
  if (algorithmLimitations) return true;
  const auto kinds = option::InternalVariablesType2.read(options_);
  // An empty list of kinds stands for all continuous, so no search is made.
  return !kinds.empty() && std::find(kinds.begin(), kinds.end(), VariableType::Continuous) == kinds.end();
}

// Sorts row numbers rather than rows, so that equal points become neighbours, and keeps the first
// of each group. The table itself is touched only when something has to go.
PointTablePtr Technique::keepUniquePoints(PointTablePtr points, bool algorithmLimitations) {
  if (!points || points->size() < 2 || !seeksDuplicates(algorithmLimitations)) return points;
  PointTable& p = *points;
  const size_t d = p.dimension();
  std::vector<size_t> order(p.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability matters: equal points stay in generation order, so the earliest one leads its group
  // and survives.
  std::stable_sort(order.begin(), order.end(),
                   [&p, d](size_t a, size_t b) { return comparePoints(p[a], p[b], d) < 0; });
  std::vector<size_t> survivors;
  survivors.reserve(order.size());
  for (size_t k = 0; k < order.size(); ++k)
    if (k == 0 || comparePoints(p[order[k - 1]], p[order[k]], d) != 0) survivors.push_back(order[k]);
  if (survivors.size() == p.size()) return points;
  // Back to generation order. For rows B, A, B the sorted order is 1, 0, 2, the survivors are 1,
  // 0, and after this sort rows 0 and 1 remain.
  std::sort(survivors.begin(), survivors.end());
  PointTablePtr out = std::move(points);
  out->keepRows(survivors);
  // A requested count of 0 gives nothing to compare with, so no shortfall is logged.
  if (sampleSize_ != 0 && sampleSize_ != out->size()) {
    log(2, (qv::toolbox::text::classicFormat(
                "`%1%` technique generated %2% unique points due to %4%, %3% points were requested.") %
            displayName() % out->size() % sampleSize_ %
            (algorithmLimitations ? "algorithm limitations" : "discrete variables"))
               .str());
  }
  return out;
}

namespace {

// Makers by the integer value of the type; the mutex guards each access to the map.
struct FactoryTable {
  std::mutex mutex;
  std::map<int, TechniqueFactory::Maker> makers;
};

// Built at the first call, so registration from static initialisers works in whatever order those
// run.
FactoryTable& factoryTable() {
  static FactoryTable* table = new FactoryTable();  // lives to process end: makers run at any time
  return *table;
}

}  // namespace

bool TechniqueFactory::add(TechniqueType type, Maker maker) {
  FactoryTable& t = factoryTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Assignment, not insertion: a later registration of the same type replaces the earlier maker.
  t.makers[static_cast<int>(type)] = std::move(maker);
  return true;
}

// Copies the maker under the lock and calls it after release, so a maker may itself use the
// factory without deadlock, and a slow one does not hold up other threads.
std::unique_ptr<Technique> TechniqueFactory::make(TechniqueType type, const TechniqueArguments& arguments) {
  Maker maker;
  {
    FactoryTable& t = factoryTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.makers.find(static_cast<int>(type));
    if (it == t.makers.end()) return nullptr;
    maker = it->second;
  }
  return maker(arguments);
}

bool TechniqueFactory::has(TechniqueType type) {
  FactoryTable& t = factoryTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.makers.count(static_cast<int>(type)) != 0;
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
