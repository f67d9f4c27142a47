/*
 * Keeps the designs evaluated in an optimization run and hands the intermediate or final set to
 * the user's progress object. A shared base reads bounds and variable types and adapts statuses;
 * ProblemArchiveSBO holds plain responses in a decision tree, or in two archives for a DoE run,
 * while ProblemArchiveStoch holds responses with uncertainties in a spatial tree. Evaluated
 * designs enter through store, and outside DoE runs update decides whether they stay.
 * deliverResults merges the offered designs, builds references into the stored entries, marks
 * infeasible and initial ones, reports them, and then records the status.
 */
#include "opt/common/ProblemArchive.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ostream>
#include <sstream>

namespace qx {
namespace opt {

namespace {

// Bound arrays are filled with plus or minus this value before the problem writes its own, so an
// entry still close to it counts as having no bound on that side.
constexpr double kNoBound = 3.4028234663852886e38;
// Keeps a filtering strength just below one, where the tangent is still finite, and serves at
// delivery as the distance by which a stored design may leave its box and still count as inside.
constexpr double kEpsilon = 1.1920928955078125e-7;

// The tolerance grows with the smaller magnitude and never falls below about 2.2e-12: for 100 and
// 100 + 1e-10 it is 101 * 2.2e-12, about 2.2e-10, so they are close. A NaN on either side gives
// false.
bool closeBound(double u, double v) {
  return std::fabs(u - v) <= (std::min(std::fabs(u), std::fabs(v)) + 1) * 2.220446049250313e-12;
}

// Copies the referenced values, so the result does not depend on the caller's buffer. A null
// pointer or a count below one gives an empty vector, which the size checks of the callers then
// recognise as a missing one.
Eigen::VectorXd valuesOf(const DesignVectorRef& ref, int32_t count) {
  if (count <= 0 || !ref.values) return Eigen::VectorXd();
  return Eigen::Map<const Eigen::VectorXd>(ref.values, count);
}

// Without a progress object nobody receives the results, so selection is switched off whatever was
// asked. AUTO becomes EXTENDED, so the archives never have to handle AUTO themselves.
EnumWrapper<OptimalSelectionEnum> resolvedSelection(const std::shared_ptr<UserProgressInterface>& progress,
                                                    const EnumWrapper<OptimalSelectionEnum>& selection) {
  if (!progress) return OPTIMAL_SELECTION_NONE;
  if (selection.value() == OPTIMAL_SELECTION_AUTO) return OPTIMAL_SELECTION_EXTENDED;
  return selection;
}

}  // namespace

void OptimizerStatusKeeperInterface::setStatus(const int32_t& status) {
  // An intermediate delivery (a request for the current results) is no outcome of the run.
  if (status < 0) return;
  // Exclusive, against the shared lock in getStatus, so another thread can ask for the status
  // while a delivery ends.
  boost::unique_lock<qx::opt::SharedMutex> lock(statusMutex_);
  status_ = status;
}

int32_t OptimizerStatusKeeperInterface::getStatus() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(statusMutex_);
  return status_;
}

// A negative variable count is treated as zero for the arrays. The no-bound defaults are written
// before the problem is asked, so a problem that fills just some entries leaves the others
// unbounded and of type 0.
ProblemArchiveInterface::ProblemArchiveInterface(std::shared_ptr<UserProblemInterface> problem)
    : n_(problem->variablesCount()) {
  integerRelaxed_ = problem->isIntegerRelaxed();
  const size_t n = size_t(std::max(n_, 0));
  types_.assign(n, 0);
  lower_ = Eigen::VectorXd::Constant(Eigen::Index(n), -kNoBound);
  upper_ = Eigen::VectorXd::Constant(Eigen::Index(n), kNoBound);
  problem->defineBounds(lower_.data(), upper_.data());
  problem->defineVariablesTypes(types_.data());
  for (size_t i = 0; i < n; ++i) {
    // Type 1 marks an integer variable. The index list is built once here, so integrality checks
    // walk these coordinates instead of all of them.
    if (types_[i] == 1) integerIndices_.push_back(int32_t(i));
  }
}

// An exact test without tolerance: a coordinate must equal its own value clamped to the bounds.
// Integer coordinates are checked too, unless the problem relaxes them.
bool ProblemArchiveInterface::isInDesignSpace(const Eigen::VectorXd& x) const {
  // A new text: a design of another dimension lies in no design space.
  if (x.size() != Eigen::Index(n_)) return false;
  const bool checkIntegers = !integerRelaxed_ && !integerIndices_.empty();
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const double clamped = std::min(std::max(x[i], lower_[i]), upper_[i]);
    // The negated equality also rejects NaN: clamping leaves a NaN as it is, and NaN equals
    // nothing, itself included.
    if (!(x[i] == clamped)) return false;
    if (checkIntegers && types_[size_t(i)] == 1 && Numerics::integralityViolation(x[i]) > 0) return false;
  }
  return true;
}

// Gives the largest violation over the integer variables, and 0 when there are none. It does not
// consult the relaxed flag, unlike isInDesignSpace. It indexes x directly, so x needs n_ entries
// whenever integer variables exist.
double ProblemArchiveInterface::designIntegralityViolation(const Eigen::VectorXd& x) const {
  double largest = 0;
  for (int32_t k : integerIndices_) largest = std::max(largest, Numerics::integralityViolation(x[k]));
  return largest;
}

// Fills both vectors for nCon constraints, or leaves them empty when there are none, and throws
// InvalidProblem for bounds the archives cannot work with. Both archive constructors call it
// before they build any storage.
void ProblemArchiveInterface::readConstraintBounds(UserProblemInterface& problem, int32_t nCon, Eigen::VectorXd& lower,
                                                   Eigen::VectorXd& upper) {
  lower = Eigen::VectorXd::Constant(std::max(nCon, 0), -kNoBound);
  upper = Eigen::VectorXd::Constant(std::max(nCon, 0), kNoBound);
  if (nCon <= 0) return;
  problem.defineConstraintsBounds(lower.data(), upper.data());
  for (int32_t j = 0; j < nCon; ++j) {
    // One missing side is fine; a constraint with neither side can never be violated and is
    // refused.
    if (closeBound(lower[j], -kNoBound) && closeBound(upper[j], kNoBound)) {
      throw InvalidProblem("Unbounded constraints are not supported");
    }
    // Bounds crossed by no more than rounding become an equality at their middle. With lower 1 and
    // upper 1 - 1e-12 the tolerance is about 4.4e-12, so both become 1 - 5e-13; lower 2 and upper
    // 1 throws.
    if (lower[j] > upper[j]) {
      if (!closeBound(lower[j], upper[j])) throw InvalidProblem("Invalid constraints bounds");
      lower[j] = upper[j] = (upper[j] + lower[j]) * 0.5;
    }
  }
}

// Makes the run's outcome agree with the designs delivered. Negative, intermediate statuses pass
// unchanged. With a feasible design INFEASIBLE_PROBLEM becomes IMPROVED; without one SUCCESS,
// IMPROVED and NO_CHANGE become INFEASIBLE_PROBLEM, and other codes stay as they are.
int32_t ProblemArchiveInterface::reportedStatus(int32_t status, bool feasibleSeen) {
  if (status < 0) return status;
  if (feasibleSeen) return status == INFEASIBLE_PROBLEM ? int32_t(IMPROVED) : status;
  if (status == SUCCESS || status == IMPROVED || status == NO_CHANGE) return INFEASIBLE_PROBLEM;
  return status;
}

