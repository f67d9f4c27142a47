/*
 * Tests the training of spline tensors on two-input grids with nodes left out. Some cases stop
 * after grid preparation to look at node lists and merged outputs, others run the full fit, and
 * the last two go through the problem interface and compare in the original units. A shared
 * generator makes the samples by flat node index with the first input varying fastest, the same
 * numbering the factory uses, so expected holes can be written as plain indices.
 */
#include "tarn/ta/training/IncompleteTensorApproximatorFactory.h"

#include "linalg/Matrix.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace m = qv::k4core::model;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using la::Matrix;
using la::Vector;
using m::testing::RecordingLog;
using ta::IncompleteTensorApproximator;
using ta::IncompleteTensorApproximatorFactory;

// The nodes of the n0 x n1 grid over [0, 1]^2 kept by keep(flat index), f at each.
struct Sample {
  Matrix x, y;
};
// Both sizes must be at least 2, as the coordinates divide by n0 - 1 and n1 - 1. On a 3 x 3 grid g
// = 5 is the point (1, 0.5), with output 1 + 1 + 2 * 0.25 = 2.5.
Sample gridSample(int64_t n0, int64_t n1, const std::function<bool(int64_t)>& keep) {
  std::vector<std::pair<double, double>> points;
  for (int64_t g = 0; g < n0 * n1; ++g)
    if (keep(g))
      points.emplace_back(static_cast<double>(g % n0) / static_cast<double>(n0 - 1),
                          static_cast<double>(g / n0) / static_cast<double>(n1 - 1));
  Sample s{Matrix(static_cast<int64_t>(points.size()), 2), Matrix(static_cast<int64_t>(points.size()), 1)};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto r = static_cast<int64_t>(i);
    s.x(r, 0) = points[i].first;
    s.x(r, 1) = points[i].second;
    s.y(r, 0) = 1 + points[i].first + 2 * points[i].second * points[i].second;
  }
  return s;
}

// Keeps together what a factory needs during a test. The member order matters: the factory is
// built from the address of the options and its callback points to the log, so it is declared last
// and destroyed first.
struct Training {
  opt::OptionsMap options;
  RecordingLog log;
  std::unique_ptr<IncompleteTensorApproximatorFactory> factory;
  explicit Training(opt::OptionsMap o = opt::OptionsMap())
      : options(std::move(o)), factory(new IncompleteTensorApproximatorFactory(&options)) {
    // This callback carries the factory's messages to the recording log, which logged() searches
    // for a whole equal line, not a part of one.
    factory->progressCallback = std::make_shared<m::ProgressCallback>(&log, nullptr);
  }
  bool logged(const std::string& text) const {
    for (const std::string& line : log.lines)
      if (line == text) return true;
    return false;
  }
};

