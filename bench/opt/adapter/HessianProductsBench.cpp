// Products with a limited-memory BFGS approximation (memory 25) against the product with
// the same approximation formed as a dense n x n matrix, for n = 1000 and n = 10000: the
// limited-memory product B v, the inverse product H v, and the dense B v. The approximation
// holds 25 pairs of a diagonal positive definite quadratic. Forming the dense matrix for
// n = 10000 takes n products and 800 MB.

#include "opt/adapter/LimitedMemoryHessianUpdaters.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using qx::opt::LBFGSupdater;

constexpr int kMemory = 25;

std::unique_ptr<LBFGSupdater> filledUpdater(int n) {
  auto updater = std::make_unique<LBFGSupdater>(1, n, kMemory, 1e-12, false, false, false);
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Eigen::VectorXd diagonal(n);
  for (int i = 0; i < n; ++i) diagonal[i] = 1.0 + 99.0 * (i % 97) / 96.0;
  for (int k = 0; k < kMemory; ++k) {
    Eigen::VectorXd s(n);
    for (int i = 0; i < n; ++i) s[i] = uniform(engine);
    const Eigen::VectorXd y = diagonal.cwiseProduct(s);
    Eigen::SparseMatrix<double> change(n, 1);
    change.reserve(Eigen::VectorXi::Constant(1, n));
    for (int i = 0; i < n; ++i) change.insert(i, 0) = y[i];
    change.makeCompressed();
    updater->update(s, change, nullptr, 0.2);
  }
  return updater;
}

Eigen::VectorXd probe(int n) { return Eigen::VectorXd::LinSpaced(n, -1.0, 1.0); }

void BM_LimitedMemoryProduct(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto updater = filledUpdater(n);
  const Eigen::VectorXd v0 = probe(n);
  Eigen::VectorXd v = v0;
  updater->multiplyByHessian(v, 0, true);  // builds the cached middle factorisation
  for (auto _ : state) {
    v = v0;
    updater->multiplyByHessian(v, 0, true);
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_LimitedMemoryInverseProduct(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto updater = filledUpdater(n);
  const Eigen::VectorXd v0 = probe(n);
  Eigen::VectorXd v = v0;
  updater->multiplyByInverseHessian(v, 0, true);
  for (auto _ : state) {
    v = v0;
    updater->multiplyByInverseHessian(v, 0, true);
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_DenseProductOfTheSameApproximation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Eigen::MatrixXd b(n, n);
  {
    auto updater = filledUpdater(n);
    for (int j = 0; j < n; ++j) {
      Eigen::VectorXd e = Eigen::VectorXd::Unit(n, j);
      updater->multiplyByHessian(e, 0, true);
      b.col(j) = e;
    }
  }
  const Eigen::VectorXd v0 = probe(n);
  Eigen::VectorXd v(n);
  for (auto _ : state) {
    v.noalias() = b * v0;
    benchmark::DoNotOptimize(v.data());
  }
}

BENCHMARK(BM_LimitedMemoryProduct)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LimitedMemoryInverseProduct)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DenseProductOfTheSameApproximation)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
