/*
 * Turns an expensive user problem and a surrogate model of it into a single-objective problem that
 * an inner solver can minimise. The constructor sorts responses into cheap ones, which are passed
 * to the user problem, and expensive ones, which are read from the model, then probes which
 * predictions, errors and gradients can be had. Afterwards the solver asks for bounds, counts and
 * responses, and computeObjective and computeConstraints answer according to the mode:
 * optimisation, local or global feasibility restoration. While answering they also note the best
 * and the least violating points, which the outer loop picks up later. Starting guess, constraints
 * mode and best point live in the threadState() workspace, so they must be set before the solver
 * queries the problem; data outside it is guarded by three shared locks.
 */
#include "opt/sbo/ProbabilityImprovementProblem.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/problem/UserCachedProblem.h"
#include "opt/sbo/CDFInterface.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/MaximalValue.h"
#include "opt/solverapi/DoECriterionInterface.h"
#include "opt/solverapi/SBOCriterionInterface.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace qx::opt {

namespace {

constexpr double kFlt = kOptimizerInfinity;
constexpr double kIntegerTolerance = 1.1920928955078125e-7;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is absolute near zero and relative for large numbers: about 2.2e-12 around 0 and
// about 2.2e-9 around 1000. This lets the bound tests below recognise an infinite bound that has
// picked up rounding noise.
bool nearEqual(double a, double b) {
  return std::fabs(a - b) <= (std::min(std::fabs(a), std::fabs(b)) + 1.0) * 2.220446049250313e-12;
}

bool finite(double v) { return Numerics::isFinite(v); }

using Status = SurrogateModelInterface::Status;

}  // namespace

