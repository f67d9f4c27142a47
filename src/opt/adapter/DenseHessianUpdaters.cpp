/*
 * Keeps a dense symmetric matrix, its inverse and optionally an eigen system per response, and
 * revises them from pairs of a step and a gradient change. Containers are sized once; an entry
 * stays null until a pair is accepted or, when identityStart_ holds, until it is first requested.
 * An update walks the columns of y, tests each pair, makes that response's matrices private and
 * then corrects matrix, inverse and eigen system together, so that the three describe the same
 * model. Products and snapshots read the same entries under mutex_.
 */
#include "opt/adapter/DenseHessianUpdaters.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace qx::opt {

namespace {

using updater_detail::hasBadEntry;
using updater_detail::maxNorm;

// multiply passes this to isNearIdentity and leaves the vector as it is when the test holds.
constexpr double kIdentityTolerance = 2.220446049250313e-12;
// The SR1 coefficients divide by a dot product of two scaled vectors; at or below this size the
// pair is skipped, because the quotient would swamp the matrix.
constexpr double kCosineThreshold = 1.1920928955078125e-07;

// M += c v v' on the lower triangle, mirrored, so that M stays exactly symmetric.
void symmetricRankOne(Eigen::MatrixXd& m, const Eigen::VectorXd& v, double c) {
  m.selfadjointView<Eigen::Lower>().rankUpdate(v, c);
  // Reads only entries below the diagonal and writes only those above it, so assigning the
  // transpose of m to itself needs no temporary.
  m.triangularView<Eigen::StrictlyUpper>() = m.transpose();
}

// M += c (u v' + v u'), mirrored likewise.
void symmetricRankTwo(Eigen::MatrixXd& m, const Eigen::VectorXd& u, const Eigen::VectorXd& v, double c) {
  m.selfadjointView<Eigen::Lower>().rankUpdate(u, v, c);
  m.triangularView<Eigen::StrictlyUpper>() = m.transpose();
}

}  // namespace

// Negative counts become zero. eigenSystems stays empty unless it is to be kept, and that
// emptiness is the flag the other methods test.
DenseHessianUpdaterBase::DenseHessianUpdaterBase(int m, int n, double tolerance, bool keepEigenSystems,
                                                 bool identityStart)
    : HessianUpdaterInterface(tolerance, keepEigenSystems),
      dimension_(std::max(0, n)),
      hessians(static_cast<std::size_t>(std::max(0, m))),
      inverseHessians(static_cast<std::size_t>(std::max(0, m))),
      identityStart_(identityStart) {
  if (keepEigenSystems) eigenSystems.resize(static_cast<std::size_t>(std::max(0, m)));
}

// Reads the size without the lock: it is set at construction, and reset keeps it.
void DenseHessianUpdaterBase::checkIndex(int index) const {
  // Not a user-facing text: a caller passed a response the updater does not keep.
  if (index < 0 || static_cast<std::size_t>(index) >= hessians.size())
    throw Exception("Hessian index " + std::to_string(index) + " is out of range");
}

// y may have fewer columns than there are responses; the update loops then leave the remaining
// responses untouched.
void DenseHessianUpdaterBase::checkPair(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y) const {
  if (s.size() != dimension_ || y.rows() != dimension_ || static_cast<std::size_t>(y.cols()) > hessians.size())
    throw Exception("Hessian update of inconsistent size");
}

// Hands out a shared snapshot, or null when the entry is absent and absence does not mean the
// identity. The upgrade lock is made exclusive only to store a new identity. The returned pointer
// is copied before the lock is released, so a later makePrivate counts this owner.
std::shared_ptr<const Eigen::MatrixXd> DenseHessianUpdaterBase::lazyMatrix(
    std::vector<std::shared_ptr<Eigen::MatrixXd>>& matrices, int index) {
  checkIndex(index);
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex_);
  auto& entry = matrices[static_cast<std::size_t>(index)];
  if (!entry && identityStart_) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
    entry = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Identity(dimension_, dimension_));
  }
  return entry;
}

