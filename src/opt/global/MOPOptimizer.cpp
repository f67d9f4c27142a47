#include "opt/global/MOPOptimizer.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/mop/MOPdeformedAdapter.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/MOPOptimizer/";
constexpr double kMagnitudeThreshold = 0.01;
constexpr double kDistanceFactor = 1e-6;

const char* statusName(MOPDescentTerminatorInterface::TerminatorStatusEnum s) {
  switch (s) {
    case MOPDescentTerminatorInterface::CONTINUE:
      return "CONTINUE";
    case MOPDescentTerminatorInterface::HESSIAN_RESET:
      return "HESSIAN_RESET";
    case MOPDescentTerminatorInterface::INTERRUPT:
      return "INTERRUPT";
  }
  return "";
}

template <class T>
std::shared_ptr<BoundedOptionValidator> bounded(T lo, T hi, bool loStrict, bool hiStrict) {
  return std::make_shared<BoundedOptionValidator>(lo, hi, loStrict, hiStrict);
}

}  // namespace

MOPOptimizer::TerminatorData::TerminatorData(std::shared_ptr<MOPdeformedAdapter> adapter,
                                             std::shared_ptr<LightDesignArchive> knownDesigns,
                                             std::shared_ptr<DecisionTree> tree, const Eigen::VectorXd& radius,
                                             double radiusScale)
    : adapter(std::move(adapter)),
      knownDesigns(std::move(knownDesigns)),
      tree(std::move(tree)),
      radius(radius),
      radiusScale(radiusScale) {}

MOPOptimizer::MOPOptimizer(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), logger_(LoggerManager::getLogger(LoggingFacilityEnum::MOPOptimization)) {
  traceEnabled_ = logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, nullptr);
  if (!options_) return;  // the factory's probe: the registered defaults
  fullDebug_ = traceEnabled_ && options_->getValue<bool>(kPrefix + "full_debug");
  fullTrace_ = fullDebug_ && options_->getValue<bool>(kPrefix + "full_trace");
  frontDensity_ = options_->getValue<int>(kPrefix + "front_density");
  lpVerbosity_ = options_->getValue<int>("/OptimizationManager/clp_cbc_verbosity");
  halfDivideThreshold_ = options_->getValue<double>(kPrefix + "half_divide_threshold");
  maximalDepth_ = options_->getValue<int>(kPrefix + "maximal_depth");
  terminationScale_ = options_->getValue<double>(kPrefix + "termination_scale");
  tangentMaxIterations_ = options_->getValue<int>(kPrefix + "tangent_maxiter");
}

MOPOptimizer::~MOPOptimizer() = default;

const char* MOPOptimizer::anchorScalarizationFactorDescription() {
  return "Weight of the other objectives in the scalarized objective of a global anchor search";
}

