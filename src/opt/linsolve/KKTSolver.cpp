/*
 * Solves saddle-point systems H x + B^T lambda = r1, B x - C lambda = r2 for a client that
 * supplies products with H and B and the diagonal of C. Small systems with C = 0 are factorized
 * densely; the others go to conjugate gradients, where the solver object itself acts as matrix,
 * preconditioner and, for C = 0, iteration callback. One shared field, the operator mode, decides
 * which matrix the callbacks stand for, so an inner solve sets it first and hands back KKT mode
 * afterwards. The sparse SAINV preconditioner follows the constraint set through update and
 * downdate. Once the wrong-inertia flag is set, solve refuses to run until a constraint change
 * clears it.
 */
#include "opt/linsolve/KKTSolver.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/BlockLDLT.h"
#include "opt/linsolve/KrylovEngines.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/linsolve/SAINV.h"
#include "opt/linsolve/SparseVectors.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx {
namespace opt {

namespace {

const std::string kPrefix = "/KKTSolver/";
const std::string kLSPrefix = "/LSSolver/";
// 1e4 times the double epsilon. It sets the shift on B G^{-1} B^T, the inner solve tolerances and
// the default condition limit, 10 / 2.22e-12 or about 4.5e12.
constexpr double kTenThousandEps = 2.220446049250313e-12;
constexpr double kSingleEps = 1.1920928955078125e-07;
constexpr double kDoubleEps = 2.220446049250313e-16;

SparseVector unit(int n, int i) {
  SparseVector e(n);
  e.insert(i) = 1.0;
  return e;
}

using linsolve::sparseOf;

// Entrywise product with a dense diagonal, or with its inverse.
SparseVector scaled(const SparseVector& v, const Eigen::VectorXd& d, bool inverse) {
  // Only stored entries are visited, so the result keeps the sparsity of v. With inverse set, d
  // must be nonzero wherever v has an entry.
  SparseVector out = v;
  for (SparseVector::InnerIterator it(out); it; ++it) {
    it.valueRef() = inverse ? it.value() / d[it.index()] : it.value() * d[it.index()];
  }
  return out;
}

// Sets the operator mode for a scope and puts KKT back on every exit.
class ModeScope {
 public:
  ModeScope(KKTSolver& solver, int mode) : solver_(solver) { solver_.setOperatorMode(mode); }
  // The mode returns to KKT, not to the mode before the scope. A scope opened inside another one
  // would therefore leave the outer one in the wrong mode, so scopes have to follow one another,
  // never nest.
  ~ModeScope() { solver_.setOperatorMode(KKTSolver::KKT); }
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;

