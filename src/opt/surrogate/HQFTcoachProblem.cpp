/*
 * Scores candidate tuning vectors of the newest level and keeps the best one. The optimizer's
 * variables replace the tail of the reference vector; the whole vector goes through objective,
 * which works on the calling thread's own level matrices, and fine training then adds the prior
 * penalty. Evaluations may run in parallel, so the best point is guarded by bestMutex_. Call
 * restart before a new start, so that neither the old best nor the old matrices carry over.
 */
#include "opt/surrogate/HQFTcoachProblem.h"

#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/SurrogateParallel.h"
#include "opt/surrogate/SurrogateTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::opt {

namespace {

constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kKernelThreshold = 1.1920928955078126e-11;
constexpr double kEps52 = 2.220446049250313e-16;

}  // namespace

HQFTcoach::HQFTcoachProblem::HQFTcoachProblem(std::shared_ptr<HQFTparameters> parameters,
                                              std::shared_ptr<HQFTparameters::Sigma> sigma,
                                              std::shared_ptr<const Correlator> correlator,
                                              std::shared_ptr<InterruptInterface> interruptor,
                                              const Eigen::VectorXd* lowerBounds, const Eigen::VectorXd* upperBounds,
                                              const Eigen::VectorXd* reference, const double* priorFactor,
                                              bool fineTraining)
    : parameters_(std::move(parameters)),
      sigma_(std::move(sigma)),
      correlator_(std::move(correlator)),
      interruptor_(std::move(interruptor)),
      lowerBounds_(lowerBounds),
      upperBounds_(upperBounds),
      reference_(reference),
      priorFactor_(priorFactor),
      fineTraining_(fineTraining ? 1 : 0) {}

HQFTcoach::HQFTcoachProblem::~HQFTcoachProblem() = default;

// The amplitude is the last entry of the tuning vector, so a count of 1 taken from the tail
// selects it alone. For a vector of 4 entries, fine training varies all 4; otherwise only entry 3
// varies and entries 0 to 2 stay at the reference.
int32_t HQFTcoach::HQFTcoachProblem::variablesCount() { return fineTraining_ ? int32_t(lowerBounds_->size()) : 1; }

void HQFTcoach::HQFTcoachProblem::defineBounds(double* lower, double* upper) {
  const Eigen::Index b = variablesCount();
  Eigen::Map<Eigen::VectorXd>(lower, b) = lowerBounds_->tail(b);
  Eigen::Map<Eigen::VectorXd>(upper, b) = upperBounds_->tail(b);
}

bool HQFTcoach::HQFTcoachProblem::defineInitialGuess(double* x) {
  const Eigen::Index b = variablesCount();
  Eigen::Map<Eigen::VectorXd>(x, b) = reference_->tail(b);
  return true;
}

bool HQFTcoach::HQFTcoachProblem::watch(bool, bool) { return !interruptor_ || !interruptor_->isInterrupted(); }

void HQFTcoach::HQFTcoachProblem::evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) {
  const Eigen::Index b = variablesCount();
  const Eigen::VectorXd& x0 = *reference_;
  Eigen::VectorXd full = x0;
  full.tail(b) = Eigen::Map<const Eigen::VectorXd>(x, b);
  double f = objective(full);
  if (b > 1) {
    const Eigen::Index t = b - 1;
    // The amplitude is left out of both norms and so is not penalized. The divisor is at least 1,
    // so a reference near zero cannot blow the term up: from (0, 0) to (1, 1) the shift is 2 and
    // the penalty twice the prior factor.
    const double shift = (full.head(t) - x0.head(t)).squaredNorm();
    f += *priorFactor_ * shift / std::max(x0.head(t).squaredNorm(), 1.0);
  }
  out[0] = f;
  // Upgrade ownership belongs to one thread at a time, so no other evaluation can change the best
  // value between the comparison and the write.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(bestMutex_);
  // The first value is kept whatever it is, later ones only when strictly better.
  if (bestPoint_.size() == 0 || bestValue_ > f) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
    bestPoint_ = full;
    bestValue_ = f;
  }
}

Eigen::VectorXd HQFTcoach::HQFTcoachProblem::bestPoint() {
  boost::shared_lock<qx::opt::SharedMutex> lock(bestMutex_);
  return bestPoint_;
}

double HQFTcoach::HQFTcoachProblem::bestValue() {
  boost::shared_lock<qx::opt::SharedMutex> lock(bestMutex_);
  return bestValue_;
}

