/*
 * Applies quasi-Newton Hessians and their inverses to vectors, using a short memory of step and
 * gradient-change pairs. An update decides per response whether to keep the new pair, stores that
 * response's data, then writes the shared step and advances the ring. A product projects the
 * vector on the ring columns, solves a small system in chronological order and adds the resulting
 * correction. A skipped pair keeps its place but is neutralised by zeros and a unit diagonal, so
 * responses can share one set of steps. Factorisations stay cached until update or reset
 * invalidates them; the LBFGS inverse product needs none.
 */
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

namespace qx::opt {

using updater_detail::hasBadEntry;
using updater_detail::maxNorm;

namespace updater_detail {

namespace {

// Drops the oldest pair of a chronological matrix: entry (1, 2) moves to (0, 1). The last row and
// column keep stale values for the caller to overwrite. Source and target overlap, hence the eval.
void shiftUpLeft(Eigen::MatrixXd& m) {
  const Eigen::Index k = m.rows() - 1;
  if (k > 0) m.topLeftCorner(k, k) = m.bottomRightCorner(k, k).eval();
}

void shiftForward(Eigen::VectorXd& v) {
  const Eigen::Index k = v.size() - 1;
  if (k > 0) v.head(k) = v.tail(k).eval();
}

}  // namespace

// Where an update puts its pair: c0 pairs were stored; a full memory drops its oldest pair,
// the new one goes to the ring column slot and to chronological position f.
struct AppendPosition {
  int c0;
  bool full;
  int slot;
  int f;
};

// Columns of steps and gradientChanges follow the ring, while the small matrices, changeRatios and
// acceptedHistory count from the oldest pair. A pair skipped by one response still has its real
// step here; only that response's gradient change is zero. The struct does no locking, so the
// updaters must hold memoryMutex_ around it.
struct LimitedMemory {
  // A memoryLength of at least 1 keeps the ring's modulo defined. The vectors are sized by the
  // clamped count, which works because count is declared before them.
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
  // Entry (j, k) is step j times gradient change k, so the matrix is not symmetric: below the
  // diagonal the step is the newer of the two, above it the change is.
  std::vector<Eigen::MatrixXd> crossProducts;
  // Factor that undoes the normalisation: the model has to satisfy B * step = ratio * change. In
  // LSR1 a step of norm 2 with a change of norm 6 gives 3.
  std::vector<Eigen::VectorXd> changeRatios;
  std::vector<std::deque<bool>> acceptedHistory;
  // Gamma, the multiple of the identity that the LBFGS model starts from, set by the newest
  // accepted pair. The initial 0 is not used, since a product returns early without an accepted
  // pair.
  std::vector<double> initialScaling;
  // Ring column of the oldest pair. It stays 0 until the memory is full, so a non-zero head
  // implies pairCount == memoryLength.
  int head = 0;
  int pairCount = 0;

  void checkIndex(int index) const {
    // Not a user-facing text: a caller passed a response the updater does not keep.
    if (index < 0 || index >= count) throw Exception("Hessian index " + std::to_string(index) + " is out of range");
  }

  // Allocates on the first update and again after release; otherwise the shapes match and the
  // stored pairs stay.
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

  // The outer length of acceptedHistory survives, because appendFlag indexes it without a check.
  // initialScaling keeps old values, which the next accepted pair replaces before a product reads
  // them.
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

  // With length 3 and head 1 the pairs lie in columns 1, 2, 0 from oldest to newest, so r = (v[1],
  // v[2], v[0]). The modulus may be the vector's length because that equals memoryLength whenever
  // head is not 0.
  Eigen::VectorXd ringToChronological(const Eigen::VectorXd& v) const {
    if (head == 0) return v;
    const int c = static_cast<int>(v.size());
    Eigen::VectorXd r(c);
    for (int u = 0; u < c; ++u) r[u] = v[(u + head) % c];
    return r;
  }

  // Undoes ringToChronological, for coefficients about to multiply ring columns: with length 3 and
  // head 1 the oldest pair's v[0] goes to r[1].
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

  // Column of the pair that will have chronological index u once the new pair is in; head must
  // still have its old value. The + 1 accounts for the dropped pair: with length 3 and head 1, u =
  // 0 is column 2 and u = 1 is column 0.
  int ringSlot(int u, bool full) const { return full ? (head + u + 1) % memoryLength : u; }

