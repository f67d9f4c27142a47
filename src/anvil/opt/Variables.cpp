// The design variables: their definition with hints, the checks of one variable, the
// resolution of stepped and discrete levels, and what the optimizer asks of them.

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <numeric>
#include <sstream>

#include "anvil/opt/Hints.h"
#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

namespace ex = qv::toolbox::exception;
namespace qxopt = qv::k4core::qxopt;
using qxopt::details::VariableType;

namespace {

// The finite number that stands for infinity in this code: bounds are clamped to plus or minus
// this value before they are compared, and boundText() turns it back into an infinity for
// messages.
const double kFltMax = qxopt::kInfinity;

// The three throwers separate the kinds of failure: bad problem data here, calls that break the
// interface's rules in wrongUsage(), and bad hints in wrongOption().
[[noreturn]] void invalidProblem(const std::string& message) {
  QV_THROW(ex::InvalidProblem() << ex::ErrMessage(message));
}
[[noreturn]] void wrongUsage(const std::string& message) {
  QV_THROW(ex::WrongUsageException() << ex::ErrMessage(message));
}
[[noreturn]] void wrongOption(const std::string& message) {
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage(message));
}

std::string streamText(double v) {
  qv::toolbox::text::ClassicStringStream s;
  s << v;
  return s.str();
}

// A bound at the optimizer's infinity is written as the stream writes an infinity.
std::string boundText(double v) {
  if (v == -kFltMax) return streamText(-HUGE_VAL);
  if (v == kFltMax) return streamText(HUGE_VAL);
  return streamText(v);
}

// Fifteen significant digits keep nearly all of a double while 0.1 still prints as 0.1 and not
// with a tail of rounding digits.
std::string g15(double v) { return (qv::toolbox::text::classicFormat("%1$.15g") % v).str(); }

}  // namespace

// Checks one value against an entry that was itself checked before: for continuous and integer
// variables entry is the pair [lower, upper], for the others the list of levels. A hole marker
// means that no value was given and passes. The argument what names the value in the message.
void QXOptSolverImpl::_checkVariableValue(double value, VariableType type, const std::vector<double>& entry,
                                          const std::string& name, const std::string& what) {
  if (qxopt::isHoleMarker(value)) return;
  switch (type) {
    case VariableType::Continuous:
    case VariableType::Integer: {
      // The value is clamped and then compared with itself: 5 in [0, 3] becomes 3 and is refused.
      // A NaN that is no hole marker passes both comparisons unchanged, but is not equal to
      // itself, so the negated test refuses it too.
      double c = value;
      if (c < entry[0])
        c = entry[0];
      else if (c > entry[1])
        c = entry[1];
      if (type == VariableType::Integer) {
        // An integer must also be whole: 2.5 lies within [0, 3], yet its floor is 2.
        if (!(c == value) || value != std::floor(value))
          invalidProblem((qv::toolbox::text::classicFormat(
                              "The %1% for integer variable '%2%'=%3% does not satisfy bounds [%4%, %5%] "
                              "or is not an integer.") %
                          what % name % value % entry[0] % entry[1])
                             .str());
      } else if (!(c == value)) {
        invalidProblem(
            (qv::toolbox::text::classicFormat("The %1% for variable '%2%'=%3% does not satisfy bounds [%4%, %5%]") %
             what % name % value % entry[0] % entry[1])
                .str());
      }
      return;
    }
    default: {
      // Levels are matched in float precision, so 0.1000000001 is accepted for the level 0.1. The
      // text of the levels is collected on the way for the message.
      const float v = static_cast<float>(value);
      std::string levels;
      for (double l : entry) {
        if (static_cast<float>(l) == v) return;
        levels += streamText(l) + ",";
      }
      invalidProblem((qv::toolbox::text::classicFormat(
                          "The %1% for %2% variable '%3%'=%4% not found among provided values [%5%].") %
                      what % qxopt::variableTypeWord(type) % name % value % levels)
                         .str());
    }
  }
}

