/*
 * Pins down the base class of the design techniques through a small subclass whose points are set
 * by hand, so no sampling algorithm affects the results. The tests go through the public calls for
 * bounds, sample size, options and logger, and reach the protected duplicate filter through a
 * forwarding method. They fix the exact JSON, error and warning texts, so rewording any of these
 * breaks them. The last tests cover the frozen-bounds check and the factory's answer for a type it
 * cannot make.
 */
#include "anvil/doe/framework/Technique.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>

#include "anvil/doe/framework/SequentialTechnique.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

struct Messages : qx::LoggerInterface {
  std::vector<std::pair<int, std::string>> got;
  void log(int level, const std::string& text) override { got.emplace_back(level, text); }
};

// Returns a fixed list of points and lets the test call the protected helpers.
class FixedPoints : public TechniqueTraits<Technique, TechniqueType::LHS> {
 public:
  PointRows fixed;
  // A non-null record means that only the budget is asked for: the count goes into it and no table
  // is built. The 5 written here is what the budget test expects back.
  PointTablePtr getPoints(IdleLoop* idle) override {
    if (idle) {
      idle->nDoe = 5;
      return nullptr;
    }
    return PointTablePtr(new PointTable(fixed));
  }
  std::unique_ptr<PointRows> unique(const PointRows& p, bool limits) {
    return std::unique_ptr<PointRows>(
        new PointRows(keepUniquePoints(PointTablePtr(new PointTable(p)), limits)->toRows()));
  }
};

TEST(TechniqueBase, BudgetRecordAsJson) {
  Technique::IdleLoop idle;
  idle.nDoe = 5;
  // The external count is printed as a flag, not a number: 0 gives false here, and 7 gives true
  // below.
  EXPECT_EQ(idle.dump(), "{\"_details\":{\"DoE\":{\"N_doe\":5,\"fixed_externally\":false}}}");
  idle.nTrain = 3;
  idle.fixedExternally = 7;
  EXPECT_EQ(idle.dump(),
            "{\"_details\":{\"Adaptive\":{\"N_train\":3},\"DoE\":{\"N_doe\":5,\"fixed_externally\":true}}}");
  idle.nDoe = 0xFFFFFFFFull;  // the low 32 bits, written signed
  EXPECT_NE(idle.dump().find("\"N_doe\":-1"), std::string::npos);
}

TEST(TechniqueBase, EmptyBoxIsRefusedAndBudgetCarriesRequestedCount) {
  FixedPoints t;
  // No variable is the caller's mistake: the argument error, not an internal failure.
  for (const auto& call : std::vector<std::function<void()>>{[&] { t.generate(); }, [&] { t.estimateBudget(); }}) {
    // Only the argument error is caught, so an exception of another type escapes and also fails
    // the test.
    try {
      call();
      ADD_FAILURE() << "an empty box was accepted";
    } catch (const toolbox::exception::WrongArgumentException& e) {
      EXPECT_STREQ(e.what(), "Design space dimensionality should be greater than zero!");
    }
  }
  t.setBounds({{0.0, 1.0}});
  t.setSampleSize(9);
  const auto idle = t.estimateBudget();
  // The technique's own count and the requested 9 travel in separate fields; neither overwrites
  // the other.
  EXPECT_EQ(idle.nDoe, 5u);
  EXPECT_EQ(idle.fixedExternally, 9u);
}

TEST(TechniqueBase, SetOptionReplacesRegardlessOfCase) {
  FixedPoints t;
  t.setOption("/QXDOE/Seed", "1");
  t.setOption("/qxdoe/SEED", "2");
  // The longer name must make a second entry, which shows that whole names are compared, not
  // prefixes.
  t.setOption("/QXDOE/Seed2", "3");
  ASSERT_EQ(t.options().size(), 2u);
  // Replacing changes the value but keeps the first spelling of the key.
  EXPECT_EQ(t.options().begin()->first, "/QXDOE/Seed");
  EXPECT_EQ(std::get<std::string>(t.options().begin()->second), "2");
}

TEST(TechniqueBase, DuplicatesRemovedInGenerationOrderWithWarning) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    PointRows in;
    bool limits;
    const char* kinds;
    size_t kept;
  } cases[] = {
      {{{1, 2}, {1, 2}, {0, 5}}, true, nullptr, 2},
      {{{1, 2}, {1, 2}, {0, 5}}, false, nullptr, 3},  // no kinds given: continuous, kept
      {{{1, 2}, {1, 2}, {0, 5}}, false, "[Integer, Continuous]", 3},
      {{{1, 2}, {1, 2}, {0, 5}}, false, "[Integer, Discrete]", 2},
      {{{nan, 2}, {nan, 2}, {nan, 3}}, true, nullptr, 2},  // NaN equals NaN
      {{{nan, 2}, {1, 2}}, true, nullptr, 2},              // a NaN never equals a number
  };
  for (const auto& c : cases) {
    FixedPoints t;
    if (c.kinds) t.setOption("/QXDOE/VariablesType", c.kinds);
    const auto out = t.unique(c.in, c.limits);
    ASSERT_EQ(out->size(), c.kept);
  }
  FixedPoints t;
  Messages log;
  t.setLogger(&log, 0);
  t.setSampleSize(3);
  const auto out = t.unique({{1, 2}, {1, 2}, {0, 5}}, true);
  // Three points were requested and two remain after filtering, which is what triggers the
  // warning.
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0], (Point{1, 2}));
  EXPECT_EQ((*out)[1], (Point{0, 5}));
  ASSERT_EQ(log.got.size(), 1u);
  // Level 2 is Warn in the LogLevel enumeration.
  EXPECT_EQ(log.got[0].first, 2);
  EXPECT_EQ(log.got[0].second,
            "`LHS` technique generated 2 unique points due to algorithm limitations, 3 points were requested.");
  // No requested count, no warning; a logger level above the message's drops it.
  FixedPoints quiet;
  Messages none;
  quiet.setLogger(&none, 0);
  quiet.unique({{1, 2}, {1, 2}}, true);
  quiet.setSampleSize(3);
  quiet.setLogger(&none, 3);
  quiet.unique({{1, 2}, {1, 2}}, true);
  EXPECT_TRUE(none.got.empty());
}

TEST(TechniqueBase, FrozenBounds) {
  EXPECT_TRUE(Technique::isFrozen(1.0, 1.0));
  // The doubles differ by about 1.2e-10, which is negligible beside 1e6, while a similar gap above
  // zero in the next check leaves the variable free.
  EXPECT_TRUE(Technique::isFrozen(1e6, 1e6 + 1e-10));
  EXPECT_FALSE(Technique::isFrozen(0.0, 1e-10));
  EXPECT_FALSE(Technique::isFrozen(0.0, std::numeric_limits<double>::quiet_NaN()));
}

TEST(TechniqueFactory, UnknownTypesGiveNull) {
  // ISE has an enumerator and an option word but no factory entry, so make returns null instead of
  // throwing.
  EXPECT_EQ(TechniqueFactory::make(TechniqueType::ISE, TechniqueArguments()), nullptr);
  EXPECT_FALSE(TechniqueFactory::has(TechniqueType::ISE));
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
