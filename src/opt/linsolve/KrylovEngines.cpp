/*
 * Solves linear systems iteratively through an operator interface: LSMR for damped least squares,
 * MINRES for shifted symmetric systems and PCG for positive definite ones. Each solve() replaces
 * out-of-range settings by defaults, starts from a zero x, runs short recurrences with running
 * estimates of norms and conditioning, and returns a status, with an optional report. LSMR and PCG
 * iterate on dense vectors and convert to sparse at the boundary, while MINRES stays sparse. The
 * helpers at the top merge vector updates with the sums needed next; their index-order summation
 * is part of the numerical result, so reordering a loop changes the rounding.
 */
#include "opt/linsolve/KrylovEngines.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/linsolve/SparseVectors.h"

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {

namespace linsolve {
// Dividing by |a| + |b| first keeps the squares from overflowing or vanishing: 1e200 squared would
// be infinite. For 3 and 4, s = 7 and the result is 7 * sqrt(25/49) = 5. The zero case returns
// early to avoid 0/0.
double hypot2(double a, double b) {
  const double s = std::fabs(a) + std::fabs(b);
  if (s == 0.0) return 0.0;
  const double as = a / s;
  const double bs = b / s;
  return s * std::sqrt(as * as + bs * bs);
}
}  // namespace linsolve

namespace {

using linsolve::hypot2;
using PT = LSSolverEnums::PreconditionerTypeEnum;

constexpr double kTenThousandEps = 2.220446049250313e-12;
constexpr double kFloatMax = 3.4028234663852886e38;

// Does nothing when the caller wants no report. The preconditioner field is set to EMPTY whatever
// the operator uses.
void report(IterativeSolutionInfo* info, LSSolverEnums::EngineEnum engine, int iterations, double matrixNorm,
            double condition, double residual, double solution) {
  if (!info) return;
  info->engine = engine;
  info->preconditioner = LSSolverEnums::PreconditionerEnum::EMPTY;
  info->iterations = iterations;
  info->matrixNorm = matrixNorm;
  info->conditionNumber = condition;
  info->residualNorm = residual;
  info->solutionNorm = solution;
}

SparseVector zeros(int n) {
  SparseVector v(n);
  return v;
}

using Eigen::VectorXd;
using linsolve::denseOf;
using linsolve::sparseOf;

// Sums in index order, as the dot products and norms of sparse vectors do over their stored
// entries: the entries that one form stores and the other does not add exact zeros.
double dotInOrder(const VectorXd& a, const VectorXd& b) {
  const double* pa = a.data();
  const double* pb = b.data();
  double s = 0.0;
  for (Eigen::Index i = 0, n = a.size(); i < n; ++i) s += pa[i] * pb[i];
  return s;
}

// Unscaled, unlike hypot2, so that it agrees with the squared sums the merged loops below return.
double normInOrder(const VectorXd& a) { return std::sqrt(dotInOrder(a, a)); }

// x += a p and r += a q, returning the squared norm of the new r summed in index order. Its
// own function, so that the sum stays in a register: each addition waits on the one before.
__attribute__((noinline)) double stepWithNorm(double* __restrict x, double* __restrict r, const double* __restrict p,
                                              const double* __restrict q, double a, Eigen::Index n) {
  // The sum uses the updated r, so the caller gets the new residual norm without a second pass.
  // The four arrays must not overlap, as __restrict promises.
  double rr = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    x[i] += a * p[i];
    const double ri = r[i] + a * q[i];
    r[i] = ri;
    rr += ri * ri;
  }
  return rr;
}

// w -= d p (d = 0 and p null: w as it is), returning w . q for the new w (q null: w . w),
// summed in index order.
__attribute__((noinline)) double subtractWithDot(double* __restrict w, const double* __restrict p, double d,
                                                 const double* __restrict q, Eigen::Index n) {
  double s = 0.0;
  // Another basis vector follows: the product is taken with the already reduced w, which is what
  // makes the sweep in reorthogonalize() a modified Gram-Schmidt process.
  if (p && q) {
    for (Eigen::Index i = 0; i < n; ++i) {
      const double wi = w[i] - d * p[i];
      w[i] = wi;
      s += wi * q[i];
    }
  } else if (p) {
    for (Eigen::Index i = 0; i < n; ++i) {
      const double wi = w[i] - d * p[i];
      w[i] = wi;
      s += wi * wi;
    }
  } else {
    // Nothing to subtract, only a sum: the opening step of a sweep, or the plain w . w when there
    // is no basis vector at all.
    for (Eigen::Index i = 0; i < n; ++i) s += w[i] * (q ? q[i] : w[i]);
  }
  return s;
}

// u = a - c u, returning the new u . u summed in index order.
__attribute__((noinline)) double combineWithNorm(double* __restrict u, const double* __restrict a, double c,
                                                 Eigen::Index n) {
  double s = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double ui = a[i] - c * u[i];
    u[i] = ui;
    s += ui * ui;
  }
  return s;
}

