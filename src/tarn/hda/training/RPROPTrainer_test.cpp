// Resilient propagation over radial-basis kernels: the gradient against central
// differences of the mean squared residual (three blocks of points, and the cap on the
// points used), the first step, sign flips with and without their suppression, the
// stochastic choice of coordinates, an exact fit that leaves nothing to move and the
// refused problems.

#include "tarn/hda/training/RPROPTrainer.h"

#include "linalg/Exceptions.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/RBFCollection.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using namespace testing;

// W has one row per output and one column per kernel, and b one entry per output. The inner
// parameters that the trainer tunes belong to the kernels, so W and b stay as given here
// throughout a test.
std::shared_ptr<BasicApproximator> approximatorOver(const Matrix& centres, const Vector& widths, const Matrix& W,
                                                    const Vector& b) {
  return std::shared_ptr<BasicApproximator>(
      BasicApproximator::create(std::make_shared<RBFCollection>(centres, widths), W, b, {}));
}

// 300 points of two inputs with two outputs, and three kernels with their output layer.
struct Fixture {
  // The 300 rows fill two blocks of 128 and leave a last one of 44, so averaging over blocks of
  // unequal size is exercised too.
  Sample sample{Matrix(300, 2), Matrix(300, 2), {}};
  // Three kernels with two centre coordinates and one width apiece make nine inner parameters.
  std::shared_ptr<BasicApproximator> model =
      approximatorOver(mat({{0.1, -0.2}, {0.5, 0.4}, {-0.6, 0.3}}), vec({1.1, 0.7, 1.6}),
                       mat({{0.8, -0.5, 0.3}, {0.2, 0.9, -0.7}}), vec({0.1, -0.2}));
  Fixture() {
    for (int64_t i = 0; i < 300; ++i) {
      const double u = std::sin(0.7 * static_cast<double>(i)), v = std::cos(1.3 * static_cast<double>(i));
      sample.inputs(i, 0) = u;
      sample.inputs(i, 1) = v;
      sample.outputs(i, 0) = u * v + 0.3;
      sample.outputs(i, 1) = u - v * v;
    }
  }
  // A new generator with the same seed goes into each problem, so the random orders drawn from it
  // repeat from run to run.
  ApproximationProblemDefinition problem(const opt::OptionsMap& options = {}) const {
    return ApproximationProblemDefinition(unsplitDataset(sample), options, std::make_shared<random_generator>(7u),
                                          nullptr, nullptr);
  }
};

// The mean over the first m points of the summed squared residuals.
double meanSquares(const BasicApproximator& model, const Sample& s, int64_t m) {
  // The sum is divided by the points and not by the outputs: residuals 1 and 2 at a single point
  // give 5, not 2.5. The trainer's gradient is compared on this scale.
  double total = 0.0;
  Values f(static_cast<std::size_t>(model.sizeF()));
  for (int64_t i = 0; i < m; ++i) {
    model.calc(s.inputs.rowPtr(i), 1, f.data(), 1, nullptr, 0, GradientFMajor);
    for (int64_t j = 0; j < model.sizeF(); ++j) {
      const double r = f[static_cast<std::size_t>(j)] - s.outputs(i, j);
      total += r * r;
    }
  }
  return total / static_cast<double>(m);
}

// Reference gradient by central differences, one parameter at a time. It works by writing shifted
// parameters into the model itself, so the starting values are kept in theta and written back at
// the end; the model passed in is then as it was.
Values centralGradient(BasicApproximator& model, const Sample& s, int64_t m) {
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*model.regressors());
  const int64_t n = t.tunableParametersCount();
  Values theta(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n));
  t.readAllParameters(theta.data(), 1);
  const double h = 1e-6;
  for (int64_t k = 0; k < n; ++k) {
    Values q = theta;
    q[static_cast<std::size_t>(k)] += h;
    t.writeAllParameters(q.data(), 1);
    const double up = meanSquares(model, s, m);
    // The entry already stands at theta + h, so taking 2h away puts it at theta - h. The copy is
    // made anew for the next parameter, which keeps the others unshifted.
    q[static_cast<std::size_t>(k)] -= 2 * h;
    t.writeAllParameters(q.data(), 1);
    g[static_cast<std::size_t>(k)] = (up - meanSquares(model, s, m)) / (2 * h);
  }
  t.writeAllParameters(theta.data(), 1);
  return g;
}