  // Has to run before storeResponsePair, which expects the flag at u to describe the same pair as
  // row u after the shift.
  void appendFlag(int index, bool accepted, bool full) {
    auto& history = acceptedHistory[static_cast<std::size_t>(index)];
    history.push_back(accepted);
    if (full) history.pop_front();
  }

  // With c0 = 0 the loop does not run, which is why a first update answers false.
  bool anyOfFirst(int index, int c0) const {
    const auto& history = acceptedHistory[static_cast<std::size_t>(index)];
    for (int u = 0; u < c0 && u < static_cast<int>(history.size()); ++u)
      if (history[static_cast<std::size_t>(u)]) return true;
    return false;
  }

  // With memoryLength 3, one stored pair gives slot 1 and f 1, while a full memory with head 1
  // gives slot 1 and f 2: the oldest column is reused but the pair is chronologically last.
  AppendPosition appendPosition() const {
    const int c0 = pairCount;
    const bool full = c0 >= memoryLength;
    return {c0, full, full ? head : c0, full ? memoryLength - 1 : c0};
  }

  // Stores the new pair of response i (flagged before): its gradient change, the diagonal
  // entries (the change's square norm q when Grams are kept, the cross product and the
  // ratio) and its products with the earlier pairs, 0 where either pair is skipped; a full
  // memory first drops the oldest pair's rows and columns.
  void storeResponsePair(std::size_t i, const AppendPosition& at, const Eigen::VectorXd& step,
                         const Eigen::VectorXd& change, bool skip, double q, double cross, double ratio) {
    gradientChanges[i].col(at.slot) = change;
    Eigen::MatrixXd& x = crossProducts[i];
    Eigen::VectorXd& ratios = changeRatios[i];
    if (at.full) {
      shiftUpLeft(x);
      if (grams) shiftUpLeft(changeGram[i]);
      shiftForward(ratios);
    }
    x(at.f, at.f) = cross;
    ratios[at.f] = ratio;
    if (grams) changeGram[i](at.f, at.f) = q;
    const auto& history = acceptedHistory[i];
    for (int u = 0; u < at.c0; ++u) {
      // In a full memory c0 equals memoryLength, so the last index is the new pair itself, whose
      // diagonal entries are already set.
      if (u == at.f) continue;
      const int t = ringSlot(u, at.full);
      const bool zero = skip || !history[static_cast<std::size_t>(u)];
      // Row f takes the new step with older changes, column f the older steps with the new change.
      // The products read the two triangles separately, so they must not be swapped.
      x(at.f, u) = zero ? 0.0 : gradientChanges[i].col(t).dot(step);
      x(u, at.f) = zero ? 0.0 : steps.col(t).dot(change);
      if (grams) {
        changeGram[i](u, at.f) = changeGram[i](at.f, u) = zero ? 0.0 : gradientChanges[i].col(t).dot(change);
      }
    }
  }

  // Stores the step of the new pair (with its Gram entries when kept) and advances the ring.
  void appendStep(const Eigen::VectorXd& step, const AppendPosition& at) {
    steps.col(at.slot) = step;
    if (grams) {
      if (at.full) shiftUpLeft(stepGram);
      stepGram(at.f, at.f) = step.dot(step);
      for (int u = 0; u < at.c0; ++u) {
        if (u == at.f) continue;
        stepGram(u, at.f) = stepGram(at.f, u) = steps.col(ringSlot(u, at.full)).dot(step);
      }
    }
    // The start moves only when a pair was dropped: with length 3, head 2 wraps to 0. This follows
    // the ringSlot calls above, which need the old head.
    head = at.c0 < memoryLength ? 0 : (head + 1) % memoryLength;
    pairCount = std::min(memoryLength, at.c0 + 1);
  }
};

// What a product with the pairs of one response reads: the product is checked, the memory
// lock held shared (when the caller locks), then the c stored pairs, the ones skipped for
// the response, its cross products and ratios. Nothing is to be applied (empty) when no
// pair is stored or every one is skipped for the response.
struct ProductPairs {
  ProductPairs(const LimitedMemory& memory, qx::opt::SharedMutex& mutex, const Eigen::VectorXd& v, int index, bool lock)
      : mem(memory), guard(mutex, boost::defer_lock), i(static_cast<std::size_t>(index)) {
    // These checks need no lock, since count and dimension keep their values after construction.
    mem.checkIndex(index);
    if (v.size() != mem.dimension) throw Exception("Hessian product of inconsistent size");
    if (lock) guard.lock();
    c = mem.pairCount;
    if (c == 0) return;
    skipped = mem.skipped(index);
    if (static_cast<int>(skipped.size()) == c) return;
    x = mem.crossProducts[i].topLeftCorner(c, c);
    rho = mem.changeRatios[i].head(c);
    empty = false;
  }
  // The steps and the response's gradient changes, in ring order.
  auto s() const { return mem.steps.leftCols(c); }
  // Like s(), this is a view into the memory and not a copy, so it must not outlive this object,
  // whose guard keeps the pairs from changing.
  auto y() const { return mem.gradientChanges[i].leftCols(c); }

  const LimitedMemory& mem;
  boost::shared_lock<qx::opt::SharedMutex> guard;
  std::size_t i;
  int c = 0;
  std::vector<int> skipped;
  Eigen::MatrixXd x;
  Eigen::VectorXd rho;
  bool empty = true;
};

// Factors of the small matrix K of multiplyByHessian, one per response. A factor has meaning only
// while its flag is set.
struct BFGSCache {
  explicit BFGSCache(int count) : factors(static_cast<std::size_t>(count)), valid(static_cast<std::size_t>(count)) {}
  std::vector<Eigen::LDLT<Eigen::MatrixXd>> factors;
  std::vector<bool> valid;
};

// The direct and inverse products have separate spectra, flags and mutexes, so one kind does not
// wait for the other's decomposition.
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
using updater_detail::ProductPairs;

// Exclusive ownership of an upgrade-locked cache mutex, when the caller locks at all.
class UniqueIfLocked {
 public:
  // When active is false the mutex is left alone, because the caller already owns it, as update
  // does. Otherwise the destructor falls back to upgrade ownership.
  UniqueIfLocked(boost::upgrade_lock<qx::opt::SharedMutex>& lock, bool active) {
    if (active) unique_.emplace(lock);
  }

 private:
  std::optional<boost::upgrade_to_unique_lock<qx::opt::SharedMutex>> unique_;
};

// Reduces row u to the equation 1 * w[u] = e[u], uncoupled from the rest. With e[u] zeroed as
// well, w[u] is 0 and the pair adds nothing, while sizes and chronological indices stay as they
// are.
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

// Both updates call this before they write anything, so a refused call leaves the memory
// unchanged.
void checkPair(const LimitedMemory& memory, const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y) {
  if (s.size() != memory.dimension || y.rows() != memory.dimension || y.cols() > memory.count)
    throw Exception("Hessian update of inconsistent size");
}

// w = V (lambda+ .* (V' e)) for the eigen-decomposition of a middle matrix.
Eigen::VectorXd pseudoInverseSolve(const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>& spectrum,
                                   const Eigen::VectorXd& e) {
  // An eigenvalue mapped to 0 removes its direction from the solution, so a singular middle matrix
  // does not cause a division by zero.
  const Eigen::VectorXd lambdaPlus = safeReciprocal(spectrum.eigenvalues());
  if (e.size() == 1) return lambdaPlus.cwiseProduct(e);
  return spectrum.eigenvectors() * lambdaPlus.cwiseProduct(spectrum.eigenvectors().transpose() * e);
}

// The pseudo-inverse solve with the middle matrix of response i (pseudoInverseSolve): the
// matrix is made by middle and decomposed into the cache when the cache is not valid, with
// the cache's mutex held upgradeable (when the caller locks) and exclusively to fill it.
template <class Middle>
Eigen::VectorXd cachedSolve(qx::opt::SharedMutex& mutex, bool lock,
                            std::vector<Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>>& spectra,
                            std::vector<bool>& valid, std::size_t i, const Eigen::VectorXd& e, const Middle& middle) {
  {
    boost::upgrade_lock<qx::opt::SharedMutex> cacheLock(mutex, boost::defer_lock);
    if (lock) cacheLock.lock();
    // Tested under the lock, so a thread that waited for another's decomposition finds the flag
    // set and does not repeat the work.
    if (!valid[i]) {
      const Eigen::MatrixXd mid = middle();
      UniqueIfLocked unique(cacheLock, lock);
      spectra[i].compute(mid);
      valid[i] = true;
    }
  }
  // Read without the cache lock: a valid spectrum is replaced only after update or reset clears
  // its flag, and both must wait for the memory lock that a locking caller holds shared.
  return pseudoInverseSolve(spectra[i], e);
}

}  // namespace

Eigen::VectorXd safeReciprocal(const Eigen::VectorXd& x) {
  Eigen::VectorXd r(x.size());
  // The threshold is absolute and includes equality. A NaN fails the comparison and stays NaN.
  for (Eigen::Index i = 0; i < x.size(); ++i) r[i] = std::abs(x[i]) <= 1.4210854715202004e-14 ? 0.0 : 1.0 / x[i];
  return r;
}

// ---------------------------------------------------------------------------------------
// LimitedMemoryUpdater

LimitedMemoryUpdater::LimitedMemoryUpdater(int m, int n, int memoryLength, double tolerance, bool keepEigenSystems,
                                           bool grams)
    : HessianUpdaterInterface(tolerance, keepEigenSystems),
      memory_(std::make_unique<updater_detail::LimitedMemory>(m, n, memoryLength, grams)) {}

LimitedMemoryUpdater::~LimitedMemoryUpdater() = default;

std::shared_ptr<const Eigen::MatrixXd> LimitedMemoryUpdater::hessian(int) { throw Exception("Should not ask"); }

std::shared_ptr<const Eigen::MatrixXd> LimitedMemoryUpdater::inverseHessian(int) { throw Exception("Should not ask"); }

// ---------------------------------------------------------------------------------------
// LBFGSupdater

LBFGSupdater::LBFGSupdater(int m, int n, int memoryLength, double tolerance, bool keepEigenSystems, bool conservative_,
                           bool unitScaling_)
    : LimitedMemoryUpdater(m, n, memoryLength, tolerance, keepEigenSystems, true),
      conservative(conservative_),
      unitScaling(unitScaling_),
      cache_(std::make_unique<updater_detail::BFGSCache>(memory_->count)) {}

LBFGSupdater::~LBFGSupdater() = default;

// Needs no lock, as the answer does not depend on the pairs: with none accepted the products leave
// v as it is, which is the identity model.
bool LBFGSupdater::hasHessian(int index, bool) {
  memory_->checkIndex(index);
  return true;
}

void LBFGSupdater::reset() {
  const std::scoped_lock lock(memoryMutex_, factorMutex_);
  memory_->release();
  cache_->valid.assign(cache_->valid.size(), false);
}

// Computes gamma v - gamma S xs - Y z, where K xs = gamma S'v + L b, K = gamma S'S + L diag(g) L',
// b = g .* Y'v and z = g .* (L' xs) - b. For one pair L is 0 and this is gamma (v - s s'v / s's) +
// g y y'v, the plain BFGS formula.
void LBFGSupdater::multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) {
  const ProductPairs pairs(*memory_, memoryMutex_, v, index, lock);
  if (pairs.empty) return;
  const LimitedMemory& mem = pairs.mem;
  const double gamma = mem.initialScaling[pairs.i];
  const auto s = pairs.s();
  const auto y = pairs.y();

  // Reciprocal of s'y with the change back in scale: ratio^2 / (ratio * cross) = ratio / cross, so
  // ratio 3 and cross 1.5 give 2. Skipped pairs hold 1 in both places and cannot divide by zero.
  const Eigen::VectorXd g = pairs.rho.cwiseQuotient(pairs.x.diagonal());
  Eigen::VectorXd a = gamma * mem.ringToChronological(s.transpose() * v);
  // A skipped pair still has a real step, so its product with v must be cleared. b needs no
  // clearing, because the skipped gradient change is a zero column.
  zeroSkippedEntries(a, pairs.skipped);
  const Eigen::VectorXd b = mem.ringToChronological(y.transpose() * v).cwiseProduct(g);
  // Scaled only now, since a and b are made from the original v.
  v *= gamma;
  const Eigen::MatrixXd l = pairs.x.triangularView<Eigen::StrictlyLower>();

  {
    boost::upgrade_lock<qx::opt::SharedMutex> cacheLock(factorMutex_, boost::defer_lock);
    if (lock) cacheLock.lock();
    if (!cache_->valid[pairs.i]) {
      Eigen::MatrixXd k = gamma * mem.stepGram.topLeftCorner(pairs.c, pairs.c) + l * g.asDiagonal() * l.transpose();
      // stepGram is shared by the responses and still couples the steps this one skipped.
      isolateSkippedPairs(k, pairs.skipped);
      UniqueIfLocked unique(cacheLock, lock);
      auto& factor = cache_->factors[pairs.i];
      factor.compute(k);
      // A singular middle matrix would give non-finite products: keep gamma v this time and
      // leave the cache invalid.
      const Eigen::VectorXd d = factor.vectorD();
      const double largest = d.cwiseAbs().maxCoeff();
      bool usable = factor.info() == Eigen::Success && d.allFinite() && largest > 0.0;
      // Pivots are judged relative to the largest: with 2 pairs and a largest pivot of 4 the bound
      // is about 1.8e-15.
      for (Eigen::Index j = 0; usable && j < d.size(); ++j)
        usable = std::abs(d[j]) > largest * pairs.c * 2.220446049250313e-16;
      if (!usable) return;
      cache_->valid[pairs.i] = true;
    }
  }
  const Eigen::VectorXd xs = cache_->factors[pairs.i].solve(a + l * b);
  const Eigen::VectorXd z = g.cwiseProduct(l.transpose() * xs) - b;
  v -= gamma * (s * mem.chronologicalToRing(xs)) + y * mem.chronologicalToRing(z);
}

