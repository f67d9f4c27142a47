// The decision tree on other threads: a front inserted in sorted order on a thread with a
// small stack makes a chain of nodes, which every walk handles without deep recursion; the
// counts read beside a writer.

#include "opt/common/DecisionTree.h"
#include "opt/common/ReadersTestSupport.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace qx {
namespace opt {
namespace {

TEST(DecisionTreeThreads, AChainOfNodesNeedsNoDeepStack) {
  const int count = 6000;
  int size = 0, afterBest = 0;
  boost::thread::attributes attributes;
  attributes.set_stack_size(128 * 1024);
  boost::thread worker(attributes, [&] {
    DecisionTree tree(2, 0, 0, -1);
    for (int i = 0; i < count; ++i) {
      const std::vector<double> f{double(i), double(count - i)};
      tree.insert(f.data(), nullptr, nullptr, DesignStatus(), false);
    }
    size = tree.size();
    const std::vector<double> best{-1, -1};
    tree.insert(best.data(), nullptr, nullptr, DesignStatus(), false);
    afterBest = tree.size();
  });
  worker.join();
  EXPECT_EQ(size, count);
  EXPECT_EQ(afterBest, 1);
}

// Each vector dominates the one before: its node enters and the dominated one leaves inside
// one change, so that readers of the counts, which take no lock, always see one node.
TEST(DecisionTreeThreads, CountsNeverShowAChangeHalfDone) {
  DecisionTree tree(2, 0, 0, -1);
  const std::vector<double> first{0, 0};
  ASSERT_TRUE(tree.insert(first.data(), nullptr, nullptr, DesignStatus(), false));
  constexpr int kInsertions = 5000;
  const auto [wrong, reads] = testing::readWhileWriting(
      [&] {
        for (int i = 1; i <= kInsertions; ++i) {
          const std::vector<double> f{-double(i), -double(i)};
          ASSERT_TRUE(tree.insert(f.data(), nullptr, nullptr, DesignStatus(), false));
        }
      },
      [&] { return tree.size() == 1 && tree.activeSize() == 1; });
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
  ASSERT_EQ(tree.size(), 1);
  EXPECT_EQ(tree.root()->f[0], -double(kInsertions));
}

}  // namespace
}  // namespace opt
}  // namespace qx
