// Training through the boosting library against the library's own predictions of the
// booster it wrote, continued training, the memory budget, stop requests and the checks
// of the sample; the point scores of the kept sample against leaf counts, whatever the
// budget and thread count, and the blocks the budget allows.

#include "tarn/gbrt/training/XGBoostFactory.h"

#include "tarn/gbrt/training/GBTreeInvestigator.h"
#include "tarn/gbrt/training/XGBoostCompat.h"

#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/gbrt/GbrtTestSupport.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <xgboost/c_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {
namespace {

namespace opt = ::qv::toolbox::options;
using GBRT::testing::messageOf;
using linalg::Matrix;
using linalg::Vector;
using Status = XGBoostFactory::CompletionStatus;

// The borehole function over the unit cube of its eight inputs.
double borehole(const double* u) {
  const double rw = 0.05 + 0.1 * u[0], r = 100 + 49900 * u[1], Tu = 63070 + 52530 * u[2], Hu = 990 + 120 * u[3];
  const double Tl = 63.1 + 52.9 * u[4], Hl = 700 + 120 * u[5], L = 1120 + 560 * u[6], Kw = 9855 + 2190 * u[7];
  const double lr = std::log(r / rw);
  return 2 * M_PI * Tu * (Hu - Hl) / (lr * (1 + 2 * L * Tu / (lr * rw * rw * Kw) + Tu / Tl));
}

Sample boreholeSample(int64_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Sample s;
  s.inputs = Matrix(n, 8);
  s.outputs = Matrix(n, 1);
  for (int64_t r = 0; r < n; ++r) {
    for (int j = 0; j < 8; ++j) s.inputs(r, j) = u(g);
    s.outputs(r, 0) = borehole(s.inputs.rowPtr(r));
  }
  return s;
}

std::string tempPath(const char* name) { return ::testing::TempDir() + name + std::to_string(::getpid()) + ".json"; }

// The booster saved at path, its predictions (margins when asked) at the rows of X.
std::vector<float> boosterPredictions(const std::string& path, const Matrix& X, bool margin) {
  BoosterHandle booster = nullptr;
  EXPECT_EQ(XGBoosterCreate(nullptr, 0, &booster), 0);
  EXPECT_EQ(XGBoosterLoadModel(booster, path.c_str()), 0) << XGBGetLastError();
  std::vector<float> data(static_cast<size_t>(X.rows * X.cols));
  for (int64_t r = 0; r < X.rows; ++r)
    for (int64_t j = 0; j < X.cols; ++j) data[static_cast<size_t>(r * X.cols + j)] = static_cast<float>(X(r, j));
  DMatrixHandle d = nullptr;
  EXPECT_EQ(XGDMatrixCreateFromMat(data.data(), X.rows, X.cols, std::numeric_limits<float>::quiet_NaN(), &d), 0);
  bst_ulong length = 0;
  const float* out = nullptr;
  EXPECT_EQ(XGBoosterPredict(booster, d, margin ? 1 : 0, 0, 0, &length, &out), 0) << XGBGetLastError();
  std::vector<float> result(out, out + length);
  XGDMatrixFree(d);
  XGBoosterFree(booster);
  return result;
}

// The booster runs on the library's thread count: two here, as the machine may be shared.
// Under the thread sanitizer one: the boosting library's OpenMP workers run in that
// uninstrumented library, whose ordering the sanitizer cannot see.
#if defined(__SANITIZE_THREAD__)
constexpr int kBoosterThreads = 1;
#else
constexpr int kBoosterThreads = 2;
#endif
const bool kThreadsSet = [] {
  toolbox::parallel::setMaxThreads(kBoosterThreads);
  return true;
}();

// These cases read the booster back through the boosting library in the test, beside
// worker threads the library keeps from the training: the sanitizer cannot order the two
// inside that uninstrumented library. Release and address-sanitizer runs check them.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "the boosting library is not instrumented"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

std::unique_ptr<SomeFunction> train(const Sample& s, opt::OptionsMap options, Status& status,
                                    const SomeFunction* initial = nullptr,
                                    std::shared_ptr<ProgressCallback> progress = nullptr) {
  if (!progress) progress = std::make_shared<ProgressCallback>(nullptr, nullptr);
  return std::unique_ptr<SomeFunction>(XGBoostFactory::create(initial, s, options, progress, status));
}

TEST(XGBoostFactory, ValuesAreTheBoostersPredictions) {
  SKIP_UNDER_THREAD_SANITIZER();
  const Sample s = boreholeSample(400, 3);
  const std::string path = tempPath("gbrt-regression");
  std::remove(path.c_str());
  Status status;
  const auto m =
      train(s, {{"/GBRT/NumberOfTrees", 50u}, {"/GBRT/DebugModelPath", std::string("[\"" + path + "\"]")}}, status);
  EXPECT_EQ(status, XGBoostFactory::Completed);
  // The booster trained on the outputs brought to mean 0 and standard deviation 1.
  const std::vector<float> unit = boosterPredictions(path, s.inputs, false);
  ASSERT_EQ(unit.size(), 400u);
  double mean = 0, variance = 0;
  for (int64_t r = 0; r < 400; ++r) mean += s.outputs(r, 0) / 400;
  for (int64_t r = 0; r < 400; ++r) variance += (s.outputs(r, 0) - mean) * (s.outputs(r, 0) - mean) / 400;
  std::vector<double> expected(400);
  for (size_t r = 0; r < 400; ++r) expected[r] = mean + std::sqrt(variance) * unit[r];
  for (int64_t r = 0; r < s.inputs.rows; ++r) {
    double f = 0;
    m->calc(s.inputs.rowPtr(r), 1, &f, 1, nullptr, 1, GradientFMajor);
    // Both sum their trees in single precision, in their own units.
    EXPECT_NEAR(f, expected[static_cast<size_t>(r)],
                2e-6 * (std::fabs(expected[static_cast<size_t>(r)]) + std::sqrt(variance)))
        << r;
  }
  const XGBoostFunction& g = dynamic_cast<const XGBoostFunction&>(*m);
  EXPECT_EQ(g.trainingSample().inputs.rows, 41);
  ASSERT_EQ(g.trainingStages().size(), 1u);
  EXPECT_EQ(g.trainingStages()[0].sampleSize, 400u);
  EXPECT_EQ(g.trainingStages()[0].iterations, 50u);
  // Trailing iterations that find no branch fold into one constant tree.
  EXPECT_LE(g.forests()[0]->trees().size(), 50u);
  EXPECT_GT(g.forests()[0]->trees().size(), 20u);
  // The debug copy is written into a new file only.
  Status again;
  const auto second =
      train(s, {{"/GBRT/NumberOfTrees", 2u}, {"/GBRT/DebugModelPath", std::string("[\"" + path + "\"]")}}, again);
  EXPECT_EQ(boosterPredictions(path, s.inputs, false), unit);
  std::remove(path.c_str());
}

TEST(XGBoostFactory, ClassesGiveTheBoostersProbabilities) {
  SKIP_UNDER_THREAD_SANITIZER();
  Sample s = boreholeSample(300, 5);
  for (const unsigned int classes : {2u, 3u}) {
    SCOPED_TRACE(classes);
    std::vector<double> cuts{60, 110};
    for (int64_t r = 0; r < s.outputs.rows; ++r) {
      const double y = borehole(s.inputs.rowPtr(r));
      s.outputs(r, 0) = classes == 2 ? (y > 80 ? 1 : 0) : (y < cuts[0] ? 0 : y < cuts[1] ? 1 : 2);
    }
    const std::string path = tempPath(classes == 2 ? "gbrt-binary" : "gbrt-softmax");
    std::remove(path.c_str());
    Status status;
    const auto m = train(s,
                         {{"/GBRT/NumberOfTrees", 20u},
                          {"//GBRT/CategoricalOutputsCardinality", std::string("[" + std::to_string(classes) + "]")},
                          {"/GBRT/DebugModelPath", std::string("[\"" + path + "\"]")}},
                         status);
    const auto* p = dynamic_cast<const ProbabilisticFunction*>(m.get());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->totalSizeP(), classes);
    const std::vector<float> margins = boosterPredictions(path, s.inputs, true);
    ASSERT_EQ(margins.size(), static_cast<size_t>(s.inputs.rows * (classes == 2 ? 1 : classes)));
    for (int64_t r = 0; r < s.inputs.rows; ++r) {
      double probs[3], label = -1;
      p->estimateProbabilities(0, s.inputs.rowPtr(r), 1, probs, 1, nullptr, 1, GradientFMajor);
      m->calc(s.inputs.rowPtr(r), 1, &label, 1, nullptr, 1, GradientFMajor);
      std::vector<double> want(classes);
      if (classes == 2) {
        want[1] = 1 / (1 + std::exp(-static_cast<double>(margins[static_cast<size_t>(r)])));
        want[0] = 1 - want[1];
      } else {
        double total = 0;
        for (unsigned k = 0; k < classes; ++k)
          total += want[k] = std::exp(margins[static_cast<size_t>(r * classes + k)]);
        for (auto& w : want) w /= total;
      }
      double sum = 0;
      unsigned best = 0;
      for (unsigned k = 0; k < classes; ++k) {
        EXPECT_NEAR(probs[k], want[k], 1e-6) << r << " " << k;
        sum += probs[k];
        if (probs[k] > probs[best]) best = k;
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
      EXPECT_EQ(label, static_cast<double>(best));
    }
    std::remove(path.c_str());
  }
}

TEST(XGBoostFactory, ContinuedTrainingAddsAStage) {
  // An initial model of one stage of 1000 points and 300 trees (constant ones).
  BoostedRegression::Trees trees;
  for (int k = 0; k < 300; ++k) trees.push_back(GBRT::testing::tree({GBRT::testing::leaf(0.01f, 1)}));
  const std::unique_ptr<SomeFunction> initial(XGBoostFunction::create(8, nullptr, {GBRT::testing::forest(trees)},
                                                                      {{"objective", "reg:squarederror"}}, Sample(),
                                                                      {{1000, 300}}, {}, {}));
  for (const int rows : {100, 10}) {
    Status status;
    model::testing::RecordingLog log;
    auto progress = std::make_shared<ProgressCallback>(&log, nullptr);
    const auto m = train(boreholeSample(rows, 7), {}, status, initial.get(), progress);
    const XGBoostFunction& g = dynamic_cast<const XGBoostFunction&>(*m);
    ASSERT_EQ(g.trainingStages().size(), 2u);
    EXPECT_EQ(g.trainingStages()[1].sampleSize, static_cast<uint32_t>(rows));
    EXPECT_EQ(g.trainingStages()[1].iterations, rows == 100 ? 30u : 20u);
    // The initial trees come first, their predictions under the new ones.
    EXPECT_EQ(g.forests()[0]->trees()[0], trees[0]);
    bool warned = false;
    for (const auto& line : log.lines)
      warned = warned || line.find("does not contain its learning dataset") != std::string::npos;
    EXPECT_TRUE(warned);
  }
  Status status;
  struct NotGbrt : public SomeFunction {
    VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
    int64_t sizeX() const override { return 8; }
    int64_t sizeF() const override { return 1; }
    bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
      return true;
    }
    void save(vex::qx::IFile*) const override {}
    SomeFunction* clone() const override { return nullptr; }
    std::string writeHRF(HRFWriter&) const override { return ""; }
  } notGbrt;
  EXPECT_EQ(messageOf([&] { train(boreholeSample(10, 1), {}, status, &notGbrt); }),
            "The initial model given is incompatible with the GBRT technique!");
}