 private:
  KKTSolver& solver_;
};

// A null options list is allowed and yields the fallback, so the fallbacks here act as the
// defaults for a solver built without options.
template <class T>
T readOption(const std::shared_ptr<OptionsList>& options, const std::string& name, T fallback) {
  return options ? options->getValue<T>(name, true) : fallback;
}

}  // namespace

bool KKTSolverInterface::isCZero() const { return true; }
// Reached only if a client reports a nonzero C through isCZero without overriding this method too;
// the two belong together.
void KKTSolverInterface::cDiagonal(Eigen::VectorXd&) const { throw Exception("Should not ask"); }
bool KKTSolverInterface::hasApproximation() const { return false; }
// Same pairing as above: a client whose hasApproximation returns true has to override this one.
void KKTSolverInterface::multiplyApproximateInverseH(SparseVector&, const SparseVector&) {
  throw Exception("Should not ask");
}
// Returning false means no dense blocks are on offer, and the constructor then assembles the
// matrix column by column from products.
bool KKTSolverInterface::denseBlocks(Eigen::MatrixXd&, Eigen::MatrixXd&) { return false; }

// G stands in for H inside the preconditioners. With a client G is H itself and its inverse is the
// client's approximation; with a null client both are the identity.
void KKTApproximatorDefault::applyG(SparseVector& y, const SparseVector& x) {
  if (client_) {
    client_->multiplyH(y, x);
  } else {
    y = x;
  }
}

void KKTApproximatorDefault::applyGInverse(SparseVector& y, const SparseVector& x) {
  if (client_) {
    client_->multiplyApproximateInverseH(y, x);
  } else {
    y = x;
  }
}

void KKTSolver::registerOptions(Registry& registry) {
  const int limit = 1000;
  registry
      .registerOption<int>(kPrefix + "top_level_maximal_iterations_amplification_factor", 2,
                           std::make_shared<BoundedOptionValidator>(1, limit, false, false))
      ->setDescription("Amplification factor for max iter count at top level");
  // The limit is compared with N+M inclusively. At 500 the dense matrix holds 250000 doubles,
  // about 2 MB, and the storage grows with the square of the limit.
  registry
      .registerOption<int>(kPrefix + "direct_solution_maximal_dimensionality", 500,
                           std::make_shared<BoundedOptionValidator>(0, 3 * limit, false, false))
      ->setDescription("Maximal dimensionality (N+M) at which direct solution might be undertaken");
  registry
      .registerOption<double>(kPrefix + "negative_mode_tolerance", 0.1 * kSingleEps,
                              std::make_shared<BoundedOptionValidator>(0.0, 0.01, false, false))
      ->setDescription("Formal torelance to use in non-positive mode determination in direct solver");
}

// The client is kept as a plain pointer and called in later solves and updates, so it must outlive
// the solver. Its sizes and the zero-C property are read here once; afterwards the sizes change
// only through update and downdate.
KKTSolver::KKTSolver(KKTSolverInterface* client, LoggerDataPtr loggerData, std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), client_(client), loggerData_(std::move(loggerData)) {
  if (!client_) throw Exception("KKTSolver: no client");
  logger_ = LoggerManager::getLogger(LoggingFacilityEnum::KKTSolver);
  topLevelIterationsFactor_ =
      readOption<int>(options_, kPrefix + "top_level_maximal_iterations_amplification_factor", 2);
  directMaxDimension_ = readOption<int>(options_, kPrefix + "direct_solution_maximal_dimensionality", 500);
  maximalCondition_ = readOption<double>(options_, kLSPrefix + "maximal_condition", 10.0 / kTenThousandEps);
  maximalIterations_ = readOption<int>(options_, kLSPrefix + "maximal_iterations", 20);
  rebuildAlarmFactor_ = readOption<double>(options_, kLSPrefix + "preconditioner_rebuild_alarm_factor", 3.0);
  subproblemsVerbose_ = readOption<bool>(options_, kLSPrefix + "subproblems_verbose", false);
  n_ = client_->variablesCount();
  m_ = client_->constraintsCount();
  cIsZero_ = client_->isCZero();
  // Passing null for a client without an approximation makes G the identity, which lets later code
  // skip the products with G^{-1}.
  approximator_ = std::make_shared<KKTApproximatorDefault>(client_->hasApproximation() ? client_ : nullptr);

  // The direct path needs C = 0 because the lower right block of K is left at zero.
  if (cIsZero_ && n_ + m_ <= directMaxDimension_) {
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n_ + m_, n_ + m_);
    Eigen::MatrixXd h, b;
    if (client_->denseBlocks(h, b)) {
      if (h.rows() != n_ || h.cols() != n_ || b.rows() != m_ || b.cols() != n_) {
        throw Exception("KKTSolver: dense blocks of wrong size");
      }
      K.topLeftCorner(n_, n_) = h;
      // B goes only below the diagonal; the upper right block stays zero in both ways of filling
      // K.
      K.bottomLeftCorner(m_, n_) = b;
    } else {
      SparseVector y;
      for (int i = 0; i < n_; ++i) {
        // Multiplying by the unit vector e_i yields column i of H and of B, so assembly costs one
        // product with each per variable.
        const SparseVector e = unit(n_, i);
        client_->multiplyH(y, e);
        for (SparseVector::InnerIterator it(y); it; ++it) K(it.index(), i) = it.value();
        if (m_ > 0) {
          client_->multiplyB(y, e);
          for (SparseVector::InnerIterator it(y); it; ++it) K(n_ + it.index(), i) = it.value();
        }
      }
    }
    directFactorization_ = std::make_shared<BlockLDLT>(std::move(K));
    // checkInertia returns false only for zero pivots. A factorization with merely the wrong signs
    // is kept, because a later constraint change may repair it.
    if (!checkInertia(*directFactorization_, "Init")) {
      directFactorization_.reset();
      logTrace(logger_, loggerData_, "Seeing exact zero modes - fallback to iterative solution");
    }
  }
  if (!directFactorization_) {
    // The diagonal must be loaded before the preconditioner is built, since both matrix kinds used
    // with a nonzero C read it.
    if (!cIsZero_) client_->cDiagonal(cDiagonal_);
    buildPreconditioner(false, -1);
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Did preconditioner, inertia %1%") %
                   (wrongInertia_ ? "INCORRECT" : "seems OK"));
  }
}

KKTSolver::~KKTSolver() = default;

// The kind of block preconditioner for the current shape, or -1 when none applies.
int KKTSolver::preconditionerKind() const {
  // For C = 0 the inner systems live in constraint space, so the matrix is m x m whatever n is.
  if (cIsZero_ && m_ > 0) return B_GINV_BT;
  if (m_ == 0 && approximator_->isTrivial() && n_ <= 10000) return H;
  // The smaller of the two condensed matrices is chosen: n = 3, m = 5 gives the 3 x 3 form G + B^T
  // C^{-1} B, while n = 5, m = 3 gives the 3 x 3 form C + B G^{-1} B^T.
  // applyCondensedPreconditioner has to make the same choice, or the factor would not fit its
  // system.
  if (!cIsZero_ && m_ > 0) return m_ >= n_ ? G_PLUS_BT_CINV_B : C_PLUS_B_GINV_BT;
  return -1;
}

