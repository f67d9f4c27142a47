/*
 * Checks the archive visitors, the entry transformers and the candidate and best-design selection
 * on small two-dimensional archives whose expected results can be worked out by hand. Two helpers
 * build an archive from points and read its designs back, and a third builds a solution tree from
 * keys and payloads. Most cases walk a source archive with a visitor and then read the visitor's
 * totals or the target's size. Others call visit or transform directly, to feed an entry of the
 * wrong shape or to inspect a single result.
 */
#include "opt/sbo/SBOVisitors.h"

#include "opt/common/DecisionTree.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/problem/CoordinatesRescalingWrapper.h"
#include "opt/sbo/SBOTestSupport.h"
#include "opt/sbo/LinearCriterion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {
namespace {

using PI = ProbabilityImprovement;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Undefined designs are allowed, so points with NaN coordinates can be stored. The result of
// insert is ignored, so a test relying on the number of points should check the size.
std::shared_ptr<LightDesignArchive> archiveOf(const std::vector<Eigen::Vector2d>& points, int32_t capacity = 100) {
  auto a = std::make_shared<LightDesignArchive>(2, true, capacity, 10);
  for (const auto& p : points) {
    DesignArchiveEntry e(p);
    a->insert(e);
  }
  return a;
}

std::vector<Eigen::VectorXd> designsOf(const LightDesignArchive& a) {
  std::vector<Eigen::VectorXd> out;
  DesignArchiveEntry e;
  // getEntry answers false past the last index, which ends the loop.
  for (int32_t i = 0; a.getEntry(i, e); ++i) out.push_back(e.x);
  return out;
}

TEST(SBOVisitors, BoxCount) {
  const Eigen::VectorXd lower = Eigen::Vector2d(0, 0), upper = Eigen::Vector2d(2, 2),
                        centre = Eigen::Vector2d(1.5, 1.5);
  const double half = 0.5;
  auto a = archiveOf({{0, 0}, {1, 1}, {2, 2}, {2.5, 1}, {1.2, 1.9}});
  // The centre is given but the half-width is null, so the cube must be ignored and only (2.5, 1)
  // falls outside the box.
  PI::BoxCountVisitor plain(lower, upper, &centre, nullptr);
  a->accept(&plain);
  EXPECT_EQ(plain.count(), 4);
  // The cube is [1, 2] in both coordinates, which removes (0, 0) from the four designs of the box.
  PI::BoxCountVisitor both(lower, upper, &centre, &half);
  a->accept(&both);
  EXPECT_EQ(both.count(), 3);  // (1, 1) and (2, 2) on the cube's faces, (1.2, 1.9)
  EXPECT_FALSE(both.countEntry(DesignArchiveEntry(Eigen::Vector2d(kNaN, 1))));
  // Three coordinates against bounds of two: a wrong length is outside, not an error.
  EXPECT_FALSE(both.countEntry(DesignArchiveEntry(Eigen::VectorXd::Ones(3))));
}

TEST(SBOVisitors, CopyKeepsTheNearestOutsideAndFills) {
  auto source = archiveOf({{0.5, 0.5}, {3, 0}, {0, 4}, {5, 5}, {-1, 0.5}, {2, 2.5}, {kNaN, 0.5}});
  auto all = std::make_shared<LightDesignArchive>(2, true, 100, 10);
  PI::CopyVisitor everything(all, nullptr, nullptr, false);
  source->accept(&everything);
  // Without bounds nothing is tested, so the NaN design is copied too.
  EXPECT_EQ(all->size(), source->size());

  // Box [0, 1]²: one inside; the outside ones by distance to (0.5, 0.5): (−1, 0.5) 1.5,
  // (2, 2.5) 2.5, (3, 0) ... only the two nearest are kept; the NaN design is outside.
  const Eigen::VectorXd lower = Eigen::Vector2d(0, 0), upper = Eigen::Vector2d(1, 1);
  auto target = std::make_shared<LightDesignArchive>(2, 100, 10);
  PI::CopyVisitor box(target, &lower, &upper, true);
  source->accept(&box);
  EXPECT_EQ(target->size(), 1);
  // Two are kept because a design has two coordinates. (3, 0) just misses: its distance is the
  // root of 2.5² + 0.5², about 2.55, against 2.5 for (2, 2.5).
  ASSERT_EQ(box.nearest().size(), 2u);
  EXPECT_EQ(box.nearest().begin()->second.x, Eigen::Vector2d(-1, 0.5));
  EXPECT_EQ(std::next(box.nearest().begin())->second.x, Eigen::Vector2d(2, 2.5));
  box.fill(1);  // not above the target's size: nothing
  EXPECT_EQ(target->size(), 1);
  // The target holds one design, so both recorded ones are needed to reach three.
  box.fill(3);
  EXPECT_EQ(target->size(), 3);

  // A full target counts the refusals.
  auto tiny = std::make_shared<LightDesignArchive>(2, 1, 10);
  PI::CopyVisitor full(tiny, nullptr, nullptr, false);
  archiveOf({{0, 0}, {1, 1}, {2, 2}})->accept(&full);
  EXPECT_EQ(tiny->size(), 1);
  // The capacity is 1: the first design fills the archive and the other two are counted.
  EXPECT_EQ(full.rejected(), 2);
}

TEST(SBOVisitors, CopiesTheDesignsOfAScaledBox) {
  static const auto registry = std::make_shared<const Registry>(ProbabilityImprovement::registerOptions);
  const std::string p = ProbabilityImprovement::kPrefix;
  const Eigen::VectorXd lower = Eigen::Vector2d(0, 0), upper = Eigen::Vector2d(1, 1);
  auto source = archiveOf({{0.5, 0.5}, {1.2, 0.5}, {1.6, 1.6}, {-0.4, 0}});
  // The wider the scale, the more designs fall in the box. At 0.5 only (0.5, 0.5) is taken, at 1.0
  // (1.2, 0.5) and (-0.4, 0) join it, and (1.6, 1.6) needs 1.5.
  for (const auto& [scale, inside] : {std::pair<double, int>{0.5, 1}, {1.0, 3}, {1.5, 4}}) {
    auto options = std::make_shared<OptionsList>(registry);
    options->setValue(p + "LSBO_retrain_scale", scale);
    const ProbabilityImprovement pi(options);
    int refused = 0;
    // The null target makes the call create an archive of its own, which has room for all four
    // designs, so no refusal is expected.
    const auto target = pi.copyBoxPoints(source, lower, upper, nullptr, &refused);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->size(), inside) << scale;
    EXPECT_EQ(refused, 0);
  }
  const ProbabilityImprovement pi(std::make_shared<OptionsList>(registry));
  // An empty source returns the null target unchanged instead of creating an archive.
  EXPECT_EQ(pi.copyBoxPoints(std::make_shared<LightDesignArchive>(2, 10, 10), lower, upper, nullptr, nullptr), nullptr);
}

