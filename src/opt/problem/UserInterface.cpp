/*
 * Stands between a solver and a user problem: it validates the problem once, answers evaluations
 * through per-thread point caches and gathers finished designs in a decision tree. A request goes
 * to evaluatePoints, which snaps stepped coordinates, asks the user for missing points, caches
 * unscaled responses and scales the output. flushLocked moves finished entries into the tree, and
 * reportResults turns the tree's leaves into arrays for the progress receiver, archive or manager.
 * Where locks nest, the cache's comes first, then the tree's, then the scaling or pending one, and
 * new code has to keep that order.
 */
#include "opt/problem/UserInterface.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/problem/UserCachedProblem.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/container/small_vector.hpp>
#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace qx {
namespace opt {

namespace {

// Variable bounds are limited to this magnitude, and a constraint bound of this size counts as
// absent, which is why scaledConstraintsBounds does not scale it.
constexpr double kBig = kOptimizerInfinity;
// Tolerance for comparing coordinates with levels, integers and initial guesses, and for
// recognising scales of one and absent bounds.
constexpr double kClose = 2.220446049250313e-12;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

bool definedValues(const std::vector<double>& v) { return Numerics::isFinite(v.data(), int(v.size())); }

// Turns the selection angle into the largest violation at which insertIntoTree still keeps an
// infeasible design. An angle of 0.5 gives a slope of about 1, 0.1 gives about 6.3, and angles
// near 1 give almost 0. The result -1 for a non-positive angle switches the limit off.
double slopeOf(double angle) {
  if (angle <= 0) return -1;
  const double c = 0.99999988079071044921875;
  const double f = 1 - std::min(angle, c);
  return f > 0 ? std::tan(std::min(f, c) * 1.5707963265) : -1;
}

// Replaces the automatic choice once, so the rest of the class has to tell apart just the
// extended, reduced and absent selection.
EnumWrapper<OptimalSelectionEnum> resolved(const EnumWrapper<OptimalSelectionEnum>& selection) {
  return selection.value() == OPTIMAL_SELECTION_AUTO ? EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_EXTENDED)
                                                     : selection;
}

// Accepts cost code 0 alone. Code 1 is a known kind that this layer refuses, and any other code is
// reported with the caller's text as unknown.
void checkCosts(int32_t count, const std::vector<int32_t>& costs, const char* unknown) {
  for (int32_t j = 0; j < count; ++j) {
    if (costs[size_t(j)] != 0 && costs[size_t(j)] != 1) throw InvalidProblem(unknown);
    if (costs[size_t(j)] == 1)
      throw InvalidProblem("Expensive observables are NOT allowed in this optimization branch!");
  }
}

}  // namespace

UserInterface::UserInterface(std::shared_ptr<UserProblemInterface> problem,
                             std::shared_ptr<UserProgressInterface> progress, double constraintsTolerance,
                             OptimizationManagerInterface* manager, LoggerDataPtr loggerData, int32_t querySize,
                             const EnumWrapper<OptimalSelectionEnum>& selection, double selectionAngle)
    : userProblem_(std::move(problem)),
      userProgress_(std::move(progress)),
      querySize_(querySize),
      optimalSelection_(resolved(selection)),
      selectionAngle_(selectionAngle),
      selectionSlope_(slopeOf(selectionAngle)),
      constraintsTolerance_(constraintsTolerance),
      pointCaches_(nullptr) {
  // Cached responses are keyed by design coordinates alone, and evaluations pass a null sample
  // iterator. A problem whose responses depend on a sample is therefore refused before it is
  // analysed.
  if (userProblem_->initialSampleIterator()) {
    throw std::runtime_error("UserInterface does NOT support robust/stochastic formulation");
  }
  initialize(manager, loggerData);
}

UserInterface::UserInterface(std::shared_ptr<UserProblemInterface> problem, double constraintsTolerance,
                             OptimizationManagerInterface* manager, LoggerDataPtr loggerData, int32_t querySize,
                             const EnumWrapper<OptimalSelectionEnum>& selection, double selectionAngle)
    : UserInterface(std::move(problem), nullptr, constraintsTolerance, manager, std::move(loggerData), querySize,
                    selection, selectionAngle) {}

UserInterface::~UserInterface() = default;

// ---- analysis ----

void UserInterface::initialize(OptimizationManagerInterface* manager, const LoggerDataPtr& loggerData) {
  // Reads the problem's description into members and throws InvalidProblem at the first
  // inconsistency. The order matters: counts size the arrays, types decide whether stepped support
  // exists, and the final bounds must be known before a guess can be checked. The selection
  // members are already set by the constructor's initialisers.
  UserProblemInterface& p = *userProblem_;
  variablesCount_ = p.variablesCount();
  if (variablesCount_ < 1) throw InvalidProblem("Problem contains no design variables");
  objectivesCount_ = p.objectivesCount();
  if (objectivesCount_ < 0) throw InvalidProblem("Illegal number of objective functions");
  constraintsCount_ = p.constraintsCount();
  if (constraintsCount_ < 0) throw InvalidProblem("Illegal number of constraints");
  if (objectivesCount_ == 0 && constraintsCount_ == 0) {
    throw InvalidProblem("Neither objectives nor constraints are defined");
  }
  const size_t n = size_t(variablesCount_);
  variablesTypes_.assign(n, 0);
  p.defineVariablesTypes(variablesTypes_.data());
  // The codes as the problem gave them are kept here, because the loop below rewrites stepped
  // variables as continuous in variablesTypes_.
  variablesTypeCodes_ = variablesTypes_;
  for (size_t j = 0; j < n; ++j) {
    const int32_t type = variablesTypes_[j];
    if (type < 0 || type > 2) throw InvalidProblem("Unsupported variable type");
    if (type == INTEGER) integerVariables_.push_back(int32_t(j));
    if (type == STEPPED) {
      // One support object serves all stepped variables, so it is created at the first one.
      if (!steppedVariables_) steppedVariables_ = std::make_shared<SteppedSupport>(p, false);
      variablesTypes_[j] = CONTINUOUS;
    }
  }
  integerRelaxed_ = p.isIntegerRelaxed();
  variablesResolution_.assign(n, 0.0);
  p.defineVariablesResolution(variablesResolution_.data());
  for (double& r : variablesResolution_) r = std::max(r, 0.0);
  variablesTolerance_.assign(n, 0.0);
  p.defineVariablesTolerance(variablesTolerance_.data());
  for (double& t : variablesTolerance_) t = std::max(t, 0.0);
  lowerBounds_.assign(n, -kBig);
  upperBounds_.assign(n, kBig);
  p.defineBounds(lowerBounds_.data(), upperBounds_.data());
  for (size_t j = 0; j < n; ++j) {
    // Limiting the bounds first gives the stepped support finite numbers to work with; the guess
    // check further down then uses the bounds it leaves behind.
    lowerBounds_[j] = std::min(std::max(lowerBounds_[j], -kBig), kBig);
    upperBounds_[j] = std::min(std::max(upperBounds_[j], -kBig), kBig);
  }
  if (steppedVariables_) steppedVariables_->clampBounds(lowerBounds_.data(), upperBounds_.data());
  initialGuess_.assign(n, 0.0);
  hasInitialGuess_ = p.defineInitialGuess(initialGuess_.data());
  // A single guess that breaks a bound, an integer or a level stops the construction, whereas
  // invalid guesses from the archives below are skipped with a warning.
  if (hasInitialGuess_ && !isValidDesign(initialGuess_)) {
    throw InvalidProblem("Invalid initial guess: boxes/integers/stepped levels violated");
  }
  if (!hasInitialGuess_) initialGuess_.clear();
  if (objectivesCount_ > 0) {
    objectivesTolerances_.assign(size_t(objectivesCount_), 0.0);
    p.defineObjectivesTolerances(objectivesTolerances_.data());
    for (double& t : objectivesTolerances_) t = std::max(t, 0.0);
    std::vector<int32_t> costs(size_t(objectivesCount_), 0);
    p.defineObjectivesCosts(costs.data());
    checkCosts(objectivesCount_, costs, "Unknown type of objectives expensiveness");
    // With null arguments the call is a query whose result tells whether uncertainties exist. It
    // decides whether evaluatePoints asks for them and whether complete insists on them. The
    // gradient call below likewise yields just the number of entries.
    objectivesUncertaintyAvailable_ = p.evaluateObjectivesUncertainty(nullptr, nullptr, nullptr);
    p.evaluateObjectivesGradients(nullptr, &objectivesGradientsNonZeros_, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (objectivesGradientsNonZeros_ < 0) throw InvalidProblem("Illegal number of entries in gradients matrix");
  }
  if (constraintsCount_ > 0) {
    constraintsLowerBounds_.assign(size_t(constraintsCount_), -kBig);
    constraintsUpperBounds_.assign(size_t(constraintsCount_), kBig);
    p.defineConstraintsBounds(constraintsLowerBounds_.data(), constraintsUpperBounds_.data());
    p.evaluateConstraintsGradients(nullptr, &constraintsGradientsNonZeros_, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
    // Later gradient calls are compared with this count, so a negative one is refused at once.
    if (constraintsGradientsNonZeros_ < 0) {
      throw InvalidProblem("Illegal number of entries in constraints gradients matrix");
    }
    std::vector<int32_t> costs(size_t(constraintsCount_), 0);
    p.defineConstraintsCosts(costs.data());
    checkCosts(constraintsCount_, costs, "Unknown type of constraints expensiveness");
    constraintsUncertaintyAvailable_ = p.evaluateConstraintsUncertainty(nullptr, nullptr, nullptr);
  }
  const LoggerPtr adapters = LoggerManager::getLogger(LoggingFacilityEnum::Adapters);
  // The combination is accepted with a warning, not refused, and the condition looks at objective
  // gradients alone.
  if (!integerVariables_.empty() && objectivesGradientsNonZeros_ > 0 && !integerRelaxed_) {
    for (const char* line : {"Bingo! You happened to have MIXED/INTEGER problem with",
                             "       ANALYTIC derivatives and NO integer relaxation",
                             "       Are you sure there is no mistake somewhere?!",
                             "       Be aware! This combination is hardly supported"}) {
      logWarning(adapters, loggerData, line, manager);
    }
  }
  // The tree has to exist before the guesses are read, since insertIntoTree does nothing without
  // one.
  resetDecisionTree();

  InitialGuessArchives guesses = prepareInitialGuesses(userProblem_, manager, true, loggerData, querySize_);
  int32_t accepted = 0;
  if (guesses.inBox) {
    DesignArchiveEntry entry;
    // The archive is drained by taking an entry and removing it. An entry that cannot be removed
    // would stay available to the next query, so the loop stops there to be sure that it ends.
    while (guesses.inBox->nearestPoint(entry, nullptr, false)) {
      if (!guesses.inBox->remove(entry)) {
        logWarning(adapters, loggerData, "Initial guess could not be taken from its archive - the rest is skipped",
                   manager);
        break;
      }
      const std::vector<double> x(entry.x.data(), entry.x.data() + entry.x.size());
      if (!isValidDesign(x)) {
        qv::toolbox::text::ClassicStringStream text;
        text << entry;
        logWarning(adapters, loggerData,
                   qv::toolbox::text::classicFormat("SKIPPED invalid initial guess %1%") % text.str(), manager);
        continue;
      }
      initialDesigns_.insert(initialDesigns_.end(), x.begin(), x.end());
      if (objectivesCount_ > 0)
        initialObjectives_.insert(initialObjectives_.end(), entry.f.data(), entry.f.data() + entry.f.size());
      if (constraintsCount_ > 0) {
        initialConstraints_.insert(initialConstraints_.end(), entry.c.data(), entry.c.data() + entry.c.size());
      }
      // With integer relaxation isValidDesign accepts fractional integers. Such a guess stays
      // among the initial designs but is kept out of the tree.
      if (optimalSelection_.value() == OPTIMAL_SELECTION_NONE || integralityViolation(x.data()) > 0) continue;
      CacheEntry data;
      data.objectiveValues.assign(entry.f.data(), entry.f.data() + entry.f.size());
      data.constraintValues.assign(entry.c.data(), entry.c.data() + entry.c.size());
      // An insertion counts as accepted when the tree's size changes. A positive count marks the
      // initial data as pending, which reportResults passes on to the progress receiver.
      const size_t before = size_t(decisionTree_->size());
      insertIntoTree(x, data);
      if (size_t(decisionTree_->size()) != before) ++accepted;
    }
  }
  {
    UniqueLock lock(pendingMutex_);
    initialDataPending_ = accepted > 0;
  }
  for (size_t row = 0; row < initialDesignsCount(); ++row) {
    const double* x = initialDesigns_.data() + row * n;
    // isInitialDesign searches the rows gathered so far, so guesses that agree within the
    // tolerance are kept once here, while initialDesigns_ retains each of them for the caller.
    if (!isInitialDesign(x)) initialGuessRows_.emplace_back(x, x + n);
  }
  std::sort(initialGuessRows_.begin(), initialGuessRows_.end());
}

bool UserInterface::isValidDesign(const std::vector<double>& x) const { return isValidDesign(x.data(), x.size()); }

// Accepts a design that lies in the box, is integral unless integers are relaxed, and sits on the
// levels of its stepped variables. A wrong length gives false.
bool UserInterface::isValidDesign(const double* x, size_t n) const {
  if (n != size_t(variablesCount_) || lowerBounds_.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // Comparing a coordinate with its clamped value also rejects NaN, because NaN equals nothing.
    if (!(x[i] == std::max(lowerBounds_[i], std::min(x[i], upperBounds_[i])))) return false;
  }
  if (!integerVariables_.empty() && !integerRelaxed_) {
    for (int32_t i : integerVariables_) {
      if (Numerics::integralityViolation(x[i]) > 0) return false;
    }
  }
  if (steppedVariables_) {
    // Snapping moves an off-level coordinate by a visible amount, so a design is on its levels
    // when no coordinate moves by more than kClose.
    const std::vector<double> snapped = steppedVariables_->snap(x);
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(snapped[i] - x[i]) > kClose) return false;
    }
  }
  return true;
}

