/*
 * Applies rank-one changes to a stored eigen-decomposition without rebuilding the matrix, except
 * when the root search fails. An update rewrites the change as alpha (A + rho z z'), with z the
 * unit direction in eigenvector coordinates, deflates the components that need no root search,
 * finds the remaining eigenvalues as roots of the secular equation and multiplies the new vectors
 * back into Q. Each path that alters the order sorts lambda again, since the next deflation relies
 * on ascending values. Readers get copies that are rebuilt after a change, under the data lock
 * that update holds exclusively.
 */
#include "opt/adapter/EigenSystemUpdater.h"

#include "opt/common/EigenDecompositions.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace qx::opt {

namespace {

// An absolute bound for alpha and rho, but scaled by the size of the values when two eigenvalues
// are compared.
constexpr double kNegligible = 2.220446049250313e-14;
constexpr double kSmallWeight = 1.4901161193847656e-07;
constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr double kFloatMax = 3.4028234663852886e38;
constexpr double kToleranceFloor = 2.220446049250313e-16;

bool negligible(double x) { return std::abs(x) <= kNegligible; }

// The added 1 keeps the bound from vanishing near zero. Around 0 the allowed gap is about 2.2e-14,
// around 1000 it is about 2.2e-11.
bool equalEigenvalues(double a, double b) {
  return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1.0) * kNegligible;
}

}  // namespace

EigenSystemUpdater::EigenSystemUpdater(int dimension) : dimension_(std::max(0, dimension)) {}

