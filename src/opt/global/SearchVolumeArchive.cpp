// The search volumes of the multi-objective surrogate-based optimizer and their archive.

#include "opt/common/DesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/global/ProbabilityImprovementMO.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

namespace qx::opt {

namespace {

// Floor for the edges of a volume, so that a flat box still gives a nonzero product to divide by.
constexpr double kMinimalEdge = 2.220446049250313e-12;

using Volume = ProbabilityImprovementMO::SearchVolume;
using VolumePtr = ProbabilityImprovementMO::SearchVolumePtr;

void checkDimensions(const Eigen::VectorXd& base, const Eigen::VectorXd& dims) {
  if (base.size() != dims.size()) throw Exception("Volume anchor points dimensionality mismatch!");
  if (dims.size() <= 1) throw Exception("Search volumes do not make sense in dimesionality <= 1");
}

// Larger values sort first, so the begin of the set is the volume to work on next.
struct CompareByArea {
  bool operator()(const VolumePtr& a, const VolumePtr& b) const { return a->relvol > b->relvol; }
};
struct CompareByDiag {
  bool operator()(const VolumePtr& a, const VolumePtr& b) const { return a->reldiag > b->reldiag; }
};

// Among the visited designs whose objectives lie in the volume, the one nearest to the
// volume's main diagonal.
struct ClosestToBoxDiagVisitor : public DesignArchiveVisitorInterface {
  explicit ClosestToBoxDiagVisitor(VolumePtr volume) : volume(std::move(volume)) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override {
    // The size is compared first because contains throws on a mismatch.
    if (entry.f.size() != volume->dimension() || !volume->contains(entry.f)) return;
    const Eigen::VectorXd cd = volume->clampedDims();
    // Distance from the diagonal by projection: for dims (3, 4) and g = (3, 0) the unit vector is
    // (0.6, 0.8), t = 9 / 5 = 1.8, and the remainder (1.92, −1.44) has length 2.4.
    const Eigen::VectorXd g = entry.f - volume->base;
    const double norm = cd.norm();
    const Eigen::VectorXd u = norm == 0 ? cd : Eigen::VectorXd(cd / norm);
    const double t = norm == 0 ? 0.0 : cd.dot(g) / norm;
    const double distance = (g - t * u).norm();
    if (distance < bestDistance) {
      bestDistance = distance;
      best = entry;
    }
  }
  VolumePtr volume;
  double bestDistance = std::numeric_limits<double>::max();
  // Its empty f means that no visited design lay in the volume; rebuild relies on this.
  DesignArchiveEntry best;
};

// Keeps volumes in a multiset ordered by Compare, so that volumes of equal measure live side by
// side. The volumes made by a split are measured against one reference box, which keeps their
// values comparable.
template <class Compare>
class SearchVolumeArchiveImpl : public ProbabilityImprovementMO::SearchVolumeArchive {
 public:
  using Set = std::multiset<VolumePtr, Compare>;

  SearchVolumeArchiveImpl(int K, LoggerPtr logger, LoggerDataPtr loggerData)
      : dimension_(K), logger_(std::move(logger)), loggerData_(std::move(loggerData)) {
    if (K < 2) throw Exception("Search volumes are meaningless in dimensionality K<2");
  }

  VolumePtr top() const override {
    checkNotEmpty();
    return *volumes_.begin();
  }
  std::vector<VolumePtr> volumes() const override { return {volumes_.begin(), volumes_.end()}; }
  bool isEmpty() const override { return volumes_.empty(); }
  size_t size() const override { return volumes_.size(); }

  bool add(VolumePtr volume) override {
    // The negated comparison also turns away a volume whose measure is not a number.
    if (!volume || !(volume->relvol > 0)) return false;
    // The first volume put into an empty archive sets the reference; it must be read before the
    // pointer is moved away.
    if (volumes_.empty()) referenceDims_ = volume->clampedDims();
    volumes_.insert(std::move(volume));  // after the equal keys
    return true;
  }

  void pop() override {
    checkNotEmpty();
    volumes_.erase(volumes_.begin());
  }

  // Replaces the top volume by its parts around the point and returns how many were added. The top
  // volume goes even when the point lies outside it, and the result is then 0.
  int split(const Eigen::VectorXd& point) override {
    checkNotEmpty();
    return splitTop(point, volumes_, volumes_.begin(), referenceDims_);
  }