Values parameters(const BasicApproximator& model) {
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*model.regressors());
  Values theta(static_cast<std::size_t>(t.tunableParametersCount()));
  t.readAllParameters(theta.data(), 1);
  return theta;
}

TEST(RPROPTrainer, GradientIsThatOfTheMeanSquaredResidual) {
  struct Case {
    int cap;
    int64_t used;
  };
  // A cap of 0 means no cap, 50 keeps the first 50 points, and 1000 exceeds the sample and so
  // leaves all 300 in use.
  for (const Case c : {Case{0, 300}, Case{50, 50}, Case{1000, 300}}) {
    Fixture f;
    RPROPTrainer trainer(f.problem({{"/HDA/RPROP/MaximalSampleSize", opt::OptionValue(c.cap)}}), *f.model);
    const Vector got = trainer.calculateGradient();
    const Values want = centralGradient(*f.model, f.sample, c.used);
    ASSERT_EQ(got.size, 9);
    for (int64_t k = 0; k < 9; ++k)
      EXPECT_TRUE(close(want[static_cast<std::size_t>(k)], got[k], 1e-7)) << "cap " << c.cap << " parameter " << k;
  }
}

TEST(RPROPTrainer, FirstStepIsTheGrownInitialStep) {
  Fixture f;
  const Values before = parameters(*f.model);
  // Taken before iterate(), because the expected direction belongs to the starting parameters.
  const Values gradient = centralGradient(*f.model, f.sample, 300);
  RPROPTrainer trainer(f.problem(), *f.model);
  trainer.initialize();
  // With equal steps of 0.01 the root mean square is 0.01 as well, whatever the number of
  // parameters with a nonzero sign.
  EXPECT_DOUBLE_EQ(trainer.correctionNorm(), 0.01);
  ASSERT_TRUE(trainer.iterate());
  const Values after = parameters(*f.model);
  for (std::size_t k = 0; k < before.size(); ++k) {
    // Against the sign of the gradient, by 0.01 * 1.2 = 0.012: the signs taken in initialize()
    // already count as previous ones, so the first iteration sees them unchanged and grows the
    // step.
    const double sign = gradient[k] > 0 ? 1.0 : -1.0;
    EXPECT_DOUBLE_EQ(after[k], before[k] - sign * 0.012) << k;
    EXPECT_DOUBLE_EQ(trainer.stepSizes()[static_cast<int64_t>(k)], 0.012) << k;
  }
}

// One kernel of one input whose centre starts 0.005 from the centre that made the data: the
// first step of 0.012 overshoots and the centre's sign flips.
TEST(RPROPTrainer, SignFlipHalvesTheStepAndSuppressionHoldsTheParameter) {
  for (bool suppress : {true, false}) {
    Sample s{Matrix(41, 1), Matrix(41, 1), {}};
    for (int64_t i = 0; i < 41; ++i) {
      s.inputs(i, 0) = -2.0 + 0.1 * static_cast<double>(i);
      s.outputs(i, 0) = std::exp(-s.inputs(i, 0) * s.inputs(i, 0));
    }
    // The output weight 1 and offset 0 are those of the data, which leaves the shifted centre as
    // the source of the residual.
    auto model = approximatorOver(mat({{0.005}}), vec({1.0}), mat({{1.0}}), vec({0.0}));
    ApproximationProblemDefinition problem(unsplitDataset(s), {{"/HDA/RPROP/iRPROP", opt::OptionValue(suppress)}},
                                           std::make_shared<random_generator>(1u), nullptr, nullptr);
    RPROPTrainer trainer(problem, *model);
    trainer.initialize();
    // The centre lies to the right of 0, so the residual grows with it and the gradient is
    // positive.
    ASSERT_EQ(trainer.signs()[0], 1.0);
    ASSERT_TRUE(trainer.iterate());
    EXPECT_DOUBLE_EQ(parameters(*model)[0], 0.005 - 0.012);
    ASSERT_TRUE(trainer.iterate());
    // The centre went from 0.005 to -0.007, past 0, so its sign is now the opposite one and the
    // step is halved, 0.012 to 0.006, in both variants.
    EXPECT_DOUBLE_EQ(trainer.stepSizes()[0], 0.006) << suppress;
    // With suppression the centre waits at -0.007 for this iteration; without it the halved step
    // is applied at once and takes it back to -0.001.
    EXPECT_DOUBLE_EQ(parameters(*model)[0], suppress ? 0.005 - 0.012 : 0.005 - 0.012 + 0.006) << suppress;
  }
}

