// The adaptive design on Branin's function (criterion MaximumVariance, deterministic seed)
// at n = 20, 50 and 80 points, against a Latin hypercube of the same size whose GP is
// trained by the approximation builder. Counters: "sec_per_point" is the wall time of one
// run divided by the points the run places adaptively (n minus its initial design),
// "rmse" the root mean squared error of the final model on a 50 x 50 grid of the domain.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/technique/SampleData.h"
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"
#include "anvil/qx/callback/Blackbox.h"

using namespace qv::k4core;
using namespace qv::k4core::qxdoe;

namespace {

const double kPi = 3.141592653589793;
const BoxDefinition kDomain = {{-5.0, 10.0}, {0.0, 15.0}};

double branin(const double* x) {
  const double a = x[0], b = x[1];
  const double t = b - 5.1 / (4 * kPi * kPi) * a * a + 5 / kPi * a - 6;
  return t * t + 10 * (1 - 1 / (8 * kPi)) * std::cos(a) + 10;
}

struct BraninBlackbox : qx::Blackbox {
  uint32_t defineNumberOfFunctions() override { return 1; }
  uint32_t defineNumberOfVariables() override { return 2; }
  void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) override {
    for (uint64_t i = 0; i < count; ++i) f[i * ldf] = branin(x + i * ldx);
  }
  void defineVariablesBounds(double* lower, double* upper) override {
    for (std::size_t i = 0; i < 2; ++i) {
      lower[i] = kDomain[i].first;
      upper[i] = kDomain[i].second;
    }
  }
};

double testRmse(const QXApproxModelImpl* model) {
  if (!model) return NAN;
  double sum = 0;
  const int k = 50;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      const double x[2] = {-5.0 + 15.0 * (i + 0.5) / k, 15.0 * (j + 0.5) / k};
      double f = 0;
      model->calcF(x, 1, &f, 1);
      sum += (f - branin(x)) * (f - branin(x));
    }
  }
  return std::sqrt(sum / (k * k));
}

void BM_AdaptiveBranin(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  double rmse = NAN, seconds = 0;
  for (auto _ : state) {
    AdaptiveDoe doe(std::make_shared<BraninBlackbox>());
    doe.setOption("/QXDOE/Seed", "17");
    doe.setOption("QXDOE/Deterministic", "true");
    doe.setOption("/QXDOE/Adaptive/Criterion", "MaximumVariance");
    doe.setBounds(kDomain);
    doe.setBlackboxBounds(kDomain);
    doe.setSampleSize(n);
    const auto start = std::chrono::steady_clock::now();
    const PointTablePtr points = doe.generate();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(points->data());
    rmse = testRmse(doe.finalModel());
  }
  // The initial design of 2 * (2 + 1) + 1 points, rounded up to the step of 2.
  const double added = static_cast<double>(n) - 8.0;
  state.counters["sec_per_point"] = seconds / static_cast<double>(state.iterations()) / added;
  state.counters["rmse"] = rmse;
}

void BM_LatinHypercubeBranin(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  double rmse = NAN;
  for (auto _ : state) {
    std::unique_ptr<Technique> lhs = TechniqueFactory::make(TechniqueType::LHS, TechniqueArguments());
    lhs->setOption("/QXDOE/Seed", "17");
    lhs->setBounds(kDomain);
    lhs->setSampleSize(n);
    const PointTablePtr points = lhs->generate();
    linalg::Matrix x(static_cast<int64_t>(n), 2), f(static_cast<int64_t>(n), 1);
    for (uint32_t i = 0; i < n; ++i) {
      x(i, 0) = (*points)[i][0];
      x(i, 1) = (*points)[i][1];
      f(i, 0) = branin((*points)[i]);
    }
    qxapprox::QXApproxBuilderDriverImpl builder;
    builder.setOption("QXApprox/Technique", qv::toolbox::options::OptionValue(std::string("GP")));
    const qxapprox::SampleData sample =
        qxapprox::SampleData::create(x, f, model::SupplementaryData(), qxapprox::DuplicatePointsFilteringMode::Ignore);
    std::unique_ptr<QXApproxModelImpl> model(builder.build(sample, nullptr, nullptr));
    rmse = testRmse(model.get());
  }
  state.counters["rmse"] = rmse;
}

}  // namespace

BENCHMARK(BM_AdaptiveBranin)->Arg(20)->Arg(50)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LatinHypercubeBranin)->Arg(20)->Arg(50)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
