/*
 * Poses the search for a step d from the underlying adapter's current point as a nonlinear problem
 * of its own, built from linear or quadratic models of the live objectives and constraints. The
 * constructor fixes the variables, rows, bounds and row scales; the evaluation methods then work
 * from these alone, asking the views only for curvature. Getters cache results for the current
 * point, and moving the point drops them. Constraint evaluation also records the best feasible
 * point, which flushQueries falls back on. Where both locks are needed, boundsMutex_ is taken
 * before stateMutex_.
 */
#include "opt/nlp/DescentDirectionNLPAdapter.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <sstream>

namespace qx::opt {

namespace {

constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kFltEpsilon = 1.1920928955078125e-07;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

// A null matrix or a row outside it gives zeros, and entries at or beyond column n are dropped, so
// the result has exactly n coefficients.
Eigen::VectorXd denseRow(const GradientMatrix* m, int row, Eigen::Index n) {
  Eigen::VectorXd v = Eigen::VectorXd::Zero(n);
  if (!m || row < 0 || row >= m->rows()) return v;
  for (GradientMatrix::InnerIterator it(*m, row); it; ++it) {
    if (it.col() < n) v[it.col()] = it.value();
  }
  return v;
}

// Zero counts as positive, so the bound formulas that use this never lose their regulator term.
double signOf(double v) { return v < 0.0 ? -1.0 : 1.0; }


// Work vectors of the objective's value, gradient and curvature, one set per thread: the
// inner solver asks for them at every trial point, and allocating each anew cost more than
// their arithmetic. A set already lent out (a nested call on the same thread) is not lent
// twice: the borrower then gets a vector of its own.
class ScratchVector {
 public:
  // lent_ is settled from the busy flag before the flag is set, which needs pool_ to be declared
  // ahead of it. A borrower that finds the slot busy leaves the flag alone, so only the one that
  // set it clears it.
  explicit ScratchVector(int slot) : pool_(pool()), slot_(slot), lent_(!pool_.busy[size_t(slot)]) {
    if (lent_) pool_.busy[size_t(slot)] = true;
  }
  ~ScratchVector() {
    if (lent_) pool_.busy[size_t(slot_)] = false;
  }
  // A copy would clear the busy flag while the first borrower still uses the vector.
  ScratchVector(const ScratchVector&) = delete;
  ScratchVector& operator=(const ScratchVector&) = delete;
  // The pooled vector keeps the size and contents of its last use, so a borrower has to assign it
  // before reading.
  Eigen::VectorXd& get() { return lent_ ? pool_.vectors[size_t(slot_)] : own_; }

  // Code that runs nested uses different slots: objectiveValue may hold the first four while
  // applyRowHessian takes kRowHessian. kSlots only sizes the arrays.
  enum Slot { kPoint, kProjected, kWeights, kCurvature, kRowHessian, kSlots };

