/*
 * Builds the first training set for a surrogate of a problem's expensive responses, and can also
 * just place designs without evaluating them. A run copies the problem's description into members,
 * screens the caller's designs, tops them up from a random sampler, evaluates the new ones in
 * batches and feeds each into a model, a decision tree and archives. The builder also poses as a
 * problem itself: the sampler calls back into it and sees the narrowed box and the cheap
 * constraints. These callbacks read the members, so they work only after readProblem has filled
 * them and before the next reset.
 */
#include "opt/sbo/SurrogateModelBuilder.h"

#include "opt/adapter/DifferentiationOptions.h"
#include "opt/common/Clustering.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/sampling/RandomPolytope.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>

namespace qx::opt {

namespace {

constexpr double kFltMax = kOptimizerInfinity;
// Slack for comparing bounds with each other, with infinity and with whole numbers. The caller's
// integer coordinates are judged by the larger kIntegerTolerance instead.
constexpr double kBoxTolerance = 2.220446049250313e-12;
constexpr double kIntegerTolerance = 1.1920928955078125e-7;
constexpr int32_t kWorkingCapacity = 100000;

bool definedValue(double v) { return Numerics::isFinite(v); }
// An empty vector counts as defined, so a problem without objectives or without constraints passes
// this test for the absent part.
bool allDefined(const Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i)
    if (!definedValue(v[i])) return false;
  return true;
}

// Bounds are inclusive. A NaN coordinate survives the clamp and compares unequal to itself, so a
// design with one is reported as outside the box.
bool inBox(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  for (Eigen::Index i = 0; i < x.size(); ++i)
    if (!(x[i] == std::min(std::max(x[i], lower[i]), upper[i]))) return false;
  return true;
}

// A drawn design into the box, its integer coordinates rounded and kept within their bounds.
void placeDrawn(Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                const std::vector<int32_t>& types) {
  // Clamping comes first so that rounding starts from an admissible value. Rounding can still step
  // over a bound that is not whole: with a lower bound of 0.4, a draw of 0.45 rounds to 0, which
  // is below the bound, and is moved up to 1.
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    x[i] = std::min(std::max(x[i], lower[i]), upper[i]);
    if (types[size_t(i)] == 1) {
      x[i] = std::rint(x[i]);
      if (x[i] < lower[i]) x[i] += 1.0;
      if (x[i] > upper[i]) x[i] -= 1.0;
    }
  }
}

double vectorViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  return maximalRelativeViolation(int(c.size()), c.data(), lower.data(), upper.data());
}

// Copies the designs it visits into the target; counts the copies inserted and, among the
// in-box ones, those whose constraints hold within the tolerance (all, without constraints).
class InitialCopyVisitor : public DesignArchiveVisitorInterface {
 public:
  // With dropResponses the copies keep their coordinates but lose f and c, which suits a target
  // used only as sampler seeds.
  InitialCopyVisitor(std::shared_ptr<LightDesignArchive> target, bool dropResponses)
      : target_(std::move(target)), drop_(dropResponses) {}
  // Pointers are kept, not copies, so the vectors must outlive the visits. Without a box every
  // inserted copy counts as lying inside.
  void setBox(const Eigen::VectorXd* lower, const Eigen::VectorXd* upper) {
    lower_ = lower;
    upper_ = upper;
  }
  // The same lifetime rule holds as for the box. The tolerance is compared with a relative
  // violation, not with an absolute distance to the bound.
  void setConstraints(const Eigen::VectorXd* lower, const Eigen::VectorXd* upper, double tolerance) {
    cLower_ = lower;
    cUpper_ = upper;
    tolerance_ = tolerance;
  }
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override {
    // Feasibility is judged on the design's own responses, before they are dropped.
    const bool feasible = isFeasible(entry);
    DesignArchiveEntry copy = entry;
    if (drop_) {
      copy.f.resize(0);
      copy.c.resize(0);
    }
    // A full target or a refused insertion leaves both counters alone, so they describe what the
    // target really received from this visitor.
    if (target_->size() >= target_->capacity() || !target_->insert(copy)) return;
    ++insertedCount;
    if (lower_ && upper_ && !inBox(entry.x, *lower_, *upper_)) return;
    if (feasible) ++feasibleCount;
  }
  int32_t insertedCount = 0;
  int32_t feasibleCount = 0;

 private:
  // Without constraints every design is feasible. Otherwise c must have one finite value for each
  // constraint; the finiteness test comes first because the violation measure passes over NaN.
  bool isFeasible(const DesignArchiveEntry& entry) const {
    const Eigen::Index k = cLower_ ? cLower_->size() : 0;
    if (k == 0) return true;
    return entry.c.size() == k && allDefined(entry.c) && vectorViolation(entry.c, *cLower_, *cUpper_) <= tolerance_;
  }
  std::shared_ptr<LightDesignArchive> target_;
  bool drop_;
  const Eigen::VectorXd* lower_ = nullptr;
  const Eigen::VectorXd* upper_ = nullptr;
  const Eigen::VectorXd* cLower_ = nullptr;
  const Eigen::VectorXd* cUpper_ = nullptr;
  double tolerance_ = 0;
};

// Warnings and errors go to the process-wide DoE logger when the caller gave none.
LoggerPtr warningLogger(const LoggerPtr& logger) {
  return logger ? logger : LoggerManager::getLogger(LoggingFacilityEnum::DoE);
}

}  // namespace

Eigen::VectorXd projectOnPrincipalAxes(const Eigen::VectorXd& x, const Eigen::VectorXd& mean,
                                       const Eigen::MatrixXd& axes) {
  // The columns of axes are the directions, so component i is the dot product of column i with the
  // offset from the mean. With unit axes, mean (1, 1) and x (3, 0) the result is (2, -1).
  return axes.transpose() * (x - mean);
}

// Estimates how much of the design space a sample leaves open. It spans a box along the sample's
// principal axes, draws uniform designs and returns how many fall outside. Zero also stands for a
// test that could not be made, so the caller then treats the sample as adequate.
int checkInitialSampleCoverage(std::shared_ptr<OptionsList> options, std::shared_ptr<AdapterInterface> adapter,
                               std::shared_ptr<RandomGenerator> generator, double pcaFactor, double gpi,
                               std::shared_ptr<LightDesignArchive> initialSet, LoggerPtr logger,
                               LoggerDataPtr loggerData) {
  if (!initialSet || !options) return 0;
  const int32_t d = initialSet->dimension();
  const double regulator = options->getDouble("/Adapters/DesignArchive/eigenstructure_regulator");
  Eigen::VectorXd lambda, mean;
  Eigen::MatrixXd axes;
  initialSet->sampleEigenDecomposition(lambda, axes, false, regulator, Eigen::VectorXd(), Eigen::VectorXd(), 0.0,
                                       &mean);
  // A decomposition of unexpected size cannot be projected on, so the check ends without an
  // opinion.
  if (lambda.size() != d || axes.rows() != d || axes.cols() != d || mean.size() != d) return 0;
  Eigen::VectorXd half(d);
  // The half-width along an axis is the root of its eigenvalue times the factor: 4 with factor 1.5
  // gives 3. The small floor keeps a direction without spread from getting zero width, and factors
  // below 1 act as 1.
  for (int32_t i = 0; i < d; ++i)
    half[i] = std::max(1.1920928955078125e-7, std::sqrt(std::fabs(lambda[i]))) * std::max(1.0, pcaFactor);
  const int32_t count = int32_t(defaultTrainVolume(options, d, std::min(1.0, std::max(0.0, gpi))));
  const LoggerPtr warn = warningLogger(logger);
  std::shared_ptr<RandomPolytope> sampler;
  // A sampler that fails to construct only costs the check, not the whole run: the exception
  // becomes a warning and a result of zero.
  try {
    sampler = std::make_shared<RandomPolytope>(options, adapter, generator, false, -1.0, std::max(1, count), nullptr,
                                               logger, loggerData);
  } catch (const std::exception&) {
    sampler.reset();
  }
  if (!sampler) {
    logWarning(warn, loggerData,
               qv::toolbox::text::classicFormat("Initial check: cannot get uniform sample of size %1%") % count);
    return 0;
  }
  if (sampler->status != OptimizerStatusEnum::SUCCESS) {
    logWarning(warn, loggerData,
               qv::toolbox::text::classicFormat("Initial check: cannot get uniform sample of size %1%, status %2%") %
                   count % sampler->status.toString());
    return 0;
  }
  int outside = 0;
  for (int32_t j = 0; j < count; ++j) {
    Eigen::VectorXd x = Eigen::VectorXd::Zero(d);
    // One failed draw discards the count so far, because a shortened sample would no longer match
    // the requested volume.
    if (sampler->generateScaled(x, generator, 1.0) < 0) return 0;
    const Eigen::VectorXd y = projectOnPrincipalAxes(x, mean, axes);
    bool covered = true;
    // Stops at the first axis on which the design sticks out; one is enough to call it uncovered.
    for (int32_t i = 0; i < d && covered; ++i) covered = std::fabs(y[i]) <= half[i];
    if (!covered) ++outside;
  }
  return outside;
}

