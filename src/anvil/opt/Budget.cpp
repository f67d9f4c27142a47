// The initial sample analysed before a run (known values to the response cache, missing
// ones asked from the caller or counted), and the evaluation budget of every response.

#include <algorithm>
#include <boost/format.hpp>
#include <climits>
#include <cmath>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace ex = qv::toolbox::exception;
namespace qxopt = qv::k4core::qxopt;
namespace o = qv::k4core::qxopt::option;
using qxopt::details::VariableType;

// Works out how many evaluations a run may spend. setupBudgetOptions calls analyseInitialSample
// with countOnly set to count the values absent from the initial sample, then merges these counts
// with the hints in evaluationLimits and the iteration limits into one budget each for objectives
// and constraints, and passes the finite ones to runContext. Without countOnly,
// analyseInitialSample stores the known values in the response cache and has the absent ones
// evaluated in batches. Response indices run over the objectives first, then the constraints. The
// two message methods read the same limits and budgets to say why a run stopped.
std::vector<int32_t> QXOptSolverImpl::analyseInitialSample(unsigned batchSize, bool countOnly) {
  const std::size_t nf = objectiveCount, nc = constraintCount, nx = designVariablesCount;
  std::vector<int32_t> counts(nf + nc, 0);
  auto& X = initialSample[0];
  auto& F = initialSample[1];
  auto& G = initialSample[2];
  if (X.values.empty()) return counts;
  if (stochasticVariablesCount > 0) {
    if (!countOnly) logMessage(2, "Robust optimization does not support initial samples.");
    return counts;
  }
  const std::size_t rows = X.rows;
  // The method can run once to count and again to evaluate, over the same stored sample; the flag
  // keeps the level mapping from being applied to values already mapped.
  if (!initialGuessesLevelMapped) {
    initialGuessesLevelMapped = true;
    mapInitialLevels();
  }
  if (!countOnly) {
    // Values other than hole markers go in as known, and that includes an ordinary NaN. The block
    // ends the transaction before the first batch is evaluated.
    qxopt::details::ResponseCache::Transaction t(*responseCache, rows);
    for (std::size_t k = 0; k < rows; ++k) {
      auto& p = t.record(k);
      std::copy_n(X.values.begin() + k * nx, nx, p.key.begin());
      for (std::size_t r = 0; r < nf + nc; ++r) {
        const double v = r < nf ? F.values[k * nf + r] : G.values[k * nc + r - nf];
        if (qxopt::isHoleMarker(v)) continue;
        p.values[r] = v;
        p.flags[r] = 1;
      }
    }
  }
  const auto linear = [this](std::size_t r) { return !linearCoefficients[r].empty(); };
  std::size_t nanConstraints = 0, nanObjectives = 0, unreachable = 0;
  bool noted = false;
  // Sized once for all rows, because queued requests keep pointers into it until flush; resizing
  // it in between would leave them dangling.
  std::vector<int32_t> masks(rows * (nf + nc), 0);
  std::vector<EvaluationRequest> batch;
  const auto flush = [&] {
    if (batch.empty()) return;
    if (countOnly) {
      for (const auto& rq : batch) {
        // rq.x points at the start of a row of X.values, so its distance from the front divided by
        // nx is the row: with nx = 3, offset 12 is row 4.
        const std::size_t k = static_cast<std::size_t>(rq.x - X.values.data()) / nx;
        for (std::size_t r = 0; r < nf + nc; ++r)
          if (masks[k * (nf + nc) + r] && !linear(r)) ++counts[r];
      }
    } else {
      // The warning is given at most once per call, and only when a batch asks for a nonlinear
      // response that has a limit. A limit of 0 counts as one here; a negative value means none is
      // set.
      if (!noted &&
          std::any_of(evaluationLimits.values.begin(), evaluationLimits.values.end(), [](int l) { return l >= 0; })) {
        for (const auto& rq : batch) {
          const std::size_t k = static_cast<std::size_t>(rq.x - X.values.data()) / nx;
          bool asks = false;
          for (std::size_t r = 0; r < nf + nc; ++r)
            asks = asks || (masks[k * (nf + nc) + r] && evaluationLimits[r] >= 0 && !linear(r));
          if (asks) {
            noted = true;
            logMessage(2,
                       "Evaluation of missing responses in the initial designs may count towards the evaluation "
                       "limit set by @QX/EvaluationLimit. If this limit is reached while evaluating the missing "
                       "responses, remaining incomplete initial designs will be discarded.");
            break;
          }
        }
      }
      evaluateBatch(batch, nullptr, false);
    }
    batch.clear();
  };
  for (std::size_t k = 0; k < rows; ++k) {
    const double* x = X.values.data() + k * nx;
    bool valid = true;
    for (std::size_t i = 0; i < nx && valid; ++i) {
      const double v = x[i];
      // Clamping to the bounds must leave the value unchanged: with bounds 0 and 10, a 12 becomes
      // 10 and fails. A NaN fails too, as max keeps the lower bound and the comparison with NaN is
      // false.
      if (!(std::min(upperBounds[i], std::max(lowerBounds[i], v)) == v)) valid = false;
      const VariableType t = variableTypes[i];
      if (t == VariableType::Integer && v != std::floor(v)) valid = false;
      // The remaining types take listed levels only, compared exactly; a value a rounding step
      // away from its level makes the point invalid.
      if (t != VariableType::Continuous && t != VariableType::Integer &&
          std::find(variableBounds[i].begin(), variableBounds[i].end(), v) == variableBounds[i].end())
        valid = false;
    }
    bool blocked = false;
    int32_t* mask = masks.data() + k * (nf + nc);
    // 0 nothing, 1 requested, 2 NaN.
    const auto scan = [&](std::size_t from, std::size_t count, const double* values) {
      int state = 0;
      for (std::size_t r = 0; r < count; ++r) {
        const double v = values[r];
        if (std::isnan(v) && !qxopt::isHoleMarker(v)) return 2;
        if (!qxopt::isHoleMarker(v)) continue;
        // An invalid point can still have its linear responses requested, as these come from an
        // internal model; its other gaps are noted as blocked and not requested.
        if (valid || linear(from + r)) {
          mask[from + r] = 1;
          state = 1;
        } else {
          blocked = true;
        }
      }
      return state;
    };
    const int objectives = nf ? scan(0, nf, F.values.data() + k * nf) : 0;
    const int constraints = nc ? scan(nf, nc, G.values.data() + k * nc) : 0;
    // A NaN constraint drops the whole row, so even its absent objectives are not requested. A NaN
    // objective is milder: the constraints of such a row may still be asked for.
    if (constraints == 2) {
      ++nanConstraints;
      continue;
    }
    if (objectives == 1 || constraints == 1) {
      EvaluationRequest rq;
      rq.x = x;
      if (objectives == 1) {
        rq.out[0] = F.values.data() + k * nf;
        rq.mask[0] = mask;
      }
      if (constraints == 1) {
        rq.out[1] = G.values.data() + k * nc;
        rq.mask[1] = mask + nf;
      }
      batch.push_back(rq);
    }
    if (objectives == 2)
      ++nanObjectives;
    else if (blocked)
      ++unreachable;
    if (batch.size() >= batchSize) flush();
  }
  flush();
  if (!countOnly) {
    if (nanConstraints)
      logMessage(
          0, (qv::toolbox::text::classicFormat("The initial sample contains %d designs with NaN constraint values.") %
              nanConstraints)
                 .str());
    if (nanObjectives)
      logMessage(0, (qv::toolbox::text::classicFormat(
                         "The initial sample contains %d designs with NaN objective values, where "
                         "constraint values are not NaN but may be missing: constraint evaluations may be "
                         "required to check feasibility of these designs.") %
                     nanObjectives)
                        .str());
    if (unreachable)
      logMessage(0, (qv::toolbox::text::classicFormat(
                         "The initial sample contains %d designs with missing response values, which cannot "
                         "be evaluated due to invalid values of variables.") %
                     unreachable)
                        .str());
  }
  return counts;
}