std::shared_ptr<const Eigen::MatrixXd> DenseHessianUpdaterBase::hessian(int index) {
  return lazyMatrix(hessians, index);
}

std::shared_ptr<const Eigen::MatrixXd> DenseHessianUpdaterBase::inverseHessian(int index) {
  return lazyMatrix(inverseHessians, index);
}

// Drops the updater's own pointers only, so snapshots held by callers stay valid. The sizes are
// kept because checkIndex and the test for kept eigen systems depend on them.
void DenseHessianUpdaterBase::reset() {
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  hessians.assign(hessians.size(), nullptr);
  inverseHessians.assign(inverseHessians.size(), nullptr);
  if (!eigenSystems.empty()) eigenSystems.assign(eigenSystems.size(), nullptr);
}

std::shared_ptr<const Eigen::VectorXd> DenseHessianUpdaterBase::eigenvalues(int index) {
  checkIndex(index);
  if (eigenSystems.empty()) return {};
  std::shared_ptr<EigenSystemUpdater> record;
  {
    boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
    record = eigenSystems[static_cast<std::size_t>(index)];
  }
  // No record yet: the matrix is still the identity, with eigenvalues 1, or zero, with eigenvalues
  // 0.
  if (!record)
    return std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(dimension_, identityStart_ ? 1.0 : 0.0));
  return record->eigenvalues();
}

std::shared_ptr<const Eigen::MatrixXd> DenseHessianUpdaterBase::eigenvectors(int index) {
  checkIndex(index);
  if (eigenSystems.empty()) return {};
  std::shared_ptr<EigenSystemUpdater> record;
  {
    boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
    record = eigenSystems[static_cast<std::size_t>(index)];
  }
  // The identity is an eigenvector basis of both possible starting matrices, so identityStart_
  // does not matter here.
  if (!record) return std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Identity(dimension_, dimension_));
  return record->eigenvectors();
}

// Replaces v by the matrix times v, or leaves it alone if the entry is absent or close to the
// identity. With lock false the caller must already hold mutex_: m is a plain reference that does
// not raise the use count, so only the lock keeps an update from writing to it meanwhile.
void DenseHessianUpdaterBase::multiply(const std::vector<std::shared_ptr<Eigen::MatrixXd>>& matrices,
                                       Eigen::VectorXd& v, int index, bool lock) {
  checkIndex(index);
  if (v.size() != dimension_) throw Exception("Hessian product of inconsistent size");
  boost::shared_lock<qx::opt::SharedMutex> guard(mutex_, boost::defer_lock);
  if (lock) guard.lock();
  const auto& m = matrices[static_cast<std::size_t>(index)];
  if (!m || m->rows() != dimension_ || m->cols() != dimension_ || isNearIdentity(*m, kIdentityTolerance)) return;
  if (dimension_ == 1) {
    v[0] *= (*m)(0, 0);
    return;
  }
  // The product goes into this thread's scratch vector, whose storage then trades places
  // with v's: no allocation and no copy per product.
  thread_local Eigen::VectorXd product;
  // The scratch vector may still have the size and values of another updater's product, so it is
  // resized and cleared before the += below.
  product.setZero(dimension_);
  product.noalias() += *m * v;
  v.swap(product);
}

void DenseHessianUpdaterBase::multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) {
  multiply(hessians, v, index, lock);
}

void DenseHessianUpdaterBase::multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) {
  multiply(inverseHessians, v, index, lock);
}

// Call it with mutex_ held exclusively, so that lazyMatrix cannot hand out another owner between
// the count and the write.
void DenseHessianUpdaterBase::makePrivate(std::shared_ptr<Eigen::MatrixXd>& matrix) const {
  if (!matrix)
    matrix = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Identity(dimension_, dimension_));
  else if (matrix.use_count() > 1)
    matrix = std::make_shared<Eigen::MatrixXd>(*matrix);
}