// Each excess is divided by the bound's magnitude, or by 1 for small bounds. With bounds 0 and 10,
// c = 12 gives 2 / 10 = 0.2, while c = 5 gives -0.5, the distance to the nearer side in these
// units. A NaN value leaves the maximum as it was, so code that must reject undefined values tests
// for them first.
double maximalRelativeViolation(int n, const double* c, const double* lower, const double* upper) {
  if (n <= 0) return 0.0;
  // Starting from minus infinity lets the result be negative when all bounds hold with room to
  // spare; starting from zero would hide that margin.
  double v = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < n; ++i) {
    v = std::max(v, (c[i] - upper[i]) / std::max(1.0, std::fabs(upper[i])));
    v = std::max(v, (lower[i] - c[i]) / std::max(1.0, std::fabs(lower[i])));
  }
  return v;
}

// Constraint data for all constraints in the problem's own order, needed only while one set is
// generated. The expensive count also sets the number of model outputs; in the DoE-only mode it
// covers constraints alone, since objectives are not read there.
struct SurrogateModelBuilder::Intake {
  Eigen::VectorXd cLower;
  Eigen::VectorXd cUpper;
  std::vector<int32_t> cLinearity;
  int32_t expensive = 0;
};

// The budget is kept as a pointer and read afresh at each check, so it must outlive the builder's
// runs. Null or a value below 1 means no budget. With cumulative, feasible designs whose responses
// are undefined use up budget too.
SurrogateModelBuilder::SurrogateModelBuilder(std::shared_ptr<OptionsList> options, int32_t* doeBudget, bool cumulative)
    : options_(std::move(options)), doeBudget_(doeBudget), cumulative_(cumulative) {}

SurrogateModelBuilder::~SurrogateModelBuilder() = default;

void SurrogateModelBuilder::defineVariablesTypes(int32_t* types) {
  std::copy(variableTypes_.begin(), variableTypes_.end(), types);
}

bool SurrogateModelBuilder::isIntegerRelaxed() { return problem_ && problem_->isIntegerRelaxed(); }

// Zero is the answer unless cheap constraints exist; only then is the problem itself asked.
void SurrogateModelBuilder::defineVariablesResolution(double* resolution) {
  std::fill(resolution, resolution + dimension_, 0.0);
  if (cheapConstraintsCount_ > 0 && problem_) problem_->defineVariablesResolution(resolution);
}

// Hands out the box after localization, limits and integer rounding, not the one the problem
// declared, so the sampler stays inside the narrowed region.
void SurrogateModelBuilder::defineBounds(double* lower, double* upper) {
  for (int32_t i = 0; i < dimension_; ++i) {
    lower[i] = lower_[i];
    upper[i] = upper_[i];
  }
}

bool SurrogateModelBuilder::querySupport() {
  return cheapConstraintsCount_ > 0 && problem_ && problem_->querySupport();
}

// The sampler needs only the region described by box and cheap constraints, so the objective it
// sees is a constant.
void SurrogateModelBuilder::evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) {
  out[0] = 0.0;
}

// Evaluates the wrapped problem under the cheap mask and packs the results. With costs {0, 1, 0}
// the mask is {1, 0, 1}, and c[0] and c[2] land in out[0] and out[1].
void SurrogateModelBuilder::evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) {
  try {
    std::vector<double> c(static_cast<size_t>(constraintsCount_), 0.0);
    problem_->evaluateConstraints(x, c.data(), cheapConstraints_.data(), SampleIteratorPtr());
    if (!cheapObjectives_.empty()) {
      std::vector<double> f(static_cast<size_t>(objectivesCount_), 0.0);
      problem_->evaluateObjectives(x, f.data(), cheapObjectives_.data(), SampleIteratorPtr());
    }
    int32_t j = 0;
    // Skipping the cost-1 entries must follow the same order as the packing of the cheap bounds
    // and linearities in readProblem, or values would meet the wrong bounds.
    for (int32_t i = 0; i < constraintsCount_; ++i)
      if (constraintCosts_[size_t(i)] != 1) out[j++] = c[size_t(i)];
  } catch (const ExternalInterruptionException&) {
    throw;  // a caller's stop is not a fault of the problem
  } catch (const std::exception& e) {
    throw InvalidProblem(std::string("defineConstraints failed: ") + e.what());
  }
}

// Batch form of evaluateConstraints. The problem writes into a private full-width table, one row
// of k values per design, and the cheap entries are then copied to the caller's offsets. With k =
// 3, design 2 starts at c[6].
void SurrogateModelBuilder::evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out,
                                                     const int32_t* outOffsets, int32_t count, const int32_t*,
                                                     SampleIteratorPtr sample) {
  const size_t k = size_t(constraintsCount_);
  std::vector<double> c(size_t(count) * k, 0.0);
  std::vector<int32_t> offsets(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) offsets[size_t(i)] = int32_t(size_t(i) * k);
  problem_->evaluateConstraintsBatch(x, xOffsets, c.data(), offsets.data(), count, cheapConstraints_.data(), sample);
  if (!cheapObjectives_.empty()) {
    const size_t m = size_t(objectivesCount_);
    std::vector<double> f(size_t(count) * m, 0.0);
    std::vector<int32_t> fOffsets(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) fOffsets[size_t(i)] = int32_t(size_t(i) * m);
    problem_->evaluateObjectivesBatch(x, xOffsets, f.data(), fOffsets.data(), count, cheapObjectives_.data(), sample);
  }
  // The counter j restarts for each design, so its cheap values lie side by side from
  // outOffsets[d] on. With costs {0, 1, 0}, design 1 supplies c[3] and c[5].
  for (int32_t d = 0; d < count; ++d) {
    int32_t j = 0;
    for (int32_t i = 0; i < constraintsCount_; ++i)
      if (constraintCosts_[size_t(i)] != 1) out[outOffsets[d] + j++] = c[size_t(d) * k + size_t(i)];
  }
}

