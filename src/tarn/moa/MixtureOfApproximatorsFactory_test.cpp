// The assembly of mixtures of approximators: the factors and weight parameters of the
// clusters against closed forms and tabulated chi-squared quantiles, the refusals with
// their texts (each leaving the factory as it was), and the finished models.

#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/limits/InputLimit.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/ParametersTestSupport.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/moa/MixtureOfApproximatorsFactory.h"
#include "tarn/moa/MixtureTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using Moa = MixtureOfApproximators;
using testing::mat;

// A model with one output that has the same value everywhere, which makes the expected mixtures
// computable by hand. appendCluster clones its model, so tests may pass a temporary of this kind.
std::unique_ptr<SomeFunction> constant(int64_t sizeX, double value) {
  return std::unique_ptr<SomeFunction>(HDA2::ConstantFunction::create(
      sizeX, Vector(1, value), HDA2::ConstantFunction::NotSmoothable, Vector(1, 0.5), Sample()));
}

// Parameters for Probability mixtures; appendCluster reads only the weight for that type.
Moa::ModelBasedParameters weight(double w) {
  Moa::ModelBasedParameters p;
  p.weight = w;
  return p;
}

// Parameters for Sigmoid mixtures, where appendCluster needs the first confidence to be below the
// second.
Moa::ModelBasedParameters confidence(double a, double b) {
  Moa::ModelBasedParameters p;
  p.confidence[0] = a;
  p.confidence[1] = b;
  return p;
}

std::string messageOf(const std::function<void()>& f) { return testing::mixtureMessageOf(f); }

// An empty factory whose normalization has zero mean and unit deviation, so centres and
// covariances can be written directly in input coordinates. The cast is needed because create
// returns the interface, while the tests also read the clusters of the implementation.
std::unique_ptr<MixtureOfApproximatorsFactory> factory(Moa::ModelType type, int64_t n) {
  std::unique_ptr<MixtureOfApproximatorsFactory> f(dynamic_cast<MixtureOfApproximatorsFactory*>(Moa::create(type)));
  f->setInputNormalization(Vector(n, 0.0), Vector(n, 1.0));
  return f;
}

// Gives one factor in three forms and expects the same stored matrix from each, then checks the
// weight parameters of both model types.
TEST(MixtureAssembly, FactorsAndWeightParameters) {
  const auto f = factory(Moa::Probability, 2);
  const auto local = constant(2, 1.0);
  // A full covariance [[4, 2], [2, 5]] has the factor [[2, 0], [1, 2]]; the entry above
  // the diagonal of a given factor is ignored, an upper factor is transposed.
  f->appendCluster(local.get(), Vector(2, 0.0), mat({{4.0, 2.0}, {2.0, 5.0}}), Moa::FullCovariance, weight(1.0));
  f->appendCluster(local.get(), Vector(2, 0.0), mat({{2.0, 9.0}, {1.0, 2.0}}), Moa::LowerFactor, weight(2.0));
  f->appendCluster(local.get(), Vector(2, 0.0), mat({{2.0, 1.0}, {0.0, 2.0}}), Moa::UpperFactor, weight(1.0));
  f->appendCluster(local.get(), Vector(2, 0.0), mat({{1.0, 0.0}, {0.0, 1.0}}), Moa::LowerFactor, weight(1.0));
  const auto& clusters = f->clusters();
  ASSERT_EQ(4u, clusters.size());
  // The first three clusters must all end as [[2, 0], [1, 2]]. The zero above the diagonal shows
  // that the 9 in the given lower factor was cleared.
  for (int k = 0; k < 3; ++k) {
    const Matrix& L = clusters[static_cast<std::size_t>(k)].covarianceFactor;
    EXPECT_EQ(2.0, L(0, 0)) << k;
    EXPECT_EQ(0.0, L(0, 1)) << k;
    EXPECT_EQ(1.0, L(1, 0)) << k;
    EXPECT_EQ(2.0, L(1, 1)) << k;
  }
  // The diagonal product is 2 * 2 = 4 and n = 2 makes the power of 2 pi equal to 1, hence 1 / (2
  // pi * 4).
  EXPECT_DOUBLE_EQ(1.0 / (2.0 * 3.14159265358979323846 * 4.0), clusters[0].weightParameters[0]);
  // The second cluster has the same factor and twice the weight, and the parameter is proportional
  // to the weight.
  EXPECT_DOUBLE_EQ(2.0 * clusters[0].weightParameters[0], clusters[1].weightParameters[0]);
  // For the identity factor the diagonal product is 1, which leaves 1 / (2 pi).
  EXPECT_EQ(0.15915494309189535, clusters[3].weightParameters[0]);
  // Chi-squared quantiles of one degree of freedom at 0.5 and 0.9.
  const auto s = factory(Moa::Sigmoid, 1);
  s->appendCluster(constant(1, 0.0).get(), Vector(1, 0.0), mat({{1.0}}), Moa::LowerFactor, confidence(0.5, 0.9));
  EXPECT_NEAR(0.454936423119572, s->clusters()[0].weightParameters[0], 1e-12);
  EXPECT_NEAR(2.705543454095404, s->clusters()[0].weightParameters[1], 1e-12);
}

