/*
 * Presents a user problem to an optimizer as bounds, values, uncertainties, gradients and Hessian
 * approximations held at one current point. Construction reads the options, settles how each kind
 * of response is differentiated, sets up the archive of evaluated designs, then chooses a start
 * and may rescale the problem there. Later requests are answered from the cache if the point
 * equals the current one and its flag is valid, for values next from the archive, and otherwise by
 * the problem layer. Validity flags are cleared when the point changes, so results are computed
 * again on demand. Objectives and constraints share one code path chosen by a bool.
 */
#include "opt/problem/MOPAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/common/CacheBudget.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/common/RunWatch.h"
#include "opt/problem/FramedDifferentiator.h"
#include "opt/problem/UserCachedProblem.h"
#include "opt/problem/UserInterface.h"
#include "opt/sampling/RandomPolytope.h"
#include "toolbox/parallel/TeamOrdering.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace qx::opt {

namespace {

// Has to stay above the names composed from it: strings at namespace scope in one source are
// initialized in the order of their definitions.
const std::string kPrefix = "/Adapters/";

// The names of the options read on every run, composed once.
const std::string kAllowArchive = kPrefix + "allow_archive";
const std::string kOptScaleReduceFactor = kPrefix + "opt_scale_reduce_factor";
const std::string kNumericalDiffStepSize = kPrefix + "numerical_diff_step_size";
const std::string kSecondOrderScaleFactor = kPrefix + "second_order_scale_factor";
const std::string kExpectedNoiseLevel = kPrefix + "expected_noise_level";
const std::string kSmoothObjectives = kPrefix + "smooth_objectives";
const std::string kSmoothConstraints = kPrefix + "smooth_constraints";
const std::string kQuerySize = kPrefix + "query_size";
const std::string kDisableAnalyticDiff = kPrefix + "disable_analytic_diff";
const std::string kMaximalArchiveVolume = kPrefix + "maximal_archive_volume";
const std::string kAllowInitialRescaling = kPrefix + "allow_initial_rescaling";
const std::string kMatrixHessianMaxSize = kPrefix + "matrix_hessian_max_size";
const std::string kHessianMemoryLength = kPrefix + "hessian_memory_length";
const std::string kAllowNumericalDiff = kPrefix + "allow_numerical_diff";
const std::string kAllowFramedDiff = kPrefix + "allow_framed_diff";
const std::string kDiffScheme = kPrefix + "diff_scheme";
const std::string kInitialConstraintHessianIsUnity = kPrefix + "initial_constraint_hessian_is_unity";
const std::string kInitialSeed = kPrefix + "initial_seed";
const std::string kRescalingMaximalGradValue = kPrefix + "rescaling_maximal_grad_value";

// The points of one batch of difference points: at most query_size, and no more coordinates
// than the share of the memory budget that each store of evaluated designs may keep
// (cacheByteBudget, a quarter of the budget), one point at the least. Every layer the batch
// passes copies it, and each store keeps it whole until the batch has been answered.
int32_t differenceBatch(int32_t querySize, int32_t n, uint64_t share) {
  // For n = 1000 a point takes 8000 bytes, so a share of 1000000 bytes fits 125 points and a query
  // size of 512 is cut to 125. Treating n below 1 as 1 keeps the divisor above zero, and the final
  // cast cannot overflow because the result is no larger than a positive int32_t.
  const uint64_t point = uint64_t(std::max(n, 1)) * sizeof(double);
  const uint64_t fits = std::max<uint64_t>(1, share / point);
  return int32_t(std::min<uint64_t>(uint64_t(std::max(1, querySize)), fits));
}

// The largest magnitude validateBounds accepts, and the filler of the current point, the bounds
// and the value caches until real numbers arrive.
constexpr double kFltMax = 3.4028234663852886e38;
// Lower limit of the step options, floor of the scale factors in rescale, and the step length at
// which numericalGradients stops retrying a variable that is not a strict integer.
constexpr double kEpsilon23 = 1.1920928955078125e-07;
// A difference step no longer than this counts as no step at all: numericalGradients then leaves
// the derivative of that variable at zero.
constexpr double kZeroStep = 2.220446049250313e-12;
// Floor for the size of a frame. It matters most when optScaleReduceFactor_ has been set to zero,
// where the product in framedGradients would otherwise ask for a frame of no extent.
constexpr double kMinimalFrameTrust = 1.1920928955078125e-06;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

bool finite(double v) { return Numerics::isFinite(v); }

// True for an empty vector as well. It decides whether values may enter the archive and whether a
// start point is usable.
bool allFinite(const Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (!finite(v[i])) return false;
  }
  return true;
}

using caches::clip;
using caches::makePrivate;
using caches::samePoint;

// Logger data of the record wins when present, so a nested adapter writes to the log context its
// creator gave it.
LoggerDataPtr chooseData(const DifferentiationOptions* record, const LoggerDataPtr& own) {
  return record && record->loggerData ? record->loggerData : own;
}

}  // namespace

// Scratch data passed from construct to chooseInitialPoint, polytopeStart and rescale. It lives on
// the stack of construct, so nothing may keep a reference to it afterwards.
struct MOPAdapter::ConstructionState {
  // Begins as the option's value and can only be switched off later: by the record, or by integer
  // variables that may not be relaxed.
  bool rescale = true;
  // True only if no variable has an infinite bound. polytopeStart is tried just in that case.
  bool boxBounded = false;
  bool hasLinearConstraints = false;
  DesignVariableTypeEnum problemType = CONTINUOUS;
  // `best` means something only while this is set. It is a separate flag because an entry by
  // itself does not tell whether a design was chosen.
  bool haveBest = false;
  DesignArchiveEntry best;
  LoggerDataPtr loggerData;
};

// Declares the options under the common prefix, with defaults, validators and descriptions. Names
// are spelled here without the prefix and have to match the composed constants above, which
// construct uses to read them back.
void MOPAdapter::registerOptions(Registry& registry) {
  const auto bounded = [](double lower, double upper) {
    return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
  };
  const auto boundedInt = [](int lower, int upper) {
    return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
  };
  // One validator, filled from the names of the enum, serves both regime options, so the strings
  // accepted here are the ones EnumWrapper later parses in construct.
  auto regimes = std::make_shared<StringOptionValidator>();
  for (const char* name : EnumNames<EnabledDisabledAutoEnum>::names) {
    regimes->addValidString(name, std::string(name) + " particular numerical/framed differentiation regime");
  }
  // The type of `value` reaches registerOption as written. The literals below therefore keep int,
  // double, bool and std::string apart, in line with the getters that read them: 10 for an option
  // read by getInt, 10.0 for one read by getDouble.
  const auto add = [&registry](const std::string& name, auto value, std::shared_ptr<const OptionValidator> validator,
                               const char* description) {
    registry.registerOption(kPrefix + name, value, std::move(validator))->setDescription(description);
  };
  add("allow_numerical_diff_objectives", true, nullptr,
      "Is it allowed to use numerical differentiation of objectives?");
  add("allow_numerical_diff_constraints", true, nullptr,
      "Is it allowed to use numerical differentiation of constraints?");
  add("allow_framed_diff_objectives", false, nullptr, "Is it allowed to use framed differentiation of objectives?");
  add("allow_framed_diff_constraints", false, nullptr, "Is it allowed to use framed differentiation of constraints?");
  // Picked by position, so a change in the order of the enum's names would silently change the
  // default of both regimes.
  const std::string autoName = EnumNames<EnabledDisabledAutoEnum>::names[2];
  add("allow_numerical_diff", autoName, regimes, "Should we globally enable/disable numerical differentiation?");
  add("allow_framed_diff", autoName, regimes, "Should we globally enable/disable framed differentiation?");
  add("opt_scale_reduce_factor", 0.025, bounded(kEpsilon23, 1.0),
      "Reduction factor to get trust region radius out of optimization scale in framed gradients estimations");
  add("disable_analytic_diff", false, nullptr, "Should we disable usage of analytic gradients all together?");
  add("numerical_diff_step_size", 1.1920928955078125e-06, bounded(kEpsilon23, 1.0),
      "Numerical diff step size to use (factually static and cannot be changed at runtime)");
  add("second_order_scale_factor", 50.0, bounded(0.0, kFltMax),
      "Second order scheme is used for numerical differentiation when first order estimate is smaller than this "
      "number times step size");
  auto schemes = std::make_shared<StringOptionValidator>();
  for (const char* name : EnumNames<DiffSchemeEnum>::names) {
    schemes->addValidString(name, std::string(name) + " diff. scheme");
  }
  // Also a default by position in the names of the enum. Any scheme other than DIFF_ADAPTIVE makes
  // construct mark the scheme as fixed.
  add("diff_scheme", std::string(EnumNames<DiffSchemeEnum>::names[3]), schemes,
      "Numerical/framed differentiation scheme to use");
  add("expected_noise_level", 0.1, bounded(0.0, 0.4), "Expected magnitude of relative noise");
  add("smooth_objectives", true, nullptr, "Are we dealing with smooth objectives?");
  add("smooth_constraints", true, nullptr, "Are we dealing with smooth consraints?");
  add("allow_initial_rescaling", true, nullptr, "Is it allowed to perform initial crude problem rescaling?");
  add("rescaling_maximal_grad_value", 50.0, bounded(1.0, 10000.0),
      "Objectives/constraints rescaling becomes effective when corresponding gradient norm is larger than this "
      "number");
  add("allow_slack_rescaling", true, nullptr, "Allow rescaling when forming slacked problem?");
  add("slack_rescaling_maximal_value", 10.0, bounded(1.0, 10000.0),
      "Slack rescaling means reducing constraints magnitudes to this maximal amount");
  add("allow_feasibility_rescaling", true, nullptr,
      "Allow rescaling when looking up feasible point? [feasibility search implies different rescaling]");
  add("FRP_initial_point_feasible", false, nullptr,
      "Should we start FRP with feasible initial point? Might be dangerous");
  // False is a wish rather than a guarantee: construct still switches to a full archive for framed
  // gradients or purely integer problems that are not relaxed, and to a reduced one for difference
  // gradients.
  add("allow_archive", false, nullptr,
      "Is it allowed to archive already seen points? In particular, this is mandatory for framed gradients "
      "estimation (among other things)");
  add("maximal_archive_volume", 10, boundedInt(1, 1000),
      "Archive REDUCE mode: maximal archive volume in units of problem dimensionality");
  add("matrix_hessian_max_size", 300, boundedInt(1, 10000),
      "Matrix-valued Hessian approximations are used for problem with size smaller than this number. Then we "
      "switch to low-memory schemes.");
  add("hessian_memory_length", 25, boundedInt(1, 1000),
      "When low-memory Hessian updates are used this is the memory length of updating schemes");
  add("maximal_concurrency", 1, boundedInt(1, 512),
      "Is it allowed to use concurrent threads for optimization? (user provided problem MUST be thread-safe if "
      "allowed). Parameter value is maximal allowed concurrency count to use");
  add("query_size", 512, boundedInt(1, 65536), "Maximal allowed size of evaluation query, might be taken large");
  add("initial_constraint_hessian_is_unity", false, nullptr,
      "Force initial approximation to all constraints hessians to be unit matrix?");
  add("initial_seed", -1, nullptr,
      "Seed to initialize random generator, zero means 'true random' initialization, negative value - predefined "
      "default");
}

// Both pointers are checked before construct runs, because construct dereferences them from its
// first lines on.
MOPAdapter::MOPAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<UserInterface> problem,
                       const DifferentiationOptions* differentiation)
    : options_(std::move(options)), problem_(std::move(problem)) {
  if (!options_ || !problem_) throw InvalidProblem("Objectives/constraints are undefined, empty problem");
  construct(differentiation);
}

MOPAdapter::~MOPAdapter() = default;

// False as well when no user problem lies below. The calls in this source use it only to decide
// whether a message is worth logging.
bool MOPAdapter::querySupport() const { return problem_->userProblem() && problem_->userProblem()->querySupport(); }

// An integer variable that may not take fractional values. Its difference steps have length 1
// instead of the configured step size.
bool MOPAdapter::strictInteger(int32_t i) const {
  return (*variablesTypes_)[size_t(i)].value() == INTEGER && integerRelaxationType_.value() == INTEGER_RELAXATION_NONE;
}

// Rounds integer variables, relaxed ones included, and pulls a value that rounding pushed out of
// the box back by one. With the box [0, 2.4] and x = 2.4 rounding gives 2, which stays; with the
// box [0, 2.6] and x = 2.6 it gives 3, above floor(2.6) = 2, so 2 is stored. A single correction
// suffices only if x was inside the box, so callers clip first.
void MOPAdapter::makeIntegral(Eigen::VectorXd& x) const {
  for (int32_t i = 0; i < dimension_; ++i) {
    if ((*variablesTypes_)[size_t(i)].value() != INTEGER) continue;
    double v = std::nearbyint(x[i]);
    if (std::ceil((*lowerBounds_)[i]) > v) v += 1;
    if (v > std::floor((*upperBounds_)[i])) v -= 1;
    x[i] = v;
  }
}

// Marks results as stale but keeps their storage and sparsity patterns for the next computation.
// It takes no lock itself: forgetCurrentResponses and adoptState hold the locks of the point
// caches around it.
void MOPAdapter::clearValidity() {
  objectivesValuesValid_ = objectivesUncertaintiesValid_ = objectivesGradientsValid_ = false;
  constraintsValuesValid_ = constraintsUncertaintiesValid_ = constraintsGradientsValid_ = false;
}