// Forwards the caller's designs without storing them, for the cases where the archive has nothing
// of its own to deliver. Values and the run's status go through untouched; just the design
// statuses are corrected, against bounds, integrality and the initial designs. Constraints are not
// evaluated again here.
void ProblemArchiveInterface::deliverOffered(UserProgressInterface& progress, int32_t status, int32_t count,
                                             const DesignStatus* statuses, const DesignVectorRef* xs,
                                             const DesignVectorRef* fs, const DesignVectorRef* cs,
                                             const DesignVectorRef* psis, ProblemLayerInterface* oracle) {
  // With no designs the arrays are passed on without being read, so they may be null.
  if (count <= 0) {
    progress.reportIntermediateResults(status, count, statuses, xs, fs, cs, psis);
    setStatus(status);
    return;
  }
  // The caller's statuses are constant, so corrections go into a copy that lives until the
  // callback returns.
  std::vector<DesignStatus> corrected(statuses, statuses + count);
  for (int32_t j = 0; j < count; ++j) {
    const Eigen::VectorXd x = valuesOf(xs[j], n_);
    // A missing or wrongly sized design counts as outside, and the loop, the integrality check and
    // the oracle query below are then skipped, since they need n_ coordinates.
    bool inside = x.size() == Eigen::Index(n_);
    for (Eigen::Index i = 0; inside && i < x.size(); ++i) {
      inside = x[i] == std::min(std::max(x[i], lower_[i]), upper_[i]);
    }
    if (!inside || (inside && designIntegralityViolation(x) > 0)) corrected[size_t(j)].kind = DesignStatus::INFEASIBLE;
    if (oracle && inside && oracle->isInitialDesign(x)) corrected[size_t(j)].origin = DesignStatus::INITIAL;
  }
  progress.reportIntermediateResults(status, count, corrected.data(), xs, fs, cs, psis);
  setStatus(status);
}

// The selection is resolved from progress_ and not from the parameter, which has been moved from
// by then, so progress_ must stay declared before selection_. The feasibility slack shrinks as
// filtering grows: 0.5 gives tan(pi/4) = 1, a value near 1 gives almost 0, and zero or less gives
// -1, which turns the filter off.
ProblemArchiveSBO::ProblemArchiveSBO(std::shared_ptr<UserProblemInterface> problem,
                                     std::shared_ptr<UserProgressInterface> progress,
                                     const EnumWrapper<DoEModeEnum>& doeMode, const double& constraintsTolerance,
                                     const EnumWrapper<OptimalSelectionEnum>& selection, double filtering,
                                     LoggerPtr logger, LoggerDataPtr loggerData)
    : ProblemArchiveInterface(problem),
      progress_(std::move(progress)),
      selection_(resolvedSelection(progress_, selection)),
      doeMode_(doeMode),
      constraintsTolerance_(constraintsTolerance),
      nObj_(problem->objectivesCount()),
      nCon_(problem->constraintsCount()),
      feasibilitySlack_(filtering <= 0 ? -1.0 : std::tan((1 - std::min(filtering, 1 - kEpsilon)) * 1.5707963265)),
      logger_(std::move(logger)),
      loggerData_(std::move(loggerData)) {
  readConstraintBounds(*problem, nCon_, constraintsLower_, constraintsUpper_);
  // A DoE run keeps designs without comparing them: those with defined responses in one archive,
  // the others in a second one that admits undefined values. The early return leaves tree_ null,
  // and the printing code tells the two modes apart by doeArchive_.
  if (doeMode_.value() != NO_DOE) {
    doeArchive_ = std::make_shared<LightDesignArchive>(n_, kDoECapacity, kDoEOptimizationChunk);
    doeUndefinedArchive_ = std::make_shared<LightDesignArchive>(n_, true, kDoECapacity, kDoEOptimizationChunk);
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("DoE problem archive inited: signature %1%/%2%/%3%") % n_ %
                   (doeMode_.value() == DOE_NO_OBJECTIVES ? 0 : nObj_) % nCon_);
    }
    return;
  }
  if (selection_.value() == OPTIMAL_SELECTION_EXTENDED) {
    // In extended mode every constraint adds a criterion after the objectives, so the tree can
    // also hold infeasible designs that trade violation against objectives. The arguments must
    // match the layout update builds: nObj_ + nCon_ values, n_ coordinates and nCon_ raw
    // constraints.
    tree_ = std::make_shared<DecisionTree>(nObj_ + nCon_, n_, nCon_, filtering);
  } else if (selection_.value() == OPTIMAL_SELECTION_REDUCED) {
    // In reduced mode the tree compares objectives alone. A problem without objectives still needs
    // one criterion, and update supplies the constraint violation for it.
    tree_ = std::make_shared<DecisionTree>(std::max(nObj_, 1), n_, nCon_, filtering);
  }
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "Problem archive inited: signature %1%/%2%/%3%, selection %4%, filtering %5%") %
                 n_ % nObj_ % nCon_ % selection_.toString() % (filtering > 0 ? "YES" : "NO"));
  }
}

// Offers one design to the tree and returns the tree's answer. Designs outside the space, with
// fractional integer variables or with responses of the wrong size are skipped with false. A null
// status means a default one.
bool ProblemArchiveSBO::update(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                               const DesignStatus* status) {
  // With nothing to compare against, a design counts as accepted although it is not kept.
  if (selection_.value() == OPTIMAL_SELECTION_NONE || !tree_) return true;
  bool result = false;
  if (isInDesignSpace(x) && designIntegralityViolation(x) == 0 && f.size() == nObj_ && c.size() == nCon_) {
    DesignStatus copy = status ? *status : DesignStatus();
    // The criteria vector: objectives first, then one slot per constraint, zero until the
    // violation function below gets the tail to write to.
    Eigen::VectorXd values = Eigen::VectorXd::Zero(nObj_ + nCon_);
    double v = -1;
    values.head(nObj_) = f;
    if (nCon_ > 0) {
      v = Numerics::constraintsViolation(c, constraintsLower_, constraintsUpper_, &constraintsTolerance_,
                                         values.data() + nObj_);
      // The status is only ever lowered to INFEASIBLE here; a design that the caller already
      // marked infeasible stays so even when its constraints hold.
      if (v > 0) copy.kind = DesignStatus::INFEASIBLE;
    }
    const bool infeasible = copy.kind == DesignStatus::INFEASIBLE;
    const double* constraints = nCon_ > 0 ? c.data() : nullptr;
    if (selection_.value() == OPTIMAL_SELECTION_EXTENDED) {
      // An infeasible design is kept out once its violation exceeds the slack. With filtering 0.5
      // the slack is 1, so a violation of 1.2 is refused and 0.8 goes to the tree. A negative
      // slack lets all of them through.
      if (!(infeasible && feasibilitySlack_ >= 0 && v > feasibilitySlack_)) {
        result = tree_->insert(values.data(), x.data(), constraints, copy, false, nullptr);
      }
    } else if (nObj_ > 0) {
      // Violations are no criterion in this mode, so an infeasible design with good objectives
      // would push out feasible ones if it were inserted.
      if (!infeasible) result = tree_->insert(values.data(), x.data(), constraints, copy, false, nullptr);
    } else {
      // Without objectives the violation itself is the criterion, so infeasible designs are
      // admitted here and ranked by it.
      result = tree_->insert(&v, x.data(), constraints, copy, false, nullptr);
    }
  }
  // Built only when the line will be written: the dump walks the whole tree.
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    qv::toolbox::text::ClassicStringStream text;
    text << (result ? "Updated " : "Skipped ") << "entry: "
         << "   x: " << x;
    if (nObj_ > 0) text << "   f: " << f;
    if (nCon_ > 0) text << "   c: " << c;
    text << "\n" << *this;
    logTrace(logger_, loggerData_, text.str());
  }
  return result;
}

// Puts an entry into the archive for defined or for undefined responses. A refusal while that
// archive still has room returns false silently. The drop counter is shared by both archives and
// incremented atomically, so there is one warning in total even when several threads hit the
// limit.
bool ProblemArchiveSBO::storeDoE(DesignArchiveEntry& entry) {
  LightDesignArchive& target = entry.isDefined() ? *doeArchive_ : *doeUndefinedArchive_;
  if (target.insertIfNotFull(entry)) return true;
  if (target.size() < target.capacity()) return false;
  // The archive is full: the design is dropped, and the run is told so once.
  if (dropped_.fetch_add(1) == 0) {
    // A new text: the cap of a DoE run's archive was reached.
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("DoE problem archive is full: designs beyond %1% are not stored") %
                   kDoECapacity,
               diagnosticSink_);
  }
  return false;
}

