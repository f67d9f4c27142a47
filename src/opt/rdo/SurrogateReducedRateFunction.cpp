/*
 * Replaces a costly reduced rate by a cheap approximation. The constructor settles the range and
 * centre of the one or two levels and recognises the constant case. construct() samples the exact
 * rate through exactAt() or exactAlong() and fits a spline or a scattered-point model to the
 * samples. value() answers from the constant, else from the installed model, else exactly. The
 * exact paths meet in the virtual exactRate(), and model_, guarded by modelMutex_, is what a
 * building thread shares with the reading ones.
 */
#include "opt/rdo/SurrogateReducedRateFunction.h"

#include "opt/common/KDTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/rdo/CubicSpline.h"
#include "opt/rdo/HullDoE.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace qx {
namespace opt {
namespace {

const double kInfinity = 3.4028234663852886e38;
const double kSame = 2.220446049250313e-12;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isDefined(double v) { return std::isfinite(v) && std::fabs(v) <= kInfinity; }

// Both ends of a range that agree to a tenth of single precision become their midpoint.
bool collapseRange(double& lower, double& upper) {
  // The added 1 keeps the tolerance positive near zero. Ends 1 and 1 + 1e-8 differ by less than (1
  // + 1) * 0.1 * 1.19e-7 = 2.4e-8 and merge. Both ends receive the identical value, which is what
  // lets collapsed() compare them with ==.
  if (std::fabs(upper - lower) <= (std::min(std::fabs(lower), std::fabs(upper)) + 1) * 0.1 * 1.1920928955078125e-07) {
    lower = upper = (lower + upper) * 0.5;
    return true;
  }
  return false;
}

double clampCentre(double centre, double lower, double upper) {
  const double c = std::min(upper, centre);
  return c > lower ? c : lower;
}

}  // namespace

// ---- the one-level model: a natural cubic spline over a grid of levels ----

class SurrogateReducedRateFunction::Model1D : public ModelInterface {
 public:
  // Samples along level k of the owner over [lo, hi], the centre m taken as 0.
  Model1D(const SurrogateReducedRateFunction* owner, int k, int budget, double lo, double hi, double m) {
    std::map<double, double> grid{{m, 0.0}};
    // Budget 3 over [0, 1] with centre 0.5 gives step 0.25 and samples at 0.625, 0.875, 0.375 and
    // 0.125: half a step off the centre, then a whole step apart.
    const double step = (hi - lo) / (budget + 1);
    auto sample = [&](double t) {
      const double v = owner->exactAlong(k, t);
      if (isDefined(v)) grid.emplace(t, v);
    };
    // A budget below -1 gives a negative step, with which these loops would move away from their
    // end and not stop.
    if (step > 0) {
      for (double t = m + step / 2; t < hi; t += step) sample(t);
      for (double t = m - step / 2; t > lo; t -= step) sample(t);
    }
    // The loops stop short of the ends. Repeating the outermost value there stretches the grid
    // over the whole range, since the spline throws for a level outside its grid. When the centre
    // lies on an end, that end is already a knot and keeps 0.
    if (grid.begin()->first > lo) grid.emplace(lo, grid.begin()->second);
    if (grid.rbegin()->first < hi) grid.emplace(hi, grid.rbegin()->second);
    for (const auto& kv : grid) {
      knots_.push_back(kv.first);
      values_.push_back(kv.second);
    }
    spline_ = std::make_shared<CubicSpline>(knots_.data(), values_.data(), static_cast<int>(knots_.size()));
  }

  double evaluate(const double* levels) const override {
    return spline_->evaluate(knots_.data(), values_.data(), levels[0]);
  }

  const std::vector<double>& knots() const { return knots_; }