// Runs a table of calls that must each throw a given text. The factory f already holds one
// cluster, so its refused ones are numbered 1, while s is empty and reports number 0.
TEST(MixtureAssembly, RefusalsLeaveTheFactoryAsItWas) {
  // The value 2 is neither of the two model types.
  EXPECT_EQ("Invalid model type given", messageOf([] { Moa::create(static_cast<Moa::ModelType>(2)); }));
  const auto f = factory(Moa::Probability, 2);
  const auto s = factory(Moa::Sigmoid, 2);
  const auto local = constant(2, 1.0);
  const Matrix identity = mat({{1.0, 0.0}, {0.0, 1.0}});
  f->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(1.0));
  // Weights of 0, -0.25 and 1e-310 are all refused: the last is positive but subnormal. The mean
  // of size 3 and the model with 3 inputs pass the checks on the factor and the weight and are
  // caught by the final cluster validation.
  const struct {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[&] { f->appendCluster(nullptr, Vector(2, 0.0), identity, Moa::LowerFactor, weight(1.0)); },
       "The NULL pointer to the approximator given"},
      {[&] {
         // Symmetric but not positive-definite: the determinant is 1 - 4 = -3, so the
         // factorization fails at the second pivot.
         f->appendCluster(local.get(), Vector(2, 0.0), mat({{1.0, 2.0}, {2.0, 1.0}}), Moa::FullCovariance, weight(1.0));
       },
       "The covariance matrix for cluster #1 isn't symmetrical positive-definite"},
      {[&] { f->appendCluster(local.get(), Vector(2, 0.0), Matrix(2, 3, 1.0), Moa::FullCovariance, weight(1.0)); },
       "The covariance matrix for cluster #1 isn't symmetrical positive-definite"},
      {[&] {
         // A square factor passes the shape check, and its zero at (1, 1) is then found by the
         // scan of the diagonal.
         f->appendCluster(local.get(), Vector(2, 0.0), mat({{1.0, 0.0}, {0.0, 0.0}}), Moa::LowerFactor, weight(1.0));
       },
       "The covariance matrix of cluster #1 is singular"},
      {[&] {
         // The value 3 matches none of the covariance types and reaches the default branch.
         f->appendCluster(local.get(), Vector(2, 0.0), identity, static_cast<Moa::CovarianceType>(3), weight(1.0));
       },
       "Unknown type of the covariance matrix"},
      {[&] { f->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(0.0)); },
       "Invalid weight of the approximator #1: 0"},
      {[&] { f->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(-0.25)); },
       "Invalid weight of the approximator #1: -0.25"},
      {[&] { f->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(1e-310)); },
       "Invalid weight of the approximator #1: 9.99999999999997e-311"},
      {[&] { f->appendCluster(local.get(), Vector(3, 0.0), identity, Moa::LowerFactor, weight(1.0)); },
       "Invalid dimensionality of the cluster #1 mean value: 3 (2 expected)"},
      {[&] { f->appendCluster(constant(3, 0.0).get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(1.0)); },
       "Invalid dimensionality of the input of the approximator #1: 3 != 2 "},
      {[&] { s->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, confidence(0.9, 0.5)); },
       "Invalid confidence values of the approximator #0: 0.9 and 0.5 (the first must be below the second)"},
      {[&] { f->setInputNormalization(Vector(3, 0.0), Vector(3, 1.0)); },
       "The input dimensionality (2) of the approximator #0 doesn't conform to the input vector normalization "
       "algorithm (3)"},
  };
  // The count is checked after every call, so a refused cluster that was appended anyway would
  // show up at the case that caused it.
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, messageOf(c.call));
    EXPECT_EQ(1u, f->clusters().size()) << c.message;
  }
  EXPECT_EQ(0u, s->clusters().size());
  // The order 0.5 < 1.5 is valid, so this call gets as far as the quantile, and Boost refuses 1.5
  // as a probability. Only a part of the text is compared, since the wording is the library's.
  const std::string probability = messageOf(
      [&] { s->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, confidence(0.5, 1.5)); });
  EXPECT_NE(std::string::npos, probability.find("must be >= 0 and <= 1")) << probability;
}