// Passing a DoE criterion overrides the requested type with DOE. That choice reads the parameter
// before it is moved into doeCriterion_, and members are initialised in the order the class
// declares them, so type_ has to stay declared ahead of doeCriterion_. The options pointer is
// dereferenced without a test and must not be null.
ProbabilityImprovementProblem::ProbabilityImprovementProblem(
    std::shared_ptr<OptionsList> options, std::shared_ptr<UserProblemInterface> problem,
    std::shared_ptr<UserProgressInterface> watcher, std::shared_ptr<SurrogateModelInterface> model,
    const EnumWrapper<ModeEnum>& mode, const EnumWrapper<TypeEnum>& type, const EnumWrapper<KindEnum>& kind,
    double target, double probabilityThreshold, std::shared_ptr<SBOCriterionInterface> criterion,
    std::shared_ptr<DoECriterionInterface> doeCriterion, int32_t targetIndex, LoggerDataPtr loggerData,
    int32_t integerRadius)
    : options_(std::move(options)),
      target_(target),
      probabilityThreshold_(probabilityThreshold),
      problem_(std::move(problem)),
      watcher_(std::move(watcher)),
      model_(std::move(model)),
      mode_(mode),
      type_(doeCriterion ? EnumWrapper<TypeEnum>(DOE) : type),
      kind_(kind),
      integerRadius_(integerRadius),
      criterion_(std::move(criterion)),
      doeCriterion_(std::move(doeCriterion)),
      targetIndex_(targetIndex),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::SBO)),
      loggerData_(std::move(loggerData)) {
  if (!problem_) throw InvalidProblem("NULL problem on input");
  auto& p = *problem_;
  n_ = p.variablesCount();
  m_ = p.objectivesCount();
  k_ = p.constraintsCount();
  constraintsTolerance_ = options_->getDouble("/Convergence/constraints_tolerance");
  analyticDerivativesAllowed_ =
      options_->getBool("/Algorithms/SBO/ProbabilityImprovement/allow_analytic_derivatives_in_global_optimization");
  // Both flags start from the user's permission and can only be switched off by the probing at the
  // end of the constructor.
  objectiveGradientsEnabled_ = constraintsGradientsEnabled_ = analyticDerivativesAllowed_;
  cheapObjectivesCount_ = m_;
  lower_ = Eigen::VectorXd::Constant(std::max(0, n_), -kFlt);
  upper_ = Eigen::VectorXd::Constant(std::max(0, n_), kFlt);

  // Since problems with a sample iterator are refused here, the later calls into the user problem
  // can pass an empty SampleIteratorPtr.
  if (p.initialSampleIterator()) throw InvalidProblem("Robust problems are NOT supported");
  // Written as a negated range test so that a NaN threshold is rejected too; both 0 and 1 are
  // excluded.
  if (!(probabilityThreshold_ > 0 && probabilityThreshold_ < 1))
    throw InvalidProblem("Illegal expensive constraints probability threshold");
  if (!model_) throw InvalidProblem("NULL model on input");
  // With several objectives the caller has to say how they are combined. With one objective a
  // missing criterion is filled in further down by a linear one of weight 1.
  if (mode_ == NORMAL) {
    if (m_ == 0) throw Exception("Problem has no objectives, might support FRP modes only");
    if (m_ > 1 && !criterion_) throw InvalidProblem("SBO criterion instance is NULL for MO problem");
  } else if (mode_ == GLOBAL_FRP && k_ == 0) {
    throw InvalidProblem("GLOBAL_FRP mode requested for unconstrained problem");
  }

  // The arrays already hold plus and minus infinity, so a side the user problem leaves untouched
  // counts as unbounded.
  p.defineBounds(lower_.data(), upper_.data());
  for (int32_t i = 0; i < n_; ++i)
    if (lower_[i] < -kFlt || upper_[i] > kFlt || lower_[i] > upper_[i])
      throw InvalidProblem("Illegal design variables bounds");
  std::vector<int32_t> types(size_t(n_), 0);
  p.defineVariablesTypes(types.data());
  for (int32_t i = 0; i < n_; ++i) {
    if (types[size_t(i)] != 0 && types[size_t(i)] != 1) throw InvalidProblem("Illegal variable type");
    if (types[size_t(i)] == 1) integerVariables_.push_back(i);
  }

  // Numbers the model outputs: expensive objectives first, expensive constraints after them, each
  // in problem order. With objective costs {1, 0} and constraint costs {1, 1}, objective 0 is
  // output 0 and the constraints are outputs 1 and 2. The model must order its responses the same
  // way, and the row arithmetic for expensive constraints relies on it.
  int32_t outputs = 0;
  if (m_ > 0) {
    std::vector<int32_t> costs(size_t(m_), 0);
    // Unless the problem says otherwise a response has linearity 2, the most general class here; 0
    // is the one value that leaves cheapResponsesLinear_ set.
    std::vector<int32_t> linearity(size_t(m_), 2);
    objectivesCheapMask_.assign(size_t(m_), 1);
    p.defineObjectivesCosts(costs.data());
    p.defineObjectivesLinearity(linearity.data());
    for (int32_t j = 0; j < m_; ++j) {
      if (linearity[size_t(j)] < 0 || linearity[size_t(j)] > 2)
        throw InvalidProblem("Illegal objective function linearity type");
      if (costs[size_t(j)] == 1) {
        objectiveSources_.push_back({false, outputs++});
        --cheapObjectivesCount_;
        objectivesCheapMask_[size_t(j)] = 0;
      } else if (costs[size_t(j)] == 0) {
        objectiveSources_.push_back({true, j});
        if (linearity[size_t(j)] != 0) cheapResponsesLinear_ = false;
      } else {
        throw InvalidProblem("Illegal objective cost");
      }
    }
    // In this one case the value comes from a single cheap function with no prediction involved,
    // so the linearity declared by the user can be handed on to the solver.
    if (m_ == 1 && objectiveSources_[0].cheap && mode_ == NORMAL && type_ == SM) objectiveLinearity_ = linearity[0];
  }

  if (k_ > 0) {
    constraintsCheapMask_.assign(size_t(k_), 1);
    Eigen::VectorXd cl = Eigen::VectorXd::Constant(k_, -kFlt);
    Eigen::VectorXd cu = Eigen::VectorXd::Constant(k_, kFlt);
    p.defineConstraintsBounds(cl.data(), cu.data());
    // A constraint without a finite side is refused, which guarantees that an expensive constraint
    // adds at least one entry to expensive_.
    for (int32_t j = 0; j < k_; ++j)
      if (cl[j] < -kFlt || cu[j] > kFlt || (nearEqual(cl[j], -kFlt) && nearEqual(cu[j], kFlt)))
        throw InvalidProblem("Illegal constraints bounds");
    std::vector<int32_t> linearity(size_t(k_), 2);
    p.defineConstraintsLinearity(linearity.data());
    for (int32_t j = 0; j < k_; ++j)
      if (linearity[size_t(j)] < 0 || linearity[size_t(j)] > 2)
        throw InvalidProblem("Illegal constraints functions linearity types");
    std::vector<int32_t> costs(size_t(k_), 0);
    p.defineConstraintsCosts(costs.data());
    for (int32_t j = 0; j < k_; ++j) {
      if (costs[size_t(j)] == 1) {
        const int32_t output = outputs++;
        // Each finite side becomes its own entry, with sign +1 for a lower and -1 for an upper
        // bound, so that sign * (prediction - bound) >= 0 means satisfied on either side. The two
        // sides of one constraint must stay adjacent, lower first: computeObjective pairs
        // neighbours that share an output index.
        if (!nearEqual(cl[j], -kFlt)) expensive_.push_back({cl[j], +1, j, output, 0.0});
        if (!nearEqual(cu[j], kFlt)) expensive_.push_back({cu[j], -1, j, output, 0.0});
        constraintsCheapMask_[size_t(j)] = 0;
      } else if (costs[size_t(j)] == 0) {
        cheap_.push_back({cl[j], cu[j], linearity[size_t(j)], j});
        if (linearity[size_t(j)] != 0) cheapResponsesLinear_ = false;
      } else {
        throw InvalidProblem("Illegal constraints cost");
      }
    }
  }

  // In global restoration the objective is the violation of the expensive constraints, so at least
  // one is required, and a criterion passed by the caller is replaced.
  if (mode_ == GLOBAL_FRP) {
    if (expensive_.empty()) throw InvalidProblem("GLOBAL_FRP requested for problem without expensive constraints");
    criterion_ = std::make_shared<sbocriteria::MaximalValue>(false);
  } else if (mode_ == LOCAL_FRP) {
    // Without a DoE criterion, local restoration minimises a scaled squared distance to the
    // starting guess. That function is quadratic, hence linearity 1, and needs neither a criterion
    // nor error predictions.
    if (!doeCriterion_) objectiveLinearity_ = 1;
    criterion_.reset();
    type_ = SM;
  } else {
    // Improvement and DoE types work from the predicted error of an objective, which a cheap
    // objective does not have.
    if (type_ != SM && cheapObjectivesCount_ == m_)
      throw InvalidProblem("PI/EI/DOE type requested for cheap objectives");
    if (m_ == 1 && !criterion_) criterion_ = std::make_shared<sbocriteria::Linear>(Eigen::VectorXd::Ones(1));
  }

  // These helpers read mode_, type_, expensive_ and the cheap objective count, so they may be
  // called only now that all four are settled.
  const bool needP = objectivePredictionsNeeded() || constraintPredictionsNeeded();
  const bool needE = objectiveErrorsNeeded() || constraintPredictionsNeeded();
  if ((needP || needE) && model_->archiveSize() == 0) throw InvalidProblem("Empty model on input");

  // A point where the model answers.
  Eigen::VectorXd x0 = Eigen::VectorXd::Zero(n_);
  // Looks for a point where the model gives usable answers, because the gradient probes below are
  // run there. Attempt 0 takes the user's guess, or the origin if there is none, and up to five
  // random shifts follow.
  bool found = false;
  for (int attempt = 0; attempt <= 5 && !found; ++attempt) {
    if (attempt == 0) {
      std::vector<double> guess(size_t(n_), 0.0);
      if (p.defineInitialGuess(guess.data())) x0 = Eigen::Map<Eigen::VectorXd>(guess.data(), n_);
    } else {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Initial point is undefined, trying random shift %1%") % attempt);
      MyRandomGenerator generator(attempt, 1);
      // Shifts add up from one attempt to the next, as x0 is not reset. The step is at most a
      // quarter of the variable's range and at most 1: a range of 2 gives 0.5, a range of 100
      // gives 1.
      for (int32_t i = 0; i < n_; ++i)
        x0[i] += (2 * generator.uniform() - 1) * std::min(1.0, 0.25 * std::fabs(upper_[i] - lower_[i]));
    }
    x0 = x0.cwiseMax(lower_).cwiseMin(upper_);
    // If nothing will be asked of the model, any point inside the bounds will do.
    if (!needP && !needE) {
      found = true;
      break;
    }
    // NAN_INF means that only this point is bad and another is tried. An interruption ends the
    // search with the current point, since more model calls would be pointless. Other failures
    // would recur elsewhere and therefore throw.
    bool rejected = false;
    if (needP) {
      Eigen::VectorXd P;
      const Status st = model_->calcValues(x0, P);
      if (st == SurrogateModelInterface::NAN_INF) {
        rejected = true;
      } else if (st == SurrogateModelInterface::INTERRUPTED) {
        interrupted_ = true;
        found = true;
        break;
      } else if (st != SurrogateModelInterface::SUCCESS) {
        throw InvalidProblem(std::string("Model is unable to evaluate responses, status ") + st.toString());
      }
    }
    if (!rejected && needE) {
      Eigen::VectorXd E;
      const Status st = model_->calcErrors(x0, E);
      if (st == SurrogateModelInterface::NAN_INF) {
        rejected = true;
      } else if (st == SurrogateModelInterface::INTERRUPTED) {
        interrupted_ = true;
      } else if (st == SurrogateModelInterface::NOT_AVAILABLE) {
        // A model without error estimates is still usable for SM, which works on predictions
        // alone. Clearing errorsAvailable_ makes setConstraintsMode refuse the probabilistic
        // constraints later.
        if (type_ != SM) throw Exception("PI/EI/DOE problem type is illegal for model without error predictions");
        errorsAvailable_ = false;
      } else if (st != SurrogateModelInterface::SUCCESS) {
        throw InvalidProblem(std::string("Model is unable to evaluate errors, status ") + st.toString());
      }
    }
    found = !rejected;
  }
  if (!found) throw NaN_Inf_Problem("Unable to find well-defined initial point");

  // Gradients.
  auto cheapPattern = [&](bool objectives, std::vector<int32_t>& rows, std::vector<int32_t>& columns) {
    int32_t count = 0;
    const int32_t* mask = objectives ? objectivesCheapMask_.data() : constraintsCheapMask_.data();
    if (objectives)
      p.evaluateObjectivesGradients(x0.data(), &count, nullptr, nullptr, nullptr, mask, SampleIteratorPtr());
    else
      p.evaluateConstraintsGradients(x0.data(), &count, nullptr, nullptr, nullptr, mask, SampleIteratorPtr());
    if (count <= 0) return false;
    rows.assign(size_t(count), -1);
    columns.assign(size_t(count), -1);
    if (objectives)
      p.evaluateObjectivesGradients(x0.data(), &count, rows.data(), columns.data(), nullptr, mask, SampleIteratorPtr());
    else
      p.evaluateConstraintsGradients(x0.data(), &count, rows.data(), columns.data(), nullptr, mask,
                                     SampleIteratorPtr());
    if (!isValidSparsityPattern(objectives ? m_ : k_, n_, count, rows.data(), columns.data()))
      throw InvalidProblem(objectives ? "Underlying problem provides WRONG definition of cheap objectives gradients"
                                      : "Underlying problem provides WRONG definition of cheap constraints gradients");
    return true;
  };
  // Tries the gradient calls once at x0 and returns false if a required one fails, so the solver
  // is never promised derivatives the model cannot give. Error gradients are not demanded from a
  // model already known to have no errors.
  auto modelGradients = [&](bool needed, bool errorsToo, const char* what) {
    SurrogateModelInterface::Jacobian J;
    if (needed) {
      const Status st = model_->calcGradients(x0, J);
      if (st != SurrogateModelInterface::SUCCESS) {
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat(
                    "Underlying model does not provide response derivatives [status %1%], %2%") %
                    st.toString() % what);
        return false;
      }
    }
    if (errorsToo && errorsAvailable_) {
      const Status st = model_->calcErrorGradients(x0, J);
      if (st != SurrogateModelInterface::SUCCESS) {
        logInfo(
            logger_, loggerData_,
            qv::toolbox::text::classicFormat("Underlying model does not provide error derivatives [status %1%], %2%") %
                st.toString() % what);
        return false;
      }
    }
    return true;
  };
  // The distance used in local restoration has a closed-form gradient, but no gradient is computed
  // through a DoE criterion, so both DoE cases switch it off. Otherwise every ingredient, cheap
  // and predicted, must be differentiable, as one missing part would make the sum wrong.
  if (objectiveGradientsEnabled_) {
    if (mode_ == LOCAL_FRP) {
      objectiveGradientsEnabled_ = !doeCriterion_;
    } else if (type_ == DOE && m_ > 0) {
      objectiveGradientsEnabled_ = false;
    } else {
      if (cheapObjectivesCount_ > 0 && !cheapPattern(true, objectivePatternRows_, objectivePatternColumns_))
        objectiveGradientsEnabled_ = false;
      if (objectiveGradientsEnabled_ &&
          !modelGradients(objectivePredictionsNeeded(), objectiveErrorsNeeded(), "objective gradient disabled"))
        objectiveGradientsEnabled_ = false;
    }
  }
  if (constraintsGradientsEnabled_) {
    if (!cheap_.empty() && !cheapPattern(false, constraintPatternRows_, constraintPatternColumns_))
      constraintsGradientsEnabled_ = false;
    const bool needed = constraintPredictionsNeeded();
    if (constraintsGradientsEnabled_ && !modelGradients(needed, needed, "constraints gradients disabled"))
      constraintsGradientsEnabled_ = false;
    // Maps a constraint index of the user problem to its row among the cheap constraints.
    // computeConstraints needs this to place gradient entries that arrive with the user's
    // numbering.
    if (constraintsGradientsEnabled_)
      for (size_t q = 0; q < cheap_.size(); ++q) cheapConstraintPosition_[cheap_[q].constraintIndex] = int32_t(q);
  }

  // The solver may evaluate cheap functions at fractional values of integer variables. That is
  // accepted if those functions are linear or the problem declares itself relaxed. Cheap
  // objectives do not count in local restoration, where they are not evaluated.
  const bool cheapInPlay = (cheapObjectivesCount_ > 0 && mode_ != LOCAL_FRP) || !cheap_.empty();
  if (!integerVariables_.empty() && !cheapResponsesLinear_ && !p.isIntegerRelaxed() && cheapInPlay)
    throw UnsupportedProblem("Invalid usage: PI expects to have proper integer relaxation support");
}

