/*
 * Lets an adapter search and walk the archive of an underlying adapter as if the entries were its
 * own. The wrappers copy each entry, have adaptArchiveEntry translate the copy, and pass it on to
 * an inner selector or visitor, or use it themselves. ArchiveOptimalSelector instead collects the
 * translated entries in a decision tree, from which optimalSet builds a new archive once the visit
 * is over. The translatedArchive functions join these pieces to the underlying archive's own
 * select and visit calls.
 */
#include "opt/nlp/ArchiveSelectors.h"

#include "opt/common/DecisionTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"

namespace qx::opt {

namespace {

// The archive's entry in the adapter's terms, or false when the adapter refuses it.
bool translated(AdapterArchiveInterface* adapter, const DesignArchiveEntry& entry, DesignArchiveEntry& copy) {
  // Adaptation changes its argument in place, so it works on a copy and the archived entry stays
  // as it is.
  copy = entry;
  return adapter->adaptArchiveEntry(copy);
}

// Upper limit of the set built by optimalSet; insertIfNotFull adds nothing beyond it.
constexpr int32_t kOptimalSetCapacity = 100000;
constexpr int32_t kOptimalSetChunk = 1000;

}  // namespace

// ---- ArchiveSelector ----

ArchiveSelector::ArchiveSelector(AdapterArchiveInterface* adapter,
                                 std::shared_ptr<DesignArchiveSelectorInterface> inner)
    : adapter(adapter), inner(std::move(inner)) {}

ArchiveSelector::~ArchiveSelector() = default;

double ArchiveSelector::score(const DesignArchiveEntry& entry, bool feasible) {
  DesignArchiveEntry copy;
  // A refused entry gets the worst score instead of an error, so the search goes on with the
  // others.
  if (!translated(adapter, entry, copy)) return kOptimizerInfinity;
  return inner->score(copy, feasible);
}

double ArchiveSelector::score(const DesignArchiveEntry& entry) {
  DesignArchiveEntry copy;
  if (!translated(adapter, entry, copy)) return kOptimizerInfinity;
  return inner->score(copy);
}

// ---- ArchiveVisitor ----

ArchiveVisitor::ArchiveVisitor(AdapterArchiveInterface* adapter, std::shared_ptr<DesignArchiveVisitorInterface> inner)
    : adapter(adapter), inner(std::move(inner)) {}

ArchiveVisitor::~ArchiveVisitor() = default;

void ArchiveVisitor::visit(const DesignArchiveEntry& entry, bool feasible) {
  DesignArchiveEntry copy;
  // The inner visitor never sees a refused entry, so it may visit fewer entries than the archive
  // holds.
  if (translated(adapter, entry, copy)) inner->visit(copy, feasible);
}

void ArchiveVisitor::visit(const DesignArchiveEntry& entry) {
  DesignArchiveEntry copy;
  if (translated(adapter, entry, copy)) inner->visit(copy);
}

// ---- ScalarizedAnchorArchiveSelector ----

ScalarizedAnchorArchiveSelector::ScalarizedAnchorArchiveSelector(AdapterArchiveInterface* adapter) : adapter(adapter) {}

ScalarizedAnchorArchiveSelector::~ScalarizedAnchorArchiveSelector() = default;

double ScalarizedAnchorArchiveSelector::score(const DesignArchiveEntry& entry, bool feasible) {
  return feasible ? score(entry) : kOptimizerInfinity;
}

double ScalarizedAnchorArchiveSelector::score(const DesignArchiveEntry& entry) {
  DesignArchiveEntry copy;
  // An entry without objective values cannot be ranked and scores like a refused one. Otherwise
  // the first translated objective is the score, so lower is better.
  if (!translated(adapter, entry, copy) || copy.f.size() == 0) return kOptimizerInfinity;
  return copy.f[0];
}

// ---- ArchiveOptimalSelector ----

ArchiveOptimalSelector::ArchiveOptimalSelector(AdapterArchiveInterface* adapter)
    : ArchiveOptimalSelector(adapter, nullptr, nullptr) {}

// Both pointers are kept, not the values behind them. They are first read in optimalSet, so their
// targets must live until that call, and changes made before it take effect.
ArchiveOptimalSelector::ArchiveOptimalSelector(AdapterArchiveInterface* adapter,
                                               const Eigen::VectorXd* objectiveTolerances,
                                               const double* toleranceFactor)
    : adapter(adapter), objectiveTolerances(objectiveTolerances), toleranceFactor(toleranceFactor) {}

ArchiveOptimalSelector::~ArchiveOptimalSelector() = default;

void ArchiveOptimalSelector::visit(const DesignArchiveEntry& entry, bool feasible) {
  if (feasible) visit(entry);
}

void ArchiveOptimalSelector::visit(const DesignArchiveEntry& entry) {
  DesignArchiveEntry copy;
  if (!translated(adapter, entry, copy)) return;
  if (copy.f.size() == 0 || copy.x.size() == 0) return;
  const auto nF = int32_t(copy.f.size());
  const auto nX = int32_t(copy.x.size());
  const auto nC = int32_t(copy.c.size());
  // The first usable entry fixes the three sizes. After a first entry with 2 objectives, 3
  // variables and no constraint values, one that carries a constraint value is skipped.
  if (tree && (nF != tree->responses() || nX != tree->dimension() || nC != tree->extraCount())) return;
  if (!tree) {
    // An angle of -1 switches the cone off: the Pareto comparisons are exact.
    tree = std::make_shared<DecisionTree>(nF, nX, nC, -1.0);
    // Infinite objectives let the first finite entry replace each placeholder, while the empty x
    // marks an anchor that was never filled.
    DesignArchiveEntry placeholder;
    placeholder.f = Eigen::VectorXd::Constant(nF, kOptimizerInfinity);
    anchors.assign(size_t(nF), placeholder);
  }
  DesignStatus status;
  status.kind = DesignStatus::NOT_DOMINATED;
  status.origin = DesignStatus::EDUCATED;
  tree->insert(copy.f.data(), copy.x.data(), nC > 0 ? copy.c.data() : nullptr, status, false, nullptr);
  // Keeps the entry with the lowest value for each objective; on a tie the earlier one stays.
  // Visiting (1, 5), (3, 2) and (1, 4) leaves the anchors (1, 5) and (3, 2).
  for (int32_t i = 0; i < nF && size_t(i) < anchors.size(); ++i) {
    if (anchors[size_t(i)].f.size() > i && anchors[size_t(i)].f[i] > copy.f[i]) anchors[size_t(i)] = copy;
  }
}

std::shared_ptr<LightDesignArchive> ArchiveOptimalSelector::optimalSet() {
  // Null, not an empty archive, when no entry was usable, so callers must check the result.
  if (!tree || tree->size() == 0) return nullptr;
  const int32_t nX = tree->dimension();
  const int32_t nF = tree->responses();
  const int32_t nC = tree->extraCount();
  auto result = std::make_shared<LightDesignArchive>(nX, kOptimalSetCapacity, kOptimalSetChunk);
  // Anchors go in before the leaves, so that the tolerance test below cannot thin out the best
  // design of an objective in favour of a neighbour.
  for (DesignArchiveEntry anchor : anchors) {
    // An anchor that never received an entry has no coordinates: it is no design.
    if (anchor.x.size() == 0) continue;
    result->insertIfNotFull(anchor);
  }
  // The factor matters only when objective tolerances were given; without them every leaf is
  // offered to the result.
  const double factor = toleranceFactor ? *toleranceFactor : 0.5;
  DecisionTree::LeafIterator nodes(tree);
  while (const DecisionTree::Node* node = nodes.next()) {
    DesignArchiveEntry e(
        Eigen::Map<const Eigen::VectorXd>(node->x.data(), nX), Eigen::Map<const Eigen::VectorXd>(node->f.data(), nF),
        nC > 0 ? Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(node->extra.data(), nC)) : Eigen::VectorXd());
    // Any status but NOT_FOUND drops the leaf, which thins the set by the tolerances.
    if (objectiveTolerances &&
        result->tryInsert(e, *objectiveTolerances, factor, 0).status.value() != LightDesignArchive::NOT_FOUND) {
      continue;
    }
    result->insertIfNotFull(e);
  }
  return result;
}

