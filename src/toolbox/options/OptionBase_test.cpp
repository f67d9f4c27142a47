/*
 * Checks how options convert, validate and resolve aliases, and how the process Registry finds,
 * lists, validates and drops them. Apart from one global, the options are built inside the tests
 * and unregister when destroyed, while separate name prefixes keep the registry tests' counts
 * apart. Failures are captured by catchOptionFailure, whose result exposes the name, value, what
 * and message for comparison.
 */
#include "toolbox/options/OptionBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "toolbox/options/OptionTestSupport.h"
#include "toolbox/options/Registry.h"

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;
using testing::catchOptionFailure;
using testing::mapOf;

// A global option registered during static initialisation of this test program.
Option<int> globalOption("BaseTest/GlobalOption", 3);

TEST(OptionTest, ReadAndValidateConvertsOrFailsWithTheValueMessage) {
  const Option<int> i("BaseTest/Int", 7);
  const Option<unsigned int> u("BaseTest/Unsigned", 1u);
  const Option<bool> b("BaseTest/Bool", false);
  const Option<double> d("BaseTest/Double", 0.5);
  const Option<std::string> s("BaseTest/Text", S("x"));

  EXPECT_EQ(i.readAndValidate(OptionsMap()), 7);
  // The key differs in case from the option's name and the text carries spaces around the number;
  // neither may prevent the read.
  EXPECT_EQ(i.readAndValidate(mapOf("basetest/int", S(" 12 "))), 12);
  // A double converts to int when it is whole: 12.0 gives 12, while the text "12.5" is among the
  // failures below.
  EXPECT_EQ(i.readAndValidate(mapOf("BaseTest/Int", 12.0)), 12);
  EXPECT_EQ(u.readAndValidate(mapOf("BaseTest/Unsigned", 5)), 5u);
  EXPECT_TRUE(b.readAndValidate(mapOf("BaseTest/Bool", S("on"))));
  EXPECT_EQ(d.readAndValidate(mapOf("BaseTest/Double", S("1e3"))), 1000.0);
  // Any stored alternative can be read as text; the bool true becomes "True".
  EXPECT_EQ(s.readAndValidate(mapOf("BaseTest/Text", true)), "True");
  // The stored text "4" must come back converted: std::get<int> would throw if readValue returned
  // the string alternative.
  EXPECT_EQ(std::get<int>(i.readValue(mapOf("BaseTest/Int", S("4")))), 4);

  struct Case {
    // A base pointer lets one table hold options of different types; the virtual readValue still
    // reaches each Option<T> override.
    const OptionBase* option;
    OptionValue value;
    S printed;
  };
  const Case failures[] = {
      {&i, S("12.5"), "12.5"}, {&u, -1, "-1"}, {&b, S("maybe"), "maybe"}, {&d, S("1.5x"), "1.5x"}, {&d, S("x"), "x"},
  };
  for (const Case& c : failures) {
    const auto caught = catchOptionFailure([&] { c.option->readValue(mapOf(c.option->name(), c.value)); });
    ASSERT_TRUE(caught.raised) << c.printed;
    EXPECT_EQ(caught.name, c.option->name());
    // The value tag is compared with the full text form, whereas the message uses the printed form
    // given in the table.
    EXPECT_EQ(caught.value, valueToString(c.value));
    EXPECT_EQ(caught.what, "Wrong option value specified!");
    EXPECT_EQ(caught.message, "Wrong option value: '" + c.option->name() + "'='" + c.printed + "'!");
  }
}

