/*
 * Draws random points from the region left by a problem's box bounds and linear constraints. The
 * constructor runs initialize(), which rescales the variables, splits the linear constraints into
 * equalities and inequalities, finds a central point and turns the equalities into a projector.
 * generate() then serves prepared plan points, uniform draws from the box, or a hit-and-run chain
 * kept per thread, and generateScaled() maps the result to the problem's units. Threads share
 * center_ and updater_, which absorb() changes under the exclusive centerMutex_. Check status
 * after construction, as a failure skips the later steps.
 */
#include "opt/sampling/RandomPolytope.h"

#include "opt/adapter/AdapterInterface.h"
#include "opt/adapter/EigenSystemUpdater.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <Eigen/QR>
#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/RandomPolytope/";
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kEps = 2.220446049250313e-12;
constexpr double kFltEps = 1.1920928955078125e-07;

bool nearZero(double v) { return chain::near(v, 0.0); }
bool finiteLower(double l) { return !chain::isMinusInfinity(l); }
bool finiteUpper(double u) { return !chain::isPlusInfinity(u); }
// Keeps a divisor between 2^-23 and 2^23, so that an infinite width or a row of zeros still gives
// a finite scale.
double clampWidth(double w) { return std::min(8388608.0, std::max(kFltEps, w)); }
bool definedValue(double v) { return std::isfinite(v) && std::fabs(v) <= kFltMax; }

}  // namespace

void RandomPolytope::registerOptions(Registry& registry) {
  registry.registerOption<double>(kPrefix + "minimal_equality_tolerance", 1e-5);
  registry.registerOption<double>(kPrefix + "box_bounds_tolerance", 1.1920928955078125e-07);
  registry.registerOption<int>(kPrefix + "doe_tuning_N_hit", 4);
  registry.registerOption<int>(kPrefix + "doe_tuning_maximal_cycles_count", 1000);
  registry.registerOption<double>(kPrefix + "doe_tuning_objective_tolerance", 0.01);
  registry.registerOption<double>(kPrefix + "doe_tuning_radius_reduction_factor", 1.25);
  registry.registerOption<double>(kPrefix + "doe_tuning_minimal_radius_factor", 0.01);
  registry.registerOption<double>(kPrefix + "doe_nominal_boundary_suppression_scale", 0.05);
  registry.registerOption<double>(kPrefix + "doe_maximal_eigen_asymmetry", 100.0);
}

RandomPolytope::RandomPolytope(std::shared_ptr<const OptionsList> options, std::shared_ptr<AdapterInterface> problem,
                               std::shared_ptr<RandomGenerator> generator, bool centerOnly, double shapeScale,
                               int32_t volume, std::shared_ptr<const LightDesignArchive> initialSet, LoggerPtr logger,
                               LoggerDataPtr loggerData)
    : status(SUCCESS), logger_(std::move(logger)), loggerData_(std::move(loggerData)) {
  // std::abs of the smallest int overflows, so that value maps to the largest int.
  const auto absInt = [](int v) {
    return v == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : std::abs(v);
  };
  clpVerbosity_ = options->getInt("/OptimizationManager/clp_cbc_verbosity");
  eigenRegulator_ = options->getDouble("/Adapters/DesignArchive/eigenstructure_regulator");
  useShape_ = shapeScale > 0.0;
  shapeScale_ = shapeScale;
  minimalEqualityTolerance_ = std::fabs(options->getDouble(kPrefix + "minimal_equality_tolerance"));
  boxBoundsTolerance_ = std::fabs(options->getDouble(kPrefix + "box_bounds_tolerance"));
  tuningPasses_ = absInt(options->getInt(kPrefix + "doe_tuning_N_hit"));
  tuningCycles_ = absInt(options->getInt(kPrefix + "doe_tuning_maximal_cycles_count"));
  tuningObjectiveTolerance_ = std::fabs(options->getDouble(kPrefix + "doe_tuning_objective_tolerance"));
  radiusReductionFactor_ = std::fabs(options->getDouble(kPrefix + "doe_tuning_radius_reduction_factor"));
  minimalRadiusFactor_ = std::fabs(options->getDouble(kPrefix + "doe_tuning_minimal_radius_factor"));
  boundarySuppressionScale_ = std::fabs(options->getDouble(kPrefix + "doe_nominal_boundary_suppression_scale"));
  maximalEigenAsymmetry_ = std::fabs(options->getDouble(kPrefix + "doe_maximal_eigen_asymmetry"));
  centerOnly_ = centerOnly;
  initialize(*problem, *generator, centerOnly, std::max<int32_t>(1, volume), initialSet);
}

