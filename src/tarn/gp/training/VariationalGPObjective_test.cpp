// The objective of the heteroscedastic GP training: its value against a dense computation
// in long double, its derivatives by every serialized parameter in each phase against
// central differences (the groups a phase does not fill stay zero), and the edge cases of
// equal precisions, no trend and inadmissible parameters.

#include "tarn/gp/training/VariationalGPObjective.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/VariationalGPFactory.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/GPOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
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
using Real = long double;
using RealMatrix = std::vector<std::vector<Real>>;

// A factory over n points in [0, 1]^2 with two outputs, prepared for training.
struct Fixture {
  toolbox::options::OptionsMap options;
  Sample sample;
  SplittedDataset dataset;
  std::unique_ptr<VariationalGPFactory> factory;

  // The seed is fixed, so repeated runs see the same points. The outputs are smooth functions plus
  // a small uniform disturbance, which keeps them from being noise-free.
  explicit Fixture(bool trend, int64_t n = 9) {
    if (trend) options[go::Trend.name()] = std::string("Linear");
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    sample.inputs = Matrix(n, 2);
    sample.outputs = Matrix(n, 2);
    for (int64_t i = 0; i < n; ++i) {
      const double x = u(g), y = u(g);
      sample.inputs(i, 0) = x;
      sample.inputs(i, 1) = y;
      sample.outputs(i, 0) = std::sin(3 * x) + y + 0.05 * u(g);
      sample.outputs(i, 1) = std::cos(2 * y) * x + 0.1 * u(g);
    }
    dataset = unsplitDataset(sample);
    factory.reset(new VariationalGPFactory(options, nullptr, dataset));
    GPFactoryBase::LearningSample learning;
    learning.inputs = sample.inputs;
    learning.outputs = sample.outputs;
    // Has to come before parameters() is called, which takes its sizes from the prepared factory.
    factory->prepareForTrain(learning);
  }

  // Parameters of every block, with precisions that differ per point unless equal.
  TrainCovarianceFunctionParameters parameters(bool equalPrecisions = false) const {
    // Sizes come from the factory and not from the raw sample, because evaluate checks the blocks
    // against the factory's training data.
    const int64_t n = factory->trainPoints.rows, d = factory->usedInputs(), m = factory->usedOutputs();
    TrainCovarianceFunctionParameters p;
    p.power = 2.0;
    p.inputwiseParameters = Vector(d);
    // Values differ per element throughout, so that a derivative written to the wrong position
    // would not match by chance.
    for (int64_t j = 0; j < d; ++j) p.inputwiseParameters[j] = -0.3 + 0.2 * static_cast<double>(j);
    p.logCovarianceMagnitude = Vector(m);
    for (int64_t a = 0; a < m; ++a) p.logCovarianceMagnitude[a] = 0.1 - 0.2 * static_cast<double>(a);
    // Without a trend the vector is empty, as the trend covariance is; with one, evaluate requires
    // an entry per output.
    p.logTrendMagnitude = factory->trendCovariance().rows > 0 ? Vector(m, -0.5) : Vector();
    p.logNoiseStd = -2.5;
    // Minus infinity as a log standard deviation means a variance of exactly 0.
    p.logUnknownNoiseStd = -HUGE_VAL;
    // Blocks 0 to 3 are shared by the prior terms of both processes, so their derivatives in phase
    // 2 are sums of two contributions.
    p.auxiliaryParameters[0] = Matrix(1, 1, 0.2);
    p.auxiliaryParameters[1] = Matrix(1, 1, 0.4);
    p.auxiliaryParameters[2] = Matrix(1, 1, 0.1);
    p.auxiliaryParameters[3] = Matrix(1, 1, 0.3);
    p.auxiliaryParameters[kInitialNoiseMean] = Matrix(1, 1, equalPrecisions ? 0.0 : -2.0);
    Matrix w(1, n);
    // With equal precisions w = -ln 2, so lambda = 1/4 and lambda - 1/2 = -1/4 at each point.
    // Otherwise w runs through -0.7 to -0.3 in steps of 0.1 and starts again after five points,
    // giving lambda from 0.247 to 0.549.
    for (int64_t i = 0; i < n; ++i)
      w(0, i) = equalPrecisions ? -std::log(2.0) : -0.7 + 0.1 * static_cast<double>(i % 5);
    p.auxiliaryParameters[kParametrizationVector] = w;
    Matrix s(1, m);
    for (int64_t a = 0; a < m; ++a) s(0, a) = -0.2 + 0.3 * static_cast<double>(a);
    p.auxiliaryParameters[kNoiseMagnitudeCovariance] = s;
    Matrix t(1, d);
    for (int64_t j = 0; j < d; ++j) t(0, j) = 0.1 - 0.3 * static_cast<double>(j);
    p.auxiliaryParameters[kNoiseCovarianceVariance] = t;
    // Gives tau = exp(-4) = 0.018 on the diagonal of the noise covariance.
    p.auxiliaryParameters[kNoiseRegularizationCovariance] = Matrix(1, 1, -2.0);
    return p;
  }
};