// Builds an empty archive from the constraint bounds and tolerances as they are now. It has to run
// after those vectors exist, and rescale builds a new archive once it has changed them.
std::shared_ptr<DesignArchive> MOPAdapter::makeArchive() const {
  const Eigen::VectorXd empty;
  const bool k = constraintsNumber_ > 0;
  return std::make_shared<DesignArchive>(options_, dimension_, objectivesNumber_, k ? *constraintsLowerBounds_ : empty,
                                         k ? *constraintsUpperBounds_ : empty, k ? *constraintsLowerTolerances_ : empty,
                                         k ? *constraintsUpperTolerances_ : empty);
}

// Each stage reads what earlier ones left behind: rounding integer bounds needs the variable
// types, gradient storage needs the differentiation flags, the archive needs constraint bounds and
// tolerances, and the start point needs all of them. Moving a block therefore calls for a check of
// what it reads. Invalid input ends in an InvalidProblem exception.
void MOPAdapter::construct(const DifferentiationOptions* record) {
  logger_ = LoggerManager::getLogger(LoggingFacilityEnum::Adapters);
  archiveType_ = options_->getBool(kAllowArchive) ? FULL : NONE;
  optScaleReduceFactor_ = options_->getDouble(kOptScaleReduceFactor);
  numericalDiffStepSize_ = options_->getDouble(kNumericalDiffStepSize);
  secondOrderScaleFactor_ = options_->getDouble(kSecondOrderScaleFactor);
  expectedNoiseLevel_ = options_->getDouble(kExpectedNoiseLevel);
  smoothObjectives_ = options_->getBool(kSmoothObjectives);
  smoothConstraints_ = options_->getBool(kSmoothConstraints);
  querySize_ = options_->getInt(kQuerySize);
  disableAnalyticDiff_ = options_->getBool(kDisableAnalyticDiff);
  maximalArchiveVolume_ = options_->getInt(kMaximalArchiveVolume);

  const int32_t n = problem_->variablesCount();
  const int32_t m = problem_->objectivesCount();
  const int32_t k = problem_->constraintsCount();
  dimension_ = n;
  integerRelaxationType_ = problem_->integerRelaxationType();
  // A count below 1 is rejected only further down, so the sizes are held at zero or more until
  // then.
  const Eigen::Index nn = std::max<int32_t>(n, 0);
  currentPoint_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(nn, kFltMax));
  variablesTypes_ = std::make_shared<VariableTypes>(size_t(nn), CONTINUOUS);
  variablesResolution_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(nn));
  variablesTolerance_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(nn));
  lowerBounds_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(nn, -kFltMax));
  upperBounds_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(nn, kFltMax));
  objectivesNumber_ = m;
  constraintsNumber_ = k;
  if (m == 0 && k == 0) throw InvalidProblem("Objectives/constraints are undefined, empty problem");
  const auto& user = problem_->userProblem();
  // With null pointers this is a question and not an evaluation: the returned bool tells whether
  // the user problem supplies uncertainties. Kinds without responses are not asked.
  objectivesUncertain_ = m > 0 && user && user->evaluateObjectivesUncertainty(nullptr, nullptr, nullptr);
  constraintsUncertain_ = k > 0 && user && user->evaluateConstraintsUncertainty(nullptr, nullptr, nullptr);

  ConstructionState state;
  state.rescale = options_->getBool(kAllowInitialRescaling);
  state.loggerData = chooseData(record, getLoggerData());
  const LoggerDataPtr& data = state.loggerData;

  const bool forced = record && (record->forceNumericalDiff || record->forceFramedDiff);
  if (record) {
    if (forced) {
      // Exactly one way is left open for both kinds of responses. If the record sets both force
      // flags, numerical differences win, because both lines look at forceNumericalDiff alone.
      allowNumericalDiffObjectives_ = allowNumericalDiffConstraints_ = record->forceNumericalDiff;
      allowFramedDiffObjectives_ = allowFramedDiffConstraints_ = !record->forceNumericalDiff;
    }
    // From here the record replaces what the options said. Its smoothness flags stand even if the
    // responses are uncertain, since the automatic downgrade happens only in the branch without a
    // record.
    disableAnalyticDiff_ = record->disableAnalyticDiff;
    smoothObjectives_ = record->smoothObjectives;
    smoothConstraints_ = record->smoothConstraints;
    numericalDiffStepSize_ = record->numericalDiffStepSize;
    // Either flag forbids rescaling. For the nested adapter of polytopeStart this is essential: it
    // shares the problem object, and updateScales would change the units under the outer adapter.
    if (record->disableInitialRescaling || record->skipInitialPointSearch) state.rescale = false;
  } else {
    // Uncertain responses count as non-smooth, which under the automatic regimes below replaces
    // plain differences by framing.
    if (objectivesUncertain_) smoothObjectives_ = false;
    if (constraintsUncertain_) smoothConstraints_ = false;
  }

  // The problem layer judges feasibility with the tolerance it was built with; the adapter's
  // own constraint tolerances come from the option.
  const double tolerance = options_->getDouble("/Convergence/constraints_tolerance");
  const int32_t hessianMaxSize = options_->getInt(kMatrixHessianMaxSize);
  const int32_t memoryLength = options_->getInt(kHessianMemoryLength);

  // Under AUTO the two regimes complement each other: a smooth kind gets numerical differences
  // only, a non-smooth kind framing only. An explicit setting applies to objectives and
  // constraints alike. Forced modes skip all of this, so that the options cannot undo the record.
  if (!forced) {
    const EnumWrapper<EnabledDisabledAutoEnum> numerical(options_->getString(kAllowNumericalDiff));
    if (numerical.value() == EnabledDisabledAutoEnum::AUTO) {
      allowNumericalDiffObjectives_ = smoothObjectives_;
      allowNumericalDiffConstraints_ = smoothConstraints_;
    } else {
      allowNumericalDiffObjectives_ = allowNumericalDiffConstraints_ =
          numerical.value() == EnabledDisabledAutoEnum::ENABLED;
    }
    const EnumWrapper<EnabledDisabledAutoEnum> framed(options_->getString(kAllowFramedDiff));
    if (framed.value() == EnabledDisabledAutoEnum::AUTO) {
      allowFramedDiffObjectives_ = !smoothObjectives_;
      allowFramedDiffConstraints_ = !smoothConstraints_;
    } else {
      allowFramedDiffObjectives_ = allowFramedDiffConstraints_ = framed.value() == EnabledDisabledAutoEnum::ENABLED;
    }
  }

  EnumWrapper<DiffSchemeEnum> scheme(options_->getString(kDiffScheme));
  if (record) scheme = record->diffScheme;
  // The base version is called directly. The override further down returns early for an unchanged
  // scheme and looks after gradient caches, which do not exist yet.
  AdapterInterface::setDiffScheme(scheme, false);
  if (scheme.value() != DIFF_ADAPTIVE) markDiffSchemeFixed(true);

  if (n < 1) throw InvalidProblem("Cannot get type of design variables");
  std::vector<int32_t> codes(size_t(n), 0);
  problem_->variablesTypeCodes(codes.data());
  // A code of 0 clears allInteger and any other accepted code clears allContinuous. Codes 0, 0
  // thus give CONTINUOUS, 1, 1 give INTEGER, and 0, 1 clear both flags and give MIXED.
  bool allContinuous = true, allInteger = true;
  for (int32_t i = 0; i < n; ++i) {
    if (codes[size_t(i)] != 0 && codes[size_t(i)] != 1) throw InvalidProblem("Unknown variable type");
    (*variablesTypes_)[size_t(i)] = DesignVariableTypeEnum(codes[size_t(i)]);
    (codes[size_t(i)] == 0 ? allInteger : allContinuous) = false;
  }
  state.problemType = allContinuous ? CONTINUOUS : (allInteger ? INTEGER : MIXED);

  bool anyGeneric = false;
  const auto readLinearity = [&](int32_t count, bool objectives, const char* message) {
    // Prefilled with GENERIC, so a problem that writes nothing is treated as having no known
    // structure.
    std::vector<int32_t> values(size_t(count), int32_t(LinearityTypeEnum::GENERIC));
    objectives ? problem_->defineObjectivesLinearity(values.data())
               : problem_->defineConstraintsLinearity(values.data());
    auto out = std::make_shared<LinearityTypes>();
    for (int32_t v : values) {
      if (v < 0 || v > 2) throw InvalidProblem(message);
      out->emplace_back(LinearityTypeEnum(v));
      // Besides filling the list, the loop records two facts for later: whether frames may shrink
      // to their minimum, and whether a linear polytope is worth sampling for the start.
      if (v == LinearityTypeEnum::GENERIC) anyGeneric = true;
      if (!objectives && v == LinearityTypeEnum::LINEAR) state.hasLinearConstraints = true;
    }
    return out;
  };
  if (m >= 1) {
    objectivesTolerances_ = std::make_shared<Eigen::VectorXd>(m);
    problem_->scaledObjectivesTolerances(objectivesTolerances_->data());
    objectivesLinearity_ = readLinearity(m, true, "Unknown function linearity type");
  }
  if (k >= 1) constraintsLinearity_ = readLinearity(k, false, "Unknown constraint linearity type");
  // With a factor of zero the product in framedGradients vanishes and kMinimalFrameTrust becomes
  // the frame size.
  if (!anyGeneric) {
    logTrace(logger_, data, "Only LINEAR/QUADRATIC functions, reducing frames to minimal scale");
    optScaleReduceFactor_ = 0.0;
  }

  if (state.problemType != CONTINUOUS) {
    if (integerRelaxationType_.value() != INTEGER_RELAXATION_NONE) {
      logDebug(logger_, data,
               qv::toolbox::text::classicFormat("Mixed input problem: type of integrality relaxation %1%") %
                   integerRelaxationType_.toString());
    } else {
      // Framing and rescaling are both withdrawn here, and this has to happen before the archive
      // decision below, which reads the framing flags.
      logDebug(logger_, data, "Not-relaxable integers, rescaling and framed gradients disabled");
      allowFramedDiffObjectives_ = allowFramedDiffConstraints_ = false;
      state.rescale = false;
    }
  }

  // First archive decision. hasFramedGradients demands a FULL archive, so without this step a kind
  // that allows framing would never be framed. Purely integer problems without relaxation get the
  // full archive too.
  if (archiveType_ == NONE) {
    if ((m >= 1 && allowFramedDiffObjectives_) || (k >= 1 && allowFramedDiffConstraints_)) {
      archiveType_ = FULL;
      if (querySupport())
        logDebug(logger_, data, "Framing makes no sense with disallowed archive! Archive is forcedly enabled");
    } else if (state.problemType == INTEGER && integerRelaxationType_.value() == INTEGER_RELAXATION_NONE) {
      archiveType_ = FULL;
      if (querySupport())
        logDebug(logger_, data, "Seeing only strict integer design vars - archive is forcedly enabled");
    }
  }

  problem_->boxBounds(lowerBounds_->data(), upperBounds_->data());
  // More than a check: bounds of integer variables are rounded inwards in place, which is why the
  // types had to be read first. A record that tolerates infeasibility also lets a box pass in
  // which every variable is frozen.
  state.boxBounded = validateBounds(lowerBounds_, upperBounds_, false, record && record->tolerateInfeasibility);
  problem_->defineVariablesResolution(variablesResolution_->data());
  problem_->defineVariablesTolerance(variablesTolerance_->data());

  if (m >= 1) {
    objectivesValues_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(m, kFltMax));
    if (objectivesUncertain_) objectivesUncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(m));
    // With rescaling on, storage is made even for a kind that has no permitted gradients, because
    // rescale estimates them once. chooseInitialPoint releases it afterwards.
    buildGradientStorage(true, state.rescale);
    const double accuracy = objectivesDerivativeAccuracy();
    // By default a matrix per response is kept up to 300 variables, and above that only a history
    // of memoryLength updates. This bounds the memory, since a dense matrix grows with the square
    // of n.
    if (n <= hessianMaxSize) {
      objectivesHessianUpdater_ = std::make_shared<DenseBFGSupdater>(m, n, accuracy, false, false, false);
    } else {
      objectivesHessianUpdater_ = std::make_shared<LBFGSupdater>(m, n, memoryLength, accuracy, false, false, false);
    }
  }
  if (k >= 1) {
    // Both sides start from the tolerance in the user's units. If constraints are rescaled,
    // rescale converts these vectors along with the bounds.
    constraintsLowerTolerances_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(k, tolerance));
    constraintsUpperTolerances_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(k, tolerance));
    constraintsValues_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(k, kFltMax));
    if (constraintsUncertain_) constraintsUncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(k));
    constraintsLowerBounds_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(k, -kFltMax));
    constraintsUpperBounds_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(k, kFltMax));
    problem_->scaledConstraintsBounds(constraintsLowerBounds_->data(), constraintsUpperBounds_->data());
    // Has to follow the read of the scaled bounds and precede makeArchive, which copies or uses
    // whatever these vectors hold.
    validateBounds(constraintsLowerBounds_, constraintsUpperBounds_, true, false);
    buildGradientStorage(false, state.rescale);
    const bool unity = options_->getBool(kInitialConstraintHessianIsUnity);
    const double accuracy = constraintsDerivativeAccuracy();
    if (n <= hessianMaxSize) {
      constraintsHessianUpdater_ = std::make_shared<DenseSR1updater>(k, n, accuracy, false, unity);
    } else {
      constraintsHessianUpdater_ = std::make_shared<LSR1updater>(k, n, memoryLength, accuracy, false, unity);
    }
  }

  // The second archive decision: an archive exists whenever there are initial designs.
  const size_t designs = problem_->initialDesignsCount();
  const bool disableArchive = record && record->disableArchive;
  bool create = false;
  // Initial designs call for an archive object even while the type is NONE. computeValues then
  // looks designs up in it but adds none, as its inserts ask for another type.
  if (designs >= 1 || archiveType_ != NONE) {
    create = true;
    // When no present kind is framed, each has gradients, and no strict integers are involved, a
    // full history has no reader. The type drops to REDUCED, which allows thinning, or to NONE if
    // the record forbids an archive.
    if (archiveType_ != NONE && (m == 0 || (hasObjectivesGradients() && !hasFramedObjectivesGradients())) &&
        (k == 0 || (hasConstraintsGradients() && !hasFramedConstraintsGradients())) &&
        (state.problemType == CONTINUOUS || integerRelaxationType_.value() != INTEGER_RELAXATION_NONE)) {
      logDebug(logger_, data, "Seeing only analytic/numerical gradients - full archive mode is useless");
      archiveType_ = disableArchive ? NONE : REDUCED;
    }
  }
  // Applies when each present kind is differentiated without analytic gradients.
  // numericalGradients then stores its finite difference points, from which computeValues can
  // answer later requests.
  if (archiveType_ == NONE && !disableArchive &&
      (m == 0 || (hasObjectivesGradients() && !hasAnalyticObjectivesGradients())) &&
      (k == 0 || (hasConstraintsGradients() && !hasAnalyticConstraintsGradients()))) {
    archiveType_ = REDUCED;
    if (logs(logger_, LoggingLevelEnum::Debug, data))
      logDebug(logger_, data, "Archive usage is enforced in REDUCED mode");
    create = true;
  }
  if (create) archive_ = makeArchive();

  if (designs >= 1) {
    // Flat arrays with one design after another: for n = 3 the coordinates of design 2 start at
    // xs[6]. A kind without responses has an empty array and is passed as null.
    std::vector<double> xs(designs * size_t(n)), fs(designs * size_t(std::max(m, 0))),
        cs(designs * size_t(std::max(k, 0)));
    problem_->initialDesigns(xs.data(), m > 0 ? fs.data() : nullptr, k > 0 ? cs.data() : nullptr);
    bool bestFeasible = false;
    double bestScore = kFltMax;
    for (size_t i = 0; i < designs; ++i) {
      DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(xs.data() + i * size_t(n), n),
                               Eigen::Map<const Eigen::VectorXd>(fs.data() + i * size_t(std::max(m, 0)), m),
                               Eigen::Map<const Eigen::VectorXd>(cs.data() + i * size_t(std::max(k, 0)), k));
      // The archive works on a copy, so `entry` is scored and kept exactly as it was read.
      DesignArchiveEntry stored = entry;
      archive_->insertAndUpdateAnchors(stored);
      const double violation =
          k >= 1 ? Numerics::maxRelativeBoundsViolation(entry.c, *constraintsLowerBounds_, *constraintsUpperBounds_)
                 : 0.0;
      const bool feasible = violation <= 0;
      // A feasible design is scored by the sum of its objectives, an infeasible one by its
      // violation. Scores are compared only within the same class: a feasible sum of 100 beats a
      // violation of 0.1, and on equal scores the earlier design stays.
      const double score = feasible ? (m >= 1 ? entry.f.sum() : 0.0) : violation;
      if ((feasible && !bestFeasible) || (feasible == bestFeasible && score < bestScore)) {
        bestFeasible = feasible;
        bestScore = score;
        state.best = entry;
        state.haveBest = true;
      }
    }
    // Raises the limit so that thinning does not start by discarding the given designs. With n =
    // 10, a volume of 10 and 250 designs, 100 < 250 and the volume becomes 250 / 10 + 1 = 26, a
    // limit of 260.
    if (int64_t(n) * maximalArchiveVolume_ < archive_->size()) maximalArchiveVolume_ = archive_->size() / n + 1;
  }

  // Comes last because it may evaluate the problem, which uses the caches, tolerances and archive
  // prepared above.
  chooseInitialPoint(state, record);
}

