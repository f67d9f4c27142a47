/*
 * Keeps a square matrix of search directions, one per column, with a curvature beside each, and
 * moves the adapter's current point by line searches along them. Searches reuse and update the
 * curvatures, where 0 means that no estimate exists, and an outer step that moves trades one
 * column for its displacement. Column i and curvature i belong together, so code that moves one
 * must move the other. resetDirections must run before the first sweep because it sets the sizes;
 * between sweeps rebuildDirections turns what the searches learned into a fresh set.
 */
#include "opt/local/PowellDirectionSet.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"
#include "opt/local/SolverFrame.h"
#include "opt/nlp/LineSearchMultidimension.h"
#include "opt/solverapi/Convergence.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <string>

namespace qx::opt {

namespace {
const std::string kPrefix = "/Algorithms/Powell/";
constexpr double kZero = 2.220446049250313e-12;
constexpr double kRelative = 1.1920928955078125e-7;

// NAN_INF_BOUNDARY is left out: a sweep goes on past undefined values, and the solve loop judges
// the status of the last search.
bool isStop(const LineSearchStatus& s) {
  return s == LineSearchInterface::BOUNDARY || s == LineSearchInterface::INVALID_PROBLEM;
}
}  // namespace

PowellDirectionSet::PowellDirectionSet() : logger(LoggerManager::getLogger(LoggingFacilityEnum::Powell)) {}

PowellDirectionSet::~PowellDirectionSet() = default;

void PowellDirectionSet::registerOptions(Registry& registry) {
  using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;
  // The types that can run without gradients, in the order of the type table.
  solverframe::registerLineSearchMethod(registry, kPrefix + "line_search_method", {Type::GOLDSTEIN, Type::ARMIJO},
                                        "Line search method for Powell (does not use gradient information)");
  registry
      .registerOption<double>(kPrefix + "step_factor", 0.1,
                              std::make_shared<BoundedOptionValidator>(0.01, 100.0, false, false))
      ->setDescription(
          "Initial guess for the next step size is this number times the step size at previous iterate (effective if "
          "we have no valid curvature guess).");
  registry.registerOption<double>(kPrefix + "use_objective_filter", 20.0)
      ->setDescription(
          "Should line search use objective filtering? If value zero of negative filtering does not use. Otherwise the "
          "value used as relative threshold.");
}

// The weight runs 1, 1.2, 1.24 and tends to 1.25, so the newest step soon counts for about four
// fifths of the average and older ones fade quickly.
double PowellDirectionSet::updateStepAverage(double x) {
  const double previous = stepAverage;
  const double w = 0.2 * stepAverageWeight + 1;
  stepAverageWeight = w;
  stepAverage += (x - stepAverage) / w;
  return previous;
}

LineSearchStatus PowellDirectionSet::searchDirection(LineSearchStatus& status, LineSearchMultidimension& lsm,
                                                     const std::shared_ptr<LineSearchInterface>& ls, int i,
                                                     double step) {
  const double c = curvatures[i];
  double initial;
  // A stored curvature replaces the step guess: the search gets step 0, and the curvature as a
  // hint if it exceeds kZero. With no estimate the guess is used, raised to kRelative if it is
  // smaller.
  if (c != 0) {
    ls->curvatureHintGiven = c > kZero;
    if (ls->curvatureHintGiven) ls->curvatureHint = c;
    initial = 0;
  } else {
    initial = std::max(step, kRelative);
  }
  lsm.searchAlongDirection(status, ls, directions.col(i), initial, false);
  if (ls->curvatureValid) curvatures[i] = ls->curvature;
  // Running out of iterations does not end the sweep: it becomes SUCCESS if a non-zero step was
  // found and NO_CHANGE otherwise.
  if (status == LineSearchInterface::MAXIMAL_ITERATIONS_REACHED)
    status = lsm.hasSuggestedStep() && !Numerics::isClose(lsm.suggestedStep(), 0, kZero)
                 ? LineSearchInterface::SUCCESS
                 : LineSearchInterface::NO_CHANGE;
  return status;
}

LineSearchStatus PowellDirectionSet::searchQuadratic(LineSearchStatus& status,
                                                     const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                     const std::shared_ptr<const LoggerData>& loggerData,
                                                     LineSearchMultidimension& lsm,
                                                     const std::shared_ptr<LineSearchInterface>& ls) {
  const double step = std::max(kRelative, stepAverage * stepFactor);
  LineSearchStatus s;
  lsm.searchAlongCurve(s, ls, recentPoint, olderPoint, step, false);
  // The objective is read whether or not the line is written: the read may evaluate it.
  const double objective = adapter->currentObjectiveValue();
  if (logs(logger, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Dir QUAD: objective %1%, status %2%") % objective % s.toString());
  // The other outcomes become SUCCESS, so a curve search without progress does not change the
  // branch that the solve loop takes.
  status = s == LineSearchInterface::BOUNDARY || s == LineSearchInterface::NAN_INF_BOUNDARY ||
                   s == LineSearchInterface::INVALID_PROBLEM
               ? s
               : LineSearchStatus(LineSearchInterface::SUCCESS);
  return status;
}

PowellDirectionSet::Result& PowellDirectionSet::iterateDirections(
    Result& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
    const std::shared_ptr<const Convergence>& convergence, const std::shared_ptr<const LoggerData>& loggerData,
    LineSearchMultidimension& lsm, const std::shared_ptr<LineSearchInterface>& ls, double step,
    OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool& interrupted,
    const Eigen::VectorXd& variableScales, const Eigen::VectorXd& responseScales) {
  const bool useGradient = adapter->hasObjectiveGradient() && !adapter->hasFramedObjectiveGradient();
  // A gradient obtained by differences costs n evaluations: it joins the test of the last
  // outer step of the sweep only, the other steps test coordinates and objective.
  const bool gradientEveryStep = useGradient && adapter->hasAnalyticObjectiveGradient();
  // xs marks the start of the current outer step, not of the sweep. finish() measures from it, so
  // the average records the displacement of the last step.
  Eigen::VectorXd xs = *adapter->currentPoint();
  result = {LineSearchInterface::SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  // Each search's line is composed only when written; the objective is read either way (the
  // read may evaluate it, and the searches that follow rely on that order).
  auto search = [&](int k, const char* label) {
    searchDirection(result.first, lsm, ls, k, step);
    const double objective = adapter->currentObjectiveValue();
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat(label) % objective % curvatures[k] % result.first.toString());
    return isStop(result.first);
  };
  auto searchInStep = [&](int k, int i) {
    searchDirection(result.first, lsm, ls, k, step);
    const double objective = adapter->currentObjectiveValue();
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("Dir %1% [%2%]: objective %3%, curvature %4%, status %5%") % k % i %
                   objective % curvatures[k] % result.first.toString());
    return isStop(result.first);
  };
  auto finish = [&]() -> Result& {
    updateStepAverage((*adapter->currentPoint() - xs).norm());
    return result;
  };
  if (search(0, "Dir 0: objective %1%, curvature %2%, status %3%")) {
    updateStepAverage(lsm.hasSuggestedStep() ? lsm.suggestedStep() : (*adapter->currentPoint() - xs).norm());
    return result;
  }
  const int n = dimension;
  for (int i = 1; i < n; ++i) {
    xs = *adapter->currentPoint();
    const double fs = adapter->currentObjectiveValue();
    if (!adapter->submitQuery(manager, archive, false)) {
      interrupted = true;
      return result;
    }
    // Columns from i upwards compete for removal, and the one with the largest drop loses its
    // place. Column 0 and the directions made earlier in this sweep lie below i; they are searched
    // afterwards but cannot be removed. If nothing drops, best stays i.
    int best = i;
    double drop = 0;
    for (int k = i; k < n; ++k) {
      const double before = adapter->currentObjectiveValue();
      if (searchInStep(k, i)) return finish();
      const double after = adapter->currentObjectiveValue();
      // best is judged against the old drop, so this line must come before the update.
      if (drop < before - after) best = k;
      drop = std::max(drop, before - after);
    }
    for (int k = 0; k < i; ++k)
      if (searchInStep(k, i)) return finish();
    const Eigen::VectorXd v = xs - *adapter->currentPoint();
    const double length = v.norm();
    if (!Numerics::isClose(length, 0, kZero)) {
      // The swaps carry the best column to slot i and move the others up one in their order, and
      // then slot i is overwritten. With i = 1 and best = 3, columns 1, 2, 3 become new, 1, 2, and
      // the old 3 is gone. The new direction has no curvature yet, so its search starts from the
      // step guess.
      for (int j = best; j > i; --j) {
        directions.col(j).swap(directions.col(j - 1));
        std::swap(curvatures[j], curvatures[j - 1]);
      }
      directions.col(i) = v / length;
      curvatures[i] = 0;
      if (search(i, "Dir DIAG: objective %1%, curvature %2%, status %3%")) return finish();
    }
    const double r = responseScales.size() > 0 ? responseScales[0] : 1.0;
    const Eigen::VectorXd& s = variableScales;
    const bool withGradient = useGradient && (gradientEveryStep || i == n - 1);
    Eigen::VectorXd g;
    if (withGradient) {
      // The raw gradient is projected first and scaled afterwards. In the variable x / s the
      // derivative is g · s, so a component of 0.5 with variable scale 10 and response scale 2
      // enters the test as 10.
      g = *adapter->objectiveGradient();
      projectDirectionOnActiveBounds(g, adapter->currentActiveBounds(-1), true);
      g = g.cwiseProduct(s) * r;
    }
    const Eigen::VectorXd floors = adapter->variablesTolerance()->cwiseQuotient(s);
    convergence->status(result.second, g, fs * r, adapter->currentObjectiveValue() * r,
                        adapter->objectiveTolerance() * r, xs.cwiseQuotient(s),
                        adapter->currentPoint()->cwiseQuotient(s), floors, withGradient);
    if (result.second != ConvergenceStatusEnum::NEED_TO_CONTINUE) break;
  }
  return finish();
}

void PowellDirectionSet::resetDirections(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                         const std::shared_ptr<const LoggerData>& loggerData,
                                         const ConstActiveSetPtr& active) {
  const int n = adapter->dimension();
  dimension = n;
  directions = Eigen::MatrixXd::Identity(n, n);
  curvatures = Eigen::VectorXd::Zero(n);
  // Both remembered points start at the current one, so there is no parabola to follow until the
  // rebuild after a later sweep separates them.
  recentPoint = *adapter->currentPoint();
  olderPoint = recentPoint;
  if (adapter->secondSolverHook(directions, active)) {
    orthonormalizeDirections(adapter, active);
    logTrace(logger, loggerData, "RESET enforced, preconditioning applied");
  } else {
    logTrace(logger, loggerData, "RESET enforced");
  }
}

void PowellDirectionSet::orthonormalizeDirections(const std::shared_ptr<NLPAdapterInterface>& /*adapter*/,
                                                  const ConstActiveSetPtr& active) {
  // Zero columns are skipped to avoid a division by zero. Without active bounds this scaling is
  // all that happens; the columns are not made orthogonal to each other.
  for (Eigen::Index i = 0; i < directions.cols(); ++i) {
    const double norm = directions.col(i).norm();
    if (norm > 0) directions.col(i) /= norm;
  }
  if (!active || active->empty()) return;
  for (Eigen::Index i = 0; i < directions.cols(); ++i) {
    Eigen::Index k = 0;
    const double m = directions.col(i).cwiseAbs().maxCoeff(&k);
    // A unit column whose largest entry has size 1 is a coordinate direction up to its sign. It
    // becomes exactly +e_k, and row k is cleared in the other columns, which are not scaled again.
    // The 1 is written last because clearing the row would wipe it.
    if (!Numerics::isClose(m, 1, kZero)) continue;
    directions.col(i).setZero();
    directions.row(k).setZero();
    directions(k, i) = 1;
  }
}

// A bubble sort. The comparison must stay strict: with equal curvatures a swap on equality would
// repeat forever.
void PowellDirectionSet::sortDirections() {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (Eigen::Index i = 0; i + 1 < curvatures.size(); ++i) {
      if (curvatures[i] < curvatures[i + 1]) {
        std::swap(curvatures[i], curvatures[i + 1]);
        directions.col(i).swap(directions.col(i + 1));
        swapped = true;
      }
    }
  }
}

void PowellDirectionSet::rebuildDirections(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                           const std::shared_ptr<const LoggerData>& loggerData,
                                           const ConstActiveSetPtr& active) {
  const int n = dimension;
  const int a = active ? static_cast<int>(active->size()) : 0;
  if (a == n) {
    resetDirections(adapter, loggerData, active);
    return;
  }
  Eigen::VectorXd mask = Eigen::VectorXd::Zero(n);
  // Sorting puts positive curvatures ahead of zeros, so the m columns to be weighted are the
  // leading ones that leftCols(m) takes.
  sortDirections();
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (!Numerics::isClose(curvatures[i], 0, kZero)) {
      // Weighting by 1/√c makes W · Wᵀ the sum of d · dᵀ / c, which has reciprocal curvatures as
      // eigenvalues: 4 and 1 along orthogonal unit directions give weights 0.5 and 1 and
      // eigenvalues 0.25 and 1.
      curvatures[i] = 1 / std::sqrt(curvatures[i]);
      ++m;
    } else {
      curvatures[i] = 0;
    }
  }
  for (int i = 0; i < m; ++i) directions.col(i) *= curvatures[i];
  if (active)
    for (const auto& bound : *active) {
      // Clearing the row keeps the learned eigenvectors off the active variable. The −1 on the
      // diagonal gives its unit vector the eigenvalue −1, so the loop below stops before it.
      directions.row(bound.first).setZero();
      mask[bound.first] = -1;
    }
  int e = 0;
  if (m > 0) {
    const Eigen::MatrixXd W = directions.leftCols(m);
    Eigen::MatrixXd form = W * W.transpose();
    form.diagonal() += mask;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(form);
    const Eigen::VectorXd values = eigen.eigenvalues();
    // Eigen returns the eigenvalues in increasing order, so the walk starts at the largest.
    // Columns are filled from a onwards, which leaves the first a for the active unit vectors; W
    // is a copy, so its source may be overwritten.
    for (int j = n - 1; j >= 0 && a + e < n; --j) {
      const double lambda = values[j];
      if (lambda < 0 || Numerics::isClose(lambda, 0, kZero)) break;
      curvatures[a + e] = lambda;
      directions.col(a + e) = eigen.eigenvectors().col(j);
      ++e;
    }
  }
  if (active) {
    int c = 0;
    for (const auto& bound : *active) {
      directions.col(c) = Eigen::VectorXd::Unit(n, bound.first);
      curvatures[c] = 0;
      ++c;
    }
  }
  const int t = a + e;
  if (t < n) {
    const int f = n - t;
    // The columns not yet filled lose their part along the first t, which works as a projection
    // because those are orthonormal. The QR step then supplies f orthonormal columns, which carry
    // no curvature.
    Eigen::MatrixXd X = directions.rightCols(f);
    if (t > 0) {
      const Eigen::MatrixXd D = directions.leftCols(t);
      X -= D * (D.transpose() * X);
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(X);
    const Eigen::MatrixXd Q = qr.householderQ();
    directions.rightCols(f) = Q.leftCols(f);
    curvatures.tail(f).setZero();
  }
  // The eigenvalues turn back into curvatures, 0.25 into 4, and zeros stay zeros. The sort then
  // places learned directions ahead of the active unit vectors and the complement.
  for (int i = 0; i < n; ++i) curvatures[i] = Numerics::isClose(curvatures[i], 0, kZero) ? 0 : 1 / curvatures[i];
  sortDirections();
}

}  // namespace qx::opt