// Checks the choice between the two lists, the logged count of known nodes and the closeness of
// the fit at the known points.
TEST(IncompleteTensorApproximatorFactory, KeepsTheShorterListOfHolesOrKnownPoints) {
  struct Case {
    int64_t n0, n1;
    std::vector<int64_t> known;
    int32_t scheme;
    int64_t listed;
    const char* line;
  };
  // Four known nodes against five holes store the known ones; six against three store the holes.
  // Both sets touch all three values of each input, without which the axes would be shorter and
  // the total would not be 9.
  const std::vector<Case> cases = {
      {3,
       3,
       {0, 4, 5, 8},
       IncompleteTensorApproximator::LearningPointsList,
       4,
       "There are known observations for the 4 out of 9 full factorial points."},
      {3,
       3,
       {0, 2, 3, 4, 7, 8},
       IncompleteTensorApproximator::HolesList,
       3,
       "There are known observations for the 6 out of 9 full factorial points."},
  };
  for (const Case& c : cases) {
    const Sample s = gridSample(
        c.n0, c.n1, [&](int64_t g) { return std::find(c.known.begin(), c.known.end(), g) != c.known.end(); });
    Training t;
    ASSERT_EQ(t.factory->initialize(s.x, s.y, Vector()), IncompleteTensorApproximatorFactory::Trained);
    EXPECT_EQ(t.factory->storageScheme(), c.scheme);
    EXPECT_EQ(c.scheme == IncompleteTensorApproximator::HolesList ? t.factory->holes().size
                                                                  : t.factory->learningPoints().size,
              c.listed);
    EXPECT_TRUE(t.logged(c.line));
    // The model passes through the known points.
    for (int64_t i = 0; i < s.x.rows; ++i) {
      // The factory itself answers in normalized outputs, so the expected value is normalized as
      // well. The tolerance leaves room for the regularization, which keeps the fit from being
      // exact.
      double f = 0;
      Vector normalizedY(1);
      t.factory->outputNormalizer->apply(s.y.rowPtr(i), 1, normalizedY.data, 1);
      t.factory->calc(s.x.rowPtr(i), 1, &f, 1, nullptr, 0, m::GradientOutputOrder(0));
      EXPECT_NEAR(f, normalizedY[0], 1e-3);
    }
  }
  // A 2 x 2 grid with two of its nodes: the counts are equal, the holes are listed.
  const Sample half = gridSample(2, 2, [](int64_t g) { return g == 0 || g == 3; });
  // Nodes 0 and 3 are opposite corners, so both axes still get two nodes. The lists are made
  // during preparation, so no full fit is needed.
  Training t;
  t.factory->prepareGrid(half.x, half.y, Vector());
  EXPECT_EQ(t.factory->storageScheme(), IncompleteTensorApproximator::HolesList);
  EXPECT_EQ(t.factory->holes().size, 2);
}

TEST(IncompleteTensorApproximatorFactory, RepeatedPointsGiveMediansOrWeightedMeans) {
  // The 3 x 3 grid less node 4, with node 0 three times.
  Sample s = gridSample(3, 3, [](int64_t g) { return g != 4; });
  // Eight nodes remain without the centre; the two added rows repeat node 0, which makes 10 rows
  // for 8 distinct points.
  Matrix x(s.x.rows + 2, 2), y(s.x.rows + 2, 1);
  for (int64_t i = 0; i < s.x.rows; ++i) {
    x(i, 0) = s.x(i, 0);
    x(i, 1) = s.x(i, 1);
    y(i, 0) = s.y(i, 0);
  }
  for (int64_t i = s.x.rows; i < x.rows; ++i) {
    x(i, 0) = 0;
    x(i, 1) = 0;
  }
  // The repeats have the values 1, 2 and 10. Their median 2 is far from their mean of about 4.33,
  // so the test can tell the two apart.
  y(0, 0) = 1;
  y(s.x.rows, 0) = 2;
  y(s.x.rows + 1, 0) = 10;
  {
    Training t;
    ASSERT_EQ(t.factory->prepareGrid(x, y, Vector()), IncompleteTensorApproximatorFactory::Trained);
    Vector two(1), value(1), image(1);
    value[0] = 2;
    t.factory->outputNormalizer->apply(value.data, 1, image.data, 1);
    // Exact equality holds because the median of three is one of the values, with no arithmetic on
    // it.
    EXPECT_EQ(t.factory->outputValues(0, 0), image[0]);
    EXPECT_TRUE(
        t.logged("Some duplicated input points found: 10 input points given, whereas effective number of "
                 "points is 8"));
    // The hole holds the mean of the known points' values.
    double mean = 0;
    // Repeats the factory's running mean in the same node order; node 0 counts once although it
    // was given three times.
    int count = 0;
    for (int64_t g = 0; g < 9; ++g)
      if (g != 4) mean += (t.factory->outputValues(0, g) - mean) / ++count;
    EXPECT_NEAR(t.factory->outputValues(0, 4), mean, 1e-15);
  }
  {
    Vector w(x.rows, 1.0);
    // The last row is the repeat with value 10. Node 0 then weighs 1 + 1 + 2 = 4.
    w[x.rows - 1] = 2;
    Training t;
    ASSERT_EQ(t.factory->prepareGrid(x, y, w), IncompleteTensorApproximatorFactory::Trained);
    // There is just one hole, yet the known nodes are listed, because weights take precedence over
    // the shorter list.
    EXPECT_EQ(t.factory->storageScheme(), IncompleteTensorApproximator::WeightedLearningPointsList);
    EXPECT_EQ(t.factory->learningPointsWeights()[0], 4.0);
    Vector values(1), image(1);
    // The weighted mean is 23 / 4 = 5.75. The factory averages normalized values while this
    // normalizes the average; for a linear scaling they agree up to rounding, hence the small
    // tolerance.
    values[0] = (1 + 2 + 2 * 10) / 4.0;
    t.factory->outputNormalizer->apply(values.data, 1, image.data, 1);
    EXPECT_NEAR(t.factory->outputValues(0, 0), image[0], 1e-15);
  }
}

