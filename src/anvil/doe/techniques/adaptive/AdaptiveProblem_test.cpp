#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "anvil/doe/techniques/adaptive/AdaptiveProblem.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace adaptive {
namespace {

namespace ex = qv::toolbox::exception;
using testing::failureMessage;
const double NaN = std::numeric_limits<double>::quiet_NaN();

linalg::Vector vec(std::initializer_list<double> values) {
  linalg::Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(AdaptiveProblem, NotEvaluatedMarkerAndNearlyEqual) {
  uint64_t bits;
  const double marker = notEvaluatedMarker();
  std::memcpy(&bits, &marker, sizeof bits);
  EXPECT_EQ(bits, 0x7fffaaaaab3e7fffull);
  EXPECT_TRUE(std::isnan(marker));
  EXPECT_TRUE(nearlyEqual(0.3, 0.30000000000000004));
  EXPECT_FALSE(nearlyEqual(0.3, 0.31));
  EXPECT_TRUE(nearlyEqual(1e6, 1e6 + 1e-10));
}

TEST(AdaptiveProblem, CompressesAndExpandsThroughTheBasePoint) {
  ContinuousProblem p({{0, 1}, {5, 5}, {-1, 1}}, 1);
  p.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  p.addVariable(2, -1, 1, ContinuousProblem::Continuous);
  p.allocate(1, 4, 10);
  const double full[] = {0.25, 5.0, 0.5};
  const double y = 3.0;
  p.appendFullVector(full, &y);
  double expanded[3];
  const double compressed[] = {0.75, -0.5};
  p.appendCompressedVector(compressed, expanded);
  EXPECT_EQ(std::vector<double>(expanded, expanded + 3), (std::vector<double>{0.75, 5.0, -0.5}));
  const linalg::Matrix points = p.pointsView(0);
  ASSERT_EQ(points.rows, 2);
  EXPECT_EQ(points(0, 0), 0.25);
  EXPECT_EQ(points(0, 1), 0.5);
  const linalg::Matrix responses = p.responsesView(0);
  EXPECT_EQ(responses(0, 0), 3.0);
  EXPECT_TRUE(std::isnan(responses(1, 0)));
  EXPECT_EQ(p.freePointsCount(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(p.evaluationsLeft(), 10u);
  p.spendEvaluations(12);
  EXPECT_EQ(p.evaluationsLeft(), 0u);
  EXPECT_EQ(p.evaluationsUsed(), 10u);
}

TEST(AdaptiveProblem, WithoutResponsesStoresPointsOnly) {
  ContinuousProblem p({{0, 1}}, 1);
  p.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  p.allocate(0, 2, 0);
  const double x = 0.5;
  p.appendFullVector(&x, nullptr);
  EXPECT_EQ(p.responsesCount(), 0);
  EXPECT_EQ(p.requiredValidPoints(nullptr), 0u);
  linalg::Matrix in(3, 3), out(3, 3);
  EXPECT_TRUE(p.extractTrainingSample(in, out));
  EXPECT_EQ(in.rows, 0);
  EXPECT_EQ(out.rows, 0);
}

TEST(AdaptiveProblem, LevelListsAreSortedDistinctAndNeedTwoValues) {
  ContinuousProblem p({{0, 3}, {0, 0}, {1, 9}}, 1);
  p.addDiscreteVariable(0, vec({3, 1, 3, 0}), false);
  p.addCategoricalVariable(1, vec({2, 2}));  // one distinct value: stays fixed
  p.addDiscreteVariable(2, vec({9, 1}), true);
  ASSERT_EQ(p.freeVariablesCount(), 2);
  EXPECT_EQ(p.freeIndices(), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(p.levels()[0].size, 3);
  EXPECT_EQ(p.levels()[0][2], 3.0);
  EXPECT_EQ(p.freeBounds()[1], std::make_pair(1.0, 9.0));
  EXPECT_EQ(p.kinds()[0], ContinuousProblem::Stepped);
  EXPECT_EQ(p.kinds()[1], ContinuousProblem::Rounded);
}

TEST(AdaptiveProblem, DiscreteProblemOccupiesNodesAndRefusesOffGridPoints) {
  std::map<int64_t, linalg::Vector> levels = {{0, vec({0, 1, 2})}, {2, vec({10, 20})}};
  DiscreteProblem p({{0, 2}, {7, 7}, {10, 20}}, levels, 3);
  p.allocate(1, 10, 10);
  EXPECT_EQ(p.freePointsCount(), 6u);
  EXPECT_EQ(p.freeBounds()[1], std::make_pair(10.0, 20.0));
  const double onGrid[] = {1, 7, 20};
  p.appendFullVector(onGrid, nullptr);
  EXPECT_EQ(p.freePointsCount(), 5u);
  p.appendFullVector(onGrid, nullptr);  // the node is taken already
  EXPECT_EQ(p.freePointsCount(), 5u);
  const double offGrid[] = {1.5, 7, 20};
  p.appendFullVector(offGrid, nullptr);  // stored, occupies nothing
  EXPECT_EQ(p.pointsCount(), 3);
  EXPECT_EQ(p.freePointsCount(), 5u);
  const double compressedOff[] = {1.5, 20};
  EXPECT_EQ(failureMessage<ex::GeneralAlgorithmError>([&] { p.appendCompressedVector(compressedOff, nullptr); }),
            "Point is out of discrete grid.");
  EXPECT_EQ(p.pointsCount(), 3);  // refused before it was stored
  double full[3];
  p.appendNode(0, full);
  EXPECT_EQ(std::vector<double>(full, full + 3), (std::vector<double>{0, 7, 10}));
  p.appendRandomNode(full);
  EXPECT_EQ(p.freePointsCount(), 3u);
  EXPECT_EQ(p.pointsCount(), 5);
  EXPECT_TRUE(std::isnan(p.responsesView(0)(4, 0)));
}

// A model of one response that answers a constant and counts its calls.
struct ConstantModel : model::SomeFunction {
  double value;
  explicit ConstantModel(double v) : value(v) {}
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return 1; }
  bool calc(const double*, int64_t, double* f, int64_t, double*, int64_t, model::GradientOutputOrder) const override {
    if (f) *f = value;
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new ConstantModel(value); }
  std::string writeHRF(model::HRFWriter&) const override { return std::string(); }
};

TEST(AdaptiveProblem, RequiredValidPointsTrainsImputationModels) {
  ContinuousProblem p({{0, 1}}, 1);
  p.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  p.allocate(2, 20, 20);
  // Response 0 always valid; response 1 invalid at rows 1 and 3.
  for (int i = 0; i < 4; ++i) {
    const double x = i * 0.1;
    const double y[] = {double(i), i % 2 ? NaN : double(i)};
    p.appendFullVector(&x, y);
  }
  int trainings = 0;
  const ModelTrainer trainer = [&](const linalg::Matrix& in, const linalg::Matrix& out) {
    ++trainings;
    EXPECT_EQ(out.cols, 1);
    EXPECT_EQ(in.rows, out.rows);
    return std::unique_ptr<model::SomeFunction>(new ConstantModel(-1.0));
  };
  // 2 valid rows of response 1 < 5 (2*1 + 3): 3 short; 4 points < 7 (2*(1+2)+1): 3 more.
  EXPECT_EQ(p.requiredValidPoints(trainer), 6u);
  EXPECT_EQ(trainings, 0);
  EXPECT_TRUE(p.invalidMasks()[0].empty());  // a response without invalid values has no mask
  for (int i = 4; i < 7; ++i) {
    const double x = i * 0.1;
    const double y[] = {double(i), double(i)};
    p.appendFullVector(&x, y);
  }
  EXPECT_EQ(p.requiredValidPoints(trainer), 0u);  // 5 valid rows: trained and imputed
  EXPECT_EQ(trainings, 1);
  EXPECT_EQ(p.responsesView(0)(1, 1), -1.0);
  EXPECT_EQ(p.responsesView(0)(3, 1), -1.0);
  ASSERT_NE(p.imputationModel(1), nullptr);
  // A new invalid value is imputed by the model at once; a new valid one makes it stale.
  const double x = 0.9;
  const double bad[] = {1.0, NaN};
  p.appendFullVector(&x, bad);
  p.updateInvalidMasks();
  EXPECT_EQ(p.responsesView(0)(7, 1), -1.0);
  const double good[] = {1.0, 2.0};
  p.appendFullVector(&x, good);
  p.updateInvalidMasks();
  EXPECT_EQ(p.imputationModel(1), nullptr);
  // A trainer that gives nothing counts the full minimum as missing.
  EXPECT_EQ(p.requiredValidPoints(
                [](const linalg::Matrix&, const linalg::Matrix&) { return std::unique_ptr<model::SomeFunction>(); }),
            5u);
}

TEST(AdaptiveProblem, ExtractTrainingSampleByMaskPattern) {
  auto make = [](int responses, const std::vector<std::vector<double>>& rows) {
    std::unique_ptr<ContinuousProblem> p(new ContinuousProblem({{0, 10}}, 1));
    p->addVariable(0, 0, 10, ContinuousProblem::Continuous);
    p->allocate(responses, 10, 10);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double x = double(i);
      p->appendFullVector(&x, rows[i].data());
    }
    return p;
  };
  linalg::Matrix in, out;
  // No invalid value: every row.
  EXPECT_TRUE(make(2, {{1, 2}, {3, 4}})->extractTrainingSample(in, out));
  EXPECT_EQ(in.rows, 2);
  // One response: the valid rows only.
  EXPECT_TRUE(make(1, {{1}, {NaN}, {3}})->extractTrainingSample(in, out));
  ASSERT_EQ(in.rows, 2);
  EXPECT_EQ(in(1, 0), 2.0);
  EXPECT_EQ(out(1, 0), 3.0);
  // Several responses, one of them never invalid: all rows, marked, and false.
  EXPECT_FALSE(make(2, {{1, NaN}, {3, 4}})->extractTrainingSample(in, out));
  ASSERT_EQ(out.rows, 2);
  EXPECT_TRUE(sameBits(out(0, 1), notEvaluatedMarker()));
  // Every response has invalid values: rows all invalid go, the rest decide the answer.
  EXPECT_FALSE(make(2, {{NaN, NaN}, {1, NaN}, {NaN, 2}})->extractTrainingSample(in, out));
  EXPECT_EQ(out.rows, 2);
  // Rows invalid in every response go; what is left is clean: true.
  EXPECT_TRUE(make(2, {{NaN, NaN}, {1, 2}, {NaN, 1.0 / 0.0}})->extractTrainingSample(in, out));
  ASSERT_EQ(out.rows, 1);
  EXPECT_EQ(in(0, 0), 1.0);
  EXPECT_EQ(out(0, 1), 2.0);
  EXPECT_FALSE(make(2, {{NaN, 1}, {2, NaN}})->extractTrainingSample(in, out));
}

TEST(AdaptiveProblem, PerturbPointRespectsEachKind) {
  ContinuousProblem p({{0, 1}, {0, 10}, {0, 3}, {0, 4}, {-5, 5}}, 17);
  p.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  p.addDiscreteVariable(1, vec({0, 2, 4, 6, 8, 10}), false);  // stepped levels
  p.addCategoricalVariable(2, vec({0, 1, 2, 3}));
  p.addDiscreteVariable(3, vec({0, 1, 2, 3, 4}), true);  // rounded levels
  p.addVariable(4, -5, 5, ContinuousProblem::Stepped);   // stepped integer
  const std::vector<double> current = {0.5, 4, 2, 2, 0};
  const std::vector<double> scale(5, 0.3);
  for (int k = 0; k < 200; ++k) {
    const std::vector<double> x = p.perturbPoint(scale, current);
    EXPECT_GE(x[0], 0.0);
    EXPECT_LE(x[0], 1.0);
    EXPECT_TRUE(x[1] == 2 || x[1] == 4 || x[1] == 6) << x[1];
    EXPECT_NE(x[2], 2.0);
    EXPECT_EQ(x[3], std::round(x[3]));
    EXPECT_LE(std::fabs(x[4] - current[4]), 1.0);
    EXPECT_EQ(x[4], std::round(x[4]));
  }
  ContinuousProblem q({{0, 1}, {0, 10}, {0, 3}, {0, 4}, {-5, 5}}, 17);
  q.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  q.addDiscreteVariable(1, vec({0, 2, 4, 6, 8, 10}), false);
  q.addCategoricalVariable(2, vec({0, 1, 2, 3}));
  q.addDiscreteVariable(3, vec({0, 1, 2, 3, 4}), true);
  q.addVariable(4, -5, 5, ContinuousProblem::Stepped);
  ContinuousProblem r({{0, 1}, {0, 10}, {0, 3}, {0, 4}, {-5, 5}}, 17);
  r.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  r.addDiscreteVariable(1, vec({0, 2, 4, 6, 8, 10}), false);
  r.addCategoricalVariable(2, vec({0, 1, 2, 3}));
  r.addDiscreteVariable(3, vec({0, 1, 2, 3, 4}), true);
  r.addVariable(4, -5, 5, ContinuousProblem::Stepped);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(q.perturbPoint(scale, current), r.perturbPoint(scale, current));
}

TEST(AdaptiveProblem, MinimumDistanceIsScaledAndSkipsFixedWidths) {
  ContinuousProblem p({{0, 10}, {0, 1}}, 1);
  p.addVariable(0, 0, 10, ContinuousProblem::Continuous);
  p.addVariable(1, 0, 1, ContinuousProblem::Continuous);
  p.allocate(0, 4, 0);
  const double probe[] = {5, 0.5};
  EXPECT_EQ(p.minimumDistance(probe, 1, 0.0), std::numeric_limits<double>::infinity());
  const double a[] = {0, 0}, b[] = {8, 0.5};
  p.appendFullVector(a, nullptr);
  p.appendFullVector(b, nullptr);
  EXPECT_DOUBLE_EQ(p.minimumDistance(probe, 1, 0.0), 0.3);  // (8 - 5) / 10
  EXPECT_LT(p.minimumDistance(probe, 1, 0.5), 0.5);         // early exit: some value below the threshold

  ContinuousProblem flat({{0, 10}, {2, 2}}, 1);  // a free variable with nearly equal bounds weighs nothing
  flat.addVariable(0, 0, 10, ContinuousProblem::Continuous);
  flat.addVariable(1, 2, 2 + 1e-17, ContinuousProblem::Continuous);
  flat.allocate(0, 2, 0);
  const double c[] = {0, 2};
  flat.appendFullVector(c, nullptr);
  const double d[] = {5, 1000};
  EXPECT_DOUBLE_EQ(flat.minimumDistance(d, 1, 0.0), 0.5);
}

// The grid search gives the bits of a scan of every stored point, hypot folded in variable
// order: in one, two and three weighted variables (one case with a weightless variable
// beside them), past the grid's rebuilds, for probes inside the box, on its faces, outside
// it, close to stored points and on them, and with points clustered in a corner.
TEST(AdaptiveProblem, MinimumDistanceEqualsAScanOfEveryPoint) {
  struct Case {
    std::vector<std::pair<double, double>> bounds;
    bool clustered;
  };
  const std::vector<Case> cases = {
      {{{-5, 10}}, false},
      {{{-5, 10}, {0, 15}}, false},
      {{{-5, 10}, {0, 15}}, true},
      {{{0, 1}, {3, 3}, {-1, 1}}, false},  // the middle one weighs nothing
      {{{0, 1}, {0, 2}, {0, 4}}, false},
  };
  for (const Case& c : cases) {
    const std::size_t d = c.bounds.size();
    ContinuousProblem p(c.bounds, 1);
    for (std::size_t k = 0; k < d; ++k)
      p.addVariable(static_cast<int64_t>(k), c.bounds[k].first, c.bounds[k].second, ContinuousProblem::Continuous);
    const int n = 1500;
    p.allocate(0, n, 0);
    Engine random(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto at = [&](std::size_t k, double t) { return c.bounds[k].first + t * (c.bounds[k].second - c.bounds[k].first); };
    std::vector<double> w(d);
    for (std::size_t k = 0; k < d; ++k)
      w[k] = nearlyEqual(c.bounds[k].first, c.bounds[k].second) ? 0.0 : 1.0 / (c.bounds[k].second - c.bounds[k].first);
    auto scan = [&](const double* x) {
      double best = std::numeric_limits<double>::infinity();
      for (int64_t i = 0; i < p.pointsCount(); ++i) {
        double dist = 0.0;
        for (std::size_t k = 0; k < d; ++k) dist = std::hypot(dist, (x[k] - p.pointRow(i)[k]) * w[k]);
        best = std::min(best, dist);
      }
      return best;
    };
    std::vector<double> x(d);
    for (int i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < d; ++k) x[k] = at(k, c.clustered ? 0.01 * u(random) : u(random));
      p.appendFullVector(x.data(), nullptr);
      if (i % 151 != 0 && i != n - 1) continue;
      for (int probe = 0; probe < 40; ++probe) {
        for (std::size_t k = 0; k < d; ++k) {
          const double t = probe < 10 ? u(random) : (probe < 20 ? 3 * u(random) - 1 : std::round(u(random)));
          x[k] = at(k, t);
        }
        if (probe >= 30) {  // on and next to a stored point
          const double* stored = p.pointRow(static_cast<int64_t>(u(random) * (i + 1)) % (i + 1));
          for (std::size_t k = 0; k < d; ++k) x[k] = probe == 30 ? stored[k] : stored[k] * (1 + 1e-15 * probe);
        }
        ASSERT_EQ(p.minimumDistance(x.data(), 1, 0.0), scan(x.data())) << "case of " << d << " at " << i;
        AdaptiveProblem::NearestDistance bounded = p.nearestDistance(x.data());
        ASSERT_LE(bounded.lower(), scan(x.data()));
        ASSERT_GE(bounded.upper(), scan(x.data()));
        ASSERT_EQ(bounded.exact(), scan(x.data()));
        ASSERT_TRUE(bounded.known());
        std::vector<double> strided(2 * d, std::numeric_limits<double>::quiet_NaN());
        for (std::size_t k = 0; k < d; ++k) strided[2 * k] = x[k];
        ASSERT_EQ(p.minimumDistance(strided.data(), 2, 0.0), scan(x.data()));
      }
    }
  }
}

// The annealing's acceptance from bounds on the difference gives the answer of the bits
// of the difference: for differences in the bounds around u's edge (p just above and
// below u), with temperatures that make the argument of exp small, near its overflow and
// beyond it, and for u = 0; exact() (which answers for the bits) is asked only where the
// bounds leave the answer open.
TEST(AdaptiveProblem, AcceptanceFromBoundsAnswersAsTheBits) {
  struct Case {
    double difference, t;
  };
  const std::vector<Case> cases = {{1e-3, 1.0},  {0.02, 0.01},  {0.3, 1e-3},    {0.7, 1e-3}, {709.9, 1.0},
                                   {710.1, 1.0}, {1e-3, 1e-16}, {5e-17, 1e-16}, {0.0, 1.0}};
  int decided = 0;
  for (const Case& c : cases) {
    const double p = 1.0 / (1.0 + std::exp(c.difference / c.t));
    const double below = std::nextafter(p, 0.0), above = std::nextafter(p, 1.0);
    for (const double u : {0.0, p * (1 - 1e-9), below, p, above, p * (1 + 1e-9), 0.5, 0.999}) {
      for (const double relative : {0.0, 1e-15, 1e-13}) {
        const double low = c.difference - relative * std::fabs(c.difference);
        const double high = c.difference + relative * std::fabs(c.difference);
        bool asked = false;
        const bool answer = acceptsWorse(u, low, high, c.t, [&]() {
          asked = true;
          return u < p;
        });
        ASSERT_EQ(answer, u < p) << c.difference << " / " << c.t << " at u " << u << ", relative " << relative;
        if (!asked) ++decided;
        if (low == high) {
          ASSERT_TRUE(asked);
        }
      }
    }
  }
  EXPECT_GT(decided, 30);  // the bounds decide the clear cases
}

TEST(AdaptiveProblem, RandomSpacedPointsKeepTheirDistance) {
  ContinuousProblem p({{0, 1}, {0, 1}}, 9);
  p.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  p.addVariable(1, 0, 1, ContinuousProblem::Continuous);
  p.allocate(0, 30, 0);
  double worst = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 30; ++i) {
    const std::vector<double> x = p.randomSpacedPoint();
    ASSERT_EQ(x.size(), 2u);
    EXPECT_GT(x[0], 0.0);
    EXPECT_LT(x[0], 1.0);
    if (i > 0) worst = std::min(worst, p.minimumDistance(x.data(), 1, 0.0));
    p.appendCompressedVector(x.data(), nullptr);
  }
  // The target is 0.5 * sqrt(0.9 / 30) ~ 0.087; a random draw of 30 points would come far closer.
  EXPECT_GT(worst, 0.05);
}

}  // namespace
}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
