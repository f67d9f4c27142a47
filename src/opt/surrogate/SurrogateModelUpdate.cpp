// The update cycle of a surrogate model (training, imputation of undefined points, their
// clusters and the optional grid scan) and the initial guesses of criterion searches.

#include "opt/common/Clustering.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "opt/surrogate/SurrogateTypes.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

namespace qx::opt {

namespace {

// Stands for "no limit" here, both as a localization radius and, with either sign, as an output
// bound. It equals the default radius of LocalizationGeometry, so the two must change together.
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kCloseTolerance = 2.220446049250313e-12;

LoggerPtr sboLogger() { return LoggerManager::getLogger(LoggingFacilityEnum::SBO); }

// Keeps a running mean of the visited x and the elementwise worst f of one cluster.
class CMRvisitor : public DesignArchiveVisitorInterface {
 public:
  // Works in one of two modes. With a null maxDistance it builds the mean and the worst f; with a
  // pointer it only measures how far entries lie from a finished centre. The centre and worst
  // vectors must be sized beforehand and must outlive the visitor, which owns none of its
  // pointers.
  CMRvisitor(Eigen::VectorXd* center, Eigen::VectorXd* worst, std::vector<DesignArchiveEntry>* members,
             double* maxDistance)
      : center_(center), worst_(worst), members_(members), maxDistance_(maxDistance) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& e) override {
    // An entry of another size is skipped, so it counts neither in the mean nor among the members.
    if (e.x.size() != center_->size() || e.f.size() != worst_->size()) return;
    if (maxDistance_) {
      *maxDistance_ = std::max(*maxDistance_, (*center_ - e.x).norm());
      return;
    }
    *center_ = (double(visited_) * *center_ + e.x) / (double(visited_) + 1.0);
    // The mean above weights the old centre by the earlier visits, so the count may grow only
    // after it: x values 1, 2 and 6 give 1, 1.5 and 3.
    ++visited_;
    *worst_ = worst_->cwiseMax(e.f);
    if (members_) members_->push_back(e);
  }

 private:
  Eigen::VectorXd* center_;
  Eigen::VectorXd* worst_;
  int visited_ = 0;
  std::vector<DesignArchiveEntry>* members_;
  double* maxDistance_;
};

// The caller passes the signed limit: -kFltMax for a lower bound, kFltMax for an upper one.
bool unbounded(double v, double infinity) { return Numerics::isClose(v, infinity, kCloseTolerance); }

class SelectionTransformer : public DesignArchiveEntryTransformerInterface {
 public:
  explicit SelectionTransformer(SurrogateModelInterface::GeometryPtr geometry) : geometry_(std::move(geometry)) {}
  bool transform(DesignArchiveEntry& entry) override {
    // The border of the ball belongs to the selection, and the entry itself is left as it is.
    return (entry.x - geometry_->center).norm() <= geometry_->radius;
  }

 private:
  SurrogateModelInterface::GeometryPtr geometry_;
};

// The upper bound is applied last, so it wins where the two bounds cross.
Eigen::VectorXd clip(const Eigen::VectorXd& y, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  return y.cwiseMax(lower).cwiseMin(upper);
}

void insertX(LightDesignArchive& archive, const Eigen::VectorXd& x) {
  DesignArchiveEntry e{x};
  archive.insertIfNotFull(e);
}

// The first entry of the archive, removed from it; false when empty or the removal fails.
bool takeFirst(LightDesignArchive& archive, DesignArchiveEntry& out) {
  // With no reference point, nearestPoint just serves to get hold of some entry. A failed removal
  // must end the callers' loops, which would otherwise meet the same entry again and again.
  if (!archive.nearestPoint(out, nullptr, false)) return false;
  return archive.remove(out);
}

}  // namespace