 private:
  struct Pool {
    std::array<Eigen::VectorXd, kSlots> vectors;
    std::array<bool, kSlots> busy{};
  };
  static Pool& pool() {
    thread_local Pool p;
    return p;
  }
  Pool& pool_;
  int slot_;
  bool lent_;
  Eigen::VectorXd own_;
};

}  // namespace

// Works in a fixed order: form and sizes, gradient rows, step bounds, row bounds, start point, row
// scales measured at that point, and last a check of the finished state. The lists of live indices
// are kept as raw pointers and read after construction, so they must outlive the adapter; the
// gradient matrices are copied into dense rows and are not needed again.
DescentDirectionNLPAdapter::DescentDirectionNLPAdapter(
    std::shared_ptr<MOPAdapterInterface> multiObjectiveView, std::shared_ptr<NLPAdapterInterface> singleObjectiveView,
    std::shared_ptr<AdapterInterface> underlying, const LoggerDataPtr& loggerData,
    const GradientMatrix* objectivesGradients, const GradientMatrix* constraintsGradients,
    const std::vector<int>* liveObjectives, const std::vector<int>* liveConstraints,
    std::shared_ptr<const Eigen::MatrixXd> deadSpace, bool quadratic, double trust, bool zeroLimits, bool regularize,
    bool boxed, double quadraticPenalty, double activeTolerance, double relaxationWeight,
    std::shared_ptr<const Eigen::VectorXd> initialStep, const double* initialLevel, bool useInitialStep)
    : mop_(std::move(multiObjectiveView)),
      nlpView_(std::move(singleObjectiveView)),
      underlying_(std::move(underlying)),
      liveObjectives_(liveObjectives),
      liveConstraints_(liveConstraints),
      basis_(std::move(deadSpace)),
      quadratic_(quadratic),
      zeroLimits_(zeroLimits),
      boxed_(boxed),
      trust_(trust),
      penalty_(std::fabs(quadraticPenalty)),
      activeTolerance_(activeTolerance),
      rho_(relaxationWeight),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::DescentDirection)),
      bestValue_(kFltMax),
      leastInfeasibility_(kFltMax),
      leastInfeasibilityObjective_(kFltMax) {
  // The list is static because its address is stored; later code can then read both lists without
  // a null test.
  static const std::vector<int> kNone;
  if (!liveObjectives_) liveObjectives_ = &kNone;
  if (!liveConstraints_) liveConstraints_ = &kNone;
  AdapterInterface& below = *underlying_;
  // 1. to 5.
  active_ = *below.currentActiveConstraints(activeTolerance_);
  // Without live constraints there is nothing to relax. Zero is a valid weight, so a negative
  // value is what switches the relaxed form off.
  if (liveConstraints_->empty()) rho_ = -1.0;
  const bool relaxedForm = rho_ >= 0.0;
  regularize_ = regularize && !active_.empty();
  // A quadratic model limits the step by a row on its length. A linear model gets a box instead,
  // further down, which keeps all its rows linear.
  trustRow_ = quadratic_ && !relaxedForm && trust_ > 0.0;
  trust2_ = trust_ * trust_;
  // With several objectives a level variable t is minimised and each objective model must stay
  // below it. With at most one, its model is minimised directly and t is left out.
  reduced_ = liveObjectives_->size() <= 1;
  // Regularization acts through the column of t, so a live constraint active on one side forces
  // the full form even for a single objective.
  if (reduced_ && regularize_) {
    for (const auto& record : active_) {
      if (record.second.value() == ACTIVE_CONSTRAINT_BOTH) continue;
      if (std::find(liveConstraints_->begin(), liveConstraints_->end(), record.first) != liveConstraints_->end()) {
        reduced_ = false;
        break;
      }
    }
  }
  // 6. Sizes and the variables.
  n_ = below.dimension();
  nObj_ = reduced_ ? 0 : static_cast<int>(liveObjectives_->size());
  nCon_ = static_cast<int>(liveConstraints_->size());
  // The variables are laid out as the step, then the level, then one relaxation variable per live
  // constraint. With 3 coordinates, 2 objectives and 2 relaxed constraints, N_ = 3 + 1 + 2 = 6 and
  // m_ = 2 + 2 = 4. Rows run objectives, constraints, trust; the index arithmetic in every
  // evaluation method depends on both orders.
  N_ = n_ + (reduced_ ? 0 : 1) + (relaxedForm ? nCon_ : 0);
  m_ = nObj_ + nCon_ + (trustRow_ ? 1 : 0);
  point_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(N_));
  types_ = std::make_shared<VariableTypes>(static_cast<size_t>(N_), CONTINUOUS);
  lower_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(N_, -kFltMax));
  upper_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(N_, kFltMax));
  zeros_ = std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Zero(N_));
  value_ = std::make_shared<double>(kFltMax);
  // The gradient rows.
  for (int j = 0; j < static_cast<int>(liveObjectives_->size()); ++j)
    objectiveRows_.push_back(denseRow(objectivesGradients, objectiveViewIndex(j), n_));
  // In the reduced form this is the gradient of the single objective. In the full form the
  // gradients act through the rows, so the next line clears it.
  reducedObjective_ = objectiveRows_.empty() ? Eigen::VectorXd::Zero(n_) : objectiveRows_[0];
  if (!reduced_) reducedObjective_ = Eigen::VectorXd::Zero(n_);
  for (int k : *liveConstraints_) constraintRows_.push_back(denseRow(constraintsGradients, k, n_));
  // 7. and 8.
  objectiveLinearity_ = (reduced_ && quadratic_) || basis_ || relaxedForm ? ExternalUserProblemEnums::QUADRATIC
                                                                          : ExternalUserProblemEnums::LINEAR;
  setUnderlyingAdapter(underlying_);
  // The reduced form has no level column for the regularization entries to go into.
  if (reduced_) regularize_ = false;
  // 9. to 11. The step bounds.
  const Eigen::VectorXd lb = *below.lowerBounds();
  const Eigen::VectorXd ub = *below.upperBounds();
  const Eigen::VectorXd x0 = *below.currentPoint();
  // When a gradient in use is framed, bounds are tested for activity with the trust of the frame;
  // otherwise -1 is passed.
  const bool framed = (nCon_ > 0 && below.hasFramedConstraintsGradients()) ||
                      (mop_ ? mop_->hasFramedObjectivesGradients() : nlpView_->hasFramedObjectiveGradient());
  const ActiveSet bounds = *below.currentActiveBounds(framed ? below.frameTrust() : -1.0);
  activeBoundsCount_ = bounds.size();
  // Only active bounds restrict the step here: at a lower bound the coordinate may not fall, at an
  // upper one it may not rise, and with both active it is fixed at 0. Other coordinates stay free
  // however near their bounds are.
  if (!boxed_) {
    for (const auto& bound : bounds) {
      if (bound.first < 0 || bound.first >= n_) continue;
      if (bound.second.value() != ACTIVE_CONSTRAINT_UPPER) (*lower_)[bound.first] = 0.0;
      if (bound.second.value() != ACTIVE_CONSTRAINT_LOWER) (*upper_)[bound.first] = 0.0;
    }
  } else {
    // The boxed form keeps the whole step inside the original bounds. With bounds 0 and 1 and a
    // current value of 0.25, the step may run from -0.25 to 0.75.
    for (int i = 0; i < n_; ++i) {
      if (!chain::isMinusInfinity(lb[i])) (*lower_)[i] = lb[i] - x0[i];
      if (!chain::isPlusInfinity(ub[i])) (*upper_)[i] = ub[i] - x0[i];
    }
  }
  // 12. The trust norm.
  if (!quadratic_ && trust_ > 0.0) {
    // Limiting each of n_ coordinates to trust_ / n_ keeps the sum of their magnitudes within
    // trust_. For trust 1 and 4 coordinates each limit is 0.25; tighter limits set above are kept.
    const double delta = trust_ / n_;
    for (int i = 0; i < n_; ++i) {
      (*lower_)[i] = std::max((*lower_)[i], -delta);
      (*upper_)[i] = std::min((*upper_)[i], delta);
    }
  }
  // 13.
  if (!reduced_ && liveObjectives_->empty()) (*lower_)[n_] = 0.0;
  // 14. A basis of coordinate vectors fixes coordinates.
  if (basis_ && basis_->cols() > 0) {
    // For columns of unit length, a largest entry of exactly 1 means that the other entries are 0,
    // so the column is a coordinate axis. Fixing that coordinate at 0 then replaces the
    // projection, and the basis can go.
    const Eigen::VectorXd largest = basis_->cwiseAbs().colwise().maxCoeff().transpose();
    if (largest.maxCoeff() == 1.0 && largest.minCoeff() == 1.0) {
      for (Eigen::Index c = 0; c < basis_->cols(); ++c) {
        Eigen::Index row = 0;
        basis_->col(c).cwiseAbs().maxCoeff(&row);
        (*lower_)[row] = (*upper_)[row] = 0.0;
      }
      basis_.reset();
      // The basis brings a quadratic term into the objective. With the basis gone, the linearity
      // is chosen again without it.
      if (relaxedForm) {
        objectiveLinearity_ = ExternalUserProblemEnums::QUADRATIC;
      } else if (reduced_) {
        objectiveLinearity_ = quadratic_ ? ExternalUserProblemEnums::QUADRATIC : ExternalUserProblemEnums::LINEAR;
      } else {
        objectiveLinearity_ = ExternalUserProblemEnums::LINEAR;
      }
    }
  } else {
    // A basis without columns is dropped too, so from here on a non-null basis_ has at least one
    // column.
    basis_.reset();
  }
  // 15.
  if (penalty_ > 0.0 && objectiveLinearity_.value() == ExternalUserProblemEnums::LINEAR)
    objectiveLinearity_ = ExternalUserProblemEnums::QUADRATIC;
  // 16. The rows.
  tolerances_ = std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Constant(m_, kFltEpsilon));
  rowLower_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(m_, -kFltMax));
  rowUpper_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(m_, kFltMax));
  rowLinearity_ = std::make_shared<LinearityTypes>(static_cast<size_t>(m_), ExternalUserProblemEnums::LINEAR);
  // The scales must be 1 until the start point is known, because the evaluation that determines
  // them divides by them.
  scales_ = Eigen::VectorXd::Ones(m_);
  signs_.assign(static_cast<size_t>(nCon_), 0);
  if (m_ > 0) {
    if (quadratic_) {
      for (int i = 0; i < m_; ++i) {
        if (rowHasCurvature(i)) (*rowLinearity_)[size_t(i)] = ExternalUserProblemEnums::QUADRATIC;
      }
    }
    // An objective row holds its model minus t, so an upper limit of 0 makes t a ceiling on every
    // objective model.
    for (int j = 0; j < nObj_; ++j) (*rowUpper_)[j] = 0.0;
    if (nCon_ > 0) {
      const Eigen::VectorXd L = *below.constraintsLowerBounds();
      const Eigen::VectorXd U = *below.constraintsUpperBounds();
      const Eigen::VectorXd c = *below.constraintsValues();
      for (int j = 0; j < nCon_; ++j) {
        const int k = (*liveConstraints_)[size_t(j)];
        const double S = below.constraintRegulator(k);
        double lower = L[k];
        double upper = U[k];
        if (!chain::isMinusInfinity(lower)) {
          // Tightens the bound by the regulator S, relatively for large bounds and absolutely for
          // small ones. The result b satisfies b - S * max(|b|, 1) = L: with S = 0.01, L = 100
          // gives 100 / 0.99 = 101.01 and L = 0.5 gives 0.51. Both branches give the same value
          // where they meet, so the bound does not jump.
          lower = (lower < -1.0 - S || lower > 1.0 - S) && S < 1.0 ? lower / (1.0 - signOf(lower) * S) : lower + S;
          // The row models only the change caused by the step, so the present value of the
          // constraint moves into the limit.
          lower -= c[k];
        }
        if (!chain::isPlusInfinity(upper)) {
          // Mirror image of the lower side: with S = 0.01, U = 100 becomes 100 / 1.01 = 99.01, and
          // U = 0.5 becomes 0.49.
          upper = (upper < S - 1.0 || upper > S + 1.0) && S < 1.0 ? upper / (1.0 + signOf(upper) * S) : upper - S;
          upper -= c[k];
        }
        // Tightening can push the two sides past each other, as it does for an equality. With L =
        // U = c = 0 and S = 0.1 they become 0.1 and -0.1, and both collapse to the midpoint 0.
        if (upper < lower) lower = upper = (lower + upper) / 2.0;
        (*rowLower_)[nObj_ + j] = lower;
        (*rowUpper_)[nObj_ + j] = upper;
      }
      if (!zeroLimits_ || active_.empty()) zeroLimits_ = false;
      // This comes after the limits were shifted by the current values, since it replaces the
      // active side outright. The limit 0 then asks only that the step does not push an active
      // constraint further towards its bound, not that it restores a distance.
      if (zeroLimits_ || regularize_) {
        const ConstLinearityTypesPtr linearity = below.constraintsLinearity();
        for (int j = 0; j < nCon_; ++j) {
          const int k = (*liveConstraints_)[size_t(j)];
          auto it = std::find_if(active_.begin(), active_.end(), [k](const auto& r) { return r.first == k; });
          if (it == active_.end()) continue;
          const bool nonlinear = (*linearity)[size_t(k)].value() != ExternalUserProblemEnums::LINEAR;
          switch (it->second.value()) {
            case ACTIVE_CONSTRAINT_LOWER:
              if (zeroLimits_) (*rowLower_)[nObj_ + j] = 0.0;
              // The sign puts t into the row so that a negative level demands real movement away
              // from the bound. With limit 0 the row reads a*d + t >= 0, so t = -0.1 needs a*d >=
              // 0.1. Linear constraints are left without it.
              if (regularize_ && nonlinear) signs_[size_t(j)] = 1;
              break;
            case ACTIVE_CONSTRAINT_UPPER:
              if (zeroLimits_) (*rowUpper_)[nObj_ + j] = 0.0;
              if (regularize_ && nonlinear) signs_[size_t(j)] = -1;
              break;
            // A constraint active on both sides becomes an equality on the step and gets no sign,
            // as there is no side to move away to.
            default:
              if (zeroLimits_) (*rowLower_)[nObj_ + j] = (*rowUpper_)[nObj_ + j] = 0.0;
              break;
          }
        }
      }
    } else {
      zeroLimits_ = false;
    }
    if (trustRow_) (*rowUpper_)[m_ - 1] = 0.0;
  }
  // 17. The start point.
  Eigen::VectorXd& x = *point_;
  if (useInitialStep && initialStep) {
    // The given step may be shorter or longer than n_; coordinates it does not cover stay 0.
    x.head(std::min<Eigen::Index>(n_, initialStep->size())) =
        initialStep->head(std::min<Eigen::Index>(n_, initialStep->size()));
    if (!reduced_ && initialLevel) x[n_] = *initialLevel;
  } else if (reduced_ && m_ == 0) {
    // Without rows a good start can be computed directly: the negative gradient, clipped to the
    // bounds, multiplied by the inverse Hessian and clipped again. The projections keep dead
    // directions out before and after the product.
    Eigen::VectorXd d = project(-reducedObjective_);
    x.head(n_) = d;
    x = x.cwiseMax(*lower_).cwiseMin(*upper_);
    Eigen::VectorXd v = x;
    applyRowHessian(v, -1, true);
    x.head(n_) = project(v.head(n_));
    x = x.cwiseMax(*lower_).cwiseMin(*upper_);
  }
  if (trustRow_) {
    // Shrinks the whole step instead of clipping coordinates, which keeps its direction: a norm of
    // 4 with trust 2 halves every coordinate.
    const double norm = x.head(n_).norm();
    if (norm > trust_) x.head(n_) *= trust_ / norm;
  }
  x = x.cwiseMax(*lower_).cwiseMin(*upper_);
  // 18. Row scales.
  if (m_ > 0) {
    Eigen::VectorXd values;
    // The row limits must already be in place, because this call also tests the point for
    // feasibility and may record it.
    evaluateConstraints(x, values);
    for (int i = 0; i < m_; ++i) {
      // Brings large rows down to a magnitude of 100 at the start point and leaves the others
      // alone: a value of 500 gets scale 5, a value of 50 gets scale 1.
      scales_[i] = std::max(1.0, std::fabs(values[i]) / 100.0);
      // Infinite limits are not divided, since a scaled one would no longer be recognised as
      // infinite.
      if (!chain::isMinusInfinity((*rowLower_)[i])) (*rowLower_)[i] /= scales_[i];
      if (!chain::isPlusInfinity((*rowUpper_)[i])) (*rowUpper_)[i] /= scales_[i];
    }
  }
  // 19. and 20.
  invalidate();
  bool valid = isStateValid(true);
  if (valid) {
    const double f = currentObjectiveValue();
    // The comparison is false for NaN as well, so it rejects NaN, infinity and overflow beyond the
    // float range together.
    valid = std::fabs(f) <= kFltMax;
  }
  if (valid) {
    const ConstVectorPtr g = objectiveGradient();
    for (Eigen::Index i = 0; i < g->size() && valid; ++i) valid = Numerics::isFinite((*g)[i]);
  }
  if (!valid) throw NaN_Inf_Problem("Construction failed");
  // 21.
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
    qv::toolbox::text::ClassicStringStream text;
    text << "Inited for: " << (quadratic_ ? "QUADRATIC" : "LINEAR") << " " << (reduced_ ? "REDUCED" : "ORIGINAL")
         << " ";
    if (relaxedForm) text << "[relaxed with " << rho_ << "] ";
    std::vector<const char*> flags;
    if (zeroLimits_) flags.push_back("ZERO_LIMITS");
    if (regularize_) flags.push_back("REGULARIZED");
    if (boxed_) flags.push_back("BOXED");
    if (penalty_ > 0.0) flags.push_back("QUAD_PENALTY");
    if (!flags.empty()) {
      text << "[";
      for (size_t i = 0; i < flags.size(); ++i) text << (i ? " " : "") << flags[i];
      text << "]";
    }
    text << ", Nactive " << active_.size() << ", "
         << ", NactiveX " << activeBoundsCount_ << ", ";
    if (!reduced_) text << "Nlive " << nObj_ << ", ";
    text << "NliveC " << nCon_ << ", "
         << "trust ";
    // Mirrors the two ways of limiting the step: a radius for the quadratic model, a limit per
    // coordinate for the linear one.
    if (trustRow_) {
      text << "radius " << trust_;
    } else if (!quadratic_ && trust_ > 0.0) {
      text << "norm " << trust_ / n_;
    } else {
      text << "NO";
    }
    if (basis_) text << "\nDead space dimensionality " << basis_->cols();
    logger_->write(LoggingLevelEnum::Trace, text.str());
  }
}

