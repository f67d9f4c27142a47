#include "opt/adapter/LimitedMemoryHessianUpdaters.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace qx::opt {

using updater_detail::hasBadEntry;
using updater_detail::maxNorm;

namespace updater_detail {

struct LimitedMemory {
  LimitedMemory(int count_, int n, int m, bool grams_)
      : count(std::max(0, count_)),
        dimension(std::max(0, n)),
        memoryLength(std::max(1, m)),
        grams(grams_),
        acceptedHistory(static_cast<std::size_t>(count)),
        initialScaling(static_cast<std::size_t>(count), 0.0) {}

  int count;
  int dimension;
  int memoryLength;
  bool grams;  // whether stepGram and changeGram are kept
  Eigen::MatrixXd steps;
  std::vector<Eigen::MatrixXd> gradientChanges;
  Eigen::MatrixXd stepGram;
  std::vector<Eigen::MatrixXd> changeGram;
  std::vector<Eigen::MatrixXd> crossProducts;
  std::vector<Eigen::VectorXd> changeRatios;
  std::vector<std::deque<bool>> acceptedHistory;
  std::vector<double> initialScaling;
  int head = 0;
  int pairCount = 0;

  void checkIndex(int index) const {
    // Not a user-facing text: a caller passed a response the updater does not keep.
    if (index < 0 || index >= count) throw Exception("Hessian index " + std::to_string(index) + " is out of range");
  }

  void ensureStorage() {
    const int n = dimension, m = memoryLength;
    const auto h = static_cast<std::size_t>(count);
    const bool ok = steps.rows() == n && steps.cols() == m &&
                    (!grams || (stepGram.rows() == m && stepGram.cols() == m)) && gradientChanges.size() == h &&
                    crossProducts.size() == h && changeRatios.size() == h && (!grams || changeGram.size() == h);
    if (ok) return;
    steps = Eigen::MatrixXd::Zero(n, m);
    gradientChanges.assign(h, Eigen::MatrixXd::Zero(n, m));
    crossProducts.assign(h, Eigen::MatrixXd::Zero(m, m));
    changeRatios.assign(h, Eigen::VectorXd::Ones(m));
    if (grams) {
      stepGram = Eigen::MatrixXd::Zero(m, m);
      changeGram.assign(h, Eigen::MatrixXd::Zero(m, m));
    } else {
      stepGram.resize(0, 0);
      changeGram.clear();
    }
  }

  void release() {
    steps.resize(0, 0);
    stepGram.resize(0, 0);
    gradientChanges.clear();
    changeGram.clear();
    crossProducts.clear();
    changeRatios.clear();
    head = 0;
    pairCount = 0;
    acceptedHistory.assign(static_cast<std::size_t>(count), {});
  }

  Eigen::VectorXd ringToChronological(const Eigen::VectorXd& v) const {
    if (head == 0) return v;
    const int c = static_cast<int>(v.size());
    Eigen::VectorXd r(c);
    for (int u = 0; u < c; ++u) r[u] = v[(u + head) % c];
    return r;
  }

  Eigen::VectorXd chronologicalToRing(const Eigen::VectorXd& v) const {
    if (head == 0) return v;
    const int c = static_cast<int>(v.size());
    Eigen::VectorXd r(c);
    for (int u = 0; u < c; ++u) r[(u + head) % c] = v[u];
    return r;
  }

  // Chronological indices of the skipped pairs of a response.
  std::vector<int> skipped(int index) const {
    std::vector<int> result;
    const auto& history = acceptedHistory[static_cast<std::size_t>(index)];
    for (int u = 0; u < pairCount && u < static_cast<int>(history.size()); ++u)
      if (!history[static_cast<std::size_t>(u)]) result.push_back(u);
    return result;
  }

  int ringSlot(int u, bool full) const { return full ? (head + u + 1) % memoryLength : u; }

  void appendFlag(int index, bool accepted, bool full) {
    auto& history = acceptedHistory[static_cast<std::size_t>(index)];
    history.push_back(accepted);
    if (full) history.pop_front();
  }