// On entry, entry.f holds the raw prediction and entry.c its scaled error; f is overwritten with a
// response made worse than predicted. The parameter g limits the shift to exp(g) times T, the size
// of the prediction but at least 1. Both vectors need sizeF_ elements.
void SurrogateModelInterface::imputeResponses(DesignArchiveEntry& entry, double g) const {
  std::shared_lock<std::shared_mutex> lock(outputBoundsLock_);
  for (int i = 0; i < sizeF_; ++i) {
    const double v = entry.f[i];
    const double T = std::max(std::fabs(v), 1.0);
    const double E = 4.0 * std::max(errorMinimalValue_, entry.c[i]);
    const double lo = outputBounds_[size_t(i)].first;
    const double hi = outputBounds_[size_t(i)].second;
    if (unbounded(lo, -kFltMax) && unbounded(hi, kFltMax)) {
      // With no bounds the response moves upward by at least T. For v = 2 and c = 0.1, with a
      // smaller error floor, T is 2, E is 0.4 and step is 1, so f becomes 2 + 2 = 4.
      double step = std::max(0.5 * T, E);
      if (std::log(step / T) > g) step = std::exp(g) * T;
      entry.f[i] = v + std::max(T, step);
      continue;
    }
    // Aims beyond the nearer bound, and beyond the upper one on a tie. With bounds 0 and 10, v = 2
    // and E = 0.4, the lower bound is nearer and the candidate is min(0.8, -0.5) = -0.5.
    const double candidate = std::fabs(v - hi) > std::fabs(v - lo)
                                 ? std::min(v - 3.0 * E, lo - 0.5 * std::max(std::fabs(lo), 1.0))
                                 : std::max(v + 3.0 * E, hi + 0.5 * std::max(std::fabs(hi), 1.0));
    double delta = candidate - v;
    if (std::log(std::fabs(delta) / T) > g) delta = std::copysign(std::exp(g) * T, delta);
    double f = v + delta;
    // Limiting delta can pull the response back inside the bounds, so it is pushed out again by a
    // smaller margin. In the example above, g = 0 cuts delta from -2.5 to -2, which gives f = 0,
    // and the next line moves it to -0.1.
    if (delta > 0) f = std::max(f, hi + 0.1 * std::max(std::fabs(hi), 1.0));
    if (delta < 0) f = std::min(f, lo - 0.1 * std::max(std::fabs(lo), 1.0));
    entry.f[i] = f;
  }
}