// Returns the worst violation over the integer variables, and 0 without any. Unlike isValidDesign
// it ignores relaxation, so it can tell a fractional design that was allowed from an integral one.
double UserInterface::integralityViolation(const double* x) const {
  double largest = 0;
  for (int32_t i : integerVariables_) largest = std::max(largest, Numerics::integralityViolation(x[i]));
  return largest;
}

// The number of criteria depends on the selection. With 2 objectives and 3 constraints the
// extended tree compares 5 numbers and the reduced one 2. A reduced tree without objectives
// compares a single number, the violation. Without selection there is no tree, and callers have to
// expect null.
std::shared_ptr<DecisionTree> UserInterface::makeDecisionTree() const {
  const int32_t extended = objectivesCount_ + constraintsCount_;
  if (optimalSelection_.value() == OPTIMAL_SELECTION_EXTENDED) {
    return std::make_shared<DecisionTree>(extended, variablesCount_, constraintsCount_, selectionAngle_);
  }
  if (optimalSelection_.value() == OPTIMAL_SELECTION_REDUCED) {
    return std::make_shared<DecisionTree>(objectivesCount_ > 0 ? objectivesCount_ : 1, variablesCount_,
                                          constraintsCount_, selectionAngle_);
  }
  return nullptr;
}

// Starts over with an empty tree and forgets the delivered one. The pending flag is cleared while
// the tree lock is still held, so no flush can add designs between the two steps.
void UserInterface::resetDecisionTree() {
  UniqueLock lock(treeMutex_);
  decisionTree_ = makeDecisionTree();
  deliveredTree_.reset();
  UniqueLock pending(pendingMutex_);
  initialDataPending_ = false;
}

std::shared_ptr<const DecisionTree> UserInterface::decisionTree() const {
  SharedLock lock(treeMutex_);
  return decisionTree_;
}

bool UserInterface::initialDataPending() const {
  SharedLock lock(pendingMutex_);
  return initialDataPending_;
}

void UserInterface::insertIntoTree(const std::vector<double>& x, const CacheEntry& entry) {
  if (decisionTree_) insertIntoTree(*decisionTree_, x, entry);
}

// Builds the criteria the tree compares and drops designs the selection does not want. Objective
// values come first, followed by one slot per constraint, and the unscaled constraint values
// travel along as extra data. The caller must hold the tree lock once other threads can reach the
// tree.
void UserInterface::insertIntoTree(DecisionTree& tree, const std::vector<double>& x, const CacheEntry& entry) {
  DesignStatus property = entry.property;
  double violation = -1;
  boost::container::small_vector<double, 8> criteria(size_t(objectivesCount_ + constraintsCount_), 0.0);
  std::copy(entry.objectiveValues.begin(), entry.objectiveValues.end(), criteria.begin());
  // An entry without a full set of constraint values is inserted without a violation and without
  // extra data.
  const bool constrained = constraintsCount_ > 0 && entry.constraintValues.size() == size_t(constraintsCount_);
  if (constrained) {
    const Eigen::Map<const Eigen::VectorXd> c(entry.constraintValues.data(), constraintsCount_);
    violation = Numerics::constraintsViolation(
        c, Eigen::Map<const Eigen::VectorXd>(constraintsLowerBounds_.data(), constraintsCount_),
        Eigen::Map<const Eigen::VectorXd>(constraintsUpperBounds_.data(), constraintsCount_), &constraintsTolerance_,
        criteria.data() + objectivesCount_);
    if (violation > 0) property.kind = DesignStatus::INFEASIBLE;
  }
  const double* extra = constrained ? entry.constraintValues.data() : nullptr;
  const bool infeasible = property.kind == DesignStatus::INFEASIBLE;
  if (optimalSelection_.value() == OPTIMAL_SELECTION_EXTENDED) {
    // The extended tree keeps slightly infeasible designs as candidates. With a slope of 1, a
    // violation of 0.8 is kept and one of 1.2 is dropped; a negative slope keeps them all.
    if (infeasible && selectionSlope_ >= 0 && selectionSlope_ < violation) return;
    tree.insert(criteria.data(), x.data(), extra, property, false);
  } else if (objectivesCount_ > 0) {
    // With objectives alone as criteria, the tree could not see that a design is infeasible and
    // might let it displace a feasible one, so it is left out.
    if (infeasible) return;
    tree.insert(criteria.data(), x.data(), extra, property, false);
  } else {
    // Without objectives the violation itself is the criterion, so infeasible designs stay
    // comparable and the search can move towards smaller violations.
    tree.insert(&violation, x.data(), extra, property, false);
  }
}

// ---- small slots ----

