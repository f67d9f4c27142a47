// The space-filling initial plan: several candidate plans built in parallel, each spread by
// a pairwise repulsion with a boundary term (and a repulsion from the designs of the
// initial set), the best candidate kept. The plan depends on the caller's generator only:
// the number of candidates is fixed, candidate t draws from its own seed on one stream
// whichever thread builds it, and the selection goes by value, then by index.
#include "opt/adapter/EigenSystemUpdater.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/RandomGenerator.h"
#include "opt/sampling/RandomPolytope.h"
#include "toolbox/parallel/TeamOrdering.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

namespace qx::opt {

namespace {

constexpr double kFltEps = 1.1920928955078125e-07;

// Candidate plans of a small problem (n < 50, fewer than 1000 points); the team shares them
// out, so the plan is the same on any number of threads and any machine.
constexpr int32_t kCandidatePlans = 4;

double inverse(double v) { return 1.0 / std::max(kFltEps, v); }

// Symmetric V × V matrix kept in full (the upper triangle is what the criterion reads).
struct Plan {
  std::vector<Eigen::VectorXd> points;
  Eigen::MatrixXd K;
  double value = std::numeric_limits<double>::infinity();
};

// Sums 1/max(ε, distance²) between the stored designs (scaled) and the plan's points, or
// the change of that sum when point k is replaced by a candidate.
class InitialSetVisitor : public DesignArchiveVisitorInterface {
 public:
  InitialSetVisitor(const RandomPolytope& sampler, const std::vector<Eigen::VectorXd>& plan, const Eigen::MatrixXd& V,
                    const Eigen::VectorXd& lambda, const Eigen::VectorXd* candidate = nullptr, size_t k = 0)
      : sampler_(sampler), plan_(plan), V_(V), lambda_(lambda), candidate_(candidate), k_(k) {}

  void visit(const DesignArchiveEntry& entry) override {
    const Eigen::VectorXd a = sampler_.scale().cwiseProduct(entry.x);
    if (candidate_) {
      total += inverse(sampler_.distance2(a, plan_[k_], V_, lambda_)) -
               inverse(sampler_.distance2(a, *candidate_, V_, lambda_));
      return;
    }
    for (const Eigen::VectorXd& x : plan_) total += inverse(sampler_.distance2(a, x, V_, lambda_));
  }

  double total = 0.0;

 private:
  const RandomPolytope& sampler_;
  const std::vector<Eigen::VectorXd>& plan_;
  const Eigen::MatrixXd& V_;
  const Eigen::VectorXd& lambda_;
  const Eigen::VectorXd* candidate_;
  size_t k_;
};

// The one OpenMP region of the plan: candidate t for every t < T, statically scheduled.
// Alone in its function so that the thread sanitizer's suppression of the uninstrumented
// team start can name it.
void candidatesOnTeam(int32_t T, const std::function<void(int32_t)>& build) {
  qv::toolbox::parallel::TeamOrdering order;
  order.open();
#pragma omp parallel for schedule(static)
  for (int32_t t = 0; t < T; ++t) {
    order.memberBegins();
    build(t);
    order.memberEnds();
  }
  order.close();
}

uint32_t sdbm(double value) {
  unsigned char bytes[sizeof(double)];
  std::memcpy(bytes, &value, sizeof(double));
  uint32_t h = 0;
  for (unsigned char b : bytes) h = h * 65599u + b;
  return h;
}

}  // namespace

void RandomPolytope::buildInitialPlan(RandomGenerator& seedGenerator, int32_t volume,
                                      const std::shared_ptr<const LightDesignArchive>& initialSet) {
  const int32_t n = dimension();
  const int32_t V = volume;
  const double setVolume = initialSet ? double(initialSet->size()) : 0.0;
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat(
              "RP: START Generating initial DoE plan, sample size %1% [initial set volume %2%]") %
              V % int64_t(setVolume));

  Eigen::MatrixXd shapeV;
  Eigen::VectorXd shapeLambda;
  if (updater_) {
    shapeV = *updater_->eigenvectors();
    shapeLambda = updater_->eigenvalues()->cwiseMax(kFltEps).cwiseMin(8388608.0);
    const double lo = shapeLambda.minCoeff(), hi = shapeLambda.maxCoeff();
    const double A = maximalEigenAsymmetry_;
    const double floor = lo / std::min(A * A * lo / hi, 1.0);
    shapeLambda = shapeLambda.cwiseMax(floor);
  }