RandomPolytope::~RandomPolytope() = default;

void RandomPolytope::initialize(AdapterInterface& problem, RandomGenerator& generator, bool centerOnly, int32_t volume,
                                const std::shared_ptr<const LightDesignArchive>& initialSet) {
  const int32_t n = problem.dimension();
  const int32_t m = problem.constraintsNumber();
  scale_ = Eigen::VectorXd::Ones(n);

  std::vector<int32_t> equalities, inequalities;
  Eigen::VectorXd cl, cu;
  if (m >= 1) {
    cl = *problem.constraintsLowerBounds();
    cu = *problem.constraintsUpperBounds();
    const Eigen::VectorXd ltol = *problem.constraintsLowerTolerances();
    const Eigen::VectorXd utol = *problem.constraintsUpperTolerances();
    const LinearityTypes linearity = *problem.constraintsLinearity();
    for (int32_t i = 0; i < m; ++i) {
      if (linearity[size_t(i)].value() != ExternalUserProblemEnums::LINEAR) continue;
      const double l = cl[i], u = cu[i];
      // The width is compared with a tolerance relative to the bounds. With tolerance 1e-5, bounds
      // 1000 and 1000.005 form an equality, 0.005 <= 0.01, whereas 0 and 0.005 do not. A one-sided
      // constraint is an inequality.
      const bool equality =
          finiteLower(l) && finiteUpper(u) &&
          u - l <= std::max(std::max(minimalEqualityTolerance_, utol[i]) * std::max(std::fabs(u), 1.0),
                            std::max(minimalEqualityTolerance_, ltol[i]) * std::max(std::fabs(l), 1.0));
      (equality ? equalities : inequalities).push_back(i);
    }
  }

  lower_ = *problem.lowerBounds();
  upper_ = *problem.upperBounds();
  std::vector<int32_t> frozen;
  double logSum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double l = lower_[i], u = upper_[i];
    // A variable whose range is too narrow to sample is turned into an equality. At a tolerance of
    // 1.19e-7, bounds 5 and 5 + 1e-7 freeze it, since 1e-7 is below 6 * 1.19e-7.
    if (std::fabs(l - u) > (std::min(std::fabs(l), std::fabs(u)) + 1.0) * boxBoundsTolerance_) {
      free_.push_back(i);
      const double w = clampWidth(u - l);
      scale_[i] = 1.0 / w;
      logSum += std::log(w);
    } else {
      frozen.push_back(i);
    }
  }
  // Multiplies by the geometric mean of the free widths, so the scales of the free variables have
  // product 1. Widths 1 and 100 have mean 10, hence scales 10 and 0.1, and both variables span 10
  // in scaled units.
  if (!free_.empty()) scale_ *= std::exp(logSum / double(free_.size()));

  const int32_t E = int32_t(equalities.size()), F = int32_t(frozen.size()), I = int32_t(inequalities.size());
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("RP: Dimensionality %1%, frozen coordinates %2%") % n % F);
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("RP: Linear constraints %1% (equalities %2%, inequalities %3%)") % (E + I) %
               E % I);

  const VariableTypes types = *problem.variablesTypes();
  for (int32_t i = 0; i < n; ++i) {
    if (types[size_t(i)].value() != CONTINUOUS) integer_.push_back(i);
  }

  Eigen::VectorXd rhs, tol;
  if (E + F > 0) {
    // The first E rows hold constraints, the F rows after them one frozen variable each.
    equality_ = Eigen::MatrixXd::Zero(E + F, n);
    rhs = Eigen::VectorXd::Zero(E + F);
    tol = Eigen::VectorXd::Zero(E + F);
  }
  if (I > 0) {
    inequality_.resize(I, n);
    inequalityLower_ = Eigen::VectorXd::Zero(I);
    inequalityUpper_ = Eigen::VectorXd::Zero(I);
  }
  const int32_t nf = int32_t(free_.size());
  freeLower_.resize(nf);
  freeUpper_.resize(nf);
  for (int32_t k = 0; k < E; ++k) rhs[k] = (cl[equalities[size_t(k)]] + cu[equalities[size_t(k)]]) / 2.0;
  for (int32_t k = 0; k < F; ++k) {
    const int32_t i = frozen[size_t(k)];
    rhs[E + k] = (lower_[i] + upper_[i]) * scale_[i] * 0.5;
  }
  for (int32_t k = 0; k < I; ++k) {
    inequalityLower_[k] = cl[inequalities[size_t(k)]];
    inequalityUpper_[k] = cu[inequalities[size_t(k)]];
  }
  for (int32_t j = 0; j < nf; ++j) {
    const int32_t i = free_[size_t(j)];
    freeLower_[j] = scale_[i] * lower_[i];
    freeUpper_[j] = scale_[i] * upper_[i];
  }

  if (E + I > 0) {
    std::vector<Eigen::Triplet<double, int32_t>> triplets;
    if (problem.hasConstraintsGradients()) {
      const GradientMatrix gradients = *problem.constraintsGradients();
      for (int32_t k = 0; k < E; ++k) {
        for (GradientMatrix::InnerIterator it(gradients, equalities[size_t(k)]); it; ++it)
          equality_(k, it.col()) = it.value();
      }
      for (int32_t k = 0; k < I; ++k) {
        for (GradientMatrix::InnerIterator it(gradients, inequalities[size_t(k)]); it; ++it) {
          if (it.value() != 0.0) triplets.emplace_back(k, int32_t(it.col()), it.value());
        }
      }
    } else {
      Eigen::VectorXd x = *problem.currentPoint();
      const Eigen::VectorXd c0 = *problem.constraintsValues();
      const Eigen::VectorXd resolution = *problem.variablesResolution();
      Eigen::VectorXd c;
      for (int32_t i = 0; i < n; ++i) {
        const double x0 = x[i];
        double xp = x0;
        // An integer variable moves by a whole unit, up if the bound allows it, else down; with no
        // room either way its column stays zero.
        if (types[size_t(i)].value() == CONTINUOUS) {
          xp = Numerics::finiteDifferencePoint(x0, lower_[i], upper_[i], 0, 0.1, resolution[i]);
        } else if (x0 + 1.0 <= upper_[i]) {
          xp = x0 + 1.0;
        } else if (x0 - 1.0 >= lower_[i]) {
          xp = x0 - 1.0;
        }
        if (xp == x0) continue;
        x[i] = xp;
        problem.evaluateConstraints(x, c);
        x[i] = x0;
        const double h = xp - x0;
        for (int32_t k = 0; k < E; ++k) equality_(k, i) = (c[equalities[size_t(k)]] - c0[equalities[size_t(k)]]) / h;
        for (int32_t k = 0; k < I; ++k) {
          const double g = (c[inequalities[size_t(k)]] - c0[inequalities[size_t(k)]]) / h;
          if (g != 0.0) triplets.emplace_back(k, i, g);
        }
      }
    }
    if (I > 0) inequality_.setFromTriplets(triplets.begin(), triplets.end());
    inequality_.makeCompressed();

    const Eigen::VectorXd x0 = *problem.currentPoint();
    const Eigen::VectorXd c0 = *problem.constraintsValues();
    for (int32_t k = 0; k < E; ++k) {
      // Removes the constant part of the linear function, and does so before the row is rescaled
      // because x0 is in the problem's units. For c = 2x + 3 at x0 = 1 the shift is 2 - 5 = -3, so
      // a target of 7 becomes 2x = 4.
      rhs[k] += equality_.row(k).dot(x0) - c0[equalities[size_t(k)]];
      equality_.row(k).array() /= scale_.transpose().array();
      const double mk = clampWidth(equality_.row(k).cwiseAbs().maxCoeff());
      rhs[k] /= mk;
      tol[k] /= mk;
      equality_.row(k) /= mk;
    }
    for (int32_t k = 0; k < I; ++k) {
      double d = 0.0, largest = 0.0;
      for (GradientMatrix::InnerIterator it(inequality_, k); it; ++it) d += it.value() * x0[it.col()];
      d -= c0[inequalities[size_t(k)]];
      for (GradientMatrix::InnerIterator it(inequality_, k); it; ++it) {
        it.valueRef() /= scale_[it.col()];
        largest = std::max(largest, std::fabs(it.value()));
      }
      const double mk = clampWidth(largest);
      if (finiteLower(inequalityLower_[k])) inequalityLower_[k] = (d + inequalityLower_[k]) / mk;
      if (finiteUpper(inequalityUpper_[k])) inequalityUpper_[k] = (d + inequalityUpper_[k]) / mk;
      for (GradientMatrix::InnerIterator it(inequality_, k); it; ++it) it.valueRef() /= mk;
    }
  }
  // Set after the rescaling loops, because rhs for these rows is already in scaled units.
  for (int32_t k = 0; k < F; ++k) equality_(E + k, frozen[size_t(k)]) = 1.0;

  bool bad = false;
  if (equality_.size() > 0) bad = !equality_.unaryExpr([](double v) { return definedValue(v) ? 0.0 : 1.0; }).isZero();
  for (int32_t k = 0; k < inequality_.nonZeros(); ++k) bad = bad || !definedValue(inequality_.valuePtr()[k]);
  if (bad) throw NaN_Inf_Problem("NaN/Inf responses detected in LINEAR constraints");

  center_ = Eigen::VectorXd::Zero(n);
  status = solveCentralPoint(rhs, tol);
  // On failure the projector, the updater and the plan are left unset.
  if (status != SUCCESS) return;

  if (E + F > 0) {
    logDebug(logger_, loggerData_, "RP: Got non-empty equalities set, contruct proper projector");
    const Eigen::MatrixXd transposed = equality_.transpose();
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(transposed);
    // Column pivoting puts the diagonal of R in falling order of size, so the rank is found by
    // cutting small entries from the end. A repeated equality adds nothing: two proportional rows
    // leave r = 1.
    int32_t r = int32_t(std::min(transposed.rows(), transposed.cols()));
    while (r > 0 && std::fabs(qr.matrixQR()(r - 1, r - 1)) <= kFltEps) --r;
    if (r == n) {
      logTrace(logger_, loggerData_, "RP: Rank is the same as ambient space dimensionality");
      failure = "the linear equalities and the variables whose ranges are too narrow to sample fix every coordinate";
      status = INVALID_PROBLEM;
      return;
    }
    if (r == 0) {
      logTrace(logger_, loggerData_, "RP: Rank is zero - something is TERRIBLY wrong with imposed equalities");
      failure = "the linear equalities are degenerate";
      status = INVALID_PROBLEM;
      return;
    }
    const Eigen::MatrixXd q = qr.householderQ();
    // From here on equality_ no longer holds the constraints: it is an n by r matrix whose
    // orthonormal columns span their normals, as randomDirection() and effectiveDimension()
    // expect.
    equality_ = q.leftCols(r);
    projector_ = true;
  }
  if (centerOnly) return;

  if (E > 0 || I > 0) {
    updater_ = std::make_shared<EigenSystemUpdater>(n);
    updater_->setStepTolerance(1.1920928955078125e-07);
    updater_->setResidualTolerance(1.1920928955078126e-11);
    if (initializeUpdater(generator, 2 * std::max(n, 5)) < n)
      logWarning(logger_, loggerData_, "RP: unable to properly initialize eigen-updater");
  }
  // An initial set of another dimension or without designs is treated as none. A volume of 1 leads
  // to a plan when there is a usable set, otherwise at least 2 are needed.
  const bool setCounts = initialSet && initialSet->dimension() == n && initialSet->size() != 0;
  if (volume < 2 && !(volume == 1 && setCounts)) return;
  buildInitialPlan(generator, volume, setCounts ? initialSet : nullptr);
}