DescentDirectionNLPAdapter::~DescentDirectionNLPAdapter() = default;

// Translates a row of this problem into an objective index of the multi-objective view. Without
// that view, or with no live objective, the answer is 0.
int DescentDirectionNLPAdapter::objectiveViewIndex(int row) const {
  if (!mop_) return 0;
  return row < static_cast<int>(liveObjectives_->size()) ? (*liveObjectives_)[size_t(row)] : 0;
}

// Removes the part of v that lies in the dead space. The formula is a projection only if the
// columns of the basis are orthonormal; without a basis v comes back unchanged.
Eigen::VectorXd DescentDirectionNLPAdapter::project(const Eigen::VectorXd& v) const {
  if (!basis_) return v;
  return v - *basis_ * (basis_->transpose() * v);
}

// Index -1 stands for the objective of the reduced form. There nObj_ is 0, so index 0 already
// means the first constraint and only a negative index reaches the objective.
bool DescentDirectionNLPAdapter::rowHasCurvature(int i) {
  if (i < 0 || i < nObj_) {
    const int row = i < 0 ? 0 : i;
    if (mop_) return !liveObjectives_->empty() && mop_->hasObjectiveHessian(objectiveViewIndex(row));
    return nlpView_->hasObjectiveHessian();
  }
  // The trust row is quadratic by construction. It is tested before the constraint lookup, which
  // would otherwise read past the list of live constraints.
  if (i == nObj_ + nCon_) return true;
  if (i >= m_) return false;
  const int k = (*liveConstraints_)[size_t(i - nObj_)];
  const ConstLinearityTypesPtr linearity = underlying_->constraintsLinearity();
  if ((*linearity)[size_t(k)].value() == ExternalUserProblemEnums::LINEAR) return false;
  return underlying_->hasConstraintHessian(k);
}

