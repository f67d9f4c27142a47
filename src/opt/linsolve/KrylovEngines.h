#pragma once
// The Krylov engines of the optimizer's linear algebra. Each sees its system only through
// an IterativeLinearSolverInterface, takes and returns sparse vectors, clears and sizes the
// solution vector x first, fills the report when one is given, and reports numerical
// trouble through the status; exceptions of the operator propagate. LSMR and PCG work on
// dense vectors inside (the operator's dense slots), summing every dot product and norm
// in index order, so that they give the values of the sparse forms of the same steps.
//
// Non-positive tolerances and iteration factors fall back to fixed defaults; iteration
// limits are the factor times the dimension.

#include "opt/linsolve/IterativeLinearSolverInterface.h"

#include <memory>
#include <vector>

namespace qx {
namespace opt {

using LSStatus = EnumWrapper<LSSolverEnums::StatusEnum>;

namespace linsolve {
// Defaults of the engines: a tenth of ten thousand machine epsilons, and its reciprocal.
constexpr double kDefaultTolerance = 2.220446049250313e-13;
constexpr double kDefaultConditionLimit = 4503599627370.496;
constexpr int kDefaultIterationFactor = 20;
constexpr int kDefaultHistory = 10;
// s * sqrt((a/s)^2 + (b/s)^2) with s = |a| + |b|; 0 when both vanish.
double hypot2(double a, double b);
}  // namespace linsolve

// Least squares min ||A x - b|| (with damping lambda), left or right preconditioned, with
// local reorthogonalization against the last `history` directions.
struct LSMR {
  // A ring of at most `capacity` unit vectors of dimension `dimension`.
  struct OrthogonalPool {
    OrthogonalPool(int dimension, int capacity) : dimension(dimension), capacity(capacity) {}
    void push(const Eigen::VectorXd& v);
    // One modified Gram-Schmidt pass against the stored vectors, in storage order; returns
    // w . w after it, summed in index order.
    double reorthogonalize(Eigen::VectorXd& w) const;
    int dimension;
    int capacity;
    int next = 0;
    std::vector<Eigen::VectorXd> vectors;
  };

  static LSStatus solve(IterativeLinearSolverInterface& op, const SparseVector& b, SparseVector& x,
                        IterativeSolutionInfo* info, double damp, double tol, double conlim, int maxIterFactor,
                        int history);
};

// Square symmetric, possibly indefinite systems (A - shift I) x = b, with a symmetric
// positive definite preconditioner when the operator has one.
struct MINRES {
  static LSStatus solve(IterativeLinearSolverInterface& op, const SparseVector& b, SparseVector& x,
                        IterativeSolutionInfo* info, double shift, double tol, double conlim, int maxIterFactor);
};

// Preconditioned conjugate gradients on symmetric positive systems, detecting directions of
// non-positive curvature; a hook (used with a symmetric preconditioner only) supplies the
// starting point and projects every residual. The condition limit is accepted and unused.
struct PCG {
  static LSStatus solve(IterativeLinearSolverInterface& op, const SparseVector& b, SparseVector& x,
                        IterativeSolutionInfo* info, PCGhook* hook, double tol, double conlim, int maxIterFactor);
};

}  // namespace opt
}  // namespace qx
