/*
 * Scores candidate points for three kinds of design of experiments, a larger score being better.
 * The adaptive criterion compares the surrogate's value with a simple model and damps the result
 * near undefined points. The contour and regular criteria add up penalties over the nearest data
 * and undefined points and return the negated sum. Options are registered first, then read in the
 * constructors, which also fix the contour constants and build the first metric of the regular
 * criterion. That metric is the state replaced later: updateMetric computes it without the lock
 * and swaps it in under an exclusive one, while evaluations read it under a shared one.
 */
#include "opt/doe/DoECriteria.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace qx::opt {

namespace {

// Relative tolerance for comparing the scale factor with 7 and the two bounds of a variable with
// each other.
constexpr double kEps = 2.220446049250313e-12;
// Floor of the distances that get inverted: 1/kFloatEps² is about 7e13, so a point lying on a
// design gets a huge but finite penalty.
constexpr double kFloatEps = 1.1920928955078125e-7;
const std::string kAdaptive = "/DoE/Criterion/Adaptive/";
const std::string kContour = "/DoE/Criterion/Contour/";
const std::string kRegular = "/DoE/Criterion/Regular/";
const char* const kClusterText = "Should we cluster NaN/Inf set?";

// T is deduced from value and becomes the type of the option: 1.0 registers a double and true a
// bool, as getDouble and getBool expect. A plain 1 would register an int.
template <class T>
void add(Registry& registry, const std::string& name, const T& value, std::shared_ptr<const OptionValidator> validator,
         const char* description) {
  registry.registerOption<T>(name, value, std::move(validator))->setDescription(description);
}

std::shared_ptr<const OptionValidator> closed(double lower, double upper) {
  return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
}

// Up to 8 variables the count stays at 50; from 9 on it grows by 6 a variable, 54 for 9.
int neighbourCount(Eigen::Index n) { return std::max(50, 6 * int(n)); }

// (α, coefficient, exponent) of the contour criterion's power law, α = 1.0 … 7.0 by 0.1.
constexpr std::array<std::array<double, 3>, 61> kContourTable = {{
    {1.0, 0.411523, 2.00903},     {1.1, 0.395244, 2.0148},      {1.2, 0.37808, 2.0228},
    {1.3, 0.360133, 2.03337},     {1.4, 0.341552, 2.04666},     {1.5, 0.322493, 2.06276},
    {1.6, 0.303149, 2.08162},     {1.7, 0.283727, 2.10312},     {1.8, 0.264434, 2.12705},
    {1.9, 0.245467, 2.15318},     {2.0, 0.22701, 2.18125},      {2.1, 0.209222, 2.21099},
    {2.2, 0.192205, 2.2422},      {2.3, 0.176087, 2.27453},     {2.4, 0.16091, 2.30782},
    {2.5, 0.146705, 2.34191},     {2.6, 0.133488, 2.3766},      {2.7, 0.121245, 2.41177},
    {2.8, 0.109972, 2.44718},     {2.9, 0.0996041, 2.48288},    {3.0, 0.0901623, 2.51838},
    {3.1, 0.081484, 2.55431},     {3.2, 0.0736505, 2.58967},    {3.3, 0.0665181, 2.62503},
    {3.4, 0.0600172, 2.66052},    {3.5, 0.0541571, 2.69555},    {3.6, 0.0489106, 2.72973},
    {3.7, 0.0441248, 2.76416},    {3.8, 0.039802, 2.79832},     {3.9, 0.0359398, 2.83164},
    {4.0, 0.0324272, 2.86507},    {4.1, 0.0293188, 2.89717},    {4.2, 0.0264858, 2.92947},
    {4.3, 0.02395, 2.96103},      {4.4, 0.0215578, 2.99465},    {4.5, 0.0195351, 3.02475},
    {4.6, 0.0176993, 3.05475},    {4.7, 0.0160406, 3.08445},    {4.8, 0.0145658, 3.11307},
    {4.9, 0.013225, 3.1416},      {5.0, 0.0119114, 3.1737},     {5.1, 0.0109102, 3.19794},
    {5.2, 0.00991286, 3.22575},   {5.3, 0.00890732, 3.25837},   {5.4, 0.00815899, 3.28233},
    {5.5, 0.00748732, 3.30539},   {5.6, 0.00674476, 3.3365},    {5.7, 0.00615857, 3.36155},
    {5.8, 0.00572721, 3.37872},   {5.9, 0.00509618, 3.41465},   {6.0, 0.00465752, 3.43905},
    {6.1, 0.00440838, 3.44877},   {6.2, 0.00397759, 3.47843},   {6.3, 0.00365151, 3.50087},
    {6.4, 0.00339967, 3.51752},   {6.5, 0.00312444, 3.53943},   {6.6, 0.00280059, 3.57134},
    {6.7, 0.00253668, 3.59903},   {6.8, 0.00237661, 3.61291},   {6.9, 0.00222342, 3.62759},
    {7.0, 0.00198982, 3.65979},
}};

double normalCdf(double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); }
double normalDensity(double t) { return std::exp(-0.5 * t * t) / std::sqrt(2 * M_PI); }