Eigen::VectorXd RandomPolytope::center() const {
  std::shared_lock<std::shared_mutex> lock(centerMutex_);
  return center_;
}

// Adds x to the running mean and to the shape under one exclusive lock, so readers see the two in
// step. Three points with mean 2 and a new 6 give mean 3, and the shape gets the deviation 3 from
// that new mean, so the centre must change first. updater_ must exist.
void RandomPolytope::absorb(const Eigen::VectorXd& x) {
  std::unique_lock<std::shared_mutex> lock(centerMutex_);
  const double g = double(updater_->updateCount());
  center_ = (g * center_ + x) / (g + 1.0);
  updater_->update(std::max(g, 1.0) / (g + 1.0), 1.0 / (g + 1.0), x - center_);
}

// The first call on a thread starts its chain at the centre; later calls continue from the stored
// point. An empty vector marks a thread that has not started.
Eigen::VectorXd& RandomPolytope::workingPoint() {
  ThreadRecord& record = threads_.local();
  if (record.point.size() == 0) {
    std::shared_lock<std::shared_mutex> lock(centerMutex_);
    record.point = center_;
  }
  return record.point;
}

// Without a shape estimate this is n less the number of projector columns: five variables with one
// frozen give 4. With one, it is the number of eigenvalues clearly above zero.
int32_t RandomPolytope::effectiveDimension() {
  std::shared_lock<std::shared_mutex> lock(centerMutex_);
  if (!updater_) {
    if (!projector_) return dimension();
    return int32_t(equality_.rows() - equality_.cols());
  }
  const auto lambda = updater_->eigenvalues();
  int32_t count = 0;
  for (int k = 0; k < lambda->size(); ++k) count += ((*lambda)[k] > 0.0 && !nearZero((*lambda)[k])) ? 1 : 0;
  return count;
}

