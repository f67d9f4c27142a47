#include "opt/surrogate/InverseCholesky.h"

#include "opt/common/Numerics.h"
#include "toolbox/text/ClassicFormat.h"

#include <Eigen/Cholesky>
#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qx::opt {

namespace {

constexpr int kIterativeThreshold = 1000;
constexpr int kIterations = 50;
constexpr double kRelativePrecision = 1.1920928955078125e-07;

// The lower triangle of an n × n matrix, row by row.
struct PackedLowerTriangle {
  explicit PackedLowerTriangle(int n) : size(n), values(size_t(n) * size_t(n + 1) / 2, 0.0) {}
  size_t offset(int r) const { return size_t(r) * size_t(r + 1) / 2; }
  double& at(int r, int c) { return values[offset(r) + size_t(c)]; }
  double at(int r, int c) const { return values[offset(r) + size_t(c)]; }
  int size;
  std::vector<double> values;
};

bool iterativeFactor(Eigen::MatrixXd& M, const LoggerPtr& logger, const LoggerDataPtr& data) {
  const int n = int(M.rows());
  logDebug(logger, data,
           qv::toolbox::text::classicFormat("Using iterative LLT, max iterations %1%, relative precision %2%") %
               kIterations % kRelativePrecision);
  PackedLowerTriangle P(n);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < r; ++c) P.at(r, c) = M(r, c);
    P.at(r, r) = M(r, r) / 2.0;
  }
  PackedLowerTriangle Q(n);
  double previous = 0.0;
  int counter = kIterations;
  for (int k = 0; k < kIterations; ++k) {
    PackedLowerTriangle next(n);
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c <= r; ++c) {
        double sum = 0.0;
        for (int l = 0; l <= c; ++l) sum += (P.at(r, l) + Q.at(r, l)) * (P.at(c, l) + Q.at(c, l));
        next.at(r, c) = -sum;
      }
      next.at(r, r) /= 2.0;
    }
    Q = std::move(next);
    double norm = 0.0;
    for (double v : Q.values) norm += std::fabs(v);
    logTrace(logger, data,
             qv::toolbox::text::classicFormat("Iteration %1%, norm %2% (change %3%)") % k % norm %
                 std::fabs(previous - norm));
    if (k > 0) {
      if (!std::isfinite(norm) || std::fabs(norm) > kOptimizerInfinity || norm > 10.0 * previous) {
        logTrace(logger, data, "Iterations explode, terminating!");
        counter = kIterations;
        break;
      }
      if (std::fabs(previous - norm) <= std::max(previous, 1.0) * kRelativePrecision) {
        counter = k;
        break;
      }
    }
    previous = norm;
  }
  logDebug(logger, data, qv::toolbox::text::classicFormat("Finished iterative update in %1% iterations") % counter);
  if (counter == kIterations) return false;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) M(r, c) = c <= r ? P.at(r, c) + Q.at(r, c) + (r == c ? 1.0 : 0.0) : 0.0;
  }
  return true;
}

}  // namespace

bool choleskyOfIdentityPlus(Eigen::MatrixXd& M, const LoggerPtr& logger, const LoggerDataPtr& data) {
  const int n = int(M.rows());
  if (n > kIterativeThreshold) {
    if (iterativeFactor(M, logger, data)) return true;
    logDebug(logger, data, "Iterative update did not really converge, fallback to direct update");
  }
  logDebug(logger, data, "Using direct LLT");
  Eigen::MatrixXd A = Eigen::MatrixXd::Identity(n, n);
  for (int c = 0; c < n; ++c) {
    for (int r = c; r < n; ++r) {
      A(r, c) += M(r, c);
      if (r != c) A(c, r) = A(r, c);
    }
  }
  Eigen::LLT<Eigen::MatrixXd> llt(A);
  if (llt.info() != Eigen::Success) {
    logWarning(logger, data, "Direct LLT decomposition FAILED");
    return false;
  }
  Eigen::MatrixXd L = llt.matrixL();
  // A factor with a non-finite or vanishing pivot is no factor.
  for (int i = 0; i < n; ++i) {
    if (!(L(i, i) > 0.0) || !std::isfinite(L(i, i))) {
      logWarning(logger, data, "Direct LLT decomposition FAILED");
      return false;
    }
  }
  M = L;
  return true;
}

