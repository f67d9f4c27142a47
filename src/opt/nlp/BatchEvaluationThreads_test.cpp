// Batch evaluation over an adapter: the worker count, the calling thread with one worker,
// the outputs written in place, and the failures after every worker finished.
#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/nlp/BatchEvaluation.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;

// f(x) = 10 x0 + x1, c(x) = (x0, −x1); records the threads and the order of the points it
// evaluates; the point whose x0 equals failAt throws the scripted exception.
class Recording : public testing::FakeNLPAdapter {
 public:
  Recording() : FakeNLPAdapter(vec({-1e9, -1e9}), vec({1e9, 1e9}), [](const Eigen::VectorXd& x) { return x[0]; }) {}

  enum class Failure { None, Foreign, NaNInf, Interruption };
  Failure failure = Failure::None;
  double failAt = -1;

  double objectiveValue(const Eigen::VectorXd& x) override {
    record(x);
    return 10 * x[0] + x[1];
  }
  int constraintsNumber() override { return 2; }
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override {
    record(x);
    out = vec({x[0], -x[1]});
  }

  std::vector<double> order() {
    std::lock_guard<std::mutex> guard(mutex_);
    return order_;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard<std::mutex> guard(mutex_);
    return threads_;
  }

 private:
  void record(const Eigen::VectorXd& x) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      order_.push_back(x[0]);
      threads_.insert(std::this_thread::get_id());
    }
    if (x[0] != failAt) return;
    switch (failure) {
      case Failure::Foreign:
        throw std::runtime_error("foreign");
      case Failure::NaNInf:
        throw NaN_Inf_Problem("undefined");
      case Failure::Interruption:
        throw ExternalInterruptionException("stopped");
      case Failure::None:
        break;
    }
  }
  std::mutex mutex_;
  std::vector<double> order_;
  std::set<std::thread::id> threads_;
};

// jobs points (k, 0.5), one row of two coordinates each; two outputs per point.
struct Batch {
  explicit Batch(int jobs, bool objectives, std::shared_ptr<Recording> adapter) : adapter(std::move(adapter)) {
    for (int k = 0; k < jobs; ++k) {
      points.push_back(k);
      points.push_back(0.5);
      pointOffsets.push_back(2 * k);
      outputOffsets.push_back(2 * k);
    }
    outputs.assign(static_cast<size_t>(2 * jobs), -7.0);
    request.nlp = this->adapter;
    request.dimension = 2;
    request.points = points.data();
    request.pointOffsets = pointOffsets.data();
    request.outputsPerPoint = 2;
    request.outputs = outputs.data();
    request.outputOffsets = outputOffsets.data();
    request.jobs = jobs;
    request.objectives = objectives;
  }
  std::shared_ptr<Recording> adapter;
  std::vector<double> points, outputs;
  std::vector<int32_t> pointOffsets, outputOffsets;
  BatchRequest request;
};

TEST(BatchEvaluation, WorkerCounts) {
  EXPECT_EQ(batchWorkers(0, 8, 8), 0);
  EXPECT_EQ(batchWorkers(100, 50, 64), 32);
  EXPECT_EQ(batchWorkers(100, 1, 64), 1);
  EXPECT_EQ(batchWorkers(100, -3, 64), 1);
  EXPECT_EQ(batchWorkers(3, 8, 0), 1);
  EXPECT_EQ(batchWorkers(5, 8, 4), 4);
}

TEST(BatchEvaluation, NoJobsAndOneWorkerOnTheCallingThread) {
  {
    Batch b(0, true, std::make_shared<Recording>());
    evaluateBatch(b.request, 8, 8);
    EXPECT_TRUE(b.adapter->order().empty());
  }
  Batch b(5, true, std::make_shared<Recording>());
  evaluateBatch(b.request, 1, 64);
  EXPECT_EQ(b.adapter->order(), (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(b.adapter->threads(), std::set<std::thread::id>{std::this_thread::get_id()});
  // One objective value per point over a single-objective adapter; the second slot stays.
  for (int k = 0; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(b.outputs[size_t(2 * k)], 10.0 * k + 0.5);
    EXPECT_DOUBLE_EQ(b.outputs[size_t(2 * k + 1)], -7.0);
  }
  // With no hardware count every job is still evaluated.
  Batch c(3, false, std::make_shared<Recording>());
  evaluateBatch(c.request, 8, 0);
  EXPECT_EQ(c.outputs, (std::vector<double>{0, -0.5, 1, -0.5, 2, -0.5}));
}

TEST(BatchEvaluation, ManyJobsOnAtMost32Workers) {
  Batch b(100, false, std::make_shared<Recording>());
  evaluateBatch(b.request, 50, 64);
  EXPECT_LE(b.adapter->threads().size(), 32u);
  EXPECT_EQ(b.adapter->order().size(), 100u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_DOUBLE_EQ(b.outputs[size_t(2 * k)], k);
    EXPECT_DOUBLE_EQ(b.outputs[size_t(2 * k + 1)], -0.5);
  }
}

TEST(BatchEvaluation, AFailureEndsTheBatchAfterTheOtherWorkers) {
  using Failure = Recording::Failure;
  for (const int limit : {1, 8}) {
    SCOPED_TRACE(limit);
    {
      auto adapter = std::make_shared<Recording>();
      adapter->failure = Failure::Foreign;
      adapter->failAt = 3;
      Batch b(40, false, adapter);
      EXPECT_EQ(testing::whatOf<Exception>([&] { evaluateBatch(b.request, limit, 8); }),
                "Got exception in one of threads in multithreading processing. Terminating.");
      // The failed job wrote nothing; every job that ran and did not fail wrote its values.
      EXPECT_DOUBLE_EQ(b.outputs[6], -7.0);
      for (const double k : adapter->order()) {
        if (k != 3) {
          EXPECT_DOUBLE_EQ(b.outputs[size_t(2 * k)], k);
        }
      }
      if (limit == 1) {
        EXPECT_EQ(adapter->order().size(), 4u);
      }
    }
    {
      auto adapter = std::make_shared<Recording>();
      adapter->failure = Failure::NaNInf;
      adapter->failAt = 2;
      Batch b(10, true, adapter);
      EXPECT_THROW(evaluateBatch(b.request, limit, 8), NaN_Inf_Problem);
    }
    {
      auto adapter = std::make_shared<Recording>();
      adapter->failure = Failure::Interruption;
      adapter->failAt = 0;
      Batch b(10, true, adapter);
      EXPECT_THROW(evaluateBatch(b.request, limit, 8), ExternalInterruptionException);
    }
  }
}

}  // namespace
}  // namespace qx::opt