// Trains on the pending defined points first, because the undefined points are then imputed from
// the fresh model; clustering follows, as it needs the imputed responses. The returned status is
// that of training alone: failed predictions at undefined points are logged and retried at a later
// update.
SurrogateModelInterface::Status SurrogateModelInterface::update(SurrogateModelWatcherInterface* watcher, bool reset) {
  Status result = SUCCESS;
  bool updated = false;
  {
    std::unique_lock<std::shared_mutex> archiveLock(archiveLock_, std::defer_lock);
    std::unique_lock<std::shared_mutex> pendingLock(pendingLock_, std::defer_lock);
    // std::lock takes both without risk of deadlock whatever order another thread uses. They stay
    // held through training and clustering, and std::shared_mutex is not recursive, so nothing
    // called in this block may lock either of them again.
    std::lock(archiveLock, pendingLock);
    // Without pending points nothing happens at all: reset is ignored and stored undefined points
    // keep their responses.
    if (pendingPoints_.empty() && pendingUndefinedPoints_.empty()) return result;
    if (!pendingPoints_.empty()) {
      if (reset) trainingArchive_->clear();
      // The archive keeps its search tree balanced by itself as it grows.
      const Status s = train(trainingArchive_, pendingPoints_, watcher);
      // A model without training of its own is no failure, but it does not count as updated
      // either.
      result = s.value() == NOT_AVAILABLE ? Status(SUCCESS) : s;
      updated = s.value() == SUCCESS;
      // The points join the archive whatever train answered, and only after it, so train gets the
      // old archive and the new points separately. The input box grows with them for the later
      // scan.
      for (auto it = pendingPoints_.rbegin(); it != pendingPoints_.rend(); ++it) {
        DesignArchiveEntry entry = *it;
        trainingArchive_->insertIfNotFull(entry);
        inputBoxLower_ = inputBoxLower_.cwiseMin(it->x);
        inputBoxUpper_ = inputBoxUpper_.cwiseMax(it->x);
      }
      pendingPoints_.clear();
    }
    // Makes exp(g) equal to 0.01 * exp(0.5 / (2r)^2) for a reduction factor r, but never below 1.
    // For r = 0.1 the exponent is 12.5 and g is about 7.9; for r = 0.5 the logarithm is about
    // -4.1, so g is 0 and shifts stop at T.
    const double g = std::max(0.0, std::log(0.01) + 0.5 / std::pow(2.0 * lengthScaleReductionFactor_, 2));
    // Earlier undefined points keep their responses in case the model cannot predict now.
    struct Item {
      DesignArchiveEntry entry;
      Eigen::VectorXd previous;
      // True for a point taken from undefinedArchive_, false for one that was still pending and
      // has no previous responses.
      bool known;
    };
    std::vector<Item> items;
    for (const auto& e : pendingUndefinedPoints_) items.push_back({e, Eigen::VectorXd(), false});
    pendingUndefinedPoints_.clear();
    DesignArchiveEntry e;
    // Empties the archive, since each point is imputed again from the current model and then
    // reinserted.
    while (takeFirst(*undefinedArchive_, e)) {
      Eigen::VectorXd previous = e.f;
      e.f.resize(0);
      e.c.resize(0);
      items.push_back({e, previous, true});
    }
    undefinedArchive_->clear();
    std::vector<DesignArchiveEntry> keptPending;
    std::vector<DesignArchiveEntry> keptKnown;
    // Walking backwards puts the already stored points before the new ones.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      DesignArchiveEntry& entry = it->entry;
      entry.f = Eigen::VectorXd::Zero(sizeF_);
      entry.c = Eigen::VectorXd::Zero(sizeF_);
      // The raw prediction is used because calcValues would bend it toward imputed responses,
      // which are the very values being computed here.
      const Status s = calcRawValues(entry.x, entry.f);
      bool ok = s.value() == SUCCESS;
      if (!ok) {
        logWarning(
            sboLogger(), loggerData_,
            qv::toolbox::text::classicFormat("Cannot get model responses at former UNDEFINED point, status %1%") %
                s.toString());
      } else {
        const Status t = calcRawErrors(entry.x, entry.c);
        if (t.value() == NOT_AVAILABLE) {
          // Without an error model the floor value stands in for the predicted error.
          entry.c.setConstant(errorMinimalValue_);
        } else if (t.value() != SUCCESS) {
          logWarning(sboLogger(), loggerData_,
                     qv::toolbox::text::classicFormat("Cannot get model errors at former UNDEFINED point, status %1%") %
                         t.toString());
          ok = false;
        }
      }
      if (!ok) {
        // Kept for the next update: a known point with its previous responses, a new one
        // pending.
        if (it->known) {
          keptKnown.emplace_back(entry.x, it->previous, Eigen::VectorXd());
        } else {
          keptPending.emplace_back(entry.x, Eigen::VectorXd(), Eigen::VectorXd());
        }
        continue;
      }
      entry.c *= errorScale();
      imputeResponses(entry, g);
      // The errors only served the imputation and are not stored with the point.
      entry.c.resize(0);
      undefinedArchive_->insertIfNotFull(entry);
      // Imputing a single undefined point counts as an update, even when no defined point was
      // pending.
      updated = true;
    }
    for (auto& k : keptKnown) undefinedArchive_->insertIfNotFull(k);
    // These were collected back to front, so reversing them restores the order in which they were
    // queued. Being pending, they also keep the next update from returning early.
    pendingUndefinedPoints_.assign(keptPending.rbegin(), keptPending.rend());
    if (nanSetClustering_) {
      // Members of the old clusters rejoin the single points, so that the groups are formed anew
      // from both.
      for (auto it = clusteredUndefinedPoints_.rbegin(); it != clusteredUndefinedPoints_.rend(); ++it) {
        DesignArchiveEntry member = *it;
        undefinedArchive_->insertIfNotFull(member);
      }
      clusteredUndefinedPoints_.clear();
      // With a mean distance of 2 and a minimal distance of 0.1 this gives max(0.1, 0.05) = 0.1.
      // Distances need two training points, hence -1 below that.
      const double minimalRadius = trainingArchive_->size() > 1 ? std::max(0.05 * trainingArchive_->meanDistance(),
                                                                           0.5 * trainingArchive_->minimalDistance())
                                                                : -1.0;
      std::vector<ArchivePtr> groups;
      if (undefinedArchive_->size() > 0) {
        Clustering::InfoPtr info;
        Clustering::clusterArchive(info, undefinedArchive_, &groups, -1.0, minimalRadius);
      }
      // From here on the groups hold the points: a lone one returns to the archive, while members
      // of larger groups move to clusteredUndefinedPoints_ and are represented by their cluster.
      undefinedArchive_->clear();
      auto newClusters = std::make_shared<Clusters>();
      for (const auto& group : groups) {
        const int n = group->size();
        DesignArchiveEntry first;
        if (n == 0 || !group->nearestPoint(first, nullptr, false)) continue;
        if (n == 1) {
          undefinedArchive_->insertIfNotFull(first);
          continue;
        }
        first.x = Eigen::VectorXd::Zero(sizeX_);
        // Starts at the lowest value so that the first member's responses replace it in the
        // elementwise maximum.
        first.f = Eigen::VectorXd::Constant(sizeF_, -kFltMax);
        CMRvisitor summary(&first.x, &first.f, &clusteredUndefinedPoints_, nullptr);
        group->accept(&summary);
        // In a cluster entry c does not hold errors: c[0] is the radius, filled in below, and c[1]
        // the number of members, whatever sizeF_ is.
        first.c = Eigen::VectorXd::Constant(2, double(n));
        double radius = 0.0;
        Eigen::VectorXd worst = first.f;
        // A second pass is needed because the radius must be measured from the final mean, not
        // from the running one. The copy of f is there only to pass the visitor's size check.
        CMRvisitor distances(&first.x, &worst, nullptr, &radius);
        group->accept(&distances);
        first.c[0] = radius;
        newClusters->push_back(first);
      }
      // The list is replaced as a whole, so a prediction still holding the old snapshot is not
      // disturbed.
      setClusters(std::move(newClusters));
    }
    if (!updated) logWarning(sboLogger(), loggerData_, "Surrogate model was NOT updated!");
    pendingLock.unlock();
  }
  // Must come after the block above has released the locks, as scan takes archiveLock_ itself.
  if (scanGridSize_ > 0 && result.value() == SUCCESS && updated &&
      sboLogger()->isEnabled(LoggingLevelEnum::Trace, loggerData_))
    scan();
  return result;
}

