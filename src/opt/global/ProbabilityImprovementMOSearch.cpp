// The searches of the multi-objective surrogate-based optimizer: the anchor visitor, the
// anchor search with its scalarized sub-solves, the rebuild of the search volumes, and the
// frontier discovery steps.

#include "opt/adapter/DifferentiationOptions.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/global/ProbabilityImprovementMO.h"
#include "opt/global/ScalarizedAnchorSearch.h"
#include "opt/global/UserProblemWrapper.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOParameters.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

namespace qx::opt {

namespace {

constexpr double kFltMax = 3.4028234663852886e38;
// Serves twice: as a relative tolerance when two search volumes are compared, and as an absolute
// limit in objective units below which an edge of the frontier box counts as collapsed.
constexpr double kEpsilon = 1.1920928955078125e-7;

// The constraints part is left out when the entry carries no constraint values, so unconstrained
// problems log x and f alone.
std::string entryText(const DesignArchiveEntry& e) {
  qv::toolbox::text::ClassicStringStream out;
  out << "x = [ ";
  printVectorSummary(out, e.x, false);
  out << "] f = [ ";
  printVectorSummary(out, e.f, false);
  out << "]";
  if (e.c.size() > 0) {
    out << " c = [ ";
    printVectorSummary(out, e.c, false);
    out << "]";
  }
  return out.str();
}

std::string vectorText(const Eigen::VectorXd& v) {
  qv::toolbox::text::ClassicStringStream out;
  printVectorSummary(out, v, false);
  return out.str();
}

// Reaching the iteration limit counts as acceptance, because the designs gathered until then are
// still usable. With infeasibleToo set, an infeasible outcome passes as well: anchorSearch judges
// feasibility later, over the merged designs of all sub-solves, and not per sub-solve.
bool acceptedAnchorStatus(OptimizerStatusEnum s, bool infeasibleToo) {
  switch (s) {
    case SUCCESS:
    case IMPROVED:
    case NO_CHANGE:
    case MAXIMAL_ITERATIONS_REACHED:
      return true;
    case INFEASIBLE_PROBLEM:
      return infeasibleToo;
    default:
      return false;
  }
}

// The problem with every response declared cheap, for the problem layer of the multistart
// search, which refuses expensive responses; the evaluations reach the problem as they come.
class CheapCostsView final : public UserProblemWrapper {
 public:
  using UserProblemWrapper::UserProblemWrapper;
  // The clamp to zero keeps a negative count from giving fill an end before its start.
  void defineObjectivesCosts(int32_t* costs) override { std::fill(costs, costs + std::max(objectivesCount(), 0), 0); }
  void defineConstraintsCosts(int32_t* costs) override {
    std::fill(costs, costs + std::max(constraintsCount(), 0), 0);
  }
};

}  // namespace

// The floor of 1 makes two volumes at the origin equal, so that such a volume is not selected
// again and again.
bool ProbabilityImprovementMO::sameVolume(const SearchVolume& a, const SearchVolume& b) {
  // The size test comes first because Eigen may not subtract vectors of different lengths. The
  // tolerance grows with the sum of the vectors: for u = v = (3, 4) the norm of the sum is 10, so
  // differences up to about 1.2e-6 pass, while near the origin the limit stays at about 1.2e-7.
  const auto close = [](const Eigen::VectorXd& u, const Eigen::VectorXd& v) {
    return u.size() == v.size() && (u - v).norm() <= kEpsilon * std::max((u + v).norm(), 1.0);
  };
  return close(a.base, b.base) && close(a.clampedDims(), b.clampedDims());
}

// A null lower pointer means a problem without constraints. The bounds are read through the
// pointers during each visit of a constrained entry, so they must outlive the visitor. The
// starting violation is -1 without constraints and huge with them, so that a test for
// bestViolation() <= 0 fails on a constrained problem until a feasible entry has been seen.
ProbabilityImprovementMO::AnchorVisitor::AnchorVisitor(int anchorIndex, int objectivesCount,
                                                       const Eigen::VectorXd* lower, const Eigen::VectorXd* upper,
                                                       double tolerance, std::shared_ptr<DecisionTree> paretoArchive)
    : anchorIndex_(anchorIndex),
      objectivesCount_(objectivesCount),
      constraintsCount_(lower ? int(lower->size()) : 0),
      lower_(lower),
      upper_(upper),
      tolerance_(tolerance),
      paretoArchive_(std::move(paretoArchive)),
      bestViolation_(constraintsCount_ == 0 ? -1.0 : kFltMax) {}

// Does two independent jobs per entry: offers it to the Pareto archive when there is one, and
// keeps the best entry for one objective when anchorIndex_ is not negative. Entries whose f or c
// has the wrong length are skipped silently. The counter and the best entry have separate locks,
// so neither job waits for the other's lock.
void ProbabilityImprovementMO::AnchorVisitor::visit(const DesignArchiveEntry& entry) {
  if (entry.f.size() != objectivesCount_ || entry.c.size() != constraintsCount_) return;
  Eigen::VectorXd q(objectivesCount_ + constraintsCount_);
  q.head(objectivesCount_) = entry.f;
  // A negative value stands for feasible, so entries of an unconstrained problem pass the same
  // tests as feasible constrained ones.
  double v = -1.0;
  if (constraintsCount_ > 0) {
    Eigen::VectorXd parts(constraintsCount_);
    // The total decides feasibility, while the parts per constraint follow the objectives in q.
    // With 2 objectives and 3 constraints the key given to the archive has 5 values.
    v = Numerics::constraintsViolation(entry.c, *lower_, *upper_, &tolerance_, parts.data());
    q.tail(constraintsCount_) = parts;
  }
  if (paretoArchive_) {
    DesignStatus status;
    status.kind = v > 0 ? DesignStatus::INFEASIBLE : DesignStatus::NOT_DOMINATED;
    status.origin = DesignStatus::EDUCATED;
    const bool inserted = paretoArchive_->insert(q.data(), entry.x.data(),
                                                 constraintsCount_ > 0 ? entry.c.data() : nullptr, status, false);
    // Infeasible entries may enter the archive but are not counted, so insertedCount() measures
    // new feasible points.
    if (inserted && status.kind != DesignStatus::INFEASIBLE) {
      std::lock_guard<qx::opt::SharedMutex> lock(countLock_);
      ++insertedCount_;
    }
  }
  if (anchorIndex_ >= 0) {
    std::lock_guard<qx::opt::SharedMutex> lock(anchorLock_);
    bool replace = false;
    if (best_.f.size() == 0) {
      replace = true;
    } else if (v <= 0) {
      // A feasible entry displaces an infeasible one whatever its objective; against a feasible
      // one it needs a strictly smaller value of the anchor's objective. On a tie the entry
      // visited first stays.
      replace = bestViolation_ > 0 || best_.f[anchorIndex_] > entry.f[anchorIndex_];
    } else {
      // An infeasible entry can displace only another infeasible one with a larger violation, so
      // once a feasible entry is held the search never falls back.
      replace = bestViolation_ > 0 && v < bestViolation_;
    }
    if (replace) {
      // Both fields change under the one exclusive lock, so the violation kept belongs to the
      // entry kept.
      bestViolation_ = v;
      best_ = entry;
    }
  }
}

// Returns a copy made under the shared lock. Its f is empty when no entry was accepted, which is
// what anchorSearch tests before it derives weights.
DesignArchiveEntry ProbabilityImprovementMO::AnchorVisitor::anchor() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(anchorLock_);
  return best_;
}