bool UserInterface::validateChange(int32_t, const double* f, int32_t n, const double* x, int32_t, const double* extra,
                                   const DesignStatus& current, DesignStatus& proposed) {
  // Checks a proposed status against the design itself and may correct it in place. Box and
  // integrality come first, and the constraints are examined if these hold.
  bool valid = n == variablesCount_ && (n == 0 || insideBox(x)) && integralityViolation(x) == 0;
  if (valid && constraintsCount_ > 0) {
    double v;
    if (optimalSelection_.value() == OPTIMAL_SELECTION_EXTENDED) {
      // The three branches mirror insertIntoTree: the extended tree holds the violations behind
      // the objectives, a tree without objectives holds the violation as its single criterion, and
      // otherwise it has to be computed from the constraint values.
      v = *std::max_element(f + objectivesCount_, f + objectivesCount_ + constraintsCount_);
    } else if (objectivesCount_ < 1) {
      v = f[0];
    } else {
      v = -std::numeric_limits<double>::infinity();
      for (int32_t i = 0; i < constraintsCount_; ++i) {
        const double l = constraintsLowerBounds_[size_t(i)], u = constraintsUpperBounds_[size_t(i)];
        // Violations are relative to the bound once its magnitude exceeds 1. A value of 210
        // against an upper bound of 200 gives 10 / 200 = 0.05, while 0.7 against 0.5 is divided by
        // 1 and gives 0.2.
        v = std::max({v, (extra[i] - u) / std::max(1.0, std::fabs(u)), (l - extra[i]) / std::max(1.0, std::fabs(l))});
      }
    }
    valid = !(v > constraintsTolerance_);
  }
  // An invalid design becomes infeasible whatever was proposed, and the change goes through.
  if (!valid) {
    proposed.kind = DesignStatus::INFEASIBLE;
    return true;
  }
  // For a valid design, a step from feasible to infeasible is turned down. One that was infeasible
  // so far is lifted to not dominated if the proposal would have left it infeasible.
  if (current.kind != DesignStatus::INFEASIBLE) return proposed.kind != DesignStatus::INFEASIBLE;
  if (proposed.kind == DesignStatus::INFEASIBLE) proposed.kind = DesignStatus::NOT_DOMINATED;
  return true;
}

EnumWrapper<IntegerRelaxationTypeEnum> UserInterface::integerRelaxationType() {
  return integerRelaxed_ ? INTEGER_RELAXATION_NATIVE : INTEGER_RELAXATION_NONE;
}

void UserInterface::defineVariablesResolution(double* out) {
  std::copy(variablesResolution_.begin(), variablesResolution_.end(), out);
}

void UserInterface::defineVariablesTolerance(double* out) {
  std::copy(variablesTolerance_.begin(), variablesTolerance_.end(), out);
}

void UserInterface::defineObjectivesLinearity(int32_t* out) {
  userProblem_->defineObjectivesLinearity(out);
  // evaluatePoints snaps stepped coordinates to levels, so a response that is linear for the user
  // is a staircase for the solver. Each response is therefore declared generic as soon as one
  // stepped variable exists.
  if (steppedVariables_) std::fill(out, out + objectivesCount_, int32_t(ExternalUserProblemEnums::GENERIC));
}

void UserInterface::defineConstraintsLinearity(int32_t* out) {
  userProblem_->defineConstraintsLinearity(out);
  if (steppedVariables_) std::fill(out, out + constraintsCount_, int32_t(ExternalUserProblemEnums::GENERIC));
}

bool UserInterface::insideBox(const double* x) const {
  // The comparison with the clamped value treats NaN as outside, as in isValidDesign.
  for (size_t i = 0; i < lowerBounds_.size(); ++i) {
    if (!(x[i] == std::min(upperBounds_[i], std::max(lowerBounds_[i], x[i])))) return false;
  }
  return true;
}

// ---- initial designs ----

bool UserInterface::isInitialDesign(const Eigen::VectorXd& x) {
  return x.size() == Eigen::Index(variablesCount_) && isInitialDesign(x.data());
}

// Searches row by row and compares coordinates within kClose, so a point that picked up rounding
// errors is still recognised. Each row must have at least n entries.
bool holdsDesign(const std::vector<std::vector<double>>& rows, const double* x, int32_t n) {
  for (const std::vector<double>& row : rows) {
    bool same = true;
    for (int32_t i = 0; i < n && same; ++i) same = Numerics::isClose(row[size_t(i)], x[i], kClose);
    if (same) return true;
  }
  return false;
}

bool UserInterface::isInitialDesign(const double* x) const {
  return holdsDesign(initialGuessRows_, x, variablesCount_);
}

void UserInterface::copyInitialGuess(double* out) const { std::copy(initialGuess_.begin(), initialGuess_.end(), out); }

// Copies the accepted guesses row by row. Responses are stored in the user's scale and multiplied
// on the way out, so they agree with what evaluatePoints returns. A null response array is
// skipped, but points is required.
void UserInterface::initialDesigns(double* points, double* objectives, double* constraints) const {
  const size_t count = initialDesignsCount();
  std::copy(initialDesigns_.begin(), initialDesigns_.end(), points);
  SharedLock lock(scalingMutex_);
  const auto scaled = [count](const std::vector<double>& values, int32_t k, const std::vector<double>& scales,
                              double* out) {
    if (k <= 0 || !out) return;
    std::copy(values.begin(), values.end(), out);
    if (scales.empty()) return;
    for (size_t i = 0; i < count; ++i) {
      // Response j of design i sits at i * k + j; with 3 responses, response 1 of design 2 is
      // entry 7.
      for (int32_t j = 0; j < k; ++j) out[i * size_t(k) + size_t(j)] *= scales[size_t(j)];
    }
  };
  scaled(initialObjectives_, objectivesCount_, objectivesScales_, objectives);
  scaled(initialConstraints_, constraintsCount_, constraintsScales_, constraints);
}

// Gives the bounds in the scale of the returned constraint values. Both arrays must hold one entry
// per constraint.
void UserInterface::scaledConstraintsBounds(double* lower, double* upper) const {
  std::copy(constraintsLowerBounds_.begin(), constraintsLowerBounds_.end(), lower);
  std::copy(constraintsUpperBounds_.begin(), constraintsUpperBounds_.end(), upper);
  SharedLock lock(scalingMutex_);
  if (constraintsScales_.empty()) return;
  for (int32_t i = 0; i < constraintsCount_; ++i) {
    lower[i] = std::max(lower[i], -kBig);
    upper[i] = std::min(upper[i], kBig);
    // A bound near the largest magnitude means no bound. Multiplying it would turn it into an
    // ordinary number that the solver takes seriously, so it is left alone, while a bound of -5
    // with scale 0.5 becomes -2.5.
    if (!Numerics::isClose(lower[i], -kBig, kClose)) lower[i] *= constraintsScales_[size_t(i)];
    if (!Numerics::isClose(upper[i], kBig, kClose)) upper[i] *= constraintsScales_[size_t(i)];
  }
}

void UserInterface::scaledObjectivesTolerances(double* out) const {
  std::copy(objectivesTolerances_.begin(), objectivesTolerances_.end(), out);
  SharedLock lock(scalingMutex_);
  // An empty scale vector means no scaling, in which case the loop does nothing and the tolerances
  // go out as given.
  for (size_t j = 0; j < objectivesScales_.size(); ++j) out[j] *= objectivesScales_[j];
}

void UserInterface::variablesTypeCodes(int32_t* out) const {
  // Stepped variables appear as continuous here, since initialize rewrote their entries and
  // evaluatePoints does the snapping.
  std::copy(variablesTypes_.begin(), variablesTypes_.end(), out);
}

void UserInterface::boxBounds(double* lower, double* upper) const {
  std::copy(lowerBounds_.begin(), lowerBounds_.end(), lower);
  std::copy(upperBounds_.begin(), upperBounds_.end(), upper);
}

// ---- scales ----

void UserInterface::setScales(std::vector<double>& stored, int32_t count, const std::vector<double>& v) {
  if (count == 0 || v.size() != size_t(count)) return;
  const double m = *std::min_element(v.begin(), v.end());
  // A negative or vanishing factor would flip or erase a response and could not be divided out
  // later, so the whole set is ignored.
  if (m < 0 || std::fabs(m) <= kClose) return;
  if (stored.size() == size_t(count)) {
    for (size_t i = 0; i < stored.size(); ++i) stored[i] *= v[i];
  } else {
    stored = v;
  }
  const auto ones = [](double e) { return std::fabs(e - 1) <= (std::min(1.0, std::fabs(e)) + 1) * kClose; };
  // Scales that are all one within the tolerance are stored as an empty vector, which the rest of
  // the class reads as no scaling and which spares the multiplications.
  if (ones(*std::min_element(stored.begin(), stored.end())) && ones(*std::max_element(stored.begin(), stored.end()))) {
    stored.clear();
  }
}

// Applies new factors, normalises the result and writes back into the same vectors by how much
// each stored scale changed in effect. A caller that rescales its own data has to use the returned
// factors, since they differ from those it passed in.
void UserInterface::updateScales(std::vector<double>& objectiveFactors, std::vector<double>& constraintFactors) {
  UniqueLock lock(scalingMutex_);
  const std::vector<double> oldObjectives = objectivesScales_, oldConstraints = constraintsScales_;
  setScales(objectivesScales_, objectivesCount_, objectiveFactors);
  setScales(constraintsScales_, constraintsCount_, constraintFactors);
  // An empty scale vector counts as that many ones. With objective scales {1, 3} and a constraint
  // scale {4} the total is 8, and the stored scales become {0.125, 0.375} and {0.5}.
  const double a = objectivesCount_ >= 1 && !objectivesScales_.empty()
                       ? std::accumulate(objectivesScales_.begin(), objectivesScales_.end(), 0.0)
                       : double(objectivesCount_);
  const double b = constraintsCount_ >= 1 && !constraintsScales_.empty()
                       ? std::accumulate(constraintsScales_.begin(), constraintsScales_.end(), 0.0)
                       : double(constraintsCount_);
  const double total = a + b;
  for (double& s : objectivesScales_) s /= total;
  for (double& s : constraintsScales_) s /= total;
  // A missing set stands for ones on either side: a scale going from 0.5 to 0.125 reports 0.25,
  // one that appears reports itself, one that vanishes reports its inverse, and if both are
  // missing the result is empty.
  const auto change = [](const std::vector<double>& now, const std::vector<double>& old, std::vector<double>& out) {
    if (!now.empty() && !old.empty()) {
      out.resize(old.size());
      for (size_t i = 0; i < old.size(); ++i) out[i] = now[i] / old[i];
    } else if (!now.empty()) {
      out = now;
    } else if (!old.empty()) {
      out.resize(old.size());
      for (size_t i = 0; i < old.size(); ++i) out[i] = 1 / old[i];
    } else {
      out.clear();
    }
  };
  change(objectivesScales_, oldObjectives, objectiveFactors);
  change(constraintsScales_, oldConstraints, constraintFactors);
}

