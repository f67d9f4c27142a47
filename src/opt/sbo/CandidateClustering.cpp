/*
 * Thins out archives of designs by clustering them and keeping representatives of each cluster.
 * Clustering::cluster appends the cluster number to each entry as its last objective value, and
 * the code here reads that marker and strips it again. clusterCandidates keeps the lowest value
 * per cluster. clusterSolutions first searches for a length scale with countClusters, then
 * clusters at that scale and passes each group through ClusterFilterInterface::filter. Both work
 * in place: they drain the archive and refill it up to its capacity.
 */
#include "opt/common/Clustering.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/OptException.h"
#include "opt/problem/CoordinatesRescalingWrapper.h"
#include "opt/sbo/ClusterFilter.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/SBOCriterionInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

namespace qx::opt {

namespace {

void traceArchive(const LoggerPtr& logger, const LoggerDataPtr& data, const char* title,
                  const LightDesignArchive& archive) {
  qv::toolbox::text::ClassicStringStream text;
  text << title << archive;
  logTrace(logger, data, text.str());
}

// A failed removal also returns false, so a draining loop ends instead of reading the same front
// entry for ever.
bool takeFront(LightDesignArchive& archive, DesignArchiveEntry& out) {
  return archive.getEntry(0, out) && archive.remove(out);
}

// Keeping a single objective drops the cluster marker, and the constraint values go as well.
DesignArchiveEntry withValue(const DesignArchiveEntry& e, double value) {
  return DesignArchiveEntry(e.x, Eigen::VectorXd::Constant(1, value), Eigen::VectorXd());
}

}  // namespace

int ProbabilityImprovement::clusterCandidates(std::shared_ptr<LightDesignArchive> candidates, double distance,
                                              unsigned maximalCount) const {
  // A single candidate returns before the NaN test below, so it is kept even when its value is
  // undefined.
  if (candidates->size() == 1) return 1;
  if (settings_.traceEnabled)
    traceArchive(logger_, loggerData_, "Raw archive of evaluation candidates:\n", *candidates);
  const Clustering::InfoPtr info = Clustering::cluster(candidates, 1, distance);
  std::vector<DesignArchiveEntry> chosen;
  DesignArchiveEntry e;
  if (info) {
    const size_t k = size_t(std::max(info->count, 0));
    // A slot whose f is empty means that its cluster has no candidate yet.
    std::vector<DesignArchiveEntry> slots(k);
    while (takeFront(*candidates, e)) {
      // An undefined criterion value neither competes in its cluster nor takes a place.
      if (e.f.size() < 2 || std::isnan(e.f[0])) continue;
      // The marker is stored as a double, hence the rounding. The range test is written as a
      // negation so that a NaN marker fails it as well and never becomes an index.
      const double mark = std::nearbyint(e.f[1]);
      if (!(mark >= 0 && mark < double(k))) {
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Candidate of unknown cluster %1% skipped") % e.f[1]);
        continue;
      }
      DesignArchiveEntry& slot = slots[size_t(mark)];
      // Lower is better, and on a tie the candidate taken first stays.
      if (slot.f.size() == 0 || slot.f[0] > e.f[0]) slot = withValue(e, e.f[0]);
    }
    // A cluster whose candidates were all skipped has an empty slot and yields nothing.
    for (DesignArchiveEntry& slot : slots) {
      if (slot.f.size() > 0) chosen.push_back(std::move(slot));
    }
  } else {
    logWarning(logger_, loggerData_, "Unable to cluster candidate set!");
    // Without clusters each candidate with a defined value stands for itself, so only the ordering
    // and the limit below reduce the set.
    while (takeFront(*candidates, e)) {
      if (e.f.size() > 0 && !std::isnan(e.f[0])) chosen.push_back(withValue(e, e.f[0]));
    }
  }
  // The map sorts by value, best first, and emplace ignores a key that exists, so of several
  // representatives with exactly equal values one survives: 1, 1, 3 and 0.5 become 0.5, 1 and 3.
  std::map<double, DesignArchiveEntry> ordered;
  for (DesignArchiveEntry& c : chosen) ordered.emplace(c.f[0], std::move(c));
  candidates->clear();
  for (auto& entry : ordered) {
    // A maximalCount of 0 means no limit other than the archive's capacity.
    if (maximalCount > 0 && candidates->size() >= int64_t(maximalCount)) break;
    if (candidates->size() < candidates->capacity()) candidates->insert(entry.second);
  }
  if (settings_.traceEnabled)
    traceArchive(logger_, loggerData_, "Clustered set of evaluation candidates:\n", *candidates);
  return candidates->size();
}

ProbabilityImprovement::ClusterCount ProbabilityImprovement::countClusters(std::shared_ptr<LightDesignArchive> archive,
                                                                           unsigned minimumNeighbours,
                                                                           double distance) {
  ClusterCount result;
  const Clustering::InfoPtr info = Clustering::cluster(archive, int(minimumNeighbours), distance);
  if (!info) return result;
  result.count = info->count;
  // The ratio is the worst case over the clusters: a small value means that even the least
  // separated one is compact compared with the distance to its neighbour.
  for (size_t i = 0; i < info->radii.size() && i < info->nearest.size(); ++i)
    result.ratio = std::max(result.ratio, info->radii[i] / info->nearest[i].first);
  // Removes the markers, so that the archive can be clustered again at another scale, as the
  // search in clusterSolutions does.
  Clustering::CleanUpVisitor cleanUp;
  archive->accept(&cleanUp);
  return result;
}

int ProbabilityImprovement::clusterSolutions(std::shared_ptr<LightDesignArchive> solutions,
                                             std::shared_ptr<CoordinatesRescalingWrapper> wrapper,
                                             std::shared_ptr<ClusterFilterInterface> filter, double lowerCut) const {
  if (!solutions || !wrapper || !filter) throw Exception("clusterSolutions: no archive, wrapper or filter");
  auto& A = *solutions;
  if (A.size() == 0) {
    logTrace(logger_, loggerData_, "EMPTY input solutions archive, nothing to do");
    return 0;
  }
  // A single design needs no clustering, only the change of coordinates. It leaves the archive
  // before x is rewritten in place and is inserted again at its new position.
  if (A.size() == 1) {
    DesignArchiveEntry e;
    if (!A.getEntry(0, e)) return 0;
    A.remove(e);
    A.clear();
    wrapper->toUserScale(e.x.data());
    if (A.size() < A.capacity()) A.insert(e);
    return A.size();
  }
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Start solutions clustering, initial volume %1%") % A.size());
  if (settings_.traceEnabled) traceArchive(logger_, loggerData_, "Raw solutions archive:\n", A);
  // The search starts at the mean distance and halves the scale until there are at least 4
  // clusters, each design is alone, no cluster is found, or the scale is no longer above the
  // minimal distance. With a mean of 0.8 and a minimum of 0.15 it can go through 0.4 and 0.2 down
  // to 0.1.
  double s = A.meanDistance();
  for (;;) {
    const ClusterCount c = countClusters(solutions, 1, s);
    if (c.count == 0 || c.count >= 4 || c.count >= A.size()) break;
    if (s > A.minimalDistance())
      s *= 0.5;
    else
      break;
  }
  if (lowerCut > 0) {
    // The cut can only raise the scale: 0.05 with a cut of 0.1 becomes 0.1, while 0.3 stays.
    s = std::max(s, lowerCut);
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Start solutions clustering, length scale %1% [external lower cut %2%]") %
                 s % lowerCut);
  } else {
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Start solutions clustering, length scale %1%") % s);
  }
  // Unlike in countClusters, the markers stay in the entries here, because the loop below sorts
  // the designs into groups by them.
  const Clustering::InfoPtr info = Clustering::cluster(solutions, 1, s);
  const int count = info ? info->count : 0;
  logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("Number of clusters %1%") % count);
  if (info && settings_.traceEnabled) {
    qv::toolbox::text::ClassicStringStream text;
    text << *info;
    logTrace(logger_, loggerData_, text.str());
  }
  std::vector<std::vector<DesignArchiveEntry>> groups(size_t(std::max(0, count)));
  DesignArchiveEntry e;
  while (A.getEntry(0, e)) {
    A.remove(e);
    if (e.f.size() == 0) continue;
    // The marker must be read before the resize cuts it off; the filter then compares the real
    // objectives only.
    const double marker = std::rint(e.f[e.f.size() - 1]);
    e.f.conservativeResize(e.f.size() - 1);
    if (!(marker >= 0 && marker < count)) {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Candidate of unknown cluster %1% skipped") % marker);
      continue;
    }
    // The coordinates change only now, after clustering, because the length scale was measured in
    // the archive's own coordinates.
    wrapper->toUserScale(e.x.data());
    filter->filter(groups[size_t(marker)], e);
  }
  A.clear();
  for (auto& group : groups)
    while (!group.empty()) {
      if (A.size() < A.capacity()) A.insert(group.back());
      group.pop_back();
    }
  if (settings_.traceEnabled) traceArchive(logger_, loggerData_, "Clustered solutions archive:\n", A);
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Done solutions clustering, final volume %1%") % A.size());
  return A.size();
}