double ProbabilityImprovementMO::AnchorVisitor::bestViolation() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(anchorLock_);
  return bestViolation_;
}

int64_t ProbabilityImprovementMO::AnchorVisitor::insertedCount() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(countLock_);
  return insertedCount_;
}

// Finds one anchor per objective, the design with the smallest value of that objective, and spans
// the frontier box from their objective vectors. Without external anchors it runs a scalarized
// sub-solve per objective, merges the resulting designs into the Pareto and training archives, and
// then picks the anchors from the merged training set. A null frontierBox_ after SUCCESS tells the
// caller that the anchors coincide.
ProbabilityImprovementMO::Status ProbabilityImprovementMO::anchorSearch(
    const std::shared_ptr<UserProblemInterface>& problem, const std::shared_ptr<UserProgressInterface>& watcher,
    double ctol, int trainVolume, int anchorBudget, int chunkVolume,
    const std::vector<DesignArchiveEntry>* externalAnchors, const std::shared_ptr<SurrogateTraits>& traits,
    OptimizationManagerInterface* diagnostics) {
  const int K = objectivesCount_;
  // Without an explicit budget, a fraction of the reduced budget is split evenly over the
  // objectives and truncated: 100 evaluations, a fraction of 0.5 and 3 objectives give 16 for each
  // sub-solve.
  const int B = anchorBudget >= 1 ? anchorBudget
                                  : int(std::trunc(double(reducedBudget_) * anchorBudgetFraction_ / double(K)));
  const double s = options_->getDouble("/Algorithms/MOPOptimizer/anchor_scalarization_factor");
  logInfo(logger_, loggerData_, "Started anchor search...", diagnostics);
  // Taken before the sub-solves, so that the spacing used for thinning at the end is that of the
  // original training set and not one shrunk by clustered new designs.
  const double minNN0 = designArchive_->minimalDistance();
  // Row k holds the full objective vector of anchor k, so the columns give the range of each
  // objective over the anchors.
  Eigen::MatrixXd A(K, K);
  const auto* lower = &constraintsLowerBounds_;
  const auto* upper = &constraintsUpperBounds_;
  if (externalAnchors) {
    logDebug(logger_, loggerData_, "Non-trivial anchor set on input, reuse it!");
    for (int k = 0; k < K; ++k) {
      // The caller must supply at least K entries, ordered so that entry k is the anchor of
      // objective k. No sub-solve runs in this branch and the archives are left as they are.
      const DesignArchiveEntry& e = (*externalAnchors)[size_t(k)];
      logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("Anchor point %1% : %2%") % k % entryText(e));
      A.row(k) = e.f.transpose();
    }
  } else {
    std::vector<std::shared_ptr<LightDesignArchive>> kept;
    for (int k = 0; k < K; ++k) {
      // This provisional best only shapes the weights, and is judged with a fixed constraint
      // tolerance of 0.05; the final anchors further down are judged with ctol.
      auto best = std::make_shared<AnchorVisitor>(k, K, lower, upper, 0.05, nullptr);
      designArchive_->accept(best);
      const DesignArchiveEntry start = best->anchor();
      // When the archive offers no entry that fits, the start has an empty f and equal weights are
      // used in place of ones derived from it.
      const Eigen::VectorXd w =
          start.f.size() == K ? anchorWeights(start.f, k, s) : Eigen::VectorXd(Eigen::VectorXd::Ones(K));
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Anchor %1% search budget %2%, training set %3%, weights %4%") % k % B %
                   designArchive_->size() % vectorText(w));
      SubproblemResult result;
      switch (anchorSearchType_.value()) {
        case AnchorSearchTypeEnum::PURE_SBO:
          result = findScalarizedAnchorBySBO(problem, watcher, k, w, B, trainVolume, chunkVolume, traits, diagnostics);
          break;
        case AnchorSearchTypeEnum::PUSHED:
          result = findScalarizedAnchorByMultiStart(problem, watcher, k, w, B, trainVolume, diagnostics);
          break;
        default:
          throw Exception("Unknown anchor search type requested!");
      }
      // An infeasible outcome is let through here, since another sub-solve may still supply a
      // feasible design. Any other failure ends the whole search at once, before the archives kept
      // from earlier objectives are merged.
      if (acceptedAnchorStatus(result.first.value(), true)) {
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Anchor #%1% found, status %2%") % k % result.first.toString());
        kept.push_back(result.second);
      } else {
        logWarning(
            logger_, loggerData_,
            qv::toolbox::text::classicFormat("Fatal error in %1% anchor search: %2%") % k % result.first.toString(),
            diagnostics);
        return result.first;
      }
    }
    const int size0 = designArchive_->size();
    // Runs from the last sub-solve back to the first, so when the training archive has little room
    // left the designs of later objectives get the places. Sub-solves that returned no archive are
    // skipped.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      const auto& archive = *it;
      if (!archive) continue;
      // The index -1 switches off the tracking of a best entry; this visitor only feeds the Pareto
      // archive.
      auto offer = std::make_shared<AnchorVisitor>(-1, K, lower, upper, ctol, paretoArchive_);
      archive->accept(offer);
      DesignArchiveEntry e;
      while (archive->getEntry(0, e)) {
        // The loop takes the entry at position 0 again and again, so it ends only because each
        // entry is removed. Stopping when a removal fails prevents an endless loop. Designs that
        // no longer fit are dropped from the training set, but the Pareto archive has been offered
        // them already.
        if (!archive->remove(e)) break;
        if (designArchive_->size() < designArchive_->capacity()) designArchive_->insert(e);
      }
    }
    const int size1 = designArchive_->size();
    for (int k = 0; k < K; ++k) {
      // The choice is repeated over the merged set, so the anchor of one objective may come from
      // the sub-solve of another.
      auto best = std::make_shared<AnchorVisitor>(k, K, lower, upper, ctol, nullptr);
      designArchive_->accept(best);
      // Written as a negation so that a violation that is not a number also counts as infeasible.
      if (!(best->bestViolation() <= 0)) {
        logWarning(logger_, loggerData_, "No one feasible point found at anchor search stage", diagnostics);
        return INFEASIBLE_PROBLEM;
      }
      const DesignArchiveEntry anchor = best->anchor();
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Anchor point %1% : %2%") % k % entryText(anchor));
      A.row(k) = anchor.f.transpose();
    }
    // Thinning comes after the anchors are copied into A, so removing a design here cannot change
    // the frontier box. A former minimal distance of 0.2 gives a filter radius of 0.1.
    refilterDesignArchive(designArchive_, 0.5 * minNN0);
    const int now = designArchive_->size();
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "Posterior training set volume %1% [training %2% + derived %3% - filtered %4%]") %
                 now % size0 % (size1 - size0) % (size1 - now));
  }
  // For anchors (0, 10) and (5, 2) the columns give lo = (0, 2) and hi = (5, 10), hence a box with
  // edges 5 and 8.
  const Eigen::VectorXd lo = A.colwise().minCoeff().transpose();
  const Eigen::VectorXd hi = A.colwise().maxCoeff().transpose();
  const Eigen::VectorXd e = (hi - lo).cwiseAbs();
  // When even the longest edge vanishes, there is no frontier to explore and the box is cleared.
  if (e.maxCoeff() < kEpsilon) {
    logWarning(logger_, loggerData_, "Degenerate frontier bounding box " + vectorText(e));
    frontierBox_.reset();
  } else if (e.minCoeff() < kEpsilon) {
    // Reached when some edge is collapsed but not all, for example edges (5, 0). The criterion is
    // handed to the volume archive when it is created, so changing it takes a new archive, and the
    // former one is replaced before the box is set.
    volumeSelectCriterion_ = SearchVolumeArchive::CriterionEnum::DIAG;
    volumeArchive_ = SearchVolumeArchive::create(K, volumeSelectCriterion_, logger_, loggerData_);
    logWarning(logger_, loggerData_, "Partially degenerate frontier bounding box " + vectorText(e), diagnostics);
    logWarning(logger_, loggerData_, "Switching to DIAG selection criterion", diagnostics);
    frontierBox_ = std::make_shared<const SearchVolume>(lo, e);
  } else {
    frontierBox_ = std::make_shared<const SearchVolume>(lo, e);
  }
  return SUCCESS;
}

