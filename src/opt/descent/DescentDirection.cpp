/*
 * Finds a descent direction, its magnitude and a status at an adapter's current point, for a
 * multi-objective or a single-objective problem. compute turns away problems it cannot treat and
 * passes the rest to estimateDescent, which first asks checkLocalGeometry how much of the thread's
 * last answer may be reused. What is missing comes from scaled steepest descent or a linear
 * problem, followed on request by a quasi-Newton stage. The answer and the flags it was computed
 * under stay in the thread's ThreadData, which the query and projection methods read too. With
 * difference-based gradients the adapter's scheme can change on the way, so the order of solving,
 * comparing and setting the scheme matters.
 */
#include "opt/descent/DescentDirection.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/descent/DiffSchemeGuard.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

namespace qx::opt {

namespace {

// Shared by registerOptions and the constructor, so that a name registered under it is read back
// under the same path.
const std::string kPrefix = "/Algorithms/DescentDirection/";
// Serves as the floor of the quasi-Newton gradient tolerance and as the largest entry at which a
// steepest descent still counts as zero.
constexpr double kZero = 2.220446049250313e-12;
// Scales the bands of quasiNewtonGradientTolerance and keeps the relative differences in
// estimateDescent finite when both estimates are zero.
constexpr double kEpsilon23 = 1.1920928955078125e-07;

// Eigen's maxCoeff needs at least one entry, hence the separate answer for an empty vector.
double maxNorm(const Eigen::VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

}  // namespace

// A null pointer prints nothing at all, not even the newline.
void printVectorSummary(std::ostream& out, const std::shared_ptr<const Eigen::VectorXd>& values, bool newline) {
  if (values) printVectorSummary(out, *values, newline);
}

// The constructor reads these names back with the same value types, so a renamed or retyped option
// has to change in both places. Three further options it reads, outside kPrefix, are not
// registered here.
void DescentDirection::registerOptions(Registry& registry) {
  auto bounded = [](double lower, double upper, bool strict) {
    return std::make_shared<BoundedOptionValidator>(lower, upper, strict, strict);
  };
  const auto unit = bounded(0.0, 1.0, false);
  registry.registerOption<double>(kPrefix + "precision_factor", 0.001, bounded(0.0, 1.0, true))
      ->setDescription("Precision factor to determine gradient tolerance of QN descent problem");
  registry.registerOption<double>(kPrefix + "relaxation_objective_factor", 1e-6, unit)
      ->setDescription("Relative weight factor to include objective in relaxation subproblems");
  registry.registerOption<double>(kPrefix + "relaxation_objective_max_factor", 0.01, unit)
      ->setDescription("Maximal allowed absolute weight of objective in relaxation subproblems");
  registry.registerOption<bool>(kPrefix + "allow_trust_relaxation", true)
      ->setDescription("Is it allowed to try TRUST relaxation for infeasible descent problems?");
  registry.registerOption<bool>(kPrefix + "relaxation_is_good", false)
      ->setDescription("Should we consider RELAXATION as 'good' status?");
  registry.registerOption<bool>(kPrefix + "linear_descent_reduction", false)
      ->setDescription("If descent reduction attempt is enabled, should we try linear reduction instead of quadratic?");
  registry.registerOption<bool>(kPrefix + "full_debug", false)
      ->setDescription("In case of Trace logging is it allowed to produce MUCH more debugging info?");
  registry.registerOption<double>(kPrefix + "maximal_trust_factor", 2.0, bounded(0.0, 100.0, false))
      ->setDescription(
          "Maximal allowed trust in various relaxations is this number times sqrt{N} so that |d|_2 is less than this "
          "number. Set parameter to zero to disable trust in relaxation problems (this also disables trust relaxation "
          "mode)");
}

// Options are read once, so later changes to the list do not reach this object. Whether tracing is
// on is sampled here too, and it is off without a logger. As traceEnabled_ is computed from
// logger_, the class has to declare logger_ first.
DescentDirection::DescentDirection(std::shared_ptr<OptionsList> options, bool mode)
    : options_(std::move(options)),
      mode_(mode),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::DescentDirection)),
      traceEnabled_(logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, nullptr)) {
  // The parameter has been moved from by now, so the list is reached through the member; it must
  // not be null.
  const OptionsList& o = *options_;
  secondOrderScaleFactor_ = o.getValue<double>("/Adapters/second_order_scale_factor");
  frameSecondOrderThreshold_ = o.getValue<double>("/Adapters/DesignArchive/frame_second_order_threshold");
  precisionFactor_ = o.getValue<double>(kPrefix + "precision_factor");
  relaxationObjectiveFactor_ = o.getValue<double>(kPrefix + "relaxation_objective_factor");
  relaxationObjectiveMaxFactor_ = o.getValue<double>(kPrefix + "relaxation_objective_max_factor");
  allowTrustRelaxation_ = o.getValue<bool>(kPrefix + "allow_trust_relaxation");
  maximalTrustFactor_ = o.getValue<double>(kPrefix + "maximal_trust_factor");
  relaxationIsGood_ = o.getValue<bool>(kPrefix + "relaxation_is_good");
  fullDebug_ = o.getValue<bool>(kPrefix + "full_debug");
  minimalCgradNorm_ = o.getValue<double>("/Algorithms/OptimalDescent/minimal_cgrad_norm");
  linearDescentReduction_ = o.getValue<bool>(kPrefix + "linear_descent_reduction");
}