// Replaces the first n_ entries of v by the Hessian of row i, or its inverse, times them; level
// and relaxation entries stay as they are. The product is neither projected nor divided by the row
// scale, so callers do that where they need it.
void DescentDirectionNLPAdapter::applyRowHessian(Eigen::VectorXd& v, int i, bool inverse) {
  ScratchVector scratch(ScratchVector::kRowHessian);
  Eigen::VectorXd& u = scratch.get();
  u = v.head(n_);
  if (i < 0 || i < nObj_) {
    const int row = i < 0 ? 0 : i;
    if (mop_) {
      if (inverse) {
        mop_->multiplyByObjectiveInverseHessian(u, objectiveViewIndex(row));
      } else {
        mop_->multiplyByObjectiveHessian(u, objectiveViewIndex(row));
      }
    } else if (inverse) {
      nlpView_->multiplyByObjectiveInverseHessian(u);
    } else {
      nlpView_->multiplyByObjectiveHessian(u);
    }
  } else if (i < nObj_ + nCon_) {
    const int k = (*liveConstraints_)[size_t(i - nObj_)];
    if (inverse) {
      underlying_->multiplyByConstraintInverseHessian(u, k);
    } else {
      underlying_->multiplyByConstraintHessian(u, k);
    }
  } else {
    // The trust row has the identity as its Hessian, so v is already the product.
    return;
  }
  v.head(n_) = u;
}