// Rebuilds the search volumes from the feasible leaves of the Pareto archive, copied into a
// temporary design set without constraints. Returns false instead of throwing, so that the caller
// decides how to go on.
bool ProbabilityImprovementMO::rebuildVolumeArchive() {
  const int n = variablesCount_, K = objectivesCount_;
  const Eigen::VectorXd none;
  auto set = std::make_shared<DesignArchive>(options_, n, K, none, none, none, none);
  {
    DecisionTree::LeafIterator leaves(paretoArchive_);
    while (const DecisionTree::Node* leaf = leaves.next()) {
      if (leaf->status.kind == DesignStatus::INFEASIBLE) continue;
      if (int(leaf->x.size()) < n || int(leaf->f.size()) < K) continue;
      // The visitor's key carries constraint parts behind the objectives, so just the first K
      // values are mapped. Leaves that are too short were skipped above, which keeps the maps
      // within their data.
      DesignArchiveEntry e(Eigen::Map<const Eigen::VectorXd>(leaf->x.data(), n),
                           Eigen::Map<const Eigen::VectorXd>(leaf->f.data(), K), Eigen::VectorXd());
      // A full set is reduced to half its capacity before the next insertion, so large frontiers
      // are thinned repeatedly instead of losing the leaves that come last.
      if (set->size() >= set->capacity()) set->reduce(uint32_t(set->capacity() / 2));
      set->insertAndUpdateAnchors(e);
    }
  }
  try {
    // The assignment happens after rebuild returns, so an exception leaves the previous frontier
    // box in place.
    frontierBox_ = volumeArchive_->rebuild(set);
    return true;
  } catch (const std::exception& error) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Search volume archive rebuild failed, reason: %1%") % error.what());
    return false;
  }
}