  bool anyOfFirst(int index, int c0) const {
    const auto& history = acceptedHistory[static_cast<std::size_t>(index)];
    for (int u = 0; u < c0 && u < static_cast<int>(history.size()); ++u)
      if (history[static_cast<std::size_t>(u)]) return true;
    return false;
  }
};

struct BFGSCache {
  explicit BFGSCache(int count) : factors(static_cast<std::size_t>(count)), valid(static_cast<std::size_t>(count)) {}
  std::vector<Eigen::LDLT<Eigen::MatrixXd>> factors;
  std::vector<bool> valid;
};

struct SR1Cache {
  explicit SR1Cache(int count)
      : direct(static_cast<std::size_t>(count)),
        directValid(static_cast<std::size_t>(count)),
        inverse(static_cast<std::size_t>(count)),
        inverseValid(static_cast<std::size_t>(count)) {}
  std::vector<Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>> direct;
  std::vector<bool> directValid;
  std::vector<Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>> inverse;
  std::vector<bool> inverseValid;
};

}  // namespace updater_detail

namespace {

using updater_detail::LimitedMemory;

void shiftUpLeft(Eigen::MatrixXd& m) {
  const Eigen::Index k = m.rows() - 1;
  if (k > 0) m.topLeftCorner(k, k) = m.bottomRightCorner(k, k).eval();
}

void shiftForward(Eigen::VectorXd& v) {
  const Eigen::Index k = v.size() - 1;
  if (k > 0) v.head(k) = v.tail(k).eval();
}

// Exclusive ownership of an upgrade-locked cache mutex, when the caller locks at all.
class UniqueIfLocked {
 public:
  UniqueIfLocked(boost::upgrade_lock<boost::shared_mutex>& lock, bool active) {
    if (active) unique_.emplace(lock);
  }

 private:
  std::optional<boost::upgrade_to_unique_lock<boost::shared_mutex>> unique_;
};

void isolateSkippedPairs(Eigen::MatrixXd& k, const std::vector<int>& skipped) {
  for (const int u : skipped) {
    k.row(u).setZero();
    k.col(u).setZero();
    k(u, u) = 1.0;
  }
}

void zeroSkippedEntries(Eigen::VectorXd& v, const std::vector<int>& skipped) {
  for (const int u : skipped) v[u] = 0.0;
}

void checkPair(const LimitedMemory& memory, const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y) {
  if (s.size() != memory.dimension || y.rows() != memory.dimension || y.cols() > memory.count)
    throw Exception("Hessian update of inconsistent size");
}

void checkProduct(const LimitedMemory& memory, const Eigen::VectorXd& v, int index) {
  memory.checkIndex(index);
  if (v.size() != memory.dimension) throw Exception("Hessian product of inconsistent size");
}

// w = V (lambda+ .* (V' e)) for the eigen-decomposition of a middle matrix.
Eigen::VectorXd pseudoInverseSolve(const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>& spectrum,
                                   const Eigen::VectorXd& e) {
  const Eigen::VectorXd lambdaPlus = safeReciprocal(spectrum.eigenvalues());
  if (e.size() == 1) return lambdaPlus.cwiseProduct(e);
  return spectrum.eigenvectors() * lambdaPlus.cwiseProduct(spectrum.eigenvectors().transpose() * e);
}

}  // namespace

Eigen::VectorXd safeReciprocal(const Eigen::VectorXd& x) {
  Eigen::VectorXd r(x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) r[i] = std::abs(x[i]) <= 1.4210854715202004e-14 ? 0.0 : 1.0 / x[i];
  return r;
}

// ---------------------------------------------------------------------------------------
// LBFGSupdater

