/*
 * Fits a kernel model with a constant mean to each output row of a sample. Training either hands
 * each output to Coach or scores a list of candidate correlation parameters, where each score
 * needs a kernel matrix, its LDLT factorization and the mean and scale derived from it. The fits
 * write into the shared HQFTparameters object, so it holds the result of the latest fit and the
 * best candidate may have to be fitted again at the end. A correlator has to be set before
 * training, since the predictor and the parameter count come from it.
 */
#include "opt/surrogate/HQFTcoach.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/surrogate/SurrogateOptions.h"
#include "opt/lp/LinearProgram.h"
#include "opt/surrogate/Coach.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HQFTparameters.h"
#include "opt/surrogate/FaureSequence.h"
#include "opt/surrogate/HQFTpredictor.h"
#include "opt/surrogate/HyperParameters.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/surrogate/SurrogateTypes.h"
#include "toolbox/text/ClassicFormat.h"

#include <omp.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::opt {

namespace {

// The smallest (or largest) pivot; a later entry replaces the current one only when
// strictly beyond it. NaN when some pivot is not finite.
double pivotExtreme(const HQFTcoach::Factorization& f, bool smallest) {
  const Eigen::VectorXd d = f.vectorD();
  double best = d.size() > 0 ? d[0] : 0.0;
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    if (!std::isfinite(d[i])) return std::nan("");
    if (smallest ? d[i] < best : d[i] > best) best = d[i];
  }
  return best;
}

constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kFltEpsilon = 1.1920928955078125e-07;
constexpr double kKernelThreshold = 1.1920928955078126e-11;

// max(|v|, limit), the limit for NaN.
double atLeast(double v, double limit) {
  const double a = std::fabs(v);
  return a > limit ? a : limit;
}

// v with the exchanges of the transpositions applied in order.
Eigen::VectorXd permuted(const HQFTparameters::Transpositions& P, const Eigen::VectorXd& v) {
  Eigen::VectorXd out = v;
  // Transpositions are successive exchanges, not a permutation table, so they must run in
  // ascending k. This gives P v, the order in which the LDLT factors expect a vector.
  for (Eigen::Index k = 0; k < P.size(); ++k) std::swap(out[k], out[P.coeff(k)]);
  return out;
}

}  // namespace

const char* const HQFTcoach::kPrefix = "/Algorithms/SurrogateModels/QFT/HQFTcoach/";

void HQFTcoach::registerOptions(Registry& r) {
  const std::string p = kPrefix;
  r.registerOption<double>(p + "alpha_upper_bound", 2.0)
      ->setDescription("Upper bound for additional levels relative magnitude");
  r.registerOption<double>(p + "correlation_length_lower_bound", kFltEpsilon)
      ->setDescription("Minimal allowed correlation length");
  // The default is 100 / 1.1920928955078125e-07 = 838860800.
  r.registerOption<double>(p + "maximal_conditioning", 100.0 / kFltEpsilon)
      ->setDescription("Maximal allowed condition number");
  r.registerOption<double>(p + "correlation_length_reduction_factor", 0.95)
      ->setDescription("Reduction factor to apply to correlation lengths in case of too large conditioning");
  r.registerOption<double>(p + "pseudo_random_factor", 2.5)
      ->setDescription("Number of points to consider in pseudo-random sequences is regulated by this");
  r.registerOption<int>(p + "maximum_pseudo_random_points", 30)
      ->setDescription("Maximal number of pseudo-random points to consider");
  r.registerOption<int>(p + "zero_level_crude_training_max_time", 30)
      ->setDescription("Maximal allowed crude training time, [min] (< 1 means unlimited)");
  details::registerEnumOption<PropagatorFactory::PropagatorTypeEnum>(r, p + "propagator", " propagator function",
                                                                     "Propagator function to use", true);
  details::registerEnumOption<DistanceFactory::DistanceTypeEnum>(r, p + "distance", " distance function",
                                                                 "Distance function to use", true);
}

