/*
 * Checks how groups of approximation options are read together, mostly through tables of option
 * maps and expected results. Maps are built inline by mapOf, and failureOf turns an option failure
 * into its message, so both outcomes can be compared as plain values. The tests cover the choice
 * of categorical inputs, the componentwise decision with and without output groups, the copying of
 * trainer settings, and the memory-limit warning, which is captured by a recording log. Message
 * texts are compared in full or in part, so rewording a message in the checks means changing it
 * here too.
 */
#include "anvil/approx/options/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ILog.h"
#include "toolbox/exception/Exception.h"

namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace qxapprox = qv::k4core::qxapprox;
using S = std::string;
using V = opt::OptionValue;

// Spelling out the parameter type lets the cases write their entries as nested braces.
opt::OptionsMap mapOf(std::initializer_list<std::pair<const S, V>> entries) { return opt::OptionsMap(entries); }

// The message of the option failure the work raises, or "no failure".
template <class F>
S failureOf(F&& work) {
  // Just WrongOptionException is caught; an exception of another type escapes and fails the test
  // instead of passing as a message.
  try {
    work();
  } catch (const ex::WrongOptionException& e) {
    return e.what();
  }
  return "no failure";
}

// Runs the choice with a technique option present and absent, then checks the conflict message.
TEST(CategoricalInputVariablesTest, TheToolWideOptionDecides) {
  const auto* ta = &qxapprox::option::TADiscreteVariables;
  struct Case {
    opt::OptionsMap map;
    const opt::OptionVector<unsigned int>* own;
    S result;
  };
  // In order: nothing set, the technique's list alone, equal sets in different spelling, the
  // tool-wide list alone, a differing technique list that a null option hides, and a technique
  // list that is not consulted at all.
  const Case cases[] = {
      {{}, ta, "[]"},
      {mapOf({{"QXApprox/TADiscreteVariables", V(S("[3, 1]"))}}), ta, "[3, 1]"},
      {mapOf({{"QXApprox/CategoricalVariables", V(S("[3,1,1]"))}, {"QXApprox/TADiscreteVariables", V(S("[1, 3]"))}}),
       ta, "[3,1,1]"},
      {mapOf({{"QXApprox/CategoricalVariables", V(S("[2]"))}}), ta, "[2]"},
      {mapOf({{"QXApprox/CategoricalVariables", V(S("[2]"))}, {"QXApprox/TADiscreteVariables", V(S("[5]"))}}), nullptr,
       "[2]"},
      {mapOf({{"QXApprox/TADiscreteVariables", V(S("[5]"))}}), nullptr, "[]"},
  };
  // The comparison is with the stored text, so [3,1,1] has to come back unsorted and with its
  // repeat, although it was compared as the set 1, 3.
  for (const Case& c : cases) EXPECT_EQ(qxapprox::categoricalInputVariables(c.map, c.own), V(c.result));

  // The sets share 0 but differ in 2 and 1, which is enough for a conflict. The different spacing
  // of the two lists shows that the message quotes each value as it was given.
  const auto conflict =
      mapOf({{"QXApprox/CategoricalVariables", V(S("[0, 2]"))}, {"QXApprox/RSMCategoricalVariables", V(S("[0,1]"))}});
  EXPECT_EQ(
      failureOf([&] { qxapprox::categoricalInputVariables(conflict, &qxapprox::option::RSMCategoricalVariables); }),
      "Options conflict detected: QXApprox/CategoricalVariables=[0, 2] while "
      "QXApprox/RSMCategoricalVariables=[0,1]");
}