// Computes all rows at x without touching the records, which lets flushQueries test a point
// without side effects. The models see only pd, the step without its dead part.
void DescentDirectionNLPAdapter::rowValues(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  out.resize(m_);
  const Eigen::VectorXd d = x.head(n_);
  const Eigen::VectorXd q = basis_ ? Eigen::VectorXd(*basis_ * (basis_->transpose() * d)) : Eigen::VectorXd();
  const Eigen::VectorXd pd = basis_ ? Eigen::VectorXd(d - q) : d;
  const double t = reduced_ ? 0.0 : x[n_];
  const int relaxationStart = n_ + (reduced_ ? 0 : 1);
  // Returns g + H * pd / 2, so that one dot product with pd yields the linear and the quadratic
  // term together.
  auto curvature = [&](int row, const Eigen::VectorXd& base) {
    Eigen::VectorXd w = base;
    if (quadratic_ && rowHasCurvature(row)) {
      Eigen::VectorXd v = pd;
      applyRowHessian(v, row, false);
      w += 0.5 * v;
    }
    return w;
  };
  for (int j = 0; j < nObj_; ++j) out[j] = (curvature(j, objectiveRows_[size_t(j)]).dot(pd) - t) / scales_[j];
  for (int i = 0; i < nCon_; ++i) {
    const int row = nObj_ + i;
    double v = curvature(row, constraintRows_[size_t(i)]).dot(pd);
    if (regularize_) v += signs_[size_t(i)] * t;
    // The relaxation variable absorbs what the step cannot satisfy, and the objective charges half
    // its square.
    if (rho_ >= 0.0) v -= x[relaxationStart + i];
    out[row] = v / scales_[row];
  }
  if (trustRow_) {
    // For an orthonormal basis d.dot(q) is the squared length of the dead part, so the row
    // measures only the live part of the step. Without a basis, a step of length 3 with trust 2
    // gives (9 - 4) / 2 = 2.5 before scaling, a violation of the limit 0.
    const double dq = basis_ ? d.dot(q) : 0.0;
    out[m_ - 1] = 0.5 * (d.squaredNorm() - trust2_ - dq) / scales_[m_ - 1];
  }
}

// Sums the squared distances of the rows outside their limits. The rows must be scaled like the
// limits, as rowValues delivers them.
double DescentDirectionNLPAdapter::violation(const Eigen::VectorXd& rows) const {
  double v = 0.0;
  for (int i = 0; i < m_; ++i) {
    const double e = std::max({0.0, (*rowLower_)[i] - rows[i], rows[i] - (*rowUpper_)[i]});
    v += e * e;
  }
  return v;
}

// Every evaluation also feeds the records, whichever point the solver tries. The upgradable lock
// lets readers continue while the comparison is made and becomes exclusive only when there is
// something to store.
void DescentDirectionNLPAdapter::evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  rowValues(x, out);
  // The records.
  if (areConstraintsFeasible(out, activeTolerance_)) {
    const double f = objectiveValue(x);
    boost::upgrade_lock<qx::opt::SharedMutex> lock(recordsMutex_);
    if (f < bestValue_ || leastInfeasibility_ >= 0.0) {
      boost::upgrade_to_unique_lock<qx::opt::SharedMutex> write(lock);
      if (f < bestValue_) {
        bestValue_ = f;
        bestPoint_ = x.head(N_);
      }
      if (leastInfeasibility_ >= 0.0) {
        // From now on -1 says that a feasible point exists. A violation is never negative, so
        // later infeasible points cannot replace it.
        leastInfeasibility_ = -1.0;
        leastInfeasibilityObjective_ = 1.0;
      }
    }
  } else {
    const double v = violation(out);
    boost::upgrade_lock<qx::opt::SharedMutex> lock(recordsMutex_);
    if (v < leastInfeasibility_) {
      boost::upgrade_to_unique_lock<qx::opt::SharedMutex> write(lock);
      leastInfeasibility_ = v;
      leastInfeasibilityObjective_ = objectiveValue(x);
    }
  }
}

// Rebuilds the matrix row by row as the derivative of rowValues, with the same projection, scales
// and column layout. A change to a term there has to be matched here.
void DescentDirectionNLPAdapter::evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                                              const DiffParameters& /*parameters*/) {
  const Eigen::VectorXd d = x.head(n_);
  const Eigen::VectorXd pd = project(d);
  const Eigen::Index rows = std::max<Eigen::Index>(out.rows(), m_);
  const Eigen::Index cols = std::max<Eigen::Index>(out.cols(), N_);
  // Row by row in rising columns, so the matrix is filled in place: a row's step part,
  // its level and relaxation entries, then the caller's entries beyond the sub-problem's
  // columns, which stay. A column given twice adds up.
  GradientMatrix fresh(rows, cols);
  fresh.reserve(static_cast<Eigen::Index>(m_) * (n_ + 2) + out.nonZeros());
  Eigen::Index last = -1;
  auto add = [&](Eigen::Index row, Eigen::Index col, double value) {
    // The columns of a row have to arrive in rising order for insertBack, which cannot go back;
    // only a repeat of the latest column can still be added on.
    if (col == last) {
      fresh.data().value(fresh.data().size() - 1) += value;
      return;
    }
    fresh.insertBack(row, col) = value;
    last = col;
  };
  auto stepPart = [&](int row, const Eigen::VectorXd& base) {
    Eigen::VectorXd w = base;
    if (quadratic_ && rowHasCurvature(row)) {
      // The full product is used here, not half of it, because this is the derivative of the
      // quadratic term.
      Eigen::VectorXd v = pd;
      applyRowHessian(v, row, false);
      w += v;
    }
    return project(w);
  };
  auto put = [&](int row, const Eigen::VectorXd& w, double scale) {
    for (int l = 0; l < n_; ++l) add(row, l, w[l] / scale);
  };
  const int relaxationStart = n_ + (reduced_ ? 0 : 1);
  for (Eigen::Index r = 0; r < rows; ++r) {
    fresh.startVec(r);
    // Without the reset, an entry could be added to the last one of the previous row when both
    // share a column.
    last = -1;
    const int row = static_cast<int>(r);
    if (row < nObj_) {
      put(row, stepPart(row, objectiveRows_[size_t(row)]), scales_[row]);
      add(row, n_, -1.0 / scales_[row]);
    } else if (row < nObj_ + nCon_) {
      const int i = row - nObj_;
      put(row, stepPart(row, constraintRows_[size_t(i)]), scales_[row]);
      if (regularize_ && signs_[size_t(i)] != 0) add(row, n_, signs_[size_t(i)] / scales_[row]);
      if (rho_ >= 0.0) add(row, relaxationStart + i, -1.0 / scales_[row]);
    } else if (trustRow_ && row == m_ - 1) {
      // The derivative of half the squared length of the live step is that live step itself.
      put(row, pd, scales_[m_ - 1]);
    }
    if (r < out.outerSize() && r < out.rows()) {
      for (GradientMatrix::InnerIterator it(out, r); it; ++it) {
        if (it.col() >= N_) add(r, it.col(), it.value());
      }
    }
  }
  fresh.finalize();
  fresh.makeCompressed();
  out.swap(fresh);
}

