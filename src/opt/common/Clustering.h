#pragma once
// Density clustering of the designs of a light design archive: designs linked by distances
// below a length scale form clusters; designs without neighbours become clusters of their
// own. Each design comes back carrying its cluster number as an extra last objective value.
// The archive is consumed and refilled: no other code may use it during the call.

#include "opt/common/LightDesignArchive.h"

#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class Clustering {
 public:
  struct Info {
    int count = 0;
    std::vector<unsigned> volumes;
    std::vector<double> radii;
    // Distance to the nearest other cluster's representative and its number; (−1, −1)
    // when not computed.
    std::vector<std::pair<double, int>> nearest;
  };
  using InfoPtr = std::shared_ptr<Info>;

  // Removes the cluster number again.
  class CleanUpVisitor : public DesignArchiveVisitorInterface {
   public:
    using DesignArchiveVisitorInterface::visit;
    void visit(const DesignArchiveEntry& entry) override;
  };

  static InfoPtr cluster(const std::shared_ptr<LightDesignArchive>& archive, int minimumNeighbours, double lengthScale);
  // Replaces the archive's designs by the centroids of their clusters; members, when
  // given, receives one archive of member designs per cluster.
  static void clusterArchive(InfoPtr& info, const std::shared_ptr<LightDesignArchive>& archive,
                             std::vector<std::shared_ptr<LightDesignArchive>>* members, double factor, double lowerCut);
};

std::ostream& operator<<(std::ostream& out, const Clustering::Info& info);

}  // namespace opt
}  // namespace qx