double RandomPolytope::samplingScale() {
  std::shared_lock<std::shared_mutex> lock(centerMutex_);
  if (updater_) {
    const auto lambda = updater_->eigenvalues();
    double sum = 0.0;
    int a = 0;
    for (int k = 0; k < lambda->size(); ++k) {
      const double l = (*lambda)[k];
      if (l > 0.0 && !nearZero(l)) {
        sum += std::log(l) - 2.0 * std::log(scale_[k]);
        ++a;
      }
    }
    return a > 0 ? std::exp(sum / (2.0 * a)) : 0.0;
  }
  double sum = 0.0;
  for (size_t j = 0; j < free_.size(); ++j)
    sum += std::log((freeUpper_[Eigen::Index(j)] - freeLower_[Eigen::Index(j)]) / scale_[free_[j]]);
  // The divisor is the square root of 12, since a uniform draw over width w has standard deviation
  // w / sqrt(12). A single free range of width 6 gives 1.73.
  return (free_.empty() ? 1.0 : std::exp(sum / double(free_.size()))) / 3.4641016151377544;
}

// Normalised normal draws give a direction uniform on the sphere; the shape stretches it along the
// long axes and the projector removes what would leave the equalities. A draw that vanishes in
// either step is repeated, and false is returned after max(n, 10) attempts.
bool RandomPolytope::randomDirection(Eigen::VectorXd& d, RandomGenerator& generator,
                                     EigenSystemUpdater* updater) const {
  const int32_t n = dimension();
  d.resize(n);
  for (int32_t attempt = 0; attempt < std::max(n, 10); ++attempt) {
    for (int32_t j = 0; j < n; ++j) d[j] = generator.normal(1.0);
    double h = d.norm();
    if (!nearZero(h)) d /= h;
    if (updater && !nearZero(h)) {
      // Updates of the shape happen under the exclusive center lock; reading it under the
      // shared one orders every read before the next update.
      std::shared_lock<std::shared_mutex> lock(centerMutex_);
      const auto lambda = updater->eigenvalues();
      const auto V = updater->eigenvectors();
      // A floor for the spread along thin axes, so the chain keeps moving along them. With a
      // largest deviation of 5 and the limit 100, no axis is weighted by less than 0.05.
      const double t = std::sqrt(std::max(0.0, lambda->maxCoeff())) / maximalEigenAsymmetry_;
      Eigen::VectorXd z = V->transpose() * d;
      for (int k = 0; k < z.size(); ++k) z[k] *= std::max(t, std::sqrt(std::max(0.0, (*lambda)[k])));
      d = *V * z;
      h = d.norm();
      if (nearZero(h)) continue;
      d /= h;
    }
    if (projector_) {
      // Follows the stretching, which can tilt the direction out of the equalities. For x + y
      // fixed the basis is (1, 1) / sqrt(2), and (1, 0) becomes (0.5, -0.5).
      d -= equality_ * (equality_.transpose() * d);
      const double f = d.norm();
      if (nearZero(f)) continue;
      d /= f;
    }
    return true;
  }
  return false;
}

