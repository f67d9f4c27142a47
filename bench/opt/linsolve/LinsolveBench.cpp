// The optimizer's linear solvers against Eigen's own on the same matrices, in one run (the
// systems: LinsolveCases.h). scripts/bench-opt-linsolve.sh times the same cases as whole
// commands, ours and Eigen's in turn.

#include "LinsolveCases.h"

#include <benchmark/benchmark.h>

namespace {

using namespace linsolve_bench;

// The solver under test is a template argument, so each registration below gets a function of its
// own. Each iteration times the whole call, factorization included. The shared matrices are
// function-local statics, so the first call that needs one also pays for building it.
template <double (*F)()>
void runCase(benchmark::State& state) {
  // The returned solution entry is handed to DoNotOptimize so that the compiler cannot drop the
  // solve as unused.
  for (auto _ : state) benchmark::DoNotOptimize(F());
}

BENCHMARK_TEMPLATE(runCase, blockLdlt)->Name("BM_BlockLDLT_KKT450")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(runCase, eigenLdlt)->Name("BM_EigenLDLT_KKT450")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(runCase, kktDirect)->Name("BM_KKTSolverDirect_KKT450")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(runCase, kktWorkingSet)->Name("BM_KKTSolverWorkingSet_KKT450")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(runCase, eigenLdltWorkingSet)->Name("BM_EigenLDLT_WorkingSet_KKT450")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(runCase, lsSolverQr)->Name("BM_LSSolverQR_300x100")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(runCase, eigenColPivQr)->Name("BM_EigenColPivQR_300x100")->Unit(benchmark::kMillisecond);

// The caller evaluates the case accessor before the loop starts, so building the matrix and
// setting up the solver stay outside the timing and only run() is measured.
template <class Case>
void runIterative(benchmark::State& state, Case& c) {
  for (auto _ : state) benchmark::DoNotOptimize(c.run());
}

void BM_PCG_Laplacian2500(benchmark::State& state) {
  runIterative(state, pcgCase());
  // The accessor returns the same static object that was just timed, so this is the iteration
  // count of the last solve.
  state.counters["iterations"] = pcgCase().info.iterations;
}
BENCHMARK(BM_PCG_Laplacian2500)->Unit(benchmark::kMillisecond);

void BM_EigenCG_Laplacian2500(benchmark::State& state) {
  runIterative(state, eigenCgCase());
  state.counters["iterations"] = static_cast<double>(eigenCgCase().solver.iterations());
}
BENCHMARK(BM_EigenCG_Laplacian2500)->Unit(benchmark::kMillisecond);

void BM_LSMR_Sparse3000x1000(benchmark::State& state) {
  runIterative(state, lsmrCase());
  state.counters["iterations"] = lsmrCase().info.iterations;
}
BENCHMARK(BM_LSMR_Sparse3000x1000)->Unit(benchmark::kMillisecond);

// Both least-squares cases generate their matrix from the same fixed seed and so solve the same
// system.
void BM_EigenLSCG_Sparse3000x1000(benchmark::State& state) {
  runIterative(state, eigenLscgCase());
  state.counters["iterations"] = static_cast<double>(eigenLscgCase().solver.iterations());
}
BENCHMARK(BM_EigenLSCG_Sparse3000x1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