DescentDirection::~DescentDirection() = default;

// The record belongs to the calling thread, so queries such as isSquashedDescent have to run on
// the thread that did the computation.
DescentDirection::ThreadData& DescentDirection::threadData() { return threadData_.local(); }

void DescentDirection::reset(bool full) {
  ThreadData& td = threadData();
  if (td.squash) td.squash->reset(full);
  // An empty direction fails the size test in checkLocalGeometry, and this is what forces the next
  // computation to rebuild. The basis and the live lists stay as they are until then.
  td.direction.resize(0);
  td.magnitude = 0.0;
  if (full) td.lastLinear.reset();
}

namespace {

// The thread's dead-space basis for vectors of n entries; null without one. A basis of
// another dimension is a caller's error, never a silent product.
const Eigen::MatrixXd* deadSpaceFor(const DescentDirection::ThreadData& td, Eigen::Index n) {
  // An empty matrix counts as no basis, just like a null pointer.
  const Eigen::MatrixXd* Q = td.basis.get();
  if (!Q || Q->size() == 0) return nullptr;
  if (Q->rows() != n) {
    throw Exception((qv::toolbox::text::classicFormat(
                         "DescentDirection: dead-space basis of dimension %1% for vectors of %2% entries") %
                     Q->rows() % n)
                        .str());
  }
  return Q;
}

// Removes from x its part in the span of Q, which holds only for orthonormal columns, as
// deadSpaceBasis returns them. With the single column (1, 0), x = (3, 4) becomes (0, 4). The
// parentheses keep the cost at two matrix-vector products instead of forming an n by n matrix.
void projectOut(const Eigen::MatrixXd& Q, Eigen::VectorXd& x) { x -= Q * (Q.transpose() * x); }

}  // namespace

// Projects each row by itself and collects the results in a new matrix, since a projection can
// fill columns in which the sparse row had no entry. Without a basis the rows stay untouched.
void DescentDirection::projectOutBasis(GradientMatrix& rows) {
  const ThreadData& td = threadData();
  const Eigen::MatrixXd* Q = deadSpaceFor(td, rows.cols());
  if (!Q) return;
  GradientMatrix out(rows.rows(), rows.cols());
  std::vector<Eigen::Triplet<double, int32_t>> entries;
  for (Eigen::Index i = 0; i < rows.rows(); ++i) {
    Eigen::VectorXd x = denseGradientRow(rows, i);
    projectOut(*Q, x);
    for (Eigen::Index j = 0; j < x.size(); ++j) {
      // Only exact zeros are dropped; tiny remainders of cancellation stay as stored entries.
      if (x[j] != 0.0) entries.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(j), x[j]);
    }
  }
  out.setFromTriplets(entries.begin(), entries.end());
  out.makeCompressed();
  rows.swap(out);
}

// The vector counterpart of projectOutBasis: unchanged without a basis, an exception when the
// basis has another dimension.
void DescentDirection::projectOutDeadSpace(Eigen::VectorXd& v) {
  const ThreadData& td = threadData();
  if (const Eigen::MatrixXd* Q = deadSpaceFor(td, v.size())) projectOut(*Q, v);
}

// Also false as long as this thread has no squash or its squash holds no data.
bool DescentDirection::isSquashedDescent() {
  const ThreadData& td = threadData();
  if (!td.squash) return false;
  const Squash::DataPtr data = td.squash->data();
  return data && data->squashed;
}

// Without a squash the answer is false and value is left untouched.
bool DescentDirection::squashedKKTResidual(double& value) {
  const ThreadData& td = threadData();
  return td.squash && td.squash->cachedKKTResidual(value);
}