// A tree of three leaves on the one input: below 0.5, [0.5, 0.8), from 0.8.
std::shared_ptr<RegressionTree> threeLeaves() {
  using GBRT::testing::leaf;
  using GBRT::testing::split;
  return GBRT::testing::tree({split(0.5f, 0, true, 2, 6.0f), leaf(1.0f, 4.0f), split(0.8f, 0, true, 2, 2.0f),
                              leaf(2.0f, 1.0f), leaf(3.0f, 1.0f)});
}

std::unique_ptr<XGBoostFunction> forestsOf(int forests, int trees) {
  XGBoostFunction::Forests list;
  for (int f = 0; f < forests; ++f)
    list.push_back(GBRT::testing::forest(BoostedRegression::Trees(trees, threeLeaves())));
  return std::make_unique<XGBoostFunction>(1, nullptr, list, BoosterParameters(), Sample(), XGBoostFunction::Stages(),
                                           CategoricalLevels(), OutputLabels());
}

TEST(XGBoostFactory, PointScoresAddLeafSharesOfTheNewTrees) {
  // Four points share the first leaf, 0.6 and 0.9 are alone in theirs; the points come in
  // two matrices, one after the other.
  Matrix a(3, 1), b(3, 1);
  a(0, 0) = 0.1, a(1, 0) = 0.2, a(2, 0) = 0.6;
  b(0, 0) = 0.3, b(1, 0) = 0.4, b(2, 0) = 0.9;
  const double crowded[] = {1, 1, 0, 1, 1, 0};
  struct Case {
    int forests, trees, priorTrees;
  };
  // 20 trees make three blocks of the planning, 10 one.
  for (const Case c : {Case{1, 10, 0}, Case{1, 10, 4}, Case{3, 10, 0}, Case{1, 20, 0}, Case{2, 20, 13}}) {
    const auto model = forestsOf(c.forests, c.trees);
    const auto prior = c.priorTrees ? forestsOf(c.forests, c.priorTrees) : nullptr;
    const double fresh = static_cast<double>(c.forests * (c.trees - c.priorTrees));
    // No budget, room for a few blocks, and a budget already spent.
    for (const uint64_t budget : {uint64_t{0}, uint64_t{16 * 6 + 8 * 6 * 2}, uint64_t{1}}) {
      for (const int threads : {1, 4}) {
        toolbox::parallel::setMaxThreads(threads);
        const Vector scores = XGBoostFactory::computePointScores({a, b}, *model, prior.get(), budget);
        ASSERT_EQ(scores.size, 6);
        for (int64_t p = 0; p < 6; ++p)
          EXPECT_NEAR(scores[p], crowded[p] ? fresh / 4 : fresh, 1e-12)
              << c.forests << " forests of " << c.trees << " trees, budget " << budget << ", point " << p;
      }
    }
  }
  toolbox::parallel::setMaxThreads(kBoosterThreads);
  // One point or none: ones.
  const Vector one = XGBoostFactory::computePointScores({b.subarray(0, 0, 0, 0)}, *forestsOf(1, 3), nullptr, 0);
  ASSERT_EQ(one.size, 1);
  EXPECT_EQ(one[0], 1.0);
}