// With adjust set, an existing factor is modified in place: a negative index means a constraint
// was appended, otherwise it is the position of the removed one. Without it, or if the
// modification fails, the factor is computed afresh.
void KKTSolver::buildPreconditioner(bool adjust, int index) {
  const bool trivial = approximator_->isTrivial();
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Geometry %1% x %2%, approximator %3%, C-matrix %4%") % n_ % m_ %
                 (trivial ? "TRIVIAL" : "EXACT") % (cIsZero_ ? "ZERO" : "POSITIVE"));
  const int kind = preconditionerKind();
  if (kind < 0) {
    // A preconditioner of an earlier shape no longer fits any operator.
    preconditioner_.reset();
    return;
  }
  const int dimension = kind == B_GINV_BT || kind == C_PLUS_B_GINV_BT ? m_ : n_;
  adjust = adjust && preconditioner_;
  try {
    // SAINV reads the matrix through this object, so the mode must name the matrix being
    // factorized during the whole build.
    ModeScope scope(*this, kind);
    // The option is read only when no factor exists. A rebuild thus keeps the tighter tolerance
    // that project or applyCondensedPreconditioner has just set.
    if (!preconditioner_) dropTolerance_ = readOption<double>(options_, kLSPrefix + "symmetric_drop_tolerance", 0.025);
    const char* text = kind == B_GINV_BT          ? " B G^{-1} B^T preconditioner"
                       : kind == H                ? " H preconditioner"
                       : kind == G_PLUS_BT_CINV_B ? " G + B^T 1/C B preconditioner"
                                                  : " C + B 1/G B^T preconditioner";
    const bool trace = logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_);
    if (trace) {
      logger_->trace(std::string(adjust ? (index < 0 ? "Updating" : "Downdating") : "Constructing") + text,
                     loggerData_);
    }
    bool done = false;
    if (adjust) {
      done = index < 0 ? preconditioner_->update(*this) : preconditioner_->downdate(*this, index);
      if (!done) {
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Preconditioner %1% FAILED, rebuilding preconditioner") %
                       (index < 0 ? "update" : "downdate"));
      }
    }
    if (!done) {
      preconditioner_ = std::make_shared<SAINV>(
          *this, LSSolverEnums::SYMMETRIC_PRECONDITIONER, childLoggerData(), dropTolerance_,
          readOption<double>(options_, kLSPrefix + "maximal_nnz_ratio", 0.75),
          readOption<double>(options_, kLSPrefix + "required_nnz_ratio", 0.1),
          readOption<int>(options_, kLSPrefix + "dense_maximal_size", 300),
          readOption<int>(options_, kLSPrefix + "maximal_reduction_depth", 2),
          readOption<double>(options_, kLSPrefix + "minimal_factorization_efficiency", 0.3), 0.1);
    }
  } catch (const SAINV::NotSPDMatrix&) {
    // A matrix that is not positive definite is a finding about the system rather than a failure:
    // it is recorded in the flag, and solve reports it as WRONG_INERTIA.
    preconditioner_.reset();
    wrongInertia_ = true;
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Relevant matrix is NOT SPD!%1%") % " (marked with WRONG_INERTIA)");
  } catch (...) {
    preconditioner_.reset();
    throw;
  }
  // A factor of another size cannot be applied to the current inner systems, so it is dropped and
  // they run without one.
  if (preconditioner_ && preconditioner_->dimension() != dimension) preconditioner_.reset();
  // The tolerance is read back from the factor, so that later reductions start from the value it
  // holds.
  if (preconditioner_) dropTolerance_ = preconditioner_->dropTolerance;
}

std::shared_ptr<const LoggerData> KKTSolver::childLoggerData() const { return LoggerData::create(loggerData_); }

// A minimum of the quadratic form under m independent constraints requires exactly n positive, m
// negative and no zero eigenvalues. With n = 2, m = 1 the counts must be 2/1/0; 1/2/0 sets the
// flag but still returns true, since the factorization has no zero modes.
bool KKTSolver::checkInertia(const BlockLDLT& factorization, const char* name) {
  const int64_t p = factorization.positiveCount(), q = factorization.negativeCount(), z = factorization.zeroCount();
  const int64_t b2 = factorization.twoByTwoCount();
  const int64_t b1 = static_cast<int64_t>(factorization.blocks().size()) - b2;
  const bool trace = logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_);
  if (trace) {
    qv::toolbox::text::ClassicStringStream line;
    line << (name ? name : "Using") << " direct KKT solver,  geometry " << n_ << " x " << m_ << ",  blocks " << b1
         << "/" << b2 << " inertia  (" << p << "/" << q << "/" << z << ")";
    logger_->trace(line.str(), loggerData_);
  }
  if (p != n_ || q != m_ || z != 0) {
    wrongInertia_ = true;
    if (trace) logger_->trace("Wrong inertia of KKT system", loggerData_);
  }
  return z == 0;
}

