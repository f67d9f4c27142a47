/*
 * Fits the parameters of a correlation model by minimizing a likelihood-type criterion from
 * several starting points and turns the best fit into a factorized model. constructModel sets up
 * the search box, scores stratified points in caches_, sorts them, runs a local search from the
 * kept ones and passes the lowest finite result to buildResult. A Cache carries the state of one
 * start; CoachProblem writes the optimizer's point into it before the criterion is computed. Small
 * samples are factorized at each new point, while larger ones carry an approximate matrix and
 * inverse from point to point. Inputs, responses and uncertainty covariance are borrowed pointers
 * that must outlive the work.
 */
#include "opt/surrogate/Coach.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/common/WorkerThreads.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HyperParameters.h"
#include "opt/surrogate/InverseCholesky.h"
#include "opt/surrogate/SurrogateTypes.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Cholesky>
#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <ostream>
#include <sstream>
#include <thread>

#include <omp.h>

namespace qx::opt {

namespace {

// Largest single-precision value. In the bounds it stands for no bound, and after screening it
// marks a start whose criterion is undefined.
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kFltEpsilon = 1.1920928955078125e-07;
constexpr double kEps = 2.220446049250313e-16;
constexpr double kEps12 = 2.220446049250313e-12;
constexpr double kEps15 = 2.220446049250313e-15;

bool finite(double v) { return Numerics::isFinite(v); }

// max(ε, Q) that keeps a NaN: responses that are not numbers give no criterion.
double floored(double q) { return std::isnan(q) ? q : std::max(kEps, q); }

// An empty vector counts as not finite, so a cache that has no point yet offers no initial guess.
bool finitePoint(const Eigen::VectorXd& x) { return x.size() > 0 && Numerics::isFinite(x.data(), int(x.size())); }

// The comparison is exact, without tolerance, because a cached value belongs to one point. A NaN
// coordinate is unequal even to itself, so such a point is computed again at each request.
bool samePoint(const Eigen::VectorXd& a, const double* b, Eigen::Index m) {
  if (a.size() != m) return false;
  for (Eigen::Index i = 0; i < m; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// |v| clamped into [2⁻²³, 1].
double unitClamp(double v) {
  // The sign is dropped and a NaN gives the lower end: -5 becomes 1, -0.001 becomes 0.001 and 0
  // becomes 2⁻²³.
  const double a = std::fabs(v);
  return a > kFltEpsilon ? std::min(1.0, a) : kFltEpsilon;
}

double lowerClamp(double v, double limit) {
  const double a = std::fabs(v);
  return a > limit ? a : limit;  // a NaN setting gives the limit
}

// abs(INT32_MIN) does not fit an int, so that value is mapped to INT32_MAX first. Zero becomes 1
// and -32 becomes 32.
int positiveInt(int v) { return std::max(1, v == INT32_MIN ? INT32_MAX : std::abs(v)); }

// Running mean of log dᵢ.
double meanLogPivot(const Eigen::VectorXd& d) {
  // N times this mean is the log-determinant of the factorized matrix. Pivots 1 and e² give 0,
  // then (1·0 + 2)/2 = 1. A zero pivot gives minus infinity and a negative one NaN, which makes
  // the criterion undefined instead of stopping the run.
  double m = 0.0;
  for (Eigen::Index i = 0; i < d.size(); ++i) m = (double(i) * m + std::log(d[i])) / (double(i) + 1.0);
  return m;
}

// Quadratic penalty for leaving the initial guess, measured in variation scales. With a factor of
// 0.2, one variable two scales away adds 0.2·4 = 0.8. The mass and scale variables are not
// penalized, and a factor that is zero, negative or NaN switches the term off.
double prior(const Coach& coach, const Eigen::VectorXd& x) {
  const double f = coach.priorDistributionFactor();
  if (!(f > 0.0)) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < coach.correlationVariablesCount(); ++i) {
    const double t = (x[i] - coach.initialGuess()[size_t(i)]) / coach.variationScales()[size_t(i)];
    sum += t * t;
  }
  return f * sum;
}

LoggerDataPtr childData(const LoggerDataPtr& data) { return data ? LoggerData::create(data) : nullptr; }

// Bounds printed as "-Infty" / "+Infty" when they stand for no bound.
std::string boundText(double v, bool upper) {
  if (Numerics::isClose(v, upper ? kFltMax : -kFltMax, kEps12)) return upper ? "+Infty" : "-Infty";
  qv::toolbox::text::ClassicStringStream s;
  s << v;
  return s.str();
}

}  // namespace

// Registration and reading both build the option names from this prefix, so the two stay in step
// when it changes.
const char* const Coach::kPrefix = "/Algorithms/SurrogateModels/QFT/Coach/";

void Coach::Statistics::add(const Statistics& o) {
  evaluations += o.evaluations;
  inversions += o.inversions;
  auxiliarySolves += o.auxiliarySolves;
  auxiliaryNotConverged += o.auxiliaryNotConverged;
}

std::ostream& operator<<(std::ostream& out, const Coach::Statistics& s) {
  out << "Evaluations:             " << s.evaluations << "\n";
  out << "Inversions:              " << s.inversions << "\n";
  out << "Aux total/not converged: " << s.auxiliarySolves << "/" << s.auxiliaryNotConverged;
  return out;
}

// Exchanges the contents of two caches but not their mutexes, and takes no lock itself. Eigen
// swaps the storage, so sorting the starts copies no matrices. A new member of Cache has to be
// added here, or it would stay behind when the starts are reordered.
void Coach::Cache::swap(Cache& o) {
  point.swap(o.point);
  std::swap(value, o.value);
  std::swap(variance, o.variance);
  std::swap(mean, o.mean);
  correlationMatrix.swap(o.correlationMatrix);
  inverseApproximation.swap(o.inverseApproximation);
  std::swap(logDetPerPoint, o.logDetPerPoint);
  std::swap(statistics, o.statistics);
}

// ---- options and construction ----

void Coach::registerOptions(Registry& r) {
  // Most numeric options have no validator; the constructor forces the ones it reads into a usable
  // range instead of rejecting them.
  const std::string p = kPrefix;
  r.registerOption<int>(p + "iterative_mode_threshold", 32)
      ->setDescription("Maximal sample size to yet use direct matrix operations");
  r.registerOption<double>(p + "sigma_lower_bound", 2.220446049250313e-10)
      ->setDescription("Lower bound to impose on normalized mass parameter");
  r.registerOption<double>(p + "sigma_upper_bound", 0.01)
      ->setDescription("Upper bound to impose on normalized mass parameter");
  r.registerOption<double>(p + "sigma_initial_guess", 0.0001)->setDescription("Mass parameter initial guess");
  r.registerOption<double>(p + "sigma_log_scale", 3.0)->setDescription("Scale of variation of log sigma");
  r.registerOption<double>(p + "multi_start_factor", 8.0)
      ->setDescription(
          "Number of 'random' initial guesses is this number times the number of parameters(but we always do one "
          "parameter tuning on every available core)");
  // The default is negative, which leaves the number of starts to multi_start_factor; zero does
  // the same.
  r.registerOption<int>(p + "multi_start_count", -1)
      ->setDescription(
          "If positive overwrites default policy and dictates maximal number of 'random' initial guesses(but always "
          "do at least one parameter tuning on every available core)");
  r.registerOption<double>(p + "approximation_threshold", 0.001)
      ->setDescription(
          "When |1/N Tr(H C) - 1| becomes larger than this number approximations are reset to exact values");
  r.registerOption<double>(p + "gradient_tolerance", 0.0001)
      ->setDescription("Gradient tolerance in iterative method is this number divided by problem dimensionality");
  r.registerOption<int>(p + "maximal_iterations", 100)
      ->setDescription("Maximal number of iterations allowed in iterative problems");
  r.registerOption<int>(p + "lhs_permutation_length", 20)
      ->setDescription("Total permutation length to be used in LHS sample generation");
  r.registerOption<double>(p + "prior_distribution_factor", 0.2)
      ->setDescription("Constant regulating magnitude of prior distribution");
  auto schemes = std::make_shared<StringOptionValidator>();
  for (const char* name : {"DIFF_FIRST", "DIFF_SECOND", "DIFF_MIXED", "DIFF_ADAPTIVE"})
    schemes->addValidString(name, std::string(name) + " diff. scheme to be used");
  r.registerOption<std::string>(p + "diff_scheme", "DIFF_ADAPTIVE", schemes)
      ->setDescription("Numerical differentiation scheme to use");
  r.registerOption<double>(p + "diff_step", 0.0001,
                           std::make_shared<BoundedOptionValidator>(1.1920928955078125e-07, 1.0, false, false))
      ->setDescription("Numerical diff step size to use");
}

Coach::Coach(std::shared_ptr<OptionsList> options, LoggerDataPtr loggerData,
             std::shared_ptr<InterruptInterface> interruptor)
    : options_(std::move(options)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::QFT)),
      loggerData_(std::move(loggerData)),
      interruptor_(std::move(interruptor)) {
  // These settings are read once and fixed for the life of the object. The initial mass guess, the
  // difference step and the thread limit are instead read from the options during each
  // construction.
  const std::string p = kPrefix;
  iterativeModeThreshold_ = positiveInt(options_->getValue<int>(p + "iterative_mode_threshold"));
  // The mass bounds are used as logarithms, so both are kept strictly positive here.
  sigmaLowerBound_ = lowerClamp(options_->getValue<double>(p + "sigma_lower_bound"), kEps12);
  sigmaUpperBound_ = lowerClamp(options_->getValue<double>(p + "sigma_upper_bound"), kEps12);
  sigmaLogScale_ = lowerClamp(options_->getValue<double>(p + "sigma_log_scale"), 1.0);
  multiStartFactor_ = std::fabs(options_->getValue<double>(p + "multi_start_factor"));
  // Kept with its sign, because a value that is not positive means that no explicit limit was
  // given.
  multiStartCount_ = options_->getValue<int>(p + "multi_start_count");
  approximationThreshold_ = unitClamp(options_->getValue<double>(p + "approximation_threshold"));
  gradientTolerance_ = unitClamp(options_->getValue<double>(p + "gradient_tolerance"));
  maximalIterations_ = positiveInt(options_->getValue<int>(p + "maximal_iterations"));
  lhsPermutationLength_ = positiveInt(options_->getValue<int>(p + "lhs_permutation_length"));
  priorDistributionFactor_ = options_->getValue<double>(p + "prior_distribution_factor");
}

Coach::~Coach() = default;

// Gives 0 while no responses are set. The choice between direct and iterative evaluation rests on
// this number.
int32_t Coach::sampleSize() const { return responses_ ? int32_t(responses_->size()) : 0; }

// Forgets the problem and destroys the caches. The data pointers are just reset, since the object
// does not own what they point to; references into caches_ are invalid afterwards.
void Coach::clear() {
  correlationVariablesCount_ = 0;
  lowerBounds_.clear();
  upperBounds_.clear();
  initialGuess_.clear();
  variationScales_.clear();
  inputs_ = nullptr;
  responses_ = nullptr;
  uncertaintyCovariance_ = nullptr;
  correlator_.reset();
  caches_.clear();
}

// Sets up a problem without tuning it, with all variables unbounded. The addresses of the matrices
// and the vector are stored, so the caller must keep them alive, and the correlator must not be
// null. A short guess is padded with 0 and short scales with 1; longer ones are cut to the number
// of variables.
void Coach::prepare(const Eigen::MatrixXd& inputs, const Eigen::VectorXd& responses,
                    std::shared_ptr<const Correlator> correlator, const Eigen::MatrixXd* uncertaintyCovariance,
                    std::vector<double> initialGuess, std::vector<double> variationScales) {
  clear();
  inputs_ = &inputs;
  responses_ = &responses;
  correlator_ = std::move(correlator);
  uncertaintyCovariance_ = uncertaintyCovariance;
  correlationVariablesCount_ = correlator_->parametersCount();
  const size_t n = size_t(correlationVariablesCount_ + 1 + (uncertaintyCovariance ? 1 : 0));
  lowerBounds_.assign(n, -kFltMax);
  upperBounds_.assign(n, kFltMax);
  initialGuess_ = std::move(initialGuess);
  variationScales_ = std::move(variationScales);
  initialGuess_.resize(n, 0.0);
  variationScales_.resize(n, 1.0);
}

// Decides just whether a warning is logged. A start that ends this way keeps its cache and still
// competes for the best value.
bool abnormalTuningStatus(const EnumWrapper<OptimizerStatusEnum>& status) {
  switch (status.value()) {
    case INFEASIBLE_PROBLEM:
    case INVALID_PROBLEM:
    case INTERNAL_ERROR:
    case INVALID_OPTION:
    case NAN_INF_PROBLEM:
    case UNSUPPORTED_PROBLEM:
      return true;
    default:
      return false;
  }
}

// ---- the tuning problem ----

Coach::CoachProblem::CoachProblem(Coach& coach, Cache& cache)
    : coach_(&coach), cache_(&cache), loggerData_(childData(coach.loggerData())) {}

// The variables are laid out as the correlation parameters, then the logarithm of the mass and,
// with uncertainties, the logarithm of the scale. The same order is assumed wherever a point or a
// bound is indexed by k or k + 1.
int32_t Coach::CoachProblem::variablesCount() {
  return coach_->correlationVariablesCount() + 1 + (coach_->hasUncertainties() ? 1 : 0);
}

void Coach::CoachProblem::defineBounds(double* lower, double* upper) {
  const int n = variablesCount();
  std::copy(coach_->lowerBounds().begin(), coach_->lowerBounds().begin() + n, lower);
  std::copy(coach_->upperBounds().begin(), coach_->upperBounds().begin() + n, upper);
}

// The search starts from the point that screening left in the cache. Without a finite point, x is
// left untouched and false is returned.
bool Coach::CoachProblem::defineInitialGuess(double* x) {
  boost::shared_lock<qx::opt::SharedMutex> lock(cache_->mutex);
  if (!finitePoint(cache_->point)) return false;
  std::copy(cache_->point.data(), cache_->point.data() + cache_->point.size(), x);
  return true;
}

// Returns the criterion at x, computing it only when the cache holds another point. One thread at
// a time can hold the upgradeable lock, so calls on the same cache run one after another.
void Coach::CoachProblem::evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) {
  const int m = variablesCount();
  {
    boost::upgrade_lock<qx::opt::SharedMutex> lock(cache_->mutex);
    if (!samePoint(cache_->point, x, m)) {
      boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
      // The point is stored before the evaluation because evaluateCriterion reads its variables
      // from the cache, not from x.
      cache_->point = Eigen::Map<const Eigen::VectorXd>(x, m);
      coach_->evaluateCriterion(*cache_, loggerData_);
    }
    out[0] = cache_->value;
  }
  // The cache describes the last point evaluated, which need not be the best, so the best point
  // and its value are kept apart. The strict comparison keeps the earliest of equal values.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex_);
  if (bestPoint_.size() == 0 || bestValue_ > out[0]) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
    bestPoint_ = Eigen::Map<const Eigen::VectorXd>(x, m);
    bestValue_ = out[0];
  }
}

