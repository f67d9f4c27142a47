// Candidate evaluation around the likelihood: the admissibility and conditioning checks
// with their log lines, the regularization floor, the smallest eigenvalue against a
// closed form, the cached likelihood, the acceptance test, the log-normal prior, the
// option readers, the seeds and the local search on a small GP problem.

#include "tarn/gp/training/LikelihoodEvaluator.h"

#include "linalg/Exceptions.h"
#include "linalg/TestSupport.h"
#include "toolbox/exception/Exception.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/training/GradientCheckTestSupport.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
namespace go = gp_options;
using Options = toolbox::options::OptionsMap;

// The small problem the tests share: two inputs under an identity normalization, n repeatable
// random points and one smooth output, sin(3 x0) + x1. The parameters p give unit weights and unit
// magnitude (all logarithms 0) and a nugget variance exp(2 * -3), about 0.0025. p has no prior
// blocks, so the prior terms add nothing until a test sets them.
struct Fixture {
  GPCalculator model{GPCalculator::Wlp};
  Options options;
  // Declared before callback, which holds its address: members are destroyed in reverse order, so
  // the log outlives the callback.
  testing::RecordingLog log;
  std::shared_ptr<ProgressCallback> callback = std::make_shared<ProgressCallback>(&log, nullptr);
  linalg::MatrixCache cache;
  TrainCovarianceFunctionParameters p;

  // Points are the rows of trainPoints but the columns of trainValues, so a test that needs
  // several outputs has to replace trainValues with a matrix of more rows.
  explicit Fixture(int64_t n = 12) {
    model.inputNormalizer.reset(StdDataNormalizer::fromStatistics(Vector(2, 0.0), Vector(2, 1.0)));
    model.trainPoints = linalg::testing::randomMatrix(n, 2, 21);
    model.trainValues = Matrix(1, n);
    for (int64_t i = 0; i < n; ++i)
      model.trainValues(0, i) = std::sin(3 * model.trainPoints(i, 0)) + model.trainPoints(i, 1);
    p.inputwiseParameters = Vector(2, 0.0);
    p.power = 2.0;
    p.logCovarianceMagnitude = Vector(1, 0.0);
    p.logNoiseStd = -3.0;
    p.logUnknownNoiseStd = -3.0;
  }
  // The evaluator keeps pointers to model, options and cache, so the fixture must outlive it, and
  // a later set() or edit of the points reaches evaluators that exist already. The exact-fit flag,
  // by contrast, is fixed here.
  LikelihoodEvaluator evaluator(bool exactFit = false) {
    return LikelihoodEvaluator(model, options, callback, &cache, exactFit);
  }
  void set(const toolbox::options::OptionBase& o, const std::string& value) { options[o.name()] = value; }
};

// Goes through the ways a candidate turns into NaN, each told apart by the start of its last log
// line. The checks need derivatives to be requested, which is why some calls pass &d and others
// null. The step that makes two training points equal comes last because it spoils the model for
// the rest.
TEST(LikelihoodEvaluator, ModelLikelihoodAndItsFailures) {
  Fixture F;
  F.set(go::CovarianceMatrixRegularizationAlgorithmOption, "CheckMinRegularization");
  const auto e = F.evaluator();
  InferenceContext context{&F.model, Matrix(), nullptr};
  TrainCovarianceFunctionDerivatives d;
  // 1e10 is the condition bound the evaluator takes by itself when the option is 0 and the
  // learning mode is not "Robust", so this is the level its check compares with.
  const double required = F.model.estimateRegularization(1e10, F.p, Matrix());

  // Just within the tolerance of the required level, and just below it.
  TrainCovarianceFunctionParameters p = F.p;
  // Half of ln 1.1 on the logarithm of a deviation is a factor 1.1 on the variance: the nugget
  // variance may be up to 1.1 times smaller than the required one. The offset 1e-9 stays inside
  // that limit, 1e-6 in the next step falls outside.
  p.logNoiseStd = required - 0.5 * std::log(1.1) + 1e-9;
  // Without prior blocks in p the evaluator's value has to equal the bare inference.
  EXPECT_DOUBLE_EQ(e.computeModelLikelihood(p, &d, nullptr, nullptr),
                   inferLikelihood(context, F.model.trainPoints, F.model.trainValues, p, nullptr, nullptr, nullptr));
  p.logNoiseStd = required - 0.5 * std::log(1.1) - 1e-6;
  EXPECT_TRUE(std::isnan(e.computeModelLikelihood(p, &d, nullptr, nullptr)));
  ASSERT_FALSE(F.log.lines.empty());
  // rfind(text, 0) == 0 means "starts with"; the numbers that follow in the message are left out
  // of the comparison.
  EXPECT_EQ(F.log.lines.back().rfind("Likelihood calculation failed: covariance matrix is ill conditioned, "
                                     "regularization level ",
                                     0),
            0u)
      << F.log.lines.back();
  EXPECT_EQ(F.log.levels.back(), vex::qx::ILog::Debug);
  Vector g;
  d.serialize(g, -1);
  // A failed evaluation leaves zeros, not the gradient of the successful call before it, which
  // used the same d.
  for (int64_t k = 0; k < g.size; ++k) EXPECT_EQ(g[k], 0.0);
  // Without derivatives the conditioning is not checked.
  EXPECT_FALSE(std::isnan(e.computeModelLikelihood(p, nullptr, nullptr, nullptr)));

  // The Gamma prior of the variances.
  p = F.p;
  // Prior blocks are keyed by number; 0 and 1 belong to the variance prior. The -60 in block 0
  // against 0 in block 1 is what drives the checked mean below its limit.
  p.auxiliaryParameters[0] = Matrix(1, 1, -60.0);
  p.auxiliaryParameters[1] = Matrix(1, 1, 0.0);
  EXPECT_TRUE(std::isnan(e.computeModelLikelihood(p, &d, nullptr, nullptr)));
  EXPECT_EQ(F.log.lines.back().rfind(
                "Likelihood calculation failed: mean of Gamma distribution of GP's variances is too small (", 0),
            0u)
      << F.log.lines.back();
  // The reset derivatives still carry an entry for block 0, so their layout follows the parameters
  // even after a failure.
  EXPECT_EQ(d.auxiliaryParameters.count(0), 1u);

  // Not positive definite: NaN and the reason.
  GPCalculator& m = F.model;
  // Two equal points give two equal rows in the covariance matrix. With a level of minus infinity
  // the nugget exp(2 level) is 0, nothing separates the rows, and the matrix is singular.
  for (int64_t j = 0; j < 2; ++j) m.trainPoints(1, j) = m.trainPoints(0, j);
  p = F.p;
  p.logNoiseStd = -std::numeric_limits<double>::infinity();
  // Derivatives are null here so that the conditioning check does not run first and the failure
  // comes from the factorization itself.
  EXPECT_TRUE(std::isnan(e.computeModelLikelihood(p, nullptr, nullptr, nullptr)));
  EXPECT_EQ(F.log.lines.back(), "Likelihood calculation failed: the matrix given isn't symmetrical positive-definite");
}