// The serialized positions of each group, in the order of the serialized form.
struct Groups {
  std::vector<std::string> names;
  // Rebuilds the layout of serialize with one name per element, so the order of the add calls must
  // follow that of the serialized form. With two inputs, two outputs, nine points and no trend,
  // interactions or frequencies: 0 to 4 are main, 5 unknown, 6 to 9 prior, 10 the prior mean, 11
  // to 19 the precisions, and 20 to 24 the other noise parameters.
  explicit Groups(const TrainCovarianceFunctionParameters& p) {
    auto add = [&](const std::string& name, int64_t count) {
      for (int64_t i = 0; i < count; ++i) names.push_back(name);
    };
    // The extra 1 is the main nugget, which follows the magnitudes.
    add("main", p.inputwiseParameters.size + p.logCovarianceMagnitude.size + p.logTrendMagnitude.size + 1);
    add("unknown", 1);
    add("main", p.logInteractionMagnitudes.size + p.frequencies.size);
    for (const auto& block : p.auxiliaryParameters) {
      const int key = block.first;
      // Block 7 is set apart because phase 1 fills it alone, while the remaining blocks from 6 up
      // wait for phase 2.
      add(key < 4 ? "prior" : key == kParametrizationVector ? "variational" : "noise", block.second.cols);
    }
  }
};

TEST(VariationalGPObjective, DerivativesOfEveryParameterInEachPhaseMatchCentralDifferences) {
  for (bool trend : {false, true}) {
    Fixture fixture(trend);
    LikelihoodEvaluator evaluator(*fixture.factory, fixture.options, nullptr, nullptr, false);
    // evaluate takes the trend covariance from the evaluator and not from the factory, so it has
    // to be set here; it is empty for the case without trend.
    evaluator.trendCovariance = fixture.factory->trendCovariance();
    const VariationalObjective objective(*fixture.factory, evaluator, nullptr);
    const TrainCovarianceFunctionParameters p = fixture.parameters();
    const Groups groups(p);
    Vector z;
    p.serialize(z, -1);
    for (int phase : {0, 1, 2}) {
      TrainCovarianceFunctionDerivatives d;
      // Calls inference directly, so that a failed factorization shows up as its own exception and
      // not as a NaN.
      const double f = objective.inference(p, &d, phase, nullptr);
      ASSERT_TRUE(std::isfinite(f));
      Vector g;
      d.serialize(g, -1);
      // The derivative record serializes in the layout of the parameters, so element i of g
      // belongs to element i of z.
      ASSERT_EQ(z.size, g.size);
      for (int64_t i = 0; i < z.size; ++i) {
        const std::string& group = groups.names[static_cast<std::size_t>(i)];
        // The same table as the phase flags in evaluate: precisions in phases 1 and 2, noise
        // parameters in 2, main and prior ones in 0 and 2, and the unknown-noise element in none.
        const bool filled = group == "variational" ? phase != 0
                            : group == "noise"     ? phase == 2
                            : group == "unknown"   ? false
                                                   : phase != 1;
        SCOPED_TRACE("trend " + std::to_string(trend) + " phase " + std::to_string(phase) + " element " +
                     std::to_string(i) + " (" + group + ")");
        if (!filled) {
          // An exact comparison is right here: a group outside the phase is never added to, so it
          // keeps the zero from the reset.
          EXPECT_EQ(0.0, g[i]);
          continue;
        }
        // The error of a central difference falls with h squared, about 1e-10 here, while rounding
        // grows as 1 / h; this step keeps both well under the tolerance.
        const double h = 1e-5;
        TrainCovarianceFunctionParameters q = p;
        // Both start from a fresh clone, so that z stays the undisturbed centre for the next
        // element.
        Vector zp = z.clone(), zm = z.clone();
        zp[i] += h;
        zm[i] -= h;
        q.deserialize(zp, -1);
        // The phase is passed on because the prior terms, and with them the value being
        // differentiated, depend on it.
        const double fp = objective.inference(q, nullptr, phase, nullptr);
        q.deserialize(zm, -1);
        const double fm = objective.inference(q, nullptr, phase, nullptr);
        const double numeric = (fp - fm) / (2 * h);
        // The tolerance is absolute for small derivatives and relative for large ones: a slope of
        // 10 allows 2.2e-5.
        EXPECT_NEAR(g[i], numeric, 2e-6 * (1.0 + std::fabs(numeric)));
      }
    }
  }
}