// Option values are forced into usable ranges here, so the other methods use the members without
// checking them again. Signs are dropped from the floating-point values, and the two tolerances
// from Coach are read under its own prefix.
HQFTcoach::HQFTcoach(std::shared_ptr<OptionsList> options, LoggerDataPtr loggerData,
                     std::shared_ptr<InterruptInterface> interruptor)
    : options_(std::move(options)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::QFT)),
      loggerData_(std::move(loggerData)),
      interruptor_(std::move(interruptor)) {
  const std::string a = Coach::kPrefix;
  const std::string b = kPrefix;
  const double tolerance = std::fabs(options_->getValue<double>(a + "gradient_tolerance"));
  // Keeps the tolerance between kFltEpsilon and 1; NaN fails the comparison and becomes
  // kFltEpsilon.
  gradientTolerance_ = std::min(1.0, tolerance > kFltEpsilon ? tolerance : kFltEpsilon);
  priorDistributionFactor_ = std::fabs(options_->getValue<double>(a + "prior_distribution_factor"));
  alphaUpperBound_ = atLeast(options_->getValue<double>(b + "alpha_upper_bound"), 1.0);
  correlationLengthLowerBound_ = std::fabs(options_->getValue<double>(b + "correlation_length_lower_bound"));
  maximalConditioning_ = atLeast(options_->getValue<double>(b + "maximal_conditioning"), 1000.0);
  const double reduction = std::fabs(options_->getValue<double>(b + "correlation_length_reduction_factor"));
  // A factor above 1 would lengthen correlations instead of reducing them, so it is capped at 1;
  // NaN also ends up as 1.
  correlationLengthReductionFactor_ = reduction < 1.0 ? reduction : 1.0;
  pseudoRandomFactor_ = atLeast(options_->getValue<double>(b + "pseudo_random_factor"), 1.0);
  const int points = options_->getValue<int>(b + "maximum_pseudo_random_points");
  // The absolute value of INT32_MIN does not fit an int, so that input is mapped to INT32_MAX
  // before abs can overflow. Zero becomes 1.
  maximumPseudoRandomPoints_ = std::max(1, points == INT32_MIN ? INT32_MAX : std::abs(points));
  zeroLevelCrudeTrainingMaxTime_ = options_->getValue<int>(b + "zero_level_crude_training_max_time");
}

HQFTcoach::~HQFTcoach() = default;

// Replaces the correlator and all that depends on it: the predictor, the bounds and the scales.
// The vectors hold the k correlation parameters followed by one more entry, at index k, for alpha.
void HQFTcoach::setCorrelator(std::shared_ptr<const Correlator> correlator) {
  correlator_ = std::move(correlator);
  predictor_ = std::make_shared<HQFTpredictor>(correlator_);
  const int k = correlator_->parametersCount();
  // The wide limits are defaults for entries that the correlator does not set; its own bounds are
  // written over them next.
  lowerBounds_ = Eigen::VectorXd::Constant(k + 1, -kFltMax);
  upperBounds_ = Eigen::VectorXd::Constant(k + 1, kFltMax);
  correlator_->parametersBounds(lowerBounds_.data(), upperBounds_.data());
  lowerBounds_[k] = 0.0;
  upperBounds_[k] = alphaUpperBound_;
  parameterScales_ = Eigen::VectorXd::Ones(k + 1);
  correlator_->parametersScale(parameterScales_.data());
  // The scale of alpha is a tenth of its range, 0.2 for the default upper bound of 2.
  parameterScales_[k] = alphaUpperBound_ / 10.0;
}

// Decides by a linear program whether x is a convex combination of the level's designs. A solver
// failure is logged and reported as false, so a caller can't tell it from a point outside the
// hull.
bool HQFTcoach::insideConvexHull(std::shared_ptr<HQFTparameters> parameters,
                                 std::shared_ptr<const HQFTparametersLevel> level, const Eigen::VectorXd& x) const {
  const auto& l = *level;
  std::vector<const double*> points;
  for (int index : l.designs) {
    // Indices come from the stored level; one outside the sample is not a design.
    if (index < 0 || index >= parameters->sampleSize) continue;
    // Pointers into the input matrix are passed, not copies, so the matrix must stay alive and
    // unchanged until the solver returns.
    points.push_back(parameters->inputs->col(index).data());
  }
  LinearProgramResult result;
  solveLinearProgram(&result, x, int32_t(x.size()), points, logger_, loggerData_);
  if (result.status < 0) logWarning(logger_, loggerData_, "Convex hull test FAILED!");
  return result.status > 0;
}