// Fills empty vectors with ones and divides the objective factors by the scales already stored, so
// a wanted total scale becomes the factor still to be applied. A non-empty objective vector needs
// one entry per objective.
void UserInterface::relativeScales(std::vector<double>& variableFactors, std::vector<double>& objectiveFactors) const {
  SharedLock lock(scalingMutex_);
  if (variableFactors.empty() && variablesCount_ != 0) variableFactors.assign(size_t(variablesCount_), 1.0);
  if (objectiveFactors.empty() && objectivesCount_ > 0) objectiveFactors.assign(size_t(objectivesCount_), 1.0);
  if (objectivesCount_ > 0 && objectivesScales_.size() == size_t(objectivesCount_)) {
    for (size_t i = 0; i < objectivesScales_.size(); ++i) objectiveFactors[i] /= objectivesScales_[i];
  }
}

std::vector<double> UserInterface::objectivesScales() const {
  SharedLock lock(scalingMutex_);
  return objectivesScales_;
}

std::vector<double> UserInterface::constraintsScales() const {
  SharedLock lock(scalingMutex_);
  return constraintsScales_;
}

// ---- evaluations ----

void UserInterface::countEvaluations(int32_t kind, int32_t n) {
  // An unknown kind is ignored. The magnitude of n counts, with at least 1, so -5 adds 5 and 0
  // adds 1; INT32_MIN has no positive counterpart in 32 bits and adds INT32_MAX. The counters are
  // atomic and need no lock.
  if (kind < 0 || kind > 3) return;
  const int64_t count = n == INT32_MIN ? int64_t(INT32_MAX) : std::max<int64_t>(std::abs(int64_t(n)), 1);
  totals_[size_t(kind)].fetch_add(count);
}

// Gives the calling thread its own cache, made at first use. The shared list holds it as well, so
// that a final report can collect points of threads that have already ended.
UserInterface::PointCache& UserInterface::localCache() {
  std::shared_ptr<PointCache>& cache = pointCaches_.local();
  if (!cache) {
    cache = std::make_shared<PointCache>();
    std::lock_guard<std::mutex> lock(cachesMutex_);
    allCaches_.push_back(cache);
  }
  return *cache;
}

// Called for an entry whose one side has just been filled; it looks at the opposite side. An
// absent side counts as done, and uncertainties are demanded where the problem provides them.
bool UserInterface::complete(const CacheEntry& entry, bool objectives) const {
  if (objectives) {
    return constraintsCount_ == 0 || (!entry.constraintValues.empty() &&
                                      (!constraintsUncertaintyAvailable_ || !entry.constraintUncertainties.empty()));
  }
  return objectivesCount_ == 0 || (!entry.objectiveValues.empty() &&
                                   (!objectivesUncertaintyAvailable_ || !entry.objectiveUncertainties.empty()));
}

// The single path behind every value and uncertainty request. It looks all points up, evaluates
// the missing ones without holding the cache lock, stores the results and scales the output.
// Points and outputs are dense arrays, one row per point.
void UserInterface::evaluatePoints(bool objectives, const double* points, double* out, int32_t n, bool values) {
  if (n <= 0) return;
  const int32_t k = objectives ? objectivesCount_ : constraintsCount_;
  const size_t dimension = size_t(variablesCount_);
  const size_t width = size_t(std::max(k, 0));
  const bool uncertain = objectives ? objectivesUncertaintyAvailable_ : constraintsUncertaintyAvailable_;
  if (!values && !uncertain) {
    // A problem without uncertainties of this kind: zeros, the problem is not asked.
    std::fill(out, out + size_t(n) * width, 0.0);
    return;
  }
  std::vector<double> snapped;
  // Snapping comes before the lookup, so points that fall on the same levels share one cache entry
  // and the user's problem sees admissible coordinates alone.
  if (steppedVariables_) {
    snapped.resize(size_t(n) * dimension);
    for (int32_t i = 0; i < n; ++i) {
      const std::vector<double> s = steppedVariables_->snap(points + size_t(i) * dimension);
      std::copy(s.begin(), s.end(), snapped.begin() + long(size_t(i) * dimension));
    }
    points = snapped.data();
  }
  UserProblemInterface& p = *userProblem_;
  PointCache& cache = localCache();
  // A single point, the usual request, keeps its bookkeeping inside these.
  boost::container::small_vector<int32_t, 4> missing;
  boost::container::small_vector<std::vector<double>, 1> keys;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (int32_t i = 0; i < n; ++i) {
      std::vector<double> key(points + size_t(i) * dimension, points + size_t(i + 1) * dimension);
      // One descent finds the entry or the place of a new one.
      auto found = cache.entries.lower_bound(key);
      // A new point gets an empty entry stamped with the current request count. Entries are
      // appended to byAge as they arrive, which keeps the stamps in ascending order; byAge can
      // hold map iterators because insertions and the erasure of other entries leave them valid.
      if (found == cache.entries.end() || cache.entries.key_comp()(key, found->first)) {
        CacheEntry e;
        e.stamp = cache.requests;
        found = cache.entries.emplace_hint(found, key, std::move(e));
        cache.byAge.push_back(found);
      }
      const CacheEntry& e = found->second;
      const std::vector<double>& part = objectives ? (values ? e.objectiveValues : e.objectiveUncertainties)
                                                   : (values ? e.constraintValues : e.constraintUncertainties);
      // An empty part means not evaluated yet. A point that occurs twice in one batch is therefore
      // listed as missing twice and also evaluated twice.
      if (part.size() == width) {
        std::copy(part.begin(), part.end(), out + size_t(i) * width);
      } else {
        missing.push_back(i);
        keys.push_back(std::move(key));
      }
    }
  }
  if (!missing.empty()) {
    const int32_t count = int32_t(missing.size());
    boost::container::small_vector<int32_t, 4> xOffsets(missing.size()), outOffsets(missing.size());
    // The offsets refer to the full arrays, so results land in their rows directly. With 3
    // variables and 2 responses, missing point 2 starts at coordinate 6 and output 4.
    for (size_t j = 0; j < missing.size(); ++j) {
      xOffsets[j] = int32_t(size_t(missing[j]) * dimension);
      outOffsets[j] = int32_t(size_t(missing[j]) * width);
    }
    // With uncertainties available, values and uncertainties are obtained together whichever was
    // asked for, because complete needs both. The one that was not requested goes to this buffer.
    boost::container::small_vector<double, 8> other(uncertain ? size_t(n) * width : 0, 0.0);
    double* valuesOut = values || !uncertain ? out : other.data();
    double* uncertaintiesOut = values ? other.data() : out;
    if (n == 1) {
      objectives ? p.evaluateObjectives(points, valuesOut, nullptr, nullptr)
                 : p.evaluateConstraints(points, valuesOut, nullptr, nullptr);
    } else {
      objectives
          ? p.evaluateObjectivesBatch(points, xOffsets.data(), valuesOut, outOffsets.data(), count, nullptr, nullptr)
          : p.evaluateConstraintsBatch(points, xOffsets.data(), valuesOut, outOffsets.data(), count, nullptr, nullptr);
    }
    if (uncertain) {
      for (size_t j = 0; j < missing.size(); ++j) {
        const double* x = points + xOffsets[j];
        objectives ? p.evaluateObjectivesUncertainty(x, uncertaintiesOut + outOffsets[j], nullptr)
                   : p.evaluateConstraintsUncertainty(x, uncertaintiesOut + outOffsets[j], nullptr);
      }
    }
    bool harvest = false;
    {
      std::lock_guard<std::mutex> lock(cache.mutex);
      for (size_t j = 0; j < missing.size(); ++j) {
        auto found = cache.entries.find(keys[j]);
        // The lock was released during the user's evaluation, and a final report on another thread
        // may have emptied the cache meanwhile. The output is already filled, so the point is just
        // not stored.
        if (found == cache.entries.end()) continue;
        CacheEntry& e = found->second;
        const double* v = valuesOut + outOffsets[j];
        (objectives ? e.objectiveValues : e.constraintValues).assign(v, v + width);
        if (uncertain) {
          const double* u = uncertaintiesOut + outOffsets[j];
          (objectives ? e.objectiveUncertainties : e.constraintUncertainties).assign(u, u + width);
        }
        // A flush is due when an entry has both sides, when many requests have passed since the
        // last one, or when the cache exceeds its size limit. With 3 variables the second case
        // needs more than 300 plus integerGridCapacity_ requests.
        harvest = harvest || complete(e, objectives) ||
                  cache.requests > dimension * 100 + cache.requestsAtLastFlush + integerGridCapacity_ ||
                  cache.entries.size() > maximalCacheEntries_;
      }
      // The request count is the cache's clock for ageing. Uncertainty requests do not advance it.
      if (values) cache.requests += n == 1 ? 1 : uint64_t(count);
      if (harvest) {
        flushLocked(cache, false);
        cache.requestsAtLastFlush = cache.requests;
      }
    }
    countEvaluations(objectives ? OBJECTIVE_VALUES : CONSTRAINT_VALUES, count);
  } else if (values && n == 1) {
    // A single point found in the cache still counts as a request, so entries grow older even
    // while the solver revisits known points.
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.requests += 1;
  }
  // Scales are applied last and to the output alone. The cache keeps the user's units, so a change
  // of scales leaves cached responses valid. Uncertainties are multiplied by the same factors as
  // values.
  SharedLock lock(scalingMutex_);
  const std::vector<double>& scales = objectives ? objectivesScales_ : constraintsScales_;
  if (scales.empty()) return;
  for (int32_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < width; ++j) out[size_t(i) * width + j] *= scales[j];
  }
}

