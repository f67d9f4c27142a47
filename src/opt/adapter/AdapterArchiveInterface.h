#pragma once
// Layer of the adapter chain that reaches the design archive behind the adapter (slots
// 3–12). The defaults describe an adapter without an archive: nothing stored, nothing
// selected or visited, every entry usable as it is, no initial designs.

#include "opt/adapter/AdapterBaseInterface.h"
#include "opt/common/LightDesignArchive.h"

#include <memory>

namespace qx::opt {

// Scores archived entries for a selection (declared with the design archive).
class DesignArchiveSelectorInterface;

class AdapterArchiveInterface : public AdapterBaseInterface {
 public:
  // Slot 3: makes the entry the current design; frameArgument goes on to setCurrentPoint.
  virtual void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) = 0;
  // Slot 4.
  virtual int archiveSize() { return 0; }
  // Slot 5: copies entry index into out.
  virtual bool archiveEntry(DesignArchiveEntry& /*out*/, int /*index*/) { return false; }
  // Slot 6: copies the best-scored entry into out; true when one scored below infinity.
  virtual bool selectArchiveEntries(DesignArchiveEntry& /*out*/,
                                    std::shared_ptr<DesignArchiveSelectorInterface> /*selector*/) {
    return false;
  }
  // Slot 7.
  virtual void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> /*visitor*/) {}
  // Slot 8: the optimal designs under the given selection tolerances (null for none) and factor.
  virtual std::shared_ptr<LightDesignArchive> optimalArchiveEntry(const Eigen::VectorXd* /*selection*/,
                                                                  double /*tolerance*/) {
    return nullptr;
  }
  // Slot 9.
  virtual std::shared_ptr<LightDesignArchive> defaultOptimalArchiveEntry() { return nullptr; }
  // Slot 10: rewrites an entry of another adapter into this adapter's terms; false when it
  // cannot be used.
  virtual bool adaptArchiveEntry(DesignArchiveEntry& /*entry*/) { return true; }
  // Slots 11, 12.
  virtual bool hasInitialDesigns() { return false; }
  virtual bool isInitialDesign(const Eigen::VectorXd& /*x*/) { return false; }
};

}  // namespace qx::opt