// Fits one output with a * s² added to the kernel diagonal and stores the factors, mean and scale
// in the output's sigma. Returns -1 on failure, 0 when a is 0 or s is empty, and otherwise the
// largest miss of the data measured in units of s. The stored correlation parameters may be
// changed on the way, and a failed call can leave sigma partly updated.
double HQFTcoach::fitTotalCorrelation(std::shared_ptr<HQFTparameters> parameters, int output,
                                      const Eigen::VectorXd& values, const Eigen::VectorXd& s, double a) {
  HQFTparameters& p = *parameters;
  HQFTparameters::Sigma& sigma = *p.sigmas[size_t(output)];
  const int n = p.sampleSize;
  bool reduced = false;
  for (;;) {
    // The matrix is built anew in each pass, because the previous one may have changed the
    // correlation parameters it depends on.
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
      Eigen::VectorXd row(n);
      if (!predictor_->totalCorrelations(p.inputs->col(i).data(), parameters, row.data(), output)) return -1.0;
      K.row(i) = row.transpose();
    }
    if (!(a == 0.0) || s.size() > 0) {
      // The bound also covers an empty s, for which nothing is added.
      for (int i = 0; i < std::min<int>(n, int(s.size())); ++i) K(i, i) += a * s[i] * s[i];
    }
    const auto factor = factorizeKernel(K, logger_, loggerData_, kKernelThreshold, 10);
    if (!factor) {
      logError(logger_, loggerData_, "Unable to perform LDLT decomposition");
      return -1.0;
    }
    // The factorization reads P K Pᵀ = L D Lᵀ. Storing P, D⁻¹ and W = L⁻¹ gives K⁻¹ = Pᵀ Wᵀ D⁻¹ W
    // P, so later products need no further solve. All three must come from the same factorization.
    sigma.transpositions = factor->transpositionsP();
    const Eigen::VectorXd D = factor->vectorD();
    sigma.inverseDiagonal = D.cwiseInverse();
    sigma.whitening = factor->matrixL().solve(Eigen::MatrixXd::Identity(n, n));
    // The ratio of extreme pivots serves as a cheap estimate of the condition number. The pivots
    // are positive here, since factorizeKernel rejects anything below its threshold.
    const double condition = D.maxCoeff() / D.minCoeff();
    if (Numerics::isFinite(condition) && condition < maximalConditioning_) break;
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Got too large condition number %1%, attempting to ameliorate") % condition);
    // Scaling the correlation lengths is tried once per call. If the correlator declines, or the
    // second matrix is still too badly conditioned, the pivots are capped instead, so the loop
    // runs at most twice.
    if (!reduced) {
      reduced = true;
      // This is a reference into the shared parameters, so the scaled values outlive the call and
      // callers have to read them back from there.
      Eigen::VectorXd& theta = p.correlationParameters[size_t(output)];
      if (correlator_->scaleLengths(theta.data(), correlationLengthReductionFactor_)) continue;
    }
    // Limits the spread of the inverse pivots to the allowed condition number. Pivots 2 and 1e-9
    // have inverses 0.5 and 1e9; with the default limit the cap is 0.5 * 838860800, about 4.19e8,
    // and replaces the second.
    const double cap = sigma.inverseDiagonal.minCoeff() * maximalConditioning_;
    sigma.inverseDiagonal = sigma.inverseDiagonal.cwiseMin(cap);
    break;
  }
  const Eigen::VectorXd& dInv = sigma.inverseDiagonal;
  // A vector of ones is unchanged by any exchange of entries, so it needs no permutation, unlike
  // the values below.
  sigma.whitenedOnes = sigma.whitening * Eigen::VectorXd::Ones(n);
  const Eigen::VectorXd w0 = sigma.whitening * permuted(sigma.transpositions, values);
  const Eigen::VectorXd& u = sigma.whitenedOnes;
  // This is the generalized least-squares mean, (1ᵀ K⁻¹ y) / (1ᵀ K⁻¹ 1), written with the whitened
  // vectors.
  sigma.mean = w0.cwiseProduct(dInv).dot(u) / u.cwiseAbs2().dot(dInv);
  sigma.whitenedResiduals = w0 - sigma.mean * u;
  // The scale is rᵀ K⁻¹ r / n for the residuals r. Constant outputs would give 0, and the floor
  // keeps the logarithm taken in trainZeroLevel finite.
  sigma.scaling = std::max(2.220446049250313e-12, sigma.whitenedResiduals.cwiseAbs2().dot(dInv) / double(n));
  if (a == 0.0 || s.size() == 0 || n == 0) return 0.0;
  // Here q is K⁻¹ r in permuted order, which is why s is permuted as well. With a * s² on the
  // diagonal, the smooth part of the model misses value i by a * s² * q, and dividing by s leaves
  // a * s * q.
  const Eigen::VectorXd q = sigma.whitening.transpose() * dInv.cwiseProduct(sigma.whitenedResiduals);
  const Eigen::VectorXd ps = permuted(sigma.transpositions, s);
  return a * q.cwiseProduct(ps).cwiseAbs().maxCoeff();
}