 private:
  std::vector<double> knots_;
  std::vector<double> values_;
  std::shared_ptr<CubicSpline> spline_;
};

// ---- the two-level model: a quadratic trend and weighted residuals ----

class SurrogateReducedRateFunction::Model2D : public ModelInterface, public DesignArchiveVisitorInterface {
 public:
  // Builds in two passes, the first without a hull, the second with the hull of the low-rate
  // points found by the first, if there are any. visit() takes the exact rate of a new design and
  // gathers rows for the trend; after an accepted fit the tree holds residuals instead of rates.
  Model2D(const SurrogateReducedRateFunction* owner, int budget, const double* lower, const double* upper,
          const double* centre)
      : owner_(owner), tree_(2, &Model2D::coordinate) {
    const RDOArchiveEntry& entry = *owner->entry();
    const int32_t sampleSize = entry.sampleSize();
    // construct() has refused an entry without samples, so the divisor is at least 1. With 100
    // samples the fit takes rates below 0.02 and the hull those below 0.01.
    level_ = 2.0 / static_cast<double>(sampleSize);
    coefficients_ = Eigen::VectorXd::Zero(5);

    auto generator = std::make_shared<MyRandomGenerator>();
    generator->setSeed(static_cast<uint32_t>(entry.cheapObjectives().size()) +
                       static_cast<uint32_t>(entry.cheapConstraints().size()) +
                       static_cast<uint32_t>(entry.sample()->observablesCount()) + static_cast<uint32_t>(sampleSize));
    auto options = std::make_shared<OptionsList>(Registry::instance());
    auto builder = std::make_shared<SurrogateModelBuilder>(options, nullptr, false);
    auto archive = std::make_shared<LightDesignArchive>(2, 100000, 1000);

    // The centre and its two moves to the nearer bound: known before any visit, so they
    // take part in neither the fit nor the hull.
    auto seed = [&](const Eigen::Vector2d& p) {
      tree_.insert(Record{owner->exactAt(p.data()), p[0], p[1]});
      DesignArchiveEntry e{Eigen::VectorXd(p)};
      archive->insertIfNotFull(e);
    };
    const Eigen::Vector2d c(centre[0], centre[1]);
    seed(c);
    for (int k = 0; k < 2; ++k) {
      Eigen::Vector2d p = c;
      p[k] = centre[k] - lower[k] <= upper[k] - centre[k] ? lower[k] : upper[k];
      seed(p);
    }

    designMatrix_ = Eigen::MatrixXd::Zero(2 * std::max(budget, 0), 5);
    rightHandSide_ = Eigen::VectorXd::Zero(designMatrix_.rows());
    hull::PointSet lowPoints;
    // Lent to visit() for the first pass. The pointer is cleared before the second pass, so that
    // its designs no longer change the set, and before the local goes out of scope.
    lowPoints_ = &lowPoints;

    auto pass = [&](std::shared_ptr<hull::Hull> hull) {
      auto problem = std::make_shared<hull::HullDoE>(std::move(hull), lower, upper);
      const int volume = archive->size() + budget;
      const auto result = builder->generateInitialTrainingSet(
          SurrogateModelFactory::HQFT_APPROX_MODEL, -1, problem, nullptr, nullptr, volume, volume, generator, nullptr,
          nullptr, -1.0, nullptr, nullptr, true, nullptr, nullptr, archive, archive, nullptr, false);
      if (result.status != OptimizerStatusEnum::SUCCESS) throw Exception("Unable to get initial DoE plan");
      // Both passes hand over the whole archive, so the second meets the designs of the first
      // again; visit() recognises them by distance and does not pay for their exact rate twice.
      archive->accept(this);
    };
    pass(nullptr);
    std::shared_ptr<hull::Hull> lowHull;
    if (!lowPoints.empty()) lowHull = hull::computeConvexHull(lowPoints);
    lowPoints_ = nullptr;
    pass(lowHull);
    lowHull.reset();

    if (rowCount_ >= 6) {
      const Eigen::MatrixXd a = designMatrix_.topRows(rowCount_);
      const Eigen::VectorXd b = rightHandSide_.head(rowCount_);
      LSSolver solver(a, LSSolverEnums::GENERIC, nullptr, false, nullptr);
      Eigen::VectorXd solution;
      const LSSolver::Status status = solver.solve(a, b, solution, nullptr);
      // The quadratic part has the matrix (s0, s2; s2, s1), and a positive determinant means
      // curvature of one sign in every direction. Coefficients 2, 3, 1 pass with 6 > 1; 2, 3, 3
      // describe a saddle, 6 < 9, and the trend stays zero.
      const bool accepted = status.value() == LSSolverEnums::SUCCESS && solution.size() == 5 &&
                            solution[0] * solution[1] > solution[2] * solution[2];
      if (accepted) {
        coefficients_ = solution;
        // Runs after coefficients_ is set, as trend() reads it. The seeds are included although
        // they took no part in the fit, because evaluate() adds the trend back whichever records
        // it uses.
        for (const Record& r : tree_) r.value -= trend(r.x, r.y);
      }
    }
    designMatrix_.resize(0, 0);
    rightHandSide_.resize(0);
  }