ProbabilityImprovementProblem::~ProbabilityImprovementProblem() = default;

// In global restoration the expensive constraints enter through the objective, so their
// predictions are counted here and not in constraintPredictionsNeeded().
bool ProbabilityImprovementProblem::objectivePredictionsNeeded() const {
  return mode_ == GLOBAL_FRP || (mode_ == NORMAL && cheapObjectivesCount_ < m_);
}
bool ProbabilityImprovementProblem::constraintPredictionsNeeded() const {
  return mode_ != GLOBAL_FRP && !expensive_.empty();
}
bool ProbabilityImprovementProblem::objectiveErrorsNeeded() const { return mode_ != LOCAL_FRP && type_ != SM; }

// Decides whether a point may be recorded as a result. A negative integerRadius_ switches integer
// handling off and lets every point pass; otherwise 3.00000005 counts as integral and 3.001 does
// not. NaN and infinite coordinates are refused.
bool ProbabilityImprovementProblem::integral(const Eigen::VectorXd& x) const {
  if (integerRadius_ < 0) return true;
  for (const int32_t i : integerVariables_)
    if (!finite(x[i]) || std::fabs(x[i] - std::rint(x[i])) > kIntegerTolerance) return false;
  return true;
}

bool ProbabilityImprovementProblem::isInterrupted() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(interruptLock_);
  return interrupted_;
}

// Description.

void ProbabilityImprovementProblem::defineVariablesTypes(int32_t* types) {
  std::fill(types, types + n_, 0);
  if (integerRadius_ >= 0)
    for (const int32_t i : integerVariables_) types[i] = 1;
}

void ProbabilityImprovementProblem::defineVariablesResolution(double* resolution) {
  problem_->defineVariablesResolution(resolution);
}
void ProbabilityImprovementProblem::defineVariablesTolerance(double* tolerance) {
  problem_->defineVariablesTolerance(tolerance);
}

