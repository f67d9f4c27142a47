/*
 * Trains tensor-product approximations on small synthetic grids and checks the chosen techniques,
 * the stored regularization, the log, the refusals and the size of the spline bases. Samples come
 * from a full-factorial builder, go through the factory's initialize, and the trained factory is
 * then read back through its structure text, regularization matrix and calc. Some tests use the
 * static train instead, which takes a problem definition, returns a model and leaves details in
 * the problem's results. The regularization criterion is tested apart, on factorizations built
 * from a trained factory, so training has to come first there too.
 */
#include "tarn/ta/training/TensorApproximatorFactory.h"

#include "linalg/Matrix.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/TensorTestSupport.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace m = qv::k4core::model;
using la::Matrix;
using la::Vector;
using m::testing::RecordingLog;
using T = m::TensorApproximationTechnique;

opt::OptionsMap settings(std::initializer_list<std::pair<const std::string, opt::OptionValue>> values) {
  return opt::OptionsMap(values);
}

// The full grid of the axis node lists (the first axis fastest) with f at every node.
struct Grid {
  // One row per grid point: x has a column per axis, y has the single output.
  Matrix x, y;
};
// The row index is read as a mixed-radix number whose digits pick the node on each axis. With axes
// {0,1,2} and {0,1} there are 6 rows; row 4 gives 4 % 3 = 1 on the first axis, then 4 / 3 = 1 and
// 1 % 2 = 1 on the second, so the point is (1, 1). An empty axis makes n zero, so the loop with
// the modulo never runs.
Grid grid(const std::vector<std::vector<double>>& nodes, const std::function<double(const double*)>& f) {
  int64_t n = 1;
  for (const auto& axis : nodes) n *= static_cast<int64_t>(axis.size());
  const int64_t d = static_cast<int64_t>(nodes.size());
  Grid g{Matrix(n, d), Matrix(n, 1)};
  for (int64_t i = 0; i < n; ++i) {
    int64_t rest = i;
    for (int64_t a = 0; a < d; ++a) {
      const auto& axis = nodes[static_cast<std::size_t>(a)];
      g.x(i, a) = axis[static_cast<std::size_t>(rest % static_cast<int64_t>(axis.size()))];
      rest /= static_cast<int64_t>(axis.size());
    }
    g.y(i, 0) = f(g.x.rowPtr(i));
  }
  return g;
}

// Evenly spaced nodes from 0 to 1 with both ends included: nodes(5) is 0, 0.25, 0.5, 0.75, 1. The
// count must be at least 2, because a count of 1 divides 0 by 0 and gives NaN.
std::vector<double> nodes(int64_t count) {
  std::vector<double> v;
  for (int64_t i = 0; i < count; ++i) v.push_back(static_cast<double>(i) / static_cast<double>(count - 1));
  return v;
}