LBFGSupdater::LBFGSupdater(int m, int n, int memoryLength, double tolerance, bool keepEigenSystems, bool conservative_,
                           bool unitScaling_)
    : HessianUpdaterInterface(tolerance, keepEigenSystems),
      conservative(conservative_),
      unitScaling(unitScaling_),
      memory_(std::make_unique<updater_detail::LimitedMemory>(m, n, memoryLength, true)),
      cache_(std::make_unique<updater_detail::BFGSCache>(memory_->count)) {}

LBFGSupdater::~LBFGSupdater() = default;

std::shared_ptr<const Eigen::MatrixXd> LBFGSupdater::hessian(int) { throw Exception("Should not ask"); }

std::shared_ptr<const Eigen::MatrixXd> LBFGSupdater::inverseHessian(int) { throw Exception("Should not ask"); }

bool LBFGSupdater::hasHessian(int index, bool) {
  memory_->checkIndex(index);
  return true;
}

void LBFGSupdater::reset() {
  boost::unique_lock<boost::shared_mutex> a(memoryMutex_, boost::defer_lock);
  boost::unique_lock<boost::shared_mutex> b(factorMutex_, boost::defer_lock);
  boost::lock(a, b);
  memory_->release();
  cache_->valid.assign(cache_->valid.size(), false);
}

void LBFGSupdater::multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) {
  LimitedMemory& mem = *memory_;
  checkProduct(mem, v, index);
  boost::shared_lock<boost::shared_mutex> guard(memoryMutex_, boost::defer_lock);
  if (lock) guard.lock();
  const int c = mem.pairCount;
  if (c == 0) return;
  const std::vector<int> skipped = mem.skipped(index);
  if (static_cast<int>(skipped.size()) == c) return;
  const auto i = static_cast<std::size_t>(index);
  const Eigen::MatrixXd x = mem.crossProducts[i].topLeftCorner(c, c);
  const Eigen::VectorXd rho = mem.changeRatios[i].head(c);
  const double gamma = mem.initialScaling[i];
  const auto s = mem.steps.leftCols(c);
  const auto y = mem.gradientChanges[i].leftCols(c);

  const Eigen::VectorXd g = rho.cwiseQuotient(x.diagonal());
  Eigen::VectorXd a = gamma * mem.ringToChronological(s.transpose() * v);
  zeroSkippedEntries(a, skipped);
  const Eigen::VectorXd b = mem.ringToChronological(y.transpose() * v).cwiseProduct(g);
  v *= gamma;
  const Eigen::MatrixXd l = x.triangularView<Eigen::StrictlyLower>();

  {
    boost::upgrade_lock<boost::shared_mutex> cacheLock(factorMutex_, boost::defer_lock);
    if (lock) cacheLock.lock();
    if (!cache_->valid[i]) {
      Eigen::MatrixXd k = gamma * mem.stepGram.topLeftCorner(c, c) + l * g.asDiagonal() * l.transpose();
      isolateSkippedPairs(k, skipped);
      UniqueIfLocked unique(cacheLock, lock);
      auto& factor = cache_->factors[i];
      factor.compute(k);
      // A singular middle matrix would give non-finite products: keep gamma v this time and
      // leave the cache invalid.
      const Eigen::VectorXd d = factor.vectorD();
      const double largest = d.cwiseAbs().maxCoeff();
      bool usable = factor.info() == Eigen::Success && d.allFinite() && largest > 0.0;
      for (Eigen::Index j = 0; usable && j < d.size(); ++j)
        usable = std::abs(d[j]) > largest * c * 2.220446049250313e-16;
      if (!usable) return;
      cache_->valid[i] = true;
    }
  }
  const Eigen::VectorXd xs = cache_->factors[i].solve(a + l * b);
  const Eigen::VectorXd z = g.cwiseProduct(l.transpose() * xs) - b;
  v -= gamma * (s * mem.chronologicalToRing(xs)) + y * mem.chronologicalToRing(z);
}

