/*
 * Builds a set of Pareto optimal designs for a problem with at least two objectives. solveMOP
 * first runs beginRun, which fills the sizes and tolerances the later steps read, then finds one
 * anchor per objective, derives a bounding box with a cell size per objective, and hands both to
 * constructFront. That loop draws candidates from the not-optimal pool, descends from each with
 * reoptimize, files the result in the optimal pool and scatters new candidates around it until the
 * pool is empty or a limit is hit. While a descent runs, it calls back into checkTermination,
 * which works on the terminatorData_ record that reoptimize creates and drops.
 */
#include "opt/global/MOPOptimizer.h"
#include "opt/global/ScalarizedAnchorSearch.h"

#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/common/ArchiveCopier.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/lp/LinearProgram.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/mop/MOPdeformedAdapter.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/nlp/NLPAnchorAdapter.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/Convergence.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/MOPOptimizer/";
constexpr double kMagnitudeThreshold = 0.01;
constexpr double kDistanceFactor = 1e-6;
constexpr double kZero = 2.220446049250313e-12;
constexpr double kSmall = 1.1920928955078125e-07;
constexpr double kInf = 3.4028234663852886e38;

bool equalWithin(double a, double b) { return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1) * kSmall; }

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

// radius and radiusScale are kept apart because checkTermination uses them in two ways: the test
// against the tree takes the radius as it is, the test against the known designs takes the product
// of both.
MOPOptimizer::TerminatorData::TerminatorData(std::shared_ptr<MOPdeformedAdapter> adapter,
                                             std::shared_ptr<LightDesignArchive> knownDesigns,
                                             std::shared_ptr<DecisionTree> tree, const Eigen::VectorXd& radius,
                                             double radiusScale)
    : adapter(std::move(adapter)),
      knownDesigns(std::move(knownDesigns)),
      tree(std::move(tree)),
      radius(radius),
      radiusScale(radiusScale) {}

// The infinite start values matter to refreshBoundingBox: a finite objective value beats an
// infinite anchor, and a cell that is not zero marks the objective as still in play. A cell of
// zero means the opposite and is not reopened there.
MOPOptimizer::FrontBoundingBox::FrontBoundingBox(int m)
    : cell(Eigen::VectorXd::Constant(m, kInf)),
      scale(Eigen::VectorXd::Constant(m, kInf)),
      anchorValues(Eigen::MatrixXd::Constant(m, m, kInf)),
      nadir(Eigen::VectorXd::Constant(m, kInf)) {}

// The size test comes first because minCoeff must not be taken of an empty vector.
bool MOPOptimizer::FrontBoundingBox::hasZeroCell() const {
  return cell.size() > 0 && cell.cwiseAbs().minCoeff() <= kZero;
}

MOPOptimizer::MOPOptimizer(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), logger_(LoggerManager::getLogger(LoggingFacilityEnum::MOPOptimization)) {
  // Set ahead of the early return, so it is valid for an object without options too. The two flags
  // below build on it: full_trace has an effect only with full_debug, and full_debug only when the
  // logger has Trace enabled.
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
  // The threshold is counted in cells: insertHalfWayDesign adds no midpoint while two designs
  // differ by at most this many cells in each objective whose cell is not zero.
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
  // Registered without a validator; beginRun clamps the value into the range from kSmall to 1
  // instead of refusing it.
  r.registerOption<double>(kPrefix + "tangent_soc_tolerance", 0.05)
      ->setDescription("Relative tolerance to consider tangent SOC as really effective");
  r.registerOption<bool>(kPrefix + "expect_singular_functions", false)
      ->setDescription("Do we expect to see singular functions?");
  // Zero or a negative number switches the step off, as searchMiddlePoints then returns at once
  // with SUCCESS.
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

// The status in result.first is handed by reference to each stage, which overwrites it. The order
// is fixed: the anchors give the bounding box, and the cells of that box are the unit of distance
// for the inheritance and for the whole front construction.
SolveResult MOPOptimizer::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                   std::shared_ptr<const Convergence> convergence,
                                   OptimizationManagerInterface* manager) {
  result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
  beginRun(adapter, std::move(convergence), manager);
  // beginRun accepts missing options, so its complaints about the problem come first; from here on
  // the options are read without a further test.
  if (!options_) throw Exception("MOPOptimizer made without options cannot run");
  const int m = objectivesNumber_, n = dimension_, nc = constraintsNumber_;
  FrontBoundingBox box(m);
  const auto counters = [&adapter] {
    return std::array<int, 4>{adapter->objectivesEvaluationsCount(), adapter->objectivesGradientsEvaluationsCount(),
                              adapter->constraintsEvaluationsCount(), adapter->constraintsGradientsEvaluationsCount()};
  };
  // Logs the evaluations made since the previous call and then moves the base forward, so each
  // stage is charged for its own work only. With 40 objective evaluations after the anchors and
  // 100 at the end, the second line shows 60.
  const auto costs = [this, &counters](const char* text, std::array<int, 4>& since) {
    const auto now = counters();
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat(text) % (now[0] - since[0]) % (now[1] - since[1]) % (now[2] - since[2]) %
                 (now[3] - since[3]));
    since = now;
  };
  auto since = counters();
  const int chunk = options_->getInt("/Adapters/DesignArchive/optimization_chunk");
  const int capacity = DesignArchive::computeCapacity(options_, n, m, nc);
  // The three archives are keyed by design point and share one capacity. The first two hold found
  // and pending designs; the third holds for a scattered candidate where it came from, with the
  // parent's point stored in the objectives part.
  auto optimalPool = std::make_shared<LightDesignArchive>(n, capacity, chunk);
  auto notOptimalPool = std::make_shared<LightDesignArchive>(n, capacity, chunk);
  auto inheritanceArchive = std::make_shared<LightDesignArchive>(n, capacity, chunk);

  logInfo(logger_, loggerData_, "Anchor search started");
  searchAnchors(result.first, adapter, box, optimalPool, notOptimalPool, manager);
  // Nothing but SUCCESS passes, which is enough because searchAnchors turns every usable outcome
  // into SUCCESS before it returns.
  if (result.first != SUCCESS) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Anchors construction FAILED (%1%), MOP optimization aborted") %
                   result.first.toString());
    return result;
  }
  // False means that no objective has a positive cell left: the anchors coincide within the
  // tolerance, there is no front to spread over, and the run ends with the status SUCCESS from the
  // anchor search.
  if (!refreshBoundingBox(adapter, box)) return result;
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("Anchor search finished with %1%") % result.first.toString());

  if (options_->getValue<bool>(kPrefix + "inherit_after_anchor_search")) {
    if (auto inherited = adapter->optimalArchiveEntry(&box.cell, 0.5)) {
      DesignArchiveEntry e;
      // The archive is emptied from its first entry on. A failed removal has to end the loop,
      // because entry 0 would otherwise be returned again without end.
      while (inherited->getEntry(0, e)) {
        if (!inherited->remove(e)) {
          logWarning(logger_, loggerData_, "Cannot take a design out of the inherited archive, inheritance stopped");
          break;
        }
        notOptimalPool->insertIfNotFull(e);
      }
    }
  }
  costs("Anchors took:  Nobj %1%,  Ngrad %2%,  NC %3%,  NCgrad %4%", since);

  logInfo(logger_, loggerData_, "Start iterative frontier construction");
  constructFront(result.first, adapter, box, optimalPool, notOptimalPool, inheritanceArchive, manager);
  costs("Front discovery took:  Nobj %1%,  Ngrad %2%,  NC %3%,  NCgrad %4%", since);
  logInfo(
      logger_, loggerData_,
      qv::toolbox::text::classicFormat("Done iterative frontier construction, status %1%") % result.first.toString());
  return result;
}

// Checks the problem and copies its sizes into the object. The methods after it size their vectors
// and loops by objectivesNumber_, dimension_ and constraintsNumber_, so this has to run before the
// anchor search and the front construction.
void MOPOptimizer::beginRun(const std::shared_ptr<MOPAdapterInterface>& adapter,
                            std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  convergence_ = std::move(convergence);
  if (adapter->objectivesNumber() < 2)
    throw InvalidProblem("Illegal adapter for MO optimization, NLP optimization should be used");
  const char* const noGradients = "Descent REQUIRES gradients, you should enable numerical/framed gradients at least";
  if (!adapter->hasObjectivesGradients()) throw InvalidOption(noGradients);
  // Gradients of constraints are demanded only when there are constraints; an unconstrained
  // problem passes without them.
  if (adapter->constraintsNumber() > 0 && !adapter->hasConstraintsGradients()) throw InvalidOption(noGradients);
  objectivesNumber_ = adapter->objectivesNumber();
  dimension_ = adapter->dimension();
  constraintsNumber_ = adapter->constraintsNumber();
  if (options_) {
    fullDebug_ = options_->getValue<bool>(kPrefix + "full_debug");
    // The clamp keeps the tolerance above zero and at most 1, whatever value was set for the
    // option.
    tangentSocTolerance_ = std::clamp(options_->getValue<double>(kPrefix + "tangent_soc_tolerance"), kSmall, 1.0);
  }
  loggerData_ = manager ? manager->loggerData() : adapter->getLoggerData();
  logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("MOP started, front density %1%") % frontDensity_);
}

namespace {

// The statuses after which the end point is worth using. Running out of iterations belongs here
// because searchScalarized caps its local solve at five, so such an ending is normal for it.
// INFEASIBLE_PROBLEM does not count as accepted.
bool accepted(OptimizerStatusEnum s) {
  return s == SUCCESS || s == IMPROVED || s == NO_CHANGE || s == MAXIMAL_ITERATIONS_REACHED;
}

std::string summary(const Eigen::VectorXd& v) {
  qv::toolbox::text::ClassicStringStream text;
  printVectorSummary(text, v, false);
  return text.str();
}

// The nested problem of a search: the run's settings, no global phase, a local search
// required, no budget.
std::shared_ptr<OptimizationProblemDetails> nestedDetails(const std::shared_ptr<OptionsList>& options,
                                                          const std::shared_ptr<const Convergence>& convergence,
                                                          const LoggerDataPtr& data) {
  auto details = std::make_shared<OptimizationProblemDetails>(options, convergence, data);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setBudgetMode(false);
  return details;
}

}  // namespace

