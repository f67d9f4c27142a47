/*
 * Groups the designs of an archive by distance and reports size, radius and nearest neighbour per
 * group. Designs are taken out of the caller's archive one at a time and kept, with a marker as an
 * extra last objective value, in a working archive. A second pass moves them back while volumes
 * and radii are gathered, and lone designs get numbers after those of the linked groups. The
 * reduction to centroids runs this clustering first, then empties the archive again by marker and
 * refills it with one mean point per group.
 */
#include "opt/common/Clustering.h"

#include "opt/common/OptException.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>

namespace qx {
namespace opt {

namespace {

constexpr int32_t kCapacity = 100000;
constexpr int32_t kChunk = 1000;

std::shared_ptr<LightDesignArchive> workingArchive(int32_t n) {
  return std::make_shared<LightDesignArchive>(n, true, kCapacity, kChunk);
}

// A design that arrives when the archive has reached its capacity is not stored.
void insertIfRoom(LightDesignArchive& archive, DesignArchiveEntry entry) {
  if (archive.size() < archive.capacity()) archive.insert(entry);
}

bool takeFirst(LightDesignArchive& archive, DesignArchiveEntry& out) {
  if (!archive.getEntry(0, out)) return false;
  // A failed removal would leave the entry first for ever: stop instead.
  return archive.remove(out);
}

// Keeps the first j values and writes the marker at index j, so marking a design a second time
// replaces the old marker and never lengthens f further.
void setMarker(DesignArchiveEntry& e, Eigen::Index j, double marker) {
  Eigen::VectorXd f(j + 1);
  f.head(j) = e.f.head(std::min(j, e.f.size()));
  f[j] = marker;
  e.f = f;
}

// The cluster number a marker stands for; out of the int range counts as no cluster.
int markerIndex(double marker) {
  const double r = std::nearbyint(marker);
  // The negated test also turns NaN into -1, the same result as for the marker -1 of a lone
  // design.
  if (!(r >= 0 && r <= double(INT_MAX))) return -1;
  return int(r);
}

// Neighbours in the processed designs W (less the clustered ones) and in A.
std::pair<int, int> neighbours(const LightDesignArchive& w, const LightDesignArchive& a, const Eigen::VectorXd& x,
                               double r, Eigen::Index j, DesignEntrySet& set) {
  // This count is taken before the loop drops clustered designs from the set: they still help x
  // reach the required number of neighbours, but must not be absorbed a second time.
  const int m = w.collectNeighbours(x, set, 0, r);
  for (auto it = set.begin(); it != set.end();) {
    if (it->f.size() > j && it->f[j] >= 0) {
      it = set.erase(it);
    } else {
      ++it;
    }
  }
  const int n = a.collectNeighbours(x, set, 0, r);
  return {m, n};
}

}  // namespace

// Drops the last value of f in place, whatever it is. Run it once per clustering: a second pass
// would cut off a real objective value.
void Clustering::CleanUpVisitor::visit(const DesignArchiveEntry& entry) {
  if (entry.f.size() == 0) return;
  DesignArchiveEntry& e = const_cast<DesignArchiveEntry&>(entry);
  e.f.conservativeResize(e.f.size() - 1);
}

Clustering::InfoPtr Clustering::cluster(const std::shared_ptr<LightDesignArchive>& archive, int p, double r) {
  auto info = std::make_shared<Info>();
  DesignArchiveEntry first;
  if (!archive || !archive->getEntry(0, first)) return info;
  LightDesignArchive& a = *archive;
  const int32_t n = a.dimension();
  const Eigen::Index j = first.f.size();
  auto w = workingArchive(n);
  std::vector<Eigen::VectorXd> centroids;
  std::vector<double> members;
  int k = 0, u = 0;

  DesignArchiveEntry e;
  while (takeFirst(a, e)) {
    DesignEntrySet s;
    const auto counts = neighbours(*w, a, e.x, r, j, s);
    // With p = 1 a single neighbour closer than r is enough to open a cluster; otherwise the
    // design waits in w with marker -1 and a later cluster may still claim it.
    if (counts.first + counts.second >= p) {
      setMarker(e, j, k);
      centroids.push_back(e.x);
      members.push_back(1);
      insertIfRoom(*w, e);
      while (!s.empty()) {
        DesignArchiveEntry q = *s.begin();
        s.erase(s.begin());
        // No marker yet means q still lies in the input archive. A longer f means q was set down
        // in w as a lone design, so it moves over and the lone count u drops.
        if (q.f.size() == j) {
          if (!a.remove(q)) continue;
          DesignEntrySet more;
          const auto c = neighbours(*w, a, q.x, r, j, more);
          // Only a design with enough neighbours of its own passes the cluster on; one with too
          // few joins but does not extend it.
          if (c.first + c.second >= p) s.insert(more.begin(), more.end());
        } else {
          w->remove(q);
          --u;
        }
        setMarker(q, j, k);
        const double c = members[size_t(k)];
        // Running mean: members 0 and 1 give 0.5 with c = 2, and adding 2 gives (2 * 0.5 + 2) / 3
        // = 1.
        centroids[size_t(k)] = (c * centroids[size_t(k)] + q.x) / (c + 1);
        members[size_t(k)] = c + 1;
        insertIfRoom(*w, q);
      }
      ++k;
    } else {
      setMarker(e, j, -1.0);
      ++u;
      insertIfRoom(*w, e);
    }
  }
  a.clear();

  info->count = k + u;
  info->volumes.assign(size_t(info->count), 0);
  info->radii.assign(size_t(info->count), 0.0);
  info->nearest.assign(size_t(info->count), {-1.0, -1});
  auto representatives = workingArchive(n);
  std::vector<Eigen::VectorXd> singletons;
  while (takeFirst(*w, e)) {
    const int o = markerIndex(e.f[j]);
    if (o >= 0 && o < k) {
      ++info->volumes[size_t(o)];
      // Radii have to wait for this second pass, because the centroid moves until the last member
      // has joined.
      const double d = e.x.size() ? (centroids[size_t(o)] - e.x).norm() : 0.0;
      info->radii[size_t(o)] = std::max(info->radii[size_t(o)], d);
      insertIfRoom(a, e);
      insertIfRoom(*representatives,
                   DesignArchiveEntry(centroids[size_t(o)], Eigen::VectorXd::Constant(1, o), Eigen::VectorXd()));
    } else {
      const int v = k + int(singletons.size());
      // More singletons than counted can only come from a marker out of range.
      if (v >= info->count) throw Exception("Cluster marker out of range");
      info->volumes[size_t(v)] = 1;
      // Lone designs are numbered from k upwards: with k = 2 the first becomes cluster 2, the next
      // 3.
      e.f[j] = v;
      insertIfRoom(a, e);
      insertIfRoom(*representatives, DesignArchiveEntry(e.x, Eigen::VectorXd::Constant(1, v), Eigen::VectorXd()));
      singletons.push_back(e.x);
    }
  }
  if (info->count >= 2) {
    const auto nearestTo = [&](const Eigen::VectorXd& x) {
      DesignArchiveEntry query(x), found;
      if (representatives->nearestPoint(found, &query, true)) {
        return std::make_pair((found.x - x).norm(), markerIndex(found.f[0]));
      }
      return std::make_pair(-1.0, -1);
    };
    for (int c = 0; c < k; ++c) info->nearest[size_t(c)] = nearestTo(centroids[size_t(c)]);
    for (size_t s = 0; s < singletons.size(); ++s) info->nearest[size_t(k) + s] = nearestTo(singletons[s]);
  }
  return info;
}

void Clustering::clusterArchive(InfoPtr& info, const std::shared_ptr<LightDesignArchive>& archive,
                                std::vector<std::shared_ptr<LightDesignArchive>>* members, double factor,
                                double lowerCut) {
  if (members) members->clear();
  // A negative factor selects the default of 0.5; 0 is kept and leaves the other two lengths to
  // decide.
  if (factor < 0) factor = 0.5;
  const double r = std::max({factor * archive->meanDistance(), archive->minimalDistance(), lowerCut});
  info = cluster(archive, 1, r);
  if (info->count == 0) return;
  const size_t count = size_t(info->count);
  std::vector<Eigen::VectorXd> centroids(count);
  std::vector<double> sizes(count, 0.0);
  if (members) {
    for (size_t i = 0; i < count; ++i) members->push_back(workingArchive(archive->dimension()));
  }
  DesignArchiveEntry e;
  while (takeFirst(*archive, e)) {
    const int h = markerIndex(e.f[e.f.size() - 1]);
    // A new text: every design carries the number of a cluster that was counted.
    if (h < 0 || size_t(h) >= count) throw Exception("Cluster marker out of range");
    const double c = sizes[size_t(h)];
    // Centroids are computed again from the marked designs because Info does not carry them.
    centroids[size_t(h)] = c == 0 ? e.x : Eigen::VectorXd((c * centroids[size_t(h)] + e.x) / (c + 1));
    sizes[size_t(h)] = c + 1;
    if (members) {
      // Members lose the marker, since their cluster number is already their archive's position in
      // the list.
      e.f.conservativeResize(e.f.size() - 1);
      insertIfRoom(*(*members)[size_t(h)], e);
    }
  }
  archive->clear();
  for (const Eigen::VectorXd& x : centroids) {
    if (x.size() > 0) insertIfRoom(*archive, DesignArchiveEntry(x));
  }
}

std::ostream& operator<<(std::ostream& out, const Clustering::Info& info) {
  out << "Number of clusters  " << info.count << "\n";
  // With fewer than two clusters the nearest distances stay at -1, so no ratios are printed.
  if (info.count <= 1) return out;
  out << "Cluster volumes:   ";
  for (unsigned v : info.volumes) out << v << "   ";
  out << "\nCluster radii:     ";
  for (double r : info.radii) out << r << "   ";
  out << "\nCluster ratios:     ";
  // Radius over distance to the nearest representative: radius 1 at distance 9 prints about 0.11,
  // and a lone design prints 0.
  for (size_t i = 0; i < info.radii.size(); ++i) out << info.radii[i] / info.nearest[i].first << "   ";
  return out << "\n";
}

}  // namespace opt
}  // namespace qx