// Puts the listed gradients into the columns of a dense matrix and takes an orthonormal basis of
// their span from a column-pivoted QR factorisation. The result is null when nothing is listed or
// when no gradient direction exceeds the tolerance, so callers treat null as nothing to project
// out.
std::shared_ptr<const Eigen::MatrixXd> DescentDirection::deadSpaceBasis(const GradientMatrix& G,
                                                                        const GradientMatrix& J,
                                                                        const std::vector<int>& objectives,
                                                                        const std::vector<int>& constraints,
                                                                        double tolerance) {
  const Eigen::Index c = static_cast<Eigen::Index>(objectives.size() + constraints.size());
  if (c == 0) return nullptr;
  const Eigen::Index n = G.cols();
  Eigen::MatrixXd A(n, c);
  Eigen::Index column = 0;
  for (int i : objectives) A.col(column++) = denseGradientRow(G, i);
  for (int k : constraints) A.col(column++) = denseGradientRow(J, k);
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
  const Eigen::Index limit = std::min(c, n);
  // Pivoting orders the diagonal of R by falling size, so counting can stop at the first entry
  // within the tolerance, which is absolute. Gradients (3, 0) and (6, 0) give diagonal sizes 6 and
  // 0, hence rank 1 and a single basis column along the first axis.
  Eigen::Index rank = 0;
  while (rank < limit && std::fabs(qr.matrixQR()(rank, rank)) > tolerance) ++rank;
  if (rank == 0) return nullptr;
  // This expands the reflections to the full n by n matrix, of which only the first rank columns
  // are kept.
  const Eigen::MatrixXd Q = qr.householderQ();
  return std::make_shared<const Eigen::MatrixXd>(Q.leftCols(rank));
}

// One positive definite Hessian among the listed objectives is enough, and an empty list gives
// false. The gradients are checked first, those of the constraints only if there are constraints.
bool DescentDirection::hasPositiveHessianModel(MOPAdapterInterface& mop, const std::vector<int>& objectives) {
  if (mop.objectivesNumber() < 1 || !mop.hasObjectivesGradients()) return false;
  if (mop.constraintsNumber() > 0 && !mop.hasConstraintsGradients()) return false;
  for (int i : objectives) {
    if (mop.objectiveHessianIsPositiveDefinite(i)) return true;
  }
  return false;
}

bool DescentDirection::hasPositiveHessianModel(NLPAdapterInterface& nlp) {
  if (!nlp.hasObjectiveGradient()) return false;
  if (nlp.constraintsNumber() > 0 && !nlp.hasConstraintsGradients()) return false;
  return nlp.objectiveHessianIsPositiveDefinite();
}

// Moves the limit up to the b' that solves b' - t * max(1, |b'|) = b, so the tolerance is relative
// for large limits and absolute for small ones. With t = 0.1, a limit of 2 becomes 2 / 0.9 =
// 2.222, -2 becomes -2 / 1.1 = -1.818 and 0.5 becomes 0.6. The branches meet at the switch points:
// 0.9 gives 1 either way.
double DescentDirection::tightenLowerLimit(double b, double t) {
  const double s = b < 0.0 ? -1.0 : 1.0;
  // A tolerance of 1 or more would divide by a vanishing or negative factor.
  if (t < 1.0 && (b < -1.0 - t || b > 1.0 - t)) return b / (1.0 - s * t);
  return b + t;
}

// The mirror image, equal to minus the tightened lower limit of -b. With t = 0.1, 2 becomes 2 /
// 1.1 = 1.818, -2 becomes -2 / 0.9 = -2.222 and 0.5 becomes 0.4.
double DescentDirection::tightenUpperLimit(double b, double t) {
  const double s = b < 0.0 ? -1.0 : 1.0;
  if (t < 1.0 && (b < t - 1.0 || b > t + 1.0)) return b / (1.0 + s * t);
  return b - t;
}

// The tolerance grows in steps with the size of the magnitude and is capped by the fraction
// precisionFactor of it. With a factor of 0.001, a magnitude of -5 gives min(1.19e-7, 0.005) =
// 1.19e-7, while 1e-6 gives min(1.19e-9, 1e-9) = 1e-9. A zero magnitude would give 0 and is lifted
// to kZero.
double DescentDirection::quasiNewtonGradientTolerance(double magnitude, double precisionFactor) {
  const double a = std::fabs(magnitude);
  const double d = a < 0.01 ? 0.01 : a < 1.0 ? 0.1 : a < 10.0 ? 1.0 : 10.0;
  return std::max(kZero, std::min(d * kEpsilon23, a * precisionFactor));
}

