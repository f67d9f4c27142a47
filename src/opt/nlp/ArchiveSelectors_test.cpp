#include "opt/nlp/ArchiveSelectors.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/LightDesignArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;
constexpr double M = kOptimizerInfinity;

// An adapter whose rewriting of archive entries the test chooses: it refuses entries whose
// first coordinate is negative and adds 100 to the first objective value of the others.
class Rewriting : public testing::FakeMOPAdapter {
 public:
  Rewriting() : FakeMOPAdapter(vec({-10, -10}), vec({10, 10})) {}
  bool adaptArchiveEntry(DesignArchiveEntry& entry) override {
    ++calls;
    if (entry.x.size() == 0 || entry.x[0] < 0) return false;
    if (entry.f.size() > 0) entry.f[0] += 100;
    return true;
  }
  int calls = 0;
};

class Recorder : public DesignArchiveSelectorInterface, public DesignArchiveVisitorInterface {
 public:
  double score(const DesignArchiveEntry& entry, bool feasible) override {
    flags.push_back(feasible);
    return score(entry);
  }
  double score(const DesignArchiveEntry& entry) override {
    seen.push_back(entry);
    return entry.f[0];
  }
  void visit(const DesignArchiveEntry& entry, bool feasible) override {
    flags.push_back(feasible);
    visit(entry);
  }
  void visit(const DesignArchiveEntry& entry) override { seen.push_back(entry); }
  std::vector<bool> flags;
  std::vector<DesignArchiveEntry> seen;
};

DesignArchiveEntry entry(const Eigen::VectorXd& x, const Eigen::VectorXd& f) {
  return DesignArchiveEntry(x, f, Eigen::VectorXd());
}

TEST(ArchiveSelectors, WrappersPassRewrittenCopiesAndTheFlagOn) {
  Rewriting adapter;
  auto inner = std::make_shared<Recorder>();
  ArchiveSelector selector(&adapter, inner);
  ArchiveVisitor visitor(&adapter, inner);
  const DesignArchiveEntry accepted = entry(vec({1, 2}), vec({3}));
  const DesignArchiveEntry refused = entry(vec({-1, 2}), vec({3}));

  EXPECT_EQ(selector.score(accepted, false), 103.0);
  EXPECT_EQ(selector.score(accepted), 103.0);
  EXPECT_EQ(selector.score(refused, true), M);
  EXPECT_EQ(selector.score(refused), M);
  visitor.visit(accepted, true);
  visitor.visit(refused, true);
  visitor.visit(accepted);
  // The inner objects saw three accepted copies, the flags unchanged; the entries handed in
  // are not touched.
  EXPECT_EQ(inner->flags, (std::vector<bool>{false, true}));
  ASSERT_EQ(inner->seen.size(), 4u);
  for (const DesignArchiveEntry& e : inner->seen) EXPECT_EQ(e.f[0], 103.0);
  EXPECT_EQ(accepted.f[0], 3.0);
}

TEST(ArchiveSelectors, TheScalarizedAnchorScoresFeasibleEntriesByTheirObjective) {
  Rewriting adapter;
  ScalarizedAnchorArchiveSelector selector(&adapter);
  EXPECT_EQ(selector.score(entry(vec({1, 0}), vec({-5, 7})), true), 95.0);
  EXPECT_EQ(selector.score(entry(vec({1, 0}), vec({-5, 7})), false), M);
  EXPECT_EQ(selector.score(entry(vec({-1, 0}), vec({-5})), true), M);
  // An infeasible entry is refused before the adapter is asked.
  EXPECT_EQ(adapter.calls, 2);
}

TEST(ArchiveSelectors, TheOptimalSetHoldsTheAnchorsAndTheNonDominatedDesigns) {
  Rewriting adapter;
  ArchiveOptimalSelector empty(&adapter);
  EXPECT_FALSE(empty.optimalSet());
  empty.visit(entry(vec({-1, 0}), vec({1, 1})), true);  // refused
  empty.visit(entry(vec({1, 0}), vec({1, 1})), false);  // infeasible
  EXPECT_FALSE(empty.optimalSet());

  // Two objectives (after rewriting: 100 + f0, f1): (1, 0) and (0, 1) are non-dominated
  // and the anchors; (2, 2) is dominated.
  ArchiveOptimalSelector selector(&adapter);
  selector.visit(entry(vec({1, 0}), vec({1, 0})), true);
  selector.visit(entry(vec({2, 2}), vec({2, 2})), true);
  selector.visit(entry(vec({0, 1}), vec({0, 1})), true);
  const auto set = selector.optimalSet();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size(), 2);
  DesignArchiveEntry found;
  EXPECT_TRUE(set->findPoint(found, DesignArchiveEntry(vec({1, 0}))));
  EXPECT_EQ(found.f, vec({101, 0}));
  EXPECT_TRUE(set->findPoint(found, DesignArchiveEntry(vec({0, 1}))));
  EXPECT_FALSE(set->findPoint(found, DesignArchiveEntry(vec({2, 2}))));
  // The set can be asked for again.
  EXPECT_EQ(selector.optimalSet()->size(), 2);
}

TEST(ArchiveSelectors, AnAnchorThatReceivedNoEntryIsLeftOut) {
  Rewriting adapter;
  // The second objective never falls below the placeholder value, so its anchor has no
  // coordinates; the set holds the one real design.
  ArchiveOptimalSelector selector(&adapter);
  selector.visit(entry(vec({1, 0}), vec({1, M})), true);
  std::shared_ptr<LightDesignArchive> set;
  ASSERT_NO_THROW(set = selector.optimalSet());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->dimension(), 2);
  DesignArchiveEntry found;
  EXPECT_TRUE(set->findPoint(found, DesignArchiveEntry(vec({1, 0}))));
  EXPECT_EQ(set->size(), 1);
}

TEST(ArchiveSelectors, TolerancesDropDesignsThatCoincideWithOnesInTheSet) {
  Rewriting adapter;
  const Eigen::VectorXd tolerances = vec({1, 1});
  // A and B are the anchors; C is non-dominated, no anchor, and lies within (0.3, 0.4) of A
  // in the objectives.
  const auto run = [&](const Eigen::VectorXd* t, const double* factor) {
    ArchiveOptimalSelector selector(&adapter, t, factor);
    selector.visit(entry(vec({0, 1}), vec({0, 10})), true);
    selector.visit(entry(vec({1, 0}), vec({10, 0})), true);
    selector.visit(entry(vec({0.1, 0.9}), vec({0.3, 9.6})), true);
    return selector.optimalSet()->size();
  };
  const double narrow = 0.2;
  EXPECT_EQ(run(nullptr, nullptr), 3);
  EXPECT_EQ(run(&tolerances, nullptr), 2);  // factor 0.5: C coincides with A
  EXPECT_EQ(run(&tolerances, &narrow), 3);
}

}  // namespace
}  // namespace qx::opt