// Traces the public, deformed predictions on a regular grid over the box of the training points.
// It changes no state of the model.
void SurrogateModelInterface::scan() {
  const LoggerPtr logger = sboLogger();
  // Compares logarithms so that a huge power cannot overflow. The limit is a million points: a
  // grid of 100 in 2 dimensions has 10000 and runs, a grid of 10 in 7 dimensions is skipped.
  if (double(sizeX_) * std::log(double(scanGridSize_)) > std::log(1000000.0)) {
    logTrace(
        logger, loggerData_,
        qv::toolbox::text::classicFormat("Scanning grid size %1% is too large in dimensionality %2%, skipping scan") %
            scanGridSize_ % sizeX_);
    return;
  }
  const long long N = std::llround(std::pow(double(scanGridSize_), double(sizeX_)));
  Eigen::VectorXd x = Eigen::VectorXd::Zero(sizeX_), f = Eigen::VectorXd::Zero(sizeF_);
  const bool withErrors = hasErrorPrediction();
  Eigen::VectorXd e = Eigen::VectorXd::Zero(withErrors ? sizeF_ : 0);
  Eigen::VectorXd lower, upper;
  {
    // The box is copied so that the lock is not held during the many predictions that follow.
    std::shared_lock<std::shared_mutex> lock(archiveLock_);
    lower = inputBoxLower_;
    upper = inputBoxUpper_;
  }
  const double scale = errorScale();
  for (long long j = 0; j < N; ++j) {
    // Reads j as a number in base scanGridSize_, one digit per input with the first running
    // fastest: with a grid of 10, j = 37 gives digit 7 for x[0] and 3 for x[1].
    long long rest = j;
    for (int i = 0; i < sizeX_; ++i) {
      const long long digit = rest % scanGridSize_;
      rest /= scanGridSize_;
      // The digit stays below the grid size, so the upper edge is not reached: 4 steps on [0, 1]
      // give 0, 0.25, 0.5 and 0.75.
      x[i] = (double(digit) / scanGridSize_) * (upper[i] - lower[i]) + lower[i];
    }
    bool ok = calcValues(x, f).value() == SUCCESS;
    if (withErrors) ok = calcErrors(x, e).value() == SUCCESS && ok;
    // A point is left out when either its values or its errors fail, so each traced line is
    // complete.
    if (!ok) continue;
    qv::toolbox::text::ClassicStringStream line;
    line << "SCAN    ";
    for (int i = 0; i < sizeX_; ++i) line << x[i] << "  ";
    line << "  ";
    for (int k = 0; k < sizeF_; ++k) line << f[k] << "  ";
    if (withErrors) {
      for (int k = 0; k < sizeF_; ++k) line << e[k] * scale << "  ";
    }
    line << "  ";
    logTrace(logger, loggerData_, line.str());
  }
  logTrace(logger, loggerData_, "SCAN");
  logTrace(logger, loggerData_, "SCAN");
}

