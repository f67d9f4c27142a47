#include "opt/surrogate/InverseCholesky.h"

#include "opt/common/Numerics.h"

#include <Eigen/Cholesky>
#include <boost/format.hpp>

#include <cmath>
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
           boost::format("Using iterative LLT, max iterations %1%, relative precision %2%") % kIterations %
               kRelativePrecision);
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
             boost::format("Iteration %1%, norm %2% (change %3%)") % k % norm % std::fabs(previous - norm));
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
  logDebug(logger, data, boost::format("Finished iterative update in %1% iterations") % counter);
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
