/*
 * Checks distribution descriptions against two kinds of shared state: many threads working at
 * once, and a changed process-wide numeric locale. The first test releases its threads together,
 * compares each description with text formatted on the spot, and counts mismatches in one atomic
 * read after the joins. The second switches the locale, compares one description with fixed text,
 * then restores the old locale.
 */
#include "anvil/QXUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sixteen threads create, describe, query and delete distributions at once; every
// description carries its own thread's numbers.
TEST(QXDistributionsConcurrency, ConcurrentCreationKeepsEachDescription) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads run; the flag and
    // counter are shared by reference.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        // Thread 2 in round 3 uses 3 and 3.5; no two threads share a first parameter, so a text
        // from another thread shows up.
        const double df1 = t + 1, df2 = r + 0.5;
        QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(df1, df2);
        QXBasicDistribution* n = QXUtilsCreateNormalDistribution(-df1, df2);
        char expectF[160], expectN[96];
        std::snprintf(
            expectF, sizeof expectF,
            "Fisher F-distribution with %g numerator degrees of freedom and %g denominator degrees of freedom", df1,
            df2);
        std::snprintf(expectN, sizeof expectN, "Normal distribution with mean %g and standard deviation %g", -df1, df2);
        // The null tests come first, so a failed creation counts as wrong without its description
        // being read.
        if (!f || !n || expectF != std::string(QXUtilsDistributionDescription(f)) ||
            expectN != std::string(QXUtilsDistributionDescription(n)))
          ++wrong;
        // the normal distribution is symmetric about its mean
        if (n && std::fabs(QXUtilsCalculateCDF(n, -df1 + 1, 0) - QXUtilsCalculateCDF(n, -df1 - 1, 1)) > 1e-15) ++wrong;
        QXUtilsDeleteDistribution(f);
        QXUtilsDeleteDistribution(n);
      }
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Parameters are written in the C notation whatever the global locale says.
TEST(QXDistributionsConcurrency, DescriptionIgnoresTheGlobalLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, since a later setlocale call may overwrite the string it returned.
  const std::string saved = previous ? previous : "C";
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  QXBasicDistribution* d = QXUtilsCreateNormalDistribution(0.5, 1234567);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(QXUtilsDistributionDescription(d),
               "Normal distribution with mean 0.5 and standard deviation 1.23457e+06");
  QXUtilsDeleteDistribution(d);
  std::setlocale(LC_NUMERIC, saved.c_str());
  // scripts/install-deps.sh generates de_DE.UTF-8; without it the test shows nothing.
  EXPECT_TRUE(comma) << "no locale with a decimal comma is installed";
}

}  // namespace