// Value of the objective: the level t or the projected model, plus the penalty and dead-space
// terms, all weighted by rho_ in the relaxed form. The gradient and Hessian methods follow the
// same order of terms and must change with it.
double DescentDirectionNLPAdapter::objectiveValue(const Eigen::VectorXd& x) {
  ScratchVector point(ScratchVector::kPoint);
  Eigen::VectorXd& d = point.get();
  d = x.head(n_);
  double base;
  if (!reduced_) {
    base = x[n_];
  } else {
    ScratchVector projected(ScratchVector::kProjected);
    if (basis_) projected.get() = project(d);
    const Eigen::VectorXd& pd = basis_ ? projected.get() : d;
    if (quadratic_ && rowHasCurvature(-1)) {
      ScratchVector weights(ScratchVector::kWeights), curvature(ScratchVector::kCurvature);
      Eigen::VectorXd& w = weights.get();
      Eigen::VectorXd& v = curvature.get();
      w = reducedObjective_;
      v = pd;
      applyRowHessian(v, -1, false);
      w += 0.5 * v;
      base = w.dot(pd);
    } else {
      base = reducedObjective_.dot(pd);
    }
  }
  if (penalty_ > 0.0) base += 0.5 * penalty_ * d.squaredNorm();
  // The models ignore the dead part of the step, so this term gives that part a cost and draws it
  // to 0.
  if (basis_) base += 0.5 * (basis_->transpose() * d).squaredNorm();
  if (rho_ >= 0.0) {
    const int start = n_ + (reduced_ ? 0 : 1);
    // With rho_ = 0 only the relaxation variables count, so the problem turns into pure reduction
    // of constraint violation.
    return rho_ * base + 0.5 * x.segment(start, nCon_).squaredNorm();
  }
  return base;
}

// Starts from zeros, so entries no branch below writes, such as the step part in the full form
// without a penalty or basis, are correct as they stand.
void DescentDirectionNLPAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                                           const DiffParameters& /*parameters*/) {
  out = Eigen::VectorXd::Zero(N_);
  ScratchVector point(ScratchVector::kPoint);
  Eigen::VectorXd& d = point.get();
  d = x.head(n_);
  if (reduced_) {
    const bool curved = quadratic_ && rowHasCurvature(-1);
    if (curved || basis_) {
      ScratchVector weights(ScratchVector::kWeights);
      Eigen::VectorXd& w = weights.get();
      w = reducedObjective_;
      if (curved) {
        ScratchVector curvature(ScratchVector::kCurvature);
        Eigen::VectorXd& v = curvature.get();
        if (basis_) {
          v = project(d);
        } else {
          v = d;
        }
        applyRowHessian(v, -1, false);
        w += v;
      }
      // The model depends on the step only through its projection, so the chain rule projects the
      // gradient once more.
      if (basis_) {
        out.head(n_) = project(w);
      } else {
        out.head(n_) = w;
      }
    } else {
      out.head(n_) = reducedObjective_;
    }
  } else {
    out[n_] = 1.0;
  }
  if (penalty_ > 0.0) out.head(n_) += penalty_ * d;
  if (basis_) out.head(n_) += *basis_ * (basis_->transpose() * d);
  if (rho_ >= 0.0) {
    const int start = n_ + (reduced_ ? 0 : 1);
    // The weight covers the step and the level only, so it is applied after every base term has
    // been added and before the relaxation part is written.
    out.head(start) *= rho_;
    out.segment(start, nCon_) = x.segment(start, nCon_);
  }
}

void DescentDirectionNLPAdapter::applyObjectiveHessian(Eigen::VectorXd& v, bool inverse) {
  // The original step part is copied because v is overwritten below while the penalty and basis
  // terms still need it.
  const Eigen::VectorXd u = v.head(n_);
  const int head = n_ + (reduced_ ? 0 : 1);
  const bool model = reduced_ && quadratic_ && rowHasCurvature(-1);
  if (model) {
    Eigen::VectorXd w = v;
    w.head(n_) = project(u);
    applyRowHessian(w, -1, inverse);
    v.head(n_) = project(w.head(n_));
  } else {
    // Without a curvature model the step and the level contribute nothing of their own; the terms
    // below add to these zeros.
    v.head(head).setZero();
  }
  if (inverse) {
    if (penalty_ > 0.0 && basis_) {
      // Inverts penalty * I + B * B' for an orthonormal basis B. With penalty 1, a dead direction
      // has curvature 1 + 1 = 2 and comes out as (1 - 1 / 2) / 1 = 0.5, while any direction
      // orthogonal to the basis comes out as 1.
      v.head(n_) += (u - *basis_ * (basis_->transpose() * u) / (penalty_ + 1.0)) / penalty_;
    } else if (penalty_ > 0.0) {
      v.head(n_) += u / penalty_;
    } else if (basis_) {
      v.head(n_) += *basis_ * (basis_->transpose() * u);
    }
  } else {
    if (penalty_ > 0.0) v.head(n_) += penalty_ * u;
    if (basis_) v.head(n_) += *basis_ * (basis_->transpose() * u);
  }
  if (rho_ >= 0.0) {
    // A zero weight has no reciprocal, so both directions return 0 for the step and the level. The
    // relaxation entries pass through unchanged, as half their squares have the identity as
    // Hessian.
    if (rho_ != 0.0) {
      v.head(head) *= inverse ? 1.0 / rho_ : rho_;
    } else {
      v.head(head).setZero();
    }
  }
}

// The level and the relaxation variables enter the rows linearly, so their entries become 0. The
// step part is projected before and after the product, matching the models, which see only the
// projected step.
void DescentDirectionNLPAdapter::applyConstraintHessian(Eigen::VectorXd& v, int i, bool inverse) {
  if (v.size() > n_) v.tail(v.size() - n_).setZero();
  v.head(n_) = project(v.head(n_));
  // For the trust row the projection is the whole Hessian, and multiplying by it again changes
  // nothing.
  if (i == nObj_ + nCon_) return;
  applyRowHessian(v, i, inverse);
  v.head(n_) = project(v.head(n_));
}