  double evaluate(const double* levels) const override {
    const double x = levels[0], y = levels[1];
    const Record probe{0.0, x, y};
    const auto nearest = tree_.findNearest(probe);
    if (nearest.first == tree_.end()) return kNaN;
    const double t = trend(x, y);
    if (nearest.second <= kSame) return t + nearest.first->value;
    // Twice the nearest distance ensures a neighbour in range far from the samples; the mean
    // distance brings in more of them where samples are dense.
    const double radius = std::max(meanNearestDistance_, 2 * nearest.second);
    std::vector<std::pair<double, double>> weighted;
    tree_.visitWithinRange(probe, radius, [&](const Record& r) {
      weighted.emplace_back(1.0 / ((x - r.x) * (x - r.x) + (y - r.y) * (y - r.y)), r.value);
    });
    if (weighted.empty()) return kNaN;
    // Weights are taken relative to the largest, which keeps the sums moderate close to a sample.
    // Residuals 0.1 at distance 1 and 0.3 at distance 2 get weights 1 and 0.25 and give 0.175 /
    // 1.25 = 0.14.
    double top = 0.0;
    for (const auto& w : weighted) top = std::max(top, w.first);
    double sw = 0.0, swv = 0.0;
    for (const auto& w : weighted) {
      sw += w.first / top;
      swv += w.first / top * w.second;
    }
    return t + swv / sw;
  }

  void visit(const DesignArchiveEntry& entry) override {
    // Every design beyond the rows is dropped: the fit cannot take it.
    if (rowCount_ >= designMatrix_.rows()) return;
    const double x = entry.x[0], y = entry.x[1];
    const Record probe{0.0, x, y};
    const auto nearest = tree_.findNearest(probe);
    const double dist = nearest.first == tree_.end() ? std::numeric_limits<double>::infinity() : nearest.second;
    if (dist <= kSame) return;
    const double v = owner_->exactAt(entry.x.data());
    // Running mean of the distance to the nearest design held so far, measured before the
    // insertion, which would make it zero. Mean 0.2 over two visits and a new distance 0.5 give
    // 0.3.
    meanNearestDistance_ = (visitedCount_ * meanNearestDistance_ + dist) / (visitedCount_ + 1);
    ++visitedCount_;
    tree_.insert(Record{v, x, y});
    if (v < level_) {
      // The column order, with the doubled mixed term, must match trend() and the determinant test
      // on the solution.
      designMatrix_.row(rowCount_) << x * x, y * y, 2 * x * y, x, y;
      rightHandSide_[rowCount_] = v;
      ++rowCount_;
      if (lowPoints_ && v < 0.5 * level_) lowPoints_->emplace(x, y);
    }
  }

  int rowCount() const { return rowCount_; }
  const Eigen::VectorXd& coefficients() const { return coefficients_; }

 private:
  struct Record {
    // The exact rate until the fit, then the residual from the trend. It is mutable so that it can
    // be rewritten in place; the coordinates that order the tree do not change.
    mutable double value;
    double x;
    double y;
  };
  static double coordinate(const Record& r, int i) { return i == 0 ? r.x : r.y; }
  double trend(double x, double y) const {
    const Eigen::VectorXd& c = coefficients_;
    return c[0] * x * x + c[1] * y * y + c[2] * 2 * x * y + c[3] * x + c[4] * y;
  }

  const SurrogateReducedRateFunction* owner_;
  double level_ = 0.0;
  KDTree::KDTree<Record> tree_;
  double meanNearestDistance_ = 0.0;
  int32_t visitedCount_ = 0;
  Eigen::VectorXd coefficients_;
  // Construction only.
  Eigen::MatrixXd designMatrix_;
  Eigen::VectorXd rightHandSide_;
  int rowCount_ = 0;
  hull::PointSet* lowPoints_ = nullptr;
};

// ---- the function ----

SurrogateReducedRateFunction::SurrogateReducedRateFunction(std::shared_ptr<RDOArchiveEntry> entry,
                                                           RateFunctionReductionPtr objectiveReductor,
                                                           RateFunctionReductionPtr constraintReductor,
                                                           const double* objectiveLower, const double* objectiveUpper,
                                                           const double* constraintLower,
                                                           const double* constraintUpper)
    : entry_(std::move(entry)),
      objectiveReductor_(std::move(objectiveReductor)),
      constraintReductor_(std::move(constraintReductor)) {
  if (!entry_) throw Exception("Reduced rate function without an archive entry");
  const int d = (objectiveReductor_ ? 1 : 0) + (constraintReductor_ ? 1 : 0);
  if (d == 0) throw Exception("Reduced rate function without reductions");
  lowerLevels_.resize(d);
  upperLevels_.resize(d);
  centerLevels_.resize(d);
  // Level k: the given ends, else the extremes of the reduction over the sample box (the
  // current level when there is no expensive response of the kind).
  int k = 0;
  // Fills slot k and moves on, so the two calls below must keep the order objective, constraint in
  // which points are read. isConstant_ starts true, and one range that does not collapse clears
  // it.
  auto range = [&](bool objective, const double* fixedLower, const double* fixedUpper) {
    const RateFunctionReductionPtr f = objective ? objectiveReductor_ : nullptr;
    const RateFunctionReductionPtr c = objective ? nullptr : constraintReductor_;
    const double current =
        objective ? entry_->nominalObjectiveReduction(f) : entry_->nominalConstraintReduction(c);
    const bool sampled = (objective ? entry_->expensiveObjectivesCount() : entry_->expensiveConstraintsCount()) != 0;
    double lo = fixedLower ? *fixedLower : (sampled ? entry_->minimalReduction(f, c) : current);
    double hi = fixedUpper ? *fixedUpper : (sampled ? entry_->maximalReduction(f, c) : current);
    if (!collapseRange(lo, hi)) isConstant_ = false;
    lowerLevels_[k] = lo;
    upperLevels_[k] = hi;
    centerLevels_[k] = clampCentre(current, lo, hi);
    ++k;
  };
  if (objectiveReductor_) range(true, objectiveLower, objectiveUpper);
  if (constraintReductor_) range(false, constraintLower, constraintUpper);
  // While the constructor runs, the virtual exactRate() resolves to this class's version, so the
  // constant comes from the entry even when a subclass overrides it.
  if (isConstant_) constantValue_ = exactAt(lowerLevels_.data());
}

SurrogateReducedRateFunction::~SurrogateReducedRateFunction() = default;

bool SurrogateReducedRateFunction::hasModel() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(modelMutex_);
  return model_ != nullptr;
}

