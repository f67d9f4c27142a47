// The adaptive design on Branin's function (criterion MaximumVariance, deterministic seed)
// at n = 20, 50 and 80 points, against a Latin hypercube of the same size whose GP is
// trained by the approximation builder. Counters: "sec_per_point" is the wall time of one
// run divided by the points the run places adaptively (n minus its initial design),
// "rmse" the root mean squared error of the final model on a 50 x 50 grid of the domain.
// BM_UniformSpread: the "Uniform" criterion without a blackbox (points only) at n = 10^3,
// 4 x 10^3 and 10^4 in 2-D; "checksum" sums the points' coordinates weighted by their
// rank, so that a faster search can be seen to place the same points (its full value is
// in the JSON output), and "bits" is a 52-bit hash of the coordinates' bits in order, which
// any change of a single bit moves.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/model/SampleData.h"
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

// A points-only design of the Uniform criterion in Branin's box.
void setUpUniform(AdaptiveDoe& doe, uint32_t n) {
  doe.setOption("/QXDOE/Seed", "17");
  doe.setOption("QXDOE/Deterministic", "true");
  doe.setOption("/QXDOE/Adaptive/Criterion", "Uniform");
  doe.setBounds(kDomain);
  doe.setSampleSize(n);
}

void BM_UniformSpread(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  double checksum = 0;
  uint64_t bits = 1469598103934665603ull;  // FNV-1a over the coordinates' bytes
  for (auto _ : state) {
    AdaptiveDoe doe{std::shared_ptr<qx::Blackbox>()};
    setUpUniform(doe, n);
    const PointTablePtr points = doe.generate();
    checksum = 0;
    bits = 1469598103934665603ull;
    for (std::size_t i = 0; i < points->size(); ++i) {
      checksum += static_cast<double>(i + 1) * ((*points)[i][0] + 3.0 * (*points)[i][1]);
      for (int j = 0; j < 2; ++j) {
        uint64_t word;
        std::memcpy(&word, &(*points)[i][j], sizeof word);
        for (int b = 0; b < 8; ++b) bits = (bits ^ ((word >> (8 * b)) & 0xffu)) * 1099511628211ull;
      }
    }
  }
  state.counters["checksum"] = checksum;
  state.counters["bits"] = static_cast<double>(bits >> 12);
}

// A request for 10^8 points whose observer says stop 0.3 s into the run: "stop_latency_ms"
// is the time from the first stop answer to the end of the request, "placed" the points
// it returned.
void BM_UniformStop(benchmark::State& state) {
  struct StopLater : Observer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), stopped;
    bool said = false;
    bool observe(double) override {
      if (said) return false;
      if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) return true;
      said = true;
      stopped = std::chrono::steady_clock::now();
      return false;
    }
  };
  double latency = 0, placed = 0;
  for (auto _ : state) {
    AdaptiveDoe doe{std::shared_ptr<qx::Blackbox>()};
    setUpUniform(doe, 100000000);
    StopLater stop;
    doe.setObserver(&stop);
    const PointTablePtr points = doe.generate();
    latency = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop.stopped).count();
    placed = points ? static_cast<double>(points->size()) : 0;
  }
  state.counters["stop_latency_ms"] = latency;
  state.counters["placed"] = placed;
}

}  // namespace

BENCHMARK(BM_UniformStop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UniformSpread)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AdaptiveBranin)->Arg(20)->Arg(50)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LatinHypercubeBranin)->Arg(20)->Arg(50)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
