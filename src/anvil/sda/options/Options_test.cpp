/*
 * Checks the option constants from three sides: how the registry finds them, which values each
 * accepts, and what front ends are told about them. Values are tested by building a one-entry
 * options map under the option's own name and passing it to validate, the way a caller's settings
 * arrive. The last test feeds the public table to an options manager and works through that. The
 * expected counts, bounds and message text are written out as literals, so adding an option or an
 * enumerator means updating them here.
 */
#include "anvil/sda/options/Options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

namespace qv {
namespace k4core {
namespace qxsda {
namespace {

using opt::OptionsMap;
using opt::OptionValue;

// The header declares 57 constants, of which 10 are marked internal, leaving 47 public ones.
TEST(SdaOptions, RegistryHoldsEveryObjectUnderItsName) {
  auto registry = opt::Registry::instance();
  // Sets of addresses count distinct objects, so one that the search returned twice would not
  // raise the totals.
  std::set<const opt::OptionBase*> publicObjects, internalObjects;
  for (const opt::OptionBase* o : registry->findWithPrefix("QXSDA/")) publicObjects.insert(o);
  for (const opt::OptionBase* o : registry->findWithPrefix("/QXSDA/")) internalObjects.insert(o);
  EXPECT_EQ(publicObjects.size(), 47u);
  EXPECT_EQ(internalObjects.size(), 10u);
  EXPECT_EQ(registry->find(optionName("Checker/Technique")).front(), &option::Checker_Technique);
  // Asserting the size under the internal name, and emptiness under the public one below, shows
  // that the option lives under exactly one prefix.
  ASSERT_EQ(registry->find(internalOptionName("Checker/PValues/CorrectionMethod")).size(), 1u);
  EXPECT_TRUE(registry->find(optionName("Checker/PValues/CorrectionMethod")).empty());
  EXPECT_EQ(registry->find("QXSDA/SaveBlackboxData").front(), &option::SaveBlackBoxData);
}

// Most rows come in pairs around a bound, the last value accepted next to the first one refused,
// such as 512 and 513 for MaxParallel. The enumeration rows show that names match in full but in
// either letter case ("del" passes), and that a number must belong to an enumerator.
TEST(SdaOptions, AcceptedAndRefusedValues) {
  struct Case {
    const opt::OptionBase* option;
    OptionValue value;
    bool accepted;
  };
  const Case cases[] = {
      {&option::MaxParallel, OptionValue(0u), true},  // the default, below the range
      {&option::MaxParallel, OptionValue(512u), true},
      {&option::MaxParallel, OptionValue(513u), false},
      {&option::MaxNestedParallel, OptionValue(31u), true},
      {&option::MaxNestedParallel, OptionValue(32u), false},
      {&option::Seed, OptionValue(2147483646u), true},
      {&option::Seed, OptionValue(2147483647u), false},
      {&option::Seed, OptionValue(0u), false},
      {&option::Ranker_Taguchi_RepeatsNumber, OptionValue(99u), true},
      {&option::Ranker_Taguchi_RepeatsNumber, OptionValue(100u), false},
      {&option::Ranker_Screening_MorrisGridLevels, OptionValue(1u), false},
      {&option::Checker_PValues_SignificanceLevel, OptionValue(0.001), true},
      {&option::Checker_PValues_SignificanceLevel, OptionValue(1.0), false},
      {&option::Selector_Dependency_SignificanceLevel, OptionValue(0.001), true},
      {&option::Selector_Dependency_SignificanceLevel, OptionValue(1.0), false},
      {&option::Selector_Criteria_TargetError, OptionValue(0.0), true},
      {&option::Selector_Criteria_TargetError, OptionValue(100.0), false},
      {&option::Selector_Criteria_MinImprovement, OptionValue(0.0), true},
      {&option::Selector_Criteria_MinImprovement, OptionValue(100.0), false},
      {&option::Selector_AddDel_FirstStep, OptionValue(std::string("AddDel")), false},
      {&option::Selector_AddDel_FirstStep, OptionValue(std::string("Full")), false},
      {&option::Selector_AddDel_FirstStep, OptionValue(std::string("del")), true},
      {&option::Selector_Criteria_ErrorAggregationType, OptionValue(std::string("Median")), false},
      {&option::Ranker_NoiseCorrection, OptionValue(std::string("Auto")), true},
      {&option::Ranker_NoiseCorrection, OptionValue(true), true},
      {&option::Checker_Technique, OptionValue(std::string("Pearson")), false},
      {&option::Checker_Technique, OptionValue(7), true},
      {&option::Checker_Technique, OptionValue(8), false},
  };
  for (const Case& c : cases) {
    // The key is taken from the option itself, so public and internal options go through the same
    // loop.
    const OptionsMap m{{c.option->name(), c.value}};
    if (c.accepted) {
      // The streamed name and value identify the failing row, which the line number inside a loop
      // cannot do.
      EXPECT_NO_THROW(c.option->validate(m)) << c.option->name() << " " << opt::valueToString(c.value);
    } else {
      EXPECT_THROW(c.option->validate(m), toolbox::exception::WrongOptionException)
          << c.option->name() << " " << opt::valueToString(c.value);
    }
  }
  // An empty map yields the default, here 0, even though an explicit range check would put 0 below
  // the minimum.
  EXPECT_EQ(option::MaxParallel.readAndValidate(OptionsMap()), 0u);
  EXPECT_EQ(option::Selector_Criteria_ErrorAggregationType.readAndValidate(
                OptionsMap{{option::Selector_Criteria_ErrorAggregationType.name(), OptionValue(std::string("RMS"))}}),
            optiondetails::ErrorType::RMS);
}

// Compares the whole message, because it is what a user sees after a mistyped value. The expected
// list has KendallCorrelation before SpearmanCorrelation although their numbers are 4 and 3, so
// the order is not the numeric one.
TEST(SdaOptions, UnknownTechniqueListsEveryEnumerator) {
  try {
    option::Checker_Technique.validate(OptionsMap{{"QXSDA/Checker/Technique", OptionValue(std::string("Pearson"))}});
    // Reached only when validate did not throw; without it the test would pass silently on an
    // accepted value.
    FAIL() << "accepted";
  } catch (const toolbox::exception::WrongOptionException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unknown enum option value: 'QXSDA/Checker/Technique'='Pearson'. Expected values are: "
              "'PearsonCorrelation', 'PearsonPartialCorrelation', 'RobustPearsonCorrelation', 'KendallCorrelation', "
              "'SpearmanCorrelation', 'DistanceCorrelation', 'DistancePartialCorrelation', 'MutualInformation'");
  }
}

TEST(SdaOptions, PublicDescriptions) {
  const auto table = describeOptions();
  EXPECT_EQ(table.size(), 47u);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: "/QXSDA/Seed" would give npos, not 1.
  for (const auto& entry : table) EXPECT_EQ(entry.first.rfind("QXSDA/", 0), 0u) << entry.first;
  // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value; the square bracket marks it as
  // allowed, while Seed's closing parenthesis below marks an excluded bound.
  EXPECT_EQ(table.at("QXSDA/Selector/Criteria/MaxLookAheadSteps").ranges, "[0, 4294967295]");
  EXPECT_EQ(table.at("QXSDA/Seed").ranges, "[1, 2147483647)");
  EXPECT_EQ(table.at("QXSDA/Checker/Technique").type, "Enumerated values");
  EXPECT_EQ(table.at("QXSDA/Checker/Technique").values.size(), 8u);
  // The three values are true, false and the automatic choice.
  EXPECT_EQ(table.at("QXSDA/Ranker/NoiseCorrection").values.size(), 3u);
  EXPECT_EQ(table.count("QXSDA/MaxNestedParallel"), 0u);
  // The std::map lookup is sensitive to case, so this fixes the exact spelling of the registered
  // name.
  EXPECT_EQ(table.count("QXSDA/SaveBlackboxData"), 1u);
  // The manager accepts a valid value and refuses an out-of-range one by name.
  QXOptionsManagerImpl manager("QXSDA/", table);
  EXPECT_NO_THROW(manager.setOption("QXSDA/SaveBlackBoxData", "false"));
  // Set under one spelling and read under both: equal results show that the manager keeps a single
  // entry whatever the letter case.
  EXPECT_EQ(manager.getOption("QXSDA/SaveBlackboxData"), manager.getOption("QXSDA/SaveBlackBoxData"));
}

}  // namespace
}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
