/*
 * Judges points made of a constraint violation theta followed by objective values, and separately
 * remembers the best x with its constraint values. restart seeds the tree of entries with a
 * ceiling on theta, isAcceptable only queries it and update adds to it. The record has its own
 * life: open clears it and lets checkPoint fill it, result reads it, and reset clears and closes
 * it. checkPoint consults the tree but does not insert into it. mutex_ guards the record;
 * isAcceptable and update take no lock themselves.
 */
#include "opt/qp/Filter.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/Logger.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionsList.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace qx::opt {

namespace {

// Stands for an objective that is not known or not compared, both in candidate points and in the
// empty record.
constexpr double kFltMax = std::numeric_limits<float>::max();
constexpr double kTiny = 2.220446049250313e-12;

bool validPoint(const std::vector<double>& point) {
  return Numerics::isFinite(point.data(), static_cast<int>(point.size()));
}

// a dominates b: ≤ everywhere and < somewhere.
bool dominates(const std::vector<double>& a, const std::vector<double>& b) {
  bool better = false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] > b[i]) return false;
    if (a[i] < b[i]) better = true;
  }
  // Equal vectors do not dominate each other, so in checkPoint a feasible point with the same
  // objectives replaces the record.
  return better;
}

}  // namespace

// Sums the relative violations. A value 12 over the bound 10 adds 2 / 10 = 0.2, and 0.5 under the
// bound 1 adds 0.5, together 0.7. Bounds smaller than 1 in magnitude divide by 1, which avoids a
// division by zero.
double constraintViolation(const Eigen::VectorXd& values, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  double theta = 0.0;
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    const double above = (values[i] - upper[i]) / std::max(1.0, std::fabs(upper[i]));
    const double below = (lower[i] - values[i]) / std::max(1.0, std::fabs(lower[i]));
    theta += std::max({0.0, above, below});
  }
  return theta;
}

// The tree starts without any ceiling on theta; thetaMaxFactor is only stored here and takes
// effect in restart.
Filter::Filter(std::shared_ptr<NLPAdapterInterface> adapter, bool checkObjective, double thetaMaxFactor,
               std::shared_ptr<const Logger> logger, std::shared_ptr<const LoggerData> loggerData,
               const std::shared_ptr<const OptionsList>& options)
    : adapter_(std::move(adapter)),
      logger_(std::move(logger)),
      loggerData_(std::move(loggerData)),
      entries_(std::make_shared<DecisionTree>(width_, 0, 0, -1.0)),
      regulator_(options->getValue<double>("/OptimizationManager/csp_regulator")),
      thetaMaxFactor_(thetaMaxFactor),
      checkObjective_(checkObjective),
      bestTheta_(kFltMax),
      bestObjectives_(static_cast<size_t>(width_ - 1), kFltMax) {}

Filter::~Filter() = default;

bool Filter::isAcceptable(const std::vector<double>& point) const {
  // Starting from true means that a point with a non-finite component is rejected without asking
  // the tree.
  bool dominated = true;
  if (validPoint(point)) {
    const DecisionTree::Node* equal = nullptr;
    entries_->classify(dominated, equal, point.data(), entries_->root(), 0.0);
  }
  if (!dominated) {
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
      logger_->trace("Point was accepted by Filter", loggerData_);
    }
    return true;
  }
  traceRejection(point);
  return false;
}

// objectives must hold at least width_ − 1 values, since that many are copied behind theta.
bool Filter::isAcceptable(double theta, const std::vector<double>& objectives) const {
  std::vector<double> point(static_cast<size_t>(width_));
  point[0] = theta;
  std::copy_n(objectives.begin(), width_ - 1, point.begin() + 1);
  return isAcceptable(point);
}

void Filter::traceRejection(const std::vector<double>& point) const {
  if (!logger_ || !logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) return;
  qv::toolbox::text::ClassicStringStream text;
  text << "Point was rejected " << point[0];
  // A first objective at kFltMax means none was compared, so the trace then shows theta alone.
  if (std::fabs(point[1] - kFltMax) > (std::min(kFltMax, std::fabs(point[1])) + 1.0) * kTiny) {
    text << " ";
    printVectorSummary(text, width_ - 1, point.data() + 1, false);
  }
  logger_->trace(text.str(), loggerData_);
}