// Takes both locks because update reads the flag and the cluster members under them. Switching on
// only sets the flag: clusters appear with the next update that finds pending points.
void SurrogateModelInterface::setNanSetClustering(bool on) {
  std::unique_lock<std::shared_mutex> archiveLock(archiveLock_, std::defer_lock);
  std::unique_lock<std::shared_mutex> pendingLock(pendingLock_, std::defer_lock);
  std::lock(archiveLock, pendingLock);
  if (on == nanSetClustering_) return;
  nanSetClustering_ = on;
  if (!on) {
    setClusters(std::make_shared<const Clusters>());
    clusteredUndefinedPoints_.clear();
  }
  pendingLock.unlock();
}

// ---- initial guesses ----

SurrogateModelInterface::ArchivePtr SurrogateModelInterface::makeLocalInitialGuesses(
    const GeometryPtr& geometry, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
    SurrogateModelWatcherInterface* watcher, int count) const {
  // A null source selects the training archive.
  return makeInitialGuesses(nullptr, geometry, lower, upper, watcher, count);
}

SurrogateModelInterface::ArchivePtr SurrogateModelInterface::makeGlobalInitialGuesses(
    const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, SurrogateModelWatcherInterface* watcher,
    int count) const {
  // A default geometry has the radius kFltMax, so the ball excludes no ordinary point.
  return makeLocalInitialGuesses(std::make_shared<LocalizationGeometry>(int(inputSize())), lower, upper, watcher,
                                 count);
}