bool ProblemArchiveSBO::store(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd&,
                              const Eigen::VectorXd& c, const Eigen::VectorXd&, uint64_t tag) {
  if (doeMode_.value() != NO_DOE) {
    // In a DoE run evaluated designs are kept while keepEvaluated_ is set. The entry has no field
    // for the tag here, so the tag is not carried along.
    if (!keepEvaluated_.load() || !isInDesignSpace(x)) return false;
    DesignArchiveEntry entry(x, f, c);
    return storeDoE(entry);
  }
  DesignStatus status;
  // A new design starts as not dominated; update lowers it to INFEASIBLE if its constraints fail.
  status.kind = DesignStatus::NOT_DOMINATED;
  status.origin = DesignStatus::EDUCATED;
  status.tag = tag;
  return update(x, f, c, &status);
}

// Takes one of three routes: a DoE run merges the offered designs and delivers both archives; an
// empty or absent tree forwards the offered designs as they are; otherwise they are merged into
// the tree and the whole tree is delivered. Without a progress object nothing happens and the
// status is not recorded either.
void ProblemArchiveSBO::deliverResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                       const DesignVectorRef* xs, const DesignVectorRef* fs, const DesignVectorRef* cs,
                                       const DesignVectorRef* psis, ProblemLayerInterface* oracle) {
  if (!progress_) return;
  if (doeMode_.value() != NO_DOE) {
    for (int32_t j = 0; j < count; ++j) {
      // Offered designs are merged whether or not they lie in the design space.
      DesignArchiveEntry entry(valuesOf(xs[j], n_), valuesOf(fs[j], nObj_), valuesOf(cs[j], nCon_));
      // A null design reference gives an empty x, which cannot be stored as a point of n_
      // coordinates.
      if (entry.x.size() == Eigen::Index(n_)) storeDoE(entry);
    }
    deliverDoE(status, oracle);
    return;
  }
  if (!tree_ || tree_->size() == 0) {
    deliverOffered(*progress_, status, count, statuses, xs, fs, cs, psis, oracle);
    return;
  }
  for (int32_t j = 0; j < count; ++j) {
    // Offered designs meet the same filters and comparisons as evaluated ones, so some may be
    // refused and others may displace stored designs.
    update(valuesOf(xs[j], n_), valuesOf(fs[j], nObj_), valuesOf(cs[j], nCon_), &statuses[j]);
  }
  // The iterator stays in scope until the method returns, beyond the callback. The references
  // built below point straight into the nodes, so it must not be narrowed to the walk alone.
  DecisionTree::LeafIterator nodes(tree_);
  std::vector<const DecisionTree::Node*> visited;
  while (const DecisionTree::Node* node = nodes.next()) visited.push_back(node);
  // Sized from the nodes walked under the iterator's lock.
  const size_t count2 = visited.size();
  std::vector<DesignStatus> outStatuses(count2);
  std::vector<DesignVectorRef> outX(count2), outF(count2), outC(count2), outPsi(count2);
  // One block with nCon_ slots per design: with 3 constraints design 2 uses slots 6 to 8. It is
  // sized in advance because outPsi keeps pointers into it, which a later growth would invalidate.
  std::vector<double> violations(count2 * size_t(std::max(nCon_, 0)));
  bool feasibleSeen = false;
  for (size_t i = 0; i < count2; ++i) {
    const DecisionTree::Node* node = visited[i];
    DesignStatus s = node->status;
    outX[i] = {n_, node->x.data(), nullptr};
    outF[i] = {nObj_, nObj_ < 1 ? nullptr : node->f.data(), nullptr};
    outC[i] = {nCon_, nCon_ > 0 ? node->extra.data() : nullptr, nullptr};
    double r = -1;
    if (nCon_ > 0) {
      const Eigen::VectorXd c = Eigen::Map<const Eigen::VectorXd>(node->extra.data(), nCon_);
      r = Numerics::relativeBoundsViolation(c, constraintsLower_, constraintsUpper_, &violations[i * size_t(nCon_)]);
    }
    outPsi[i] = {nCon_, nCon_ < 1 ? nullptr : &violations[i * size_t(nCon_)], nullptr};
    const Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(node->x.data(), n_);
    double outside = 0;
    for (int32_t k = 0; k < n_; ++k) {
      const double d = std::fabs(x[k] - std::min(std::max(x[k], lower_[k]), upper_[k]));
      // std::max would silently drop a NaN difference, because comparisons with NaN are false.
      // Turning it into infinity makes the design infeasible, and later coordinates cannot lower
      // it again.
      outside = std::isnan(d) ? std::numeric_limits<double>::infinity() : std::max(outside, d);
    }
    // The stored status can be lowered here but not raised. The box test allows kEpsilon, unlike
    // the exact one on entry, while integrality stays exact.
    if (outside > kEpsilon || designIntegralityViolation(x) != 0 || (nCon_ > 0 && r > constraintsTolerance_)) {
      s.kind = DesignStatus::INFEASIBLE;
    }
    if (oracle && oracle->isInitialDesign(x)) s.origin = DesignStatus::INITIAL;
    feasibleSeen = feasibleSeen || s.kind != DesignStatus::INFEASIBLE;
    outStatuses[i] = s;
  }
  const int32_t reported = reportedStatus(status, feasibleSeen);
  // A single-objective run that its own rules ended with SUCCESS (or NO_CHANGE) claims its
  // best feasible design as converged, as the user-side layer does; a multi-objective run so
  // ended claims its front, every feasible design that nothing evaluated dominates. After any
  // other end the designs stay not dominated.
  if (nObj_ > 1 && (reported == SUCCESS || reported == NO_CHANGE)) {
    for (DesignStatus& s : outStatuses)
      if (s.kind == DesignStatus::NOT_DOMINATED) s.kind = DesignStatus::CONVERGED;
  }
  // Finds the smallest objective among converged and not dominated designs; count2 stands for none
  // found yet. The strict comparison keeps the first of equal designs, and designs already marked
  // converged keep that mark.
  if (nObj_ == 1 && (reported == SUCCESS || reported == NO_CHANGE)) {
    size_t best = count2;
    for (size_t i = 0; i < count2; ++i) {
      const int32_t kind = outStatuses[i].kind;
      if ((kind == DesignStatus::CONVERGED || kind == DesignStatus::NOT_DOMINATED) &&
          (best == count2 || visited[i]->f[0] < visited[best]->f[0]))
        best = i;
    }
    if (best < count2) outStatuses[best].kind = DesignStatus::CONVERGED;
  }
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Delivering %1% results, %2% points (%3% internal, %4% external)") %
                 (status < 0 ? "intermediate" : "final") % count2 % count2 % count);
  }
  progress_->reportIntermediateResults(reported, int32_t(count2), outStatuses.data(), outX.data(), outF.data(),
                                       outC.data(), outPsi.data());
  setStatus(reported);
}