TEST(LikelihoodEvaluator, ReplacedRegularizationNeverFailsACandidate) {
  Fixture F;
  F.set(go::CovarianceMatrixRegularizationAlgorithmOption, "ReplaceRegularization");
  const auto e = F.evaluator();
  TrainCovarianceFunctionParameters p = F.p;
  // exp(2 * -30) is about 9e-27, which vanishes when added to a unit diagonal in double precision.
  p.logNoiseStd = -30;
  e.replaceRegularization(p);
  EXPECT_GT(p.logNoiseStd, -30.0);
  TrainCovarianceFunctionDerivatives d;
  // replaceRegularization changed p in place, so the low level is set again: the likelihood must
  // cope with a candidate nobody has raised beforehand.
  p.logNoiseStd = -30;
  EXPECT_FALSE(std::isnan(e.computeModelLikelihood(p, &d, nullptr, nullptr)));
}

TEST(LikelihoodEvaluator, RegularizationFloorBoundsTheNuggetVarianceWhateverTheShape) {
  // The floor of the nugget variance v exp(2 level) is n / (c - 1) in normalized output
  // units, never below the level 0.5 ln((n^2 + 10) eps): it does not depend on the shape
  // parameters, and follows the magnitude v = s + t of the output with the smallest one.
  Fixture F(12);
  const double n = 12.0, eps = std::numeric_limits<double>::epsilon();
  // For 12 points: (144 + 10) eps is about 3.4e-14, and half its logarithm is about -15.5. This
  // bound is relative to the magnitude, hence free of it.
  const double relative = 0.5 * std::log((n * n + 10.0) * eps);
  struct Case {
    const char* condition;
    std::vector<double> magnitudes;  // ln sqrt(s) per output
    double width;
  };
  // Condition "0" stands for the default bound 1e10. With magnitude 0 the floor is 0.5 ln(12 /
  // 1e10), about -10.27; bound 100 lifts it to 0.5 ln(12 / 99), about -1.06. Magnitudes {1, -0.5}
  // follow the smaller one: -10.27 + 0.5 = -9.77. Magnitude 9 would give -19.27, so the relative
  // level -15.5 takes over. The widths vary without entering the expected value.
  const Case cases[] = {
      {"0", {0.0}, 0.0},    {"0", {0.0}, -4.0}, {"0", {0.0}, 1.5}, {"0", {1.0, -0.5}, 0.0}, {"100", {0.0}, 0.0},
      {"100", {2.0}, -1.0}, {"0", {-3.0}, 0.0}, {"0", {9.0}, 0.0},  // a magnitude so large that the relative level
                                                                    // holds
  };
  for (const Case& c : cases) {
    F.set(go::MaxConditionNumber, c.condition);
    const double bound = readMaxConditionNumber(F.options);
    TrainCovarianceFunctionParameters q = F.p;
    q.inputwiseParameters = Vector(2, c.width);
    q.logCovarianceMagnitude = Vector(static_cast<int64_t>(c.magnitudes.size()));
    // Holds the smallest ln s, twice the stored logarithm of the root. No trend is set, so v is s
    // alone.
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t w = 0; w < c.magnitudes.size(); ++w) {
      q.logCovarianceMagnitude[static_cast<int64_t>(w)] = c.magnitudes[w];
      smallest = std::min(smallest, 2.0 * c.magnitudes[w]);
    }
    const double want = std::max(relative, 0.5 * (std::log(n / (bound - 1.0)) - smallest));
    // One level far below the floor, one just on either side of it and one far above: the result
    // is the floor or the untouched level, with nothing in between.
    for (double level : {-30.0, want - 1e-3, want + 1e-3, 3.0}) {
      q.logNoiseStd = level;
      TrainCovarianceFunctionParameters r = q;
      F.evaluator().replaceRegularization(r);
      EXPECT_DOUBLE_EQ(r.logNoiseStd, std::max(level, want))
          << "condition " << c.condition << ", width " << c.width << ", level " << level;
    }
  }
  // Under the other algorithms there is no floor.
  F.set(go::CovarianceMatrixRegularizationAlgorithmOption, "CheckMinEigenvalue");
  // Compared for exact equality below, since without a floor the level must not be touched at all.
  TrainCovarianceFunctionParameters q = F.p;
  q.logNoiseStd = -30;
  F.evaluator().replaceRegularization(q);
  EXPECT_EQ(q.logNoiseStd, -30.0);
}