// Allocates the gradient matrix of one kind with its final sparsity pattern and zero entries. For
// analytic gradients it also keeps the row and column lists, whose order later tells
// estimateGradients where each returned value belongs.
void MOPAdapter::buildGradientStorage(bool objectives, bool rescale) {
  const int32_t m = objectives ? objectivesNumber_ : constraintsNumber_;
  const int32_t n = dimension_;
  if (!(hasGradients(objectives) || rescale)) return;
  auto& rows = objectives ? objectivesGradientsRows_ : constraintsGradientsRows_;
  auto& columns = objectives ? objectivesGradientsColumns_ : constraintsGradientsColumns_;
  auto matrix = std::make_shared<GradientMatrix>(m, n);
  if (hasGradients(objectives) && hasAnalyticGradients(objectives)) {
    // The first call passes null arrays and asks only for the number of entries, the second fills
    // the index arrays sized by it.
    int32_t nnz = 0;
    objectives ? problem_->objectivesGradientsSparsity(nullptr, &nnz, nullptr, nullptr, nullptr)
               : problem_->constraintsGradientsSparsity(nullptr, &nnz, nullptr, nullptr, nullptr);
    // The product is formed in 64 bits, since m * n may exceed the int range for large problems.
    if (nnz < 1 || int64_t(nnz) > int64_t(m) * n) {
      throw InvalidProblem(
          "Illegal number " + std::to_string(nnz) +
          (objectives ? " of non-zeros in gradient matrix" : " of non-zeros in the constraints Jacobian"));
    }
    rows.assign(size_t(nnz), 0);
    columns.assign(size_t(nnz), 0);
    // A separate variable goes into the call, so that `nnz` remains the size the arrays were
    // allocated with and the pattern is checked against.
    int32_t count = nnz;
    // The current point still holds its filler at this stage. Only the indices are requested, and
    // the null last argument asks for no values.
    objectives
        ? problem_->objectivesGradientsSparsity(currentPoint_->data(), &count, rows.data(), columns.data(), nullptr)
        : problem_->constraintsGradientsSparsity(currentPoint_->data(), &count, rows.data(), columns.data(), nullptr);
    if (!isValidSparsityPattern(m, n, nnz, rows.data(), columns.data())) {
      throw InvalidProblem(objectives ? "Invalid row/col indices of non-zero elements in gradients matrix"
                                      : "Invalid row/col indices of non-zero elements in constraints gradients matrix");
    }
    std::vector<Eigen::Triplet<double, int32_t>> triplets;
    // Zeros from triplets are stored as real entries, so later writes through coeffRef find their
    // slot instead of inserting into a compressed matrix.
    for (int32_t p = 0; p < nnz; ++p) triplets.emplace_back(rows[size_t(p)], columns[size_t(p)], 0.0);
    matrix->setFromTriplets(triplets.begin(), triplets.end());
  } else {
    // Differences and frames can produce a nonzero in any place, so the pattern is full: 2
    // responses and 3 variables give 6 entries.
    std::vector<Eigen::Triplet<double, int32_t>> triplets;
    triplets.reserve(size_t(m) * size_t(n));
    for (int32_t i = 0; i < m; ++i) {
      for (int32_t j = 0; j < n; ++j) triplets.emplace_back(i, j, 0.0);
    }
    matrix->setFromTriplets(triplets.begin(), triplets.end());
  }
  matrix->makeCompressed();
  (objectives ? objectivesGradients_ : constraintsGradients_) = matrix;
}

// Replaces the default start by a random point of the polytope given by the box and the linear
// constraints. It returns the polytope for further draws, or null if construction failed or only
// one point may be taken. On failure x keeps the value it came with.
std::shared_ptr<RandomPolytope> MOPAdapter::polytopeStart(ConstructionState& state,
                                                          const DifferentiationOptions* record,
                                                          const std::shared_ptr<RandomGenerator>& generator,
                                                          Eigen::VectorXd& x) {
  const int32_t n = dimension_;
  const bool centerOnly = n > 200;
  // The sampler needs an adapter of its own. Skipping the initial point search sends the nested
  // construction to the midpoint of the box, so it never reaches polytopeStart again and the
  // recursion ends after one level.
  DifferentiationOptions nestedRecord(options_);
  nestedRecord.disableInitialRescaling = true;
  nestedRecord.skipInitialPointSearch = true;
  if (state.loggerData) nestedRecord.loggerData = LoggerData::create(state.loggerData);
  auto nested = std::make_shared<MOPAdapter>(options_, problem_, &nestedRecord);
  auto polytope = std::make_shared<RandomPolytope>(options_, nested, generator, centerOnly, -1.0, 4, nullptr, logger_,
                                                   state.loggerData);
  if (polytope->status != SUCCESS) {
    // Infeasibility is thrown only for a caller whose record does not tolerate it. Otherwise the
    // failure is logged and the default point stays in use.
    if (polytope->status == INFEASIBLE_PROBLEM && record && !record->tolerateInfeasibility) {
      logWarning(logger_, state.loggerData, "Infeasibility detected at the level of linear/box constraints!");
      throw InfeasibleProblem("Infeasible problem at level of linear/box constraints");
    }
    logError(logger_, state.loggerData,
             qv::toolbox::text::classicFormat(
                 "Random polytope construction failed [status %1%], fallback to default initial guessing!") %
                 polytope->status.toString());
    polytope.reset();
  } else {
    polytope->generateScaled(x.data(), generator, 1.0);
    // The sampled point is clipped, so rounding in the sampler cannot leave x slightly outside the
    // box.
    for (int32_t i = 0; i < n; ++i) x[i] = clip(x[i], (*lowerBounds_)[i], (*upperBounds_)[i]);
  }
  if (centerOnly) {
    logDebug(logger_, state.loggerData, "Dimensionality is too large, only polytope center will be used");
    polytope.reset();
  }
  return polytope;
}