namespace {

// Copies every visited entry into the target while it has room; drops the objectives when
// asked, and with resize gives vectors of other sizes than the expected counts that many
// quiet NaNs.
class CopyRemoveVisitor : public DesignArchiveVisitorInterface {
 public:
  CopyRemoveVisitor(std::shared_ptr<LightDesignArchive> target, int32_t objectives, int32_t constraints,
                    bool dropObjectives, bool resize)
      : target_(std::move(target)),
        objectives_(objectives),
        constraints_(constraints),
        dropObjectives_(dropObjectives),
        resize_(resize) {}
  // Works on a copy because the visited entry belongs to the source archive. Objectives are
  // dropped before the sizes are checked, and callers that drop them pass an expected count of 0,
  // so they are not filled in again. The insertion result is ignored: once the target is full,
  // further entries are left out.
  void visit(const DesignArchiveEntry& entry) override {
    DesignArchiveEntry copy(entry.x, entry.f, entry.c);
    if (dropObjectives_) copy.f.resize(0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A vector of the wrong size becomes one of the expected size: with 2 objectives, an entry
    // that has no f gets two NaNs, so the reader of the delivery sees undefined values instead of
    // a missing array.
    if (resize_ && objectives_ > 0 && copy.f.size() != objectives_)
      copy.f = Eigen::VectorXd::Constant(objectives_, nan);
    if (resize_ && constraints_ > 0 && copy.c.size() != constraints_) {
      copy.c = Eigen::VectorXd::Constant(constraints_, nan);
    }
    target_->insertIfNotFull(copy);
  }

 private:
  std::shared_ptr<LightDesignArchive> target_;
  int32_t objectives_;
  int32_t constraints_;
  bool dropObjectives_;
  bool resize_;
};

// Collects the visited entries.
class CollectingVisitor : public DesignArchiveVisitorInterface {
 public:
  // Copies each entry, so the collected list stays valid after the archive it came from is gone;
  // deliverDoE relies on that.
  void visit(const DesignArchiveEntry& entry) override { entries.push_back(entry); }
  std::vector<DesignArchiveEntry> entries;
};

}  // namespace

// Builds a separate archive with the same designs and constraints but no objectives, leaving the
// source as it is. Constraint vectors are copied in whatever size they have.
std::shared_ptr<LightDesignArchive> ProblemArchiveSBO::doeView(const LightDesignArchive& source,
                                                               bool allowUndefined) const {
  auto view = std::make_shared<LightDesignArchive>(n_, allowUndefined, kDoECapacity, kDoEOptimizationChunk);
  CopyRemoveVisitor copy(view, 0, nCon_, true, false);
  source.accept(&copy);
  return view;
}

// Joins both DoE archives into one that admits undefined values. Undefined designs go in first,
// with wrongly sized vectors replaced by NaNs; defined designs follow unchanged. In the mode
// without objectives these are removed from both groups.
std::shared_ptr<LightDesignArchive> ProblemArchiveSBO::doeDeliveryArchive() const {
  const bool noObjectives = doeMode_.value() == DOE_NO_OBJECTIVES;
  const std::shared_ptr<const LightDesignArchive> main = noObjectives ? doeView(*doeArchive_, false) : doeArchive_;
  auto delivery = std::make_shared<LightDesignArchive>(n_, true, kDoECapacity, kDoEOptimizationChunk);
  const int32_t k = noObjectives ? 0 : nObj_;
  CopyRemoveVisitor undefined(delivery, k, nCon_, noObjectives, true);
  doeUndefinedArchive_->accept(&undefined);
  CopyRemoveVisitor defined(delivery, k, nCon_, noObjectives, false);
  main->accept(&defined);
  return delivery;
}

void ProblemArchiveSBO::deliverDoE(int32_t status, ProblemLayerInterface* oracle) {
  CollectingVisitor designs;
  // The joined archive is a temporary that ends with this statement. The references below point
  // into the collected copies, which live until the callback has returned.
  doeDeliveryArchive()->accept(&designs);
  const size_t count = designs.entries.size();
  if (count == 0) {
    progress_->reportIntermediateResults(status, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    setStatus(status);
    return;
  }
  const int32_t k = doeMode_.value() == DOE_NO_OBJECTIVES ? 0 : nObj_;
  std::vector<DesignStatus> outStatuses(count);
  std::vector<DesignVectorRef> outX(count), outF(count), outC(count), outPsi(count);
  std::vector<double> violations(count * size_t(std::max(nCon_, 0)));
  // The value -1 marks designs without usable constraint values. It lies below any violation, so
  // such a design is not called infeasible for its constraints.
  std::vector<double> largestViolation(count, -1.0);
  bool feasibleSeen = false;
  for (size_t i = 0; i < count; ++i) {
    const DesignArchiveEntry& e = designs.entries[i];
    DesignStatus s;
    outX[i] = {n_, e.x.data(), nullptr};
    // The reference always states the expected count, but its pointer is null when the stored
    // vector has another size, so the receiver cannot read past its end.
    outF[i] = {k, k > 0 && e.f.size() == k ? e.f.data() : nullptr, nullptr};
    outC[i] = {nCon_, nCon_ > 0 && e.c.size() == nCon_ ? e.c.data() : nullptr, nullptr};
    double r = -1;
    if (outC[i].values) {
      r = Numerics::relativeBoundsViolation(e.c, constraintsLower_, constraintsUpper_, &violations[i * size_t(nCon_)]);
      outPsi[i] = {nCon_, &violations[i * size_t(nCon_)], nullptr};
    } else {
      outPsi[i] = {nCon_, nullptr, nullptr};
    }
    double outside = 0;
    for (int32_t j = 0; j < n_; ++j) {
      const double d = std::fabs(e.x[j] - std::min(std::max(e.x[j], lower_[j]), upper_[j]));
      outside = std::isnan(d) ? std::numeric_limits<double>::infinity() : std::max(outside, d);
    }
    // Undefined is tested first, so a design with undefined responses keeps that kind even when it
    // also lies outside its bounds.
    if (!e.isDefined()) {
      s.kind = DesignStatus::UNDEFINED;
    } else if (outside > kEpsilon || designIntegralityViolation(e.x) != 0 || r > constraintsTolerance_) {
      s.kind = DesignStatus::INFEASIBLE;
    }
    if (oracle && oracle->isInitialDesign(e.x)) s.origin = DesignStatus::INITIAL;
    // Undefined designs prove nothing about feasibility, so they do not count here; a run that has
    // just those and infeasible ones is reported as infeasible.
    feasibleSeen = feasibleSeen || s.kind == DesignStatus::NOT_DOMINATED;
    outStatuses[i] = s;
    largestViolation[i] = r;
  }
  const std::vector<size_t> kept = keptDoEDesigns(designs.entries, outStatuses, largestViolation);
  if (kept.size() < count) {
    // Moves the kept designs to the front in place. This needs ascending indices: then kept[j] is
    // at least j, and no slot is read after it was overwritten. For kept = {0, 2, 3}, slot 1 takes
    // 2 and slot 2 takes 3. The violation block itself stays put, since the moved references
    // already point into it.
    for (size_t j = 0; j < kept.size(); ++j) {
      outStatuses[j] = outStatuses[kept[j]];
      outX[j] = outX[kept[j]];
      outF[j] = outF[kept[j]];
      outC[j] = outC[kept[j]];
      outPsi[j] = outPsi[kept[j]];
    }
  }
  const int32_t reported = reportedStatus(status, feasibleSeen);
  progress_->reportIntermediateResults(reported, int32_t(kept.size()), outStatuses.data(), outX.data(), outF.data(),
                                       outC.data(), outPsi.data());
  setStatus(reported);
}

// Chooses which designs to deliver under deliveredLimit_ and returns their indices in ascending
// order. A limit below 1 means no limit. Initial designs come on top of it: with 4 initial designs
// and a limit of 10, up to 14 are delivered.
std::vector<size_t> ProblemArchiveSBO::keptDoEDesigns(const std::vector<DesignArchiveEntry>& entries,
                                                      const std::vector<DesignStatus>& statuses,
                                                      const std::vector<double>& violation) const {
  std::vector<size_t> kept(entries.size());
  std::iota(kept.begin(), kept.end(), size_t(0));
  if (deliveredLimit_ < 1) return kept;
  // The caller's initial designs are always delivered and count against nothing.
  std::vector<size_t> initial, asked;
  for (size_t i = 0; i < entries.size(); ++i)
    (statuses[i].origin == DesignStatus::INITIAL ? initial : asked).push_back(i);
  if (asked.size() <= size_t(deliveredLimit_)) return kept;
  // Lower ranks are kept first: 0 for not dominated designs, 1 for undefined ones whose
  // constraints are finite and hold, 2 for the remaining kinds such as infeasible, 3 for undefined
  // ones whose constraints fail or are unknown.
  const auto rank = [&](size_t i) {
    switch (statuses[i].kind) {
      case DesignStatus::NOT_DOMINATED:
        return 0;
      case DesignStatus::UNDEFINED: {
        const Eigen::VectorXd& c = entries[i].c;
        // The size and finiteness checks matter because a missing constraint vector leaves the
        // violation at -1, which would otherwise pass the tolerance test.
        const bool hold = nCon_ == 0 || (c.size() == nCon_ && Numerics::isFinite(c.data(), nCon_) &&
                                         violation[i] <= constraintsTolerance_);
        return hold ? 1 : 3;
      }
      default:
        return 2;
    }
  };
  // Within rank 2 the smaller violation comes first; elsewhere the stable sort keeps archive
  // order. With a limit of 3 and infeasible designs at 0.5 and 0.1, one undefined design that
  // holds and one feasible, the kept ones are the feasible, the undefined and the one at 0.1.
  std::stable_sort(asked.begin(), asked.end(), [&](size_t a, size_t b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return ra == 2 && violation[a] < violation[b];
  });
  asked.resize(size_t(deliveredLimit_));
  kept = initial;
  kept.insert(kept.end(), asked.begin(), asked.end());
  // Restores archive order, which deliverDoE needs for its in-place move.
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Prints either the two DoE archives or every leaf of the tree. Tracing in update calls it after
// each offered design, which is why that code checks the log level first.
std::ostream& operator<<(std::ostream& out, const ProblemArchiveSBO& archive) {
  if (archive.doeArchive_) {
    const bool noObjectives = archive.doeMode_.value() == ProblemArchiveSBO::DOE_NO_OBJECTIVES;
    out << "DoE problem archive volume " << archive.doeArchive_->size() << "\n";
    // In this mode the stored objectives are not part of the result, so the text shows stripped
    // copies, as the delivery does.
    if (noObjectives) {
      out << *archive.doeView(*archive.doeArchive_, false) << "\n";
    } else {
      out << *archive.doeArchive_ << "\n";
    }
    out << "DoE problem NaN archive volume " << archive.doeUndefinedArchive_->size() << "\n";
    if (noObjectives) {
      out << *archive.doeView(*archive.doeUndefinedArchive_, true) << "\n";
    } else {
      out << *archive.doeUndefinedArchive_ << "\n";
    }
    return out;
  }
  if (!archive.tree_) return out << "Problem archive: volume " << 0 << ", feasible volume " << 0 << "\n";
  out << "Problem archive: volume " << archive.tree_->size() << ", feasible volume " << archive.tree_->activeSize()
      << "\n";
  DecisionTree::LeafIterator nodes(archive.tree_);
  while (const DecisionTree::Node* node = nodes.next()) {
    if (archive.n_ > 0) out << "    x: " << Eigen::Map<const Eigen::VectorXd>(node->x.data(), archive.n_);
    if (archive.nObj_ > 0) {
      // With no objectives in reduced mode, the node's single criterion is the violation that
      // update inserted, so it is printed as psi.
      out << "    f: " << Eigen::Map<const Eigen::VectorXd>(node->f.data(), archive.nObj_);
    } else if (archive.selection_.value() == OPTIMAL_SELECTION_REDUCED) {
      out << "  psi: " << node->f[0];
    }
    if (archive.nCon_ > 0) out << "    c: " << Eigen::Map<const Eigen::VectorXd>(node->extra.data(), archive.nCon_);
    out << "\n";
  }
  return out;
}

}  // namespace opt
}  // namespace qx

namespace qx {
namespace opt {

namespace {

// Maps a strength in (0, 1] to a growing positive factor: 0.5 gives 1, and 1 is capped just below,
// giving about 5.3 million instead of a value at the pole of the tangent. Zero or less gives -1,
// meaning off.
double selectionFilterScale(double t) {
  if (t <= 0) return -1;
  return std::tan(std::min(t, 1 - kEpsilon) * 1.5707963265);
}

// Eigen's maxCoeff must not be called on an empty vector; minus infinity makes an empty one lose
// every comparison for the largest value.
double maxOf(const Eigen::VectorXd& v) { return v.size() ? v.maxCoeff() : -std::numeric_limits<double>::infinity(); }

// The names are indexed by the numeric kind, so their order has to follow the values of the kinds
// in DesignStatus. A number outside the table prints as UNKNOWN.
const char* kindName(int32_t kind) {
  static const char* const names[] = {"CONVERGED", "NOT_DOMINATED",      "INFEASIBLE",
                                      "UNDEFINED", "UNDEFINED_FEASIBLE", "UNDEFINED_INFEASIBLE"};
  return kind >= 0 && kind < 6 ? names[kind] : "UNKNOWN";
}

}  // namespace

// Groups with no values are left out. The psi part appears once computeViolation has filled it,
// which update does before it traces an entry.
std::ostream& operator<<(std::ostream& out, const ProblemArchiveStoch::ArchiveEntry& entry) {
  const auto summary = [&out](const Eigen::VectorXd& v) { printVectorSummary(out, v, false); };
  out << "x: ";
  summary(entry.x);
  out << "   ";
  if (entry.f.size()) {
    out << "f: ";
    summary(entry.f);
    out << "   df: ";
    summary(entry.df);
    out << "   ";
  }
  if (entry.c.size()) {
    out << "c: ";
    summary(entry.c);
    out << "   dc: ";
    summary(entry.dc);
    out << "   ";
  }
  if (entry.psi.size()) {
    out << "psi: ";
    summary(entry.psi);
    out << "   dpsi: ";
    summary(entry.dpsi);
    out << "   ";
  }
  return out << kindName(entry.status.kind) << "/"
             << (entry.status.origin == DesignStatus::INITIAL ? "INITIAL" : "EDUCATED");
}

// One filtering strength sets three filters. For 0.5 the feasibility slack is 1, the coordinate
// factor is 1 and the hard threshold is 0.001 * 0.25 = 0.00025. For 0 they become -1, 0 and 0, so
// none of them holds a design back for its violation or its closeness to others.
ProblemArchiveStoch::ProblemArchiveStoch(std::shared_ptr<UserProblemInterface> problem,
                                         std::shared_ptr<UserProgressInterface> progress,
                                         const double& constraintsTolerance, bool replaceAtSameLocation,
                                         const EnumWrapper<OptimalSelectionEnum>& selection, double filtering,
                                         LoggerPtr logger, LoggerDataPtr loggerData)
    : ProblemArchiveInterface(problem),
      progress_(std::move(progress)),
      selection_(resolvedSelection(progress_, selection)),
      constraintsTolerance_(constraintsTolerance),
      replaceAtSameLocation_(replaceAtSameLocation),
      nObj_(problem->objectivesCount()),
      nCon_(problem->constraintsCount()),
      feasibilitySlack_(filtering <= 0 ? -1.0 : selectionFilterScale(1 - std::min(filtering, 1 - kEpsilon))),
      coordinateFactor_(std::max(0.0, selectionFilterScale(filtering))),
      hardThreshold_(0.001 * std::pow(std::max(0.0, std::min(filtering, 1.0)), 2)),
      logger_(std::move(logger)),
      loggerData_(std::move(loggerData)) {
  readConstraintBounds(*problem, nCon_, constraintsLower_, constraintsUpper_);
  // A threshold of -1 marks an ordinary constraint; computeViolation tells chance constraints
  // apart by a threshold of zero or more.
  thresholds_ = Eigen::VectorXd::Constant(std::max(nCon_, 0), -1.0);
  if (nCon_ > 0) {
    std::vector<int32_t> types(size_t(nCon_), 0);
    problem->defineConstraintsTypes(types.data(), thresholds_.data());
    for (int32_t j = 0; j < nCon_; ++j) {
      if (types[size_t(j)] == 0) {
        // Discards whatever the problem may have written for an ordinary constraint, so the sign
        // of the threshold alone decides later.
        thresholds_[j] = -1;
      } else if (types[size_t(j)] == 1) {
        // A chance constraint needs a threshold strictly between 0 and 1; the negated form also
        // refuses NaN.
        if (!(thresholds_[j] > 0 && thresholds_[j] < 1)) {
          throw InvalidProblem("Invalid threshold parameter for chance constraint");
        }
      } else {
        throw InvalidProblem("Invalid constraints type");
      }
    }
  }
  // Without selection tree_ stays null, so code that can run in that mode has to check it. The
  // tree gets at least one dimension even for a problem without variables.
  if (selection_.value() != OPTIMAL_SELECTION_NONE) tree_.reset(new Tree(size_t(std::max(n_, 1))));
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "Stochastic problem archive inited: signature %1%/%2%/%3%, selection %4%, filtering %5%") %
                 n_ % nObj_ % nCon_ % selection_.toString() % (filtering > 0 ? "YES" : "NO"));
  }
}

