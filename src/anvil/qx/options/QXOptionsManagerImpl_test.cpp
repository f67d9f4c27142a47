/*
 * Drives the options manager through a small fixed set of options that share one prefix. Each test
 * builds its own managers, so set values and last errors never pass from one test to another,
 * while the registered options are common to all of them and fix the expected listings. Refused
 * calls go through failureOf, which turns the exception and the manager's last error into one
 * record to compare. Several tests compare whole JSON texts, so member order, spacing and escapes
 * are part of what they check.
 */
#include "anvil/qx/options/QXOptionsManagerImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionVector.h"

namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using S = std::string;

enum class Level { Debug = 0, Info = 1, Warn = 2 };
enum class Transform { None = 0, Lnp1 = 1 };

// The options of a tool with the prefix "QXTest/", registered while the program loads as
// a tool's options are.
const opt::OptionRanged<unsigned int, std::greater_equal<unsigned int>, std::less_equal<unsigned int>> gAccelerator(
    {"QXTest/Accelerator"}, 1u, 1u, 5u);
// The first name is the primary one, which listings and option info show; the second is a hidden
// alias. The lower bound is inclusive and the upper one exclusive, so 1.0 itself is out of range.
// The default prints with 17 significant digits, hence 1.0000000000000001e-05 in the tests.
const opt::OptionRanged<double, std::greater_equal<double>, std::less<double>> gThreshold({"QXTest/Threshold",
                                                                                           "/QXTest/Threshold"},
                                                                                          1e-5, 1e-15, 1.0);
// Texts are matched ignoring case but given back in the spelling registered here: "warn" reads
// back as "Warn". Adding a name changes both the expected error text and the "Values" list below.
const opt::OptionEnum<Level> gLevel("QXTest/Level", Level::Info,
                                    {{Level::Debug, "Debug"}, {Level::Info, "Info"}, {Level::Warn, "Warn"}});
const opt::Option<bool> gFlag("QXTest/Flag", false);
// Its only name is absolute, so the prefix "QXTest/" does not list it; a manager with an empty
// prefix does.
const opt::Option<S> gText("/QXTest/Hidden", S());
const opt::ComponentwiseAffectedVector<opt::OptionVector<double>> gMeans(opt::OptionVector<double>("QXTest/Means",
                                                                                                   "[]"));
// The value names must be added before the option is wrapped, because gTransform is const and is
// built from the object returned here.
opt::OptionSparseEnumVector<Transform> transforms() {
  opt::OptionSparseEnumVector<Transform> o("QXTest/Transform", "");
  o.add(Transform::None, "none").add(Transform::Lnp1, "lnp1");
  return o;
}
const opt::ComponentwiseAffectedVector<opt::OptionSparseEnumVector<Transform>> gTransform(transforms());

// Covers the kinds of record getOptionInfo has to join: two completed by describeOption from the
// option itself, an empty one, and a plain text kept under an alias whose key differs in letter
// case from the registered name.
QXOptionsManagerImpl::Descriptions descriptions() {
  QXOptionsManagerImpl::Descriptions d;
  d["QXTest/Level"] = opt::describeOption(opt::OptionDescription("Lowest level logged."), gLevel);
  d["QXTest/Accelerator"] = opt::describeOption(opt::OptionDescription("Speed against accuracy."), gAccelerator);
  d["QXTest/Flag"] = opt::OptionDescription();
  // C3 A9 is the UTF-8 form of U+00E9. The space after it also ends the hex escape, which would
  // otherwise take in any hex digit that followed. The quotes, tab and slash exercise the JSON
  // escaping.
  d["/qxtest/Threshold"] = opt::OptionDescription("Caf\xC3\xA9 \"threshold\"\t/ level.");
  return d;
}

struct Failure {
  bool raised = false;
  int code = 0;
  S message;
};

// Runs an operation and returns what the manager recorded when it raised.
template <class F>
Failure failureOf(QXOptionsManagerImpl& m, F&& work) {
  Failure f;
  // A successful call leaves the last error alone, so it is cleared first; a code of 0 afterwards
  // then means that this operation recorded nothing.
  m.recordError(0, "");
  try {
    work();
  } catch (const ex::WrongOptionException&) {
    // Only this exception type counts as an expected refusal. Any other one leaves the function
    // and fails the test.
    f.raised = true;
  }
  f.code = m.lastErrorCode();
  f.message = m.lastErrorMessage();
  return f;
}