// The fit does not depend on the outputs' units: Branin's 50 points with inputs and
// outputs scaled by 1e-12, 1 and 1e12, and with outputs offset by 1e12, give the same
// predictions once brought back (within what the rounding of the scaled data moves), each
// far closer to the function than its spread, also once continued on the same points; a
// constant sample predicts its value exactly.
TEST(XGBoostFactory, RegressionDoesNotDependOnTheOutputsUnits) {
  const auto branin = [](double a, double b) {
    const double x = -5 + 15 * a, y = 15 * b;
    const double t = y - 5.1 / (4 * M_PI * M_PI) * x * x + 5 / M_PI * x - 6;
    return t * t + 10 * (1 - 1 / (8 * M_PI)) * std::cos(x) + 10;
  };
  std::mt19937 g(21);
  std::uniform_real_distribution<double> u(0, 1);
  Matrix points(50, 2), grid(400, 2);
  for (int64_t r = 0; r < 50; ++r) points(r, 0) = u(g), points(r, 1) = u(g);
  for (int64_t r = 0; r < 400; ++r) grid(r, 0) = (r % 20 + 0.5) / 20, grid(r, 1) = (r / 20 + 0.5) / 20;
  double mean = 0, spread = 0;
  for (int64_t r = 0; r < 400; ++r) mean += branin(grid(r, 0), grid(r, 1)) / 400;
  for (int64_t r = 0; r < 400; ++r) spread += std::pow(branin(grid(r, 0), grid(r, 1)) - mean, 2) / 400;
  spread = std::sqrt(spread);
  struct Units {
    double scale, offset;
  };
  std::vector<std::vector<double>> predictions;
  for (const Units c : {Units{1, 0}, Units{1e-12, 0}, Units{1e12, 0}, Units{1, 1e12}}) {
    Sample s;
    s.inputs = Matrix(50, 2);
    s.outputs = Matrix(50, 1);
    for (int64_t r = 0; r < 50; ++r) {
      s.inputs(r, 0) = points(r, 0) * c.scale, s.inputs(r, 1) = points(r, 1) * c.scale;
      s.outputs(r, 0) = branin(points(r, 0), points(r, 1)) * c.scale + c.offset;
    }
    Status status;
    const auto m = train(s, {{"/GBRT/NumberOfTrees", 100u}}, status);
    // Continued on the same points, the model keeps its fit.
    const auto continued = train(s, {{"/GBRT/NumberOfTrees", 20u}}, status, m.get());
    std::vector<double> p(400);
    double error = 0, continuedError = 0;
    for (int64_t r = 0; r < 400; ++r) {
      const double x[2] = {grid(r, 0) * c.scale, grid(r, 1) * c.scale};
      double f = 0, h = 0;
      m->calc(x, 1, &f, 1, nullptr, 1, GradientFMajor);
      continued->calc(x, 1, &h, 1, nullptr, 1, GradientFMajor);
      p[static_cast<size_t>(r)] = (f - c.offset) / c.scale;
      error += std::pow(p[static_cast<size_t>(r)] - branin(grid(r, 0), grid(r, 1)), 2) / 400;
      continuedError += std::pow((h - c.offset) / c.scale - branin(grid(r, 0), grid(r, 1)), 2) / 400;
    }
    EXPECT_LT(std::sqrt(error), 0.7 * spread) << "scale " << c.scale << ", offset " << c.offset;
    EXPECT_LT(std::sqrt(continuedError), 0.7 * spread) << "continued, scale " << c.scale << ", offset " << c.offset;
    predictions.push_back(p);
  }
  for (size_t k = 1; k < predictions.size(); ++k) {
    double difference = 0;
    for (size_t r = 0; r < 400; ++r) difference += std::pow(predictions[k][r] - predictions[0][r], 2) / 400;
    EXPECT_LT(std::sqrt(difference), 1e-3 * spread) << k;
  }
  Sample one;
  one.inputs = Matrix(1, 2, 0.5);
  one.outputs = Matrix(1, 1, 5.000000001);
  Status status;
  const auto constant = train(one, {{"/GBRT/NumberOfTrees", 10u}}, status);
  const double x[2] = {0.1, 0.9};
  double f = 0;
  constant->calc(x, 1, &f, 1, nullptr, 1, GradientFMajor);
  EXPECT_EQ(f, 5.000000001);
}