// Returns false once an interrupt has been requested; without an interruptor it returns true.
bool Coach::CoachProblem::watch(bool, bool) {
  const auto& interruptor = coach_->interruptor();
  return !interruptor || !interruptor->isInterrupted();
}

// Brings the cache back to the best point seen, so that its value and matrices belong to the
// result of the search. Starts are later compared by this recomputed value, not by bestValue_.
void Coach::CoachProblem::finishTuning(EnumWrapper<OptimizerStatusEnum> status) {
  const LoggerPtr& logger = coach_->logger();
  logDebug(logger, loggerData_,
           qv::toolbox::text::classicFormat("Finished parameters tuning, status %1%") % status.toString());
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (bestPoint_.size() == 0) {
    logWarning(logger, loggerData_, "Empty (invalid) results of parameters tuning [yet ignored]");
    return;
  }
  boost::upgrade_lock<qx::opt::SharedMutex> entry(cache_->mutex);
  if (!samePoint(cache_->point, bestPoint_.data(), bestPoint_.size())) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(entry);
    cache_->point = bestPoint_;
    coach_->evaluateCriterion(*cache_, loggerData_);
  }
  const double reconstructed = cache_->value;
  logTrace(logger, loggerData_,
           qv::toolbox::text::classicFormat("Proposed minimal criterion value %1%, reconstructed %2%") % bestValue_ %
               reconstructed);
  // In iterative mode the value depends on the approximations gathered along the way, so a second
  // evaluation of the same point can differ. With 100 and 106 the gap of 6 exceeds 0.025·206 =
  // 5.15 and is reported; with 100 and 104 the gap of 4 stays below 5.1.
  if (std::fabs(bestValue_ - reconstructed) > 0.025 * (std::fabs(reconstructed) + std::fabs(bestValue_))) {
    logWarning(logger, loggerData_,
               qv::toolbox::text::classicFormat(
                   "Proposed %1% and reconstructed %2% minimal criterion values GREATLY differ!") %
                   bestValue_ % reconstructed);
  }
  logDebug(logger, loggerData_, qv::toolbox::text::classicFormat("Found minimal criterion value %1%") % reconstructed);
}