TEST(QXOptionsManagerImplTest, NamesResolveAgainstThePrefixAndTheRegistry) {
  QXOptionsManagerImpl m("QXTest/");
  // Comparing addresses shows that the registered object itself is returned, not a copy.
  EXPECT_EQ(m.getOptionExtractor("qxtest/accelerator"), &gAccelerator);
  EXPECT_EQ(m.getOptionExtractor("/QXTest/Threshold"), &gThreshold);  // an alias under an absolute name
  EXPECT_EQ(m.getOptionExtractor("//Nowhere/Registered"), nullptr);

  // In turn: no prefix, the prefix alone, an empty name, a foreign prefix, an unregistered name
  // under the right prefix, and a name shorter than the prefix.
  for (const S name : {"Accelerator", "QXTest/", "", "QXOther/Accelerator", "QXTest/Missing", "QXTes"}) {
    const Failure f = failureOf(m, [&] { m.setOption(name, "1"); });
    EXPECT_TRUE(f.raised) << name;
    EXPECT_EQ(f.code, 1) << name;
    EXPECT_EQ(f.message, "Unknown option name '" + name + "'!");
  }
  EXPECT_TRUE(m.snapshot().empty());

  // An empty prefix accepts every registered name and lists every option's primary name.
  QXOptionsManagerImpl all("");
  EXPECT_EQ(all.getOptionExtractor("QXTest/Flag"), &gFlag);
  // With an empty prefix the list holds whatever else the program registers, so the test looks for
  // one name instead of comparing the whole list.
  const auto names = all.getOptionsNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "/QXTest/Hidden"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Under a reserved absolute prefix only registered names are accepted, in any letter case;
// other absolute names pass as before.
TEST(QXOptionsManagerImplTest, ReservedAbsolutePrefixTakesOnlyRegisteredNames) {
  QXOptionsManagerImpl m("QXTest/", nullptr, "/QXTest/");
  EXPECT_EQ(m.getOptionExtractor("/qxtest/hidden"), &gText);
  // The reserved prefix ends with a slash, so "/QXTestOther/" does not fall under it.
  EXPECT_EQ(m.getOptionExtractor("/QXTestOther/Name"), nullptr);
  EXPECT_EQ(m.getOptionExtractor("/Elsewhere/Name"), nullptr);
  // The leading slash is part of the name: "QXTest/Accelerator" is registered,
  // "/QXTest/Accelerator" is not.
  for (const S name : {"/QXTest/Accelerator", "/qxtest/missing", "/QXTest/"}) {
    const Failure f = failureOf(m, [&] { m.setOption(name, "1"); });
    EXPECT_TRUE(f.raised) << name;
    EXPECT_EQ(f.code, 1) << name;
    EXPECT_EQ(f.message, "Unknown option name '" + name + "'!");
  }
  EXPECT_TRUE(m.snapshot().empty());
  // Without the reservation the same names are hidden options.
  QXOptionsManagerImpl open("QXTest/");
  EXPECT_EQ(open.getOptionExtractor("/qxtest/missing"), nullptr);
}

TEST(QXOptionsManagerImplTest, ListedNamesArePrimaryNamesUnderThePrefixOnce) {
  QXOptionsManagerImpl m("QXTest/");
  // The threshold appears once despite its two names, and the hidden text option not at all.
  EXPECT_EQ(m.getOptionsNames(), (std::vector<S>{"QXTest/Accelerator", "QXTest/Flag", "QXTest/Level", "QXTest/Means",
                                                 "QXTest/Threshold", "QXTest/Transform"}));
  EXPECT_TRUE(QXOptionsManagerImpl("QXNone/").getOptionsNames().empty());
}

TEST(QXOptionsManagerImplTest, ValuesKeepTheFirstSpellingAndAreCheckedByType) {
  QXOptionsManagerImpl m("QXTest/");
  m.setOption("qxtest/level", "warn");
  // The second call replaces the value but not the key, since keys that differ only in case are
  // the same entry.
  m.setOption("QXTEST/LEVEL", "Debug");
  ASSERT_EQ(m.snapshot().size(), 1u);
  EXPECT_EQ(m.snapshot().begin()->first, "qxtest/level");
  EXPECT_EQ(m.getOption("QXTest/Level"), "Debug");
  EXPECT_EQ(m.getOptionsValues(), "{\n  \"qxtest/level\": \"Debug\"\n}");

  // A value of the wrong type is refused and changes nothing.
  Failure f = failureOf(m, [&] { m.setOption("QXTest/Level", "Loud"); });
  EXPECT_TRUE(f.raised);
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.message,
            "Unknown enum option value: 'QXTest/Level'='Loud'. Expected values are: 'Debug', 'Info', 'Warn'");
  // A typed value passes the same check as a text: 2.5 is no unsigned integer and is refused.
  f = failureOf(m, [&] { m.setOptionValue("QXTest/Accelerator", opt::OptionValue(2.5)); });
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(m.getOption("QXTest/Level"), "Debug");
  EXPECT_EQ(m.snapshot().size(), 1u);

  // The last error survives a successful call.
  m.recordError(2, "earlier");
  m.setOption("QXTest/Flag", "yes");
  EXPECT_EQ(m.lastErrorCode(), 2);
  EXPECT_EQ(m.lastErrorMessage(), "earlier");
  EXPECT_EQ(m.getOption("qxtest/flag"), "yes");  // a plain option formats the stored text as it is

  EXPECT_EQ(m.removeOption("QXTEST/FLAG"), 1u);
  // Removing an option that is not set is no error and gives 0, whereas an unknown name raises
  // even here, so a mistyped name cannot pass for an unset option.
  EXPECT_EQ(m.removeOption("QXTest/Flag"), 0u);
  EXPECT_EQ(failureOf(m, [&] { m.removeOption("QXTest/Nothing"); }).code, 1);
  m.resetOptions();
  EXPECT_TRUE(m.snapshot().empty());
  EXPECT_EQ(m.getOptionsValues(), "{}");
}

