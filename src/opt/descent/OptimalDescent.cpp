/*
 * Finds a common descent direction at the adapter's current point, either in closed form by
 * projecting the negative gradient or through a linear program solved with Clp. The full
 * estimate() checks that gradients exist, lets localGeometry() refresh the thread's Squash and
 * decide whether the stored answer still holds, picks the active sets, and then runs one to three
 * passes that differ in the adapter's difference scheme. Passes with several objectives or active
 * constraints go through solveMinimax(). Without given lists the direction is written straight
 * into the thread's record, which reset() empties.
 */
#include "opt/descent/OptimalDescent.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/descent/ClpStatus.h"
#include "opt/descent/DiffSchemeGuard.h"
#include "opt/lp/ClpGuard.h"
#include "opt/lp/QXOptCoinMessageHandler.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <coin/CoinError.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/OptimalDescent/";
// Serves twice: as the default of minimal_cgrad_norm and as the largest projected gradient entry
// that estimate() still treats as zero.
constexpr double kZero = 2.220446049250313e-12;
// Limits minimal_cgrad_norm from above, and keeps the relative discrepancies of the framed stages
// from dividing by zero when both compared values are zero.
constexpr double kEpsilon23 = 1.1920928955078125e-07;
// Floor for the precision in the two short estimate() forms; the full form takes its precision as
// given.
constexpr double kMinimalPrecision = 1.1920928955078126e-08;

// Eigen's maxCoeff() needs at least one entry, hence the separate answer for an empty vector.
double maxNorm(const Eigen::VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

// Walks the stored entries of one row; entries not stored are zeros and cannot raise the maximum.
// A NaN would go unnoticed, because std::max keeps its first argument when the comparison is
// false, so estimate() looks for undefined entries before the rows get here.
double rowMaxNorm(const GradientMatrix& m, Eigen::Index row) {
  double largest = 0.0;
  for (GradientMatrix::InnerIterator it(m, row); it; ++it) largest = std::max(largest, std::fabs(it.value()));
  return largest;
}

}  // namespace

void OptimalDescent::registerOptions(Registry& registry) {
  registry
      .registerOption<double>(kPrefix + "minimal_cgrad_norm", kZero,
                              std::make_shared<BoundedOptionValidator>(0.0, kEpsilon23, true, false))
      ->setDescription(
          "Minimal L_infty norm of c-grad to be treated as non-zero (smaller c-grads are skipped from linear system)");
}

// The later initialisers read options_ and logger_, so both must stay declared before the members
// that use them; the parameter itself has been moved from. The trace flag is sampled once, here:
// raising the logger's level afterwards does not bring the vector printouts.
OptimalDescent::OptimalDescent(std::shared_ptr<OptionsList> options, int32_t squashFlag)
    : options_(std::move(options)),
      squashFlag_(squashFlag),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::OptimalDescent)),
      traceEnabled_(logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, nullptr)),
      secondOrderScaleFactor_(options_->getValue<double>("/Adapters/second_order_scale_factor")),
      frameSecondOrderThreshold_(options_->getValue<double>("/Adapters/DesignArchive/frame_second_order_threshold")),
      minimalCgradNorm_(options_->getValue<double>(kPrefix + "minimal_cgrad_norm")) {}

OptimalDescent::~OptimalDescent() = default;

OptimalDescent::ThreadData& OptimalDescent::threadData() { return threadData_.local(); }

// Keeps the Squash object itself, so pointers to it held elsewhere stay valid. Emptying the
// direction is what invalidates the stored answer, since localGeometry() reuses it when its size
// equals the dimension.
void OptimalDescent::reset(bool full) {
  ThreadData& td = threadData();
  if (td.squash) td.squash->reset(full);
  td.magnitude = 0.0;
  td.descent.resize(0);
}

// The squash is made by the first estimate() without given lists, so before that the result is
// empty. The set is returned as a copy and does not follow later updates.
std::set<ActiveDual, Squash::DualOrder> OptimalDescent::squashDuals() {
  ThreadData& td = threadData();
  if (!td.squash) return {};
  const Squash::DataPtr data = td.squash->data();
  return data ? data->dualIndex : std::set<ActiveDual, Squash::DualOrder>();
}

