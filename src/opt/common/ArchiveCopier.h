#pragma once
// Copies the designs of an archive it visits into a light archive of its own: the copy takes
// the dimension of the first visited design with a non-empty point (capacity 100000, chunk
// 1000) and keeps the designs of that dimension while it is below its capacity; designs with
// an empty point or another dimension are skipped.

#include "opt/common/LightDesignArchive.h"

#include <memory>

namespace qx {
namespace opt {

class ArchiveCopier : public DesignArchiveVisitorInterface {
 public:
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;

  // The copy; an empty archive (dimension 0) when nothing was copied.
  std::shared_ptr<LightDesignArchive> archive();

 private:
  std::shared_ptr<LightDesignArchive> archive_;
};

}  // namespace opt
}  // namespace qx