void LBFGSupdater::multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) {
  LimitedMemory& mem = *memory_;
  checkProduct(mem, v, index);
  boost::shared_lock<boost::shared_mutex> guard(memoryMutex_, boost::defer_lock);
  if (lock) guard.lock();
  const int c = mem.pairCount;
  if (c == 0) return;
  const std::vector<int> skipped = mem.skipped(index);
  if (static_cast<int>(skipped.size()) == c) return;
  const auto i = static_cast<std::size_t>(index);
  const Eigen::MatrixXd x = mem.crossProducts[i].topLeftCorner(c, c);
  const Eigen::VectorXd rho = mem.changeRatios[i].head(c);
  const double gamma = mem.initialScaling[i];
  const auto s = mem.steps.leftCols(c);
  const auto y = mem.gradientChanges[i].leftCols(c);

  const Eigen::VectorXd d = x.diagonal().cwiseQuotient(rho);
  Eigen::VectorXd r = mem.ringToChronological(s.transpose() * v);
  zeroSkippedEntries(r, skipped);
  const Eigen::VectorXd q0 = mem.ringToChronological(y.transpose() * v) / gamma;
  v /= gamma;
  const Eigen::VectorXd w = x.triangularView<Eigen::Upper>().solve(r);
  const Eigen::VectorXd q = d.cwiseProduct(w) + mem.changeGram[i].topLeftCorner(c, c) * w / gamma - q0;
  const Eigen::VectorXd p = x.triangularView<Eigen::Upper>().transpose().solve(q);
  v += s * mem.chronologicalToRing(p) - y * mem.chronologicalToRing(w) / gamma;
}

bool LBFGSupdater::update(const Eigen::VectorXd& sIn, const Eigen::SparseMatrix<double>& yIn, LoggerDataPtr loggerData,
                          double damping) {
  boost::unique_lock<boost::shared_mutex> lockA(memoryMutex_, boost::defer_lock);
  boost::unique_lock<boost::shared_mutex> lockB(factorMutex_, boost::defer_lock);
  boost::lock(lockA, lockB);
  LimitedMemory& mem = *memory_;
  checkPair(mem, sIn, yIn);
  const double a = conservative ? damping / 2.0 : damping;
  mem.ensureStorage();
  const int m = mem.memoryLength;
  const int c0 = mem.pairCount;
  const bool full = c0 >= m;
  const int slot = full ? mem.head : c0;
  const int f = full ? m - 1 : c0;
  step = Eigen::VectorXd::Zero(mem.dimension);
  hessianTimesStep = step;
  gradientChange = step;
  stepGradientProduct = stepCurvature = curvatureScale = 0.0;
  bool result = false;

  for (int index = 0; index < static_cast<int>(yIn.cols()); ++index) {
    const auto i = static_cast<std::size_t>(index);
    const bool accepted = preparePair(sIn, yIn, index, a);
    bool skip = !accepted;
    if (!conservative && accepted) {
      Eigen::VectorXd hb = hessianTimesStep;
      multiplyByInverseHessian(hb, index, false);
      const double deviation = maxNorm(hb - step) / maxNorm(step);
      if (deviation >= 1.0) {
        skip = true;
        logWarning(
            LoggerManager::getLogger(LoggingFacilityEnum::Adapters), loggerData,
            boost::format("Large LBFGS deviation %1%, update is skipped for %2%-th Hessian") % deviation % index);
      }
    }
    mem.appendFlag(index, !skip, full);
    if (!result && mem.anyOfFirst(index, c0)) result = true;
    double q = 0.0;
    if (skip) {
      gradientChange.setZero(mem.dimension);
    } else {
      q = gradientChange.dot(gradientChange);
      double gamma = q * curvatureScale / stepGradientProduct;
      if (conservative) gamma = std::min(0.5, gamma);
      if (unitScaling) gamma = 1.0;
      mem.initialScaling[i] = gamma;
    }
    mem.gradientChanges[i].col(slot) = gradientChange;
    Eigen::MatrixXd& z = mem.changeGram[i];
    Eigen::MatrixXd& x = mem.crossProducts[i];
    Eigen::VectorXd& rho = mem.changeRatios[i];
    if (full) {
      shiftUpLeft(z);
      shiftUpLeft(x);
      shiftForward(rho);
    }
    z(f, f) = q;
    x(f, f) = skip ? 1.0 : stepGradientProduct;
    rho[f] = skip ? 1.0 : curvatureScale;
    const auto& history = mem.acceptedHistory[i];
    for (int u = 0; u < c0; ++u) {
      if (u == f) continue;
      const int t = mem.ringSlot(u, full);
      if (skip || !history[static_cast<std::size_t>(u)]) {
        z(u, f) = z(f, u) = x(u, f) = x(f, u) = 0.0;
      } else {
        z(u, f) = z(f, u) = mem.gradientChanges[i].col(t).dot(gradientChange);
        x(u, f) = mem.steps.col(t).dot(gradientChange);
        x(f, u) = mem.gradientChanges[i].col(t).dot(step);
      }
    }
    cache_->valid[i] = false;
  }

  mem.steps.col(slot) = step;
  if (full) shiftUpLeft(mem.stepGram);
  mem.stepGram(f, f) = step.dot(step);
  for (int u = 0; u < c0; ++u) {
    if (u == f) continue;
    mem.stepGram(u, f) = mem.stepGram(f, u) = mem.steps.col(mem.ringSlot(u, full)).dot(step);
  }
  mem.head = c0 < m ? 0 : (mem.head + 1) % m;
  mem.pairCount = std::min(m, c0 + 1);
  return result;
}