// Searches for the noise weight at which the largest miss is about one stated uncertainty. Without
// uncertainties a single fit at weight 0 is enough. Each trial overwrites the stored fit, so on
// success the parameters hold the last weight tried.
bool HQFTcoach::rebuildTotalCorrelation(std::shared_ptr<HQFTparameters> parameters, int output,
                                        const Eigen::VectorXd& values, const Eigen::VectorXd& uncertainties) {
  double a = fitTotalCorrelation(parameters, output, values, uncertainties, 0.0);
  if (uncertainties.size() == 0) return a >= 0.0;
  // Chosen so that the largest term added to the diagonal is 1: uncertainties 0.1 and 0.2 give c =
  // 25 and the terms 0.25 and 1. At least one uncertainty must be nonzero, which trainZeroLevel
  // ensures by passing an empty vector for rows that are practically zero.
  const double c = 1.0 / uncertainties.cwiseAbs2().maxCoeff();
  double f = fitTotalCorrelation(parameters, output, values, uncertainties, c);
  if (f < 0.0) return false;
  // Values below 1.1 are accepted at once: the fit already stays within the uncertainties, give or
  // take a tenth.
  if (std::fabs(f - 1.0) < 0.1 || f < 1.0) return true;
  double g = 0.0, h = c;
  for (int step = 0; step < 10; ++step) {
    const double l = a - 1.0, r = f - 1.0;
    double t = kFltMax;
    if (l != r) {
      // Takes the zero of the line through (g, l) and (h, r), starting from the end with the
      // smaller residual to lose less precision. With g = 0, l = -1, h = 25 and r = 2 it gives 0 +
      // 25 * 1 / 3 = 8.33.
      const double root = std::fabs(r) <= std::fabs(l) ? h - (h - g) * r / (r - l) : g - (h - g) * l / (r - l);
      if (Numerics::isFinite(root)) t = root;
    }
    const double v = fitTotalCorrelation(parameters, output, values, uncertainties, t);
    if (v < 0.0) return false;
    if (std::fabs(v - 1.0) < 0.1) return true;
    // Keeps the target bracketed: h holds a weight whose result is at least 1, g one whose result
    // is below 1.
    if (v >= 1.0) {
      h = t;
      f = v;
    } else {
      g = t;
      a = v;
    }
  }
  // After ten steps the last weight is accepted even if it is not within the tolerance.
  return true;
}

// Measures how densely the sample surrounds the given designs, using an archive filled from all
// inputs. Returns the mean local spacing, or -1 without inputs or designs; in that case the two
// output arguments are not written.
double HQFTcoach::sampleLengthScale(const Eigen::MatrixXd* inputs, const std::vector<int>& designs, double& meanSpacing,
                                    double& minimalDistance) {
  if (!inputs || designs.empty()) return -1.0;
  const int d = int(inputs->rows());
  LightDesignArchive archive(d, 100000, 1000);
  for (Eigen::Index i = 0; i < inputs->cols() && archive.size() < archive.capacity(); ++i) {
    DesignArchiveEntry entry{Eigen::VectorXd(inputs->col(i))};
    archive.insert(entry);
  }
  meanSpacing = 0.0;
  minimalDistance = 0.0;
  for (size_t i = 0; i < designs.size(); ++i) {
    // Indices come from the stored level; one outside the sample is not a design.
    if (designs[i] < 0 || designs[i] >= inputs->cols()) continue;
    const Eigen::VectorXd x = inputs->col(designs[i]);
    const double s = archive.localMeanDistance(x);
    // Updates the mean without keeping a sum: spacings 2 and then 4 give (4 + 1 * 2) / 2 = 3.
    meanSpacing = (s + double(i) * meanSpacing) / (double(i) + 1.0);
    const double e = archive.nearestDistance(x);
    minimalDistance = i == 0 ? e : std::min(minimalDistance, e);
  }
  return meanSpacing;
}

