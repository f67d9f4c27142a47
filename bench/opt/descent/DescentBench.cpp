// One DescentDirection::compute and one OptimalDescent::estimate at a point with n/2
// active linear rows (n = 10, 100, 1000; random dense rows, or sparse rows of three
// entries; fixed seed), each forced to rebuild its geometry, beside the linear program that
// compute solves, built as compute builds it and solved by Clp alone (its share of
// compute). With --write-lp=<folder> the program first writes each linear program as text
// for the SciPy side (scripts/bench-opt-descent.sh): the line "n m", the costs, the column
// bounds (lower then upper, "inf" for none), then m rows "lower upper k j1 v1 … jk vk".

#include "opt/descent/ClpStatus.h"
#include "opt/descent/DescentDirection.h"
#include "opt/descent/DescentTestSupport.h"
#include "opt/descent/OptimalDescent.h"

#include <benchmark/benchmark.h>

#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

using namespace qx::opt;

constexpr double kFltMax = 3.4028234663852886e38;

struct Problem {
  Eigen::VectorXd g;
  Eigen::MatrixXd J;  // n/2 × n
};

Problem makeProblem(int n, bool sparse) {
  std::mt19937 engine(20261227u + static_cast<unsigned>(n) + (sparse ? 1u : 0u));
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> column(0, n - 1);
  Problem p;
  p.g.resize(n);
  for (int j = 0; j < n; ++j) p.g[j] = uniform(engine);
  p.J = Eigen::MatrixXd::Zero(n / 2, n);
  for (int i = 0; i < n / 2; ++i) {
    if (sparse) {
      for (int e = 0; e < 3; ++e) p.J(i, column(engine)) = uniform(engine);
    } else {
      for (int j = 0; j < n; ++j) p.J(i, j) = uniform(engine);
    }
  }
  return p;
}

std::shared_ptr<testing::GradientNLPAdapter> makeAdapter(const Problem& p) {
  const Eigen::Index n = p.g.size();
  auto adapter = std::make_shared<testing::GradientNLPAdapter>(Eigen::VectorXd::Constant(n, -10.0),
                                                               Eigen::VectorXd::Constant(n, 10.0), p.g);
  adapter->setLinearConstraints(p.J, Eigen::VectorXd::Constant(p.J.rows(), -kFltMax),
                                Eigen::VectorXd::Zero(p.J.rows()));
  adapter->placePoint(Eigen::VectorXd::Zero(n));
  return adapter;
}

std::shared_ptr<OptionsList> options() {
  static const auto registry = testing::descentRegistry();
  return std::make_shared<OptionsList>(registry);
}

// The linear program of compute at the fixture's point: min s with g·d − s ≤ 0, every
// active row J_i·d ≤ 0 and |d_j| ≤ 1/n, handed to Clp as compute hands it: the rows read
// from sparse gradient rows, the program collected whole and loaded into a copy of the
// presolve-free pristine solver.
double solveLP(const GradientMatrix& G, const GradientMatrix& J) {
  const int n = static_cast<int>(G.cols());
  OsiClpSolverInterface solver(pristineClpSolverWithoutPresolve());
  CoinMessageHandler quiet;
  quiet.setLogLevel(0);
  solver.passInMessageHandler(&quiet);
  const double inf = solver.getInfinity();
  ClpProgram program;
  for (int j = 0; j < n; ++j) program.addColumn(-1.0 / n, 1.0 / n, 0.0);
  program.addColumn(-inf, inf, 1.0);
  auto packed = [](const GradientMatrix& m, Eigen::Index i) {
    CoinPackedVector row(false);
    for (GradientMatrix::InnerIterator it(m, i); it; ++it) row.insert(static_cast<int>(it.col()), it.value());
    return row;
  };
  program.addRow(packed(G, 0), n, -1.0, -inf, 0.0);
  for (Eigen::Index i = 0; i < J.rows(); ++i) program.addRow(packed(J, i), -inf, 0.0);
  program.loadInto(solver);
  solver.initialSolve();
  return solver.getObjValue();
}

void writeLP(const std::string& path, const Problem& p) {
  const int n = static_cast<int>(p.g.size());
  std::ofstream out(path);
  out.precision(17);
  out << n + 1 << " " << p.J.rows() + 1 << "\n";
  for (int j = 0; j < n; ++j) out << "0 ";
  out << "1\n";
  for (int j = 0; j < n; ++j) out << -1.0 / n << " ";
  out << "-inf\n";
  for (int j = 0; j < n; ++j) out << 1.0 / n << " ";
  out << "inf\n";
  auto row = [&](const Eigen::VectorXd& coefficients, bool level) {
    int k = level ? 1 : 0;
    for (int j = 0; j < n; ++j) k += coefficients[j] != 0.0 ? 1 : 0;
    out << "-inf 0 " << k;
    for (int j = 0; j < n; ++j)
      if (coefficients[j] != 0.0) out << " " << j << " " << coefficients[j];
    if (level) out << " " << n << " -1";
    out << "\n";
  };
  row(p.g, true);
  for (Eigen::Index i = 0; i < p.J.rows(); ++i) row(p.J.row(i).transpose(), false);
}

void BM_DescentCompute(benchmark::State& state) {
  const Problem p = makeProblem(static_cast<int>(state.range(0)), state.range(1) != 0);
  auto adapter = makeAdapter(p);
  DescentDirection engine(options(), true);
  Eigen::VectorXd direction;
  double magnitude = 0.0;
  for (auto _ : state) {
    engine.reset(false);
    bool qn = false;
    magnitude = engine
                    .compute(nullptr, adapter, nullptr, 1e-6, true, 1e-10, -1.0, true, false, false, true, &qn,
                             &direction, false, nullptr)
                    .magnitude;
    benchmark::DoNotOptimize(magnitude);
  }
  state.counters["magnitude"] = magnitude;
}

void BM_DescentLP(benchmark::State& state) {
  const Problem p = makeProblem(static_cast<int>(state.range(0)), state.range(1) != 0);
  const GradientMatrix G = Eigen::MatrixXd(p.g.transpose()).sparseView(1.0, 0.0);
  const GradientMatrix J = p.J.sparseView(1.0, 0.0);
  double z = 0.0;
  for (auto _ : state) {
    z = solveLP(G, J);
    benchmark::DoNotOptimize(z);
  }
  state.counters["magnitude"] = z;
}

void BM_OptimalEstimate(benchmark::State& state) {
  const Problem p = makeProblem(static_cast<int>(state.range(0)), state.range(1) != 0);
  auto adapter = makeAdapter(p);
  OptimalDescent descent(options(), 1);
  double magnitude = 0.0;
  for (auto _ : state) {
    descent.reset(false);
    magnitude = descent.estimate(adapter, nullptr, 1e-6, 0.0).magnitude;
    benchmark::DoNotOptimize(magnitude);
  }
  state.counters["magnitude"] = magnitude;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {10, 100, 1000})
    for (int sparse : {0, 1}) b->Args({n, sparse});
  b->ArgNames({"n", "sparse"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DescentCompute)->Apply(sizes);
BENCHMARK(BM_DescentLP)->Apply(sizes);
BENCHMARK(BM_OptimalEstimate)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* prefix = "--write-lp=";
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) != 0) continue;
    const std::string folder = argv[i] + std::strlen(prefix);
    for (int n : {10, 100, 1000})
      for (int sparse : {0, 1})
        writeLP(folder + "/lp_" + std::to_string(n) + (sparse ? "_sparse" : "_dense") + ".txt", makeProblem(n, sparse));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