void UserInterface::evaluateObjectivesBatch(const double* points, double* out, int32_t n) {
  evaluatePoints(true, points, out, n, true);
}
void UserInterface::evaluateObjectives(const double* x, double* out) { evaluatePoints(true, x, out, 1, true); }
void UserInterface::evaluateObjectivesUncertaintyBatch(const double* points, double* out, int32_t n) {
  evaluatePoints(true, points, out, n, false);
}
void UserInterface::evaluateObjectivesUncertainty(const double* x, double* out) {
  evaluatePoints(true, x, out, 1, false);
}
void UserInterface::evaluateConstraintsBatch(const double* points, double* out, int32_t n) {
  evaluatePoints(false, points, out, n, true);
}
void UserInterface::evaluateConstraints(const double* x, double* out) { evaluatePoints(false, x, out, 1, true); }
void UserInterface::evaluateConstraintsUncertaintyBatch(const double* points, double* out, int32_t n) {
  evaluatePoints(false, points, out, n, false);
}
void UserInterface::evaluateConstraintsUncertainty(const double* x, double* out) {
  evaluatePoints(false, x, out, 1, false);
}

// ---- the decision tree ----

void UserInterface::flushPointCache() {
  // A routine flush of the calling thread's cache: recent entries stay, and finished ones wait if
  // the tree is busy.
  PointCache& cache = localCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  flushLocked(cache, false);
}

// Retains a design for later delivery with the best responses at hand. This thread's cache is
// tried first, then the tree, and finally the values passed in. It returns false for a wrong
// dimension or if even the passed values are incomplete or not finite.
bool UserInterface::acceptKnownDesign(const std::vector<double>& x, const std::vector<double>& f,
                                      const std::vector<double>& c, const DesignStatus& record, double /*radius*/) {
  if (x.size() != size_t(variablesCount_)) return false;
  const std::vector<double> key = steppedVariables_ ? steppedVariables_->snap(x.data()) : x;
  CacheEntry design;
  bool known = false;
  {
    PointCache& cache = localCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.entries.find(key);
    if (it != cache.entries.end()) {
      // The status is recorded in the cache entry as well, so it reaches the tree when the entry
      // is flushed, even if its responses are still incomplete.
      it->second.property = record;
      known = it->second.objectiveValues.size() == size_t(objectivesCount_) &&
              it->second.constraintValues.size() == size_t(constraintsCount_);
      if (known) design = it->second;
    }
  }
  if (!known) {
    // Handed over to the tree already.
    SharedLock lock(treeMutex_);
    if (decisionTree_) {
      DecisionTree::LeafIterator leaves(decisionTree_);
      while (const DecisionTree::Node* node = leaves.next()) {
        // Coordinates must match exactly. The first objectivesCount_ criteria are the objectives;
        // anything behind them in an extended tree is a violation and is cut off.
        if (node->x != key || node->f.size() < size_t(objectivesCount_)) continue;
        design.objectiveValues.assign(node->f.begin(), node->f.begin() + objectivesCount_);
        design.constraintValues = node->extra;
        known = design.constraintValues.size() == size_t(constraintsCount_);
        break;
      }
    }
  }
  if (!known) {
    // The caller's responses, back in the user's scale.
    if (f.size() != size_t(objectivesCount_) || c.size() != size_t(constraintsCount_) || !definedValues(f) ||
        !definedValues(c)) {
      return false;
    }
    design.objectiveValues = f;
    design.constraintValues = c;
    // The caller works with scaled responses while retained designs use the user's scale, so the
    // factors are divided out: 3 with a scale of 0.5 is stored as 6.
    SharedLock lock(scalingMutex_);
    for (size_t j = 0; j < objectivesScales_.size() && j < f.size(); ++j)
      design.objectiveValues[j] /= objectivesScales_[j];
    for (size_t j = 0; j < constraintsScales_.size() && j < c.size(); ++j)
      design.constraintValues[j] /= constraintsScales_[j];
  }
  design.property = record;
  std::lock_guard<std::mutex> lock(retainedMutex_);
  // A design accepted again gets the new data but keeps its first place in the order.
  if (!retained_.count(key)) retainedOrder_.push_back(key);
  retained_[key] = std::move(design);
  return true;
}

std::vector<std::vector<double>> UserInterface::retainedDesigns() const {
  std::lock_guard<std::mutex> lock(retainedMutex_);
  return retainedOrder_;
}

// Hands both exclusive locks to the caller, so that a series of deliverRetainedDesign calls
// appears as one change to a report. The tree lock is taken first, as in reportResults, because
// the opposite order could deadlock.
std::pair<boost::unique_lock<qx::opt::SharedMutex>, boost::unique_lock<qx::opt::SharedMutex>>
UserInterface::lockForDelivery() {
  UniqueLock tree(treeMutex_);
  UniqueLock scaling(scalingMutex_);
  return {std::move(tree), std::move(scaling)};
}

// Expects the caller to hold the locks of lockForDelivery, as it takes no tree lock itself. A
// restart replaces the delivered tree even if the design is then turned away for being unknown,
// fractional or invalid.
void UserInterface::deliverRetainedDesign(const std::vector<double>& x, bool restart) {
  if (restart || !deliveredTree_) deliveredTree_ = makeDecisionTree();
  std::lock_guard<std::mutex> lock(retainedMutex_);
  const auto it = retained_.find(x);
  if (!deliveredTree_ || it == retained_.end() || integralityViolation(x.data()) != 0 || !isValidDesign(x)) return;
  insertIntoTree(*deliveredTree_, x, it->second);
}

void UserInterface::setMaximalCacheBytes(uint64_t bytes) {
  // At least one entry is allowed, however small the budget. With an entry size of 328 bytes,
  // 1048576 bytes allow 3196 entries.
  maximalCacheEntries_ = std::max<uint64_t>(1, bytes / pointCacheEntryBytes());
}

uint64_t UserInterface::pointCacheEntryBytes() const {
  // The map's node, the entry and its vectors' headers.
  constexpr uint64_t kBookkeeping = 192;
  // Each response is counted twice, as value and as uncertainty, and the pointer stands for the
  // place in byAge. With 10 variables and 3 responses on a 64-bit platform this gives 192 + 80 +
  // 48 + 8 = 328 bytes.
  const uint64_t responses = uint64_t(std::max(objectivesCount_, 0)) + uint64_t(std::max(constraintsCount_, 0));
  return kBookkeeping + 8 * uint64_t(std::max(variablesCount_, 0)) + 2 * 8 * responses + sizeof(void*);
}

uint64_t UserInterface::pointCacheSize() {
  PointCache& cache = localCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return uint64_t(cache.entries.size());
}

void UserInterface::flushLocked(PointCache& cache, bool force) {
  // Moves finished entries into the tree and lets stale ones go. The caller holds the cache's
  // mutex and, with force, the tree lock exclusively. With 4 variables and a zero
  // integerGridCapacity_, an entry is looked at once 40 requests have passed since its stamp, and
  // an unfinished one is dropped after more than 200.
  const uint64_t n = uint64_t(variablesCount_);
  const uint64_t young = integerGridCapacity_ + 10 * n, old = integerGridCapacity_ + 50 * n;
  const bool none = optimalSelection_.value() == OPTIMAL_SELECTION_NONE;
  using Entry = std::map<std::vector<double>, CacheEntry>::iterator;
  // Stamps grow with the age order, so the entries old enough to leave are its first ones.
  size_t ripe = 0;
  // Beyond the byte budget the oldest entries leave early, down to half of it.
  size_t early = 0;
  if (force) {
    ripe = cache.byAge.size();
  } else {
    while (ripe < cache.byAge.size() && cache.requests >= cache.byAge[ripe]->second.stamp + young) ++ripe;
    // With a limit of 100 and 101 entries, the oldest 51 are taken and 50 remain untouched. Going
    // down to half the limit avoids a flush at every further point.
    if (cache.byAge.size() > maximalCacheEntries_) early = cache.byAge.size() - size_t(maximalCacheEntries_ / 2);
    ripe = std::max(ripe, early);
  }
  std::vector<Entry> candidates, dropped, kept;
  for (size_t k = 0; k < ripe; ++k) {
    const Entry it = cache.byAge[k];
    const CacheEntry& e = it->second;
    const bool finished =
        e.objectiveValues.size() == size_t(objectivesCount_) && e.constraintValues.size() == size_t(constraintsCount_);
    if (!finished) {
      // Only unfinished entries age out.
      (!force && (k < early || cache.requests > e.stamp + old) ? dropped : kept).push_back(it);
      continue;
    }
    // Finished entries that the tree must not receive are discarded. With force the choice of list
    // makes no difference, because the whole cache is cleared at the end.
    if (none || !isValidDesign(it->first) || !definedValues(e.objectiveValues) || !definedValues(e.constraintValues)) {
      (force ? kept : dropped).push_back(it);
      continue;
    }
    candidates.push_back(it);
  }
  // The tree takes them in the order of their points, as a walk over the whole cache would
  // (valid designs have finite coordinates, so the order is total).
  std::sort(candidates.begin(), candidates.end(),
            [&cache](const Entry& a, const Entry& b) { return cache.entries.key_comp()(a->first, b->first); });
  if (!none && !candidates.empty()) {
    UniqueLock tree(treeMutex_, boost::defer_lock);
    // A routine flush does not wait, since a report may hold the tree for a long time and would
    // stall the evaluation. A forced flush skips the attempt because its caller already owns the
    // lock, and taking it again would block.
    if (!force && !tree.try_lock()) {
      kept.insert(kept.end(), candidates.begin(), candidates.end());  // they wait for a later flush
      candidates.clear();
    } else {
      // Only this layer inserts into its tree, under treeMutex_, so the size after one
      // insertion is the size before the next.
      int32_t accepted = 0;
      int32_t count = decisionTree_ ? decisionTree_->size() : 0;
      for (const auto& it : candidates) {
        // Fractional designs of a relaxed problem leave the cache here without entering the tree.
        if (integralityViolation(it->first.data()) != 0 || !decisionTree_) continue;
        insertIntoTree(it->first, it->second);
        const int32_t after = decisionTree_->size();
        if (after != count) ++accepted;
        count = after;
      }
      UniqueLock pending(pendingMutex_);
      initialDataPending_ = accepted > 0;
    }
  }
  if (force) {
    cache.entries.clear();
    cache.byAge.clear();
    return;
  }
  // Entries are erased after the insertions, which still read them through these iterators. byAge
  // has to be shortened in the same pass, or it would keep iterators to erased entries.
  for (const Entry& it : candidates) cache.entries.erase(it);
  for (const Entry& it : dropped) cache.entries.erase(it);
  // The entries that stay are ripe for ever, so they stay in front of the younger ones.
  cache.byAge.erase(cache.byAge.begin(), cache.byAge.begin() + long(ripe));
  cache.byAge.insert(cache.byAge.begin(), kept.begin(), kept.end());
}

