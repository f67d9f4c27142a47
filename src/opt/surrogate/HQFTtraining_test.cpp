/*
 * Checks the parts of HQFT training one at a time on small one-dimensional samples, then whole
 * train() calls. The first two tests build a state with fitted(), attach a level by hand and
 * compare the level objective, its record of the best point and its per-thread matrices with dense
 * linear algebra or fixed expectations. The third does the same for level data and for merging new
 * points into a sample. The last calls train() twice per mode, the second coach continuing the
 * state the first one returned. Designs are column indices of the sample: {1, 3, 5} over 0, 0.2,
 * …, 1.0 means 0.2, 0.6 and 1.0.
 */
#include "opt/common/CommonTestSupport.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HQFTcoach.h"
#include "opt/surrogate/HQFTcoachProblem.h"
#include "opt/surrogate/HQFTparameters.h"
#include "opt/surrogate/HQFTpredictor.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace qx::opt {
namespace {

using testing::CatalogScope;
using testing::LogRecorder;
using testing::surrogateTestOptions;
using Mode = EnumWrapper<HQFTcoach::TrainModeEnum>;

double f1(double x) { return std::sin(3 * x); }

// A one-output state over the points with top-level parameter theta and its fitted total
// correlation (no levels).
std::shared_ptr<HQFTparameters> fitted(HQFTcoach& coach, const std::vector<double>& x, double theta) {
  auto p = std::make_shared<HQFTparameters>(1);
  const int n = int(x.size());
  p->sampleSize = n;
  p->inputs = std::make_shared<Eigen::MatrixXd>(1, n);
  p->outputs = std::make_shared<Eigen::MatrixXd>(1, n);
  for (int i = 0; i < n; ++i) {
    (*p->inputs)(0, i) = x[size_t(i)];
    (*p->outputs)(0, i) = f1(x[size_t(i)]);
  }
  p->correlationParameters[0] = Eigen::VectorXd::Constant(1, theta);
  // A result other than exactly 0.0 fails the calling test, but p is still returned: EXPECT
  // records and goes on, while ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(coach.fitTotalCorrelation(p, 0, p->outputs->row(0).transpose(), Eigen::VectorXd(), 0.0), 0.0);
  return p;
}

// The tests that use this coach call its steps directly and never train(), so the correlator is
// set by hand; its 1 goes with the single input row of fitted().
std::shared_ptr<HQFTcoach> coachWithCorrelator() {
  auto coach = std::make_shared<HQFTcoach>(surrogateTestOptions(), nullptr, nullptr);
  coach->setCorrelator(std::make_shared<const Correlator>(surrogateTestOptions(), 1));
  return coach;
}

// The log-determinant from A = Pᵀ L D Lᵀ P: L has a unit diagonal and P enters twice, so only the
// pivots D count. For diag(2, 8) it is log 2 + log 8 = log 16. A must be positive definite, or the
// logarithm has no finite value.
double logDet(const Eigen::MatrixXd& A) { return A.ldlt().vectorD().array().log().sum(); }

TEST(HQFTcoachProblemTest, ObjectiveIsTheLikelihoodOfTheExtendedCorrelation) {
  auto coach = coachWithCorrelator();
  const std::vector<double> x = {0, 0.2, 0.4, 0.6, 0.8, 1.0};
  auto p = fitted(*coach, x, 1.0);
  auto level = std::make_shared<HQFTparameters::Level>();
  level->designs = {1, 3, 5};
  p->sigmas[0]->levels.push_back(level);
  // The last entry belongs to the amplitude, the one before it to the level's correlation
  // parameter; x0 thus starts at parameter 1.5 and amplitude 0.5.
  const Eigen::VectorXd lower = Eigen::Vector2d(-5, 0), upper = Eigen::Vector2d(5, 2), x0 = Eigen::Vector2d(1.5, 0.5);
  const double prior = 0.2;
  const Correlator& c = *coach->correlator();
  const int n = 6, m = 3;
  // The same quantities densely: K + α Hᵀ K_ℓ⁻¹ H and the generalized least-squares mean.
  Eigen::MatrixXd K(n, n), H(m, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) K(i, j) = c.evaluate(&x[size_t(i)], &x[size_t(j)], p->correlationParameters[0].data());
  }
  const Eigen::VectorXd y = p->outputs->row(0).transpose(), ones = Eigen::VectorXd::Ones(n);
  // The mean uses K alone, without the level's term, so it is computed once and stays the same for
  // every trial point t.
  const double mu = ones.dot(K.ldlt().solve(y)) / ones.dot(K.ldlt().solve(ones));
  const Eigen::VectorXd r = y - mu * ones;
  const auto expected = [&](const Eigen::Vector2d& t) {
    for (int j = 0; j < m; ++j) {
      // Only t[0] acts as a correlation parameter here; t[1] is the amplitude and enters below, as
      // the factor of the level's term.
      for (int i = 0; i < n; ++i) H(j, i) = c.evaluate(&x[size_t(level->designs[size_t(j)])], &x[size_t(i)], t.data());
    }
    Eigen::MatrixXd Kl(m, m);
    // The designs are sample points themselves, so their mutual correlations are already columns
    // 1, 3 and 5 of H.
    for (int j = 0; j < m; ++j) Kl.col(j) = H.col(level->designs[size_t(j)]);
    const Eigen::MatrixXd extended = K + t[1] * H.transpose() * Kl.ldlt().solve(H);
    const double R = r.dot(extended.ldlt().solve(r));
    // The count in the likelihood is m = 3, the number of designs, not the sample size 6. At
    // amplitude 0 the extended matrix is K, both determinants cancel and m log(R / m) is left.
    return m * std::log(R / m) + logDet(extended) - logDet(K);
  };
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "amplitude only");
    HQFTcoach::HQFTcoachProblem problem(p, p->sigmas[0], coach->correlator(), nullptr, &lower, &upper, &x0, &prior,
                                        fine);
    // Before the first evaluation there is no best point, and the value reads 0.0. That 0.0 must
    // not be taken for a reached minimum, which is why the loop below accepts its first point
    // whatever its value.
    EXPECT_EQ(problem.bestPoint().size(), 0);
    EXPECT_EQ(problem.bestValue(), 0.0);
    ASSERT_EQ(problem.variablesCount(), fine ? 2 : 1);
    double lo[2], hi[2], start[2];
    problem.defineBounds(lo, hi);
    ASSERT_TRUE(problem.defineInitialGuess(start));
    EXPECT_EQ(lo[problem.variablesCount() - 1], 0.0);
    EXPECT_EQ(hi[problem.variablesCount() - 1], 2.0);
    // With the amplitude as the only variable it moves to position 0, so the guess starts with 0.5
    // instead of 1.5.
    EXPECT_EQ(start[0], fine ? 1.5 : 0.5);
    double lowest = 0;
    Eigen::Vector2d at;
    for (const Eigen::Vector2d& t : {Eigen::Vector2d(1.5, 0.5), Eigen::Vector2d(1.5, 0.0), Eigen::Vector2d(2.0, 1.2)}) {
      // Without fine training the level's parameters stay those of the start.
      if (!fine && t[0] != 1.5) continue;
      double out = 0;
      // The amplitude-only problem reads a single variable, hence the pointer to t[1].
      problem.evaluateObjectives(fine ? t.data() : &t[1], &out, nullptr, nullptr);
      // The prior penalty covers the correlator parameters only.
      const double penalty = fine ? prior * (t[0] - 1.5) * (t[0] - 1.5) / std::max(1.5 * 1.5, 1.0) : 0.0;
      // For t = (2.0, 1.2) the penalty is 0.2 · 0.5² / 2.25 ≈ 0.0222; the amplitude's move from
      // 0.5 to 1.2 adds nothing. The other two points keep 1.5 and have no penalty.
      EXPECT_NEAR(out, expected(t) + penalty, 1e-8);
      if (t == Eigen::Vector2d(1.5, 0.5) || out < lowest) {
        lowest = out;
        at = t;
      }
    }
    EXPECT_EQ(problem.bestValue(), lowest);
    // The best point has both entries in either mode; with the amplitude alone varied, the first
    // one is the 1.5 of the start.
    EXPECT_EQ(problem.bestPoint(), at);
  }
}