// A tree of the booster's JSON model is read when it has one target (a leaf-vector size
// of 0 as the installed release writes it, or 1) and refused with several.
TEST(GBTreeInvestigator, TreesOfSeveralTargetsAreRefused) {
  const auto model = [](const char* leafVector) {
    return std::string(
               "{\"learner\": {\"gradient_booster\": {\"name\": \"gbtree\", \"model\": {\"tree_info\": [0], "
               "\"trees\": [{\"left_children\": [1, -1, -1], \"right_children\": [2, -1, -1], \"split_indices\": "
               "[0, 0, 0], \"split_conditions\": [0.5, 1.0, 2.0], \"default_left\": [1, 0, 0], \"sum_hessian\": [2, "
               "1, 1], \"tree_param\": {\"size_leaf_vector\": \"") +
           leafVector + "\"}}]}}}}";
  };
  for (const char* size : {"0", "1", "3"}) {
    GBTreeInvestigator investigator;
    investigator.regressions.emplace_back(
        BoostedRegression::create({GBRT::testing::tree({GBRT::testing::leaf(0, 1)})}));
    const std::string message = messageOf([&] { investigator.updateFromJson(model(size)); });
    if (std::string(size) == "3") {
      EXPECT_EQ(message, "Cannot update the multitarget gradient boosted tree.");
    } else {
      EXPECT_EQ(message, "no failure") << size;
      const double x = 0.7;
      EXPECT_EQ(investigator.regressions[0]->predict(&x, 1), 2.0f) << size;
    }
  }
}