// Runs one local search from the point in the cache and leaves the outcome in that same cache.
// After an early interrupt the cache keeps its screening result.
void Coach::runTuningStart(std::shared_ptr<OptionsList> options, std::shared_ptr<InterruptInterface> interruptor,
                           Coach* coach, Cache* cache, double step, LoggerPtr logger, LoggerDataPtr data) {
  if (interruptor && interruptor->isInterrupted()) return;
  const LoggerDataPtr child = childData(data);
  auto manager = std::make_shared<OptimizationManager>(options, child, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options, data);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setBudgetMode(false);
  details->setStrictFeasibility(false);
  // The tolerance is a tenth of the differentiation step: a step of 0.0001 gives 0.00001.
  details->setCoordinateTolerance(std::fabs(0.1 * step));
  details->setProblemFlavor(OptimizationProblemFlavorEnum::QFT_INTERNAL_AUXILIARY_PROBLEM);
  const int k = coach->correlationVariablesCount();
  // The iteration limit grows with the number of correlation parameters but stays between 1000 and
  // 10000, unless the configured limit is smaller. Five parameters give 1000, 300 give 3000 and
  // 2000 give 10000.
  const long long wanted = std::max<long long>(10LL * k, 1000LL);
  details->setMaximalIterations(
      int(std::llabs(std::min<long long>({(long long)details->maximalIterations(), wanted, 10000LL}))));
  const bool trace = logger && logger->isEnabled(LoggingLevelEnum::Trace, data);
  if (trace) logTrace(logger, data, "Initial guess: " + vectorSummaryString(cache->point));
  auto problem = std::make_shared<CoachProblem>(*coach, *cache);
  OptimizationManager::ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  const auto status = manager->solveProblem(problem, problem, details, &convergence, false, nullptr);
  // Has to follow the solve and precede the last trace below, because until then the cache may
  // hold a trial point instead of the best one.
  problem->finishTuning(status);
  logTrace(logger, data,
           qv::toolbox::text::classicFormat("Internal QFT subproblem finished with %1% [%2%]") % status.toString() %
               convergence.toString());
  if (abnormalTuningStatus(status)) {
    logWarning(logger, data,
               qv::toolbox::text::classicFormat("QFT internal subproblem finished abnormally: %1% %2%") %
                   status.toString() % convergence.toString());
  }
  if (trace) logTrace(logger, data, "Optimal solution: " + vectorSummaryString(cache->point));
}

// ---- the criterion ----

void Coach::evaluateCriterion(Cache& cache, const LoggerDataPtr& data) {
  // The comparison is strict: with a threshold of 32, 31 designs are handled directly and 32
  // iteratively.
  if (sampleSize() < iterativeModeThreshold_) {
    evaluateCriterionDirect(*this, cache);
  } else {
    evaluateCriterionIterative(*this, cache, data);
  }
}

namespace {

// σ·I (+ U/b) with the correlations on the diagonal and above it, written into R (its
// storage is kept when it already has the size); what R holds below its diagonal is left
// as it was. Column i down to the diagonal is the correlation of design i with the earlier
// ones: the kernels see x − y only through even functions of it, so these are the numbers
// of the row order too, written contiguously.
void fillUpperCorrelationMatrix(Eigen::MatrixXd& R, const Eigen::MatrixXd& inputs, const Correlator& correlator,
                                const Eigen::MatrixXd* U, const Eigen::VectorXd& x, double sigma, double b) {
  // Designs are the columns of inputs, so the matrix has one row and one column for each of them.
  const Eigen::Index N = inputs.cols();
  R.resize(N, N);
  const double ib = 1.0 / b;
  for (Eigen::Index i = 0; i < N; ++i) {
    double* column = R.col(i).data();
    correlator.correlations(inputs.col(i).data(), inputs, 0, int(i) + 1, x.data(), column);
    if (U) {
      const double* u = U->col(i).data();
      for (Eigen::Index j = 0; j < i; ++j) column[j] = (0.0 + ib * u[j]) + column[j];
      // The mass enters on the diagonal only, while the uncertainty covariance enters everywhere,
      // divided by b. For a self-correlation of 1, sigma 0.01, u 0.4 and b 2 the entry is 0.01 +
      // 0.2 + 1 = 1.21.
      column[i] = (sigma + ib * u[i]) + column[i];
    } else {
      column[i] = sigma + column[i];
    }
  }
}

// Work arrays of the criterion and of the solver's steps, one set per thread, so that the
// correlation matrix, its factorization and the step vectors are not allocated anew at every
// evaluation. The rank-two update keeps its own small temporaries: held as locals, its loop
// compiles to fewer instructions than over references to these arrays.
struct IterativeWorkspace {
  Eigen::MatrixXd R;
  Eigen::LDLT<Eigen::MatrixXd> ldlt;
  Eigen::MatrixXd lowerInverse;
  Eigen::VectorXd r, d, q, s, yv;
};

// Reads above the diagonal and writes below it, so the two sides never overlap and no temporary
// copy is needed.
void symmetrizeFromUpper(Eigen::MatrixXd& R) { R.triangularView<Eigen::StrictlyLower>() = R.transpose(); }

// evaluateCriterionIterative and solveIteratively use the same workspace in one call chain. This
// works because the solver touches just the vectors r, d, q, s and yv while R still serves as its
// matrix; a new user must not overwrite a field that is in use further up.
IterativeWorkspace& iterativeWorkspace() {
  thread_local IterativeWorkspace workspace;
  return workspace;
}

}  // namespace