// Only the cheap constraints are exposed, so both arrays need cheapConstraintsCount_ entries
// rather than one for each constraint of the problem.
void SurrogateModelBuilder::defineConstraintsBounds(double* lower, double* upper) {
  std::copy(cheapLower_.begin(), cheapLower_.end(), lower);
  std::copy(cheapUpper_.begin(), cheapUpper_.end(), upper);
}

void SurrogateModelBuilder::defineConstraintsLinearity(int32_t* linearity) {
  std::copy(cheapLinearity_.begin(), cheapLinearity_.end(), linearity);
}

// Whatever the builder exposes as a constraint is cheap by construction, hence the uniform zero.
void SurrogateModelBuilder::defineConstraintsCosts(int32_t* costs) {
  std::fill(costs, costs + cheapConstraintsCount_, 0);
}

// True means carry on, which is also the answer when no watcher was given.
bool SurrogateModelBuilder::notify() { return watcher_ ? watcher_->watch(true, false) : true; }

// Forgets the current problem and releases the caller's objects, but keeps the options and the
// budget pointer, which belong to the builder. The cheap lists must be emptied here because
// readProblem appends to them and counts up from zero.
void SurrogateModelBuilder::resetInitialState() {
  logger_.reset();
  loggerData_.reset();
  problem_.reset();
  watcher_.reset();
  dimension_ = objectivesCount_ = constraintsCount_ = cheapConstraintsCount_ = 0;
  variableTypes_.clear();
  lower_.resize(0);
  upper_.resize(0);
  objectiveCosts_.clear();
  cheapObjectives_.clear();
  constraintCosts_.clear();
  cheapConstraints_.clear();
  cheapLinearity_.clear();
  cheapLower_.clear();
  cheapUpper_.clear();
}

// Clears the state before throwing, so a failed description does not keep the caller's problem
// alive through the builder.
void SurrogateModelBuilder::raiseInvalidProblem(const std::string& message) {
  resetInitialState();
  throw InvalidProblem(message);
}

namespace {
// Runs one description query of the problem; its Exception becomes InvalidProblem with the
// prefix (after the reset the caller does).
template <class F>
bool describe(F&& query, std::string& failure, const char* prefix) {
  try {
    query();
    return true;
  } catch (const ExternalInterruptionException&) {
    // Caught ahead of Exception so that a requested stop reaches the caller as such and is not
    // reported as an invalid problem.
    throw;
  } catch (const Exception& e) {
    failure = std::string(prefix) + e.what();
    return false;
  }
}
}  // namespace

// Fills the members and the intake from the problem and checks them. Malformed descriptions throw
// InvalidProblem; a box that becomes empty after localization or rounding is a legitimate outcome
// and returns false. Variable types are read before the bounds are narrowed, because integer
// variables are treated differently.
bool SurrogateModelBuilder::readProblem(Intake& in, bool doeOnly, const Traits* traits, const Eigen::VectorXd* center,
                                        double h, const Eigen::VectorXd* lowerLimits,
                                        const Eigen::VectorXd* upperLimits,
                                        const std::shared_ptr<LightDesignArchive>& solutionsArchive,
                                        OptimizationManagerInterface* diagnostics) {
  auto& p = *problem_;
  const int32_t n = dimension_;
  if (n < 1) raiseInvalidProblem("Illegal problem dimensionality");
  if (objectivesCount_ < 1 && constraintsCount_ < 1)
    raiseInvalidProblem("Neither objectives nor constraints are defined");
  if (solutionsArchive && solutionsArchive->dimension() != n) raiseInvalidProblem("Invalid solutions archive on input");

  std::string failure;
  // The arrays are filled with defaults before the queries, so an entry the problem leaves
  // untouched has type 0 and infinite bounds, and is then refused below as unbounded.
  variableTypes_.assign(size_t(n), 0);
  lower_ = Eigen::VectorXd::Constant(n, -kFltMax);
  upper_ = Eigen::VectorXd::Constant(n, kFltMax);
  // The second query runs only if the first succeeded, so failure holds the message of the first
  // one that went wrong.
  if (!describe([&] { p.defineVariablesTypes(variableTypes_.data()); }, failure, "defineVariablesTypes failed: ") ||
      !describe([&] { p.defineBounds(lower_.data(), upper_.data()); }, failure, "defineVariablesBounds failed: "))
    raiseInvalidProblem(failure);
  // Limits of the wrong length are ignored rather than refused. Those that fit can only tighten
  // the box, never widen it.
  const bool lowerGiven = lowerLimits && lowerLimits->size() == n;
  const bool upperGiven = upperLimits && upperLimits->size() == n;
  if (lowerGiven) lower_ = lower_.cwiseMax(*lowerLimits);
  if (upperGiven) upper_ = upper_.cwiseMin(*upperLimits);

  bool consistent = true;
  for (int32_t i = 0; i < n && consistent; ++i) {
    double& lo = lower_[i];
    double& up = upper_[i];
    if (lo < -kFltMax || Numerics::isClose(lo, -kFltMax, kBoxTolerance) || up > kFltMax ||
        Numerics::isClose(up, kFltMax, kBoxTolerance))
      raiseInvalidProblem("Unbounded design variables are NOT supported");
    if (center) {
      if (center->size() != n) raiseInvalidProblem("Invalid localization centre on input");
      // Any nonzero type gets a half-width of at least 1, so a neighbouring whole number stays
      // reachable. Around a centre of 3 with h = 0.2, such a variable gets [2, 4] and a continuous
      // one [2.8, 3.2], before the declared bounds are applied.
      const double hi = variableTypes_[size_t(i)] != 0 ? std::max(1.0, h) : h;
      lo = std::min(kFltMax, std::max(-kFltMax, std::max((*center)[i] - hi, lo)));
      up = std::min(kFltMax, std::max(-kFltMax, std::min((*center)[i] + hi, up)));
      // Bounds that cross by no more than the tolerance collapse to their midpoint; a wider gap
      // means that the local box misses the admissible range. A centre of 5 with h = 1 against an
      // upper bound of 3 gives 4 and 3, which is inconsistent.
      if (up < lo) {
        if (!Numerics::isClose(lo, up, kBoxTolerance))
          consistent = false;
        else
          lo = up = (lo + up) * 0.5;
      }
    }
    // Only type 1 is rounded. Bounds 1.2 and 3.7 become 2 and 3, whereas 2.3 and 2.8 become 3 and
    // 2 and leave no whole number to choose.
    if (consistent && variableTypes_[size_t(i)] == 1) {
      // Rounded inward: every integral value in the new bounds lies within the declared ones.
      if (!Numerics::isClose(lo, std::rint(lo), kBoxTolerance)) lo = std::ceil(lo);
      // The midpoint taken above can lie slightly below the caller's limit, so the limit is
      // applied once more and the result rounded again. The upper side mirrors this.
      if (lowerGiven) lo = std::max(lo, (*lowerLimits)[i]);
      if (!Numerics::isClose(lo, std::rint(lo), kBoxTolerance)) lo = std::ceil(lo);
      if (!Numerics::isClose(up, std::rint(up), kBoxTolerance)) up = std::floor(up);
      if (upperGiven) up = std::min(up, (*upperLimits)[i]);
      if (!Numerics::isClose(up, std::rint(up), kBoxTolerance)) up = std::floor(up);
      if (up < lo) {
        if (!Numerics::isClose(lo, up, kBoxTolerance))
          consistent = false;
        else
          lo = up = std::rint(lo);
      }
    }
  }
  if (!consistent) {
    logWarning(warningLogger(logger_), loggerData_, "Input localization box is inconsistent with imposed box bounds",
               diagnostics);
    return false;
  }

  // Without evaluation the objectives do not matter, so the DoE-only mode leaves their cost and
  // mask lists empty. The constraint callbacks then skip the objectives as well.
  if (!doeOnly && objectivesCount_ >= 1) {
    std::vector<int32_t> linearity(size_t(objectivesCount_), 2);
    objectiveCosts_.assign(size_t(objectivesCount_), 0);
    if (!describe([&] { p.defineObjectivesLinearity(linearity.data()); }, failure,
                  "defineFunctionsLinearity failed: ") ||
        !describe([&] { p.defineObjectivesCosts(objectiveCosts_.data()); }, failure, "defineFunctionsCost failed: "))
      raiseInvalidProblem(failure);
    // The mask marks cheap objectives with 1 and is passed to the problem as its selection of
    // responses to compute.
    cheapObjectives_.assign(size_t(objectivesCount_), 0);
    bool anyCheap = false;
    for (int32_t j = 0; j < objectivesCount_; ++j) {
      if (linearity[size_t(j)] > 2) raiseInvalidProblem("Illegal functions linearity type");
      const int32_t cost = objectiveCosts_[size_t(j)];
      if (cost != 0 && cost != 1) raiseInvalidProblem("Illegal functions cost type");
      if (cost == 1) {
        ++in.expensive;
      } else {
        cheapObjectives_[size_t(j)] = 1;
        anyCheap = true;
      }
    }
    // An empty mask is how the constraint callbacks recognize that there are no cheap objectives
    // to query.
    if (!anyCheap) cheapObjectives_.clear();
  }

  if (constraintsCount_ >= 1) {
    const int32_t k = constraintsCount_;
    in.cLower = Eigen::VectorXd::Constant(k, -kFltMax);
    in.cUpper = Eigen::VectorXd::Constant(k, kFltMax);
    in.cLinearity.assign(size_t(k), 2);
    constraintCosts_.assign(size_t(k), 0);
    if (!describe([&] { p.defineConstraintsBounds(in.cLower.data(), in.cUpper.data()); }, failure,
                  "defineConstraintsBounds failed: ") ||
        !describe([&] { p.defineConstraintsLinearity(in.cLinearity.data()); }, failure,
                  "defineConstraintsLinearity failed: ") ||
        !describe([&] { p.defineConstraintsCosts(constraintCosts_.data()); }, failure,
                  "defineConstraintsCost failed: "))
      raiseInvalidProblem(failure);
    cheapConstraints_.assign(size_t(k), 1);
    // The traits override linearity only when they hold one entry for each constraint; a nonzero
    // entry then forces the value 0, whatever the problem declared.
    const bool linearFlags = traits && traits->responseIndices.size() == size_t(k);
    for (int32_t i = 0; i < k; ++i) {
      const double lo = in.cLower[i];
      const double up = in.cUpper[i];
      // One open side is fine, but a constraint open on both sides restricts nothing and is
      // refused.
      if (lo < -kFltMax || up > kFltMax ||
          (Numerics::isClose(lo, -kFltMax, kBoxTolerance) && Numerics::isClose(up, kFltMax, kBoxTolerance)))
        raiseInvalidProblem("Invalid constraints bounds");
      const int32_t lin = in.cLinearity[size_t(i)];
      if (lin < 0 || lin > 2) raiseInvalidProblem("Illegal constraints linearity type");
      const int32_t cost = constraintCosts_[size_t(i)];
      if (cost > 1) raiseInvalidProblem("Illegal constraints cost type");
      if (linearFlags && traits->responseIndices[size_t(i)] != 0) in.cLinearity[size_t(i)] = 0;
      if (cost == 1) {
        cheapConstraints_[size_t(i)] = 0;
        ++in.expensive;
      } else {
        ++cheapConstraintsCount_;
      }
    }
    // A second pass in the problem's order, so that entry j of each cheap list describes the j-th
    // value packed by the constraint callbacks.
    for (int32_t i = 0; i < k; ++i) {
      if (constraintCosts_[size_t(i)] == 1) continue;
      cheapLinearity_.push_back(in.cLinearity[size_t(i)]);
      cheapLower_.push_back(in.cLower[i]);
      cheapUpper_.push_back(in.cUpper[i]);
    }
  }
  return true;
}