TEST(QXOptionsManagerImplTest, RangesAreCheckedWhenAValueIsSet) {
  QXOptionsManagerImpl m("QXTest/");
  m.setOption("QXTest/Accelerator", "5");
  // Out of range: refused at once, the value set before stays.
  const Failure f = failureOf(m, [&] { m.setOption("QXTest/Accelerator", "9"); });
  EXPECT_TRUE(f.raised);
  EXPECT_EQ(f.code, 2);
  // The refusal writes the range with a semicolon, "[1; 5]", while getOptionInfo writes "[1, 5]".
  EXPECT_NE(f.message.find("'QXTest/Accelerator'='9' is out of the admissible range [1; 5]"), S::npos) << f.message;
  EXPECT_EQ(m.getOption("QXTest/Accelerator"), "5");
  EXPECT_EQ(m.getValidatedOption("QXTest/Accelerator"), "5");

  // Unset: the effective value read from the whole map, here a value set under the alias.
  EXPECT_EQ(m.getOption("QXTest/Threshold"), "1.0000000000000001e-05");
  m.setOptionValue("/QXTest/Threshold", opt::OptionValue(0.5));
  EXPECT_EQ(m.getOption("QXTest/Threshold"), "0.5");
  EXPECT_EQ(m.getValidatedOption("QXTest/Threshold"), "0.5");
  // Setting through the alias applies the option's range too: 2 is above the limit of 1.0, and 0.5
  // stays.
  EXPECT_EQ(failureOf(m, [&] { m.setOption("/QXTest/Threshold", "2"); }).code, 2);
  EXPECT_EQ(m.getValidatedOption("QXTest/Threshold"), "0.5");
}