TEST(SBOVisitors, GeometryMarksAndTransformers) {
  PI::CloudGeometry geometry;
  archiveOf({{0, 0}, {2, 4}})->accept(&geometry);
  EXPECT_EQ(geometry.count(), 2);
  EXPECT_EQ(geometry.mean(), Eigen::Vector2d(1, 2));
  // The squares of 0 and 2 average to 2, those of 0 and 4 to 8; the mean of squares is not the
  // square of the mean, which would be (1, 4).
  EXPECT_EQ(geometry.meanSquares(), Eigen::Vector2d(2, 8));
  EXPECT_EQ(geometry.minimum(), Eigen::Vector2d(0, 0));
  EXPECT_EQ(geometry.maximum(), Eigen::Vector2d(2, 4));

  auto marked = archiveOf({{0, 0}, {1, 1}});
  PI::MarkCloudVisitor mark(3);
  marked->accept(&mark);
  DesignArchiveEntry e;
  // Reading the entry back from the archive shows that the mark reached the stored design and not
  // a copy.
  ASSERT_TRUE(marked->getEntry(0, e));
  EXPECT_EQ(e.f, Eigen::VectorXd::Constant(1, 3));
  EXPECT_EQ(e.c.size(), 0);

  PI::CloudExtractor cloud(3);
  const struct {
    double mark;
    // The allowance around 3 is 1e-5 * (min(3, mark) + 1). For 2.99997 the gap of 3e-5 is below
    // 3.99997e-5, while for 2.99996 the gap of 4e-5 is just above 3.99996e-5.
    bool kept;
  } marks[] = {{3.0, true}, {3.00001, true}, {3.0001, false}, {2.99997, true}, {2.99996, false}, {4.0, false}};
  for (const auto& m : marks) {
    DesignArchiveEntry entry(Eigen::Vector2d(0, 0), Eigen::VectorXd::Constant(1, m.mark), Eigen::VectorXd());
    EXPECT_EQ(cloud.transform(entry), m.kept) << m.mark;
    if (m.kept) {
      EXPECT_EQ(entry.f.size(), 0);
    }
  }
  // An entry without any f carries no mark and is dropped.
  DesignArchiveEntry unmarked(Eigen::Vector2d(0, 0));
  EXPECT_FALSE(cloud.transform(unmarked));

  auto balls = std::make_shared<PI::GuessesTransformer::Balls>();
  balls->emplace_back(Eigen::Vector2d(0, 0), 1.0);
  PI::GuessesTransformer guesses(balls);
  // (0.5, 0.5) lies about 0.71 from the centre, inside the radius of 1, while (1, 0) lies exactly
  // on the surface and must be kept, without its responses.
  DesignArchiveEntry inside(Eigen::Vector2d(0.5, 0.5), Eigen::VectorXd::Ones(1), Eigen::VectorXd::Ones(1));
  DesignArchiveEntry surface(Eigen::Vector2d(1, 0), Eigen::VectorXd::Ones(1), Eigen::VectorXd::Ones(1));
  EXPECT_FALSE(guesses.transform(inside));
  EXPECT_TRUE(guesses.transform(surface));
  EXPECT_EQ(surface.f.size(), 0);
  EXPECT_EQ(surface.c.size(), 0);
  // Through the archive's transform: only the designs outside the ball remain.
  auto transformed = archiveOf({{0.2, 0.2}, {2, 0}, {0, 3}})->transform(guesses);
  // (0.2, 0.2) is about 0.28 from the centre and goes; the other two are 2 and 3 away.
  EXPECT_EQ(transformed->size(), 2);
}