void MOPOptimizer::registerOptions(Registry& r) {
  r.registerOption<int>(kPrefix + "front_density", 10, bounded<int>(0, 1000, true, true))
      ->setDescription(
          "Approximate number of Pareto optimal points to generate per one  objective space dimensionality. Depending "
          "on front complexity actual number of Pareto solutions could vary, but it still remains of order of this "
          "number.");
  r.registerOption<double>(kPrefix + "half_divide_threshold", 8.0, bounded<double>(2.0, 100.0, false, false))
      ->setDescription(
          "When newly generated optimal point moves too away from its not optimal parent additional not optimal point "
          "is inserted half-way between these two. This number quantifies 'too away' notion");
  r.registerOption<int>(kPrefix + "maximal_depth", 2, bounded<int>(0, 10, false, false))
      ->setDescription(
          "Initial sample generation is recursive and this is the maximal allowed recursion depth. Number of generated "
          "point is roughly (K-1)^depth");
  r.registerOption<int>(kPrefix + "inheritance_min_volume_factor", 1000, bounded<int>(0, 2147483647, true, false))
      ->setDescription(
          "We'll NOT look up anchor points if input adapter has sufficient number of already accumulated points - "
          "available set is analyzed instead. 'Sufficient' means this parameter times the number of objective "
          "functions");
  r.registerOption<double>(kPrefix + "termination_scale", 0.01, bounded<double>(0.0, 1.0, false, false))
      ->setDescription("Termination scale: zero effectively means no termination");
  r.registerOption<double>(kPrefix + "anchor_scalarization_factor", 0.075, bounded<double>(0.0, 1.0, true, true))
      ->setDescription(anchorScalarizationFactorDescription());
  r.registerOption<bool>(kPrefix + "enforce_recursive_anchor_descent", false)
      ->setDescription("Recursive anchor reduction is to be enforced?");
  r.registerOption<bool>(kPrefix + "inherit_after_anchor_search", false)
      ->setDescription(
          "Should we inherit dominant points obtained after anchor search as candidates to be pushed to optimality?");
  r.registerOption<int>(kPrefix + "tangent_maxiter", 50)
      ->setDescription("Explicitly bound the number of tangent vectors to consider");
  r.registerOption<double>(kPrefix + "tangent_soc_tolerance", 0.05)
      ->setDescription("Relative tolerance to consider tangent SOC as really effective");
  r.registerOption<bool>(kPrefix + "expect_singular_functions", false)
      ->setDescription("Do we expect to see singular functions?");
  r.registerOption<int>(kPrefix + "global_midpoint_selection", 2)
      ->setDescription("Maximal number of attempts to find middle point in globalized anchors search mode");
  r.registerOption<bool>(kPrefix + "full_debug", false)
      ->setDescription("Provide full debugging information? Be carefull with this.....");
  r.registerOption<bool>(kPrefix + "full_trace", false)
      ->setDescription("Provide full tracing information? Be EXTREMELY (!) carefull with this.....");
}

EnumWrapper<LinearityTypeEnum> MOPOptimizer::minimalObjectivesLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> MOPOptimizer::maximalObjectivesLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<LinearityTypeEnum> MOPOptimizer::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> MOPOptimizer::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}

SolveResult MOPOptimizer::solve(SolveResult& /*result*/, std::shared_ptr<NLPAdapterInterface> /*adapter*/,
                                std::shared_ptr<const Convergence> /*convergence*/,
                                OptimizationManagerInterface* /*manager*/) {
  throw Exception("MOPOptimizer MUST NOT be used in NLP context");
}

SolveResult MOPOptimizer::solveMOP(SolveResult& /*result*/, std::shared_ptr<MOPAdapterInterface> /*adapter*/,
                                   std::shared_ptr<const Convergence> /*convergence*/,
                                   OptimizationManagerInterface* /*manager*/) {
  throw UnsupportedProblem("MOPOptimizer is not available in this build");
}

void MOPOptimizer::traceDesign(const DesignArchiveEntry& design, const std::string& caption, bool optimal) const {
  if (!logger_ || !logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) return;
  std::ostringstream text;
  if (!caption.empty()) text << caption << ' ' << design;
  text << (optimal ? "     OPTIMAL" : " NOT OPTIMAL") << ' ';
  logTrace(logger_, loggerData_, text.str());
}

bool MOPOptimizer::closeToKnown(const LightDesignArchive& known, const Eigen::VectorXd& x, const Eigen::VectorXd& f,
                                const Eigen::VectorXd& radius, double factor) {
  struct Finder : DesignArchiveVisitorInterface {
    const Eigen::VectorXd& x;
    const Eigen::VectorXd& f;
    const Eigen::VectorXd& radius;
    double factor;
    bool found = false;
    Finder(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& radius, double factor)
        : x(x), f(f), radius(radius), factor(factor) {}
    void visit(const DesignArchiveEntry& e) override {
      if (found) return;
      if (e.x.size() == x.size() && e.x == x) {
        found = true;
        return;
      }
      if (e.f.size() != f.size() || radius.size() != f.size()) return;
      for (Eigen::Index i = 0; i < f.size(); ++i)
        if (radius[i] != 0.0 && !(std::abs(e.f[i] - f[i]) <= std::abs(radius[i]) * factor)) return;
      found = true;
    }
  };
  Finder finder(x, f, radius, factor);
  known.accept(&finder);
  return finder.found;
}