// Sets the current point from the first source available: the midpoint if the search is skipped,
// the user's guess, the best initial design, or a default refined by the polytope. The point is
// then rounded, tested for finite responses and, where allowed, used to rescale the problem.
void MOPAdapter::chooseInitialPoint(ConstructionState& state, const DifferentiationOptions* record) {
  const int32_t n = dimension_, m = objectivesNumber_, k = constraintsNumber_;
  const LoggerDataPtr& data = state.loggerData;
  const Eigen::VectorXd& L = *lowerBounds_;
  const Eigen::VectorXd& U = *upperBounds_;

  const int32_t seed = options_->getInt(kInitialSeed);
  auto generator = std::make_shared<MyRandomGenerator>();
  // A positive seed is used as given, and zero leaves the generator as it was constructed. A
  // negative one is first derived from the problem's sizes, for the draws made here, and replaced
  // below by a seed computed from the start point.
  if (seed > 0) generator->setSeed(seed);
  if (seed < 0) generator->setSeed(int(k + m + n));
  if (logs(logger_, LoggingLevelEnum::Trace, data))
    logTrace(logger_, data, "C-tor time seed " + std::to_string(uint32_t(generator->getSeed())));

  // An alias of the stored current point: the edits below change it in place without
  // setCurrentPoint. The validity flags must therefore be cleared by hand before values are read.
  Eigen::VectorXd& x = *currentPoint_;
  std::shared_ptr<RandomPolytope> polytope;
  const bool skipSearch = record && record->skipInitialPointSearch;
  if (skipSearch) {
    // Cannot overflow, as validateBounds limits both ends to kFltMax and the sum is formed in
    // double. Opposite fillers add up to zero.
    x = (L + U) * 0.5;
  } else if (problem_->hasInitialGuess()) {
    problem_->copyInitialGuess(x.data());
    for (int32_t i = 0; i < n; ++i) x[i] = clip(x[i], L[i], U[i]);
  } else if (!state.haveBest) {
    // The default point, refined below by a random point of the linear polytope. A thread
    // of a team pays for its hand-off only with 32768 coordinates or more (a coordinate is
    // a few comparisons, the fork and barrier of a region cost milliseconds on a loaded
    // machine), so fewer are set on the calling thread; the point is the same either way.
    const auto defaultCoordinate = [&](int32_t i) {
      // A free variable starts at 0, one with a single finite bound lies one unit inside it, and
      // one with two finite bounds in the middle. An upper bound of 5 alone gives 4, a lower bound
      // of 3 alone gives 4, and the interval [2, 6] gives 4.
      const bool lowerInfinite = chain::isMinusInfinity(L[i]);
      const bool upperInfinite = chain::isPlusInfinity(U[i]);
      double v;
      if (lowerInfinite && upperInfinite) {
        v = 0.0;
      } else if (lowerInfinite) {
        v = std::min(U[i] - 1.0, 1e6);
      } else if (upperInfinite) {
        v = std::max(L[i] + 1.0, -1e6);
      } else {
        v = (L[i] + U[i]) * 0.5;
      }
      // Limits the start to moderate magnitudes, then lets the box have the last word. With only a
      // lower bound of 5e6, v is 5000001, is cut to 1e6 and is clipped back up to 5e6.
      v = std::max(-1e6, std::min(v, 1e6));
      x[i] = clip(v, L[i], U[i]);
    };
    // For n = 100000 the division gives 3 threads at most. Below 65536 coordinates it gives at
    // most 1, and the plain loop runs.
    const int threads = std::min(omp_get_max_threads(), n / 32768);
    if (threads >= 2) {
      qv::toolbox::parallel::TeamOrdering order;
      order.open();
#pragma omp parallel for schedule(static) num_threads(threads)
      // Each iteration writes only its own x[i] and otherwise reads the bounds, so the result does
      // not depend on how the iterations are divided.
      for (int32_t i = 0; i < n; ++i) {
        order.memberBegins();
        defaultCoordinate(i);
        order.memberEnds();
      }
      order.close();
    } else {
      for (int32_t i = 0; i < n; ++i) defaultCoordinate(i);
    }
    // Sampling is limited to moderate sizes and needs a bounded box together with at least one
    // linear constraint. Without such a constraint the default point above stays.
    if (n <= 2000 && state.hasLinearConstraints && state.boxBounded)
      polytope = polytopeStart(state, record, generator, x);
  } else {
    // The best initial design, clipped into the box: an unclipped start would lie outside
    // the box the cache accepts.
    x = state.best.x;
    for (int32_t i = 0; i < n; ++i) x[i] = clip(x[i], L[i], U[i]);
  }
  // Follows the clipping in every branch, as the single correction in makeIntegral relies on a
  // point inside the box.
  makeIntegral(x);

  // Ties the later random numbers to the start itself: the same coordinates give the same seed on
  // the same platform. The hash runs over the raw bytes in unsigned arithmetic, where overflow
  // wraps, so even 0.0 and -0.0 lead to different seeds.
  if (seed < 0) {
    uint32_t h = 0;
    for (int32_t i = 0; i < n; ++i) {
      unsigned char bytes[sizeof(double)];
      std::memcpy(bytes, &x[i], sizeof(double));
      for (unsigned char b : bytes) h = h * 65599u + b;
    }
    generator->setSeed(int(h));
  }
  // The point was written in place above, so nothing computed earlier may count as belonging to
  // it.
  clearValidity();

  // The start is tested, then up to three replacements. After a failed third replacement one more
  // point is drawn, but the count of 3 throws before it is evaluated, so an undefined region costs
  // four tested points.
  if (!skipSearch) {
    bool defined = isCurrentStateDefined();
    int attempts = 0;
    double r = 1.0;
    while (!defined) {
      logWarning(logger_, data, "Initial guess falls into NaN/Inf region, adjusting initial point");
      if (polytope) {
        polytope->generateScaled(x.data(), generator, 1.0);
      } else {
        // Moves each coordinate by up to r in either direction from the previous failed point. r
        // doubles per attempt, so the points that are still tested used radii of 1, 2 and 4.
        for (int32_t i = 0; i < n; ++i) x[i] += (2.0 * generator->uniform() - 1.0) * r;
      }
      // Both ways of drawing a new point may leave the box or give fractions, so clipping and
      // rounding are repeated before the next test.
      for (int32_t i = 0; i < n; ++i) x[i] = clip(x[i], L[i], U[i]);
      makeIntegral(x);
      if (attempts == 3)
        throw NaN_Inf_Problem("Cannot get initial phase space point - all seen lead to NaN/Inf values");
      ++attempts;
      r *= 2;
      defined = isCurrentStateDefined();
    }
  }

  // Placed after the search because the scale factors come from gradients at the start, which has
  // to have finite values.
  if (state.rescale) rescale(state);

  // Frees storage that was made only for the estimate in rescale. A kind without gradients ends
  // with a null matrix.
  if (m >= 1 && !hasObjectivesGradients()) {
    objectivesGradientsRows_.clear();
    objectivesGradientsColumns_.clear();
    objectivesGradients_.reset();
  }
  if (k >= 1 && !hasConstraintsGradients()) {
    constraintsGradientsRows_.clear();
    constraintsGradientsColumns_.clear();
    constraintsGradients_.reset();
  }
  // Fixed once archive type and differentiation modes are final. The frame methods and
  // setCurrentPoint pass it on to the frame interface.
  framedGradientsInUse_ = (m >= 1 && hasFramedObjectivesGradients()) || (k >= 1 && hasFramedConstraintsGradients());
  if (querySupport() &&
      ((!smoothObjectives_ && m >= 1 && hasObjectivesGradients() && !hasFramedObjectivesGradients()) ||
       (!smoothConstraints_ && k >= 1 && hasConstraintsGradients() && !hasFramedConstraintsGradients()))) {
    logWarning(logger_, data,
               std::string("\nYou're about to consider non-smooth input problem with non-framed gradients\n") +
                   "Good luck, hope you know what you're doing...\n\n");
  }
}

// Shrinks responses whose gradient at the start has a large entry. It estimates missing gradients,
// derives factors of at most 1, hands them to the problem, and then converts what the adapter
// already holds in the old units: cached values, uncertainties, gradients, tolerances, bounds and
// archived designs. An omitted item would mix two scales.
void MOPAdapter::rescale(ConstructionState& state) {
  const int32_t m = objectivesNumber_, k = constraintsNumber_;
  // A copy and not a reference, so the estimate does not depend on the stored point while it runs.
  const Eigen::VectorXd x = *currentPoint_;
  const auto estimate = [&](bool objectives) {
    bool& numerical = objectives ? allowNumericalDiffObjectives_ : allowNumericalDiffConstraints_;
    bool& framed = objectives ? allowFramedDiffObjectives_ : allowFramedDiffConstraints_;
    // The differentiation mode is switched for this one estimate. Both exits restore it, the one
    // by exception included, so the adapter does not keep a mode that was meant for scaling only.
    const bool savedNumerical = numerical, savedFramed = framed;
    const ArchiveTypeEnum savedType = archiveType_;
    // Framed when this kind is framed anyway; otherwise numerical, so that a problem that
    // merely keeps an archive is not framed (and evaluated on a frame) at its start.
    if (archive_ && framed) {
      // hasFramedGradients asks for a FULL archive, so the type is raised as well, for the
      // duration of the estimate.
      archiveType_ = FULL;
    } else {
      numerical = true;
      framed = false;
    }
    try {
      // Locks are not requested because this runs within construction. The validity flag stays
      // false, so the estimate serves the factors and is computed anew when gradients are first
      // asked for.
      estimateGradients(objectives, x, *(objectives ? objectivesGradients_ : constraintsGradients_),
                        getDiffParameters(), false, true, state.loggerData);
    } catch (...) {
      numerical = savedNumerical;
      framed = savedFramed;
      archiveType_ = savedType;
      throw;
    }
    numerical = savedNumerical;
    framed = savedFramed;
    archiveType_ = savedType;
  };
  // Gradients that are already valid, such as analytic ones checked by isCurrentStateDefined, are
  // used as they are.
  if (m >= 1 && !objectivesGradientsValid_ && objectivesGradients_) estimate(true);
  if (k >= 1 && !constraintsGradientsValid_ && constraintsGradients_) estimate(false);

  const double G = options_->getDouble(kRescalingMaximalGradValue);
  const auto factors = [G](const GradientMatrix* g, int32_t count) {
    std::vector<double> s(size_t(count), 1.0);
    if (!g) return s;
    for (int32_t i = 0; i < count; ++i) {
      // Starting above zero keeps the division below defined for a row of zeros, whose factor then
      // ends at 1.
      double largest = kEpsilon23;
      bool bad = false;
      for (GradientMatrix::InnerIterator it(*g, i); it; ++it) {
        const double v = it.value();
        if (!finite(v)) {
          bad = true;
          break;
        }
        largest = std::max(largest, std::fabs(v));
      }
      // With a limit of 50, a largest entry of 200 gives 0.25 and one of 10 gives 1, so responses
      // are never enlarged. A row with a value that is not finite keeps its scale.
      s[size_t(i)] = bad ? 1.0 : std::max(kEpsilon23, std::min(1.0, G / largest));
    }
    return s;
  };
  std::vector<double> sObj = factors(objectivesGradients_.get(), m);
  std::vector<double> sCon = factors(constraintsGradients_.get(), k);
  for (int32_t j = 0; j < k; ++j) {
    const double l = (*constraintsLowerBounds_)[j], u = (*constraintsUpperBounds_)[j];
    double& s = sCon[size_t(j)];
    // A finite bound must not turn into one that reads as infinite, because that would drop the
    // constraint on that side. The factor goes back to 1 instead.
    if (!chain::isMinusInfinity(l) && (chain::isMinusInfinity(s * l) || s * l < -kFltMax)) s = 1.0;
    if (!chain::isPlusInfinity(u) && (chain::isPlusInfinity(s * u) || s * u > kFltMax)) s = 1.0;
  }
  // From this call on the problem is told the new units, so it has to come before the scaled
  // constraint bounds are read again below.
  problem_->updateScales(sObj, sCon);

  // Treats the outer index as the response, as `factors` does above, so both rely on gradient
  // matrices being stored by rows.
  const auto scaleRows = [](GradientMatrix& g, const std::vector<double>& s) {
    for (int i = 0; i < g.outerSize() && size_t(i) < s.size(); ++i) {
      for (GradientMatrix::InnerIterator it(g, i); it; ++it) it.valueRef() *= s[size_t(i)];
    }
  };
  const auto scaleVector = [](Eigen::VectorXd& v, const std::vector<double>& s) {
    for (Eigen::Index i = 0; i < v.size() && size_t(i) < s.size(); ++i) v[i] *= s[size_t(i)];
  };
  if (m >= 1 && sObj.size() == size_t(m)) {
    // Only valid results are converted. Stale ones are computed later from the rescaled problem
    // and would be scaled twice if they were touched here.
    if (objectivesValuesValid_) scaleVector(*objectivesValues_, sObj);
    if (objectivesUncertaintiesValid_ && objectivesUncertainties_) scaleVector(*objectivesUncertainties_, sObj);
    if (objectivesGradientsValid_ && objectivesGradients_) scaleRows(*objectivesGradients_, sObj);
    scaleVector(*objectivesTolerances_, sObj);
  }
  if (k >= 1) {
    if (sCon.size() == size_t(k)) {
      if (constraintsValuesValid_) scaleVector(*constraintsValues_, sCon);
      if (constraintsUncertaintiesValid_ && constraintsUncertainties_) scaleVector(*constraintsUncertainties_, sCon);
      if (constraintsGradientsValid_ && constraintsGradients_) scaleRows(*constraintsGradients_, sCon);
      for (int32_t j = 0; j < k; ++j) {
        const double s = sCon[size_t(j)];
        const double l = (*constraintsLowerBounds_)[j], u = (*constraintsUpperBounds_)[j];
        // Keeps the tolerance equivalent when the allowed violation is relative to max(1,
        // |bound|). For l = 100 and s = 0.1 the factor is 0.1 * 100 / 10 = 1, so the relative
        // tolerance stays; for l = 0 it is 0.1, so the tolerance shrinks with the response.
        if (!chain::isMinusInfinity(l)) {
          (*constraintsLowerTolerances_)[j] *= s * std::max(1.0, std::fabs(l)) / std::max(1.0, std::fabs(s * l));
        }
        if (!chain::isPlusInfinity(u)) {
          (*constraintsUpperTolerances_)[j] *= s * std::max(1.0, std::fabs(u)) / std::max(1.0, std::fabs(s * u));
        }
      }
    }
    // The bounds are read again from the problem rather than multiplied here, so both sides hold
    // the same rounded numbers. They are then checked once more.
    problem_->scaledConstraintsBounds(constraintsLowerBounds_->data(), constraintsUpperBounds_->data());
    validateBounds(constraintsLowerBounds_, constraintsUpperBounds_, true, false);
  }

  // Archived responses are in the old units, and the archive was built with the old bounds. A new
  // one is filled entry by entry and replaces it at the end.
  if ((!sObj.empty() || !sCon.empty()) && archive_ && archive_->size() > 0) {
    auto moved = makeArchive();
    DesignArchiveEntry entry;
    // Entry 0 is taken each time because removal changes the positions. The loop ends once
    // removals have emptied the old archive.
    while (archive_->getEntry(0, entry)) {
      // Each removal from a search tree of many coordinates may rescan the designs below
      // the removed one: a large archive takes long to move, without a progress report.
      RunWatch::check();
      archive_->removePoint(entry);
      // An entry may hold just one kind of response, so each part is scaled only if it is present
      // and matches the factors in length.
      if (entry.f.size() > 0 && sObj.size() == size_t(entry.f.size())) {
        entry.f.array() *= Eigen::Map<const Eigen::ArrayXd>(sObj.data(), Eigen::Index(sObj.size()));
      }
      if (entry.c.size() > 0 && sCon.size() == size_t(entry.c.size())) {
        entry.c.array() *= Eigen::Map<const Eigen::ArrayXd>(sCon.data(), Eigen::Index(sCon.size()));
      }
      moved->insertAndUpdateAnchors(entry);
    }
    archive_ = moved;
  }
  (void)state;
}

// ---- bounds ----