// Covers the refusal of an empty mixture, the value of a mixture of two clusters, and repeated
// creation from one factory.
TEST(MixtureAssembly, CreatedModels) {
  const auto f = factory(Moa::Probability, 1);
  // There is no low-fidelity model and no baseline to stand in for the clusters, so validation
  // refuses the model.
  EXPECT_EQ("There are no approximators in a mixture of approximators", messageOf([&] { f->createModel(); }));
  f->appendCluster(constant(1, 0.0).get(), Vector(1, 0.0), mat({{1.0}}), Moa::LowerFactor, weight(1.0));
  f->appendCluster(constant(1, 1.0).get(), Vector(1, 1.0), mat({{1.0}}), Moa::LowerFactor, weight(1.0));
  const std::unique_ptr<SomeFunction> model(f->createModel());
  const double x = 0.0;
  double y = 0.0;
  ASSERT_TRUE(model->calc(&x, 1, &y, 1, nullptr, 1, GradientFMajor));
  // The centres lie at squared distances 0 and 1 from x = 0 and weigh 1 to e^-1, so the constant 1
  // of the second cluster contributes e^-1 / (1 + e^-1) = 0.26894.
  EXPECT_NEAR(0.2689414213699951, y, 1e-16);
  EXPECT_TRUE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(model.get()));
  // A second model holds the same two clusters.
  const std::unique_ptr<SomeFunction> again(f->createModel());
  EXPECT_EQ(2u, dynamic_cast<const MixtureOfApproximatorsImpl*>(again.get())->clusters().size());
}

// Filtering. The clusters sit 10 apart with unit covariance and constant local models, so
// at a sample point on a centre the mixture is that cluster's constant (the others weigh
// below e^-100), and midway between two centres it is their mean.

namespace st = ::qv::k4core::statistics;
using Shared = std::shared_ptr<SomeFunction>;

// Records what the filtering reports, each line with the number of active clusters, and can ask it
// to stop at a chosen line.
struct Log {
  std::vector<std::pair<uint64_t, std::string>> lines;
  // Answers false to the line of this number (0: never).
  std::size_t refuse = 0;
  // The function holds a pointer to this object, so the Log must outlive the filtering call. The
  // line is stored before the comparison, so refuse counts from 1 and a refused line is still
  // recorded; 0 never matches, as the size is then at least 1.
  Moa::FilteringCallback callback() {
    return [this](uint64_t active, const std::string& text) {
      lines.emplace_back(active, text);
      return lines.size() != refuse;
    };
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const auto& l : lines) t.push_back(l.second);
    return t;
  }
};

// A factory of clusters at 0, 10, 20, ... with the given constants (and cluster weights).
std::unique_ptr<MixtureOfApproximatorsFactory> spaced(const std::vector<double>& constants,
                                                      const std::vector<double>& weights = {},
                                                      const SomeFunction* lowFidelity = nullptr) {
  std::unique_ptr<MixtureOfApproximatorsFactory> f(
      dynamic_cast<MixtureOfApproximatorsFactory*>(Moa::create(Moa::Probability)));
  // Without this call the factory has no low-fidelity model, and the filtering compares the
  // clusters with a constant model of the sample instead.
  if (lowFidelity) f->setLowFidelityApproximator(lowFidelity, Moa::IgnoreClustering);
  f->setInputNormalization(Vector(1, 0.0), Vector(1, 1.0));
  // An empty weight list means weight 1 for each cluster; otherwise the list needs an entry for
  // every constant.
  for (std::size_t k = 0; k < constants.size(); ++k)
    f->appendCluster(constant(1, constants[k]).get(), Vector(1, 10.0 * static_cast<double>(k)), mat({{1.0}}),
                     Moa::LowerFactor, weight(weights.empty() ? 1.0 : weights[k]));
  return f;
}

// Outputs at x = 0, 10, 20, ...
Sample spacedSample(const std::vector<double>& outputs) {
  // Row i lies at 10 * i, the centre of cluster i in a spaced factory, so each output is compared
  // with one cluster's constant while that cluster is active.
  Sample s;
  s.inputs = Matrix(static_cast<int64_t>(outputs.size()), 1);
  s.outputs = Matrix(static_cast<int64_t>(outputs.size()), 1);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    s.inputs(static_cast<int64_t>(i), 0) = 10.0 * static_cast<double>(i);
    s.outputs(static_cast<int64_t>(i), 0) = outputs[i];
  }
  return s;
}

// Identifies clusters by the constants of their local models, in list order. The models don't
// depend on the input, so evaluating at 0 is enough.
std::vector<double> constantsOf(const MixtureOfApproximatorsImpl::Clusters& clusters) {
  std::vector<double> c;
  const double x = 0.0;
  for (const auto& k : clusters) {
    double y = 0.0;
    k.model->calc(&x, 1, &y, 1, nullptr, 0, GradientFMajor);
    c.push_back(y);
  }
  return c;
}

