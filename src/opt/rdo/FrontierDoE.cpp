/*
 * Draws weight vectors on the unit simplex and turns them into scalar reductions of the
 * objectives. The overload taking anchors sets the plan size, gets the plan from frontierPlan,
 * packs the anchors' objective vectors into a square matrix and hands both to the matrix overload.
 * The problem class only describes the simplex to the training-set generator; one archive brings
 * in the known corners and another takes the new points out. Points that are near zero or give no
 * positive direction are dropped, so there can be fewer reductions than draws.
 */
#include "opt/rdo/FrontierDoE.h"

#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/rdo/RDOArchiveEntry.h"
#include "opt/sbo/SurrogateModelBuilder.h"

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {
namespace {

const double kSmall = 1.1920928955078125e-7;

// The unit simplex in n variables: bounds [0, 1], one zero objective and the linear
// equality Σ x = 1.
class FrontierDoE : public UserProblemInterface {
 public:
  explicit FrontierDoE(int32_t n) : n_(n) {}
  int32_t variablesCount() override { return n_; }
  void defineBounds(double* lower, double* upper) override {
    for (int32_t i = 0; i < n_; ++i) {
      lower[i] = 0.0;
      upper[i] = 1.0;
    }
  }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0.0; }
  int32_t constraintsCount() override { return 1; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    lower[0] = 1.0;
    upper[0] = 1.0;
  }
  void defineConstraintsLinearity(int32_t* linearity) override { linearity[0] = 0; }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    double sum = 0.0;
    for (int32_t i = 0; i < n_; ++i) sum += x[i];
    out[0] = sum;
  }

 private:
  int32_t n_;
};

}  // namespace

std::vector<Eigen::VectorXd> frontierPlan(const std::shared_ptr<OptionsList>& options, int n, int m, int seedOffset) {
  std::vector<Eigen::VectorXd> plan;
  auto known = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  for (int i = 0; i < n; ++i) {
    DesignArchiveEntry e(Eigen::VectorXd::Unit(n, i));
    known->insertIfNotFull(e);
  }
  auto generator = std::make_shared<MyRandomGenerator>();
  generator->setSeed(m + seedOffset + n);
  auto builder = std::make_shared<SurrogateModelBuilder>(options, nullptr, false);
  auto received = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  auto problem = std::make_shared<FrontierDoE>(n);
  // With n = 3 and m = 20 this asks for 17 points, the three unit vectors making up the rest of m;
  // a small m still gives n draws.
  const int count = std::max(n, m - n);
  // DoE-only generation: the known points repel the draws and stay out of the plan.
  const auto result = builder->generateInitialTrainingSet(
      SurrogateModelFactory::HQFT_APPROX_MODEL, -1, problem, nullptr, nullptr, count, count, generator, nullptr,
      nullptr, -1.0, nullptr, nullptr, true, nullptr, nullptr, received, received, known, false);
  if (result.status != OptimizerStatusEnum::SUCCESS) throw Exception("Unable to get frontier DoE plan");
  DesignArchiveEntry e;
  while (received->getEntry(0, e)) {
    // Removed before the skip below, or a skipped point would be fetched as entry 0 again without
    // end.
    received->remove(e);
    const double v = e.x.norm();
    if (v <= kSmall) continue;
    // Components in [0, 1] sum to at least their norm, so the test above also keeps this divisor
    // away from zero. A draw of (0.2, 0.2) becomes (0.5, 0.5).
    plan.push_back(e.x / e.x.sum());
  }
  return plan;
}

std::vector<RateFunctionReductionPtr> frontierReductions(const Eigen::MatrixXd& a,
                                                         const std::vector<Eigen::VectorXd>& plan) {
  std::vector<RateFunctionReductionPtr> result;
  const Eigen::VectorXd r = a.rowwise().maxCoeff();
  for (const Eigen::VectorXd& w : plan) {
    if (w.size() != a.cols()) throw Exception("Frontier weight of length " + std::to_string(w.size()) + " for " +
                                              std::to_string(a.cols()) + " anchors");
    const Eigen::VectorXd h = r - a * w;
    const double v = h.norm();
    // The negated comparisons also skip a NaN. A component of h at zero, as when one anchor alone
    // carries the weight and is worst in some objective, would be a zero divisor below.
    if (!(v > kSmall) || !(h.minCoeff() > kSmall)) continue;
    std::vector<double> slopes(static_cast<size_t>(h.size())), offsets(static_cast<size_t>(h.size()));
    for (Eigen::Index k = 0; k < h.size(); ++k) {
      // Term k becomes v / h[k] * (f_k - r[k]), which is 0 at the worst point and -v for every k
      // at the combination a * w. Anchors (0, 1) and (1, 0) with w = (0.25, 0.75) give h = (0.25,
      // 0.75), v = 0.79 and slopes of about 3.16 and 1.05.
      slopes[size_t(k)] = v / h[k];
      offsets[size_t(k)] = -slopes[size_t(k)] * r[k];
    }
    result.push_back(std::make_shared<RateFunctionReductionMax>(std::move(slopes), std::move(offsets)));
  }
  return result;
}

std::vector<RateFunctionReductionPtr> frontierReductions(const std::shared_ptr<OptionsList>& options,
                                                         const std::vector<std::shared_ptr<RDOArchiveEntry>>& anchors,
                                                         int frontDensity, int seedOffset) {
  const int n = int(anchors.size());
  // Three anchors at density 10 give max(6, 20) = 20. The floor of 2n keeps m - n at n or more.
  const int m = std::max(2 * n, frontDensity * (n - 1));
  const std::vector<Eigen::VectorXd> plan = frontierPlan(options, n, m, seedOffset);
  Eigen::MatrixXd a(n, n);
  for (int i = 0; i < n; ++i) {
    const Eigen::VectorXd f = anchors[size_t(i)]->objectiveValues();
    // Values past the first n are ignored, but a shorter vector could not fill its column of the n
    // by n matrix.
    if (f.size() < n) throw Exception("Anchor " + std::to_string(i) + " has " + std::to_string(f.size()) +
                                      " objective values, " + std::to_string(n) + " needed");
    a.col(i) = f.head(n);
  }
  return frontierReductions(a, plan);
}

}  // namespace opt
}  // namespace qx