bool OptimalDescent::isSquashActive() {
  ThreadData& td = threadData();
  if (!td.squash) return false;
  const Squash::DataPtr data = td.squash->data();
  return data && data->squashed;
}

OptimalDescent::Outcome OptimalDescent::estimate(const std::shared_ptr<NLPAdapterInterface>& nlp,
                                                 const LoggerDataPtr& loggerData, double activeTolerance,
                                                 double precision, Eigen::VectorXd* descentOut) {
  // A precision of 0.0 from the caller thus becomes kMinimalPrecision.
  return estimate(nullptr, nlp, loggerData, activeTolerance, std::max(precision, kMinimalPrecision), nullptr, nullptr,
                  descentOut);
}

OptimalDescent::Outcome OptimalDescent::estimate(const std::shared_ptr<MOPAdapterInterface>& mop,
                                                 const LoggerDataPtr& loggerData, double activeTolerance,
                                                 const ActiveList* activeConstraints, const ActiveList* activeBounds,
                                                 double precision, Eigen::VectorXd* descentOut) {
  // The lists stand before the precision in this form but after it in the full one, so the
  // arguments change places here.
  return estimate(mop, nullptr, loggerData, activeTolerance, std::max(precision, kMinimalPrecision), activeConstraints,
                  activeBounds, descentOut);
}

// Brings the thread's squash up to date with the current point and returns true when the stored
// direction and magnitude may be returned as they are. Otherwise it clears both, sizes the
// direction to the dimension and returns false, and estimate() has to compute them.
bool OptimalDescent::localGeometry(const std::shared_ptr<MOPAdapterInterface>& mop,
                                   const std::shared_ptr<NLPAdapterInterface>& nlp, AdapterInterface& adapter,
                                   GradientTypeEnum type, const LoggerDataPtr& loggerData, double activeTolerance,
                                   ThreadData& td) {
  const double trust = type == FRAMED ? adapter.frameTrust() : -1.0;
  const Eigen::Index n = adapter.currentPoint()->size();
  const ConstActiveSetPtr constraints = adapter.currentActiveConstraints(activeTolerance);
  const ConstActiveSetPtr bounds = adapter.currentActiveBounds(trust);
  if (!td.squash) td.squash = std::make_shared<Squash>(options_, squashFlag_ != 0);
  // Both active sets are inputs of the update, so they are fetched first; the adapter kind picks
  // the overload.
  const bool changed = mop ? td.squash->update(mop, logger_, loggerData, *constraints, *bounds)
                           : td.squash->update(nlp, logger_, loggerData, *constraints, *bounds);
  // An unchanged squash is not enough: after reset() the direction has size 0, and a change of
  // dimension leaves a wrong size, so the size is compared too.
  if (!changed && td.squash->data() && td.descent.size() == n) {
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
      logTrace(logger_, loggerData,
               qv::toolbox::text::classicFormat("Using cached local geometry [Nactive %1%, NactiveX %2%]") %
                   constraints->size() % bounds->size());
    return true;
  }
  td.magnitude = 0.0;
  td.descent = Eigen::VectorXd::Zero(n);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
    logTrace(logger_, loggerData,
             qv::toolbox::text::classicFormat("Rebuild local geometry [Nactive %1%, NactiveX %2%]") %
                 constraints->size() % bounds->size());
  return false;
}