// Finds how far t may go in x + t * d: tmin to tmax within the bounds, pmin to pmax within bounds
// widened by factor. Both intervals are made to contain 0, so rounding that puts x slightly
// outside does not turn them around.
RandomPolytope::Chord RandomPolytope::chord(const Eigen::VectorXd& x, const Eigen::VectorXd& d, double factor) const {
  Chord c{-kFltMax, kFltMax, -kFltMax, kFltMax};
  const auto limit = [&](double g, double v, double lo, double up) {
    if (nearZero(g)) return;
    // The widening is relative to the bound itself and goes outward for either sign: factor 2
    // turns [1, 4] into [0.5, 8] and [-4, -1] into [-8, -0.5], and leaves a bound of 0 in place.
    double lw = lo <= 0.0 ? lo * factor : lo / factor;
    double uw = up <= 0.0 ? up / factor : up * factor;
    if (g < 0.0) {
      std::swap(lo, up);
      std::swap(lw, uw);
    }
    c.tmin = std::min(0.0, std::max(c.tmin, (lo - v) / g));
    c.tmax = std::max(0.0, std::min(c.tmax, (up - v) / g));
    c.pmin = std::min(0.0, std::max(c.pmin, (lw - v) / g));
    c.pmax = std::max(0.0, std::min(c.pmax, (uw - v) / g));
  };
  if (inequality_.rows() > 0) {
    const Eigen::VectorXd gd = inequality_ * d;
    const Eigen::VectorXd gx = inequality_ * x;
    for (int k = 0; k < gd.size(); ++k) limit(gd[k], gx[k], inequalityLower_[k], inequalityUpper_[k]);
  }
  for (size_t j = 0; j < free_.size(); ++j) {
    const int32_t b = free_[j];
    limit(d[b], x[b], freeLower_[Eigen::Index(j)], freeUpper_[Eigen::Index(j)]);
  }
  return c;
}