// The updates of LSMR's search directions and iterate: hbar = h - c0 hbar, x += c1 hbar,
// h = v - c2 h, returning the new x . x summed in index order.
__attribute__((noinline)) double directionsWithNorm(double* __restrict hbar, double* __restrict x,
                                                    double* __restrict h, const double* __restrict v, double c0,
                                                    double c1, double c2, Eigen::Index n) {
  double s = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    // hbar takes h before the last statement overwrites it, and x takes the new hbar. Changing the
    // order would mix directions of different iterations.
    const double b = h[i] - c0 * hbar[i];
    hbar[i] = b;
    const double xi = x[i] + c1 * b;
    x[i] = xi;
    s += xi * xi;
    h[i] = v[i] - c2 * h[i];
  }
  return s;
}

// A hook step on the sparse form of a dense vector.
template <class Step>
bool throughSparse(VectorXd& v, Step step) {
  // The hook interface takes sparse vectors, hence the round trip. The vector is copied back even
  // when the step reports failure, so v may have changed then.
  SparseVector s = sparseOf(v);
  const bool ok = step(s);
  v = denseOf(s);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// LSMR

void LSMR::OrthogonalPool::push(const VectorXd& v) {
  // Ring buffer: it grows until full, then overwrites the oldest vector. With capacity 3 the
  // pushes go to slots 0, 1, 2, 0, 1 and so on; next keeps pace during the filling, so it is 0
  // when the fourth arrives. The capacity must be positive, and solve() makes a pool only then.
  if (static_cast<int>(vectors.size()) >= capacity) {
    vectors[static_cast<size_t>(next)] = v;
  } else {
    vectors.push_back(v);
  }
  next = (next + 1) % capacity;
}

// Removes from w its components along the stored vectors, which must have unit length, and returns
// the squared norm of what is left. An empty pool leaves w alone and returns w . w.
double LSMR::OrthogonalPool::reorthogonalize(VectorXd& w) const {
  // Each subtraction sums the next vector's coefficient (or, after the last, w . w) as it goes.
  const Eigen::Index n = w.size();
  const double* first = vectors.empty() ? nullptr : vectors.front().data();
  double d = subtractWithDot(w.data(), nullptr, 0.0, first, n);
  for (size_t j = 0; j < vectors.size(); ++j) {
    // Null after the last vector, which makes the final subtraction return w . w instead of a
    // further coefficient.
    const double* next = j + 1 < vectors.size() ? vectors[j + 1].data() : nullptr;
    d = subtractWithDot(w.data(), vectors[j].data(), d, next, n);
  }
  return d;
}

// Minimizes |A x - b|^2 + damp^2 |x|^2 by building a bidiagonal form of A from alternating
// products with A and its transpose, and updating x by plane rotations. The sign of damp does not
// matter. A nonpositive tol, conlim or iteration factor selects the default, as does a negative
// history; a history of 0 turns reorthogonalization off.
LSStatus LSMR::solve(IterativeLinearSolverInterface& op, const SparseVector& b, SparseVector& x,
                     IterativeSolutionInfo* info, double damp, double tol, double conlim, int maxIterFactor,
                     int history) {
  const int m = op.rows();
  const int n = op.columns();
  const double lambda = std::fabs(damp);
  if (tol <= 0.0) tol = linsolve::kDefaultTolerance;
  if (conlim <= 0.0) conlim = linsolve::kDefaultConditionLimit;
  if (maxIterFactor < 1) maxIterFactor = linsolve::kDefaultIterationFactor;
  if (history < 0) history = linsolve::kDefaultHistory;
  x = zeros(n);
  std::shared_ptr<OrthogonalPool> pool;
  // No more than min(m, n) orthogonal directions can arise, so a longer history would only waste
  // memory.
  const int k = std::min(std::min(m, n), history);
  if (k > 0) pool = std::make_shared<OrthogonalPool>(n, k);

  const PT p = op.preconditionerType();
  VectorXd tmp;
  // Forward and transposed products with the preconditioned operator.
  auto forward = [&](VectorXd& out, const VectorXd& in) {
    if (p == LSSolverEnums::LEFT_PRECONDITIONER) {
      op.multiplyDense(tmp, in);
      op.applyPreconditionerDense(out, tmp);
    } else if (p == LSSolverEnums::RIGHT_PRECONDITIONER) {
      op.applyPreconditionerDense(tmp, in);
      op.multiplyDense(out, tmp);
    } else {
      op.multiplyDense(out, in);
    }
  };
  // Transposing reverses the order of the factors: (P A)^T = A^T P^T for a left preconditioner, (A
  // P)^T = P^T A^T for a right one.
  auto transposed = [&](VectorXd& out, const VectorXd& in) {
    if (p == LSSolverEnums::LEFT_PRECONDITIONER) {
      op.applyPreconditionerTransposedDense(tmp, in);
      op.multiplyTransposedDense(out, tmp);
    } else if (p == LSSolverEnums::RIGHT_PRECONDITIONER) {
      op.multiplyTransposedDense(tmp, in);
      op.applyPreconditionerTransposedDense(out, tmp);
    } else {
      op.multiplyTransposedDense(out, in);
    }
  };

  VectorXd u;
  // A left preconditioner changes the problem to P A x = P b, so b is transformed as well, and the
  // residual norms below are those of the transformed problem.
  if (p == LSSolverEnums::LEFT_PRECONDITIONER) {
    op.applyPreconditionerDense(u, denseOf(b));
  } else {
    u = denseOf(b);
  }
  double beta = normInOrder(u);
  VectorXd v = VectorXd::Zero(n);
  double alpha = 0.0;
  if (beta > 0.0) {
    u /= beta;
    transposed(v, u);
    if (v.size() != n) throw Exception("LSMR: operator product of wrong length");
    alpha = normInOrder(v);
    if (alpha > 0.0) v /= alpha;
  }
  // Either b is zero or A^T b is, and in both cases x = 0 is already a least-squares solution,
  // with residual norm beta.
  if (alpha * beta == 0.0) {
    report(info, LSSolverEnums::EngineEnum::LSMR, 0, 0.0, 1.0, beta, 0.0);
    return LSSolverEnums::SUCCESS;
  }

  const int limit = maxIterFactor * n;
  double zetabar = alpha * beta, alphabar = alpha, rho = 1.0, rhobar = 1.0, cbar = 1.0, sbar = 0.0;
  VectorXd h = v;
  VectorXd hbar = VectorXd::Zero(n);
  VectorXd xd = VectorXd::Zero(n);
  double a2 = alpha * alpha;
  double betadd = beta, betad = 0.0, rhodold = 1.0, tautildeold = 0.0, thetatilde = 0.0, zeta = 0.0, d = 0.0;
  double maxrbar = 0.0, minrbar = linsolve::kDefaultConditionLimit;
  const double normb = beta;
  int i = 0;
  double normA = 0.0, cond = 1.0, normr = beta, normx = 0.0;
  bool illConditioned = false;
  VectorXd work;

  while (true) {
    forward(work, v);
    if (work.size() != u.size()) throw Exception("LSMR: operator product of wrong length");
    // Next left vector, u = A v - alpha u; the helper returns a squared norm, hence the root.
    beta = std::sqrt(combineWithNorm(u.data(), work.data(), alpha, u.size()));
    // When beta is 0 the bidiagonal form ends. Then s, theta and sbar are 0, which makes zetabar
    // 0, and the tests at the end of the loop take that as convergence.
    if (beta > 0.0) {
      u /= beta;
      // Stored before v is replaced, while it still has unit length.
      if (pool) pool->push(v);
      transposed(work, u);
      if (work.size() != v.size()) throw Exception("LSMR: operator product of wrong length");
      if (pool) {
        v = work - beta * v;
        alpha = std::sqrt(pool->reorthogonalize(v));
      } else {
        alpha = std::sqrt(combineWithNorm(v.data(), work.data(), beta, v.size()));
      }
      if (alpha > 0.0) v /= alpha;
      // Dividing by a tiny alpha magnifies the rounding errors left in v, so it is orthogonalized
      // and scaled once more. alpha itself keeps its value.
      if (pool && alpha <= 1.1920928955078125e-7) {
        const double nv = std::sqrt(pool->reorthogonalize(v));
        if (nv > 0.0) v /= nv;
      }
    }
    // First rotation, folding the damping into the diagonal. Without damping shat is 0 and rhohat
    // is |alphabar|.
    const double rhohat = hypot2(alphabar, lambda);
    const double chat = alphabar / rhohat;
    const double shat = lambda / rhohat;

    const double rhoold = rho;
    // Second rotation, eliminating beta. With rhohat = 3, beta = 4 and alpha = 2: rho = 5, c =
    // 0.6, s = 0.8, so theta = 1.6 and the next alphabar is 1.2.
    rho = hypot2(rhohat, beta);
    const double c = rhohat / rho;
    const double s = beta / rho;
    const double theta = s * alpha;
    alphabar = c * alpha;

    const double rhobarold = rhobar;
    const double zetaold = zeta;
    // Third rotation. sbar and cbar still hold the previous iteration's values in thetabar and rt,
    // so both must be computed before the updates below.
    const double thetabar = sbar * rho;
    const double rt = cbar * rho;
    rhobar = hypot2(rt, theta);
    cbar = cbar * rho / rhobar;
    sbar = theta / rhobar;
    // zeta needs the old zetabar, so these two lines cannot be swapped. The size of zetabar serves
    // below as the norm of A^T r.
    zeta = cbar * zetabar;
    zetabar = -sbar * zetabar;

    const double normx2 = directionsWithNorm(hbar.data(), xd.data(), h.data(), v.data(),
                                             thetabar * rho / (rhoold * rhobarold), zeta / (rho * rhobar),
                                             theta / rho, n);

    // Tracks the residual norm by scalar recurrences alone, since r is never formed. d gathers the
    // part due to damping and stays 0 without it.
    const double betaacute = chat * betadd;
    const double betacheck = -shat * betadd;
    const double betahat = c * betaacute;
    betadd = -s * betaacute;
    const double thetatildeold = thetatilde;
    const double rhotilde = hypot2(rhodold, thetabar);
    const double ctilde = rhodold / rhotilde;
    const double stilde = thetabar / rhotilde;
    thetatilde = stilde * rhobar;
    rhodold = ctilde * rhobar;
    betad = -stilde * betad + ctilde * betahat;
    tautildeold = (zetaold - thetatildeold * tautildeold) / rhotilde;
    const double taud = (zeta - thetatilde * tautildeold) / rhodold;
    d += betacheck * betacheck;
    normr = std::sqrt(d + (betad - taud) * (betad - taud) + betadd * betadd);

    normA = std::sqrt(a2 + beta * beta);
    maxrbar = std::max(maxrbar, rhobarold);
    // In the first pass rhobarold is still the starting value 1, not a computed one, so it is kept
    // out of the minimum.
    if (i >= 1) minrbar = std::min(minrbar, rhobarold);
    cond = std::max(maxrbar, rt) / std::min(minrbar, rt);
    normx = std::sqrt(normx2);
    const double normar = std::fabs(zetabar);

    // The first half holds once 1/cond is lost when added to 1, so a huge conlim cannot disable
    // the test.
    if (1.0 + 1.0 / cond <= 1.0 || cond >= conlim) {
      illConditioned = true;
      break;
    }
    const double t = 1.0 + normA * normx / normb;
    // Stops for consistent systems when normr <= tol * (normb + normA * normx). With normb = 2,
    // normA = 3, normx = 4 and tol = 1e-6, t is 7 and a residual of 1.4e-5 suffices. The second
    // half is the same test at machine precision.
    if (tol * t >= normr / normb || 1.0 + (normr / normb) / t <= 1.0) break;
    // Stops for inconsistent systems, whose residual stays large but becomes orthogonal to the
    // columns of A. normr cannot be 0 here, as the test above would have ended the loop.
    const double q = normar / (normA * normr);
    if (1.0 + q <= 1.0 || tol >= q) break;
    a2 += beta * beta + alpha * alpha;
    ++i;
    // Only this exit leaves i equal to limit, which is how the status after the loop tells
    // exhaustion from the other endings.
    if (i >= limit) break;
  }

  // With a right preconditioner the loop solved for y in x = P y, so y is mapped back. The
  // reported solution norm is still that of y.
  if (p == LSSolverEnums::RIGHT_PRECONDITIONER) {
    const VectorXd y = xd;
    op.applyPreconditionerDense(xd, y);
  }
  x = sparseOf(xd);
  report(info, LSSolverEnums::EngineEnum::LSMR, i, normA, cond, normr, normx);
  if (i == limit) return LSSolverEnums::MAXIMAL_ITERATIONS_REACHED;
  return illConditioned ? LSSolverEnums::ILL_CONDITIONED_MATRIX : LSSolverEnums::SUCCESS;
}

// ---------------------------------------------------------------------------------------
// MINRES

LSStatus MINRES::solve(IterativeLinearSolverInterface& op, const SparseVector& b, SparseVector& x,
                       IterativeSolutionInfo* info, double shift, double tol, double conlim, int maxIterFactor) {
  // Solves (A - shift I) x = b for symmetric A by a Lanczos process, applying one rotation per
  // step to keep the residual minimal. The preconditioner must be symmetric positive definite, and
  // any type other than EMPTY is applied in the same way.
  const int n = op.rows();
  if (tol <= 0.0) tol = linsolve::kDefaultTolerance;
  if (conlim <= 0.0) conlim = linsolve::kDefaultConditionLimit;
  if (maxIterFactor < 1) maxIterFactor = linsolve::kDefaultIterationFactor;
  x = zeros(n);
  const bool preconditioned = op.preconditionerType() != LSSolverEnums::EMPTY_PRECONDITIONER;
  auto precondition = [&](SparseVector& out, const SparseVector& in) {
    if (preconditioned) {
      op.applyPreconditioner(out, in);
    } else {
      out = in;
    }
  };
  SparseVector y;
  precondition(y, b);
  if (y.nonZeros() == 0) {
    report(info, LSSolverEnums::EngineEnum::MINRES, 0, 0.0, 1.0, 0.0, 0.0);
    return LSSolverEnums::SUCCESS;
  }
  // The squared norm of b in the preconditioner's inner product. A negative value shows the
  // preconditioner is not positive definite; zero returns x = 0 as a success.
  const double beta1sq = b.dot(y);
  if (beta1sq <= 0.0) {
    report(info, LSSolverEnums::EngineEnum::MINRES, 0, 0.0, 1.0, 0.0, 0.0);
    return beta1sq < 0.0 ? LSSolverEnums::BAD_PRECONDITIONER : LSSolverEnums::SUCCESS;
  }
  const double beta1 = std::sqrt(beta1sq);
  const int limit = maxIterFactor * n;
  SparseVector r1 = b, r2 = b, w = zeros(n), w1 = zeros(n), w2 = zeros(n), v, work;
  double oldb = 0.0, beta = beta1, dbar = 0.0, epsln = 0.0, phibar = beta1, rhs1 = beta1, rhs2 = 0.0;
  // cs = -1 and sn = 0 make the first pass yield delta = 0 and gbar = alpha, so no special case is
  // needed there.
  double anorm = 0.0, ynorm = 0.0, cs = -1.0, sn = 0.0, gmax = 0.0, gmin = 0.0, cond = 1.0, rnorm = 0.0;
  int k = 0;
  bool illConditioned = false;

  while (true) {
    v = y / beta;
    op.multiply(work, v);
    y = work - shift * v;
    // Subtracts the component along the Lanczos vector before last, which does not exist in the
    // first pass, when oldb is still 0.
    if (k >= 1) y = y - (beta / oldb) * r1;
    const double alpha = v.dot(y);
    y = y - (alpha / beta) * r2;
    // r1 and r2 keep the last two vectors before preconditioning, while y becomes the
    // preconditioned one. The shift must come before y is overwritten.
    r1 = r2;
    r2 = y;
    precondition(y, r2);
    oldb = beta;
    const double betasq = r2.dot(y);
    if (betasq < 0.0) {
      report(info, LSSolverEnums::EngineEnum::MINRES, k, anorm, cond, rnorm, ynorm);
      return LSSolverEnums::BAD_PRECONDITIONER;
    }
    anorm = std::sqrt(anorm * anorm + alpha * alpha + oldb * oldb + betasq);
    beta = std::sqrt(betasq);

    // Saved because the direction update needs the previous epsln, which is replaced three lines
    // on.
    const double epsold = epsln;
    const double delta = cs * dbar + sn * alpha;
    const double gbar = sn * dbar - cs * alpha;
    epsln = sn * beta;
    dbar = -cs * beta;
    // Rotation eliminating beta. With gbar = 3 and beta = 4, gamma is 5, cs 0.6 and sn 0.8; a
    // phibar of 10 then gives a step phi of 6 and leaves a residual norm of 8.
    const double gamma = hypot2(gbar, beta);
    cs = gbar / gamma;
    sn = beta / gamma;
    const double phi = cs * phibar;
    phibar = sn * phibar;

    // Ages the two older directions before the new w is formed from them, so x needs only three
    // stored vectors.
    w1 = w2;
    w2 = w;
    w = v / gamma - (epsold / gamma) * w1 - (delta / gamma) * w2;
    x = x + phi * w;

    if (k == 0) gmax = gmin = std::fabs(alpha);
    gmax = std::max(gmax, gamma);
    gmin = std::min(gmin, gamma);
    cond = gmax / gmin;
    const double z = rhs1 / gamma;
    ynorm = hypot2(ynorm, z);
    rnorm = phibar;

    // One step was enough, b being an eigenvector of the preconditioned operator. For A = (2), b =
    // (4): alpha = 2, beta = 0, phi = 4, w = 0.5 and x = 2.
    if (k == 0 && beta / beta1 <= linsolve::kDefaultTolerance) break;
    if (1.0 + 1.0 / cond <= 1.0 || cond >= conlim) {
      illConditioned = true;
      break;
    }
    // Stops at the accuracy of the default tolerance even if the caller asks for less error; the
    // caller's tol is tested next.
    const double e = anorm * ynorm * linsolve::kDefaultTolerance;
    if (e >= beta1 || e >= rnorm) break;
    if (anorm * ynorm * tol >= rnorm) break;
    ++k;
    if (k >= limit) break;
    rhs1 = rhs2 - delta * z;
    rhs2 = -epsln * z;
  }
  report(info, LSSolverEnums::EngineEnum::MINRES, k, anorm, cond, rnorm, ynorm);
  if (k == limit) return LSSolverEnums::MAXIMAL_ITERATIONS_REACHED;
  return illConditioned ? LSSolverEnums::ILL_CONDITIONED_MATRIX : LSSolverEnums::SUCCESS;
}

// ---------------------------------------------------------------------------------------
// PCG

LSStatus PCG::solve(IterativeLinearSolverInterface& op, const SparseVector& b, SparseVector& x,
                    IterativeSolutionInfo* info, PCGhook* hook, double tol, double /*conlim*/, int maxIterFactor) {
  // The residual here is r = A x - b, the negative of the common form, so directions start as -z
  // and both x and r are advanced by adding. For A = (2), b = (4): r = -4, p = 4, kappa = 32, a =
  // 16/32 = 0.5, which gives x = 2 and r = 0.
  const int n = op.rows();
  x = zeros(static_cast<int>(b.size()));
  if (tol <= 0.0) tol = linsolve::kDefaultTolerance;
  if (maxIterFactor < 1) maxIterFactor = linsolve::kDefaultIterationFactor;
  const PT p = op.preconditionerType();
  // A one-sided preconditioner would destroy the symmetry conjugate gradients rely on, so it is
  // refused before any work and without a report.
  if (p == LSSolverEnums::LEFT_PRECONDITIONER || p == LSSolverEnums::RIGHT_PRECONDITIONER) {
    return LSSolverEnums::BAD_PRECONDITIONER;
  }
  const bool preconditioned = p == LSSolverEnums::SYMMETRIC_PRECONDITIONER;
  // The hook takes effect only together with a symmetric preconditioner; without one its start
  // point and projection are ignored.
  if (!preconditioned) hook = nullptr;

  const VectorXd bd = denseOf(b);
  VectorXd xd, r, work;
  double reference = 0.0;
  if (!hook) {
    const double normb = b.norm();
    if (normb == 0.0) return LSSolverEnums::SUCCESS;
    bool guessed = op.initialGuess(x);
    if (guessed && x.size() == b.size()) {
      xd = denseOf(x);
      op.multiplyDense(work, xd);
      r = work - bd;
    } else {
      // A guess of the wrong length is dropped and the solve starts from zero.
      if (guessed) x = zeros(static_cast<int>(b.size()));
      xd = VectorXd::Zero(b.size());
      r = -bd;
    }
    // Convergence is measured against the norm of b even with a guess, so a good guess shortens
    // the run instead of tightening the target.
    reference = guessed ? normb : normInOrder(r);
  } else {
    if (!hook->initialPoint(x)) return LSSolverEnums::INTERNAL_ERROR;
    xd = denseOf(x);
    op.multiplyDense(work, xd);
    r = work - bd;
    // The start residual is projected before its norm becomes the reference, so convergence is
    // judged by the part the iteration can reduce.
    if (!throughSparse(r, [&](SparseVector& v) { return hook->projectResidual(v); })) {
      return LSSolverEnums::INTERNAL_ERROR;
    }
    reference = normInOrder(r);
  }
  if (reference == 0.0) return LSSolverEnums::SUCCESS;
  double rnorm = normInOrder(r);
  // From here on x follows the dense iterate.
  auto finish = [&](LSStatus status) {
    x = sparseOf(xd);
    return status;
  };

  VectorXd z;
  auto precondition = [&]() {
    if (preconditioned) {
      op.applyPreconditionerDense(z, r);
    } else {
      z = r;
    }
  };
  precondition();
  if (z.size() != r.size() || r.size() != bd.size()) throw Exception("PCG: operator result of wrong length");
  double rho = dotInOrder(r, z);
  // Zero, or a negative value lost in rounding against 1, means there is nothing left to reduce; a
  // clearly negative one means the preconditioner is not positive definite.
  if (rho <= 0.0) {
    report(info, LSSolverEnums::EngineEnum::PCG, 0, 0.0, 1.0, rnorm, 0.0);
    return finish(preconditioned && 1.0 + rho != 1.0 ? LSSolverEnums::BAD_PRECONDITIONER : LSSolverEnums::SUCCESS);
  }
  VectorXd pv = -z;
  double pp = dotInOrder(pv, pv);
  const int limit = maxIterFactor * n;
  double qmin = kFloatMax, qmax = -kFloatMax, anorm = 0.0, cond = 1.0;
  int k = 0;
  VectorXd ap;
  const Eigen::Index len = bd.size();
  // The norm of x is reported only, so it is summed when a report is made.
  bool moved = false;
  auto done = [&](int iterations, LSStatus status) {
    report(info, LSSolverEnums::EngineEnum::PCG, iterations, anorm, cond, rnorm, moved ? normInOrder(xd) : 0.0);
    return finish(status);
  };
  // Without a hook the squared norm of a new direction is summed with the curvature
  // by the next product (or before the loop ends), and a direction that is not
  // finite stops the solve as if it had been found at once: the report is the same.
  bool ppPending = false;
  while (true) {
    double kappa = 0.0, s2 = 0.0;
    op.multiplyDenseWithSums(ap, pv, kappa, s2);
    if (ap.size() != len) throw Exception("PCG: operator product of wrong length");
    if (ppPending) {
      pp = s2;
      ppPending = false;
      // Reports k - 1 because the direction was formed in the pass before: one built in pass 4 is
      // tested when k is already 5.
      if (!Numerics::isFinite(pp)) return done(k - 1, LSSolverEnums::NOT_POSITIVE_MATRIX);
    }
    // Rayleigh quotient of the direction. The smallest and largest seen so far give the condition
    // estimate, which is only reported here and does not stop the solve.
    const double q = kappa / pp;
    anorm = hypot2(anorm, q);
    qmin = std::min(q, qmin);
    qmax = std::max(q, qmax);
    cond = qmax / qmin;
    // Rejects clearly negative curvature, or zero curvature along a direction that is not
    // negligible. With kappa = -2 and pp = 4 the curvature is -0.5 and the solve ends.
    const double curvature = kappa / std::max(pp, 1.0);
    if ((1.0 + kappa != 1.0 && curvature < 0.0) || (curvature == 0.0 && 1.0 + pp != 1.0)) {
      return done(k, LSSolverEnums::NOT_POSITIVE_MATRIX);
    }
    // Reached only with a direction too small to matter, so the iterate is taken as final.
    if (curvature == 0.0) break;
    const double a = rho / kappa;
    const double rr = stepWithNorm(xd.data(), r.data(), pv.data(), ap.data(), a, len);
    moved = true;
    rnorm = std::sqrt(rr);
    double rhoNew = rr;
    if (preconditioned) {
      // Must follow the step, since it preconditions the updated r.
      precondition();
      if (z.size() != len) throw Exception("PCG: preconditioner result of wrong length");
      rhoNew = dotInOrder(r, z);
    }
    if (rhoNew <= 0.0) {
      return done(k,
                  1.0 + rhoNew == 1.0 || !preconditioned ? LSSolverEnums::SUCCESS : LSSolverEnums::BAD_PRECONDITIONER);
    }
    const double beta = rhoNew / rho;
    // p = beta p - z; without preconditioner z is r itself.
    {
      const VectorXd& zz = preconditioned ? z : r;
      double* pp_ = pv.data();
      const double* pz = zz.data();
      for (Eigen::Index i = 0; i < len; ++i) pp_[i] = beta * pp_[i] - pz[i];
    }
    // On the last pass no further product will deliver the sum, so the direction's norm is taken
    // and checked now.
    const bool last = reference * tol >= rnorm || k + 1 >= limit;
    if (hook || last) {
      pp = dotInOrder(pv, pv);
      if (!Numerics::isFinite(pp)) return done(k, LSSolverEnums::NOT_POSITIVE_MATRIX);
    } else {
      ppPending = true;
    }
    if (hook) {
      // Projects r again in each pass, so that rounding does not carry the iterates off the
      // constraints. rho is then recomputed from the projected r and the z obtained before the
      // projection.
      if (!throughSparse(r, [&](SparseVector& v) { return hook->projectResidual(v); })) {
        // Leaves through finish(), so x is returned but no report is written.
        return finish(LSSolverEnums::INTERNAL_ERROR);
      }
      rho = dotInOrder(r, z);
    } else {
      rho = rhoNew;
    }
    if (reference * tol >= rnorm) break;
    ++k;
    if (k >= limit) break;
  }
  // k equals limit only when the count ran out. That still passes as success if the reference norm
  // was negligible from the start.
  return done(k, k == limit && std::fabs(reference) > kTenThousandEps ? LSSolverEnums::MAXIMAL_ITERATIONS_REACHED
                                                                      : LSSolverEnums::SUCCESS);
}

}  // namespace opt
}  // namespace qx