// A negative halfWidth selects the DoE-only mode, which fills solutionsArchive with designs and
// evaluates nothing; otherwise the designs are evaluated and a model is built. The centre may be
// null, which keeps the whole box. The builder must be owned by a shared_ptr, because it passes
// itself to the sampler's problem layers; otherwise the result is INTERNAL_ERROR.
InitialTrainingSetResult SurrogateModelBuilder::generateInitialTrainingSet(
    const SurrogateModelFactory::Type& modelType, int preprocessorType, std::shared_ptr<UserProblemInterface> problem,
    std::shared_ptr<UserProgressInterface> watcher, std::shared_ptr<Traits> traits, int sampleSize,
    int maximalSampleSize, std::shared_ptr<RandomGenerator> generator, OptimizationManagerInterface* diagnostics,
    const Eigen::VectorXd* center, double halfWidth, const Eigen::VectorXd* lowerLimits,
    const Eigen::VectorXd* upperLimits, bool train, LoggerPtr logger, LoggerDataPtr loggerData,
    std::shared_ptr<LightDesignArchive> solutionsArchive, std::shared_ptr<LightDesignArchive> initialSet,
    std::shared_ptr<LightDesignArchive> undefinedPoints, bool clusterInitialSet) {
  // Held for the whole run, since the members describe one problem at a time. The sampler calls
  // back into this object meanwhile, so the callbacks must go on taking no lock of their own.
  std::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  const bool doeOnly = halfWidth < 0;
  const double h = std::fabs(halfWidth);
  if (!problem) throw InvalidProblem("Empty input problem");
  if (sampleSize < 1) throw Exception("Wrong usage: illegal sample size");

  // Clears what an earlier run may have left behind; readProblem relies on empty lists and zero
  // counts.
  resetInitialState();
  logger_ = logger;
  loggerData_ = loggerData;
  problem_ = problem;
  watcher_ = watcher;
  dimension_ = problem->variablesCount();
  objectivesCount_ = problem->objectivesCount();
  constraintsCount_ = problem->constraintsCount();
  maximalSampleSize = std::max(sampleSize, maximalSampleSize);
  InitialTrainingSetResult result;
  const int32_t n = dimension_;
  const int32_t m = objectivesCount_;
  const int32_t k = constraintsCount_;
  const LoggerPtr& log = logger;
  const LoggerPtr warn = warningLogger(logger);
  // Without a watcher the run cannot be stopped from here.
  auto stopped = [&] { return watcher && !watcher->watch(false, false); };

  Intake in;
  if (!readProblem(in, doeOnly, traits.get(), center, h, lowerLimits, upperLimits, solutionsArchive, diagnostics)) {
    result.status = OptimizerStatusEnum::INFEASIBLE_PROBLEM;
    return result;
  }
  // With every response cheap there is nothing to approximate, so no model is made.
  if (!doeOnly && in.expensive == 0) {
    result.status = OptimizerStatusEnum::NO_CHANGE;
    resetInitialState();
    return result;
  }
  const double tolerance = options_->getDouble("/Convergence/constraints_tolerance");

  // Screening of the caller's designs.
  std::shared_ptr<LightDesignArchive> valid;
  if (initialSet && initialSet->dimension() == n && initialSet->size() > 0) {
    valid = std::make_shared<LightDesignArchive>(n, kWorkingCapacity, 1000);
    // Reading goes by removing entry 0 until the set is empty, so copies are set aside here and
    // put back afterwards. The caller gets the rejected designs back too, not just the valid ones.
    LightDesignArchive restore(n, kWorkingCapacity, 1000);
    DesignArchiveEntry e;
    while (initialSet->getEntry(0, e)) {
      initialSet->remove(e);
      if (restore.size() < restore.capacity()) {
        DesignArchiveEntry copy = e;
        restore.insert(copy);
      }
      // The full mode reuses the stored responses, so their sizes must fit the problem. The
      // DoE-only mode needs the coordinates alone.
      const bool examined =
          e.x.size() == n && (doeOnly || ((m == 0 || e.f.size() == m) && (k == 0 || e.c.size() == k)));
      if (!examined) continue;
      const bool box = inBox(e.x, lower_, upper_);
      bool ok = box;
      // Without a centre, designs outside the box are still accepted as training data; with one
      // they are dropped. Integer coordinates must already be whole here, while the DoE-only mode
      // takes them as they are and rounds them when it places them.
      if (!doeOnly) {
        ok = !center || box;
        for (int32_t i = 0; i < n && ok; ++i)
          if (variableTypes_[size_t(i)] == 1 && !Numerics::isClose(e.x[i], std::rint(e.x[i]), kIntegerTolerance))
            ok = false;
      }
      if (!ok) continue;
      // Counted before the design is used for anything, and only inside the box. This count later
      // helps decide whether feasibility is assured.
      if (box && (k == 0 || (e.c.size() == k && vectorViolation(e.c, in.cLower, in.cUpper) <= tolerance)))
        ++result.feasibleInitialCount;
      if (m == 0) e.f.resize(0);
      if (k == 0) e.c.resize(0);
      valid->insertIfNotFull(e);
    }
    initialSet->clear();
    while (restore.getEntry(0, e)) {
      restore.remove(e);
      if (initialSet->size() < initialSet->capacity()) initialSet->insert(e);
    }
  }
  const bool hasValidSet = valid && valid->size() > 0;
  if (!hasValidSet) {
    valid.reset();
  } else {
    // The requested size includes the provided designs, so it grows if they are more numerous.
    // With 20 requested and 30 valid it becomes 30 and nothing needs drawing.
    sampleSize = std::max(sampleSize, valid->size());
    maximalSampleSize = std::max(maximalSampleSize, sampleSize);
  }
  // With a centre, designs outside the local box are dropped as a matter of course, so the
  // warnings are limited to runs over the whole box.
  if (!center && initialSet && initialSet->size() > 0) {
    if (hasValidSet && valid->size() < initialSet->size())
      logWarning(warn, loggerData,
                 qv::toolbox::text::classicFormat("Input initial set is full of invalid entries (%1% in total)!") %
                     (initialSet->size() - valid->size()),
                 diagnostics);
    else if (!hasValidSet)
      logWarning(warn, loggerData, "Input initial set is factually illegal!", diagnostics);
  }

  if (stopped()) {
    result.status = OptimizerStatusEnum::USER_TERMINATED;
    resetInitialState();
    return result;
  }
  const int32_t concurrency = std::max(1, options_->getInt("/Adapters/maximal_concurrency"));
  const double pcaFactor = options_->getDouble("/Algorithms/SBO/ProbabilityImprovement/initial_sample_pca_factor");

  // Problem layers over the builder for the sampler.
  std::shared_ptr<MOPAdapter> adapter;
  const LoggerDataPtr layerData = (sampleSize < 50 && loggerData) ? LoggerData::create(loggerData) : loggerData;
  try {
    DifferentiationOptions differentiation(options_);
    differentiation.disableInitialRescaling = true;
    differentiation.skipInitialPointSearch = true;
    differentiation.tolerateInfeasibility = true;
    differentiation.disableArchive = true;
    // The builder is wrapped as the problem, not the caller's object, so the sampler works with
    // the narrowed box and the cheap constraints and does not trigger expensive evaluations.
    auto layer = std::make_shared<UserInterface>(shared_from_this(), tolerance, diagnostics, layerData, 3,
                                                 EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_AUTO), -1.0);
    adapter = std::make_shared<MOPAdapter>(options_, layer, &differentiation);
  } catch (const std::bad_weak_ptr&) {
    // shared_from_this throws this when no shared_ptr owns the builder.
    result.status = OptimizerStatusEnum::INTERNAL_ERROR;
    resetInitialState();
    return result;
  }

  // A provided sample that leaves much of the design space uncovered gets more designs.
  const double samplerParameter = hasValidSet && traits ? double(traits->index) : -1.0;
  // The test is skipped when the factor is below 1, when the traits give a gpi outside [0, 1], or
  // when their index is positive.
  if (hasValidSet && traits && pcaFactor >= 1 && traits->gpi >= 0 && traits->gpi <= 1 && samplerParameter <= 0) {
    logInfo(log, loggerData,
            qv::toolbox::text::classicFormat("Testing provided initial sample (GPI %1%)") % traits->gpi);
    const int outside =
        checkInitialSampleCoverage(options_, adapter, generator, pcaFactor, traits->gpi, valid, logger, layerData);
    if (outside < 1) {
      logInfo(log, loggerData, "Initial sample seems OK");
    } else {
      // The addition is capped by the maximal size and then cut to a multiple of the concurrency,
      // so that parallel evaluations are filled. With size 20, maximum 30, 13 uncovered and
      // concurrency 4, it falls from 13 to 10 and then to 8.
      int extra = std::max(0, std::min(maximalSampleSize, sampleSize + outside) - sampleSize);
      while (extra > 0 && extra % concurrency != 0) --extra;
      if (extra < 1) {
        logInfo(log, loggerData, "Short budget prevents augmenting improper initial sample");
      } else {
        sampleSize += extra;
        logInfo(
            log, loggerData,
            qv::toolbox::text::classicFormat("Test of initial sample suggests to enforce %1% additional DoE points") %
                extra);
      }
    }
  }
  // Zero is possible when the provided designs suffice, which is why the sampler below is asked
  // for at least one.
  const int32_t toDraw = hasValidSet ? sampleSize - valid->size() : sampleSize;
  std::shared_ptr<LightDesignArchive> seeds = initialSet;
  // Undefined points join the seeds as bare coordinates, in a separate archive so that the
  // caller's sets stay as they are.
  if (undefinedPoints && undefinedPoints->size() > 0) {
    seeds = std::make_shared<LightDesignArchive>(n, kWorkingCapacity, 1000);
    InitialCopyVisitor copier(seeds, true);
    copier.setBox(&lower_, &upper_);
    if (k >= 1) copier.setConstraints(&in.cLower, &in.cUpper, tolerance);
    undefinedPoints->accept(&copier);
    // Read before the initial set is visited, because the copier keeps adding to the same counter
    // and this figure concerns the undefined points alone.
    result.feasibleSeedCount = copier.feasibleCount;
    if (hasValidSet) initialSet->accept(&copier);
  }
  const double shape = samplerParameter;
  auto sampler = std::make_shared<RandomPolytope>(options_, adapter, generator, false, shape, std::max(1, toDraw),
                                                  seeds, log, layerData);
  if (stopped()) {
    result.status = OptimizerStatusEnum::USER_TERMINATED;
    resetInitialState();
    return result;
  }
  if (sampler->status != OptimizerStatusEnum::SUCCESS) {
    result.status = sampler->status;
    resetInitialState();
    return result;
  }

  // A new design of the sampler; false when it could not draw one (after a few retries).
  auto draw = [&](Eigen::VectorXd& x) {
    // x is written only after a successful draw with finite coordinates, so a failed attempt
    // leaves nothing behind in it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
      if (sampler->generateScaled(y, generator, 1.0) >= 0 && allDefined(y)) {
        x = y;
        placeDrawn(x, lower_, upper_, variableTypes_);
        return true;
      }
    }
    logWarning(warn, loggerData, "Random polytope failed to draw a design, sampling stopped", diagnostics);
    return false;
  };

  if (doeOnly) {
    if (!solutionsArchive) raiseInvalidProblem("DoE designs need a solutions archive");
    result.status = OptimizerStatusEnum::SUCCESS;
    // Provided designs are used up first and the sampler fills the rest. A stop or a failed draw
    // ends the loop early and keeps the designs already stored; after a failed draw the status
    // remains SUCCESS, so the number stored can be lower than requested.
    for (int32_t i = 0; i < sampleSize; ++i) {
      if (stopped()) {
        result.status = OptimizerStatusEnum::USER_TERMINATED;
        break;
      }
      DesignArchiveEntry e;
      if (valid && valid->getEntry(0, e)) {
        valid->remove(e);
        // Provided designs need the same treatment as drawn ones, since screening in this mode did
        // not test whether their integer coordinates are whole.
        placeDrawn(e.x, lower_, upper_, variableTypes_);
      } else if (!draw(e.x)) {
        break;
      }
      e.f.resize(0);
      e.c.resize(0);
      if (solutionsArchive->size() < solutionsArchive->capacity()) solutionsArchive->insert(e);
    }
    return result;
  }

  // Full mode.
  const int32_t cheapObjectives = int32_t(std::count(cheapObjectives_.begin(), cheapObjectives_.end(), 1));
  // The second argument is the number of expensive objectives, as the cheap ones are taken off the
  // total.
  auto responseTraits = std::make_shared<SurrogateModelDefaultResponseTraits>(in.expensive, m - cheapObjectives);
  std::shared_ptr<SurrogateModelInterface> model;
  // A type outside the enumeration, such as the -1 passed by buildInitial, leaves the choice of
  // preprocessor to the factory.
  if (preprocessorType >= 0 && preprocessorType < int(EnumWrapper<Preprocessor::PreprocessorTypeEnum>::size()))
    model = SurrogateModelFactory::create(modelType, options_, n, in.expensive, responseTraits,
                                          Preprocessor::PreprocessorTypeEnum(preprocessorType), loggerData);
  else
    model = SurrogateModelFactory::create(modelType, options_, n, in.expensive, responseTraits, loggerData);
  auto tree = std::make_shared<DecisionTree>(m + k, n, k, -1.0);
  auto undefined = std::make_shared<LightDesignArchive>(n, true, kWorkingCapacity, 1000);
  // Earlier undefined points are carried over with their responses, so the returned archive holds
  // them along with those found in this run.
  if (undefinedPoints && undefinedPoints->size() > 0) {
    InitialCopyVisitor copier(undefined, false);
    undefinedPoints->accept(&copier);
  }
  logInfo(log, loggerData, "START generating initial training set");
  const int32_t Q = std::max(1, options_->getInt("/Adapters/query_size"));
  // Null arguments ask only whether uncertainties are available; the values are fetched later for
  // each design.
  const bool objUnc = m >= 1 && problem->evaluateObjectivesUncertainty(nullptr, nullptr, nullptr);
  const bool conUnc = k >= 1 && problem->evaluateConstraintsUncertainty(nullptr, nullptr, nullptr);

  std::vector<std::shared_ptr<LightDesignArchive>> clusters;
  int32_t clustered = 0;
  if (hasValidSet && clusterInitialSet) {
    logDebug(log, loggerData,
             qv::toolbox::text::classicFormat("Start initial set clustering, original volume %1%") % valid->size());
    auto info = Clustering::cluster(valid, 1, -1.0);
    std::vector<std::shared_ptr<LightDesignArchive>> members;
    Clustering::clusterArchive(info, valid, &members, 0.5, -1.0);
    valid->clear();
    // The first entry of each cluster goes back to the valid set and the others wait for the
    // delayed stage. The model is thus first trained on well-spread representatives.
    for (auto& cluster : members) {
      DesignArchiveEntry e;
      if (!cluster || !cluster->getEntry(0, e)) continue;
      valid->insertIfNotFull(e);
      cluster->remove(e);
      clustered += cluster->size();
      if (cluster->size() > 0) clusters.push_back(cluster);
    }
    logDebug(log, loggerData,
             qv::toolbox::text::classicFormat("Done initial set clustering, clustered volume %1%") % valid->size());
    // Both sizes shrink by the number of delayed designs so that the main loop does not draw
    // replacements for them. With 30 designs in 5 clusters, 25 are delayed and a size of 30
    // becomes 5.
    sampleSize = std::max(1, sampleSize - clustered);
    maximalSampleSize = std::max(sampleSize, maximalSampleSize - clustered);
  }

  int32_t trained = 0;
  bool budgetExhausted = false;
  bool cspFeasible = false;
  std::vector<double> uValues(size_t(std::max(m, k)), 0.0);
  // Takes one design in; false when the intake must stop (budget, feasible CSP design).
  auto intake = [&](const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c, bool box,
                    bool counted, bool delayed) {
    // Tested before the design is taken in, so the budget is not exceeded; delayed designs are
    // exempt. With a cumulative budget of 5, three feasible and two undefined feasible designs
    // already close the intake.
    if (!delayed && doeBudget_ && *doeBudget_ >= 1 &&
        result.feasibleDoECount + (cumulative_ ? result.undefinedFeasibleCount : 0) >= *doeBudget_) {
      budgetExhausted = true;
      return false;
    }
    // Packs the expensive responses, objectives first and constraints after them.
    // expensiveUncertainties uses the same order, so both vectors line up with the model's
    // outputs.
    Eigen::VectorXd r(in.expensive);
    int32_t j = 0;
    for (int32_t i = 0; i < m; ++i)
      if (objectiveCosts_[size_t(i)] == 1) r[j++] = f[i];
    for (int32_t i = 0; i < k; ++i)
      if (constraintCosts_[size_t(i)] == 1) r[j++] = c[i];
    // One value that is not finite makes the whole design undefined, even if it belongs to a cheap
    // response.
    const bool defined = allDefined(f) && allDefined(c);
    if (counted && !delayed) ++result.evaluatedCount;
    if (defined) {
      Eigen::VectorXd w(m + k);
      w.head(m) = f;
      // The negative start puts a design without constraints on the feasible side of the tests
      // below.
      double v = -1.0;
      if (k > 0) v = Numerics::constraintsViolation(c, in.cLower, in.cUpper, &tolerance, w.data() + m);
      DesignStatus status;
      status.kind = v <= 0 ? DesignStatus::NOT_DOMINATED : DesignStatus::INFEASIBLE;
      status.origin = DesignStatus::EDUCATED;
      // Designs outside the box may train the model but stay out of the tree and the solutions
      // archive, which hold admissible designs.
      if (box) tree->insert(w.data(), x.data(), k > 0 ? c.data() : nullptr, status, false);
      if (solutionsArchive && box && solutionsArchive->size() < solutionsArchive->capacity()) {
        // Without objectives the archive entry stores the constraint violation as its single f
        // value.
        DesignArchiveEntry entry(x, m > 0 ? f : Eigen::VectorXd::Constant(1, v), c);
        solutionsArchive->insert(entry);
        qv::toolbox::text::ClassicStringStream text;
        text << entry;
        logDebug(
            log, loggerData,
            qv::toolbox::text::classicFormat("Evaluated DoE design (%1%): %2%") % (v <= 0 ? "+" : "-") % text.str());
      }
      if (box && v <= 0) {
        if (counted && !delayed) ++result.feasibleDoECount;
        // A problem of constraints alone is solved by its first feasible design, so the intake
        // ends here, before this design reaches the model.
        if (m == 0 && !delayed) {
          cspFeasible = true;
          return false;
        }
      }
      const Eigen::VectorXd u =
          expensiveUncertainties(*problem, x, objectiveCosts_, constraintCosts_, box && objUnc, box && conUnc);
      // Without training the design is still counted, because the sampling loop uses this count to
      // see when it has enough.
      if (train) {
        if (model->addPoint(x, r, &u))
          ++trained;
        else
          logWarning(warn, loggerData, "Cannot add training point");
      } else {
        ++trained;
      }
    } else {
      // Here an objective can be undefined while the constraints are known and hold. Such a design
      // counts as feasible and can use up a cumulative budget.
      if (!delayed && (k == 0 || (allDefined(c) && maximalRelativeViolation(k, c.data(), in.cLower.data(),
                                                                            in.cUpper.data()) <= tolerance)))
        ++result.undefinedFeasibleCount;
      DesignArchiveEntry entry(x, f, c);
      if (undefined->size() < undefined->capacity()) undefined->insert(entry);
      // An undefined design from a cluster is given to the model as a location with an empty
      // response; in the main loop undefined designs go to the archive only.
      if (delayed && train && model->addPoint(x, Eigen::VectorXd(), nullptr)) ++trained;
    }
    return true;
  };

  int32_t taken = 0;
  bool stop = false;
  bool sampling = true;
  std::vector<double> xs;
  std::vector<int32_t> xOffsets;
  std::vector<double> fs;
  std::vector<double> cs;
  std::vector<char> boxFlags;
  // Undefined designs raise taken but not trained, so the loop draws replacements for them until
  // maximalSampleSize is reached.
  while (!stop && taken < maximalSampleSize && sampling) {
    if (stopped()) {
      logInfo(log, loggerData, "Interrupted externally");
      result.status = OptimizerStatusEnum::USER_TERMINATED;
      resetInitialState();
      return result;
    }
    // A batch is either all provided designs or all new ones, since the former bring their
    // responses and must not be evaluated again.
    const int32_t e = hasValidSet ? valid->size() : 0;
    // With a DoE budget a batch evaluates no more new designs than the budget still takes in.
    const int32_t doeLeft =
        doeBudget_ && *doeBudget_ >= 1
            ? *doeBudget_ - (result.feasibleDoECount + (cumulative_ ? result.undefinedFeasibleCount : 0))
            : std::numeric_limits<int32_t>::max();
    if (doeLeft <= 0) {
      budgetExhausted = true;
      break;
    }
    xs.clear();
    xOffsets.clear();
    fs.clear();
    cs.clear();
    boxFlags.clear();
    int32_t i = 0;
    for (;;) {
      DesignArchiveEntry d;
      bool box = true;
      if (valid && valid->getEntry(0, d)) {
        valid->remove(d);
        box = inBox(d.x, lower_, upper_);
        if (d.f.size() != m) d.f = Eigen::VectorXd::Zero(m);
        if (d.c.size() != k) d.c = Eigen::VectorXd::Zero(k);
      } else {
        if (!draw(d.x)) {
          // Designs already collected for this batch are still evaluated; the loop ends after
          // them.
          sampling = false;
          break;
        }
        d.f = Eigen::VectorXd::Zero(m);
        d.c = Eigen::VectorXd::Zero(k);
      }
      xOffsets.push_back(int32_t(xs.size()));
      xs.insert(xs.end(), d.x.data(), d.x.data() + n);
      fs.insert(fs.end(), d.f.data(), d.f.data() + m);
      cs.insert(cs.end(), d.c.data(), d.c.data() + k);
      boxFlags.push_back(box ? 1 : 0);
      ++i;
      ++taken;
      // Provided designs form a single batch. New ones end at the number still missing, the query
      // size or the remaining budget, whichever is smallest: with size 20, 14 trained and a query
      // size of 4 the batch takes 4, and at 18 trained it takes 2. The missing number is at least
      // 1 here, as the loop ends once the target is met.
      if ((e > 0 && i == e) || (e == 0 && (i == std::min(sampleSize - trained, Q) || i >= doeLeft)) ||
          taken >= maximalSampleSize)
        break;
    }
    if (i == 0) break;
    // Only new designs are evaluated and timed. A null mask stands in place of the cheap
    // selection, so this is not limited to the cheap responses.
    if (e == 0) {
      const auto started = std::chrono::steady_clock::now();
      std::vector<int32_t> fOffsets(static_cast<size_t>(i));
      std::vector<int32_t> cOffsets(static_cast<size_t>(i));
      for (int32_t d = 0; d < i; ++d) {
        fOffsets[size_t(d)] = d * m;
        cOffsets[size_t(d)] = d * k;
      }
      try {
        if (m >= 1)
          problem->evaluateObjectivesBatch(xs.data(), xOffsets.data(), fs.data(), fOffsets.data(), i, nullptr,
                                           SampleIteratorPtr());
      } catch (const ExternalInterruptionException&) {
        throw;
      } catch (const Exception& ex) {
        raiseInvalidProblem(std::string("defineFunctions failed: ") + ex.what());
      }
      try {
        if (k >= 1)
          problem->evaluateConstraintsBatch(xs.data(), xOffsets.data(), cs.data(), cOffsets.data(), i, nullptr,
                                            SampleIteratorPtr());
      } catch (const ExternalInterruptionException&) {
        throw;
      } catch (const Exception& ex) {
        raiseInvalidProblem(std::string("defineConstraints failed: ") + ex.what());
      }
      result.evaluationTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // When the intake refuses a design, the rest of the batch is dropped too, although it has been
    // evaluated.
    for (int32_t d = 0; d < i && !stop; ++d) {
      const Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(xs.data() + size_t(d) * size_t(n), n);
      const Eigen::VectorXd f = Eigen::Map<const Eigen::VectorXd>(fs.data() + size_t(d) * size_t(m), m);
      const Eigen::VectorXd c = Eigen::Map<const Eigen::VectorXd>(cs.data() + size_t(d) * size_t(k), k);
      if (!intake(x, f, c, boxFlags[size_t(d)] != 0, e == 0, false)) stop = true;
    }
    if (trained >= sampleSize) break;
  }

  result.feasibilityAssured = result.feasibleDoECount + result.feasibleInitialCount >= 1;
  logInfo(
      log, loggerData,
      qv::toolbox::text::classicFormat("DONE  generating initial training set, %1% points, feasibility assured? %2%") %
          trained % (result.feasibilityAssured ? "YES" : "NO"));
  const char* reason = budgetExhausted ? "DoE budget exhausted" : "Got feasible point in CSP problem";
  // Training is pointless once a problem without objectives has a feasible design, and it is also
  // skipped when the budget ran out.
  auto finishTraining = [&] { return !((m == 0 && result.feasibilityAssured) || budgetExhausted || cspFeasible); };
  bool withModel = false;
  if (finishTraining()) {
    // Designs were taken but none had finite responses throughout, so there is nothing to fit.
    if (trained == 0) {
      logError(warn, loggerData, "Cannot add even a single training point! Everything is UNDEFINED?!...", diagnostics);
      result.status = OptimizerStatusEnum::NAN_INF_PROBLEM;
      resetInitialState();
      return result;
    }
    logInfo(log, loggerData, "START model training");
    if (train) {
      const auto st = model->update(this, false);
      if (st != SurrogateModelInterface::SUCCESS) {
        logError(warn, loggerData,
                 qv::toolbox::text::classicFormat("Cannot retrain model, status %1%") % st.toString());
        // An interrupted update is the user's decision, so it is not marked as a training failure.
        result.status = st == SurrogateModelInterface::INTERRUPTED ? OptimizerStatusEnum::USER_TERMINATED
                                                                   : OptimizerStatusEnum::INTERNAL_ERROR;
        result.trainingFailed = st != SurrogateModelInterface::INTERRUPTED;
        resetInitialState();
        return result;
      }
    }
    logInfo(log, loggerData, "DONE  model training");
    // Also reached with train off; the caller then receives a model that was created but given no
    // points.
    withModel = true;
  } else if (clusters.empty()) {
    logInfo(log, loggerData, reason);
  }

  if (!clusters.empty()) {
    logInfo(log, loggerData,
            qv::toolbox::text::classicFormat("Start delayed initialization, %1% points in %2% clusters") % clustered %
                clusters.size());
    for (size_t q = 0; q < clusters.size(); ++q) {
      auto& cluster = clusters[q];
      const int32_t volume = cluster->size();
      logDebug(
          log, loggerData,
          qv::toolbox::text::classicFormat("Start delayed initialization with cluster %1%, volume %2%") % q % volume);
      // Restarted for each cluster, so that the check below tells whether this cluster added
      // anything worth retraining for.
      trained = 0;
      DesignArchiveEntry d;
      while (cluster->getEntry(0, d)) {
        cluster->remove(d);
        // NaN rather than zero for missing responses sends the design to the undefined branch of
        // the intake instead of training on invented values.
        if (d.f.size() != m) d.f = Eigen::VectorXd::Constant(m, std::numeric_limits<double>::quiet_NaN());
        if (d.c.size() != k) d.c = Eigen::VectorXd::Constant(k, std::numeric_limits<double>::quiet_NaN());
        // Delayed designs bypass the budget and the early end for problems without objectives, so
        // the intake cannot refuse them and its result is ignored.
        intake(d.x, d.f, d.c, inBox(d.x, lower_, upper_), false, true);
      }
      if (finishTraining()) {
        if (trained >= 1) {
          logDebug(log, loggerData, "START model training");
          const auto st = train ? model->update(this, false) : SurrogateModelInterface::Status();
          logDebug(log, loggerData,
                   qv::toolbox::text::classicFormat("DONE  model training, status %1%") % st.toString());
          // A failed retraining is logged and the next cluster still gets its turn; unlike the
          // first training it does not change the returned status.
          if (st != SurrogateModelInterface::SUCCESS)
            logError(warn, loggerData,
                     qv::toolbox::text::classicFormat("Cannot retrain model, status %1%") % st.toString());
        } else {
          logError(warn, loggerData, "Unable to add even a single cluster point!");
        }
      }
      logDebug(
          log, loggerData,
          qv::toolbox::text::classicFormat("Done delayed initialization with cluster %1%, volume %2%") % q % volume);
    }
    logInfo(log, loggerData,
            qv::toolbox::text::classicFormat(
                "Done delayed initialization, %1% points in %2% clusters, feasibility assured? %3%") %
                clustered % clusters.size() % (result.feasibilityAssured ? "YES" : "NO"));
    withModel = finishTraining();
    if (!withModel) logInfo(log, loggerData, reason);
  }

  result.decisionTree = tree;
  result.undefinedArchive = undefined;
  // SUCCESS does not promise a model: it stays unset when the run ended on the budget or on a
  // feasible design of a problem without objectives.
  if (withModel) result.model = model;
  result.status = OptimizerStatusEnum::SUCCESS;
  resetInitialState();
  return result;
}