OptimalDescent::Outcome OptimalDescent::estimate(const std::shared_ptr<MOPAdapterInterface>& mop,
                                                 const std::shared_ptr<NLPAdapterInterface>& nlp,
                                                 const LoggerDataPtr& loggerData, double activeTolerance,
                                                 double precision, const ActiveList* activeConstraints,
                                                 const ActiveList* activeBounds, Eigen::VectorXd* descentOut) {
  // The multi-objective adapter wins when both are given. From here on, code common to both kinds
  // uses the base reference, and the rest tests mop.
  const std::shared_ptr<AdapterInterface> adapterPtr =
      mop ? std::static_pointer_cast<AdapterInterface>(mop) : std::static_pointer_cast<AdapterInterface>(nlp);
  AdapterInterface& adapter = *adapterPtr;
  // 1. to 3.
  const int n = adapter.dimension();
  const int k = mop ? mop->objectivesNumber() : 1;
  const int m = adapter.constraintsNumber();
  // This refusal and the next one return before descentOut is touched, so the caller's vector
  // keeps its old content.
  if (k == 0) {
    logWarning(logger_, loggerData, "CSP is not supported!");
    return {};
  }
  // Constraint gradients are demanded when there are constraints; an adapter without constraints
  // needs those of its objectives alone.
  const bool objectiveGradients = mop ? mop->hasObjectivesGradients() : nlp->hasObjectiveGradient();
  if (!objectiveGradients || (m > 0 && !adapter.hasConstraintsGradients())) {
    logWarning(logger_, loggerData, "Adapter has no gradients - optimal descent is unknown");
    return {};
  }
  // 4. to 7.
  const GradientTypeEnum type = gradientType(mop.get(), nlp.get());
  ThreadData& td = threadData();
  // The constraint list alone decides: bounds given without constraints are ignored and the squash
  // is used.
  const bool listsGiven = activeConstraints != nullptr;
  Squash::DataPtr data;
  if (!listsGiven) {
    // A hit ends the call before any gradient is requested in this method.
    if (localGeometry(mop, nlp, adapter, type, loggerData, activeTolerance, td)) {
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData))
        logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Descent magnitude %1%") % td.magnitude);
      if (descentOut) *descentOut = td.descent;
      return {true, td.magnitude};
    }
    // The local shared pointer keeps the data alive for the references taken below, whatever later
    // happens to the thread's squash, for example a reset() inside solveMinimax().
    data = td.squash->data();
    if (!data) {
      logWarning(logger_, loggerData, "Unable to determine optimal descent");
      return {};
    }
  }
  const ActiveList& constraints = listsGiven ? *activeConstraints : data->activeConstraints;
  // Given constraints without bounds count as no active bound.
  static const ActiveList kNoBounds;
  const ActiveList& bounds = listsGiven ? (activeBounds ? *activeBounds : kNoBounds) : data->activeBounds;

  // 8. to 12.
  const bool adaptive = !listsGiven && !data->squashed && type != ANALYTIC && !adapter.isDiffSchemeFixed() &&
                        (type == NUMERICAL || adapter.getDiffScheme().value() == DIFF_ADAPTIVE);
  // The adaptive path needs active sets from the squash, unsquashed data, inexact gradients and a
  // scheme that is not fixed; framed gradients also need the adapter to stand at DIFF_ADAPTIVE on
  // entry. In the other cases a single pass runs with the scheme as it is.
  EnumWrapper<DiffSchemeEnum> stage = DIFF_FIRST;
  if (adaptive) {
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
      logTrace(logger_, loggerData,
               qv::toolbox::text::classicFormat("Doing %1% descent estimation with input %2% scheme [type is %3%]") %
                   "ADAPTIVE" % adapter.getDiffScheme().toString() % EnumWrapper<GradientTypeEnum>(type).toString());
  }
  Eigen::VectorXd local;
  // With given lists the result goes to a local vector, so the thread's stored direction survives.
  // Otherwise this is the stored direction itself, and each pass overwrites it.
  Eigen::VectorXd& buffer = listsGiven ? local : td.descent;
  // Active bounds do not count here, because the projection deals with them without a linear
  // program.
  const bool unconstrained = k == 1 && constraints.empty();
  // The adapter's scheme goes back to DIFF_ADAPTIVE whatever ends the stages.
  DiffSchemeGuard restore(adapter);
  // Needed for the exits that skip the end of the method: the zero-gradient return and an
  // exception from a pass.
  if (adaptive && type == FRAMED) restore.arm();
  bool enterStage = false;
  if (adaptive && unconstrained) {
    adapter.setDiffScheme(DIFF_ADAPTIVE, true);
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
      logTrace(logger_, loggerData,
               qv::toolbox::text::classicFormat("Unconstrained adaptive case: switching from %1% to %2% scheme") %
                   stage.toString() % adapter.getDiffScheme().toString());
  } else if (adaptive) {
    enterStage = true;
  }

  Outcome outcome;
  double m1 = 0.0;
  Eigen::VectorXd d1;
  // Framed adaptive estimation goes through DIFF_FIRST, DIFF_MIXED and, if these two disagree,
  // DIFF_SECOND. The other cases leave during the first pass.
  for (;;) {
    // The scheme has to be set before the gradients of the pass are requested below, since it
    // determines how they are computed.
    if (enterStage && type == FRAMED) {
      adapter.setDiffScheme(stage, true);
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
        logTrace(logger_, loggerData, qv::toolbox::text::classicFormat("Current stage %1%") % stage.toString());
    }
    enterStage = true;
    // 13. The gradients of this pass.
    std::shared_ptr<const GradientMatrix> G;
    std::shared_ptr<const GradientMatrix> J;
    // Squashed data brings its own gradients, which belong to its own active lists; mixing them
    // with the adapter's rows would break the pairing of row and record.
    if (!listsGiven && data->squashed) {
      G = std::make_shared<const GradientMatrix>(data->objectiveGradients);
      J = std::make_shared<const GradientMatrix>(data->activeConstraintGradients);
    } else {
      G = currentObjectiveGradients(mop.get(), nlp.get());
      if (m > 0) J = signedActiveRows(adapter.constraintsGradients().get(), constraints);
    }
    // Without constraints there is no matrix yet; an empty one with n columns lets the checks and
    // the program treat this case like the others.
    if (!J) J = std::make_shared<const GradientMatrix>(0, n);
    if (hasUndefinedEntries(*G)) throw NaN_Inf_Problem("OptimalDescent: undefined gradients");
    if (hasUndefinedEntries(*J)) throw NaN_Inf_Problem("OptimalDescent: undefined constraints gradients");

    if (unconstrained) {
      // 14. The projected steepest descent.
      buffer = -denseGradientRow(*G, 0);
      projectDirectionOnActiveBounds(buffer, bounds, false);
      const double nu = maxNorm(buffer);
      // Either the gradient vanishes or the active bounds block all of it. Returning here also
      // avoids the division by nu.
      if (nu <= kZero) {
        if (!listsGiven) td.magnitude = 0.0;
        logDebug(logger_, loggerData, "Descent magnitude 0.");
        if (type == FRAMED) adapter.recordFrameTrust(0.0);
        if (descentOut) *descentOut = buffer;
        return {true, 0.0};
      }
      // The largest entry becomes 1/n, the same scale as the result of solveMinimax(). For the
      // gradient (3, -4) without active bounds, (-3, 4) is divided by 2 * 4, giving (-0.375, 0.5)
      // and a magnitude of -1.125 - 2 = -3.125.
      buffer /= static_cast<double>(G->cols()) * nu;
      outcome.found = true;
      outcome.magnitude = 0.0;
      for (GradientMatrix::InnerIterator it(*G, 0); it; ++it) outcome.magnitude += it.value() * buffer[it.col()];
      if (!listsGiven) td.magnitude = outcome.magnitude;
      if (traceEnabled_) {
        qv::toolbox::text::ClassicStringStream text;
        text << "descent [" << outcome.magnitude << "]:  ";
        printVectorSummary(text, buffer, false);
        logTrace(logger_, loggerData, text.str());
      }
      break;
    }
    // 15. The linear program.
    outcome = solveMinimax(loggerData, *G, *J, buffer, precision, constraints, bounds);
    // Written after each pass, so the record ends with the magnitude of the last one, matching the
    // direction in the buffer.
    if (!listsGiven) td.magnitude = outcome.magnitude;
    if (!outcome.found || !adaptive) break;
    if (type == NUMERICAL) {
      // 16. The scheme of the next call.
      const double threshold = std::max(1e-4, std::min(1.0, adapter.numericalDiffStepSize() * secondOrderScaleFactor_));
      const DiffSchemeEnum scheme = adapter.getDiffScheme().value();
      if (std::fabs(outcome.magnitude) <= threshold && scheme != DIFF_SECOND) {
        if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
          logTrace(
              logger_, loggerData,
              qv::toolbox::text::classicFormat("Small descent %1%, second order scheme ENFORCED") % outcome.magnitude);
        // The answer of this call stands; the new scheme serves later gradient requests. Testing
        // the current scheme first avoids setting it again.
        adapter.setDiffScheme(DIFF_SECOND, false);
      } else if (std::fabs(outcome.magnitude) > threshold && scheme != DIFF_FIRST) {
        if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
          logTrace(
              logger_, loggerData,
              qv::toolbox::text::classicFormat("Large descent %1%, first order scheme ENFORCED") % outcome.magnitude);
        adapter.setDiffScheme(DIFF_FIRST, false);
      }
      break;
    }
    // 17. The framed stages.
    if (stage.value() == DIFF_FIRST) {
      m1 = outcome.magnitude;
      // A copy is needed, because the next pass overwrites the buffer.
      d1 = buffer;
      stage = DIFF_MIXED;
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
        logTrace(logger_, loggerData,
                 qv::toolbox::text::classicFormat("Did %1% estimation, awaiting %2%") %
                     adapter.getDiffScheme().toString() % "DIFF_MIXED");
      continue;
    }
    if (stage.value() == DIFF_MIXED) {
      const double m2 = outcome.magnitude;
      // The difference relative to the mean size of the two magnitudes. For -1 and -1.1 it is 0.1
      // / 1.05, about 0.095; for -1 and -2 it is 1 / 1.5, about 0.667.
      double r = std::fabs(m2 - m1) / ((std::fabs(m1) + std::fabs(m2)) / 2.0 + kEpsilon23);
      bool agree = r <= frameSecondOrderThreshold_;
      // Equal magnitudes can belong to different directions, so the directions are compared in the
      // same way. When both magnitudes are within the precision there is practically no descent,
      // and the directions do not matter.
      if (agree && !(std::fabs(m1) <= precision && std::fabs(m2) <= precision)) {
        r = maxNorm(buffer - d1) / ((maxNorm(buffer) + maxNorm(d1)) / 2.0 + kEpsilon23);
        agree = r <= frameSecondOrderThreshold_;
      }
      d1.resize(0);
      if (agree) {
        logTrace(logger_, loggerData, "Small discrepancy, accepting first order approximation");
        break;
      }
      stage = DIFF_SECOND;
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData))
        logTrace(logger_, loggerData,
                 qv::toolbox::text::classicFormat("Large discrepancy, awaiting %1% estimate") % "DIFF_SECOND");
      continue;
    }
    break;  // DIFF_SECOND: this pass is the answer.
  }
  // 18. and 19.
  restore.dismiss();
  // The guard has been dismissed, so the normal exit sets the scheme back itself.
  if (adaptive && type == FRAMED) adapter.setDiffScheme(DIFF_ADAPTIVE, false);
  if (outcome.found) {
    if (type == FRAMED) adapter.recordFrameTrust(outcome.magnitude);
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData))
      logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Descent magnitude %1%") % outcome.magnitude);
  }
  // Also reached after a failed program, so the caller has to look at found before using the
  // direction.
  if (descentOut) *descentOut = buffer;
  return outcome;
}