  // Consumes the given set: the anchors leave it first, then each design used for a split. Designs
  // that fall in no volume stay in it and are reported. The return value is the whole box spanned
  // by the anchors, not the current top.
  VolumePtr rebuild(std::shared_ptr<DesignArchive> set) override {
    if (!set) throw Exception("Unable to rebuild volume archive - NULL optimal set!");
    const int K = dimension_;
    if (set->size() < K) throw Exception("Unable to rebuild volume archive - not enough optimal points given!");
    Eigen::MatrixXd anchors(K, K);
    for (int d = 0; d < K; ++d) {
      DesignArchiveEntry anchor;
      if (!set->anchorEntry(d, anchor) || anchor.f.size() != K)
        throw Exception((qv::toolbox::text::classicFormat("Unable to obtain anchor #%1%") % d).str());
      anchors.row(d) = anchor.f.transpose();
      // Taken out before the next objective is asked, so one design cannot be the anchor twice.
      set->removePoint(anchor);
    }
    const Eigen::VectorXd lo = anchors.colwise().minCoeff().transpose();
    const Eigen::VectorXd hi = anchors.colwise().maxCoeff().transpose();
    auto whole = std::make_shared<const Volume>(lo, Eigen::VectorXd(hi - lo));
    const Eigen::VectorXd reference = whole->clampedDims();
    // The new volumes are gathered apart, so an exception on the way leaves the archive's own
    // volumes as they were.
    Set fresh;
    fresh.insert(whole);
    while (set->size() > 0) {
      bool found = false;
      // Looks for the first volume, in order of priority, that holds a remaining design, and
      // splits it there.
      for (auto it = fresh.begin(); it != fresh.end(); ++it) {
        auto visitor = std::make_shared<ClosestToBoxDiagVisitor>(*it);
        set->accept(visitor);
        if (visitor->best.f.size() == 0) continue;
        splitTop(visitor->best.f, fresh, it, reference);
        // A design that cannot be taken out would be found again and again.
        found = set->removePoint(visitor->best);
        // The split erased the node behind the iterator, so the walk must end here and start again
        // from the top.
        break;
      }
      // Either no volume holds a remaining design or the last one could not be removed; another
      // round would change nothing.
      if (!found) break;
    }
    if (set->size() > 0 && logger_) {
      logWarning(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Dropped %d points on volumes rebuild, possibly weak pareto-optimal") %
              set->size());
    }
    volumes_ = std::move(fresh);
    referenceDims_ = reference;
    return whole;
  }

 private:
  // Removes the node's volume from the set and inserts its sub-boxes around x.
  static int splitTop(const Eigen::VectorXd& x, Set& set, typename Set::iterator node,
                      const Eigen::VectorXd& reference) {
    // The pointer is copied first because erase destroys the node that holds it.
    const VolumePtr V = *node;
    set.erase(node);
    if (!V->contains(x)) return 0;
    const int K = V->dimension();
    const Eigen::VectorXd cd = V->clampedDims();
    const Eigen::VectorXd& o = V->base;
    int added = 0;
    // Each bit pattern picks the lower or upper part along each axis. The patterns 0 and 2^K − 1
    // are left out: those corner boxes hold the points that x dominates or that dominate x, where
    // no other non-dominated point can lie. That leaves 2 boxes for K = 2 and 6 for K = 3.
    const unsigned last = (1u << unsigned(K)) - 1u;
    for (unsigned p = 1; p < last; ++p) {
      Eigen::VectorXd base(K), dims(K);
      for (int j = 0; j < K; ++j) {
        // The first axis uses the highest bit. For base (0, 0), dims (4, 2) and x = (1, 1), p = 1
        // gives base (1, 0) with dims (3, 1), and p = 2 gives base (0, 1) with dims (1, 1).
        const bool bit = (p >> unsigned(K - 1 - j)) & 1u;
        const double t = bit ? o[j] - x[j] : o[j] + cd[j] - x[j];
        base[j] = x[j] + std::min(0.0, t);
        dims[j] = (x[j] + std::max(0.0, t)) - base[j];
      }
      auto volume = std::make_shared<const Volume>(base, dims, reference);
      // A point on a face makes parts of zero thickness, which are dropped; a split can therefore
      // add fewer boxes or none.
      if (volume->relvol > 0) {
        set.insert(std::move(volume));
        ++added;
      }
    }
    return added;
  }