TEST(HQFTcoachProblemTest, ANaNFirstValueStaysTheBestAndThreadsHaveTheirOwnMatrices) {
  auto coach = coachWithCorrelator();
  auto p = fitted(*coach, {0, 0.25, 0.5, 0.75, 1.0}, 1.0);
  auto level = std::make_shared<HQFTparameters::Level>();
  level->designs = {0, 2, 4};
  p->sigmas[0]->levels.push_back(level);
  const Eigen::VectorXd lower = Eigen::Vector2d(-5, 0), upper = Eigen::Vector2d(5, 2), x0 = Eigen::Vector2d(1.0, 0.5);
  const double prior = 0.2;
  HQFTcoach::HQFTcoachProblem problem(p, p->sigmas[0], coach->correlator(), nullptr, &lower, &upper, &x0, &prior,
                                      false);
  double out = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The problem was built without fine training, so this one NaN is the amplitude.
  problem.evaluateObjectives(&nan, &out, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(out));
  const double alpha = 0.5;
  problem.evaluateObjectives(&alpha, &out, nullptr, nullptr);
  EXPECT_TRUE(std::isfinite(out));
  // Comparisons with NaN are false, so the finite value that follows does not count as lower and
  // cannot replace the first one.
  EXPECT_TRUE(std::isnan(problem.bestValue()));
  EXPECT_TRUE(std::isnan(problem.bestPoint()[1]));
  // A new start forgets the best point.
  problem.restart();
  // After restart() the value is a huge finite number, not the 0.0 of a new problem, and the next
  // evaluation takes over as the best.
  EXPECT_EQ(problem.bestValue(), 3.4028234663852886e38);
  problem.evaluateObjectives(&alpha, &out, nullptr, nullptr);
  EXPECT_EQ(problem.bestValue(), out);

  std::shared_ptr<HQFTcoach::HQFTcoachProblem::Overlap> mine = problem.computeOverlap(x0), theirs;
  // join() comes before theirs is read, so the two computations do not overlap in time. Both
  // results are still held when their addresses are compared, so different addresses do mean
  // different objects.
  std::thread([&] { theirs = problem.computeOverlap(x0); }).join();
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(mine.get(), theirs.get());
  EXPECT_EQ(mine->kernel, theirs->kernel);
  // A repeated call in the same thread hands back the same object.
  EXPECT_EQ(mine.get(), problem.computeOverlap(x0).get());
}