// The neighbours of x among the data and, when they exist, the undefined points.
void neighbours(const Eigen::VectorXd& x, const std::shared_ptr<LightDesignArchive>& data,
                const std::shared_ptr<LightDesignArchive>& undefined, std::vector<DesignArchiveEntry>& list) {
  // k is asked of each archive separately, so the list can hold up to 2k entries, and an undefined
  // point weighs as much as a design in the averages taken over it.
  const int k = neighbourCount(x.size());
  findNearestNeighbours(x, data, list, k);
  if (undefined) {
    std::vector<DesignArchiveEntry> more;
    findNearestNeighbours(x, undefined, more, k);
    list.insert(list.end(), more.begin(), more.end());
  }
}

}  // namespace

// ---- adaptive ----

AdaptiveDoECriterion::AdaptiveDoECriterion(const std::shared_ptr<OptionsList>& options,
                                           std::shared_ptr<SimpleModelInterface> model,
                                           std::shared_ptr<LightDesignArchive> undefinedPoints)
    : DoECriterionInterface(std::move(undefinedPoints), options->getBool(kAdaptive + "nan_set_clustering")),
      nanRepulsiveFactor_(options->getDouble(kAdaptive + "nan_repulsive_factor")),
      model_(std::move(model)) {
  // evaluate and the size queries dereference the model unchecked, so a null one is refused here.
  if (!model_) throw Exception("Cannot create simple model");
}

void AdaptiveDoECriterion::registerOptions(Registry& r) {
  add(r, kAdaptive + "nan_repulsive_factor", 1.0, closed(0.0, 10000.0), "Repulsion from NaN factor");
  add(r, kAdaptive + "nan_set_clustering", true, nullptr, kClusterText);
}

double AdaptiveDoECriterion::undefinedRepulsion(const Eigen::VectorXd& x, double d) const {
  const auto undefined = undefinedPoints();
  if (!undefined) return 1.0;
  double a = clusterUndefined() ? clusterAttenuation(x) : 1.0;
  // Without a positive mean distance, as with too few designs, the length falls back to 1 before
  // the factor scales it. A factor of 0 makes the length 0; each point found then contributes a
  // factor of 1, which means no repulsion.
  const double l = (d > 0 ? d : 1.0) * nanRepulsiveFactor_;
  std::vector<DesignArchiveEntry> near;
  // Points beyond 5ℓ can be left out because each would change the product by a fraction below
  // exp(−25), about 1.4e-11.
  undefined->neighbors(x, &near, 0.0, std::nextafter(5 * l, std::numeric_limits<double>::infinity()));
  for (const DesignArchiveEntry& p : near) {
    const double q = l > 0 ? ((x - p.x) / l).squaredNorm() : std::numeric_limits<double>::infinity();
    // On an undefined point q is 0 and the whole product becomes 0; at distance ℓ the factor is 1
    // − 1/e, about 0.63.
    a *= 1 - std::exp(-q);
  }
  return a;
}

