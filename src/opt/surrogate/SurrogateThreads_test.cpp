/*
 * Exercises the surrogate code under several threads: the coach with four workers, a Faure
 * sequence drawn from by eight threads, and models queried while they are retrained. In the
 * retraining test the answers before and after the training serve as references; evaluator threads
 * collect the distinct answers they see in between, each in its own list, and the lists are read
 * only after the threads are joined. Comparisons are exact, so an answer computed from a
 * half-replaced model would show up as a mismatch.
 */
#include "opt/common/CommonTestSupport.h"
#include "opt/surrogate/Coach.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/FaureSequence.h"
#include "opt/surrogate/HQFTmodel.h"
#include "opt/surrogate/HyperParameters.h"
#include "opt/surrogate/QFTmodel.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using testing::CatalogScope;
using testing::LogRecorder;
using testing::surrogateTestOptions;
using Model = SurrogateModelInterface;

struct Answer {
  Eigen::VectorXd values, errors, gradient;
};

bool operator==(const Answer& a, const Answer& b) {
  return a.values == b.values && a.errors == b.errors && a.gradient == b.gradient;
}

// Three separate calls, so a retraining may slip in between them and the triple may come from two
// models. The && stops at the first failure, which leaves the later fields unfilled. J is sized
// for one output and two inputs, as in the models of this file.
Answer ask(const Model& model, const Eigen::VectorXd& x, bool& ok) {
  Answer a;
  Model::Jacobian J(1, 2);
  ok = model.calcValues(x, a.values).value() == Model::SUCCESS &&
       model.calcErrors(x, a.errors).value() == Model::SUCCESS && model.calcGradients(x, J).value() == Model::SUCCESS;
  a.gradient = Eigen::MatrixXd(J).row(0).transpose();
  return a;
}

// The points depend only on i, so a second call with first = 10 continues the series of a first
// call that made 10 points. For i = 10 the inputs are 3.7 mod 1 = 0.7 and 6.3 mod 1 = 0.3.
void addSample(Model& model, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    Eigen::VectorXd x(2), f(1);
    x << std::fmod(0.37 * i, 1.0), std::fmod(0.61 * i + 0.2, 1.0);
    f << std::sin(3 * x[0]) * std::cos(2 * x[1]);
    model.addPoint(x, f, nullptr);
  }
}

const std::string kCoach = Coach::kPrefix;

// The coach's screening and its worker threads: four workers give at least four starts.
TEST(SurrogateThreadsTest, CoachScreeningAndWorkerBatches) {
  // Installed before the coach runs, because its nested tuning solves look up their solvers in the
  // catalogue.
  CatalogScope catalog;
  auto options = surrogateTestOptions();
  Eigen::VectorXd responses(6);
  for (int i = 0; i < 6; ++i) responses[i] = std::sin(1.0 * i);
  Eigen::MatrixXd inputs(2, 6);
  for (int i = 0; i < 6; ++i) inputs.col(i) << std::cos(i), std::sin(2.0 * i);
  auto correlator = std::make_shared<const Correlator>(options, 2);
  options->setValue<double>(kCoach + "multi_start_factor", 2.0);
  options->setValue<int>("/OptimizationManager/allow_multithreading", 4);
  LogRecorder log({LoggingFacilityEnum::QFT});
  Coach coach(options, nullptr, nullptr);
  const auto h = coach.constructModel(inputs, responses, correlator, nullptr, nullptr, -1.0, -1.0, nullptr);
  ASSERT_TRUE(h);
  EXPECT_EQ(log.containing("Considering 7 LHS initial guesses").size(), 1u);
  EXPECT_EQ(log.containing("Log of normalized mass:  lower -22.2281  upper -4.60517").size(), 1u);
  EXPECT_EQ(log.containing("Correlation variable DIAG1 :  lower -26.8333  upper 26.8333").size(), 1u);
  // The mass limits in the log are natural logarithms: these two lines tie the printed -22.2281
  // and -4.60517 to 2.22e-10 and 0.01.
  EXPECT_EQ(std::log(2.220446049250313e-10), -22.228142831152883);
  EXPECT_EQ(std::log(0.01), -4.605170185988091);
}