// Turns the sample's length scale into correlation parameters and, when both pointers are given,
// into a lower and an upper guess around them. Failure is reported as an empty vector, which
// callers detect by its size.
Eigen::VectorXd HQFTcoach::guidedInitialGuess(const Eigen::MatrixXd* inputs, const std::vector<int>& designs,
                                              Eigen::VectorXd* lowerGuess, Eigen::VectorXd* upperGuess) const {
  double mean = 0.0, minimal = 0.0;
  const double c = sampleLengthScale(inputs, designs, mean, minimal);
  if (c < 0) {
    logError(logger_, loggerData_, "Unable to estimate length scales of input sample");
    return Eigen::VectorXd();
  }
  if (logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_, (qv::toolbox::text::classicFormat("Sample length scale %f") % c).str());
  const int d = int(inputs->rows());
  const int M = correlator_->parametersCount();
  const double lb = correlationLengthLowerBound_;
  Eigen::VectorXd guess = Eigen::VectorXd::Zero(M);
  Eigen::VectorXd lengths = Eigen::VectorXd::Constant(d, std::max(lb, c));
  if (!correlator_->initialGuessFromLengthScales(guess.data(), lengths.data())) {
    logError(logger_, loggerData_, "Cannot get guided initial guess");
    return Eigen::VectorXd();
  }
  if (lowerGuess && upperGuess) {
    *lowerGuess = guess;
    // The shorter length lies between c / 2 and c: for c = 0.4 a minimal distance of 0.1 gives
    // 0.2, one of 0.3 gives 0.3 and one of 0.7 gives 0.4. The configured lower bound still
    // applies.
    lengths.setConstant(std::max(lb, std::min(c, std::max(c / 2, minimal))));
    if (!correlator_->initialGuessFromLengthScales(lowerGuess->data(), lengths.data())) {
      logError(logger_, loggerData_, "Cannot get guided initial guess for lower bounds");
      return Eigen::VectorXd();
    }
    *upperGuess = guess;
    lengths.setConstant(std::max(lb, 2 * c));
    if (!correlator_->initialGuessFromLengthScales(upperGuess->data(), lengths.data())) {
      logError(logger_, loggerData_, "Cannot get guided initial guess for upper bounds");
      return Eigen::VectorXd();
    }
    // A parameter that falls as the length grows comes out with its two guesses reversed. Swapping
    // entry by entry restores lower <= upper, the box in which trainZeroLevel places its
    // candidates.
    for (int k = 0; k < M; ++k) {
      if ((*lowerGuess)[k] > (*upperGuess)[k]) std::swap((*lowerGuess)[k], (*upperGuess)[k]);
    }
  }
  return guess;
}