// The largest directional derivative along d; a negative answer means that d descends on all
// listed objectives. Gradients (1, 0) and (0, 2) with d = (-1, -0.25) give -1 and -0.5, so the
// answer is -0.5. An empty list returns the start value, a huge negative number.
double DescentDirection::worstSlope(const GradientMatrix& G, const Eigen::VectorXd& d,
                                    const std::vector<int>& objectives) {
  double worst = -3.4028234663852886e38;
  for (int i : objectives) {
    double p = 0.0;
    for (GradientMatrix::InnerIterator it(G, i); it; ++it) p += it.value() * d[it.col()];
    worst = std::max(worst, p);
  }
  return worst;
}

// A result of -1 means that there is no estimate, either because both arguments still hold the
// largest float or because nothing is violated. The divisor is at least 1, so a small objective
// cannot inflate the weight: a violation of 0.02 gives 0.005 with objective -4 and 0.02 with
// objective 0.3.
double DescentDirection::relaxationWeightEstimate(double smallestViolation, double objectiveAtSmallestViolation) {
  constexpr double kFltMax = 3.4028234663852886e38;
  if (smallestViolation == kFltMax && objectiveAtSmallestViolation == kFltMax) return -1.0;
  if (smallestViolation <= 0.0) return -1.0;
  return smallestViolation / std::max(std::fabs(objectiveAtSmallestViolation), 1.0);
}

// At least one of mop and nlp must be given, and mop wins if both are. The early FAILED returns
// leave the caller's direction and flag as they were.
DescentDirection::DescentResult DescentDirection::compute(
    const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
    const LoggerDataPtr& loggerData, double feasibilityTolerance, bool relaxationsAllowed, double zeroTolerance,
    double trustRadius, bool zeroLimits, bool regularized, bool boxed, bool activeOnly, bool* quasiNewtonFlag,
    Eigen::VectorXd* direction, bool reductionForced, OptimalSolutionValidator* solveContext) {
  const std::shared_ptr<AdapterInterface> adapter =
      mop ? std::static_pointer_cast<AdapterInterface>(mop) : std::static_pointer_cast<AdapterInterface>(nlp);
  if (mop && mop->objectivesNumber() == 0) {
    logWarning(logger_, loggerData, "CSP is not supported");
    return {FAILED, 0.0};
  }
  const int m = adapter->constraintsNumber();
  if ((mop && !mop->hasObjectivesGradients()) || (!mop && nlp && !nlp->hasObjectiveGradient()) ||
      (m > 0 && !adapter->hasConstraintsGradients())) {
    logWarning(logger_, loggerData, "Adapter has no gradients, descent is NOT available");
    return {FAILED, 0.0};
  }
  // A caller that passes no flag thereby asks for no quasi-Newton stage, and one that passes no
  // direction gets just the status and magnitude.
  bool localFlag = false;
  bool* flag = quasiNewtonFlag ? quasiNewtonFlag : &localFlag;
  Eigen::VectorXd localDirection;
  Eigen::VectorXd& out = direction ? *direction : localDirection;
  return estimateDescent(mop, nlp, adapter, loggerData, feasibilityTolerance, relaxationsAllowed, zeroTolerance,
                         trustRadius, zeroLimits, regularized, boxed, activeOnly, flag, out, reductionForced,
                         solveContext);
}

// The single-objective entry: activeTolerance, precision and trust become the feasibility
// tolerance, the zero tolerance and the trust radius of compute.
DescentDirection::DescentResult DescentDirection::computeForAdapter(
    const std::shared_ptr<NLPAdapterInterface>& adapter, const LoggerDataPtr& loggerData, double activeTolerance,
    bool relaxationsAllowed, bool zeroLimits, bool regularized, bool boxed, bool activeOnly, Eigen::VectorXd& direction,
    bool& quasiNewtonFlag, double precision, double trust, bool reductionForced) {
  return compute(nullptr, adapter, loggerData, activeTolerance, relaxationsAllowed, precision, trust, zeroLimits,
                 regularized, boxed, activeOnly, &quasiNewtonFlag, &direction, reductionForced, nullptr);
}