TEST(LikelihoodEvaluator, KernelMatrixBuiltOnceGivesTheSameLikelihood) {
  // The likelihood with its gradient from a kernel matrix built beforehand has the bits of
  // the one that builds its own.
  Fixture F(30);
  const auto e = F.evaluator();
  TrainCovarianceFunctionParameters p = F.p;
  // exp(2 shape) is the weight of an input, so this sets both weights to 0.05: a wide kernel whose
  // matrix is close to singular.
  p.inputwiseParameters = Vector(2, 0.5 * std::log(0.05));
  p.logNoiseStd = -30.0;
  // The level has to be raised before the comparison, because a NaN from both calls would say
  // nothing about the kernel matrix.
  e.replaceRegularization(p);
  Matrix kernel;
  e.kernelMatrix(p, kernel);
  ASSERT_EQ(30, kernel.rows);
  TrainCovarianceFunctionDerivatives a, b;
  double ra = 0.0, rb = 0.0;
  const double la = e.computeModelLikelihood(p, &a, nullptr, &ra);
  const double lb = e.computeModelLikelihood(p, &b, nullptr, &rb, &kernel);
  ASSERT_TRUE(std::isfinite(la));
  // Exact equality is meant: a caller may build the kernel matrix once and reuse it for several
  // magnitudes and levels without shifting the path of a search by rounding.
  EXPECT_EQ(la, lb);
  EXPECT_EQ(ra, rb);
  Vector ga, gb;
  a.serialize(ga, -1);
  b.serialize(gb, -1);
  ASSERT_EQ(ga.size, gb.size);
  for (int64_t i = 0; i < ga.size; ++i) EXPECT_EQ(ga[i], gb[i]) << i;
  // A kernel matrix of another size is refused: the likelihood is NaN.
  const Matrix wrong(29, 29, 0.0);
  EXPECT_TRUE(std::isnan(e.computeModelLikelihood(p, nullptr, nullptr, nullptr, &wrong)));
}

TEST(LikelihoodEvaluator, MinimalEigenvalueOfTwoPoints) {
  // Two points: [[1 + f, k], [k, 1 + f]] has the eigenvalues 1 + f -+ k.
  Fixture F(2);
  F.set(go::CovarianceMatrixRegularizationAlgorithmOption, "CheckMinEigenvalue");
  const auto e = F.evaluator();
  const double dx = F.model.trainPoints(0, 0) - F.model.trainPoints(1, 0);
  const double dy = F.model.trainPoints(0, 1) - F.model.trainPoints(1, 1);
  const double k = std::exp(-(dx * dx + dy * dy));  // unit weights, power 2
  // The magnitude is 0, so v = 1 and the diagonal is 1 + f with f = exp(-6), about 0.0025.
  const double f = std::exp(2 * F.p.logNoiseStd);
  // k is positive, so the smaller of the two eigenvalues is the one with the minus sign.
  EXPECT_NEAR(e.minimalCovarianceEigenvalue(F.p), 1 + f - k, 1e-13);
  // The evaluator e exists already and still sees the new limit, as it reads the options through a
  // pointer. The eigenvalue is below 1 + f, about 1.0025, so a limit of 10 refuses it for whatever
  // points were drawn.
  F.set(go::MinEigenvalue, "10");
  TrainCovarianceFunctionDerivatives d;
  EXPECT_TRUE(std::isnan(e.computeModelLikelihood(F.p, &d, nullptr, nullptr)));
  EXPECT_EQ(F.log.lines.back().rfind(
                "Likelihood calculation failed: minimal eigenvalue of the covariance matrix is too small ", 0),
            0u);
}

// In exact fit the derivatives by both noise levels are zeroed, so a gradient search cannot trade
// interpolation for smoothing. The nonzero shape derivative shows that the zeros do not come from
// a failed evaluation.
TEST(LikelihoodEvaluator, ExactFitFreezesTheRegularization) {
  Fixture F;
  const auto e = F.evaluator(true);
  TrainCovarianceFunctionDerivatives d;
  e.computeModelLikelihood(F.p, &d, nullptr, nullptr);
  EXPECT_EQ(d.logNoiseStd, 0.0);
  EXPECT_EQ(d.logUnknownNoiseStd, 0.0);
  EXPECT_NE(d.inputwiseParameters[0], 0.0);
}

TEST(LikelihoodEvaluator, CachedLikelihoodStartsFromTheNearestPosterior) {
  Fixture F;
  const auto e = F.evaluator();
  PosteriorParametersCache cache(10);
  // The cache is still empty, so there is no posterior to start from and the value is the one of
  // the plain likelihood.
  const double f0 = e.computeCachedLikelihood(F.p, nullptr, cache, nullptr, false);
  EXPECT_DOUBLE_EQ(f0, e.computeModelLikelihood(F.p, nullptr, nullptr, nullptr));
  ASSERT_EQ(cache.entries().size(), 1u);
  TrainCovarianceFunctionParameters near = F.p;
  // A shape shift of 0.01 changes the weight by the factor exp(0.02), about 2 %: near enough for
  // an update from the cached posterior.
  near.inputwiseParameters[1] += 0.01;
  const double exact = e.computeModelLikelihood(near, nullptr, nullptr, nullptr);
  // Started from a neighbour's posterior the value is an approximation, hence the relative
  // tolerance of 1e-3; with bypass the next call returns the exact one.
  EXPECT_NEAR(e.computeCachedLikelihood(near, nullptr, cache, nullptr, false), exact, 1e-3 * std::fabs(exact));
  EXPECT_DOUBLE_EQ(e.computeCachedLikelihood(near, nullptr, cache, nullptr, true), exact);
  // Three evaluations but two distinct parameter sets: repeating near adds no further entry.
  EXPECT_EQ(cache.entries().size(), 2u);
}