// The threads of the process, counted by the system.
int64_t processThreads() {
  int64_t n = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Threads: %ld", &n) == 1) break;
    std::fclose(f);
  }
  return n;
}

// A small sample trains on one booster thread whatever the pool's count: no thread beside
// the pool's own is started (counted in a fresh process, where the boosting library has
// started none yet), and the model is bit for bit the one of a pool of one thread. Larger
// samples get a thread per 2^20 cells, up to the pool's count.
TEST(XGBoostFactoryDeathTest, SmallSamplesTrainOnOneBoosterThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    const Sample s = boreholeSample(50, 7);
    toolbox::parallel::setMaxThreads(1);
    Status status;
    const auto one = train(s, {{"/GBRT/NumberOfTrees", 20u}}, status);
    toolbox::parallel::setMaxThreads(8);
    toolbox::parallel::parallelFor(
        64, [](int64_t, int64_t) {}, toolbox::parallel::ParForPlan{0, toolbox::parallel::Static, true});
    const int64_t before = processThreads();
    const auto many = train(s, {{"/GBRT/NumberOfTrees", 20u}}, status);
    const int64_t after = processThreads();
    if (after != before) {
      std::fprintf(stderr, "%ld threads after the training, %ld before\n", static_cast<long>(after),
                   static_cast<long>(before));
      std::exit(1);
    }
    for (int64_t r = 0; r < s.inputs.rows; ++r) {
      double a = 0, b = 1;
      one->calc(s.inputs.rowPtr(r), 1, &a, 1, nullptr, 1, GradientFMajor);
      many->calc(s.inputs.rowPtr(r), 1, &b, 1, nullptr, 1, GradientFMajor);
      if (std::memcmp(&a, &b, sizeof a) != 0) std::exit(2);
    }
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  toolbox::parallel::setMaxThreads(8);
  EXPECT_EQ(xgb::threadsFor(1000, 8), 1);
  EXPECT_EQ(xgb::threadsFor(3 << 20, 1), 3);
  EXPECT_EQ(xgb::threadsFor(1 << 20, 100), 8);
  toolbox::parallel::setMaxThreads(kBoosterThreads);
}

