#include "opt/common/ProblemArchive.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

namespace qx {
namespace opt {

namespace {

constexpr double kNoBound = 3.4028234663852886e38;
constexpr double kEpsilon = 1.1920928955078125e-7;

bool closeBound(double u, double v) {
  return std::fabs(u - v) <= (std::min(std::fabs(u), std::fabs(v)) + 1) * 2.220446049250313e-12;
}

Eigen::VectorXd valuesOf(const DesignVectorRef& ref, int32_t count) {
  if (count <= 0 || !ref.values) return Eigen::VectorXd();
  return Eigen::Map<const Eigen::VectorXd>(ref.values, count);
}

EnumWrapper<OptimalSelectionEnum> resolvedSelection(const std::shared_ptr<UserProgressInterface>& progress,
                                                    const EnumWrapper<OptimalSelectionEnum>& selection) {
  if (!progress) return OPTIMAL_SELECTION_NONE;
  if (selection.value() == OPTIMAL_SELECTION_AUTO) return OPTIMAL_SELECTION_EXTENDED;
  return selection;
}

}  // namespace

void OptimizerStatusKeeperInterface::setStatus(const int32_t& status) {
  boost::unique_lock<boost::shared_mutex> lock(statusMutex_);
  status_ = status;
}

int32_t OptimizerStatusKeeperInterface::getStatus() const {
  boost::shared_lock<boost::shared_mutex> lock(statusMutex_);
  return status_;
}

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
    if (types_[i] == 1) integerIndices_.push_back(int32_t(i));
  }
}

bool ProblemArchiveInterface::isInDesignSpace(const Eigen::VectorXd& x) const {
  // A new text: a design of another dimension lies in no design space.
  if (x.size() != Eigen::Index(n_)) return false;
  const bool checkIntegers = !integerRelaxed_ && !integerIndices_.empty();
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const double clamped = std::min(std::max(x[i], lower_[i]), upper_[i]);
    if (!(x[i] == clamped)) return false;
    if (checkIntegers && types_[size_t(i)] == 1 && Numerics::integralityViolation(x[i]) > 0) return false;
  }
  return true;
}

double ProblemArchiveInterface::designIntegralityViolation(const Eigen::VectorXd& x) const {
  double largest = 0;
  for (int32_t k : integerIndices_) largest = std::max(largest, Numerics::integralityViolation(x[k]));
  return largest;
}

void ProblemArchiveInterface::readConstraintBounds(UserProblemInterface& problem, int32_t nCon, Eigen::VectorXd& lower,
                                                   Eigen::VectorXd& upper) {
  lower = Eigen::VectorXd::Constant(std::max(nCon, 0), -kNoBound);
  upper = Eigen::VectorXd::Constant(std::max(nCon, 0), kNoBound);
  if (nCon <= 0) return;
  problem.defineConstraintsBounds(lower.data(), upper.data());
  for (int32_t j = 0; j < nCon; ++j) {
    if (closeBound(lower[j], -kNoBound) && closeBound(upper[j], kNoBound)) {
      throw InvalidProblem("Unbounded constraints are not supported");
    }
    if (lower[j] > upper[j]) {
      if (!closeBound(lower[j], upper[j])) throw InvalidProblem("Invalid constraints bounds");
      lower[j] = upper[j] = (upper[j] + lower[j]) * 0.5;
    }
  }
}

int32_t ProblemArchiveInterface::reportedStatus(int32_t status, bool feasibleSeen) {
  if (status < 0) return status;
  if (feasibleSeen) return status == INFEASIBLE_PROBLEM ? int32_t(IMPROVED) : status;
  if (status == SUCCESS || status == IMPROVED || status == NO_CHANGE) return INFEASIBLE_PROBLEM;
  return status;
}

void ProblemArchiveInterface::deliverOffered(UserProgressInterface& progress, int32_t status, int32_t count,
                                             const DesignStatus* statuses, const DesignVectorRef* xs,
                                             const DesignVectorRef* fs, const DesignVectorRef* cs,
                                             const DesignVectorRef* psis, ProblemLayerInterface* oracle) {
  if (count <= 0) {
    progress.reportIntermediateResults(status, count, statuses, xs, fs, cs, psis);
    setStatus(status);
    return;
  }
  std::vector<DesignStatus> corrected(statuses, statuses + count);
  for (int32_t j = 0; j < count; ++j) {
    const Eigen::VectorXd x = valuesOf(xs[j], n_);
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
  if (doeMode_.value() != NO_DOE) {
    // A new text: the archive of design-of-experiments runs comes with that solver.
    throw UnsupportedProblem("DoE problem archive is not available in this build");
  }
  if (selection_.value() == OPTIMAL_SELECTION_EXTENDED) {
    tree_ = std::make_shared<DecisionTree>(nObj_ + nCon_, n_, nCon_, filtering);
  } else if (selection_.value() == OPTIMAL_SELECTION_REDUCED) {
    tree_ = std::make_shared<DecisionTree>(std::max(nObj_, 1), n_, nCon_, filtering);
  }
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    logTrace(logger_, loggerData_,
             boost::format("Problem archive inited: signature %1%/%2%/%3%, selection %4%, filtering %5%") % n_ % nObj_ %
                 nCon_ % selection_.toString() % (filtering > 0 ? "YES" : "NO"));
  }
}