Coach::CriterionInputs Coach::criterionInputs(const Coach& coach, const Cache& cache) {
  CriterionInputs in{cache.point, *coach.responses_};
  in.N = in.y.size();
  in.k = coach.correlationVariablesCount_;
  in.withU = coach.uncertaintyCovariance_ != nullptr;
  // Mass and scale are searched as logarithms, so the exponentials are positive for finite
  // variables. Without uncertainties b is 1 and has no influence on the matrix.
  in.sigma = std::exp(in.x[in.k]);
  in.b = in.withU ? std::exp(in.x[in.k + 1]) : 1.0;
  return in;
}

// The criterion from Q and the entry's log-determinant per point, plus the correction of an
// iterative evaluation and the prior.
void Coach::concludeCriterion(Coach& coach, Cache& cache, const CriterionInputs& in, double Q, double correction) {
  const double N = double(in.N);
  // Q is the residual quadratic form, which can round to zero or slightly below; the floor keeps
  // the logarithm finite.
  const double s2 = floored(Q) / N;
  cache.variance = s2;
  double value;
  if (!in.withU) {
    // With s2 = Q/N put in for the variance, this is N·log(s2) plus the log-determinant. For N =
    // 4, Q = 2 and 0.1 per point it is 4·(log 0.5 + 0.1), about -2.37.
    value = N * (std::log(s2) + cache.logDetPerPoint);
  } else {
    // With uncertainties the scale is itself a variable and cannot be eliminated, so the value
    // holds N·log(b) and Q/b separately. For the same numbers and b = 1 it is 4·(0 + 0.1 + 0.5) =
    // 2.4.
    cache.variance = in.b;
    value = N * (in.x[in.k + 1] + cache.logDetPerPoint + s2 / in.b);
  }
  cache.value = value + correction + prior(coach, in.x);
  ++cache.statistics.evaluations;
}

// Computes the criterion from a fresh factorization. With R = PᵀLDLᵀP, a form aᵀR⁻¹b is the sum of
// (L⁻¹Pa)(L⁻¹Pb)/d, so two triangular solves are enough and no inverse is formed.
void Coach::evaluateCriterionDirect(Coach& coach, Cache& cache) {
  const CriterionInputs in = criterionInputs(coach, cache);
  const Eigen::VectorXd& x = in.x;
  const Eigen::VectorXd& y = in.y;
  const Eigen::Index N = in.N;
  const double sigma = in.sigma;
  const double b = in.b;
  fillUpperCorrelationMatrix(cache.correlationMatrix, *coach.inputs_, *coach.correlator_, coach.uncertaintyCovariance_,
                             x, sigma, b);
  // Eigen's LDLT reads the lower triangle by default while the fill writes the upper one, so the
  // mirroring must come first.
  symmetrizeFromUpper(cache.correlationMatrix);
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(cache.correlationMatrix);
  ++cache.statistics.inversions;
  const Eigen::VectorXd d = ldlt.vectorD();
  const double m = meanLogPivot(d);
  cache.logDetPerPoint = m;
  const Eigen::VectorXd py = ldlt.transpositionsP() * y;
  Eigen::VectorXd yh = ldlt.matrixL().solve(py);
  // A vector of ones is not changed by a permutation, so P is applied to the responses alone.
  const Eigen::VectorXd uh = ldlt.matrixL().solve(Eigen::VectorXd::Ones(N));
  const double mu = yh.cwiseProduct(uh).cwiseQuotient(d).sum() / uh.cwiseAbs2().cwiseQuotient(d).sum();
  cache.mean = mu;
  // By linearity this is the solve for y minus the mean, so a third triangular solve is not
  // needed.
  yh -= mu * uh;
  concludeCriterion(coach, cache, in, yh.cwiseAbs2().cwiseQuotient(d).sum(), 0.0);
}

// Reuses the matrix and inverse left by the previous point when they still fit, and factorizes
// anew otherwise. The cached pair then stands for an approximation of the current matrix, while
// work.R holds the exact one.
void Coach::evaluateCriterionIterative(Coach& coach, Cache& cache, const LoggerDataPtr& data) {
  const CriterionInputs in = criterionInputs(coach, cache);
  const Eigen::VectorXd& x = in.x;
  const Eigen::VectorXd& y = in.y;
  const Eigen::Index N = in.N;
  const double sigma = in.sigma;
  const double b = in.b;
  // Fails for a new cache, whose matrices do not have the size of the sample yet, so its first
  // evaluation factorizes.
  const bool valid = cache.correlationMatrix.rows() == N && cache.correlationMatrix.cols() == N &&
                     cache.inverseApproximation.rows() == N && cache.inverseApproximation.cols() == N;
  IterativeWorkspace& work = iterativeWorkspace();
  fillUpperCorrelationMatrix(work.R, *coach.inputs_, *coach.correlator_, coach.uncertaintyCovariance_, x, sigma, b);
  const Eigen::MatrixXd& R = work.R;
  Eigen::MatrixXd& H = cache.inverseApproximation;
  // Trace of H·R from the upper triangles alone: both matrices are symmetric, so off-diagonal
  // products count twice. It equals N when H is the exact inverse of R.
  const auto traceHR = [&] {
    double t = 0.0;
    for (Eigen::Index e = 0; e < N; ++e) {
      t += H(e, e) * R(e, e);
      for (Eigen::Index i = e + 1; i < N; ++i) t += 2.0 * H(e, i) * R(e, i);
    }
    return t;
  };
  // At least 10 steps, otherwise the smaller of the sample size and the option: with a limit of
  // 100, 50 designs give 50 and 500 give 100.
  const int M = std::max(10, int(std::min<Eigen::Index>(N, coach.maximalIterations_)));
  // The residual tolerance shrinks with the sample size and stays within [kEps12, 0.001]. A
  // setting of 0.0001 with 100 designs gives 0.000001.
  const double tau = std::min(0.001, std::max(coach.gradientTolerance_ / double(N), kEps12));
  bool iterative = false;
  if (valid) {
    const double t = traceHR();
    // A trace test that is not a number, or a log-determinant that is not finite, refreshes.
    iterative = std::fabs(t / double(N) - 1.0) <= coach.approximationThreshold_ && finite(cache.logDetPerPoint);
  }
  if (!iterative) {
    cache.logDetPerPoint = 0.0;
    // The cached matrix becomes exact here, and inverse and log-determinant are taken from the
    // same factorization. The three must be replaced together, since later updates assume that
    // they describe one matrix.
    cache.correlationMatrix = R;
    symmetrizeFromUpper(cache.correlationMatrix);
    const Eigen::LDLT<Eigen::MatrixXd>& ldlt = work.ldlt.compute(cache.correlationMatrix);
    ++cache.statistics.inversions;
    cache.logDetPerPoint = meanLogPivot(ldlt.vectorD());
    inverseFromFactorization(ldlt, H, work.lowerInverse);
  }
  std::shared_ptr<IterativeQFTInterface> op;
  // The operator keeps a pointer to the workspace matrix, which must not change during the solves.
  // After a refresh it stays empty and no solve is run.
  if (iterative) op = std::make_shared<CorrelatorMVM>(&R);
  // A solve improves z and also updates the cached matrix, the inverse and the log-determinant.
  // One that misses the tolerance is counted, and its last iterate is still used.
  const auto solve = [&](Eigen::VectorXd& z, const Eigen::VectorXd& v) {
    const auto result =
        solveIteratively(op, z, v, M, tau, cache.correlationMatrix, H, cache.logDetPerPoint, coach.logger_, data);
    ++cache.statistics.auxiliarySolves;
    if (result.first.value() != ConvergenceStatusEnum::SMALL_GRADIENT) ++cache.statistics.auxiliaryNotConverged;
  };
  // Exact after a refresh; otherwise the starting point of the solve.
  Eigen::VectorXd z = H * y;
  if (iterative) solve(z, y);
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(N);
  // Formed after the first solve so that it starts from the inverse which that solve has already
  // improved.
  Eigen::VectorXd w = H * ones;
  if (iterative) solve(w, ones);
  // Since z approximates R⁻¹y and w approximates R⁻¹1, their sums are the numerator and
  // denominator of the least-squares mean.
  const double mu = z.sum() / w.sum();
  cache.mean = mu;
  z -= mu * w;
  // The stored log-determinant belongs to the approximate matrix. The trace of H·R minus N is the
  // first-order estimate of what is missing: 100.05 with N = 100 adds 0.05. It is taken after the
  // solves because they change H and the log-determinant together.
  concludeCriterion(coach, cache, in, (y.array() - mu).matrix().dot(z), iterative ? traceHR() - double(N) : 0.0);
}