TEST(QXOptionsManagerImplTest, RefreshedSnapshotsFollowEveryChangeAndOnlyChanges) {
  QXOptionsManagerImpl m("QXTest/");
  opt::OptionsMap values;
  std::uint64_t version = 0;
  // A version of 0 is never current: the first refresh copies, even an empty set.
  EXPECT_TRUE(m.refreshSnapshot(values, version));
  EXPECT_TRUE(values.empty());
  EXPECT_FALSE(m.refreshSnapshot(values, version));

  // One change and whether it must advance the version; size is compared only for the steps that
  // do.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool changes;
    std::size_t size;
  };
  // The steps run in order on one manager, so each size counts what the earlier ones left: 1 after
  // the accelerator, 2 with the flag, 1 once the flag is removed, 0 after the reset. Setting the
  // same value again still counts, because the version counts operations, not differences. The
  // refused steps also show that recordError, called by failureOf, does not count.
  const Step steps[] = {
      {"set", [&] { m.setOption("QXTest/Accelerator", "3"); }, true, 1},
      {"the same value again", [&] { m.setOption("QXTest/Accelerator", "3"); }, true, 1},
      {"a typed value", [&] { m.setOptionValue("QXTest/Flag", opt::OptionValue(true)); }, true, 2},
      {"out of range, refused", [&] { failureOf(m, [&] { m.setOption("QXTest/Accelerator", "9"); }); }, false, 2},
      {"unknown name, refused", [&] { failureOf(m, [&] { m.setOption("QXTest/NoSuch", "1"); }); }, false, 2},
      {"read only", [&] { m.getOption("QXTest/Accelerator"); }, false, 2},
      {"removed", [&] { m.removeOption("qxtest/flag"); }, true, 1},
      {"reset", [&] { m.resetOptions(); }, true, 0},
  };
  for (const Step& step : steps) {
    // A marker the manager does not know: a refresh that copies must replace the whole map and so
    // drop it, one that does not must leave it in place.
    values["stale"] = opt::OptionValue(1.0);
    const std::uint64_t before = version;
    step.change();
    EXPECT_EQ(m.refreshSnapshot(values, version), step.changes) << step.what;
    if (step.changes) {
      EXPECT_NE(version, before) << step.what;
      EXPECT_EQ(values, m.snapshot()) << step.what;
      EXPECT_EQ(values.size(), step.size) << step.what;
    } else {
      // Nothing copied: what the caller holds stays as it was.
      EXPECT_EQ(version, before) << step.what;
      EXPECT_EQ(values.count("stale"), 1u) << step.what;
    }
    EXPECT_FALSE(m.refreshSnapshot(values, version)) << step.what;
  }
}

TEST(QXOptionsManagerImplTest, AbsoluteNamesWithoutAnOptionTakeAnyValue) {
  QXOptionsManagerImpl m("QXTest/");
  m.setOptionValue("//Free/Value", opt::OptionValue(2.5));
  // With no option there is no type check, so even an unclosed bracket is kept as it is.
  m.setOption("//Free/Text", "anything [");
  EXPECT_EQ(m.getOption("//Free/Value"), "2.5");
  EXPECT_EQ(m.getOption("//free/text"), "anything [");
  EXPECT_EQ(m.getOption("//Free/Unset"), "");
  // Empty although a value is set: this call formats the option's effective value, and here there
  // is no option. getOption falls back on the stored value instead.
  EXPECT_EQ(m.getValidatedOption("//Free/Value"), "");
  EXPECT_EQ(m.getOptionInfo("//Free/Value"), "");
  // Setting values under free absolute names adds nothing to the listing.
  EXPECT_EQ(m.getOptionsNames().size(), 6u);
}

TEST(QXOptionsManagerImplTest, OptionInfoJoinsTheOptionAndItsDescription) {
  QXOptionsManagerImpl m("QXTest/", descriptions());
  // The enumeration reports its underlying "int" as the type; "Values" and "TrueType" carry the
  // rest.
  EXPECT_EQ(m.getOptionInfo("qxtest/level"),
            "{\n"
            "  \"OptionDescription\": {\n"
            "    \"Name\": \"QXTest/Level\",\n"
            "    \"Type\": \"int\",\n"
            "    \"Default\": \"Info\",\n"
            "    \"Description\": \"Lowest level logged.\",\n"
            "    \"Values\": [\"Debug\", \"Info\", \"Warn\"],\n"
            "    \"TrueType\": \"Enumerated values\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(m.getOptionInfo("QXTest/Accelerator"),
            "{\n  \"OptionDescription\": {\n    \"Name\": \"QXTest/Accelerator\",\n    \"Type\": \"unsigned\",\n"
            "    \"Default\": \"1\",\n    \"Description\": \"Speed against accuracy.\",\n"
            "    \"Ranges\": \"[1, 5]\"\n  }\n}");
  // An empty record, and no record at all, give the option's own three members.
  const S flag =
      "{\n  \"OptionDescription\": {\n    \"Name\": \"QXTest/Flag\",\n    \"Type\": \"bool\",\n"
      "    \"Default\": \"False\"\n  }\n}";
  EXPECT_EQ(m.getOptionInfo("QXTest/Flag"), flag);
  EXPECT_EQ(QXOptionsManagerImpl("QXTest/").getOptionInfo("QXTest/Flag"), flag);
  // Under the alias: the primary name, and the record kept for the alias itself; texts
  // are escaped, characters outside ASCII written as \u escapes, the slash as it is.
  EXPECT_EQ(m.getOptionInfo("/qxtest/threshold"),
            "{\n  \"OptionDescription\": {\n    \"Name\": \"QXTest/Threshold\",\n    \"Type\": \"double\",\n"
            "    \"Default\": \"1.0000000000000001e-05\",\n"
            "    \"Description\": \"Caf\\u00E9 \\\"threshold\\\"\\t/ level.\"\n  }\n}");
  // Records are looked up by the name asked for, not by the option, so the alias's text does not
  // show under the primary name.
  EXPECT_EQ(m.getOptionInfo("QXTest/Threshold").find("\"Description\""), S::npos);
  EXPECT_EQ(failureOf(m, [&] { m.getOptionInfo("Level"); }).code, 1);
}