bool ProblemArchiveSBO::update(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                               const DesignStatus* status) {
  if (selection_.value() == OPTIMAL_SELECTION_NONE || !tree_) return true;
  bool result = false;
  if (isInDesignSpace(x) && designIntegralityViolation(x) == 0 && f.size() == nObj_ && c.size() == nCon_) {
    DesignStatus copy = status ? *status : DesignStatus();
    Eigen::VectorXd values = Eigen::VectorXd::Zero(nObj_ + nCon_);
    double v = -1;
    values.head(nObj_) = f;
    if (nCon_ > 0) {
      v = Numerics::constraintsViolation(c, constraintsLower_, constraintsUpper_, &constraintsTolerance_,
                                         values.data() + nObj_);
      if (v > 0) copy.kind = DesignStatus::INFEASIBLE;
    }
    const bool infeasible = copy.kind == DesignStatus::INFEASIBLE;
    const double* constraints = nCon_ > 0 ? c.data() : nullptr;
    if (selection_.value() == OPTIMAL_SELECTION_EXTENDED) {
      if (!(infeasible && feasibilitySlack_ >= 0 && v > feasibilitySlack_)) {
        result = tree_->insert(values.data(), x.data(), constraints, copy, false, nullptr);
      }
    } else if (nObj_ > 0) {
      if (!infeasible) result = tree_->insert(values.data(), x.data(), constraints, copy, false, nullptr);
    } else {
      result = tree_->insert(&v, x.data(), constraints, copy, false, nullptr);
    }
  }
  // Built only when the line will be written: the dump walks the whole tree.
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    std::ostringstream text;
    text << (result ? "Updated " : "Skipped ") << "entry: "
         << "   x: " << x;
    if (nObj_ > 0) text << "   f: " << f;
    if (nCon_ > 0) text << "   c: " << c;
    text << "\n" << *this;
    logTrace(logger_, loggerData_, text.str());
  }
  return result;
}

bool ProblemArchiveSBO::store(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd&,
                              const Eigen::VectorXd& c, const Eigen::VectorXd&, uint64_t tag) {
  DesignStatus status;
  status.kind = DesignStatus::NOT_DOMINATED;
  status.origin = DesignStatus::EDUCATED;
  status.tag = tag;
  return update(x, f, c, &status);
}

void ProblemArchiveSBO::deliverResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                       const DesignVectorRef* xs, const DesignVectorRef* fs, const DesignVectorRef* cs,
                                       const DesignVectorRef* psis, ProblemLayerInterface* oracle) {
  if (!progress_) return;
  if (!tree_ || tree_->size() == 0) {
    deliverOffered(*progress_, status, count, statuses, xs, fs, cs, psis, oracle);
    return;
  }
  for (int32_t j = 0; j < count; ++j) {
    update(valuesOf(xs[j], n_), valuesOf(fs[j], nObj_), valuesOf(cs[j], nCon_), &statuses[j]);
  }
  DecisionTree::LeafIterator nodes(tree_);
  std::vector<const DecisionTree::Node*> visited;
  while (const DecisionTree::Node* node = nodes.next()) visited.push_back(node);
  // Sized from the nodes walked under the iterator's lock.
  const size_t count2 = visited.size();
  std::vector<DesignStatus> outStatuses(count2);
  std::vector<DesignVectorRef> outX(count2), outF(count2), outC(count2), outPsi(count2);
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
      outside = std::isnan(d) ? std::numeric_limits<double>::infinity() : std::max(outside, d);
    }
    if (outside > kEpsilon || designIntegralityViolation(x) != 0 || (nCon_ > 0 && r > constraintsTolerance_)) {
      s.kind = DesignStatus::INFEASIBLE;
    }
    if (oracle && oracle->isInitialDesign(x)) s.origin = DesignStatus::INITIAL;
    feasibleSeen = feasibleSeen || s.kind != DesignStatus::INFEASIBLE;
    outStatuses[i] = s;
  }
  const int32_t reported = reportedStatus(status, feasibleSeen);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    logTrace(logger_, loggerData_,
             boost::format("Delivering %1% results, %2% points (%3% internal, %4% external)") %
                 (status < 0 ? "intermediate" : "final") % count2 % count2 % count);
  }
  progress_->reportIntermediateResults(reported, int32_t(count2), outStatuses.data(), outX.data(), outF.data(),
                                       outC.data(), outPsi.data());
  setStatus(reported);
}

std::ostream& operator<<(std::ostream& out, const ProblemArchiveSBO& archive) {
  if (!archive.tree_) return out << "Problem archive: volume " << 0 << ", feasible volume " << 0 << "\n";
  out << "Problem archive: volume " << archive.tree_->size() << ", feasible volume " << archive.tree_->activeSize()
      << "\n";
  DecisionTree::LeafIterator nodes(archive.tree_);
  while (const DecisionTree::Node* node = nodes.next()) {
    if (archive.n_ > 0) out << "    x: " << Eigen::Map<const Eigen::VectorXd>(node->x.data(), archive.n_);
    if (archive.nObj_ > 0) {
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
