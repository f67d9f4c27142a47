#include "linalg/Kernels.h"
#include "linalg/lapack/LapackTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

namespace {

// Runs f with one worker and with eight, returning both results.
template <class F>
std::pair<std::vector<double>, std::vector<double>> withOneAndEight(F f) {
  details::setThreadsNumber(1);
  std::vector<double> one = f();
  details::setThreadsNumber(8);
  std::vector<double> eight = f();
  details::setThreadsNumber(0);
  return {one, eight};
}

// The pivoted QR of B with free columns: the factor and the pivots.
std::vector<double> pivotedQr(CBLAS_ORDER order, const Matrix& B) {
  const int64_t m = B.rows, n = B.cols;
  Stored a(order, B);
  std::vector<int64_t> jpvt(static_cast<std::size_t>(n), -1);
  std::vector<double> tau(static_cast<std::size_t>(std::min(m, n))), work(static_cast<std::size_t>(2 * n + (n + 1) * 32));
  details::dgeqp3(order, m, n, a.data(), a.ld, jpvt.data(), tau.data(), work.data(), static_cast<int64_t>(work.size()));
  std::vector<double> r = a.v;
  r.insert(r.end(), tau.begin(), tau.end());
  for (int64_t p : jpvt) r.push_back(static_cast<double>(p));
  return r;
}

// Random columns, the first 56 of the largest norms (pivoted first, in order) and four
// columns that are sums of the first 14, 28, 42 and 56 with a relative 1e-9 added: their
// norms cancel when the last of their terms is eliminated, deep inside a block (step 13
// of one), where the steps run on the pool.
Matrix cancellingColumns() {
  Matrix B = randomMatrix(720, 560, 21);
  for (int64_t j = 0; j < 56; ++j)
    for (int64_t i = 0; i < B.rows; ++i) B(i, j) *= 3.0 - 0.01 * static_cast<double>(j);
  for (int64_t q = 0; q < 4; ++q)
    for (int64_t i = 0; i < B.rows; ++i) {
      double sum = 0.0;
      for (int64_t j = 0; j < 14 * (q + 1); ++j) sum += B(i, j);
      B(i, 500 + q) = 0.1 * sum * (1.0 + 1e-9 * static_cast<double>((i * 13 + q) % 7 - 3));
    }
  return B;
}

TEST(ThreadsTest, FactorizationsGiveIdenticalBitsForOneAndManyWorkers) {
  const Matrix A = randomMatrix(420, 300, 17);
  const Matrix cancelling = cancellingColumns();
  const std::vector<std::pair<const char*, std::function<std::vector<double>(CBLAS_ORDER)>>> cases = {
      {"dgeqrf+dorgqr",
       [&](CBLAS_ORDER order) {
         Stored a(order, A);
         std::vector<double> tau(300), work(32 * 300);
         details::dgeqrf(order, 420, 300, a.data(), a.ld, tau.data(), work.data(), 32 * 300);
         std::vector<double> r = a.v;
         details::dorgqr(order, 420, 300, 300, a.data(), a.ld, tau.data(), work.data(), 32 * 300);
         r.insert(r.end(), a.v.begin(), a.v.end());
         r.insert(r.end(), tau.begin(), tau.end());
         return r;
       }},
      {"dgeqp3", [&](CBLAS_ORDER order) { return pivotedQr(order, A); }},
      {"dgeqp3 with recomputed norms", [&](CBLAS_ORDER order) { return pivotedQr(order, cancelling); }},
      {"dgelqf+dorglq+dormlq",
       [&](CBLAS_ORDER order) {
         Stored a(order, randomMatrix(300, 420, 18));
         std::vector<double> tau(300), work(32 * 420);
         details::dgelqf(order, 300, 420, a.data(), a.ld, tau.data(), work.data(), 32 * 300);
         Stored c(order, A);
         details::dormlq(order, CblasRight, CblasTrans, 420, 300, 300, a.data(), a.ld, tau.data(), c.data(), c.ld,
                         work.data(), 32 * 420);
         std::vector<double> r = c.v;
         details::dorglq(order, 300, 420, 300, a.data(), a.ld, tau.data(), work.data(), 32 * 300);
         r.insert(r.end(), a.v.begin(), a.v.end());
         return r;
       }},
      {"gssolve",
       [&](CBLAS_ORDER) {
         const Matrix S = randomMatrix(300, 300, 19);
         Matrix B = randomMatrix(300, 30, 20);
         gssolve(S, B, 1e-12);
         return std::vector<double>(B.data, B.data + B.rows * B.ld);
       }},
  };
  for (const auto& c : cases)
    for (CBLAS_ORDER order : {CblasColMajor, CblasRowMajor}) {
      const auto r = withOneAndEight([&] { return c.second(order); });
      ASSERT_EQ(r.first.size(), r.second.size());
      EXPECT_TRUE(std::memcmp(r.first.data(), r.second.data(), r.first.size() * sizeof(double)) == 0)
          << c.first << " " << orderName(order);
    }
}

}  // namespace