// Evaluates a model of one input and one output at x, and fails the test if the evaluation does.
double valueAt(const SomeFunction& model, double x) {
  double y = 0.0;
  EXPECT_TRUE(model.calc(&x, 1, &y, 1, nullptr, 0, GradientFMajor));
  return y;
}

TEST(MixtureFiltering, BackwardEliminationDropsTheClusterThatCostsNothing) {
  // Full mixture: residuals 0, 0, 0.5. Without the middle cluster the middle point gets
  // (1 + 3) / 2 = 2, which costs nothing; without an outer one an end point is off by 1
  // or 1.5. The constant baseline (mean 13/6) is far worse.
  const auto f = spaced({1.0, 2.0, 3.0});
  // The error of the full mixture is sqrt(0.25 / 3) = 0.288675, and the threshold is 1.01 times
  // that, 0.291562. Dropping the middle cluster keeps the error at 0.288675, which is within it; a
  // second removal isn't.
  Log log;
  EXPECT_EQ(2u, f->filterApproximators(spacedSample({1.0, 2.0, 3.5}), log.callback(), 0.0, st::RMS, st::Max));
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {3, "Filtering the mixture of 3 approximators using RMS error threshold 0.291562."},
      {2, "  2 clusters left, error 0.288675 (threshold 0.291562)"},
      {2, "Filtering complete: using the mixture of 2 approximators (RMS error 0.288675)."}};
  EXPECT_EQ(expected, log.lines);
  // The ranking step orders the rest by the error of their own removal: 0 (off by 1 at
  // x = 0) before 3 (off by 1.5 at x = 20).
  EXPECT_EQ((std::vector<double>{1.0, 3.0}), constantsOf(f->clusters()));
  EXPECT_EQ((std::vector<double>{2.0}), constantsOf(f->disabledClusters()));
  // A model created after filtering uses the remaining clusters only: at x = 10 the constants 1
  // and 3 weigh equally and give 2, and at x = 0 the cluster on that point gives 1.
  const std::unique_ptr<SomeFunction> model(f->createModel());
  EXPECT_EQ(2.0, valueAt(*model, 10.0));
  EXPECT_EQ(1.0, valueAt(*model, 0.0));
  // A later call starts again from all three; Std turns filtering off.
  Log off;
  EXPECT_EQ(3u, f->filterApproximators(spacedSample({1.0, 2.0, 3.5}), off.callback(), 0.0, st::Std, st::Max));
  EXPECT_EQ((std::vector<std::string>{
                "Filtering of the approximators mixture is turned off: all 3 approximators are in use."}),
            off.texts());
  // The cluster disabled by the first call is active again, so nothing is left in the disabled
  // list.
  EXPECT_TRUE(f->disabledClusters().empty());
}

TEST(MixtureFiltering, ThresholdFactorsAndStatisticNames) {
  const struct {
    st::StatisticsType statistic;
    double threshold;
    const char* line;
  } cases[] = {
      {st::RMS, 0.0, "Filtering the mixture of 3 approximators using RMS error threshold 0.291562."},
      {st::RRMS, -1.0, "Filtering the mixture of 3 approximators using RMS error threshold 0.291562."},
      {st::Max, 0.0, "Filtering the mixture of 3 approximators using Max error threshold 0.5."},
      {st::Max, 1.5, "Filtering the mixture of 3 approximators using Max error threshold 0.75."},
      {st::Mean, std::numeric_limits<double>::infinity(),
       "Filtering the mixture of 3 approximators using Mean error threshold 0.168333."},
  };
  for (const auto& c : cases) {
    Log log;
    // Refusing the opening line stops the filtering before any removal, and no closing line
    // follows it.
    log.refuse = 1;
    // Stopped at the first line: all clusters stay active.
    const auto f = spaced({1.0, 2.0, 3.0});
    EXPECT_EQ(3u,
              f->filterApproximators(spacedSample({1.0, 2.0, 3.5}), log.callback(), c.threshold, c.statistic, st::Max));
    EXPECT_EQ(std::vector<std::string>{c.line}, log.texts());
    EXPECT_EQ(3u, f->clusters().size());
  }
  // No points, or no clusters: nothing to filter.
  Log empty;
  const auto f = spaced({1.0, 2.0});
  // A sample without points gives no error to compare, so the filtering reports itself turned off
  // and keeps both clusters.
  EXPECT_EQ(2u, f->filterApproximators(Sample(), empty.callback(), 0.0, st::RMS, st::Max));
  EXPECT_EQ((std::vector<std::string>{
                "Filtering of the approximators mixture is turned off: all 2 approximators are in use."}),
            empty.texts());
  // Without a callback nothing is reported and nothing stops.
  EXPECT_EQ(
      2u, spaced({1.0, 2.0, 3.0})->filterApproximators(spacedSample({1.0, 2.0, 3.5}), nullptr, 0.0, st::RMS, st::Max));
}