TEST(IncompleteTensorApproximatorFactory, UserRegularizationAndItsRefusals) {
  // Leaves out nodes 3, 10 and 17, so 17 of the 20 are known. There have to be holes, since the
  // option is examined for incomplete or weighted grids only.
  const Sample s = gridSample(5, 4, [](int64_t g) { return g % 7 != 3; });
  {
    Training t(opt::OptionsMap{{"/iTA/Regularization", opt::OptionValue(std::string("[1e-12]"))}});
    ASSERT_EQ(t.factory->initialize(s.x, s.y, Vector()), IncompleteTensorApproximatorFactory::Trained);
    // User values switch cross-validation off, so its matrix stays empty, and the single value
    // must reach both axes unchanged.
    EXPECT_EQ(t.factory->regularization_.rows, 0);
    for (int a = 0; a < 2; ++a)
      EXPECT_EQ(
          dynamic_cast<const ta::CubicSplineTensorFactor&>(t.factory->factor(a, 0)).regressors().baseRegularization(),
          1e-12);
    EXPECT_FALSE(t.logged("Optimizing regularization vector 1/1"));
  }
  // Three values fit neither a common value nor two inputs. The single -1 has a valid size and is
  // refused for its sign.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[1,2,3]", "The vector option /iTA/Regularization=[1,2,3] has invalid size 3. Valid sizes are: 0, 1, 2."},
      {"[-1]", "The vector option /iTA/Regularization=[-1] contains invalid value -1"},
  };
  for (const auto& r : refused) {
    Training t(opt::OptionsMap{{"/iTA/Regularization", opt::OptionValue(r.first)}});
    try {
      t.factory->initialize(s.x, s.y, Vector());
      // Reached only if the wrong option was accepted.
      ADD_FAILURE() << r.first;
    } catch (const ex::WrongOptionException& e) {
      EXPECT_EQ(std::string(e.what()), r.second);
    }
  }
  // The values of the categorical inputs of a class-wise training are left out.
  const opt::OptionsMap classes{
      {"/iTA/Regularization", opt::OptionValue(std::string("[1,2,3]"))},
      {"//CategoriaModelTraining/CategoricalVariables", opt::OptionValue(std::string("[1,7]"))}};
  // With the number of inputs unknown, entry 1 is removed and index 7 lies past the end.
  EXPECT_EQ(ta::readRegularization(classes), (std::vector<double>{1, 3}));
  // One input and two categorical ones match the three values, so the removal takes place.
  EXPECT_EQ(ta::readRegularization(classes, 1), (std::vector<double>{1, 3}));
  // Two inputs and two categorical ones would need four values; three do not match and stay as
  // given.
  EXPECT_EQ(ta::readRegularization(classes, 2), (std::vector<double>{1, 2, 3}));
  // A single value serves all inputs, so it survives although input 0 is categorical.
  EXPECT_EQ(
      ta::readRegularization({{"/iTA/Regularization", opt::OptionValue(std::string("[4]"))},
                              {"//CategoriaModelTraining/CategoricalVariables", opt::OptionValue(std::string("[0]"))}}),
      std::vector<double>{4});
}