TEST(XGBoostFactory, ScoreBlocksFitTheBudget) {
  struct Case {
    int64_t n, m;
    uint64_t budget;
    int64_t size, count;
  };
  const Case cases[] = {
      {100, 500, 0, 8, 63},  // 128 blocks at most: 4 trees each, rounded up to 8
      {100, 10, 0, 10, 1},   // fewer than one and a half blocks of 8: one
      {100, 11, 0, 11, 1},
      {100, 12, 0, 8, 2},
      {100, 100, 16 * 100 + 8 * 100 * 3, 40, 3},  // three rows of n doubles beside the pairs
      {100, 500, 16 * 100, 500, 1},               // only the pairs fit: one block
      {100, 500, 1, 500, 1},                      // a spent budget: one block, never unlimited
      {100, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const XGBoostFactory::ScoreBlocks plan = XGBoostFactory::planScoreBlocks(c.n, c.m, c.budget);
    EXPECT_EQ(plan.size, c.size) << c.m << " trees, budget " << c.budget;
    EXPECT_EQ(plan.count, c.count) << c.m << " trees, budget " << c.budget;
  }
  EXPECT_EQ(XGBoostFactory::remainingBudget(0, 5), 0u);
  EXPECT_EQ(XGBoostFactory::remainingBudget(100, 40), 60u);
  EXPECT_EQ(XGBoostFactory::remainingBudget(100, 100), 1u);
  EXPECT_EQ(XGBoostFactory::remainingBudget(100, 200), 1u);
}

TEST(XGBoostFactory, LayersOfTheInitialModelGoAroundTheNewOne) {
  Status status;
  const Sample s = boreholeSample(60, 11);
  const auto first = train(s, {{"/GBRT/NumberOfTrees", 5u}}, status);
  const std::shared_ptr<SomeFunction> inner(first->clone());
  linalg::Vector lower(1, 0.0), upper(1, 50.0);
  const std::unique_ptr<SomeFunction> clipped(ClippedOutputFunction::create(inner, lower, upper));
  const auto next = train(s, {}, status, clipped.get());
  const auto* layer = dynamic_cast<const ClippedOutputFunction*>(next.get());
  ASSERT_NE(layer, nullptr);
  const auto& g = dynamic_cast<const XGBoostFunction&>(*layer->innerModel());
  EXPECT_EQ(g.trainingStages().size(), 2u);
  EXPECT_EQ(layer->upperBounds()[0], 50.0);
}

TEST(XGBoostFactory, BudgetAndStopEndAfterOneIteration) {
  const Sample s = boreholeSample(50, 9);
  model::testing::RecordingLog log;
  Status status;
  const auto m = train(
      s,
      {{"/GBRT/NumberOfTrees", 500u}, {"/GBRT/MaximalMemoryUsage", 1u}, {"//GBRT/MaximalMemoryUsageScale", 858783744u}},
      status, nullptr, std::make_shared<ProgressCallback>(&log, nullptr));
  EXPECT_EQ(status, XGBoostFactory::MemoryLimitReached);
  const XGBoostFunction& g = dynamic_cast<const XGBoostFunction&>(*m);
  ASSERT_EQ(g.trainingStages().size(), 1u);
  EXPECT_EQ(g.trainingStages()[0].sampleSize, 50u);
  EXPECT_EQ(g.trainingStages()[0].iterations, 1u);
  bool found = false;
  for (const auto& line : log.lines)
    found = found || line ==
                         "GBRT model traning was aborted: 1/858783744 GB memory limit is almost reached after 1 of 500 "
                         "boosting iterations\nPlease, consider model training on a smaller dataset using the model "
                         "created as an initial one.";
  EXPECT_TRUE(found);

  model::testing::SwitchProgress stop;
  stop.stop = true;
  Status stopped;
  const auto one =
      train(s, {{"/GBRT/NumberOfTrees", 500u}}, stopped, nullptr, std::make_shared<ProgressCallback>(nullptr, &stop));
  EXPECT_EQ(stopped, XGBoostFactory::Interrupted);
  EXPECT_EQ(dynamic_cast<const XGBoostFunction&>(*one).trainingStages()[0].iterations, 1u);
}

// An allocation that fails in the boosting loop (here in the progress question after the
// first iteration) ends the training with the trees boosted so far, and the log's warning
// names the failure.
TEST(XGBoostFactory, AFailedAllocationWhileBoostingKeepsTheTreesSoFar) {
  const Sample s = boreholeSample(50, 9);
  model::testing::RecordingLog log;
  model::testing::SwitchProgress progress;
  progress.duringQuestion = [&progress] {
    if (progress.questions == 1) throw std::bad_alloc();
  };
  Status status;
  const auto m =
      train(s, {{"/GBRT/NumberOfTrees", 500u}}, status, nullptr, std::make_shared<ProgressCallback>(&log, &progress));
  EXPECT_EQ(status, XGBoostFactory::Completed);
  const XGBoostFunction& g = dynamic_cast<const XGBoostFunction&>(*m);
  ASSERT_EQ(g.trainingStages().size(), 1u);
  EXPECT_GE(g.trainingStages()[0].iterations, 1u);
  EXPECT_LT(g.trainingStages()[0].iterations, 500u);
  bool found = false;
  for (const auto& line : log.lines)
    found = found || line ==
                         "GBRT model traning was aborted: std::bad_alloc\nPlease, consider model training on a smaller "
                         "dataset using the model created as an initial one.";
  EXPECT_TRUE(found);
}

TEST(XGBoostFactory, SampleChecks) {
  Status status;
  Sample two = boreholeSample(20, 1);
  two.outputs = Matrix(20, 2, 1.0);
  EXPECT_EQ(messageOf([&] { train(two, {}, status); }),
            "GBRT technique requires 1-dimensional output part of the training dataset while 2-dimensional output part "
            "of the training dataset given.");
  Sample big = boreholeSample(20, 1);
  big.inputs(3, 2) = 1e39;
  EXPECT_EQ(messageOf([&] { train(big, {}, status); }),
            "Overflow detected: GBRT technique requires all training dataset values to be in [-3.40282e+38, "
            "3.40282e+38] range.");
  Sample missing = boreholeSample(40, 1);
  missing.inputs(3, 2) = std::numeric_limits<double>::quiet_NaN();
  missing.inputs(5, 1) = std::numeric_limits<double>::infinity();
  EXPECT_NO_THROW(train(missing, {{"/GBRT/NumberOfTrees", 3u}}, status));
  // A class value that none of the labels given stands for is refused before the booster.
  Sample labels = boreholeSample(30, 1);
  for (int64_t r = 0; r < 30; ++r) labels.outputs(r, 0) = r % 2;
  labels.outputs(4, 0) = 5;
  const std::string why = messageOf([&] {
    train(labels,
          {{"//GBRT/CategoricalOutputsCardinality", std::string("[2]")},
           {"//GBRT/CategoricalOutputsValues", std::string("[[\"0\", \"1\"]]")},
           {"/GBRT/NumberOfClasses", 2u}},
          status);
  });
  EXPECT_EQ(why, "The values of the categorical output are neither class indices nor among its labels.");
}

// An input offset so far that single precision, in which the trees compare, keeps only a
// few of its values is named in the log; inputs that keep their values, large or small,
// and a constant input are not.
TEST(XGBoostFactory, InputsThatSinglePrecisionMergesAreNamedInTheLog) {
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(0, 1);
  Sample s;
  s.inputs = Matrix(200, 4);
  s.outputs = Matrix(200, 1);
  for (int64_t r = 0; r < 200; ++r) {
    const double a = u(g), b = u(g);
    s.inputs(r, 0) = 1e8 - 5 + 15 * a, s.inputs(r, 1) = 15 * b, s.inputs(r, 2) = 1e8 * u(g), s.inputs(r, 3) = 7;
    s.outputs(r, 0) = std::sin(6 * a) + b;
  }
  model::testing::RecordingLog log;
  Status status;
  train(s, {{"/GBRT/NumberOfTrees", 5u}}, status, nullptr, std::make_shared<ProgressCallback>(&log, nullptr));
  std::vector<std::string> named;
  for (const std::string& line : log.lines)
    if (line.find("below the resolution of single precision") != std::string::npos) named.push_back(line);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].rfind("Input 0 of the GBRT training sample varies below the resolution of single precision at "
                           "its magnitude: its 200 distinct values give ",
                           0),
            0u)
      << named[0];
}