// Intersects the problem's box with the current search box and, for integer variables, with a
// neighbourhood of the starting guess. A guess of 2.5 with radius 1 gives floor 2 - 1 = 1 and ceil
// 3 + 1 = 4, hence [1, 4]. The guess therefore has to be set before the solver asks for bounds.
void ProbabilityImprovementProblem::defineBounds(double* lower, double* upper) {
  Eigen::Map<Eigen::VectorXd> lo(lower, n_), up(upper, n_);
  lo = lower_;
  up = upper_;
  {
    boost::shared_lock<qx::opt::SharedMutex> lock(searchBoundsLock_);
    // A search bound whose size is not n_ counts as not set and is skipped.
    if (searchLower_.size() == n_) lo = lo.cwiseMax(searchLower_);
    if (searchUpper_.size() == n_) up = up.cwiseMin(searchUpper_);
  }
  const auto& g = threadState().initialGuess;
  if (integerRadius_ >= 0 && g.size() == size_t(n_))
    for (const int32_t i : integerVariables_) {
      lo[i] = std::max(lo[i], std::floor(g[size_t(i)]) - integerRadius_);
      up[i] = std::min(up[i], std::ceil(g[size_t(i)]) + integerRadius_);
    }
}

// A guess fetched from the user problem is kept in the workspace. This has side effects: later
// calls to defineBounds() centre the integer neighbourhood on it, and local restoration measures
// its distance from it.
bool ProbabilityImprovementProblem::defineInitialGuess(double* x) {
  auto& ws = threadState();
  if (!ws.initialGuess.empty()) {
    std::copy(ws.initialGuess.begin(), ws.initialGuess.end(), x);
    return true;
  }
  if (problem_->defineInitialGuess(x)) {
    ws.initialGuess.assign(x, x + n_);
    return true;
  }
  return false;
}

// The user problem has a say only if some of its cheap functions are really going to be evaluated.
bool ProbabilityImprovementProblem::querySupport() {
  const bool cheapInPlay = (mode_ != LOCAL_FRP && cheapObjectivesCount_ > 0) || !cheap_.empty();
  return cheapInPlay && problem_->querySupport();
}

// The row count depends on the mode. With one cheap and one two-sided expensive constraint it is 1
// in global restoration, 2 in SM mode (one row per constraint) and 3 otherwise (one row per finite
// side). Switching the mode between sizing an array and filling it would break the layout.
int32_t ProbabilityImprovementProblem::constraintsCount() {
  const int32_t c = int32_t(cheap_.size());
  if (mode_ == GLOBAL_FRP) return c;
  if (threadState().smConstraintsMode) return k_;
  return c + int32_t(expensive_.size());
}

void ProbabilityImprovementProblem::defineConstraintsBounds(double* lower, double* upper) {
  const int32_t c = int32_t(cheap_.size());
  for (int32_t q = 0; q < c; ++q) {
    lower[q] = cheap_[size_t(q)].lowerBound;
    upper[q] = cheap_[size_t(q)].upperBound;
  }
  if (mode_ == GLOBAL_FRP) return;
  const int32_t expensiveObjectives = m_ - cheapObjectivesCount_;
  if (threadState().smConstraintsMode) {
    for (const auto& e : expensive_) {
      // Constraint outputs follow the expensive objectives, so their number is subtracted. With 1
      // cheap constraint, 2 expensive objectives and output 3 the row is 1 + 3 - 2 = 2. For a
      // one-sided constraint only the finite side is written, and the caller's prefilled value
      // stands on the other.
      const int32_t q = c + e.outputIndex - expensiveObjectives;
      if (e.sign > 0)
        lower[q] = e.bound + e.margin;
      else
        upper[q] = e.bound - e.margin;
    }
  } else {
    // Here a row holds the probability that one side is satisfied, so a threshold of 0.05 asks for
    // at least 0.95.
    for (size_t j = 0; j < expensive_.size(); ++j) {
      lower[c + int32_t(j)] = 1.0 - probabilityThreshold_;
      upper[c + int32_t(j)] = kFlt;
    }
  }
}

void ProbabilityImprovementProblem::defineConstraintsLinearity(int32_t* linearity) {
  const int32_t c = int32_t(cheap_.size());
  for (int32_t q = 0; q < c; ++q) linearity[q] = cheap_[size_t(q)].linearity;
  if (mode_ == GLOBAL_FRP) return;
  // Model-based rows are declared with the general class even when the user's constraint is
  // linear, because neither a prediction nor a probability need be linear.
  std::fill(linearity + c, linearity + constraintsCount(), 2);
}

void ProbabilityImprovementProblem::defineConstraintsCosts(int32_t* costs) {
  // To the inner solver all constraints are cheap, since the costly ones have been replaced by the
  // model.
  std::fill(costs, costs + constraintsCount(), 0);
}

// Responses.

// The gradients are asked first: a model that keeps its last predictions computes the values,
// errors and gradients at x in that one pass and serves the value and error queries from it,
// where a values-first order would cost a values-only pass more at every new point.
bool ProbabilityImprovementProblem::predict(const Eigen::VectorXd& x, bool errors, Eigen::VectorXd& P,
                                            Eigen::VectorXd& E, Eigen::MatrixXd* dP, Eigen::MatrixXd* dE) const {
  // A false return may leave some outputs already filled, so callers must discard them all. E and
  // dE are written only if errors are requested.
  SurrogateModelInterface::Jacobian J;
  if (dP) {
    if (model_->calcGradients(x, J) != SurrogateModelInterface::SUCCESS) return false;
    *dP = Eigen::MatrixXd(J);
  }
  if (model_->calcValues(x, P) != SurrogateModelInterface::SUCCESS) return false;
  if (!errors) return true;
  if (model_->calcErrors(x, E) != SurrogateModelInterface::SUCCESS) return false;
  if (dE) {
    if (model_->calcErrorGradients(x, J) != SurrogateModelInterface::SUCCESS) return false;
    *dE = Eigen::MatrixXd(J);
  }
  return true;
}

void ProbabilityImprovementProblem::evaluateObjectives(const double* x, double* out, const int32_t*,
                                                       SampleIteratorPtr) {
  // After an interruption NaN is returned at once, without touching the model or the user problem.
  if (isInterrupted()) {
    out[0] = kNaN;
    return;
  }
  out[0] = computeObjective(Eigen::Map<const Eigen::VectorXd>(x, n_), nullptr);
}

void ProbabilityImprovementProblem::evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                                int32_t* columns, double* values, const int32_t*,
                                                                SampleIteratorPtr) {
  // The same protocol the constructor uses on the user problem: without arrays only the nonzero
  // count is returned, with index arrays the pattern, and with a value array the numbers. A count
  // of 0 tells the solver that there are no analytic gradients. The pattern is dense with a single
  // row.
  if (!values) {
    if (!rows && !columns) {
      *nonZeros = analyticDerivativesAllowed_ && objectiveGradientsEnabled_ ? n_ : 0;
      return;
    }
    for (int32_t i = 0; i < n_; ++i) {
      if (rows) rows[i] = 0;
      if (columns) columns[i] = i;
    }
    return;
  }
  Eigen::VectorXd g(n_);
  computeObjective(Eigen::Map<const Eigen::VectorXd>(x, n_), &g);
  Eigen::Map<Eigen::VectorXd>(values, n_) = g;
}