// Tells how much of the thread's last direction can be kept. Reuse needs a squash that was not
// rebuilt and holds data, the same four flags and a direction of the right size; otherwise the
// record is reset for a new computation and the answer is REBUILT.
int DescentDirection::checkLocalGeometry(const std::shared_ptr<MOPAdapterInterface>& mop,
                                         const std::shared_ptr<NLPAdapterInterface>& nlp, AdapterInterface& adapter,
                                         const LoggerDataPtr& loggerData, bool quasiNewtonRequested, double trust,
                                         bool zeroLimits, bool regularized, bool boxed, bool activeOnly,
                                         const ActiveList& activeConstraints, const ActiveList& activeBounds,
                                         ThreadData& td) {
  const ConstVectorPtr x = adapter.currentPoint();
  const Eigen::Index n = x->size();
  const int P = mop ? mop->objectivesNumber() : 1;
  const int q = adapter.constraintsNumber();
  // All radii that mean no trust are folded into -1 before they are compared or stored.
  if (trust <= 0.0) trust = -1.0;
  int answer = REBUILT;
  if (!td.squash) td.squash = std::make_shared<Squash>(options_, mode_);
  const bool rebuilt = mop ? td.squash->update(mop, logger_, loggerData, activeConstraints, activeBounds)
                           : td.squash->update(nlp, logger_, loggerData, activeConstraints, activeBounds);
  bool cached = false;
  if (!rebuilt && td.squash->data() && zeroLimits == td.zeroLimits && regularized == td.regularized &&
      boxed == td.boxed && activeOnly == td.activeOnly && td.direction.size() == n) {
    // A stored first-order direction can serve as the start of the quasi-Newton stage, so the
    // linear problem is skipped. The reverse does not hold: a stored quasi-Newton direction is no
    // answer to a first-order request and is rebuilt.
    if (quasiNewtonRequested && !td.quasiNewton) {
      answer = PARTIAL;
      cached = true;
    } else if (!quasiNewtonRequested && td.quasiNewton) {
      cached = false;
    } else {
      // Radii are compared exactly. A stored -1 and a requested 0 match after the folding above,
      // while 0.5 against 1 gives PARTIAL_TRUST.
      answer = (trust < 0.0 && td.trust < 0.0) || trust == td.trust ? COMPLETE : PARTIAL_TRUST;
      cached = true;
    }
  }
  if (cached) {
    // Indexed by the returned state, so the order must follow the values of those constants. The
    // empty text belongs to REBUILT, which never gets to this branch.
    static const char* const kLines[] = {"Using COMPLETE cached local geometry", "",
                                         "Using PARTIALLY cached local geometry",
                                         "Using PARTIALLY cached local geometry - TRUST differ"};
    logDebug(logger_, loggerData, kLines[answer]);
  } else {
    // The settings recorded here are the key that the next call is compared with, so any new input
    // that changes the direction has to be stored and compared as well.
    td.quasiNewton = false;
    td.trust = trust;
    td.zeroLimits = zeroLimits;
    td.regularized = regularized;
    td.boxed = boxed;
    td.activeOnly = activeOnly;
    td.direction = Eigen::VectorXd::Zero(n);
    td.magnitude = 0.0;
    // Every objective starts out live, whatever an earlier computation left in the list.
    td.liveObjectives.resize(static_cast<size_t>(P));
    for (int i = 0; i < P; ++i) td.liveObjectives[size_t(i)] = i;
    td.liveConstraints.clear();
    if (activeOnly) {
      for (const auto& record : activeConstraints) td.liveConstraints.push_back(record.first);
    } else {
      for (int k = 0; k < q; ++k) td.liveConstraints.push_back(k);
    }
    // The basis was built from gradients of the old geometry and must not be applied to new ones.
    td.basis.reset();
    logDebug(logger_, loggerData, "Rebuild local geometry");
  }
  if (traceEnabled_ && fullDebug_) {
    qv::toolbox::text::ClassicStringStream text;
    text << "FULL_DEBUG: Current point: ";
    printVectorSummary(text, *x, true);
    text << "FULL_DEBUG:"
         << "  zero active limits: " << (zeroLimits ? "YES" : "NO")
         << ",  regularized: " << (regularized ? "YES" : "NO") << ",  boxes imposed: " << (boxed ? "YES" : "NO")
         << ",  active only: " << (activeOnly ? "YES" : "NO") << "\nFULL_DEBUG: Nactive " << activeConstraints.size()
         << "\nFULL_DEBUG: NactiveX " << activeBounds.size();
    logger_->trace(text.str(), loggerData);
  }
  return answer;
}