// ---------------------------------------------------------------------------------------
// LSR1updater

LSR1updater::LSR1updater(int m, int n, int memoryLength, double tolerance, bool keepEigenSystems, bool initialUnity_)
    : HessianUpdaterInterface(tolerance, keepEigenSystems),
      initialUnity(initialUnity_),
      memory_(std::make_unique<updater_detail::LimitedMemory>(m, n, memoryLength, initialUnity_)),
      cache_(std::make_unique<updater_detail::SR1Cache>(memory_->count)) {}

LSR1updater::~LSR1updater() = default;

std::shared_ptr<const Eigen::MatrixXd> LSR1updater::hessian(int) { throw Exception("Should not ask"); }

std::shared_ptr<const Eigen::MatrixXd> LSR1updater::inverseHessian(int) { throw Exception("Should not ask"); }

bool LSR1updater::hasHessian(int index, bool lock) {
  memory_->checkIndex(index);
  boost::shared_lock<boost::shared_mutex> guard(memoryMutex_, boost::defer_lock);
  if (lock) guard.lock();
  return initialUnity || memory_->anyOfFirst(index, memory_->pairCount);
}

void LSR1updater::reset() {
  boost::unique_lock<boost::shared_mutex> a(memoryMutex_, boost::defer_lock);
  boost::unique_lock<boost::shared_mutex> b(directMutex_, boost::defer_lock);
  boost::unique_lock<boost::shared_mutex> c(inverseMutex_, boost::defer_lock);
  boost::lock(a, b, c);
  memory_->release();
  cache_->directValid.assign(cache_->directValid.size(), false);
  cache_->inverseValid.assign(cache_->inverseValid.size(), false);
}