namespace {
// The layer whose reportResults holds its tree and scaling locks on this thread while it
// asks the progress receiver (and with it the caller's watcher) whether to go on.
thread_local const UserInterface* watchingLayer = nullptr;

// Marks the layer for the duration of a watch call and restores the previous mark on every way
// out, exceptions included. Keeping the previous value lets the watch of one layer run inside that
// of another.
class WatchingLayerScope {
 public:
  explicit WatchingLayerScope(const UserInterface* layer) : previous_(watchingLayer) { watchingLayer = layer; }
  ~WatchingLayerScope() { watchingLayer = previous_; }
  WatchingLayerScope(const WatchingLayerScope&) = delete;
  WatchingLayerScope& operator=(const WatchingLayerScope&) = delete;

 private:
  const UserInterface* previous_;
};
}  // namespace

// Takes no lock itself and reads members guarded by treeMutex_, so its callers have to hold that
// lock.
std::shared_ptr<DecisionTree> UserInterface::reportedTree() const {
  // A multi-objective run that delivered its optimal designs reports them, not every
  // evaluated design that nothing dominates.
  return objectivesCount_ >= 2 && deliveredTree_ && deliveredTree_->size() > 0 ? deliveredTree_ : decisionTree_;
}

// Keeps the last collected set and returns it as long as tree, revision, status and tolerance are
// unchanged, which spares a walk over all leaves at each report. Two threads may collect at the
// same time; both results are usable and the later one is kept.
std::shared_ptr<const UserInterface::CollectedSet> UserInterface::optimalSet(int32_t status) const {
  std::shared_ptr<DecisionTree> tree = reportedTree();
  // Read before the walk: a change during it makes the next report collect again.
  const uint64_t revision = tree ? tree->revision() : 0;
  {
    std::lock_guard<std::mutex> lock(collectedMutex_);
    const std::shared_ptr<const CollectedSet>& last = collected_;
    if (last && last->tree == tree && last->revision == revision && last->status == status &&
        last->tolerance == constraintsTolerance_)
      return last;
  }
  auto fresh = std::make_shared<CollectedSet>();
  fresh->revision = revision;
  fresh->status = status;
  fresh->tolerance = constraintsTolerance_;
  fresh->anyFeasible = collectOptimalSet(status, fresh->set);
  // The set stores plain pointers to nodes, so it also keeps a share of the tree they belong to.
  fresh->tree = std::move(tree);
  std::lock_guard<std::mutex> lock(collectedMutex_);
  collected_ = fresh;
  return fresh;
}

// Fills out with one row per leaf and judges each design anew against box, integrality and the
// current tolerance, so a tolerance changed after the insertion takes effect. The rows point into
// the nodes and into out, so they are valid while the tree is unchanged. The result tells whether
// any design is feasible.
bool UserInterface::collectOptimalSet(int32_t status, OptimalSet& out) const {
  const std::shared_ptr<DecisionTree> decisionTree = reportedTree();
  out.nodes.clear();
  if (decisionTree) {
    DecisionTree::LeafIterator leaves(decisionTree);
    while (const DecisionTree::Node* node = leaves.next()) out.nodes.push_back(node);
  }
  const size_t count = out.nodes.size();
  out.statuses.assign(count, DesignStatus());
  out.xs.assign(count, DesignVectorRef());
  out.fs.assign(count, DesignVectorRef());
  out.cs.assign(count, DesignVectorRef());
  out.psis.assign(count, DesignVectorRef());
  out.violations.assign(count * size_t(constraintsCount_), 0.0);
  int32_t best = -1;
  double bestValue = kBig;
  bool anyFeasible = false;
  const int32_t clamped = std::max(status, 0);
  for (size_t i = 0; i < count; ++i) {
    const DecisionTree::Node& node = *out.nodes[i];
    DesignStatus& designStatus = out.statuses[i];
    designStatus = node.status;
    out.xs[i] = {variablesCount_, node.x.data(), nullptr};
    out.fs[i] = {objectivesCount_, objectivesCount_ > 0 ? node.f.data() : nullptr, nullptr};
    out.cs[i] = {constraintsCount_, constraintsCount_ > 0 ? node.extra.data() : nullptr, nullptr};
    const bool inside = node.x.size() == lowerBounds_.size() && insideBox(node.x.data());
    const bool integral = integralityViolation(node.x.data()) == 0;
    double h = -1;
    if (constraintsCount_ > 0) {
      double* row = out.violations.data() + i * size_t(constraintsCount_);
      // The relative violations are written to this design's row, which the receiver gets as psis,
      // and the returned number is compared with the tolerance.
      h = Numerics::relativeBoundsViolation(
          Eigen::Map<const Eigen::VectorXd>(node.extra.data(), constraintsCount_),
          Eigen::Map<const Eigen::VectorXd>(constraintsLowerBounds_.data(), constraintsCount_),
          Eigen::Map<const Eigen::VectorXd>(constraintsUpperBounds_.data(), constraintsCount_), row);
      out.psis[i] = {constraintsCount_, row, nullptr};
    } else {
      out.psis[i] = {0, nullptr, nullptr};
    }
    if (!inside || !integral || (constraintsCount_ > 0 && h > constraintsTolerance_)) {
      designStatus.kind = DesignStatus::INFEASIBLE;
    }
    if (isInitialDesign(node.x.data())) designStatus.origin = DesignStatus::INITIAL;
    if (designStatus.kind != DesignStatus::INFEASIBLE) {
      anyFeasible = true;
      // For one objective and a status from 0 to 2, feasible leaves are set to not dominated and
      // the smallest objective is tracked. The strict comparison lets the first of equal designs
      // win. A negative status, as deliverCurrentResults passes, leaves the stored kinds in place.
      if (status >= 0 && objectivesCount_ == 1 && clamped <= 2) {
        designStatus.kind = DesignStatus::NOT_DOMINATED;
        if (node.f[0] < bestValue) {
          best = int32_t(i);
          bestValue = node.f[0];
        }
      }
    }
  }
  // An improved design that the solver does not claim as converged stays not dominated.
  if (best >= 0 && status != IMPROVED) out.statuses[size_t(best)].kind = DesignStatus::CONVERGED;
  return anyFeasible;
}

// The receiver gets pointers into this set, so the set and the tree behind it have to stay alive
// and unchanged during the call.
void UserInterface::OptimalSet::deliver(UserProgressInterface& progress, int32_t status) const {
  progress.reportIntermediateResults(status, int32_t(nodes.size()), statuses.data(), xs.data(), fs.data(), cs.data(),
                                     psis.data());
}