// Proposes points on random chords until one falls within the bounds. A proposal outside is
// replaced by a uniform move within the chord and a new direction follows, so iterations grows
// with the part of the widened chord that lies outside. x is changed in place, even if a later
// direction fails.
RandomPolytope::HitAndRunResult RandomPolytope::hitAndRun(Eigen::VectorXd& x, RandomGenerator& generator,
                                                          double proposalFactor, double maxStep,
                                                          const std::shared_ptr<EigenSystemUpdater>& updater,
                                                          bool useUpdater, bool updateStatistics) {
  HitAndRunResult result;
  const int64_t side = std::max<int64_t>(dimension(), 100);
  const int64_t maxIter = side * side;
  Eigen::VectorXd d;
  for (int64_t i = 1;; ++i) {
    if (!randomDirection(d, generator, useUpdater ? updater.get() : nullptr)) {
      result.success = false;
      return result;
    }
    Chord c = chord(x, d, std::max(proposalFactor, 1.0));
    if (maxStep > 0.0) {
      for (double* t : {&c.tmin, &c.tmax, &c.pmin, &c.pmax}) *t = std::copysign(std::min(maxStep, std::fabs(*t)), *t);
    }
    // The last permitted round takes the middle of the chord, which lies within the bounds, so the
    // loop ends with a usable point.
    const double w = i == maxIter ? (c.tmin + c.tmax) / 2.0 : generator.uniform() * (c.pmax - c.pmin) + c.pmin;
    result.iterations += 1;
    if (c.tmin <= w && w <= c.tmax) {
      x += w * d;
      if (i == maxIter) {
        logWarning(LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::RandomLinkage)), nullptr,
                   qv::toolbox::text::classicFormat("H&R: maximal allowed iterations %1% REACHED!") % maxIter);
      }
      break;
    }
    x += (generator.uniform() * (c.tmax - c.tmin) + c.tmin) * d;
    if (i >= maxIter) break;
  }
  if (updateStatistics && updater) absorb(x);
  return result;
}