namespace translatedArchive {

bool entry(AdapterArchiveInterface& underlying, AdapterArchiveInterface* self, DesignArchiveEntry& out, int index) {
  if (index != 0) return false;
  // The selector ranks translated copies, but the chosen entry comes back in the underlying
  // adapter's terms, so it is translated once more. The && keeps that from running on an out that
  // no selection filled.
  return underlying.selectArchiveEntries(out, std::make_shared<ScalarizedAnchorArchiveSelector>(self)) &&
         self->adaptArchiveEntry(out);
}

bool select(AdapterArchiveInterface& underlying, AdapterArchiveInterface* self, DesignArchiveEntry& out,
            std::shared_ptr<DesignArchiveSelectorInterface> selector) {
  // If the selection returns an entry that self refuses, the second translation fails and the
  // result is false.
  return underlying.selectArchiveEntries(out, std::make_shared<ArchiveSelector>(self, std::move(selector))) &&
         self->adaptArchiveEntry(out);
}

void visit(AdapterArchiveInterface& underlying, AdapterArchiveInterface* self,
           std::shared_ptr<DesignArchiveVisitorInterface> visitor) {
  underlying.visitArchive(std::make_shared<ArchiveVisitor>(self, std::move(visitor)));
}

std::shared_ptr<LightDesignArchive> optimal(AdapterArchiveInterface& underlying, AdapterArchiveInterface* self,
                                            const Eigen::VectorXd* selection, const double* tolerance) {
  // Without a tolerance the selection vector is ignored as well, and no thinning takes place.
  const auto selector = tolerance ? std::make_shared<ArchiveOptimalSelector>(self, selection, tolerance)
                                  : std::make_shared<ArchiveOptimalSelector>(self);
  underlying.visitArchive(selector);
  // No further translation is needed, because visit stored the entries already in self's terms.
  return selector->optimalSet();
}

}  // namespace translatedArchive

}  // namespace qx::opt