TEST(SBOVisitors, RangesOfResponses) {
  const Eigen::VectorXd lower = Eigen::VectorXd::Zero(1), upper = Eigen::VectorXd::Ones(1);
  // The weights are 1 and 2, so the objectives (1, 1) give 1 + 2 = 3 and (5, 0) give 5.
  auto criterion = std::make_shared<sbocriteria::Linear>(Eigen::Vector2d(1, 2));
  PI::RangeVisitor range(2, lower, upper, criterion);
  // NaN marks a range that has seen no value.
  EXPECT_TRUE(std::isnan(range.criterionMinimum()));
  const auto entry = [](double f0, double f1, double c) {
    return DesignArchiveEntry(Eigen::Vector2d(f0, c), Eigen::Vector2d(f0, f1), Eigen::VectorXd::Constant(1, c));
  };
  range.visit(entry(1, 1, 0.5));   // value 3, violation −0.5
  range.visit(entry(5, 0, 1.4));   // value 5, violation 0.4
  // Counting this design would pull the criterion's minimum down to -9. It still widens the
  // constraint range, which is why the maximum below is 3.
  range.visit(entry(-9, 0, 3.0));  // violation 2: no value
  // One objective where two are expected: the entry is skipped before it can touch a range.
  range.visit(DesignArchiveEntry(Eigen::Vector2d(0, 0), Eigen::VectorXd::Ones(1), Eigen::VectorXd::Ones(1)));
  EXPECT_EQ(range.criterionMinimum(), 3.0);
  EXPECT_EQ(range.criterionMaximum(), 5.0);
  // Negative because c = 0.5 lies 0.5 inside both bounds.
  EXPECT_EQ(range.smallestViolation(), -0.5);
  EXPECT_EQ(range.constraintMinimum(), Eigen::VectorXd::Constant(1, 0.5));
  EXPECT_EQ(range.constraintMaximum(), Eigen::VectorXd::Constant(1, 3.0));
}