bool MOPAdapter::validateBounds(const VectorPtr& lowerPtr, const VectorPtr& upperPtr, bool constraintsMode,
                                bool tolerateFrozen) {
  // Works in place through these references and returns true only if no bound is infinite. For
  // variables it rounds integer bounds and looks for at least one that is free; for constraints it
  // rejects intervals that restrict nothing.
  Eigen::VectorXd& lower = *lowerPtr;
  Eigen::VectorXd& upper = *upperPtr;
  const int32_t count = constraintsMode ? constraintsNumber_ : dimension_;
  bool result = true, equalityFree = true, someFree = false;
  for (int32_t i = 0; i < count; ++i) {
    const double l = lower[i], u = upper[i];
    // True infinities are refused: an open side has to be given by a large finite number, at most
    // kFltMax in magnitude, which the chain tests below then recognize as infinite.
    if (!std::isfinite(l) || !std::isfinite(u) || std::fabs(l) > kFltMax || std::fabs(u) > kFltMax) {
      throw InvalidProblem("NaN or Inf bounds");
    }
    if (u < l) throw InvalidProblem("Invalid bounds");
    const bool lowerInfinite = chain::isMinusInfinity(l);
    const bool upperInfinite = chain::isPlusInfinity(u);
    if (lowerInfinite || upperInfinite) result = false;
    if (constraintsMode) {
      if (lowerInfinite && upperInfinite) throw InvalidProblem("Unbounded constraints are not supported");
      // Both ends on the same infinite side leave no finite value that could satisfy the
      // constraint.
      if ((lowerInfinite && chain::isMinusInfinity(u)) || (upperInfinite && chain::isPlusInfinity(l))) {
        throw InvalidProblem("Illegal constraints bounds");
      }
      // Notes the first interval of a noisy constraint that is narrow compared with the noise.
      // With noise 0.1, the interval [0.9, 1.1] compares 1 * 4 * 0.1 = 0.4 with a width of 0.2 and
      // counts as almost an equality. It leads to a warning only.
      if (equalityFree && !smoothConstraints_ &&
          std::max(1.0, std::fabs(l + u) * 0.5) * 4.0 * expectedNoiseLevel_ >= u - l) {
        equalityFree = false;
      }
    } else if ((*variablesTypes_)[size_t(i)].value() == INTEGER) {
      // Rounds inwards, leaving ends already within rounding of an integer: [0.3, 4.7] becomes [1,
      // 4]. [0.2, 0.8] becomes [1, 0] and is rejected below, as it contains no integer.
      if (!chain::near(l, std::nearbyint(l))) lower[i] = std::ceil(l);
      if (!chain::near(u, std::nearbyint(u))) upper[i] = std::floor(u);
      // Bounds within rounding of each other and less than one apart are one integer; two
      // integers are never the same, however far from zero (a relative test alone would fix
      // every box of a few integers there).
      if (chain::near(lower[i], upper[i]) && std::fabs(upper[i] - lower[i]) < 1) lower[i] = upper[i];
      if (upper[i] < lower[i]) throw InvalidProblem("Illegal INTEGER box bounds");
      if (lower[i] != upper[i]) someFree = true;
    } else if (!chain::near(l, u)) {
      someFree = true;
    }
  }
  // At least one variable must be able to move. Constraints are exempt, and so are callers that
  // accept a frozen box.
  if (!constraintsMode && !someFree && !tolerateFrozen) {
    throw InvalidProblem("Empty problem: all design variables are frozen");
  }
  if (querySupport() && !equalityFree) {
    logWarning(logger_, getLoggerData(),
               "Almost equalities found for noisy constraints! Hope you know what you're doing...");
  }
  return result;
}

// ---- values ----

void MOPAdapter::computeValues(bool objectives, const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  // Obtains one kind of response at x from the archive if it can, otherwise from the problem. It
  // leaves the caches and flags of the current point alone and takes none of their locks, so
  // callers decide what to hold.
  const int32_t count = objectives ? objectivesNumber_ : constraintsNumber_;
  out.resize(count);
  const auto evaluate = [&](const Eigen::VectorXd& at, Eigen::VectorXd& into) {
    into.resize(count);
    objectives ? problem_->evaluateObjectives(at.data(), into.data())
               : problem_->evaluateConstraints(at.data(), into.data());
  };
  DesignArchiveEntry found;
  // The archive's query, then the record of the values obtained.
  DesignArchiveEntry entry;
  bool near = false;
  // A miss: the insert below skips its own search while the archive is unchanged.
  LightDesignArchive::Miss miss;
  if (archive_) {
    entry.x = x;
    near = archive_->findPoint(found, entry, &miss);
    // findPoint may also report a design that is merely close. Only the same point may answer in
    // place of an evaluation.
    if (near && samePoint(found.x, x)) {
      Eigen::VectorXd& stored = objectives ? found.f : found.c;
      if (stored.size() == count) {
        out = stored;
        return;
      }
      // The design is known but lacks this kind of response. Evaluating at found.x rather than x
      // keeps the completed record consistent with its own coordinates.
      evaluate(found.x, stored);
      out = stored;
      // Values that are not finite are returned to the caller but not archived, so they cannot be
      // taken for known results later.
      if (archiveType_ != NONE && allFinite(stored)) archive_->insertAndUpdateAnchors(found);
      return;
    }
  }
  evaluate(x, out);
  if (archive_ && archiveType_ != NONE && allFinite(out)) {
    if (objectives) {
      entry.f = out;
      if (near) entry.c = found.c;
    } else {
      entry.c = out;
      if (near) entry.f = found.f;
    }
    archive_->insertAndUpdateAnchors(entry, miss);
  }
}

// Lets a reduced archive grow to twice its limit before it is thinned, so the work is not repeated
// at each insert. With n = 10 and a volume of 10 the limit is 100 and thinning starts at 201
// entries. The product is formed in 64 bits and capped for the int32_t argument. Callers protect
// `point`, which may be the current one.
void MOPAdapter::thinReducedArchive(const Eigen::VectorXd& point) {
  if (archiveType_ != REDUCED || !archive_) return;
  const int64_t limit = int64_t(dimension_) * maximalArchiveVolume_;
  if (archive_->size() > 2 * limit) archive_->thin(-1.0, int32_t(std::min<int64_t>(limit, INT32_MAX)), &point);
}

void MOPAdapter::thinAroundCurrentPoint() {
  // Only a reduced archive is thinned: no other reads the current point here.
  if (archiveType_ != REDUCED || !archive_) return;
  SharedLock point(currentPointMutex());
  thinReducedArchive(*currentPoint_);
}

// Fills the cache on first use. The exclusive lock lasts through the evaluation, so threads asking
// for the same kind at once wait for one computation instead of starting their own. The response
// mutex is taken before that of the point.
ConstVectorPtr MOPAdapter::currentValues(bool objectives) {
  UniqueLock lock(objectives ? objectivesMutex() : constraintValuesMutex());
  bool& valid = objectives ? objectivesValuesValid_ : constraintsValuesValid_;
  VectorPtr& cache = objectives ? objectivesValues_ : constraintsValues_;
  if (!valid) {
    makePrivate(cache, objectives ? objectivesNumber_ : constraintsNumber_);
    SharedLock point(currentPointMutex());
    computeValues(objectives, *currentPoint_, *cache);
    // Set only after the computation has returned. An exception from the problem leaves the flag
    // false, and the next call tries again.
    valid = true;
    thinReducedArchive(*currentPoint_);
  }
  return cache;
}

// Evaluates at any point without moving the current one. A matching valid cache is copied under
// shared locks. Otherwise the inner scope has released them before the evaluation starts, so other
// threads are not held up, and the result may enter the archive but not the cache.
void MOPAdapter::evaluateValues(bool objectives, const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  {
    SharedLock lock(objectives ? objectivesMutex() : constraintValuesMutex());
    if (objectives ? objectivesValuesValid_ : constraintsValuesValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) {
        out = *(objectives ? objectivesValues_ : constraintsValues_);
        return;
      }
    }
  }
  computeValues(objectives, x, out);
  thinAroundCurrentPoint();
}

// Follows currentValues and shares its mutex with the values of the same kind, but goes straight
// to the problem: the lookup in the archive covers values only.
ConstVectorPtr MOPAdapter::currentUncertainties(bool objectives) {
  UniqueLock lock(objectives ? objectivesMutex() : constraintValuesMutex());
  bool& valid = objectives ? objectivesUncertaintiesValid_ : constraintsUncertaintiesValid_;
  VectorPtr& cache = objectives ? objectivesUncertainties_ : constraintsUncertainties_;
  if (!valid) {
    makePrivate(cache, objectives ? objectivesNumber_ : constraintsNumber_);
    SharedLock point(currentPointMutex());
    objectives ? problem_->evaluateObjectivesUncertainty(currentPoint_->data(), cache->data())
               : problem_->evaluateConstraintsUncertainty(currentPoint_->data(), cache->data());
    valid = true;
  }
  return cache;
}

// As in evaluateValues, the cache answers only for the current point. Other points cost a call to
// the problem each time, because uncertainties are not archived here.
void MOPAdapter::evaluateUncertainties(bool objectives, const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  {
    SharedLock lock(objectives ? objectivesMutex() : constraintValuesMutex());
    if (objectives ? objectivesUncertaintiesValid_ : constraintsUncertaintiesValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) {
        out = *(objectives ? objectivesUncertainties_ : constraintsUncertainties_);
        return;
      }
    }
  }
  out.resize(objectives ? objectivesNumber_ : constraintsNumber_);
  objectives ? problem_->evaluateObjectivesUncertainty(x.data(), out.data())
             : problem_->evaluateConstraintsUncertainty(x.data(), out.data());
}

void MOPAdapter::evaluateObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) { evaluateValues(true, x, out); }
ConstVectorPtr MOPAdapter::objectivesValues() { return currentValues(true); }
void MOPAdapter::evaluateObjectivesUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  evaluateUncertainties(true, x, out);
}
ConstVectorPtr MOPAdapter::objectivesUncertainties() { return currentUncertainties(true); }
void MOPAdapter::evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) { evaluateValues(false, x, out); }
ConstVectorPtr MOPAdapter::constraintsValues() { return currentValues(false); }
void MOPAdapter::evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  evaluateUncertainties(false, x, out);
}
ConstVectorPtr MOPAdapter::constraintsUncertainties() { return currentUncertainties(false); }

// ---- gradients ----

bool MOPAdapter::hasAnalyticGradients(bool objectives) {
  // The option hides gradients the problem does offer, so the later choices fall through to
  // framing or differences.
  return !disableAnalyticDiff_ &&
         (objectives ? problem_->hasObjectivesGradients() : problem_->hasConstraintsGradients());
}

bool MOPAdapter::hasFramedGradients(bool objectives) {
  // Analytic gradients take precedence over frames. Because the archive type is part of the
  // answer, a change of archiveType_ changes the mode, which rescale uses for its temporary
  // switch.
  return !hasAnalyticGradients(objectives) && (objectives ? allowFramedDiffObjectives_ : allowFramedDiffConstraints_) &&
         archiveType_ == FULL;
}

bool MOPAdapter::hasGradients(bool objectives) {
  return (objectives ? problem_->hasObjectivesGradients() : problem_->hasConstraintsGradients()) ||
         (objectives ? allowNumericalDiffObjectives_ : allowNumericalDiffConstraints_) ||
         ((objectives ? allowFramedDiffObjectives_ : allowFramedDiffConstraints_) && archiveType_ == FULL);
}

// These named forms add the test for a nonzero count. The forms taking a bool do not look at the
// count, so callers with an absent kind should use these.
bool MOPAdapter::hasObjectivesGradients() { return objectivesNumber_ > 0 && hasGradients(true); }
bool MOPAdapter::hasAnalyticObjectivesGradients() { return objectivesNumber_ > 0 && hasAnalyticGradients(true); }
bool MOPAdapter::hasFramedObjectivesGradients() { return objectivesNumber_ > 0 && hasFramedGradients(true); }
bool MOPAdapter::hasConstraintsGradients() { return constraintsNumber_ > 0 && hasGradients(false); }
bool MOPAdapter::hasAnalyticConstraintsGradients() { return constraintsNumber_ > 0 && hasAnalyticGradients(false); }
bool MOPAdapter::hasFramedConstraintsGradients() { return constraintsNumber_ > 0 && hasFramedGradients(false); }

// Gives an empty matrix its shape and stored zeros: the problem's own pattern for analytic
// gradients, a full one otherwise. A matrix that already has entries is left alone, so its shape
// and pattern are the caller's responsibility.
void MOPAdapter::prepareGradientPattern(bool objectives, GradientMatrix& out) {
  if (out.nonZeros() > 0) return;
  const int32_t m = objectives ? objectivesNumber_ : constraintsNumber_;
  out.resize(m, dimension_);
  std::vector<Eigen::Triplet<double, int32_t>> triplets;
  if (hasAnalyticGradients(objectives)) {
    const auto& rows = objectives ? objectivesGradientsRows_ : constraintsGradientsRows_;
    const auto& columns = objectives ? objectivesGradientsColumns_ : constraintsGradientsColumns_;
    for (size_t p = 0; p < rows.size(); ++p) triplets.emplace_back(rows[p], columns[p], 0.0);
  } else {
    for (int32_t i = 0; i < m; ++i) {
      for (int32_t j = 0; j < dimension_; ++j) triplets.emplace_back(i, j, 0.0);
    }
  }
  out.setFromTriplets(triplets.begin(), triplets.end());
  out.makeCompressed();
}