// Looks for the end of the front that belongs to objective i, in up to K levels on one anchor
// adapter: solve, then add a reduction level and solve again. Without
// enforce_recursive_anchor_descent it stops after the first solve and reached stays false, which
// tells searchAnchors to refine the point by a scalarized search. With the option, reached becomes
// true once level K - 1 is done.
EnumWrapper<OptimizerStatusEnum> MOPOptimizer::searchAnchor(EnumWrapper<OptimizerStatusEnum>& status,
                                                            const std::shared_ptr<MOPAdapterInterface>& adapter, int i,
                                                            bool& reached) {
  if (traceEnabled_)
    logTrace(logger_, loggerData_,
             "Anchor " + std::to_string(i) + " search initial point:  " + summary(*adapter->currentPoint()));
  const LoggerDataPtr child = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  OptimizationManager manager(options_, child, false, false);
  status = SUCCESS;
  adapter->resetFrame(-1.0, false);
  reached = false;
  const bool recursive = options_->getValue<bool>(kPrefix + "enforce_recursive_anchor_descent");
  auto anchor = std::make_shared<NLPAnchorAdapter>(options_, adapter, i);
  auto details = nestedDetails(options_, convergence_, loggerData_);
  const int K = objectivesNumber_;
  for (int L = 0; L < K; ++L) {
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("START anchor %1% search at reduction level %2%") % i % L);
    // Level 0 keeps the flavour of the run itself; the later levels are marked as anchor searches.
    details->setProblemFlavor(
        L == 0 ? convergence_->problemFlavor()
               : EnumWrapper<OptimizationProblemFlavorEnum>(OptimizationProblemFlavorEnum::MOP_ANCHOR_SEARCH));
    status = manager.solveNLPAdapter(anchor, details, false, nullptr);
    if (accepted(status.value())) {
      DesignArchiveEntry design(
          *anchor->currentPoint(), Eigen::VectorXd::Constant(1, anchor->currentObjectiveValue()),
          anchor->constraintsNumber() > 0 ? Eigen::VectorXd(*anchor->constraintsValues()) : Eigen::VectorXd());
      traceDesign(design, "Current anchor position:", false);
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("DONE  anchor %1% search at reduction level %2%") % i % L);
      // Adding a level after the last solve may fail without harm, as there is no solve left to
      // use it. A failure at an earlier level makes the status INVALID_PROBLEM.
      const bool added = anchor->addReductionLevel();
      if (added || L + 1 >= K) {
        if (!recursive) break;
        if (L + 1 == K) reached = true;
        continue;
      }
      logWarning(logger_, loggerData_, "Failed to rise reduction level");
      status = INVALID_PROBLEM;
      break;
    }
    if (status.value() == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported NLP (MOP Anchor)");
    // The level before this one ended with an accepted point, so infeasibility at a deeper level
    // is reported as IMPROVED, which callers accept, and not as a failure of the anchor.
    if (L > 0 && status.value() == INFEASIBLE_PROBLEM) status = IMPROVED;
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Failed to find anchor %1% at reduction level %2%, status %3%") % i % L %
                 status.toString());
    break;
  }
  // Runs after success and failure alike: callers read the anchor from adapter, not from the
  // anchor adapter, so the end point must be handed down first.
  anchor->pushStateDown();
  anchor->propagateFrameTrust();
  if (traceEnabled_)
    logTrace(logger_, loggerData_,
             "Anchor " + std::to_string(i) + " search " + (reached ? "final" : "intermediate") +
                 " point:  " + summary(*adapter->currentPoint()));
  return status;
}

// Minimises the weighted sum of the objectives from the adapter's current point. A cloud selects
// the global search, which trains on its designs and adds to them; a null cloud selects a short
// local solve. An index i equal to the number of objectives means that no anchor is sought, as in
// searchMiddlePoints, and changes just the log texts. On failure the text also goes to the manager
// as a warning.
EnumWrapper<OptimizerStatusEnum> MOPOptimizer::searchScalarized(EnumWrapper<OptimizerStatusEnum>& status,
                                                                const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                                int i, const Eigen::VectorXd& weights,
                                                                const std::shared_ptr<LightDesignArchive>& cloud,
                                                                OptimizationManagerInterface* manager) {
  const bool anchorIndex = i < objectivesNumber_;
  const std::string prefix = anchorIndex ? "Anchor " + std::to_string(i) + " " : "";
  const char* mode = cloud ? "GLOBAL" : "LOCAL";
  if (traceEnabled_)
    logTrace(logger_, loggerData_, prefix + "SCALARIZED search initial point:  " + summary(*adapter->currentPoint()));
  if (anchorIndex) {
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("START SCALARIZED %1% anchor %2% search") % mode % i);
  } else {
    logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("START SCALARIZED %1% search") % mode);
  }
  if (traceEnabled_) logTrace(logger_, loggerData_, "Scalarization coeffs: " + summary(weights));
  status = SUCCESS;
  const LoggerDataPtr child = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  const char* const unsupportedGlobal = "Unsupported (U)NLP (MOP global Scalarized Anchor)";
  std::shared_ptr<LightDesignArchive> derived;
  if (cloud) {
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Prior training set volume %1%") % cloud->size());
    try {
      ScalarizedAnchorResult search =
          scalarizedAnchorSearch(options_, adapter, convergence_, child, weights, cloud, -1, manager);
      status = search.first;
      // Held back until the status is known, so that the designs of a failed search do not enter
      // the cloud that the next searches use.
      derived = std::move(search.second);
    } catch (const UnsupportedProblem&) {
      // The multistart search is not part of every build.
      throw UnsupportedProblem(unsupportedGlobal);
    }
  } else {
    auto nlp = std::make_shared<NLPAdapter>(options_, adapter, weights);
    OptimizationManager nested(options_, child, false, false);
    auto details = nestedDetails(options_, convergence_, loggerData_);
    details->setProblemFlavor(OptimizationProblemFlavorEnum::MOP_ANCHOR_SEARCH);
    // Five iterations at most, or fewer if the run allows fewer: in the anchor search this solve
    // polishes a point that searchAnchor has already brought close.
    details->setMaximalIterations(std::min(details->maximalIterations(), 5));
    status = nested.solveNLPAdapter(nlp, details, false, nullptr);
    if (accepted(status.value())) {
      // A rejected end point is not handed down, so after a failure the caller has to put back the
      // design it wants, as searchAnchors does.
      nlp->pushStateDown();
      nlp->propagateFrameTrust();
    }
  }
  if (accepted(status.value())) {
    if (cloud && derived) mergeDerivedDesigns(*cloud, *derived);
  } else {
    if (status.value() == UNSUPPORTED_PROBLEM)
      throw UnsupportedProblem(cloud ? unsupportedGlobal : "Unsupported (U)NLP (MOP Scalarized Anchor)");
    const std::string text =
        anchorIndex ? (qv::toolbox::text::classicFormat("FAILED to find global scalarized anchor %1%, status %2%") % i %
                       status.toString())
                          .str()
                    : (qv::toolbox::text::classicFormat("FAILED to find global scalarized point, status %1%") %
                       status.toString())
                          .str();
    logDebug(logger_, loggerData_, text);
    if (manager) manager->addDiagnostic(DIAGNOSTIC_WARNING, text);
    return status;
  }
  if (anchorIndex) {
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("DONE  SCALARIZED %1% anchor %2% search, status %3%") % mode % i %
                 status.toString());
  } else {
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("DONE  SCALARIZED %1% search, status %2%") % mode % status.toString());
  }
  if (traceEnabled_)
    logTrace(logger_, loggerData_, prefix + "SCALARIZED search final point:  " + summary(*adapter->currentPoint()));
  return status;
}

// Moves the designs of a finished global search into the cloud, skipping those that crowd it, and
// leaves derived empty unless a removal fails. Once the cloud is at capacity the remaining designs
// are taken out and dropped.
void MOPOptimizer::mergeDerivedDesigns(LightDesignArchive& cloud, LightDesignArchive& derived) const {
  const int prior = cloud.size(), count = derived.size();
  // The spacing is fixed before the first insertion. With a least distance of 0.2 in the cloud the
  // limit is 0.3: a design 0.25 away from its nearest neighbour is dropped, one 0.35 away is kept.
  const double d = 1.5 * cloud.minimalDistance();
  DesignArchiveEntry e, nearest;
  while (derived.getEntry(0, e)) {
    if (!derived.remove(e)) {
      logWarning(logger_, loggerData_, "Cannot take a design out of the derived designs, merge stopped");
      break;
    }
    // The neighbour is looked up in the growing cloud, so the derived designs are thinned against
    // each other as well. A cloud that yields no neighbour counts as far.
    const bool far = !cloud.nearestPoint(nearest, &e, false) || !((nearest.x - e.x).norm() < d);
    if (far && cloud.size() < cloud.capacity()) cloud.insert(e);
  }
  logTrace(logger_, loggerData_,
           qv::toolbox::text::classicFormat(
               "Posterior training set volume %1% [joined %2% training and %3% derived points]") %
               cloud.size() % prior % count);
}

void MOPOptimizer::traceDesign(const DesignArchiveEntry& design, const std::string& caption, bool optimal) const {
  // Leaves before any text is built, since formatting a design on each call would cost time even
  // with tracing off.
  if (!logger_ || !logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) return;
  qv::toolbox::text::ClassicStringStream text;
  if (!caption.empty()) text << caption << ' ' << design;
  text << (optimal ? "     OPTIMAL" : " NOT OPTIMAL") << ' ';
  logTrace(logger_, loggerData_, text.str());
}

// Lets the adapter's current design improve the anchor rows and then recomputes cells and nadir
// from them. It is called after each descent in constructFront, so the box follows better anchors
// as they turn up. The result is false when no cell is positive, which ends the run.
bool MOPOptimizer::refreshBoundingBox(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                      FrontBoundingBox& box) const {
  const Eigen::Index m = box.cell.size();
  const double tolerance = convergence_ ? convergence_->constraintsTolerance() : -1.0;
  // An infeasible design could show objective values that no valid design reaches, so it is kept
  // out of the anchor values.
  if (adapter->isCurrentFeasible(tolerance)) {
    const Eigen::VectorXd f = *adapter->objectivesValues();
    for (Eigen::Index i = 0; i < m && f.size() == m; ++i) {
      const double own = box.anchorValues(i, i);
      // Row i changes if the design is clearly lower in objective i, or equal within the tolerance
      // and not worse in the others. With row 0 at (1, 5), the design (1, 4) replaces it, while
      // (1, 6) leaves it alone.
      bool replace = f[i] < own && !equalWithin(f[i], own);
      if (!replace && equalWithin(f[i], own)) {
        replace = true;
        for (Eigen::Index j = 0; j < m; ++j)
          if (j != i && f[j] > box.anchorValues(i, j)) replace = false;
      }
      if (replace) box.anchorValues.row(i) = f.transpose();
    }
  }
  for (Eigen::Index i = 0; i < m; ++i) {
    // A cell that is zero stays zero, even if a later anchor widens the range again; the nadir of
    // that objective is then left as it was too.
    if (!(std::abs(box.cell[i]) > kZero)) continue;
    const double lo = box.anchorValues.col(i).minCoeff();
    const double range = box.anchorValues.col(i).maxCoeff() - lo;
    // With anchor values from 0 to 10 and a density of 10, the cell is 1 and the nadir below
    // becomes 12.5, a quarter of the range beyond the worst anchor. The kSmall floor keeps the
    // nadir above the lowest value even for an empty range.
    box.cell[i] = range / frontDensity_;
    if (std::abs(box.cell[i] / box.scale[i]) <= kSmall) box.cell[i] = 0.0;
    box.nadir[i] = lo + 1.25 * std::max(std::abs(range), kSmall);
  }
  if (traceEnabled_) {
    qv::toolbox::text::ClassicStringStream text;
    text << "Bounding box : ";
    printVectorSummary(text, box.cell, false);
    logTrace(logger_, loggerData_, text.str());
  }
  return m > 0 && box.cell.maxCoeff() > 0.0;
}

bool MOPOptimizer::isSurrounded(const std::vector<Eigen::VectorXd>& offsets, const Eigen::VectorXd& w) const {
  return offsetsSurround(offsets, w, logger_, loggerData_, lpVerbosity_);
}