// Does not ask isAcceptable first; false means a non-finite point or one the tree did not insert.
bool Filter::update(const std::vector<double>& point) {
  if (!validPoint(point)) return false;
  if (!entries_->insert(point.data(), nullptr, nullptr, DesignStatus{}, true)) return false;
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    qv::toolbox::text::ClassicStringStream text;
    text << "Filter was updated (";
    printVectorSummary(text, width_, point.data(), false);
    text << ")";
    logger_->trace(text.str(), loggerData_);
  }
  return true;
}

// Replaces the tree but leaves the recorded point and the open or closed state as they are.
void Filter::restart() {
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  entries_ = std::make_shared<DecisionTree>(width_, 0, 0, -1.0);
  const double theta0 = adapter_->constraintsNumber() > 0
                            ? constraintViolation(*adapter_->constraintsValues(), *adapter_->constraintsLowerBounds(),
                                                  *adapter_->constraintsUpperBounds())
                            : 0.0;
  std::vector<double> entry(static_cast<size_t>(width_), -kFltMax);
  // With objectives at −kFltMax no finite float-range objective can beat this entry, so it acts as
  // a limit on theta alone. With a factor of 10, a starting violation of 0.2 gives the limit 10
  // and one of 3 gives 30.
  entry[0] = std::max(1.0, theta0) * thetaMaxFactor_;
  entries_->insert(entry.data(), nullptr, nullptr, DesignStatus{}, true);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) logger_->trace("Filter reset", loggerData_);
}

int Filter::entriesCount() const { return entries_->size(); }

// Takes no lock: open and reset call it while holding the mutex exclusively. An empty bestX_ is
// what marks the absence of a record.
void Filter::clearRecord() {
  bestX_.resize(0);
  bestC_.resize(0);
  bestTheta_ = kFltMax;
  bestObjectives_.assign(static_cast<size_t>(width_ - 1), kFltMax);
  bestFeasible_ = false;
}

void Filter::open() {
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  clearRecord();
  closed_ = false;
}

// Drops the record and makes checkPoint and result return false until open is called. The entries
// stay; restart is what renews them.
void Filter::reset() {
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  clearRecord();
  closed_ = true;
}

// Returns whether a record exists, not whether x was taken: a rejected x still yields true when an
// earlier point is recorded.
bool Filter::checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) {
  if (!Numerics::isFinite(x.data(), static_cast<int>(x.size())) ||
      !Numerics::isFinite(c.data(), static_cast<int>(c.size()))) {
    return false;
  }
  // An upgrade lock lets shared readers continue but admits one holder at a time, so no other call
  // can change the record between the comparison and the replacement.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex_);
  if (closed_) return false;
  const bool feasible = adapter_->areConstraintsFeasible(c, 1.0);
  std::vector<double> objectives(static_cast<size_t>(width_ - 1), kFltMax);
  if (checkObjective_) objectives[0] = adapter_->objectiveValue(x);
  const double theta = adapter_->constraintsNumber() > 0 ? constraintViolation(c, *adapter_->constraintsLowerBounds(),
                                                                               *adapter_->constraintsUpperBounds())
                                                         : 0.0;
  // The first acceptable point is always taken. An infeasible record gives way to a feasible point
  // or a smaller theta, so 0.3 replaces 0.5. A feasible record gives way only to a feasible point
  // it does not dominate: with a single compared objective, 4 stays against 5 but is replaced by
  // 3.
  if (isAcceptable(theta, objectives) && (bestX_.size() == 0 || (!bestFeasible_ && (feasible || theta < bestTheta_)) ||
                                          (feasible && !dominates(bestObjectives_, objectives)))) {
    // Waits for the shared readers to leave, so result cannot see a new x with old constraint
    // values.
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
    bestX_ = x;
    bestC_ = c;
    bestTheta_ = theta;
    bestObjectives_ = objectives;
    // Evaluated only now because the comparison used kFltMax. A recorded value below kFltMax then
    // dominates later candidates, so the first feasible point stays.
    if (!checkObjective_) bestObjectives_[0] = adapter_->objectiveValue(bestX_);
    bestFeasible_ = feasible;
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_)) {
      logger_->debug("CSP terminated by Filter", loggerData_);
    }
  }
  return bestX_.size() > 0;
}

// x and c are left unchanged when this returns false.
bool Filter::result(Eigen::VectorXd& x, Eigen::VectorXd& c) {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (closed_ || bestX_.size() == 0) return false;
  x = bestX_;
  c = bestC_;
  return true;
}

// Gives kFltMax while nothing is recorded; it does not look at closed_, but reset has cleared the
// value by then.
double Filter::recordedObjective() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return bestObjectives_.empty() ? kFltMax : bestObjectives_[0];
}

}  // namespace qx::opt