namespace {

// Products and sums of the budget in 64 bits, saturated at the largest int ("no limit").
int64_t saturate(int64_t v) { return std::min<int64_t>(v, INT_MAX); }

}  // namespace

void QXOptSolverImpl::setupBudgetOptions(int mode) {
  objectivesBudget = constraintsBudget = INT_MAX;
  objectivesBudgetSource.clear();
  constraintsBudgetSource.clear();
  const OptionsMap options = optionValues();
  // At least 1, because S divides the limits further down. M and E are scaled by it, and for both
  // 0 means that the option sets no limit.
  const int64_t S = std::max<unsigned>(1u, o::ResponsesScalability.readAndValidate(options));
  const int64_t M = saturate(int64_t(o::MaximumIterations.readAndValidate(options)) * S);
  const int64_t E = saturate(int64_t(o::MaximumExpensiveIterations.readAndValidate(options)) * S);
  const bool D = mode == 2 || mode == 3;
  const std::size_t nf = objectiveCount, n = evaluationLimits.size();
  logMessage(1, "Analyzing the allowed number of evaluations for each expensive response:");
  const std::vector<int32_t> missing = analyseInitialSample(
      static_cast<unsigned>(std::max<uint64_t>(1, initialSample[0].rows * initialSample[0].width)), true);
  // Read before the loop below replaces negative limits. A hint of 10 with S = 4 gives 40, 0 stays
  // as evaluations disabled, and a negative value stays as no hint.
  std::vector<int64_t> allowance(n);
  for (std::size_t i = 0; i < n; ++i)
    allowance[i] = evaluationLimits[i] > 0 ? saturate(int64_t(evaluationLimits[i]) * S) : evaluationLimits[i];
  limitedResponses.clear();
  int64_t objMax = M, conMax = M;
  std::size_t disabledObj = 0, disabledCon = 0;
  std::vector<std::string> reasons;
  const std::string iterationsName = o::MaximumIterations.name(), scalabilityName = o::ResponsesScalability.name(),
                    expensiveName = o::MaximumExpensiveIterations.name();
  for (std::size_t i = 0; i < n; ++i) {
    const bool objective = i < nf;
    const std::string name = objective ? "Objective f" + std::to_string(i) : "Constraint c" + std::to_string(i - nf);
    int64_t& G = objective ? objMax : conMax;
    if (!linearCoefficients[i].empty()) {
      logMessage(1, name + " is a reconstructed linear function, which will be evaluated using an internal model.");
      allowance[i] = INT_MAX;
      continue;
    }
    const int64_t miss = missing[i];
    const std::string missingClause = miss ? ", including " + std::to_string(miss) +
                                                 " evaluations required to find values that are missing in the "
                                                 "initial sample"
                                           : std::string();
    std::string textLine = ": the number of evaluations will be determined automatically";
    if (miss)
      textLine += ", adding " + std::to_string(miss) +
                  " evaluations required to find values that are missing in the initial sample";
    const int64_t h = allowance[i];
    // No hint becomes INT_MAX, meaning unlimited. In modes 2 and 3 a disabled response is counted
    // and then treated the same way; in other modes its 0 is kept, and a single one makes the
    // check after the loop throw.
    if (h < 0) {
      allowance[i] = INT_MAX;
    } else if (h == 0 && D) {
      ++(objective ? disabledObj : disabledCon);
      allowance[i] = INT_MAX;
      textLine = ": evaluations are disabled with a response hint";
    } else if (h == 0) {
      reasons.push_back(name + ": evaluations are disabled with a response hint");
      textLine = ": evaluations are disabled with a response hint";
    } else {
      G = std::max(G, h);
      textLine = ": a response hint limits the number of evaluations to " + std::to_string(h) + missingClause;
      if (h <= miss)
        reasons.push_back((qv::toolbox::text::classicFormat(
                               "%1%: a response hint limits the number of evaluations to %2% but there are "
                               "%3% missing values of this response in the initial sample, which require "
                               "evaluation") %
                           name % h % miss)
                              .str());
      // The hint covers the gaps in the initial sample too, so they are taken off first: 40
      // allowed with 15 gaps leaves 25 for new designs. With 12 gaps under a limit of 10 nothing
      // is left, and the reason was recorded above for the exception text.
      allowance[i] = h - std::min(h, miss);
    }
    if (M != 0) {
      if (allowance[i] != 0 && miss >= M)
        reasons.push_back((qv::toolbox::text::classicFormat(
                               "%1%: problem settings (%4%, %5%) limit the number of evaluations to %2% but "
                               "there are %3% missing values of this response in the initial sample, which "
                               "require evaluation") %
                           name % M % miss % iterationsName % scalabilityName)
                              .str());
      if (allowance[i] != INT_MAX && M < allowance[i] + miss)
        textLine =
            (qv::toolbox::text::classicFormat(": total %1% evaluations are allowed by problem settings (%2%, %3%)") %
             M % iterationsName % scalabilityName)
                .str() +
            missingClause;
      // M is a total as well: M = 100 with 30 gaps leaves at most 70. The max keeps the result
      // from going negative when the gaps alone exceed M.
      allowance[i] = std::min(allowance[i], std::max<int64_t>(M - miss, 0));
    }
    const bool expensive = evaluationCostTypes[i] == 1;
    if (evaluationLimits[i] < 0) {
      if (E != 0 && expensive) {
        // evaluationLimits is kept in unscaled units, so the gaps are divided by S, rounding up.
        // With S = 4, 10 gaps and E = 40 this is 3 + 10 = 13, and M = 48 lowers it to 12.
        int64_t limit = (S - 1 + miss) / S + E / S;
        if (M != 0) limit = std::min(limit, M / S);
        evaluationLimits[i] = static_cast<int>(saturate(limit));
      } else if (M != 0) {
        evaluationLimits[i] = static_cast<int>(M / S);
      }
    }
    // Collected after the derived limits are filled in. A response disabled from the start has 0
    // and is left out, so spentResponsesMessage does not report it as used up.
    if (evaluationLimits[i] > 0) limitedResponses.push_back(i);
    if (E != 0 && expensive) {
      if (E < allowance[i]) {
        textLine = (qv::toolbox::text::classicFormat(
                        ": expensive, problem settings (%1%) limit the number of new design evaluations to "
                        "%2%") %
                    expensiveName % E)
                       .str();
        if (S > 1) textLine += " w.r.t response scalability " + std::to_string(S);
        if (miss)
          textLine += " but allow " + std::to_string(miss) +
                      " additional evaluations required to find values that are missing in the initial sample (" +
                      std::to_string(E + miss) + " total)";
      }
      // Unlike M, E restricts new designs only, and the gaps come on top: E = 40 with 15 gaps can
      // mean 55 evaluations in all.
      allowance[i] = std::min(allowance[i], E);
      G = std::max(G, E);
    }
    logMessage(1, "- " + name + textLine + ".");
  }
  // Outside modes 2 and 3 the tightest response sets the budget of its group. In those modes zeros
  // are passed over and the larger of two finite values is taken: 0, 20, 50 gives 50 there and 0
  // elsewhere.
  const auto fold = [D](int64_t a, int64_t v) {
    if (!D) return std::min(a, v);
    if (v == 0) return a;
    if (a == INT_MAX) return v;
    return std::max(a, v);
  };
  int64_t dObj = INT_MAX, dCon = INT_MAX;
  for (std::size_t i = 0; i < n; ++i) (i < nf ? dObj : dCon) = fold(i < nf ? dObj : dCon, allowance[i]);
  if (!D && (dObj == 0 || dCon == 0)) {
    std::string text = "The allowed number of ";
    if (dObj == 0)
      text += dCon == 0 ? "objective and constraint " : "objective ";
    else
      text += "constraint ";
    text += "evaluations is too low.";
    if (!reasons.empty()) {
      text += " The reasons are:";
      const std::size_t shown = reasons.size() > 15 ? 10 : reasons.size();
      for (std::size_t k = 0; k < shown; ++k) text += "\n- " + reasons[k];
      if (reasons.size() > 15) text += "\n... " + std::to_string(reasons.size() - 10) + " more reasons encountered.";
    }
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(text));
  }
  auto& rc = *runContext;
  if (D) {
    const int64_t X = saturate(int64_t(o::MaximumExternalIterations.readAndValidate(options)) * S);
    if (X != 0) dObj = fold(dObj, X);
    if (disabledObj > 0) {
      rc.setIntOption("/Algorithms/SBO/ProbabilityImprovement/initial_train_volume", 2);
      rc.setDoubleOption("/Algorithms/SBO/ProbabilityImprovement/initial_sample_pca_factor", 0.0);
      if (disabledObj == nf) rc.setIntOption("/Adapters/query_size", 1);
    }
    const int64_t P = o::DesignPointsCount.readAndValidate(options);
    if (P != 0) {
      rc.setIntOption("/OptimizationManager/DoE_budget", static_cast<int>(P));
      // One disabled constraint is enough to make P the budget of all constraints, whatever fold
      // found; the objectives fall back on P only when they have no limit and the problem has no
      // constraints.
      if (disabledCon > 0) dCon = P;
    }
    if (dObj == 0) dObj = INT_MAX;
    if (dObj == INT_MAX && P != 0 && constraintCount == 0) dObj = P;
    if (dCon == 0) dCon = INT_MAX;
  }
  // The option or hint a group's budget comes from: the overall limit, the expensive limit,
  // or else a response hint.
  const auto source = [&](int64_t budget) -> std::string {
    if (D || budget == INT_MAX) return {};
    if (M != 0 && budget == M) return iterationsName;
    if (E != 0 && budget == E) return expensiveName;
    return "@QX/EvaluationLimit";
  };
  objectivesBudget = dObj;
  constraintsBudget = dCon;
  objectivesBudgetSource = source(dObj);
  constraintsBudgetSource = source(dCon);
  if (dObj != INT_MAX || dCon != INT_MAX) {
    rc.setBoolOption("/OptimizationManager/budget_mode", true);
    const auto note = [&](int64_t budget, std::size_t from, std::size_t to, int64_t max, const char* word) {
      // max is the largest limit met for the group, so a response whose gaps and allowance add up
      // to less disagrees with it. With hints of 20 and 50, S = 1 and no M, the 20 triggers the
      // note; the return keeps it to one per group.
      for (std::size_t j = from; j < to; ++j)
        if (allowance[j] != INT_MAX && missing[j] + allowance[j] < max) {
          logMessage(
              2,
              (qv::toolbox::text::classicFormat("Note the conflicting %1% evaluation limits. The final limit is %2%") %
               word % budget)
                  .str());
          return;
        }
    };
    if (dObj != INT_MAX) {
      rc.setIntOption("/OptimizationManager/functions_budget", static_cast<int>(dObj));
      note(dObj, 0, nf, objMax, "objective");
    }
    if (dCon != INT_MAX) {
      rc.setIntOption("/OptimizationManager/constraints_budget", static_cast<int>(dCon));
      note(dCon, nf, n, conMax, "constraint");
    }
  }
  if (nf > 0 && dObj == INT_MAX)
    logMessage(2,
               "Note that evaluation limit for objectives is not set, so the number of objective evaluations will "
               "be defined heuristically.");
  if (constraintCount > 0 && dCon == INT_MAX)
    logMessage(2,
               "Note that evaluation limit for constraints is not set, so the number of constraint evaluations "
               "will be defined heuristically.");
}