// Decides whether a candidate adds anything to what the tree holds. Known points within one cell
// are projected on the plane across the diagonal direction of objective space; if their offsets
// surround the candidate, its neighbourhood is covered and the answer is false. Without a tree or
// objectives the answer is true.
bool MOPOptimizer::needsOptimization(const Eigen::VectorXd& f, const std::shared_ptr<DecisionTree>& tree,
                                     const Eigen::VectorXd& cell) const {
  const Eigen::Index m = f.size();
  if (!tree || m == 0) return true;
  // The unit vector along the diagonal, with equal parts in each objective; its length of one is
  // what makes the projection below correct without a division.
  const Eigen::VectorXd w = Eigen::VectorXd::Constant(m, 1.0 / std::sqrt(double(m)));
  std::vector<Eigen::VectorXd> offsets;
  {
    DecisionTree::LeafIterator nodes(tree);
    while (const DecisionTree::Node* node = nodes.next()) {
      if (Eigen::Index(node->f.size()) != m) continue;
      // Nodes that dominate the candidate or are dominated by it lie on another layer of the front
      // and say nothing about coverage beside it.
      const auto order = Numerics::comparePareto(node->f.data(), f.data(), int(m), 0.0);
      if (order != Numerics::PARETO_EQUIVALENT && order != Numerics::PARETO_INCOMPARABLE) continue;
      const Eigen::Map<const Eigen::VectorXd> s(node->f.data(), m);
      bool within = true;
      for (Eigen::Index j = 0; j < m && within; ++j)
        if (j < cell.size() && cell[j] != 0.0 && !(std::abs(f[j] - s[j]) <= cell[j])) within = false;
      if (!within) continue;
      // For f = (2, 2) and a node at (1.5, 2.6) the offset (-0.5, 0.6) becomes (-0.55, 0.55). A
      // second node at (2.6, 1.5) gives (0.55, -0.55) on the other side. An offset that vanishes
      // has no direction and is left out.
      Eigen::VectorXd t = s - f;
      t -= w.dot(t) * w;
      if (t.norm() > kZero) offsets.push_back(std::move(t));
    }
  }
  return !isSurrounded(offsets, w);
}

namespace {

DesignArchiveEntry currentEntry(MOPAdapterInterface& adapter) { return MOPOptimizer::currentDesignOf(adapter); }

// A full pool drops the design without a message. The insertion works on a copy, so the caller's
// entry stays as it is.
void insertWhileRoom(LightDesignArchive& pool, const DesignArchiveEntry& entry) {
  DesignArchiveEntry copy = entry;
  if (pool.size() < pool.capacity()) pool.insert(copy);
}

void markCurrent(MOPAdapterInterface& adapter) {
  DesignTag tag;
  tag.words = {0, 1, 0, 0};
  adapter.tagCurrentDesign(tag);
}

}  // namespace

// Objectives and constraints are asked for only when the problem has them; otherwise f or c stays
// empty, which is what the size tests elsewhere look for.
DesignArchiveEntry MOPOptimizer::currentDesignOf(MOPAdapterInterface& adapter) {
  DesignArchiveEntry entry(*adapter.currentPoint());
  if (adapter.objectivesNumber() > 0) entry.f = *adapter.objectivesValues();
  if (adapter.constraintsNumber() > 0) entry.c = *adapter.constraintsValues();
  return entry;
}

// Compares two objective vectors in units of the steps. An objective with a step of zero is
// ignored, so steps that are all zero give true. With steps (1, 0) and a factor of 8, (0, 0) and
// (7, 90) are within, (9, 0) is not. A NaN difference counts as outside.
bool MOPOptimizer::isWithinSteps(const Eigen::VectorXd& f1, const Eigen::VectorXd& f2, const Eigen::VectorXd& steps,
                                 double factor) {
  for (Eigen::Index l = 0; l < steps.size() && l < f1.size() && l < f2.size(); ++l)
    if (steps[l] != 0.0 && !(std::abs(f1[l] - f2[l]) <= factor * steps[l])) return false;
  return true;
}

// Weights for the anchor of objective i: 1 for itself and falling powers of factor for the others,
// taken in cyclic order from i + 1. For f = (10, 2, 0.5), i = 0 and a factor of 0.075 the result
// is (1, 0.075, 0.005625). Magnitudes below 1 count as 1, which bounds the ratio, and no weight
// drops below kSmall.
Eigen::VectorXd MOPOptimizer::globalAnchorWeights(const Eigen::VectorXd& f, int i, double factor) {
  const int K = int(f.size());
  Eigen::VectorXd w = Eigen::VectorXd::Ones(K);
  const Eigen::VectorXd a = f.cwiseAbs().cwiseMax(1.0);
  for (int b = 1; b < K; ++b) {
    const int j = (i + b) % K;
    const double r = a[i] / a[j];
    // The ratio of magnitudes is cut at 1 unless it exceeds 1 / factor: a ratio of 5 gives 1,
    // while a ratio of 20 with a factor of 0.075 gives 1.5.
    w[j] = std::max(factor * r, std::min(r, 1.0));
    w[j] = std::max(std::pow(factor, b) * w[j], kSmall);
  }
  return w;
}

// Refuses the global search for more than 200 variables, for a bound at the solver's infinity, and
// for objectives that are all linear. The last case returns false without a message of its own;
// searchAnchors reports the refusal.
bool MOPOptimizer::canGlobalizeAnchorSearch(const std::shared_ptr<MOPAdapterInterface>& adapter) const {
  const int n = adapter->dimension();
  if (n > 200) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat(
                   "Problem dimensionality %1% is too large for globalized anchor search [max is %2%]") %
                   n % 200);
    return false;
  }
  // Despite its name the lambda is true when both numbers are close, relative to their size, so a
  // bound just short of infinity is also taken as unbounded.
  const auto far = [](double a, double b) {
    return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1) * kZero;
  };
  const Eigen::VectorXd lower = *adapter->lowerBounds(), upper = *adapter->upperBounds();
  for (Eigen::Index i = 0; i < lower.size(); ++i) {
    if (far(lower[i], -kInf) || far(upper[i], kInf)) {
      logWarning(logger_, loggerData_, "Problem has formally unbounded domain - cannot do globalized anchor search");
      return false;
    }
  }
  for (const auto& kind : *adapter->objectivesLinearity())
    if (kind.value() != ExternalUserProblemEnums::LINEAR) return true;
  return false;
}

// Tries to get the anchors without a search, first from the list the adapter supplies and then
// from its archive. True means that anchors has K entries and each row of the box is set. The
// designs go to the pool of candidates, not to the optimal one, so constructFront still descends
// from them.
bool MOPOptimizer::takePredefinedAnchors(const std::shared_ptr<MOPAdapterInterface>& adapter, FrontBoundingBox& box,
                                         const std::shared_ptr<LightDesignArchive>& /*optimalPool*/,
                                         const std::shared_ptr<LightDesignArchive>& notOptimalPool,
                                         std::vector<DesignArchiveEntry>& anchors) const {
  anchors.clear();
  const int K = objectivesNumber_;
  if (K == 0) return false;
  const std::vector<DesignArchiveEntry> predefined = adapter->predefinedAnchors();
  if (!predefined.empty()) {
    // Each of the first K designs must carry K objective values, because its f is written as a
    // whole row of the K by K anchor matrix.
    const bool complete =
        predefined.size() >= size_t(K) && std::all_of(predefined.begin(), predefined.begin() + K,
                                                       [&](const DesignArchiveEntry& e) { return e.f.size() == K; });
    if (complete) {
      for (int i = 0; i < K; ++i) {
        const DesignArchiveEntry& anchor = predefined[size_t(i)];
        insertWhileRoom(*notOptimalPool, anchor);
        anchors.push_back(anchor);
        box.anchorValues.row(i) = anchor.f.transpose();
        traceDesign(anchor, "Predefined anchor point", false);
      }
      return true;
    }
    // An incomplete list is not used: the anchors are inherited or searched instead.
    logWarning(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Predefined anchors do not cover the %1% objectives (%2% designs) - ignored") %
            K % predefined.size());
  }
  const int64_t factor = options_->getValue<int>(kPrefix + "inheritance_min_volume_factor");
  // The product is formed in 64 bits, as the option may be as large as the greatest int. With the
  // default of 1000 and two objectives, the archive is used from 2001 designs on.
  if (factor * int64_t(K) >= int64_t(adapter->archiveSize())) return false;
  for (int i = 0; i < K; ++i) {
    DesignArchiveEntry anchor;
    // Rows and pool entries written for earlier objectives stay behind here. That does no harm,
    // since searchAnchors then clears both pools and sets every row again.
    if (!adapter->archiveEntry(anchor, i) || anchor.f.size() != K) {
      logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Cannot get %1%-th anchor point") % i);
      anchors.clear();
      return false;
    }
    insertWhileRoom(*notOptimalPool, anchor);
    anchors.push_back(anchor);
    box.anchorValues.row(i) = anchor.f.transpose();
    traceDesign(anchor, "Anchor point", false);
  }
  return true;
}