void LSR1updater::multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) {
  LimitedMemory& mem = *memory_;
  checkProduct(mem, v, index);
  boost::shared_lock<boost::shared_mutex> guard(memoryMutex_, boost::defer_lock);
  if (lock) guard.lock();
  const int c = mem.pairCount;
  if (c == 0) return;
  const std::vector<int> skipped = mem.skipped(index);
  if (static_cast<int>(skipped.size()) == c) return;
  const auto i = static_cast<std::size_t>(index);
  const Eigen::MatrixXd x = mem.crossProducts[i].topLeftCorner(c, c);
  const Eigen::VectorXd rho = mem.changeRatios[i].head(c);
  const auto s = mem.steps.leftCols(c);
  const auto y = mem.gradientChanges[i].leftCols(c);

  const Eigen::VectorXd rhoRing = mem.chronologicalToRing(rho);
  Eigen::VectorXd e = rhoRing.cwiseProduct(y.transpose() * v);
  if (initialUnity)
    e -= s.transpose() * v;
  else
    v.setZero();
  e = mem.ringToChronological(e);
  if (initialUnity) zeroSkippedEntries(e, skipped);
  {
    boost::upgrade_lock<boost::shared_mutex> cacheLock(directMutex_, boost::defer_lock);
    if (lock) cacheLock.lock();
    if (!cache_->directValid[i]) {
      Eigen::MatrixXd mid(c, c);
      for (int j = 0; j < c; ++j)
        for (int k = 0; k <= j; ++k) mid(j, k) = mid(k, j) = x(j, k) * rho[k];
      if (initialUnity) {
        mid -= mem.stepGram.topLeftCorner(c, c);
        isolateSkippedPairs(mid, skipped);
      }
      UniqueIfLocked unique(cacheLock, lock);
      cache_->direct[i].compute(mid);
      cache_->directValid[i] = true;
    }
  }
  const Eigen::VectorXd w = mem.chronologicalToRing(pseudoInverseSolve(cache_->direct[i], e));
  v += y * rhoRing.cwiseProduct(w);
  if (initialUnity) v -= s * w;
}

void LSR1updater::multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) {
  LimitedMemory& mem = *memory_;
  checkProduct(mem, v, index);
  boost::shared_lock<boost::shared_mutex> guard(memoryMutex_, boost::defer_lock);
  if (lock) guard.lock();
  const int c = mem.pairCount;
  if (c == 0) return;
  const std::vector<int> skipped = mem.skipped(index);
  if (static_cast<int>(skipped.size()) == c) return;
  const auto i = static_cast<std::size_t>(index);
  const Eigen::MatrixXd x = mem.crossProducts[i].topLeftCorner(c, c);
  const Eigen::VectorXd rho = mem.changeRatios[i].head(c);
  const auto s = mem.steps.leftCols(c);
  const auto y = mem.gradientChanges[i].leftCols(c);

  const Eigen::VectorXd invRing = mem.chronologicalToRing(rho.cwiseInverse());
  Eigen::VectorXd e = invRing.cwiseProduct(s.transpose() * v);
  if (initialUnity)
    e -= y.transpose() * v;
  else
    v.setZero();
  e = mem.ringToChronological(e);
  zeroSkippedEntries(e, skipped);
  {
    boost::upgrade_lock<boost::shared_mutex> cacheLock(inverseMutex_, boost::defer_lock);
    if (lock) cacheLock.lock();
    if (!cache_->inverseValid[i]) {
      Eigen::MatrixXd mid(c, c);
      for (int j = 0; j < c; ++j)
        for (int k = j; k < c; ++k) mid(j, k) = mid(k, j) = x(j, k) / rho[j];
      if (initialUnity) mid -= mem.changeGram[i].topLeftCorner(c, c);
      UniqueIfLocked unique(cacheLock, lock);
      cache_->inverse[i].compute(mid);
      cache_->inverseValid[i] = true;
    }
  }
  const Eigen::VectorXd w = mem.chronologicalToRing(pseudoInverseSolve(cache_->inverse[i], e));
  v += s * invRing.cwiseProduct(w);
  if (initialUnity) v -= y * w;
}

