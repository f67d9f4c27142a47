// Time per evaluation, gradients included, of the acquisition criteria on values and on
// Gaussian predictions, and of the moments of the maximum of n Gaussian responses.

#include "opt/sbo/CDFInterface.h"
#include "opt/sbo/CriterionIntegrals.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/MaximalValue.h"

#include <benchmark/benchmark.h>

namespace {

using Eigen::VectorXd;
using qx::opt::sbocriteria::Linear;
using qx::opt::sbocriteria::MaximalValue;

enum Measure { PI, SI, EI, REI };

double evaluate(const Linear& q, int measure, const VectorXd& mu, const VectorXd& s, VectorXd* dm, VectorXd* ds) {
  switch (measure) {
    case PI:
      return q.probabilityOfImprovement(0.3, mu, s, dm, ds);
    case SI:
      return q.standardizedImprovement(0.3, mu, s, dm, ds);
    case EI:
      return q.expectedImprovement(0.3, mu, s, dm, ds);
    default:
      return q.robustExpectedImprovement(0.3, mu, s, dm, ds);
  }
}

double evaluate(const Linear& q, int measure, const VectorXd& y, VectorXd* g) {
  switch (measure) {
    case PI:
      return q.probabilityOfImprovement(0.3, y, g);
    case SI:
      return q.standardizedImprovement(0.3, y, g);
    case EI:
      return q.expectedImprovement(0.3, y, g);
    default:
      return q.robustExpectedImprovement(0.3, y, g);
  }
}

const char* kNames[] = {"probability", "standardized", "expected", "robust"};

// One Gaussian response, mean and deviation varying from call to call.
void BM_GaussianCriterion(benchmark::State& state) {
  const int measure = static_cast<int>(state.range(0));
  const Linear q(VectorXd::Ones(1));
  VectorXd mu(1), s(1), dm, ds;
  double x = 0.0;
  for (auto _ : state) {
    mu[0] = x;
    s[0] = 0.5 + 0.25 * x;
    benchmark::DoNotOptimize(evaluate(q, measure, mu, s, &dm, &ds));
    x = x > 2.0 ? -2.0 : x + 1e-3;
  }
  state.SetLabel(kNames[measure]);
}
BENCHMARK(BM_GaussianCriterion)->DenseRange(0, 3)->Threads(1)->ThreadPerCpu();

void BM_ValueCriterion(benchmark::State& state) {
  const int measure = static_cast<int>(state.range(0));
  const Linear q(VectorXd::Ones(1));
  VectorXd y(1), g;
  double x = 0.0;
  for (auto _ : state) {
    y[0] = x;
    benchmark::DoNotOptimize(evaluate(q, measure, y, &g));
    x = x > 2.0 ? -2.0 : x + 1e-3;
  }
  state.SetLabel(kNames[measure]);
}
BENCHMARK(BM_ValueCriterion)->DenseRange(0, 3)->Threads(1)->ThreadPerCpu();

// Mean and deviation of the maximum of n Gaussians (no cache), with the four gradients when
// the second argument is 1, on the criterion's own integration workers.
void BM_MaximumMoments(benchmark::State& state) {
  const auto n = static_cast<Eigen::Index>(state.range(0));
  const bool withGradients = state.range(1) != 0;
  const MaximalValue q;
  VectorXd mu(n), s(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    mu[i] = 0.1 * static_cast<double>(i);
    s[i] = 1.0 + 0.05 * static_cast<double>(i);
  }
  MaximalValue::MomentGradients g;
  for (auto _ : state) {
    mu[0] += 1e-9;
    benchmark::DoNotOptimize(q.gaussianMaximumMoments(mu, s, withGradients ? &g : nullptr));
  }
  state.SetLabel("threads " + std::to_string(q.getThreadCount()));
}
BENCHMARK(BM_MaximumMoments)
    ->ArgsProduct({{2, 3, 5}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->ThreadPerCpu();

// The mean integral of the maximum of n Gaussians with gradients on 1 or 2 workers: what the
// moments of n >= 3 responses spend, split from the worker start-up.
void BM_MeanIntegral(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  qx::opt::SBOCriterionInterface::Distributions list;
  for (int i = 0; i < n; ++i) list.push_back(std::make_shared<qx::opt::GaussianCDF>(0.1 * i, 1.0 + 0.05 * i));
  const qx::opt::sbocriteria::MeanIntegrand f(list, true, false);
  const double upper = qx::opt::sbocriteria::tightenUpperLimit(f);
  for (auto _ : state) benchmark::DoNotOptimize(qx::opt::sbocriteria::integrate(threads, 0.0, upper, 40, f, 1e-10));
}
BENCHMARK(BM_MeanIntegral)->ArgsProduct({{3, 5}, {1, 2}})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