// Three iterative forms exist: a joint system in x and lambda for nonzero C, plain conjugate
// gradients on H without constraints, and projected conjugate gradients on H for C = 0. The
// tolerance has no effect when a direct factorization is present.
KKTSolver::Status KKTSolver::solve(SparseVector& x, SparseVector& lambda, const SparseVector& r1,
                                   const SparseVector& r2, double tolerance) {
  if (wrongInertia_) return WRONG_INERTIA;
  if (r1.size() != n_ || r2.size() != m_) throw Exception("KKTSolver: right-hand sides of wrong length");
  if (directFactorization_) {
    Eigen::VectorXd d = Eigen::VectorXd::Zero(n_ + m_);
    for (SparseVector::InnerIterator it(r1); it; ++it) d[it.index()] = it.value();
    // Constraint entries follow the n variables, the same order in which K was assembled and from
    // which x and lambda are cut below.
    for (SparseVector::InnerIterator it(r2); it; ++it) d[n_ + it.index()] = it.value();
    const Eigen::VectorXd y = directFactorization_->solve(d);
    x = sparseOf(y, 0, n_);
    lambda = sparseOf(y, n_, m_);
    return SUCCESS;
  }
  IterativeSolutionInfo info;
  LSStatus s = LSSolverEnums::SUCCESS;
  Status overall = SUCCESS;
  // The outer iteration gets a larger budget than the inner ones, by default 20 * 2 = 40 against
  // 20.
  const int factor = maximalIterations_ * topLevelIterationsFactor_;
  try {
    if (m_ > 0 && !cIsZero_) {
      // The doubly augmented form, symmetric positive definite with lambda = -z.
      SparseVector u;
      client_->multiplyBTransposed(u, scaled(r2, cDiagonal_, true));
      // The right-hand side gets 2 B^T C^{-1} r2 to match the term added to H. With H = B = C = 1,
      // r1 = 3, r2 = 1 the system is 3x + z = 5, x + z = 1, so x = 2, z = -1 and lambda = 1, which
      // satisfies x + lambda = 3 and x - lambda = 1.
      const SparseVector v = 2.0 * u + r1;
      SparseVector b(n_ + m_), y;
      for (SparseVector::InnerIterator it(v); it; ++it) b.insertBack(it.index()) = it.value();
      for (SparseVector::InnerIterator it(r2); it; ++it) b.insertBack(n_ + it.index()) = it.value();
      s = PCG::solve(*this, b, y, &info, nullptr, tolerance, maximalCondition_, factor);
      // Both outputs are emptied but keep the length the caller gave them, so they must arrive
      // with n and m entries.
      x = SparseVector(static_cast<int>(x.size()));
      lambda = SparseVector(static_cast<int>(lambda.size()));
      // insertBack needs rising indices. The entries of y come in index order, variables first, so
      // each output is filled in order.
      for (SparseVector::InnerIterator it(y); it; ++it) {
        if (it.index() < n_) {
          x.insertBack(it.index()) = it.value();
        } else {
          lambda.insertBack(it.index() - n_) = -it.value();
        }
      }
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Solved DOUBLE AUGMENTED, status %1%, iterations %2%, residual %3%") %
                     s.toString() % info.iterations % info.residualNorm);
    } else if (m_ == 0) {
      s = PCG::solve(*this, r1, x, &info, nullptr, tolerance, maximalCondition_, factor);
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Solved UNCONSTRAINED, status %1%, iterations %2%, residual %3%") %
                     s.toString() % info.iterations % info.residualNorm);
    } else {
      // This state lives for one solve. It must exist before PCG starts, because initialPoint,
      // projectResidual and project all throw without it, and every way out of the try block
      // resets it.
      kktData_ = std::make_shared<KKTdata>();
      kktData_->solutionX = SparseVector(n_);
      kktData_->solutionLambda = SparseVector(m_);
      kktData_->rhsX = r1;
      kktData_->rhsLambda = r2;
      // The iteration runs on H alone. The constraints hold because initialPoint supplies a start
      // with B x = r2 and the preconditioner returns only steps with B p = 0, up to the inner
      // tolerance.
      s = PCG::solve(*this, r1, x, &info, this, tolerance, maximalCondition_, factor);
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Solved REDUCED, status %1%, iterations %2%") % s.toString() %
                     info.iterations);
      // After these three outcomes x is still a usable iterate, so multipliers are computed for it
      // as well.
      if (s == LSSolverEnums::SUCCESS || s == LSSolverEnums::ILL_CONDITIONED_MATRIX ||
          s == LSSolverEnums::MAXIMAL_ITERATIONS_REACHED) {
        SparseVector hx;
        client_->multiplyH(hx, x);
        // The first block row leaves B^T lambda = r1 - H x, with n equations for m unknowns. At
        // the constrained solution the right side lies in the range of B^T.
        const SparseVector t = r1 - hx;
        ModeScope scope(*this, RESTORATION);
        LSSolver restoration(*this, childLoggerData(), false, options_);
        const LSStatus ls = restoration.solve(this, nullptr, t, lambda, &info);
        if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
          logTrace(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Solved RESTORATION, status %1%, iterations %2%, residual %3%") %
                       ls.toString() % info.iterations % info.residualNorm);
      }
    }
  } catch (const SAINV::NotSPDMatrix&) {
    s = LSSolverEnums::NOT_POSITIVE_MATRIX;
  } catch (const IllConditionedMatrix&) {
    s = LSSolverEnums::ILL_CONDITIONED_MATRIX;
  } catch (const InfeasibleProblem&) {
    // Thrown by initialPoint. The PCG status says nothing about this case, so the overall status
    // is set here and the translation below is skipped.
    overall = INFEASIBLE_PROBLEM;
    logTrace(logger_, loggerData_, "Infeasibility detected");
  } catch (...) {
    kktData_.reset();
    throw;
  }
  kktData_.reset();
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Solved with PCG status %1%") % s.toString());
  if (overall == SUCCESS) {
    switch (s.value()) {
      case LSSolverEnums::ILL_CONDITIONED_MATRIX:
        overall = ILL_CONDITIONED_MATRIX;
        break;
      case LSSolverEnums::MAXIMAL_ITERATIONS_REACHED:
        overall = MAXIMAL_ITERATIONS_REACHED;
        break;
      case LSSolverEnums::NOT_SYMMETRIC_MATRIX:
        overall = NOT_SYMMETRIC_MATRIX;
        break;
      case LSSolverEnums::INTERNAL_ERROR:
        overall = INTERNAL_ERROR;
        break;
      case LSSolverEnums::BAD_PRECONDITIONER:
      case LSSolverEnums::NOT_POSITIVE_MATRIX:
        overall = WRONG_INERTIA;
        // Both outcomes contradict the positive definiteness the method relies on. The flag makes
        // later calls return at once instead of repeating the failed iteration.
        wrongInertia_ = true;
        break;
      default:
        break;
    }
  }
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Solved with overall status %1%") % overall.toString());
  return overall;
}