// Dense long-double helpers: Cholesky, log-determinant and inverse.
RealMatrix cholesky(RealMatrix A) {
  const std::size_t n = A.size();
  for (std::size_t j = 0; j < n; ++j) {
    Real s = A[j][j];
    for (std::size_t k = 0; k < j; ++k) s -= A[j][k] * A[j][k];
    A[j][j] = std::sqrt(s);
    for (std::size_t i = j + 1; i < n; ++i) {
      Real t = A[i][j];
      for (std::size_t k = 0; k < j; ++k) t -= A[i][k] * A[j][k];
      A[i][j] = t / A[j][j];
    }
    // The steps above read just the lower triangle, so the upper part of column j can be cleared
    // as soon as the column is done.
    for (std::size_t i = 0; i < j; ++i) A[i][j] = 0;
  }
  return A;
}
// For the matrix {{4, 2}, {2, 5}} this is 4 ln 2 = ln 16, in line with 4 * 5 - 2 * 2.
Real logDet(const RealMatrix& A) {
  const RealMatrix L = cholesky(A);
  Real s = 0;
  for (std::size_t i = 0; i < L.size(); ++i) s += 2 * std::log(L[i][i]);
  return s;
}
RealMatrix inverse(const RealMatrix& A) {
  const std::size_t n = A.size();
  RealMatrix M = A, I(n, std::vector<Real>(n, 0));
  for (std::size_t i = 0; i < n; ++i) I[i][i] = 1;
  for (std::size_t c = 0; c < n; ++c) {
    // Picks the largest remaining entry of the column as pivot, which avoids dividing by a small
    // or zero one.
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(M[r][c]) > std::fabs(M[p][c])) p = r;
    std::swap(M[c], M[p]);
    std::swap(I[c], I[p]);
    // Saved first, because the loop turns M[c][c] itself into 1 at k = c and later entries would
    // then be divided by 1.
    const Real v = M[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      M[c][k] /= v;
      I[c][k] /= v;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      // Saved for the same reason: M[r][c] becomes 0 in the loop while its old value is still
      // needed.
      const Real f = M[r][c];
      for (std::size_t k = 0; k < n; ++k) {
        M[r][k] -= f * M[c][k];
        I[r][k] -= f * I[c][k];
      }
    }
  }
  return I;
}

