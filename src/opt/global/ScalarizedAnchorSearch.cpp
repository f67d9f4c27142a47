/*
 * Runs a multistart search on a weighted sum of objectives and sorts out what it leaves behind.
 * The search fills an archive of solutions, which is then drained into a decision tree that sifts
 * them by objectives and constraint violations, while the best feasible design by weighted sum is
 * tracked on the side. The tree's leaves become the returned archive and the tracked design goes
 * to the adapter. The caller's guesses are thinned only after the search has used them, by
 * clustering them at a growing length scale and putting back one design per cluster.
 */
#include "opt/global/ScalarizedAnchorSearch.h"

#include "opt/common/Clustering.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/sbo/ClusterFilter.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SolverCatalog.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <vector>

namespace qx::opt {

namespace {

// Serves both as the size at which thinning starts and as the largest number of clusters it
// accepts.
constexpr int kGuessesLimit = 4000;
// Keeps the starting length scale positive, because doubling a zero would never make it grow.
constexpr double kSmall = 1.1920928955078125e-07;

// The order of the candidates of a cluster: the last objective component (the selection
// key) ascending, ties by Pareto dominance of the others, then by the point.
struct CandidateOrder {
  bool operator()(const DesignArchiveEntry& a, const DesignArchiveEntry& b) const {
    // The objectives proper are the components before k, so the Pareto comparison is given k
    // components and leaves the key out.
    const Eigen::Index k = a.f.size() - 1;
    if (a.f[k] != b.f[k]) return a.f[k] < b.f[k];
    const auto order = Numerics::comparePareto(a.f.data(), b.f.data(), int(k), 0.0);
    if (order == Numerics::PARETO_FIRST_DOMINATES) return true;
    if (order == Numerics::PARETO_SECOND_DOMINATES) return false;
    return std::lexicographical_compare(a.x.data(), a.x.data() + a.x.size(), b.x.data(), b.x.data() + b.x.size());
  }
};

// Keeps the best design of each cluster of the initial guesses.
void reduceGuesses(const std::shared_ptr<LightDesignArchive>& G, MOPAdapterInterface& A, const LoggerPtr& logger,
                   const LoggerDataPtr& data) {
  const int k = A.objectivesNumber(), m = A.constraintsNumber();
  logTrace(logger, data,
           qv::toolbox::text::classicFormat(
               "Archive of initial guesses becomes too large [volume %1%], attempting to reduce") %
               G->size());
  // The smallest distance between guesses is the finest useful scale to begin with.
  double scale = std::max(G->minimalDistance(), kSmall);
  Clustering::InfoPtr info;
  // Doubles the scale until few enough clusters remain, for example 0.02, 0.04, 0.08.
  for (;;) {
    logTrace(logger, data,
             qv::toolbox::text::classicFormat("Start archive clustering, current length scale %1%") % scale);
    info = Clustering::cluster(G, 1, scale);
    // Nothing has been taken out of the archive yet, so giving up here loses no guess.
    if (!info) {
      logWarning(logger, data, "Unable to cluster current solutions archive");
      return;
    }
    if (info->count <= kGuessesLimit) break;
    scale *= 2.0;
  }
  std::vector<std::set<DesignArchiveEntry, CandidateOrder>> clusters(size_t(std::max(info->count, 0)));
  logTrace(logger, data, qv::toolbox::text::classicFormat("Number of detected clusters %1%") % info->count);
  const Eigen::VectorXd lower = m > 0 ? Eigen::VectorXd(*A.constraintsLowerBounds()) : Eigen::VectorXd();
  const Eigen::VectorXd upper = m > 0 ? Eigen::VectorXd(*A.constraintsUpperBounds()) : Eigen::VectorXd();
  DesignArchiveEntry e;
  // Empties the archive from the front. A design that stayed in would be handed out by getEntry
  // again and again, hence the stop when remove fails.
  while (G->getEntry(0, e)) {
    if (!G->remove(e)) {
      logWarning(logger, data, "Cannot take a design out of the archive of initial guesses, reduction stopped");
      break;
    }
    // The cluster number is read from an extra component behind the k objectives. A design without
    // it, or with a number out of range, is already removed and does not come back.
    if (e.f.size() < k + 1) continue;
    const long index = std::lround(e.f[e.f.size() - 1]);
    if (index < 0 || size_t(index) >= clusters.size()) continue;
    double key = 0.0;
    if (m > 0 && e.c.size() == m) {
      // The key is the largest constraint excess, scaled by the bound when that exceeds 1 in size;
      // it is negative strictly inside the bounds. For bounds −1 and 1, c = 0.4 gives max(−1.4,
      // −0.6) = −0.6 and c = 3 gives max(−4, 2) = 2. For an upper bound of 100, c = 110 counts as
      // 0.1.
      key = -kOptimizerInfinity;
      for (int i = 0; i < m; ++i)
        key = std::max({key, (lower[i] - e.c[i]) / std::max(1.0, std::abs(lower[i])),
                        (e.c[i] - upper[i]) / std::max(1.0, std::abs(upper[i]))});
    }
    // The key takes the place of the cluster number, where CandidateOrder looks for it.
    Eigen::VectorXd f(k + 1);
    f.head(k) = e.f.head(k);
    f[k] = key;
    e.f = f;
    clusters[size_t(index)].insert(e);
  }
  for (const auto& cluster : clusters) {
    if (cluster.empty() || G->size() >= G->capacity()) continue;
    // The first element has the smallest key. It is copied because elements of a set are constant
    // and the key must be cut off before the design goes back.
    DesignArchiveEntry best = *cluster.begin();
    best.f.conservativeResize(k);
    G->insert(best);
  }
}

}  // namespace

// Gives its results by three ways: the returned status and archive, the adapter's current design,
// and the thinned guesses. With no feasible design the adapter keeps the design it had.
ScalarizedAnchorResult scalarizedAnchorSearch(const std::shared_ptr<OptionsList>& options,
                                              const std::shared_ptr<MOPAdapterInterface>& adapter,
                                              const std::shared_ptr<const Convergence>& convergence,
                                              LoggerDataPtr loggerData, const Eigen::VectorXd& weights,
                                              const std::shared_ptr<LightDesignArchive>& guesses, int volume,
                                              OptimizationManagerInterface* manager) {
  MOPAdapterInterface& A = *adapter;
  const int n = A.dimension(), k = A.objectivesNumber(), m = A.constraintsNumber();
  if (k == 0) throw UnsupportedProblem("Expected to see MULTI-objective case");
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::MultiStartPI);
  auto solutions = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  auto filter = std::make_shared<ClusterFilterInterface>(std::make_shared<sbocriteria::Linear>(weights));
  // The caller's logger data come first, then the manager's, then the adapter's.
  if (!loggerData) loggerData = manager ? manager->loggerData() : A.getLoggerData();