// Outputs whose spread lies below single precision's normal range cannot reach the
// trees' leaves: they are refused as the overflowing ones are, not turned into a constant
// model. Outputs of 1e-30 still train a model that follows them, and equal tiny outputs
// give their constant.
TEST(XGBoostFactory, TinyOutputSpreadsAreRefusedOrFitted) {
  Status status;
  Sample tiny = boreholeSample(40, 3);
  for (int64_t r = 0; r < 40; ++r) tiny.outputs(r, 0) *= 1e-200;
  const std::string refused = messageOf([&] { train(tiny, {{"/GBRT/NumberOfTrees", 5u}}, status); });
  const std::string head =
      "Underflow detected: GBRT technique requires the standard deviation of the training outputs to be 0 or at "
      "least 1.17549e-38, while it is ";
  EXPECT_EQ(refused.substr(0, head.size()), head);
  // The deviation is told in the outputs' own units, not lost to underflow.
  const double told = std::atof(refused.substr(head.size()).c_str());
  EXPECT_GT(told, 1e-199);
  EXPECT_LT(told, 1e-197);
  Sample small = boreholeSample(40, 3);
  for (int64_t r = 0; r < 40; ++r) small.outputs(r, 0) *= 1e-30;
  const auto fitted = train(small, {{"/GBRT/NumberOfTrees", 50u}}, status);
  double error = 0, spread = 0, mean = 0;
  for (int64_t r = 0; r < 40; ++r) mean += small.outputs(r, 0) / 40;
  for (int64_t r = 0; r < 40; ++r) {
    double f = 0;
    fitted->calc(small.inputs.rowPtr(r), 1, &f, 1, nullptr, 1, GradientFMajor);
    error += std::pow(f - small.outputs(r, 0), 2);
    spread += std::pow(small.outputs(r, 0) - mean, 2);
  }
  EXPECT_LT(std::sqrt(error / spread), 0.1);
  Sample equal = boreholeSample(10, 3);
  equal.outputs = Matrix(10, 1, 3e-200);
  const auto constant = train(equal, {{"/GBRT/NumberOfTrees", 5u}}, status);
  double f = 0;
  constant->calc(equal.inputs.rowPtr(2), 1, &f, 1, nullptr, 1, GradientFMajor);
  EXPECT_EQ(f, 3e-200);
}