std::string QXOptSolverImpl::spentResponsesMessage() const {
  // A few names, then how many more.
  constexpr std::size_t kNamed = 4;
  std::vector<uint64_t> spent;
  // limitedResponses holds those whose limit was above 0 at set-up, so a 0 found now has been used
  // up since. If there is none, the general message is returned.
  for (const uint64_t r : limitedResponses)
    if (evaluationLimits[r] == 0) spent.push_back(r);
  if (spent.empty()) return kEvaluationLimitMessage;
  std::string named;
  for (std::size_t k = 0; k < spent.size() && k < kNamed; ++k) {
    const bool objective = spent[k] < objectiveCount;
    // The joining "and" is used only when all names fit. Three give A, B and C; six give four
    // names joined by commas and then "and of 2 more responses".
    const bool last = k + 1 == std::min(spent.size(), kNamed) && spent.size() <= kNamed;
    named += (k == 0 ? ""
              : last ? " and "
                     : ", ") +
             (qv::toolbox::text::classicFormat("%1%[%2%]") % (objective ? "Objective" : "Constraint") %
              (objective ? spent[k] : spent[k] - objectiveCount))
                 .str();
  }
  if (spent.size() > kNamed) named += " and of " + std::to_string(spent.size() - kNamed) + " more responses";
  return (qv::toolbox::text::classicFormat(
              "The evaluation limits of %1% are spent: the optimizer stopped at the values it could no longer "
              "evaluate.") %
          named)
      .str();
}