// Only the upper triangle is read, so the matrix need not be mirrored. noalias would write out
// while in is still being read, so a call with the same vector for both takes the path through a
// temporary.
void Coach::CorrelatorMVM::multiply(Eigen::VectorXd& out, const Eigen::VectorXd& in) const {
  if (&out == &in) {
    out = matrix_->selfadjointView<Eigen::Upper>() * in;
  } else {
    out.noalias() = matrix_->selfadjointView<Eigen::Upper>() * in;
  }
}

// Solves R·x = v as the minimization of ½xᵀRx - vᵀx, whose gradient is the residual r = R·x - v.
// Directions come from the approximate inverse H, and each step feeds its result back into B, H
// and l. On entry x holds the starting guess.
std::pair<EnumWrapper<ConvergenceStatusEnum>, int32_t> Coach::solveIteratively(
    const std::shared_ptr<IterativeQFTInterface>& op, Eigen::VectorXd& x, const Eigen::VectorXd& v, int32_t M,
    double tau, Eigen::MatrixXd& B, Eigen::MatrixXd& H, double& l, const LoggerPtr& logger, const LoggerDataPtr& data) {
  IterativeWorkspace& work = iterativeWorkspace();
  Eigen::VectorXd& r = work.r;
  Eigen::VectorXd& d = work.d;
  Eigen::VectorXd& q = work.q;
  Eigen::VectorXd& s = work.s;
  Eigen::VectorXd& yv = work.yv;
  op->multiply(r, x);
  r -= v;
  EnumWrapper<ConvergenceStatusEnum> status = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  int32_t iterations = 0;
  while (iterations < M) {
    if (r.lpNorm<Eigen::Infinity>() < tau) {
      status = ConvergenceStatusEnum::SMALL_GRADIENT;
      break;
    }
    d.noalias() = H * r;
    d = -d;
    const double norm = d.norm();
    // A vanishing direction means that x would no longer move, and it could not be normalized
    // below.
    if (norm < kEps15) {
      status = ConvergenceStatusEnum::SAME_COORDINATE;
      break;
    }
    d /= norm;
    double g = d.dot(r);
    if (g == 0.0) {
      status = ConvergenceStatusEnum::SAME_OBJECTIVE;
      break;
    }
    // If H is not positive definite its direction can point uphill; turning it round keeps the
    // step a descent.
    if (g > 0.0) {
      d = -d;
      g = -g;
    }
    op->multiply(q, d);
    // Exact minimizer along d. In one dimension with R = 2, H = 1, x = 0 and v = 4: r = -4, d = 1,
    // g = -4 and q = 2, so alpha is 2 and x reaches the solution 2 with residual 0.
    const double alpha = -g / d.dot(q);
    s = alpha * d;
    yv = alpha * q;
    x += s;
    // yv is R times the step, so the residual stays current without another product with x.
    r += yv;
    // Must come last in the step, because it normalizes yv and s in place and they no longer hold
    // the step afterwards.
    updateApproximations(yv, s, B, H, l);
    ++iterations;
  }
  // The loop tests the residual before a step, so success in the last permitted step shows up only
  // here. A small residual also takes precedence over the other stopping reasons.
  if (r.lpNorm<Eigen::Infinity>() < tau) status = ConvergenceStatusEnum::SMALL_GRADIENT;
  if (logger && logger->isEnabled(LoggingLevelEnum::Trace, data) &&
      status.value() == ConvergenceStatusEnum::NEED_TO_CONTINUE) {
    logDebug(
        logger, data,
        qv::toolbox::text::classicFormat("Did not converge in %1% iterations: remaning residual %2% [required %3%]") %
            M % r.lpNorm<Eigen::Infinity>() % tau);
  }
  return {status, iterations};
}

// BFGS update of the matrix B and of its inverse H for a step s with y = R·s, along with the
// log-determinant per point. If H is the inverse of B before the update, it is so afterwards, up
// to rounding. Both vectors are overwritten.
void Coach::updateApproximations(Eigen::VectorXd& y, Eigen::VectorXd& s, Eigen::MatrixXd& B, Eigen::MatrixXd& H,
                                 double& l) {
  const double a = s.norm();
  const double beta = y.norm();
  if (a <= kEps15 || beta <= kEps15) return;
  s /= a;
  y /= beta;
  // The vectors now have unit length, so these two ratios carry the real scale of the step into
  // the update.
  const double rho = a / beta;
  const double kappa = beta / a;
  // Both products need the old matrices and must be formed before the loop below overwrites them.
  const Eigen::VectorXd u = B * s;
  const Eigen::VectorXd w = H * y;
  const double c = y.dot(s);
  const double p = s.dot(u);
  // A direction without positive curvature would make both approximations indefinite.
  if (c <= kEps15 || p <= kEps15) return;
  const double h = y.dot(w);
  const Eigen::Index N = y.size();
  // B − uuᵀ/p + κ yyᵀ/c and H − (swᵀ + wsᵀ)/c + ((h/c + ρ)/c) ssᵀ, both symmetric: each entry
  // of the upper triangle is computed as the dense products would compute it, then mirrored,
  // without temporaries of the whole matrix.
  const Eigen::VectorXd up = (1.0 / p) * u;
  const Eigen::VectorXd yk = (kappa / c) * y;
  const double ic = 1.0 / c;
  const Eigen::VectorXd ss = ((h / c + rho) / c) * s;
  for (Eigen::Index j = 0; j < N; ++j) {
    double* b = B.col(j).data();
    double* g = H.col(j).data();
    const double uj = u[j], yj = y[j], sj = s[j], wj = w[j];
    for (Eigen::Index i = 0; i <= j; ++i) {
      // With one variable, B = H = 1 and a true value of 2, kappa is 2 and rho 0.5: B becomes 1 -
      // 1 + 2 = 2 and H becomes 1 - 2 + 1.5 = 0.5.
      b[i] = (b[i] - uj * up[i]) + yj * yk[i];
      g[i] = (g[i] - ic * (wj * s[i] + sj * w[i])) + sj * ss[i];
    }
  }
  // The products B·s and H·y of the next update read the whole matrices, so the lower halves have
  // to be current.
  B.triangularView<Eigen::StrictlyLower>() = B.transpose();
  H.triangularView<Eigen::StrictlyLower>() = H.transpose();
  // The update multiplies the determinant of B by kappa·c/p, and the logarithm is divided by N
  // because l is a mean per point. In the one-variable case above it adds log 2.
  l += std::log(kappa * c / p) / double(N);
}