// Runs the full mode over the whole box: no centre, no extra limits and a half-width of zero,
// which is not negative and so does not select the DoE-only mode.
SurrogateTrainingResult SurrogateModelBuilder::buildInitial(const InitialModelRequest& r, bool train) {
  return generateInitialTrainingSet(r.modelType, -1, r.problem, r.watcher, r.traits, r.sampleSize, r.maximalSampleSize,
                                    r.generator, r.diagnostics, nullptr, 0.0, nullptr, nullptr, train, r.logger,
                                    r.loggerData, r.solutions, r.initialSet, r.undefinedPoints, r.cluster);
}

// The solutions serve as both target and initial set, so count is the total wanted in the local
// box, not the number to add: with count 10 and 4 valid designs there, 6 are drawn. Only the
// status is returned; the designs arrive in solutions.
EnumWrapper<OptimizerStatusEnum> SurrogateModelBuilder::addDoEDesigns(
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
    std::shared_ptr<Traits> traits, int count, std::shared_ptr<RandomGenerator> generator,
    const Eigen::VectorXd& center, double distance, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
    std::shared_ptr<LightDesignArchive> solutions, std::shared_ptr<LightDesignArchive> seeds, LoggerPtr logger,
    LoggerDataPtr loggerData) {
  // The floor keeps h strictly negative. A distance of zero would otherwise give -0.0, which does
  // not compare as less than zero, and the full mode would start.
  const double h = -std::max(2.220446049250313e-16, std::fabs(distance));
  return generateInitialTrainingSet(SurrogateModelFactory::HQFT_APPROX_MODEL, -1, problem, watcher, traits, count,
                                    count, generator, nullptr, &center, h, &lower, &upper, true, logger, loggerData,
                                    solutions, solutions, seeds, false)
      .status;
}