// The gradient counterpart of currentValues, with the same lazy fill under an exclusive lock.
ConstGradientPtr MOPAdapter::currentGradients(bool objectives) {
  UniqueLock lock(objectives ? objectiveGradientsMutex() : constraintGradientsMutex());
  bool& valid = objectives ? objectivesGradientsValid_ : constraintsGradientsValid_;
  auto& cache = objectives ? objectivesGradients_ : constraintsGradients_;
  if (!valid) {
    if (!cache) {
      cache = std::make_shared<GradientMatrix>();
    } else if (cache.use_count() != 1) {
      // Someone still holds the matrix handed out earlier. Writing goes to a copy, so that reader
      // keeps the old gradients unchanged while the new matrix inherits the pattern.
      cache = std::make_shared<GradientMatrix>(*cache);
    }
    SharedLock point(currentPointMutex());
    // The last argument says not to lock: this thread already holds both mutexes, one of them
    // exclusively, and would block on taking it again.
    estimateGradients(objectives, *currentPoint_, *cache, getDiffParameters(), false);
    valid = true;
    thinReducedArchive(*currentPoint_);
  }
  return cache;
}

void MOPAdapter::evaluateGradients(bool objectives, const Eigen::VectorXd& x, GradientMatrix& out,
                                   const DiffParameters& parameters) {
  {
    SharedLock lock(objectives ? objectiveGradientsMutex() : constraintGradientsMutex());
    const bool valid = objectives ? objectivesGradientsValid_ : constraintsGradientsValid_;
    if (valid && !hasFramedGradients(objectives)) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) {
        const GradientMatrix& cache = *(objectives ? objectivesGradients_ : constraintsGradients_);
        if (out.nonZeros() > 0) {
          // A matrix that brings its own pattern is cleared first, since it may have entries that
          // the cached pattern lacks and that would otherwise keep old numbers.
          for (int i = 0; i < out.outerSize(); ++i) {
            for (GradientMatrix::InnerIterator it(out, i); it; ++it) {
              if (it.col() < dimension_) it.valueRef() = 0.0;
            }
          }
        } else {
          prepareGradientPattern(objectives, out);
        }
        for (int i = 0; i < cache.outerSize(); ++i) {
          for (GradientMatrix::InnerIterator it(cache, i); it; ++it) out.coeffRef(it.row(), it.col()) = it.value();
        }
        return;
      }
    }
  }
  // Both locks of the scope above are released by now, so estimateGradients is told to take its
  // own.
  estimateGradients(objectives, x, out, parameters, true);
  thinAroundCurrentPoint();
}

// Estimates gradients from a frame of points around x, using the archive. False means that no
// complete frame was obtained, and estimateGradients then turns to numerical differences. The
// caller has to make sure that archive_ exists, as it is dereferenced at once.
bool MOPAdapter::framedGradients(bool objectives, const Eigen::VectorXd& x, GradientMatrix& out,
                                 const DiffParameters& parameters, bool estimateNoise,
                                 const LoggerDataPtr& loggerData) {
  const LoggerDataPtr data = loggerData ? loggerData : getLoggerData();
  FramedDifferentiator framing(*archive_, problem_, data);
  const bool smooth = objectives ? smoothObjectives_ : smoothConstraints_;
  const auto run = [&](double trust) {
    // Each run gets a fresh centre, so a second run does not start from anything the first one
    // wrote into the entry.
    DesignArchiveEntry centre(x);
    return objectives ? framing.framedObjectivesGradients(centre, out, smooth, querySize_, trust,
                                                          numericalDiffStepSize_, parameters, estimateNoise)
                      : framing.framedConstraintsGradients(centre, out, smooth, querySize_, trust,
                                                           numericalDiffStepSize_, parameters, estimateNoise);
  };
  // The frame follows the optimization step, capped at 1: a step of 0.4 with the factor 0.025
  // gives 0.01. The floor takes over for tiny steps or a factor of zero.
  FramedResult result = run(std::max(std::min(1.0, parameters.step) * optScaleReduceFactor_, kMinimalFrameTrust));
  if (result.done && estimateNoise) {
    logTrace(logger_, data,
             qv::toolbox::text::classicFormat(objectives ? "Estimated variativity %1%, uncertainty %2%"
                                                         : "Estimated constraints variativity %1%, uncertainty %2%") %
                 result.variativity % result.uncertainty);
    // Noise in either kind matters, because the frame trust reset below is shared by objectives
    // and constraints.
    const bool noisy = objectives ? (!smoothObjectives_ || (constraintsNumber_ > 0 && !smoothConstraints_))
                                  : (!smoothConstraints_ || (objectivesNumber_ > 0 && !smoothObjectives_));
    // If the responses vary less than their uncertainty or the expected noise, the frame is too
    // small to show a trend, and it is rebuilt at the largest scale. Testing the trust against 1
    // avoids a second run when that scale is already in use.
    if (noisy && result.variativity < std::max(result.uncertainty, expectedNoiseLevel_) && frameTrust() != 1.0) {
      logTrace(
          logger_, data,
          qv::toolbox::text::classicFormat("Acceptable noise level %1% is small, enforce maximal initial opt. scale") %
              result.variativity);
      // The base reset: during construction the adapter does not yet mark its framed
      // gradients in use, and the estimate below replaces the gradients anyway.
      AdapterFramingInterface::resetFrame(1.0, false);
      result = run(std::max(optScaleReduceFactor_, kMinimalFrameTrust));
    }
  }
  if (!result.done) logWarning(logger_, data, "Framing did not complete a frame, gradients are estimated numerically");
  return result.done;
}

// Tries the sources from cheapest to dearest: a valid cache at the same point, the problem's own
// gradients, a frame, then differences. The result goes to `out` only; marking a cache valid is
// left to currentGradients.
void MOPAdapter::estimateGradients(bool objectives, const Eigen::VectorXd& x, GradientMatrix& out,
                                   const DiffParameters& parameters, bool takeLocks, bool estimateNoise,
                                   const LoggerDataPtr& loggerData) {
  prepareGradientPattern(objectives, out);
  {
    // Deferred, since currentGradients arrives with both locks held. When taken here, they come in
    // the same order as there, gradients first and then the point.
    SharedLock lock(objectives ? objectiveGradientsMutex() : constraintGradientsMutex(), boost::defer_lock);
    SharedLock point(currentPointMutex(), boost::defer_lock);
    if (takeLocks) {
      lock.lock();
      point.lock();
    }
    const bool valid = objectives ? objectivesGradientsValid_ : constraintsGradientsValid_;
    const auto& cache = objectives ? objectivesGradients_ : constraintsGradients_;
    // currentGradients passes the cache itself as `out`, and copying a matrix onto itself while
    // iterating over it has to be avoided.
    if (valid && cache && cache.get() != &out && samePoint(x, *currentPoint_)) {
      for (int i = 0; i < cache->outerSize(); ++i) {
        for (GradientMatrix::InnerIterator it(*cache, i); it; ++it) out.coeffRef(it.row(), it.col()) = it.value();
      }
      return;
    }
  }
  if (hasAnalyticGradients(objectives)) {
    const auto& rows = objectives ? objectivesGradientsRows_ : constraintsGradientsRows_;
    const auto& columns = objectives ? objectivesGradientsColumns_ : constraintsGradientsColumns_;
    int32_t count = int32_t(rows.size());
    std::vector<double> values(rows.size(), 0.0);
    // Null index arrays ask for the values alone. They are expected in the order of the pattern
    // stored by buildGradientStorage, so values[p] belongs to rows[p] and columns[p].
    objectives ? problem_->objectivesGradientsSparsity(x.data(), &count, nullptr, nullptr, values.data())
               : problem_->constraintsGradientsSparsity(x.data(), &count, nullptr, nullptr, values.data());
    for (size_t p = 0; p < rows.size(); ++p) out.coeffRef(rows[p], columns[p]) = values[p];
    return;
  }
  if (hasFramedGradients(objectives) && archive_ &&
      framedGradients(objectives, x, out, parameters, estimateNoise, loggerData))
    return;
  // A framed kind may fall back on differences even if numerical differentiation is not allowed
  // for it, because an incomplete frame would otherwise leave no gradient.
  if (hasFramedGradients(objectives) || (objectives ? allowNumericalDiffObjectives_ : allowNumericalDiffConstraints_)) {
    numericalGradients(objectives, x, out, parameters);
    return;
  }
  throw Exception(objectives ? "No way for gradients estimation" : "No way for constraints gradients estimation");
}

// Evaluates `count` points in one request. Results lie point after point: response i of point p is
// at out[p * m + i], the layout numericalGradients reads.
void MOPAdapter::batchValues(bool objectives, const std::vector<double>& points, int32_t count,
                             std::vector<double>& out) {
  const int32_t m = objectives ? objectivesNumber_ : constraintsNumber_;
  out.assign(size_t(count) * size_t(m), 0.0);
  objectives ? problem_->evaluateObjectivesBatch(points.data(), out.data(), count)
             : problem_->evaluateConstraintsBatch(points.data(), out.data(), count);
}

