// Tests of the robust design archive: registration of designs, statistical comparison,
// the collection of the entries no other one surely beats, the regulator change and the
// neighbour queries.

#include "opt/rdo/RDOArchive.h"

#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::vec;
const double kInf = testing::kRDOInfinity;

using testing::noConstraints;

// The null list selects the constructor that takes one, so the record keeps its default tolerances
// and no OptionsList is built over the process-wide registry.
std::shared_ptr<const RDOArchiveEntryConfig> entryConfig() { return std::make_shared<RDOArchiveEntryConfig>(nullptr); }

// Two variables, the given objective counts, no cheap constraints.
RDOArchive archiveOf(int expensive, int cheap, std::shared_ptr<RDOConstraintsData> data = noConstraints()) {
  return RDOArchive(2, expensive, cheap, false, std::move(data),
                    std::make_shared<CheapConstraintsData>(std::vector<double>(), std::vector<double>(), 0.0),
                    entryConfig());
}

// Registers x, or returns the entry already held for it. The third argument is a zero vector as
// long as cheapF, so the default cheapF passes four empty vectors, which fits an archive without
// cheap objectives and cheap constraints.
RDOArchive::EntryPtr add(RDOArchive& archive, const Eigen::VectorXd& x, const Eigen::VectorXd& cheapF = {}) {
  return archive.findOrInsert(x, cheapF, Eigen::VectorXd::Zero(cheapF.size()), Eigen::VectorXd(), Eigen::VectorXd());
}

TEST(RDOArchive, RegistrationSharesOneEntryPerDesign) {
  auto archive = archiveOf(1, 0);
  const auto first = add(archive, vec({1, 2}));
  EXPECT_EQ(add(archive, vec({1, 2})), first);
  // A single stored design has no partner, so the minimum stays infinite; the repeated lookup must
  // not count as a distance of zero.
  EXPECT_EQ(archive.distanceCount(), 0);
  EXPECT_EQ(archive.minimalDistance(), kInf);
  // Designs match within a tolerance, not bit by bit: a shift of 1e-13 still finds the first
  // entry, while 1e-11 makes a new one.
  EXPECT_EQ(add(archive, vec({1 + 1e-13, 2})), first);
  const auto near = add(archive, vec({1 + 1e-11, 2}));
  EXPECT_NE(near, first);
  EXPECT_EQ(archive.size(), 2u);
  const auto far = add(archive, vec({4, 6}));
  // Three designs give two distances, one for each design added after the first.
  EXPECT_EQ(archive.distanceCount(), 2);
  EXPECT_NEAR(archive.minimalDistance(), 1e-11, 1e-15);
  // Mean of 1e-11 and the distance 5 from (4, 6) to its nearest design.
  EXPECT_NEAR(archive.meanDistance(), (5 + 1e-11) / 2, 1e-9);
  EXPECT_THROW(add(archive, vec({1})), Exception);

  EXPECT_EQ(archive.nearest(vec({3.9, 6})).first, far);
  // The design at the query point itself is skipped, and the second argument limits the search
  // radius: the neighbour at distance 5 is found within 100 but not within 1.
  const auto other = archive.nearestOther(vec({4, 6}), 100);
  ASSERT_TRUE(other.first);
  EXPECT_NE(other.first, far);
  EXPECT_NEAR(other.second, 5, 1e-9);
  EXPECT_EQ(archive.nearestOther(vec({4, 6}), 1).first, nullptr);
  std::vector<RDOArchive::EntryPtr> visited;
  // (4, 6) lies inside the box of half-width 4.5 around (1, 2) but not in the ball.
  archive.visitNeighbours(vec({1, 2}), 4.5, [&](const RDOArchive::EntryPtr& e) { visited.push_back(e); });
  // The two visited entries are (1, 2) itself and its close twin; (4, 6) is off by only 3 and 4
  // per coordinate, yet 5 away.
  EXPECT_EQ(visited.size(), 2u);
  EXPECT_EQ(std::count(visited.begin(), visited.end(), far), 0);
}