void ProblemArchiveStoch::trace(const std::string& text) const {
  if (logger_) logTrace(logger_, loggerData_, text);
}

// Takes the shared lock itself. Code in this class that already holds mutex_ reads tree_ and
// distanceSum_ directly instead of calling these accessors.
size_t ProblemArchiveStoch::size() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return tree_ ? tree_->size() : 0;
}

double ProblemArchiveStoch::distanceSum() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return distanceSum_;
}

// Fills psi and dpsi, the normalised violation of each constraint and its uncertainty, and returns
// the largest psi - dpsi, at least 0. A violation that its uncertainty could explain thus counts
// as none. For an upper bound of 10, c = 12 and dc = 1, psi is 0.2, dpsi is 0.1 and the result is
// 0.1. compareEntries needs both vectors, so this must run first.
double ProblemArchiveStoch::computeViolation(ArchiveEntry& entry) const {
  if (nCon_ <= 0) return 0;
  entry.psi.resize(nCon_);
  entry.dpsi = entry.dc;
  double result = 0;
  for (int32_t j = 0; j < nCon_; ++j) {
    if (thresholds_[j] >= 0) {
      // A chance constraint is compared with its threshold without scaling, and dpsi stays equal
      // to dc.
      entry.psi[j] = entry.c[j] - thresholds_[j];
    } else {
      const bool hasLower = !closeBound(constraintsLower_[j], -kNoBound);
      const bool hasUpper = !closeBound(constraintsUpper_[j], kNoBound);
      // Violations are relative to the bound, but never divided by less than 1, so bounds near
      // zero do not inflate them.
      const double gL = hasLower ? std::max(std::fabs(constraintsLower_[j]), 1.0) : 1.0;
      const double gU = hasUpper ? std::max(std::fabs(constraintsUpper_[j]), 1.0) : 1.0;
      const double t = hasLower ? (constraintsLower_[j] - entry.c[j]) / gL : -kNoBound;
      const double u = hasUpper ? (entry.c[j] - constraintsUpper_[j]) / gU : -kNoBound;
      // The worse side counts, negative while the constraint holds. A missing side is hugely
      // negative and so loses to the present one; the uncertainty is then scaled by the same
      // side's divisor.
      entry.psi[j] = t >= u ? t : u;
      entry.dpsi[j] = entry.dc[j] / (t >= u ? gL : gU);
    }
    result = std::max(result, entry.psi[j] - entry.dpsi[j]);
  }
  return std::max(0.0, result);
}