// The noise GP of the parameters, computed from its definition: Kg, lambda, mu and Sigma.
struct DenseNoise {
  RealMatrix Kg, Sigma;
  std::vector<Real> lambda, mu;
  // Takes the direct way that evaluate avoids, inverting Kg, adding lambda and inverting again, so
  // that agreement confirms the route through B. Covariances come one pair at a time from calc and
  // not from batchCalc.
  DenseNoise(const GPCalculator& model, const TrainCovarianceFunctionParameters& p) {
    const Matrix& X = model.trainPoints;
    const std::size_t n = static_cast<std::size_t>(X.rows);
    std::unique_ptr<CovarianceCalculator> cov(model.createCovarianceCalculator(noiseProcessParameters(p)));
    // The 2.0L factor lifts the arithmetic to long double before the exponential is taken.
    const Real tau = std::exp(2.0L * p.auxiliaryValue(kNoiseRegularizationCovariance));
    Kg.assign(n, std::vector<Real>(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        Kg[i][j] =
            cov->calc(X.rowPtr(static_cast<int64_t>(i)), 1, X.rowPtr(static_cast<int64_t>(j)), 1) + (i == j ? tau : 0);
    const Matrix& w = p.auxiliaryParameters.at(kParametrizationVector);
    for (std::size_t i = 0; i < n; ++i) lambda.push_back(std::exp(2.0L * w(0, static_cast<int64_t>(i))));
    mu.assign(n, p.auxiliaryValue(kInitialNoiseMean));
    // mu already holds mu0 in each element, so the loop adds Kg (lambda - 1/2) to it.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) mu[i] += Kg[i][j] * (lambda[j] - 0.5L);
    RealMatrix S = inverse(Kg);
    // The precisions belong on the diagonal of the inverse covariance, so they are added between
    // the two inversions.
    for (std::size_t i = 0; i < n; ++i) S[i][i] += lambda[i];
    Sigma = inverse(S);
  }
};

TEST(VariationalGPObjective, ValueIsTheBoundComputedFromItsDefinition) {
  for (bool trend : {false, true}) {
    Fixture fixture(trend);
    LikelihoodEvaluator evaluator(*fixture.factory, fixture.options, nullptr, nullptr, false);
    evaluator.trendCovariance = fixture.factory->trendCovariance();
    const VariationalObjective objective(*fixture.factory, evaluator, nullptr);
    const TrainCovarianceFunctionParameters p = fixture.parameters();
    const GPCalculator& model = *fixture.factory;
    const Matrix& X = model.trainPoints;
    const std::size_t n = static_cast<std::size_t>(X.rows);
    // One noise process serves both outputs; the amplitude s enters later, in the divergence.
    const DenseNoise noise(model, p);
    std::unique_ptr<CovarianceCalculator> cov(model.createCovarianceCalculator(p));
    const Matrix& M = evaluator.trendCovariance;
    Real expected = 0;
    for (int64_t a = 0; a < model.trainValues.rows; ++a) {
      const Real c = std::exp(2.0L * p.logCovarianceMagnitude[a]);
      const Real t = trend ? std::exp(2.0L * p.logTrendMagnitude[a]) : 0.0L;
      const Real E = c + t, b = std::exp(2.0L * p.logNoiseStd);
      const Real s = std::exp(2.0L * p.auxiliaryParameters.at(kNoiseMagnitudeCovariance)(0, a));
      RealMatrix A(n, std::vector<Real>(n));
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
          const Real k = cov->calc(X.rowPtr(static_cast<int64_t>(i)), 1, X.rowPtr(static_cast<int64_t>(j)), 1);
          A[i][j] = c * k + (trend ? t * M(static_cast<int64_t>(i), static_cast<int64_t>(j)) : 0.0L);
        }
      // A is E times the scaled matrix of the objective. Hence R enters undivided, the nugget is
      // multiplied by E, and ln|A| already contains the n ln E that evaluate adds separately.
      for (std::size_t i = 0; i < n; ++i) A[i][i] += std::exp(noise.mu[i] - noise.Sigma[i][i] / 2) + E * b;
      const RealMatrix Ainv = inverse(A);
      Real quadratic = 0;
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          quadratic += model.trainValues(a, static_cast<int64_t>(i)) * Ainv[i][j] *
                       model.trainValues(a, static_cast<int64_t>(j));
      // -ln N(y | 0, A) without 1/2 n ln 2 pi, 1/4 tr Sigma and the KL divergence of q
      // from N(mu0, s Kg) without -n/2.
      const RealMatrix KgInv = inverse(noise.Kg);
      // mean is the quadratic form written out with the inverse of Kg, where evaluate uses the
      // shortcut u' Kg u.
      Real trace = 0, mean = 0, trSigma = 0;
      const Real mu0 = p.auxiliaryValue(kInitialNoiseMean);
      for (std::size_t i = 0; i < n; ++i) {
        trSigma += noise.Sigma[i][i];
        for (std::size_t j = 0; j < n; ++j) {
          trace += KgInv[i][j] * noise.Sigma[j][i];
          mean += (noise.mu[i] - mu0) * KgInv[i][j] * (noise.mu[j] - mu0);
        }
      }
      const Real nn = static_cast<Real>(n);
      // The divergence is scaled by s in two places: the trace and mean terms are divided by it,
      // and ln|s Kg| contributes n ln s.
      expected += 0.5L * (logDet(A) + quadratic) + 0.25L * trSigma +
                  0.5L * ((trace + mean) / s + nn * std::log(s) + logDet(noise.Kg) - logDet(noise.Sigma));
    }
    // Phase 1 is the one that adds no prior terms, and the expected value has none.
    const double f = objective.inference(p, nullptr, 1, nullptr);
    // Relative to the size of the bound, and tight enough to notice a missing term or a wrong
    // factor.
    EXPECT_NEAR(f, static_cast<double>(expected), 1e-9 * std::fabs(static_cast<double>(expected))) << trend;
  }
}

TEST(VariationalGPObjective, EdgeCases) {
  struct Case {
    const char* name;
    bool trend;
    bool equalPrecisions;
    int64_t tooLarge;  // serialized element set above 50, or -1
  };
  // The indices follow the serialized layout without trend: element 0 is the first shape
  // parameter, and 12 the second of the nine precisions, which start at 11.
  const Case cases[] = {
      {"equal precisions and a zero prior mean", false, true, -1},
      {"no trend", false, false, -1},
      {"with a trend", true, false, -1},
      {"a shape parameter above 50", false, false, 0},
      {"a precision parameter above 50", false, false, 12},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Fixture fixture(t.trend);
    LikelihoodEvaluator evaluator(*fixture.factory, fixture.options, nullptr, nullptr, false);
    evaluator.trendCovariance = fixture.factory->trendCovariance();
    const VariationalObjective objective(*fixture.factory, evaluator, nullptr);
    TrainCovarianceFunctionParameters p = fixture.parameters(t.equalPrecisions);
    if (t.tooLarge >= 0) {
      Vector z;
      p.serialize(z, -1);
      // Just beyond the limit of 50 for an element, so the record is refused before any matrix is
      // built.
      z[t.tooLarge] = 50.5;
      p.deserialize(z, -1);
      TrainCovarianceFunctionDerivatives d;
      // Puts recognizable numbers into d, since an empty or zero record could not show whether a
      // reset had taken place.
      static_cast<TrainCovarianceFunctionParameters&>(d) = p;  // sentinel values
      Vector before;
      d.serialize(before, -1);
      // Phase 2 would fill each of the derivative groups, so it is the strictest choice for
      // showing that none was touched.
      EXPECT_TRUE(std::isnan(objective.inference(p, &d, 2, nullptr)));
      Vector after;
      d.serialize(after, -1);
      ASSERT_EQ(before.size, after.size);
      // Compared exactly; the element holding minus infinity passes as well, since equal
      // infinities compare equal.
      for (int64_t i = 0; i < before.size; ++i) EXPECT_EQ(before[i], after[i]) << i;
      continue;
    }
    VariationalPosterior posterior;
    TrainCovarianceFunctionDerivatives d;
    ASSERT_TRUE(std::isfinite(objective.inference(p, &d, 2, &posterior)));
    // The derivative record follows the parameters: one trend element for each of the two outputs,
    // or none without a trend.
    EXPECT_EQ(t.trend ? 2 : 0, d.logTrendMagnitude.size);
    const DenseNoise noise(*fixture.factory, p);
    const int64_t n = fixture.factory->trainPoints.rows;
    for (int64_t i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      if (t.equalPrecisions) {
        // exp(-2 ln 2) - 1/2 = 1/4 - 1/2, up to a few units in the last place.
        EXPECT_DOUBLE_EQ(-0.25, posterior.noiseWeights[i]);
        // mu = -1/4 Kg 1 and Sigma = (Kg^-1 + I / 4)^-1.
        Real row = 0;
        for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) row += noise.Kg[k][j];
        // Checks the dense reference itself against the closed form, which holds because the prior
        // mean is 0 in this case.
        EXPECT_NEAR(static_cast<double>(noise.mu[k]), static_cast<double>(-0.25L * row), 1e-15);
      }
      // Rebuilds R from the dense mean and covariance, so the comparison covers mu and the
      // diagonal of Sigma together.
      const double R = static_cast<double>(std::exp(noise.mu[k] - noise.Sigma[k][k] / 2));
      EXPECT_NEAR(posterior.noiseVariances[i], R, 1e-10 * R);
    }
  }
}

