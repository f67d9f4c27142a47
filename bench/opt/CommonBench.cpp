// Baselines of the optimizer's infrastructure: building an option registry from a root
// registration of 47 steps (the logging options and 46 stub components of 32 options
// each, about as many options as the whole optimizer declares), reading an option from an
// option list, reaching a per-thread value, and a Trace line that the logger does not
// write.

#include "opt/common/Logger.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/Registry.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

namespace {

using namespace qx::opt;

// A stub component: 8 options of each type, numbers with range validators, texts with a
// list of admissible values.
void stubStep(Registry& registry, int step) {
  const std::string prefix = "/Stub" + std::to_string(step) + "/";
  auto count = std::make_shared<BoundedOptionValidator>(0, 1000, false, false);
  auto ratio = std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, true);
  auto modes = std::make_shared<StringOptionValidator>();
  for (const char* mode : {"AUTO", "FAST", "ACCURATE"}) modes->addValidString(mode, std::string(mode) + " mode");
  for (int k = 0; k < 8; ++k) {
    const std::string key = std::to_string(k);
    registry.registerOption<int>(prefix + "count_" + key, 10 + k, count)->setDescription("A count of the stub");
    registry.registerOption<double>(prefix + "ratio_" + key, 0.5, ratio)->setDescription("A ratio of the stub");
    registry.registerOption(prefix + "mode_" + key, "AUTO", modes)->setDescription("A mode of the stub");
    registry.registerOption<bool>(prefix + "flag_" + key, k % 2 == 0)->setDescription("A flag of the stub");
  }
}

void rootRegistration(Registry& registry) {
  for (int step = 1; step <= 47; ++step) {
    if (step == 8) {
      LoggerManager::registerOptions(registry);
    } else {
      stubStep(registry, step);
    }
  }
}

void BM_RegistryBuild(benchmark::State& state) {
  size_t options = 0;
  for (auto _ : state) {
    Registry registry(rootRegistration);
    options = registry.size();
    benchmark::DoNotOptimize(options);
  }
  state.counters["options"] = static_cast<double>(options);
}
BENCHMARK(BM_RegistryBuild)->Unit(benchmark::kMicrosecond);

const std::shared_ptr<const Registry>& registry() {
  static const auto r = std::make_shared<const Registry>(rootRegistration);
  return r;
}

void BM_GetValueDefaultInt(benchmark::State& state) {
  OptionsList list(registry());
  const std::string name = "/Stub23/count_5";
  for (auto _ : state) benchmark::DoNotOptimize(list.getValue<int>(name));
}
BENCHMARK(BM_GetValueDefaultInt);

void BM_GetValueSetDouble(benchmark::State& state) {
  OptionsList list(registry());
  const std::string name = "/Stub40/ratio_2";
  list.setValue(name, 0.25);
  for (auto _ : state) benchmark::DoNotOptimize(list.getValue<double>(name));
}
BENCHMARK(BM_GetValueSetDouble);

void BM_GetValueString(benchmark::State& state) {
  OptionsList list(registry());
  const std::string name = "/Stub3/mode_7";
  for (auto _ : state) benchmark::DoNotOptimize(list.getValue<std::string>(name));
}
BENCHMARK(BM_GetValueString);

void BM_GetValueFromManyThreads(benchmark::State& state) {
  static OptionsList* list = new OptionsList(registry());
  const std::string name = "/Stub23/count_5";
  for (auto _ : state) benchmark::DoNotOptimize(list->getValue<int>(name));
}
BENCHMARK(BM_GetValueFromManyThreads)->Threads(4)->Threads(8);

void BM_PerThreadValueLocal(benchmark::State& state) {
  PerThreadValue<double> store(1.0);
  store.local() = 2.0;
  for (auto _ : state) benchmark::DoNotOptimize(store.local());
}
BENCHMARK(BM_PerThreadValueLocal);

// Nine stores in turn: two of them share a slot of the thread's look-up cache, so every
// round takes the locked look-up at least twice.
void BM_PerThreadValueLocalNineStores(benchmark::State& state) {
  std::array<std::unique_ptr<PerThreadValue<double>>, 9> stores;
  for (auto& s : stores) s = std::make_unique<PerThreadValue<double>>(1.0);
  for (auto _ : state) {
    for (auto& s : stores) benchmark::DoNotOptimize(s->local());
  }
  state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_PerThreadValueLocalNineStores);

void BM_PerThreadValueLocalManyThreads(benchmark::State& state) {
  static PerThreadValue<double>* store = new PerThreadValue<double>(1.0);
  for (auto _ : state) benchmark::DoNotOptimize(store->local());
}
BENCHMARK(BM_PerThreadValueLocalManyThreads)->Threads(4)->Threads(8);

void BM_DisabledLogTrace(benchmark::State& state) {
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::LineSearch);  // at Info
  const LoggerDataPtr data = std::make_shared<const LoggerData>(1.0);
  const std::string message = "Trial step accepted";
  for (auto _ : state) logTrace(logger, data, message);
}
BENCHMARK(BM_DisabledLogTrace);

// The same with the text written at the call, as most callers do.
void BM_DisabledLogTraceLiteral(benchmark::State& state) {
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::LineSearch);
  const LoggerDataPtr data = std::make_shared<const LoggerData>(1.0);
  for (auto _ : state) logTrace(logger, data, "Trial step accepted");
}
BENCHMARK(BM_DisabledLogTraceLiteral);

}  // namespace

BENCHMARK_MAIN();