// Finds the starting x for the projected iteration by solving B x = r2, an m x n system, in its
// own mode.
bool KKTSolver::initialPoint(SparseVector& x) {
  if (!kktData_) throw Exception("KKTSolver: initial point outside a solve");
  IterativeSolutionInfo info;
  {
    ModeScope scope(*this, INITIAL_POINT);
    LSSolver solver(*this, childLoggerData(), false, options_);
    const LSStatus ls = solver.solve(this, nullptr, kktData_->rhsLambda, x, &info);
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Solved INITIAL_POINT, status %1%, iterations %2%, residual %3%") %
                   ls.toString() % info.iterations % info.residualNorm);
  }
  // The residual of the point itself: a direct least-squares solve reports none.
  SparseVector bx;
  client_->multiplyB(bx, x);
  const double residual = (bx - kktData_->rhsLambda).norm();
  // The bound of about 1.2e-7 is absolute, not relative to r2. The negated comparison also rejects
  // a NaN residual, which a plain greater-than test would let through.
  if (!(residual <= kSingleEps)) throw InfeasibleProblem("Inconsistent linear constraints");
  return true;
}

// Subtracts the B^T part found by the last projection. This leaves the next preconditioned vector
// unchanged in exact arithmetic, since the projection maps every B^T v to zero, but it keeps the
// residual small and so limits cancellation.
bool KKTSolver::projectResidual(SparseVector& r) {
  if (!kktData_) throw Exception("KKTSolver: residual projection outside a solve");
  if (kktData_->projectionCorrection.size() == 0) {
    SparseVector t;
    // An empty correction means no projection has run in this solve. The call is made only for its
    // side effect of filling the correction; t is discarded.
    applyPreconditioner(t, r);
  }
  r = r - kktData_->projectionCorrection;
  return true;
}

void KKTSolver::multiplyBGinvBt(SparseVector& out, const SparseVector& in) {
  SparseVector t;
  client_->multiplyBTransposed(t, in);
  if (!approximator_->isTrivial()) {
    SparseVector g;
    approximator_->applyGInverse(g, t);
    t = g;
  }
  client_->multiplyB(out, t);
}

