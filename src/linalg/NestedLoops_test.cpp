// Kernels called inside the tasks of an outer loop that occupies every worker, as the
// multi-start trainings call them: each call gives the bits of the same call made from a
// thread outside the pool, whichever thread runs which chunk of its loops.

#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
namespace par = qv::toolbox::parallel;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;

// Runs body(task) on every worker at once while each holds one task of an outer loop:
// the tasks wait for each other before and after their bodies, so that no worker is free
// for the kernels' own loops meanwhile. False when the workers could not be gathered.
bool onEveryWorkerBusy(const std::function<void(int64_t)>& body) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::atomic<int> arrived{0}, finished{0};
    std::atomic<bool> gathered{true};
    auto meet = [&](std::atomic<int>& count) {
      ++count;
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (count.load() < kThreads && gathered.load()) {
        if (Clock::now() > deadline) gathered = false;
        std::this_thread::yield();
      }
    };
    par::parallelFor(
        kThreads,
        [&](int64_t b, int64_t e) {
          for (int64_t task = b; task < e; ++task) {
            meet(arrived);
            if (gathered.load()) body(task);
            meet(finished);
          }
        },
        par::ParForPlan{1, par::Static, false});
    if (gathered.load()) return true;
  }
  return false;
}

class NestedKernels : public ::testing::Test {
 protected:
  void SetUp() override { details::setThreadsNumber(kThreads); }
  void TearDown() override { details::setThreadsNumber(0); }
};

TEST_F(NestedKernels, GiveTheBitsOfACallFromOutsideThePool) {
  // Large enough that every kernel splits its loops on four workers.
  const int64_t n = 160;
  const Matrix A = randomMatrix(n, n, 11), B = randomMatrix(n, n, 12);
  const Vector x = randomVector(n, 13);
  struct Results {
    Matrix product, factor;
    Vector image;
  };
  auto compute = [&](Results& r) {
    r.product = Matrix(n, n, 0.0);
    cblas_dgemm(false, true, 1.0, A, B, 0.0, r.product);
    r.factor = Matrix(n, n, 0.0);
    cblas_dsyrk(CblasLower, false, 1.0 / static_cast<double>(n), A, 0.0, r.factor);
    for (int64_t i = 0; i < n; ++i) r.factor(i, i) += 1.0;
    r.image = Vector(n, 0.0);
    cblas_dsymv(CblasLower, 1.0, r.factor, x, 0.0, r.image);
    ASSERT_TRUE(dpotrf_l(r.factor, false));
  };
  Results outside;
  compute(outside);
  std::vector<Results> nested(kThreads);
  ASSERT_TRUE(onEveryWorkerBusy([&](int64_t task) { compute(nested[static_cast<size_t>(task)]); }));
  for (size_t t = 0; t < nested.size(); ++t) {
    EXPECT_TRUE(sameBits(nested[t].product, outside.product)) << t;
    EXPECT_TRUE(sameBits(nested[t].factor, outside.factor)) << t;
    for (int64_t i = 0; i < n; ++i)
      ASSERT_EQ(0, std::memcmp(&nested[t].image[i], &outside.image[i], sizeof(double))) << t << " at " << i;
  }
}

TEST_F(NestedKernels, SymmetricProductsOnBusyWorkersGiveTheOutsideBits) {
  // Large enough that the product shares its row chunks out in bins on four workers; with
  // every worker busy in an outer task, each task's own product finds no worker free and
  // must run every bin and the reduction itself.
  const int64_t n = 1200;
  const Matrix A = randomMatrix(n, n, 21);
  const Vector x = randomVector(n, 22), y0 = randomVector(n, 23);
  for (CBLAS_UPLO uplo : {CblasLower, CblasUpper}) {
    auto product = [&](Vector& y) {
      y = y0.clone();
      details::cblas_dsymv(CblasRowMajor, uplo, n, 0.5, A.data, A.ld, x.data, 1, -2.0, y.data, 1);
    };
    ASSERT_GT(details::dsymvRowBins(n).bins, 1);
    Vector outside;
    product(outside);
    std::vector<Vector> nested(kThreads);
    ASSERT_TRUE(onEveryWorkerBusy([&](int64_t task) { product(nested[static_cast<size_t>(task)]); }));
    for (size_t t = 0; t < nested.size(); ++t)
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(0, std::memcmp(&nested[t][i], &outside[i], sizeof(double)))
            << (uplo == CblasLower ? "lower" : "upper") << " task " << t << " at " << i;
  }
}

}  // namespace