TEST(SurrogateThreadsTest, ThreadsDrawDistinctFaurePoints) {
  FaureSequence sequence(3, 0);
  // One list per thread, allocated before the threads start, so the sequence is the only object
  // they change together.
  std::vector<std::vector<Eigen::VectorXd>> drawn(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        Eigen::VectorXd p;
        sequence.nextPoint(p);
        drawn[size_t(t)].push_back(p);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::vector<double>> all;
  for (const auto& points : drawn)
    for (const auto& p : points) all.emplace_back(p.data(), p.data() + p.size());
  // unique drops only adjacent duplicates, hence the sort. 8 * 1000 draws must leave 8000 distinct
  // points: a race that hands one point to two threads would lower the count.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.size(), 8000u);
  EXPECT_EQ(std::unique(all.begin(), all.end()) - all.begin(), 8000);
}

// Eight threads ask for values, errors and gradients while a ninth retrains the model on
// more points: every answer is the model's before the training or after it.
void checkEvaluationsDuringRetraining(Model& model) {
  addSample(model, 0, 10);
  ASSERT_EQ(model.update(nullptr, false).value(), Model::SUCCESS);
  // Far from every sample point, so that no error deformation changes with the archive.
  Eigen::VectorXd x(2);
  x << 1.6, 1.7;
  bool ok = false;
  const Answer before = ask(model, x, ok);
  ASSERT_TRUE(ok);

  std::atomic<bool> done{false};
  std::vector<std::vector<Answer>> seen(8);
  std::vector<std::thread> evaluators;
  for (int t = 0; t < 8; ++t) {
    evaluators.emplace_back([&, t] {
      // Distinct answers other than the first model's, and a few rounds after the training.
      for (int after = 0; after < 3; after += done ? 1 : 0) {
        bool good = false;
        Answer a = ask(model, x, good);
        if (!good) a.values.resize(0);
        if (a == before) continue;
        auto& mine = seen[size_t(t)];
        if (std::find(mine.begin(), mine.end(), a) == mine.end()) mine.push_back(a);
      }
    });
  }
  std::thread trainer([&] {
    addSample(model, 10, 8);
    // EXPECT and not ASSERT: a failed assertion would leave the lambda before done is set, and the
    // evaluators would loop forever.
    EXPECT_EQ(model.update(nullptr, false).value(), Model::SUCCESS);
    done = true;
  });
  trainer.join();
  for (auto& e : evaluators) e.join();
  const Answer after = ask(model, x, ok);
  ASSERT_TRUE(ok);
  // If both models answered alike, the checks below would pass without proving anything.
  ASSERT_FALSE(after.values == before.values);
  for (const auto& answers : seen) {
    // Each answer on its own: a triple asked across the swap may mix the two models.
    for (const auto& a : answers) {
      EXPECT_TRUE(a.values == before.values || a.values == after.values);
      EXPECT_TRUE(a.errors == before.errors || a.errors == after.errors);
      EXPECT_TRUE(a.gradient == before.gradient || a.gradient == after.gradient);
    }
    ASSERT_FALSE(answers.empty());
    // Answers are stored in the order they are first seen, so the retrained model's complete
    // triple must come last.
    EXPECT_TRUE(answers.back() == after);
  }
}

TEST(SurrogateThreadsTest, EvaluationsDuringRetrainingSeeTheOldOrTheNewModel) {
  CatalogScope catalog;
  auto options = surrogateTestOptions();
  options->setValue<int>("/OptimizationManager/allow_multithreading", 4);
  const auto constant = QFTmodel::PreprocessorType(Preprocessor::CONSTANT_PREPROCESSING);
  {
    // Names the model in failures reported from the shared helper. An ASSERT there leaves only the
    // helper, so the second model is still checked.
    SCOPED_TRACE("QFT");
    QFTmodel model(options, 2, 1, nullptr, constant, nullptr);
    checkEvaluationsDuringRetraining(model);
  }
  {
    SCOPED_TRACE("HQFT");
    HQFTmodel model(options, 2, 1, nullptr, constant, nullptr);
    checkEvaluationsDuringRetraining(model);
  }
}

}  // namespace
}  // namespace qx::opt