double AdaptiveDoECriterion::evaluate(const Eigen::VectorXd& x, double value, double error, int32_t responseIndex) {
  const double c = model_->evaluate(x, responseIndex);
  const double d = model_->archive()->meanDistance();
  // The base test is named explicitly because this class's own isTrustable also rejects values
  // near 0, and 0 is a legitimate prediction.
  if (!DoECriterionInterface::isTrustable(c)) return 1.0 / undefinedRepulsion(x, d);
  const double s = model_->responseScale(responseIndex);
  // Value 5 with error 2 against a prediction of 2 and a scale of 2 gives (9 + 4)/4 = 3.25; a
  // repulsion of 0.5 halves it to 1.625.
  return ((value - c) * (value - c) + error * error) / (s * s) * undefinedRepulsion(x, d);
}

// The criterion keeps no data archive of its own: size and distances come from the archive of the
// simple model.
int32_t AdaptiveDoECriterion::dataSize() const { return model_->archive()->size(); }
double AdaptiveDoECriterion::minimalDistance() const { return model_->archive()->minimalDistance(); }
double AdaptiveDoECriterion::meanDistance() const { return model_->archive()->meanDistance(); }

bool AdaptiveDoECriterion::isTrustable(double value) const {
  return DoECriterionInterface::isTrustable(value) && std::fabs(value) > 1.1920928955078125e-6;
}

bool AdaptiveDoECriterion::isEmpty() const { return model_->isEmpty() && undefinedPointsCount() == 0; }

// ---- contour ----

ContourDoECriterion::ContourDoECriterion(const std::shared_ptr<OptionsList>& options, double level,
                                         std::shared_ptr<LightDesignArchive> dataArchive,
                                         std::shared_ptr<LightDesignArchive> undefinedPoints)
    : DoECriterionInterface(std::move(undefinedPoints), options->getBool(kContour + "nan_set_clustering")),
      level_(level),
      dataArchive_(std::move(dataArchive)) {
  if (!dataArchive_) throw Exception("Contour DoE criterion without a data archive");
  const double alpha = options->getDouble(kContour + "scale_factor");
  const auto& last = kContourTable.back();
  // The intervals searched below exclude their upper end, so 7 would fall into none of them; the
  // last row is matched here first, within about 1.8e-11.
  if (std::fabs(alpha - 7.0) <= (std::min(std::fabs(alpha), 7.0) + 1) * kEps) {
    coefficient_ = last[1];
    exponent_ = last[2];
  } else {
    for (size_t i = 0; i + 1 < kContourTable.size(); ++i) {
      const auto& a = kContourTable[i];
      const auto& b = kContourTable[i + 1];
      if (a[0] <= alpha && alpha < b[0]) {
        // Both constants are interpolated linearly between neighbouring rows. For 2.04, t is 0.4,
        // which gives the coefficient 0.2198948 and the exponent 2.193146.
        const double t = (alpha - a[0]) / (b[0] - a[0]);
        coefficient_ = a[1] + t * (b[1] - a[1]);
        exponent_ = a[2] + t * (b[2] - a[2]);
        break;
      }
    }
    // Every coefficient in the table is positive, so the initial −1 survives only if no interval
    // matched; a NaN scale factor ends here too.
    if (coefficient_ < 0) throw InvalidOption("Contour DoE criterion: scale factor outside [1, 7]");
  }
  // Closed form of the integral of (α² − t²)·φ(t) from −α to α. It is positive for α ≥ 1, so the
  // logarithm is finite: α = 2 gives about 3.08 and a logarithm of about 1.125.
  const double e = (alpha * alpha - 1) * (normalCdf(alpha) - normalCdf(-alpha)) + alpha * normalDensity(alpha) +
                   alpha * normalDensity(-alpha);
  logNormaliser_ = -std::log(e);
}

