// The optimizer's linear solvers against Eigen's own on the same matrices, in one run: the
// block LDL^T and the KKT solver's direct path against LDLT on a KKT matrix of order 450,
// the least-squares QR path against the column-pivoting QR, conjugate gradients and LSMR
// on sparse systems against Eigen's iterative solvers without preconditioner.

#include "opt/common/EigenDecompositions.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/BlockLDLT.h"
#include "opt/linsolve/KKTSolver.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/linsolve/SparseVectors.h"

#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>
#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace qx::opt;
using SparseRow = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

Eigen::MatrixXd randomMatrix(int rows, int cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::MatrixXd m(rows, cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) m(i, j) = u(gen);
  return m;
}

using linsolve::sparseOf;

constexpr int kN = 300, kM = 150;

struct Kkt {
  Eigen::MatrixXd h, b, k;
  Kkt() {
    const Eigen::MatrixXd g = randomMatrix(kN, kN, 1);
    h = g * g.transpose() + kN * Eigen::MatrixXd::Identity(kN, kN);
    b = randomMatrix(kM, kN, 2);
    k = Eigen::MatrixXd::Zero(kN + kM, kN + kM);
    k.topLeftCorner(kN, kN) = h;
    k.bottomLeftCorner(kM, kN) = b;
    k.topRightCorner(kN, kM) = b.transpose();
  }
};
const Kkt& kkt() {
  static const Kkt data;
  return data;
}

void BM_BlockLDLT_KKT450(benchmark::State& state) {
  const Eigen::VectorXd rhs = Eigen::VectorXd::Ones(kN + kM);
  for (auto _ : state) {
    BlockLDLT f(kkt().k);
    benchmark::DoNotOptimize(f.solve(rhs));
  }
}
BENCHMARK(BM_BlockLDLT_KKT450)->Unit(benchmark::kMillisecond);

void BM_EigenLDLT_KKT450(benchmark::State& state) {
  const Eigen::VectorXd rhs = Eigen::VectorXd::Ones(kN + kM);
  for (auto _ : state) {
    Eigen::LDLT<Eigen::MatrixXd> f(kkt().k);
    benchmark::DoNotOptimize(f.solve(rhs).eval());
  }
}
BENCHMARK(BM_EigenLDLT_KKT450)->Unit(benchmark::kMillisecond);

// The client of the KKT solver over the dense blocks.
class DenseClient : public KKTSolverInterface {
 public:
  int variablesCount() const override { return kN; }
  int constraintsCount() const override { return kM; }
  void multiplyH(SparseVector& y, const SparseVector& x) override { y = sparseOf(kkt().h * Eigen::VectorXd(x)); }
  void multiplyB(SparseVector& y, const SparseVector& x) override { y = sparseOf(kkt().b * Eigen::VectorXd(x)); }
  void multiplyBTransposed(SparseVector& y, const SparseVector& x) override {
    y = sparseOf(kkt().b.transpose() * Eigen::VectorXd(x));
  }
};

// Construction (assembly by client products, factorization, inertia) and one solve.
void BM_KKTSolverDirect_KKT450(benchmark::State& state) {
  DenseClient client;
  const SparseVector r1 = sparseOf(Eigen::VectorXd::Ones(kN)), r2 = sparseOf(Eigen::VectorXd::Ones(kM));
  for (auto _ : state) {
    KKTSolver solver(&client, nullptr, nullptr);
    SparseVector x, lambda;
    benchmark::DoNotOptimize(solver.solve(x, lambda, r1, r2, 0.0));
  }
}
BENCHMARK(BM_KKTSolverDirect_KKT450)->Unit(benchmark::kMillisecond);

void BM_LSSolverQR_300x100(benchmark::State& state) {
  const Eigen::MatrixXd A = randomMatrix(300, 100, 3);
  const Eigen::VectorXd b = randomMatrix(300, 1, 4).col(0);
  for (auto _ : state) {
    LSSolver solver(A, LSSolverEnums::GENERIC, nullptr, false, nullptr);
    Eigen::VectorXd x;
    benchmark::DoNotOptimize(solver.solve(A, b, x, nullptr));
  }
}
BENCHMARK(BM_LSSolverQR_300x100)->Unit(benchmark::kMillisecond);