TEST(HQFTtrainingTest, LevelDataExpressTheSampleThroughTheLevelDesigns) {
  auto coach = coachWithCorrelator();
  auto p = fitted(*coach, {0, 0.2, 0.4, 0.6, 0.8, 1.0}, 1.0);
  auto level = std::make_shared<HQFTparameters::Level>();
  level->designs = {1, 3, 5};
  level->correlationParameters = Eigen::VectorXd::Constant(1, 1.5);
  level->amplitude = 0.5;
  ASSERT_TRUE(coach->updateLevelData(p, level, false));
  ASSERT_EQ(level->overlap.rows(), 6);
  ASSERT_EQ(level->overlap.cols(), 3);
  // A design's own correlation column is a column of K_ℓ, and K_ℓ⁻¹ turns it into a unit vector.
  // Its row therefore stores a single entry, 1 in the design's own column: row 3 has it in column
  // 1.
  for (int j = 0; j < 3; ++j) {
    const int row = level->designs[size_t(j)];
    EXPECT_EQ(level->overlap.row(row).nonZeros(), 1);
    EXPECT_NEAR(level->overlap.coeff(row, j), 1.0, 1e-12);
  }
  // Row i of the overlap is K_ℓ⁻¹ k_ℓ(x_i).
  const Correlator& c = *coach->correlator();
  Eigen::MatrixXd Kl(3, 3);
  Eigen::VectorXd k(3);
  const Eigen::MatrixXd& X = *p->inputs;
  // Point 0 is not among the designs 1, 3 and 5, so its row is a real solve and not a unit vector.
  for (int a = 0; a < 3; ++a) {
    k[a] = c.evaluate(X.col(0).data(), X.col(level->designs[size_t(a)]).data(), level->correlationParameters.data());
    for (int b = 0; b < 3; ++b)
      Kl(a, b) = c.evaluate(X.col(level->designs[size_t(a)]).data(), X.col(level->designs[size_t(b)]).data(),
                            level->correlationParameters.data());
  }
  const Eigen::VectorXd expected = Kl.ldlt().solve(k);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(level->overlap.coeff(0, j), expected[j], 1e-10);

  // Merging two fresh designs and a known one: the new level holds the known design's index
  // and the two appended ones; the older level keeps its kernel and covers the new rows.
  p->sigmas[0]->levels.push_back(level);
  const auto whitening = level->whitening;
  auto inputs = std::make_shared<Eigen::MatrixXd>(1, 3);
  *inputs << 0.1, 0.4, 0.9;
  auto outputs = std::make_shared<Eigen::MatrixXd>(inputs->unaryExpr([](double v) { return f1(v); }));
  // 0.4 is already column 2, so only 0.1 and 0.9 are appended, as columns 6 and 7, and the sample
  // grows from 6 to 8.
  EXPECT_EQ(coach->updateSample(p, inputs, outputs, nullptr), 2);
  EXPECT_EQ(p->sampleSize, 8);
  ASSERT_EQ(p->sigmas[0]->levels.size(), 2u);
  EXPECT_EQ(p->sigmas[0]->levels.back()->designs, (std::vector<int>{2, 6, 7}));
  EXPECT_EQ(level->overlap.rows(), 8);
  EXPECT_EQ(level->whitening, whitening);
  EXPECT_EQ((*p->inputs)(0, 7), 0.9);
  // The refitted total correlation interpolates the enlarged sample.
  Eigen::VectorXd values, errors;
  // The level just added is removed first, so the rebuild works with the older level {1, 3, 5}
  // over all eight points.
  p->sigmas[0]->levels.pop_back();
  ASSERT_TRUE(coach->rebuildTotalCorrelation(p, 0, p->outputs->row(0).transpose(), Eigen::VectorXd()));
  ASSERT_TRUE(coach->predictor()->predict(Eigen::VectorXd::Constant(1, 0.9), p, values, errors, nullptr, nullptr));
  EXPECT_NEAR(values[0], f1(0.9), 1e-7);

  // Only known designs: nothing appended, a new level of their indices.
  EXPECT_EQ(coach->updateSample(p, inputs, outputs, nullptr), 0);
  EXPECT_EQ(p->sampleSize, 8);
  // With nothing to append the indices follow the order of the inputs 0.1, 0.4, 0.9; in the mixed
  // case above the known index came first.
  EXPECT_EQ(p->sigmas[0]->levels.back()->designs, (std::vector<int>{6, 2, 7}));
}

