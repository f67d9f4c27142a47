/*
 * Wraps a model's raw predictions with the behaviour shared by all surrogate models: queues for
 * new points, archives, error scaling and deformation near special points. The calc methods
 * without "Raw" check the input, call the raw operation that a derived model overrides, and then
 * blend its result with Gaussian weights around undefined points, their clusters, or points of
 * known response. The gradient methods differentiate the same blends, so a change to a radius or
 * weight in a value method must be repeated in its gradient counterpart. Pending points, archives,
 * clusters, bounds and error scale each have their own lock.
 */
#include "opt/surrogate/SurrogateModelInterface.h"

#include "opt/surrogate/SurrogateJacobian.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

namespace qx::opt {

namespace {

// Serves as the initial output limits and, with the signs swapped, as the empty input box.
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kArchiveCapacity = 100000;

// x may be longer than the model's inputs; only the first n entries count. The size is tested
// first, so the finiteness test does not read past the end.
bool validPoint(const Eigen::VectorXd& x, int n) { return x.size() >= n && Numerics::isFinite(x.data(), n); }

// Gaussian weight of the point p at x: 1 at p itself, exp(-0.5) = 0.607 at distance r and about
// 0.011 at 3r. r must be positive.
double bump(const Eigen::VectorXd& x, const Eigen::VectorXd& p, double r, int n) {
  const double d = (x.head(n) - p.head(n)).norm() / r;
  return std::exp(-0.5 * d * d);
}

// Only stored entries need a look, since an entry that is not stored is zero. Rows past the
// model's outputs belong to the caller and are not judged, but a model row is checked over its
// full width.
bool finiteRows(const SurrogateModelInterface::Jacobian& J, int rows) {
  for (int i = 0; i < rows && i < J.rows(); ++i) {
    for (SurrogateModelInterface::Jacobian::InnerIterator it(J, i); it; ++it) {
      if (!Numerics::isFinite(it.value())) return false;
    }
  }
  return true;
}

}  // namespace

namespace details {

Eigen::MatrixXd denseJacobianBlock(const SurrogateJacobian& J, int rows, int columns) {
  Eigen::MatrixXd D = Eigen::MatrixXd::Zero(rows, columns);
  for (int i = 0; i < rows && i < J.rows(); ++i) {
    for (SurrogateJacobian::InnerIterator it(J, i); it; ++it) {
      if (it.col() < columns) D(i, it.col()) = it.value();
    }
  }
  return D;
}

// Works by collecting triplets and building a new matrix of the same size. setFromTriplets adds up
// duplicates, so old entries inside the block must be dropped, or they would be summed with the
// new ones. With a 2 by 2 block, an old entry at (0, 1) is replaced, while those at (0, 6) and (3,
// 1) are kept.
void rebuildJacobianRows(SurrogateJacobian& J, const Eigen::MatrixXd& D) {
  const int rows = int(D.rows());
  const int columns = int(D.cols());
  std::vector<Eigen::Triplet<double, int>> entries;
  entries.reserve(size_t(J.nonZeros()) + size_t(rows) * size_t(columns));
  for (int i = 0; i < J.rows(); ++i) {
    if (i < rows) {
      // Zeros are stored too, so the block's sparsity pattern does not depend on the values.
      for (int j = 0; j < columns; ++j) entries.emplace_back(i, j, D(i, j));
    }
    for (SurrogateJacobian::InnerIterator it(J, i); it; ++it) {
      if (i >= rows || it.col() >= columns) entries.emplace_back(i, it.col(), it.value());
    }
  }
  SurrogateJacobian out(J.rows(), J.cols());
  out.setFromTriplets(entries.begin(), entries.end());
  J.swap(out);
}

}  // namespace details

using details::denseJacobianBlock;
using details::rebuildJacobianRows;

const char* const SurrogateModelInterface::kPrefix = "/Algorithms/SurrogateModels/";

// The constructor reads these options under the same names, so a renamed option has to change in
// both places.
void SurrogateModelInterface::registerOptions(Registry& r) {
  const std::string p = kPrefix;
  r.registerOption<double>(p + "length_scale_reduction_factor", 0.125,
                           std::make_shared<BoundedOptionValidator>(0.0, 0.25, true, false))
      ->setDescription("'Hard-core' radius is this number times archived minimal length scale");
  r.registerOption<double>(p + "minimal_hard_core_radius", 0.0001)->setDescription("Minimal allowed hard-core radius");
  r.registerOption<bool>(p + "enforce_error_deformation", true)
      ->setDescription("Should we enforce error prediction deformation?");
  r.registerOption<bool>(p + "nan_set_clustering", true)
      ->setDescription("Should we enforce clustering of discovered NaN/Inf set?");
  r.registerOption<double>(p + "error_minimal_value", 1.1920928955078126e-08)
      ->setDescription("Lower limit on predicted error values");
  r.registerOption<double>(p + "neighborhood_scale_factor", 2.0)
      ->setDescription("Neighborhood radius is this number times averaged nearest neighbor distance");
  r.registerOption<int>(p + "scan_grid_size", -1)
      ->setDescription("When positive sets grid size per input dimension to scan trained model");
}

// Option values are brought into a usable range here rather than rejected: signs are dropped, the
// error floor is at least 2.2e-16 and the neighborhood factor at least 1. A neighborhood factor of
// -3 thus acts as 3, and one of 0.5 as 1.
SurrogateModelInterface::SurrogateModelInterface(const std::shared_ptr<OptionsList>& options, int sizeX, int sizeF,
                                                 LoggerDataPtr loggerData)
    : sizeX_(sizeX), sizeF_(sizeF), loggerData_(std::move(loggerData)) {
  const std::string p = kPrefix;
  lengthScaleReductionFactor_ = options->getValue<double>(p + "length_scale_reduction_factor");
  minimalHardCoreRadius_ = std::fabs(options->getValue<double>(p + "minimal_hard_core_radius"));
  enforceErrorDeformation_ = options->getValue<bool>(p + "enforce_error_deformation");
  nanSetClustering_ = options->getValue<bool>(p + "nan_set_clustering");
  errorMinimalValue_ = std::max(std::fabs(options->getValue<double>(p + "error_minimal_value")), 2.220446049250313e-16);
  neighborhoodScaleFactor_ = std::max(std::fabs(options->getValue<double>(p + "neighborhood_scale_factor")), 1.0);
  scanGridSize_ = options->getValue<int>(p + "scan_grid_size");
  // The clamp matters because a negative sizeF converted to size_t would ask for an enormous
  // vector.
  outputBounds_.assign(size_t(std::max(0, sizeF)), std::make_pair(-kFltMax, kFltMax));
  trainingArchive_ = std::make_shared<LightDesignArchive>(sizeX, int(kArchiveCapacity), 1000);
  zeroErrorArchive_ = std::make_shared<LightDesignArchive>(sizeX, true, int(kArchiveCapacity), 1000);
  undefinedArchive_ = std::make_shared<LightDesignArchive>(sizeX, int(kArchiveCapacity), 1000);
  // Starts as an empty list, not as null, because the users of clusters() dereference the result
  // without a check.
  undefinedClusters_ = std::make_shared<const Clusters>();
  // The lower corner starts above the upper one, which marks a box that contains no point yet.
  inputBoxLower_ = Eigen::VectorXd::Constant(sizeX, kFltMax);
  inputBoxUpper_ = Eigen::VectorXd::Constant(sizeX, -kFltMax);
}

SurrogateModelInterface::~SurrogateModelInterface() = default;

// Hands out the current list as a snapshot. The list itself is const and setClusters replaces the
// whole pointer, so a caller that holds the result keeps a consistent list even if a new one is
// set meanwhile. The separate mutex allows calls while archiveLock_ is held, as undefinedCount
// does.
std::shared_ptr<const SurrogateModelInterface::Clusters> SurrogateModelInterface::clusters() const {
  std::lock_guard<std::mutex> lock(clustersLock_);
  return undefinedClusters_;
}

void SurrogateModelInterface::setClusters(std::shared_ptr<const Clusters> clusters) {
  std::lock_guard<std::mutex> lock(clustersLock_);
  undefinedClusters_ = std::move(clusters);
}

// ---- counters and distances ----

unsigned SurrogateModelInterface::archiveSize() const {
  std::shared_lock<std::shared_mutex> lock(archiveLock_);
  return unsigned(trainingArchive_->size());
}

unsigned SurrogateModelInterface::pendingCount() const {
  std::shared_lock<std::shared_mutex> lock(pendingLock_);
  return unsigned(pendingPoints_.size());
}

unsigned SurrogateModelInterface::pendingUndefinedCount() const {
  std::shared_lock<std::shared_mutex> lock(pendingLock_);
  return unsigned(pendingUndefinedPoints_.size());
}

unsigned SurrogateModelInterface::undefinedCount() const {
  std::shared_lock<std::shared_mutex> lock(archiveLock_);
  unsigned count = unsigned(undefinedArchive_->size());
  // A cluster stands for several undefined points and keeps their number as a double in c[1],
  // hence the rounding; a negative number counts as 0. c[0] holds its radius.
  for (const auto& cluster : *clusters()) count += unsigned(std::max(0.0, std::nearbyint(cluster.c[1])));
  return count;
}

// A distance needs two archived points; with fewer, this and the other distance methods return -1.
// Callers therefore test for a value above 0 before they use one as a length.
double SurrogateModelInterface::nearestDistance(const Eigen::VectorXd& x) const {
  std::shared_lock<std::shared_mutex> lock(archiveLock_);
  if (trainingArchive_->size() < 2) return -1.0;
  return trainingArchive_->nearestDistance(x);
}

// Takes no lock itself, so that minimalDistance can call it while holding archiveLock_, which must
// not be locked twice by one thread.
double SurrogateModelInterface::minimalDistanceUnlocked() const {
  return trainingArchive_->size() < 2 ? -1.0 : trainingArchive_->minimalDistance();
}

double SurrogateModelInterface::minimalDistance() const {
  std::shared_lock<std::shared_mutex> lock(archiveLock_);
  return minimalDistanceUnlocked();
}

double SurrogateModelInterface::localMeanDistance(const Eigen::VectorXd& x) const {
  std::shared_lock<std::shared_mutex> lock(archiveLock_);
  if (trainingArchive_->size() < 2) return -1.0;
  return trainingArchive_->localMeanDistance(x);
}

double SurrogateModelInterface::meanDistance() const {
  std::shared_lock<std::shared_mutex> lock(archiveLock_);
  if (trainingArchive_->size() < 2) return -1.0;
  return trainingArchive_->meanDistance();
}

// ---- intake ----

bool SurrogateModelInterface::addPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& f,
                                       const Eigen::VectorXd* noise) {
  if (!validPoint(x, sizeX_)) return false;
  std::unique_lock<std::shared_mutex> lock(pendingLock_);
  // An empty response vector is the way to report that the responses at x are undefined. Such a
  // point goes to its own queue, and the call counts as a success.
  if (f.size() == 0) {
    pendingUndefinedPoints_.emplace_back(x.head(sizeX_), Eigen::VectorXd(), Eigen::VectorXd());
    return true;
  }
  // A response that is too short or not finite is refused, not treated as undefined; the caller
  // has to pass an empty vector for that.
  if (f.size() < sizeF_ || !Numerics::isFinite(f.data(), sizeF_)) return false;
  // A noise vector shorter than the outputs is ignored and the point is still accepted.
  const bool withNoise = noise && noise->size() >= sizeF_;
  // Noise values that are not finite would make every later training fail.
  if (withNoise && !Numerics::isFinite(noise->data(), int(noise->size()))) return false;
  // Noise that is practically zero is stored as an empty vector, so the point looks just like one
  // added without noise. The test uses the norm, so (0.05, 0) is kept whole, including its zero.
  if (withNoise && !Numerics::isClose(noise->norm(), 0.0, 2.220446049250313e-12)) {
    pendingPoints_.emplace_back(x.head(sizeX_), f.head(sizeF_), noise->head(sizeF_));
  } else {
    pendingPoints_.emplace_back(x.head(sizeX_), f.head(sizeF_), Eigen::VectorXd());
  }
  return true;
}