std::string QXOptSolverImpl::stoppedWithoutConvergingMessage() const {
  const std::size_t nf = objectiveCount, n = std::min(returnedValues.size(), evaluationLimits.size());
  const auto spent = [&](std::size_t from, std::size_t to, int64_t budget) {
    if (budget == INT_MAX) return false;
    // One nonlinear response that reached the budget is enough for its group to count as spent.
    for (std::size_t r = from; r < to && r < n; ++r)
      if (linearCoefficients[r].empty() && int64_t(returnedValues[r]) >= budget) return true;
    return false;
  };
  // Objectives are looked at first, so if both groups spent theirs only the objectives are named.
  // An empty source, as in modes 2 and 3, leads to the general text instead.
  const bool objectives = spent(0, nf, objectivesBudget) && !objectivesBudgetSource.empty();
  if (objectives || (spent(nf, n, constraintsBudget) && !constraintsBudgetSource.empty()))
    return (qv::toolbox::text::classicFormat(
                "The optimizer spent its budget of %1% %2% evaluations (%3%) before converging: the result "
                "is the best design it found.") %
            (objectives ? objectivesBudget : constraintsBudget) % (objectives ? "objective" : "constraint") %
            (objectives ? objectivesBudgetSource : constraintsBudgetSource))
        .str();
  return "The optimizer stopped without converging: the result is the best design it found.";
}