  // The search overwrites this pair through the reference it is given.
  SolverCatalog::MultiStartResult run{SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
  SolverCatalog::instance()->runMultiStart(options, run, adapter, loggerData, convergence, manager, guesses, solutions,
                                           volume, std::vector<double>(weights.data(), weights.data() + weights.size()),
                                           filter, false);
  logDebug(logger, loggerData,
           qv::toolbox::text::classicFormat("Finished scalarized anchor search, status %1% [%2%]") %
               run.first.toString() % run.second.toString());
  if (guesses && guesses->size() >= kGuessesLimit) reduceGuesses(guesses, A, logger, loggerData);
  logTrace(logger, loggerData, qv::toolbox::text::classicFormat("NLP stage solutions volume %1%") % solutions->size());

  // The non-dominated solutions by objectives and constraint violations, and the best
  // feasible one by the weighted sum.
  auto tree = std::make_shared<DecisionTree>(k + m, n, m, -1.0);
  const Eigen::VectorXd lower = m > 0 ? Eigen::VectorXd(*A.constraintsLowerBounds()) : Eigen::VectorXd();
  const Eigen::VectorXd upper = m > 0 ? Eigen::VectorXd(*A.constraintsUpperBounds()) : Eigen::VectorXd();
  // Without a convergence object the feasibility test uses a tolerance of 1.
  const double tolerance = convergence ? convergence->constraintsTolerance() : 1.0;
  const double none = 0.0;
  DesignArchiveEntry best;
  double bestSum = kOptimizerInfinity;
  DesignArchiveEntry e;
  std::vector<double> criteria(size_t(k + m));
  while (solutions->getEntry(0, e)) {
    if (!solutions->remove(e)) {
      logWarning(logger, loggerData, "Cannot take a design out of the NLP stage solutions, selection stopped");
      break;
    }
    // The sizes must match exactly, as the tree receives bare pointers and the criteria hold k + m
    // values.
    if (e.x.size() != n || e.f.size() != k || e.c.size() != m) continue;
    std::copy(e.f.data(), e.f.data() + k, criteria.begin());
    // With the violations among the criteria, an infeasible design with a better objective is not
    // dominated by a feasible one and can stay in the selection.
    if (m > 0) {
      Eigen::VectorXd violations(m);
      Numerics::constraintsViolation(e.c, lower, upper, &none, violations.data());
      std::copy(violations.data(), violations.data() + m, criteria.begin() + k);
    }
    const bool feasible = m == 0 || A.areConstraintsFeasible(e.c, tolerance);
    DesignStatus status;
    status.kind = feasible ? DesignStatus::NOT_DOMINATED : DesignStatus::INFEASIBLE;
    status.origin = DesignStatus::EDUCATED;
    tree->insert(criteria.data(), e.x.data(), m > 0 ? e.c.data() : nullptr, status, false);
    if (feasible) {
      // Weights of another length than k fall back to the plain sum of the objectives.
      const double sum = weights.size() == k ? weights.dot(e.f) : e.f.sum();
      // Of equal sums the first met stays, and a sum that is infinite or not a number is not
      // taken.
      if (sum < bestSum) {
        bestSum = sum;
        best = e;
      }
    }
  }

  auto selected = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  {
    DecisionTree::LeafIterator leaves(tree);
    while (const DecisionTree::Node* leaf = leaves.next()) {
      if (selected->size() >= selected->capacity()) break;
      DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(leaf->x.data(), Eigen::Index(leaf->x.size())));
      // The leaf holds k + m criteria, and the first k are the objectives; the constraint values
      // themselves come from extra.
      entry.f = Eigen::Map<const Eigen::VectorXd>(leaf->f.data(), k);
      if (m > 0) entry.c = Eigen::Map<const Eigen::VectorXd>(leaf->extra.data(), Eigen::Index(leaf->extra.size()));
      selected->insert(entry);
    }
  }
  logTrace(logger, loggerData,
           qv::toolbox::text::classicFormat("Number of NLP stage selected solutions %1%") % selected->size());

  EnumWrapper<OptimizerStatusEnum> status = run.first;
  // The point of best stays empty until a feasible design is found, so its size tells the two
  // cases apart.
  if (best.x.size() == n) {
    A.setCurrentDesign(best);
    if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Scalarized (anchor?) final point:    " << best;
      logTrace(logger, loggerData, text.str());
    }
  } else {
    logDebug(logger, loggerData, "Obtained NO feasible solutions!");
    const auto s = status.value();
    // Statuses that would claim a usable result are replaced, while others, such as a stop by the
    // user, are handed on so that the caller sees the real reason.
    if (s == SUCCESS || s == IMPROVED || s == NO_CHANGE || s == MAXIMAL_ITERATIONS_REACHED) status = INFEASIBLE_PROBLEM;
  }
  return {status, selected};
}

}  // namespace qx::opt
