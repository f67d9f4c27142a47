// The decision tree on a thread with a small stack: a front inserted in sorted order
// makes a chain of nodes, which every walk handles without deep recursion.

#include "opt/common/DecisionTree.h"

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

}  // namespace
}  // namespace opt
}  // namespace qx