// Computes G^{-1}(r - B^T v), where B G^{-1} B^T v = B G^{-1} r, so that B times the result is
// zero. With G = I, B = (1 1) and r = (3, 1): b = 4, B B^T = 2, v = 2, the correction is (2, 2)
// and the result (1, -1).
void KKTSolver::project(SparseVector& out, const SparseVector& in) {
  if (!kktData_) throw Exception("KKTSolver: projection outside a solve");
  // The copy lets in and out be the same vector.
  const SparseVector r = in;
  SparseVector b;
  if (approximator_->isTrivial()) {
    client_->multiplyB(b, r);
  } else {
    SparseVector g;
    approximator_->applyGInverse(g, r);
    client_->multiplyB(b, g);
  }
  // The tolerance tightens as b grows but stops at machine epsilon: a norm up to 1 gives 2.2e-13,
  // 100 gives 2.2e-15, and from 1000 on it stays at 2.2e-16.
  const double tau = std::max(kDoubleEps, (0.1 * kTenThousandEps) / std::max(1.0, b.norm()));
  IterativeSolutionInfo info;
  LSStatus s = LSSolverEnums::SUCCESS;
  {
    ModeScope scope(*this, PROJECTION);
    s = PCG::solve(*this, b, kktData_->projectionMultipliers, &info, nullptr, tau, maximalCondition_,
                   maximalIterations_);
    if (subproblemsVerbose_) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Solved PROJECTION, status %1%, iterations %2%, residual %3%") %
                     s.toString() % info.iterations % info.residualNorm);
    }
  }
  // The exceptions leave through the outer iteration to the handlers in solve, which turn the
  // first two into statuses. Running out of iterations is tolerated: the approximate multipliers
  // are used and the rebuild below is triggered.
  switch (s.value()) {
    case LSSolverEnums::NOT_POSITIVE_MATRIX:
      throw SAINV::NotSPDMatrix("Not SPD matrix");
    case LSSolverEnums::ILL_CONDITIONED_MATRIX:
      throw IllConditionedMatrix("Ill conditioned matrix");
    case LSSolverEnums::BAD_PRECONDITIONER:
    case LSSolverEnums::NOT_SYMMETRIC_MATRIX:
    case LSSolverEnums::INTERNAL_ERROR:
      throw Exception("Internal error in projection PCG");
    default:
      break;
  }
  client_->multiplyBTransposed(kktData_->projectionCorrection, kktData_->projectionMultipliers);
  out = r - kktData_->projectionCorrection;
  if (!approximator_->isTrivial()) {
    SparseVector g;
    approximator_->applyGInverse(g, out);
    out = g;
  }
  // Exact conjugate gradients need at most m steps, so several times m points to a weak factor.
  // With the default factor 3, m = 5 gives a threshold of 15.
  const double threshold = m_ * rebuildAlarmFactor_;
  if (preconditioner_ &&
      (s == LSSolverEnums::MAXIMAL_ITERATIONS_REACHED || static_cast<double>(info.iterations) > threshold) &&
      dropTolerance_ > 1e-7) {
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Too large iterations count %1% (threshold %2%), rebuild preconditioner") %
              info.iterations % threshold);
    dropTolerance_ *= readOption<double>(options_, kLSPrefix + "tolerance_reduction_factor", 0.1);
    // This runs after the projection scope has closed, as the build opens a scope of its own. The
    // new factor serves the next inner solve; the result in out stays as computed.
    buildPreconditioner(false, -1);
  }
}

// Applies the inverse of [[G + 2 B^T C^{-1} B, B^T], [B, C]], the outer matrix with G in place of
// H, by eliminating one block and solving for the other with an inner PCG.
void KKTSolver::applyCondensedPreconditioner(SparseVector& y, const SparseVector& x) {
  const bool trivial = approximator_->isTrivial();
  SparseVector a(n_), b(m_);
  for (SparseVector::InnerIterator it(x); it; ++it) {
    if (it.index() < n_) {
      a.insertBack(it.index()) = it.value();
    } else {
      b.insertBack(it.index() - n_) = it.value();
    }
  }
  auto gInverse = [&](const SparseVector& v) {
    if (trivial) return v;
    SparseVector g;
    approximator_->applyGInverse(g, v);
    return g;
  };
  const bool condensedC = m_ < n_;
  SparseVector u, rhs, xi, zeta, t;
  client_->multiplyBTransposed(u, scaled(b, cDiagonal_, true));
  // Substituting zeta = C^{-1}(b - B xi) into the first row leaves a - u on the right. Eliminating
  // xi instead uses B xi = b - C zeta, which takes 2u away and leaves G xi = a - 2u + B^T zeta.
  const SparseVector aPrime = condensedC ? SparseVector(a - 2.0 * u) : SparseVector(a - u);
  if (condensedC) {
    const SparseVector s = gInverse(aPrime);
    client_->multiplyB(t, s);
    rhs = b - t;
  } else {
    rhs = aPrime;
  }
  IterativeSolutionInfo info;
  LSStatus status = LSSolverEnums::SUCCESS;
  SparseVector solution;
  {
    ModeScope scope(*this, condensedC ? CONDENSED_C : CONDENSED_G);
    status =
        PCG::solve(*this, rhs, solution, &info, nullptr, 0.1 * kTenThousandEps, maximalCondition_, maximalIterations_);
    if (subproblemsVerbose_) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Solved %1%, status %2%, iterations %3%, residual %4%") %
                     (condensedC ? "CONDENSED_C" : "CONDENSED_G") % status.toString() % info.iterations %
                     info.residualNorm);
    }
  }
  // An ill-conditioned stop is accepted here along with the iteration limit, whereas project
  // throws for it.
  switch (status.value()) {
    case LSSolverEnums::NOT_POSITIVE_MATRIX:
      throw SAINV::NotSPDMatrix("Not SPD matrix");
    case LSSolverEnums::BAD_PRECONDITIONER:
    case LSSolverEnums::NOT_SYMMETRIC_MATRIX:
    case LSSolverEnums::INTERNAL_ERROR:
      throw Exception("Internal error in projection PCG");
    default:
      break;
  }
  if (condensedC) {
    zeta = solution;
    client_->multiplyBTransposed(t, zeta);
    xi = gInverse(aPrime + t);
  } else {
    xi = solution;
    client_->multiplyB(t, xi);
    // The eliminated block is recovered from the second row, B xi + C zeta = b.
    zeta = scaled(SparseVector(b - t), cDiagonal_, true);
  }
  y = SparseVector(n_ + m_);
  for (SparseVector::InnerIterator it(xi); it; ++it) y.insertBack(it.index()) = it.value();
  for (SparseVector::InnerIterator it(zeta); it; ++it) y.insertBack(n_ + it.index()) = it.value();
  // The size of the condensed system takes the place that m has in project.
  const double threshold = (condensedC ? m_ : n_) * rebuildAlarmFactor_;
  if (preconditioner_ &&
      (status == LSSolverEnums::MAXIMAL_ITERATIONS_REACHED || static_cast<double>(info.iterations) > threshold) &&
      dropTolerance_ > 1e-7) {
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Too large iterations count %1% (threshold %2%), rebuild preconditioner") %
              info.iterations % threshold);
    dropTolerance_ *= readOption<double>(options_, kLSPrefix + "tolerance_reduction_factor", 0.1);
    buildPreconditioner(false, -1);
  }
}