// Near these points calcErrors pulls the predicted error down as it does near training points.
// Adding one also makes calcErrorGradients answer NOT_AVAILABLE. An invalid x is dropped without
// notice.
void SurrogateModelInterface::addZeroErrorPoint(const Eigen::VectorXd& x) {
  if (!validPoint(x, sizeX_)) return;
  std::unique_lock<std::shared_mutex> lock(zeroErrorLock_);
  DesignArchiveEntry entry{Eigen::VectorXd(x.head(sizeX_))};
  zeroErrorArchive_->insertIfNotFull(entry);
}

void SurrogateModelInterface::setOutputBounds(int output, double lower, double upper) {
  std::unique_lock<std::shared_mutex> lock(outputBoundsLock_);
  // A new text: the bounds belong to an output of the model.
  if (output < 0 || output >= sizeF_) throw Exception("Output index out of range");
  outputBounds_[size_t(output)] = std::make_pair(lower, upper);
}

void SurrogateModelInterface::setErrorScale(const double& scale) {
  // Written as a negated comparison so that NaN is refused along with negative values; the
  // previous scale then stays. Zero is allowed and reduces the errors from calcErrors to their
  // floor.
  if (!(scale >= 0.0)) return;
  std::unique_lock<std::shared_mutex> lock(errorScaleLock_);
  errorScaleFactor_ = scale;
}

