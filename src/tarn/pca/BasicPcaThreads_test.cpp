// The analysis on the worker pool: reconstruction errors identical from run to run and on
// any number of threads, analyses of one and of many threads within rounding (the blocks
// of the scaled covariance follow the thread count), and the const operations of one
// object from several threads at once.

#include "tarn/pca/BasicPca.h"

#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
using qv::k4core::pca::basic_pca;
using qv::k4core::pca::createBasicPca;

// Column j is noise of standard deviation j + 1 plus half of column j - 1, so the variables are
// correlated and differ in spread: the variances are 1, 4 + 0.25 * 1 = 4.25, 9 + 0.25 * 4.25 =
// 10.0625 and so on. Each row must be filled from left to right.
la::Matrix randomSample(int64_t n, int64_t d, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  la::Matrix m(n, d);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j) m(i, j) = g(gen) * (j + 1) + (j > 0 ? 0.5 * m(i, j - 1) : 0.0);
  return m;
}

// Comparing bit patterns is stricter than == for zeros: 0.0 and -0.0 differ.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

// Sets the thread limit for a scope. The destructor runs even when a failed ASSERT returns early,
// but it sets -1 and not the earlier limit, so guards must not be nested.
struct Threads {
  explicit Threads(int n) { par::setMaxThreads(n); }
  ~Threads() { par::setMaxThreads(-1); }
};

std::unique_ptr<basic_pca> analysis(const la::Matrix& x, const std::vector<double>& scales) {
  std::unique_ptr<basic_pca> p(createBasicPca());
  p->create(x, scales.data(), 1);
  return p;
}

TEST(BasicPcaThreads, ReconstructionErrorsRepeatBitForBit) {
  // 5000 points make ten chunks, nine of 512 and one of 392: more than the eight threads, so which
  // thread takes which chunk can vary between runs.
  const la::Matrix x = randomSample(5000, 6, 1);
  const auto p = analysis(x, {1, 2, 3, 0.5, 1, 1});
  const Threads many(8);
  const la::Vector first = p->reconstructionErrors(x);
  for (int run = 0; run < 20; ++run) {
    const la::Vector again = p->reconstructionErrors(x);
    for (int64_t j = 0; j < first.size; ++j) ASSERT_EQ(bits(first[j]), bits(again[j])) << run << " " << j;
  }
}

TEST(BasicPcaThreads, ReconstructionErrorsAreTheSameOnAnyNumberOfThreads) {
  const la::Matrix x = randomSample(20000, 6, 4);
  for (const bool scaled : {false, true}) {
    // One analysis serves all thread counts: create can give slightly different bases on different
    // counts, which would spoil a bitwise comparison.
    const auto p = analysis(x, scaled ? std::vector<double>{1, 2, 3, 0.5, 1, 1} : std::vector<double>());
    la::Vector one;
    {
      const Threads t(1);
      one = p->reconstructionErrors(x);
    }
    for (const int threads : {2, 3, 8}) {
      const Threads t(threads);
      const la::Vector again = p->reconstructionErrors(x);
      for (int64_t j = 0; j < one.size; ++j) EXPECT_EQ(bits(one[j]), bits(again[j])) << threads << " " << j;
    }
  }
}

TEST(BasicPcaThreads, OneAndManyThreadsAgreeWithinRounding) {
  const la::Matrix x = randomSample(20000, 8, 2);
  const std::vector<double> scales = {1, 0.5, 2, 1, 3, 1, 0.25, 1};
  std::unique_ptr<basic_pca> one, many;
  {
    const Threads t(1);
    one = analysis(x, scales);
  }
  {
    const Threads t(8);
    many = analysis(x, scales);
  }
  ASSERT_EQ(one->eigenvalues.size, many->eigenvalues.size);
  for (int64_t j = 0; j < one->eigenvalues.size; ++j) {
    // The tolerance follows the largest eigenvalue because rounding in the covariance is relative
    // to that size, even for the small eigenvalues.
    EXPECT_NEAR(one->eigenvalues[j], many->eigenvalues[j], 1e-12 * one->eigenvalues[0]) << j;
    // A direction is determined only up to its sign, so the two unit vectors may be opposite.
    double dot = 0;
    for (int64_t i = 0; i < one->basis.rows; ++i) dot += one->basis(i, j) * many->basis(i, j);
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10) << j;
  }
  for (int64_t j = 0; j < one->sampleReconstructionErrors.size; ++j)
    EXPECT_NEAR(one->sampleReconstructionErrors[j], many->sampleReconstructionErrors[j],
                1e-12 * one->sampleReconstructionErrors[0])
        << j;
}

TEST(BasicPcaThreads, ConstOperationsFromSeveralThreads) {
  const la::Matrix x = randomSample(300, 5, 3);
  const auto p = analysis(x, {1, 2, 1, 2, 1});
  std::vector<double> expected(static_cast<std::size_t>(x.rows * 5));
  for (int64_t i = 0; i < x.rows; ++i) {
    double y[5];
    p->compress(5, x.rowPtr(i), 1, y, 1);
    // Decompression reads just the first three of the five coordinates, so the point is a real
    // reconstruction and not a round trip.
    p->decompress(3, y, 1, &expected[std::size_t(i * 5)], 1);
  }
  const la::Vector errors = p->reconstructionErrors(x);
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int64_t i = 0; i < x.rows; ++i) {
        double y[5], back[5], g[25];
        p->compress(5, x.rowPtr(i), 1, y, 1);
        p->decompress(3, y, 1, back, 1);
        // The Jacobian is not compared; it runs to overlap with the other calls. Its last entry is
        // g[4 * 5 + 4] = g[24].
        p->gradCompress(5, back, 1, g, 5, 1);
        for (int c = 0; c < 5; ++c)
          if (bits(back[c]) != bits(expected[std::size_t(i * 5 + c)])) ++failures[std::size_t(t)];
      }
      const la::Vector again = p->reconstructionErrors(x);
      for (int64_t j = 0; j < again.size; ++j)
        if (std::fabs(again[j] - errors[j]) > 1e-12 * errors[0]) ++failures[std::size_t(t)];
    });
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