TEST(OptionTest, ValidateTypeNamesTheTypeOfTheDefault) {
  const Option<bool> b("BaseTest/Flag", true);
  // A plain OptionBase is enough here, because validateType depends only on the alternative of the
  // default.
  const OptionBase u("BaseTest/Count", 2u);
  const OptionBase t("BaseTest/Name", S("a"));

  EXPECT_NO_THROW(b.validateType(S("on")));
  // An option with a text default accepts a double, since the value only has to have a text form.
  EXPECT_NO_THROW(t.validateType(2.5));
  EXPECT_NO_THROW(u.validateType(S("3")));

  auto caught = catchOptionFailure([&] { b.validateType(S("sometimes")); });
  ASSERT_TRUE(caught.raised);
  EXPECT_EQ(caught.what, "Wrong option value specified!");
  EXPECT_EQ(caught.value, "sometimes");
  EXPECT_EQ(caught.message,
            "Wrong option 'BaseTest/Flag' value type! Value 'sometimes' is not convertible to type 'bool'!");

  caught = catchOptionFailure([&] { u.validateType(-4); });
  EXPECT_EQ(caught.message,
            "Wrong option 'BaseTest/Count' value type! Value '-4' is not convertible to type 'unsigned'!");
  // The printer writes a double with six digits; TagValue keeps the full text form.
  caught = catchOptionFailure([&] { u.validateType(0.1); });
  EXPECT_EQ(caught.message,
            "Wrong option 'BaseTest/Count' value type! Value '0.1' is not convertible to type 'unsigned'!");
  EXPECT_EQ(caught.value, "0.10000000000000001");
}

TEST(OptionTest, AliasesAndSynonymicNames) {
  const OptionBase o(std::vector<S>{"BaseTest/Canonical", "BaseTest/Alias", "BaseTest/Other"}, OptionValue(1));
  EXPECT_EQ(o.name(), "BaseTest/Canonical");

  OptionsMap m;
  // Stored in a different case from the alias, yet checkSynonymicName must answer with the
  // spelling given to the constructor.
  m["basetest/ALIAS"] = 5;
  EXPECT_EQ(std::get<int>(o.readValue(m)), 5);
  EXPECT_EQ(o.checkSynonymicName(m), "BaseTest/Alias");

  m["BaseTest/Canonical"] = 6;
  // Reading does not object to two names being set; the canonical 6 wins over the alias 5. Only
  // checkSynonymicName below reports the clash.
  EXPECT_EQ(std::get<int>(o.readValue(m)), 6);
  const auto caught = catchOptionFailure([&] { o.checkSynonymicName(m); });
  ASSERT_TRUE(caught.raised);
  EXPECT_EQ(caught.name, "BaseTest/Canonical");
  EXPECT_EQ(caught.what, "Several synonymic options encountered.");
  EXPECT_EQ(caught.message, "Some synonymic options 'BaseTest/Canonical' and 'BaseTest/Alias' is detected!");

  EXPECT_EQ(o.checkSynonymicName(mapOf("BaseTest/Canonical", 1)), "");
  EXPECT_EQ(o.checkSynonymicName(OptionsMap()), "");
  EXPECT_EQ(std::get<int>(o.readValue(OptionsMap())), 1);
}

TEST(RegistryTest, GlobalOptionsRegisterDuringStaticInitialisation) {
  const auto found = Registry::instance()->find("basetest/globaloption");
  ASSERT_EQ(found.size(), 1u);
  // Comparing addresses shows that the registry lists the global object itself and not a copy of
  // it.
  EXPECT_EQ(found[0], &globalOption);
}

TEST(RegistryTest, DuplicatesKeepOrderAndRemoveComparesPointers) {
  const auto registry = Registry::instance();
  // Held by pointer so that it can be destroyed before the second option, which a local object
  // declared earlier could not be.
  auto first = std::make_unique<OptionBase>("RegTest/Same", 1);
  const OptionBase second("REGTEST/same", 2);
  auto found = registry->find("regtest/SAME");
  ASSERT_EQ(found.size(), 2u);
  // Options sharing a name are listed in the order in which they were constructed.
  EXPECT_EQ(found[0], first.get());
  EXPECT_EQ(found[1], &second);

  // A copy registers under all names as well, then leaves only its own entries.
  {
    const OptionBase copy(second);
    // Two originals and the copy make three. After the block and the reset of the first, one entry
    // must remain, which shows that each destructor removed only its own pointer.
    EXPECT_EQ(registry->find("RegTest/Same").size(), 3u);
  }
  first.reset();
  found = registry->find("RegTest/Same");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], &second);
  EXPECT_TRUE(registry->find("RegTest/Nothing").empty());
  // Null pointers must be accepted quietly; the test only needs both calls to return.
  registry->add(nullptr);
  registry->remove(nullptr);
}