// Class outputs whose values are not the class indices train on the indices of their
// levels; the model gives the levels back and reports them as the output's values.
TEST(XGBoostFactory, CategoricalOutputValuesBecomeLevels) {
  using Labels = std::vector<std::vector<std::string>>;
  struct Case {
    std::vector<double> values;
    Labels given;
    std::vector<double> indices;  // empty: the column stays
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2, 1}, {}, {}, {}},
      {{0, 1, 1, 0}, {{"10", "20"}}, {}, {}},
      {{1, 2, 3, 1}, {}, {0, 1, 2, 0}, {"1", "2", "3"}},
      {{0.5, -2, 0.5, 7}, {}, {1, 0, 1, 2}, {"-2", "0.5", "7"}},
      {{10, 20, 20, 10}, {{"20", "10"}}, {1, 0, 0, 1}, {"20", "10"}},
      {{0.1, 3, 3, 0.1}, {}, {0, 1, 1, 0}, {"0.1", "3"}},
  };
  for (const Case& c : cases) {
    Sample s;
    s.inputs = Matrix(static_cast<int64_t>(c.values.size()), 1, 0.0);
    s.outputs = Matrix(static_cast<int64_t>(c.values.size()), 1);
    for (size_t r = 0; r < c.values.size(); ++r) s.outputs(static_cast<int64_t>(r), 0) = c.values[r];
    const std::vector<std::string> got = XGBoostFactory::indexCategoricalOutput(s, c.given, nullptr, 0u, 1u);
    EXPECT_EQ(got, c.labels) << c.values[0];
    for (size_t r = 0; r < c.values.size(); ++r)
      EXPECT_EQ(s.outputs(static_cast<int64_t>(r), 0), c.indices.empty() ? c.values[r] : c.indices[r]) << r;
  }
  // Text labels describe the class indices; other values do not fit them.
  Sample s;
  s.outputs = Matrix(2, 1);
  s.outputs(0, 0) = 1;
  s.outputs(1, 0) = 2;
  EXPECT_EQ(messageOf([&] {
              XGBoostFactory::indexCategoricalOutput(s, Labels{{"a", "b"}}, nullptr, 0u, 1u);
            }),
            "The values of the categorical output are neither class indices nor among its labels.");

  // Trained on the levels 1, 2 and 3 of x0's thirds: the model answers the levels.
  SKIP_UNDER_THREAD_SANITIZER();
  Sample thirds = boreholeSample(60, 5);
  for (int64_t r = 0; r < 60; ++r) thirds.outputs(r, 0) = 1 + std::floor(3 * thirds.inputs(r, 0));
  Status status;
  const auto m = train(
      thirds, {{"//GBRT/CategoricalOutputsCardinality", std::string("[3]")}, {"/GBRT/NumberOfTrees", 20u}}, status);
  ASSERT_TRUE(m);
  const SomeFunction::VariableInfo info = m->variableInfo(SomeFunction::VariableCausality::Output, 0);
  ASSERT_EQ(info.values.size, 3);
  for (int64_t k = 0; k < 3; ++k) EXPECT_EQ(info.values[k], k + 1.0);
  int wrong = 0;
  for (int64_t r = 0; r < 60; ++r) {
    double f = 0;
    m->calc(thirds.inputs.rowPtr(r), 1, &f, 1, nullptr, 1, GradientFMajor);
    wrong += f != thirds.outputs(r, 0);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(XGBoostFactory, CategoricalLevelsMergeInSinglePrecision) {
  Sample s;
  s.inputs = Matrix(4, 3, 0.0);
  const double column[4] = {1, 2, std::numeric_limits<double>::quiet_NaN(), 2};
  for (int r = 0; r < 4; ++r) s.inputs(r, 2) = column[r];
  const CategoricalLevels levels = XGBoostFactory::collectCategoricalLevels(s, nullptr, {2}, {{}, {}, {3, 1}});
  ASSERT_EQ(levels.at(2).size, 3);
  EXPECT_EQ(levels.at(2)[0], 3.0);
  EXPECT_EQ(levels.at(2)[1], 1.0);
  EXPECT_EQ(levels.at(2)[2], 2.0);
  EXPECT_EQ(messageOf([&] { XGBoostFactory::collectCategoricalLevels(s, nullptr, {3}, {}); }),
            "Index of categorical variable (3) is out of valid range [0; 3).");
}

}  // namespace
}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