TEST(LikelihoodEvaluator, AcceptanceAgainstReferences) {
  Fixture F;
  const auto e = F.evaluator();
  const double nan = std::nan("");
  // A first pass without references has nothing to fail against and fills in likelihood and
  // trainingError, which the cases below use as their references.
  CandidateAssessment a{0, nan, 0, nan};
  ASSERT_TRUE(e.isAcceptableCandidate(F.p, a));
  const double L = a.likelihood, t = a.trainingError;
  struct Case {
    double referenceLikelihood, referenceError;
    bool want;
  };
  // A NaN in one reference switches that test off, so the cases probe the likelihood and the error
  // one at a time. With reference t / 2 the error is 100 % too high; with t / 1.005 it is 0.5 %
  // too high, inside the 1 % allowed.
  const Case cases[] = {
      {L, t, true},
      {L * (1 + 0.04), nan, true},  // within "/GP/LikelihoodAccuracy" 0.05
      {L * (1 + 0.2), nan, false},
      {nan, t / 2, false},           // training error far above the reference
      {nan, t / (1 + 0.005), true},  // within "/GP/TrainErrorAccuracy" 0.01
  };
  for (const auto& c : cases) {
    CandidateAssessment b{0, c.referenceLikelihood, 0, c.referenceError};
    EXPECT_EQ(e.isAcceptableCandidate(F.p, b), c.want) << c.referenceLikelihood << " " << c.referenceError;
  }
  // Exact fit with a residual above "/GP/WellConditionedErrorLevel".
  F.set(go::WellConditionedErrorLevel, "0");
  // The nugget of F.p keeps the model from interpolating, so its training residual is positive and
  // exceeds a limit of 0.
  CandidateAssessment c{0, nan, 0, nan};
  EXPECT_FALSE(F.evaluator(true).isAcceptableCandidate(F.p, c));
  // A refused candidate still gets its likelihood recorded, and the exact-fit flag does not change
  // that value.
  EXPECT_EQ(c.likelihood, L);
}

TEST(LikelihoodEvaluator, LogNormalPrior) {
  Fixture F;
  const auto e = F.evaluator();
  // 1.5 is both the mean and the variance of ln x under this prior.
  const double mu = 1.5, sigma = std::sqrt(1.5), x = 0.7;
  // Minus the log density of the log-normal distribution.
  const double density =
      std::exp(-std::pow(std::log(x) - mu, 2) / (2 * sigma * sigma)) / (x * sigma * std::sqrt(2 * M_PI));
  const auto r = e.aprioriRegularizationPenalty(x);
  EXPECT_NEAR(r.first, -std::log(density), 1e-13);
  // Central differences with this step have a truncation error of order 1e-12 and a rounding error
  // of order 1e-10, well inside the tolerance 1e-7.
  const double h = 1e-6;
  EXPECT_NEAR(r.second,
              (e.aprioriRegularizationPenalty(x + h).first - e.aprioriRegularizationPenalty(x - h).first) / (2 * h),
              1e-7);
  // Towards 0 the square of ln x outgrows the other terms, so the penalty is infinite there.
  EXPECT_TRUE(std::isinf(e.aprioriRegularizationPenalty(0).first));
  // Switched off, the penalty and its derivative are 0 even at x = 0, where the formula itself has
  // no finite value.
  F.set(go::UseAprioriBayesianRegularization, "false");
  EXPECT_EQ(F.evaluator().aprioriRegularizationPenalty(0), std::make_pair(0.0, 0.0));
}

TEST(LikelihoodEvaluator, OptionReaders) {
  struct Case {
    const char* algorithm;
    const char* mode;
    go::CovarianceMatrixRegularizationAlgorithm want;
    double condition;
  };
  using A = go::CovarianceMatrixRegularizationAlgorithm;
  // "Auto" follows the learning mode, while an algorithm given by name wins over it. The default
  // condition bound depends on the mode alone, as the third row shows.
  const Case cases[] = {
      {"Auto", "Accurate", A::CheckMinEigenvalue, 1e10},
      {"Auto", "Robust", A::CheckMinRegularization, 1e7},
      {"ReplaceRegularization", "Robust", A::ReplaceRegularization, 1e7},
      {"CheckMinEigenvalue", "Accurate", A::CheckMinEigenvalue, 1e10},
  };
  for (const auto& c : cases) {
    Options o;
    o[go::CovarianceMatrixRegularizationAlgorithmOption.name()] = std::string(c.algorithm);
    o[go::LearningMode.name()] = std::string(c.mode);
    EXPECT_EQ(readRegularizationAlgorithm(o), c.want) << c.algorithm << " " << c.mode;
    EXPECT_EQ(readMaxConditionNumber(o), c.condition) << c.mode;
    // A bound given explicitly replaces the default of either mode.
    o[go::MaxConditionNumber.name()] = std::string("1000");
    EXPECT_EQ(readMaxConditionNumber(o), 1000);
  }

  struct Target {
    const char* target;
    int acceleration;
    const char* label;
    bool crossValidation;
    int32_t kind;
  };
  // The two "Auto" rows sit on both sides of the switch at acceleration 3. The named targets use
  // an acceleration from the opposite side, such as "likelihood" at 5, to show that it has no say
  // for them.
  const Target targets[] = {
      {"Auto", 2, "negative log(likelihood)", false, 0},       {"Auto", 3, "LOO CV rel. RMS error", true, 3},
      {"likelihood", 5, "negative log(likelihood)", false, 0}, {"LOOCV_MAX", 1, "LOO CV max. rel. error", true, 1},
      {"LOOCV_Q95", 1, "LOO CV Q.95 rel. error", true, 6},     {"LOOCV_RMS", 1, "LOO CV rel. RMS error", true, 3},
  };
  for (const auto& t : targets) {
    Options o;
    o[go::OptimizationTarget.name()] = std::string(t.target);
    o[go::Acceleration.name()] = std::to_string(t.acceleration);
    std::string label;
    const auto c = readOptimizationTarget(o, label);
    EXPECT_EQ(label, t.label) << t.target << " " << t.acceleration;
    EXPECT_EQ(c.crossValidation, t.crossValidation);
    EXPECT_EQ(c.errorKind, t.kind);
  }
}