// Reports the tree's designs, either as the final result or as a progress step whose return value
// says whether to continue. status is a reference, so a correction made in the final branch
// reaches the caller.
bool UserInterface::reportResults(int32_t& status, OptimizationManagerInterface* manager,
                                  ProblemArchiveInterface* archive, bool final, bool lastCall) {
  if (final) {
    // Every thread's finished points, also those of ended threads, join the tree first.
    std::vector<std::shared_ptr<PointCache>> caches;
    {
      std::lock_guard<std::mutex> lock(cachesMutex_);
      caches = allCaches_;
    }
    // The locks are taken afresh for each cache and released before the shared ones below. Holding
    // the tree lock shared at this point would block the exclusive one.
    for (const auto& cache : caches) {
      std::lock_guard<std::mutex> lock(cache->mutex);
      UniqueLock tree(treeMutex_);
      flushLocked(*cache, true);
    }
  }
  // Shared locks keep tree and scales fixed until the report is over, so the collected pointers
  // stay valid through the callbacks, while other readers are still admitted.
  SharedLock tree(treeMutex_);
  SharedLock scaling(scalingMutex_);
  if (!userProgress_ && !archive && final) return true;
  const int64_t totals[] = {totals_[0].load(), totals_[1].load(), totals_[2].load(), totals_[3].load()};
  // An intermediate report without an archive or a manager only asks the progress
  // receiver whether to go on: nobody reads the designs.
  const std::shared_ptr<const CollectedSet> collected =
      final || archive || manager ? optimalSet(status) : std::shared_ptr<const CollectedSet>();
  const OptimalSet none;
  const OptimalSet& set = collected ? collected->set : none;
  const bool anyFeasible = collected && collected->anyFeasible;
  const size_t count = set.nodes.size();
  const int32_t points = int32_t(count);
  if (final) {
    // The solver's verdict is matched to the designs found: a feasible design turns an infeasible
    // verdict into an improvement, and without one the statuses for success, improvement or no
    // change become infeasible. Negative statuses are passed on as they are.
    if (status >= 0 && decisionTree_) {
      if (anyFeasible && status == INFEASIBLE_PROBLEM) {
        status = IMPROVED;
      } else if (!anyFeasible && (status == SUCCESS || status == IMPROVED || status == NO_CHANGE)) {
        status = INFEASIBLE_PROBLEM;
      }
    }
    if (archive) {
      // An archive takes the final results in place of the progress receiver, so they are not
      // delivered twice.
      archive->deliverResults(status, points, set.statuses.data(), set.xs.data(), set.fs.data(), set.cs.data(),
                              set.psis.data(), this);
    } else if (userProgress_) {
      set.deliver(*userProgress_, status);
    }
    setStatus(status);
    return true;
  }
  if (archive) {
    // The archive keeps the points for its own deliveries.
    const Eigen::VectorXd noF = Eigen::VectorXd::Zero(objectivesCount_), noC = Eigen::VectorXd::Zero(constraintsCount_);
    for (size_t i = 0; i < count; ++i) {
      // The map covers objectivesCount_ entries and so leaves out the violations that an extended
      // tree stores behind the objectives.
      archive->store(Eigen::Map<const Eigen::VectorXd>(set.nodes[i]->x.data(), variablesCount_),
                     Eigen::Map<const Eigen::VectorXd>(set.nodes[i]->f.data(), objectivesCount_), noF,
                     Eigen::Map<const Eigen::VectorXd>(set.nodes[i]->extra.data(), constraintsCount_), noC,
                     set.statuses[i].tag);
    }
  }
  if (userProgress_) {
    // The mark tells deliverCurrentResults that this thread already holds the locks, should the
    // receiver ask for results from inside watch. If the receiver declines, the manager is not
    // asked any more.
    const WatchingLayerScope watching(this);
    if (!userProgress_->watch(!lastCall, initialDataPending())) return false;
  }
  if (!manager) return true;
  // On the last call the number of points is passed as negative, so 7 designs arrive as -7.
  // Without designs the arrays are null.
  return manager->continueProcess(totals[0], totals[1], totals[2], totals[3], lastCall ? -points : points,
                                  points ? set.statuses.data() : nullptr, points ? set.xs.data() : nullptr,
                                  points ? set.fs.data() : nullptr, points ? set.cs.data() : nullptr,
                                  points ? set.psis.data() : nullptr);
}

// Sends the present designs with status -1 and without convergence marks. The set is local, so the
// one cached by optimalSet is left alone.
void UserInterface::deliverCurrentResults() {
  if (!userProgress_) return;
  OptimalSet set;
  // Locking again on this thread could deadlock, because a writer waiting between the two shared
  // locks may hold back the second.
  if (watchingLayer == this) {
    // Asked from inside this layer's own watch: its locks are held on this thread already.
    collectOptimalSet(-1, set);
    set.deliver(*userProgress_, -1);
    return;
  }
  SharedLock tree(treeMutex_);
  SharedLock scaling(scalingMutex_);
  collectOptimalSet(-1, set);
  set.deliver(*userProgress_, -1);
}

void UserInterface::setConstraintsTolerance(double tolerance) {
  // Insertion and reporting read the tolerance under the tree lock, so it is changed under the
  // exclusive one. optimalSet compares the tolerance and collects again after a change.
  UniqueLock lock(treeMutex_);
  constraintsTolerance_ = tolerance;
}

// The status is a copy here, so a correction by the final report does not reach the caller's
// variable. The pending flag is cleared afterwards because the forced flush inside the report may
// have raised it.
void UserInterface::reportFinalStatus(int32_t status) {
  reportResults(status, nullptr, nullptr, true, false);
  UniqueLock pending(pendingMutex_);
  initialDataPending_ = false;
}

// ---- gradients ----

void UserInterface::gradientsSparsity(bool objectives, const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                                      double* values) {
  // Serves three kinds of request, told apart by the null arrays: the count when all are null, the
  // pattern when rows and columns are given, and the entries when values are given alone. For the
  // first kind count must not be null.
  const int32_t nonZeros = objectives ? objectivesGradientsNonZeros_ : constraintsGradientsNonZeros_;
  if (!rows && !cols && !values) {
    *count = nonZeros;
    return;
  }
  std::vector<double> snapped;
  const double* at = x;
  // Gradients are taken at the snapped point, as values are; a pattern request does not depend on
  // the point and passes x through.
  if (steppedVariables_ && values && x) {
    snapped = steppedVariables_->snap(x);
    at = snapped.data();
  }
  objectives ? userProblem_->evaluateObjectivesGradients(at, count, rows, cols, values, nullptr, nullptr)
             : userProblem_->evaluateConstraintsGradients(at, count, rows, cols, values, nullptr, nullptr);
  // The caller sized its arrays by the count found in initialize, so a different count means they
  // no longer fit and the problem is refused.
  if (count && *count != nonZeros) {
    throw InvalidProblem(objectives ? "Non-zero gradients count changed on user side"
                                    : "Non-zero constraints gradients count changed on user side");
  }
  if (!rows) {
    if (!cols && values) {
      SharedLock lock(scalingMutex_);
      const std::vector<double>& scales = objectives ? objectivesScales_ : constraintsScales_;
      const std::vector<int32_t>& patternRows = objectives ? objectivesGradientsRows_ : constraintsGradientsRows_;
      // Each entry is scaled by the factor of its response, found through the stored row index.
      // Rows {0, 0, 1} with scales {2, 0.5} turn {1, 3, 4} into {2, 6, 2}. The pattern must
      // therefore have been requested before scaled values are.
      if (!scales.empty() && patternRows.size() == size_t(nonZeros)) {
        for (int32_t p = 0; p < nonZeros; ++p) values[p] *= scales[size_t(patternRows[size_t(p)])];
      }
      lock.unlock();
      countEvaluations(objectives ? OBJECTIVE_GRADIENTS : CONSTRAINT_GRADIENTS, 1);
    }
    return;
  }
  if (cols && !values &&
      !isValidSparsityPattern(objectives ? objectivesCount_ : constraintsCount_, variablesCount_, nonZeros, rows,
                              cols)) {
    throw InvalidProblem(objectives ? "Invalid rows/cols indices of gradient matrix"
                                    : "Invalid rows/cols indices of constraints gradient matrix");
  }
  UniqueLock lock(scalingMutex_);
  std::vector<int32_t>& patternRows = objectives ? objectivesGradientsRows_ : constraintsGradientsRows_;
  // The first pattern is kept for scaling and later ones do not replace it, so the rows must not
  // change between calls.
  if (patternRows.empty() && nonZeros != 0) patternRows.assign(rows, rows + nonZeros);
}

void UserInterface::objectivesGradientsSparsity(const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                                                double* values) {
  gradientsSparsity(true, x, count, rows, cols, values);
}

void UserInterface::constraintsGradientsSparsity(const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                                                 double* values) {
  gradientsSparsity(false, x, count, rows, cols, values);
}

// ---- initial guesses ----

namespace {

// The responses of one side of a guess: 1 to be evaluated, 0 known; empty when undefined.
std::vector<int32_t> maskOf(const double* values, int32_t count) {
  // An empty mask is reserved for undefined responses, so callers pass a count of at least 1; with
  // 0 the two cases could not be told apart.
  std::vector<int32_t> mask(size_t(count), 0);
  for (int32_t j = 0; j < count; ++j) {
    if (isHoleMarker(values[j])) {
      mask[size_t(j)] = 1;
    } else if (!Numerics::isFinite(values[j])) {
      return {};
    }
  }
  return mask;
}

bool needsEvaluation(const std::vector<int32_t>& mask) {
  return std::any_of(mask.begin(), mask.end(), [](int32_t v) { return v != 0; });
}

std::shared_ptr<LightDesignArchive> emptyToNull(std::shared_ptr<LightDesignArchive> archive) {
  return archive && archive->size() > 0 ? archive : nullptr;
}

}  // namespace