// ---- model construction ----

void Coach::makeLatinHypercube(Eigen::MatrixXi& index, int permutationLength) {
  // Rows are variables and columns are designs. Entries are swapped only within a row, so a row
  // that starts as a permutation of 0..M-1 remains one and each slice of a variable is used by
  // exactly one design.
  const int n = int(index.rows());
  const int M = int(index.cols());
  // At least two passes, at most one per design: a length of 20 with 17 designs gives 17 passes.
  const int passes = std::max(2, std::min(permutationLength, M));
  // The generator's arguments depend on the sizes alone, not on time or thread.
  MyRandomGenerator generator(passes + M + n, 1);
  for (int pass = 0; pass < passes; ++pass) {
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < M; ++c) {
        // The minimum keeps the column valid should the product reach M.
        const int other = std::min(M - 1, int(generator.uniform() * M));
        std::swap(index(r, c), index(r, other));
      }
    }
  }
}

// Fills bounds, initial guess and scales. Values of an earlier fit replace the defaults where
// given; a null pointer or a value that is not positive leaves the default. The final guess is
// inside the box.
void Coach::fillTuningBox(const double* previousValues, double previousMass, double previousScale) {
  const int k = correlationVariablesCount_;
  const bool withU = uncertaintyCovariance_ != nullptr;
  const size_t n = size_t(k + 1 + (withU ? 1 : 0));
  lowerBounds_.assign(n, -kFltMax);
  upperBounds_.assign(n, kFltMax);
  correlator_->parametersBounds(lowerBounds_.data(), upperBounds_.data());
  lowerBounds_[size_t(k)] = std::log(sigmaLowerBound_);
  // Raised to the lower bound if the options are in the wrong order, which leaves the mass a
  // single possible value.
  upperBounds_[size_t(k)] = std::log(std::max(sigmaUpperBound_, sigmaLowerBound_));
  if (withU) {
    lowerBounds_[size_t(k) + 1] = std::log(kFltEpsilon);
    upperBounds_[size_t(k) + 1] = std::log(1.0 / kEps12);
  }
  // Where a lower bound exceeds its upper one, the upper one wins and the interval shrinks to a
  // point.
  for (size_t i = 0; i < n; ++i) lowerBounds_[i] = std::min(lowerBounds_[i], upperBounds_[i]);
  initialGuess_.assign(n, 0.0);
  correlator_->parametersInitialGuess(initialGuess_.data());
  const double g = options_->getValue<double>(std::string(kPrefix) + "sigma_initial_guess");
  // The guess is limited to [2⁻²³, 1] before the logarithm; 0.0001 gives about -9.21.
  initialGuess_[size_t(k)] = g > kFltEpsilon ? std::log(std::min(1.0, g)) : std::log(kFltEpsilon);
  if (withU) initialGuess_[size_t(k) + 1] = 0.0;
  if (previousValues) std::copy(previousValues, previousValues + k, initialGuess_.begin());
  if (previousMass > 0.0) initialGuess_[size_t(k)] = std::log(previousMass);
  if (withU && previousScale > 0.0) initialGuess_[size_t(k) + 1] = std::log(previousScale);
  // Clamping follows the overrides, since an earlier fit may lie outside the present box: a
  // previous mass of 0.05 with an upper bound of 0.01 starts at log 0.01, about -4.61.
  for (size_t i = 0; i < n; ++i)
    initialGuess_[i] = std::max(lowerBounds_[i], std::min(initialGuess_[i], upperBounds_[i]));
  variationScales_.assign(n, 1.0);
  correlator_->parametersScale(variationScales_.data());
  variationScales_[size_t(k)] = sigmaLogScale_;
  if (withU) variationScales_[size_t(k) + 1] = sigmaLogScale_;
}

void Coach::reportTuningBox(const LoggerDataPtr& data) const {
  if (!logger_->isEnabled(LoggingLevelEnum::Trace, data)) return;
  const int k = correlationVariablesCount_;
  if (k > 16) {
    logTrace(logger_, data, "Correlation variables bounds/guess not shown");
  } else {
    for (int i = 0; i < k; ++i) {
      qv::toolbox::text::ClassicStringStream line;
      line << "Correlation variable " << correlator_->parameterName(i) << " :"
           << "  lower " << boundText(lowerBounds_[size_t(i)], false) << "  upper "
           << boundText(upperBounds_[size_t(i)], true) << "  init " << initialGuess_[size_t(i)] << "  scale "
           << variationScales_[size_t(i)];
      logTrace(logger_, data, line.str());
    }
  }
  qv::toolbox::text::ClassicStringStream line;
  const size_t uk = size_t(k);
  line << "Log of normalized mass:"
       << "  lower " << lowerBounds_[uk] << "  upper " << upperBounds_[uk] << "  init " << initialGuess_[uk]
       << "  scale " << variationScales_[uk];
  if (uncertaintyCovariance_) {
    line << "\n"
         << "Log of normalized scale:"
         << "  lower " << lowerBounds_[uk + 1] << "  upper " << upperBounds_[uk + 1] << "  init "
         << initialGuess_[uk + 1] << "  scale " << variationScales_[uk + 1];
  }
  logTrace(logger_, data, line.str());
}

// Evaluates the criterion once per design and returns how many values are finite. Each worker
// touches its own designs and caches, so the shared counter is the one thing that has to be
// atomic.
int Coach::screenInitialGuesses(const Eigen::MatrixXi& index, const std::vector<double>& lo,
                                const std::vector<double>& hi) {
  const int n = int(index.rows());
  const int M = int(index.cols());
  // As many workers as the OpenMP run time would use, each over every workers-th design.
  std::atomic<int> defined{0};
  WorkerThreads workers(std::min(M, std::max(1, omp_get_max_threads())));
  const int count = workers.count();
  workers.limitOpenMPToOneThread().run([&](int w) {
    for (int j = w; j < M; j += count) {
      Cache& entry = *caches_[size_t(j)];
      Eigen::VectorXd u(n);
      // Uses the middle of the slice given by the index. For the range -2 to 2 with 4 designs,
      // index 0 gives -2 + 0.5·4/4 = -1.5.
      for (int i = 0; i < n; ++i) u[i] = lo[size_t(i)] + (index(i, j) + 0.5) * (hi[size_t(i)] - lo[size_t(i)]) / M;
      // Differs from the design, so that evaluateObjectives cannot take the cache as current and
      // has to compute the value.
      entry.point = Eigen::VectorXd::Constant(n, kFltMax);
      CoachProblem problem(*this, entry);
      double value = 0.0;
      problem.evaluateObjectives(u.data(), &value, nullptr, nullptr);
      if (!finite(entry.value)) {
        // A NaN would defeat the comparisons of the later sort. The huge value moves undefined
        // designs to the end, where they are cut off.
        entry.value = kFltMax;
      } else {
        ++defined;
      }
    }
  });
  return defined;
}

