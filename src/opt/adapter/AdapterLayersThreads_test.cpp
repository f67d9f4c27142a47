/*
 * Runs frame, scheme and coordinate-scale calls on one shared adapter from four threads, each
 * shifted by its index so that different operations meet. The threads only count broken invariants
 * in an atomic; the single assertion follows the joins.
 */
#include "opt/adapter/AdapterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using testing::FakeMOPAdapter;
using testing::vec;

// Frame, scheme and coordinate-scale operations of one adapter from several threads at
// once: every reader sees a trust inside its range and complete frame data.
TEST(AdapterLayersThreads, FrameSchemeAndScalesFromSeveralThreads) {
  FakeMOPAdapter a(vec({0, 0, 0}), vec({10, 10, 10}));
  FakeMOPAdapter other(vec({0, 0, 0}), vec({10, 10, 10}));
  a.placePoint(vec({1, 1, 1}));
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        switch ((i + t) % 6) {
          case 0:
            a.shiftFrame(vec({1.0 + (i % 7), 2.0 - (i % 3), 3.0 + t}), true);
            break;
          case 1: {
            const DiffParameters p = a.getDiffParameters();
            if (p.step < AdapterFramingInterface::kMinimalTrust || p.step > 1.0) ++bad;
            if (!p.frameData.empty() && (p.frameData.basis->rows() != 3 || p.frameData.scales->size() != 3)) ++bad;
            break;
          }
          case 2:
            // The parity of i is fixed by t here: even threads set DIFF_SECOND, odd ones
            // DIFF_FIRST, so changes come from interleaving.
            a.setDiffScheme((i % 2) ? DIFF_FIRST : DIFF_SECOND, false);
            break;
          case 3:
            // Only thread 0 gets here with i % 12 == 3. Its resets alternate between keeping the
            // eigen-system (i = 3) and dropping it (i = 15).
            if (i % 12 == 3) a.resetFrame(0.5, i % 24 == 3);
            a.recordFrameTrust(i);
            a.shrinkFrameTrust();
            break;
          case 4:
            a.initCoordinateScales(0.1);
            a.halveCoordinateScales();
            if (a.coordinateScale(t % 3) > 0.5) ++bad;
            break;
          default:
            // Several threads write to other while a changes, so the inherited trust must stay in
            // range for whatever value was read.
            other.inheritFrameTrust(a);
            if (other.frameTrust() < AdapterFramingInterface::kMinimalTrust || other.frameTrust() > 1.0) ++bad;
            a.currentActiveBounds(0.1);
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace qx::opt