// Runs a nested surrogate-based solve in which the linear criterion with the given weights takes
// the place of the separate objectives. The solver receives this object's own design, undefined
// and box-violating archives. The index k appears in log messages only.
ProbabilityImprovementMO::SubproblemResult ProbabilityImprovementMO::findScalarizedAnchorBySBO(
    const std::shared_ptr<UserProblemInterface>& problem, const std::shared_ptr<UserProgressInterface>& watcher, int k,
    const Eigen::VectorXd& weights, int budget, int trainVolume, int chunkVolume,
    const std::shared_ptr<SurrogateTraits>& traits, OptimizationManagerInterface* diagnostics) {
  ProbabilityImprovement solver(options_);
  SBOParameters parameters(options_);
  // Volumes below 1 are passed on as -1, this code's mark for a value that is not set.
  parameters.initialTrainVolume = trainVolume >= 1 ? trainVolume : -1;
  parameters.pointsPerOneSearchVolume = chunkVolume >= 1 ? chunkVolume : -1;
  parameters.designArchive = designArchive_;
  parameters.undefinedArchive = undefinedArchive_;
  parameters.boxesViolatingArchive = boxesViolatingArchive_;
  parameters.coordinateTolerance = 2.220446049250313e-12;
  parameters.objectiveTolerance = 2.220446049250313e-12;
  parameters.scenario = anchorSearchScenario_;
  // anchorSearch passes the resulting archive to the Pareto archive, so all solutions are wanted
  // and not just the best scalarized one.
  parameters.keepAllSolutions = true;
  parameters.collectInitialGuesses = false;
  parameters.criterion = std::make_shared<sbocriteria::Linear>(weights);
  parameters.traits = traits;
  const LoggerDataPtr data = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  SubproblemResult result{SUCCESS, nullptr};
  result.first = solver.solve(problem, watcher, convergence_, data, budget, &parameters, diagnostics);
  if (acceptedAnchorStatus(result.first.value(), true)) {
    // On a failed status the archive pointer stays null; on an accepted one it may be null or
    // empty, which earns a warning but does not turn the result into a failure.
    result.second = solver.threadObject();
    if (!result.second || result.second->size() == 0) logWarning(logger_, loggerData_, "Got EMPTY solutions set!");
  } else {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("FAILED to find global scalarized anchor %1%, status %2%") % k %
                   result.first.toString(),
               diagnostics);
  }
  return result;
}