bool LSR1updater::update(const Eigen::VectorXd& sIn, const Eigen::SparseMatrix<double>& yIn, LoggerDataPtr, double) {
  boost::unique_lock<boost::shared_mutex> lockA(memoryMutex_, boost::defer_lock);
  boost::unique_lock<boost::shared_mutex> lockB(directMutex_, boost::defer_lock);
  boost::unique_lock<boost::shared_mutex> lockC(inverseMutex_, boost::defer_lock);
  boost::lock(lockA, lockB, lockC);
  LimitedMemory& mem = *memory_;
  checkPair(mem, sIn, yIn);
  const double sn = maxNorm(sIn);
  if (hasBadEntry(sIn) || sn <= tolerance) return false;
  step = sIn / sn;
  mem.ensureStorage();
  const double p = step.dot(step);
  const int m = mem.memoryLength;
  const int c0 = mem.pairCount;
  const bool full = c0 >= m;
  const int slot = full ? mem.head : c0;
  const int f = full ? m - 1 : c0;
  bool result = false;

  for (int index = 0; index < static_cast<int>(yIn.cols()); ++index) {
    const auto i = static_cast<std::size_t>(index);
    gradientChange = updater_detail::sparseColumn(yIn, index);
    const bool nonZero = hasHessian(index, false);
    const double yn = maxNorm(gradientChange);
    bool skip = hasBadEntry(gradientChange) || yn <= tolerance || sn / yn <= 0.01 * tolerance;
    double q = 0.0, sigma = 1.0, rho = 1.0;
    if (!skip) {
      gradientChange /= yn;
      q = gradientChange.dot(gradientChange);
      sigma = gradientChange.dot(step);
      rho = yn / sn;
      skip = std::abs(sigma) <= 2.220446049250313e-12;
    }
    if (!skip) {
      Eigen::VectorXd bs = step;
      if (nonZero)
        multiplyByHessian(bs, index, false);
      else
        bs.setZero();
      const Eigen::VectorXd r = rho * gradientChange - bs;
      const double nr = maxNorm(r);
      skip = nr == 0.0 || std::abs(step.dot(r / nr)) <= 1.1920928955078125e-07;
    }
    if (!skip) {
      Eigen::VectorXd hy = gradientChange;
      if (nonZero)
        multiplyByInverseHessian(hy, index, false);
      else
        hy.setZero();
      const Eigen::VectorXd w = step / rho - hy;
      const double nw = maxNorm(w);
      skip = nw == 0.0 || std::abs((w / nw).dot(gradientChange)) <= 1.1920928955078125e-07;
    }
    mem.appendFlag(index, !skip, full);
    if (!result && mem.anyOfFirst(index, c0)) result = true;
    if (skip) {
      gradientChange.setZero(mem.dimension);
      sigma = 1.0;
      q = 0.0;
      rho = 1.0;
    }
    mem.gradientChanges[i].col(slot) = gradientChange;
    Eigen::MatrixXd& x = mem.crossProducts[i];
    Eigen::VectorXd& ratios = mem.changeRatios[i];
    if (full) {
      shiftUpLeft(x);
      if (initialUnity) shiftUpLeft(mem.changeGram[i]);
      shiftForward(ratios);
    }
    x(f, f) = sigma;
    ratios[f] = rho;
    if (initialUnity) mem.changeGram[i](f, f) = q;
    const auto& history = mem.acceptedHistory[i];
    for (int u = 0; u < c0; ++u) {
      if (u == f) continue;
      const int t = mem.ringSlot(u, full);
      const bool zero = skip || !history[static_cast<std::size_t>(u)];
      x(f, u) = zero ? 0.0 : mem.gradientChanges[i].col(t).dot(step);
      x(u, f) = zero ? 0.0 : mem.steps.col(t).dot(gradientChange);
      if (initialUnity)
        mem.changeGram[i](u, f) = mem.changeGram[i](f, u) =
            zero ? 0.0 : mem.gradientChanges[i].col(t).dot(gradientChange);
    }
    cache_->directValid[i] = false;
    cache_->inverseValid[i] = false;
  }

  mem.steps.col(slot) = step;
  if (initialUnity) {
    if (full) shiftUpLeft(mem.stepGram);
    mem.stepGram(f, f) = p;
    for (int u = 0; u < c0; ++u) {
      if (u == f) continue;
      mem.stepGram(u, f) = mem.stepGram(f, u) = mem.steps.col(mem.ringSlot(u, full)).dot(step);
    }
  }
  mem.head = c0 < m ? 0 : (mem.head + 1) % m;
  mem.pairCount = std::min(m, c0 + 1);
  return result;
}

}  // namespace qx::opt