// Two kernels with four centre coordinates and a width apiece have ten parameters. Ratio 0 moves
// all ten like ratio 1, 0.5 moves five, and 0.001, which would give 0.01 of a parameter, still
// moves one.
TEST(RPROPTrainer, CoordinateRatioChoosesHowManyParametersMove) {
  struct Case {
    double ratio;
    int moved;
  };
  for (const Case c : {Case{0.0, 10}, Case{1.0, 10}, Case{0.001, 1}, Case{0.5, 5}}) {
    Fixture f;
    // Model and sample are both replaced before the problem is built, since their input counts
    // have to agree.
    f.model = approximatorOver(mat({{0.1, -0.2, 0.3, 0.0}, {0.5, 0.4, -0.1, 0.2}}), vec({1.1, 0.7}),
                               mat({{0.8, -0.5}, {0.2, 0.9}}), vec({0.1, -0.2}));
    f.sample = Sample{Matrix(300, 4), Matrix(300, 2), {}};
    for (int64_t i = 0; i < 300; ++i) {
      for (int64_t j = 0; j < 4; ++j) f.sample.inputs(i, j) = std::sin(0.3 * static_cast<double>(i * (j + 1)) + j);
      f.sample.outputs(i, 0) = f.sample.inputs(i, 0) * f.sample.inputs(i, 1);
      f.sample.outputs(i, 1) = f.sample.inputs(i, 2) - f.sample.inputs(i, 3);
    }
    const Values before = parameters(*f.model);
    RPROPTrainer trainer(f.problem({{"/HDA/RPROP/StochasticCoordinateDescentRatio", opt::OptionValue(c.ratio)}}),
                         *f.model);
    trainer.initialize();
    ASSERT_TRUE(trainer.iterate());
    const Values after = parameters(*f.model);
    int moved = 0;
    // An exact comparison is enough: a parameter that was not chosen is not written with a new
    // value, while a chosen one shifts by a step far above rounding.
    for (std::size_t k = 0; k < before.size(); ++k) moved += after[k] != before[k];
    EXPECT_EQ(moved, c.moved) << c.ratio;
  }
}

TEST(RPROPTrainer, ExactFitLeavesNothingToMove) {
  Fixture f;
  Values y(2);
  for (int64_t i = 0; i < 300; ++i) {
    f.model->calc(f.sample.inputs.rowPtr(i), 1, y.data(), 1, nullptr, 0, GradientFMajor);
    // The targets become the model's own outputs, so the residuals are exactly zero, and so are
    // the gradient and its signs. That is why the checks below compare for equality and not within
    // a tolerance.
    f.sample.outputs(i, 0) = y[0];
    f.sample.outputs(i, 1) = y[1];
  }
  const Values before = parameters(*f.model);
  RPROPTrainer trainer(f.problem(), *f.model);
  trainer.initialize();
  EXPECT_EQ(trainer.correctionNorm(), 0.0);
  EXPECT_FALSE(trainer.iterate());
  EXPECT_EQ(parameters(*f.model), before);
}

TEST(RPROPTrainer, RefusesEmptySamplesAndOtherInputCounts) {
  Fixture f;
  Sample empty{Matrix(0, 2), Matrix(0, 2), {}};
  ApproximationProblemDefinition none(unsplitDataset(empty), {}, std::make_shared<random_generator>(1u), nullptr,
                                      nullptr);
  EXPECT_EQ(messageOf([&] { RPROPTrainer(none, *f.model); }), "Unconformed train dataset");
  // This model takes three inputs while the fixture's sample has two.
  auto wide = approximatorOver(mat({{0.0, 0.0, 0.0}}), vec({1.0}), mat({{1.0}}), vec({0.0}));
  EXPECT_THROW(RPROPTrainer(f.problem(), *wide), linalg::UnconformedDimensions);
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