// Computes v / gamma + S p - Y w / gamma, where R is the upper triangle of the cross products, R w
// = S'v and R'p = (D + Y'Y / gamma) w - Y'v / gamma. Two triangular solves suffice, so nothing is
// cached.
void LBFGSupdater::multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) {
  const ProductPairs pairs(*memory_, memoryMutex_, v, index, lock);
  if (pairs.empty) return;
  const LimitedMemory& mem = pairs.mem;
  const double gamma = mem.initialScaling[pairs.i];
  const auto s = pairs.s();
  const auto y = pairs.y();

  const Eigen::VectorXd d = pairs.x.diagonal().cwiseQuotient(pairs.rho);
  Eigen::VectorXd r = mem.ringToChronological(s.transpose() * v);
  zeroSkippedEntries(r, pairs.skipped);
  const Eigen::VectorXd q0 = mem.ringToChronological(y.transpose() * v) / gamma;
  v /= gamma;
  // The unit diagonal stored for skipped pairs keeps this triangle invertible, and their zeroed r
  // gives w = 0 and then p = 0.
  const Eigen::VectorXd w = pairs.x.triangularView<Eigen::Upper>().solve(r);
  const Eigen::VectorXd q =
      d.cwiseProduct(w) + mem.changeGram[pairs.i].topLeftCorner(pairs.c, pairs.c) * w / gamma - q0;
  const Eigen::VectorXd p = pairs.x.triangularView<Eigen::Upper>().transpose().solve(q);
  v += s * mem.chronologicalToRing(p) - y * mem.chronologicalToRing(w) / gamma;
}