// On entry the flag says whether a quasi-Newton direction is wanted, on return whether one was
// delivered. Undefined gradient entries raise NaN_Inf_Problem instead of a status.
DescentDirection::DescentResult DescentDirection::estimateDescent(
    const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
    const std::shared_ptr<AdapterInterface>& adapterPtr, const LoggerDataPtr& loggerData, double feasibilityTolerance,
    bool relaxationsAllowed, double zeroTolerance, double trustRadius, bool zeroLimits, bool regularized, bool boxed,
    bool activeOnly, bool* quasiNewtonFlag, Eigen::VectorXd& direction, bool reductionForced,
    OptimalSolutionValidator* solveContext) {
  AdapterInterface& adapter = *adapterPtr;
  // Setup.
  const int n = adapter.dimension();
  const int objectives = mop ? mop->objectivesNumber() : 1;
  const int m = adapter.constraintsNumber();
  direction = Eigen::VectorXd::Zero(n);
  const ActiveList activeConstraints = *adapter.currentActiveConstraints(feasibilityTolerance);
  // Done before the cache lookup, so that without active constraints a regularized and a plain
  // request share one cached answer.
  if (regularized && activeConstraints.empty()) regularized = false;
  const GradientTypeEnum type = gradientType(mop.get(), nlp.get());
  const ActiveList activeBounds = *adapter.currentActiveBounds(type == FRAMED ? adapter.frameTrust() : -1.0);
  ThreadData& td = threadData();
  // The lookup sees the request as the caller made it; the flag is narrowed only afterwards.
  const int state = checkLocalGeometry(mop, nlp, adapter, loggerData, *quasiNewtonFlag, trustRadius, zeroLimits,
                                       regularized, boxed, activeOnly, activeConstraints, activeBounds, td);
  if (state == COMPLETE) {
    // The flag needs no update, since COMPLETE arises only when the requested and the stored kind
    // of direction agree.
    direction = td.direction;
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData))
      logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Descent magnitude %1%") % td.magnitude);
    return {SUCCESS, td.magnitude};
  }
  auto positiveModel = [&] {
    return mop ? hasPositiveHessianModel(*mop, td.liveObjectives) : hasPositiveHessianModel(*nlp);
  };
  // Without a positive definite Hessian or a trust radius the request is withdrawn before the
  // linear problem, which may then use relaxations itself.
  if (*quasiNewtonFlag) *quasiNewtonFlag = positiveModel() || trustRadius > 0.0;
  const Squash::DataPtr data = td.squash->data();
  if (!data) {
    logWarning(logger_, loggerData, "Unable to determine descent direction");
    return {FAILED, 0.0};
  }
  // Schemes are adapted only on a fresh, unsquashed geometry with a scheme that is not fixed;
  // framed gradients must also be set to DIFF_ADAPTIVE.
  const bool adaptive = type != ANALYTIC && state == REBUILT && !data->squashed && !adapter.isDiffSchemeFixed() &&
                        (type == NUMERICAL || (type == FRAMED && adapter.getDiffScheme().value() == DIFF_ADAPTIVE));
  if (adaptive) {
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger_, loggerData,
               qv::toolbox::text::classicFormat("Doing %1% descent estimation with input %2% scheme [type is %3%]") %
                   "ADAPTIVE" % adapter.getDiffScheme().toString() % EnumWrapper<GradientTypeEnum>(type).toString());
  }
  EnumWrapper<DiffSchemeEnum> stage = DIFF_FIRST;
  // Only constraints active within the feasibility tolerance count, so the problem may still have
  // inactive constraints and active bounds.
  const bool unconstrained = objectives == 1 && activeConstraints.empty();
  // Covers exits by exception, such as undefined gradients, while a stage has changed the scheme.
  // The ordinary returns see to DIFF_ADAPTIVE themselves and dismiss the guard.
  DiffSchemeGuard restore(adapter);
  if (adaptive && type == FRAMED) restore.arm();
  bool enterStage = adaptive && !unconstrained;
  if (adaptive && unconstrained) {
    adapter.setDiffScheme(DIFF_ADAPTIVE, true);
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger_, loggerData,
               qv::toolbox::text::classicFormat("Unconstrained adaptive case: switching from %1% to %2% scheme") %
                   stage.toString() % adapter.getDiffScheme().toString());
  }

  DescentStatus status = SUCCESS;
  bool good = false;
  // A partly cached geometry and the steepest descent go straight to the final stage.
  bool toFinal = false;
  double m1 = 0.0;
  Eigen::VectorXd d1;
  std::shared_ptr<const GradientMatrix> G;
  std::shared_ptr<const GradientMatrix> J;
  // One pass is enough except for adaptive framed gradients, which take up to three: DIFF_FIRST,
  // then DIFF_MIXED to compare with it, then DIFF_SECOND if the two disagree.
  for (;;) {
    if (enterStage && type == FRAMED) {
      adapter.setDiffScheme(stage, true);
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
        logTrace(logger_, loggerData, qv::toolbox::text::classicFormat("Current stage %1%") % stage.toString());
    }
    enterStage = true;
    // 11. The gradients.
    G = currentObjectiveGradients(mop.get(), nlp.get());
    // Without constraints an empty matrix with n columns stands in, so that later steps need no
    // null check.
    J = m >= 1 ? adapter.constraintsGradients() : std::make_shared<const GradientMatrix>(0, n);
    if (hasUndefinedEntries(*G)) throw NaN_Inf_Problem("DescentDirection: got undefined gradients");
    if (hasUndefinedEntries(*J)) throw NaN_Inf_Problem("DescentDirection: got undefined constraints gradients");
    // 12. A partly cached geometry keeps its direction.
    if (state == PARTIAL || state == PARTIAL_TRUST) {
      // The gradients were still fetched because the quasi-Newton stage takes them as input.
      status = SUCCESS;
      toFinal = true;
      break;
    }
    if (unconstrained) {
      // 13. Steepest descent.
      Eigen::VectorXd& d = td.direction;
      // d refers to the cached direction itself, so the steps below also fill the record for the
      // next call.
      d = -denseGradientRow(*G, 0);
      projectDirectionOnActiveBounds(d, activeBounds, false);
      const double t = maxNorm(d);
      if (t <= kZero) {
        *quasiNewtonFlag = false;
        logDebug(logger_, loggerData, "Descent magnitude 0.");
        if (type == FRAMED) adapter.recordFrameTrust(0.0);
        restore.dismiss();
        direction = Eigen::VectorXd::Zero(n);
        return {SUCCESS, 0.0};
      }
      // The largest entry becomes 1 / n, then the trust radius over n if one is given. For the
      // gradient (3, -4), d = (-3, 4) is divided by 2 * 4 to (-0.375, 0.5); a radius of 2 makes it
      // (-0.75, 1).
      d /= static_cast<double>(n) * t;
      d *= trustRadius > 0.0 ? trustRadius : 1.0;
      td.magnitude = 0.0;
      // The slope along the scaled direction, so it has to follow the scaling: the example gives 3
      // * -0.75 - 4 * 1 = -6.25.
      for (GradientMatrix::InnerIterator it(*G, 0); it; ++it) td.magnitude += it.value() * d[it.col()];
      if (traceEnabled_) {
        qv::toolbox::text::ClassicStringStream text;
        text << "descent [" << td.magnitude << "]:  ";
        printVectorSummary(text, d, false);
        logTrace(logger_, loggerData, text.str());
      }
      status = SUCCESS;
      toFinal = true;
      break;
    }
    // 14. and 15. The linear problem.
    status = solveLinearDescent(mop, nlp, adapterPtr, loggerData, *G, *J, feasibilityTolerance,
                                relaxationsAllowed && !*quasiNewtonFlag, zeroTolerance, td, reductionForced);
    // An infeasible problem ends here only if nothing else may be tried. With a quasi-Newton
    // request the linear problem ran without relaxations, and the infeasibility is handed on to
    // that stage.
    if (!relaxationsAllowed && !*quasiNewtonFlag && status.value() == INFEASIBLE) {
      if (adaptive && type == FRAMED) adapter.setDiffScheme(DIFF_ADAPTIVE, false);
      restore.dismiss();
      direction = Eigen::VectorXd::Zero(n);
      return {INFEASIBLE, 0.0};
    }
    if (status.value() == RELAXATION) logDebug(logger_, loggerData, "Got optimal descent via relaxation");
    // A relaxed answer stops the scheme adaptation unless the option accepts it as good.
    good = status.value() == SUCCESS || (status.value() == RELAXATION && relaxationIsGood_);
    // 16. The adaptive scheme.
    if (!adaptive || !good) break;
    if (type == NUMERICAL) {
      // The product of step size and factor is clamped to the range from 1e-4 to 1: with a factor
      // of 1, a step of 1e-6 gives the threshold 1e-4.
      const double threshold = std::max(std::min(adapter.numericalDiffStepSize() * secondOrderScaleFactor_, 1.0), 1e-4);
      const DiffSchemeEnum scheme = adapter.getDiffScheme().value();
      if (std::fabs(td.magnitude) <= threshold && scheme != DIFF_SECOND) {
        if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
          logTrace(logger_, loggerData,
                   qv::toolbox::text::classicFormat("Small descent %1%, second order scheme ENFORCED") % td.magnitude);
        adapter.setDiffScheme(DIFF_SECOND, false);
      } else if (std::fabs(td.magnitude) > threshold && scheme != DIFF_FIRST) {
        if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
          logTrace(logger_, loggerData,
                   qv::toolbox::text::classicFormat("Large descent %1%, first order scheme ENFORCED") % td.magnitude);
        adapter.setDiffScheme(DIFF_FIRST, false);
      }
      // No second pass follows: the direction just found stands, and a changed scheme takes effect
      // on gradients computed later.
      break;
    }
    if (stage.value() == DIFF_FIRST) {
      // Both values are copied because the next linear solve overwrites them in the thread's
      // record.
      m1 = td.magnitude;
      d1 = td.direction;
      stage = DIFF_MIXED;
      logTrace(logger_, loggerData,
               qv::toolbox::text::classicFormat("Did %1% estimation, awaiting %2%") %
                   adapter.getDiffScheme().toString() % stage.toString());
      continue;
    }
    if (stage.value() == DIFF_MIXED) {
      const double m2 = td.magnitude;
      // The difference is taken relative to the mean size: -1 and -1.2 give 0.2 / 1.1, about 0.18.
      bool agree =
          std::fabs(m2 - m1) / ((std::fabs(m1) + std::fabs(m2)) * 0.5 + kEpsilon23) <= frameSecondOrderThreshold_;
      // Directions are compared only if at least one magnitude is above the zero tolerance; two
      // negligible descents agree whatever their directions.
      if (agree && !(std::fabs(m2) <= zeroTolerance && std::fabs(m1) <= zeroTolerance)) {
        agree = maxNorm(td.direction - d1) / ((maxNorm(d1) + maxNorm(td.direction)) * 0.5 + kEpsilon23) <=
                frameSecondOrderThreshold_;
      }
      d1.resize(0);
      if (!agree) {
        stage = DIFF_SECOND;
        if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
          logTrace(logger_, loggerData,
                   qv::toolbox::text::classicFormat("Large discrepancy, awaiting %1% estimate") % stage.toString());
        continue;
      }
      logTrace(logger_, loggerData, "Small discrepancy, accepting first order approximation");
    }
    break;
  }
  // 17. and 18.
  if (!toFinal && good && type == FRAMED) adapter.recordFrameTrust(td.magnitude);
  // Set when the answer is to be zero: after a failed or interrupted solve, or when both magnitude
  // and direction are negligible. An infeasible status leaves it unset, so that the quasi-Newton
  // stage still gets its turn.
  bool enforced = false;
  if (toFinal) {
    enforced = false;
  } else if (status.value() == TERMINATED || status.value() == FAILED) {
    enforced = true;
  } else if (status.value() != INFEASIBLE) {
    enforced = std::fabs(td.magnitude) <= zeroTolerance && maxNorm(td.direction) <= zeroTolerance;
  }
  restore.dismiss();
  if (enforced) {
    // 19. Steepest descent enforced: no descent. A failed linear problem stays FAILED,
    // whatever stage it failed in.
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat("Steepest descent ENFORCED%1%") %
                 (status.value() == TERMINATED ? " [user interrupted]" : ""));
    *quasiNewtonFlag = false;
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData))
      logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Descent magnitude %1%") % 0);
    if (adaptive && type == FRAMED) adapter.setDiffScheme(DIFF_ADAPTIVE, false);
    direction = Eigen::VectorXd::Zero(n);
    // The status is passed on as it is, so a negligible descent returns SUCCESS with a zero
    // direction.
    return {status, 0.0};
  }
  // 20. to 22.
  if (adaptive && type == FRAMED) adapter.setDiffScheme(DIFF_ADAPTIVE, false);
  bool infeasible = status.value() == INFEASIBLE;
  // Cleared before the quasi-Newton stage, because the flag is read back from it at the end: on
  // that path the caller sees true only if the stage has set it.
  td.quasiNewton = false;
  if (!infeasible)
    logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Descent magnitude %1%") % td.magnitude);
  if (td.liveObjectives.empty()) {
    *quasiNewtonFlag = false;
  } else if (*quasiNewtonFlag) {
    *quasiNewtonFlag = positiveModel() || trustRadius > 0.0;
    // The model is checked a second time because it depends on the live objectives, which the
    // linear stage can change through td.
    if (*quasiNewtonFlag) {
      DescentResult result;
      // A true answer means that result is final. Otherwise the code below returns the first-order
      // direction, or zero if the problem is still infeasible.
      if (quasiNewtonStage(mop, nlp, adapterPtr, loggerData, *G, *J, feasibilityTolerance, relaxationsAllowed,
                           zeroTolerance, trustRadius, zeroLimits, regularized, boxed, activeOnly, state, td, status,
                           infeasible, direction, reductionForced, solveContext, quasiNewtonFlag, result)) {
        return result;
      }
    }
  }
  if (infeasible) {
    direction = Eigen::VectorXd::Zero(n);
    *quasiNewtonFlag = false;
    return {status, 0.0};
  }
  direction = td.direction;
  *quasiNewtonFlag = td.quasiNewton;
  return {status, td.magnitude};
}

}  // namespace qx::opt