TEST(LikelihoodEvaluator, SeedsRepeatAndStayInRange) {
  Options o;
  // The seed value has to differ from 0, which would draw a new one at run time and make the
  // sequence unrepeatable.
  o[go::SparseSeedValue.name()] = std::string("7");
  // Two calls in a row must agree, so no generator state may survive from one call to the next.
  const auto a = generateSeeds(50, o), b = generateSeeds(50, o);
  EXPECT_EQ(a, b);
  for (int32_t s : a) {
    EXPECT_GE(s, 1);
    EXPECT_LE(s, 65535);
  }
  o[go::SparseSeedValue.name()] = std::string("8");
  EXPECT_NE(generateSeeds(50, o), a);
  EXPECT_TRUE(generateSeeds(0, o).empty());
}

TEST(LikelihoodEvaluator, InitialThetaPoints) {
  TrainCovarianceFunctionParameters p;
  p.inputwiseParameters = Vector(2);
  p.inputwiseParameters[0] = 0.5;
  p.inputwiseParameters[1] = 1.0;
  Options o;
  // Seven rows with offsets from -6 to 0: 0.5 - 6 = -5.5 and 1 - 6 = -5 in row 0, the parameters
  // themselves in row 6. A row shifts both inputs by the same offset, so the grid does not grow
  // with a power of the number of inputs.
  Matrix grid = initialThetaPoints(p, false, o);
  ASSERT_EQ(grid.rows, 7);
  EXPECT_EQ(grid(0, 0), -5.5);
  EXPECT_EQ(grid(0, 1), -5.0);
  EXPECT_EQ(grid(6, 0), 0.5);
  EXPECT_EQ(grid(6, 1), 1.0);
  Matrix one = initialThetaPoints(p, true, o);
  ASSERT_EQ(one.rows, 1);
  EXPECT_EQ(one(0, 1), 1.0);
  o[go::IncrementalModelTraining.name()] = std::string("true");
  // Offsets +1, 0, -1, -2 in this order: 0.5 + 1 = 1.5 in the first row and 1 - 2 = -1 in the
  // last.
  Matrix four = initialThetaPoints(p, true, o);
  ASSERT_EQ(four.rows, 4);
  EXPECT_EQ(four(0, 0), 1.5);
  EXPECT_EQ(four(3, 1), -1.0);
  // One empty row, not none, so that a loop over the candidates still runs once.
  EXPECT_EQ(initialThetaPoints(TrainCovarianceFunctionParameters(), false, o).rows, 1);
  // A grid with step 0 would not advance, so it is refused. The incremental option is still on but
  // has no effect here, as theta is not given.
  o[go::ThetaIterateStep.name()] = std::string("0");
  EXPECT_THROW(initialThetaPoints(p, false, o), toolbox::exception::WrongArgumentException);
}

TEST(LikelihoodEvaluator, ApproximateInversionByTheNumberOfPoints) {
  // The two sizes around the "Auto" limit; an explicit "true" or "false" then overrides the size
  // on both sides.
  for (int64_t n : {299, 300}) {
    Fixture F(n);
    EXPECT_EQ(F.evaluator().useApproximateInversion(), n == 300) << n;
    F.set(go::ApproximateInverseCovarianceMatrix, "false");
    EXPECT_FALSE(F.evaluator().useApproximateInversion());
    F.set(go::ApproximateInverseCovarianceMatrix, "true");
    EXPECT_TRUE(F.evaluator().useApproximateInversion());
  }
}

TEST(LikelihoodEvaluator, TuneRegularization) {
  Fixture F;
  const auto e = F.evaluator();
  TrainCovarianceFunctionParameters p = F.p;
  p.logNoiseStd = 0.5;  // not negative: unchanged
  e.tuneRegularization(p);
  EXPECT_EQ(p.logNoiseStd, 0.5);

  p.logNoiseStd = -4.0;
  const double nan = std::nan("");
  // The NaN references make this first assessment a measurement: it records the likelihood and
  // training error at level -4, which serve as references for the tuned parameters.
  CandidateAssessment reference{nan, nan, nan, nan};
  ASSERT_TRUE(e.isAcceptableCandidate(p, reference));
  e.tuneRegularization(p);
  // Tuning moves a level in one direction, from the start toward 0, and stops short of 0.
  EXPECT_GE(p.logNoiseStd, -4.0);
  EXPECT_LT(p.logNoiseStd, 0.0);
  // The tuned value stays within the accuracy options of the start.
  CandidateAssessment tuned{nan, reference.likelihood, nan, reference.trainingError};
  EXPECT_TRUE(e.isAcceptableCandidate(p, tuned));
}