void ProbabilityImprovementProblem::evaluateConstraints(const double* x, double* out, const int32_t*,
                                                        SampleIteratorPtr) {
  if (isInterrupted()) {
    std::fill(out, out + constraintsCount(), kNaN);
    return;
  }
  computeConstraints(Eigen::Map<const Eigen::VectorXd>(x, n_), out, nullptr);
}

void ProbabilityImprovementProblem::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                                 int32_t* columns, double* values, const int32_t*,
                                                                 SampleIteratorPtr) {
  const int32_t r = constraintsCount();
  if (!values) {
    if (!rows && !columns) {
      *nonZeros = analyticDerivativesAllowed_ && constraintsGradientsEnabled_ ? r * n_ : 0;
      return;
    }
    // Entries run column by column: with 3 rows, row 2 of variable 1 lands at 1 * 3 + 2 = 5. This
    // must match Eigen's column-major storage, as the values are copied out below through a plain
    // matrix map.
    for (int32_t i = 0; i < n_; ++i)
      for (int32_t j = 0; j < r; ++j) {
        if (rows) rows[i * r + j] = j;
        if (columns) columns[i * r + j] = i;
      }
    return;
  }
  // computeConstraints always writes the values as well, so they need somewhere to go.
  std::vector<double> scratch(static_cast<size_t>(r), 0.0);
  Eigen::MatrixXd J(r, n_);
  computeConstraints(Eigen::Map<const Eigen::VectorXd>(x, n_), scratch.data(), &J);
  Eigen::Map<Eigen::MatrixXd>(values, r, n_) = J;
}

// Keeps the smaller value, and on a tie the earlier point. The test for a wrong size or an empty
// value makes the first candidate after a reset win unconditionally.
void ProbabilityImprovementProblem::recordBest(ThreadWorkspace& ws, const Eigen::VectorXd& x, double value) {
  if (ws.bestPoint.size() != size_t(n_) || ws.bestValue.empty() || ws.bestValue[0] > value) {
    ws.bestPoint.assign(x.data(), x.data() + n_);
    ws.bestValue.assign(1, value);
  }
}

// Fills the constraint rows and, if asked, a gradient already sized constraintsCount() by n_. The
// return value covers the cheap constraints only; violations of the expensive ones affect just the
// records kept at the end. Those records are why a plain evaluation has side effects.
bool ProbabilityImprovementProblem::computeConstraints(const Eigen::VectorXd& x, double* out,
                                                       Eigen::MatrixXd* gradient) {
  if (gradient) gradient->setZero();
  const int32_t c = int32_t(cheap_.size());
  double g = 0.0;
  if (c > 0) {
    // The user problem writes by its own constraint numbering, so the buffer spans all k_
    // constraints although the mask requests the cheap ones.
    std::vector<double> all(size_t(k_), 0.0);
    problem_->evaluateConstraints(x.data(), all.data(), constraintsCheapMask_.data(), SampleIteratorPtr());
    for (int32_t q = 0; q < c; ++q) {
      const auto& cc = cheap_[size_t(q)];
      const double v = all[size_t(cc.constraintIndex)];
      out[q] = v;
      // The violation is relative to the bound, but never divided by less than 1: 12 against an
      // upper bound of 10 gives 0.2, and so does 0.7 against 0.5. Satisfied sides are negative and
      // leave g at its starting 0.
      g = std::max(g, std::max((v - cc.upperBound) / std::max(std::fabs(cc.upperBound), 1.0),
                               (cc.lowerBound - v) / std::max(std::fabs(cc.lowerBound), 1.0)));
      // std::max keeps its first argument when compared with NaN, so an undefined value would
      // vanish without this line. For the same reason g, once NaN, stays NaN through the remaining
      // constraints.
      if (std::isnan(v)) g = kNaN;
    }
    if (gradient && !constraintPatternRows_.empty()) {
      std::vector<double> values(constraintPatternRows_.size(), 0.0);
      int32_t count = int32_t(values.size());
      std::vector<int32_t> rows = constraintPatternRows_, columns = constraintPatternColumns_;
      problem_->evaluateConstraintsGradients(x.data(), &count, rows.data(), columns.data(), values.data(),
                                             constraintsCheapMask_.data(), SampleIteratorPtr());
      for (size_t e = 0; e < values.size(); ++e) {
        const auto it = cheapConstraintPosition_.find(rows[e]);
        if (it != cheapConstraintPosition_.end()) (*gradient)(it->second, columns[e]) = values[e];
      }
    }
  }
  const bool cheapOk = finite(g) && g <= constraintsTolerance_;
  // Global restoration stops here with only the cheap rows written. computeObjective relies on
  // this twice: its scratch array has just that size, and the call back into computeObjective
  // further down is never reached, so the two cannot recurse endlessly.
  if (mode_ == GLOBAL_FRP) return cheapOk;

  auto& ws = threadState();
  double h = 0.0;
  if (!expensive_.empty()) {
    Eigen::VectorXd P, E;
    Eigen::MatrixXd dP, dE;
    const bool sm = ws.smConstraintsMode;
    const int32_t r = constraintsCount();
    // When the model fails, the cheap values stay valid but the whole gradient becomes NaN, cheap
    // rows included, and the point is not recorded.
    if (!predict(x, !sm, P, E, gradient ? &dP : nullptr, gradient && !sm ? &dE : nullptr)) {
      logError(logger_, loggerData_, "Surrogate model call FAILED! Pretending we got UNDEFINED responses");
      std::fill(out + c, out + r, kNaN);
      if (gradient) gradient->setConstant(kNaN);
      return cheapOk;
    }
    const int32_t expensiveObjectives = m_ - cheapObjectivesCount_;
    if (sm) {
      // Both sides of a two-sided constraint write the same row with the same prediction; only the
      // violation differs, and h keeps the larger.
      for (const auto& e : expensive_) {
        const int32_t o = e.outputIndex;
        const int32_t q = c + o - expensiveObjectives;
        out[q] = P[o];
        if (gradient) gradient->row(q) = dP.row(o);
        const double b = e.effectiveBound();
        const double term = (b - P[o]) * e.sign / std::max(std::fabs(b), 1.0);
        if (term > h) h = term;
      }
    } else {
      const StandardNormal normal;
      for (size_t j = 0; j < expensive_.size(); ++j) {
        const auto& e = expensive_[j];
        const int32_t o = e.outputIndex;
        const double b = e.effectiveBound();
        const double sigma = std::fabs(E[o]);
        // z is the distance to the bound in standard deviations, positive on the feasible side.
        // For a lower bound of 2, a prediction of 3 and an error of 1, z is 1 and the probability
        // about 0.84; for an upper bound of 2 it is -1 and about 0.16.
        const double z = e.sign * (P[o] - b) / sigma;
        const double pj = finite(-e.sign * b) && finite(z) ? normal.cdf(z) : kNaN;
        out[c + int32_t(j)] = pj;
        // Chain rule for cdf(z): both the prediction and the error depend on x, and the derivative
        // of 1/sigma contributes the term with -z.
        if (gradient) gradient->row(c + int32_t(j)) = (normal.pdf(z) / sigma) * (e.sign * dP.row(o) - z * dE.row(o));
        const double term = 1.0 - probabilityThreshold_ - pj;
        if (term > h) h = term;
      }
    }
  }

  const double worst = std::max(g, h);
  // Only defined, integral points are worth remembering. If all constraints hold within the
  // tolerance, the objective is evaluated too and the point competes for best.
  if (finite(worst) && !std::isnan(g) && integral(x)) {
    if (worst <= constraintsTolerance_) {
      const double v = computeObjective(x, nullptr);
      if (finite(v)) recordBest(ws, x, v);
    }
    // The two constraint modes measure h on different scales, a probability shortfall or a
    // relative violation, so they keep separate records.
    const size_t index = ws.smConstraintsMode ? 1 : 0;
    // One thread at a time can hold an upgrade lock, so no other update slips in between this
    // comparison and the write, while readers stay blocked only during the write itself.
    boost::upgrade_lock<qx::opt::SharedMutex> lock(leastViolationLock_);
    auto& record = leastViolation_[index];
    // Records are ordered by cheap violation first, with the expensive one as tie-break: (0, 0.3)
    // gives way to (0, 0.1) but not to (0.2, 0).
    if (record.point.size() != size_t(n_) || g < record.violations[0] ||
        (nearEqual(g, record.violations[0]) && h < record.violations[1])) {
      boost::upgrade_to_unique_lock<qx::opt::SharedMutex> write(lock);
      record.point.assign(x.data(), x.data() + n_);
      record.violations = {{g, h}};
    }
  }
  return cheapOk;
}