// The entry is taken by value because it is clamped or sorted below; the caller's bounds and the
// order of its levels stay as they are. With a hole marker as guess, the entry alone is checked.
void QXOptSolverImpl::_checkVariableRangeAndGuess(double guess, VariableType type, std::vector<double> entry,
                                                  const std::string& name) {
  if (entry.empty()) wrongUsage("Variable '" + name + "' has neither bounds nor range defined!");
  if (type == VariableType::Continuous || type == VariableType::Integer) {
    if (entry.size() != 2)
      wrongUsage((qv::toolbox::text::classicFormat(
                      "`Continuous` and `Integer` variables must contain exact 2 value in bounds. Got %d "
                      "for variable `%s`.") %
                  entry.size() % name)
                     .str());
    // NaN has to be caught before the clamp: std::max(-kFltMax, NaN) returns its first argument,
    // so a NaN bound would quietly turn into minus infinity.
    if (std::isnan(entry[0]) || std::isnan(entry[1]))
      invalidProblem((qv::toolbox::text::classicFormat("Variable `%1%` has a NaN bound [%2%, %3%].") % name %
                      streamText(entry[0]) % streamText(entry[1]))
                         .str());
    // After this, real infinities and anything beyond kFltMax share one value, and the tests below
    // can compare with it.
    for (double& v : entry) v = std::min(kFltMax, std::max(-kFltMax, v));
    if (entry[0] > entry[1])
      invalidProblem((qv::toolbox::text::classicFormat("Variable `%1%` has invalid bounds [%2%, %3%], lower > upper.") %
                      name % boundText(entry[0]) % boundText(entry[1]))
                         .str());
    // [-inf, -inf] is not refused by lower > upper, but it holds no finite point.
    if (entry[0] <= -kFltMax && entry[1] <= -kFltMax)
      invalidProblem((qv::toolbox::text::classicFormat("Variable `%1%` is bounded in the `-Inf` area.") % name).str());
    if (entry[0] >= kFltMax && entry[1] >= kFltMax)
      invalidProblem((qv::toolbox::text::classicFormat("Variable `%1%` is bounded in the `+Inf` area.") % name).str());
    // Bounds need not be whole, but must enclose an integer: [0.2, 0.8] rounds inwards to 1 > 0
    // and is refused, while [0.2, 1.0] leaves the 1.
    if (type == VariableType::Integer && std::ceil(entry[0]) > std::floor(entry[1]))
      invalidProblem((qv::toolbox::text::classicFormat(
                          "Integer variable `%1%` has no integer value within its bounds [%2%, %3%].") %
                      name % boundText(entry[0]) % boundText(entry[1]))
                         .str());
  } else {
    // NaN sorts last, so that the finiteness test below meets it.
    std::sort(entry.begin(), entry.end(), [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    for (std::size_t i = 0; i < entry.size(); ++i) {
      // Sorting has put equal levels side by side, so comparing neighbours finds every duplicate.
      // NaN never equals its neighbour and goes on to the next test.
      if (i > 0 && entry[i] == entry[i - 1])
        invalidProblem((qv::toolbox::text::classicFormat(
                            "Values in range must be unique. Encountered `%f` twice in variable `%s`.") %
                        entry[i] % name)
                           .str());
      if (std::isnan(entry[i]) || entry[i] < -kFltMax || entry[i] > kFltMax)
        invalidProblem(
            (qv::toolbox::text::classicFormat("Values in range must be finite. Encountered `%f` in variable `%s`.") %
             entry[i] % name)
                .str());
    }
  }
  _checkVariableValue(guess, type, entry, name, "initial guess");
}

// Checks the entry on its own first, with a hole in place of the guess, so a bad entry is reported
// whether or not there is a constant. A constant that is not finite means that the variable is not
// fixed.
void QXOptSolverImpl::_checkFixedValue(double fixed, VariableType type, const std::vector<double>& entry,
                                       const std::string& name) {
  _checkVariableRangeAndGuess(qxopt::holeMarker(), type, entry, name);
  if (!std::isfinite(fixed)) return;
  // Tested ahead of the bounds, so that a fractional constant gets a message of its own.
  if (type == VariableType::Integer && fixed != std::round(fixed))
    invalidProblem(
        (qv::toolbox::text::classicFormat("The constant value for integer variable '%1%'=%2% is not an integer.") %
         name % fixed)
            .str());
  _checkVariableValue(fixed, type, entry, name, "constant value");
}

// Checks a single variable from its arguments alone, without storing a definition. The hints map
// is consumed: known hints are removed from it, and whatever remains is reported as unknown.
void QXOptSolverImpl::checkVariable(double guess, OptionsMap& hints, const std::vector<double>& entry,
                                    const std::string& name) {
  namespace o = qxopt::option;
  // Synonyms are checked before the lookup, while the hint is still in the map. A hint that was
  // not given is no error.
  auto take = [&hints](const qv::toolbox::options::OptionBase& option) {
    option.checkSynonymicName(hints);
    const auto it = option.findValue(hints);
    if (it != hints.end()) hints.erase(it);
  };
  // The value must be read before take() erases the hint. The same order holds for the constant
  // below.
  const VariableType type = o::VariableType.readAndValidate(hints);
  take(o::VariableType);
  take(o::Resolution);
  take(o::Tolerance);
  const double fixed = o::FixedValue.readAndValidate(hints);
  take(o::FixedValue);
  // All leftovers go into one message, so the caller sees every unknown hint at once.
  if (!hints.empty()) {
    std::string text;
    for (const auto& h : hints)
      text += (qv::toolbox::text::classicFormat("Variable '%s' has unknown hint '%s': '%s'") % name % h.first %
               qv::toolbox::options::valueToString(h.second))
                  .str();
    wrongOption(text);
  }
  _checkFixedValue(fixed, type, entry, name);
  if (!std::isfinite(fixed)) {
    _checkVariableValue(guess, type, entry, name, "initial guess");
    return;
  }
  // A fixed variable needs no guess. If one is given it must equal the constant in float
  // precision: with the constant 2, a guess of 3 is refused.
  if (!qxopt::isHoleMarker(guess) && !(static_cast<float>(guess) == static_cast<float>(fixed)))
    invalidProblem(
        (qv::toolbox::text::classicFormat("The %1% variable %2% is set to the constant %3%. The initial guess for this "
                                          "variable (%4%) must be omitted or set to the same value.") %
         qxopt::variableTypeWord(type) % name % fixed % guess)
            .str());
}

// Overlays the hints on the defaults that setVariables() has just assigned, so it must run after
// them. Types, resolutions and tolerances go to the members, constants to the caller's vector.
// Entries still present in hints after the four reads are taken as unknown and refused together.
void QXOptSolverImpl::applyVariableHints(std::vector<OptionsMap>& hints, std::vector<double>& fixed) {
  namespace o = qxopt::option;
  const auto log = [this](int level, const std::string& text) { logMessage(level, text); };
  const auto nameOf = [](std::size_t i) { return "Variable[" + std::to_string(i) + "]"; };
  logMessage(0, "\nChecking hints for variables.");
  qxopt::details::readHint(o::VariableType, variableTypes, hints, nameOf, "Type", log,
                           [](const OptionsMap& m) { return o::VariableType.readAndValidate(m); });
  qxopt::details::readHint(o::Resolution, resolutions, hints, nameOf, "Resolution", log,
                           [](const OptionsMap& m) { return o::Resolution._readAndValidate(m); });
  qxopt::details::readHint(o::Tolerance, tolerances, hints, nameOf, "Tolerance", log,
                           [](const OptionsMap& m) { return o::Tolerance._readAndValidate(m); });
  qxopt::details::readHint(o::FixedValue, fixed, hints, nameOf, "FixedValue", log,
                           [](const OptionsMap& m) { return o::FixedValue.readAndValidate(m); });
  std::string unknown;
  for (std::size_t i = 0; i < hints.size(); ++i)
    for (const auto& h : hints[i])
      unknown += "\t" + (qv::toolbox::text::classicFormat("Variable '%d': unknown hint '%s': '%s'") % i % h.first %
                         qv::toolbox::options::valueToString(h.second))
                            .str();
  if (!unknown.empty()) wrongOption(unknown);
  logMessage(0, "Done checking hints for variables.\n");
}

// Replaces the definition of all variables. Hints come first, since they decide how an entry is
// read; then each variable is checked, narrowed if it is fixed, and given its bounds, resolution
// and tolerance. The admissible combinations come last because they refer to the finished levels.
void QXOptSolverImpl::setVariables(
    const std::vector<std::vector<double>>& bounds, const std::vector<double>& guess, std::vector<OptionsMap>& hints,
    uint32_t stochasticCount, SampleCallback sample,
    const std::unordered_set<std::vector<double>, qxopt::details::VectorHasher>& admissible) {
  // Tested once without the lock, so that a late call is refused without waiting for it, and again
  // below, because the state may change while this thread waits.
  if (definitionClosed()) wrongUsage("Reinitialization after validation!");
  std::lock_guard<std::recursive_mutex> lock(configMutex);
  // Refused from the start of a run on, before anything changes.
  if (definitionClosed()) wrongUsage("Reinitialization after validation!");
  // Set up before the first change. Any throw below leaves the method before commit(), so a
  // further member of the definition changed here has to join this list.
  qxopt::details::Rollback<uint32_t, uint32_t, SampleCallback, std::vector<VariableType>, std::vector<double>,
                           std::vector<double>, std::vector<double>, std::vector<double>, std::vector<double>,
                           std::map<uint32_t, RankedLevels>, std::vector<std::vector<double>>>
      rollback(designVariablesCount, stochasticVariablesCount, sampleCallback, variableTypes, resolutions, tolerances,
               initialGuess, lowerBounds, upperBounds, rankedDiscreteLevels, variableBounds);
  // A setter starts from a clear status: its own failure is the one reported.
  status = 0;
  statusMessage.clear();
  stochasticVariablesCount = stochasticCount;
  // Read before the hints are applied, since that step already logs.
  logThreshold = static_cast<int32_t>(qxopt::option::LogLevel.readAndValidate(optionValues()));
  const std::size_t n = bounds.size();
  designVariablesCount = static_cast<uint32_t>(n);
  // Hints and guess may be empty, but not of another length: three bounds with two guesses are
  // refused.
  if ((!hints.empty() && hints.size() != n) || (!guess.empty() && guess.size() != n))
    invalidProblem((qv::toolbox::text::classicFormat(
                        "Variables structure is inconsistent. All non-empty entities must have the same "
                        "size. Got: bounds/initials/hints %1%/%2%/%3%") %
                    n % guess.size() % hints.size())
                       .str());
  if (n == 0) invalidProblem("No variable is defined.");
  if (stochasticCount > 0) {
    if (!sample) invalidProblem("Sample callback cannot be empty for stochastic problems.");
    sampleCallback = std::move(sample);
  }
  // NaN marks a hint that was not given, in resolutions, tolerances and fixed alike. The loop
  // below relies on it to tell a missing hint from a zero.
  variableTypes.assign(n, VariableType::Continuous);
  resolutions.assign(n, std::nan(""));
  tolerances.assign(n, std::nan(""));
  std::vector<double> fixed(n, std::nan(""));
  initialGuess = guess;
  std::size_t nans = 0;
  for (double& g : initialGuess) {
    // Guesses beyond the optimizer's infinity become real infinities.
    if (g > kFltMax) g = HUGE_VAL;
    if (g < -kFltMax) g = -HUGE_VAL;
    if (std::isnan(g)) ++nans;
  }
  // A guess is given for all variables or for none: (1, NaN) is refused, while (NaN, NaN) counts
  // as no guess and is cleared, so an empty initialGuess is the one sign of a missing guess.
  if (nans != 0 && nans != initialGuess.size()) invalidProblem("Partial initial guess is not supported!");
  if (nans != 0) initialGuess.clear();
  if (!hints.empty()) applyVariableHints(hints, fixed);
  lowerBounds.assign(n, 0.0);
  upperBounds.assign(n, 0.0);
  rankedDiscreteLevels.clear();
  variableBounds = bounds;
  // Filled in ascending order of the variables; position j here is column j of an admissible
  // combination.
  std::vector<uint32_t> categorical;
  for (uint32_t i = 0; i < n; ++i) {
    const double g = initialGuess.empty() ? qxopt::holeMarker() : initialGuess[i];
    const VariableType type = variableTypes[i];
    auto& entry = variableBounds[i];
    const std::string name = "x" + std::to_string(i);
    // The constant is checked against the caller's entry before the entry shrinks to it;
    // afterwards it would match in any case. [0, 10] fixed at 4 becomes [4, 4], a list of levels
    // becomes {4}. The check of the guess below then accepts a hole or the constant itself.
    if (std::isfinite(fixed[i])) {
      _checkFixedValue(fixed[i], type, entry, name);
      if (type == VariableType::Continuous || type == VariableType::Integer)
        entry.assign(2, fixed[i]);
      else
        entry.assign(1, fixed[i]);
    }
    _checkVariableRangeAndGuess(g, type, entry, name);
    double& lo = lowerBounds[i];
    double& up = upperBounds[i];
    switch (type) {
      case VariableType::Continuous:
        lo = entry[0];
        up = entry[1];
        break;
      case VariableType::Integer:
        // The integers within the caller's bounds (the range check refused an empty one).
        lo = std::ceil(entry[0]);
        up = std::floor(entry[1]);
        break;
      default: {
        // The levels keep the caller's order, so the extremes have to be searched for.
        lo = *std::min_element(entry.begin(), entry.end());
        up = *std::max_element(entry.begin(), entry.end());
        if (type == VariableType::Categorical) categorical.push_back(i);
        // A discrete variable for which no resolution is derived is ranked instead. order[j] is
        // the position of the j-th smallest level: {30, 10, 20} gives {1, 2, 0}, and the optimizer
        // then sees the indexes 0 to 2.
        if (type == VariableType::Discrete && !deriveLevelResolution(i, 0.05)) {
          RankedLevels ranked;
          ranked.levels = entry;
          ranked.order.resize(entry.size());
          std::iota(ranked.order.begin(), ranked.order.end(), 0u);
          std::sort(ranked.order.begin(), ranked.order.end(),
                    [&entry](uint32_t a, uint32_t b) { return entry[a] < entry[b]; });
          rankedDiscreteLevels[i] = std::move(ranked);
        }
      }
    }
    // Equal bounds freeze a variable even without a constant: an integer in [1.2, 2.5] has the
    // single value 2.
    if (!(lo == up)) {
      double& r = resolutions[i];
      double& t = tolerances[i];
      // A missing resolution becomes 0 and a missing tolerance follows the resolution. A tolerance
      // below the resolution is reported but kept.
      if (type == VariableType::Continuous) {
        if (std::isnan(r)) r = 0.0;
        if (std::isnan(t))
          t = r;
        else if (t < r)
          logMessage(2, (qv::toolbox::text::classicFormat(
                             "`%2%` variable #%1% has invalid combination of hints. Value of the %3% (%4%) "
                             "must be greater than or equal to the value of %5% (%6%)") %
                         i % qxopt::variableTypeText(type) % "@QX/Tolerance" % t % "@QX/Resolution" % r)
                            .str());
      } else if (type == VariableType::Stepped) {
        // deriveLevelResolution() overwrites both members, so the caller's hints are saved first
        // and put back over the derived values. At the comparison with givenR, t still holds the
        // derived tolerance, which is 0.99 of the smallest step for two or more levels.
        const double givenR = r, givenT = t;
        deriveLevelResolution(i, 1.0);
        if (!std::isnan(givenR)) {
          r = givenR;
          if (t > givenR)
            logMessage(2, (qv::toolbox::text::classicFormat(
                               "The value of the hint %3% of `%2%` variable #%1% is less than minimal step "
                               "between allowed levels: %4% < %5%.") %
                           i % qxopt::variableTypeText(type) % "@QX/Resolution" % givenR % t)
                              .str());
        }
        if (!std::isnan(givenT)) t = givenT;
      } else if (type == VariableType::Discrete && !rankedDiscreteLevels.count(i)) {
      } else {
        // Must come before the zeroing, because the report reads the hints from the members.
        reportIgnoredHints(i, "");
        r = t = 0.0;
      }
    } else {
      reportIgnoredHints(i, ", because variable is \"frozen\"");
      resolutions[i] = tolerances[i] = 0.0;
    }
  }
  // Runs on the narrowed entries, so a fixed categorical variable admits its constant alone.
  checkAdmissible(admissible, categorical);
  rollback.commit();
}

// Logs a line for each of the two members that is not NaN. The %1% in the text stays open, so that
// one text serves both hints.
void QXOptSolverImpl::reportIgnoredHints(uint32_t i, const std::string& suffix) {
  const double r = resolutions[i], t = tolerances[i];
  const std::string text = "Hint %1% of a `" + qxopt::variableTypeText(variableTypes[i]) + "` variable #" +
                           std::to_string(i) + " ignored" + suffix + ".";
  if (!std::isnan(r)) logMessage(2, (qv::toolbox::text::classicFormat(text) % "@QX/Resolution").str());
  if (!std::isnan(t)) logMessage(2, (qv::toolbox::text::classicFormat(text) % "@QX/Tolerance").str());
}

// Each combination holds one level per categorical variable, in the order of the categorical list.
// An empty set passes, as there is nothing to check.
void QXOptSolverImpl::checkAdmissible(const std::unordered_set<std::vector<double>, qxopt::details::VectorHasher>& set,
                                      const std::vector<uint32_t>& categorical) {
  for (const auto& combination : set) {
    if (combination.size() != categorical.size())
      wrongUsage(
          "Size of entries in description of admissible categories must match number of categorical values. "
          "Encountered: " +
          std::to_string(combination.size()) + " Expected: " + std::to_string(categorical.size()));
    for (std::size_t j = 0; j < combination.size(); ++j) {
      const auto& levels = variableBounds[categorical[j]];
      // The match is exact. The range check has already refused duplicate levels, so the count is
      // 0 or 1.
      if (std::count(levels.begin(), levels.end(), combination[j]) != 1)
        invalidProblem("For variable " + std::to_string(categorical[j]) + " admissible value " +
                       (qv::toolbox::text::classicFormat("%f") % combination[j]).str() +
                       " is not among possible levels.");
    }
  }
}

// Derives the resolution and tolerance of variable i from the distances between its levels. On
// true both members have been overwritten; on false they are untouched, so hints stored there
// survive. Types other than stepped and discrete are turned down at once.
bool QXOptSolverImpl::deriveLevelResolution(uint32_t i, double factor) {
  const VariableType type = variableTypes[i];
  if (type != VariableType::Stepped && type != VariableType::Discrete) return false;
  const auto& levels = variableBounds[i];
  const std::size_t k = levels.size();
  if (k == 1) {
    resolutions[i] = tolerances[i] = 0.0;
    return true;
  }
  if (k == 2) {
    // The levels come in the caller's order, hence the absolute value. {7, 3} gives a resolution
    // of 4 and a tolerance of 3.96, just under the step.
    const double d = std::fabs(levels[1] - levels[0]);
    resolutions[i] = d;
    tolerances[i] = 0.99 * d;
    return true;
  }
  // Sorted in a copy, because variableBounds keeps the caller's order.
  std::vector<double> s(levels);
  std::sort(s.begin(), s.end());
  std::vector<double> d(k - 1), h(k - 1), p;
  // d holds the gaps between neighbouring levels and h their halves, the distance from the middle
  // of a gap to the levels at its ends. {0, 1, 4} gives d = {1, 3} and h = {0.5, 1.5}.
  for (std::size_t j = 0; j + 1 < k; ++j) {
    d[j] = s[j + 1] - s[j];
    h[j] = d[j] / 2;
  }
  const double minGap = *std::min_element(d.begin(), d.end());
  // For each inner level, p takes the distance from the middle of one adjoining gap to the far end
  // of the other. In {0, 1, 4} these are 2.5, from 0 to the middle 2.5, and 3.5, from 4 to the
  // middle 0.5. At least three levels remain here, so p is not empty.
  for (std::size_t j = 1; j + 1 < k; ++j) {
    p.push_back(d[j - 1] + d[j] / 2);
    p.push_back(d[j] + d[j - 1] / 2);
  }
  std::sort(h.begin(), h.end());
  std::sort(p.begin(), p.end());
  const uint64_t q = k - 1, pn = p.size();
  if (p[0] >= h[0]) {
    resolutions[i] = (p[0] + h[0]) / 2;
    tolerances[i] = 0.99 * minGap;
    return true;
  }
  if (factor <= 0) return false;
  const auto notBelow = [&p](double t) {
    return static_cast<uint64_t>(p.end() - std::lower_bound(p.begin(), p.end(), t));
  };
  double r = 1.01 * h[0];
  uint64_t c = q * notBelow(r);
  for (uint64_t j = 1; j < q; ++j) {
    const double t = 1.01 * h[j];
    const uint64_t a = (q - j) * notBelow(t);
    if (a > c) {
      r = 0.125 * h[j - 1] + 0.875 * h[j];
      const auto it = std::lower_bound(p.begin(), p.end(), t);
      if (it != p.end()) r = std::min(r, 0.125 * *it + 0.875 * h[j]);
      c = a;
    } else if (pn * (q - j) <= c) {
      break;
    }
  }
  if (factor >= 1 || 1.0 - double(c) / (double(q) * double(pn)) <= factor) {
    resolutions[i] = r;
    tolerances[i] = 0.99 * minGap;
    return true;
  }
  return false;
}

// The key is read as if it were a type hint, so it takes the same spellings and fails in the same
// way as one. The indexes come out in ascending order.
std::vector<int> QXOptSolverImpl::variablesIndexes(const std::string& key) const {
  OptionsMap map;
  map[qxopt::option::VariableType.name()] = qv::toolbox::options::OptionValue(key);
  const VariableType type = qxopt::option::VariableType.readAndValidate(map);
  std::vector<int> out;
  for (std::size_t i = 0; i < variableTypes.size(); ++i)
    if (variableTypes[i] == type) out.push_back(static_cast<int>(i));
  return out;
}

void QXOptSolverImpl::describeVariables(int level) {
  for (uint32_t i = 0; i < designVariablesCount; ++i) {
    const VariableType type = variableTypes[i];
    std::string line = "  - x" + std::to_string(i) + ": " + qxopt::variableTypeWord(type);
    const double lo = lowerBounds[i], up = upperBounds[i];
    if (type == VariableType::Continuous || type == VariableType::Integer) {
      if (!(lo == up))
        line += " in [" + g15(lo) + ", " + g15(up) + "] range";
      else
        line += ", equal to " + g15(lo) + " ";
      if (type == VariableType::Continuous) {
        if (tolerances[i] > 0) line += ", Tolerance = " + g15(tolerances[i]);
        if (resolutions[i] > 0) line += ", Resolution = " + g15(resolutions[i]);
      }
    } else if (variableBounds[i].size() < 21) {
      line += " {";
      for (std::size_t j = 0; j < variableBounds[i].size(); ++j) line += (j ? ", " : "") + g15(variableBounds[i][j]);
      line += "}";
    } else {
      line += ", " + std::to_string(variableBounds[i].size()) + " values in [" + g15(lo) + ", " + g15(up) + "] range";
    }
    logMessage(level, line);
  }
}

// Writes the guess in the optimizer's view and returns false, leaving values alone, when there is
// none. The buffer must hold one double per variable.
bool QXOptSolverImpl::defineInitialGuess(double* values) {
  if (initialGuess.empty()) return false;
  std::copy(initialGuess.begin(), initialGuess.end(), values);
  // The optimizer works in scaled units: a guess of 10 with a scale of 5 is passed as 2.
  if (!inputScales.empty())
    for (std::size_t i = 0; i < initialGuess.size(); ++i)
      if (inputScales[i] != 1.0) values[i] /= inputScales[i];
  // Follows the scaling, because an index must not be divided. The lookup uses initialGuess, as
  // values may already be scaled. With the levels {30, 10, 20}, a guess of 30 becomes index 2.
  for (const auto& entry : rankedDiscreteLevels) {
    const uint32_t v = entry.first;
    const auto& ranked = entry.second;
    bool found = false;
    for (std::size_t j = 0; j < ranked.order.size(); ++j) {
      if (ranked.levels[ranked.order[j]] == initialGuess[v]) {
        values[v] = static_cast<double>(j);
        found = true;
        break;
      }
    }
    if (!found)
      invalidProblem((qv::toolbox::text::classicFormat(
                          "Initial guess for %1% variable #%2% (%3%) does not found among provided values.") %
                      "discrete" % v % initialGuess[v])
                         .str());
  }
  return true;
}

namespace {

// The largest finite float.
const double kFmax = 3.4028234663852886e38;

// Bounds: clamped to the float range; a NaN leaves the destination as it was.
void copyClampedToFloatRange(const double* from, std::size_t n, double* to) {
  // Without the NaN test, the clamp would turn a NaN into the lower limit.
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(from[i])) to[i] = std::min(kFmax, std::max(-kFmax, from[i]));
}

// Stored responses: beyond the float range infinite; a hole leaves the destination as it was.
void copyExpandedToInfinity(const double* from, std::size_t n, double* to) {
  for (std::size_t i = 0; i < n; ++i) {
    const double v = from[i];
    // The caller can therefore fill the buffer beforehand and recognise which responses are not
    // known.
    if (qxopt::isHoleMarker(v)) continue;
    to[i] = v > kFmax ? HUGE_VAL : v < -kFmax ? -HUGE_VAL : v;
  }
}

}  // namespace

// The optimizer's view: a discrete variable with a level map is an integer over its
// level indices; stepped and other discrete ones are stepped over their levels.
int32_t QXOptSolverImpl::variablesCount() { return static_cast<int32_t>(designVariablesCount); }

// Ranked discrete variables must be announced as integers, matching the index bounds of
// defineBounds(). Types without a case of their own are cast, which requires VariableType and the
// optimizer's enumeration to agree on their numbers.
void QXOptSolverImpl::defineVariablesTypes(int32_t* types) {
  for (uint32_t i = 0; i < designVariablesCount; ++i) {
    const VariableType t = variableTypes[i];
    if (t == VariableType::Discrete)
      types[i] = rankedDiscreteLevels.count(i) ? ::qx::opt::INTEGER : ::qx::opt::STEPPED;
    else if (t == VariableType::Categorical)
      types[i] = variableBounds[i].size() == 1 ? ::qx::opt::CONTINUOUS : 4;
    else
      types[i] = static_cast<int32_t>(t);
  }
}

void QXOptSolverImpl::defineVariablesResolution(double* resolution) {
  std::copy(resolutions.begin(), resolutions.end(), resolution);
}

void QXOptSolverImpl::defineVariablesTolerance(double* tolerance) {
  std::copy(tolerances.begin(), tolerances.end(), tolerance);
}

// The order matters: clamp, scale, then replace the bounds of ranked variables by index bounds,
// which must stay unscaled. Three levels give 0 to 2.
void QXOptSolverImpl::defineBounds(double* lower, double* upper) {
  copyClampedToFloatRange(lowerBounds.data(), designVariablesCount, lower);
  copyClampedToFloatRange(upperBounds.data(), designVariablesCount, upper);
  if (!inputScales.empty())
    for (uint32_t i = 0; i < designVariablesCount; ++i) {
      lower[i] /= inputScales[i];
      upper[i] /= inputScales[i];
    }
  for (const auto& entry : rankedDiscreteLevels) {
    lower[entry.first] = 0.0;
    upper[entry.first] = static_cast<double>(entry.second.levels.size() - 1);
  }
}

// Returns the number of sample points, taken from the size of the X values; a null pointer skips
// that part, so three nulls just ask for the count. The arrays behind f and c must hold a row for
// each point of X.
unsigned QXOptSolverImpl::defineInitialGuesses(double* x, double* f, double* c) {
  const auto& X = initialSample[0];
  const std::size_t nx = designVariablesCount, r = nx ? X.values.size() / nx : 0;
  if (r == 0) return 0;
  if (x) {
    // The mapping rewrites the stored sample in place and must run once. With the levels {30, 10,
    // 20}, 30 becomes 2; a second pass would look for a level 2 and store NaN.
    if (!initialGuessesLevelMapped) {
      initialGuessesLevelMapped = true;
      mapInitialLevels();
    }
    for (std::size_t k = 0; k < r * nx; ++k) {
      const double v = X.values[k];
      x[k] = v > kFmax ? HUGE_VAL : v < -kFmax ? -HUGE_VAL : v;
    }
  }
  if (f) copyExpandedToInfinity(initialSample[1].values.data(), r * objectiveCount, f);
  if (c) copyExpandedToInfinity(initialSample[2].values.data(), r * constraintCount, c);
  return static_cast<unsigned>(r);
}

// Replaces each level of a ranked variable by its rank, in all rows of the sample, which is stored
// point by point. A value that is no level becomes NaN instead of raising an error.
void QXOptSolverImpl::mapInitialLevels() {
  auto& X = initialSample[0];
  const std::size_t nx = designVariablesCount, r = nx ? X.values.size() / nx : 0;
  for (const auto& entry : rankedDiscreteLevels) {
    const auto& ranked = entry.second;
    for (std::size_t k = 0; k < r; ++k) {
      double& v = X.values[k * nx + entry.first];
      double index = std::nan("");
      for (std::size_t j = 0; j < ranked.order.size(); ++j)
        if (ranked.levels[ranked.order[j]] == v) {
          index = double(j);
          break;
        }
      v = index;
    }
  }
}

int32_t QXOptSolverImpl::steppedLevelsCount(int32_t variable) {
  // The cast turns a negative index into a huge one, so the single comparison covers both ends of
  // the range.
  const auto v = static_cast<uint32_t>(variable);
  return v < designVariablesCount ? static_cast<int32_t>(variableBounds[v].size()) : 0;
}

// Copies the levels in the caller's order, not sorted; the buffer must hold steppedLevelsCount()
// values. A null buffer or an index out of range leaves everything untouched.
void QXOptSolverImpl::defineSteppedLevels(int32_t variable, double* levels) {
  const auto v = static_cast<uint32_t>(variable);
  if (!levels || v >= designVariablesCount) return;
  std::copy(variableBounds[v].begin(), variableBounds[v].end(), levels);
}