TEST(MixtureFiltering, ForwardSelectionAddsClustersToAGoodBaseline) {
  // The middle cluster is far off, so the full mixture (RMS 57.735) is worse than the
  // low-fidelity constant 10 (RMS 9.11): clusters are added to that baseline while each
  // lowers the error: first 0 (residual 3 at x = 20), then 3 (residual 1.5 midway).
  const auto low = constant(1, 10.0);
  // The low-fidelity model is used with IgnoreClustering and serves here as the baseline that the
  // selection starts from.
  const auto f = spaced({0.0, 100.0, 3.0}, {}, low.get());
  Log log;
  EXPECT_EQ(2u, f->filterApproximators(spacedSample({0.0, 0.0, 3.0}), log.callback(), 0.0, st::RMS, st::Max));
  // The threshold is 1.01 * 57.735. One cluster leaves the residuals 0, 0, 3 and the error 3 /
  // sqrt(3) = 1.73205; two leave 0, 1.5, 0 and 0.866025. The first number of each line counts the
  // clusters chosen so far, after the opening line has given all three.
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {3, "Filtering the mixture of 3 approximators using RMS error threshold 58.3124."},
      {1, "  1 clusters in use, error 1.73205"},
      {2, "  2 clusters in use, error 0.866025"},
      {2, "Filtering complete: using the mixture of 2 approximators (RMS error 0.866025)."}};
  EXPECT_EQ(expected, log.lines);
  EXPECT_EQ((std::vector<double>{0.0, 3.0}), constantsOf(f->clusters()));
  // Adding the cluster of 100 would pull the middle point away from its output 0, so it is never
  // selected.
  EXPECT_EQ((std::vector<double>{100.0}), constantsOf(f->disabledClusters()));
  // A stop after the first addition keeps one cluster.
  Log stopped;
  stopped.refuse = 2;
  EXPECT_EQ(1u, f->filterApproximators(spacedSample({0.0, 0.0, 3.0}), stopped.callback(), 0.0, st::RMS, st::Max));
  EXPECT_EQ("Filtering complete: using the mixture of 1 approximators (RMS error 1.73205).",
            stopped.lines.back().second);
}

TEST(MixtureFiltering, ABaselineAsGoodAsTheClustersReplacesThem) {
  // One cluster is kept only when it is strictly better than the baseline.
  const auto better = constant(1, 1.0);
  // The cluster reproduces the outputs exactly, while the baseline of 1 has RMS error 1, so the
  // cluster stays.
  const auto kept = spaced({0.0}, {}, better.get());
  EXPECT_EQ(1u, kept->filterApproximators(spacedSample({0.0, 0.0}), nullptr, 0.0, st::RMS, st::Max));
  const auto same = constant(1, 0.0);
  // Both errors are 0 here, and a tie goes to the baseline. The cluster moves to the disabled list
  // and isn't lost.
  const auto dropped = spaced({0.0}, {}, same.get());
  EXPECT_EQ(0u, dropped->filterApproximators(spacedSample({0.0, 0.0}), nullptr, 0.0, st::RMS, st::Max));
  EXPECT_EQ(1u, dropped->disabledClusters().size());

  // Two clusters as good as the constant baseline (the mean 1): with the factor 0.5 no
  // removal is within the threshold, and the baseline, no worse, takes over; the model
  // then evaluates the constant model of the sample.
  const auto f = spaced({1.0, 1.0});
  // Either cluster alone gives 1 against the outputs 0 and 2, an error of 1, which is above the
  // threshold 0.5 * 1. The constant baseline has the same error 1 and wins the tie.
  Log log;
  EXPECT_EQ(0u, f->filterApproximators(spacedSample({0.0, 2.0}), log.callback(), 0.5, st::RMS, st::Max));
  EXPECT_EQ((std::vector<std::string>{"Filtering the mixture of 2 approximators using RMS error threshold 0.5.",
                                      "Filtering complete: using the mixture of 0 approximators (RMS error 1)."}),
            log.texts());
  EXPECT_EQ(2u, f->disabledClusters().size());
  // With no cluster and no low-fidelity model, createModel puts the baseline in the low-fidelity
  // place, so the value is the sample mean 1 even at x = 50, far from both centres.
  const std::unique_ptr<SomeFunction> model(f->createModel());
  EXPECT_EQ(1.0, valueAt(*model, 50.0));
  EXPECT_TRUE(dynamic_cast<const MixtureOfApproximatorsImpl*>(model.get())->clusters().empty());
}