MOPDescentTerminatorInterface::TerminatorStatusEnum MOPOptimizer::checkTermination(
    const std::shared_ptr<MOPAdapterInterface>& adapter, double magnitude, double distance, bool resend) {
  if (!terminatorData_) return CONTINUE;
  TerminatorData& d = *terminatorData_;
  const int n = adapter->dimension();
  const Eigen::VectorXd x = *adapter->currentPoint();
  const double r = std::max(x.norm(), 1.0);
  const double distanceLimit = kDistanceFactor * r;
  const int runDimension = dimension_ > 0 ? dimension_ : n;
  const auto answer = [&](TerminatorStatusEnum s, const char* text) {
    d.status = s;
    logTrace(logger_, loggerData_, boost::format(text) % statusName(s));
    return s;
  };

  if (d.status == INTERRUPT || d.targetInterrupt) {
    d.status = INTERRUPT;
    return INTERRUPT;
  }
  if (d.status == HESSIAN_RESET) {
    if (resend) {
      logTrace(logger_, loggerData_, boost::format("Terminator: resending %1%") % statusName(HESSIAN_RESET));
      return HESSIAN_RESET;
    }
    const bool stalled = magnitude < kMagnitudeThreshold && distance < distanceLimit;
    d.status = stalled ? INTERRUPT : CONTINUE;
    logTrace(logger_, loggerData_,
             boost::format("Terminator: magnitude %1% [%2%], distance %3% [%4%] - %5% %6%") % magnitude %
                 kMagnitudeThreshold % distance % distanceLimit % (stalled ? "sending" : "restore") %
                 statusName(d.status));
    return d.status;
  }

  ++d.iterations;
  if (d.adapter) {
    // Whether the design is surrounded by known non-dominated designs is not asked in this
    // build (the front's re-optimization test is not part of it).
    DesignArchiveEntry current;
    d.adapter->currentRawDesign(current);
    const Eigen::VectorXd target = d.adapter->currentTarget();
    if (target.size() == current.f.size() && target.size() > 0) {
      const auto order = Numerics::comparePareto(current.f.data(), target.data(), int(target.size()), 0.0);
      if (order != Numerics::PARETO_SECOND_DOMINATES) {
        d.targetInterrupt = true;
        return answer(INTERRUPT, "Terminator: target point passed, sending %1%");
      }
      if (d.iterations > 2 * runDimension) {
        d.targetInterrupt = true;
        return answer(INTERRUPT, "Terminator: too many iterations in deformed state, sending %1%");
      }
    }
  }

  const double w = std::max(n, 4);
  d.weight = (1.0 - 1.0 / w) * d.weight + 1.0;
  d.samples += 1;
  d.meanMagnitude += (magnitude - d.meanMagnitude) / d.weight;
  d.meanDistance += (distance - d.meanDistance) / d.weight;
  if (d.samples > w && d.meanMagnitude < kMagnitudeThreshold && d.meanDistance < distanceLimit) {
    d.status = HESSIAN_RESET;
    logTrace(logger_, loggerData_,
             boost::format("Terminator: mean magnitude %1% [%2%], mean distance %3% [%4%] - sending %5%") %
                 d.meanMagnitude % kMagnitudeThreshold % d.meanDistance % distanceLimit % statusName(HESSIAN_RESET));
    return HESSIAN_RESET;
  }
  if (d.iterations > 5 * runDimension) {
    d.targetInterrupt = true;
    return answer(INTERRUPT, "Terminator: too many iterations, sending %1%");
  }
  if (magnitude > kMagnitudeThreshold) {
    d.status = CONTINUE;
    return CONTINUE;
  }
  bool close = false;
  if (d.knownDesigns) {
    const Eigen::VectorXd f = *adapter->objectivesValues();
    close = closeToKnown(*d.knownDesigns, x, f, d.radius * d.radiusScale, terminationScale_);
  }
  if (!close) {
    d.status = CONTINUE;
    return CONTINUE;
  }
  return answer(INTERRUPT, "Terminator: close to known solutions - sending %1%");
}

}  // namespace qx::opt