// Returns a value to be minimised, so quantities that should grow are negated. Local restoration
// returns early, normal mode returns the criterion value, and global restoration goes on to the
// constraint violation, the only path that updates the best point here.
double ProbabilityImprovementProblem::computeObjective(const Eigen::VectorXd& x, Eigen::VectorXd* gradient) {
  if (gradient) gradient->setZero(n_);
  auto& ws = threadState();
  if (mode_ == LOCAL_FRP) {
    if (doeCriterion_) return -doeCriterion_->evaluate(x, 0.0, 0.0, targetIndex_);
    // Without a starting guess there is nothing to stay close to, so the objective is constant and
    // its gradient remains zero.
    if (ws.initialGuess.size() != size_t(n_)) return 0.0;
    const Eigen::Map<const Eigen::VectorXd> g(ws.initialGuess.data(), n_);
    // Scales the distance by the size of the guess, but never enlarges it. For a guess of (3, 4)
    // the factor is 1/25, so x = (3, 9) costs 0.5 * 25 / 25 = 0.5.
    const double kappa = 1.0 / std::max(g.squaredNorm(), 1.0);
    if (gradient) *gradient = kappa * (x - g);
    return 0.5 * kappa * (x - g).squaredNorm();
  }

  auto fail = [&] {
    logError(logger_, loggerData_, "Surrogate model call FAILED! Pretending we got UNDEFINED response");
    if (gradient) gradient->setConstant(kNaN);
    return kNaN;
  };
  const bool errors = type_ != SM;
  Eigen::VectorXd P, E;
  Eigen::MatrixXd dP, dE;
  // Global restoration needs the model even when all objectives are cheap, because the constraint
  // predictions come from the same call.
  if (mode_ == GLOBAL_FRP || cheapObjectivesCount_ < m_) {
    if (!predict(x, errors, P, E, gradient ? &dP : nullptr, gradient && errors ? &dE : nullptr)) return fail();
  }
  // Rebuilds the objective vector in the user's order, with cheap entries from the user problem
  // and the others from the model outputs named in objectiveSources_.
  Eigen::VectorXd y = Eigen::VectorXd::Zero(m_);
  Eigen::MatrixXd dy = Eigen::MatrixXd::Zero(m_, n_);
  if (cheapObjectivesCount_ > 0) {
    std::vector<double> values(size_t(m_), 0.0);
    problem_->evaluateObjectives(x.data(), values.data(), objectivesCheapMask_.data(), SampleIteratorPtr());
    for (int32_t j = 0; j < m_; ++j)
      if (objectiveSources_[size_t(j)].cheap) y[j] = values[size_t(j)];
    if (gradient && !objectivePatternRows_.empty()) {
      std::vector<double> g(objectivePatternRows_.size(), 0.0);
      int32_t count = int32_t(g.size());
      std::vector<int32_t> rows = objectivePatternRows_, columns = objectivePatternColumns_;
      problem_->evaluateObjectivesGradients(x.data(), &count, rows.data(), columns.data(), g.data(),
                                            objectivesCheapMask_.data(), SampleIteratorPtr());
      for (size_t e = 0; e < g.size(); ++e)
        if (rows[e] >= 0 && rows[e] < m_ && objectiveSources_[size_t(rows[e])].cheap) dy(rows[e], columns[e]) = g[e];
    }
  }
  for (int32_t j = 0; j < m_; ++j) {
    const auto& s = objectiveSources_[size_t(j)];
    if (s.cheap) continue;
    y[j] = P[s.index];
    if (gradient) dy.row(j) = dP.row(s.index);
  }

  Eigen::VectorXd dq;
  double q = 0.0;
  // In global restoration the combined objective plays a minor part: it breaks ties between
  // recorded points and adds a small term to the returned value.
  Eigen::VectorXd gq = Eigen::VectorXd::Zero(n_);
  if (mode_ == GLOBAL_FRP && m_ > 0) {
    q = criterion_->mean(y, gradient ? &dq : nullptr);
    if (gradient) gq = dy.transpose() * dq;
  }

  double w = 0.0;
  Eigen::VectorXd gw = Eigen::VectorXd::Zero(n_);
  if (m_ > 0 && mode_ == NORMAL) {
    if (cheapObjectivesCount_ == m_ || type_ == SM) {
      Eigen::VectorXd dw;
      w = criterion_->mean(y, gradient ? &dw : nullptr);
      if (gradient) gw = dy.transpose() * dw;
    } else if (type_ == DOE) {
      const int32_t i = objectiveSources_[size_t(std::clamp(targetIndex_, 0, m_ - 1))].index;
      w = -doeCriterion_->evaluate(x, P[i], E[i], targetIndex_);
    } else {
      // Cheap objectives keep an error of zero, since their values are known exactly.
      Eigen::VectorXd sigma = Eigen::VectorXd::Zero(m_);
      Eigen::MatrixXd dsigma = Eigen::MatrixXd::Zero(m_, n_);
      for (int32_t j = 0; j < m_; ++j) {
        const auto& s = objectiveSources_[size_t(j)];
        if (s.cheap) continue;
        sigma[j] = E[s.index];
        if (gradient) dsigma.row(j) = dE.row(s.index);
      }
      Eigen::VectorXd dMean, dSigma;
      Eigen::VectorXd* pm = gradient ? &dMean : nullptr;
      Eigen::VectorXd* ps = gradient ? &dSigma : nullptr;
      double value;
      if (type_ == PI)
        value = kind_ == CANONICAL ? criterion_->probabilityOfImprovement(target_, y, sigma, pm, ps)
                                   : criterion_->standardizedImprovement(target_, y, sigma, pm, ps);
      else
        value = kind_ == CANONICAL ? criterion_->expectedImprovement(target_, y, sigma, pm, ps)
                                   : criterion_->robustExpectedImprovement(target_, y, sigma, pm, ps);
      // Improvement is to be maximised while the solver minimises, hence the sign change here and
      // in the gradient.
      w = -value;
      if (gradient) gw = -(dy.transpose() * dMean + dsigma.transpose() * dSigma);
    }
  } else if (mode_ == GLOBAL_FRP) {
    w = q;
  }
  if (mode_ == NORMAL) {
    if (gradient) *gradient = gw;
    return w;
  }

  // Feasibility restoration over the whole space: the violation of the expensive constraints.
  double V = -kFlt;
  Eigen::VectorXd gV = Eigen::VectorXd::Zero(n_);
  const int32_t expensiveObjectives = m_ - cheapObjectivesCount_;
  // V is the largest relative violation less the tolerance, so V <= 0 means that all expensive
  // constraints are predicted to hold. The gradient is that of the worst constraint alone and can
  // jump where another one takes over.
  if (type_ == SM || ws.smConstraintsMode) {
    for (const auto& e : expensive_) {
      const double b = e.effectiveBound();
      const double f = std::max(std::fabs(b), 1.0);
      const double term = (b - P[e.outputIndex]) * e.sign / f - constraintsTolerance_;
      if (term > V) {
        V = term;
        if (gradient) gV = -(e.sign / f) * dP.row(e.outputIndex).transpose();
      }
    }
  } else {
    SBOCriterionInterface::Distributions distributions;
    std::vector<int32_t> outputsOf;
    for (size_t j = 0; j < expensive_.size(); ++j) {
      const auto& e = expensive_[j];
      const int32_t o = e.outputIndex;
      // Two neighbouring entries with the same output are the lower and upper side of one
      // constraint. They share one random variable, so they form one distribution, and the extra
      // increment skips the partner. outputsOf remembers which model output each distribution came
      // from, as the gradient sum below needs it.
      if (j + 1 < expensive_.size() && expensive_[j + 1].outputIndex == o) {
        distributions.push_back(std::make_shared<TwoSidedConstraintCDF>(
            P[o], E[o], constraintsTolerance_, e.effectiveBound(), expensive_[j + 1].effectiveBound()));
        ++j;
      } else {
        distributions.push_back(
            std::make_shared<OneSidedConstraintCDF>(P[o], E[o], constraintsTolerance_, e.effectiveBound(), e.sign > 0));
      }
      outputsOf.push_back(o);
    }
    (void)expensiveObjectives;
    Eigen::VectorXd dValue, dError;
    Eigen::VectorXd* pv = gradient ? &dValue : nullptr;
    Eigen::VectorXd* pe = gradient ? &dError : nullptr;
    double u;
    if (type_ == PI)
      u = kind_ == CANONICAL ? criterion_->probabilityOfImprovement(target_, distributions, pv, pe)
                             : criterion_->standardizedImprovement(target_, distributions, pv, pe);
    else
      u = kind_ == CANONICAL ? criterion_->expectedImprovement(target_, distributions, pv, pe)
                             : criterion_->robustExpectedImprovement(target_, distributions, pv, pe);
    V = -u;
    if (gradient)
      for (size_t d = 0; d < outputsOf.size(); ++d)
        gV -= dValue[Eigen::Index(d)] * dP.row(outputsOf[d]).transpose() +
              dError[Eigen::Index(d)] * dE.row(outputsOf[d]).transpose();
  }

  // A candidate must also satisfy the cheap constraints. Violations closer than the tolerance
  // count as equal and the lower objective value w decides; otherwise the smaller V wins. V is
  // stored without the small objective term added below.
  if (finite(V) && integral(x)) {
    bool qualifies = true;
    if (!cheap_.empty()) {
      std::vector<double> scratch(cheap_.size(), 0.0);
      qualifies = computeConstraints(x, scratch.data(), nullptr);
    }
    if (qualifies) {
      bool replace;
      if (ws.bestPoint.size() != size_t(n_) || ws.bestValue.empty())
        replace = true;
      else if (m_ > 0 && std::fabs(V - ws.bestValue[0]) <= constraintsTolerance_)
        replace = ws.bestCriterion.empty() || w < ws.bestCriterion[0];
      else
        replace = V < ws.bestValue[0];
      if (replace) {
        ws.bestPoint.assign(x.data(), x.data() + n_);
        ws.bestValue.assign(1, V);
        ws.bestCriterion.assign(1, w);
      }
    }
  }
  double offset, scale;
  {
    // Offset and scale are copied under one lock so that a concurrent setObjectiveNormalization()
    // cannot leave a mixed pair.
    boost::shared_lock<qx::opt::SharedMutex> lock(searchBoundsLock_);
    offset = objectiveOffset_;
    scale = objectiveScale_;
  }
  // Adds the normalised objective, weighted by a tenth of the tolerance, so it matters only
  // between nearly equal violations. With tolerance 0.01, offset 100 and scale 50, an objective of
  // 125 adds 25 * 0.1 * 0.01 / 50 = 0.0005. A scale of 0 switches the term off.
  if (m_ > 0 && scale > 0) {
    const double factor = 0.1 * constraintsTolerance_ / scale;
    if (gradient) *gradient = gV + factor * gq;
    return V + (q - offset) * factor;
  }
  if (gradient) *gradient = gV;
  return V;
}