// Answers no whenever a direction without curvature is certain: the level variable in the full
// form, or the dead space that the projection removes.
bool DescentDirectionNLPAdapter::constraintHessianIsPositiveDefinite(int i) {
  if (!reduced_ || basis_) return false;
  if (i < 0) {
    return mop_ ? !liveObjectives_->empty() && mop_->objectiveHessianIsPositiveDefinite(objectiveViewIndex(0))
                : nlpView_->objectiveHessianIsPositiveDefinite();
  }
  if (i == nObj_ + nCon_) return true;
  if (i < nObj_ || i >= m_) return false;
  return underlying_->constraintHessianIsPositiveDefinite((*liveConstraints_)[size_t(i - nObj_)]);
}

// Explicit matrices are not formed here; curvature is available only as products through
// applyConstraintHessian and applyObjectiveHessian.
ConstMatrixPtr DescentDirectionNLPAdapter::constraintHessian(int) { throw Exception("Should not ask!"); }
ConstMatrixPtr DescentDirectionNLPAdapter::constraintInverseHessian(int) { throw Exception("Should not ask!"); }
ConstMatrixPtr DescentDirectionNLPAdapter::objectiveHessian() { throw Exception("Should not ask!"); }
ConstMatrixPtr DescentDirectionNLPAdapter::objectiveInverseHessian() { throw Exception("Should not ask!"); }

bool DescentDirectionNLPAdapter::hasObjectiveHessian() {
  if (rho_ >= 0.0 || basis_ || penalty_ > 0.0) return true;
  return reduced_ && quadratic_ && rowHasCurvature(-1);
}

bool DescentDirectionNLPAdapter::objectiveHessianIsPositiveDefinite() {
  // The full form is linear in the level, and a zero weight removes all curvature from the step,
  // so neither can be positive definite.
  if (!reduced_ || rho_ == 0.0) return false;
  // Without model curvature, the penalty alone can bend the objective in every direction.
  if (!quadratic_ || !rowHasCurvature(-1)) return penalty_ > 0.0;
  return mop_ ? mop_->objectiveHessianIsPositiveDefinite(objectiveViewIndex(0))
              : nlpView_->objectiveHessianIsPositiveDefinite();
}

// ---- points and caches ----

void DescentDirectionNLPAdapter::invalidate() { valueValid_ = gradientValid_ = rowsValid_ = jacobianValid_ = false; }

int DescentDirectionNLPAdapter::dimension() {
  SharedLock lock(boundsMutex_);
  return static_cast<int>(types_->size());
}

VariableTypesPtr DescentDirectionNLPAdapter::variablesTypes() {
  SharedLock lock(boundsMutex_);
  return types_;
}

// Hands out the adapter's own vector, not a copy, so writing through the pointer changes the
// bounds that setCurrentPoint clips to.
VectorPtr DescentDirectionNLPAdapter::lowerBounds() {
  SharedLock lock(boundsMutex_);
  return lower_;
}

VectorPtr DescentDirectionNLPAdapter::upperBounds() {
  SharedLock lock(boundsMutex_);
  return upper_;
}

// The frame is shifted before any lock is taken. Both locks are then held together, so the point
// is clipped against one consistent pair of bounds, and the caches are dropped before a reader can
// see the new point.
void DescentDirectionNLPAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  if (!keepFrame) shiftFrame(x, false, frameArgument);
  SharedLock bounds(boundsMutex_);
  UniqueLock lock(stateMutex_);
  // A point nobody else holds is overwritten in place (each coordinate is read before its
  // own is written, so x may be that point).
  if (!point_ || point_.use_count() != 1 || point_->size() != N_) point_ = std::make_shared<Eigen::VectorXd>(N_);
  Eigen::VectorXd& fresh = *point_;
  // Coordinates missing from a short x count as 0 before clipping. If the limits should cross, the
  // upper one wins.
  for (int i = 0; i < N_; ++i) fresh[i] = std::min((*upper_)[i], std::max((*lower_)[i], i < x.size() ? x[i] : 0.0));
  invalidate();
}

void DescentDirectionNLPAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
}

// The returned pointer is a snapshot: setCurrentPoint writes in place only when no one else holds
// the vector, so a caller's copy of the pointer keeps its values.
ConstVectorPtr DescentDirectionNLPAdapter::currentPoint() {
  SharedLock lock(stateMutex_);
  return point_;
}

double DescentDirectionNLPAdapter::currentObjectiveValue() {
  return *cached(valueValid_, value_, [this](std::shared_ptr<double>& v) {
    const double value = objectiveValue(*point_);
    // Storage is reused only if no earlier caller still holds it, since that caller's value would
    // otherwise change under it.
    if (v && v.use_count() == 1) {
      *v = value;
    } else {
      v = std::make_shared<double>(value);
    }
  });
}

ConstVectorPtr DescentDirectionNLPAdapter::objectiveGradient() {
  return cached(gradientValid_, gradient_, [this](VectorPtr& g) {
    // The last gradient's storage when nobody else holds it.
    if (!g || g.use_count() != 1) g = std::make_shared<Eigen::VectorXd>();
    evaluateObjectiveGradient(*point_, *g, DiffParameters());
  });
}

// Goes through evaluateConstraints, so filling this cache also offers the current point to the
// records.
ConstVectorPtr DescentDirectionNLPAdapter::constraintsValues() {
  return cached(rowsValid_, rows_, [this](VectorPtr& c) {
    c = std::make_shared<Eigen::VectorXd>();
    evaluateConstraints(*point_, *c);
  });
}

ConstGradientPtr DescentDirectionNLPAdapter::constraintsGradients() {
  return cached(jacobianValid_, jacobian_, [this](std::shared_ptr<GradientMatrix>& J) {
    J = std::make_shared<GradientMatrix>(m_, N_);
    evaluateConstraintsGradients(*point_, *J, DiffParameters());
  });
}

ConstVectorPtr DescentDirectionNLPAdapter::constraintsLowerBounds() {
  SharedLock lock(boundsMutex_);
  return rowLower_;
}

ConstVectorPtr DescentDirectionNLPAdapter::constraintsUpperBounds() {
  SharedLock lock(boundsMutex_);
  return rowUpper_;
}