TEST(MixtureFiltering, OfEqualErrorsTheLaterCandidateIsTaken) {
  // Two equal clusters on one centre (weights 1 and 2): removing either costs nothing, and
  // the second, ranked first, goes.
  std::unique_ptr<MixtureOfApproximatorsFactory> f(
      dynamic_cast<MixtureOfApproximatorsFactory*>(Moa::create(Moa::Probability)));
  f->setInputNormalization(Vector(1, 0.0), Vector(1, 1.0));
  const Matrix unit = mat({{1.0}});
  // The first two clusters differ only in weight, and the weight parameter is therefore the one
  // thing that tells them apart afterwards.
  f->appendCluster(constant(1, 1.0).get(), Vector(1, 0.0), unit, Moa::LowerFactor, weight(1.0));
  f->appendCluster(constant(1, 1.0).get(), Vector(1, 0.0), unit, Moa::LowerFactor, weight(2.0));
  f->appendCluster(constant(1, 3.0).get(), Vector(1, 20.0), unit, Moa::LowerFactor, weight(1.0));
  Sample s = spacedSample({1.0, 0.0, 3.0});
  // The zero weight takes the point at x = 10 out of the error, so its output 0, which no cluster
  // gives, has no influence on the choice.
  s.supplementary.weights = Vector(3, 1.0);
  s.supplementary.weights[1] = 0.0;
  EXPECT_EQ(2u, f->filterApproximators(s, nullptr, 0.0, st::RMS, st::Max));
  ASSERT_EQ(1u, f->disabledClusters().size());
  // With equal covariances the parameter is proportional to the weight, so a disabled parameter
  // twice the kept one shows that the cluster of weight 2 went. Both kept clusters have weight 1,
  // so their order doesn't matter.
  EXPECT_EQ(2.0 * f->clusters()[0].weightParameters[0], f->disabledClusters()[0].weightParameters[0]);
}