double SurrogateModelInterface::errorScale() const {
  std::shared_lock<std::shared_mutex> lock(errorScaleLock_);
  return errorScaleFactor_;
}

// Each counter takes and releases its own lock, so while other threads add points the numbers in
// one line may come from slightly different moments.
std::string SurrogateModelInterface::summary() const {
  qv::toolbox::text::ClassicStringStream out;
  const std::string n = name();
  out << (n.empty() ? std::string("Unknown model") : n) << ":  "
      << "    inputs " << unsigned(sizeX_) << "   outputs " << unsigned(sizeF_) << "   archive " << archiveSize()
      << "   pending " << pendingCount() << "/" << pendingUndefinedCount() << "   NaN/Inf " << undefinedCount();
  return out.str();
}

// ---- the empty model's raw operations ----

SurrogateModelInterface::Status SurrogateModelInterface::calcRawValues(const Eigen::VectorXd&, Eigen::VectorXd&) const {
  // This default and those below describe a model that can predict nothing. The public methods
  // pass the status on, so a derived model overrides just the operations it supports.
  return NOT_AVAILABLE;
}
SurrogateModelInterface::Status SurrogateModelInterface::calcRawGradients(const Eigen::VectorXd&, Jacobian&) const {
  return NOT_AVAILABLE;
}
SurrogateModelInterface::Status SurrogateModelInterface::calcRawErrors(const Eigen::VectorXd&, Eigen::VectorXd&) const {
  return NOT_AVAILABLE;
}
SurrogateModelInterface::Status SurrogateModelInterface::calcRawErrorGradients(const Eigen::VectorXd&,
                                                                               Jacobian&) const {
  return NOT_AVAILABLE;
}
SurrogateModelInterface::Status SurrogateModelInterface::train(ArchivePtr, const std::vector<DesignArchiveEntry>&,
                                                               SurrogateModelWatcherInterface*) {
  return NOT_AVAILABLE;
}
bool SurrogateModelInterface::calcRawSigma(Eigen::VectorXd&) const { return false; }

