/*
 * Ranks robust-design entries and keeps a selection in that order. An entry is reduced to a key of
 * two numbers; keys are compared first and designs only break ties. The selection set stores each
 * key beside its entry and places a new one by binary search, while the comparator's call operator
 * works out both keys at every call. The map of allowances orders by design alone.
 */
#include "opt/rdo/RDOSelection.h"

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {
namespace {

// a < b with NaN after every number; two NaNs are equal.
int compareNaNLast(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // Plain < is false both ways for NaN, which would tie it with every number and break the strict
  // ordering that binary search and map rely on.
  if (na || nb) return na == nb ? 0 : na ? 1 : -1;
  return a < b ? -1 : b < a ? 1 : 0;
}

int compareDesigns(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  const Eigen::Index n = std::min(a.size(), b.size());
  for (Eigen::Index i = 0; i < n; ++i) {
    const int c = compareNaNLast(a[i], b[i]);
    if (c) return c;
  }
  // When one design is a prefix of the other, the shorter goes first: (1, 2) before (1, 2, 0).
  return a.size() < b.size() ? -1 : b.size() < a.size() ? 1 : 0;
}

}  // namespace

RDOArchiveEntryCustomComparator::RDOArchiveEntryCustomComparator(RateFunctionReductionPtr objectiveReduction,
                                                                 RateFunctionReductionPtr constraintReduction)
    : objectiveReduction_(objectiveReduction ? std::move(objectiveReduction)
                                             : std::make_shared<const DummyEmptyReductor>()),
      constraintReduction_(std::move(constraintReduction)) {}

RDOArchiveEntryCustomComparator::Key RDOArchiveEntryCustomComparator::key(const RDOArchiveEntry& entry) const {
  const double c =
      constraintReduction_ ? entry.nominalConstraintReduction(constraintReduction_) : entry.totalPsi(false);
  const bool hasObjectives = entry.cheapObjectives().size() + entry.expensiveObjectivesCount() > 0;
  // The clamp makes feasible entries tie: -0.3 and -0.1 both become 0, so the objective decides
  // and not the distance from the bounds.
  return {std::isnan(c) ? c : std::max(c, 0.0),
          hasObjectives ? entry.nominalObjectiveReduction(objectiveReduction_) : 0.0};
}

bool RDOArchiveEntryCustomComparator::precedes(const Key& a, const Eigen::VectorXd& da, const Key& b,
                                               const Eigen::VectorXd& db) {
  if (const int c = compareNaNLast(a.violation, b.violation)) return c < 0;
  if (const int c = compareNaNLast(a.objective, b.objective)) return c < 0;
  return compareDesigns(da, db) < 0;
}

bool RDOArchiveEntryCustomComparator::operator()(const std::shared_ptr<RDOArchiveEntry>& a,
                                                 const std::shared_ptr<RDOArchiveEntry>& b) const {
  return precedes(key(*a), a->design(), key(*b), b->design());
}

void RDOSelectionSet::insert(const EntryPtr& entry) {
  // This key is not refreshed later; the search relies on the items staying sorted by their stored
  // keys.
  const Item item{comparator_.key(*entry), entry};
  // upper_bound lands behind equal items, so one that ties on key and design stands directly
  // before the position.
  const auto position = std::upper_bound(items_.begin(), items_.end(), item, [](const Item& a, const Item& b) {
    return RDOArchiveEntryCustomComparator::precedes(a.key, a.entry->design(), b.key, b.entry->design());
  });
  // An entry of the same design is already there.
  if (position != items_.begin() && compareDesigns((position - 1)->entry->design(), entry->design()) == 0 &&
      (position - 1)->entry == entry) {
    return;
  }
  items_.insert(position, item);
}

std::vector<RDOSelectionSet::EntryPtr> RDOSelectionSet::entries() const {
  std::vector<EntryPtr> result;
  result.reserve(items_.size());
  for (const Item& item : items_) result.push_back(item.entry);
  return result;
}

bool RDOEntryDesignLess::operator()(const std::shared_ptr<RDOArchiveEntry>& a,
                                    const std::shared_ptr<RDOArchiveEntry>& b) const {
  return compareDesigns(a->design(), b->design()) < 0;
}

}  // namespace opt
}  // namespace qx