void ContourDoECriterion::registerOptions(Registry& r) {
  // The permitted range is the span of kContourTable; widening it needs more rows, or the
  // constructor throws.
  add(r, kContour + "scale_factor", 2.0, closed(1.0, 7.0), "Scale factor of contour estimation criterion");
  add(r, kContour + "nan_set_clustering", true, nullptr, kClusterText);
}

double ContourDoECriterion::evaluate(const Eigen::VectorXd& x, double value, double error, int32_t) {
  // The floor keeps the division below finite when the surrogate reports no error.
  const double s = std::max(1e-5, error);
  const double u = std::fabs((value - level_) / s);
  // At the level u is 0 and f is just logNormaliser_, which is negative for the default scale
  // factor 2, so a larger error scores better there. With that factor f turns positive once the
  // value lies more than about 2.08 errors from the level, and a larger f lowers the score.
  const double f = coefficient_ * std::pow(u, exponent_) + logNormaliser_;
  const auto undefined = undefinedPoints();
  std::vector<DesignArchiveEntry> list;
  neighbours(x, dataArchive_, undefined, list);
  // h is the length unit of the space-filling term: the data's mean distance if there are two
  // designs or more, else that of at least two undefined points, else 1. The −1 stands for not yet
  // known.
  double h = -1;
  if (undefined && undefined->size() >= 2) h = undefined->meanDistance();
  const double p = clusterPenalty(x);
  double g = 0.01 * p + s * s * f;
  if (!list.empty()) {
    if (dataArchive_->size() > 1)
      h = dataArchive_->meanDistance();
    else if (!(h > 0))
      h = 1;
    double o = 0;
    for (const DesignArchiveEntry& e : list) {
      // With h = 2 and neighbours at distances 1 and 4 the squares are 4 and 0.25, their mean
      // 2.125, and the term adds 0.02125 to the penalty.
      const double r = h / std::max((x - e.x).norm(), kFloatEps);
      o += r * r;
    }
    g += 0.01 * o / double(list.size());
  }
  return -g;
}

int32_t ContourDoECriterion::dataSize() const { return dataArchive_->size(); }
double ContourDoECriterion::minimalDistance() const { return dataArchive_->minimalDistance(); }
double ContourDoECriterion::meanDistance() const { return dataArchive_->meanDistance(); }

// ---- regular ----

RegularDoECriterion::RegularDoECriterion(const std::shared_ptr<OptionsList>& options,
                                         std::shared_ptr<LightDesignArchive> dataArchive, double attraction,
                                         const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                         const std::vector<int>& integerIndices,
                                         const Eigen::VectorXd& constraintLower,
                                         const Eigen::VectorXd& constraintUpper, double tolerance,
                                         std::shared_ptr<LightDesignArchive> undefinedPoints)
    : DoECriterionInterface(std::move(undefinedPoints), options->getBool(kRegular + "nan_set_clustering")),
      boxRepulsionFactor_(constraintLower.size() == 0 ? options->getDouble(kRegular + "box_repulsion_factor") : 0.0),
      maxEigenRatio_(options->getDouble(kRegular + "max_eigen_ratio")),
      eigenRegulator_(options->getDouble("/Adapters/DesignArchive/eigenstructure_regulator")),
      attract_(attraction > 0),
      attractionWeight_(std::fabs(attraction)),
      lower_(lower),
      upper_(upper),
      integerIndices_(integerIndices),
      dataArchive_(std::move(dataArchive)) {
  // The initializers have already settled two switches: a constraint bound sets the box repulsion
  // to 0, which turns that term off in evaluate, and a negative attraction keeps its magnitude but
  // disables the pull.
  if (!dataArchive_) throw Exception("Regular DoE criterion without a data archive");
  if (lower_.size() != upper_.size()) throw Exception("Regular DoE criterion: bounds of different lengths");
  // metricDistanceLocked uses these indices on the coordinates without checking them.
  for (int i : integerIndices_)
    if (i < 0 || i >= dataArchive_->dimension()) throw Exception("Regular DoE criterion: integer index out of range");
  // Comes last because it reads the archive, the box and the eigenvalue settings. The method is
  // virtual, but a call from this constructor runs this class's version.
  updateMetric(constraintLower, constraintUpper, tolerance);
}