// Compares the priors with densities written out by hand, then the gradient of the whole objective
// with differences. Two outputs and the optional trend bring the magnitudes of both kinds into
// play.
TEST(LikelihoodEvaluator, PriorsAndTheirGradient) {
  for (bool trend : {false, true}) {
    Fixture F(9);
    F.model.trainValues = Matrix(2, 9);
    for (int64_t i = 0; i < 9; ++i) {
      F.model.trainValues(0, i) = std::cos(2 * F.model.trainPoints(i, 0));
      F.model.trainValues(1, i) = F.model.trainPoints(i, 1) * F.model.trainPoints(i, 0);
    }
    auto e = F.evaluator();
    TrainCovarianceFunctionParameters p = F.p;
    p.inputwiseParameters[0] = -0.4;
    p.logCovarianceMagnitude = Vector(2, 0.2);
    p.logCovarianceMagnitude[1] = -0.3;
    p.logNoiseStd = -2.0;
    if (trend) {
      // Ones on the diagonal and 0.5 elsewhere have the eigenvalues 0.5 and 5, so the trend part
      // is positive definite.
      Matrix T(9, 9, 0.5);
      for (int64_t i = 0; i < 9; ++i) T(i, i) = 1.0;
      e.trendCovariance = T;
      // A trend matrix needs a trend magnitude for each output beside it, here two.
      p.logTrendMagnitude = Vector(2, -0.5);
    }
    e.initializeVarianceRegularization(p);
    EXPECT_EQ(p.auxiliaryValue(0), 0.0);
    // The mean of the weights exp(2 shape) for shapes -0.4 and 0 is about 0.725. Block 0 at 0
    // means alpha = exp(0) + 1 = 2, and block 1 gives beta = 2 / 0.725, about 2.76, so the Gamma
    // prior starts with the mean alpha / beta of the weights themselves.
    const double mu = (std::exp(-0.8) + 1.0) / 2;
    EXPECT_DOUBLE_EQ(p.auxiliaryValue(1), -std::log(0.5 * mu));
    // The blocks are moved away from their starting values so that the comparisons do not hold
    // just at the special point 0.
    p.auxiliaryValueRef(0) = 0.3;
    p.auxiliaryValueRef(2) = -0.2;
    p.auxiliaryValueRef(3) = 0.4;

    // The variance prior against the Gamma density and the log-normal hyper-priors.
    const double alpha = std::exp(0.3) + 1, beta = std::exp(p.auxiliaryValue(1));
    double want = 0;
    for (int64_t j = 0; j < 2; ++j) {
      const double x = std::exp(2 * p.inputwiseParameters[j]);
      // Subtracts the log density of Gamma(alpha, rate beta) at each weight, as the objective is a
      // negative logarithm.
      want -= alpha * std::log(beta) - std::lgamma(alpha) + (alpha - 1) * std::log(x) - beta * x;
    }
    // The hyper-priors act on beta and on alpha - 1, which are the exponentials of blocks 1 and 0
    // and thus positive for whatever values the search tries.
    want += e.aprioriRegularizationPenalty(beta).first + e.aprioriRegularizationPenalty(alpha - 1).first;
    EXPECT_NEAR(e.varianceRegularizationTerm(p, nullptr), want, 1e-12 * (1 + std::fabs(want)));

    // The gradient of the whole objective, the blocks included, by central differences.
    TrainCovarianceFunctionDerivatives d;
    e.inference(p, &d, nullptr, nullptr);
    expectCentralDifferences(
        [&](const TrainCovarianceFunctionParameters& q) { return e.inference(q, nullptr, nullptr, nullptr); }, p, d,
        1e-5, 1e-6, trend ? "with a trend" : "without a trend");
    // Switched off, the priors add nothing.
    F.set(go::VarianceRegularization, "false");
    F.set(go::CoefficientsRegularization, "false");
    auto off = F.evaluator();
    // The trend matrix is a member of the evaluator and does not come from model or options, so a
    // new evaluator needs it handed over.
    off.trendCovariance = e.trendCovariance;
    InferenceContext context{&F.model, e.trendCovariance, nullptr};
    // p still carries its four blocks; with both options off they must leave the plain likelihood
    // unchanged.
    EXPECT_DOUBLE_EQ(off.inference(p, nullptr, nullptr, nullptr),
                     inferLikelihood(context, F.model.trainPoints, F.model.trainValues, p, nullptr, nullptr, nullptr));
  }
}

