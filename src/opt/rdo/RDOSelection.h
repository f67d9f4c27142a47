#pragma once
// What an OCBA pass of the robust design archive works with: its modes, the order in which
// it ranks the archive's entries (least infeasible first, then the smaller reduced
// objective, then the design vector), the ordered selection of entries, and the allowance of
// further replications per design that the passes of one robust design iteration share.

#include "opt/common/EnumWrapper.h"
#include "opt/rdo/RDOArchiveEntry.h"
#include "opt/rdo/RateFunctionReduction.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qx {
namespace opt {

// UNCONSTRAINED: no expensive constraints, designs compete on the reduced objective; FRP:
// the best design is nominally infeasible, or there are no objectives, designs compete on
// the reduced constraint; BEST_SURELY_FEASIBLE: the best design is feasible even at the
// upper end of its constraint reduction; NORMAL: nominally feasible only; INFEASIBILITY: no
// entry passed the screening of its cheap constraints.
enum class RDOModeOCBAEnum { UNCONSTRAINED = 0, FRP, BEST_SURELY_FEASIBLE, NORMAL, INFEASIBILITY };

template <>
struct EnumNames<RDOModeOCBAEnum> {
  static constexpr const char* shortName = "ModeOCBA";
  static constexpr std::array<const char*, 5> names = {"UNCONSTRAINED", "FRP", "BEST_SURELY_FEASIBLE", "NORMAL",
                                                       "INFEASIBILITY"};
};

// Ranks entries by max(c, 0), c the nominal constraint reduction (the total violation
// without a constraint reduction), then, when the entries have objectives, by the nominal
// objective reduction, then by the design vector; NaN after every number.
class RDOArchiveEntryCustomComparator {
 public:
  struct Key {
    double violation;
    double objective;  // 0 without objectives
  };
  // An empty objective reduction stands for the empty one.
  RDOArchiveEntryCustomComparator(RateFunctionReductionPtr objectiveReduction,
                                  RateFunctionReductionPtr constraintReduction);
  Key key(const RDOArchiveEntry& entry) const;
  static bool precedes(const Key& a, const Eigen::VectorXd& da, const Key& b, const Eigen::VectorXd& db);
  bool operator()(const std::shared_ptr<RDOArchiveEntry>& a, const std::shared_ptr<RDOArchiveEntry>& b) const;

  const RateFunctionReductionPtr& objectiveReduction() const { return objectiveReduction_; }
  const RateFunctionReductionPtr& constraintReduction() const { return constraintReduction_; }

 private:
  RateFunctionReductionPtr objectiveReduction_;
  RateFunctionReductionPtr constraintReduction_;
};

// Entries in the comparator's order; each entry's key is taken when it is inserted.
class RDOSelectionSet {
 public:
  using EntryPtr = std::shared_ptr<RDOArchiveEntry>;
  explicit RDOSelectionSet(RDOArchiveEntryCustomComparator comparator) : comparator_(std::move(comparator)) {}

  void insert(const EntryPtr& entry);
  void clear() { items_.clear(); }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const EntryPtr& at(size_t i) const { return items_[i].entry; }
  void erase(size_t i) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i)); }
  std::vector<EntryPtr> entries() const;

 private:
  struct Item {
    RDOArchiveEntryCustomComparator::Key key;
    EntryPtr entry;
  };
  RDOArchiveEntryCustomComparator comparator_;
  std::vector<Item> items_;
};

// Orders entries by their design vectors, lexicographically.
struct RDOEntryDesignLess {
  bool operator()(const std::shared_ptr<RDOArchiveEntry>& a, const std::shared_ptr<RDOArchiveEntry>& b) const;
};

// Further replications each design may still receive within one robust design iteration.
using RDOReplicationAllowance = std::map<std::shared_ptr<RDOArchiveEntry>, int32_t, RDOEntryDesignLess>;

}  // namespace opt
}  // namespace qx