// The constructor also reads the design archive's eigenstructure_regulator, which lies outside
// this prefix and is not registered by this method.
void RegularDoECriterion::registerOptions(Registry& r) {
  add(r, kRegular + "box_repulsion_factor", 0.1, closed(1.1920928955078125e-7, 0.5),
      "Penalized relative distance to box bounds, active in unconstrained case only");
  add(r, kRegular + "max_eigen_ratio", 10000.0, closed(1.0, 100000.0), "Maximal allowed eigen asymmetry");
  add(r, kRegular + "nan_set_clustering", true, nullptr, kClusterText);
}

void RegularDoECriterion::updateMetric(const Eigen::VectorXd& constraintLower, const Eigen::VectorXd& constraintUpper,
                                       double tolerance) {
  Eigen::VectorXd values;
  Eigen::MatrixXd vectors;
  // Runs before the lock is taken, so evaluations in other threads keep using the old metric
  // during the decomposition.
  dataArchive_->sampleEigenDecomposition(values, vectors, false, eigenRegulator_, constraintLower, constraintUpper,
                                         tolerance);
  std::unique_lock<qx::opt::SharedMutex> lock(metricLock_);
  if (values.size() > 0) {
    // Eigenvalues are variances, so the root turns them into spreads; after the clamp these lie
    // between about 3.5e-4 and 2896, which rules out a zero divisor.
    Eigen::VectorXd sigma = values.cwiseMax(1.1920928955078125e-7).cwiseMin(8388608.0).cwiseSqrt();
    const double high = sigma.maxCoeff(), low = sigma.minCoeff();
    // The ratio limits spreads, not eigenvalues. With a limit of 100 and spreads from 0.01 to 10,
    // g is 0.1 and all spreads are brought into [0.1, 1], moving both ends. Within the limit g is
    // 1 and nothing changes.
    const double g = std::min(low * maxEigenRatio_ / high, 1.0);
    for (Eigen::Index i = 0; i < sigma.size(); ++i) sigma[i] = std::min(g * high, std::max(low / g, sigma[i]));
    scales_ = sigma;
    axes_ = vectors;
  } else if (lower_.size() > 0) {
    scales_ = upper_ - lower_;
    axes_ = Eigen::MatrixXd::Identity(lower_.size(), lower_.size());
  } else {
    // With no usable designs and no box the empty scales make every metric distance equal to
    // kFloatEps.
    scales_.resize(0);
    axes_.resize(0, 0);
  }
}

double RegularDoECriterion::smoothRound(double t) {
  const double r = std::nearbyint(t);
  // The sixth power loses the sign of t − r, so it is kept apart. For 2.25 the term is 0.5·0.5^6,
  // giving 2.0078125; for 2.75 it is subtracted from 3, giving 2.9921875.
  const double s = t - r >= 0 ? 1.0 : -1.0;
  return r + 0.5 * s * std::pow(2 * (t - r), 6);
}

// The caller must hold metricLock_, shared or exclusive, since scales_ and axes_ are read here.
double RegularDoECriterion::metricDistanceLocked(const Eigen::VectorXd& x, const Eigen::VectorXd& y) const {
  Eigen::VectorXd d = x - y;
  // Has to happen before the rotation, because a principal axis can mix integer and continuous
  // coordinates.
  for (int i : integerIndices_) d[i] = smoothRound(x[i]) - smoothRound(y[i]);
  if (scales_.size() == 0 || axes_.rows() != d.size()) return kFloatEps;
  // Each component along an axis is measured in spreads of that axis: with coordinate axes, scales
  // 4 and 10 and a difference of (2, 5), both are 0.5 and the distance is about 0.707.
  const Eigen::VectorXd z = axes_.transpose() * d;
  double sum = 0;
  for (Eigen::Index i = 0; i < z.size() && i < scales_.size(); ++i) {
    // A variable whose box is a point spreads nowhere: it adds nothing to the distance.
    if (!(scales_[i] > 0)) continue;
    const double q = z[i] / scales_[i];
    sum += q * q;
  }
  return std::max(kFloatEps, std::sqrt(sum));
}

