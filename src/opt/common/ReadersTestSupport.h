#pragma once
// A test helper for reads that take no lock: readers on other threads check a value again
// and again while this thread changes the object.

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace testing {

// Runs write on this thread while three reader threads call holds() until write returns;
// gives the number of reads for which holds() was false and the number of reads.
template <class Write, class Holds>
std::pair<int, int> readWhileWriting(Write write, Holds holds) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (!holds()) ++wrong;
        ++reads;
      }
    });
  }
  write();
  done = true;
  for (auto& t : readers) t.join();
  return {wrong.load(), reads.load()};
}

}  // namespace testing
}  // namespace opt
}  // namespace qx