// Returns one value for each expensive response, objectives first. With objective costs {0, 1} and
// constraint costs {1, 1} the vector has 3 entries: objective 1 at index 0 and the constraints at
// 1 and 2.
Eigen::VectorXd expensiveUncertainties(UserProblemInterface& problem, const Eigen::VectorXd& x,
                                       const std::vector<int32_t>& objectiveCosts,
                                       const std::vector<int32_t>& constraintCosts, bool objectives, bool constraints) {
  const auto expensive = [](const std::vector<int32_t>& costs) {
    return int32_t(std::count(costs.begin(), costs.end(), 1));
  };
  Eigen::VectorXd u = Eigen::VectorXd::Zero(expensive(objectiveCosts) + expensive(constraintCosts));
  // One query's expensive values from offset on; false when one of them is not finite.
  auto fill = [&](const std::vector<int32_t>& costs, bool constraint, int32_t offset) {
    // The problem fills a vector with room for all its responses, cheap ones included, from which
    // the expensive ones are then picked.
    Eigen::VectorXd all = Eigen::VectorXd::Zero(Eigen::Index(costs.size()));
    const bool given = constraint ? problem.evaluateConstraintsUncertainty(x.data(), all.data(), nullptr)
                                  : problem.evaluateObjectivesUncertainty(x.data(), all.data(), nullptr);
    // Having no uncertainties is not an error; the zeros already in place stand.
    if (!given) return true;
    for (size_t i = 0; i < costs.size(); ++i) {
      if (costs[i] != 1) continue;
      if (!definedValue(all[Eigen::Index(i)])) return false;
      u[offset++] = all[Eigen::Index(i)];
    }
    return true;
  };
  const bool finite = (!objectives || fill(objectiveCosts, false, 0)) &&
                      (!constraints || fill(constraintCosts, true, expensive(objectiveCosts)));
  // One bad value clears the whole vector, including values already copied, so the model does not
  // receive a partly filled one.
  if (!finite) u.setZero();
  return u;
}

}  // namespace qx::opt