// ---- deformed predictions ----

SurrogateModelInterface::Status SurrogateModelInterface::calcValues(const Eigen::VectorXd& x,
                                                                    Eigen::VectorXd& f) const {
  if (!validPoint(x, sizeX_)) return FAILED;
  const Status s = calcRawValues(x, f);
  if (s.value() != SUCCESS) return s;
  if (f.size() < sizeF_ || !Numerics::isFinite(f.data(), sizeF_)) return NAN_INF;
  const auto clusterList = clusters();
  // The raw value is damped by the product of all (1 - w), while the cluster values are summed
  // apart in a, so no cluster damps another and their order does not matter. For a raw value of
  // 10, weights 0.5 and 0.2 and cluster values 1 and 2, the result is 10 * 0.5 * 0.8 + 0.5 + 0.4 =
  // 4.9.
  if (!clusterList->empty()) {
    Eigen::VectorXd a = Eigen::VectorXd::Zero(sizeF_);
    for (const auto& cluster : *clusterList) {
      const double w = bump(x, cluster.x, std::max(minimalHardCoreRadius_, cluster.c[0]), sizeX_);
      f.head(sizeF_) *= (1.0 - w);
      a += w * cluster.f.head(sizeF_);
    }
    f.head(sizeF_) += a;
  }
  const double m = minimalDistanceUnlocked();
  DesignArchiveEntry u;
  const DesignArchiveEntry query{Eigen::VectorXd(x.head(sizeX_))};
  if (m > 0 && undefinedArchive_->nearestPoint(u, &query, false)) {
    // The radius follows the smallest distance in the training archive: with the default factor
    // 0.125 and m = 0.4 it is 0.1, twice the one used for errors. The hard-core radius is its
    // lower limit.
    const double r = std::max(2.0 * lengthScaleReductionFactor_ * m, minimalHardCoreRadius_);
    const double w = bump(x, u.x, r, sizeX_);
    // At the undefined point itself w is 1 and the result is exactly the response stored there.
    // The archive's entries must therefore carry sizeF_ values, although addPoint queues them with
    // none.
    f.head(sizeF_) = (1.0 - w) * f.head(sizeF_) + w * u.f.head(sizeF_);
  }
  return s;
}

