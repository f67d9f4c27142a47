/*
 * Exercises the option objects on three sides: the description table, reading values from an
 * options map, and parsing or printing texts. Most cases build a one-entry map with one() and hand
 * it to an option object, which looks up its own name, converts the value and checks its range. An
 * empty map shows the default instead. The option objects are shared constants built at load time,
 * so the cases need no set-up and no particular order.
 */
#include "anvil/opt/Options.h"

#include <gtest/gtest.h>

#include <cmath>

#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

namespace qxopt = qv::k4core::qxopt;
namespace o = qv::k4core::qxopt::option;
using qv::toolbox::options::OptionsMap;
using qv::toolbox::options::OptionValue;

namespace {

// Stores the value as text, so numbers and enumerators pass through the options' text parsing. The
// case that wants a genuine integer value builds its map by hand.
OptionsMap one(const std::string& name, const std::string& value) {
  OptionsMap m;
  m[name] = OptionValue(value);
  return m;
}

TEST(OptimizerOptionTable, HoldsExactlyThePublicOptions) {
  const auto table = qxopt::describeOptions();
  EXPECT_EQ(table.size(), 33u);
  // rfind with position 0 can match only at the start, so this is a prefix test; an internal name,
  // which begins with a slash, would fail it.
  for (const auto& entry : table) EXPECT_EQ(entry.first.rfind("QXOpt/", 0), 0u) << entry.first;
  EXPECT_EQ(table.count("/QXOpt/ContourLevel"), 0u);
  EXPECT_EQ(table.at("QXOpt/FrontDensity").ranges, "(0, 1000)");
  // The upper end is excluded, so 2147483646 is the largest seed accepted.
  EXPECT_EQ(table.at("QXOpt/Seed").ranges, "[1, 2147483647)");
  const auto& techniques = table.at("QXOpt/Techniques");
  EXPECT_EQ(techniques.type, "Vector of enumerated values");
  // The words come in alphabetical order ignoring letter case, not in enumerator order: "MoM"
  // stands before "MS" and "Powell" before "PQP", which a plain byte comparison would reverse.
  const std::vector<std::string> words = {"FD",  "MILP", "MO",  "MoM", "MS", "NCG", "NLS", "PM",   "Powell",
                                          "PQP", "QP",   "RDO", "RL",  "SA", "SBO", "SO",  "SQ2P", "SQP"};
  EXPECT_EQ(techniques.values, words);
  EXPECT_NE(table.at("QXOpt/MaxParallel").description.find("given by the \"OMP_NUM_THREADS\" environment variable"),
            std::string::npos);
}

TEST(OptimizerOptionTable, UnsetOptionsReadTheirDefaults) {
  const OptionsMap none;
  EXPECT_EQ(o::MaxParallel.readAndValidate(none), 0u);
  EXPECT_TRUE(o::Techniques.parse(o::Techniques.effectiveText(none)).empty());
  // NaN is the default here, and since NaN never equals itself the check needs isnan.
  EXPECT_TRUE(std::isnan(o::ContourLevel.readAndValidate(none)));
  EXPECT_EQ(o::ForcedCacheSize.readAndValidate(none), -1);
  EXPECT_EQ(o::MaxNestedParallel.readAndValidate(none), 0u);
  EXPECT_DOUBLE_EQ(o::RestoreAnalyticResponsesThreshold.readAndValidate(none), 1.0);
  EXPECT_EQ(o::EvaluateResultSubset.readAndValidate(none), qxopt::details::ResultSubset::Optimal);
  EXPECT_FALSE(o::ExposeAnalyticCache.readAndValidate(none));
  EXPECT_TRUE(o::PreprocessLinearResponses.readAndValidate(none));
  // Set values are read back through their range checks.
  EXPECT_EQ(o::MaxNestedParallel.readAndValidate(one("/QXOpt/MaxNestedParallel", "31")), 31u);
  // Proves two things at once: the excluded upper end, and the match of a lower-case name. Had the
  // name not matched, the default 0 would be read and nothing thrown.
  EXPECT_THROW(o::MaxNestedParallel.readAndValidate(one("/qxopt/maxnestedparallel", "32")),
               qv::toolbox::exception::WrongOptionException);
  EXPECT_EQ(o::EvaluateResultSubset.readAndValidate(one("/QXOpt/EvaluateResultSubset", "feasible")),
            qxopt::details::ResultSubset::Feasible);
  EXPECT_THROW(o::ForcedCacheSize.readAndValidate(one("/QXOpt/ForcedCacheSize", "-2")),
               qv::toolbox::exception::WrongOptionException);
  EXPECT_EQ(o::VariableType.readAndValidate(none), qxopt::details::VariableType::Continuous);
  EXPECT_EQ(o::EvaluationLimit._readAndValidate(none), -1);
  EXPECT_DOUBLE_EQ(o::CoordinateTolerance.readAndValidate(none), 2.220446049250313e-12);
}

TEST(OptimizerOptionTable, HintsReadUnderEitherName) {
  EXPECT_EQ(o::VariableType.readAndValidate(one("@QXOpt/VariableType", "Stepped")),
            qxopt::details::VariableType::Stepped);
  // 65535 is the highest limit accepted, as 65536 is refused below. "Auto" reads as -1, outside
  // the range of real limits.
  EXPECT_EQ(o::EvaluationLimit._readAndValidate(one("@qxopt/evaluationlimit", "65535")), 65535);
  EXPECT_EQ(o::EvaluationLimit._readAndValidate(one("@QX/EvaluationLimit", "Auto")), -1);
  EXPECT_THROW(o::EvaluationLimit._readAndValidate(one("@QX/EvaluationLimit", "65536")),
               qv::toolbox::exception::WrongOptionException);
  EXPECT_TRUE(std::isnan(o::NoiseLevel._readAndValidate(one("@QX/NoiseLevel", "FromBlackbox"))));
  EXPECT_THROW(o::NoiseLevel._readAndValidate(one("@QX/NoiseLevel", "-1")),
               qv::toolbox::exception::WrongOptionException);
  EXPECT_DOUBLE_EQ(o::ConstraintAlpha.readAndValidate(one("@QXOpt/ConstraintAlpha", "0.9999")), 0.9999);
  EXPECT_THROW(o::ConstraintAlpha.readAndValidate(one("@QXOpt/ConstraintAlpha", "1")),
               qv::toolbox::exception::WrongOptionException);
  // Two names of one option in the same map are a conflict; here they even carry different values,
  // 1 and 2.
  OptionsMap both = one("@QX/Tolerance", "1");
  both["@QXOpt/Tolerance"] = OptionValue(std::string("2"));
  EXPECT_THROW(o::Tolerance.checkSynonymicName(both), qv::toolbox::exception::WrongOptionException);
  // The alias is not the object's name: a lower-case search still yields the "@QX/" spelling.
  EXPECT_EQ(qv::toolbox::options::Registry::instance()->find("@qx/fixedvalue").front()->name(), "@QX/FixedValue");
}

TEST(OptimizerOptionTypes, EnumeratorsMatchIgnoringCaseAndReportTheExpectedWords) {
  EXPECT_EQ(o::ObjectivesSmoothness.readAndValidate(one("QXOpt/ObjectivesSmoothness", "noisy")),
            qxopt::details::QXOptSmoothness::Noisy);
  OptionsMap number;
  // An integer is taken as the enumerator's number: Auto is 0, so 1 gives Smooth.
  number["QXOpt/ObjectivesSmoothness"] = OptionValue(1);
  EXPECT_EQ(o::ObjectivesSmoothness.readAndValidate(number), qxopt::details::QXOptSmoothness::Smooth);
  try {
    o::DiffType.readAndValidate(one("QXOpt/DiffType", "Fast"));
    // Without this the test would pass when nothing is thrown.
    FAIL();
  } catch (const qv::toolbox::exception::WrongOptionException& e) {
    // The message repeats the value as given and lists the words in enumerator order, unlike the
    // sorted words of the table.
    EXPECT_STREQ(e.what(),
                 "Unknown enum option value: 'QXOpt/DiffType'='Fast'. Expected values are: 'Auto', 'Numerical', "
                 "'Framed'");
  }
  // List entries may be bare or quoted and in either case, and their order is kept.
  const auto techniques = o::Techniques.parse("[sqp, \"MS\"]");
  EXPECT_EQ(techniques, (std::vector<qxopt::details::InternalTechnique>{qxopt::details::InternalTechnique::SQP,
                                                                        qxopt::details::InternalTechnique::MS}));
  EXPECT_THROW(o::Techniques.parse("[SQP, Foo]"), qv::toolbox::exception::WrongOptionException);
  EXPECT_EQ(o::NoiseLevel.toString(OptionValue(std::string("nan"))), "FromBlackbox");
}

}  // namespace