// Proposes points in the gaps between the known points inside the ball, clipped to the box. With
// at most one known point it places a star around the centre, in one dimension it walks from
// neighbour to neighbour, and otherwise it takes midpoints twice and ranks them. Only that last
// way applies count. The geometry must not be null.
SurrogateModelInterface::ArchivePtr SurrogateModelInterface::makeInitialGuesses(
    const ArchivePtr& source, const GeometryPtr& geometry, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
    SurrogateModelWatcherInterface* watcher, int count) const {
  const int N = int(inputSize());
  SelectionTransformer selection(geometry);
  ArchivePtr S;
  if (source) {
    S = source->transform(selection);
  } else {
    // Only the selection needs the lock; the rest works on S and lets an update proceed.
    std::shared_lock<std::shared_mutex> lock(archiveLock_);
    S = trainingArchive_->transform(selection);
  }
  // A null watcher never stops the search.
  const auto stop = [watcher] { return watcher && !watcher->notify(); };
  // Exact comparison is right here: clip returns a point within the box unchanged, border
  // included.
  const auto inBox = [&](const Eigen::VectorXd& w) { return (clip(w, lower, upper) - w).norm() == 0.0; };
  if (S->size() <= 1) {
    S->clear();
    insertX(*S, clip(geometry->center, lower, upper));
    // An unlimited radius gives no step length, so the centre is then the only guess. Otherwise
    // each axis adds two: where no bound cuts in, centre 0 and radius 2 give 1 and -1.
    if (!Numerics::isClose(geometry->radius, kFltMax, kCloseTolerance)) {
      for (int m = 0; m < N; ++m) {
        Eigen::VectorXd y = geometry->center;
        y[m] += 0.5 * geometry->radius;
        y = clip(y, lower, upper);
        insertX(*S, y);
        y[m] -= geometry->radius;
        y = clip(y, lower, upper);
        insertX(*S, y);
      }
    }
    return S;
  }
  const double V = S->meanDistance() * neighborhoodScaleFactor_;
  if (N == 1) {
    auto K = std::make_shared<LightDesignArchive>(1, 100000, 1000);
    DesignArchiveEntry w;
    if (!S->nearestPoint(w, nullptr, false)) return K;
    while (S->size() > 0) {
      // Removed before the query, so that w is not its own neighbour and each pair is handled
      // once.
      if (!S->remove(w)) break;
      if (inBox(w.x)) {
        if (stop()) return nullptr;
        std::vector<DesignArchiveEntry> neighbours;
        S->neighbors(w.x, &neighbours, 0.0, V);
        sortByDistance(w.x, neighbours);
        if (neighbours.size() > 2) neighbours.resize(2);
        for (const auto& b : neighbours) {
          // For w = 2 and b = 4 the candidates are the midpoint 3 and the outer points 1 and 5.
          // The spacing is 0.5, and a candidate nearer than that to a guess already in K is
          // dropped.
          const double spacing = (w.x - b.x).norm() / 4.0;
          for (const Eigen::VectorXd& candidate :
               {Eigen::VectorXd((w.x + b.x) / 2.0), Eigen::VectorXd(w.x + (w.x - b.x) / 2.0),
                Eigen::VectorXd(b.x - (w.x - b.x) / 2.0)}) {
            DesignArchiveEntry q;
            const DesignArchiveEntry key{candidate};
            if (K->nearestPoint(q, &key, false) && (candidate - q.x).norm() < spacing) continue;
            insertX(*K, clip(candidate, lower, upper));
          }
        }
      }
      // The walk goes on at the nearest remaining point. The copy is needed because nearestPoint
      // writes its answer into w.
      const DesignArchiveEntry previous{w.x};
      if (!S->nearestPoint(w, &previous, false)) break;
    }
    return K;
  }
  auto T = std::make_shared<LightDesignArchive>(N, 100000, 1000);
  DesignArchiveEntry e;
  while (takeFirst(*S, e)) {
    if (stop()) return nullptr;
    // A point outside the box is already removed here, so it does not serve as a neighbour for
    // later ones either.
    if (!inBox(e.x)) continue;
    DesignArchiveEntry w;
    const DesignArchiveEntry key{e.x};
    if (!S->nearestPoint(w, &key, false)) continue;
    const double delta = (w.x - e.x).norm();
    // A close neighbour yields one midpoint. A point with a wide gap around it also looks at
    // neighbours somewhat farther out: with delta = 2 and a factor of 1.5, those at distances from
    // 2 to 3.
    if (delta < V) {
      insertX(*T, clip((e.x + w.x) / 2.0, lower, upper));
    } else {
      std::vector<DesignArchiveEntry> neighbours;
      S->neighbors(e.x, &neighbours, delta, delta * neighborhoodScaleFactor_);
      for (auto it = neighbours.rbegin(); it != neighbours.rend(); ++it)
        insertX(*T, clip((it->x + e.x) / 2.0, lower, upper));
    }
  }
  S->clear();
  // The second round takes midpoints of midpoints, reusing S for the results. The last point left
  // has no partner and yields nothing.
  while (takeFirst(*T, e)) {
    DesignArchiveEntry w;
    const DesignArchiveEntry key{e.x};
    if (T->nearestPoint(w, &key, false)) insertX(*S, clip((e.x + w.x) / 2.0, lower, upper));
  }
  // Keyed by the distance to the nearest point still in S; a multimap, because equal distances
  // must not displace each other.
  std::multimap<double, Eigen::VectorXd> ranked;
  while (takeFirst(*S, e)) {
    if (stop()) return nullptr;
    DesignArchiveEntry w;
    const DesignArchiveEntry key{e.x};
    if (S->nearestPoint(w, &key, false)) ranked.emplace((w.x - e.x).norm(), e.x);
  }
  S->clear();
  int taken = 0;
  // Reads from the largest distance down, so the most isolated guesses are kept when there are
  // more than count.
  for (auto it = ranked.rbegin(); it != ranked.rend() && taken < count; ++it, ++taken) insertX(*S, it->second);
  return S;
}

}  // namespace qx::opt