// Returns -1 when a is better, 1 when b is better and 0 when neither is. Integrality comes first:
// a clearly smaller violation wins whatever the objectives are. After that, the selection mode
// decides between objectives with violation, objectives alone, or violation alone.
int ProblemArchiveStoch::compareEntries(const ArchiveEntry& a, const ArchiveEntry& b) const {
  const double vA = designIntegralityViolation(a.x), vB = designIntegralityViolation(b.x);
  if (std::fabs(vA - vB) > (std::min(std::fabs(vA), std::fabs(vB)) + 1) * 2.220446049250313e-12) {
    return vB > vA ? -1 : 1;
  }
  const auto mapped = [](Numerics::ParetoStatusEnum r) {
    return r == Numerics::PARETO_FIRST_DOMINATES ? -1 : r == Numerics::PARETO_SECOND_DOMINATES ? 1 : 0;
  };
  if (selection_.value() == OPTIMAL_SELECTION_EXTENDED) {
    Eigen::VectorXd fA = a.f, dfA = a.df, fB = b.f, dfB = b.df;
    if (nCon_ > 0) {
      const auto measures = [this](const ArchiveEntry& e) {
        const double p = maxOf(e.psi), q = maxOf(e.psi + e.dpsi);
        return std::make_pair(std::max(0.0, p - constraintsTolerance_),
                              std::max(0.0, ((q - p) + p) - constraintsTolerance_));
      };
      const auto mA = measures(a), mB = measures(b);
      // The violation joins as one more objective only if at least one design exceeds the
      // tolerance, its uncertainty included. It is added to both designs so their vectors keep
      // equal length; two designs that clearly meet the constraints are compared on objectives
      // alone.
      if (mA.first > 0 || mA.second > 0 || mB.first > 0 || mB.second > 0) {
        const auto append = [](Eigen::VectorXd& v, double value) {
          v.conservativeResize(v.size() + 1);
          v[v.size() - 1] = value;
        };
        append(fA, mA.first);
        append(dfA, mA.second);
        append(fB, mB.first);
        append(dfB, mB.second);
      }
    }
    // Without objectives and without any violation there is nothing to prefer.
    if (fA.size() == 0) return 0;
    return mapped(Numerics::compareParetoUncertain(fA, dfA, fB, dfB, true).value());
  }
  if (nObj_ > 0) return mapped(Numerics::compareParetoUncertain(a.f, a.df, b.f, b.df, true).value());
  // Without objectives the largest psi decides, with the uncertainty of that same constraint.
  Eigen::Index ia = 0, ib = 0;
  const double pA = a.psi.size() ? a.psi.maxCoeff(&ia) : 0, pB = b.psi.size() ? b.psi.maxCoeff(&ib) : 0;
  const double uA = a.dpsi.size() ? a.dpsi[ia] : 0, uB = b.dpsi.size() ? b.dpsi[ib] : 0;
  // One design wins when the two intervals do not overlap: 0.1 +- 0.05 beats 0.3 +- 0.1, since 0.2
  // >= 0.15. With equal values and no uncertainty the first argument wins, and the callers pass
  // the new design first.
  if (pB - uB >= pA + uA) return -1;
  if (pA - uA >= pB + uB) return 1;
  return 0;
}

// Looks for a stored design at the same place and returns it, or end, with a flag telling whether
// the entry passes the closeness test. On the way it sets entry.distance, which the filters and
// insertEntry use later. The caller must hold mutex_ and have a tree.
std::pair<ProblemArchiveStoch::Tree::const_iterator, bool> ProblemArchiveStoch::locateDesign(
    ArchiveEntry& entry) const {
  if (tree_->empty()) {
    entry.distance = 0;
    return {tree_->end(), true};
  }
  // A shared pointer that refers to the entry without owning it, so a search needs no copy. It
  // must not be stored, as it does not keep the entry alive.
  const EntryPtr key(std::shared_ptr<ArchiveEntry>(), &entry);
  const auto nearest = tree_->findNearest(key);
  const double d = nearest.second;
  entry.distance = d;
  const ArchiveEntry& n = **nearest.first;
  if (d == 0) {
    // Takes over the stored design's own neighbour distance, because 0 would describe the match
    // and not how crowded the place is.
    entry.distance = n.distance;
    return {nearest.first, true};
  }
  if (differentiationStep_ > 0) {
    // The search is bounded by twice the steps at the entry: the steps at a design within
    // one step of it differ from these by far less.
    double radius = 0;
    for (Eigen::Index i = 0; i < entry.x.size(); ++i) radius += std::pow(differenceStep(entry.x[i], i), 2);
    const auto probe = tree_->findNearestIf(
        key, 2 * std::sqrt(radius), [&](const EntryPtr& stored) { return withinDifferenceStep(entry.x, stored->x); });
    if (probe.first != tree_->end()) {
      entry.distance = (*probe.first)->distance;
      return {probe.first, true};
    }
  }
  // Feasible designs pass at any distance; just infeasible ones can be too close to their nearest
  // neighbour.
  bool passed = entry.status.kind != DesignStatus::INFEASIBLE;
  if (!passed) {
    double s = 0;
    for (Eigen::Index i = 0; i < n.x.size(); ++i) s += (entry.x[i] + n.x[i]) * (entry.x[i] + n.x[i]);
    // A quarter of s is the squared norm of the midpoint, so the needed distance grows with the
    // coordinates. At a midpoint norm of 10 and a threshold of 0.00025, d * d must reach 100 *
    // 0.00025, so d must be about 0.158 or more. Near the origin the plain threshold applies.
    passed = d >= std::max(0.25 * s / d, 1.0) * hardThreshold_;
  }
  return {tree_->end(), passed};
}

void ProblemArchiveStoch::setDifferentiationStep(double step) {
  // A zero, negative or non-finite step becomes 0, which turns off matching by step, so designs
  // then match at distance 0 alone.
  differentiationStep_ = std::isfinite(step) && step > 0 ? step : 0.0;
}

double ProblemArchiveStoch::differenceStep(double x, Eigen::Index i) const {
  // The farther of the forward and the backward difference point, as the adapters place them.
  double step = 0;
  for (const int side : {1, -1}) {
    const double moved = Numerics::finiteDifferencePoint(x, lower_[i], upper_[i], side, differentiationStep_, 0.0);
    step = std::max(step, std::fabs(moved - x));
  }
  return step;
}