void HQFTcoach::HQFTcoachProblem::restart() {
  {
    boost::unique_lock<qx::opt::SharedMutex> lock(bestMutex_);
    bestPoint_.resize(0);
    bestValue_ = kFltMax;
  }
  // Other threads' matrices cannot be reached from here; each thread drops its own when it next
  // sees the changed generation.
  overlapGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<HQFTcoach::HQFTcoachProblem::Overlap>& HQFTcoach::HQFTcoachProblem::threadOverlap() {
  ThreadOverlap& entry = overlaps_.local();
  const uint64_t generation = overlapGeneration_.load(std::memory_order_acquire);
  if (entry.generation != generation) {
    entry.generation = generation;
    entry.overlap.reset();
  }
  return entry.overlap;
}

std::shared_ptr<HQFTcoach::HQFTcoachProblem::Overlap> HQFTcoach::HQFTcoachProblem::computeOverlap(
    const Eigen::VectorXd& x) {
  std::shared_ptr<Overlap>& entry = threadOverlap();
  const HQFTparameters& p = *parameters_;
  const auto& designs = sigma_->levels.back()->designs;
  const int m = int(designs.size());
  const int n = p.sampleSize;
  if (!entry) {
    entry = std::make_shared<Overlap>();
    entry->crossCorrelations = Eigen::MatrixXd::Zero(m, n);
    entry->kernel = Eigen::MatrixXd::Zero(m, m);
  }
  Overlap& o = *entry;
  const Eigen::MatrixXd& X = *p.inputs;
  const double* theta = x.data();
  details::parallelFor((long long)m * n, int(X.rows()), [&](long long i) {
    const int point = int(i / m), j = int(i % m);
    // The flat index runs down the columns: with m = 3, i = 7 is design 1 at sample point 2. Each
    // index writes its own entry, so the loop needs no lock.
    o.crossCorrelations(j, point) = correlator_->evaluate(X.col(designs[size_t(j)]).data(), X.col(point).data(), theta);
  });
  for (int j = 0; j < m; ++j) o.kernel.col(j) = o.crossCorrelations.col(designs[size_t(j)]);
  o.factorization = HQFTcoach::factorizeKernel(o.kernel, nullptr, nullptr, kKernelThreshold, 10);
  if (!o.factorization) {
    // Without this reset a later call with fixed correlator parameters would take up an entry that
    // has no factorization.
    entry.reset();
    return nullptr;
  }
  return entry;
}

double HQFTcoach::HQFTcoachProblem::objective(const Eigen::VectorXd& x) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::shared_ptr<Overlap> overlap;
  if (fineTraining_) {
    overlap = computeOverlap(x);
  } else {
    overlap = threadOverlap();
    // The correlator parameters do not vary: the level matrices of the first call serve.
    if (!overlap) overlap = computeOverlap(x);
  }
  if (!overlap) return nan;
  const HQFTparameters::Sigma& s = *sigma_;
  const Eigen::Index m = overlap->kernel.rows();
  const double alpha = x[x.size() - 1];
  // Bᵀ = W P Hᵀ, so that H K⁻¹ Hᵀ = B diag(d⁻¹) Bᵀ.
  Eigen::MatrixXd Bt = s.transpositions * overlap->crossCorrelations.transpose();
  Bt = s.whitening.triangularView<Eigen::Lower>() * Bt;
  // By the determinant lemma and the Woodbury identity, A and the level kernel, both m × m, are
  // enough to score the covariance over the whole sample, which is not refactorized here.
  const Eigen::MatrixXd A = overlap->kernel + alpha * (Bt.transpose() * s.inverseDiagonal.asDiagonal() * Bt);
  const auto fa = HQFTcoach::factorizeKernel(A, nullptr, nullptr, kKernelThreshold, 10);
  if (!fa) return nan;
  const Eigen::VectorXd DA = fa->vectorD();
  const Eigen::VectorXd Dl = overlap->factorization->vectorD();
  double delta = 0.0;
  for (Eigen::Index j = 0; j < m; ++j) {
    // The sum is log det A minus log det of the level kernel. A zero or negative pivot makes it
    // infinite or NaN, and the negated comparison catches both.
    delta += std::log(DA[j]) - std::log(Dl[j]);
    if (!(std::fabs(delta) <= kFltMax)) return nan;
  }
  const Eigen::VectorXd& w = s.whitenedResiduals;
  const double Q = w.cwiseAbs2().dot(s.inverseDiagonal);
  Eigen::VectorXd g = Bt.transpose() * s.inverseDiagonal.cwiseProduct(w);
  g = fa->transpositionsP() * g;
  fa->matrixL().solveInPlace(g);
  const double T = alpha * g.cwiseAbs2().dot(DA.cwiseInverse());
  const double q = std::sqrt(std::max(Q, 0.0)), t = std::sqrt(std::max(T, 0.0));
  // This is Q − T written as a product. With m = 3, Q = 4 and T = 1 it is (2 − 1)(2 + 1) = 3, so
  // the logarithm below is 0 and delta alone is returned. The floor there keeps the logarithm
  // finite when R is zero or negative.
  const double R = (q - t) * (q + t);
  return double(m) * std::log(std::max(kEps52, R) / double(m)) + delta;
}

}  // namespace qx::opt