bool LBFGSupdater::update(const Eigen::VectorXd& sIn, const Eigen::SparseMatrix<double>& yIn, LoggerDataPtr loggerData,
                          double damping) {
  const std::scoped_lock lock(memoryMutex_, factorMutex_);
  LimitedMemory& mem = *memory_;
  checkPair(mem, sIn, yIn);
  // A conservative updater passes on half the damping, 0.1 for 0.2, and omits the deviation test
  // below.
  const double a = conservative ? damping / 2.0 : damping;
  mem.ensureStorage();
  const updater_detail::AppendPosition at = mem.appendPosition();
  // appendStep stores step even if no response accepts the pair, so it starts as a finite vector
  // of the right size.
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
      // Called without locking, because update already owns both mutexes, and before this response
      // is stored, so it sees the old pairs. hessianTimesStep is taken as the direct product of
      // step, which the inverse should undo; a deviation of 1 means an error as large as step
      // itself.
      multiplyByInverseHessian(hb, index, false);
      const double deviation = maxNorm(hb - step) / maxNorm(step);
      if (deviation >= 1.0) {
        skip = true;
        logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), loggerData,
                   qv::toolbox::text::classicFormat("Large LBFGS deviation %1%, update is skipped for %2%-th Hessian") %
                       deviation % index);
      }
    }
    mem.appendFlag(index, !skip, at.full);
    if (!result && mem.anyOfFirst(index, at.c0)) result = true;
    double q = 0.0;
    if (skip) {
      gradientChange.setZero(mem.dimension);
    } else {
      q = gradientChange.dot(gradientChange);
      // This is y'y / s'y in the original scale: q = 2, curvatureScale = 3 and stepGradientProduct
      // = 1.5 give 4, which conservative cuts to 0.5. unitScaling comes last and overrides both.
      double gamma = q * curvatureScale / stepGradientProduct;
      if (conservative) gamma = std::min(0.5, gamma);
      if (unitScaling) gamma = 1.0;
      mem.initialScaling[i] = gamma;
    }
    mem.storeResponsePair(i, at, step, gradientChange, skip, q, skip ? 1.0 : stepGradientProduct,
                          skip ? 1.0 : curvatureScale);
    // Cleared after the products above, which may have used the factor of the old pairs.
    cache_->valid[i] = false;
  }
  // Must follow the loop: in a full memory this overwrites the oldest step, which the products for
  // later responses still read, and it moves head.
  mem.appendStep(step, at);
  return result;
}

