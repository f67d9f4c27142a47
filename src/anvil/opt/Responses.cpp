// The responses: their definition with hints, the problem summary, the random responses of
// the validation runs, and what the optimizer asks of them.

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>

#include "anvil/opt/Hints.h"
#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/qx/BuildInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace ex = qv::toolbox::exception;
namespace qxopt = qv::k4core::qxopt;
namespace o = qv::k4core::qxopt::option;

namespace {

[[noreturn]] void invalidProblem(const std::string& message) {
  QV_THROW(ex::InvalidProblem() << ex::ErrMessage(message));
}

// Fifteen significant digits keep the log readable: 0.1 prints as 0.1, where seventeen digits
// would print 0.10000000000000001. Values that differ only beyond the fifteenth digit look the
// same in the summary.
std::string g15(double v) { return (qv::toolbox::text::classicFormat("%1$.15g") % v).str(); }

// The index is the linearity type as stored in linearityTypes, so 2, the default set by
// setResponses, reads "Generic". A value outside 0 to 2 gives an empty string instead of reading
// past the table.
const char* linearityName(int v) {
  static const char* const names[] = {"Linear", "Quadratic", "Generic"};
  return v >= 0 && v < 3 ? names[v] : "";
}
const char* costName(int v) { return v == 1 ? "Expensive" : "Cheap"; }

}  // namespace

// Answers a batch with uniform draws from [-1, 1). The arrays are flat, one row of responseCount
// entries per point. An entry that was not requested keeps both its value and its returned flag,
// so the flags must be cleared before the call if they are to tell what was answered.
short qxopt::details::FakeResponses::operator()(double*, double* responses, short* requested, void*, short* returned,
                                                unsigned count, unsigned, unsigned responseCount) {
  std::uniform_real_distribution<double> draw(-1.0, 1.0);
  // The cast widens the product before it is formed, so a large batch does not wrap around in 32
  // bits.
  for (std::size_t k = 0; k < std::size_t(count) * responseCount; ++k) {
    // A skipped entry takes no draw from the engine, so the sequence of values depends on the
    // request mask as well as on the engine's state.
    if (!requested[k]) continue;
    responses[k] = draw(engine_);
    returned[k] = 1;
  }
  return 1;
}

// One column per objective, constraint, structural gradient entry and blackbox noise estimate. One
// objective, two constraints, three objective gradient entries, four constraint gradient entries
// and one noisy objective give 1 + 2 + 3 + 4 + 1 = 11. The result changes with each successful
// setResponses, so storage sized by it must not outlive a redefinition.
std::size_t QXOptSolverImpl::responseWidth() const {
  return std::size_t(objectiveCount) + constraintCount + objectiveGradientRows.size() + constraintGradientRows.size() +
         blackboxNoiseObjectives.size() + blackboxNoiseConstraints.size();
}