// Collects the user's guesses, completes missing responses and sorts the designs into four
// archives, by inside or outside the box and by defined or undefined responses. The responses stay
// in the user's scale. With neither several guesses nor a single one, all four archives are null.
UserInterface::InitialGuessArchives UserInterface::prepareInitialGuesses(
    const std::shared_ptr<UserProblemInterface>& problem, OptimizationManagerInterface* manager,
    bool includeSingleGuess, const LoggerDataPtr& loggerData, int32_t querySize) {
  UserProblemInterface& p = *problem;
  const bool sampled = p.initialSampleIterator() != nullptr;
  const int32_t q = std::max(querySize, 1);
  const unsigned given = p.defineInitialGuesses(nullptr, nullptr, nullptr);
  const int32_t n = p.variablesCount();
  std::vector<double> single(size_t(std::max(n, 0)), 0.0);
  const bool hasSingle = includeSingleGuess && p.defineInitialGuess(single.data());
  InitialGuessArchives result;
  if (given < 1 && !hasSingle) return result;
  const int32_t m = p.objectivesCount(), k = p.constraintsCount();
  const size_t dimension = size_t(n), mw = size_t(std::max(m, 0)), kw = size_t(std::max(k, 0));
  std::vector<double> lower(dimension, -kBig), upper(dimension, kBig);
  p.defineBounds(lower.data(), upper.data());
  std::vector<int32_t> types(dimension, 0);
  p.defineVariablesTypes(types.data());
  const bool relaxed = p.isIntegerRelaxed();
  std::shared_ptr<SteppedSupport> stepped;
  if (std::count(types.begin(), types.end(), int32_t(STEPPED)) > 0)
    stepped = std::make_shared<SteppedSupport>(p, false);

  const size_t rows = size_t(given) + (hasSingle ? 1 : 0);
  // Everything starts as a hole, so a response the problem does not fill in is recognised as one
  // to be evaluated. The single guess takes the last row and starts without known responses.
  std::vector<double> designs(rows * dimension, holeMarker()), fs(rows * mw, holeMarker()), cs(rows * kw, holeMarker());
  if (given >= 1) p.defineInitialGuesses(designs.data(), m >= 1 ? fs.data() : nullptr, k >= 1 ? cs.data() : nullptr);
  if (hasSingle) std::copy(single.begin(), single.end(), designs.begin() + long((rows - 1) * dimension));

  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::Adapters);
  struct Guess {
    size_t index;
    bool inBox;
    bool classA;
    std::vector<int32_t> objectiveMask, constraintMask;
  };
  std::vector<Guess> guesses;
  for (size_t i = 0; i < rows; ++i) {
    const double* x = designs.data() + i * dimension;
    if (!Numerics::isFinite(x, n)) {
      logWarning(logger, loggerData,
                 qv::toolbox::text::classicFormat("%1%-th initial guess has undefined design variables - skipped!") % i,
                 manager);
      continue;
    }
    bool inBox = true;
    for (size_t j = 0; j < dimension; ++j) inBox = inBox && lower[j] <= x[j] && x[j] <= upper[j];
    bool valid = inBox;
    // The loop stops at the first violation. Integers are tested for closeness to a whole number,
    // unless relaxed, and stepped coordinates by the support's own check.
    for (size_t j = 0; j < dimension && valid; ++j) {
      if (types[j] == INTEGER && !relaxed) valid = Numerics::isClose(x[j], std::nearbyint(x[j]), kClose);
      if (types[j] == STEPPED) valid = stepped->checkLevel(x[j], int32_t(j), nullptr);
    }
    Guess g{i, inBox, false, {}, {}};
    if (m >= 1) {
      g.objectiveMask = maskOf(fs.data() + i * mw, m);
      // With a sample iterator nothing is evaluated here, so holes are no longer marked as open.
      // An undefined side stays empty.
      if (sampled && !g.objectiveMask.empty()) std::fill(g.objectiveMask.begin(), g.objectiveMask.end(), 0);
    }
    if (k >= 1) {
      g.constraintMask = maskOf(cs.data() + i * kw, k);
      if (sampled && !g.constraintMask.empty()) std::fill(g.constraintMask.begin(), g.constraintMask.end(), 0);
    }
    // A guess counts as defined or undefined as a whole, so one undefined side clears both masks.
    if ((m >= 1 && g.objectiveMask.empty()) || (k >= 1 && g.constraintMask.empty())) {
      g.objectiveMask.clear();
      g.constraintMask.clear();
    }
    if (valid) {
      // Guesses that keep their place with this flag may be evaluated below. An invalid design
      // with holes is skipped, since the problem would have to be evaluated at inadmissible
      // coordinates. One without holes needs no evaluation and is kept; an integer at 2.5 inside
      // the box still goes to an in-box archive, and initialize sorts it out later.
      g.classA = true;
    } else if (needsEvaluation(g.objectiveMask) || needsEvaluation(g.constraintMask)) {
      logWarning(logger, loggerData,
                 qv::toolbox::text::classicFormat(
                     "%1%-th initial guess is of NONE type and has invalid coordinates - skipped!") %
                     i,
                 manager);
      continue;
    } else {
      g.classA = inBox;
    }
    guesses.push_back(std::move(g));
  }

  for (const bool objectives : {true, false}) {
    const int32_t outputs = objectives ? m : k;
    if (outputs < 1) continue;
    std::vector<double>& values = objectives ? fs : cs;
    // One batch call takes a single mask, so guesses are grouped by identical masks. The pointers
    // stay valid because the guess list no longer grows.
    std::map<std::vector<int32_t>, std::vector<Guess*>> groups;
    for (Guess& g : guesses) {
      const std::vector<int32_t>& mask = objectives ? g.objectiveMask : g.constraintMask;
      if (g.classA && mask.size() == size_t(outputs) && needsEvaluation(mask)) groups[mask].push_back(&g);
    }
    for (auto& group : groups) {
      const std::vector<int32_t>& mask = group.first;
      const std::vector<Guess*>& members = group.second;
      // Seven guesses with a query size of 3 are sent as 3, 3 and 1. A size below 2 means single
      // calls without the batch interface.
      for (size_t start = 0; start < members.size(); start += size_t(q < 2 ? 1 : q)) {
        const size_t end = std::min(members.size(), start + size_t(q < 2 ? 1 : q));
        std::vector<int32_t> xOffsets, outOffsets;
        std::vector<double> saved;
        for (size_t j = start; j < end; ++j) {
          xOffsets.push_back(int32_t(members[j]->index * dimension));
          outOffsets.push_back(int32_t(members[j]->index * size_t(outputs)));
          // All responses of the block are saved beforehand, known ones and holes alike, so that
          // the loop after the call can put the known ones back by position.
          saved.insert(saved.end(), values.begin() + outOffsets.back(), values.begin() + outOffsets.back() + outputs);
        }
        if (q < 2) {
          objectives
              ? p.evaluateObjectives(designs.data() + xOffsets[0], values.data() + outOffsets[0], mask.data(), nullptr)
              : p.evaluateConstraints(designs.data() + xOffsets[0], values.data() + outOffsets[0], mask.data(),
                                      nullptr);
        } else {
          const int32_t count = int32_t(end - start);
          objectives ? p.evaluateObjectivesBatch(designs.data(), xOffsets.data(), values.data(), outOffsets.data(),
                                                 count, mask.data(), nullptr)
                     : p.evaluateConstraintsBatch(designs.data(), xOffsets.data(), values.data(), outOffsets.data(),
                                                  count, mask.data(), nullptr);
        }
        // Given values survive whatever the problem wrote over them.
        for (size_t j = 0; j < outOffsets.size(); ++j) {
          for (int32_t r = 0; r < outputs; ++r) {
            if (!mask[size_t(r)]) values[size_t(outOffsets[j] + r)] = saved[j * size_t(outputs) + size_t(r)];
          }
        }
      }
      for (Guess* g : members) {
        const double* v = values.data() + g->index * size_t(outputs);
        if (Numerics::isFinite(v, outputs)) {
          std::vector<int32_t>& own = objectives ? g->objectiveMask : g->constraintMask;
          std::fill(own.begin(), own.end(), 0);
        } else {
          // Clearing both masks makes the guess undefined. If this happens for the objectives, the
          // constraint pass that follows no longer finds a full mask and does not evaluate the
          // guess.
          g->objectiveMask.clear();
          g->constraintMask.clear();
        }
      }
    }
  }

  // Each archive is made when a guess first goes to it: one that takes none is answered as
  // null.
  for (const Guess& g : guesses) {
    // A cleared mask has the wrong size, so the size alone tells defined from undefined. A side
    // without responses counts as defined.
    const bool defined = (m < 1 || g.objectiveMask.size() == mw) && (k < 1 || g.constraintMask.size() == kw);
    DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(designs.data() + g.index * dimension, n));
    if (!sampled) {
      entry.f = Eigen::Map<const Eigen::VectorXd>(fs.data() + g.index * mw, Eigen::Index(mw));
      entry.c = Eigen::Map<const Eigen::VectorXd>(cs.data() + g.index * kw, Eigen::Index(kw));
    }
    std::shared_ptr<LightDesignArchive>& target = !g.classA ? (defined ? result.outOfBox : result.outOfBoxUndefined)
                                                            : (defined ? result.inBox : result.inBoxUndefined);
    if (defined && !entry.isDefined()) continue;  // an archive of defined designs takes no other
    if (!target) target = std::make_shared<LightDesignArchive>(n, !defined, 100000, 1000);
    target->insertIfNotFull(entry);
  }
  // An archive can be created and still end up without entries, since an insertion may be refused;
  // callers get null in that case and need one test instead of two.
  result.inBox = emptyToNull(result.inBox);
  result.outOfBox = emptyToNull(result.outOfBox);
  result.inBoxUndefined = emptyToNull(result.inBoxUndefined);
  result.outOfBoxUndefined = emptyToNull(result.outOfBoxUndefined);
  return result;
}

// Joins the in-box and out-of-box archives into one with defined and one with undefined responses.
// The sources are drained on the way, so a second call finds nothing left in them. A pair without
// entries gives null.
std::pair<std::shared_ptr<LightDesignArchive>, std::shared_ptr<LightDesignArchive>>
UserInterface::InitialGuessArchives::merged() {
  const auto merge = [](std::shared_ptr<LightDesignArchive> first, std::shared_ptr<LightDesignArchive> second,
                        bool undefined) {
    std::shared_ptr<LightDesignArchive> out;
    for (const auto& source : {first, second}) {
      if (!source || source->size() == 0) continue;
      if (!out) out = std::make_shared<LightDesignArchive>(source->dimension(), undefined, 100000, 1000);
      DesignArchiveEntry entry;
      while (source->nearestPoint(entry, nullptr, false)) {
        // As in initialize, an entry that cannot be removed ends the draining of its source, since
        // the loop might not end otherwise. The other source is still read.
        if (!source->remove(entry)) {
          logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), nullptr,
                     "Initial guess could not be taken from its archive - the rest is skipped");
          break;
        }
        out->insertIfNotFull(entry);
      }
    }
    return out;
  };
  return {merge(inBox, outOfBox, false), merge(inBoxUndefined, outOfBoxUndefined, true)};
}

}  // namespace opt
}  // namespace qx