  const auto criterion = [&](const Plan& plan) {
    double P = 0.0, B = 0.0;
    for (int32_t i = 0; i < V; ++i) {
      B += inverse(plan.K(i, i));
      for (int32_t j = i + 1; j < V; ++j) P += inverse(plan.K(i, j));
    }
    if (initialSet) {
      InitialSetVisitor visitor(*this, plan.points, shapeV, shapeLambda);
      initialSet->accept(&visitor);
      P += visitor.total / setVolume;
    }
    return std::make_pair(P, B);
  };

  const int32_t T = (n < 50 && V < 1000) ? kCandidatePlans : 1;
  std::vector<double> seeds(size_t(T), 0.0);
  std::vector<Plan> plans(static_cast<size_t>(T));
  const Eigen::VectorXd start = center();
  double halfWidth = 0.0;
  for (int32_t j = 0; j < freeCoordinates(); ++j)
    halfWidth = std::max(halfWidth, (freeUpper_[j] - freeLower_[j]) / 2.0);

  seedGenerator.uniform(seeds.data(), T);
  const bool single = T == 1;

  candidatesOnTeam(T, [&](int32_t t) {
    BoostRandomGenerator generator(int(sdbm(seeds[size_t(t)])), 1);
    Plan& plan = plans[size_t(t)];
    plan.points.assign(size_t(V), start);
    const int32_t chain = std::max(1, int32_t(std::min(10000.0 / V, 2.0 * std::max(n, 5))));
    for (Eigen::VectorXd& x : plan.points) {
      if (updater_) {
        for (int32_t c = 0; c < chain; ++c) hitAndRun(x, generator, 1.0, -1.0, updater_, true, single);
      } else {
        for (int32_t j = 0; j < freeCoordinates(); ++j)
          x[free_[size_t(j)]] = freeLower_[j] + (freeUpper_[j] - freeLower_[j]) * generator.uniform();
      }
    }
    plan.K.resize(V, V);
    for (int32_t i = 0; i < V; ++i) {
      plan.K(i, i) = boundaryDistance2(plan.points[size_t(i)]);
      for (int32_t j = i + 1; j < V; ++j)
        plan.K(i, j) = plan.K(j, i) = distance2(plan.points[size_t(i)], plan.points[size_t(j)], shapeV, shapeLambda);
    }
    auto [P, B] = criterion(plan);
    const double omega = std::min(10000.0, std::max(10.0, B / std::max(kFltEps, P * boundarySuppressionScale_)));
    for (int32_t i = 0; i < V; ++i) plan.K(i, i) *= omega;
    std::tie(P, B) = criterion(plan);
    plan.value = P + B;

    double u = halfWidth;
    Eigen::VectorXd r(V);
    for (int32_t cycle = 0; cycle < tuningCycles_; ++cycle) {
      const double v0 = plan.value;
      if (logger_ && t == 0)
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("RP: Space filling criterium value %1%") % plan.value);
      for (int32_t pass = 0; pass < tuningPasses_; ++pass) {
        for (int32_t k = 0; k < V; ++k) {
          Eigen::VectorXd y = plan.points[size_t(k)];
          if (updater_) {
            hitAndRun(y, generator, 1.0, u, updater_, true, single);
          } else {
            for (int32_t j = 0; j < freeCoordinates(); ++j) {
              const int32_t c = free_[size_t(j)];
              y[c] = std::min(freeUpper_[j], std::max(freeLower_[j], y[c] + (2.0 * generator.uniform() - 1.0) * u));
            }
          }
          double gain = 0.0;
          for (int32_t m = 0; m < V; ++m) {
            r[m] = m == k ? omega * boundaryDistance2(y) : distance2(y, plan.points[size_t(m)], shapeV, shapeLambda);
            gain += inverse(plan.K(k, m)) - inverse(r[m]);
          }
          if (initialSet) {
            InitialSetVisitor visitor(*this, plan.points, shapeV, shapeLambda, &y, size_t(k));
            initialSet->accept(&visitor);
            gain += visitor.total / setVolume;
          }
          if (gain > 0.0) {
            plan.points[size_t(k)] = y;
            plan.value -= gain;
            plan.K.row(k) = r.transpose();
            plan.K.col(k) = r;
          }
        }
      }
      if (std::max(1.0, std::fabs(v0)) * tuningObjectiveTolerance_ > v0 - plan.value) {
        u /= radiusReductionFactor_;
        if (u < minimalRadiusFactor_ * radius_) break;
      }
    }
  });

  size_t best = 0;
  for (size_t t = 1; t < plans.size(); ++t) {
    if (plans[t].value < plans[best].value) best = t;
  }
  {
    std::unique_lock<std::shared_mutex> lock(centerMutex_);
    plan_ = std::move(plans[best].points);
  }
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat(
              "RP: DONE  Generating initial DoE plan, sample size %1% [initial set volume %2%]") %
              V % int64_t(setVolume));
}

}  // namespace qx::opt
