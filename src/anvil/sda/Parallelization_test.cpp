// The thread-count setup and its restore, through the exported functions.
#include <gtest/gtest.h>

#include <omp.h>

#include "anvil/QXSDA.h"
#include "opt/common/LiveThreads.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace {

namespace par = qv::toolbox::parallel;

// The setups nest like a stack: each cleanup has to bring back the counts in force just before its
// own setup, so the outer one is cleaned up last.
TEST(SdaParallelization, SetupAppliesAndCleanupRestores) {
  const int32_t poolBefore = par::maxThreads();
  const int ompBefore = omp_get_max_threads();
  QXParallelizationSetup* setup = QXSDASetupParallelization(2);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(par::maxThreads(), 2);
  EXPECT_EQ(omp_get_max_threads(), 2);
  // A nested setup with the default count, cleaned up first.
  for (int threads : {0, -1}) {
    QXParallelizationSetup* inner = QXSDASetupParallelization(threads);
    ASSERT_NE(inner, nullptr);
    // Only a lower bound can be checked here, as the default count depends on the machine.
    EXPECT_GE(par::maxThreads(), 1);
    EXPECT_EQ(QXSDACleanupParallelization(inner), 1);
    // Back to the outer setup's 2, not to poolBefore.
    EXPECT_EQ(par::maxThreads(), 2);
  }
  EXPECT_EQ(QXSDACleanupParallelization(setup), 1);
  EXPECT_EQ(par::maxThreads(), poolBefore);
  EXPECT_EQ(omp_get_max_threads(), ompBefore);
  // A null setup is accepted and reported by 0, where a real cleanup gives 1.
  EXPECT_EQ(QXSDACleanupParallelization(nullptr), 0);
}

TEST(SdaParallelization, LoadingThreadIsLive) { EXPECT_TRUE(qx::opt::isLiveThread(qx::opt::loadThreadId())); }

}  // namespace