// Fills the box and the pools with one anchor per objective: taken over if possible, else by a
// global search on a shared cloud, else by local descents followed by a scalarized polish.
// Midpoints between anchors are added by searchMiddlePoints in the global case and by
// bisectAnchors in the others. A failed anchor ends the search with its status; every other way
// through ends with SUCCESS.
EnumWrapper<OptimizerStatusEnum> MOPOptimizer::searchAnchors(EnumWrapper<OptimizerStatusEnum>& status,
                                                             const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                             FrontBoundingBox& box,
                                                             const std::shared_ptr<LightDesignArchive>& optimalPool,
                                                             const std::shared_ptr<LightDesignArchive>& notOptimalPool,
                                                             OptimizationManagerInterface* manager) {
  const int K = objectivesNumber_;
  // Copied before a search moves the adapter. It is the fallback start of the anchor searches and
  // later gives the scale of each objective.
  const DesignArchiveEntry reference = currentEntry(*adapter);
  const double factor = options_->getValue<double>(kPrefix + "anchor_scalarization_factor");
  bool global = convergence_ && convergence_->globalPhaseIntensity() >= 0.01;
  if (global && !canGlobalizeAnchorSearch(adapter)) {
    const char* text = "Global anchor search IS NOT POSSIBLE for this problem - DISABLED";
    logWarning(logger_, loggerData_, text);
    if (manager) manager->addDiagnostic(DIAGNOSTIC_WARNING, text);
    global = false;
  }
  std::vector<DesignArchiveEntry> anchors;
  status = SUCCESS;
  if (!takePredefinedAnchors(adapter, box, optimalPool, notOptimalPool, anchors)) {
    std::vector<std::pair<bool, DesignArchiveEntry>> table(static_cast<size_t>(K));
    // The starting designs are read up front, before the searches below add designs to the
    // adapter's archive and could change what entry i is.
    for (int i = 0; i < K; ++i) table[size_t(i)].first = adapter->archiveEntry(table[size_t(i)].second, i);
    const auto fatal = [&](int i, bool toManager) {
      const std::string text =
          (qv::toolbox::text::classicFormat("Fatal error in %1% anchor search: %2%") % i % status.toString()).str();
      logWarning(logger_, loggerData_, text);
      if (toManager && manager) manager->addDiagnostic(DIAGNOSTIC_WARNING, text);
      return status;
    };
    if (global) {
      ArchiveCopier copier;
      if (adapter->archiveSize() > 0)
        adapter->visitArchive(
            std::shared_ptr<DesignArchiveVisitorInterface>(&copier, [](DesignArchiveVisitorInterface*) {}));
      std::shared_ptr<LightDesignArchive> cloud = copier.archive();
      if (!cloud || cloud->dimension() == 0) cloud = std::make_shared<LightDesignArchive>(dimension_, 100000, 1000);
      optimalPool->clear();
      notOptimalPool->clear();
      // Frame trust and difference scheme are remembered once and put back after each anchor, so
      // that every search starts under the same conditions and not with what the previous one
      // left.
      const double trust = adapter->frameTrust();
      const auto scheme = adapter->getDiffScheme();
      for (int i = 0; i < K; ++i) {
        if (table[size_t(i)].first) adapter->setCurrentDesign(table[size_t(i)].second);
        const Eigen::VectorXd w = globalAnchorWeights(*adapter->objectivesValues(), i, factor);
        traceDesign(reference, "Anchor search initial point", false);
        // The same cloud goes into each search and grows with its results, so later anchors profit
        // from the evaluations spent on earlier ones.
        searchScalarized(status, adapter, i, w, cloud, manager);
        if (!accepted(status.value())) return fatal(i, false);
        const DesignArchiveEntry anchor = currentEntry(*adapter);
        insertWhileRoom(*optimalPool, anchor);
        insertWhileRoom(*notOptimalPool, anchor);
        anchors.push_back(anchor);
        box.anchorValues.row(i) = anchor.f.transpose();
        traceDesign(anchor, "Anchor point", true);
        // The tag has to be set while the anchor is still the current design; the next line moves
        // the adapter back to the reference.
        markCurrent(*adapter);
        adapter->setCurrentDesign(reference);
        adapter->resetFrame(trust, false);
        if (!adapter->isDiffSchemeFixed()) adapter->setDiffScheme(scheme, true);
      }
      Eigen::VectorXd steps(K);
      // Worked out here because box.cell is not set until after this branch, while the midpoint
      // search already needs a measure of closeness.
      for (int j = 0; j < K; ++j)
        steps[j] = (box.anchorValues.col(j).maxCoeff() - box.anchorValues.col(j).minCoeff()) / frontDensity_;
      searchMiddlePoints(status, adapter, box.anchorValues, steps, optimalPool, notOptimalPool, cloud,
                         options_->getValue<int>(kPrefix + "global_midpoint_selection"), manager);
      if (!accepted(status.value())) return status;
      if (options_->getValue<bool>(kPrefix + "expect_singular_functions"))
        filterSingularCloud(adapter, cloud, steps, optimalPool, notOptimalPool);
    } else {
      // Where objectives or constraints are not smooth, the result of searchAnchor is taken as
      // final and the scalarized polish further down is skipped.
      const bool reduction =
          adapter->areObjectivesSmooth() && (adapter->constraintsNumber() == 0 || adapter->areConstraintsSmooth());
      if (!reduction) {
        const char* text = "Noisy problem on input, would not perform anchor reduction";
        logDebug(logger_, loggerData_, text);
        if (manager) manager->addDiagnostic(DIAGNOSTIC_WARNING, text);
      }
      optimalPool->clear();
      notOptimalPool->clear();
      traceDesign(reference, "Anchor search initial point", false);
      std::vector<double> trusts;
      std::vector<bool> finals(size_t(K), false);
      const bool fixedScheme = adapter->isDiffSchemeFixed();
      for (int i = 0; i < K; ++i) {
        const auto scheme = adapter->getDiffScheme();
        adapter->setCurrentDesign(table[size_t(i)].first ? table[size_t(i)].second : reference);
        bool reached = false;
        searchAnchor(status, adapter, i, reached);
        if (!accepted(status.value())) return fatal(i, true);
        // An anchor is final when all reduction levels were done or when no polish is wanted. The
        // others are stored as intermediate and stay out of the pools until they are refined.
        finals[size_t(i)] = reached || !reduction;
        const DesignArchiveEntry anchor = currentEntry(*adapter);
        anchors.push_back(anchor);
        trusts.push_back(adapter->frameTrust());
        box.anchorValues.row(i) = anchor.f.transpose();
        if (!fixedScheme) adapter->setDiffScheme(scheme, true);
        if (finals[size_t(i)]) {
          traceDesign(anchor, "Anchor point", true);
          insertWhileRoom(*optimalPool, anchor);
          insertWhileRoom(*notOptimalPool, anchor);
          markCurrent(*adapter);
        } else {
          traceDesign(anchor, "Intermediate anchor point", false);
        }
      }
      // The refinement waits for all rows, since the weights need the range of each objective over
      // the anchors. A range of 10 with a factor of 0.075 gives a weight of 0.0075; ranges below 1
      // count as 1.
      Eigen::VectorXd w(K);
      for (int i = 0; i < K; ++i) {
        const double lo = box.anchorValues.col(i).minCoeff(), hi = box.anchorValues.col(i).maxCoeff();
        w[i] = factor / std::max({std::abs(reference.f[i] - lo), std::abs(hi - lo), 1.0});
      }
      for (int i = 0; i < K; ++i) {
        if (finals[size_t(i)]) continue;
        // Objective i gets its full weight for this one search, 0.1 instead of 0.0075 for a range
        // of 10, and the others act as a mild pull. The multiplication after the search restores
        // the weight before the next anchor.
        w[i] /= factor;
        const auto scheme = adapter->getDiffScheme();
        adapter->setCurrentDesign(anchors[size_t(i)]);
        adapter->resetFrame(trusts[size_t(i)], false);
        // A status of its own, because a failed refinement is not fatal: the warning is logged and
        // the intermediate anchor is put back and used as final.
        EnumWrapper<OptimizerStatusEnum> refined = SUCCESS;
        searchScalarized(refined, adapter, i, w, nullptr, manager);
        if (!accepted(refined.value())) {
          const std::string text =
              (qv::toolbox::text::classicFormat("Fatal error in %1% anchor search: %2%") % i % refined.toString())
                  .str();
          logWarning(logger_, loggerData_, text);
          if (manager) manager->addDiagnostic(DIAGNOSTIC_WARNING, text);
          adapter->setCurrentDesign(anchors[size_t(i)]);
        }
        w[i] *= factor;
        const DesignArchiveEntry anchor = currentEntry(*adapter);
        traceDesign(anchor, "Anchor point", true);
        anchors[size_t(i)] = anchor;
        box.anchorValues.row(i) = anchor.f.transpose();
        if (!fixedScheme) adapter->setDiffScheme(scheme, true);
        insertWhileRoom(*optimalPool, anchor);
        insertWhileRoom(*notOptimalPool, anchor);
        markCurrent(*adapter);
      }
    }
  }
  // The bounding box from the anchors and the reference design.
  const double cellLimit = std::min(0.0001, convergence_ ? convergence_->gradientTolerance() : 0.0001);
  // The limit for a zero cell is coarser here than in refreshBoundingBox. With a limit of 0.0001,
  // a scale of 1 and a density of 10, a range of 0.0005 gives a cell of 0.00005, which is set to
  // zero. From then on the objective no longer counts in the distance tests.
  for (int i = 0; i < K; ++i) {
    const double lo = box.anchorValues.col(i).minCoeff(), hi = box.anchorValues.col(i).maxCoeff();
    box.scale[i] = std::max(i < reference.f.size() ? std::abs(reference.f[i] - lo) : 0.0, 1.0);
    box.cell[i] = (hi - lo) / frontDensity_;
    if (std::abs(box.cell[i] / box.scale[i]) <= cellLimit) box.cell[i] = 0.0;
    box.nadir[i] = lo + 1.25 * std::max(std::abs(hi - lo), kSmall);
  }
  if (!global) bisectAnchors(adapter, anchors, box, 0, optimalPool, notOptimalPool);
  // Replaces accepted endings such as IMPROVED or MAXIMAL_ITERATIONS_REACHED, which solveMOP would
  // otherwise take for a failure.
  status = SUCCESS;
  return status;
}