// Builds the parameters for all outputs, or returns null if one of them can't be trained. The fine
// mode takes the finished factors from Coach, the crude mode scores the guided guess plus
// pseudo-random candidates, and other modes evaluate the guess alone.
std::shared_ptr<HQFTparameters> HQFTcoach::trainZeroLevel(std::shared_ptr<Eigen::MatrixXd> inputs,
                                                          std::shared_ptr<Eigen::MatrixXd> outputs,
                                                          std::shared_ptr<Eigen::MatrixXd> uncertainties,
                                                          EnumWrapper<TrainModeEnum> mode) {
  const int p = correlator_->parametersCount();
  const int n = int(inputs->cols());
  const int outs = int(outputs->rows());
  auto parameters = std::make_shared<HQFTparameters>(outs);
  parameters->sampleSize = n;
  parameters->inputs = inputs;
  parameters->outputs = outputs;
  parameters->uncertainties = uncertainties;
  std::vector<bool> noisy(size_t(outs), false);
  // Rows whose uncertainties are practically zero are treated as exact. The negated comparison
  // makes a NaN norm count as noisy.
  for (int i = 0; i < outs; ++i)
    noisy[size_t(i)] = uncertainties && !(std::fabs(uncertainties->row(i).norm()) <= 2.220446049250313e-12);
  const auto rowOf = [](const std::shared_ptr<Eigen::MatrixXd>& m, int i) {
    return Eigen::VectorXd(m->row(i).transpose());
  };
  if (mode.value() == TRAINING_FINE) {
    Coach coach(options_, loggerData_ ? LoggerData::create(loggerData_) : loggerData_, interruptor_);
    for (int i = 0; i < outs; ++i) {
      Eigen::MatrixXd noise;
      // Coach takes the noise as a matrix of variances, so the uncertainties are squared onto a
      // diagonal.
      if (noisy[size_t(i)]) noise = rowOf(uncertainties, i).cwiseAbs2().asDiagonal();
      const Eigen::VectorXd y = rowOf(outputs, i);
      const auto record = coach.constructModel(*inputs, y, correlator_, noisy[size_t(i)] ? &noise : nullptr, nullptr,
                                               -1.0, -1.0, nullptr);
      if (!record) {
        logError(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Failed to train pure QFT model at response index %1%") % i);
        return nullptr;
      }
      parameters->correlationParameters[size_t(i)] = record->correlationValues;
      auto& sigma = *parameters->sigmas[size_t(i)];
      sigma.transpositions.resize(n);
      for (int j = 0; j < n; ++j) sigma.transpositions.indices()[j] = record->transpositions[size_t(j)];
      sigma.inverseDiagonal = record->factorWeights;
      sigma.whitenedResiduals = record->whitenedResiduals;
      sigma.whitenedOnes = record->whitenedOnes;
      sigma.scaling = record->scale;
      sigma.mean = record->mean;
      // Writes ones on the diagonal and zeros above it, whatever the record holds there, to match
      // the unit lower triangular form that fitTotalCorrelation stores.
      sigma.whitening = record->whitening.triangularView<Eigen::UnitLower>();
    }
    return parameters;
  }
  std::vector<int> all(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) all[size_t(j)] = j;
  Eigen::VectorXd lowerGuess, upperGuess;
  const Eigen::VectorXd guess = guidedInitialGuess(inputs.get(), all, &lowerGuess, &upperGuess);
  // Catches the empty vector of a failed guess as well as a wrong parameter count.
  if (guess.size() != p) {
    logError(logger_, loggerData_, "Cannot get correlation length estimate");
    return nullptr;
  }
  std::vector<Eigen::VectorXd> candidates{guess};
  if (mode.value() == TRAINING_CRUDE) {
    // Halves round to even in the default rounding mode. With the default options 3 parameters
    // give 7.5 and so 8 points, 1 gives 2.5 and so 2, and 20 give 50, which is cut to 30.
    const int K = std::min(maximumPseudoRandomPoints_, int(std::nearbyint(p * pseudoRandomFactor_)));
    FaureSequence sequence(p, 0);
    for (int k = 0; k < K; ++k) {
      Eigen::VectorXd u;
      sequence.nextPoint(u);
      // Maps the point from the unit cube into the box between the two guesses, so (0.5, 0.5)
      // lands in its middle.
      candidates.push_back(lowerGuess + (upperGuess - lowerGuess).cwiseProduct(u));
    }
  }
  const double start = omp_get_wtime();
  std::vector<Eigen::VectorXd> best(static_cast<size_t>(outs));
  std::vector<double> bestScore(static_cast<size_t>(outs), 0.0);
  const auto uncertaintiesOf = [&](int i) { return noisy[size_t(i)] ? rowOf(uncertainties, i) : Eigen::VectorXd(); };
  Eigen::VectorXd last;
  for (const auto& c : candidates) {
    last = c;
    for (int i = 0; i < outs; ++i) {
      // The candidate is written again for each output, because a fit may scale the parameters of
      // the output it works on.
      parameters->correlationParameters[size_t(i)] = c;
      if (!rebuildTotalCorrelation(parameters, i, rowOf(outputs, i), uncertaintiesOf(i))) {
        logWarning(logger_, loggerData_, "Cannot evaluate total correlation matrix! (yet ignored)");
        continue;
      }
      const auto& sigma = *parameters->sigmas[size_t(i)];
      // The score is n * log(scale) + log det K, as minus the sum of log D⁻¹ equals the sum of log
      // D. Up to constants this is minus twice the log-likelihood, so the smallest score wins.
      const double score =
          double(sigma.inverseDiagonal.size()) * std::log(sigma.scaling) - sigma.inverseDiagonal.array().log().sum();
      // NaN never becomes the best score.
      if (!std::isnan(score) && (best[size_t(i)].size() == 0 || score < bestScore[size_t(i)])) {
        // Read back from the parameters, not taken from c, since the fit may have shortened the
        // correlation lengths.
        best[size_t(i)] = parameters->correlationParameters[size_t(i)];
        bestScore[size_t(i)] = score;
      }
    }
    // The clock is checked after a candidate has been tried on all outputs, so at least the guided
    // guess is evaluated for each. The limit is in minutes, and values below 1 switch it off.
    if (zeroLevelCrudeTrainingMaxTime_ > 0 && omp_get_wtime() - start > 60.0 * zeroLevelCrudeTrainingMaxTime_) {
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Maximal allowed CRUDE training time [%1% min] exhausted") %
                   zeroLevelCrudeTrainingMaxTime_);
      break;
    }
  }
  for (int i = 0; i < outs; ++i) {
    const Eigen::VectorXd& current = parameters->correlationParameters[size_t(i)];
    // Sigma still belongs to the last candidate tried. When that one was the best the fit can
    // stay, otherwise it is repeated with the best parameters.
    if (best[size_t(i)].size() == current.size() && best[size_t(i)] == current) continue;
    parameters->correlationParameters[size_t(i)] = best[size_t(i)];
    // If no candidate gave a usable score, best is empty; the size test comes first so that no fit
    // runs without parameters.
    if (best[size_t(i)].size() != p || !rebuildTotalCorrelation(parameters, i, rowOf(outputs, i), uncertaintiesOf(i))) {
      logError(logger_, loggerData_, "FAILED to re-evaluate best total correlations");
      return nullptr;
    }
  }
  return parameters;
}