  const int dimension_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  // Edges that measure 1 in each direction; replaced by rebuild and by the first add to an empty
  // archive.
  Eigen::VectorXd referenceDims_;
  Set volumes_;
};

}  // namespace

// A box that is its own reference: its relative volume is 1 and its relative diagonal is the root
// of K ones.
ProbabilityImprovementMO::SearchVolume::SearchVolume(const Eigen::VectorXd& base, const Eigen::VectorXd& dims)
    : base(base), dims(dims), relvol(1.0), reldiag(std::sqrt(double(dims.size()))) {
  checkDimensions(base, dims);
}

// Measures the box against a reference. Dims (3, 1) against (4, 2) give relvol 3/8 and reldiag
// sqrt(9/16 + 1/4), about 0.9. With an empty reference relvol is the plain volume and reldiag is
// 0.
ProbabilityImprovementMO::SearchVolume::SearchVolume(const Eigen::VectorXd& base, const Eigen::VectorXd& dims,
                                                     const Eigen::VectorXd& reference)
    : base(base), dims(dims) {
  const double own = dims.size() == 0 ? 1.0 : dims.prod();
  const double ref = reference.size() == 0 ? 1.0 : reference.prod();
  relvol = own / ref;
  if (reference.size() == 0) {
    reldiag = 0;
  } else {
    double s = 0;
    for (Eigen::Index i = 0; i < dims.size() && i < reference.size(); ++i) s += std::pow(dims[i] / reference[i], 2);
    reldiag = std::sqrt(s);
  }
  checkDimensions(base, dims);
}

Eigen::VectorXd ProbabilityImprovementMO::SearchVolume::clampedDims() const {
  return dims.cwiseMax(kMinimalEdge);
}

bool ProbabilityImprovementMO::SearchVolume::contains(const Eigen::VectorXd& point) const {
  if (point.size() != dims.size()) throw Exception("Test point dimensionality mismatch!");
  // The box is closed, so points on its faces belong to it; the unclamped edges are used here.
  return (point - base).minCoeff() >= 0 && (base + dims - point).minCoeff() >= 0;
}

std::string ProbabilityImprovementMO::SearchVolume::toString() const {
  qv::toolbox::text::ClassicStringStream out;
  out << *this;
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const ProbabilityImprovementMO::SearchVolume& volume) {
  out << "Search volume (d=" << volume.dimension() << ", relvol=" << volume.relvol << ", reldiag=" << volume.reldiag
      << ") base = [ ";
  printVectorSummary(out, volume.base, false);
  out << "] dims = [ ";
  printVectorSummary(out, volume.clampedDims(), false);
  out << "]";
  return out;
}

void ProbabilityImprovementMO::SearchVolumeArchive::checkNotEmpty() const {
  if (isEmpty()) throw Exception("SearchVolumeArchive is empty");
}

std::shared_ptr<ProbabilityImprovementMO::SearchVolumeArchive> ProbabilityImprovementMO::SearchVolumeArchive::create(
    int K, EnumWrapper<CriterionEnum> criterion, LoggerPtr logger, LoggerDataPtr loggerData) {
  // A split shifts an unsigned by K and makes up to 2^K − 2 boxes, so K needs an upper limit; the
  // lower one is checked by the constructor of the implementation.
  if (K > kMaximalObjectives) {
    throw Exception((qv::toolbox::text::classicFormat("Search volumes support at most %1% objectives, got %2%") %
                     kMaximalObjectives % K)
                        .str());
  }
  // The criterion fixes the order for the life of the archive, as it is part of the type created.
  switch (criterion.value()) {
    case CriterionEnum::AREA:
      return std::make_shared<SearchVolumeArchiveImpl<CompareByArea>>(K, std::move(logger), std::move(loggerData));
    case CriterionEnum::DIAG:
      return std::make_shared<SearchVolumeArchiveImpl<CompareByDiag>>(K, std::move(logger), std::move(loggerData));
  }
  throw Exception(std::string("Invalid type [") + criterion.toString() + "] of criterion");
}

}  // namespace qx::opt