// Searches for a design between the anchors by minimising a weighted sum and shifting the weights
// when the result lands on an anchor. Each attempt goes on from where the previous search ended.
// Designs that are new to the optimal pool are filed in both pools even if they turn out to lie
// near an anchor's cell.
EnumWrapper<OptimizerStatusEnum> MOPOptimizer::searchMiddlePoints(
    EnumWrapper<OptimizerStatusEnum>& status, const std::shared_ptr<MOPAdapterInterface>& adapter,
    const Eigen::MatrixXd& anchorValues, const Eigen::VectorXd& steps,
    const std::shared_ptr<LightDesignArchive>& optimalPool, const std::shared_ptr<LightDesignArchive>& notOptimalPool,
    const std::shared_ptr<LightDesignArchive>& cloud, int attempts, OptimizationManagerInterface* manager) {
  status = SUCCESS;
  if (attempts <= 0) return status;
  const int K = objectivesNumber_;
  Eigen::MatrixXd D = Eigen::MatrixXd::Identity(K, K);
  int count = 0;
  for (int g = 1; g <= attempts; ++g) {
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Start middle point search, iteration %1% out of %2%") % g % attempts);
    // The column sums of D are the raw weights. With two objectives they start at (0.5, 0.5);
    // after a hit on anchor 0 its row is quartered, and (0.25, 1) becomes (0.2, 0.8).
    Eigen::VectorXd w = D.colwise().sum().transpose();
    w /= w.sum();
    traceDesign(currentEntry(*adapter), "Middle search initial point", false);
    // K lies one past the last objective and so tells searchScalarized that this is no anchor
    // search.
    searchScalarized(status, adapter, K, w, cloud, manager);
    if (!accepted(status.value())) {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Fatal error in middle point search: %1%") % status.toString());
      return status;
    }
    const DesignArchiveEntry middle = currentEntry(*adapter);
    traceDesign(middle, "Proposed middle point ", true);
    if (closeToKnown(*optimalPool, Eigen::VectorXd(), middle.f, steps, 0.1)) {
      logTrace(logger_, loggerData_, "Proposed middle point skipped: too close to already known solutions");
    } else {
      insertWhileRoom(*optimalPool, middle);
      insertWhileRoom(*notOptimalPool, middle);
      markCurrent(*adapter);
      ++count;
    }
    int k = 0;
    while (k < K && !isWithinSteps(middle.f, anchorValues.row(k).transpose(), steps, 0.1)) ++k;
    // The design is near none of the anchors, so it is a true middle point and further attempts
    // are not needed.
    if (k == K) {
      traceDesign(middle, "Proper middle point ", true);
      break;
    }
    traceDesign(middle, "Improper middle point ", true);
    // Landing on anchor k means that objective k pulled too hard, so its share is cut before the
    // next attempt.
    D.row(k) /= 4.0;
  }
  logTrace(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Done  middle point search, found %1% optimal designs") % count);
  status = SUCCESS;
  return status;
}

// Passes the cloud through a design archive that knows the constraint bounds and tolerances, keeps
// the optimal entries it reports at half a step, and offers those not yet known as candidates. The
// caller's cloud pointer is replaced on the way and ends up empty or null.
void MOPOptimizer::filterSingularCloud(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                       std::shared_ptr<LightDesignArchive>& cloud, const Eigen::VectorXd& steps,
                                       const std::shared_ptr<LightDesignArchive>& optimalPool,
                                       const std::shared_ptr<LightDesignArchive>& notOptimalPool) {
  const int nc = adapter->constraintsNumber();
  const auto bound = [](const ConstVectorPtr& v) { return Eigen::VectorXd(*v); };
  DesignArchive filter(options_, dimension_, objectivesNumber_,
                       nc > 0 ? bound(adapter->constraintsLowerBounds()) : Eigen::VectorXd(),
                       nc > 0 ? bound(adapter->constraintsUpperBounds()) : Eigen::VectorXd(),
                       nc > 0 ? bound(adapter->constraintsLowerTolerances()) : Eigen::VectorXd(),
                       nc > 0 ? bound(adapter->constraintsUpperTolerances()) : Eigen::VectorXd());
  DesignArchiveEntry e;
  while (cloud->nearestPoint(e, nullptr, false)) {
    if (!cloud->remove(e)) {
      logWarning(logger_, loggerData_, "Cannot take a design out of the cloud, filtering stopped");
      break;
    }
    // Halving before the insertion makes room, so a cloud larger than the filter's capacity still
    // goes through design by design.
    if (filter.size() >= filter.capacity()) filter.reduce(uint32_t(filter.capacity() / 2));
    filter.insert(e);
    if (objectivesNumber_ > 0) {
      filter.updateAnchors(e, true);
    } else {
      filter.updateFeasibilityAnchors(e, true);
    }
  }
  cloud = filter.optimalEntry(&steps, 0.5);
  if (!cloud) return;
  while (cloud->getEntry(0, e)) {
    if (!cloud->remove(e)) {
      logWarning(logger_, loggerData_, "Cannot take a design out of the cloud, filtering stopped");
      break;
    }
    // Half-known regions need no new candidate: a design within a tenth of a step of an optimal
    // one is left out. The rest go to the candidates alone, as they have not been descended from.
    if (closeToKnown(*optimalPool, Eigen::VectorXd(), e.f, steps, 0.1)) continue;
    insertWhileRoom(*notOptimalPool, e);
    traceDesign(e, "Added cloud ", false);
  }
}

// Puts midpoints between distant anchors, so that the front construction does not start from the
// ends alone. With points 0 and 8, two objectives and a depth of 2, the midpoint 4 comes first,
// then 6 from the pair (4, 8) and 2 from (0, 4), three in all.
void MOPOptimizer::bisectAnchors(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                 std::vector<DesignArchiveEntry>& anchors, const FrontBoundingBox& box, int depth,
                                 const std::shared_ptr<LightDesignArchive>& optimalPool,
                                 const std::shared_ptr<LightDesignArchive>& notOptimalPool) {
  if (depth >= maximalDepth_ || objectivesNumber_ <= 1) return;
  size_t bi = 0, bj = 0;
  double best = 0.0;
  for (size_t i = 0; i < anchors.size(); ++i)
    for (size_t j = i + 1; j < anchors.size(); ++j) {
      if (anchors[i].x.size() != anchors[j].x.size()) continue;
      const double d = (anchors[i].x - anchors[j].x).norm();
      if (d > best) {
        best = d;
        bi = i;
        bj = j;
      }
    }
  // The anchors share one point, or there are fewer than two of them, so there is nothing to
  // halve.
  if (!(best > 0.0)) return;
  DesignArchiveEntry half;
  // Forced and without a nadir: the midpoint is filed even if the anchors are close together or
  // another design is near it.
  insertHalfWayDesign(anchors[bi], anchors[bj], &half, adapter, box.cell, Eigen::VectorXd(), optimalPool,
                      notOptimalPool, true);
  // half stays empty when the midpoint was rejected, and the branch ends here.
  if (half.x.size() != dimension_ || half.f.size() != objectivesNumber_) return;
  // Each end in turn gives way to the midpoint, so both halves are covered. The end is put back
  // after the recursion, because the vector is shared with the caller's level.
  for (const size_t k : {bi, bj}) {
    const DesignArchiveEntry kept = anchors[k];
    anchors[k] = half;
    bisectAnchors(adapter, anchors, box, depth + 1, optimalPool, notOptimalPool);
    anchors[k] = kept;
  }
}

// Places a candidate in the middle between a and b. True means that no midpoint was wanted or that
// it was rejected, with the adapter back at its former point if it had moved; false means that the
// midpoint was taken up or could not be made feasible. result is written only in the case of a
// usable midpoint.
bool MOPOptimizer::insertHalfWayDesign(const DesignArchiveEntry& a, const DesignArchiveEntry& b,
                                       DesignArchiveEntry* result, const std::shared_ptr<MOPAdapterInterface>& adapter,
                                       const Eigen::VectorXd& steps, const Eigen::VectorXd& nadir,
                                       const std::shared_ptr<LightDesignArchive>& optimalPool,
                                       const std::shared_ptr<LightDesignArchive>& notOptimalPool, bool force) {
  const double h = b.x.size() == a.x.size() ? (a.x - b.x).norm() : 0.0;
  if (h <= kZero) return true;
  if (!force && isWithinSteps(a.f, b.f, steps, halfDivideThreshold_)) return true;
  const Eigen::VectorXd saved = *adapter->currentPoint();
  const auto restore = [&] {
    adapter->setCurrentPoint(saved, false);
    return true;
  };
  adapter->setCurrentPoint(0.5 * (a.x + b.x), true);
  // The point is read back and checked as the adapter reports it. If it coincides with one of the
  // ends, it adds nothing and is rejected.
  const Eigen::VectorXd x = *adapter->currentPoint();
  if ((x - a.x).norm() <= kZero || (x - b.x).norm() <= kZero) return restore();
  const Eigen::VectorXd f = *adapter->objectivesValues();
  if (!Numerics::isFinite(f.data(), int(f.size()))) return restore();
  if (adapter->constraintsNumber() > 0) {
    const Eigen::VectorXd c = *adapter->constraintsValues();
    if (!Numerics::isFinite(c.data(), int(c.size()))) return restore();
  }
  // With a nadir given, the midpoint must dominate it; otherwise constructFront would throw the
  // candidate out again. bisectAnchors passes an empty nadir and skips the test.
  if (nadir.size() == objectivesNumber_ &&
      Numerics::comparePareto(f.data(), nadir.data(), int(f.size()), 0.0) != Numerics::PARETO_FIRST_DOMINATES)
    return restore();
  const double tolerance = convergence_ ? convergence_->constraintsTolerance() : -1.0;
  if (!adapter->isCurrentFeasible(tolerance)) {
    auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence_, loggerData_);
    details->setGradientTolerance(std::abs(convergence_->gradientTolerance()));
    details->setGlobalPhaseIntensity(0.0);
    details->setLocalSearchRequired(true);
    details->setConstraintsTolerance(convergence_->constraintsTolerance());
    details->setStrictFeasibility(false);
    details->setBudgetMode(false);
    OptimizationManager nested(options_, loggerData_ ? LoggerData::create(loggerData_) : nullptr, false, false);
    const auto s = nested.solveCSPDefault(adapter, details, nullptr, false).value();
    if (s == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported CSP (MOPOpt)");
    // INFEASIBLE_PROBLEM is let through to the feasibility test, which has the last word: what
    // counts is whether the point now meets the constraints within the tolerance.
    const bool restorable = accepted(s) || s == INFEASIBLE_PROBLEM;
    if (!restorable || !adapter->isCurrentFeasible(tolerance)) {
      logTrace(logger_, loggerData_, "Cannot reach feasible domain");
      return false;
    }
  }
  const DesignArchiveEntry design = currentEntry(*adapter);
  // Unless forced, the midpoint is filed only if no design of either pool lies within half a cell.
  // Even when it is not filed, it is handed back through result.
  const bool filed = force || (!closeToKnown(*optimalPool, Eigen::VectorXd(), design.f, steps, 0.5) &&
                               !closeToKnown(*notOptimalPool, Eigen::VectorXd(), design.f, steps, 0.5));
  if (filed) {
    insertWhileRoom(*notOptimalPool, design);
    traceDesign(design, "Half way inserted: ", false);
  }
  if (result) *result = design;
  return false;
}

// The smallest r >= 0 at which a r^3 + b r^2 + c r reaches d or -d, or kInf if it does not reach
// them. With a = b = 0, c = 2 and d = 1 the answer is 0.5; with b = 1, d = 4 and the rest zero it
// is 2.
double MOPOptimizer::cubicReach(double a, double b, double c, double d) {
  double best = kInf;
  const auto take = [&best](double r) {
    if (r >= 0.0 && r < best) best = r;
  };
  const auto quadraticRoots = [&take](double qa, double qb, double qc) {
    const double D = qb * qb - 4.0 * qa * qc;
    if (D < 0.0) return;
    take((std::sqrt(D) - qb) / (2.0 * qa));
    take((-std::sqrt(D) - qb) / (2.0 * qa));
  };
  // The degree is lowered when leading coefficients vanish, because each formula divides by its
  // leading one. If a, b and c are all zero, the polynomial stays at zero and no bound exists.
  if (Numerics::isZero(a, kZero) && Numerics::isZero(b, kZero)) {
    if (Numerics::isZero(c, kZero)) return kInf;
    take(d / c);
    take(-d / c);
  } else if (Numerics::isZero(a, kZero)) {
    quadraticRoots(b, c, d);
    quadraticRoots(b, c, -d);
  } else {
    for (const double r : Numerics::solveCubic(b / a, c / a, d / a)) take(r);
    for (const double r : Numerics::solveCubic(b / a, c / a, -d / a)) take(r);
  }
  return best;
}

// Proposes the next step length from one trial. F0, the slope g and the values F1 at alpha1 fix a
// parabola per objective; reach is the first step at which one of them has changed by its cell.
// The result is the step with the largest predicted gain along g, at most reach, and guessed is
// that gain. alpha1 must not be zero.
double MOPOptimizer::quadGuess(const Eigen::VectorXd& F0, const Eigen::VectorXd& g, double alpha1,
                               const Eigen::VectorXd& F1, const Eigen::VectorXd& cell, const Eigen::VectorXd& w,
                               double& guessed) const {
  const Eigen::Index m = F0.size();
  Eigen::VectorXd P = Eigen::VectorXd::Zero(m);
  double reach = kInf;
  for (Eigen::Index i = 0; i < m; ++i) {
    if (cell[i] == 0.0) continue;
    // For F0 = 0, g = -1 and F1 = -0.5 at alpha1 = 1 the curvature P is 0.5. With a cell of 1 the
    // reach is 2.73, the best step is 1 and guessed becomes 0.5.
    P[i] = ((F1[i] - F0[i]) / alpha1 - g[i]) / alpha1;
    if (Numerics::isZero(P[i], kZero)) {
      if (!Numerics::isZero(g[i], kZero)) reach = std::min(reach, cell[i] / std::abs(g[i]));
      continue;
    }
    for (const double side : {cell[i], -cell[i]}) {
      const double D = g[i] * g[i] + 4.0 * P[i] * side;
      if (D < 0.0) continue;
      for (const double root : {(std::sqrt(D) - g[i]) / (2.0 * P[i]), (-std::sqrt(D) - g[i]) / (2.0 * P[i])})
        if (root >= 0.0) reach = std::min(reach, root);
    }
  }
  bool defaulted = false;
  if (Numerics::isClose(reach, kInf, kZero)) {
    logDebug(logger_, loggerData_, "Quad guessing failed in alpha_max. Default alpha_max is used.");
    reach = 1.0;
    defaulted = true;
  }
  const double gNorm = g.norm();
  const double K = std::max(gNorm, 1.0);
  const double h = -g.dot(P) / K;
  // h is the loss of gain through curvature. If it is zero or negative, the gain keeps growing
  // with the step, so the step goes to the limit.
  double alpha2 = (Numerics::isZero(h, kZero) || h < 0.0) ? reach : std::min(reach, gNorm * gNorm / (K * 2.0 * h));
  if (Numerics::isZero(alpha2, kZero)) {
    logDebug(logger_, loggerData_, "Quad guessing failed. Default trial is used.");
    alpha2 = 0.5 * reach;
  }
  const bool usable = w.size() == m && !Numerics::isZero(w.norm(), kZero);
  // Here g is nearly at right angles to w, so the weighted sum does not change to first order,
  // while the curvature lowers it. The longest permitted step then brings the most.
  if (usable && !defaulted && w.dot(P) < 0.0 && std::abs(w.dot(g)) / (w.norm() * K) <= kSmall) alpha2 = reach;
  guessed = gNorm > 0.0 ? (g.dot(P) * alpha2 / gNorm + gNorm) * alpha2 : 0.0;
  return alpha2;
}

// Does the same with two trials: a cubic per objective through F0, the slope g and the values at
// a1 and a2. The two steps must differ and neither may be zero, as their difference and their
// squares are divisors.
double MOPOptimizer::cubicGuess(const Eigen::VectorXd& F0, const Eigen::VectorXd& g, double a1,
                                const Eigen::VectorXd& F1, double a2, const Eigen::VectorXd& F2,
                                const Eigen::VectorXd& cell, const Eigen::VectorXd& w, double& guessed) const {
  const Eigen::Index m = F0.size();
  Eigen::VectorXd P = Eigen::VectorXd::Zero(m), R = Eigen::VectorXd::Zero(m);
  double reach = kInf;
  for (Eigen::Index i = 0; i < m; ++i) {
    if (cell[i] == 0.0) continue;
    const double inv = 1.0 / a1 + 1.0 / a2;
    // For the curve alpha^3 with trials 1 at step 1 and 8 at step 2, R comes out as 1 and P as 0,
    // which is the curve itself. A cell of 8 would then allow a reach of 2.
    R[i] = (F1[i] / (a1 * a1) - F2[i] / (a2 * a2)) / (a1 - a2) + (inv * F0[i] + g[i]) / (a1 * a2);
    P[i] = (F2[i] * a1 / (a2 * a2) - F1[i] * a2 / (a1 * a1)) / (a1 - a2) -
           ((a1 / (a2 * a2) - a2 / (a1 * a1)) * F0[i] / (a1 - a2) + inv * g[i]);
    reach = std::min(reach, cubicReach(R[i], P[i], g[i], cell[i]));
  }
  bool defaulted = false;
  if (Numerics::isClose(reach, kInf, kZero)) {
    logWarning(logger_, loggerData_, "Cubic guessing failed in alpha_max");
    reach = 1.0;
    defaulted = true;
  }
  const double gNorm = g.norm();
  const double K = std::max(gNorm, 1.0);
  const double delta = -g.dot(R) / K, eps = -g.dot(P) / K, phi = gNorm * gNorm / K;
  // The negated gain along g as a cubic in the step, scaled by K; the code below looks for its
  // least value between 0 and reach.
  const auto psi = [&](double a) { return ((delta * a + eps) * a - phi) * a; };
  double a3 = reach;
  if (Numerics::isZero(delta, kZero)) {
    if (eps > 0.0 && !Numerics::isZero(eps, kZero)) a3 = std::min(reach, phi / (2.0 * eps));
  } else {
    // The discriminant of the derivative 3 delta a^2 + 2 eps a - phi. If it is negative, psi has
    // no turning point and keeps falling, so a3 stays at reach. With delta = 1, eps = 0 and phi =
    // 3 it is 9 and the minimum lies at 1.
    const double Gamma = 3.0 * delta * phi + eps * eps;
    if (Gamma >= 0.0) {
      a3 = (std::sqrt(Gamma) - eps) / (3.0 * delta);
      if (delta > 0.0) {
        // For a positive delta the root is the minimum and needs just the cap. For a negative one
        // psi falls again further out, so the root is compared with the value at reach.
        a3 = std::min(reach, a3);
      } else if (!(a3 >= 0.0) || psi(a3) > psi(reach)) {
        a3 = reach;
      }
    }
  }
  if (Numerics::isZero(a3, kZero)) {
    logWarning(logger_, loggerData_, "Cubic guessing failed");
    a3 = 0.5 * reach;
    defaulted = true;
  }
  const bool usable = w.size() == m && !Numerics::isZero(w.norm(), kZero);
  if (usable && !defaulted && w.dot(P + a3 * R) < 0.0 && std::abs(w.dot(g)) / (w.norm() * K) <= kSmall) {
    const double a = w.dot(R), b = w.dot(P);
    // The turning point of b t^2 + a t^3, the change of the weighted sum once its slope is gone: a
    // = 1 and b = -3 give 2. If it lies beyond reach, or the cubic term does not turn the curve
    // back, reach is used.
    const double t = Numerics::isZero(a, kZero) ? 0.0 : -2.0 * b / (3.0 * a);
    a3 = (!Numerics::isZero(a, kZero) && a > 0.0 && b < 0.0 && t < reach) ? t : reach;
  }
  guessed = gNorm > 0.0 ? a3 * gNorm + a3 * a3 * g.dot(P) / gNorm + a3 * a3 * a3 * g.dot(R) / gNorm : 0.0;
  return a3;
}

// The counterpart of cubicGuess for objectives that may behave like the square root of the step.
// For the ones marked in mask the parabola is fitted in sqrt(alpha), for the others in alpha. The
// slope g does not enter the fit, just the trial values do; it serves to weigh the gain. a1 and a2
// must be positive and different.
double MOPOptimizer::singularGuess(const Eigen::VectorXd& F0, const Eigen::VectorXd& g, double a1,
                                   const Eigen::VectorXd& F1, double a2, const Eigen::VectorXd& F2,
                                   const Eigen::VectorXd& cell, const Eigen::VectorXd& w, const std::vector<bool>& mask,
                                   double& guessed) const {
  const Eigen::Index m = F0.size();
  const auto singular = [&mask](Eigen::Index i) { return size_t(i) < mask.size() && mask[size_t(i)]; };
  Eigen::VectorXd L = Eigen::VectorXd::Zero(m), Q = Eigen::VectorXd::Zero(m);
  double reach = kInf;
  for (Eigen::Index i = 0; i < m; ++i) {
    if (cell[i] == 0.0) continue;
    const double s1 = singular(i) ? std::sqrt(a1) : a1, s2 = singular(i) ? std::sqrt(a2) : a2;
    const double d1 = F1[i] - F0[i], d2 = F2[i] - F0[i];
    // A marked objective with changes 3 at step 1 and 6 at step 4 has s1 = 1 and s2 = 2, which
    // gives B = 3 and A = 0, the curve 3 sqrt(alpha).
    const double B = (d2 * s1 / s2 - d1 * s2 / s1) / (s1 - s2);
    const double A = (d1 / s1 - d2 / s2) / (s1 - s2);
    double limit = kInf;
    if (Numerics::isZero(A, kZero)) {
      if (!Numerics::isZero(B, kZero)) limit = std::abs(cell[i] / B);
    } else {
      for (const double side : {cell[i], -cell[i]}) {
        const double D = B * B + 4.0 * A * side;
        if (D < 0.0) continue;
        for (const double root : {(std::sqrt(D) - B) / (2.0 * A), (-std::sqrt(D) - B) / (2.0 * A)})
          if (root >= 0.0) limit = std::min(limit, root);
      }
    }
    // The limit was found in terms of sqrt(alpha) and is squared to become a step: a cell of 6 on
    // the curve 3 sqrt(alpha) gives 2 and so a step of 4.
    if (singular(i) && limit < kInf) limit *= limit;
    reach = std::min(reach, limit);
    // L collects the coefficients of alpha for both kinds. Q holds what is left: the coefficient
    // of sqrt(alpha) for a marked objective, that of alpha^2 for the others. The sums S and T
    // below split it accordingly.
    L[i] = singular(i) ? A : B;
    Q[i] = singular(i) ? B : A;
  }
  bool defaulted = false;
  if (Numerics::isClose(reach, kInf, kZero)) {
    logWarning(logger_, loggerData_, "Singular guessing failed in alpha_max");
    reach = 1.0;
    defaulted = true;
  }
  // The smallest positive double stands in for a zero norm, so the divisions below stay defined.
  const double gNorm = std::max(g.norm(), std::numeric_limits<double>::min());
  const double t = -L.dot(g) / gNorm;
  double T = 0.0, S = 0.0;
  for (Eigen::Index i = 0; i < m; ++i) (singular(i) ? S : T) -= g[i] * Q[i] / gNorm;
  // The least of a quartic model in s = √α over the candidates below √reach.
  const auto least = [&](double p4, double p2, double p1, double bound) {
    // The model is p4 s^4 + p2 s^2 + p1 s. Its derivative divided by 4 p4 is the depressed cubic
    // solved below; with p4 zero a single turning point remains, for p2 = 1 and p1 = -2 at s = 1.
    // The end of the range is the starting best, and 0 is a candidate too.
    const auto value = [&](double x) { return (p4 * x * x + p2) * x * x + p1 * x; };
    double best = std::sqrt(bound), bestValue = value(best);
    std::vector<double> candidates{0.0};
    if (Numerics::isZero(p4, kZero)) {
      if (!Numerics::isZero(p2, kZero)) candidates.push_back(-p1 / (2.0 * p2));
    } else {
      for (const double r : Numerics::solveDepressedCubic(p2 / (2.0 * p4), p1 / (4.0 * p4))) candidates.push_back(r);
    }
    for (const double c : candidates)
      if (c >= 0.0 && c < std::sqrt(bound) && value(c) < bestValue) {
        best = c;
        bestValue = value(c);
      }
    return best;
  };
  const double s3 = least(T, t, S, reach);
  double a3 = s3 * s3;
  // A zero here means that no step promises a gain along g; half the reach is tried instead of
  // standing still.
  if (Numerics::isZero(a3, kZero)) {
    logWarning(logger_, loggerData_, "Singular guessing failed");
    a3 = 0.5 * reach;
    defaulted = true;
  }
  const double K = std::max(g.norm(), 1.0);
  const bool usable = w.size() == m && !Numerics::isZero(w.norm(), kZero);
  if (usable && !defaulted && std::abs(w.dot(g)) / (w.norm() * K) <= kSmall) {
    const double Phi = w.norm() * K;
    const double H = w.dot(L) / Phi;
    double S2 = 0.0, S3 = 0.0;
    for (Eigen::Index i = 0; i < m; ++i) (singular(i) ? S2 : S3) += Q[i] * w[i] / Phi;
    const double root = std::sqrt(a3);
    // The weighted model is consulted only if the step chosen so far already lowers the weighted
    // sum; the step is then moved to that model's own minimum.
    if ((S3 * root * root + H) * root * root + S2 * root < 0.0) {
      const double s = least(S3, H, S2, reach);
      a3 = s * s;
    }
  }
  guessed = -(std::sqrt(a3) * S + (T * a3 + t) * a3);
  return a3;
}

// Collects copies of up to count designs, and of at least one even for a count of 0, that have
// exactly the point x or lie within factor * radius of f in each objective whose radius is not
// zero. The visit goes on once enough are found, but later designs are ignored.
std::vector<DesignArchiveEntry> MOPOptimizer::closeDesigns(const LightDesignArchive& known, const Eigen::VectorXd& x,
                                                           const Eigen::VectorXd& f, const Eigen::VectorXd& radius,
                                                           double factor, size_t count) {
  struct Finder : DesignArchiveVisitorInterface {
    const Eigen::VectorXd& x;
    const Eigen::VectorXd& f;
    const Eigen::VectorXd& radius;
    double factor;
    size_t count;
    std::vector<DesignArchiveEntry> found;
    Finder(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& radius, double factor,
           size_t count)
        : x(x), f(f), radius(radius), factor(factor), count(std::max<size_t>(count, 1)) {}
    void visit(const DesignArchiveEntry& e) override {
      if (found.size() >= count) return;
      // An identical point is taken regardless of its objective values; constructFront later tells
      // this case from a neighbour by comparing the points again. An empty x switches the test
      // off.
      if (x.size() > 0 && e.x.size() == x.size() && e.x == x) {
        found.push_back(e);
        return;
      }
      if (e.f.size() != f.size() || radius.size() != f.size()) return;
      for (Eigen::Index i = 0; i < f.size(); ++i)
        if (radius[i] != 0.0 && !(std::abs(e.f[i] - f[i]) <= std::abs(radius[i]) * factor)) return;
      found.push_back(e);
    }
  };
  Finder finder(x, f, radius, factor, count);
  known.accept(&finder);
  return finder.found;
}

// Asks whether a descent along d has ended in new territory. Optimal designs near the result are
// projected on the plane across d, and only if they surround it is the region known. Too few
// neighbours, a vanishing direction or a missing pool give true, so that in doubt the front is
// explored further.
bool MOPOptimizer::isOutsideDiscoveredRegion(const DesignArchiveEntry& design,
                                             const std::shared_ptr<LightDesignArchive>& optimalPool,
                                             const Eigen::VectorXd& start, const Eigen::VectorXd& d,
                                             const Eigen::VectorXd& radius) const {
  if (d.squaredNorm() <= kZero || !optimalPool) return true;
  const Eigen::Index m = design.f.size();
  // Two objectives look at up to 30 neighbours; from seven objectives on the cap of 100 applies.
  const size_t wanted = size_t(std::min<Eigen::Index>(15 * m, 100));
  const std::vector<DesignArchiveEntry> close = closeDesigns(*optimalPool, design.x, design.f, radius, 1.0, wanted);
  if (close.size() < size_t(m)) return true;
  const double dn = d.norm();
  // Half the way covered along d. For d = (0, 2), a start at (1, 4) and a result at (1, 2) it is
  // 1; a neighbour at (0.5, 2.5) lies 0.5 along d, is kept, and its offset becomes (-0.5, 0).
  const double h = 0.5 * std::abs((start - design.f).dot(d)) / dn;
  std::vector<Eigen::VectorXd> offsets;
  for (auto it = close.rbegin(); it != close.rend(); ++it) {
    if (it->f.size() != m) continue;
    Eigen::VectorXd c = it->f - design.f;
    if (d.dot(c) / dn > h) continue;
    c -= (d.dot(c) / d.squaredNorm()) * d;
    offsets.push_back(std::move(c));
  }
  return !isSurrounded(offsets, d / dn);
}

// Called back during a descent to say whether it should go on, drop its Hessians or stop. The
// tests run from cheap and final to costly: an earlier stop, the answer to a pending reset, the
// state of the deformation, the running means, the iteration limit, and last the distance to known
// optimal designs. Without a record the descent goes on.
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
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat(text) % statusName(s));
    return s;
  };

  // A stop is repeated on each further call until reoptimize clears the status and the flag for
  // its next target.
  if (d.status == INTERRUPT || d.targetInterrupt) {
    d.status = INTERRUPT;
    return INTERRUPT;
  }
  if (d.status == HESSIAN_RESET) {
    if (resend) {
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Terminator: resending %1%") % statusName(HESSIAN_RESET));
      return HESSIAN_RESET;
    }
    // A reset was asked for earlier and this step is its proof: if both the magnitude and the
    // distance are still tiny, the descent ends, otherwise it continues as usual.
    const bool stalled = magnitude < kMagnitudeThreshold && distance < distanceLimit;
    d.status = stalled ? INTERRUPT : CONTINUE;
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Terminator: magnitude %1% [%2%], distance %3% [%4%] - %5% %6%") %
                 magnitude % kMagnitudeThreshold % distance % distanceLimit % (stalled ? "sending" : "restore") %
                 statusName(d.status));
    return d.status;
  }

  ++d.iterations;
  if (d.adapter) {
    DesignArchiveEntry current;
    d.adapter->currentRawDesign(current);
    if (d.tree && !needsOptimization(current.f, d.tree, d.radius))
      return answer(INTERRUPT, "Terminator: getting to already known solutions, sending %1%");
    const Eigen::VectorXd target = d.adapter->currentTarget();
    if (target.size() == current.f.size() && target.size() > 0) {
      const auto order = Numerics::comparePareto(current.f.data(), target.data(), int(target.size()), 0.0);
      // The target no longer dominates the current design, so this stage of the deformation is
      // over. targetInterrupt marks the stop as one that reoptimize answers with the next target
      // and not as the end of the descent.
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
  // The weight settles at w, since with w = 4 the step 0.75 * 4 + 1 gives 4 again. The means
  // therefore forget old steps at that rate, and the test below waits until more than w steps have
  // been seen.
  d.weight = (1.0 - 1.0 / w) * d.weight + 1.0;
  d.samples += 1;
  d.meanMagnitude += (magnitude - d.meanMagnitude) / d.weight;
  d.meanDistance += (distance - d.meanDistance) / d.weight;
  if (d.samples > w && d.meanMagnitude < kMagnitudeThreshold && d.meanDistance < distanceLimit) {
    d.status = HESSIAN_RESET;
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "Terminator: mean magnitude %1% [%2%], mean distance %3% [%4%] - sending %5%") %
                 d.meanMagnitude % kMagnitudeThreshold % d.meanDistance % distanceLimit % statusName(HESSIAN_RESET));
    return HESSIAN_RESET;
  }
  if (d.iterations > 5 * runDimension) {
    d.targetInterrupt = true;
    return answer(INTERRUPT, "Terminator: too many iterations, sending %1%");
  }
  // While steps are still large, closeness to a known design may be a mere passing by, so the pool
  // is not searched.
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