DenseBFGSupdater::DenseBFGSupdater(int m, int n, double tolerance, bool keepEigenSystems, bool halveDamping_,
                                   bool unitScaling_)
    : DenseHessianUpdaterBase(m, n, tolerance, keepEigenSystems, true),
      halveDamping(halveDamping_),
      unitScaling(unitScaling_) {}

bool DenseBFGSupdater::hasHessian(int index, bool) {
  checkIndex(index);
  return true;
}

// Applies one damped BFGS step per column. The result is true if some response was updated, or had
// a matrix already when its pair was refused; a matrix handed out as the identity counts too.
bool DenseBFGSupdater::update(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, LoggerDataPtr loggerData,
                              double damping) {
  const double a = halveDamping ? damping / 2.0 : damping;
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  checkPair(s, y);
  const int n = dimension_;
  bool result = false;
  for (int i = 0; i < static_cast<int>(y.cols()); ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (!preparePair(s, y, i, a)) {
      if (hessians[k]) result = true;
      continue;
    }
    // Both matrices are stored together by an update, so a single one can only be a requested
    // identity and the pair still counts as the first. If both were requested before, the pair is
    // not fresh and the scaling is left out.
    const bool fresh = !(hessians[k] && inverseHessians[k]);
    makePrivate(hessians[k]);
    makePrivate(inverseHessians[k]);
    Eigen::MatrixXd& b = *hessians[k];
    Eigen::MatrixXd& h = *inverseHessians[k];

    double g = 1.0;
    if (fresh) {
      // Scales the starting identity to the curvature of the first pair: s = (1, 2), y = (3, 1)
      // gives 10 / 5 = 2, which halveDamping caps at 0.5.
      g = gradientChange.squaredNorm() * curvatureScale / stepGradientProduct;
      if (halveDamping) g = std::min(0.5, g);
    }
    if (unitScaling) g = 1.0;

    // While h is the inverse of b, h times hessianTimesStep gives back the step, so the difference
    // measures how far the two have drifted apart. Dropping both makes the next pair start afresh.
    const double deviation = maxNorm(h * hessianTimesStep - step);
    if (!halveDamping && deviation >= 1.0) {
      hessians[k].reset();
      inverseHessians[k].reset();
      if (!eigenSystems.empty()) eigenSystems[k].reset();
      logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), loggerData,
                 qv::toolbox::text::classicFormat("Large BFGS deviation %1%, reset of %2%-th Hessian enforced") %
                     deviation % i);
      continue;
    }

    const double kappa = stepCurvature;
    const double sigma = stepGradientProduct;
    const double rho = curvatureScale;
    // Removing the old curvature along the step first makes b times the step zero; the last
    // correction then sets it to rho times gradientChange. The scaling belongs between the two, as
    // it must not touch the new pair.
    symmetricRankOne(b, hessianTimesStep, -1.0 / kappa);
    if (fresh) b *= g;
    symmetricRankOne(b, gradientChange, rho / sigma);

    if (!eigenSystems.empty()) {
      auto& record = eigenSystems[k];
      // A record is missing for fresh matrices and for identities handed out before the first pair.
      if (fresh || !record) record = std::make_shared<EigenSystemUpdater>(n, Eigen::VectorXd::Ones(n));
      // Same two corrections in the same order as for b, with g applied before the second one.
      record->update(1.0, -1.0 / kappa, hessianTimesStep);
      record->update(g, rho / sigma, gradientChange);
    }

    const double t = 1.0 / sigma;
    // The inverse form of the same update. hy and d must be taken from h before it changes;
    // afterwards h maps rho times gradientChange back to the step.
    const Eigen::VectorXd hy = h * gradientChange;
    const double d = gradientChange.dot(hy);
    symmetricRankTwo(h, step, hy, -t);
    if (fresh) h /= g;
    symmetricRankOne(h, step, t * (1.0 / rho + d * t / g));
    result = true;
  }
  return result;
}