// Tries all twelve pairs of the three componentwise states and the four dependent-outputs modes.
TEST(ComponentwiseModeRequestedTest, CombinationTable) {
  const char* const states[] = {"False", "Auto", "True"};
  const char* const modes[] = {"Auto", "False", "True", "PartialLinear"};
  // Rows: componentwise off, Auto, on; columns: the dependent-outputs modes. 'O' and 'I'
  // mark the failures of both options turned off or on.
  const char* const expected[] = {"0O00", "1101", "11I1"};
  // The loop indices address the name arrays and the table alike, so their orders must match. For
  // example s = 0, d = 1 is False with False and expects 'O', and s = 1, d = 2 is Auto with True
  // and expects '0'.
  for (int s = 0; s < 3; ++s) {
    for (int d = 0; d < 4; ++d) {
      const auto map =
          mapOf({{"QXApprox/Componentwise", V(S(states[s]))}, {"QXApprox/DependentOutputs", V(S(modes[d]))}});
      const char want = expected[s][d];
      if (want == 'O' || want == 'I') {
        EXPECT_EQ(failureOf([&] { qxapprox::componentwiseModeRequested(map); }),
                  S("Incompatible options combination is given: both QXApprox/Componentwise and "
                    "QXApprox/DependentOutputs options are turned '") +
                      (want == 'O' ? "OFF" : "ON") + "'");
      } else {
        EXPECT_EQ(qxapprox::componentwiseModeRequested(map), want == '1') << states[s] << " " << modes[d];
      }
    }
  }
  // With nothing set, the defaults of the options have to lead to separate training.
  EXPECT_TRUE(qxapprox::componentwiseModeRequested({}));
}

TEST(ComponentwiseModeRequestedTest, GroupsOfDependentOutputs) {
  // The empty first group is there on purpose: a single non-empty group must be enough.
  const V groups(S("[[], [0, 2]]"));
  // With groups the Auto mode counts as PartialLinear.
  EXPECT_FALSE(qxapprox::componentwiseModeRequested(
      mapOf({{"/QXApprox/DependentOutputsSearchGroups", groups}, {"QXApprox/Componentwise", V(false)}})));
  EXPECT_TRUE(qxapprox::componentwiseModeRequested(mapOf({{"/QXApprox/DependentOutputsSearchGroups", groups}})));
  // Only empty groups are no groups.
  EXPECT_FALSE(qxapprox::componentwiseModeRequested(
      mapOf({{"/QXApprox/DependentOutputsSearchGroups", V(S("[[]]"))}, {"QXApprox/DependentOutputs", V(S("True"))}})));
  // The clash between groups and a mode of True is raised before the componentwise state is looked
  // at, so all three states must give the same kind of failure. The mode is given as "yes" and is
  // reported as 'ON'.
  for (const char* state : {"False", "Auto", "True"}) {
    const S message = failureOf([&] {
      qxapprox::componentwiseModeRequested(mapOf({{"/QXApprox/DependentOutputsSearchGroups", groups},
                                                  {"QXApprox/DependentOutputs", V(S("yes"))},
                                                  {"QXApprox/Componentwise", V(S(state))}}));
    });
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(message.rfind("Incompatible options combination is given: ", 0), 0u) << message;
    for (const char* part :
         {"QXApprox/DependentOutputs", "'ON'", "'Auto'", "'PartialLinear'", "/QXApprox/DependentOutputsSearchGroups"})
      EXPECT_NE(message.find(part), S::npos) << message;
  }
  // An unknown mode name has to fail in the option's own validation, before any combination is
  // judged.
  EXPECT_NE(failureOf([&] {
              qxapprox::componentwiseModeRequested(mapOf({{"QXApprox/DependentOutputs", V(S("sometimes"))}}));
            }).find("Unknown enum option value"),
            S::npos);
}

