#pragma once
// Keeps the best designs found within one cluster of solutions: with a criterion the one of
// the smallest criterion mean, without one and with several objectives the non-dominated
// ones, with one objective the one of the smallest value. A new design wins ties.

#include "opt/common/LightDesignArchive.h"

#include <memory>
#include <vector>

namespace qx::opt {

class SBOCriterionInterface;

class ClusterFilterInterface {
 public:
  explicit ClusterFilterInterface(std::shared_ptr<SBOCriterionInterface> criterion = nullptr)
      : criterion_(std::move(criterion)) {}
  // Updates kept with the new entry; an empty kept or an entry without objectives only appends.
  virtual void filter(std::vector<DesignArchiveEntry>& kept, const DesignArchiveEntry& entry);
  virtual ~ClusterFilterInterface() = default;

 private:
  std::shared_ptr<SBOCriterionInterface> criterion_;
};

}  // namespace qx::opt
