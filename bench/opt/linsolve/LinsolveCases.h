#pragma once
// The systems of the linear-solver benchmarks, each solved by ours and by Eigen's own solver
// for the same kind of system: a KKT matrix of order 450 (the block LDL^T and the KKT
// solver's direct path against LDLT), a dense 300 x 100 least-squares problem (the QR path
// against the column-pivoting QR), the five-point Laplacian of a 50 x 50 grid (conjugate
// gradients against ConjugateGradient) and a sparse 3000 x 1000 least-squares problem
// (LSMR against LeastSquaresConjugateGradient), the iterative ones without preconditioner
// and to the same tolerance. The KKT solver's direct path also runs with the QP solver's own client, a
// working set of order 450 over a held Hessian (the case "kktqp").

#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/BlockLDLT.h"
#include "opt/linsolve/KKTSolver.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/linsolve/LinsolveTestSupport.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/HessianProducts.h"
#include "opt/qp/WorkingSet.h"

#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>

#include <memory>
#include <random>
#include <vector>

namespace linsolve_bench {

using namespace qx::opt;
using SparseRow = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using linsolve::sparseOf;

using testing::randomMatrix;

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
inline const Kkt& kkt() {
  static const Kkt data;
  return data;
}

// The client of the KKT solver that holds its blocks as dense matrices.
class DenseClient : public KKTSolverInterface {
 public:
  int variablesCount() const override { return kN; }
  int constraintsCount() const override { return kM; }
  void multiplyH(SparseVector& y, const SparseVector& x) override { y = sparseOf(kkt().h * Eigen::VectorXd(x)); }
  void multiplyB(SparseVector& y, const SparseVector& x) override { y = sparseOf(kkt().b * Eigen::VectorXd(x)); }
  void multiplyBTransposed(SparseVector& y, const SparseVector& x) override {
    y = sparseOf(kkt().b.transpose() * Eigen::VectorXd(x));
  }
  bool denseBlocks(Eigen::MatrixXd& h, Eigen::MatrixXd& b) override {
    h = kkt().h;
    b = kkt().b;
    return true;
  }
};

inline double blockLdlt() {
  const Eigen::VectorXd rhs = Eigen::VectorXd::Ones(kN + kM);
  BlockLDLT f(kkt().k);
  return f.solve(rhs)[0];
}

inline double eigenLdlt() {
  const Eigen::VectorXd rhs = Eigen::VectorXd::Ones(kN + kM);
  Eigen::LDLT<Eigen::MatrixXd> f(kkt().k);
  return f.solve(rhs).eval()[0];
}

// Construction (assembly, factorization, inertia) and one solve.
inline double kktDirect() {
  DenseClient client;
  const SparseVector r1 = sparseOf(Eigen::VectorXd::Ones(kN)), r2 = sparseOf(Eigen::VectorXd::Ones(kM));
  KKTSolver solver(&client, nullptr, nullptr);
  SparseVector x, lambda;
  solver.solve(x, lambda, r1, r2, 0.0);
  return x.size() > 0 ? x.coeff(0) : 0.0;
}

// The QP solver's working set as the KKT solver's client: H of the KKT case held as the Hessian, the first
// 100 rows of its B as linear constraints at their lower, upper or both bounds in turn, and 50 variables at
// a bound (lower and upper in turn): n = 300, 150 active rows.
struct QpKkt {
  HessianProducts products;
  QPWorkingSet prototype;
  Eigen::MatrixXd k;
  QpKkt() {
    constexpr int linear = 100, bounds = kM - linear;
    products.dimension = kN;
    products.hessian = std::make_shared<Eigen::MatrixXd>(kkt().h);
    prototype.n = kN;
    prototype.m = linear;
    for (int i = 0; i < linear; ++i) prototype.constraintRows.push_back(sparseOf(kkt().b.row(i).transpose()));
    prototype.constraintsLower = -Eigen::VectorXd::Ones(linear);
    prototype.constraintsUpper = Eigen::VectorXd::Ones(linear);
    prototype.lowerBounds = -Eigen::VectorXd::Ones(kN);
    prototype.upperBounds = Eigen::VectorXd::Ones(kN);
    prototype.products = &products;
    prototype.clear();
    const ActiveConstraintTypeEnum types[] = {ACTIVE_CONSTRAINT_LOWER, ACTIVE_CONSTRAINT_UPPER, ACTIVE_CONSTRAINT_BOTH};
    for (int i = 0; i < linear; ++i) prototype.add(ActiveKindEnum::LINEAR, i, types[i % 3], false, false);
    for (int j = 0; j < bounds; ++j) prototype.add(ActiveKindEnum::BOX, 2 * j, types[j % 2], false, false);
    k = Eigen::MatrixXd::Zero(kN + kM, kN + kM);
    k.topLeftCorner(kN, kN) = kkt().h;
    for (int r = 0; r < kM; ++r) {
      const Eigen::VectorXd row = linsolve::denseOf(prototype.signedRow(prototype.entries[size_t(r)]));
      k.block(kN + r, 0, 1, kN) = row.transpose();
      k.block(0, kN + r, kN, 1) = row;
    }
  }
};
inline const QpKkt& qpKkt() {
  static const QpKkt data;
  return data;
}

// The working set's first system, from the solver's construction on, as the QP solver meets it.
inline double kktWorkingSet() {
  QPWorkingSet ws = qpKkt().prototype;
  Eigen::VectorXd p;
  SparseVector mu;
  ws.solve(p, mu, Eigen::VectorXd::Ones(kN), 0, 0.5, 0.0);
  return p[1];
}

inline double eigenLdltWorkingSet() {
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(kN + kM);
  rhs.head(kN).setOnes();
  rhs[kN] = 0.5;
  Eigen::LDLT<Eigen::MatrixXd> f(qpKkt().k);
  return f.solve(rhs).eval()[1];
}

struct Qr {
  Eigen::MatrixXd a = randomMatrix(300, 100, 3);
  Eigen::VectorXd b = randomMatrix(300, 1, 4).col(0);
};
inline const Qr& qr() {
  static const Qr data;
  return data;
}

inline double lsSolverQr() {
  LSSolver solver(qr().a, LSSolverEnums::GENERIC, nullptr, false, nullptr);
  Eigen::VectorXd x;
  solver.solve(qr().a, qr().b, x, nullptr);
  return x[0];
}

inline double eigenColPivQr() {
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> f(qr().a);
  return f.solve(qr().b).eval()[0];
}

// The five-point Laplacian of a k x k grid.
inline SparseRow laplacian(int k) {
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

// A sparse 3000 x 1000 least-squares problem, about 10 entries per row.
inline SparseRow sparseRectangular() {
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

constexpr double kTolerance = 1e-10;

inline std::shared_ptr<OptionsList> toleranceOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) { LSSolver::registerOptions(r); });
  auto options = std::make_shared<OptionsList>(registry);
  options->setValue<double>("/LSSolver/iterative_tolerance", kTolerance);
  return options;
}