SurrogateModelInterface::Status SurrogateModelInterface::calcGradients(const Eigen::VectorXd& x, Jacobian& J) const {
  if (!validPoint(x, sizeX_)) return FAILED;
  const Status s = calcRawGradients(x, J);
  if (s.value() != SUCCESS) return s;
  if (!finiteRows(J, sizeF_)) return NAN_INF;
  Eigen::VectorXd f = Eigen::VectorXd::Zero(sizeF_);
  // The blends depend on the value as well as on the slope, so the raw values are needed too. If
  // the model cannot supply them, the raw gradients stand as the answer.
  const Status t = calcRawValues(x, f);
  if (t.value() != SUCCESS) return SUCCESS;
  if (!Numerics::isFinite(f.data(), sizeF_)) return NAN_INF;
  const auto clusterList = clusters();
  const double m = minimalDistanceUnlocked();
  DesignArchiveEntry u;
  const DesignArchiveEntry query{Eigen::VectorXd(x.head(sizeX_))};
  const bool nearUndefined = m > 0 && undefinedArchive_->nearestPoint(u, &query, false);
  // With nothing to blend, J keeps the entries the raw operation stored, and the dense rebuild is
  // saved.
  if (clusterList->empty() && !nearUndefined) return SUCCESS;
  Eigen::MatrixXd D = denseJacobianBlock(J, sizeF_, sizeX_);
  if (!clusterList->empty()) {
    const size_t K = clusterList->size();
    std::vector<double> w(K), r(K);
    double c = 1.0;
    for (size_t k = 0; k < K; ++k) {
      r[k] = std::max(minimalHardCoreRadius_, (*clusterList)[k].c[0]);
      w[k] = bump(x, (*clusterList)[k].x, r[k], sizeX_);
      c *= 1.0 - w[k];
    }
    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(sizeF_, sizeX_);
    Eigen::VectorXd sum = Eigen::VectorXd::Zero(sizeF_);
    for (size_t k = 0; k < K; ++k) {
      // The product over the other clusters is formed afresh, because dividing c by 1 - w[k] would
      // divide by zero when x sits on a cluster's centre, where w[k] is 1.
      double others = 1.0;
      for (size_t j = 0; j < K; ++j) {
        if (j != k) others *= 1.0 - w[j];
      }
      const auto& cluster = (*clusterList)[k];
      const Eigen::VectorXd diff = x.head(sizeX_) - cluster.x.head(sizeX_);
      // One term of the product rule: the weight's slope is -w * diff / r², and it multiplies the
      // cluster's value minus the raw value damped by the other clusters. f must still be the raw
      // value here.
      M += (cluster.f.head(sizeF_) - others * f) * diff.transpose() * (-w[k] / (r[k] * r[k]));
      sum += w[k] * cluster.f.head(sizeF_);
    }
    // Updated only after the loop has used the raw f, and before the next step, which blends the
    // values already changed by the clusters, in the same order as calcValues.
    f = c * f + sum;
    D = c * D + M;
  }
  if (nearUndefined) {
    const double r = std::max(2.0 * lengthScaleReductionFactor_ * m, minimalHardCoreRadius_);
    const Eigen::VectorXd d = (x.head(sizeX_) - u.x.head(sizeX_)) / r;
    const double w = std::exp(-0.5 * d.squaredNorm());
    // Slope of (1 - w) * f + w * u.f through w alone. One factor 1 / r is in g and the other in d,
    // which together give the r² of the weight's slope.
    const Eigen::VectorXd g = (f - u.f.head(sizeF_)) * w / r;
    D = (1.0 - w) * D + g * d.transpose();
  }
  rebuildJacobianRows(J, D);
  return SUCCESS;
}