EigenSystemUpdater::EigenSystemUpdater(int dimension, const Eigen::VectorXd& initialValues)
    : dimension_(std::max(0, dimension)), initialEigenvalues_(initialValues) {
  // Adjacent exchanges over a shrinking unsorted prefix, over the first n entries.
  const Eigen::Index count = std::min<Eigen::Index>(initialEigenvalues_.size(), dimension_);
  for (Eigen::Index end = count; end > 1; --end) {
    bool swapped = false;
    for (Eigen::Index i = 1; i < end; ++i) {
      if (initialEigenvalues_[i] < initialEigenvalues_[i - 1]) {
        std::swap(initialEigenvalues_[i], initialEigenvalues_[i - 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
}

// The vectors are cloned so that the two updaters never write to the same storage. The published
// snapshots are left empty, and the copy makes its own at the first read.
EigenSystemUpdater::EigenSystemUpdater(const EigenSystemUpdater& other) : dimension_(other.dimension_) {
  boost::shared_lock<qx::opt::SharedMutex> dataLock(other.dataMutex_);
  boost::shared_lock<qx::opt::SharedMutex> settingsLock(other.settingsMutex_);
  stepTolerance_ = other.stepTolerance_;
  residualTolerance_ = other.residualTolerance_;
  updateCount_ = other.updateCount_;
  initialEigenvalues_ = other.initialEigenvalues_;
  if (other.eigenvalues_) eigenvalues_ = std::make_shared<Eigen::VectorXd>(*other.eigenvalues_);
  if (other.eigenvectors_) eigenvectors_ = std::make_shared<Eigen::MatrixXd>(*other.eigenvectors_);
}

void EigenSystemUpdater::reset() {
  boost::unique_lock<qx::opt::SharedMutex> lock(dataMutex_);
  eigenvalues_.reset();
  eigenvectors_.reset();
  publishedValues_.reset();
  publishedVectors_.reset();
  updateCount_ = 0;
}

// Each part is created only if it is missing, so calling this on a complete system changes
// nothing. Initial values of the wrong length are passed over and lambda starts at zero.
void EigenSystemUpdater::initialize() {
  const int n = dimension_;
  if (!eigenvectors_) eigenvectors_ = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Identity(n, n));
  if (!eigenvalues_) {
    eigenvalues_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(n));
    if (initialEigenvalues_.size() == n) *eigenvalues_ = initialEigenvalues_;
    updateCount_ = 0;
  }
}

std::shared_ptr<const Eigen::VectorXd> EigenSystemUpdater::eigenvalues() {
  // Only one thread at a time can hold the upgrade lock, and turning it into a unique lock lets no
  // writer in between. The condition tested under it therefore still holds when the snapshot is
  // built.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(dataMutex_);
  if (!eigenvalues_ || !eigenvectors_ || !publishedValues_) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
    initialize();
    publishedValues_ = std::make_shared<const Eigen::VectorXd>(*eigenvalues_);
  }
  return publishedValues_;
}

std::shared_ptr<const Eigen::MatrixXd> EigenSystemUpdater::eigenvectors() {
  boost::upgrade_lock<qx::opt::SharedMutex> lock(dataMutex_);
  if (!eigenvalues_ || !eigenvectors_ || !publishedVectors_) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
    initialize();
    publishedVectors_ = std::make_shared<const Eigen::MatrixXd>(*eigenvectors_);
  }
  return publishedVectors_;
}

int EigenSystemUpdater::updateCount() {
  boost::shared_lock<qx::opt::SharedMutex> lock(dataMutex_);
  return updateCount_;
}

double EigenSystemUpdater::stepTolerance() {
  boost::shared_lock<qx::opt::SharedMutex> lock(settingsMutex_);
  return stepTolerance_;
}

double EigenSystemUpdater::residualTolerance() {
  boost::shared_lock<qx::opt::SharedMutex> lock(settingsMutex_);
  return residualTolerance_;
}

void EigenSystemUpdater::setStepTolerance(double value) {
  boost::unique_lock<qx::opt::SharedMutex> lock(settingsMutex_);
  // The sign is dropped and the floor applied, so 0 is stored as 2.220446049250313e-16 and -1e-5
  // as 1e-5.
  stepTolerance_ = std::max(kToleranceFloor, std::abs(value));
}

void EigenSystemUpdater::setResidualTolerance(double value) {
  boost::unique_lock<qx::opt::SharedMutex> lock(settingsMutex_);
  residualTolerance_ = std::max(kToleranceFloor, std::abs(value));
}

// An eigenvalue, its column of Q and its weight in z belong together. Reordering must go through
// here, or the system stops describing the same matrix.
void EigenSystemUpdater::swapPairs(int a, int b, Eigen::VectorXd* z) {
  std::swap((*eigenvalues_)[a], (*eigenvalues_)[b]);
  eigenvectors_->col(a).swap(eigenvectors_->col(b));
  if (z) std::swap((*z)[a], (*z)[b]);
}

void EigenSystemUpdater::sortByWeightMagnitude(int k, Eigen::VectorXd& z) {
  for (int end = k; end > 1; --end) {
    bool swapped = false;
    for (int i = 1; i < end; ++i) {
      // Descending order puts the smallest weights at the end of the prefix, where deflate can cut
      // them off. The strict comparison leaves equal weights alone, so the passes come to an end.
      if (std::abs(z[i]) > std::abs(z[i - 1])) {
        swapPairs(i - 1, i, &z);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
}

void EigenSystemUpdater::sortByEigenvalue(int count, Eigen::VectorXd* z) {
  Eigen::VectorXd& lambda = *eigenvalues_;
  for (int end = count; end > 1; --end) {
    bool swapped = false;
    for (int i = 1; i < end; ++i) {
      if (lambda[i] < lambda[i - 1]) {
        swapPairs(i - 1, i, z);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
}

// Turns a negative rho into a positive one by working on -A: negated values are ascending again
// only when reversed. A second call restores lambda and z. Q is not permuted in between, so the
// rows and columns of w are reversed instead to match its column order.
void EigenSystemUpdater::negateAndReverse(int k, Eigen::VectorXd& z, Eigen::MatrixXd* w) {
  Eigen::VectorXd& lambda = *eigenvalues_;
  lambda.head(k) = -lambda.head(k).reverse().eval();
  z.head(k).reverseInPlace();
  if (w) *w = w->colwise().reverse().rowwise().reverse().eval();
}

// Shrinks the problem to the first k pairs, whose weights are not small and whose eigenvalues are
// distinct. Pairs past k are already eigenpairs of the changed matrix to working accuracy. Returns
// false when nothing is left for the root search.
bool EigenSystemUpdater::deflate(double rho, Eigen::VectorXd& z, int& k) {
  Eigen::VectorXd& lambda = *eigenvalues_;
  Eigen::MatrixXd& q = *eigenvectors_;
  for (;;) {
    if (k > 0 && z.head(k).cwiseAbs().minCoeff() <= kSmallWeight) {
      sortByWeightMagnitude(k, z);
      while (k > 0 && std::abs(z[k - 1]) <= kSmallWeight) --k;
      sortByEigenvalue(k, &z);
    }
    if (k <= 1) {
      // A single remaining direction carries practically the whole unit length of z, so its
      // eigenvalue moves by rho itself.
      if (k == 1) lambda[0] += rho;
      return false;
    }
    bool rotated = false;
    // Comparing neighbours is enough because the prefix is in ascending order.
    for (int i = 1; i < k; ++i) {
      if (!equalEigenvalues(lambda[i - 1], lambda[i])) continue;
      const double u = -z[i - 1];
      const double t = z[i];
      const double h = std::abs(u) + std::abs(t);
      const double r = h == 0.0 ? 0.0 : h * std::sqrt((u / h) * (u / h) + (t / h) * (t / h));
      if (r == 0.0) continue;
      const double c = t / r;
      const double s = u / r;
      // Any rotation within a shared eigenspace is allowed, so one is picked that moves both
      // weights into entry i. Weights 0.6 and 0.8 become 0 and 1, and the next pass of the outer
      // loop removes the zero.
      z[i - 1] = 0.0;
      z[i] = r;
      const Eigen::VectorXd previous = q.col(i - 1);
      const Eigen::VectorXd current = q.col(i);
      q.col(i - 1) = s * current + c * previous;
      q.col(i) = c * current - s * previous;
      rotated = true;
    }
    if (!rotated) return true;
  }
}

// Splits the secular sum at pole j: psi and dpsi cover the poles up to j, phi and dphi those
// above. On entry delta holds the distances; it is inverted for the sums and then inverted back,
// which needs every z[i] to be nonzero, as deflate ensures.
void EigenSystemUpdater::secularSums(int j, int k, const Eigen::VectorXd& z, Eigen::VectorXd& delta, double& psi,
                                     double& dpsi, double& phi, double& dphi) const {
  psi = dpsi = phi = dphi = 0.0;
  for (int i = 0; i < k; ++i) delta[i] = z[i] / delta[i];
  for (int i = 0; i <= j; ++i) {
    psi += z[i] * delta[i];
    dpsi += delta[i] * delta[i];
  }
  for (int i = j + 1; i < k; ++i) {
    phi += z[i] * delta[i];
    dphi += delta[i] * delta[i];
  }
  for (int i = 0; i < k; ++i) delta[i] = z[i] / delta[i];
}

// Keeps the terms of poles j and j+1 exact, freezes the others at pole j+1 and solves the
// resulting quadratic for the fraction s of the gap b. With two poles 1 apart and both squared
// weights 0.5, g = 1, e = 0.5 and f = 2, giving s of about 0.293, which is already the root.
double EigenSystemUpdater::initialRootGuess(int j, int k, const Eigen::VectorXd& z,
                                            const Eigen::VectorXd& delta) const {
  const double b = delta[j + 1];
  double g = 1.0;
  for (int i = 0; i < k; ++i) {
    if (i == j || i == j + 1) continue;
    g += z[i] * z[i] / (delta[i] - b);
  }
  const double e = z[j] * z[j] / b;
  const double f = g + (z[j] * z[j] + z[j + 1] * z[j + 1]) / b;
  double s = 0.5;
  if (g == 0.0) {
    s = e / f;
  } else {
    const double d = g > 0.0 ? (f - 2.0 * std::sqrt(e) * std::sqrt(g)) * (f + 2.0 * std::sqrt(e) * std::sqrt(g))
                             : f * f - 4.0 * e * g;
    const double s1 = (f - std::sqrt(d)) / (2.0 * g);
    const double s2 = (f + std::sqrt(d)) / (2.0 * g);
    // Only a fraction strictly inside the gap is accepted. If neither solution qualifies,
    // including when a NaN arises, s stays at the midpoint.
    if (s1 > 0.0 && s1 < 1.0)
      s = s1;
    else if (s2 > 0.0 && s2 < 1.0)
      s = s2;
  }
  return b * s;
}

// Iterates on mu, the scaled shift from pole j, and keeps delta equal to the distances from the
// current mu. On success the caller builds the eigenvector from that delta, so convergence is
// tested before another step is applied.
bool EigenSystemUpdater::findSecularRoot(int j, int k, const Eigen::VectorXd& z, Eigen::VectorXd& delta, double tau,
                                         double& mu) const {
  mu = initialRootGuess(j, k, z, delta);
  delta.head(k).array() -= mu;
  const long long limit = 1000LL * k;
  for (long long iteration = 0; iteration < limit; ++iteration) {
    double smallest = kFloatMax;
    for (int i = 0; i < k; ++i) {
      // An overflowed distance, or a zero one below, would spoil the divisions in secularSums.
      // Giving up here sends update to the direct decomposition.
      if (!std::isfinite(delta[i]) || std::abs(delta[i]) > kFloatMax) return false;
      smallest = std::min(smallest, std::abs(delta[i]));
    }
    if (smallest == 0.0) return false;
    double psi, dpsi, phi, dphi;
    secularSums(j, k, z, delta, psi, dpsi, phi, dphi);
    const double value = 1.0 + psi + phi;
    const double upper = delta[j + 1];
    const double o = 1.0 + phi - upper * dphi;
    const double b = (psi * psi / dpsi + upper * (1.0 + phi)) / o + psi / dpsi;
    const double c = upper * psi * value / (o * dpsi);
    double eta = 2.0 * c / (b + std::sqrt(std::max(kMachineEpsilon, b * b - 4.0 * c)));
    if (std::abs(value) <= tau * std::sqrt(dpsi + dphi) && std::abs(eta) <= stepTolerance_ * std::abs(mu)) return true;
    // The root lies above pole j, so mu must stay positive. A step of -0.3 from 0.2 is replaced by
    // -0.1, leaving 0.1.
    if (mu + eta <= 0.0) eta = -mu / 2.0;
    mu += eta;
    delta.head(k).array() -= eta;
  }
  return false;
}

void EigenSystemUpdater::update(double alpha, double beta, const Eigen::VectorXd& v) {
  boost::unique_lock<qx::opt::SharedMutex> dataLock(dataMutex_);
  boost::shared_lock<qx::opt::SharedMutex> settingsLock(settingsMutex_);
  const int n = dimension_;
  if (!eigenvalues_ || !eigenvectors_) initialize();
  // The snapshots handed out stay as they are; the next reader gets fresh ones.
  publishedValues_.reset();
  publishedVectors_.reset();
  Eigen::VectorXd& lambda = *eigenvalues_;
  Eigen::MatrixXd& q = *eigenvectors_;

  // Counted before the check of v, so a rejected direction counts too. It has to follow
  // initialize, which may set the count to 0.
  ++updateCount_;
  // A non-finite direction would poison the whole decomposition: the call leaves it as it is.
  if (v.size() != n || !v.allFinite()) return;

  // Dividing by such an alpha is impossible or useless, so the old matrix is dropped: the system
  // restarts as zero with Q = I, and alpha = 1 leaves beta v v' alone.
  if (negligible(alpha)) {
    q.setIdentity(n, n);
    lambda.setZero(n);
    alpha = 1.0;
  }
  const double norm = std::sqrt(v.dot(v));
  const double rho = norm * norm / alpha * beta;
  // A zero v also ends here, before the division by its norm. A negative alpha reverses the order
  // of lambda, hence the sort.
  if (negligible(rho)) {
    lambda *= alpha;
    if (alpha < 0.0) sortByEigenvalue(n, nullptr);
    return;
  }

  Eigen::VectorXd z;
  if (n == 1)
    z = Eigen::VectorXd::Constant(1, (v / norm).dot(q.col(0)));
  else
    z = q.transpose() * (v / norm);
  z /= z.norm();

  int k = n;
  // With alpha 0, beta 2 and v = (1, 2, 2), rho is 18 and all eigenvalues are 0. The rotations
  // gather the weight in one pair, and lambda ends as (0, 0, 18).
  if (!deflate(rho, z, k)) {
    lambda *= alpha;
    sortByEigenvalue(n, nullptr);
    return;
  }
  const bool negative = rho < 0.0;
  if (negative) negateAndReverse(k, z, nullptr);
  const double scale = negative ? -rho : rho;
  const double tau = std::max(std::abs(lambda.head(k).norm() - scale), 1.0) * (residualTolerance_ / scale);

  Eigen::MatrixXd w(k, k);
  // The old poles are copied because lambda is overwritten root by root, while each later root
  // still needs all of them.
  const Eigen::VectorXd d = lambda.head(k);
  double remaining = 1.0;
  Eigen::VectorXd delta(k);
  bool failed = false;
  for (int j = 0; j + 1 < k && !failed; ++j) {
    for (int i = 0; i < k; ++i) delta[i] = (d[i] - d[j]) / scale;
    double mu = 0.0;
    if (!findSecularRoot(j, k, z, delta, tau, mu)) {
      failed = true;
      break;
    }
    lambda[j] = d[j] + mu * scale;
    remaining -= mu;
    for (int i = 0; i < k; ++i) w(i, j) = z[i] / delta[i];
    w.col(j) /= w.col(j).norm();
  }

  if (failed) {
    // The secular iteration gave up: restore the previous system and decompose the updated
    // matrix directly, so that lambda and Q still describe alpha A + beta v v'.
    lambda.head(k) = d;
    if (negative) negateAndReverse(k, z, nullptr);
    const Eigen::MatrixXd previous = q * lambda.asDiagonal() * q.transpose();
    Eigen::MatrixXd updated = alpha * previous + beta * v * v.transpose();
    // Averaging with the transpose removes rounding asymmetry, and eval finishes the sum before
    // updated is overwritten.
    updated = (0.5 * (updated + updated.transpose())).eval();
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(updated);
    if (solver.info() == Eigen::Success) {
      lambda = solver.eigenvalues();
      q = solver.eigenvectors();
    } else {
      sortByEigenvalue(n, nullptr);
    }
    return;
  }

  // The scaled shifts add up to 1, the squared length of z, so the last one is what the others
  // leave over. It has no pole above it and could not go through findSecularRoot, which reads
  // delta[j + 1].
  lambda[k - 1] = d[k - 1] + remaining * scale;
  for (int i = 0; i < k; ++i) w(i, k - 1) = z[i] / ((d[i] - d[k - 1]) / scale - remaining);
  w.col(k - 1) /= w.col(k - 1).norm();

  if (negative) negateAndReverse(k, z, &w);
  const Eigen::MatrixXd rotated = q.leftCols(k) * w;
  q.leftCols(k) = rotated;
  lambda *= alpha;
  // Covers all n entries, since the deflated pairs past k have not been merged with the new ones
  // and a negative alpha reverses the order.
  sortByEigenvalue(n, nullptr);
}

}  // namespace qx::opt