// Filtering through the layers. The mixture of 1, 2, 3 at 0, 10, 20 filtered on the
// outputs 1, 2, 3.5 loses its middle cluster, which shows at x = 5: 1.5 (the mean of the
// two nearest constants) before, 1 after.
TEST(MixtureFiltering, LayersAreRebuiltAroundTheFilteredMixture) {
  // One mixture is shared by all the cases, so a filter call that changed it in place would also
  // spoil the cases after it.
  const std::shared_ptr<SomeFunction> mixture(spaced({1.0, 2.0, 3.0})->createModel());
  const Sample inner = spacedSample({1.0, 2.0, 3.5});
  using Build = std::function<Shared(const Shared&)>;
  using Check = std::function<bool(const SomeFunction&)>;
  const double inf = std::numeric_limits<double>::infinity();
  OutputTransformationWrapper::TransformationParameters logarithm;
  logarithm.transformation = OutputTransformation::Lnp1;
  // Undoes ln(1 + y), to state outputs and expected values in the space outside the
  // transformation.
  const auto lnp1Inverse = [](double t) { return std::exp(t) - 1.0; };
  // Each case wraps the mixture in one layer and gives a sample that becomes the inner one again
  // once the layer is undone. That is why every case expects the same filtering error.
  const struct {
    const char* kind;
    Build wrap;
    Check isKind;
    // The sample in the layer's own space, and the point and output where x = 5 lands.
    Sample sample;
    double x[2];
    int64_t output;
    double before, after;
  } cases[] = {
      {"clipped",
       [](const Shared& m) { return Shared(ClippedOutputFunction::create(m, Vector(1, -10.0), Vector(1, 10.0))); },
       [](const SomeFunction& m) { return dynamic_cast<const ClippedOutputFunction*>(&m) != nullptr; },
       inner,
       {5.0, 0.0},
       0,
       1.5,
       1.0},
      {"limited",
       [inf](const Shared& m) {
         // The box runs from -5 upwards without end and contains every point used, so the limit
         // leaves the values as they are.
         const LimitedInputFunction::Limits box{std::shared_ptr<model_domain::InputLimit>(
             model_domain::InputLimit::createBox(Vector(1, -5.0), Vector(1, inf)))};
         return Shared(LimitedInputFunction::create(m, LimitedInputFunction::And, box, testing::ivec({0}),
                                                    linalg::IndexVector()));
       },
       [](const SomeFunction& m) { return dynamic_cast<const LimitedInputFunction*>(&m) != nullptr; },
       inner,
       {5.0, 0.0},
       0,
       1.5,
       1.0},
      {"punctured",
       [](const Shared& m) {
         // The ball sits at 100, far from the points between 0 and 20, so the layer doesn't affect
         // them.
         return Shared(PuncturedBallsFunction::create(PuncturedBallsFunction::Punctured, m, mat({{100.0}}),
                                                      Vector(1, 0.5), Vector(1, 1.0), linalg::IndexVector()));
       },
       [](const SomeFunction& m) { return dynamic_cast<const PuncturedBallsFunction*>(&m) != nullptr; },
       inner,
       {5.0, 0.0},
       0,
       1.5,
       1.0},
      {"projected",
       [](const Shared& m) { return Shared(ProjectedInputFunction::create(mat({{2.0}}), m->clone(), 0.0)); },
       [](const SomeFunction& m) { return dynamic_cast<const ProjectedInputFunction*>(&m) != nullptr; },
       [&] {
         Sample s = inner;
         // The projection doubles the input: 0, 5 and 10 become 0, 10 and 20 inside, and the test
         // point 2.5 becomes 5.
         s.inputs = mat({{0.0}, {5.0}, {10.0}});
         return s;
       }(),
       {2.5, 0.0},
       0,
       1.5,
       1.0},
      {"transformed",
       [&](const Shared& m) {
         return Shared(
             OutputTransformationWrapper::create(m->clone(), OutputTransformationWrapper::Transformations{logarithm}));
       },
       [](const SomeFunction& m) { return dynamic_cast<const OutputTransformationWrapper*>(&m) != nullptr; },
       [&] {
         // The outputs are overwritten element by element, so a clone is needed to keep the shared
         // inner sample intact. Other cases assign a whole new matrix to their copy instead.
         Sample s = inner.clone();
         // The layer maps these outputs back to 1, 2 and 3.5. The expected values follow the same
         // rule: e^1.5 - 1 = 3.48 before the filtering and e - 1 = 1.72 after it.
         for (int64_t i = 0; i < 3; ++i) s.outputs(i, 0) = lnp1Inverse(s.outputs(i, 0));
         return s;
       }(),
       {5.0, 0.0},
       0,
       lnp1Inverse(1.5),
       lnp1Inverse(1.0)},
      {"concatenated",
       [](const Shared& m) {
         // The constant comes first, so the mixture supplies output 1, and the test reads that
         // one.
         return Shared(HDA2::ConcatenatedFunction::create({Shared(constant(1, 7.0).release()), m}));
       },
       [](const SomeFunction& m) {
         // The concatenation may be either of two classes, so both count as the same kind of
         // layer.
         return dynamic_cast<const HDA2::ConcatenatedFunction*>(&m) ||
                dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(&m);
       },
       [&] {
         Sample s = inner;
         // The first column holds 0 although the constant model gives 7. The logged error stays at
         // 0.288675 all the same, which shows that the mixture is judged on its own column only.
         s.outputs = mat({{0.0, 1.0}, {0.0, 2.0}, {0.0, 3.5}});
         return s;
       }(),
       {5.0, 0.0},
       1,
       1.5,
       1.0},
      {"classes",
       [](const Shared& m) {
         // Input 0 selects the class: the value 0 leads to the mixture, 1 to the constant 7. The
         // mixture receives the remaining input.
         return Shared(DiscreteClassesFunction::create(DiscreteClassesFunction::VariableInputsOnly, testing::ivec({0}),
                                                       mat({{0.0}, {1.0}}), {m, Shared(constant(1, 7.0).release())}));
       },
       [](const SomeFunction& m) { return dynamic_cast<const DiscreteClassesFunction*>(&m) != nullptr; },
       [&] {
         Sample s = inner;
         // The last row belongs to the other class and must not reach the mixture, whose error is
         // still taken over three points.
         s.inputs = mat({{0.0, 0.0}, {0.0, 10.0}, {0.0, 20.0}, {1.0, 0.0}});
         s.outputs = mat({{1.0}, {2.0}, {3.5}, {7.0}});
         return s;
       }(),
       {0.0, 5.0},
       0,
       1.5,
       1.0},
      {"constrained",
       [](const Shared& m) {
         // Both rows have the coefficient 1 and a zero, so each output repeats the mixture's
         // output unchanged.
         return Shared(ConstrainedLinearDesign::create(m, mat({{1.0, 0.0}, {1.0, 0.0}}), Matrix(), Matrix(), Vector(),
                                                       Matrix(), Vector()));
       },
       [](const SomeFunction& m) { return dynamic_cast<const ConstrainedLinearDesign*>(&m) != nullptr; },
       [&] {
         // Both outputs copy the mixture's: it is filtered on their mean.
         Sample s = inner;
         // The row means are (1 + 1) / 2 = 1, (1 + 3) / 2 = 2 and (3 + 4) / 2 = 3.5, the outputs
         // of the inner sample, though neither column alone equals them.
         s.outputs = mat({{1.0, 1.0}, {1.0, 3.0}, {3.0, 4.0}});
         return s;
       }(),
       {5.0, 0.0},
       1,
       1.5,
       1.0},
  };
  for (const auto& c : cases) {
    const Shared layered = c.wrap(mixture);
    ASSERT_TRUE(layered && c.isKind(*layered)) << c.kind;
    // Reads the layer's own number of inputs from the two-element point and returns the output
    // under test; one-input layers ignore the second element.
    const auto at = [&](const SomeFunction& m) {
      std::vector<double> y(static_cast<std::size_t>(m.sizeF()));
      EXPECT_TRUE(m.calc(c.x, 1, y.data(), 1, nullptr, 0, GradientFMajor)) << c.kind;
      return y[static_cast<std::size_t>(c.output)];
    };
    EXPECT_NEAR(c.before, at(*layered), 1e-12) << c.kind;
    Log log;
    const std::unique_ptr<SomeFunction> filtered(
        Moa::filter(layered.get(), c.sample, log.callback(), 0.0, st::RMS, st::Max));
    // The result must be a layer of the same kind, not the bare filtered mixture.
    ASSERT_TRUE(filtered && c.isKind(*filtered)) << c.kind;
    EXPECT_NEAR(c.after, at(*filtered), 1e-12) << c.kind;
    // The same numbers as for the bare mixture show that the sample was carried through the layer
    // correctly. at() throws if the filtering stopped before its second line.
    EXPECT_EQ("  2 clusters left, error 0.288675 (threshold 0.291562)", log.lines.at(1).second) << c.kind;
    // The given model is left as it was.
    EXPECT_NEAR(c.before, at(*layered), 1e-12) << c.kind;
  }
}

