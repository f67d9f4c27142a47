// Reading groups of the approximation options together: the categorical inputs, the
// componentwise mode, the settings a trainer reports back, the memory-limit warning, and
// the Qhull option text.

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

#include "anvil/approx/options/Options.h"
#include "tarn/pla/training/QhullCommand.h"
#include "core/ILog.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;

namespace {

// Being [[noreturn]], it lets a branch end in a conflict without a return value after the call.
[[noreturn]] void raiseCombination(const std::string& message) {
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage(message));
}

// The value stored under the first of the option's names present in the map, or its
// default.
const opt::OptionValue& storedOrDefault(const opt::OptionBase& option, const opt::OptionsMap& map) {
  // The result is a reference, so it has to be used while both the map and the option are still
  // alive.
  const auto it = option.findValue(map);
  return it == map.end() ? option.defaultValue() : it->second;
}

// Works on its own copy, so the caller's list keeps its order and repeats: [3, 1, 1] sorts to [1,
// 1, 3] and shrinks to [1, 3]. Two lists that name the same variables compare equal after this.
std::vector<unsigned int> sortedSet(std::vector<unsigned int> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace

// Parses both lists into numbers just to choose and compare; the returned value comes from
// readValue of the chosen option. With a null techniqueOption the tool-wide option is read alone
// and no conflict can arise.
opt::OptionValue categoricalInputVariables(const opt::OptionsMap& map,
                                           const opt::OptionVector<unsigned int>* techniqueOption) {
  const auto& common = option::CategoricalVariables;
  if (!techniqueOption) return common.readValue(map);
  const std::vector<unsigned int> commonSet = common.parse(opt::valueToString(storedOrDefault(common, map)));
  // An empty tool-wide list counts as not given, whether it was stored or is the default, so the
  // technique's own option decides.
  if (commonSet.empty()) return techniqueOption->readValue(map);
  const std::vector<unsigned int> ownSet =
      techniqueOption->parse(opt::valueToString(storedOrDefault(*techniqueOption, map)));
  // An empty technique list agrees with whatever the tool-wide option says. [3, 1, 1] and [1, 3]
  // pass as the same set, while [0, 2] and [0, 1] raise the conflict.
  if (!ownSet.empty() && sortedSet(commonSet) != sortedSet(ownSet)) {
    raiseCombination((qv::toolbox::text::classicFormat("Options conflict detected: %1%=%2% while %3%=%4%") %
                      common.name() % common.toString(common.readValue(map)) % techniqueOption->name() %
                      techniqueOption->toString(techniqueOption->readValue(map)))
                         .str());
  }
  return common.readValue(map);
}

// Reduces two options with opposite senses to one answer: true means the outputs are trained
// separately. The groups are applied to the mode first, because the switch on the componentwise
// state needs the final mode.
bool componentwiseModeRequested(const opt::OptionsMap& map) {
  using Mode = Options::DependentOutputsMode;
  using State = opt::OptionAutoBool;
  const auto& componentwise = option::Componentwise;
  const auto& dependent = option::DependentOutputs;
  const auto& groupsOption = option::DependentOutputsSearchGroups;

  // Both options are validated before they are combined, so a bad value fails even where the other
  // option would settle the answer.
  const State::AutoBoolValue state = componentwise.readAndValidate(storedOrDefault(componentwise, map));
  Mode mode = dependent.readAndValidate(map);
  const auto groups = groupsOption.parse(opt::valueToString(storedOrDefault(groupsOption, map)));
  // One non-empty group is enough: [[], [0, 2]] counts as grouped, while [] and [[]] do not.
  const bool grouped = std::any_of(groups.begin(), groups.end(), [](const auto& g) { return !g.empty(); });
  if (grouped) {
    // Groups describe a partial dependency, so they fit Auto, which becomes PartialLinear, and
    // PartialLinear itself. True and False contradict them and raise here, whatever the
    // componentwise state is.
    if (mode == Mode::Auto) {
      mode = Mode::PartialLinear;
    } else if (mode == Mode::True || mode == Mode::False) {
      raiseCombination(
          (qv::toolbox::text::classicFormat("Incompatible options combination is given: the %1% option is '%2%' while "
                                            "'%3%' or '%4%' is expected because the %5% option specifies groups of "
                                            "dependent outputs") %
           dependent.name() % (mode == Mode::True ? "ON" : "OFF") % dependent.getEnumeratorName(Mode::Auto) %
           dependent.getEnumeratorName(Mode::PartialLinear) % groupsOption.name())
              .str());
    }
  }
  // Ends in an exception through raiseCombination, but the lambda itself is not marked as
  // non-returning, so the cases below keep their return statements.
  const auto both = [&](const char* word) {
    raiseCombination((qv::toolbox::text::classicFormat(
                          "Incompatible options combination is given: both %1% and %2% options are turned "
                          "'%3%'") %
                      componentwise.name() % dependent.name() % word)
                         .str());
  };
  switch (state) {
    case State::Off:
      // Componentwise off asks for joint training while dependent outputs off declares the outputs
      // independent; with the senses opposed, equal settings contradict each other.
      if (mode == Mode::False) both("OFF");
      return false;
    case State::On:
      if (mode == Mode::True) both("ON");
      return true;
    // The Auto state follows the other option: separate training unless DependentOutputs is True.
    // With neither option set the answer is therefore true.
    default:
      return mode != Mode::True;
  }
}

// Walks a fixed table of trainer keys and writes the values found under the tool's names,
// replacing what the destination held. Trainer entries outside the table are not passed on.
void reportTrainingOptions(const opt::OptionsMap& trainerResult, opt::OptionsMap& destination) {
  struct Pair {
    const char* source;
    std::string target;
  };
  // Order matters twice. The first row is the one whose value is negated below, so it has to stay
  // first. Two rows share the target EstimatedRidgeLSParameter, and the later one wins: 0.5 from
  // /iTA/Regularization gives way to 0.25 from the HDA row.
  const Pair pairs[] = {
      {"/HDA/Componentwise", option::DependentOutputs.name()},
      {"/HDA/ErrorPredictors", option::AccuracyEvaluation.name()},
      {"/HDA/ExactFitMode", option::ExactFitRequired.name()},
      {"/TA/TensorFactors", option::TensorFactors.name()},
      {"/iTA/Regularization", internalOptionName("EstimatedRidgeLSParameter")},
      {"/HDA/SeedValue", option::Seed.name()},
      {"/HDA/OUT/EstimatedComplexity", internalOptionName("HDAEstimatedP")},
      {"/HDA/OUT/BasicApproximator/Regularization", internalOptionName("EstimatedRidgeLSParameter")},
      {"/GBRT/MemoryOverflow", internalOptionName("MemoryOverflowDetected")},
      {"/TA/DiscreteVariables", option::CategoricalVariables.name()},
      {"/Out/SupplementaryDataUsed", internalOptionName("SupplementaryDataUsed")},
      // A stop asked by the caller's watcher: the model is the one training had reached.
      {"/HDA/OUT/TrainExplicitlyAbortedByUser", internalOptionName("TrainExplicitlyAbortedByUser")},
  };
  for (const Pair& p : pairs) {
    const auto it = trainerResult.find(p.source);
    // A setting the trainer did not report leaves the destination's entry as it was.
    if (it == trainerResult.end()) continue;
    // The trainer reports whether it trained output by output; the tool's option says
    // whether the outputs depend on each other.
    if (&p == &pairs[0])
      destination[p.target] = opt::OptionValue(!opt::valueAs<bool>(it->second));
    else
      destination[p.target] = it->second;
  }
}

// Without a log it returns before reading the option, so an invalid limit raises nothing in that
// case.
void warnIgnoredMemoryLimit(Options::Technique technique, const opt::OptionsMap& map, vex::qx::ILog* log) {
  if (!log) return;
  // Zero means no limit, so there is nothing to ignore. An invalid value such as -1 throws here,
  // even for a technique that supports the limit.
  if (option::MaxExpectedMemory.readAndValidate(map) == 0) return;
  static const Options::Technique supported[] = {Options::Technique::GBRT};
  std::string text = option::MaxExpectedMemory.name() + " is ignored: supported for the ";
  // One pass both looks for the technique and collects the supported names for the message; a
  // match returns and drops the text built so far.
  for (const Options::Technique t : supported) {
    if (t == technique) return;
    text += option::Technique.getEnumeratorName(t);
  }
  text += " technique";
  text += " only.";
  log->log(vex::qx::ILog::Warn, text.c_str());
}

QhullOptionsText::QhullOptionsText(std::string name) : opt::Option<std::string>(std::move(name), std::string()) {}

// The three overrides below all go through this function, so the text meets the same Qhull check
// on each path.
void QhullOptionsText::check(const std::string& text) const { model::qhull::checkQhullOptions(name(), text); }

// The value read is needed just for the check; a failure leaves as an exception.
void QhullOptionsText::validate(const opt::OptionsMap& map) const { check(readAndValidate(map)); }

// Checks a single value before it is in a map, after turning it into text.
void QhullOptionsText::validateType(const opt::OptionValue& value) const { check(opt::valueToString(value)); }

// Checks again on reading, so a caller that never ran validate still gets text that passed the
// Qhull check.
opt::OptionValue QhullOptionsText::readValue(const opt::OptionsMap& map) const {
  std::string text = readAndValidate(map);
  check(text);
  return opt::OptionValue(std::move(text));
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