// Updates the kept designs of one cluster with one more entry. With a criterion or a single
// objective one best design remains; with several objectives the non-dominated ones do.
void ClusterFilterInterface::filter(std::vector<DesignArchiveEntry>& kept, const DesignArchiveEntry& entry) {
  // An entry without objectives cannot be compared, so it is appended as it is. kept may therefore
  // hold entries of different lengths, which the branches below pass over and drop.
  if (kept.empty() || entry.f.size() == 0) {
    kept.push_back(entry);
    return;
  }
  const Eigen::Index m = entry.f.size();
  if (criterion_ || m == 1) {
    const auto value = [this](const DesignArchiveEntry& e) {
      return criterion_ ? criterion_->mean(e.f, nullptr) : e.f[0];
    };
    // The best design is held as a copy because kept is overwritten at the end. The strict
    // comparison lets the new entry win a tie.
    DesignArchiveEntry best = entry;
    double v = value(entry);
    for (const DesignArchiveEntry& k : kept) {
      if (k.f.size() != m) continue;
      const double w = value(k);
      if (w < v) {
        best = k;
        v = w;
      }
    }
    kept.assign(1, best);
    return;
  }
  const Eigen::Index c = entry.c.size();
  auto tree = std::make_shared<DecisionTree>(int32_t(m), int32_t(entry.x.size()), int32_t(c), -1.0);
  DesignStatus status;
  const auto insert = [&](const DesignArchiveEntry& e) {
    // The tree reads raw pointers with the lengths fixed at its construction, so an entry of other
    // sizes must not reach it.
    if (e.f.size() != m || e.x.size() != entry.x.size() || e.c.size() != c) return;
    tree->insert(e.f.data(), e.x.data(), c > 0 ? e.c.data() : nullptr, status, false);
  };
  insert(entry);
  for (const DesignArchiveEntry& k : kept) insert(k);
  // Cleared only after the tree has taken the old designs. The leaves then give back the
  // survivors: (1, 5), (4, 1) and (5, 6) with a new (2, 2) lose (5, 6), which is worse in both
  // objectives.
  kept.clear();
  DecisionTree::LeafIterator leaves(tree);
  while (const DecisionTree::Node* node = leaves.next()) {
    kept.emplace_back(Eigen::Map<const Eigen::VectorXd>(node->x.data(), Eigen::Index(node->x.size())),
                      Eigen::Map<const Eigen::VectorXd>(node->f.data(), Eigen::Index(node->f.size())),
                      Eigen::Map<const Eigen::VectorXd>(node->extra.data(), Eigen::Index(node->extra.size())));
  }
}

}  // namespace qx::opt