// A factory over the options with a recording log.
struct Training {
  // The member order matters: the factory gets the address of options and its callback the address
  // of log, so both are declared first, are built before the factory and are destroyed after it.
  opt::OptionsMap options;
  RecordingLog log;
  std::unique_ptr<ta::TensorApproximatorFactory> factory;
  // Here &options is the member, not the parameter o, which has been moved from and ends with the
  // constructor.
  explicit Training(opt::OptionsMap o) : options(std::move(o)), factory(new ta::TensorApproximatorFactory(&options)) {
    factory->progressCallback = std::make_shared<m::ProgressCallback>(&log, nullptr);
  }
  // Looks for a substring in the recorded lines of every level, so a caller may give just the
  // stable part of a message.
  bool logged(const std::string& text) const {
    for (const std::string& line : log.lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// Returns the message of the E thrown by run. An exception of an unrelated type passes through and
// fails the test, and a run that throws nothing gives a text that matches none of the expected
// messages.
template <class E>
std::string refusal(const std::function<void()>& run) {
  try {
    run();
  } catch (const E& e) {
    return e.what();
  }
  return "no refusal";
}

// The table pins the boundaries of the choice. For Auto with two inputs and default options, 2
// points give LR0, 5 give LR, 7 give GP and 600 give HDA. Duplicates turn the BSPL and GP requests
// into HDA but leave LR alone. An explicit request is not always kept: GP on a single point
// becomes LR0, while DV stays.
TEST(TensorFactorTechniqueSelection, FollowsTheRulesForRequestsSizesOptionsAndDuplicates) {
  struct Case {
    T requested;
    int64_t points, inputs;
    opt::OptionsMap options;
    bool duplicates;
    T expected;
  };
  const opt::OptionsMap none;
  // Required linearity replaces the BSPL that 10 points in one input would otherwise get by LR.
  const opt::OptionsMap linear = settings({{"/TA/LinearityRequired", opt::OptionValue(true)}});
  const opt::OptionsMap exact = settings({{"/HDA/ExactFitMode", opt::OptionValue(true)}});
  // With this set to 10, the row with exactly 10 points in two inputs expects HDA.
  const opt::OptionsMap smallHDA = settings({{"/TA/MinimalHDASampleSize", opt::OptionValue(10)}});
  const std::vector<Case> cases = {
      {T::Auto, 10, 1, none, false, T::BSPL}, {T::Auto, 5, 2, none, false, T::LR},
      {T::Auto, 7, 2, none, false, T::GP},    {T::Auto, 600, 2, none, false, T::HDA},
      {T::Auto, 2, 2, none, false, T::LR0},   {T::Auto, 10, 1, none, true, T::HDA},
      {T::Auto, 4, 1, none, true, T::PLA},    {T::BSPL, 10, 1, none, true, T::HDA},
      {T::GP, 7, 2, none, true, T::HDA},      {T::LR, 10, 1, none, true, T::LR},
      {T::GP, 1, 1, none, false, T::LR0},     {T::DV, 1, 1, none, false, T::DV},
      {T::Auto, 10, 1, linear, false, T::LR}, {T::Auto, 3, 1, linear, false, T::LR},
      {T::Auto, 1, 2, exact, false, T::LR0},  {T::Auto, 30, 1, exact, false, T::BSPL},
      {T::Auto, 30, 2, exact, false, T::GP},  {T::Auto, 600, 2, exact, false, T::HDA},
      {T::Auto, 30, 2, exact, true, T::HDA},  {T::Auto, 10, 2, smallHDA, false, T::HDA},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed inputs
  // tell which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(ta::selectFactorTechnique(c.requested, c.points, c.inputs, c.options, c.duplicates), c.expected)
        << m::techniqueName(c.requested) << " " << c.points << " " << c.inputs << " " << c.duplicates;
}

TEST(TensorApproximatorFactory, TwoSplineAxesAreFittedWithRegularizationChosenByCrossValidation) {
  const Grid g = grid({nodes(9), nodes(8)}, [](const double* p) { return std::sin(3 * p[0]) + p[0] * p[1] * p[1]; });
  Training t{opt::OptionsMap()};
  ASSERT_EQ(t.factory->initialize(g.x, g.y), ta::TensorApproximatorFactory::Trained);
  EXPECT_EQ(t.factory->structureText(), "[[0,\"BSPL\"],[1,\"BSPL\"]]");
  // One vector is optimized in total, which agrees with the single row of regularization_ asserted
  // below.
  EXPECT_TRUE(t.logged("Optimizing regularization vector 1/1"));
  // The logged optimum (log10, six digits) is the stored regularization.
  std::string done;
  // rfind with position 0 can match only at the start of the line, so this is a prefix test. If
  // several lines matched, the last one would be kept.
  for (const std::string& line : t.log.lines)
    if (line.rfind("Done. log10 of optimal regularization vector is:\n  [", 0) == 0) done = line;
  ASSERT_FALSE(done.empty());
  // Points just past the opening bracket, at the first number. The pointer refers to the buffer of
  // done, so done must stay unchanged while the numbers are parsed.
  const char* p = done.c_str() + done.find('[') + 1;
  const Matrix& r = t.factory->regularization_;
  ASSERT_EQ(r.rows, 1);
  ASSERT_EQ(r.cols, 2);
  for (int64_t a = 0; a < 2; ++a) {
    char* end = nullptr;
    const double logged = std::strtod(p, &end);
    // The log holds rounded numbers, so the tolerance is relative, with a floor of 1e-5. For a
    // logged -3.21457 the rounding error is at most 5e-6 and the tolerance about 3.2e-5.
    EXPECT_NEAR(std::log10(r(0, a)), logged, 1e-5 * std::max(1.0, std::fabs(logged)));
    // strtod leaves end on the character after the number, and the extra step skips that
    // separator.
    p = end + 1;
  }
  // The model reproduces the grid values closely.
  double worst = 0;
  for (int64_t i = 0; i < g.x.rows; ++i) {
    double f = 0;
    t.factory->calc(g.x.rowPtr(i), 1, &f, 1, nullptr, 0, m::GradientOutputOrder(0));
    const auto& normalizer = *t.factory->outputNormalizer;
    double want = 0;
    // calc on the factory answers in normalized output units, so the sample value goes through the
    // same normalizer before the two are compared.
    normalizer.apply(g.y.rowPtr(i), 1, &want, 1);
    worst = std::max(worst, std::fabs(f - want));
  }
  // The bound is not near machine precision because a regularized spline fit smooths the values
  // instead of passing exactly through them.
  EXPECT_LT(worst, 1e-2);
}

TEST(TensorApproximatorFactory, ASingleSplineAxisKeepsItsInitialRegularization) {
  // One continuous axis beside a categorical input.
  const Grid g = grid({nodes(10), {0, 1}}, [](const double* p) { return std::exp(p[0]) + p[1]; });
  Training t{settings({{"/TA/TensorFactors", opt::OptionValue(std::string("[[0,\"BSPL\"],[1,\"DV\"]]"))}})};
  ASSERT_EQ(t.factory->initialize(g.x, g.y), ta::TensorApproximatorFactory::Trained);
  // The two categories of the DV input give a row each, and the one spline axis gives the only
  // column.
  ASSERT_EQ(t.factory->regularization_.rows, 2);
  ASSERT_EQ(t.factory->regularization_.cols, 1);
  // Exact comparison works because the initial value is stored as it is, without a round trip
  // through log10 and pow.
  EXPECT_EQ(t.factory->regularization_(0, 0), 1e-6);
  EXPECT_EQ(t.factory->regularization_(1, 0), 1e-6);
  // The DV factor comes first in the trained structure although the option listed it second.
  EXPECT_EQ(t.factory->structureText(), "[[1,\"DV\"],[0,\"BSPL\"]]");
  EXPECT_FALSE(t.logged("Optimizing regularization vector"));
}

// The criterion and its derivatives at x for block 0 of a trained two-axis spline model.
struct Criterion {
  Training t{opt::OptionsMap()};
  ta::TensorApproximator::Factorizations F;
  Criterion() {
    const Grid g = grid({nodes(7), nodes(6)}, [](const double* p) { return std::cos(2 * p[0]) + p[1] * p[1]; });
    // EXPECT is used because the fatal ASSERT macros return from the function and can't be used in
    // a constructor.
    EXPECT_EQ(t.factory->initialize(g.x, g.y), ta::TensorApproximatorFactory::Trained);
    // The factorizations are built from the trained factors, so this must follow initialize.
    t.factory->buildFactorizations(F);
  }
  // The arguments are log10 of the two regularization values. The gradient and the second
  // derivatives are computed only into the outputs that are given; null leaves them out.
  double at(double x0, double x1, Vector* g = nullptr, Matrix* h = nullptr) const {
    Vector x(2);
    x[0] = x0;
    x[1] = x1;
    return ta::regularizedGcv(*t.factory, 0, F, x, g, h);
  }
};

TEST(RegularizedGcv, ValueMatchesTheFitResidualsAndDerivativesMatchFiniteDifferences) {
  Criterion c;
  const double x0 = -3.2, x1 = -2.1;
  // Independent value: the residuals of the regularized fit evaluated on the grid.
  auto& model = *c.t.factory;
  // The criterion works on log10 values while the model stores plain ones: -3.2 becomes about
  // 6.3e-4 and -2.1 about 7.9e-3.
  model.regularization_(0, 0) = std::pow(10.0, x0);
  model.regularization_(0, 1) = std::pow(10.0, x1);
  // The coefficients still belong to the regularization found in training. They have to be solved
  // again before calc, or the residuals would describe another fit.
  ASSERT_TRUE(model.calculateRegularizedCoefficients(c.F));
  const la::FNDArray& values = model.trainingValues()[0];
  double rss = 0;
  for (int64_t j = 0; j < 6; ++j)
    for (int64_t i = 0; i < 7; ++i) {
      const double p[2] = {static_cast<double>(i) / 6, static_cast<double>(j) / 5};
      double f = 0;
      model.calc(p, 1, &f, 1, nullptr, 0, m::GradientOutputOrder(0));
      // The values are stored with the first axis fastest, as 7 rows by 6 columns: i = 2, j = 3 is
      // element 23, at the point (2/6, 3/5).
      const double r = values.data[i + 7 * j] - f;
      rss += r * r;
    }
  ta::AxisFilterTerms a0, a1;
  ta::axisFilterTerms(0, 0, std::pow(10.0, x0), c.F, a0);
  ta::axisFilterTerms(0, 1, std::pow(10.0, x1), c.F, a1);
  // The criterion is rebuilt as log10 of the residual sum of squares times the sum of the h terms
  // of both axes.
  EXPECT_NEAR(c.at(x0, x1), std::log10(rss * (a0.h + a1.h)), 1e-9);

  Vector g;
  Matrix H;
  const double value = c.at(x0, x1, &g, &H);
  // Exact equality: asking for derivatives must not change the value.
  EXPECT_EQ(value, c.at(x0, x1));
  // Central differences have an error of the order of the squared step, here 1e-10, which leaves
  // room under the tolerances below.
  const double step = 1e-5;
  const double fd[2] = {(c.at(x0 + step, x1) - c.at(x0 - step, x1)) / (2 * step),
                        (c.at(x0, x1 + step) - c.at(x0, x1 - step)) / (2 * step)};
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(g[k], fd[k], 1e-6 * std::max(1.0, std::fabs(fd[k])));
  // Column k of the second derivatives is checked against differences of the analytic gradient,
  // which the lines above have already compared with the values. The off-diagonal elements are
  // checked in both positions.
  Vector gp, gm;
  for (int k = 0; k < 2; ++k) {
    c.at(x0 + (k == 0 ? step : 0), x1 + (k == 1 ? step : 0), &gp);
    c.at(x0 - (k == 0 ? step : 0), x1 - (k == 1 ? step : 0), &gm);
    for (int j = 0; j < 2; ++j) {
      const double want = (gp[j] - gm[j]) / (2 * step);
      EXPECT_NEAR(H(j, k), want, 1e-5 * std::max(1.0, std::fabs(want))) << j << "," << k;
    }
  }
}

TEST(RegularizedGcv, IsInfiniteWithZeroDerivativesOutsideTheOpenBox) {
  Criterion c;
  // One coordinate outside is enough, and the ends -10 and 0 themselves already count as outside.
  for (const auto& x : std::vector<std::pair<double, double>>{{-10, -3}, {0, -3}, {-3, 0.5}, {-11, -1}}) {
    Vector g;
    Matrix H;
    EXPECT_EQ(c.at(x.first, x.second, &g, &H), std::numeric_limits<double>::infinity());
    // The vector was passed without a size, so the criterion must have sized it even on this early
    // way out. The assertion stops the test before the elements are read.
    ASSERT_EQ(g.size, 2);
    EXPECT_EQ(g[0], 0.0);
    EXPECT_EQ(g[1], 0.0);
    EXPECT_EQ(H(0, 0), 0.0);
    EXPECT_EQ(H(1, 0), 0.0);
  }
  EXPECT_FALSE(ta::isFiniteObjective(std::numeric_limits<double>::infinity(), Vector(), nullptr, nullptr));
  EXPECT_FALSE(ta::isFiniteObjective(-std::numeric_limits<double>::infinity(), Vector(), nullptr, nullptr));
  EXPECT_FALSE(ta::isFiniteObjective(std::nan(""), Vector(), nullptr, nullptr));
  EXPECT_TRUE(ta::isFiniteObjective(-3.0, Vector(), nullptr, nullptr));
}

TEST(TensorApproximatorFactory, LogsTheStructureAndTakesTheMedianOfRepeatedPoints) {
  Grid g = grid({{0, 1, 2}, {0, 1}}, [](const double* p) { return p[0] + 10 * p[1]; });
  Matrix x(7, 2), y(7, 1);
  for (int64_t i = 0; i < 6; ++i) {
    x(i, 0) = g.x(i, 0);
    x(i, 1) = g.x(i, 1);
    y(i, 0) = g.y(i, 0);
  }
  // The seventh row repeats the point (1, 0), which is row 1 of the grid with the output 1, and
  // gives it the output 100. That leaves 6 distinct points out of 7.
  x(6, 0) = 1;
  x(6, 1) = 0;
  y(6, 0) = 100;
  Training t{opt::OptionsMap()};
  ASSERT_EQ(t.factory->initialize(x, y), ta::TensorApproximatorFactory::Trained);
  // The list is compared whole and in order, so an extra, absent or moved Info line fails the
  // test. Lines of other levels are filtered out first.
  const std::vector<std::string> expected = {
      "Finding tensor structure of the input dataset...",
      "Some duplicated input points found: 7 input points given, whereas effective number of points is 6",
      "No categorical variables given",
      "Using the following tensor factors (0-based):\n- [0] (3 points)\n- [1] (2 points)\n",
      "Creating PLA approximation for inputs [0]",
      "Creating 1D piecewise-linear approximation...",
      "Creating PLA approximation for inputs [1]",
      "Creating 1D piecewise-linear approximation...",
  };
  std::vector<std::string> info;
  for (std::size_t i = 0; i < t.log.lines.size(); ++i)
    if (t.log.levels[i] == vex::qx::ILog::Info) info.push_back(t.log.lines[i]);
  EXPECT_EQ(info, expected);
  // The two values at (1, 0), 1 and 100, give their median 50.5.
  opt::OptionsMap options;
  m::Sample sample;
  sample.inputs = x;
  sample.outputs = y;
  m::ApproximationProblemDefinition problem(m::unsplitDataset(sample), options, m::emptyRandomGenerator(), nullptr,
                                            m::makeMatrixCache());
  std::unique_ptr<m::SomeFunction> model(ta::TensorApproximatorFactory::train(problem));
  ASSERT_TRUE(model);
  const double at[2] = {1, 0};
  double f = 0;
  model->calc(at, 1, &f, 1, nullptr, 0, m::GradientOutputOrder(0));
  // The model from train answers in the units of the sample, so no normalizer is applied here,
  // unlike calc on the factory itself.
  EXPECT_NEAR(f, 50.5, 1e-12);
  // The options were empty, so the recorded structure holds the techniques that were chosen, not a
  // request.
  EXPECT_EQ(opt::valueToString(problem.results.at("/TA/TensorFactors")), "[[0,\"PLA\"],[1,\"PLA\"]]");
}

TEST(TensorApproximatorFactory, ConstantOutputsGiveTheConstantModelWithoutDetails) {
  Grid g = grid({nodes(4), nodes(3)}, [](const double*) { return 2.5; });
  opt::OptionsMap options;
  m::Sample sample;
  sample.inputs = g.x;
  sample.outputs = g.y;
  m::ApproximationProblemDefinition problem(m::unsplitDataset(sample), options, m::emptyRandomGenerator(), nullptr,
                                            m::makeMatrixCache());
  std::unique_ptr<m::SomeFunction> model(ta::TensorApproximatorFactory::train(problem));
  ASSERT_TRUE(dynamic_cast<m::HDA2::ConstantFunction*>(model.get()));
  // The entry must be absent, not merely empty, when no tensor factors were trained.
  EXPECT_EQ(problem.results.count("/TA/TensorFactors"), 0u);
}

TEST(TensorApproximatorFactory, RefusesWrongStructuresAndTechniques) {
  const Grid g = grid({nodes(5), nodes(4), nodes(3)}, [](const double* p) { return p[0] + std::exp(p[1]) + p[2]; });
  const auto run = [&](opt::OptionsMap o) {
    // The options are captured by value because the parameter o ends when run returns, before the
    // closure is called; g lives on in the test. The body copies them again, since a captured copy
    // is const in this lambda.
    return [o, &g]() {
      opt::OptionsMap options = o;
      ta::TensorApproximatorFactory factory(&options);
      factory.initialize(g.x, g.y);
    };
  };
  const opt::OptionValue GP0(std::string("[[0,\"GP\"],[1,\"GP\"],[2,\"GP\"]]")),
      pair(std::string("[[0,1,\"LR0\"],[2]]"));
  EXPECT_EQ(refusal<ex::InapplicableTechniqueException>(
                run(settings({{"/TA/TensorFactors", GP0}, {"/TA/LinearityRequired", opt::OptionValue(true)}}))),
            "Can't create linear approximation because 'GP' technique selected for factor #0 [0]");
  EXPECT_EQ(refusal<ex::WrongOptionException>(run(settings(
                {{"/TA/TensorFactors", pair}, {"/TA/DiscreteVariables", opt::OptionValue(std::string("[1]"))}}))),
            "The categorical inputs [1] can't be used with tensor factor #0 [0,1]");
  // Only the start of the message is compared, so the reason that follows the colon may change
  // freely.
  EXPECT_EQ(refusal<ex::GeneralAlgorithmError>(
                run(settings({{"/TA/TensorFactors", opt::OptionValue(std::string("[[0,1,\"BSPL\"],[2]]"))}})))
                .rfind("Invalid technique 'BSPL' selected for factor #0 [0,1] : ", 0),
            0u);
  // A grid with one node missing has no structure.
  const Matrix partX = g.x.subarray(0, g.x.rows - 2, 0, 2), partY = g.y.subarray(0, g.y.rows - 2, 0, 0);
  EXPECT_EQ(refusal<ex::WrongDataException>([&]() {
              opt::OptionsMap options = settings({{"/TA/TensorFactors", opt::OptionValue(std::string("[[0,2],[1]]"))}});
              ta::TensorApproximatorFactory(&options).initialize(partX, partY);
            }),
            "Invalid tensor factors given: [[0,2,\"Auto\"],[1,\"Auto\"]]");
  // Both coordinates take 12 different values in 12 points, while a full grid over them would need
  // 144, so no split into factors fits.
  Matrix scattered(12, 2), out(12, 1);
  for (int64_t i = 0; i < 12; ++i) {
    scattered(i, 0) = std::sin(1.3 * static_cast<double>(i));
    scattered(i, 1) = std::cos(0.7 * static_cast<double>(i * i));
    out(i, 0) = static_cast<double>(i);
  }
  EXPECT_EQ(refusal<ex::WrongDataException>([&]() {
              opt::OptionsMap options;
              ta::TensorApproximatorFactory(&options).initialize(scattered, out);
            }),
            "The dataset given doesn't have tensor structure");
}

TEST(SplineFactorReduction, ShrinksTheBasisProductByTheRatio) {
  const Grid g = grid({nodes(20), nodes(20)}, [](const double* p) { return std::sin(4 * p[0]) + std::sin(4 * p[1]); });
  // Ratio 1: nothing changes, nothing is logged, even with exact fit.
  {
    Training t{
        settings({{"/TA/ReductionRatio", opt::OptionValue(1.0)}, {"/HDA/ExactFitMode", opt::OptionValue(true)}})};
    ASSERT_EQ(t.factory->initialize(g.x, g.y), ta::TensorApproximatorFactory::Trained);
    EXPECT_FALSE(t.logged("downsampled"));
  }
  // The same exact fit option that passed with ratio 1 is refused once a real reduction is asked
  // for.
  EXPECT_EQ(refusal<ex::WrongArgumentException>([&]() {
              opt::OptionsMap o = settings({{"/TA/ReductionRatio", opt::OptionValue(4.0)},
                                            {"/TA/TensorFactors", opt::OptionValue(std::string("[[0,\"BSPL\"],[1]]"))},
                                            {"/HDA/ExactFitMode", opt::OptionValue(true)}});
              ta::TensorApproximatorFactory(&o).initialize(g.x, g.y);
            }),
            "The exact fit requirement and reduction of basis functions number are mutually exclusive.");
  // Ratio 4 is shared by two equal axes, so each basis is halved. Ratio 1000 would need a division
  // by about 31.6 on each axis, and both stop at 3 regressors instead.
  for (const double ratio : {4.0, 1000.0}) {
    Training t{settings({{"/TA/ReductionRatio", opt::OptionValue(ratio)}})};
    ASSERT_EQ(t.factory->initialize(g.x, g.y), ta::TensorApproximatorFactory::Trained);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < t.log.lines.size(); ++i)
      if (t.log.levels[i] == vex::qx::ILog::Debug && t.log.lines[i].find("downsampled") != std::string::npos)
        lines.push_back(t.log.lines[i]);
    // One line per factor is expected; the assertion protects the indexing of lines below.
    ASSERT_EQ(lines.size(), 2u) << ratio;
    const int64_t r0 = t.factory->factor(0, 0).regressorsCount(), r1 = t.factory->factor(1, 0).regressorsCount();
    if (ratio == 1000.0) {
      EXPECT_EQ(r0, 3);
      EXPECT_EQ(r1, 3);
    } else {
      EXPECT_EQ(r0, r1);
      // The original size is rebuilt as twice the reduced one, so the test doesn't depend on how
      // many regressors 20 nodes produce.
      EXPECT_EQ(lines[0], "Output #0: BSPL tensor factor #0 has been downsampled from " + std::to_string(2 * r0) +
                              " to " + std::to_string(r0) + " regressors.");
    }
    EXPECT_NE(lines[1].find("tensor factor #1 has been downsampled"), std::string::npos);
  }
}

}  // namespace