SurrogateModelInterface::Status SurrogateModelInterface::calcErrors(const Eigen::VectorXd& x,
                                                                    Eigen::VectorXd& e) const {
  if (!validPoint(x, sizeX_)) return FAILED;
  const Status s = calcRawErrors(x, e);
  if (s.value() != SUCCESS) return s;
  if (e.size() < sizeF_ || !Numerics::isFinite(e.data(), sizeF_)) return NAN_INF;
  const double scale = errorScale();
  // The scale comes first and the floor second, so even a scale of 0 leaves a positive error.
  for (int i = 0; i < sizeF_; ++i) e[i] = std::max(errorMinimalValue_, scale * e[i]);
  const double m = minimalDistanceUnlocked();
  if (enforceErrorDeformation_ && m > 0) {
    // With the default factor 0.125 and m = 0.4 the radius is 0.05. At that distance from a
    // training point the error keeps 1 - 0.607 = 0.393 of its size, and at the point itself it
    // falls to the floor.
    const double r = std::max(lengthScaleReductionFactor_ * m, minimalHardCoreRadius_);
    const DesignArchiveEntry query{Eigen::VectorXd(x.head(sizeX_))};
    // Only the nearest point of each archive acts, and the two reductions multiply. An empty
    // archive is skipped.
    for (const ArchivePtr* archive : {&trainingArchive_, &zeroErrorArchive_}) {
      DesignArchiveEntry p;
      if (!(*archive)->nearestPoint(p, &query, false)) continue;
      const double w = bump(x, p.x, r, sizeX_);
      for (int i = 0; i < sizeF_; ++i) e[i] = std::max(errorMinimalValue_, (1.0 - w) * e[i]);
    }
  }
  return s;
}

SurrogateModelInterface::Status SurrogateModelInterface::calcErrorGradients(const Eigen::VectorXd& x,
                                                                            Jacobian& J) const {
  if (!validPoint(x, sizeX_)) return FAILED;
  // The derivative below covers the training archive alone, whereas calcErrors also blends around
  // zero-error points. One such point is enough to make the gradient unavailable.
  if (zeroErrorArchive_->size() > 0) return NOT_AVAILABLE;
  const Status s = calcRawErrorGradients(x, J);
  if (s.value() != SUCCESS) return s;
  if (!finiteRows(J, sizeF_)) return NAN_INF;
  const double scale = errorScale();
  J *= scale;
  const double m = minimalDistanceUnlocked();
  if (!(enforceErrorDeformation_ && m > 0)) return SUCCESS;
  Eigen::VectorXd e = Eigen::VectorXd::Zero(sizeF_);
  const Status t = calcRawErrors(x, e);
  // Without raw errors the blend cannot be differentiated, so the scaled raw gradients are
  // returned as they are.
  if (t.value() != SUCCESS) return SUCCESS;
  if (!Numerics::isFinite(e.data(), sizeF_)) return NAN_INF;
  // The errors need the same scale as J, since both enter the blended slope.
  e *= scale;
  DesignArchiveEntry p;
  const DesignArchiveEntry query{Eigen::VectorXd(x.head(sizeX_))};
  if (trainingArchive_->nearestPoint(p, &query, false)) {
    const double r = std::max(lengthScaleReductionFactor_ * m, minimalHardCoreRadius_);
    const Eigen::VectorXd d = (x.head(sizeX_) - p.x.head(sizeX_)) / r;
    const double w = std::exp(-0.5 * d.squaredNorm());
    // Derivative of (1 - w) * e through w: the error rises when moving away from the training
    // point, so this term points along d, away from it. Radius and weight must match those in
    // calcErrors.
    const Eigen::VectorXd g = e * w / r;
    Eigen::MatrixXd D = denseJacobianBlock(J, sizeF_, sizeX_);
    D = (1.0 - w) * D + g * d.transpose();
    rebuildJacobianRows(J, D);
  }
  return SUCCESS;
}

