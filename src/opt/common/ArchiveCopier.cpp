/*
 * Creates the light archive on first need, from a design or from a request, and filters later
 * designs against it.
 */
#include "opt/common/ArchiveCopier.h"

namespace qx {
namespace opt {

namespace {
constexpr int32_t kCapacity = 100000;
constexpr int32_t kChunk = 1000;
}  // namespace

void ArchiveCopier::visit(const DesignArchiveEntry& entry) {
  const auto n = int32_t(entry.x.size());
  if (n == 0) return;
  if (!archive_) archive_ = std::make_shared<LightDesignArchive>(n, kCapacity, kChunk);
  if (archive_->dimension() != n || archive_->size() >= archive_->capacity()) return;
  DesignArchiveEntry copy = entry;
  archive_->insert(copy);
}

std::shared_ptr<LightDesignArchive> ArchiveCopier::archive() {
  // Asking before the first copied design fixes dimension 0, so visit() then skips every later
  // non-empty design.
  if (!archive_) archive_ = std::make_shared<LightDesignArchive>(0, kCapacity, kChunk);
  return archive_;
}

}  // namespace opt
}  // namespace qx
