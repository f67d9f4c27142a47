// The reconstruction error of a transform does not depend on the number of pool threads,
// the apply operations of one transform run from several threads at once, and nonlinear
// components train on the pool with their log lines reaching the transform's logger.

#include "anvil/dr/transform/CBasicTrf.h"
#include "anvil/dr/transform/RestoreErrorTestSupport.h"
#include "tarn/pca/BasicPca.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
using qv::k4core::DR::CBasicTrf;
using qv::k4core::DR::testing::blockwiseRestoreError;

struct Threads {
  explicit Threads(int n) { par::setMaxThreads(n); }
  ~Threads() { par::setMaxThreads(-1); }
};

la::Matrix curvedSample(int64_t n) {
  la::Matrix s(n, 6);
  for (int64_t i = 0; i < n; ++i) {
    const double t = 0.37 * static_cast<double>(i), u = std::sin(1.3 * static_cast<double>(i));
    s(i, 0) = t;
    s(i, 1) = u;
    s(i, 2) = t * u;
    s(i, 3) = std::cos(t);
    s(i, 4) = 2 * t - u;
    s(i, 5) = 1e3 + 1e-3 * u;
  }
  return s;
}

// The restore error as the RMS per entry of the round trip's deviations, summed in long
// double: an independent computation of what CalcRestoreError gives.
double plainRestoreError(const CBasicTrf& trf, const la::Matrix& sample) {
  const int64_t n = sample.rows, d = sample.cols;
  std::vector<double> c(static_cast<std::size_t>(trf.compressedSize())), x(static_cast<std::size_t>(d));
  long double sum = 0;
  for (int64_t p = 0; p < n; ++p) {
    trf.Compress(sample.rowPtr(p), 1, c.data(), 1);
    trf.DeCompress(c.data(), 1, x.data(), 1);
    for (int64_t j = 0; j < d; ++j) {
      const long double e = static_cast<long double>(sample(p, j)) - x[std::size_t(j)];
      sum += e * e;
    }
  }
  return static_cast<double>(std::sqrt(sum / static_cast<long double>(n * d)));
}

TEST(CBasicTrfThreads, RestoreErrorIsTheSameOnOneAndEightThreads) {
  const la::Matrix sample = curvedSample(5000);
  qv::toolbox::options::OptionsMap options;
  options["QXDR/Technique"] = std::string("PCA");
  CBasicTrf trf;
  trf.buildByDim(sample, nullptr, 2, options);
  double one = 0, eight = 0;
  {
    Threads t(1);
    one = trf.CalcRestoreError(sample);
  }
  {
    Threads t(8);
    eight = trf.CalcRestoreError(sample);
  }
  EXPECT_GT(one, 0.0);
  EXPECT_EQ(one, eight);
  // On one thread the 20 blocks go four side by side: the same bits as block by block,
  // also where the first rows of four blocks are the basis's mean, which round trips
  // exactly (a norm of 0 meets a deviation of 0).
  la::Matrix centred = sample.clone();
  for (const int64_t p : {int64_t(0), int64_t(256), int64_t(512), int64_t(768)})
    for (int64_t j = 0; j < centred.cols; ++j) centred(p, j) = trf.basis()->mean[j];
  {
    Threads t(1);
    EXPECT_EQ(one, blockwiseRestoreError(trf, sample));
    EXPECT_EQ(trf.CalcRestoreError(centred), blockwiseRestoreError(trf, centred));
  }
  // 5000 points are 20 blocks: on one thread five groups of four blocks side by side, on
  // eight whatever groups the planner's chunks leave; either way the RMS of the deviations.
  const double plain = plainRestoreError(trf, sample);
  EXPECT_NEAR(one, plain, 1e-13 * plain);
  // A deviation that is not a number makes the error NaN, wherever it lies.
  for (const int64_t p : {int64_t(0), int64_t(2500), int64_t(4999)}) {
    la::Matrix damaged = sample.clone();
    damaged(p, 3) = std::nan("");
    EXPECT_TRUE(std::isnan(trf.CalcRestoreError(damaged))) << "point " << p;
  }
}

TEST(CBasicTrfThreads, ApplyOperationsRunConcurrently) {
  const la::Matrix sample = curvedSample(200);
  qv::toolbox::options::OptionsMap options;
  options["QXDR/Technique"] = std::string("PCA");
  CBasicTrf trf;
  trf.buildByDim(sample, nullptr, 3, options);
  std::vector<double> expected(static_cast<std::size_t>(sample.rows * 6));
  for (int64_t i = 0; i < sample.rows; ++i) {
    double c[3];
    trf.Compress(sample.rowPtr(i), 1, c, 1);
    trf.DeCompress(c, 1, &expected[std::size_t(i * 6)], 1);
  }
  std::vector<std::thread> workers;
  std::vector<int> mismatches(4, 0);
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (int64_t i = 0; i < sample.rows; ++i) {
        double c[3], x[6];
        trf.Compress(sample.rowPtr(i), 1, c, 1);
        trf.DeCompress(c, 1, x, 1);
        for (int j = 0; j < 6; ++j)
          if (x[j] != expected[std::size_t(i * 6 + j)]) ++mismatches[std::size_t(w)];
      }
    });
  for (auto& t : workers) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(CBasicTrfThreads, NonlinearComponentsTrainOnThePool) {
  struct Logger : qv::k4core::qx::LoggerInterface {
    void log(int, const std::string& text) override {
      std::lock_guard<std::mutex> hold(mutex);
      if (text.rfind("  [NonLin #", 0) == 0) ++componentLines;
    }
    std::mutex mutex;
    int componentLines = 0;
  } logger;
  // The curved surface (u, v, u^2, uv, v^2 / 2).
  la::Matrix sample(100, 5);
  for (int64_t i = 0; i < sample.rows; ++i) {
    const double u = std::sin(1.3 * double(i) + 0.2), v = std::cos(2.9 * double(i));
    const double row[5] = {u, v, u * u, u * v, 0.5 * v * v};
    for (int j = 0; j < 5; ++j) sample(i, j) = row[j];
  }
  Threads t(8);
  CBasicTrf trf;
  trf.SetLogger(&logger);
  trf.buildByDim(sample, nullptr, 2, qv::toolbox::options::OptionsMap());
  EXPECT_FALSE(trf.models().empty());
  EXPECT_GT(logger.componentLines, 0);
}

}  // namespace