// Builds gradients from differences in sweeps of batched points. A first stage takes one step per
// variable and retries with other steps where a response is not finite; an optional second stage
// adds another point per variable for a second-order estimate. A variable that cannot move gets
// zero, and NaN marks derivatives that could not be obtained.
void MOPAdapter::numericalGradients(bool objectives, const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) {
  const int32_t n = dimension_;
  const int32_t m = objectives ? objectivesNumber_ : constraintsNumber_;
  Eigen::VectorXd lower, upper, resolution;
  {
    // The box is copied under the lock, so the evaluations that follow run without holding it and
    // see one consistent set of bounds.
    SharedLock bounds(boundsMutex());
    lower = *lowerBounds_;
    upper = *upperBounds_;
    resolution = *variablesResolution_;
  }
  Eigen::VectorXd f0;
  // Goes through computeValues so that the archive can supply the base values without a new
  // evaluation.
  computeValues(objectives, x, f0);
  std::vector<char> done(size_t(m) * size_t(n), 0);
  const auto isDone = [&](int32_t i, int32_t k) -> char& { return done[size_t(i) * size_t(n) + size_t(k)]; };
  bool nonFinite = false, anyFinite = false;
  for (int32_t i = 0; i < m; ++i) {
    const bool ok = finite(f0[i]);
    anyFinite = anyFinite || ok;
    if (!ok) nonFinite = true;
    for (int32_t k = 0; k < n; ++k) {
      // No step can help a response that is undefined at x itself. Its row becomes NaN and is
      // marked as finished, so it causes no retries.
      out.coeffRef(i, k) = ok ? 0.0 : std::numeric_limits<double>::quiet_NaN();
      if (!ok) isDone(i, k) = 1;
    }
  }
  if (!anyFinite) return;

  const double s = numericalDiffStepSize_;
  std::vector<double> h(size_t(n), 0.0);
  std::vector<int> status(size_t(n), 0);
  const auto fdp = [&](int32_t k, int direction) {
    // Strict integers move by a whole unit, other variables by the configured step size.
    return Numerics::finiteDifferencePoint(x[k], lower[k], upper[k], direction, strictInteger(k) ? 1.0 : s,
                                           resolution[k]);
  };
  for (int32_t k = 0; k < n; ++k) {
    double t = fdp(k, 1);
    if (t != x[k]) {
      h[size_t(k)] = t - x[k];
      const double back = fdp(k, -1);
      // Status 1 means the opposite side can be tried as well, 0 that only this side is open. A
      // backward point within rounding of x does not count as a second side.
      status[size_t(k)] = std::fabs(back - x[k]) > (std::min(std::fabs(back), std::fabs(x[k])) + 1) * kZeroStep ? 1 : 0;
    } else if ((t = fdp(k, -1)) != x[k]) {
      h[size_t(k)] = t - x[k];
      status[size_t(k)] = 0;
    }
    // A variable with no room to move, for instance one with equal bounds, keeps the zero
    // derivative set above and is not evaluated.
    if (std::fabs(h[size_t(k)]) <= kZeroStep) {
      h[size_t(k)] = 0.0;
      for (int32_t i = 0; i < m; ++i) isDone(i, k) = 1;
    }
  }

  double largest = 0.0;
  const int32_t batch = differenceBatch(querySize_, n, cacheByteBudget(*options_));
  std::vector<double> points, values;
  bool retry = true;
  while (retry) {
    retry = false;
    // Collects the variables that still lack a derivative for some response. The first pass covers
    // each one that can move, later passes only those whose last point failed.
    std::vector<int32_t> sweep;
    for (int32_t k = 0; k < n; ++k) {
      for (int32_t i = 0; i < m; ++i) {
        if (!isDone(i, k)) {
          sweep.push_back(k);
          break;
        }
      }
    }
    for (size_t start = 0; start < sweep.size(); start += size_t(batch)) {
      const int32_t count = int32_t(std::min(sweep.size() - start, size_t(batch)));
      points.resize(size_t(count) * size_t(n));
      for (int32_t p = 0; p < count; ++p) {
        const int32_t k = sweep[start + size_t(p)];
        Eigen::Map<Eigen::VectorXd> point(points.data() + size_t(p) * size_t(n), n);
        point = x;
        // One coordinate differs from x per point, so any change of a response is due to that
        // variable.
        point[k] = clip(x[k] + h[size_t(k)], lower[k], upper[k]);
      }
      // A sweep of many variables takes many batches without a progress report between.
      RunWatch::check();
      batchValues(objectives, points, count, values);
      for (int32_t p = 0; p < count; ++p) {
        const int32_t k = sweep[start + size_t(p)];
        bool needsRetry = false, allOk = true;
        for (int32_t i = 0; i < m; ++i) {
          const double F = values[size_t(p) * size_t(m) + size_t(i)];
          if (finite(F)) {
            // A retry may bring finite values for responses already settled with an earlier step.
            // Those keep their first derivative.
            if (!isDone(i, k)) {
              // With f0 = 2, F = 2.003 and a step of 0.001 the quotient is 3. Division by the
              // signed step makes it right for backward steps too.
              const double d = (F - f0[i]) / h[size_t(k)];
              out.coeffRef(i, k) = d;
              isDone(i, k) = 1;
              largest = std::max(largest, std::fabs(d));
            }
          } else {
            allOk = false;
            nonFinite = true;
            if (!isDone(i, k)) needsRetry = true;
          }
        }
        // Difference points go into a reduced archive, and only if the whole row is finite.
        if (allOk && archiveType_ == REDUCED && archive_) {
          DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(points.data() + size_t(p) * size_t(n), n));
          (objectives ? entry.f : entry.c) =
              Eigen::Map<const Eigen::VectorXd>(values.data() + size_t(p) * size_t(m), m);
          archive_->insertAndUpdateAnchors(entry);
        }
        if (!needsRetry) continue;
        retry = true;
        double& step = h[size_t(k)];
        int& st = status[size_t(k)];
        // Alternates sides while both are open and halves the step after each pair: 0.1 fails,
        // then -0.1, then 0.05, then -0.05. With one open side the sign stays and the step is
        // halved each time. As lengths shrink, the test below ends the retries.
        if (st == 1) {
          step = -step;
          st = 2;
        } else if (st == 2) {
          step = -step / 2;
          st = 1;
        } else {
          step /= 2;
        }
        // The step has become too short to be meaningful. The whole column turns NaN, including
        // responses that had a derivative. A strict integer has a step of length 1 and so gives up
        // after its first failure.
        if (std::fabs(step) <= std::max(resolution[k], strictInteger(k) ? 1.0 : kEpsilon23)) {
          for (int32_t i = 0; i < m; ++i) {
            out.coeffRef(i, k) = std::numeric_limits<double>::quiet_NaN();
            isDone(i, k) = 1;
          }
          step = 0.0;
        }
      }
    }
  }

  bool second = false;
  // The second stage needs finite values throughout, because it combines each first difference
  // with a second one.
  if (!nonFinite) {
    if (parameters.scheme.value() == DIFF_SECOND) {
      second = true;
    } else if (parameters.scheme.value() == DIFF_ADAPTIVE) {
      double rho = 0.0;
      for (int32_t k = 0; k < n; ++k) rho = std::max(rho, resolution[k] / std::max(1.0, std::fabs(x[k])));
      // In adaptive mode small gradients get the better scheme, since there the error of a
      // one-sided difference weighs most. With a resolution of 0.001 at |x| below 1 and the factor
      // 50 the threshold is 0.05; with the default step and no resolution the floor of 1e-4
      // applies.
      second = largest <= std::max(std::max(rho, s) * secondOrderScaleFactor_, 1e-4);
    }
  }
  if (!second) return;

  std::vector<int32_t> variables;
  std::vector<double> seconds;
  for (int32_t k = 0; k < n; ++k) {
    if (h[size_t(k)] == 0.0) continue;
    double y = x[k];
    // The second point lies preferably on the other side of x. If the first step went backwards or
    // no such point exists, half of the first step is used, provided the resolution permits it and
    // the variable is not a strict integer.
    if (h[size_t(k)] > 0) {
      const double back = fdp(k, -1);
      if (back != x[k]) y = back;
    }
    if (y == x[k] && !strictInteger(k) && std::fabs(h[size_t(k)]) / 2 >= resolution[k]) {
      y = clip(x[k] + h[size_t(k)] / 2, lower[k], upper[k]);
    }
    // Without a distinct second point the first-order derivative already in `out` stands.
    if (y == x[k]) {
      h[size_t(k)] = 0.0;
      continue;
    }
    variables.push_back(k);
    seconds.push_back(y);
  }
  for (size_t start = 0; start < variables.size(); start += size_t(batch)) {
    const int32_t count = int32_t(std::min(variables.size() - start, size_t(batch)));
    points.resize(size_t(count) * size_t(n));
    for (int32_t p = 0; p < count; ++p) {
      Eigen::Map<Eigen::VectorXd> point(points.data() + size_t(p) * size_t(n), n);
      point = x;
      point[variables[start + size_t(p)]] = seconds[start + size_t(p)];
    }
    RunWatch::check();
    batchValues(objectives, points, count, values);
    for (int32_t p = 0; p < count; ++p) {
      const int32_t k = variables[start + size_t(p)];
      const double* F2s = values.data() + size_t(p) * size_t(m);
      bool allOk = true;
      for (int32_t i = 0; i < m; ++i) allOk = allOk && finite(F2s[i]);
      // One undefined response at the second point discards it for the whole variable, and the
      // first-order column is kept.
      if (allOk) {
        const double X2 = seconds[start + size_t(p)];
        for (int32_t i = 0; i < m; ++i) {
          const double d = out.coeff(i, k);
          // The value at the first point was not stored, so it is recovered from its quotient: f0
          // + d * h.
          double F1 = f0[i] + d * h[size_t(k)], X1 = x[k] + h[size_t(k)];
          if (!finite(F1)) {
            F1 = f0[i];
            X1 = x[k];
          }
          const double h1 = X1 - x[k], h2 = X2 - x[k];
          double value;
          if (X1 == x[k] && X2 == x[k]) {
            value = 0.0;
          } else if (h2 == 0) {
            // The cases before the last one guard its divisions: a zero offset, or two equal ones,
            // would divide by zero. They fall back to a plain difference with the offset that is
            // usable.
            value = (F1 - f0[i]) / h1;
          } else if (h1 == 0 || h1 == h2) {
            value = (F2s[i] - f0[i]) / h2;
          } else {
            const double d1 = (F1 - f0[i]) / h1, d2 = (F2s[i] - f0[i]) / h2;
            // Combines two quotients so that the curvature term cancels. For x squared at 1 with
            // h1 = 0.1 and h2 = -0.1, d1 = 2.1 and d2 = 1.9 give (-0.21 - 0.19) / -0.2 = 2, the
            // exact slope. The offsets need not be symmetric.
            value = (d1 * h2 - d2 * h1) / (h2 - h1);
          }
          out.coeffRef(i, k) = value;
        }
        if (archiveType_ == REDUCED && archive_) {
          DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(points.data() + size_t(p) * size_t(n), n));
          (objectives ? entry.f : entry.c) = Eigen::Map<const Eigen::VectorXd>(F2s, m);
          archive_->insertAndUpdateAnchors(entry);
        }
      }
      h[size_t(k)] = 0.0;
    }
  }
}

void MOPAdapter::evaluateObjectivesGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                             const DiffParameters& parameters) {
  evaluateGradients(true, x, out, parameters);
}
ConstGradientPtr MOPAdapter::objectivesGradients() { return currentGradients(true); }
void MOPAdapter::evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                              const DiffParameters& parameters) {
  evaluateGradients(false, x, out, parameters);
}
ConstGradientPtr MOPAdapter::constraintsGradients() { return currentGradients(false); }

// ---- current point and design ----

bool MOPAdapter::isCurrentStateDefined() {
  // The start search edits the point in place, so the old results are dropped before the test.
  // What is computed here stays cached, and rescale can use it.
  clearValidity();
  if (objectivesNumber_ > 0) {
    if (!allFinite(*objectivesValues())) return false;
    // Only analytic gradients are tested. Estimating others here would cost additional evaluations
    // for each candidate start.
    if (hasObjectivesGradients() && hasAnalyticObjectivesGradients() && !chain::allFinite(*objectivesGradients())) {
      return false;
    }
  }
  if (constraintsNumber_ > 0) {
    if (!allFinite(*constraintsValues())) return false;
    if (hasConstraintsGradients() && hasAnalyticConstraintsGradients() && !chain::allFinite(*constraintsGradients())) {
      return false;
    }
  }
  return true;
}

// Bundles the mutexes of everything that depends on the point and its box. The one for constraint
// bounds is left out, as a move of the point does not change them.
caches::PointCachesMutexes MOPAdapter::pointCachesMutexes() const {
  return {boundsMutex(),           currentPointMutex(),       objectivesMutex(), objectiveGradientsMutex(),
          constraintValuesMutex(), constraintGradientsMutex()};
}

void MOPAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  // The frame is shifted with the new point before the stored point changes. Callers that keep the
  // frame, such as setCurrentDesign, skip this.
  if (!keepFrame) shiftFrame(x, framedGradientsInUse_, frameArgument);
  caches::setCurrentPoint(pointCachesMutexes(), currentPoint_, x, upperBounds_->size(), *lowerBounds_, *upperBounds_,
                          [this] { clearValidity(); });
}

// Drops cached responses without moving the point. The archive is untouched, so the next request
// may still be answered from it.
void MOPAdapter::forgetCurrentResponses() {
  caches::PointCachesLock lock(pointCachesMutexes());
  clearValidity();
}

ConstVectorPtr MOPAdapter::currentPoint() {
  // Covers only the copying of the shared pointer, and is released before the caller reads the
  // vector.
  SharedLock lock(currentPointMutex());
  return currentPoint_;
}

void MOPAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
  SharedLock point(currentPointMutex());
  // Between the two steps another thread may have moved the point, or the stored point may differ
  // from the one requested. The entry's responses would then belong to another design, so they are
  // not adopted.
  if (!samePoint(*currentPoint_, entry.x)) return;
  caches::adoptValuesIfInvalid(objectivesMutex(), objectivesNumber_, entry.f, objectivesValues_,
                               objectivesValuesValid_);
  caches::adoptValuesIfInvalid(constraintValuesMutex(), constraintsNumber_, entry.c, constraintsValues_,
                               constraintsValuesValid_);
}

void MOPAdapter::adoptState(AdapterInterface& source) {
  // The state of the source is gathered before this adapter locks its own caches.
  caches::ExportedState state(source);
  // A state of another dimension, or one that compareDesigns answers with a negative number,
  // leaves this adapter as it is.
  if (state.x.size() != dimension_ || compareDesigns(state.x, state.f, state.c) < 0) return;
  const bool objectiveGradients = objectivesNumber_ > 0 && hasObjectivesGradients();
  const bool constraintGradients = constraintsNumber_ > 0 && hasConstraintsGradients();
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(currentPoint_, state.x, dimension_, *lowerBounds_, *upperBounds_);
  // Cleared under the same lock as the new point and before the responses are offered, so a
  // response that the source did not supply cannot stay valid for the old point.
  clearValidity();
  caches::adoptResponses(objectivesNumber_, dimension_, state.f, state.objectivesGradients, objectiveGradients,
                         {objectivesValues_, objectivesValuesValid_, objectivesGradients_, objectivesGradientsValid_});
  caches::adoptResponses(
      constraintsNumber_, dimension_, state.c, state.constraintsGradients, constraintGradients,
      {constraintsValues_, constraintsValuesValid_, constraintsGradients_, constraintsGradientsValid_});
}

// Values stay valid: only gradients depend on the frame, so a frame change does not force the
// responses to be evaluated again.
void MOPAdapter::dropGradientCaches() {
  caches::dropGradientCaches(objectiveGradientsMutex(), constraintGradientsMutex(),
                             [this] { objectivesGradientsValid_ = constraintsGradientsValid_ = false; });
}

// The flag tells the frame interface whether gradients here depend on the frame, and the callback
// lets it discard them when the frame changes.
void MOPAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framedGradientsInUse_, trust, keepFrameData, [this] { dropGradientCaches(); });
}

bool MOPAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framedGradientsInUse_, [this] { dropGradientCaches(); });
}

void MOPAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  if (getDiffScheme().value() == scheme.value()) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  if (!invalidateGradients) return;
  // Analytic gradients do not depend on the scheme and remain valid. Each flag is changed under
  // its own mutex, and the two locks are never held together.
  if (objectivesNumber_ > 0 && hasObjectivesGradients() && !hasAnalyticObjectivesGradients()) {
    UniqueLock lock(objectiveGradientsMutex());
    objectivesGradientsValid_ = false;
  }
  if (constraintsNumber_ > 0 && hasConstraintsGradients() && !hasAnalyticConstraintsGradients()) {
    UniqueLock lock(constraintGradientsMutex());
    constraintsGradientsValid_ = false;
  }
}

// ---- accessors ----