// Replaces the whole definition of the responses. Defaults are laid down first, then the hints
// overwrite them group by group, then the gradient structure is taken over. The hints are
// consumed: each recognised entry is erased from the caller's maps, and whatever is left at the
// end is reported as unknown. A failure is thrown, and leaves the maps as far consumed as they
// were at that point.
void QXOptSolverImpl::setResponses(EvaluateCallback evaluate, unsigned objectives, const std::vector<double>& lower,
                                   const std::vector<double>& upper, std::vector<OptionsMap>& hints,
                                   bool objectiveGradients, bool constraintGradients,
                                   const std::vector<int>& objectiveRows, const std::vector<int>& objectiveColumns,
                                   const std::vector<int>& constraintRows, const std::vector<int>& constraintColumns) {
  // Fails at once on a closed definition without waiting for configMutex. The check is repeated
  // under the lock because the definition may be closed while this thread waits for it.
  if (definitionClosed()) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Reinitialization after validation!"));
  std::lock_guard<std::recursive_mutex> lock(configMutex);
  if (definitionClosed()) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Reinitialization after validation!"));
  // Guards the fields assigned below until rollback.commit() at the end. A field newly assigned in
  // this method has to be added both to the type list and to the argument list, at the same
  // position. The status, its message and logThreshold are outside the guard.
  qxopt::details::Rollback<
      EvaluateCallback, uint32_t, uint32_t, std::vector<double>, std::vector<double>, ResponseArray<int>,
      ResponseArray<std::vector<double>>, std::vector<int>, std::vector<double>, ResponseArray<int>, ResponseArray<int>,
      std::vector<uint64_t>, ResponseArray<double>, ResponseArray<double>, std::vector<unsigned>, std::vector<unsigned>,
      bool, bool, std::vector<int>, std::vector<int>, std::vector<int>, std::vector<int>, uint64_t, uint64_t>
      rollback(evaluateCallback, objectiveCount, constraintCount, constraintsLowerBounds, constraintsUpperBounds,
               linearityTypes, linearCoefficients, constraintTypes, constraintAlphas, evaluationCostTypes,
               evaluationLimits, limitedResponses, responseTolerances, noiseLevels, blackboxNoiseObjectives,
               blackboxNoiseConstraints, objectiveGradientsGiven, constraintGradientsGiven, objectiveGradientRows,
               objectiveGradientColumns, constraintGradientRows, constraintGradientColumns, objectiveGradientNonzeros,
               constraintGradientNonzeros);
  // A setter starts from a clear status: its own failure is the one reported.
  status = 0;
  statusMessage.clear();
  evaluateCallback = std::move(evaluate);
  objectiveCount = objectives;
  constraintCount = static_cast<uint32_t>(lower.size());
  logThreshold = static_cast<int32_t>(o::LogLevel.readAndValidate(optionValues()));
  // The constraint count was taken from the lower bounds alone, so the upper bounds must match it
  // before anything indexes them by constraint.
  if (upper.size() != lower.size())
    invalidProblem((qv::toolbox::text::classicFormat(
                        "Constraints structure is inconsistent. All entities must have the same size. Got: "
                        "lower/upper %d/%d") %
                    lower.size() % upper.size())
                       .str());
  constraintsLowerBounds = lower;
  constraintsUpperBounds = upper;
  // The per-response arrays and the hints share one index: objectives come first, and constraint j
  // sits at nf + j. With two objectives, constraint 0 is entry 2. constraintTypes,
  // constraintAlphas and the bounds are indexed by j alone.
  const uint64_t nf = objectiveCount, nc = constraintCount, n = nf + nc;
  // From here on come the defaults, which a problem without hints keeps. They also clear whatever
  // an earlier definition left behind.
  linearityTypes.reset(nf, nc, 2);
  linearCoefficients.reset(nf, nc, {});
  constraintTypes.assign(nc, 0);
  constraintAlphas.assign(nc, 0.5);
  evaluationCostTypes.reset(nf, nc, 0);
  // A limit of -1 means that none is set; 0 is a real limit and has a meaning of its own further
  // down.
  evaluationLimits.reset(nf, nc, -1);
  limitedResponses.clear();
  // NaN stands for a tolerance that was not given, and is turned into 0 after the hints are read.
  responseTolerances.reset(nf, nc, std::nan(""));
  noiseLevels.reset(nf, nc, 0.0);
  blackboxNoiseObjectives.clear();
  blackboxNoiseConstraints.clear();

  // An empty vector means no hints at all. Otherwise there must be one map for each response, even
  // if some of the maps are empty.
  if (!hints.empty()) {
    if (hints.size() != n)
      invalidProblem(
          (qv::toolbox::text::classicFormat("Invalid number of hints. Expected: %d. Got: %d.") % n % hints.size())
              .str());
    const auto log = [this](int level, const std::string& text) { logMessage(level, text); };
    const auto nameOf = [nf](std::size_t i) {
      return i < nf ? "Objective[" + std::to_string(i) + "]" : "Constraint[" + std::to_string(i) + "]";
    };
    const auto group = [nf](std::size_t i) { return std::string(i < nf ? "Objective" : "Constraint"); };
    logMessage(0, "\nChecking hints for responses. Only valid hint names will be checked.");
    // The linearity types have to be read before the noise levels, since the loop below decides by
    // them whether a level is ignored.
    qxopt::details::readHint(o::LinearityType, linearityTypes.values, hints, nameOf, "Analytics", log,
                             [](const OptionsMap& m) { return static_cast<int>(o::LinearityType.readAndValidate(m)); });
    qxopt::details::readHint(o::Tolerance, responseTolerances.values, hints, nameOf, "Tolerance", log,
                             [](const OptionsMap& m) { return o::Tolerance._readAndValidate(m); });
    // One flag for objectives and one for constraints, so the general warning appears at most once
    // for each group however many responses are affected.
    bool warned[2] = {false, false};
    // One slot per option: NoiseLevel, ExpensiveEvaluations, EvaluationLimit, ObjectiveType. The
    // flags live outside the loops so that they carry over from one response to the next.
    bool aliasReported[4] = {false, false, false, false};
    for (std::size_t i = 0; i < n; ++i) {
      auto& set = hints[i];
      qxopt::details::reportAlias(o::NoiseLevel, set, nameOf(i), aliasReported[0], log);
      const double level = o::NoiseLevel._readAndValidate(set);
      noiseLevels[i] = level;
      const auto it = o::NoiseLevel.findValue(set);
      if (it == set.end()) continue;
      const bool isObjective = i < nf;
      // A noise level is dropped where the group has analytical gradients or the response is
      // declared other than generic (type 2). The parameters are tested, not the
      // objectiveGradientsGiven and constraintGradientsGiven fields, which still hold the previous
      // definition at this point.
      const bool ignored = (isObjective ? objectiveGradients : constraintGradients) || linearityTypes[i] != 2;
      // The text is built from the map entry, so this must come before the entry is erased at the
      // end of the pass.
      const std::string accuracy = (qv::toolbox::text::classicFormat("%s[%d] Accuracy = '%s'") % group(i) % i %
                                    o::NoiseLevel.toString(it->second))
                                       .str();
      const auto groupWarning = [&] {
        if (warned[isObjective ? 0 : 1]) return;
        warned[isObjective ? 0 : 1] = true;
        logMessage(2, std::string("Non-zero accuracy is inconsistent with analytical hints or gradients. Accuracy "
                                  "hints will be ignored for some ") +
                          (isObjective ? "objectives." : "constraints."));
      };
      // A non-finite level lists the response as having blackbox noise, and each listed response
      // adds a column to responseWidth. Constraints are listed by their own index, i - nf. The
      // listing stays even where the level itself is set back to 0 just below.
      if (!std::isfinite(level)) {
        if (isObjective)
          blackboxNoiseObjectives.push_back(static_cast<unsigned>(i));
        else
          blackboxNoiseConstraints.push_back(static_cast<unsigned>(i - nf));
        if (ignored) {
          logMessage(0, accuracy);
          noiseLevels[i] = 0.0;
          groupWarning();
        }
      } else if (ignored && level > 0) {
        // Reached for positive levels only: an explicit level of 0 changes nothing, so it is
        // dropped without a warning.
        noiseLevels[i] = 0.0;
        groupWarning();
        logMessage(0, accuracy);
      }
      set.erase(it);
    }
    // Type hints are taken from the constraints' maps alone. On an objective such a hint is never
    // erased, so it ends up in the list of unknown hints and the call fails.
    for (std::size_t j = 0; j < nc; ++j) {
      auto& set = hints[nf + j];
      constraintTypes[j] = static_cast<int>(o::ConstraintType.readAndValidate(set));
      const auto it = o::ConstraintType.findValue(set);
      if (it == set.end()) continue;
      logMessage(0,
                 (qv::toolbox::text::classicFormat("Constraint[%d] Type = '%s'") % j %
                  o::ConstraintType.getEnumeratorName(static_cast<qxopt::details::ConstraintsType>(constraintTypes[j])))
                     .str());
      // Type 1 is the chance constraint, which has no usable default for Alpha here and so
      // requires the hint. An Alpha hint is erased only in this branch; beside another type it
      // stays in the map and is rejected as unknown.
      if (constraintTypes[j] == 1) {
        const auto alpha = o::ConstraintAlpha.findValue(set);
        if (alpha == set.end())
          invalidProblem((qv::toolbox::text::classicFormat(
                              "In case Constraint[%1%] Type = 'ChanceConstraint' the Constraint[%1%] Alpha "
                              "must be set!") %
                          j)
                             .str());
        constraintAlphas[j] = o::ConstraintAlpha.readAndValidate(set);
        set.erase(o::ConstraintAlpha.findValue(set));
      }
      // The entry is looked up again because Alpha may just have been erased; the code so does not
      // rely on the earlier iterator surviving that.
      set.erase(o::ConstraintType.findValue(set));
    }
    const uint64_t nv = designVariablesCount, ns = stochasticVariablesCount;
    bool limitsIgnored = false;
    for (std::size_t i = 0; i < n; ++i) {
      auto& set = hints[i];
      evaluationCostTypes[i] = static_cast<int>(o::EvaluationCostType.readAndValidate(set));
      qxopt::details::reportAlias(o::ExpensiveEvaluations, set, nameOf(i), aliasReported[1], log);
      qxopt::details::reportAlias(o::EvaluationLimit, set, nameOf(i), aliasReported[2], log);
      // The older hint wins when it is set, provided the newer one is unset (-1) or equal. With
      // ExpensiveEvaluations = 50, an EvaluationLimit of 50 or -1 gives 50, while 40 throws.
      const int e = o::ExpensiveEvaluations._readAndValidate(set);
      int limit;
      if (e != -1) {
        logMessage(2,
                   "The @QX/ExpensiveEvaluations hint is deprecated and will be removed in future versions. Use "
                   "@QX/EvaluationLimit instead.");
        const int l = o::EvaluationLimit._readAndValidate(set);
        if (l == -1 || l == e)
          limit = e;
        else
          QV_THROW(
              ex::WrongOptionException() << ex::ErrMessage(
                  (qv::toolbox::text::classicFormat("The %1% and %2% hints are set to different values: %3% != %4%.") %
                   "@QX/ExpensiveEvaluations" % "@QX/EvaluationLimit" % e % l)
                      .str()));
      } else {
        limit = o::EvaluationLimit._readAndValidate(set);
      }
      evaluationLimits[i] = limit;
      linearCoefficients[i] = o::LinearParameterVector.parse(o::LinearParameterVector.effectiveText(set));
      // Erases the option's entry and tells whether there was one. The values were all read above,
      // because reading after the erase would find no hint. The four results are kept since later
      // steps treat an explicit hint differently from a default.
      const auto erase = [&set](const qv::toolbox::options::OptionBase& option) {
        const auto it = option.findValue(set);
        if (it == set.end()) return false;
        set.erase(it);
        return true;
      };
      const bool hasLinear = erase(o::LinearParameterVector);
      bool hasCost = erase(o::EvaluationCostType);
      const bool hasLimit = erase(o::EvaluationLimit);
      const bool hasExpensive = erase(o::ExpensiveEvaluations);
      const bool isObjective = i < nf;
      auto& coefficients = linearCoefficients[i];
      if (hasLinear && !coefficients.empty()) {
        const uint64_t len = coefficients.size();
        // The coefficients cover either the design variables or the design and stochastic
        // variables, followed by the intercept in both cases. With two design variables and one
        // stochastic, lengths 3 and 4 are accepted.
        if (len != nv + ns + 1 && len != nv + 1)
          invalidProblem((qv::toolbox::text::classicFormat(
                              "The %1% hint value have invalid length %2%. Expected value is %3%: %4% "
                              "regressors coefficients for variables plus intercept.") %
                          "@QXOpt/LinearParameterVector" % len % (nv + 1) % nv)
                             .str());
        for (double c : coefficients)
          if (!std::isfinite(c))
            QV_THROW(ex::NanInfDataException() << ex::ErrMessage(
                         "The @QXOpt/LinearParameterVector hint value contains invalid (NaN or Infinite) values."));
        // Brings the short form to full length with zero coefficients for the stochastic
        // variables, keeping the intercept last. With nv = 2 and ns = 1, {3, 4, 5} becomes {3, 4,
        // 0}, then {3, 4, 0, 0}, then {3, 4, 0, 5}. Without clearing the old last entry, 5 would
        // turn into the coefficient of the stochastic variable.
        if (ns > 0 && len == nv + 1) {
          const double constant = coefficients.back();
          coefficients.back() = 0.0;
          coefficients.resize(nv + ns + 1, 0.0);
          coefficients.back() = constant;
        }
        // A response with a linear form is modeled internally, so neither a limit nor an expensive
        // cost applies to it. This must precede the test for a zero limit below, which would
        // otherwise make the response expensive again.
        if (evaluationLimits[i] != -1 || evaluationCostTypes[i] == 1) {
          const bool wasExpensive = evaluationCostTypes[i] == 1;
          evaluationLimits[i] = -1;
          evaluationCostTypes[i] = 0;
          if (hasLimit || hasExpensive) limitsIgnored = true;
          if (hasCost && wasExpensive)
            logMessage(2, (qv::toolbox::text::classicFormat(
                               "The expensive linear %1% function %2% actually treated as a cheap one "
                               "because it is modeled and evaluated internally.") %
                           (isObjective ? "objective" : "constraint") % (isObjective ? i : i - nf))
                              .str());
          // The cost hint has been overridden, so the reports below must not print it as accepted.
          hasCost = false;
        }
      }
      // A limit of 0 makes a cheap response expensive. The change is reported only where the cost
      // was given by a hint; a default is changed silently.
      if (evaluationLimits[i] == 0 && evaluationCostTypes[i] == 0) {
        if (hasCost)
          logMessage(2, (qv::toolbox::text::classicFormat("%1%[%2%] EvaluationCostType reset to '%3%' (was '%4%')") %
                         group(i) % i % "Expensive" % "Cheap")
                            .str());
        evaluationCostTypes[i] = 1;
      }
      if (hasCost) {
        std::string tail;
        if ((hasLimit || hasExpensive) && evaluationLimits[i] >= 0)
          tail = " EvaluationLimit = " + std::to_string(evaluationLimits[i]);
        logMessage(0, (qv::toolbox::text::classicFormat("%1%[%2%] EvaluationCostType = '%3%'%4%") % group(i) % i %
                       costName(evaluationCostTypes[i]) % tail)
                          .str());
      } else if (evaluationLimits[i] >= 0) {
        // Without a cost hint to report, the two limit hints part ways: EvaluationLimit is kept
        // and logged, while the deprecated ExpensiveEvaluations alone is dropped. So
        // EvaluationLimit = 50 stays 50, and ExpensiveEvaluations = 50 goes back to -1 and counts
        // towards the single warning after the loop.
        if (hasLimit) {
          logMessage(0, (qv::toolbox::text::classicFormat("%1%[%2%] EvaluationLimit = %3%") % group(i) % i %
                         evaluationLimits[i])
                            .str());
        } else if (hasExpensive) {
          evaluationLimits[i] = -1;
          limitsIgnored = true;
        }
      }
    }
    if (limitsIgnored) logMessage(2, "EvaluationLimit hints were ignored for cheap responses");
    // The objective kind has no effect on a run: accepted, validated and ignored.
    for (std::size_t i = 0; i < n; ++i) {
      auto& set = hints[i];
      qxopt::details::reportAlias(o::ObjectiveType, set, nameOf(i), aliasReported[3], log);
      const auto it = o::ObjectiveType.findValue(set);
      if (it == set.end()) continue;
      o::ObjectiveType.readAndValidate(set);
      logMessage(2, (qv::toolbox::text::classicFormat("%1%[%2%]: the hint %3% has no effect and is ignored.") %
                     group(i) % i % o::ObjectiveType.name())
                        .str());
      set.erase(it);
    }
    // Recognised hints have been erased by now, so the remaining entries are unknown or do not
    // apply to their response. They are gathered first so that one exception names them all.
    std::string unknown;
    for (std::size_t i = 0; i < n; ++i)
      for (const auto& h : hints[i])
        unknown += (qv::toolbox::text::classicFormat("\t%s '%d': unknown hint '%s': '%s'") % group(i) % i % h.first %
                    qv::toolbox::options::valueToString(h.second))
                       .str();
    if (!unknown.empty()) QV_THROW(ex::WrongOptionException() << ex::ErrMessage(unknown));
    logMessage(0, "Done checking hints for responses.\n");
  }
  // Afterwards no tolerance is NaN: describeProblem prints those above 0, and the optimizer
  // receives plain copies.
  for (double& t : responseTolerances.values)
    if (std::isnan(t)) t = 0.0;
  objectiveGradientsGiven = objectiveGradients;
  constraintGradientsGiven = constraintGradients;
  objectiveGradientRows.clear();
  objectiveGradientColumns.clear();
  constraintGradientRows.clear();
  constraintGradientColumns.clear();
  // Entry k of the rows and entry k of the columns describe one gradient element, hence the equal
  // sizes. Only the sizes are checked here, not the index ranges. A structure passed without its
  // flag is ignored, and then adds no columns to responseWidth.
  if (objectiveGradients) {
    if (objectiveRows.size() != objectiveColumns.size()) invalidProblem("Invalid objective gradient structure.");
    objectiveGradientRows = objectiveRows;
    objectiveGradientColumns = objectiveColumns;
  }
  if (constraintGradients) {
    if (constraintRows.size() != constraintColumns.size()) invalidProblem("Invalid constraint gradient structure.");
    constraintGradientRows = constraintRows;
    constraintGradientColumns = constraintColumns;
  }
  objectiveGradientNonzeros = objectiveGradientRows.size();
  constraintGradientNonzeros = constraintGradientRows.size();
  // Must stay the last step: a throw before it leaves the guard uncommitted.
  rollback.commit();
}