// The model trained through a problem over the sample with default options; the
// problem's results are copied to `results`.
std::unique_ptr<m::SomeFunction> trainedThroughProblem(const Sample& s, opt::OptionsMap& results) {
  opt::OptionsMap options;
  m::Sample sample;
  sample.inputs = s.x;
  sample.outputs = s.y;
  m::ApproximationProblemDefinition problem(m::unsplitDataset(sample), options, m::emptyRandomGenerator(), nullptr,
                                            m::makeMatrixCache());
  std::unique_ptr<m::SomeFunction> model(IncompleteTensorApproximatorFactory::train(problem));
  // Copied out here because the problem is local and ends with this function.
  results = problem.results;
  return model;
}

TEST(IncompleteTensorApproximatorFactory, TrainsThroughTheProblemAndReportsTheDetails) {
  // Leaves out the 8 nodes with g % 4 equal to 1, so 22 of 30 are known.
  const Sample s = gridSample(6, 5, [](int64_t g) { return g % 4 != 1; });
  opt::OptionsMap results;
  std::unique_ptr<m::SomeFunction> model = trainedThroughProblem(s, results);
  ASSERT_TRUE(model);
  EXPECT_EQ(opt::valueToString(results.at("/TA/TensorFactors")), "[[0,\"BSPL\"],[1,\"BSPL\"]]");
  const std::string regularization = opt::valueToString(results.at("/iTA/Regularization"));
  EXPECT_EQ(regularization.front(), '[');
  // One comma means two values, one per axis; their size depends on the search and is not checked.
  EXPECT_EQ(std::count(regularization.begin(), regularization.end(), ','), 1);
  for (int64_t i = 0; i < s.x.rows; ++i) {
    double f = 0;
    model->calc(s.x.rowPtr(i), 1, &f, 1, nullptr, 0, m::GradientOutputOrder(0));
    // Compared with the raw outputs, since the trained model undoes the normalization itself.
    EXPECT_NEAR(f, s.y(i, 0), 2e-2);
  }
}

// Branin's function on a 50 x 50 grid with about 30 % of its nodes missing, trained with
// the regularization chosen by cross-validation, against its closed form at the holes.
// The criterion filters the grid completed by the first fit; filtering the grid whose holes
// still hold the mean of the known outputs, it takes the mean's steps for noise and picks a
// regularization some four decades too strong, with errors of about 24 at the holes.
TEST(IncompleteTensorApproximatorFactory, FollowsASmoothFunctionAtTheHoles) {
  const double pi = 3.14159265358979323846;
  // Maps the unit square to x in [-5, 10] and y in [0, 15], so the grid can stay on [0, 1].
  auto branin = [&](double u, double v) {
    const double x = -5 + 15 * u, y = 15 * v;
    const double a = y - 5.1 / (4 * pi * pi) * x * x + 5 / pi * x - 6;
    return a * a + 10 * (1 - 1 / (8 * pi)) * std::cos(x) + 10;
  };
  const int64_t n = 50;
  // A multiplicative hash scatters the holes without a random generator, so each run has the same
  // ones. Residues 0 to 299 of 1000 give the share of about 30 %.
  auto hole = [](int64_t g) { return (static_cast<uint64_t>(g) * 2654435761u) % 1000 < 300; };
  Sample s = gridSample(n, n, [&](int64_t g) { return !hole(g); });
  // Replaces the generator's own outputs and keeps its points.
  for (int64_t i = 0; i < s.x.rows; ++i) s.y(i, 0) = branin(s.x(i, 0), s.x(i, 1));
  opt::OptionsMap results;
  std::unique_ptr<m::SomeFunction> model = trainedThroughProblem(s, results);
  ASSERT_TRUE(model);
  double worst = 0;
  for (int64_t g = 0; g < n * n; ++g) {
    if (!hole(g)) continue;
    // The same formula as in the generator, so these are exactly the nodes it skipped.
    const double x[2] = {static_cast<double>(g % n) / (n - 1), static_cast<double>(g / n) / (n - 1)};
    double value = 0;
    model->calc(x, 1, &value, 1, nullptr, 0, m::GradientOutputOrder(0));
    worst = std::max(worst, std::fabs(value - branin(x[0], x[1])));
  }
  // The exact fit (no cross-validation) reaches 1.9 here; the range of the function is 300.
  EXPECT_LT(worst, 2.5);
}

}  // namespace