// Covers renaming, the negated first row, two sources for one target, and entries that must stay
// as they are.
TEST(ReportTrainingOptionsTest, TrainerSettingsUnderTheToolsNames) {
  // The lower-case key matches the tool's option name despite the different case, so its value is
  // replaced in place. Componentwise true turns PartialLinear into false here.
  opt::OptionsMap destination = mapOf({{"qxapprox/dependentoutputs", V(S("PartialLinear"))}, {"Other", V(1)}});
  const opt::OptionsMap result = mapOf({{"/HDA/Componentwise", V(true)},
                                        {"/HDA/ExactFitMode", V(S("True"))},
                                        {"/iTA/Regularization", V(0.5)},
                                        {"/HDA/OUT/BasicApproximator/Regularization", V(0.25)},
                                        {"/TA/DiscreteVariables", V(S("[1]"))},
                                        {"/HDA/SeedValue", V(7u)},
                                        {"/Out/SupplementaryDataUsed", V(false)},
                                        {"/HDA/OUT/TrainExplicitlyAbortedByUser", V(true)},
                                        {"/Unrelated", V(3)}});
  // Both regularization values go to one target; 0.25 is expected because its row comes after the
  // one that supplies 0.5. "/Unrelated" has no row and must not appear.
  qxapprox::reportTrainingOptions(result, destination);
  // The destination keeps its own spelling of a name it held already.
  const opt::OptionsMap expected = mapOf({{"qxapprox/dependentoutputs", V(false)},
                                          {"Other", V(1)},
                                          {"QXApprox/ExactFitRequired", V(S("True"))},
                                          {"/QXApprox/EstimatedRidgeLSParameter", V(0.25)},
                                          {"QXApprox/CategoricalVariables", V(S("[1]"))},
                                          {"QXApprox/Seed", V(7u)},
                                          {"/QXApprox/SupplementaryDataUsed", V(false)},
                                          {"/QXApprox/TrainExplicitlyAbortedByUser", V(true)}});
  EXPECT_EQ(destination, expected);
  // A slash sorts before letters, so the internal names come first, and among them Estimated
  // precedes Supplementary and Train.
  EXPECT_EQ(destination.begin()->first, "/QXApprox/EstimatedRidgeLSParameter");

  // An empty trainer result must not clear or reset entries left by an earlier report.
  opt::OptionsMap unchanged = expected;
  qxapprox::reportTrainingOptions({}, unchanged);
  EXPECT_EQ(unchanged, expected);
}

// Keeps level and text of narrow messages in order of arrival; the wide-character calls are
// dropped, so a warning sent through them would not be counted.
struct RecordingLog : vex::qx::ILog {
  std::vector<std::pair<int, S>> messages;
  // Offers no other interfaces: it clears the output pointer and returns a failure code.
  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  // The counts are constants because the log is a local variable of the test and must not delete
  // itself on Release.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t minimumLevel() override { return 0; }
  int32_t levelMask() override { return -1; }
  void flush() override {}
  void log(ELogLevel level, const char* text) override { messages.emplace_back(level, text); }
  void log(ELogLevel, const wchar_t*) override {}
  void debug(const wchar_t*) override {}
  void info(const wchar_t*) override {}
  void warn(const wchar_t*) override {}
  void error(const wchar_t*) override {}
};

// Silent cases run first, so that the one message recorded later can come from a single call.
TEST(WarnIgnoredMemoryLimitTest, OnlyTechniquesWithoutTheLimitWarn) {
  using T = qxapprox::Options::Technique;
  const auto limited = mapOf({{"QXApprox/MaxExpectedMemory", V(S("4"))}});
  RecordingLog log;
  qxapprox::warnIgnoredMemoryLimit(T::GBRT, limited, &log);
  // HDA does not support the limit, but with none set there is nothing to warn about.
  qxapprox::warnIgnoredMemoryLimit(T::HDA, {}, &log);
  EXPECT_TRUE(log.messages.empty());
  qxapprox::warnIgnoredMemoryLimit(T::HDA, limited, &log);
  // A null log must be accepted quietly; the count of one below also shows that this call added
  // nothing.
  qxapprox::warnIgnoredMemoryLimit(T::GP, limited, nullptr);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].first, vex::qx::ILog::Warn);
  EXPECT_EQ(log.messages[0].second, "QXApprox/MaxExpectedMemory is ignored: supported for the GBRT technique only.");
  // The log has to be non-null here, since a null one returns before the value -1 is validated.
  EXPECT_THROW(qxapprox::warnIgnoredMemoryLimit(T::HDA, mapOf({{"QXApprox/MaxExpectedMemory", V(S("-1"))}}), &log),
               ex::WrongOptionException);
}

}  // namespace