// ---------------------------------------------------------------------------------------
// LSR1updater

LSR1updater::LSR1updater(int m, int n, int memoryLength, double tolerance, bool keepEigenSystems, bool initialUnity_)
    : LimitedMemoryUpdater(m, n, memoryLength, tolerance, keepEigenSystems, initialUnity_),
      initialUnity(initialUnity_),
      cache_(std::make_unique<updater_detail::SR1Cache>(memory_->count)) {}

LSR1updater::~LSR1updater() = default;

// With initialUnity the identity is itself a model, so the answer is true without pairs. Otherwise
// one accepted pair is needed.
bool LSR1updater::hasHessian(int index, bool lock) {
  memory_->checkIndex(index);
  boost::shared_lock<qx::opt::SharedMutex> guard(memoryMutex_, boost::defer_lock);
  if (lock) guard.lock();
  return initialUnity || memory_->anyOfFirst(index, memory_->pairCount);
}

void LSR1updater::reset() {
  const std::scoped_lock lock(memoryMutex_, directMutex_, inverseMutex_);
  memory_->release();
  cache_->directValid.assign(cache_->directValid.size(), false);
  cache_->inverseValid.assign(cache_->inverseValid.size(), false);
}

// Computes B0 v + (Y diag(rho) - B0 S) w, with B0 the identity under initialUnity and 0 otherwise.
// For one pair with r = rho y - B0 s this is B0 v + r (r'v) / (r's). v is cleared only after e has
// been taken from it.
void LSR1updater::multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) {
  const ProductPairs pairs(*memory_, memoryMutex_, v, index, lock);
  if (pairs.empty) return;
  const LimitedMemory& mem = pairs.mem;
  const auto s = pairs.s();
  const auto y = pairs.y();

  const Eigen::VectorXd rhoRing = mem.chronologicalToRing(pairs.rho);
  Eigen::VectorXd e = rhoRing.cwiseProduct(y.transpose() * v);
  if (initialUnity)
    e -= s.transpose() * v;
  else
    v.setZero();
  e = mem.ringToChronological(e);
  // Without initialUnity e comes from the gradient changes alone, and those of skipped pairs are
  // zero already.
  if (initialUnity) zeroSkippedEntries(e, pairs.skipped);
  const Eigen::VectorXd w =
      mem.chronologicalToRing(cachedSolve(directMutex_, lock, cache_->direct, cache_->directValid, pairs.i, e, [&] {
        Eigen::MatrixXd mid(pairs.c, pairs.c);
        for (int j = 0; j < pairs.c; ++j)
          for (int k = 0; k <= j; ++k) mid(j, k) = mid(k, j) = pairs.x(j, k) * pairs.rho[k];
        if (initialUnity) {
          mid -= mem.stepGram.topLeftCorner(pairs.c, pairs.c);
          isolateSkippedPairs(mid, pairs.skipped);
        }
        return mid;
      }));
  v += y * rhoRing.cwiseProduct(w);
  if (initialUnity) v -= s * w;
}