// Progress.

void ProbabilityImprovementProblem::reportIntermediateResults(int32_t status, int32_t count,
                                                              const DesignStatus* statuses, const DesignVectorRef* xs,
                                                              const DesignVectorRef* fs, const DesignVectorRef*,
                                                              const DesignVectorRef*) {
  const bool stopped = isInterrupted();
  const EnumWrapper<OptimizerStatusEnum> st(static_cast<OptimizerStatusEnum>(status));
  // After these outcomes the solver's points are not used at all, and the best point found during
  // evaluations stays as it is.
  switch (st.value()) {
    case OptimizerStatusEnum::INVALID_PROBLEM:
    case OptimizerStatusEnum::INTERNAL_ERROR:
    case OptimizerStatusEnum::INVALID_OPTION:
    case OptimizerStatusEnum::USER_TERMINATED:
    case OptimizerStatusEnum::NAN_INF_PROBLEM:
    case OptimizerStatusEnum::UNSUPPORTED_PROBLEM:
      logWarning(logger_, loggerData_, "Surrogated problem collected no solutions");
      return;
    default:
      break;
  }
  if (stopped) {
    logWarning(logger_, loggerData_, "Surrogated problem collected no solutions");
    return;
  }
  // Global restoration already keeps its best point inside computeObjective, ranked by violation
  // and objective together.
  if (mode_ == GLOBAL_FRP) return;
  int32_t best = -1;
  double bestValue = 0.0;
  // Picks the lowest first objective among the reported points, skipping those that are
  // infeasible, wrongly sized or off the integer grid. On a tie the earlier point is kept.
  for (int32_t i = 0; i < count; ++i) {
    if (statuses && statuses[i].kind == DesignStatus::INFEASIBLE) continue;
    if (!xs || xs[i].size != n_ || !fs || fs[i].size < 1) continue;
    const Eigen::Map<const Eigen::VectorXd> x(xs[i].values, n_);
    if (integerRadius_ >= 0) {
      bool off = false;
      for (const int32_t v : integerVariables_)
        if (Numerics::integralityViolation(x[v]) > 0) off = true;
      if (off) continue;
    }
    if (best < 0 || fs[i].values[0] < bestValue) {
      best = i;
      bestValue = fs[i].values[0];
    }
  }
  Eigen::VectorXd point;
  if (best >= 0) {
    point = Eigen::Map<const Eigen::VectorXd>(xs[best].values, n_);
  } else if (st == OptimizerStatusEnum::NO_CHANGE) {
    point.resize(n_);
    if (defineInitialGuess(point.data())) {
      bestValue = computeObjective(point, nullptr);
    } else {
      point.resize(0);
    }
  }
  if (point.size() != n_) {
    logWarning(logger_, loggerData_, "Solver of surrogated problem provides NO answer!");
    return;
  }
  recordBest(threadState(), point, bestValue);
}