TEST(QXOptionsManagerImplTest, TextsThatAreNotUtf8GiveAnEmptyObject) {
  QXOptionsManagerImpl m("QXTest/");
  // C3 opens a two-byte UTF-8 sequence, but "(" cannot continue one. This single text empties the
  // whole JSON object, the good entry included, while the map still returns the raw bytes.
  m.setOption("//Free/Bad", "\xC3(");
  m.setOption("//Free/Good", "x");
  EXPECT_EQ(m.getOptionsValues(), "{}");
  EXPECT_EQ(m.getOptionsValuesMap().at("//Free/Bad"), "\xC3(");
}

TEST(QXOptionsManagerImplTest, ValuesMapIsByteOrdered) {
  QXOptionsManagerImpl m("QXTest/");
  m.setOption("qxtest/level", "WARN");
  m.setOption("QXTest/Flag", "on");
  m.setOption("//Free/Value", "7");
  // By bytes "/" (0x2F) precedes "Q" (0x51), which precedes "q" (0x71). The key keeps the spelling
  // it was set with, while the enum text is normalized.
  const std::map<S, S> expected{{"//Free/Value", "7"}, {"QXTest/Flag", "on"}, {"qxtest/level", "Warn"}};
  EXPECT_EQ(m.getOptionsValuesMap(), expected);
}

TEST(QXOptionsManagerImplTest, RearrangementFollowsTheNewOutputOrder) {
  QXOptionsManagerImpl m("QXTest/");
  m.setOption("QXTest/Means", "[1, 2, 3]");
  m.setOption("QXTest/Transform", "[none, lnp1, lnp1]");
  m.setOption("QXTest/Level", "warn");
  m.setOptionValue("//Free/Value", opt::OptionValue(0.25));
  // Entry i of the result is old entry order[i]: with {2, 0}, [1, 2, 3] gives [3,1] and [none,
  // lnp1, lnp1] gives [lnp1,none]. The order may be shorter than the vector. Options that are not
  // componentwise pass through.
  EXPECT_EQ(m.rearrangeComponentwiseOptionsValues({2, 0}),
            "{\n  \"//Free/Value\": \"0.25\",\n  \"QXTest/Level\": \"Warn\",\n  \"QXTest/Means\": \"[3,1]\",\n"
            "  \"QXTest/Transform\": \"[lnp1,none]\"\n}");
  // Entries that all agree become one scalar; an index beyond a vector leaves the stored
  // text of that option and rearranges the others.
  EXPECT_EQ(m.rearrangeComponentwiseOptionsValues({1, 2}),
            "{\n  \"//Free/Value\": \"0.25\",\n  \"QXTest/Level\": \"Warn\",\n  \"QXTest/Means\": \"[2,3]\",\n"
            "  \"QXTest/Transform\": \"lnp1\"\n}");
  // A scalar holds for every output, so index 3 is fine for it. The means end at index 2 and keep
  // their stored text, recognizable by the spaces that a rearranged vector lacks.
  m.setOption("QXTest/Transform", "lnp1");
  EXPECT_EQ(m.rearrangeComponentwiseOptionsValues({3}),
            "{\n  \"//Free/Value\": \"0.25\",\n  \"QXTest/Level\": \"Warn\",\n  \"QXTest/Means\": \"[1, 2, 3]\",\n"
            "  \"QXTest/Transform\": \"lnp1\"\n}");
  EXPECT_EQ(m.getOption("QXTest/Means"), "[1, 2, 3]");
  // An index beyond a vector is not recorded as a failure.
  EXPECT_EQ(m.lastErrorCode(), 0);
}

}  // namespace