// Vectors already handed out keep their values, because a shared one is cloned before it is
// returned for writing. A writer still holding an earlier pointer is thereby cut off from the
// adapter, so the pointer should not be kept across calls.
VectorPtr DescentDirectionNLPAdapter::mutableConstraintsLowerBounds() {
  UniqueLock lock(boundsMutex_);
  if (rowLower_.use_count() > 1) rowLower_ = std::make_shared<Eigen::VectorXd>(*rowLower_);
  return rowLower_;
}

VectorPtr DescentDirectionNLPAdapter::mutableConstraintsUpperBounds() {
  UniqueLock lock(boundsMutex_);
  if (rowUpper_.use_count() > 1) rowUpper_ = std::make_shared<Eigen::VectorXd>(*rowUpper_);
  return rowUpper_;
}

ConstLinearityTypesPtr DescentDirectionNLPAdapter::constraintsLinearity() {
  SharedLock lock(boundsMutex_);
  return rowLinearity_;
}

// Returns the step without level and relaxation entries, while the value is that of the whole
// objective including their terms.
double DescentDirectionNLPAdapter::solution(Eigen::VectorXd& out) {
  const ConstVectorPtr x = currentPoint();
  out = x->head(n_);
  return currentObjectiveValue();
}

// Gives the smallest sum of squared violations seen, or -1 once a feasible point was recorded.
// Before any evaluation it is the largest float value.
double DescentDirectionNLPAdapter::leastInfeasibility() const {
  SharedLock lock(recordsMutex_);
  return leastInfeasibility_;
}

double DescentDirectionNLPAdapter::leastInfeasibilityObjective() const {
  SharedLock lock(recordsMutex_);
  return leastInfeasibilityObjective_;
}

bool DescentDirectionNLPAdapter::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive,
                                             bool final) {
  return underlying_->submitQuery(manager, archive, final);
}

// Takes over another adapter's point if the comparison favours it or ties, and otherwise may keep
// it aside for flushQueries. A point with a different number of variables belongs to a differently
// shaped problem and is ignored.
void DescentDirectionNLPAdapter::adoptState(AdapterInterface& source) {
  Eigen::VectorXd y, f, c;
  GradientMatrix G, J;
  source.exportState(y, f, G, c, J);
  if (y.size() != N_) return;
  Eigen::VectorXd fx = f.size() == 1 ? f : Eigen::VectorXd();
  Eigen::VectorXd cx = c.size() == m_ ? c : Eigen::VectorXd();
  if (compareDesigns(y, fx, cx) >= 0) {
    SharedLock bounds(boundsMutex_);
    UniqueLock lock(stateMutex_);
    point_ = std::make_shared<Eigen::VectorXd>(y.cwiseMax(*lower_).cwiseMin(*upper_));
    // The caches are cleared first and then marked valid one by one, only for the parts whose
    // shape fits this problem; the rest is computed when asked for.
    invalidate();
    if (f.size() == 1) {
      value_ = std::make_shared<double>(f[0]);
      valueValid_ = true;
    }
    if (G.rows() == 1 && G.cols() == N_) {
      gradient_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd(G.row(0).transpose()));
      gradientValid_ = true;
    }
    if (m_ > 0 && c.size() == m_) {
      rows_ = std::make_shared<Eigen::VectorXd>(c);
      rowsValid_ = true;
    }
    if (m_ > 0 && J.rows() == m_ && J.cols() == N_) {
      jacobian_ = std::make_shared<GradientMatrix>(J);
      jacobianValid_ = true;
    }
    return;
  }
  Eigen::VectorXd cy = c;
  if (AdapterChainInterface::compareDesigns(y, cy) < 0) {
    UniqueLock lock(stateMutex_);
    // The point is only remembered, without its values, because flushQueries evaluates it again
    // before using it.
    pulled_ = y;
  }
}

// Settles the final point after a solve, and corrects the status to match it. After an error or a
// stop by the user, point and status stay as they are.
void DescentDirectionNLPAdapter::flushQueries(StatusRecord& record) {
  const auto status = static_cast<OptimizerStatusEnum>(record.status);
  switch (status) {
    case OptimizerStatusEnum::INVALID_PROBLEM:
    case OptimizerStatusEnum::INTERNAL_ERROR:
    case OptimizerStatusEnum::INVALID_OPTION:
    case OptimizerStatusEnum::USER_TERMINATED:
    case OptimizerStatusEnum::NAN_INF_PROBLEM:
    case OptimizerStatusEnum::UNSUPPORTED_PROBLEM:
      return;
    default:
      break;
  }
  // The point and the caches change under the lock that setCurrentPoint takes.
  UniqueLock lock(stateMutex_);
  Eigen::VectorXd values;
  // A reported improvement with a point that is practically zero means no step at all, so a point
  // set aside earlier by adoptState gets its chance.
  if (status == OptimizerStatusEnum::IMPROVED && Numerics::isClose(point_->norm(), 0.0, 2.220446049250313e-12) &&
      pulled_.size() == N_) {
    evaluateConstraints(pulled_, values);
    // The root turns the sum of squares into a length, so the limit 1e-5 applies to the scaled
    // rows: a single row that is off by 1e-6 passes, one off by 1e-4 does not.
    const double v = std::sqrt(violation(values));
    if (v <= 1e-5) {
      point_ = std::make_shared<Eigen::VectorXd>(pulled_);
      pulled_.resize(0);
      invalidate();
      logTrace(logger_, getLoggerData(),
               qv::toolbox::text::classicFormat("Used slightly improper pulled solution [infeasibility %1%]") % v);
      return;
    }
  }
  // Reads point_ directly, because currentPoint would lock stateMutex_ again on the thread that
  // already holds it.
  rowValues(*point_, values);
  if (areConstraintsFeasible(values, activeTolerance_)) return;
  // Taken only now, since evaluateConstraints above needs the same mutex for writing.
  SharedLock records(recordsMutex_);
  // An empty record means that no feasible point was ever stored, so there is nothing to fall back
  // on.
  if (bestPoint_.size() != N_) {
    record.status = OptimizerStatusEnum::INFEASIBLE_PROBLEM;
    return;
  }
  point_ = std::make_shared<Eigen::VectorXd>(bestPoint_);
  invalidate();
  // The recorded value belongs to this very point, so it can fill the cache right after the caches
  // were dropped.
  value_ = std::make_shared<double>(bestValue_);
  valueValid_ = true;
  record.status = OptimizerStatusEnum::IMPROVED;
}

}  // namespace qx::opt