TEST(LikelihoodEvaluator, InitialParameters) {
  Fixture F(10);
  // Input 1 takes three levels only.
  for (int64_t i = 0; i < 10; ++i) F.model.trainPoints(i, 1) = static_cast<double>(i % 3) - 1.0;
  const auto e = F.evaluator();
  TrainCovarianceFunctionParameters p;
  p.power = 1.5;
  // The trend magnitude -1 is passed although the evaluator has no trend matrix, and must then
  // leave no trace in p.
  e.fillInitialParameters(1e10, 0.25, -1.0, p, nullptr);
  ASSERT_EQ(p.inputwiseParameters.size, 2);
  for (int64_t j = 0; j < 2; ++j) {
    std::set<double> distinct;
    double lo = 1e300, hi = -1e300;
    for (int64_t i = 0; i < 10; ++i) {
      const double v = F.model.trainPoints(i, j);
      distinct.insert(v);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // The shape makes weight times spacing to the power 1.5 equal to 1/2, with the range over the
    // number of distinct levels as spacing. Input 1 has the levels -1, 0 and 1: spacing 2/3,
    // (2/3)^-1.5 / 2 = 0.919, and half its logarithm is about -0.042.
    const double want = 0.5 * std::log(std::pow((hi - lo) / static_cast<double>(distinct.size()), -1.5) / 2);
    EXPECT_NEAR(p.inputwiseParameters[j], want, 1e-14) << j;
  }
  EXPECT_EQ(p.logCovarianceMagnitude.size, 1);
  EXPECT_EQ(p.logCovarianceMagnitude[0], 0.25);
  EXPECT_EQ(p.logTrendMagnitude.size, 0);  // no trend
  EXPECT_EQ(p.auxiliaryValue(2), 0.0);
  EXPECT_DOUBLE_EQ(p.auxiliaryValue(3), -std::log(0.5 * std::exp(0.5)));
  // The level is estimated from the filled shape parameters and magnitudes, so it has to be set
  // after them; estimating again from the finished p gives the same number.
  EXPECT_EQ(p.logNoiseStd, F.model.estimateRegularization(1e10, p, Matrix()));

  // A given theta: one value serves every input; a list of another length or with a NaN
  // is refused with its text.
  F.set(go::InitialTheta, "[-0.7]");
  e.fillInitialParameters(1e10, 0.0, 0.0, p, nullptr);
  EXPECT_EQ(p.inputwiseParameters[1], -0.7);
  // Returns the message of the refusal; other kinds of exception pass through and fail the test,
  // and an accepted theta shows up as "no exception" in the comparison.
  auto messageOf = [&](const char* theta) {
    F.set(go::InitialTheta, theta);
    try {
      e.fillInitialParameters(1e10, 0.0, 0.0, p, nullptr);
    } catch (const toolbox::exception::WrongOptionException& x) {
      return toolbox::exception::attachedOrEmpty<toolbox::exception::TagMessage>(x);
    }
    return std::string("no exception");
  };
  EXPECT_EQ(messageOf("[1, 2, 3]"), "Invalid dimensionality of the '/GP/InitialTheta' vector given (3 != 2)");
  EXPECT_EQ(messageOf("[1, nan]"), "Invalid value found in vector /GP/InitialTheta=[1, nan] ");
}

TEST(LikelihoodEvaluator, InitialParametersOfTheKinds) {
  {
    Fixture F;
    F.model.covarianceFunctionType = GPCalculator::Periodic;
    F.set(go::CovarianceFrequency, "[0.5, 3]");
    TrainCovarianceFunctionParameters p;
    p.power = 2;
    F.evaluator().fillInitialParameters(1e10, 0.0, 0.0, p, nullptr);
    ASSERT_EQ(p.frequencies.size, 2);
    // A given frequency below 1 is raised to 1, while 3 is kept.
    EXPECT_EQ(p.frequencies[0], 1.0);
    EXPECT_EQ(p.frequencies[1], 3.0);
  }
  {
    Fixture F;
    F.model.covarianceFunctionType = GPCalculator::Additive;
    TrainCovarianceFunctionParameters p;
    p.power = 2;
    F.evaluator().fillInitialParameters(1e10, 0.0, 0.0, p, nullptr);
    // One weight per interaction order, from 1 up to the number of inputs, starting at logarithm
    // 0, that is at weight 1.
    ASSERT_EQ(p.interactionCardinalities.size, 2);
    EXPECT_EQ(p.interactionCardinalities[0], 1);
    EXPECT_EQ(p.interactionCardinalities[1], 2);
    EXPECT_EQ(p.logInteractionMagnitudes.size, 2);
    EXPECT_EQ(p.logInteractionMagnitudes[1], 0.0);
  }
  {
    // With a trend the prior of the magnitudes averages both parts.
    Fixture F;
    auto e = F.evaluator();
    e.trendCovariance = Matrix(12, 12, 0.0);
    for (int64_t i = 0; i < 12; ++i) e.trendCovariance(i, i) = 1.0;
    TrainCovarianceFunctionParameters p;
    p.power = 2;
    e.fillInitialParameters(1e10, 0.0, -3.0, p, nullptr);
    ASSERT_EQ(p.logTrendMagnitude.size, 1);
    EXPECT_EQ(p.logTrendMagnitude[0], -3.0);
    // With s = exp(0) = 1 and t = exp(-6) the block is -ln(0.5 (s + t)), about 0.691.
    EXPECT_DOUBLE_EQ(p.auxiliaryValue(3), -std::log(0.5 * (1 + std::exp(-6.0))));
  }
}

TEST(LikelihoodEvaluator, KernelWidthConstraint) {
  // Ten points: some isolated far apart, the others in one tight cluster.
  auto place = [](Fixture& F, int isolated) {
    for (int64_t i = 0; i < 10; ++i) {
      // Isolated points lie 10 apart, where a kernel of unit weight and power 2 gives exp(-100);
      // the cluster has steps of 1e-3 and a kernel value of nearly 1.
      F.model.trainPoints(i, 0) = i < isolated ? 10.0 * static_cast<double>(i) : 100.0 + 1e-3 * static_cast<double>(i);
      F.model.trainPoints(i, 1) = 0.0;
    }
  };
  for (const auto& rule : {"exponent", "straight"}) {
    // The default ratio tolerates five isolated points out of ten but not six. With ratio 0 a
    // single one is too many, so both layouts then fail.
    for (int isolated : {5, 6}) {
      Fixture F(10);
      place(F, isolated);
      F.set(go::ConstraintType, rule);
      EXPECT_EQ(F.evaluator().violatesConstraint(F.p), isolated == 6) << rule << " " << isolated;
      F.set(go::MaxConstraintFailRatio, "0");
      EXPECT_TRUE(F.evaluator().violatesConstraint(F.p)) << rule;
    }
  }
  // Every point is its own neighbour.
  Fixture F(10);
  place(F, 6);
  F.set(go::ConstraintType, "straight");
  // With one point required, a point's own presence is enough, so the layout with six isolated
  // points passes as well.
  F.set(go::MinNumberPointsInKernel, "1");
  EXPECT_FALSE(F.evaluator().violatesConstraint(F.p));

  // A satisfied start is left as it is; a narrow kernel is widened along its narrowest input.
  Fixture G(12);
  const auto e = G.evaluator();
  TrainCovarianceFunctionParameters p = G.p;
  e.applyConstraint(p);
  EXPECT_EQ(testing::values(p.inputwiseParameters), testing::values(G.p.inputwiseParameters));
  // Shapes 4 and 3 are weights of about 2981 and 403, so the kernel is very narrow and input 0 is
  // its narrowest direction, the one that has to come down.
  p.inputwiseParameters[0] = 4.0;
  p.inputwiseParameters[1] = 3.0;
  ASSERT_TRUE(e.violatesConstraint(p));
  e.applyConstraint(p);
  EXPECT_LT(std::max(p.inputwiseParameters[0], p.inputwiseParameters[1]), 4.0);
}

TEST(LikelihoodEvaluator, PosteriorCacheKey) {
  Fixture F;
  TrainCovarianceFunctionParameters p = F.p;
  p.inputwiseParameters[0] = 0.5;
  p.logInteractionMagnitudes = Vector(1, 0.25);
  const Vector k = posteriorCacheKey(p);
  // Two noise variances, two shape entries and one interaction weight. The covariance magnitude is
  // set in p but has no entry, so parameters that differ in it alone share a key.
  ASSERT_EQ(k.size, 5);
  EXPECT_DOUBLE_EQ(k[0], std::exp(-6.0));
  EXPECT_DOUBLE_EQ(k[1], std::exp(-6.0));
  // Shapes enter as exp(-exp(2 shape)), which stays between 0 and 1: shape 0.5 gives about 0.066
  // and shape 0 about 0.368. Differences between extreme shapes therefore hardly count in the
  // search for the nearest posterior.
  EXPECT_DOUBLE_EQ(k[2], std::exp(-std::exp(1.0)));
  EXPECT_DOUBLE_EQ(k[3], std::exp(-1.0));
  EXPECT_DOUBLE_EQ(k[4], std::exp(0.5));
}

TEST(LikelihoodEvaluator, LocalSearchLowersTheLikelihood) {
  for (bool withPosterior : {false, true}) {
    Fixture F(20);
    F.set(go::CovarianceMatrixRegularizationAlgorithmOption, "CheckMinEigenvalue");
    const auto e = F.evaluator();
    TrainCovarianceFunctionParameters p = F.p;
    p.inputwiseParameters[0] = -2.0;
    p.logNoiseStd = -1.0;
    const double before = e.computeModelLikelihood(p, nullptr, nullptr, nullptr);
    TrainPosteriorParameters start;
    // The posterior is taken at exactly the parameters the search starts from; p must not change
    // between this call and the search.
    if (withPosterior) e.computeModelLikelihood(p, nullptr, &start, nullptr);
    // The search replaces p by its result and returns what is left of the 50 evaluations.
    const int64_t left = e.optimizeHyperparameters(p, 50, 18, withPosterior ? &start : nullptr, -1);
    EXPECT_GE(left, 0);
    const double after = e.computeModelLikelihood(p, nullptr, nullptr, nullptr);
    EXPECT_LT(after, before - 1.0) << withPosterior;
    ASSERT_FALSE(F.log.lines.empty());
    EXPECT_EQ(F.log.lines.front().rfind("Likelihood evaluation 1 : ", 0), 0u);
  }
  // A start posterior computed below the floor belongs to another point than the one the
  // search starts from: the first value is the exact floored likelihood of that point, not
  // an update from the stale posterior (which succeeds from just below the floor, 1.8 and
  // 0.3 nats off at -10 and -9.8; from -30 it fails and the factorization runs anyway).
  for (double level : {-30.0, -10.0, -9.8}) {
    Fixture F(40);
    const auto e = F.evaluator();
    TrainCovarianceFunctionParameters p = F.p;
    p.inputwiseParameters[0] = -1.0;
    p.inputwiseParameters[1] = -1.5;
    p.logNoiseStd = level;
    TrainPosteriorParameters start;
    ASSERT_TRUE(std::isfinite(e.computeModelLikelihood(p, nullptr, &start, nullptr)));
    TrainCovarianceFunctionParameters raised = p;
    e.replaceRegularization(raised);
    // Guards the premise: for 40 points and bound 1e10 the floor is 0.5 ln(40 / 1e10), about
    // -9.67, so even -9.8 lies below it.
    ASSERT_GT(raised.logNoiseStd, level);
    TrainCovarianceFunctionDerivatives d;
    char expected[64];
    // The value is compared as printed text with 15 digits, fine enough to expose an updated
    // likelihood in place of the exact one.
    std::snprintf(expected, sizeof expected, "Likelihood evaluation 1 : %.15g",
                  e.computeModelLikelihood(raised, &d, nullptr, nullptr));
    // A budget of one evaluation suffices, since the first logged value is the one in question.
    e.optimizeHyperparameters(p, 1, 1, &start, -1);
    ASSERT_FALSE(F.log.lines.empty());
    EXPECT_EQ(F.log.lines.front(), expected) << level;
  }
  // Under a leave-one-out target the result is no worse by that criterion.
  Fixture F(20);
  F.set(go::OptimizationTarget, "LOOCV_RMS");
  TrainCovarianceFunctionParameters p = F.p;
  p.inputwiseParameters[0] = -2.0;
  const auto e = F.evaluator();
  // Equal error and aggregate codes (3, RMS) pool the errors over the outputs, the same criterion
  // that "LOOCV_RMS" selects for the search.
  const double before = e.computeCrossValidationError(p, nullptr, 3, 3, nullptr);
  e.optimizeHyperparameters(p, 30, 12, nullptr, -1);
  // Equality is allowed because the search may end at its start when no step improves the
  // criterion.
  EXPECT_LE(e.computeCrossValidationError(p, nullptr, 3, 3, nullptr), before);
  EXPECT_NE(F.log.lines.front().find("(optimal LOO CV rel. RMS error "), std::string::npos) << F.log.lines.front();
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
