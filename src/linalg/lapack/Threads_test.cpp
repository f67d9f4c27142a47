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

TEST(ThreadsTest, FactorizationsGiveIdenticalBitsForOneAndManyWorkers) {
  const Matrix A = randomMatrix(420, 300, 17);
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
      {"dgeqp3",
       [&](CBLAS_ORDER order) {
         Stored a(order, A);
         std::vector<int64_t> jpvt(300, -1);
         std::vector<double> tau(300), work(2 * 300 + 301 * 32);
         details::dgeqp3(order, 420, 300, a.data(), a.ld, jpvt.data(), tau.data(), work.data(),
                         static_cast<int64_t>(work.size()));
         std::vector<double> r = a.v;
         for (int64_t p : jpvt) r.push_back(static_cast<double>(p));
         return r;
       }},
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