VariableTypesPtr MOPAdapter::variablesTypes() {
  // As in the accessors below, the lock protects the pointer while it is copied, not later reads
  // of what it points to.
  SharedLock lock(boundsMutex());
  return variablesTypes_;
}
VectorPtr MOPAdapter::lowerBounds() {
  // The returned pointer is not const and leads to the live box, so writing through it changes the
  // adapter's bounds without a lock.
  SharedLock lock(boundsMutex());
  return lowerBounds_;
}
VectorPtr MOPAdapter::upperBounds() {
  SharedLock lock(boundsMutex());
  return upperBounds_;
}
ConstVectorPtr MOPAdapter::variablesResolution() {
  SharedLock lock(boundsMutex());
  return variablesResolution_;
}
ConstVectorPtr MOPAdapter::variablesTolerance() {
  SharedLock lock(boundsMutex());
  return variablesTolerance_;
}
ConstVectorPtr MOPAdapter::constraintsLowerBounds() {
  SharedLock lock(constraintBoundsMutex());
  return constraintsLowerBounds_;
}
ConstVectorPtr MOPAdapter::constraintsUpperBounds() {
  SharedLock lock(constraintBoundsMutex());
  return constraintsUpperBounds_;
}
VectorPtr MOPAdapter::mutableConstraintsLowerBounds() {
  // Clones the bounds if anyone else holds them, so constant views handed out earlier keep their
  // numbers. If none exist yet, the new vector has the right length but uninitialized entries, and
  // the caller has to fill it.
  UniqueLock lock(constraintBoundsMutex());
  if (!constraintsLowerBounds_ || constraintsLowerBounds_.use_count() != 1) {
    constraintsLowerBounds_ = std::make_shared<Eigen::VectorXd>(
        constraintsLowerBounds_ ? *constraintsLowerBounds_ : Eigen::VectorXd(constraintsNumber_));
  }
  return constraintsLowerBounds_;
}
VectorPtr MOPAdapter::mutableConstraintsUpperBounds() {
  UniqueLock lock(constraintBoundsMutex());
  if (!constraintsUpperBounds_ || constraintsUpperBounds_.use_count() != 1) {
    constraintsUpperBounds_ = std::make_shared<Eigen::VectorXd>(
        constraintsUpperBounds_ ? *constraintsUpperBounds_ : Eigen::VectorXd(constraintsNumber_));
  }
  return constraintsUpperBounds_;
}
ConstLinearityTypesPtr MOPAdapter::constraintsLinearity() {
  SharedLock lock(constraintBoundsMutex());
  return constraintsLinearity_;
}
ConstLinearityTypesPtr MOPAdapter::objectivesLinearity() {
  SharedLock lock(objectivesMutex());
  return objectivesLinearity_;
}
ConstVectorPtr MOPAdapter::objectivesTolerances() {
  SharedLock lock(objectivesMutex());
  return objectivesTolerances_;
}

// ---- archive ----

int MOPAdapter::archiveSize() { return archive_ ? archive_->size() : 0; }
bool MOPAdapter::archiveEntry(DesignArchiveEntry& out, int index) {
  // Without an archive the answer is false and `out` is left untouched.
  return archive_ ? archive_->getEntry(index, out) : false;
}
bool MOPAdapter::selectArchiveEntries(DesignArchiveEntry& out,
                                      std::shared_ptr<DesignArchiveSelectorInterface> selector) {
  // Takes over the caller's reference, so the selector lives until the selection has finished.
  const auto held = std::move(selector);
  return archive_ && held ? archive_->selectEntry(out, held) : false;
}
void MOPAdapter::visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) {
  const auto held = std::move(visitor);
  if (archive_ && held) archive_->acceptWithFeasibility(held);
}
std::shared_ptr<LightDesignArchive> MOPAdapter::optimalArchiveEntry(const Eigen::VectorXd* selection,
                                                                    double tolerance) {
  // Null means that there is no archive, so callers have to test the result.
  return archive_ ? archive_->optimalEntry(selection, tolerance) : nullptr;
}
std::shared_ptr<LightDesignArchive> MOPAdapter::defaultOptimalArchiveEntry() {
  return archive_ ? archive_->optimalEntry(nullptr, 1.0) : nullptr;
}
bool MOPAdapter::hasInitialDesigns() { return problem_->initialDesignsCount() > 0; }
bool MOPAdapter::isInitialDesign(const Eigen::VectorXd& x) { return problem_->isInitialDesign(x); }

// ---- problem layer ----

void MOPAdapter::flushQueries(StatusRecord& record) {
  if (problem_->optimalSelection().value() != OPTIMAL_SELECTION_NONE) {
    // The designs are fetched before the delivery lock is taken. The lock then covers the whole
    // loop, so they go out as one sequence, with the first one flagged.
    const std::vector<std::vector<double>> retained = problem_->retainedDesigns();
    auto locks = problem_->lockForDelivery();
    for (size_t i = 0; i < retained.size(); ++i) problem_->deliverRetainedDesign(retained[i], i == 0);
  }
  // Passed through a plain int32_t because reportResults takes it as an in-out argument. What it
  // holds afterwards is written back to the record.
  int32_t status = record.status;
  problem_->reportResults(status, nullptr, nullptr, true, true);
  record.status = status;
}

bool MOPAdapter::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) {
  // Here the status only fills the argument: the caller learns just the returned bool.
  int32_t status = 0;
  return problem_->reportResults(status, manager, archive, final, false);
}

namespace {
// How far from x a queued evaluation may lie and still count as x: the differentiation step
// of the responses' gradients (none for analytic ones).
double knownDesignRadius(bool present, bool gradients, bool analytic, bool framed, double step, double reduce,
                         double numericalStep) {
  if (!present || !gradients || analytic) return 0.0;
  // Mirrors the frame size used in framedGradients, so points of the frame around x fall within
  // the radius: a step of 0.4 with the factor 0.025 gives 0.01.
  if (framed) return std::max(std::min(1.0, step) * reduce, 1.1920928955078125e-06);
  return numericalStep;
}
}  // namespace

bool MOPAdapter::tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                                 const DesignTag& tag, const DiffParameters& parameters) {
  const double a = knownDesignRadius(objectivesNumber_ > 0, hasObjectivesGradients(), hasAnalyticObjectivesGradients(),
                                     hasFramedObjectivesGradients(), parameters.step, optScaleReduceFactor_,
                                     numericalDiffStepSize());
  const double b = knownDesignRadius(constraintsNumber_ > 0, hasConstraintsGradients(),
                                     hasAnalyticConstraintsGradients(), hasFramedConstraintsGradients(),
                                     parameters.step, optScaleReduceFactor_, numericalDiffStepSize());
  DesignStatus record;
  record.kind = tag.words[0];
  record.origin = tag.words[1];
  // Joins two 32-bit words into one tag, words[2] in the low half. The cast to uint32_t first
  // prevents sign extension: a low word of -1 would otherwise set all the high bits and erase
  // words[3].
  record.tag = uint64_t(uint32_t(tag.words[2])) | (uint64_t(uint32_t(tag.words[3])) << 32);
  // The larger of the two radii is passed, so a queued evaluation made for either kind of gradient
  // can be recognized as this design.
  return problem_->acceptKnownDesign(std::vector<double>(x.data(), x.data() + x.size()),
                                     std::vector<double>(f.data(), f.data() + f.size()),
                                     std::vector<double>(c.data(), c.data() + c.size()), record, std::max(a, b));
}

bool MOPAdapter::tagCurrentDesign(const DesignTag& tag) {
  // Copies are taken, and missing values are computed by the accessors, so this call may evaluate
  // the problem.
  const Eigen::VectorXd x = *currentPoint();
  const Eigen::VectorXd f = objectivesNumber_ > 0 ? Eigen::VectorXd(*objectivesValues()) : Eigen::VectorXd();
  const Eigen::VectorXd c = constraintsNumber_ > 0 ? Eigen::VectorXd(*constraintsValues()) : Eigen::VectorXd();
  return tagCachedDesign(x, f, c, tag, getDiffParameters());
}

void MOPAdapter::collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) {
  // Empty vectors are started with ones, the neutral factor. Vectors that already hold factors are
  // passed on with their values, and the sizes returned by the problem decide the final lengths.
  if (coordinateFactors.size() == 0) coordinateFactors = Eigen::VectorXd::Ones(dimension_);
  if (functionFactors.size() == 0 && objectivesNumber_ > 0) functionFactors = Eigen::VectorXd::Ones(objectivesNumber_);
  std::vector<double> xs(coordinateFactors.data(), coordinateFactors.data() + coordinateFactors.size());
  std::vector<double> fs(functionFactors.data(), functionFactors.data() + functionFactors.size());
  problem_->relativeScales(xs, fs);
  coordinateFactors = Eigen::Map<const Eigen::VectorXd>(xs.data(), Eigen::Index(xs.size()));
  functionFactors = Eigen::Map<const Eigen::VectorXd>(fs.data(), Eigen::Index(fs.size()));
}

// ---- evaluation counters ----

namespace {
// Limits the difference to the int range: a total below the base gives 0, and one beyond INT32_MAX
// stops there instead of wrapping.
int since(int64_t total, int64_t base) { return int(std::min<int64_t>(std::max<int64_t>(total - base, 0), INT32_MAX)); }
}  // namespace

// Remembers the current totals instead of clearing them, so other users of the same problem object
// keep their counts.
void MOPAdapter::resetEvaluationCounters() {
  counterBase_[0] = problem_->objectiveEvaluationsCount();
  counterBase_[1] = problem_->objectiveGradientEvaluationsCount();
  counterBase_[2] = problem_->constraintEvaluationsCount();
  counterBase_[3] = problem_->constraintGradientEvaluationsCount();
}
int MOPAdapter::objectivesEvaluationsCount() { return since(problem_->objectiveEvaluationsCount(), counterBase_[0]); }
int MOPAdapter::objectivesGradientsEvaluationsCount() {
  return since(problem_->objectiveGradientEvaluationsCount(), counterBase_[1]);
}
int MOPAdapter::constraintsEvaluationsCount() { return since(problem_->constraintEvaluationsCount(), counterBase_[2]); }
int MOPAdapter::constraintsGradientsEvaluationsCount() {
  return since(problem_->constraintGradientEvaluationsCount(), counterBase_[3]);
}

// ---- Hessian updaters ----

HessianUpdaterInterface& MOPAdapter::updater(bool objectives) const {
  const auto& u = objectives ? objectivesHessianUpdater_ : constraintsHessianUpdater_;
  // No updater is created for a kind without responses. Asking for its Hessian is a caller's error
  // and throws, while hasObjectiveHessian and hasConstraintHessian test the pointer themselves and
  // return false.
  if (!u) chain::throwShouldNotAsk();
  return *u;
}

namespace {
// The updaters take one column per response.
Eigen::SparseMatrix<double> columnsPerResponse(const GradientMatrix& changes) {
  // Gradient matrices hold one response per row, hence the transpose.
  return Eigen::SparseMatrix<double>(changes.transpose());
}
}  // namespace

bool MOPAdapter::hasObjectiveHessian(int index) {
  return objectivesHessianUpdater_ && objectivesHessianUpdater_->hasHessian(index, true);
}
// The index is ignored: the form of storage belongs to the updater as a whole and is the same for
// all its responses.
bool MOPAdapter::objectiveHessianIsDense(int /*index*/) { return updater(true).hasDenseMatrix(); }
bool MOPAdapter::objectiveHessianIsPositiveDefinite(int /*index*/) { return updater(true).isPositiveDefinite(); }
ConstMatrixPtr MOPAdapter::objectiveHessian(int index) { return updater(true).hessian(index); }
ConstMatrixPtr MOPAdapter::objectiveInverseHessian(int index) { return updater(true).inverseHessian(index); }
void MOPAdapter::multiplyByObjectiveHessian(Eigen::VectorXd& v, int index) {
  updater(true).multiplyByHessian(v, index, true);
}
void MOPAdapter::multiplyByObjectiveInverseHessian(Eigen::VectorXd& v, int index) {
  updater(true).multiplyByInverseHessian(v, index, true);
}
bool MOPAdapter::updateObjectivesHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) {
  return updater(true).update(step, columnsPerResponse(changes), getLoggerData(), scale);
}
void MOPAdapter::resetObjectivesHessians() { updater(true).reset(); }
bool MOPAdapter::objectiveHessianIsLimitedMemory() { return updater(true).isLimitedMemory(); }

bool MOPAdapter::hasConstraintHessian(int index) {
  return constraintsHessianUpdater_ && constraintsHessianUpdater_->hasHessian(index, true);
}
bool MOPAdapter::constraintHessianIsDense(int /*index*/) { return updater(false).hasDenseMatrix(); }
// Constraints use an SR1 updater where objectives use BFGS. SR1 does not by itself keep a matrix
// positive definite, so code written for objective Hessians should ask here before relying on it.
bool MOPAdapter::constraintHessianIsPositiveDefinite(int /*index*/) { return updater(false).isPositiveDefinite(); }
ConstMatrixPtr MOPAdapter::constraintHessian(int index) { return updater(false).hessian(index); }
ConstMatrixPtr MOPAdapter::constraintInverseHessian(int index) { return updater(false).inverseHessian(index); }
void MOPAdapter::multiplyByConstraintHessian(Eigen::VectorXd& v, int index) {
  updater(false).multiplyByHessian(v, index, true);
}
void MOPAdapter::multiplyByConstraintInverseHessian(Eigen::VectorXd& v, int index) {
  updater(false).multiplyByInverseHessian(v, index, true);
}
bool MOPAdapter::updateConstraintsHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) {
  // Takes the gradient differences by rows, like its counterpart for objectives, and needs the
  // same transpose.
  return updater(false).update(step, columnsPerResponse(changes), getLoggerData(), scale);
}
void MOPAdapter::resetConstraintsHessians() { updater(false).reset(); }
bool MOPAdapter::constraintHessianIsLimitedMemory() { return updater(false).isLimitedMemory(); }

}  // namespace qx::opt