namespace {

// Writes coefficients with the intercept last as a readable sum, or returns the fallback where
// there is no linear form. With nv = 2, {-1, 2, 0, 5} gives "+2*x1" and "+5" in the first pass and
// "-x0" in the second, so the result is "2*x1+5-x0".
std::string formatLinearForm(const std::vector<double>& c, uint32_t nv, const std::string& fallback) {
  if (c.empty()) return fallback;
  const auto f = [](double v) { return (qv::toolbox::text::classicFormat("%1$+.15g") % v).str(); };
  std::string out;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < c.size(); ++k) {
      const double v = c[k];
      // The first pass takes the positive coefficients and the second the negative ones, so a sum
      // with a positive term does not start with a minus. Zeros are skipped in both.
      if (v == 0 || (pass == 0) != (v > 0)) continue;
      if (k + 1 == c.size()) {
        out += f(v);
        continue;
      }
      // Design variables count from x0 but stochastic ones from sd1: with nv = 2, index 2 is sd1.
      const std::string name = k < nv ? "x" + std::to_string(k) : "sd" + std::to_string(k - nv + 1);
      if (v == 1)
        out += "+" + name;
      else if (v == -1)
        out += "-" + name;
      else
        out += f(v) + "*" + name;
    }
  }
  // Each term carries its own sign, so a leading plus is cut. A form whose coefficients are all
  // zero leaves nothing and is shown as "0.".
  if (!out.empty() && out[0] == '+') out.erase(0, 1);
  return out.empty() ? "0." : out;
}

}  // namespace