// Works off the candidate pool until it is empty, the user stops the run, or the budget of passes
// or the pool's capacity is used up. A pass takes the candidate nearest to the last one, drops it
// if the tree or the nadir rules it out, descends from it, decides whether to scatter, and files
// the result. New candidates come from scatterFrom and insertHalfWayDesign, so the pool may grow
// while it is worked off.
EnumWrapper<OptimizerStatusEnum> MOPOptimizer::constructFront(
    EnumWrapper<OptimizerStatusEnum>& status, const std::shared_ptr<MOPAdapterInterface>& adapter,
    FrontBoundingBox& box, const std::shared_ptr<LightDesignArchive>& optimalPool,
    const std::shared_ptr<LightDesignArchive>& notOptimalPool,
    const std::shared_ptr<LightDesignArchive>& inheritanceArchive, OptimizationManagerInterface* progress) {
  const int m = objectivesNumber_, n = dimension_, nc = constraintsNumber_;
  status = SUCCESS;
  DesignArchiveEntry current = currentEntry(*adapter);
  DesignArchiveEntry last = current;
  double trust = -1.0;
  int counter = 0;

  const bool expectSingular = options_->getValue<bool>(kPrefix + "expect_singular_functions");
  Reoptimization r;
  r.descent = std::make_shared<MOPDescent>(options_);
  r.scheme = adapter->getDiffScheme();
  r.tree = std::make_shared<DecisionTree>(m, 0, 0, -1.0);
  r.optimalPool = optimalPool;
  r.adapter = std::make_shared<MOPdeformedAdapter>(options_, adapter, expectSingular);
  r.data = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  r.settings = expectSingular ? MOPDescent::QNSettings{false, 1.0} : readQuasiNewtonSettings(options_);
  r.progress = progress;
  const auto& deformed = r.adapter;
  auto curvature = std::make_shared<FrontCurvature>();
  curvature->updater =
      std::make_shared<LSR1updater>(m, n, 2 * n, adapter->objectivesDerivativeAccuracy(), false, false);
  const double tolerance = convergence_->constraintsTolerance();

  const int maxIterations = passBudget(frontDensity_, m);
  const int capacity = DesignArchive::computeCapacity(options_, n, m, nc);
  // A hundredth of the gradient tolerance, held between kSmall and 1e-5: a tolerance of 1e-4 gives
  // 1e-6, one of 0.01 is cut to 1e-5.
  const double treeTolerance = std::min(1e-5, std::max(0.01 * convergence_->gradientTolerance(), kSmall));
  if (expectSingular) logDebug(logger_, loggerData_, "Singular optimization data expected");
  inheritanceArchive->clear();

  const auto finish = [&](OptimizerStatusEnum s) {
    status = s;
    logInfo(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Finished with %1% status and %2% iterations") % status.toString() % counter);
    const MOPdeformedAdapter::Reevaluations again = deformed->reevaluations();
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "Known designs evaluated again:  Nobj %1% (current design %2%, beside gradients %3%)") %
                 (again.currentDesign + again.besideGradients) % again.currentDesign % again.besideGradients);
    return status;
  };
  // The distance from parent to child in units of half the cell diagonal, kept between 0.005 and
  // 1. With a cell of (3, 4) and a distance of 1 it is 0.4. It shrinks the radius within which
  // other optimal designs count as close.
  const auto scale = [&box](const DesignArchiveEntry& a, const DesignArchiveEntry& b) {
    return std::clamp((a.f - b.f).norm() / (0.5 * box.cell.norm()), 0.005, 1.0);
  };

  for (;;) {
    if (counter++ == maxIterations) return finish(MAXIMAL_ITERATIONS_REACHED);
    if (notOptimalPool->size() >= capacity) return finish(MAXIMAL_ITERATIONS_REACHED);
    if (!adapter->submitQuery(progress, nullptr, false)) return finish(USER_TERMINATED);
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("POOLS: not optimal %1%,  optimal %2%") % notOptimalPool->size() %
                optimalPool->size());
    // Choosing the neighbour of the last design keeps successive descents near each other. An
    // empty pool is the regular end.
    if (!notOptimalPool->nearestPoint(current, &last, false)) return finish(SUCCESS);

    // A candidate that cannot be taken out of the pool would come back on every pass.
    const auto take = [&](const DesignArchiveEntry& design) {
      if (notOptimalPool->remove(design)) return true;
      logWarning(logger_, loggerData_, "Cannot take a design out of the candidate pool, front construction stopped");
      return false;
    };
    if (!needsOptimization(current.f, r.tree, box.cell)) {
      traceDesign(current, "NO need to optimize    ", false);
      last = current;
      if (!take(current)) return finish(SUCCESS);
      continue;
    }
    if (box.nadir.size() == m &&
        Numerics::comparePareto(current.f.data(), box.nadir.data(), m, 0.0) != Numerics::PARETO_FIRST_DOMINATES) {
      traceDesign(current, "Design is nadir dominated, would not optimize    ", false);
      last = current;
      if (!take(current)) return finish(SUCCESS);
      continue;
    }

    // Where the candidate was scattered from: the record's objectives part holds the parent's
    // point, its constraints part the direction.
    DesignArchiveEntry parent, record;
    bool hasParent = false;
    if (inheritanceArchive->findPoint(record, current)) {
      // The pool is searched by the parent's point, so the record's f is wrapped as a design. The
      // parent's constraint values then give way to the scatter direction, which is why parent.c
      // has the size of the objectives below.
      if (record.f.size() == n && optimalPool->findPoint(parent, DesignArchiveEntry(record.f))) {
        parent.c = record.c;
        hasParent = true;
      } else {
        logDebug(logger_, loggerData_, "Something goes wrong with inheritance pattern");
      }
    }
    const bool parentHasDirection = hasParent && parent.c.size() == m;

    last = current;
    DesignArchiveEntry stored;
    // Final anchors and middle points were filed in both pools. Such a design needs no descent; it
    // is taken out of the optimal pool for now, so that the closeness test further down does not
    // find the design itself, and goes back at the end of the pass.
    const bool wasOptimal = optimalPool->findPoint(stored, current);
    if (wasOptimal) {
      current = stored;
      optimalPool->remove(stored);
    }
    if (!take(last)) return finish(SUCCESS);
    traceDesign(current, "Initial point    ", wasOptimal);
    if (hasParent) traceDesign(parent, "Parent point    ", true);
    double l = hasParent ? scale(parent, current) : 1.0;

    bool scatterAllowed = true;
    TerminatorStatusEnum terminatorStatus = CONTINUE;
    if (!wasOptimal) {
      if (!reoptimize(status, r, box, current, last, hasParent ? &parent : nullptr, parentHasDirection, l, trust,
                      scatterAllowed, terminatorStatus))
        return finish(status);
    }
    // The descent has moved the design, so the distance to the parent is measured anew before it
    // sets the radius for the closeness test.
    if (hasParent) l = scale(parent, current);

    if (fullTrace_) traceSegment("FULL TRACE: opt ", last.f, current.f);

    // The first reason wins: once scattering is off, later calls neither log nor change anything.
    const auto skip = [&](const char* message) {
      if (!scatterAllowed) return;
      logTrace(logger_, loggerData_, message);
      scatterAllowed = false;
    };
    const bool interrupted = !wasOptimal && terminatorStatus == INTERRUPT;
    if (interrupted) skip("Skip scattering: terminated externally");
    if (scatterAllowed && !wasOptimal &&
        Numerics::comparePareto(current.f.data(), last.f.data(), m, 0.0) == Numerics::PARETO_SECOND_DOMINATES)
      skip("Skip scattering: descent failed in dominance");
    if (scatterAllowed) {
      const auto close = closeDesigns(*optimalPool, current.x, current.f, (0.5 * l) * box.cell, 1.0, 1);
      if (!close.empty()) {
        // A design at the same point counts as the query's answer without a neighbour.
        const bool coincides = close.front().x == current.x;
        // A neighbour blocks scattering if it is the same point, or if there is a parent and the
        // neighbour is some other design than that parent. With singular functions expected, only
        // the same point blocks.
        const bool block = coincides || (!expectSingular && hasParent && (close.front().f - parent.f).norm() > kSmall);
        if (block) skip("Skip scattering: solution is in close proximity of known optimals");
      }
    }
    if (scatterAllowed) {
      bool dominated = !Numerics::isFinite(current.f.data(), int(current.f.size()));
      if (!dominated) {
        const DecisionTree::Node* equal = nullptr;
        // Asked before the design itself is inserted into the tree a few lines on, so that it is
        // judged against the earlier ones alone.
        r.tree->classify(dominated, equal, current.f.data(), nullptr, treeTolerance);
      }
      if (dominated) skip("Skip scattering: tree dominates current solution");
    }
    r.tree->insert(current.f.data(), nullptr, nullptr, DesignStatus(), false);

    if (hasParent) {
      if ((current.f - parent.f).norm() < kSmall) {
        skip("Skip scattering: solution is the same as its parent");
      } else if (parentHasDirection && scatterAllowed &&
                 !isOutsideDiscoveredRegion(current, optimalPool, last.f, parent.c, box.cell)) {
        skip("Skip scattering: solution is within already discovered region");
      }
    }
    traceDesign(current, scatterAllowed ? "Final point [scatter] " : "Final point [skipped] ", true);
    // The descent may have found a better anchor. If the box then has no positive cell, the front
    // has shrunk to a point and the run ends.
    if (!wasOptimal && !refreshBoundingBox(deformed, box)) return finish(SUCCESS);
    // If the descent travelled far from its start, a candidate half-way is added to cover the gap.
    // An interrupted descent gets none.
    if (!interrupted)
      insertHalfWayDesign(current, last, nullptr, deformed, box.cell, box.nadir, optimalPool, notOptimalPool, false);
    if (scatterAllowed) {
      traceDesign(current, "Scattering from", true);
      const Eigen::VectorXd parentObjectives = hasParent ? parent.f : Eigen::VectorXd();
      const ScatterTypeEnum type =
          scatterFrom(deformed, current, box, box.nadir, parentObjectives, r.descent, curvature, optimalPool,
                      notOptimalPool, inheritanceArchive, tolerance, expectSingular);
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Type of performed scattering: %1%") % scatterTypeName(type));
    }
    // A design that came from the optimal pool goes back in any case; a new one is filed only if
    // it was fit for scattering.
    if (scatterAllowed || wasOptimal) {
      if (optimalPool->size() < capacity) optimalPool->insert(current);
    }
    last = current;
    // Reflects the parent about the current point, so the next candidate is preferably taken
    // further along the same way: from a parent at 1 and a design at 3 the search goes on near 5.
    if (hasParent) last.x = 2 * current.x - parent.x;
  }
}