// Compares coordinate by coordinate with the larger of the two steps, so the answer does not
// depend on argument order. It is not transitive: with a step of 0.001, both 0.999 and 1.001 match
// 1, but not each other. That is why update collects several matches. A NaN coordinate never
// matches.
bool ProblemArchiveStoch::withinDifferenceStep(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const {
  if (differentiationStep_ <= 0 || a.size() != b.size()) return false;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    // A margin far above the rounding of x + h.
    const double step = std::max(differenceStep(a[i], i), differenceStep(b[i], i)) * (1 + 1e-6);
    if (!(std::fabs(a[i] - b[i]) <= step)) return false;
  }
  return true;
}

// Mean nearest-neighbour distance of the stored designs. It is 0 for an empty tree or when the
// coordinate filter is off, and insertEntry and removeEntry then skip refreshing the neighbours.
double ProblemArchiveStoch::meanDistance() const {
  const int32_t count = int32_t(tree_->size());
  return coordinateFactor_ != 0 && count != 0 ? distanceSum_ / count : 0.0;
}

// Needs e->distance from a locateDesign call on the current tree, and the exclusive lock. The sum
// and the tree are updated before the mean is taken, so the mean includes the new design. A second
// design at distance 3 gives sum 3, mean 1.5 and a refresh radius of max(3, 3) = 3.
void ProblemArchiveStoch::insertEntry(const EntryPtr& e) {
  distanceSum_ += e->distance;
  tree_->insert(e);
  const double mean = meanDistance();
  const double r = mean > 0 ? std::max(e->distance, 2 * mean) : 0.0;
  if (tree_->size() > 1 && r > 0) refreshNeighbourDistances(*e, r);
}

void ProblemArchiveStoch::removeEntry(Tree::const_iterator node) {
  // Holds the design alive beyond the erase, since its coordinates are still the centre of the
  // refresh.
  const EntryPtr e = *node;
  // The mean and radius are taken before the erase, while the sum and the count still include this
  // design.
  const double mean = meanDistance();
  const double r = tree_->size() > 0 && mean > 0 ? std::max(e->distance, 2 * mean) : 0.0;
  distanceSum_ = std::max(0.0, distanceSum_ - e->distance);
  tree_->erase(node);
  if (tree_->empty()) {
    distanceSum_ = 0;
  } else if (tree_->size() == 1) {
    // A single remaining design has no neighbour, so its distance and the sum restart from zero,
    // without leftover rounding.
    distanceSum_ = 0;
    (*tree_->begin())->distance = 0;
  } else if (r > 0) {
    refreshNeighbourDistances(*e, r);
  }
}

// Recomputes the nearest-neighbour distance of the stored designs within r of e, after e came or
// went. Each round takes the nearest one not yet visited, so the loop ends when the radius is
// exhausted. e itself starts as visited, because after an insertion it is in the tree with a fresh
// distance.
void ProblemArchiveStoch::refreshNeighbourDistances(const ArchiveEntry& e, double r) {
  std::vector<const ArchiveEntry*> visited{&e};
  const EntryPtr key(std::shared_ptr<ArchiveEntry>(), const_cast<ArchiveEntry*>(&e));
  for (;;) {
    const auto next = tree_->findNearestIf(key, r, [&visited](const EntryPtr& p) {
      return std::find(visited.begin(), visited.end(), p.get()) == visited.end();
    });
    if (next.first == tree_->end()) return;
    ArchiveEntry& m = **next.first;
    const ArchiveEntry* self = &m;
    // The design itself is excluded by address; otherwise it would be its own nearest neighbour at
    // distance 0.
    const auto other = tree_->findNearestIf(*next.first, std::numeric_limits<double>::max(),
                                            [self](const EntryPtr& p) { return p.get() != self; });
    const double distance = other.first == tree_->end() ? std::numeric_limits<double>::max() : other.second;
    // Applies just the change, so the sum stays in step with the entries: a distance falling from
    // 5 to 3 lowers it by 2. The clamp stops rounding from making it negative.
    distanceSum_ = std::max(0.0, distance + distanceSum_ - m.distance);
    m.distance = distance;
    visited.push_back(self);
  }
}

// Compares the entry with every stored design. It returns 1 as soon as one beats it, and the list
// is then incomplete and must not be used. It returns -1 when the entry beats some, listed for
// removal, or the tree is empty, and 0 when neither side wins. For an answer, only converged
// designs can reject.
int ProblemArchiveStoch::collectDominated(const ArchiveEntry& entry, std::vector<Tree::const_iterator>& list,
                                          bool answer) const {
  list.clear();
  if (tree_->empty()) return -1;
  for (auto it = tree_->begin(); it != tree_->end(); ++it) {
    const int r = compareEntries(entry, **it);
    if (r > 0 && (!answer || (*it)->status.kind == DesignStatus::CONVERGED)) return 1;
    if (r < 0) list.push_back(it);
  }
  return list.empty() ? 0 : -1;
}

// Decides whether a design enters the archive: it finds stored designs at the same place, applies
// the closeness, feasibility and coordinate filters, and finally compares with the rest of the
// tree. It returns true if the design was stored, and also when selection is off. Responses of the
// wrong size throw.
bool ProblemArchiveStoch::update(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& df,
                                 const Eigen::VectorXd& c, const Eigen::VectorXd& dc, const DesignStatus& status) {
  if (selection_.value() == OPTIMAL_SELECTION_NONE) return true;
  // A new text: the archive compares nObj objectives and nCon constraints of every design.
  if (f.size() != nObj_ || df.size() != nObj_ || c.size() != nCon_ || dc.size() != nCon_) {
    throw Exception("Design responses do not match the problem");
  }
  auto entry = std::make_shared<ArchiveEntry>();
  entry->x = x;
  entry->f = f;
  entry->df = df;
  entry->c = c;
  entry->dc = dc;
  entry->status = status;
  // A solver's converged design is its answer, estimated on its final sample: the designs stored
  // on the way (estimates on smaller samples, however lucky) neither reject nor filter it.
  const bool answer = status.kind == DesignStatus::CONVERGED;
  const double iv = designIntegralityViolation(x);
  const double v = computeViolation(*entry);
  // The kind can change to INFEASIBLE here, but answer was taken from the caller's status, so a
  // converged design that proves infeasible keeps its privileges below.
  if (v > constraintsTolerance_ || iv != 0) entry->status.kind = DesignStatus::INFEASIBLE;
  const bool tracing = logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_);
  if (tracing) {
    qv::toolbox::text::ClassicStringStream text;
    text << *entry;
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Update input: %1%") % text.str());
  }
  const bool infeasible = entry->status.kind == DesignStatus::INFEASIBLE;
  if (selection_.value() == OPTIMAL_SELECTION_REDUCED && nObj_ > 0 && infeasible && !answer) {
    if (tracing)
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Skipped: infeasible entry in non-CSP %1% selection mode") % "REDUCED");
    return false;
  }
  // Searches run while readers may still use the archive; the lock is raised to exclusive just
  // around changes. It is held throughout, so no other update can alter the tree between the
  // search and the insertion.
  UpgradeLock lock(mutex_);
  const auto located = locateDesign(*entry);
  const bool passed = located.second;
  // With a difference step a design may lie within one step of several stored ones (between
  // the backward and the forward probe of a design): it takes the place of each, when it is
  // better than each; else it is not stored and every one of them stays.
  std::vector<Tree::const_iterator> same;
  if (located.first != tree_->end()) {
    same.push_back(located.first);
    if (differentiationStep_ > 0) {
      const EntryPtr key(std::shared_ptr<ArchiveEntry>(), entry.get());
      double radius = 0;
      // The same search radius as in locateDesign, twice the length of the vector of steps;
      // withinDifferenceStep then makes the exact decision.
      for (Eigen::Index i = 0; i < entry->x.size(); ++i) radius += std::pow(differenceStep(entry->x[i], i), 2);
      for (;;) {
        const auto probe = tree_->findNearestIf(key, 2 * std::sqrt(radius), [&](const EntryPtr& stored) {
          return withinDifferenceStep(entry->x, stored->x) &&
                 std::none_of(same.begin(), same.end(), [&](Tree::const_iterator it) { return *it == stored; });
        });
        if (probe.first == tree_->end()) break;
        same.push_back(probe.first);
      }
    }
  }
  if (!replaceAtSameLocation_) {
    for (const auto node : same) {
      ArchiveEntry& stored = **node;
      const int rc = compareEntries(*entry, stored);
      // On a tie the new design still wins if none of its uncertainties is larger than the stored
      // one's, so a repeated evaluation with a better estimate replaces the older one. An answer
      // also wins against a design that has not converged.
      const bool better = rc < 0 ||
                          (rc == 0 && (nObj_ == 0 || maxOf(entry->df - stored.df) <= 0) &&
                           (nCon_ == 0 || maxOf(entry->dc - stored.dc) <= 0)) ||
                          (answer && stored.status.kind != DesignStatus::CONVERGED);
      if (!better) {
        if (entry->status.kind == DesignStatus::CONVERGED && stored.status.kind == DesignStatus::NOT_DOMINATED) {
          UniqueFromUpgrade exclusive(lock);
          stored.status = entry->status;
        }
        trace("Skipped: comparable solution found at the same location");
        return false;
      }
    }
  }
  if (!same.empty()) {
    // An erase leaves the other nodes where they are.
    UniqueFromUpgrade exclusive(lock);
    for (const auto node : same) removeEntry(node);
  }
  if (!passed && !answer) {
    trace("Skipped: did not pass hard coordinate threshold test");
    return false;
  }
  if (infeasible && !answer && selection_.value() == OPTIMAL_SELECTION_EXTENDED) {
    // With filtering 0.5 and a tolerance of 0.001, an infeasible design is refused above a
    // violation of 1.001. A negative slack switches the test off.
    if (feasibilitySlack_ >= 0 && v > feasibilitySlack_ + constraintsTolerance_) {
      trace("Skipped: did not pass feasibility filter");
      return false;
    }
    // Thins out infeasible designs in crowded places: with a factor of 1 and a mean distance of
    // 0.2, one whose distance is 0.2 or less is refused. Stronger filtering raises the factor and
    // asks for more room.
    if (coordinateFactor_ >= 0 && !tree_->empty() && coordinateFactor_ * meanDistance() >= entry->distance) {
      trace("Skipped: did not pass coordinate filter");
      return false;
    }
  }
  std::vector<Tree::const_iterator> dominated;
  const int t = collectDominated(*entry, dominated, answer);
  if (t > 0) {
    trace("Skipped: tree dominates input");
    return false;
  }
  UniqueFromUpgrade exclusive(lock);
  for (auto node : dominated) removeEntry(node);
  // Removing dominated designs may have changed the nearest neighbour, so the distance has to be
  // computed again before insertEntry adds it to the sum. A match at this point would break the
  // rule that no two stored designs share a place, hence the exception.
  if (locateDesign(*entry).first != tree_->end()) {
    throw Exception(infeasible ? "SHOULD not find input again" : "MUST not find input again");
  }
  insertEntry(entry);
  if (tracing) {
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Updated: input %1%dominates tree, erased %2% entries") %
                 (t != 0 ? "" : "partially ") % dominated.size());
  }
  return true;
}