bool ProbabilityImprovementProblem::watch(bool flag, bool) {
  // The upgrade lock is held during the watcher's call, so these calls come one at a time while
  // isInterrupted() can still read. The watcher must therefore not call back into watch(). Once it
  // has asked to stop, the answer remains false and it is not consulted again.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(interruptLock_);
  if (interrupted_) return false;
  if (watcher_ && !watcher_->watch(flag, false)) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> write(lock);
    interrupted_ = true;
    return false;
  }
  return true;
}

// Services for the SBO loop.

void ProbabilityImprovementProblem::setSearchBounds(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  std::unique_lock<qx::opt::SharedMutex> lock(searchBoundsLock_);
  searchLower_ = lower;
  searchUpper_ = upper;
}

void ProbabilityImprovementProblem::setObjectiveNormalization(double offset, double scale) {
  std::unique_lock<qx::opt::SharedMutex> lock(searchBoundsLock_);
  objectiveOffset_ = offset;
  // Only the magnitude of the scale counts, and 0 removes the objective term from global
  // restoration.
  objectiveScale_ = std::fabs(scale);
}

void ProbabilityImprovementProblem::setConstraintsMode(bool sm) {
  if (!errorsAvailable_ && !sm)
    throw Exception("Non-SM constraints mode attempted for model without error predictions!");
  auto& ws = threadState();
  // Best values found in one mode are not comparable with those of the other, so a real change of
  // mode clears them; setting the same mode again keeps them.
  if (sm != ws.smConstraintsMode) {
    ws.bestPoint.clear();
    ws.bestValue.clear();
    ws.bestCriterion.clear();
  }
  ws.smConstraintsMode = sm;
}

// Clips the point to the problem's box and then to the search box in force now. A search box set
// later does not move a guess already stored.
void ProbabilityImprovementProblem::setInitialGuess(const Eigen::VectorXd& x) {
  if (x.size() != n_) throw Exception("setInitialGuess: the point does not match the design space");
  Eigen::VectorXd g = x.cwiseMax(lower_).cwiseMin(upper_);
  {
    boost::shared_lock<qx::opt::SharedMutex> lock(searchBoundsLock_);
    if (searchLower_.size() == n_) g = g.cwiseMax(searchLower_);
    if (searchUpper_.size() == n_) g = g.cwiseMin(searchUpper_);
  }
  threadState().initialGuess.assign(g.data(), g.data() + n_);
}

// Begins a new run: earlier bests would otherwise beat the new candidates. The least violation
// records are kept, as they span several runs.
void ProbabilityImprovementProblem::setStartPoint(const Eigen::VectorXd& x) {
  setInitialGuess(x);
  auto& ws = threadState();
  ws.bestPoint.clear();
  ws.bestValue.clear();
  ws.bestCriterion.clear();
}

// Returns the least violating point with the larger of its two violations as the value. The record
// of the probabilistic mode comes first and the SM one is a fallback; with neither, the entry is
// empty.
DesignArchiveEntry ProbabilityImprovementProblem::referencePoint() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(leastViolationLock_);
  for (const auto& record : leastViolation_)
    if (record.point.size() == size_t(n_))
      return DesignArchiveEntry(Eigen::Map<const Eigen::VectorXd>(record.point.data(), n_),
                                Eigen::VectorXd::Constant(1, std::max(record.violations[0], record.violations[1])),
                                Eigen::VectorXd());
  return DesignArchiveEntry();
}

// Stores the point as it is, without the clipping done by setInitialGuess(). It must have n_
// values, because defineInitialGuess() copies the whole vector into the solver's array.
void ProbabilityImprovementProblem::setReferencePoint(const Eigen::VectorXd& x) {
  threadState().initialGuess.assign(x.data(), x.data() + x.size());
}

// Narrows two-sided expensive constraints of the general class according to the share of
// infeasible designs, taken as one half below five samples. For bounds 0 and 10 with 3 of 10
// infeasible, the margin is 10 * 0.15 * 0.5 = 0.75 per side. Even if all are infeasible it is a
// quarter of the width, so the interval cannot close. Margins are overwritten, not accumulated,
// and no lock is held, so this must not run during evaluations.
void ProbabilityImprovementProblem::adjustExpensiveConstraintMargins(int32_t feasibleCount, int32_t infeasibleCount) {
  if (!doeCriterion_ || expensive_.empty()) return;
  const int64_t total = int64_t(feasibleCount) + int64_t(infeasibleCount);
  const double f = total < 5 ? 0.5 : double(infeasibleCount) / double(total);
  Eigen::VectorXd cl = Eigen::VectorXd::Constant(k_, -kFlt);
  Eigen::VectorXd cu = Eigen::VectorXd::Constant(k_, kFlt);
  std::vector<int32_t> linearity(size_t(k_), 2);
  problem_->defineConstraintsBounds(cl.data(), cu.data());
  problem_->defineConstraintsLinearity(linearity.data());
  for (auto& e : expensive_) {
    const int32_t j = e.constraintIndex;
    if (linearity[size_t(j)] == 2 && !nearEqual(cl[j], -kFlt) && !nearEqual(cu[j], kFlt))
      e.margin = (cu[j] - cl[j]) * (f * 0.5) * 0.5;
  }
}

// Returns a copy made under the lock, so it stays consistent while evaluations go on. An empty
// point means that nothing has been recorded in that mode.
ProbabilityImprovementProblem::LeastViolationRecord ProbabilityImprovementProblem::leastViolation(bool smMode) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(leastViolationLock_);
  return leastViolation_[smMode ? 1 : 0];
}

}  // namespace qx::opt