// Tunes the parameters and returns the finished model, or null when no finite criterion is found,
// the run is interrupted or the final factorization fails. previousValues, if given, must hold one
// entry per correlation parameter.
std::shared_ptr<HyperParameters> Coach::constructModel(const Eigen::MatrixXd& inputs, const Eigen::VectorXd& responses,
                                                       std::shared_ptr<const Correlator> correlator,
                                                       const Eigen::MatrixXd* uncertaintyCovariance,
                                                       const double* previousValues, double previousMass,
                                                       double previousScale, Statistics* statistics) {
  // Workers never come back here: a construction re-entered on its own thread is a fault.
  if (constructing_ && constructingThread_ == std::this_thread::get_id())
    throw Exception("Coach model construction re-entered");
  // The re-entry test has to stand before this lock, which a thread already inside still holds.
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  constructing_ = true;
  constructingThread_ = std::this_thread::get_id();
  // Resets the flag on each way out, exceptions included. It is declared after the lock and so
  // destroyed before it, which means the flag is down before another thread can enter and raise
  // it.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{constructing_};

  const int allowed = options_->getValue<int>("/OptimizationManager/allow_multithreading");
  // hardware_concurrency may return 0 when the number is unknown, hence the lower limit of 1.
  const int processors = std::max(1, int(std::thread::hardware_concurrency()));
  const int T = std::max(1, std::min(allowed, processors));
  // The number of starts is that of a run on one thread, so the model is the same for any
  // thread budget; T only sets how many starts are tuned at once.
  constexpr int kReferenceBudget = 1;
  const LoggerDataPtr data = childData(loggerData_);
  if (statistics) *statistics = Statistics();
  logDebug(logger_, data,
           qv::toolbox::text::classicFormat("START model construction, correlator: %1%") % correlator->name());
  clear();
  const int k = correlator->parametersCount();
  correlationVariablesCount_ = k;
  inputs_ = &inputs;
  responses_ = &responses;
  // The argument is empty after the move, so its name and parameter count are read before this
  // point.
  correlator_ = std::move(correlator);
  uncertaintyCovariance_ = uncertaintyCovariance;
  const int n = k + 1 + (uncertaintyCovariance ? 1 : 0);
  fillTuningBox(previousValues, previousMass, previousScale);
  reportTuningBox(data);

  // Three variables with a factor of 8 give 25 starts; a factor of 0 still gives one.
  int M = std::max(int(std::trunc(double(n) * multiStartFactor_)) + 1, kReferenceBudget);
  Eigen::MatrixXi index(n, M);
  // Gives each row the values 0..M-1 in order, the starting permutation that makeLatinHypercube
  // shuffles.
  for (int j = 0; j < M; ++j) index.col(j).setConstant(j);
  makeLatinHypercube(index, lhsPermutationLength_);
  caches_.clear();
  for (int j = 0; j < M; ++j) caches_.push_back(std::make_unique<Cache>());
  std::vector<double> lo(static_cast<size_t>(n)), hi(static_cast<size_t>(n));
  for (size_t i = 0; i < size_t(n); ++i) {
    // Screening covers five scales on each side of the guess, cut to the box. With the default
    // options the mass range -24.2 to 5.8 becomes about -22.2 to -4.6. The guess lies inside the
    // box, so lo cannot exceed hi.
    lo[i] = std::max(lowerBounds_[i], initialGuess_[i] - 5.0 * variationScales_[i]);
    hi[i] = std::min(upperBounds_[i], initialGuess_[i] + 5.0 * variationScales_[i]);
  }

  const int defined = screenInitialGuesses(index, lo, hi);
  if (defined == 0) {
    logError(logger_, data, "Selection criterion is UNDEFINED at all proposed designs");
    return nullptr;
  }
  // Sorts the starts by ascending criterion. Swapping only on a strict difference lets the loop
  // end when values are equal.
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (int j = 0; j + 1 < M; ++j) {
      if (caches_[size_t(j)]->value > caches_[size_t(j) + 1]->value) {
        caches_[size_t(j)]->swap(*caches_[size_t(j) + 1]);
        exchanged = true;
      }
    }
  }
  // The undefined starts are now at the end, so the first ones, as many as are defined, are
  // exactly the usable ones.
  M = defined;
  logTrace(logger_, data,
           qv::toolbox::text::classicFormat("Minimal / maximal seen values %1% / %2%") % caches_[0]->value %
               caches_[size_t(M) - 1]->value);
  // Keeps the best starts only. Their contents are swapped into new caches, and the remaining ones
  // are released with their matrices.
  if (multiStartCount_ > 0 && M > multiStartCount_) {
    M = std::max(multiStartCount_, kReferenceBudget);
    std::vector<std::unique_ptr<Cache>> kept;
    for (int j = 0; j < M; ++j) {
      kept.push_back(std::make_unique<Cache>());
      kept.back()->swap(*caches_[size_t(j)]);
    }
    caches_ = std::move(kept);
  }
  logTrace(logger_, data, qv::toolbox::text::classicFormat("Considering %1% LHS initial guesses (multi-start)") % M);

  const double step = options_->getValue<double>(std::string(kPrefix) + "diff_step");
  const int B = std::min(M, T);
  // Starts run in batches: 25 starts with 8 threads run as 8, 8, 8 and 1. A batch of one runs on
  // the calling thread.
  for (int first = 0; first < M; first += B) {
    const int size = std::min(B, M - first);
    if (size == 1) {
      runTuningStart(options_, interruptor_, this, caches_[size_t(first)].get(), step, logger_, data);
      continue;
    }
    WorkerThreads(size).limitOpenMPToOneThread().run([&](int w) {
      runTuningStart(options_, interruptor_, this, caches_[size_t(first + w)].get(), step, logger_, data);
    });
  }
  // Summed before the checks that return null, so the caller receives the counts even when no
  // model results.
  if (statistics) {
    for (int j = 0; j < M; ++j) statistics->add(caches_[size_t(j)]->statistics);
  }
  if (interruptor_ && interruptor_->isInterrupted()) {
    logDebug(logger_, data, "Interrupted externally");
    return nullptr;
  }
  // Starts with a value that is not finite are passed over, and the earliest wins among equals.
  int best = -1;
  for (int j = 0; j < M; ++j) {
    const double v = caches_[size_t(j)]->value;
    if (finite(v) && (best < 0 || v < caches_[size_t(best)]->value)) best = j;
  }
  if (best < 0) {
    logError(logger_, data, "Unable to solve QFT internal subproblem: no one solution was seen");
    clear();
    logDebug(logger_, data, "DONE  model construction");
    return nullptr;
  }
  return buildResult(*caches_[size_t(best)], data);
}

namespace {

// The swaps are applied in sequence, each to the result of the one before. The list (2, 2, 2)
// turns (a, b, c) into (c, b, a) and then into (c, a, b).
void permute(Eigen::VectorXd& v, const std::vector<int32_t>& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != int32_t(i)) std::swap(v[Eigen::Index(i)], v[t[i]]);
  }
}

