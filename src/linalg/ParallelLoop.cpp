#include "linalg/ParallelLoop.h"

#include "toolbox/parallel/Topology.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace pool = ::qv::toolbox::parallel;

int threadsNumber() { return pool::defaultThreadsNumber(); }
int l1CacheSize() { return pool::l1CacheSize(); }
int l2CacheSize() { return pool::l2CacheSize(); }
bool avxSupported() { return pool::hasAvx(); }

void setThreadsNumber(int threads) { pool::setMaxThreads(threads > 0 ? threads : -1); }

LoopPlan planStatic(int64_t n, int64_t cost) { return pool::planStaticParFor(n, cost, 0); }
LoopPlan planGuided(int64_t n, int64_t cost) { return pool::planGuidedParFor(n, cost, 0); }

void runTiles(int64_t rows, int64_t cols, int64_t T,
              const std::function<void(int64_t, int64_t, int64_t, int64_t)>& body) {
  if (rows <= 0 || cols <= 0) return;
  const int64_t tr = (rows + T - 1) / T, tc = (cols + T - 1) / T;
  parallelFor(
      tr * tc,
      [&](int64_t b, int64_t e) {
        for (int64_t t = b; t < e; ++t) {
          const int64_t r0 = (t / tc) * T, c0 = (t % tc) * T;
          body(r0, std::min(rows, r0 + T), c0, std::min(cols, c0 + T));
        }
      },
      planStatic(tr * tc, T * T));
}

int64_t tileEdge(int64_t q) {
  const int64_t l = l1CacheSize() / q;
  const int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(l)));
  return 8 * std::max<int64_t>(1, s);
}

int64_t defaultParts() { return std::max<int64_t>(2 * threadsNumber(), 32); }

int64_t rowChunkSize(int64_t n, int64_t costPerRow, int64_t parts, bool withSerialTest) {
  if (n < 1) return 0;
  if (withSerialTest && costPerRow >= 1 && planStatic(n, costPerRow).schedule == pool::Serial) return n;
  int64_t c = (n + parts - 1) / parts;
  int64_t b = 8;
  if (costPerRow > 0) b = std::min<int64_t>(n, 8 * std::max<int64_t>(1, (l1CacheSize() / 64) / costPerRow));
  c = (c + b - 1) / b * b;
  return n < c + c / 2 ? n : c;
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