// Tells whether x keeps enough distance from known points to be worth evaluating. It answers true
// whenever it cannot judge, for an invalid x as well as for an archive with fewer than two points,
// so true is no proof that x was checked.
bool SurrogateModelInterface::isAdmissiblePoint(const Eigen::VectorXd& x) const {
  if (!validPoint(x, sizeX_)) return true;
  // Does not wait: if the archive is busy, for instance held exclusively, the point is admitted
  // unchecked.
  std::shared_lock<std::shared_mutex> lock(archiveLock_, std::try_to_lock);
  if (!lock.owns_lock()) return true;
  const double d = trainingArchive_->size() < 2 ? -1.0 : trainingArchive_->nearestDistance(x.head(sizeX_));
  if (d <= 0) return true;
  const double u = lengthScaleReductionFactor_ * d;
  const DesignArchiveEntry query{Eigen::VectorXd(x.head(sizeX_))};
  DesignArchiveEntry p;
  if (trainingArchive_->nearestPoint(p, &query, false)) {
    const double D = (p.x - query.x).norm();
    // The absolute radius applies in any case, the relative limit u only when error deformation is
    // enforced. With d = 0.4 and the factor 0.125, u is 0.05, so a training point 0.03 away rules
    // x out and one 0.2 away does not.
    if (D < minimalHardCoreRadius_ || (enforceErrorDeformation_ && u > D)) return false;
  }
  if (undefinedArchive_->nearestPoint(p, &query, false)) {
    const double D = (p.x - query.x).norm();
    // For undefined points the relative limit holds regardless of the error deformation setting.
    if (D < minimalHardCoreRadius_ || u > D) return false;
  }
  for (const auto& cluster : *clusters()) {
    // Inside a cluster's radius, kept in c[0], x is refused.
    if (cluster.c[0] > (query.x - cluster.x).norm()) return false;
  }
  return true;
}

// Finds out by trying: it asks for the raw error at one archived point, so an empty archive means
// false. calcRawErrors runs while archiveLock_ is held exclusively, so an override must not lock
// it again.
bool SurrogateModelInterface::hasErrorPrediction() const {
  std::unique_lock<std::shared_mutex> lock(archiveLock_);
  DesignArchiveEntry first;
  if (!trainingArchive_->nearestPoint(first, nullptr, false)) return false;
  Eigen::VectorXd e = Eigen::VectorXd::Zero(sizeF_);
  return calcRawErrors(first.x, e).value() == SUCCESS;
}

// Uses the same scale as calcErrors, so both stay comparable, but applies neither the floor nor
// the deformation. s is left unscaled when the model has no sigma.
bool SurrogateModelInterface::calcSigma(Eigen::VectorXd& s) const {
  if (!calcRawSigma(s)) return false;
  s *= errorScale();
  return true;
}

std::ostream& operator<<(std::ostream& out, const std::vector<SurrogateModelInterface::GeometryPtr>& geometries) {
  out << "Localization geometries:\n";
  if (geometries.empty()) return out << "EMPTY";
  // The pointers are dereferenced without a test, so the list must not contain null.
  for (const auto& g : geometries) {
    out << "Localization  Center ";
    printVectorSummary(out, g->center, false);
    out << ",  Radius " << g->radius << ",   mean/min lengths " << g->meanLength << "/" << g->minLength << "\n";
  }
  return out;
}

}  // namespace qx::opt