double SurrogateReducedRateFunction::exactRate(double objectiveLevel, double constraintLevel) const {
  return entry_->reductionRate(objectiveLevel, objectiveReductor_, constraintLevel, constraintReductor_);
}

double SurrogateReducedRateFunction::exactAt(const double* point) const {
  if (objectiveReductor_ && constraintReductor_) return exactRate(point[0], point[1]);
  return objectiveReductor_ ? exactRate(point[0], 0.0) : exactRate(0.0, point[0]);
}

double SurrogateReducedRateFunction::exactAlong(int k, double t) const {
  Eigen::VectorXd point = lowerLevels_;
  point[k] = t;
  return exactAt(point.data());
}

double SurrogateReducedRateFunction::value(const double* point) const {
  if (isConstant_) return constantValue_;
  {
    boost::shared_lock<qx::opt::SharedMutex> lock(modelMutex_);
    if (model_) {
      const double v = model_->evaluate(dimension() == 2 && collapsed(0) ? point + 1 : point);
      // The spline can dip below zero between knots. NaN needs its own branch because
      // std::max(0.0, NaN) gives 0.
      return std::isnan(v) ? v : std::max(0.0, v);
    }
  }
  // The lock is released before these slow calls. The collapsed level is taken from its range, not
  // from the point, so whatever the caller put in that slot has no effect.
  if (dimension() == 2 && collapsed(0)) return exactRate(lowerLevels_[0], point[1]);
  if (dimension() == 2 && collapsed(1)) return exactRate(point[0], lowerLevels_[1]);
  return exactAt(point);
}

bool SurrogateReducedRateFunction::construct(int budget, const std::shared_ptr<OptionsList>&, const LoggerPtr& logger,
                                             const LoggerDataPtr& loggerData) {
  if (isConstant_) return true;
  logTrace(logger, loggerData, "Start constructing surrogated reduced rate function");
  {
    boost::unique_lock<qx::opt::SharedMutex> lock(modelMutex_);
    // Dropped before sampling starts, so a build that throws leaves no outdated model behind and
    // readers get exact values in the meantime.
    model_.reset();
  }
  // Without samples there is no rate to model (and no level of low values).
  if (entry_->sampleSize() < 1) {
    logTrace(logger, loggerData, "Done  constructing surrogated reduced rate function, status FAILED");
    return false;
  }
  std::shared_ptr<const ModelInterface> model;
  if (dimension() == 1) {
    model = std::make_shared<Model1D>(this, 0, budget, lowerLevels_[0], upperLevels_[0], centerLevels_[0]);
  } else if (!collapsed(0) && !collapsed(1)) {
    model = std::make_shared<Model2D>(this, budget, lowerLevels_.data(), upperLevels_.data(), centerLevels_.data());
  } else {
    const int k = collapsed(0) ? 1 : 0;
    model = std::make_shared<Model1D>(this, k, budget, lowerLevels_[k], upperLevels_[k], centerLevels_[k]);
  }
  logTrace(logger, loggerData,
           qv::toolbox::text::classicFormat("Done  constructing surrogated reduced rate function, status %1%") %
               (model ? "OK" : "FAILED"));
  boost::unique_lock<qx::opt::SharedMutex> lock(modelMutex_);
  model_ = model;
  return model_ != nullptr;
}

}  // namespace opt
}  // namespace qx