TEST(SBOVisitors, RescalesBothWays) {
  auto wrapper = std::make_shared<CoordinatesRescalingWrapper>(100, std::make_shared<testing::BadlyProportionedBox>(),
                                                               nullptr, false, false, false);
  // Without an actual rescaling the round trip below would prove nothing.
  ASSERT_TRUE(wrapper->rescaled());
  auto internal = std::make_shared<LightDesignArchive>(2, 100, 10);
  PI::RescaleVisitor forward(wrapper, true, internal);
  archiveOf({{0.5, 5e5}, {1, 1e6}})->accept(&forward);
  const auto designs = designsOf(*internal);
  ASSERT_EQ(designs.size(), 2u);
  // Designs already mapped are not mapped again.
  archiveOf({{0.5, 5e5}, {0.25, 0}})->accept(&forward);
  // The first design repeats one already stored and is dropped; only (0.25, 0) is new, so two
  // become three.
  EXPECT_EQ(internal->size(), 3);
  auto user = std::make_shared<LightDesignArchive>(2, 100, 10);
  PI::RescaleVisitor backward(wrapper, false, user);
  internal->accept(&backward);
  DesignArchiveEntry outside(Eigen::Vector2d(2000, 1));
  // Visited directly because it is not part of the internal archive.
  backward.visit(outside);  // outside the problem's box: dropped
  EXPECT_EQ(user->size(), 3);
  internal->accept(&backward);  // held already: nothing added
  EXPECT_EQ(user->size(), 3);
  DesignArchiveEntry back, query(Eigen::Vector2d(0.5, 5e5));
  ASSERT_TRUE(user->nearestPoint(back, &query, false));
  // The design went to the internal scale and back, so it is compared with a small tolerance and
  // not for equality.
  EXPECT_NEAR((back.x - query.x).norm(), 0, 1e-9);
}

TEST(SBOVisitors, FinalStatuses) {
  const Eigen::VectorXd lower = Eigen::Vector2d(0, 0), upper = Eigen::Vector2d(10, 10);
  const Eigen::VectorXd cLower = Eigen::VectorXd::Zero(1), cUpper = Eigen::VectorXd::Ones(1);
  // Only the second coordinate must be integral.
  const std::vector<int32_t> integers{1};
  // Marks designs by their first coordinate, so just the first case below counts as initial.
  const auto initial = [](const Eigen::VectorXd& x) { return x[0] == 1; };
  // The threshold is 0, so any positive violation makes a design infeasible.
  PI::FinalizeVisitor finalize(2, 1, 1, lower, upper, integers, cLower, cUpper, 0.0, initial);
  const auto entry = [](double x0, double x1, double f, double c) {
    return DesignArchiveEntry(Eigen::Vector2d(x0, x1), Eigen::VectorXd::Constant(1, f),
                              Eigen::VectorXd::Constant(1, c));
  };
  const struct {
    DesignArchiveEntry e;
    int32_t kind, origin;
  } cases[] = {
      {entry(1, 2, 0, 0.5), DesignStatus::NOT_DOMINATED, DesignStatus::INITIAL},
      {entry(2, 2, 0, 1.5), DesignStatus::INFEASIBLE, DesignStatus::EDUCATED},
      {entry(2, 2.5, 0, 0.5), DesignStatus::INFEASIBLE, DesignStatus::EDUCATED},  // not integral
      {entry(11, 2, 0, 0.5), DesignStatus::INFEASIBLE, DesignStatus::EDUCATED},   // outside the box
      {entry(3, 2, kNaN, 0.5), DesignStatus::UNDEFINED_FEASIBLE, DesignStatus::EDUCATED},
      {entry(3, 2, kNaN, 2.0), DesignStatus::UNDEFINED_INFEASIBLE, DesignStatus::EDUCATED},
      {entry(3, 2, 0, kNaN), DesignStatus::UNDEFINED, DesignStatus::EDUCATED},
      {DesignArchiveEntry(Eigen::Vector2d(3, 2), Eigen::VectorXd::Zero(1), Eigen::VectorXd()), DesignStatus::UNDEFINED,
       DesignStatus::EDUCATED},  // no constraint value at all
  };
  // The loop must bind by reference: the views keep pointers into the entries, and a copy per pass
  // would leave them dangling. The pointer comparison on xs relies on this too.
  for (const auto& c : cases) finalize.visit(c.e);
  ASSERT_EQ(finalize.statuses().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(finalize.statuses()[i].kind, cases[i].kind) << i;
    EXPECT_EQ(finalize.statuses()[i].origin, cases[i].origin) << i;
  }
  EXPECT_TRUE(finalize.anyFeasible());
  EXPECT_EQ(finalize.violations()[1].size, 1);
  // c = 1.5 against the bounds 0 and 1 gives max(-1.5, 0.5) = 0.5.
  EXPECT_EQ(finalize.violations()[1].values[0], 0.5);
  EXPECT_EQ(finalize.xs()[0].values, cases[0].e.x.data());
  // The entry without constraint values gets a null view.
  EXPECT_EQ(finalize.cs()[7].values, nullptr);

  PI::FinalizeVisitor undefinedOnly(2, 1, 1, lower, upper, integers, cLower, cUpper, 0.0, nullptr);
  undefinedOnly.visit(entry(3, 2, kNaN, 0.5));
  // The objective is NaN but the constraint holds, and such an undefined feasible design also sets
  // anyFeasible.
  EXPECT_TRUE(undefinedOnly.anyFeasible());
  // Without a predicate no design is initial.
  EXPECT_EQ(undefinedOnly.statuses()[0].origin, DesignStatus::EDUCATED);
}

TEST(SBOVisitors, AugmentCandidatesBySpread) {
  // An empty candidate set and at most n designs: everything moves.
  auto source = archiveOf({{0, 0}, {1, 0}, {2, 0}});
  auto candidates = std::make_shared<LightDesignArchive>(2, 100, 10);
  EXPECT_EQ(PI::augmentCandidates(source, candidates, nullptr, 3), 3);
  EXPECT_EQ(source->size(), 0);
  // The most spread out first: (5, 5) and (−4, 0) are far from the candidate (0, 0) and the
  // guess (5.5, 5), (−4, 0) farther from both.
  candidates = archiveOf({{0, 0}});
  auto guesses = archiveOf({{5.5, 5}});
  source = archiveOf({{0.1, 0}, {5, 5}, {-4, 0}, {0, 0.2}});
  // The scores are 0.1 for (0.1, 0), 0.5 for (5, 5) because of the guess, 4 for (-4, 0) and 0.2
  // for (0, 0.2), so (-4, 0) takes the single place.
  EXPECT_EQ(PI::augmentCandidates(source, candidates, guesses, 1), 1);
  // The three designs not chosen are gone from the source as well.
  EXPECT_EQ(source->size(), 0);
  EXPECT_EQ(candidates->size(), 2);
  DesignArchiveEntry found, query(Eigen::Vector2d(-4, 0));
  ASSERT_TRUE(candidates->findPoint(found, query));
  // Designs the candidates already hold are skipped and not counted.
  candidates = archiveOf({{0, 0}, {1, 0}});
  source = archiveOf({{0, 0}, {1, 0}, {7, 7}});
  // Three designs are within the limit of 3, but two repeat candidates, so only (7, 7) counts.
  EXPECT_EQ(PI::augmentCandidates(source, candidates, nullptr, 3), 1);
  EXPECT_EQ(candidates->size(), 3);
  // A full candidate set takes nothing and the source is still emptied.
  auto full = archiveOf({{0, 0}}, 1);
  source = archiveOf({{1, 1}, {2, 2}, {3, 3}});
  // Three designs exceed the limit of 2, so this goes through the scoring path and every insertion
  // fails for lack of room.
  EXPECT_EQ(PI::augmentCandidates(source, full, nullptr, 2), 0);
  EXPECT_EQ(source->size(), 0);
}

