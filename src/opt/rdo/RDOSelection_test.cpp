// Tests of what an OCBA pass ranks and counts: the order of the selection (least infeasible
// first, then the reduced objective, ties on the design vector, NaN last), the allowance map
// keyed by design, and the pass's screening of cheap constraints.

#include "opt/rdo/RDOSelection.h"

#include "opt/rdo/RDOArchive.h"
#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::noConstraints;
using testing::vec;

// One cheap constraint c in [0, 1] (tolerance 0) and the given cheap objectives.
std::shared_ptr<RDOArchiveEntry> cheapEntry(const Eigen::VectorXd& x, double c, const Eigen::VectorXd& f = {}) {
  // With bounds 0 and 1 and no tolerance, a value c in [0, 1] ranks as feasible. Leaving f out
  // gives an entry without cheap objectives, whose key then has objective 0.
  auto data = std::make_shared<CheapConstraintsData>(std::vector<double>{0.0}, std::vector<double>{1.0}, 0.0);
  return std::make_shared<RDOArchiveEntry>(x, f, Eigen::VectorXd::Zero(f.size()), vec({c}), vec({0.0}),
                                           noConstraints(), 0, false, data, nullptr);
}

// Lists the designs in ranking order, so that a test compares vectors and not entry pointers.
std::vector<Eigen::VectorXd> designsOf(const RDOSelectionSet& set) {
  std::vector<Eigen::VectorXd> result;
  for (const auto& e : set.entries()) result.push_back(e->design());
  return result;
}

// The values 0.5, 0.2 and 0.9 all lie within the bounds and there are no objectives, so the three
// keys are equal and the design alone decides. Equal keys must not make the set drop an entry.
TEST(RDOSelectionSet, FeasibleEntriesWithoutObjectivesAreAllKeptInDesignOrder) {
  RDOSelectionSet set(RDOArchiveEntryCustomComparator(nullptr, nullptr));
  set.insert(cheapEntry(vec({2, 0}), 0.5));
  set.insert(cheapEntry(vec({1, 5}), 0.2));
  set.insert(cheapEntry(vec({1, 3}), 0.9));
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(designsOf(set), (std::vector<Eigen::VectorXd>{vec({1, 3}), vec({1, 5}), vec({2, 0})}));
}

// Designs 4, 5, 1 and 3 are feasible and come first: 4 and 5 tie on objective 1 and fall back to
// the design, 1 follows with objective 4, and the NaN of 3 goes last among them. Designs 2 and 0
// follow by violation, 0.5 before 2, although their objectives -5 and -10 are the smallest.
TEST(RDOSelectionSet, LeastInfeasibleFirstThenTheObjectiveThenNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RDOSelectionSet set(RDOArchiveEntryCustomComparator(makeAnchorReduction(0, 1), nullptr));
  set.insert(cheapEntry(vec({0}), 3.0, vec({-10})));  // violation 2
  set.insert(cheapEntry(vec({1}), 0.5, vec({4})));
  set.insert(cheapEntry(vec({2}), 1.5, vec({-5})));  // violation 0.5
  set.insert(cheapEntry(vec({3}), 0.5, vec({nan})));
  set.insert(cheapEntry(vec({4}), 0.1, vec({1})));
  set.insert(cheapEntry(vec({5}), 0.7, vec({1})));
  EXPECT_EQ(designsOf(set), (std::vector<Eigen::VectorXd>{vec({4}), vec({5}), vec({1}), vec({3}), vec({2}),
                                                          vec({0})}));
  set.erase(0);
  EXPECT_EQ(set.at(0)->design(), vec({5}));
}

// Two separate entries with design (1, 2) share one map key, whatever their constraint values; the
// longer design (1, 2, 0) gets its own.
TEST(RDOReplicationAllowance, OneAllowancePerDesign) {
  RDOReplicationAllowance allowance;
  const auto a = cheapEntry(vec({1, 2}), 0.5), sameDesign = cheapEntry(vec({1, 2}), 0.7);
  const auto other = cheapEntry(vec({1, 2, 0}), 0.5);
  allowance[a] = 3;
  EXPECT_EQ(allowance.count(sameDesign), 1u);
  EXPECT_EQ(allowance.count(other), 0u);
  allowance[other] = 1;
  EXPECT_EQ(allowance.size(), 2u);
}

// The values 2.0 and -0.5 miss the bounds 0 and 1 on either side by far more than the tolerance
// 0.01, so neither entry passes the screening.
TEST(RDOArchiveOCBA, EveryEntryFailingItsCheapConstraintsGivesInfeasibility) {
  auto cheap = std::make_shared<CheapConstraintsData>(std::vector<double>{0.0}, std::vector<double>{1.0}, 0.01);
  RDOArchive archive(1, 1, 0, false, noConstraints(), cheap, std::make_shared<RDOArchiveEntryConfig>(nullptr));
  archive.findOrInsert(vec({0}), Eigen::VectorXd(), Eigen::VectorXd(), vec({2.0}), vec({0.0}));
  archive.findOrInsert(vec({1}), Eigen::VectorXd(), Eigen::VectorXd(), vec({-0.5}), vec({0.0}));
  RDOSelectionSet selection(RDOArchiveEntryCustomComparator(makeAnchorReduction(0, 1), nullptr));
  RDOArchive::CandidateList candidates;
  auto config = std::make_shared<RDOArchive::Config>(nullptr);
  // Starts at another mode, so that the check below shows runOCBA writing the argument as well as
  // returning the result.
  EnumWrapper<RDOModeOCBAEnum> mode = RDOModeOCBAEnum::NORMAL;
  EXPECT_EQ(archive.runOCBA(mode, makeAnchorReduction(0, 1), candidates, selection, config, nullptr).value(),
            RDOModeOCBAEnum::INFEASIBILITY);
  EXPECT_EQ(mode.value(), RDOModeOCBAEnum::INFEASIBILITY);
  EXPECT_TRUE(candidates.empty());
  EXPECT_TRUE(selection.empty());
  // Screening only keeps entries out of the pass; the archive still holds both.
  EXPECT_EQ(archive.snapshot().size(), 2u);
}

}  // namespace
}  // namespace opt
}  // namespace qx