// The direct formula with the roles exchanged: steps divided by their ratio take the place of the
// changes, and the upper triangle of the cross products that of the lower.
void LSR1updater::multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) {
  const ProductPairs pairs(*memory_, memoryMutex_, v, index, lock);
  if (pairs.empty) return;
  const LimitedMemory& mem = pairs.mem;
  const auto s = pairs.s();
  const auto y = pairs.y();

  const Eigen::VectorXd invRing = mem.chronologicalToRing(pairs.rho.cwiseInverse());
  Eigen::VectorXd e = invRing.cwiseProduct(s.transpose() * v);
  if (initialUnity)
    e -= y.transpose() * v;
  else
    v.setZero();
  e = mem.ringToChronological(e);
  // Needed with and without initialUnity, since e contains the real steps of skipped pairs. The
  // middle matrix needs no isolation, as changeGram and the cross products are already zero there.
  zeroSkippedEntries(e, pairs.skipped);
  const Eigen::VectorXd w =
      mem.chronologicalToRing(cachedSolve(inverseMutex_, lock, cache_->inverse, cache_->inverseValid, pairs.i, e, [&] {
        Eigen::MatrixXd mid(pairs.c, pairs.c);
        for (int j = 0; j < pairs.c; ++j)
          for (int k = j; k < pairs.c; ++k) mid(j, k) = mid(k, j) = pairs.x(j, k) / pairs.rho[j];
        if (initialUnity) mid -= mem.changeGram[pairs.i].topLeftCorner(pairs.c, pairs.c);
        return mid;
      }));
  v += s * invRing.cwiseProduct(w);
  if (initialUnity) v -= y * w;
}

bool LSR1updater::update(const Eigen::VectorXd& sIn, const Eigen::SparseMatrix<double>& yIn, LoggerDataPtr, double) {
  const std::scoped_lock lock(memoryMutex_, directMutex_, inverseMutex_);
  LimitedMemory& mem = *memory_;
  checkPair(mem, sIn, yIn);
  const double sn = maxNorm(sIn);
  // Returns before anything is stored, so a bad or tiny step uses no place in the ring.
  if (hasBadEntry(sIn) || sn <= tolerance) return false;
  step = sIn / sn;
  mem.ensureStorage();
  const updater_detail::AppendPosition at = mem.appendPosition();
  bool result = false;

  for (int index = 0; index < static_cast<int>(yIn.cols()); ++index) {
    const auto i = static_cast<std::size_t>(index);
    gradientChange = updater_detail::sparseColumn(yIn, index);
    const bool nonZero = hasHessian(index, false);
    const double yn = maxNorm(gradientChange);
    // The last test rejects a change far too large for its step: with tolerance 1e-12, yn / sn of
    // 1e14 or more.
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
      // Without an accepted pair the product would return step unchanged, as for an identity, but
      // the model without initialUnity starts from 0.
      if (nonZero)
        multiplyByHessian(bs, index, false);
      else
        bs.setZero();
      // r is what the secant equation still lacks. The SR1 correction divides by step'r, so a zero
      // or nearly orthogonal residual means a skip; dividing by nr makes the test independent of
      // scale.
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
      // The same test for the inverse model, since a pair is kept only if both corrections are
      // well defined.
      const Eigen::VectorXd w = step / rho - hy;
      const double nw = maxNorm(w);
      skip = nw == 0.0 || std::abs((w / nw).dot(gradientChange)) <= 1.1920928955078125e-07;
    }
    mem.appendFlag(index, !skip, at.full);
    if (!result && mem.anyOfFirst(index, at.c0)) result = true;
    if (skip) {
      gradientChange.setZero(mem.dimension);
      sigma = 1.0;
      q = 0.0;
      rho = 1.0;
    }
    mem.storeResponsePair(i, at, step, gradientChange, skip, q, sigma, rho);
    // The trial products above may have filled both caches from the old pairs, so the flags are
    // cleared after them.
    cache_->directValid[i] = false;
    cache_->inverseValid[i] = false;
  }
  mem.appendStep(step, at);
  return result;
}

}  // namespace qx::opt