// The range test relies on KKT being the lowest and CONDENSED_C the highest value of the mode
// enumeration.
void KKTSolver::requireMode() const {
  if (operatorMode_ < KKT || operatorMode_ > CONDENSED_C) throw Exception("Should NOT be here");
}

int KKTSolver::rows() const {
  requireMode();
  switch (operatorMode_) {
    case KKT:
      // With C = 0 the outer iteration works on x alone and lambda is recovered afterwards, hence
      // n rather than n + m.
      return cIsZero_ ? n_ : n_ + m_;
    case B_GINV_BT:
    case C_PLUS_B_GINV_BT:
    case INITIAL_POINT:
    case PROJECTION:
    case CONDENSED_C:
      return m_;
    default:
      return n_;
  }
}

// Only two modes are rectangular: INITIAL_POINT is B, m x n, and RESTORATION is its transpose, n x
// m.
int KKTSolver::columns() const {
  const int r = rows();
  if (operatorMode_ == INITIAL_POINT) return n_;
  if (operatorMode_ == RESTORATION) return m_;
  return r;
}

EnumWrapper<LSSolverEnums::MatrixTypeEnum> KKTSolver::matrixType() const {
  requireMode();
  if (operatorMode_ == INITIAL_POINT || operatorMode_ == RESTORATION) return LSSolverEnums::GENERIC;
  return LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE;
}

void KKTSolver::multiply(SparseVector& out, const SparseVector& in) {
  requireMode();
  if (in.size() != columns()) throw Exception("KKTSolver: multiply with a vector of wrong length");
  switch (operatorMode_) {
    case KKT:
      if (cIsZero_ || m_ == 0) {
        client_->multiplyH(out, in);
      } else {
        // [[H + 2 B^T C^-1 B, B^T], [B, C]] (x, z).
        SparseVector x = in.head(n_), z(m_), t, hx, top;
        for (SparseVector::InnerIterator it(in); it; ++it) {
          if (it.index() >= n_) z.insertBack(it.index() - n_) = it.value();
        }
        client_->multiplyB(t, x);
        // Collecting 2 C^{-1} B x + z first means the whole product needs just one multiplication
        // each by H, B and B^T.
        const SparseVector u = 2.0 * scaled(t, cDiagonal_, true) + z;
        client_->multiplyBTransposed(top, u);
        client_->multiplyH(hx, x);
        top = top + hx;
        const SparseVector bottom = t + scaled(z, cDiagonal_, false);
        out = SparseVector(n_ + m_);
        for (SparseVector::InnerIterator it(top); it; ++it) out.insertBack(it.index()) = it.value();
        for (SparseVector::InnerIterator it(bottom); it; ++it) out.insertBack(n_ + it.index()) = it.value();
      }
      return;
    case B_GINV_BT:
      multiplyBGinvBt(out, in);
      // The small shift keeps the matrix numerically positive definite for the factorization when
      // rows of B are nearly dependent. PROJECTION omits it, so the shift affects the
      // preconditioner but not the system being solved.
      out = out + kTenThousandEps * in;
      return;
    case H:
      client_->multiplyH(out, in);
      return;
    case G_PLUS_BT_CINV_B:
    // The build mode and the solve mode share one operator, so the factor approximates exactly the
    // matrix the inner PCG works on. The same holds for the C_PLUS_B_GINV_BT pair below.
    case CONDENSED_G: {
      SparseVector t, g;
      client_->multiplyB(t, in);
      client_->multiplyBTransposed(out, scaled(t, cDiagonal_, true));
      approximator_->applyG(g, in);
      out = out + g;
      return;
    }
    case C_PLUS_B_GINV_BT:
    case CONDENSED_C:
      multiplyBGinvBt(out, in);
      out = out + scaled(in, cDiagonal_, false);
      return;
    case INITIAL_POINT:
      client_->multiplyB(out, in);
      return;
    case PROJECTION:
      multiplyBGinvBt(out, in);
      return;
    default:  // RESTORATION
      client_->multiplyBTransposed(out, in);
      return;
  }
}