TEST(HQFTtrainingTest, TheDriverAddsOneLevelPerOutputOrRedistributesTheDesigns) {
  CatalogScope catalog;
  auto inputs = std::make_shared<Eigen::MatrixXd>(1, 5);
  *inputs << 0, 0.25, 0.5, 0.75, 1.0;
  const auto outputsOf = [](const Eigen::MatrixXd& in) {
    auto out = std::make_shared<Eigen::MatrixXd>(2, in.cols());
    for (Eigen::Index i = 0; i < in.cols(); ++i) {
      (*out)(0, i) = f1(in(0, i));
      (*out)(1, i) = in(0, i) * in(0, i);
    }
    return out;
  };
  auto more = std::make_shared<Eigen::MatrixXd>(1, 3);
  *more << 0.1, 0.6, 0.9;
  for (const char* mode : {"TRAINING_VOID", "TRAINING_CRUDE", "TRAINING_FINE"}) {
    SCOPED_TRACE(mode);
    HQFTcoach first(surrogateTestOptions(), nullptr, nullptr);
    LogRecorder log({LoggingFacilityEnum::QFT});
    // Each mode gets its own copy of the five points, so the growth of the state in one pass
    // cannot carry over to the next.
    const auto p = first.train(std::make_shared<Eigen::MatrixXd>(*inputs), outputsOf(*inputs), nullptr, nullptr,
                               Mode(std::string("TRAINING_VOID")));
    ASSERT_TRUE(p);
    EXPECT_TRUE(log.containing("START training HQFT for output index").empty());
    HQFTcoach second(surrogateTestOptions(), nullptr, nullptr);
    const auto q = second.train(more, outputsOf(*more), nullptr, p, Mode(std::string(mode)));
    // The earlier state is extended in place and returned: q and p are the same object, which is
    // why p no longer describes the five-point model.
    ASSERT_EQ(q, p);
    EXPECT_EQ(log.containing("====== START training HQFT for output index 0 ======").size(), 1u);
    EXPECT_EQ(log.containing("====== DONE  training HQFT for output index 1 ======").size(), 1u);
    EXPECT_EQ(q->sampleSize, 8);
    for (int o = 0; o < 2; ++o) {
      const auto& levels = q->sigmas[size_t(o)]->levels;
      // No level is left when the designs were redistributed. A level that stays must have a
      // positive amplitude and hold just the three new points, columns 5 to 7.
      ASSERT_LE(levels.size(), 1u);
      if (levels.size() == 1) {
        EXPECT_GT(levels[0]->amplitude, 0.0);
        EXPECT_EQ(levels[0]->designs, (std::vector<int>{5, 6, 7}));
      }
    }
    ASSERT_TRUE(second.predictor());
    // Whichever way the new points were taken in, the model has to reproduce old and new points
    // alike, for both outputs.
    for (int j = 0; j < 8; ++j) {
      Eigen::VectorXd values, errors;
      ASSERT_TRUE(second.predictor()->predict(q->inputs->col(j), q, values, errors, nullptr, nullptr));
      EXPECT_NEAR(values[0], (*q->outputs)(0, j), 1e-6) << j;
      EXPECT_NEAR(values[1], (*q->outputs)(1, j), 1e-6) << j;
    }
  }
}

}  // namespace
}  // namespace qx::opt