// Returns -1 on failure, otherwise the number of draws needed, at least 1, which reflects how much
// of the region enlarged by factor lies outside the bounds. Centre and plan points return 1.
int32_t RandomPolytope::generate(Eigen::VectorXd& out, const std::shared_ptr<RandomGenerator>& generator,
                                 double factor) {
  if (centerOnly_) {
    out = center();
    return 1;
  }
  ThreadRecord& record = threads_.local();
  Eigen::VectorXd& q = workingPoint();
  {
    std::shared_lock<std::shared_mutex> lock(centerMutex_);
    // Plan points stand for draws at factor 1, so any other factor goes past them. The cursor
    // belongs to the thread, so two threads can both receive the same plan points.
    if (std::fabs(factor - 1.0) <= (std::min(1.0, std::fabs(factor)) + 1.0) * kEps && !plan_.empty() &&
        size_t(record.cursor) < plan_.size()) {
      out = plan_[size_t(record.cursor)];
      record.cursor += 1;
      return 1;
    }
  }
  int32_t code;
  Eigen::VectorXd candidate = q;
  if (!updater_) {
    int32_t tries = 0;
    for (bool inside = false; !inside;) {
      ++tries;
      inside = true;
      for (size_t j = 0; j < free_.size() && inside; ++j) {
        const double sl = freeLower_[Eigen::Index(j)], su = freeUpper_[Eigen::Index(j)];
        // Uniform over the range stretched by factor about its middle: range [0, 1] and factor 2
        // give [-0.5, 1.5], where half the draws miss. One miss rejects the whole point, and the
        // count of tries goes back to the caller.
        const double v = (su - sl) * (factor / 2.0) * (2.0 * generator->uniform() - 1.0) + (sl + su) / 2.0;
        candidate[free_[j]] = v;
        inside = v >= sl && v <= su;
      }
      // A factor that is not finite never lands inside.
      if (!std::isfinite(factor)) return -1;
    }
    code = tries;
  } else {
    // Plain moves carry the chain away from the point given out last, 10 of them for three
    // variables and 16 for eight; the count reported comes from the one extra move made with
    // factor.
    const int32_t moves = 2 * std::max(dimension(), 5);
    for (int32_t k = 0; k < moves; ++k) {
      if (!hitAndRun(candidate, *generator, 1.0, -1.0, updater_, true, true).success) return -1;
    }
    const HitAndRunResult last = hitAndRun(candidate, *generator, factor, -1.0, updater_, true, true);
    if (!last.success) return -1;
    code = last.iterations;
  }
  // A point with a coordinate that is not finite is a failure; the chain keeps its point.
  if (!candidate.allFinite()) return -1;
  q = candidate;
  out = q;
  return code;
}