// One iterative solve by ours: the matrix and its solver are made once, as a client that
// solves many right-hand sides would.
struct OwnIterative {
  SparseRow a;
  SparseVector b;
  LSSolver solver;
  IterativeSolutionInfo info;
  OwnIterative(SparseRow matrix, LSSolverEnums::MatrixTypeEnum type)
      : a(std::move(matrix)),
        b(sparseOf(Eigen::VectorXd::Ones(a.rows()))),
        solver(a, type, nullptr, false, toleranceOptions()) {}
  double run() {
    SparseVector x;
    solver.solve(nullptr, &a, b, x, &info);
    return x.coeff(0);
  }
};

inline OwnIterative& pcgCase() {
  static OwnIterative data(laplacian(50), LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE);
  return data;
}

inline OwnIterative& lsmrCase() {
  static OwnIterative data(sparseRectangular(), LSSolverEnums::GENERIC);
  return data;
}

template <class Solver>
struct EigenIterative {
  Eigen::SparseMatrix<double> a;
  Eigen::VectorXd b;
  Solver solver;
  explicit EigenIterative(const SparseRow& matrix) : a(matrix), b(Eigen::VectorXd::Ones(a.rows())) {
    solver.setTolerance(kTolerance);
    solver.compute(a);
  }
  double run() { return solver.solve(b).eval()[0]; }
};

using EigenCg =
    Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper, Eigen::IdentityPreconditioner>;
using EigenLscg = Eigen::LeastSquaresConjugateGradient<Eigen::SparseMatrix<double>, Eigen::IdentityPreconditioner>;

inline EigenIterative<EigenCg>& eigenCgCase() {
  static EigenIterative<EigenCg> data(laplacian(50));
  return data;
}

inline EigenIterative<EigenLscg>& eigenLscgCase() {
  static EigenIterative<EigenLscg> data(sparseRectangular());
  return data;
}

}  // namespace linsolve_bench
