/*
 * Checks the option objects through the calls a technique or caller would make: text and typed
 * values go into readAndValidate, convertToEnumValue, parse or validate, and come back as a parsed
 * value or a WrongOptionException. Exact messages are compared through failureText, so rewording
 * an error text breaks these tests. The later tests look up the same objects in the process-wide
 * registry and compare the table from describeOptions with them. Nothing is set up first, because
 * the options register themselves as the library loads, and the tests can run in any order.
 */
#include "anvil/doe/options/Options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "toolbox/options/Registry.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using opt::OptionsMap;
using opt::OptionValue;

// Only WrongOptionException becomes text; another exception type escapes and fails the calling
// test. The marker for a normal return makes a missing exception show up as a plain string
// mismatch.
std::string failureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const toolbox::exception::WrongOptionException& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(DoEOptions, CategoricalTextsReadOrFailWithTheirMessage) {
  const auto& o = option::CategoricalVariables;
  EXPECT_TRUE(o.readAndValidate(std::string("[]")).empty());
  // Indices and category lists alternate in one flat array. Categories given as 3, 1, 2 come back
  // sorted, and the keys are the variable indices 0 and 5, not positions in the text.
  const auto m = o.readAndValidate(std::string("[0, [3, 1, 2], 5, [-1.5]]"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(0), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(m.at(5), (std::vector<double>{-1.5}));
  const char* pairs =
      "Value should be an JSON array of pairs: categorical_variable_index, [list of numeric categories]";
  // Wrong shapes share one message, while well-formed pairs with bad content name the variable. An
  // index of -1 is therefore reported as invalid, but 1.5 counts as a wrong shape. The 7 in the
  // last case is the length of the text, where the closing bracket was expected.
  const std::pair<const char*, std::string> cases[] = {
      {"[0, [1, 1]]", "Duplicated categories found for categorical variable #0"},
      {"[0, []]", "No categories provided for the categorical variable #0"},
      {"[1, [1], 1, [2]]", "Duplicated categorical variable index found: 1"},
      {"[-1, [1]]", "Invalid categorical variable index found: -1"},
      {"[0, [1], 2]", pairs},
      {"{}", pairs},
      {"[0, 1]", pairs},
      {"[0, [\"a\"]]", pairs},
      {"[\"0\", [1]]", pairs},
      {"[1.5, [1]]", pairs},
      {"[0, [1]", "JSON parse error: Missing a comma or ']' after an array element. (7)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureText([&] { o.readAndValidate(std::string(c.first)); }), c.second) << c.first;
  // The outer array is level 1 and the first repeated bracket, at offset 4, is level 2. Level 257,
  // the first beyond the limit, is thus at offset 4 + 255 = 259. Parsing must stop there instead
  // of following all 100000 levels.
  const std::string deep = "[0, " + std::string(100000, '[') + std::string(100000, ']') + "]";
  EXPECT_EQ(failureText([&] { o.readAndValidate(deep); }),
            "JSON parse error: The document nests arrays and objects deeper than 256 levels. (259)");
  EXPECT_EQ(std::get<std::string>(o.formatValue({{0, {1, 2}}, {3, {0.5}}})), "[0,[1.0,2.0],3,[0.5]]");
  EXPECT_EQ(std::get<std::string>(o.formatValue({})), "[]");
}

TEST(DoEOptions, EnumeratedWordsAndNumbers) {
  const auto& t = option::Technique;
  // Words match in any letter case, and numbers may arrive as int, unsigned or a double with a
  // whole value. The rejected list below shows the limits: 3.5 is not rounded, true is not taken
  // as 1, and the string "3" is not read as a number.
  const std::pair<OptionValue, int> accepted[] = {{OptionValue(std::string("olhs")), 3},
                                                  {OptionValue(std::string("OLHS")), 3},
                                                  {OptionValue(3), 3},
                                                  {OptionValue(3.0), 3},
                                                  {OptionValue(8), 8},
                                                  {OptionValue(12u), 12}};
  for (const auto& a : accepted) EXPECT_EQ(static_cast<int>(t.convertToEnumValue(a.first)), a.second);
  for (const OptionValue& v :
       {OptionValue(3.5), OptionValue(-1.0), OptionValue(true), OptionValue(std::string("3")), OptionValue(17)})
    EXPECT_THROW(t.convertToEnumValue(v), toolbox::exception::WrongOptionException);
  EXPECT_EQ(t.toString(OptionValue(std::string("olhs"))), "OLHS");
  const OptionValue unknown(17);
  EXPECT_EQ(failureText([&] { t.convertToEnumValue(unknown); }),
            "Unknown enum option value: 'QXDOE/Technique'='17'. Expected values are: 'Auto', 'FullFactorial', 'LHS', "
            "'OLHS', 'RandomSeq', 'HaltonSeq', 'SobolSeq', 'FaureSeq', 'OptimalDesign', 'ParametricStudy', "
            "'BoxBehnken', 'FractionalFactorial', 'OrthogonalArray', 'Adaptive', 'AdaptiveDesign', 'ISE', 'Diagonal'");
  // Shares the TechniqueType enumeration with Technique but admits just ten of its values, so
  // words that are valid there must fail here.
  const auto& initial = option::Adaptive_InitialDoeTechnique;
  EXPECT_EQ(initial.enumerators().size(), 10u);
  for (const char* w : {"Auto", "Adaptive", "Diagonal"})
    EXPECT_THROW(initial.convertToEnumValue(OptionValue(std::string(w))), toolbox::exception::WrongOptionException);
  // The accepted numbers have gaps: 11 is a model and 4 is not, so checking against a smallest and
  // largest value would not be enough.
  EXPECT_EQ(static_cast<int>(option::OptimalDesign_Model.convertToEnumValue(OptionValue(11))), 11);
  EXPECT_THROW(option::OptimalDesign_Model.convertToEnumValue(OptionValue(4)),
               toolbox::exception::WrongOptionException);
  EXPECT_EQ(static_cast<int>(option::OptimalDesign_Model.readAndValidate(
                OptionsMap{{"QXDOE/OptimalDesign/Model", OptionValue(std::string("PureQuadratic"))}})),
            11);
}

TEST(DoEOptions, VariableKindLists) {
  const auto& o = option::InternalVariablesType;
  EXPECT_EQ(o.parse("[Integer, \"Continuous\", categorical]"),
            (std::vector<VariableType>{VariableType::Integer, VariableType::Continuous, VariableType::Categorical}));
  EXPECT_TRUE(o.parse("[]").empty());
  EXPECT_TRUE(o.parse("[ ]").empty());
  // Unlike the single enumerated options, which accept 3 for OLHS, these lists take words only.
  EXPECT_EQ(failureText([&] { o.parse("[1, 2]"); }), "Incorrect OptionVector value specified!");
  EXPECT_EQ(std::get<std::string>(o.formatValue({VariableType::Integer, VariableType::Stepped})), "[Integer,Stepped]");
}

TEST(DoEOptions, RangesAndDefaultsOutsideThem) {
  // Validates a map holding just this option under its own name. The name is streamed because a
  // failure is reported at the line inside the lambda, whichever call caused it.
  const auto check = [](const opt::OptionBase& o, OptionValue v, bool ok) {
    OptionsMap m{{o.name(), v}};
    if (ok) {
      EXPECT_NO_THROW(o.validate(m)) << o.name();
    } else {
      EXPECT_THROW(o.validate(m), toolbox::exception::WrongOptionException) << o.name();
    }
  };
  // An empty map yields the default.
  EXPECT_EQ(option::MaxParallel.readAndValidate(OptionsMap()), 0u);
  check(option::MaxParallel, OptionValue(0u), true);  // the default itself is admitted when given
  check(option::Seed, OptionValue(0u), false);
  // The upper bound of a half-open range is excluded, so this is the largest seed for [1,
  // 2147483647). Likewise a batch size of 65536 passes and 65537 fails, whereas the closed
  // accelerator range includes its bound 5.
  check(option::Seed, OptionValue(2147483646u), true);
  check(option::OLHS_Iterations, OptionValue(1u), false);
  check(option::OLHS_Iterations, OptionValue(65535u), true);
  check(option::InternalBatchSize, OptionValue(65536u), true);
  check(option::InternalBatchSize, OptionValue(65537u), false);
  check(option::Adaptive_Accelerator, OptionValue(5u), true);
  check(option::Adaptive_Accelerator, OptionValue(6u), false);
  check(option::Adaptive_AcceptableQualityLevel, OptionValue(1.0), false);
  check(option::Adaptive_InitialModelQualityLevel, OptionValue(0.0), false);
  check(option::InternalOptimalDesign_MaxCandidates, OptionValue(1023u), false);
  check(option::OrthogonalArray_MultistartIterations, OptionValue(std::string("auto")), true);
  check(option::OrthogonalArray_MultistartIterations, OptionValue(65536u), false);
  check(option::InternalAdaptive_MinTargetChange, OptionValue(0.0), false);
  // The default is NaN, which never equals itself, so an equality check could not confirm it.
  EXPECT_TRUE(std::isnan(option::AdaptiveDesign_ContourLevel.readAndValidate(OptionsMap())));
}

TEST(DoEOptions, RegistryNamesAndAliases) {
  auto registry = opt::Registry::instance();
  EXPECT_EQ(registry->find("qxdoe/technique").size(), 1u);
  // Comparing addresses proves that the alias leads to the same object and not to an equal copy.
  EXPECT_EQ(registry->find("QXDOE/OptimalDesign/CategoricalVariables").front(), &option::CategoricalVariables);
  // The orthogonal-array iteration limit lives under its internal name only; the public
  // table merely describes it under the public one.
  const auto iterations = registry->find("/QXDOE/OrthogonalArray/MaxIterations");
  ASSERT_EQ(iterations.size(), 1u);
  EXPECT_EQ(iterations.front(), &option::InternalOrthogonalArray_MaxIterations);
  EXPECT_TRUE(registry->find("QXDOE/OrthogonalArray/MaxIterations").empty());
  // The internal prefix contains the public one after its leading slash, so the search must match
  // from the start of the name.
  for (const opt::OptionBase* o : registry->findWithPrefix("QXDOE/")) EXPECT_NE(o->name()[0], '/') << o->name();
  // Registering a name twice keeps both objects; the second does not replace the first.
  EXPECT_EQ(registry->find("/QXDOE/Adaptive/TargetChangeCount").size(), 2u);
  EXPECT_EQ(registry->find("/QXDOE/VariablesType").size(), 2u);
  size_t count = 0;
  for (const char* prefix : {"QXDOE/", "/QXDOE/"}) {
    const auto found = registry->findWithPrefix(prefix);
    // An object with an alias can be found twice under one prefix, and the set counts it once. The
    // total equals the number of objects declared in the header, so adding or removing an option
    // changes it.
    std::set<const opt::OptionBase*> distinct(found.begin(), found.end());
    count += distinct.size();
  }
  EXPECT_EQ(count, 86u);
}

TEST(DoEOptions, PublicDescriptions) {
  const auto table = describeOptions();
  // The header's 37 public objects plus the array iteration limit, which is registered only
  // internally, make 38.
  EXPECT_EQ(table.size(), 38u);
  const auto& technique = table.at("QXDOE/Technique");
  EXPECT_EQ(technique.type, "Enumerated values");
  EXPECT_EQ(technique.values.size(), 17u);
  EXPECT_EQ(table.at("QXDOE/OrthogonalArray/ArrayType").values,
            (std::vector<std::string>{"Irregular", "Balanced", "Orthogonal"}));
  EXPECT_EQ(table.at("QXDOE/Seed").ranges, "[1, 2147483647)");
  EXPECT_EQ(table.at("QXDOE/Adaptive/InitialModelQualityLevel").ranges, "(0, 1]");
  // An empty range text does not mean that values go unchecked: MultistartIterations still refuses
  // 65536.
  for (const char* plain : {"QXDOE/CategoricalVariables", "QXDOE/FractionalFactorial/GeneratingString",
                            "QXDOE/OrthogonalArray/MultistartIterations"}) {
    EXPECT_TRUE(table.at(plain).type.empty()) << plain;
    EXPECT_TRUE(table.at(plain).ranges.empty()) << plain;
  }
  EXPECT_EQ(table.count("/QXDOE/OLHS/Criterion"), 0u);
  // The trailing space is part of the expected description, so trimming the text would fail here.
  EXPECT_EQ(table.at("QXDOE/OrthogonalArray/ArrayType").description.back(), ' ');
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