// Separates the cases that give a null result, because there is nothing to filter, from the inputs
// that are refused with an exception.
TEST(MixtureFiltering, WhatTheLayerWalkRefusesOrCannotReach) {
  const std::shared_ptr<SomeFunction> mixture(spaced({1.0, 2.0, 3.0})->createModel());
  // A bare mixture gives a new model even when filtering is off.
  const std::unique_ptr<SomeFunction> copy(
      Moa::filter(mixture.get(), spacedSample({1.0, 2.0, 3.5}), nullptr, 0.0, st::Std, st::Max));
  ASSERT_TRUE(copy);
  // With Std the filtering is off, so all three clusters are present in the new model.
  EXPECT_EQ(3u, dynamic_cast<const MixtureOfApproximatorsImpl*>(copy.get())->clusters().size());
  // No mixture inside, or no point in any class: nothing.
  EXPECT_EQ(nullptr, Moa::filter(constant(1, 1.0).get(), spacedSample({1.0}), nullptr, 0.0, st::RMS, st::Max));
  // The only class is 0, while the sample below has the values 3 and 4 in the class column, so
  // none of its points leads to the mixture.
  const std::unique_ptr<SomeFunction> classes(DiscreteClassesFunction::create(
      DiscreteClassesFunction::VariableInputsOnly, testing::ivec({0}), mat({{0.0}}), {mixture}));
  Sample elsewhere;
  elsewhere.inputs = mat({{3.0, 0.0}, {4.0, 10.0}});
  elsewhere.outputs = mat({{1.0}, {2.0}});
  EXPECT_EQ(nullptr, Moa::filter(classes.get(), elsewhere, nullptr, 0.0, st::RMS, st::Max));
  // A constrained design none of whose outputs copies the mixture's output alone.
  const std::unique_ptr<SomeFunction> scaled(
      ConstrainedLinearDesign::create(mixture, mat({{2.0, 0.0}}), Matrix(), Matrix(), Vector(), Matrix(), Vector()));
  EXPECT_EQ(nullptr, Moa::filter(scaled.get(), spacedSample({1.0, 2.0, 3.5}), nullptr, 0.0, st::RMS, st::Max));
  EXPECT_EQ("NULL pointer to the model is given",
            messageOf([] { Moa::filter(nullptr, Sample(), nullptr, 0.0, st::RMS, st::Max); }));
  // The class column and the mixture's input make two inputs, while this sample has one column.
  // The dimensions are compared and named in the message.
  EXPECT_EQ("The model given (R^2->R^1) does not conform the dataset given (R^1->R^1)",
            messageOf([&] { Moa::filter(classes.get(), spacedSample({1.0}), nullptr, 0.0, st::RMS, st::Max); }));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