TEST(RegistryTest, NonAsciiBytesAreDifferentNames) {
  const OptionBase lower("RegTest/\xc3\xa9t\xc3\xa9", 1);
  // The ASCII letters differ in case but the other bytes are identical, so the name is found. The
  // next lookup has byte 89 in place of a9 and must find nothing.
  EXPECT_EQ(Registry::instance()->find("REGTEST/\xc3\xa9T\xc3\xa9").size(), 1u);
  EXPECT_TRUE(Registry::instance()->find("RegTest/\xc3\x89t\xc3\x89").empty());
}

TEST(RegistryTest, PrefixSearchMatchesTheRegisteredSpelling) {
  const OptionBase a("PrefTest/Alpha", 1);
  const OptionBase b("PrefTest/Beta", 2);
  const OptionBase c("PrefTestX", 3);
  const auto found = Registry::instance()->findWithPrefix("PrefTest/");
  // The options are const objects while the registry hands out non-const pointers, hence the casts
  // for the comparison.
  EXPECT_EQ(found, (std::vector<OptionBase*>{const_cast<OptionBase*>(&a), const_cast<OptionBase*>(&b)}));
  // Unlike find, the prefix search respects case.
  EXPECT_TRUE(Registry::instance()->findWithPrefix("preftest/").empty());
  // Without the slash the prefix also covers "PrefTestX", so the count rises from two to three.
  EXPECT_EQ(Registry::instance()->findWithPrefix("PrefTest").size(), 3u);
}

// Counts validations; may look options up in the registry from inside validate.
class CountingOption : public OptionBase {
 public:
  CountingOption(std::vector<S> names, bool fail) : OptionBase(std::move(names), OptionValue(0)), fail_(fail) {}
  void validate(const OptionsMap&) const override {
    ++calls;
    // Registry::validate calls this method, so the lookup must return instead of deadlocking.
    EXPECT_FALSE(Registry::instance()->find(name()).empty());  // re-enters the registry lock
    if (fail_) QV_THROW(optionFailure(name()) << exception::ErrMessage("refused"));
  }
  // Mutable because validate is const and the options in the test are const objects.
  mutable int calls = 0;

 private:
  bool fail_;
};

TEST(RegistryTest, ValidateWalksThePresentNamesAndStopsAtTheFirstFailure) {
  const CountingOption a({"ValTest/A", "ValTest/A2"}, false);
  const CountingOption b({"ValTest/B"}, true);
  const CountingOption c({"ValTest/C"}, false);
  const auto registry = Registry::instance();

  registry->validate(OptionsMap());
  // With no name set in the map, no option is validated at all.
  EXPECT_EQ(a.calls + b.calls + c.calls, 0);

  OptionsMap m;
  // Both names of the first option are set, one in another case, so a single pass validates it
  // twice.
  m["valtest/a"] = 1;
  m["ValTest/A2"] = 1;
  registry->validate(m);
  EXPECT_EQ(a.calls, 2);  // once per present name

  m["ValTest/B"] = 1;
  m["ValTest/C"] = 1;
  const auto caught = catchOptionFailure([&] { registry->validate(m); });
  EXPECT_EQ(caught.message, "refused");
  EXPECT_EQ(b.calls, 1);
  // The second option throws before the third one's turn, so the third is never called.
  EXPECT_EQ(c.calls, 0);
}

TEST(RegistryTest, ConcurrentRegistrationAndLookup) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int k = 0; k < 200; ++k) {
        // Each pass registers, looks up and unregisters one option, 800 times over the four
        // threads. Every thread keeps to its own name, so the lookup cannot be satisfied by
        // another thread's entry.
        const OptionBase o("ThreadTest/" + std::to_string(t), k);
        EXPECT_FALSE(Registry::instance()->find(o.name()).empty());
      }
    });
  // All threads must have finished before the registry is checked for leftovers, and destroying a
  // joinable std::thread would terminate the program.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(Registry::instance()->find("ThreadTest/" + std::to_string(t)).empty());
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv
