// The punctured-balls function: the domain test against hand-computed distances and a
// direct scan of all balls, the search tree on degenerate balls, the checks of create,
// NaN answers outside the domain, the published constraints and the stored records.

#include "core/RawIO.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/input/FakeModelLoader.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using PBF = PuncturedBallsFunction;
namespace ex = ::qv::toolbox::exception;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Turns a braced list into the library's vector type, so that the tests can write radii and
// weights inline.
linalg::Vector vecOf(const std::vector<double>& v) {
  linalg::Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// The default inner model is made anew on each call, so functions under test share no inner model
// unless a test passes one. By default it has three inputs, which is why most centre matrices have
// three columns.
std::unique_ptr<PBF> make(const linalg::Matrix& centers, const std::vector<double>& radii,
                          const std::vector<double>& weights, PBF::ModeOfOperation mode = PBF::Punctured,
                          const std::vector<int64_t>& categorical = {},
                          std::shared_ptr<SomeFunction> inner = std::make_shared<FakeModel<0>>()) {
  // create hands ownership to the caller, so the result goes straight into a unique_ptr.
  return std::unique_ptr<PBF>(PBF::create(mode, inner, centers, vecOf(radii), vecOf(weights), ivec(categorical)));
}

// Runs f and returns the message attached to a WrongArgumentException. An exception of another
// type passes through and fails the test, and the fixed text at the end tells a call that did not
// throw from one that threw without a message.
std::string argumentMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no error>";
}

// Whether x lies in some ball, by the plain formula over every ball.
bool inSomeBall(const PBF& f, const double* x) {
  // Centres, radii and weights are all read back from f, because the build reorders the balls and
  // row i must mean the same ball in each of them.
  const linalg::Matrix c = f.centers();
  const linalg::Vector r = f.radii(), w = f.weights();
  for (int64_t i = 0; i < c.rows; ++i) {
    double sum = 0.0;
    bool match = true;
    for (int64_t j = 0; j < c.cols; ++j) {
      // A categorical input is kept out of the sum: its weight is +inf, and a matching value would
      // add 0 * inf, which is NaN.
      if (std::isinf(w[j])) {
        match = match && x[j] == c(i, j);
      } else {
        const double t = (x[j] - c(i, j)) * w[j];
        sum += t * t;
      }
    }
    // A NaN sum compares false, so a point with a NaN coordinate is in no ball here either. A sum
    // that overflows to infinity still lies within an infinite radius.
    if (match && std::sqrt(sum) <= r[i]) return true;
  }
  return false;
}

// Every internal node separates its subtrees' balls on its axis; returns the balls of the
// subtree that starts at node and checks them against the bounds of its ancestors.
void checkSeparation(const PBF& f, std::size_t node, std::vector<int64_t>& balls, std::size_t& next) {
  // The recursion returns the end of the subtree through next, which is how the caller learns
  // where the following node must start. The balls come back in the order in which the leaves list
  // them.
  const PBF::Tree& tree = *f.tree();
  const PBF::NODE& n = tree.at(node);
  // In a leaf _first and _last are a half-open range of balls; in an internal node the same fields
  // hold the leap and the axis, so the NaN test has to come first.
  if (std::isnan(n._test)) {
    for (uint32_t b = n._first; b < n._last; ++b) balls.push_back(b);
    next = node + 1;
    return;
  }
  std::vector<int64_t> left, right;
  std::size_t end = 0;
  checkSeparation(f, node + 1, left, end);
  // Pre-order puts the right child directly behind the whole left subtree. With a single leaf on
  // the left, for example, the subtree ends at node + 2 and the leap must be 2.
  ASSERT_EQ(node + n._first, end) << "the leap lands behind the left subtree";
  checkSeparation(f, end, right, next);
  const linalg::Matrix c = f.centers();
  const linalg::Vector r = f.radii(), w = f.weights();
  const int64_t a = n._last;
  // A ball reaches r / w to each side of its centre along an input, since distances are weighted.
  // The left side is strict and the right side is not, so a coordinate equal to the split value
  // can touch only balls on the right. A ball of infinite radius fits neither side, hence a tree
  // that holds one cannot split on any input of finite weight.
  for (const int64_t b : left) EXPECT_LT(c(b, a) + r[b] / w[a], n._test) << "ball " << b << " at node " << node;
  for (const int64_t b : right) EXPECT_GE(c(b, a) - r[b] / w[a], n._test) << "ball " << b << " at node " << node;
  // Left goes before right, because checkTree expects the balls in ascending order over the whole
  // tree.
  balls.insert(balls.end(), left.begin(), left.end());
  balls.insert(balls.end(), right.begin(), right.end());
}

// Checks the whole tree from the root: the walk must end exactly at the last node, and the leaves
// read from left to right must cover balls 0 to n-1 once each without a gap.
void checkTree(const PBF& f) {
  std::vector<int64_t> balls;
  std::size_t next = 0;
  checkSeparation(f, 0, balls, next);
  EXPECT_EQ(f.tree()->size(), next);
  // The count is asserted before the loop, since a short list could otherwise pass the element
  // comparison unnoticed.
  ASSERT_EQ(static_cast<std::size_t>(f.centers().rows), balls.size());
  for (std::size_t k = 0; k < balls.size(); ++k) EXPECT_EQ(static_cast<int64_t>(k), balls[k]);
}

TEST(PuncturedBallsFunction, DomainTestByHandComputedDistances) {
  // Weights (1, 2, 1): ball 0 at the origin of radius 1, ball 1 a point at (5, 5, 5).
  const auto f = make(mat(2, 3, {0, 0, 0, 5, 5, 5}), {1, 0}, {1, 2, 1});
  struct Case {
    std::vector<double> x;
    bool inBall;
  };
  // The misses are near ones: 0.51 on input 1 weighs 1.02, and (0.6, 0.41) gives sqrt(0.36 +
  // 0.6724), about 1.016, both just over radius 1. The step of 1e-12 at 5 is far wider than the
  // spacing of doubles there, so it is a real distance from the ball of radius 0.
  const Case cases[] = {
      {{1, 0, 0}, true},           // on the sphere
      {{0, 0.5, 0}, true},         // weighted distance 1
      {{0, 0.51, 0}, false},       //
      {{0.6, 0.4, 0}, true},       // hypot(0.6, 0.8) = 1
      {{0.6, 0.41, 0}, false},     //
      {{5, 5, 5}, true},           // the centre of the radius-0 ball
      {{5, 5, 5 + 1e-12}, false},  //
      {{kNaN, 0, 0}, false},       // a NaN coordinate is in no ball
      {{0, 0, kInf}, false},       //
  };
  for (const Case& c : cases) {
    // In the mode Punctured the domain is what the balls leave over, hence the negation. The point
    // with a NaN coordinate therefore counts as valid, and calc must return true for it.
    EXPECT_EQ(!c.inBall, f->isInValidDomain(c.x.data(), 1)) << c.x[0] << " " << c.x[1] << " " << c.x[2];
    // The outputs start as ordinary numbers, so the NaN found afterwards must have been written by
    // calc.
    double v[2] = {1, 1};
    EXPECT_EQ(!c.inBall, f->calc(c.x.data(), 1, v, 1, nullptr, 0, GradientFMajor));
    if (c.inBall) {
      EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]));
    }
  }
  // The same balls kept alone.
  const auto kept = make(mat(2, 3, {0, 0, 0, 5, 5, 5}), {1, 0}, {1, 2, 1}, PBF::BallsOnly);
  // With BallsOnly the answer is simply the ball membership, so the NaN and infinite points now
  // fall outside the domain.
  for (const Case& c : cases) EXPECT_EQ(c.inBall, kept->isInValidDomain(c.x.data(), 1));
}

TEST(PuncturedBallsFunction, ZeroWeightsInfiniteRadiiAndCategoricalInputs) {
  // Input 1 has weight 0 and never counts, except that an infinite difference gives NaN.
  const auto ignored = make(mat(1, 3, {0, 0, 0}), {1}, {1, 0, 1});
  // The term of input 1 is 1e300 * 0 = 0, which leaves a distance of 0.5, within the radius of 1.
  const double far[] = {0.5, 1e300, 0};
  EXPECT_FALSE(ignored->isInValidDomain(far, 1));
  // Here the term is inf * 0 = NaN, and a NaN distance is never within a radius, so the point
  // stays in the domain.
  const double infinite[] = {0.5, kInf, 0};
  EXPECT_TRUE(ignored->isInValidDomain(infinite, 1));

  // An infinite radius holds every point with the ball's categorical value (input 2).
  const auto f = make(mat(2, 3, {0, 0, 2, 100, 100, 7}), {kInf, 1}, {1, 1, 1}, PBF::Punctured, {2});
  // The caller passed weight 1 for input 2; naming the input as categorical replaces it by +inf
  // inside the function.
  EXPECT_TRUE(std::isinf(f->weights()[2]));
  const double matching[] = {-1e300, 1e300, 2};
  EXPECT_FALSE(f->isInValidDomain(matching, 1));
  // A categorical mismatch leaves the ball whatever its radius or closeness.
  const double other[] = {0, 0, 2.0000001};
  EXPECT_TRUE(f->isInValidDomain(other, 1));
  // This point is the centre of ball 1. Ball 0, in spite of its infinite radius, does not hold it,
  // since level 7 differs from its level 2.
  const double nearSecond[] = {100, 100, 7};
  EXPECT_FALSE(f->isInValidDomain(nearSecond, 1));
  const double nearSecondOtherLevel[] = {100, 100, 6};
  EXPECT_TRUE(f->isInValidDomain(nearSecondOtherLevel, 1));
  // NaN equals no level, so the point matches neither ball.
  const double nanLevel[] = {0, 0, kNaN};
  EXPECT_TRUE(f->isInValidDomain(nanLevel, 1));
}

TEST(PuncturedBallsFunction, TreeAnswersAsAScanOfAllBalls) {
  // A fixed seed gives the same balls and points on every run, so a failing k can be reproduced.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int64_t n = 600;
  linalg::Matrix centers(n, 3, 0.0);
  std::vector<double> radii(n);
  for (int64_t i = 0; i < n; ++i) {
    for (int j = 0; j < 3; ++j) centers(i, j) = 10.0 * unit(random);
    // Radii below 0.004 in a range of width 10 leave gaps between nearly all balls, which lets the
    // tree split many times.
    radii[static_cast<std::size_t>(i)] = 0.004 * unit(random);
  }
  // Input 1 has weight 0 and is never split on.
  const auto f = make(centers, radii, {1.0, 0.0, 2.0});
  checkTree(*f);
  // Guards the test itself: with few nodes the comparison below would hardly exercise the walk
  // from root to leaf.
  EXPECT_GT(f->tree()->size(), 50u);
  for (const PBF::NODE& node : *f->tree())
    if (!std::isnan(node._test)) {
      // In an internal node _last is the split axis. A zero weight makes a ball of positive radius
      // unbounded along that input, so no split there could separate anything.
      EXPECT_NE(1u, node._last);
    }
  int inside = 0;
  for (int k = 0; k < 4000; ++k) {
    // Half the points close to some centre.
    const int64_t near = static_cast<int64_t>(unit(random) * n);
    const bool close = k % 2 == 0;
    double x[3];
    // A close point is off by at most 0.003 per input, so its weighted terms are at most 0.003 on
    // input 0 and 0.006 on input 2. Against radii up to 0.004 that gives both hits and misses.
    for (int j = 0; j < 3; ++j) x[j] = close ? centers(near, j) + 0.006 * (unit(random) - 0.5) : 10.0 * unit(random);
    const bool expected = inSomeBall(*f, x);
    inside += expected;
    ASSERT_EQ(!expected, f->isInValidDomain(x, 1)) << k;
  }
  // Makes sure the agreement was not reached on misses alone.
  EXPECT_GT(inside, 100);
  // Every centre lies in its own ball.
  for (int64_t i = 0; i < n; ++i) EXPECT_FALSE(f->isInValidDomain(f->centers().rowPtr(i), 1));
}

// Whether x lies in some ball, every ball tested in turn by the steps of the domain test:
// the box of the weighted terms, then the weighted distance by scaled hypot steps.
bool inSomeBallByScan(const PBF& f, const double* x) {
  // This scan repeats the rounding of the domain test, unlike inSomeBall, whose plain squares may
  // round the other way for points a few last places off a surface. Use it wherever points are
  // placed on the boundary.
  const linalg::Matrix c = f.centers();
  const linalg::Vector r = f.radii(), w = f.weights();
  for (int64_t i = 0; i < c.rows; ++i) {
    bool inside = true;
    for (int64_t j = 0; j < c.cols && inside; ++j)
      inside = std::isinf(w[j]) ? x[j] == c(i, j) : !(std::fabs(x[j] - c(i, j)) * w[j] > r[i]);
    // g is the distance over the inputs seen so far. The box loop before it lets a NaN term pass,
    // since NaN > r is false, so this second loop is the one that rejects NaN.
    double g = 0.0;
    for (int64_t j = 0; j < c.cols && inside; ++j) {
      // The inputs are taken in index order, because another order of the steps could round to
      // another distance.
      if (!std::isinf(w[j])) g = details::scaledHypot(g, std::fabs(x[j] - c(i, j)) * w[j]);
      // Written as r >= g so that a NaN distance yields false and ends the loop.
      inside = r[i] >= g;
    }
    if (inside) return true;
  }
  return false;
}

TEST(PuncturedBallsFunction, OverlappingBallsAnswerAsAScanOfAllBalls) {
  // Balls too entangled for the tree to split, in one leaf: points on and next to their
  // surfaces, inside and outside, with NaN, infinite and categorical inputs.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int64_t n = 400, d = 5;
  linalg::Matrix centers(n, d, 0.0);
  std::vector<double> radii(n);
  for (int64_t i = 0; i < n; ++i) {
    // Input 4 takes one of the levels 0, 1 and 2, so a good share of the balls matches any level
    // tested.
    for (int64_t j = 0; j < d; ++j) centers(i, j) = j == 4 ? std::floor(3.0 * unit(random)) : 10.0 * unit(random);
    radii[static_cast<std::size_t>(i)] = 0.5 + 2.0 * unit(random);
  }
  // Input 3 has weight 0, input 4 is categorical.
  const std::vector<double> weights = {1.0, 0.7, 1.3, 0.0, 1.0};
  // Both modes run over the same balls; the random points differ, because the generator goes on
  // from the first pass.
  for (const PBF::ModeOfOperation mode : {PBF::Punctured, PBF::BallsOnly}) {
    FakeSettings settings;
    // The fake model has three inputs by default and create demands one centre column per input,
    // so the count must be set before the model is built.
    settings.inputs = d;
    const auto f =
        make(centers, radii, weights, mode, {4}, std::make_shared<FakeModel<0>>(std::make_shared<FakeLog>(), settings));
    // The test is only meaningful if all 400 balls share one leaf, where the tree narrows nothing
    // and the answer rests on the search within the leaf.
    EXPECT_EQ(f->tree()->size(), 1u);
    const linalg::Matrix c = f->centers();
    const linalg::Vector r = f->radii(), w = f->weights();
    int inside = 0, outside = 0;
    for (int k = 0; k < 20000; ++k) {
      const int64_t b = static_cast<int64_t>(unit(random) * n);
      double x[d];
      if (k % 4 == 0) {
        // The range from -2 to 12 reaches past the centres, which lie between 0 and 10, so some
        // points are near the rim of the balls or beyond it.
        for (int64_t j = 0; j < d; ++j) x[j] = j == 4 ? std::floor(3.0 * unit(random)) : 14.0 * unit(random) - 2.0;
      } else {
        // On the surface of ball b along one or two inputs, a few last places off.
        for (int64_t j = 0; j < d; ++j) x[j] = c(b, j);
        // The two inputs a and e are distinct and lie in 0 to 2. Input 3 must not be chosen, since
        // its weight 0 would be a divisor below, nor the categorical input 4.
        const int64_t a = static_cast<int64_t>(unit(random) * 3), e = (a + 1) % 3;
        // The squared radius is shared between two inputs: share 0.25 gives offsets of 0.5 r and
        // about 0.866 r, whose squares add up to r * r. Share 1 puts the whole radius on one
        // input, the point where the ball touches its bounding box.
        const double share = k % 3 == 0 ? 1.0 : unit(random);
        x[a] = c(b, a) + std::sqrt(share) * r[b] / w[a];
        x[e] = c(b, e) - std::sqrt(1.0 - share) * r[b] / w[e];
        // The start value runs from -3 to 3 and counts towards zero, and each step moves x[a] to
        // the adjacent double in the direction of the sign.
        for (int steps = static_cast<int>(unit(random) * 7) - 3; steps != 0; steps += steps > 0 ? -1 : 1)
          x[a] = std::nextafter(x[a], steps > 0 ? kInf : -kInf);
        // The NaN may land on any input, including the one of weight 0 and the categorical one; in
        // each case the point is in no ball.
        if (k % 97 == 0) x[static_cast<int64_t>(unit(random) * d)] = kNaN;
        // Infinities go to the weighted inputs only, and the parity of k picks the sign.
        if (k % 89 == 0) x[static_cast<int64_t>(unit(random) * 3)] = k % 2 ? kInf : -kInf;
        // A huge finite value on the input of weight 0 adds a term of 0 and must not change the
        // answer.
        if (k % 83 == 0) x[3] = 1e300;
      }
      const bool expected = inSomeBallByScan(*f, x);
      (expected ? inside : outside) += 1;
      // The comparison flips with the mode: for Punctured a point in a ball must be invalid, for
      // BallsOnly a point in no ball must be.
      ASSERT_EQ(expected == (mode == PBF::Punctured), !f->isInValidDomain(x, 1)) << k;
    }
    // Both counts are required, so that neither answer can win by being given for every point.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
  }
}

TEST(PuncturedBallsFunction, TreeBuildEndsOnDegenerateBalls) {
  // Three neighbouring doubles: no value lies strictly between a and b, so a midpoint of the two
  // has to round to one of them.
  const double a = 1.0, b = std::nextafter(1.0, 2.0), c = std::nextafter(b, 2.0);
  // The sum of the two is 3.2e308, beyond the largest double of about 1.8e308, so a midpoint
  // formed by adding first would be infinite.
  const double big = 1.5e308, bigger = 1.7e308;
  struct Case {
    const char* name;
    linalg::Matrix centers;
    std::vector<double> radii;
    std::vector<double> probes;  // first coordinates of points to test (the others 0)
  };
  // Each case strains the choice of a split. The coincident balls all contain the point 3, so no
  // value can separate them and the build has to settle for a leaf instead of dividing without
  // end.
  const Case cases[] = {
      {"coincident centres", mat(6, 1, {3, 3, 3, 3, 3, 3}), {0, 0.5, 0, 1, 0, 0}, {3, 3.5, 4, 4.5, 2}},
      {"adjacent doubles", mat(6, 1, {a, b, c, a, b, c}), {0, 0, 0, 0, 0, 0}, {a, b, c, 0.9, 1.1}},
      {"gap midpoint overflows", mat(4, 1, {big, big, bigger, bigger}), {0, 0, 0, 0}, {big, bigger, 1.6e308, 0}},
      {"huge radii", mat(5, 1, {0, 1, 2, 3, 4}), {1e308, 0, 0, kInf, 0}, {-1e300, 1e300, 0.5, 7}},
      {"three balls", mat(3, 1, {0, 10, 20}), {1, 1, 1}, {0, 10, 20, 5, 15}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto f =
        make(k.centers, k.radii, {1.0}, PBF::Punctured, {},
             std::make_shared<FakeModel<0>>(std::make_shared<FakeLog>(), FakeSettings{1, 1, false, false, 1}));
    // The separation is checked as well as the answers, because a wrong split might be missed by
    // the few probes.
    checkTree(*f);
    for (const double p : k.probes) {
      const double x[] = {p, 0, 0};
      // The plain formula is enough here. Its squares overflow for the huge values, but an
      // infinite sum still compares correctly with the radii used in these cases.
      EXPECT_EQ(!inSomeBall(*f, x), f->isInValidDomain(x, 1)) << p;
    }
  }
  // Three balls or fewer make one leaf; four separated ones split.
  EXPECT_EQ(1u, make(mat(3, 3, {0, 0, 0, 5, 5, 5, 9, 9, 9}), {1, 1, 1}, {1, 1, 1})->tree()->size());
  // Three nodes are the root and two leaves.
  EXPECT_EQ(3u, make(mat(4, 3, {0, 0, 0, 5, 5, 5, 9, 9, 9, 13, 13, 13}), {1, 1, 1, 1}, {1, 1, 1})->tree()->size());
  // Balls that overlap on every input stay in one leaf.
  EXPECT_EQ(1u,
            make(mat(5, 3, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}), {2, 2, 2, 2, 2}, {1, 1, 1})->tree()->size());
}

TEST(PuncturedBallsFunction, CentresFollowTheTreeOrder) {
  // Along input 0 the balls cover -1 to 1, 4 to 6, 8 to 10 and 12 to 14, given in the order 9, 0,
  // 13, 5.
  const auto f = make(mat(4, 3, {9, 0, 0, 0, 0, 0, 13, 0, 0, 5, 0, 0}), {1, 1, 1, 1}, {1, 1, 1});
  const linalg::Matrix c = f->centers();
  // The partition swaps the first ball above the split with the last one below it.
  const double expected[] = {5, 0, 13, 9};
  // The split sends 0 and 5 to the left. Ball 9 at row 0 changes places with ball 5 at row 3, and
  // the two in the middle stay where they are.
  for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(expected[i], c(i, 0));
  // The weights view leaves out the padding 0 that ends row 0 of the ball matrix, and the radii
  // view leaves out row 0 itself.
  EXPECT_EQ(3, f->weights().size);
  EXPECT_EQ(4, f->radii().size);
  const PBF::Tree& tree = *f->tree();
  ASSERT_EQ(3u, tree.size());
  // Axis 0 is the only input on which these balls differ.
  EXPECT_EQ(0u, tree[0]._last);
  // The left leaf is node 1, so the right leaf lies two nodes after the root.
  EXPECT_EQ(2u, tree[0]._first);
  // The gap between the balls at 5 and 9 runs from 6 to 8, and the split value is its middle.
  EXPECT_DOUBLE_EQ(7.0, tree[0]._test);
}

TEST(PuncturedBallsFunction, CreateChecksItsArguments) {
  const auto inner = std::make_shared<FakeModel<0>>();
  const linalg::Matrix c = mat(2, 3, {0, 0, 0, 1, 1, 1});
  // Builds a call to run later. The mode is an int here so that a value outside the enumeration
  // can be passed.
  const auto create = [&](int mode, std::shared_ptr<SomeFunction> model, const linalg::Matrix& centers,
                          std::vector<double> radii, std::vector<double> weights, std::vector<int64_t> cat) {
    // The arguments are captured by copy, because the closures run only after the whole table has
    // been built.
    return [=] {
      // If a check fails to throw, the new function is deleted at once and the missing error shows
      // up as a message mismatch.
      delete PBF::create(static_cast<PBF::ModeOfOperation>(mode), model, centers, vecOf(radii), vecOf(weights),
                         ivec(cat));
    };
  };
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // Each row breaks one rule and keeps the other arguments consistent, so that the expected
  // message does not depend on the order of the checks. The empty centre matrix, for instance,
  // comes with an empty radius list.
  const Case cases[] = {
      {create(2, inner, c, {1, 1}, {1, 1, 1}, {}), "Invalid or unsupported 'mode of operation' indicator is given!"},
      {create(0, nullptr, c, {1, 1}, {1, 1, 1}, {}), "NULL pointer to the wrapped model is given."},
      {create(0, inner, c, {1}, {1, 1, 1}, {}),
       "The number of balls center points does not conform the number of balls radius: 2 != 1"},
      {create(0, inner, mat(2, 2, {0, 0, 1, 1}), {1, 1}, {1, 1, 1}, {}),
       "The balls center point dimensionality does not conform dimensionality of the model input vector: 2 != 3"},
      {create(0, inner, linalg::Matrix(0, 3), {}, {1, 1, 1}, {}), "No domain balls is given."},
      {create(0, inner, c, {1, 1}, {1, 1}, {}),
       "The normalization vector dimensionality does not conform dimensionality of the model input vector: 2 != 3"},
      {create(0, inner, c, {1, 1}, {1, -1, 1}, {}),
       "At least one normalization coefficient is invalid: negative or infinite or NaN."},
      {create(0, inner, c, {1, 1}, {1, kInf, 1}, {}),
       "At least one normalization coefficient is invalid: negative or infinite or NaN."},
      {create(0, inner, c, {1, 1}, {1, kNaN, 1}, {}),
       "At least one normalization coefficient is invalid: negative or infinite or NaN."},
      {create(0, inner, c, {1, 1}, {1, 1, 1}, {3}),
       "Invalid categorical variable index is given: 3 not in [0, 3) range"},
      {create(0, inner, c, {1, 1}, {1, 1, 1}, {-1}),
       "Invalid categorical variable index is given: -1 not in [0, 3) range"},
      {create(0, inner, c, {-1, 1}, {1, 1, 1}, {}), "1 point radius is negative or NaN"},
      {create(0, inner, c, {-1, kNaN}, {1, 1, 1}, {}), "2 points radius are negative or NaN"},
      {create(0, inner, mat(2, 3, {0, kInf, 0, 1, 1, 1}), {1, 1}, {1, 1, 1}, {}),
       "At least one ball center point coordinate is infinite or NaN."},
      {create(0, inner, mat(2, 3, {0, 0, 0, 1, kNaN, 1}), {1, 1}, {1, 1, 1}, {}),
       "At least one ball center point coordinate is infinite or NaN."},
  };
  for (const Case& k : cases) EXPECT_EQ(k.message, argumentMessage(k.call));
  // Weight 0 and infinite radii are accepted; the caller's weights are left alone.
  const linalg::Vector weights = vec({1, 0, 1});
  std::unique_ptr<PBF> f(PBF::create(PBF::Punctured, inner, c, vec({kInf, 0}), weights, ivec({0})));
  // The weight of a categorical input becomes +inf in the function's own data; writing it through
  // to the caller's vector would spoil that vector for later use.
  EXPECT_EQ(1.0, weights[0]);
  EXPECT_TRUE(std::isinf(f->weights()[0]));
}

TEST(PuncturedBallsFunction, NaNAnswersOutsideTheDomain) {
  // The log is shared with the inner model, which lets the test see whether a call reached it.
  auto log = std::make_shared<FakeLog>();
  FakeSettings oneEstimate;
  oneEstimate.predictorFlags = 0;
  const auto inner = std::make_shared<FakeModel<kErrors | kProbabilities>>(log, oneEstimate);
  const auto f = make(mat(1, 3, {0, 0, 0}), {1}, {1, 1, 1}, PBF::Punctured, {}, inner);
  // The point named out is inside the ball and therefore outside the domain; in lies at distance
  // sqrt(14) from the centre.
  const double out[] = {0.5, 0, 0}, in[] = {3, 1, 2};

  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    // Room for three rows of four numbers. The row stride of 4 is wider than a row of either
    // layout, so writes into the padding can be detected.
    double v[2] = {0, 0}, g[12];
    std::fill(g, g + 12, 5.0);
    EXPECT_FALSE(f->calc(out, 1, v, 1, g, 4, order));
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]));
    // With two outputs and three inputs, GradientFMajor has one row per output and GradientXMajor
    // one row per input.
    const int rows = order == GradientFMajor ? 2 : 3, cols = order == GradientFMajor ? 3 : 2;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(c < cols, std::isnan(g[r * 4 + c])) << r << " " << c;
    // Inside: the inner model's answer.
    EXPECT_TRUE(f->calc(in, 1, v, 1, g, 4, order));
    EXPECT_EQ(2.0 * 3 + 1, v[0]);
    EXPECT_EQ(3.0 * 1 + 3 + 2, v[1]);
  }
  // The domain answer does not depend on any result being asked for.
  EXPECT_FALSE(f->calc(out, 1, nullptr, 1, nullptr, 0, GradientFMajor));

  // One estimate for all outputs.
  double e[2] = {1, 1};
  f->errorPrediction(out, 1, e, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(e[0]));
  // With a single estimate for all outputs only one number may be written, so the second slot
  // keeps its value.
  EXPECT_EQ(1.0, e[1]);
  f->errorPrediction(in, 1, e, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(0.5, e[0]);
  // Just one call is logged for the two requests, so the NaN answer was given without asking the
  // inner model.
  EXPECT_EQ(1, log->predictorCalls);

  // The one-output form fills that output's probabilities only.
  double p[6];
  std::fill(p, p + 6, 9.0);
  // Output 1 has three of the five probabilities; the slots after them must keep the fill value.
  f->estimateProbabilities(false, 1, out, 1, p, 1, nullptr, 0, GradientFMajor);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(k < 3, std::isnan(p[k])) << k;
  std::fill(p, p + 6, 9.0);
  // The form for all outputs writes five values, and the sixth slot of p shows whether it goes too
  // far.
  f->estimateProbabilities(true, 0, out, 1, p, 1, nullptr, 0, GradientFMajor);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(k < 5, std::isnan(p[k])) << k;
  // Both requests so far were outside the domain, so the inner model has not been asked for
  // probabilities.
  EXPECT_EQ(0, log->probabilityCalls);
  f->estimateProbabilities(false, 0, in, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(3, log->lastProbabilitySlot);
  EXPECT_EQ(0, log->lastProbabilityOutput);

  // A null point is an error and must not be mistaken for a point outside the domain.
  EXPECT_THROW(f->calc(nullptr, 1, e, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);

  // Without the interfaces: the wrong-usage errors, outside the domain too.
  const auto bare = make(mat(1, 3, {0, 0, 0}), {1}, {1, 1, 1});
  // The point is outside the domain, so this also settles the order: a missing interface is
  // reported before any NaN is written.
  EXPECT_THROW(bare->errorPrediction(out, 1, e, 1, nullptr, 0, GradientFMajor), ex::WrongUsageException);
  EXPECT_THROW(bare->errorPredictorName(), ex::WrongUsageException);
  EXPECT_THROW(bare->estimateProbabilities(true, 0, out, 1, p, 1, nullptr, 0, GradientFMajor), ex::WrongUsageException);
  EXPECT_THROW(bare->decomposeModelOutputs({0}, false), ex::FeatureNotSupported);
}

TEST(PuncturedBallsFunction, RebuiltFunctionsShareTheDomain) {
  const auto f = make(mat(4, 3, {0, 0, 0, 5, 5, 5, 9, 9, 9, 13, 13, 13}), {1, 1, 1, 1}, {1, 1, 1}, PBF::BallsOnly, {},
                      std::make_shared<FakeModel<kDissolve>>());
  const auto other = std::make_shared<FakeModel<0>>();
  std::unique_ptr<PBF> rebuilt(PBF::create(other, f.get()));
  EXPECT_EQ(f->tree(), rebuilt->tree());
  // Equal data pointers show that the ball matrix is shared storage and not an equal copy.
  EXPECT_EQ(f->ballsMatrix().data, rebuilt->ballsMatrix().data);
  EXPECT_EQ(other, rebuilt->innerModel());
  EXPECT_EQ(PBF::BallsOnly, rebuilt->mode());

  const std::unique_ptr<SomeFunction> copy(f->clone());
  EXPECT_EQ(f->tree(), dynamic_cast<const PBF&>(*copy).tree());
  // A clone gets its own inner model but keeps the tree of the original.
  EXPECT_NE(f->innerModel(), dynamic_cast<const PBF&>(*copy).innerModel());

  // Two outputs are asked for, and each resulting part is again a limited function over the same
  // tree.
  const auto parts = f->decomposeModelOutputs({1, 0}, false);
  ASSERT_EQ(2u, parts.size());
  for (const auto& part : parts) {
    const auto* p = dynamic_cast<const PBF*>(part.get());
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(f->tree(), p->tree());
  }

  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { delete PBF::create(other, nullptr); }, "NULL pointer to the template model is given."},
      {[&] { delete PBF::create(nullptr, f.get()); }, "NULL pointer to the wrapped model is given."},
      {[&] {
         FakeSettings four;
         four.inputs = 4;
         delete PBF::create(std::make_shared<FakeModel<0>>(std::make_shared<FakeLog>(), four), f.get());
       },
       "Input dimensionality of the inner model given (4) does not conform template model (3)"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.message, argumentMessage(k.call));
}

// The value of constraint row of the published polynomial constraints at x.
double constraintValue(const RegressorsModel& m, int64_t row, const double* x) {
  // Evaluates one constraint as a sum of monomials: each row of terms holds the exponents of the
  // inputs, and weights holds the coefficients per constraint.
  double value = 0.0;
  for (int64_t t = 0; t < m.terms.rows; ++t) {
    double term = 1.0;
    // An exponent of 0 gives the factor 1, even for an input that is 0, so inputs missing from a
    // term have no effect.
    for (int64_t j = 0; j < m.terms.cols; ++j) term *= std::pow(x[j], m.terms(t, j));
    value += m.weights(row, t) * term;
  }
  return value;
}

TEST(PuncturedBallsFunction, DomainIsPublishedAsInputConstraints) {
  const auto f = make(mat(2, 3, {0, 0, 0, 4, 1, -2}), {1, 2}, {1, 0.5, 2});
  const GeneralModelParameters* record = f->parametersCollection();
  ASSERT_NE(nullptr, record);
  ASSERT_TRUE(record->inputConstraints);
  const RegressorsModel& m = *record->inputConstraints;
  // One constraint for each ball.
  ASSERT_EQ(2, m.weights.rows);
  const double x[] = {1.5, -0.5, 0.25};
  const linalg::Matrix c = f->centers();
  for (int64_t i = 0; i < 2; ++i) {
    const double w[] = {1, 0.5, 2};
    double expected = 0.0;
    // The published value is the squared weighted distance. For the ball at the origin it is 2.25
    // + 0.0625 + 0.25 = 2.5625, to be compared with a bound of 1.
    for (int j = 0; j < 3; ++j) expected += std::pow(w[j] * (x[j] - c(i, j)), 2);
    // A tolerance is needed, since the polynomial is summed from separate monomials and rounds
    // differently from the squared differences.
    EXPECT_NEAR(expected, constraintValue(m, i, x), 1e-12);
    // The squared radius is a lower bound here, because in the mode Punctured a valid point has to
    // lie outside the ball.
    EXPECT_DOUBLE_EQ(f->radii()[i] * f->radii()[i], m.lowerBounds[i]);
  }
  const std::vector<int64_t> formula = {0, 1, -1};
  ASSERT_EQ(3, m.formula.size);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(formula[static_cast<std::size_t>(k)], m.formula[k]);

  // With categorical input 2: the groups of balls of equal level, then the balls.
  const auto mixed = make(mat(3, 3, {0, 0, 1, 5, 5, 2, 9, 9, 1}), {1, 1, 1}, {1, 1, 1}, PBF::Punctured, {2});
  const RegressorsModel& g = *mixed->parametersCollection()->inputConstraints;
  // The levels 1 and 2 form two groups, and the three balls follow.
  EXPECT_EQ(2 + 3, g.weights.rows);
  const std::vector<int64_t> expression = {2, 4, -2, 0, -1, 3, 1, -1, -2, -3};
  ASSERT_EQ(static_cast<int64_t>(expression.size()), g.formula.size);
  for (std::size_t k = 0; k < expression.size(); ++k) EXPECT_EQ(expression[k], g.formula[static_cast<int64_t>(k)]);
}

// Stored records.

Bytes saved(const SomeFunction& f) {
  Bytes bytes;
  f.save(writer(bytes).get());
  return bytes;
}

// Loads from a reader over the bytes and takes ownership of the new object; errors of the load
// pass through to the caller.
std::unique_ptr<SomeFunction> loaded(const Bytes& bytes) {
  return std::unique_ptr<SomeFunction>(SomeFunction::load(reader(bytes).get()));
}

TEST(PuncturedBallsFunction, StoredFunctionLoadsAlike) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  linalg::Matrix centers(40, 3, 0.0);
  std::vector<double> radii(40);
  for (int64_t i = 0; i < 40; ++i) {
    for (int j = 0; j < 3; ++j) centers(i, j) = 4.0 * unit(random);
    // Input 1 is overwritten with the levels 0 to 2, as it serves as the categorical input below.
    centers(i, 1) = std::floor(3.0 * unit(random));
    radii[static_cast<std::size_t>(i)] = 0.4 * unit(random);
  }
  const auto f = make(centers, radii, {1, 1, 3}, PBF::BallsOnly, {1}, std::make_shared<FakeModel<kAlien>>());
  const auto back = loaded(saved(*f));
  const auto* g = dynamic_cast<const PBF*>(back.get());
  ASSERT_NE(nullptr, g);
  // The optional interface of the inner model has to come back with the loaded function, which
  // shows that the load rebuilds the wrapper stack and not just the plain class.
  EXPECT_NE(nullptr, dynamic_cast<const AlienableFunction*>(back.get()));
  EXPECT_EQ(PBF::BallsOnly, g->mode());
  ASSERT_EQ(f->tree()->size(), g->tree()->size());
  for (std::size_t k = 0; k < f->tree()->size(); ++k) {
    const PBF::NODE &a = (*f->tree())[k], &b = (*g->tree())[k];
    // NaN differs from itself, so leaves are compared by both values being NaN.
    EXPECT_TRUE((std::isnan(a._test) && std::isnan(b._test)) || a._test == b._test);
    EXPECT_EQ(a._first, b._first);
    EXPECT_EQ(a._last, b._last);
  }
  // The bound is inclusive, because row 0 holds the weights ahead of the 40 balls; the fourth
  // column holds the radii.
  for (int64_t i = 0; i <= 40; ++i)
    for (int64_t j = 0; j < 4; ++j) EXPECT_EQ(f->ballsMatrix()(i, j), g->ballsMatrix()(i, j)) << i << " " << j;
  ASSERT_EQ(1, g->categoricalInputs().size);
  EXPECT_EQ(1, g->categoricalInputs()[0]);
  for (int k = 0; k < 300; ++k) {
    // Input 1 is drawn from the stored levels, as a random fraction would match no ball and make
    // every answer the same.
    const double x[] = {4.0 * unit(random), std::floor(3.0 * unit(random)), 4.0 * unit(random)};
    EXPECT_EQ(f->isInValidDomain(x, 1), g->isInValidDomain(x, 1));
  }
}

// A record of the first layout (no categorical list) or a damaged second one, written
// field by field.
struct Record {
  int32_t mode = 0;
  // The default record is valid: a single leaf over both balls. The matrix below it has the weight
  // row, then balls of radius 1 at (0, 0, 0) and (5, 5, 5).
  std::vector<PBF::NODE> nodes = {{kNaN, 0, 2}};
  linalg::Matrix balls = mat(3, 4, {1, 1, 1, 0, 0, 0, 0, 1, 5, 5, 5, 1});
  linalg::IndexVector categorical;
  bool first = false;

  // The fields must be written in the order in which the load reads them: mode, inner model, node
  // count, nodes, balls and, in the second layout, the categorical list.
  Bytes bytes() const {
    Bytes out;
    const auto target = writer(out);
    beginObjectSave(target.get(),
                    first ? signatures::PuncturedBallsFunction_V1 : signatures::PuncturedBallsFunction_V2);
    vex::qx::PortableComPtr<vex::qx::IFile> file;
    file.attach(SmartFileStream::create(target.get()));
    vex::qx::ifile::raw_save<int32_t>(file.get(), 1, &mode);
    FakeModel<0>().save(file.get());
    const uint32_t n = static_cast<uint32_t>(nodes.size());
    vex::qx::ifile::raw_save<uint32_t>(file.get(), 1, &n);
    vex::qx::ifile::raw_save<PBF::NODE>(file.get(), static_cast<int32_t>(n), nodes.data());
    smartSaveMatrix(file.get(), balls, true);
    if (!first) smartSaveIndexVector(file.get(), categorical, true);
    return out;
  }
};

// Turns the outcome of a load into text for the tables below. The prefix tells a read error
// without a message from success, and an out_of_range from a container shows as a mismatch in its
// row instead of ending the test.
std::string readError(const Bytes& bytes) {
  try {
    loaded(bytes);
  } catch (const ex::IOStreamReadError& e) {
    return "read error: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const std::out_of_range&) {
    return "out of range";
  }
  return "<no error>";
}

TEST(PuncturedBallsFunction, StoredRecordsAreChecked) {
  Record v1;
  v1.first = true;
  const auto f = loaded(v1.bytes());
  // The point is 0.5 away from the centre of ball 1, so calc must return false, which shows that
  // the balls of the old layout were read.
  const double inside[] = {5, 5, 5.5};
  EXPECT_FALSE(f->calc(inside, 1, nullptr, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(0, dynamic_cast<const PBF&>(*f).categoricalInputs().size);
  // The unchanged record loads, so each error in the table comes from the one change made in its
  // row.
  EXPECT_EQ("<no error>", readError(Record().bytes()));

  // Applies one change to a fresh default record, so the rows do not affect each other.
  const auto with = [](std::function<void(Record&)> change) {
    Record r;
    change(r);
    return r.bytes();
  };
  const std::string damaged = "read error: The stored search tree does not match the stored balls.";
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // The tree rows break the rule that a walk from the root visits each node once and its leaves
  // cover balls 0 and 1 once each. A leap of 1 makes both children node 1, a leap of 3 points past
  // three nodes, and a second node behind a root leaf is never reached.
  const Case cases[] = {
      {"mode 2", with([](Record& r) { r.mode = 2; }), "read error: Invalid or unsupported mode of operation detected"},
      {"no node", with([](Record& r) { r.nodes.clear(); }),
       "read error: The stored search tree of the balls has no node."},
      {"matrix width", with([](Record& r) {
         r.balls = mat(3, 3, {1, 1, 1, 0, 0, 0, 5, 5, 5});
       }),
       "read error: "},
      {"leaf past the balls", with([](Record& r) { r.nodes[0]._last = 3; }), damaged},
      {"balls left out", with([](Record& r) { r.nodes[0]._last = 1; }), damaged},
      {"axis out of range", with([](Record& r) {
         r.nodes = {{1.0, 2, 3}, {kNaN, 0, 1}, {kNaN, 1, 2}};
       }),
       damaged},
      {"leap into the left subtree", with([](Record& r) {
         r.nodes = {{1.0, 1, 0}, {kNaN, 0, 1}, {kNaN, 1, 2}};
       }),
       damaged},
      {"leap past the end", with([](Record& r) {
         r.nodes = {{1.0, 3, 0}, {kNaN, 0, 1}, {kNaN, 1, 2}};
       }),
       damaged},
      {"node left over", with([](Record& r) {
         r.nodes = {{kNaN, 0, 2}, {kNaN, 2, 2}};
       }),
       damaged},
      {"categorical index", with([](Record& r) { r.categorical = ivec({3}); }),
       "read error: The stored categorical input indices are not valid."},
      {"categorical repeat", with([](Record& r) {
         r.categorical = ivec({1, 1});
       }),
       "read error: The stored categorical input indices are not valid."},
  };
  // The whole text is compared, so the bare prefix expected for the matrix width means a read
  // error with no message attached.
  for (const Case& k : cases) EXPECT_EQ(k.error, readError(k.bytes)) << k.name;
  Record good;
  // A well-formed tree of three nodes: the root splits on input 0 and leaps 2 to the right leaf,
  // and each leaf holds one ball.
  good.nodes = {{0.5, 2, 0}, {kNaN, 0, 1}, {kNaN, 1, 2}};
  EXPECT_EQ("<no error>", readError(good.bytes()));

  // A flipped byte in the node records fails their check sum; a node count beyond the
  // stream fails before room for it is made.
  Bytes bytes = Record().bytes();
  // The 16 bytes of the only node serve as a search pattern to find where the node records start
  // in the stream.
  const PBF::NODE leaf = Record().nodes[0];
  uint8_t pattern[sizeof leaf];
  std::memcpy(pattern, &leaf, sizeof leaf);
  const std::size_t nodesAt = static_cast<std::size_t>(
      std::search(bytes.begin(), bytes.end(), pattern, pattern + sizeof pattern) - bytes.begin());
  // If the pattern is not found the search returns the end, and the offsets below would be
  // meaningless.
  ASSERT_LT(nodesAt, bytes.size());
  Bytes flipped = bytes;
  // One bit is changed inside the split value, while the stored check sum stays as it was.
  flipped[nodesAt + 3] ^= 0x10;
  EXPECT_EQ("read error: CRC failure detected: the input stream contains invalid or damaged data.", readError(flipped));
  Bytes huge = bytes;
  const uint32_t count = 0x7000000;
  // The node count takes the four bytes that begin six before the nodes, and its two-byte check
  // sum sits between them.
  std::memcpy(&huge[nodesAt - 6], &count, 4);
  // The check sum is computed again for the new count, so that the load accepts the count and goes
  // on to the nodes. That many nodes of 16 bytes would need 1.75 GiB.
  const uint16_t crc = vex::qx::ifile::updateCrc16(&count, 4, 0xFFFF);
  std::memcpy(&huge[nodesAt - 2], &crc, 2);
  // Only the start of the message is compared, since more text may follow it.
  EXPECT_EQ(0u, readError(huge).find("read error: Unexpected end of stream detected"));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
