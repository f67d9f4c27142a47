// Principal components with nonlinear components stopped by the watcher: the build ends
// with the model it has reached where the transform has one, and its information and log
// say so; a stop right after the basis of a build by error leaves no model.

#include "anvil/dr/Technique.h"
#include "anvil/qx/callback/StopReport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace qxdr = qv::k4core::qxdr;
using qv::toolbox::options::OptionsMap;

// Keeps the warnings (the nonlinear training may log from pool threads).
struct Warnings : qv::k4core::qx::LoggerInterface {
  void log(int level, const std::string& text) override {
    std::lock_guard<std::mutex> hold(mutex);
    if (level == 2) texts.push_back(text);
  }
  bool has(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::vector<std::string> texts;
  std::mutex mutex;
};

// Answers go on for its first goOnCalls - 1 calls, then stop for good (as the builders' relay
// does).
struct StoppingWatcher : qv::k4core::qx::WatcherInterface {
  explicit StoppingWatcher(int goOnCalls) : left(goOnCalls) {}
  bool watch() override {
    std::lock_guard<std::mutex> hold(mutex);
    if (left > 0) --left;
    return left > 0;
  }
  int left;
  std::mutex mutex;
};

// Points of a curved two-dimensional surface in five dimensions.
la::Matrix surface(int count) {
  la::Matrix s(count, 5);
  for (int i = 0; i < count; ++i) {
    const double u = std::cos(0.71 * i), v = std::sin(2.3 * i + 0.4);
    const double row[5] = {u, v, u * v, u * u - v, std::sin(u + v)};
    for (int j = 0; j < 5; ++j) s(i, j) = row[j];
  }
  return s;
}

std::unique_ptr<qxdr::IModel> train(qxdr::TechniquePCA_Approx& technique, const la::Matrix& sample,
                                    qv::k4core::qx::WatcherInterface* watcher, Warnings& log) {
  technique.setLogger(&log);
  technique.setWatcher(watcher);
  technique.setOptions(OptionsMap());
  qxdr::Technique::TrainInfo info;
  return std::unique_ptr<qxdr::IModel>(technique.train(sample, info));
}

TEST(TechniquePCA_Approx, AStoppedBuildSaysSoInItsInformationAndLog) {
  const la::Matrix sample = surface(100);
  {
    // Stopped at once: the nonlinear components end where they are, a model all the same.
    StoppingWatcher watcher(1);
    Warnings log;
    qxdr::TechniquePCA_Approx technique(uint64_t(2));
    const auto model = train(technique, sample, &watcher, log);
    ASSERT_TRUE(model != nullptr);
    EXPECT_NE(model->getInfo().find("\"Stopped\": true"), std::string::npos) << model->getInfo();
    EXPECT_TRUE(log.has(qv::k4core::qx::kStoppedBuildText));
  }
  {
    // Not stopped: nothing said.
    Warnings log;
    qxdr::TechniquePCA_Approx technique(uint64_t(2));
    const auto model = train(technique, sample, nullptr, log);
    ASSERT_TRUE(model != nullptr);
    EXPECT_EQ(model->getInfo().find("\"Stopped\""), std::string::npos);
    EXPECT_FALSE(log.has(qv::k4core::qx::kStoppedBuildText));
  }
  {
    // By error, stopped right after the basis: an interruption and no model.
    StoppingWatcher watcher(1);
    Warnings log;
    qxdr::TechniquePCA_Approx technique(1e-6);
    EXPECT_THROW(train(technique, sample, &watcher, log), qv::toolbox::exception::InterruptedException);
  }
  {
    // By error, stopped at the second question: the linear transform, said to be stopped.
    StoppingWatcher watcher(2);
    Warnings log;
    qxdr::TechniquePCA_Approx technique(1e-6);
    const auto model = train(technique, sample, &watcher, log);
    ASSERT_TRUE(model != nullptr);
    EXPECT_NE(model->getInfo().find("\"Non-linear part dimension\": 0"), std::string::npos) << model->getInfo();
    EXPECT_NE(model->getInfo().find("\"Stopped\": true"), std::string::npos);
  }
}

}  // namespace