// Builds a tree with m + k keys and k payload values per design. The keys given must not dominate
// one another, since each insertion is expected to succeed.
std::shared_ptr<DecisionTree> solutions(int32_t m, int32_t k, const std::vector<std::vector<double>>& keys,
                                        const std::vector<Eigen::Vector2d>& xs,
                                        const std::vector<std::vector<double>>& payloads) {
  auto tree = std::make_shared<DecisionTree>(m + k, 2, k, -1.0);
  DesignStatus status;
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(tree->insert(keys[i].data(), xs[i].data(), payloads[i].data(), status, false));
  }
  return tree;
}

TEST(SBOVisitors, SelectsTheBestFeasibleDesign) {
  const Eigen::VectorXd cLower = Eigen::VectorXd::Zero(1), cUpper = Eigen::VectorXd::Ones(1);
  // One objective and one constraint: A has the least value but violates.
  auto tree = solutions(1, 1, {{1, 3}, {3, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}, {{5}, {0.5}, {0.9}});
  std::vector<DesignArchiveEntry> front;
  // The null model leaves the stored values in use. Of the two feasible designs, (2, 2) has the
  // value 2 and (1, 1) the value 3. The violation is recomputed from the payload, not read from
  // the second key.
  const DesignArchiveEntry best = PI::selectBestDesign(tree, nullptr, nullptr, {0}, {0}, cLower, cUpper, 0, &front);
  EXPECT_EQ(best.x, Eigen::Vector2d(2, 2));
  EXPECT_EQ(best.f, Eigen::VectorXd::Constant(1, 2));
  EXPECT_EQ(best.c, Eigen::VectorXd::Constant(1, 0.9));
  // The front of (value, violation): (2, 0) dominates (3, 0); ordered by violation.
  ASSERT_EQ(front.size(), 2u);
  EXPECT_EQ(front[0].x, Eigen::Vector2d(2, 2));
  // The violating design stays on the front because its value 1 is the least, but it comes last
  // because its violation is the larger.
  EXPECT_EQ(front[1].x, Eigen::Vector2d(0, 0));
  EXPECT_EQ(front[1].c, Eigen::VectorXd::Constant(1, 5));

  // Without objectives the least violation wins.
  const Eigen::VectorXd lower2 = Eigen::Vector2d(0, 0), upper2 = Eigen::Vector2d(1, 1);
  auto constraintsOnly =
      solutions(0, 2, {{1, 3}, {3, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}, {{5, 0}, {1.5, 0.5}, {2, 0.5}});
  const DesignArchiveEntry least =
      PI::selectBestDesign(constraintsOnly, nullptr, nullptr, {}, {0, 0}, lower2, upper2, 0, nullptr);
  // With bounds 0 and 1 the largest excesses are 4 for (5, 0), 0.5 for (1.5, 0.5) and 1 for (2,
  // 0.5), so the second design wins although none is feasible.
  EXPECT_EQ(least.x, Eigen::Vector2d(1, 1));
  EXPECT_EQ(least.f.size(), 0);

  // Nothing feasible: an empty best entry.
  auto violating = solutions(1, 1, {{1, 3}}, {{0, 0}}, {{5}});
  // The only design has c = 5 above the bound 1; an x of length 0 is how a caller recognises that
  // nothing was found.
  EXPECT_EQ(PI::selectBestDesign(violating, nullptr, nullptr, {0}, {0}, cLower, cUpper, 0, nullptr).x.size(), 0);
}

}  // namespace
}  // namespace qx::opt