// One pivot that is not finite makes the result NaN; callers must therefore use comparisons that
// fail for NaN.
double smallestPivot(const Eigen::VectorXd& d) {
  double m = d.size() ? d[0] : 0.0;
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    if (!finite(d[i])) return std::nan("");
    m = std::min(m, d[i]);
  }
  return m;
}

}  // namespace

// Turns the tuned point into the finished model: factorizes the correlations, brings in mass and
// uncertainties, then derives mean and residuals. It overwrites the matrix of the given cache and
// clears the whole object before returning.
std::shared_ptr<HyperParameters> Coach::buildResult(Cache& best, const LoggerDataPtr& data) {
  const Eigen::VectorXd x = best.point;
  const Eigen::Index N = inputs_->cols();
  const int k = correlationVariablesCount_;
  const bool withU = uncertaintyCovariance_ != nullptr;
  Eigen::MatrixXd& S = best.correlationMatrix;
  S = Eigen::MatrixXd::Zero(N, N);
  Eigen::VectorXd row(N);
  for (Eigen::Index i = 0; i < N; ++i) {
    // The correlations are computed without mass and uncertainties, which are added to the factor
    // later. The call yields designs i to N-1, so design j stands at position j - i.
    correlator_->correlations(inputs_->col(i).data(), *inputs_, int(i), int(N), x.data(), row.data());
    for (Eigen::Index j = i; j < N; ++j) S(i, j) = row[j - i];
  }
  symmetrizeFromUpper(S);
  Eigen::LDLT<Eigen::MatrixXd> ldlt(S);
  double dmin = smallestPivot(ldlt.vectorD());
  // Negated so that a NaN pivot also enters this branch.
  if (!(dmin > kEps12)) {
    logWarning(
        logger_, data,
        qv::toolbox::text::classicFormat("Degenerated correlation matrix, minimal EV %1% : spectral shift enforced") %
            dmin);
    // One shift may leave a pivot that is not positive: growing shifts follow, as the
    // kernel factorization of the hierarchical model does, before the output fails.
    double delta = std::max(kEps12, std::isnan(dmin) ? 0.0 : std::fabs(dmin)) + kEps12;
    bool good = false;
    // Each attempt shifts the original matrix, not the one already shifted. For a smallest pivot
    // of -1e-10 the shifts are about 1.02e-10, 2.04e-10 and 1.02e-9, growing fivefold from there.
    for (int attempt = 0; attempt < 12 && !good; ++attempt) {
      Eigen::MatrixXd shifted = S;
      shifted.diagonal().array() += delta;
      ldlt.compute(shifted);
      dmin = smallestPivot(ldlt.vectorD());
      good = dmin > 0.0;
      if (good) {
        S = shifted;
      } else {
        delta *= attempt == 0 ? 2.0 : 5.0;
      }
    }
    if (!good) {
      clear();
      // A new text: the correlation matrix stayed degenerate under every shift.
      logError(logger_, data, "Unable to remove degeneracy of the correlation matrix");
      return nullptr;
    }
  }
  auto h = std::make_shared<HyperParameters>(k);
  h->correlationValues = x.head(k);
  h->mass = std::exp(x[k]);
  if (withU) h->scale = std::exp(x[k + 1]);
  // The factor belongs to the reordered designs, so responses and uncertainties must go through
  // the same swaps before they meet it.
  const auto& indices = ldlt.transpositionsP().indices();
  h->transpositions.assign(indices.data(), indices.data() + indices.size());
  const Eigen::VectorXd t = ldlt.vectorD().cwiseSqrt().cwiseInverse();
  const Eigen::MatrixXd Linv = ldlt.matrixL().solve(Eigen::MatrixXd::Identity(N, N));
  Eigen::MatrixXd& Wm = h->whitening;
  // This is D^(-1/2)·L⁻¹, so its transpose times itself is the inverse of the reordered
  // correlation matrix.
  Wm = t.asDiagonal() * Linv;
  Wm.triangularView<Eigen::StrictlyUpper>() = Wm.transpose();
  bool updated;
  if (!withU) {
    // The mass left out of the correlations is handed over here, as one constant entry per design.
    updated = updateInverseCholesky(Wm, 0.0, 1.0, Eigen::MatrixXd::Constant(N, 1, h->mass), logger_, data);
  } else {
    Eigen::MatrixXd PUP = *uncertaintyCovariance_;
    for (size_t i = 0; i < h->transpositions.size(); ++i) {
      const int j = h->transpositions[i];
      if (j != int(i)) PUP.row(Eigen::Index(i)).swap(PUP.row(j));
    }
    // Rows and columns both have to be swapped, so that the covariance entry of two designs lands
    // where their correlation stands.
    for (size_t i = 0; i < h->transpositions.size(); ++i) {
      const int j = h->transpositions[i];
      if (j != int(i)) PUP.col(Eigen::Index(i)).swap(PUP.col(j));
    }
    updated = updateInverseCholesky(Wm, h->mass, 1.0 / h->scale, PUP, logger_, data);
  }
  if (updated) {
    // The next loop divides by the diagonal, so an entry there that is not positive, or a lower
    // entry that is not finite, ends the construction.
    for (Eigen::Index i = 0; i < N && updated; ++i) {
      updated = finite(Wm(i, i)) && Wm(i, i) > 0.0;
      for (Eigen::Index j = 0; j < i && updated; ++j) updated = finite(Wm(i, j));
    }
  }
  if (!updated) {
    clear();
    logError(logger_, data, "Unable to update LLT on full correlation matrix");
    return nullptr;
  }
  h->factorWeights.resize(N);
  // Splits the factor into a unit lower triangle and squared weights. A row (2, 4) becomes (0.5,
  // 1) with weight 16, and the weighted squares still give the same quadratic form.
  for (Eigen::Index i = 0; i < N; ++i) {
    const double delta = Wm(i, i);
    h->factorWeights[i] = delta * delta;
    for (Eigen::Index j = 0; j <= i; ++j) Wm(i, j) /= delta;
  }
  // The division has left ones on the diagonal. The view used below takes a unit diagonal for
  // granted, so these places can hold the inverse square roots of the pivots from the first
  // factorization.
  Wm.diagonal() = t;
  Eigen::VectorXd py = *responses_;
  permute(py, h->transpositions);
  const auto W = Wm.triangularView<Eigen::UnitLower>();
  h->whitenedResiduals = W * py;
  // The ones need no reordering, since a permutation leaves them as they are.
  h->whitenedOnes = W * Eigen::VectorXd::Ones(N);
  h->meanNormalizer = N == 0 ? 0.0 : h->factorWeights.dot(h->whitenedOnes.cwiseAbs2());
  h->mean = h->factorWeights.cwiseProduct(h->whitenedResiduals).dot(h->whitenedOnes) / h->meanNormalizer;
  // By linearity this gives the whitened residuals about the mean without a second product.
  h->whitenedResiduals -= h->mean * h->whitenedOnes;
  // Without uncertainties the scale is the variance estimate Q/N, as in the criterion; otherwise
  // it was already set from the tuned variable.
  if (!withU) h->scale = h->factorWeights.dot(h->whitenedResiduals.cwiseAbs2()) / double(N);
  // best refers to an element of caches_, which clear() destroys, so the value for the log is
  // copied first.
  const double bestValue = best.value;
  clear();
  logDebug(logger_, data,
           qv::toolbox::text::classicFormat("Finished internal QFT problem solution, best criterion %1%") % bestValue);
  logDebug(logger_, data, "DONE  model construction");
  return h;
}

}  // namespace qx::opt