// Scalarizes the problem through adapters and runs a multistart search on it, with the design
// archive as its source of known points. Unlike the surrogate variant, it throws when the problem
// type is not supported.
ProbabilityImprovementMO::SubproblemResult ProbabilityImprovementMO::findScalarizedAnchorByMultiStart(
    const std::shared_ptr<UserProblemInterface>& problem, const std::shared_ptr<UserProgressInterface>& watcher, int k,
    const Eigen::VectorXd& weights, int budget, int trainVolume, OptimizationManagerInterface* diagnostics) {
  auto details = std::make_shared<OptimizationProblemDetails>(options_, loggerData_);
  // A positive budget puts the nested search in budget mode with the anchor's budget for the
  // functions and the constraints. Without constraints the constraints budget is 1 (a
  // budget mode needs both counts positive); cheap constraints get the anchor's budget too,
  // since the multistart plans within the smaller of the two whenever constraints exist.
  if (budget > 0) {
    details->setBudgetMode(true);
    details->setFunctionsBudget(budget);
    details->setConstraintsBudget(constraintsCount_ > 0 ? budget : 1);
  }
  auto view = OptimizationManager::createUserInterface(std::make_shared<CheapCostsView>(problem, watcher), watcher,
                                                       details, false, *options_, diagnostics, loggerData_);
  DifferentiationOptions differentiation(options_);
  differentiation.loggerData = loggerData_;
  auto adapter = std::make_shared<MOPAdapter>(options_, view, &differentiation);
  adapter->setLoggerData(loggerData_);
  // The convergence object is made from the details, so the budget settings above must be in place
  // before this call.
  const std::shared_ptr<const Convergence> convergence = details->createConvergence();
  const ScalarizedAnchorResult found =
      scalarizedAnchorSearch(options_, adapter, convergence, loggerData_, weights, designArchive_, trainVolume,
                             diagnostics);
  SubproblemResult result{found.first, found.second};
  // An infeasible outcome is warned about here, yet it is returned with its archive and
  // anchorSearch accepts it.
  if (acceptedAnchorStatus(result.first.value(), false)) {
    if (!result.second || result.second->size() == 0) logWarning(logger_, loggerData_, "Got EMPTY solutions set!");
  } else if (result.first.value() == UNSUPPORTED_PROBLEM) {
    throw UnsupportedProblem("Unsupported (U)NLP (MOP global Scalarized Anchor)");
  } else {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("FAILED to find global scalarized anchor %1%, status %2%") % k %
                   result.first.toString(),
               diagnostics);
  }
  return result;
}