bool ProblemArchiveStoch::store(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& df,
                                const Eigen::VectorXd& c, const Eigen::VectorXd& dc, uint64_t tag) {
  DesignStatus status;
  status.tag = tag;
  // The space check comes first, so a design of the wrong dimension never reaches the tree search.
  const bool result = isInDesignSpace(x) && update(x, f, df, c, dc, status);
  // Built only when the line will be written: the dump walks the whole archive.
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    qv::toolbox::text::ClassicStringStream text;
    // Printing takes the shared lock itself, so it must stay after update, which has released its
    // own lock by then.
    text << *this << "\n";
    logTrace(logger_, loggerData_, text.str());
  }
  return result;
}

// Forwards the offered designs when the archive is empty or they are meant to stand alone;
// otherwise it merges them through update and delivers all stored designs with their
// uncertainties. Without a progress object it does nothing, and the status is not recorded.
void ProblemArchiveStoch::deliverResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                         const DesignVectorRef* xs, const DesignVectorRef* fs,
                                         const DesignVectorRef* cs, const DesignVectorRef* psis,
                                         ProblemLayerInterface* oracle) {
  if (!progress_) return;
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  // A robust design run over expensive responses offers its optimal set estimated on each
  // design's final sample (chance constraints as violation frequencies): that set is the
  // answer. The designs kept here on the way carry the search's estimates (smaller samples,
  // smoothed indicators) and are not mixed into it.
  if (!tree_ || tree_->empty() || (replaceAtSameLocation_ && count > 0)) {
    // Released before the user's callback runs, since deliverOffered reads nothing that mutex_
    // guards.
    lock.unlock();
    deliverOffered(*progress_, status, count, statuses, xs, fs, cs, psis, oracle);
    return;
  }
  // update takes the same mutex and raises it to exclusive, which could never succeed while this
  // thread still held it shared.
  lock.unlock();
  // Missing uncertainties become zeros, meaning exact values, because update requires them in the
  // same number as the responses.
  const auto uncertaintiesOf = [](const DesignVectorRef& ref, int32_t n) {
    if (n <= 0) return Eigen::VectorXd();
    if (!ref.uncertainties) return Eigen::VectorXd(Eigen::VectorXd::Zero(n));
    return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(ref.uncertainties, n));
  };
  for (int32_t j = 0; j < count; ++j) {
    update(valuesOf(xs[j], n_), valuesOf(fs[j], nObj_), uncertaintiesOf(fs[j], nObj_), valuesOf(cs[j], nCon_),
           uncertaintiesOf(cs[j], nCon_), statuses[j]);
  }
  // Held until the method returns: the references below point into the stored entries, so no
  // update may remove one while the callback reads them. For the same reason the callback must not
  // store designs in this archive.
  lock.lock();
  const size_t stored = tree_->size();
  std::vector<DesignStatus> outStatuses;
  std::vector<DesignVectorRef> outX, outF, outC, outPsi;
  bool feasibleSeen = false;
  for (const EntryPtr& e : *tree_) {
    DesignStatus s = e->status;
    bool inside = true;
    for (Eigen::Index i = 0; inside && i < e->x.size(); ++i) {
      // Exact, as in isInDesignSpace, and a NaN coordinate counts as outside. update does not test
      // the bounds, so offered designs that lie outside are recognised here.
      inside = e->x[i] == std::min(std::max(e->x[i], lower_[i]), upper_[i]);
    }
    if (!inside || (!integerIndices_.empty() && designIntegralityViolation(e->x) > 0)) {
      s.kind = DesignStatus::INFEASIBLE;
    }
    if (oracle && oracle->isInitialDesign(e->x)) s.origin = DesignStatus::INITIAL;
    feasibleSeen = feasibleSeen || s.kind != DesignStatus::INFEASIBLE;
    outStatuses.push_back(s);
    outX.push_back({n_, e->x.data(), nullptr});
    outF.push_back({nObj_, nObj_ < 1 ? nullptr : e->f.data(), nObj_ < 1 ? nullptr : e->df.data()});
    outC.push_back({nCon_, nCon_ < 1 ? nullptr : e->c.data(), nCon_ < 1 ? nullptr : e->dc.data()});
    outPsi.push_back({nCon_, nCon_ < 1 ? nullptr : e->psi.data(), nCon_ < 1 ? nullptr : e->dpsi.data()});
  }
  const int32_t reported = reportedStatus(status, feasibleSeen);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Delivering %1% results, %2% points (%3% internal, %4% external)") %
                 (status < 0 ? "intermediate" : "final") % outStatuses.size() % stored % count);
  }
  progress_->reportIntermediateResults(reported, int32_t(outStatuses.size()), outStatuses.data(), outX.data(),
                                       outF.data(), outC.data(), outPsi.data());
  setStatus(reported);
}

// Takes the shared lock, so it must not be called by code that holds mutex_; update therefore
// traces single entries and leaves the whole dump to store.
std::ostream& operator<<(std::ostream& out, const ProblemArchiveStoch& archive) {
  boost::shared_lock<qx::opt::SharedMutex> lock(archive.mutex_);
  out << "Stochastic problem archive: volume " << (archive.tree_ ? archive.tree_->size() : 0) << "\n";
  if (archive.tree_) {
    for (const auto& e : *archive.tree_) out << "   " << *e << "\n";
  }
  return out;
}

}  // namespace opt
}  // namespace qx