TEST(RDOArchive, StatisticalComparison) {
  auto archive = archiveOf(1, 0);
  const auto a = add(archive, vec({0, 0}));
  const auto b = add(archive, vec({1, 0}));
  const auto c = add(archive, vec({2, 0}));
  // The error follows from the spread: the squared deviations of 1 and 3 from 2 average 1, and the
  // root of 1/2 for two samples is 0.707. Means 2 and 3 are thus too close to rank, whereas 2 and
  // 10 are clearly apart.
  for (double s : {1.0, 3.0}) a->sample()->addSample(vec({s}), Eigen::VectorXd());   // 2 ± 0.707
  for (double s : {2.0, 4.0}) b->sample()->addSample(vec({s}), Eigen::VectorXd());   // 3 ± 0.707
  for (double s : {9.0, 11.0}) c->sample()->addSample(vec({s}), Eigen::VectorXd());  // 10 ± 0.707
  EXPECT_EQ(archive.compareEntries(*a, *b), 0);
  EXPECT_EQ(archive.compareEntries(*b, *a), 0);
  EXPECT_EQ(archive.compareEntries(*a, *c), -1);
  EXPECT_EQ(archive.compareEntries(*c, *a), 1);

  // The stale 7 shows that the output list is cleared even when there is nothing to compare with.
  std::vector<size_t> beaten = {7};
  EXPECT_EQ(archive.collectDominated(*a, {}, beaten), -1);
  EXPECT_TRUE(beaten.empty());
  // The list receives positions in the given entries, not designs: b at 0 is undecided, c at 1 is
  // beaten.
  EXPECT_EQ(archive.collectDominated(*a, {b, c}, beaten), -1);
  EXPECT_EQ(beaten, std::vector<size_t>{1});
  EXPECT_EQ(archive.collectDominated(*c, {a, b}, beaten), 1);
  EXPECT_EQ(archive.collectDominated(*b, {a}, beaten), 0);

  RDOArchive::EntryList front;
  archive.collectNonDominated(front);
  ASSERT_EQ(front.size(), 2u);
  EXPECT_EQ(std::count(front.begin(), front.end(), c), 0);

  // The list still holds two entries from the previous call, so an empty archive must clear it.
  auto empty = archiveOf(1, 0);
  empty.collectNonDominated(front);
  EXPECT_TRUE(front.empty());
}

TEST(RDOArchive, IncomparableFeasibleEntriesBothStay) {
  auto archive = archiveOf(0, 2);
  // Each of these is better in one objective and worse in the other, so neither can remove the
  // other.
  const auto left = add(archive, vec({0, 0}), vec({0, 1}));
  const auto right = add(archive, vec({1, 0}), vec({1, 0}));
  add(archive, vec({2, 0}), vec({2, 2}));  // beaten by both
  RDOArchive::EntryList front;
  archive.collectNonDominated(front);
  ASSERT_EQ(front.size(), 2u);
  EXPECT_NE(std::find(front.begin(), front.end(), left), front.end());
  EXPECT_NE(std::find(front.begin(), front.end(), right), front.end());

  // Surely feasible entries of a problem without objectives compare equal.
  auto cheapOnly = RDOArchive(
      1, 0, 0, false, noConstraints(),
      std::make_shared<CheapConstraintsData>(std::vector<double>{0}, std::vector<double>{1}, 0.0), entryConfig());
  const auto p = cheapOnly.findOrInsert(vec({0}), Eigen::VectorXd(), Eigen::VectorXd(), vec({0.2}), vec({0}));
  const auto q = cheapOnly.findOrInsert(vec({1}), Eigen::VectorXd(), Eigen::VectorXd(), vec({0.8}), vec({0}));
  // The value 2 lies outside the bounds 0 and 1, so this entry loses to p, whose 0.2 lies inside.
  const auto r = cheapOnly.findOrInsert(vec({2}), Eigen::VectorXd(), Eigen::VectorXd(), vec({2}), vec({0}));
  EXPECT_EQ(cheapOnly.compareEntries(*p, *q), 0);
  EXPECT_EQ(cheapOnly.compareEntries(*p, *r), -1);
  cheapOnly.collectNonDominated(front);
  EXPECT_EQ(front.size(), 2u);
}

TEST(RDOArchive, RegulatorChangeRefreshesTheSamples) {
  auto data = std::make_shared<RDOConstraintsData>(std::vector<double>{1}, std::vector<double>{kInf}, 0.0,
                                                   std::vector<double>{0.1}, 0.1, 0.01);
  auto archive = archiveOf(1, 0, data);
  const auto entry = add(archive, vec({0, 0}));
  // The raw values lie on both sides of the lower bound 1.
  for (double raw : {0.9, 1.1, 1.3}) entry->sample()->addSample(vec({0}), vec({raw}));
  const double before = entry->sample()->means(false)[1];
  EXPECT_TRUE(archive.setRegulator(1.0));
  // The requested 1.0 is capped at a quarter of the square root of 2, and the stored means must
  // follow the new regulator.
  EXPECT_EQ(data->regulator(), 0.35355339059327373);
  EXPECT_NEAR(data->switchPoint(), 0.465614929726356, 1e-14);
  EXPECT_NE(entry->sample()->means(false)[1], before);
  // The same request is capped to the value already in force, so nothing changes and the result is
  // false. A request of 0.0 is raised to 0.01, which is a change again.
  EXPECT_FALSE(archive.setRegulator(1.0));
  EXPECT_TRUE(archive.setRegulator(0.0));
  EXPECT_EQ(data->regulator(), 0.01);
  auto plain = archiveOf(1, 0);
  add(plain, vec({0, 0}));
  EXPECT_FALSE(plain.setRegulator(0.2));
}

}  // namespace
}  // namespace opt
}  // namespace qx