// Returns the top volume that does not match any in the history, or null when none is left.
// Explored volumes met on the way are popped for good, while the chosen one stays on top of the
// archive. The history must hold no null pointers, since its items are dereferenced.
ProbabilityImprovementMO::SearchVolumePtr ProbabilityImprovementMO::selectSearchVolume(
    const std::deque<SearchVolumePtr>& history) {
  if (volumeArchive_->isEmpty()) {
    logger_->error("No valid search volumes left in archive!", loggerData_);
    return nullptr;
  }
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Number of active search volumes: %1%") % volumeArchive_->size());
  SearchVolumePtr candidate = volumeArchive_->top();
  int dropped = 0;
  while (!history.empty()) {
    // Scanning from the newest item finds recent repeats sooner; the answer does not depend on the
    // direction.
    const bool explored = std::any_of(history.rbegin(), history.rend(),
                                      [&](const SearchVolumePtr& h) { return sameVolume(*candidate, *h); });
    if (!explored) break;
    ++dropped;
    // Each repeat pops one volume, so the loop ends after at most as many passes as the archive
    // has volumes.
    volumeArchive_->pop();
    if (volumeArchive_->isEmpty()) {
      logger_->error("All active search volumes are already explored... Nowhere to go.", loggerData_);
      return nullptr;
    }
    candidate = volumeArchive_->top();
  }
  if (dropped > 0) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat(
                   "Dropped %1% already explored search volumes from the archive top to avoid fruitless "
                   "loop") %
                   dropped);
  }
  return candidate;
}