// Minimises z over directions d in the box [-1, 1]^n, subject to g_i d <= z for each live
// objective and to the signs that the active constraints and bounds impose. d = 0 with z = 0 is
// feasible, so the optimum is never positive in exact arithmetic. Direction and magnitude are
// divided by n at the end.
OptimalDescent::Outcome OptimalDescent::solveMinimax(const LoggerDataPtr& loggerData, const GradientMatrix& G,
                                                     const GradientMatrix& J, Eigen::VectorXd& buffer, double precision,
                                                     const ActiveList& activeConstraints,
                                                     const ActiveList& activeBounds) {
  const Eigen::Index n = G.cols();
  Outcome outcome{true, 0.0};
  buffer = Eigen::VectorXd::Zero(n);
  // 2. and 3. The live objectives.
  std::vector<Eigen::Index> live;
  // A vanishing gradient would give a row demanding z >= 0, roughly, and so hide any descent of
  // the other objectives.
  for (Eigen::Index i = 0; i < G.rows(); ++i) {
    if (rowMaxNorm(G, i) > precision) live.push_back(i);
  }
  if (live.empty()) {
    logDebug(logger_, loggerData, "All gradients vanish, nothing to do");
    return outcome;
  }
  try {
    // 4. The program.
    OsiClpSolverInterface solver(pristineClpSolverWithoutPresolve());
    QXOptCoinMessageHandler handler(logger_, loggerData, 0);
    solver.passInMessageHandler(&handler);
    const double inf = solver.getInfinity();
    // The box keeps the program bounded: without it a descent direction could be scaled up without
    // limit.
    std::vector<double> lower(static_cast<size_t>(n), -1.0), upper(static_cast<size_t>(n), 1.0);
    // A variable at its lower bound may not decrease and one at its upper bound may not increase;
    // other kinds fix it. With max and min, separate lower and upper records for one variable
    // combine to [0, 0].
    for (const auto& bound : activeBounds) {
      if (bound.first < 0 || bound.first >= n) continue;
      const size_t j = static_cast<size_t>(bound.first);
      switch (bound.second.value()) {
        case ACTIVE_CONSTRAINT_LOWER:
          lower[j] = std::max(lower[j], 0.0);
          break;
        case ACTIVE_CONSTRAINT_UPPER:
          upper[j] = std::min(upper[j], 0.0);
          break;
        default:
          lower[j] = upper[j] = 0.0;
          break;
      }
    }
    ClpProgram program;
    for (Eigen::Index j = 0; j < n; ++j) program.addColumn(lower[size_t(j)], upper[size_t(j)], 0.0);
    // Column n is z: free, and the one column with a cost.
    program.addColumn(-inf, inf, 1.0);
    // The rows take the matrices' stored entries as they are.
    for (Eigen::Index i : live) {
      // The row reads g_i d - z <= 0. These rows are added first, so that rows 0 to live.size() -
      // 1 are the live objectives, as the depth loop assumes.
      program.addRow(storedRow(G, i), static_cast<int>(n), -1.0, -inf, 0.0);
      if (traceEnabled_) {
        qv::toolbox::text::ClassicStringStream text;
        text << "   grad " << i << "-th : ";
        printVectorSummary(text, denseGradientRow(G, i), false);
        logTrace(logger_, loggerData, text.str());
      }
    }
    // Row j of J belongs to record j of activeConstraints. Skipping a negligible row shifts no
    // objective row, since those are already in place.
    for (Eigen::Index j = 0; j < J.rows(); ++j) {
      if (rowMaxNorm(J, j) <= minimalCgradNorm_) continue;
      const auto& record = activeConstraints[size_t(j)];
      const bool both = record.second.value() == ACTIVE_CONSTRAINT_BOTH;
      program.addRow(storedRow(J, j), both ? 0.0 : -inf, 0.0);
      if (traceEnabled_) {
        qv::toolbox::text::ClassicStringStream text;
        text << "  cgrad " << record.first << "-th : ";
        // Rows of lower-bound constraints arrive with their sign turned, so that <= 0 fits both
        // sides; the printout turns them back.
        const double sign = record.second.value() == ACTIVE_CONSTRAINT_LOWER ? -1.0 : 1.0;
        printVectorSummary(text, Eigen::VectorXd(sign * denseGradientRow(J, j)), false);
        logTrace(logger_, loggerData, text.str());
      }
    }
    program.loadInto(solver);
    // 5. The depth loop.
    const int liveCount = static_cast<int>(live.size());
    const double dn = static_cast<double>(n);
    // z near zero with a nonzero d means that some objectives block the rest. These are held at
    // g_i d = 0 and the program is solved again for the others. Each further round has at least
    // one more dead row, so there are at most liveCount solves.
    for (int depth = 0;; ++depth) {
      if (depth == 0) {
        // A resolve starts from the state of an earlier solve, so the first round needs the
        // initial one.
        guardedInitialSolve(solver);
      } else {
        guardedResolve(solver);
      }
      if (!provenOptimal(solver) || handler.severe()) {
        logWarning(logger_, loggerData, abandonedText(solver));
        outcome = {false, 0.0};
        break;
      }
      const double* solution = solver.getColSolution();
      const double z = solution[n];
      // Copied out, because the solver owns the solution array and the next solve changes it.
      buffer = Eigen::Map<const Eigen::VectorXd>(solution, n);
      outcome = {true, z};
      if (traceEnabled_) {
        qv::toolbox::text::ClassicStringStream text;
        text << "Depth " << depth << ", descent [" << z / dn << "]:  ";
        printVectorSummary(text, Eigen::VectorXd(buffer / dn), false);
        logTrace(logger_, loggerData, text.str());
      }
      // The comparisons use values divided by n, the scale in which the caller receives the
      // result.
      if (std::fabs(z / dn) > precision) break;
      if (maxNorm(buffer) / dn <= precision) break;
      const double* rowLower = solver.getRowLower();
      const double* activity = solver.getRowActivity();
      int dead = 0;
      int fresh = 0;
      for (int r = 0; r < liveCount; ++r) {
        // A lower limit of 0 is the mark of a dead row; live rows still have minus infinity.
        if (rowLower[r] == 0.0) {
          ++dead;
          continue;
        }
        // The activity is g_i d - z, so adding z gives the objective's own derivative. A row is
        // dead when that derivative is near zero or when the row is binding.
        if (std::fabs(activity[r] + z) <= precision || std::fabs(activity[r]) <= precision) {
          // The upper limit is already 0, so with the lower one at 0 and z removed the row becomes
          // g_i d = 0.
          solver.setRowLower(r, 0.0);
          solver.modifyCoefficient(r, static_cast<int>(n), 0.0);
          ++dead;
          ++fresh;
        }
      }
      if (fresh == 0) break;
      // With z gone from all objective rows nothing would bound it from below, so another solve
      // would be pointless; the answer is no descent.
      if (dead == liveCount) {
        if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
          logTrace(logger_, loggerData, qv::toolbox::text::classicFormat("Depth %1%: all objectives are dead") % depth);
        buffer.setZero();
        outcome.magnitude = 0.0;
        break;
      }
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
        logTrace(logger_, loggerData,
                 qv::toolbox::text::classicFormat("Depth %1%: got %2% dead objective, resolving problem anew") % depth %
                     dead);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory, a stop of the run and a failed callback end the run, not the
    // estimate: they pass to the caller unchanged.
    throw;
  } catch (const ExternalInterruptionException&) {
    // Handlers are tried in order, so this one must stay above the catch-all, which would turn a
    // stop into a plain "not found".
    throw;
  } catch (const Exception& e) {
    logWarning(logger_, loggerData, qv::toolbox::text::classicFormat("Cannot get descent: %1%") % e.what());
    // When the buffer is the thread's stored direction, this empties it as well, hence the return
    // before the scaling below.
    reset(false);
    return {false, 0.0};
  } catch (const CoinError& e) {
    logWarning(logger_, loggerData, qv::toolbox::text::classicFormat("Coin error: %1%") % e.message());
    reset(false);
    return {false, 0.0};
  } catch (...) {
    logWarning(logger_, loggerData, "Unknown error at unknown location!");
    reset(false);
    return {false, 0.0};
  }
  // 6.
  buffer /= static_cast<double>(n);
  outcome.magnitude /= static_cast<double>(n);
  return outcome;
}

}  // namespace qx::opt