int32_t RandomPolytope::generateScaled(Eigen::VectorXd& point, std::shared_ptr<RandomGenerator> generator,
                                       double factor) {
  const int32_t code = generate(point, generator, factor);
  if (code < 0) return code;
  point.conservativeResize(dimension());
  // The division can round a point on a bound to just outside it; the clamp brings it back.
  // Integer variables are not rounded here.
  for (int32_t i = 0; i < dimension(); ++i) point[i] = std::min(upper_[i], std::max(lower_[i], point[i] / scale_[i]));
  return code;
}

int32_t RandomPolytope::generateScaled(double* point, std::shared_ptr<RandomGenerator> generator, double factor) {
  Eigen::VectorXd work(dimension());
  const int32_t code = generateScaled(work, std::move(generator), factor);
  // The caller's buffer must hold dimension() values and is left untouched on failure.
  if (code >= 0) std::copy(work.data(), work.data() + work.size(), point);
  return code;
}

// Squared smallest slack in scaled units; a point outside counts as 0. A row's slack is relative
// to its largest coefficient, not its length. With nothing to limit the point the result is
// kFltMax squared, which a double still holds.
double RandomPolytope::boundaryDistance2(const Eigen::VectorXd& x) const {
  double b = kFltMax;
  if (inequality_.rows() > 0) {
    const Eigen::VectorXd gx = inequality_ * x;
    for (int k = 0; k < gx.size(); ++k)
      b = std::min(b, std::min(std::max(0.0, inequalityUpper_[k] - gx[k]), std::max(0.0, gx[k] - inequalityLower_[k])));
  }
  for (size_t j = 0; j < free_.size(); ++j) {
    const double v = x[free_[j]];
    b = std::min(
        b, std::min(std::max(0.0, freeUpper_[Eigen::Index(j)] - v), std::max(0.0, v - freeLower_[Eigen::Index(j)])));
  }
  return b * b;
}

double RandomPolytope::distance2(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::MatrixXd& V,
                                 const Eigen::VectorXd& lambda) const {
  Eigen::VectorXd d = a - b;
  // Integer variables are compared after rounding in the problem's units: with scale 0.5, points
  // 1.1 and 0.9 become 2.2 and 1.8, both round to 2, and the difference is 0.
  for (int32_t i : integer_) d[i] = (std::rint(a[i] / scale_[i]) - std::rint(b[i] / scale_[i])) * scale_[i];
  if (V.size() == 0) {
    double sum = 0.0;
    for (size_t j = 0; j < free_.size(); ++j) {
      const double r = d[free_[j]] / std::max(kFltEps, freeUpper_[Eigen::Index(j)] - freeLower_[Eigen::Index(j)]);
      sum += r * r;
    }
    return sum;
  }
  if (lambda.size() == 0) return 0.0;
  const Eigen::VectorXd y = V.transpose() * d;
  // Squared distance in units of the spread: a difference of 2 along an axis with eigenvalue 4
  // counts as 1. The entries of lambda must be positive and match the columns of V.
  return (y.array().square() / lambda.array()).sum();
}

}  // namespace qx::opt