double RegularDoECriterion::metricDistance(const Eigen::VectorXd& x, const Eigen::VectorXd& y) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(metricLock_);
  return metricDistanceLocked(x, y);
}

// Purely geometric: the surrogate's value, its error and the response index play no part.
double RegularDoECriterion::evaluate(const Eigen::VectorXd& x, double, double, int32_t) {
  std::vector<DesignArchiveEntry> list;
  neighbours(x, dataArchive_, undefinedPoints(), list);
  const size_t n = list.size();
  // Without neighbours there is nothing to keep away from; the NaN fails isTrustable, so callers
  // can tell it from a score.
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  {
    // One shared lock covers the neighbour sum and the centroid term, so a concurrent updateMetric
    // cannot change the metric between them.
    boost::shared_lock<qx::opt::SharedMutex> lock(metricLock_);
    for (const DesignArchiveEntry& e : list) {
      const double r = 1.0 / metricDistanceLocked(x, e.x);
      sum += r * r;
    }
    sum /= double(n);
    if (attract_ && attractionWeight_ > 0) {
      Eigen::VectorXd centroid = Eigen::VectorXd::Zero(x.size());
      for (const DesignArchiveEntry& e : list) centroid += e.x;
      centroid /= double(n);
      // The pull starts only beyond 1/w from the centroid, a radius of 1 for weights up to 1 and
      // smaller for larger ones. Weight 4, two neighbours and a distance of 0.75 give an excess of
      // 0.5 and add 4/2·0.25 = 0.5.
      const double w = std::max(attractionWeight_, 1.0);
      const double delta = metricDistanceLocked(x, centroid);
      const double excess = std::max(0.0, delta - 1.0 / w);
      sum += attractionWeight_ / double(n) * excess * excess;
    }
  }
  if (boxRepulsionFactor_ > 0) {
    const Eigen::Index m = lower_.size();
    for (Eigen::Index i = 0; i < m; ++i) {
      double g = 0;
      // A fixed variable keeps g = 0, which also avoids dividing by its zero width.
      if (!Numerics::isClose(lower_[i], upper_[i], kEps)) {
        const double t = std::min(std::fabs(x[i] - upper_[i]), std::fabs(x[i] - lower_[i])) /
                         ((upper_[i] - lower_[i]) * boxRepulsionFactor_);
        // g climbs from 0 on the bound to 1 at the edge of the band and arrives there with zero
        // slope, so the penalty has no kink. Width 10 and factor 0.1 make a band of 1; at 0.5 from
        // the bound g is 0.75, and with two variables the term is 0.625.
        g = t >= 1 ? 1.0 : t * (2 - t);
      }
      // Well inside the box m free variables add m − 1 in total, a constant that leaves the
      // ranking of points unchanged.
      sum += 1 - g / double(m);
    }
  }
  return -(sum + clusterPenalty(x));
}

int32_t RegularDoECriterion::dataSize() const { return dataArchive_->size(); }
double RegularDoECriterion::minimalDistance() const { return dataArchive_->minimalDistance(); }
double RegularDoECriterion::meanDistance() const { return dataArchive_->meanDistance(); }
// Undefined points alone are enough for evaluate to give a score, so both archives have to be
// empty.
bool RegularDoECriterion::isEmpty() const { return dataArchive_->size() == 0 && undefinedPointsCount() == 0; }

// Returns a copy made under the lock; a reference could be read while updateMetric replaces the
// vector.
Eigen::VectorXd RegularDoECriterion::scales() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(metricLock_);
  return scales_;
}

}  // namespace qx::opt