// Optimizes the given criterion once, in one of two ways. The surrogate way honours the budget,
// chunk volume, traits and diagnostics; the local way does not read these four and takes its
// limits from the convergence object or the options.
ProbabilityImprovementMO::SubproblemResult ProbabilityImprovementMO::solveDiscoverySubproblem(
    const std::shared_ptr<UserProblemInterface>& problem, const std::shared_ptr<UserProgressInterface>& watcher,
    const std::shared_ptr<SBOCriterionInterface>& criterion, int budget, int chunkVolume,
    const std::shared_ptr<SurrogateTraits>& traits, OptimizationManagerInterface* diagnostics) {
  const LoggerDataPtr data = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  switch (frontierDiscoveryType_.value()) {
    case FrontierDiscoveryTypeEnum::PURE_SBO: {
      ProbabilityImprovement solver(options_);
      SBOParameters parameters(options_);
      parameters.pointsPerOneSearchVolume = chunkVolume >= 1 ? chunkVolume : -1;
      parameters.designArchive = designArchive_;
      parameters.undefinedArchive = undefinedArchive_;
      parameters.boxesViolatingArchive = boxesViolatingArchive_;
      parameters.criterion = criterion;
      parameters.scenario = frontierDiscoveryScenario_;
      parameters.keepAllSolutions = true;
      parameters.collectInitialGuesses = false;
      parameters.traits = traits;
      const Status status = solver.solve(problem, watcher, convergence_, data, budget, &parameters, diagnostics);
      return {status, solver.threadObject()};
    }
    case FrontierDiscoveryTypeEnum::LOCAL: {
      // The wrapper acts as both problem and watcher of the nested run, and afterwards it is the
      // wrapper, not the manager, that supplies the archive and the status.
      auto criterionProblem = std::make_shared<SBOCriterionProblem>(problem, watcher, criterion);
      OptimizationManager manager(options_, data, false, false);
      auto details = convergence_ ? std::make_shared<OptimizationProblemDetails>(options_, convergence_, data)
                                  : std::make_shared<OptimizationProblemDetails>(options_, data);
      details->setOptimalSelection(EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_REDUCED));
      manager.solveProblem(criterionProblem, criterionProblem, details, nullptr, true, nullptr);
      // The missing archive is checked before the status is read, so a run that produced nothing
      // ends as an exception.
      if (!criterionProblem->archive()) throw Exception("No results yet");
      return {Status(static_cast<OptimizerStatusEnum>(criterionProblem->status())), criterionProblem->archive()};
    }
  }
  throw Exception("Unknown frontier discovery type requested!");
}

// Offers the solutions to the Pareto archive and returns how many feasible ones were inserted. The
// pointer must not be null, and unless keepSolutions is set the solutions are emptied afterwards.
int64_t ProbabilityImprovementMO::mergeIntoParetoArchive(const std::shared_ptr<LightDesignArchive>& solutions,
                                                         double ctol, bool keepSolutions) const {
  auto visitor = std::make_shared<AnchorVisitor>(-1, objectivesCount_, &constraintsLowerBounds_,
                                                 &constraintsUpperBounds_, ctol, paretoArchive_);
  solutions->accept(visitor);
  if (!keepSolutions) solutions->clear();
  return visitor->insertedCount();
}

}  // namespace qx::opt