void QXOptSolverImpl::describeProblem() {
  // Leaves before any text is formatted when nothing at this level would be written.
  if (!logWritten(1)) return;
  logMessage(1, qv::k4core::qx::buildStamp());
  logMessage(1, "Number of variables: " + std::to_string(designVariablesCount));
  describeVariables(1);
  logMessage(1, "Number of objectives: " + std::to_string(objectiveCount));
  for (uint32_t i = 0; i < objectiveCount; ++i) {
    const std::string name = "f" + std::to_string(i);
    std::string line =
        "  - " + name + ": " + linearityName(linearityTypes[i]) + ", " + costName(evaluationCostTypes[i]);
    if (responseTolerances[i] > 0) line += ", Tolerance=" + g15(responseTolerances[i]);
    if (!linearCoefficients[i].empty())
      line += ", " + name + "=" + formatLinearForm(linearCoefficients[i], designVariablesCount, name);
    logMessage(1, line);
  }
  logMessage(1, "Number of constraints: " + std::to_string(constraintCount));
  for (uint32_t j = 0; j < constraintCount; ++j) {
    // The shared arrays are read at r, the constraint-only arrays at j.
    const std::size_t r = std::size_t(objectiveCount) + j;
    const std::string name = "c" + std::to_string(j);
    std::string line = "  - " + name + ": " + linearityName(linearityTypes[r]);
    if (constraintTypes[j] == 1) line += ", ChanceConstraint, Alpha=" + g15(constraintAlphas[j]);
    line += std::string(", ") + costName(evaluationCostTypes[r]);
    if (responseTolerances[r] > 0) line += ", Tolerance=" + g15(responseTolerances[r]);
    line += ", ";
    // A side at or beyond kInfinity is left out, as is a NaN bound, which fails both comparisons.
    // Bounds 0 and 10 on x0+x1 print as "0 <= x0+x1 <= 10"; without an upper bound the line ends
    // after the form.
    if (constraintsLowerBounds[j] > -qxopt::kInfinity) line += g15(constraintsLowerBounds[j]) + " <= ";
    line += formatLinearForm(linearCoefficients[r], designVariablesCount, name);
    if (constraintsUpperBounds[j] < qxopt::kInfinity) line += " <= " + g15(constraintsUpperBounds[j]);
    logMessage(1, line);
  }
  logMessage(1, std::string("Objectives analytical gradients: ") + (objectiveGradientsGiven ? "yes" : "no"));
  logMessage(1, std::string("Constraints analytical gradients: ") + (constraintGradientsGiven ? "yes" : "no"));
}