// Factorizes the kernel and, while its smallest pivot is below the threshold, retries with a
// growing multiple of the identity added. The result may therefore belong to the shifted matrix
// and not to the kernel passed in. Null means that no usable factorization was found.
std::shared_ptr<HQFTcoach::Factorization> HQFTcoach::factorizeKernel(const Eigen::MatrixXd& kernel,
                                                                     const LoggerPtr& logger, const LoggerDataPtr& data,
                                                                     double threshold, int maxAttempts) {
  auto factor = std::make_shared<Factorization>(kernel);
  double dmin = pivotExtreme(*factor, true);
  int attempt = 0;
  double shift = 0.0;
  while (threshold > dmin) {
    // The shifts are 2, 10, 50, ... times the threshold. Each is added to a fresh copy of the
    // kernel, so they do not accumulate.
    shift = shift > 0.0 ? 5.0 * shift : 2.0 * threshold;
    logDebug(logger, data,
             qv::toolbox::text::classicFormat("Degenerated kernel, minimal EV %1% : spectral shift %2% applied") %
                 dmin % shift);
    Eigen::MatrixXd shifted = kernel;
    shifted.diagonal().array() += shift;
    factor = std::make_shared<Factorization>(shifted);
    dmin = pivotExtreme(*factor, true);
    // With maxAttempts = 10 eleven shifts may succeed, the largest being 2 * 5^10 thresholds,
    // about 2.3e-4 for kKernelThreshold; the twelfth ends in null.
    if (attempt > maxAttempts) {
      logWarning(logger, data, "Cannot remove matrix degeneracy, giving up");
      return nullptr;
    }
    ++attempt;
  }
  // A NaN pivot makes the loop condition false, so it arrives here looking like success and has to
  // be rejected separately.
  if (std::isnan(dmin)) {
    // A new text: a factorization with a pivot that is not a number is no factorization.
    logWarning(logger, data, "Non-finite pivot in kernel factorization, giving up");
    return nullptr;
  }
  if (logger && logger->isEnabled(LoggingLevelEnum::Trace, data)) {
    const double dmax = pivotExtreme(*factor, false);
    logTrace(logger, data,
             qv::toolbox::text::classicFormat("  %1% matrix min/max eigenvalues %2%/%3%, conditioning %4%") %
                 (attempt > 0 ? "Shifted" : "Original") % dmin % dmax % (dmax / dmin));
  }
  return factor;
}

}  // namespace qx::opt
