/*
 * Turns the outcome of a stochastic solve into one delivery to the caller's receiver, and holds
 * the text form and the override step of the estimates it works on. Estimates live in two ordered
 * stores keyed by x alone, one for the values and one for their uncertainties, and a lookup needs
 * an exactly equal x. The report walks the leaves of the decision tree, joins each with its two
 * records, marks those that are violated even on an optimistic reading, and passes on pointers
 * into the stores. A leaf that cannot be joined makes the whole report fail, so the receiver gets
 * either the complete set or none.
 */
#include "opt/stochastic/SolutionReport.h"

#include "opt/common/LightDesignArchive.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Core>
#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>

namespace qx::opt {

// Only the counts of the two maps are compared, not their indices: an override of constraint 1 and
// one of psi 0 are both written. An index that is negative or past the end is skipped; the sign is
// tested before the cast, which would turn -1 into a huge unsigned value.
void SolutionEstimate::applyOverrides() {
  if (constraintOverrides.empty() || constraintOverrides.size() != psiOverrides.size()) return;
  for (const auto& [i, v] : constraintOverrides)
    if (i >= 0 && static_cast<std::size_t>(i) < constraints.size()) constraints[i] = v;
  for (const auto& [i, v] : psiOverrides)
    if (i >= 0 && static_cast<std::size_t>(i) < psi.size()) psi[i] = v;
}

namespace {

// Prints through a view of the vector's memory without copying it. Eigen pads entries to a common
// width, so 1.5 and -2 come out as "1.5  -2".
void printRow(std::ostream& out, const std::vector<double>& v) {
  out << Eigen::Map<const Eigen::RowVectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// Each value ends in two spaces, with its override in parentheses between them if there is one: "2
// (9)  ". The stored value is printed even when an override exists.
void printOverridden(std::ostream& out, const std::vector<double>& values, const std::map<int, double>& overrides,
                     bool lookUp) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << values[i] << " ";
    if (lookUp) {
      const auto it = overrides.find(static_cast<int>(i));
      if (it != overrides.end()) out << "(" << it->second << ") ";
    }
    out << " ";
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SolutionEstimate& e) {
  if (!e.x.empty()) {
    out << "   x [" << e.x.size() << "] :  ";
    printRow(out, e.x);
    out << "\n";
  }
  if (!e.objectives.empty()) {
    out << "   f [" << e.objectives.size() << "] :  ";
    printRow(out, e.objectives);
    out << "\n";
  }
  // The constraint overrides alone switch the parentheses on, for psi and the psi total as well;
  // psi overrides without them are not shown.
  const bool overridden = !e.constraintOverrides.empty();
  if (!e.constraints.empty()) {
    out << "   c [" << e.constraints.size() << "] :  ";
    printOverridden(out, e.constraints, e.constraintOverrides, overridden);
    // The number in brackets is the constraint count, and the psi row appears only when there are
    // constraints.
    out << "\n psi [" << e.constraints.size() << "] :  ";
    printOverridden(out, e.psi, e.psiOverrides, overridden);
    out << "\n";
  }
  out << "psi total: " << e.psiTotal << " ";
  if (overridden) out << "(" << e.psiTotalAlternative << ")";
  out << "\n   theta : " << e.theta << "\n";
  return out;
}

void printSolution(const LoggerPtr& logger, const LoggerDataPtr& loggerData, const SolutionEstimate& estimate,
                   const SolutionEstimate& uncertainties) {
  // Tested before any formatting, so a disabled Trace level costs no text building.
  if (!logger || !logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) return;
  qv::toolbox::text::ClassicStringStream text;
  text << "Solution:\n" << estimate << "\nStat. uncertainties:\n" << uncertainties;
  logTrace(logger, loggerData, text.str());
}

// A design that is a prefix of another sorts before it. Nothing but x is compared, so a store
// holds one record per design and a second insert with the same x is ignored.
bool SolutionKeyLess::operator()(const SolutionEstimate& a, const SolutionEstimate& b) const {
  return std::lexicographical_compare(a.x.begin(), a.x.end(), b.x.begin(), b.x.end());
}

// The key needs only x, because the ordering reads nothing else. The returned pointer refers to
// the element inside the store and is valid until that element is erased.
const SolutionEstimate* findSolution(const SolutionStore& store, const std::vector<double>& x) {
  SolutionEstimate key;
  key.x = x;
  const auto it = store.lower_bound(key);
  // lower_bound yields the first design not less than the key, which may be a different one:
  // looking for (1, 2.5) among (1, 2) and (1, 3) lands on (1, 3). The equality test rejects it.
  return it != store.end() && it->x == x ? &*it : nullptr;
}

bool isFatalStatus(OptimizerStatusEnum status) {
  return status == INVALID_PROBLEM || status == INTERNAL_ERROR || status == INVALID_OPTION ||
         status == NAN_INF_PROBLEM || status == UNSUPPORTED_PROBLEM;
}

namespace {

Eigen::VectorXd vectorOf(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

}  // namespace

void reportStochasticSolutions(double constraintsTolerance, const LoggerPtr& logger, const LoggerDataPtr& loggerData,
                               const std::shared_ptr<UserProgressInterface>& receiver, OptimizerStatusEnum status,
                               const SolutionStore& optimal, const SolutionStore& statistics,
                               const std::shared_ptr<DecisionTree>& tree) {
  // A null tree and an empty one are treated alike. The reasons are logged independently, so one
  // call can give several warnings, or none when only the status is fatal.
  const bool noTree = !tree || tree->size() == 0;
  if (isFatalStatus(status) || noTree || optimal.empty() || statistics.empty()) {
    if (noTree) logWarning(logger, loggerData, "Decision tree contains no solutions");
    if (optimal.empty()) logWarning(logger, loggerData, "Obtained no one optimal solution");
    if (statistics.empty()) logWarning(logger, loggerData, "Error estimates are unavailable");
    if (receiver) receiver->reportIntermediateResults(status, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }

  const int32_t N = tree->size(), n = tree->dimension(), K = tree->responses(), m = tree->extraCount();
  DesignStatus feasible;
  feasible.kind = 0;
  feasible.origin = 1;
  // One status per leaf is prepared in advance as feasible, and the loop only changes those it
  // finds violated.
  std::vector<DesignStatus> statuses(static_cast<std::size_t>(N), feasible);
  // These four grow together, so one index means the same design in each and in statuses.
  std::vector<DesignVectorRef> xs, fs, cs, psis;
  {
    DecisionTree::LeafIterator leaves(tree);
    while (const DecisionTree::Node* node = leaves.next()) {
      const SolutionEstimate* estimate = findSolution(optimal, node->x);
      if (!estimate) {
        logWarning(logger, loggerData, "--- Optimal solution was NOT found in internal storage!");
        // Skipping a leaf leaves the lists shorter than the tree, which the size check after the
        // loop turns into a failure.
        continue;
      }
      const SolutionEstimate* error = findSolution(statistics, node->x);
      if (!error) {
        logWarning(logger, loggerData, "--- Statistics of optimal solution was NOT found in internal storage!");
        continue;
      }
      const auto fits = [&](const SolutionEstimate& s) {
        return s.x.size() == static_cast<std::size_t>(n) && s.objectives.size() == static_cast<std::size_t>(K) &&
               s.constraints.size() == static_cast<std::size_t>(m) &&
               (m == 0 || s.psi.size() == static_cast<std::size_t>(m));
      };
      // A record of other sizes is left out, which fails the report below.
      if (!fits(*estimate) || !fits(*error)) continue;
      // The records stay in their stores until the receiver has copied them.
      const std::size_t index = xs.size();
      xs.push_back({n, estimate->x.data(), nullptr});
      fs.push_back({K, estimate->objectives.data(), error->objectives.data()});
      cs.push_back({m, estimate->constraints.data(), error->constraints.data()});
      if (m >= 1) {
        // The smallest value decides: if it exceeds the tolerance, the others do too. With psi
        // 0.3, uncertainty 0.1 and tolerance 0.05, 0.3 - 0.2 = 0.1 marks the design; an
        // uncertainty of 0.2 gives -0.1 and does not.
        double optimistic = std::numeric_limits<double>::infinity();
        for (int32_t i = 0; i < m; ++i)
          optimistic = std::min(optimistic, estimate->psi[i] - 2.0 * error->psi[i]);
        if (optimistic > constraintsTolerance && index < statuses.size()) {
          // The mark does not remove the design, which is still delivered with its values.
          statuses[index].kind = 2;
          qv::toolbox::text::ClassicStringStream design;
          design << DesignArchiveEntry(vectorOf(estimate->x), vectorOf(estimate->objectives),
                                       vectorOf(estimate->constraints));
          logDebug(logger, loggerData,
                   qv::toolbox::text::classicFormat("Solution %1% was forcedly marked infeasible") % design.str());
        }
        psis.push_back({m, estimate->psi.data(), error->psi.data()});
      } else {
        // An empty entry keeps this list as long as the others when there are no constraints.
        psis.push_back({});
      }
    }
  }

  if (N == 0 || std::all_of(statuses.begin(), statuses.end(), [](const DesignStatus& s) { return s.kind == 2; })) {
    logWarning(logger, loggerData, "Seems that we found no feasible solutions!");
    // Replaces whatever non-fatal status came in; the size check below can still report
    // INTERNAL_ERROR instead.
    status = IMPROVED;
  }
  const auto full = static_cast<std::size_t>(N);
  if (xs.size() != full || fs.size() != full || cs.size() != full || psis.size() != full) {
    logWarning(logger, loggerData, "--- FAILED to accumulate solutions");
    if (receiver) receiver->reportIntermediateResults(INTERNAL_ERROR, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // The arrays are locals and their entries point into the stores, so the receiver has to copy
  // what it wants to keep before it returns.
  if (receiver)
    receiver->reportIntermediateResults(status, N, statuses.data(), xs.data(), fs.data(), cs.data(), psis.data());
}

}  // namespace qx::opt