DenseSR1updater::DenseSR1updater(int m, int n, double tolerance, bool keepEigenSystems, bool initialUnity_)
    : DenseHessianUpdaterBase(m, n, tolerance, keepEigenSystems, initialUnity_), initialUnity(initialUnity_) {}

bool DenseSR1updater::hasHessian(int index, bool lock) {
  checkIndex(index);
  boost::shared_lock<qx::opt::SharedMutex> guard(mutex_, boost::defer_lock);
  if (lock) guard.lock();
  return initialUnity || hessians[static_cast<std::size_t>(index)] != nullptr;
}

// Symmetric rank-one update; damping and logger data are ignored. Works on s and y scaled by their
// maxNorm, and needs the exclusive lock only once the step has passed its test.
bool DenseSR1updater::update(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, LoggerDataPtr, double) {
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex_);
  checkPair(s, y);
  const int n = dimension_;
  const int count = static_cast<int>(y.cols());
  const double sn = maxNorm(s);
  if (hasBadEntry(s) || sn <= tolerance) {
    for (int i = 0; i < count; ++i) {
      if (hessians[static_cast<std::size_t>(i)]) return true;
    }
    return false;
  }
  const Eigen::VectorXd unitStep = s / sn;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
  bool result = false;
  for (int i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (hessians[k]) result = true;
    Eigen::VectorXd change = updater_detail::sparseColumn(y, i);
    const double yn = maxNorm(change);
    if (hasBadEntry(change) || yn <= tolerance || sn / yn <= 0.01 * tolerance) continue;
    change /= yn;
    const double rho = yn / sn;

    Eigen::VectorXd bs = hessians[k] ? Eigen::VectorXd(*hessians[k] * unitStep)
                                     : (initialUnity ? unitStep : Eigen::VectorXd::Zero(n).eval());
    const Eigen::VectorXd r = rho * change - bs;
    const double nr = maxNorm(r);
    // The model already reproduces this pair, so there is nothing to correct.
    if (nr == 0.0) continue;
    const Eigen::VectorXd rUnit = r / nr;
    const double rCosine = rUnit.dot(unitStep);
    if (std::abs(rCosine) <= kCosineThreshold) continue;
    const double cB = nr / rCosine;

    Eigen::VectorXd hy = inverseHessians[k] ? Eigen::VectorXd(*inverseHessians[k] * change)
                                            : (initialUnity ? change : Eigen::VectorXd::Zero(n).eval());
    const Eigen::VectorXd w = (sn / yn) * unitStep - hy;
    const double nw = maxNorm(w);
    // Both matrices are tested before either is written; a pair refused for the inverse must not
    // change the matrix alone.
    if (nw == 0.0) continue;
    const Eigen::VectorXd wUnit = w / nw;
    const double wCosine = wUnit.dot(change);
    if (std::abs(wCosine) <= kCosineThreshold) continue;
    const double cH = nw / wCosine;

    if (initialUnity || hessians[k]) {
      makePrivate(hessians[k]);
      makePrivate(inverseHessians[k]);
      if (!eigenSystems.empty() && !eigenSystems[k])
        eigenSystems[k] = std::make_shared<EigenSystemUpdater>(n, Eigen::VectorXd::Ones(n));
    } else {
      // Without the unit start the first correction is added to zero, which makePrivate could not
      // supply. For s = (1, 0, 0), y = (4, 1, 0.5): rUnit = (1, 0.25, 0.125), cB = 4, and the
      // matrix maps s to y.
      hessians[k] = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Zero(n, n));
      inverseHessians[k] = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Zero(n, n));
      if (!eigenSystems.empty()) eigenSystems[k] = std::make_shared<EigenSystemUpdater>(n, Eigen::VectorXd::Zero(n));
    }
    symmetricRankOne(*hessians[k], rUnit, cB);
    if (!eigenSystems.empty()) eigenSystems[k]->update(1.0, cB, rUnit);
    symmetricRankOne(*inverseHessians[k], wUnit, cH);
    result = true;
  }
  return result;
}

}  // namespace qx::opt