void KKTSolver::multiplyTransposed(SparseVector& out, const SparseVector& in) {
  requireMode();
  if (operatorMode_ == INITIAL_POINT) {
    if (in.size() != m_) throw Exception("KKTSolver: multiplyTransposed with a vector of wrong length");
    client_->multiplyBTransposed(out, in);
  } else if (operatorMode_ == RESTORATION) {
    if (in.size() != n_) throw Exception("KKTSolver: multiplyTransposed with a vector of wrong length");
    client_->multiplyB(out, in);
  } else {
    // All other modes are symmetric, so the plain product serves, including its length check.
    multiply(out, in);
  }
}

EnumWrapper<LSSolverEnums::PreconditionerTypeEnum> KKTSolver::preconditionerType() const {
  requireMode();
  // With constraints the outer preconditioner is itself an inner solve, so it is available even
  // when no SAINV factor exists. The inner modes depend on that factor.
  if (operatorMode_ == KKT && m_ > 0) return LSSolverEnums::SYMMETRIC_PRECONDITIONER;
  if (operatorMode_ == KKT || operatorMode_ == PROJECTION || operatorMode_ == CONDENSED_G ||
      operatorMode_ == CONDENSED_C) {
    return preconditioner_ ? LSSolverEnums::SYMMETRIC_PRECONDITIONER : LSSolverEnums::EMPTY_PRECONDITIONER;
  }
  return LSSolverEnums::EMPTY_PRECONDITIONER;
}

void KKTSolver::applyPreconditioner(SparseVector& out, const SparseVector& in) {
  requireMode();
  // Inner modes and the unconstrained case apply the factor directly. Only the outer constrained
  // iteration goes on to the inner solves below.
  if (operatorMode_ != KKT || m_ == 0) {
    if (!preconditioner_) throw Exception("Should NOT ask for empty preconditioner");
    preconditioner_->apply(out, in, false);
    return;
  }
  if (!cIsZero_) {
    applyCondensedPreconditioner(out, in);
    return;
  }
  project(out, in);
  // An exact projection gives out.in >= 0, so a negative value shows that the inexact inner solve
  // has let errors dominate, and the result is projected once more.
  if (out.dot(in) < 0.0) {
    const SparseVector multipliers = kktData_->projectionMultipliers;
    const SparseVector correction = kktData_->projectionCorrection;
    SparseVector t;
    project(t, out);
    out = t;
    // The second projection has overwritten both fields with values for out. projectResidual needs
    // those belonging to in, so they are put back.
    kktData_->projectionMultipliers = multipliers;
    kktData_->projectionCorrection = correction;
  }
}

void KKTSolver::applyPreconditionerTransposed(SparseVector& out, const SparseVector& in) {
  requireMode();
  if (operatorMode_ == INITIAL_POINT || operatorMode_ == RESTORATION) {
    if (!preconditioner_) throw Exception("Should NOT ask for empty preconditioner");
    preconditioner_->apply(out, in, operatorMode_ == INITIAL_POINT);
    return;
  }
  applyPreconditioner(out, in);
}

// The client must already hold the new constraint, and in last place. Any other count returns
// false and leaves the solver untouched.
bool KKTSolver::update() {
  if (client_->constraintsCount() != m_ + 1) return false;
  ++m_;
  if (!cIsZero_) client_->cDiagonal(cDiagonal_);
  // A new constraint can cure wrong inertia. H = diag(1, -1) alone counts 1/1/0 instead of 2/0/0,
  // but with the row B = (0 1) the system counts 2/1/0, as required. The steps below set the flag
  // again if needed.
  wrongInertia_ = false;
  if (directFactorization_) {
    SparseVector r;
    client_->multiplyBTransposed(r, unit(m_, m_ - 1));
    // The new column of K holds the constraint row in its first n places; the rest, including the
    // new diagonal entry, stays zero because C = 0.
    Eigen::VectorXd v = Eigen::VectorXd::Zero(n_ + m_);
    for (SparseVector::InnerIterator it(r); it; ++it) v[it.index()] = it.value();
    directFactorization_->update(v);
    checkInertia(*directFactorization_, "Update");
  } else {
    // Updating in place suits only B G^{-1} B^T, which gains one row and column. At m = 1 the
    // former matrix was the n x n one, if any, so a fresh build is needed.
    buildPreconditioner(preconditioner_ && m_ > 1 && cIsZero_, -1);
  }
  return true;
}

// The client must already have dropped the constraint, while index is its position before removal
// and is therefore checked against the old m.
bool KKTSolver::downdate(int index) {
  if (client_->constraintsCount() != m_ - 1 || index < 0 || index >= m_) return false;
  --m_;
  if (!cIsZero_) client_->cDiagonal(cDiagonal_);
  wrongInertia_ = false;
  if (directFactorization_) {
    // Constraints come after the n variables in K, so constraint index sits at row n + index.
    directFactorization_->downdate(n_ + index);
    checkInertia(*directFactorization_, "Downdate");
  } else {
    // When the last constraint goes, the matrix kind changes from B G^{-1} B^T to H or none, so
    // the factor cannot be carried over.
    buildPreconditioner(preconditioner_ && m_ > 1 && cIsZero_, index);
  }
  return true;
}

}  // namespace opt
}  // namespace qx