void BM_EigenColPivQR_300x100(benchmark::State& state) {
  const Eigen::MatrixXd A = randomMatrix(300, 100, 3);
  const Eigen::VectorXd b = randomMatrix(300, 1, 4).col(0);
  for (auto _ : state) {
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
    benchmark::DoNotOptimize(qr.solve(b).eval());
  }
}
BENCHMARK(BM_EigenColPivQR_300x100)->Unit(benchmark::kMillisecond);

// The five-point Laplacian of a 50 x 50 grid.
SparseRow laplacian(int k) {
  std::vector<Eigen::Triplet<double>> t;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) {
      const int r = i * k + j;
      t.emplace_back(r, r, 4.0);
      if (i > 0) t.emplace_back(r, r - k, -1.0);
      if (i + 1 < k) t.emplace_back(r, r + k, -1.0);
      if (j > 0) t.emplace_back(r, r - 1, -1.0);
      if (j + 1 < k) t.emplace_back(r, r + 1, -1.0);
    }
  SparseRow a(k * k, k * k);
  a.setFromTriplets(t.begin(), t.end());
  return a;
}

constexpr double kTolerance = 1e-10;

std::shared_ptr<OptionsList> toleranceOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) { LSSolver::registerOptions(r); });
  auto options = std::make_shared<OptionsList>(registry);
  options->setValue<double>("/LSSolver/iterative_tolerance", kTolerance);
  return options;
}

void BM_PCG_Laplacian2500(benchmark::State& state) {
  const SparseRow A = laplacian(50);
  const SparseVector b = sparseOf(Eigen::VectorXd::Ones(A.rows()));
  LSSolver solver(A, LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE, nullptr, false, toleranceOptions());
  IterativeSolutionInfo info;
  for (auto _ : state) {
    SparseVector x;
    benchmark::DoNotOptimize(solver.solve(nullptr, &A, b, x, &info));
  }
  state.counters["iterations"] = info.iterations;
}
BENCHMARK(BM_PCG_Laplacian2500)->Unit(benchmark::kMillisecond);

void BM_EigenCG_Laplacian2500(benchmark::State& state) {
  const Eigen::SparseMatrix<double> A = laplacian(50);
  const Eigen::VectorXd b = Eigen::VectorXd::Ones(A.rows());
  Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper, Eigen::IdentityPreconditioner> cg;
  cg.setTolerance(kTolerance);
  cg.compute(A);
  for (auto _ : state) benchmark::DoNotOptimize(cg.solve(b).eval());
  state.counters["iterations"] = static_cast<double>(cg.iterations());
}
BENCHMARK(BM_EigenCG_Laplacian2500)->Unit(benchmark::kMillisecond);

// A sparse 3000 x 1000 least-squares problem, about 10 entries per row.
SparseRow sparseRectangular() {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> col(0, 999);
  std::vector<Eigen::Triplet<double>> t;
  for (int r = 0; r < 3000; ++r) {
    t.emplace_back(r, r % 1000, 2.0);
    for (int k = 0; k < 9; ++k) t.emplace_back(r, col(gen), u(gen));
  }
  SparseRow a(3000, 1000);
  a.setFromTriplets(t.begin(), t.end());
  return a;
}

void BM_LSMR_Sparse3000x1000(benchmark::State& state) {
  const SparseRow A = sparseRectangular();
  const SparseVector b = sparseOf(Eigen::VectorXd::Ones(A.rows()));
  LSSolver solver(A, LSSolverEnums::GENERIC, nullptr, false, toleranceOptions());
  IterativeSolutionInfo info;
  for (auto _ : state) {
    SparseVector x;
    benchmark::DoNotOptimize(solver.solve(nullptr, &A, b, x, &info));
  }
  state.counters["iterations"] = info.iterations;
}
BENCHMARK(BM_LSMR_Sparse3000x1000)->Unit(benchmark::kMillisecond);

void BM_EigenLSCG_Sparse3000x1000(benchmark::State& state) {
  const Eigen::SparseMatrix<double> A = sparseRectangular();
  const Eigen::VectorXd b = Eigen::VectorXd::Ones(A.rows());
  Eigen::LeastSquaresConjugateGradient<Eigen::SparseMatrix<double>, Eigen::IdentityPreconditioner> lscg;
  lscg.setTolerance(kTolerance);
  lscg.compute(A);
  for (auto _ : state) benchmark::DoNotOptimize(lscg.solve(b).eval());
  state.counters["iterations"] = static_cast<double>(lscg.iterations());
}
BENCHMARK(BM_EigenLSCG_Sparse3000x1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