// Writes 21 evenly spaced points of the straight line between both vectors, the two ends included.
void MOPOptimizer::traceSegment(const std::string& label, const Eigen::VectorXd& from,
                                const Eigen::VectorXd& to) const {
  for (int k = 0; k <= 20; ++k) {
    const double t = 0.05 * k;
    qv::toolbox::text::ClassicStringStream line;
    line << label << from.transpose() << "      " << t << "    " << ((1 - t) * from + t * to).transpose();
    logTrace(logger_, loggerData_, line.str());
  }
  qv::toolbox::text::ClassicStringStream closing;
  closing << label << from.transpose() << '\n' << label << from.transpose();
  logTrace(logger_, loggerData_, closing.str());
}

// The limit on passes grows with the density to the power m + 1: a density of 10 with two
// objectives gives 1000, one of 2 gives 8 and is raised to 20. The comparison is made in double,
// since converting a value outside the range of int is undefined.
int MOPOptimizer::passBudget(int density, int m) {
  const double budget = std::pow(double(density), double(m + 1));
  if (!(budget < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return std::max(20, int(budget));
}

MOPDescent::QNSettings MOPOptimizer::readQuasiNewtonSettings(const std::shared_ptr<OptionsList>& options) {
  MOPDescent::QNSettings settings;
  settings.allowsConvergence = options->getValue<bool>("/Algorithms/MOPDescent/QN_allows_convergence");
  settings.trust = options->getValue<double>("/Algorithms/MOPDescent/QN_trust");
  return settings;
}

// Sorts the outcome of a descent. False ends the whole front construction with the given status;
// true goes on, with scattering switched off if the descent ended abnormally or the point violates
// the constraints.
bool MOPOptimizer::acceptReoptimization(EnumWrapper<OptimizerStatusEnum>& status,
                                        const std::shared_ptr<MOPdeformedAdapter>& adapter,
                                        bool& scatterAllowed) const {
  const bool feasible = adapter->isCurrentFeasible(convergence_->constraintsTolerance());
  switch (status.value()) {
    case INVALID_PROBLEM:
    case INVALID_OPTION:
    case USER_TERMINATED:
    case UNSUPPORTED_PROBLEM:
      return false;
    case INFEASIBLE_PROBLEM:
    case NAN_INF_PROBLEM:
    case INTERNAL_ERROR:
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Abnormal re-optimization status %1%") % status.toString());
      scatterAllowed = false;
      break;
    default:
      break;
  }
  if (constraintsNumber_ > 0 && !feasible) {
    logWarning(logger_, loggerData_, "Got infeasible point upon re-optimization");
    scatterAllowed = false;
  }
  return true;
}

// Brings one candidate to the front. With a parent, the descent may first follow a series of
// deformed problems with one target each, and then runs on the plain problem. current receives the
// final design and trust the frame size for the next call. False means that the caller has to stop
// with status.
bool MOPOptimizer::reoptimize(EnumWrapper<OptimizerStatusEnum>& status, const Reoptimization& r,
                              const FrontBoundingBox& box, DesignArchiveEntry& current, const DesignArchiveEntry& last,
                              DesignArchiveEntry* parent, bool parentHasDirection, double l, double& trust,
                              bool& scatterAllowed, TerminatorStatusEnum& terminatorStatus) {
  const auto& adapter = r.adapter;
  if (!adapter->isDiffSchemeFixed()) adapter->setDiffScheme(r.scheme, true);
  adapter->resetFrame(trust, false);
  adapter->setCurrentDesign(current);

  bool deformed = false;
  // Objectives with a zero cell are taken out of the deformation by giving the parent the
  // candidate's value and no direction there. This changes the caller's parent, whose later
  // comparisons see these values as well.
  if (parent) {
    for (int i = 0; i < objectivesNumber_; ++i) {
      if (box.cell[i] != 0.0) continue;
      parent->f[i] = current.f[i];
      if (parentHasDirection) parent->c[i] = 0.0;
    }
    deformed = adapter->setupDeformation(parent->f, current.f, parent->c, 0.5 * box.cell);
    adapter->setDeformationActive(deformed);
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Deformation is %1%switched ON") % (deformed ? "" : "NOT "));
  }

  const auto resetHessians = [&] {
    adapter->resetObjectivesHessians();
    if (constraintsNumber_ > 0) adapter->resetConstraintsHessians();
  };
  resetHessians();

  // The terminator gets the box cell as its radius and half of l as the scale for the distance to
  // known designs, so a child close to its parent may come closer to other designs before it is
  // stopped.
  auto data = std::make_shared<TerminatorData>(adapter, r.optimalPool, r.tree, box.cell, 0.5 * l);
  terminatorData_ = data;
  // The record is dropped on every way out.
  struct Drop {
    std::shared_ptr<TerminatorData>& slot;
    ~Drop() { slot.reset(); }
  } drop{terminatorData_};
  // Comes after the new record is in place and before the first run, so that nothing of the
  // previous candidate's descent carries over.
  r.descent->resetDescent(true);

  const bool zeroCell = box.hasZeroCell();
  const auto descend = [&] {
    SolveResult result{SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
    try {
      r.descent->run(result, adapter, convergence_, r.progress, r.data, zeroCell, this, &r.settings);
      status = result.first;
    } catch (const SquashInterrupt& interrupt) {
      // The exception carries the name of a status as its text. If that name is unknown, the
      // descent is treated as IMPROVED and the point reached is kept.
      try {
        status = EnumWrapper<OptimizerStatusEnum>(std::string(interrupt.what()), true);
      } catch (const UnknownEnumName&) {
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("FAILED to parse squash status, got: %1%") % interrupt.what());
        status = IMPROVED;
      }
    }
  };
  const auto report = [&](const char* stage) {
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "%1% re-optimization status %2%, terminator status %3%, target interrupt? %4%") %
                 stage % status.toString() % statusName(data->status) % (data->targetInterrupt ? "YES" : "NO"));
  };

  // One descent per target. A stop with targetInterrupt set moves on to the next target; a
  // different ending switches the deformation off. The loop also ends when advanceDeformation
  // reports that there is none left.
  while (deformed) {
    if (traceEnabled_)
      logTrace(logger_, loggerData_, "Next deformation target state:  " + summary(adapter->currentTarget()));
    descend();
    report("Current");
    if (!acceptReoptimization(status, adapter, scatterAllowed)) return false;
    if (data->status != INTERRUPT || !data->targetInterrupt) {
      adapter->setDeformationActive(false);
      logTrace(logger_, loggerData_, "Deformation is switched OFF");
      break;
    }
    resetHessians();
    adapter->resetFrame(trust, false);
    deformed = adapter->advanceDeformation();
    // Without this reset checkTermination would answer the next descent with INTERRUPT at its
    // first call. The iteration count starts again because its limits hold per target; the running
    // means are kept.
    data->status = CONTINUE;
    data->targetInterrupt = false;
    data->iterations = 0;
  }
  // The descent on the plain problem. It is left out only when the terminator stopped the last
  // stage for a reason other than its target, such as known solutions around the design.
  if (data->status != INTERRUPT) {
    resetHessians();
    adapter->resetFrame(trust, false);
    descend();
  }
  report("Final");
  terminatorStatus = data->status;
  terminatorData_.reset();

  if (!acceptReoptimization(status, adapter, scatterAllowed)) return false;
  logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Re-optimization status %1%") % status.toString());
  adapter->currentRawDesign(current);

  const bool smooth = adapter->areObjectivesSmooth() && (constraintsNumber_ == 0 || adapter->areConstraintsSmooth());
  // The frame for the next candidate follows the relative length of this move, 0.25 at most: a
  // move of 0.3 that ends at a point of norm 2 gives 0.15. Without smooth functions it goes back
  // to -1, the value constructFront starts with.
  trust = smooth ? std::min(0.25, (current.x - last.x).norm() / std::max(1.0, current.x.norm())) : -1.0;
  return true;
}

}  // namespace qx::opt