bool updateInverseCholesky(Eigen::MatrixXd& lambda, double a, double b, const Eigen::MatrixXd& V,
                           const LoggerPtr& logger, const LoggerDataPtr& data) {
  const Eigen::Index n = lambda.rows();
  const Eigen::MatrixXd W = lambda.triangularView<Eigen::Lower>();
  const bool square = V.rows() == V.cols() && V.rows() == n;
  Eigen::MatrixXd M1;
  if (square) {
    if (a == 0.0) {
      M1 = (b * W) * V;
    } else {
      M1 = W * (a * Eigen::MatrixXd::Identity(n, n) + b * V);
    }
  } else {
    M1 = W;
    for (Eigen::Index c = 0; c < n; ++c) M1.col(c) *= (a == 0.0 ? b * V(c, 0) : b * V(c, 0) + a);
  }
  // Λ (a I + b D) Λᵀ with the factor's own triangle only.
  Eigen::MatrixXd M = M1 * W.transpose();
  if (!choleskyOfIdentityPlus(M, logger, data)) return false;
  const Eigen::MatrixXd X = M.triangularView<Eigen::Lower>().solve(W);
  for (Eigen::Index c = 0; c < n; ++c) {
    for (Eigen::Index r = c; r < n; ++r) lambda(r, c) = X(r, c);
  }
  return true;
}

}  // namespace qx::opt

namespace qx::opt {

void inverseFromFactorization(const Eigen::LDLT<Eigen::MatrixXd>& ldlt, Eigen::MatrixXd& H,
                              Eigen::MatrixXd& lowerInverse) {
  const Eigen::Index N = ldlt.rows();
  using Traits = Eigen::internal::gebp_traits<double, double>;
  constexpr Eigen::Index W = std::max<Eigen::Index>(Traits::mr, Traits::nr);
  constexpr Eigen::Index R = Traits::nr;
  // The depth block of the solver for this size (its own choice, from the cache sizes), and
  // the start of its last depth block.
  Eigen::Index kc = N, mc = N, nc = N;
  Eigen::internal::computeProductBlockingSizes<double, double, 4, Eigen::Index>(kc, mc, nc, 1);
  const Eigen::Index last = N > 0 && kc > 0 ? ((N - 1) / kc) * kc : 0;
  // Column j of P·I is the unit vector of the row r with (P·(0, 1, …))[r] = j.
  const Eigen::VectorXd order = ldlt.transpositionsP() * Eigen::VectorXd::LinSpaced(N, 0.0, double(N - 1));
  const Eigen::MatrixXd& LD = ldlt.matrixLDLT();
  lowerInverse.setIdentity(N, N);
  if (last > 0) {
    // The columns whose one lies above the last depth block go through the solve of the
    // whole size, in an order that keeps each column on the kernel path it takes in the
    // solve of all columns: those of the last nr-group stay last, after a multiple of nr.
    const Eigen::Index tail = N - N % R;
    std::vector<Eigen::Index> columns, ends;
    for (Eigen::Index r = 0; r < last; ++r) {
      if (Eigen::Index(order[r]) < tail) columns.push_back(r);
    }
    for (Eigen::Index r = last; r < N && columns.size() % size_t(R) != 0; ++r) {
      if (Eigen::Index(order[r]) < tail) columns.push_back(r);
    }
    for (Eigen::Index r = 0; r < N; ++r) {
      if (Eigen::Index(order[r]) >= tail) ends.push_back(r);
    }
    if (columns.size() % size_t(R) != 0) {
      H = ldlt.solve(Eigen::MatrixXd::Identity(N, N));
      return;
    }
    columns.insert(columns.end(), ends.begin(), ends.end());
    Eigen::MatrixXd E = Eigen::MatrixXd::Zero(N, Eigen::Index(columns.size()));
    for (size_t k = 0; k < columns.size(); ++k) E(columns[k], Eigen::Index(k)) = 1.0;
    LD.triangularView<Eigen::UnitLower>().solveInPlace(E);
    // Those of the last block (the filling) are solved below, from their identity columns.
    for (size_t k = 0; k < columns.size(); ++k) {
      if (columns[k] < last) lowerInverse.col(columns[k]) = E.col(Eigen::Index(k));
    }
  }
  // Column c of L⁻¹ from the last depth block on: entries of the rows above its panel are
  // zero and take no part in the rows below, so the columns of a few panels are solved
  // together from their first panel on (the last depth block is one block for the solver of
  // its size; four panels at a time cost fewer instructions than one, the packing of the
  // triangle shared).
  constexpr Eigen::Index G = 4 * W;
  for (Eigen::Index s = last; s < N; s += G) {
    const Eigen::Index w = std::min(G, N - s);
    LD.bottomRightCorner(N - s, N - s)
        .triangularView<Eigen::UnitLower>()
        .solveInPlace(lowerInverse.block(s, s, N - s, w));
  }
  H.resize(N, N);
  for (Eigen::Index r = 0; r < N; ++r) H.col(Eigen::Index(order[r])) = lowerInverse.col(r);
  // The rest as the factorization's own solve does it.
  const double tolerance = (std::numeric_limits<double>::min)();
  const auto d = ldlt.vectorD();
  for (Eigen::Index i = 0; i < N; ++i) {
    if (std::abs(d(i)) > tolerance) {
      H.row(i) /= d(i);
    } else {
      H.row(i).setZero();
    }
  }
  ldlt.matrixL().transpose().solveInPlace(H);
  H = ldlt.transpositionsP().transpose() * H;
}

}  // namespace qx::opt