TEST(VariationalGPObjective, BudgetsOfTheThreePhases) {
  struct Row {
    int acceleration;
    int64_t k, l, rest, lineSearch;
  };
  // Each budget shrinks as the acceleration rises: the first phase goes from 45 evaluations at
  // level 1 to 9 at level 4, and the line search from 30 to 12.
  const Row rows[] = {{1, 45, 53, 52, 30}, {2, 26, 30, 29, 24}, {3, 18, 21, 21, 18}, {4, 9, 11, 10, 12}};
  for (const Row& r : rows) {
    const VariationalBudgets b = variationalBudgets(r.acceleration);
    EXPECT_EQ(r.k, b.phase1) << r.acceleration;
    EXPECT_EQ(r.l, b.phase2) << r.acceleration;
    EXPECT_EQ(r.rest, b.phase3) << r.acceleration;
    EXPECT_EQ(r.lineSearch, b.lineSearch) << r.acceleration;
  }
}

TEST(VariationalGPObjective, FinalLeaveOneOutTestOfTheFactories) {
  // line is null when nothing may be logged; constant is the expected result, true when the model
  // has to give way to a constant one.
  struct Row {
    std::vector<double> errors;
    bool constant;
    const char* line;
  };
  // The limit is a relative error of 1. With 0.5 and 0.9 nothing happens, with 0.5 and 1.5 there
  // is a warning but the model is kept, and with 1.25 and 1.5 each output fails and the result is
  // true.
  const Row rows[] = {
      {{0.5, 0.9}, false, nullptr},
      {{0.5, 1.5},
       false,
       "GP model failure: the relative RMS error of leave-one-out cross validation =[0.5, 1.5] for at least one "
       "output is greater than 1. Please consider switching to the componentwise training mode."},
      {{1.25, 1.5},
       true,
       "GP model failure: the relative RMS error of leave-one-out cross validation =[1.25, 1.5] is greater than 1. "
       "Switching to constant model."},
  };
  for (const Row& r : rows) {
    // A new log for each row, so that the count of lines below refers to this call alone.
    model::testing::RecordingLog log;
    Vector errors(static_cast<int64_t>(r.errors.size()));
    for (std::size_t i = 0; i < r.errors.size(); ++i) errors[static_cast<int64_t>(i)] = r.errors[i];
    EXPECT_EQ(r.constant, failsFinalLeaveOneOutTest("GP", errors, &log));
    if (!r.line) {
      EXPECT_TRUE(log.lines.empty());
      continue;
    }
    // An assertion that ends the test, because the checks after it read element 0 of the log.
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(r.line, log.lines[0]);
    EXPECT_EQ(vex::qx::ILog::Warn, log.levels[0]);
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