int32_t QXOptSolverImpl::objectivesCount() { return static_cast<int32_t>(objectiveCount); }
// Like the other define methods, fills an array the caller has sized by the matching count.
// Objectives lie at the front of the shared arrays, so their part is copied from the beginning,
// and the constraints' part from objectiveCount on.
void QXOptSolverImpl::defineObjectivesTolerances(double* t) {
  std::copy_n(responseTolerances.values.begin(), objectiveCount, t);
}
void QXOptSolverImpl::defineObjectivesLinearity(int32_t* l) {
  std::copy_n(linearityTypes.values.begin(), objectiveCount, l);
}
void QXOptSolverImpl::defineObjectivesCosts(int32_t* c) {
  std::copy_n(evaluationCostTypes.values.begin(), objectiveCount, c);
}
int32_t QXOptSolverImpl::constraintsCount() { return static_cast<int32_t>(constraintCount); }
// Infinite or huge bounds are clamped to the range from -kInfinity to kInfinity. A NaN bound is
// not written, so the value already in the output array stays in force for that side.
void QXOptSolverImpl::defineConstraintsBounds(double* lower, double* upper) {
  for (uint32_t j = 0; j < constraintCount; ++j) {
    if (!std::isnan(constraintsLowerBounds[j]))
      lower[j] = std::min(qxopt::kInfinity, std::max(-qxopt::kInfinity, constraintsLowerBounds[j]));
    if (!std::isnan(constraintsUpperBounds[j]))
      upper[j] = std::min(qxopt::kInfinity, std::max(-qxopt::kInfinity, constraintsUpperBounds[j]));
  }
}
// A NaN level compares unequal to 0 and so reports 1, as any non-zero level does. Levels that
// setResponses set back to 0 report 0.
void QXOptSolverImpl::defineObjectivesUncertainties(int32_t* u) {
  for (uint32_t i = 0; i < objectiveCount; ++i) u[i] = noiseLevels[i] == 0.0 ? 0 : 1;
}
void QXOptSolverImpl::defineConstraintsUncertainties(int32_t* u) {
  for (uint32_t j = 0; j < constraintCount; ++j) u[j] = noiseLevels[objectiveCount + j] == 0.0 ? 0 : 1;
}
void QXOptSolverImpl::defineConstraintsLinearity(int32_t* l) {
  std::copy_n(linearityTypes.values.begin() + objectiveCount, constraintCount, l);
}
void QXOptSolverImpl::defineConstraintsCosts(int32_t* c) {
  std::copy_n(evaluationCostTypes.values.begin() + objectiveCount, constraintCount, c);
}
// The thresholds array is optional and may be null. Where it is given, constraints other than
// chance constraints receive the default of 0.5.
void QXOptSolverImpl::defineConstraintsTypes(int32_t* types, double* thresholds) {
  for (uint32_t j = 0; j < constraintCount; ++j) {
    types[j] = constraintTypes[j];
    if (thresholds) thresholds[j] = constraintAlphas[j];
  }
}
void QXOptSolverImpl::defineConstraintsTolerances(double* t) {
  std::copy_n(responseTolerances.values.begin() + objectiveCount, constraintCount, t);
}
